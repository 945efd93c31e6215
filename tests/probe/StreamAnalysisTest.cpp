// The probe's conclusions from synthetic streams whose answer is known: stamp contiguity for
// buffer sizes whose positions do not divide evenly, lateness percentiles and histogram buckets,
// and drift against the clock and the performance counter.
#include "tools/qlprobe/StreamAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

constexpr uint32_t kBytesPerSecond = 192000;
constexpr int64_t kCounterFrequency = 10000000;

// Buffers of `bytes` each, stamped as the filter stamps them (start from the bytes before),
// arriving exactly on time on both clocks.
std::vector<BufferRecord> Stream(size_t count, uint32_t bytes, REFERENCE_TIME zero = 0) {
    std::vector<BufferRecord> records;
    uint64_t before = 0;
    for (size_t i = 0; i < count; ++i) {
        BufferRecord r;
        r.start = StreamPositionOf(before, kBytesPerSecond);
        r.stop = r.start + 100000;
        r.stamped = true;
        r.bytes = bytes;
        r.clockAt = zero + r.start;
        r.counterAt = r.start;  // 100-ns ticks at kCounterFrequency
        records.push_back(r);
        before += bytes;
    }
    return records;
}

struct ContiguityCase {
    const char* name;
    uint32_t bytesPerBuffer;
    std::function<void(std::vector<BufferRecord>&)> change;
    bool contiguous;
    size_t firstBreak;
};

TEST(ProbeStreamAnalysis, StampsAreContiguousExactlyWhenEachStartFollowsTheBytesBefore) {
    const ContiguityCase cases[] = {
        {"7-frame buffers, positions with fractions", 28, [](auto&) {}, true, 0},
        {"441-frame buffers", 1764, [](auto&) {}, true, 0},
        {"stream resumed at 5 s", 1920,
         [](auto& r) {
             for (auto& b : r) b.start += 50000000;
         },
         true, 0},
        {"buffer 5 lost", 1920, [](auto& r) { r.erase(r.begin() + 5); }, false, 5},
        {"buffer 7 stamped again with 6's start", 1764, [](auto& r) { r[7].start = r[6].start; },
         false, 7},
        {"buffer 3 one tick late is rounding", 28, [](auto& r) { r[3].start += 1; }, true, 0},
        {"buffer 3 two ticks late", 28, [](auto& r) { r[3].start += 2; }, false, 3},
        {"buffer 9 without times", 1920, [](auto& r) { r[9].stamped = false; }, false, 9},
    };
    for (const ContiguityCase& c : cases) {
        std::vector<BufferRecord> records = Stream(40, c.bytesPerBuffer);
        c.change(records);
        const StreamAnalysis a = AnalyseStream(records, 0, kCounterFrequency, kBytesPerSecond);
        EXPECT_EQ(a.stamps.contiguous, c.contiguous) << c.name;
        if (!c.contiguous) {
            EXPECT_EQ(a.stamps.firstBreak, c.firstBreak) << c.name;
        }
        EXPECT_EQ(a.buffers, records.size()) << c.name;
    }
}

TEST(ProbeStreamAnalysis, LatenessPercentilesAreNearestRankAndBucketsTakeTheirLowerEdge) {
    // Buffer i arrives i + 1 ms late on a stream whose time zero is 5 s.
    std::vector<BufferRecord> records = Stream(100, 1920, 50000000);
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].clockAt += static_cast<REFERENCE_TIME>(i + 1) * 10000;
    }
    StreamAnalysis a = AnalyseStream(records, 50000000, kCounterFrequency, kBytesPerSecond);
    EXPECT_DOUBLE_EQ(a.lateness.p50, 50);
    EXPECT_DOUBLE_EQ(a.lateness.p99, 99);
    EXPECT_DOUBLE_EQ(a.lateness.max, 100);
    EXPECT_DOUBLE_EQ(a.lateness.min, 1);

    const double latenessMs[] = {-0.5, 0, 0.25, 1, 3, 50};
    const size_t bucket[] = {0, 1, 2, 4, 5, kLatenessEdgesMs.size()};
    records = Stream(6, 1920);
    for (size_t i = 0; i < 6; ++i) records[i].clockAt += std::llround(latenessMs[i] * 10000);
    a = AnalyseStream(records, 0, kCounterFrequency, kBytesPerSecond);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(a.lateness.histogram[bucket[i]], 1u) << latenessMs[i] << " ms";
    }
}

TEST(ProbeStreamAnalysis, WithoutAStreamZeroTheFirstBufferCountsAsOnTime) {
    std::vector<BufferRecord> records = Stream(10, 1920, 123456789);
    records[4].clockAt += 20000;
    const StreamAnalysis a =
        AnalyseStream(records, std::nullopt, kCounterFrequency, kBytesPerSecond);
    EXPECT_DOUBLE_EQ(a.lateness.min, 0);
    EXPECT_DOUBLE_EQ(a.lateness.max, 2);
}

// The first buffer's lateness is kept apart, since hosts that stamp a zero start from their clock
// see it as the first step's shortfall; without a stream zero it means nothing and is not kept.
TEST(ProbeStreamAnalysis, TheFirstBuffersLatenessIsKeptApart) {
    std::vector<BufferRecord> records = Stream(50, 1920, 1000);
    records[0].clockAt += 3500;  // 0.35 ms
    const StreamAnalysis a = AnalyseStream(records, 1000, kCounterFrequency, kBytesPerSecond);
    ASSERT_EQ(a.firstLateness.count, 1u);
    EXPECT_DOUBLE_EQ(a.firstLateness.max, 0.35);
    EXPECT_DOUBLE_EQ(a.firstLateness.p50, 0.35);
    EXPECT_DOUBLE_EQ(a.lateness.p50, 0);

    const StreamAnalysis unzeroed =
        AnalyseStream(records, std::nullopt, kCounterFrequency, kBytesPerSecond);
    EXPECT_EQ(unzeroed.firstLateness.count, 0u);
}

TEST(ProbeStreamAnalysis, DriftIsTheSlopeOfArrivalOverStreamTimeOnEachTimeBase) {
    // 60 s of stream: the clock reaches each buffer 100 ppm late, the counter 50 ppm early.
    std::vector<BufferRecord> records = Stream(6000, 1920);
    for (BufferRecord& r : records) {
        r.clockAt = r.start + std::llround(static_cast<double>(r.start) * 100e-6);
        r.counterAt = r.start - std::llround(static_cast<double>(r.start) * 50e-6);
    }
    const StreamAnalysis a = AnalyseStream(records, 0, kCounterFrequency, kBytesPerSecond);
    ASSERT_TRUE(a.driftClock && a.driftCounter);
    EXPECT_NEAR(a.driftClock->ppm, 100, 0.1);
    EXPECT_NEAR(a.driftCounter->ppm, -50, 0.1);
    EXPECT_LT(a.driftClock->standardErrorPpm, 0.1);
}

TEST(ProbeStreamAnalysis, SeveralStreamsCombineCountsLatenessAndTheFirstBrokenStream) {
    // Three streams: 10 buffers 1 ms late, 20 buffers 3 ms late with buffer 4 lost, and 30
    // buffers of 441 frames (another duration) 2 ms late.
    std::vector<StreamAnalysis> streams;
    const struct {
        size_t count;
        uint32_t bytes;
        REFERENCE_TIME lateUnits;
        bool loseBuffer4;
    } shapes[] = {{10, 1920, 10000, false}, {20, 1920, 30000, true}, {30, 1764, 20000, false}};
    for (const auto& shape : shapes) {
        std::vector<BufferRecord> records = Stream(shape.count, shape.bytes);
        for (BufferRecord& r : records) {
            r.clockAt += shape.lateUnits;
            r.stop = r.start + StreamPositionOf(shape.bytes, kBytesPerSecond);
        }
        if (shape.loseBuffer4) records.erase(records.begin() + 4);
        streams.push_back(AnalyseStream(records, 0, kCounterFrequency, kBytesPerSecond));
    }
    const StreamAnalysis all = CombineStreams(streams);
    EXPECT_EQ(all.streams, 3u);
    EXPECT_EQ(all.buffers, 10u + 19u + 30u);
    EXPECT_EQ(all.bytes, 10u * 1920 + 19u * 1920 + 30u * 1764);
    EXPECT_FALSE(all.stamps.contiguous);
    EXPECT_EQ(all.brokenStream, 1u);
    EXPECT_EQ(all.stamps.firstBreak, 4u);
    EXPECT_EQ(all.stamps.minDuration, StreamPositionOf(1764, kBytesPerSecond));
    EXPECT_EQ(all.stamps.maxDuration, StreamPositionOf(1920, kBytesPerSecond));
    // Nearest rank over all 59 buffers: 10 at 1 ms, 30 at 2 ms, 19 at 3 ms.
    EXPECT_EQ(all.lateness.count, 59u);
    EXPECT_DOUBLE_EQ(all.lateness.min, 1);
    EXPECT_DOUBLE_EQ(all.lateness.p50, 2);
    EXPECT_DOUBLE_EQ(all.lateness.max, 3);
    EXPECT_EQ(all.first->bytes, 1920u);  // the first stream's
    // Each stream's first buffer: 1, 3 and 2 ms late.
    EXPECT_EQ(all.firstLateness.count, 3u);
    EXPECT_DOUBLE_EQ(all.firstLateness.min, 1);
    EXPECT_DOUBLE_EQ(all.firstLateness.p50, 2);
    EXPECT_DOUBLE_EQ(all.firstLateness.max, 3);

    // One stream combines to itself.
    const StreamAnalysis one = CombineStreams({streams[2]});
    EXPECT_EQ(one.buffers, 30u);
    EXPECT_TRUE(one.stamps.contiguous);
    EXPECT_DOUBLE_EQ(one.lateness.p99, 2);
}

TEST(ProbeStreamAnalysis, DataTallyCountsWhatIsNotTheKindsSilence) {
    const uint8_t data[] = {0x80, 0x80, 0x00, 0x80, 0x7F, 0x00};
    struct Case {
        uint8_t silence;
        uint64_t notSilent;
    } cases[] = {{0x00, 4}, {0x80, 3}};
    for (const Case& c : cases) {
        DataTally tally;
        tally.silence = c.silence;
        tally.Add(data, sizeof(data));
        EXPECT_EQ(tally.bytes, sizeof(data)) << int{c.silence};
        EXPECT_EQ(tally.notSilentBytes, c.notSilent) << int{c.silence};
    }
}

}  // namespace
