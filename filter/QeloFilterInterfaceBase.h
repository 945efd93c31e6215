// CQeloFilterInterface: the base that gives IQeloFilterInterface's operations their default forms
// and logs its construction and destruction. The deriving filter supplies the IUnknown methods
// from its own identity.
#pragma once

#include "Include/QeloFilterInterface.h"

class CQeloFilterInterface : public IQeloFilterInterface {
public:
    CQeloFilterInterface();
    virtual ~CQeloFilterInterface();
    CQeloFilterInterface(const CQeloFilterInterface&) = delete;
    CQeloFilterInterface& operator=(const CQeloFilterInterface&) = delete;

    // Defaults: accepted, and nothing changes.
    STDMETHODIMP SetIdentifier(GUID* identifier) override;
    STDMETHODIMP SetCallback(IUnknown* callback) override;
    STDMETHODIMP GetProperty(ULONG id, ULONG* value, ULONG_PTR reserved) override;
    STDMETHODIMP SetProperty(ULONG id, ULONG_PTR value, ULONG_PTR reserved) override;
};
