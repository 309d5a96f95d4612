// Foreign-world detection. A map mod run through the outside launcher (its Hacks.dll is then in
// the process) can replace the host's world; many features are keyed to the retail world's
// names or rewrite code such mods rewrite too, and must stand down. At start-up the WorldScene
// constructor site is watched while the launcher may still be rewriting it, and three manager
// code ranges are compared with the executable on disk; the settled reading comes later, from
// the draw-distance tick.
#include "world/foreign_world.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "core/guard.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/outside.h"
#include "core/own_process.h"
#include "core/settings.h"
#include "world/foreign_world_core.h"

namespace {

constexpr DWORD kProbeWindowMs = 400;
constexpr DWORD kProbePollMs = 20;
// The world has settled this long after the first draw-distance tick.
constexpr DWORD kSettleMs = 5000;
constexpr uintptr_t kImageBase = 0x400000;

// WorldOwnerState: single bytes, each written by one side and read by the others.
struct WorldOwnerState {
    volatile uint8_t verdict;
    volatile uint8_t probeCleared;
    volatile uint8_t settled;
    volatile uint8_t pedCodeForeign;
    volatile uint8_t trafficCodeForeign;
    volatile uint8_t siteNotRetail;
    volatile uint8_t vanillaLineLogged;
    DWORD settleClock;  // 0: not started
    volatile LONG lastReportedKey = -1;
};

WorldOwnerState g;

bool LauncherLoaded()
{
    return GetModuleHandleA(outside::kHacksModule) != nullptr;
}

void ProbeConstructorSite(DWORD remembered)
{
    if (!LauncherLoaded()) {
        g.probeCleared = 1;
        if (remembered)
            Log("drawdist: early probe - no Dravik' launcher in this process, so no map mod can be loaded: the remembered "
                "traffic_conflict_seen is ignored this session (the 5-second read clears it).");
        return;
    }
    const DWORD t1 = GetTickCount();
    for (;;) {
        uint8_t site[7];
        if (ReadOwnProcess(kWorldSceneCtorSite, site, sizeof site) && memcmp(site, kWorldSceneCtorRetail, sizeof site) != 0) {
            g.verdict = 1;
            Log("drawdist: EARLY PROBE - the launcher rewrote the WorldScene ctor site within %lu ms of start (%02X %02X "
                "%02X %02X %02X %02X %02X): another mod owns this world. Peds, the ped slot lift and the traffic pool stand "
                "down BEFORE installing, on this launch too.",
                GetTickCount() - t1, site[0], site[1], site[2], site[3], site[4], site[5], site[6]);
            return;
        }
        if (GetTickCount() - t1 >= kProbeWindowMs) {
            g.probeCleared = 1;
            Log("drawdist: early probe - launcher present, ctor site still retail after 400 ms: no map mod detected at "
                "startup%s.",
                remembered ? " - the remembered traffic_conflict_seen is ignored this session" : "");
            return;
        }
        Sleep(kProbePollMs);
    }
}

// The first difference in one manager range, logged with the features it stands down.
bool RangeDiffers(const ManagerCodeRange& range, const char* standsDown)
{
    const uintptr_t at = FindFirstCodeDifference(range.start, range.end);
    if (!at) return false;
    Log("drawdist: startup check - another mod has already rewritten %s code (first difference from Quorbell.exe at %08X). "
        "%s stands down this launch; it is checked again every launch.",
        range.name, static_cast<unsigned>(at), standsDown);
    return true;
}

void CheckManagerCode(DWORD t0)
{
    const DWORD waited = GetTickCount() - t0;
    if (waited < kProbeWindowMs) Sleep(kProbeWindowMs - waited);
    bool any = false;
    for (const ManagerCodeRange& range : kManagerCodeRanges) {
        if (range.traffic) continue;
        if (RangeDiffers(range, "Ped density and the ped slot lift")) g.pedCodeForeign = 1, any = true;
    }
    for (const ManagerCodeRange& range : kManagerCodeRanges) {
        if (!range.traffic) continue;
        if (RangeDiffers(range, "The traffic pool, cap and ring extension")) {
            g.trafficCodeForeign = 1, any = true;
            break;
        }
    }
    if (!any) Log("drawdist: startup check - ped and traffic code untouched by other mods; those features install.");
}

struct CompareJob {
    uintptr_t start, end;
    const uint8_t* file;
    size_t fileSize;
    const HostRange* skip;
    size_t skipCount;
    uintptr_t found;
};

// Walks the in-memory image's sections and compares each part inside [start, end) with the
// same bytes of the file. Plain reads: it runs under the guard.
void CompareSections(void* context)
{
    auto* job = static_cast<CompareJob*>(context);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(kImageBase);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(kImageBase + static_cast<uint32_t>(dos->e_lfanew));
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections && !job->found; ++i, ++section) {
        const uintptr_t begin = kImageBase + section->VirtualAddress, stop = begin + section->SizeOfRawData;
        const uintptr_t from = begin > job->start ? begin : job->start;
        uintptr_t to = stop < job->end ? stop : job->end;
        if (from >= to) continue;
        const size_t offset = section->PointerToRawData + (from - begin);
        if (offset >= job->fileSize) continue;
        if (offset + (to - from) > job->fileSize) to = from + (job->fileSize - offset);
        job->found = FirstCodeDifference(from, to, reinterpret_cast<const uint8_t*>(from), job->file + offset, job->skip,
                                         job->skipCount);
    }
}

}  // namespace

uintptr_t FindFirstCodeDifference(uintptr_t start, uintptr_t end)
{
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 0;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    uintptr_t found = 0;
    LARGE_INTEGER size{};
    HANDLE mapping = GetFileSizeEx(file, &size) ? CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr) : nullptr;
    const void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (view) {
        // Our own hooks and patches sit in these ranges too (some go in on the first frame,
        // which may come before this check): their bytes are not another mod's.
        std::vector<HostRange> own(64);
        size_t count;
        while ((count = GetOwnCodeWrites(own.data(), own.size())) > own.size()) own.resize(count);
        CompareJob job{start, end, static_cast<const uint8_t*>(view), static_cast<size_t>(size.QuadPart), own.data(),
                       count, 0};
        if (GuardedCall(CompareSections, &job)) found = job.found;
        UnmapViewOfFile(view);
    }
    if (mapping) CloseHandle(mapping);
    CloseHandle(file);
    return found;
}

void ProbeForeignWorld()
{
    const DWORD t0 = GetTickCount();
    const Settings* s = GetSettings();
    const DWORD remembered = s->debug_traffic_conflict_seen != 0;
    if (s->debug_foreign_world < 0) ProbeConstructorSite(remembered);
    if (LauncherLoaded() && g.verdict == 0) CheckManagerCode(t0);
}

bool IsForeignWorldAtStartup()
{
    return StartupVerdict(g.verdict, g.probeCleared, GetSettings()->debug_traffic_conflict_seen);
}

bool IsPedCodeForeign()
{
    return g.pedCodeForeign;
}

bool IsTrafficCodeForeign()
{
    return g.trafficCodeForeign;
}

uint8_t GetWorldVerdict()
{
    return g.verdict;
}

bool IsWorldVerdictSettled()
{
    return g.settled;
}

bool IsCtorSiteNotRetail()
{
    return g.siteNotRetail;
}

bool SettleWorldOwner()
{
    if (g.settled) return false;
    const DWORD now = GetTickCount();
    if (!g.settleClock) {
        g.settleClock = now ? now : 1;
        return false;
    }
    if (now - g.settleClock < kSettleMs) return false;

    const Settings* s = GetSettings();
    SettleInputs in;
    in.declaration = s->debug_foreign_world;
    in.remembered = s->debug_traffic_conflict_seen;
    in.probeCleared = g.probeCleared;
    in.verdict = g.verdict;
    in.vanillaLineLogged = g.vanillaLineLogged;
    // Through the own process: the site may be changing under another mod's hands right now.
    in.siteRead = ReadOwnProcess(kWorldSceneCtorSite, in.site, sizeof in.site);
    const SettleOutcome out = DecideSettle(in);
    g.siteNotRetail = out.siteNotRetail;
    g.vanillaLineLogged = out.vanillaLineLogged;
    // The verdict before the settled flag: whoever sees it settled sees the settled answer.
    g.verdict = out.verdict;
    g.settled = 1;
    // The key before its lines: whoever reads the line finds the key written.
    if (out.writeRemembered) WriteSetting("debug", "traffic_conflict_seen", out.writeRemembered);
    for (int i = 0; i < out.lineCount; ++i) Log("%s", out.lines[i]);
    return out.installCtorHook;
}

bool CheckWorldOwner()
{
    const bool settled = IsWorldVerdictSettled();
    const bool answer = settled ? GetWorldVerdict() != 0 : IsForeignWorldAtStartup();
    const LONG key = (answer ? 1 : 0) + 2 * (settled ? 1 : 0);
    if (key != g.lastReportedKey) {
        g.lastReportedKey = key;
        char line[320];
        FormatWorldLine(line, sizeof line, answer, settled, GetSettings()->debug_foreign_world >= 0);
        Log("%s", line);
    }
    return answer;
}

bool IsForeignWorld()
{
    return CheckWorldOwner();
}
