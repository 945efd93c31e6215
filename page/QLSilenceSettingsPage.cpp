#include "page/QLSilenceSettingsPage.h"

#include "page/SettingsPageIds.h"
#include "page/SettingsPageText.h"

#include <olectl.h>
#include <prsht.h>

#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace {

constexpr wchar_t kTitle[] = L"Silence";
// The window properties that a subclassed frame page keeps: the page and its own procedure.
constexpr wchar_t kPageProperty[] = L"QLSilenceSettingsPage";
constexpr wchar_t kProcedureProperty[] = L"QLSilenceSettingsPage.Procedure";

// The DLL the dialog template is in: the one this code is in.
HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

wchar_t* TaskMemText(const wchar_t* text) {
    const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc(bytes));
    if (copy) std::memcpy(copy, text, bytes);
    return copy;
}

}  // namespace

CUnknown* WINAPI CQLSilenceSettingsPage::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    CQLSilenceSettingsPage* page = new (std::nothrow) CQLSilenceSettingsPage(outer);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

CQLSilenceSettingsPage::CQLSilenceSettingsPage(LPUNKNOWN outer)
    : CUnknown(L"QL Silence Settings Page", outer) {}

CQLSilenceSettingsPage::~CQLSilenceSettingsPage() {
    CloseDialog();
}

STDMETHODIMP CQLSilenceSettingsPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CQLSilenceSettingsPage::SetPageSite(IPropertyPageSite* site) {
    if (site && m_site) return E_UNEXPECTED;
    m_site = ComPtr<IPropertyPageSite>(site);
    return S_OK;
}

STDMETHODIMP CQLSilenceSettingsPage::Activate(HWND parent, LPCRECT rect, BOOL) {
    if (!rect) return E_POINTER;
    if (m_dialog) return E_UNEXPECTED;
    m_dialog = ::CreateDialogParamW(ThisModule(), MAKEINTRESOURCEW(IDD_SETTINGS_PAGE), parent,
                                    &DialogProc, reinterpret_cast<LPARAM>(this));
    if (!m_dialog) return HRESULT_FROM_WIN32(::GetLastError());
    WatchFramePage(parent);
    Move(rect);
    return S_OK;
}

STDMETHODIMP CQLSilenceSettingsPage::Deactivate() {
    if (!m_dialog) return E_UNEXPECTED;
    CloseDialog();
    return S_OK;
}

void CQLSilenceSettingsPage::CloseDialog() {
    UnwatchFramePage();
    if (!m_dialog) return;
    // Cut first: should the window outlive this call (DestroyWindow refuses a window of another
    // thread), its procedure finds no page to call.
    ::SetWindowLongPtrW(m_dialog, DWLP_USER, 0);
    ::DestroyWindow(m_dialog);
    m_dialog = nullptr;
}

// The dialog's size in pixels, as the template gives it in dialog units for the system font.
STDMETHODIMP CQLSilenceSettingsPage::GetPageInfo(PROPPAGEINFO* info) {
    if (!info) return E_POINTER;
    HWND measured = ::CreateDialogParamW(ThisModule(), MAKEINTRESOURCEW(IDD_SETTINGS_PAGE),
                                         ::GetDesktopWindow(), &DialogProc, 0);
    if (!measured) return E_FAIL;
    RECT r{};
    ::GetWindowRect(measured, &r);
    ::DestroyWindow(measured);
    info->cb = sizeof(PROPPAGEINFO);
    info->pszTitle = TaskMemText(kTitle);
    if (!info->pszTitle) return E_OUTOFMEMORY;
    info->size.cx = r.right - r.left;
    info->size.cy = r.bottom - r.top;
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

STDMETHODIMP CQLSilenceSettingsPage::SetObjects(ULONG count, IUnknown** objects) {
    m_filter = nullptr;
    if (count == 0) return S_OK;
    if (!objects) return E_POINTER;
    for (ULONG i = 0; i < count && !m_filter; ++i) {
        if (objects[i]) objects[i]->QueryInterface(IID_ISilenceSettingsAccess, m_filter.PutVoid());
    }
    if (!m_filter) return E_NOINTERFACE;
    if (m_dialog) ShowSettings();
    return S_OK;
}

STDMETHODIMP CQLSilenceSettingsPage::Show(UINT command) {
    if (!m_dialog) return E_UNEXPECTED;
    ::ShowWindow(m_dialog, static_cast<int>(command));
    return S_OK;
}

STDMETHODIMP CQLSilenceSettingsPage::Move(LPCRECT rect) {
    if (!rect) return E_POINTER;
    if (!m_dialog) return E_UNEXPECTED;
    ::MoveWindow(m_dialog, rect->left, rect->top, rect->right - rect->left,
                 rect->bottom - rect->top, TRUE);
    return S_OK;
}

STDMETHODIMP CQLSilenceSettingsPage::IsPageDirty() {
    return m_dirty ? S_OK : S_FALSE;
}

// The filter applies both or neither; a refusal stays on the page, which keeps what the user
// chose so that it may be corrected, while the filter keeps its settings.
STDMETHODIMP CQLSilenceSettingsPage::Apply() {
    if (!m_filter) return E_UNEXPECTED;
    if (!m_dirty) return S_OK;
    SilenceSettings wanted;
    if (!Wanted(&wanted)) {
        SetText(IDC_STATUS,
                L"The frames per buffer must be a number from 1, or empty for 10 ms. "
                L"The settings stay as they were.");
        return E_INVALIDARG;
    }
    // The page shows the buffer in the format chosen, or else in the one streamed now: frames
    // that make no buffer of it are refused as it says, though the filter would keep a count for
    // a smaller format the graph may choose.
    HRESULT hr =
        wanted.framesPerBuffer && !IsUsableFramesPerBuffer(*wanted.framesPerBuffer, ShownFormat())
            ? E_INVALIDARG
            : S_OK;
    // An empty frames box means 10 ms of the format, as the page says: it unsets a count.
    if (SUCCEEDED(hr)) hr = m_filter->ApplySettings(wanted, UnnamedFrames::Unset);
    if (FAILED(hr)) {
        SetText(IDC_STATUS, RefusalText(hr));
        return hr;
    }
    SetDirty(false);
    ShowSettings();
    SetText(IDC_STATUS, L"Applied.");
    return S_OK;
}

// A frame built on a property sheet (Wine's is) tells its page of OK and Apply with PSN_APPLY,
// and may never call IPropertyPage::Apply itself. The page therefore applies on PSN_APPLY too;
// a frame that also calls Apply then finds nothing left to apply. A refusal keeps the sheet
// open, so that the page can say why.
void CQLSilenceSettingsPage::WatchFramePage(HWND parent) {
    if (!parent || ::GetPropW(parent, kPageProperty)) return;
    const LONG_PTR own = ::GetWindowLongPtrW(parent, GWLP_WNDPROC);
    if (!own) return;
    ::SetPropW(parent, kPageProperty, this);
    ::SetPropW(parent, kProcedureProperty, reinterpret_cast<HANDLE>(own));
    ::SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FramePageProc));
    m_watched = parent;
}

void CQLSilenceSettingsPage::UnwatchFramePage() {
    if (!m_watched) return;
    const auto own = reinterpret_cast<LONG_PTR>(::GetPropW(m_watched, kProcedureProperty));
    if (::GetWindowLongPtrW(m_watched, GWLP_WNDPROC) ==
        reinterpret_cast<LONG_PTR>(&FramePageProc)) {
        ::SetWindowLongPtrW(m_watched, GWLP_WNDPROC, own);
    }
    ::RemovePropW(m_watched, kPageProperty);
    ::RemovePropW(m_watched, kProcedureProperty);
    m_watched = nullptr;
}

LRESULT CALLBACK CQLSilenceSettingsPage::FramePageProc(HWND window, UINT message, WPARAM wParam,
                                                       LPARAM lParam) {
    auto* page = static_cast<CQLSilenceSettingsPage*>(::GetPropW(window, kPageProperty));
    const auto own = reinterpret_cast<WNDPROC>(::GetPropW(window, kProcedureProperty));
    if (page && message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == PSN_APPLY &&
        FAILED(page->Apply())) {
        ::SetWindowLongPtrW(window, DWLP_MSGRESULT, PSNRET_INVALID_NOCHANGEPAGE);
        return TRUE;
    }
    if (message == WM_NCDESTROY && page) page->UnwatchFramePage();
    return own ? ::CallWindowProcW(own, window, message, wParam, lParam)
               : ::DefWindowProcW(window, message, wParam, lParam);
}

INT_PTR CALLBACK CQLSilenceSettingsPage::DialogProc(HWND dialog, UINT message, WPARAM wParam,
                                                    LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // Null while GetPageInfo measures the dialog.
        if (auto* page = reinterpret_cast<CQLSilenceSettingsPage*>(lParam)) {
            ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            page->OnInit(dialog);
        }
        return TRUE;
    }
    auto* page = reinterpret_cast<CQLSilenceSettingsPage*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    if (!page || message != WM_COMMAND) return FALSE;
    const WORD control = LOWORD(wParam), code = HIWORD(wParam);
    if ((control == IDC_FORMAT && code == CBN_SELCHANGE) ||
        (control == IDC_FRAMES && code == EN_CHANGE)) {
        page->OnChange();
        return TRUE;
    }
    return FALSE;
}

void CQLSilenceSettingsPage::OnInit(HWND dialog) {
    m_dialog = dialog;
    HWND list = ::GetDlgItem(dialog, IDC_FORMAT);
    ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(AnyFormatLabel().c_str()));
    for (const PcmFormat& format : kSilenceFormatTable) {
        ::SendMessageW(list, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(FormatLabel(format).c_str()));
    }
    ::SendMessageW(::GetDlgItem(dialog, IDC_FRAMES), EM_SETLIMITTEXT, 10, 0);
    ShowSettings();
}

void CQLSilenceSettingsPage::OnChange() {
    if (m_filling) return;
    SetDirty(true);
    SetText(IDC_STATUS, L"");
    Describe();
}

void CQLSilenceSettingsPage::ShowSettings() {
    if (!m_dialog || !m_filter) return;
    const SilenceSettings now = m_filter->CurrentSettings();
    m_filling = true;
    // The list holds "any" first, then the table in its order.
    ::SendMessageW(::GetDlgItem(m_dialog, IDC_FORMAT), CB_SETCURSEL,
                   now.format ? *now.format + 1 : 0, 0);
    SetText(IDC_FRAMES, now.framesPerBuffer ? std::to_wstring(*now.framesPerBuffer) : L"");
    m_filling = false;
    Describe();
}

void CQLSilenceSettingsPage::Describe() {
    if (!m_dialog || !m_filter) return;
    const size_t streaming = m_filter->StreamFormatIndex();
    const LRESULT selected = ::SendMessageW(::GetDlgItem(m_dialog, IDC_FORMAT), CB_GETCURSEL, 0, 0);
    const PcmFormat& format = ShownFormat();
    SetText(IDC_FORMAT_INFO, FormatInfo(format));
    SilenceSettings wanted;
    const bool number = Wanted(&wanted);
    // A format that differs from the connection's reconnects the pin, which takes the new size
    // with it; otherwise the connection's buffers bound the stream's until it connects again.
    const bool reconnects = selected > 0 && static_cast<size_t>(selected - 1) != streaming;
    const uint32_t connectionBytes = reconnects ? 0 : m_filter->ConnectionBufferBytes();
    SetText(IDC_BUFFER_INFO, number ? BufferInfo(format, wanted.framesPerBuffer, connectionBytes)
                                    : std::wstring(L"Not a number of frames"));
    SetText(IDC_STREAM_INFO,
            StreamInfo(kSilenceFormatTable[streaming], m_filter->StreamConnected()));
}

const PcmFormat& CQLSilenceSettingsPage::ShownFormat() const {
    const LRESULT selected = ::SendMessageW(::GetDlgItem(m_dialog, IDC_FORMAT), CB_GETCURSEL, 0, 0);
    return selected > 0 ? kSilenceFormatTable[static_cast<size_t>(selected - 1)]
                        : kSilenceFormatTable[m_filter->StreamFormatIndex()];
}

bool CQLSilenceSettingsPage::Wanted(SilenceSettings* wanted) const {
    const LRESULT selected = ::SendMessageW(::GetDlgItem(m_dialog, IDC_FORMAT), CB_GETCURSEL, 0, 0);
    if (selected > 0) wanted->format = static_cast<size_t>(selected - 1);
    wchar_t text[16] = L"";
    ::GetDlgItemTextW(m_dialog, IDC_FRAMES, text, static_cast<int>(std::size(text)));
    bool ok = false;
    wanted->framesPerBuffer = ParseFramesText(text, &ok);
    return ok;
}

void CQLSilenceSettingsPage::SetDirty(bool dirty) {
    m_dirty = dirty;
    if (m_site) m_site->OnStatusChange(dirty ? PROPPAGESTATUS_DIRTY : PROPPAGESTATUS_CLEAN);
    // A property sheet lights its Apply button on its page's word.
    if (m_watched) {
        ::SendMessageW(::GetParent(m_watched), dirty ? PSM_CHANGED : PSM_UNCHANGED,
                       reinterpret_cast<WPARAM>(m_watched), 0);
    }
}

void CQLSilenceSettingsPage::SetText(int control, const std::wstring& text) const {
    ::SetDlgItemTextW(m_dialog, control, text.c_str());
}
