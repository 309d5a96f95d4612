// The key table's rules and text helpers, natively and under the sanitizers.
#include <cstring>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/settings_schema.h"

namespace {

struct IntRuleCase {
    Rule rule;
    int32_t in, out;
};

TEST(IntRules, ApplyAtAndBeyondTheirBounds)
{
    const IntRuleCase cases[] = {
        {RULE_NONE, -5, -5},
        {RULE_CLAMP(150, 2000), 149, 150}, {RULE_CLAMP(150, 2000), 150, 150},
        {RULE_CLAMP(150, 2000), 2000, 2000}, {RULE_CLAMP(150, 2000), 2001, 2000},
        {RULE_CLAMP(150, 2000), INT32_MIN, 150}, {RULE_CLAMP(150, 2000), INT32_MAX, 2000},
        {RULE_OUTSIDE_GIVES(0, 2, 2), -1, 2}, {RULE_OUTSIDE_GIVES(0, 2, 2), 0, 0},
        {RULE_OUTSIDE_GIVES(0, 2, 2), 2, 2}, {RULE_OUTSIDE_GIVES(0, 2, 2), 3, 2},
        {RULE_OUTSIDE_GIVES(1, 4, 1), 4, 4}, {RULE_OUTSIDE_GIVES(1, 4, 1), 0, 1},
        {RULE_KEEP_ELSE(60, 240), 60, 60}, {RULE_KEEP_ELSE(60, 240), 61, 240},
        {RULE_KEEP_ELSE(60, 240), 0, 240}, {RULE_KEEP_ELSE(60, 240), 240, 240},
        {RULE_AT_MOST(2), 2, 2}, {RULE_AT_MOST(2), 3, 2}, {RULE_AT_MOST(2), -7, -7},
        {RULE_MSAA_LEVEL, 6, 4}, {RULE_MSAA_LEVEL, -3, -1}, {RULE_MSAA_LEVEL, 1, 0},
        {RULE_MSAA_LEVEL, 0, 0}, {RULE_MSAA_LEVEL, 2, 2}, {RULE_MSAA_LEVEL, 8, 8},
        {RULE_MSAA_LEVEL, 9, 8}, {RULE_MSAA_LEVEL, INT32_MIN, -1}, {RULE_MSAA_LEVEL, INT32_MAX, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rule " << static_cast<int>(c.rule.kind) << " in " << c.in);
        EXPECT_EQ(ApplyIntRule(c.rule, c.in), c.out);
    }
}

TEST(RealRules, ApplyAtAndBeyondTheirBounds)
{
    EXPECT_FLOAT_EQ(ApplyRealRule(RULE_CLAMP(0, 500), -0.5f), 0.0f);
    EXPECT_FLOAT_EQ(ApplyRealRule(RULE_CLAMP(0, 500), 500.0f), 500.0f);
    EXPECT_FLOAT_EQ(ApplyRealRule(RULE_CLAMP(0, 500), 500.5f), 500.0f);
    EXPECT_FLOAT_EQ(ApplyRealRule(RULE_CLAMP(0.25, 1), 0.3f), 0.3f);
    EXPECT_FLOAT_EQ(ApplyRealRule(RULE_OUTSIDE_GIVES(-100, 100, 0), 100.0f), 100.0f);
    EXPECT_FLOAT_EQ(ApplyRealRule(RULE_OUTSIDE_GIVES(-100, 100, 0), -100.5f), 0.0f);
}

TEST(TextCut, CommentsAndTrailingBlanks)
{
    struct Case {
        const char* in;
        TextCut cut;
        const char* out;
    } cases[] = {
        {"abc ; x", TextCut::Comment, "abc"},
        {"abc\t\t# x", TextCut::Comment, "abc"},
        {"a;b#c", TextCut::Comment, "a"},
        {"  lead", TextCut::Comment, "  lead"},
        {"a b ; c # d", TextCut::HashOnly, "a b ; c "},
        {"", TextCut::Comment, ""},
        {"   ", TextCut::Comment, ""},
    };
    for (const auto& c : cases) {
        char buf[64];
        strcpy(buf, c.in);
        CutTextValue(buf, c.cut);
        EXPECT_STREQ(buf, c.out) << '"' << c.in << '"';
    }
}

TEST(ModeText, NamesTheMode)
{
    EXPECT_EQ(ParseModeText("A"), 1);
    EXPECT_EQ(ParseModeText("a"), 1);
    EXPECT_EQ(ParseModeText("off"), 0);
    EXPECT_EQ(ParseModeText("OfF"), 0);
    EXPECT_EQ(ParseModeText("B"), 2);
    EXPECT_EQ(ParseModeText(""), 2);
    EXPECT_EQ(ParseModeText("A "), 2);
    EXPECT_EQ(ParseModeText("offline"), 2);
}

TEST(TokenList, MatchesWholeTokensOnly)
{
    EXPECT_TRUE(TokenListHas("PedCap,PoolSize", "PoolSize"));
    EXPECT_TRUE(TokenListHas("PedCap,PoolSize", "pedcap"));
    EXPECT_TRUE(TokenListHas(" ,\tVcRing ,, ModelCap\t", "ModelCap"));
    EXPECT_FALSE(TokenListHas("PedCap,PoolSize", "Ped"));
    EXPECT_FALSE(TokenListHas("PedCap", "PedCaps"));
    EXPECT_FALSE(TokenListHas("PedCap", nullptr));
    EXPECT_FALSE(TokenListHas("", "PedCap"));
    EXPECT_FALSE(TokenListHas("PedCap", ""));
}

TEST(KeyTable, NamesEachKeyOnceAndStoredFieldsInsideTheRecord)
{
    size_t n = 0;
    const KeyRow* rows = KeyTable(&n);
    ASSERT_GT(n, 0u);
    std::set<std::string> seen;
    for (size_t i = 0; i < n; ++i) {
        std::string id = std::string(rows[i].section) + "." + rows[i].key;
        EXPECT_TRUE(seen.insert(id).second) << id << " twice";
        if (rows[i].read != KeyRead::NotStored) {
            EXPECT_LE(rows[i].offset + rows[i].size, sizeof(Settings)) << id;
        }
        EXPECT_EQ(FindKey(rows[i].section, rows[i].key), &rows[i]);
    }
    EXPECT_EQ(FindKey("modeB", "no_such_key"), nullptr);
}

// A source that answers every read with the same hostile text, to show the reader assigns
// every field from its own rules whatever the file holds.
class HostileIni : public IniSource {
public:
    explicit HostileIni(const char* text) : text_(text) {}
    int32_t ReadInt(const char*, const char*, int32_t) override { return static_cast<int32_t>(strtol(text_, nullptr, 10)); }
    void ReadText(const char*, const char*, const char*, char* out, size_t size) override { snprintf(out, size, "%s", text_); }
    bool HasKey(const char*, const char*) override { return true; }

private:
    const char* text_;
};

TEST(ReadSettings, AssignsTheWholeRecordWhateverTheFileHolds)
{
    for (const char* text : {"", "999999999999", "-2147483648", "nan", "1e999", "#;", "A ; x"}) {
        SCOPED_TRACE(text);
        HostileIni ini(text);
        Settings a, b;
        memset(&a, 0x00, sizeof a);
        memset(&b, 0xAB, sizeof b);
        ReadSettings(ini, a);
        ReadSettings(ini, b);
        // Two records that started apart must end alike: nothing is left unread.
        EXPECT_TRUE(a.modeB_rate == 60 || a.modeB_rate == 240);
        EXPECT_GE(a.gameplay_sparkle_pool, 150);
        EXPECT_LE(a.gameplay_sparkle_pool, 2000);
        EXPECT_GE(a.modeB_shadow_smooth_ms, 0.0f);
        EXPECT_LE(a.modeB_shadow_smooth_ms, 500.0f);
        EXPECT_GE(a.drawdist_prop_distance, 0);
        EXPECT_LE(a.drawdist_prop_distance, 4);
        EXPECT_EQ(std::string(a.debug_hooks_off), std::string(b.debug_hooks_off));
        EXPECT_EQ(a.art_mask, b.art_mask);
        EXPECT_EQ(a.debug_bench_ramp_spot.parsed, b.debug_bench_ramp_spot.parsed);
    }
}

TEST(DefaultSettings, AreTheTableDefaults)
{
    Settings s = DefaultSettings();
    EXPECT_EQ(s.mode_active, 2);
    EXPECT_EQ(s.modeB_rate, 60);
    EXPECT_FLOAT_EQ(s.modeB_shadow_smooth_ms, 80.0f);
    EXPECT_EQ(s.art_mask, 0x1FFBFFu);
    EXPECT_EQ(s.debug_log, 0);
    EXPECT_EQ(s.gameplay_sparkle_pool, 600);
    EXPECT_EQ(s.drawdist_prop_distance, 2);
    EXPECT_EQ(s.gameplay_booth_style, 1);
    EXPECT_EQ(s.gameplay_autosave_enabled, 0);
    EXPECT_EQ(s.gameplay_autosave_progress, 1);
    EXPECT_STREQ(s.debug_hooks_off, "");
    EXPECT_EQ(s.gfx_d3d_hooks, 1);
    EXPECT_EQ(s.gfx_texture_filter, 5);
    EXPECT_EQ(s.gfx_anti_aliasing, 8);
    EXPECT_EQ(s.gfx_hud_light_bar, 1);
    EXPECT_EQ(s.gfx_hud_gold, 2);
    EXPECT_EQ(s.art_hd_world_icons, 1);
}

}  // namespace
