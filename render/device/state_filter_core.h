#pragma once
// The redundant-state filter and the buffer census without Windows: the shadow of the values
// last set on the main thread, what each filtered Set counts, compares and stores, the frame
// boundary and the state-block stand-down, the buffer sizes' buckets, and the report lines.
//
// The filter trusts its shadow: a state set outside the device's method table (an earlier state
// block's Apply) is not seen, so in dropping mode a needed call can be lost; its mode line says to
// watch for differences. The shadow is cleared at every frame boundary to keep that short.
#include <cstddef>
#include <cstdint>

// [debug] d3d_filter as the installer takes it: negative as 0, above 2 as 2.
int FilterModeFromSetting(int value);

constexpr int kFilterRenderStates = 256;
constexpr int kFilterTransforms = 36;  // states 0-31, then WORLD to WORLD3 (256-259)
constexpr int kFilterStreams = 4;
constexpr int kFilterConstants = 256;
constexpr int kFilterTextureStages = 8;
constexpr uint32_t kMatrixBytes = 64;
constexpr uint32_t kMaterialBytes = 68;
constexpr uint32_t kRenderStateAlphaTest = 15;
constexpr uint32_t kRenderStateTransparencyAa = 181;

// Where a transform state stands in the shadow, -1 outside it.
int TransformShadowIndex(uint32_t state);

struct FilterShadow {
    uint8_t renderStateValid[kFilterRenderStates];
    uint32_t renderState[kFilterRenderStates];
    uint8_t transformValid[kFilterTransforms];
    uint8_t transform[kFilterTransforms][kMatrixBytes];
    uint8_t materialValid;
    uint8_t material[kMaterialBytes];
    uint8_t streamValid[kFilterStreams];
    uintptr_t streamBuffer[kFilterStreams];
    uint32_t streamOffset[kFilterStreams], streamStride[kFilterStreams];
    uint8_t indicesValid;
    uintptr_t indices;
    uint8_t vertexShaderValid;
    uintptr_t vertexShader;
    uint8_t constantValid[kFilterConstants];
    uint8_t constant[kFilterConstants][16];
    uint8_t textureValid[kFilterTextureStages];
    uintptr_t texture[kFilterTextureStages];
};
// Clears every valid flag.
void ClearFilterShadow(FilterShadow& s);

// The report's groups, in its order.
enum FilterGroup {
    kGroupVertexShader,
    kGroupTransform,
    kGroupRenderState,
    kGroupStreamSource,
    kGroupIndices,
    kGroupMaterial,
    kGroupVSConstantF,
    kGroupTexture,
    kGroupTextureStageState,
    kGroupDraws,
    kFilterGroupCount
};
constexpr int kFilterReportedGroups = kGroupDraws;  // the groups with a line of their own
extern const char* const kFilterGroupNames[kFilterGroupCount];

struct FilterCounters {
    uint32_t calls[kFilterGroupCount];
    uint32_t redundant[kFilterGroupCount];
    uint32_t alphaTestOn;         // SetRenderState(ALPHATESTENABLE, nonzero)
    uint32_t alphaTestWithAa;     // ... while the shadow holds render state 181 valid and nonzero
    uint32_t frames;
    uint32_t suspendedFrames;
};

// The filter's own state: its shadow, its counters, whether a state block stood it down.
struct FilterState {
    FilterShadow shadow;
    FilterCounters counters;
    int mode;  // 0 off, 1 census, 2 filter
    bool suspended;
};
// Mode 2 and not stood down: a redundant call of a dropping method is answered without the device.
bool FilterDropping(const FilterState& f);

// Each filtered Set, called only while the mode is on and the filter not stood down. Counts the
// call, and on the main thread compares with the shadow and stores the new value; off it, clears
// the entry. True when the call sets what is already in force (counted redundant). Arguments
// outside the shadow pass uncompared (render states and transforms still count the call).
bool FilterRenderState(FilterState& f, uint32_t state, uint32_t value, bool mainThread);
bool FilterTransform(FilterState& f, uint32_t state, const void* matrix, bool mainThread);
bool FilterMaterial(FilterState& f, const void* material, bool mainThread);
bool FilterStreamSource(FilterState& f, uint32_t stream, uintptr_t buffer, uint32_t offset, uint32_t stride,
                        bool mainThread);
bool FilterIndices(FilterState& f, uintptr_t buffer, bool mainThread);
bool FilterVertexShader(FilterState& f, uintptr_t shader, bool mainThread);
bool FilterVSConstantF(FilterState& f, uint32_t start, const void* data, uint32_t count, bool mainThread);
// Counted and compared like the others, but never dropped.
bool FilterTexture(FilterState& f, uint32_t stage, uintptr_t texture, bool mainThread);

// A frame boundary with the mode or the buffer census on: counts the frame; with the mode on,
// a stood-down frame is counted as such, the filter resumes and the shadow is cleared.
void FilterBeginScene(FilterState& f);
// A state block begun or created while the mode is on and the filter not stood down: stands it
// down to the next frame boundary and clears the shadow. True when it did.
bool FilterStateBlockSeen(FilterState& f);

// ---- the buffer census

constexpr int kBufferBuckets = 24;
constexpr uint32_t kPoolManagedCode = 1;
// Bucket i (0-22) holds the sizes up to 64 << i that no lower one holds; 23 the rest.
int BufferSizeBucket(uint32_t bytes);

struct BufferWindow {
    uint32_t vertexBuffers, indexBuffers;
    uint64_t vertexBytes, indexBytes;
    uint32_t biggestVertex;
    uint32_t vertexNotManaged;
    uint32_t buckets[kBufferBuckets];
    uint32_t lock;  // held by NoteBufferCreation and TakeBufferWindow
};
void NoteBufferCreation(BufferWindow& w, bool vertex, uint32_t length, uint32_t pool);
// The window so far, leaving `w` empty; safe against `NoteBufferCreation` on other threads
// (a buffer made meanwhile lands whole in this window or the next).
BufferWindow TakeBufferWindow(BufferWindow& w);
// The counters are counted by the render thread alone and never cleared by the report: it reads
// them (each word once, `LoadFilterCounters`) and reports what they gained since its last
// reading (`FilterCountersSince`, each count modulo 2^32), so a count made while a window closes
// goes into the next window instead of being cleared unreported.
FilterCounters LoadFilterCounters(const FilterCounters& c);
FilterCounters FilterCountersSince(const FilterCounters& now, const FilterCounters& before);
// "0K:3 1K:2 ..." from the nonzero buckets, entries added while the list holds at most 200
// characters.
void FormatBufferSizes(const BufferWindow& w, char* out, size_t capacity);

using FilterEmit = void (*)(void* context, const char* line);
// The lines of one report window of `windowMs`, frames counted: the buffer line when the census
// is on and buffers were made, the filter's lines when the mode is on. Clears nothing.
void EmitStateFilterReport(const FilterCounters& c, const BufferWindow& buffers, bool census, int mode,
                           uint32_t windowMs, FilterEmit emit, void* context);
constexpr uint32_t kFilterWindowMs = 2000;
// When to report: the first poll stamps the time; later ones wait out kFilterWindowMs. A window
// without frames is not reported and keeps its stamp and its counts, so the window that reports
// them is the whole span they were counted in. The window's length, or 0 for none.
struct FilterReportClock {
    uint32_t stamp;
    bool started;
};
uint32_t FilterReportWindow(FilterReportClock& c, uint32_t now, uint32_t frames);
