// CQLSilenceSettingsPage: the filter's property page (CLSID_QLSilenceSettingsPage), shown by
// OleCreatePropertyFrame for the filter's ISpecifyPropertyPages. A dialog from the DLL's
// resources (IDD_SETTINGS_PAGE) with the format, chosen from the table (or none: the graph's
// choice), and the frames per buffer, with what each means in bytes and milliseconds. Apply (and
// OK) sets them through the filter's ISilenceSettingsAccess, the path a loaded record takes;
// a refusal is shown on the page and the filter keeps its settings. Cancel applies nothing.
// Created by the module's class factory; every method and the dialog run on the frame's thread.
#pragma once

#include "util/win/ComPtr.h"
#include "settings/SilenceSettingsAccess.h"
#include "baseclasses/Unknown.h"

#include <ocidl.h>

class CQLSilenceSettingsPage : public CUnknown, public IPropertyPage {
public:
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);
    // A host may release the page while it is shown, without Deactivate: the dialog and the
    // frame's subclassed page window would then call into freed memory, so they go with it.
    ~CQLSilenceSettingsPage() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPropertyPage
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    // The filter: the first object that answers ISilenceSettingsAccess. Zero objects let go.
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
    STDMETHODIMP Show(UINT command) override;
    STDMETHODIMP Move(LPCRECT rect) override;
    STDMETHODIMP IsPageDirty() override;
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    explicit CQLSilenceSettingsPage(LPUNKNOWN outer);
    void WatchFramePage(HWND parent);
    void UnwatchFramePage();
    // Unsubclasses the frame's page and destroys the dialog, which then knows the page no more.
    void CloseDialog();
    static LRESULT CALLBACK FramePageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    void OnInit(HWND dialog);
    void OnChange();
    // The controls from the filter's settings, and the descriptions from the controls.
    void ShowSettings();
    void Describe();
    // The format the page describes: the one chosen in the list, else the one streamed now.
    const PcmFormat& ShownFormat() const;
    // What the controls ask for; false when the frame count typed is not a number.
    bool Wanted(SilenceSettings* wanted) const;
    void SetDirty(bool dirty);
    void SetText(int control, const std::wstring& text) const;

    ComPtr<IPropertyPageSite> m_site;
    ComPtr<ISilenceSettingsAccess> m_filter;
    HWND m_dialog = nullptr;
    HWND m_watched = nullptr;  // the frame's page window, subclassed for PSN_APPLY
    bool m_dirty = false;
    bool m_filling = false;  // the controls are being set from the filter, not by the user
};
