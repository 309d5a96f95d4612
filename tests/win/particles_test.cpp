// Particle timing with the real DLL in the stand-in, whose coins, HUD coin element, sparkles, gags
// and damaged car are updated every frame with the frame's ms (particles.cpp): at 30, 60, 144 and
// 240 frames a second a collected coin arrives on the same 60 Hz tick as the rules' 17/17/16 ms
// clock gives, the counters and the spawners step once per tick, drawn coins move on every frame
// between ticks, the sparkle pool takes its size at the next level load, and each site whose bytes
// differ is left as it came with its line. Expected values come from the stand-in's record and the
// clock's rules: after T ms of frames the clock has run floor(3T / 50) ticks.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"

namespace {

constexpr char kMismatch[] = "[particles] retail signature set mismatch - no particle hooks installed.";
constexpr char kSmokeOn[] =
    "[particles] AddSmoke producer gate INSTALLED - damage smoke now spawns once per fixed sparkle tick instead of once "
    "per rendered frame.";
constexpr char kSmokeOff[] =
    "[particles] AddSmoke producer gate NOT installed (signature mismatch) - damage smoke now spawns once per fixed "
    "sparkle tick instead of once per rendered frame.";
constexpr char kGagOn[] =
    "[particles] gag sparkle gate INSTALLED - the twinkle round a gag spawns at its 60 fps density at any frame rate.";
constexpr char kGagOff[] =
    "[particles] gag sparkle gate NOT installed (signature mismatch) - the twinkle round a gag spawns at its 60 fps "
    "density at any frame rate.";
constexpr char kPool600[] =
    "[particles] sparkle pool: 600 from the next level load (the game ships 150) - engine smoke, sparks and coin "
    "sparkles share it.";
constexpr char kPoolMismatch[] = "[particles] Sparkle::Init does not match retail - the sparkle pool stays at 150.";
constexpr char kSummaryOn[] =
    "[particles] fixed-60 hooks update/render/hud/sparkle=1/1/1/1 (grouped commit), ON; HUD glint radial scale "
    "0.25->0.10 OK.";
constexpr char kSummaryOff[] =
    "[particles] fixed-60 hooks update/render/hud/sparkle=1/1/1/1 (grouped commit), off ([gameplay] particle_timing = "
    "0); HUD glint radial scale 0.25->0.10 OK.";
constexpr char kSummaryNoGlint[] =
    "[particles] fixed-60 hooks update/render/hud/sparkle=1/1/1/1 (grouped commit), ON; HUD glint radial scale "
    "0.25->0.10 NOT APPLIED.";

// The shipped bytes at the sites, as the stand-in's record spells them.
const std::map<std::string, std::string> kShipped = {
    {"coins", "83EC48DB4424508B44244CD80D047C61"},  {"render", "0FBF43200FBF4B242BC183EC6485C00F"},
    {"hud", "8B4C24048B410883EC7485C00F842A04"},    {"sparkle", "83EC0C85C089442408DB442408557D06"},
    {"smoke", "D944241083EC20D81DE87B6100DFE0"},   {"gag", "53568BD88BF1E8"},
    {"pool", "0FB77E088BC76BC02C"},                 {"glint", "D80D887C6100"},
};

// The coin model of the stand-in: speed gained per update, moved by speed times the ms.
constexpr float kCoinAccel = 0.0005f;
constexpr double kCarSpeed = 0.03;

// How many 60 Hz ticks after its collection a coin starting `distance` away arrives, with the
// ticks' ms in turn from the pattern's index `phase`.
int TicksToArrive(float distance, int phase)
{
    static const unsigned kPattern[3] = {17, 17, 16};
    float speed = 0, d = distance;
    for (int j = 1; j < 10000; ++j) {
        speed += kCoinAccel;
        const float step = speed * static_cast<float>(kPattern[(phase + j - 1) % 3]);
        if (d <= step) return j;
        d -= step;
    }
    return -1;
}

uint64_t Ticks(uint64_t ms)
{
    return 3 * ms / 50;
}

struct Frame {
    unsigned ms;
    uint64_t t;
    int counter, hud;
    double glint;
    unsigned inUse;
};

struct Session {
    game::Play play;
    std::vector<Frame> frames;
    std::map<int, double> drawnX0;  // by frame
    std::vector<rec::Event> arrived, gags, smoke, inits;
    rec::Event end, sites;
};

Session Play(const std::string& ini, const std::string& args)
{
    harness::GameDir dir;
    Session s;
    s.play = game::Run(dir, ini, "--particles " + args);
    for (const auto& e : s.play.events) {
        if (e.tag == "pframe")
            s.frames.push_back({static_cast<unsigned>(e.Num("ms")), e.Num("t"), std::stoi(e.Get("counter")),
                                std::stoi(e.Get("hud")), std::stod(e.Get("glint")), static_cast<unsigned>(e.Num("in_use"))});
        else if (e.tag == "coin_draw")
            s.drawnX0[static_cast<int>(e.Num("n"))] = std::stod(e.Get("x0"));
        else if (e.tag == "coin_arrived")
            s.arrived.push_back(e);
        else if (e.tag == "gag")
            s.gags.push_back(e);
        else if (e.tag == "smoke")
            s.smoke.push_back(e);
        else if (e.tag == "sparkle_init")
            s.inits.push_back(e);
    }
    if (auto e = rec::First(s.play.events, "particleend")) s.end = *e;
    if (auto e = rec::First(s.play.events, "particlesites")) s.sites = *e;
    return s;
}

std::string Frames(double fps, double seconds)
{
    char text[64];
    snprintf(text, sizeof text, "--fps %g --frames %d", fps, static_cast<int>(fps * seconds));
    return text;
}

void ExpectCallersKept(const Session& s)
{
    EXPECT_GT(s.end.Num("checks"), 0u);
    EXPECT_EQ(s.end.Num("bad"), 0u) << s.end.Get("first");
}

// ---- the fixed clock at four frame rates

class ParticleRates : public testing::TestWithParam<int> {};

TEST_P(ParticleRates, CoinsArriveOnTheirSixtyHertzTickAndTheCountersStepOncePerTick)
{
    const int fps = GetParam();
    const Session s = Play("", Frames(fps, 2.2));
    ASSERT_TRUE(s.play.Ended());
    ASSERT_TRUE(s.play.Logged(kSummaryOn));
    ExpectCallersKept(s);
    ASSERT_FALSE(s.frames.empty());

    // Coin 0 is collected 30 units away after 166 ms of frames (9 ticks done, the next of 17 ms),
    // coin 1 20 units away after 500 ms (30 ticks done, the next of 17 ms). Each of the host's
    // updates is one tick: the update that moves it home is the tick the rules give.
    const struct {
        int coin;
        uint64_t ticksBefore;
        float distance;
    } kCoins[] = {{0, 9, 30.0f}, {1, 30, 20.0f}};
    ASSERT_EQ(s.arrived.size(), 2u);
    for (const auto& c : kCoins) {
        SCOPED_TRACE(c.coin);
        const rec::Event& a = s.arrived[static_cast<size_t>(c.coin)];
        ASSERT_EQ(a.Num("coin"), static_cast<unsigned>(c.coin));
        const uint64_t tick = c.ticksBefore + static_cast<uint64_t>(TicksToArrive(c.distance, static_cast<int>(c.ticksBefore % 3)));
        EXPECT_NEAR(static_cast<double>(a.Num("updates")), static_cast<double>(tick), 1.0);
        // Drawn in the frame that ran that tick: its end no earlier than the tick, within a frame.
        const double tickMs = static_cast<double>(tick) * 50.0 / 3.0;
        const Frame& f = s.frames.at(a.Num("n") - 1);
        EXPECT_GE(static_cast<double>(a.Num("t")) + 17.0, tickMs);
        EXPECT_LE(static_cast<double>(a.Num("t")), tickMs + f.ms + 17.0);
    }

    // The render's counter and the HUD element's: one step at the first render, then one per tick.
    const uint64_t ticksFirst = Ticks(s.frames.front().t), ticksLast = Ticks(s.frames.back().t);
    EXPECT_EQ(1000 - s.frames.back().counter, static_cast<int>(1 + ticksLast - ticksFirst));
    EXPECT_EQ(1000 - s.frames.back().hud, static_cast<int>(1 + ticksLast - ticksFirst));
    // The HUD glint drawn with the fix's radial scale: the element's radius 2.0 x 0.10.
    EXPECT_NEAR(s.frames.back().glint, 0.2, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(FramesPerSecond, ParticleRates, testing::Values(30, 60, 144, 240),
                         [](const testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "fps"; });

TEST(ParticleVanilla, WithTheFixOffCoinsFlyFasterAndTheCountersStepEveryFrame)
{
    const Session s = Play("[gameplay]\nparticle_timing=0\n", Frames(240, 2.2));
    ASSERT_TRUE(s.play.Ended());
    ASSERT_TRUE(s.play.Logged(kSummaryOff));
    ExpectCallersKept(s);
    ASSERT_EQ(s.arrived.size(), 2u);
    // 240 updates a second gain speed four times as fast: coin 0 home in well under the ticks' time.
    const double tickMs = (9 + TicksToArrive(30.0f, 0)) * 50.0 / 3.0;
    EXPECT_LT(static_cast<double>(s.arrived[0].Num("t")), tickMs - 300.0);
    EXPECT_EQ(s.end.Num("coin_updates"), s.frames.size());
    EXPECT_EQ(1000 - s.frames.back().counter, static_cast<int>(s.frames.size()));
    EXPECT_EQ(1000 - s.frames.back().hud, static_cast<int>(s.frames.size()));
    EXPECT_NEAR(s.frames.back().glint, 0.5, 1e-5) << "the host's own radial scale";
}

// ---- a hitch

TEST(ParticleHitch, AThreeSecondFrameRunsOneHundredTwentyTicksThenTheRestOnceAndPassesTheSparklesThrough)
{
    const Session s = Play("", "--fps 60 --frames 60 --stall-at 30 --stall-ms 3000");
    ASSERT_TRUE(s.play.Ended());
    ExpectCallersKept(s);
    std::vector<unsigned> coinMs, sparkleMs;
    for (const auto& e : s.play.events) {
        if (e.tag == "coin_update" && e.Num("n") == 30) coinMs.push_back(static_cast<unsigned>(e.Num("ms")));
        if (e.tag == "sparkle_update" && e.Num("n") == 30) sparkleMs.push_back(static_cast<unsigned>(e.Num("ms")));
    }
    // The clock held 3 x T mod 50 thirds before the hitch (no tick was ever cut short before it).
    const uint64_t before = 3 * s.frames.at(28).t % 50;
    const unsigned rest = static_cast<unsigned>((before + 3 * 3000 - 120 * 50) / 3);
    ASSERT_EQ(coinMs.size(), 121u);
    for (size_t i = 0; i < 120; ++i) ASSERT_TRUE(coinMs[i] == 16 || coinMs[i] == 17) << i;
    EXPECT_EQ(coinMs.back(), rest);
    EXPECT_EQ(s.play.Count("[particles] CoinManager catch-up exceeded 120 fixed steps; collapsing remaining " +
                           std::to_string(rest) + " ms once."),
              1);
    ASSERT_EQ(sparkleMs.size(), 1u);
    EXPECT_EQ(sparkleMs[0], 3000u);
    EXPECT_EQ(s.play.Count("[particles] Sparkle discontinuity 3000 ms passed through once; fixed clock reset."), 1);
    // After it both clocks go on from nothing left over: the next frame's 17 ms is one tick each.
    int after = 0;
    for (const auto& e : s.play.events)
        if (e.tag == "coin_update" && e.Num("n") == 31) ++after;
    EXPECT_EQ(after, s.frames.at(30).ms * 3 >= 50 ? 1 : 0);
}

// ---- interpolation

struct InterpCase {
    const char* name;
    const char* ini;
    bool interpolated;
};

class CoinInterpolation : public testing::TestWithParam<InterpCase> {};

TEST_P(CoinInterpolation, DrawnCoinsMoveOnEveryFrameBetweenTicksAndTheHostKeepsItsOwn)
{
    const InterpCase& c = GetParam();
    const Session s = Play(c.ini, Frames(240, 2.2));
    ASSERT_TRUE(s.play.Ended());
    ExpectCallersKept(s);
    ASSERT_EQ(s.arrived.size(), 2u);
    // The host's positions are its own whatever is drawn: coin 0 home on its tick either way.
    EXPECT_NEAR(static_cast<double>(s.arrived[0].Num("updates")), 9.0 + TicksToArrive(30.0f, 0), 1.0);
    // From two ticks after coin 0's collection (240 frames a second: 4 ms frames, the collection
    // at frame 40) to the frame before it arrives.
    const int from = 40 + 10, to = static_cast<int>(s.arrived[0].Num("n")) - 1;
    ASSERT_GT(to - from, 100);
    int still = 0, ticks = 0;
    for (int n = from; n <= to; ++n) {
        still += s.drawnX0.at(n) == s.drawnX0.at(n - 1) ? 1 : 0;
        ticks += Ticks(s.frames[static_cast<size_t>(n - 1)].t) != Ticks(s.frames[static_cast<size_t>(n - 2)].t) ? 1 : 0;
    }
    if (c.interpolated) {
        EXPECT_EQ(still, 0) << "a drawn coin stood still between ticks";
    } else {
        EXPECT_EQ(to - from + 1 - still, ticks) << "the drawn coin moves on the tick frames only";
    }
    // The report counts an interpolation per moving coin per frame drawn between ticks.
    EXPECT_EQ(s.play.CountStarting("[particles] ") > 0, true);
    int interpolationLines = 0;
    for (const std::string& line : rec::Starting(s.play.log, "[particles] "))
        interpolationLines += line.find("coin-slot interpolations this session") != std::string::npos ? 1 : 0;
    EXPECT_EQ(interpolationLines, c.interpolated ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CoinInterpolation,
                         testing::Values(InterpCase{"On", "", true},
                                         InterpCase{"Off", "[modeB]\ninterpolate_coins=0\n", false}),
                         [](const testing::TestParamInfo<InterpCase>& p) { return p.param.name; });

// ---- gags and smoke

class ParticleSpawners : public testing::TestWithParam<int> {};

TEST_P(ParticleSpawners, GagRoundsAndSmokeOncePerTickTheSmokeGivenTheCarsMovementPerTick)
{
    const int fps = GetParam();
    const Session s = Play("", Frames(fps, 1.0) + " --particle-gags --particle-smoke");
    ASSERT_TRUE(s.play.Ended());
    ASSERT_TRUE(s.play.Logged(kGagOn));
    ASSERT_TRUE(s.play.Logged(kSmokeOn));
    ExpectCallersKept(s);
    // The sparkle clock's ticks when each frame's spawners ran: its update runs first.
    std::vector<uint64_t> tickAt;
    for (const Frame& f : s.frames) tickAt.push_back(Ticks(f.t));
    std::set<uint64_t> distinct(tickAt.begin(), tickAt.end());
    std::map<std::string, int> perGag;
    for (const auto& g : s.gags) perGag[g.Get("gag")] += 1;
    EXPECT_EQ(perGag["1000"], static_cast<int>(distinct.size()));
    EXPECT_EQ(perGag["1010"], static_cast<int>(distinct.size()));
    ASSERT_EQ(s.smoke.size(), distinct.size());
    // Each puff after the first: the car's movement (0.03 units a ms) over the ticks since the last.
    long given = 0, kept = 0;
    for (size_t i = 0; i < s.smoke.size(); ++i) {
        const size_t n = s.smoke[i].Num("n") - 1;
        const double vx = std::stod(s.smoke[i].Get("vx"));
        if (i == 0) {
            EXPECT_NEAR(vx, kCarSpeed * s.frames[n].ms, 1e-4) << "the car's first puff keeps the game's own";
            ++kept;
            continue;
        }
        const size_t p = s.smoke[i - 1].Num("n") - 1;
        const uint64_t d = tickAt[n] - tickAt[p];
        ASSERT_GE(d, 1u);
        ASSERT_LE(d, 4u);
        EXPECT_NEAR(vx, kCarSpeed * static_cast<double>(s.frames[n].t - s.frames[p].t) / static_cast<double>(d), 1e-3)
            << "puff " << i;
        ++given;
    }
    const long held = 2 * static_cast<long>(s.frames.size()) - 2 * static_cast<long>(distinct.size());
    EXPECT_TRUE(s.play.Logged("[particles] gag sparkles: " + std::to_string(2 * distinct.size()) +
                              " call(s) passed on the 60 Hz tick, " + std::to_string(held) +
                              " extra per-frame call(s) held back."));
    EXPECT_TRUE(s.play.Logged("[particles] damage smoke: " + std::to_string(given) +
                              " spawn(s) given the car's movement over the tick, " + std::to_string(kept) +
                              " kept the game's own (a car's first puff)."));
}

INSTANTIATE_TEST_SUITE_P(FramesPerSecond, ParticleSpawners, testing::Values(30, 144, 240),
                         [](const testing::TestParamInfo<int>& p) { return std::to_string(p.param) + "fps"; });

TEST(ParticleSpawnersVanilla, WithTheFixOffEveryFrameSpawns)
{
    const Session s = Play("[gameplay]\nparticle_timing=0\n", Frames(240, 0.5) + " --particle-gags --particle-smoke");
    ASSERT_TRUE(s.play.Ended());
    EXPECT_EQ(s.gags.size(), 2 * s.frames.size());
    ASSERT_EQ(s.smoke.size(), s.frames.size());
    for (size_t i = 0; i < s.smoke.size(); ++i)
        EXPECT_NEAR(std::stod(s.smoke[i].Get("vx")), kCarSpeed * s.frames[i].ms, 1e-4);
    EXPECT_EQ(s.play.CountStarting("[particles] gag sparkles:") + s.play.CountStarting("[particles] damage smoke:"), 0);
}

// ---- the menu

TEST(ParticleMenu, TheMasterSwitchOffGivesTheGamesOwnUpdatesBackAndOnTheFixedClockAgain)
{
    constexpr int kMenuKey = 0x9A;
    char args[400];
    snprintf(args, sizeof args,
             "%s --key-down %d@100 --hold-key \"0x25@100=[master] whole mod -> OFF (full vanilla)\" "
             "--hold-key \"0x27@200=[master] whole mod -> ON (settings restored)\"",
             Frames(240, 1.25).c_str(), kMenuKey);
    const Session s = Play("[hotkeys]\nmenu=" + std::to_string(kMenuKey) + "\n", args);
    ASSERT_TRUE(s.play.Ended());
    ASSERT_TRUE(s.play.Logged("[master] whole mod -> ON (settings restored)"));
    ExpectCallersKept(s);
    // The host's coin updates by frame: one a tick while on, one a frame while off.
    std::map<int, int> updates;
    for (const auto& e : s.play.events)
        if (e.tag == "coin_update") updates[static_cast<int>(e.Num("n"))] += 1;
    // Off is seen by the host's own radial scale in the glint (the switch sets the live flag, then
    // the scale, from the service thread): a frame counts as off when it and both its neighbours
    // drew it, so that none that the switch met half-way counts.
    const auto hostScale = [&](int n) {
        return n >= 1 && n <= static_cast<int>(s.frames.size()) && s.frames[static_cast<size_t>(n - 1)].glint > 0.4;
    };
    int ticksOn = 0, framesOn = 0, off = 0, offFrames = 0;
    for (int n = 1; n <= static_cast<int>(s.frames.size()); ++n) {
        if (hostScale(n) && hostScale(n - 1) && hostScale(n + 1)) {
            ++offFrames;
            off += updates[n] == 1 ? 1 : 0;
        } else if (n < 100) {
            EXPECT_FALSE(hostScale(n)) << "frame " << n;
            ++framesOn;
            ticksOn += updates[n];
        }
    }
    EXPECT_GT(offFrames, 0) << "the master switch turned the fix off";
    EXPECT_EQ(off, offFrames) << "one update a frame while off";
    EXPECT_EQ(static_cast<uint64_t>(ticksOn), Ticks(s.frames[98].t)) << "one update a tick while on";
    EXPECT_LT(ticksOn, framesOn);
    EXPECT_NEAR(s.frames.back().glint, 0.2, 1e-5) << "on again: the fix's radial scale";
    EXPECT_LT(updates[static_cast<int>(s.frames.size())] + updates[static_cast<int>(s.frames.size()) - 1] +
                  updates[static_cast<int>(s.frames.size()) - 2] + updates[static_cast<int>(s.frames.size()) - 3],
              4)
        << "on again: the fixed clock's ticks, fewer than the frames";
}

// ---- the sparkle pool

struct PoolCase {
    const char* name;
    const char* ini;
    const char* args;
    unsigned count;
    const char* line;  // the install's pool line, or none
    bool patched;
    unsigned peak;
};

class SparklePool : public testing::TestWithParam<PoolCase> {};

TEST_P(SparklePool, TheCountSparkleInitAllocatesAndTheCensusOfWhatIsInUse)
{
    const PoolCase& c = GetParam();
    const Session s = Play(c.ini, std::string("--frames 40 --sparkle-fill 400 --sparkle-init-at 20 ") + c.args);
    ASSERT_TRUE(s.play.Ended());
    ASSERT_EQ(s.inits.size(), 2u);
    for (const auto& init : s.inits) {
        EXPECT_EQ(init.Num("count"), c.count);
        EXPECT_EQ(init.Num("word"), c.count) << "the manager's count";
        EXPECT_EQ(init.Num("bytes"), 44u * c.count);
    }
    EXPECT_EQ(s.play.Count(kPool600), c.line == kPool600 ? 1 : 0);
    EXPECT_EQ(s.play.Count(kPoolMismatch), c.line == kPoolMismatch ? 1 : 0);
    const std::string pool = s.sites.Get("pool");
    ASSERT_EQ(pool.size(), 18u);
    EXPECT_EQ(pool.substr(12), "6BC02C");
    EXPECT_EQ(pool.substr(0, 2), c.patched ? "E8" : "0F");
    // Every census check saw the filled entries, the same from the first frame on.
    for (const Frame& f : s.frames) ASSERT_EQ(f.inUse, c.peak);
    const auto lines = rec::Starting(s.play.log, "[particles] sparkle pool: " + std::to_string(c.count) + " in size");
    ASSERT_EQ(lines.size(), 1u);
    unsigned size = 0, peak = 0;
    unsigned long full = 0, checks = 0, over = 0;
    ASSERT_EQ(sscanf(lines[0].c_str(),
                     "[particles] sparkle pool: %u in size, peak %u in use; %lu of %lu checks found it completely full, "
                     "%lu found more than the game's own 150 in use.",
                     &size, &peak, &full, &checks, &over),
              5)
        << lines[0];
    EXPECT_EQ(peak, c.peak);
    EXPECT_GE(checks, 1u);
    EXPECT_EQ(full, c.peak >= c.count ? checks : 0u);
    EXPECT_EQ(over, c.peak > 150 ? checks : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SparklePool,
    testing::Values(PoolCase{"Raised", "[gameplay]\nsparkle_pool=600\n", "", 600, kPool600, true, 400},
                    PoolCase{"Shipped", "[gameplay]\nsparkle_pool=150\n", "", 150, nullptr, false, 150},
                    PoolCase{"OtherBuild", "[gameplay]\nsparkle_pool=600\n", "--particles-foreign pool", 150,
                             kPoolMismatch, false, 150}),
    [](const testing::TestParamInfo<PoolCase>& p) { return p.param.name; });

// ---- sites whose bytes differ

struct SiteCase {
    const char* name;
    const char* foreign;
    const char* line;       // the line of the site left as it came
    bool fixed60;           // one of the four: no particle hook at all
};

class ParticleSites : public testing::TestWithParam<SiteCase> {};

TEST_P(ParticleSites, ASiteThatDiffersIsLeftAsItCameWithItsLine)
{
    const SiteCase& c = GetParam();
    const Session s =
        Play("", Frames(144, 0.5) + " --particle-gags --particle-smoke --particles-foreign " + c.foreign);
    ASSERT_TRUE(s.play.Ended());
    ExpectCallersKept(s);
    EXPECT_TRUE(s.play.Logged(c.line));
    // The other build's site holds its own bytes; with one of the four fixed-60 sites so, every
    // other site is as it came; else the hooks' jumps, the pool's call and the glint's operand
    // went in.
    for (const auto& [site, bytes] : kShipped) {
        SCOPED_TRACE(site);
        const std::string now = s.sites.Get(site);
        ASSERT_EQ(now.size(), bytes.size());
        if (site == c.foreign) {
            EXPECT_NE(now, bytes);
        } else if (c.fixed60) {
            EXPECT_EQ(now, bytes);
        } else if (site == "pool") {
            EXPECT_EQ(now.substr(0, 2), "E8");
        } else if (site == "glint") {
            EXPECT_EQ(now.substr(0, 4), "D80D");
            EXPECT_NE(now, bytes);
        } else {
            EXPECT_EQ(now.substr(0, 2), "E9");
        }
    }
    const size_t frames = s.frames.size();
    if (c.fixed60) {
        const auto lines = rec::Starting(s.play.log, "[particles] ");
        EXPECT_EQ(lines.size(), 1u) << "only the mismatch line: " << (lines.size() > 1 ? lines[1] : "");
        EXPECT_EQ(s.end.Num("coin_updates"), frames);
        EXPECT_EQ(s.end.Num("sparkle_updates"), frames);
        EXPECT_EQ(1000 - s.frames.back().counter, static_cast<int>(frames));
        EXPECT_EQ(s.gags.size(), 2 * frames);
        EXPECT_EQ(s.smoke.size(), frames);
        EXPECT_NEAR(s.frames.back().glint, 0.5, 1e-5);
        return;
    }
    EXPECT_LT(s.end.Num("coin_updates"), frames) << "the fixed clock went in";
    EXPECT_EQ(s.gags.size() == 2 * frames, std::string(c.foreign) == "gag");
    EXPECT_EQ(s.smoke.size() == frames, std::string(c.foreign) == "smoke");
    EXPECT_NEAR(s.frames.back().glint, std::string(c.foreign) == "glint" ? 0.5 : 0.2, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParticleSites,
                         testing::Values(SiteCase{"CoinUpdate", "coins", kMismatch, true},
                                         SiteCase{"CoinRender", "render", kMismatch, true},
                                         SiteCase{"HudElement", "hud", kMismatch, true},
                                         SiteCase{"SparkleUpdate", "sparkle", kMismatch, true},
                                         SiteCase{"Smoke", "smoke", kSmokeOff, false},
                                         SiteCase{"Gag", "gag", kGagOff, false},
                                         SiteCase{"Glint", "glint", kSummaryNoGlint, false}),
                         [](const testing::TestParamInfo<SiteCase>& p) { return p.param.name; });

}  // namespace
