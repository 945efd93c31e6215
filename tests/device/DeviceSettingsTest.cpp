// Device entries with settings of their own and saved filters, as a recording program meets
// them: qldevice install --name/--format/--frames run as a user runs it, each entry bound through
// the system device enumerator's moniker and connected with no SetFormat; list, status and
// remove by name; the values qldevice refuses to write; an entry whose values the filter cannot
// use; and a filter saved with OleSaveToStream and loaded with OleLoadFromStream, from memory
// and from a file. Entries with long names, and another filter's entry of the same name, which
// qldevice and regsvr32 /u leave alone.
#include "tests/device/DeviceTestSupport.h"
#include "tests/common/CaptureCategory.h"
#include "tests/common/ConsoleRun.h"
#include "tests/common/GraphHelpers.h"
#include "tests/common/HangBound.h"
#include "Include/QeloFilterInterface.h"
#include "baseclasses/MediaType.h"

#include <mmreg.h>
#include <shlwapi.h>
#include <uuids.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

using namespace devicetest;

namespace {

struct Expected {
    DWORD rate;
    WORD channels, bits;
    bool isFloat;
    long bufferBytes;
};

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// The connection's format as the recording program sees it.
void ExpectConnectedIn(IPin* pin, const Expected& e) {
    CMediaType mt;
    ASSERT_EQ(pin->ConnectionMediaType(&mt), S_OK);
    ASSERT_TRUE(mt.pbFormat && mt.cbFormat >= sizeof(WAVEFORMATEX));
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    EXPECT_EQ(wave->nSamplesPerSec, e.rate);
    EXPECT_EQ(wave->nChannels, e.channels);
    EXPECT_EQ(wave->wBitsPerSample, e.bits);
    EXPECT_EQ(mt.subtype == MEDIASUBTYPE_IEEE_FLOAT, e.isFloat);
}

// Builds the graph around the filter as it comes, with no SetFormat, and checks the connection,
// the buffers' length and that each starts where the bytes before it end.
void ExpectStreamsIn(IBaseFilter* filter, const Expected& e) {
    SampleCollector collector;
    TestGraph graph;
    ASSERT_EQ(graph.Build(filter, &collector), S_OK);
    ExpectConnectedIn(graph.SourcePin(), e);
    ASSERT_TRUE(SUCCEEDED(graph.Run()));
    const bool arrived = collector.WaitFor(3, qltest::kHangBoundMs);
    ASSERT_TRUE(SUCCEEDED(graph.Stop()));
    ASSERT_TRUE(arrived);
    const uint64_t bytesPerSecond = uint64_t{e.rate} * e.channels * e.bits / 8;
    const std::vector<ReceivedSample> samples = collector.Samples();
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].length, e.bufferBytes) << i;
        EXPECT_TRUE(samples[i].uniform) << i;
        EXPECT_EQ(samples[i].firstByte, e.bits == 8 ? 0x80 : 0) << i;
        const uint64_t before = i * static_cast<uint64_t>(e.bufferBytes);
        EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(before * 10000000 / bytesPerSecond))
            << i;
    }
}

// A format as a host reads it off a media type: rate, channels, bits, float.
std::tuple<DWORD, WORD, WORD, bool> FieldsOf(const AM_MEDIA_TYPE& mt) {
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    if (!wave || mt.cbFormat < sizeof(WAVEFORMATEX)) return {0, 0, 0, false};
    return {wave->nSamplesPerSec, wave->nChannels, wave->wBitsPerSample,
            mt.subtype == MEDIASUBTYPE_IEEE_FLOAT};
}

// What a host listing the device's formats sees (ffmpeg's -list_options): the entry's format
// first, GetFormat agreeing, and every format of the list once.
void ExpectListedFirst(IBaseFilter* filter, const Expected& e) {
    const ComPtr<IPin> pin = FindFirstPin(filter, PINDIR_OUTPUT);
    ASSERT_TRUE(pin);
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(pin->QueryInterface(IID_IAMStreamConfig, config.PutVoid()), S_OK);
    int count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    ASSERT_GT(count, 1);
    std::set<std::tuple<DWORD, WORD, WORD, bool>> listed;
    for (int i = 0; i < count; ++i) {
        MediaTypePtr mt;
        AUDIO_STREAM_CONFIG_CAPS caps{};
        ASSERT_EQ(config->GetStreamCaps(i, mt.Put(), reinterpret_cast<BYTE*>(&caps)), S_OK) << i;
        const auto fields = FieldsOf(*mt);
        EXPECT_EQ(caps.MinimumSampleFrequency, std::get<0>(fields)) << i;
        EXPECT_EQ(caps.MinimumChannels, std::get<1>(fields)) << i;
        EXPECT_TRUE(listed.insert(fields).second) << "listed twice: " << i;
        if (i == 0) {
            EXPECT_EQ(fields, std::make_tuple(e.rate, e.channels, e.bits, e.isFloat));
        }
    }
    MediaTypePtr format;
    ASSERT_EQ(config->GetFormat(format.Put()), S_OK);
    EXPECT_EQ(FieldsOf(*format), std::make_tuple(e.rate, e.channels, e.bits, e.isFloat));
}

ComPtr<IBaseFilter> Bind(IMoniker* moniker, HRESULT expected = S_OK) {
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid()), expected);
    return filter;
}

// The DLL registered before each case; afterwards no device entry of ours and no registration.
class DeviceEntries : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com.Result()));
        ASSERT_EQ(RunRegsvr32(L"/s"), 0u);
    }
    void TearDown() override {
        EXPECT_EQ(RunQlDevice(L"remove --all").exitCode, 0u);
        EXPECT_EQ(RunRegsvr32(L"/u /s"), 0u);
        ::RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
        EXPECT_TRUE(ListSilenceDevices(L"").empty());
    }
    void Install(const std::wstring& arguments) {
        const ProgramRun run = RunQlDevice(L"install " + arguments);
        ASSERT_EQ(run.exitCode, 0u) << run.output;
    }

    ComInit com{COINIT_APARTMENTTHREADED};
};

struct Entry {
    const wchar_t* name;
    const wchar_t* options;
    Expected expected;
};
const Entry kEntries[] = {
    {L"QL Silence Filter", L"", {48000, 2, 16, false, 1920}},
    {L"QL Silence Filter 44.1 kHz mono", L"--format 44100/1/16", {44100, 1, 16, false, 882}},
    {L"QL Silence Filter 8-bit", L"--format 48000/2/8", {48000, 2, 8, false, 960}},
    {L"QL Silence Filter 32-bit", L"--format 48000/2/32", {48000, 2, 32, false, 3840}},
    {L"QL Silence Filter 24-bit 5.1",
     L"--format 96000/6/24 --frames 960",
     {96000, 6, 24, false, 960 * 18}},
    {L"QL Silence Filter float", L"--format 48000/2/32f", {48000, 2, 32, true, 3840}},
};

}  // namespace

// Each entry is a device of its own, and its moniker gives a filter that connects and streams in
// the entry's format with no SetFormat, which GetStreamCaps lists first; the default entry is
// today's.
TEST_F(DeviceEntries, EachEntryConnectsInItsOwnFormatWithoutSetFormat) {
    for (const Entry& e : kEntries) {
        const std::wstring name = std::wstring(L"--name \"") + e.name + L"\" ";
        Install(e.name == std::wstring(kDeviceName) ? std::wstring(e.options) : name + e.options);
    }
    EXPECT_EQ(ListSilenceDevices(L"").size(), std::size(kEntries));
    for (const Entry& e : kEntries) {
        SCOPED_TRACE(Narrow(e.name));
        const std::vector<ListedDevice> listed = ListSilenceDevices(e.name);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].displayName, qltest::CaptureDisplayName(e.name));
        const ComPtr<IBaseFilter> filter = Bind(listed[0].moniker.Get());
        ASSERT_TRUE(filter);
        ExpectListedFirst(filter.Get(), e.expected);
        ExpectStreamsIn(filter.Get(), e.expected);
    }
}

TEST_F(DeviceEntries, ListStatusAndRemoveTakeTheName) {
    Install(L"");
    Install(L"--name \"QL Silence Filter 44.1 kHz mono\" --format 44100/1/16 --frames 4410");
    const ProgramRun list = RunQlDevice(L"list");
    ASSERT_EQ(list.exitCode, 0u) << list.output;
    EXPECT_TRUE(list.Says("device:         QL Silence Filter 44.1 kHz mono")) << list.output;
    EXPECT_TRUE(list.Says("format:         44100/1/16")) << list.output;
    EXPECT_TRUE(list.Says("frames:         4410")) << list.output;
    EXPECT_TRUE(list.Says("device:         QL Silence Filter\r\n") ||
                list.Says("device:         QL Silence Filter\n"))
        << list.output;
    EXPECT_TRUE(list.Says("format:         48000/2/16 (the default")) << list.output;

    const ProgramRun status = RunQlDevice(L"status --name \"QL Silence Filter 44.1 kHz mono\"");
    EXPECT_EQ(status.exitCode, 0u);
    EXPECT_TRUE(status.Says("installed: QL Silence Filter 44.1 kHz mono (@device:sw:"))
        << status.output;
    const ProgramRun removed = RunQlDevice(L"remove --name \"QL Silence Filter 44.1 kHz mono\"");
    EXPECT_EQ(removed.exitCode, 0u);
    EXPECT_TRUE(removed.Says("removed the")) << removed.output;
    EXPECT_TRUE(ListSilenceDevices(L"QL Silence Filter 44.1 kHz mono").empty());
    EXPECT_EQ(ListSilenceDevices().size(), 1u);  // the default entry stays
    EXPECT_TRUE(
        RunQlDevice(L"status --name \"QL Silence Filter 44.1 kHz mono\"").Says("not installed"));
    EXPECT_TRUE(RunQlDevice(L"remove --name \"QL Silence Filter 44.1 kHz mono\"")
                    .Says("nothing to remove"));

    // regsvr32 /u takes every entry with it.
    Install(L"--name \"QL Silence Filter float\" --format 48000/2/32f");
    EXPECT_EQ(ListSilenceDevices(L"").size(), 2u);
    EXPECT_EQ(RunRegsvr32(L"/u /s"), 0u);
    EXPECT_TRUE(ListSilenceDevices(L"").empty());
    EXPECT_EQ(RunRegsvr32(L"/s"), 0u);
    EXPECT_TRUE(RunQlDevice(L"remove --all").Says("no 64-bit audio capture device to remove") ||
                RunQlDevice(L"remove --all").Says("no 32-bit audio capture device to remove"));
}

namespace {

// "QL Silence Filter 0123..." of exactly that many characters.
std::wstring NameOfLength(size_t chars) {
    std::wstring name = L"QL Silence Filter ";
    while (name.size() < chars) name += static_cast<wchar_t>(L'0' + name.size() % 10);
    name.resize(chars);
    return name;
}

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

}  // namespace

// Names longer than the 93-character key path a filter mapper's UnregisterFilter may build (39 to
// 54 characters overflowed it silently, longer ones crashed qldevice and regsvr32 /u), up to the
// longest qldevice takes: each entry installs, is listed and binds, and goes by each way of
// removal with the class left registered or gone as that way promises.
TEST_F(DeviceEntries, LongNamesInstallBindAndGoByEachWayOfRemoval) {
    enum class Removal { ByName, All, Unregister };
    struct Case {
        size_t chars;
        Removal removal;
    };
    const Case cases[] = {
        {39, Removal::ByName},      {54, Removal::All},     {60, Removal::ByName},
        {60, Removal::Unregister},  {120, Removal::ByName}, {120, Removal::All},
        {120, Removal::Unregister},
    };
    for (const Case& c : cases) {
        const std::wstring name = NameOfLength(c.chars);
        SCOPED_TRACE(Narrow(name));
        Install(L"--name " + Quoted(name) + L" --format 44100/1/16");
        const std::vector<ListedDevice> listed = ListSilenceDevices(name);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].displayName, qltest::CaptureDisplayName(name));
        const ComPtr<IBaseFilter> filter = Bind(listed[0].moniker.Get());
        ASSERT_TRUE(filter);
        CLSID clsid{};
        EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_QLSilenceSource);

        if (c.removal == Removal::Unregister) {
            EXPECT_EQ(RunRegsvr32(L"/u /s"), 0u);
            EXPECT_FALSE(ClassesKeyExists(ClassKey()));
            ASSERT_EQ(RunRegsvr32(L"/s"), 0u);
        } else {
            const ProgramRun removed =
                RunQlDevice(c.removal == Removal::All ? std::wstring(L"remove --all")
                                                      : L"remove --name " + Quoted(name));
            EXPECT_EQ(removed.exitCode, 0u) << removed.output;
            EXPECT_TRUE(removed.Says("removed the")) << removed.output;
            EXPECT_TRUE(ClassesKeyExists(ClassKey()));
        }
        EXPECT_TRUE(ListSilenceDevices(name).empty());
        EXPECT_FALSE(ClassesKeyExists(EntryKey(name)));
    }
    const ProgramRun tooLong = RunQlDevice(L"install --name " + Quoted(NameOfLength(121)));
    EXPECT_EQ(tooLong.exitCode, 1u) << tooLong.output;
    EXPECT_TRUE(tooLong.Says("at most 120 characters")) << tooLong.output;
}

namespace {

// A device entry another program made by hand in the capture category, gone again with the
// object, and with it the Instance key when the entry made it.
class HandMadeEntry {
public:
    HandMadeEntry(const std::wstring& name, const wchar_t* clsid)
        : m_key(EntryKey(name)),
          m_madeInstanceKey(!ClassesKeyExists(qltest::CaptureInstanceKey())) {
        Set(L"FriendlyName", name.c_str());
        if (clsid) Set(L"CLSID", clsid);
    }
    ~HandMadeEntry() {
        ::RegDeleteTreeW(HKEY_CLASSES_ROOT, m_key.c_str());
        ::RegDeleteKeyW(HKEY_CLASSES_ROOT, m_key.c_str());
        if (m_madeInstanceKey) {
            ::RegDeleteKeyW(HKEY_CLASSES_ROOT, qltest::CaptureInstanceKey().c_str());
        }
    }
    HandMadeEntry(const HandMadeEntry&) = delete;
    HandMadeEntry& operator=(const HandMadeEntry&) = delete;

    const std::wstring& Key() const { return m_key; }

private:
    void Set(const wchar_t* value, const wchar_t* text) {
        EXPECT_EQ(::RegSetKeyValueW(HKEY_CLASSES_ROOT, m_key.c_str(), value, REG_SZ, text,
                                    static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    std::wstring m_key;
    bool m_madeInstanceKey;
};

}  // namespace

// Another filter's entry under the default name: install and remove by name refuse with their
// own exit code and leave it as it was; remove --all and regsvr32 /u take our entries only.
TEST_F(DeviceEntries, AnotherFiltersEntryOfTheSameNameIsLeftAsItWas) {
    struct Foreign {
        const char* what;
        const wchar_t* clsid;  // the entry's CLSID value; none when null
    };
    const Foreign entries[] = {
        {"the system's audio capture filter", L"{E30629D2-27E5-11CE-875D-00608CB78066}"},
        {"no CLSID value", nullptr},
        {"a CLSID value that names no class", L"QL Silence Filter"},
    };
    const wchar_t* const refused[] = {
        L"install",
        L"install --name \"QL Silence Filter\" --format 44100/1/16 --frames 441",
        L"remove",
        L"remove --name \"QL Silence Filter\"",
    };
    for (const Foreign& f : entries) {
        SCOPED_TRACE(f.what);
        const HandMadeEntry foreign(kDeviceName, f.clsid);
        const std::optional<KeyValues> before = ReadKeyValues(foreign.Key());
        ASSERT_TRUE(before);
        for (const wchar_t* arguments : refused) {
            const ProgramRun run = RunQlDevice(arguments);
            EXPECT_EQ(run.exitCode, 5u) << Narrow(arguments) << "\n" << run.output;
            EXPECT_TRUE(run.Says("audio capture device of another filter")) << run.output;
            EXPECT_TRUE(run.Says("it was left as it was")) << run.output;
            EXPECT_EQ(ReadKeyValues(foreign.Key()), before) << Narrow(arguments);
        }

        Install(L"--name \"QL Silence Filter mono\" --format 44100/1/16");
        const ProgramRun all = RunQlDevice(L"remove --all");
        EXPECT_EQ(all.exitCode, 0u) << all.output;
        EXPECT_TRUE(all.Says("audio capture device \"QL Silence Filter mono\"")) << all.output;
        EXPECT_FALSE(all.Says("device \"QL Silence Filter\"")) << all.output;
        EXPECT_TRUE(ListSilenceDevices(L"").empty());
        EXPECT_EQ(ReadKeyValues(foreign.Key()), before);

        Install(L"--name \"QL Silence Filter mono\" --format 44100/1/16");
        EXPECT_EQ(RunRegsvr32(L"/u /s"), 0u);
        EXPECT_TRUE(ListSilenceDevices(L"").empty());
        EXPECT_FALSE(ClassesKeyExists(ClassKey()));
        EXPECT_EQ(ReadKeyValues(foreign.Key()), before);
        ASSERT_EQ(RunRegsvr32(L"/s"), 0u);
    }
}

// A value the filter could not use is refused before anything is written.
// Named entries only, one of them named in letters outside any one code page: list shows each
// entry apart from the next, status names them when the default entry is not there, and every
// name is printed whole, as UTF-8 into a file and as itself at a console.
TEST_F(DeviceEntries, NamedEntriesArePrintedWholeApartAndNamedByStatus) {
    const std::wstring wide = L"Stille Gr\u00f6\u00dfe \u2013 \u03a3\u03a9";
    const std::string utf8 =
        "Stille Gr\xc3\xb6\xc3\x9f"
        "e \xe2\x80\x93 \xce\xa3\xce\xa9";
    const ProgramRun install = RunQlDevice(L"install --name \"" + wide + L"\"");
    ASSERT_EQ(install.exitCode, 0u) << install.output;
    EXPECT_TRUE(install.Says(("qldevice: installed \"" + utf8 + "\" as a ").c_str()))
        << install.output;
    EXPECT_TRUE(install.Says("audio capture device, served by ")) << install.output;
    Install(L"--name \"QL Silence Filter mono\" --format 44100/1/16");
    EXPECT_TRUE(ListSilenceDevices(wide).size() == 1) << "the entry is there under its name";

    const ProgramRun list = RunQlDevice(L"list");
    ASSERT_EQ(list.exitCode, 0u) << list.output;
    EXPECT_TRUE(list.Says(("device:         " + utf8 + "\r\n").c_str())) << list.output;
    EXPECT_TRUE(list.Says("\r\n\r\ndevice:         ")) << "a blank line between entries\n"
                                                       << list.output;
    EXPECT_EQ(list.output.find("\r\n\r\n"), list.output.rfind("\r\n\r\n"))
        << "one blank line for two entries\n"
        << list.output;
    EXPECT_NE(list.output.substr(list.output.size() - 4), "\r\n\r\n") << list.output;

    const ProgramRun status = RunQlDevice(L"status");
    EXPECT_EQ(status.exitCode, 0u) << status.output;
    EXPECT_TRUE(status.Says("capture device: not installed")) << status.output;
    const bool namesBoth =
        status.Says(("other entries:  \"" + utf8 + "\", \"QL Silence Filter mono\"").c_str()) ||
        status.Says(("other entries:  \"QL Silence Filter mono\", \"" + utf8 + "\"").c_str());
    EXPECT_TRUE(namesBoth) << status.output;
    const ProgramRun named = RunQlDevice(L"status --name \"" + wide + L"\"");
    EXPECT_TRUE(named.Says(("capture device: installed: " + utf8 + " (@device:sw:").c_str()))
        << named.output;
    EXPECT_FALSE(named.Says("other entries:")) << "only when the one asked about is not there";

    const qltest::ConsoleRun console =
        qltest::RunInConsole(L"\"" + OwnSide().qldevice + L"\" list");
    ASSERT_TRUE(console.consoleMade) << GetLastError();
    EXPECT_EQ(console.exitCode, 0u);
    EXPECT_TRUE(console.Shows(L"device:         " + wide + L" ")) << Narrow(console.screen);
    EXPECT_TRUE(console.Shows(L"device:         QL Silence Filter mono "));
}

TEST_F(DeviceEntries, QlDeviceRefusesValuesTheFilterCannotUse) {
    struct Case {
        const wchar_t* arguments;
        const char* says;
    };
    const Case cases[] = {
        {L"install --format 44100/3/16", "is not one of the filter's formats"},
        {L"install --format 44100/1/12", "is not one of the filter's formats"},
        {L"install --format 48000/2/16f", "is not one of the filter's formats"},
        {L"install --frames 0", "a buffer holds 1 to 268435456 frames of 48000/2/16"},
        {L"install --frames 268435457", "a buffer holds 1 to"},
        {L"install --format 192000/8/32 --frames 33554433", "frames of 192000/8/32"},
        {L"install --frames 4294967296", "a buffer holds 1 to"},
        {L"install --frames ten", "is not a number of frames"},
        {L"install --name \"a\\b\"", "no backslash"},
        {L"install --name \"\"", "a device needs a name"},
        {L"install --name", "--name needs a value"},
        {L"install --all", "install does not take"},
        {L"list --name x", "list does not take"},
        {L"remove --all --name x", "not both"},
        {L"status --format 44100/1/16", "status does not take"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = RunQlDevice(c.arguments);
        EXPECT_EQ(run.exitCode, 1u) << Narrow(c.arguments) << "\n" << run.output;
        EXPECT_TRUE(run.Says(c.says)) << Narrow(c.arguments) << "\n" << run.output;
    }
    EXPECT_TRUE(ListSilenceDevices(L"").empty());
}

// Values written behind qldevice's back: the bind still gives a filter, in the defaults.
TEST_F(DeviceEntries, AnEntryWhoseValuesTheFilterCannotUseStillBindsInTheDefaults) {
    const std::wstring name = L"QL Silence Filter edited";
    Install(L"--name \"" + name + L"\" --format 44100/1/16");
    struct Case {
        const char* what;
        const wchar_t* format;
        DWORD frames;
    };
    const Case cases[] = {
        {"a format off the table", L"44100/3/16", 441},
        {"zero frames", L"44100/1/16", 0},
        {"more frames than a buffer holds", L"8000/1/8", 3u << 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring key = EntryKey(name);
        ASSERT_EQ(
            ::RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), L"SilenceFormat", REG_SZ, c.format,
                              static_cast<DWORD>((wcslen(c.format) + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), L"SilenceFramesPerBuffer",
                                    REG_DWORD, &c.frames, sizeof(c.frames)),
                  ERROR_SUCCESS);
        const std::vector<ListedDevice> listed = ListSilenceDevices(name);
        ASSERT_EQ(listed.size(), 1u);
        const ComPtr<IBaseFilter> filter = Bind(listed[0].moniker.Get());
        ASSERT_TRUE(filter);
        ExpectStreamsIn(filter.Get(), {48000, 2, 16, false, 1920});
    }
}

namespace {

// A host's saved device: the filter written with OleSaveToStream into `stream`, read back with
// OleLoadFromStream as a new filter.
ComPtr<IBaseFilter> SaveAndLoad(IBaseFilter* filter, IStream* stream) {
    ComPtr<IPersistStream> persist;
    EXPECT_EQ(filter->QueryInterface(IID_IPersistStream, persist.PutVoid()), S_OK);
    if (!persist) return nullptr;
    EXPECT_EQ(::OleSaveToStream(persist.Get(), stream), S_OK);
    const LARGE_INTEGER zero{};
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    ComPtr<IBaseFilter> loaded;
    EXPECT_EQ(::OleLoadFromStream(stream, IID_IBaseFilter, loaded.PutVoid()), S_OK);
    return loaded;
}

}  // namespace

// A filter created by its class, given a format and frames, saved and loaded back in memory and
// through a file; and a filter bound from a device entry, saved with the entry's settings.
TEST_F(DeviceEntries, ASavedFilterLoadsWithItsFormatAndFramesFromMemoryAndFromAFile) {
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(::CoCreateInstance(CLSID_QLSilenceSource, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IBaseFilter, filter.PutVoid()),
              S_OK);
    const ComPtr<IPin> pin = FindFirstPin(filter.Get(), PINDIR_OUTPUT);
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(pin->QueryInterface(IID_IAMStreamConfig, config.PutVoid()), S_OK);
    AUDIO_STREAM_CONFIG_CAPS caps{};
    MediaTypePtr mono;
    for (int i = 0;
         !mono && config->GetStreamCaps(i, mono.Put(), reinterpret_cast<BYTE*>(&caps)) == S_OK;
         ++i) {
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mono->pbFormat);
        if (wave->nSamplesPerSec == 22050 && wave->nChannels == 1 && wave->wBitsPerSample == 16) {
            break;
        }
        mono.Reset();
    }
    ASSERT_TRUE(mono);
    ASSERT_EQ(config->SetFormat(mono.Get()), S_OK);
    mono.Reset();
    ComPtr<IQeloFilterInterface> control;
    ASSERT_EQ(filter->QueryInterface(IID_IQeloFilterInterface, control.PutVoid()), S_OK);
    ASSERT_EQ(control->SetProperty(QELO_PROPERTY_FRAMES_PER_BUFFER, 735, 0), S_OK);
    const Expected saved{22050, 1, 16, false, 735 * 2};

    ComPtr<IStream> memory;
    ASSERT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, memory.Put()), S_OK);
    const ComPtr<IBaseFilter> fromMemory = SaveAndLoad(filter.Get(), memory.Get());
    ASSERT_TRUE(fromMemory);
    ExpectStreamsIn(fromMemory.Get(), saved);

    wchar_t folder[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, folder), 0u);
    const std::wstring path = std::wstring(folder) + L"ql-saved-filter.bin";
    {
        ComPtr<IStream> file;
        ASSERT_EQ(::SHCreateStreamOnFileEx(path.c_str(), STGM_CREATE | STGM_READWRITE, 0, TRUE,
                                           nullptr, file.Put()),
                  S_OK);
        const ComPtr<IBaseFilter> fromFile = SaveAndLoad(filter.Get(), file.Get());
        ASSERT_TRUE(fromFile);
        ExpectStreamsIn(fromFile.Get(), saved);
    }
    ::DeleteFileW(path.c_str());

    // ffmpeg's -audio_device_save: the filter the moniker gave, with the entry's settings.
    Install(L"--name \"QL Silence Filter 44.1 kHz mono\" --format 44100/1/16");
    const std::vector<ListedDevice> listed = ListSilenceDevices(L"QL Silence Filter 44.1 kHz mono");
    ASSERT_EQ(listed.size(), 1u);
    const ComPtr<IBaseFilter> device = Bind(listed[0].moniker.Get());
    ASSERT_TRUE(device);
    ComPtr<IStream> deviceMemory;
    ASSERT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, deviceMemory.Put()), S_OK);
    const ComPtr<IBaseFilter> fromDevice = SaveAndLoad(device.Get(), deviceMemory.Get());
    ASSERT_TRUE(fromDevice);
    ExpectStreamsIn(fromDevice.Get(), {44100, 1, 16, false, 882});
}
