// The crash-sound and prompt traces, the heap stack watch and the positional sound log in the
// stand-in host with the real DLL: the host's own code at the sites (diag_traces.cpp) records
// what reached it, and the log's lines follow from that record and the rules. The camera scan
// on its key, over the stand-in's camera manager and the objects it records.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"
#include "record_checks.h"

namespace {

std::string Hex8(unsigned long long v)
{
    char t[16];
    snprintf(t, sizeof t, "%08llX", v);
    return t;
}

TEST(DiagTraces, EachTraceLogsWhatTheHostsCodeDidAndTheHostRunsOnAsShipped)
{
    harness::GameDir dir;
    // The keys join the [debug] section the session opens (the reader takes a section's first).
    const game::Play p = game::Run(dir, "crash_sound_trace=1\nprompt_trace=1\npositional_sound_log=1\n",
                                   "--frames 5 --crash-sounds 2:1 --bottom-outs 2:2 --prompt 2:2 --trigger-cars 3 "
                                   "--heap 2:0:45:3 --heap 3:1:42:1 --spots 2:7 --nested-play ");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    ASSERT_TRUE(p.Ended());
    // Crash sounds: the sound-start function saw each caller's own arguments.
    const auto calls = p.Tagged("crash_call");
    const auto sounds = p.Tagged("crash_sound");
    ASSERT_EQ(calls.size(), 4u);
    ASSERT_EQ(sounds.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sounds[i].Get("name"), calls[i].Get("name"));
        EXPECT_EQ(sounds[i].Get("a"), calls[i].Get("a"));
        EXPECT_EQ(sounds[i].Num("pos") != 0, calls[i].Get("pos") == "1");
        const std::string start = "[crashsnd] #" + std::to_string(i + 1) + " \"" + calls[i].Get("name") + "\" " +
                                  (i == 3 ? "between the two" : "at (12.5, 0.5, -40.2)") + " | A: " + calls[i].Get("a");
        EXPECT_EQ(p.CountStarting(start), 1) << start;
    }
    EXPECT_EQ(p.Tagged("bottom_out").size(), 2u);
    EXPECT_EQ(p.CountStarting("[crashsnd] bottom-out #"), 2);
    EXPECT_TRUE(p.Logged("[crashsnd] session: 4 crash / impact sounds started, 2 bottom-out events."));
    // Handlers: the host's code behind the sites ran for all eight, the lines are the player's
    // four with the five return addresses of the chain.
    const auto handlers = p.Tagged("handler");
    ASSERT_EQ(handlers.size(), 8u);
    for (const auto& h : handlers) EXPECT_EQ(h.Get("al_ok"), "1") << h.line;
    const auto returns = rec::First(p.events, "prompt_returns");
    ASSERT_TRUE(returns.has_value());
    std::string add = returns->Get("add");
    for (char& c : add)
        if (c == ',') c = ' ';
    const std::string rest = add.substr(9);
    int adds = 0, removes = 0;
    for (const std::string& l : p.log) {
        if (l.rfind("[prompt] ADD handler ", 0) == 0) {
            ++adds;
            EXPECT_NE(l.find(" pos (3.50, 1.25, -8.75) from " + add), std::string::npos) << l;
        }
        if (l.rfind("[prompt] REMOVE handler ", 0) == 0) {
            ++removes;
            EXPECT_NE(l.find(" from " + returns->Get("remove") + " " + rest), std::string::npos) << l;
        }
    }
    EXPECT_EQ(adds, 2);
    EXPECT_EQ(removes, 2);
    // Verdicts: a car's first only stored, each change after it logged.
    std::map<std::string, std::string> last;
    std::map<std::string, int> changes;
    int total = 0;
    for (const auto& v : p.Tagged("verdict")) {
        const std::string car = v.Get("car");
        if (last.count(car) && last[car] != v.Get("dl")) {
            ++changes[car];
            ++total;
        }
        last[car] = v.Get("dl");
    }
    ASSERT_EQ(last.size(), 3u);
    ASSERT_GT(total, 0);
    for (const auto& c : last) EXPECT_EQ(p.CountStarting("[prompt] car " + c.first + " trigger -> "), changes[c.first]) << c.first;
    EXPECT_TRUE(p.Logged("[prompt] car trigger verdict changed " + std::to_string(total) + " times."));
    // Heap pushes: the deep ones (depth 40 and more) each with their depth, heap, call site and
    // thread, as the record has them.
    const auto runs = p.Tagged("heap_run");
    const auto pushes = p.Tagged("heap_push");
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_EQ(pushes.size(), 45u + 42u);
    int deep = 0;
    for (size_t k = 0; k < pushes.size(); ++k) {
        const bool first = k < 45;
        const auto& run = runs[first ? 0 : 1];
        const size_t index = first ? k : k - 45;
        const unsigned long long site = run.Num("first_call") + 16 * (index % run.Num("callers"));
        EXPECT_EQ(pushes[k].Num("depth"), index);
        if (pushes[k].Num("depth") < 40) continue;
        ++deep;
        const std::string line = "[heapwatch] DEEP heap stack: depth " + pushes[k].Get("depth") + ", push of heap " +
                                 pushes[k].Get("heap") + " from " + Hex8(site) + " (thread " + pushes[k].Get("thread") + ")";
        EXPECT_TRUE(p.Logged(line)) << line;
    }
    EXPECT_EQ(deep, 5 + 2);
    EXPECT_EQ(p.CountStarting("[heapwatch] DEEP heap stack: "), deep);
    EXPECT_TRUE(p.Logged("[heapwatch] session: deepest heap stack 44 (the game's array holds 48)."));
    // Spot sounds: every trigger and every play as the host's code saw them; the play inside a
    // play returned where it came from, registers as they were.
    const auto triggers = p.Tagged("spot_trigger");
    const auto plays = p.Tagged("spot_play");
    EXPECT_EQ(p.CountStarting("[possound] ENTER ") + p.CountStarting("[possound] leave "), static_cast<int>(triggers.size()));
    EXPECT_EQ(p.CountStarting("[possound]    play "), static_cast<int>(plays.size()));
    bool nested = false;
    for (const auto& play : plays) {
        nested = nested || play.Num("depth") == 2;
        const std::string line = "[possound]    play \"" + play.Get("name") + "\": " +
                                 (play.Get("started") == "1" ? "started" : "NOT started (no sound resource by that name "
                                                                           "is loaded, or the player refused it)");
        EXPECT_TRUE(p.Logged(line)) << line;
    }
    EXPECT_TRUE(nested) << "--nested-play played inside a play";
    for (const auto& d : p.Tagged("spot_done")) EXPECT_EQ(d.Get("registers_bad"), "0") << d.line;
    EXPECT_EQ(p.CountStarting("[possound] ENTER another spot sound (key "), 1);
}

// ---- the camera scan on the diag key (service step 4), over the stand-in's objects
struct ScanCase {
    const char* name;
    const char* world;  // --scan-world
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class DiagScanKey : public testing::TestWithParam<ScanCase> {};

// "  [label] matrix @ +0x..." for a block's recorded transforms, the first 8 of them.
std::vector<std::string> MatrixLines(const game::Play& p, const std::string& block, const std::string& label)
{
    std::vector<std::string> lines;
    for (const auto& m : p.Tagged("scan_matrix")) {
        if (m.Get("block") != block || lines.size() == 8) continue;
        std::string pos = m.Get("pos");
        for (size_t at = pos.find(','); at != std::string::npos; at = pos.find(',', at + 2)) pos.replace(at, 1, ", ");
        char offset[16];
        snprintf(offset, sizeof offset, "%03lX", strtoul(m.Get("at").c_str(), nullptr, 16));
        lines.push_back("  [" + label + "] matrix @ +0x" + offset + "  pos=(" + pos + ")");
    }
    return lines;
}

TEST_P(DiagScanKey, OnePressListsTheManagersObjectsAndMatricesAtTheirOffsets)
{
    const ScanCase& c = GetParam();
    const std::string world = c.world;
    const bool front = world == "front";
    harness::GameDir dir;
    const int vk = 0x99;
    // Held until the scan's last line: the end line, or in the front end the manager's.
    const std::string last = front ? "manager null - not in gameplay yet?" : "=== Diag_Scan end ===";
    const game::Play p = game::Run(dir, "hotkey_diag=" + std::to_string(vk) + "\n",
                                   "--frames 4 --camera-at 0 --scan-world " + world +
                                       " --hold-key \"0x99@2=" + last + "\"");
    ASSERT_TRUE(rec::WaitedForTheDll(p.events));
    ASSERT_TRUE(p.Ended());
    ASSERT_EQ(p.CountStarting("=== Diag_Scan begin ==="), 1) << "one press, one scan";
    std::vector<std::string> want = {"=== Diag_Scan begin ==="};
    if (front) {
        want.push_back("SuperCamManager* = 00000000 (SCC[0] at same address, stride 0x1F4)");
        want.push_back("  manager null - not in gameplay yet?");
        EXPECT_EQ(p.CountStarting("=== Diag_Scan end ==="), 0);
    } else {
        const auto w = rec::First(p.events, "scan_world");
        ASSERT_TRUE(w.has_value());
        const std::string manager = w->Get("manager"), camera = w->Get("camera"), point = w->Get("point"),
                          vehicle = w->Get("vehicle"), onCar = w->Get("vehicle_at");
        const std::string at = "+0x0" + w->Get("camera_at"), pointAt = "+0x0" + w->Get("point_at");
        want.push_back("SuperCamManager* = " + manager + " (SCC[0] at same address, stride 0x1F4)");
        want.push_back("-- scanning SCC[0] (0x1F4 bytes) for object pointers --");
        want.push_back("  [SCC0] " + at + " -> " + camera + " (vtable 006152F4 = FollowCam)");
        if (onCar != "none") want.push_back("  [SCC0] +0x0" + onCar + " -> " + vehicle + " (vtable 0060832C = Vehicle(alt3))");
        want.push_back("-- active SuperCam @ " + camera + ": scanning for tPointCamera + matrices --");
        want.push_back("  [CAM] " + pointAt + " -> " + point + " (vtable 005F8994 = tPointCamera)");
        for (const auto& l : MatrixLines(p, "cam", "CAM")) want.push_back(l);
        want.push_back("  CAM " + pointAt + " -> tPointCamera " + point);
        for (const auto& l : MatrixLines(p, "point", "tPointCamera")) want.push_back(l);
        if (onCar == "none") {
            want.push_back("-- no Vehicle pointer in SCC0; (on foot, or target stored deeper) --");
        } else {
            want.push_back("-- target Vehicle @ " + vehicle + ": scanning for mTransform --");
            const auto car = MatrixLines(p, "vehicle", "VEH");
            if (!car.empty()) {
                for (const auto& l : car) want.push_back(l);
            } else if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")) {
                // Wine reads the free address space after the block as zeros; Windows fails the read.
                want.push_back("  [VEH] no matrix in first 0x1000 bytes");
            } else {
                want.push_back("  [VEH] unreadable @" + vehicle);
            }
        }
        want.push_back("=== Diag_Scan end ===");
    }
    std::vector<std::string> got;
    for (size_t i = 0; i < p.log.size(); ++i)
        if (p.log[i] == want[0]) got.assign(p.log.begin() + static_cast<long>(i), p.log.begin() + static_cast<long>(std::min(p.log.size(), i + want.size())));
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Worlds, DiagScanKey,
                         testing::Values(ScanCase{"Driving", "drive"}, ScanCase{"OnFoot", "foot"},
                                         ScanCase{"FrontEnd", "front"}, ScanCase{"CarAtTheEndOfMappedMemory", "unmapped"}),
                         [](const testing::TestParamInfo<ScanCase>& i) { return std::string(i.param.name); });

}  // namespace
