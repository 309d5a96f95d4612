// Voiced tutorial tips in the stand-in game with the real DLL: the host queues a tip, its queue
// asks the coordinator (through the installed patch) to play the tip's conversation, which the
// stand-in plays for --tip-line-ms and then reports done to the tutorial manager; the tip
// screen's Accept is recorded each time it shows or hides.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"
#include "record_checks.h"
#include "text_bible_file.h"

namespace {

std::string Hex(int32_t key)
{
    char text[16];
    snprintf(text, sizeof text, "%08X", static_cast<unsigned>(key));
    return text;
}

int32_t Key(const std::string& text)
{
    uint32_t h = 0;
    for (char c : text) h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(c));
    return static_cast<int32_t>(h);
}

struct Case {
    const char* what;
    const char* delay;
    unsigned lineMs;
    bool playingWhenShown;  // Accept shows while the line still plays
    unsigned atLeastMs;     // after the line began
};

// Delay 2 s with a long line: Accept at 2 s while Kesh still talks. Delay -1 with a short line:
// Accept at the line's end, by the host's own clear.
TEST(TutorialVoiceSession, AcceptShowsAtTheDelayOrAtTheLinesEnd)
{
    const Case cases[] = {
        {"2 s, a long line", "2", 60000, true, 2000},
        {"-1, a short line", "-1", 600, false, 600},
    };
    for (const Case& c : cases) {
        harness::GameDir dir;
        const game::Play p = game::Run(dir, std::string("[gameplay]\ntutorial_accept_delay=") + c.delay + "\n",
                                       "--frames 3 --frame-ms 16 --realtime --dialog 1:231 --tips 2:2 --tip-line-ms " +
                                           std::to_string(c.lineMs) + " --until tutorial:accept:1");
        ASSERT_TRUE(p.Ended()) << c.what;
        const auto plays = p.Tagged("tip_play");
        ASSERT_EQ(plays.size(), 1u) << c.what;
        EXPECT_EQ(plays[0].Get("tip"), "2");
        EXPECT_EQ(plays[0].Get("key"), Hex(Key("startxbx"))) << "row 2 by the Xbox key";
        const auto accepts = p.Tagged("tip_accept");
        ASSERT_EQ(accepts.size(), 2u) << c.what;
        EXPECT_EQ(accepts[0].Get("shown"), "0") << "hidden while the line plays";
        EXPECT_EQ(accepts[1].Get("shown"), "1");
        EXPECT_EQ(accepts[1].Get("playing"), c.playingWhenShown ? "1" : "0") << c.what;
        EXPECT_GE(accepts[1].Num("since_play_ms"), c.atLeastMs) << c.what;
        EXPECT_EQ(p.Tagged("tip_end").size(), c.playingWhenShown ? 0u : 1u) << c.what;
        const auto queue = p.Tagged("tip_queue");
        ASSERT_EQ(queue.size(), 1u);
        EXPECT_EQ(queue[0].Get("regs_kept"), "1");
        EXPECT_EQ(p.CountStarting("[tutorialvoice] ARMED - "), 1) << c.what;
        EXPECT_EQ(p.CountStarting("[tutorialvoice] session: 1 tip(s) voiced, "), 1) << c.what;
    }
}

// A coordinator that faults on event 213: the voice off for the session and the tip's Accept
// shown at once by the host's own clear; the next tip is text only.
TEST(TutorialVoiceSession, AFaultTurnsTheVoiceOffForThisRun)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "[gameplay]\ntutorial_voice=1\n",
                                   "--frames 6 --dialog 1:231 --tips 2:5,5:3 --dialog-fault 213 --until tutorial:shown:2");
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(p.Count("[tutorialvoice] DialogCoordinator::HandleEvent faulted on tip 5 - tutorial voice switched off for "
                      "this session."),
              1);
    EXPECT_TRUE(p.Tagged("tip_play").empty());
    const auto accepts = p.Tagged("tip_accept");
    ASSERT_GE(accepts.size(), 2u);
    for (const auto& a : accepts) EXPECT_EQ(a.Get("shown"), "1") << a.line;
}

// ---- the tip screen's wording and the HUD's prompt

// The record's text: four hex digits a character.
std::string HexText(const std::u16string& text)
{
    std::string out;
    char one[8];
    for (char16_t c : text) {
        snprintf(one, sizeof one, "%04X", static_cast<unsigned>(c));
        out += one;
    }
    return out;
}

void WriteBible(const harness::GameDir& dir, const std::string& relative, const std::vector<bible::Language>& languages)
{
    std::string path = dir.Path();
    for (size_t from = 0, at; (at = relative.find('\\', from)) != std::string::npos; from = at + 1)
        CreateDirectoryA((path + relative.substr(0, at)).c_str(), nullptr);
    ASSERT_TRUE(dir.Write(relative, bible::File(languages)));
}

bible::Language Lang(uint8_t code, std::vector<bible::Entry> entries)
{
    bible::Language l;
    l.code = code;
    l.name = std::string(1, static_cast<char>(code));
    l.entries = std::move(entries);
    return l;
}

// The game in Spanish (--language S): tips 2 and 4 on the tip screen. The console Spanish has
// tip 2 with its jump mark before a blank and a PS2 variant; tip 4 only in the PC bible. Each
// style as the player set it: what the screen showed, and the exit report's counts as the
// record's.
TEST(TutorialWordingSession, TheTipScreenShowsTheConsoleWordingOfTheGamesLanguage)
{
    const struct {
        const char* style;
        std::u16string tip2;
        int console, variants, icons;
    } cases[] = {
        {"1", u"Pulsa \u00A3 para saltar", 1, 0, 1},
        {"2", u"PS2: \u00A1Salta ya", 1, 1, 0},
        {"0", u"Pulsa Espacio", 0, 0, 0},
    };
    for (const auto& c : cases) {
        harness::GameDir dir;
        WriteBible(dir, "art\\frontend\\scrooby\\resource\\txtbible\\srr2.p3d",
                   {Lang('E', {{"TUTORIAL_002", u"Press Space"}}),
                    Lang('S', {{"TUTORIAL_002", u"Pulsa Espacio"}, {"TUTORIAL_004", u"Cuidado"}})});
        WriteBible(dir, "art\\frontend\\scrooby2\\resource\\txtbible\\srr2.p3d",
                   {Lang('S', {{"TUTORIAL_002", u"Pulsa \u00A1 para saltar"},
                               {"TUTORIAL_002_(PS2)", u"PS2: \u00A1Salta ya"}})});
        const game::Play p = game::Run(dir, std::string("[gameplay]\ntutorial_voice=") + c.style + "\n",
                                       "--frames 8 --dialog 1:231 --language S --tips 2:2,4:4 --tip-line-ms 0 "
                                       "--until tutorial:text:2");
        ASSERT_TRUE(p.Ended()) << c.style;
        const auto texts = p.Tagged("tip_text");
        ASSERT_EQ(texts.size(), 2u) << c.style;
        EXPECT_EQ(texts[0].Get("tip"), "2");
        EXPECT_EQ(texts[0].Get("text"), HexText(c.tip2)) << c.style;
        EXPECT_EQ(texts[1].Get("text"), HexText(u"Cuidado")) << "no console text: the game's own";
        for (const auto& i : p.Tagged("tip_intro")) EXPECT_EQ(i.Get("regs_kept"), "1");
        int shownConsole = 0;
        for (const auto& t : texts) shownConsole += t.Get("text") != HexText(u"Pulsa Espacio") && t.Get("text") != HexText(u"Cuidado");
        EXPECT_EQ(shownConsole, c.console) << c.style;
        char line[300];
        snprintf(line, sizeof line,
                 "[tutorialvoice] tutorial text: %d tip(s) shown in console wording (%d with a PS2/GameCube variant), %d "
                 "jump icon(s) restored, 0 left as the game's own (language not found).",
                 c.console, c.variants, c.icons);
        EXPECT_EQ(p.Count(line), 1) << c.style;
    }
}

// Four HUD builds, the page offering the console picture in the first and the third: +2ECh holds
// the picture where it is offered, the text elsewhere; the pulse gets the picture's values
// (0.25, 500) and the text's (0.1, 600) build by build. Without the feature the host's text and
// pulse every time.
TEST(HudPromptSession, TheConsolePicturePulsesWhereThePageSuppliesIt)
{
    for (bool on : {true, false}) {
        harness::GameDir dir;
        const game::Play p = game::Run(dir, on ? "" : "hooks_off=TutorialVoice\n",
                                       "--frames 8 --hud-sprite 1010 --until tutorial:hud:4");
        ASSERT_TRUE(p.Ended()) << on;
        const auto builds = p.Tagged("hud_prompt");
        const auto pulses = p.Tagged("hud_pulse");
        ASSERT_EQ(builds.size(), 4u) << on;
        ASSERT_EQ(pulses.size(), 4u) << on;
        for (size_t i = 0; i < 4; ++i) {
            const bool sprite = on && i % 2 == 0;
            EXPECT_EQ(builds[i].Get("offered"), i % 2 == 0 ? "1" : "0");
            EXPECT_EQ(builds[i].Get("slot"), sprite ? "sprite" : "text") << on << i;
            EXPECT_EQ(builds[i].Get("page_kept"), "1");
            EXPECT_EQ(builds[i].Get("regs_kept"), "1") << on << i;
            EXPECT_EQ(builds[i].Get("bases_right"), "1") << on << i;
            EXPECT_EQ(pulses[i].Get("obj"), sprite ? "sprite" : "text") << on << i;
            EXPECT_EQ(pulses[i].Get("first"), "0");
            EXPECT_EQ(pulses[i].Get("second"), sprite ? "0.25" : "0.1") << on << i;
            EXPECT_EQ(pulses[i].Get("third"), "1");
            EXPECT_EQ(pulses[i].Get("fourth"), sprite ? "500" : "600") << on << i;
        }
        EXPECT_EQ(p.Count("[tutorialvoice] HUD action prompt: 2 HUD(s) built with the console button sprite, 2 with the "
                          "PC text."),
                  on ? 1 : 0);
    }
}

}  // namespace
