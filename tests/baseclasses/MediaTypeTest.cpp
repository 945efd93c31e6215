#include "baseclasses/MediaType.h"

#include <uuids.h>

#include <gtest/gtest.h>

TEST(MediaType, NewTypeHasFixedSizeSamplesAndNoFormat) {
    CMediaType mt;
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_FALSE(mt.bTemporalCompression);
    EXPECT_EQ(mt.lSampleSize, 1u);
    EXPECT_EQ(mt.cbFormat, 0u);
    EXPECT_EQ(mt.pbFormat, nullptr);
    EXPECT_TRUE(IsEqualGUID(mt.majortype, GUID_NULL));
}

TEST(MediaType, EqualityNeedsAllThreeGuidsAndTheSameFormatBytes) {
    const BYTE block[] = {1, 2, 3, 4};
    auto make = [&](const GUID& major, const GUID& sub, const GUID& format, const BYTE* bytes,
                    ULONG length) {
        CMediaType mt;
        mt.SetType(&major);
        mt.SetSubtype(&sub);
        mt.SetFormatType(&format);
        mt.SetFormat(bytes, length);
        return mt;
    };
    const CMediaType base = make(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, block, 4);
    const BYTE changed[] = {1, 2, 3, 5};
    // Each row after the first differs from `base` in one respect, so a field left out of the
    // comparison fails under its own label. The last row holds {1, 2, 3}, a prefix of base's {1,
    // 2, 3, 4}: comparing bytes over the shorter length alone would call them equal.
    struct Case {
        const char* what;
        CMediaType other;
        bool equal;
    } cases[] = {
        {"same", make(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, block, 4), true},
        {"major", make(MEDIATYPE_Video, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, block, 4), false},
        {"subtype", make(MEDIATYPE_Audio, MEDIASUBTYPE_RGB24, FORMAT_WaveFormatEx, block, 4),
         false},
        {"format type", make(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_VideoInfo, block, 4), false},
        {"format byte", make(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, changed, 4),
         false},
        {"format length", make(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, block, 3),
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(base == c.other, c.equal) << c.what;
}

TEST(MediaType, CopiesOwnTheirFormatBlock) {
    const BYTE block[] = {9, 8, 7};
    CMediaType original;
    original.SetFormat(block, 3);
    CMediaType copy(original);
    // Fatal, because with a shared block the write below would change both objects.
    ASSERT_NE(copy.pbFormat, original.pbFormat);
    original.pbFormat[0] = 0;
    EXPECT_EQ(copy.pbFormat[0], 9);
    // An assignment that freed its old block before copying would read freed memory here.
    const CMediaType& self = copy;
    copy = self;  // self-assignment keeps the block
    EXPECT_EQ(copy.cbFormat, 3u);
    EXPECT_EQ(copy.pbFormat[2], 7);
}

namespace {

// Counts the references a media type's pUnk holds; lives on the test's stack.
class CountedUnknown : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    ULONG refs = 0;
};

// A type in task memory with a format block and a counted pUnk, as a pin hands one out.
AM_MEDIA_TYPE* HandedOutType(CountedUnknown* object) {
    const BYTE block[] = {1, 2, 3};
    CMediaType type;
    type.SetFormat(block, 3);
    type.pUnk = object;
    AM_MEDIA_TYPE* copy = CreateMediaType(&type);
    type.pUnk = nullptr;  // the local's own pUnk was never counted
    return copy;
}

}  // namespace

// Each way an owner lets its type go frees it exactly once: its end, Put for the next out
// parameter, Reset, a move (the type goes with it), and Detach (the caller frees it).
TEST(MediaTypePtr, FreesTheTypeItHoldsExactlyOnce) {
    CountedUnknown object;
    {
        MediaTypePtr owner(HandedOutType(&object));
        ASSERT_TRUE(owner);
        EXPECT_EQ(object.refs, 1u);
        EXPECT_EQ(owner->cbFormat, 3u);
    }
    EXPECT_EQ(object.refs, 0u) << "the end of the owner";

    MediaTypePtr owner(HandedOutType(&object));
    AM_MEDIA_TYPE** out = owner.Put();
    EXPECT_EQ(object.refs, 0u) << "Put frees the type held before";
    ASSERT_EQ(*out, nullptr);
    *out = HandedOutType(&object);
    owner.Reset();
    EXPECT_EQ(object.refs, 0u) << "Reset";
    EXPECT_FALSE(owner);

    MediaTypePtr moved(HandedOutType(&object));
    MediaTypePtr target(std::move(moved));
    EXPECT_FALSE(moved);  // NOLINT(bugprone-use-after-move): moved-from owners are empty
    EXPECT_EQ(object.refs, 1u) << "a move keeps the one type";
    target = MediaTypePtr(HandedOutType(&object));
    EXPECT_EQ(object.refs, 1u) << "assignment frees the type replaced";
    AM_MEDIA_TYPE* detached = target.Detach();
    target.Reset();
    EXPECT_EQ(object.refs, 1u) << "Detach hands the type over";
    DeleteMediaType(detached);
    EXPECT_EQ(object.refs, 0u);
}
