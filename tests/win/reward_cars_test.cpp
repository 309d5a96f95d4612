// The rocket reward car in the stand-in host with the real DLL, without the companion mod: its
// booth pictures in the game folder, the host's rewards manager made at a frame, the final
// mission completed later, the car already in the save, the switch off, one picture missing and
// the spare slots taken; the sports car's vehicle-ID hook on the level's vehicles; and the rewards
// code of another build. What the booth lists, what the host added to the save and what
// BindReward was handed come from the stand-in's record.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"

namespace {

constexpr char kPictures[] = "art\\frontend\\dynaload\\images\\cars2D\\";

void MakePictures(const harness::GameDir& dir, bool both)
{
    for (const char* part : {"art", "art\\frontend", "art\\frontend\\dynaload", "art\\frontend\\dynaload\\images",
                             "art\\frontend\\dynaload\\images\\cars2D"})
        CreateDirectoryA(dir.File(part).c_str(), nullptr);
    EXPECT_TRUE(dir.Write(std::string(kPictures) + "oldwR_v.p3d", "P3D picture"));
    if (both) {
        EXPECT_TRUE(dir.Write(std::string(kPictures) + "oldwR_vD.p3d", "P3D picture"));
    }
}

game::Play Session(const std::string& ini, const std::string& args, bool pictures = true, bool both = true)
{
    harness::GameDir dir;
    if (pictures) MakePictures(dir, both);
    return game::Run(dir, "[gameplay]\n" + ini, "--in-progress --frames 4 " + args);
}

std::vector<std::string> BoothLists(const game::Play& p)
{
    std::vector<std::string> out;
    for (const auto& e : p.Tagged("booth_cars")) out.push_back(e.Get("cars"));
    return out;
}

// The rocket car's reward lines in the record: where it stood, its kind and unlocked byte.
std::vector<rec::Event> RocketRewards(const game::Play& p)
{
    std::vector<rec::Event> out;
    for (const auto& e : p.Tagged("reward"))
        if (e.Get("name") == "oldwR_v") out.push_back(e);
    return out;
}

constexpr char kAdded[] =
    "[rocketcar] WWII Vehicle w/Rocket (oldwR_v) added to the phone booth (Level 7, spare reward slot) - unlocked by "
    "beating the final mission.";
constexpr char kUnlocked[] = "[rocketcar] final mission complete - WWII Vehicle w/Rocket unlocked.";

TEST(RocketCar, IsBoundIntoTheSpareSlotLockedUntilTheFinalMissionThenUnlockedOnce)
{
    // The rewards load at frame 2; the clock holds at 3 until the booth lists the car, and the
    // final mission is completed only then.
    const game::Play p = Session("", "--rewards-at 2 --rewards-wait 3:reward:oldwR_v:listed=1 --mission-done 4:m7 "
                                     "--until reward:oldwR_v:unlocked=1 --until \"log:final mission complete\"");
    ASSERT_TRUE(p.Ended());
    // BindReward as a script line calls it, on the game's main thread
    const auto binds = p.Tagged("bindreward");
    ASSERT_EQ(binds.size(), 1u);
    EXPECT_EQ(binds[0].Num("argc"), 6u);
    EXPECT_EQ(binds[0].Get("model"), "oldwR_v");
    EXPECT_EQ(binds[0].Get("file"), "art\\cars\\oldwR_v.p3d");
    EXPECT_EQ(binds[0].Get("type"), "car");
    EXPECT_EQ(binds[0].Get("slot"), "goldcards");
    EXPECT_EQ(binds[0].Get("level"), "7");
    EXPECT_EQ(binds[0].Num("main"), 1u);
    // it moved to the spare slot and stays there; the first slot is free again
    const auto rewards = RocketRewards(p);
    ASSERT_FALSE(rewards.empty());
    for (const auto& r : rewards) {
        EXPECT_EQ(r.Get("level"), "7");
        EXPECT_EQ(r.Get("slot"), "spare");
    }
    // listed locked first, then unlocked, never anything else
    const std::vector<std::string> want = {"-", "oldwR_v:0", "oldwR_v:1"};
    EXPECT_EQ(BoothLists(p), want);
    // the host's own unlock added it to the save once
    const auto added = p.Tagged("sheet_car");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].Get("name"), "oldwR_v");
    EXPECT_EQ(added[0].Num("count"), 1u);
    EXPECT_EQ(p.Count("[rocketcar] booth picture found (both files in the game folder)"), 1);
    EXPECT_EQ(p.Count(kAdded), 1);
    EXPECT_EQ(p.Count(kUnlocked), 1);
    EXPECT_EQ(p.Count("[rocketcar] session: bound yes, 1 first-time unlock(s)."), 1);
}

TEST(RocketCar, AlreadyInTheSavesTableItIsUnlockedWithoutTheHost)
{
    const game::Play p = Session("", "--sheet-car 1:oldwR_v --mission-done 1:m7 --rewards-at 2 "
                                     "--until reward:oldwR_v:unlocked=1");
    ASSERT_TRUE(p.Ended());
    // only the stand-in's own entry: the host's unlock never ran
    ASSERT_EQ(p.Tagged("sheet_car").size(), 1u);
    EXPECT_EQ(p.Tagged("sheet_car")[0].Num("frame"), 1u);
    EXPECT_EQ(BoothLists(p).back(), "oldwR_v:1");
    EXPECT_EQ(p.Count(kUnlocked), 0);
    EXPECT_EQ(p.Count("[rocketcar] session: bound yes, 0 first-time unlock(s)."), 1);
}

TEST(RocketCar, SwitchedOffItIsBoundButHiddenAndKeptLocked)
{
    const game::Play p = Session("rocket_car=0", "--mission-done 1:m7 --rewards-at 2 --until reward:oldwR_v:kind=0");
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(p.Count("[rocketcar] armed (off ([gameplay] rocket_car = 0)): WWII Vehicle w/Rocket joins the phone "
                      "booth once the rewards load; unlocked by beating the final mission."),
              1);
    EXPECT_EQ(p.Count(kAdded), 1);
    // the tick that hid it did not unlock it, though the final mission is done
    const auto rewards = RocketRewards(p);
    ASSERT_FALSE(rewards.empty());
    EXPECT_EQ(rewards.back().Get("kind"), "0");
    EXPECT_EQ(rewards.back().Get("unlocked"), "0");
    for (const std::string& list : BoothLists(p)) EXPECT_EQ(list.find("oldwR_v"), std::string::npos) << list;
    EXPECT_TRUE(p.Tagged("sheet_car").empty());
}

TEST(RocketCar, WithOnePictureAndNoModelsModItStaysOutForTheRun)
{
    const game::Play p = Session("", "--rewards-at 2 --until \"log:[rocketcar] booth picture NOT found\"", true, false);
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(p.Count("[rocketcar] booth picture NOT found (not in the game folder, Models mod not enabled in Dravik' "
                      "launcher) - the rocket car stays out of the phone booth."),
              1);
    EXPECT_TRUE(p.Tagged("bindreward").empty());
    EXPECT_EQ(p.Count("[rocketcar] session: bound no, 0 first-time unlock(s)."), 1);
}

TEST(RocketCar, SpareSlotsTakenByAnotherModGiveOneLine)
{
    const game::Play p = Session("", "--slot-taken 7:spare --rewards-at 2 "
                                     "--until \"log:Level 7's spare reward slots are already in use\"");
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(p.Count("[rocketcar] Level 7's spare reward slots are already in use (another mod?) - the rocket car is "
                      "not added."),
              1);
    EXPECT_TRUE(p.Tagged("bindreward").empty());
    EXPECT_EQ(BoothLists(p).back(), "othermod:0");
}

TEST(TtCar, TheVehicleIdHookGivesOnlyTtItsId)
{
    const game::Play p = Session("", "--rewards-at 2");
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(p.Count("[ttcar] vehicle ID hook installed (\"tt\" -> 8)."), 1);
    std::map<std::string, unsigned long long> ids;
    for (const auto& e : p.Tagged("vehicle_id")) ids[e.Get("name")] = e.Num("id");
    EXPECT_EQ(ids["tt"], 8u);
    EXPECT_EQ(ids["t"], 0x5Eu);
    EXPECT_EQ(ids["ttx"], 0x5Eu);
    EXPECT_EQ(p.CountStarting("[ttcar] session: bound no, 0 first-time unlock(s), 1 vehicle(s) given the TT's ID, "), 1);
}

TEST(TtCar, WithoutTheRocketCarThereIsNoGateAndNoTt)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "hooks_off=RocketCar\n", "--in-progress --frames 4 --rewards-at 2");
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(p.Count("[ttcar] Reward::UnlockReward does not match retail - no unlock gate, so the TT is not added "
                      "(collecting Level 7's cards would hand it out)."),
              1);
    EXPECT_EQ(p.Count("[ttcar] the sports car is not added (rewards code or the ID hook did not verify)."), 1);
    // the ID hook stays in, unarmed
    std::map<std::string, unsigned long long> ids;
    for (const auto& e : p.Tagged("vehicle_id")) ids[e.Get("name")] = e.Num("id");
    EXPECT_EQ(ids["tt"], 8u);
    EXPECT_TRUE(p.Tagged("bindreward").empty());
}

// One byte of each compared range as another build has it: the feature's line, and nothing bound.
TEST(RewardCarSites, AnyComparedByteOfAnotherBuildLeavesTheCarOut)
{
    const struct {
        const char* where;
        const char* bytes;
        bool rocket, brick;
    } kSites[] = {
        {"453FD0", "84", true, true},       // BindReward's head
        {"453FE1", "6D", true, true},       // its last compared byte
        {"461B90", "82", true, true},       // Reward::UnlockReward
        {"461B90", "E9", true, false},      // a jump there: the sports car's gate, as the brick accepts
        {"461BA2", "01", true, true},       // its call's last byte
        {"461C45", "90", true, false},      // GetRewardsManager's ret
        {"461F55", "14", true, true},       // a lookup
        {"461F37", "08", true, true},       // the other
        {"461F74", "50", true, true},       // a jump-table entry
        {"461EF8", "8D", true, true},       // the other table's
        {"46377F", "E9", false, true},      // the completion query's call
        {"46381E", "5A", false, true},      // its ways out
        {"463836", "C3", false, true},
    };
    for (const auto& site : kSites) {
        SCOPED_TRACE(site.where);
        harness::GameDir dir;
        MakePictures(dir, true);
        const game::Play p = game::Run(dir, "", std::string("--in-progress --frames 2 --host-bytes ") + site.where + ":" +
                                                   site.bytes);
        ASSERT_TRUE(p.Ended());
        EXPECT_EQ(p.Count("[rocketcar] rewards code does not match retail - the rocket car is not added."),
                  site.rocket ? 1 : 0);
        EXPECT_EQ(p.Count("[brickcar] rewards / completion code does not match retail - the Red Brick Car is not "
                          "added."),
                  site.brick ? 1 : 0);
    }
}

}  // namespace
