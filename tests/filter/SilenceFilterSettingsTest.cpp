// The filter's faces of the settings hosts keep: IPersistStream on real streams (a round trip,
// IsDirty and GetSizeMax, damaged, foreign and newer records, SetFormat's rules in each state),
// IPersistPropertyBag on a bag of the test's, and IAMFilterMiscFlags. The settings' own codec,
// text and values: tests/settings.
#include "tests/filter/FilterTestSupport.h"
#include "tests/common/GraphHelpers.h"
#include "tests/common/HangBound.h"
#include "ids/QLSilenceSourceGuids.h"
#include "settings/SettingsRecord.h"
#include "tests/settings/SettingsCases.h"
#include "settings/SilenceSettings.h"
#include "tests/common/TestPropertyBag.h"
#include "util/win/CoTaskMemPtr.h"

#include <oleauto.h>
#include <qedit.h>
#include <uuids.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using qltest::Bytes;
using qltest::Entry;
using qltest::RecordBytes;

void Put16(Bytes* b, size_t at, uint16_t v) {
    (*b)[at] = static_cast<BYTE>(v);
    (*b)[at + 1] = static_cast<BYTE>(v >> 8);
}
void Put32(Bytes* b, size_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v));
    Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// A memory stream holding `bytes`, read from the start.
ComPtr<IStream> StreamOf(const Bytes& bytes) {
    ComPtr<IStream> stream;
    EXPECT_EQ(::CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
    if (!bytes.empty()) {
        EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
    }
    const LARGE_INTEGER zero{};
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    return stream;
}

Bytes ContentsOf(IStream* stream) {
    STATSTG stat{};
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    Bytes bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    const LARGE_INTEGER zero{};
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    ULONG read = 0;
    if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    EXPECT_EQ(read, bytes.size());
    return bytes;
}

uint64_t PositionOf(IStream* stream) {
    const LARGE_INTEGER zero{};
    ULARGE_INTEGER at{};
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_CUR, &at), S_OK);
    return at.QuadPart;
}

using qltest::TestPropertyBag;

class SilenceFilterSettings : public SilenceGraphFixture {
protected:
    CQLSilenceSource* Filter() const { return m_created.object; }
    CQLSilenceSourceOutputPin* OutPin() const { return Filter()->OutputPin(); }
    ComPtr<IPersistStream> Persist() {
        ComPtr<IPersistStream> persist;
        EXPECT_EQ(m_created.filter.As(&persist), S_OK);
        return persist;
    }
    ComPtr<IAMStreamConfig> Config() {
        ComPtr<IAMStreamConfig> config;
        EXPECT_EQ(
            static_cast<IPin*>(OutPin())->QueryInterface(IID_IAMStreamConfig, config.PutVoid()),
            S_OK);
        return config;
    }
    HRESULT Choose(size_t entry) {
        CMediaType type;
        EXPECT_EQ(MakeSilenceMediaType(kSilenceFormatTable[entry], &type), S_OK);
        return Config()->SetFormat(&type);
    }
    HRESULT SetFrames(uint32_t frames) {
        return Filter()->SetProperty(QELO_PROPERTY_FRAMES_PER_BUFFER, frames, 0);
    }
    HRESULT LoadBytes(const Bytes& bytes) { return Persist()->Load(StreamOf(bytes).Get()); }
    CMediaType Connection() { return ConnectionTypeOf(OutPin()); }
    CMediaType TypeOf(size_t entry) {
        CMediaType type;
        EXPECT_EQ(MakeSilenceMediaType(kSilenceFormatTable[entry], &type), S_OK);
        return type;
    }
};

}  // namespace

TEST_F(SilenceFilterSettings, ANewFilterIsCleanAndSavesOneRecordOfTheSizeItGives) {
    const ComPtr<IPersistStream> persist = Persist();
    CLSID clsid{};
    ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_QLSilenceSource));
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    ULARGE_INTEGER size{};
    ASSERT_EQ(persist->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, kSettingsRecordBytes);
    const ComPtr<IStream> stream = StreamOf({});
    ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
    EXPECT_EQ(ContentsOf(stream.Get()), RecordBytes({}));
    // The biggest record this version writes is no bigger.
    ASSERT_EQ(Choose(Entry(192000, 8, 32, true)), S_OK);
    ASSERT_EQ(SetFrames(static_cast<uint32_t>(kMaxAllocatorBytes / 32)), S_OK);  // the most
    const ComPtr<IStream> full = StreamOf({});
    ASSERT_EQ(persist->Save(full.Get(), TRUE), S_OK);
    EXPECT_EQ(ContentsOf(full.Get()).size(), size.QuadPart);
    EXPECT_EQ(persist->GetSizeMax(nullptr), E_POINTER);
    EXPECT_EQ(persist->Save(nullptr, TRUE), E_POINTER);
    EXPECT_EQ(persist->Load(nullptr), E_POINTER);
}

// Dirty while the settings differ from those last saved (with the mark cleared) or loaded.
TEST_F(SilenceFilterSettings, IsDirtyTellsWhetherTheSettingsDifferFromTheLastSaveOrLoad) {
    const ComPtr<IPersistStream> persist = Persist();
    ASSERT_EQ(Choose(Entry(44100, 1, 16)), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    ASSERT_EQ(Config()->SetFormat(nullptr), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);  // back as it was
    ASSERT_EQ(SetFrames(100), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    ASSERT_EQ(persist->Save(StreamOf({}).Get(), FALSE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    ASSERT_EQ(persist->Save(StreamOf({}).Get(), TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    ASSERT_EQ(SetFrames(200), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    ASSERT_EQ(LoadBytes(RecordBytes({Entry(22050, 2, 8), 300})), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
}

// What one filter saves, another loads: the format chosen, the frames set, the type it then
// offers and the bytes per buffer; and a record with nothing set puts a choice back to none.
TEST_F(SilenceFilterSettings, ASavedFilterLoadsIntoANewOneWithItsFormatAndFrames) {
    const size_t mono = Entry(44100, 1, 16);
    ASSERT_EQ(Choose(mono), S_OK);
    ASSERT_EQ(SetFrames(441 * 3), S_OK);
    const ComPtr<IStream> stream = StreamOf({});
    ASSERT_EQ(Persist()->Save(stream.Get(), TRUE), S_OK);
    const Bytes saved = ContentsOf(stream.Get());
    EXPECT_EQ(saved, RecordBytes({mono, 441 * 3}));

    NewFilter();
    ASSERT_EQ(LoadBytes(saved), S_OK);
    EXPECT_EQ(Filter()->CurrentSettings(), (SilenceSettings{mono, 441 * 3}));
    MediaTypePtr offered;
    ASSERT_EQ(Config()->GetFormat(offered.Put()), S_OK);
    EXPECT_TRUE(CMediaType(*offered) == TypeOf(mono));
    EXPECT_EQ(OutPin()->BufferBytes(), 441u * 3 * 2);

    ASSERT_EQ(LoadBytes(RecordBytes({})), S_OK);
    EXPECT_EQ(OutPin()->ChosenFormat(), std::nullopt);
    // No path unsets a frame count: a record without one leaves the filter's.
    EXPECT_EQ(OutPin()->FramesPerBufferSet(), std::optional<uint32_t>(441 * 3));
}

// Each damaged or foreign stream is refused, and the filter keeps every setting and its mark.
TEST_F(SilenceFilterSettings, DamagedAndForeignStreamsAreRefusedWithNothingChanged) {
    const Bytes good = RecordBytes({Entry(44100, 1, 16), 441});
    auto with = [&](auto change) {
        Bytes b = good;
        change(&b);
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"a header cut short", Bytes(good.begin(), good.begin() + 11)},
        {"the header alone", Bytes(good.begin(), good.begin() + 12)},
        {"a body cut short", Bytes(good.begin(), good.end() - 1)},
        {"another magic", with([](Bytes* b) { (*b)[0] = 'R'; })},
        {"a foreign file",
         {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W',  'A',  'V', 'E', 'f', 'm',  't', ' ',
          16,  0,   0,   0,   1,  0, 2, 0, 0x80, 0xBB, 0,   0,   0,   0xEE, 2,   0}},
        {"major version 0", with([](Bytes* b) { Put16(b, 4, 0); })},
        {"major version 2", with([](Bytes* b) { Put16(b, 4, 2); })},
        {"a body shorter than version 1's", with([](Bytes* b) { Put32(b, 8, 19); })},
        {"a body over the bound", with([](Bytes* b) { Put32(b, 8, kMaxSettingsBodyBytes + 1); })},
        {"a longer body announced than there is", with([](Bytes* b) { Put32(b, 8, 40); })},
        {"three channels", with([](Bytes* b) { Put16(b, 20, 3); })},
        {"12-bit samples", with([](Bytes* b) { Put16(b, 22, 12); })},
        {"a rate off the table", with([](Bytes* b) { Put32(b, 16, 44000); })},
        {"an unknown sample kind", with([](Bytes* b) { Put16(b, 24, 2); })},
        {"16-bit float", with([](Bytes* b) { Put16(b, 24, 1); })},
        {"zero frames set", with([](Bytes* b) { Put32(b, 28, 0); })},
    };
    ASSERT_EQ(Choose(Entry(22050, 2, 8)), S_OK);
    ASSERT_EQ(SetFrames(77), S_OK);
    const SilenceSettings before = Filter()->CurrentSettings();
    for (const Case& c : cases) {
        EXPECT_EQ(LoadBytes(c.bytes), VFW_E_INVALID_FILE_FORMAT) << c.name;
        EXPECT_EQ(Filter()->CurrentSettings(), before) << c.name;
        EXPECT_EQ(OutPin()->BufferBytes(), 77u * 2) << c.name;
        EXPECT_EQ(Persist()->IsDirty(), S_OK) << c.name;
    }
}

// A later minor version's record: more flags and fields after the known ones. It loads as far as
// they go, and the stream is left after the whole record, where a host's next data starts.
TEST_F(SilenceFilterSettings, ANewerRecordLoadsAsFarAsItIsUnderstood) {
    Bytes newer = RecordBytes({Entry(96000, 6, 24), 960});
    Put16(&newer, 6, 7);                        // minor version 7
    Put32(&newer, 8, kSettingsBodyBytes + 12);  // 12 bytes of new fields
    Put32(&newer, 12, 3u | (1u << 5));          // and a flag for them
    Put16(&newer, 26, 0xBEEF);                  // the reserved field used
    newer.insert(newer.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x5A});  // + host's byte
    const ComPtr<IStream> stream = StreamOf(newer);
    ASSERT_EQ(Persist()->Load(stream.Get()), S_OK);
    EXPECT_EQ(Filter()->CurrentSettings(), (SilenceSettings{Entry(96000, 6, 24), 960}));
    EXPECT_EQ(PositionOf(stream.Get()), newer.size() - 1);
    BYTE next = 0;
    ASSERT_EQ(stream->Read(&next, 1, nullptr), S_OK);
    EXPECT_EQ(next, 0x5A);
}

// Load follows SetFormat's rules: while the graph runs a format that would change the stream is
// refused and nothing changes; stopped and connected, the pin reconnects in the loaded format.
// The frames reach the allocator at the next connection, as the private interface's do, so a
// filter loaded before it connects streams the saved buffers from the first.
TEST_F(SilenceFilterSettings, LoadKeepsSetFormatsRulesInEachState) {
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector), S_OK);
    const size_t mono = Entry(44100, 1, 16);
    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    EXPECT_EQ(LoadBytes(RecordBytes({mono, 441})), VFW_E_NOT_STOPPED);
    EXPECT_EQ(Filter()->CurrentSettings(), SilenceSettings{});
    EXPECT_EQ(Persist()->IsDirty(), S_FALSE);
    // Frames alone change no type: they apply from the next buffer, as the private interface's.
    ASSERT_EQ(LoadBytes(RecordBytes({std::nullopt, 240})), S_OK);
    EXPECT_EQ(OutPin()->BufferBytes(), 960u);
    ASSERT_EQ(m_graph->Stop(), S_OK);
    ASSERT_EQ(LoadBytes(RecordBytes({mono, 441})), S_OK);
    EXPECT_TRUE(Connection() == TypeOf(mono));
    EXPECT_EQ(OutPin()->BufferBytes(), 882u);

    NewFilter();
    ASSERT_EQ(LoadBytes(RecordBytes({mono, 441})), S_OK);
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector), S_OK);
    EXPECT_TRUE(Connection() == TypeOf(mono));
    ASSERT_HRESULT_SUCCEEDED(m_graph->Run());
    ASSERT_TRUE(m_collector.WaitFor(3, qltest::kHangBoundMs));
    ASSERT_EQ(m_graph->Stop(), S_OK);
    for (const ReceivedSample& s : m_collector.Samples()) EXPECT_EQ(s.length, 882);
}

// Frames the private interface refuses (more than one buffer may hold: 3 x 2^29 one-byte frames)
// fail the load with its answer, and the format the record chose goes back to what it was.
TEST_F(SilenceFilterSettings, FramesThePathRefusesFailTheLoadAndPutTheFormatBack) {
    ASSERT_EQ(Choose(Entry(16000, 2, 16)), S_OK);
    const SilenceSettings before = Filter()->CurrentSettings();
    const uint32_t tooMany = 3u << 29;
    EXPECT_EQ(LoadBytes(RecordBytes({Entry(8000, 1, 8), tooMany})), E_INVALIDARG);
    EXPECT_EQ(Filter()->CurrentSettings(), before);
}

// A refused Load or Apply changes nothing at all: the frames included, where the record's format
// would have held fewer of them than the filter has (8000/1/8 with 500 000 000 frames, a record of
// 8000/8/32f: 33 554 432 of its frames fill one allocator).
TEST_F(SilenceFilterSettings, ARefusedLoadOrApplyLeavesEverySettingAsItWas) {
    struct Case {
        const char* name;
        std::optional<size_t> chosen;
        std::optional<uint32_t> frames;
        SilenceSettings record;
    };
    const Case cases[] = {
        {"frames no buffer of the record's format holds",
         Entry(8000, 1, 8),
         500000000,
         {Entry(8000, 8, 32, true), 0xFFFFFFFFu}},
        {"the same, the filter's frames unset",
         Entry(8000, 1, 8),
         std::nullopt,
         {Entry(8000, 8, 32, true), 0xFFFFFFFFu}},
        {"frames no format holds, no format named",
         Entry(16000, 2, 16),
         240,
         {std::nullopt, 0xFFFFFFFFu}},
        {"frames the record's format cannot hold, none chosen before",
         std::nullopt,
         240,
         {Entry(192000, 8, 32, true), 500000000}},
    };
    for (const Case& c : cases) {
        NewFilter();
        if (c.chosen) {
            ASSERT_EQ(Choose(*c.chosen), S_OK) << c.name;
        }
        if (c.frames) {
            ASSERT_EQ(SetFrames(*c.frames), S_OK) << c.name;
        }
        ASSERT_EQ(Persist()->Save(StreamOf({}).Get(), TRUE), S_OK);
        const SilenceSettings before = Filter()->CurrentSettings();
        const uint32_t bytesBefore = OutPin()->BufferBytes();
        EXPECT_EQ(LoadBytes(RecordBytes(c.record)), E_INVALIDARG) << c.name;
        EXPECT_EQ(Filter()->CurrentSettings(), before) << c.name;
        EXPECT_EQ(OutPin()->BufferBytes(), bytesBefore) << c.name;
        EXPECT_EQ(Persist()->IsDirty(), S_FALSE) << c.name;
        // The property page's path, with no frames meaning none.
        EXPECT_EQ(Filter()->ApplySettings(c.record, UnnamedFrames::Unset), E_INVALIDARG) << c.name;
        EXPECT_EQ(Filter()->CurrentSettings(), before) << c.name;
        EXPECT_EQ(OutPin()->BufferBytes(), bytesBefore) << c.name;
    }
}

// A record whose format the connected peer refuses: the frames set with the choice go back with
// it, so the pin keeps its count, its buffers and its connection.
TEST_F(SilenceFilterSettings, ARefusedReconnectionPutsBackTheFramesItSet) {
    ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector), S_OK);
    ComPtr<ISampleGrabber> grabber;
    ASSERT_EQ(m_graph->Grabber()->QueryInterface(IID_ISampleGrabber, grabber.PutVoid()), S_OK);
    AM_MEDIA_TYPE pcmOnly{};
    pcmOnly.majortype = MEDIATYPE_Audio;
    pcmOnly.subtype = MEDIASUBTYPE_PCM;
    ASSERT_EQ(grabber->SetMediaType(&pcmOnly), S_OK);
    ASSERT_EQ(SetFrames(240), S_OK);
    const SilenceSettings before = Filter()->CurrentSettings();
    EXPECT_EQ(LoadBytes(RecordBytes({Entry(48000, 2, 32, true), 960})), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(Filter()->CurrentSettings(), before);
    EXPECT_EQ(OutPin()->BufferBytes(), 960u);
    EXPECT_TRUE(Connection() == TypeOf(0));
}

// A refused Load has nothing to put back, so a format another thread chose meanwhile stays
// chosen: each SetFormat that returned S_OK is still the choice when its caller looks.
TEST_F(SilenceFilterSettings, ARefusedLoadNeverUndoesAFormatAnotherThreadChose) {
    const Bytes refused = RecordBytes({Entry(8000, 8, 32, true), 0xFFFFFFFFu});
    std::atomic<bool> done{false};
    std::atomic<long> loads{0};
    std::atomic<long> wrongAnswers{0};
    std::thread loader([&] {
        const ComInit com;
        while (!done.load()) {
            if (LoadBytes(refused) != E_INVALIDARG) ++wrongAnswers;
            ++loads;
        }
    });
    const size_t formats[] = {Entry(32000, 1, 16), Entry(44100, 2, 16)};
    int undone = 0, trials = 0;
    // Until both have had their chance to interleave, on a loaded machine too.
    while (trials < 300 || loads.load() < 300) {
        const size_t wanted = formats[trials % 2];
        ASSERT_EQ(Choose(wanted), S_OK);
        if (OutPin()->ChosenFormat() != std::optional<size_t>(wanted)) ++undone;
        ++trials;
    }
    done.store(true);
    loader.join();
    EXPECT_EQ(undone, 0) << "of " << trials << " choices, with " << loads.load()
                         << " refused loads meanwhile";
    EXPECT_EQ(wrongAnswers.load(), 0);
}

// Whatever a filter saves, a new filter of this version loads, holding the same settings and
// saving the same record. A count set while connected in a one-byte format is kept as set, with
// no format chosen, connected or not.
TEST_F(SilenceFilterSettings, WhateverAFilterSavesANewFilterLoadsAndSavesAgain) {
    const uint32_t oneGiB = static_cast<uint32_t>(kMaxAllocatorBytes);
    struct Case {
        const char* name;
        std::optional<size_t> connectIn;  // connected in this format, none chosen afterwards
        bool disconnect;                  // and then taken out of the graph
        std::optional<size_t> chosen;
        std::optional<uint32_t> frames;
    };
    const Case cases[] = {
        {"nothing set", std::nullopt, false, std::nullopt, std::nullopt},
        {"connected in 8000/1/8, none chosen, 500 000 000 frames", Entry(8000, 1, 8), false,
         std::nullopt, 500000000},
        {"the same after the connection", Entry(8000, 1, 8), true, std::nullopt, 500000000},
        {"connected in 8000/1/8, 1 GiB of frames", Entry(8000, 1, 8), false, std::nullopt, oneGiB},
        {"chosen 192000/8/32f, the most frames it holds", std::nullopt, false,
         Entry(192000, 8, 32, true), oneGiB / 32},
        {"chosen 44100/1/16, 441 frames", std::nullopt, false, Entry(44100, 1, 16), 441},
    };
    for (const Case& c : cases) {
        NewFilter();
        if (c.connectIn) {
            ASSERT_EQ(Choose(*c.connectIn), S_OK) << c.name;
            ASSERT_EQ(m_graph->Build(m_created.filter.Get(), &m_collector), S_OK) << c.name;
            ASSERT_EQ(Config()->SetFormat(nullptr), S_OK) << c.name;
            ASSERT_TRUE(Connection() == TypeOf(*c.connectIn)) << c.name;
        }
        if (c.chosen) {
            ASSERT_EQ(Choose(*c.chosen), S_OK) << c.name;
        }
        if (c.frames) {
            ASSERT_EQ(SetFrames(*c.frames), S_OK) << c.name;
        }
        if (c.disconnect) {
            ASSERT_EQ(m_graph->Graph()->RemoveFilter(m_created.filter.Get()), S_OK) << c.name;
        }
        const SilenceSettings settings = Filter()->CurrentSettings();
        EXPECT_EQ(settings, (SilenceSettings{c.chosen, c.frames})) << c.name;
        const ComPtr<IStream> stream = StreamOf({});
        ASSERT_EQ(Persist()->Save(stream.Get(), TRUE), S_OK) << c.name;
        const Bytes saved = ContentsOf(stream.Get());

        NewFilter();
        EXPECT_EQ(LoadBytes(saved), S_OK) << c.name;
        EXPECT_EQ(Filter()->CurrentSettings(), settings) << c.name;
        const ComPtr<IStream> again = StreamOf({});
        ASSERT_EQ(Persist()->Save(again.Get(), TRUE), S_OK) << c.name;
        EXPECT_EQ(ContentsOf(again.Get()), saved) << c.name;
    }
}

// The page's empty frames box: no count, so the buffers hold 10 ms of the format again; a loaded
// record without frames keeps the filter's count.
TEST_F(SilenceFilterSettings, NoFramesKeepsTheCountForARecordAndUnsetsItForThePage) {
    const size_t mono = Entry(44100, 1, 16);
    ASSERT_EQ(SetFrames(4410), S_OK);
    ASSERT_EQ(Filter()->ApplySettings({mono, std::nullopt}, UnnamedFrames::Keep), S_OK);
    EXPECT_EQ(Filter()->CurrentSettings(), (SilenceSettings{mono, 4410}));
    EXPECT_EQ(OutPin()->BufferBytes(), 4410u * 2);
    ASSERT_EQ(Filter()->ApplySettings({mono, std::nullopt}, UnnamedFrames::Unset), S_OK);
    EXPECT_EQ(Filter()->CurrentSettings(), (SilenceSettings{mono, std::nullopt}));
    EXPECT_EQ(OutPin()->BufferBytes(), 441u * 2);
}

// A device entry's bag: none of the filter's values leaves the defaults; usable values apply;
// an unusable one gives the defaults, and Load still succeeds (a failed Load fails the bind).
TEST_F(SilenceFilterSettings, PropertyBagValuesApplyOrLeaveTheDefaults) {
    struct Case {
        const char* name;
        const wchar_t* format;  // null: no value
        std::optional<LONG> frames;
        SilenceSettings expected;
    };
    const Case cases[] = {
        {"no values", nullptr, std::nullopt, {}},
        {"a format", L"44100/1/16", std::nullopt, {Entry(44100, 1, 16), std::nullopt}},
        {"frames", nullptr, 100, {std::nullopt, 100}},
        {"both", L"48000/2/32f", 480, {Entry(48000, 2, 32, true), 480}},
        {"a format off the table", L"44100/3/16", 100, {}},
        {"a format that is no text", L"", std::nullopt, {}},
        {"zero frames", L"44100/1/16", 0, {}},
        {"too many frames", L"8000/1/8", static_cast<LONG>(3u << 29), {}},
        // A DWORD over 2^31 arrives as a negative VT_I4: 3 x 2^30 frames, far too many.
        {"frames over 2^31", nullptr, static_cast<LONG>(0xC0000000u), {}},
    };
    for (const Case& c : cases) {
        NewFilter();
        TestPropertyBag bag;
        if (c.format) bag.texts[kBagFormatValue] = c.format;
        if (c.frames) bag.numbers[kBagFramesValue] = *c.frames;
        bag.texts[L"FriendlyName"] = L"QL Silence Filter";
        ComPtr<IPersistPropertyBag> persist;
        ASSERT_EQ(m_created.filter.As(&persist), S_OK);
        EXPECT_EQ(persist->Load(&bag, nullptr), S_OK) << c.name;
        EXPECT_EQ(Filter()->CurrentSettings(), c.expected) << c.name;
    }
    NewFilter();
    ComPtr<IPersistPropertyBag> persist;
    ASSERT_EQ(m_created.filter.As(&persist), S_OK);
    EXPECT_EQ(persist->InitNew(), S_OK);
    ASSERT_EQ(Choose(Entry(96000, 6, 24)), S_OK);
    ASSERT_EQ(SetFrames(960), S_OK);
    TestPropertyBag saved;
    ASSERT_EQ(persist->Save(&saved, TRUE, TRUE), S_OK);
    EXPECT_EQ(saved.written[kBagFormatValue], L"96000/6/24");
    EXPECT_EQ(saved.written[kBagFramesValue], L"960");
}

TEST_F(SilenceFilterSettings, ItIsASourceAndNamesItsOnePropertyPage) {
    ComPtr<IAMFilterMiscFlags> flags;
    ASSERT_EQ(m_created.filter.As(&flags), S_OK);
    EXPECT_EQ(flags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_SOURCE));
    ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(m_created.filter.As(&pages), S_OK);
    CAUUID ids{};
    ASSERT_EQ(pages->GetPages(&ids), S_OK);
    const CoTaskMemPtr<GUID> owned(ids.pElems);
    ASSERT_EQ(ids.cElems, 1u);
    EXPECT_TRUE(IsEqualGUID(ids.pElems[0], CLSID_QLSilenceSettingsPage));
    EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
}
