// The report written from facts alone, with no graph: what the graph did (how the source was
// made, what the builder inserted, the capability and buffers asked, the clock, the connected
// type) and where a run failed, each turned into the line qlprobe prints; and which lines a run
// that failed early shows.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <uuids.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/qlprobe/ProbeReport.h"
#include "tools/qlprobe/ProbeSession.h"
#include "tests/probe/TestWaveFormat.h"

namespace {

// What `print` writes, line by line, through a file as qlprobe's standard output would take it.
std::vector<std::string> LinesOf(const std::function<void(std::FILE*)>& print) {
    // The 0 passed to GetTempFileNameW makes Windows pick a unique name and create an empty file
    // under it. The file therefore exists even if opening it fails below, and the delete at the
    // end covers both branches.
    wchar_t folder[MAX_PATH], path[MAX_PATH];
    if (!::GetTempPathW(MAX_PATH, folder) || !::GetTempFileNameW(folder, L"qlr", 0, path)) {
        ADD_FAILURE() << "no temporary file";
        return {};
    }
    std::vector<std::string> lines;
    // "w+" lets the same handle be read after writing. It is text mode, so the carriage returns
    // added on writing are gone again on reading and the expected lines need only "\n".
    if (std::FILE* file = _wfopen(path, L"w+")) {
        print(file);
        // A stream opened for update needs a repositioning call between writing and reading. This
        // one also flushes what `print` left in the buffer and goes back to the first line.
        std::rewind(file);
        // fgets takes at most 4095 characters at a time, so a longer line would come back as two
        // entries and match no expected line.
        char line[4096];
        while (std::fgets(line, sizeof(line), file)) {
            std::string text = line;
            // A last line without a newline is kept as it is. Joined gives every entry a newline,
            // so a comparison through it cannot tell whether the last one was there.
            if (!text.empty() && text.back() == '\n') text.pop_back();
            lines.push_back(text);
        }
        // Closed before the delete, because Windows refuses to delete a file that the C runtime
        // still holds open.
        std::fclose(file);
    } else {
        ADD_FAILURE() << "cannot open the temporary file";
    }
    ::DeleteFileW(path);
    return lines;
}

// Runs PrintReport into LinesOf, so a test sees the report as text lines and needs no probe run.
std::vector<std::string> ReportOf(const ProbeResult& result) {
    return LinesOf([&](std::FILE* out) { PrintReport(out, result); });
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    // Puts back the newline that LinesOf took off, so the result can be compared with a whole
    // expected text or shown in a failure message.
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// A wave format as the filter's types carry it: an extensible one says its 22 extra bytes.
WAVEFORMATEX WaveAsOffered(WORD tag, DWORD rate, WORD channels, WORD bits) {
    WAVEFORMATEX wave = Wave(tag, rate, channels, bits);
    // 22 is the 40 bytes of a WAVEFORMATEXTENSIBLE less the 18 of a WAVEFORMATEX. The value
    // returned is the 18-byte head alone: the extra bytes it announces do not follow it, so
    // nothing may read past it.
    wave.cbSize = tag == WAVE_FORMAT_EXTENSIBLE ? 22 : 0;
    return wave;
}

// `bytes` is the length of the format block and is not derived from `wave`: callers pass 18 for a
// plain format and 40 for an extensible one. The subtype is set to PCM here, so a float case has
// to overwrite it afterwards.
MediaTypeFacts ConnectedPcm(const WAVEFORMATEX& wave, ULONG bytes) {
    MediaTypeFacts type;
    type.majorType = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.formatType = FORMAT_WaveFormatEx;
    type.formatBytes = bytes;
    type.wave = wave;
    return type;
}

// One second of the default format that arrived whole: the facts of a run that passed.
ProbeResult Ran() {
    // The numbers agree with each other: 48000 frames of 4 bytes make 192000 bytes per second, and
    // 100 buffers of 1920 bytes, 10 ms each, make that one second. A test that changes one of them
    // should keep the others in step.
    ProbeResult r;
    GraphFacts g;
    g.source = SourceMade::ByClass;
    // The record was read but holds neither a format nor a frame count, which the report words as
    // every format offered and buffers of 10 ms.
    g.settings = KeptSettings{KeptSettings::Record::Read, std::nullopt, std::nullopt};
    g.clock = ClockOwner::Filter;
    g.connectedType = ConnectedPcm(WaveAsOffered(WAVE_FORMAT_PCM, 48000, 2, 16), 18);
    // In the order of the structure: buffer count, bytes per buffer, alignment, prefix. 1920 bytes
    // are 480 frames of 4 bytes.
    g.allocator = ALLOCATOR_PROPERTIES{1, 1920, 1, 0};
    // Zero is a value here, not an absence: it says that there is a start time to measure lateness
    // against. The case without a clock empties it.
    g.streamZero = 0;
    r.graph = g;
    r.bytesPerSecond = 192000;
    r.analysis.buffers = 100;
    r.analysis.bytes = 192000;
    r.data.bytes = 192000;
    r.wallSeconds = 1.2;
    return r;
}

// `stream` counts from zero while the report counts from one, so index 1 of three streams reads
// "stream 2 of 3". With a single stream the report leaves the number out, even when an index of 0
// is given. Details such as the registration are added by the caller afterwards.
ProbeFailure FailedAt(ProbeStep step, HRESULT hr, std::optional<size_t> stream = std::nullopt) {
    ProbeFailure failure;
    failure.step = step;
    failure.result = hr;
    failure.stream = stream;
    return failure;
}

// {3B9C1E4A-0000-4D2E-9A5B-112233445566}: a class the report has no name for.
const CLSID kUnnamedClass = {
    0x3B9C1E4A, 0x0000, 0x4D2E, {0x9A, 0x5B, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};

}  // namespace

// Each fact of what the graph did becomes its line, worded as qlprobe prints it; the options
// give the names the facts leave out (the device, the files, the renderer, the clock asked for).
TEST(ProbeReport, WordsEachFactOfTheGraphAsItsLine) {
    // One change to the facts of Ran() and the lines it must produce. Lines that a case does not
    // list are not checked, so each case names just those its change affects.
    struct Case {
        const char* name;
        std::function<void(ProbeResult&)> set;
        const char* lines;  // each ends with a newline
    };
    const Case cases[] = {
        {"a run that passed", [](ProbeResult&) {},
         "source:         its class identifier, CoCreateInstance (--source class)\n"
         "builder:        IGraphBuilder::ConnectDirect, pin to pin (--builder direct)\n"
         "settings:       no format chosen (every format offered), buffers of 10 ms of the "
         "format (IPersistStream)\n"
         "clock:          the filter's clock (--clock graph)\n"
         "media type:     audio/PCM, WaveFormatEx of 18 bytes: tag 1, 48000 Hz, 2 channels, 16 "
         "bits, block 4, 192000 bytes/s\n"
         "allocator:      1 buffer(s) of 1920 bytes, align 1, prefix 0\n"
         "lateness:       against the graph clock, from the start time given to Run\n"
         "result:         ok\n"},
        {"a capture device through the capture graph builder",
         [](ProbeResult& r) {
             r.options.source = SourceChoice::Device;
             r.options.builder = BuilderChoice::Capture;
             r.graph->source = SourceMade::FromDevice;
             // The moniker's display name is printed after the quoted device name. The next case
             // leaves it unset and gets "?" in its place.
             r.graph->deviceMoniker =
                 L"@device:sw:{33D9A762-90C8-11D0-BD43-00A0C911CE86}\\QL Silence Filter";
             // The three entries take the three wordings: a class the report knows by name, one it
             // shows as its identifier, and one whose class is not known. The last leaves nothing
             // after "class", so the space before the newline belongs to the expected line.
             r.graph->insertedFilters = {CLSID_SmartTee, kUnnamedClass, std::nullopt};
         },
         "source:         the audio capture device \"QL Silence Filter\", "
         "@device:sw:{33D9A762-90C8-11D0-BD43-00A0C911CE86}\\QL Silence Filter, BindToObject "
         "(--source device)\n"
         "builder:        ICaptureGraphBuilder2::RenderStream(PIN_CATEGORY_CAPTURE, "
         "MEDIATYPE_Audio) (--builder capture); it inserted: Smart Tee, a filter of class "
         "{3B9C1E4A-0000-4D2E-9A5B-112233445566}, a filter of class \n"},
        {"a device whose moniker has no display name",
         [](ProbeResult& r) {
             r.options.deviceName = L"Probe Six";
             // options.source keeps the value it has in the first case, yet the line now says
             // "--source device": the wording follows the fact of how the source was made, not the
             // option.
             r.graph->source = SourceMade::FromDevice;
         },
         "source:         the audio capture device \"Probe Six\", ?, BindToObject (--source "
         "device)\n"},
        {"a capability, buffers and a saved file asked for",
         [](ProbeResult& r) {
             // The fields are rate, channels, bits and whether the samples are float, printed as
             // 44100/1/16.
             r.options.format = FormatRequest{44100, 1, 16, false};
             r.options.bufferMs = 50;
             r.options.savePath = L"Z:\\tmp\\saved.qls";
             // Index 24 of 275, then the wave format, the float flag, the extensible flag and the
             // channel mask. The doubled spaces in the expected line are padding: the rate is set
             // right in six columns, and "1 channel," is filled up to the width of "channels,".
             r.graph->capability = ChosenCapability{
                 24, 275, {WaveAsOffered(WAVE_FORMAT_PCM, 44100, 1, 16), false, false, 0}};
             // 50 ms of 44100 frames of 2 bytes: 88200 bytes per second times 0.05 is 4410.
             r.graph->bufferAsked = BufferRequest{50, 4410};
             // OleSaveToStream writes the 16-byte class identifier first, which leaves 32 of the
             // 48 bytes for the filter's record.
             r.graph->savedBytes = 48;
             r.graph->settings->format = FormatRequest{44100, 1, 16, false};
             // 441 frames are 10 ms at 44100 Hz, deliberately unlike the 50 ms asked above: the
             // two lines come from separate facts, and a mix-up between them would show.
             r.graph->settings->frames = 441;
         },
         "format asked:   44100/1/16: capability 24 of 275,  44100 Hz, 1 channel,  16-bit PCM, "
         "WAVEFORMATEX, through IAMStreamConfig::SetFormat\n"
         "buffers asked:  50 ms = 4410 bytes, through "
         "IAMBufferNegotiation::SuggestAllocatorProperties\n"
         "saved:          Z:\\tmp\\saved.qls, 48 bytes (OleSaveToStream: the class identifier "
         "and the filter's record)\n"
         "settings:       format 44100/1/16 chosen, 441 frames per buffer (IPersistStream)\n"},
        {"an extensible float capability, from a field left empty",
         [](ProbeResult& r) {
             // A rate of 0 stands for a field left empty and prints as nothing before the first
             // slash. The float flag adds the "f", giving "/8/32f"; the 8000 Hz come from the
             // capability found.
             r.options.format = FormatRequest{0, 8, 32, true};
             r.graph->capability = ChosenCapability{
                 265, 275, {WaveAsOffered(WAVE_FORMAT_EXTENSIBLE, 8000, 8, 32), true, true, 0x63F}};
             r.graph->settings->format = FormatRequest{8000, 8, 32, true};
             r.graph->connectedType =
                 ConnectedPcm(WaveAsOffered(WAVE_FORMAT_EXTENSIBLE, 8000, 8, 32), 40);
             // The tag of an extensible format, 65534, does not say what the samples are, so "IEEE
             // float" has to come from the subtype, which ConnectedPcm set to PCM. The block is 8
             // channels of 4 bytes, 32, and 8000 times 32 gives 256000 bytes per second.
             r.graph->connectedType->subtype = MEDIASUBTYPE_IEEE_FLOAT;
         },
         "format asked:   /8/32f: capability 265 of 275,   8000 Hz, 8 channels, 32-bit float, "
         "WAVEFORMATEXTENSIBLE, mask 0x63F, through IAMStreamConfig::SetFormat\n"
         "settings:       format 8000/8/32f chosen, buffers of 10 ms of the format "
         "(IPersistStream)\n"
         "media type:     audio/IEEE float, WaveFormatEx of 40 bytes: tag 65534, 8000 Hz, 8 "
         "channels, 32 bits, block 32, 256000 bytes/s\n"},
        {"a filter loaded from a file, whose record is of another kind",
         [](ProbeResult& r) {
             r.options.loadPath = L"Z:\\tmp\\saved.qls";
             r.graph->source = SourceMade::FromFile;
             // With a record of another kind, the report gives the reason in place of a format and
             // buffer size.
             r.graph->settings->record = KeptSettings::Record::OtherKind;
         },
         "source:         the filter saved in Z:\\tmp\\saved.qls, OleLoadFromStream (--load)\n"
         "settings:       not readable (a record of another kind)\n"},
        {"the DirectSound Renderer's clock",
         [](ProbeResult& r) {
             r.options.renderer = RendererChoice::DSound;
             // The clock's owner comes from the graph and the words in parentheses from the
             // option, so the renderer's clock can stand beside "--clock graph".
             r.graph->clock = ClockOwner::Renderer;
         },
         "graph:          QL Silence Filter -> Sample Grabber (callback) -> DirectSound Renderer\n"
         "clock:          the DirectSound Renderer's clock (--clock graph)\n"},
        {"the system clock",
         [](ProbeResult& r) {
             r.options.clock = ClockChoice::System;
             r.graph->clock = ClockOwner::System;
         },
         "clock:          the system clock (CLSID_SystemClock) (--clock system)\n"},
        {"a clock of the graph's own",
         [](ProbeResult& r) { r.graph->clock = ClockOwner::GraphOwn; },
         "clock:          a clock of the graph's own (--clock graph)\n"},
        // Without a graph clock the filter paces on its own, and the probe measures against it.
        {"no clock",
         [](ProbeResult& r) {
             r.options.clock = ClockChoice::None;
             r.graph->clock = ClockOwner::None;
             // Has to be emptied by hand, since Ran() gives a start time and a run without a graph
             // clock has none.
             r.graph->streamZero = std::nullopt;
         },
         "clock:          none (--clock none)\n"
         "lateness:       against the filter's own clock, stream time zero at the first buffer\n"},
        {"a pin no longer connected", [](ProbeResult& r) { r.graph->connectedType.reset(); },
         "media type:     (not connected)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeResult result = Ran();
        // Applied to a fresh result on every pass, so no case sees what an earlier one changed.
        c.set(result);
        const std::vector<std::string> report = ReportOf(result);
        std::istringstream expected(c.lines);
        // getline drops the newline just as LinesOf does, so whole lines are compared, padding and
        // trailing spaces included. They may stand anywhere in the report: neither their order nor
        // additional lines make this test fail.
        for (std::string line; std::getline(expected, line);) {
            EXPECT_NE(std::find(report.begin(), report.end(), line), report.end())
                << "missing: " << line << "\nin:\n"
                << Joined(report);
        }
    }
}

// Where a run failed, worded with what the step needs: the options' names, what the registry
// said of the class, and, of several streams, which one.
TEST(ProbeReport, WordsTheFailedStepWithItsDetails) {
    // The cases tell three states of a registration apart: an empty one (not registered), a path
    // whose file is not there, as here, and a path whose file exists.
    ServerRegistration missingFile;
    missingFile.modulePath = L"C:\\gone\\QLSilenceSource.dll";
    ServerRegistration registered = missingFile;
    registered.moduleExists = true;
    // Like the cases above, but with a single expected line, which must be the last of the report.
    struct Case {
        const char* name;
        std::function<void(ProbeResult&)> set;
        std::string line;
    };
    const Case cases[] = {
        {"a class not registered",
         [](ProbeResult& r) {
             r.failure = FailedAt(ProbeStep::CreateByClass, REGDB_E_CLASSNOTREG, 0);
             // An empty registration is what turns the failure into "it is not registered" and
             // brings up the advice to install.
             r.failure->registration = ServerRegistration{};
         },
         "result:         FAILED to create the QL Silence Filter by its class identifier: it is "
         "not registered (install.cmd or the MSI package registers it) (0x80040154)"},
        {"a registered class whose file is gone",
         [&](ProbeResult& r) {
             // ERROR_MOD_NOT_FOUND is 126, or 0x7E, which HRESULT_FROM_WIN32 turns into the
             // 0x8007007E at the end of the line.
             r.failure =
                 FailedAt(ProbeStep::CreateByClass, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
             r.failure->registration = missingFile;
         },
         "result:         FAILED to create the QL Silence Filter by its class identifier: it is "
         "registered, but its file is missing: C:\\gone\\QLSilenceSource.dll (put the package's "
         "files back there: repair the MSI package, or unpack the zip there again) (0x8007007E)"},
        {"a registered class that fails otherwise",
         [&](ProbeResult& r) {
             // The class is registered and its file exists, so neither remedy applies: the report
             // names the file in parentheses and leaves the rest to the error code.
             r.failure = FailedAt(ProbeStep::CreateByClass, E_OUTOFMEMORY);
             r.failure->registration = registered;
         },
         "result:         FAILED to create the QL Silence Filter by its class identifier "
         "(registered: C:\\gone\\QLSilenceSource.dll) (0x8007000E)"},
        {"a device not installed",
         [](ProbeResult& r) {
             r.options.deviceName = L"Nobody";
             r.failure = FailedAt(ProbeStep::FindCaptureDevice, VFW_E_NOT_FOUND, 0);
         },
         "result:         FAILED to find the audio capture device \"Nobody\" (is it installed? "
         "qldevice install, qldevice list) (0x80040216)"},
        {"a format the pin does not offer",
         [](ProbeResult& r) {
             r.options.format = FormatRequest{12345, 1, 16, false};
             r.failure = FailedAt(ProbeStep::FindRequestedFormat, VFW_E_NO_ACCEPTABLE_TYPES, 0);
         },
         "result:         FAILED to find a capability with the fields of --format 12345/1/16 "
         "(qlprobe --list-formats lists them) (0x80040207)"},
        {"the Null Renderer's clock",
         [](ProbeResult& r) {
             r.failure = FailedAt(ProbeStep::QueryRendererClock, E_NOINTERFACE, 0);
         },
         "result:         FAILED to query the renderer's clock (the Null Renderer has none; use "
         "--renderer dsound) (0x80004002)"},
        {"the second of three graphs",
         [](ProbeResult& r) {
             r.options.streams = 3;
             // The index 1 is printed as stream 2, and the number appears because the run has more
             // than one stream.
             r.failure = FailedAt(ProbeStep::PauseGraph, E_UNEXPECTED, 1);
         },
         "result:         FAILED to (stream 2 of 3) pause the graph (0x8000FFFF)"},
        {"the end of a live stream",
         [](ProbeResult& r) { r.failure = FailedAt(ProbeStep::StreamComplete, E_FAIL, 0); },
         "result:         FAILED to stream (the live stream ended: EC_COMPLETE) (0x80004005)"},
        {"one of four streams without buffers",
         [](ProbeResult& r) {
             r.options.streams = 4;
             // The failure carries no stream index, as it concerns the run as a whole; this count
             // gives the "1 of 4" instead.
             r.streamsWithoutBuffers = 1;
             r.failure = FailedAt(ProbeStep::ReceiveBuffers, E_FAIL);
         },
         "result:         FAILED to stream (no buffer reached the Sample Grabber of 1 of 4 "
         "streams) (0x80004005)"},
        {"every stream without buffers",
         [](ProbeResult& r) {
             r.options.streams = 2;
             // When the count equals the number of streams, the "of 2 streams" is dropped and the
             // plain sentence remains.
             r.streamsWithoutBuffers = 2;
             // Ran() reports 100 buffers, which would contradict a run in which no stream received
             // one.
             r.analysis.buffers = 0;
             r.failure = FailedAt(ProbeStep::ReceiveBuffers, E_FAIL);
         },
         "result:         FAILED to stream (no buffer reached the Sample Grabber) (0x80004005)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeResult result = Ran();
        c.set(result);
        const std::vector<std::string> report = ReportOf(result);
        // Has to stop the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(report.empty());
        EXPECT_EQ(c.line, report.back()) << Joined(report);
    }
}

// A graph that failed to build shows how its source was made, how it was connected, the streams
// and the format it asked for, then the failure, and nothing of a run; a run that failed before
// it read its graph (the WAV file) shows no graph facts at all.
TEST(ProbeReport, ARunThatFailedEarlyShowsOnlyWhatItReached) {
    // Starts from an empty result rather than from Ran(), so that whatever is not set below counts
    // as not reached: settings, clock, media type and allocator have no line in the expected text.
    ProbeResult built;
    built.options.streams = 2;
    built.options.format = FormatRequest{44100, 1, 16, false};
    built.options.builder = BuilderChoice::Capture;
    GraphFacts facts;
    facts.source = SourceMade::ByClass;
    facts.insertedFilters = {CLSID_SmartTee};
    facts.capability =
        ChosenCapability{24, 275, {WaveAsOffered(WAVE_FORMAT_PCM, 44100, 1, 16), false, false, 0}};
    built.graph = facts;
    // The same failure as in the test above, where a single stream shows no number; with two
    // streams, index 0 becomes "stream 1 of 2".
    built.failure = FailedAt(ProbeStep::QueryRendererClock, E_NOINTERFACE, 0);
    // The whole text is compared, which also checks the order of the lines and that no others
    // appear. The earlier tests cannot see either.
    EXPECT_EQ(
        "QL Silence Filter probe\n"
        "graph:          QL Silence Filter -> Sample Grabber (callback) -> Null Renderer\n"
        "source:         its class identifier, CoCreateInstance (--source class)\n"
        "builder:        ICaptureGraphBuilder2::RenderStream(PIN_CATEGORY_CAPTURE, "
        "MEDIATYPE_Audio) (--builder capture); it inserted: Smart Tee\n"
        "streams:        2, each filter in a graph of its own, run at once (first and last "
        "buffer, drift: stream 1's)\n"
        "format asked:   44100/1/16: capability 24 of 275,  44100 Hz, 1 channel,  16-bit PCM, "
        "WAVEFORMATEX, through IAMStreamConfig::SetFormat\n"
        "result:         FAILED to (stream 1 of 2) query the renderer's clock (the Null Renderer "
        "has none; use --renderer dsound) (0x80004002)\n",
        Joined(ReportOf(built)));

    // `graph` stays empty, so the source and builder lines are missing too. The chain of filters
    // is still printed, since it needs nothing from a graph that was read.
    ProbeResult wav;
    wav.options.wavPath = L"Z:\\no\\such\\folder\\silence.wav";
    wav.failure = FailedAt(ProbeStep::CreateWavFile, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(
        "QL Silence Filter probe\n"
        "graph:          QL Silence Filter -> Sample Grabber (callback) -> Null Renderer\n"
        "result:         FAILED to create the WAV file Z:\\no\\such\\folder\\silence.wav "
        "(0x80070003)\n",
        Joined(ReportOf(wav)));
}

// --list-formats: the count, then each capability by its index, the ones that are no audio
// WAVEFORMATEX said to be so.
TEST(ProbeReport, ListsTheCapabilitiesByIndex) {
    // The empty entry in the middle must keep its place: it counts towards the 3, and the format
    // after it is still number 2, the index by which a capability is asked for. The mask 0x3F has
    // six bits set, one for each of the six channels.
    const std::vector<std::optional<AudioFormat>> capabilities = {
        AudioFormat{WaveAsOffered(WAVE_FORMAT_PCM, 44100, 1, 16), false, false, 0},
        std::nullopt,
        AudioFormat{WaveAsOffered(WAVE_FORMAT_EXTENSIBLE, 96000, 6, 24), false, true, 0x3F},
    };
    EXPECT_EQ(
        "3 capabilities of the pin, through IAMStreamConfig::GetStreamCaps:\n"
        "  0  44100 Hz, 1 channel,  16-bit PCM, WAVEFORMATEX\n"
        "  1 (not an audio WAVEFORMATEX)\n"
        "  2  96000 Hz, 6 channels, 24-bit PCM, WAVEFORMATEXTENSIBLE, mask 0x3F\n",
        Joined(LinesOf([&](std::FILE* out) { PrintCapabilities(out, capabilities); })));

    // A failure while listing has no report around it: it is a single line that begins with
    // "qlprobe:" instead of "result:". The path in it comes from the options, as the failure does
    // not carry it.
    ProbeOptions options;
    options.loadPath = L"Z:\\tmp\\nothing.qls";
    EXPECT_EQ(
        "qlprobe: FAILED to load the filter saved in Z:\\tmp\\nothing.qls "
        "(OleLoadFromStream) (0x80070002)\n",
        Joined(LinesOf([&](std::FILE* out) {
            PrintListFailure(
                out, FailedAt(ProbeStep::LoadSavedFilter, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)),
                options);
        })));
}

// A process's CPU time as the system reports it may go back (a thread that ended takes its share
// with it): the time spent is then none, and the report never shows it below zero, "-0.00" too.
TEST(ProbeReport, CpuTimeIsNeverBelowZero) {
    // CPU seconds read before and after, and the time that must come out: 0.5 to 1.0 is 0.5 spent,
    // while 1.0 to 0.5 gives 0 instead of -0.5.
    struct Spent {
        double before, after, spent;
    };
    for (const Spent& c : {Spent{0.5, 1.0, 0.5}, Spent{1.0, 0.5, 0.0}, Spent{1.0, 1.0, 0.0}}) {
        const double spent = CpuSecondsSpent(c.before, c.after);
        // Exact comparison is sound here, since 0.5 and 1.0 and their difference have exact binary
        // values.
        EXPECT_EQ(c.spent, spent) << c.before << " to " << c.after;
        // Negative zero compares equal to zero, so the check above would let it pass; only the
        // sign bit tells them apart.
        EXPECT_FALSE(std::signbit(spent)) << c.before << " to " << c.after;
    }
    // The first case fixes the arithmetic: 0.010 s and 0.020 s over one second of stream are 30.00
    // ms per second, or 3.00 % of a core. The others would print as "-0.00" if passed straight to
    // printf: a negative zero, and a tiny negative sum that rounds to zero but keeps its sign.
    struct Case {
        double user, kernel;
        const char* line;
    };
    const Case cases[] = {
        {0.010, 0.020,
         "cpu:            30.00 ms per second of stream (3.00 % of one core; user 0.010 s, kernel "
         "0.020 s)"},
        {-0.0, -0.0,
         "cpu:            0.00 ms per second of stream (0.00 % of one core; user 0.000 s, kernel "
         "0.000 s)"},
        {-1e-12, 0.0,
         "cpu:            0.00 ms per second of stream (0.00 % of one core; user 0.000 s, kernel "
         "0.000 s)"},
    };
    for (const Case& c : cases) {
        ProbeResult r = Ran();
        // Ran() does not set this count. Its 192000 bytes at 192000 bytes per second are the one
        // second of stream that the CPU time is divided by.
        r.analysis.streams = 1;
        r.cpuUserSeconds = c.user;
        r.cpuKernelSeconds = c.kernel;
        const std::vector<std::string> report = ReportOf(r);
        EXPECT_NE(std::find(report.begin(), report.end(), c.line), report.end()) << c.user << "\n"
                                                                                 << Joined(report);
    }
}
