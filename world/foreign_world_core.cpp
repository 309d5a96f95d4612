/*
 * Turns values handed in by the caller into decisions about who owns the world, without touching
 * host memory, the ini or any hook itself. FirstCodeDifference compares host code with the file,
 * StartupVerdict answers before the world settles, and DecideSettle weighs the declaration, the
 * constructor bytes and the remembered flag. Its outcome tells the caller what to log, write and
 * install. The flag ties launches together: what one settling asks to have written is what
 * StartupVerdict is given on the next.
 */
#include "world/foreign_world_core.h"

#include <cstring>

#include "core/format.h"

const ManagerCodeRange kManagerCodeRanges[3] = {
    {"PedestrianManager", 0x502000, 0x504200, false},
    {"TrafficManager", 0x4FF800, 0x501400, true},
    {"VehicleCentral", 0x4D9E00, 0x4DBC00, true},
};

uintptr_t FirstCodeDifference(uintptr_t from, uintptr_t to, const uint8_t* memory, const uint8_t* file,
                              const HostRange* skip, size_t skipCount)
{
    // `at` only moves forward and the spans are scanned afresh each round, so they may come
    // unsorted or overlap. With 0x100..0x200 and spans 0x140..0x150 and 0x148..0x160, it compares
    // 0x100..0x13F, jumps to 0x150, then to 0x160, and compares the rest.
    uintptr_t at = from;
    while (at < to) {
        // The nearest skipped span that is not behind us: step over it when we are in it,
        // otherwise compare up to its start.
        uintptr_t next = to, resume = at;
        for (size_t i = 0; i < skipCount; ++i) {
            const HostRange& r = skip[i];
            if (r.end <= at || r.start >= to || r.start >= r.end) continue;
            if (r.start <= at) resume = r.end > resume ? r.end : resume;
            else if (r.start < next) next = r.start;
        }
        // Tested before comparing, because `next` was worked out for the old `at`. A span running
        // past `to` may carry `at` beyond it, which simply ends the loop.
        if (resume > at) {
            at = resume;
            continue;
        }
        // At least 1: `next` is either `to` or a span start above `at`, so every round makes
        // progress.
        const size_t count = next - at;
        const uint8_t* m = memory + (at - from);
        const uint8_t* f = file + (at - from);
        if (memcmp(m, f, count) != 0) {
            // memcmp tells only that the blocks differ, not where; the scan needs no bound because
            // a differing byte is known to lie within `count`.
            size_t i = 0;
            while (m[i] == f[i]) ++i;
            return at + i;
        }
        at = next;
    }
    return 0;
}

bool StartupVerdict(uint8_t verdict, bool probeCleared, int32_t remembered)
{
    // A verdict of 1 stands even if the probe cleared the flag; clearing cancels only the
    // remembered value. So verdict 0 with remembered 1 gives true when not cleared and false when
    // cleared.
    return verdict == 1 || (!probeCleared && remembered != 0);
}

int FormatWorldLine(char* out, size_t size, bool answer, bool settled, bool declared)
{
    const char* source = !settled ? "flag from last launch" : declared ? "DECLARED in veltra.ini, not read from the world"
                                                                        : "world read";
    return FormatString(out, size,
                        "[world] %s (%s). Features keyed to retail entity names, UIDs and zone file names %s: pin_zones, "
                        "pin_entities, zone_gate_widen.",
                        answer ? "ANOTHER MOD OWNS THIS WORLD" : "retail map", source, answer ? "STAND DOWN" : "are active");
}

namespace {

template <class... Args>
void Line(SettleOutcome& out, const char* format, Args... args)
{
    // The longest path through DecideSettle, declared foreign on a retail site with the flag set,
    // fills exactly three lines; a fourth would be dropped rather than written past the array.
    if (out.lineCount >= 3) return;
    FormatString(out.lines[out.lineCount++], sizeof out.lines[0], format, args...);
}

constexpr unsigned kSite = kWorldSceneCtorSite;

}  // namespace

SettleOutcome DecideSettle(const SettleInputs& in)
{
    SettleOutcome out;
    // Carried over first, so that a return on an unreadable site leaves the earlier verdict
    // standing, with no hook and no change to the flag.
    out.verdict = in.verdict;
    out.vanillaLineLogged = in.vanillaLineLogged;
    if (!in.siteRead) {
        Line(out, "drawdist: ctor site @%08X unreadable; scaling disabled.", kSite);
        return out;
    }
    const bool notRetail = memcmp(in.site, kWorldSceneCtorRetail, sizeof kWorldSceneCtorRetail) != 0;
    out.siteNotRetail = notRetail;
    const int32_t r = in.remembered;

    if (in.declaration == 0 || in.declaration == 1) {
        const bool foreign = in.declaration == 1;
        out.verdict = foreign ? 1 : 0;
        // A disagreement only adds a note to the line; the verdict still follows the declaration.
        const bool disagrees = notRetail != foreign;
        Line(out, "drawdist: foreign_world DECLARED %d in veltra.ini; the ctor site @%08X reads %s. %s%s", in.declaration,
             kSite, notRetail ? "NOT retail" : "retail",
             foreign ? "Standing down as declared." : "Treating this as the vanilla map as declared.",
             disagrees ? " NOTE the declaration DISAGREES with the site - if that is not deliberate, remove the key and let "
                         "it auto-detect."
                       : "");
        if (foreign) {
            if (r == 0) out.writeRemembered = "1";
            // With the site already changed, returning here leaves installCtorHook false, so the
            // other mod's code is not hooked over.
            if (notRetail) return out;
            Line(out,
                 "drawdist: the map is declared foreign but the ctor site is untouched retail, so the 200.0 base is OURS to "
                 "scale. Draw distance stays ON; only the name-keyed features stand down.");
        }
    } else {
        if (notRetail) {
            out.verdict = 1;
            // Seven bytes at three characters each take 21, plus the terminator; the trailing
            // space separates the last byte from the bracket's end.
            char bytes[32];
            int n = 0;
            for (uint8_t b : in.site) n += FormatString(bytes + n, sizeof bytes - static_cast<size_t>(n), "%02X ", b);
            Line(out,
                 "drawdist: ctor site @%08X is not retail (%s)- another mod owns this world, so draw-distance scaling stays "
                 "OFF and its hook is left alone. Remembered for next launch, when peds, the slot lift and the traffic pool "
                 "can stand down BEFORE they install.",
                 kSite, bytes);
            if (r == 0) out.writeRemembered = "1";
            return out;
        }
        if (!out.vanillaLineLogged) {
            out.vanillaLineLogged = true;
            Line(out,
                 "drawdist: ctor site @%08X is untouched retail and [debug] foreign_world is auto, so this is being treated "
                 "as the VANILLA MAP. If you are running a connected-map or total-conversion mod, set foreign_world = 1 - "
                 "auto only notices a map mod that changes the draw distance, and the cull and the landmark pins are keyed "
                 "to retail entity names.",
                 kSite);
        }
    }

    if (r != 0) {
        // On auto a changed site has already returned above, so the site is known to be retail
        // here.
        if (in.declaration < 0) {
            // An early-probe verdict stands for this launch, but the flag for the next one follows the site.
            out.writeRemembered = "0";
            Line(out, "drawdist: the ctor site is untouched retail, so no world-replacing mod is present - traffic_conflict_seen "
                      "cleared.%s",
                 in.probeCleared ? " The startup probe already let full ped density, the traffic pool and MAX_MODELS install "
                                   "this launch."
                                 : " Full ped density, the traffic pool and MAX_MODELS return on the next launch.");
        } else {
            Line(out,
                 "drawdist: the ctor site is untouched retail, but foreign_world is DECLARED %d, so traffic_conflict_seen is "
                 "left at 1. The site does not get to overrule the declaration - clearing it here would let peds, pedvar, "
                 "traffic and vcring install in full on the next launch, on a map they must stand down for.",
                 in.declaration);
        }
    }
    // A world declared foreign also gets here when its site is retail: verdict 1 together with a
    // hook to install is a valid outcome.
    out.installCtorHook = true;
    return out;
}
