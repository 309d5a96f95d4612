#pragma once
// The car cost EIP sampler's Windows-free rules: the address classes, the return-address test,
// the three stack walks over a copied stack, the fixed count tables (each with its overflow
// count, none ever allocating), the scope 0 and scope 1 attribution of one sample, the ranking,
// the host class names, the module offsets and the lines of the [sampwin] and [carsamp]
// reports. The Windows side (car_sampler.cpp) suspends the render thread, copies its context
// and stack, resumes it and only then hands the copy here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// GeometryVehicle::Display and the buckets its samples go to.
constexpr uint32_t kSampGeometryStart = 0x4DF900;
constexpr uint32_t kSampGeometryEnd = 0x4E0BF0;  // one past its last byte
constexpr uint32_t kSampBucketBytes = 16;
constexpr int kSampBuckets = static_cast<int>((kSampGeometryEnd - kSampGeometryStart) / kSampBucketBytes);
constexpr int kSampHotMax = 8192;
constexpr int kSampModules = 24;
constexpr int kSampPairs = 256;
constexpr int kSampSpanRows = 17;  // spans 0..15, then every other span and none
constexpr int kSampClasses = 8;
constexpr int kSampObjects = 1024;
constexpr int kSampObjectHot = 24;
constexpr int kSampWindowHot = 2048;
constexpr int kSampWindowObjects = 256;
constexpr int kSampPasses = 3;
constexpr int kSampPassAddresses = 768;
constexpr int kSampPassClasses = 48;
constexpr int kSampSystemRanges = 8;
constexpr int kSampStackWords = 1024;  // 4 KB
constexpr int kSampModuleNameChars = 39;

enum SampClass { kSampGame, kSampMod, kSampHacks, kSampPddi, kSampD3d9, kSampDriver, kSampWindows, kSampOther };
// The class's report name: "game", "mod", "Hacks.dll", "pddidx8r", "d3d9", "driver", "Windows",
// "other".
const char* SampClassName(int cls);
// The class of a module by its file name (no folder), for a module that is neither the host,
// this DLL nor one of the system modules: Hacks.dll, pddidx8r.dll, d3d9.dll, a driver ("nv",
// "ati", "amd", "ig" first, case ignored) or other.
int SampClassOfModuleName(const char* file);
// Whether the file name is one of the system modules whose ranges are taken at the start.
bool SampIsSystemModuleName(const char* file);

struct SampRange {
    uint32_t base, end;  // end one past
    bool Holds(uint32_t a) const { return a >= base && a < end; }
};

// What the sampler knows of the address space: this DLL's range and the system modules'.
struct SampMap {
    SampRange dll{};
    SampRange system[kSampSystemRanges] = {};
    int systemCount = 0;
    bool InSystem(uint32_t a) const;
};

inline bool SampInHostImage(uint32_t a)
{
    return a >= 0x400000 && a <= 0x7FFFFF;
}
inline bool SampInGeometry(uint32_t a)
{
    return a >= kSampGeometryStart && a < kSampGeometryEnd;
}

// Reads target memory (after the thread was resumed): code bytes for the return-address test,
// the decoration of a class name. False when the bytes cannot be read.
struct SampReader {
    bool (*read)(void* context, uint32_t at, void* out, size_t count);
    void* context;
    bool Read(uint32_t at, void* out, size_t count) const { return read && read(context, at, out, count); }
};
// Names the module holding an address: its file name (no folder), base and end. False when the
// address lies in no module.
struct SampModuleInfo {
    char file[kSampModuleNameChars + 1];
    uint32_t base, end;
};
using SampModuleResolver = bool (*)(uint32_t address, SampModuleInfo* out);

// The 7 bytes before a value (bytes[6] the one right before it) end in a near call.
bool LooksLikeReturnAddressBytes(const uint8_t bytes[7]);
bool LooksLikeReturnAddress(const SampReader& reader, uint32_t value);

// A fixed table of counted keys (a pair; single keys leave b at 0), linear search, full: the
// overflow count. Zero-initialised as a static.
template <int N>
struct SampCounts {
    uint32_t a[N];
    uint32_t b[N];
    uint32_t n[N];
    int count;
    uint32_t overflow;
    // The entry of (x, y) after counting it once; -1 when the table was full.
    int Add(uint32_t x, uint32_t y = 0)
    {
        for (int i = 0; i < count; ++i)
            if (a[i] == x && b[i] == y) {
                n[i] += 1;
                return i;
            }
        if (count >= N) {
            overflow += 1;
            return -1;
        }
        a[count] = x;
        b[count] = y;
        n[count] = 1;
        return count++;
    }
    uint32_t Total() const
    {
        uint32_t t = 0;
        for (int i = 0; i < count; ++i) t += n[i];
        return t;
    }
    void Clear()
    {
        count = 0;
        overflow = 0;
    }
};

// The `top` largest of `counts` (n entries), largest first, ties in table order, entries of 0
// never: each picked entry is marked so that it is not picked again, the counts untouched.
std::vector<int> SampRankTop(const uint32_t* counts, int n, int top);

struct SampModuleRow {
    char name[kSampModuleNameChars + 1];
    uint32_t base, end;
    uint32_t samples;
    int cls;
};
struct SampModules {
    SampModuleRow rows[kSampModules];
    int count;
};
// The row of the module holding the address (found, or added from the resolver while there is
// room); -1 when no module holds it or the table is full.
int CarSampFindModule(SampModules& modules, uint32_t address, SampModuleResolver resolve);
// The address's class; a module found for it (outside the host, this DLL and the system
// ranges' classes) gets the sample when `countSample`.
int ClassifyAddress(const SampMap& map, SampModules& modules, uint32_t address, SampModuleResolver resolve,
                    bool countSample);

struct SampObject {
    uint32_t keyLow, keyHigh, vtable;
    uint32_t samples;
    uint32_t cls[kSampClasses];
    SampCounts<kSampObjectHot> hot;
};
template <int N>
struct SampObjects {
    SampObject rows[N];
    int count;
    uint32_t overflow;
};

struct SampPass {
    uint32_t samples, sitesByChain, sitesByScan, notFound;
    SampCounts<kSampPassAddresses> game;
    SampCounts<kSampPassAddresses> sites;
    struct ClassRow {
        uint32_t vtable;
        uint32_t samples;
        uint32_t cls[kSampClasses];
    } classes[kSampPassClasses];
    int classCount;
};

// Every table and counter of one run. Big: a static, never on a stack.
struct SampTables {
    uint32_t buckets[kSampBuckets];
    SampCounts<kSampHotMax> hot;
    SampModules modules;
    SampCounts<kSampPairs> systemCallers, chainCallers, modEntries, gameCallers;
    uint32_t spanClass[kSampSpanRows][kSampClasses];
    SampObjects<kSampObjects> objects;
    // the 20-second window (scope 1)
    uint32_t windowSpanClass[kSampSpanRows][kSampClasses];
    SampCounts<kSampWindowHot> windowHot;
    SampObjects<kSampWindowObjects> windowObjects;
    SampPass passes[kSampPasses];
    long windowSamples, windowNumber;
    // counters
    long taken, failed, raced, carSamples, mainSamples, objectSamples, insideWindows, systemNoCaller, chainsBroken,
        outsideHost, noGameReturn, modOnStack;
};
void ResetSampTables(SampTables& t);

// What one sample brought back from the suspended thread.
struct SampSample {
    bool context;  // the context was read
    uint32_t eip, esp, ebp;
    const uint32_t* stack;  // from ESP up
    int words;
    bool insideNow;  // scope 0: the draw still in progress after the resume
    int32_t span;    // scope 1: -1 for none
    const char* spanName;
    bool object;  // a plausible draw object whose method table was read
    uint32_t vtable, keyLow, keyHigh;
};

// The stack walks of one sample: the Windows callers and the frame chain for an EIP inside the
// system ranges, then the mod and game callers for every sample.
void CarSampAttributeStack(SampTables& t, const SampMap& map, const SampReader& reader, uint32_t eip, uint32_t esp,
                           uint32_t ebp, const uint32_t* stack, int words);
// One sample of scope 0 (inside a Vehicle::Display) or scope 1 (the whole thread).
void CarSampAttributeScope0(SampTables& t, const SampMap& map, const SampReader& reader, SampModuleResolver resolve,
                            const SampSample& s);
void CarSampAttributeScope1(SampTables& t, const SampMap& map, const SampReader& reader, SampModuleResolver resolve,
                            const SampSample& s);

// The class name of a host object's method table through its run-time type information: the
// locator before the table, its type descriptor at +12, the decorated name at +8 of that (47
// bytes), ".?AV" dropped, cut at "@@"; "?" when a read fails.
std::string GetHostClassName(const SampReader& reader, uint32_t vtable);

// Where an address lies, for its printed form.
struct SampAddressInfo {
    enum Kind { kNone, kModule, kNonImage } kind;
    const char* path;  // the module's file path (kModule)
    uint32_t base;
};
// "%s+%06X" (the file name after the last backslash), "nonimage@%08X", "%08X", "-" for 0.
std::string FormatModuleOffset(uint32_t address, const SampAddressInfo& info);

// What the reports ask of the system.
struct SampReportEnv {
    std::string (*formatAddress)(uint32_t address);
    std::string (*className)(uint32_t vtable);
    const char* (*spanName)(uint32_t span);
};

// The [sampwin] lines of one window (its tables then cleared, its number raised).
void ReportSampleWindow(SampTables& t, const SampReportEnv& env, const float camera[3], std::vector<std::string>& lines);
// The [carsamp] exit lines; none when hz is 0.
void BuildCarSamplerReport(const SampTables& t, const SampReportEnv& env, int hz, int scope, uint32_t dllBase,
                           std::vector<std::string>& lines);
