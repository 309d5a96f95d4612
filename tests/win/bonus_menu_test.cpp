// The bonus game menu's prompts in the stand-in host with the real DLL: where the stand-in's
// record puts the menu's two prompt groups after each message, what the menu's caller got back
// from HandleMessage through the DLL, and the menu left exactly as the host laid it out when its
// slot or its method differs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "win_harness.h"

namespace {

// The stand-in's prompts and their retail places (standin/host/bonus_menu.cpp).
constexpr int kAcceptX = 40, kBackX = 520, kPromptY = 440;
constexpr char kHooked[] = "[hud] bonus game menu prompts hooked (HandleMessage vtable slot).";
constexpr char kNotHooked[] = "[hud] bonus game menu prompts NOT hooked - slot or HandleMessage does not match retail.";

// The prompts' offset by the rules for a W x H client area: the extra HUD units on each side,
// e = floor((W x 480 / H - 640) x 0.5 + 0.5), then min(max(144, e), e + 90) when e is above 0.
struct Prompts {
    int edge, offset;
};

Prompts Expected(int w, int h)
{
    const int e = std::max(0, static_cast<int>(std::floor((w * 480.0 / h - 640) * 0.5 + 0.5)));
    return {e, e > 0 ? std::min(std::max(144, e), e + 90) : 0};
}

struct Session {
    std::vector<rec::Event> events;
    std::vector<std::string> log;
    size_t LogCount(const std::string& text) const
    {
        size_t n = 0;
        for (const auto& l : log) n += l.find(text) != std::string::npos;
        return n;
    }
    std::vector<rec::Event> At(const char* tag, int frame) const
    {
        std::vector<rec::Event> out;
        for (const auto& e : rec::WithTag(events, tag))
            if (atoi(e.Get("n").c_str()) == frame) out.push_back(e);
        return out;
    }
};

Session Play(int w, int h, const std::string& args, const std::string& signal)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", std::string("[debug]\nlog=1\n") + harness::kNoDirect3DHooks);
    auto run = dir.RunHost("--hud --bonus-menu --window-client --window-size " + std::to_string(w) + "," +
                               std::to_string(h) + " --wait \"" + signal + "\" " + args,
                           60000);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0u);
    Session s;
    s.events = rec::Parse(dir.HostRecord());
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    for (const auto& e : rec::WithTag(s.events, "wait")) EXPECT_EQ(e.Get("timeout"), "0") << e.line;
    const auto client = rec::First(s.events, "window_client");
    EXPECT_TRUE(client);
    if (client) {
        EXPECT_EQ(atoi(client->Get("w").c_str()), w);
        EXPECT_EQ(atoi(client->Get("h").c_str()), h);
    }
    return s;
}

std::string ClientSignal(int w, int h)
{
    return "log:[hud] client " + std::to_string(w) + "x" + std::to_string(h) + " ";
}

// Every message of the session: the caller got the method's own answer back, with the registers
// it keeps, the method's ECX, EDX and flags, the stack as the method left it and the x87 stack
// as deep as before; both prompts moved by `offset` (0: where the host put them).
void ExpectFrames(const Session& s, int frames, int offset, uint32_t message)
{
    const auto sends = rec::WithTag(s.events, "bonus_send");
    ASSERT_EQ(sends.size(), static_cast<size_t>(frames));
    for (int n = 1; n <= frames; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const auto answers = s.At("bonus_answer", n);
        const auto send = s.At("bonus_send", n);
        ASSERT_EQ(answers.size(), 1u);
        ASSERT_EQ(send.size(), 1u);
        const rec::Event& a = answers[0];
        const rec::Event& c = send[0];
        EXPECT_EQ(strtoul(a.Get("msg").c_str(), nullptr, 10), message);
        EXPECT_EQ(a.Get("second"), "A2");
        EXPECT_EQ(a.Get("third"), "A3");
        EXPECT_EQ(c.Get("result"), a.Get("answer")) << c.line;
        EXPECT_EQ(c.Get("ecx"), "0C0C0C0C") << c.line;
        EXPECT_EQ(c.Get("edx"), "0C0C0C0C") << c.line;
        EXPECT_EQ(c.Get("ebx"), "0B0B0B0B") << c.line;
        EXPECT_EQ(c.Get("esi"), "05050505") << c.line;
        EXPECT_EQ(c.Get("edi"), "0D0D0D0D") << c.line;
        EXPECT_EQ(c.Get("ebp"), "0E0E0E0E") << c.line;
        EXPECT_EQ(c.Get("flags"), "8D5") << c.line;
        EXPECT_EQ(c.Get("stack"), "0") << c.line;
        EXPECT_EQ(c.Get("x87_before"), "1") << c.line;
        EXPECT_EQ(c.Get("x87_after"), "1") << c.line;
        int accept = -1, back = -1;
        for (const auto& g : s.At("bonus_group", n)) {
            EXPECT_EQ(atoi(g.Get("y").c_str()), kPromptY) << g.line;
            (g.Get("name") == "accept" ? accept : back) = atoi(g.Get("x").c_str());
        }
        EXPECT_EQ(accept, kAcceptX + offset);
        EXPECT_EQ(back, kBackX + offset);
    }
}

struct SizeCase {
    int w, h;
};

class BonusMenuPrompts : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BonusMenuPrompts, FollowTheEdgesAndTheCallerKeepsTheMethodsAnswer)
{
    const SizeCase c = GetParam();
    const Prompts p = Expected(c.w, c.h);
    const Session s = Play(c.w, c.h, "--frames 3", ClientSignal(c.w, c.h));
    ExpectFrames(s, 3, p.offset, 0);
    EXPECT_EQ(s.LogCount(kHooked), 1u);
    // the slot holds the DLL's method now
    for (const auto& e : rec::WithTag(s.events, "bonus_send")) EXPECT_NE(e.Get("slot"), "00496E80") << e.line;
    char line[96];
    snprintf(line, sizeof line, "[hud] bonus game menu: edge %d, prompts %+d, 2 of 2 moved.", p.edge, p.offset);
    EXPECT_EQ(s.LogCount(line), 1u) << line;
}

// 4:3 (no edge), 16:9 (edge 107: the prompts' least offset 144), 1260x540 (edge 240, beyond 144).
INSTANTIATE_TEST_SUITE_P(Sizes, BonusMenuPrompts,
                         ::testing::Values(SizeCase{640, 480}, SizeCase{1280, 720}, SizeCase{1260, 540}),
                         [](const auto& p) { return std::to_string(p.param.w) + "x" + std::to_string(p.param.h); });

TEST(BonusMenuMessages, OnlyMessageZeroLaysThePromptsOut)
{
    const Session s = Play(1280, 720, "--frames 3 --bonus-message 5", ClientSignal(1280, 720));
    ExpectFrames(s, 3, 0, 5);
    EXPECT_EQ(s.LogCount(kHooked), 1u);
    EXPECT_EQ(s.LogCount("[hud] bonus game menu:"), 0u);
}

// A new menu every frame, the one before freed: each is laid out anew, and the groups of the
// menus before leave the group table rather than fill it.
TEST(BonusMenuMessages, ANewMenuReplacesTheRememberedGroups)
{
    constexpr int kFrames = 24;
    const Session s =
        Play(1280, 720, "--frames " + std::to_string(kFrames) + " --bonus-remake-every 1", ClientSignal(1280, 720));
    ASSERT_EQ(rec::WithTag(s.events, "bonus_made").size(), static_cast<size_t>(kFrames));
    ExpectFrames(s, kFrames, Expected(1280, 720).offset, 0);
    EXPECT_EQ(s.LogCount("[hud] bonus game menu: edge 107, prompts +144, 2 of 2 moved."), static_cast<size_t>(kFrames));
    EXPECT_EQ(s.LogCount("[hud] group table FULL"), 0u);
}

struct MismatchCase {
    const char* name;
    const char* bytes;  // --host-bytes ADDR:HEX of a build that does the same
    const char* slot;   // what the slot holds
};

class BonusMenuMismatch : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(BonusMenuMismatch, LeavesTheSlotAndThePromptsAsTheHostHasThem)
{
    const MismatchCase c = GetParam();
    // Its frames wait for the line and for the window's measure, as every session here does: a
    // measure taken before the window was up is taken again a second later, and the layout of
    // the frames before it would be made again then.
    const Session s = Play(1280, 720,
                           std::string("--frames 3 --wait \"log:") + kNotHooked + "\" --host-bytes " + c.bytes,
                           ClientSignal(1280, 720));
    EXPECT_EQ(s.LogCount(kNotHooked), 1u);
    EXPECT_EQ(s.LogCount(kHooked), 0u);
    // the gameplay HUD itself still goes wide
    EXPECT_EQ(s.LogCount("[hud] gameplay widescreen anchors applied to 15 edge groups."), 1u);
    ExpectFrames(s, 3, 0, 0);
    for (const auto& e : rec::WithTag(s.events, "bonus_send")) EXPECT_EQ(e.Get("slot"), c.slot) << e.line;
    EXPECT_EQ(s.LogCount("[hud] bonus game menu:"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, BonusMenuMismatch,
    ::testing::Values(
        // the slot holds the same method where another build has it
        MismatchCase{"Slot", "60D190:006F4900", "00496F00"},
        // the method closes on message 4Eh
        MismatchCase{"Method", "496E8A:4E", "00496E80"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
