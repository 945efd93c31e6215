#include "tools/qlprobe/ProbeReport.h"

#include "tools/qlprobe/ProbeGraph.h"

#include <algorithm>
#include <string>

namespace {

constexpr int kBarWidth = 40;

double Ms(REFERENCE_TIME t) {
    return static_cast<double>(t) / 10000.0;
}

void PrintBuffer(std::FILE* out, const wchar_t* name, const BufferRecord& r) {
    std::fwprintf(out, L"%-15ls start %lld stop %lld (%.3f .. %.3f ms), %u bytes\n", name,
                  static_cast<long long>(r.start), static_cast<long long>(r.stop), Ms(r.start),
                  Ms(r.stop), r.bytes);
}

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
    if (peak == 0) return;
    // Only the span from the first to the last bucket that holds anything.
    size_t first = 0, last = h.size() - 1;
    while (h[first] == 0) ++first;
    while (h[last] == 0) --last;
    for (size_t b = first; b <= last; ++b) {
        const int bar = static_cast<int>((h[b] * kBarWidth + peak - 1) / peak);
        std::fwprintf(out, L"    %14ls | %-*ls %zu\n", BucketLabel(b).c_str(), kBarWidth,
                      std::wstring(static_cast<size_t>(bar), L'#').c_str(), h[b]);
    }
}

bool Several(const ProbeResult& r) {
    return r.analysis.streams > 1;
}

void PrintStamps(std::FILE* out, const ProbeResult& r) {
    const StampCheck& s = r.analysis.stamps;
    const std::wstring stream =
        Several(r) ? L"stream " + std::to_wstring(r.analysis.brokenStream + 1) + L", " : L"";
    if (s.contiguous) {
        std::fwprintf(out,
                      L"%-15ls yes (each start is the stream position of the bytes before "
                      L"it)%ls\n",
                      L"contiguous:", Several(r) ? L", in every stream" : L"");
    } else if (s.unstamped > 0) {
        std::fwprintf(out, L"%-15ls NO: %zu buffers carried no start/stop times\n", L"contiguous:",
                      s.unstamped);
    } else {
        std::fwprintf(out, L"%-15ls NO: %lsbuffer %zu starts at %lld, expected %lld\n",
                      L"contiguous:", stream.c_str(), s.firstBreak,
                      static_cast<long long>(s.actualStart),
                      static_cast<long long>(s.expectedStart));
    }
    std::fwprintf(out, L"%-15ls %.3f .. %.3f ms\n", L"stop - start:", Ms(s.minDuration),
                  Ms(s.maxDuration));
}

std::wstring DriftText(const std::optional<Drift>& drift) {
    if (!drift) return L"n/a";
    wchar_t text[64];
    std::swprintf(text, 64, L"%+.1f ppm (+-%.1f)", drift->ppm, drift->standardErrorPpm);
    return text;
}

// The first buffer apart: a host that takes its zero start time for a missing one stamps it from
// its clock on arrival, so the step it sees to the second buffer is short by this much.
void PrintFirstLateness(std::FILE* out, const ProbeResult& r) {
    const LatenessStats& f = r.analysis.firstLateness;
    if (f.count == 0) return;
    if (Several(r)) {
        std::fwprintf(out,
                      L"%-15ls p50 %.3f  max %.3f  min %.3f ms, each stream's first buffer (%zu "
                      L"streams)\n",
                      L"first late:", f.p50, f.max, f.min, f.count);
    } else {
        std::fwprintf(out, L"%-15ls %.3f ms, the first buffer alone\n", L"first late:", f.p50);
    }
}

void PrintTiming(std::FILE* out, const ProbeResult& r) {
    const LatenessStats& l = r.analysis.lateness;
    std::fwprintf(out, L"%-15ls against %ls%ls\n", L"lateness:", r.measuringClock.c_str(),
                  Several(r) ? L" (each stream against its own graph's)" : L"");
    std::fwprintf(out, L"%-15ls p50 %.3f  p99 %.3f  max %.3f  min %.3f  (%zu buffers%ls)\n",
                  L"lateness ms:", l.p50, l.p99, l.max, l.min, l.count,
                  Several(r) ? L" of all streams" : L"");
    PrintHistogram(out, l);
    PrintFirstLateness(out, r);
    std::fwprintf(out, L"%-15ls %ls against the clock, %ls against the performance counter%ls\n",
                  L"drift:", DriftText(r.analysis.driftClock).c_str(),
                  DriftText(r.analysis.driftCounter).c_str(), Several(r) ? L" (stream 1)" : L"");
    const double stream = r.StreamSeconds();
    const double cpu = r.cpuUserSeconds + r.cpuKernelSeconds;
    if (stream > 0 && Several(r)) {
        const double perStream = cpu / static_cast<double>(r.analysis.streams);
        std::fwprintf(out,
                      L"%-15ls %.2f ms per second of stream per stream (%.2f %% of one core per "
                      L"stream, %.2f %% for all %zu; user %.3f s, kernel %.3f s)\n",
                      L"cpu:", perStream * 1000.0 / stream, perStream * 100.0 / stream,
                      cpu * 100.0 / stream, r.analysis.streams, r.cpuUserSeconds,
                      r.cpuKernelSeconds);
    } else if (stream > 0) {
        std::fwprintf(out,
                      L"%-15ls %.2f ms per second of stream (%.2f %% of one core; user %.3f s, "
                      L"kernel %.3f s)\n",
                      L"cpu:", cpu * 1000.0 / stream, cpu * 100.0 / stream, r.cpuUserSeconds,
                      r.cpuKernelSeconds);
    }
}

void PrintWav(std::FILE* out, const ProbeResult& r) {
    if (r.wavPath.empty()) return;
    if (FAILED(r.wavResult)) {
        std::fwprintf(out, L"%-15ls %ls: FAILED to write (0x%08lX)\n", L"wav:", r.wavPath.c_str(),
                      static_cast<unsigned long>(r.wavResult));
        return;
    }
    std::fwprintf(out, L"%-15ls %ls, %llu data bytes (%.3f s)%ls\n", L"wav:", r.wavPath.c_str(),
                  static_cast<unsigned long long>(r.wavDataBytes),
                  r.bytesPerSecond ? static_cast<double>(r.wavDataBytes) / r.bytesPerSecond : 0.0,
                  r.wavTruncated ? L", cut at the WAV size limit" : L"");
}

void PrintAllocator(std::FILE* out, const ProbeResult& r) {
    if (!r.allocator || r.allocator->cBuffers <= 0) return;
    std::fwprintf(out, L"%-15ls %ld buffer(s) of %ld bytes, align %ld, prefix %ld\n", L"allocator:",
                  r.allocator->cBuffers, r.allocator->cbBuffer, r.allocator->cbAlign,
                  r.allocator->cbPrefix);
}

void PrintConstruction(std::FILE* out, const ProbeResult& r) {
    if (!r.source.empty()) std::fwprintf(out, L"%-15ls %ls\n", L"source:", r.source.c_str());
    if (!r.builder.empty()) std::fwprintf(out, L"%-15ls %ls\n", L"builder:", r.builder.c_str());
    if (r.options.streams > 1) {
        std::fwprintf(out,
                      L"%-15ls %u, each filter in a graph of its own, run at once (first and last "
                      L"buffer, drift: stream 1's)\n",
                      L"streams:", r.options.streams);
    }
    if (!r.formatRequest.empty()) {
        std::fwprintf(out, L"%-15ls %ls\n", L"format asked:", r.formatRequest.c_str());
    }
    if (!r.bufferRequest.empty()) {
        std::fwprintf(out, L"%-15ls %ls\n", L"buffers asked:", r.bufferRequest.c_str());
    }
    if (!r.saved.empty()) std::fwprintf(out, L"%-15ls %ls\n", L"saved:", r.saved.c_str());
    if (!r.settings.empty()) std::fwprintf(out, L"%-15ls %ls\n", L"settings:", r.settings.c_str());
}

void PrintCounts(std::FILE* out, const ProbeResult& r) {
    if (Several(r)) {
        std::fwprintf(out, L"%-15ls %zu (%zu .. %zu per stream)\n", L"buffers:", r.analysis.buffers,
                      r.fewestBuffers, r.mostBuffers);
    } else {
        std::fwprintf(out, L"%-15ls %zu\n", L"buffers:", r.analysis.buffers);
    }
    std::fwprintf(out, L"%-15ls %llu%ls\n", L"bytes:",
                  static_cast<unsigned long long>(r.analysis.bytes),
                  Several(r) ? L" (all streams)" : L"");
    if (r.analysis.first) {
        PrintBuffer(out, L"first buffer:", *r.analysis.first);
    }
    if (r.analysis.last) PrintBuffer(out, L"last buffer:", *r.analysis.last);
}

}  // namespace

void PrintReport(std::FILE* out, const ProbeResult& r) {
    std::fwprintf(out, L"QL Silence Filter probe\n");
    std::fwprintf(out, L"%-15ls QL Silence Filter -> Sample Grabber (callback) -> %ls\n", L"graph:",
                  RendererName(r.options.renderer));
    PrintConstruction(out, r);
    if (r.Failed() && r.analysis.buffers == 0) {
        std::fwprintf(out, L"%-15ls FAILED to %ls (0x%08lX)\n", L"result:", r.failedStep.c_str(),
                      static_cast<unsigned long>(r.failure));
        return;
    }
    std::fwprintf(out, L"%-15ls %ls\n", L"clock:", r.clock.c_str());
    if (!r.waitChoice.empty()) {
        std::fwprintf(out, L"%-15ls %ls (this process's choice; the filter makes its own alike)\n",
                      L"waits:", r.waitChoice.c_str());
    }
    std::fwprintf(out, L"%-15ls %ls\n", L"media type:", r.mediaType.c_str());
    PrintAllocator(out, r);
    std::fwprintf(out, L"%-15ls %.3f s from Pause to Stop; %.3f s of stream received\n", L"run:",
                  r.wallSeconds, r.StreamSeconds());
    // The two differ by design; said here so that a reader does not take the gap for lost data.
    std::fwprintf(out,
                  L"%-15ls (the stream starts %.3f s after Run, the graph's start lead, and a "
                  L"buffer the clock still holds at Stop is not sent: the stream is that much "
                  L"shorter than the run)\n",
                  L"", static_cast<double>(ProbeGraph::kStartLead) / 1e7);
    PrintCounts(out, r);
    // Silence is the zero of the sample kind: 0x80 in every byte of unsigned 8-bit PCM.
    std::fwprintf(out, L"%-15ls %ls\n", r.silence == 0 ? L"all zero:" : L"all 0x80:",
                  r.data.notSilentBytes == 0 && r.data.bytes == r.analysis.bytes ? L"yes" : L"NO");
    PrintStamps(out, r);
    PrintTiming(out, r);
    PrintWav(out, r);
    if (r.Failed()) {
        std::fwprintf(out, L"%-15ls FAILED to %ls (0x%08lX)\n", L"result:", r.failedStep.c_str(),
                      static_cast<unsigned long>(r.failure));
    } else {
        std::fwprintf(out, L"%-15ls %ls\n", L"result:",
                      r.StreamChecksPass() ? L"ok" : L"the stream FAILED a check");
    }
}
