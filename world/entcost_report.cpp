// The entity cost map's reports and traces, on the main thread and at detach. Every table here
// is a fixed array in this file's storage and the CSV files are core/text_file's: a report at
// detach neither allocates nor takes the C runtime's file locks (a thread the system ended at
// the process exit may hold the heap's).
#include "world/entcost_report.h"

#include <windows.h>

#include <cstring>

#include "core/format.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text_file.h"
#include "diag/draw_census.h"
#include "diag/timing.h"
#include "world/drawgate.h"
#include "world/entcost_report_core.h"

namespace {

// The objects file is also flushed at the end of each window report, while the frames file gets no
// explicit flush before it is closed, so its last rows may still be in the buffer until then.
constexpr size_t kObjectsCsvBuffer = 256 * 1024;
constexpr size_t kFramesCsvBuffer = 1024 * 1024;

// A slow-frame entry's time in the frame being collected, by the frame's stamp.
struct FrameShare {
    // The share counts only while this equals the report state's stamp. Raising that stamp once a
    // frame therefore empties all shares at once, without clearing the array; 0 marks a share that
    // belongs to no frame.
    uint32_t stamp;
    float us;
};

// One static instance holds all of this. The slow-frame table, both totals and the worst frames
// are not reset between reports, so the slow-frame report covers every ranked frame so far, while
// the aggregate is started afresh for each window.
struct ReportState {
    TextFile objectsCsv, framesCsv;
    WindowAggregate aggregate;
    EntCostFrameSources sources;
    // slow and fast frames
    SlowTable slow;
    FrameShare share[kSlowEntries];
    // For each draw of the frame being collected, its index in the slow table, negative when the
    // table had no room. It is indexed by draw number without a check, so a frame's draw count
    // must not exceed kDrawListEntries (8192).
    int32_t drawEntry[kDrawListEntries];
    uint32_t stamp;
    SlowTotals slowTotals, fastTotals;
    WorstFrames worst;
    // Once set it stays set, so the report's note means some ranked frame so far, not necessarily
    // a recent one.
    bool listOverflowed;
};
ReportState g;

double Micros(uint64_t ticks, double tscMicros)
{
    return TicksToMicros(ticks, tscMicros);
}

// An average that gives 0 for a count of 0, so a window without frames, or a slow or fast set that
// is still empty, prints as 0 instead of infinity or NaN.
double Per(double value, uint64_t count)
{
    return count ? value / static_cast<double>(count) : 0.0;
}

// The zone and class names for the core's lists, through the view's readers.
struct NameCtx {
    const EntCostReportView* v;
    char zone[kZoneNameChars];
};
// The view's reader copies the name into the context's one buffer, so each call overwrites the
// name given by the call before: the text must be used before the next zone is asked for.
const char* ZoneForList(void* ctx, int index)
{
    auto* c = static_cast<NameCtx*>(ctx);
    c->v->zoneName(index, c->zone, sizeof c->zone);
    return c->zone;
}
const char* ClassForList(void* ctx, int index)
{
    return static_cast<NameCtx*>(ctx)->v->className(index);
}

// The text goes through "%s" because finished lines may contain percent signs, which must not be
// read as format directives.
void LogLine(void*, const char* line)
{
    Log("%s", line);
}

// The formatters' results are passed straight in here; a length of 0 or less writes nothing, so a
// row that could not be formatted leaves no partial line.
void WriteCsv(TextFile& file, const char* text, int length)
{
    if (length > 0) WriteTextFile(file, text, static_cast<size_t>(length));
}

}  // namespace

// ---- the window report

void WriteEntCostCsvRow(const ObjectCostRow& row, uint32_t seconds, const EntCostReportView& v)
{
    // With the file not open the row is dropped here, before any formatting, and the log's figures
    // are unaffected.
    if (!IsTextFileOpen(g.objectsCsv)) return;
    char zone[kZoneNameChars];
    v.zoneName(row.zone, zone, sizeof zone);
    // The row borrows its strings: the zone points at the local buffer above and the model at the
    // table's row, so it must be formatted before this function returns.
    EntCostCsvRow r{};
    r.window = v.windowNumber;
    r.seconds = seconds;
    r.level = row.level;
    r.zone = zone;
    r.chunk = row.chunk;
    r.uid = row.uid;
    r.cls = v.className(row.cls);
    r.model = row.model;
    r.passes = row.passes;
    r.x = row.centre[0];
    r.y = row.centre[1];
    r.z = row.centre[2];
    r.extent = row.extent;
    r.frames = row.framesSeen;
    r.draws = row.draws;
    // The time over the whole window, not per frame; dividing by the window's frame count is left
    // to the reader of the file.
    r.us = Micros(row.ticks, v.tscMicros);
    r.meshDraws = row.meshDraws;
    r.vertices = row.vertices;
    char line[320];
    WriteCsv(g.objectsCsv, line, FormatEntCostCsvRow(line, sizeof line, r));
}

// The same table for a window or the session. The average is total time over all frames, including
// frames in which the span never ran, while the second figure is one frame's worst. For example,
// 3000000 ticks at 0.001 us each are 3000 us, which over 300 frames print as 10.
void ReportEntCostSystems(const char* title, const EntCostReportView& v, bool session)
{
    Log("[entcost] %s systems, us per frame (avg / worst single frame):", title);
    const uint64_t frames = session ? v.sessionTotals->frames : v.window->frames;
    LineWrap w;
    StartLineWrap(w, "[entcost]    ", LogLine, nullptr);
    for (int i = 0; i < kSpanCount; ++i) {
        const SpanRecord& s = v.spans[i];
        char item[64];
        // A span without its hook prints -1, which keeps "not measured" apart from a measured 0.
        if (!s.hooked) {
            FormatString(item, sizeof item, "%s -1", SpanName(static_cast<uint32_t>(i)));
        } else {
            const uint64_t ticks = session ? s.sessionTicks : s.windowTicks;
            const uint64_t worst = session ? s.sessionWorstTicks : s.windowWorstTicks;
            FormatString(item, sizeof item, "%s %.0f/%.0f", SpanName(static_cast<uint32_t>(i)),
                         Per(Micros(ticks, v.tscMicros), frames), Micros(worst, v.tscMicros));
        }
        AddLineItem(w, item);
    }
    EndLineWrap(w);
}

// Reads the window figures straight from the live rows, the spans and the window totals, so it
// must run before those are zeroed and before the table is compacted for the next window.
void ReportEntCostWindow(const char* title, const EntCostReportView& v)
{
    const CostTotals& t = *v.window;
    // Seconds since the system started, taken once so that all rows of this window carry the same
    // time. The tick count is 32 bits of milliseconds, so it starts again from 0 after about 49.7
    // days.
    const uint32_t seconds = GetTickCount() / 1000u;
    // 1. the drawn rows: their zones' and classes' totals, their CSV rows
    WindowAggregate& a = g.aggregate;
    StartWindowAggregate(a);
    for (uint32_t slot = 0; slot < kObjectRows; ++slot) {
        const ObjectCostRow& row = v.live->rows[slot];
        // Free rows, and rows kept from earlier windows but not drawn in this one, count in
        // neither the totals nor the CSV file.
        if (!row.object || !row.draws) continue;
        // The slot goes along because the top list keeps slot numbers; the listing below uses them
        // to find the rows again, so the live table must stay in place until then.
        AddRowToAggregate(a, slot, row.zone, row.cls, row.draws, Micros(row.ticks, v.tscMicros));
        WriteEntCostCsvRow(row, seconds, v);
    }
    // 2. the lines
    const double frames = static_cast<double>(t.frames);
    const double meanMs = Per(t.frameMs, t.frames);
    Log("[entcost] --- %s #%u: %u frames, %.2f ms/frame (worst %.1f), level %d, %d objects drawn ---", title, v.windowNumber,
        static_cast<unsigned>(t.frames), meanMs, t.worstFrameMs, v.level, static_cast<int>(a.rowsDrawn));
    ReportEntCostSystems(title, v, false);
    const double objectsUs = Per(Micros(t.dispatchTicks, v.tscMicros), t.frames);
    if (v.framePhase) {
        // Objects are compared with the scene and with the two pass spans. With a scene of 4000
        // us, passes of 1200 + 300 and objects of 1100, the line shows 27.5% and an overhead of
        // 400 us. The overhead can come out negative, since the three are measured separately.
        const double sceneUs = Per(t.sceneUs, t.frames);
        const double passesUs =
            Per(Micros(v.spans[kSpanOpaque].windowTicks + v.spans[kSpanTranslucent].windowTicks, v.tscMicros), t.frames);
        Log("[entcost] CLOSURE: objects %.0f us/frame = %.1f%% of scene (%.0f); opaque+translucent spans %.0f -> sort/loop "
            "overhead %.0f. A low percentage is a finding: the cost is outside the per-object hook.",
            objectsUs, sceneUs > 0.0 ? 100.0 * objectsUs / sceneUs : 0.0, sceneUs, passesUs, passesUs - objectsUs);
    } else {
        Log("[entcost] CLOSURE UNAVAILABLE: frame_phase = 0, so 'scene' was not measured. Per-object times are still valid; "
            "what is missing is how much of the render they explain.");
    }
    const double dispatchesPerFrame = Per(static_cast<double>(t.dispatches), t.frames);
    Log("[entcost] %.1f object dispatches/frame; %.0f mesh draws/frame, %.0f of them inside an object (the rest are "
        "billboards, guts, shadows and the HUD). Top objects (us/frame = cost averaged over every frame; us/draw = cost each "
        "time it is drawn):",
        dispatchesPerFrame, Per(static_cast<double>(t.meshDraws), t.frames),
        Per(static_cast<double>(t.meshDrawsInObjects), t.frames));
    Log("[entcost]   %-16s %-14s %-22s %9s %8s %6s %7s %8s", "uid", "zone", "class", "us/frame", "us/draw", "seen%", "meshes",
        "verts");
    for (int i = 0; i < a.top.count; ++i) {
        const ObjectCostRow& row = v.live->rows[a.top.index[i]];
        char label[25], zone[kZoneNameChars];
        ObjectLabel(row.model, row.uid, label);
        v.zoneName(row.zone, zone, sizeof zone);
        // The object's time over the whole window, divided in two ways. With 6000 us, 300 frames
        // and 100 draws it shows 20.0 us/frame and 60.00 us/draw; seen in 75 of those frames, it
        // shows 25.0%. A rarely drawn but dear object thus stands out by its us/draw.
        const double us = a.top.value[i];
        Log("[entcost]   %-16s %-14s %-22s %9.1f %8.2f %6.1f %7.1f %8llu", label, zone, v.className(row.cls),
            frames > 0 ? us / frames : 0.0, Per(us, row.draws), frames > 0 ? 100.0 * row.framesSeen / frames : 0.0,
            Per(static_cast<double>(row.meshDraws), row.draws),
            static_cast<unsigned long long>(row.draws ? row.vertices / row.draws : 0));
    }
    // Carries the view and the name buffer through the untyped context pointer; both list calls
    // below use it, so it must outlive them.
    NameCtx names{&v, {}};
    char text[640];
    // The zones' text is logged before the classes are formatted, because both use the same
    // buffer.
    ZonesText(a, t.frames, ZoneForList, &names, text, sizeof text);
    Log("[entcost] zones us/frame(objects): %s", text);
    ClassesText(a, t.frames, ClassForList, &names, text, sizeof text);
    Log("[entcost] classes us/frame: %s", text);
    // An estimate, not a measurement: the cost of one dispatch times the dispatches per frame. At
    // 2000 dispatches of 0.05 us it is 100 us, which is 0.60% of a 16.67 ms frame; the factor of
    // 1000 in the log call brings the frame to microseconds.
    const double instrumentUs = dispatchesPerFrame * v.dispatchCostUs;
    Log("[entcost] health: %u/%u object slots, %u reused pointers, unattributed %.0f us (%u draws), nested %u, foreign-thread "
        "%u/%u, span stale %u deep %u dropped %u (load screens), zones %d, tags %ld/%u%s. instrument cost ~%.1f us/frame "
        "(%.2f%% of frame)",
        v.live->live, kObjectRows, static_cast<unsigned>(v.reusedPointers), Micros(t.unattributedTicks, v.tscMicros),
        static_cast<unsigned>(t.unattributedDraws), static_cast<unsigned>(v.nested), static_cast<unsigned>(v.foreignThread),
        static_cast<unsigned>(v.offThreadSpans), v.spanStale, v.spanDeep, static_cast<unsigned>(v.spanDropped), v.zones,
        static_cast<long>(v.tagsUsed), kTagEntries, v.tagsFull ? " TAGS FULL" : "", instrumentUs,
        meanMs > 0.0 ? 100.0 * instrumentUs / (meanMs * 1000.0) : 0.0);
    DrawGateWindowLine();
    // A known cost put into one object checks the ranking. The expected total is the wait per
    // dispatch times the window's dispatches, so 500 us over 40 dispatches print as 20000 us. The
    // 64-bit hash is printed as two 32-bit halves, high half first.
    if (v.plant)
        Log("[entcost] PLANT: uid %08X%08X busy-waited %.0f us in %u dispatches this window. It must rank first with ~that "
            "us/draw, or the instrument lies.",
            static_cast<unsigned>(v.plantHash >> 32), static_cast<unsigned>(v.plantHash),
            v.plantUs * v.plantWindowDispatches, v.plantWindowDispatches);
    // 3. (the CSV's part) the window's rows reach the file now, not when its buffer next fills
    FlushTextFile(g.objectsCsv);
}

// ---- the session

void ReportEntCostSession(const EntCostReportView& v)
{
    const CostTotals& t = *v.sessionTotals;
    // Leaves before the systems and the object list, which would otherwise show a table of zeros
    // as if it had been measured.
    if (!t.frames) {
        Log("[entcost] session: no frames were measured.");
        return;
    }
    const double objectsUs = Per(Micros(t.dispatchTicks, v.tscMicros), t.frames);
    const double sceneUs = Per(t.sceneUs, t.frames);
    // The scene share is -1 when the frame phases were not measured, and 0 when they were but gave
    // no scene time.
    Log("[entcost] === SESSION: %llu frames, %.2f ms/frame, objects %.0f us/frame (%.1f%% of scene) ===",
        static_cast<unsigned long long>(t.frames), Per(t.frameMs, t.frames), objectsUs,
        v.framePhase ? (sceneUs > 0.0 ? 100.0 * objectsUs / sceneUs : 0.0) : -1.0);
    ReportEntCostSystems("session", v, true);
    Log("[entcost] session top objects (us/frame over the whole session; resolve uids with tools/perf_report.py):");
    TopList top;
    StartTopList(top, kSessionTopEntries);
    // Entries lie scattered by hash, so the number of used ones does not say where to stop: the
    // whole table is walked and unused entries are skipped.
    for (uint32_t i = 0; i < kSessionEntries; ++i) {
        const SessionEntry& e = v.session->entries[i];
        if (e.used) OfferTop(top, i, Micros(e.ticks, v.tscMicros));
    }
    // Entries are keyed by uid and zone together, so one uid can appear on several lines, each
    // with only the time spent under that zone.
    for (int i = 0; i < top.count; ++i) {
        const SessionEntry& e = v.session->entries[top.index[i]];
        char label[25], zone[kZoneNameChars];
        ObjectLabel(e.model, e.uid, label);
        v.zoneName(e.zone, zone, sizeof zone);
        Log("[entcost]   L%-2d %-24s %-14s %-22s %9.2f us/frame %8.2f us/draw  drawn in %llu frames  @(%.0f,%.0f)", e.level,
            label, zone, v.className(e.cls), Per(top.value[i], t.frames), Per(top.value[i], e.draws),
            static_cast<unsigned long long>(e.frames), static_cast<double>(e.position[0]), static_cast<double>(e.position[2]));
    }
}

// ---- slow and fast frames

void CollectSlowFrame(double frameMs, const double spanUs[kSpanCount], const float position[3], int level,
                      const SlowFrameDraw* draws, uint32_t drawCount, uint64_t dispatchTicks, double tscMicros,
                      double thresholdMs, bool listOverflowed)
{
    const FrameKind kind = ClassifyFrame(frameMs, thresholdMs);
    const bool slow = kind == FrameKind::Slow;
    // The draw census closes every frame here, whatever follows; a load screen's frame, or the
    // first, is dropped there and not ranked here.
    DrawCensusEndFrame(slow ? 1 : 0, kind == FrameKind::Neither ? 0 : 1);
    if (kind == FrameKind::Neither) return;
    if (listOverflowed) g.listOverflowed = true;
    g.stamp += 1;
    // 0 is skipped when the counter wraps, because untouched shares and shares already offered
    // carry it; as a live stamp it would make them look like part of this frame.
    if (!g.stamp) g.stamp = 1;
    AddToSlowTotals(slow ? g.slowTotals : g.fastTotals, frameMs, Micros(dispatchTicks, tscMicros), drawCount, spanUs);
    // The first pass over the draws adds every one to the slow table and sums the frame's time per
    // object. An object drawn in both passes has two draws here: 12 us and 3 us become one share
    // of 15 us.
    for (uint32_t i = 0; i < drawCount; ++i) {
        const double us = Micros(draws[i].ticks, tscMicros);
        bool fullNow = false;
        const int32_t at = AddSlowDraw(g.slow, *draws[i].row, us, slow, &fullNow);
        if (fullNow)
            Log("[entcost] slow-frame table full at %u objects - later objects are not ranked in the slow-frame report.",
                kSlowEntries);
        // Stored even when negative, because the array still holds the previous frame's indexes
        // and the second pass below reads this one for every draw.
        g.drawEntry[i] = at;
        if (at < 0) continue;
        FrameShare& s = g.share[at];
        // The object's first draw in this frame replaces whatever an earlier frame left; later
        // draws find the stamp equal and add to it.
        if (s.stamp != g.stamp) s = FrameShare{g.stamp, 0.0f};
        s.us += static_cast<float>(us);
    }
    WorstFrame* f = PlaceWorstFrame(g.worst, frameMs);
    // Null means the frame does not rank among the worst. Its draws and totals have already been
    // counted above, so only the detailed record is skipped.
    if (!f) return;
    f->ms = frameMs;
    memcpy(f->position, position, sizeof f->position);
    f->level = level;
    f->draws = drawCount;
    memcpy(f->spanUs, spanUs, sizeof f->spanUs);
    TopList dearest;
    StartTopList(dearest, kWorstFrameObjects);
    for (uint32_t i = 0; i < drawCount; ++i) {
        const int32_t at = g.drawEntry[i];
        // The stamp test also passes over an object whose share was offered by an earlier draw;
        // otherwise one object drawn twice could take two of the three places.
        if (at < 0 || g.share[at].stamp != g.stamp) continue;
        OfferTop(dearest, static_cast<uint32_t>(at), g.share[at].us);
        g.share[at].stamp = 0;  // offered once, with the frame's whole time
    }
    // Places beyond this count are left as they were, so readers must stop at it, as the report
    // does.
    f->objectCount = dearest.count;
    for (int i = 0; i < dearest.count; ++i) {
        const SlowObject& e = g.slow.entries[dearest.index[i]];
        WorstObject& o = f->objects[i];
        // The identity is copied into the frame's record, so the report can print the frame
        // without going back to the slow table.
        o.uid = e.uid;
        memcpy(o.model, e.model, sizeof o.model);
        o.zone = e.zone;
        o.cls = e.cls;
        o.us = dearest.value[i];
    }
}

// Each set's sums are divided by its own number of frames, which makes a few slow frames
// comparable with many fast ones.
void ReportSlowFrames(double thresholdMs, const EntCostReportView& v)
{
    const SlowTotals &s = g.slowTotals, &f = g.fastTotals;
    // With at least one ranked frame the total below is not 0, so the percentage can be divided by
    // it. The draw census report at the end is skipped here too.
    if (!s.frames && !f.frames) return;
    const double all = static_cast<double>(s.frames + f.frames);
    Log("[slowframes] threshold %.2f ms (%.0f fps): %llu slow frame(s) (%.1f%%, mean %.2f ms) vs %llu fast (mean %.2f ms). "
        "Draws/frame %.0f slow vs %.0f fast; objects %.0f vs %.0f us/frame; outside the world render %.0f vs %.0f us.%s",
        thresholdMs, 1000.0 / thresholdMs, static_cast<unsigned long long>(s.frames), 100.0 * static_cast<double>(s.frames) / all,
        Per(s.ms, s.frames), static_cast<unsigned long long>(f.frames), Per(f.ms, f.frames),
        Per(static_cast<double>(s.draws), s.frames), Per(static_cast<double>(f.draws), f.frames), Per(s.dispatchUs, s.frames),
        Per(f.dispatchUs, f.frames), Per(s.outsideUs, s.frames), Per(f.outsideUs, f.frames),
        g.listOverflowed ? " (per-frame list overflowed on some frames)" : "");
    Log("[slowframes] systems, us/frame slow vs fast (difference):");
    LineWrap w;
    StartLineWrap(w, "[slowframes]    ", LogLine, nullptr);
    for (int i = 0; i < kSpanCount; ++i) {
        // Slow minus fast, so a plus sign marks a system that costs more in slow frames: 10000 us
        // over 5 slow frames against 500000 us over 500 fast ones print as 2000/1000 (+1000).
        const double a = Per(s.spanUs[i], s.frames), b = Per(f.spanUs[i], f.frames);
        char item[64];
        FormatString(item, sizeof item, "%s %.0f/%.0f (%+.0f)", SpanName(static_cast<uint32_t>(i)), a, b, a - b);
        AddLineItem(w, item);
    }
    EndLineWrap(w);
    Log("[slowframes] objects that cost MORE in slow frames (extra us/frame, then us/frame slow / fast, then draws/frame slow / "
        "fast):");
    TopList more;
    StartTopList(more, kSlowTopObjects);
    for (uint32_t i = 0; i < kSlowEntries; ++i) {
        const SlowObject& e = g.slow.entries[i];
        if (!e.slowDraws && !e.fastDraws) continue;
        // Ranked by the difference of the averages, not by totals: 600 us over 10 slow frames is
        // 60, 9000 us over 300 fast ones is 30, so the extra is 30 although the fast total is
        // larger. Without fast frames the whole slow average counts as extra; without slow frames
        // nothing is listed.
        const double extra = Per(e.slowUs, s.frames) - Per(e.fastUs, f.frames);
        if (extra > 0.0) OfferTop(more, i, extra);
    }
    for (int i = 0; i < more.count; ++i) {
        const SlowObject& e = g.slow.entries[more.index[i]];
        char label[25], zone[kZoneNameChars] = "?";
        ObjectLabel(e.model, e.uid, label);
        v.zoneName(e.zone, zone, sizeof zone);
        Log("[slowframes]   %-18s %-12s %-22s %+8.1f   %7.1f / %7.1f   %5.2f / %5.2f", label, zone,
            v.className(e.cls), more.value[i], Per(e.slowUs, s.frames), Per(e.fastUs, f.frames),
            Per(e.slowDraws, s.frames), Per(e.fastDraws, f.frames));
    }
    // The worst frames are read through this list of indexes, of which only the first n are valid;
    // the records themselves stay where they are.
    int order[kWorstFrames];
    const int n = WorstFrameOrder(g.worst, order);
    Log("[slowframes] the %d worst frames (world render / opaque / translucent / cull us; the three dearest objects, us):", n);
    for (int i = 0; i < n; ++i) {
        const WorstFrame& wf = g.worst.frame[order[i]];
        // The log line below names exactly three texts, so this array and that line must change
        // together with kWorstFrameObjects.
        char objects[3][80];
        for (int k = 0; k < kWorstFrameObjects; ++k) {
            // A frame with fewer ranked objects still needs text in every column, since all three
            // are printed with "%s".
            if (k >= wf.objectCount) {
                FormatString(objects[k], sizeof objects[k], "-");
                continue;
            }
            const WorstObject& o = wf.objects[k];
            char label[25], zone[kZoneNameChars] = "?";
            ObjectLabel(o.model, o.uid, label);
            v.zoneName(o.zone, zone, sizeof zone);
            FormatString(objects[k], sizeof objects[k], "%s %s %.0f", label, zone, o.us);
        }
        Log("[slowframes]   %6.2f ms L%d @(%.0f,%.0f) draws %u | wrl %.0f opq %.0f trn %.0f cull %.0f | %s ; %s ; %s", wf.ms,
            wf.level, static_cast<double>(wf.position[0]), static_cast<double>(wf.position[2]), wf.draws,
            wf.spanUs[kSpanWorldRender], wf.spanUs[kSpanOpaque], wf.spanUs[kSpanTranslucent], wf.spanUs[kSpanCull],
            objects[0], objects[1], objects[2]);
    }
    // Its per-frame figures are over each set's own frames: the slow frames' first.
    const double slowFrames = static_cast<double>(s.frames), fastFrames = static_cast<double>(f.frames);
    ReportDrawCensus(slowFrames, fastFrames);
}

// ---- the CSV files

void OpenEntCostCsvFiles()
{
    // One buffer serves both paths in turn. The files are independent: a path that cannot be built
    // or a file that cannot be opened leaves its flag false, is named in the log line, and does
    // not stop the other.
    char path[MAX_PATH];
    bool objects = false, frames = false;
    if (BuildDllPath(path, sizeof path, "veltra_entcost.csv") >= 0)
        objects = OpenTextFile(g.objectsCsv, path, kObjectsCsvBuffer, false);
    if (BuildDllPath(path, sizeof path, "veltra_costframes.csv") >= 0)
        frames = OpenTextFile(g.framesCsv, path, kFramesCsvBuffer, false);
    if (objects) WriteTextFile(g.objectsCsv, kEntCostCsvHeader);
    if (frames) {
        char header[1024];
        WriteCsv(g.framesCsv, header, FormatCostFramesHeader(header, sizeof header));
    }
    Log("[entcost] veltra_entcost.csv %s, veltra_costframes.csv %s", objects ? "open" : "FAILED TO OPEN",
        frames ? "open" : "FAILED TO OPEN");
}

// One row per call, built from two sources: the caller's inputs and the frame-phase figures read
// below.
void WriteCostFramesCsvRow(const CostFrameInputs& in)
{
    if (!IsTextFileOpen(g.framesCsv)) return;
    CostFrameRow r{};
    r.frame = in.frame;
    r.seconds = GetTickCount() / 1000u;
    r.ms = in.ms;
    // Without a position the row keeps the zeros from its initialisation, so 0, 0, 0 can also mean
    // that none was known.
    if (in.position) memcpy(r.position, in.position, sizeof r.position);
    r.level = in.level;
    r.cars = in.cars;
    r.peds = in.peds;
    r.dispatchUs = Micros(in.counts->dispatchTicks, in.tscMicros);
    r.dispatches = in.counts->dispatches;
    r.meshDraws = in.counts->meshDraws;
    r.meshDrawsInObjects = in.counts->meshDrawsInObjects;
    r.vertices = in.counts->vertices;
    r.unattributedUs = Micros(in.counts->unattributedTicks, in.tscMicros);
    memcpy(r.spanUs, in.spanUs, sizeof r.spanUs);
    // The phase figures are read at the time of the call and not taken from the inputs, so this
    // must run while they still describe the same frame as the inputs.
    r.sceneUs = FramePhaseSceneUs();
    r.wpmUs = FramePhaseWpmUs();
    r.preUs = static_cast<long>(FramePhasePreUs());
    r.postUs = static_cast<long>(FramePhasePostUs());
    r.presentUs = static_cast<long>(FramePhasePresentUs());
    r.pageFaults = static_cast<long>(FramePhasePageFaults());
    char line[1024];
    WriteCsv(g.framesCsv, line, FormatCostFramesCsvRow(line, sizeof line, r));
}

void CloseEntCostCsvFiles()
{
    CloseTextFile(g.objectsCsv);
    CloseTextFile(g.framesCsv);
}

// The structure is copied, so the caller's own need not outlive the call; a second call replaces
// the first one's sources entirely.
void SetEntCostFrameSources(const EntCostFrameSources& sources)
{
    g.sources = sources;
}

// Gives a reference to the stored structure, not a copy, so a reference kept by a caller shows
// whatever is set later.
const EntCostFrameSources& GetEntCostFrameSources()
{
    return g.sources;
}
