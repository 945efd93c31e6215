/*
 * Exercises CUnknown's own count, owner choice and interface lookup through the non-delegating
 * methods, on an object that adds no interface. A new object starts at count zero, so a test takes
 * the first reference itself, and the release that returns 0 deletes the object.
 */
#include "util/win/ComPtr.h"
#include "baseclasses/Unknown.h"

#include <gtest/gtest.h>

namespace {

// The smallest object built on CUnknown.
class CPlainObject : public CUnknown {
public:
    explicit CPlainObject(IUnknown* outer) : CUnknown(L"plain", outer) {}
};

// The cast works because INonDelegatingUnknown lays out its three methods in the same order as
// IUnknown.
IUnknown* AsUnknown(INonDelegatingUnknown* inner) {
    return reinterpret_cast<IUnknown*>(inner);
}

}  // namespace

TEST(Unknown, LastReleaseDeletesAndObjectCountReturns) {
    const LONG before = CBaseObject::ObjectsActive();
    auto* object = new CPlainObject(nullptr);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
    EXPECT_EQ(object->NonDelegatingAddRef(), 1u);
    EXPECT_EQ(object->NonDelegatingAddRef(), 2u);
    EXPECT_EQ(object->NonDelegatingRelease(), 1u);
    EXPECT_EQ(object->NonDelegatingRelease(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(Unknown, OwnerIsOuterWhenAggregatedElseSelf) {
    CPlainObject outer(nullptr);
    CPlainObject inner(AsUnknown(&outer));
    EXPECT_EQ(inner.GetOwner(), AsUnknown(&outer));
    EXPECT_EQ(outer.GetOwner(), AsUnknown(&outer));
}

TEST(Unknown, QueryAnswersIUnknownOnlyAndChecksPointer) {
    auto* object = new CPlainObject(nullptr);
    // Takes the object's only reference, so its destructor deletes the object.
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
    EXPECT_EQ(unknown.Get(), AsUnknown(object));
    // Starts non-null so that the failed query is seen to clear it.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->NonDelegatingQueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(object->NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);
}
