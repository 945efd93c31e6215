/*
 * Writes a WAV file whose length is not known in advance. Open checks the format block, creates
 * the file and writes a header with a data size of 0; Append adds data and counts it; Close goes
 * back to the start and writes the header again with the final size. Both headers have the same
 * length because m_formatBytes does not change in between. Until Close succeeds, the sizes in the
 * file are not the final ones.
 */
#include "tools/qlprobe/WavWriter.h"

#include <algorithm>
#include <cstring>

namespace {

// The largest data chunk whose RIFF size (data + 36 header bytes) still fits 32 bits.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

void Put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
    Put16(at, static_cast<uint16_t>(value));
    Put16(at + 2, static_cast<uint16_t>(value >> 16));
}

}  // namespace

HRESULT WavWriter::Open(const std::wstring& path, const WAVEFORMATEX& format) {
    if (format.wFormatTag != WAVE_FORMAT_PCM) return E_INVALIDARG;
    // Passes 16 bytes, leaving out cbSize, which a plain PCM format does not need.
    return Open(path, reinterpret_cast<const uint8_t*>(&format), sizeof(WAVEFORMAT) + 2);
}

HRESULT WavWriter::Open(const std::wstring& path, const uint8_t* block, size_t bytes) {
    if (!block || bytes < sizeof(WAVEFORMAT) + 2) return E_INVALIDARG;
    // Zeroed first, because a 16-byte PCM block ends before cbSize. The copy also avoids reading
    // the fields through a pointer that may not be aligned.
    WAVEFORMATEX format{};
    std::memcpy(&format, block, std::min(bytes, sizeof(format)));
    uint32_t chunk = 0;
    switch (format.wFormatTag) {
        case WAVE_FORMAT_PCM:
            chunk = sizeof(WAVEFORMAT) + 2;  // with the sample size, without cbSize
            break;
        case WAVE_FORMAT_IEEE_FLOAT:
            chunk = sizeof(WAVEFORMATEX);
            break;
        case WAVE_FORMAT_EXTENSIBLE:
            chunk = sizeof(WAVEFORMATEXTENSIBLE);
            break;
        default:
            return E_INVALIDARG;
    }
    // The tag decides how much is needed: 16 bytes pass for PCM but are too few for float, which
    // takes 18.
    if (bytes < chunk) return E_INVALIDARG;
    // Comes after the checks, so a rejected format leaves a file that is already open untouched.
    Close();
    m_file.Reset(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_file) return HRESULT_FROM_WIN32(::GetLastError());
    std::memcpy(m_format, block, chunk);
    // Bytes 16 and 17 are cbSize. The chunk ends there, so a count of extra bytes from the caller
    // would point past it.
    if (chunk == sizeof(WAVEFORMATEX)) m_format[16] = m_format[17] = 0;  // no extra bytes
    m_formatBytes = chunk;
    m_dataBytes = 0;
    m_truncated = false;
    return WriteHeader();
}

// Writes at the current file position, which must be the start: Open has just created the file,
// and Close seeks back first.
HRESULT WavWriter::WriteHeader() {
    uint8_t header[20 + sizeof(m_format) + 8];
    const uint32_t data = static_cast<uint32_t>(m_dataBytes);
    // Chunk tags are four bytes, no terminator. The format block's fields are little-endian
    // already, as the file wants them.
    std::copy_n("RIFF", 4, header);
    // The 20 covers the WAVE tag (4) and the two chunk headers (8 each). A 16-byte format with
    // 1000 data bytes gives 1036, 8 less than the file's length.
    Put32(header + 4, 20 + m_formatBytes + data);
    std::copy_n("WAVEfmt ", 8, header + 8);
    Put32(header + 16, m_formatBytes);
    std::copy_n(m_format, m_formatBytes, header + 20);
    uint8_t* const dataChunk = header + 20 + m_formatBytes;
    std::copy_n("data", 4, dataChunk);
    Put32(dataChunk + 4, data);
    return WriteAll(header, 28 + m_formatBytes);
}

// Data beyond the limit is dropped and still yields S_OK; m_truncated records the cut.
HRESULT WavWriter::Append(const uint8_t* data, size_t bytes) {
    if (!m_file) return E_UNEXPECTED;
    const uint64_t room = kMaxDataBytes - m_dataBytes;
    if (bytes > room) {
        bytes = static_cast<size_t>(room);
        m_truncated = true;
    }
    while (bytes > 0) {
        // WriteFile takes a 32-bit count, so larger blocks go out in pieces of at most 1 GiB.
        const DWORD part = static_cast<DWORD>(std::min<size_t>(bytes, 1u << 30));
        if (HRESULT hr = WriteAll(data, part); FAILED(hr)) return hr;
        // Counted after the write succeeded, so a failed piece is not included in the header's
        // size.
        m_dataBytes += part;
        data += part;
        bytes -= part;
    }
    return S_OK;
}

HRESULT WavWriter::Close() {
    if (!m_file) return S_OK;
    HRESULT hr = S_OK;
    // A data chunk of odd size takes a pad byte, which the RIFF size does not count.
    if (m_dataBytes % 2 != 0) {
        const uint8_t pad = 0;
        hr = WriteAll(&pad, 1);
    }
    // A move to offset 0 returns 0 on success, so this value can only mean failure here.
    if (SUCCEEDED(hr) &&
        ::SetFilePointer(m_file.Get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        hr = HRESULT_FROM_WIN32(::GetLastError());
    }
    if (SUCCEEDED(hr)) hr = WriteHeader();
    // The handle is released even after a failure, and a second Close then returns S_OK.
    m_file.Reset();
    return hr;
}

HRESULT WavWriter::WriteAll(const void* data, DWORD bytes) {
    DWORD written = 0;
    if (!::WriteFile(m_file.Get(), data, bytes, &written, nullptr)) {
        return HRESULT_FROM_WIN32(::GetLastError());
    }
    // A short write that reports success, with fewer bytes than asked, is treated as a failure.
    return written == bytes ? S_OK : E_FAIL;
}
