// The key table and its rules, natively and under the sanitizers: every documented key with its
// kind, default and rule (the rule held against the table around every bound the format names,
// and read back through the reader), each rule kind at and beyond its bounds (expected values in
// the file format's own words), the text helpers, a randomized property test of the whole
// reader with its bounds from the documented rules, and the generated settings reference.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings_reference.h"
#include "core/settings_schema.h"
#include "settings_support.h"

namespace {

using settings_support::DifferingKeys;
using settings_support::DocCut;
using settings_support::DocRead;
using settings_support::DocumentedKey;
using settings_support::DocumentedRule;
using settings_support::FindDocumented;
using settings_support::kDocumentedKeys;
using settings_support::RuleOf;

// Holds the table of settings keys against a separate description of the file format, so that an
// error in one shows against the other. TextIni turns a string into the reader's input, Read runs
// the whole reader on it, and RowOf with StoredNumber or StoredText fetches the result for a key.
// Some tests apply a row's rule directly; others go through the reader, where fallbacks, forcing
// and the last step also act. A seeded random run then checks ranges instead of exact values, and
// the last tests compare the generated reference, the ini template and the number texts.
std::string Lower(std::string s)
{
    // The parameter is unsigned char because tolower is undefined for negative values, and the
    // random texts contain bytes above 0x7F.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string Trim(const std::string& s)
{
    // Only blanks and tabs are dropped. If the text has nothing else, b is npos and the result is
    // empty; otherwise e is valid too.
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// veltra.ini from a text, answered the way the profile functions answer: names without regard
// to case, the first of duplicate keys, blanks around names and values dropped, an absent or
// empty integer giving the default, digits read up to the first other character with 32-bit
// wrap-around.
class TextIni : public IniSource {
public:
    // Parses the whole text once, so the lookups need no further parsing. Keys before the first
    // section header are filed under an empty section name.
    explicit TextIni(const std::string& text)
    {
        std::istringstream in(text);
        std::string line, section;
        while (std::getline(in, line)) {
            // getline leaves the carriage return of a CRLF line in place, and Trim does not remove
            // it.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string t = Trim(line);
            if (!t.empty() && t[0] == '[') {
                size_t close = t.find(']');
                // For "[gfx]" close is 4, so three characters are taken. Without a closing bracket
                // the rest of the line is the name.
                section = Lower(Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
                continue;
            }
            size_t eq = t.find('=');
            // Lines without an equals sign are ignored. A line such as ";comment=1" is stored
            // under the name ";comment", which matches no real key.
            if (eq == std::string::npos) continue;
            // emplace leaves an existing entry alone, which makes the first of two duplicates win,
            // also when a section appears twice. The newline in the map key cannot occur within a
            // line, so section and key cannot run together.
            values_.emplace(section + "\n" + Lower(Trim(t.substr(0, eq))), Trim(t.substr(eq + 1)));
        }
    }
    int32_t ReadInt(const char* section, const char* key, int32_t def) override
    {
        const std::string* v = Find(section, key);
        // Only an absent or empty value gives the default; text without leading digits, such as
        // "abc", falls through and reads as 0.
        if (!v || v->empty()) return def;
        const char* p = v->c_str();
        bool negative = *p == '-';
        if (*p == '-' || *p == '+') ++p;
        // Unsigned arithmetic makes the wrap-around well defined: 4294967297 reads as 1.
        uint32_t n = 0;
        for (; *p >= '0' && *p <= '9'; ++p) n = n * 10 + static_cast<uint32_t>(*p - '0');
        // Negating as unsigned lets -2147483648 through without a signed overflow.
        return static_cast<int32_t>(negative ? 0u - n : n);
    }
    void ReadText(const char* section, const char* key, const char* def, char* out, size_t size) override
    {
        const std::string* v = Find(section, key);
        // Unlike ReadInt, a key that is present but empty gives an empty text, not the default.
        // snprintf cuts the text to the buffer and ends it with a zero.
        snprintf(out, size, "%s", v ? v->c_str() : def);
    }
    bool HasKey(const char* section, const char* key) override { return Find(section, key) != nullptr; }

private:
    const std::string* Find(const char* section, const char* key) const
    {
        // Uses the same lower-case form as the constructor; a difference between the two would
        // make keys unfindable.
        auto it = values_.find(Lower(section) + "\n" + Lower(key));
        return it == values_.end() ? nullptr : &it->second;
    }
    std::map<std::string, std::string> values_;
};

Settings Read(const std::string& ini)
{
    TextIni source(ini);
    // Nothing is set beforehand, because ReadSettings has to fill the whole record; the random
    // test checks that it does.
    Settings s;
    ReadSettings(source, s);
    return s;
}

// Returns a reference, so a missing key cannot end the test here: the failure is recorded and a
// static empty row is returned, which lets the caller go on.
const KeyRow& RowOf(const char* section, const char* key)
{
    const KeyRow* row = FindKey(section, key);
    if (!row) {
        // ASSERT macros return without a value and do not compile in a function that returns one,
        // hence ADD_FAILURE.
        ADD_FAILURE() << section << "." << key << " is not in the table";
        static const KeyRow none{"", "", KeyKind::Int, KeyRead::AtUse, 0, "", false, Rule{}, 0, 0, 0, TextCut::Comment, "", ""};
        return none;
    }
    return *row;
}

// ---- every documented key

TEST(SettingsTable, HoldsEveryDocumentedKeyInOrderWithItsKindAndDefault)
{
    size_t n = 0;
    const KeyRow* rows = KeyTable(&n);
    std::vector<std::string> documented, table;
    for (const auto& doc : kDocumentedKeys) {
        // Added before the lookup, so a key the table lacks still takes its place in the
        // comparison of the two lists at the end.
        documented.push_back(std::string(doc.section) + "." + doc.key);
        SCOPED_TRACE(documented.back());
        const KeyRow* row = FindKey(doc.section, doc.key);
        if (!row) {
            ADD_FAILURE() << "missing from the table";
            continue;
        }
        std::string kind = doc.kind;
        // rfind at position 0 tests for a prefix. For a kind such as "bit 12", the number starts
        // after four characters.
        if (kind.rfind("bit ", 0) == 0) {
            EXPECT_EQ(row->kind, KeyKind::ArtBit);
            EXPECT_EQ(row->bit, atoi(kind.c_str() + 4));
        } else {
            EXPECT_EQ(KindName(*row), kind);
        }
        std::string def = doc.def;
        // Takes off one pair of quotes; the length check keeps a lone quote from counting as both
        // ends.
        if (def.size() >= 2 && def.front() == '"' && def.back() == '"') def = def.substr(1, def.size() - 2);
        if (def == "(absent)") {
            EXPECT_TRUE(row->defAbsent);
        } else if (row->kind == KeyKind::Text || row->kind == KeyKind::Mode || row->kind == KeyKind::Points) {
            EXPECT_STREQ(row->defText, def == "(empty)" ? "" : def.c_str());
        } else {
            char* end = nullptr;
            double v = strtod(def.c_str(), &end);
            // strtod leaves end at the start when it finds no number, so a default that is only
            // words fails here instead of passing as 0.
            EXPECT_NE(end, def.c_str()) << "documented default " << def;
            EXPECT_FALSE(row->defAbsent);
            // Compared as floats, so a default held in single precision still equals the
            // documented decimal.
            EXPECT_EQ(static_cast<float>(row->def), static_cast<float>(v)) << "documented default " << def;
        }
    }
    for (size_t i = 0; i < n; ++i) table.push_back(std::string(rows[i].section) + "." + rows[i].key);
    // Comparing whole lists also catches extra rows, repeated keys and a changed order, which the
    // lookups above would not notice.
    EXPECT_EQ(table, documented) << "the table holds exactly the documented keys, in their order";
}

// How the table reads a key whose documented rule says it is read so.
KeyRead ReadOf(const DocumentedRule& r)
{
    // NotStored and Legacy share one way of reading in the table. Only stored keys go on to the
    // last line, where a documented fallback separates Tie from Loop.
    switch (r.read) {
    case DocRead::AtUse: return KeyRead::AtUse;
    case DocRead::NotStored:
    case DocRead::Legacy: return KeyRead::ByTies;
    case DocRead::Stored: break;
    }
    return r.fallback ? KeyRead::Tie : KeyRead::Loop;
}

// Words for failure messages only; the question mark is reached just for a value outside the four
// listed.
const char* ReadName(KeyRead read)
{
    switch (read) {
    case KeyRead::Loop: return "stored, read with every key";
    case KeyRead::Tie: return "stored, read by a fallback";
    case KeyRead::AtUse: return "read at use, not stored";
    case KeyRead::ByTies: return "not stored, read by a tie rule or fallback";
    }
    return "?";
}

TextCut CutOf(DocCut cut)
{
    // Any cut other than HashOnly and AtBlank counts as Comment.
    return cut == DocCut::HashOnly ? TextCut::HashOnly : cut == DocCut::AtBlank ? TextCut::AtBlank : TextCut::Comment;
}

std::string Joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

// Every rule of the file format stands in the table, as the format words it: how the key is
// read, its text cut, what forces it and what it forces, the key a bound comes from, the last
// step, and what the rule makes of every value at, beside and beyond each number the format
// names. A failure names the key, the format's words and the first value read otherwise.
TEST(SettingsTable, HoldsEveryDocumentedRule)
{
    size_t n = 0;
    const KeyRow* rows = KeyTable(&n);
    size_t ruled = 0;
    for (const DocumentedKey& doc : kDocumentedKeys) {
        const DocumentedRule& want = RuleOf(doc);
        const KeyRow* row = FindKey(doc.section, doc.key);
        if (!row) continue;  // HoldsEveryDocumentedKeyInOrderWithItsKindAndDefault names it
        // A lambda, because GoogleTest evaluates the streamed text only when a check fails, so
        // passing keys build no message.
        auto key = [&] { return testing::Message() << doc.Id() << " (\"" << doc.rule << "\"): "; };
        // Words that no pattern understood must fail; otherwise a rule in new wording would pass
        // as no rule at all.
        EXPECT_TRUE(want.unread.empty()) << key() << "words no rule pattern reads: " << Joined(want.unread);
        EXPECT_EQ(row->read, ReadOf(want)) << key() << "the table has it " << ReadName(row->read);
        if (row->kind == KeyKind::Text) {
            EXPECT_EQ(row->cut, CutOf(want.cut)) << key() << "another text cut";
        }

        // A null forceKey becomes an empty string, so that "not forced" compares equal on both
        // sides.
        const std::string forcedBy = row->rule.forceKey ? row->rule.forceKey : "";
        EXPECT_EQ(forcedBy, want.forced ? want.forcedBy.key : "") << key() << "forced by another key";
        // Value and target are compared only when both sides name a forcing key; if just one does,
        // the check above has already failed.
        if (want.forced && row->rule.forceKey) {
            EXPECT_EQ(row->rule.forceWhen, want.forcedBy.when) << key() << "forced at another value";
            EXPECT_EQ(row->rule.forcedTo, want.forcedBy.to) << key() << "forced to another value";
        }
        // The same relation seen from the forcing key: all rows of the section that name this key
        // are collected. For `rate_fix` these are `cam_fix` and `foot_fix`.
        if (!want.forces.empty()) {
            std::vector<std::string> forced, documented = want.forces;
            for (size_t i = 0; i < n; ++i) {
                const Rule& r = rows[i].rule;
                // strcmp gives nonzero for different texts, so this skips rows of other sections
                // and rows forced by other keys.
                if (!r.forceKey || strcmp(rows[i].section, doc.section) || strcmp(r.forceKey, doc.key)) continue;
                forced.push_back(rows[i].key);
                EXPECT_EQ(r.forceWhen, want.forcesWhen) << key() << rows[i].key << " forced at another value";
                EXPECT_EQ(r.forcedTo, want.forcesTo) << key() << rows[i].key << " forced to another value";
            }
            // Both lists are sorted because the wording may name the keys in another order than
            // the table.
            std::sort(forced.begin(), forced.end());
            std::sort(documented.begin(), documented.end());
            EXPECT_EQ(forced, documented) << key() << "the keys it forces";
        }
        EXPECT_EQ(std::string(row->rule.rest ? row->rule.rest : ""), want.boundKey) << key() << "a bound from another key";
        EXPECT_EQ(row->rule.lastStep, want.lastStep) << key() << "the reader's last step";
        // A key that is both ruled and forced counts once. Adding or removing such a key changes
        // the total expected at the end.
        if (want.HasValueRule() || want.forced) ++ruled;

        if (!doc.IsNumber()) {
            // Texts, modes and points must carry no number rule, and the probes below make no
            // sense for them.
            EXPECT_TRUE(row->rule.kind == RuleKind::None && row->rule.round == Rounding::None)
                << key() << "a value rule on a key that is not a number";
            continue;
        }
        // A bound taken from another key: at that key's least, default and greatest value.
        std::vector<double> rests = {0};
        if (!want.boundKey.empty()) {
            const DocumentedKey* bound = FindDocumented(doc.section, want.boundKey.c_str());
            // Ends the test at once, because the next line follows the pointer.
            ASSERT_NE(bound, nullptr) << key() << "names a key the format does not have";
            // For `ped_run_pct` these are 0, 45 and 100 from `ped_walk_pct`, which make its upper
            // bound 100, 55 and 0.
            rests = {RuleOf(*bound).lo, bound->Default(), RuleOf(*bound).hi};
        }
        bool same = true;
        for (double v : settings_support::DocumentedProbes(want, doc.Default(), doc.IsReal())) {
            for (double rest : rests) {
                double documented, table;
                if (doc.IsReal()) {
                    // Both sides get the probe already rounded to a float, so a difference comes
                    // from the rule and not from the conversion.
                    documented = settings_support::DocumentedValue<float>(want, static_cast<float>(v), static_cast<float>(rest));
                    table = ApplyRealRule(row->rule, static_cast<float>(v), static_cast<float>(rest));
                } else {
                    documented = settings_support::DocumentedValue<int32_t>(want, static_cast<int32_t>(v), static_cast<int32_t>(rest));
                    table = ApplyIntRule(row->rule, static_cast<int32_t>(v), static_cast<int32_t>(rest));
                }
                // Compared exactly, without a tolerance, since both sides start from the same
                // number.
                if (documented == table) continue;
                testing::Message bound;
                if (!want.boundKey.empty()) bound << " with `" << want.boundKey << "` at " << rest;
                ADD_FAILURE() << key() << std::setprecision(10) << v << bound << " reads as " << documented
                              << ", the table's rule gives " << table;
                // The break below leaves only the loop over the bounds; the flag also ends the
                // loop over the probes, so each key reports one value.
                same = false;
                break;
            }
            if (!same) break;
        }
    }
    // The format's tables rule 103 numbers and force 9 flags (and cam_fix, a ruled number): a
    // rule the reader of the documented words took for none shows here.
    EXPECT_EQ(ruled, 112u);
}

// Every stored number with a rule, written at each value around its bounds, reads back as the
// documented rule says, through the whole reader: the loop, the fallbacks and the last step.
TEST(ReadSettings, EveryRuledKeyReadsAsItsDocumentedRuleSays)
{
    const auto files = settings_support::RuleProbeFiles();
    // Keeps the test from passing because the probe files were empty; the count at the end does
    // the same for the probes.
    ASSERT_GT(files.size(), 20u);
    size_t checked = 0;
    std::set<std::string> failed;  // each key once, with the first file it reads wrong in
    for (const auto& file : files) {
        const Settings s = Read(file.ini);
        for (const auto& p : file.probes) {
            const double got = StoredNumber(s, RowOf(p.doc->section, p.doc->key));
            ++checked;
            // The insert runs only for a wrong value, and its second result is false if the key
            // was reported before. A right value short-circuits and leaves the set unchanged.
            if (got == p.expected || !failed.insert(p.doc->Id()).second) continue;
            ADD_FAILURE() << p.doc->Id() << " (\"" << p.doc->rule << "\") written as " << p.written << " reads as "
                          << std::setprecision(10) << got << ", not " << p.expected << ", in:\n" << file.ini;
        }
    }
    EXPECT_GT(checked, 1000u);
}

TEST(SettingsTable, AnEmptyFileGivesEveryDocumentedDefault)
{
    // The defaults hold before the tie rules; these keys are then decided by them, with the
    // values the rules give for an empty file.
    const std::map<std::string, double> decidedByTies = {
        {"drawdist.prop_distance", 2},  // small_objects absent gives 2
        {"debug.keep_all_zones", 1},    // residency_prepare (1) forces it
        {"debug.force_load_all", 1},
        {"debug.draw_gate", 1},
    };
    const Settings s = DefaultSettings();
    for (const auto& doc : kDocumentedKeys) {
        const KeyRow* row = FindKey(doc.section, doc.key);
        // Keys read at use or only by tie rules have no field in the record to look at.
        if (!row || !IsStored(*row)) continue;
        const std::string id = std::string(doc.section) + "." + doc.key;
        SCOPED_TRACE(id);
        std::string def = doc.def;
        if (row->kind == KeyKind::Text) {
            EXPECT_STREQ(StoredText(s, *row), def == "(empty)" ? "" : def.c_str());
        } else if (row->kind == KeyKind::Points) {
            // The offset counts bytes from the start of Settings, and the cast holds only because
            // the kind says that a PointSet lies there. Nothing written means not parsed.
            EXPECT_EQ(reinterpret_cast<const PointSet*>(reinterpret_cast<const char*>(&s) + row->offset)->parsed, 0);
        } else if (row->kind == KeyKind::Mode) {
            EXPECT_EQ(StoredNumber(s, *row), 2) << "B is mode B";
        } else {
            // A tie rule's result takes precedence over the documented default, which was the
            // value before that rule ran.
            auto tie = decidedByTies.find(id);
            double want = tie != decidedByTies.end() ? tie->second : strtod(def.c_str(), nullptr);
            EXPECT_EQ(static_cast<float>(StoredNumber(s, *row)), static_cast<float>(want));
        }
    }
    // Each art key is one bit of this mask: bits 0 to 20 are set except bit 10. A new art key or a
    // changed default changes the number.
    EXPECT_EQ(s.art_mask, 0x1FFBFFu);
    // This field and the next stay 0 for an empty file although `residency_prepare` is 1 and
    // `draw_gate` is forced to 1, so they do not mirror the final values.
    EXPECT_EQ(s.residency_as_written, 0);
    EXPECT_EQ(s.draw_gate_as_written, 0);
    EXPECT_EQ(s.autosave_on_mission_complete, 0);
}

// ---- rule kinds, at and beyond their bounds

struct ReadCase {
    const char* ini;
    const char* section;
    const char* key;
    double expected;
};

// Each case is a small file of its own that goes through the whole reader, so forcing and tie
// rules act on it as well as the key's own rule.
void ExpectReads(std::initializer_list<ReadCase> cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.section << "." << c.key << " from \"" << c.ini << "\"");
        const KeyRow& row = RowOf(c.section, c.key);
        const double got = StoredNumber(Read(c.ini), row);
        if (row.kind == KeyKind::Real) {
            // A decimal such as 0.95 has no exact float, so the expected value is narrowed in the
            // same way. Integers fit a double exactly and need no such step.
            EXPECT_EQ(static_cast<float>(got), static_cast<float>(c.expected));
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST(RuleKinds, Clamp)
{
    // Each bound is tried on itself and just past it: for `traffic_sound_slots` 4 gives 5, 16
    // stays and 17 gives 16. The extremes -2147483648 and -1e30 would show a rule that overflows
    // on the way.
    ExpectReads({
        {"[gameplay]\ntraffic_sound_slots=4", "gameplay", "traffic_sound_slots", 5},
        {"[gameplay]\ntraffic_sound_slots=5", "gameplay", "traffic_sound_slots", 5},
        {"[gameplay]\ntraffic_sound_slots=16", "gameplay", "traffic_sound_slots", 16},
        {"[gameplay]\ntraffic_sound_slots=17", "gameplay", "traffic_sound_slots", 16},
        {"[gameplay]\ntraffic_sound_slots=-2147483648", "gameplay", "traffic_sound_slots", 5},
        {"[debug]\nforeign_world=-2", "debug", "foreign_world", -1},
        {"[debug]\nforeign_world=-1", "debug", "foreign_world", -1},
        {"[debug]\nforeign_world=2", "debug", "foreign_world", 1},
        {"[debug]\nquery_list_capacity=65537", "debug", "query_list_capacity", 65536},
        {"[drawdist]\nfar_batch_m=50", "drawdist", "far_batch_m", 100},
        {"[drawdist]\nfar_batch_m=99.9", "drawdist", "far_batch_m", 100},
        {"[drawdist]\nfar_batch_m=100", "drawdist", "far_batch_m", 100},
        {"[drawdist]\nfar_batch_m=2000", "drawdist", "far_batch_m", 2000},
        {"[drawdist]\nfar_batch_m=2000.5", "drawdist", "far_batch_m", 2000},
        {"[drawdist]\nfar_batch_m=-1e30", "drawdist", "far_batch_m", 100},
        {"[gfx]\nbackdrop_seam_threshold=0.49", "gfx", "backdrop_seam_threshold", 0.5},
        {"[gfx]\nbackdrop_seam_threshold=0.95", "gfx", "backdrop_seam_threshold", 0.95},
        {"[gfx]\nbackdrop_seam_threshold=0.96", "gfx", "backdrop_seam_threshold", 0.95},
        {"[debug]\ntree_shadow_lift=-0.6", "debug", "tree_shadow_lift", -0.5},
        {"[debug]\ntree_shadow_lift=0.5", "debug", "tree_shadow_lift", 0.5},
        {"[debug]\ntree_shadow_lift=0.6", "debug", "tree_shadow_lift", 0.5},
        {"[hud]\nradar_ring_follow=0.4", "hud", "radar_ring_follow", 0.5},
        {"[hud]\nradar_ring_follow=1.6", "hud", "radar_ring_follow", 1.5},
    });
}

TEST(RuleKinds, ClampedByAnotherKeysValue)
{
    // The upper bound is 100 minus the walk share, so 80 leaves 20. The walk share needs its own
    // rule applied first: taken raw, 150 would make the bound -50.
    ExpectReads({
        {"[debug]\nped_run_pct=60", "debug", "ped_run_pct", 55},  // walk 45 by default
        {"[debug]\nped_run_pct=55", "debug", "ped_run_pct", 55},
        {"[debug]\nped_run_pct=-1", "debug", "ped_run_pct", 0},
        {"[debug]\nped_walk_pct=100\nped_run_pct=1", "debug", "ped_run_pct", 0},
        {"[debug]\nped_walk_pct=0\nped_run_pct=100", "debug", "ped_run_pct", 100},
        {"[debug]\nped_walk_pct=0\nped_run_pct=101", "debug", "ped_run_pct", 100},
        // the walk share is clamped first: 150 is 100, -5 is 0
        {"[debug]\nped_walk_pct=150\nped_run_pct=5", "debug", "ped_run_pct", 0},
        {"[debug]\nped_walk_pct=-5\nped_run_pct=101", "debug", "ped_run_pct", 100},
        // the order in the file does not matter
        {"[debug]\nped_run_pct=30\nped_walk_pct=80", "debug", "ped_run_pct", 20},
    });
}

TEST(RuleKinds, OutsideTheRangeGivesAValue)
{
    // Values outside go to one fixed value and not to the nearer bound: `cam_fix` turns both -1
    // and 3 into 2, and `foot_csv` turns 5 into 0 although 4 is allowed.
    ExpectReads({
        {"[modeB]\ncam_fix=-1", "modeB", "cam_fix", 2},
        {"[modeB]\ncam_fix=0", "modeB", "cam_fix", 0},
        {"[modeB]\ncam_fix=2", "modeB", "cam_fix", 2},
        {"[modeB]\ncam_fix=3", "modeB", "cam_fix", 2},
        {"[gfx]\nblended_zwrite_probe=0", "gfx", "blended_zwrite_probe", 1},
        {"[gfx]\nblended_zwrite_probe=4", "gfx", "blended_zwrite_probe", 4},
        {"[gfx]\nblended_zwrite_probe=5", "gfx", "blended_zwrite_probe", 1},
        {"[hud]\ncard_sparkle_fix=3", "hud", "card_sparkle_fix", 3},
        {"[hud]\ncard_sparkle_fix=4", "hud", "card_sparkle_fix", 1},
        {"[hud]\ncard_sparkle_fix=-1", "hud", "card_sparkle_fix", 1},
        {"[debug]\nfoot_csv=4", "debug", "foot_csv", 4},
        {"[debug]\nfoot_csv=5", "debug", "foot_csv", 0},
        {"[debug]\nfoot_csv=-1", "debug", "foot_csv", 0},
        {"[hud]\ncard_sparkle_nudge_x=-100", "hud", "card_sparkle_nudge_x", -100},
        {"[hud]\ncard_sparkle_nudge_x=100", "hud", "card_sparkle_nudge_x", 100},
        {"[hud]\ncard_sparkle_nudge_x=100.5", "hud", "card_sparkle_nudge_x", 0},
        {"[hud]\ncard_sparkle_nudge_y=-101", "hud", "card_sparkle_nudge_y", 0},
        // the open range: both bounds are outside
        {"[drawdist]\nprop_radius=0", "drawdist", "prop_radius", 6},
        {"[drawdist]\nprop_radius=0.001", "drawdist", "prop_radius", 0.001},
        {"[drawdist]\nprop_radius=99.99", "drawdist", "prop_radius", 99.99},
        {"[drawdist]\nprop_radius=100", "drawdist", "prop_radius", 6},
        {"[drawdist]\nprop_radius=-3", "drawdist", "prop_radius", 6},
        {"[drawdist]\nprop_radius=", "drawdist", "prop_radius", 6},
    });
}

TEST(RuleKinds, AValueBetweenTwoBoundsBecomesAnother)
{
    // The two bounds themselves stay, so the comparison has to use the precision of the stored
    // value: 1.0499 as a float is not the same number as the double 1.0499 and could otherwise
    // land inside the band.
    ExpectReads({
        {"[camera]\nfov=1.05", "camera", "fov", 1.0634779},
        {"[camera]\nfov=1.04995", "camera", "fov", 1.0634779},
        {"[camera]\nfov=1.05009", "camera", "fov", 1.0634779},
        {"[camera]\nfov=1.0499", "camera", "fov", 1.0499},
        {"[camera]\nfov=1.0501", "camera", "fov", 1.0501},
        {"[camera]\nfov=0.9", "camera", "fov", 0.9},
    });
}

TEST(RuleKinds, OneValueStaysAnythingElseBecomesAnother)
{
    // A neighbour is not rounded to the value that stays: a `rate` of 59 or 61 gives 240, not 60.
    ExpectReads({
        {"[modeB]\nrate=60", "modeB", "rate", 60},
        {"[modeB]\nrate=59", "modeB", "rate", 240},
        {"[modeB]\nrate=61", "modeB", "rate", 240},
        {"[modeB]\nrate=240", "modeB", "rate", 240},
        {"[gfx]\nhud_light_bar=2", "gfx", "hud_light_bar", 2},
        {"[gfx]\nhud_light_bar=0", "gfx", "hud_light_bar", 1},
        {"[gfx]\nhud_light_bar=3", "gfx", "hud_light_bar", 1},
        {"[gfx]\nhud_gold=1", "gfx", "hud_gold", 1},
        {"[gfx]\nhud_gold=0", "gfx", "hud_gold", 2},
        {"[gameplay]\ndifficulty=1", "gameplay", "difficulty", 1},
        {"[gameplay]\ndifficulty=2", "gameplay", "difficulty", 0},
        {"[gameplay]\ndifficulty=-1", "gameplay", "difficulty", 0},
    });
}

TEST(RuleKinds, NotZeroGivesOne)
{
    // The rule compares with zero and not with "above zero", so -1 and the lowest integer also
    // give 1.
    ExpectReads({
        {"[gfx]\nhd_fonts=0", "gfx", "hd_fonts", 0},
        {"[gfx]\nhd_fonts=5", "gfx", "hd_fonts", 1},
        {"[gfx]\nhd_menu_art=-1", "gfx", "hd_menu_art", 1},
        {"[art]\nhd_world_icons=7", "art", "hd_world_icons", 1},
        {"[art]\nhd_world_icons=0", "art", "hd_world_icons", 0},
        {"[debug]\ncrash_sound_trace=2", "debug", "crash_sound_trace", 1},
        {"[debug]\nprompt_trace=-2147483648", "debug", "prompt_trace", 1},
    });
}

TEST(RuleKinds, AtMostAndBelowAndAbove)
{
    // `booth_style` shows an upper limit and `freeroam_traffic_on_load` a lower one.
    // `tutorial_accept_delay` has both but treats them differently: 30.5 falls back to 30, while
    // any delay below 0, such as -0.5, becomes exactly -1.
    ExpectReads({
        {"[gameplay]\nbooth_style=2", "gameplay", "booth_style", 2},
        {"[gameplay]\nbooth_style=3", "gameplay", "booth_style", 2},
        {"[gameplay]\nbooth_style=0", "gameplay", "booth_style", 0},
        {"[gameplay]\nfreeroam_traffic_on_load=-1", "gameplay", "freeroam_traffic_on_load", 0},
        {"[gameplay]\nfreeroam_traffic_on_load=0", "gameplay", "freeroam_traffic_on_load", 0},
        {"[gameplay]\nfreeroam_traffic_on_load=7", "gameplay", "freeroam_traffic_on_load", 7},
        {"[gameplay]\ntutorial_accept_delay=-0.5", "gameplay", "tutorial_accept_delay", -1},
        {"[gameplay]\ntutorial_accept_delay=0", "gameplay", "tutorial_accept_delay", 0},
        {"[gameplay]\ntutorial_accept_delay=12.5", "gameplay", "tutorial_accept_delay", 12.5},
        {"[gameplay]\ntutorial_accept_delay=30", "gameplay", "tutorial_accept_delay", 30},
        {"[gameplay]\ntutorial_accept_delay=30.5", "gameplay", "tutorial_accept_delay", 30},
    });
}

TEST(RuleKinds, SnapDownToAllowedSteps)
{
    // The result is the largest step that does not exceed the value, so 3 gives 2 and 6 gives 4,
    // not 8. Everything below 0 becomes -1.
    ExpectReads({
        {"[gfx]\nanti_aliasing=-3", "gfx", "anti_aliasing", -1},
        {"[gfx]\nanti_aliasing=-1", "gfx", "anti_aliasing", -1},
        {"[gfx]\nanti_aliasing=0", "gfx", "anti_aliasing", 0},
        {"[gfx]\nanti_aliasing=1", "gfx", "anti_aliasing", 0},
        {"[gfx]\nanti_aliasing=2", "gfx", "anti_aliasing", 2},
        {"[gfx]\nanti_aliasing=3", "gfx", "anti_aliasing", 2},
        {"[gfx]\nanti_aliasing=6", "gfx", "anti_aliasing", 4},
        {"[gfx]\nanti_aliasing=8", "gfx", "anti_aliasing", 8},
        {"[gfx]\nanti_aliasing=9", "gfx", "anti_aliasing", 8},
        {"[gfx]\nanti_aliasing=2147483647", "gfx", "anti_aliasing", 8},
    });
}

TEST(RuleKinds, ZeroOrClampedAndRounded)
{
    // Zero is tested before the clamp, so 0 stays while -1 is raised to the lower bound, 146.
    // Rounding comes after the clamp: 129 becomes 136 and 537 becomes 530. That cannot leave the
    // range, because 128 and 2048 are multiples of 8, and 200 and 1000 multiples of 10.
    ExpectReads({
        {"[gfx]\ncar_glass_opacity=0", "gfx", "car_glass_opacity", 0},
        {"[gfx]\ncar_glass_opacity=1", "gfx", "car_glass_opacity", 146},
        {"[gfx]\ncar_glass_opacity=146", "gfx", "car_glass_opacity", 146},
        {"[gfx]\ncar_glass_opacity=255", "gfx", "car_glass_opacity", 255},
        {"[gfx]\ncar_glass_opacity=256", "gfx", "car_glass_opacity", 255},
        {"[gfx]\ncar_glass_opacity=-1", "gfx", "car_glass_opacity", 146},
        {"[debug]\nsound_pool_mb=0", "debug", "sound_pool_mb", 0},
        {"[debug]\nsound_pool_mb=5", "debug", "sound_pool_mb", 6},
        {"[debug]\nsound_pool_mb=129", "debug", "sound_pool_mb", 128},
        {"[debug]\naction_slots=0", "debug", "action_slots", 0},
        {"[debug]\naction_slots=100", "debug", "action_slots", 128},
        {"[debug]\naction_slots=128", "debug", "action_slots", 128},
        {"[debug]\naction_slots=129", "debug", "action_slots", 136},
        {"[debug]\naction_slots=130", "debug", "action_slots", 136},
        {"[debug]\naction_slots=2041", "debug", "action_slots", 2048},
        {"[debug]\naction_slots=2048", "debug", "action_slots", 2048},
        {"[debug]\naction_slots=5000", "debug", "action_slots", 2048},
        {"[debug]\naction_slots=-8", "debug", "action_slots", 128},
        {"[gameplay]\ncoin_pool=537", "gameplay", "coin_pool", 530},
        {"[gameplay]\ncoin_pool=199", "gameplay", "coin_pool", 200},
        {"[gameplay]\ncoin_pool=205", "gameplay", "coin_pool", 200},
        {"[gameplay]\ncoin_pool=999", "gameplay", "coin_pool", 990},
        {"[gameplay]\ncoin_pool=1000", "gameplay", "coin_pool", 1000},
        {"[gameplay]\ncoin_pool=1001", "gameplay", "coin_pool", 1000},
    });
}

TEST(RuleKinds, ClampedAboveZeroElseZero)
{
    // Here negative values give 0, unlike in the test above, where they give the lower bound.
    // Small positive values are raised: 0.1 becomes 0.5.
    ExpectReads({
        {"[debug]\njunction_wait_s=0", "debug", "junction_wait_s", 0},
        {"[debug]\njunction_wait_s=-1", "debug", "junction_wait_s", 0},
        {"[debug]\njunction_wait_s=0.1", "debug", "junction_wait_s", 0.5},
        {"[debug]\njunction_wait_s=0.5", "debug", "junction_wait_s", 0.5},
        {"[debug]\njunction_wait_s=3.5", "debug", "junction_wait_s", 3.5},
        {"[debug]\njunction_wait_s=4", "debug", "junction_wait_s", 3.5},
        {"[debug]\nped_trial_scale_a=0.5", "debug", "ped_trial_scale_a", 1},
        {"[debug]\nped_trial_scale_b=3.5", "debug", "ped_trial_scale_b", 3},
        {"[debug]\nped_trial_scale_b=-2", "debug", "ped_trial_scale_b", 0},
        {"[debug]\nped_trial_density_a=0.1", "debug", "ped_trial_density_a", 0.2},
        {"[debug]\nped_trial_density_b=2.5", "debug", "ped_trial_density_b", 2},
    });
}

TEST(RuleKinds, LastStepAndForcedKeys)
{
    // A forced key ignores its own line: with `rate_fix` at 0, `cam_fix` reads 0 although the file
    // says 1. Once the forcing key has another value, the written one counts again, as with
    // `residency_prepare` at 0. A `coll_grid` of 5 forces `wheel_hold` just as 1 would.
    ExpectReads({
        {"[gameplay]\nsparkle_pool=149", "gameplay", "sparkle_pool", 150},
        {"[gameplay]\nsparkle_pool=2001", "gameplay", "sparkle_pool", 2000},
        {"[modeB]\nrate_fix=0\ncam_fix=1", "modeB", "cam_fix", 0},
        {"[modeB]\nrate_fix=0\nfoot_fix=1", "modeB", "foot_fix", 0},
        {"[modeB]\nrate_fix=2\ncam_fix=1", "modeB", "cam_fix", 1},
        {"[modeB]\ncoll_grid=0\nwheel_hold=0", "modeB", "wheel_hold", 0},
        {"[modeB]\ncoll_grid=5\nwheel_hold=0", "modeB", "wheel_hold", 1},
        {"[debug]\nresidency_prepare=0\ndraw_gate=0", "debug", "draw_gate", 0},
        {"[debug]\nresidency_prepare=0\ndraw_gate=1", "debug", "draw_gate", 1},
        {"[gameplay]\nbonus_cars=0\nredbrick_car=1", "gameplay", "redbrick_car", 0},
        {"[gameplay]\nbonus_cars=2\nredbrick_car=1", "gameplay", "redbrick_car", 1},
    });
}

TEST(RuleKinds, TheSameRuleAppliesToBothNumberKinds)
{
    // A key read at use gets its rule from the table too.
    const Rule& level = RowOf("gameplay", "console_reverb_level").rule;
    // One rule object serves both functions: 401 and 400.5 both end at the upper bound of 400.
    EXPECT_EQ(ApplyIntRule(level, -1), 0);
    EXPECT_EQ(ApplyIntRule(level, 401), 400);
    EXPECT_FLOAT_EQ(ApplyRealRule(level, 400.5f), 400.0f);
    EXPECT_EQ(ApplyIntRule(rules::Keep(), INT32_MIN), INT32_MIN);
    // Rounding near the 32-bit limits never wraps.
    EXPECT_EQ(ApplyIntRule(rules::Keep().ThenRoundUp(8), INT32_MAX), INT32_MAX - 7);
    // The multiple of 10 below INT32_MIN would be -2147483650, which does not fit, so the result
    // is -2147483640, the lowest multiple that does. In the same way the line above gives
    // 2147483640 instead of 2147483648.
    EXPECT_EQ(ApplyIntRule(rules::Keep().ThenRoundDown(10), INT32_MIN), INT32_MIN + 8);
}

// ---- texts

TEST(Texts, AreCutToTheirSizeAndAtTheirComment)
{
    // The sizes count the closing zero: 15 characters fit the levels, 23 the uid and 1023 the
    // props. The cut falls wherever the size ends, so the level list keeps a trailing comma.
    const Settings s = Read(
        "[drawdist]\nsafe_levels=l1,l2,l3,l4,l5,l6,l7\n"
        "[debug]\nped_pin=  a b ; c  # note\nped_exclude=x  ;y\nent_cost_skip_uid=0123456789012345678901234567\n");
    EXPECT_STREQ(s.drawdist_safe_levels, "l1,l2,l3,l4,l5,");
    // This key is cut only at "#", so the semicolon and the two blanks before the "#" remain.
    // `ped_exclude` loses both.
    EXPECT_STREQ(s.debug_ped_pin, "a b ; c  ") << "leading blanks are the profile functions', the rest is kept";
    EXPECT_STREQ(s.debug_ped_exclude, "x");
    EXPECT_STREQ(s.debug_ent_cost_skip_uid, "01234567890123456789012");
    const Settings d = DefaultSettings();
    EXPECT_STREQ(d.gameplay_respawn_props, "l1_lemonade_Shape");
    EXPECT_STREQ(d.gameplay_respawn_props_common, "*_crate_Shape, *_vending_Shape");
    EXPECT_EQ(strlen(Read("[gameplay]\nrespawn_props=" + std::string(3000, 'p')).gameplay_respawn_props), 1023u);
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
        {"0.9 ; newer", TextCut::AtBlank, "0.9"},
        {"0.9;x", TextCut::AtBlank, "0.9"},
        {"1.2\tb", TextCut::AtBlank, "1.2"},
        {"1.2#b", TextCut::AtBlank, "1.2#b"},
        {"", TextCut::Comment, ""},
        {"   ", TextCut::Comment, ""},
    };
    for (const auto& c : cases) {
        char buf[64];
        // CutTextValue works in place, so the literal is copied into a writable buffer first; a
        // new case has to fit its 64 bytes.
        strcpy(buf, c.in);
        CutTextValue(buf, c.cut);
        // AtBlank ends at a blank, a tab or a semicolon but not at "#", which is why "1.2#b" stays
        // whole. Comment ends at either sign and then drops trailing blanks, but keeps leading
        // ones.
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
    // The text is not trimmed here: "A " with its blank is not "A" and falls to 2 like any unknown
    // word. Comments and blanks have to be cut off before the call.
    EXPECT_EQ(ParseModeText("A "), 2);
    EXPECT_EQ(ParseModeText("offline"), 2);
}

TEST(TokenList, MatchesWholeTokensOnly)
{
    EXPECT_TRUE(TokenListHas("PedCap,PoolSize", "PoolSize"));
    EXPECT_TRUE(TokenListHas("PedCap,PoolSize", "pedcap"));
    // Commas, blanks and tabs all separate, and several in a row do no harm.
    EXPECT_TRUE(TokenListHas(" ,\tVcRing ,, ModelCap\t", "ModelCap"));
    EXPECT_FALSE(TokenListHas("PedCap,PoolSize", "Ped"));
    EXPECT_FALSE(TokenListHas("PedCap", "PedCaps"));
    EXPECT_FALSE(TokenListHas("PedCap", nullptr));
    EXPECT_FALSE(TokenListHas("", "PedCap"));
    // An empty or null token matches nothing, so a caller with no name to look for gets false.
    EXPECT_FALSE(TokenListHas("PedCap", ""));
}

TEST(PointSets, NeedFiveFiniteNumbers)
{
    struct Case {
        const char* text;
        uint8_t parsed;
        float second;
    } cases[] = {
        {"1 2.5 -3 4 5", 1, 2.5f},
        {"1 2 3 4", 0, 0},
        {"1 2 3 4 x", 0, 0},
        {"1 nan 3 4 5", 0, 0},
        {"1 2 3 4 inf", 0, 0},
        {"1 2 3 4 1e999", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        const Settings s = Read(std::string("[debug]\nbench_ramp_spot2=") + c.text);
        EXPECT_EQ(s.debug_bench_ramp_spot2.parsed, c.parsed) << c.text;
        // A failed parse leaves zeros: "1 2 3 4" gives 0 here, not the 2 that was already read.
        // 1e999 overflows to infinity and is refused like "inf".
        EXPECT_EQ(s.debug_bench_ramp_spot2.v[1], c.second) << c.text;
    }
}

// ---- the whole reader under random input

// Texts aimed at every documented rule's bounds and at the reader's weak spots.
class ValueMaker {
public:
    // A given seed makes mt19937 produce the same sequence with any standard library.
    explicit ValueMaker(uint32_t seed) : rng_(seed) {}

    std::string For(const DocumentedKey& doc)
    {
        // Cases 0 and 11 both write a value near a bound and case 8 adds trailing text to one, so
        // a quarter of the draws aim at the rules. Case 6 can exceed 1023 characters, the longest
        // text one of the keys holds.
        switch (Pick(12)) {
        case 0: return Near(doc);
        case 1: return std::to_string(static_cast<int32_t>(rng_()));
        case 2: return Digits();
        case 3: return Real();
        case 4: return Special();
        case 5: return Junk(1 + Pick(12));
        case 6: return Junk(Pick(1500));
        case 7: return "";
        case 8: return Near(doc) + OneOf({" coins", "ms ; comment", "#x", "\t; y", "abc", "e", ".5.5"});
        case 9: return Points();
        case 10: return OneOf({"a", "A ; lighter", "off", "OFF", "b", "yes", "2", "-1", "0x10"});
        default: return Near(doc);
        }
    }
    // A plain remainder, slightly uneven but enough here. The check for 0 avoids a division by
    // zero.
    uint32_t Pick(uint32_t n) { return n ? rng_() % n : 0; }

private:
    std::string OneOf(std::initializer_list<const char*> list)
    {
        // The list must not be empty: Pick would return 0 and the first element would be read
        // anyway.
        return *(list.begin() + Pick(static_cast<uint32_t>(list.size())));
    }
    std::string Num(double v)
    {
        char text[64];
        // Writes 1 to 10 significant digits, so some values are rounded onto a bound or across it.
        // The %g form stays far below 64 characters.
        snprintf(text, sizeof text, "%.*g", 1 + static_cast<int>(Pick(10)), v);
        return text;
    }
    std::string Near(const DocumentedKey& doc)
    {
        std::vector<double> marks = settings_support::DocumentedMarks(RuleOf(doc));
        // These four keep the list from being empty for keys whose rule names no number.
        marks.insert(marks.end(), {0, 1, -1, doc.Default()});
        double m = marks[Pick(static_cast<uint32_t>(marks.size()))];
        const double offsets[] = {0, 1, -1, 0.5, -0.5, 0.001, -0.001, 7, -7, 1e-7, -1e-7};
        double v = m + offsets[Pick(sizeof offsets / sizeof offsets[0])];
        // Integers are rounded down, so 16 with an offset of -1e-7 becomes 15. The wider type
        // holds marks near the 32-bit limits after the offset is added.
        return doc.IsReal() ? Num(v) : std::to_string(static_cast<long long>(std::floor(v)));
    }
    std::string Digits()
    {
        std::string s = Pick(2) ? "-" : "";
        // n is drawn once, before the loop; drawing it in the condition would change the length on
        // each pass. From 10 to 39 digits, most results exceed 32 bits and exercise the
        // wrap-around.
        for (uint32_t i = 0, n = 10 + Pick(30); i < n; ++i) s += static_cast<char>('0' + Pick(10));
        return s;
    }
    std::string Real()
    {
        double mantissa = (static_cast<double>(rng_()) / 4294967296.0 - 0.5) * 20;
        // Exponents from -400 to 400 go past what a double can hold, so infinities and zeros come
        // out as well as ordinary numbers.
        return Num(mantissa * std::pow(10.0, static_cast<int>(Pick(801)) - 400));
    }
    std::string Special()
    {
        return OneOf({"nan", "-nan", "NAN", "inf", "-inf", "infinity", "1e999", "-1e999", "1e39", "0x1p4", "nan(123)",
                      "3.4028235e38", "-0", "+5", " 5", "5e", "."});
    }
    std::string Junk(uint32_t n)
    {
        // There is no newline in the set, so junk stays on its key's line, and a bracket in it
        // cannot open a section because the line starts with the key.
        static const char chars[] = "abcxyzAZ0123456789 \t;#=[]-+.,eE\"'*_\x01\x7f\xff\xc3";
        std::string s;
        // The - 1 leaves out the literal's closing zero, which would cut the text short when read
        // as a C string.
        for (uint32_t i = 0; i < n; ++i) s += chars[Pick(sizeof chars - 1)];
        return s;
    }
    std::string Points()
    {
        std::string s;
        // Gives 3 to 6 numbers, so lists shorter and longer than the five needed both occur, and
        // about one entry in eight is a special word.
        for (uint32_t i = 0, n = 3 + Pick(4); i < n; ++i) s += (i ? " " : "") + (Pick(8) ? Num(Pick(2000) - 1000.0) : Special());
        return s;
    }

    std::mt19937 rng_;
};

std::string RandomIni(ValueMaker& make)
{
    std::map<std::string, std::string> sections;
    for (const DocumentedKey& doc : kDocumentedKeys) {
        // About a third of the keys are left out, so defaults and tie rules for absent keys are
        // tested along with written values.
        if (make.Pick(3) == 0) continue;
        std::string line = std::string(doc.key) + "=" + make.For(doc) + "\n";
        // Lines are gathered per section because each section is written under a single header
        // further down.
        sections[doc.section] += line;
        // Now and then a key appears twice with different values, which tests that the first one
        // counts.
        if (make.Pick(10) == 0) sections[doc.section] += std::string(doc.key) + "=" + make.For(doc) + "\n";
        if (make.Pick(20) == 0) sections["debug"] += line;  // a key in another section
    }
    std::string ini;
    for (const auto& [name, lines] : sections) {
        if (make.Pick(15) == 0) continue;  // a missing section
        // Some headers are written in lower case, since section names must match without regard to
        // case.
        ini += (make.Pick(10) == 0 ? "[" + Lower(name) + "]\n" : "[" + name + "]\n") + lines;
        if (make.Pick(5) == 0) ini += "junk line without equals\n;comment=1\n";
    }
    return ini;
}

// The text size of a documented "text N".
size_t DocumentedSize(const DocumentedKey& doc)
{
    // strncmp gives nonzero when the kind is not a text, and then the size is 0. A text row
    // documented as another kind therefore fails the length check in the random test.
    return strncmp(doc.kind, "text ", 5) ? 0 : strtoul(doc.kind + 5, nullptr, 10);
}

// Random files always give a whole record, and every stored key lands inside its documented
// rule: the bounds, the forcing and the text cuts all come from the documented keys, never from
// the table under test.
TEST(ReadSettings, RandomFilesAlwaysGiveAWholeRecordInsideEveryRule)
{
    // A fixed seed, so a failure comes back on the next run; its message also prints the whole
    // file.
    ValueMaker make(20240611);
    for (int iteration = 0; iteration < 500; ++iteration) {
        const std::string ini = RandomIni(make);
        TextIni source(ini);
        Settings a, b;
        // The two fill patterns make any byte the reader leaves alone show up as a difference.
        // memcmp also covers padding, so ReadSettings has to set the record as a whole and not
        // only field by field.
        memset(&a, 0x00, sizeof a);
        memset(&b, 0xAB, sizeof b);
        ReadSettings(source, a);
        ReadSettings(source, b);
        // Two records that started apart end alike: nothing is left unread.
        ASSERT_EQ(memcmp(&a, &b, sizeof a), 0) << ini;
        for (const DocumentedKey& doc : kDocumentedKeys) {
            const DocumentedRule& rule = RuleOf(doc);
            const KeyRow& row = RowOf(doc.section, doc.key);
            if (!IsStored(row)) continue;
            const double v = StoredNumber(a, row);
            auto where = [&] {
                return testing::Message() << doc.Id() << " (\"" << doc.rule << "\") = " << v << " in iteration "
                                          << iteration << ":\n" << ini;
            };
            if (rule.forced) {
                const KeyRow& when = RowOf(doc.section, rule.forcedBy.key.c_str());
                const DocumentedKey* whenDoc = FindDocumented(doc.section, rule.forcedBy.key.c_str());
                ASSERT_NE(whenDoc, nullptr) << where();
                // If the forcing key has no field in the record, its value is read from the file
                // again with its documented default.
                const double w = IsStored(when) ? StoredNumber(a, when)
                                                : source.ReadInt(doc.section, whenDoc->key, static_cast<int32_t>(whenDoc->Default()));
                if (w == rule.forcedBy.when) {
                    ASSERT_EQ(v, rule.forcedBy.to) << where();
                    // A forced value is checked exactly and skips the checks below, because it
                    // need not lie inside the key's own range.
                    continue;
                }
            }
            switch (row.kind) {
            case KeyKind::Flag:
                ASSERT_TRUE(v == 0 || v == 1) << where();
                break;
            case KeyKind::Mode:
                ASSERT_TRUE(v == 0 || v == 1 || v == 2) << where();
                break;
            case KeyKind::Real:
                // Checked before the shared range test, so that a NaN or infinity is reported as
                // such.
                ASSERT_TRUE(std::isfinite(v)) << where();
                [[fallthrough]];
            case KeyKind::Int: {
                // The bound comes from the same record and so has already passed its own rule, as
                // the clamp in the reader requires.
                const double rest = rule.boundKey.empty() ? 0 : StoredNumber(a, RowOf(doc.section, rule.boundKey.c_str()));
                ASSERT_TRUE(settings_support::DocumentedAllows(rule, v, rest, doc.IsReal())) << where();
                break;
            }
            case KeyKind::Text: {
                const char* t = StoredText(a, row);
                const size_t size = DocumentedSize(doc);
                // strnlen stops at the field's size, so a text without a closing zero is found
                // without reading on into the next field. The strchr calls below rely on this
                // check having passed.
                const size_t len = strnlen(t, size);
                ASSERT_LT(len, size) << where();
                // Holds for the Comment and HashOnly cuts. A stored key with the AtBlank cut could
                // keep a "#", as "1.2#b" does in the TextCut test.
                ASSERT_EQ(strchr(t, '#'), nullptr) << t << where();
                // Only this cut also removes semicolons and trailing blanks; HashOnly keeps both.
                if (rule.cut == DocCut::Comment) {
                    ASSERT_EQ(strchr(t, ';'), nullptr) << t << where();
                    ASSERT_TRUE(len == 0 || (t[len - 1] != ' ' && t[len - 1] != '\t')) << t << where();
                }
                break;
            }
            case KeyKind::Points: {
                const auto& p = *reinterpret_cast<const PointSet*>(reinterpret_cast<const char*>(&a) + row.offset);
                ASSERT_TRUE(p.parsed == 0 || p.parsed == 1) << where();
                for (float f : p.v) {
                    // All or nothing: five finite numbers when parsed, five zeros when not, and no
                    // partly filled set.
                    ASSERT_TRUE(p.parsed ? std::isfinite(f) : f == 0.0f) << where();
                }
                break;
            }
            case KeyKind::ArtBit:
                // The art keys share one mask, which is checked once after the loop over the keys.
                break;
            }
        }
        ASSERT_EQ(a.art_mask & ~0xFFFFFFu, 0u);
        ASSERT_LE(a.residency_as_written, 1);
        ASSERT_LE(a.draw_gate_as_written, 1);
        ASSERT_LE(a.autosave_on_mission_complete, 1);
    }
}

// ---- the settings reference made from the table

TEST(SettingsReference, WordsEachRuleInTheFileFormatsTerms)
{
    const struct {
        const char* section;
        const char* key;
        const char* text;
    } cases[] = {
        {"gameplay", "coin_pool", "clamped to 200..1000, then rounded down to a multiple of 10"},
        {"gfx", "anti_aliasing", "below 0 gives -1; else the largest of 0, 2, 4, 8 not above the value"},
        {"debug", "action_slots", "0, or clamped to 128..2048, then rounded up to a multiple of 8"},
        {"modeB", "cam_fix", "outside 0..2 gives 2; forced to 0 when `rate_fix` is 0"},
        {"modeB", "rate_fix", "0 forces `foot_fix` and `cam_fix` to 0"},
        {"debug", "residency_prepare", "1 forces `keep_all_zones`, `force_load_all` and `draw_gate` to 1"},
        {"debug", "ped_run_pct", "clamped to 0..(100 - `ped_walk_pct`)"},
        {"camera", "fov", "a value between 1.0499 and 1.0501 (exclusive) becomes 1.0634779"},
        {"drawdist", "prop_radius", "outside 0 < value < 100 gives 6"},
        {"gameplay", "sparkle_pool", "clamped to 150..2000 as the reader's last step"},
        {"gameplay", "tutorial_accept_delay", "above 30 gives 30; below 0 gives -1"},
        {"debug", "junction_wait_s", "above 0: clamped to 0.5..3.5; else 0"},
        {"debug", "ped_pin", "cut at the first \"#\" only; blanks kept"},
        {"launch", "update_check", "read at use, not stored"},
        {"modeB", "interpolate_render", ""},
    };
    for (const auto& c : cases) {
        // A forcing is worded on both sides: `cam_fix` says what forces it, and `rate_fix` says
        // what it forces. The empty text at the end is what a plain stored key without a rule
        // gives.
        EXPECT_EQ(RuleText(RowOf(c.section, c.key)), c.text) << c.section << "." << c.key;
    }
    // Only the beginning is compared, so the rest of this key's text may change without failing
    // the test.
    EXPECT_EQ(RuleText(RowOf("drawdist", "small_objects")).rfind("legacy, not stored; ", 0), 0u);
}

TEST(SettingsReference, DocsSettingsMdIsCurrent)
{
    const std::string path = std::string(VELTRA_SOURCE_DIR) + "docs/settings.md";
    // Opened in binary so that line endings are compared as they are; a checkout that turns them
    // into CRLF would make the file count as stale.
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << path;
    std::stringstream committed;
    committed << in.rdbuf();
    // EXPECT_TRUE on the comparison keeps a failure short, where EXPECT_EQ would print both
    // documents.
    EXPECT_TRUE(committed.str() == SettingsReferenceMarkdown())
        << "docs/settings.md is stale: regenerate it with\n"
           "  build/native/tools/veltra_settings_reference --markdown docs/settings.md";
}

TEST(SettingsReference, TheShippedIniHoldsEveryKeyCommentedOutAtItsDefault)
{
    std::istringstream in(SettingsIniTemplate());
    std::string line, section;
    std::set<std::string> found;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        // Apart from blank lines and section headers, each line must be a comment, so the shipped
        // file changes no setting until a user edits it.
        ASSERT_EQ(line[0], ';') << "a line that is not a comment: " << line;
        size_t eq = line.find('=');
        // For ";rate=240" the equals sign is at 5, so the four characters after the semicolon are
        // the name. Without an equals sign the length is 0 and the line is skipped below.
        std::string name = line.substr(1, eq == std::string::npos ? 0 : eq - 1);
        // A blank or capital letter in the name marks the line as prose that merely contains an
        // equals sign. If a real key were skipped this way, the count at the end would be too low.
        if (eq == std::string::npos || name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
            continue;  // a comment, not a key line
        const KeyRow* row = FindKey(section.c_str(), name.c_str());
        ASSERT_NE(row, nullptr) << section << "." << name;
        EXPECT_TRUE(found.insert(section + "." + name).second) << section << "." << name << " twice";
        std::string def = DefaultText(*row);
        // These two words stand for "nothing" in the reference; in the ini the place after the
        // equals sign is left empty.
        if (def == "(empty)" || def == "(absent)") def.clear();
        EXPECT_EQ(line.substr(eq + 1), def) << section << "." << name;
    }
    // Each name found is in the table and occurs once, so an equal count means that no documented
    // key is left out.
    EXPECT_EQ(found.size(), std::size(kDocumentedKeys));
}

TEST(SettingsReference, DefaultsReadBackAsTheSameNumbers)
{
    size_t n = 0;
    const KeyRow* rows = KeyTable(&n);
    for (size_t i = 0; i < n; ++i) {
        // Absent defaults and the three text-like kinds have no number to read back.
        if (rows[i].defAbsent || rows[i].kind == KeyKind::Text || rows[i].kind == KeyKind::Mode || rows[i].kind == KeyKind::Points)
            continue;
        EXPECT_EQ(static_cast<float>(strtod(DefaultText(rows[i]).c_str(), nullptr)), static_cast<float>(rows[i].def))
            << rows[i].section << "." << rows[i].key;
    }
    // The text is the short decimal, without the extra digits of a float such as 0.892000020 and
    // without a decimal point on whole numbers.
    EXPECT_EQ(NumberText(1.0634779), "1.0634779");
    EXPECT_EQ(NumberText(0.892), "0.892");
    EXPECT_EQ(NumberText(-16), "-16");
}

}  // namespace
