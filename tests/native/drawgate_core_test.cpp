// The draw gate's rules without Windows, by tables: the hide list's grammar and its cuts, the
// summary lines, the gate file names, the verdict a row gets, vanilla's resident set, whose a
// zone load is, the scope's whole-map hold, the dispatch's skip and the window line's set.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/name_hash.h"
#include "world/drawgate_core.h"

namespace {

// Gives each test its own heap-allocated list. EmptyHideList runs on zeroed memory, so a field it
// leaves alone reads as zero and not as leftover bytes.
std::unique_ptr<HideList> NewList()
{
    auto h = std::make_unique<HideList>();
    memset(h.get(), 0, sizeof *h);
    EmptyHideList(*h);
    return h;
}

// Three outcomes are told apart. Ignored is a line with nothing to say: blank, a comment, or a
// prefix with an empty name. Skipped is a line that says something the grammar refuses, such as
// level 0 or 8, a missing colon, or "unless" and "mapmod" together. Entry is the one outcome whose
// fields are compared; the levels accepted here run from 1 to 7.
TEST(DrawGateHideList, EachLineIsReadByTheGrammar)
{
    // Both strings are declared before the table because one row keeps the pointer from
    // long47.c_str(), which must stay valid while the loop runs.
    const std::string long47(47, 'n'), long60(60, 'n');
    const struct {
        const char* why;
        std::string line;
        HideLine kind;
        const char* name;
        uint8_t level;
        const char* replacement;  // null: none
        const char* zone;
        // Expected to be 1 for a name beginning "zizid_" in any case with no replacement. The same
        // kind of name with "unless" is a fallback, so its row expects 0.
        uint8_t modelsPiece;
    } cases[] = {
        {"plain", "1:landform_a\n", HideLine::Entry, "landform_a", 1, nullptr, "", 0},
        {"blanks before the prefix", " \t7:rock", HideLine::Entry, "rock", 7, nullptr, "", 0},
        {"blanks after the name", "2:rock \t \r\n", HideLine::Entry, "rock", 2, nullptr, "", 0},
        {"blanks after the colon kept as the name's start", "2:  rock", HideLine::Entry, "rock", 2, nullptr, "", 0},
        {"a comment after ';'", "3:rock ; the big one", HideLine::Entry, "rock", 3, nullptr, "", 0},
        {"cut at CR", "3:rock\rtail", HideLine::Entry, "rock", 3, nullptr, "", 0},
        {"empty", "", HideLine::Ignored, nullptr, 0, nullptr, "", 0},
        {"blank", " \t ", HideLine::Ignored, nullptr, 0, nullptr, "", 0},
        {"a ';' comment", "; 1:rock", HideLine::Ignored, nullptr, 0, nullptr, "", 0},
        {"a '#' comment", "  # 1:rock", HideLine::Ignored, nullptr, 0, nullptr, "", 0},
        {"CRLF alone", "\r\n", HideLine::Ignored, nullptr, 0, nullptr, "", 0},
        {"an empty name", "4: \t; nothing", HideLine::Ignored, nullptr, 0, nullptr, "", 0},
        {"no prefix", "rock", HideLine::Skipped, nullptr, 0, nullptr, "", 0},
        {"level 0", "0:rock", HideLine::Skipped, nullptr, 0, nullptr, "", 0},
        {"level 8", "8:rock", HideLine::Skipped, nullptr, 0, nullptr, "", 0},
        {"no colon", "1 rock", HideLine::Skipped, nullptr, 0, nullptr, "", 0},
        {"unless with a name", "1:whole_a unless  split_a \t", HideLine::Entry, "whole_a", 1, "split_a", "", 0},
        {"unless without a name", "1:whole_a unless  ", HideLine::Entry, "whole_a", 1, nullptr, "", 0},
        {"unless is exact case", "1:whole_a UNLESS split_a", HideLine::Entry, "whole_a UNLESS split_a", 1, nullptr, "",
         0},
        {"mapmod", "5:arch mapmod  l5z2 ", HideLine::Entry, "arch", 5, nullptr, "l5z2", 0},
        {"mapmod with an empty zone", "5:arch mapmod  \t", HideLine::Skipped, nullptr, 0, nullptr, "", 0},
        {"unless then mapmod", "5:arch unless split mapmod l5z2", HideLine::Skipped, nullptr, 0, nullptr, "", 0},
        {"mapmod then unless", "5:arch mapmod l5z2 unless split", HideLine::Skipped, nullptr, 0, nullptr, "", 0},
        {"mapmod then an empty unless", "5:arch mapmod l5z2 unless ", HideLine::Skipped, nullptr, 0, nullptr, "", 0},
        {"the zone cut to 15", "5:arch mapmod abcdefghijklmnopq", HideLine::Entry, "arch", 5, nullptr,
         "abcdefghijklmno", 0},
        {"a models mod piece", "1:ZiZiD_roof", HideLine::Entry, "ZiZiD_roof", 1, nullptr, "", 1},
        {"a piece with a replacement is a fallback", "1:zizid_roof unless zizid_roof2", HideLine::Entry, "zizid_roof", 1,
         "zizid_roof2", "", 0},
        {"the name cut to 47", "6:" + long60, HideLine::Entry, long47.c_str(), 6, nullptr, "", 0},
    };
    for (const auto& c : cases) {
        HideEntry e;
        // The entry is filled with 0xCC so that a field the parser forgot to write shows up. An
        // absent replacement must come back as hash 0 and an absent zone as "", and neither can
        // pass by luck.
        memset(&e, 0xCC, sizeof e);
        const HideLine kind = ParseHideLine(c.line.c_str(), &e);
        ASSERT_EQ(kind, c.kind) << c.why;
        // Rows that are not entries hold a null name, so they must leave here, before the string
        // comparison and NameHash64 would read it.
        if (kind != HideLine::Entry) continue;
        EXPECT_STREQ(e.name, c.name) << c.why;
        EXPECT_EQ(e.level, c.level) << c.why;
        // The hash is that of the stored name, after the cut. For the row with 60 letters it must
        // equal the hash of the first 47, or the entry's name and its hash would disagree.
        EXPECT_EQ(e.nameHash, NameHash64(c.name)) << c.why;
        EXPECT_EQ(e.replacementHash, c.replacement ? NameHash64(c.replacement) : 0u) << c.why;
        EXPECT_STREQ(e.mapModZone, c.zone) << c.why;
        EXPECT_EQ(e.modelsModPiece, c.modelsPiece) << c.why;
        // A new entry starts armed whether or not it names a replacement; standing down is a later
        // change of this field.
        EXPECT_EQ(e.fallbackState, kFallbackArmed) << c.why;
        EXPECT_EQ(e.firstDrawn, 0) << c.why;
    }
}

TEST(DrawGateHideList, ALineLongerThanTheBufferKeepsItsFirst511Characters)
{
    // The reader hands 511 characters of a longer line; the name is cut at 47 of them.
    std::string line = "1:" + std::string(509, 'x');
    // Two characters of prefix and 509 of name make 511, so the line is exactly as long as the
    // longest one the reader hands over.
    ASSERT_EQ(line.size(), 511u);
    HideEntry e;
    ASSERT_EQ(ParseHideLine(line.c_str(), &e), HideLine::Entry);
    EXPECT_EQ(strlen(e.name), 47u);
    // a replacement beyond the name's cut is still read whole
    std::string withReplacement = "1:whole unless " + std::string(400, 'r');
    // The line is 15 + 400 = 415 characters, within the 511. The replacement is kept as a hash and
    // not as text, so the name's limit of 47 does not apply and all 400 letters count.
    ASSERT_EQ(ParseHideLine(withReplacement.c_str(), &e), HideLine::Entry);
    EXPECT_EQ(e.replacementHash, NameHash64(std::string(400, 'r').c_str()));
}

// The limit bears on entries, not on lines. Refusal is reported through the return value of
// AddHideLine, which tells the caller to stop reading, and through the capped flag, which stays
// set.
TEST(DrawGateHideList, The321stEntryIsRefusedAndTheFirst320Stay)
{
    auto h = NewList();
    char line[32];
    for (int i = 0; i < kHideEntries; ++i) {
        snprintf(line, sizeof line, "1:obj%d", i);
        // ASSERT and not EXPECT: if one add failed, the later checks on the count and on the last
        // entry would mean nothing.
        ASSERT_TRUE(AddHideLine(*h, line)) << i;
        // lines that store nothing neither count nor cap
        ASSERT_TRUE(AddHideLine(*h, "; a comment"));
    }
    // The list is already full here, yet a line without a prefix still returns true and leaves
    // capped unset. The limit is met only by a line that would need a slot.
    EXPECT_TRUE(AddHideLine(*h, "no prefix")) << "a skipped line is not an entry and finds no cap";
    EXPECT_FALSE(h->capped);
    EXPECT_FALSE(AddHideLine(*h, "2:one_too_many"));
    EXPECT_TRUE(h->capped);
    EXPECT_FALSE(AddHideLine(*h, "3:after")) << "the reader stops";
    EXPECT_EQ(h->count, kHideEntries);
    EXPECT_STREQ(h->entries[0].name, "obj0");
    // Numbering starts at 0, so "obj319" in the last slot also pins kHideEntries at 320.
    EXPECT_STREQ(h->entries[kHideEntries - 1].name, "obj319");
    // The one skipped line is "no prefix". The 320 comments and the two refused entries do not add
    // to this count.
    EXPECT_EQ(h->skipped, 1);
}

// The summary appears when there is an entry or a skipped line; comments alone give none. The
// extra fallback line needs an entry with a replacement. In the last case "2:a mapmod b unless c"
// is refused, so it adds the remark about skipped lines, and both the object count and the
// fallback count stay at 2.
TEST(DrawGateHideList, TheSummaryLinesNameWhatWasSkippedAndTheFallbacks)
{
    const struct {
        const char* why;
        // Ended by a null pointer, so a case can hold three lines at most; the loop below relies
        // on that null to stop.
        const char* lines[4];
        bool summary;
        const char* text;
        const char* fallbacks;  // null: no fallback line
    } cases[] = {
        {"nothing", {"; only", "# comments", nullptr}, false, nullptr, nullptr},
        {"one plain entry",
         {"1:landform_a", nullptr},
         true,
         "veltra_hide.txt: 1 object(s) armed. They stay LOADED and are drawn only while vanilla would have their zone "
         "file resident.",
         nullptr},
        {"a skipped line alone",
         {"landform_a", nullptr},
         true,
         "veltra_hide.txt: 0 object(s) armed (lines without the required <level>: prefix were skipped). They stay LOADED "
         "and are drawn only while vanilla would have their zone file resident.",
         nullptr},
        {"one fallback",
         {"1:whole unless split", "2:rock", nullptr},
         true,
         "veltra_hide.txt: 2 object(s) armed. They stay LOADED and are drawn only while vanilla would have their zone "
         "file resident. Some are FALLBACKS that stand down when the Veltra Models launcher mod's replacement object "
         "loads.",
         "  1 fallback entry (whole objects, used only without the models mod)."},
        {"two fallbacks and a skip",
         {"1:whole unless split", "2:other unless part", "2:a mapmod b unless c", nullptr},
         true,
         "veltra_hide.txt: 2 object(s) armed (lines without the required <level>: prefix were skipped). They stay LOADED "
         "and are drawn only while vanilla would have their zone file resident. Some are FALLBACKS that stand down when "
         "the Veltra Models launcher mod's replacement object loads.",
         "  2 fallback entries (whole objects, used only without the models mod)."},
    };
    for (const auto& c : cases) {
        auto h = NewList();
        for (const char* const* l = c.lines; *l; ++l) AddHideLine(*h, *l);
        char text[512] = "untouched", fallbacks[256] = "untouched";
        // A return of false means there is nothing to log, and the buffer is then not compared.
        EXPECT_EQ(FormatHideSummary(*h, text, sizeof text), c.summary) << c.why;
        if (c.summary) {
            EXPECT_STREQ(text, c.text) << c.why;
        }
        EXPECT_EQ(FormatHideFallbacks(*h, fallbacks, sizeof fallbacks), c.fallbacks != nullptr) << c.why;
        if (c.fallbacks) {
            EXPECT_STREQ(fallbacks, c.fallbacks) << c.why;
        }
    }
}

// "all" means every file only when it is the whole key, whatever its case and surrounding blanks;
// next to another word it is an ordinary name. Commas, semicolons, spaces and tabs separate names,
// and empty pieces between them vanish. A ".p3d" ending is dropped in any case, except where
// nothing would be left of the name. A name is kept to 23 characters, so 19 letters plus ".p3d"
// just fit.
TEST(DrawGateFiles, TheKeyNamesWholeFilesOrAll)
{
    const struct {
        const char* text;
        bool all;
        std::vector<std::string> names;
    } cases[] = {
        {"", false, {}},
        {"all", true, {}},
        {" ALL\t", true, {}},
        {"all, l1r1", false, {"all", "l1r1"}},
        {"l1r1.P3D, l4r1", false, {"l1r1", "l4r1"}},
        {"l1r1;l2r2\tl3r3  l4r4,,;", false, {"l1r1", "l2r2", "l3r3", "l4r4"}},
        {".p3d x.p3d", false, {".p3d", "x"}},
        {"abcdefghijklmnopqrstuvwxyz", false, {"abcdefghijklmnopqrstuvw"}},
        {"abcdefghijklmnopqrs.p3d", false, {"abcdefghijklmnopqrs"}},
    };
    for (const auto& c : cases) {
        GateFiles f;
        ParseGateFiles(c.text, &f);
        EXPECT_EQ(f.everyFile, c.all) << c.text;
        // The count must match before the loop, which uses it to index the expected names.
        ASSERT_EQ(f.count, static_cast<int>(c.names.size())) << c.text;
        for (int i = 0; i < f.count; ++i) EXPECT_EQ(f.name[i], c.names[static_cast<size_t>(i)]) << c.text;
    }
    // 17 names: the first 16 are kept
    std::string seventeen;
    // The names run from z0 to z16, so z15 is the sixteenth and last one kept, and z16 is dropped.
    for (int i = 0; i < 17; ++i) seventeen += "z" + std::to_string(i) + ",";
    GateFiles f;
    ParseGateFiles(seventeen.c_str(), &f);
    ASSERT_EQ(f.count, kGateFiles);
    EXPECT_STREQ(f.name[15], "z15");
}

// A match is on the whole name, ignoring case, with or without ".p3d". "l1r10.p3d" must not match
// "l1r1", nor may "l1r", or naming one file would gate its neighbours.
TEST(DrawGateFiles, ANameMatchesItsFileAndAZoneOfThatNameOnly)
{
    GateFiles f;
    ParseGateFiles("l1r1.P3D, l4r1", &f);
    const struct {
        const char* zone;
        bool gated;
    } cases[] = {{"l1r1.p3d", true}, {"L1R1.P3D", true}, {"l1r1", true}, {"l4r1.p3d", true}, {"l1r10.p3d", false},
                 {"l1r1.p3dx", false}, {"l1r", false}, {"l2r1.p3d", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(ZoneNamesGateFile(f, c.zone), c.gated) << c.zone;
    char joined[256];
    JoinGateFiles(f, joined, sizeof joined);
    EXPECT_STREQ(joined, "l1r1, l4r1");
    // joined while shorter than 170 characters: 16 names of 23 cannot all go in
    std::string many;
    // Each name is 21 letters, an underscore and a digit, 23 in all, which is the longest a name
    // may be without being cut.
    for (int i = 0; i < 16; ++i) many += std::string(21, static_cast<char>('a' + i)) + "_" + std::to_string(i % 10) + " ";
    // Parsing into a used GateFiles must replace the old names; the exact length checked below
    // would be off if "l1r1" and "l4r1" were still there.
    ParseGateFiles(many.c_str(), &f);
    JoinGateFiles(f, joined, sizeof joined);
    EXPECT_LT(strlen(joined), 170u);
    // Six names and five ", " separators make 138 + 10 = 148. A seventh adds 25 and reaches 173,
    // past the bound, so it is left out whole and not cut in the middle.
    EXPECT_EQ(strlen(joined), 6 * 23 + 5 * 2u) << "six fit, a seventh would make 173: " << joined;
}

// A view of files and a list built from lines.
struct Gate {
    GateFiles files{};
    std::unique_ptr<HideList> hide = NewList();
    // The view points into this Gate and owns nothing, so it must not outlive it. Entries added or
    // changed later are seen through it.
    GateView View(bool everyFile, bool foreign) const { return GateView{&files, hide.get(), everyFile, foreign}; }
};

// A pinned row or one in the zones dynamic, level-base or other-load is exempt even when every
// file is gated. After that, a row is gated by its file's name, by the every-file setting, or by a
// hide entry that matches both hash and level. A mapmod entry counts only in a foreign world and
// only for its own zone file, compared without the folder and without regard to case.
TEST(DrawGateVerdict, EveryRuleInItsOrder)
{
    Gate g;
    ParseGateFiles("l1r1", &g.files);
    // All five lines parse as entries, so they take slots 0 to 4 in this order; the index used
    // just below depends on it.
    for (const char* l : {"1:landform_a", "2:whole unless split", "3:arch mapmod l3z2", "1:zizid_roof", "4:stood"})
        AddHideLine(*g.hide, l);
    // The state is set by hand because no replacement is loaded here. It takes the entry out of
    // play, but the row is still gated if its file is named, as one case below shows.
    g.hide->entries[4].fallbackState = kFallbackStoodDown;  // an entry whose replacement came
    const uint64_t landform = NameHash64("landform_a"), whole = NameHash64("whole"), arch = NameHash64("arch"),
                   roof = NameHash64("zizid_roof"), stood = NameHash64("stood"), other = NameHash64("tree");
    const struct {
        const char* why;
        bool everyFile, foreign;
        GateRow row;
        // Two separate answers: exempt says whether the row escapes the gate, onForeign whether
        // the gate also holds in a foreign world. A retail entry in a foreign world gets 0 and 0:
        // gated, but not there. A models mod piece gets 0 and 1 in either world, and also when
        // every file is gated.
        uint8_t exempt, onForeign;
    } cases[] = {
        {"a file named", false, false, {other, 1, 5, "l1r1.p3d", false}, 0, 0},
        {"a file not named", false, false, {other, 1, 5, "l1r2.p3d", false}, 1, 0},
        {"every file", true, false, {other, 1, 5, "l1r2.p3d", false}, 0, 0},
        {"every file, zone dynamic", true, false, {other, 1, kZoneDynamic, "dynamic", false}, 1, 0},
        {"every file, the base load", true, false, {other, 1, kZoneLevelBase, "level-base", false}, 1, 0},
        {"every file, other-load", true, false, {other, 1, kZoneOtherLoad, "other-load", false}, 1, 0},
        {"every file, a pinned zone", true, false, {other, 1, 5, "l1r2.p3d", true}, 1, 0},
        {"a named file, pinned", false, false, {other, 1, 5, "l1r1.p3d", true}, 1, 0},
        {"an entry by uid and level", false, false, {landform, 1, 7, "l1z3.p3d", false}, 0, 0},
        {"an entry of another level", false, false, {landform, 2, 7, "l2z3.p3d", false}, 1, 0},
        {"an entry in zone 0", false, false, {landform, 1, kZoneDynamic, "dynamic", false}, 1, 0},
        {"a pinned entry", false, false, {landform, 1, 7, "l1z3.p3d", true}, 1, 0},
        {"an armed fallback", false, false, {whole, 2, 7, "l2z1.p3d", false}, 0, 0},
        {"a stood-down fallback", false, false, {stood, 4, 7, "l4z1.p3d", false}, 1, 0},
        {"a stood-down fallback in a named file", false, false, {stood, 4, 5, "l1r1.p3d", false}, 0, 0},
        {"a mapmod entry in a retail world", false, false, {arch, 3, 8, "art\\l3z2.p3d", false}, 1, 0},
        {"a mapmod entry, foreign, its own file", false, true, {arch, 3, 8, "art\\l3z2.p3d", false}, 0, 1},
        {"a mapmod entry, foreign, '/' path", false, true, {arch, 3, 8, "art/L3Z2.P3D", false}, 0, 1},
        {"a mapmod entry, foreign, another file", false, true, {arch, 3, 8, "art\\l3z1.p3d", false}, 1, 0},
        {"a mapmod entry, foreign, another level", false, true, {arch, 4, 8, "art\\l3z2.p3d", false}, 1, 0},
        {"a mapmod entry, foreign, zone 2", false, true, {arch, 3, kZoneOtherLoad, "l3z2.p3d", false}, 1, 0},
        {"a retail entry in a foreign world is gated but not there", false, true, {landform, 1, 7, "l1z3.p3d", false}, 0,
         0},
        {"a models mod piece, retail", false, false, {roof, 1, 7, "l1z3.p3d", false}, 0, 1},
        {"a models mod piece, foreign", false, true, {roof, 1, 7, "l1z3.p3d", false}, 0, 1},
        {"every file with a piece", true, false, {roof, 1, 7, "l1z3.p3d", false}, 0, 1},
    };
    for (const auto& c : cases) {
        const GateVerdict v = DecideGate(g.View(c.everyFile, c.foreign), c.row);
        EXPECT_EQ(v.exempt, c.exempt) << c.why;
        EXPECT_EQ(v.gatedOnForeign, c.onForeign) << c.why;
    }
}

TEST(DrawGateVerdict, AnEmptyGateExemptsEveryRow)
{
    Gate g;
    // The plain numbers are written as int16_t because a braced list in a range-for needs a single
    // element type, that of the zone constants.
    for (int16_t zone : {kZoneDynamic, kZoneOtherLoad, int16_t{3}, int16_t{400}}) {
        const GateVerdict v = DecideGate(g.View(false, false), GateRow{NameHash64("x"), 1, zone, "l1r1.p3d", false});
        EXPECT_EQ(v.exempt, 1) << zone;
    }
    // With no named file, no entry and no every-file setting there is nothing to do. Either the
    // setting alone or a single entry is enough to turn this true.
    EXPECT_FALSE(GateHasWork(false, g.files, *g.hide));
    EXPECT_TRUE(GateHasWork(true, g.files, *g.hide));
    AddHideLine(*g.hide, "1:x");
    EXPECT_TRUE(GateHasWork(false, g.files, *g.hide));
}

// An empty set passes every zone, so nothing is hidden before the set is known. The first bit put
// in ends that, and taking the last one out brings it back.
TEST(DrawGateVanillaSet, EmptyHoldsEverythingAndCountsEveryChange)
{
    VanillaSet s{};
    EXPECT_TRUE(VanillaSetHas(s, 3)) << "empty: the failsafe passes every zone";
    VanillaSetPut(s, 5, true);
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.changes, 1u);
    EXPECT_TRUE(VanillaSetHas(s, 5));
    EXPECT_FALSE(VanillaSetHas(s, 3));
    // 37 is 32 + 5, the same bit position as zone 5 one 32-bit word further on; a lookup that
    // ignored the word would wrongly find it.
    EXPECT_FALSE(VanillaSetHas(s, 37)) << "the next word";
    // Indexes outside 0 to 511 count as held, so a zone the set cannot store is never hidden by
    // it.
    EXPECT_TRUE(VanillaSetHas(s, 512)) << "beyond the set";
    EXPECT_TRUE(VanillaSetHas(s, -1));
    VanillaSetPut(s, 5, true);
    EXPECT_EQ(s.count, 1) << "no change, no count";
    EXPECT_EQ(s.changes, 1u);
    VanillaSetPut(s, 511, true);
    // Puts outside the range are ignored: they touch neither the count nor the changes, so both
    // stand at 2 from zones 5 and 511.
    VanillaSetPut(s, 512, true);
    VanillaSetPut(s, -4, true);
    EXPECT_EQ(s.count, 2);
    EXPECT_EQ(s.changes, 2u);
    VanillaSetPut(s, 3, false);
    EXPECT_EQ(s.changes, 2u) << "off for a bit that is off";
    VanillaSetPut(s, 5, false);
    VanillaSetPut(s, 511, false);
    EXPECT_EQ(s.count, 0);
    // Two bits on and two bits off make four; the put that cleared the already clear zone 3 added
    // nothing.
    EXPECT_EQ(s.changes, 4u);
    EXPECT_TRUE(VanillaSetHas(s, 3)) << "empty again";
    VanillaSetPut(s, 40, true);
    EmptyVanillaSet(s);
    EXPECT_EQ(s.count, 0);
    EXPECT_TRUE(VanillaSetHas(s, 41));
    VanillaSetPut(s, 41, true);
    EXPECT_FALSE(VanillaSetHas(s, 40)) << "emptied: the old bit is gone";
    // Four so far, then zone 40 on and zone 41 on make six. The reset adds none and does not
    // return the counter to zero, so a reader comparing it with an earlier value does not mistake
    // a new state for an old one.
    EXPECT_EQ(s.changes, 6u) << "the change counter goes on across a reset";
}

TEST(DrawGateDispatch, AGatedRowDrawsOnlyWhileItsZoneIsInTheSet)
{
    VanillaSet s{};
    // One zone must be held, or the empty set's failsafe would pass every row and no case could be
    // skipped.
    VanillaSetPut(s, 4, true);
    ObjectCostRow row{};
    const struct {
        const char* why;
        uint8_t exempt, onForeign;
        int16_t zone;
        bool foreign;
        bool skipped;
    } cases[] = {
        {"gated, its zone held", 0, 0, 4, false, false},
        {"gated, its zone not held", 0, 0, 5, false, true},
        {"exempt", 1, 0, 5, false, false},
        {"foreign, not gated there", 0, 0, 5, true, false},
        {"foreign, gated there", 0, 1, 5, true, true},
        {"foreign, gated there, held", 0, 1, 4, true, false},
    };
    for (const auto& c : cases) {
        // In a retail world gateExempt decides whether the set is asked; in a foreign world a
        // gated row is asked about only if gatedOnForeign is set. So zone 5 with 0 and 0 is
        // skipped in the first and drawn in the second.
        row.gateExempt = c.exempt;
        row.gatedOnForeign = c.onForeign;
        row.zone = c.zone;
        EXPECT_EQ(GateSkips(row, c.foreign, s), c.skipped) << c.why;
    }
    VanillaSetPut(s, 4, false);
    row.gateExempt = 0;
    row.gatedOnForeign = 0;
    row.zone = 5;
    // The same row, gated in zone 5, was skipped while zone 4 was held. With the set empty it
    // draws again.
    EXPECT_FALSE(GateSkips(row, false, s)) << "the empty set passes every gated row";
}

// A load is ours when the request came from inside our image and the return address lies within
// the handler. Both ranges include their start and exclude their end: 0x4A9E5B still counts and
// 0x4A9E5C does not. The handling flag does not make a host request ours.
TEST(DrawGateOwnLoads, TheLastRequestDecidesWhoseALoadIs)
{
    constexpr uintptr_t start = 0x10000000, end = 0x10200000;
    const struct {
        const char* why;
        uintptr_t start, end;
        uint32_t request;
        uint8_t handling;
        uintptr_t ret;
        bool own;
    } cases[] = {
        {"our request, from inside the handler", start, end, 0x10001000, 0, 0x4A96D0, true},
        {"our request, the handler's last byte", start, end, 0x10001000, 0, 0x4A9E5B, true},
        {"our request, just past the handler", start, end, 0x10001000, 0, 0x4A9E5C, false},
        {"our request, just before the handler", start, end, 0x10001000, 0, 0x4A96CF, false},
        {"our request, queued, the handler still runs", start, end, 0x10001000, 1, 0x4A9D14, true},
        {"our request, a load from outside the handler later", start, end, 0x10001000, 0, 0x4A9400, false},
        {"our request, the queued zone load inside the handler's range", start, end, 0x10001000, 0, 0x4A9D14, true},
        {"a host request", start, end, 0x00700000, 1, 0x4A9800, false},
        {"the image's end is outside", start, end, end, 1, 0x4A9800, false},
        {"the image's start is inside", start, end, start, 0, 0x4A9800, true},
        {"the range unknown", 0, 0, 0x10001000, 1, 0x4A9800, false},
    };
    for (const auto& c : cases) EXPECT_EQ(OwnModLoad(c.start, c.end, c.request, c.handling, c.ret), c.own) << c.why;
}

// With the whole map on, a request of 0 or less becomes 1 and is reported as held. A request of 1
// or 2 passes unchanged, and without the whole map even -1 is left as it is.
TEST(DrawGateScope, AskedOffWhileTheWholeMapHoldsStaysOnTheNamedFiles)
{
    const struct {
        int32_t requested;
        bool wholeMap;
        bool held;
        int32_t effective;
    } cases[] = {{0, true, true, 1}, {-3, true, true, 1}, {0, false, false, 0}, {1, true, false, 1},
                 {2, true, false, 2}, {2, false, false, 2}, {-1, false, false, -1}};
    for (const auto& c : cases) {
        const ScopeResolved r = ResolveScope(c.requested, c.wholeMap);
        EXPECT_EQ(r.held, c.held) << c.requested << " " << c.wholeMap;
        EXPECT_EQ(r.effective, c.effective) << c.requested << " " << c.wholeMap;
    }
}

TEST(DrawGateTexts, TheScopeTheArmedFilesAndTheFirstDrawVerdicts)
{
    GateFiles none{}, two;
    ParseGateFiles("l1r1, l4r1", &two);
    char text[256];
    // The every-file setting is looked at before the names, so it gives its own text even with an
    // empty list.
    ArmedScopeText(none, true, text, sizeof text);
    EXPECT_STREQ(text, "EVERY zone file (\"all\")");
    ArmedScopeText(two, false, text, sizeof text);
    EXPECT_STREQ(text, "l1r1, l4r1");
    ArmedScopeText(none, false, text, sizeof text);
    EXPECT_STREQ(text, "no whole files");
    EXPECT_STREQ(ScopeText(true, two), "EVERY zone file");
    EXPECT_STREQ(ScopeText(false, two), "the named files");
    EXPECT_STREQ(ScopeText(false, none), "named objects only");

    const struct {
        uint8_t exempt, state;
        bool foreign, gatedHere;
        const char* text;
    } cases[] = {
        {1, kFallbackArmed, false, false, "EXEMPT - drawn everywhere"},
        {1, kFallbackStoodDown, false, false, "EXEMPT (fallback stood down)"},
        {1, kFallbackReplaced, true, false, "EXEMPT (fallback stood down)"},
        {0, kFallbackArmed, false, false, "GATED (drawn only near its zone)"},
        {0, kFallbackArmed, true, true, "GATED (drawn only near its zone)"},
        {0, kFallbackArmed, true, false, "STOOD DOWN - map mod's world, drawn everywhere"},
    };
    // Exempt is judged first, and the fallback state then only picks the wording, so an exempt row
    // in a foreign world does not read "STOOD DOWN". A gated row reads so when the world is
    // foreign and the gate does not hold there.
    for (const auto& c : cases) EXPECT_STREQ(FirstDrawnVerdict(c.exempt, c.state, c.foreign, c.gatedHere), c.text);
}

// Stands in for the zone name lookup that JoinVanillaSet calls. The context is an array of names
// and the index is not checked, so the zone count passed along must not exceed the array's length.
const char* Name(const void* context, int index)
{
    return static_cast<const char* const*>(context)[index];
}

TEST(DrawGateTexts, TheWindowLineNamesTheSetFromZoneThreeUp)
{
    const char* names[] = {"dynamic", "level-base", "other-load", "l1r1.p3d", "l1z1.p3d", "l1z2.p3d"};
    VanillaSet s{};
    char text[256];
    EXPECT_EQ(JoinVanillaSet(s, 6, Name, names, text, sizeof text), 3) << "empty: every zone from 3 up";
    EXPECT_STREQ(text, "l1r1.p3d l1z1.p3d l1z2.p3d");
    // With three zones there is nothing from 3 up, so even the set that passes everything names no
    // file.
    EXPECT_EQ(JoinVanillaSet(s, 3, Name, names, text, sizeof text), 0);
    EXPECT_STREQ(text, "(none yet)");
    // The bit also makes the set non-empty, which ends the failsafe: zones 3 to 5 are no longer
    // named, and zone 1 lies below the first one listed.
    VanillaSetPut(s, 1, true);  // a base zone in the set is not a file of it
    EXPECT_EQ(JoinVanillaSet(s, 6, Name, names, text, sizeof text), 0);
    EXPECT_STREQ(text, "(none yet)");
    VanillaSetPut(s, 4, true);
    EXPECT_EQ(JoinVanillaSet(s, 6, Name, names, text, sizeof text), 1);
    EXPECT_STREQ(text, "l1z1.p3d");
    // joined while shorter than 150 characters; the count goes on
    std::vector<std::string> many(40);
    std::vector<const char*> pointers(40);
    for (int i = 0; i < 40; ++i) {
        many[static_cast<size_t>(i)] = "l7zone" + std::to_string(100 + i) + ".p3d";
        pointers[static_cast<size_t>(i)] = many[static_cast<size_t>(i)].c_str();
    }
    VanillaSet all{};
    // 40 zones less the first three give 37. The return value counts the zones held, not the names
    // that found room in the text.
    EXPECT_EQ(JoinVanillaSet(all, 40, Name, pointers.data(), text, sizeof text), 37);
    EXPECT_LT(strlen(text), 150u);
    // A name such as "l7zone103.p3d" has 13 characters; ten of them and nine spaces make 139, and
    // one more name with its space would make 153.
    EXPECT_EQ(strlen(text), 10 * 13 + 9u) << "ten fit, an eleventh would make 153: " << text;
}

}  // namespace
