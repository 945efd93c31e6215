// A filter made through a loaded module's own class object, for the log's tests that load and
// unload the real DLL: the filter logs as it is made and destroyed.
#pragma once

#include <windows.h>

#include <dshow.h>
#include <gtest/gtest.h>

#include "ids/QLSilenceSourceGuids.h"
#include "util/win/ComPtr.h"

namespace logtest {

// Makes one filter through the module's DllGetClassObject and releases it.
inline void MakeAndReleaseFilter(HMODULE module) {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto getClassObject = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    ASSERT_TRUE(getClassObject);
    ComPtr<IClassFactory> factory;
    ASSERT_HRESULT_SUCCEEDED(
        getClassObject(CLSID_QLSilenceSource, IID_IClassFactory, factory.PutVoid()));
    ComPtr<IBaseFilter> filter;
    ASSERT_HRESULT_SUCCEEDED(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()));
}

}  // namespace logtest
