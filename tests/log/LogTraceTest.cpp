// Trace scopes: an entry and an exit record on every return path, in all five forms.
#include <gtest/gtest.h>

#include <stdexcept>

#include "log/Log.h"
#include "log/LogState.h"
#include "tests/log/LogTestSupport.h"
#include "log/LogTrace.h"

using namespace logtest;

namespace {

// Leaves the scope in three ways: 0 returns early, 1 throws, and any other path logs "body" before
// returning. The exit record comes from the destructor of trace, so it is also due while the
// exception unwinds.
int Traced(int path) {
    CLogTrace trace("QLSilenceSource", 50, "MODULE", 7, "CQLSilenceSource::Traced");
    if (path == 0) return 0;
    if (path == 1) throw std::runtime_error("unwinding");
    LogWrite("QLSilenceSource", 60, "MODULE", 6, "body");
    return 2;
}

// Takes paths 0, 1 and 2 in that order, which the expected records rely on. The exception of path
// 1 is caught here so that path 2 still runs.
void RunEveryPath() {
    for (int path = 0; path < 3; ++path) {
        try {
            Traced(path);
        } catch (const std::runtime_error&) {}
    }
}

// Replaces only the time. The thread identifier stays and is compared too, and a malformed time
// shows up as a BADTIME mismatch.
std::vector<std::string> Masked(const std::vector<std::string>& records) {
    std::vector<std::string> masked;
    for (const auto& record : records) masked.push_back(MaskTime(record));
    return masked;
}

}  // namespace

TEST(LogTrace, WritesEntryAndExitOnEveryReturnPath) {
    LoggingOn logging;
    RunEveryPath();
    const std::string entry =
        ExpectedRecord(">>[CQLSilenceSource::Traced]", 7, "MODULE", "QLSilenceSource", 50);
    const std::string exit =
        ExpectedRecord("<<[CQLSilenceSource::Traced]", 7, "MODULE", "QLSilenceSource", 50);
    // Two records each for the early return and the throw, then three for the last path, with
    // "body" between entry and exit: seven in all.
    const std::vector<std::string> expected = {
        entry, exit, entry, exit, entry, ExpectedRecord("body", 6, "MODULE", "QLSilenceSource", 60),
        exit};
    // The collector stores records on its own threads, so the test waits for the count before it
    // compares. The comparison then also catches a surplus record that has arrived by then.
    ASSERT_TRUE(logging.collector.WaitForCount(expected.size()));
    EXPECT_EQ(expected, Masked(logging.collector.Records()));
}

TEST(LogTrace, EveryFormWritesBothRecordsAtItsLevel) {
    LoggingOn logging;
    { CLogTrace scope("f1", 11, "MODULE", "narrow"); }
    { CLogTrace scope("f2", 12, "MODULE", L"wide \u00e9"); }
    { CLogTrace scope("f3", 13, "MODULE", 3, "narrow level"); }
    { CLogTrace scope("f4", 14, "MODULE", 6, L"wide level"); }
    { CLogTrace scope("name first", "f5", 15, "MODULE"); }
    const std::vector<std::string> expected = {
        ExpectedRecord(">>[narrow]", 7, "MODULE", "f1", 11),
        ExpectedRecord("<<[narrow]", 7, "MODULE", "f1", 11),
        ExpectedRecord(">>[wide \xE9]", 7, "MODULE", "f2", 12),
        ExpectedRecord("<<[wide \xE9]", 7, "MODULE", "f2", 12),
        ExpectedRecord(">>[narrow level]", 3, "MODULE", "f3", 13),
        ExpectedRecord("<<[narrow level]", 3, "MODULE", "f3", 13),
        ExpectedRecord(">>[wide level]", 6, "MODULE", "f4", 14),
        ExpectedRecord("<<[wide level]", 6, "MODULE", "f4", 14),
        ExpectedRecord(">>[name first]", 7, "MODULE", "f5", 15),
        ExpectedRecord("<<[name first]", 7, "MODULE", "f5", 15),
    };
    ASSERT_TRUE(logging.collector.WaitForCount(expected.size()));
    EXPECT_EQ(expected, Masked(logging.collector.Records()));
}

TEST(LogTrace, LongNamesAreCutAt255Characters) {
    LoggingOn logging;
    const std::string name(300, 'n');
    const std::wstring nameW(300, L'w');
    { CLogTrace scope("f", 1, "MODULE", name.c_str()); }
    { CLogTrace scope("f", 2, "MODULE", nameW.c_str()); }
    // The limit covers the whole message, marker included: the 3 characters of ">>[" and 252 of
    // the name's 300 make 255. The closing bracket falls to the cut.
    const std::vector<std::string> expected = {
        ExpectedRecord(">>[" + std::string(252, 'n'), 7, "MODULE", "f", 1),
        ExpectedRecord("<<[" + std::string(252, 'n'), 7, "MODULE", "f", 1),
        ExpectedRecord(">>[" + std::string(252, 'w'), 7, "MODULE", "f", 2),
        ExpectedRecord("<<[" + std::string(252, 'w'), 7, "MODULE", "f", 2),
    };
    ASSERT_TRUE(logging.collector.WaitForCount(expected.size()));
    EXPECT_EQ(expected, Masked(logging.collector.Records()));
}

// LoggingOn would switch logging on, so the parts are set up one by one. Debugger output stays
// requested, which leaves LogEnable as the reason for the silence.
TEST(LogTrace, ScopesWhileLoggingIsOffWriteNothing) {
    DebugOutputCapture debugOutput;
    SettingsKey key;
    key.SetDword(L"LogEnable", 0);
    key.SetDword(L"LogOutputDebugString", 2);
    TestCollector collector;
    RunEveryPath();
    // A second round checks that later scopes stay as silent as the first ones.
    RunEveryPath();
    EXPECT_EQ(0, g_logEnable.load());
    EXPECT_TRUE(debugOutput.All().empty());
    // Nothing may even open the pipe while logging is off, so the absence of connections is
    // checked as well as that of records.
    EXPECT_EQ(0, collector.Connections());
}

// Mode 1 without a collector: the entry record is the first, reaches the debugger and switches
// logging off, so the scope writes no exit record.
TEST(LogTrace, ScopeWhoseLoggingEndsWritesNoExitRecord) {
    DebugOutputCapture debugOutput;
    SettingsKey key;
    key.SetDword(L"LogEnable", 1);
    key.SetDword(L"LogOutputDebugString", 1);
    { CLogTrace scope("f", 7, "MODULE", "Scope"); }
    // Records() leaves out the pipe client's own messages about the missing collector, which would
    // otherwise upset the count.
    const auto records = debugOutput.Records();
    // Stops the test here if there is no record, before records[0] is read. A count of 2 would
    // mean that the exit record was written after all.
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(ExpectedRecord(">>[Scope]", 7, "MODULE", "f", 7), MaskTime(records[0]));
}
