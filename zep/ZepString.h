// zep::String is an owned, growable buffer of UTF-16 text for the registry wrapper: key paths,
// value names loaded from resources, text values and enumerated names. A string is used by one
// thread at a time; strings share nothing.
//
// A string is either "no text" (no buffer, GetString() is null) or holds a text, the empty text
// included (a buffer of capacity 1). Capacities are exact: every assignment allocates length + 1
// units, every Append old capacity + appended length + 1; only Reserve/GetBuffer grow otherwise.
// Every buffer comes from global new[]; when it throws std::bad_alloc the string is unchanged.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstddef>

namespace zep {

class String {
public:
    String() = default;
    String(const String& other);
    // A null or empty text gives the empty text, not "no text".
    String(const wchar_t* text);
    // The decimal text of value.
    explicit String(int value);
    // Each byte becomes the unit of equal value; a null or empty text gives no text.
    explicit String(const char* text);
    virtual ~String();

    String& operator=(const String& other);
    String& operator=(const wchar_t* text);
    // The same as the wide-text assignment, for text spelled as u"..." literals.
    String& operator=(const char16_t* text);
    String& operator=(int value);
    // Each byte becomes the unit of equal value; a null or empty text gives no text.
    String& operator=(const char* text);

    // Null gives no text. The text may lie within this string's own buffer.
    BOOL Assign(const wchar_t* text);
    BOOL Assign(int value);
    void Empty();

    size_t GetLength() const;
    size_t GetCapacity() const { return m_cchBuffer; }
    const wchar_t* GetString() const { return m_pBuffer; }
    operator const wchar_t*() const { return m_pBuffer; }
    static int SafeLength(const wchar_t* text);

    // Null appends nothing and keeps the buffer; any other text, the empty one included,
    // reallocates. The text may lie within this string's own buffer (s += s doubles s).
    BOOL Append(const wchar_t* text);
    BOOL Append(int value);
    String& operator+=(const String& other);
    String& operator+=(const wchar_t* text);
    String& operator+=(int value);

    // A missing text (no text here, or a null argument) orders after every text.
    int Compare(const wchar_t* text) const;
    // As Compare, with A-Z folded to a-z; the result is the difference of the first differing
    // units.
    int CompareNoCase(const wchar_t* text) const;
    // Position of text at or after start, or -1 (also for null text, no text or start outside
    // 0..length). An empty text is found at start.
    int Find(const wchar_t* text, int start = 0) const;
    // Find with A-Z upper-cased on both sides; no text and a null text count as the empty text.
    int FindNoCase(const wchar_t* text, int start = 0) const;
    // Finds text in the reversed string and maps the hit back: for one unit this is its last
    // position; for longer texts it is the last unit of the last occurrence of text reversed.
    int ReverseFind(const wchar_t* text) const;
    // First occurrence of what in text, or null; an empty what matches at the start; a null
    // argument matches nothing.
    static const wchar_t* Search(const wchar_t* text, const wchar_t* what);
    // Replaces non-overlapping occurrences from left to right; returns how many. An empty result
    // leaves no text.
    int Replace(const wchar_t* what, const wchar_t* with);

    // ASCII letters only; the C locale is never changed in this system.
    void MakeLower();
    void MakeUpper();
    void MakeReverse();
    void KeepLeft(int n);
    void KeepRight(int n);
    // wcstol with base 10, saturating at the 32-bit limits; 0 for no text.
    int ToInt() const;

    // Grows the buffer to exactly n units, keeping the old content; new units are zero.
    wchar_t* Reserve(size_t n);
    // Reserve(n) and a terminator at n - 1 (an n of 0 counts as 1).
    wchar_t* GetBuffer(size_t n);
    // Ends the text at n, or with -1 (or any negative n) at the first zero unit. A buffer filled
    // without any terminator is cut at its last unit, so the text always ends inside the buffer.
    void ReleaseBuffer(int n = -1);

    // Formats through wvsprintfW, which writes at most 1023 units. An empty result (or a null
    // format) returns 0 and leaves the string as it was.
    BOOL Format(const wchar_t* format, ...);
    BOOL FormatV(const wchar_t* format, va_list args);
    // Loads string resource id of module, cut to 511 units. A missing or empty resource returns 0
    // and leaves the string as it was. (windows.h may rename this member LoadStringW; callers
    // that include it see the same name.)
    BOOL LoadString(HINSTANCE module, UINT id);

    friend String operator+(const String& left, const String& right);
    // A null wide text counts as the empty text.
    friend String operator+(const String& left, const wchar_t* right);
    friend String operator+(const wchar_t* left, const String& right);

private:
    // Replaces the buffer with first + second and a terminator; nothing when both are empty.
    void ConcatCopy(const wchar_t* first, size_t firstLength, const wchar_t* second,
                    size_t secondLength);
    // Frees the old buffer and takes buffer; callers fill the new one first, so a source inside
    // the old buffer stays readable and a throwing new[] leaves the string unchanged.
    void Adopt(wchar_t* buffer, size_t capacity);

    wchar_t* m_pBuffer = nullptr;  // owned, from new[]; null when the string has no text
    size_t m_cchBuffer = 0;        // units in m_pBuffer, terminator included; 0 without a buffer
};

}  // namespace zep
