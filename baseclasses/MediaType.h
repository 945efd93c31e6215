// CMediaType: an AM_MEDIA_TYPE that owns its format block, plus the helpers that copy and free
// media types handed across COM boundaries (format blocks live in COM task memory, since the
// receiver frees them with CoTaskMemFree), and MediaTypePtr, the owner of a whole type handed out
// in task memory.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <utility>

class CMediaType : public AM_MEDIA_TYPE {
public:
    // Fixed-size samples, no temporal compression, sample size 1, no format.
    CMediaType();
    CMediaType(const AM_MEDIA_TYPE& other);
    CMediaType(const CMediaType& other);
    CMediaType& operator=(const AM_MEDIA_TYPE& other);
    CMediaType& operator=(const CMediaType& other);
    ~CMediaType();

    // Same major type, subtype and format type, and a byte-equal format block.
    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }

    void SetType(const GUID* type) { majortype = *type; }
    void SetSubtype(const GUID* subtype) { this->subtype = *subtype; }
    void SetFormatType(const GUID* type) { formattype = *type; }
    // Copies the block; FALSE when no memory could be had (the type then has no format).
    BOOL SetFormat(const BYTE* format, ULONG length);
    void ResetFormatBuffer();

    // True when this type, with GUID_NULL as a wildcard, admits the other one.
    bool MatchesPartial(const CMediaType* partial) const;
    bool IsPartiallySpecified() const;

private:
    // Leaves *this a plain copy of other with its own format block; FALSE when out of memory.
    BOOL CopyFrom(const AM_MEDIA_TYPE& other);
};

// Deep copy into caller storage; E_OUTOFMEMORY leaves target without a format.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// Frees what an AM_MEDIA_TYPE owns (format block and counted pUnk), not the struct itself.
void FreeMediaType(AM_MEDIA_TYPE& type);
// A copy in COM task memory, as IEnumMediaTypes::Next hands out; null when out of memory.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// Frees a type made by CreateMediaType (or by any COM component for us).
void DeleteMediaType(AM_MEDIA_TYPE* type);

// Owns an AM_MEDIA_TYPE that a call handed out in COM task memory (IAMStreamConfig::GetFormat and
// GetStreamCaps, IEnumMediaTypes::Next) and frees it with DeleteMediaType when it goes: the
// format block, the counted pUnk and the struct itself.
class MediaTypePtr {
public:
    MediaTypePtr() = default;
    // Takes over a type the caller owns.
    explicit MediaTypePtr(AM_MEDIA_TYPE* type) : m_type(type) {}
    MediaTypePtr(const MediaTypePtr&) = delete;
    MediaTypePtr& operator=(const MediaTypePtr&) = delete;
    MediaTypePtr(MediaTypePtr&& other) noexcept : m_type(other.Detach()) {}
    MediaTypePtr& operator=(MediaTypePtr&& other) noexcept {
        if (this != &other) Reset(other.Detach());
        return *this;
    }
    ~MediaTypePtr() { Reset(); }

    // For out parameters: frees the type held first.
    AM_MEDIA_TYPE** Put() {
        Reset();
        return &m_type;
    }
    AM_MEDIA_TYPE* Get() const { return m_type; }
    AM_MEDIA_TYPE* operator->() const { return m_type; }
    AM_MEDIA_TYPE& operator*() const { return *m_type; }
    explicit operator bool() const { return m_type != nullptr; }

    void Reset(AM_MEDIA_TYPE* type = nullptr) { DeleteMediaType(std::exchange(m_type, type)); }
    AM_MEDIA_TYPE* Detach() { return std::exchange(m_type, nullptr); }

private:
    AM_MEDIA_TYPE* m_type = nullptr;
};
