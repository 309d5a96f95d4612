#include "core/settings_schema.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "core/name_compare.h"

static_assert(std::is_standard_layout_v<Settings>, "the key table addresses fields by offset");
static_assert(std::is_trivially_copyable_v<Settings>, "the reader fills a copy and hands it over whole");
static_assert(sizeof(Settings) <= UINT16_MAX, "field offsets are 16-bit");

namespace {

using namespace rules;

constexpr KeyRow Number(const char* sec, const char* key, KeyKind kind, KeyRead read, double def, Rule rule,
                        size_t offset, size_t size, const char* readers, const char* note)
{
    return {sec, key, kind, read, def, nullptr, false, rule, static_cast<uint16_t>(offset),
            static_cast<uint16_t>(size), 0, TextCut::Comment, readers, note};
}

constexpr KeyRow Textual(const char* sec, const char* key, KeyKind kind, KeyRead read, const char* def, TextCut cut,
                         size_t offset, size_t size, const char* readers, const char* note)
{
    return {sec, key, kind, read, 0, def, false, Rule{}, static_cast<uint16_t>(offset),
            static_cast<uint16_t>(size), 0, cut, readers, note};
}

#define VELTRA_FLAG(sec, key, def, rule, readers, note) \
    Number(#sec, #key, KeyKind::Flag, KeyRead::Loop, (def), rule, offsetof(Settings, sec##_##key), 1, readers, note),
#define VELTRA_FLAG_TIE(sec, key, def, readers, note) \
    Number(#sec, #key, KeyKind::Flag, KeyRead::Tie, (def), Keep(), offsetof(Settings, sec##_##key), 1, readers, note),
#define VELTRA_INT(sec, key, def, rule, readers, note) \
    Number(#sec, #key, KeyKind::Int, KeyRead::Loop, (def), rule, offsetof(Settings, sec##_##key), 4, readers, note),
#define VELTRA_INT_TIE(sec, key, def, rule, readers, note) \
    Number(#sec, #key, KeyKind::Int, KeyRead::Tie, (def), rule, offsetof(Settings, sec##_##key), 4, readers, note),
#define VELTRA_REAL(sec, key, def, rule, readers, note) \
    Number(#sec, #key, KeyKind::Real, KeyRead::Loop, (def), rule, offsetof(Settings, sec##_##key), 4, readers, note),
#define VELTRA_TEXT(sec, key, size, def, cut, readers, note) \
    Textual(#sec, #key, KeyKind::Text, KeyRead::Loop, def, cut, offsetof(Settings, sec##_##key), size, readers, note),
#define VELTRA_POINTS(sec, key, readers, note)                                                           \
    Textual(#sec, #key, KeyKind::Points, KeyRead::Loop, "", TextCut::Comment, offsetof(Settings, sec##_##key), \
            sizeof(PointSet), readers, note),
#define VELTRA_MODE(sec, key, def, readers, note) \
    Textual(#sec, #key, KeyKind::Mode, KeyRead::Loop, def, TextCut::Comment, offsetof(Settings, sec##_##key), 4, readers, note),
#define VELTRA_ART(key, bit, readers, note)                                                                    \
    KeyRow{"art", #key, KeyKind::ArtBit, KeyRead::Loop, static_cast<double>((kArtDefaultMask >> (bit)) & 1u), \
           nullptr, false, Rule{}, offsetof(Settings, art_mask), 4, (bit), TextCut::Comment, readers, note},
#define VELTRA_OTHER_FLAG(sec, key, def, readers, note) \
    Number(#sec, #key, KeyKind::Flag, KeyRead::AtUse, (def), Keep(), 0, 0, readers, note),
#define VELTRA_OTHER_INT(sec, key, def, rule, read, readers, note) \
    Number(#sec, #key, KeyKind::Int, read, (def), rule, 0, 0, readers, note),
#define VELTRA_OTHER_TEXT(sec, key, size, def, cut, readers, note) \
    Textual(#sec, #key, KeyKind::Text, KeyRead::AtUse, def, cut, 0, size, readers, note),
#define VELTRA_OTHER_LEGACY(sec, key, readers, note) \
    KeyRow{#sec, #key, KeyKind::Int, KeyRead::ByTies, 0, nullptr, true, Rule{}, 0, 0, 0, TextCut::Comment, readers, note},

constexpr KeyRow kKeys[] = {
#include "core/settings_keys.inc"
};

#include "core/settings_keys_end.inc"

constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];
constexpr size_t kNoKey = SIZE_MAX;

constexpr bool SameName(const char* a, const char* b)
{
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

constexpr size_t IndexOf(const char* section, const char* key)
{
    for (size_t i = 0; i < kKeyCount; ++i)
        if (SameName(kKeys[i].section, section) && SameName(kKeys[i].key, key)) return i;
    return kNoKey;
}

// The table's own consistency, checked where a mistake in it is made: at build time.
constexpr bool EachKeyOnce()
{
    for (size_t i = 0; i < kKeyCount; ++i)
        if (IndexOf(kKeys[i].section, kKeys[i].key) != i) return false;
    return true;
}
static_assert(EachKeyOnce(), "a key stands twice in settings_keys.inc");

// A forcing names a flag or integer of the row's own section; a bound taken from another key
// names one that the loop reads earlier.
constexpr bool RulesNameUsableKeys()
{
    for (size_t i = 0; i < kKeyCount; ++i) {
        const Rule& r = kKeys[i].rule;
        if (r.forceKey) {
            size_t k = IndexOf(kKeys[i].section, r.forceKey);
            if (k == kNoKey || (kKeys[k].kind != KeyKind::Flag && kKeys[k].kind != KeyKind::Int)) return false;
            if (kKeys[k].read == KeyRead::AtUse || kKeys[k].rule.forceKey) return false;
        }
        if (r.rest) {
            size_t k = IndexOf(kKeys[i].section, r.rest);
            if (k == kNoKey || k >= i || kKeys[k].read != KeyRead::Loop || kKeys[k].kind != kKeys[i].kind) return false;
        }
    }
    return true;
}
static_assert(RulesNameUsableKeys(), "a rule names a key that is missing, read later or not a number");

constexpr bool ArtBitsDistinct()
{
    uint32_t seen = 0;
    for (const KeyRow& row : kKeys) {
        if (row.kind != KeyKind::ArtBit) continue;
        if (row.bit >= 24 || (seen & (1u << row.bit))) return false;
        seen |= 1u << row.bit;
    }
    return seen == 0xFFFFFFu;
}
static_assert(ArtBitsDistinct(), "the art switches are bits 0 to 23, each once");

constexpr bool StoredTextsFit()
{
    for (const KeyRow& row : kKeys)
        if (row.kind == KeyKind::Text && IsStored(row) && (row.size < 16 || row.size > 1024)) return false;
    return true;
}
static_assert(StoredTextsFit(), "stored texts hold 16 to 1024 characters");

constexpr size_t Index(const char* section, const char* key)
{
    size_t i = IndexOf(section, key);
    return i == kNoKey ? throw "no such key" : i;
}
// The keys the tie rules and legacy fallbacks name; a missing one fails the build.
constexpr size_t kPropDistance = Index("drawdist", "prop_distance");
constexpr size_t kSmallObjects = Index("drawdist", "small_objects");
constexpr size_t kBoothStyle = Index("gameplay", "booth_style");
constexpr size_t kBooth3d = Index("gameplay", "booth_3d");
constexpr size_t kAutosaveEnabled = Index("gameplay", "autosave_enabled");
constexpr size_t kOldAutosaveEnabled = Index("debug", "autosave_enabled");
constexpr size_t kOldAutosaveMission = Index("debug", "autosave_on_mission_complete");
constexpr size_t kAutosaveProgress = Index("gameplay", "autosave_progress");
constexpr size_t kOldAutosaveProgress = Index("debug", "autosave_progress");
constexpr size_t kAutosaveOverlay = Index("gameplay", "autosave_overlay");
constexpr size_t kOldAutosaveOverlay = Index("debug", "autosave_overlay");

template <class T>
T& Field(Settings& s, const KeyRow& row)
{
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(&s) + row.offset);
}

template <class T>
const T& Field(const Settings& s, const KeyRow& row)
{
    return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(&s) + row.offset);
}

int32_t ReadIntKey(IniSource& ini, const KeyRow& row, int32_t def)
{
    return ini.ReadInt(row.section, row.key, def);
}

int32_t DefaultInt(const KeyRow& row)
{
    return static_cast<int32_t>(row.def);
}

float ReadRealText(IniSource& ini, const KeyRow& row)
{
    char text[64];
    ini.ReadText(row.section, row.key, "", text, sizeof text);
    if (!text[0]) return static_cast<float>(row.def);
    double v = strtod(text, nullptr);
    // A written "nan" or "inf" is no setting anyone means: the key's default stands in.
    if (!std::isfinite(v) || std::fabs(v) > 3.4e38) return static_cast<float>(row.def);
    return static_cast<float>(v);
}

// The value of a stored number of the same record, for a rule that takes a bound from it.
double RestValue(const Settings& s, const KeyRow& row)
{
    return StoredNumber(s, kKeys[IndexOf(row.section, row.rule.rest)]);
}

void ReadRow(IniSource& ini, const KeyRow& row, Settings& s)
{
    switch (row.kind) {
    case KeyKind::Flag:
        Field<uint8_t>(s, row) = ReadIntKey(ini, row, DefaultInt(row)) != 0;
        break;
    case KeyKind::Int: {
        int32_t v = ReadIntKey(ini, row, DefaultInt(row));
        if (!row.rule.lastStep) {
            v = ApplyIntRule(row.rule, v, row.rule.rest ? static_cast<int32_t>(RestValue(s, row)) : 0);
        }
        Field<int32_t>(s, row) = v;
        break;
    }
    case KeyKind::Real: {
        float v = ReadRealText(ini, row);
        if (!row.rule.lastStep) {
            v = ApplyRealRule(row.rule, v, row.rule.rest ? static_cast<float>(RestValue(s, row)) : 0.0f);
        }
        Field<float>(s, row) = v;
        break;
    }
    case KeyKind::Text: {
        char* field = &Field<char>(s, row);
        ini.ReadText(row.section, row.key, row.defText, field, row.size);
        field[row.size - 1] = '\0';
        CutTextValue(field, row.cut);
        break;
    }
    case KeyKind::Points: {
        char text[256];
        ini.ReadText(row.section, row.key, "", text, sizeof text);
        text[sizeof text - 1] = '\0';
        PointSet& p = Field<PointSet>(s, row);
        p = PointSet{};
        bool all = sscanf(text, "%f %f %f %f %f", &p.v[0], &p.v[1], &p.v[2], &p.v[3], &p.v[4]) == 5;
        // A spot at "nan" or "inf" is no place: the set counts as not given.
        for (float f : p.v) all = all && std::isfinite(f);
        if (!all) p = PointSet{};
        p.parsed = all;
        break;
    }
    case KeyKind::Mode: {
        char text[64];
        ini.ReadText(row.section, row.key, row.defText, text, sizeof text);
        text[sizeof text - 1] = '\0';
        CutTextValue(text, TextCut::Comment);
        Field<int32_t>(s, row) = ParseModeText(text);
        break;
    }
    case KeyKind::ArtBit:
        if (ReadIntKey(ini, row, DefaultInt(row)) != 0) s.art_mask |= 1u << row.bit;
        break;
    }
}

// Absent reads as -1, as the legacy keys were always read.
constexpr int32_t kAbsent = -1;

int32_t ForcingKeyValue(IniSource& ini, const Settings& s, const KeyRow& when)
{
    if (IsStored(when)) return static_cast<int32_t>(StoredNumber(s, when));
    return ReadIntKey(ini, when, DefaultInt(when));
}

void ApplyForcing(IniSource& ini, Settings& s)
{
    for (const KeyRow& row : kKeys) {
        const Rule& r = row.rule;
        if (!r.forceKey || !IsStored(row)) continue;
        if (ForcingKeyValue(ini, s, kKeys[IndexOf(row.section, r.forceKey)]) != r.forceWhen) continue;
        if (row.kind == KeyKind::Flag) Field<uint8_t>(s, row) = r.forcedTo != 0;
        else Field<int32_t>(s, row) = r.forcedTo;
    }
}

void ApplyLegacyFallbacks(IniSource& ini, Settings& s)
{
    {
        const KeyRow& row = kKeys[kPropDistance];
        const KeyRow& old = kKeys[kSmallObjects];
        int32_t v = ReadIntKey(ini, row, DefaultInt(row));
        if (v < 0) {
            if (!ini.HasKey(old.section, old.key)) v = 2;
            else v = ReadIntKey(ini, old, 0) == 0 ? 0 : 3;
        }
        Field<int32_t>(s, row) = ApplyIntRule(row.rule, v);
    }
    {
        const KeyRow& row = kKeys[kBoothStyle];
        const KeyRow& old = kKeys[kBooth3d];
        int32_t v;
        if (ini.HasKey(row.section, row.key)) {
            v = ReadIntKey(ini, row, DefaultInt(row));
        } else if (!ini.HasKey(old.section, old.key)) {
            v = 1;
        } else {
            int32_t was = ReadIntKey(ini, old, 0);
            v = was == 0 ? 0 : was > 0 ? 2 : DefaultInt(row);
        }
        Field<int32_t>(s, row) = ApplyIntRule(row.rule, v);
    }
    {
        int32_t v = ReadIntKey(ini, kKeys[kAutosaveEnabled], kAbsent);
        if (v == kAbsent) v = ReadIntKey(ini, kKeys[kOldAutosaveEnabled], kAbsent);
        s.autosave_on_mission_complete = 0;
        if (v == kAbsent) {
            v = ReadIntKey(ini, kKeys[kOldAutosaveMission], kAbsent);
            if (v != kAbsent) s.autosave_on_mission_complete = 1;
        }
        Field<uint8_t>(s, kKeys[kAutosaveEnabled]) = v != kAbsent && v != 0;
    }
    const size_t movedFlags[][2] = {{kAutosaveProgress, kOldAutosaveProgress}, {kAutosaveOverlay, kOldAutosaveOverlay}};
    for (const auto& pair : movedFlags) {
        int32_t v = ReadIntKey(ini, kKeys[pair[0]], kAbsent);
        if (v == kAbsent) v = ReadIntKey(ini, kKeys[pair[1]], kAbsent);
        Field<uint8_t>(s, kKeys[pair[0]]) = v == kAbsent ? 1 : v != 0;
    }
}

void ApplyTieRules(IniSource& ini, Settings& s)
{
    // What the player wrote, before the residency switch forces it.
    s.residency_as_written = s.debug_force_load_all && s.debug_keep_all_zones;
    s.draw_gate_as_written = s.debug_draw_gate;
    ApplyForcing(ini, s);
    ApplyLegacyFallbacks(ini, s);
    for (const KeyRow& row : kKeys) {
        if (!row.rule.lastStep || !IsStored(row)) continue;
        if (row.kind == KeyKind::Int) Field<int32_t>(s, row) = ApplyIntRule(row.rule, Field<int32_t>(s, row));
        if (row.kind == KeyKind::Real) Field<float>(s, row) = ApplyRealRule(row.rule, Field<float>(s, row));
    }
}

// Whole multiples, in 64 bits so that rounding a value near the 32-bit limits cannot wrap.
int64_t RoundToMultiple(int64_t v, int64_t m, Rounding how)
{
    if (m <= 0 || how == Rounding::None) return v;
    int64_t q = v / m, r = v % m;
    if (r != 0 && how == Rounding::Down && v < 0) --q;
    if (r != 0 && how == Rounding::Up && v > 0) ++q;
    return q * m;
}

// One body for both number kinds. Integers compare in double (exact for every 32-bit value and
// every bound in the table); reals compare against the bounds as floats, the values a player
// writing the bound would get.
template <class T>
T ApplyRule(const Rule& r, T value, T rest)
{
    using C = std::conditional_t<std::is_integral_v<T>, double, float>;
    const C v = static_cast<C>(value);
    const C a = static_cast<C>(r.a), b = static_cast<C>(r.b);
    auto out = [](double x) { return static_cast<T>(x); };
    auto clamp = [&](C lo, C hi) { return v < lo ? out(lo) : v > hi ? out(hi) : value; };
    T result = value;
    switch (r.kind) {
    case RuleKind::None:
        break;
    case RuleKind::Clamp:
        result = clamp(a, b);
        break;
    case RuleKind::ClampToRest: {
        double hi = r.b - static_cast<double>(rest);
        if (hi < r.a) hi = r.a;
        result = clamp(a, static_cast<C>(hi));
        break;
    }
    case RuleKind::OutsideGives:
        if (v < a || v > b) result = out(r.c);
        break;
    case RuleKind::OutsideOpenGives:
        if (!(a < v && v < b)) result = out(r.c);
        break;
    case RuleKind::InsideOpenGives:
        if (a < v && v < b) result = out(r.c);
        break;
    case RuleKind::KeepElse:
        if (v != a) result = out(r.b);
        break;
    case RuleKind::AtMost:
        if (v > a) result = out(r.a);
        break;
    case RuleKind::NotZeroGivesOne:
        if (v != 0) result = 1;
        break;
    case RuleKind::BelowGives:
        if (v < a) result = out(r.c);
        break;
    case RuleKind::BelowAboveGives:
        if (v < a) result = out(r.c);
        else if (v > b) result = out(r.d);
        break;
    case RuleKind::SnapDown: {
        if (v < a) {
            result = out(r.c);
            break;
        }
        bool found = false;
        for (uint8_t i = 0; i < r.stepCount; ++i) {
            const C step = static_cast<C>(r.steps[i]);
            if (step <= v && (!found || step > static_cast<C>(result))) result = out(r.steps[i]), found = true;
        }
        if (!found) result = out(r.c);
        break;
    }
    case RuleKind::ZeroOrClamp:
        if (v != 0) result = clamp(a, b);
        break;
    case RuleKind::ClampAboveZero:
        result = v > 0 ? clamp(a, b) : 0;
        break;
    }
    if (r.round != Rounding::None) {
        if constexpr (std::is_integral_v<T>) {
            int64_t rounded = RoundToMultiple(result, r.multiple, r.round);
            if (rounded > INT32_MAX) rounded -= r.multiple;
            if (rounded < INT32_MIN) rounded += r.multiple;
            result = static_cast<T>(rounded);
        } else if (r.multiple > 0) {
            const double q = static_cast<double>(result) / r.multiple;
            result = static_cast<T>((r.round == Rounding::Up ? std::ceil(q) : std::floor(q)) * r.multiple);
        }
    }
    return result;
}

}  // namespace

int32_t ApplyIntRule(const Rule& rule, int32_t value, int32_t rest)
{
    return ApplyRule<int32_t>(rule, value, rest);
}

float ApplyRealRule(const Rule& rule, float value, float rest)
{
    return ApplyRule<float>(rule, value, rest);
}

const KeyRow* KeyTable(size_t* count)
{
    if (count) *count = kKeyCount;
    return kKeys;
}

const KeyRow* FindKey(const char* section, const char* key)
{
    size_t i = IndexOf(section, key);
    return i == kNoKey ? nullptr : &kKeys[i];
}

double StoredNumber(const Settings& s, const KeyRow& row)
{
    if (!IsStored(row)) return 0;
    switch (row.kind) {
    case KeyKind::Flag:
        return Field<uint8_t>(s, row);
    case KeyKind::Int:
    case KeyKind::Mode:
        return Field<int32_t>(s, row);
    case KeyKind::Real:
        return Field<float>(s, row);
    case KeyKind::ArtBit:
        return (s.art_mask >> row.bit) & 1u;
    case KeyKind::Text:
    case KeyKind::Points:
        break;
    }
    return 0;
}

const char* StoredText(const Settings& s, const KeyRow& row)
{
    return IsStored(row) && row.kind == KeyKind::Text ? &Field<char>(s, row) : "";
}

void ReadSettings(IniSource& ini, Settings& out)
{
    Settings s;
    memset(&s, 0, sizeof s);
    for (const auto& row : kKeys)
        if (row.read == KeyRead::Loop) ReadRow(ini, row, s);
    ApplyTieRules(ini, s);
    memcpy(&out, &s, sizeof s);
}

namespace {
class EmptyIni : public IniSource {
public:
    int32_t ReadInt(const char*, const char*, int32_t def) override { return def; }
    void ReadText(const char*, const char*, const char* def, char* out, size_t size) override
    {
        snprintf(out, size, "%s", def);
    }
    bool HasKey(const char*, const char*) override { return false; }
};
}  // namespace

Settings DefaultSettings()
{
    EmptyIni empty;
    Settings s;
    ReadSettings(empty, s);
    return s;
}

void CutTextValue(char* text, TextCut cut)
{
    const char* stops = cut == TextCut::HashOnly ? "#" : cut == TextCut::AtBlank ? "; \t" : ";#";
    char* end = strpbrk(text, stops);
    if (end) *end = '\0';
    if (cut != TextCut::Comment) return;
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) text[--n] = '\0';
}

int32_t ParseModeText(const char* text)
{
    if (SameNameNoCase(text, "A")) return 1;
    if (SameNameNoCase(text, "off")) return 0;
    return 2;
}

bool TokenListHas(const char* list, const char* name)
{
    if (!name || !list || !*list) return false;
    const size_t want = strlen(name);
    const char* p = list;
    while (*p) {
        while (*p == ',' || *p == ' ' || *p == '\t') ++p;
        const char* start = p;
        while (*p && *p != ',' && *p != ' ' && *p != '\t') ++p;
        const size_t len = static_cast<size_t>(p - start);
        if (len && len == want && SameNameNoCase(start, name, len)) return true;
    }
    return false;
}
