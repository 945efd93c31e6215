// The pin's interfaces for capture hosts, on an unconnected pin: its category, its stream
// configuration and its buffer negotiation, errors included.
#include "tests/filter/FilterTestSupport.h"
#include "settings/SettingsRecord.h"
#include "settings/SilenceSettings.h"

#include <mmreg.h>
#include <uuids.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace {

using Pin = CQLSilenceSourceOutputPin;

const GUID kOtherSet = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

class SilencePinCaptureInterfaces : public SilencePinFixture {
protected:
    template <class I>
    ComPtr<I> PinAs() {
        ComPtr<I> face;
        EXPECT_EQ(static_cast<IPin*>(m_pin)->QueryInterface(__uuidof(I), face.PutVoid()), S_OK);
        return face;
    }
};

}  // namespace

TEST_F(SilencePinCaptureInterfaces, PinCategoryIsCaptureAndReadOnly) {
    const ComPtr<IKsPropertySet> props = PinAs<IKsPropertySet>();
    ASSERT_TRUE(props);
    struct GetCase {
        const char* what;
        const GUID* set;
        DWORD id;
        bool withData;
        DWORD dataBytes;
        bool withReturned;
        HRESULT expected;
        DWORD returned;  // written to the returned count (starts at 0xCDCDCDCD)
        bool written;    // the category reached the buffer
    } getCases[] = {
        {"exact buffer", &AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, true, 16, true, S_OK, 16, true},
        {"larger buffer", &AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, true, 32, true, S_OK, 16,
         true},
        {"no count", &AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, true, 16, false, S_OK, 0, true},
        {"size only", &AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, false, 0, true, S_OK, 16, false},
        {"short buffer", &AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, true, 15, true, E_UNEXPECTED,
         16, false},
        {"nowhere to answer", &AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, false, 16, false,
         E_POINTER, 0, false},
        {"other id", &AMPROPSETID_Pin, 1, true, 16, true, E_PROP_ID_UNSUPPORTED, 0xCDCDCDCD, false},
        {"other set", &kOtherSet, AMPROPERTY_PIN_CATEGORY, true, 16, true, E_PROP_SET_UNSUPPORTED,
         0xCDCDCDCD, false},
    };
    for (const GetCase& c : getCases) {
        BYTE buffer[32];
        std::memset(buffer, 0xCD, sizeof(buffer));
        DWORD returned = 0xCDCDCDCD;
        EXPECT_EQ(props->Get(*c.set, c.id, nullptr, 0, c.withData ? buffer : nullptr, c.dataBytes,
                             c.withReturned ? &returned : nullptr),
                  c.expected)
            << c.what;
        if (c.withReturned) {
            EXPECT_EQ(returned, c.returned) << c.what;
        }
        GUID category;
        std::memcpy(&category, buffer, sizeof(category));
        EXPECT_EQ(IsEqualGUID(category, PIN_CATEGORY_CAPTURE), c.written) << c.what;
        EXPECT_EQ(buffer[16], 0xCD) << c.what;  // nothing beyond the GUID
    }

    struct SupportCase {
        const GUID* set;
        DWORD id;
        HRESULT expected;
        DWORD support;  // starts at 0xCDCDCDCD
    } supportCases[] = {
        {&AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, S_OK, KSPROPERTY_SUPPORT_GET},
        {&AMPROPSETID_Pin, 1, E_PROP_ID_UNSUPPORTED, 0xCDCDCDCD},
        {&kOtherSet, AMPROPERTY_PIN_CATEGORY, E_PROP_SET_UNSUPPORTED, 0xCDCDCDCD},
    };
    for (const SupportCase& c : supportCases) {
        DWORD support = 0xCDCDCDCD;
        EXPECT_EQ(props->QuerySupported(*c.set, c.id, &support), c.expected) << c.id;
        EXPECT_EQ(support, c.support) << c.id;
    }
    EXPECT_EQ(props->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr), S_OK);

    struct SetCase {
        const GUID* set;
        DWORD id;
        HRESULT expected;
    } setCases[] = {
        {&AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, E_NOTIMPL},
        {&AMPROPSETID_Pin, 1, E_PROP_ID_UNSUPPORTED},
        {&kOtherSet, AMPROPERTY_PIN_CATEGORY, E_PROP_SET_UNSUPPORTED},
    };
    for (const SetCase& c : setCases) {
        GUID preview = PIN_CATEGORY_PREVIEW;
        EXPECT_EQ(props->Set(*c.set, c.id, nullptr, 0, &preview, sizeof(preview)), c.expected);
    }
    GUID category{};
    DWORD returned = 0;
    ASSERT_EQ(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                         sizeof(category), &returned),
              S_OK);
    EXPECT_TRUE(IsEqualGUID(category, PIN_CATEGORY_CAPTURE));  // the refused Set changed nothing
}

TEST_F(SilencePinCaptureInterfaces, StreamCapsBeginWithTheDefaultFormat) {
    const ComPtr<IAMStreamConfig> config = PinAs<IAMStreamConfig>();
    ASSERT_TRUE(config);
    int count = -1, size = -1;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(count, static_cast<int>(kSilenceFormatTable.size()));
    EXPECT_EQ(size, static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)));
    EXPECT_EQ(config->GetNumberOfCapabilities(nullptr, &size), E_POINTER);
    EXPECT_EQ(config->GetNumberOfCapabilities(&count, nullptr), E_POINTER);

    MediaTypePtr type;
    AUDIO_STREAM_CONFIG_CAPS caps;
    std::memset(&caps, 0xCD, sizeof(caps));
    ASSERT_EQ(config->GetStreamCaps(0, type.Put(), reinterpret_cast<BYTE*>(&caps)), S_OK);
    ASSERT_TRUE(type);
    EXPECT_TRUE(CMediaType(*type) == Offered());
    EXPECT_TRUE(IsEqualGUID(caps.guid, MEDIATYPE_Audio));
    EXPECT_EQ(caps.MinimumChannels, 2u);
    EXPECT_EQ(caps.MaximumChannels, 2u);
    EXPECT_EQ(caps.MinimumBitsPerSample, 16u);
    EXPECT_EQ(caps.MaximumBitsPerSample, 16u);
    EXPECT_EQ(caps.MinimumSampleFrequency, 48000u);
    EXPECT_EQ(caps.MaximumSampleFrequency, 48000u);
    // A host that steps through a range must get somewhere.
    EXPECT_GT(caps.ChannelsGranularity, 0u);
    EXPECT_GT(caps.BitsPerSampleGranularity, 0u);
    EXPECT_GT(caps.SampleFrequencyGranularity, 0u);

    struct Case {
        int index;
        HRESULT expected;
    } cases[] = {{count, S_FALSE}, {count + 1, S_FALSE}, {INT_MAX, S_FALSE}, {-1, E_INVALIDARG}};
    // A failed call leaves no type behind, even where the caller's pointer held garbage.
    AM_MEDIA_TYPE* const garbage = reinterpret_cast<AM_MEDIA_TYPE*>(uintptr_t{0xCDCDCDC0});
    for (const Case& c : cases) {
        AM_MEDIA_TYPE* none = garbage;
        EXPECT_EQ(config->GetStreamCaps(c.index, &none, reinterpret_cast<BYTE*>(&caps)), c.expected)
            << c.index;
        EXPECT_EQ(none, nullptr) << c.index;
    }
    AM_MEDIA_TYPE* none = garbage;
    EXPECT_EQ(config->GetStreamCaps(0, nullptr, reinterpret_cast<BYTE*>(&caps)), E_POINTER);
    EXPECT_EQ(config->GetStreamCaps(0, &none, nullptr), E_POINTER);
    EXPECT_EQ(none, nullptr);
}

namespace {

// The entries of the table in the order GetStreamCaps lists them, each capability's ranges
// checked against its type.
std::vector<size_t> ListedEntries(IAMStreamConfig* config) {
    std::vector<size_t> listed;
    int count = 0, size = 0;
    EXPECT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    for (int i = 0; i < count; ++i) {
        MediaTypePtr type;
        AUDIO_STREAM_CONFIG_CAPS caps{};
        EXPECT_EQ(config->GetStreamCaps(i, type.Put(), reinterpret_cast<BYTE*>(&caps)), S_OK) << i;
        if (!type) break;
        const std::optional<size_t> entry = FindSilenceFormat(*type);
        EXPECT_TRUE(entry) << i;
        if (!entry) break;
        const PcmFormat& format = kSilenceFormatTable[*entry];
        EXPECT_EQ(caps.MinimumSampleFrequency, format.framesPerSecond) << i;
        EXPECT_EQ(caps.MaximumChannels, format.channels) << i;
        EXPECT_EQ(caps.MinimumBitsPerSample, format.bitsPerSample) << i;
        listed.push_back(*entry);
    }
    return listed;
}

}  // namespace

// However the format was chosen (a loaded record, SetFormat), a host listing the capabilities
// finds it first and every other format once after it, and GetFormat and the pin's first type
// (what a host taking the device's default connects in) agree; with none chosen, the table's
// order.
TEST_F(SilencePinCaptureInterfaces, StreamCapsListTheChosenFormatFirstThenEveryOtherOnce) {
    const ComPtr<IAMStreamConfig> config = PinAs<IAMStreamConfig>();
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(m_created.filter.As(&persist), S_OK);
    const size_t mono = FindSilenceFormatByFields(44100, 1, 16, false).value();
    const size_t surround = FindSilenceFormatByFields(96000, 6, 24, false).value();
    const size_t last = kSilenceFormatTable.size() - 1;
    CMediaType lastType;
    ASSERT_EQ(MakeSilenceMediaType(kSilenceFormatTable[last], &lastType), S_OK);
    const auto load = [&](size_t entry) {
        const SettingsRecord record = EncodeSettingsRecord({entry, std::nullopt});
        ComPtr<IStream> stream;
        EXPECT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
        EXPECT_EQ(stream->Write(record.data(), static_cast<ULONG>(record.size()), nullptr), S_OK);
        const LARGE_INTEGER zero{};
        EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
        return persist->Load(stream.Get());
    };
    struct Case {
        const char* how;
        std::function<HRESULT()> choose;
        std::optional<size_t> chosen;
    } cases[] = {
        {"nothing chosen", [] { return S_OK; }, std::nullopt},
        {"a loaded record", [&] { return load(mono); }, mono},
        {"another loaded record", [&] { return load(surround); }, surround},
        {"SetFormat of the last entry", [&] { return config->SetFormat(&lastType); }, last},
        {"SetFormat(NULL)", [&] { return config->SetFormat(nullptr); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_EQ(c.choose(), S_OK);
        const std::vector<size_t> listed = ListedEntries(config.Get());
        ASSERT_EQ(listed.size(), kSilenceFormatTable.size());
        EXPECT_EQ(listed[0], c.chosen.value_or(0));
        EXPECT_EQ(std::set<size_t>(listed.begin(), listed.end()).size(), listed.size());
        for (size_t i = 2; i < listed.size(); ++i) EXPECT_LT(listed[i - 1], listed[i]) << i;
        MediaTypePtr format;
        ASSERT_EQ(config->GetFormat(format.Put()), S_OK);
        EXPECT_EQ(FindSilenceFormat(*format), listed[0]);
        CMediaType first;
        ASSERT_EQ(m_pin->GetMediaType(0, &first), S_OK);
        EXPECT_EQ(FindSilenceFormat(first), listed[0]);
    }
}

TEST_F(SilencePinCaptureInterfaces, FormatIsTheDefaultTypeUntilAnotherIsSet) {
    const ComPtr<IAMStreamConfig> config = PinAs<IAMStreamConfig>();
    ASSERT_TRUE(config);
    {
        MediaTypePtr current;
        ASSERT_EQ(config->GetFormat(current.Put()), S_OK);
        ASSERT_TRUE(current);
        EXPECT_TRUE(CMediaType(*current) == Offered());
    }
    EXPECT_EQ(config->GetFormat(nullptr), E_POINTER);

    CMediaType same = Offered();
    CMediaType otherRate = Offered();
    reinterpret_cast<WAVEFORMATEX*>(otherRate.pbFormat)->nSamplesPerSec = 44100;
    CMediaType video = Offered();
    video.SetType(&MEDIATYPE_Video);
    CMediaType extensible = Offered();
    reinterpret_cast<WAVEFORMATEX*>(extensible.pbFormat)->wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    AM_MEDIA_TYPE unreadable = same;  // a shallow copy that declares a block it does not have
    unreadable.pbFormat = nullptr;
    // A type of the table narrows the offer to itself; null widens it to the table again; a
    // refused type changes nothing.
    const int table = static_cast<int>(kSilenceFormatTable.size());
    struct Case {
        const char* what;
        AM_MEDIA_TYPE* type;
        HRESULT expected;
        int offered;  // types the pin lists afterwards
    } cases[] = {
        {"the default", nullptr, S_OK, table},
        {"the same type", &same, S_OK, 1},
        {"another rate", &otherRate, VFW_E_INVALIDMEDIATYPE, 1},
        {"video", &video, VFW_E_INVALIDMEDIATYPE, 1},
        {"another tag", &extensible, VFW_E_INVALIDMEDIATYPE, 1},
        {"a missing format block", &unreadable, VFW_E_INVALIDMEDIATYPE, 1},
        {"the default again", nullptr, S_OK, table},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(config->SetFormat(c.type), c.expected) << c.what;
        // The format stays the default one, which is what the pin reports.
        MediaTypePtr current;
        ASSERT_EQ(config->GetFormat(current.Put()), S_OK) << c.what;
        EXPECT_TRUE(CMediaType(*current) == same) << c.what;
        CMediaType last, past;
        EXPECT_EQ(m_pin->GetMediaType(c.offered - 1, &last), S_OK) << c.what;
        EXPECT_EQ(m_pin->GetMediaType(c.offered, &past), VFW_S_NO_MORE_ITEMS) << c.what;
    }
}

TEST_F(SilencePinCaptureInterfaces, SuggestedPropertiesSizeTheNextConnection) {
    struct Case {
        const char* what;
        ALLOCATOR_PROPERTIES suggested;  // cBuffers, cbBuffer, cbAlign, cbPrefix
        HRESULT expected;
        uint32_t bytes;  // the pin's bytes per buffer afterwards
        LONG buffers;    // asked of the allocator at connection
    } cases[] = {
        {"50 ms", {-1, 9600, -1, -1}, S_OK, 9600, 1},
        {"rounded down to whole frames", {-1, 9603, -1, -1}, S_OK, 9600, 1},
        {"one frame", {-1, 4, -1, -1}, S_OK, 4, 1},
        {"under one frame", {-1, 3, -1, -1}, E_INVALIDARG, 1920, 1},
        {"one byte", {-1, 1, -1, -1}, E_INVALIDARG, 1920, 1},
        {"no preference", {-1, -1, -1, -1}, S_OK, 1920, 1},
        {"zeros: no preference", {0, 0, 0, 0}, S_OK, 1920, 1},
        {"a count alone", {3, -1, -1, -1}, S_OK, 1920, 3},
        {"every field", {4, 3840, 16, 8}, S_OK, 3840, 4},
        {"1 GiB in all", {1024, 1 << 20, -1, -1}, S_OK, 1u << 20, 1024},
        {"over 1 GiB in all", {1025, 1 << 20, -1, -1}, E_INVALIDARG, 1920, 1},
        {"the largest buffer", {-1, LONG_MAX, -1, -1}, E_INVALIDARG, 1920, 1},
        {"the largest count", {LONG_MAX, 1920, -1, -1}, E_INVALIDARG, 1920, 1},
        // Each buffer costs its allocator bookkeeping whatever its size: tiny ones are bounded
        // by their count, not by their bytes.
        {"the most buffers, one frame each", {65536, 4, -1, -1}, S_OK, 4, 65536},
        {"one buffer more", {65537, 4, -1, -1}, E_INVALIDARG, 1920, 1},
        {"32 Mi buffers of one frame", {1 << 25, 4, -1, -1}, E_INVALIDARG, 1920, 1},
    };
    for (const Case& c : cases) {
        // Suggestions last: each case starts from a new filter.
        CreatedFilter created = CreateSilenceFilter();
        ASSERT_TRUE(created.filter);
        Pin* pin = created.object->OutputPin();
        ComPtr<IAMBufferNegotiation> negotiation;
        ASSERT_EQ(static_cast<IPin*>(pin)->QueryInterface(IID_IAMBufferNegotiation,
                                                          negotiation.PutVoid()),
                  S_OK);
        EXPECT_EQ(negotiation->SuggestAllocatorProperties(&c.suggested), c.expected) << c.what;
        EXPECT_EQ(pin->BufferBytes(), c.bytes) << c.what;

        GrantingAllocator allocator(LONG_MAX);
        ALLOCATOR_PROPERTIES request{};
        request.cbPrefix = 2;  // the downstream pin's own requirement
        request.cbAlign = 8;
        EXPECT_EQ(pin->DecideBufferSize(&allocator, &request), S_OK) << c.what;
        EXPECT_EQ(allocator.requested.cBuffers, c.buffers) << c.what;
        EXPECT_EQ(allocator.requested.cbBuffer, static_cast<LONG>(c.bytes)) << c.what;
        EXPECT_EQ(allocator.requested.cbAlign, 1) << c.what;   // a suggested one is not used
        EXPECT_EQ(allocator.requested.cbPrefix, 2) << c.what;  // nor a suggested prefix
    }
}

TEST_F(SilencePinCaptureInterfaces, SuggestionAndFramesPerBufferSetOneSizeTheLaterWins) {
    const ComPtr<IAMBufferNegotiation> negotiation = PinAs<IAMBufferNegotiation>();
    ComPtr<IQeloFilterInterface> control;
    ASSERT_EQ(m_created.filter.As(&control), S_OK);
    const ALLOCATOR_PROPERTIES fiftyMs{-1, 9600, -1, -1};
    const ALLOCATOR_PROPERTIES twoBuffers{2, -1, -1, -1};

    ASSERT_EQ(negotiation->SuggestAllocatorProperties(&fiftyMs), S_OK);
    ASSERT_EQ(control->SetProperty(3, 240, 0), S_OK);
    EXPECT_EQ(m_pin->BufferBytes(), 960u);
    ASSERT_EQ(negotiation->SuggestAllocatorProperties(&fiftyMs), S_OK);
    EXPECT_EQ(m_pin->BufferBytes(), 9600u);
    ASSERT_EQ(control->SetProperty(3, 960, 0), S_OK);
    ASSERT_EQ(negotiation->SuggestAllocatorProperties(&twoBuffers), S_OK);
    EXPECT_EQ(m_pin->BufferBytes(), 3840u);  // a count alone leaves the size as it was
}

// A count alone says nothing of the size, so it must not write back a size it read a moment
// before: a frames-per-buffer setting made meanwhile on another thread would be lost.
TEST_F(SilencePinCaptureInterfaces, CountAloneNeverUndoesAConcurrentFramesPerBufferSetting) {
    const ComPtr<IAMBufferNegotiation> negotiation = PinAs<IAMBufferNegotiation>();
    ComPtr<IQeloFilterInterface> control;
    ASSERT_EQ(m_created.filter.As(&control), S_OK);
    std::atomic<bool> done{false};
    std::atomic<long> suggestions{0};
    std::thread suggester([&] {
        const ALLOCATOR_PROPERTIES twoBuffers{2, -1, -1, -1};
        while (!done.load()) {
            if (negotiation->SuggestAllocatorProperties(&twoBuffers) == S_OK) ++suggestions;
        }
    });
    while (suggestions.load() == 0) ::Sleep(0);
    // Each setting differs from the one before, so a size written back shows as a lost one. The
    // settings go on until the suggestions have had their chance to interleave, on a loaded
    // machine too.
    int lost = 0;
    ULONG_PTR frames = 0;
    const long suggestionsBefore = suggestions.load();
    while (frames < 20000 || suggestions.load() - suggestionsBefore < 2000) {
        ++frames;
        ASSERT_EQ(control->SetProperty(3, frames, 0), S_OK);
        if (m_pin->BufferBytes() != frames * 4) ++lost;
    }
    done.store(true);
    suggester.join();
    EXPECT_EQ(lost, 0) << "of " << frames << " settings, with "
                       << suggestions.load() - suggestionsBefore
                       << " suggestions of a count alone meanwhile";
}

TEST_F(SilencePinCaptureInterfaces, NegotiationErrorsBeforeConnection) {
    const ComPtr<IAMBufferNegotiation> negotiation = PinAs<IAMBufferNegotiation>();
    ALLOCATOR_PROPERTIES props{7, 7, 7, 7};
    EXPECT_EQ(negotiation->GetAllocatorProperties(&props), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(props.cBuffers, 7);
    EXPECT_EQ(negotiation->GetAllocatorProperties(nullptr), E_POINTER);
    EXPECT_EQ(negotiation->SuggestAllocatorProperties(nullptr), E_POINTER);
    EXPECT_EQ(m_pin->BufferBytes(), 1920u);
}

// A suggested count and a later frames-per-buffer setting can together ask for more than any
// allocator should be asked for (and more than its LONG arithmetic holds): the connection is
// refused rather than a wrapped total handed to the allocator and reported as granted.
TEST_F(SilencePinCaptureInterfaces, DecideBufferSizeRefusesMoreThanOneAllocatorHolds) {
    const ComPtr<IAMBufferNegotiation> negotiation = PinAs<IAMBufferNegotiation>();
    ComPtr<IQeloFilterInterface> control;
    ASSERT_EQ(m_created.filter.As(&control), S_OK);
    const ALLOCATOR_PROPERTIES fourBuffers{4, -1, -1, -1};
    ASSERT_EQ(negotiation->SuggestAllocatorProperties(&fourBuffers), S_OK);
    struct Case {
        ULONG_PTR frames;
        HRESULT expected;
    } cases[] = {
        {0x07FFFFFF, E_INVALIDARG},      // 4 x (512 MiB - 4)
        {(1u << 26) + 1, E_INVALIDARG},  // 4 x (256 MiB + 4)
        {1u << 26, S_OK},                // 4 x 256 MiB: 1 GiB in all
    };
    for (const Case& c : cases) {
        ASSERT_EQ(control->SetProperty(3, c.frames, 0), S_OK) << c.frames;
        GrantingAllocator allocator(LONG_MAX);
        ALLOCATOR_PROPERTIES request{};
        EXPECT_EQ(m_pin->DecideBufferSize(&allocator, &request), c.expected) << c.frames;
        EXPECT_EQ(allocator.calls, c.expected == S_OK ? 1 : 0) << c.frames;
    }
}

// Fewer buffers than asked is as short a grant as smaller ones: a filter that draws from the
// allocator it is told of may need every buffer asked for (see silencebuffers::BuffersFor).
TEST_F(SilencePinCaptureInterfaces, DecideBufferSizeRefusesAGrantOfFewerBuffersThanAsked) {
    struct Case {
        LONG suggested;   // buffers; -1: no preference, one
        LONG maxGranted;  // the most the allocator grants
        HRESULT expected;
    } cases[] = {
        {-1, 1, S_OK}, {3, 3, S_OK}, {3, 8, S_OK}, {3, 2, E_FAIL}, {3, 1, E_FAIL},
    };
    for (const Case& c : cases) {
        const ALLOCATOR_PROPERTIES suggestion{c.suggested, -1, -1, -1};
        ASSERT_EQ(PinAs<IAMBufferNegotiation>()->SuggestAllocatorProperties(&suggestion), S_OK);
        GrantingAllocator allocator(LONG_MAX, S_OK, c.maxGranted);
        ALLOCATOR_PROPERTIES request{};
        EXPECT_EQ(m_pin->DecideBufferSize(&allocator, &request), c.expected)
            << c.suggested << " asked, at most " << c.maxGranted << " granted";
    }
}
