// Registration and unregistration of a test module through Wine's regsvr32, against the prefix's
// real HKEY_CLASSES_ROOT, filter mapper and COM runtime. Every case starts and ends with none of
// the test classes registered.
#include "util/win/ComPtr.h"
#include "tests/module/ModuleTestSupport.h"
#include "tests/module/TestModuleIds.h"

#include <dshow.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <iterator>

using namespace moduletest;

namespace {

// This maps Win32 error 122 to 0x8007007A, the exact result expected when the module path and its
// terminator overflow the buffer.
constexpr HRESULT kPathDoesNotFit = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

// The names repeat those in the test module's g_Templates table, because registration writes each
// template name as the default value of its class key. Rename a class in both places.
const struct {
    const GUID* clsid;
    const wchar_t* name;
} kTestClasses[] = {
    {&CLSID_ModuleTestObject, kModuleTestObjectName},
    {&CLSID_ModuleTestFailingObject, L"QL Module Test Failing Object"},
    {&CLSID_ModuleTestNoObject, L"QL Module Test No Object"},
    {&CLSID_ModuleTestNoObjectFailure, L"QL Module Test No Object Failure"},
};
// This compares only the counts. Without it, a class added to the shared list but not here would
// be cleaned up by the fixture and never checked.
static_assert(std::size(kTestClasses) == std::size(kModuleTestClasses));

// The comparison ignores case, as Windows paths do, so a registered path may differ in case from
// the one built here. The lengths of -1 mean null-terminated strings.
bool SamePath(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The minimum merit equals the one in the module's filter record. Any higher minimum would list
// nothing, even while the class is registered.
std::vector<MapperFilter> TestFilterRegistrations() {
    return FindRegistrations(CLSID_ModuleTestObject, MEDIATYPE_Audio, MEDIASUBTYPE_ModuleTest,
                             MERIT_DO_NOT_USE);
}

// A copy of the test module whose full path is longer than MAX_PATH; removed again with its
// directories.
class LongPathCopy {
public:
    // Each round adds 41 characters until the name reaches 280. A start of 49 gives directories of
    // 49, 90, 131, 172, 213 and 254 characters. The file name then carries the path past MAX_PATH,
    // which the test checks for itself.
    explicit LongPathCopy(const std::wstring& source) {
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        std::wstring dir = std::wstring(temp) + L"ql-module-long-path";
        while (dir.size() < MAX_PATH + 20) {
            // A directory left by an interrupted run is reused. Any other failure leaves m_file
            // empty, which the caller sees through Path().
            if (!::CreateDirectoryW(dir.c_str(), nullptr) &&
                ::GetLastError() != ERROR_ALREADY_EXISTS) {
                return;
            }
            m_dirs.push_back(dir);
            dir += L"\\directory-name-of-forty-characters-xxxxx";
        }
        // By now dir ends in a name that was never created, so the file goes into the last
        // directory that was recorded.
        const std::wstring file = m_dirs.back() + L"\\" + kModuleTestDllName;
        // FALSE lets the copy replace an old file. The path is stored only on success, so the
        // destructor deletes nothing that was not copied.
        if (::CopyFileW(source.c_str(), file.c_str(), FALSE)) m_file = file;
    }
    // A second owner would delete the same file and directories again.
    LongPathCopy(const LongPathCopy&) = delete;
    LongPathCopy& operator=(const LongPathCopy&) = delete;
    ~LongPathCopy() {
        // The file has to go first, since RemoveDirectoryW removes only empty directories.
        if (!m_file.empty()) ::DeleteFileW(m_file.c_str());
        // Innermost first.
        for (; !m_dirs.empty(); m_dirs.pop_back()) ::RemoveDirectoryW(m_dirs.back().c_str());
    }
    const std::wstring& Path() const { return m_file; }

private:
    std::vector<std::wstring> m_dirs;
    std::wstring m_file;
};

// The com member is built before SetUp runs and destroyed after TearDown, so both cleanups have
// the initialised COM that ForgetClass needs.
class TestModuleRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com.Result()));
        ForgetTestClasses();
    }
    // GoogleTest calls this even when an ASSERT has left the test body early, so a failed case
    // leaves no keys for the next one.
    void TearDown() override { ForgetTestClasses(); }

    static void ForgetTestClasses() {
        for (const GUID* clsid : kModuleTestClasses) ForgetClass(*clsid);
    }

    // The mapper is asked separately because a missing class key does not prove that the filter
    // record has gone too.
    void ExpectNothingRegistered() {
        for (const auto& c : kTestClasses) {
            EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(*c.clsid))) << c.name;
        }
        EXPECT_TRUE(TestFilterRegistrations().empty());
    }

    ComInit com{COINIT_APARTMENTTHREADED};
    const std::wstring modulePath = ExecutableDirectory() + L"\\" + kModuleTestDllName;
};

}  // namespace

TEST_F(TestModuleRegistration, RegisterWritesComServerKeysOfEveryClass) {
    ASSERT_EQ(RunRegsvr32(L"/s", modulePath), 0u);
    for (const auto& c : kTestClasses) {
        SCOPED_TRACE(c.name);
        const std::wstring key = ClassKey(*c.clsid);
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key, nullptr), c.name);
        const auto server = ReadString(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", nullptr);
        // This must stay an ASSERT, as the next line dereferences the optional.
        ASSERT_TRUE(server);
        EXPECT_TRUE(SamePath(*server, modulePath)) << *server;
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key + L"\\InprocServer32", L"ThreadingModel"),
                  L"Both");
    }
}

TEST_F(TestModuleRegistration, RegisterHandsFilterRecordToMapper) {
    ASSERT_EQ(RunRegsvr32(L"/s", modulePath), 0u);
    const auto found = TestFilterRegistrations();
    ASSERT_EQ(found.size(), 1u);
    const MapperFilter& filter = found[0];
    EXPECT_EQ(filter.friendlyName, kModuleTestObjectName);
    EXPECT_EQ(filter.merit, static_cast<DWORD>(MERIT_DO_NOT_USE));
    ASSERT_EQ(filter.pins.size(), 1u);
    const MapperPin& pin = filter.pins[0];
    // Equality, not a bit test, is what rules out the other flags. The module's pin record sets
    // only its output field to TRUE.
    EXPECT_EQ(pin.flags, static_cast<DWORD>(REG_PINFLAG_B_OUTPUT))
        << "an output pin, neither rendered nor optional nor many";
    EXPECT_EQ(pin.mediums, 0u);
    EXPECT_FALSE(pin.hasCategory);
    ASSERT_EQ(pin.types.size(), 1u);
    EXPECT_EQ(pin.types[0].major, MEDIATYPE_Audio);
    EXPECT_EQ(pin.types[0].minor, MEDIASUBTYPE_ModuleTest);

    // One step above the registered merit is enough to hide the filter: it is stored with
    // 0x00200000 and the query asks for at least 0x00200001.
    EXPECT_TRUE(FindRegistrations(CLSID_ModuleTestObject, MEDIATYPE_Audio, MEDIASUBTYPE_ModuleTest,
                                  MERIT_DO_NOT_USE + 1)
                    .empty())
        << "registered above its merit";
}

TEST_F(TestModuleRegistration, RegisteringTwiceLeavesOneMapperRegistration) {
    ASSERT_EQ(RunRegsvr32(L"/s", modulePath), 0u);
    ASSERT_EQ(RunRegsvr32(L"/s", modulePath), 0u);
    EXPECT_EQ(TestFilterRegistrations().size(), 1u);
}

TEST_F(TestModuleRegistration, UnregisterRemovesMapperRegistrationAndWholeClassKeys) {
    ASSERT_EQ(RunRegsvr32(L"/s", modulePath), 0u);
    // Keys someone else added below the class key go with it.
    const std::wstring nested =
        ClassKey(CLSID_ModuleTestObject) + L"\\InprocServer32\\Extra\\Deeper";
    HKEY key = nullptr;
    // RegCreateKeyExW creates the missing levels in between, so this one call adds both Extra and
    // Deeper. Unregistering therefore has to delete a tree, not just the keys that registration
    // wrote.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CLASSES_ROOT, nested.c_str(), 0, nullptr, 0, KEY_WRITE,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);

    ASSERT_EQ(RunRegsvr32(L"/u /s", modulePath), 0u);
    ExpectNothingRegistered();
}

TEST_F(TestModuleRegistration, UnregisteringNeverRegisteredModuleSucceeds) {
    {
        // The direct call shows the exact HRESULT, while regsvr32 below reports only an exit code.
        // The scope unloads the module before that second run.
        LoadedModule module(modulePath);
        auto unregister = module.Get<DllNoArgumentFn>("DllUnregisterServer");
        ASSERT_TRUE(unregister);
        EXPECT_EQ(unregister(), S_OK);
    }
    EXPECT_EQ(RunRegsvr32(L"/u /s", modulePath), 0u);
    ExpectNothingRegistered();
}

TEST_F(TestModuleRegistration, CoCreateInstanceLoadsRegisteredModule) {
    ComPtr<IPersist> persist;
    EXPECT_EQ(::CoCreateInstance(CLSID_ModuleTestObject, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IPersist, persist.PutVoid()),
              REGDB_E_CLASSNOTREG);
    // regsvr32 loads the module in its own process. Unless it is absent from this one now, the
    // later handle check would not show that CoCreateInstance loaded it.
    ASSERT_EQ(::GetModuleHandleW(kModuleTestDllName), nullptr);

    ASSERT_EQ(RunRegsvr32(L"/s", modulePath), 0u);
    ASSERT_EQ(::CoCreateInstance(CLSID_ModuleTestObject, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IPersist, persist.PutVoid()),
              S_OK);
    EXPECT_NE(::GetModuleHandleW(kModuleTestDllName), nullptr);
    CLSID clsid{};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ModuleTestObject);
}

TEST_F(TestModuleRegistration, ModulePathLongerThanBufferChangesNothing) {
    // The copy is declared before the module that is loaded from it, so the DLL is unloaded before
    // its file is deleted.
    LongPathCopy copy(modulePath);
    ASSERT_FALSE(copy.Path().empty());
    ASSERT_GT(copy.Path().size(), static_cast<size_t>(MAX_PATH));
    LoadedModule module(copy.Path());
    ASSERT_TRUE(module);
    auto registerServer = module.Get<DllNoArgumentFn>("DllRegisterServer");
    auto unregisterServer = module.Get<DllNoArgumentFn>("DllUnregisterServer");
    ASSERT_TRUE(registerServer && unregisterServer);

    EXPECT_EQ(registerServer(), kPathDoesNotFit);
    ExpectNothingRegistered();

    // Registering from the ordinary path gives the failing unregistration below something to
    // destroy. Without it, the checks that follow could not tell an early failure from a partial
    // removal.
    ASSERT_EQ(RunRegsvr32(L"/s", modulePath), 0u);
    EXPECT_EQ(unregisterServer(), kPathDoesNotFit);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(CLSID_ModuleTestObject)));
    EXPECT_EQ(TestFilterRegistrations().size(), 1u);
}

TEST_F(TestModuleRegistration, PathBufferMustHoldPathAndTerminator) {
    LoadedModule module(modulePath);
    auto registerWith = module.Get<TestRegisterServerWithFn>("TestRegisterServerWith");
    ASSERT_TRUE(registerWith);
    wchar_t loaded[MAX_PATH];
    // The returned length leaves out the terminator. A truncated path would return MAX_PATH
    // itself, which the second ASSERT rejects.
    const DWORD length =
        ::GetModuleFileNameW(::GetModuleHandleW(kModuleTestDllName), loaded, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    const std::wstring serverKey = ClassKey(CLSID_ModuleTestObject) + L"\\InprocServer32";

    // With a path of 40 characters, a buffer of 40 must fail and one of 41 must succeed. Testing
    // both sides of the limit catches a forgotten terminator.
    EXPECT_EQ(registerWith(TRUE, length, FALSE), kPathDoesNotFit);
    ExpectNothingRegistered();
    ASSERT_EQ(registerWith(TRUE, length + 1, FALSE), S_OK);
    // The comparison is exact, so it uses the path the loader reports and not modulePath, which
    // may be spelled differently.
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, serverKey, nullptr), std::wstring(loaded, length));

    // Unregistration keeps the same limit and must fail before it removes anything, so both the
    // COM key and the mapper record are still expected.
    EXPECT_EQ(registerWith(FALSE, length, FALSE), kPathDoesNotFit);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, serverKey));
    EXPECT_EQ(TestFilterRegistrations().size(), 1u);
    EXPECT_EQ(registerWith(FALSE, length + 1, FALSE), S_OK);
    ExpectNothingRegistered();
}

TEST_F(TestModuleRegistration, OlderMapperGetsFilterPinsAndTypes) {
    LoadedModule module(modulePath);
    auto registerWith = module.Get<TestRegisterServerWithFn>("TestRegisterServerWith");
    ASSERT_TRUE(registerWith);
    // The last argument selects LegacyOnly, so the record goes to IFilterMapper even where the
    // newer mapper exists.
    ASSERT_EQ(registerWith(TRUE, MAX_PATH, TRUE), S_OK);

    // Where Wine's IFilterMapper keeps what it was given.
    const std::wstring classKey = ClassKey(CLSID_ModuleTestObject);
    EXPECT_EQ(
        ReadString(HKEY_CLASSES_ROOT, L"Filter\\" + GuidText(CLSID_ModuleTestObject), nullptr),
        kModuleTestObjectName);
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, classKey, L"Merit"),
              static_cast<DWORD>(MERIT_DO_NOT_USE));
    const std::wstring pinKey = classKey + L"\\Pins\\" + kModuleTestPinName;
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, pinKey, L"Direction"), 1u) << "output";
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, pinKey, L"IsRendered"), 0u);
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, pinKey, L"AllowedZero"), 0u);
    EXPECT_EQ(ReadDword(HKEY_CLASSES_ROOT, pinKey, L"AllowedMany"), 0u);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, pinKey + L"\\Types\\" + GuidText(MEDIATYPE_Audio) +
                                                 L"\\" + GuidText(MEDIASUBTYPE_ModuleTest)));
    // The COM server keys are written as with the newer mapper.
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, classKey + L"\\InprocServer32", L"ThreadingModel"),
              L"Both");

    // The same mapper choice is needed here, because the older mapper's entry under Filter lies
    // outside the class key and is checked separately below.
    ASSERT_EQ(registerWith(FALSE, MAX_PATH, TRUE), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, classKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"Filter\\" + GuidText(CLSID_ModuleTestObject)));
}
