// QLSilenceSource.dll as regsvr32 and a host see it, under Wine: the keys and mapper records that
// registration leaves, their removal, the class factory and unload rule, the version resource, and
// a host that knows only the class identifier creating the filter through COM and running it.
#include "util/win/ComPtr.h"
#include "util/win/FilterPins.h"
#include "tests/module/ModuleTestSupport.h"
#include "ids/QLSilenceSourceGuids.h"
#include "ids/StockFilterIds.h"
#include "tests/module/TestModuleIds.h"

#include <dshow.h>
#include <qedit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using namespace moduletest;

namespace {

// What a host knows of the filter: its class identifier (the shared ids), nothing from the
// filter's own headers.
constexpr wchar_t kFilterName[] = L"QL Silence Filter";
// A bare file name without a directory: GetModuleHandleW matches loaded modules by it, and the
// version resource must carry the same text as OriginalFilename.
constexpr wchar_t kDllName[] = L"QLSilenceSource.dll";

std::wstring SilenceModulePath() {
    return BuiltFile(QL_SILENCE_DLL_RELATIVE_PATH);
}

// Lengths of -1 mean null-terminated strings and TRUE ignores case, so C:\A.dll equals c:\a.DLL.
// The paths are not normalised: a short name or a forward slash counts as a difference. The call
// reports equality as CSTR_EQUAL, not as zero or TRUE.
bool SamePath(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The merit is a lower bound, so asking for MERIT_DO_NOT_USE still lists an entry registered at
// exactly that value.
std::vector<MapperFilter> SilenceFilterRegistrations() {
    return FindRegistrations(CLSID_QLSilenceSource, MEDIATYPE_Audio, MEDIASUBTYPE_PCM,
                             MERIT_DO_NOT_USE);
}

// Gives a test a registry without the filter and cleans up after it. The COM initialisation is a
// member, so it is in place before SetUp and lasts until after TearDown; both call ForgetClass,
// which needs it.
class SilenceModuleRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        // Accepts S_FALSE too. A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(SUCCEEDED(com.Result()));
        ForgetClass(CLSID_QLSilenceSource);
    }
    void TearDown() override { ForgetClass(CLSID_QLSilenceSource); }

    // Checks both halves of a registration, since the COM class key and the mapper's record are
    // stored separately and one could outlive the other.
    void ExpectNotRegistered() {
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(CLSID_QLSilenceSource)));
        EXPECT_TRUE(SilenceFilterRegistrations().empty());
    }

    ComInit com{COINIT_APARTMENTTHREADED};
    const std::wstring modulePath = SilenceModulePath();
};

// Counts the buffers that reach the Sample Grabber; called on the streaming thread.
class CountingGrabberCallback : public ISampleGrabberCB {
public:
    // Hands out the pointer without counting a reference, which is enough here because AddRef and
    // Release keep no count.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == __uuidof(ISampleGrabberCB)) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the test's stack and outlives the graph.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    // The constant nonzero answer goes with AddRef's: references have no effect on the lifetime,
    // and nothing deletes the object.
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // The count goes up before the event is set, so a waiter that wakes finds the new sample
    // already counted.
    STDMETHODIMP SampleCB(double, IMediaSample*) override {
        samples.fetch_add(1);
        ::SetEvent(arrived);
        return S_OK;
    }
    // Required by the interface but idle here: the test passes 0 to SetCallback, which selects
    // SampleCB.
    STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return S_OK; }

    std::atomic<int> samples{0};
    // Auto-reset and initially unsignalled. Several samples arriving before a wait collapse into
    // one signal, so the test compares the counter instead of counting wake-ups.
    HANDLE arrived = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
};

// Drops the HRESULT: a null pointer is the sign of failure, and one test relies on that to show
// that the class cannot be created before registration.
ComPtr<IBaseFilter> CreateFilter(REFCLSID clsid) {
    ComPtr<IBaseFilter> filter;
    ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid());
    return filter;
}

}  // namespace

TEST_F(SilenceModuleRegistration, RegsvrWritesComServerKeys) {
    ASSERT_EQ(RunRegsvr32(L"/s", modulePath), 0u);
    const std::wstring key = ClassKey(CLSID_QLSilenceSource);
    // The identifier is spelled out so that a change to the shared constant, or to the way GUIDs
    // are turned into text, fails here instead of being followed silently.
    EXPECT_EQ(key, L"CLSID\\{19E8E555-8374-4DC9-8FED-87C30AA74A52}");
    // The null value name asks for the key's default value. A missing value gives an empty
    // optional, which compares unequal to the name and so fails the check.
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key, nullptr), kFilterName);
    const auto server = ReadString(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", nullptr);
    ASSERT_TRUE(server);
    EXPECT_TRUE(SamePath(*server, modulePath)) << *server;
    EXPECT_NE(server->find(L":\\"), std::wstring::npos) << "not a full path: " << *server;
    // Both lets single-threaded and multithreaded apartments create the filter directly, without a
    // proxy in between.
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel"), L"Both");
}

TEST_F(SilenceModuleRegistration, MapperListsFilterForPcmAndFloatOutputAtDoNotUseMerit) {
    ASSERT_EQ(RunRegsvr32(L"/s", modulePath), 0u);
    const auto found = SilenceFilterRegistrations();
    ASSERT_EQ(found.size(), 1u);
    const MapperFilter& filter = found[0];
    EXPECT_EQ(filter.friendlyName, kFilterName);
    // The number is written out instead of MERIT_DO_NOT_USE, so the stored value itself is pinned.
    EXPECT_EQ(filter.merit, 0x00200000u);
    ASSERT_EQ(filter.pins.size(), 1u);
    const MapperPin& pin = filter.pins[0];
    // Compares the whole flag word instead of testing one bit, so an additional flag on the pin
    // fails as well.
    EXPECT_EQ(pin.flags, static_cast<DWORD>(REG_PINFLAG_B_OUTPUT))
        << "an output pin, neither rendered nor optional nor many";
    EXPECT_EQ(pin.mediums, 0u);
    EXPECT_FALSE(pin.hasCategory);
    // The types a graph may meet on the pin: integer PCM and IEEE float.
    ASSERT_EQ(pin.types.size(), 2u);
    EXPECT_EQ(pin.types[0].major, MEDIATYPE_Audio);
    EXPECT_EQ(pin.types[0].minor, MEDIASUBTYPE_PCM);
    EXPECT_EQ(pin.types[1].major, MEDIATYPE_Audio);
    EXPECT_EQ(pin.types[1].minor, MEDIASUBTYPE_IEEE_FLOAT);
    // Repeats the search by the second type: the stored record listing float does not by itself
    // show that the mapper matches on it.
    EXPECT_EQ(FindRegistrations(CLSID_QLSilenceSource, MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT,
                                MERIT_DO_NOT_USE)
                  .size(),
              1u);

    // The bound is now 0x00200001, one above the registered 0x00200000, so the entry must drop
    // out.
    EXPECT_TRUE(FindRegistrations(CLSID_QLSilenceSource, MEDIATYPE_Audio, MEDIASUBTYPE_PCM,
                                  MERIT_DO_NOT_USE + 1)
                    .empty())
        << "automatic graph building must never pick the filter";
    // The subtype still fits but the major type does not, which shows that the mapper compares
    // both.
    EXPECT_TRUE(FindRegistrations(CLSID_QLSilenceSource, MEDIATYPE_Video, MEDIASUBTYPE_PCM,
                                  MERIT_DO_NOT_USE)
                    .empty());
}

// There is no clean-up between the two runs, so the second must replace the first record instead
// of adding another beside it.
TEST_F(SilenceModuleRegistration, RegisteringTwiceLeavesOneMapperRegistration) {
    ASSERT_EQ(RunRegsvr32(L"/s", modulePath), 0u);
    ASSERT_EQ(RunRegsvr32(L"/s", modulePath), 0u);
    EXPECT_EQ(SilenceFilterRegistrations().size(), 1u);
}

TEST_F(SilenceModuleRegistration, RegsvrUnregisterRemovesKeysAndMapperRegistration) {
    ASSERT_EQ(RunRegsvr32(L"/s", modulePath), 0u);
    ASSERT_EQ(RunRegsvr32(L"/u /s", modulePath), 0u);
    ExpectNotRegistered();
}

// Takes both routes on a clean registry: the export called directly, where S_OK is required
// exactly, then regsvr32, which reports through its exit code. The inner scope unloads the module,
// so the function pointer must not be used past it.
TEST_F(SilenceModuleRegistration, UnregisteringNeverRegisteredModuleSucceeds) {
    {
        LoadedModule module(modulePath);
        auto unregister = module.Get<DllNoArgumentFn>("DllUnregisterServer");
        ASSERT_TRUE(unregister);
        EXPECT_EQ(unregister(), S_OK);
    }
    EXPECT_EQ(RunRegsvr32(L"/u /s", modulePath), 0u);
    ExpectNotRegistered();
}

TEST_F(SilenceModuleRegistration, OlderMapperGetsPinQlPcmWithAudioPcmAndFloatTypes) {
    // The shipped records in a test copy of the module, handed to IFilterMapper, which keeps the
    // pin names that IFilterMapper2's stored data leaves out.
    LoadedModule module(ExecutableDirectory() + L"\\ql_silence_records_testdll.dll");
    // Get returns null when the DLL did not load as well as when the export is missing, so the one
    // assertion below covers both.
    auto registerWith = module.Get<TestRegisterServerWithFn>("TestRegisterServerWith");
    ASSERT_TRUE(registerWith);
    // The last TRUE selects MapperChoice::LegacyOnly; MAX_PATH is the size given for the module
    // path buffer.
    ASSERT_EQ(registerWith(TRUE, MAX_PATH, TRUE), S_OK);

    const std::wstring classKey = ClassKey(CLSID_QLSilenceSource);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L"Filter\\" + GuidText(CLSID_QLSilenceSource), nullptr),
              kFilterName);
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, classKey, L"Merit"), 0x00200000u);
    const std::wstring pins = classKey + L"\\Pins";
    const std::wstring pin = pins + L"\\QL_PCM";
    // Direction holds a PIN_DIRECTION value, where 0 is PINDIR_INPUT and 1 is PINDIR_OUTPUT.
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, pin, L"Direction"), 1u) << "output";
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, pin, L"IsRendered"), 0u);
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, pin, L"AllowedZero"), 0u);
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, pin, L"AllowedMany"), 0u);
    // The complete list is compared, so a second pin or a stray key fails too. The same goes for
    // the type lists below, where the order of the names counts as well.
    EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT, pins), std::vector<std::wstring>{L"QL_PCM"});
    EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT, pin + L"\\Types"),
              std::vector<std::wstring>{GuidText(MEDIATYPE_Audio)});
    EXPECT_EQ(
        SubkeyNames(HKEY_CLASSES_ROOT, pin + L"\\Types\\" + GuidText(MEDIATYPE_Audio)),
        (std::vector<std::wstring>{GuidText(MEDIASUBTYPE_PCM), GuidText(MEDIASUBTYPE_IEEE_FLOAT)}));

    // Unregisters with the same mapper choice, so the removal goes through the mapper that took
    // the records.
    ASSERT_EQ(registerWith(FALSE, MAX_PATH, TRUE), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, classKey));
}

TEST_F(SilenceModuleRegistration, HostKnowingOnlyClassIdBuildsAndRunsGraph) {
    EXPECT_FALSE(CreateFilter(CLSID_QLSilenceSource)) << "created before registration";
    ASSERT_EQ(RunRegsvr32(L"/s", modulePath), 0u);

    // Declared before the filters: the grabber releases its callback only when it goes.
    CountingGrabberCallback callback;
    ComPtr<IBaseFilter> source = CreateFilter(CLSID_QLSilenceSource);
    ASSERT_TRUE(source);
    // The test has not loaded the DLL itself, so a handle found under this name comes from the
    // creation above.
    EXPECT_NE(::GetModuleHandleW(kDllName), nullptr) << "COM loaded the DLL from the registry";
    CLSID clsid{};
    EXPECT_EQ(source->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_QLSilenceSource);

    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(::CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IGraphBuilder, graph.PutVoid()),
              S_OK);
    ComPtr<IBaseFilter> grabber = CreateFilter(CLSID_SampleGrabberFilter);
    ComPtr<IBaseFilter> renderer = CreateFilter(CLSID_NullRendererFilter);
    ASSERT_TRUE(grabber && renderer);
    {
        ComPtr<ISampleGrabber> grab;
        ASSERT_EQ(grabber.As(&grab), S_OK);
        // The 0 selects SampleCB as the method the grabber calls.
        ASSERT_EQ(grab->SetCallback(&callback, 0), S_OK);
    }
    ASSERT_EQ(graph->AddFilter(source.Get(), kFilterName), S_OK);
    ASSERT_EQ(graph->AddFilter(grabber.Get(), L"Grabber"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.Get(), L"Renderer"), S_OK);
    // ConnectDirect inserts no other filter between the pins, so the buffers counted come straight
    // from the source. The null type leaves the choice of format to the two pins.
    ASSERT_EQ(graph->ConnectDirect(FindFirstPin(source.Get(), PINDIR_OUTPUT).Get(),
                                   FindFirstPin(grabber.Get(), PINDIR_INPUT).Get(), nullptr),
              S_OK);
    ASSERT_EQ(graph->ConnectDirect(FindFirstPin(grabber.Get(), PINDIR_OUTPUT).Get(),
                                   FindFirstPin(renderer.Get(), PINDIR_INPUT).Get(), nullptr),
              S_OK);

    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.As(&control), S_OK);
    // Run may return S_FALSE while the graph is still changing state, which is a success too.
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    // Ten buffers are 100 ms of stream; the bound only catches a graph that never delivers.
    while (callback.samples.load() < 10) {
        // The ten seconds apply to one wait, not to the loop as a whole. A timeout leaves the
        // loop, and the count check below then reports the failure.
        if (::WaitForSingleObject(callback.arrived, 10000) != WAIT_OBJECT_0) break;
    }
    EXPECT_GE(callback.samples.load(), 10);
    // Stopping comes before the event is closed, so that no streaming thread is left to signal a
    // closed handle.
    EXPECT_EQ(control->Stop(), S_OK);
    ::CloseHandle(callback.arrived);
}

// Calls the exports directly, so neither a registration nor the fixture is needed. The module is
// declared first and the COM pointers after it, so they are released before FreeLibrary, even when
// an assertion returns early.
TEST(SilenceModule, ClassFactoryServesOnlyTheFilterAndUnloadWaitsForIt) {
    LoadedModule module(SilenceModulePath());
    ASSERT_TRUE(module);
    auto getClassObject = module.Get<DllGetClassObjectFn>("DllGetClassObject");
    auto canUnloadNow = module.Get<DllNoArgumentFn>("DllCanUnloadNow");
    ASSERT_TRUE(getClassObject && canUnloadNow);

    // Starts as a non-null dummy, so finding null afterwards proves that the failed call cleared
    // it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(CLSID_NullRendererFilter, IID_IClassFactory, &out),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(getClassObject(CLSID_QLSilenceSource, IID_IBaseFilter, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(getClassObject(CLSID_QLSilenceSource, IID_IClassFactory, nullptr), E_POINTER);
    // The three refused requests must leave no object or lock behind that would keep the module
    // loaded.
    EXPECT_EQ(canUnloadNow(), S_OK);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_QLSilenceSource, IID_IClassFactory, factory.PutVoid()), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "a factory lives";
    CountingOuter outer;
    out = reinterpret_cast<void*>(1);
    // COM lets an aggregated object be created only through IID_IUnknown, so an outer object
    // combined with another interface has to be refused.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IBaseFilter, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
    // The factory goes first, so the S_FALSE below can come only from the living filter.
    factory = nullptr;
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "a filter lives";
    filter = nullptr;
    EXPECT_EQ(canUnloadNow(), S_OK) << "the filter left objects behind";
}

TEST(SilenceModule, VersionResourceNamesTheFilter) {
    const std::wstring path = SilenceModulePath();
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root query gives a pointer into info, not a copy, so the buffer must outlive its uses.
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    // The MS halves hold the major and minor numbers; the build and revision parts are not
    // compared.
    EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
    EXPECT_NE(fixed->dwFileVersionMS, 0u);

    // Reads a string from the block for US English (0409) in Unicode (04B0, code page 1200). A
    // missing entry gives an empty string, which fails the comparisons below.
    const auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT chars = 0;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (!::VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value),
                              &chars)) {
            return std::wstring();
        }
        return std::wstring(value);
    };
    EXPECT_EQ(text(L"FileDescription"), kFilterName);
    EXPECT_EQ(text(L"ProductName"), kFilterName);
    EXPECT_EQ(text(L"OriginalFilename"), kDllName);
    EXPECT_EQ(text(L"CompanyName"), L"Orvex Corporation");
    EXPECT_NE(text(L"LegalCopyright").find(L"Orvex Corporation"), std::wstring::npos);
    // The DLL beside this test is built for the test's own bitness; its comment names it.
    EXPECT_EQ(text(L"Comments"),
              sizeof(void*) == 8 ? L"For 64-bit hosts (x64)" : L"For 32-bit hosts (x86)");
    const unsigned major = HIWORD(fixed->dwFileVersionMS), minor = LOWORD(fixed->dwFileVersionMS);
    EXPECT_EQ(text(L"FileVersion").rfind(std::to_wstring(major) + L"." + std::to_wstring(minor), 0),
              0u)
        << "the text and the numbers disagree";
}
