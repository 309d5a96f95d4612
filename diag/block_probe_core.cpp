/*
 * Decides which function beginnings can be hooked, and does the arithmetic and bookkeeping for
 * what the hooks measure. A wait's ticks become microseconds, and if they reach the threshold they
 * are added to the row of their call site; memory calls go into a second table in the same way.
 * Periodically the largest rows are copied out, the figures are zeroed and the copies are turned
 * into log lines. Nothing here locks, so the caller must keep two threads from using one table at
 * once.
 */
#include "diag/block_probe_core.h"

#include <algorithm>
#include <cstring>

#include "core/format.h"

// A 5-byte jump must replace whole instructions, because the displaced ones run from the
// trampoline. None of these shapes has an operand relative to its own address, so they work there
// unchanged.
int BlockProbePrologueSteal(const uint8_t* c)
{
    if (c[0] == 0x8B && c[1] == 0xFF && c[2] == 0x55 && c[3] == 0x8B && c[4] == 0xEC) return 5;
    if (c[0] == 0x55 && c[1] == 0x8B && c[2] == 0xEC && c[3] == 0x83 && c[4] == 0xEC) return 6;
    // The byte at c[1] is the pushed value and may be anything: 2 bytes for that push and 5 for
    // the next instruction make 7.
    if (c[0] == 0x6A && (c[2] == 0xB8 || c[2] == 0x68)) return 7;
    if (c[0] == 0x55 && c[1] == 0x8B && c[2] == 0xEC && c[3] == 0x81 && c[4] == 0xEC) return 9;
    return 0;
}

bool IsImportThunk(const uint8_t* code, uint32_t* slot)
{
    if (code[0] != 0xFF || code[1] != 0x25) return false;
    // The operand is an absolute 32-bit address, low byte first: FF 25 78 56 34 12 gives
    // 0x12345678. On a false return *slot is left as it was.
    memcpy(slot, code + 2, 4);
    return true;
}

int64_t BlockThresholdTicks(int64_t frequency)
{
    // Rounds down: 10,000,000 ticks per second give 4000, and 3,579,545 give 1431.
    return frequency * kBlockThresholdUs / 1000000;
}

uint32_t BlockWaitUs(int64_t elapsedTicks, int64_t thresholdTicks, int64_t frequency)
{
    // Short waits leave before the division, and a frequency of 0 cannot reach it.
    if (elapsedTicks < thresholdTicks || frequency <= 0) return 0;
    const int64_t us = elapsedTicks * 1000000 / frequency;
    // Needed because the tick threshold was rounded down: at 3,579,545 per second, 1431 ticks pass
    // the first test but come to 399 us.
    if (us < kBlockThresholdUs) return 0;
    // Caps at the largest 32-bit value, about 71 minutes, instead of wrapping to a small figure.
    return us > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(us);
}

void RecordBlockSite(BlockSiteTable& t, const char* api, uint32_t site, uint32_t us)
{
    for (int i = 0; i < t.used; ++i) {
        BlockSiteRow& r = t.rows[i];
        // Compares the name's pointer, not its text. Waits of 500 and 900 us at one site end as
        // count 2, total 1400, max 900.
        if (r.api != api || r.site != site) continue;
        ++r.count;
        r.totalUs += us;
        r.maxUs = std::max(r.maxUs, us);
        return;
    }
    // A full table still counts for the sites it already holds.
    if (t.used >= kBlockSiteRows) return;
    t.rows[t.used++] = BlockSiteRow{api, site, 1, us, us};
}

void RecordVaSite(VaSiteTable& t, const char* kind, uint32_t site, bool otherThread, uint32_t bytes)
{
    // Rounded down per call, before adding: three calls of 1,536 bytes give 3 KB.
    const uint32_t kb = bytes / 1024;
    for (int i = 0; i < t.used; ++i) {
        VaSiteRow& r = t.rows[i];
        // The thread flag is part of the key, so one call site can have a main-thread row and
        // another for other threads.
        if (r.kind != kind || r.site != site || r.otherThread != otherThread) continue;
        ++r.count;
        r.kb += kb;
        return;
    }
    if (t.used >= kVaSiteRows) return;
    t.rows[t.used++] = VaSiteRow{kind, site, otherThread, 1, kb};
}

namespace {

template <class Row, class Key, class Zero>
int TakeTop(Row* rows, int used, Row* out, Key key, Zero zero)
{
    // Shared by both tables, so it must hold the larger one: 64 wait rows against 48 memory rows.
    // Sorting indexes leaves the rows in order of first sight, which the stable sort uses for
    // ties.
    int order[kBlockSiteRows];
    for (int i = 0; i < used; ++i) order[i] = i;
    std::stable_sort(order, order + used, [&](int a, int b) { return key(rows[a]) > key(rows[b]); });
    const int n = std::min(used, kBlockReportRows);
    for (int i = 0; i < n; ++i) out[i] = rows[order[i]];
    // After the copying, and over all used rows, so sites outside the top 6 also start the next
    // period at zero.
    for (int i = 0; i < used; ++i) zero(rows[i]);
    return n;
}

}  // namespace

// Ranked by total time: ten waits of 500 us come before a single one of 3000.
int TakeTopBlockSites(BlockSiteTable& t, BlockSiteRow* out)
{
    return TakeTop(
        t.rows, t.used, out, [](const BlockSiteRow& r) { return r.totalUs; },
        [](BlockSiteRow& r) { r.count = r.totalUs = r.maxUs = 0; });
}

int TakeTopVaSites(VaSiteTable& t, VaSiteRow* out)
{
    return TakeTop(
        t.rows, t.used, out, [](const VaSiteRow& r) { return r.kb; }, [](VaSiteRow& r) { r.count = r.kb = 0; });
}

void FormatBlockCallSite(char* out, size_t size, const char* modulePath, uint32_t moduleBase, uint32_t address)
{
    if (!modulePath) {
        FormatString(out, size, "%08X", address);
        return;
    }
    const char* name = strrchr(modulePath, '\\');
    name = name ? name + 1 : modulePath;
    // With base 0x400000, address 0x401A2C in C:\Game\host.exe becomes host.exe+1A2C, which stays
    // the same wherever the module is loaded.
    FormatString(out, size, "%s+%X", name, address - moduleBase);
}

void FormatBlockSiteLine(char* out, size_t size, const BlockSiteRow& r, const char* site)
{
    FormatString(out, size, "[block] %-22s from %-28s n=%-5ld total=%ldus max=%ldus", r.api, site,
                 static_cast<long>(r.count), static_cast<long>(r.totalUs), static_cast<long>(r.maxUs));
}

void FormatVaSiteLine(char* out, size_t size, const VaSiteRow& r, const char* site)
{
    FormatString(out, size, "[block] va %-9s %-28s n=%-5ld %ldKB  (%s thread)", r.kind, site, static_cast<long>(r.count),
                 static_cast<long>(r.kb), r.otherThread ? "loader/other" : "main");
}

void FormatBlockArmedLine(char* out, size_t size, const BlockArmedFlags& f)
{
    FormatString(out, size,
                 "[block] probe armed (main tid pending first frame), threshold %ld us (sleep=%d wfso=%d wfmo=%d ecs=%d "
                 "read=%d sleepex=%d wfsoex=%d msgwait=%d)",
                 static_cast<long>(kBlockThresholdUs), f.sleep, f.wfso, f.wfmo, f.ecs, f.read, f.sleepEx, f.wfsoEx,
                 f.msgWait);
}
