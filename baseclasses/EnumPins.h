// Enumerators handed out by filters and pins. Each keeps its filter alive with one reference and
// notices a changed pin set or type list through the owner's version number.
#pragma once

#include "ComPtr.h"
#include "Unknown.h"

#include <dshow.h>

#include <atomic>

class CBaseFilter;
class CBasePin;

class CEnumPins : public IEnumPins, public CBaseObject {
public:
    // `from` copies the position of an enumerator being cloned.
    CEnumPins(CBaseFilter* filter, const CEnumPins* from);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

private:
    bool OutOfSync() const;

    std::atomic<LONG> m_cRef{0};
    ComPtr<IBaseFilter> m_filterRef;  // keeps m_pFilter alive
    CBaseFilter* const m_pFilter;
    // One client thread at a time, as for any enumerator.
    int m_position = 0;
    LONG m_version;
};

class CEnumMediaTypes : public IEnumMediaTypes, public CBaseObject {
public:
    CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* from);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

private:
    bool OutOfSync() const;

    std::atomic<LONG> m_cRef{0};
    ComPtr<IPin> m_pinRef;  // keeps m_pPin (and so its filter) alive
    CBasePin* const m_pPin;
    int m_position = 0;
    LONG m_version;
};
