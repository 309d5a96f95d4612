// The traffic, near-miss and wreck lines' rules: the keys, the speaker table, whose voice a
// traffic car's line comes from, the roll and the cool-downs. Expected values are the Parts'
// numbers or worked here.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gameplay/nearmiss_core.h"

namespace {

TEST(NearMissKeys, TheLineFieldsKeysAreTheHostsEventKeys)
{
    EXPECT_EQ(HostEventKey("MissA"), 0x06317AE5u);
    EXPECT_EQ(HostEventKey("MissP"), 0x06317AF4u);
    EXPECT_EQ(HostEventKey("destroy"), 0x5CD39FFAu);
    // Capitals fold: the key of the field as the file names spell it is the same.
    EXPECT_EQ(HostEventKey("missa"), kMissAKey);
    // Worked: 'V' (86) counts as 118; then '1' (49) as 81: (118 * 31 + 102) * 31 + 81.
    EXPECT_EQ(HostEventKey("Vf1"), (118u * 31u + 102u) * 31u + 81u);
}

TEST(NearMissSpeakers, TheSpeakerIdIsTheFieldPastTheSecondUnderscore)
{
    struct Case {
        const char* file;
        const char* id;  // null: none
    } cases[] = {
        {"c_mcrash_vm1_01.rsd", "vm1"},
        {"d_door_lanwick_2.rsd", "lanwick"},
        {"w_missa_zeb_going.rsd", "zeb"},
        {"c_bcrash_vf2.rsd", "vf2"},          // ended by the '.'
        {"c_bcrash_lanwicke_1.rsd", nullptr},  // eight characters: none
        {"c_bcrash__1.rsd", nullptr},          // empty
        {"c_bcrash_vm1", nullptr},             // no end after it
        {"c_bcrash", nullptr},                 // no second '_'
    };
    for (const Case& c : cases) {
        char id[8] = "x";
        const bool got = SpeakerIdOfFile(c.file, id);
        EXPECT_EQ(got, c.id != nullptr) << c.file;
        if (c.id && got) {
            EXPECT_STREQ(id, c.id) << c.file;
        }
    }
    EXPECT_STREQ(FileNameOf("sound\\dialog\\traffic/c_mcrash_vm1_01.rsd", 150), "c_mcrash_vm1_01.rsd");
    const std::string deep = std::string(160, 'a') + "\\x_y_z.rsd";
    EXPECT_EQ(FileNameOf(deep.c_str(), 150), deep.c_str()) << "a slash past 150 characters is not looked for";
}

TEST(NearMissSpeakers, AFortyNinthSpeakerAndATwentyFifthLineAreDroppedAndCounted)
{
    static SpeakerTable t;
    memset(&t, 0, sizeof t);
    for (int i = 0; i < 48; ++i) ASSERT_TRUE(RecordSpeakerLine(t, ("s" + std::to_string(i)).c_str(), kDoor, 0x1000 + i));
    EXPECT_FALSE(RecordSpeakerLine(t, "s48", kDoor, 0x2000));
    EXPECT_EQ(t.count, 48);
    EXPECT_EQ(FindSpeaker(t, "s48"), nullptr);
    for (int i = 1; i < 24; ++i) ASSERT_TRUE(RecordSpeakerLine(t, "S0", kDoor, 0x3000 + i)) << "found case aside";
    EXPECT_FALSE(RecordSpeakerLine(t, "s0", kDoor, 0x4000));
    EXPECT_TRUE(RecordSpeakerLine(t, "s0", kBigCrash, 0x4000)) << "another kind has room";
    EXPECT_EQ(t.didNotFit, 2u);
    EXPECT_EQ(t.recorded, 48u + 23u + 1u);
    const Speaker* s0 = FindSpeaker(t, "s0");
    ASSERT_NE(s0, nullptr);
    EXPECT_EQ(s0->counts[kDoor], 24);
    EXPECT_EQ(s0->lines[kDoor][23], 0x3000u + 23u);
}

TEST(NearMissSpeakers, TheKindIsTheLinesEventAndTheMissALinesByTheirNames)
{
    const uint32_t values[kLineKinds] = {192, 193, 0, 231};
    EXPECT_EQ(LineKindOfEvent(192, values), kMinorCrash);
    EXPECT_EQ(LineKindOfEvent(193, values), kBigCrash);
    EXPECT_EQ(LineKindOfEvent(231, values), kCarWay);
    EXPECT_EQ(LineKindOfEvent(0, values), -1) << "an unknown value matches nothing";
    EXPECT_EQ(LineKindOfEvent(98, values), -1);
    for (const char* f : {"w_missa_zeb_going.rsd", "W_MissA_Ksh_Oof_2.rsd", "w_missa_ksh_stop.rsd",
                          "w_missa_ksh_watch.rsd", "d_missa_dvk_stay.rsd"})
        EXPECT_TRUE(IsMissALine(f)) << f;
    for (const char* f : {"w_missa_zeb_gone.rsd", "w_missa_ksh.rsd", "d_missp_dvk_stay.rsd"})
        EXPECT_FALSE(IsMissALine(f)) << f;
}

// A small world: the four generic voices (vf2 without car-in-the-way lines), a placed driver
// with lines of his own, and the character table's rows.
class ChooseSpeaker : public testing::Test {
protected:
    void SetUp() override
    {
        memset(&table, 0, sizeof table);
        for (const char* v : {"vm1", "vm2", "vf1", "vf2"}) {
            RecordSpeakerLine(table, v, kMinorCrash, 0x100);
            if (strcmp(v, "vf2") != 0) RecordSpeakerLine(table, v, kCarWay, 0x200);
        }
        RecordSpeakerLine(table, "lkp", kMinorCrash, 0x300);
    }
    SpeakerChoice Choose(const char* driver, const char* model, uint32_t address, int kind, bool* got)
    {
        SpeakerChoice c;
        *got = ChooseTrafficSpeaker({address, driver, model}, kind, table, rows.data(), rows.size(), &c);
        return c;
    }
    static SpeakerTable table;
    std::vector<CharacterRow> rows = {
        {"Vm1", "traffic1", 0x11}, {"Vm2", "traffic2", 0x22}, {"Vf1", "traffic3", 0x33},
        {"Vf2", "traffic4", 0x44}, {"lkp", "lkp", 0x55},      {"hurlo", "hurlo", 0x66},
    };
};
SpeakerTable ChooseSpeaker::table;

TEST_F(ChooseSpeaker, APlacedDriverWithLinesOfThatKindSpeaksHimself)
{
    bool got = false;
    const SpeakerChoice c = Choose("lkp", "sedanA", 0x1000, kMinorCrash, &got);
    ASSERT_TRUE(got);
    EXPECT_TRUE(c.ownDriver);
    EXPECT_EQ(c.by, VoiceBy::OwnDriver);
    EXPECT_STREQ(c.speaker->id, "lkp");
    EXPECT_EQ(c.uid, 0x55u);
    // Without lines of the kind asked, his sex picks a generic voice.
    const SpeakerChoice w = Choose("lkp", "sedanB", 0x1000, kCarWay, &got);
    ASSERT_TRUE(got);
    EXPECT_FALSE(w.ownDriver);
    EXPECT_EQ(w.by, VoiceBy::DriverSex) << "male by his name, though the car is a female one";
    EXPECT_STREQ(w.speaker->id, "vm1");
}

TEST_F(ChooseSpeaker, TheDriversSexThenTheCarModelPickTheGenericVoiceByAddressBitFour)
{
    struct Case {
        const char* driver;
        const char* model;
        uint32_t address;
        const char* voice;
        uint64_t uid;
        VoiceBy by;
        bool special;
    } cases[] = {
        {"tovia", "sedanA", 0x1000, "vf1", 0x33, VoiceBy::DriverSex, false},
        {"hurlo", nullptr, 0x1010, "vm2", 0x22, VoiceBy::DriverSex, false},  // bit 4 set: the second voice
        {nullptr, "SEDANA", 0x1000, "vm1", 0x11, VoiceBy::CarModel, false},
        {"", "compactA", 0x1000, "vf1", 0x33, VoiceBy::CarModel, false},
        {"stranger", "taxiA", 0x1010, "vm2", 0x22, VoiceBy::CarModel, false},
        {nullptr, "icecream", 0x1000, "vm1", 0x11, VoiceBy::CarModel, true},
        {nullptr, "witchcar", 0x1000, "vf1", 0x33, VoiceBy::CarModel, true},
        // vf2 has no car-in-the-way line: the other female voice
        {nullptr, "sedanB", 0x1010, "vf1", 0x33, VoiceBy::CarModel, false},
    };
    for (const Case& c : cases) {
        bool got = false;
        const SpeakerChoice s = Choose(c.driver, c.model, c.address, kCarWay, &got);
        ASSERT_TRUE(got) << c.model;
        EXPECT_STREQ(s.speaker->id, c.voice) << (c.driver ? c.driver : "") << "/" << c.model;
        EXPECT_EQ(s.uid, c.uid) << c.model;
        EXPECT_EQ(s.by, c.by) << c.model;
        EXPECT_EQ(s.special, c.special) << c.model;
        EXPECT_FALSE(s.ownDriver);
    }
}

TEST_F(ChooseSpeaker, NobodyKnownNoRoleOrAZeroUidChooseNobody)
{
    bool got = true;
    SpeakerChoice c = Choose("stranger", "tank", 0x1000, kCarWay, &got);
    EXPECT_FALSE(got);
    EXPECT_EQ(c.by, VoiceBy::Unknown);
    EXPECT_FALSE(c.special);
    rows[2].uid = 0;  // traffic3's UID not set
    c = Choose("tovia", "sedanA", 0x1000, kCarWay, &got);
    EXPECT_FALSE(got);
    EXPECT_EQ(c.by, VoiceBy::DriverSex) << "the voice was known, its role gave nothing";
    rows.erase(rows.begin());  // no traffic1 row
    Choose(nullptr, "sedanA", 0x1000, kCarWay, &got);
    EXPECT_FALSE(got);
    // The placed driver's own row with a zero UID: not his own voice.
    rows.push_back({"lkp", "lkp2", 0});
    c = Choose("lkp2", "taxiA", 0x1010, kMinorCrash, &got);
    EXPECT_TRUE(got);
    EXPECT_FALSE(c.ownDriver);
    EXPECT_STREQ(c.speaker->id, "vm2");
}

TEST(NearMissRoll, SeededFromTheTickThenTheGeneratorShiftedAndTakenModuloAHundred)
{
    LineRoll roll{};
    // Worked: seed 1000 | 1 = 1001; seed = seed * 1664525 + 1013904223 (mod 2^32) five times:
    // 9FBEFC34, 12B27A03, 36675786, B8A3C92D, 844D18A8; (seed >> 8) % 100.
    const uint32_t expected[] = {16, 38, 99, 53, 88};
    for (uint32_t e : expected) EXPECT_EQ(NextLineRoll(roll, 1000), e);
    EXPECT_EQ(roll.seed, 0x844D18A8u);
    // The tick seeds only the first roll.
    LineRoll again{};
    NextLineRoll(again, 1001);
    EXPECT_EQ(NextLineRoll(again, 77777), 38u);
    LineRoll edge{};
    for (int i = 0; i < 500; ++i) {
        EXPECT_FALSE(LineRollWins(edge, 5, 0));
        EXPECT_TRUE(LineRollWins(edge, 5, 100));
    }
    LineRoll worked{};
    EXPECT_TRUE(LineRollWins(worked, 1000, 17)) << "16 < 17";
    EXPECT_FALSE(LineRollWins(worked, 1000, 38)) << "38 is not below 38";
}

TEST(NearMissCoolDown, AScareWithinThreeSecondsRefreshesAndTheOldestEntryIsReplaced)
{
    ScareTable t{};
    EXPECT_TRUE(NoteScare(t, 0xA0, 10000));
    EXPECT_FALSE(NoteScare(t, 0xA0, 12999)) << "within 3 s";
    EXPECT_FALSE(NoteScare(t, 0xA0, 15998)) << "the tick was refreshed at 12999";
    EXPECT_TRUE(NoteScare(t, 0xA0, 19000)) << "3 s after the last";
    // Fill the table: the oldest entry goes first (the first of equals: the zero ticks).
    ScareTable u{};
    for (uint32_t i = 0; i < 16; ++i) EXPECT_TRUE(NoteScare(u, 0x100 + i, 50000 + i));
    EXPECT_EQ(u.object[0], 0x100u) << "the first empty entry taken first";
    EXPECT_TRUE(NoteScare(u, 0x200, 50020));
    EXPECT_EQ(u.object[0], 0x200u) << "the oldest (50000) replaced";
    EXPECT_TRUE(NoteScare(u, 0x100, 50021)) << "forgotten with its entry";
    EXPECT_EQ(u.object[1], 0x100u) << "the next oldest (50001) replaced";

    CrashCoolDown last{};
    EXPECT_TRUE(NoteCrash(last, 0xC0, 1000));
    EXPECT_FALSE(NoteCrash(last, 0xC0, 3999));
    EXPECT_FALSE(NoteCrash(last, 0xC0, 6998));
    EXPECT_TRUE(NoteCrash(last, 0xC1, 6999)) << "another car";
    EXPECT_TRUE(NoteCrash(last, 0xC0, 7000));
}

TEST(NearMissReport, SuffixesAndTheNamedSpeakers)
{
    EXPECT_STREQ(MissASuffix(5), "");
    EXPECT_STREQ(MissASuffix(4), " (5 expected)");
    EXPECT_STREQ(WreckSuffix(42), "");
    EXPECT_STREQ(WreckSuffix(0), " (42 expected)");
    EXPECT_STREQ(MissPSuffix(59), "");
    EXPECT_STREQ(MissPSuffix(58), " (59 expected)");
    EXPECT_STREQ(MissPSuffix(0), " - NONE: installed after the lines were named, nothing can play");

    static SpeakerTable t;
    memset(&t, 0, sizeof t);
    RecordSpeakerLine(t, "vm1", kMinorCrash, 1);
    RecordSpeakerLine(t, "lkp", kMinorCrash, 2);
    RecordSpeakerLine(t, "lkp", kBigCrash, 3);
    RecordSpeakerLine(t, "VF2", kBigCrash, 4);
    RecordSpeakerLine(t, "zeb", kDoor, 5);
    char text[512];
    FormatNamedSpeakers(t, text, sizeof text);
    EXPECT_STREQ(text, "lkp 1/1, zeb 0/0");
    // Items go on while the text is below 370 characters: the first of 40 ids of 7 takes 11
    // characters ("sp00000 0/0"), each further one 13 (", " before it): 28 items make 362, so a
    // 29th goes on (375) and a 30th does not.
    memset(&t, 0, sizeof t);
    for (int i = 0; i < 40; ++i) {
        char id[16];
        snprintf(id, sizeof id, "sp%05d", i);
        RecordSpeakerLine(t, id, kDoor, i);
    }
    FormatNamedSpeakers(t, text, sizeof text);
    EXPECT_EQ(strlen(text), 11u + 28u * 13u) << text;
}

}  // namespace
