// One log setting for both bitnesses: the settings key written in the 64-bit registry view only
// switches on the log of the 32-bit DLL as well, and one collector receives the records of a
// 64-bit and a 32-bit host running at once.
#include <gtest/gtest.h>

#include "log/LogContract.h"
#include "tests/sidebyside/SideBySideSupport.h"

#include <cstdlib>
#include <memory>
#include <set>

using namespace sidebyside;

namespace {

bool KeyExists(REGSAM view, const wchar_t* path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

// Removes the settings key, and the vendor key when nothing else is below it.
void RemoveSettings(REGSAM view) {
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kLogSettingsKey, view, 0);
    ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kLogSettingsMakerKey, view, 0);
}

// The log switched on, records to the collector's pipe only, in the 64-bit view alone; removed
// from both views first and from the 64-bit one again when the object goes.
class SettingsIn64BitView {
public:
    SettingsIn64BitView() {
        RemoveSettings(KEY_WOW64_64KEY);
        RemoveSettings(KEY_WOW64_32KEY);
        HKEY key = nullptr;
        m_ok = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLogSettingsKey, 0, nullptr, 0,
                                 KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                                 nullptr) == ERROR_SUCCESS;
        if (!m_ok) return;
        const DWORD on = 1, pipeOnly = 0;
        m_ok = ::RegSetValueExW(key, L"LogEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on),
                                sizeof(on)) == ERROR_SUCCESS &&
               ::RegSetValueExW(key, L"LogOutputDebugString", 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&pipeOnly),
                                sizeof(pipeOnly)) == ERROR_SUCCESS;
        ::RegCloseKey(key);
    }
    ~SettingsIn64BitView() { RemoveSettings(KEY_WOW64_64KEY); }
    SettingsIn64BitView(const SettingsIn64BitView&) = delete;
    SettingsIn64BitView& operator=(const SettingsIn64BitView&) = delete;

    bool Ok() const { return m_ok; }

private:
    bool m_ok = false;
};

// A path in the temporary folder, free when made and its file removed when the object goes.
struct TempFile {
    explicit TempFile(const wchar_t* name) {
        wchar_t folder[MAX_PATH];
        ::GetTempPathW(MAX_PATH, folder);
        path = std::wstring(folder) + name + std::to_wstring(::GetCurrentProcessId()) + L".txt";
        ::DeleteFileW(path.c_str());
    }
    ~TempFile() { ::DeleteFileW(path.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    std::wstring path;
};

using qltest::ReadFileText;

// The writing threads of the records in the text ("...,[t:0x1f4] : ...").
std::set<DWORD> RecordThreads(const std::string& records) {
    std::set<DWORD> threads;
    const std::string marker = ",[t:0x";
    for (size_t at = records.find(marker); at != std::string::npos;
         at = records.find(marker, at + 1)) {
        threads.insert(
            static_cast<DWORD>(std::strtoul(records.c_str() + at + marker.size(), nullptr, 16)));
    }
    return threads;
}

// True once the collector offers an instance of the pipe; false when it ends first or after a
// bound that only a hang breaks.
bool WaitForCollector(ChildProcess& collector) {
    for (int i = 0; i < 100; ++i) {
        if (::WaitNamedPipeW(kLogPipeName, 100)) return true;
        if (collector.HasEnded()) return false;
        ::Sleep(20);
    }
    return false;
}

}  // namespace

TEST(OneLogSwitch, OneCollectorReceivesTheRecordsOfBothBitnessesHostsAtOnce) {
    BothRegistered both;
    ASSERT_EQ("", both.Failure());
    SettingsIn64BitView settings;
    ASSERT_TRUE(settings.Ok());
    ASSERT_FALSE(KeyExists(KEY_WOW64_32KEY, kLogSettingsKey))
        << "the 32-bit view shares the key: this would not show which view the 32-bit DLL reads";

    const TempFile recordFile(L"sbs-log");  // outlives the collector, which writes it
    const std::wstring& records = recordFile.path;
    ChildProcess collector(L"\"" + LogViewerPath() + L"\" --append \"" + records + L"\"");
    ASSERT_TRUE(collector.Started());
    ASSERT_TRUE(WaitForCollector(collector)) << collector.Output();

    // The probes write records from their main threads too (the filter's creation and its pin's
    // connection), so each process's records carry its main thread's id.
    std::unique_ptr<ChildProcess> hosts[2];
    for (Side side : kSides) {
        hosts[static_cast<int>(side)] = std::make_unique<ChildProcess>(ProbeCommand(side, 1));
    }
    for (Side side : kSides) {
        ChildProcess& host = *hosts[static_cast<int>(side)];
        ASSERT_TRUE(host.Started()) << Name(side);
        RunResult run{host.Wait(), ""};
        run.output = host.Output();
        EXPECT_TRUE(ProbeSucceeded(run)) << Name(side) << " probe:\n" << run.output;
    }

    std::set<DWORD> threads;
    for (int i = 0; i < 500; ++i) {
        threads = RecordThreads(ReadFileText(records));
        if (threads.count(hosts[0]->MainThreadId()) && threads.count(hosts[1]->MainThreadId())) {
            break;
        }
        ::Sleep(20);
    }
    for (Side side : kSides) {
        EXPECT_EQ(1u, threads.count(hosts[static_cast<int>(side)]->MainThreadId()))
            << "no record of the " << Name(side) << " host reached the collector; it has "
            << threads.size() << " writing threads:\n"
            << ReadFileText(records).substr(0, 4000);
    }
}
