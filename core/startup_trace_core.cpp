#include "core/startup_trace_core.h"

#include <cstring>

#include "core/format.h"

int StartupTraceOpen(StartupTrace& trace, const char* name)
{
    if (trace.closed || trace.count >= kStartupTraceCapacity) return -1;
    const size_t index = trace.count++;
    trace.entries[index] = {name, -1.0, trace.depth++};
    return static_cast<int>(index);
}

void StartupTraceClose(StartupTrace& trace, int index, double ms)
{
    if (index < 0 || static_cast<size_t>(index) >= trace.count || trace.entries[index].ms >= 0) return;
    trace.entries[index].ms = ms < 0 ? 0 : ms;
    // Entries opened inside this one and never closed end with it.
    trace.depth = trace.entries[index].depth;
}

namespace {

// A bounded text: a piece that does not fit is dropped, and so is everything after it; the text
// then ends in "..." after the last piece that leaves room for it.
struct Text {
    char* out;
    size_t size;
    size_t length;
    size_t roomForDots;  // the longest whole-piece length with "..." still fitting after it
    bool cut;

    void Add(const char* piece)
    {
        if (cut) return;
        if (length + 4 <= size) roomForDots = length;
        const size_t n = strlen(piece);
        if (length + n + 1 > size) {
            cut = true;
            return;
        }
        memcpy(out + length, piece, n + 1);
        length += n;
    }
};

}  // namespace

size_t FormatStartupTrace(const StartupTrace& trace, char* out, size_t size)
{
    if (size < 4) {
        if (size) out[0] = '\0';
        return 0;
    }
    out[0] = '\0';
    Text text{out, size, 0, 0, false};
    int depth = 0;        // the depth of the last entry written
    bool first = true;
    int skipBelow = -1;   // while >= 0: the parts of an open entry at that depth are left out
    for (size_t i = trace.first; i < trace.count; ++i) {
        const StartupTraceEntry& e = trace.entries[i];
        if (skipBelow >= 0 && e.depth > skipBelow) continue;
        skipBelow = -1;
        if (e.ms < 0) {
            skipBelow = e.depth;
            continue;
        }
        if (first) {
            for (int d = 0; d < e.depth; ++d) text.Add("(");
        } else if (e.depth > depth) {
            for (int d = depth; d < e.depth; ++d) text.Add(" (");
        } else {
            for (int d = e.depth; d < depth; ++d) text.Add(")");
            text.Add(", ");
        }
        char entry[96];
        FormatString(entry, sizeof entry, "%s %.1f", e.name ? e.name : "?", e.ms);
        text.Add(entry);
        depth = e.depth;
        first = false;
    }
    for (int d = 0; d < depth; ++d) text.Add(")");
    if (!text.cut) return text.length;
    memcpy(out + text.roomForDots, "...", 4);
    return text.roomForDots + 3;
}

double StartupTraceTotal(const StartupTrace& trace)
{
    double total = 0;
    for (size_t i = trace.first; i < trace.count; ++i)
        if (trace.entries[i].depth == 0 && trace.entries[i].ms >= 0) total += trace.entries[i].ms;
    return total;
}

void StartupTraceMark(StartupTrace& trace)
{
    trace.first = trace.count;
}
