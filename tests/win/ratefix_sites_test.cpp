// The rate fix's sub-fixes against hosts that differ, in the stand-in's rate-fix world with the
// real DLL: a site's bytes, a method-table slot, another mod's rewritten vehicle code, full tables;
// and the two sub-fixes that run by the real clock or stay off by default: the roof fade at 30 to
// 240 drawn frames a second and the lift-off hold.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ratefix_session.h"

namespace {

using rfw::Session;

const std::string k240 = "rate=240\nbounce_fix=1\n";

// ---- the roof fade: 60 units a second by the clock, at any frame rate

// What the rule gives for the frames as the stand-in timed them: the first update takes 1/60 s,
// each later one the time since the one before (1/60 s after a gap of 0.25 s or more), the
// fractions carried.
int RoofByTheClock(const std::vector<rec::Event>& roofs)
{
    int alpha = 255;
    double carry = 0, last = 0;
    for (size_t i = 0; i < roofs.size() && alpha > 0; ++i) {
        const double now = strtod(roofs[i].Get("t_ms").c_str(), nullptr) / 1000.0;
        double dt = i == 0 ? 1.0 / 60 : now - last;
        if (!(dt > 0 && dt < 0.25)) dt = 1.0 / 60;
        const double units = dt * 60 + carry;
        const double whole = std::floor(units);
        carry = units - whole;
        last = now;
        alpha = std::max(0, alpha - static_cast<int>(whole));
    }
    return alpha;
}

bool HasGap(const std::vector<rec::Event>& roofs, double seconds)
{
    for (size_t i = 1; i < roofs.size(); ++i)
        if ((strtod(roofs[i].Get("t_ms").c_str(), nullptr) - strtod(roofs[i - 1].Get("t_ms").c_str(), nullptr)) / 1000.0 >=
            seconds)
            return true;
    return false;
}

TEST(RateFixRoof, TheRoofFadesSixtyUnitsASecondAtAnyFrameRate)
{
    for (int fps : {30, 60, 144, 240}) {
        SCOPED_TRACE(fps);
        const std::string frames = "--frames " + std::to_string(fps) + " --fps " + std::to_string(fps) + " --paced";
        const Session fixed = rfw::Play("rate=60\n", "", "", false, frames);
        ASSERT_EQ(fixed.roofs.size(), static_cast<size_t>(fps));
        const int alpha = static_cast<int>(fixed.roofs.back().Num("alpha"));
        EXPECT_NEAR(alpha, RoofByTheClock(fixed.roofs), 2);
        // Without a long gap (a loaded machine may stall a frame), 60 units a second, down to 0:
        // a loaded machine can stretch the session past the 4.25 s the whole fade takes.
        const double seconds = (strtod(fixed.roofs.back().Get("t_ms").c_str(), nullptr) -
                                strtod(fixed.roofs.front().Get("t_ms").c_str(), nullptr)) /
                               1000.0;
        if (!HasGap(fixed.roofs, 0.25)) {
            EXPECT_NEAR(255 - alpha, std::min(255.0, 1 + 60 * seconds), 2);
        }
        if (fps == 60) continue;
        // As shipped: one unit per drawn frame.
        const Session shipped = rfw::Play("rate=60\nroof_fade=0\n", "", "", false, frames);
        EXPECT_EQ(shipped.roofs.back().Num("alpha"), static_cast<unsigned long long>(255 - fps));
    }
}

TEST(RateFixRoof, ASolidRoofStaysAt255)
{
    const Session s = rfw::Play("rate=240\n", "", "[gameplay]\nsolid_roof=1\n");
    ASSERT_EQ(s.roofs.size(), 60u);
    for (const auto& e : s.roofs) EXPECT_EQ(e.Num("alpha"), 255u) << e.line;
}

// ---- the horn in another mod's world: nothing of its site is read

TEST(RateFixHorn, AnotherModsVehicleCodeLeavesTheHornAsShipped)
{
    struct Case {
        const char* name;
        const char* poke;
    };
    // A byte of VehicleCentral's code elsewhere, and one inside the horn's own site: the line is the
    // same, so the site was never compared.
    const Case cases[] = {{"elsewhere", "4DA000"}, {"in the site", "4DB5BF"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = rfw::Play(k240, std::string("--hacks-poke ") + c.poke, "", true);
        EXPECT_TRUE(s.HasLine("[ratefix] horn_beat: another mod owns the VehicleCentral code - OFF"));
        for (const auto& l : s.RateFixLines()) {
            EXPECT_EQ(l.find("horn_beat ON"), std::string::npos) << l;
            EXPECT_EQ(l.find("site 0x4DB5BA"), std::string::npos) << l;
            EXPECT_EQ(l.find("horn events sent"), std::string::npos) << "not installed, no row: " << l;
        }
        std::string start, end;
        for (const auto& e : s.events)
            if (e.tag == "rfbytes" && e.Get("site") == "horn") (e.Get("phase") == "start" ? start : end) = e.Get("bytes");
        ASSERT_EQ(start.size(), 12u);
        EXPECT_NE(end.substr(0, 2), "E8") << "no call of ours in the horn's site";
        if (std::string(c.poke) != "4DA000") {
            EXPECT_EQ(end, start.substr(0, 10) + "FF") << "the horn's site as the other mod left it";
            continue;
        }
        EXPECT_EQ(end, start) << "the horn's site as it came";
        // The host's horn as shipped: every 240 Hz step of the honk sends.
        const auto horns = s.CarPerWindow(0, "horn");
        EXPECT_EQ(*std::max_element(horns.begin(), horns.end()), 4);
    }
}

// ---- a host whose bytes differ at one sub-fix's site: that sub-fix's line, its sites as the
// host came, every other sub-fix on and correcting

// The quantities and events of each sub-fix, and the tolerance each keeps against 60 Hz.
struct Measure {
    const char* subFix;
    int car;  // -1: the world's
    const char* key;
    bool perWindow;     // a count summed per window, else the value at each window's end
    double tolerance;   // of `scale` (events: exact)
    double scale;       // 0: the 60 Hz run's largest value
    size_t from;
};
const Measure kMeasures[] = {
    {"rest_all", 0, "vrest", true, 0, 0, 0},
    {"rest_all", -1, "props", true, 0, 0, 0},
    {"upside_down", 2, "filter", false, 0.01, 0, 0},
    {"rest_time", 1, "filter", false, 0.01, 0, 0},
    {"accel_win", 1, "accel", false, 0.07, 0, 1},
    {"reverse_time", -1, "filter", false, 0.01, 0, 0},
    {"bounce_time", 0, "seat", false, 0.01, 0, 0},
    {"reverse_nudge", -1, "side", false, 0.05, 0, 0},
    {"joint_inertia", 0, "swing", false, 0.05, 0, 0},
    {"husk_sparks", 2, "sparks", true, 0, 0, 0},
    {"rest_typical", -1, "thr", false, 0.05, 0, 0},
    {"rail_step", -1, "rail0", false, 0.05, 0.5, 0},
    {"skid_beat", 0, "skids", true, 0, 0, 0},
    {"ai_beat", 0, "ai", true, 0, 0, 0},
    {"ai_beat", 1, "ai", true, 0, 0, 0},
    {"rpm_grid", 0, "revs", true, 0, 0, 0},
    {"traffic_smooth", -1, "t0x", false, 0.01, 10.0 / 60, 0},
    {"traffic_speed", -1, "t0v", false, 0.01, 10.0, 2},
    {"horn_beat", 0, "horn", true, 0, 0, 0},
    {"susp_grid", 1, "y", false, 0.01, 0.12, 0},
    {"coll_grid", 0, "collA", true, 0, 0, 0},
    {"coll_grid", 1, "collB", true, 0, 0, 0},
};

std::vector<double> Values(const Session& s, const Measure& m)
{
    if (m.perWindow) return m.car < 0 ? s.WorldPerWindow(m.key) : s.CarPerWindow(m.car, m.key);
    return m.car < 0 ? s.WorldAtWindowEnds(m.key) : s.CarAtWindowEnds(m.car, m.key);
}

double Error(const std::vector<double>& a, const std::vector<double>& b, size_t from)
{
    double d = 0;
    for (size_t i = from; i < a.size() && i < b.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

double Allowed(const Measure& m, const std::vector<double>& sixty)
{
    if (m.perWindow) return 0.5;  // counts: exact
    double scale = m.scale;
    if (scale <= 0)
        for (size_t i = m.from; i < sixty.size(); ++i) scale = std::max(scale, std::fabs(sixty[i]));
    return m.tolerance * scale;
}

std::map<std::string, std::string> Bytes(const Session& s, const char* phase)
{
    std::map<std::string, std::string> out;
    for (const auto& e : s.events)
        if (e.tag == "rfbytes" && e.Get("phase") == phase) out[e.Get("site")] = e.Get("bytes");
    return out;
}

struct Mismatch {
    const char* name;
    std::string args;
    std::set<std::string> off;        // the sub-fixes that stay off
    std::vector<std::string> lines;   // their lines, in the log
    std::set<std::string> spans;      // their sites, left as the host came
    size_t onLines;                   // the sub-fixes' ON lines there are then (27 with every one in)
    // The 60 Hz run's own stand-in: the same host, unless the sub-fix also acts at 60 Hz (then the
    // host whose bytes match, which the change leaves doing the same work, gives what 60 Hz gives).
    const char* sixtyArgs = nullptr;
};
void PrintTo(const Mismatch& m, std::ostream* os)
{
    *os << m.name;
}

const char kRestAllOff[] =
    "[ratefix] rest_all: DynaPhysDSG::RestTest 0x49F800 / Vehicle::RestTest 0x4EBCB0 or their vtable slots not as "
    "expected - OFF";
const std::set<std::string> kRestSlots = {"rest_slot_607F0C", "rest_slot_608074", "rest_slot_60C9FC", "rest_slot_60CCD4",
                                          "rest_slot_60CD8C", "rest_slot_60CF1C", "rest_slot_6118AC", "rest_slot_613D94",
                                          "rest_slot_6157E4", "rest_slot_615C9C", "rest_slot_6083AC"};

const Mismatch kMismatches[] = {
    // mov edi, ecx in its other encoding
    {"RestTestCode", "--host-bytes 49F805:89CF", {"rest_all"}, {kRestAllOff}, kRestSlots, 26},
    // another mod's method in a slot, which goes on into the host's
    {"RestTestSlot", "--rf-mod-slot 613D94", {"rest_all"}, {kRestAllOff}, kRestSlots, 26},
    // fmul [esi+88h]: another build weighs the sample by the spin
    {"UpsideDownSite", "--host-bytes 4EB3AC:88", {"upside_down"},
     {"[ratefix] rest_all: upside-down test sites 0x4EB3AA / 0x4EB40A not as expected - that part OFF"},
     {"upside_first", "upside_second"}, 27},
    {"RestTimeSite", "--host-bytes 4EBE59:88", {"rest_time"},
     {"[ratefix] rest_time: Vehicle::SelfRestTest at 0x4EBD90 not as expected - OFF"}, {"rest_time_first", "rest_time_second"}, 26},
    // fsubr [esi+154h]: another build's reading with the opposite sign
    {"AccelSite", "--host-bytes 4EA90C:AE", {"accel_win"},
     {"[ratefix] accel_win: Vehicle::PreSubstepUpdate 0x4EA8B0 not as expected - OFF"}, {}, 26},
    // a keep factor of 0.8
    {"ReverseFactor", "--host-bytes 617C08:CDCC4C3F", {"reverse_time"},
     {"[ratefix] reverse_time: ReverseAction::ShouldRelease 0x40BB05 not as expected - OFF"}, {"reverse_time"}, 26},
    // a gain of -0.004
    {"BounceGain", "--host-bytes 617EC4:6F1283BB", {"bounce_time"},
     {"[ratefix] bounce_time: Vehicle::BounceCharacters 0x4EB724 not as expected - OFF"}, {"bounce_time"}, 26},
    // mov al, [esi+39Eh] after the meter
    {"SkarrowTarget", "--host-bytes 4D8F64:9E", {"skarrow_window"},
     {"[ratefix] skarrow_window: SkarrowManager::HandleEvent 0x4D8F4A not as expected - OFF"}, {"skarrow"}, 26},
    // fld [esp+14h] with the scale bits of its index-less address set (the same load)
    {"NudgeSite", "--host-bytes 426138:64", {"reverse_nudge"},
     {"[ratefix] reverse_nudge: ReverseCam::Update 0x426136 not as expected - OFF"}, {"reverse_nudge"}, 26},
    // mov ecx, [edx+18h] after the roof's step
    {"RoofNeighbour", "--host-bytes 4E0AD5:18", {"roof_fade"},
     {"[ratefix] roof_fade: GeometryVehicle::Display 0x4E0AC3 not as expected - OFF"}, {"roof_fade"}, 26},
    // mov edi, ecx in its other encoding
    {"JointCode", "--host-bytes 4EEC54:89CF", {"joint_inertia"},
     {"[ratefix] joint_inertia: PhysicsJointInertialEffector::Update 0x4EEC50 / slot 0x608270 not as expected - OFF"},
     {"joint_slot"}, 26},
    {"JointSlot", "--rf-mod-slot 608270", {"joint_inertia"},
     {"[ratefix] joint_inertia: PhysicsJointInertialEffector::Update 0x4EEC50 / slot 0x608270 not as expected - OFF"},
     {"joint_slot"}, 26},
    // ret 8 at the sparks' other end
    {"SparksEnd", "--host-bytes 50716F:C20800", {"husk_sparks"},
     {"[ratefix] husk_sparks: site 0x4EB172 / 0x506FD0 not as expected - OFF"}, {"husk"}, 26},
    // mov esi, ecx in its other encoding
    {"RestTypicalSite", "--host-bytes 52C22B:89CE", {"rest_typical"},
     {"[ratefix] rest_typical: site 0x52C22A not as expected - OFF"}, {"rest_typical"}, 26},
    // mov al, [esi+7]
    {"RailFinalize", "--host-bytes 425553:07", {"rail_step"},
     {"[ratefix] rail_step: RailCam::FinalizeRailPosition 0x425550 or its callers not as expected - OFF"},
     {"rail_a", "rail_b"}, 26},
    // mov al, [esi+292h]
    {"SkidSite", "--host-bytes 4EB18B:92", {"skid_beat"}, {"[ratefix] skid_beat: site 0x4EB189 not as expected - OFF"},
     {"skid"}, 26},
    // cmp [edi+3B8h], 9
    {"AiCode", "--host-bytes 410C59:09", {"ai_beat"},
     {"[ratefix] ai_beat: VehicleAI / ChaseAI / WaypointAI Update or their vtable slots not as expected - OFF"},
     {"ai_slot_vehicle", "ai_slot_chase", "ai_slot_waypoint"}, 26},
    {"AiSlot", "--rf-mod-slot 615F78", {"ai_beat"},
     {"[ratefix] ai_beat: VehicleAI / ChaseAI / WaypointAI Update or their vtable slots not as expected - OFF"},
     {"ai_slot_vehicle", "ai_slot_chase", "ai_slot_waypoint"}, 26},
    // fld [ecx+148h]
    {"RevsCode", "--host-bytes 4EC283:48", {"rpm_grid"}, {"[ratefix] rpm_grid: site 0x4EAEA5 / 0x4EC280 not as expected - OFF"},
     {"rpm"}, 26},
    // mov ecx, eax in its other encoding
    {"TrafficEntry", "--host-bytes 4E80B4:89C1", {"traffic_smooth"},
     {"[ratefix] traffic_smooth: site 0x4E80AE / history layout not as expected - OFF"}, {"traffic_smooth"}, 26, ""},
    // fdiv [esp+0F8h]
    {"SpeedSite", "--host-bytes 4E817C:F8", {"traffic_speed"}, {"[ratefix] traffic_speed: site 0x4E8179 not as expected - OFF"},
     {"traffic_speed"}, 26},
    // or ebx, ebx for test ebx, ebx
    {"IconSite", "--host-bytes 44695E:09", {"icon_time"}, {"[ratefix] icon_time: site 0x44695E not as expected - OFF"},
     {"icon"}, 26},
    // mov edx, eax in its other encoding
    {"HornSite", "--host-bytes 4DB5C5:89C2", {"horn_beat"}, {"[ratefix] horn_beat: site 0x4DB5BA not as expected - OFF"},
     {"horn"}, 26},
    // ret 4 at the suspension's other end; nothing else needs the integration site, which stays
    // as it came
    {"SuspensionEnd", "--host-bytes 4E498D:04", {"susp_grid"}, {"[ratefix] susp_grid: site 0x4E4EEA / 0x4E4890 not as expected - OFF"},
     {"susp", "integration"}, 26},
    // another AddForce in the body's slot: no integration hook, so no suspension grid
    {"AddForceSlot", "--rf-mod-slot 5F3BE4", {"susp_grid"},
     // the slot's value as the stand-in recorded it, for the ********
     {"[ratefix] integration site 0x4E5004 or AddForce slot (********) not as expected - not patched",
      "[ratefix] susp_grid: site 0x4E4EEA / 0x4E4890 not as expected - OFF"},
     {"integration", "susp"}, 26},
    // ret 8 for the second pass's ret 0Ch
    {"CollisionEnd", "--host-bytes 51855D:08", {"coll_grid"}, {"[ratefix] coll_grid: sites 0x5190E7 / 0x5188AE not as expected - OFF"},
     {"coll_a", "coll_b"}, 25},
    // fld [ecx+18h] in a wheel's reach
    {"WheelReach", "--host-bytes 4F1662:18", {"wheel_hold"},
     {"[ratefix] wheel_hold: site 0x4E4E9A / 0x4E5610 not as expected - OFF. With coll_grid on, cars lose wheel contact "
      "on ramps between beats: set [modeB] coll_grid = 0 if driving on ramps feels wrong."},
     {"wheel"}, 25},
    // mov [esp+0Ch], eax after the rebound
    {"ReboundStore", "--host-bytes 522BD8:0C", {"bounce_fix"}, {"[ratefix] bounce_fix: site 0x522BBD / 0x522BCF not as expected - OFF"},
     {"rebound"}, 26},
};

class RateFixMismatchWorld : public testing::TestWithParam<Mismatch> {};

TEST_P(RateFixMismatchWorld, LeavesItsSubFixOffAndEveryOtherOn)
{
    const Mismatch& m = GetParam();
    const Session fixed = rfw::Play(k240, m.args);
    const Session sixty = rfw::Play("rate=60\nbounce_fix=1\n", m.sixtyArgs ? m.sixtyArgs : m.args);
    ASSERT_EQ(fixed.steps.size(), 240u);
    int changes = 0;
    for (const auto& e : fixed.events)
        if (e.tag == "hostbytes" || e.tag == "rfmodslot") {
            ++changes;
            EXPECT_EQ(e.Get("ok"), "1") << e.line;
        }
    EXPECT_EQ(changes, 1);

    // The lines: each OFF line once, and an ON line for every sub-fix but those left off. A slot
    // another mod holds shows its value.
    std::string modSlot;
    for (const auto& e : fixed.events)
        if (e.tag == "rfmodslot") modSlot = e.Get("value");
    for (std::string line : m.lines) {
        const size_t at = line.find("********");
        if (at != std::string::npos) line.replace(at, 8, modSlot);
        EXPECT_EQ(fixed.LineCount(line), 1u) << line;
    }
    size_t on = 0;
    for (const auto& l : fixed.RateFixLines()) on += l.find(" ON") != std::string::npos;
    EXPECT_EQ(on, m.onLines) << "every other sub-fix is on";

    // Its sites as the host came; every other sub-fix's written.
    const auto start = Bytes(fixed, "start"), end = Bytes(fixed, "end");
    ASSERT_FALSE(start.empty());
    for (const auto& [site, bytes] : start) {
        SCOPED_TRACE(site);
        if (m.spans.count(site)) {
            EXPECT_EQ(end.at(site), bytes) << "left as the host came";
        } else {
            EXPECT_NE(end.at(site), bytes) << "another sub-fix's site, written";
        }
    }

    // Its own measures as shipped, off the 60 Hz run (at least one of them twice the tolerance
    // out); every other one corrected.
    std::map<std::string, double> worst;
    for (const Measure& me : kMeasures) {
        SCOPED_TRACE(std::string(me.subFix) + " " + me.key);
        const auto a = Values(fixed, me), b = Values(sixty, me);
        const double ratio = Error(a, b, me.from) / Allowed(me, b);
        if (m.off.count(me.subFix)) worst[me.subFix] = std::max(worst[me.subFix], ratio);
        else EXPECT_LE(ratio, 1.0) << "corrected";
    }
    for (const auto& [subFix, ratio] : worst) EXPECT_GE(ratio, 2.0) << subFix << " is not corrected";
    if (m.off.count("wheel_hold")) {
        int lost = 0;
        for (size_t w = 0; w < fixed.windows.size(); ++w)
            for (unsigned step : fixed.windows[w])
                lost += fixed.Car(step, 0, "ramp") != sixty.Car(sixty.windows[w].front(), 0, "ramp");
        EXPECT_GE(lost, 12) << "the ramp's contact lost between beats";
    }
    if (m.off.count("roof_fade")) {
        EXPECT_EQ(fixed.roofs.back().Num("alpha"), 255u - 60u) << "one unit per drawn frame";
    }
}

INSTANTIATE_TEST_SUITE_P(RateFix, RateFixMismatchWorld, testing::ValuesIn(kMismatches),
                         [](const testing::TestParamInfo<Mismatch>& p) { return std::string(p.param.name); });

// ---- full tables: 41 cars integrated, 33 of them pulling

TEST(RateFixTables, FullTablesSayItOnceAndTheExtraCarsKeepTheHostsOwnWays)
{
    const Session s = rfw::Play("rate=240\nliftoff_hold_ms=10\n", "--rf-cars 30 --rf-extra 11 --rf-pull 33 --rf-lift --rf-quiet");
    EXPECT_EQ(s.LineCount("[ratefix] susp_grid: more than 40 cars at once - extra cars keep per-step suspension"), 1u);
    EXPECT_EQ(s.LineCount("[ratefix] lift-off hold: more than 32 cars at once - extra cars skipped"), 1u);
    bool noSlot = false;
    for (const auto& l : s.log)
        if (l.rfind("[ratefix] susp_grid: ", 0) == 0 && l.find(" without a slot") != std::string::npos)
            noSlot = l.find(", 0 without a slot") == std::string::npos;
    EXPECT_TRUE(noSlot) << "the 41st car's steps without a slot are counted";
}

// ---- the lift-off hold: a wheel that leaves the ground keeps its pull for the hold time

TEST(RateFixLiftoff, AWheelThatLeavesTheGroundKeepsItsPullForTheHoldTime)
{
    const Session s = rfw::Play("rate=240\ncoll_grid=0\nliftoff_hold_ms=10\n", "--rf-lift --rf-pull 1");
    EXPECT_TRUE(s.HasLine("[ratefix] lift-off hold ON: 10.00 ms ([modeB] liftoff_hold_ms). Experimental."));
    ASSERT_FALSE(s.forces.empty()) << "car 0 drives off the ramp's end";
    // Per car and wheel (its point), the pulls on the steps after it left: the whole pull it had
    // while the hold outlasts the step, then its share. Car 0's springs pull with 20.
    std::map<std::string, std::vector<const rec::Event*>> byWheel;
    for (const auto& f : s.forces) byWheel[f.Get("car") + ":" + f.Get("x") + "," + f.Get("z")].push_back(&f);
    int carZeroWheels = 0;
    for (const auto& [wheel, pulls] : byWheel) {
        SCOPED_TRACE(wheel);
        double hold = 10, pull = 0;
        for (size_t k = 0; k < pulls.size(); ++k) {
            const unsigned n = static_cast<unsigned>(pulls[k]->Num("n"));
            const double fy = strtod(pulls[k]->Get("fy").c_str(), nullptr);
            if (k == 0 || pulls[k]->Num("n") != pulls[k - 1]->Num("n") + 1) hold = 10, pull = fy;  // it left
            const double ms = s.steps[n - 1].ms;
            EXPECT_NEAR(fy, pull * std::min(1.0, hold / ms), 1e-4 * std::fabs(pull)) << "step " << n;
            hold -= ms;
            ASSERT_GT(hold, -ms) << "no pull after the hold";
        }
        if (wheel.rfind("0:", 0) == 0) {
            ++carZeroWheels;
            EXPECT_NEAR(strtod(pulls.front()->Get("fy").c_str(), nullptr), -20.0, 1e-4);
        }
    }
    EXPECT_GE(carZeroWheels, 2) << "car 0's front wheels leave the ramp's end";
    bool row = false;
    for (const auto& l : s.RateFixLines())
        row = row || (l.rfind("[ratefix] this session: ", 0) == 0 &&
                      l.find(", " + std::to_string(s.forces.size()) + " held lift-off pulls (hold 10.00 ms).") != std::string::npos);
    EXPECT_TRUE(row) << "the report counts every held pull";
}

TEST(RateFixLiftoff, TheHoldIsCappedAt17MsAndInertAt60Hz)
{
    const Session capped = rfw::Play("rate=240\ncoll_grid=0\nliftoff_hold_ms=30\n", "--rf-lift --rf-pull 1");
    EXPECT_TRUE(capped.HasLine("[ratefix] lift-off hold ON: 17.00 ms ([modeB] liftoff_hold_ms). Experimental."));
    const Session sixty = rfw::Play("rate=60\ncoll_grid=0\nliftoff_hold_ms=10\n", "--rf-lift --rf-pull 1");
    EXPECT_TRUE(sixty.forces.empty()) << "no pull is held at 60 Hz";
}

}  // namespace
