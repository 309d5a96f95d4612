// Whole-map residency and the zone pins without Windows: the parsers, the name match, the
// pinned-UID table, the partition of a dump of all lists, the residency mode, the per-level
// switch, the zone cap, force-load and its settle watch, the memory report, the whole-map list
// and the zone request record.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/name_hash.h"
#include "world/residency_core.h"

namespace {

// Returns the recorded lines as strings, so one comparison checks their wording, order and number
// together: an extra or missing line fails the test too.
std::vector<std::string> Lines(const CoreLines& l)
{
    std::vector<std::string> out;
    for (int i = 0; i < l.count; ++i) out.emplace_back(l.text[i]);
    return out;
}

// The dump-loop byte as the host holds it, with what was written to it.
struct FakeByte {
    // Starts as the retail byte, with dumps running. A test whose state already holds dumps in
    // byte mode must set it to kDumpLoopSkipped first.
    uint8_t value = kDumpLoopRuns;
    bool writable = true;
    // Counts the writes that went through, so a test can tell a byte left alone from one rewritten
    // with the same value.
    int writes = 0;
    DumpByteAccess Access()
    {
        // The lambdas capture nothing and reach the byte through the context pointer, which is
        // this object. It must therefore stay alive and in place as long as the access is used.
        return {[](void* c, uint8_t* v) {
                    *v = static_cast<FakeByte*>(c)->value;
                    return true;
                },
                [](void* c, uint8_t v) {
                    auto* b = static_cast<FakeByte*>(c);
                    // A refused write changes neither the value nor the count.
                    if (!b->writable) return false;
                    b->value = v;
                    ++b->writes;
                    return true;
                },
                this};
    }
};

TEST(ZoneNames, MatchOutdoorAndFilePart)
{
    // The entry is a bare zone name. The file may carry a path with either slash and a .p3d
    // ending, and case is ignored. What remains must be equal, not just a prefix: l1z4 matches
    // neither l1z4a nor l1z. An empty entry matches nothing.
    struct Case {
        const char* entry;
        const char* file;
        bool match;
    } cases[] = {
        {"l1z4", "art\\l1z4.p3d", true},  {"l1z4", "l1z4", true},          {"L1Z4", "art/l1z4.P3D", true},
        {"l1z4", "art\\l1z4a.p3d", false}, {"l1z4", "art\\l1z", false},     {"l1z4", "l1z4.p3dx", false},
        {"l1z4", "l1z4.txt", false},       {"", "l1z4.p3d", false},         {"l1r4a", "c:\\g\\art\\l1r4a.p3d", true},
    };
    for (const Case& c : cases) EXPECT_EQ(ZoneNameMatches(c.entry, c.file), c.match) << c.entry << " ~ " << c.file;

    // An outdoor name is l, a level digit and then z or r: level 7 passes and level 8 does not,
    // and the letter i in l1i1 is refused.
    EXPECT_TRUE(IsOutdoorZoneName("art\\l1z1.p3d"));
    EXPECT_TRUE(IsOutdoorZoneName("L7R4b.p3d"));
    EXPECT_FALSE(IsOutdoorZoneName("art\\l8z1.p3d"));
    EXPECT_FALSE(IsOutdoorZoneName("art\\l1i1.p3d"));
    EXPECT_FALSE(IsOutdoorZoneName("art\\m1z1.p3d"));
}

TEST(ZonePins, ParserTable)
{
    // Commas, semicolons, blanks and tabs separate names. "@1" sets the level, and the pin is
    // foreign when the name's own digit differs, as in l3z2@1. "@9" is no level, so it stays part
    // of the name. A lone ".p3d" is kept whole, 26 letters are cut to 22, and of ten names the
    // first eight are taken.
    struct Case {
        const char* text;
        std::vector<std::string> names;
        std::vector<char> levels;
        std::vector<bool> foreign;
    } cases[] = {
        {"l1z4,l1z6;l2r3 l3z1\tl4z2", {"l1z4", "l1z6", "l2r3", "l3z1", "l4z2"}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {"l1z4.P3D", {"l1z4"}, {0}, {false}},
        {".p3d l1z4.p3d", {".p3d", "l1z4"}, {0, 0}, {false, false}},
        {"l3z2@1 l1z6@1 l2z1@9", {"l3z2", "l1z6", "l2z1@9"}, {'1', '1', 0}, {true, false, false}},
        {"abcdefghijklmnopqrstuvwxyz", {"abcdefghijklmnopqrstuvw"}, {0}, {false}},
        {" , ;; ", {}, {}, {}},
        {"a b c d e f g h i j", {"a", "b", "c", "d", "e", "f", "g", "h"}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZonePin pins[kMaxZonePins];
        const int n = ParseZonePins(c.text, pins);
        // Must stop the case on a mismatch, because the loop below indexes the expected vectors by
        // n.
        ASSERT_EQ(n, static_cast<int>(c.names.size()));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(pins[i].name, c.names[i]);
            EXPECT_EQ(pins[i].level, c.levels[i]);
            EXPECT_EQ(pins[i].foreign, c.foreign[i]);
        }
    }
    ZonePin pins[kMaxZonePins];
    ASSERT_EQ(ParseZonePins("l3z2@1 l1z6", pins), 2);
    // The written level wins over the digit in the name, so l3z2@1 belongs to level 1. Without
    // one, as for l1z6, the level is read from the name.
    EXPECT_EQ(ZonePinLevel(pins[0]), '1');
    EXPECT_EQ(ZonePinLevel(pins[1]), '1');
    EXPECT_TRUE(IsPinnedZoneName(pins, 2, "art\\L3Z2.P3D"));
    EXPECT_TRUE(IsPinnedZoneName(pins, 2, "l1z6"));
    EXPECT_FALSE(IsPinnedZoneName(pins, 2, "art\\l1z6b.p3d"));
    // The count limits the search: with 0 the entries still in the array are not looked at.
    EXPECT_FALSE(IsPinnedZoneName(pins, 0, "l1z6.p3d"));
}

TEST(ZonePins, EntityNamesKeepBlanksAndCutAt63)
{
    uint64_t h[kMaxEntityPins];
    // Only commas and semicolons separate here, so the blank after the semicolon stays in the name
    // and is hashed with it. The empty part between the two commas yields no entry, which leaves
    // three.
    ASSERT_EQ(ParseEntityNames("big tree; lamp post,,sign", h), 3);
    EXPECT_EQ(h[0], NameHash64("big tree"));
    EXPECT_EQ(h[1], NameHash64(" lamp post"));
    EXPECT_EQ(h[2], NameHash64("sign"));

    const std::string longName(70, 'x');
    ASSERT_EQ(ParseEntityNames(longName.c_str(), h), 1);
    EXPECT_EQ(h[0], NameHash64(std::string(63, 'x').c_str()));

    std::string many;
    // Twenty names are more than the table takes. The first ones are kept in their order and the
    // surplus is dropped, so e15 sits at index 15.
    for (int i = 0; i < 20; ++i) many += "e" + std::to_string(i) + ",";
    ASSERT_EQ(ParseEntityNames(many.c_str(), h), kMaxEntityPins);
    EXPECT_EQ(h[15], NameHash64("e15"));
}

TEST(ZonePins, PointParserTable)
{
    // A point needs three numbers: "4: 1 2" and "a b c" are dropped, and a fourth number is
    // ignored. Labels and brackets are skipped. A prefix counts as a level only when its digit is
    // one: in "8:1 2 3" the 8 is read as x, giving 8, 1, 2 with level 0.
    struct Case {
        const char* text;
        std::vector<PinPoint> points;
    } cases[] = {
        {"1:220 5 -178", {{220, 5, -178, '1'}}},
        {"  x=-351.5, y=2 z=+243 ; 4: 1 2", {{-351.5f, 2, 243, 0}}},
        {"\t3:(1.25,-2,.5,9); 8:1 2 3", {{1.25f, -2, 0.5f, '3'}, {8, 1, 2, 0}}},
        {"1 2; 3 4 5 6; a b c", {{3, 4, 5, 0}}},
        {"1e2 -1e-1 0", {{100, -0.1f, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PinPoint p[kMaxPinPoints];
        const int n = ParsePinPoints(c.text, p);
        ASSERT_EQ(n, static_cast<int>(c.points.size()));
        for (int i = 0; i < n; ++i) {
            EXPECT_FLOAT_EQ(p[i].x, c.points[i].x);
            EXPECT_FLOAT_EQ(p[i].y, c.points[i].y);
            EXPECT_FLOAT_EQ(p[i].z, c.points[i].z);
            EXPECT_EQ(p[i].level, c.points[i].level);
        }
    }
}

TEST(PinnedUids, AddKeepsOnceAndReportsFullOnce)
{
    PinnedUids t;
    // Zero is not a usable UID and takes up no entry.
    EXPECT_EQ(AddPinnedUid(t, 0), UidAdd::Ignored);
    EXPECT_EQ(AddPinnedUid(t, 7), UidAdd::Added);
    EXPECT_EQ(AddPinnedUid(t, 7), UidAdd::Present);
    // Starting at 100 keeps the filler values clear of 7, which is already in, and of 0x42, which
    // must be refused below.
    for (uint64_t u = 100; t.count < kMaxPinnedUids; ++u) ASSERT_EQ(AddPinnedUid(t, u), UidAdd::Added);
    // The first refusal has its own result, so that a caller can report the full table once; later
    // refusals return plain Full.
    EXPECT_EQ(AddPinnedUid(t, 0x123456789ABCDEF0ull), UidAdd::FullFirst);
    EXPECT_EQ(AddPinnedUid(t, 0x42), UidAdd::Full);
    // A UID already in is still found when the table is full, so the lookup has to come before the
    // room check.
    EXPECT_EQ(AddPinnedUid(t, 7), UidAdd::Present);
    EXPECT_FALSE(IsPinnedUid(t, 0x42));
    char line[300];
    FormatUidTableFull(line, sizeof line, 0x123456789ABCDEF0ull);
    EXPECT_NE(std::string(line).find("UID TABLE FULL at 64 - uid 123456789ABCDEF0 was NOT added"), std::string::npos);
}

TEST(DumpAllPartition, PinnedListsMoveBeforeTheNewStart)
{
    PinnedUids t;
    AddPinnedUid(t, 0xB);
    AddPinnedUid(t, 0xD);
    // A warp with two pinned lists among five resident ones, dumped from 0.
    uint32_t lists[5] = {0x100, 0x200, 0x300, 0x400, 0x500};
    uint64_t uids[5] = {0xA, 0xB, 0xC, 0xD, 0xE};
    ASSERT_TRUE(MayPartitionDumpAll(t, true, 0, 5, 0));
    // Returns how many pinned lists were moved to the front, not an index. B is at 1 and D at 3,
    // so they end up at 0 and 1, and a dump starting at 0 + 2 passes over them.
    EXPECT_EQ(PartitionPinnedLists(lists, uids, 5, 0, t), 2u);
    EXPECT_EQ(lists[0], 0x200u);
    EXPECT_EQ(lists[1], 0x400u);
    // The three the host then dumps are the unpinned ones, none lost.
    std::vector<uint32_t> rest(lists + 2, lists + 5);
    // The order of the unpinned lists may change as pinned ones move forward, so they are compared
    // sorted.
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<uint32_t>{0x100, 0x300, 0x500}));
    // The two arrays must move in step. List 0x200 started with UID 0xB, and 0x200 / 0x100 + 9 is
    // 0xB wherever the pair ends up.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(uids[i], lists[i] / 0x100 + 9);

    // Lists before the start stay where they are.
    uint32_t l2[4] = {1, 2, 3, 4};
    // UID 0xB at index 0 is pinned but lies before start 1, so it is neither moved nor counted.
    // 0xD at index 3 trades places with index 1, giving 1, 4, 3, 2 and a result of 1.
    uint64_t u2[4] = {0xB, 0xA, 0xC, 0xD};
    EXPECT_EQ(PartitionPinnedLists(l2, u2, 4, 1, t), 1u);
    EXPECT_EQ((std::vector<uint32_t>(l2, l2 + 4)), (std::vector<uint32_t>{1, 4, 3, 2}));

    // Partitioning needs plausible figures, state 0, at most 64 lists and a start below the count.
    // A start equal to the count leaves nothing to dump.
    struct Gate {
        const char* name;
        bool plausible;
        uint32_t state, count, start;
        bool ok;
    } gates[] = {
        {"loading", true, 2, 5, 0, false},      {"implausible", false, 0, 5, 0, false},
        {"65 lists", true, 0, 65, 0, false},    {"64 lists", true, 0, 64, 0, true},
        {"start at count", true, 0, 5, 5, false}, {"start below", true, 0, 5, 4, true},
    };
    for (const Gate& g : gates) EXPECT_EQ(MayPartitionDumpAll(t, g.plausible, g.state, g.count, g.start), g.ok) << g.name;
    // With no UID pinned there is nothing to move, so otherwise good figures are refused too.
    EXPECT_FALSE(MayPartitionDumpAll(PinnedUids{}, true, 0, 5, 0));
}

TEST(ResidencyMode, ExceptionsNeedTheFilterOrFallBackToTheByte)
{
    struct Case {
        const char* name;
        // In braces: keep-all, the draw gate, whether the dump filter is in, and the number of
        // exceptions. ByName needs keep-all, the filter, and a gate or an exception. Without the
        // filter the mode falls back to DumpByte and one of the two flags says what was lost.
        ResidencyModeKeys keys;
        ResidencyMode mode;
        bool warnGate, cannotStream;
    } cases[] = {
        {"keep-all off", {false, true, true, 2}, ResidencyMode::None, false, false},
        {"keep-all alone", {true, false, false, 0}, ResidencyMode::DumpByte, false, false},
        {"keep-all, filter in for pins", {true, false, true, 0}, ResidencyMode::DumpByte, false, false},
        {"draw gate with filter", {true, true, true, 0}, ResidencyMode::ByName, false, false},
        {"draw gate without filter", {true, true, false, 0}, ResidencyMode::DumpByte, true, false},
        {"exceptions with filter", {true, false, true, 1}, ResidencyMode::ByName, false, false},
        {"exceptions, filter failed", {true, false, false, 1}, ResidencyMode::DumpByte, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ResidencyModePlan p = ChooseResidencyMode(c.keys);
        EXPECT_EQ(p.mode, c.mode);
        EXPECT_EQ(p.warnGateWithoutFilter, c.warnGate);
        EXPECT_EQ(p.exceptionsCannotStream, c.cannotStream);
    }
    // The filter is asked for when keep-all is on and there is at least one exception; exceptions
    // without keep-all do not need it.
    EXPECT_TRUE(ResidencyNeedsDumpFilter(true, 1));
    EXPECT_FALSE(ResidencyNeedsDumpFilter(true, 0));
    EXPECT_FALSE(ResidencyNeedsDumpFilter(false, 3));
}

// Builds the state a level is in after launch. In byte mode this covers only half of it: the
// caller must also set the fake byte to match `held`.
ResidencyState Launched(bool force, bool keep, ResidencyMode mode, bool held)
{
    ResidencyState s;
    s.launchForce = force;
    s.launchKeep = keep;
    s.mode = mode;
    s.dumpsHeld = held;
    // The by-name rule is on only while dumps are held in that mode; in byte mode the byte itself
    // does the holding.
    s.byName = held && mode == ResidencyMode::ByName;
    // The request agrees with what is held, so a fresh state has no change waiting for the next
    // level.
    s.request = held ? 1 : 0;
    s.forceThisLevel = force && held;
    s.keepThisLevel = held;
    return s;
}

TEST(WholeMapSwitch, MenuRequestAndPerLevelSwitch)
{
    // Not launched with both keys: accepted, with the restart note; force-load stays off.
    ResidencyState s = Launched(false, false, ResidencyMode::None, false);
    CoreLines l;
    SetWholeMapResidencyCore(s, true, l);
    ASSERT_EQ(l.count, 1);
    EXPECT_STREQ(l.text[0],
                 "[residency] whole-map residency requested ON - applies at the next level load ONLY after a restart (not "
                 "launched with force_load_all and keep_all_zones).");
    CoreLines same;
    // Asking for what is already requested adds no line.
    SetWholeMapResidencyCore(s, true, same);
    EXPECT_EQ(same.count, 0);
    FakeByte b;
    CoreLines sw;
    ApplyLevelSwitch(s, b.Access(), sw);
    EXPECT_FALSE(s.forceThisLevel);
    EXPECT_FALSE(s.dumpsHeld);
    EXPECT_EQ(sw.count, 0);  // nothing changed, so no switch line
    EXPECT_EQ(b.writes, 0);

    // Launched with both, byte mode, turned off then on again at level heaps.
    ResidencyState on = Launched(true, true, ResidencyMode::DumpByte, true);
    FakeByte hb;
    // The switch expects the skipped value while dumps are held; any other value would be taken
    // for someone else's byte and left alone.
    hb.value = kDumpLoopSkipped;
    CoreLines off;
    SetWholeMapResidencyCore(on, false, off);
    EXPECT_STREQ(off.text[0], "[residency] whole-map residency requested off - applies at the next level load.");
    CoreLines s1;
    ApplyLevelSwitch(on, hb.Access(), s1);
    EXPECT_EQ(hb.value, kDumpLoopRuns);
    EXPECT_FALSE(on.dumpsHeld);
    EXPECT_FALSE(on.keepThisLevel);
    EXPECT_EQ(Lines(s1), (std::vector<std::string>{"[residency] this level: force-load off, zone dumps vanilla."}));
    CoreLines again;
    SetWholeMapResidencyCore(on, true, again);
    CoreLines s2;
    ApplyLevelSwitch(on, hb.Access(), s2);
    // Turning it back on works without a restart here because the state was launched with both
    // keys.
    EXPECT_EQ(hb.value, kDumpLoopSkipped);
    EXPECT_TRUE(IsWholeMapResident(on));
    EXPECT_EQ(Lines(s2),
              (std::vector<std::string>{"[residency] this level: force-load ON, zone dumps SUPPRESSED (whole map held)."}));

    // Launched with keep-all but not force-load: asked for ON, the switch line says restart.
    ResidencyState half = Launched(false, true, ResidencyMode::DumpByte, false);
    FakeByte hb2;
    CoreLines h1, h2;
    SetWholeMapResidencyCore(half, true, h1);
    SetWholeMapResidencyCore(half, false, h2);
    EXPECT_STREQ(h2.text[0], "[residency] whole-map residency requested off - applies at the next level load.");
    // h2 already holds the "off" line, and new lines go after it.
    SetWholeMapResidencyCore(half, true, h2);
    CoreLines h3;
    ApplyLevelSwitch(half, hb2.Access(), h3);
    // Each half follows its own launch key: force-load stays off because it was not launched,
    // while keep-all was, so the byte is still switched.
    EXPECT_FALSE(half.forceThisLevel);
    EXPECT_EQ(hb2.value, kDumpLoopSkipped);
    EXPECT_EQ(Lines(h3), (std::vector<std::string>{"[residency] this level: force-load off, zone dumps SUPPRESSED (whole "
                                                   "map held) - asked for ON but the game was not launched with it, so "
                                                   "the pools it needs were never sized; restart."}));

    // Another mod's byte is left alone and residency stays as it was.
    on.request = 0;
    hb.value = 0x90;
    CoreLines s3;
    ApplyLevelSwitch(on, hb.Access(), s3);
    EXPECT_EQ(hb.value, 0x90);
    // The flag must describe what the byte really does. As the byte could not be changed, clearing
    // the flag would claim a release that never happened.
    EXPECT_TRUE(on.dumpsHeld);
    // Further lines may follow, so only the first is checked, and it must exist before it is read.
    ASSERT_GE(s3.count, 1);
    EXPECT_STREQ(s3.text[0], "[residency] dump byte at 004A9BC4 is 90, expected EB - left alone, residency stays ON.");

    // By name: the rule follows, the byte is never touched.
    ResidencyState bn = Launched(true, true, ResidencyMode::ByName, true);
    FakeByte nb;
    bn.request = 0;
    CoreLines s4;
    ApplyLevelSwitch(bn, nb.Access(), s4);
    EXPECT_FALSE(bn.byName);
    EXPECT_FALSE(bn.dumpsHeld);
    EXPECT_EQ(nb.writes, 0);
}

TEST(ZoneCap, ActsOnlyWhileTheWholeMapHoldsAndComparesTheByte)
{
    // Cap 3, byte mode: held through three files, then the byte goes back to 7E.
    ResidencyState s = Launched(true, true, ResidencyMode::DumpByte, true);
    FakeByte b;
    b.value = kDumpLoopSkipped;
    std::vector<std::string> log;
    // With a cap of 3, ticks at 0, 1 and 2 files leave the byte skipped, the tick at 3 restores
    // it, and the tick at 4 must do nothing more. That is why one log line and one write are
    // expected for the whole loop.
    for (int files = 0; files <= 4; ++files) {
        CoreLines l;
        TickZoneCap(s, 3, true, files, b.Access(), l);
        for (auto& x : Lines(l)) log.push_back(x);
        EXPECT_EQ(b.value, files < 3 ? kDumpLoopSkipped : kDumpLoopRuns) << files;
    }
    EXPECT_EQ(log, (std::vector<std::string>{"[zonecap] 3/3 zone files loaded - dumping released to vanilla."}));
    EXPECT_EQ(b.writes, 1);
    // The next level holds again through the switch.
    FakeByte& nb = b;
    CoreLines sw;
    // The cap releases dumps for the current level but leaves the request on, so the next switch
    // holds them again.
    ApplyLevelSwitch(s, nb.Access(), sw);
    EXPECT_EQ(b.value, kDumpLoopSkipped);
    EXPECT_TRUE(s.dumpsHeld);

    // Another mod's byte is never written, in either direction.
    ResidencyState o = Launched(true, true, ResidencyMode::DumpByte, true);
    FakeByte other;
    // Neither of the two known values. The loop runs past the cap, so both the holding and the
    // releasing side are tried against it.
    other.value = 0x75;
    for (int files = 0; files < 6; ++files) {
        CoreLines l;
        TickZoneCap(o, 3, true, files, other.Access(), l);
        EXPECT_EQ(l.count, 0);
    }
    EXPECT_EQ(other.writes, 0);
    EXPECT_EQ(other.value, 0x75);

    // By name: the dump loop byte stays retail, the rule holds and then passes dumps.
    ResidencyState n = Launched(true, true, ResidencyMode::ByName, true);
    FakeByte nb2;
    CoreLines l1, l2;
    TickZoneCap(n, 3, true, 2, nb2.Access(), l1);
    EXPECT_TRUE(n.byName);
    TickZoneCap(n, 3, true, 3, nb2.Access(), l2);
    EXPECT_FALSE(n.byName);
    EXPECT_FALSE(n.dumpsHeld);
    EXPECT_EQ(nb2.writes, 0);
    EXPECT_EQ(nb2.value, kDumpLoopRuns);
    EXPECT_EQ(Lines(l2), (std::vector<std::string>{"[zonecap] 3/3 zone files loaded - dumping released to vanilla."}));

    // Whole map turned off from the menu: the next level holds nothing.
    ResidencyState w = Launched(true, true, ResidencyMode::DumpByte, true);
    FakeByte wb;
    wb.value = kDumpLoopSkipped;
    CoreLines x;
    SetWholeMapResidencyCore(w, false, x);
    ApplyLevelSwitch(w, wb.Access(), x);
    ASSERT_EQ(wb.value, kDumpLoopRuns);
    // Taken after the switch has made its own write, so the check below sees only writes by the
    // cap ticks.
    const int writes = wb.writes;
    for (int files = 0; files < 3; ++files) {
        CoreLines l;
        // The file count is below the cap, where dumps would normally be held; with the request
        // off the cap must not take hold again.
        TickZoneCap(w, 3, true, files, wb.Access(), l);
        EXPECT_EQ(l.count, 0);
    }
    EXPECT_EQ(wb.value, kDumpLoopRuns);
    EXPECT_EQ(wb.writes, writes);
    EXPECT_FALSE(w.byName);
}

TEST(ForceLoad, CountdownLoadScreenAndWarpRearm)
{
    ForceLoadState f;
    ArmForceLoad(f, '1');
    // Arming starts a countdown of two ticks: the first returns false, the second sends the
    // request, and the third must not send it twice.
    EXPECT_FALSE(TickForceLoad(f, true));
    EXPECT_TRUE(TickForceLoad(f, true));  // two ticks after the first zone file
    EXPECT_FALSE(TickForceLoad(f, true));
    EXPECT_TRUE(f.settleRequest);
    // A dump of all lists undoes a request already sent: it returns true and clears `sent`. The
    // second dump, 1 ms later, finds nothing to undo.
    EXPECT_TRUE(ForceLoadOnDumpAll(f, true, 5000));
    EXPECT_FALSE(f.sent);
    EXPECT_FALSE(ForceLoadOnDumpAll(f, true, 5001));

    ForceLoadState off;
    ArmForceLoad(off, '1');
    EXPECT_FALSE(TickForceLoad(off, false));
    EXPECT_FALSE(TickForceLoad(off, false));
    EXPECT_FALSE(ForceLoadFromLoadScreen(off, false));

    ForceLoadState ls;
    ArmForceLoad(ls, '2');
    // The loading screen sends at once and uses up the request, so neither a second call nor the
    // two countdown ticks afterwards send it again.
    EXPECT_TRUE(ForceLoadFromLoadScreen(ls, true));
    EXPECT_FALSE(ForceLoadFromLoadScreen(ls, true));
    EXPECT_FALSE(TickForceLoad(ls, true));
    EXPECT_FALSE(TickForceLoad(ls, true));
}

TEST(ForceLoad, SettleWatchLines)
{
    {  // Loading seen, then 500 ms idle.
        ForceLoadState f;
        f.settleRequest = true;
        CoreLines l;
        uint32_t t = 1000;
        // The first tick after a settle request takes its own time as the start, here 1000.
        EXPECT_FALSE(TickSettleWatch(f, t, true, 0, 13, l));
        for (t = 1100; t <= 1900; t += 100) EXPECT_FALSE(TickSettleWatch(f, t, true, 2, 13, l));
        // Idle time counts from the last tick that saw loading, at 1900: 2300 is 400 ms later and
        // too early, 2400 is exactly 500. The report gives 1900 - 1000 = 900 ms and leaves out the
        // wait.
        EXPECT_FALSE(TickSettleWatch(f, 2300, true, 0, 13, l));
        EXPECT_TRUE(TickSettleWatch(f, 2400, true, 0, 13, l));
        EXPECT_EQ(Lines(l), (std::vector<std::string>{"[forceload] whole map in: 13 load list(s) resident, loading "
                                                      "stopped 900 ms after the request (0 ms after the zone dump at a "
                                                      "warp; 0 = level start)."}));
    }
    {  // At a warp: measured from the dump too.
        ForceLoadState f;
        // The last loading is seen at 1200, which is 200 ms after the request at 1000 and 500 ms
        // after this dump.
        f.warpDumpTime = 700;
        f.settleRequest = true;
        CoreLines l;
        TickSettleWatch(f, 1000, true, 0, 5, l);
        TickSettleWatch(f, 1200, true, 2, 5, l);
        EXPECT_FALSE(TickSettleWatch(f, 1699, true, 0, 5, l));
        EXPECT_TRUE(TickSettleWatch(f, 1700, true, 0, 5, l));
        EXPECT_NE(std::string(l.text[0]).find("stopped 200 ms after the request (500 ms after the zone dump"),
                  std::string::npos);
        // Cleared with the report, so a later watch is not measured from an old warp.
        EXPECT_EQ(f.warpDumpTime, 0u);
    }
    {  // Never loading: 2 s.
        ForceLoadState f;
        f.settleRequest = true;
        CoreLines l;
        // Time 0 has to work as an ordinary start and not be read as "not started".
        TickSettleWatch(f, 0, true, 0, 9, l);
        EXPECT_FALSE(TickSettleWatch(f, 1999, true, 0, 9, l));
        EXPECT_TRUE(TickSettleWatch(f, 2000, true, 0, 9, l));
        EXPECT_NE(std::string(l.text[0]).find("9 load list(s) resident and no loading seen once play began - it arrived "
                                              "behind the loading screen (request 2000 ms ago)."),
                  std::string::npos);
    }
    {  // Loading forever: 60 s.
        ForceLoadState f;
        f.settleRequest = true;
        CoreLines l;
        // Loading never pauses, so the idle rule cannot end the watch; the limit of 60 s does,
        // with its own line.
        for (uint32_t t = 0; t < 60000; t += 1000) ASSERT_FALSE(TickSettleWatch(f, t, true, 2, 9, l));
        EXPECT_TRUE(TickSettleWatch(f, 60000, true, 2, 9, l));
        EXPECT_STREQ(l.text[0], "[forceload] whole map in: not settled 60 s after the request (saw loading: 1).");
    }
}

TEST(ForceLoad, MapModReaskPassesAndInPlayReports)
{
    ForceLoadState f;
    f.settleRequest = true;
    CoreLines l;
    // This tick also sets the base time, 10000, from which the re-ask delays are counted.
    TickSettleWatch(f, 10000, true, 0, 0, l);
    // Seconds after the base.
    const uint32_t delays[8] = {5, 12, 20, 30, 45, 60, 90, 120};
    int pass = 0;
    // Runs 80 s past the last delay, so a ninth pass would be caught by the bound check on `pass`.
    for (uint32_t t = 10000; t <= 10000 + 200000; t += 100) {
        CoreLines r;
        // True every 5 s. The pass due at 15000 meets a loading tick and comes at 15100, while the
        // one due at 22000 is on time. The 200 ms allowance below covers this shift.
        const bool loading = (t / 100) % 50 == 0;  // now and then the layer loads: no pass then
        if (TickReask(f, t, true, loading ? 2 : 0, r)) {
            ASSERT_LT(pass, 8);
            EXPECT_FALSE(loading) << "no pass while the layer loads";
            EXPECT_GE(t - 10000, delays[pass] * 1000);
            EXPECT_LE(t - 10000, delays[pass] * 1000 + 200);
            ++pass;
            EXPECT_NE(std::string(r.text[0]).find("(pass " + std::to_string(pass) + " of 8)"), std::string::npos);
        }
    }
    EXPECT_EQ(pass, 8);
    // A new settle watch is a new base: the passes start again.
    f.settleRequest = true;
    TickSettleWatch(f, 300000, true, 0, 0, l);
    CoreLines r;
    EXPECT_FALSE(TickReask(f, 304999, true, 0, r));
    EXPECT_TRUE(TickReask(f, 305000, true, 0, r));

    ForceLoadState p;
    // The first call only sets the base, 100; reports are then due 30 s apart, at 30100 and 60100.
    EXPECT_FALSE(InPlayReportDue(p, 100));
    EXPECT_FALSE(InPlayReportDue(p, 30099));
    EXPECT_TRUE(InPlayReportDue(p, 30100));
    EXPECT_FALSE(InPlayReportDue(p, 60099));
    EXPECT_TRUE(InPlayReportDue(p, 60100));
}

TEST(ForceLoad, AMapModsOwnLevelFileNamedItsZonesSoNoPassIsMade)
{
    ForceLoadState f;
    f.settleRequest = true;
    CoreLines l;
    TickSettleWatch(f, 10000, true, 0, 0, l);
    for (uint32_t t = 10000; t <= 10000 + 200000; t += 500) {
        CoreLines r;
        // The last argument says that the level file named the zones. Passes held back this way do
        // not count as made, so the numbering still starts at 1 when the argument turns false.
        EXPECT_FALSE(TickReask(f, t, true, 0, r, true)) << t;
        EXPECT_EQ(r.count, 0);
    }
    // The level file gone at the next request: the passes that are due follow, one a tick.
    CoreLines r;
    EXPECT_TRUE(TickReask(f, 210000, true, 0, r, false));
    EXPECT_NE(std::string(r.text[0]).find("(pass 1 of 8)"), std::string::npos);
}

struct Regions {
    std::vector<MemoryRegion> r;
    // Shows how many steps the walk took.
    int queries = 0;
};
bool QueryRegions(void* c, uint32_t address, MemoryRegion* out)
{
    auto* rs = static_cast<Regions*>(c);
    ++rs->queries;
    // Comparing the offset with the size avoids forming base + size, which could wrap for a region
    // at the top of the 32-bit space. The base check has to come first, or the subtraction itself
    // would wrap.
    for (const MemoryRegion& m : rs->r)
        if (address >= m.base && address - m.base < m.size) {
            *out = m;
            return true;
        }
    return false;
}

TEST(MemoryReport, WalkAndFormat)
{
    constexpr uint32_t MB = 1024 * 1024;
    Regions rs;
    // The regions join without gaps from 0x10000 to 0xFFFF0000, so stepping from one region's end
    // lands on the next one's base. The two free ones are 96 MB and 512 MB, which gives the sum of
    // 608.
    rs.r = {{0x10000, 0x00FF0000, false}, {0x01000000, 96 * MB, true}, {0x07000000, 0x79000000, false},
            {0x80000000u, 512 * MB, true}, {0xA0000000u, 0x5FFF0000u, false}};
    MemoryFigures m;
    m.privateBytes = 700ull * MB;
    m.highestAddress = 0xFFFEFFFFull;
    WalkFreeRegions(QueryRegions, &rs, m);
    EXPECT_EQ(m.freeSum, 608ull * MB);
    EXPECT_EQ(m.largestFree, 512ull * MB);
    // One query per region: the walk stops once it is past the highest address and does not ask a
    // sixth time.
    EXPECT_EQ(rs.queries, 5);
    char line[320];
    FormatMemoryReport(line, sizeof line, "in play", m);
    // Megabytes are rounded down: 0xFFFEFFFF is just under 4096 MB and prints as 4095.
    EXPECT_STREQ(line, "[forceload] memory in play: private 700 MB, address space 4095 MB (large-address aware), free 608 "
                       "MB, largest free block 512 MB");

    // A largest free block of at most 96 MB - 1 byte is LOW; 2 GB only below the 2 GB line.
    MemoryFigures low;
    low.highestAddress = 0x7FFEFFFF;
    low.largestFree = 0x5FFFFFF;
    low.freeSum = 0x5FFFFFF;
    FormatMemoryReport(line, sizeof line, "before the whole-map request", low);
    EXPECT_STREQ(line, "[forceload] memory before the whole-map request: private 0 MB, address space 2047 MB (2 GB only), "
                       "free 95 MB, largest free block 95 MB  <== LOW: a large allocation can fail");
    // Exactly 96 MB is no longer LOW. The free sum still stands one byte below it, so the mark
    // depends on the largest block and not on the sum.
    low.largestFree = 0x6000000;
    FormatMemoryReport(line, sizeof line, "x", low);
    EXPECT_EQ(std::string(line).find("LOW"), std::string::npos);
}

TEST(WholeMapList, LimitsOf192NamesAnd4608Bytes)
{
    WholeMapList l;
    char name[32];
    // These names use less than half of the 4608 bytes, so the refusal of the next one comes from
    // the count limit alone.
    for (int i = 0; i < 192; ++i) {
        std::snprintf(name, sizeof name, "l1z%03d.p3d", i);  // 10 characters + NUL: 2112 bytes in all
        ASSERT_TRUE(AddWholeMapName(l, name)) << i;
    }
    EXPECT_FALSE(AddWholeMapName(l, "l1r1.p3d"));
    EXPECT_EQ(l.count, 192);
    EXPECT_STREQ(l.text + l.offsets[191], "l1z191.p3d");
    EXPECT_TRUE(WholeMapListHas(l, "L1Z100.P3D"));

    WholeMapList b;
    const std::string big(99, 'z');  // 100 bytes each with its NUL
    for (int i = 0; i < 46; ++i) ASSERT_TRUE(AddWholeMapName(b, big.c_str()));
    EXPECT_EQ(b.used, 4600u);
    // A refused name must leave the list as it was; otherwise the 8-byte name after it would no
    // longer fit.
    EXPECT_FALSE(AddWholeMapName(b, "l1z1.p3d"));  // 9 bytes with its NUL: 4609
    EXPECT_TRUE(AddWholeMapName(b, "l1z.p3d"));    // 8 bytes: exactly 4608
    EXPECT_EQ(b.used, kWholeMapTextBytes);
    EXPECT_FALSE(AddWholeMapName(b, ""));
}

TEST(WholeMapList, LevelFilesOfTheListing)
{
    // The level digit, the zone letter and the .p3d ending must all match; case does not matter,
    // and a suffix such as the A in L1R4A is allowed.
    EXPECT_TRUE(IsWholeMapFile("l1z1.p3d", '1', 'z'));
    EXPECT_TRUE(IsWholeMapFile("L1R4A.P3D", '1', 'r'));
    EXPECT_FALSE(IsWholeMapFile("l1z1.p3d", '2', 'z'));
    EXPECT_FALSE(IsWholeMapFile("l1r1.p3d", '1', 'z'));
    EXPECT_FALSE(IsWholeMapFile("l1z1.bak", '1', 'z'));
}

TEST(ZoneRequest, RecordLayout)
{
    uint8_t r[kZoneRequestSize];
    // Fills the record with a non-zero byte first, so that any byte the function forgets to clear
    // shows up in the last loop.
    std::memset(r, 0xCC, sizeof r);
    FillZoneRequest(r, 0x12345678, 3, 0x0A0B0C0D, 0x87654321);
    // Reads a little-endian dword. The top byte is widened to unsigned before the shift, since
    // 0x87 << 24 does not fit in a signed int.
    auto dword = [&](int o) { return r[o] | r[o + 1] << 8 | r[o + 2] << 16 | static_cast<uint32_t>(r[o + 3]) << 24; };
    EXPECT_EQ(dword(0x00), 0x606DD0u);
    EXPECT_EQ(dword(0x04), 0x1000u);
    EXPECT_EQ(r[0x34], 1);
    EXPECT_EQ(dword(0x88), 0x12345678u);
    EXPECT_EQ(dword(0x8C), 3u);
    // The same argument is stored in three places in the record.
    EXPECT_EQ(dword(0x94), 0x0A0B0C0Du);
    EXPECT_EQ(dword(0xA0), 0x0A0B0C0Du);
    EXPECT_EQ(dword(0xAC), 0x0A0B0C0Du);
    EXPECT_EQ(dword(0xBC), 0x87654321u);
    // The start offsets of the dword fields; the single byte at 0x34 is handled in the loop. Bytes
    // outside these must be zero.
    const int set[] = {0x00, 0x04, 0x88, 0x8C, 0x94, 0xA0, 0xAC, 0xBC};
    for (int i = 0; i < static_cast<int>(kZoneRequestSize); ++i) {
        bool inField = i == 0x34;
        for (int o : set) inField = inField || (i >= o && i < o + 4);
        if (!inField) {
            ASSERT_EQ(r[i], 0) << "offset " << i;
        }
    }
}

TEST(ZonePinTimer, SixHundredTicksThenThreeHundredAfterADump)
{
    ZonePinTimer t;
    // With false as the last argument the timer stays idle.
    ArmZonePins(t, '1', false);
    EXPECT_FALSE(t.pending);
    ArmZonePins(t, '1', true);
    // Counts the ticks that returned false, so the one that fires is added in the check below. The
    // limit of 1000 keeps a timer that never fires from hanging the test.
    int ticks = 0;
    while (!TickZonePins(t)) ASSERT_LT(++ticks, 1000);
    EXPECT_EQ(ticks + 1, kPinDelayTicks);
    ArmZonePins(t, '1', true);  // done for the level: a later zone file does not re-arm
    EXPECT_FALSE(t.pending);
    // After a dump the pins may be asked for again even though the level was done, now with the
    // shorter delay.
    ASSERT_TRUE(RearmZonePins(t));
    ticks = 0;
    while (!TickZonePins(t)) ASSERT_LT(++ticks, 1000);
    EXPECT_EQ(ticks + 1, kPinRearmTicks);
    // The reset forgets that the level was done, so the next level can arm again.
    ResetZonePins(t);
    ArmZonePins(t, '2', true);
    EXPECT_TRUE(t.pending);
    ZonePinTimer none;
    // A timer that was never armed has nothing to repeat.
    EXPECT_FALSE(RearmZonePins(none));
}

}  // namespace
