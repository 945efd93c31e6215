#include "zep/ZepString.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>

namespace zep {
namespace {

// Bounded by the capacity so a buffer a platform call filled to the brim is never overrun.
size_t LengthWithin(const wchar_t* buffer, size_t capacity) {
    return buffer ? wcsnlen(buffer, capacity) : 0;
}

size_t TextLength(const wchar_t* text) {
    return text ? wcslen(text) : 0;
}

wchar_t FoldLower(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? wchar_t(c + (L'a' - L'A')) : c;
}
wchar_t FoldUpper(wchar_t c) {
    return (c >= L'a' && c <= L'z') ? wchar_t(c - (L'a' - L'A')) : c;
}

// Decimal text of value into a 12-unit buffer: the sign, ten digits and the terminator fit.
void ToDecimal(int value, wchar_t (&out)[12]) {
    wchar_t digits[10];
    int count = 0;
    // Through unsigned so INT_MIN keeps its magnitude.
    unsigned magnitude = value < 0 ? 0u - unsigned(value) : unsigned(value);
    do {
        digits[count++] = wchar_t(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    wchar_t* p = out;
    if (value < 0) *p++ = L'-';
    while (count) *p++ = digits[--count];
    *p = 0;
}

}  // namespace

String::String(const String& other) {
    Assign(other.m_pBuffer);
}

String::String(const wchar_t* text) {
    Assign(text ? text : L"");
}

String::String(int value) {
    Assign(value);
}

String::String(const char* text) {
    *this = text;
}

String::~String() {
    delete[] m_pBuffer;
}

// Assign fills its new buffer before the old one goes, so assigning a string to itself is safe.
String& String::operator=(const String& other) {  // NOLINT(bugprone-unhandled-self-assignment)
    Assign(other.m_pBuffer);
    return *this;
}

String& String::operator=(const wchar_t* text) {
    Assign(text);
    return *this;
}

String& String::operator=(const char16_t* text) {
    static_assert(sizeof(char16_t) == sizeof(wchar_t), "wide text is UTF-16 on this platform");
    Assign(reinterpret_cast<const wchar_t*>(text));
    return *this;
}

String& String::operator=(int value) {
    Assign(value);
    return *this;
}

String& String::operator=(const char* text) {
    size_t length = text ? strlen(text) : 0;
    if (length == 0) {
        Empty();
        return *this;
    }
    // Byte for byte, as the C locale converts; unlike mbstowcs this cannot fail halfway and
    // leave the buffer unterminated.
    wchar_t* buffer = new wchar_t[length + 1];
    for (size_t i = 0; i <= length; ++i) buffer[i] = wchar_t(static_cast<unsigned char>(text[i]));
    Adopt(buffer, length + 1);
    return *this;
}

BOOL String::Assign(const wchar_t* text) {
    if (!text) {
        Empty();
        return TRUE;
    }
    // The new buffer is filled before the old one goes, so text may point into it.
    size_t length = wcslen(text);
    wchar_t* buffer = new wchar_t[length + 1];
    wmemcpy(buffer, text, length + 1);
    Adopt(buffer, length + 1);
    return TRUE;
}

BOOL String::Assign(int value) {
    wchar_t text[12];
    ToDecimal(value, text);
    return Assign(text);
}

void String::Empty() {
    Adopt(nullptr, 0);
}

size_t String::GetLength() const {
    return LengthWithin(m_pBuffer, m_cchBuffer);
}

int String::SafeLength(const wchar_t* text) {
    return lstrlenW(text);
}

BOOL String::Append(const wchar_t* text) {
    if (!text) return TRUE;
    size_t length = GetLength();
    size_t added = wcslen(text);
    // Old capacity, not old length: every append leaves at least the old spare units.
    size_t capacity = m_cchBuffer + added + 1;
    wchar_t* buffer = new wchar_t[capacity];
    if (length) wmemcpy(buffer, m_pBuffer, length);
    wmemcpy(buffer + length, text, added);
    buffer[length + added] = 0;
    Adopt(buffer, capacity);
    return TRUE;
}

BOOL String::Append(int value) {
    wchar_t text[12];
    ToDecimal(value, text);
    return Append(text);
}

String& String::operator+=(const String& other) {
    Append(other.m_pBuffer);
    return *this;
}

String& String::operator+=(const wchar_t* text) {
    Append(text);
    return *this;
}

String& String::operator+=(int value) {
    Append(value);
    return *this;
}

int String::Compare(const wchar_t* text) const {
    if (!m_pBuffer) return text ? 1 : 0;
    if (!text) return -1;
    for (const wchar_t* p = m_pBuffer;; ++p, ++text) {
        // wchar_t is unsigned 16-bit here, so this is the ordinal order of the units.
        if (*p != *text) return *p < *text ? -1 : 1;
        if (!*p) return 0;
    }
}

int String::CompareNoCase(const wchar_t* text) const {
    if (!m_pBuffer) return text ? 1 : 0;
    if (!text) return -1;
    for (const wchar_t* p = m_pBuffer;; ++p, ++text) {
        int difference = int(FoldLower(*p)) - int(FoldLower(*text));
        if (difference || !*p) return difference;
    }
}

int String::Find(const wchar_t* text, int start) const {
    if (!text || !m_pBuffer || start < 0) return -1;
    size_t length = GetLength();
    if (size_t(start) > length) return -1;
    const wchar_t* hit = Search(m_pBuffer + start, text);
    return hit ? int(hit - m_pBuffer) : -1;
}

int String::FindNoCase(const wchar_t* text, int start) const {
    String subject(m_pBuffer ? m_pBuffer : L"");
    String what(text ? text : L"");
    subject.MakeUpper();
    what.MakeUpper();
    return subject.Find(what, start);
}

int String::ReverseFind(const wchar_t* text) const {
    String reversed(m_pBuffer ? m_pBuffer : L"");
    reversed.MakeReverse();
    int hit = reversed.Find(text, 0);
    return hit < 0 ? -1 : int(reversed.GetLength()) - 1 - hit;
}

const wchar_t* String::Search(const wchar_t* text, const wchar_t* what) {
    if (!text || !what) return nullptr;
    // By hand: the run time's wcsstr does not find an empty what in an empty text.
    for (;; ++text) {
        size_t i = 0;
        while (what[i] && text[i] == what[i]) ++i;
        if (!what[i]) return text;
        if (!*text) return nullptr;
    }
}

int String::Replace(const wchar_t* what, const wchar_t* with) {
    size_t whatLength = TextLength(what);
    if (!m_pBuffer || whatLength == 0) return 0;
    size_t withLength = TextLength(with);

    // First pass counts, so the result is built in one buffer of exactly its length + 1.
    // Even without a hit the text is assigned anew: exact capacity, and the empty text becomes
    // no text.
    int count = 0;
    for (const wchar_t* p = Search(m_pBuffer, what); p; p = Search(p + whatLength, what)) ++count;
    size_t resultLength = GetLength() - count * whatLength + count * withLength;
    if (resultLength == 0) {
        Empty();
        return count;
    }

    wchar_t* buffer = new wchar_t[resultLength + 1];
    wchar_t* out = buffer;
    const wchar_t* scan = m_pBuffer;
    for (const wchar_t* hit = Search(scan, what); hit; hit = Search(scan, what)) {
        out = std::copy(scan, hit, out);
        if (withLength) out = wmemcpy(out, with, withLength) + withLength;
        scan = hit + whatLength;
    }
    out = std::copy(scan, scan + wcslen(scan), out);
    *out = 0;
    Adopt(buffer, resultLength + 1);
    return count;
}

void String::MakeLower() {
    size_t length = GetLength();
    for (size_t i = 0; i < length; ++i) m_pBuffer[i] = FoldLower(m_pBuffer[i]);
}

void String::MakeUpper() {
    size_t length = GetLength();
    for (size_t i = 0; i < length; ++i) m_pBuffer[i] = FoldUpper(m_pBuffer[i]);
}

void String::MakeReverse() {
    if (m_pBuffer) std::reverse(m_pBuffer, m_pBuffer + GetLength());
}

void String::KeepLeft(int n) {
    size_t keep = size_t(std::max(n, 0));
    if (keep < GetLength()) m_pBuffer[keep] = 0;
}

void String::KeepRight(int n) {
    size_t keep = size_t(std::max(n, 0));
    size_t length = GetLength();
    if (keep < length) wmemmove(m_pBuffer, m_pBuffer + length - keep, keep + 1);
}

int String::ToInt() const {
    if (!m_pBuffer) return 0;
    // long is 32-bit on Windows, so wcstol already saturates at the int limits.
    static_assert(sizeof(long) == sizeof(int), "wcstol must saturate at the 32-bit limits");
    return int(wcstol(m_pBuffer, nullptr, 10));
}

wchar_t* String::Reserve(size_t n) {
    if (n <= m_cchBuffer) return m_pBuffer;
    // Zeroed, so a string that had no text now holds the empty text, and the tail is defined.
    wchar_t* buffer = new wchar_t[n]();
    if (m_cchBuffer) wmemcpy(buffer, m_pBuffer, m_cchBuffer);
    Adopt(buffer, n);
    return m_pBuffer;
}

wchar_t* String::GetBuffer(size_t n) {
    n = std::max<size_t>(n, 1);
    Reserve(n)[n - 1] = 0;
    return m_pBuffer;
}

void String::ReleaseBuffer(int n) {
    if (!m_pBuffer) return;
    size_t end = n < 0 ? m_cchBuffer : size_t(n);
    if (end >= m_cchBuffer) end = std::min(GetLength(), m_cchBuffer - 1);
    m_pBuffer[end] = 0;
}

BOOL String::Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    BOOL result = FormatV(format, args);
    va_end(args);
    return result;
}

BOOL String::FormatV(const wchar_t* format, va_list args) {
    if (!format) return FALSE;
    // wvsprintfW itself stops at 1024 units with the terminator; the rest is headroom.
    wchar_t text[4096];
    text[0] = 0;
    if (wvsprintfW(text, format, args) <= 0) return FALSE;
    return Assign(text);
}

BOOL String::LoadString(HINSTANCE module, UINT id) {
    // 512 offered: a longer resource string is cut to 511 units.
    wchar_t text[2048];
    if (::LoadStringW(module, id, text, 512) <= 0) return FALSE;
    return Assign(text);
}

void String::ConcatCopy(const wchar_t* first, size_t firstLength, const wchar_t* second,
                        size_t secondLength) {
    size_t length = firstLength + secondLength;
    if (length == 0) return;
    wchar_t* buffer = new wchar_t[length + 1];
    if (firstLength) wmemcpy(buffer, first, firstLength);
    if (secondLength) wmemcpy(buffer + firstLength, second, secondLength);
    buffer[length] = 0;
    Adopt(buffer, length + 1);
}

void String::Adopt(wchar_t* buffer, size_t capacity) {
    delete[] m_pBuffer;
    m_pBuffer = buffer;
    m_cchBuffer = capacity;
}

String operator+(const String& left, const String& right) {
    String result(L"");
    result.ConcatCopy(left.m_pBuffer, left.GetLength(), right.m_pBuffer, right.GetLength());
    return result;
}

String operator+(const String& left, const wchar_t* right) {
    String result(L"");
    result.ConcatCopy(left.m_pBuffer, left.GetLength(), right, TextLength(right));
    return result;
}

String operator+(const wchar_t* left, const String& right) {
    String result(L"");
    result.ConcatCopy(left, TextLength(left), right.m_pBuffer, right.GetLength());
    return result;
}

}  // namespace zep
