// ReadRegistryText against the real registry: each row writes one value of its own kind under
// HKCU\Software\QLRegistryTextTest (removed again) and reads it back.
#include "util/win/RegistryText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* kKey = L"Software\\QLRegistryTextTest";

struct TextRow {
    const char* name;
    DWORD type;
    std::vector<wchar_t> data;  // written as it is, nulls included
    std::optional<std::wstring> expected;
};

class RegistryText : public testing::Test {
protected:
    void SetUp() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    &m_key, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        if (m_key) ::RegCloseKey(m_key);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    }
    void Write(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
        ASSERT_EQ(::RegSetValueExW(m_key, name, 0, type, static_cast<const BYTE*>(data), bytes),
                  ERROR_SUCCESS);
    }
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
        EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, kKey), row.expected);
    }
}

TEST_F(RegistryText, ReadsANamedValueAndExpandsAnExpandableOne) {
    const std::vector<wchar_t> expandable = Chars(L"%SystemRoot%\\x.dll", 1);
    Write(L"Path", REG_EXPAND_SZ, expandable.data(), DWORD(expandable.size() * sizeof(wchar_t)));
    const std::optional<std::wstring> text = ReadRegistryText(HKEY_CURRENT_USER, kKey, L"Path");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find(L'%'), std::wstring::npos) << std::string(text->begin(), text->end());
    EXPECT_EQ(text->substr(text->size() - 6), L"\\x.dll");
    EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, kKey), std::nullopt) << "no default value";
}

TEST_F(RegistryText, AMissingKeyOrValueGivesNothing) {
    EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, kKey, L"Missing"), std::nullopt);
    EXPECT_EQ(ReadRegistryText(HKEY_CURRENT_USER, std::wstring(kKey) + L"\\Missing"), std::nullopt);
}

}  // namespace
