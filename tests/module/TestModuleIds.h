// What the test module (ql_module_testdll.dll) and the tests that load it agree on: its classes,
// its filter record's names and types, and its test-only exports.
#pragma once

#include <windows.h>

// A plain object with IPersist; the only class with a filter record.
inline constexpr GUID CLSID_ModuleTestObject = {
    0x7b425989, 0xe2e0, 0x4472, {0xbc, 0x1f, 0x2b, 0x26, 0xb2, 0x79, 0x1f, 0xba}};
// Creation builds an object and reports kModuleTestCreationError.
inline constexpr GUID CLSID_ModuleTestFailingObject = {
    0x9870937b, 0x5310, 0x4b10, {0xaf, 0x75, 0xf6, 0x76, 0xa8, 0xd0, 0x29, 0x94}};
// Creation returns no object and leaves the result code alone.
inline constexpr GUID CLSID_ModuleTestNoObject = {
    0xfd41452c, 0xb676, 0x493c, {0xad, 0xff, 0x89, 0xaf, 0xb9, 0xef, 0xae, 0xee}};
// Creation returns no object and reports kModuleTestCreationError.
inline constexpr GUID CLSID_ModuleTestNoObjectFailure = {
    0xae54b37a, 0xa2ea, 0x4191, {0x9a, 0xa1, 0xa4, 0x5a, 0xda, 0x45, 0xc5, 0x77}};
inline constexpr const GUID* kModuleTestClasses[] = {
    &CLSID_ModuleTestObject, &CLSID_ModuleTestFailingObject, &CLSID_ModuleTestNoObject,
    &CLSID_ModuleTestNoObjectFailure};

// Output subtype of the test filter's pin (major type audio): no other filter has it, so a mapper
// query for it finds the test filter alone.
inline constexpr GUID MEDIASUBTYPE_ModuleTest = {
    0x743e38ce, 0xaff1, 0x4de4, {0xb2, 0x70, 0xa0, 0x51, 0x2a, 0x15, 0x72, 0x85}};

inline constexpr wchar_t kModuleTestDllName[] = L"ql_module_testdll.dll";
inline constexpr wchar_t kModuleTestObjectName[] = L"QL Module Test Object";
inline constexpr wchar_t kModuleTestPinName[] = L"Test_Out";
inline constexpr HRESULT kModuleTestCreationError = E_ACCESSDENIED;

// The load and unload hooks append "L" and "U" to this process environment variable.
inline constexpr wchar_t kModuleTestInitLogVariable[] = L"QL_MODULE_TEST_INIT_LOG";

// Test-only export: the registration routine with an explicit path buffer size and mapper choice.
using TestRegisterServerWithFn = HRESULT(WINAPI*)(BOOL bRegister, DWORD cchModulePath,
                                                  BOOL legacyMapper);
