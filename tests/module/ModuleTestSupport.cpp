#include "tests/module/ModuleTestSupport.h"

#include "util/win/ComPtr.h"
#include "util/win/MonikerNames.h"
#include "util/win/PropertyBagValues.h"
#include "util/win/Variant.h"

#include <dshow.h>

#include <cstring>

namespace moduletest {

std::wstring ClassKey(REFCLSID clsid) {
    return L"CLSID\\" + GuidText(clsid);
}

// False means that the key could not be opened for reading, which includes denied access as well
// as a missing key.
bool KeyExists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

// Accepts every type in the call and then insists on REG_SZ, so a value of another reported type
// gives no result. A null value name reads the key's default value. Text that does not fit in 1024
// characters with its terminator also gives no result.
std::optional<std::wstring> ReadString(HKEY root, const std::wstring& path, const wchar_t* value) {
    wchar_t text[1024];
    DWORD bytes = sizeof(text);
    DWORD type = 0;
    if (::RegGetValueW(root, path.c_str(), value, RRF_RT_ANY, &type, text, &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return std::nullopt;
    }
    return std::wstring(text);
}

// The type filter makes the call fail for anything but a REG_DWORD. A stored 0 stays distinct from
// a missing value, which gives an empty optional.
std::optional<DWORD> ReadDword(HKEY root, const std::wstring& path, const wchar_t* value) {
    DWORD data = 0;
    DWORD bytes = sizeof(data);
    if (::RegGetValueW(root, path.c_str(), value, RRF_RT_REG_DWORD, nullptr, &data, &bytes) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return data;
}

// The result is ignored, so deleting a key that does not exist is no error and cleanup can run at
// any time.
void DeleteTree(HKEY root, const std::wstring& path) {
    ::RegDeleteTreeW(root, path.c_str());
}

std::vector<std::wstring> SubkeyNames(HKEY root, const std::wstring& path) {
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS) {
        return names;
    }
    // Registry key names have at most 255 characters, so this holds any name with its terminator.
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        // The call takes the buffer size in and hands the name's length back, so the size must be
        // set again in each round.
        DWORD cch = 256;
        if (::RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name, cch);
    }
    ::RegCloseKey(key);
    return names;
}

namespace {

// Reads the mapper's packed filter data: a header (version 2, merit, pin count, reserved), then
// per pin a tagged record (flags, instances, type count, medium count, category offset) followed
// by its tagged type records (major and minor offsets) and medium offsets; offsets point at GUIDs
// in the same block.
class FilterDataReader {
public:
    // The bytes are borrowed, not copied, and must outlive the reader.
    FilterDataReader(const BYTE* data, size_t size) : m_data(data), m_size(size) {}

    // Gives no value when the four bytes would pass the end: in a block of 20 bytes, offset 16
    // still fits and 17 does not. The copy avoids any demand on alignment.
    std::optional<DWORD> Dword(size_t offset) const {
        if (offset + sizeof(DWORD) > m_size) return std::nullopt;
        DWORD value;
        std::memcpy(&value, m_data + offset, sizeof(value));
        return value;
    }
    std::optional<GUID> GuidAt(DWORD offset) const {
        // Offset 0 would point at the header, so it stands for an absent GUID and is not an error.
        if (offset == 0) return GUID_NULL;
        if (offset + sizeof(GUID) > m_size) return std::nullopt;
        GUID value;
        std::memcpy(&value, m_data + offset, sizeof(value));
        return value;
    }

private:
    const BYTE* m_data;
    size_t m_size;
};

// Expects pos at the start of a pin record and leaves it at the next one. A pin with 2 types and 1
// medium takes 24 + 2 * 16 + 4 = 60 bytes. After a failure both pos and pin may be half changed,
// so the caller must discard them.
bool ParsePin(const FilterDataReader& reader, size_t* pos, MapperPin* pin) {
    const auto flags = reader.Dword(*pos + 4);
    const auto types = reader.Dword(*pos + 12);
    const auto mediums = reader.Dword(*pos + 16);
    const auto category = reader.Dword(*pos + 20);
    if (!flags || !types || !mediums || !category || *types > 1000) return false;
    pin->flags = *flags;
    pin->mediums = *mediums;
    // Only the presence of a category is kept; its GUID is not read.
    pin->hasCategory = *category != 0;
    *pos += 24;
    for (DWORD i = 0; i < *types; ++i, *pos += 16) {
        const auto majorOffset = reader.Dword(*pos + 8);
        const auto minorOffset = reader.Dword(*pos + 12);
        if (!majorOffset || !minorOffset) return false;
        const auto major = reader.GuidAt(*majorOffset);
        const auto minor = reader.GuidAt(*minorOffset);
        if (!major || !minor) return false;
        pin->types.push_back({*major, *minor});
    }
    *pos += 4 * static_cast<size_t>(*mediums);
    return true;
}

// Works all or nothing: the pins are gathered in a local vector, and merit and pins reach the
// filter only after every pin has parsed.
void ParseFilterData(const BYTE* data, size_t size, MapperFilter* filter) {
    const FilterDataReader reader(data, size);
    const auto version = reader.Dword(0);
    const auto merit = reader.Dword(4);
    const auto pinCount = reader.Dword(8);
    // The limit on the pin count also bounds the vector allocated below from a number found in the
    // data.
    if (!version || *version != 2 || !merit || !pinCount || *pinCount > 1000) return;
    // The header is four DWORDs, 16 bytes; the fourth is skipped.
    size_t pos = 16;
    std::vector<MapperPin> pins(*pinCount);
    for (MapperPin& pin : pins) {
        if (!ParsePin(reader, &pos, &pin)) return;
    }
    filter->merit = *merit;
    filter->pins = std::move(pins);
}

MapperFilter DescribeFilter(IMoniker* moniker) {
    MapperFilter filter{};
    const ComPtr<IPropertyBag> bag = PropertyBagOf(moniker);
    if (!bag) return filter;
    filter.friendlyName = FriendlyNameOf(bag.Get()).value_or(L"");
    if (const std::optional<std::wstring> clsid = ReadBagString(bag.Get(), L"CLSID")) {
        ::CLSIDFromString(clsid->c_str(), &filter.clsid);
    }
    if (Variant v; SUCCEEDED(bag->Read(L"FilterData", v.Put(), nullptr)) &&
                   v.Get()->vt == (VT_ARRAY | VT_UI1)) {
        void* data = nullptr;
        if (SUCCEEDED(::SafeArrayAccessData(v.Get()->parray, &data))) {
            ParseFilterData(static_cast<const BYTE*>(data), v.Get()->parray->rgsabound[0].cElements,
                            &filter);
            ::SafeArrayUnaccessData(v.Get()->parray);
        }
    }
    return filter;
}

}  // namespace

// Asks for filters with an output pin, sets no condition on inputs, and does not demand an exact
// match. An empty list can mean either no match or a failed mapper call.
std::vector<MapperFilter> FindFiltersWithOutput(const GUID& major, const GUID& minor,
                                                DWORD minMerit) {
    std::vector<MapperFilter> found;
    ComPtr<IFilterMapper2> mapper;
    if (FAILED(::CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFilterMapper2, mapper.PutVoid()))) {
        return found;
    }
    // One major and minor pair counts as a single type, hence the count of 1 passed with this
    // array of two GUIDs.
    GUID types[2] = {major, minor};
    ComPtr<IEnumMoniker> monikers;
    if (mapper->EnumMatchingFilters(monikers.Put(), 0, FALSE, minMerit, FALSE, 0, nullptr, nullptr,
                                    nullptr, FALSE, TRUE, 1, types, nullptr, nullptr) != S_OK) {
        return found;
    }
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
        found.push_back(DescribeFilter(moniker.Get()));
    }
    return found;
}

// Keeps every match, so a class registered twice appears twice.
std::vector<MapperFilter> FindRegistrations(REFCLSID clsid, const GUID& major, const GUID& minor,
                                            DWORD minMerit) {
    std::vector<MapperFilter> mine;
    for (MapperFilter& filter : FindFiltersWithOutput(major, minor, minMerit)) {
        if (filter.clsid == clsid) mine.push_back(std::move(filter));
    }
    return mine;
}

// Removes the class from both mapper interfaces first and then deletes its keys. No result is
// checked, so it also works for a class that was never or only partly registered.
void ForgetClass(REFCLSID clsid) {
    ComPtr<IFilterMapper2> mapper2;
    if (SUCCEEDED(::CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IFilterMapper2, mapper2.PutVoid()))) {
        mapper2->UnregisterFilter(nullptr, nullptr, clsid);
    }
    ComPtr<IFilterMapper> mapper;
    if (SUCCEEDED(::CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IFilterMapper, mapper.PutVoid()))) {
        mapper->UnregisterFilter(clsid);
    }
    DeleteTree(HKEY_CLASSES_ROOT, ClassKey(clsid));
    // Besides its CLSID key, a filter can have a key under Filter, which needs its own deletion.
    DeleteTree(HKEY_CLASSES_ROOT, L"Filter\\" + GuidText(clsid));
}

}  // namespace moduletest
