/* IQeloFilterInterface: the private control interface of the QL Silence Filter. A host creates
 * the filter (CLSID_QLSilenceSource, {19E8E555-8374-4DC9-8FED-87C30AA74A52}) and gets this
 * interface from it by QueryInterface with IID_IQeloFilterInterface. The interface shares the
 * filter's identity and reference count. Any host thread may call the operations at any time.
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
 * The interface's version, read with GetProperty: major QELO_INTERFACE_VERSION_MAJOR (2), minor
 * QELO_INTERFACE_VERSION_MINOR (2). A host written against this header works with any filter of
 * major version 2; a later minor version only adds. Minor 2 added reading property 3 back (minor
 * 1 answered S_FALSE to that GetProperty and left the value alone).
 *
 * Properties (QeloFilterPropertyId), what GetProperty and SetProperty return for each:
 *   0, 1  QELO_PROPERTY_VERSION_MAJOR, QELO_PROPERTY_VERSION_MINOR, read-only.
 *         GetProperty: the interface's major or minor version; S_OK.
 *         SetProperty: S_FALSE, nothing changes.
 *   2     QELO_PROPERTY_RESERVED, reserved: GetProperty and SetProperty return S_FALSE, nothing
 *         changes or is written. Do not use it.
 *   3     QELO_PROPERTY_FRAMES_PER_BUFFER: sample frames per buffer (a frame is one sample of
 *         every channel of the format the pin streams in: 4 bytes in the default 2 channels of
 *         16 bits).
 *         GetProperty: the count in use; S_OK. With no count set, that is 10 ms of the format
 *         the pin streams in (480 in the default format); a count set is kept, in frames, when
 *         the format changes, capped at 1 GiB per buffer, and GetProperty gives it as kept.
 *         SetProperty: the value is the low 32 bits of the argument. Takes effect from the next
 *         buffer; the size of the allocator's buffers follows at the next connection, so set it
 *         before the filter's output pin connects. S_OK, E_FAIL when the filter has no output
 *         pin. Refused with E_INVALIDARG, nothing changed: 0 frames, and any count whose buffer
 *         would hold more than 1 GiB (1 073 741 824 bytes), the most one allocator is asked
 *         for. The bytes are counted in 64 bits, so no count wraps to a smaller buffer. All
 *         buffers together are at most 1 GiB: a connection whose buffer count times size is
 *         more fails.
 *   Other ids: GetProperty and SetProperty return S_FALSE, nothing changes or is written.
 *   GetProperty with a NULL value pointer returns E_POINTER for every id, and writes nothing.
 *
 * SetIdentifier and SetCallback are there so that hosts written for filters of this interface's
 * family, which hand every filter an identifier and a callback object, keep working: this filter
 * needs neither. Both return S_OK and change nothing; the callback is neither called nor counted
 * (AddRef), so a host may release it at once. NULL is accepted by both.
 *
 * Time stamps: in the default format (48000 Hz, 2 channels, 16 bits) every buffer is stamped
 * 10 ms long (stop = start + 100000 units of 100 ns), whatever the frames per buffer: hosts rely
 * on that rule. Its start is the true stream position of the bytes delivered before it. In every
 * other format a buffer is stamped to its true length: it stops where the next one starts.
 *
 * As an audio capture device: qldevice install lists the filter among the audio capture devices
 * (CLSID_AudioInputDeviceCategory) under the name QELO_DEFAULT_DEVICE_NAME, or under a name and
 * with a format of its own (--name, --format, --frames). A host finds it through the system
 * device enumerator by its FriendlyName and binds the moniker to IBaseFilter; the pin then
 * streams in the entry's format, which IAMStreamConfig::GetStreamCaps lists first (index 0) and
 * GetFormat gives, the other formats after it. */
#ifndef QELO_FILTER_INTERFACE_H
#define QELO_FILTER_INTERFACE_H

#include <windows.h>
#include <unknwn.h>

/* The filter's class, for CoCreateInstance: {19E8E555-8374-4DC9-8FED-87C30AA74A52} */
#ifdef __cplusplus
extern "C"
#endif
    const CLSID DECLSPEC_SELECTANY CLSID_QLSilenceSource = {
        0x19E8E555, 0x8374, 0x4DC9, {0x8F, 0xED, 0x87, 0xC3, 0x0A, 0xA7, 0x4A, 0x52}};

/* {FC4C40AC-759C-4CF9-9F56-1E06AAC66B6C} */
#ifdef __cplusplus
extern "C"
#endif
    const IID DECLSPEC_SELECTANY IID_IQeloFilterInterface = {
        0xFC4C40AC, 0x759C, 0x4CF9, {0x9F, 0x56, 0x1E, 0x06, 0xAA, 0xC6, 0x6B, 0x6C}};

/* The interface's version this header describes (GetProperty of ids 0 and 1). */
#define QELO_INTERFACE_VERSION_MAJOR 2
#define QELO_INTERFACE_VERSION_MINOR 2

/* The name of the default audio capture device entry (qldevice install without --name), its
 * FriendlyName in the device's property bag. */
#define QELO_DEFAULT_DEVICE_NAME L"QL Silence Filter"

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
    /* For hosts that give each filter an identifier: no effect; S_OK. */
    virtual HRESULT STDMETHODCALLTYPE SetIdentifier(GUID* identifier) = 0;
    /* For hosts that give each filter a callback: no effect, the object is neither called nor
     * counted; S_OK. */
    virtual HRESULT STDMETHODCALLTYPE SetCallback(IUnknown* callback) = 0;
    /* See the property list above; reserved is ignored. */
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

/* ---- Settings hosts keep, show and reload ----------------------------------------------------
 * Beside IBaseFilter (with IPersist), IReferenceClock, IAMovieSetup and IQeloFilterInterface the
 * filter answers:
 *   IPersistStream       the settings below, as a record (OleSaveToStream / OleLoadFromStream,
 *                        a host's saved device). IsDirty is S_OK while the settings differ from
 *                        those last loaded or saved with the dirty mark cleared; GetSizeMax gives
 *                        QELO_SETTINGS_RECORD_BYTES.
 *   IPersistPropertyBag  a device entry's own settings (qldevice install --format/--frames), read
 *                        when the device's moniker creates the filter. Load always succeeds: a
 *                        bag without the values leaves the defaults, a value the filter cannot use
 *                        leaves them too and is named in a log record.
 *   ISpecifyPropertyPages  one page, CLSID_QLSilenceSettingsPage, for OleCreatePropertyFrame.
 *   IAMFilterMiscFlags   AM_FILTER_MISC_FLAGS_IS_SOURCE.
 * The settings are the format a host chose (IAMStreamConfig::SetFormat; none: the pin offers all
 * of its formats) and the frames per buffer it set (QELO_PROPERTY_FRAMES_PER_BUFFER or
 * IAMBufferNegotiation; none: 10 ms of the format). Loading applies them through those same
 * paths with the same rules: a format that would change a running stream is VFW_E_NOT_STOPPED,
 * a connected and stopped pin reconnects, a peer that refuses is VFW_E_TYPE_NOT_ACCEPTED, frames
 * that make no buffer of the record's format (with none named, of any of the pin's formats) are
 * E_INVALIDARG; a refused load changes nothing. Whatever Save writes, a new filter loads. A record
 * without frames leaves the filter's frame count as it is.
 *
 * The record, little-endian, QELO_SETTINGS_RECORD_BYTES as this version writes it (the offsets
 * are the QELO_SETTINGS_OFFSET_ constants below):
 *   offset 0  4 bytes  QELO_SETTINGS_MAGIC, the characters "QLSS" without a terminator
 *          4  2        major version, QELO_SETTINGS_MAJOR_VERSION
 *          6  2        minor version, QELO_SETTINGS_MINOR_VERSION as this version writes it
 *          8  4        bytes of the body that follows (QELO_SETTINGS_BODY_BYTES now; at least
 *                      that, at most QELO_SETTINGS_MAX_BODY_BYTES)
 *         12  4        flags: QELO_SETTINGS_FLAG_FORMAT, QELO_SETTINGS_FLAG_FRAMES; other bits
 *                      are for later minor versions, and a reader ignores those it does not know
 *         16  4        sample rate, Hz   } the chosen format, by its fields (not by its place in
 *         20  2        channels          } the list of capabilities); zero without the format
 *         22  2        bits per sample   } flag
 *         24  2        sample kind: QELO_SETTINGS_KIND_PCM (0) integer PCM,
 *                      QELO_SETTINGS_KIND_FLOAT (1) IEEE float
 *         26  2        reserved, 0
 *         28  4        frames per buffer; zero without the frames flag, never zero with it
 * Guarantee: a record is read by every version of the same major version. A later minor version
 * only adds flags and fields after offset 32 and says so in the body length; an older reader
 * applies the fields it knows and skips the rest, leaving the stream after the whole record. A
 * record that is not "QLSS", of another major version, cut short, or naming a format the filter
 * does not offer is refused with VFW_E_INVALID_FILE_FORMAT and changes nothing.
 *
 * A device entry's property bag (its registry key): QELO_SETTINGS_BAG_FORMAT, REG_SZ
 * "RATE/CHANNELS/BITS" with an f after 32 for float ("44100/1/16", "48000/2/32f");
 * QELO_SETTINGS_BAG_FRAMES, REG_DWORD. */
#define QELO_SETTINGS_MAGIC "QLSS"
#define QELO_SETTINGS_MAGIC_BYTES 4
#define QELO_SETTINGS_MAJOR_VERSION 1
#define QELO_SETTINGS_MINOR_VERSION 0
#define QELO_SETTINGS_RECORD_BYTES 32
#define QELO_SETTINGS_BODY_BYTES 20
#define QELO_SETTINGS_MAX_BODY_BYTES 65536
#define QELO_SETTINGS_OFFSET_MAGIC 0
#define QELO_SETTINGS_OFFSET_MAJOR 4
#define QELO_SETTINGS_OFFSET_MINOR 6
#define QELO_SETTINGS_OFFSET_BODY_BYTES 8
#define QELO_SETTINGS_OFFSET_FLAGS 12
#define QELO_SETTINGS_OFFSET_RATE 16
#define QELO_SETTINGS_OFFSET_CHANNELS 20
#define QELO_SETTINGS_OFFSET_BITS 22
#define QELO_SETTINGS_OFFSET_KIND 24
#define QELO_SETTINGS_OFFSET_RESERVED 26
#define QELO_SETTINGS_OFFSET_FRAMES 28
#define QELO_SETTINGS_FLAG_FORMAT 0x1
#define QELO_SETTINGS_FLAG_FRAMES 0x2
#define QELO_SETTINGS_KIND_PCM 0
#define QELO_SETTINGS_KIND_FLOAT 1
#define QELO_SETTINGS_BAG_FORMAT L"SilenceFormat"
#define QELO_SETTINGS_BAG_FRAMES L"SilenceFramesPerBuffer"

/* {E4A88FFB-24EC-4AD9-AADE-CF6FC70B8E9C} */
#ifdef __cplusplus
extern "C"
#endif
    const CLSID DECLSPEC_SELECTANY CLSID_QLSilenceSettingsPage = {
        0xE4A88FFB, 0x24EC, 0x4AD9, {0xAA, 0xDE, 0xCF, 0x6F, 0xC7, 0x0B, 0x8E, 0x9C}};

#endif /* QELO_FILTER_INTERFACE_H */
