// Writes audio as a standard RIFF/WAVE file: the header first with the sizes left open, the
// data as it comes, the sizes filled in at Close. The format chunk is the stream's own format
// block: a 16-byte PCM WAVEFORMAT for plain PCM (as every player expects), the whole
// WAVEFORMATEX for IEEE float and the WAVEFORMATEXTENSIBLE where the stream uses one. Used by the
// probe's main thread only.
#pragma once

#include "util/win/UniqueHandle.h"

#include <windows.h>
#include <mmreg.h>

#include <cstdint>
#include <string>

class WavWriter {
public:
    WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    // An open file is closed with its sizes written.
    ~WavWriter() { Close(); }

    // Creates (or replaces) the file. Only plain PCM is written: any other format tag is refused.
    HRESULT Open(const std::wstring& path, const WAVEFORMATEX& format);
    // The same for a whole format block: PCM, IEEE float or WAVEFORMATEXTENSIBLE.
    HRESULT Open(const std::wstring& path, const uint8_t* block, size_t bytes);
    // Appends data; bytes beyond what a WAV file can count (4 GiB) are dropped and
    // Truncated() says so.
    HRESULT Append(const uint8_t* data, size_t bytes);
    HRESULT Close();

    bool IsOpen() const { return static_cast<bool>(m_file); }
    uint64_t DataBytes() const { return m_dataBytes; }
    bool Truncated() const { return m_truncated; }

    // Of a plain PCM file.
    static constexpr uint32_t kHeaderBytes = 44;

private:
    HRESULT WriteAll(const void* data, DWORD bytes);
    HRESULT WriteHeader();

    UniqueHandle m_file;
    uint8_t m_format[sizeof(WAVEFORMATEXTENSIBLE)]{};
    uint32_t m_formatBytes = 0;  // of the format chunk
    uint64_t m_dataBytes = 0;
    bool m_truncated = false;
};
