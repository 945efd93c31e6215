/*
 * Turns the recorded buffers of a stream into figures. AnalyseStream checks the stamps against the
 * byte count, then gathers lateness and stream time in parallel lists, which feed the histogram,
 * the percentiles and the drift slopes. CombineStreams pools several such results, summarising the
 * raw lateness values again because percentiles cannot be merged. Times are in units of 100 ns
 * until they are converted to milliseconds or seconds. The functions share no state; DataTally
 * keeps its own running counts.
 */
#include "tools/qlprobe/StreamAnalysis.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kUnitsPerMs = 10000.0;
constexpr double kUnitsPerSecond = 1e7;

// Needs a sorted list with at least one value; Summarise returns early on an empty one. With 5
// values and 0.50 the rank is ceil(2.5) = 3, so the result is sorted[2].
double Percentile(const std::vector<double>& sorted, double fraction) {
    // Nearest rank: the smallest value with at least `fraction` of the values at or below it.
    const size_t rank =
        static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

// A value equal to an edge goes into the bucket above it: -1 gives 0, 0.25 gives 2, and 50 or more
// gives 9, the last index of the histogram.
size_t BucketOf(double ms) {
    size_t bucket = 0;
    while (bucket < kLatenessEdgesMs.size() && ms >= kLatenessEdgesMs[bucket]) ++bucket;
    return bucket;
}

// Takes its own copy, because sorting would destroy the arrival order that the callers keep in
// their lists.
LatenessStats Summarise(std::vector<double> latenessMs) {
    LatenessStats stats;
    stats.count = latenessMs.size();
    if (latenessMs.empty()) return stats;
    for (double ms : latenessMs) ++stats.histogram[BucketOf(ms)];
    std::sort(latenessMs.begin(), latenessMs.end());
    stats.p50 = Percentile(latenessMs, 0.50);
    stats.p99 = Percentile(latenessMs, 0.99);
    stats.min = latenessMs.front();
    stats.max = latenessMs.back();
    return stats;
}

// Least-squares slope of y over x, scaled to ppm; none when x does not vary.
std::optional<Drift> Slope(const std::vector<double>& x, const std::vector<double>& y) {
    const size_t n = x.size();
    // The standard error divides by n - 2, so two points, which fit a line exactly, are not
    // enough.
    if (n < 3) return std::nullopt;
    double meanX = 0, meanY = 0;
    for (size_t i = 0; i < n; ++i) {
        meanX += x[i];
        meanY += y[i];
    }
    meanX /= static_cast<double>(n);
    meanY /= static_cast<double>(n);
    double sxx = 0, sxy = 0;
    for (size_t i = 0; i < n; ++i) {
        sxx += (x[i] - meanX) * (x[i] - meanX);
        sxy += (x[i] - meanX) * (y[i] - meanY);
    }
    if (sxx <= 0) return std::nullopt;
    // If lateness grows by 0.001 s over 10 s of stream time, the slope is 0.0001, reported as 100
    // ppm.
    const double slope = sxy / sxx;
    double residuals = 0;
    for (size_t i = 0; i < n; ++i) {
        const double r = y[i] - meanY - slope * (x[i] - meanX);
        residuals += r * r;
    }
    const double standardError = std::sqrt(residuals / static_cast<double>(n - 2) / sxx);
    return Drift{slope * 1e6, standardError * 1e6};
}

// Walks the buffers in arrival order and keeps the first break; later ones leave it unchanged. At
// 176400 bytes per second, a 1764-byte buffer starting at 0 puts the next start at 100000: 100001
// still passes, 100002 is a break.
StampCheck CheckStamps(const std::vector<BufferRecord>& records, uint32_t bytesPerSecond) {
    StampCheck check;
    bool first = true;
    REFERENCE_TIME base = 0;
    uint64_t bytesBefore = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const BufferRecord& r = records[i];
        if (!r.stamped) {
            ++check.unstamped;
            // A buffer without both times breaks contiguity by itself. If it is the first break,
            // the expected and actual starts stay 0, as there is nothing to compare.
            if (check.contiguous) {
                check.contiguous = false;
                check.firstBreak = i;
            }
            // The bytes still count, so the stamped buffers that follow are compared at their true
            // position.
            bytesBefore += r.bytes;
            continue;
        }
        const REFERENCE_TIME duration = r.stop - r.start;
        if (first) {
            // The first stamped buffer sets the origin, so a stream need not start at 0. Bytes of
            // unstamped buffers before it are subtracted, which makes this buffer match its own
            // expected start.
            base = r.start - StreamPositionOf(bytesBefore, bytesPerSecond);
            check.minDuration = check.maxDuration = duration;
            first = false;
        }
        check.minDuration = std::min(check.minDuration, duration);
        check.maxDuration = std::max(check.maxDuration, duration);
        // Each start is the position of the bytes before it; one unit of slack for rounding.
        const REFERENCE_TIME expected = base + StreamPositionOf(bytesBefore, bytesPerSecond);
        if (check.contiguous && std::llabs(r.start - expected) > 1) {
            check.contiguous = false;
            check.firstBreak = i;
            check.expectedStart = expected;
            check.actualStart = r.start;
        }
        bytesBefore += r.bytes;
    }
    return check;
}

}  // namespace

REFERENCE_TIME StreamPositionOf(uint64_t bytes, uint32_t bytesPerSecond) {
    if (bytesPerSecond == 0) return 0;
    // Whole seconds are split off so that the product cannot overflow for large byte counts: the
    // rest is below 2^32, and times 10000000 it fits 64 bits. 264600 bytes at 176400 per second
    // give 1 second and a rest of 88200, together 15000000.
    const uint64_t seconds = bytes / bytesPerSecond;
    const uint64_t rest = bytes % bytesPerSecond;
    return static_cast<REFERENCE_TIME>(seconds * 10000000ull + rest * 10000000ull / bytesPerSecond);
}

StreamAnalysis AnalyseStream(const std::vector<BufferRecord>& records,
                             std::optional<REFERENCE_TIME> streamZero, int64_t counterFrequency,
                             uint32_t bytesPerSecond) {
    StreamAnalysis analysis;
    analysis.buffers = records.size();
    for (const BufferRecord& r : records) analysis.bytes += r.bytes;
    if (!records.empty()) {
        analysis.first = records.front();
        analysis.last = records.back();
    }
    analysis.stamps = CheckStamps(records, bytesPerSecond);

    std::vector<double> latenessMs, startS, latenessS, counterLagS;
    const BufferRecord* first = nullptr;
    const bool zeroGiven = streamZero.has_value();
    for (const BufferRecord& r : records) {
        // Skipped buffers enter none of the lists, which keeps the lists aligned index by index
        // for Slope.
        if (!r.stamped) continue;
        if (!first) {
            first = &r;
            if (!streamZero) streamZero = r.clockAt - r.start;
        }
        // Positive when the buffer arrived after the clock time its start stamp stands for,
        // negative when it was early.
        const REFERENCE_TIME late = r.clockAt - (*streamZero + r.start);
        latenessMs.push_back(static_cast<double>(late) / kUnitsPerMs);
        startS.push_back(static_cast<double>(r.start - first->start) / kUnitsPerSecond);
        latenessS.push_back(static_cast<double>(late) / kUnitsPerSecond);
        if (counterFrequency > 0) {
            const double arrivalS = static_cast<double>(r.counterAt - first->counterAt) /
                                    static_cast<double>(counterFrequency);
            // Arrival and stream time both count from the first stamped buffer, so this starts at
            // 0 and its slope shows how far the two rates differ.
            counterLagS.push_back(arrivalS - startS.back());
        }
    }
    analysis.lateness = Summarise(latenessMs);
    // Asks whether the caller gave a zero, since streamZero itself has been filled in by now. This
    // must come before latenessMs is moved away.
    if (zeroGiven && !latenessMs.empty()) analysis.firstLatenessMs = {latenessMs.front()};
    analysis.firstLateness = Summarise(analysis.firstLatenessMs);
    analysis.latenessMs = std::move(latenessMs);
    analysis.driftClock = Slope(startS, latenessS);
    // Without a counter frequency the lag list stays empty, and unequal lengths would make Slope
    // read past its end.
    if (counterLagS.size() == startS.size()) analysis.driftCounter = Slope(startS, counterLagS);
    return analysis;
}

StreamAnalysis CombineStreams(const std::vector<StreamAnalysis>& streams) {
    if (streams.empty()) return {};
    // Starting from a copy of the first stream is what keeps that stream's first and last buffer
    // and its drift; the loop then adds the others.
    StreamAnalysis combined = streams.front();
    combined.streams = streams.size();
    // A stream without stamped buffers has durations of 0 that were never measured. This flag
    // keeps them from pulling the combined minimum down to 0.
    bool anyDuration = streams.front().stamps.unstamped < streams.front().buffers;
    for (size_t i = 1; i < streams.size(); ++i) {
        const StreamAnalysis& s = streams[i];
        combined.buffers += s.buffers;
        combined.bytes += s.bytes;
        combined.stamps.unstamped += s.stamps.unstamped;
        if (combined.stamps.contiguous && !s.stamps.contiguous) {
            // The whole StampCheck is replaced by the broken stream's, so the unstamped sum and
            // the durations gathered so far are carried over.
            const size_t unstamped = combined.stamps.unstamped;
            combined.stamps = StampCheck{unstamped,
                                         false,
                                         s.stamps.firstBreak,
                                         s.stamps.expectedStart,
                                         s.stamps.actualStart,
                                         combined.stamps.minDuration,
                                         combined.stamps.maxDuration};
            combined.brokenStream = i;
        }
        if (s.stamps.unstamped < s.buffers) {
            combined.stamps.minDuration =
                anyDuration ? std::min(combined.stamps.minDuration, s.stamps.minDuration)
                            : s.stamps.minDuration;
            combined.stamps.maxDuration =
                anyDuration ? std::max(combined.stamps.maxDuration, s.stamps.maxDuration)
                            : s.stamps.maxDuration;
            anyDuration = true;
        }
        combined.latenessMs.insert(combined.latenessMs.end(), s.latenessMs.begin(),
                                   s.latenessMs.end());
        combined.firstLatenessMs.insert(combined.firstLatenessMs.end(), s.firstLatenessMs.begin(),
                                        s.firstLatenessMs.end());
    }
    combined.lateness = Summarise(combined.latenessMs);
    combined.firstLateness = Summarise(combined.firstLatenessMs);
    return combined;
}

void DataTally::Add(const uint8_t* data, size_t size) {
    bytes += size;
    const uint8_t zero = silence;
    notSilentBytes += static_cast<uint64_t>(
        std::count_if(data, data + size, [zero](uint8_t b) { return b != zero; }));
}
