// Randomized differential test: zep::String against a model made of std::u16string plus the rules
// for its two empty states and exact capacities. Every sequence has its own seed; a failure prints
// that seed and the operations that led to it.
#include "zep/ZepString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>

namespace {

using zep::String;

// Sequence i runs with the seed kBaseSeed + i. Changing this number, or the order or number of
// random draws in Sequence, gives every seed a different set of operations, and a seed noted
// earlier no longer reproduces its failure.
constexpr uint32_t kBaseSeed = 0x5eed2e9;
constexpr int kSequences = 3000;
constexpr int kStepsPerSequence = 40;

// No text is nullopt; capacity is what the string must report.
struct Model {
    // Absent text and empty text are different states. Without text the capacity is 0; the empty
    // text still needs its terminator, so its capacity is at least 1.
    std::optional<std::u16string> text;
    size_t capacity = 0;

    // A plain assignment gives exactly the room needed and drops any spare capacity: "ab" always
    // leads to 3, whatever was reserved before.
    void AssignText(const std::u16string& t) {
        text = t;
        capacity = t.size() + 1;
    }
    void Clear() {
        text.reset();
        capacity = 0;
    }
    size_t Length() const { return text ? text->size() : 0; }
};

// Relies on wchar_t having 16 bits, as on Windows. The pointer is valid only as long as the model
// string lives and stays unchanged.
const wchar_t* W(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}

std::string Printable(const std::optional<std::u16string>& s) {
    if (!s) return "<no text>";
    std::string out = "\"";
    for (char16_t c : *s) {
        if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\u%04x", unsigned(c));
            out += hex;
        }
    }
    return out + "\"";
}

char16_t Lower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}
char16_t Upper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

std::u16string Decimal(int value) {
    std::string narrow = std::to_string(value);
    return std::u16string(narrow.begin(), narrow.end());
}

// Absent text ranks above any text, even the empty one, and equals only a null argument. Otherwise
// units are compared by value and the result is reduced to -1, 0 or 1, because the test compares
// return values exactly and not just their signs.
int ModelCompare(const std::optional<std::u16string>& s, const std::u16string* t) {
    if (!s) return t ? 1 : 0;
    if (!t) return -1;
    int c = s->compare(*t);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Returns the difference of the first units that differ after lowering, not just a sign: "z"
// against "A" gives 122 - 97 = 25. A text that has ended counts as 0, which also stops the loop
// when both end together.
int ModelCompareNoCase(const std::optional<std::u16string>& s, const std::u16string* t) {
    if (!s) return t ? 1 : 0;
    if (!t) return -1;
    for (size_t i = 0;; ++i) {
        char16_t a = i < s->size() ? Lower((*s)[i]) : 0;
        char16_t b = i < t->size() ? Lower((*t)[i]) : 0;
        if (a != b || !a) return int(a) - int(b);
    }
}

// A start equal to the length is still valid and finds an empty search text there; anything beyond
// it gives -1. Absent text contains nothing, not even the empty text.
int ModelFind(const std::optional<std::u16string>& s, const std::u16string* t, int start) {
    if (!t || !s || start < 0 || size_t(start) > s->size()) return -1;
    size_t at = s->find(*t, size_t(start));
    return at == std::u16string::npos ? -1 : int(at);
}

// Unlike ModelFind, this treats absent text and a null argument as empty, so a null argument is
// found at the start position if that lies within the text.
int ModelFindNoCase(const std::optional<std::u16string>& s, const std::u16string* t, int start) {
    std::u16string subject = s ? *s : u"";
    std::u16string what = t ? *t : u"";
    for (auto& c : subject) c = Upper(c);
    for (auto& c : what) c = Upper(c);
    return ModelFind(subject, &what, start);
}

// Searches the reversed text for the argument as it stands, unreversed, and converts the hit back
// to an index in the original. In "abca", "a" is found at 0 in the reversed text and gives 4 - 1 -
// 0 = 3. For "ab" in "xba" the reversed text is "abx", and the result is 2, the index of the a.
int ModelReverseFind(const std::optional<std::u16string>& s, const std::u16string* t) {
    std::u16string reversed = s.value_or(u"");
    std::reverse(reversed.begin(), reversed.end());
    int at = ModelFind(reversed, t, 0);
    return at < 0 ? -1 : int(reversed.size()) - 1 - at;
}

// wcstol with base 10 on 32-bit long, for the model's alphabet.
int ModelToInt(const std::optional<std::u16string>& s) {
    if (!s) return 0;
    size_t i = 0;
    while (i < s->size() && ((*s)[i] == u' ' || ((*s)[i] >= u'\t' && (*s)[i] <= u'\r'))) ++i;
    bool negative = false;
    if (i < s->size() && ((*s)[i] == u'-' || (*s)[i] == u'+')) negative = (*s)[i++] == u'-';
    int64_t value = 0;
    // The value is held at INT_MAX + 1, so long digit runs cannot overflow. That one extra step is
    // needed because the negative range reaches one further: negated it is INT_MIN, while without
    // a sign the clamp below brings it to INT_MAX.
    for (; i < s->size() && (*s)[i] >= u'0' && (*s)[i] <= u'9'; ++i)
        value = std::min<int64_t>(value * 10 + ((*s)[i] - u'0'), int64_t(INT_MAX) + 1);
    if (negative) value = -value;
    return int(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// Hits are taken from left to right without overlap, and inserted text is not searched again:
// "aaa" with "aa" replaced by "b" gives "ba" and a count of 1. The text is reassigned even without
// a hit, so spare capacity is lost, and an empty result becomes absent text.
int ModelReplace(Model& m, const std::u16string* what, const std::u16string* with) {
    if (!m.text || !what || what->empty()) return 0;
    std::u16string result;
    int count = 0;
    size_t scan = 0;
    for (size_t at = m.text->find(*what); at != std::u16string::npos;
         at = m.text->find(*what, scan)) {
        result += m.text->substr(scan, at - scan);
        if (with) result += *with;
        ++count;
        scan = at + what->size();
    }
    result += m.text->substr(scan);
    if (result.empty())
        m.Clear();
    else
        m.AssignText(result);
    return count;
}

// Drives one String and one Model through the same random operations. Each step changes both,
// compares one query and then compares text and capacity, so a difference is caught in the step
// that caused it.
class Sequence {
public:
    explicit Sequence(uint32_t seed) : m_rng(seed) {}

    // Empty when the string and the model agreed throughout; otherwise what went wrong.
    std::string Run() {
        // Each part runs only while no failure is recorded, which keeps the first message from
        // being overwritten. Operations are traced before they are carried out, so the last lines
        // of the trace show the failing one.
        for (int step = 0; step < kStepsPerSequence; ++step) {
            Mutate();
            if (!m_failure.empty()) break;
            Query();
            if (!m_failure.empty()) break;
            CheckShape();
            if (!m_failure.empty()) break;
        }
        return m_failure.empty() ? "" : m_failure + "\noperations:\n" + m_trace.str();
    }

private:
    uint32_t Pick(uint32_t n) { return m_rng() % n; }

    // Short texts over a small alphabet, so searches hit and numbers parse.
    std::u16string RandomText() {
        static const char16_t kAlphabet[] = u"aAbB- 19+\t\u00e9z";
        std::u16string t;
        // Up to six units. The size in bytes divided by two counts the units, and one is taken off
        // for the terminator, so a text never contains a zero unit that would end it early for the
        // String.
        for (uint32_t n = Pick(7); n; --n) t += kAlphabet[Pick(sizeof kAlphabet / 2 - 1)];
        return t;
    }

    // A text, or null one time in six.
    std::optional<std::u16string> RandomArgument() {
        if (Pick(6) == 0) return std::nullopt;
        return RandomText();
    }

    // Half of the draws are the two extremes, which have the longest decimal forms and are the
    // hardest to negate or parse. The remainder keeps its sign, so the rest fall between -2999 and
    // 999.
    int RandomInt() {
        switch (Pick(4)) {
            case 0:
                return INT_MIN;
            case 1:
                return INT_MAX;
            default:
                return int(m_rng()) % 2000 - 1000;
        }
    }

    void Trace(const std::string& op) { m_trace << "  " << op << "\n"; }
    void Fail(const std::string& what) { m_failure = what; }

    // Ptr feeds the String and Ref the model, both from the same argument. Each returns a pointer
    // into it, so the argument must be a named variable that outlives the call.
    static const wchar_t* Ptr(const std::optional<std::u16string>& a) {
        return a ? W(*a) : nullptr;
    }
    static const std::u16string* Ref(const std::optional<std::u16string>& a) {
        return a ? &*a : nullptr;
    }

    // Each case applies one operation to m_s and then its expected effect to m_m. Besides the
    // text, the capacity has to be modelled exactly, because CheckShape compares it after each
    // step.
    void Mutate() {
        switch (Pick(17)) {
            case 0: {
                auto a = RandomArgument();
                Trace("Assign(" + Printable(a) + ")");
                m_s.Assign(Ptr(a));
                if (a)
                    m_m.AssignText(*a);
                else
                    m_m.Clear();
                break;
            }
            case 1: {
                std::u16string a = RandomText();
                Trace("= u" + Printable(a));
                m_s = a.c_str();
                m_m.AssignText(a);
                break;
            }
            case 2: {
                int v = RandomInt();
                bool viaOperator = Pick(2);
                Trace((viaOperator ? "= " : "Assign ") + std::to_string(v));
                if (viaOperator)
                    m_s = v;
                else
                    m_s.Assign(v);
                m_m.AssignText(Decimal(v));
                break;
            }
            case 3: {
                auto a = RandomArgument();
                Trace("Append(" + Printable(a) + ")");
                m_s.Append(Ptr(a));
                // Appending adds the argument's length plus one to the old capacity, even if there
                // was room: "ab" with capacity 3 plus "c" becomes 5. An empty argument still adds
                // one and turns absent text into "", while a null argument changes nothing.
                if (a) {
                    m_m.text = m_m.text.value_or(u"") + *a;
                    m_m.capacity += a->size() + 1;
                }
                break;
            }
            case 4: {
                int v = RandomInt();
                Trace("+= " + std::to_string(v));
                m_s += v;
                m_m.text = m_m.text.value_or(u"") + Decimal(v);
                m_m.capacity += Decimal(v).size() + 1;
                break;
            }
            case 5:
                Trace("s += s");
                m_s += m_s;
                // The source is the string being enlarged, so its text must survive the growth.
                // The model adds to the capacity first, while the text still has its old length.
                if (m_m.text) {
                    m_m.capacity += m_m.text->size() + 1;
                    m_m.text = *m_m.text + *m_m.text;
                }
                break;
            case 6: {
                // Without text there is no pointer to add an offset to. Otherwise the source lies
                // inside the string's own buffer, and an offset equal to the length assigns the
                // empty text.
                if (!m_m.text) break;
                size_t offset = Pick(uint32_t(m_m.text->size() + 1));
                Trace("Assign(own text + " + std::to_string(offset) + ")");
                m_s.Assign(m_s.GetString() + offset);
                m_m.AssignText(m_m.text->substr(offset));
                break;
            }
            case 7:
                Trace("Empty()");
                m_s.Empty();
                m_m.Clear();
                break;
            case 8: {
                std::string bytes;
                for (uint32_t n = Pick(5); n; --n) bytes += char(1 + Pick(255));
                Trace("= narrow of " + std::to_string(bytes.size()) + " bytes");
                m_s = bytes.c_str();
                // An empty narrow text leaves the string without text, whereas an empty wide one
                // in case 1 gives "" with capacity 1.
                if (bytes.empty()) {
                    m_m.Clear();
                } else {
                    std::u16string t;
                    // The cast to unsigned char prevents sign extension: the byte E9 must become
                    // 0x00E9, not 0xFFE9.
                    for (char b : bytes) t += char16_t(static_cast<unsigned char>(b));
                    m_m.AssignText(t);
                }
                break;
            }
            case 9:
                Trace("s = String(s)");
                m_s = String(m_s);
                // The copy takes only the room its text needs, so spare capacity is gone after the
                // assignment. Absent text stays absent.
                if (m_m.text) m_m.AssignText(*m_m.text);
                break;
            case 10: {
                auto a = RandomArgument();
                bool wideLeft = Pick(2);
                Trace(wideLeft ? "s = " + Printable(a) + " + s" : "s = s + " + Printable(a));
                m_s = wideLeft ? Ptr(a) + m_s : m_s + Ptr(a);
                std::u16string mine = m_m.text.value_or(u"");
                std::u16string other = a.value_or(u"");
                // A concatenation always yields a text. Absent text and null together give "" with
                // capacity 1.
                m_m.AssignText(wideLeft ? other + mine : mine + other);
                break;
            }
            case 11: {
                // Ranges from -2 to one more than the length, to cover both sides of the valid
                // counts. A negative count keeps nothing, and one beyond the length changes
                // nothing. The capacity stays, and text cut to nothing remains "".
                int n = int(Pick(uint32_t(m_m.Length() + 4))) - 2;
                bool left = Pick(2);
                Trace((left ? "KeepLeft(" : "KeepRight(") + std::to_string(n) + ")");
                if (left)
                    m_s.KeepLeft(n);
                else
                    m_s.KeepRight(n);
                size_t keep = size_t(std::max(n, 0));
                if (m_m.text && keep < m_m.text->size())
                    *m_m.text = left ? m_m.text->substr(0, keep)
                                     : m_m.text->substr(m_m.text->size() - keep);
                break;
            }
            case 12: {
                uint32_t which = Pick(3);
                Trace(which == 0 ? "MakeUpper()" : which == 1 ? "MakeLower()" : "MakeReverse()");
                if (which == 0) m_s.MakeUpper();
                if (which == 1) m_s.MakeLower();
                if (which == 2) m_s.MakeReverse();
                if (!m_m.text) break;
                if (which == 0)
                    for (auto& c : *m_m.text) c = Upper(c);
                if (which == 1)
                    for (auto& c : *m_m.text) c = Lower(c);
                if (which == 2) *m_m.text = std::u16string(m_m.text->rbegin(), m_m.text->rend());
                break;
            }
            case 13: {
                auto what = RandomArgument();
                auto with = RandomArgument();
                // Applies to the search text alone. An empty one is passed on as it is, and the
                // model expects no change and a count of 0 for it.
                if (what && what->size() > 2) what->resize(2);  // short, so it hits
                Trace("Replace(" + Printable(what) + ", " + Printable(with) + ")");
                int got = m_s.Replace(Ptr(what), Ptr(with));
                int want = ModelReplace(m_m, Ref(what), Ref(with));
                if (got != want)
                    Fail("Replace count " + std::to_string(got) + ", model " +
                         std::to_string(want));
                break;
            }
            case 14: {
                size_t n = Pick(uint32_t(m_m.capacity + 6));
                Trace("Reserve(" + std::to_string(n) + ")");
                m_s.Reserve(n);
                // Reserve only grows, and then to exactly the number asked for. Growth turns
                // absent text into "", since the new buffer holds a terminated text.
                if (n > m_m.capacity) {
                    m_m.capacity = n;
                    if (!m_m.text) m_m.text = u"";
                }
                break;
            }
            case 15: {
                // A platform-style fill: GetBuffer, write a shorter text, end it.
                size_t n = 1 + Pick(uint32_t(m_m.Length() + 5));
                Trace("GetBuffer(" + std::to_string(n) + ")");
                wchar_t* buffer = m_s.GetBuffer(n);
                if (n > m_m.capacity) {
                    m_m.capacity = n;
                    if (!m_m.text) m_m.text = u"";
                }
                // Text is present here in any case: without it the capacity was 0, n is at least
                // 1, and so the branch above has set it. Text longer than n - 1 units is cut even
                // if the buffer did not have to grow.
                if (m_m.text->size() > n - 1) m_m.text->resize(n - 1);
                if (Pick(2)) {
                    std::u16string w = RandomText();
                    // Leaves the last of the n units for the terminator, so the fill stays within
                    // what GetBuffer was asked for.
                    if (w.size() > n - 1) w.resize(n - 1);
                    Trace("  fill " + Printable(w));
                    std::copy(w.begin(), w.end(), buffer);
                    buffer[w.size()] = 0;
                    *m_m.text = w;
                }
                break;
            }
            case 16: {
                int n = int(Pick(uint32_t(m_m.capacity + 3))) - 1;
                Trace("ReleaseBuffer(" + std::to_string(n) + ")");
                m_s.ReleaseBuffer(n);
                // Cuts only if n lies within both the capacity and the text. Other counts, such as
                // -1 or one beyond the capacity, leave the text as it is, and the capacity does
                // not change either way.
                if (m_m.text && n >= 0 && size_t(n) < m_m.capacity && size_t(n) < m_m.text->size())
                    m_m.text->resize(size_t(n));
                break;
            }
        }
    }

    void Expect(const char* what, int got, int want) {
        if (got != want)
            Fail(std::string(what) + " gave " + std::to_string(got) + ", model " +
                 std::to_string(want));
    }

    // The argument and the start position are drawn before the switch, even for queries that do
    // not use them. The start ranges from -1 to two beyond the length, so positions just outside
    // the text are tried as well.
    void Query() {
        auto a = RandomArgument();
        int start = int(Pick(uint32_t(m_m.Length() + 4))) - 1;
        switch (Pick(6)) {
            case 0:
                Trace("  Compare(" + Printable(a) + ")");
                Expect("Compare", m_s.Compare(Ptr(a)), ModelCompare(m_m.text, Ref(a)));
                break;
            case 1:
                Trace("  CompareNoCase(" + Printable(a) + ")");
                Expect("CompareNoCase", m_s.CompareNoCase(Ptr(a)),
                       ModelCompareNoCase(m_m.text, Ref(a)));
                break;
            case 2:
                if (a && a->size() > 2) a->resize(2);
                Trace("  Find(" + Printable(a) + ", " + std::to_string(start) + ")");
                Expect("Find", m_s.Find(Ptr(a), start), ModelFind(m_m.text, Ref(a), start));
                break;
            case 3:
                if (a && a->size() > 2) a->resize(2);
                Trace("  FindNoCase(" + Printable(a) + ", " + std::to_string(start) + ")");
                Expect("FindNoCase", m_s.FindNoCase(Ptr(a), start),
                       ModelFindNoCase(m_m.text, Ref(a), start));
                break;
            case 4:
                if (a && a->size() > 2) a->resize(2);
                Trace("  ReverseFind(" + Printable(a) + ")");
                Expect("ReverseFind", m_s.ReverseFind(Ptr(a)), ModelReverseFind(m_m.text, Ref(a)));
                break;
            case 5:
                Trace("  ToInt()");
                Expect("ToInt", m_s.ToInt(), ModelToInt(m_m.text));
                break;
        }
    }

    // A null pointer from GetString stands for absent text, so "" and absent text do not pass for
    // each other. The text is built with the String's own length, which means a wrong length is
    // noticed too.
    void CheckShape() {
        std::optional<std::u16string> actual;
        if (m_s.GetString())
            actual =
                std::u16string(reinterpret_cast<const char16_t*>(m_s.GetString()), m_s.GetLength());
        if (actual != m_m.text || m_s.GetCapacity() != m_m.capacity) {
            Fail("string " + Printable(actual) + " capacity " + std::to_string(m_s.GetCapacity()) +
                 ", model " + Printable(m_m.text) + " capacity " + std::to_string(m_m.capacity));
        }
    }

    std::mt19937 m_rng;
    String m_s;
    Model m_m;
    std::ostringstream m_trace;
    std::string m_failure;
};

// Makes 3000 sequences of up to 40 steps and stops at the first that fails. To repeat one alone,
// run Sequence with the seed printed in the message.
TEST(ZepStringModel, RandomSequencesAgreeWithTheModel) {
    for (int i = 0; i < kSequences; ++i) {
        uint32_t seed = kBaseSeed + uint32_t(i);
        std::string failure = Sequence(seed).Run();
        ASSERT_TRUE(failure.empty()) << "seed " << seed << ": " << failure;
    }
}

}  // namespace
