/*
 * Works on plain rows, counts and masks that callers pass in, and hands back values or text, so
 * the rules run without a live system. Frame times are numbered into bins by FrameTimeBin, and
 * FrameTimeTail turns the counts of those bins into the rates the report prints. Noted entry
 * points go from D3DPairTable::Note through Copy into a plain array of the kind WriteCensusReport
 * judges. That pair table is the one piece written for concurrent callers; the thread table is
 * changed without any locking here.
 */
#include "diag/thread_census_core.h"

#include <cstring>

#include "core/format.h"

namespace {

int Bits(uint32_t v)
{
    return __builtin_popcount(v);
}

// The core of the highest efficiency class among those `accept` takes, the first on a tie; -1
// for none.
template <class Accept>
int BestCore(const CoreTopologyRow* cores, int count, Accept accept)
{
    int best = -1;
    for (int i = 0; i < count; ++i) {
        if (!accept(cores[i])) continue;
        if (best < 0 || cores[i].efficiencyClass > cores[best].efficiencyClass) best = i;
    }
    return best;
}

}  // namespace

// With cores 03, 0C and 30 of equal class and process mask 3F, core 03 is passed over, so target
// is 0C, pin 04 and others 33. With process mask 03 only the second search finds a core: target
// 03, pin 01, others 03.
AffinityTarget ChooseAffinityTarget(const CoreTopologyRow* cores, int count, uint32_t processMask)
{
    AffinityTarget t{};
    if (!processMask) return t;
    // The test for processor 0 uses the core's whole mask, not the part within the process. Core
    // 03 is therefore passed over here even when the process mask is FE.
    int best = BestCore(cores, count, [&](const CoreTopologyRow& c) { return (c.mask & processMask) && !(c.mask & 1); });
    if (best < 0) best = BestCore(cores, count, [&](const CoreTopologyRow& c) { return (c.mask & processMask) != 0; });
    if (best < 0) return t;
    t.target = cores[best].mask & processMask;
    // Adding one to the complement gives the two's complement negative, and the AND keeps the
    // lowest set bit: 0C gives 04.
    t.pin = t.target & (~t.target + 1);
    t.others = processMask & ~t.target;
    // When the target covers the whole process mask, nothing is left over; an empty mask would
    // give the other threads no processor to run on.
    if (!t.others) t.others = processMask;
    return t;
}

void FormatTopologyLine(char* out, size_t size, const CoreTopologyRow* cores, int count, const AffinityTarget& t)
{
    int smt = 0, highest = 0;
    for (int i = 0; i < count; ++i) {
        smt += cores[i].logical > 1;
        if (cores[i].efficiencyClass > highest) highest = cores[i].efficiencyClass;
    }
    const int classes = highest + 1;
    FormatString(out, size,
                 "[aff] topology: %d physical cores, %d with SMT, %d efficiency class%s%s. Target core %08X (pin %08X).",
                 count, smt, classes, classes == 1 ? "" : "es", classes > 1 ? " (hybrid P/E part)" : "", t.target, t.pin);
}

void PruneThreadTable(ThreadTable& table, void (*close)(void* handle))
{
    for (int i = 0; i < table.count;) {
        ThreadCensusRow& row = table.rows[i];
        // The miss is counted only when the row was not seen, because the right side is skipped
        // otherwise. Neither seen nor missed is reset here for a row that stays.
        if (row.seen || ++row.missed < 2) {
            ++i;
            continue;
        }
        if (row.handle && close) close(row.handle);
        // The last row moves here and is looked at next.
        table.count -= 1;
        if (i != table.count) table.rows[i] = table.rows[table.count];
        // The vacated slot still holds a copy of the moved row, or the removed row itself if it
        // was last. Clearing it leaves each handle with a single row.
        memset(&table.rows[table.count], 0, sizeof table.rows[table.count]);
    }
}

void FormatThreadLabel(char* out, size_t size, uint32_t startAddress, const char* moduleFile, uint32_t offset,
                       const char* description)
{
    if (size > kThreadLabelBytes) size = kThreadLabelBytes;
    if (!startAddress) FormatString(out, size, "?");
    else if (moduleFile) FormatString(out, size, "%s+%lX", moduleFile, static_cast<unsigned long>(offset));
    else FormatString(out, size, "%08lX", static_cast<unsigned long>(startAddress));
    if (description && description[0]) {
        char base[kThreadLabelBytes];
        // The text so far is copied aside because out is about to be both a source and the
        // destination. The size cap above ensures that base can hold all of it.
        FormatString(base, sizeof base, "%s", out);
        FormatString(out, size, "%s \"%s\"", base, description);
    }
}

int FrameTimeBin(int64_t us)
{
    if (us < 0) return 0;
    const int64_t bin = us / kFrameBinUs;
    // The comparison is made in 64 bits, before narrowing. A frame of 16,700 us lands in bin 334,
    // and everything from 102,350 us up shares the last bin.
    return bin > kFrameBins - 1 ? kFrameBins - 1 : static_cast<int>(bin);
}

// Suppose 1000 frames, 4 in bin 1000 and 996 in bin 334. The slowest 1% is 10 frames: 4 at 50,025
// us and 6 at 16,725 us, averaging 30,045 us, so low1 is about 33.3 fps. The slowest 0.1% is one
// frame, so low01 is about 20.0 fps.
FrameTail FrameTimeTail(const uint32_t* bins)
{
    FrameTail t{};
    double seconds = 0;
    for (int b = 0; b < kFrameBins; ++b) {
        t.n += bins[b];
        // Each frame counts as the middle of its bin, so a total can be rebuilt from counts alone.
        seconds += bins[b] * (b + 0.5) * kFrameBinUs * 1e-6;
    }
    t.fps = t.n && seconds > 0 ? t.n / seconds : 0;
    if (t.n < 100) return t;
    const uint32_t want1 = t.n / 100;
    const uint32_t want01 = t.n / 1000 ? t.n / 1000 : 1;
    uint32_t taken1 = 0, taken01 = 0;
    double sum1 = 0, sum01 = 0;
    for (int b = kFrameBins - 1; b >= 0 && taken1 < want1; --b) {
        const double us = (b + 0.5) * kFrameBinUs;
        // The last bin needed may hold more frames than are still wanted, so only the remainder is
        // taken.
        const uint32_t take1 = bins[b] < want1 - taken1 ? bins[b] : want1 - taken1;
        taken1 += take1;
        sum1 += take1 * us;
        // want01 never exceeds want1 once there are 100 frames, so it is filled by the time the
        // loop stops.
        if (taken01 < want01) {
            const uint32_t take01 = bins[b] < want01 - taken01 ? bins[b] : want01 - taken01;
            taken01 += take01;
            sum01 += take01 * us;
        }
    }
    t.low1 = taken1 ? 1e6 / (sum1 / taken1) : 0;
    t.low01 = taken01 ? 1e6 / (sum01 / taken01) : 0;
    return t;
}

bool D3DPairTable::Note(const char* name, uint32_t threadId)
{
    // Kept across retries, so a failed reservation compares only the slots added since.
    int seen = 0;
    for (;;) {
        const int count = reserved_.load(std::memory_order_acquire);
        // Pairs reserved by others are compared once they are whole.
        for (; seen < count && seen < kD3DPairs; ++seen) {
            // A reserved slot is filled by two plain stores and then published, so this wait is
            // normally brief. Skipping the slot instead could let the same pair be recorded twice.
            while (!slots_[seen].ready.load(std::memory_order_acquire)) {
            }
            // Names are compared and stored as pointers, so a caller must pass the same pointer
            // each time and keep its text alive as long as the table.
            if (slots_[seen].name == name && slots_[seen].threadId == threadId) return false;
        }
        if (count >= kD3DPairs) return false;
        int expected = count;
        // Failure usually means another thread took this slot, so the loop goes back to compare
        // its pair first. If two threads note the same new pair at once, one records it and the
        // other returns false.
        if (!reserved_.compare_exchange_weak(expected, count + 1, std::memory_order_acq_rel)) continue;
        slots_[count].name = name;
        slots_[count].threadId = threadId;
        slots_[count].ready.store(true, std::memory_order_release);
        return true;
    }
}

int D3DPairTable::Copy(D3DEntryPair* out, int max) const
{
    const int count = reserved_.load(std::memory_order_acquire);
    int n = 0;
    for (int i = 0; i < count && i < kD3DPairs && n < max; ++i) {
        // Unlike Note, this does not wait: a pair still being written is left out and can appear
        // in a later copy.
        if (!slots_[i].ready.load(std::memory_order_acquire)) continue;
        out[n++] = D3DEntryPair{slots_[i].name, slots_[i].threadId};
    }
    return n;
}

const char* D3DThreadNote(uint32_t threadId, uint32_t mainThreadId)
{
    if (!mainThreadId) return " (main thread not identified yet)";
    return threadId == mainThreadId ? " (main)" : "  <-- NOT MAIN";
}

namespace {

struct Writer {
    CensusLineFn fn;
    void* context;
    template <class... Args>
    void operator()(const char* format, Args... args) const
    {
        char line[512];
        FormatString(line, sizeof line, format, args...);
        // The line lives on this stack frame, so the callback must copy it if it needs it after
        // returning.
        fn(line, context);
    }
};

}  // namespace

void WriteCensusReport(const CensusReport& r, CensusLineFn fn, void* context)
{
    const Writer out{fn, context};
    out("[thr] ---- census over %.2f s ----", r.elapsedS);
    for (int i = 0; i < r.rowCount; ++i) {
        const CensusListedRow& row = r.rows[i];
        out("[thr]   tid %-6lu %-4s %5.1f%% cpu  %6llu Mcyc  %s%s", static_cast<unsigned long>(row.id),
            row.main ? "MAIN" : row.ours ? "ours" : "", row.fraction * 100.0, static_cast<unsigned long long>(row.mcyc),
            row.label, row.seen ? "" : "  (exited)");
    }
    out("[thr]   aggregate %.2f cores across %d threads%s", r.aggregate, r.rowCount,
        r.aggregate < 1.15 ? "  <-- SERIAL: nothing to harvest, so extra cores and SMT cannot help this game"
                           : "  <-- something IS running concurrently");
    if (r.samples)
        out("[thr]   overlap %.1f%% of %ld samples (max %ld threads busy at once)", r.overlapping * 100.0 / r.samples,
            r.samples, r.mostBusy);
    const int cores = Bits(r.processorsSeen);
    out("[thr]   main thread: %.1f fps (%ld frames), %d distinct cores (mask %08lX), %ld migrations%s", r.tail.fps,
        r.frames, cores, static_cast<unsigned long>(r.processorsSeen), r.migrations,
        r.affinityMode >= 1 && cores == 1 && r.migrations == 0 ? "  <-- pinned, as intended" : "");
    if (r.frames)
        out("[thr]   frame tail: 1%% low %.1f fps | 0.1%% low %.1f fps | worst %.1f ms | %ld >16ms (%.2f%%)  [n=%ld]",
            r.tail.low1, r.tail.low01, r.worstUs / 1000.0, r.over16, r.over16 * 100.0 / r.frames,
            static_cast<long>(r.tail.n));
    if (r.overflow) out("[thr]   %d threads did not fit the table", r.overflow);

    if (!r.pairCount) {
        out("[thr]   D3D audit: nothing seen yet. Present/BeginScene/EndScene are only hooked when [debug] "
            "frame_phase = 1.");
        return;
    }
    if (!r.mainThreadId) {
        out("[thr]   D3D audit: %ld (entry,thread) pairs, but the main thread is not identified yet - no verdict.",
            static_cast<long>(r.pairCount));
        return;
    }
    int offMain = 0, distinct = 0;
    for (int i = 0; i < r.pairCount; ++i) {
        const D3DEntryPair& p = r.pairs[i];
        if (p.threadId != r.mainThreadId) {
            ++offMain;
            out("[thr]   D3D %s runs on tid %lu, NOT main", p.name, static_cast<unsigned long>(p.threadId));
        }
        bool earlier = false;
        // Entry points are told apart by name pointer, as in the pair table. Present on threads 10
        // and 20 plus EndScene on 10 makes three pairs but two distinct entry points, one pair
        // off-main if the main thread is 10.
        for (int j = 0; j < i && !earlier; ++j) earlier = r.pairs[j].name == p.name;
        distinct += !earlier;
    }
    // A single off-main pair decides the verdict, however few entry points were seen. Without one,
    // at least three distinct entry points are needed before anything is concluded.
    const char* verdict =
        offMain ? "  The runtime lock is load-bearing - leave the flag alone."
        : distinct >= 3
            ? "  Only the main thread touches D3D, so D3DCREATE_MULTITHREADED is buying nothing and its per-call lock "
              "could be dropped."
            : "  Too few entry points watched to conclude anything - needs frame_phase = 1 and a level load for "
              "CreateTexture.";
    out("[thr]   D3D audit: %ld (entry,thread) pairs over %d distinct entry points, %d off-main.%s",
        static_cast<long>(r.pairCount), distinct, offMain, verdict);
}
