#pragma once
// The rules of the traffic junction fixes without Windows: the cars' real front and back reach
// (the CarReach table behind its name cache), the braking distance of a pair and of a car's own
// front with its statistics, the tie-break of two cars stopped nose to nose, the short-road
// let-go time with its memory, the road length's bounds, and the stop junctions' release time
// for a traffic preset. Host values (addresses, positions, speeds, ticks) arrive as arguments;
// the callers read host memory, patch it and log.
#include <cstddef>
#include <cstdint>

// ---- the cars' reach
struct CarReach {
    const char* id;  // the host's model id, compared without regard to case
    float front;     // metres from the car's centre to its front bumper
    float back;      // ... and to its back bumper
};
constexpr int kCarReachCount = 88;
extern const CarReach kCarReach[kCarReachCount];
// What an unlisted car reaches each way (the host's own allowance).
constexpr float kUnlistedReach = 2.5f;
constexpr const char* kUnlistedName = "unlisted";

// The row of a model id, case aside; -1 when unlisted (or null, or empty).
int FindCarReach(const char* name);

// The 64-entry cache in front of the table, keyed by the name pointer's bits 4..9. An entry
// keeps the pointer and the name it held, so a vehicle that was given another name at the same
// address, or another name that shares the bits, is looked up afresh.
constexpr int kCarReachCacheSize = 64;
constexpr size_t kCarReachCacheName = 16;
struct CarReachCacheEntry {
    uint32_t pointer = 0;
    int32_t row = -1;
    char name[kCarReachCacheName] = {};
};
struct CarReachCache {
    CarReachCacheEntry entries[kCarReachCacheSize];
    uint32_t hits = 0, misses = 0;
};
constexpr int CarReachCacheSlot(uint32_t namePointer)
{
    return static_cast<int>((namePointer >> 4) & 63u);
}
// The row for the name read from `namePointer` (`name` its text, null when unreadable: -1,
// nothing cached).
int LookUpCarReach(CarReachCache& cache, uint32_t namePointer, const char* name);

// ---- following distance
constexpr float kVanillaPairLength = 5.0f;
constexpr float kFollowPairCap = 12.0f;
constexpr float kFollowFrontCap = 8.0f;
constexpr float kNudgedPair = -100000.0f;  // the host does not brake for less
constexpr float kUsableD2Max = 250000.0f;
constexpr int kFollowModels = 128;

struct FollowModelStats {
    uint32_t calls = 0;
    float smallestGap = 0;  // metres between the bumpers, the smallest seen
    int32_t follower = -1;  // the follower's row when it was seen (-1 unlisted)
};
struct FollowStats {
    uint32_t calls = 0;
    uint32_t unusable = 0;     // calls without a usable squared distance
    uint32_t longPairs = 0;    // pairs braking for more than 5.0 m
    float largest = 0;         // the largest such pair length
    FollowModelStats byAhead[kFollowModels];
};

// The distance the follower (row `follower`) brakes at behind the car ahead (row `ahead`;
// -1 each when unlisted) at the squared distance d2; `nudged` when the tie-break just nudged
// the pair. Counts into `stats`.
float FollowPairLength(FollowStats& stats, int follower, int ahead, float d2, bool nudged);
// The car's own front at a pedestrian or the end of the road (row -1 when unlisted).
float FollowFrontLength(int row);
// The rules themselves over the reaches: the pair's length (e the follower's front, g the back
// of the car ahead) and the front's.
float FollowPairFor(float e, float g);
float FollowFrontFor(float front);

// ---- the tie-break of two cars stopped nose to nose
constexpr int kTieRecords = 32;
struct TieRecord {
    uint32_t locomotion = 0;  // 0: free
    uint32_t firstStop = 0, lastSeen = 0, lastNudge = 0;
    bool nudged = false;       // lastNudge is set
    bool logged = false;       // its first nudge was logged
    bool longLogged = false;   // its 8 s line was logged
};
struct TieCar {
    uint32_t address = 0;
    float x = 0, z = 0;          // position
    float forwardX = 0, forwardZ = 0;
    float speed = 0;
};
struct TieState {
    TieRecord records[kTieRecords];
    uint32_t nudges = 0;       // nudges given
    uint32_t pairs = 0;        // pairs set moving (their first nudges)
    uint32_t pairsLogged = 0;  // first nudges logged (and the pair number)
    uint32_t longLogged = 0;   // 8 s lines logged
};
constexpr uint32_t kTieWaitMs = 2500;
constexpr uint32_t kTieLongWaitMs = 8000;
constexpr uint32_t kTieUnseenMs = 500;
constexpr uint32_t kTieKeepNudgedMs = 1500;
constexpr uint32_t kTiePairsLogMax = 80;
constexpr uint32_t kTieLongLogMax = 60;
constexpr float kTieStillSpeed = 0.3f;
constexpr float kTieNearSquared = 225.0f;
constexpr float kTieNudgeRate = 3.5f;
constexpr float kTieSpeedCap = 4.0f;

enum class TieLog { None, FirstNudge, LongWait };
struct TieOutcome {
    bool nudged = false;
    float speedCommand = 0;  // the locomotion's speed command, raised when nudged
    TieLog log = TieLog::None;
    uint32_t pairNumber = 0;  // for the first-nudge line
    float distance = 0;       // |s|
    float a = 0, b = 0;       // how far each lies ahead of the other
    float waitedSeconds = 0;
};
// One look at the pair (both cars valid, different, in traffic driving, transforms read: the
// caller checks those), at tick `now`, with the locomotion's speed command.
TieOutcome JunctionTieBreakStep(TieState& st, uint32_t locomotion, const TieCar& follower, const TieCar& ahead,
                                float speedCommand, uint32_t now);

// ---- short roads after a stop
constexpr int kShortRoadMemory = 16;
constexpr uint32_t kShortRoadSeenMs = 3000;
constexpr float kHostLetGoLimit = 3.5f;  // the host's own rule: let go more than 3.5 s ago stops again
constexpr float kLetGoUnreadable = 1000.0f;
constexpr uint32_t kShortRoadLogMax = 60;
constexpr float kShortRoadDefault = 25.0f;
struct ShortRoadSeen {
    uint32_t road = 0;
    uint32_t tick = 0;
};
struct ShortRoadState {
    ShortRoadSeen seen[kShortRoadMemory];
    uint32_t spared = 0;
    uint32_t logged = 0;
};
struct ShortRoadAnswer {
    float letGo = 0;   // what the host's compare with 3.5 sees
    bool log = false;  // a spared car to log
};
// `letGo` null when it cannot be read; `length` the road's (RoadLengthFrom; below 0 unknown);
// `distance` the live short-road distance.
ShortRoadAnswer ShortRoadLetGo(ShortRoadState& st, uint32_t road, const float* letGo, float length, float distance,
                               uint32_t now);

// The road's length from its segment length and the count in its segment list; -1 when the
// road pointer, the segment length (0.5..80) or the count (1..2000) is out of bounds.
float RoadLengthFrom(uint32_t roadPointer, float segmentLength, int32_t count);
// The virtual slot RoadLength calls: its table inside the host image, its function in the
// host's code.
constexpr bool IsHostVtable(uint32_t v)
{
    return v >= 0x401000u && v <= 0x6FFFFFu;
}
constexpr bool IsHostFunction(uint32_t f)
{
    return f >= 0x401000u && f <= 0x5FFFFFu;
}

// The live short-road distance the menu's switch sets: on, the configured one (25 m when 0 or
// less); off, 0.
float ShortRoadDistanceFor(bool on, float configured);

// ---- the stop junctions' release time
constexpr int32_t kHostJunctionWaitMs = 3500;
// trunc(junction_wait_s x 1000 + 0.5) for presets of more than 5 cars with junction_wait_s
// above 0, else the host's 3500 ms.
int32_t JunctionWaitFor(int32_t cars, float junctionWaitS);
