// qldevice as a user runs it, checked the way a recording program sees the result: the system
// device enumerator's audio capture devices, the moniker bound to a filter that streams, and the
// entry gone again after qldevice remove and after regsvr32 /u.
#include "tests/device/DeviceTestSupport.h"
#include "tests/common/CaptureCategory.h"
#include "tests/common/GraphHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

using namespace devicetest;

namespace {

bool ClassKeyExists() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, ClassKey().c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

// A class key that names a module which is not there, as a deleted DLL leaves it.
void RegisterMissingModule() {
    const std::wstring path = ClassKey() + L"\\InprocServer32";
    const wchar_t module[] = L"C:\\no-such-folder\\QLSilenceSource.dll";
    ASSERT_EQ(
        ::RegSetKeyValueW(HKEY_CLASSES_ROOT, path.c_str(), nullptr, REG_SZ, module, sizeof(module)),
        ERROR_SUCCESS);
}

void ForgetClassKey() {
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
}

bool CategoryInstanceKeyExists() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, qltest::CaptureInstanceKey().c_str(), 0, KEY_READ,
                        &key) != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

// Deletes the Instance key when nothing is in it: true when it is gone afterwards.
bool ForgetEmptyCategoryInstanceKey() {
    ::RegDeleteKeyW(HKEY_CLASSES_ROOT, qltest::CaptureInstanceKey().c_str());
    return !CategoryInstanceKeyExists();
}

void MakeCategoryInstanceKey() {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CLASSES_ROOT, qltest::CaptureInstanceKey().c_str(), 0, nullptr,
                                0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
}

// Another program's device entry in the category, as a plain key.
std::wstring OtherEntryKey() {
    return qltest::CaptureEntryKey(L"Other Device");
}

// The DLL registered before each case; afterwards no device entry and no registration is left,
// whatever the case did.
class CaptureDevice : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com.Result()));
        ASSERT_EQ(RunRegsvr32(L"/s"), 0u);
    }
    void TearDown() override {
        EXPECT_EQ(RunQlDevice(L"remove").exitCode, 0u);
        EXPECT_EQ(RunRegsvr32(L"/u /s"), 0u);
        ForgetClassKey();
        EXPECT_TRUE(ListSilenceDevices().empty());
    }

    ComInit com{COINIT_APARTMENTTHREADED};
};

TEST_F(CaptureDevice, InstallListsOneDeviceWhoseMonikerBindsToAFilterThatStreams) {
    // Installing twice rewrites the one entry.
    for (int i = 0; i < 2; ++i) {
        const ProgramRun install = RunQlDevice(L"install");
        ASSERT_EQ(install.exitCode, 0u) << install.output;
        EXPECT_TRUE(install.Says("installed \"QL Silence Filter\"")) << install.output;
    }
    const std::vector<ListedDevice> devices = ListSilenceDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].displayName, qltest::CaptureDisplayName(L"QL Silence Filter"));
    EXPECT_EQ(devices[0].clsid, ClsidText());

    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(devices[0].moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid()),
              S_OK);
    CLSID clsid{};
    ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_QLSilenceSource);

    SampleCollector collector;
    TestGraph graph;
    ASSERT_EQ(graph.Build(filter.Get(), &collector), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    const bool arrived = collector.WaitFor(20, 10000);
    ASSERT_TRUE(SUCCEEDED(graph.Stop()));
    ASSERT_TRUE(arrived);
    const std::vector<ReceivedSample> samples = collector.Samples();
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].timeResult, S_OK) << i;
        EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i) * 100000) << i;
        EXPECT_EQ(samples[i].length, 1920) << i;
        EXPECT_TRUE(samples[i].allZero) << i;
    }
}

TEST_F(CaptureDevice, RemoveTakesTheDeviceOutLeavesTheServerAndThenHasNothingToRemove) {
    ASSERT_EQ(RunQlDevice(L"install").exitCode, 0u);
    ASSERT_EQ(ListSilenceDevices().size(), 1u);

    const ProgramRun removed = RunQlDevice(L"remove");
    EXPECT_EQ(removed.exitCode, 0u) << removed.output;
    EXPECT_TRUE(removed.Says("removed")) << removed.output;
    EXPECT_TRUE(ListSilenceDevices().empty());
    EXPECT_TRUE(ClassKeyExists());

    const ProgramRun again = RunQlDevice(L"remove");
    EXPECT_EQ(again.exitCode, 0u) << again.output;
    EXPECT_TRUE(again.Says("nothing to remove")) << again.output;
}

TEST_F(CaptureDevice, UnregisteringTheDllTakesTheDeviceWithIt) {
    ASSERT_EQ(RunQlDevice(L"install").exitCode, 0u);
    ASSERT_EQ(ListSilenceDevices().size(), 1u);

    EXPECT_EQ(RunRegsvr32(L"/u /s"), 0u);
    EXPECT_TRUE(ListSilenceDevices().empty());
    EXPECT_FALSE(ClassKeyExists());
}

// qldevice install makes the category's Instance key when no device entry had made it before;
// taking our entry out again (qldevice remove or regsvr32 /u) removes that key too, but never a
// key that was there before, nor one that holds another entry.
TEST_F(CaptureDevice, RemovingTheDeviceTakesTheInstanceKeyItMadeOutWhenNothingElseIsInIt) {
    if (!ForgetEmptyCategoryInstanceKey()) {
        GTEST_SKIP() << "the prefix has other entries in the capture device category";
    }
    struct Case {
        const char* name;
        bool keyBefore;         // an empty Instance key there before the install
        int installs;           // a second install finds the key the first one made
        bool otherEntry;        // another entry added after the install
        const wchar_t* remove;  // qldevice remove, or regsvr32 /u
        bool keyAfter;
    };
    const Case cases[] = {
        {"made by the install, qldevice remove", false, 1, false, L"qldevice", false},
        {"made by the install, regsvr32 /u", false, 1, false, L"regsvr32", false},
        {"made by the first of two installs", false, 2, false, L"qldevice", false},
        {"there before", true, 1, false, L"qldevice", true},
        {"another entry in it", false, 1, true, L"qldevice", true},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(RunRegsvr32(L"/s"), 0u) << c.name;
        if (c.keyBefore) MakeCategoryInstanceKey();
        for (int i = 0; i < c.installs; ++i) {
            ASSERT_EQ(RunQlDevice(L"install").exitCode, 0u) << c.name;
        }
        if (c.otherEntry) {
            ASSERT_EQ(::RegSetKeyValueW(HKEY_CLASSES_ROOT, OtherEntryKey().c_str(), L"FriendlyName",
                                        REG_SZ, L"Other", sizeof(L"Other")),
                      ERROR_SUCCESS);
        }
        if (std::wstring(c.remove) == L"qldevice") {
            EXPECT_EQ(RunQlDevice(L"remove").exitCode, 0u) << c.name;
        } else {
            EXPECT_EQ(RunRegsvr32(L"/u /s"), 0u) << c.name;
        }
        EXPECT_TRUE(ListSilenceDevices().empty()) << c.name;
        EXPECT_EQ(CategoryInstanceKeyExists(), c.keyAfter) << c.name;
        ::RegDeleteKeyW(HKEY_CLASSES_ROOT, OtherEntryKey().c_str());
        ForgetEmptyCategoryInstanceKey();
    }
}

TEST_F(CaptureDevice, InstallRefusesWithItsOwnExitCodeUnlessTheServerIsThere) {
    struct Refusal {
        const char* name;
        void (*arrange)();
        const char* says;
    };
    const Refusal refusals[] = {
        {"not registered", [] {}, "QLSilenceSource.dll is not registered"},
        {"registered module missing", RegisterMissingModule, "does not exist"},
    };
    for (const Refusal& r : refusals) {
        ASSERT_EQ(RunRegsvr32(L"/u /s"), 0u);
        r.arrange();
        const ProgramRun install = RunQlDevice(L"install");
        EXPECT_EQ(install.exitCode, 2u) << r.name << "\n" << install.output;
        EXPECT_TRUE(install.Says(r.says)) << r.name << "\n" << install.output;
        EXPECT_TRUE(ListSilenceDevices().empty()) << r.name;
        ForgetClassKey();
    }
}

TEST_F(CaptureDevice, StatusSaysWhetherTheServerAndTheDeviceAreRegistered) {
    struct State {
        const char* name;
        void (*arrange)();
        const char* server;
        const char* device;
        bool warns;
        DWORD exitCode;  // non-zero when hosts cannot open the device entry
    };
    const State states[] = {
        {"neither", [] { RunRegsvr32(L"/u /s"); }, "COM server:     not registered",
         "capture device: not installed", false, 0},
        {"server only", [] {}, "COM server:     registered: ", "capture device: not installed",
         false, 0},
        {"server and device", [] { RunQlDevice(L"install"); }, "COM server:     registered: ",
         "capture device: installed: QL Silence Filter (@device:sw:", false, 0},
        // A class key deleted by hand: the device names a server that is gone.
        {"device only",
         [] {
             RunQlDevice(L"install");
             ForgetClassKey();
         },
         "COM server:     not registered", "capture device: installed: ", true, 4},
        // The folder deleted while the filter was registered.
        {"device of a missing module",
         [] {
             RunQlDevice(L"install");
             RegisterMissingModule();
         },
         "COM server:     registered, but its file is missing", "capture device: installed: ", true,
         4},
    };
    for (const State& s : states) {
        ASSERT_EQ(RunRegsvr32(L"/s"), 0u);
        ASSERT_EQ(RunQlDevice(L"remove").exitCode, 0u);
        s.arrange();
        const ProgramRun status = RunQlDevice(L"status");
        EXPECT_EQ(status.exitCode, s.exitCode) << s.name << "\n" << status.output;
        EXPECT_TRUE(status.Says("side:           64-bit") || status.Says("side:           32-bit"))
            << s.name << "\n"
            << status.output;
        EXPECT_TRUE(status.Says(s.server)) << s.name << "\n" << status.output;
        EXPECT_TRUE(status.Says(s.device)) << s.name << "\n" << status.output;
        EXPECT_EQ(status.Says("warning:"), s.warns) << s.name << "\n" << status.output;
    }
}

TEST_F(CaptureDevice, CommandLineRefusalsGiveUsageAndExitCodeOne) {
    struct Case {
        const wchar_t* arguments;
        DWORD exitCode;
        const char* says;
    };
    // A refusal gives its reason and the one line of usage of the command it was about.
    const char* const kInstallUsage =
        "usage: qldevice install [--name NAME] [--format RATE/CHANNELS/BITS] [--frames N] "
        "(qldevice --help says more)\r\n";
    const char* const kAnyUsage =
        "usage: qldevice install|remove|status|list [options] (qldevice --help says more)\r\n";
    const Case cases[] = {
        {L"", 1, kAnyUsage},
        {L"frobnicate", 1, "qldevice: unknown command \"frobnicate\"\r\n"},
        {L"frobnicate", 1, kAnyUsage},
        {L"install now", 1, "qldevice: install does not take \"now\"\r\n"},
        {L"install now", 1, kInstallUsage},
        {L"install --format 44100/3/16", 1, kInstallUsage},
        {L"remove --all --name x", 1,
         "qldevice: remove takes --name or --all, not both\r\nusage: qldevice remove [--name "
         "NAME | --all] (qldevice --help says more)\r\n"},
        {L"status --all", 1, "usage: qldevice status [--name NAME] (qldevice --help says more)"},
        {L"list --name x", 1, "usage: qldevice list (qldevice --help says more)"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = RunQlDevice(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << "[" << run.output << "]";
        EXPECT_TRUE(run.Says(c.says)) << run.output;
        EXPECT_FALSE(run.Says("Exit codes:")) << "not the whole usage\n" << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 2) << run.output;
    }
    // --help gives all of it, each command's line among it.
    const ProgramRun help = RunQlDevice(L"--help");
    EXPECT_EQ(help.exitCode, 0u) << help.output;
    for (const char* line :
         {"usage: qldevice install [--name NAME] [--format RATE/CHANNELS/BITS] [--frames N]\r\n",
          "       qldevice remove [--name NAME | --all]\r\n",
          "       qldevice status [--name NAME]\r\n", "       qldevice list\r\n",
          "Exit codes: 0 done, 1 bad command line, 2 install refused",
          "4 status found a device entry"}) {
        EXPECT_TRUE(help.Says(line)) << line << "\n" << help.output;
    }
    EXPECT_TRUE(ListSilenceDevices().empty());
}

}  // namespace
