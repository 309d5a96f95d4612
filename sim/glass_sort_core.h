#pragma once
// The glass sort fix's rules: which objects have their render rank taken to the front of the
// translucent order (ten shop-window panes anywhere, four church stained-glass objects only inside
// the church), the class names the rank trace prints, and the trace's batches and its line. No
// Windows header: hashes, positions, names and times arrive as arguments.
#include <cstddef>
#include <cstdint>

// The rank written over the host's for a listed object: -3.4e38, bits FF7FC99E.
constexpr uint32_t kGlassFrontRankBits = 0xFF7FC99Eu;
constexpr int kGlassPaneCount = 10;
constexpr int kGlassChurchCount = 4;

// The two lists, as the host's 64-bit name hashes.
struct GlassLists {
    uint64_t panes[kGlassPaneCount];
    uint64_t church[kGlassChurchCount];
    int churchCount;
};
void BuildGlassLists(GlassLists& lists);

// Whether a stained-glass object at (x, z) is the church's: 170 < x < 225 and -635 < z < -590.
bool InGlassChurchBox(float x, float z);

enum class GlassMatch { None, Pane, Church };
GlassMatch MatchGlass(const GlassLists& lists, uint64_t hash);

// The class name the trace prints from a decorated name: a leading ".?A" and the letter after it
// dropped, cut at the first '@' and after 23 characters. `out` holds 24 bytes.
void TrimGlassClassName(const char* decorated, char out[24]);

// The rank trace: 16 entries per line, a new batch at most every 2000 ms after the last line.
constexpr int kGlassTraceEntries = 16;
constexpr uint32_t kGlassTraceGapMs = 2000;
constexpr size_t kGlassTraceLineChars = 820;

struct GlassTraceEntry {
    uint32_t object;
    float rank;
    char name[24];  // empty: "?"
};

struct GlassTrace {
    GlassTraceEntry entries[kGlassTraceEntries];
    int count = 0;
    uint32_t lastLineMs = 0;
    bool lined = false;  // a line was written: lastLineMs holds its time
};

// Whether a SetRank call at `nowMs` is recorded: always into a batch already begun; a new batch
// only 2000 ms or more after the last line.
bool GlassTraceWants(const GlassTrace& t, uint32_t nowMs);
// Records one entry; true when the batch is full and its line is due (then GlassTraceLine).
bool GlassTraceAdd(GlassTrace& t, uint32_t object, float rank, const char* name);
// The batch's line after "[ranktrace] cam(x,y,z) ", its text cut at 820 characters, and the
// batch restarted at `nowMs`. `out` holds at least 821 bytes.
void GlassTraceLine(GlassTrace& t, const float camera[3], uint32_t nowMs, char* out, size_t size);
