/*
 * Passes commit records from many threads to one reader without a lock, and turns lists of
 * resident pages into counts of first touches and re-faults per region. In the queue, one state
 * word hands out slots and each slot's own two words tell the reader whether its record can be
 * used. A snapshot marks its pages in one bitmap, compares them with the bitmap before it and with
 * the one of all pages seen, charges the new ones to regions, and then rolls the bitmaps forward.
 * The report only reads the totals the snapshots built up. The map has no locking, so its calls
 * must not overlap.
 */
#include "diag/fault_map_core.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// ---- the commit queue

namespace {

// Acquire here pairs with the release in Store: a thread that loads a stored value also sees
// everything the storing thread wrote before it.
template <class T>
T Load(const T& v)
{
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}

template <class T>
void Store(T& v, T value)
{
    __atomic_store_n(&v, value, __ATOMIC_RELEASE);
}

// The fields are read while a late writer may be writing them: each word on its own, the slot's
// published word before and after telling whether the copy is whole.
void CopyRecord(CommitRecord& to, const CommitRecord& from)
{
    to.address = __atomic_load_n(&from.address, __ATOMIC_RELAXED);
    to.size = __atomic_load_n(&from.size, __ATOMIC_RELAXED);
    to.thread = __atomic_load_n(&from.thread, __ATOMIC_RELAXED);
    to.site = __atomic_load_n(&from.site, __ATOMIC_RELAXED);
    to.pretouchUs = __atomic_load_n(&from.pretouchUs, __ATOMIC_RELAXED);
}

// Relaxed stores give no order among the fields. The release fence before this call and the
// releasing store of `published` after it supply the order.
void WriteRecord(CommitRecord& to, const CommitRecord& from)
{
    __atomic_store_n(&to.address, from.address, __ATOMIC_RELAXED);
    __atomic_store_n(&to.size, from.size, __ATOMIC_RELAXED);
    __atomic_store_n(&to.thread, from.thread, __ATOMIC_RELAXED);
    __atomic_store_n(&to.site, from.site, __ATOMIC_RELAXED);
    __atomic_store_n(&to.pretouchUs, from.pretouchUs, __ATOMIC_RELAXED);
}

}  // namespace

bool PushCommitRecord(CommitQueue& q, const CommitRecord& r)
{
    // The count stops at 128, so that it never runs into the generation.
    uint32_t taken = Load(q.state);
    // A failed exchange reloads `taken`, so the limit is tested again on the fresh value before
    // the next try.
    do {
        if ((taken & 0xFFFFu) >= kCommitQueueSize) return false;
    } while (!__atomic_compare_exchange_n(&q.state, &taken, taken + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    // State 0x00030005 gives generation 3 and index 5. The slot's published word then goes to 7
    // while the fields are written and to 8 once they are whole.
    const uint32_t generation = taken >> 16, index = taken & 0xFFFFu;
    CommitQueue::Slot& slot = q.slots[index];
    uint32_t free = 0;
    // A writer of an earlier generation may still hold this index. The record is given up rather
    // than waited for, since the caller is inside an allocation; the index stays used up and the
    // reader skips it.
    if (!__atomic_compare_exchange_n(&slot.owner, &free, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return false;
    __atomic_store_n(&slot.published, 2 * generation + 1, __ATOMIC_RELAXED);
    // The fence keeps the field stores from becoming visible ahead of the odd mark. A reader that
    // copied a new field therefore finds the mark changed when it looks again.
    __atomic_thread_fence(__ATOMIC_RELEASE);
    WriteRecord(slot.record, r);
    Store(slot.published, 2 * generation + 2);
    // The owner is cleared last. Cleared earlier, another writer could claim the slot and this
    // one's published value could overwrite its mark.
    Store(slot.owner, 0u);
    return true;
}

int TakeCommitRecords(CommitQueue& q, CommitRecord* out)
{
    uint32_t state = Load(q.state);
    uint32_t next;
    do {
        // The next generation starts with a count of 0: 0x00030005 becomes 0x00040000, and
        // generation 0xFFFF wraps to 0. A push after the exchange belongs to the next take.
        next = ((state >> 16) + 1) << 16;
    } while (!__atomic_compare_exchange_n(&q.state, &state, next, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    const uint32_t generation = state >> 16;
    const uint32_t count = std::min<uint32_t>(state & 0xFFFFu, kCommitQueueSize);
    const uint32_t whole = 2 * generation + 2;
    int n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        CommitQueue::Slot& slot = q.slots[i];
        // This skips slots that were handed out but not yet published, and slots still marked by
        // an older generation. A slot that was never used holds 0, while `whole` is at least 2.
        if (Load(slot.owner) != 0 || Load(slot.published) != whole) continue;
        CommitRecord r;
        CopyRecord(r, slot.record);
        // The fence keeps the copy's reads ahead of the second check. If a writer claimed the slot
        // in between, the copy may mix two records and is dropped, not retried.
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        if (Load(slot.owner) != 0 || Load(slot.published) != whole) continue;
        out[n++] = r;
    }
    return n;
}

void FormatCommitLine(char* out, size_t size, const CommitRecord& r, bool mainThread, const char* site)
{
    // 20,971,520 bytes print as +20480 KB (20.00 MB). The KB figure is rounded down.
    snprintf(out, size, "[commit] %08X +%u KB (%.2f MB) tid=%lu%s from %s%s", r.address, r.size / 1024,
             static_cast<double>(r.size) / 1048576.0, static_cast<unsigned long>(r.thread),
             mainThread ? " MAIN" : " loader/other", site, "");
}

void FormatPretouchLine(char* out, size_t size, uint32_t us)
{
    snprintf(out, size, "[commit]   pre-touched in %u us", us);
}

// ---- the fault map

const char* FaultTypeName(int type)
{
    switch (type) {
    case kFaultImage: return "IMAGE";
    case kFaultMapped: return "MAPPED";
    case kFaultPrivate: return "PRIVATE";
    default: return "-";
    }
}

const char* FaultStateName(int state)
{
    switch (state) {
    case kFaultCommit: return "COMMIT";
    case kFaultReserve: return "RESERVE";
    case kFaultFree: return "FREE";
    default: return "?";
    }
}

namespace {

bool Bit(const uint32_t* bitmap, uint32_t page)
{
    // `page` is an address, not an index. 0x00403000 is page 1027, which is bit 3 of word 32.
    const uint32_t i = page >> 12;
    return (bitmap[i >> 5] >> (i & 31)) & 1u;
}

void SetBit(uint32_t* bitmap, uint32_t page)
{
    const uint32_t i = page >> 12;
    bitmap[i >> 5] |= 1u << (i & 31);
}

bool Excluded(const FaultMap& m, uint32_t page)
{
    for (int i = 0; i < m.exclusionCount; ++i)
        if (page >= m.exclusions[i].start && page < m.exclusions[i].end) return true;
    return false;
}

double Megabytes(uint32_t pages)
{
    return static_cast<double>(pages) * 4096.0 / 1048576.0;
}

std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Text(const char* format, ...)
{
    // Text beyond 511 characters is cut off.
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

// Regions ranked by `score` (those scoring 0 left out), largest first, at most `most`.
template <class Score>
std::vector<const FaultRegion*> Ranked(const FaultMap& m, size_t most, Score score)
{
    // The pointers lead into m.regions, so they hold only while the map is left alone. The stable
    // sort keeps regions of equal score in table order.
    std::vector<const FaultRegion*> out;
    for (int i = 0; i < m.regionCount; ++i)
        if (score(m.regions[i]) > 0) out.push_back(&m.regions[i]);
    std::stable_sort(out.begin(), out.end(), [&](const FaultRegion* a, const FaultRegion* b) { return score(*a) > score(*b); });
    if (out.size() > most) out.resize(most);
    return out;
}

}  // namespace

namespace {

bool Holds(const FaultRegion& r, uint32_t page)
{
    // The sum is taken in 64 bits because a region may end at the top of the address space:
    // 0xFFFF0000 + 0x10000 would wrap to 0 and the region would hold nothing.
    return page >= r.base && static_cast<uint64_t>(page) < static_cast<uint64_t>(r.base) + r.size;
}

}  // namespace

FaultRegion* FindFaultRegion(FaultMap& m, uint32_t page, const FaultMemory& memory)
{
    if (m.lastRegion < m.regionCount && Holds(m.regions[m.lastRegion], page)) return &m.regions[m.lastRegion];
    for (int i = 0; i < m.regionCount; ++i) {
        if (Holds(m.regions[i], page)) {
            m.lastRegion = i;
            return &m.regions[i];
        }
    }
    FaultPageInfo info{};
    if (!memory.query(memory.context, page, &info)) return nullptr;
    // The allocation base joins all parts of one allocation in a single entry; a page without one
    // is filed under its region's base.
    const uint32_t key = info.allocationBase ? info.allocationBase : info.regionBase;
    // A page can lie outside the size recorded when its allocation was first seen. Searching again
    // by base finds that entry and avoids a second one; its size, type and state stay as first
    // recorded.
    for (int i = 0; i < m.regionCount; ++i)
        if (m.regions[i].base == key) return &m.regions[i];
    if (m.regionCount == kFaultRegions) {
        ++m.unattributed;
        return nullptr;
    }
    m.lastRegion = m.regionCount;
    FaultRegion& r = m.regions[m.regionCount++];
    r = FaultRegion{};
    r.base = key;
    r.size = memory.allocationSize(memory.context, key);
    // With no size known, the region reaches to the end of this page: base 0x10000000 and page
    // 0x10003000 give 0x4000.
    if (r.size == 0) r.size = page - key + 4096;
    r.type = info.type;
    r.state = info.state;
    if (info.type == kFaultImage || info.type == kFaultMapped) {
        char path[260] = "";
        memory.fileName(memory.context, page, path, sizeof path);
        path[sizeof path - 1] = 0;
        // Only the part after the last backslash is kept, cut to 63 characters. A path without a
        // backslash is taken whole.
        const char* name = strrchr(path, '\\');
        snprintf(r.file, sizeof r.file, "%s", name ? name + 1 : path);
    }
    r.set = true;
    return &r;
}

bool FaultMapSnapshot(FaultMap& m, const uint32_t* entries, uint32_t count, const FaultMemory& memory,
                      std::vector<std::string>* lines)
{
    // After the swap at the end of the last call, this bitmap still holds the snapshot before that
    // one.
    memset(m.current, 0, kFaultBitmapWords * sizeof(uint32_t));
    for (int i = 0; i < m.regionCount; ++i) m.regions[i].ivFirst = m.regions[i].ivRefault = 0;
    const bool baseline = !m.baselineTaken;
    uint32_t fresh = 0, first = 0;
    for (uint32_t e = 0; e < count; ++e) {
        // The low 12 bits of a working-set entry are flags; the rest is the page's address.
        const uint32_t page = entries[e] & ~0xFFFu;
        SetBit(m.current, page);
        // The bit is set before this test, so excluded pages enter the bitmaps too and are left
        // out of the counts alone.
        if (Bit(m.previous, page) || Excluded(m, page)) continue;
        ++fresh;
        const bool firstTouch = !Bit(m.ever, page);
        first += firstTouch;
        // The baseline charges nothing to regions, but its pages still go into `ever`. One of them
        // that leaves and comes back later counts as a re-fault.
        if (baseline) continue;
        FaultRegion* r = FindFaultRegion(m, page, memory);
        // The page is already in the interval's totals, so without a region it is missing from the
        // table only.
        if (!r) continue;
        ++r->runNew;
        if (firstTouch) {
            ++r->runFirst;
            ++r->ivFirst;
        } else {
            ++r->ivRefault;
        }
    }
    // From 1,000 resident pages to 1,100 with 300 new ones, 800 survived and 200 were evicted. The
    // comparisons keep the unsigned differences from wrapping below zero.
    const uint32_t survivors = count > fresh ? count - fresh : 0;
    const uint32_t evicted = m.previousResident > survivors ? m.previousResident - survivors : 0;
    if (baseline) {
        m.baselineTaken = true;
        lines->push_back(Text("[faultmap] baseline snapshot: %u pages resident (%.1f MB). Not counted - it has nothing to "
                              "diff against.",
                              count, Megabytes(count)));
    } else {
        m.newPages += fresh;
        m.firstTouches += first;
        m.evicted += evicted;
        ++m.snapshots;
        m.peakInterval = std::max(m.peakInterval, fresh);
        if (fresh >= m.minimum) {
            ++m.overThreshold;
            lines->push_back(Text("[faultmap] interval: +%u pages (%u first-touch, %u re-fault), -%u evicted, resident %u -> %u",
                                  fresh, first, fresh - first, evicted, m.previousResident, count));
            for (const FaultRegion* r :
                 Ranked(m, 3, [](const FaultRegion& x) { return static_cast<uint64_t>(x.ivFirst) + x.ivRefault; }))
                lines->push_back(Text("[faultmap]     -> %u ft + %u rf in %-7s %-7s %08X+%-8X %s", r->ivFirst, r->ivRefault,
                                      FaultTypeName(r->type), FaultStateName(r->state), r->base, r->size, r->file));
        }
    }
    // This waits until all entries are judged, so that first touches are measured against earlier
    // snapshots and not against this one.
    for (uint32_t i = 0; i < kFaultBitmapWords; ++i) m.ever[i] |= m.current[i];
    // Only the pointers change places, which makes this snapshot the next one's `previous` without
    // copying 128 KB.
    std::swap(m.previous, m.current);
    m.previousResident = count;
    return m.overThreshold > 0 && m.snapshots > 0 && m.snapshots % 400 == 0 && !baseline;
}

std::vector<std::string> FaultMapReport(const FaultMap& m)
{
    std::vector<std::string> lines;
    if (m.snapshots == 0) return lines;
    lines.push_back(Text("[faultmap] === %u snapshots, %u over threshold ===", m.snapshots, m.overThreshold));
    // Re-faults have no counter of their own; here and in the table they are the new pages less
    // the first touches.
    const uint32_t refault = m.newPages > m.firstTouches ? m.newPages - m.firstTouches : 0;
    const double firstPct = m.newPages ? 100.0 * m.firstTouches / m.newPages : 0.0;
    const double refaultPct = m.newPages ? 100.0 * refault / m.newPages : 0.0;
    lines.push_back(Text("[faultmap] newly resident %u pages total: %u FIRST-TOUCH (%.1f%%), %u RE-FAULT (%.1f%%). Evicted "
                         "%u. Peak interval %u pages (%.2f MB).",
                         m.newPages, m.firstTouches, firstPct, refault, refaultPct, m.evicted, m.peakInterval,
                         Megabytes(m.peakInterval)));
    if (m.newPages) {
        // Below 20% re-faults the verdict is first-touch, above 60% it is re-fault, and 20% to 60%
        // inclusive is mixed. With 1,000 new pages and 850 first touches the share is 15%.
        if (refaultPct < 20)
            lines.push_back("[faultmap] VERDICT: predominantly FIRST-TOUCH - pages touched for the first time, mostly "
                            "demand-zero private commits. NOT necessarily irreducible: first-touch faults are conserved "
                            "but can be RELOCATED, so the question is whether the arena is committed early enough to "
                            "pre-touch it off the hot path. See [commit] lines (commit_watch_mb).");
        else if (refaultPct > 60)
            lines.push_back("[faultmap] VERDICT: predominantly RE-FAULT. The same pages cycle out and back - that IS "
                            "fixable; see the region table below for which allocation is churning.");
        else
            lines.push_back(Text("[faultmap] VERDICT: mixed (%.0f%% re-fault). Check whether one region dominates before "
                                 "choosing a fix.",
                                 refaultPct));
    }
    if (m.unattributed)
        lines.push_back(Text("[faultmap] WARNING: %u pages unattributed - region table full (%d/%d). The totals above are "
                             "still correct; the table below is incomplete.",
                             m.unattributed, m.regionCount, kFaultRegions));
    // Each table ranks on its own, so a region with both kinds of pages can appear in both.
    const auto table = [&](const char* title, auto score) {
        lines.push_back(Text("[faultmap] top regions %s:", title));
        const auto ranked = Ranked(m, 12, score);
        if (ranked.empty()) lines.push_back("[faultmap]   (none)");
        for (const FaultRegion* r : ranked) {
            const uint32_t rf = r->runNew - r->runFirst;
            lines.push_back(Text("[faultmap]   first-touch %7u (%6.2f MB)  re-fault %7u (%6.2f MB)  %-7s %-7s %08X+%-8X %s",
                                 r->runFirst, Megabytes(r->runFirst), rf, Megabytes(rf), FaultTypeName(r->type),
                                 FaultStateName(r->state), r->base, r->size, r->file));
        }
    };
    table("by FIRST-TOUCH (the zone-load bursts - this is the stall)", [](const FaultRegion& r) { return r.runFirst; });
    table("by RE-FAULT (continuous churn - small, but name it anyway)",
          [](const FaultRegion& r) { return r.runNew - r.runFirst; });
    // The sums run over all regions, not just the ranked twelve. A page that got no region is in
    // the counters but not here, so it shows up as a mismatch.
    uint32_t tableRefault = 0, tableFirst = 0;
    for (int i = 0; i < m.regionCount; ++i) {
        tableRefault += m.regions[i].runNew - m.regions[i].runFirst;
        tableFirst += m.regions[i].runFirst;
    }
    lines.push_back(Text("[faultmap] reconcile: table %u re-fault / %u first-touch vs counters %u / %u%s", tableRefault,
                         tableFirst, refault, m.firstTouches,
                         tableRefault == refault && tableFirst == m.firstTouches ? "  OK" : "  <-- MISMATCH"));
    return lines;
}

uint32_t GrownWorkingSetCapacity(uint32_t reported, uint32_t capacity)
{
    // The 4096 spare entries leave room for the working set to grow before the query is repeated:
    // 300,000 reported gives 304,096. The largest count accepted is 2,093,056, and the 64-bit sum
    // cannot wrap.
    const uint64_t grown = static_cast<uint64_t>(reported) + 4096;
    if (grown <= capacity || grown > kWorkingSetMost) return 0;
    return static_cast<uint32_t>(grown);
}
