// Loader pacing's menu switch with real key presses, on the picture display (nothing else takes
// its keys there): the stand-in host with the real DLL, the menu opened, "Performance" entered
// and "Load Smoothing" switched off and on again, and what the host's loader read from
// gYieldTime every frame (pacing_session.h).
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "pacing_session.h"
#include "record.h"

namespace {

using pacing::Keys;
using pacing::kVanilla;
using pacing::Law;
using pacing::ReadsAre;
using pacing::Session;

// The menu: open it, Up three times (round to "Performance"), Enter, and on "Load Smoothing"
// Left switches it off, Right on again. Each key is seen by the service thread before the next
// goes down: the dump key's line shows a pass that read the key down, and one that read it up.
std::string MenuKeys(int offFrame, int onFrame)
{
    constexpr int kMenu = 0x9A, kDump = 0x9B;
    std::string keys;
    char a[160];
    const auto seen = [&](int frame) {
        snprintf(a, sizeof a, " --hold-key \"0x%X@%d=HOTKEY dump:\"", kDump, frame);
        keys += a;
    };
    snprintf(a, sizeof a, " --key-down 0x%X@%d", kMenu, offFrame);
    keys += a;
    seen(offFrame);
    for (int vk : {0x26, 0x26, 0x26, 0x0D}) {
        snprintf(a, sizeof a, " --key-down 0x%X@%d", vk, offFrame);
        keys += a;
        seen(offFrame);
        snprintf(a, sizeof a, " --key-up 0x%X@%d", vk, offFrame);
        keys += a;
        seen(offFrame);
    }
    snprintf(a, sizeof a, " --hold-key \"0x25@%d=[yield] load smoothing -> OFF (vanilla quantum)\"", offFrame);
    keys += a;
    snprintf(a, sizeof a, " --hold-key \"0x27@%d=[yield] load smoothing -> on\"", onFrame);
    keys += a;
    return keys;
}

// Switched off from the menu the retail quantum is back at once and stays: neither the fixed
// quantum nor the sweep writes anything until the switch is on again.
TEST(LoaderPacing, SwitchedOffFromTheMenuItStaysOffUntilSwitchedOn)
{
    const struct {
        const char* why;
        Keys keys;
    } cases[] = {
        {"a fixed quantum beside the share", {30, 2000, 150, 0, true}},
        {"the sweep", {30, 0, 150, 1, true}},
    };
    constexpr int kOff = 20, kOn = 35, kFrames = 45;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const Session s = pacing::Play(pacing::IniOf(c.keys) + "hotkey_dump=155\n[hotkeys]\nmenu=154\n",
                               "--load-work-us 1000 --frame-ms 4 --frames " + std::to_string(kFrames) + MenuKeys(kOff, kOn));
        ASSERT_TRUE(s.play.Ended());
        ASSERT_TRUE(s.play.Logged("[yield] load smoothing -> OFF (vanilla quantum)"));
        ASSERT_TRUE(s.play.Logged("[yield] load smoothing -> on"));
        for (const auto& k : s.play.Tagged("key")) {
            if (k.Has("timeout")) {
                EXPECT_EQ(k.Get("timeout"), "0") << k.line;
            }
        }
        // On, before the switch: the share's quantum at 4 ms frames (the sweep's first row: 8 %).
        const uint32_t paced = Law(c.keys, c.keys.sweep ? 8 : 30, 4.0);
        std::map<int, uint32_t> before, off, again;
        for (int n = 5; n < kOff; ++n) before[n] = paced;
        for (int n = kOff; n < kOn; ++n) off[n] = kVanilla;
        for (int n = kOn + 1; n <= kFrames; ++n) again[n] = paced;
        EXPECT_TRUE(ReadsAre(s, before)) << "on";
        EXPECT_TRUE(ReadsAre(s, off)) << "off from the menu";
        EXPECT_TRUE(ReadsAre(s, again)) << "on again from the next tick";
    }
}

}  // namespace
