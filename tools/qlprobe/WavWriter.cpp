#include "WavWriter.h"

#include <algorithm>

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
    Close();
    m_file.Reset(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_file) return HRESULT_FROM_WIN32(::GetLastError());
    m_format = format;
    m_dataBytes = 0;
    m_truncated = false;
    return WriteHeader();
}

HRESULT WavWriter::WriteHeader() {
    uint8_t header[kHeaderBytes];
    const uint32_t data = static_cast<uint32_t>(m_dataBytes);
    // Chunk tags are four bytes, no terminator.
    std::copy_n("RIFF", 4, header);
    Put32(header + 4, 36 + data);
    std::copy_n("WAVEfmt ", 8, header + 8);
    Put32(header + 16, 16);  // the PCM format chunk: WAVEFORMAT and the sample size
    Put16(header + 20, m_format.wFormatTag);
    Put16(header + 22, m_format.nChannels);
    Put32(header + 24, m_format.nSamplesPerSec);
    Put32(header + 28, m_format.nAvgBytesPerSec);
    Put16(header + 32, m_format.nBlockAlign);
    Put16(header + 34, m_format.wBitsPerSample);
    std::copy_n("data", 4, header + 36);
    Put32(header + 40, data);
    return WriteAll(header, sizeof(header));
}

HRESULT WavWriter::Append(const uint8_t* data, size_t bytes) {
    if (!m_file) return E_UNEXPECTED;
    const uint64_t room = kMaxDataBytes - m_dataBytes;
    if (bytes > room) {
        bytes = static_cast<size_t>(room);
        m_truncated = true;
    }
    while (bytes > 0) {
        const DWORD part = static_cast<DWORD>(std::min<size_t>(bytes, 1u << 30));
        if (HRESULT hr = WriteAll(data, part); FAILED(hr)) return hr;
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
    if (SUCCEEDED(hr) &&
        ::SetFilePointer(m_file.Get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        hr = HRESULT_FROM_WIN32(::GetLastError());
    }
    if (SUCCEEDED(hr)) hr = WriteHeader();
    m_file.Reset();
    return hr;
}

HRESULT WavWriter::WriteAll(const void* data, DWORD bytes) {
    DWORD written = 0;
    if (!::WriteFile(m_file.Get(), data, bytes, &written, nullptr)) {
        return HRESULT_FROM_WIN32(::GetLastError());
    }
    return written == bytes ? S_OK : E_FAIL;
}
