// The on-foot bench in the stand-in's on-foot world with the real DLL (foot.cpp's --foot-player):
// the rows of veltra_foot.csv against the player as the stand-in moved him, the script left off
// where it cannot drive, and the script started by a jump in place and 3 s still, walking and
// jumping the player through its moves at its pass's rate until his own stick stops it. The
// record says what the player did, what his controller's getter answered and every press; the
// step counts and the times are simulated ones (the frames' elapsed time is fixed).
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"

namespace {

struct Step {
    unsigned n, ms, t;
    double x, y, z, vy, sx, sz;
    unsigned state;
    bool read, press, own, doubleJump, landed;
    bool JumpUpdate() const { return state == 0x20002 || landed; }
};

std::vector<Step> Steps(const game::Play& p)
{
    std::vector<Step> out;
    for (const auto& e : p.Tagged("footplayer")) {
        Step s{};
        s.n = static_cast<unsigned>(e.Num("n")), s.ms = static_cast<unsigned>(e.Num("ms")), s.t = static_cast<unsigned>(e.Num("t"));
        s.x = strtod(e.Get("x").c_str(), nullptr), s.y = strtod(e.Get("y").c_str(), nullptr);
        s.z = strtod(e.Get("z").c_str(), nullptr), s.vy = strtod(e.Get("vy").c_str(), nullptr);
        const std::string stick = e.Get("stick");
        s.sx = strtod(stick.c_str(), nullptr);
        s.sz = strtod(stick.substr(stick.rfind(',') + 1).c_str(), nullptr);
        s.state = static_cast<unsigned>(strtoul(e.Get("state").c_str(), nullptr, 16));
        s.read = e.Get("read") == "1", s.press = e.Get("press") == "1", s.own = e.Get("own") == "1";
        s.doubleJump = e.Get("double") == "1", s.landed = e.Get("landed") == "1";
        out.push_back(s);
    }
    return out;
}

std::vector<std::vector<std::string>> CsvRows(const harness::GameDir& dir)
{
    std::vector<std::vector<std::string>> rows;
    const std::vector<std::string> lines = rec::Lines(dir.Read("veltra_foot.csv"));
    for (size_t i = 1; i < lines.size(); ++i) {
        if (!lines[i].empty()) rows.push_back(rec::CsvFields(lines[i]));
    }
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) {
        EXPECT_EQ(lines[0], "t_ms,step_ms,pass,cmd,fix,x,y,z,fx,fz,jstate,jvx,jvy,jvz,cx,cy,cz,tx,ty,tz,fov");
    }
    return rows;
}

double F(const std::string& s)
{
    return strtod(s.c_str(), nullptr);
}

const char kRate240[] = "[modeB]\nrate=240\n";

// Recording only, and a getter whose bytes differ: rows, but no pass, no press of the script's and
// the steps at the rate as set, whatever the player does.
TEST(FootBench, RecordingOnlyOrAGetterNotAsShippedRecordsEveryStepAndNeverDrives)
{
    struct Case {
        const char* name;
        std::string ini, args, line;
    } const cases[] = {
        {"recording_only", "foot_csv=1\n", "", "[footbench] on-foot recorder on -> veltra_foot.csv"},
        // mov ebp, ecx in its other encoding: the same getter, not the shipped bytes.
        {"getter_changed", "foot_csv=2\n", " --host-bytes 4F8997:89CD",
         "[footbench] controller slot 0x607D54 / 0x4F8990 not as expected - script off, recording only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::GameDir dir;
        const game::Play p = game::Run(dir, c.ini + kRate240, "--frames 400 --foot-player --foot-press 160" + c.args);
        ASSERT_TRUE(p.Ended());
        EXPECT_TRUE(p.Logged(c.line));
        EXPECT_EQ(p.CountStarting("[footbench] pass"), 0);
        const std::vector<Step> steps = Steps(p);
        ASSERT_GT(steps.size(), 1000u);
        int ownPresses = 0;
        for (const Step& s : steps) {
            ASSERT_TRUE(s.ms == 4 || s.ms == 5) << "the rate as set, step " << s.n << ": " << s.ms;
            ASSERT_TRUE(s.read);
            ASSERT_EQ(s.press, s.own) << "no press but the player's own, step " << s.n;
            ownPresses += s.own;
        }
        EXPECT_EQ(ownPresses, 1);
        // The controller's method slot as shipped, its getter read once a step.
        const auto slot = rec::First(p.events, "footslot");
        ASSERT_TRUE(slot.has_value());
        EXPECT_EQ(slot->Get("value"), "004F8990");
        EXPECT_EQ(slot->Num("reads"), steps.size());
        // A row per step, as the player stood after it.
        const auto rows = CsvRows(dir);
        ASSERT_EQ(rows.size(), steps.size());
        double t = 0;
        int jumps = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto& r = rows[i];
            const Step& s = steps[i];
            ASSERT_EQ(r.size(), 21u);
            t += s.ms;
            EXPECT_NEAR(F(r[0]), t, 0.05) << i;
            EXPECT_EQ(r[1], std::to_string(s.ms));
            EXPECT_EQ(r[2], "-1");
            EXPECT_EQ(r[3], "-1");
            EXPECT_NEAR(F(r[5]), s.x, 1e-4) << i;
            EXPECT_NEAR(F(r[6]), s.y, 1e-4) << i;
            EXPECT_NEAR(F(r[7]), s.z, 1e-4) << i;
            EXPECT_EQ(r[10], s.JumpUpdate() ? "131074" : "-1") << i;
            jumps += s.JumpUpdate();
        }
        EXPECT_GT(jumps, 100) << "the jump's 0.6 s";
    }
}

// Keys off: no line, no file, the slot as shipped.
TEST(FootBench, KeysOffLeaveTheControllersSlotAndWriteNoFile)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "", "--frames 100 --foot-player --foot-press 160");
    ASSERT_TRUE(p.Ended());
    EXPECT_EQ(p.CountStarting("[footbench]"), 0);
    EXPECT_EQ(p.CountStarting("[platcsv]"), 0);
    EXPECT_FALSE(dir.Exists("veltra_foot.csv"));
    EXPECT_FALSE(dir.Exists("veltra_plat.csv"));
    const auto slot = rec::First(p.events, "footslot");
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(slot->Get("value"), "004F8990");
    for (const Step& s : Steps(p)) ASSERT_EQ(s.press, s.own) << s.n;
}

// A jump and a step aside start nothing; a jump in place and 3 s still start pass 1 at 60 Hz:
// the script walks him back 1.6 m, jumps him, waits for his landings, double-jumps him, until his
// own stick stops it and the steps go back to the rate as set.
TEST(FootBench, AJumpInPlaceAnd3sStillStartTheScriptWhichDrivesThePlayerUntilHisStickStopsIt)
{
    harness::GameDir dir;
    const game::Play p =
        game::Run(dir, std::string("foot_csv=3\n") + kRate240,
                  "--frames 2100 --foot-player --foot-press 200,2000 --foot-moves 0:0,0;1000:1,0;1100:0,0;31000:1,0;31100:0,0",
                  240000);
    ASSERT_TRUE(p.Ended());
    ASSERT_TRUE(p.Logged("[footbench] scripted on-foot trials armed (controller slot 0x607D54): on foot, jump once on "
                         "the chosen spot and then stand still for 3 s; moving the stick stops it -> veltra_foot.csv"));
    EXPECT_EQ(p.CountStarting("[footbench] pass"), 1);
    EXPECT_TRUE(p.Logged("[footbench] pass 1 of 4: 60 Hz"));
    const auto slot = rec::First(p.events, "footslot");
    ASSERT_TRUE(slot.has_value());
    EXPECT_NE(slot->Get("value"), "004F8990") << "the slot reaches the bench's getter";
    const std::vector<Step> steps = Steps(p);
    ASSERT_FALSE(steps.empty());
    // Through the bench's entry and landing the getter's caller got its answer's place back, with
    // the registers and the stack a thiscall keeps.
    for (const Step& s : steps) ASSERT_TRUE(s.read) << s.n;
    // The second jump's landing, then the first step 3 s of steps after it: the script's start.
    size_t landing = 0;
    for (size_t i = 0; i < steps.size() && steps[i].t < 4000; ++i)
        if (steps[i].landed) landing = i;
    ASSERT_GT(steps[landing].t, 2000u);
    const unsigned still = steps[landing].t + steps[landing].ms;
    size_t start = landing + 1;
    while (start < steps.size() && steps[start].t + steps[start].ms - still <= 3000) ++start;
    ASSERT_LT(start + 1, steps.size());
    for (size_t i = 0; i <= start; ++i) {
        ASSERT_TRUE(steps[i].ms == 4 || steps[i].ms == 5) << "before the pass: the rate as set, step " << i;
        ASSERT_FALSE(steps[i].press && !steps[i].own) << i;
    }
    // The walk back: the first command runs in the script step after the start, so from the
    // step after that the stick the getter answers points along -x.
    EXPECT_EQ(steps[start + 1].sx, 0.0) << "the player's own stick";
    EXPECT_EQ(steps[start + 2].sx, -1.0);
    const double startX = steps[start].x;
    size_t walked = start + 2;
    while (walked < steps.size() && steps[walked].sx < 0) ++walked;
    ASSERT_LT(walked, steps.size());
    EXPECT_NEAR(steps[walked - 1].x, startX - 1.6, 0.08);
    // The pass's steps are of the 60 Hz pattern, from the frame after the start until the stop.
    size_t stop = 0;
    for (size_t i = start; i < steps.size(); ++i)
        if (steps[i].t >= 31000) {
            stop = i;
            break;
        }
    ASSERT_GT(stop, start);
    for (size_t i = start + 8; i < stop; ++i) ASSERT_TRUE(steps[i].ms == 16 || steps[i].ms == 17) << i << " " << steps[i].ms;
    // The presses: each of the script's (own=0), the first seven jumps (commands 4, 7, 11, 15,
    // 18, 22, 32) each but the last followed by a landing before the next press, then the double
    // jump at the top of the seventh (command 33).
    std::vector<size_t> presses;
    for (size_t i = start; i < stop; ++i)
        if (steps[i].press) {
            EXPECT_FALSE(steps[i].own);
            presses.push_back(i);
        }
    ASSERT_EQ(presses.size(), 8u) << "stopped in command 35";
    for (size_t k = 0; k < 7; ++k) {
        EXPECT_FALSE(steps[presses[k]].doubleJump) << k;
        bool landed = false;
        for (size_t i = presses[k]; i < presses[k + 1]; ++i) landed = landed || steps[i].landed;
        EXPECT_EQ(landed, k < 6) << "press " << k;
    }
    EXPECT_TRUE(steps[presses[7]].doubleJump);
    EXPECT_LT(steps[presses[7] - 1].vy, 1.5);
    EXPECT_GE(steps[presses[7] - 2].vy, 1.5) << "the first step at the top";
    // The player's stick: the script stops, and the steps go back to 240 Hz.
    EXPECT_TRUE(p.Logged("[footbench] stopped by the player's stick (pass 0, command 34) - jump and stand still to start "
                         "again"));
    EXPECT_LE(steps.back().ms, 5u);
    // The rows carry the pass and the command while it runs.
    const auto rows = CsvRows(dir);
    ASSERT_EQ(rows.size(), steps.size());
    // (a step's row comes before its script step: the start step's row is still the wait's)
    EXPECT_EQ(rows[start][2], "-1");
    EXPECT_EQ(rows[start + 1][2], "0");
    EXPECT_EQ(rows[start + 1][3], "0");
    EXPECT_EQ(rows.back()[2], "-1");
}

}  // namespace

namespace {

std::vector<double> Translation(const std::string& floats16)
{
    std::vector<double> v;
    const char* at = floats16.c_str();
    for (int i = 0; i < 16 && *at; ++i) {
        char* end = nullptr;
        v.push_back(strtod(at, &end));
        at = *end ? end + 1 : end;
    }
    return v.size() == 16 ? std::vector<double>{v[12], v[13], v[14]} : std::vector<double>{};
}

// The moving-platform recorder on the stand-in's ride (--platform): the player walks onto a lift,
// rides it and jumps off, two more platforms about (one 5 cm off its parent chain); every row
// against what the stand-in drew and what its steps left.
TEST(PlatCsv, TheRowsArePlayerCameraAndThePlatformJointsWithin12mAsDrawn)
{
    harness::GameDir dir;
    const game::Play p = game::Run(dir, "plat_csv=1\n", "--frames 150 --platform --ride-ms 500:1300");
    ASSERT_TRUE(p.Ended());
    EXPECT_TRUE(p.Logged("[platcsv] recorder on: the player and the moving platform nearest him, as drawn, each frame -> "
                         "veltra_plat.csv"));
    const auto player = rec::First(p.events, "bride_player");
    ASSERT_TRUE(player.has_value());
    const unsigned playerId = static_cast<unsigned>(player->Num("id"));
    std::map<unsigned, std::string> addrOf;  // id: engine
    for (const auto& e : p.Tagged("bobj")) addrOf[static_cast<unsigned>(e.Num("id"))] = e.Get("addr");
    std::map<std::string, unsigned> platformOf;  // engine: id
    for (const auto& e : p.Tagged("bride_obj")) platformOf[e.Get("addr")] = static_cast<unsigned>(e.Num("id"));
    ASSERT_EQ(platformOf.size(), 3u);  // the lift ridden, the floor, the one off its chain
    EXPECT_EQ(p.CountStarting("[platcsv] player pose engine " + addrOf[playerId] + ", root "), 1);
    // What each step left of each platform's joints, and the player as drawn in each frame.
    std::map<std::pair<unsigned, unsigned>, std::vector<std::vector<double>>> left;  // (step, id): joints
    for (const auto& e : p.Tagged("bstep"))
        if (e.Has("j0")) left[{static_cast<unsigned>(e.Num("n")), static_cast<unsigned>(e.Num("id"))}] = {
                              Translation(e.Get("j0")), Translation(e.Get("jm")), Translation(e.Get("jl"))};
    std::vector<std::vector<double>> drawn;  // the player's root, draw after draw
    for (const auto& e : p.Tagged("bdraw"))
        if (static_cast<unsigned>(e.Num("id")) == playerId) drawn.push_back(Translation(e.Get("j0")));
    const std::vector<std::string> lines = rec::Lines(dir.Read("veltra_plat.csv"));
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[0], "t_ms,frame,steps,alpha,kind,pe,joint,ready,dx,dy,dz,px,py,pz,cx,cy,cz,gx,gy,gz");
    size_t rows = 0, platformRows = 0;
    std::vector<double> root;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        const auto f = rec::CsvFields(lines[i]);
        ASSERT_EQ(f.size(), 20u) << lines[i];
        rows += 1;
        const std::vector<double> d{F(f[8]), F(f[9]), F(f[10])}, pp{F(f[11]), F(f[12]), F(f[13])}, c{F(f[14]), F(f[15]), F(f[16])};
        const unsigned steps = static_cast<unsigned>(strtoul(f[2].c_str(), nullptr, 10));
        if (f[4] == "C") {
            EXPECT_EQ(f[5], addrOf[playerId]);
            root = d;
            // As the player was drawn: one of his draws' roots.
            bool found = false;
            for (const auto& r : drawn)
                found = found || (std::fabs(r[0] - d[0]) < 1e-4 && std::fabs(r[1] - d[1]) < 1e-4 && std::fabs(r[2] - d[2]) < 1e-4);
            EXPECT_TRUE(found) << lines[i];
        } else if (f[4] == "P") {
            platformRows += 1;
            ASSERT_EQ(platformOf.count(f[5]), 1u) << lines[i];
            EXPECT_EQ(f[7], "1") << "the ready byte";
            const int joint = atoi(f[6].c_str());
            ASSERT_TRUE(joint >= 0 && joint < 3);
            const unsigned id = platformOf[f[5]];
            // The latest step's joint and the one before, as the stand-in's steps left them.
            const auto latest = left.find({steps, id}), before = left.find({steps - 1, id});
            ASSERT_NE(latest, left.end()) << lines[i];
            ASSERT_NE(before, left.end()) << lines[i];
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(c[static_cast<size_t>(k)], latest->second[static_cast<size_t>(joint)][static_cast<size_t>(k)], 1e-3) << lines[i];
                EXPECT_NEAR(pp[static_cast<size_t>(k)], before->second[static_cast<size_t>(joint)][static_cast<size_t>(k)], 1e-3) << lines[i];
                EXPECT_NEAR(d[static_cast<size_t>(k)], c[static_cast<size_t>(k)], 1e-3) << "drawn at the latest step";
            }
            ASSERT_EQ(root.size(), 3u);
            EXPECT_LE(std::hypot(c[0] - root[0], c[1] - root[1], c[2] - root[2]), 12.0 + 1e-3) << lines[i];
        }
    }
    EXPECT_GT(platformRows, 20u);
    EXPECT_EQ(p.CountStarting("[platcsv] session: " + std::to_string(rows) + " rows; "), 1);
}

}  // namespace
