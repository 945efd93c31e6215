#include "tests/reliability/ModuleCycles.h"

#include "ids/QLSilenceSourceGuids.h"
#include "tests/common/GraphHelpers.h"
#include "tests/common/HangBound.h"
#include "tests/common/ProcessCounters.h"
#include "util/win/ComPtr.h"

#include <gtest/gtest.h>

#include <dshow.h>
#include <uuids.h>

#include <algorithm>
#include <cstdio>

namespace {

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();

template <class Fn>
Fn Entry(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

std::string Failed(const char* what, HRESULT hr) {
    char text[96];
    std::snprintf(text, sizeof(text), "%s failed: 0x%08lX", what, static_cast<unsigned long>(hr));
    return text;
}

// The source's first sample, through the Sample Grabber, with no graph clock (so it comes at once).
std::string Stream(IUnknown* object) {
    ComPtr<IBaseFilter> filter;
    if (HRESULT hr = object->QueryInterface(IID_IBaseFilter, filter.PutVoid()); FAILED(hr)) {
        return Failed("QueryInterface(IBaseFilter)", hr);
    }
    SampleCollector collector;
    TestGraph graph;
    if (HRESULT hr = graph.Build(filter.Get(), &collector); FAILED(hr)) return Failed("Build", hr);
    if (HRESULT hr = graph.SetClock(nullptr); FAILED(hr)) return Failed("SetSyncSource", hr);
    if (HRESULT hr = graph.Run(); FAILED(hr)) return Failed("Run", hr);
    const bool streamed = collector.WaitFor(1, qltest::kHangBoundMs);
    if (HRESULT hr = graph.Stop(); FAILED(hr)) return Failed("Stop", hr);
    return streamed ? "" : "no sample arrived";
}

// Everything after LoadLibrary; the module is freed by the caller.
std::string UseModule(HMODULE module, REFCLSID clsid, CycleDepth depth) {
    if (depth == CycleDepth::kLoad) return "";
    const auto getClassObject = Entry<GetClassObjectFn>(module, "DllGetClassObject");
    if (!getClassObject) return "no DllGetClassObject";
    ComPtr<IClassFactory> factory;
    if (HRESULT hr = getClassObject(clsid, IID_IClassFactory, factory.PutVoid()); FAILED(hr)) {
        return Failed("DllGetClassObject", hr);
    }
    if (depth == CycleDepth::kClassObject) return "";
    ComPtr<IUnknown> object;
    if (HRESULT hr = factory->CreateInstance(nullptr, IID_IUnknown, object.PutVoid()); FAILED(hr)) {
        return Failed("CreateInstance", hr);
    }
    if (depth == CycleDepth::kObject) return "";
    return Stream(object.Get());
}

long LowestFreeTlsSlot() {
    const DWORD slot = ::TlsAlloc();
    // None left: one past the last of a process's slots (the first 64 and the 1024 beyond them).
    if (slot == TLS_OUT_OF_INDEXES) return TLS_MINIMUM_AVAILABLE + 1024;
    ::TlsFree(slot);
    return static_cast<long>(slot);
}

}  // namespace

std::string RunModuleCycle(const ModuleClass& module, CycleDepth depth) {
    HMODULE loaded = ::LoadLibraryW(module.path.c_str());
    if (!loaded) return "LoadLibrary failed: " + std::to_string(::GetLastError());
    std::string failure = UseModule(loaded, module.clsid, depth);
    const auto canUnloadNow = Entry<CanUnloadNowFn>(loaded, "DllCanUnloadNow");
    if (module.asksCanUnloadNow && (!canUnloadNow || canUnloadNow() != S_OK)) {
        return failure.empty() ? "DllCanUnloadNow says objects are still alive" : failure;
    }
    if (!::FreeLibrary(loaded) && failure.empty()) failure = "FreeLibrary failed";
    return failure;
}

namespace {

// The platform's own part of a streamed cycle: a graph with the Sample Grabber and the Null
// Renderer, made and released.
std::string RunGraphLife() {
    TestGraph graph;
    ComPtr<IBaseFilter> grabber = CreateFilter(CLSID_SampleGrabberFilter);
    ComPtr<IBaseFilter> renderer = CreateFilter(CLSID_NullRendererFilter);
    if (!graph.Graph() || !grabber || !renderer) return "cannot make the graph or its filters";
    if (HRESULT hr = graph.Graph()->AddFilter(grabber.Get(), L"Sample Grabber"); FAILED(hr)) {
        return Failed("AddFilter", hr);
    }
    if (HRESULT hr = graph.Graph()->AddFilter(renderer.Get(), L"Null Renderer"); FAILED(hr)) {
        return Failed("AddFilter", hr);
    }
    return "";
}

}  // namespace

CycleCost CostOfCycles(const std::function<std::string()>& cycle, int cycles,
                       long expectedHandles) {
    CycleCost cost;
    if (std::string failure = cycle(); !failure.empty()) {
        ADD_FAILURE() << "first cycle: " << failure;
        return cost;
    }
    const long handlesBefore = ProcessCounters::Read().handles;
    const long slotBefore = LowestFreeTlsSlot();
    EXPECT_GE(handlesBefore, 0) << "cannot read the handle table";
    for (int i = 0; i < cycles; ++i) {
        if (std::string failure = cycle(); !failure.empty()) {
            ADD_FAILURE() << "cycle " << i << ": " << failure;
            return cost;
        }
    }
    cost.handles = ProcessCounters::Read().handles - handlesBefore;
    for (int i = 0; i < 200 && cost.handles > expectedHandles; ++i) {
        ::Sleep(25);
        cost.handles = ProcessCounters::Read().handles - handlesBefore;
    }
    cost.tlsSlots = LowestFreeTlsSlot() - slotBefore;
    return cost;
}

namespace {

constexpr int kCycles = 40;
// What the platform's helpers may make or drop beside a run of cycles. One handle or slot kept
// per cycle is kCycles, ten times more.
constexpr long kTransientHandles = 4;
constexpr long kTransientSlots = 2;

// The system's DirectShow module and its System Clock: a COM server DLL that, like ours, imports
// the multimedia library, so that loading it brings the same system modules in and out.
ModuleClass SystemModule() {
    return {L"quartz.dll", CLSID_SystemClock, false};
}

struct DepthCase {
    CycleDepth depth;
    const char* name;
};

constexpr DepthCase kDepths[] = {
    {CycleDepth::kLoad, "loaded and unloaded"},
    {CycleDepth::kClassObject, "its class object asked for"},
    {CycleDepth::kObject, "a filter made and released"},
    {CycleDepth::kStreamed, "a filter streamed in a graph"},
};

// The reference for a depth: the system module's cycle as deep as it goes (it serves no source),
// and for a streamed cycle a graph's life beside it.
CycleCost ReferenceCost(CycleDepth depth) {
    const ModuleClass system = SystemModule();
    const CycleDepth systemDepth = depth == CycleDepth::kStreamed ? CycleDepth::kObject : depth;
    return CostOfCycles(
        [&] {
            std::string failure = RunModuleCycle(system, systemDepth);
            if (failure.empty() && depth == CycleDepth::kStreamed) failure = RunGraphLife();
            return failure;
        },
        kCycles);
}

void Report(const char* who, const char* name, const CycleCost& cost) {
    std::printf("%-9s %-30s %d cycles: %+ld handles, %+ld thread-local slots\n", who, name, kCycles,
                cost.handles, cost.tlsSlots);
}

}  // namespace

void ExpectModuleCyclesCostNoMoreThanTheReference(const std::wstring& dllPath) {
    const ModuleClass ours{dllPath, CLSID_QLSilenceSource};
    for (const DepthCase& row : kDepths) {
        SCOPED_TRACE(row.name);
        const CycleCost reference = ReferenceCost(row.depth);
        // A reference below nothing is a helper's handles going meanwhile: it allows no less.
        const long handleBound = std::max(reference.handles, 0L) + kTransientHandles;
        const long slotBound = std::max(reference.tlsSlots, 0L) + kTransientSlots;
        const CycleCost cost =
            CostOfCycles([&] { return RunModuleCycle(ours, row.depth); }, kCycles, handleBound);
        Report("reference", row.name, reference);
        Report("ours", row.name, cost);
        EXPECT_LE(cost.handles, handleBound);
        EXPECT_LE(cost.tlsSlots, slotBound);
    }
}
