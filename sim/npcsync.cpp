// The NPC frame-count sync's Windows side: the search for the host's Game object, the reads and
// writes of its frame count through the guarded primitives, the lines and the report. The
// arithmetic is in npcsync_core.cpp.
#include "sim/npcsync.h"

#include <windows.h>

#include "core/guard.h"
#include "core/log.h"
#include "core/settings.h"
#include "sim/npcsync_core.h"

namespace {

// Game::spInstance, the host's slot for its Game singleton, at this offset from the image base
// (0x6C8FC8 in the retail image). The slot stays 0 until the game has made the object.
constexpr uintptr_t kGameSlotOffset = 0x2C8FC8;
// Game::mFrameCount: drawn frames, unsigned 32-bit.
constexpr uintptr_t kFrameCountOffset = 0x14;

enum class SearchState : uint8_t { NotArmed, Armed, Found };

struct NpcSync {
    SearchState state = SearchState::NotArmed;
    uintptr_t imageBase = 0;
    uintptr_t game = 0;
    uint32_t framesPolled = 0;
    // Written whole by the menu's thread, read once per frame by the host's.
    volatile uint8_t live = 1;
    NpcSyncCounts counts;
    bool liveLogged = false;
};
NpcSync g_npc;

uintptr_t FrameCountAt()
{
    return g_npc.game + kFrameCountOffset;
}

}  // namespace

void InstallNpcSync()
{
    g_npc.live = GetSettings()->debug_npc_sync ? 1 : 0;
    g_npc.imageBase = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
    g_npc.state = SearchState::Armed;
    Log("[npcsync] armed: will read Game* from baked spInstance slot %08X once the game creates it.",
        static_cast<unsigned>(g_npc.imageBase + kGameSlotOffset));
}

void TickNpcSyncSearch()
{
    if (g_npc.state != SearchState::Armed) return;
    g_npc.framesPolled += 1;
    uint32_t game = 0;
    if (!TryReadDword(g_npc.imageBase + kGameSlotOffset, &game) || game == 0) return;
    g_npc.game = game;
    g_npc.state = SearchState::Found;
    Log("[npcsync] Game* = %p from baked spInstance (frame %u) - substitution live, no scan needed.",
        reinterpret_cast<void*>(g_npc.game), g_npc.framesPolled);
}

bool NpcSyncBeginFrame(uint32_t* realCount)
{
    if (!g_npc.game || !g_npc.live) return false;
    uint32_t count = 0;
    if (!TryReadDword(FrameCountAt(), &count)) return false;
    *realCount = count;
    NpcSyncNoteRealCount(g_npc.counts, count);
    if (!g_npc.liveLogged) {
        g_npc.liveLogged = true;
        Log("[npcsync] substitution live: Game* %p, mFrameCount=+0x%X (currently %lu).",
            reinterpret_cast<void*>(g_npc.game), static_cast<unsigned>(kFrameCountOffset),
            static_cast<unsigned long>(count));
    }
    return true;
}

void NpcSyncStep(uint32_t tick)
{
    if (!g_npc.game) return;
    const uint32_t count = NpcSyncSubstitute(g_npc.counts, tick);
    SafeWrite(FrameCountAt(), &count, sizeof count);
}

void NpcSyncEndFrame(uint32_t realCount)
{
    if (!g_npc.game) return;
    SafeWrite(FrameCountAt(), &realCount, sizeof realCount);
}

int32_t NpcSyncGetFrameCount()
{
    if (!g_npc.game) return -1;
    uint32_t count = 0;
    if (!TryReadDword(FrameCountAt(), &count)) return -1;
    return static_cast<int32_t>(count);
}

bool IsNpcSyncActive()
{
    return g_npc.live != 0;
}

void SetNpcSyncActive(bool on)
{
    g_npc.live = on ? 1 : 0;
}

void LogNpcSyncState()
{
    if (g_npc.state == SearchState::NotArmed) return;
    Log("[npcsync] %s  Game*=%p  candidates=%u", g_npc.state == SearchState::Found ? "found" : "still searching",
        reinterpret_cast<void*>(g_npc.game), 0u);
}

void ReportNpcSync()
{
    Log("[npcsync] the substitute counter was re-based on the real frame count %lu time(s) (once at start, then once "
        "per Off -> On or pause; thousands would mean the fix is being undone).",
        static_cast<unsigned long>(g_npc.counts.rebases));
}
