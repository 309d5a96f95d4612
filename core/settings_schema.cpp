#include "core/settings_schema.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>

static_assert(std::is_standard_layout_v<Settings>, "the key table addresses fields by offset");

namespace {

// Table defaults of numbers are written once, as doubles; text defaults as their text.
#define VELTRA_FLAG(sec, key, def, readers, note) \
    {#sec, #key, KeyKind::Flag, KeyRead::Loop, (def), nullptr, RULE_NONE, offsetof(Settings, sec##_##key), 1, 0, CUT_COMMENT, readers, note, nullptr},
#define VELTRA_FLAG_TIE(sec, key, def, readers, note) \
    {#sec, #key, KeyKind::Flag, KeyRead::Tie, (def), nullptr, RULE_NONE, offsetof(Settings, sec##_##key), 1, 0, CUT_COMMENT, readers, note, nullptr},
#define VELTRA_INT(sec, key, def, rule, readers, note) \
    {#sec, #key, KeyKind::Int, KeyRead::Loop, (def), nullptr, rule, offsetof(Settings, sec##_##key), 4, 0, CUT_COMMENT, readers, note, nullptr},
#define VELTRA_INT_TIE(sec, key, def, rule, readers, note) \
    {#sec, #key, KeyKind::Int, KeyRead::Tie, (def), nullptr, rule, offsetof(Settings, sec##_##key), 4, 0, CUT_COMMENT, readers, note, nullptr},
#define VELTRA_REAL(sec, key, def, rule, readers, note) \
    {#sec, #key, KeyKind::Real, KeyRead::Loop, (def), nullptr, rule, offsetof(Settings, sec##_##key), 4, 0, CUT_COMMENT, readers, note, nullptr},
#define VELTRA_TEXT(sec, key, size, def, cut, readers, note) \
    {#sec, #key, KeyKind::Text, KeyRead::Loop, 0, def, RULE_NONE, offsetof(Settings, sec##_##key), size, 0, cut, readers, note, nullptr},
#define VELTRA_POINTS(sec, key, readers, note) \
    {#sec, #key, KeyKind::Points, KeyRead::Loop, 0, "", RULE_NONE, offsetof(Settings, sec##_##key), sizeof(PointSet), 0, CUT_COMMENT, readers, note, nullptr},
#define VELTRA_MODE(sec, key, def, readers, note) \
    {#sec, #key, KeyKind::Mode, KeyRead::Loop, 0, def, RULE_NONE, offsetof(Settings, sec##_##key), 4, 0, CUT_COMMENT, readers, note, nullptr},
#define VELTRA_ART(key, bit, readers, note) \
    {"art", #key, KeyKind::ArtBit, KeyRead::Loop, (kArtDefaultMask >> (bit)) & 1u, nullptr, RULE_NONE, offsetof(Settings, art_mask), 4, (bit), CUT_COMMENT, readers, note, nullptr},
#define VELTRA_OTHER(sec, key, kind, def, readers, note) \
    {#sec, #key, KeyKind::Other, KeyRead::NotStored, 0, def, RULE_NONE, 0, 0, 0, CUT_COMMENT, readers, note, kind},

const KeyRow kKeys[] = {
#include "core/settings_keys.inc"
};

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

template <class T>
T& Field(Settings& s, const KeyRow& row)
{
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(&s) + row.offset);
}

const KeyRow& Row(const char* section, const char* key)
{
    const KeyRow* row = FindKey(section, key);
    if (!row) abort();  // a tie rule names a key the table lacks: a build mistake
    return *row;
}

int32_t ReadIntKey(IniSource& ini, const KeyRow& row, int32_t def)
{
    return ini.ReadInt(row.section, row.key, def);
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

void ReadRow(IniSource& ini, const KeyRow& row, Settings& s)
{
    switch (row.kind) {
    case KeyKind::Flag:
        Field<uint8_t>(s, row) = ReadIntKey(ini, row, static_cast<int32_t>(row.def)) != 0;
        break;
    case KeyKind::Int:
        Field<int32_t>(s, row) = ApplyIntRule(row.rule, ReadIntKey(ini, row, static_cast<int32_t>(row.def)));
        break;
    case KeyKind::Real:
        Field<float>(s, row) = ApplyRealRule(row.rule, ReadRealText(ini, row));
        break;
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
        PointSet& p = Field<PointSet>(s, row);
        p = PointSet{};
        p.parsed = sscanf(text, "%f %f %f %f %f", &p.v[0], &p.v[1], &p.v[2], &p.v[3], &p.v[4]) == 5;
        break;
    }
    case KeyKind::Mode: {
        char text[64];
        ini.ReadText(row.section, row.key, row.defText, text, sizeof text);
        CutTextValue(text, TextCut::Comment);
        Field<int32_t>(s, row) = ParseModeText(text);
        break;
    }
    case KeyKind::ArtBit:
        if (ReadIntKey(ini, row, static_cast<int32_t>(row.def)) != 0) s.art_mask |= 1u << row.bit;
        break;
    case KeyKind::Other:
        break;
    }
}

uint8_t& Flag(Settings& s, const char* section, const char* key)
{
    return Field<uint8_t>(s, Row(section, key));
}

// Absent reads as -1, as the legacy keys were always read.
constexpr int32_t kAbsent = -1;

void ApplyTieRules(IniSource& ini, Settings& s)
{
    if (s.modeB_rate_fix == 0) s.modeB_foot_fix = 0, s.modeB_cam_fix = 0;
    if (s.modeB_coll_grid == 1) s.modeB_susp_grid = 1, s.modeB_wheel_hold = 1;

    s.residency_as_written = s.debug_force_load_all && s.debug_keep_all_zones;
    s.draw_gate_as_written = s.debug_draw_gate;
    if (s.debug_residency_prepare == 1) s.debug_force_load_all = s.debug_keep_all_zones = s.debug_draw_gate = 1;

    if (ini.ReadInt("gameplay", "bonus_cars", 1) == 0)
        s.gameplay_redbrick_car = s.gameplay_rocket_car = s.gameplay_tt_car = 0;

    // Legacy fallbacks for keys that moved.
    {
        const KeyRow& row = Row("drawdist", "prop_distance");
        int32_t v = ReadIntKey(ini, row, static_cast<int32_t>(row.def));
        if (v < 0) {
            if (!ini.HasKey("drawdist", "small_objects")) v = 2;
            else v = ini.ReadInt("drawdist", "small_objects", 0) == 0 ? 0 : 3;
        }
        s.drawdist_prop_distance = ApplyIntRule(row.rule, v);
    }
    {
        const KeyRow& row = Row("gameplay", "booth_style");
        int32_t v;
        if (ini.HasKey("gameplay", "booth_style")) {
            v = ReadIntKey(ini, row, static_cast<int32_t>(row.def));
        } else if (!ini.HasKey("gameplay", "booth_3d")) {
            v = 1;
        } else {
            int32_t old = ini.ReadInt("gameplay", "booth_3d", 0);
            v = old == 0 ? 0 : old > 0 ? 2 : static_cast<int32_t>(row.def);
        }
        s.gameplay_booth_style = ApplyIntRule(row.rule, v);
    }
    {
        int32_t v = ini.ReadInt("gameplay", "autosave_enabled", kAbsent);
        if (v == kAbsent) v = ini.ReadInt("debug", "autosave_enabled", kAbsent);
        s.autosave_on_mission_complete = 0;
        if (v == kAbsent) {
            v = ini.ReadInt("debug", "autosave_on_mission_complete", kAbsent);
            if (v != kAbsent) s.autosave_on_mission_complete = 1;
        }
        s.gameplay_autosave_enabled = v != kAbsent && v != 0;
    }
    for (const char* key : {"autosave_progress", "autosave_overlay"}) {
        int32_t v = ini.ReadInt("gameplay", key, kAbsent);
        if (v == kAbsent) v = ini.ReadInt("debug", key, kAbsent);
        Flag(s, "gameplay", key) = v == kAbsent ? 1 : v != 0;
    }

    const KeyRow& sparkle = Row("gameplay", "sparkle_pool");
    s.gameplay_sparkle_pool = ApplyIntRule(sparkle.rule, s.gameplay_sparkle_pool);
}

}  // namespace

int32_t ApplyIntRule(const Rule& rule, int32_t value)
{
    const double v = value;
    switch (rule.kind) {
    case RuleKind::None:
        return value;
    case RuleKind::Clamp:
        return v < rule.a ? static_cast<int32_t>(rule.a) : v > rule.b ? static_cast<int32_t>(rule.b) : value;
    case RuleKind::OutsideGives:
        return (v < rule.a || v > rule.b) ? static_cast<int32_t>(rule.c) : value;
    case RuleKind::KeepElse:
        return v == rule.a ? value : static_cast<int32_t>(rule.b);
    case RuleKind::AtMost:
        return v > rule.a ? static_cast<int32_t>(rule.a) : value;
    case RuleKind::MsaaLevel:
        return value < 0 ? -1 : value >= 8 ? 8 : value >= 4 ? 4 : value >= 2 ? 2 : 0;
    }
    return value;
}

float ApplyRealRule(const Rule& rule, float value)
{
    const double v = value;
    switch (rule.kind) {
    case RuleKind::None:
        return value;
    case RuleKind::Clamp:
        return v < rule.a ? static_cast<float>(rule.a) : v > rule.b ? static_cast<float>(rule.b) : value;
    case RuleKind::OutsideGives:
        return (v < rule.a || v > rule.b) ? static_cast<float>(rule.c) : value;
    case RuleKind::KeepElse:
        return v == rule.a ? value : static_cast<float>(rule.b);
    case RuleKind::AtMost:
        return v > rule.a ? static_cast<float>(rule.a) : value;
    case RuleKind::MsaaLevel:
        return static_cast<float>(ApplyIntRule(rule, static_cast<int32_t>(value)));
    }
    return value;
}

const KeyRow* KeyTable(size_t* count)
{
    if (count) *count = sizeof kKeys / sizeof kKeys[0];
    return kKeys;
}

const KeyRow* FindKey(const char* section, const char* key)
{
    for (const auto& row : kKeys)
        if (!strcmp(row.section, section) && !strcmp(row.key, key)) return &row;
    return nullptr;
}

void ReadSettings(IniSource& ini, Settings& out)
{
    Settings s{};
    for (const auto& row : kKeys)
        if (row.read == KeyRead::Loop) ReadRow(ini, row, s);
    ApplyTieRules(ini, s);
    out = s;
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
    Settings s{};
    ReadSettings(empty, s);
    return s;
}

void CutTextValue(char* text, TextCut cut)
{
    char* end = strpbrk(text, cut == TextCut::HashOnly ? "#" : ";#");
    if (end) *end = '\0';
    if (cut == TextCut::HashOnly) return;
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) text[--n] = '\0';
}

int32_t ParseModeText(const char* text)
{
    auto equalsNoCase = [](const char* a, const char* b) {
        for (; *a && *b; ++a, ++b)
            if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
        return *a == *b;
    };
    if (equalsNoCase(text, "A")) return 1;
    if (equalsNoCase(text, "off")) return 0;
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
        if (len && len == want) {
            size_t i = 0;
            while (i < len && tolower(static_cast<unsigned char>(start[i])) == tolower(static_cast<unsigned char>(name[i]))) ++i;
            if (i == len) return true;
        }
    }
    return false;
}
