// A capture device entry's own values: the settings an entry keeps in its registry key, which the
// system device enumerator hands the filter as a property bag. One table names each value, its
// registry type, how it is named and printed, and the field of SilenceSettings it carries;
// qldevice's install and list, the device entries' registry writes and reads, and the filter's
// IPersistPropertyBag loop over it, so a new value is one row (and its field in SilenceSettings).
// Plain data and functions, any thread; the bag's read and write call the bag they are given.
#pragma once

#include "settings/SilenceSettings.h"

#include <windows.h>
#include <ocidl.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>

// Held under a count's name but not a count: a bag's value of a type that does not convert.
struct NotACount {
    bool operator==(const NotACount&) const = default;
};
// A value as an entry holds it: text (REG_SZ; a BSTR in the bag) or a count (REG_DWORD; VT_I4).
using EntryValue = std::variant<std::wstring, uint32_t, NotACount>;
// The values of the table an entry holds, by name; one it does not hold is not there.
using EntryValues = std::map<std::wstring, EntryValue>;

// Each value's registry type: text is REG_SZ, a count REG_DWORD.
enum class EntryValueType : DWORD { Text = REG_SZ, Count = REG_DWORD };

struct EntryValueRow {
    const wchar_t* name;  // the registry's and the bag's value name
    EntryValueType type;
    const wchar_t* label;      // how a sentence names it: "format"
    const wchar_t* listKey;    // qldevice list's line: "format:"
    const wchar_t* unsetText;  // what qldevice says of an entry that leaves it out
    // The code a log record gives when the entry's value cannot be used.
    HRESULT refusal;
    // The value that carries the field of `settings`; none when the field is unset.
    std::optional<EntryValue> (*store)(const SilenceSettings& settings);
    // Sets the field from a value of the row's type; false when it names nothing usable.
    bool (*parse)(const EntryValue& value, SilenceSettings* settings);
};

// The table, in the order values are written, checked and printed.
std::span<const EntryValueRow> EntryValueRows();
// The value the entry holds under the row's name, or null.
const EntryValue* FindEntryValue(const EntryValues& values, const EntryValueRow& row);

// ---- Settings from the values and back ----

struct EntrySettings {
    SilenceSettings settings;  // the defaults (nothing set) when a value cannot be used
    // Empty when every value held can be used; else the first that cannot, as a log record names
    // it (NamedEntryValue), and its row's refusal code.
    std::wstring unusable;
    HRESULT refusal = S_OK;
};
// The settings an entry's values ask for: a count that is no number first (it could not be read
// at all), then a value that names nothing usable, each in the table's order, makes the whole
// entry unusable. A frame count is taken as given: the filter applies it through the private
// interface's path, which refuses a count it cannot use.
EntrySettings ReadEntrySettings(const EntryValues& values);
// The values that carry the settings: each field set, none for a field unset.
EntryValues EntryValuesOf(const SilenceSettings& settings);

// ---- The values as text ----

// A value's text: text as it is, a count in decimal digits, "(not a number)".
std::wstring EntryValueText(const EntryValue& value);
// `SilenceFormat "44100/1/16"`, `SilenceFramesPerBuffer 441`: the value as a log record names it.
std::wstring NamedEntryValue(const EntryValueRow& row, const EntryValue& value);
// Every value held, named so, in the table's order, joined by " with ".
std::wstring NamedEntryValues(const EntryValues& values);
// What a sentence says of a row the entry leaves out: "(none)" and "0" in a log record, the row's
// unsetText in qldevice's lines.
enum class UnsetValues { NoneOrZero, RowsDefault };
// "format 44100/1/16, frames per buffer 441": each row's label and value, every row.
std::wstring EntryValuesSentence(const EntryValues& values, UnsetValues unset);
// What qldevice list prints of a row: the value's text, or the row's unsetText.
std::wstring ListedEntryValue(const EntryValues& values, const EntryValueRow& row);

// ---- A property bag's values ----

// The table's values the bag holds. A value with no text form under a text's name reads as the
// text "(not text)", which names nothing usable; one under a count's name that converts to no
// count is NotACount.
EntryValues ReadEntryValues(IPropertyBag* bag);
// Writes each value held, in the table's order, a text as a BSTR and a count as VT_I4; the first
// failure ends it.
HRESULT WriteEntryValues(IPropertyBag* bag, const EntryValues& values);
