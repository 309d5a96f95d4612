// The host's Game object and the NPC work it spreads over frames. Options:
//   --game-at N        the game makes its Game object before frame N and stores it in its
//                      spInstance slot (0x6C8FC8); 0 (the default): never
//   --game-count C     the frame count the Game starts with (default 0)
//   --count-jump F:J   before frame F the count moves on by J, as a pause of J drawn frames leaves
//                      it (the world does not step while the game is paused)
//   --npcs K           the NPCs whose work is spread (default 8)
// The Game's mFrameCount (+0x14) counts drawn frames: one more after each frame, outside
// WPM::Update. In each step of the world NPC i is served when that count mod 4 is i mod 4.
// Record lines: "npcstep" per step (the count it saw, the simulated ms before and after it, the
// mask of NPCs served), "npcframe" after each frame's update (the count the host found there
// and its own), "npcs" at the end (each NPC's servings).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint32_t host_GameInstance;

namespace {

struct Game {
    uint8_t unused0[0x14];
    uint32_t mFrameCount;  // +0x14
    uint8_t unused1[0x40 - 0x18];
};
static_assert(sizeof(Game) == 0x40);
Game g_game;

int g_gameAt = 0;
uint32_t g_startCount = 0;
int g_jumpAt = 0;
uint32_t g_jumpBy = 0;
int g_npcs = 8;
bool g_made = false;
uint32_t g_own = 0;  // the count as the host keeps it, whatever was written there
std::vector<uint32_t> g_served;

}  // namespace

void NpcOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        const char* a = argv[i];
        const char* next = argv[i + 1];
        if (!strcmp(a, "--game-at")) g_gameAt = atoi(next);
        else if (!strcmp(a, "--game-count")) g_startCount = static_cast<uint32_t>(strtoul(next, nullptr, 10));
        else if (!strcmp(a, "--npcs")) g_npcs = atoi(next);
        else if (!strcmp(a, "--count-jump")) {
            char* rest = nullptr;
            g_jumpAt = static_cast<int>(strtol(next, &rest, 10));
            if (*rest == ':') g_jumpBy = static_cast<uint32_t>(strtoul(rest + 1, nullptr, 10));
        }
    }
    if (g_npcs < 1) g_npcs = 1;
    if (g_npcs > 32) g_npcs = 32;
    g_served.assign(static_cast<size_t>(g_npcs), 0);
}

void NpcBeforeFrame(int frame)
{
    if (g_gameAt > 0 && frame == g_gameAt && !g_made) {
        g_game.mFrameCount = g_own = g_startCount;
        g_made = true;
        host_GameInstance = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_game));
    }
    if (g_made && frame == g_jumpAt) {
        g_own += g_jumpBy;
        g_game.mFrameCount += g_jumpBy;
    }
}

void NpcStep(uint32_t elapsedMs, uint64_t simulatedMs)
{
    if (!g_made) return;
    const uint32_t count = g_game.mFrameCount;
    uint32_t mask = 0;
    for (int i = 0; i < g_npcs; ++i)
        if (count % 4 == static_cast<uint32_t>(i) % 4) {
            g_served[static_cast<size_t>(i)] += 1;
            mask |= 1u << i;
        }
    Record("npcstep count=%lu before_ms=%llu after_ms=%llu served=%lu", static_cast<unsigned long>(count),
           static_cast<unsigned long long>(simulatedMs - elapsedMs), static_cast<unsigned long long>(simulatedMs),
           static_cast<unsigned long>(mask));
}

void NpcAfterFrame(int frame)
{
    if (!g_made) return;
    Record("npcframe frame=%d count=%lu own=%lu", frame, static_cast<unsigned long>(g_game.mFrameCount),
           static_cast<unsigned long>(g_own));
    // The drawn frame is counted by the host's frame, outside the world's update.
    g_own += 1;
    g_game.mFrameCount += 1;
}

void NpcEnd()
{
    if (g_served.empty()) return;
    std::string list;
    for (uint32_t n : g_served) list += (list.empty() ? "" : ",") + std::to_string(n);
    Record("npcs made=%d served=%s", g_made ? 1 : 0, list.c_str());
}
