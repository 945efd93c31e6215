// Memory exhaustion at every allocation of an operation: the filter's creation (directly and
// through the class factory), zep::String operations and zep::RegKey reads. Each operation is
// first run with the injector counting only; then it is run once per allocation with exactly
// that allocation failing. Nothing may crash, leak a block, an object, a thread or a handle.
#include "tests/reliability/AllocationInjector.h"
#include "baseclasses/ClassFactory.h"
#include "util/win/ComPtr.h"
#include "tests/common/ProcessCounters.h"
#include "filter/QLSilenceSource.h"
#include "ids/QLSilenceSourceGuids.h"
#include "zep/ZepRegKey.h"
#include "zep/ZepString.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

// ---- the filter's creation

struct CreationOutcome {
    HRESULT hr = E_UNEXPECTED;
    bool escaped = false;    // an exception left the creation
    bool handedOut = false;  // the caller was given a usable object
};

// Creates through CQLSilenceSource::CreateInstance and releases what it returns. An object
// that comes back with a failure code has no reference yet; it is deleted as the class factory
// deletes it.
CreationOutcome CreateDirectly(size_t failAt, bool* failed) {
    CreationOutcome outcome;
    CUnknown* object = nullptr;
    {
        oom::Injection injection(failAt);
        try {
            object = CQLSilenceSource::CreateInstance(nullptr, &outcome.hr);
        } catch (...) {
            outcome.escaped = true;
        }
        *failed = injection.Failed();
    }
    if (!object) return outcome;
    if (FAILED(outcome.hr)) {
        delete object;
        return outcome;
    }
    outcome.handedOut = true;
    object->NonDelegatingAddRef();
    object->NonDelegatingRelease();
    return outcome;
}

// The table entry a module would list for the filter.
const CFactoryTemplate kFilterEntry = {L"QL Silence Filter", &CLSID_QLSilenceSource,
                                       CQLSilenceSource::CreateInstance, nullptr, nullptr};

// Creates through the class factory, as a host does. The factory itself exists before the
// injector is armed.
CreationOutcome CreateThroughFactory(IClassFactory* factory, size_t failAt, bool* failed) {
    CreationOutcome outcome;
    ComPtr<IBaseFilter> filter;
    {
        oom::Injection injection(failAt);
        try {
            outcome.hr = factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid());
        } catch (...) {
            outcome.escaped = true;
        }
        *failed = injection.Failed();
    }
    outcome.handedOut = static_cast<bool>(filter);
    return outcome;
}

// What this process makes once and keeps is made before any baseline is read: Google Test's
// first trace starts a watcher thread of its own, and the C++ runtime's first exception takes
// two handles under Wine.
void MakeProcessWideStateFirst() {
    { SCOPED_TRACE("warm-up"); }
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {}
}

size_t CountAllocations(const std::function<void()>& operation) {
    oom::Injection injection(0);
    operation();
    EXPECT_EQ(injection.OtherThreadAllocations(), 0u)
        << "another thread allocated during the operation; its allocations are not swept";
    return injection.Allocations();
}

// Creation fails at allocation i for every i, and then succeeds once no allocation fails.
void SweepCreation(const std::function<CreationOutcome(size_t, bool*)>& create) {
    // The first creation also reads the log's settings, once per process.
    MakeProcessWideStateFirst();
    bool failed = false;
    ASSERT_TRUE(create(0, &failed).handedOut);
    const size_t allocations = CountAllocations([&] { create(0, &failed); });
    ASSERT_GT(allocations, 0u);
    std::cout << "creating a filter makes " << allocations << " allocations\n";

    const LONG objects = CBaseObject::ObjectsActive();
    const long blocks = oom::LiveBlocks();
    const ProcessCounters counters = ProcessCounters::Read();
    for (size_t i = 1; i <= allocations; ++i) {
        const CreationOutcome outcome = create(i, &failed);
        // Read before the trace below, which allocates.
        const LONG objectsAfter = CBaseObject::ObjectsActive();
        const long blocksAfter = oom::LiveBlocks();
        const ProcessCounters countersAfter = SettledCounters(counters);
        SCOPED_TRACE("allocation " + std::to_string(i) + " of " + std::to_string(allocations));
        EXPECT_TRUE(failed);
        EXPECT_FALSE(outcome.escaped);
        EXPECT_EQ(outcome.hr, E_OUTOFMEMORY);
        EXPECT_FALSE(outcome.handedOut);
        EXPECT_EQ(objectsAfter, objects);
        EXPECT_EQ(blocksAfter, blocks);
        EXPECT_EQ(countersAfter, counters);
    }
    const CreationOutcome spared = create(allocations + 1, &failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(spared.hr, S_OK);
    EXPECT_TRUE(spared.handedOut);
    EXPECT_EQ(CBaseObject::ObjectsActive(), objects);
    EXPECT_EQ(oom::LiveBlocks(), blocks);
}

// ---- operations that throw std::bad_alloc by contract

struct ThrowingOutcome {
    bool failed = false;    // the chosen allocation was reached
    bool badAlloc = false;  // std::bad_alloc left the operation
    bool other = false;     // anything else left it
};

ThrowingOutcome RunFailing(size_t failAt, const std::function<void()>& operation) {
    ThrowingOutcome outcome;
    oom::Injection injection(failAt);
    try {
        operation();
    } catch (const std::bad_alloc&) {
        outcome.badAlloc = true;
    } catch (...) {
        outcome.other = true;
    }
    outcome.failed = injection.Failed();
    return outcome;
}

struct Snapshot {
    std::wstring text;
    bool hasText = false;
    size_t capacity = 0;
    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const zep::String& s) {
    return {s.GetString() ? s.GetString() : L"", s.GetString() != nullptr, s.GetCapacity()};
}

std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
    return out << (s.hasText ? "\"" + std::string(s.text.begin(), s.text.end()) + "\"" : "no text")
               << " capacity " << s.capacity;
}

// An operation on `target` that may allocate several times; made with fresh operands each run.
struct StringCase {
    const char* name;
    const wchar_t* initial;  // null: no text
    std::function<void(zep::String& target)> operation;
};

// Runs `operation` once per allocation it makes, that allocation failing: std::bad_alloc leaves
// it and nothing else does, `target` (made from `initial`, null for no text) keeps its text and
// capacity, and no block or handle is left; `afterEach` checks what else must still hold. Then
// once more with no allocation failing, which reaches no failure.
void SweepThrowing(
    const wchar_t* initial, const std::function<void(zep::String& target)>& operation,
    const std::function<void()>& afterEach = [] {}) {
    MakeProcessWideStateFirst();
    zep::String target;
    if (initial) target = initial;
    const Snapshot before = Take(target);
    const long blocks = oom::LiveBlocks();
    const long handles = ProcessCounters::Read().handles;
    size_t allocations = 0;
    {
        zep::String scratch(target);
        allocations = CountAllocations([&] { operation(scratch); });
    }
    ASSERT_GT(allocations, 0u);
    for (size_t i = 1; i <= allocations; ++i) {
        const ThrowingOutcome outcome = RunFailing(i, [&] { operation(target); });
        // Read before the trace, which allocates.
        const long blocksAfter = oom::LiveBlocks();
        const long handlesAfter = ProcessCounters::Read().handles;
        SCOPED_TRACE("allocation " + std::to_string(i) + " of " + std::to_string(allocations));
        EXPECT_TRUE(outcome.failed);
        EXPECT_TRUE(outcome.badAlloc);
        EXPECT_FALSE(outcome.other);
        EXPECT_EQ(Take(target), before);
        EXPECT_EQ(blocksAfter, blocks);
        EXPECT_EQ(handlesAfter, handles);
        afterEach();
    }
    const ThrowingOutcome spared = RunFailing(allocations + 1, [&] { operation(target); });
    EXPECT_FALSE(spared.failed);
    EXPECT_FALSE(spared.badAlloc);
    EXPECT_FALSE(spared.other);
}

}  // namespace

TEST(ReliabilityOutOfMemory, FilterCreationFailsCleanlyAtEveryAllocation) {
    SweepCreation(CreateDirectly);
}

TEST(ReliabilityOutOfMemory, FactoryCreationHandsOutNoObjectAtAnyAllocationFailure) {
    auto* factory = new CClassFactory(&kFilterEntry);
    factory->AddRef();
    const auto owned = ComPtr<IClassFactory>::Adopt(factory);
    SweepCreation([&](size_t failAt, bool* failed) {
        return CreateThroughFactory(owned.Get(), failAt, failed);
    });
}

// A string operation either completes or throws std::bad_alloc and leaves its target exactly as
// it was (text and capacity), with every block it took given back.
TEST(ReliabilityOutOfMemory, StringOperationsLeaveTheirTargetAsItWas) {
    const StringCase cases[] = {
        {"assign a concatenation", L"old text",
         [](zep::String& t) {
             const zep::String left(L"left part, ");
             t = left + L"right part" + zep::String(L", tail");
         }},
        {"append to itself", L"twice ", [](zep::String& t) { t += t; }},
        {"append a number", nullptr, [](zep::String& t) { t += 1234567; }},
        {"replace", L"one two one two one", [](zep::String& t) { t.Replace(L"one", L"three"); }},
        {"format", L"before", [](zep::String& t) { t.Format(L"%s=%d;%s", L"key", 42, L"more"); }},
        {"reserve", L"short", [](zep::String& t) { t.Reserve(300); }},
        {"narrow assign", L"wide", [](zep::String& t) { t = "narrow text"; }},
        {"copy into a new string", L"source",
         [](zep::String& t) {
             zep::String copy(t);
             copy += L" and more";
             t = copy;
         }},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.name);
        SweepThrowing(c.initial, c.operation);
    }
}

namespace {

// The key is named after this process: each case runs in a process of its own, and cases run
// side by side, so a shared key would be deleted under one case by another's TearDown.
const std::wstring& TestKeyName() {
    static const std::wstring name =
        L"QL Reliability Test " + std::to_wstring(::GetCurrentProcessId());
    return name;
}

const std::wstring& TestKeyPath() {
    static const std::wstring path = L"Software\\" + TestKeyName();
    return path;
}

// A key below HKLM with a long text value, a few values and sub-keys; removed again at the end.
class ReliabilityRegistryReads : public ::testing::Test {
protected:
    void SetUp() override {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, TestKeyPath().c_str());
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, TestKeyPath().c_str(), 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &key, nullptr));
        const std::wstring text(300, L'x');
        ::RegSetValueExW(key, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        const DWORD number = 7;
        ::RegSetValueExW(key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                         sizeof(number));
        for (const wchar_t* sub : {L"Alpha", L"Beta"}) {
            HKEY child = nullptr;
            ::RegCreateKeyExW(key, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr);
            if (child) ::RegCloseKey(child);
        }
        ::RegCloseKey(key);
        ASSERT_EQ(ERROR_SUCCESS,
                  m_key.Open(HKEY_LOCAL_MACHINE, TestKeyPath().c_str(), false, KEY_READ));
    }
    void TearDown() override {
        m_key.Close();
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, TestKeyPath().c_str());
    }

    // Sweeps the read (SweepThrowing); after each failure the key still answers.
    void Sweep(const wchar_t* initial, const std::function<LONG(zep::String&)>& read) {
        SweepThrowing(
            initial, [&](zep::String& target) { EXPECT_EQ(read(target), ERROR_SUCCESS); },
            [&] {
                DWORD number = 0;
                EXPECT_EQ(m_key.QueryValue(L"Number", number), ERROR_SUCCESS);
                EXPECT_EQ(number, 7u);
            });
    }

    zep::RegKey m_key;
};

}  // namespace

TEST_F(ReliabilityRegistryReads, TextValueReadSurvivesEveryAllocationFailure) {
    Sweep(L"short", [&](zep::String& text) { return m_key.QueryValue(L"Text", text); });
}

TEST_F(ReliabilityRegistryReads, KeyAndValueEnumerationSurviveEveryAllocationFailure) {
    Sweep(nullptr, [&](zep::String& name) { return m_key.EnumKey(name, 1); });
    Sweep(L"x", [&](zep::String& name) { return m_key.EnumValue(name, 0); });
}

// Opening by parts formats the path first; a failure there must open (and leak) no key.
TEST_F(ReliabilityRegistryReads, OpeningByPartsLeaksNoKeyWhenThePathCannotBeBuilt) {
    SweepThrowing(nullptr, [](zep::String&) {
        zep::RegKey key(HKEY_LOCAL_MACHINE, TestKeyName().c_str(), L"Alpha", L"Deeper", KEY_READ);
        DWORD count = 0;
        EXPECT_EQ(key.GetSubKeyCount(count), ERROR_SUCCESS);
    });
}
