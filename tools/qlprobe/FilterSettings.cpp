#include "tools/qlprobe/FilterSettings.h"

#include "util/win/ComPtr.h"
#include "settings/SettingsStream.h"

#include <ocidl.h>
#include <olectl.h>
#include <shlwapi.h>

namespace {

HRESULT OpenFile(const std::wstring& path, DWORD mode, IStream** stream) {
    return ::SHCreateStreamOnFileEx(path.c_str(), mode, FILE_ATTRIBUTE_NORMAL,
                                    (mode & STGM_CREATE) != 0, nullptr, stream);
}

}  // namespace

HRESULT SaveFilterToFile(IBaseFilter* filter, const std::wstring& path, ULONG* bytes) {
    ComPtr<IPersistStream> persist;
    // Asked for before the file is opened, so a filter that cannot persist leaves an existing file
    // as it was.
    if (HRESULT hr = filter->QueryInterface(IID_IPersistStream, persist.PutVoid()); FAILED(hr)) {
        return hr;
    }
    ComPtr<IStream> file;
    if (HRESULT hr = OpenFile(path, STGM_CREATE | STGM_WRITE, file.Put()); FAILED(hr)) return hr;
    if (HRESULT hr = ::OleSaveToStream(persist.Get(), file.Get()); FAILED(hr)) return hr;
    STATSTG stat{};
    // The save has succeeded by now; without a size, *bytes keeps the caller's value.
    if (SUCCEEDED(file->Stat(&stat, STATFLAG_NONAME))) *bytes = stat.cbSize.LowPart;
    return S_OK;
}

HRESULT LoadFilterFromFile(const std::wstring& path, IBaseFilter** filter) {
    ComPtr<IStream> file;
    if (HRESULT hr = OpenFile(path, STGM_READ, file.Put()); FAILED(hr)) return hr;
    return ::OleLoadFromStream(file.Get(), IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

KeptSettings KeptSettingsOfRecord(IStream* stream) {
    KeptSettings kept;
    SilenceSettings settings;
    if (FAILED(ReadSettingsFromStream(stream, &settings))) {
        kept.record = KeptSettings::Record::OtherKind;
        return kept;
    }
    kept.record = KeptSettings::Record::Read;
    if (settings.format) {
        const PcmFormat& format = kSilenceFormatTable[*settings.format];
        kept.format = FormatRequest{format.framesPerSecond, format.channels, format.bitsPerSample,
                                    format.isFloat};
    }
    kept.frames = settings.framesPerBuffer;
    return kept;
}

KeptSettings ReadKeptSettings(IBaseFilter* filter) {
    ComPtr<IPersistStream> persist;
    ComPtr<IStream> memory;
    if (FAILED(filter->QueryInterface(IID_IPersistStream, persist.PutVoid())) ||
        FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, memory.Put())) ||
        FAILED(persist->Save(memory.Get(), FALSE))) {
        return KeptSettings{};
    }
    const LARGE_INTEGER zero{};
    memory->Seek(zero, STREAM_SEEK_SET, nullptr);
    return KeptSettingsOfRecord(memory.Get());
}

HRESULT ShowPropertyPages(IBaseFilter* filter) {
    ComPtr<ISpecifyPropertyPages> specify;
    if (HRESULT hr = filter->QueryInterface(IID_ISpecifyPropertyPages, specify.PutVoid());
        FAILED(hr)) {
        return hr;
    }
    CAUUID pages{};
    if (HRESULT hr = specify->GetPages(&pages); FAILED(hr)) return hr;
    IUnknown* objects[] = {filter};
    // The page array from GetPages belongs to the caller, so the result is held until the array is
    // freed, on failure too.
    const HRESULT hr = ::OleCreatePropertyFrame(nullptr, 0, 0, L"QL Silence Filter", 1, objects,
                                                pages.cElems, pages.pElems, 0, 0, nullptr);
    ::CoTaskMemFree(pages.pElems);
    return hr;
}
