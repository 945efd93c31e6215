/* A host of the QL Silence Filter written in C, that finds the filter as recording programs do:
 * among the audio capture devices. It looks the device up by its name through the system device
 * enumerator (CLSID_AudioInputDeviceCategory), binds its moniker to the filter, prints the
 * format the device records in (the first of the pin's capabilities), sets the frames per buffer
 * through IQeloFilterInterface and reads them back, lets the filter graph render the pin to the
 * default audio renderer and runs the graph for one second.
 *
 * The device must be installed first, for the bitness this program is built for:
 *     qldevice install
 * (or qldevice install --name NAME --format 44100/1/16, then CaptureDeviceHost NAME).
 * Usage: CaptureDeviceHost [DEVICE_NAME]   (default: QL Silence Filter)
 * Exit code 0 when everything worked, 1 when a step failed, 2 when no capture device has the
 * name. Plain C89: it builds as C89, C99 and later, and the interfaces are called through their
 * function tables with the system's COBJMACROS. */
#define COBJMACROS
#include <windows.h>
#include <dshow.h>

#include <stdio.h>

#include "QeloFilterInterface.h"

#define FRAMES_PER_BUFFER 240 /* 5 ms at 48 kHz */
#define DEVICE_NAME_CHARS 256

static int Failed(const char* what, HRESULT hr) {
    if (SUCCEEDED(hr)) return 0;
    printf("%s failed: 0x%08lX\n", what, (unsigned long)hr);
    return 1;
}

static void FreeMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) return;
    if (mt->pbFormat) CoTaskMemFree(mt->pbFormat);
    if (mt->pUnk) IUnknown_Release(mt->pUnk);
    CoTaskMemFree(mt);
}

/* Whether the device behind the moniker has this FriendlyName, as device lists show it. */
static int HasName(IMoniker* moniker, const WCHAR* name) {
    IPropertyBag* bag = NULL;
    VARIANT value;
    int same = 0;
    if (FAILED(IMoniker_BindToStorage(moniker, NULL, NULL, &IID_IPropertyBag, (void**)&bag))) {
        return 0;
    }
    VariantInit(&value);
    if (SUCCEEDED(IPropertyBag_Read(bag, L"FriendlyName", &value, NULL)) && value.vt == VT_BSTR &&
        value.bstrVal) {
        same = lstrcmpW(value.bstrVal, name) == 0;
    }
    VariantClear(&value);
    IPropertyBag_Release(bag);
    return same;
}

/* The moniker of the audio capture device with this name: S_OK, or S_FALSE when there is none. */
static HRESULT FindCaptureDevice(const WCHAR* name, IMoniker** found) {
    ICreateDevEnum* devices = NULL;
    IEnumMoniker* monikers = NULL;
    IMoniker* moniker = NULL;
    HRESULT hr = CoCreateInstance(&CLSID_SystemDeviceEnum, NULL, CLSCTX_INPROC_SERVER,
                                  &IID_ICreateDevEnum, (void**)&devices);
    *found = NULL;
    if (FAILED(hr)) return hr;
    hr = ICreateDevEnum_CreateClassEnumerator(devices, &CLSID_AudioInputDeviceCategory, &monikers,
                                              0);
    ICreateDevEnum_Release(devices);
    if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE; /* S_FALSE: the category is empty */
    while (IEnumMoniker_Next(monikers, 1, &moniker, NULL) == S_OK) {
        if (HasName(moniker, name)) {
            *found = moniker;
            break;
        }
        IMoniker_Release(moniker);
    }
    IEnumMoniker_Release(monikers);
    return *found ? S_OK : S_FALSE;
}

/* The filter's one output pin. */
static HRESULT FindOutputPin(IBaseFilter* filter, IPin** pin) {
    IEnumPins* pins = NULL;
    IPin* candidate = NULL;
    PIN_DIRECTION direction;
    HRESULT hr = IBaseFilter_EnumPins(filter, &pins);
    *pin = NULL;
    if (FAILED(hr)) return hr;
    while (IEnumPins_Next(pins, 1, &candidate, NULL) == S_OK) {
        if (SUCCEEDED(IPin_QueryDirection(candidate, &direction)) && direction == PINDIR_OUTPUT) {
            *pin = candidate;
            break;
        }
        IPin_Release(candidate);
    }
    IEnumPins_Release(pins);
    return *pin ? S_OK : E_FAIL;
}

/* Prints the format the device records in: the pin's first capability, which is the device
 * entry's own format, followed by the others. */
static HRESULT PrintRecordingFormat(IPin* pin) {
    IAMStreamConfig* config = NULL;
    AM_MEDIA_TYPE* mt = NULL;
    AUDIO_STREAM_CONFIG_CAPS caps;
    int count = 0, size = 0;
    HRESULT hr = IPin_QueryInterface(pin, &IID_IAMStreamConfig, (void**)&config);
    if (FAILED(hr)) return hr;
    hr = IAMStreamConfig_GetNumberOfCapabilities(config, &count, &size);
    if (SUCCEEDED(hr) && size != (int)sizeof(caps)) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = IAMStreamConfig_GetStreamCaps(config, 0, &mt, (BYTE*)&caps);
    if (hr == S_OK && mt->pbFormat && mt->cbFormat >= sizeof(WAVEFORMATEX)) {
        const WAVEFORMATEX* wave = (const WAVEFORMATEX*)mt->pbFormat;
        printf("records in: %lu Hz, %u channels, %u bits%s (the first of %d formats)\n",
               (unsigned long)wave->nSamplesPerSec, (unsigned)wave->nChannels,
               (unsigned)wave->wBitsPerSample,
               IsEqualGUID(&mt->subtype, &MEDIASUBTYPE_IEEE_FLOAT) ? " float" : "", count);
    } else if (SUCCEEDED(hr)) {
        hr = E_UNEXPECTED;
    }
    FreeMediaType(mt);
    IAMStreamConfig_Release(config);
    return hr;
}

/* Sets the frames per buffer before the pin connects, and reads back the count in use. */
static HRESULT SetFramesPerBuffer(IBaseFilter* filter, ULONG frames) {
    IQeloFilterInterface* qelo = NULL;
    ULONG major = 0, minor = 0, inUse = 0;
    HRESULT hr = IBaseFilter_QueryInterface(filter, &IID_IQeloFilterInterface, (void**)&qelo);
    if (FAILED(hr)) return hr;
    IQeloFilterInterface_GetProperty(qelo, QELO_PROPERTY_VERSION_MAJOR, &major, 0);
    IQeloFilterInterface_GetProperty(qelo, QELO_PROPERTY_VERSION_MINOR, &minor, 0);
    printf("control interface version %lu.%lu\n", major, minor);
    hr = IQeloFilterInterface_GetProperty(qelo, QELO_PROPERTY_FRAMES_PER_BUFFER, &inUse, 0);
    /* Before version 2.2 the count could not be read back (S_FALSE). */
    if (hr == S_OK) printf("frames per buffer before: %lu\n", inUse);
    hr = IQeloFilterInterface_SetProperty(qelo, QELO_PROPERTY_FRAMES_PER_BUFFER, frames, 0);
    if (SUCCEEDED(hr) && major == QELO_INTERFACE_VERSION_MAJOR &&
        minor >= QELO_INTERFACE_VERSION_MINOR) {
        hr = IQeloFilterInterface_GetProperty(qelo, QELO_PROPERTY_FRAMES_PER_BUFFER, &inUse, 0);
        if (hr == S_OK && inUse != frames) hr = E_UNEXPECTED;
        if (hr == S_OK) printf("frames per buffer: %lu (read back)\n", inUse);
    }
    IQeloFilterInterface_Release(qelo);
    return hr;
}

/* Renders the pin to the default audio renderer and runs the graph for a second. */
static HRESULT RunGraph(IBaseFilter* filter, IPin* output) {
    IGraphBuilder* graph = NULL;
    IMediaControl* media = NULL;
    HRESULT hr = CoCreateInstance(&CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER,
                                  &IID_IGraphBuilder, (void**)&graph);
    if (Failed("creating the filter graph", hr)) return hr;
    hr = IGraphBuilder_AddFilter(graph, filter, L"QL Silence Filter");
    if (!Failed("adding the filter", hr)) {
        hr = IGraphBuilder_Render(graph, output);
        Failed("rendering the output pin", hr);
    }
    if (SUCCEEDED(hr)) {
        hr = IGraphBuilder_QueryInterface(graph, &IID_IMediaControl, (void**)&media);
        Failed("asking for IMediaControl", hr);
    }
    if (SUCCEEDED(hr)) {
        hr = IMediaControl_Run(media);
        if (!Failed("running the graph", hr)) {
            Sleep(1000);
            hr = IMediaControl_Stop(media);
            Failed("stopping the graph", hr);
        }
    }
    if (media) IMediaControl_Release(media);
    IGraphBuilder_Release(graph);
    return hr;
}

static int RunHost(const WCHAR* name) {
    IMoniker* moniker = NULL;
    IBaseFilter* filter = NULL;
    IPin* output = NULL;
    int code = 1;
    char shown[2 * DEVICE_NAME_CHARS] = "";
    HRESULT hr = FindCaptureDevice(name, &moniker);
    /* The name as the console shows narrow text. */
    WideCharToMultiByte(CP_ACP, 0, name, -1, shown, (int)sizeof(shown), NULL, NULL);
    if (Failed("listing the audio capture devices", hr)) return 1;
    if (hr == S_FALSE) {
        printf("no audio capture device named \"%s\" (install it with qldevice install)\n", shown);
        return 2;
    }
    hr = IMoniker_BindToObject(moniker, NULL, NULL, &IID_IBaseFilter, (void**)&filter);
    IMoniker_Release(moniker);
    if (Failed("binding the capture device (is QLSilenceSource.dll registered?)", hr)) return 1;
    printf("device: %s\n", shown);
    if (!Failed("finding the output pin", FindOutputPin(filter, &output)) &&
        !Failed("reading the pin's formats", PrintRecordingFormat(output)) &&
        !Failed("setting the frames per buffer", SetFramesPerBuffer(filter, FRAMES_PER_BUFFER)) &&
        SUCCEEDED(RunGraph(filter, output))) {
        printf("recorded for 1 s: ok\n");
        code = 0;
    }
    if (output) IPin_Release(output);
    IBaseFilter_Release(filter);
    return code;
}

int main(int argc, char** argv) {
    WCHAR name[DEVICE_NAME_CHARS];
    int code;
    lstrcpynW(name, QELO_DEFAULT_DEVICE_NAME, DEVICE_NAME_CHARS);
    if (argc > 1 && !MultiByteToWideChar(CP_ACP, 0, argv[1], -1, name, DEVICE_NAME_CHARS)) {
        printf("the device name is too long\n");
        return 1;
    }
    if (Failed("CoInitializeEx", CoInitializeEx(NULL, COINIT_MULTITHREADED))) return 1;
    code = RunHost(name);
    CoUninitialize();
    return code;
}
