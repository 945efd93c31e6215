/*
 * Defines the identifier of the IQeloFilterInterface COM interface and a class whose four
 * operations leave their arguments unread and unwritten and answer S_OK. No state passes between
 * the operations. The constructor and destructor each write one trace-level log record under the
 * file and module labels kept here.
 */
#include "QeloFilterInterface.h"

#include "Log.h"

extern "C" const IID IID_IQeloFilterInterface = {
    0xFC4C40AC, 0x759C, 0x4CF9, {0x9F, 0x56, 0x1E, 0x06, 0xAA, 0xC6, 0x6B, 0x6C}};

namespace {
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

STDMETHODIMP CQeloFilterInterface::GetProperty(ULONG, ULONG*, ULONG_PTR) {
    return S_OK;
}

STDMETHODIMP CQeloFilterInterface::SetProperty(ULONG, ULONG_PTR, ULONG_PTR) {
    return S_OK;
}
