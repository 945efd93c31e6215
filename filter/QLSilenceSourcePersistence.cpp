// The filter's settings as hosts keep, show and reload them: IPersistStream, IPersistPropertyBag,
// ISpecifyPropertyPages and IAMFilterMiscFlags, and the settings access of its property page.
// The record and the entry's values are read and written by settings/ (SettingsStream.h,
// DeviceEntryValues.h); every change goes through the pin's IAMStreamConfig::SetFormat path, the
// frames with the format in one step, so each keeps the rules SetFormat has in each state.
// Called on any host thread.
#include "filter/QLSilenceSource.h"

#include "filter/LogTags.h"
#include "log/Log.h"
#include "ids/QLSilenceSourceGuids.h"
#include "settings/DeviceEntryValues.h"
#include "settings/SettingsStream.h"

#include <string>

namespace {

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
    if (HRESULT hr = ReadSettingsFromStream(stream, &settings); FAILED(hr)) {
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
    if (HRESULT hr = WriteSettingsToStream(stream, settings); FAILED(hr)) return hr;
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
    const EntryValues values = ReadEntryValues(bag);
    const EntrySettings read = ReadEntrySettings(values);
    if (!read.unusable.empty()) {
        LogUnusableBagValue(read.unusable, read.refusal);
        return S_OK;
    }
    if (read.settings == SilenceSettings{}) return S_OK;  // none of ours: the defaults, as before
    if (HRESULT hr = ApplySettings(read.settings, UnnamedFrames::Keep); FAILED(hr)) {
        LogUnusableBagValue(NamedEntryValues(values), hr);
        return S_OK;
    }
    LogInfoFormatW(kFilterLogFile, __LINE__, kFilterLogModule,
                   L"%ls IPersistPropertyBag::Load: the device entry's %ls.", kFilterCallSite,
                   EntryValuesSentence(values, UnsetValues::NoneOrZero).c_str());
    MarkClean(CurrentSettings());
    return S_OK;
}

STDMETHODIMP CQLSilenceSource::Save(IPropertyBag* bag, BOOL clearDirty, BOOL) {
    if (!bag) return E_POINTER;
    const SilenceSettings settings = CurrentSettings();
    if (HRESULT hr = WriteEntryValues(bag, EntryValuesOf(settings)); FAILED(hr)) return hr;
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
