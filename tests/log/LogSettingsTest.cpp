// The settings table against Wine's real registry: each row runs in a fresh process, since the
// log reads its settings once per process.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "log/Log.h"
#include "log/LogState.h"
#include "tests/log/LogTestSupport.h"

using namespace logtest;

namespace {

struct SettingsCase {
    const char* name;
    // Stores the row's values; a key that is not made stays missing. elsewhere is for a key in a
    // place the log does not read.
    std::function<void(std::optional<SettingsKey>& hklm, std::optional<SettingsKey>& elsewhere)>
        store;
    int32_t enableAfter;  // g_logEnable once the first record has been handled; 0: off
    int32_t levelAfter;
};

void EnableWith(std::optional<SettingsKey>& hklm, DWORD value) {
    hklm.emplace();
    hklm->SetDword(L"LogEnable", value);
}

const SettingsCase kCases[] = {
    {"KeyMissing", [](auto&, auto&) {}, 0, 7},
    {"LogEnableOne", [](auto& hklm, auto&) { EnableWith(hklm, 1); }, 1, 7},
    {"LogEnableZero", [](auto& hklm, auto&) { EnableWith(hklm, 0); }, 0, 7},
    {"LogEnableMissing",
     [](auto& hklm, auto&) {
         hklm.emplace();
         hklm->SetDword(L"LogOutputDebugString", 2);
     },
     0, 7},
    // The stored type is not looked at: the text "0" with its terminator is the number 48.
    {"LogEnableTextZero",
     [](auto& hklm, auto&) {
         hklm.emplace();
         hklm->SetRaw(L"LogEnable", REG_SZ, L"0", 4);
     },
     48, 7},
    {"LogEnableEightBytes",
     [](auto& hklm, auto&) {
         hklm.emplace();
         const ULONGLONG one = 1;
         hklm->SetRaw(L"LogEnable", REG_QWORD, &one, sizeof(one));
     },
     0, 7},
    // A value shorter than four bytes reads zero-extended.
    {"LogEnableTwoBytes",
     [](auto& hklm, auto&) {
         hklm.emplace();
         const BYTE one[] = {1, 0};
         hklm->SetRaw(L"LogEnable", REG_BINARY, one, sizeof(one));
     },
     1, 7},
    {"CurrentUserOnly",
     [](auto&, auto& elsewhere) {
         elsewhere.emplace(HKEY_CURRENT_USER);
         elsewhere->SetDword(L"LogEnable", 1);
     },
     0, 7},
    // Both bitnesses read the 64-bit view: a key in the 32-bit view alone switches nothing on.
    {"ThirtyTwoBitViewOnly",
     [](auto&, auto& elsewhere) {
         elsewhere.emplace(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY);
         elsewhere->SetDword(L"LogEnable", 1);
     },
     0, 7},
    {"SixtyFourBitViewWithAnotherIn32BitView",
     [](auto& hklm, auto& elsewhere) {
         elsewhere.emplace(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY);
         elsewhere->SetDword(L"LogEnable", 0);
         elsewhere->SetDword(L"LogLevel", 5);
         EnableWith(hklm, 2);
         hklm->SetDword(L"LogLevel", 3);
     },
     2, 3},
    // "LogLevel" is read, and selects nothing: all three levels below are still written.
    {"LogLevelThree",
     [](auto& hklm, auto&) {
         EnableWith(hklm, 5);
         hklm->SetDword(L"LogLevel", 3);
     },
     5, 3},
    {"LogLevelTooLong",
     [](auto& hklm, auto&) {
         EnableWith(hklm, 1);
         const ULONGLONG three = 3;
         hklm->SetRaw(L"LogLevel", REG_QWORD, &three, sizeof(three));
     },
     1, 7},
};

void PrintTo(const SettingsCase& row, std::ostream* out) {
    *out << row.name;
}

class LogSettings : public testing::TestWithParam<SettingsCase> {};

void WriteThreeRecords() {
    LogWrite("QLSilenceSource", 1, "MODULE", LOG_LEVEL_ERROR, "one");
    LogWrite("QLSilenceSource", 2, "MODULE", LOG_LEVEL_INFO, "two");
    LogWrite("QLSilenceSource", 3, "MODULE", LOG_LEVEL_TRACE, "three");
}

}  // namespace

TEST_P(LogSettings, DecideWhetherRecordsAreWritten) {
    const SettingsCase& row = GetParam();
    DebugOutputCapture debugOutput;
    std::optional<SettingsKey> hklm, elsewhere;
    row.store(hklm, elsewhere);
    TestCollector collector;

    WriteThreeRecords();
    EXPECT_EQ(row.enableAfter, g_logEnable.load());
    EXPECT_EQ(row.levelAfter, g_logLevel.load());

    if (row.enableAfter != 0) {
        // No "LogOutputDebugString": mode 0, the pipe only; the client's messages still show.
        ASSERT_TRUE(collector.WaitForCount(3));
        const auto records = collector.Records();
        EXPECT_EQ(ExpectedRecord("one", 3, "MODULE", "QLSilenceSource", 1), MaskTime(records[0]));
        EXPECT_EQ(ExpectedRecord("two", 6, "MODULE", "QLSilenceSource", 2), MaskTime(records[1]));
        EXPECT_EQ(ExpectedRecord("three", 7, "MODULE", "QLSilenceSource", 3), MaskTime(records[2]));
        EXPECT_EQ(0, g_logDebugOutput.load());
        const std::vector<std::string> connected = {
            "GetClientPipe Client creating pipe, Module: MODULE\n",
            "GetClientPipe Client creating pipe - SUCCEEDED , Module: MODULE\n"};
        EXPECT_EQ(connected, debugOutput.All());
        return;
    }

    EXPECT_EQ(0, collector.Connections());
    EXPECT_TRUE(debugOutput.All().empty());
    // Off is final: a registry that now says on is not read again.
    if (!hklm) hklm.emplace();
    hklm->SetDword(L"LogEnable", 1);
    hklm->SetDword(L"LogOutputDebugString", 2);
    WriteThreeRecords();
    EXPECT_EQ(0, g_logEnable.load());
    EXPECT_TRUE(debugOutput.All().empty());
    EXPECT_FALSE(collector.WaitForCount(1, 200));
    EXPECT_EQ(0, collector.Connections());
}

INSTANTIATE_TEST_SUITE_P(Registry, LogSettings, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stored "LogEnable" with its top bit set keeps the settings unread: they are read again
// before every record, and records are written meanwhile.
TEST(LogSettingsNegative, AreReadAgainBeforeEveryRecord) {
    DebugOutputCapture debugOutput;
    SettingsKey key;
    key.SetDword(L"LogEnable", 0xFFFFFFFF);
    key.SetDword(L"LogOutputDebugString", 2);
    TestCollector collector;

    LogWrite("QLSilenceSource", 1, "MODULE", 6, "first");
    EXPECT_EQ(-1, g_logEnable.load());
    ASSERT_TRUE(collector.WaitForCount(1));
    // The client's messages need a positive state; the record itself reaches the debugger.
    ASSERT_EQ(1u, debugOutput.All().size());
    EXPECT_EQ(ExpectedRecord("first", 6, "MODULE", "QLSilenceSource", 1),
              MaskTime(debugOutput.All()[0]));

    key.SetDword(L"LogOutputDebugString", 0);
    LogWrite("QLSilenceSource", 2, "MODULE", 6, "second");
    ASSERT_TRUE(collector.WaitForCount(2));
    EXPECT_EQ(1u, debugOutput.All().size()) << "the new mode was read";

    key.SetDword(L"LogEnable", 0);
    LogWrite("QLSilenceSource", 3, "MODULE", 6, "third");
    EXPECT_EQ(0, g_logEnable.load());
    key.SetDword(L"LogEnable", 1);
    LogWrite("QLSilenceSource", 4, "MODULE", 6, "fourth");
    EXPECT_FALSE(collector.WaitForCount(3, 200));
    EXPECT_TRUE(collector.WaitForConnections(1));
}

// A second thread's first record must never find the log on while the mode and level are still
// the defaults: it would skip reading the settings and route by the wrong mode (to the pipe under
// a debugger-only setting, say). The second thread here looks the moment "on" becomes visible,
// while the first is still reading the key.
TEST(LogSettingsPublication, ModeAndLevelAreInPlaceOnceTheLogIsSeenOn) {
    SettingsKey key;
    key.SetDword(L"LogEnable", 1);
    key.SetDword(L"LogOutputDebugString", 1);
    key.SetDword(L"LogLevel", 3);
    DebugOutputCapture debugOutput;

    std::atomic<bool> watching{false};
    int32_t modeSeen = -100;
    int32_t levelSeen = -100;
    std::thread second([&] {
        watching.store(true);
        const ULONGLONG deadline = GetTickCount64() + 30000;  // only a hang reaches it
        while (g_logEnable.load(std::memory_order_acquire) <= 0 && GetTickCount64() < deadline) {}
        modeSeen = g_logDebugOutput.load(std::memory_order_relaxed);
        levelSeen = g_logLevel.load(std::memory_order_relaxed);
    });
    while (!watching.load()) Sleep(0);
    LogWrite("QLSilenceSource", 1, "MODULE", 6, "first");
    second.join();
    EXPECT_EQ(1, modeSeen);
    EXPECT_EQ(3, levelSeen);
}
