// The voiced tutorials' rules and the menu button pictures' rules, natively: the keys against a
// loop of the test's own, the rows, the tips without a recording, the Accept delay, the host's
// settings file and the launcher's bindings.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "gameplay/pad_prompt_core.h"
#include "gameplay/tutorial_voice_core.h"

namespace {

// The host's key as a reader of the rule would write it: 64-bit arithmetic cut to 32 bits.
int32_t OwnKey(const std::string& text)
{
    // h stays below 2^32 after each pass, so h * 31 + c fits in 64 bits and the mask alone does
    // the wrapping. The casts through signed char matter: \xE9 adds -23, not 233, and a plain
    // unsigned add would give other keys for accented names.
    uint64_t h = 0;
    for (unsigned char c : text) h = (h * 31 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c)))) & 0xFFFFFFFFu;
    return static_cast<int32_t>(static_cast<uint32_t>(h));
}

TEST(TutorialVoiceKeys, NameAndSuffixAsOneTextWrappingIn32Bits)
{
    const struct {
        const char* name;
        const char* suffix;
    } cases[] = {{"start", "xbx"},     {"start", "ps2"}, {"interior", "ngc"}, {"timetrial", ""},
                 {"\xE9l\xE8ve", "xbx"},  // characters above 127 count signed
                 {"", ""},          {"incar", "xbx"}};
    for (const auto& c : cases)
        EXPECT_EQ(ConversationKey(c.name, c.suffix), OwnKey(std::string(c.name) + c.suffix)) << c.name << c.suffix;
    // These two are worked by hand, so they hold even if OwnKey and ConversationKey shared a
    // mistake: 'a' is 97, then 97 * 31 + 98 = 3105.
    EXPECT_EQ(ConversationKey("a", ""), 97);
    EXPECT_EQ(ConversationKey("ab", ""), 97 * 31 + 98);
}

TEST(TutorialVoiceKeys, TheRetailKeysPassAndTheFirstFlaggedDifferenceIsNamed)
{
    // Flagged rows get the key of their name plus "xbx". The others get 12345, a value that would
    // show up as a difference if the check looked at them.
    int32_t keys[kTutorialRows];
    for (int i = 0; i < kTutorialRows; ++i)
        keys[i] = kTutorialRowsExpected[i].flagged ? OwnKey(std::string(kTutorialRowsExpected[i].name) + "xbx")
                                                   : 12345;  // unflagged rows are not compared
    // Row -1 is the answer for "no difference".
    EXPECT_EQ(CheckRetailTutorialKeys(keys).row, -1);
    // Two flagged rows are wrong at once, so the answer also shows that the scan goes upwards and
    // stops at row 13. The stored and expected keys must come from that same row.
    keys[13] = OwnKey("interiorps2");  // "interior", flagged
    keys[18] = 7;                      // "incar", flagged, after it
    const TutorialKeyCheck c = CheckRetailTutorialKeys(keys);
    EXPECT_EQ(c.row, 13);
    EXPECT_EQ(c.stored, OwnKey("interiorps2"));
    EXPECT_EQ(c.expected, OwnKey("interiorxbx"));
}

TEST(TutorialVoiceRows, NameAndFlagBothDecide)
{
    // Pins the table itself: a row that gains or loses its flag changes which keys are compared
    // above.
    int flagged = 0;
    for (int i = 0; i < kTutorialRows; ++i) flagged += kTutorialRowsExpected[i].flagged;
    EXPECT_EQ(flagged, 7);
    // The name must match in full, with its case and without a trailing blank, and the flag counts
    // only as zero or non-zero, so 7 passes like 1. Rows 21 and -1 carry the name and flag that
    // pass for row 0 and are still refused, as is a null name.
    const struct {
        int row;
        const char* name;
        uint8_t flag;
        bool passes;
    } cases[] = {
        {0, "camera", 0, true},     {2, "start", 1, true},    {2, "start", 7, true},  // any non-zero flag
        {2, "start", 0, false},     {0, "camera", 1, false},  {16, "Nub", 0, true},  {16, "nub", 0, false},
        {20, "timetrial", 0, true}, {20, "timetrial ", 0, false}, {21, "camera", 0, false}, {-1, "camera", 0, false},
        {3, nullptr, 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TutorialRowMatches(c.row, c.name, c.flag), c.passes) << c.row << " " << (c.name ? c.name : "null");
}

TEST(TutorialVoiceTips, ElevenFourteenNineteenAndAboveTwentyHaveNoRecording)
{
    // Tip 20 is the last with a recording, so the loop crosses that edge and goes on well past it.
    for (uint32_t tip = 0; tip <= 40; ++tip) {
        const bool none = tip == 11 || tip == 14 || tip == 19 || tip >= 21;
        EXPECT_EQ(TutorialTipHasRecording(tip), !none) << tip;
    }
    // As a signed number this tip would be -1 and fall below 21, so the comparison has to stay
    // unsigned.
    EXPECT_FALSE(TutorialTipHasRecording(0xFFFFFFFFu));
}

TEST(TutorialVoiceDelay, SecondsTruncatedCappedAndBelowZeroWaitsThirty)
{
    // The setting is in seconds. 0.0015 s is 1.5 ms and gives 1, 31 s is capped at 30000, and a
    // negative setting means the full 30 seconds while 0 means no wait at all.
    const struct {
        float setting;
        uint32_t ms;
    } cases[] = {{-1.0f, 30000}, {2.0f, 2000}, {31.0f, 30000}, {30.0f, 30000}, {0.0f, 0}, {0.0015f, 1}, {2.5f, 2500}};
    for (const auto& c : cases) EXPECT_EQ(TutorialAcceptDelayMs(c.setting), c.ms) << c.setting;
    // The arguments are the present tick, the starting tick and the delay; the delay is over once
    // the difference reaches it, so 2000 is due and 1999 is not.
    EXPECT_FALSE(TutorialAcceptDue(1999, 0, 2000));
    EXPECT_TRUE(TutorialAcceptDue(2000, 0, 2000));
    // 0xFFFFFC18 is 1000 ticks before the wrap, so at 1500 the unsigned difference is 2500.
    // Comparing now with start + delay in a wider type would break this.
    EXPECT_TRUE(TutorialAcceptDue(1500, 0xFFFFFC18u, 2000)) << "across the tick count's wrap";
    // Same start, 2000 ticks gone: one short of 2001.
    EXPECT_FALSE(TutorialAcceptDue(1000, 0xFFFFFC18u, 2001));
}

TEST(TutorialVoiceStyles, NamesSuffixesAndClamps)
{
    const char* names[] = {"Keyboard & Mouse", "Xbox", "PS2", "GameCube"};
    const char* suffixes[] = {"", "xbx", "ps2", "ngc"};
    for (int s = 0; s < 4; ++s) {
        EXPECT_STREQ(TutorialStyleName(s), names[s]);
        EXPECT_STREQ(TutorialStyleSuffix(s), suffixes[s]);
    }
    // A style out of range takes the first name on either side, unlike the clamp below, which
    // takes 9 to the nearest end, 3.
    EXPECT_STREQ(TutorialStyleName(4), names[0]);
    EXPECT_STREQ(TutorialStyleName(-1), names[0]);
    EXPECT_EQ(ClampTutorialStyle(-5), 0);
    EXPECT_EQ(ClampTutorialStyle(9), 3);
    EXPECT_EQ(ClampTutorialStyle(2), 2);
}

TEST(QuorbellIni, OnlyPlayerOnesYesBecomesNo)
{
    // Both controllers have the same line, so replacing every match would show at once in the
    // expected text.
    const std::string p1 = "[Options]\r\nx=1\r\n#Controller0\r\ndisabletutorials=yes\r\nvibration=1\r\n"
                           "#Controller1\r\ndisabletutorials=yes\r\n";
    const std::string big(kQuorbellIniReadMax, 'a');
    // The key and value are 20 characters, which makes the whole exactly one byte less than the
    // limit. They follow the filler directly, so the key is found without a line start before it.
    const std::string justUnder = std::string(kQuorbellIniReadMax - 1 - 20, 'a') + "disabletutorials=yes";
    const struct {
        const char* what;
        std::string in;
        QuorbellIniVerdict verdict;
        std::string out;
    } cases[] = {
        {"yes", p1, QuorbellIniVerdict::Switched,
         "[Options]\r\nx=1\r\n#Controller0\r\ndisabletutorials=no\r\nvibration=1\r\n#Controller1\r\ndisabletutorials=yes\r\n"},
        {"already no", "disabletutorials=no\r\n#Controller1\r\n", QuorbellIniVerdict::AlreadyOn, ""},
        {"after #Controller1", "#Controller1\r\ndisabletutorials=yes\r\n", QuorbellIniVerdict::NoLine, ""},
        {"no line", "[Options]\r\nx=1\r\n", QuorbellIniVerdict::NoLine, ""},
        {"the file's last three bytes", "a\r\ndisabletutorials=yes", QuorbellIniVerdict::Switched,
         "a\r\ndisabletutorials=no"},
        {"cut before the value ends", "disabletutorials=ye", QuorbellIniVerdict::AlreadyOn, ""},
        {"65535 bytes", big, QuorbellIniVerdict::Unreadable, ""},
        {"65534 bytes", justUnder, QuorbellIniVerdict::Switched,
         std::string(kQuorbellIniReadMax - 1 - 20, 'a') + "disabletutorials=no"},
        {"empty", "", QuorbellIniVerdict::Unreadable, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(SwitchQuorbellTutorialsOn(c.in.data(), c.in.size(), &out), c.verdict) << c.what;
        // What out holds after the other verdicts is left open; only a switched text is compared.
        if (c.verdict == QuorbellIniVerdict::Switched) {
            EXPECT_EQ(out, c.out) << c.what;
        }
    }
}

TEST(PadPrompt, LauncherButtonsBecomeFaceNumbers)
{
    // Buttons 16 to 19 give faces 0 to 3, and their neighbours 15 and 20 give -1. INT32_MIN as the
    // first binding counts as none, so the second acts; INT32_MIN + 16 has 16 in its low bits and
    // must not pass for face 0.
    const struct {
        int32_t first, second, face;
    } cases[] = {
        {16, -1, 0},  {17, -1, 1}, {18, -1, 2}, {19, -1, 3}, {20, -1, -1}, {15, -1, -1},
        {-1, 18, 2},  // the second binding when the first is none
        {-1, -1, -1}, {0, 18, -1},  // 0 is a binding of its own (another button)
        {INT32_MIN, 19, 3}, {INT32_MIN + 16, -1, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PadFaceOfLauncherButton(PadBindingThatActs(c.first, c.second)), c.face) << c.first << "," << c.second;
    // An absent key is written even when the wanted value is 0, so absence must not be read as 0.
    // Equal values need no write, -1 included.
    EXPECT_TRUE(PadKeyNeedsWrite(kPadKeyAbsent, 0));
    EXPECT_TRUE(PadKeyNeedsWrite(1, 0));
    EXPECT_FALSE(PadKeyNeedsWrite(-1, -1));
}

}  // namespace
