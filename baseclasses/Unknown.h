// COM object base: the non-delegating IUnknown with an interlocked count, aggregation through an
// owner (the outer object, else the object itself), and the module's count of live objects that
// DllCanUnloadNow reads. Called from any thread.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>

// The inner unknown of an object that may be aggregated: its identity and its own count.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

// Counts itself among the module's live objects for as long as it exists.
class CBaseObject {
public:
    explicit CBaseObject(const wchar_t* name);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    // Live framework objects in this module (filters, pins, clocks, allocators, factories...).
    static LONG ObjectsActive();

private:
    static std::atomic<LONG> s_cActiveObjects;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    // outer: the controlling unknown when aggregated, else null (the object controls itself).
    CUnknown(const wchar_t* name, IUnknown* outer, HRESULT* phr = nullptr);
    ~CUnknown() override = default;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // Where the delegating IUnknown methods go.
    IUnknown* GetOwner() const { return m_pUnknown; }

protected:
    std::atomic<LONG> m_cRef{0};  // interlocked: any thread may add or drop a reference

private:
    // Not counted: the outer object outlives its inner objects, and the object's own
    // non-delegating unknown is itself. The non-delegating table has IUnknown's layout, which is
    // what lets it stand in for an IUnknown here.
    IUnknown* const m_pUnknown;
};

// Stores an interface pointer and adds a reference through it.
HRESULT GetInterface(IUnknown* pUnk, void** ppv);

// Gives an interface of an object built on CUnknown the delegating IUnknown methods: all three
// go to the object's owner, so every interface shares one identity and one count.
#define DECLARE_IUNKNOWN                                            \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { \
        return GetOwner()->QueryInterface(riid, ppv);               \
    }                                                               \
    STDMETHODIMP_(ULONG) AddRef() override {                        \
        return GetOwner()->AddRef();                                \
    }                                                               \
    STDMETHODIMP_(ULONG) Release() override {                       \
        return GetOwner()->Release();                               \
    }
