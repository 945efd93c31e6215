// A device moniker's names against a moniker of the test's: the display name it gives, and the
// FriendlyName text of the bag it binds to; none where the moniker or its bag has none to give.
#include "util/win/MonikerNames.h"

#include "tests/common/TestPropertyBag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

// Gives the display name and the bag it was made with (none where null). Lives on the test's
// stack and counts nothing.
class FakeMoniker final : public IMoniker {
public:
    // Both pointers are borrowed, so the text and the bag have to outlive the moniker. Either may
    // be null, which makes the matching method fail.
    FakeMoniker(const wchar_t* displayName, IPropertyBag* bag)
        : m_displayName(displayName), m_bag(bag) {}

    // The text is a fresh copy from the COM task allocator, because by the IMoniker contract the
    // caller frees it with CoTaskMemFree. Handing out m_displayName itself would have the caller
    // free memory that was never allocated that way.
    STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
        *name = nullptr;
        if (!m_displayName) return E_NOTIMPL;
        // The terminating null is counted in, so memcpy copies it too: "name" takes 5 characters,
        // which is 10 bytes with the 2-byte wchar_t of Windows.
        const size_t bytes = (std::wcslen(m_displayName) + 1) * sizeof(wchar_t);
        *name = static_cast<LPOLESTR>(::CoTaskMemAlloc(bytes));
        if (!*name) return E_OUTOFMEMORY;
        std::memcpy(*name, m_displayName, bytes);
        return S_OK;
    }
    STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** out) override {
        *out = nullptr;
        if (!m_bag) return E_FAIL;
        // The requested interface is passed on, so the bag decides whether it supports it, and its
        // result becomes the result of the bind.
        return m_bag->QueryInterface(iid, out);
    }

    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed values that keep no count. Release never reports 0, as the object's life ends with its
    // scope and not with a last release.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDirty() override { return E_NOTIMPL; }
    STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID, void**) override { return E_NOTIMPL; }
    STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP Enum(BOOL, IEnumMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP IsEqual(IMoniker*) override { return E_NOTIMPL; }
    STDMETHODIMP Hash(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
    STDMETHODIMP Inverse(IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP IsSystemMoniker(DWORD*) override { return E_NOTIMPL; }

private:
    const wchar_t* m_displayName;
    IPropertyBag* m_bag;
};

// Covers the three outcomes: a name given, a moniker that fails with E_NOTIMPL, and no moniker at
// all. The last two both have to come out as no value, not as an empty text.
TEST(MonikerNames, DisplayNameAsTheMonikerGivesIt) {
    const wchar_t* const name = L"@device:sw:{33D9A762-90C8-11D0-BD43-00A0C911CE86}\\QL Silence";
    FakeMoniker named(name, nullptr);
    EXPECT_EQ(DisplayNameOf(&named), std::wstring(name));
    FakeMoniker unnamed(nullptr, nullptr);
    EXPECT_EQ(DisplayNameOf(&unnamed), std::nullopt);
    EXPECT_EQ(DisplayNameOf(nullptr), std::nullopt);
}

TEST(MonikerNames, FriendlyNameIsTheBagsTextAndNothingElse) {
    struct Row {
        const char* what;
        bool hasBag;
        std::optional<std::wstring> text;  // the bag's FriendlyName text
        std::optional<LONG> number;        // or a number of that name
        // An empty text and no value are different results here: an optional holding L"" does not
        // equal std::nullopt, so the second row fails if an empty name is treated as missing.
        std::optional<std::wstring> expected;
    };
    const Row rows[] = {
        {"a text", true, L"QL Silence Filter", std::nullopt, L"QL Silence Filter"},
        {"an empty text", true, L"", std::nullopt, L""},
        {"a number, not a text", true, std::nullopt, 7, std::nullopt},
        {"no such value", true, std::nullopt, std::nullopt, std::nullopt},
        {"no bag at all", false, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        qltest::TestPropertyBag bag;
        // A row with neither text nor number leaves the bag without a FriendlyName entry, which is
        // the "no such value" case.
        if (row.text) bag.texts[L"FriendlyName"] = *row.text;
        if (row.number) bag.numbers[L"FriendlyName"] = *row.number;
        // Declared after the bag, so the moniker goes first and never points to a bag that is
        // gone.
        FakeMoniker moniker(L"name", row.hasBag ? &bag : nullptr);
        EXPECT_EQ(FriendlyNameOf(&moniker), row.expected);
        // Checked apart from the name: in the number row and the missing-value row the bag is
        // still found, so the absent name there comes from the value and not from a failed bind.
        EXPECT_EQ(PropertyBagOf(&moniker).Get() != nullptr, row.hasBag);
    }
    // The casts choose between the overload for a moniker and the one for a bag; a bare nullptr
    // would fit both and not compile.
    EXPECT_EQ(FriendlyNameOf(static_cast<IMoniker*>(nullptr)), std::nullopt);
    EXPECT_EQ(FriendlyNameOf(static_cast<IPropertyBag*>(nullptr)), std::nullopt);
}

}  // namespace
