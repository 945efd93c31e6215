/*
 * Writes the outcome of a probe run as plain text: how the graph was made, what it received, how
 * well the stream held its times, and either a verdict or the step that failed. The functions
 * ending in Text turn facts into words and print nothing, while those starting with Print write
 * the lines, most of them behind a label padded to 15 columns. PrintReport sets the order and
 * stops early when a run failed before a buffer was counted. The listing of capabilities has its
 * own printer and shares the wording of formats and failures. The results are only read here,
 * never changed.
 */
#include "tools/qlprobe/ProbeReport.h"

#include "ids/StockFilterIds.h"
#include "tools/qlprobe/ProbeGraph.h"
#include "util/win/ConsoleText.h"
#include "util/win/GuidText.h"

#include <uuids.h>

#include <algorithm>
#include <cwchar>
#include <string>

namespace {

// The length in characters of the fullest bucket's bar; the others are scaled to it.
constexpr int kBarWidth = 40;

// Names the GUIDs expected in a PCM or float audio connection. Others are shown in the form
// GuidText gives, so an unexpected type still appears in the report.
std::wstring GuidName(const GUID& guid) {
    if (guid == MEDIATYPE_Audio) return L"audio";
    if (guid == MEDIASUBTYPE_PCM) return L"PCM";
    if (guid == MEDIASUBTYPE_IEEE_FLOAT) return L"IEEE float";
    if (guid == FORMAT_WaveFormatEx) return L"WaveFormatEx";
    return GuidText(guid);
}

// "channel" for one, "channels" for any other count.
const wchar_t* ChannelWord(unsigned count) {
    return count == 1 ? L"channel" : L"channels";
}

// " 44100 Hz, 1 channel,  16-bit PCM, WAVEFORMATEX": the fields a host matches, in columns.
std::wstring FormatText(const AudioFormat& f) {
    wchar_t text[200];
    // The comma is joined to the word before padding, so it stays next to it. "channels," is nine
    // characters, the width of the column, and "channel," gets one space more.
    const std::wstring channels = std::wstring(ChannelWord(f.wave.nChannels)) + L",";
    std::swprintf(text, 200, L"%6lu Hz, %u %-9ls %2u-bit %ls, %ls",
                  static_cast<unsigned long>(f.wave.nSamplesPerSec), f.wave.nChannels,
                  channels.c_str(), f.wave.wBitsPerSample, f.isFloat ? L"float" : L"PCM",
                  f.extensible ? L"WAVEFORMATEXTENSIBLE" : L"WAVEFORMATEX");
    std::wstring line = text;
    if (f.extensible) {
        // The buffer can be used again because line already holds a copy of the first part.
        std::swprintf(text, 200, L", mask 0x%lX", static_cast<unsigned long>(f.channelMask));
        line += text;
    }
    return line;
}

// Which of the two usual faults it is when the class cannot be created, and what mends each.
std::wstring CreateByClassText(const ServerRegistration& registration) {
    const std::wstring step = L"create the QL Silence Filter by its class identifier";
    // The tests go from the broader fault to the narrower: no path means no registration, and only
    // with a path does it make sense to ask for the file. When both are there, the cause lies
    // elsewhere, so only the path is given.
    if (!registration.modulePath) {
        return step + L": it is not registered (install.cmd or the MSI package registers it)";
    }
    if (!registration.moduleExists) {
        return step + L": it is registered, but its file is missing: " + *registration.modulePath +
               L" (put the package's files back there: repair the MSI package, or unpack the "
               L"zip there again)";
    }
    return step + L" (registered: " + *registration.modulePath + L")";
}

std::wstring NoBufferText(size_t streamsWithoutBuffers, uint32_t streams) {
    // With a single stream the two counts are equal on such a failure, so "of 1 streams" is not
    // printed. If 2 of 8 streams stayed empty, the longer text gives both numbers.
    if (streamsWithoutBuffers == streams) return L"stream (no buffer reached the Sample Grabber)";
    return L"stream (no buffer reached the Sample Grabber of " +
           std::to_wstring(streamsWithoutBuffers) + L" of " + std::to_wstring(streams) +
           L" streams)";
}

// The step's words, as in "FAILED to <step>"; details the step does not carry come from the
// options.
std::wstring StepText(const ProbeFailure& failure, const ProbeOptions& o) {
    const bool dsound = o.renderer == RendererChoice::DSound;
    // There is no default label, so a compiler that warns about missing enumerators can point out
    // a step without words. Each case returns, and the text after the switch serves a value that
    // has no case.
    switch (failure.step) {
        case ProbeStep::CreateByClass:
            // The registration is optional in a failure; a default one stands in so that the text
            // can still be built.
            return CreateByClassText(failure.registration.value_or(ServerRegistration{}));
        case ProbeStep::CreateDeviceEnumerator:
            return L"create the system device enumerator";
        case ProbeStep::ListCaptureDevices:
            return L"list the audio capture devices";
        case ProbeStep::FindCaptureDevice:
            return L"find the audio capture device \"" + o.deviceName +
                   L"\" (is it installed? qldevice install, qldevice list)";
        case ProbeStep::BindCaptureDevice:
            return L"bind the capture device's moniker to a filter";
        case ProbeStep::LoadSavedFilter:
            return L"load the filter saved in " + o.loadPath + L" (OleLoadFromStream)";
        case ProbeStep::SaveFilter:
            return L"save the filter to " + o.savePath + L" (OleSaveToStream)";
        case ProbeStep::ShowPropertyPage:
            return L"open the filter's property page (OleCreatePropertyFrame)";
        case ProbeStep::CreateGraph:
            return L"create the filter graph";
        case ProbeStep::QueryGraphControls:
            return L"query the graph's control interfaces";
        case ProbeStep::CreateGrabber:
            return L"create the Sample Grabber";
        case ProbeStep::CreateRenderer:
            return dsound ? L"create the DirectSound Renderer (no sound device? point "
                            L"ALSA_CONFIG_PATH at scripts/alsa-null.conf)"
                          : L"create the Null Renderer";
        case ProbeStep::AddSource:
            return L"add the QL Silence Filter to the graph";
        case ProbeStep::AddGrabber:
            return L"add the Sample Grabber to the graph";
        case ProbeStep::AddRenderer:
            return L"add the renderer to the graph";
        case ProbeStep::QueryStreamConfig:
            return L"query the pin's IAMStreamConfig";
        case ProbeStep::CountCapabilities:
            return L"count the pin's capabilities (IAMStreamConfig)";
        case ProbeStep::ReadCapability:
            return L"read a capability (IAMStreamConfig::GetStreamCaps)";
        case ProbeStep::SetFormat:
            return L"set the format (IAMStreamConfig::SetFormat)";
        case ProbeStep::FindRequestedFormat:
            // Repeats the request as it can be typed, with fields left out shown empty, as in
            // "44100//".
            return L"find a capability with the fields of --format " +
                   FormatRequestText(o.format.value_or(FormatRequest{})) +
                   L" (qlprobe --list-formats lists them)";
        case ProbeStep::QueryPrivateInterface:
            return L"query the filter's private interface";
        case ProbeStep::SetFrames:
            return L"set the frames per buffer";
        case ProbeStep::ReadPinFormat:
            return L"read the pin's format (IAMStreamConfig::GetFormat)";
        case ProbeStep::PinFormatNotWave:
            return L"read the pin's format (not a WAVEFORMATEX)";
        case ProbeStep::SizeBuffers:
            return L"size the buffers (the pin's format gives no usable byte rate)";
        case ProbeStep::QueryBufferNegotiation:
            return L"query the pin's IAMBufferNegotiation";
        case ProbeStep::SuggestBufferLength:
            return L"suggest the buffer length (IAMBufferNegotiation)";
        case ProbeStep::QueryGrabber:
            return L"query the Sample Grabber's interface";
        case ProbeStep::SetGrabberCallback:
            return L"set the Sample Grabber's callback";
        case ProbeStep::CreateCaptureBuilder:
            return L"create the capture graph builder";
        case ProbeStep::HandGraphToBuilder:
            return L"hand the graph to the capture graph builder";
        case ProbeStep::RenderCapturePin:
            return L"render the capture pin (ICaptureGraphBuilder2::RenderStream with "
                   L"PIN_CATEGORY_CAPTURE, MEDIATYPE_Audio)";
        case ProbeStep::FindPins:
            return L"find the filters' pins";
        case ProbeStep::ConnectSourceToGrabber:
            return L"connect the filter to the Sample Grabber";
        case ProbeStep::ConnectGrabberToRenderer:
            return L"connect the Sample Grabber to the renderer";
        case ProbeStep::LetGraphChooseClock:
            return L"let the graph choose its clock";
        case ProbeStep::RunWithoutClock:
            return L"run the graph without a clock";
        case ProbeStep::QueryFilterClock:
            return L"query the filter's clock";
        case ProbeStep::QueryRendererClock:
            // The hint depends on the renderer chosen: changing it helps only when the Null
            // Renderer was asked for its clock.
            return o.renderer == RendererChoice::Null
                       ? L"query the renderer's clock (the Null Renderer has none; use --renderer "
                         L"dsound)"
                       : L"query the renderer's clock";
        case ProbeStep::CreateSystemClock:
            return L"create the system clock";
        case ProbeStep::SetGraphClock:
            return L"set the graph's clock";
        case ProbeStep::PauseGraph:
            return L"pause the graph";
        case ProbeStep::ReadGraphClock:
            return L"read the graph's clock";
        case ProbeStep::RunGraph:
            return L"run the graph";
        case ProbeStep::StreamError:
            return L"stream (the graph reported an error)";
        case ProbeStep::StreamUserAbort:
            return L"stream (the graph reported a user abort)";
        case ProbeStep::StreamComplete:
            return L"stream (the live stream ended: EC_COMPLETE)";
        case ProbeStep::StopGraph:
            return L"stop the graph";
        case ProbeStep::CreateWavFile:
            return L"create the WAV file " + o.wavPath;
        case ProbeStep::ReceiveBuffers:
            return L"stream";  // worded with the counts, below
    }
    return L"(an unnamed step)";
}

// The failed step, naming the stream when a graph of several failed.
std::wstring FailureText(const ProbeFailure& failure, const ProbeOptions& options,
                         size_t streamsWithoutBuffers) {
    // Taken out before StepText, which is not given the number of empty streams and has only a
    // bare word for this step.
    if (failure.step == ProbeStep::ReceiveBuffers) {
        return NoBufferText(streamsWithoutBuffers, options.streams);
    }
    std::wstring step = StepText(failure, options);
    // The prefix is left out when the failure belongs to no single stream or when only one was
    // run. The index counts from zero, so index 0 in a run of four reads "(stream 1 of 4)".
    if (!failure.stream || options.streams == 1) return step;
    return L"(stream " + std::to_wstring(*failure.stream + 1) + L" of " +
           std::to_wstring(options.streams) + L") " + step;
}

// Goes by how the graph says the filter was made, not by the option. The options add only the
// names that the facts do not hold.
std::wstring SourceText(const GraphFacts& g, const ProbeOptions& o) {
    switch (g.source) {
        case SourceMade::Not:
            // No source was made. PrintConstruction leaves the line out in this case, so the empty
            // text is not shown.
            return L"";
        case SourceMade::ByClass:
            return L"its class identifier, CoCreateInstance (--source class)";
        case SourceMade::FromDevice:
            return L"the audio capture device \"" + o.deviceName + L"\", " +
                   g.deviceMoniker.value_or(L"?") + L", BindToObject (--source device)";
        case SourceMade::FromFile:
            return L"the filter saved in " + o.loadPath + L", OleLoadFromStream (--load)";
    }
    return L"";
}

std::wstring InsertedFilterName(const std::optional<CLSID>& clsid) {
    if (!clsid) return L"a filter of class ";
    // The capture graph builder can put this filter in by itself, so it gets a readable name
    // instead of a class identifier.
    if (*clsid == CLSID_SmartTee) return L"Smart Tee";
    return L"a filter of class " + GuidName(*clsid);
}

std::wstring BuilderText(const GraphFacts& g, const ProbeOptions& o) {
    // The list of inserted filters is printed only for the capture builder; a direct connection
    // puts nothing between the two pins.
    if (o.builder != BuilderChoice::Capture) {
        return L"IGraphBuilder::ConnectDirect, pin to pin (--builder direct)";
    }
    std::wstring text =
        L"ICaptureGraphBuilder2::RenderStream(PIN_CATEGORY_CAPTURE, MEDIATYPE_Audio) "
        L"(--builder capture)";
    for (size_t i = 0; i < g.insertedFilters.size(); ++i) {
        // The first filter opens the list and the later ones follow after commas, so nothing is
        // added when the builder inserted none.
        text += i == 0 ? L"; it inserted: " : L", ";
        text += InsertedFilterName(g.insertedFilters[i]);
    }
    return text;
}

// Puts the request first and the chosen capability in full after it, so the reader can see which
// values filled the fields left empty.
std::wstring CapabilityText(const ChosenCapability& c, const ProbeOptions& o) {
    return FormatRequestText(o.format.value_or(FormatRequest{})) + L": capability " +
           std::to_wstring(c.index) + L" of " + std::to_wstring(c.count) + L", " +
           FormatText(c.format) + L", through IAMStreamConfig::SetFormat";
}

// Gives the length as asked and the same length in bytes. Both come from the request; nothing is
// converted here.
std::wstring BufferRequestText(const BufferRequest& b) {
    return std::to_wstring(b.ms) + L" ms = " + std::to_wstring(b.bytes) +
           L" bytes, through IAMBufferNegotiation::SuggestAllocatorProperties";
}

std::wstring SavedText(ULONG bytes, const ProbeOptions& o) {
    return o.savePath + L", " + std::to_wstring(bytes) +
           L" bytes (OleSaveToStream: the class identifier and the filter's record)";
}

// "format 44100/1/16 chosen, 441 frames per buffer (IPersistStream)", or what the filter holds
// without them.
std::wstring SettingsText(const KeptSettings& kept) {
    // The format and frames are read only after these two cases, as they mean something only when
    // the record could be read.
    if (kept.record == KeptSettings::Record::Missing) {
        return L"not readable (no IPersistStream record)";
    }
    if (kept.record == KeptSettings::Record::OtherKind) {
        return L"not readable (a record of another kind)";
    }
    std::wstring text;
    // Binds a reference to the optional and tests whether it holds a value, so nothing is copied.
    if (const std::optional<FormatRequest>& f = kept.format) {
        // Writes the numbers directly, where FormatRequestText would leave a zero field empty. A
        // zero in the kept settings therefore shows as 0.
        text = L"format " + std::to_wstring(f->rate) + L"/" + std::to_wstring(f->channels) + L"/" +
               std::to_wstring(f->bits) + (f->isFloat ? L"f" : L"") + L" chosen";
    } else {
        text = L"no format chosen (every format offered)";
    }
    if (kept.frames) {
        text += L", " + std::to_wstring(*kept.frames) + L" frames per buffer";
    } else {
        // No count was kept, so the buffer size follows the format in use.
        text += L", buffers of 10 ms of the format";
    }
    return text + L" (IPersistStream)";
}

std::wstring ClockOwnerText(ClockOwner owner, const ProbeOptions& o) {
    switch (owner) {
        case ClockOwner::None:
            return L"none";
        case ClockOwner::Filter:
            return L"the filter's clock";
        case ClockOwner::Renderer:
            // Names the renderer from the options, for example "the DirectSound Renderer's clock".
            return std::wstring(L"the ") + RendererName(o.renderer) + L"'s clock";
        case ClockOwner::System:
            return L"the system clock (CLSID_SystemClock)";
        case ClockOwner::GraphOwn:
            return L"a clock of the graph's own";
    }
    return L"";
}

// Sets the clock the graph ended up with beside the one asked for. The two can differ in wording:
// with "--clock graph" the first part tells what the graph picked.
std::wstring ClockText(ClockOwner owner, const ProbeOptions& o) {
    return ClockOwnerText(owner, o) + L" (--clock " + ClockChoiceName(o.clock) + L")";
}

// Without a graph clock the filter paces on its own clock, and the probe measures against it.
const wchar_t* MeasuringClockText(ClockOwner owner) {
    if (owner != ClockOwner::None) return L"the graph clock, from the start time given to Run";
    return L"the filter's own clock, stream time zero at the first buffer";
}

std::wstring MediaTypeText(const std::optional<MediaTypeFacts>& type) {
    // No type is a normal state here, not an error: the report can be printed for a graph whose
    // pins did not connect.
    if (!type) return L"(not connected)";
    std::wstring text = GuidName(type->majorType) + L"/" + GuidName(type->subtype) + L", " +
                        GuidName(type->formatType) + L" of " + std::to_wstring(type->formatBytes) +
                        L" bytes";
    if (const std::optional<WAVEFORMATEX>& f = type->wave) {
        wchar_t details[160];
        // The buffer holds the longest result: with the fields at their largest values and the
        // plural word, the text is 87 characters.
        std::swprintf(details, 160, L": tag %u, %lu Hz, %u %ls, %u bits, block %u, %lu bytes/s",
                      f->wFormatTag, f->nSamplesPerSec, f->nChannels, ChannelWord(f->nChannels),
                      f->wBitsPerSample, f->nBlockAlign, f->nAvgBytesPerSec);
        text += details;
    }
    return text;
}

const GraphFacts& GraphOf(const ProbeResult& r) {
    // Static, so that the returned reference stays valid after the call. It stands in when no
    // graph was recorded, which lets the callers read optional facts without testing for the graph
    // first.
    static const GraphFacts kNone;
    return r.graph ? *r.graph : kNone;
}

// REFERENCE_TIME counts units of 100 ns, so 10000 make a millisecond: 100000 is 10 ms.
double Ms(REFERENCE_TIME t) {
    return static_cast<double>(t) / 10000.0;
}

// Shows the raw times beside the milliseconds, because a gap of one unit would vanish in three
// decimals. A buffer from 100000 to 200000 reads "10.000 .. 20.000 ms".
void PrintBuffer(std::FILE* out, const wchar_t* name, const BufferRecord& r) {
    PrintFormat(out, L"%-15ls start %lld stop %lld (%.3f .. %.3f ms), %u bytes\n", name,
                static_cast<long long>(r.start), static_cast<long long>(r.stop), Ms(r.start),
                Ms(r.stop), r.bytes);
}

// The edges split the range into one bucket more than there are edges. With edges at 1 and 5,
// bucket 0 would be "< 1 ms", bucket 1 "1 .. 5 ms" and bucket 2 ">= 5 ms". The bucket must not
// exceed the number of edges, or the last branch reads past them.
std::wstring BucketLabel(size_t bucket) {
    wchar_t label[32];
    if (bucket == 0) {
        std::swprintf(label, 32, L"< %g ms", kLatenessEdgesMs[0]);
    } else if (bucket == kLatenessEdgesMs.size()) {
        std::swprintf(label, 32, L">= %g ms", kLatenessEdgesMs.back());
    } else {
        std::swprintf(label, 32, L"%g .. %g ms", kLatenessEdgesMs[bucket - 1],
                      kLatenessEdgesMs[bucket]);
    }
    return label;
}

void PrintHistogram(std::FILE* out, const LatenessStats& stats) {
    const auto& h = stats.histogram;
    const size_t peak = *std::max_element(h.begin(), h.end());
    // Must come before the loops and the bars. With all buckets empty, the loops would find
    // nothing to stop at and run out of the array, and the bar length would divide by zero.
    if (peak == 0) return;
    // Only the span from the first to the last bucket that holds anything.
    size_t first = 0, last = h.size() - 1;
    while (h[first] == 0) ++first;
    while (h[last] == 0) --last;
    for (size_t b = first; b <= last; ++b) {
        // Rounds up so that a bucket with a single buffer still shows a mark. With a peak of 1000,
        // one buffer gives (40 + 999) / 1000 = 1, none gives 0, and the peak itself gives the full
        // 40.
        const int bar = static_cast<int>((h[b] * kBarWidth + peak - 1) / peak);
        // The star takes the width from kBarWidth, so the counts after the bars line up whatever
        // the bar's length.
        PrintFormat(out, L"    %14ls | %-*ls %zu\n", BucketLabel(b).c_str(), kBarWidth,
                    std::wstring(static_cast<size_t>(bar), L'#').c_str(), h[b]);
    }
}

// Goes by the number of streams analysed, not the number asked for. It chooses between the wording
// for one stream and for many in the measurements.
bool Several(const ProbeResult& r) {
    return r.analysis.streams > 1;
}

void PrintStamps(std::FILE* out, const ProbeResult& r) {
    const StampCheck& s = r.analysis.stamps;
    // Used only when a break is reported. The index counts from zero and is printed from one,
    // matching the numbering in FailureText.
    const std::wstring stream =
        Several(r) ? L"stream " + std::to_wstring(r.analysis.brokenStream + 1) + L", " : L"";
    if (s.contiguous) {
        PrintFormat(out,
                    L"%-15ls yes (each start is the stream position of the bytes before "
                    L"it)%ls\n",
                    L"contiguous:", Several(r) ? L", in every stream" : L"");
    } else if (s.unstamped > 0) {
        // Comes before the report of a break: where buffers carry no times, a comparison of starts
        // would say little, so their number is given instead.
        PrintFormat(out, L"%-15ls NO: %zu buffers carried no start/stop times\n", L"contiguous:",
                    s.unstamped);
    } else {
        PrintFormat(out, L"%-15ls NO: %lsbuffer %zu starts at %lld, expected %lld\n",
                    L"contiguous:", stream.c_str(), s.firstBreak,
                    static_cast<long long>(s.actualStart), static_cast<long long>(s.expectedStart));
    }
    // Printed whatever the verdict above, since the lengths of the buffers are of use in
    // explaining a break.
    PrintFormat(out, L"%-15ls %.3f .. %.3f ms\n", L"stop - start:", Ms(s.minDuration),
                Ms(s.maxDuration));
}

std::wstring DriftText(const std::optional<Drift>& drift) {
    // No estimate is shown as "n/a" rather than as zero, which would read as a perfect match.
    if (!drift) return L"n/a";
    wchar_t text[64];
    // The plus flag prints the sign for both directions. One ppm is a microsecond per second, so
    // "+12.0 ppm" is 12 microseconds gained each second; the number in brackets is the standard
    // error.
    std::swprintf(text, 64, L"%+.1f ppm (+-%.1f)", drift->ppm, drift->standardErrorPpm);
    return text;
}

// The first buffer apart: a host that takes its zero start time for a missing one stamps it from
// its clock on arrival, so the step it sees to the second buffer is short by this much.
void PrintFirstLateness(std::FILE* out, const ProbeResult& r) {
    const LatenessStats& f = r.analysis.firstLateness;
    // Without a first buffer there are no figures to show, so the line is left out.
    if (f.count == 0) return;
    if (Several(r)) {
        PrintFormat(out,
                    L"%-15ls p50 %.3f  max %.3f  min %.3f ms, each stream's first buffer (%zu "
                    L"streams)\n",
                    L"first late:", f.p50, f.max, f.min, f.count);
    } else {
        // One stream has one first buffer, and the median of a single value is that value.
        PrintFormat(out, L"%-15ls %.3f ms, the first buffer alone\n", L"first late:", f.p50);
    }
}

void PrintTiming(std::FILE* out, const ProbeResult& r) {
    const LatenessStats& l = r.analysis.lateness;
    // Names the clock before the figures, because lateness means something different with a graph
    // clock than with the filter's own.
    PrintFormat(out, L"%-15ls against %ls%ls\n", L"lateness:", MeasuringClockText(GraphOf(r).clock),
                Several(r) ? L" (each stream against its own graph's)" : L"");
    PrintFormat(out, L"%-15ls p50 %.3f  p99 %.3f  max %.3f  min %.3f  (%zu buffers%ls)\n",
                L"lateness ms:", l.p50, l.p99, l.max, l.min, l.count,
                Several(r) ? L" of all streams" : L"");
    PrintHistogram(out, l);
    PrintFirstLateness(out, r);
    // Two comparisons of the same stream. With several streams they are still for one of them
    // only, and the line says so.
    PrintFormat(out, L"%-15ls %ls against the clock, %ls against the performance counter%ls\n",
                L"drift:", DriftText(r.analysis.driftClock).c_str(),
                DriftText(r.analysis.driftCounter).c_str(), Several(r) ? L" (stream 1)" : L"");
    // Divides the processor time below, so the cpu line is printed only when it is above zero.
    const double stream = r.StreamSeconds();
    // A time spent is never printed below zero, not even as "-0.00".
    const double user = std::max(r.cpuUserSeconds, 0.0) + 0.0;
    const double kernel = std::max(r.cpuKernelSeconds, 0.0) + 0.0;
    const double cpu = user + kernel;
    if (stream > 0 && Several(r)) {
        // Half a second of processor time for 4 streams over 10 s of stream is 0.125 s each: 12.5
        // ms per second, or 1.25 % of a core per stream and 5 % for all.
        const double perStream = cpu / static_cast<double>(r.analysis.streams);
        PrintFormat(out,
                    L"%-15ls %.2f ms per second of stream per stream (%.2f %% of one core per "
                    L"stream, %.2f %% for all %zu; user %.3f s, kernel %.3f s)\n",
                    L"cpu:", perStream * 1000.0 / stream, perStream * 100.0 / stream,
                    cpu * 100.0 / stream, r.analysis.streams, user, kernel);
    } else if (stream > 0) {
        PrintFormat(out,
                    L"%-15ls %.2f ms per second of stream (%.2f %% of one core; user %.3f s, "
                    L"kernel %.3f s)\n",
                    L"cpu:", cpu * 1000.0 / stream, cpu * 100.0 / stream, user, kernel);
    }
}

void PrintWav(std::FILE* out, const ProbeResult& r) {
    // An empty path means that no file was asked for, so there is nothing to report.
    if (r.wavPath.empty()) return;
    if (FAILED(r.wavResult)) {
        PrintFormat(out, L"%-15ls %ls: FAILED to write (0x%08lX)\n", L"wav:", r.wavPath.c_str(),
                    static_cast<unsigned long>(r.wavResult));
        return;
    }
    // The length in seconds comes from the bytes written: 882000 bytes at 88200 per second are
    // 10.000 s. A byte rate of zero gives 0.0 instead of a division by zero.
    PrintFormat(out, L"%-15ls %ls, %llu data bytes (%.3f s)%ls\n", L"wav:", r.wavPath.c_str(),
                static_cast<unsigned long long>(r.wavDataBytes),
                r.bytesPerSecond ? static_cast<double>(r.wavDataBytes) / r.bytesPerSecond : 0.0,
                r.wavTruncated ? L", cut at the WAV size limit" : L"");
}

void PrintAllocator(std::FILE* out, const ProbeResult& r) {
    const std::optional<ALLOCATOR_PROPERTIES>& a = GraphOf(r).allocator;
    // Skips a graph without allocator facts and also one whose buffer count is not positive, which
    // describes no usable allocator.
    if (!a || a->cBuffers <= 0) return;
    PrintFormat(out, L"%-15ls %ld buffer(s) of %ld bytes, align %ld, prefix %ld\n", L"allocator:",
                a->cBuffers, a->cbBuffer, a->cbAlign, a->cbPrefix);
}

// Pads the label like the direct PrintFormat calls do, so the values stay in one column. A change
// of the width has to be made in both places.
void PrintLine(std::FILE* out, const wchar_t* name, const std::wstring& value) {
    PrintFormat(out, L"%-15ls %ls\n", name, value.c_str());
}

// Prints a line only for facts that are there. It runs before PrintReport looks at the failure, so
// a run that broke off still shows how far the setup came.
void PrintConstruction(std::FILE* out, const ProbeResult& r) {
    const GraphFacts& g = GraphOf(r);
    const ProbeOptions& o = r.options;
    if (g.source != SourceMade::Not) PrintLine(out, L"source:", SourceText(g, o));
    if (r.graph) PrintLine(out, L"builder:", BuilderText(g, o));
    // Tests the number asked for, unlike Several, so the line does not depend on any stream having
    // been analysed.
    if (r.options.streams > 1) {
        PrintFormat(out,
                    L"%-15ls %u, each filter in a graph of its own, run at once (first and last "
                    L"buffer, drift: stream 1's)\n",
                    L"streams:", r.options.streams);
    }
    if (g.capability) PrintLine(out, L"format asked:", CapabilityText(*g.capability, o));
    if (g.bufferAsked) PrintLine(out, L"buffers asked:", BufferRequestText(*g.bufferAsked));
    if (g.savedBytes) PrintLine(out, L"saved:", SavedText(*g.savedBytes, o));
    if (g.settings) PrintLine(out, L"settings:", SettingsText(*g.settings));
}

// Reads r.failure without a test, so it may be called only when there is one. PrintReport asks
// r.Failed() before both calls.
void PrintFailure(std::FILE* out, const ProbeResult& r) {
    PrintFormat(out, L"%-15ls FAILED to %ls (0x%08lX)\n", L"result:",
                FailureText(*r.failure, r.options, r.streamsWithoutBuffers).c_str(),
                static_cast<unsigned long>(r.failure->result));
}

void PrintCounts(std::FILE* out, const ProbeResult& r) {
    // With several streams the total alone would hide one that lagged behind, so the smallest and
    // largest counts are added.
    if (Several(r)) {
        PrintFormat(out, L"%-15ls %zu (%zu .. %zu per stream)\n", L"buffers:", r.analysis.buffers,
                    r.fewestBuffers, r.mostBuffers);
    } else {
        PrintFormat(out, L"%-15ls %zu\n", L"buffers:", r.analysis.buffers);
    }
    PrintFormat(out, L"%-15ls %llu%ls\n", L"bytes:",
                static_cast<unsigned long long>(r.analysis.bytes),
                Several(r) ? L" (all streams)" : L"");
    // The first and last buffers are optional, and their lines are left out when nothing was
    // recorded.
    if (r.analysis.first) {
        PrintBuffer(out, L"first buffer:", *r.analysis.first);
    }
    if (r.analysis.last) PrintBuffer(out, L"last buffer:", *r.analysis.last);
}

}  // namespace

// A failure before any buffer ends the report early; a failure after some still prints the
// measurements and puts the failed step in place of the verdict. The silence line says yes only if
// no wrong byte was found and the data check covered as many bytes as the analysis counted, so
// data left unchecked cannot pass as silent.
void PrintReport(std::FILE* out, const ProbeResult& r) {
    PrintFormat(out, L"QL Silence Filter probe\n");
    PrintFormat(out, L"%-15ls QL Silence Filter -> Sample Grabber (callback) -> %ls\n", L"graph:",
                RendererName(r.options.renderer));
    // Comes before the test for failure so that both kinds of report contain it.
    PrintConstruction(out, r);
    // Without buffers the clock, stamp and timing lines would have nothing to describe, so the
    // failed step follows the setup directly.
    if (r.Failed() && r.analysis.buffers == 0) {
        PrintFailure(out, r);
        return;
    }
    PrintLine(out, L"clock:", ClockText(GraphOf(r).clock, r.options));
    if (!r.waitChoice.empty()) {
        PrintFormat(out, L"%-15ls %ls (this process's choice; the filter makes its own alike)\n",
                    L"waits:", r.waitChoice.c_str());
    }
    PrintLine(out, L"media type:", MediaTypeText(GraphOf(r).connectedType));
    PrintAllocator(out, r);
    PrintFormat(out, L"%-15ls %.3f s from Pause to Stop; %.3f s of stream received\n", L"run:",
                r.wallSeconds, r.StreamSeconds());
    // The two differ by design; said here so that a reader does not take the gap for lost data.
    PrintFormat(out,
                L"%-15ls (the stream starts %.3f s after Run, the graph's start lead, and a "
                L"buffer the clock still holds at Stop is not sent: the stream is that much "
                L"shorter than the run)\n",
                L"", static_cast<double>(ProbeGraph::kStartLead) / 1e7);
    PrintCounts(out, r);
    // Silence is the zero of the sample kind: 0x80 in every byte of unsigned 8-bit PCM.
    PrintFormat(out, L"%-15ls %ls\n", r.silence == 0 ? L"all zero:" : L"all 0x80:",
                r.data.notSilentBytes == 0 && r.data.bytes == r.analysis.bytes ? L"yes" : L"NO");
    PrintStamps(out, r);
    PrintTiming(out, r);
    PrintWav(out, r);
    // The verdict comes last, after the figures it rests on. A run can finish every step and still
    // fail here on its stream checks.
    if (r.Failed()) {
        PrintFailure(out, r);
    } else {
        PrintFormat(out, L"%-15ls %ls\n", L"result:",
                    r.StreamChecksPass() ? L"ok" : L"the stream FAILED a check");
    }
}

void PrintCapabilities(std::FILE* out,
                       const std::vector<std::optional<AudioFormat>>& capabilities) {
    PrintFormat(out, L"%zu capabilities of the pin, through IAMStreamConfig::GetStreamCaps:\n",
                capabilities.size());
    // The number printed is the position in the list, counted from zero. An entry that could not
    // be read as audio keeps its line, so the numbers after it do not shift.
    for (size_t i = 0; i < capabilities.size(); ++i) {
        const std::optional<AudioFormat>& format = capabilities[i];
        // The pointer into the temporary string is good until the whole call has ended, so it need
        // not be stored first.
        PrintFormat(out, L"%3d %ls\n", static_cast<int>(i),
                    format ? FormatText(*format).c_str() : L"(not an audio WAVEFORMATEX)");
    }
}

// Used without a report around it, so the line starts with the program's name instead of a padded
// label. The 0 is the number of streams without buffers, which FailureText uses only for the step
// of receiving them.
void PrintListFailure(std::FILE* out, const ProbeFailure& failure, const ProbeOptions& options) {
    PrintFormat(out, L"qlprobe: FAILED to %ls (0x%08lX)\n",
                FailureText(failure, options, 0).c_str(),
                static_cast<unsigned long>(failure.result));
}
