// The module's class table: one CFactoryTemplate per class the DLL serves, with how to create
// its objects and the records that describe it to the filter mapper. The module defines
// g_Templates and g_cTemplates as constant data; the class factory, DllGetClassObject, the module
// entry routine and the registration routine read them from any thread.
#pragma once

#include "baseclasses/Unknown.h"

#include <windows.h>
#include <strmif.h>

// Registration records as the filter mapper takes them: a pin record is the mapper's own
// REGFILTERPINS and a media type pair its REGPINTYPES, so a filter record's pin array goes into a
// REGFILTER2 unchanged.
using AMOVIESETUP_MEDIATYPE = REGPINTYPES;
using AMOVIESETUP_PIN = REGFILTERPINS;

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

// Creates one object of a class: the controlling outer object (or null) and the caller's result
// code, which the creator sets on failure. Returns the object without a reference, or null.
using LPFNNewCOMObject = CUnknown*(CALLBACK*)(LPUNKNOWN outer, HRESULT* phr);
// Per-class module hook: called with TRUE when the DLL is loaded and FALSE when it is unloaded.
using LPFNInitRoutine = void(CALLBACK*)(BOOL bLoading, const CLSID* rclsid);

struct CFactoryTemplate {
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;                       // null: the entry serves no objects
    LPFNInitRoutine m_lpfnInit;                       // null: no load or unload work
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;  // null: nothing to register with the mapper

    bool IsClassID(REFCLSID rclsid) const { return m_ClsID && IsEqualCLSID(*m_ClsID, rclsid); }
    CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) const { return m_lpfnNew(outer, phr); }
};

// Defined by the module that links the framework's entry points.
extern const CFactoryTemplate g_Templates[];
extern const int g_cTemplates;
