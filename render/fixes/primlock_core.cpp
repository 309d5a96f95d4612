/*
 * Keeps the books for the stream census and decides what its fix does, on state the caller passes
 * in. Flush figures go through PrimFlushBytes and PrimNoteFlush into a window, which
 * PrimCloseWindow folds into the run. For the fix, the order for one ring buffer is
 * PrimNoDirtyTaken at the lock, PrimNoteUsed at the flush and PrimPlanUnlock at the unlock, which
 * turns the marks of the first two into an upload plan.
 */
#include "render/fixes/primlock_core.h"

#include <cstring>

#include "core/format.h"

// push ecx; push ebp; push esi; push 0; lea edx, [esp+0Ch]: the batch's lock being set up.
const uint8_t kPrimResetBytes[kPrimStolenBytes] = {0x51, 0x55, 0x56, 0x6A, 0x00, 0x8D, 0x54, 0x24, 0x0C};
// push esi; mov esi, ecx; mov al, [esi+150h]: the lock byte read.
const uint8_t kPrimFlushBytes[kPrimStolenBytes] = {0x56, 0x8B, 0xF1, 0x8A, 0x86, 0x50, 0x01, 0x00, 0x00};

namespace {

// a / b, 0 when b is 0.
double Ratio(double a, double b)
{
    return b != 0 ? a / b : 0.0;
}

using ull = unsigned long long;

}  // namespace

// The sign is tested before the cast, since a negative size would widen to a huge unsigned one.
// The 64-bit product cannot overflow. 600 vertices of 28 bytes give 16800: `over` is set, `used`
// is capped at 16512 and `product` stays 16800.
PrimFlushUse PrimFlushBytes(uint32_t vertices, int32_t vertexSize)
{
    PrimFlushUse u;
    if (vertexSize <= 0) return u;
    u.drawing = true;
    u.product = static_cast<uint64_t>(vertices) * static_cast<uint64_t>(vertexSize);
    u.over = u.product > kPrimBufferBytes;  // past 32 bits is far past one buffer
    u.used = u.over ? kPrimBufferBytes : static_cast<uint32_t>(u.product);
    return u;
}

// The limits must stay ascending because the first one that fits wins. Each is inclusive: 256
// falls in class 0, 257 in class 1, 12385 in class 4.
int PrimSizeClass(uint64_t bytes)
{
    static const uint64_t kUpTo[kPrimSizeClasses - 1] = {256, 1024, 4096, 12384};
    for (int i = 0; i < kPrimSizeClasses - 1; ++i)
        if (bytes <= kUpTo[i]) return i;
    return kPrimSizeClasses - 1;
}

PrimFlushUse PrimNoteFlush(PrimWindow& w, uint32_t vertices, int32_t vertexSize, bool unlocked)
{
    ++w.flushes;
    if (unlocked) ++w.unlocked;
    const PrimFlushUse u = PrimFlushBytes(vertices, vertexSize);
    if (!u.drawing) {
        ++w.empty;
        return u;
    }
    ++w.drawingFlushes;
    // Adds the uncapped product, so flushes over one buffer can push the used share in the reports
    // above 100%.
    w.bytesUsed += u.product;
    if (u.over) ++w.overBuffer;
    ++w.bySize[PrimSizeClass(u.product)];
    return u;
}

void PrimCloseWindow(PrimWindow& w, PrimRun& run)
{
    run.locks += w.locks;
    run.drawingFlushes += w.drawingFlushes;
    run.bytesUsed += w.bytesUsed;
    run.overBuffer += w.overBuffer;
    // Size classes, empty and unlocked counts are not carried over and end with the window;
    // run.frames is not touched here.
    w = PrimWindow{};
}

uint64_t PrimLockBytes(uint32_t offset, uint32_t size, uint32_t bufferSize)
{
    if (size != 0) return size;
    // An offset at or past the end gives 0 instead of wrapping below zero; offset 512 in a
    // 2048-byte buffer gives 1536.
    return offset < bufferSize ? bufferSize - offset : 0;
}

void PrimNoteOtherLock(PrimSites& t, uint32_t site, uint32_t offset, uint32_t size, uint32_t bufferSize, int32_t pool)
{
    const uint64_t bytes = PrimLockBytes(offset, size, bufferSize);
    // The totals are raised before the site is looked up, so they include locks dropped once the
    // table is full.
    ++t.locks;
    t.bytes += bytes;
    PrimSite* s = nullptr;
    for (int i = 0; i < t.count && !s; ++i)
        if (t.sites[i].site == site) s = &t.sites[i];
    if (!s) {
        if (t.count >= kPrimSiteCount) {
            ++t.dropped;
            return;
        }
        // The reset below matters: PrimClearSites only sets the count to 0, so a reused entry
        // still holds its old counters.
        s = &t.sites[t.count++];
        *s = PrimSite{};
        s->site = site;
    }
    ++s->locks;
    s->bytes += bytes;
    if (offset == 0 && size == 0) ++s->whole;
    if (bufferSize > s->largest) s->largest = bufferSize;
    if (pool == kPrimPoolManaged) ++s->managed;
}

// Picks the largest entry not yet taken, again and again; the strict comparison keeps the lower
// index on ties. Bytes of 100, 300, 300 give 1, 2, 0.
int PrimTopSites(const PrimSites& t, int* out, int max)
{
    bool taken[kPrimSiteCount] = {};
    int n = 0;
    while (n < max) {
        int best = -1;
        for (int i = 0; i < t.count; ++i) {
            if (taken[i] || t.sites[i].locks == 0) continue;
            if (best < 0 || t.sites[i].bytes > t.sites[best].bytes) best = i;
        }
        if (best < 0) break;
        taken[best] = true;
        out[n++] = best;
    }
    return n;
}

void PrimClearSites(PrimSites& t)
{
    t.count = 0;
    t.dropped = 0;
    t.locks = 0;
    t.bytes = 0;
}

unsigned PrimDescSlot(uint32_t buffer)
{
    // Drops the low three address bits, multiplies modulo 2^32 and keeps the top 10 bits: buffer 8
    // gives 0x9E3779B1 >> 22 = 632. Different buffers can share a slot.
    return static_cast<uint32_t>((buffer / 8) * 0x9E3779B1u) >> 22;
}

void PrimNoteUsed(PrimRingState& r, int index, const PrimFlushUse& use)
{
    if (index < 0 || index >= kPrimRingBuffers) return;
    // An empty flush is stored as a known 0, which is not the same as unknown: it lets the unlock
    // skip the upload.
    r.used[index] = use.drawing ? use.used : 0;
    r.known[index] = true;
}

PrimLockRoute PrimPlanLock(bool fixEnabled, int index, uint32_t offset, uint32_t size, uint32_t flags)
{
    if (fixEnabled && index >= 0 && offset == 0 && size == 0 && flags == 0) return PrimLockRoute::NoDirty;
    return PrimLockRoute::Plain;
}

void PrimNoDirtyTaken(PrimRingState& r, int index)
{
    if (index < 0 || index >= kPrimRingBuffers) return;
    r.pending[index] = true;
    // Forgets any earlier flush, whose byte count would otherwise be applied to this batch.
    r.known[index] = false;
}

// The pending mark is consumed, so a second unlock without a new no-dirty lock plans nothing. With
// no flush since the lock the plan is Whole; a known 840 gives Exact with 840 bytes; a known 0
// gives None.
PrimRelock PrimPlanUnlock(PrimRingState& r, int index)
{
    PrimRelock plan;
    if (index < 0 || index >= kPrimRingBuffers || !r.pending[index]) return plan;
    r.pending[index] = false;
    if (!r.known[index]) {
        plan.kind = PrimRelock::Whole;
        return plan;
    }
    r.known[index] = false;
    if (r.used[index] > 0) {
        plan.kind = PrimRelock::Exact;
        plan.bytes = r.used[index];
    }
    return plan;
}

bool PrimDriverGaveUp(PrimDriverWait& w, uint32_t nowMs)
{
    if (w.firstMs == 0) {
        w.firstMs = nowMs ? nowMs : 1;
        return false;
    }
    // Unsigned subtraction survives the tick count's wrap: a first look at 0xFFFFFF00 and a tick
    // of 0x100 are 512 ms apart.
    return nowMs - w.firstMs > kPrimDriverWaitMs;
}

void FormatPrimWindow(char* out, unsigned size, const char* label, const PrimWindow& w)
{
    const double frames = w.frames;
    // Derived, not measured: each counted lock is taken as a full buffer. 10 locks with 33024
    // bytes used make 165120 dirtied and 20.0%.
    const double dirtied = static_cast<double>(w.locks) * kPrimBufferBytes;
    const double used = static_cast<double>(w.bytesUsed);
    FormatString(out, size,
                 "[primlock] %s: %u frames. Per frame: %.1f locks, %.1f drawing flushes, %.0f bytes used against %.0f "
                 "bytes dirtied (%.1f%% of what is uploaded is actually used). Avg used per flush %.0f of %u. Flushes "
                 "by bytes used: empty %llu, <=256 %llu, <=1K %llu, <=4K %llu, <=12K %llu, >12K %llu. Over buffer "
                 "%llu, flush while unlocked %llu.",
                 label, w.frames, Ratio(static_cast<double>(w.locks), frames),
                 Ratio(static_cast<double>(w.drawingFlushes), frames), Ratio(used, frames), Ratio(dirtied, frames),
                 Ratio(used * 100.0, dirtied), Ratio(used, static_cast<double>(w.drawingFlushes)), kPrimBufferBytes,
                 static_cast<ull>(w.empty), static_cast<ull>(w.bySize[0]), static_cast<ull>(w.bySize[1]),
                 static_cast<ull>(w.bySize[2]), static_cast<ull>(w.bySize[3]), static_cast<ull>(w.bySize[4]),
                 static_cast<ull>(w.overBuffer), static_cast<ull>(w.unlocked));
}

void FormatPrimOtherHeader(char* out, unsigned size, const PrimSites& t, uint32_t frames)
{
    const double f = frames ? frames : 1;
    FormatString(out, size, "[primlock] other VB locks (not the stream): %.1f/frame, %.0f bytes dirtied/frame. By site:",
                 static_cast<double>(t.locks) / f, static_cast<double>(t.bytes) / f);
}

void FormatPrimSiteLine(char* out, unsigned size, const char* module, uint32_t offset, const PrimSite& s,
                        uint32_t frames)
{
    const double f = frames ? frames : 1;
    const double locks = static_cast<double>(s.locks);
    FormatString(out, size,
                 "[primlock]   %s+%06X  %.2f locks/frame  %.0f bytes/frame  whole-buffer %.0f%%  managed %.0f%%  "
                 "largest buffer %llu",
                 module, offset, locks / f, static_cast<double>(s.bytes) / f,
                 Ratio(static_cast<double>(s.whole) * 100.0, locks), Ratio(static_cast<double>(s.managed) * 100.0, locks),
                 static_cast<ull>(s.largest));
}

void FormatPrimFix(char* out, unsigned size, const PrimFixCounts& c)
{
    FormatString(out, size,
                 "[primlock] fix: %llu stream lock(s) taken without dirtying, %llu byte(s) marked for upload after "
                 "them, %llu unlock(s) fell back to a full-buffer dirty, %llu flag rejection(s)%s.",
                 static_cast<ull>(c.noDirty), static_cast<ull>(c.marked), static_cast<ull>(c.fallbacks),
                 static_cast<ull>(c.rejections), c.rejections ? " - FIX WAS DISABLED" : "");
}

void FormatPrimSession(char* out, unsigned size, const PrimRun& run)
{
    const double frames = static_cast<double>(run.frames);
    const double dirtied = static_cast<double>(run.locks) * kPrimBufferBytes;
    const double used = static_cast<double>(run.bytesUsed);
    FormatString(out, size,
                 "[primlock] session: %llu frames, %.1f locks/frame, %.1f drawing flushes/frame, %.0f of %.0f dirtied "
                 "bytes/frame used (%.1f%%), %llu flush(es) over the buffer size.",
                 static_cast<ull>(run.frames), Ratio(static_cast<double>(run.locks), frames),
                 Ratio(static_cast<double>(run.drawingFlushes), frames), Ratio(used, frames), Ratio(dirtied, frames),
                 Ratio(used * 100.0, dirtied), static_cast<ull>(run.overBuffer));
}

// Answers a pointer into `path`, not a copy, so the name lives only as long as the path does; a
// trailing separator yields an empty name.
const char* PrimFileName(const char* path)
{
    if (!path) return "?";
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    return name;
}
