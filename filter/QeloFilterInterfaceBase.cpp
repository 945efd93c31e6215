/*
 * Logs a trace record when the base is constructed and when it is destroyed, and answers each of
 * the four interface calls with S_OK without reading its arguments.
 */
#include "filter/QeloFilterInterfaceBase.h"

#include "log/Log.h"

namespace {
// The records name the interface's own source, as they always have, whatever file holds it.
constexpr char kLogFile[] = "..\\Include\\QeloFilterInterface";
constexpr char kLogModule[] = "MODULE";
}  // namespace

CQeloFilterInterface::CQeloFilterInterface() {
    LogWriteFormat(kLogFile, __LINE__, kLogModule, LOG_LEVEL_TRACE,
                   "CQeloFilterInterface::CQeloFilterInterface");
}

CQeloFilterInterface::~CQeloFilterInterface() {
    LogWriteFormat(kLogFile, __LINE__, kLogModule, LOG_LEVEL_TRACE,
                   "CQeloFilterInterface::~CQeloFilterInterface");
}

STDMETHODIMP CQeloFilterInterface::SetIdentifier(GUID*) {
    return S_OK;
}

STDMETHODIMP CQeloFilterInterface::SetCallback(IUnknown*) {
    return S_OK;
}

// The caller's ULONG is not written, so after S_OK it still holds what it held before the call.
STDMETHODIMP CQeloFilterInterface::GetProperty(ULONG, ULONG*, ULONG_PTR) {
    return S_OK;
}

STDMETHODIMP CQeloFilterInterface::SetProperty(ULONG, ULONG_PTR, ULONG_PTR) {
    return S_OK;
}
