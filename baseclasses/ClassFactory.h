// CClassFactory: the IClassFactory that DllGetClassObject hands out for one entry of the class
// table, and the module's LockServer count that DllCanUnloadNow honours. Any thread may call it.
#pragma once

#include "baseclasses/FactoryTemplate.h"
#include "baseclasses/Unknown.h"

#include <unknwn.h>

#include <atomic>

// Counts among the module's live objects, so the DLL stays loaded while a factory exists.
class CClassFactory final : public IClassFactory, public CBaseObject {
public:
    // entry: not owned; it points into the module's constant class table.
    explicit CClassFactory(const CFactoryTemplate* entry);

    // IUnknown: the factory's own identity; its last Release deletes it.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IClassFactory
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL lock) override;

    // True while any LockServer(TRUE) of this module has not been matched by LockServer(FALSE).
    static bool IsLocked();

private:
    ~CClassFactory() override = default;

    std::atomic<ULONG> m_cRef{0};            // interlocked: callers on any thread
    const CFactoryTemplate* const m_pEntry;  // not owned: constant table data
    static std::atomic<LONG> s_cLocked;      // interlocked: LockServer from any thread
};
