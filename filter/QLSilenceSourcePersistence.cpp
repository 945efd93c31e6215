// The filter's settings as hosts keep, show and reload them: IPersistStream, IPersistPropertyBag,
// ISpecifyPropertyPages and IAMFilterMiscFlags, and the settings access of its property page.
// Every change goes through the pin's IAMStreamConfig::SetFormat path, the frames with the format
// in one step, so each keeps the rules SetFormat has in each state. Called on any host thread.
#include "filter/QLSilenceSource.h"

#include "filter/LogTags.h"
#include "log/Log.h"
#include "ids/QLSilenceSourceGuids.h"
#include "settings/SettingsRecord.h"
#include "util/win/Variant.h"

#include <oleauto.h>

#include <algorithm>
#include <string>

namespace {

HRESULT WriteExactly(IStream* stream, const void* data, ULONG bytes) {
    ULONG written = 0;
    const HRESULT hr = stream->Write(data, bytes, &written);
    if (FAILED(hr)) return hr;
    return written == bytes ? S_OK : STG_E_MEDIUMFULL;
}

// A bag's value as text or as a number: the registry behind a device entry gives REG_SZ as a
// BSTR and REG_DWORD as a 4-byte integer; other types are converted as the bag allows.
std::optional<std::wstring> ReadBagText(IPropertyBag* bag, const wchar_t* name) {
    Variant value;
    if (FAILED(bag->Read(name, value.Get(), nullptr))) return std::nullopt;
    if (value.Get()->vt != VT_BSTR &&
        FAILED(::VariantChangeType(value.Get(), value.Get(), 0, VT_BSTR))) {
        return std::wstring(L"(not text)");
    }
    const BSTR text = value.Get()->bstrVal;
    return text ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
}

std::optional<uint32_t> ReadBagNumber(IPropertyBag* bag, const wchar_t* name, bool* unreadable) {
    Variant value;
    if (FAILED(bag->Read(name, value.Get(), nullptr))) return std::nullopt;
    // A REG_DWORD comes as VT_I4: its 32 bits are the unsigned count.
    if (value.Get()->vt == VT_I4) return static_cast<uint32_t>(value.Get()->lVal);
    if (FAILED(::VariantChangeType(value.Get(), value.Get(), 0, VT_UI4))) {
        *unreadable = true;
        return std::nullopt;
    }
    return value.Get()->ulVal;
}

void LogUnusableBagValue(const std::wstring& what, HRESULT hr) {
    LogWriteFormatW(kFilterLogFile, __LINE__, kFilterLogModule, LOG_LEVEL_ERROR,
                    L"%ls IPersistPropertyBag::Load: %ls cannot be used (0x%08lX); the filter "
                    L"keeps its defaults.",
                    kFilterCallSite, what.c_str(), static_cast<unsigned long>(hr));
}

}  // namespace

STDMETHODIMP CQLSilenceSource::GetClassID(CLSID* clsid) {
    return CSource::GetClassID(clsid);
}

// ---- The settings, read and applied through the pin's own paths ----

SilenceSettings CQLSilenceSource::CurrentSettings() {
    return m_pPin->Settings();
}

size_t CQLSilenceSource::StreamFormatIndex() {
    return static_cast<size_t>(&m_pPin->StreamFormat() - kSilenceFormatTable.data());
}

uint32_t CQLSilenceSource::ConnectionBufferBytes() {
    ALLOCATOR_PROPERTIES props{};
    if (m_pPin->GetAllocatorProperties(&props) != S_OK || props.cbBuffer <= 0) return 0;
    return static_cast<uint32_t>(props.cbBuffer);
}

// Checked whole first, then applied by the pin in one step: a refusal finds nothing changed and
// has nothing to put back, so it can never undo what another caller set meanwhile.
HRESULT CQLSilenceSource::ApplySettings(const SilenceSettings& settings, UnnamedFrames unnamed) {
    if (!AreApplicableSettings(settings)) return E_INVALIDARG;
    return m_pPin->ApplySettings(settings, unnamed);
}

void CQLSilenceSource::MarkClean(const SilenceSettings& settings) {
    CAutoLock lock(&m_cleanLock);
    m_cleanSettings = settings;
}

// ---- IPersistStream ----

STDMETHODIMP CQLSilenceSource::IsDirty() {
    const SilenceSettings now = CurrentSettings();
    CAutoLock lock(&m_cleanLock);
    return now == m_cleanSettings ? S_FALSE : S_OK;
}

STDMETHODIMP CQLSilenceSource::Load(IStream* stream) {
    if (!stream) return E_POINTER;
    SilenceSettings settings;
    if (HRESULT hr = ReadSettingsRecord(stream, &settings); FAILED(hr)) {
        LogWriteFormatW(kFilterLogFile, __LINE__, kFilterLogModule, LOG_LEVEL_ERROR,
                        L"%ls IPersistStream::Load refused the stream (0x%08lX).", kFilterCallSite,
                        static_cast<unsigned long>(hr));
        return hr;
    }
    if (HRESULT hr = ApplySettings(settings, UnnamedFrames::Keep); FAILED(hr)) return hr;
    MarkClean(CurrentSettings());
    return S_OK;
}

STDMETHODIMP CQLSilenceSource::Save(IStream* stream, BOOL clearDirty) {
    if (!stream) return E_POINTER;
    const SilenceSettings settings = CurrentSettings();
    const SettingsRecord record = EncodeSettingsRecord(settings);
    if (HRESULT hr = WriteExactly(stream, record.data(), static_cast<ULONG>(record.size()));
        FAILED(hr)) {
        return hr;
    }
    if (clearDirty) MarkClean(settings);
    return S_OK;
}

STDMETHODIMP CQLSilenceSource::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    size->QuadPart = kSettingsRecordBytes;
    return S_OK;
}

// ---- IPersistPropertyBag ----

STDMETHODIMP CQLSilenceSource::InitNew() {
    return S_OK;
}

STDMETHODIMP CQLSilenceSource::Load(IPropertyBag* bag, IErrorLog*) {
    if (!bag) return E_POINTER;
    bool framesUnreadable = false;
    BagValues values;
    values.formatText = ReadBagText(bag, kBagFormatValue);
    values.frames = ReadBagNumber(bag, kBagFramesValue, &framesUnreadable);
    if (framesUnreadable) {
        LogUnusableBagValue(std::wstring(kBagFramesValue) + L" (not a number)", E_INVALIDARG);
        return S_OK;
    }
    const BagSettings read = ReadBagValues(values);
    if (!read.unusable.empty()) {
        LogUnusableBagValue(read.unusable, VFW_E_INVALIDMEDIATYPE);
        return S_OK;
    }
    if (read.settings == SilenceSettings{}) return S_OK;  // none of ours: the defaults, as before
    if (HRESULT hr = ApplySettings(read.settings, UnnamedFrames::Keep); FAILED(hr)) {
        std::wstring what = std::wstring(kBagFramesValue) + L" " +
                            std::to_wstring(read.settings.framesPerBuffer.value_or(0));
        if (values.formatText)
            what = std::wstring(kBagFormatValue) + L" \"" + *values.formatText + L"\" with " + what;
        LogUnusableBagValue(what, hr);
        return S_OK;
    }
    LogInfoFormatW(kFilterLogFile, __LINE__, kFilterLogModule,
                   L"%ls IPersistPropertyBag::Load: the device entry's format %ls, frames per "
                   L"buffer %lu.",
                   kFilterCallSite, values.formatText ? values.formatText->c_str() : L"(none)",
                   static_cast<unsigned long>(read.settings.framesPerBuffer.value_or(0)));
    MarkClean(CurrentSettings());
    return S_OK;
}

STDMETHODIMP CQLSilenceSource::Save(IPropertyBag* bag, BOOL clearDirty, BOOL) {
    if (!bag) return E_POINTER;
    const SilenceSettings settings = CurrentSettings();
    if (settings.format) {
        Variant text;
        text.Get()->vt = VT_BSTR;
        text.Get()->bstrVal =
            ::SysAllocString(SilenceFormatText(kSilenceFormatTable[*settings.format]).c_str());
        if (!text.Get()->bstrVal) return E_OUTOFMEMORY;
        if (HRESULT hr = bag->Write(kBagFormatValue, text.Get()); FAILED(hr)) return hr;
    }
    if (settings.framesPerBuffer) {
        Variant frames;
        frames.Get()->vt = VT_I4;
        frames.Get()->lVal = static_cast<LONG>(*settings.framesPerBuffer);
        if (HRESULT hr = bag->Write(kBagFramesValue, frames.Get()); FAILED(hr)) return hr;
    }
    if (clearDirty) MarkClean(settings);
    return S_OK;
}

// ---- ISpecifyPropertyPages, IAMFilterMiscFlags ----

STDMETHODIMP CQLSilenceSource::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    pages->pElems = static_cast<GUID*>(::CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) {
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->cElems = 1;
    pages->pElems[0] = CLSID_QLSilenceSettingsPage;
    return S_OK;
}

STDMETHODIMP_(ULONG) CQLSilenceSource::GetMiscFlags() {
    return AM_FILTER_MISC_FLAGS_IS_SOURCE;
}
