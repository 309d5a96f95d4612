// Many short sessions side by side, each ended by the host three frames in: every log must end
// with the exit reports its settings ask for and then the closing line. A short session ends
// while the DLL is still busy: the init thread installing or just returning, the Direct3D
// set-up's worker threads ending, the host's own device worker ending with its device. A
// session ended in the middle of that either lost its reports to the exit (a process that died
// at its exit still tells its parent the host's code, 0) or wrote the reports of a half-installed
// process. What each session's reports are comes from its settings: the features they install
// and whose report lines the detach writes, in the detach's order.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "d3d_layer.h"
#include "record.h"
#include "win_harness.h"

namespace {

constexpr int kSessions = 200;
constexpr int kAtOnce = 8;
constexpr int kFrames = 3;

// The reports of the default settings' features, in the detach's order: the interpolation's, the
// NPC sync's and the bitmap text's always, the EAX emulation's import line (these hosts make no
// DirectSound, and the console reverb is on by default), the others because their features
// install by default: the phone-mission cars' with nothing renamed, the heap stack watch's, the
// bonus replay's three with its pause-menu part's, the NPC load distance's and the
// placed-character pause's, the traffic, wreck and near-miss lines' five with no dialogue
// loaded, the race-complete conversation's and the answering machines' with nothing kept or
// chosen, the pause-menu rows' two with no menu built, the free cars' with no locator loaded, the
// card cue's two, the exit music's and the booth cars' with nothing played or shown; the crash
// guards' with nothing torn down or walked, the billboard guard's four with its capacity stub
// never passed, since these sessions build no billboard batches; the car glass order's and the
// depth-write brackets' with no draw matched; the rate fix's with each of its sub-fixes that is
// on by default, then the on-foot fix's and the camera fix's with its sub-fixes; the lens-flare
// fix's, on by default, that it never armed (no launcher runs); the respawning props' with its
// shipped lists; the sound watchdog's and the construction ring's with the traffic's, then the
// script watch's with the traffic's driving.
const std::vector<std::string> kDefaultReports = {
    "[interp] far characters at 60 Hz: ",
    "[interp] far characters at 240 Hz: ",
    "[interp] rotation blends: ",
    "[interp] Vehicle::Display: ",
    "[interp] mission arrows: ",
    "[interp] ride_attach ON: ",
    "[npcsync] the substitute counter was re-based on the real frame count ",
    "[eax] CoCreateInstance import: armed; DirectSound8 NOT seen.",
    "[cellcars] session: ",
    "[hard] session: ",
    "[heapwatch] session: deepest heap stack ",
    "[bonusreplay] session: ",
    "[bonusreplay] 0 first-zone name(s) swapped, ",
    "[bonusreplay] mission select: bonus row shown ",
    "[stompsnd] session: ",
    "[bustedsnd] session: ",
    "[npcdist] session: ",
    "[pinpause] session: ",
    "[nearmiss] traffic lines: 0 line(s) given the game's CarWay event at start-up (5 expected); ",
    "[nearmiss] traffic lines: named speakers (minor/big):",
    "[nearmiss] traffic lines: \"car in the way\" lines recorded: generic 0/0/0/0 ",
    "[nearmiss] wreck lines: 0 line(s) given the event at start-up (42 expected); ",
    "[nearmiss] session: 0 driver line(s) given the MissP event at start-up - NONE: ",
    "[racecomplete] session: 0 victory line(s) kept back, 0 conversation(s) asked for (0 failed), 0 ended, 0 timed out, "
    "0 victory line(s) played at the celebration; guarded faults 0.",
    "[phoneanswer] session: 0 car(s) chosen at a booth, 0 the car already out; 0 answering machine(s) asked for, 0 "
    "taken, 0 refused, 0 left to the game (no Models mod), 0 fault(s).",
    "[caps] intersections: most updated in one frame ",
    "[caps] clip sounds: limit 40, ",
    "[caps] trigger volume guard: ",
    "[caps] sound groups: fullest held ",
    "[rocketcar] session: bound no, 0 first-time unlock(s).",
    "[ttcar] session: bound no, 0 first-time unlock(s), ",
    "[brickcar] session: bound no, last completion figure -1.00%, 0 first-time unlock(s).",
    "[pausemenu] screens built: pause 0, mission pause 0, options 0; last build added 0 / 0 / 0 row(s) (of 10 / 7 / 33); "
    "0 row(s) skipped as not on the page.",
    "[pausemenu] Advanced Options opened 0 time(s) (0 more with no rows to show); ",
    "[freecar] session: 0 free-car request(s) replayed (0 for a second car), 0 second car(s) parked, 0 event pass(es) "
    "for it, 0 removed at level end, 0 queue overflow(s).",
    "[dovancard] applied 0 time(s) this session",
    "[dovancard] random picks this session - pools of 6: ",
    "[exitmusic] 0 gameplay exit(s): sting played 0, toggle off 0; 0 event(s) held until it ended",
    "[booth3d] session: 0 car(s) listed as 3D models, 0 shown on the pedestal; 0 message(s) handled with the 3D "
    "hidden while the booth was not running (closing).",
    "[teardown] NULL-owner guard fired ",
    "[bbguard] batch slots: our capacity stub NEVER RAN",
    "[bbguard] quad capacity: no billboard batch slot ever filled",
    "[bbguard] summary: ",
    "[bbguard] the append site NEVER RAN",
    "[collguard] 2026-09-15 shape (live vptr, garbage sub-volume list): 0 this session. ",
    "[collguard] summary: 0 guarded, 0 healthy sub-volume release(s) across 0 list(s). ",
    "[poseguard] 0 child walk(s) examined, 0 skipped. ",
    "[carglass] summary: ",
    "[zwrite] summary: 0 of ",
    "[drawdist] characters: ",
    "[ratefix] this session: ",
    "[ratefix] rest_time: ",
    "[ratefix] skarrow_window: ",
    "[ratefix] reverse_nudge: ",
    "[ratefix] roof_fade: ",
    "[ratefix] joint_inertia: ",
    "[ratefix] rest_all: ",
    "[ratefix] accel_win: ",
    "[ratefix] reverse_time: ",
    "[ratefix] husk_sparks: ",
    "[ratefix] rest_typical: ",
    "[ratefix] horn_beat: ",
    "[ratefix] skid_beat: ",
    "[ratefix] ai_beat: ",
    "[ratefix] rail_step: ",
    "[ratefix] rpm_grid: ",
    "[ratefix] traffic_smooth: ",
    "[ratefix] traffic_speed: ",
    "[ratefix] icon_time: ",
    "[ratefix] slip_grid: ",
    "[ratefix] coll_grid: ",
    "[ratefix] wheel_hold: ",
    "[ratefix] susp_grid: ",
    "[footfix] this session: ",
    "[camfix] cam_stick_turn: ",
    "[camfix] cam_fall_lag: ",
    "[camfix] this session: ",
    "[camfix] level 2: ",
    "[camfix] audit: ",
    "[bmptext] ",
    "[flarefix] never armed this session (see above).",
    "[tutorialvoice] session: ",
    "[tutorialvoice] tutorial text: 0 tip(s) shown in console wording (0 with a PS2/GameCube variant), 0 jump icon(s) "
    "restored, 0 left as the game's own (language not found).",
    "[tutorialvoice] HUD action prompt: 0 HUD(s) built with the console button sprite, 0 with the PC text.",
    "[respawn] session: ",
    "[emitguard] 0 emitter(s) destroyed, 0 live sub-objects released, 0 DEAD skipped.",
    "[emitguard] zero dead sub-objects this session ",
    "[peds] ped_pin_walk: ",
    "[peds] per-path variety: ",
    "[pedvar] cast by pavement this session: ",
    "[pedvar] 0 groups seen, ",
    "[pedvar] residency: ",
    "[pedvar] load budget: ",
    "[pedvar] model table cleared at ",
    "[sndwd] session: ",
    "[vcring] session: ",
    "[driver] kept drivers ON ([debug] traffic_driver_keep): ",
    "[driver] slots that changed car between sweeps: ",
    "[traffic] active vehicle list (the game's fixed 30, shared by traffic, the player, mission cars, parked cars and wrecks): ",
    "[traffic] free-roam requests made on a skipped first stage's behalf: ",
    "[junction] short road (junction_short_road = ",
    "[junction] tie-break (junction_tiebreak = ",
    "[traffic] follow_length session: ",
    "[propbb] session: ",
    "[interiors] session: ",
};
constexpr char kClosed[] = "=== Veltra log closed ===";

struct Config {
    const char* name;
    std::string ini;   // after [debug] log=1
    std::string args;  // the stand-in's, after --frames
    bool treeShadows;  // the tree shadow report follows the others, with the record's count
};

const Config kConfigs[] = {
    // The Direct3D set-up runs, its devices' worker threads ending just as the host leaves.
    {"default", harness::kStartWithVeltra, "--no-window", false},
    // The host's own device, released with its worker thread just before the exit.
    {"drawn", harness::kNoDirect3DHooks, "--render d3d8", false},
    // Ended as soon as the install is through: the init thread is returning. The rate fix at
    // 240 Hz with a joint recovery rate unlike the shipped one still installs its base part.
    {"rate fix", std::string("[modeB]\nrate=240\n") + harness::kNoDirect3DHooks,
     "--no-window --host-bytes 642900:0AD7A33C --wait \"log:Mode B WPM::Update detour installed\"", false},
    {"tree shadows", std::string("tree_shadow_conform=1\n") + harness::kNoDirect3DHooks,
     "--no-window --tree-ground slope:10 --wait \"log:[treeshadow] terrain conformance ON\" --wait \"log:Mode B WPM::Update "
     "detour installed\"",
     true},
};

struct Outcome {
    const Config* config = nullptr;
    harness::RunResult run;
    std::string problem;  // empty: as expected
    int held = 0;         // plays the machine held too long for the installs (played again)
};

// A machine loaded far past its cores can hold the init thread in its installs for the exit's
// whole wait: the exit then goes on without them and their reports, as it is built to, and
// says so. Such a play says nothing of the reports and is played again, at most this often.
constexpr int kMostHeld = 3;
constexpr char kExitWentOn[] = "[exit] the init thread was still at work ";

std::string Check(const Config& c, const harness::RunResult& run, const std::vector<rec::Event>& events,
                  const std::vector<std::string>& log)
{
    if (!run.started) return "the host did not start";
    if (run.timedOut) return "the host did not end";
    if (run.exitCode != 0) return "exit code " + std::to_string(run.exitCode);
    const auto end = rec::First(events, "end");
    if (!end || end->Get("frames") != std::to_string(kFrames)) return "no closing record line";
    std::vector<std::string> expected = kDefaultReports;
    if (c.treeShadows) {
        // One report line: as many shadows as the host placed.
        const size_t placed = rec::WithTag(events, "shadow").size();
        if (!placed) return "the host placed no tree shadow";
        expected.push_back("[treeshadow] " + std::to_string(placed) + " shadows placed - ");
    }
    // Last of all the stall watchdog's, on by default: clean, since these sessions make no frame
    // counter for it to watch.
    expected.push_back("[watchdog] no unexplained main-loop stall of 6000 ms or more this session (");
    // The traffic pool's lift waits 6 s of the service thread's time for the front end: a session
    // the machine held that long (its level torn down for the exit) may have had it installed,
    // and then its report comes between the junctions' and the following distance's.
    for (const auto& l : log)
        if (l.rfind("[traffic] pool/cap installed: ", 0) == 0) {
            const auto follow = std::find(expected.begin(), expected.end(), std::string("[traffic] follow_length session: "));
            expected.insert(follow, {"[traffic] mission scripts set the traffic cap ", "[traffic] the cap was moved "});
            break;
        }
    // The sound slots report once their check ran, which the first frame through the world's
    // update after the install does: then their line comes before the capacities'.
    for (const auto& l : log)
        if (l.rfind("[sndslots] session: ", 0) == 0) {
            const auto caps = std::find(expected.begin(), expected.end(), std::string("[caps] intersections: most updated in one frame "));
            expected.insert(caps, "[sndslots] session: ");
            break;
        }
    expected.push_back(kClosed);
    // The interpolation reports one line for each PoseEngine::End caller it saw.
    std::vector<std::string> lines;
    for (const auto& l : log)
        if (l.rfind("[interp] PoseEngine::End from ", 0) != 0) lines.push_back(l);
    // The entity cost map (armed by default through the draw gate) reports between the prop
    // billboards' session line and the interiors': a block of its own length (its tables hold
    // what the session drew), opening with the final window or with the line that says no frame
    // was measured, holding the session's line, and nothing but its own lines (the draw
    // census's table closes its slow-frame report).
    const auto propbb = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) { return l.rfind("[propbb] session: ", 0) == 0; });
    if (propbb == lines.rend()) return "no prop billboards' session line";
    const auto from = propbb.base();
    const auto to = std::find_if(from, lines.end(), [](const std::string& l) { return l.rfind("[interiors] session: ", 0) == 0; });
    if (from == to) return "no cost reports before the interiors' line";
    const bool none = *from == "[entcost] session: no frames were measured.";
    if (!none && from->rfind("[entcost] --- final window #", 0) != 0) return "the cost reports open with \"" + *from + "\"";
    bool session = none;
    for (auto l = from; l != to; ++l) {
        if (l->rfind("[entcost] ", 0) != 0 && l->rfind("[slowframes] ", 0) != 0 && l->rfind("[drawcensus] ", 0) != 0)
            return "\"" + *l + "\" among the cost reports";
        session = session || l->rfind("[entcost] === SESSION: ", 0) == 0;
    }
    if (!session) return "the cost reports hold no session line";
    lines.erase(from, to);
    if (lines.size() < expected.size()) return "the log has " + std::to_string(log.size()) + " lines";
    const size_t first = lines.size() - expected.size();
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string& got = lines[first + i];
        if (got.rfind(expected[i], 0) != 0)
            return "line " + std::to_string(i + 1) + " of the log's end is \"" + got + "\", expected \"" + expected[i] +
                   "...\"";
    }
    return "";
}

Outcome RunSession(const Config& c)
{
    Outcome o;
    o.config = &c;
    for (;;) {
        harness::GameDir dir;
        dir.Write("veltra.ini", "[debug]\nlog=1\n" + c.ini);
        o.run = dir.RunHost(c.args + " --frames " + std::to_string(kFrames), 120000);
        const auto texts = rec::LogTexts(dir.Read("veltra.log"));
        const bool held = std::any_of(texts.begin(), texts.end(), [](const std::string& l) { return l.rfind(kExitWentOn, 0) == 0; });
        if (held && o.held < kMostHeld && o.run.started && !o.run.timedOut && o.run.exitCode == 0) {
            o.held += 1;
            continue;
        }
        o.problem = Check(c, o.run, rec::Parse(dir.HostRecord()), texts);
        if (!o.problem.empty()) {
            const auto log = rec::Lines(dir.Read("veltra.log"));
            o.problem += "; the log ends:";
            for (size_t i = log.size() > 4 ? log.size() - 4 : 0; i < log.size(); ++i) o.problem += "\n    " + log[i];
            // How the exit met the installs: the start-up traces, the exit's own lines, and the line
            // before the first report.
            o.problem += "\n  of " + std::to_string(log.size()) + " lines, these:";
            for (const auto& l : log)
                if (l.find("[exit]") != std::string::npos || l.find("start-up trace") != std::string::npos ||
                    l.find("[launch]") != std::string::npos || l.find("Mode B WPM::Update detour installed") != std::string::npos)
                    o.problem += "\n    " + l.substr(0, 240);
        }
        return o;
    }
}

TEST(ShortSessions, EachLogEndsWithTheExitReportsOfItsSettingsAndTheClosingLine)
{
    std::vector<Outcome> outcomes(kSessions);
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kAtOnce; ++w)
        workers.emplace_back([&] {
            for (int i; (i = next++) < kSessions;)
                outcomes[i] = RunSession(kConfigs[static_cast<size_t>(i) % (sizeof kConfigs / sizeof kConfigs[0])]);
        });
    for (auto& t : workers) t.join();

    int good = 0, held = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const Outcome& o = outcomes[i];
        good += o.problem.empty();
        held += o.held;
        EXPECT_EQ(o.problem, "") << "session " << i + 1 << " (" << o.config->name << ")";
    }
    printf("[ sessions ] %d sessions of %d frames ran, %d at a time: %d ended with their exit reports and the closing line "
           "(%d plays the machine held past the exit's wait for the installs were played again)\n",
           kSessions, kFrames, kAtOnce, good, held);
}

// A host that leaves while the Direct3D set-up after the hold is still making its throw-away
// devices, each slow to make (the layer's slow_devices: four seconds each, as a loaded machine
// takes): the exit waits for the init thread's installs, which the set-up's remaining devices
// are not part of. The session ends with its installs whole (the summary, the last of them),
// every exit report and the closing line, and the set-up stopped at the device it was making.
TEST(ShortSessions, AnExitDuringTheDirect3DSetUpEndsItAtTheDeviceUnderWay)
{
    const Config c{"slow Direct3D set-up", harness::kStartWithVeltra, "", false};
    harness::GameDir dir;
    dir.Write("veltra.ini", "[debug]\nlog=1\n" + c.ini);
    ASSERT_TRUE(d3dlayer::AddTo(dir));
    ASSERT_TRUE(dir.Write("d3dlayer.txt", "slow_devices\n"));
    // The frames wait until the set-up after the hold has its interface and begins its devices.
    const auto run = d3dlayer::RunHost(dir, "--no-window --wait \"log:[gfx] d3d9 autogen-mip support\" --wait-deadline-ms 60000 "
                                 "--frames " + std::to_string(kFrames),
                                 120000);
    const auto events = rec::Parse(dir.HostRecord());
    const auto log = rec::LogTexts(dir.Read("veltra.log"));
    bool waited = false;
    for (const auto& w : rec::WithTag(events, "wait"))
        if (w.Get("stage") == "frames") waited = w.Get("timeout") == "0";
    ASSERT_TRUE(waited) << "the set-up's devices never began";
    EXPECT_EQ(Check(c, run, events, log), "");
    size_t summaries = 0, cut = 0;
    for (const auto& l : log) {
        summaries += l.rfind("camera interp ", 0) == 0;
        cut += l.find("[exit] the init thread was still at work") != std::string::npos;
    }
    EXPECT_EQ(summaries, 1u) << "the installs did not all run";
    EXPECT_EQ(cut, 0u);
    unsigned devices = 0;
    for (const auto& e : rec::WithTag(rec::Parse(dir.Read("d3dlayer_creates.txt")), "create"))
        devices += e.Get("name") == "CreateDevice9";
    // Four throw-away devices make the set-up's whole pass; the first was under way at the exit.
    EXPECT_GE(devices, 1u);
    EXPECT_LT(devices, 4u);
}

}  // namespace
