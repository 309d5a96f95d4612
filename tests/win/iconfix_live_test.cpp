// The eye-blink and glow switches in-process: this binary carries the host's layout, so host
// code's Blinker::Update (0x464010), AnimatedIcon::Update (0x446940) and tMultiController::Advance
// (0x56FB40, the clock at the controller's +0x20) stand at their addresses and the patches go in
// for real; the test's own blinkers and icons share its controllers. The menu rows' setters act
// on the next update.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/settings.h"
#include "host_memory.h"
#include "render/fixes/iconfix.h"
#include "win_harness.h"

extern "C" {
extern uint32_t host_vt_MultiController[];
extern uint32_t host_vt_Icon[];
extern uint32_t host_GameInstance;
// The test reads slot 1 for the blink site and slot 2 for the shadow block, and both must still be
// zero at the end.
extern uint32_t standin_anim_faults[4];
void __cdecl standin_CallBlinkerUpdate(void* blinker, uint32_t ms);
void __cdecl host_Icon_Update(void* icon, uint32_t ms);
}

namespace {

// Laid out for 32-bit pointers: the vtable and seven words put clock at 0x20, and clock, two
// counters and four more words (28 bytes) put stamp at 0x3C. Resizing a filler array moves what
// follows it.
struct Controller {
    uint32_t vtable;
    uint32_t unused[7];
    float clock;  // +0x20
    uint32_t advances, flag;
    uint32_t unused2[4];
    uint32_t stamp;  // +0x3C
};
struct Blinker {
    uint32_t vtable, unused;
    Controller* controller;  // +8
    uint32_t field, seenMs, seenField, unused2[2];
};
struct Icon {
    uint32_t vtable;
    uint32_t unused[5];
    Controller* shadow;  // +0x18
    uint32_t unused2;
};
struct Game {
    uint32_t unused[5];
    uint32_t frameCount;  // +0x14
};

// Replaces the ini and loads it. The profile call with section, key and value all null makes
// Windows drop its cached copy of the file, so a later profile read sees the new text. A failed
// ASSERT leaves only this helper, not the test that called it.
void WriteIni(const std::string& text)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, "veltra.ini");
    ASSERT_TRUE(harness::WriteFile(path, text));
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
    LoadSettings();
}

TEST(IconFixLive, TheSwitchesActOnTheNextPassAndTheNextFrame)
{
    WriteIni("[gameplay]\nblink_fix=1\nicon_shadow_fix=1\n");
    {
        // The captured lines are compared as a whole, so an extra, missing or reordered line fails
        // too.
        hostmem::LogCapture log;
        InstallIconFix();
        EXPECT_EQ(log.Lines(),
                  (std::vector<std::string>{"[blinkfix] installed, ON: characters sharing a model advance their shared "
                                            "eye-blink once per update pass.",
                                            "[iconfix] installed, ON: AnimatedIcon shadow/glow controllers advance once "
                                            "per frame, like the icon controllers (phone booth glow, collector card "
                                            "shadows)."}));
    }
    ASSERT_TRUE(IsBlinkFixInstalled());
    ASSERT_TRUE(IsIconFixInstalled());

    Controller eyes{}, shadow{};
    eyes.vtable = shadow.vtable = reinterpret_cast<uint32_t>(host_vt_MultiController);
    Blinker blinkers[3] = {};
    for (Blinker& b : blinkers) b.controller = &eyes;
    // Array elements have rising addresses, so one call is one pass, and the next call's first
    // blinker, lower than the last one seen, opens another.
    const auto pass = [&](uint32_t ms) {
        for (Blinker& b : blinkers) standin_CallBlinkerUpdate(&b, ms);
    };
    pass(10);
    EXPECT_EQ(eyes.clock, 10.0f) << "once in the pass";
    SetBlinkFixEnabled(false);
    EXPECT_FALSE(IsBlinkFixEnabled());
    pass(10);
    // 10 from the first pass plus 3 * 10 with the switch off. The pass after it adds a single 10
    // for 50, and the advances are 1 + 3 + 1 = 5.
    EXPECT_EQ(eyes.clock, 40.0f) << "once per character, as shipped";
    SetBlinkFixEnabled(true);
    pass(10);
    EXPECT_EQ(eyes.clock, 50.0f);
    EXPECT_EQ(eyes.advances, 5u);
    EXPECT_EQ(eyes.flag, 1u);
    for (const Blinker& b : blinkers) EXPECT_EQ(b.seenMs, 10u) << "the entry's replaced load";

    Game game{};
    game.frameCount = 7;
    // The global points at a local, so it has to be zeroed before the test returns. The checks in
    // between are EXPECTs, which carry on after a failure and so reach that reset.
    host_GameInstance = reinterpret_cast<uint32_t>(&game);
    Icon icons[2] = {};
    for (Icon& i : icons) {
        i.vtable = reinterpret_cast<uint32_t>(host_vt_Icon);
        i.shadow = &shadow;
    }
    const auto frame = [&](uint32_t ms) {
        for (Icon& i : icons) host_Icon_Update(&i, ms);
        game.frameCount += 1;
    };
    // The count rises after the icons update, so the three frames run at counts 7, 8 and 9. The
    // clock goes to 16, then 16 + 2 * 16 = 48, then 48 + 17 = 65.
    frame(16);
    EXPECT_EQ(shadow.clock, 16.0f) << "once in the frame";
    EXPECT_EQ(shadow.stamp, 7u);
    SetIconFixEnabled(false);
    EXPECT_FALSE(IsIconFixEnabled());
    frame(16);
    EXPECT_EQ(shadow.clock, 48.0f) << "once per icon, as shipped";
    SetIconFixEnabled(true);
    frame(17);
    EXPECT_EQ(shadow.clock, 65.0f);
    EXPECT_EQ(shadow.stamp, 9u);
    host_GameInstance = 0;

    EXPECT_EQ(standin_anim_faults[1], 0u) << "the blink site's callers kept their registers, stack and x87 depth";
    EXPECT_EQ(standin_anim_faults[2], 0u) << "the shadow block's callers likewise";
}

}  // namespace
