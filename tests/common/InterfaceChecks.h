// Test support: checks of an object's QueryInterface answers as a table of rows, so that a test
// lists what an object answers and refuses instead of spelling out each query.
#pragma once

#include "util/win/ComPtr.h"

#include <windows.h>
#include <unknwn.h>

#include <gtest/gtest.h>

#include <initializer_list>

struct InterfaceRow {
    const IID& iid;
    bool answered;
    const char* name;
};

// For each row: an answered interface comes back with S_OK, non-null, with the object's own
// identity, and queried again from itself gives the same pointer; a refused one gives
// E_NOINTERFACE and a null out pointer. Every reference taken is released again.
inline void ExpectInterfaces(IUnknown* object, std::initializer_list<InterfaceRow> rows) {
    ASSERT_NE(object, nullptr);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
    for (const InterfaceRow& row : rows) {
        void* out = reinterpret_cast<void*>(1);
        const HRESULT hr = object->QueryInterface(row.iid, &out);
        if (!row.answered) {
            EXPECT_EQ(hr, E_NOINTERFACE) << row.name;
            EXPECT_EQ(out, nullptr) << row.name;
            continue;
        }
        ASSERT_EQ(hr, S_OK) << row.name;
        ASSERT_NE(out, nullptr) << row.name;
        const auto face = ComPtr<IUnknown>::Adopt(static_cast<IUnknown*>(out));
        ComPtr<IUnknown> faceIdentity;
        EXPECT_EQ(face->QueryInterface(IID_IUnknown, faceIdentity.PutVoid()), S_OK) << row.name;
        EXPECT_EQ(faceIdentity, identity) << row.name;
        ComPtr<IUnknown> again;
        EXPECT_EQ(face->QueryInterface(row.iid, again.PutVoid()), S_OK) << row.name;
        EXPECT_EQ(again, face) << row.name;
    }
}
