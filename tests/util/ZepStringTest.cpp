// zep::String against its promises: the two empty states, exact capacities, aliasing sources,
// search and replace rules, integer texts, and the real wvsprintfW and LoadStringW.
#include "zep/ZepString.h"
#include "tests/util/ZepTestStrings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

using zep::String;

// What a string shows from outside: no text (nullopt) or its text, and its capacity.
struct Shape {
    // nullopt and an empty string stay distinct here, so a String that has lost its buffer cannot
    // pass for one that holds L"".
    std::optional<std::wstring> text;
    size_t capacity;
    // The defaulted comparison covers both members: the right text in a buffer of the wrong size
    // still fails a test.
    bool operator==(const Shape&) const = default;
};

// Copies the text out, so the result outlives a temporary String. The length comes from GetLength
// and not from the terminator, so a wrong length shows up as a wrong text.
Shape ShapeOf(const String& s) {
    if (!s.GetString()) return {std::nullopt, s.GetCapacity()};
    return {std::wstring(s.GetString(), s.GetLength()), s.GetCapacity()};
}

// Lets gtest print a Shape when an expectation fails. Units from 0x80 up become '?', so two texts
// that differ only in such units look alike in the message although they compare unequal.
std::ostream& operator<<(std::ostream& os, const Shape& shape) {
    os << "{";
    if (shape.text)
        for (wchar_t c : *shape.text) os << (c < 0x80 ? char(c) : '?');
    else
        os << "<no text>";
    return os << ", capacity " << shape.capacity << "}";
}

const Shape kNoText{std::nullopt, 0};
// The capacity counts the terminator, so L"abc" in an exact buffer is 4. The text must not be
// null; kNoText stands for that state.
Shape Text(const wchar_t* text, size_t capacity) {
    return {std::wstring(text), capacity};
}

// A string of the given text whose capacity exceeds length + 1, to show reallocation.
String WithSpare(const wchar_t* text) {
    // The constructor allocates length + 1, so L"ab" goes from 3 to 6 here and L"abcd" from 5 to
    // 8. Cases below count on the returned string keeping that room.
    String s(text);
    s.Reserve(s.GetCapacity() + 3);
    return s;
}

// make runs inside the checking loop and returns by value; what names the failing row, since the
// rows share one EXPECT_EQ.
struct MakeCase {
    const char* what;
    std::function<String()> make;
    Shape expected;
};

// Two capacity rules run through the table: constructing or assigning a text gives exactly length
// + 1, even if the old buffer was larger, while appending adds to the old capacity. Changing
// either rule breaks rows here although the texts stay right.
TEST(ZepString, EachOperationProducesItsDocumentedShape) {
    const MakeCase cases[] = {
        {"default", [] { return String(); }, kNoText},
        {"Empty",
         [] {
             String s(L"ab");
             // Empty gives up the buffer too: the capacity goes from 3 to 0, and the result is no
             // text rather than L"".
             s.Empty();
             return s;
         },
         kNoText},
        {"Assign(null)",
         [] {
             String s(L"ab");
             s.Assign(nullptr);
             return s;
         },
         kNoText},
        {"narrow empty", [] { return String(""); }, kNoText},
        {"narrow null", [] { return String(static_cast<const char*>(nullptr)); }, kNoText},
        {"= narrow empty",
         [] {
             String s(L"ab");
             // A narrow empty source leaves no text, whereas the wide one assigned further down
             // leaves an empty text with a buffer.
             s = "";
             return s;
         },
         kNoText},
        {"copy of no text",
         [] {
             String none;
             return String(none);
         },
         kNoText},
        {"Replace to empty",
         [] {
             String s(L"aa");
             // Both hits are dropped and nothing is left to append, so the result ends with no
             // text instead of L"".
             s.Replace(L"a", L"");
             return s;
         },
         kNoText},
        {"wide empty", [] { return String(L""); }, Text(L"", 1)},
        {"wide null", [] { return String(static_cast<const wchar_t*>(nullptr)); }, Text(L"", 1)},
        {"= wide empty",
         [] {
             String s;
             // Assigning a wide empty text moves the string from no text to empty text, which
             // takes a buffer of one unit.
             s = L"";
             return s;
         },
         Text(L"", 1)},
        {"= u\"\"",
         [] {
             String s;
             s = u"";
             return s;
         },
         Text(L"", 1)},
        {"concat of empties", [] { return String() + String(); }, Text(L"", 1)},
        {"copy of empty text",
         [] {
             String e(L"");
             return String(e);
         },
         Text(L"", 1)},
        {"wide abc", [] { return String(L"abc"); }, Text(L"abc", 4)},
        {"abc = x",
         [] {
             String s(L"abc");
             s = L"x";
             return s;
         },
         Text(L"x", 2)},
        {"spare = same",
         [] {
             String s = WithSpare(L"ab");
             // Assigning an equal text is not skipped: the capacity falls from 6 to 3.
             s = L"ab";
             return s;
         },
         Text(L"ab", 3)},
        {"ab += cd",
         [] {
             String s(L"ab");
             // Appending grows to old capacity + appended length + 1: 3 + 2 + 1 = 6, one more than
             // L"abcd" needs.
             s += L"cd";
             return s;
         },
         Text(L"abcd", 6)},
        {"ab += empty",
         [] {
             String s(L"ab");
             // An empty text still goes through the growth rule, 3 + 0 + 1 = 4. Null, or a string
             // with no text, leaves the capacity at 3 in the next rows.
             s += L"";
             return s;
         },
         Text(L"ab", 4)},
        {"ab += null",
         [] {
             String s(L"ab");
             s += static_cast<const wchar_t*>(nullptr);
             return s;
         },
         Text(L"ab", 3)},
        {"ab += no text",
         [] {
             String s(L"ab");
             s += String();
             return s;
         },
         Text(L"ab", 3)},
        {"no text += empty",
         [] {
             String s;
             s += L"";
             return s;
         },
         Text(L"", 1)},
        {"spare += c",
         [] {
             String s = WithSpare(L"ab");
             // The buffer already has room for one more unit, yet the capacity still grows: 6 + 1
             // + 1 = 8.
             s += L"c";
             return s;
         },
         Text(L"abc", 8)},
        {"x.Append(0)",
         [] {
             String s(L"x");
             // The literal 0 could also convert to a null pointer; the expected L"x0" pins the
             // choice of the integer overload.
             s.Append(0);
             return s;
         },
         Text(L"x0", 4)},
        {"s = s",
         [] {
             String s = WithSpare(L"abc");
             const String& self = s;
             // Self-assignment trims like any other assignment, here from 7 to 4, so the text has
             // to be copied before the old buffer goes.
             s = self;
             return s;
         },
         Text(L"abc", 4)},
        {"s += s",
         [] {
             String s(L"ab");
             // The source is the very buffer being grown. It must stay readable until its text has
             // been copied a second time; the capacity follows the usual rule, 3 + 2 + 1 = 6.
             s += s;
             return s;
         },
         Text(L"abab", 6)},
        {"Assign(inside)",
         [] {
             String s(L"abcd");
             // The source points into the string's own buffer, so releasing that buffer before the
             // copy would read freed memory.
             s.Assign(s.GetString() + 2);
             return s;
         },
         Text(L"cd", 3)},
        {"Append(inside)",
         [] {
             String s(L"abc");
             s.Append(s.GetString() + 1);
             return s;
         },
         Text(L"abcbc", 7)},
        {"ab + no text", [] { return String(L"ab") + String(); }, Text(L"ab", 3)},
        {"no text + ab", [] { return String() + String(L"ab"); }, Text(L"ab", 3)},
        {"spare + cd", [] { return WithSpare(L"ab") + L"cd"; }, Text(L"abcd", 5)},
        {"wide + string", [] { return L"ab" + String(L"c"); }, Text(L"abc", 4)},
        {"ab + null", [] { return String(L"ab") + static_cast<const wchar_t*>(nullptr); },
         Text(L"ab", 3)},
        {"null + ab", [] { return static_cast<const wchar_t*>(nullptr) + String(L"ab"); },
         Text(L"ab", 3)},
        {"Reserve grows",
         [] {
             String s(L"ab");
             // Reserve takes a total capacity, terminator included: 10 leaves room for nine units
             // of text.
             s.Reserve(10);
             return s;
         },
         Text(L"ab", 10)},
        {"Reserve never shrinks",
         [] {
             String s(L"abcd");
             s.Reserve(2);
             return s;
         },
         Text(L"abcd", 5)},
        {"Reserve on no text",
         [] {
             String s;
             // The new buffer has to be terminated at once, which turns no text into empty text.
             s.Reserve(5);
             return s;
         },
         Text(L"", 5)},
        {"GetBuffer cuts",
         [] {
             String s(L"abc");
             // The argument counts the terminator: GetBuffer(2) puts a zero at index 1, which cuts
             // L"abc" to L"a" while the capacity stays 4.
             s.GetBuffer(2);
             return s;
         },
         Text(L"a", 4)},
        {"GetBuffer(0)",
         [] {
             String s;
             s.GetBuffer(0);
             return s;
         },
         Text(L"", 1)},
        {"ReleaseBuffer(1)",
         [] {
             String s(L"abc");
             // Unlike GetBuffer, ReleaseBuffer takes a length without the terminator, so 1 keeps
             // one unit.
             s.ReleaseBuffer(1);
             return s;
         },
         Text(L"a", 4)},
        {"ReleaseBuffer(cap)",
         [] {
             String s(L"abc");
             // The length equals the capacity, so index 4 lies just past the buffer and no
             // terminator may be written there. The text stays whole.
             s.ReleaseBuffer(4);
             return s;
         },
         Text(L"abc", 4)},
        {"ReleaseBuffer no text",
         [] {
             String s;
             s.ReleaseBuffer(0);
             return s;
         },
         kNoText},
        {"ReleaseBuffer unterminated",
         [] {
             String s;
             // This overwrites the terminator as well. ReleaseBuffer(-1) then has to stop at the
             // capacity and end the text in the last unit, which leaves three of the four.
             wmemset(s.GetBuffer(4), L'z', 4);
             s.ReleaseBuffer(-1);
             return s;
         },
         Text(L"zzz", 4)},
        {"KeepLeft keeps capacity",
         [] {
             String s = WithSpare(L"abcd");
             s.KeepLeft(2);
             return s;
         },
         Text(L"ab", 8)},
        {"KeepRight keeps capacity",
         [] {
             String s = WithSpare(L"abcd");
             s.KeepRight(2);
             return s;
         },
         Text(L"cd", 8)},
        {"Replace without a hit",
         [] {
             String s = WithSpare(L"ab");
             // Even with no hit the result is assigned anew, so the spare room goes: 6 becomes 3.
             s.Replace(L"z", L"y");
             return s;
         },
         Text(L"ab", 3)},
        {"int min", [] { return String(INT_MIN); }, Text(L"-2147483648", 12)},
        {"int max", [] { return String(INT_MAX); }, Text(L"2147483647", 11)},
        {"int zero", [] { return String(0); }, Text(L"0", 2)},
        {"= -7",
         [] {
             String s;
             s = -7;
             return s;
         },
         Text(L"-7", 3)},
        {"+= int",
         [] {
             String s(L"a");
             s += -12;
             return s;
         },
         Text(L"a-12", 6)},
        {"narrow high byte", [] { return String("a\xe9"); }, Text(L"a\u00e9", 3)},
        {"= narrow",
         [] {
             String s;
             // Each byte becomes the unit of the same unsigned value. Sign extension would turn
             // 0x80 into 0xff80, and a code page could map it elsewhere.
             s = "\x80\xff";
             return s;
         },
         Text(L"\u0080\u00ff", 3)},
    };
    for (const MakeCase& c : cases) EXPECT_EQ(ShapeOf(c.make()), c.expected) << c.what;
}

TEST(ZepString, EmptyStatesDifferInPointerAndOrder) {
    String none;
    String empty(L"");
    EXPECT_EQ(none.GetLength(), 0u);
    EXPECT_EQ(empty.GetLength(), 0u);
    // The conversion hands out the null pointer itself, so code that passes a String as const
    // wchar_t* may be passing null.
    EXPECT_EQ(static_cast<const wchar_t*>(none), nullptr);
    // This is an ASSERT because the next line dereferences the pointer.
    ASSERT_NE(static_cast<const wchar_t*>(empty), nullptr);
    EXPECT_EQ(*empty.GetString(), L'\0');

    // No text equals null but sorts after L"" and L"a", while an empty text sorts before null.
    // Against L"a" CompareNoCase returns the unit difference, 0 - 'a' = -97, where Compare returns
    // -1.
    struct {
        const String& s;
        const wchar_t* text;
        int compare;
        int compareNoCase;
    } const cases[] = {
        {none, nullptr, 0, 0},    {none, L"", 1, 1},  {none, L"a", 1, 1},
        {empty, nullptr, -1, -1}, {empty, L"", 0, 0}, {empty, L"a", -1, -'a'},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.s.Compare(c.text), c.compare) << testing::PrintToString(c.text);
        EXPECT_EQ(c.s.CompareNoCase(c.text), c.compareNoCase) << testing::PrintToString(c.text);
    }
}

TEST(ZepString, CompareIsOrdinalAndCompareNoCaseFoldsAsciiOnly) {
    // Compare yields -1, 0 or 1; CompareNoCase yields the difference of the first unequal units
    // after folding to lower case. L"[" against L"A" gives 0x5b - 0x61 = -6, whereas folding to
    // upper case would give 0x5b - 0x41 = 26.
    struct {
        const wchar_t* left;
        const wchar_t* right;
        int compare;
        int compareNoCase;
    } const cases[] = {
        {L"abc", L"abc", 0, 0},
        {L"abc", L"abd", -1, -1},
        {L"abd", L"abc", 1, 1},
        {L"ab", L"abc", -1, -'c'},
        {L"abc", L"ab", 1, 'c'},
        {L"a", L"c", -1, -2},
        {L"ABC", L"abc", -1, 0},
        {L"[", L"a", -1, '[' - 'a'},  // '[' sits between the two cases: folding decides
        {L"[", L"A", 1, '[' - 'a'},
        {L"\u00c9", L"\u00e9", -1, 0xc9 - 0xe9},  // non-ASCII letters are not folded
        {L"\uffff", L"a", 1, 0xffff - 'a'},       // units compare unsigned
    };
    for (const auto& c : cases) {
        String s(c.left);
        EXPECT_EQ(s.Compare(c.right), c.compare) << testing::PrintToString(c.left);
        EXPECT_EQ(s.CompareNoCase(c.right), c.compareNoCase) << testing::PrintToString(c.left);
    }
}

// Subjects: nullptr stands for a string with no text.
String Subject(const wchar_t* text) {
    return text ? String(text) : String();
}

TEST(ZepString, FindFindNoCaseAndReverseFindFollowTheirPositionRules) {
    // Results count from the beginning of the subject, not from start: L"b" sought from 2 in
    // L"abcb" is at 3. A negative start finds nothing and is not treated as 0.
    struct {
        const wchar_t* subject;
        const wchar_t* text;
        int start;
        int find;
        int findNoCase;
    } const cases[] = {
        {L"abcb", L"b", 0, 1, 1},
        {L"abcb", L"b", 2, 3, 3},
        {L"abcb", L"b", 4, -1, -1},
        {L"abcb", L"b", 5, -1, -1},  // beyond the length
        {L"abcb", L"b", -1, -1, -1},
        {L"abcb", L"", 4, 4, 4},  // empty text found at start, start == length allowed
        {L"abcb", L"", 0, 0, 0},
        {L"abcb", nullptr, 0, -1, 0},  // FindNoCase reads null as the empty text
        {L"abc", L"B", 0, -1, 1},
        {L"aBc", L"b", 0, -1, 1},
        {L"\u00e9", L"\u00c9", 0, -1, -1},  // only ASCII is folded
        {L"", L"", 0, 0, 0},
        {nullptr, L"", 0, -1, 0},  // FindNoCase reads no text as the empty text
        {nullptr, L"a", 0, -1, -1},
        {L"aaa", L"aa", 1, 1, 1},
    };
    for (const auto& c : cases) {
        String s = Subject(c.subject);
        SCOPED_TRACE(testing::PrintToString(c.subject) + " / " + testing::PrintToString(c.text) +
                     " from " + std::to_string(c.start));
        EXPECT_EQ(s.Find(c.text, c.start), c.find);
        EXPECT_EQ(s.FindNoCase(c.text, c.start), c.findNoCase);
    }

    // ReverseFind reads the text from right to left and returns the index where that reading
    // begins. In L"abcabc", L"cb" matches the final c and then b, giving 5, while L"bc" never
    // matches. An empty text gives the last index, 2 for L"abc".
    struct {
        const wchar_t* subject;
        const wchar_t* text;
        int expected;
    } const reverse[] = {
        {L"abcb", L"b", 3},    {L"abcabc", L"cb", 5}, {L"abcabc", L"bc", -1}, {L"abc", L"z", -1},
        {L"abc", nullptr, -1}, {L"abc", L"", 2},      {nullptr, L"a", -1},    {L"a", L"a", 0},
    };
    for (const auto& c : reverse) {
        EXPECT_EQ(Subject(c.subject).ReverseFind(c.text), c.expected)
            << testing::PrintToString(c.subject) << " / " << testing::PrintToString(c.text);
    }
}

TEST(ZepString, SearchAndSafeLengthTakeNullPointers) {
    const wchar_t* text = L"abcabc";
    // Search returns a pointer into its first argument, so the result is valid only as long as
    // that text is.
    EXPECT_EQ(String::Search(text, L"ca"), text + 2);
    EXPECT_EQ(String::Search(text, L""), text);
    EXPECT_EQ(String::Search(text, L"cb"), nullptr);
    EXPECT_EQ(String::Search(nullptr, L"a"), nullptr);
    EXPECT_EQ(String::Search(text, nullptr), nullptr);
    EXPECT_EQ(String::SafeLength(nullptr), 0);
    EXPECT_EQ(String::SafeLength(L"abc"), 3);
}

TEST(ZepString, ReplaceNeverOverlapsAndAssignsTheResultAnew) {
    // Hits are taken from left to right and the scan resumes after each one: L"aaa" with L"aa" has
    // one hit and keeps the last a. Inserted text is not searched again, or L"b" to L"bb" would
    // never end.
    struct {
        const wchar_t* subject;
        const wchar_t* what;
        const wchar_t* with;
        int count;
        Shape expected;
    } const cases[] = {
        {L"abcd", L"bc", L"X", 1, Text(L"aXd", 4)},
        {L"aa", L"a", L"", 2, kNoText},
        {L"aaa", L"aa", L"b", 1, Text(L"ba", 3)},
        {L"", L"a", L"b", 0, kNoText},  // the empty text becomes no text
        {nullptr, L"a", L"b", 0, kNoText},
        {L"abab", L"ab", nullptr, 2, kNoText},  // a null replacement appends nothing
        {L"abab", L"b", L"bb", 2, Text(L"abbabb", 7)},
        {L"xyz", L"", L"q", 0, Text(L"xyz", 4)},  // empty what: unchanged
        {L"xyz", nullptr, L"q", 0, Text(L"xyz", 4)},
        {L"aXbXc", L"X", L"--", 2, Text(L"a--b--c", 8)},
    };
    for (const auto& c : cases) {
        String s = Subject(c.subject);
        EXPECT_EQ(s.Replace(c.what, c.with), c.count) << testing::PrintToString(c.subject);
        EXPECT_EQ(ShapeOf(s), c.expected) << testing::PrintToString(c.subject);
    }

    // The replacement may come from the string's own buffer.
    String s(L"a-b");
    // The one hit becomes the whole old text: L"a" + L"a-b" + L"b" is L"aa-bb". The old buffer
    // therefore has to survive until the result is built.
    EXPECT_EQ(s.Replace(L"-", s.GetString()), 1);
    EXPECT_EQ(ShapeOf(s), Text(L"aa-bb", 6));
}

TEST(ZepString, KeepLeftAndKeepRightCutInPlace) {
    // A count of zero or less leaves empty text, not no text, and a count beyond the length keeps
    // everything. The buffer is kept, so the capacity stays 5 in every row.
    struct {
        int n;
        const wchar_t* left;
        const wchar_t* right;
    } const cases[] = {
        {2, L"ab", L"cd"},   {0, L"", L""},         {-1, L"", L""},
        {3, L"abc", L"bcd"}, {4, L"abcd", L"abcd"}, {9, L"abcd", L"abcd"},
    };
    for (const auto& c : cases) {
        String left(L"abcd");
        String right(L"abcd");
        left.KeepLeft(c.n);
        right.KeepRight(c.n);
        EXPECT_EQ(ShapeOf(left), Text(c.left, 5)) << c.n;
        EXPECT_EQ(ShapeOf(right), Text(c.right, 5)) << c.n;
    }
    String none;
    none.KeepLeft(1);
    none.KeepRight(1);
    EXPECT_EQ(ShapeOf(none), kNoText);
}

TEST(ZepString, CaseAndReverseChangeOnlyAsciiLettersInPlace) {
    // The accented letter must survive both ways. '@' in the second text is the unit just before
    // 'A', so a lower-casing range that starts one too early would change it.
    String upper(L"ab\u00e9Z1[");
    upper.MakeUpper();
    EXPECT_EQ(ShapeOf(upper), Text(L"AB\u00e9Z1[", 7));
    String lower(L"AB\u00c9z1@");
    lower.MakeLower();
    EXPECT_EQ(ShapeOf(lower), Text(L"ab\u00c9z1@", 7));
    String reversed(L"abc");
    reversed.MakeReverse();
    EXPECT_EQ(ShapeOf(reversed), Text(L"cba", 4));

    String none;
    none.MakeUpper();
    none.MakeLower();
    none.MakeReverse();
    EXPECT_EQ(ShapeOf(none), kNoText);
}

TEST(ZepString, ToIntReadsLikeWcstolAndSaturates) {
    // Reading skips leading white space, takes an optional sign and stops at the first unit that
    // is no digit. Text without digits gives 0, so 0 does not tell a real zero from a failure.
    struct {
        const wchar_t* text;
        int expected;
    } const cases[] = {
        {L"  -42x", -42},
        {L"99999999999", INT_MAX},
        {L"-99999999999", INT_MIN},
        {L"2147483647", INT_MAX},
        {L"2147483648", INT_MAX},
        {L"-2147483648", INT_MIN},
        {L"-2147483649", INT_MIN},
        {L"+7", 7},
        {L"\t\n 12", 12},
        {L"x1", 0},
        {L"", 0},
        {L"-", 0},
        {L"007", 7},
        {L"1 2", 1},
        {nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Subject(c.text).ToInt(), c.expected) << testing::PrintToString(c.text);
}

TEST(ZepString, GetBufferHandsARoomThatReleaseBufferEnds) {
    String s;
    // The 260 units include the terminator, and the last one is already zero. The text written
    // must fit in 259 units, and ReleaseBuffer(-1) then measures it without trimming the capacity.
    wchar_t* buffer = s.GetBuffer(260);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(s.GetCapacity(), 260u);
    EXPECT_EQ(buffer[259], L'\0');
    wcscpy(buffer, L"name");
    s.ReleaseBuffer(-1);
    EXPECT_EQ(ShapeOf(s), Text(L"name", 260));
}

// With two-byte units the request comes to SIZE_MAX - 1 bytes, which does not wrap round to a
// small size. Reserve has to allocate before it touches the old buffer, or the text would be lost
// when the exception leaves.
TEST(ZepString, FailedAllocationLeavesTheStringAsItWas) {
    String s(L"abc");
    // No address space holds it.
    EXPECT_THROW(s.Reserve(SIZE_MAX / sizeof(wchar_t)), std::bad_alloc);
    EXPECT_EQ(ShapeOf(s), Text(L"abc", 4));
}

// Format goes through the variadic entry, as callers use it.
TEST(ZepString, FormatUsesWvsprintfWAndItsLimit) {
    // wvsprintfW writes at most 1024 units with the terminator, so 2000 units come back as 1023.
    // The text is then stored in an exact buffer: L"ab--5" has capacity 6.
    std::wstring long2000(2000, L'q');
    struct {
        const char* what;
        std::function<BOOL(String&)> format;
        BOOL result;
        Shape expected;
    } const cases[] = {
        {"%s and %d", [](String& s) { return s.Format(L"%s-%d", L"ab", -5); }, TRUE,
         Text(L"ab--5", 6)},
        {"%s of 2000 units",
         [&](String& s) { return s.Format(L"%s", long2000.c_str()); },
         TRUE,
         {std::wstring(1023, L'q'), 1024}},
        {"empty format", [](String& s) { return s.Format(L""); }, FALSE, Text(L"keep", 5)},
        {"empty result", [](String& s) { return s.Format(L"%s", L""); }, FALSE, Text(L"keep", 5)},
        {"null format", [](String& s) { return s.Format(nullptr); }, FALSE, Text(L"keep", 5)},
        {"path", [](String& s) { return s.Format(L"SOFTWARE\\%s\\%s", L"A", L"B"); }, TRUE,
         Text(L"SOFTWARE\\A\\B", 13)},
    };
    for (const auto& c : cases) {
        // A non-empty start shows that a FALSE result leaves both text and capacity alone. An
        // empty result counts as failure too, so Format cannot be used to clear a string.
        String s(L"keep");
        EXPECT_EQ(c.format(s), c.result) << c.what;
        EXPECT_EQ(ShapeOf(s), c.expected) << c.what;
    }
}

TEST(ZepString, LoadStringReadsTheModuleStringTable) {
    // A null name gives the module of the running executable, so the string table has to be linked
    // into the test program itself.
    HINSTANCE module = GetModuleHandleW(nullptr);
    std::wstring long511;
    // Builds the first 511 units of the resource's repeating alphabet; with the terminator they
    // fill the expected capacity of 512.
    for (int i = 0; i < 511; ++i) long511 += wchar_t(L'a' + i % 26);
    struct {
        UINT id;
        BOOL result;
        Shape expected;
    } const cases[] = {
        {IDS_ZEP_ABC, TRUE, Text(L"abc", 4)},
        {IDS_ZEP_LONG, TRUE, {long511, 512}},  // cut to 511 units
        {IDS_ZEP_MISSING, FALSE, Text(L"keep", 5)},
        {IDS_ZEP_EMPTY, FALSE, Text(L"keep", 5)},
    };
    for (const auto& c : cases) {
        // A missing id and an empty resource give the same answer, FALSE with the old text kept,
        // so a caller cannot tell them apart.
        String s(L"keep");
        EXPECT_EQ(s.LoadString(module, c.id), c.result) << c.id;
        EXPECT_EQ(ShapeOf(s), c.expected) << c.id;
    }
}

}  // namespace
