/*
 * Turns measured draw times into rankings, running totals and text, working in structures and
 * buffers the caller passes in. One bounded ranking serves the zone and class lists, a window's
 * costliest rows and the order of the worst frames. A window's totals are started, fed row by row,
 * then formatted; a wrapped line is started, fed items and must be ended, or its last items never
 * reach `emit`. Slow-frame data lives in a hashed object table, plain sums and a small unsorted
 * set of worst frames.
 */
#include "world/entcost_report_core.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/format.h"

namespace {

// Appends formatted text at `at` while it fits; false (the text left as it was) when it does not.
bool Append(char* out, size_t size, size_t* at, const char* format, ...) __attribute__((format(printf, 4, 5)));
// `*at` moves only on success, so callers can chain pieces and stop at the first false with whole
// pieces in the buffer. The first test also keeps `size - *at` from wrapping round.
bool Append(char* out, size_t size, size_t* at, const char* format, ...)
{
    if (*at >= size) return false;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(out + *at, size - *at, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs, without its terminator: with 10 bytes
    // left, 9 characters fit and 10 are already a cut.
    if (n < 0 || static_cast<size_t>(n) >= size - *at) {
        out[*at] = '\0';
        return false;
    }
    *at += static_cast<size_t>(n);
    return true;
}

double PerFrame(double us, uint64_t frames)
{
    return frames ? us / static_cast<double>(frames) : 0.0;
}

}  // namespace

// ---- rankings

void StartTopList(TopList& t, int limit)
{
    t.limit = limit < 0 ? 0 : (limit > kTopListMax ? kTopListMax : limit);
    t.count = 0;
}

// Insertion into a sorted array. With limit 3 and 9, 5, 4 held, offering 7 stops at place 1, moves
// 5 to place 2 over the 4, and gives 9, 7, 5.
void OfferTop(TopList& t, uint32_t index, double value)
{
    // the first place whose value is smaller: equal values keep the earlier ahead
    int at = t.count;
    while (at > 0 && t.value[at - 1] < value) --at;
    // A full list turns away a value no larger than its last one here; a limit of 0 turns away
    // everything.
    if (at >= t.limit) return;
    const int last = t.count < t.limit ? t.count : t.limit - 1;
    for (int i = last; i > at; --i) {
        t.index[i] = t.index[i - 1];
        t.value[i] = t.value[i - 1];
    }
    t.index[at] = index;
    t.value[at] = value;
    if (t.count < t.limit) t.count += 1;
}

// ---- zone and class totals

void StartWindowAggregate(WindowAggregate& a)
{
    memset(&a, 0, sizeof a);
    // After the memset, which would wipe the limit set here.
    StartTopList(a.top, kWindowTopRows);
}

// A row with a zone out of range still counts towards its class, the row count and the ranking, so
// the zones can add up to less than the classes.
void AddRowToAggregate(WindowAggregate& a, uint32_t slot, int16_t zone, int16_t cls, uint32_t draws, double us)
{
    if (zone >= 0 && zone < kZoneNames) {
        a.zoneUs[zone] += us;
        a.zoneRows[zone] += 1;
    }
    const int c = cls >= 0 && cls < kClassEntries ? cls : kClassEntries;
    a.classUs[c] += us;
    a.classDraws[c] += draws;
    a.rowsDrawn += 1;
    OfferTop(a.top, slot, us);
}

void ZonesText(const WindowAggregate& a, uint64_t frames, const char* (*zoneName)(void* ctx, int index), void* ctx, char* out,
               size_t size)
{
    if (!size) return;
    out[0] = '\0';
    TopList top;
    StartTopList(top, kWindowTopZones);
    // Chosen by rows, not time: a zone whose rows took 0 us is still listed.
    for (int z = 0; z < kZoneNames; ++z)
        if (a.zoneRows[z]) OfferTop(top, static_cast<uint32_t>(z), a.zoneUs[z]);
    size_t at = 0;
    for (int i = 0; i < top.count; ++i) {
        const int z = static_cast<int>(top.index[i]);
        // 6000 us over 300 frames from 4 rows reads "20(4)" after the zone's name.
        if (!Append(out, size, &at, "%s%s %.0f(%u)", i ? "  " : "", zoneName(ctx, z), PerFrame(a.zoneUs[z], frames),
                    a.zoneRows[z]))
            break;
    }
    if (!top.count) FormatString(out, size, "(none)");
}

void ClassesText(const WindowAggregate& a, uint64_t frames, const char* (*className)(void* ctx, int index), void* ctx,
                 char* out, size_t size)
{
    if (!size) return;
    out[0] = '\0';
    TopList top;
    StartTopList(top, kTopListMax);
    // more classes than a list holds: the costliest are the ones the line has room for
    bool any = false;
    // `<=` takes in the extra last slot, which is handed to `className` as -1 below.
    for (int c = 0; c <= kClassEntries; ++c)
        if (a.classDraws[c]) OfferTop(top, static_cast<uint32_t>(c), a.classUs[c]), any = true;
    size_t at = 0;
    // The length is tested before each item, so the last one may carry the text past the limit.
    for (int i = 0; i < top.count && at < kClassesLineChars; ++i) {
        const int c = static_cast<int>(top.index[i]);
        if (!Append(out, size, &at, "%s%s %.0f", i ? "  " : "", className(ctx, c < kClassEntries ? c : -1),
                    PerFrame(a.classUs[c], frames)))
            break;
    }
    if (!any) FormatString(out, size, "(none)");
}

// ---- the systems lines

void StartLineWrap(LineWrap& w, const char* prefix, void (*emit)(void* ctx, const char* line), void* ctx)
{
    // Only the pointer is kept, and EndLineWrap writes the prefix again: the string must outlive
    // the wrap.
    w.prefix = prefix;
    w.emit = emit;
    w.ctx = ctx;
    w.any = false;
    w.length = 0;
    Append(w.line, sizeof w.line, &w.length, "%s", prefix);
}

void AddLineItem(LineWrap& w, const char* item)
{
    // The three joining blanks count too: at length 100 a 15-character item makes exactly 118 and
    // stays, while one of 16 starts a new line.
    const size_t need = (w.any ? 3 : 0) + strlen(item);
    if (w.any && w.length + need > kSystemsLineChars) EndLineWrap(w);
    size_t at = w.length;
    if (Append(w.line, sizeof w.line, &at, "%s%s", w.any ? "   " : "", item)) {
        w.length = at;
        w.any = true;
    }
}

// Emits nothing for a line holding only the prefix, then starts the next line, so the wrap can be
// used again.
void EndLineWrap(LineWrap& w)
{
    if (w.any) w.emit(w.ctx, w.line);
    w.any = false;
    w.length = 0;
    Append(w.line, sizeof w.line, &w.length, "%s", w.prefix);
}

// ---- slow and fast frames

FrameKind ClassifyFrame(double frameMs, double thresholdMs)
{
    // Written as negations so that a NaN time also ends up as Neither.
    if (!(frameMs > 0.0) || !(frameMs < kLoadScreenFrameMs)) return FrameKind::Neither;
    return frameMs > thresholdMs ? FrameKind::Slow : FrameKind::Fast;
}

uint32_t SlowSlot(uint64_t uid, int16_t zone)
{
    // The zone goes through uint16_t first, so a negative one does not spread its sign over the
    // upper half: -1 becomes 0xFFFF.
    const uint32_t key = static_cast<uint32_t>(uid) ^ static_cast<uint32_t>(uid >> 32) ^
                         static_cast<uint32_t>(static_cast<uint16_t>(zone)) * 0x9E3779B1u;
    // The shift leaves 13 bits, 0 to 8191, which must stay in step with kSlowEntries.
    return static_cast<uint32_t>(key * 0x9E3779B1u) >> 19;
}

// Linear probing over a table that must start zeroed. The search may stop at the first free entry
// because entries are not removed here; class, model and position stay those of the object's first
// draw.
int32_t AddSlowDraw(SlowTable& t, const ObjectCostRow& row, double us, bool slow, bool* fullNow)
{
    *fullNow = false;
    const uint32_t start = SlowSlot(row.uid, row.zone);
    for (uint32_t i = 0; i < kSlowProbes; ++i) {
        // The mask wraps the probe past the end: 8190 + 3 becomes entry 1.
        const uint32_t at = (start + i) & (kSlowEntries - 1);
        SlowObject& e = t.entries[at];
        const bool free = !e.slowDraws && !e.fastDraws;
        if (!free && (e.uid != row.uid || e.zone != row.zone)) continue;
        if (free) {
            memset(&e, 0, sizeof e);
            e.uid = row.uid;
            e.zone = row.zone;
            e.cls = row.cls;
            memcpy(e.model, row.model, sizeof e.model);
            e.model[sizeof e.model - 1] = '\0';
            e.x = row.centre[0];
            e.z = row.centre[2];
            t.used += 1;
        }
        if (slow) {
            e.slowUs += static_cast<float>(us);
            e.slowDraws += 1;
        } else {
            e.fastUs += static_cast<float>(us);
            e.fastDraws += 1;
        }
        return static_cast<int32_t>(at);
    }
    // Set once a search fails, even if entries elsewhere are free; objects already in the table go
    // on collecting draws.
    if (!t.full) {
        t.full = true;
        *fullNow = true;
    }
    return -1;
}

void AddToSlowTotals(SlowTotals& t, double frameMs, double dispatchUs, uint32_t draws, const double spanUs[kSpanCount])
{
    t.frames += 1;
    t.ms += frameMs;
    t.dispatchUs += dispatchUs;
    t.draws += draws;
    const double world = spanUs[kSpanWorldRender] > 0.0 ? spanUs[kSpanWorldRender] : 0.0;
    // A 40 ms frame with 25000 us of world render adds 15000 us; with that span at -1 the whole
    // frame counts as outside.
    t.outsideUs += frameMs * 1000.0 - world;
    for (int i = 0; i < kSpanCount; ++i)
        if (spanUs[i] > 0.0) t.spanUs[i] += spanUs[i];
}

// The place comes back zeroed. The caller must fill in `ms`, since later calls compare against it.
WorstFrame* PlaceWorstFrame(WorstFrames& w, double ms)
{
    if (w.count < kWorstFrames) {
        WorstFrame* f = &w.frame[w.count++];
        memset(f, 0, sizeof *f);
        return f;
    }
    int least = 0;
    for (int i = 1; i < kWorstFrames; ++i)
        if (w.frame[i].ms < w.frame[least].ms) least = i;
    // A tie with the least bad frame keeps the one already held.
    if (!(ms > w.frame[least].ms)) return nullptr;
    memset(&w.frame[least], 0, sizeof w.frame[least]);
    return &w.frame[least];
}

// Fills only the first `count` places of `order`, the number returned.
int WorstFrameOrder(const WorstFrames& w, int order[kWorstFrames])
{
    TopList top;
    StartTopList(top, kWorstFrames);
    for (int i = 0; i < w.count; ++i) OfferTop(top, static_cast<uint32_t>(i), w.frame[i].ms);
    for (int i = 0; i < top.count; ++i) order[i] = static_cast<int>(top.index[i]);
    return top.count;
}

// ---- the CSV files

const char kEntCostCsvHeader[] =
    "win,sec,level,zone,chunk,uid,class,model,pass,x,y,z,ext,frames,draws,us,us_per_draw,mesh_draws,verts\n";

int FormatEntCostCsvRow(char* out, size_t size, const EntCostCsvRow& r)
{
    // The values below must keep the column order of kEntCostCsvHeader.
    const double perDraw = r.draws ? r.us / r.draws : 0.0;
    return FormatString(out, size, "%u,%u,%d,%s,%02X,%08X%08X,%s,%s,%u,%.1f,%.1f,%.1f,%.1f,%u,%u,%.1f,%.2f,%u,%llu\n", r.window,
                        r.seconds, r.level, r.zone, r.chunk, static_cast<unsigned>(r.uid >> 32), static_cast<unsigned>(r.uid),
                        r.cls, r.model, r.passes, static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.z),
                        static_cast<double>(r.extent), r.frames, r.draws, r.us, perDraw, r.meshDraws,
                        static_cast<unsigned long long>(r.vertices));
}

int FormatCostFramesHeader(char* out, size_t size)
{
    size_t at = 0;
    // Fixed columns, spans, then the tail: FormatCostFramesCsvRow must write the same sequence. On
    // -1 the buffer holds an unfinished line.
    bool ok = Append(out, size, &at,
                     "frame,sec,ms,px,py,pz,level,cars,peds,tree_us,tree_calls,mesh_draws,mesh_in_objects,verts,unattrib_us");
    for (int i = 0; i < kSpanCount && ok; ++i) ok = Append(out, size, &at, ",%s_us", SpanName(static_cast<uint32_t>(i)));
    ok = ok && Append(out, size, &at, ",scene_us,wpm_us,pre_us,post_us,present_us,pre_faults\n");
    return ok ? static_cast<int>(at) : -1;
}

int FormatCostFramesCsvRow(char* out, size_t size, const CostFrameRow& r)
{
    size_t at = 0;
    bool ok = Append(out, size, &at, "%u,%u,%.3f,%.1f,%.1f,%.1f,%d,%d,%d,%.0f,%u,%u,%u,%llu,%.0f", r.frame, r.seconds, r.ms,
                     static_cast<double>(r.position[0]), static_cast<double>(r.position[1]),
                     static_cast<double>(r.position[2]), r.level, r.cars, r.peds, r.dispatchUs, r.dispatches, r.meshDraws,
                     r.meshDrawsInObjects, static_cast<unsigned long long>(r.vertices), r.unattributedUs);
    // Spans go out unfiltered, so one not hooked shows as -1 rather than 0.
    for (int i = 0; i < kSpanCount && ok; ++i) ok = Append(out, size, &at, ",%.0f", r.spanUs[i]);
    ok = ok && Append(out, size, &at, ",%.0f,%.0f,%ld,%ld,%ld,%ld\n", r.sceneUs, r.wpmUs, r.preUs, r.postUs, r.presentUs,
                      r.pageFaults);
    return ok ? static_cast<int>(at) : -1;
}

void ObjectLabel(const char* model, uint64_t uid, char out[25])
{
    if (model && model[0]) FormatString(out, 25, "%.24s", model);
    else FormatString(out, 25, "%08X%08X", static_cast<unsigned>(uid >> 32), static_cast<unsigned>(uid));
}
