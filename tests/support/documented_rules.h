#pragma once
// The rules of veltra.ini's keys as the file format words them (the rule column of
// documented_keys.inc), read into data by a reader of this file's own, and what each rule makes
// of a value. Nothing here comes from the key table or the settings code: the tests hold the
// table and the reader against it. A clause that no pattern here reads is kept in `unread`, so
// that a rule the tests cannot check fails instead of passing unseen.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace settings_support {

// How the format says a key is read.
enum class DocRead {
    Stored,     // into the record, while every key is read
    AtUse,      // from the file by its feature, not stored
    NotStored,  // only by the rules that tie keys together
    Legacy,     // only by a fallback, when the key that replaced it is absent
};
enum class DocCut { Comment, HashOnly, AtBlank };

// What happens to a number after it is read.
enum class DocValue {
    None,
    Clamp,           // clamped to lo..hi
    ClampToKey,      // clamped to lo..(hi - the value of boundKey)
    OutsideGives,    // outside lo..hi gives `gives` ("lo..hi, else gives")
    OutsideOpen,     // outside lo < value < hi gives `gives`
    InsideOpen,      // a value between lo and hi (exclusive) becomes `gives`
    StaysElse,       // lo stays lo, anything else `gives`
    AtMost,          // at most hi
    NotZeroGivesOne, // not 0 gives 1
    Below,           // below lo gives `gives`
    BelowAbove,      // below lo gives `gives`; above hi gives `aboveGives`
    SnapDown,        // below lo gives `gives`; else the largest of `steps` not above the value
    ZeroOrClamp,     // 0, or clamped to lo..hi
    AboveZeroClamp,  // above 0: clamped to lo..hi; else 0
};

struct DocForcing {
    std::string key;
    int32_t when = 0;
    int32_t to = 0;
};

struct DocumentedRule {
    DocValue value = DocValue::None;
    double lo = 0, hi = 0, gives = 0, aboveGives = 0;
    std::vector<double> steps;
    int32_t roundTo = 0;  // then rounded to a multiple of this (0: not rounded)
    bool roundUp = false;
    std::string boundKey;
    bool lastStep = false;  // applied as the reader's last step
    bool forced = false;    // forcedBy holds the key that forces this one
    DocForcing forcedBy;
    std::vector<std::string> forces;  // the keys this one forces, with forcesWhen and forcesTo
    int32_t forcesWhen = 0, forcesTo = 0;
    DocRead read = DocRead::Stored;
    bool fallback = false;          // an absent key takes its value from fallbackKey
    std::string fallbackKey;
    bool negativeIsAbsent = false;  // "when absent (below 0)": a value below 0 counts as absent
    bool hasAbsentGives = false;    // the fallback's value when fallbackKey is absent too
    double absentGives = 0;
    DocCut cut = DocCut::Comment;
    std::string sameAs;  // "as `key`": the rule of that key of the same section
    std::vector<std::string> unread;

    bool HasValueRule() const { return value != DocValue::None; }
};

namespace detail {

inline std::vector<std::string> Clauses(const std::string& words)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (!words.empty()) {
        size_t end = words.find("; ", start);
        out.push_back(words.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return out;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsNameChar(char c) { return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_'; }

// Whether `text` is all of `pattern`, whose marks capture: '#' a number (-12, 0.25, never
// "0." before ".."), '$' a key name, '@' a key name in backticks, '%' a word, '*' any text
// (shortest first). Everything else stands for itself.
inline bool Match(const char* text, const char* pattern, std::vector<std::string>& caps)
{
    if (!*pattern) return !*text;
    const char* p = text;
    switch (*pattern) {
    case '#':
        if (*p == '-') ++p;
        if (!IsDigit(*p)) return false;
        while (IsDigit(*p)) ++p;
        if (p[0] == '.' && IsDigit(p[1])) {
            ++p;
            while (IsDigit(*p)) ++p;
        }
        break;
    case '$':
        while (IsNameChar(*p)) ++p;
        if (p == text) return false;
        break;
    case '@':
        if (*p++ != '`') return false;
        while (IsNameChar(*p)) ++p;
        if (p == text + 1 || *p++ != '`') return false;
        break;
    case '%':
        while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) ++p;
        if (p == text) return false;
        break;
    case '*':
        for (;; ++p) {
            caps.emplace_back(text, p);
            if (Match(p, pattern + 1, caps)) return true;
            caps.pop_back();
            if (!*p) return false;
        }
    default:
        return *text == *pattern && Match(text + 1, pattern + 1, caps);
    }
    const char* start = *pattern == '@' ? text + 1 : text;
    caps.emplace_back(start, *pattern == '@' ? p - 1 : p);
    if (Match(p, pattern + 1, caps)) return true;
    caps.pop_back();
    return false;
}

inline std::vector<std::string> KeysIn(const std::string& text)
{
    std::vector<std::string> out;
    for (size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open)) {
        size_t close = text.find('`', open + 1);
        if (close == std::string::npos) break;
        out.push_back(text.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return out;
}

inline double Number(const std::string& s)
{
    return strtod(s.c_str(), nullptr);
}

inline bool StartsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// Clauses that say what a key is for or how a fallback chain runs, and bind no number that the
// tests of the key table check here.
inline bool IsNote(const std::string& c)
{
    static const char* const notes[] = {
        "text: \"A\" (any case) gives mode A",  // the mode's words, checked by the mode tests
        "applied once by the menu after start",
        "-1 none",
        "feature names (",
        "a non-empty value replaces the installed version",
        "0 A, 1 B, 2 X, 3 Y, -1 another button",
        "rewritten by the system when it differs",
        "five numbers separated by blanks",
        "used only when all five are read",
        "default -1 (absent)",
        "absent everywhere gives 0",
        "absent in both gives 1",
        "read only when `",
        "when it decides, the record also notes",
        "\"vanilla\", \"original\" or \"0\" start the game as shipped",
        "anything else asks",
    };
    for (const char* n : notes)
        if (StartsWith(c, n)) return true;
    return false;
}

}  // namespace detail

// The rule in the format's words, as data.
inline DocumentedRule ReadDocumentedRule(const std::string& words)
{
    using detail::Number;
    DocumentedRule r;
    bool hasBelow = false, hasAbove = false, zeroOrBelowGivesZero = false, staysPending = false;
    std::vector<std::string> m;
    for (const std::string& c : detail::Clauses(words)) {
        auto is = [&](const char* pattern) {
            m.clear();
            return detail::Match(c.c_str(), pattern, m);
        };
        auto rounding = [&](const std::string& how, const std::string& multiple) {
            r.roundUp = how == "up";
            r.roundTo = atoi(multiple.c_str());
            if (how != "up" && how != "down") r.unread.push_back("rounded " + how);
        };
        if (is("as @")) {
            r.sameAs = m[0];
        } else if (is("clamped to #..#") || is("clamped to #..# as the reader's last step") ||
                   is("clamped to #..#, then rounded % to a multiple of #")) {
            r.value = DocValue::Clamp;
            r.lo = Number(m[0]), r.hi = Number(m[1]);
            if (m.size() == 4) rounding(m[2], m[3]);
            r.lastStep = c.find(" as the reader's last step") != std::string::npos;
        } else if (is("clamped to #..(# - @)")) {
            r.value = DocValue::ClampToKey;
            r.lo = Number(m[0]), r.hi = Number(m[1]), r.boundKey = m[2];
        } else if (is("#..#, else #") || is("outside #..# gives #")) {
            r.value = DocValue::OutsideGives;
            r.lo = Number(m[0]), r.hi = Number(m[1]), r.gives = Number(m[2]);
        } else if (is("outside # < value < # gives #")) {
            r.value = DocValue::OutsideOpen;
            r.lo = Number(m[0]), r.hi = Number(m[1]), r.gives = Number(m[2]);
        } else if (is("a value between # and # (exclusive) becomes #")) {
            r.value = DocValue::InsideOpen;
            r.lo = Number(m[0]), r.hi = Number(m[1]), r.gives = Number(m[2]);
        } else if ((is("# stays #, anything else #") || is("# stays #")) && m[0] == m[1]) {
            r.value = DocValue::StaysElse;
            r.lo = Number(m[0]);
            staysPending = m.size() == 2;
            if (!staysPending) r.gives = Number(m[2]);
        } else if (staysPending && is("any other value becomes #")) {
            r.gives = Number(m[0]);
            staysPending = false;
        } else if (is("at most #")) {
            r.value = DocValue::AtMost;
            r.hi = Number(m[0]);
        } else if (c == "not 0 gives 1") {
            r.value = DocValue::NotZeroGivesOne;
        } else if (c == "0 or below gives 0") {
            zeroOrBelowGivesZero = true;
        } else if (is("below # gives #")) {
            hasBelow = true;
            r.lo = Number(m[0]), r.gives = Number(m[1]);
        } else if (is("above # gives #")) {
            hasAbove = true;
            r.hi = Number(m[0]), r.aboveGives = Number(m[1]);
        } else if (hasBelow && is("else the largest of * not above the value")) {
            r.value = DocValue::SnapDown;
            std::vector<std::string> step;
            for (std::string list = m[0]; detail::Match(list.c_str(), "#, *", step) || detail::Match(list.c_str(), "#", step);) {
                r.steps.push_back(Number(step[0]));
                if (step.size() == 1) break;
                list = step[1];
                step.clear();
            }
        } else if (is("0, or clamped to #..#") || is("0, or clamped to #..# and rounded % to a multiple of #")) {
            r.value = DocValue::ZeroOrClamp;
            r.lo = Number(m[0]), r.hi = Number(m[1]);
            if (m.size() == 4) rounding(m[2], m[3]);
        } else if (is("above 0: clamped to #..#") || (zeroOrBelowGivesZero && is("else clamped to #..#"))) {
            r.value = DocValue::AboveZeroClamp;
            r.lo = Number(m[0]), r.hi = Number(m[1]);
        } else if (c == "else 0" && r.value == DocValue::AboveZeroClamp) {
        } else if (is("forced to # when @ is #") || is("# when @ is #")) {
            r.forced = true;
            r.forcedBy = {m[1], static_cast<int32_t>(Number(m[2])), static_cast<int32_t>(Number(m[0]))};
        } else if (is("# forces * to #") || is("# makes * # without reading them")) {
            r.forces = detail::KeysIn(m[1]);
            r.forcesWhen = static_cast<int32_t>(Number(m[0]));
            r.forcesTo = static_cast<int32_t>(Number(m[2]));
        } else if (is("when absent (below 0) taken from @: absent #, *") || is("when absent taken from @: absent #, *")) {
            r.fallback = true;
            r.negativeIsAbsent = detail::StartsWith(c, "when absent (below 0)");
            r.fallbackKey = m[0];
            r.hasAbsentGives = true;
            r.absentGives = Number(m[1]);
        } else if (is("absent falls back to `[%] $`*")) {
            r.fallback = true;
            r.fallbackKey = m[1];
        } else if (detail::StartsWith(c, "read at use, not stored") || c == "read once at use, not stored") {
            r.read = DocRead::AtUse;
        } else if (c == "not stored") {
            r.read = DocRead::NotStored;
        } else if (c == "legacy") {
            r.read = DocRead::Legacy;
        } else if (c == "also read from the file at use") {
            // Stored as well: the record holds what the start-up read saw.
        } else if (c == "cut at the first \"#\" only") {
            r.cut = DocCut::HashOnly;
        } else if (c == "blanks kept" && r.cut == DocCut::HashOnly) {
        } else if (c == "cut at the first \";\", blank or tab") {
            r.cut = DocCut::AtBlank;
        } else if (!detail::IsNote(c)) {
            r.unread.push_back(c);
        }
    }
    if (r.value == DocValue::None && hasBelow) r.value = hasAbove ? DocValue::BelowAbove : DocValue::Below;
    else if (hasAbove && r.value != DocValue::BelowAbove) r.unread.push_back("above, with no below");
    if (staysPending) r.unread.push_back("stays, with no other value");
    if (zeroOrBelowGivesZero && r.value != DocValue::AboveZeroClamp) r.unread.push_back("0 or below, with no clamp");
    return r;
}

// What the rule makes of a value read as T: integers compare exactly and round in 64 bits;
// reals compare as 32-bit floats against the bounds as 32-bit floats, the values a player who
// writes a bound gets. `rest` is the value of the rule's bound key.
template <class T>
T DocumentedValue(const DocumentedRule& r, T value, T rest = 0)
{
    using C = std::conditional_t<std::is_integral_v<T>, double, float>;
    const C v = static_cast<C>(value), lo = static_cast<C>(r.lo), hi = static_cast<C>(r.hi);
    auto as = [](double x) { return static_cast<T>(static_cast<C>(x)); };
    auto clamp = [&](C a, C b) { return v < a ? as(a) : v > b ? as(b) : value; };
    T out = value;
    switch (r.value) {
    case DocValue::None: break;
    case DocValue::Clamp: out = clamp(lo, hi); break;
    case DocValue::ClampToKey: out = clamp(lo, std::max(lo, static_cast<C>(r.hi - static_cast<double>(rest)))); break;
    case DocValue::OutsideGives: out = lo <= v && v <= hi ? value : as(r.gives); break;
    case DocValue::OutsideOpen: out = lo < v && v < hi ? value : as(r.gives); break;
    case DocValue::InsideOpen: out = lo < v && v < hi ? as(r.gives) : value; break;
    case DocValue::StaysElse: out = v == lo ? value : as(r.gives); break;
    case DocValue::AtMost: out = v > hi ? as(r.hi) : value; break;
    case DocValue::NotZeroGivesOne: out = v != 0 ? 1 : 0; break;
    case DocValue::Below: out = v < lo ? as(r.gives) : value; break;
    case DocValue::BelowAbove: out = v < lo ? as(r.gives) : v > hi ? as(r.aboveGives) : value; break;
    case DocValue::SnapDown: {
        out = as(r.gives);
        if (v < lo) break;
        C best = -std::numeric_limits<C>::infinity();
        for (double s : r.steps)
            if (static_cast<C>(s) <= v && static_cast<C>(s) > best) best = static_cast<C>(s);
        if (best != -std::numeric_limits<C>::infinity()) out = static_cast<T>(best);
        break;
    }
    case DocValue::ZeroOrClamp: out = v == 0 ? value : clamp(lo, hi); break;
    case DocValue::AboveZeroClamp: out = v > 0 ? clamp(lo, hi) : 0; break;
    }
    if (r.roundTo > 0) {
        const double q = std::floor(static_cast<double>(out) / r.roundTo);
        const double down = q * r.roundTo;
        out = static_cast<T>(r.roundUp && down != static_cast<double>(out) ? down + r.roundTo : down);
    }
    return out;
}

// Whether a value read as a real (`real`) or an integer is one the rule can give.
inline bool DocumentedAllows(const DocumentedRule& r, double v, double rest, bool real)
{
    auto bound = [real](double x) { return real ? static_cast<double>(static_cast<float>(x)) : x; };
    const double lo = bound(r.lo), hi = bound(r.hi), gives = bound(r.gives);
    auto in = [&](double a, double b) { return a <= v && v <= b; };
    bool ok = true;
    switch (r.value) {
    case DocValue::None: break;
    case DocValue::Clamp: ok = in(lo, hi); break;
    case DocValue::ClampToKey: ok = in(lo, std::max(lo, bound(r.hi - rest))); break;
    case DocValue::OutsideGives: ok = in(lo, hi) || v == gives; break;
    case DocValue::OutsideOpen: ok = (lo < v && v < hi) || v == gives; break;
    case DocValue::InsideOpen: ok = !(lo < v && v < hi); break;
    case DocValue::StaysElse: ok = v == lo || v == gives; break;
    case DocValue::AtMost: ok = v <= hi; break;
    case DocValue::NotZeroGivesOne: ok = v == 0 || v == 1; break;
    case DocValue::Below: ok = v >= lo || v == gives; break;
    case DocValue::BelowAbove: ok = in(lo, hi) || v == gives || v == bound(r.aboveGives); break;
    case DocValue::SnapDown:
        ok = v == gives;
        for (double s : r.steps) ok = ok || v == bound(s);
        break;
    case DocValue::ZeroOrClamp:
    case DocValue::AboveZeroClamp: ok = v == 0 || in(lo, hi); break;
    }
    if (r.roundTo > 0) ok = ok && std::fmod(v, r.roundTo) == 0;
    return ok;
}

// The numbers the rule's words name: its bounds, what it gives, its steps and its multiple.
inline std::vector<double> DocumentedMarks(const DocumentedRule& r)
{
    std::vector<double> marks = {r.lo, r.hi, r.gives, r.aboveGives};
    marks.insert(marks.end(), r.steps.begin(), r.steps.end());
    if (r.roundTo) marks.push_back(r.roundTo);
    if (r.value == DocValue::Clamp || r.value == DocValue::ClampToKey || r.value == DocValue::ZeroOrClamp)
        marks.push_back(std::floor((r.lo + r.hi) / 2));
    if (r.hasAbsentGives) marks.push_back(r.absentGives);
    return marks;
}

// Values at, just beside and beyond every number the rule names, the default and 0; a bound
// moved by the smallest step of its kind changes what one of them gives.
inline std::vector<double> DocumentedProbes(const DocumentedRule& r, double def, bool real)
{
    std::vector<double> marks = DocumentedMarks(r);
    marks.insert(marks.end(), {0.0, 1.0, -1.0, def});
    std::vector<double> out;
    for (double m : marks) {
        if (real) {
            const float f = static_cast<float>(m);
            for (float v : {f, std::nextafter(f, -INFINITY), std::nextafter(f, INFINITY), f - 0.5f, f + 0.5f, f - 1, f + 1,
                            f - 7, f + 7})
                out.push_back(v);
        } else {
            std::vector<double> offsets = {0, -1, 1, -7, 7};
            if (r.roundTo) offsets.insert(offsets.end(), {-r.roundTo / 2.0, r.roundTo / 2.0, -r.roundTo - 1.0, r.roundTo + 1.0});
            for (double o : offsets) out.push_back(std::floor(m + o));
        }
    }
    if (real) out.insert(out.end(), {-1e30, 1e30});
    else out.insert(out.end(), {static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX), -100000, 100000});
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    if (!real) {
        out.erase(std::remove_if(out.begin(), out.end(), [](double v) { return v < INT32_MIN || v > INT32_MAX; }), out.end());
    }
    return out;
}

}  // namespace settings_support
