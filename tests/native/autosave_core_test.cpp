// Autosave's rules without Windows: the progress watch, the countdown, the free slot, the
// backups a save takes and the verdict on the slot file afterwards.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gameplay/autosave_core.h"

namespace {

// Drives the autosave rules as plain functions on made-up tick counts, completion figures and slot
// states, so neither a game nor a disk is needed. The tests follow a save from start to end: a
// reading falls due, its figure is compared with the baseline in ProgressWatch, a countdown runs,
// a slot is picked, backups are planned and the slot file is judged afterwards. The watch and the
// countdown carry state from call to call, so the order of calls matters there. The slot, backup
// and verdict rules are checked as tables in which each row stands alone.
TEST(AutosaveWatch, AReadingIsDueOnceASecondThroughTheTickCountsWrap)
{
    ProgressWatch w;
    w.lastReadingMs = 5000;
    // A refused call has to leave lastReadingMs alone. Had 5999 moved it, the call at 6000 would
    // come 1 ms later and be refused too.
    EXPECT_FALSE(TakeReadingSlot(&w, 5999));
    EXPECT_TRUE(TakeReadingSlot(&w, 6000));
    EXPECT_EQ(w.lastReadingMs, 6000u);
    EXPECT_FALSE(TakeReadingSlot(&w, 6999));
    // 0xFFFFFF00 lies 256 ticks before the wrap to 0. 0x2E7 is 743, so 256 + 743 = 999 ms have
    // passed, and 0x2E8 makes it 1000. An unsigned 32-bit difference gives these figures directly.
    w.lastReadingMs = 0xFFFFFF00u;
    EXPECT_FALSE(TakeReadingSlot(&w, 0x000002E7u)) << "999 ms across the wrap";
    EXPECT_TRUE(TakeReadingSlot(&w, 0x000002E8u)) << "1000 ms across the wrap";
}

TEST(AutosaveWatch, OnlyARiseAboveTheStepSaves)
{
    const struct {
        const char* why;
        float baseline, reading;
        ProgressEvent event;
        // The baseline expected afterwards. Same keeps the old one, so rises too small to count
        // add up against it until together they pass the step; Rose and Dropped both move it to
        // the reading.
        float after;
    } cases[] = {
        {"a rise of exactly the step", 50.0f, 50.0005f, ProgressEvent::Same, 50.0f},
        {"a rise just above it", 50.0f, 50.00051f, ProgressEvent::Rose, 50.00051f},
        {"a mission's worth", 12.5f, 15.25f, ProgressEvent::Rose, 15.25f},
        {"a fall of the step", 50.0f, 49.9995f, ProgressEvent::Same, 50.0f},
        {"a fall below it: another game", 50.0f, 10.0f, ProgressEvent::Dropped, 10.0f},
        {"no change", 0.0f, 0.0f, ProgressEvent::Same, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ProgressWatch w;
        // A fresh watch answers its first reading with Baseline, so each case sets the baseline by
        // hand to get past that. Zero counts as a baseline already set, as the "no change" row
        // shows.
        w.baseline = c.baseline;
        const ProgressOutcome o = WatchProgress(&w, c.reading, 100000);
        EXPECT_EQ(o.event, c.event);
        EXPECT_EQ(o.before, c.baseline);
        EXPECT_EQ(w.baseline, c.after);
    }
}

TEST(AutosaveWatch, TheFirstReadingAfterALoadOrNewGameIsTheBaseline)
{
    ProgressWatch w;
    EXPECT_EQ(WatchProgress(&w, 30.0f, 1000).event, ProgressEvent::Baseline) << "the first of all";
    EXPECT_EQ(w.baseline, 30.0f);
    EXPECT_EQ(WatchProgress(&w, 40.0f, 2000).event, ProgressEvent::Rose);
    // The flag works once: the next reading becomes the baseline whatever its size, and the flag
    // is cleared. Without it, going from 40 to 70 would count as a rise and cause a save.
    w.rebaseline = true;
    const ProgressOutcome o = WatchProgress(&w, 70.0f, 3000);
    EXPECT_EQ(o.event, ProgressEvent::Baseline) << "a rise that is another game's figure";
    EXPECT_FALSE(o.steadyLine);
    EXPECT_FALSE(w.rebaseline);
    EXPECT_EQ(w.baseline, 70.0f);
}

TEST(AutosaveWatch, TheSteadyLineComesOnceInFifteenSeconds)
{
    ProgressWatch w;
    // This reading only sets the baseline. The first unchanged one, at 21000, gives a line at
    // once, and the 15 seconds then run from the last line given: 36000, 51000, and next 66000,
    // beyond the loop.
    WatchProgress(&w, 5.0f, 20000);
    std::vector<uint32_t> lines;
    for (uint32_t t = 21000; t <= 60000; t += 1000)
        if (WatchProgress(&w, 5.0f, t).steadyLine) lines.push_back(t);
    EXPECT_EQ(lines, (std::vector<uint32_t>{21000, 36000, 51000}));
}

TEST(AutosaveWatch, AFigureOutsideZeroToAThousandIsNoReading)
{
    for (float v : {0.0f, 37.5f, 1000.0f}) EXPECT_TRUE(IsCompletionReadingValid(v)) << v;
    // NaN fails every ordered comparison, so the range has to be tested as "inside 0 to 1000". A
    // test for "below 0 or above 1000" would let NaN through.
    for (float v : {-1.0f, 1000.5f, NAN, INFINITY, -INFINITY}) EXPECT_FALSE(IsCompletionReadingValid(v)) << v;
}

// The frame (from the trigger's, counted 0) on which the save is made, or -1 within `frames`.
int SaveFrame(int frames, const std::vector<bool>& busy)
{
    int countdown = kAutosaveDelayFrames;
    for (int f = 0; f < frames; ++f) {
        // Frames past the end of `busy` count as free, so an empty list means a loader that is
        // never busy. The bounds test comes first to keep the index inside the vector.
        const bool loaderBusy = f < static_cast<int>(busy.size()) && busy[static_cast<size_t>(f)];
        if (CountdownFrame(&countdown, loaderBusy)) return f;
    }
    return -1;
}

TEST(AutosaveCountdown, TheSaveComesThirtyFramesOnAndWaitsForTheLoaderInTens)
{
    EXPECT_EQ(SaveFrame(100, {}), 29) << "the trigger's own frame counts the first";
    std::vector<bool> busy(200, false);
    // The countdown runs on through the busy frames 20 to 28, because the loader matters only when
    // the count runs out. Each busy answer then adds ten frames, so a loader free from 45 on is
    // noticed at 49.
    for (int f = 20; f < 45; ++f) busy[static_cast<size_t>(f)] = true;
    EXPECT_EQ(SaveFrame(200, busy), 49) << "busy at 29 and 39, free at 49";
    std::vector<bool> busyAt29(200, false);
    busyAt29[29] = true;
    EXPECT_EQ(SaveFrame(200, busyAt29), 39);
    // Zero means no save is pending. The call must neither report a save nor count below zero.
    int none = 0;
    EXPECT_FALSE(CountdownFrame(&none, false));
    EXPECT_EQ(none, 0);
}

SlotState Present(uint64_t size)
{
    // An ordinary file with no backup data. Callers set the folder and backup fields themselves
    // where a case needs them.
    SlotState s;
    s.file.exists = true;
    s.file.size = size;
    return s;
}

TEST(AutosaveSlots, ANeverSavedGameTakesTheLowestSlotThatHoldsNothing)
{
    const SlotState missing{};
    SlotState folder = Present(0);
    folder.file.folder = true;
    // An empty or missing file whose backup holds data is not free: that backup may be the only
    // copy left of the save.
    SlotState emptiedWithBackup = Present(0);
    emptiedWithBackup.backupHoldsData = true;
    SlotState missingWithBackup{};
    missingWithBackup.backupHoldsData = true;
    const struct {
        const char* why;
        SlotState second;
        int chosen;
    } cases[] = {
        {"Save2 missing", missing, 1},
        {"Save2 empty", Present(0), 1},
        {"Save2 a folder", folder, 2},
        {"Save2 emptied by a save cut short, its save in the backup", emptiedWithBackup, 2},
        {"Save2 gone, its backup left", missingWithBackup, 2},
        {"Save2 holds a save", Present(4620), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        SlotState slots[kSaveSlots];
        for (auto& s : slots) s = Present(4620);
        slots[1] = c.second;
        // Index 2 is free in every case, so a result of 1 means Save2 was accepted and 2 means it
        // was passed over. Indexes count from 0, the names from 1.
        slots[2] = missing;
        EXPECT_EQ(ChooseFreeSlot(slots), c.chosen);
    }
    SlotState full[kSaveSlots];
    // One byte is enough for a slot to count as taken.
    for (auto& s : full) s = Present(1);
    EXPECT_EQ(ChooseFreeSlot(full), -1);
    // Only the last slot free, as a missing file, an empty one, or emptied with its save in a backup.
    const struct {
        const char* why;
        SlotState last;
        int chosen;
    } lastCases[] = {
        {"only Save8 missing", missing, 7},
        {"only Save8 empty", Present(0), 7},
        {"only Save8 emptied, its save in the backup", emptiedWithBackup, -1},
        {"only Save8 a folder", folder, -1},
    };
    for (const auto& c : lastCases) {
        SCOPED_TRACE(c.why);
        SlotState slots[kSaveSlots];
        for (auto& s : slots) s = Present(4620);
        // With the other slots full, the answer rests on the last index alone, so a search that
        // stopped one short would return -1 in the first two cases.
        slots[kSaveSlots - 1] = c.last;
        EXPECT_EQ(ChooseFreeSlot(slots), c.chosen);
    }
}

// A free slot is taken only once a save was seen landing in the folder the slots are looked
// for in; until then the game may be saving somewhere else, under the same numbers.
TEST(AutosaveSlots, AFreeSlotIsTakenOnlyOnceASaveWasSeenLandingInTheFolder)
{
    SlotState oneFree[kSaveSlots];
    for (auto& s : oneFree) s = Present(4620);
    oneFree[5] = SlotState{};
    SlotState full[kSaveSlots];
    for (auto& s : full) s = Present(4620);
    SlotState none[kSaveSlots];
    const struct {
        const char* why;
        // A pointer to the whole array keeps its length in the type, so `*c.slots` can be passed
        // on as an array of kSaveSlots.
        const SlotState (*slots)[kSaveSlots];
        bool seen;
        FreeSlotPick pick;
        int slot;
    } cases[] = {
        {"Save6 free, saves seen here", &oneFree, true, FreeSlotPick::Take, 5},
        {"Save6 free, no save seen here", &oneFree, false, FreeSlotPick::NotSeenHere, -1},
        {"an empty folder, no save seen here", &none, false, FreeSlotPick::NotSeenHere, -1},
        {"an empty folder, saves seen here", &none, true, FreeSlotPick::Take, 0},
        {"all taken, saves seen here", &full, true, FreeSlotPick::AllTaken, -1},
        {"all taken, none seen here", &full, false, FreeSlotPick::AllTaken, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Fullness is judged before `seen`: with no slot free the answer is AllTaken even if no
        // save was seen here. The slot is -1 unless the pick is Take.
        const FreeSlotChoice choice = PickFreeSlot(*c.slots, c.seen);
        EXPECT_EQ(choice.pick, c.pick);
        EXPECT_EQ(choice.slot, c.slot);
    }
}

TEST(AutosaveSlots, ASaveLandedWhenTheSlotFileWasRewrittenWithBytes)
{
    // The fields are, in order: exists, folder, size, and the time of the last write.
    const SlotFile before{true, false, 4620, 100};
    const struct {
        const char* why;
        SlotFile before, after;
        bool landed;
    } cases[] = {
        {"rewritten", before, {true, false, 4620, 200}, true},
        {"a new file", {}, {true, false, 4620, 200}, true},
        {"as it was: written elsewhere", before, before, false},
        {"still missing: written elsewhere", {}, {}, false},
        {"left empty", before, {true, false, 0, 200}, false},
        {"gone", before, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(SaveLanded(c.before, c.after), c.landed);
    }
}

// An empty or missing slot must not refresh the backup, or nothing would replace a good copy.
// `due` adds the player's copy only where there is a save to copy.
TEST(AutosaveBackups, OnlyASlotThatHoldsASaveIsCopied)
{
    SlotFile save{true, false, 4620, 7};
    SlotFile empty{true, false, 0, 7};
    SlotFile folder{true, true, 0, 7};
    SlotFile missing{};
    const struct {
        const char* why;
        SlotFile slot;
        bool due;
        BackupPlan plan;
    } cases[] = {
        {"a save", save, false, {true, false}},
        {"a save after the player's load or save", save, true, {true, true}},
        {"empty", empty, true, {false, false}},
        {"missing", missing, true, {false, false}},
        {"a folder", folder, true, {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const BackupPlan p = PlanBackups(c.slot, c.due);
        EXPECT_EQ(p.refreshBackup, c.plan.refreshBackup);
        EXPECT_EQ(p.playerCopy, c.plan.playerCopy);
    }
}

// Missing means a file was lost, so a slot that never had one and still has none is NotRewritten.
// A change of time or of size is enough for Saved, and a shorter file still passes.
TEST(AutosaveVerdict, TheSlotFileMustBeThereWithBytesAndRewritten)
{
    const SlotFile before{true, false, 4620, 100};
    const struct {
        const char* why;
        SlotFile before, after;
        SaveVerdict verdict;
    } cases[] = {
        {"rewritten", before, {true, false, 4620, 200}, SaveVerdict::Saved},
        {"rewritten shorter: looks whole", before, {true, false, 100, 200}, SaveVerdict::Saved},
        {"a new slot written", {}, {true, false, 4620, 200}, SaveVerdict::Saved},
        {"as it was", before, before, SaveVerdict::NotRewritten},
        {"still missing", {}, {}, SaveVerdict::NotRewritten},
        {"gone", before, {}, SaveVerdict::Missing},
        {"a folder now", before, {true, true, 0, 200}, SaveVerdict::Missing},
        {"emptied", before, {true, false, 0, 200}, SaveVerdict::Empty},
        {"a new slot left empty", {}, {true, false, 0, 200}, SaveVerdict::Empty},
        {"same time, other size", before, {true, false, 4000, 100}, SaveVerdict::Saved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const SaveVerdict v = JudgeSave(c.before, c.after);
        EXPECT_EQ(v, c.verdict);
        // Only a lost or emptied file calls for the backup. NotRewritten leaves the slot as it
        // was, so there is nothing to put back.
        EXPECT_EQ(RestoreFromBackup(v), v == SaveVerdict::Missing || v == SaveVerdict::Empty);
    }
}

void Collect(const char* line, void* context)
{
    // `context` must point to a vector of strings. The text is copied here, so the caller may
    // reuse its buffer after the call.
    static_cast<std::vector<std::string>*>(context)->push_back(line);
}

TEST(AutosaveReport, PerIdCountsGoIntoLinesOfAboutFiveHundredCharacters)
{
    long counts[256] = {};
    std::vector<std::string> lines;
    FormatIdCounts(counts, Collect, &lines);
    EXPECT_TRUE(lines.empty());
    counts[3] = 2;
    counts[59] = 1;
    FormatIdCounts(counts, Collect, &lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"3=2  59=1"}));
    lines.clear();
    // Seven-digit counts for all 256 ids make far more text than one line holds, which forces the
    // breaks.
    for (long& c : counts) c = 1000000;
    FormatIdCounts(counts, Collect, &lines);
    ASSERT_GE(lines.size(), 2u);
    std::string all;
    for (const std::string& l : lines) {
        EXPECT_LE(l.size(), 511u);
        EXPECT_NE(l.substr(0, 1), " ");
        // Joining with two blanks puts back the separator dropped at each break, so the checks
        // below can treat the output as one text.
        all += (all.empty() ? "" : "  ") + l;
    }
    // Lines before the last must be nearly full, which catches a formatter that breaks too early.
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_GT(lines[i].size(), 488u);
    EXPECT_NE(all.find("0=1000000  1=1000000"), std::string::npos);
    EXPECT_NE(all.find("255=1000000"), std::string::npos);
    // 256 times "=1000000" is 2048, the ids have 10 + 180 + 468 = 658 digits and the 255 gaps take
    // 510, so 3216 in all. A lost or doubled id or a stray blank changes the sum.
    EXPECT_EQ(all.size(), 256 * std::string("=1000000").size() + 10 + 2 * 90 + 3 * 156 + 2 * 255)
        << "every id once, two blanks between items";
}

}  // namespace
