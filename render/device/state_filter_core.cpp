/*
 * Keeps a shadow of the last values set through the filtered calls, tells the caller when a call
 * repeats one, and turns the resulting counts into report lines. A Filter function counts the
 * call, then compares and stores; a true result only marks it redundant, and the caller decides
 * whether to skip the device. FilterBeginScene empties the shadow each frame, while
 * FilterStateBlockSeen empties it early and suspends the filter until that boundary. Buffer
 * creations gather separately in a locked window. For a report, FilterReportWindow decides the
 * moment, counter snapshots are subtracted, and EmitStateFilterReport formats the difference.
 */
#include "render/device/state_filter_core.h"

#include <cstring>

#include "core/format.h"

// Indexed by FilterGroup, so the order must follow the enum exactly. Too many names fail to
// compile, but a missing one leaves a null pointer at the end.
const char* const kFilterGroupNames[kFilterGroupCount] = {
    "SetVertexShader", "SetTransform", "SetRenderState",        "SetStreamSource", "SetIndices",
    "SetMaterial",     "SetVSConstantF", "SetTexture", "SetTextureStageState", "DrawPrimitive(*)",
};

int FilterModeFromSetting(int value)
{
    return value < 0 ? 0 : value > 2 ? 2 : value;
}

// Packs two separate ranges into 36 slots: state 5 stays at 5, 257 becomes 257 - 256 + 32 = 33,
// and 100 falls in the gap and gives -1. Callers must test for -1 before indexing.
int TransformShadowIndex(uint32_t state)
{
    if (state < 32) return static_cast<int>(state);
    if (state >= 256 && state <= 259) return static_cast<int>(state - 256 + 32);
    return -1;
}

// Only the flags are reset; the old values stay in memory. That is enough because every reader
// tests the flag before the value, and a new value added to the shadow needs its flag cleared here
// too.
void ClearFilterShadow(FilterShadow& s)
{
    memset(s.renderStateValid, 0, sizeof s.renderStateValid);
    memset(s.transformValid, 0, sizeof s.transformValid);
    s.materialValid = 0;
    memset(s.streamValid, 0, sizeof s.streamValid);
    s.indicesValid = 0;
    s.vertexShaderValid = 0;
    memset(s.constantValid, 0, sizeof s.constantValid);
    memset(s.textureValid, 0, sizeof s.textureValid);
}

bool FilterDropping(const FilterState& f)
{
    return f.mode == 2 && !f.suspended;
}

namespace {

// The common steps once the call is counted: off the main thread the entry is forgotten; on it,
// a valid equal entry is a redundant call, anything else is stored.
bool CompareOrStore(FilterState& f, FilterGroup group, uint8_t& valid, void* entry, const void* value, size_t bytes,
                    bool mainThread)
{
    // The shadow describes main-thread calls only. Forgetting the entry makes the next main-thread
    // call count as a change, even if it repeats the value stored before.
    if (!mainThread) {
        valid = 0;
        return false;
    }
    // The comparison is bytewise, so floats 0.0 and -0.0 count as different; such a call is passed
    // on rather than called redundant.
    if (valid && memcmp(entry, value, bytes) == 0) {
        ++f.counters.redundant[group];
        return true;
    }
    memcpy(entry, value, bytes);
    valid = 1;
    return false;
}

}  // namespace

bool FilterRenderState(FilterState& f, uint32_t state, uint32_t value, bool mainThread)
{
    ++f.counters.calls[kGroupRenderState];
    if (state >= kFilterRenderStates) return false;
    FilterShadow& s = f.shadow;
    // Counted before the thread check and the comparison, so redundant calls and those from other
    // threads are included.
    if (state == kRenderStateAlphaTest && value) {
        ++f.counters.alphaTestOn;
        if (s.renderStateValid[kRenderStateTransparencyAa] && s.renderState[kRenderStateTransparencyAa])
            ++f.counters.alphaTestWithAa;
    }
    return CompareOrStore(f, kGroupRenderState, s.renderStateValid[state], &s.renderState[state], &value, sizeof value,
                          mainThread);
}

bool FilterTransform(FilterState& f, uint32_t state, const void* matrix, bool mainThread)
{
    ++f.counters.calls[kGroupTransform];
    const int at = TransformShadowIndex(state);
    if (at < 0 || !matrix) return false;
    return CompareOrStore(f, kGroupTransform, f.shadow.transformValid[at], f.shadow.transform[at], matrix, kMatrixBytes,
                          mainThread);
}

bool FilterMaterial(FilterState& f, const void* material, bool mainThread)
{
    if (!material) return false;
    ++f.counters.calls[kGroupMaterial];
    return CompareOrStore(f, kGroupMaterial, f.shadow.materialValid, f.shadow.material, material, kMaterialBytes,
                          mainThread);
}

bool FilterStreamSource(FilterState& f, uint32_t stream, uintptr_t buffer, uint32_t offset, uint32_t stride,
                        bool mainThread)
{
    if (stream >= kFilterStreams) return false;
    ++f.counters.calls[kGroupStreamSource];
    FilterShadow& s = f.shadow;
    if (!mainThread) {
        s.streamValid[stream] = 0;
        return false;
    }
    // The three values live in separate arrays and must all match. The same buffer and stride with
    // the offset moved from 0 to 256 is a change, and all three are stored again.
    if (s.streamValid[stream] && s.streamBuffer[stream] == buffer && s.streamOffset[stream] == offset &&
        s.streamStride[stream] == stride) {
        ++f.counters.redundant[kGroupStreamSource];
        return true;
    }
    s.streamBuffer[stream] = buffer;
    s.streamOffset[stream] = offset;
    s.streamStride[stream] = stride;
    s.streamValid[stream] = 1;
    return false;
}

// Zero is a value like any other, since validity is held in the flag: after a clear, a first call
// with 0 is stored and a second is redundant. The buffer is compared by address, never read.
bool FilterIndices(FilterState& f, uintptr_t buffer, bool mainThread)
{
    ++f.counters.calls[kGroupIndices];
    return CompareOrStore(f, kGroupIndices, f.shadow.indicesValid, &f.shadow.indices, &buffer, sizeof buffer,
                          mainThread);
}

bool FilterVertexShader(FilterState& f, uintptr_t shader, bool mainThread)
{
    ++f.counters.calls[kGroupVertexShader];
    return CompareOrStore(f, kGroupVertexShader, f.shadow.vertexShaderValid, &f.shadow.vertexShader, &shader,
                          sizeof shader, mainThread);
}

bool FilterVSConstantF(FilterState& f, uint32_t start, const void* data, uint32_t count, bool mainThread)
{
    // Testing count first keeps the subtraction from wrapping, and subtracting avoids the overflow
    // of start + count: with start 0xFFFFFFFF and count 2 the sum would wrap to 1, while here
    // start > 254 rejects it.
    if (!data || count > kFilterConstants || start > kFilterConstants - count) return false;
    ++f.counters.calls[kGroupVSConstantF];
    FilterShadow& s = f.shadow;
    if (!mainThread) {
        memset(&s.constantValid[start], 0, count);
        return false;
    }
    // With no registers the loop below would leave `same` true and count an empty call as
    // redundant.
    if (count == 0) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    bool same = true;
    // The range is judged as a whole, because the call can only be passed or skipped whole. For
    // four registers from 10 where 12 differs, the loop stops at r = 2 and registers 10 to 13 are
    // all stored again.
    for (uint32_t r = 0; r < count && same; ++r)
        same = s.constantValid[start + r] && memcmp(s.constant[start + r], bytes + 16 * r, 16) == 0;
    if (same) {
        ++f.counters.redundant[kGroupVSConstantF];
        return true;
    }
    memcpy(s.constant[start], bytes, 16 * count);
    memset(&s.constantValid[start], 1, count);
    return false;
}

bool FilterTexture(FilterState& f, uint32_t stage, uintptr_t texture, bool mainThread)
{
    if (stage >= kFilterTextureStages) return false;
    ++f.counters.calls[kGroupTexture];
    FilterShadow& s = f.shadow;
    if (!mainThread) {
        s.textureValid[stage] = 0;
        return false;
    }
    const bool redundant = s.textureValid[stage] && s.texture[stage] == texture;
    if (redundant) ++f.counters.redundant[kGroupTexture];
    s.texture[stage] = texture;
    s.textureValid[stage] = 1;
    return redundant;
}

void FilterBeginScene(FilterState& f)
{
    // Counted even in mode 0, because the buffer census also needs frames: the report prints
    // nothing for a window without them.
    ++f.counters.frames;
    if (!f.mode) return;
    if (f.suspended) {
        ++f.counters.suspendedFrames;
        f.suspended = false;
    }
    ClearFilterShadow(f.shadow);
}

bool FilterStateBlockSeen(FilterState& f)
{
    // A second state block in the same frame returns false, so the caller sees true once per
    // stand-down.
    if (!f.mode || f.suspended) return false;
    f.suspended = true;
    ClearFilterShadow(f.shadow);
    return true;
}

// ---- the buffer census

int BufferSizeBucket(uint32_t bytes)
{
    // Limits double from 64 bytes: 64 lands in bucket 0, 65 in 1, and 1000 in 4 (up to 1024).
    // Bucket 22 ends at 64 << 22, or 256 MB, and anything larger goes to 23.
    for (int i = 0; i < kBufferBuckets - 1; ++i)
        if (bytes <= (64u << i)) return i;
    return kBufferBuckets - 1;
}

// Buffers are made on any thread while the report takes the window on another
// (`TakeBufferWindow`): both hold the window's lock, a few instructions long, so that a buffer
// is counted whole in one window (its count, bytes, bucket and the window's biggest together).
// Buffers are made a few times a frame at most: the lock is never contended for long.
namespace {

struct BufferWindowLock {
    explicit BufferWindowLock(BufferWindow& w) : word(w.lock)
    {
        // The exchange takes the lock; the inner loop only reads, so waiting threads don't keep
        // writing to the shared cache line. The lock is not recursive: a thread taking it twice
        // would spin forever.
        while (__atomic_exchange_n(&word, 1u, __ATOMIC_ACQUIRE)) {
            while (__atomic_load_n(&word, __ATOMIC_RELAXED)) __builtin_ia32_pause();
        }
    }
    ~BufferWindowLock() { __atomic_store_n(&word, 0u, __ATOMIC_RELEASE); }
    BufferWindowLock(const BufferWindowLock&) = delete;
    BufferWindowLock& operator=(const BufferWindowLock&) = delete;
    uint32_t& word;
};

}  // namespace

void NoteBufferCreation(BufferWindow& w, bool vertex, uint32_t length, uint32_t pool)
{
    const BufferWindowLock held(w);
    // Index buffers add only to their count and bytes. The pool check, the biggest size and the
    // buckets describe vertex buffers alone.
    if (!vertex) {
        ++w.indexBuffers;
        w.indexBytes += length;
        return;
    }
    ++w.vertexBuffers;
    w.vertexBytes += length;
    if (pool != kPoolManagedCode) ++w.vertexNotManaged;
    if (length > w.biggestVertex) w.biggestVertex = length;
    ++w.buckets[BufferSizeBucket(length)];
}

BufferWindow TakeBufferWindow(BufferWindow& w)
{
    const BufferWindowLock held(w);
    BufferWindow taken = w;
    // The copy was made while the lock was held, so its lock word reads 1 and would make the
    // returned window look taken.
    taken.lock = 0;
    // Cleared field by field, the lock word left as it is: a whole-struct store could write it 0
    // for a moment and let another thread in.
    w.vertexBuffers = w.indexBuffers = 0;
    w.vertexBytes = w.indexBytes = 0;
    w.biggestVertex = w.vertexNotManaged = 0;
    for (uint32_t& b : w.buckets) b = 0;
    return taken;
}

namespace {
constexpr size_t kCounterWords = sizeof(FilterCounters) / sizeof(uint32_t);
// The loops below walk from calls[0] through the whole struct, 24 words with ten groups. A wider
// field or padding would break that walk, and a new field must be added to this sum.
static_assert(sizeof(FilterCounters) == sizeof(uint32_t) * (2 * kFilterGroupCount + 4),
              "FilterCounters is read word by word: every field is one 32-bit count");
}  // namespace

FilterCounters LoadFilterCounters(const FilterCounters& c)
{
    FilterCounters out;
    const uint32_t* from = &c.calls[0];
    uint32_t* to = &out.calls[0];
    // Each word is read whole, but the set is not one instant: a call counted during the loop may
    // appear in one field and not yet in another.
    for (size_t i = 0; i < kCounterWords; ++i) to[i] = __atomic_load_n(from + i, __ATOMIC_RELAXED);
    return out;
}

FilterCounters FilterCountersSince(const FilterCounters& now, const FilterCounters& before)
{
    FilterCounters out;
    const uint32_t *a = &now.calls[0], *b = &before.calls[0];
    uint32_t* to = &out.calls[0];
    // Unsigned subtraction survives a counter wrapping: from 0xFFFFFFFE to 3 gives 5.
    for (size_t i = 0; i < kCounterWords; ++i) to[i] = a[i] - b[i];
    return out;
}

void FormatBufferSizes(const BufferWindow& w, char* out, size_t capacity)
{
    if (!capacity) return;
    out[0] = 0;
    size_t length = 0;
    for (int i = 0; i < kBufferBuckets; ++i) {
        // The length never shrinks, so once it passes 200 all remaining buckets are skipped.
        if (!w.buckets[i] || length > 200) continue;
        // The label is the bucket's upper limit in whole kilobytes, so buckets 0 to 3 (64 to 512
        // bytes) all print as 0K and bucket 4 is the first 1K.
        const int n = FormatString(out + length, capacity - length, "%s%uK:%u", length ? " " : "",
                                   static_cast<unsigned>((64ull << i) / 1024), static_cast<unsigned>(w.buckets[i]));
        if (n < 0) return;
        length += static_cast<size_t>(n);
    }
}

void EmitStateFilterReport(const FilterCounters& c, const BufferWindow& b, bool census, int mode, uint32_t windowMs,
                           FilterEmit emit, void* context)
{
    // Both values are divisors below. `c` must hold the gains of this window, not the running
    // totals.
    if (!windowMs || !c.frames) return;
    const double seconds = windowMs / 1000.0;
    const double frames = c.frames;
    char line[1024];
    if (census && (b.vertexBuffers || b.indexBuffers)) {
        char sizes[320];
        FormatBufferSizes(b, sizes, sizeof sizes);
        FormatString(line, sizeof line,
                     "[d3df] buffers: VB %u (%.1f/s, %.0f KB, biggest %.0f KB)  IB %u (%.1f/s, %.0f KB)%s  vb sizes [%s]",
                     static_cast<unsigned>(b.vertexBuffers), b.vertexBuffers / seconds, b.vertexBytes / 1024.0,
                     b.biggestVertex / 1024.0, static_cast<unsigned>(b.indexBuffers), b.indexBuffers / seconds,
                     b.indexBytes / 1024.0, b.vertexNotManaged ? "  [NOT all MANAGED]" : "", sizes);
        // The same `line` array is refilled for each message, so the callback must use or copy the
        // text before it returns.
        emit(context, line);
    }
    if (!mode) return;
    const double draws = c.calls[kGroupDraws];
    double filterable = 0, redundant = 0;
    for (int g = 0; g < kFilterReportedGroups; ++g) {
        // Skips an empty line and a division by zero. For 600 calls, 150 of them redundant, over
        // 120 frames and 300 draws, the line shows 5.0/frame, 25.0% and 2.00 per draw.
        if (!c.calls[g]) continue;
        filterable += c.calls[g];
        redundant += c.redundant[g];
        FormatString(line, sizeof line, "[d3df]   %-22s %8.1f/frame   redundant %5.1f%%   %6.2f per draw",
                     kFilterGroupNames[g], c.calls[g] / frames, c.redundant[g] * 100.0 / c.calls[g],
                     draws ? c.calls[g] / draws : 0.0);
        emit(context, line);
    }
    // The percentage comes from the summed counts, not from averaging the groups: 50 of 200 and 40
    // of 100 give 90 of 300, or 30%.
    FormatString(line, sizeof line,
                 "[d3df] %s: %u frames (%.0f fps), %.0f draws/frame. Filterable %.0f/frame, of which %.0f redundant "
                 "(%.1f%%)%s",
                 mode == 1 ? "census" : "FILTER", static_cast<unsigned>(c.frames), frames / seconds, draws / frames,
                 filterable / frames, redundant / frames, filterable ? redundant * 100.0 / filterable : 0.0,
                 c.suspendedFrames ? "  [state block suspended some frames]" : "");
    emit(context, line);
    FormatString(line, sizeof line, "[d3df]   alpha test ON          %8.1f/frame   with transparency AA set %.1f/frame",
                 c.alphaTestOn / frames, c.alphaTestWithAa / frames);
    emit(context, line);
}

uint32_t FilterReportWindow(FilterReportClock& c, uint32_t now, uint32_t frames)
{
    if (!c.started) {
        c.started = true;
        c.stamp = now;
        return 0;
    }
    // Unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFF00 to 0x700
    // is 2048 ms, enough to report.
    const uint32_t window = now - c.stamp;
    if (window < kFilterWindowMs || !frames) return 0;
    // Restarts from the actual time, not from the stamp plus 2000, so the returned length matches
    // the span counted. If a poll at 2000 ms finds no frames and one at 3500 ms does, the window
    // is 3500.
    c.stamp = now;
    return window;
}
