// CQLSilenceSource, the QL Silence Filter: a source filter with one silence output pin, its own
// performance-counter reference clock, and the private control interface. Every interface,
// the clock's and the private one's included, shares the filter's identity and count.
// Created by the module's class factory; called from the graph's and the host's threads.
//
// What hosts keep of it, in QLSilenceSourcePersistence.cpp: the settings through IPersistStream (a
// saved filter) and IPersistPropertyBag (a device entry's own format), the property page it names
// through ISpecifyPropertyPages, and IAMFilterMiscFlags (a source).
#pragma once

#include "util/win/CritSec.h"
#include "clock/PerfCounterClock.h"
#include "filter/QeloFilterInterfaceBase.h"
#include "filter/QLSilenceSourceOutputPin.h"
#include "settings/SilenceSettingsAccess.h"
#include "baseclasses/Source.h"

#include <ocidl.h>

class CQLSilenceSource : public CSource,
                         public CQeloFilterInterface,
                         public IPersistStream,
                         public IPersistPropertyBag,
                         public ISpecifyPropertyPages,
                         public IAMFilterMiscFlags,
                         public ISilenceSettingsAccess {
public:
    // The class table's creation function. Stores E_OUTOFMEMORY and returns null when the filter
    // cannot be built; a filter whose clock could not start is returned with the clock's failure
    // code, for the class factory to delete.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    ~CQLSilenceSource() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // A live source cannot cue data while paused: it answers VFW_S_CANT_CUE then, so that the
    // graph does not wait for a first sample before it runs.
    STDMETHODIMP GetState(DWORD timeoutMs, FILTER_STATE* state) override;

    // Keeps the clock choice, and tells the pin, which paces against it.
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;

    // IQeloFilterInterface: properties 0 and 1 read 2 and 1; property 3 sets the sample frames
    // per buffer, of the format the pin streams in (4 bytes each in the default format).
    STDMETHODIMP GetProperty(ULONG id, ULONG* value, ULONG_PTR reserved) override;
    STDMETHODIMP SetProperty(ULONG id, ULONG_PTR value, ULONG_PTR reserved) override;

    // IPersist, for IBaseFilter, IPersistStream and IPersistPropertyBag alike: the filter's class.
    STDMETHODIMP GetClassID(CLSID* clsid) override;
    // IPersistStream: the settings record of SettingsRecord.h. Load checks it whole (frames no
    // buffer of their format holds are E_INVALIDARG) and applies it in one step by SetFormat's
    // rules, in the same states; a record that is not ours, of another major version, short or
    // naming a format off the table is VFW_E_INVALID_FILE_FORMAT, and a refusal changes nothing.
    // Whatever Save writes, a new filter loads. IsDirty: S_OK while the settings
    // differ from those of the last Load or of the last Save that cleared the mark.
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(IStream* stream) override;
    STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;
    // IPersistPropertyBag: the device entry's values (the table of DeviceEntryValues.h). Load
    // always succeeds, since a failed Load fails the host's whole bind: values it cannot use
    // leave the defaults and are named in a log record.
    STDMETHODIMP InitNew() override;
    STDMETHODIMP Load(IPropertyBag* bag, IErrorLog* log) override;
    STDMETHODIMP Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override;
    // ISpecifyPropertyPages: the filter's one page, CLSID_QLSilenceSettingsPage.
    STDMETHODIMP GetPages(CAUUID* pages) override;
    // IAMFilterMiscFlags: AM_FILTER_MISC_FLAGS_IS_SOURCE.
    STDMETHODIMP_(ULONG) GetMiscFlags() override;
    // ISilenceSettingsAccess, for the property page.
    SilenceSettings CurrentSettings() override;
    size_t StreamFormatIndex() override;
    bool StreamConnected() override { return m_pPin->IsConnected(); }
    uint32_t ConnectionBufferBytes() override;
    HRESULT ApplySettings(const SilenceSettings& settings, UnnamedFrames unnamed) override;

    CQLSilenceSourceOutputPin* OutputPin() const { return m_pPin; }

protected:
    CQLSilenceSource(LPUNKNOWN outer, HRESULT* phr);

private:
    CPerfCounterClock m_clock;
    // Not owned: the pin array owns it, and the destructor deletes it (DeletePins) while m_clock,
    // which it paces against, still exists.
    CQLSilenceSourceOutputPin* m_pPin = nullptr;
    // The settings as last loaded or saved with the dirty mark cleared; IsDirty compares the
    // present ones with them.
    CCritSec m_cleanLock;
    SilenceSettings m_cleanSettings GUARDED_BY(m_cleanLock);
    void MarkClean(const SilenceSettings& settings);
};
