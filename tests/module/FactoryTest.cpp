// The framework's DllGetClassObject, class factory, DllCanUnloadNow and module entry routine, seen
// through the exports of a test module loaded into the test process.
#include "util/win/ComPtr.h"
#include "tests/module/ModuleTestSupport.h"
#include "tests/module/TestModuleIds.h"

#include <strmif.h>

#include <gtest/gtest.h>

#include <thread>

using namespace moduletest;

namespace {

// A class ID that the test module must not offer. The class object test expects it to be refused
// with CLASS_E_CLASSNOTAVAILABLE, so it must never be added to the module's table.
constexpr GUID kUnknownClass = {
    0x3d0a1c55, 0x41b7, 0x4a35, {0x93, 0x0f, 0x5e, 0x44, 0x27, 0x1a, 0x60, 0x0d}};

std::wstring TestModulePath() {
    return ExecutableDirectory() + L"\\" + kModuleTestDllName;
}

// GoogleTest builds a new fixture for each test, so each one opens the module through its own
// LoadedModule. The tests judge leaks by DllCanUnloadNow, which answers S_OK once no factory,
// object or lock is left.
class ModuleFactory : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can call both
    // function pointers without checking them.
    void SetUp() override {
        ASSERT_TRUE(module) << "cannot load the test module";
        getClassObject = module.Get<DllGetClassObjectFn>("DllGetClassObject");
        canUnloadNow = module.Get<DllNoArgumentFn>("DllCanUnloadNow");
        ASSERT_TRUE(getClassObject && canUnloadNow);
    }

    // A fatal assertion cannot be used in a function that returns a value, so a failure here is
    // only recorded. Callers that use the result as a temporary release the factory at the end of
    // their statement, which the unload checks after it rely on.
    ComPtr<IClassFactory> Factory(REFCLSID clsid) {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(getClassObject(clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
        return factory;
    }

    // Locals of a test body are destroyed before the fixture's members, so COM pointers held there
    // are released while this member still exists.
    LoadedModule module{TestModulePath()};
    DllGetClassObjectFn getClassObject = nullptr;
    DllNoArgumentFn canUnloadNow = nullptr;
};

}  // namespace

TEST_F(ModuleFactory, ClassObjectOnlyForTableClassesAndFactoryInterfaces) {
    const struct {
        const GUID* clsid;
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {&CLSID_ModuleTestObject, &IID_IClassFactory, S_OK},
        {&CLSID_ModuleTestObject, &IID_IUnknown, S_OK},
        {&CLSID_ModuleTestNoObjectFailure, &IID_IClassFactory, S_OK},
        {&CLSID_ModuleTestObject, &IID_IPersist, E_NOINTERFACE},
        {&kUnknownClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&GUID_NULL, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
        // The interface is checked before the class.
        {&kUnknownClass, &IID_IPersist, E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(GuidText(*c.clsid) + L" " + GuidText(*c.iid));
        // Starting from a non-null value proves that a refused call clears the output pointer
        // instead of leaving it untouched.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(getClassObject(*c.clsid, *c.iid, &out), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(out, nullptr);
            // The returned reference is held in a ComPtr so that it is given up at the end of the
            // round. One left over would make the last check of this test see S_FALSE.
            auto object = ComPtr<IUnknown>::Adopt(static_cast<IUnknown*>(out));
            ComPtr<IClassFactory> factory;
            // Also run when IUnknown was requested, to show that the object behind it is the
            // factory itself.
            EXPECT_EQ(object.As(&factory), S_OK);
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
    EXPECT_EQ(getClassObject(CLSID_ModuleTestObject, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(canUnloadNow(), S_OK) << "a refused or released factory stays alive";
}

TEST_F(ModuleFactory, CreatesObjectWithoutOuter) {
    ComPtr<IPersist> persist;
    ASSERT_EQ(
        Factory(CLSID_ModuleTestObject)->CreateInstance(nullptr, IID_IPersist, persist.PutVoid()),
        S_OK);
    CLSID clsid{};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ModuleTestObject);
    // The temporary factory is already gone here, so the object alone must keep the module loaded.
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    persist = nullptr;
    EXPECT_EQ(canUnloadNow(), S_OK);
}

// COM lets an aggregating caller ask only for IUnknown at creation, because it needs the inner
// object's own, non-delegating unknown to control its lifetime.
TEST_F(ModuleFactory, OuterObjectOnlyWithIUnknown) {
    auto factory = Factory(CLSID_ModuleTestObject);
    CountingOuter outer;
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IPersist, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    ComPtr<IUnknown> inner;
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, inner.PutVoid()), S_OK);
    factory = nullptr;
    EXPECT_EQ(outer.refs, 1u) << "the inner unknown counts its own references";
    {
        // The aggregated object's interfaces count on the outer object.
        ComPtr<IPersist> persist;
        // Taking IPersist raises the outer count from 1 to 2, and leaving the block brings it back
        // to 1.
        ASSERT_EQ(inner.As(&persist), S_OK);
        EXPECT_EQ(outer.refs, 2u);
    }
    EXPECT_EQ(outer.refs, 1u);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    inner = nullptr;
    EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(ModuleFactory, FailedCreationReturnsItsErrorAndLeavesNoObject) {
    // Two of these classes differ only in the error expected: E_OUTOFMEMORY for one, the module's
    // own creation error for the other.
    const struct {
        const GUID* clsid;
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        // Built, then reported failed: the factory deletes it.
        {&CLSID_ModuleTestFailingObject, &IID_IPersist, kModuleTestCreationError},
        {&CLSID_ModuleTestNoObject, &IID_IPersist, E_OUTOFMEMORY},
        {&CLSID_ModuleTestNoObjectFailure, &IID_IPersist, kModuleTestCreationError},
        // Built, but without the interface: dropping the factory's reference destroys it.
        {&CLSID_ModuleTestObject, &IID_IBaseFilter, E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(GuidText(*c.clsid) + L" " + GuidText(*c.iid));
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(Factory(*c.clsid)->CreateInstance(nullptr, *c.iid, &out), c.expected);
        EXPECT_EQ(out, nullptr);
        // The factory was a temporary of the creation statement, so S_FALSE here could only come
        // from something the failed call left behind.
        EXPECT_EQ(canUnloadNow(), S_OK) << "an object outlived its failed creation";
    }
    EXPECT_EQ(Factory(CLSID_ModuleTestObject)->CreateInstance(nullptr, IID_IPersist, nullptr),
              E_POINTER);
}

TEST_F(ModuleFactory, CanUnloadOnlyWithoutFactoriesObjectsOrLocks) {
    EXPECT_EQ(canUnloadNow(), S_OK);
    auto factory = Factory(CLSID_ModuleTestObject);
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "a factory lives";
    ComPtr<IPersist> persist;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPersist, persist.PutVoid()), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory = nullptr;
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "an object lives";
    persist = nullptr;
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "a lock is held";

    // The first factory has been released while its lock still counts. The lock belongs to the
    // module, so a new factory can undo it.
    factory = Factory(CLSID_ModuleTestObject);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    // An unlock too many must not cancel a later lock.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    // The count goes from 1 to 0, stays at 0 on the extra unlock, and rises to 1 here. Had it
    // dropped to -1, this lock would only bring it back to 0 and the next check would see S_OK.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory = nullptr;
    EXPECT_EQ(canUnloadNow(), S_FALSE) << "a lock is held";
    Factory(CLSID_ModuleTestObject)->LockServer(FALSE);
    EXPECT_EQ(canUnloadNow(), S_OK);
}

// The environment is shared by the whole process, so the module can leave a trace there that
// outlives its unloading. The variable is cleared before loading, which is why this test does not
// use the fixture. Windows sends process attach and detach only for the first and last reference
// to a DLL, so no other reference may be open.
TEST(ModuleEntry, RunsTableHooksAtProcessAttachAndDetachOnly) {
    ::SetEnvironmentVariableW(kModuleTestInitLogVariable, nullptr);
    LoadedModule module(TestModulePath());
    ASSERT_TRUE(module);
    wchar_t log[16] = L"";
    ::GetEnvironmentVariableW(kModuleTestInitLogVariable, log, 16);
    EXPECT_STREQ(log, L"L");
    // Thread attach and detach are no load or unload.
    std::thread([] {}).join();
    ::GetEnvironmentVariableW(kModuleTestInitLogVariable, log, 16);
    EXPECT_STREQ(log, L"L");
    // Unloading explicitly, rather than at the end of the scope, leaves room to read the log
    // afterwards.
    module.Unload();
    ::GetEnvironmentVariableW(kModuleTestInitLogVariable, log, 16);
    EXPECT_STREQ(log, L"LU");
}
