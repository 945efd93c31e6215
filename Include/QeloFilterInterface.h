/* IQeloFilterInterface: the private control interface of the QL Silence Filter. A host creates
 * the filter (CLSID {19E8E555-8374-4DC9-8FED-87C30AA74A52}) and gets this interface from it by
 * QueryInterface with IID_IQeloFilterInterface. The interface shares the filter's identity and
 * reference count. Any host thread may call the operations at any time.
 *
 * For C and C++, with MSVC and MinGW: in C++ the interface is an abstract struct derived from
 * IUnknown; in C (or with CINTERFACE defined) it is a struct with a table of function pointers,
 * called through the pointer QueryInterface returned:
 *     IQeloFilterInterface* qelo = NULL;
 *     hr = filter->lpVtbl->QueryInterface(filter, &IID_IQeloFilterInterface, (void**)&qelo);
 *     if (SUCCEEDED(hr)) {
 *         hr = qelo->lpVtbl->SetProperty(qelo, QELO_PROPERTY_FRAMES_PER_BUFFER, 240, 0);
 *         qelo->lpVtbl->Release(qelo);
 *     }
 * With COBJMACROS defined before the header, as for the system's interfaces, the same calls read
 * IQeloFilterInterface_SetProperty(qelo, QELO_PROPERTY_FRAMES_PER_BUFFER, 240, 0) and
 * IQeloFilterInterface_Release(qelo). The identifiers are defined here, once per program
 * whichever files include the header (selectany), so no library is needed.
 *
 * The interface's version, read with GetProperty: major 2, minor 1. A host written against this
 * header works with any filter of major version 2; a later minor version only adds.
 *
 * Properties (QELO_PROPERTY_...):
 *   0, 1  read-only: GetProperty gives the interface's major and minor version; S_OK.
 *   3     SetProperty: sample frames per buffer (a frame is one sample of every channel of the
 *         format the pin streams in: 4 bytes in the default 2 channels of 16 bits);
 *         the value is the low 32 bits of the argument. Takes effect from the next buffer; the
 *         size of the allocator's buffers follows at the next connection, so set it before the
 *         filter's output pin connects. S_OK, E_FAIL when the filter has no output pin.
 *   Other ids: S_FALSE, nothing changes or is written. */
#ifndef QELO_FILTER_INTERFACE_H
#define QELO_FILTER_INTERFACE_H

#include <windows.h>
#include <unknwn.h>

/* {FC4C40AC-759C-4CF9-9F56-1E06AAC66B6C} */
#ifdef __cplusplus
extern "C"
#endif
    const IID DECLSPEC_SELECTANY IID_IQeloFilterInterface = {
        0xFC4C40AC, 0x759C, 0x4CF9, {0x9F, 0x56, 0x1E, 0x06, 0xAA, 0xC6, 0x6B, 0x6C}};

enum QeloFilterPropertyId {
    QELO_PROPERTY_VERSION_MAJOR = 0,
    QELO_PROPERTY_VERSION_MINOR = 1,
    QELO_PROPERTY_RESERVED = 2,
    QELO_PROPERTY_FRAMES_PER_BUFFER = 3
};

#if defined(__cplusplus) && !defined(CINTERFACE)

#ifdef _MSC_VER
struct __declspec(uuid("FC4C40AC-759C-4CF9-9F56-1E06AAC66B6C")) IQeloFilterInterface;
#endif

struct IQeloFilterInterface : public IUnknown {
    /* No effect; S_OK. */
    virtual HRESULT STDMETHODCALLTYPE SetIdentifier(GUID* identifier) = 0;
    /* No effect: the object is neither called nor counted; S_OK. */
    virtual HRESULT STDMETHODCALLTYPE SetCallback(IUnknown* callback) = 0;
    /* reserved is ignored. */
    virtual HRESULT STDMETHODCALLTYPE GetProperty(ULONG id, ULONG* value, ULONG_PTR reserved) = 0;
    /* The value is the low 32 bits of value, read as an unsigned number; reserved is ignored. */
    virtual HRESULT STDMETHODCALLTYPE SetProperty(ULONG id, ULONG_PTR value,
                                                  ULONG_PTR reserved) = 0;
};

#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IQeloFilterInterface, 0xFC4C40AC, 0x759C, 0x4CF9, 0x9F, 0x56, 0x1E, 0x06, 0xAA,
                0xC6, 0x6B, 0x6C)
#endif

#else /* C */

typedef struct IQeloFilterInterface IQeloFilterInterface;

typedef struct IQeloFilterInterfaceVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)
    (IQeloFilterInterface* self, REFIID riid, void** object);
    ULONG(STDMETHODCALLTYPE* AddRef)(IQeloFilterInterface* self);
    ULONG(STDMETHODCALLTYPE* Release)(IQeloFilterInterface* self);
    HRESULT(STDMETHODCALLTYPE* SetIdentifier)(IQeloFilterInterface* self, GUID* identifier);
    HRESULT(STDMETHODCALLTYPE* SetCallback)(IQeloFilterInterface* self, IUnknown* callback);
    HRESULT(STDMETHODCALLTYPE* GetProperty)
    (IQeloFilterInterface* self, ULONG id, ULONG* value, ULONG_PTR reserved);
    HRESULT(STDMETHODCALLTYPE* SetProperty)
    (IQeloFilterInterface* self, ULONG id, ULONG_PTR value, ULONG_PTR reserved);
} IQeloFilterInterfaceVtbl;

struct IQeloFilterInterface {
    const IQeloFilterInterfaceVtbl* lpVtbl;
};

#ifdef COBJMACROS
#define IQeloFilterInterface_QueryInterface(This, riid, object) \
    ((This)->lpVtbl->QueryInterface(This, riid, object))
#define IQeloFilterInterface_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IQeloFilterInterface_Release(This) ((This)->lpVtbl->Release(This))
#define IQeloFilterInterface_SetIdentifier(This, identifier) \
    ((This)->lpVtbl->SetIdentifier(This, identifier))
#define IQeloFilterInterface_SetCallback(This, callback) \
    ((This)->lpVtbl->SetCallback(This, callback))
#define IQeloFilterInterface_GetProperty(This, id, value, reserved) \
    ((This)->lpVtbl->GetProperty(This, id, value, reserved))
#define IQeloFilterInterface_SetProperty(This, id, value, reserved) \
    ((This)->lpVtbl->SetProperty(This, id, value, reserved))
#endif

#endif

#endif /* QELO_FILTER_INTERFACE_H */
