#pragma once
// The animation census's rules without Windows: the two tables of what the hooks saw (animated
// entities and particle systems, 128 entries each), how an object finds its entry, what one call
// adds, and the 2 s window whose lines the service thread writes. The host's values arrive as
// arguments (read by animfx.cpp through the guarded primitives), so the same code runs in the DLL
// and in the native tests.
//
// Sharing: the hooks run on the host's main thread and are the only ones to add entries and
// counts; the poll runs on the service thread. A new entry is filled (uid, idx or fac) before its
// key is published with a release store, so a poll that sees the key sees the rest; the hooks add
// to the counts atomically and the poll takes them with an atomic exchange, so nothing counted is
// lost or counted twice (a call counted while the poll runs may land in either window).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kAnimCensusSlots = 128;
constexpr uint32_t kAnimCensusWindowMs = 2000;
// A particle system advanced fewer times in a window gets no line.
constexpr uint32_t kParticleLineMinCalls = 20;
constexpr float kParticleStepMinStart = 1e9f;
constexpr float kParticleStepMaxStart = -1e9f;

struct AnimEntityEntry {
    std::atomic<uint32_t> entity{0};  // the key: 0 for a free entry
    uint32_t uid = 0;                 // the dword at entity +8
    uint32_t idx = 0;                 // the dword at entity +0x104
    std::atomic<uint32_t> calls{0};
    std::atomic<uint32_t> advanced{0};
    std::atomic<double> sumMs{0};
    std::atomic<float> particleBox{0};  // the largest absolute component of the latest box read
    std::atomic<uint8_t> hasParticleBox{0};
    std::atomic<uint8_t> flags{0};  // bit 0 visible, bit 1 playing
};

struct ParticleSystemEntry {
    std::atomic<uint32_t> system{0};  // the key: 0 for a free entry
    uint32_t uid = 0;                 // the dword at system +8
    uint32_t fac = 0;                 // the dword at +8 of the object at system +0x10, 0 without one
    std::atomic<uint32_t> calls{0};
    std::atomic<uint32_t> carried{0};
    std::atomic<double> sumMs{0};
    std::atomic<float> minStep{kParticleStepMinStart};
    std::atomic<float> maxStep{kParticleStepMaxStart};
};

struct AnimCensus {
    AnimEntityEntry entities[kAnimCensusSlots];
    ParticleSystemEntry systems[kAnimCensusSlots];
    bool windowStarted = false;
    uint32_t windowStartMs = 0;
};

// Where an object's search starts: (address >> 4) & 127.
int AnimCensusHome(uint32_t address);

// The entry of `entity` (linear probing from its home over all 128), or the free entry it is to
// take (*isNew true: fill uid and idx, then AnimPublishEntity), or null when every entry holds
// another object (a full table ignores new ones). Null for a null entity. Main thread only.
AnimEntityEntry* AnimFindEntity(AnimCensus& c, uint32_t entity, bool* isNew);
void AnimPublishEntity(AnimEntityEntry& e, uint32_t entity);
ParticleSystemEntry* AnimFindSystem(AnimCensus& c, uint32_t system, bool* isNew);
void AnimPublishSystem(ParticleSystemEntry& e, uint32_t system);

// What the entity hook read before the host's update; a read that failed is false.
struct AnimEntityReading {
    bool advanceRead = false;
    float advance = 0;  // the float at entity +0x100
    uint8_t flags = 0;  // the low byte of the dword at +0xE0, 0 when unreadable
    bool hasParticleBox = false;  // the pointer at +0xF8 not null
    bool boxRead = false;
    float box[6] = {};  // the six floats it points at
};
// One call of the entity update with its step in seconds.
void AnimCountEntityCall(AnimEntityEntry& e, float stepSeconds, const AnimEntityReading& r);
// The largest absolute value of the six.
float AnimParticleBoxMagnitude(const float box[6]);

// One advance of a particle system with its step in ms; `carried` the float at +0x28 not 0.
void AnimCountSystemCall(ParticleSystemEntry& e, float stepMs, bool carried);

// The service thread's pass at `nowMs` (the tick count): the first only starts the window; once
// 2000 ms have passed the window's lines are appended to *lines, the counts taken and the window
// restarted (true). False, with nothing changed, before that.
bool AnimCensusPoll(AnimCensus& c, uint32_t nowMs, std::vector<std::string>* lines);
