/*
 * Moves a filter's settings through its IPersistStream: to and from a file with the OLE helpers,
 * and into memory to decode the record's fields. The property page is opened through the filter's
 * own list of pages.
 */
#include "tools/qlprobe/FilterSettings.h"

#include "util/win/ComPtr.h"
#include "Include/QeloFilterInterface.h"

#include <ocidl.h>
#include <olectl.h>
#include <shlwapi.h>

#include <cstring>

namespace {

// Joins the bytes as little-endian: 80 BB 00 00 gives 48000. The top byte is widened first
// because, as an int, 0x80 or more shifted by 24 would reach the sign bit.
uint32_t Read32(const BYTE* at) {
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}
uint16_t Read16(const BYTE* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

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

KeptSettings ReadKeptSettings(IBaseFilter* filter) {
    KeptSettings kept;
    ComPtr<IPersistStream> persist;
    ComPtr<IStream> memory;
    // Save is called directly, not through OleSaveToStream, so no class identifier precedes the
    // record and its signature is at offset 0. FALSE leaves the filter's dirty state alone.
    if (FAILED(filter->QueryInterface(IID_IPersistStream, persist.PutVoid())) ||
        FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, memory.Put())) ||
        FAILED(persist->Save(memory.Get(), FALSE))) {
        return kept;
    }
    BYTE record[QELO_SETTINGS_RECORD_BYTES] = {};
    const LARGE_INTEGER zero{};
    ULONG read = 0;
    // Save left the position behind what it wrote.
    memory->Seek(zero, STREAM_SEEK_SET, nullptr);
    memory->Read(record, sizeof(record), &read);
    if (read < sizeof(record) || std::memcmp(record, "QLSS", 4) != 0) {
        kept.record = KeptSettings::Record::OtherKind;
        return kept;
    }
    kept.record = KeptSettings::Record::Read;
    // The flags say which fields hold a choice; those without their flag stay empty in the result.
    const uint32_t flags = Read32(record + QELO_SETTINGS_OFFSET_FLAGS);
    if (flags & QELO_SETTINGS_FLAG_FORMAT) {
        FormatRequest format;
        format.rate = Read32(record + QELO_SETTINGS_OFFSET_RATE);
        format.channels = Read16(record + QELO_SETTINGS_OFFSET_CHANNELS);
        format.bits = Read16(record + QELO_SETTINGS_OFFSET_BITS);
        format.isFloat = Read16(record + QELO_SETTINGS_OFFSET_KIND) == 1;
        kept.format = format;
    }
    if (flags & QELO_SETTINGS_FLAG_FRAMES)
        kept.frames = Read32(record + QELO_SETTINGS_OFFSET_FRAMES);
    return kept;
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
