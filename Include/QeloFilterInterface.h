// IQeloFilterInterface: the private control interface a host gets from the filter by
// QueryInterface, and CQeloFilterInterface, the base that gives its operations default forms.
// The deriving filter supplies the IUnknown methods from its own identity. Any host thread may
// call the operations at any time.
#pragma once

#include <windows.h>
#include <unknwn.h>

// {FC4C40AC-759C-4CF9-9F56-1E06AAC66B6C}
extern "C" const IID IID_IQeloFilterInterface;

// Properties, by id: 0 and 1 are read-only constants; 3 sets the sample frames per buffer.
enum QeloFilterProperty : ULONG {
    QELO_PROPERTY_VERSION_MAJOR = 0,
    QELO_PROPERTY_VERSION_MINOR = 1,
    QELO_PROPERTY_RESERVED = 2,
    QELO_PROPERTY_FRAMES_PER_BUFFER = 3,
};

struct IQeloFilterInterface : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetIdentifier(GUID* identifier) = 0;
    // The notification object is neither called nor counted.
    virtual HRESULT STDMETHODCALLTYPE SetCallback(IUnknown* callback) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperty(ULONG id, ULONG* value, ULONG_PTR reserved) = 0;
    // The value is the low 32 bits of `value`, read as an unsigned number.
    virtual HRESULT STDMETHODCALLTYPE SetProperty(ULONG id, ULONG_PTR value,
                                                  ULONG_PTR reserved) = 0;
};

__CRT_UUID_DECL(IQeloFilterInterface, 0xFC4C40AC, 0x759C, 0x4CF9, 0x9F, 0x56, 0x1E, 0x06, 0xAA,
                0xC6, 0x6B, 0x6C)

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
