// ReadRegistryText against the real registry: each row writes one value of its own kind under
// HKCU\Software\QLRegistryTextTest\<case name> and reads it back. The cases run as processes of
// their own at the same time, so each has a key of its own, removed again when it ends (the
// parent stays: deleting it could race another case creating its key below it).
#include "util/win/RegistryText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* kParent = L"Software\\QLRegistryTextTest";

struct TextRow {
    const char* name;
    DWORD type;
    std::vector<wchar_t> data;  // written as it is, nulls included
    std::optional<std::wstring> expected;
};

class RegistryText : public testing::Test {
protected:
    void SetUp() override {
        const char* name = testing::UnitTest::GetInstance()->current_test_info()->name();
        m_keyPath = std::wstring(kParent) + L"\\" + std::wstring(name, name + std::strlen(name));
        ::RegDeleteTreeW(HKEY_CURRENT_USER, m_keyPath.c_str());
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, m_keyPath.c_str(), 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &m_key, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        if (m_key) ::RegCloseKey(m_key);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, m_keyPath.c_str());
    }
    void Write(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
        ASSERT_EQ(::RegSetValueExW(m_key, name, 0, type, static_cast<const BYTE*>(data), bytes),
                  ERROR_SUCCESS);
    }
    std::wstring m_keyPath;  // this case's key
    HKEY m_key = nullptr;
};

std::vector<wchar_t> Chars(const std::wstring& text, size_t nulls) {
    std::vector<wchar_t> chars(text.begin(), text.end());
    chars.insert(chars.end(), nulls, L'\0');
    return chars;
}

TEST_F(RegistryText, ReadsTheWholeTextWithoutItsNullsAndNothingThatIsNotText) {
    const std::wstring longText(5000, L'x');
    const TextRow rows[] = {
        {"plain text", REG_SZ, Chars(L"C:\\x\\QLSilenceSource.dll", 1),
         L"C:\\x\\QLSilenceSource.dll"},
        {"empty text stays empty", REG_SZ, Chars(L"", 1), L""},
        {"extra nulls dropped", REG_SZ, Chars(L"abc", 3), L"abc"},
        {"no terminating null", REG_SZ, Chars(L"abc", 0), L"abc"},
        {"longer than any fixed buffer", REG_SZ, Chars(longText, 1), longText},
        {"a number is not text", REG_DWORD, Chars(L"ab", 0), std::nullopt},
    };
    for (const TextRow& row : rows) {
        SCOPED_TRACE(row.name);
        Write(nullptr, row.type, row.data.data(), DWORD(row.data.size() * sizeof(wchar_t)));
        EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, m_keyPath), row.expected);
    }
}

TEST_F(RegistryText, ReadsANamedValueAndExpandsAnExpandableOne) {
    const std::vector<wchar_t> expandable = Chars(L"%SystemRoot%\\x.dll", 1);
    Write(L"Path", REG_EXPAND_SZ, expandable.data(), DWORD(expandable.size() * sizeof(wchar_t)));
    const std::optional<std::wstring> text =
        ReadRegistryText(HKEY_CURRENT_USER, m_keyPath, L"Path");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find(L'%'), std::wstring::npos) << std::string(text->begin(), text->end());
    EXPECT_EQ(text->substr(text->size() - 6), L"\\x.dll");
    EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, m_keyPath), std::nullopt) << "no default value";
}

TEST_F(RegistryText, AMissingKeyOrValueGivesNothing) {
    EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, m_keyPath, L"Missing"), std::nullopt);
    EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, m_keyPath + L"\\Missing"), std::nullopt);
}

}  // namespace
