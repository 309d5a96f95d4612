#pragma once
// The option change queue's rules without Windows. The host's Options screen runs its rows on
// the game's main thread, the features' setters belong to the service thread: a row posts its
// choice into one of 21 slots, and the menu pump takes every posted choice on its next pass and
// applies it through the setters the menu uses. A slot holds only the latest choice posted for
// it; posting and taking are atomic exchanges of the whole value, so a choice is applied once
// or replaced by a newer one, never lost and never applied twice.
//
// Here: the queue itself, what a posted value means for the slots whose value is not handed to
// a setter as it is (the draw-distance rung, the field-of-view list, the camera scales), and the
// groups the Options screen shows as one row (what a group reads as, and the [art] mask it
// leaves). option_queue.cpp holds the slot table (which setter each slot calls) and the groups'
// members.
#include <atomic>
#include <cstddef>
#include <cstdint>

// The slots, in the order the drain takes them.
enum OptionSlot : int {
    kSlotDrawDist = 0,     // the draw-distance rung
    kSlotPropDist,         // the prop distance level
    kSlotPhysics,          // the physics mode
    kSlotTraffic,          // the traffic choice
    kSlotTrafficCars,      // the traffic car mode itself (not the menu's four-way choice)
    kSlotPeds,             // the pedestrian level
    kSlotPedVariety,       // the pedestrian variety tier
    kSlotAntiAliasing,     // the sample count itself
    kSlotRestoredAudio,    // the restored-audio group, on or off
    kSlotTutorialStyle,    // the voiced tutorials' style
    kSlotHdHud,            // the HD HUD group, on or off
    kSlotFov,              // an index into the field-of-view list
    kSlotProtoIcons,       // [art] bit 21
    kSlotProtoBriefings,   // [art] bit 22
    kSlotFixes,            // the fixes group, on or off
    kSlotAutosave,         // autosave and its notice together
    kSlotCameraDistance,   // 0..9
    kSlotCameraHeight,     // 0..8
    kSlotBoothStyle,       // the phone-booth car style 0..2
    kSlotSolidRoof,        // the solid car roof
    kSlotDifficulty,       // Normal or Hard
    kOptionSlotCount
};

// 21 slots, each -1 while empty.
struct OptionChangeQueue {
    std::atomic<int32_t> slots[kOptionSlotCount];
    OptionChangeQueue()
    {
        for (auto& s : slots) s.store(-1);
    }
};

// Stores the value into its slot (replacing one not yet taken); any thread. Ignored (false,
// nothing written) for a slot outside 0..20 or a negative value.
bool PostOptionChange(OptionChangeQueue& queue, int slot, int32_t value);
// Takes slot 0 to 20 in order, each by an exchange with -1, and hands every value found to
// `apply`. A value posted meanwhile is taken on this pass when its slot is still ahead, else on
// the next. Returns how many were applied.
using OptionChangeApply = void (*)(int slot, int32_t value, void* context);
int DrainOptionChangeQueue(OptionChangeQueue& queue, OptionChangeApply apply, void* context);

// ---- what a posted value means
// The draw-distance rung a posted value asks for: 5 or more counts as 4, 0 or less is 0 (draw
// distance and its companions off).
int32_t DrawDistRungOfPost(int32_t value);

// The field-of-view list: index 0..6 is 0.70 + 0.05 x n, 7 the console's value, 8..13 1.10 +
// 0.05 x (n - 8).
constexpr int kFovChoiceCount = 14;
// The value at an index (0..13; the caller ignores the others).
float FovChoiceValue(int index, float console);
// The first index whose value lies within 0.004 of the field of view, either side;
// kFovChoiceCount (no choice) when none does.
int FovChoiceOf(float fov, float console);

// The camera distance (10 choices) and height (9): choice 3 is exactly 1, any other 0.7 + 0.1 x
// choice. False for a choice of `count` or more, which is ignored.
constexpr int32_t kCameraDistanceChoices = 10, kCameraHeightChoices = 9;
bool CameraScaleOfPost(int32_t value, int32_t count, float* scale);

// The phone-booth car style a posted value gives: 0..2; false above, which is ignored.
bool BoothStyleOfPost(int32_t value);

// ---- the groups
// One member of a group as its reader compares it: the live value, the built-in default, whether
// its feature is there to be read (a member that is not counts for neither), and whether it
// takes part in "all off" (the HD HUD's two styles are never 0 and do not).
struct OptionGroupMember {
    int32_t value;
    int32_t def;
    bool available;
    bool countsForOff;
};
// The [art] bits each group sets with its members.
constexpr uint32_t kFixesGroupBits = 0xAE;             // bits 1, 2, 3, 5, 7
constexpr uint32_t kRestoredAudioGroupBits = 0x9EC640;  // bits 6, 9, 10, 14, 15, 17, 18, 19, 20, 23
constexpr uint32_t kHdHudGroupBits = 0x3000;           // bits 12, 13
// The choice a group reads as: 1 when every member read and the group's bits are at their
// defaults (tested first), 0 when every member read that takes part in "all off" is 0 and the
// bits are clear, else 2 (the Options screen shows no choice).
int OptionGroupChoice(const OptionGroupMember* members, size_t count, uint32_t liveMask, uint32_t defaultMask,
                      uint32_t groupBits);
// The [art] mask a group leaves: its bits from the default mask when on, cleared when off, every
// other bit as it is.
uint32_t OptionGroupMask(uint32_t liveMask, uint32_t defaultMask, uint32_t groupBits, bool on);
// Autosave and its notice as one choice: 1 both on, 0 both off, 2 when they differ.
int AutosaveGroupChoiceOf(bool autosave, bool notice);
