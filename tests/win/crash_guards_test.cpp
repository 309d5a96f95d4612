// CollGuard, PoseGuard and EmitGuard with the real DLL in the stand-in, whose host code destroys
// collision volumes and emitters and walks joints in the shapes that crash it (guard_shapes.cpp):
// guarded, each broken object is dropped, skipped or unhooked with its line and the host's code
// goes on to its end; unguarded, the same object faults in the host's code (the stand-in's
// record of an unhandled fault). Expected counts come from the fixtures as the stand-in builds
// them: a volume's three entries, a joint tree of three, an emitter's three parts.
#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_session.h"

namespace {

constexpr uint32_t kVolumeDtor = 0x51A360, kVolumeDtorEnd = 0x51A3A8;
constexpr uint32_t kChildRead = 0x5B2E03;

const std::string kShipped[4][2] = {{"collvolume", "6AFF6818BE5D00"},
                                    {"emitter", "6AFF6868FE5D00"},
                                    {"notify", "568BF18B460C"},
                                    {"parent", "568BF18B86BC000000"}};

game::Play Play(const std::string& ini, const std::string& args)
{
    harness::GameDir dir;
    return game::Run(dir, ini, args);
}

const rec::Event* Find(const std::vector<rec::Event>& events, const std::string& tag, const std::string& key,
                       const std::string& value)
{
    for (const auto& e : events)
        if (e.tag == tag && e.Get(key) == value) return &e;
    return nullptr;
}

std::string Hex8(unsigned long long v)
{
    char b[16];
    snprintf(b, sizeof b, "%08llX", v);
    return b;
}

int Matching(const std::vector<std::string>& log, const std::string& pattern)
{
    const std::regex re(pattern);
    int n = 0;
    for (const auto& l : log) n += std::regex_match(l, re);
    return n;
}

// The lines of one tag, for a failure's message.
std::string Lines(const std::vector<std::string>& log, const std::string& prefix)
{
    std::string out;
    for (const auto& l : log)
        if (l.rfind(prefix, 0) == 0) out += l + "\n";
    return out;
}

// Regex-quoted text.
std::string Q(const std::string& text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

std::string Site(const game::Play& p, const std::string& stage, const std::string& name)
{
    const rec::Event* e = Find(p.events, "guard_sites", "stage", stage);
    return e ? e->Get(name) : "";
}

const rec::Event* Fault(const game::Play& p)
{
    for (const auto& e : p.events)
        if (e.tag == "fault") return &e;
    return nullptr;
}

// ---------------------------------------------------------------- CollGuard

constexpr char kCollInstalled[] =
    "[collguard] CollisionVolume sub-volume guard installed at 0051A360. A sub-volume with no vtable is dropped instead "
    "of dispatching Release() through a float. Containment for the 2026-08-08 zone-dump crash; the root cause is still "
    "open.";

TEST(CollGuard, EachBrokenVolumeIsJudgedWithItsLineAndTheDestructorCompletes)
{
    const auto p = Play("", "--frames 3 --coll-volumes 2:healthy,vtable0,released,live3,reused,notalist,size5000");
    ASSERT_TRUE(p.Logged(kCollInstalled));
    EXPECT_FALSE(Fault(p)) << Fault(p)->line;
    // releases done, the size the host walked, what is left in the array (original indices)
    const struct {
        const char* fixture;
        int releases, sizeAfter;
        const char* kept;
        bool listNulled;
    } cases[] = {
        {"healthy", 3, 3, "0,1,2", false}, {"vtable0", 2, 2, "0,2", false}, {"released", 2, 2, "0,2", false},
        {"live3", 2, 2, "0,2", false},     {"reused", 2, 2, "0,2", false},  {"notalist", 0, 0, "-", true},
        {"size5000", 0, 0, "-", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const rec::Event* e = Find(p.events, "collvolume", "fixture", c.fixture);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->Get("completed"), "1");
        EXPECT_EQ(e->Num("releases"), static_cast<unsigned>(c.releases));
        EXPECT_EQ(e->Get("size_after"), std::to_string(c.sizeAfter));
        EXPECT_EQ(e->Get("kept"), c.kept);
        EXPECT_EQ(e->Get("list_after") == "00000000", c.listNulled);
    }
    const auto volume = [&](const char* f) { return Hex8(Find(p.events, "collvolume_start", "fixture", f)->Num("volume")); };
    const std::string cls = ".?AVCollisionVolume@@";
    EXPECT_EQ(Matching(p.log, Q("[collguard] volume " + volume("vtable0") + " (" + cls + "): sub-volume 1 of 3 is ") +
                                  "[0-9A-F]{8}" + Q(" with vptr 00000000 - not a live object, dropped before Release(). "
                                                    "Healthy siblings are " + cls + ".")),
              1);
    const struct {
        const char* fixture;
        const char* refcount;
        const char* judgement;
    } garbage[] = {
        {"released", "08000000", "Refcount carries the engine's RELEASED stamp: this is memory already given back"},
        {"live3", "00000003", "Refcount is plausible: a live object with a corrupt field"},
        {"reused", "41414141", "Refcount is not a count: likely memory already given back and reused"},
    };
    for (const auto& g : garbage) {
        SCOPED_TRACE(g.fixture);
        EXPECT_EQ(Matching(p.log, Q("[collguard] volume " + volume(g.fixture) + " (" + cls + "): sub-volume 1 of 3 is ") +
                                      "[0-9A-F]{8}" + Q(" (" + cls + ", refcount " + g.refcount +
                                                        ") with a live-looking vptr but sub-volume list ") +
                                      "[0-9A-F]{8}" +
                                      Q(", which is not a list. Dropped before Release() - never destroyed, never "
                                        "freed. " + std::string(g.judgement) + ". L") +
                                      "[0-9]+, cars .+, landmark hold (ON|off)\\."),
                  1);
    }
    EXPECT_EQ(Matching(p.log, Q("[collguard] volume " + volume("notalist") + " (" + cls +
                                ", refcount 00000001) entered its destructor with sub-volume list ") +
                                  "[0-9A-F]{8}" +
                                  Q(", which is not a list. Nulled so the destructor skips it - the delete that "
                                    "follows still runs. L") +
                                  "[0-9]+, cars .+" +
                                  Q(". CONTAINMENT: the parent check below should have dropped this first.")),
              1);
    EXPECT_EQ(Matching(p.log, Q("[collguard] volume " + volume("size5000") + " has a sub-volume list at ") +
                                  "[0-9A-F]{8}" + Q(" reporting size=5000 array=") + "[0-9A-F]{8}" +
                                  Q(" - not credible. Emptied so the destructor cannot walk it. THIS IS CONTAINMENT, "
                                    "the list was already corrupt on arrival.")),
              1);
    // the exit report: three garbage children, one unreadable own list; one dead, one absurd;
    // healthy releases 3 + 2 + 2 + 2 + 2 over six lists (the absurd one counted, the empty not)
    EXPECT_TRUE(p.Logged("[collguard] summary: 3 child volume(s) with a live-looking vptr but a garbage sub-volume list "
                         "dropped before Release(), 1 volume(s) whose own list was unreadable at destructor entry. This "
                         "is the 2026-09-15 L7 crash shape, CONTAINED - each one is a crash that did not happen."));
    EXPECT_EQ(Matching(p.log, Q("[collguard] summary: 1 DEAD sub-volume(s) dropped and 1 absurd list(s) emptied, against "
                                "11 healthy release(s) across 6 list(s). Landmark node hold ") + "(ON|off)" +
                                  Q("; traffic cars ") + ".+" + Q(" at exit, highest seen during a teardown ") + ".+" +
                                  Q(". Parent type " + cls + ", sibling type " + cls +
                                    ". The crash is contained, NOT cured - chase the root cause with this count.")),
              1);
}

TEST(CollGuard, UnguardedEachBrokenVolumeFaultsInTheDestructor)
{
    const struct {
        const char* ini;
        const char* fixture;
    } cases[] = {{"coll_guard=0\n", "vtable0"},
                 {"coll_guard=0\n", "released"},
                 {"hooks_off=CollGuard\n", "notalist"},
                 {"coll_guard=0\n", "size5000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto p = Play(c.ini, std::string("--frames 3 --coll-volumes 2:healthy,") + c.fixture);
        EXPECT_FALSE(p.Logged(kCollInstalled));
        EXPECT_EQ(Site(p, "start", "collvolume"), kShipped[0][1]);
        // the healthy volume before it tears down as the guarded one does
        const rec::Event* healthy = Find(p.events, "collvolume", "fixture", "healthy");
        ASSERT_TRUE(healthy);
        EXPECT_EQ(healthy->Num("releases"), 3u);
        EXPECT_TRUE(Find(p.events, "collvolume_start", "fixture", c.fixture));
        EXPECT_FALSE(Find(p.events, "collvolume", "fixture", c.fixture));
        const rec::Event* f = Fault(p);
        ASSERT_TRUE(f);
        EXPECT_GE(f->Num("address"), kVolumeDtor);
        EXPECT_LT(f->Num("address"), kVolumeDtorEnd);
    }
}

// ---------------------------------------------------------------- PoseGuard

constexpr char kPoseArmed[] =
    "[poseguard] ARMED on poser::Joint child walks (005B2DF0, 005B2DA0). A joint that claims children but has no "
    "readable child array has its walk skipped and logged instead of faulting - the 2026-09-16 crash at 005B2E03 when "
    "switching L4 -> L1.";
constexpr char kNullShape[] =
    "array is exactly NULL: a pose caught mid-construction (pose.cpp pass 1 of 3), or its child-array allocation "
    "returned NULL";
constexpr char kOffsetShape[] =
    "array is &NULL[n] - the skeleton's child-array ALLOCATION RETURNED NULL and the engine stored an offset from it. "
    "Not a race; look at heap pressure at this moment";
constexpr char kFreedShape[] =
    "array is a real-looking pointer that could not be read - freed memory, so this skeleton is gone, not half-built";
constexpr char kSkipTail[] =
    "The walk only marks CHILDREN dirty and there are none readable, so nothing was lost - but a live joint should "
    "never hold this pair.";

TEST(PoseGuard, EachShapeIsSkippedWithItsTextsAndAHealthyTreeWalksAsTheHosts)
{
    // the level starts before frame 1: its heap stamps the pose guard's clock
    const auto p = Play("", "--frames 4 --level-at 1 --joints 3:healthy,null,offset,freed,child,thread");
    ASSERT_TRUE(p.Logged(kPoseArmed));
    EXPECT_FALSE(Fault(p)) << Fault(p)->line;
    const struct {
        const char* shape;
        int marked;
    } walks[] = {{"healthy", 3}, {"null", 0}, {"offset", 0}, {"freed", 0}, {"child", 0}, {"thread", 0}};
    for (const auto& w : walks) {
        const rec::Event* e = Find(p.events, "joint", "shape", w.shape);
        ASSERT_TRUE(e) << w.shape;
        EXPECT_EQ(e->Num("marked"), static_cast<unsigned>(w.marked)) << w.shape;
    }
    const auto joint = [&](const char* s) { return Hex8(Find(p.events, "joint", "shape", s)->Num("joint")); };
    const auto thread = [&](const char* s) { return Find(p.events, "joint", "shape", s)->Get("thread"); };
    const struct {
        const char* shape;
        const char* function;
        const char* text;
        const char* array;
        const char* word;
        bool ownJoint;  // the skipped joint is the one walked (not its child)
        const char* threadWord;
        int expectShapeLines;  // the null shape on the game thread: its own walk and the child's
    } cases[] = {
        {"null", "Joint::NotifyWorldModified", kNullShape, "00000000", "NULL", true, "the GAME thread", 2},
        {"offset", "Joint::NotifyWorldModified", kOffsetShape, "00000010", "implausible", true, "the GAME thread", 1},
        {"freed", "Joint::NotifyWorldModified", kFreedShape, "[0-9A-F]{8}", "unreadable", true, "the GAME thread", 1},
        {"child", "Joint::ParentWorldModified", kNullShape, "00000000", "NULL", false, "the GAME thread", 2},
        {"thread", "Joint::NotifyWorldModified", kNullShape, "00000000", "NULL", true,
         "NOT the game thread - a pose is being driven off-thread", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        EXPECT_EQ(Matching(p.log, Q(std::string("[poseguard]   shape: ") + c.text + ". thread " + thread(c.shape) + " (" +
                                    c.threadWord + "), loader idle.")),
                  c.expectShapeLines)
            << Lines(p.log, "[poseguard]");
        EXPECT_EQ(Matching(p.log, Q(std::string("[poseguard] ") + c.function + " SKIPPED on joint ") +
                                      (c.ownJoint ? joint(c.shape) : "[0-9A-F]{8}") +
                                      Q(": child count=2 but array=") + c.array +
                                      Q(std::string(" (") + c.word + "). Joint head: 4A4F494E 00000011 00000022 00000002. Caller ") +
                                      "[0-9A-F]{8}\\. Level [0-9]+, cars=-?[0-9]+ peds=-?[0-9]+, " +
                                      Q(std::string("WITHIN 15 s OF A LEVEL LOAD - the 2026-09-16 crash was 1 s after one. ") +
                                        kSkipTail)),
                  1)
            << Lines(p.log, "[poseguard]");
    }
    // examined: the healthy tree seven times (the root, then each of its three joints through
    // ParentWorldModified and again through NotifyWorldModified), one each for the four joints
    // skipped at their own walk and two for the child (its parent's walk, its own skip)
    EXPECT_TRUE(p.Logged("[poseguard] *** 5 of 13 child walk(s) SKIPPED: a joint claimed children with no readable "
                         "array. Each one of those would have been the 005B2E03 crash. ent_cost was off. Read the lines "
                         "above for the joints. ***"));
}

TEST(PoseGuard, EightSkipsAreLoggedThenCountedOnly)
{
    const auto p = Play("ent_cost=0\n", "--frames 3 --joints 2:null,null,null,null,null,null,null,null,null,null");
    ASSERT_TRUE(p.Logged(kPoseArmed));
    EXPECT_EQ(p.CountStarting("[poseguard]   shape: "), 8);
    EXPECT_EQ(Matching(p.log, Q("[poseguard] Joint::NotifyWorldModified SKIPPED on joint ") + ".*" +
                                  Q(", no level load seen yet this session. ") + ".*"),
              8);
    EXPECT_EQ(p.Count("[poseguard] that is 8 logged; further skips are counted only."), 1);
    EXPECT_EQ(p.Tagged("joint").size(), 10u);
    EXPECT_TRUE(p.Logged("[poseguard] *** 10 of 10 child walk(s) SKIPPED: a joint claimed children with no readable "
                         "array. Each one of those would have been the 005B2E03 crash. ent_cost was off. Read the lines "
                         "above for the joints. ***"));
}

TEST(PoseGuard, UnguardedOrInertABrokenJointFaultsAtTheChildRead)
{
    const struct {
        const char* ini;
        const char* args;
        const char* line;
        const char* shape;
    } cases[] = {
        {"pose_guard=0\n", "", "[poseguard] off (pose_guard = 0). The 2026-09-16 L4->L1 pose crash is NOT contained in "
                               "this run.", "null"},
        {"pose_guard=0\n", "", nullptr, "offset"},
        {"hooks_off=PoseGuard\n", "", "[hooks] SKIPPED PoseGuard (hooks_off)", "freed"},
        // the second hook refused: the first is in, and does nothing
        {"", "--alt-site parent ",
         "[poseguard] Joint::ParentWorldModified 005B2DA0 prologue mismatch - the first hook is installed but stays "
         "INERT (g_on off), so this is vanilla behaviour, not half a guard.", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ini) + c.args + c.shape);
        const auto p = Play(c.ini, std::string(c.args) + "--frames 3 --joints 2:healthy," + c.shape);
        if (c.line) {
            EXPECT_TRUE(p.Logged(c.line));
        }
        EXPECT_FALSE(p.Logged(kPoseArmed));
        EXPECT_EQ(p.CountStarting("[poseguard] *** "), 0);
        const rec::Event* healthy = Find(p.events, "joint", "shape", "healthy");
        ASSERT_TRUE(healthy);
        EXPECT_EQ(healthy->Num("marked"), 3u);
        EXPECT_FALSE(Find(p.events, "joint", "shape", c.shape));
        const rec::Event* f = Fault(p);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->Num("address"), kChildRead);
        if (std::string(c.args).find("parent") != std::string::npos) {
            EXPECT_EQ(Site(p, "frame1", "notify").substr(0, 2), "E9") << "the first hook went in";
            EXPECT_EQ(Site(p, "start", "parent"), "5689CE8B86BC000000");
        }
    }
}

// ---------------------------------------------------------------- EmitGuard

constexpr char kEmitInstalled[] =
    "[emitguard] tBaseEmitter teardown guard installed at 00590380. A sub-object whose vtable is not executable is "
    "unhooked instead of being released through. CONTAINMENT - what frees it is still open.";

TEST(EmitGuard, DeadPartsAreUnhookedLiveOnesReleasedAndTheFirstClassNamed)
{
    // five emitters, each with two dead parts (+0x10, +0x14) and a live one (+0x118)
    const auto p = Play("", "--frames 3 --emitters 5:2");
    ASSERT_TRUE(p.Logged(kEmitInstalled));
    EXPECT_FALSE(Fault(p)) << Fault(p)->line;
    const auto emitters = p.Tagged("emitter");
    ASSERT_EQ(emitters.size(), 5u);
    for (const auto& e : emitters) {
        EXPECT_EQ(e.Get("completed"), "1");
        EXPECT_EQ(e.Num("releases"), 1u);
        EXPECT_EQ(e.Num("nulled"), 2u);
    }
    const std::string table = Hex8(rec::First(p.events, "emitter_dead_entry")->Num("at") - 0xF0);
    EXPECT_EQ(Matching(p.log, Q("[emitguard] tBaseEmitter ") + "[0-9A-F]{8}" + Q(": sub-object at +1") + "[04]" +
                                  Q(" is dead (ptr ") + "[0-9A-F]{8}" +
                                  Q(", vtable " + table + ") - release skipped. .?AVtEmitterPart@@")),
              8)
        << "ten dead, the first eight logged";
    EXPECT_FALSE(p.Logged("[emitguard] DISARMED") || p.CountStarting("[emitguard] DISARMED") > 0);
    EXPECT_TRUE(p.Logged("[emitguard] 5 emitter(s) destroyed, 5 live sub-objects released, 10 DEAD skipped, first was "
                         ".?AVtEmitterPart@@."));
    EXPECT_TRUE(p.Logged("[emitguard] NON-ZERO. This is the number to compare across runs: if it tracks ped_variety "
                         "then character-model churn is what exposes the free, not the particle code itself."));
}

TEST(EmitGuard, TwelveAllDeadEmittersDisarmItOnceThenTheHostReleasesAsVanilla)
{
    const auto p = Play("", "--frames 3 --emitters 13:3");
    ASSERT_TRUE(p.Logged(kEmitInstalled));
    const auto emitters = p.Tagged("emitter");
    ASSERT_EQ(emitters.size(), 12u) << "the thirteenth faults";
    for (const auto& e : emitters) EXPECT_EQ(e.Num("nulled"), 3u);
    EXPECT_EQ(p.Count("[emitguard] DISARMED: 36 of 36 sub-objects across 12 emitters looked dead. That is implausible "
                      "- the liveness test is wrong, not the game. Releasing normally from here; expect the original "
                      "crash back rather than a silent leak."),
              1);
    const rec::Event* f = Fault(p);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Num("address"), rec::First(p.events, "emitter_dead_entry")->Num("at"));
}

TEST(EmitGuard, UnguardedADeadPartIsReleasedThroughAndFaults)
{
    for (const char* ini : {"emit_guard=0\n", "hooks_off=EmitGuard\n"}) {
        SCOPED_TRACE(ini);
        const auto p = Play(ini, "--frames 3 --emitters 2:1");
        EXPECT_EQ(p.CountStarting("[emitguard]"), 0);
        EXPECT_EQ(Site(p, "start", "emitter"), kShipped[1][1]);
        EXPECT_TRUE(p.Tagged("emitter").empty());
        const rec::Event* f = Fault(p);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->Num("address"), rec::First(p.events, "emitter_dead_entry")->Num("at"));
    }
}

// ---------------------------------------------------------------- all three

TEST(CrashGuards, AQuietSessionChangesNothingAndSaysItProvesNothing)
{
    const auto p = Play("", "--frames 3 --coll-volumes 2:healthy --joints 2:healthy --emitters 3:0");
    EXPECT_FALSE(Fault(p));
    EXPECT_EQ(Find(p.events, "collvolume", "fixture", "healthy")->Num("releases"), 3u);
    EXPECT_EQ(Find(p.events, "joint", "shape", "healthy")->Num("marked"), 3u);
    for (const auto& e : p.Tagged("emitter")) EXPECT_EQ(e.Num("releases"), 3u);
    EXPECT_TRUE(p.Logged("[collguard] 2026-09-15 shape (live vptr, garbage sub-volume list): 0 this session. NOT "
                         "REPRODUCED, which rules nothing in."));
    EXPECT_EQ(Matching(p.log, Q("[collguard] summary: 0 guarded, 3 healthy sub-volume release(s) across 1 list(s). NOT "
                                "REPRODUCED - the dead-sub-volume condition never arose, so this run rules nothing in. "
                                "Landmark node hold ") + "(ON|off)" + Q("; traffic cars ") + ".+" + Q(" at exit, highest seen during a teardown ") + ".+\\."),
              1);
    EXPECT_TRUE(p.Logged("[poseguard] 7 child walk(s) examined, 0 skipped. The crash shape did NOT reproduce this "
                         "session - which is not evidence that it is fixed, only that it did not happen. ent_cost was "
                         "off."));
    EXPECT_TRUE(p.Logged("[emitguard] 3 emitter(s) destroyed, 9 live sub-objects released, 0 DEAD skipped."));
    EXPECT_TRUE(p.Logged("[emitguard] zero dead sub-objects this session - the Clamquay crash did not recur, and "
                         "nothing was suppressed to achieve that."));
}

// Another build's bytes at one site, or the feature named in hooks_off: that site stays as it
// came, its feature says so, and the other two go in.
TEST(CrashGuards, EachMismatchAndEachNameInHooksOffLeavesItsSiteAndOnlyIts)
{
    const struct {
        const char* ini;
        const char* altSite;
        int site;  // in kShipped
        const char* alt;
        const char* line;
    } cases[] = {
        {"", "collvolume", 0, "6AFF6828BE5D00",
         "[collguard] signature mismatch at 0051A360 (+3): expected 18. Guard NOT installed, staying vanilla."},
        {"", "emitter", 1, "6AFF6878FE5D00", "[emitguard] tBaseEmitter dtor sig mismatch @00590380; guard NOT installed."},
        {"", "notify", 2, "5689CE8B460C",
         "[poseguard] Joint::NotifyWorldModified 005B2DF0 prologue mismatch - NOTHING installed."},
        {"hooks_off=CollGuard\n", nullptr, 0, nullptr, "[hooks] SKIPPED CollGuard (hooks_off)"},
        {"hooks_off=EmitGuard\n", nullptr, 1, nullptr, "[hooks] SKIPPED EmitGuard (hooks_off)"},
        {"hooks_off=PoseGuard\n", nullptr, 2, nullptr, "[hooks] SKIPPED PoseGuard (hooks_off)"},
    };
    const char* installed[3] = {kCollInstalled, kEmitInstalled, kPoseArmed};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ini) + (c.altSite ? c.altSite : ""));
        const auto p = Play(c.ini, std::string("--frames 2") + (c.altSite ? std::string(" --alt-site ") + c.altSite : ""));
        EXPECT_TRUE(p.Logged(c.line));
        const std::string asCame = c.alt ? c.alt : kShipped[c.site][1];
        EXPECT_EQ(Site(p, "start", kShipped[c.site][0]), asCame);
        EXPECT_EQ(Site(p, "frame1", kShipped[c.site][0]), asCame);
        EXPECT_EQ(Site(p, "end", kShipped[c.site][0]), asCame);
        for (int other = 0; other < 3; ++other) {
            if (other == c.site) {
                EXPECT_FALSE(p.Logged(installed[other]));
                continue;
            }
            EXPECT_TRUE(p.Logged(installed[other])) << installed[other];
            EXPECT_EQ(Site(p, "frame1", kShipped[other][0]).substr(0, 2), "E9") << kShipped[other][0];
        }
        if (c.site == 2) {
            EXPECT_EQ(Site(p, "end", "parent"), kShipped[3][1]) << "neither joint hook went in";
        }
    }
}

}  // namespace
