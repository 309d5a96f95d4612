// The eye-blink and icon glow fixes and the animation audit with the real DLL in the stand-in,
// whose characters share their model's blink controller, whose icons share one shadow
// controller, and whose tMultiController::Advance records every advance with its caller and the
// Game's frame count (standin/host/controllers.cpp). Every expectation is worked from that
// record by the rules: a blink controller advances once per pass of rising blinker addresses, a
// shadow controller once per frame count, the audit's table and tallies as its rules build them.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"

namespace {

// The attribute goes on a separate declaration and lets the compiler check each call's arguments
// against its format string. Text past 1023 characters is cut by vsnprintf.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// One mcadv event. The step index is the number of steps seen so far less one, so it only has a
// meaning for an advance that comes after the first animstep event.
struct Advance {
    uint32_t controller, caller, frame;
    float ms;
    size_t step;  // the index of the step it happened in
};
struct Blinker {
    uint32_t address;
    int model;
};
struct Session {
    game::Play play;
    std::vector<Blinker> order;
    std::vector<unsigned> stepMs;
    std::vector<int> stepFrame;             // the drawn frame (from 1) each step belongs to
    std::map<int, unsigned> frameMs;        // by drawn frame
    std::vector<Advance> advances;
    std::map<std::string, rec::Event> controllers;  // by role
    rec::Event sites;

    // A role with no ctrl event gives 0 instead of throwing, so a caller that needs the controller
    // must check for 0, as ExpectBlinks does.
    uint32_t At(const std::string& role) const
    {
        auto it = controllers.find(role);
        return it == controllers.end() ? 0 : static_cast<uint32_t>(it->second.Num("at"));
    }
    std::vector<Advance> Of(uint32_t controller) const
    {
        std::vector<Advance> out;
        for (const Advance& a : advances)
            if (a.controller == controller) out.push_back(a);
        return out;
    }
    // Summed in double, where whole milliseconds add up without rounding. That is why the blink
    // tests can compare clocks with exact equality.
    double Clock(uint32_t controller) const
    {
        double sum = 0;
        for (const Advance& a : Of(controller)) sum += a.ms;
        return sum;
    }
};

// Runs the game once and folds its events, in the order they came, into a Session. The order
// matters: a frame event sets the frame that the following animsteps belong to, and an animstep
// sets the step that the following advances belong to.
Session Play(const std::string& ini, const std::string& args, bool launcher = false)
{
    harness::GameDir dir;
    if (launcher) {
        EXPECT_TRUE(dir.CopyIn("Hacks.dll"));
    }
    Session s;
    s.play = game::Run(dir, ini, args);
    int frame = 0;
    for (const auto& e : s.play.events) {
        if (e.tag == "frame") {
            frame = static_cast<int>(e.Num("n"));
            s.frameMs[frame] = static_cast<unsigned>(e.Num("ms"));
        } else if (e.tag == "animstep") {
            s.stepMs.push_back(static_cast<unsigned>(e.Num("ms")));
            s.stepFrame.push_back(frame);
        } else if (e.tag == "mcadv") {
            // The ms is parsed from its text straight to float, so it can be compared for equality
            // with a predicted float. The frame count is read as decimal.
            s.advances.push_back({static_cast<uint32_t>(e.Num("ctrl")), static_cast<uint32_t>(e.Num("caller")),
                                  static_cast<uint32_t>(strtoul(e.Get("frame").c_str(), nullptr, 10)),
                                  strtof(e.Get("ms").c_str(), nullptr), s.stepMs.size() - 1});
        } else if (e.tag == "blinkers") {
            std::string list = e.Get("list");
            // The list is comma-separated pairs of a hexadecimal address and a decimal model:
            // "1000:0,1020:1" gives address 0x1000 with model 0 and address 0x1020 with model 1.
            // strtoul stops at the colon by itself, and atoi starts just after it.
            for (size_t at = 0; at < list.size();) {
                const size_t comma = list.find(',', at);
                const std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                s.order.push_back({static_cast<uint32_t>(strtoul(item.c_str(), nullptr, 16)),
                                   atoi(item.c_str() + item.find(':') + 1)});
                if (comma == std::string::npos) break;
                at = comma + 1;
            }
        } else if (e.tag == "ctrl") {
            // A later event for the same role replaces the earlier one, so the last report is the
            // one the tests read.
            s.controllers[e.Get("role")] = e;
        } else if (e.tag == "animsites") {
            s.sites = e;
        }
    }
    return s;
}

// ---- blinks

struct BlinkPrediction {
    std::map<int, double> clock;      // by model
    std::map<int, unsigned> advances;  // by model
    // passes is counted with the fix on or off, but counted and skipped only rise with it on.
    long passes = 0, counted = 0, skipped = 0;
};

// The host's update order replayed by the rules: a blinker at or below the last one's address
// starts a pass; with the fix on each model's controller advances once in a pass.
BlinkPrediction PredictBlinks(const Session& s, bool on)
{
    // The last address carries over from step to step, which is how a new step's first blinker
    // opens a pass. It starts at 0, so the very first blinker opens none: 10 steps in rising order
    // make 9 passes, and with 7 characters on 3 models 30 advances count and 40 are skipped.
    BlinkPrediction p;
    uint32_t last = 0;
    std::set<int> advanced;
    for (unsigned ms : s.stepMs)
        for (const Blinker& b : s.order) {
            // An equal address also starts a pass, so a lone blinker updated once a step still
            // advances at every step.
            if (b.address <= last) {
                advanced.clear();
                p.passes += 1;
            }
            last = b.address;
            if (on) {
                if (advanced.count(b.model)) {
                    p.skipped += 1;
                    // A skipped duplicate leaves both the model's clock and its advance count
                    // alone.
                    continue;
                }
                advanced.insert(b.model);
                p.counted += 1;
            }
            p.clock[b.model] += ms;
            p.advances[b.model] += 1;
        }
    return p;
}

std::string BlinkSession(const BlinkPrediction& p)
{
    return Fmt("[blinkfix] session: %ld blink advance(s) over %ld pass(es), %ld duplicate advance(s) skipped.", p.counted,
               p.passes, p.skipped);
}

constexpr int kModels = 3;
const char kCharacters[] = "--characters 7:3";  // models 0, 1, 2 with 3, 2 and 2 characters

// Compares the record with PredictBlinks for every model, by summed time, by number of advances
// and by the controller's own counter. Pass retailEntry as false when the case altered the entry
// so that it no longer loads what the shipped code does. The ASSERTs leave this helper only, and
// the calling test goes on.
void ExpectBlinks(const Session& s, bool on, bool retailEntry = true)
{
    ASSERT_EQ(s.order.size(), 7u);
    ASSERT_FALSE(s.stepMs.empty());
    const BlinkPrediction p = PredictBlinks(s, on);
    for (int m = 0; m < kModels; ++m) {
        const uint32_t c = s.At("blink" + std::to_string(m));
        ASSERT_NE(c, 0u);
        EXPECT_EQ(s.Clock(c), p.clock.at(m)) << "model " << m;
        EXPECT_EQ(s.Of(c).size(), p.advances.at(m)) << "model " << m;
        EXPECT_EQ(s.controllers.at("blink" + std::to_string(m)).Num("advances"), p.advances.at(m));
    }
    EXPECT_EQ(s.sites.Get("blink"), "0") << "the advance site's callers found their registers, stack and x87 depth";
    if (retailEntry) {
        EXPECT_EQ(s.sites.Get("entry"), "0") << "every update took its ms and its +0xC as the host's entry does";
    }
    if (on) {
        EXPECT_TRUE(s.play.Logged(BlinkSession(p)));
    } else {
        // With the fix off or not installed, no session line may appear at all, not even one with
        // zeros.
        EXPECT_EQ(s.play.CountStarting("[blinkfix] session:"), 0);
    }
}

double ElapsedMs(const Session& s)
{
    double sum = 0;
    for (unsigned ms : s.stepMs) sum += ms;
    return sum;
}

// fps is the rate of drawn frames and rate the value given to the ini's rate key, so the table can
// have several steps in a frame or several frames to a step.
struct RateCase {
    const char* name;
    int fps, rate;
};
// googletest finds this overload by argument type and prints the case's name in a failure instead
// of the struct's raw bytes.
void PrintTo(const RateCase& c, std::ostream* os)
{
    *os << c.name;
}

class BlinkRates : public testing::TestWithParam<RateCase> {};

TEST_P(BlinkRates, EachSharedBlinkGainsTheGameTimeOncePerPass)
{
    const RateCase& c = GetParam();
    // Half as many frames as the fps makes every case cover about half a second: 30 frames at 60
    // fps, 120 at 240.
    const Session s = Play(Fmt("[modeB]\nrate=%d\n", c.rate), Fmt("%s --fps %d --frames %d", kCharacters, c.fps, c.fps / 2));
    ASSERT_TRUE(s.play.Ended());
    EXPECT_TRUE(s.play.Logged("[blinkfix] installed, ON: characters sharing a model advance their shared eye-blink once "
                              "per update pass."));
    ExpectBlinks(s, true);
    // in the host's rising order every step is one pass: each model's blink runs at the game's time
    for (int m = 0; m < kModels; ++m) EXPECT_EQ(s.Clock(s.At("blink" + std::to_string(m))), ElapsedMs(s));
}

INSTANTIATE_TEST_SUITE_P(Table, BlinkRates,
                         testing::Values(RateCase{"Fps60", 60, 60}, RateCase{"Fps144", 144, 60},
                                         RateCase{"Fps240", 240, 60}, RateCase{"Fps60Steps240", 60, 240},
                                         RateCase{"Fps144Steps240", 144, 240}, RateCase{"Fps240Steps240", 240, 240}),
                         [](const testing::TestParamInfo<RateCase>& i) { return std::string(i.param.name); });

TEST(Blinks, OffEachCharacterAdvancesItsModelsBlinkAsShipped)
{
    const Session s = Play("[modeB]\nrate=240\n[gameplay]\nblink_fix=0\n", std::string(kCharacters) + " --fps 144 --frames 60");
    ASSERT_TRUE(s.play.Ended());
    EXPECT_TRUE(s.play.Logged("[blinkfix] installed, off ([gameplay] blink_fix = 0): characters sharing a model advance "
                              "their shared eye-blink once per update pass."));
    ExpectBlinks(s, false);
    // Without the fix each character adds the full time to its model's one controller, so model 0
    // with three characters runs at three times the elapsed time and the other two at twice.
    const int perModel[kModels] = {3, 2, 2};
    for (int m = 0; m < kModels; ++m) EXPECT_EQ(s.Clock(s.At("blink" + std::to_string(m))), perModel[m] * ElapsedMs(s));
}

TEST(Blinks, AShuffledOrderStartsAPassAtEachLowerAddress)
{
    const Session s = Play("", std::string(kCharacters) + " --blink-order shuffled --fps 60 --frames 40");
    ASSERT_TRUE(s.play.Ended());
    ExpectBlinks(s, true);
    // In rising order the passes number one fewer than the steps, so a count above the steps shows
    // that the shuffled list really falls in address inside a step. Without this check the test
    // could pass on an order that proves nothing.
    const BlinkPrediction p = PredictBlinks(s, true);
    EXPECT_GT(p.passes, static_cast<long>(s.stepMs.size())) << "the order splits the steps' passes";
}

// ---- glows

constexpr int kGlowIcons = 3;
constexpr uint32_t kGameCount = 5000;
constexpr double kIconFrameMs = 16.666666666666668;  // the rate fix's first advance of a key

// Reads the ms as signed and adds 2^32 when that came out negative, rounding to float only at the
// end. 0x80000010 reads as -2147483632, becomes 2147483664, and rounds to 2147483648, since floats
// that large are 256 apart.
float HostConverted(uint32_t ms)
{
    double v = static_cast<int32_t>(ms);
    if (static_cast<int32_t>(ms) < 0) v += 4294967296.0;
    return static_cast<float>(v);
}

struct GlowPrediction {
    // Kept apart because the two controllers are compared one by one, while counted and skipped
    // add both up as the session line does.
    std::vector<std::pair<size_t, float>> shared, high;  // (step, ms) of each advance
    long counted = 0, skipped = 0;
};

// Each step updates the three sharing icons, the bare one and the one of its own shadow (2^31
// more ms) with the frame's ms. On, with the Game made: once per frame count, by the rate fix's
// elapsed time (the ms at 60 Hz; at 240 Hz the simulated time since that controller's last
// advance, a 60 Hz frame the first time); else every update by the host's conversion.
GlowPrediction PredictGlows(const Session& s, bool on, int gameAt, int rate)
{
    GlowPrediction p;
    std::map<int, uint32_t> stamp;
    std::map<int, double> lastSim;
    double sim = 0;
    for (size_t i = 0; i < s.stepMs.size(); ++i) {
        // Simulated time is the sum of the steps' ms, kept apart from the frame's ms that the
        // icons are updated with. It has to grow at every step, also those whose updates are all
        // skipped, or the time since a controller's last advance would come out short.
        sim += s.stepMs[i];
        const int frame = s.stepFrame[i];
        const uint32_t frameMs = s.frameMs.at(frame);
        // A gameAt of 0 means there is never a frame counter. Before frame gameAt the count below
        // wraps or falls under kGameCount, but it isn't used then. At frame gameAt it is exactly
        // kGameCount.
        const bool counter = gameAt > 0 && frame >= gameAt;
        const uint32_t count = kGameCount + static_cast<uint32_t>(frame - gameAt);
        // Indexes 0 to 2 are the sharing icons, 3 is the bare one and 4 the one with its own
        // shadow, whose ms gets 2^31 added to exercise the large-value conversion.
        for (int icon = 0; icon < kGlowIcons + 2; ++icon) {
            if (icon == kGlowIcons) continue;  // no shadow
            const int key = icon < kGlowIcons ? 0 : 1;
            const uint32_t ms = frameMs + (key ? 0x80000000u : 0);
            auto& list = key ? p.high : p.shared;
            if (on && counter) {
                // The stamp must exist before it is compared, so that a controller's first update
                // always advances. Steps in one drawn frame share a count: with two steps there
                // are 2 * 4 = 8 updates, of which 2 advance, one for each controller, and 6 are
                // skipped.
                if (stamp.count(key) && stamp[key] == count) {
                    p.skipped += 1;
                    continue;
                }
                stamp[key] = count;
                float answer = static_cast<float>(ms);
                if (rate == 240) {
                    // A first advance leaves d at 0 and so takes kIconFrameMs, as does a gap over
                    // 100 ms. With a last advance at 20 ms and the time now 37, the answer is 17;
                    // with a gap of 150 it is 16.67.
                    const double d = lastSim.count(key) ? sim - lastSim[key] : 0;
                    answer = static_cast<float>(d > 0 && d <= 100 ? d : kIconFrameMs);
                    lastSim[key] = sim;
                }
                list.push_back({i, answer});
            } else {
                // This branch leaves stamp and lastSim untouched, so the first advance after the
                // counter appears is treated as a controller's first.
                list.push_back({i, HostConverted(ms)});
            }
            // Counted in both branches: unlike the blink tally, this one also rises with the fix
            // switched off or before the counter exists.
            p.counted += 1;
        }
    }
    return p;
}

// Checks each advance's step and ms, not just the totals, so an advance that moved to another step
// of the same frame fails. installed tells whether the patch went in at all: a patch that is in
// but switched off still logs its session line.
void ExpectGlows(const Session& s, bool on, int gameAt, int rate, bool installed = true)
{
    ASSERT_FALSE(s.stepMs.empty());
    const GlowPrediction p = PredictGlows(s, on, gameAt, rate);
    const std::pair<const char*, const std::vector<std::pair<size_t, float>>*> roles[] = {{"shadow", &p.shared},
                                                                                            {"high", &p.high}};
    for (const auto& [role, expected] : roles) {
        const std::vector<Advance> seen = s.Of(s.At(role));
        // An ASSERT because the loop below indexes the expected list by the seen one's length.
        ASSERT_EQ(seen.size(), expected->size()) << role;
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].step, (*expected)[i].first) << role << " advance " << i;
            EXPECT_EQ(seen[i].ms, (*expected)[i].second) << role << " advance " << i;
        }
    }
    EXPECT_EQ(s.sites.Get("shadow"), "0") << "the shadow block's callers found their registers, stack and x87 depth";
    if (installed) {
        EXPECT_TRUE(s.play.Logged(Fmt("[iconfix] session: %ld shadow advance(s), %ld duplicate advance(s) skipped (each "
                                      "one would have sped a shared glow up).",
                                      p.counted, p.skipped)));
    } else {
        EXPECT_EQ(s.play.CountStarting("[iconfix] session:"), 0);
    }
}

struct GlowCase {
    const char* name;
    int fps, rate, gameAt;
    bool on;
};
void PrintTo(const GlowCase& c, std::ostream* os)
{
    *os << c.name;
}

class Glows : public testing::TestWithParam<GlowCase> {};

TEST_P(Glows, ASharedShadowAdvancesOncePerFrameByTheRateFixsTime)
{
    const GlowCase& c = GetParam();
    // npc_sync=0: the Game's count is the drawn frames', as the host keeps it, in the steps too
    const Session s = Play(Fmt("npc_sync=0\n[modeB]\nrate=%d\n[gameplay]\nicon_shadow_fix=%d\n", c.rate, c.on ? 1 : 0),
                           Fmt("--glow %d --game-at %d --game-count %u --fps %d --frames 40", kGlowIcons, c.gameAt,
                               kGameCount, c.fps));
    ASSERT_TRUE(s.play.Ended());
    EXPECT_TRUE(s.play.Logged(Fmt("[iconfix] installed, %s: AnimatedIcon shadow/glow controllers advance once per frame, "
                                  "like the icon controllers (phone booth glow, collector card shadows).",
                                  c.on ? "ON" : "off ([gameplay] icon_shadow_fix = 0)")));
    ExpectGlows(s, c.on, c.gameAt, c.rate);
    if (c.on) {
        // never twice in one frame count
        std::set<uint32_t> frames;
        for (const Advance& a : s.Of(s.At("shadow"))) {
            // Advances recorded before the Game was made may repeat within a frame, so only counts
            // from kGameCount on are held to one advance.
            if (a.frame >= kGameCount) {
                EXPECT_TRUE(frames.insert(a.frame).second) << a.frame;
            }
        }
    }
}

// Most rows start the Game at frame 1. The last starts it at frame 12, so its first 11 frames
// advance at every update and the remaining 29 once per count, all in one session.
INSTANTIATE_TEST_SUITE_P(Table, Glows,
                         testing::Values(GlowCase{"Fps30", 30, 60, 1, true}, GlowCase{"Fps60", 60, 60, 1, true},
                                         GlowCase{"Fps144", 144, 60, 1, true},
                                         GlowCase{"Fps60Steps240", 60, 240, 1, true},
                                         GlowCase{"Fps144Steps240", 144, 240, 1, true},
                                         GlowCase{"OffAsShipped", 30, 60, 1, false},
                                         GlowCase{"BeforeTheFrameCounterAsShipped", 30, 60, 12, true}),
                         [](const testing::TestParamInfo<GlowCase>& i) { return std::string(i.param.name); });

// ---- the audit

struct Tally {
    uint32_t key[4] = {}, count[4] = {};
    // Keeps the first four distinct keys in the order they came. A fifth one finds no free slot
    // and is dropped without a trace, while the first four go on counting.
    void Add(uint32_t k)
    {
        for (int i = 0; i < 4; ++i)
            if (count[i] && key[i] == k) {
                count[i] += 1;
                return;
            }
        for (int i = 0; i < 4; ++i)
            if (!count[i] && !key[i]) {
                key[i] = k;
                count[i] = 1;
                return;
            }
    }
};
// One controller's tally. inFrame restarts when the frame changes, dupFrames counts frames rather
// than extra advances, and last is the caller of the advance just before. A controller of 0 marks
// a free slot.
struct Entry {
    uint32_t controller = 0, frame = 0, inFrame = 0, max = 0, dupFrames = 0, last = 0;
    unsigned long long total = 0;
    Tally callers, dup;
};

// The audit's session and its list, as the rules build them from the record's advances.
std::vector<std::string> AuditLines(const Session& s, const std::map<uint32_t, std::string>& names)
{
    // The table mirrors a hashed one instead of using a map because its slot order decides which
    // of two equally bad controllers is listed first.
    std::vector<Entry> table(4096);
    unsigned tracked = 0;
    for (const Advance& a : s.advances) {
        // The product wraps at 32 bits and the shift keeps its top 12, a slot from 0 to 4095.
        // Address 8 gives 1 * 0x9E3779B1, so slot 0x9E3, or 2531. A taken slot moves on to the
        // next, from 4095 back to 0, until the controller's own entry or a free one turns up.
        size_t slot = static_cast<uint32_t>((a.controller / 8) * 0x9E3779B1u) >> 20;
        while (table[slot].controller && table[slot].controller != a.controller) slot = (slot + 1) % 4096;
        Entry& e = table[slot];
        if (!e.controller) {
            e.controller = a.controller;
            e.frame = a.frame;
            e.inFrame = e.max = 1;
            e.total = 1;
            e.last = a.caller;
            e.callers.Add(a.caller);
            tracked += 1;
            continue;
        }
        e.total += 1;
        e.callers.Add(a.caller);
        if (e.frame == a.frame) {
            // Each duplicate adds both its own caller and the one before it, to show the pair that
            // collided. Callers A, A, B in one frame give A x3 and B x1 here, a max of 3, and a
            // single duplicate frame, since dupFrames only rises on the second advance.
            e.dup.Add(a.caller);
            e.dup.Add(e.last);
            if (++e.inFrame == 2) e.dupFrames += 1;
        } else {
            e.frame = a.frame;
            e.inFrame = 1;
        }
        if (e.inFrame > e.max) e.max = e.inFrame;
        e.last = a.caller;
    }
    unsigned withDuplicates = 0;
    // The && gives 0 or 1, so this counts controllers, not frames. It has to come before the
    // listing loop, which zeroes dupFrames as it goes.
    for (const Entry& e : table) withDuplicates += e.controller && e.dupFrames;
    std::vector<std::string> lines = {Fmt("[animaudit] session: %u controller(s) advanced, %u advanced MORE THAN ONCE in a "
                                          "frame at least once.",
                                          tracked, withDuplicates)};
    // Picks the entry with the most duplicate frames again and again. The strict comparison leaves
    // a tie to the lower slot, and zeroing dupFrames at the end takes the entry out of the next
    // round, so the loop stops once none is left.
    for (;;) {
        Entry* worst = nullptr;
        for (Entry& e : table)
            if (e.dupFrames && (!worst || e.dupFrames > worst->dupFrames)) worst = &e;
        if (!worst) break;
        lines.push_back(Fmt("[animaudit]   %-48s frames with duplicates %u, max %u per frame, %llu advances",
                            names.at(worst->controller).c_str(), worst->dupFrames, worst->max, worst->total));
        const Tally& c = worst->callers;
        const Tally& d = worst->dup;
        // All four callers are printed but only the first three of the duplicate tally, though it
        // holds four.
        lines.push_back(Fmt("[animaudit]       callers: %08X x%u  %08X x%u  %08X x%u  %08X x%u | in duplicate frames: "
                            "%08X x%u  %08X x%u  %08X x%u",
                            c.key[0], c.count[0], c.key[1], c.count[1], c.key[2], c.count[2], c.key[3], c.count[3],
                            d.key[0], d.count[0], d.key[1], d.count[1], d.key[2], d.count[2]));
        worst->dupFrames = 0;
    }
    return lines;
}

TEST(AnimAudit, TheSessionAndItsWorstControllersAreTheRecordsTally)
{
    // Both fixes are off so that the four characters on one model and the two icons on one shadow
    // do produce duplicates for the audit to find.
    const Session s = Play("anim_audit=1\n[gameplay]\nblink_fix=0\nicon_shadow_fix=0\n",
                           Fmt("--characters 4:1 --glow 2 --anim-sites --game-at 1 --game-count %u --fps 30 --frames 30",
                               kGameCount));
    ASSERT_TRUE(s.play.Ended());
    EXPECT_TRUE(s.play.Logged("[animaudit] ON: tMultiController::Advance 0056FB40 hooked - counting advances per "
                              "controller per frame."));
    ASSERT_EQ(s.controllers.size(), 4u);
    // the names as the stand-in gave them: at +8, at +12 behind an unprintable +8, none (a text
    // too short), at +8
    const rec::Event& high = s.controllers.at("high");
    // Three words of eight characters with one separator between them, hence the offsets 0, 9 and
    // 18. They stand in the expected name because this controller has no readable text of its own.
    const std::string words = high.Get("names");
    std::map<uint32_t, std::string> names = {
        {s.At("blink0"), "eye_blink_0"},
        {s.At("shadow"), "icon_shadow"},
        {s.At("spin"), "prop_spin"},
        {s.At("high"), Fmt("ctrl@%08X [%s %s %s]", s.At("high"), words.substr(0, 8).c_str(), words.substr(9, 8).c_str(),
                           words.substr(18, 8).c_str())},
    };
    const std::vector<std::string> expected = AuditLines(s, names);
    // Seven lines are the session line and two for each of three controllers. Without this
    // minimum, an almost empty list on both sides would also compare equal.
    ASSERT_GE(expected.size(), 7u) << "three controllers at least with duplicate frames";
    EXPECT_EQ(s.play.CountStarting("[animaudit]   "), static_cast<int>(expected.size() - 1)) << "two lines an entry";
    // the list's two lines of an entry stand together in the log: compare in the log's order
    std::vector<std::string> logged;
    // rfind with position 0 can only match at the start, so this is a prefix test. The callers
    // lines are indented further and match the second prefix too.
    for (const std::string& l : s.play.log)
        if (l.rfind("[animaudit] session:", 0) == 0 || l.rfind("[animaudit]   ", 0) == 0) logged.push_back(l);
    EXPECT_EQ(logged, expected);
    // the spin's two call sites are the host's own
    bool hostCallers = false;
    // One advance from inside this address range is enough; the spin's other advances may come
    // from elsewhere.
    for (const Advance& a : s.Of(s.At("spin"))) hostCallers |= a.caller > 0x464100 && a.caller < 0x464140;
    EXPECT_TRUE(hostCallers);
}

// ---- each site refused alone

struct SiteCase {
    // debug goes at the top of the ini and args at the end of the command line. line is the log
    // line the case must produce, and blinkIn and glowIn tell which fixes must still be installed
    // and working.
    const char* name;
    std::string debug, args;
    bool launcher;
    std::string line;
    bool blinkIn, glowIn;
    bool retailEntry = true;  // the entry's bytes do what the shipped ones do
};
void PrintTo(const SiteCase& c, std::ostream* os)
{
    *os << c.name;
}

// These texts are matched against the log in full, and the test also compares a case's line with
// them to decide which session lines to expect, so the table must use these constants and not
// copies with other wording.
const char kBlinkRefused[] = "[blinkfix] Blinker::Update at 00464010 does not match retail - NOT installed.";
const char kGlowRefused[] = "[iconfix] AnimatedIcon::Update shadow block at 004469D4 does not match retail - NOT installed.";
const char kAuditRefused[] = "[animaudit] tMultiController::Advance 0056FB40 does not match retail - audit NOT installed.";

class IconFixSites : public testing::TestWithParam<SiteCase> {};

TEST_P(IconFixSites, AMismatchLeavesThatCodeAsShippedAndTheOthersIn)
{
    const SiteCase& c = GetParam();
    // No fix switches or step rate are set here, so the cases run on the defaults, and the glow
    // prediction below is made for a rate of 60.
    const Session s = Play(c.debug + "npc_sync=0\n",
                           Fmt("%s --glow %d --game-at 1 --game-count %u --fps 30 --frames 30 ", kCharacters, kGlowIcons,
                               kGameCount) + c.args,
                           c.launcher);
    ASSERT_TRUE(s.play.Ended());
    EXPECT_TRUE(s.play.Logged(c.line)) << testing::PrintToString(rec::Starting(s.play.log, "["));
    EXPECT_EQ(s.play.CountStarting("[blinkfix] installed, ON:"), c.blinkIn ? 1 : 0);
    EXPECT_EQ(s.play.CountStarting("[iconfix] installed, ON:"), c.glowIn ? 1 : 0);
    ExpectBlinks(s, c.blinkIn, c.retailEntry);
    // The last argument is false for the refused shadow block and for the skipped hook, the two
    // ways the glow patch can be left out. A refused blink or audit site must leave the glow's
    // session line in place.
    ExpectGlows(s, c.glowIn, 1, 60, c.line != kGlowRefused && c.debug.find("hooks_off") == std::string::npos);
    if (c.debug.find("anim_audit") != std::string::npos) {
        EXPECT_EQ(s.play.CountStarting("[animaudit] session:"), c.line == kAuditRefused ? 0 : 1);
    }
}

// Each row spoils one site, or skips the hook, and names what has to survive. Both blink sites
// take out the whole blink fix, but only BlinkEntry clears retailEntry, because its changed byte
// alters which field the entry loads.
INSTANTIATE_TEST_SUITE_P(
    Table, IconFixSites,
    testing::Values(
        // mov dl, [esp+8] for mov al: the audit stands down, both fixes in
        SiteCase{"AuditSite", "anim_audit=1\n", "--host-bytes 56FB45:54", false, kAuditRefused, true, true},
        // mov ecx, [edi+10h] for [edi+0Ch]
        SiteCase{"BlinkEntry", "", "--host-bytes 464016:10", false, kBlinkRefused, false, true, false},
        // push 2 for push 1 before the blink's advance
        SiteCase{"BlinkAdvance", "", "--host-bytes 4640D1:02", false, kBlinkRefused, false, true},
        // push 2 for push 1 in the shadow block
        SiteCase{"ShadowBlock", "", "--host-bytes 4469E8:02", false, kGlowRefused, true, false},
        // another mod's jump over Blinker::Update's first seven bytes
        SiteCase{"BlinkEntryJumped", "", "--hacks-jump 464010:7", true, kBlinkRefused, false, true},
        SiteCase{"AuditJumped", "anim_audit=1\n", "--hacks-jump 56FB40:8", true, kAuditRefused, true, true},
        SiteCase{"HooksOff", "hooks_off=IconFix\n", "", false, "[hooks] SKIPPED IconFix (hooks_off)", false, false}),
    [](const testing::TestParamInfo<SiteCase>& i) { return std::string(i.param.name); });

}  // namespace
