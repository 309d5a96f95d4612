#pragma once
// Autosave's rules without Windows: when the completion figure counts as risen, the countdown to
// the save, which slot a never-saved game takes, which backups a save takes first, and what the
// slot file says about the host's save afterwards. The caller reads the clock, the host and the
// files and hands the values in; nothing here touches any of them.
#include <cstddef>
#include <cstdint>

constexpr int kSaveSlots = 8;
constexpr int kAutosaveDelayFrames = 30;  // from the trigger to the save
constexpr int kLoaderWaitFrames = 10;     // a due save waits this long at a time while the host loads
constexpr uint32_t kReadingIntervalMs = 1000;
constexpr uint32_t kSteadyLineMs = 15000;
constexpr double kProgressStep = 0.0005;  // a change of the figure up to this is no change

// A completion figure the host can mean: 0 to 1000 (not a number is none).
bool IsCompletionReadingValid(float value);

// The progress watch: the figure last accepted and when the figure was last read.
struct ProgressWatch {
    float baseline = -1.0f;  // below 0: the next reading becomes the baseline
    bool rebaseline = false; // a load or a new game: the next reading becomes the baseline
    uint32_t lastReadingMs = 0;
    uint32_t lastSteadyMs = 0;
};

// Whether a reading is due at `nowMs` (a tick count, wrapping); when it is, the watch takes
// `nowMs` as the time of this reading.
bool TakeReadingSlot(ProgressWatch* w, uint32_t nowMs);

enum class ProgressEvent {
    Baseline,  // the reading became the baseline
    Same,      // within kProgressStep of the baseline either way
    Dropped,   // fell below it: another game's figure; re-baselined, nothing saved
    Rose,      // rose above it: save
};
struct ProgressOutcome {
    ProgressEvent event;
    float before;      // the baseline the reading was compared with
    bool steadyLine;   // the once-in-15-s line is due (not for a baseline)
};
ProgressOutcome WatchProgress(ProgressWatch* w, float reading, uint32_t nowMs);

// One frame of a pending save's countdown (0: none). True when the save is to be made now; a
// countdown that runs out while the loader is busy starts again from kLoaderWaitFrames.
bool CountdownFrame(int* countdown, bool loaderBusy);

// What the folder holds of one slot.
struct SlotFile {
    bool exists = false;
    bool folder = false;
    uint64_t size = 0;
    uint64_t writeTime = 0;  // last write, in the file system's ticks
};
struct SlotState {
    SlotFile file;
    bool backupHoldsData = false;  // a non-empty .bak or player's copy of the slot exists
};
// Whether the slot holds a save: a file (not a folder) with bytes in it.
bool SlotHoldsSave(const SlotFile& f);
// The lowest free slot for a game that was never saved or loaded, -1 when none is free. A slot
// is free when it holds no save and no backup of it holds one: a slot emptied by a save that
// was cut short keeps its last save only in its backups, and a new game must not take it.
int ChooseFreeSlot(const SlotState (&slots)[kSaveSlots]);

// The slot a game that was never saved or loaded saves into. The files looked at are those
// beside this DLL, which is where the host saves only as long as nothing showed otherwise: a
// host that saves elsewhere would write the free slot's number there, over whatever the player
// keeps under it, with no backup. So a free slot is taken only once a save of the host's (the
// player's own or an autosave of a slot they loaded or saved) was seen landing beside the DLL.
enum class FreeSlotPick {
    Take,        // `slot` is the one
    AllTaken,    // every slot holds a save (or its backups do)
    NotSeenHere, // no save has been seen landing in this folder yet: wait
};
struct FreeSlotChoice {
    FreeSlotPick pick;
    int slot;  // -1 unless Take
};
FreeSlotChoice PickFreeSlot(const SlotState (&slots)[kSaveSlots], bool savesSeenHere);

// The copies a save makes before the host writes the slot: the .bak (the file this save
// overwrites) whenever the slot holds a save, and the player's copy (the slot as their own load
// or save left it) when it is due. An empty or missing slot replaces no backup.
struct BackupPlan {
    bool refreshBackup;
    bool playerCopy;
};
BackupPlan PlanBackups(const SlotFile& slot, bool playerCopyDue);

// The slot file after the host's save, against the same file before it.
enum class SaveVerdict {
    Saved,         // present, with bytes, and rewritten
    Missing,       // gone, though it held a save before: put the .bak back
    Empty,         // no bytes: put the .bak back
    NotRewritten,  // as it was: the host wrote its save somewhere else
};
SaveVerdict JudgeSave(const SlotFile& before, const SlotFile& after);
// Whether a save landed in the slot file: rewritten, and with bytes in it.
bool SaveLanded(const SlotFile& before, const SlotFile& after);
// Whether the slot file is to be put back from its .bak.
bool RestoreFromBackup(SaveVerdict v);

// The exit report's per-id counts: items "%d=%ld" for the non-zero counts in id order, two
// blanks before every item but the first, gathered into lines that `emit` gets whenever one has
// passed 488 characters, and once more at the end when anything is left.
void FormatIdCounts(const long (&counts)[256], void (*emit)(const char* line, void* context), void* context);
