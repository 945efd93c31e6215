/*
 * Carries a capture device entry's values between a property bag, a map keyed by value name, and
 * SilenceSettings. Reading goes from bag to map in ReadEntryValues, then from map to settings in
 * ReadEntrySettings; writing goes back through EntryValuesOf and WriteEntryValues. These steps and
 * the text builders take names, types and order from the one constant table. The map can also hold
 * values that did not convert, so that the settings step can refuse them by name.
 */
#include "settings/DeviceEntryValues.h"

#include "util/win/PropertyBagValues.h"

#include <vfwmsgs.h>

namespace {

// Null when the value holds another alternative, so callers use it as a type test too. The pointer
// leads into the value and lasts only as long as it does.
const std::wstring* TextOf(const EntryValue& value) {
    return std::get_if<std::wstring>(&value);
}
const uint32_t* CountOf(const EntryValue& value) {
    return std::get_if<uint32_t>(&value);
}

// A row per value. The format: the text of an entry of the table ("44100/1/16"). The frames per
// buffer: a count, taken as given (the filter's path refuses one it cannot use).
constexpr EntryValueRow kRows[] = {
    {kBagFormatValue, EntryValueType::Text, L"format", L"format:",
     L"48000/2/16 (the default; hosts may ask for another)", VFW_E_INVALIDMEDIATYPE,
     [](const SilenceSettings& s) -> std::optional<EntryValue> {
         // An unset field gives no value, so the entry leaves the format out instead of spelling
         // out the default.
         if (!s.format) return std::nullopt;
         return SilenceFormatText(kSilenceFormatTable[*s.format]);
     },
     [](const EntryValue& v, SilenceSettings* s) {
         const std::wstring* text = TextOf(v);
         // A value that is no text, or a text naming no format, leaves the field unset, which
         // makes the row fail.
         s->format = text ? ParseSilenceFormatText(*text) : std::nullopt;
         return s->format.has_value();
     }},
    {kBagFramesValue, EntryValueType::Count, L"frames per buffer", L"frames:",
     L"10 ms of the format (the default)", E_INVALIDARG,
     [](const SilenceSettings& s) -> std::optional<EntryValue> {
         if (!s.framesPerBuffer) return std::nullopt;
         return *s.framesPerBuffer;
     },
     [](const EntryValue& v, SilenceSettings* s) {
         const uint32_t* count = CountOf(v);
         if (count) s->framesPerBuffer = *count;
         return count != nullptr;
     }},
};

}  // namespace

std::span<const EntryValueRow> EntryValueRows() {
    return kRows;
}

const EntryValue* FindEntryValue(const EntryValues& values, const EntryValueRow& row) {
    const auto found = values.find(row.name);
    return found == values.end() ? nullptr : &found->second;
}

EntrySettings ReadEntrySettings(const EntryValues& values) {
    EntrySettings read;
    const auto refuse = [&](const EntryValueRow& row, const EntryValue& value) {
        // In the second pass an earlier row may already have set its field; clearing it keeps half
        // an entry from being applied.
        read.settings = {};
        read.unusable = NamedEntryValue(row, value);
        read.refusal = row.refusal;
        return read;
    };
    // Needs a pass of its own: with an unknown format text and NotACount under the frames, a
    // single pass would report the format, the first row, where this reports the frames.
    for (const EntryValueRow& row : kRows) {
        const EntryValue* value = FindEntryValue(values, row);
        if (value && std::holds_alternative<NotACount>(*value)) return refuse(row, *value);
    }
    // A row the entry does not hold is skipped: its field stays unset, which is no error.
    for (const EntryValueRow& row : kRows) {
        const EntryValue* value = FindEntryValue(values, row);
        if (value && !row.parse(*value, &read.settings)) return refuse(row, *value);
    }
    return read;
}

EntryValues EntryValuesOf(const SilenceSettings& settings) {
    EntryValues values;
    for (const EntryValueRow& row : kRows) {
        if (std::optional<EntryValue> value = row.store(settings)) {
            values.emplace(row.name, std::move(*value));
        }
    }
    return values;
}

std::wstring EntryValueText(const EntryValue& value) {
    if (const std::wstring* text = TextOf(value)) return *text;
    if (const uint32_t* count = CountOf(value)) return std::to_wstring(*count);
    return L"(not a number)";
}

std::wstring NamedEntryValue(const EntryValueRow& row, const EntryValue& value) {
    const std::wstring text = EntryValueText(value);
    // The quotes tell a text from a count: the text 441 comes out as "441", the count as bare 441.
    return std::wstring(row.name) + L" " + (TextOf(value) ? L"\"" + text + L"\"" : text);
}

std::wstring NamedEntryValues(const EntryValues& values) {
    std::wstring named;
    // Walks the table, not the map, which sorts by name; a name outside the table is left out.
    for (const EntryValueRow& row : kRows) {
        const EntryValue* value = FindEntryValue(values, row);
        if (!value) continue;
        if (!named.empty()) named += L" with ";
        named += NamedEntryValue(row, *value);
    }
    return named;
}

std::wstring EntryValuesSentence(const EntryValues& values, UnsetValues unset) {
    std::wstring sentence;
    for (const EntryValueRow& row : kRows) {
        if (!sentence.empty()) sentence += L", ";
        sentence += std::wstring(row.label) + L" ";
        if (const EntryValue* value = FindEntryValue(values, row)) {
            sentence += EntryValueText(*value);
        } else if (unset == UnsetValues::RowsDefault) {
            sentence += row.unsetText;
        } else {
            sentence += row.type == EntryValueType::Text ? L"(none)" : L"0";
        }
    }
    return sentence;
}

std::wstring ListedEntryValue(const EntryValues& values, const EntryValueRow& row) {
    const EntryValue* value = FindEntryValue(values, row);
    return value ? EntryValueText(*value) : std::wstring(row.unsetText);
}

EntryValues ReadEntryValues(IPropertyBag* bag) {
    EntryValues values;
    for (const EntryValueRow& row : kRows) {
        if (row.type == EntryValueType::Text) {
            const BagValue<std::wstring> text = ReadBagText(bag, row.name);
            // Held without a value: the placeholder keeps the row in the map, since dropping it
            // would look like an entry that leaves the format out.
            if (text.held) values.emplace(row.name, text.value.value_or(L"(not text)"));
        } else {
            const BagValue<uint32_t> count = ReadBagCount(bag, row.name);
            if (count.held) {
                values.emplace(row.name, count.value ? EntryValue(*count.value) : NotACount{});
            }
        }
    }
    return values;
}

HRESULT WriteEntryValues(IPropertyBag* bag, const EntryValues& values) {
    for (const EntryValueRow& row : kRows) {
        const EntryValue* value = FindEntryValue(values, row);
        if (!value) continue;
        HRESULT hr = E_INVALIDARG;  // a value not of its row's type is never written
        if (const std::wstring* text = TextOf(*value); text && row.type == EntryValueType::Text) {
            hr = WriteBagText(bag, row.name, *text);
        } else if (const uint32_t* count = CountOf(*value);
                   count && row.type == EntryValueType::Count) {
            hr = WriteBagCount(bag, row.name, *count);
        }
        // Rows before the failing one are already in the bag and stay there.
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}
