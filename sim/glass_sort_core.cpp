/*
 * Turns fixed object names into hash lists, matches an object's hash against them, and formats the
 * rank trace. BuildGlassLists has to run before MatchGlass, which leaves the position test for a
 * Church match to its caller. In the trace, GlassTraceWants gates GlassTraceAdd, and once that
 * returns true GlassTraceLine prints the batch and empties it.
 */
#include "sim/glass_sort_core.h"

#include <cstdio>
#include <cstring>

#include "core/name_hash.h"

namespace {

const char* const kPaneNames[kGlassPaneCount] = {
    "l1_bozwelglass_1", "l1_bozwelglass_2", "l1_bozwelglass_3",     "l1_bozwelglass_4",    "l1_bozwelglass_5",
    "l4_bozwelglass_1", "l4_bozwelglass_2", "l4_bozwelglass_3",     "l1_bozwelglass_Shape", "l4_bozwelglass_Shape",
};
const char* const kChurchNames[kGlassChurchCount] = {
    "common_gens24Shape_013",
    "common_gens24Shape_004",
    "common_gens35Shape_012",
    "common_gens20Shape_005",
};

constexpr int kDecoratedNameRead = 63;
constexpr int kClassNameChars = 23;

}  // namespace

void BuildGlassLists(GlassLists& lists)
{
    for (int i = 0; i < kGlassPaneCount; ++i) lists.panes[i] = NameHash64(kPaneNames[i]);
    for (int i = 0; i < kGlassChurchCount; ++i) lists.church[i] = NameHash64(kChurchNames[i]);
    lists.churchCount = kGlassChurchCount;
}

bool InGlassChurchBox(float x, float z)
{
    return x > 170.0f && x < 225.0f && z > -635.0f && z < -590.0f;
}

GlassMatch MatchGlass(const GlassLists& lists, uint64_t hash)
{
    // Panes are searched first, so a hash present in both lists would count as Pane and need no
    // position test.
    for (uint64_t h : lists.panes)
        if (h == hash) return GlassMatch::Pane;
    for (int i = 0; i < lists.churchCount; ++i)
        if (lists.church[i] == hash) return GlassMatch::Church;
    return GlassMatch::None;
}

void TrimGlassClassName(const char* decorated, char out[24])
{
    char name[kDecoratedNameRead + 1];
    size_t n = 0;
    while (n < kDecoratedNameRead && decorated[n]) name[n] = decorated[n], ++n;
    name[n] = 0;
    const char* from = name;
    // ".?AVFoo@@" comes out as "Foo"; a bare ".?A" is too short to skip four characters and stays
    // as it is.
    if (n >= 4 && name[0] == '.' && name[1] == '?' && name[2] == 'A') from += 4;
    size_t k = 0;
    while (k < kClassNameChars && from[k] && from[k] != '@') out[k] = from[k], ++k;
    out[k] = 0;
}

bool GlassTraceWants(const GlassTrace& t, uint32_t nowMs)
{
    if (t.count > 0) return true;
    // Unsigned subtraction survives the counter's wrap: from 0xFFFFFF00 to 0x700 is 0x800, or 2048
    // ms, enough for a new batch.
    return !t.lined || nowMs - t.lastLineMs >= kGlassTraceGapMs;
}

bool GlassTraceAdd(GlassTrace& t, uint32_t object, float rank, const char* name)
{
    // A full batch drops the entry but still reports true, so the line stays due until
    // GlassTraceLine resets the count.
    if (t.count >= kGlassTraceEntries) return true;
    GlassTraceEntry& e = t.entries[t.count++];
    e.object = object;
    e.rank = rank;
    snprintf(e.name, sizeof e.name, "%s", name ? name : "");
    return t.count == kGlassTraceEntries;
}

void GlassTraceLine(GlassTrace& t, const float camera[3], uint32_t nowMs, char* out, size_t size)
{
    char text[kGlassTraceLineChars + 64];
    size_t used = 0;
    text[0] = 0;
    for (int i = 0; i < t.count && used < kGlassTraceLineChars; ++i) {
        const GlassTraceEntry& e = t.entries[i];
        const int n = snprintf(text + used, sizeof text - used, "%s%08X/%s:%.1f", i ? "  " : "",
                               static_cast<unsigned>(e.object), e.name[0] ? e.name : "?", static_cast<double>(e.rank));
        if (n < 0) break;
        used += static_cast<size_t>(n);
        // snprintf returns the length it needed even when it cut the text: 819 used plus a
        // 77-character entry gives 896, pulled back to 883 here and to 820 below.
        if (used >= sizeof text) used = sizeof text - 1;
    }
    if (used > kGlassTraceLineChars) used = kGlassTraceLineChars;
    text[used] = 0;
    snprintf(out, size, "[ranktrace] cam(%.1f,%.1f,%.1f) %s", static_cast<double>(camera[0]),
             static_cast<double>(camera[1]), static_cast<double>(camera[2]), text);
    t.count = 0;
    t.lastLineMs = nowMs;
    t.lined = true;
}
