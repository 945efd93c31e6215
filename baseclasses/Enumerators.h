// Enumerators handed out by filters (their pins) and pins (their preferred media types). Each
// keeps its owner alive with one reference and notices a changed pin set or type list through
// the owner's version number. One client thread at a time, as for any enumerator.
#pragma once

#include "util/win/ComPtr.h"
#include "baseclasses/Unknown.h"

#include <dshow.h>

#include <atomic>
#include <new>

class CBaseFilter;
class CBasePin;

// What an enumerator walks: the pins of a filter.
struct PinListTraits {
    using Interface = IEnumPins;
    using Item = IPin*;
    using Owner = CBaseFilter;
    static const IID& Iid() { return IID_IEnumPins; }
    static IUnknown* Keep(Owner* owner);
    static LONG Version(Owner* owner);
    // Fetches the item at `position` with a reference; false past the end.
    static bool Fetch(Owner* owner, int position, Item* item);
    static void Drop(Item item);
};

// ... and the preferred media types of a pin, handed out in COM task memory.
struct MediaTypeListTraits {
    using Interface = IEnumMediaTypes;
    using Item = AM_MEDIA_TYPE*;
    using Owner = CBasePin;
    static const IID& Iid() { return IID_IEnumMediaTypes; }
    static IUnknown* Keep(Owner* owner);
    static LONG Version(Owner* owner);
    static bool Fetch(Owner* owner, int position, Item* item);
    static void Drop(Item item);
};

template <class Traits>
class CEnumerator : public Traits::Interface, public CBaseObject {
public:
    using Interface = typename Traits::Interface;
    using Item = typename Traits::Item;
    using Owner = typename Traits::Owner;

    // Hands out a new enumerator with one reference; `from` is cloned when given.
    static HRESULT Create(Owner* owner, const CEnumerator* from, Interface** ppEnum) {
        if (!ppEnum) return E_POINTER;
        auto* made = new (std::nothrow) CEnumerator(owner, from);
        *ppEnum = made;
        if (!made) return E_OUTOFMEMORY;
        made->AddRef();
        return S_OK;
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == Traits::Iid()) {
            return GetInterface(static_cast<Interface*>(this), ppv);
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG remaining = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (remaining == 0) delete this;
        return static_cast<ULONG>(remaining);
    }

    STDMETHODIMP Next(ULONG count, Item* items, ULONG* fetched) override {
        if (!items) return E_POINTER;
        if (count != 1 && !fetched) return E_INVALIDARG;
        if (fetched) *fetched = 0;
        if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
        ULONG got = 0;
        while (got < count && Traits::Fetch(m_owner, m_position, &items[got])) {
            ++m_position;
            ++got;
        }
        if (fetched) *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
        for (; count > 0; --count, ++m_position) {
            Item item;
            if (!Traits::Fetch(m_owner, m_position, &item)) return S_FALSE;
            Traits::Drop(item);
        }
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        m_version = Traits::Version(m_owner);
        m_position = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(Interface** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        *ppEnum = nullptr;
        if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
        return Create(m_owner, this, ppEnum);
    }

private:
    CEnumerator(Owner* owner, const CEnumerator* from)
        : CBaseObject(L"enumerator"),
          m_keepOwner(Traits::Keep(owner)),
          m_owner(owner),
          m_position(from ? from->m_position : 0),
          m_version(from ? from->m_version : Traits::Version(owner)) {}

    bool OutOfSync() const { return m_version != Traits::Version(m_owner); }

    std::atomic<LONG> m_cRef{0};
    ComPtr<IUnknown> m_keepOwner;  // keeps m_owner alive
    Owner* const m_owner;
    int m_position;
    LONG m_version;
};

using CEnumPins = CEnumerator<PinListTraits>;
using CEnumMediaTypes = CEnumerator<MediaTypeListTraits>;
