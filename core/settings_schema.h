#pragma once
// The settings record and the declarative key table behind it, with the read rules that every
// key follows. Windows-free: the file is reached through an IniSource, so the same reader runs
// on the profile functions in the DLL and on a table of texts in the native tests.
#include <cstddef>
#include <cstdint>

enum class KeyKind : uint8_t { Flag, Int, Real, Text, Points, Mode, ArtBit, Other };
// When the loop reads a key: in table order, or after it by the tie rules, or never (keys read
// at use by their feature, and legacy keys that only a fallback reads).
enum class KeyRead : uint8_t { Loop, Tie, NotStored };
enum class TextCut : uint8_t { Comment, HashOnly };

enum class RuleKind : uint8_t {
    None,
    Clamp,         // a..b
    OutsideGives,  // outside a..b gives c
    KeepElse,      // a stays a, anything else becomes b
    AtMost,        // at most a
    MsaaLevel,     // below 0 gives -1, else the largest multisample level of 0, 2, 4, 8 not above it
};

struct Rule {
    RuleKind kind = RuleKind::None;
    double a = 0, b = 0, c = 0;
};

int32_t ApplyIntRule(const Rule& rule, int32_t value);
float ApplyRealRule(const Rule& rule, float value);

struct PointSet {
    float v[5];
    uint8_t parsed;  // 1 only when all five numbers were read
};

#define RULE_NONE Rule{}
#define RULE_CLAMP(lo, hi) Rule{RuleKind::Clamp, (lo), (hi), 0}
#define RULE_OUTSIDE_GIVES(lo, hi, v) Rule{RuleKind::OutsideGives, (lo), (hi), (v)}
#define RULE_KEEP_ELSE(keep, other) Rule{RuleKind::KeepElse, (keep), (other), 0}
#define RULE_AT_MOST(hi) Rule{RuleKind::AtMost, (hi), 0, 0}
#define RULE_MSAA_LEVEL Rule{RuleKind::MsaaLevel, 0, 0, 0}
#define CUT_COMMENT TextCut::Comment
#define CUT_HASH TextCut::HashOnly

struct Settings {
#define VELTRA_FLAG(sec, key, def, readers, note) uint8_t sec##_##key;
#define VELTRA_FLAG_TIE VELTRA_FLAG
#define VELTRA_INT(sec, key, def, rule, readers, note) int32_t sec##_##key;
#define VELTRA_INT_TIE VELTRA_INT
#define VELTRA_REAL(sec, key, def, rule, readers, note) float sec##_##key;
#define VELTRA_TEXT(sec, key, size, def, cut, readers, note) char sec##_##key[size];
#define VELTRA_POINTS(sec, key, readers, note) PointSet sec##_##key;
#define VELTRA_MODE(sec, key, def, readers, note) int32_t sec##_##key;
#define VELTRA_ART(key, bit, readers, note)
#define VELTRA_OTHER(sec, key, kind, def, readers, note)
#include "core/settings_keys.inc"
#undef VELTRA_FLAG
#undef VELTRA_FLAG_TIE
#undef VELTRA_INT
#undef VELTRA_INT_TIE
#undef VELTRA_REAL
#undef VELTRA_TEXT
#undef VELTRA_POINTS
#undef VELTRA_MODE
#undef VELTRA_ART
#undef VELTRA_OTHER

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
    double def;           // flags, integers, reals
    const char* defText;  // texts and the mode; for keys not stored, the default as documented
    Rule rule;
    uint16_t offset;      // of the field in Settings
    uint16_t size;        // of the field (texts: characters including the NUL)
    uint8_t bit;          // art switches
    TextCut cut;
    const char* readers;  // subsystems that read the key
    const char* note;
    const char* otherKind;  // kind of a key not stored, as documented
};

const KeyRow* KeyTable(size_t* count);
const KeyRow* FindKey(const char* section, const char* key);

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

// Fills every field of the record from the source: the loop over the table, then the tie rules.
void ReadSettings(IniSource& ini, Settings& out);
// The record as an empty file gives it.
Settings DefaultSettings();

// The text rules shared by the reader and the keys read at use.
void CutTextValue(char* text, TextCut cut);
int32_t ParseModeText(const char* text);
// True when `name` is a whole token of `list` (separated by commas, blanks or tabs; case
// ignored). False for a null name or an empty list.
bool TokenListHas(const char* list, const char* name);
