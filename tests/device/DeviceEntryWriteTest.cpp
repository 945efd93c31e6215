// The device entry's registry writes and deletes, checked where the registry refuses them: the
// install's functions called in this process with the system's filter mapper behind a mapper of
// the test's own, which makes the entry's key unwritable (a security descriptor) once the mapper
// has written it, or fails after writing. A failed install leaves the registry as it was before
// it.
#include "tests/device/DeviceTestSupport.h"
#include "tests/common/CaptureCategory.h"
#include "devices/CaptureDeviceEntries.h"
#include "util/win/ComInit.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

using namespace devicetest;

namespace {

constexpr wchar_t kName[] = L"QL Silence Filter write test";

// Read and delete only: nothing is written any more, and the key and its values may still go
// together.
constexpr wchar_t kReadAndDelete[] = L"D:P(A;;KRSDWD;;;WD)";
// Everything again, so that the case's clean-up can delete the key.
constexpr wchar_t kFullAccess[] = L"D:P(A;;KA;;;WD)";

HRESULT SetKeySecurity(const std::wstring& path, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        return HRESULT_FROM_WIN32(::GetLastError());
    }
    HKEY key = nullptr;
    LONG result = ::RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, WRITE_DAC, &key);
    if (result == ERROR_SUCCESS) {
        result = ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
        ::RegCloseKey(key);
    }
    ::LocalFree(descriptor);
    return HRESULT_FROM_WIN32(result);
}

// What the test's mapper does once the system's mapper has written the entry.
enum class AfterWriting {
    Nothing,
    LockTheKey,  // the entry's key refuses writes from then on
    Fail,        // the mapper answers E_FAIL, as one that wrote part of the entry would
};

// IFilterMapper2 over the system's, for the life of one case on the test's thread.
class TestMapper : public IFilterMapper2 {
public:
    TestMapper(IFilterMapper2* system, AfterWriting after) : m_system(system), m_after(after) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IFilterMapper2) {
            *ppv = static_cast<IFilterMapper2*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the test's stack and outlives every use.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) override {
        return m_system->CreateCategory(category, merit, description);
    }
    STDMETHODIMP UnregisterFilter(const CLSID* category, LPCOLESTR instance,
                                  REFCLSID filter) override {
        return m_system->UnregisterFilter(category, instance, filter);
    }
    STDMETHODIMP RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker,
                                const CLSID* category, LPCOLESTR instance,
                                const REGFILTER2* record) override {
        const HRESULT hr =
            m_system->RegisterFilter(filter, name, moniker, category, instance, record);
        if (FAILED(hr)) return hr;
        if (m_after == AfterWriting::LockTheKey) {
            const HRESULT locked = SetKeySecurity(EntryKey(instance), kReadAndDelete);
            if (FAILED(locked)) return locked;
        }
        return m_after == AfterWriting::Fail ? E_FAIL : hr;
    }
    STDMETHODIMP EnumMatchingFilters(IEnumMoniker** found, DWORD flags, BOOL exactMatch,
                                     DWORD merit, BOOL inputNeeded, DWORD inputTypes,
                                     const GUID* inputTypeList, const REGPINMEDIUM* inputMedium,
                                     const CLSID* inputCategory, BOOL render, BOOL outputNeeded,
                                     DWORD outputTypes, const GUID* outputTypeList,
                                     const REGPINMEDIUM* outputMedium,
                                     const CLSID* outputCategory) override {
        return m_system->EnumMatchingFilters(found, flags, exactMatch, merit, inputNeeded,
                                             inputTypes, inputTypeList, inputMedium, inputCategory,
                                             render, outputNeeded, outputTypes, outputTypeList,
                                             outputMedium, outputCategory);
    }

private:
    IFilterMapper2* m_system;  // not counted: the fixture holds it for the case
    AfterWriting m_after;
};

qlsilence::DeviceEntry Entry(const wchar_t* format, std::optional<uint32_t> frames) {
    qlsilence::DeviceEntry entry;
    entry.name = kName;
    if (format) entry.values.emplace(kBagFormatValue, std::wstring(format));
    if (frames) entry.values.emplace(kBagFramesValue, *frames);
    return entry;
}

// Each case starts and ends with no entry of that name and, where the prefix allows, no
// Instance key, so that the install makes it.
class DeviceEntryWrites : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com.Result()));
        ASSERT_EQ(::CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IFilterMapper2, system.PutVoid()),
                  S_OK);
        Forget();
    }
    void TearDown() override { Forget(); }

    void Forget() {
        SetKeySecurity(EntryKey(kName), kFullAccess);
        ::RegDeleteKeyW(HKEY_CLASSES_ROOT, EntryKey(kName).c_str());
        ::RegDeleteKeyW(HKEY_CLASSES_ROOT,
                        qltest::CaptureInstanceKey().c_str());  // only when it is empty
    }

    ComInit com{COINIT_APARTMENTTHREADED};
    ComPtr<IFilterMapper2> system;
};

// A new entry and a rewrite of one of ours, each failing where the registry refuses the first
// value written after the mapper's, or where the mapper fails after writing: the install fails
// with that error, and the entry's key, its values and the Instance key are as before.
TEST_F(DeviceEntryWrites, AFailedInstallLeavesTheRegistryAsItWas) {
    struct Case {
        const char* what;
        bool entryBefore;  // our entry of that name, 44100/1/16 with 441 frames, made first
        AfterWriting after;
        qlsilence::DeviceEntry entry;
        HRESULT expected;
    };
    const HRESULT denied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    const Case cases[] = {
        {"new, with settings, key locked", false, AfterWriting::LockTheKey,
         Entry(L"48000/2/32f", 960), denied},
        {"new, no settings, key locked", false, AfterWriting::LockTheKey, Entry(nullptr, {}),
         denied},
        {"new, the mapper fails after writing", false, AfterWriting::Fail, Entry(L"8000/1/8", {}),
         E_FAIL},
        {"rewrite, key locked", true, AfterWriting::LockTheKey, Entry(L"8000/1/8", 80), denied},
        {"rewrite dropping the settings, key locked", true, AfterWriting::LockTheKey,
         Entry(nullptr, {}), denied},
        {"rewrite, the mapper fails after writing", true, AfterWriting::Fail,
         Entry(L"8000/1/8", {}), E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Forget();
        if (ClassesKeyExists(qltest::CaptureInstanceKey())) {
            GTEST_SKIP() << "the prefix has other entries in the capture device category";
        }
        if (c.entryBefore) {
            ASSERT_EQ(qlsilence::InstallCaptureDevice(system.Get(), Entry(L"44100/1/16", 441)),
                      S_OK);
            // A value the mapper writes again, so that its rewrite changes the entry before the
            // failure.
            const wchar_t edited[] = L"A name edited by hand";
            ASSERT_EQ(::RegSetKeyValueW(HKEY_CLASSES_ROOT, EntryKey(kName).c_str(), L"FriendlyName",
                                        REG_SZ, edited, sizeof(edited)),
                      ERROR_SUCCESS);
        }
        const std::optional<KeyValues> before = ReadKeyValues(EntryKey(kName));
        ASSERT_EQ(before.has_value(), c.entryBefore);

        TestMapper mapper(system.Get(), c.after);
        EXPECT_EQ(qlsilence::InstallCaptureDevice(&mapper, c.entry), c.expected);

        EXPECT_EQ(ReadKeyValues(EntryKey(kName)), before);
        EXPECT_EQ(ClassesKeyExists(qltest::CaptureInstanceKey()), c.entryBefore);
        if (c.entryBefore) {
            // The entry put back is whole: it goes with the Instance key it made.
            EXPECT_EQ(qlsilence::RemoveCaptureDevice(kName), S_OK);
            EXPECT_FALSE(ClassesKeyExists(qltest::CaptureInstanceKey()));
        }
    }
}

// An install through the test's mapper that refuses nothing succeeds: the failures above come from
// the refused writes, not from the test's mapper.
TEST_F(DeviceEntryWrites, TheTestsMapperPassesASoundInstallThrough) {
    TestMapper mapper(system.Get(), AfterWriting::Nothing);
    ASSERT_EQ(qlsilence::InstallCaptureDevice(&mapper, Entry(L"48000/2/32f", 960)), S_OK);
    const std::optional<KeyValues> values = ReadKeyValues(EntryKey(kName));
    ASSERT_TRUE(values);
    EXPECT_EQ(values->count(L"SilenceFormat"), 1u);
    EXPECT_EQ(values->count(L"SilenceFramesPerBuffer"), 1u);
    EXPECT_EQ(qlsilence::RemoveCaptureDevice(kName), S_OK);
    EXPECT_FALSE(ReadKeyValues(EntryKey(kName)));
}

}  // namespace
