/*
 * Deep-copies and frees media types, giving a copy its own format block in COM task memory and its
 * own reference on pUnk. The class's copying constructors and assignments go through CopyFrom,
 * which frees the old contents and then calls CopyMediaType. CreateMediaType and DeleteMediaType
 * do the same for a struct that itself lives in task memory.
 */
#include "baseclasses/MediaType.h"

#include <cstring>

namespace {

void InitDefaults(AM_MEDIA_TYPE& type) {
    std::memset(&type, 0, sizeof(type));
    type.bFixedSizeSamples = TRUE;
    type.bTemporalCompression = FALSE;
    type.lSampleSize = 1;
}

}  // namespace

CMediaType::CMediaType() {
    InitDefaults(*this);
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& other) {
    // CopyFrom frees what this object holds before it copies, so pbFormat and pUnk must already be
    // null here.
    InitDefaults(*this);
    CopyFrom(other);
}

CMediaType::CMediaType(const CMediaType& other)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(other)) {}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other) {
    // Copying a type onto itself would free the format block before reading it.
    if (&other != this) CopyFrom(other);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& other) {
    return *this = static_cast<const AM_MEDIA_TYPE&>(other);
}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

bool CMediaType::operator==(const CMediaType& other) const {
    return IsEqualGUID(majortype, other.majortype) && IsEqualGUID(subtype, other.subtype) &&
           IsEqualGUID(formattype, other.formattype) && cbFormat == other.cbFormat &&
           (cbFormat == 0 || std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0);
}

BOOL CMediaType::SetFormat(const BYTE* format, ULONG length) {
    // The old block is freed first, so format must not point into it.
    ResetFormatBuffer();
    if (length == 0) return TRUE;
    auto* block = static_cast<BYTE*>(::CoTaskMemAlloc(length));
    if (!block) return FALSE;
    std::memcpy(block, format, length);
    pbFormat = block;
    cbFormat = length;
    return TRUE;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat) ::CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

bool CMediaType::IsPartiallySpecified() const {
    return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(subtype, GUID_NULL) ||
           IsEqualGUID(formattype, GUID_NULL);
}

// The wildcards are those of partial: GUID_NULL there accepts whatever this type has, while
// GUID_NULL here matches nothing but GUID_NULL there.
bool CMediaType::MatchesPartial(const CMediaType* partial) const {
    auto admits = [](const GUID& wanted, const GUID& actual) {
        return IsEqualGUID(wanted, GUID_NULL) || IsEqualGUID(wanted, actual);
    };
    if (!admits(partial->majortype, majortype) || !admits(partial->subtype, subtype)) return false;
    // A wildcard format type also leaves the format block uncompared.
    if (IsEqualGUID(partial->formattype, GUID_NULL)) return true;
    return IsEqualGUID(partial->formattype, formattype) && partial->cbFormat == cbFormat &&
           (cbFormat == 0 || std::memcmp(partial->pbFormat, pbFormat, cbFormat) == 0);
}

BOOL CMediaType::CopyFrom(const AM_MEDIA_TYPE& other) {
    FreeMediaType(*this);
    return SUCCEEDED(CopyMediaType(this, &other));
}

// Overwrites target without freeing it, so target may be raw memory but must not own anything yet.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    *target = *source;
    // The struct copy has just duplicated the source's pointer; clearing it keeps a failed
    // allocation below from leaving two owners of one block.
    target->pbFormat = nullptr;
    target->cbFormat = 0;
    if (target->pUnk) target->pUnk->AddRef();
    if (source->cbFormat == 0 || !source->pbFormat) return S_OK;
    target->pbFormat = static_cast<BYTE*>(::CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) return E_OUTOFMEMORY;
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    target->cbFormat = source->cbFormat;
    return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE& type) {
    if (type.pbFormat) ::CoTaskMemFree(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
    if (type.pUnk) type.pUnk->Release();
    type.pUnk = nullptr;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source) {
    auto* copy = static_cast<AM_MEDIA_TYPE*>(::CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!copy) return nullptr;
    if (FAILED(CopyMediaType(copy, source))) {
        // When the format allocation fails the copy already holds a counted pUnk, which has to be
        // released before the struct goes.
        FreeMediaType(*copy);
        ::CoTaskMemFree(copy);
        return nullptr;
    }
    return copy;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return;
    FreeMediaType(*type);
    ::CoTaskMemFree(type);
}
