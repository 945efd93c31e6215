#include "settings/SettingsStream.h"

#include <vfwmsgs.h>

#include <algorithm>

namespace {

// Reads exactly `bytes`, or says why not: a stream that ends first is not a whole record.
HRESULT ReadExactly(IStream* stream, void* data, ULONG bytes) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(data, bytes, &read);
    if (FAILED(hr)) return hr;
    return read == bytes ? S_OK : VFW_E_INVALID_FILE_FORMAT;
}

HRESULT WriteExactly(IStream* stream, const void* data, ULONG bytes) {
    ULONG written = 0;
    const HRESULT hr = stream->Write(data, bytes, &written);
    if (FAILED(hr)) return hr;
    return written == bytes ? S_OK : STG_E_MEDIUMFULL;
}

}  // namespace

HRESULT ReadSettingsFromStream(IStream* stream, SilenceSettings* settings) {
    BYTE header[kSettingsHeaderBytes];
    if (HRESULT hr = ReadExactly(stream, header, sizeof(header)); FAILED(hr)) return hr;
    uint32_t bodyBytes = 0;
    if (HRESULT hr = ReadSettingsHeader(header, &bodyBytes); FAILED(hr)) return hr;
    BYTE body[kSettingsBodyBytes];
    if (HRESULT hr = ReadExactly(stream, body, sizeof(body)); FAILED(hr)) return hr;
    // Fields a later version added: read past, in pieces (the header bounds their length).
    for (uint32_t rest = bodyBytes - kSettingsBodyBytes; rest > 0;) {
        BYTE skipped[256];
        const ULONG piece = std::min<uint32_t>(rest, sizeof(skipped));
        if (HRESULT hr = ReadExactly(stream, skipped, piece); FAILED(hr)) return hr;
        rest -= piece;
    }
    return DecodeSettingsBody(body, settings);
}

HRESULT WriteSettingsToStream(IStream* stream, const SilenceSettings& settings) {
    const SettingsRecord record = EncodeSettingsRecord(settings);
    return WriteExactly(stream, record.data(), static_cast<ULONG>(record.size()));
}
