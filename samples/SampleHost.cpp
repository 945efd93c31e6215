// A minimal host of the QL Silence Filter: creates the filter, sets its frames per buffer through
// IQeloFilterInterface before its output pin connects, lets the filter graph render the pin to
// the default audio renderer, runs the graph for two seconds and stops it. It prints the buffer
// size the pin and the renderer agreed on, which follows from the frames per buffer (4 bytes a
// frame). QLSilenceSource.dll must be registered for the bitness this program is built for.
// Exit code 0 when everything worked, 1 otherwise.
#include <windows.h>
#include <dshow.h>

#include <cstdio>

#include "QeloFilterInterface.h"

namespace {

constexpr ULONG kFramesPerBuffer = 240;  // 5 ms at 48 kHz
constexpr long kBytesPerFrame = 4;       // 2 channels of 16 bits

// Releases a COM interface when it goes.
template <typename T>
class Ref {
public:
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (m_p) m_p->Release();
    }
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    T** put() { return &m_p; }
    void** put_void() { return reinterpret_cast<void**>(&m_p); }

private:
    T* m_p = nullptr;
};

bool Failed(const char* what, HRESULT hr) {
    if (SUCCEEDED(hr)) return false;
    std::printf("%s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
    return true;
}

// The filter's one output pin.
HRESULT FindOutputPin(IBaseFilter* filter, IPin** pin) {
    Ref<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(pins.put());
    if (FAILED(hr)) return hr;
    IPin* candidate = nullptr;
    while (pins->Next(1, &candidate, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(candidate->QueryDirection(&direction)) && direction == PINDIR_OUTPUT) {
            *pin = candidate;
            return S_OK;
        }
        candidate->Release();
    }
    return E_FAIL;
}

// The buffer size of the allocator the output pin delivers with, once it is connected.
HRESULT AgreedBufferSize(IPin* output, long* bytes) {
    Ref<IPin> input;
    HRESULT hr = output->ConnectedTo(input.put());
    if (FAILED(hr)) return hr;
    Ref<IMemInputPin> memInput;
    hr = input->QueryInterface(IID_IMemInputPin, memInput.put_void());
    if (FAILED(hr)) return hr;
    Ref<IMemAllocator> allocator;
    hr = memInput->GetAllocator(allocator.put());
    if (FAILED(hr)) return hr;
    ALLOCATOR_PROPERTIES properties = {};
    hr = allocator->GetProperties(&properties);
    if (SUCCEEDED(hr)) *bytes = properties.cbBuffer;
    return hr;
}

int RunHost() {
    Ref<IGraphBuilder> graph;
    if (Failed("creating the filter graph",
               CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                graph.put_void()))) {
        return 1;
    }
    Ref<IBaseFilter> filter;
    if (Failed("creating the QL Silence Filter (is QLSilenceSource.dll registered?)",
               CoCreateInstance(CLSID_QLSilenceSource, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IBaseFilter, filter.put_void()))) {
        return 1;
    }

    Ref<IQeloFilterInterface> control;
    if (Failed("asking for IQeloFilterInterface",
               filter->QueryInterface(IID_IQeloFilterInterface, control.put_void()))) {
        return 1;
    }
    ULONG major = 0, minor = 0;
    control->GetProperty(QELO_PROPERTY_VERSION_MAJOR, &major, 0);
    control->GetProperty(QELO_PROPERTY_VERSION_MINOR, &minor, 0);
    std::printf("control interface version %lu.%lu\n", major, minor);
    // Before the pin connects, so that the allocator's buffers are sized for it too.
    if (Failed("setting the frames per buffer",
               control->SetProperty(QELO_PROPERTY_FRAMES_PER_BUFFER, kFramesPerBuffer, 0))) {
        return 1;
    }

    if (Failed("adding the filter", graph->AddFilter(filter.get(), L"QL Silence Filter"))) {
        return 1;
    }
    Ref<IPin> output;
    if (Failed("finding the output pin", FindOutputPin(filter.get(), output.put())) ||
        Failed("rendering the output pin", graph->Render(output.get()))) {
        return 1;
    }
    long bytes = 0;
    if (Failed("reading the agreed buffer size", AgreedBufferSize(output.get(), &bytes))) {
        return 1;
    }
    std::printf("buffer size: %ld bytes (%ld frames)\n", bytes, bytes / kBytesPerFrame);
    if (bytes != static_cast<long>(kFramesPerBuffer) * kBytesPerFrame) {
        std::printf("expected %lu frames per buffer\n", kFramesPerBuffer);
        return 1;
    }

    Ref<IMediaControl> media;
    if (Failed("asking for IMediaControl",
               graph->QueryInterface(IID_IMediaControl, media.put_void())) ||
        Failed("running the graph", media->Run())) {
        return 1;
    }
    Sleep(2000);
    if (Failed("stopping the graph", media->Stop())) return 1;
    std::printf("ran for 2 s: ok\n");
    return 0;
}

}  // namespace

int main() {
    if (Failed("CoInitializeEx", CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
    const int code = RunHost();
    CoUninitialize();
    return code;
}
