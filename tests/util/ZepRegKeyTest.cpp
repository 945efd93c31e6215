// zep::RegKey against Wine's real registry. Each case works in its own key,
// HKLM\SOFTWARE\QLZepTest\<case name>, which it removes again; the raw Win32 registry calls here
// set up and check what the wrapper wrote, independent of the wrapper itself.
#include "zep/ZepRegKey.h"
#include "tests/util/ZepTestStrings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using zep::RegKey;
using zep::String;
using Bytes = std::vector<BYTE>;

// A RegKey closes the handle it holds, so a copy would leave two objects closing the same one.
// Moving is the way to pass a key on, and OpenedKey and the handle count test below depend on it.
static_assert(!std::is_copy_constructible_v<RegKey> && !std::is_copy_assignable_v<RegKey>);
static_assert(std::is_move_constructible_v<RegKey> && std::is_move_assignable_v<RegKey>);

// The constructor tests spell the last part, QLZepTest, as a literal of their own because the
// constructor adds SOFTWARE itself. A change here has to be repeated there and in the string
// resources.
constexpr const wchar_t* kParent = L"SOFTWARE\\QLZepTest";

// Widens char by char without decoding, which is enough for test names because they are plain C++
// identifiers.
std::wstring Widen(const char* s) {
    return std::wstring(s, s + strlen(s));
}

// What the registry holds for one value, compared byte for byte. A wrong type or a lost terminator
// therefore shows up even where the text would read the same.
struct RawValue {
    DWORD type;
    Bytes data;
    bool operator==(const RawValue&) const = default;
};

// Lets gtest print the stored bytes when a comparison fails. The switch back to decimal after each
// byte keeps the hex setting from leaking into whatever is written to the stream next.
std::ostream& operator<<(std::ostream& os, const RawValue& v) {
    os << "{type " << v.type << ",";
    for (BYTE b : v.data) os << " " << std::hex << int(b) << std::dec;
    return os << "}";
}

// The bytes of the text including its terminator, two per unit on this platform: "ab" gives 61 00
// 62 00 00 00, six bytes.
Bytes Utf16(const std::wstring& text) {
    const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
    return Bytes(p, p + (text.size() + 1) * sizeof(wchar_t));
}

// The test program's own module. The IDS_ZEP_ strings are loaded through this handle, so they must
// be linked into the executable itself.
HINSTANCE Module() {
    return GetModuleHandleW(nullptr);
}

// Keeps a raw handle, m_raw, on the case's key next to whatever RegKey the case opens. Writing
// through one and reading through the other is what makes the checks independent, so a case should
// not verify a wrapper write with the wrapper alone when the stored bytes matter.
class ZepRegKeyTest : public testing::Test {
protected:
    void SetUp() override {
        m_name = Widen(testing::UnitTest::GetInstance()->current_test_info()->name());
        m_path = std::wstring(kParent) + L"\\" + m_name;
        // Leftovers of an aborted run would upset the sub-key counts and the enumeration. The
        // result is ignored because the key is normally absent at this point.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_path.c_str());
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &m_raw, nullptr),
                  ERROR_SUCCESS);
    }

    void TearDown() override {
        // m_raw is still null when SetUp could not create the key, and TearDown runs in that case
        // too.
        if (m_raw) RegCloseKey(m_raw);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, m_path.c_str());
        // Fails while other cases still have their keys there, which is fine.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kParent);
    }

    // Nothing is appended to the data here, so callers that want terminated text pass the
    // terminator bytes themselves, usually by way of Utf16. A null name addresses the default
    // value. The ASSERT leaves this helper only; the calling test goes on after a failure.
    void RawSet(const wchar_t* name, DWORD type, const Bytes& data) {
        ASSERT_EQ(RegSetValueExW(m_raw, name, 0, type, data.data(), DWORD(data.size())),
                  ERROR_SUCCESS);
    }

    // Asks for the size first and then fetches that many bytes. An absent value gives nullopt,
    // which differs from a present value without data: that one comes back with its type and an
    // empty vector.
    std::optional<RawValue> RawGet(const wchar_t* name) {
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(m_raw, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        Bytes data(size);
        RegQueryValueExW(m_raw, name, nullptr, &type, data.data(), &size);
        return RawValue{type, data};
    }

    // The root may also be an open key such as m_raw, with the path relative to it. The probe
    // closes its handle again, so looking does not keep a key open.
    bool KeyExists(HKEY root, const std::wstring& path) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }

    // Missing levels in between are created as well: "Tree\\Inner\\Deeper" makes three keys. The
    // handle is closed at once because the tests only need the keys to exist.
    void MakeSubKey(const std::wstring& relative) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(m_raw, relative.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // The case's key, opened through the wrapper.
    RegKey OpenedKey() {
        // Opens without the create flag, since SetUp has already made the key. EXPECT is used
        // because ASSERT cannot return from a function that has a result; after a failure the
        // caller receives a key without a handle.
        RegKey key;
        EXPECT_EQ(key.Open(HKEY_LOCAL_MACHINE, m_path.c_str(), false, KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        return key;
    }

    std::wstring m_name;
    std::wstring m_path;
    HKEY m_raw = nullptr;
};

// Checks both directions: a path present only below HKCU must not be found, and one present below
// HKLM must open although HKCU is named as the root.
TEST_F(ZepRegKeyTest, OpenIgnoresItsRootAndWorksBelowLocalMachine) {
    // The same path below HKCU only: not found, whatever root the caller names.
    std::wstring userOnly = m_path + L"\\UserOnly";
    HKEY user = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, userOnly.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &user, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(user);
    RegKey key;
    EXPECT_EQ(key.Open(HKEY_CURRENT_USER, userOnly.c_str(), false, KEY_READ), ERROR_FILE_NOT_FOUND);
    // TearDown cleans up below HKLM only, so the HKCU copy has to go here.
    RegDeleteTreeW(HKEY_CURRENT_USER, kParent);

    RawSet(L"Marker", REG_DWORD, {7, 0, 0, 0});
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, m_path.c_str(), false, KEY_READ), ERROR_SUCCESS);
    DWORD marker = 0;
    EXPECT_EQ(key.QueryValue(L"Marker", marker), ERROR_SUCCESS);
    EXPECT_EQ(marker, 7u);
}

// Uses a path with two missing levels, so a refusal must leave even the upper one, A, uncreated,
// while the create flag must produce both.
TEST_F(ZepRegKeyTest, OpenCreatesMissingKeysOnlyWhenAsked) {
    std::wstring deep = m_path + L"\\A\\B";
    RegKey key;
    EXPECT_EQ(key.Open(nullptr, deep.c_str(), false, KEY_ALL_ACCESS), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, m_path + L"\\A"));
    EXPECT_EQ(key.Open(nullptr, deep.c_str(), true, KEY_ALL_ACCESS), ERROR_SUCCESS);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, deep));
    // The value serves as a mark: reading it back after the next Open proves that the overload
    // with security attributes reached this same key.
    EXPECT_EQ(key.SetValue(L"In", 1), ERROR_SUCCESS);
    EXPECT_EQ(key.Close(), ERROR_SUCCESS);

    // A null descriptor asks for default security, and FALSE makes the handle non-inheritable. The
    // structure must carry its own size in the first member.
    SECURITY_ATTRIBUTES security{sizeof(security), nullptr, FALSE};
    EXPECT_EQ(key.Open(nullptr, deep.c_str(), &security, false, KEY_READ), ERROR_SUCCESS);
    DWORD in = 0;
    EXPECT_EQ(key.QueryValue(L"In", in), ERROR_SUCCESS);
    EXPECT_EQ(in, 1u);
    EXPECT_EQ(key.Close(), ERROR_SUCCESS);
    std::wstring other = m_path + L"\\C";
    EXPECT_EQ(key.Open(nullptr, other.c_str(), &security, true, KEY_ALL_ACCESS), ERROR_SUCCESS);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, other));
}

// Covers both ways to have no handle: never opened, and already closed. Close reports success for
// either, while the other operations must report the invalid handle instead of acting on anything.
TEST_F(ZepRegKeyTest, CloseIsHarmlessWithoutAKeyAndOperationsThenFailWithInvalidHandle) {
    RegKey key;
    EXPECT_EQ(key.Close(), ERROR_SUCCESS);
    key = OpenedKey();
    EXPECT_EQ(key.Close(), ERROR_SUCCESS);
    EXPECT_EQ(key.Close(), ERROR_SUCCESS);

    // The start values tell untouched outputs from reset ones. After the failures below, number
    // and text must still hold them, but GetSubKeyCount must have set its output to 0 and
    // GetValueType its own to REG_NONE.
    DWORD number = 0xAAAA;
    String text(L"keep");
    DWORD count = 99;
    DWORD type = 99;
    EXPECT_EQ(key.SetValue(L"x", DWORD(1)), ERROR_INVALID_HANDLE);
    EXPECT_EQ(key.QueryValue(L"x", number), ERROR_INVALID_HANDLE);
    EXPECT_EQ(key.QueryValue(L"x", text), ERROR_INVALID_HANDLE);
    EXPECT_EQ(key.DeleteValue(L"x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(key.GetSubKeyCount(count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(key.GetValueType(L"x", type), ERROR_INVALID_HANDLE);
    EXPECT_EQ(number, 0xAAAAu);
    EXPECT_STREQ(text, L"keep");
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(type, DWORD(REG_NONE));
}

// The handle value the next open would get. Wine hands out the lowest free slot of the handle
// table, so this value comes back unchanged only if every handle opened since was closed again.
HKEY NextKeyHandle() {
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, &key);
    // Closing at once frees the slot again, so the probe does not alter what it measures and two
    // probes in a row can agree.
    RegCloseKey(key);
    return key;
}

// Runs each way of giving up a key and then probes for the next free handle. A handle left open
// would occupy the slot that was free before, and the probe would return a different value.
TEST_F(ZepRegKeyTest, EveryKeyIsClosedByItsOwner) {
    const std::wstring path = m_path;
    RegKey held;  // outlives the checks: only its Close may release its key
    struct {
        const char* what;
        std::function<void()> run;
    } const cases[] = {
        {"destructor",
         [&] {
             RegKey k;
             ASSERT_EQ(k.Open(nullptr, path.c_str(), false, KEY_READ), 0);
         }},
        {"Close",
         [&] {
             // Because held lives on after the lambda, no destructor can release the key before
             // the probe. The slot is free again only if Close did it.
             ASSERT_EQ(held.Open(nullptr, path.c_str(), false, KEY_READ), 0);
             ASSERT_EQ(held.Close(), 0);
         }},
        {"second Open",
         [&] {
             RegKey k;
             ASSERT_EQ(k.Open(nullptr, path.c_str(), false, KEY_READ), 0);
             // Open replaces the handle that k already holds. Without closing the first one it
             // would be lost here, since the destructor sees just the second.
             ASSERT_EQ(k.Open(nullptr, path.c_str(), false, KEY_READ), 0);
         }},
        {"move assignment",
         [&] {
             RegKey a;
             RegKey b;
             ASSERT_EQ(a.Open(nullptr, path.c_str(), false, KEY_READ), 0);
             ASSERT_EQ(b.Open(nullptr, path.c_str(), false, KEY_READ), 0);
             // Two handles are open at this point. The one a held before the move must be released
             // as well as the one it takes over from b, whichever object ends up doing it.
             a = std::move(b);
         }},
        {"path constructor",
         [&] { RegKey k(nullptr, L"QLZepTest", m_name.c_str(), nullptr, KEY_READ); }},
    };
    // The whole table is measured against this one value. If two probes with nothing in between
    // already differ, the method proves nothing on this platform and the test is skipped.
    const HKEY next = NextKeyHandle();
    if (NextKeyHandle() != next) GTEST_SKIP() << "handle slots are not reused here";
    for (const auto& c : cases) {
        c.run();
        // A handle leaked by one row stays open, so the rows after it can fail too. The first row
        // reported is the one to look at.
        EXPECT_EQ(NextKeyHandle(), next) << c.what;
    }
}

// A failed Open must not cost the caller the key it already had, and a move must leave exactly one
// of the two objects with the handle.
TEST_F(ZepRegKeyTest, FailedOpenKeepsTheKeyAndMovesHandItOver) {
    RegKey key = OpenedKey();
    EXPECT_EQ(key.Open(nullptr, L"SOFTWARE\\QLZepTest\\Missing\\Key", false, KEY_READ),
              ERROR_FILE_NOT_FOUND);
    // A successful count shows that the old handle survived the failed Open. The same call serves
    // below as the probe for whether an object still holds a key.
    DWORD count = 99;
    EXPECT_EQ(key.GetSubKeyCount(count), ERROR_SUCCESS);
    RegKey moved(std::move(key));
    // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from key's emptiness is under test
    EXPECT_EQ(key.GetSubKeyCount(count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(moved.GetSubKeyCount(count), ERROR_SUCCESS);
    // An assignment that closed the target before taking over the source's handle would lose the
    // key when both are the same object.
    RegKey& alias = moved;
    moved = std::move(alias);  // self-move keeps the key
    EXPECT_EQ(moved.GetSubKeyCount(count), ERROR_SUCCESS);
}

// Writes through each SetValue overload and compares the raw type and bytes, lowest byte first. So
// 0x12345678 is stored as 78 56 34 12, and -2 as FE FF FF FF. Text includes its terminator, hence
// two zero bytes for the empty text.
TEST_F(ZepRegKeyTest, SetValueStoresEachTypeWithItsBytes) {
    struct {
        const char* what;
        std::function<LONG(RegKey&)> write;
        const wchar_t* name;
        RawValue expected;
    } const cases[] = {
        {"text",
         [](RegKey& k) { return k.SetValue(L"T", L"ab"); },
         L"T",
         {REG_SZ, {0x61, 0, 0x62, 0, 0, 0}}},
        {"empty text", [](RegKey& k) { return k.SetValue(L"E", L""); }, L"E", {REG_SZ, {0, 0}}},
        {"double",
         [](RegKey& k) { return k.SetValue(L"D", 1.0); },
         L"D",
         {REG_BINARY, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}}},
        {"DWORD",
         [](RegKey& k) { return k.SetValue(L"U", DWORD(0x12345678)); },
         L"U",
         {REG_DWORD, {0x78, 0x56, 0x34, 0x12}}},
        {"int",
         [](RegKey& k) { return k.SetValue(L"I", -2); },
         L"I",
         {REG_DWORD, {0xFE, 0xFF, 0xFF, 0xFF}}},
        {"binary",
         [](RegKey& k) {
             // Binary data carries an explicit length and is stored without a terminator, so three
             // bytes in give three bytes out.
             const BYTE data[] = {1, 2, 3};
             return k.SetValue(L"B", data, 3);
         },
         L"B",
         {REG_BINARY, {1, 2, 3}}},
        {"default value",
         [](RegKey& k) { return k.SetValue(nullptr, L"d"); },
         nullptr,
         {REG_SZ, {0x64, 0, 0, 0}}},
        {"resource name",
         [](RegKey& k) { return k.SetValue(Module(), IDS_ZEP_VALUE_NAME, 5); },
         L"LoadedName",
         {REG_DWORD, {5, 0, 0, 0}}},
    };
    RegKey key = OpenedKey();
    for (const auto& c : cases) {
        EXPECT_EQ(c.write(key), ERROR_SUCCESS) << c.what;
        EXPECT_EQ(RawGet(c.name), c.expected) << c.what;
    }
    // The cast picks the text overload. A null text is refused before anything is stored, unlike
    // the empty text in the table, which is a valid value; a null name is valid as well and means
    // the default value.
    EXPECT_EQ(key.SetValue(L"N", static_cast<const wchar_t*>(nullptr)), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RawGet(L"N"), std::nullopt);
}

// The stored type is not checked and nothing is parsed; whatever fits into four bytes is copied
// over the destination. The text "1" is stored as 31 00 00 00 and so reads as 0x31, which is 49.
// Two bytes, 01 02, replace just the low half of 0xAAAAAAAA and give 0xAAAA0201.
TEST_F(ZepRegKeyTest, NumberReadsCopyTheStoredBytesWhateverTheirType) {
    struct {
        const char* what;
        std::optional<RawValue> stored;
        LONG result;
        DWORD value;  // the destination starts as 0xAAAAAAAA
    } const cases[] = {
        {"REG_DWORD", RawValue{REG_DWORD, {5, 0, 0, 0}}, ERROR_SUCCESS, 5},
        {"text 1", RawValue{REG_SZ, {0x31, 0, 0, 0}}, ERROR_SUCCESS, 49},
        {"8 bytes", RawValue{REG_BINARY, Bytes(8, 1)}, ERROR_MORE_DATA, 0},
        {"2 bytes", RawValue{REG_BINARY, {1, 2}}, ERROR_SUCCESS, 0xAAAA0201},
        {"no bytes", RawValue{REG_BINARY, {}}, ERROR_SUCCESS, 0xAAAAAAAA},
        {"missing", std::nullopt, ERROR_FILE_NOT_FOUND, 0xAAAAAAAA},
    };
    RegKey key = OpenedKey();
    for (const auto& c : cases) {
        // Each row starts without a value. Otherwise the row for the missing value would find what
        // the previous row stored.
        RegDeleteValueW(m_raw, L"V");
        if (c.stored) RawSet(L"V", c.stored->type, c.stored->data);
        DWORD asDword = 0xAAAAAAAA;
        int asInt = int(0xAAAAAAAA);
        EXPECT_EQ(key.QueryValue(L"V", asDword), c.result) << c.what;
        EXPECT_EQ(key.QueryValue(L"V", asInt), c.result) << c.what;
        if (c.result == ERROR_MORE_DATA) continue;  // content unspecified
        EXPECT_EQ(asDword, c.value) << c.what;
        EXPECT_EQ(DWORD(asInt), c.value) << c.what;
    }
}

// The eight-byte counterpart of the test above. -2.5 has an exact binary form, so comparing with
// == is sound. The bytes 1 to 8 read lowest first make 0x0807060504030201, and a ninth byte no
// longer fits.
TEST_F(ZepRegKeyTest, EightByteReadsReturnADoubleAndAQword) {
    RegKey key = OpenedKey();
    ASSERT_EQ(key.SetValue(L"D", -2.5), ERROR_SUCCESS);
    double d = 0;
    EXPECT_EQ(key.QueryValue(L"D", d), ERROR_SUCCESS);
    EXPECT_EQ(d, -2.5);
    ULONGLONG q = 0;
    RawSet(L"Q", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(key.QueryValue(L"Q", q), ERROR_SUCCESS);
    EXPECT_EQ(q, 0x0807060504030201ull);
    RawSet(L"Nine", REG_BINARY, Bytes(9, 0));
    EXPECT_EQ(key.QueryValue(L"Nine", d), ERROR_MORE_DATA);
    EXPECT_EQ(key.QueryValue(L"Nine", q), ERROR_MORE_DATA);
}

// Stored data need not be terminated or even hold whole units. The seven bytes of "odd byte count"
// round up to four units, the last one filled with a zero byte, and a fifth is needed for the
// terminator. The multi string has twelve bytes, six units, so the capacity grows to 7 although
// the text ends at its first terminator.
TEST_F(ZepRegKeyTest, TextReadsEndInsideTheBufferWhateverTheStoredBytes) {
    // The table keeps a pointer into this string, so it must stay alive and unchanged until the
    // loop is done. Stored with its terminator it takes 2001 units, and one more for the added
    // terminator gives the capacity 2002.
    std::wstring long2000(2000, L'x');
    struct {
        const char* what;
        std::optional<RawValue> stored;
        LONG result;
        const wchar_t* text;  // the String starts as "keep", capacity 5, never shrunk
        size_t capacity;
    } const cases[] = {
        {"REG_SZ ab", RawValue{REG_SZ, Utf16(L"ab")}, ERROR_SUCCESS, L"ab", 5},
        {"unterminated binary", RawValue{REG_BINARY, {0x61, 0, 0x62, 0, 0x63, 0, 0x64, 0}},
         ERROR_SUCCESS, L"abcd", 5},
        {"odd byte count", RawValue{REG_BINARY, {0x41, 0, 0x42, 0, 0x43, 0, 0x44}}, ERROR_SUCCESS,
         L"ABCD", 5},
        {"odd REG_SZ", RawValue{REG_SZ, {0x41, 0, 0x42}}, ERROR_SUCCESS, L"AB", 5},
        {"one byte", RawValue{REG_BINARY, {0x41}}, ERROR_SUCCESS, L"A", 5},
        {"REG_DWORD", RawValue{REG_DWORD, {0x41, 0, 0x42, 0}}, ERROR_SUCCESS, L"AB", 5},
        {"multi string", RawValue{REG_MULTI_SZ, {0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0, 0, 0}},
         ERROR_SUCCESS, L"a", 7},
        {"no data", RawValue{REG_SZ, {}}, ERROR_SUCCESS, L"keep", 5},
        {"missing", std::nullopt, ERROR_FILE_NOT_FOUND, L"keep", 5},
        {"long", RawValue{REG_SZ, Utf16(long2000)}, ERROR_SUCCESS, long2000.c_str(), 2002},
    };
    RegKey key = OpenedKey();
    for (const auto& c : cases) {
        RegDeleteValueW(m_raw, L"S");
        if (c.stored) RawSet(L"S", c.stored->type, c.stored->data);
        // A new String for each row, because a capacity grown by an earlier row would not shrink
        // again and would spoil the comparison.
        String text(L"keep");
        EXPECT_EQ(key.QueryValue(L"S", text), c.result) << c.what;
        EXPECT_STREQ(text, c.text) << c.what;
        EXPECT_EQ(text.GetCapacity(), c.capacity) << c.what;
    }
}

// The count goes in as the room offered and comes out as the size stored. A caller that offers 4
// bytes for a 5-byte value gets ERROR_MORE_DATA and the 5 it needs for a second try; a null buffer
// asks for the size alone.
TEST_F(ZepRegKeyTest, BinaryReadsReportTheSizeAlsoOnFailure) {
    RawSet(L"B", REG_BINARY, {1, 2, 3, 4, 5});
    RegKey key = OpenedKey();
    BYTE data[8] = {};
    struct {
        BYTE* buffer;
        DWORD offered;
        LONG result;
    } const cases[] = {
        {data, 8, ERROR_SUCCESS},
        {data, 5, ERROR_SUCCESS},
        {data, 4, ERROR_MORE_DATA},
        {nullptr, 0, ERROR_SUCCESS},  // size only
    };
    for (const auto& c : cases) {
        DWORD count = c.offered;
        EXPECT_EQ(key.QueryValue(L"B", c.buffer, count), c.result) << c.offered;
        EXPECT_EQ(count, 5u) << c.offered;
        // The first call has overwritten count with 5, so the offer is restored before the void
        // pointer overload gets the same request.
        count = c.offered;
        EXPECT_EQ(key.QueryValue(L"B", static_cast<void*>(c.buffer), count), c.result);
        EXPECT_EQ(count, 5u) << c.offered;
    }
    DWORD count = sizeof data;
    // ERROR_FILE_NOT_FOUND means the name itself was loaded and just the value is absent. A name
    // that cannot be loaded gives ERROR_RESOURCE_NAME_NOT_FOUND instead.
    ASSERT_EQ(key.QueryValue(Module(), IDS_ZEP_VALUE_NAME, data, count), ERROR_FILE_NOT_FOUND);
    RawSet(L"LoadedName", REG_BINARY, {9, 8});
    count = sizeof data;
    ASSERT_EQ(key.QueryValue(Module(), IDS_ZEP_VALUE_NAME, data, count), ERROR_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(data[0], 9);
    EXPECT_EQ(data[1], 8);
}

// The string resource IDS_ZEP_VALUE_NAME loads as "LoadedName". The same value is rewritten with
// one type after another, so each read must follow the write of its own type.
TEST_F(ZepRegKeyTest, ResourceNamedFormsReadAndDeleteTheLoadedName) {
    RegKey key = OpenedKey();
    ASSERT_EQ(key.SetValue(Module(), IDS_ZEP_VALUE_NAME, L"txt"), ERROR_SUCCESS);
    String text;
    EXPECT_EQ(key.QueryValue(Module(), IDS_ZEP_VALUE_NAME, text), ERROR_SUCCESS);
    EXPECT_STREQ(text, L"txt");
    ASSERT_EQ(key.SetValue(Module(), IDS_ZEP_VALUE_NAME, DWORD(3)), ERROR_SUCCESS);
    DWORD number = 0;
    int integer = 0;
    EXPECT_EQ(key.QueryValue(Module(), IDS_ZEP_VALUE_NAME, number), ERROR_SUCCESS);
    EXPECT_EQ(key.QueryValue(Module(), IDS_ZEP_VALUE_NAME, integer), ERROR_SUCCESS);
    EXPECT_EQ(number, 3u);
    EXPECT_EQ(integer, 3);
    ASSERT_EQ(key.SetValue(Module(), IDS_ZEP_VALUE_NAME, 0.5), ERROR_SUCCESS);
    double d = 0;
    EXPECT_EQ(key.QueryValue(Module(), IDS_ZEP_VALUE_NAME, d), ERROR_SUCCESS);
    EXPECT_EQ(d, 0.5);
    const BYTE data[] = {7};
    ASSERT_EQ(key.SetValue(Module(), IDS_ZEP_VALUE_NAME, data, 1), ERROR_SUCCESS);
    EXPECT_EQ(RawGet(L"LoadedName"), (RawValue{REG_BINARY, {7}}));
    EXPECT_EQ(key.DeleteValue(Module(), IDS_ZEP_VALUE_NAME), ERROR_SUCCESS);
    EXPECT_EQ(RawGet(L"LoadedName"), std::nullopt);

    // Keys and values have separate names in the registry, so the same resource can now name a
    // sub-key.
    MakeSubKey(L"LoadedName\\Below");
    EXPECT_NE(key.DeleteKey(Module(), IDS_ZEP_VALUE_NAME), ERROR_SUCCESS);  // has a sub-key
    EXPECT_EQ(key.DeleteTree(Module(), IDS_ZEP_VALUE_NAME), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(m_raw, L"LoadedName"));
    // DeleteTree has removed the key, so a new one without children is made for DeleteKey to
    // succeed on.
    MakeSubKey(L"LoadedName");
    EXPECT_EQ(key.DeleteKey(Module(), IDS_ZEP_VALUE_NAME), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(m_raw, L"LoadedName"));
}

// A name that cannot be loaded must touch neither the default value nor the key's content.
TEST_F(ZepRegKeyTest, ResourceNamedFormsWithoutTheirNameActOnNothing) {
    // The default value and the child key are the likely victims: a null or empty name passed on
    // to the platform would mean the default value, or the open key itself for a tree deletion.
    RawSet(nullptr, REG_SZ, Utf16(L"default"));
    MakeSubKey(L"Child");
    RegKey key = OpenedKey();
    HINSTANCE m = Module();
    DWORD number = 1;
    int integer = 2;
    double d = 3;
    String text(L"keep");
    BYTE data[4] = {};
    DWORD count = sizeof data;
    const BYTE bytes[] = {1};
    // The calls in the braces run from left to right, so the index printed on failure identifies
    // one: call 0 is the DWORD write and call 11 is DeleteKey. An absent resource and an empty one
    // must give the same error.
    const LONG results[] = {
        key.SetValue(m, IDS_ZEP_MISSING, DWORD(1)),
        key.SetValue(m, IDS_ZEP_MISSING, 1),
        key.SetValue(m, IDS_ZEP_MISSING, 1.0),
        key.SetValue(m, IDS_ZEP_MISSING, L"x"),
        key.SetValue(m, IDS_ZEP_EMPTY, bytes, 1),
        key.QueryValue(m, IDS_ZEP_MISSING, number),
        key.QueryValue(m, IDS_ZEP_MISSING, integer),
        key.QueryValue(m, IDS_ZEP_MISSING, d),
        key.QueryValue(m, IDS_ZEP_MISSING, text),
        key.QueryValue(m, IDS_ZEP_MISSING, data, count),
        key.DeleteValue(m, IDS_ZEP_MISSING),
        key.DeleteKey(m, IDS_ZEP_MISSING),
        key.DeleteTree(m, IDS_ZEP_EMPTY),
    };
    for (size_t i = 0; i < std::size(results); ++i)
        EXPECT_EQ(results[i], ERROR_RESOURCE_NAME_NOT_FOUND) << "call " << i;
    EXPECT_EQ(RawGet(nullptr), (RawValue{REG_SZ, Utf16(L"default")}));
    EXPECT_TRUE(KeyExists(m_raw, L"Child"));
    // The destinations still hold their start values, so a failed name lookup has written nothing,
    // not even to the count.
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(integer, 2);
    EXPECT_EQ(d, 3.0);
    EXPECT_STREQ(text, L"keep");
    EXPECT_EQ(count, sizeof data);
}

// The limit of 260 units includes the terminator. A name of 259 units is therefore the longest
// that can be returned, and one of 260 must give ERROR_MORE_DATA.
TEST_F(ZepRegKeyTest, EnumerationNamesFitIn260UnitsWithTheTerminator) {
    MakeSubKey(L"k0");
    MakeSubKey(L"k1");
    std::wstring name259(259, L'n');
    std::wstring name260(260, L'm');
    RawSet(name259.c_str(), REG_DWORD, {1, 0, 0, 0});
    RegKey key = OpenedKey();

    std::vector<std::wstring> keys;
    String name(L"keep");
    for (DWORD i = 0; i < 2; ++i) {
        ASSERT_EQ(key.EnumKey(name, i), ERROR_SUCCESS);
        // The text is copied out because the next EnumKey call reuses the same String.
        keys.emplace_back(name.GetString());
    }
    EXPECT_EQ(name.GetCapacity(), 260u);
    // The platform promises no order for sub-keys, so the names are sorted before they are
    // compared.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"k0", L"k1"}));
    EXPECT_EQ(key.EnumKey(name, 2), ERROR_NO_MORE_ITEMS);

    ASSERT_EQ(key.EnumValue(name, 0), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(name.GetString()), name259);
    EXPECT_EQ(key.EnumValue(name, 1), ERROR_NO_MORE_ITEMS);
    // Only one value may exist at a time here, so that index 0 is certain to mean the name under
    // test.
    RegDeleteValueW(m_raw, name259.c_str());
    RawSet(name260.c_str(), REG_DWORD, {1, 0, 0, 0});
    EXPECT_EQ(key.EnumValue(name, 0), ERROR_MORE_DATA);
    EXPECT_LT(name.GetLength(), 260u);  // whatever the platform left, the text ends inside
}

// Goes from the narrow deletions to the wide ones, with the default value, V and the nested tree
// in place as witnesses. They must outlast the refused calls in the middle and disappear when
// named properly.
TEST_F(ZepRegKeyTest, DeletionsRemoveWhatTheyNameAndEmptyNamesNeverTheWholeKey) {
    MakeSubKey(L"Leaf");
    MakeSubKey(L"Tree\\Inner\\Deeper");
    RawSet(nullptr, REG_SZ, Utf16(L"default"));
    RawSet(L"V", REG_DWORD, {1, 0, 0, 0});
    RegKey key = OpenedKey();

    EXPECT_EQ(key.DeleteKey(L"Leaf"), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(m_raw, L"Leaf"));
    EXPECT_EQ(key.DeleteKey(L"Leaf"), ERROR_FILE_NOT_FOUND);
    EXPECT_NE(key.DeleteKey(L"Tree"), ERROR_SUCCESS);  // the platform refuses keys with sub-keys
    EXPECT_TRUE(KeyExists(m_raw, L"Tree\\Inner\\Deeper"));

    // Empty names: DeleteTree refuses both empty states; DeleteKey hands the platform a null
    // name, which names no sub-key. The open key and its content survive.
    EXPECT_EQ(key.DeleteTree(String()), ERROR_INVALID_PARAMETER);
    // A String can be empty in two ways, without text or with a text of length zero, so each call
    // is made with both.
    EXPECT_EQ(key.DeleteTree(String(L"")), ERROR_INVALID_PARAMETER);
    EXPECT_NE(key.DeleteKey(String()), ERROR_SUCCESS);
    EXPECT_NE(key.DeleteKey(String(L"")), ERROR_SUCCESS);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, m_path));
    EXPECT_TRUE(KeyExists(m_raw, L"Tree\\Inner\\Deeper"));
    EXPECT_EQ(RawGet(L"V"), (RawValue{REG_DWORD, {1, 0, 0, 0}}));

    EXPECT_EQ(key.DeleteTree(L"Tree"), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(m_raw, L"Tree"));
    EXPECT_EQ(key.DeleteValue(L"V"), ERROR_SUCCESS);
    EXPECT_EQ(key.DeleteValue(L"V"), ERROR_FILE_NOT_FOUND);
    // An empty value name is the default value, by the platform's rule.
    EXPECT_EQ(key.DeleteValue(String(L"")), ERROR_SUCCESS);
    EXPECT_EQ(RawGet(nullptr), std::nullopt);
}

// The types follow from the overload used for writing: text gives REG_SZ, an int REG_DWORD and a
// double REG_BINARY.
TEST_F(ZepRegKeyTest, QueriesCountSubKeysAndNameValueTypes) {
    RegKey key = OpenedKey();
    DWORD count = 99;
    EXPECT_EQ(key.GetSubKeyCount(count), ERROR_SUCCESS);
    EXPECT_EQ(count, 0u);
    MakeSubKey(L"a");
    MakeSubKey(L"b\\c");  // only direct sub-keys count
    EXPECT_EQ(key.GetSubKeyCount(count), ERROR_SUCCESS);
    EXPECT_EQ(count, 2u);

    ASSERT_EQ(key.SetValue(L"sz", L"x"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(L"dw", 1), ERROR_SUCCESS);
    ASSERT_EQ(key.SetValue(L"bin", 1.0), ERROR_SUCCESS);
    struct {
        const wchar_t* name;
        LONG result;
        DWORD type;
    } const cases[] = {
        {L"sz", ERROR_SUCCESS, REG_SZ},
        {L"dw", ERROR_SUCCESS, REG_DWORD},
        {L"bin", ERROR_SUCCESS, REG_BINARY},
        {L"missing", ERROR_FILE_NOT_FOUND, REG_NONE},
    };
    for (const auto& c : cases) {
        // Starting from 99 shows that the call writes the type even for the missing value, where
        // it must become REG_NONE.
        DWORD type = 99;
        EXPECT_EQ(key.GetValueType(c.name, type), c.result) << testing::PrintToString(c.name);
        EXPECT_EQ(type, c.type) << testing::PrintToString(c.name);
    }
}

// The constructor joins SOFTWARE and the text parts into a path below HKLM and ignores the root it
// is given. It has no result to return, so a failure shows only in later calls, which then report
// ERROR_INVALID_HANDLE.
TEST_F(ZepRegKeyTest, TextPathConstructorOpensOrCreatesBelowSoftware) {
    {
        // The inner scope ends the wrapper's key before the value is checked through the raw
        // handle.
        RegKey key(HKEY_CURRENT_USER, L"QLZepTest", m_name.c_str(), nullptr, KEY_ALL_ACCESS);
        EXPECT_EQ(key.SetValue(L"AB", 1), ERROR_SUCCESS);
    }
    EXPECT_EQ(RawGet(L"AB"), (RawValue{REG_DWORD, {1, 0, 0, 0}}));
    {
        RegKey key(HKEY_CURRENT_USER, L"QLZepTest", m_name.c_str(), L"C", KEY_ALL_ACCESS);
        EXPECT_EQ(key.SetValue(L"ABC", 2), ERROR_SUCCESS);
    }
    EXPECT_TRUE(KeyExists(m_raw, L"C"));

    // Nothing is opened, or created, for a null part or a path the formatter would cut.
    std::wstring tooLong(1100, L'z');
    RegKey nullPart(nullptr, L"QLZepTest", nullptr, nullptr, KEY_ALL_ACCESS);
    RegKey cut(nullptr, L"QLZepTest", m_name.c_str(), tooLong.c_str(), KEY_ALL_ACCESS);
    DWORD count = 0;
    EXPECT_EQ(nullPart.GetSubKeyCount(count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(cut.GetSubKeyCount(count), ERROR_INVALID_HANDLE);
    // A printf-style formatter may write a null part as the text (null), which would create a key
    // of that name.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\QLZepTest\\(null)"));
    // Counted through the raw handle, so the result does not depend on the wrapper. A shortened
    // form of the long name would show up as a second sub-key.
    EXPECT_EQ(RegQueryInfoKeyW(m_raw, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(count, 1u);  // only C
}

// The two resources give QLZepTest and FromResources, with the optional text as a last level below
// them. If either resource is absent or empty, the constructor must open nothing, not a shorter
// path.
TEST_F(ZepRegKeyTest, ResourcePathConstructorLoadsBothPartsOrOpensNothing) {
    const std::wstring fromResources = L"SOFTWARE\\QLZepTest\\FromResources";
    // FromResources lies beside the case's own key, so neither SetUp nor TearDown removes it and
    // the test has to.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, fromResources.c_str());
    {
        RegKey key(nullptr, Module(), IDS_ZEP_PART1, IDS_ZEP_PART2, m_name.c_str(), KEY_ALL_ACCESS);
        EXPECT_EQ(key.SetValue(L"R", 1), ERROR_SUCCESS);
    }
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, fromResources + L"\\" + m_name));
    {
        // With no last part the key opened is FromResources itself, and its one sub-key is the one
        // created just before.
        RegKey key(nullptr, Module(), IDS_ZEP_PART1, IDS_ZEP_PART2, nullptr, KEY_READ);
        DWORD count = 0;
        EXPECT_EQ(key.GetSubKeyCount(count), ERROR_SUCCESS);
        EXPECT_EQ(count, 1u);
    }
    // Cleared before the failing constructors run, so that the last check can tell whether one of
    // them created it again.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, fromResources.c_str());

    RegKey missing(nullptr, Module(), IDS_ZEP_PART1, IDS_ZEP_MISSING, nullptr, KEY_ALL_ACCESS);
    RegKey empty(nullptr, Module(), IDS_ZEP_EMPTY, IDS_ZEP_PART2, m_name.c_str(), KEY_ALL_ACCESS);
    DWORD count = 0;
    EXPECT_EQ(missing.GetSubKeyCount(count), ERROR_INVALID_HANDLE);
    EXPECT_EQ(empty.GetSubKeyCount(count), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\QLZepTest\\(null)"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, fromResources));
}

}  // namespace
