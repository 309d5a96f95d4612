// The on-foot bench's script and the moving-platform recorder's rows on a fake character and a
// fake platform: the script of 45 moves and its passes, the start on a jump in place and 3 s
// still, the stick that stops it, the time-outs, the script left off where it cannot drive, and
// the platform rows, pose table and player's engine.
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag/foot_bench_core.h"

namespace {

// ---- the script of moves and the passes, as the bench's table gives them

TEST(FootBenchCommands, TheFortyFiveMovesInTheirOrder)
{
    // One letter a command: W walk back, S stick, _ stand, J jump, L landing, T take-off stick,
    // D double jump, E end of the pass.
    const std::string kinds = "WS_JL_JL_SJL_SJL_JTL_JTL_SS_SS_JDL_JDL_SSSS_E";
    ASSERT_EQ(kinds.size(), 45u);
    const std::string letters = "_SJLTDWE";
    for (int i = 0; i < kFootBenchCommandCount; ++i)
        EXPECT_EQ(letters[static_cast<size_t>(kFootBenchCommands[i].kind)], kinds[static_cast<size_t>(i)]) << "command " << i + 1;
    struct Held {
        int number;
        float x, z, ms;
    } const held[] = {
        {1, -1.6f, 0, 0},  {2, 1, 0, 400},   {3, 0, 0, 2500},  {6, 0, 0, 800},    {10, 1, 0, 1500},
        {14, -1, 0, 1500}, {19, 1, 0, 0},    {23, -1, 0, 0},   {26, 1, 0, 1500},  {27, 0, 1, 1000},
        {28, 0, 0, 800},   {29, 0, -1, 1000}, {30, -1, 0, 1500}, {40, 1, 0, 2000}, {41, 0, 1, 1500},
        {42, -1, 0, 2000}, {43, 0, -1, 1500}, {44, 0, 0, 2000},
    };
    for (const Held& h : held) {
        const FootBenchCommand& c = kFootBenchCommands[h.number - 1];
        EXPECT_EQ(c.x, h.x) << h.number;
        EXPECT_EQ(c.z, h.z) << h.number;
        EXPECT_EQ(c.ms, h.ms) << h.number;
    }
}

TEST(FootBenchPasses, PassesSlotsNamesAndRatesByFootCsv)
{
    struct Row {
        int footCsv, passes;
        std::vector<std::string> names;  // pass by pass
    } const rows[] = {
        {0, 0, {}},
        {1, 0, {}},
        {2, 6, {"60 Hz", "240 Hz, on-foot fixes off", "240 Hz, all fixes on", "60 Hz", "240 Hz, on-foot fixes off",
                "240 Hz, all fixes on"}},
        {3, 4, {"60 Hz", "240 Hz, all fixes on", "60 Hz", "240 Hz, all fixes on"}},
        {4, 6, {"60 Hz", "240 Hz, camera fix off", "240 Hz, all fixes on", "60 Hz", "240 Hz, camera fix off",
                "240 Hz, all fixes on"}},
    };
    for (const Row& r : rows) {
        ASSERT_EQ(FootBenchPasses(r.footCsv), r.passes) << r.footCsv;
        for (int pass = 0; pass < r.passes; ++pass) {
            const int slot = FootBenchSlot(r.footCsv, pass);
            EXPECT_EQ(FootBenchSlotName(r.footCsv, slot), r.names[static_cast<size_t>(pass)]) << r.footCsv << " " << pass;
            EXPECT_EQ(FootBenchSlotRate(slot), pass % (r.footCsv == 3 ? 2 : 3) == 0 ? 60 : 240);
        }
    }
}

// ---- a fake character on foot: walks at 2 m/s by the stick it is given, jumps at 6 m/s when
// jump was pressed (again in the air: a double jump, once), falls at 20 m/s^2 and lands at 0.

struct FakeFoot {
    float pos[3] = {10, 0, 20};
    bool inAir = false, doubled = false, pressed = false;
    bool jumps = true, walks = true, takesOff = true;  // a character that cannot
    float vy = 0;
    float realX = 0, realZ = 0;  // the player's own stick
    int presses = 0;
    // the last step
    bool jumpUpdate = false;

    void Step(uint32_t ms, float stickX, float stickZ)
    {
        const float dt = static_cast<float>(ms) * 0.001f;
        if (pressed && jumps) {
            if (!inAir) inAir = true, doubled = false, vy = 6;
            else if (!doubled) doubled = true, vy = 6;
        }
        pressed = false;
        if (walks) pos[0] += stickX * 2 * dt, pos[2] += stickZ * 2 * dt;
        jumpUpdate = inAir && takesOff;
        if (inAir) {
            pos[1] += vy * dt;
            vy -= 20 * dt;
            if (pos[1] <= 0) pos[1] = 0, inAir = false;
        }
    }
};

struct Bench {
    FootBenchState s;
    FakeFoot foot;
    std::vector<std::string> lines;
    std::vector<std::string> switches;  // "foot 0", "cam 1", "reset"
    std::map<int, std::vector<uint32_t>> stepsOfPass;
    std::vector<float> airPressVy;  // the vertical speed at each press in the air
    FootBenchActions a{this,
                       [](void* c) {
                           auto* b = static_cast<Bench*>(c);
                           b->foot.pressed = true;
                           b->foot.presses += 1;
                           if (b->foot.inAir) b->airPressVy.push_back(b->foot.vy);
                       },
                       [](void* c, bool on) { static_cast<Bench*>(c)->switches.push_back(on ? "foot 1" : "foot 0"); },
                       [](void* c, bool on) { static_cast<Bench*>(c)->switches.push_back(on ? "cam 1" : "cam 0"); },
                       [](void* c) { static_cast<Bench*>(c)->switches.push_back("reset"); },
                       [](void* c, const char* t) { static_cast<Bench*>(c)->lines.push_back(t); }};
    uint32_t pattern = 0;

    explicit Bench(int footCsv, bool stickIn = true) { FootBenchArm(s, footCsv, stickIn); }

    // One fixed step: its length from the rate the bench asks (60 Hz: 17, 17, 16 ms), the
    // character moved by the stick the getter answers, then the script's step.
    void Step()
    {
        const int32_t rate = FootBenchStepRateOf(s);
        const uint32_t ms = rate == 240 ? 4 : (pattern++ % 3 == 2 ? 16 : 17);
        if (s.script == kScriptRunning) stepsOfPass[s.pass].push_back(ms);
        float stick[2] = {foot.realX, foot.realZ};
        FootBenchStick(s, foot.realX, foot.realZ, stick);
        s.now += ms;
        foot.Step(ms, stick[0], stick[1]);
        FootBenchStepInput in{};
        memcpy(in.pos, foot.pos, sizeof in.pos);
        in.jumpUpdate = foot.jumpUpdate;
        in.jumpState = foot.jumpUpdate ? kFootJumpInTheAir : 0;
        in.jumpVy = foot.vy;
        FootBenchScriptStep(s, in, a);
    }
    void StepFor(double ms)
    {
        const double until = s.now + ms;
        while (s.now < until) Step();
    }
    // A jump in place by the player himself, until he lands.
    void JumpInPlace()
    {
        foot.pressed = true;
        Step();
        while (foot.inAir) Step();
    }
    int Count(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

TEST(FootBenchScript, AJumpInPlaceAndThreeSecondsStillStartsItAJumpThenASideStepDoesNot)
{
    Bench b(2);
    b.JumpInPlace();
    b.foot.realX = 1;  // a step sideways (4 cm at 2 m/s)
    b.Step();
    b.foot.realX = 0;
    b.StepFor(5000);
    EXPECT_EQ(b.Count("[footbench] pass"), 0);
    EXPECT_EQ(b.s.script, kScriptWaiting);

    b.JumpInPlace();
    const double landed = b.s.now;
    b.StepFor(2990);
    EXPECT_EQ(b.Count("[footbench] pass"), 0) << "still less than 3 s";
    while (b.lines.empty() && b.s.now - landed < 3100) b.Step();
    ASSERT_EQ(b.lines, std::vector<std::string>{"[footbench] pass 1 of 6: 60 Hz"});
    EXPECT_GT(b.s.now - landed, 3000.0);
    EXPECT_EQ(b.s.script, kScriptRunning);
    EXPECT_EQ(b.s.start[0], b.foot.pos[0]);
    EXPECT_EQ(b.s.start[2], b.foot.pos[2]);
    EXPECT_EQ(FootBenchStepRateOf(b.s), 60);
}

TEST(FootBenchScript, RecordingOnlyOrNoStickGetterNeverStartsAPass)
{
    for (const auto& [footCsv, stickIn] : {std::pair{1, true}, std::pair{1, false}, std::pair{2, false}, std::pair{4, false}}) {
        Bench b(footCsv, stickIn);
        b.JumpInPlace();
        b.StepFor(4000);
        EXPECT_EQ(b.s.script, kScriptOff) << footCsv << stickIn;
        EXPECT_TRUE(b.lines.empty()) << footCsv << stickIn;
        EXPECT_TRUE(b.switches.empty()) << footCsv << stickIn;
        EXPECT_EQ(b.foot.presses, 0) << "the player's own jump is no press of the script";
        EXPECT_EQ(FootBenchStepRateOf(b.s), 0);
        float stick[2] = {5, 5};
        EXPECT_FALSE(FootBenchStick(b.s, 1, 0, stick));
        EXPECT_EQ(stick[0], 5.0f);
    }
}

// Every pass through to "all passes done", on a character that does as it is told.
TEST(FootBenchScript, EveryPassRunsItsMovesAtItsRateWithItsCorrections)
{
    struct Case {
        int footCsv;
        std::vector<std::string> switchesOfPass0, switchesOfPass1;
    } const cases[] = {
        {2, {"foot 1", "reset"}, {"foot 0", "reset"}},
        {3, {"foot 1", "reset"}, {"foot 1", "reset"}},
        {4, {"cam 1", "reset"}, {"cam 0", "reset"}},
    };
    for (const Case& c : cases) {
        Bench b(c.footCsv);
        b.JumpInPlace();
        b.StepFor(3100);
        ASSERT_EQ(b.s.script, kScriptRunning) << c.footCsv;
        std::vector<size_t> passStartSwitch{0};
        int passLines = 1;
        for (int i = 0; i < 2000000 && b.s.script == kScriptRunning; ++i) {
            b.Step();
            if (b.Count("[footbench] pass") != passLines) {
                passLines += 1;
                passStartSwitch.push_back(b.switches.size() - 2);
            }
        }
        const int passes = FootBenchPasses(c.footCsv);
        ASSERT_EQ(b.Count("[footbench] pass"), passes) << c.footCsv;
        for (int p = 0; p < passes; ++p) {
            const std::string line = "[footbench] pass " + std::to_string(p + 1) + " of " + std::to_string(passes) + ": " +
                                     FootBenchSlotName(c.footCsv, FootBenchSlot(c.footCsv, p));
            EXPECT_EQ(b.Count(line), 1) << line;
            // Each pass's steps are of its slot's rate only.
            for (uint32_t ms : b.stepsOfPass[p])
                ASSERT_EQ(ms == 4, FootBenchSlot(c.footCsv, p) != 0) << c.footCsv << " pass " << p << " ms " << ms;
        }
        const std::vector<std::string> first(b.switches.begin(), b.switches.begin() + 2);
        EXPECT_EQ(first, c.switchesOfPass0) << c.footCsv;
        const std::vector<std::string> second(b.switches.begin() + static_cast<long>(passStartSwitch[1]),
                                              b.switches.begin() + static_cast<long>(passStartSwitch[1]) + 2);
        EXPECT_EQ(second, c.switchesOfPass1) << c.footCsv;
        // The end: both corrections on, the line with the last pass and command.
        EXPECT_EQ(b.lines.back(), "[footbench] script ended: all passes done (pass " + std::to_string(passes) +
                                      ", command 44)");
        EXPECT_EQ(std::vector<std::string>(b.switches.end() - 2, b.switches.end()),
                  (std::vector<std::string>{"foot 1", "cam 1"}));
        // Ten presses a pass: eight jumps and two double jumps, each at the top of its jump: the
        // first step under 1.5 m/s up.
        EXPECT_EQ(b.foot.presses, 10 * passes) << c.footCsv;
        ASSERT_EQ(b.airPressVy.size(), static_cast<size_t>(2 * passes)) << c.footCsv;
        for (float vy : b.airPressVy) {
            EXPECT_LT(vy, 1.5f);
            EXPECT_GT(vy, 1.5f - 20 * 0.017f - 1e-4f);
        }
        EXPECT_EQ(FootBenchStepRateOf(b.s), 0);
        // Off for good: another jump and 3 s still start nothing.
        const size_t lines = b.lines.size();
        b.JumpInPlace();
        b.StepFor(4000);
        EXPECT_EQ(b.lines.size(), lines);
        EXPECT_EQ(b.s.script, kScriptOff);
    }
}

TEST(FootBenchScript, ThePlayersStickStopsItAndAJumpAndStillnessStartItAgain)
{
    Bench b(3);
    b.JumpInPlace();
    b.StepFor(3100);
    ASSERT_EQ(b.s.script, kScriptRunning);
    b.StepFor(1500);  // into the stand of command 3
    const int command = b.s.command;
    // Half a stick is no move; a little more is.
    b.foot.realX = 0.5f;
    b.Step();
    EXPECT_EQ(b.s.script, kScriptRunning);
    b.foot.realX = 0.51f;
    b.Step();
    b.foot.realX = 0;
    EXPECT_EQ(b.s.script, kScriptWaiting);
    EXPECT_EQ(b.lines.back(), "[footbench] stopped by the player's stick (pass 0, command " + std::to_string(command) +
                                  ") - jump and stand still to start again");
    EXPECT_EQ(std::vector<std::string>(b.switches.end() - 2, b.switches.end()), (std::vector<std::string>{"foot 1", "cam 1"}));
    EXPECT_FALSE(b.s.inControl);
    EXPECT_EQ(FootBenchStepRateOf(b.s), 0);
    b.StepFor(4000);
    EXPECT_EQ(b.Count("[footbench] pass"), 1) << "stillness alone does not start it";
    b.JumpInPlace();
    b.StepFor(3100);
    EXPECT_EQ(b.Count("[footbench] pass 1 of 4: 60 Hz"), 2);
    EXPECT_EQ(b.s.script, kScriptRunning);
}

TEST(FootBenchScript, EachWaitTimesOutWithItsReason)
{
    struct Case {
        int command;  // 0-based: where the pass is put
        bool jumps, walks, takesOff;
        std::string reason;
        double afterMs;
    } const cases[] = {
        {4, true, true, false, "no landing seen within 6 s (not on foot, or the mouse-look camera is on?)", 6000},
        {18, true, true, false, "a jump never started within 6 s (not on foot?)", 6000},
        {32, true, true, false, "a jump never started within 6 s (not on foot?)", 6000},
        {0, true, false, true, "could not walk back to the start within 15 s", 15000},
    };
    for (const Case& c : cases) {
        Bench b(2);
        b.JumpInPlace();
        b.StepFor(3100);
        ASSERT_EQ(b.s.script, kScriptRunning);
        b.s.command = c.command;
        b.s.commandStart = b.s.now;
        b.foot.jumps = c.jumps, b.foot.walks = c.walks, b.foot.takesOff = c.takesOff;
        const double from = b.s.now;
        while (b.s.script == kScriptRunning && b.s.now - from < 20000) b.Step();
        ASSERT_EQ(b.s.script, kScriptOff) << c.command;
        EXPECT_EQ(b.lines.back(), "[footbench] script ended: " + c.reason + " (pass 0, command " +
                                      std::to_string(c.command) + ")");
        EXPECT_GT(b.s.now - from, c.afterMs);
        EXPECT_LT(b.s.now - from, c.afterMs + 20);
    }
}

TEST(FootBenchScript, TheWalkBackStopsWithin8CmAndTheLandingFollowsTheJump)
{
    Bench b(2);
    b.JumpInPlace();
    b.StepFor(3100);
    const float startX = b.s.start[0];
    while (b.s.command == 0) b.Step();
    EXPECT_NEAR(b.foot.pos[0], startX - 1.6f, 0.08f);
    EXPECT_EQ(b.s.stickX, 0.0f) << "released on arrival";
    b.Step();
    EXPECT_EQ(b.s.stickX, 1.0f) << "command 2's stick";
    // Command 4 presses, 5 waits for the landing: it follows the character's landing by 300 ms.
    while (b.s.command < 4) b.Step();
    double landedAt = -1;
    while (b.s.command == 4) {
        const bool was = b.foot.inAir;
        b.Step();
        if (was && !b.foot.inAir) landedAt = b.s.now;
    }
    ASSERT_GE(landedAt, 0);
    EXPECT_GE(b.s.now - landedAt, 300.0 - 17);
    EXPECT_LE(b.s.now - landedAt, 300.0 + 17);
}

TEST(FootBenchStick, TheScriptedStickOnlyWhileTheScriptDrives)
{
    FootBenchState s;
    FootBenchArm(s, 2, true);
    float out[2] = {7, 7};
    EXPECT_FALSE(FootBenchStick(s, 0.9f, 0, out));
    EXPECT_FALSE(s.stickMoved);
    s.inControl = true;
    s.stickX = -1;
    s.stickZ = 0.25f;
    EXPECT_TRUE(FootBenchStick(s, 0.3f, 0.4f, out));  // 0.25 exactly: not moved
    EXPECT_FALSE(s.stickMoved);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], 0.25f);
    EXPECT_TRUE(FootBenchStick(s, 0.3f, 0.41f, out));
    EXPECT_TRUE(s.stickMoved);
}

TEST(FootBenchRow, TheRowsFieldsInTheirFormat)
{
    FootRow r{1234.5, 4, 2, 17, 1, {1.5f, 2.25f, -3.125f}, 0.5f, -0.75f, 0x20002, {0.1f, 5.5f, -0.2f},
              {10, 11, 12}, {13, 14, 15}, 1.04719f};
    char line[512];
    ASSERT_GT(FormatFootRow(line, sizeof line, r), 0);
    EXPECT_STREQ(line, "1234.5,4,2,17,1,1.5000,2.2500,-3.1250,0.5000,-0.7500,131074,0.1000,5.5000,-0.2000,10.0000,"
                       "11.0000,12.0000,13.0000,14.0000,15.0000,1.04719");
    FootBenchState s;
    int pass = 0, command = 0;
    FootRowPassCommand(s, &pass, &command);
    EXPECT_EQ(pass, -1);
    EXPECT_EQ(command, -1);
    s.script = kScriptRunning, s.pass = 3, s.command = 9;
    FootRowPassCommand(s, &pass, &command);
    EXPECT_EQ(pass, 3);
    EXPECT_EQ(command, 9);
}

// ---- the platform recorder

TEST(PlatformPoseTable, EntriesKeptReusedAfter240StepsAndNoneWhenFull)
{
    PlatformPoseTable t;
    for (uint32_t i = 0; i < kPlatformPoseSlots; ++i) ASSERT_TRUE(PlatformPoseNote(t, 0x1000 + i, 100 + i));
    EXPECT_FALSE(PlatformPoseNote(t, 0x9000, 340)) << "entry 0 unseen 240 steps: not yet";
    EXPECT_TRUE(PlatformPoseNote(t, 0x1005, 340)) << "a known engine keeps its entry";
    EXPECT_EQ(t.e[5].step, 340u);
    EXPECT_TRUE(PlatformPoseNote(t, 0x9000, 341));
    EXPECT_EQ(t.e[0].engine, 0x9000u);
    EXPECT_EQ(t.e[0].step, 341u);
    EXPECT_EQ(t.e[1].engine, 0x1001u);
    EXPECT_FALSE(PlatformPoseNote(t, 0, 400));
}

TEST(PlayerPoseEngine, TheEngineNearThePlayerBecomesHisAndStaysFor500Frames)
{
    PlayerPoseEngine p;
    const float player[3] = {0, 0, 0};
    const float near[3] = {1.9f, 0.5f, 0}, far[3] = {2.1f, 0, 0.5f}, root[3] = {1, 2, 3};
    EXPECT_EQ(NotePlayerPose(p, 0xA0, 0x500, 10, root, true, far, player), PlayerPoseOutcome::Ignored);
    EXPECT_EQ(NotePlayerPose(p, 0xA0, 0x500, 10, root, false, near, player), PlayerPoseOutcome::Ignored);
    EXPECT_EQ(NotePlayerPose(p, 0xA0, 0x500, 10, root, true, near, player), PlayerPoseOutcome::Adopted);
    const float moved[3] = {4, 5, 6};
    EXPECT_EQ(NotePlayerPose(p, 0xA0, 0x500, 20, moved, false, far, player), PlayerPoseOutcome::Kept);
    EXPECT_EQ(p.frame, 20u);
    EXPECT_EQ(p.root[2], 6.0f);
    // Another engine near him, the same character, written 500 frames ago: his stays.
    EXPECT_EQ(NotePlayerPose(p, 0xB0, 0x500, 520, root, true, near, player), PlayerPoseOutcome::Ignored);
    EXPECT_EQ(NotePlayerPose(p, 0xB0, 0x500, 521, root, true, near, player), PlayerPoseOutcome::Adopted);
    EXPECT_EQ(p.engine, 0xB0u);
    // Another character (a new player): at once.
    EXPECT_EQ(NotePlayerPose(p, 0xC0, 0x600, 522, root, true, near, player), PlayerPoseOutcome::Adopted);
    EXPECT_EQ(p.character, 0x600u);
}

// A platform of joints at known places, the player's engine, a camera.
struct FakePlatWorld {
    std::map<uint32_t, std::vector<std::vector<float>>> joints;  // engine: per joint prev xyz, latest xyz
    bool camera = true, openOk = true;
    int opens = 0;
    std::vector<std::string> rows;
    PlatWorld World()
    {
        return {this,
                [](void* c, uint32_t engine, int joint, float prev[3], float latest[3], int* count) {
                    auto& w = *static_cast<FakePlatWorld*>(c);
                    auto it = w.joints.find(engine);
                    if (it == w.joints.end() || joint < 0 || joint >= static_cast<int>(it->second.size())) return false;
                    const auto& v = it->second[static_cast<size_t>(joint)];
                    for (int i = 0; i < 3; ++i) prev[i] = v[static_cast<size_t>(i)], latest[i] = v[static_cast<size_t>(i + 3)];
                    if (count) *count = static_cast<int>(it->second.size());
                    return true;
                },
                [](void* c, float pos[3], float target[3]) {
                    if (!static_cast<FakePlatWorld*>(c)->camera) return false;
                    for (int i = 0; i < 3; ++i) pos[i] = 100.0f + static_cast<float>(i), target[i] = 200.0f + static_cast<float>(i);
                    return true;
                },
                [](void*, uint32_t engine, int joint, int* ready, float d[3], float g[3]) {
                    *ready = engine == 0x3000 ? 1 : 255;
                    for (int i = 0; i < 3; ++i)
                        d[i] = static_cast<float>(joint * 10 + i), g[i] = static_cast<float>(joint * 10 + i) + 0.5f;
                },
                [](void* c) {
                    auto& w = *static_cast<FakePlatWorld*>(c);
                    w.opens += 1;
                    return w.openOk;
                },
                [](void* c, const char* t) { static_cast<FakePlatWorld*>(c)->rows.push_back(t); }};
    }
};

TEST(PlatFrame, ThePlayerTheCameraAndThePlatformsJointsWithin12m)
{
    FakePlatWorld w;
    w.joints[0x2000] = {{1, 2, 3, 1.5f, 2.5f, 3.5f}};                                   // the player's engine
    w.joints[0x3000] = {{0, 0, 0, 11.9f, 0, 0}, {0, 0, 0, 12.2f, 0, 0}, {5, 5, 5, 6, 6, 6}};  // a platform
    w.joints[0x4000] = {{0, 0, 0, 40, 0, 0}};                                           // one far away
    PlatRecorder r;
    const float root[3] = {0, 0, 0}, near[3] = {1.5f, 2.5f, 3.5f}, player[3] = {1.5f, 2.5f, 2.0f};
    ASSERT_EQ(NotePlayerPose(r.player, 0x2000, 0x777, 0, root, true, near, player), PlayerPoseOutcome::Adopted);
    PlatformPoseNote(r.platforms, 0x3000, 50);
    PlatformPoseNote(r.platforms, 0x4000, 50);
    const PlatWorld world = w.World();
    PlatFrame(r, PlatFrameInput{true, {7, 8, 9}, 58, 0.25f, 1000.0}, world);
    EXPECT_EQ(w.opens, 1);
    ASSERT_EQ(w.rows.size(), 4u);
    EXPECT_EQ(w.rows[0], "0.000,1,58,0.2500,C,00002000,0,0,0.0000,0.0000,0.0000,1.0000,2.0000,3.0000,1.5000,2.5000,3.5000,"
                         "7.0000,8.0000,9.0000");
    EXPECT_EQ(w.rows[1], "0.000,1,58,0.2500,K,00000000,0,0,100.0000,101.0000,102.0000,200.0000,201.0000,202.0000,0.0000,"
                         "0.0000,0.0000,0.0000,0.0000,0.0000");
    EXPECT_EQ(w.rows[2], "0.000,1,58,0.2500,P,00003000,0,1,0.0000,1.0000,2.0000,0.0000,0.0000,0.0000,11.9000,0.0000,"
                         "0.0000,0.5000,1.5000,2.5000");
    EXPECT_EQ(w.rows[3], "0.000,1,58,0.2500,P,00003000,2,1,20.0000,21.0000,22.0000,5.0000,5.0000,5.0000,6.0000,6.0000,"
                         "6.0000,20.5000,21.5000,22.5000");
    EXPECT_EQ(r.rows, 4u);
    // Frame 2, no camera, the time from the first row; the platform 8 steps old still counts.
    w.camera = false;
    w.rows.clear();
    PlatFrame(r, PlatFrameInput{true, {7, 8, 9}, 58, 0.5f, 1012.5}, world);
    ASSERT_EQ(w.rows.size(), 3u);
    EXPECT_EQ(w.rows[0].substr(0, 22), "12.500,2,58,0.5000,C,0");
    EXPECT_EQ(w.rows[1][19], 'P');
    EXPECT_EQ(r.noPlayerPose, 0u);
    // The player's pose written 2 frames ago made those rows; 3 frames ago it makes none.
    w.rows.clear();
    PlatFrame(r, PlatFrameInput{true, {7, 8, 9}, 58, 0.5f, 1030}, world);
    EXPECT_TRUE(w.rows.empty());
    EXPECT_EQ(r.noPlayerPose, 1u);
    EXPECT_EQ(r.frames, 3u);
}

TEST(PlatFrame, NoPlatformNoPlayerOrNoFileMakeNoRows)
{
    FakePlatWorld w;
    w.joints[0x2000] = {{0, 0, 0, 0, 0, 0}};
    w.joints[0x3000] = {{0, 0, 0, 1, 0, 0}};
    const PlatWorld world = w.World();
    const float zero[3] = {};
    {
        // The platform last recorded 9 steps ago: no frame with a platform.
        PlatRecorder r;
        NotePlayerPose(r.player, 0x2000, 1, 0, zero, true, zero, zero);
        PlatformPoseNote(r.platforms, 0x3000, 50);
        PlatFrame(r, PlatFrameInput{true, {}, 59, 0, 0}, world);
        EXPECT_TRUE(w.rows.empty());
        EXPECT_EQ(r.noPlayerPose, 0u);
        // The player unreadable: nothing either.
        PlatformPoseNote(r.platforms, 0x3000, 59);
        PlatFrame(r, PlatFrameInput{false, {}, 59, 0, 0}, world);
        EXPECT_TRUE(w.rows.empty());
        EXPECT_EQ(r.noPlayerPose, 0u);
    }
    {
        // A platform but the player's engine never seen: counted.
        PlatRecorder r;
        PlatformPoseNote(r.platforms, 0x3000, 50);
        PlatFrame(r, PlatFrameInput{true, {}, 50, 0, 0}, world);
        EXPECT_EQ(r.noPlayerPose, 1u);
        EXPECT_EQ(w.opens, 0);
    }
    {
        // The file cannot be opened: no rows, and no second try.
        w.openOk = false;
        PlatRecorder r;
        NotePlayerPose(r.player, 0x2000, 1, 0, zero, true, zero, zero);
        PlatformPoseNote(r.platforms, 0x3000, 50);
        PlatFrame(r, PlatFrameInput{true, {}, 50, 0, 0}, world);
        PlatFrame(r, PlatFrameInput{true, {}, 50, 0, 0}, world);
        EXPECT_TRUE(w.rows.empty());
        EXPECT_EQ(w.opens, 1);
        EXPECT_EQ(r.rows, 0u);
    }
}

}  // namespace
