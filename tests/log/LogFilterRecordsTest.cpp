// The filter's own records, as a collector receives them while a host builds and runs a graph
// with the filter and a Null Renderer.
#include <gtest/gtest.h>

#include <dshow.h>

#include <algorithm>
#include <regex>

#include "util/win/ComPtr.h"
#include "util/win/FilterPins.h"
#include "tests/log/LogTestSupport.h"
#include "filter/QLSilenceSource.h"
#include "ids/StockFilterIds.h"
#include "tests/common/TestPropertyBag.h"

using namespace logtest;

namespace {

struct Record {
    std::string message;
    int level = 0;
    std::string module;
    std::string file;
};

// Splits a record of any thread; a record that does not have the writer's shape stays empty.
Record Parse(const std::string& record) {
    static const std::regex shape(
        R"(^\d\d:\d\d:\d\d:\d\d\d,\[t:0x[0-9a-f]+\] : (.*) \[L=(-?\d+)\]\[M=([^\]]*)\]\[F=(.*): \d+\]\r\n$)");
    std::smatch match;
    if (!std::regex_match(record, match, shape)) return {};
    return {match[1], std::stoi(match[2]), match[3], match[4]};
}

struct Expected {
    const char* message;
    int level;
    const char* file;
};

// Builds silence source -> Null Renderer, runs, stops and takes the graph and filter apart.
void BuildRunAndRelease() {
    HRESULT hr = E_FAIL;
    CUnknown* object = CQLSilenceSource::CreateInstance(nullptr, &hr);
    ASSERT_TRUE(object);
    ASSERT_HRESULT_SUCCEEDED(hr);
    ComPtr<IBaseFilter> source;
    ASSERT_HRESULT_SUCCEEDED(
        object->NonDelegatingQueryInterface(IID_IBaseFilter, source.PutVoid()));
    {
        // A host asking for the filter's clock itself.
        ComPtr<IReferenceClock> clock;
        EXPECT_HRESULT_SUCCEEDED(source->QueryInterface(IID_IReferenceClock, clock.PutVoid()));
    }
    ComPtr<IGraphBuilder> graph;
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IGraphBuilder, graph.PutVoid()));
    ComPtr<IBaseFilter> renderer;
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_NullRendererFilter, nullptr,
                                              CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                              renderer.PutVoid()));
    ASSERT_HRESULT_SUCCEEDED(graph->AddFilter(source.Get(), L"QL Silence Filter"));
    ASSERT_HRESULT_SUCCEEDED(graph->AddFilter(renderer.Get(), L"Null Renderer"));
    ComPtr<IPin> out = FindFirstPin(source.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> in = FindFirstPin(renderer.Get(), PINDIR_INPUT);
    ASSERT_TRUE(out && in);
    ASSERT_HRESULT_SUCCEEDED(graph->ConnectDirect(out.Get(), in.Get(), nullptr));

    ComPtr<IMediaControl> control;
    ASSERT_HRESULT_SUCCEEDED(graph->QueryInterface(IID_IMediaControl, control.PutVoid()));
    ASSERT_HRESULT_SUCCEEDED(control->Run());
    OAFilterState state;
    control->GetState(10000, &state);
    Sleep(50);  // a few buffers
    EXPECT_HRESULT_SUCCEEDED(control->Stop());
    graph->RemoveFilter(source.Get());
}

}  // namespace

TEST(LogFilterRecords, AppearAsTheFilterWritesThem) {
    LoggingOn logging;
    ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    BuildRunAndRelease();
    CoUninitialize();

    // The destructor's record is the last the filter writes.
    ASSERT_TRUE(logging.collector.WaitFor([](const auto& records) {
        return !records.empty() &&
               Parse(records.back()).message == "CQeloFilterInterface::~CQeloFilterInterface";
    }));
    std::vector<Record> records;
    for (const auto& text : logging.collector.Records()) {
        records.push_back(Parse(text));
        EXPECT_FALSE(records.back().message.empty()) << "not in the record format: " << text;
    }

    // In the order the filter's life writes them; other records may stand between.
    const Expected lifeline[] = {
        {"CQeloFilterInterface::CQeloFilterInterface", 7, "QeloFilterInterface"},
        {"Qelo Silence Pin is created successfully.", 6, "QLSilenceSource"},
        {"AudioSrc:: NonDelegatingQueryInterface(IID_IReferenceClock).", 6, "QLSilenceSource"},
        {"Qelo Silence Pin:: Entered GetMediaType.", 6, "QLSilenceSource"},
        {"Qelo Audio Pin:: Leaving GetMediaType.", 6, "QLSilenceSource"},
        {"Qelo Silence Pin:: Entered DecideBufferSize.", 6, "QLSilenceSource"},
        {"Qelo Silence Pin:: Leaving DecideBufferSize.", 6, "QLSilenceSource"},
        {"CQeloFilterInterface::~CQeloFilterInterface", 7, "QeloFilterInterface"},
    };
    auto next = records.begin();
    for (const Expected& step : lifeline) {
        next = std::find_if(next, records.end(),
                            [&](const Record& r) { return r.message == step.message; });
        ASSERT_NE(records.end(), next) << "missing or out of order: " << step.message;
        EXPECT_EQ(step.level, next->level) << step.message;
        EXPECT_EQ("MODULE", next->module) << step.message;
        EXPECT_EQ(step.file, next->file) << step.message;
        ++next;
    }
    // Each record text is one of the filter's; none is an error in a graph that connects.
    for (const Record& r : records) EXPECT_NE(3, r.level) << r.message;
}

// A device entry's value the filter cannot use is named in an error record; the filter keeps
// its defaults and the load succeeds (the bind must not fail).
TEST(LogFilterRecords, AnUnusableDeviceEntryValueIsNamedInAnErrorRecord) {
    LoggingOn logging;
    ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    struct Case {
        const wchar_t* format;
        LONG frames;
        const char* named;
    };
    const Case cases[] = {
        {L"44100/3/16", 441, "SilenceFormat \"44100/3/16\" cannot be used (0x80040200)"},
        {L"8000/1/8", 3 << 29,
         "SilenceFormat \"8000/1/8\" with SilenceFramesPerBuffer 1610612736 "
         "cannot be used (0x80070057)"},
    };
    for (const Case& c : cases) {
        HRESULT hr = E_FAIL;
        CUnknown* object = CQLSilenceSource::CreateInstance(nullptr, &hr);
        ASSERT_TRUE(object);
        ComPtr<IPersistPropertyBag> persist;
        ASSERT_HRESULT_SUCCEEDED(
            object->NonDelegatingQueryInterface(IID_IPersistPropertyBag, persist.PutVoid()));
        qltest::TestPropertyBag bag;
        bag.texts[L"SilenceFormat"] = c.format;
        bag.numbers[L"SilenceFramesPerBuffer"] = c.frames;
        EXPECT_EQ(S_OK, persist->Load(&bag, nullptr));
        ASSERT_TRUE(logging.collector.WaitFor([&](const auto& records) {
            return std::any_of(records.begin(), records.end(), [&](const std::string& text) {
                const Record r = Parse(text);
                return r.level == 3 && r.message.find(c.named) != std::string::npos;
            });
        })) << c.named;
    }
    CoUninitialize();
}
