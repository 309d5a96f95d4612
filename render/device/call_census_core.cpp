/*
 * Turns raw call counters into the census report, with no access to a device or to the live
 * counters. Lock calls are sorted into categories as they happen, by CensusNoteLock; the other
 * functions work on copies. CensusWindow subtracts two copies to get one window, and
 * EmitCensusReport divides the render thread's share by the window's frames and hands finished
 * lines to the caller's emit function. Other threads' figures stay totals for the window.
 */
#include "render/device/call_census_core.h"

#include <cstring>

#include "core/format.h"

namespace {

constexpr int kSlotPresent = 17;
constexpr int kSlotEndScene = 42;

// A report text made of entries after a heading, logged before it would grow past the line's
// bound and again at the end when it holds an entry.
class EntryLine {
public:
    // The heading is kept as a pointer and used again for each continued line, so it must outlive
    // the object.
    EntryLine(const char* heading, CensusEmit emit, void* context) : heading_(heading), emit_(emit), context_(context)
    {
        Restart();
    }
    void Add(const char* entry)
    {
        const size_t n = strlen(entry);
        // The 2 stands for the space before the entry and the terminator. The test on entries_
        // lets the first entry in whatever its length, so a heading is not logged alone; the
        // buffer's 128 spare characters give such an entry room.
        if (entries_ && length_ + n + 2 >= kCensusLineChars) {
            emit_(context_, text_);
            Restart();
        }
        const int written = FormatString(text_ + length_, sizeof text_ - length_, " %s", entry);
        if (written > 0) length_ += static_cast<size_t>(written);
        ++entries_;
    }
    // Has to be called after the last Add: there is no destructor to log the remaining entries.
    void Finish()
    {
        if (entries_) emit_(context_, text_);
    }

private:
    void Restart()
    {
        const int n = FormatString(text_, sizeof text_, "%s", heading_);
        length_ = n > 0 ? static_cast<size_t>(n) : 0;
        entries_ = 0;
    }
    const char* heading_;
    CensusEmit emit_;
    void* context_;
    char text_[kCensusLineChars + 128];
    size_t length_ = 0;
    int entries_ = 0;
};

unsigned long UL(uint32_t v)
{
    return static_cast<unsigned long>(v);
}

// Looking at the categories is enough, since every noted lock adds to exactly one of them. The
// values are combined with OR because a sum could wrap round to zero.
bool AnyLocks(const CensusLockCounters& render, const CensusLockCounters& other)
{
    uint32_t any = 0;
    for (int c = 0; c < kCensusCategories; ++c) any |= render.category[c] | other.category[c];
    return any != 0;
}

}  // namespace

// The first match wins, so a lock with several flags is counted once: discard together with
// no-overwrite counts as discard. The four categories of a class therefore add up to its number of
// locks.
CensusLockCategory CensusLockCategoryOf(uint32_t flags)
{
    if (flags & kLockDiscard) return kCensusDiscard;
    if (flags & kLockNoOverwrite) return kCensusNoOverwrite;
    if (flags & kLockReadOnly) return kCensusReadOnly;
    return kCensusPlain;
}

// Treats the structure as a plain array of 32-bit values, so it must hold nothing but such
// counters.
CensusCounters CensusWindow(const CensusCounters& now, const CensusCounters& before)
{
    static_assert(sizeof(CensusCounters) % sizeof(uint32_t) == 0, "a block of counters");
    constexpr size_t n = sizeof(CensusCounters) / sizeof(uint32_t);
    uint32_t a[n], b[n];
    memcpy(a, &now, sizeof a);
    memcpy(b, &before, sizeof b);
    // Unsigned subtraction gives the right difference across one wrap of a counter: 4 now and
    // 4294967290 before make 10.
    for (size_t i = 0; i < n; ++i) a[i] -= b[i];
    CensusCounters out;
    memcpy(&out, a, sizeof out);
    return out;
}

void CensusNoteLock(CensusLockCounters& c, uint32_t flags, bool buffer, uint32_t size, bool renderThread)
{
    ++c.category[CensusLockCategoryOf(flags)];
    if (flags & kLockNoDirtyUpdate) ++c.noDirty;
    if (!buffer) return;
    // Size 0 asks Direct3D for the whole buffer, whose length is not known here, so such locks are
    // counted apart and add no bytes. The KB figure in the report covers only render-thread locks
    // that name a size.
    if (size == 0)
        ++c.whole;
    else if (renderThread)
        c.bytes += size;
}

// With 5 characters present and a label of 5, the joined text is 5 + 1 + 5 = 11 and needs 12 bytes
// with its terminator. If that exceeds the name's size, the answer is false and the name is left
// untouched.
bool JoinCensusLabel(char name[kCensusNameBytes], const char* label)
{
    const size_t have = strnlen(name, kCensusNameBytes);
    const size_t add = strlen(label);
    const size_t joined = have ? have + 1 + add : add;
    if (joined + 1 > kCensusNameBytes) return false;
    if (have) name[have] = '|';
    memcpy(name + (have ? have + 1 : 0), label, add + 1);
    return true;
}

// Keeps the best slots sorted as it goes. With max 2 and calls of 5, 9 and 5 in slots A, B and C,
// A goes in first, B moves ahead of it, and C stops behind A at position 2 and is dropped. Slots
// without calls are left out, so the answer may be below max.
int TopDrawMethods(const uint32_t render[kDeviceSlotCount], int out[], int max)
{
    int n = 0;
    for (int slot = 0; slot < kDeviceSlotCount; ++slot) {
        if (DeviceSlotNames[slot].category != 'D' || !render[slot]) continue;
        // Insert behind every slot with at least as many calls: earlier slots win ties.
        int at = n;
        while (at > 0 && render[out[at - 1]] < render[slot]) --at;
        if (at >= max) continue;
        if (n < max) ++n;
        // The count has already been raised if there was room; otherwise this shift overwrites the
        // last entry, which falls off the list.
        for (int k = n - 1; k > at; --k) out[k] = out[k - 1];
        out[at] = slot;
    }
    return n;
}

// A render thread that made no Present call on the device itself still gets a frame count from
// EndScene: 0 and 300 give 300.
uint32_t CensusFrames(const CensusCounters& w)
{
    return w.render[kSlotPresent] ? w.render[kSlotPresent] : w.render[kSlotEndScene];
}

void EmitCensusReport(const CensusCounters& w, const CensusClassNames& names, uint32_t windowMs, CensusEmit emit,
                      void* context)
{
    const uint32_t frameCount = CensusFrames(w);
    // Both values are divisors below, so an empty window yields no lines at all.
    if (!frameCount || !windowMs) return;
    const double frames = frameCount, ms = windowMs;
    double byCategory[5] = {};  // D S C Y P
    static const char kCategories[] = "DSCYP";
    uint32_t renderTotal = 0, otherTotal = 0;
    for (int slot = 0; slot < kDeviceSlotCount; ++slot) {
        renderTotal += w.render[slot];
        otherTotal += w.other[slot];
        // A slot's letter picks its place in byCategory by its position in the string. Calls under
        // a letter outside these five still count in the total.
        if (const char* at = strchr(kCategories, DeviceSlotNames[slot].category))
            byCategory[at - kCategories] += w.render[slot];
    }
    char line[1024];
    // The rate uses the window's real length: 300 frames in 5000 ms are 300 * 1000 / 5000 = 60
    // fps.
    FormatString(line, sizeof line,
                 "[cmdq] %.1f s, %lu frames (%.0f fps). Render thread %.0f calls/frame: D %.0f  S %.1f  C %.1f  Y %.2f  "
                 "P %.2f. Other threads %lu calls in the window.",
                 ms / 1000.0, UL(frameCount), frames * 1000.0 / ms, renderTotal / frames, byCategory[0] / frames,
                 byCategory[1] / frames, byCategory[2] / frames, byCategory[3] / frames, byCategory[4] / frames,
                 UL(otherTotal));
    emit(context, line);

    char entry[96];
    // Draw methods past the sixteenth are missing from the next line but are still part of the D
    // figure above.
    int top[16];
    const int topCount = TopDrawMethods(w.render, top, 16);
    EntryLine draws("[cmdq]   D/frame:", emit, context);
    for (int i = 0; i < topCount; ++i) {
        FormatString(entry, sizeof entry, "%s=%.1f", DeviceSlotNames[top[i]].name, w.render[top[i]] / frames);
        draws.Add(entry);
    }
    draws.Finish();
    EntryLine rest("[cmdq]   non-D/frame:", emit, context);
    for (int slot = 0; slot < kDeviceSlotCount; ++slot) {
        if (DeviceSlotNames[slot].category == 'D' || !w.render[slot]) continue;
        // Three significant digits keep rare calls visible: one call in 300 frames prints as
        // 0.00333, where one decimal would show 0.0.
        FormatString(entry, sizeof entry, "%s[%c]=%.3g", DeviceSlotNames[slot].name, DeviceSlotNames[slot].category,
                     w.render[slot] / frames);
        rest.Add(entry);
    }
    rest.Finish();
    EntryLine other("[cmdq]   other-thread totals:", emit, context);
    for (int slot = 0; slot < kDeviceSlotCount; ++slot) {
        if (!w.other[slot]) continue;
        FormatString(entry, sizeof entry, "%s=%lu", DeviceSlotNames[slot].name, UL(w.other[slot]));
        other.Add(entry);
    }
    other.Finish();

    // Index k means the same class in the names and in the counters. The second test keeps it
    // inside the counter array whatever count the caller passes.
    for (int k = 0; k < names.bufferCount && k < kCensusBufferClasses; ++k) {
        const CensusLockCounters& r = w.bufferLocks[k][0];
        const CensusLockCounters& o = w.bufferLocks[k][1];
        if (!AnyLocks(r, o)) continue;
        FormatString(line, sizeof line,
                     "[cmdq]   Lock %-40s render/frame plain %.2f discard %.2f nooverwrite %.2f readonly %.2f (no-dirty "
                     "%.2f, whole %.2f, %.1f KB/frame) | other: %lu %lu %lu %lu",
                     names.buffers[k], r.category[0] / frames, r.category[1] / frames, r.category[2] / frames,
                     r.category[3] / frames, r.noDirty / frames, r.whole / frames, r.bytes / 1024.0 / frames,
                     UL(o.category[0]), UL(o.category[1]), UL(o.category[2]), UL(o.category[3]));
        emit(context, line);
    }
    for (int k = 0; k < names.textureCount && k < kCensusTextureClasses; ++k) {
        const CensusLockCounters& r = w.textureLocks[k][0];
        const CensusLockCounters& o = w.textureLocks[k][1];
        if (!AnyLocks(r, o)) continue;
        FormatString(line, sizeof line,
                     "[cmdq]   LockRect %-36s render/frame plain %.2f discard %.2f nooverwrite %.2f readonly %.2f "
                     "(no-dirty %.2f) | other: %lu %lu %lu %lu",
                     names.textures[k], r.category[0] / frames, r.category[1] / frames, r.category[2] / frames,
                     r.category[3] / frames, r.noDirty / frames, UL(o.category[0]), UL(o.category[1]),
                     UL(o.category[2]), UL(o.category[3]));
        emit(context, line);
    }
    for (int k = 0; k < names.queryCount && k < kCensusQueryClasses; ++k) {
        const CensusQueryCounters& r = w.queries[k][0];
        const CensusQueryCounters& o = w.queries[k][1];
        // Flush and not-ready need no test of their own, as each is counted only along with a
        // GetData call.
        if (!(r.issue + r.getData + o.issue + o.getData)) continue;
        FormatString(line, sizeof line,
                     "[cmdq]   query %-20s render/frame Issue %.2f GetData %.2f (FLUSH %.2f, not ready %.2f) | other: "
                     "Issue %lu GetData %lu",
                     names.queries[k], r.issue / frames, r.getData / frames, r.flush / frames, r.notReady / frames,
                     UL(o.issue), UL(o.getData));
        emit(context, line);
    }
}
