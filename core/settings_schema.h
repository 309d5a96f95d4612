#pragma once
// The settings record and the declarative key table behind it, with the read rules that every
// key follows. Windows-free: the file is reached through an IniSource, so the same reader runs
// on the profile functions in the DLL and on a table of texts in the native tests.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

enum class KeyKind : uint8_t { Flag, Int, Real, Text, Points, Mode, ArtBit };
// When a key is read: in table order by the loop; after the loop by the tie rules and legacy
// fallbacks, because its absence decides something; at use by its own feature, straight from
// the file, so that a value written during the session counts (not stored); or only inside a
// tie rule or legacy fallback (not stored).
enum class KeyRead : uint8_t { Loop, Tie, AtUse, ByTies };
enum class TextCut : uint8_t {
    Comment,   // at the first ';' or '#', then trailing blanks and tabs removed
    HashOnly,  // at the first '#' only; blanks kept
    AtBlank,   // at the first ';', blank or tab
};

enum class RuleKind : uint8_t {
    None,
    Clamp,            // clamped to a..b
    ClampToRest,      // clamped to a..(b - the value of the key `rest`)
    OutsideGives,     // outside a..b (bounds inside) gives c
    OutsideOpenGives, // outside a < value < b gives c
    InsideOpenGives,  // a value between a and b (bounds outside) becomes c
    KeepElse,         // a stays a, anything else becomes b
    AtMost,           // at most a
    NotZeroGivesOne,  // not 0 gives 1
    BelowGives,       // below a gives c
    BelowAboveGives,  // below a gives c; above b gives d
    SnapDown,         // below a gives c; else the largest of the steps not above the value
    ZeroOrClamp,      // 0 stays 0; anything else is clamped to a..b
    ClampAboveZero,   // above 0: clamped to a..b; else 0
};
enum class Rounding : uint8_t { None, Up, Down };

// What happens to a key's value after it is read: one kind with its bounds, an optional
// rounding after it, and an optional forcing by another key of the same section once every
// key is read. Pure data: ApplyIntRule and ApplyRealRule are the only code that reads it.
struct Rule {
    RuleKind kind = RuleKind::None;
    double a = 0, b = 0, c = 0, d = 0;
    double steps[4] = {};
    uint8_t stepCount = 0;
    Rounding round = Rounding::None;
    int32_t multiple = 0;
    const char* rest = nullptr;      // ClampToRest: the key whose value is taken from b
    const char* forceKey = nullptr;  // forcing: when this key reads forceWhen ...
    int32_t forceWhen = 0;
    int32_t forcedTo = 0;            // ... the value becomes forcedTo
    bool lastStep = false;           // applied after the tie rules instead of in the loop

    constexpr Rule ThenRoundUp(int32_t m) const
    {
        Rule r = *this;
        r.round = Rounding::Up;
        r.multiple = m;
        return r;
    }
    constexpr Rule ThenRoundDown(int32_t m) const
    {
        Rule r = *this;
        r.round = Rounding::Down;
        r.multiple = m;
        return r;
    }
    // Forced to `value` when `key` reads `when`.
    constexpr Rule Forced(int32_t value, const char* key, int32_t when) const
    {
        Rule r = *this;
        r.forceKey = key;
        r.forceWhen = when;
        r.forcedTo = value;
        return r;
    }
    constexpr Rule AsLastStep() const
    {
        Rule r = *this;
        r.lastStep = true;
        return r;
    }
};

// The rules as the key table writes them.
namespace rules {
constexpr Rule Make(RuleKind kind, double a = 0, double b = 0, double c = 0, double d = 0)
{
    Rule r;
    r.kind = kind;
    r.a = a, r.b = b, r.c = c, r.d = d;
    return r;
}
constexpr Rule Keep() { return Rule{}; }
constexpr Rule Clamp(double lo, double hi) { return Make(RuleKind::Clamp, lo, hi); }
constexpr Rule ClampToRest(double lo, double total, const char* key)
{
    Rule r = Make(RuleKind::ClampToRest, lo, total);
    r.rest = key;
    return r;
}
constexpr Rule OutsideGives(double lo, double hi, double v) { return Make(RuleKind::OutsideGives, lo, hi, v); }
constexpr Rule OutsideOpenGives(double lo, double hi, double v) { return Make(RuleKind::OutsideOpenGives, lo, hi, v); }
constexpr Rule InsideOpenGives(double lo, double hi, double v) { return Make(RuleKind::InsideOpenGives, lo, hi, v); }
constexpr Rule KeepElse(double keep, double other) { return Make(RuleKind::KeepElse, keep, other); }
constexpr Rule AtMost(double hi) { return Make(RuleKind::AtMost, hi); }
constexpr Rule NotZeroGivesOne() { return Make(RuleKind::NotZeroGivesOne); }
constexpr Rule BelowGives(double lo, double v) { return Make(RuleKind::BelowGives, lo, 0, v); }
constexpr Rule BelowAboveGives(double lo, double loGives, double hi, double hiGives)
{
    return Make(RuleKind::BelowAboveGives, lo, hi, loGives, hiGives);
}
constexpr Rule SnapDown(double below, double gives, std::initializer_list<double> steps)
{
    Rule r = Make(RuleKind::SnapDown, below, 0, gives);
    for (double s : steps) r.steps[r.stepCount++] = s;
    return r;
}
constexpr Rule ZeroOrClamp(double lo, double hi) { return Make(RuleKind::ZeroOrClamp, lo, hi); }
constexpr Rule ClampAboveZero(double lo, double hi) { return Make(RuleKind::ClampAboveZero, lo, hi); }

constexpr KeyRead AtUse = KeyRead::AtUse;
constexpr KeyRead ByTies = KeyRead::ByTies;
}  // namespace rules

// The value after the rule's kind and rounding (forcing is the reader's, after the loop).
// `rest` is the value of the rule's `rest` key, when it has one.
int32_t ApplyIntRule(const Rule& rule, int32_t value, int32_t rest = 0);
float ApplyRealRule(const Rule& rule, float value, float rest = 0);

struct PointSet {
    float v[5];
    uint8_t parsed;  // 1 only when all five numbers were read
};

struct Settings {
#define VELTRA_FLAG(sec, key, def, rule, readers, note) uint8_t sec##_##key;
#define VELTRA_FLAG_TIE(sec, key, def, readers, note) uint8_t sec##_##key;
#define VELTRA_INT(sec, key, def, rule, readers, note) int32_t sec##_##key;
#define VELTRA_INT_TIE VELTRA_INT
#define VELTRA_REAL(sec, key, def, rule, readers, note) float sec##_##key;
#define VELTRA_TEXT(sec, key, size, def, cut, readers, note) char sec##_##key[size];
#define VELTRA_POINTS(sec, key, readers, note) PointSet sec##_##key;
#define VELTRA_MODE(sec, key, def, readers, note) int32_t sec##_##key;
#define VELTRA_ART(key, bit, readers, note)
#define VELTRA_OTHER_FLAG(sec, key, def, readers, note)
#define VELTRA_OTHER_INT(sec, key, def, rule, read, readers, note)
#define VELTRA_OTHER_TEXT(sec, key, size, def, cut, readers, note)
#define VELTRA_OTHER_LEGACY(sec, key, readers, note)
#include "core/settings_keys.inc"
#include "core/settings_keys_end.inc"

    // The [art] switches, bit n for the n-th switch.
    uint32_t art_mask;
    // Derived, never read from the file.
    uint8_t residency_as_written;              // force_load_all and keep_all_zones both 1 as written
    uint8_t draw_gate_as_written;              // draw_gate as written
    uint8_t autosave_on_mission_complete;      // autosave_enabled was decided by the legacy key
};

constexpr uint32_t kArtDefaultMask = 0x1FFBFF;

struct KeyRow {
    const char* section;
    const char* key;
    KeyKind kind;
    KeyRead read;
    double def;           // flags, integers, reals, art switches
    const char* defText;  // texts and the mode
    bool defAbsent;       // no default: the key's absence is what a fallback asks
    Rule rule;
    uint16_t offset;      // of the field in Settings (stored keys)
    uint16_t size;        // of the field; texts: characters including the NUL (0: not fixed)
    uint8_t bit;          // art switches
    TextCut cut;
    const char* readers;  // subsystems that read the key
    const char* note;     // what the rule data does not say
};

const KeyRow* KeyTable(size_t* count);
const KeyRow* FindKey(const char* section, const char* key);
constexpr bool IsStored(const KeyRow& row) { return row.read == KeyRead::Loop || row.read == KeyRead::Tie; }

// A stored key's value as a number (flags, integers, reals, the mode, an art switch's bit)
// or as text (texts); 0 and "" for other kinds.
double StoredNumber(const Settings& s, const KeyRow& row);
const char* StoredText(const Settings& s, const KeyRow& row);

// What the reader needs of veltra.ini: the profile functions' answers.
class IniSource {
public:
    virtual ~IniSource() = default;
    // The key as an integer the way the profile functions read one; `def` when it is absent.
    virtual int32_t ReadInt(const char* section, const char* key, int32_t def) = 0;
    // The key's text (or `def`) into out, at most size - 1 characters and a NUL.
    virtual void ReadText(const char* section, const char* key, const char* def, char* out, size_t size) = 0;
    // Whether the key is written at all.
    virtual bool HasKey(const char* section, const char* key) = 0;
};

// Fills every field of the record from the source: the loop over the table, then the tie
// rules. The record changes only at the end, all at once.
void ReadSettings(IniSource& ini, Settings& out);
// The record as an empty file gives it.
Settings DefaultSettings();

// The text rules shared by the reader and the keys read at use.
void CutTextValue(char* text, TextCut cut);
int32_t ParseModeText(const char* text);
// True when `name` is a whole token of `list` (separated by commas, blanks or tabs; case
// ignored). False for a null name or an empty list.
bool TokenListHas(const char* list, const char* name);
