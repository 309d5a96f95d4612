// Autosave in the stand-in host with the real DLL: the game's slot files in the test's own game
// folder, the player's loads, saves and new games, mission-complete messages and the completion
// figure driven by the scenario, and what the DLL left in the folder. Where the host's save
// writer fails (disk full, killed, a fault, another folder) or a backup cannot be written, no
// byte of the player's last save may be lost.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"
#include "record_checks.h"

namespace {

constexpr char kOn[] = "[gameplay]\nautosave_enabled=1\n";
constexpr int kDelay = 30;  // frames from the trigger to the save, the trigger's own frame counted

std::string Slot(int slot, const char* suffix = "")
{
    return "Save" + std::to_string(slot + 1) + suffix;
}

// The frame of the save a trigger at `frame` makes: 29 frames on, then 10 at a time while the
// loader is busy (frames [busyFrom, busyTo)).
int SaveFrame(int trigger, int busyFrom = 0, int busyTo = 0)
{
    int f = trigger + kDelay - 1;
    while (f >= busyFrom && f < busyTo) f += 10;
    return f;
}

std::vector<rec::Event> Saves(const game::Play& p, bool okOnly = true)
{
    std::vector<rec::Event> out;
    for (const auto& e : p.Tagged("save"))
        if (!okOnly || e.Get("ok") == "1") out.push_back(e);
    return out;
}

game::Saved Holds(const harness::GameDir& dir, const std::string& name)
{
    game::Saved h;
    bool found = false;
    const std::string file = dir.Read(name, &found);
    EXPECT_TRUE(found) << name;
    EXPECT_TRUE(game::ReadSave(file, &h)) << name << " is a slot file the game can load";
    return h;
}

std::string SaveOf(uint32_t id, float completion, uint32_t playTime = 0)
{
    return game::SaveFile({id, completion, playTime});
}

// Before frame `f`: the player's own save lands in the game folder (Save8), then they start a
// new game, answering yes to the host's New Game question over the game in progress. The game
// then played was never saved, and this folder is known to be where the host saves.
std::string SavedHereThenNewGame(int f)
{
    const std::string at = std::to_string(f);
    return "--in-progress --save " + at + ":7 --new-game " + at + " --answer " + at + ":0 ";
}

constexpr char kSavedHereLine[] = "[autosave] your save to slot 7 (Save8) landed here (";

void ExpectNoTemporaryFiles(const harness::GameDir& dir)
{
    for (int slot = 0; slot < 8; ++slot)
        for (const char* suffix : {".bak.tmp", ".player.bak.tmp"}) EXPECT_FALSE(dir.Exists(Slot(slot, suffix)));
}

TEST(Autosave, ANeverSavedGameTakesTheLowestFreeSlot)
{
    const struct Case {
        const char* name;
        bool emptySecond;
        bool folderSecond;
        const char* via;  // where message 59 goes
        int slot;
        const char* reason;
    } cases[] = {
        {"Save2 missing", false, false, "", 1, "mission complete"},
        {"Save2 empty", true, false, "", 1, "mission complete"},
        {"Save2 a folder", false, true, "", 2, "mission complete"},
        {"through the GUI system alone", false, false, ":system", 1, "reason not recorded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::GameDir dir;
        const std::string first = SaveOf(40, 55.0f);
        ASSERT_TRUE(dir.Write("Save1", first));
        if (c.emptySecond) {
            ASSERT_TRUE(dir.Write("Save2", ""));
        }
        if (c.folderSecond) {
            ASSERT_TRUE(CreateDirectoryA(dir.File("Save2").c_str(), nullptr));
        }
        const game::Play p = game::Run(dir, kOn, "--frames 45 " + SavedHereThenNewGame(1) + "--gui-msg 3:59" + c.via);
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        ASSERT_EQ(p.Tagged("newgame").size(), 1u);
        EXPECT_EQ(p.CountStarting(kSavedHereLine), 1);
        const auto saves = Saves(p);
        ASSERT_EQ(saves.size(), 2u) << "the player's own and the autosave";
        EXPECT_EQ(saves[0].Num("slot"), 7u);
        EXPECT_EQ(saves[1].Num("frame"), static_cast<unsigned>(SaveFrame(3)));
        EXPECT_EQ(saves[1].Num("slot"), static_cast<unsigned>(c.slot));
        EXPECT_TRUE(p.Logged("[autosave] no slot was latched (new game), taking the lowest free one: slot " +
                             std::to_string(c.slot) + " (Save" + std::to_string(c.slot + 1) + ")."));
        EXPECT_TRUE(p.Logged("[autosave] saved to slot " + std::to_string(c.slot) + " (Save" + std::to_string(c.slot + 1) +
                             ") - " + c.reason + " [slot chosen automatically]."));
        EXPECT_EQ(dir.Read("Save1"), first) << "the player's save is untouched";
        const game::Saved written = Holds(dir, Slot(c.slot));
        EXPECT_EQ(written.game, 2u) << "the new game being played";
        EXPECT_EQ(Holds(dir, "Save8").game, 1u) << "the player's own save of the first game";
        EXPECT_FALSE(dir.Exists(Slot(c.slot, ".bak"))) << "a free slot has nothing to keep";
        EXPECT_TRUE(p.Logged("[autosave] 1 save(s) written, current slot " + std::to_string(c.slot) + "."));
    }
}

TEST(Autosave, WithEverySlotTakenANeverSavedGameIsNotSavedAndTheLogSaysSoOncePerNewGame)
{
    harness::GameDir dir;
    std::vector<std::string> files;
    for (int slot = 0; slot < 8; ++slot) {
        files.push_back(SaveOf(100 + slot, 10.0f * slot));
        ASSERT_TRUE(dir.Write(Slot(slot), files.back()));
    }
    // Over a game in progress the host asks its New Game question (prompt 5): the first answer is yes.
    const game::Play p = game::Run(dir, kOn,
                                   "--frames 140 --in-progress --gui-msg 3:59 --gui-msg 40:59 --new-game 80 --answer 81:0 "
                                   "--gui-msg 90:59");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    ASSERT_EQ(p.Tagged("newgame").size(), 1u);
    const std::string line = "[autosave] no slot: this game has never been saved or loaded, and all 8 slots are occupied. "
                             "Autosave stays off until you save once manually - choosing which of your saves to overwrite is "
                             "not ours to do.";
    EXPECT_EQ(p.Count(line), 2) << "once for the first game, once for the new one";
    EXPECT_TRUE(p.Tagged("save").empty());
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(dir.Read(Slot(slot)), files[static_cast<size_t>(slot)]) << slot;
    }
}

TEST(Autosave, ASaveDueWhileTheLoaderIsBusyWaitsInStepsOfTenFrames)
{
    harness::GameDir dir;
    const game::Play p =
        game::Run(dir, kOn, "--frames 80 --level-at 1 " + SavedHereThenNewGame(1) + "--gui-msg 2:59 --loader-busy 20:25");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    const auto saves = Saves(p);
    ASSERT_EQ(saves.size(), 2u) << "the player's own and the autosave";
    EXPECT_EQ(saves[1].Num("frame"), static_cast<unsigned>(SaveFrame(2, 20, 45)));
    EXPECT_NE(SaveFrame(2, 20, 45), SaveFrame(2)) << "the scenario has the loader busy when the save falls due";
}

// The completion figure is read once a second of real time, so these frames take their time.
TEST(Autosave, OnlyARiseOfMoreThanTheStepSavesThirtyFramesAfterItIsSeen)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, kOn,
                                   "--frames 240 --frame-ms 25 --realtime " + SavedHereThenNewGame(1) +
                                       "--progress 1:20 --progress 2:20.0005 --progress 90:20.0006 --progress 170:5",
                                   90000);
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    int sawStep = 0, rose = 0, dropped = 0;
    for (const auto& r : p.Tagged("completion")) {
        ASSERT_TRUE(rec::HasFields(r, {"frame", "value"}));
        const std::string v = r.Get("value");
        if (v == "20.000500") sawStep = sawStep ? sawStep : static_cast<int>(r.Num("frame"));
        if (v == "20.000601") rose = rose ? rose : static_cast<int>(r.Num("frame"));
        if (v == "5.000000") dropped = dropped ? dropped : static_cast<int>(r.Num("frame"));
    }
    ASSERT_TRUE(sawStep && rose && dropped) << "each figure was read at least once";
    const auto saves = Saves(p);
    ASSERT_EQ(saves.size(), 2u) << "the player's own; then the step saves nothing, the rise once, the drop nothing";
    EXPECT_EQ(saves[1].Num("frame"), static_cast<unsigned>(SaveFrame(rose)));
    EXPECT_TRUE(p.Logged("[autosave] level progress baseline 20.000%."));
    EXPECT_TRUE(p.Logged("[autosave] LEVEL PROGRESS 20.000% -> 20.001% - saving."));
    EXPECT_TRUE(p.Logged("[autosave] saved to slot 0 (Save1) - progress 20.00% [slot chosen automatically]."));
    EXPECT_TRUE(p.Logged("[autosave] level progress dropped 20.001% -> 5.000% (different game loaded) - re-baselined, "
                         "not saving."));
    const game::Saved h = Holds(dir, "Save1");
    EXPECT_FLOAT_EQ(h.completion, 20.0006f);
}

TEST(Autosave, AfterALoadTheSaveGoesOverThatSlotWithItsFileKept)
{
    harness::GameDir dir;
    const std::string loaded = SaveOf(77, 30.0f);
    ASSERT_TRUE(dir.Write("Save3", loaded));
    const game::Play p = game::Run(dir, kOn, "--frames 50 --load 2:2 --play-time 3:600 --gui-msg 4:59");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_TRUE(p.Logged("[autosave] current slot is now 2 (Save3) - the game loaded it."));
    const auto saves = Saves(p);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].Num("slot"), 2u);
    EXPECT_EQ(saves[0].Num("frame"), static_cast<unsigned>(SaveFrame(4)));
    EXPECT_TRUE(p.Logged("[autosave] saved to slot 2 (Save3) - mission complete."));
    const game::Saved h = Holds(dir, "Save3");
    EXPECT_EQ(h.game, 77u);
    EXPECT_EQ(h.playTime, 600u);
    EXPECT_EQ(dir.Read("Save3.bak"), loaded);
    EXPECT_EQ(dir.Read("Save3.player.bak"), loaded);
    ExpectNoTemporaryFiles(dir);
}

// One .bak refreshed at every autosave holds the first autosave after the second, and the save
// the player loaded is gone: their own copy stays until they load or save there again.
TEST(Autosave, ThePlayersOwnSaveOutlivesAnyNumberOfAutosaves)
{
    harness::GameDir dir;
    const std::string own = SaveOf(5, 10.0f);
    ASSERT_TRUE(dir.Write("Save1", own));
    const game::Play p = game::Run(dir, kOn,
                                   "--frames 160 --load 2:0 --play-time 3:40 --gui-msg 4:59 --play-time 40:50 --gui-msg 41:59 "
                                   "--play-time 80:60 --save 81:0 --play-time 82:70 --gui-msg 83:59");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    const auto saves = Saves(p);
    ASSERT_EQ(saves.size(), 4u) << "three autosaves and the player's own";
    EXPECT_EQ(saves[0].Num("frame"), static_cast<unsigned>(SaveFrame(4)));
    EXPECT_EQ(saves[1].Num("frame"), static_cast<unsigned>(SaveFrame(41)));
    EXPECT_EQ(saves[2].Num("frame"), 81u);
    EXPECT_EQ(saves[3].Num("frame"), static_cast<unsigned>(SaveFrame(83)));
    EXPECT_EQ(Holds(dir, "Save1").playTime, 70u);
    EXPECT_EQ(Holds(dir, "Save1.bak").playTime, 60u) << "the file the last save overwrote";
    const game::Saved player = Holds(dir, "Save1.player.bak");
    EXPECT_EQ(player.game, 5u);
    EXPECT_EQ(player.playTime, 60u) << "as the player's own save at frame 81 left it";
}

TEST(Autosave, TwoAutosavesAfterALoadKeepTheLoadedSaveByteForByte)
{
    harness::GameDir dir;
    const std::string own = SaveOf(5, 10.0f);
    ASSERT_TRUE(dir.Write("Save1", own));
    const game::Play p =
        game::Run(dir, kOn, "--frames 90 --load 2:0 --play-time 3:40 --gui-msg 4:59 --play-time 40:50 --gui-msg 41:59");
    ASSERT_EQ(Saves(p).size(), 2u);
    EXPECT_EQ(Holds(dir, "Save1").playTime, 50u);
    EXPECT_EQ(Holds(dir, "Save1.bak").playTime, 40u);
    EXPECT_EQ(dir.Read("Save1.player.bak"), own);
}

// A load the host refused leaves the game that was playing; its saves stay where they belong.
TEST(Autosave, ALoadTheGameRefusedTakesNoSlot)
{
    std::string damaged = SaveOf(6, 20.0f);
    damaged[100] = static_cast<char>(damaged[100] ^ 0x40);
    const std::string cut = SaveOf(6, 20.0f).substr(0, 1000);
    const struct Case {
        const char* name;
        bool present;
        std::string second;
        const char* why;
    } cases[] = {
        {"missing", false, "", "missing"},
        {"empty", true, "", "empty"},
        {"a byte spoiled", true, damaged, "damaged"},
        {"cut short", true, cut, "damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::GameDir dir;
        ASSERT_TRUE(dir.Write("Save1", SaveOf(5, 10.0f)));
        if (c.present) {
            ASSERT_TRUE(dir.Write("Save2", c.second));
        }
        const game::Play p = game::Run(dir, kOn, "--frames 45 --load 2:0 --load 4:1 --gui-msg 6:59");
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        const auto loads = p.Tagged("loadgame");
        ASSERT_EQ(loads.size(), 2u);
        EXPECT_EQ(loads[1].Get("why"), c.why);
        EXPECT_TRUE(p.Logged("[autosave] the game's load of slot 1 (Save2) left the game as it was - the slot is not taken."));
        const auto saves = Saves(p);
        ASSERT_EQ(saves.size(), 1u);
        EXPECT_EQ(saves[0].Num("slot"), 0u) << "the slot the game came from";
        EXPECT_EQ(dir.Exists("Save2"), c.present);
        if (c.present) {
            EXPECT_EQ(dir.Read("Save2"), c.second);
        }
        EXPECT_EQ(Holds(dir, "Save1").game, 5u);
    }
}

// A backup that cannot be written stops the save: the slot keeps the player's save, the old
// backup stays whole.
TEST(Autosave, ABackupThatCannotBeWrittenStopsTheSave)
{
    for (const char* held : {".bak", ".player.bak"}) {
        SCOPED_TRACE(held);
        harness::GameDir dir;
        const std::string own = SaveOf(5, 10.0f);
        const std::string older = SaveOf(5, 4.0f);
        ASSERT_TRUE(dir.Write("Save1", own));
        ASSERT_TRUE(dir.Write(std::string("Save1") + held, older));
        HANDLE lock = CreateFileA(dir.File(std::string("Save1") + held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(lock, INVALID_HANDLE_VALUE);
        const game::Play p = game::Run(dir, kOn, "--frames 45 --load 2:0 --play-time 3:40 --gui-msg 4:59");
        CloseHandle(lock);
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        EXPECT_TRUE(p.Tagged("save").empty()) << "the host was never asked to save";
        const std::string prefix = "[autosave] could not write " + dir.File(std::string("Save1") + held) + " (error ";
        ASSERT_EQ(p.CountStarting(prefix), 1);
        for (const auto& l : p.log)
            if (l.rfind(prefix, 0) == 0) {
                EXPECT_NE(l.find(") - NOT saving: "), std::string::npos) << l;
            }
        EXPECT_EQ(p.CountStarting("[autosave] saved to"), 0);
        EXPECT_EQ(dir.Read("Save1"), own);
        EXPECT_EQ(dir.Read(std::string("Save1") + held), older);
        ExpectNoTemporaryFiles(dir);
        EXPECT_TRUE(p.Logged("[autosave] 0 save(s) written, current slot 0."));
    }
}

// A slot left empty by a save cut short replaces no backup: the backup is where that slot's
// last save still lives.
TEST(Autosave, AnEmptySlotNeverReplacesItsBackup)
{
    harness::GameDir dir;
    const std::string backup = SaveOf(5, 10.0f);
    ASSERT_TRUE(dir.Write("Save1.bak", backup));
    // The player's own save at frame 2 finds the disk full before its first byte.
    const game::Play p = game::Run(dir, kOn,
                                   "--frames 45 --in-progress --save 2:0 --save-fail-after 0 --save-faults-count 1 "
                                   "--gui-msg 3:59");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    const auto all = Saves(p, false);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].Get("why"), "full");
    EXPECT_EQ(all[1].Get("ok"), "1");
    EXPECT_EQ(Holds(dir, "Save1").game, 1u);
    EXPECT_EQ(dir.Read("Save1.bak"), backup);
    EXPECT_FALSE(dir.Exists("Save1.player.bak")) << "an empty slot has no player's copy to take";
}

// The host's save fails in its writer, or writes somewhere else: nothing counts as saved that
// is not in the slot file, and the player's last save survives in the slot or its backups.
TEST(Autosave, AFailedSaveIsNotCountedAndLosesNoByteOfTheLastSave)
{
    const struct Case {
        const char* name;
        const char* fault;
        bool killed;
        bool counted;        // the slot file looks rewritten and whole
        size_t slotBytes;    // what the slot holds afterwards (0: the last save, put back)
        const char* line;    // a line the log holds
    } cases[] = {
        {"disk full at once", "--save-fail-after 0", false, false, 0,
         "[autosave] save to slot 0 (Save1) FAILED: the file is empty afterwards - not counted. Putting its .bak back."},
        {"disk full half-way, inside the game's format", "--save-fail-after 100", false, true, 100,
         "[autosave] saved to slot 0 (Save1) - mission complete."},
        {"killed half-way", "--save-kill-after 100", true, false, 100, nullptr},
        {"killed before the first byte", "--save-kill-after 0", true, false, 0, nullptr},
        {"a fault in the writer", "--save-fault-after 100", false, false, 0,
         "[autosave] the game's save routine 0050BD40 FAULTED on slot 0 (Save1) - not counted as saved."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::GameDir dir;
        const std::string own = SaveOf(5, 10.0f);
        ASSERT_TRUE(dir.Write("Save1", own));
        const game::Play p =
            game::Run(dir, kOn, std::string("--frames 45 --load 2:0 --play-time 3:40 --gui-msg 4:59 ") + c.fault);
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        EXPECT_EQ(p.Ended(), !c.killed);
        if (c.killed) {
            EXPECT_EQ(p.run.exitCode, 9u);
        }
        EXPECT_EQ(dir.Read("Save1.bak"), own) << "the last save, whole";
        EXPECT_EQ(dir.Read("Save1.player.bak"), own);
        const std::string slot = dir.Read("Save1");
        if (c.slotBytes == 0 && !c.killed) {
            EXPECT_EQ(slot, own) << "put back from its backup";
        } else {
            EXPECT_EQ(slot.size(), c.slotBytes);
            EXPECT_EQ(slot, SaveOf(5, 10.0f, 40).substr(0, c.slotBytes));
            game::Saved saved;
            EXPECT_FALSE(game::ReadSave(slot, &saved)) << "the game would refuse it; the backups hold the save";
        }
        if (c.line) {
            EXPECT_TRUE(p.Logged(c.line));
        }
        if (!c.killed) {
            EXPECT_EQ(p.CountStarting("[autosave] saved to"), c.counted ? 1 : 0);
            EXPECT_TRUE(p.Logged(std::string("[autosave] ") + (c.counted ? "1" : "0") + " save(s) written, current slot 0."));
        }
    }
}

// A new game's autosaves, the second and third of them faulting in the host's writer: the
// first one's bytes stay whole in the slot and its backup. A save routine that faulted once is
// not called again; a second faulting save would have copied the first cut-short file over
// the backup.
TEST(Autosave, TwoSavesThatFaultInARowLoseNoByteOfTheLastGoodOne)
{
    harness::GameDir dir;
    // Host saves: the player's own (1), the first autosave (2), the faulting ones from the 3rd.
    const game::Play p = game::Run(dir, kOn,
                                   "--frames 140 " + SavedHereThenNewGame(1) +
                                       "--play-time 2:30 --gui-msg 3:59 --play-time 40:50 --gui-msg 41:59 --play-time 80:60 "
                                       "--gui-msg 81:59 --save-fault-after 100 --save-faults-from 3 --save-faults-count 2");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    ASSERT_TRUE(p.Ended());
    const auto all = Saves(p, false);
    ASSERT_GE(all.size(), 3u);
    ASSERT_TRUE(rec::HasFields(all[1], {"slot", "ok", "game", "play", "completion"}));
    ASSERT_EQ(all[1].Get("ok"), "1");
    ASSERT_EQ(all[1].Num("slot"), 0u) << "the lowest free slot";
    const std::string first = game::SaveFile(
        {static_cast<uint32_t>(all[1].Num("game")), std::stof(all[1].Get("completion")), static_cast<uint32_t>(all[1].Num("play"))});
    EXPECT_EQ(all[2].Get("why"), "fault");
    EXPECT_EQ(all.size(), 3u) << "the save routine that faulted is not called again";
    EXPECT_EQ(dir.Read("Save1"), first) << "put back from its backup";
    EXPECT_EQ(dir.Read("Save1.bak"), first);
    EXPECT_TRUE(p.Logged("[autosave] the game's save routine 0050BD40 FAULTED on slot 0 (Save1) - not counted as saved."));
    EXPECT_TRUE(p.Logged("[autosave] Save1 is put back from its .bak. Autosave is OFF for this session: a save routine that "
                         "faulted once may fault again, and the next save would take its .bak from what it left."));
    EXPECT_TRUE(p.Logged("[autosave] 1 save(s) written, current slot 0."));
    ExpectNoTemporaryFiles(dir);
}

// A fault in the writer of a slot that held no save: what it left is nobody's save, and the
// slot is free again for the next session's new game.
TEST(Autosave, AFaultInTheFirstSaveOfAFreeSlotLeavesTheSlotFree)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, kOn,
                                   "--frames 45 " + SavedHereThenNewGame(1) +
                                       "--gui-msg 3:59 --save-fault-after 100 --save-faults-from 2");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    const auto all = Saves(p, false);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].Get("why"), "fault");
    EXPECT_EQ(all[1].Num("slot"), 0u);
    // The host's writer still holds the file open, so it cannot be removed: it is emptied.
    EXPECT_EQ(dir.Read("Save1"), "");
    EXPECT_FALSE(dir.Exists("Save1.bak"));
    EXPECT_TRUE(p.Logged("[autosave] Save1 held no save before: what the faulting save left there is emptied. Autosave is OFF "
                         "for this session: a save routine that faulted once may fault again, and the next save would take "
                         "its .bak from what it left."));
}

// The host saves in another folder: a never-saved game finds Save1 free beside the DLL, and the
// host would write it over the player's Save1 over there, with no backup. Until a save is seen
// landing beside the DLL, the autosave waits; the player's own save in the other folder is
// no such sign.
TEST(Autosave, ANewGameOfAHostThatSavesElsewhereWaitsAndOverwritesNothing)
{
    harness::GameDir dir;
    const std::string own = SaveOf(5, 10.0f);
    ASSERT_TRUE(CreateDirectoryA(dir.File("Saves").c_str(), nullptr));
    ASSERT_TRUE(dir.Write("Saves\\Save1", own));
    const game::Play p = game::Run(dir, kOn,
                                   "--frames 100 --save-elsewhere Saves --in-progress --gui-msg 3:59 --save 50:2 "
                                   "--new-game 60 --answer 60:0 --gui-msg 62:59");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    ASSERT_EQ(p.Tagged("newgame").size(), 1u);
    const auto saves = Saves(p, false);
    ASSERT_EQ(saves.size(), 1u) << "only the player's own";
    EXPECT_EQ(saves[0].Num("slot"), 2u);
    EXPECT_EQ(dir.Read("Saves\\Save1"), own) << "the player's save in the host's folder";
    EXPECT_FALSE(dir.Exists("Save1"));
    const std::string wait = "[autosave] no slot: this game has never been saved or loaded, and no save has been seen landing "
                             "in " + dir.File("") + " yet. Autosave waits until you save once: the game may keep its saves "
                             "in another folder, where a free slot here could be one of yours.";
    EXPECT_EQ(p.Count(wait), 2) << "once for the first game, once for the new one";
    EXPECT_EQ(p.CountStarting("[autosave] your save to slot"), 0);
    EXPECT_EQ(p.CountStarting("[autosave] no slot was latched"), 0);
    EXPECT_TRUE(p.Logged("[autosave] 0 save(s) written, current slot -1."));
}

// The host's load leaves by an exception (its own catch takes it): the load was never followed
// back, and the next load must be followed all the same.
TEST(Autosave, ALoadThatLeftByAnExceptionLeavesTheNextLoadFollowed)
{
    harness::GameDir dir;
    const std::string first = SaveOf(5, 10.0f), second = SaveOf(6, 20.0f);
    ASSERT_TRUE(dir.Write("Save1", first));
    ASSERT_TRUE(dir.Write("Save2", second));
    const game::Play p = game::Run(dir, kOn, "--frames 45 --load-raises 2:1 --load 4:0 --play-time 5:40 --gui-msg 6:59");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    const auto raised = rec::First(p.events, "load_raised");
    ASSERT_TRUE(rec::HasFields(raised, {"caught"}));
    ASSERT_EQ(raised->Get("caught"), "1") << "the host's catch took it";
    const auto loads = p.Tagged("loadgame");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].Get("why"), "raised");
    EXPECT_EQ(loads[1].Get("ok"), "1");
    EXPECT_TRUE(p.Logged("[autosave] the game's load of slot 1 (Save2) never came back (it left by an exception) - the slot "
                         "is not taken."));
    EXPECT_TRUE(p.Logged("[autosave] current slot is now 0 (Save1) - the game loaded it."));
    const auto saves = Saves(p);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].Num("slot"), 0u);
    EXPECT_EQ(Holds(dir, "Save1").playTime, 40u);
    EXPECT_EQ(dir.Read("Save1.bak"), first);
    EXPECT_EQ(dir.Read("Save2"), second);
}

// Killed before the first byte: the next session's new game must not take the emptied slot,
// whose last save lives only in its backups.
TEST(Autosave, ASlotEmptiedByAKillIsNotTakenByTheNextNewGame)
{
    harness::GameDir dir;
    const std::string own = SaveOf(5, 10.0f);
    ASSERT_TRUE(dir.Write("Save1", own));
    game::Run(dir, kOn, "--frames 45 --load 2:0 --play-time 3:40 --gui-msg 4:59 --save-kill-after 0");
    ASSERT_EQ(dir.Read("Save1"), "");
    ASSERT_EQ(dir.Read("Save1.bak"), own);
    const game::Play next = game::Run(dir, kOn, "--frames 45 " + SavedHereThenNewGame(1) + "--gui-msg 3:59");
    ASSERT_TRUE(rec::WaitedForTheDll(next.events));
    const auto saves = Saves(next);
    ASSERT_EQ(saves.size(), 2u) << "the player's own and the autosave";
    EXPECT_EQ(saves[1].Num("slot"), 1u);
    EXPECT_EQ(dir.Read("Save1"), "");
    EXPECT_EQ(dir.Read("Save1.bak"), own);
}

TEST(Autosave, AGameThatSavesSomewhereElseEndsTheAutosave)
{
    harness::GameDir dir;
    const std::string stale = SaveOf(3, 1.0f);
    const std::string own = SaveOf(5, 10.0f);
    ASSERT_TRUE(dir.Write("Save1", stale));
    ASSERT_TRUE(CreateDirectoryA(dir.File("Saves").c_str(), nullptr));
    ASSERT_TRUE(dir.Write("Saves\\Save1", own));
    WIN32_FILE_ATTRIBUTE_DATA before{}, after{};
    ASSERT_TRUE(GetFileAttributesExA(dir.File("Save1").c_str(), GetFileExInfoStandard, &before));
    const game::Play p = game::Run(dir, kOn,
                                   "--frames 90 --save-elsewhere Saves --load 2:0 --play-time 3:40 --gui-msg 4:59 --gui-msg "
                                   "50:59");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    const auto saves = Saves(p);
    ASSERT_EQ(saves.size(), 1u) << "the game's own save went through once; the second trigger saves nothing";
    EXPECT_EQ(Holds(dir, "Saves\\Save1").playTime, 40u);
    EXPECT_TRUE(p.Logged("[autosave] the game did not write Save1 here (" + dir.File("Save1") +
                         ") - it saves somewhere else, so there is nothing for the backups to guard. Autosave is OFF for "
                         "this session."));
    EXPECT_EQ(dir.Read("Save1"), stale);
    ASSERT_TRUE(GetFileAttributesExA(dir.File("Save1").c_str(), GetFileExInfoStandard, &after));
    EXPECT_EQ(CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime), 0) << "its time put back too";
    EXPECT_TRUE(p.Logged("[autosave] 0 save(s) written, current slot 0."));
}

TEST(Autosave, MissionCompleteSavesOnlyWhileTheAutosaveIsOn)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, std::string(kOn) + "autosave_progress=0\n", "--frames 45 --in-progress --gui-msg 3:59");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_TRUE(p.Logged("[autosave] progress watch OFF (autosave_progress)."));
    EXPECT_TRUE(p.Logged("[autosave] MISSION COMPLETE (gui msg 59) - Autosave is off, not saving."));
    EXPECT_TRUE(p.Logged("[autosave] MISSION COMPLETE (guisys msg 59) - Autosave is off, not saving."));
    EXPECT_TRUE(p.Tagged("save").empty());
    EXPECT_TRUE(p.Tagged("completion").empty()) << "nor is the figure read";
    EXPECT_FALSE(dir.Exists("Save1"));
}

TEST(Autosave, OffByDefaultNothingIsHookedReadOrSaved)
{
    for (const char* ini : {"", "hooks_off=Autosave\n[gameplay]\nautosave_enabled=1\n"}) {
        SCOPED_TRACE(ini);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, ini, "--frames 45 --in-progress --progress 2:10 --gui-msg 3:59 --progress 4:50");
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        if (*ini) {
            // Skipped by the installer, its report still comes at detach, as every report does.
            EXPECT_EQ(p.CountStarting("[autosave] ARMED"), 0);
            EXPECT_EQ(p.CountStarting("[autosave] progress watch"), 0);
            EXPECT_EQ(p.CountStarting("[autosave] MISSION COMPLETE"), 0);
            EXPECT_TRUE(p.Logged("[autosave] 0 save(s) written, current slot -1."));
        } else {
            EXPECT_EQ(p.CountStarting("[autosave]"), 0);
        }
        EXPECT_EQ(p.CountStarting("InstallInlineHook 0x0050BD40"), 0);
        EXPECT_TRUE(p.Tagged("save").empty());
        EXPECT_TRUE(p.Tagged("completion").empty());
        EXPECT_FALSE(dir.Exists("Save1"));
    }
    harness::GameDir dir;
    const game::Play off = game::Run(dir, "hooks_off=Autosave\n[gameplay]\nautosave_enabled=1\n", "--frames 2");
    EXPECT_TRUE(off.Logged("[hooks] SKIPPED Autosave (hooks_off)"));
}

TEST(Autosave, TheOldKeyStillArmsItAndSaysSo)
{
    harness::GameDir dir;
    const game::Play p =
        game::Run(dir, "autosave_on_mission_complete=1\n", "--frames 45 " + SavedHereThenNewGame(1) + "--gui-msg 3:59");
    EXPECT_TRUE(p.Logged("[autosave] enabled by the OLD key autosave_on_mission_complete. It was renamed to autosave_enabled "
                         "on 2026-08-08 because it gates the whole module, not just the mission trigger it is named after. "
                         "Still honoured, but rename it in your veltra.ini."));
    EXPECT_EQ(Saves(p).size(), 2u) << "the player's own and the autosave";
}

// Each hook's site changed alone, as another build or another patch would have it.
TEST(Autosave, EachHookSiteAlone)
{
    const std::string armed =
        "[autosave] ARMED - a completed mission, street race or bonus mission saves over the current slot 30 frame(s) later. "
        "Slot is whichever the game last loaded or saved; a never-saved game takes the lowest free slot, and none is taken "
        "if all 8 are occupied. A .bak is written first.";
    const struct Case {
        const char* name;
        const char* bytes;  // --host-bytes
        const char* address;
        const char* disabled;  // the DISABLED line's list, or null: still armed
        const char* line;
    } cases[] = {
        {"LoadGame", "50BBFA:01", "0x0050BBF0", "LoadGame=FAIL SaveGame=ok ResetGame=ok GuiHandleMessage=ok", nullptr},
        {"SaveGame", "50BD4A:01", "0x0050BD40", "LoadGame=ok SaveGame=FAIL ResetGame=ok GuiHandleMessage=ok", nullptr},
        {"ResetGame", "50BE28:57", "0x0050BE20", "LoadGame=ok SaveGame=ok ResetGame=FAIL GuiHandleMessage=ok", nullptr},
        {"GuiHandleMessage", "47E1B9:09", "0x0047E1B0", "LoadGame=ok SaveGame=ok ResetGame=ok GuiHandleMessage=FAIL",
         nullptr},
        {"CGuiSystem::HandleMessage", "46D9F8:27", "0x0046D9F0", nullptr,
         "[autosave] CGuiSystem::HandleMessage hook FAILED - the manager hook alone still has to carry it."},
        {"SetMissionComplete", "4626A4:0C", "0x004626A0", nullptr,
         "[autosave] SetMissionComplete probe not installed - 55 8B 6C 24 0C 56 8B F0 at 004626A0 (another patch owns it: "
         "?). Autosave does not need it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::GameDir dir;
        // Armed, the save goes over the slot the player loaded; disabled, nothing may be written.
        const std::string own = SaveOf(5, 10.0f);
        ASSERT_TRUE(dir.Write("Save1", own));
        const std::string play = c.disabled ? "--in-progress" : "--load 2:0";
        const game::Play p =
            game::Run(dir, kOn, "--frames 45 " + play + " --gui-msg 3:59 --host-bytes " + c.bytes);
        ASSERT_TRUE(rec::WaitedForTheDll(p.events));
        EXPECT_TRUE(p.Logged(std::string("InstallInlineHook ") + c.address + ": SIGNATURE MISMATCH - patch skipped."));
        if (c.disabled) {
            EXPECT_TRUE(p.Logged(std::string("[autosave] DISABLED - hook install incomplete (") + c.disabled +
                                 "). The installed ones are inert without the others, so nothing will fire."));
            EXPECT_FALSE(p.Logged(armed));
            EXPECT_TRUE(p.Tagged("save").empty());
            EXPECT_TRUE(p.Tagged("completion").empty()) << "no reading either";
            EXPECT_EQ(dir.Read("Save1"), own);
            EXPECT_FALSE(dir.Exists("Save1.bak"));
        } else {
            EXPECT_TRUE(p.Logged(c.line));
            EXPECT_TRUE(p.Logged(armed));
            EXPECT_EQ(Saves(p).size(), 1u) << "the other hooks carry it";
        }
    }
}

TEST(Autosave, AProbeSiteTheLaunchersJumpOwnsNamesItsModule)
{
    harness::GameDir dir;
    ASSERT_TRUE(dir.CopyIn("Hacks.dll"));
    const game::Play p = game::Run(dir, kOn, "--frames 10 --in-progress --set-mission-complete 3:7 --hacks-jump 4626A0:5");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    const auto hacks = rec::Parse(dir.Read("hacks_record.txt"));
    const auto jump = rec::First(hacks, "jump");
    ASSERT_TRUE(rec::HasFields(jump, {"detour", "ok"}));
    ASSERT_EQ(jump->Get("ok"), "1");
    const uint32_t displacement = static_cast<uint32_t>(jump->Num("detour")) - 0x4626A5u;
    char bytes[64];
    snprintf(bytes, sizeof bytes, "E9 %02X %02X %02X %02X 56 8B F0", displacement & 0xFF, (displacement >> 8) & 0xFF,
             (displacement >> 16) & 0xFF, displacement >> 24);
    EXPECT_TRUE(p.Logged(std::string("[autosave] SetMissionComplete probe not installed - ") + bytes +
                         " at 004626A0 (another patch owns it: Hacks.dll). Autosave does not need it."));
    EXPECT_EQ(p.Tagged("missioncomplete").size(), 1u) << "the host's own code still ran";
    const auto jumped = rec::First(hacks, "jumped");
    ASSERT_TRUE(rec::HasFields(jumped, {"calls"}));
    EXPECT_EQ(jumped->Num("calls"), 1u);
    EXPECT_EQ(p.CountStarting("[autosave] probe:"), 0);
}

TEST(Autosave, TheProbeCountsSetMissionCompleteAndTheReportCountsEveryMessage)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, kOn,
                                   "--frames 45 --in-progress --set-mission-complete 2:7 --gui-msg 3:40 --gui-msg 4:40 "
                                   "--gui-msg 5:40 --gui-msg 6:10 --gui-msg 7:59");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_TRUE(p.Logged("[autosave] probe: SetMissionComplete fired (1). Worth knowing - it never did during the 2026-08-02 "
                         "runs."));
    EXPECT_TRUE(p.Logged("[autosave] gui msg 40 (occurrence 3)."));
    EXPECT_FALSE(p.Logged("[autosave] gui msg 10 (occurrence 1).")) << "below 0x26 the system keeps it";
    EXPECT_TRUE(p.Logged("[autosave] guisys msg 10 seen for the first time (call 4)."));
    EXPECT_TRUE(p.Logged("[autosave] superseded triggers, for reference only: 2 gui MISSION COMPLETE, 1 SetMissionComplete "
                         "probe. GUI hook saw 4 message(s), 2 distinct id(s)."));
    EXPECT_TRUE(p.Logged("[autosave] CGuiSystem::HandleMessage saw 5 message(s), 3 distinct."));
    EXPECT_TRUE(p.Logged("[autosave]   40=3  59=1"));
    EXPECT_FALSE(p.Logged("[autosave] message 59 did not arrive. Expected - the level-progress poll is the live trigger; "
                          "this path is a probe."));

    harness::GameDir quiet;
    const game::Play none = game::Run(quiet, kOn, "--frames 5");
    EXPECT_TRUE(none.Logged("[autosave] NEITHER gui hook fired. Both are vtable-resolved, so the message never reaches the "
                            "gui system at all - look upstream, at whether Mission::Update's success branch runs."));
    EXPECT_TRUE(none.Logged("[autosave] message 59 did not arrive. Expected - the level-progress poll is the live trigger; "
                            "this path is a probe."));
}

// The completion query faults with values left on the x87 stack: each is a line, and the next
// frame finds the x87 stack as the host left it.
TEST(Autosave, AQueryThatFaultsLeavesTheX87StackAsItWas)
{
    harness::GameDir dir;
    const game::Play p =
        game::Run(dir, kOn, "--frames 150 --frame-ms 20 --realtime --in-progress --completion-faults 2", 90000);
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    EXPECT_EQ(p.Count("[autosave] progress: the call to 00463770 FAULTED."), 2);
    EXPECT_TRUE(p.Logged("[autosave] level progress baseline 0.000%.")) << "the third reading is good";
    EXPECT_TRUE(p.Ended());
    const auto fpu = p.Tagged("fpu");
    ASSERT_EQ(fpu.size(), 150u);
    for (const auto& f : fpu) {
        EXPECT_EQ(f.Get("depth"), "0") << f.line;
    }
}

}  // namespace
