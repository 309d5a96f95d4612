// Body interpolation in the stand-in host when the host does something between two steps or
// hands over something it cannot use: objects moved, freed or made between steps, written by
// the host after our write, poses and transforms that are no numbers, host sites of another
// build, car draws nested deeper than the side stack holds, and the dump key's figures.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bodies_session.h"
#include "record_checks.h"

namespace {

using bodysession::Draw;
using bodysession::Floats;
using bodysession::Session;
using camsession::Fmt;

// Allowance for translations worked out again here in float from the recorded phase. Where a value
// should have been left alone, the tests compare bits instead.
constexpr float kPositionTolerance = 1e-4f;

// Compares whole lines, so the figures and addresses of an expected line count, and a line that
// merely begins with the text does not match.
bool HasLine(const Session& s, const std::string& line)
{
    for (const auto& l : s.Log())
        if (l == line) return true;
    return false;
}

// Bits rather than float equality: a value that is no number equals itself here, while 0 and -0
// differ. Two empty lists count as the same.
bool SameBits(const Floats& a, const Floats& b)
{
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Compares floats 0 to 11, the three rows ahead of the translation at 12 to 14, so that a moved
// object can be shown to have kept its orientation. Anything but two full matrices of 16 floats is
// unequal.
bool SameRows(const Floats& a, const Floats& b)
{
    return a.size() == 16 && b.size() == 16 && memcmp(a.data(), b.data(), 12 * sizeof(float)) == 0;
}

// Gives the first draw of the object in that frame, or null when it had none; an id without a list
// of draws throws from at(). The pointer leads into the session and must not outlive it.
const Draw* DrawIn(const Session& s, int id, int frame)
{
    for (const Draw& d : s.draws.at(id))
        if (d.frame == frame) return &d;
    return nullptr;
}

// Frames as camsession::OneStepFrames, but frame `pause` takes no time: no step runs in it.
std::string FramesPausedAt(int frames, int pause)
{
    // Three frames add up to 50 ms. k moves on just in frames that take time, so the pause does
    // not shift the pattern: 5 frames with a pause at 4 give "8,17,17,0,16". The pause has to be
    // frame 2 or later, since the list starts with the 8.
    static const char* const kPattern[] = {"17", "17", "16"};
    std::string list = "8";
    int k = 0;
    for (int i = 2; i <= frames; ++i) list += i == pause ? ",0" : std::string(",") + kPattern[k++ % 3];
    return "--frames " + std::to_string(frames) + " --frame-ms " + list;
}

// The translation a frame with a step draws between the sample `from` (a translation) and what
// the step left.
::testing::AssertionResult BlendedFrom(const Session& s, const Draw& d, const float* from, const Floats& to)
{
    // The phase itself is the weight, which holds when `from` is the state one step before `to`.
    // With from 10, to 14 and phase 0.25 the expected value is 10 + 4 * 0.25 = 11. A frame without
    // a phase fails instead of passing unchecked.
    const auto phase = s.phases.find(d.frame);
    if (phase == s.phases.end()) return ::testing::AssertionFailure() << "frame " << d.frame << " has no phase";
    for (int k = 0; k < 3; ++k) {
        const float expected = from[k] + (to[12 + k] - from[k]) * phase->second;
        if (std::fabs(d.drawn[12 + k] - expected) > kPositionTolerance)
            return ::testing::AssertionFailure() << "translation " << k << " drawn " << d.drawn[12 + k] << ", expected " << expected;
    }
    return ::testing::AssertionSuccess();
}

// The move falls in frame 12, which takes no time, so frames 11 and 12 lie after the same step.
// What that step left then differs from what frame 12 draws by the host's move alone, and frame
// 13, one step on, shows the first blend from the new place.
TEST(BodiesBetweenSteps, ObjectsTheHostMovedAreDrawnWhereTheHostPutThemAndBlendedFromThereOn)
{
    // Has to agree with the distance given in --teleport 12:3.
    const float by = 3;
    const Session s = bodysession::Play("", "", FramesPausedAt(20, 12) + " --bodies --teleport 12:3");
    ASSERT_TRUE(rec::First(s.events, "bteleport"));
    const int character = s.First("char")->id, prop = s.First("prop")->id, car = s.First("car")->id;
    const int arrow = s.First("arrow", car)->id;
    const Draw* before = DrawIn(s, car, 11);
    const Draw* moved = DrawIn(s, car, 12);
    ASSERT_TRUE(before && moved);
    ASSERT_EQ(before->latestStep, moved->latestStep) << "no step between frames 11 and 12";
    const uint32_t step = moved->latestStep;
    // The camera has a phase in this frame, so a body drawn unblended in it is not explained by
    // the lack of one.
    ASSERT_TRUE(s.phases.count(12));

    // frame 12: as the host has them, nothing of their history drawn
    for (int id : {prop, car, car + 1, car + 2}) {
        SCOPED_TRACE(Fmt("%s %d", s.objects.at(id).kind.c_str(), id));
        const Draw* d = DrawIn(s, id, 12);
        const auto* left = s.StepOf(id, step);
        ASSERT_TRUE(d && left);
        // `after` is what the host holds once the draw is over. Equal bits mean that nothing was
        // put in for the draw and taken out again.
        EXPECT_TRUE(SameBits(d->drawn, d->after)) << "not written for the draw";
        // The move is along x: index 12 changes by 3 while the rows stay as the step left them.
        EXPECT_NEAR(d->drawn[12] - left->left[12], by, kPositionTolerance);
        EXPECT_TRUE(SameRows(d->drawn, left->left));
    }
    const Draw* a = DrawIn(s, arrow, 12);
    ASSERT_TRUE(a);
    EXPECT_TRUE(SameBits(a->drawn, a->after)) << "the arrow over the car, drawn before it, as the host has it";
    // An arrow is recorded as a bare translation, so its x is at index 0, where a matrix has it at
    // 12.
    EXPECT_NEAR(a->drawn[0] - s.StepOf(arrow, step)->left[0], by, kPositionTolerance);
    const Draw* c = DrawIn(s, character, 12);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->written) << "the character's pose as the host computed it";
    EXPECT_NEAR(c->pose.j0[12] - s.StepOf(character, step)->pose.j0[12], by, kPositionTolerance);
    // Takes the character with the next id, to show that dropping the history of one object leaves
    // that of another in place.
    EXPECT_TRUE(DrawIn(s, s.First("char")->id + 1, 12)->written) << "another character is blended as ever";

    // frame 13: blended from where the host put them
    for (int id : {prop, car}) {
        const Draw* next = DrawIn(s, id, 13);
        ASSERT_TRUE(next);
        ASSERT_EQ(next->latestStep, step + 1);
        // The blend starts from what frame 12 drew, the place the host chose, and not from what
        // the step before had left.
        EXPECT_TRUE(BlendedFrom(s, *next, &DrawIn(s, id, 12)->drawn[12], s.StepOf(id, step + 1)->left)) << id;
    }
    const Draw* walked = DrawIn(s, character, 13);
    ASSERT_TRUE(walked);
    EXPECT_TRUE(walked->written);
    // BlendedFrom reads the frame and the drawn matrix of a draw and nothing else, so the root
    // joint's matrix is wrapped in a Draw whose other fields are filler.
    EXPECT_TRUE(BlendedFrom(s, Draw{13, 0, walked->pose.j0, {}, {}, false, 0, true, false}, &c->pose.j0[12],
                            s.StepOf(character, step + 1)->pose.j0));
}

// The car is freed in frame 10 and its address is used again in frame 11, which takes no time. The
// new car thus appears with both the address and the latest step of the old one, and neither of
// these tells the two apart.
TEST(BodiesBetweenSteps, ACarFreedInItsOwnDrawIsNotWrittenAndANewOneAtItsAddressStartsAfresh)
{
    const Session s = bodysession::Play("", "", FramesPausedAt(18, 11) + " --bodies --release-in-draw 10 --reuse-at 11");
    auto release = rec::First(s.events, "brelease");
    auto reuse = rec::First(s.events, "breuse");
    ASSERT_TRUE(rec::HasFields(release, {"ok", "addr", "id"}));
    ASSERT_TRUE(rec::HasFields(reuse, {"ok", "addr"}));
    ASSERT_EQ(release->Get("ok"), "1");
    ASSERT_EQ(reuse->Get("ok"), "1");
    EXPECT_FALSE(rec::First(s.events, "fault")) << "nothing faulted";
    const int freed = atoi(release->Get("id").c_str());
    const Draw* last = DrawIn(s, freed, 10);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->released);
    EXPECT_TRUE(last->regs);
    const Draw* earlier = DrawIn(s, freed, 9);
    ASSERT_TRUE(earlier);
    // Makes sure there was a history at this address to leave behind. Had the old car not been
    // blended, the checks on the new one would prove little.
    EXPECT_FALSE(SameBits(earlier->drawn, s.StepOf(freed, earlier->latestStep)->left)) << "it was interpolated until then";

    // The two cars share an address, so the id is what tells them apart in the record.
    int fresh = -1;
    for (const auto& [id, o] : s.objects)
        if (o.kind == "car" && id != freed && o.address == s.objects.at(freed).address) fresh = id;
    ASSERT_GE(fresh, 0) << "a new car at the freed one's address";
    const Draw* first = DrawIn(s, fresh, 11);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->latestStep, last->latestStep) << "made between the same two steps";
    EXPECT_TRUE(SameBits(first->drawn, first->after)) << "as the host made it";
    const auto* next = s.StepOf(fresh, first->latestStep + 1);
    ASSERT_TRUE(next);
    // Had the old car's saved transform been put back before the step, the step would find that
    // one instead of what was drawn.
    EXPECT_TRUE(SameBits(first->drawn, next->found)) << "and it holds that when the next step begins";
    // Guards the checks on the new car: with both cars in one place, equal transforms would not
    // show whose history was used.
    EXPECT_GT(std::fabs(first->drawn[12] - s.StepOf(freed, last->latestStep)->left[12]), 2.0f) << "3 m from the old one";
    const Draw* second = DrawIn(s, fresh, 12);
    ASSERT_TRUE(second);
    EXPECT_TRUE(BlendedFrom(s, *second, &first->drawn[12], next->left));
}

TEST(BodiesBetweenSteps, AHostWriteAfterOursStands)
{
    const Session s = bodysession::Play("", "", camsession::OneStepFrames(18) + " --bodies --host-writes 12");
    const int car = s.First("car")->id, camera = s.First("camcar")->id;
    const auto writes = rec::WithTag(s.events, "bhostwrite");
    ASSERT_EQ(writes.size(), 2u);
    // The write of frame 12 is met by the step that follows the one this frame was drawn after,
    // hence the + 1.
    const uint32_t step = DrawIn(s, car, 12)->latestStep + 1;
    for (const auto& w : writes) {
        const int id = atoi(w.Get("id").c_str());
        EXPECT_TRUE(SameBits(s.StepOf(id, step)->found, bodysession::ParseFloats(w.Get("m"))))
            << s.objects.at(id).kind << ": the next step finds the host's write";
    }
    for (int id : {car, camera})
        for (const auto& [n, st] : s.steps.at(id))
            if (n > 0 && n != step) {
                // In the other steps the transform found is bit for bit what the step before left,
                // so the blend shown in a draw has been taken out again and does not feed the
                // simulation. Step 0 has no step before it.
                EXPECT_TRUE(SameBits(st.found, s.StepOf(id, n - 1)->left)) << id << " step " << n;
            }
    // The transform lies 184 bytes into the vehicle, and the restore line names it by that
    // address.
    const uint32_t at = s.objects.at(camera).address + 184;
    EXPECT_TRUE(HasLine(s, Fmt("[interp] vehicle transform restore SKIPPED at %08X (#1): the address no longer holds what we "
                               "left - vehicle destroyed or moved by the game.",
                               at)));
    EXPECT_TRUE(HasLine(s, "[interp] vehicle transform restores: 1 done, 0 skipped (vehicle gone or moved by the game)."));
    EXPECT_TRUE(HasLine(s, Fmt("[interp] trail smoothing LIVE: target %08X sub -0x0 -> vehicle %08X, mTransform %08X. Restored "
                               "before every physics step.",
                               s.objects.at(camera).address, s.objects.at(camera).address, at)));
}

TEST(BodiesBadInput, LeavesThatObjectUnwrittenAndDrawsTheOthers)
{
    const Session s = bodysession::Play("", "", camsession::OneStepFrames(20) + " --bodies --bad-objects");
    int bad = 0, goodWritten = 0;
    for (const auto& [id, o] : s.objects) {
        // Joint counts of 0 and 129 are bad input in themselves, whether or not `bad` names
        // something.
        const bool isBad = o.bad != "none" || (o.kind == "char" && (o.joints == 0 || o.joints == 129));
        if (o.kind != "char" && o.kind != "prop") continue;
        for (const Draw& d : s.draws.at(id)) {
            SCOPED_TRACE(Fmt("%s %d (%s, %d joints) frame %d", o.kind.c_str(), id, o.bad.c_str(), o.joints, d.frame));
            EXPECT_TRUE(d.regs);
            // A pose's record says whether it was written. A prop's does not, so a write has to
            // show as a drawn transform that differs from what the step left.
            if (o.kind == "char") {
                if (isBad) {
                    EXPECT_FALSE(d.written);
                } else {
                    goodWritten += d.written;
                }
            } else if (isBad) {
                // Compared by bits, since a transform holding something that is no number would
                // not equal itself as floats.
                EXPECT_TRUE(SameBits(d.drawn, s.StepOf(id, d.latestStep)->left)) << "drawn as the host has it";
            } else {
                goodWritten += !SameBits(d.drawn, s.StepOf(id, d.latestStep)->left);
            }
        }
        bad += isBad;
    }
    // Guards the loop above, which would pass just as well if the host had made none of the bad
    // objects: five characters and two props.
    EXPECT_EQ(bad, 7) << "0 and 129 joints, a joint not a number, 1e10 m away, unreadable; two props";
    // A least total instead of an exact one, because the first draw of an object has no earlier
    // sample to blend from.
    EXPECT_GE(goodWritten, 60);
    EXPECT_FALSE(rec::First(s.events, "fault"));
    // the pose that cannot be read was drawn all the same
    const bodysession::Object* unreadable = nullptr;
    for (const auto& [id, o] : s.objects)
        if (o.bad == "unreadable") unreadable = &o;
    ASSERT_TRUE(unreadable);
    // One draw for each of the 20 frames: leaving a pose unwritten must not cost the draw itself.
    EXPECT_EQ(s.draws.at(unreadable->id).size(), 20u);
}

// One hook site that the host presents in a form the hook does not accept, with what must follow:
// the log line that takes the place of the usual one and the kinds that lose their blending.
struct SiteCase {
    const char* name;
    std::string args;
    const char* line;  // in place of the site's "installed" line
    // Index into kInstalled. Both prop sites use 1, as they report in one line.
    int replaces;      // which of them
    std::vector<std::string> shipped;  // the kinds drawn as shipped
};

// gtest finds this by argument-dependent lookup and prints the name in its messages instead of a
// dump of the object's bytes.
void PrintTo(const SiteCase& c, std::ostream* os) { *os << c.name; }

// The order counts, since SiteCase::replaces indexes it, and the test loops over exactly these
// four.
const char* const kInstalled[] = {
    "PoseEngine::End body-pose hook installed.",
    "prop hooks: InstDynaPhysDSG=ok InstAnimDynaPhysDSG=ok",
    "Vehicle::Display other-vehicle transform hook installed.",
    "AnimIconDSG::Display mission-arrow interpolation hook installed.",
};

class BodiesSiteOfAnotherBuild : public testing::TestWithParam<SiteCase> {};

TEST_P(BodiesSiteOfAnotherBuild, LeavesItsPathAsShippedWithItsLineAndTheOthersIn)
{
    const auto& c = GetParam();
    const Session s = bodysession::Play("", "", camsession::OneStepFrames(16) + " --bodies " + c.args);
    // The changed bytes must have taken in the host, or the case would run against the usual site.
    // The case with --arrow-slot-elsewhere passes no bytes to check.
    for (const auto& h : rec::WithTag(s.events, "hostbytes")) EXPECT_EQ(h.Get("ok"), "1") << h.line;
    EXPECT_TRUE(HasLine(s, c.line));
    for (int i = 0; i < 4; ++i)
        if (i != c.replaces) {
            EXPECT_TRUE(HasLine(s, kInstalled[i])) << kInstalled[i];
        }
    EXPECT_FALSE(HasLine(s, kInstalled[c.replaces]));
    EXPECT_EQ(rec::First(s.events, "bodies_end")->Get("regs_off"), "0") << "the path as shipped runs as it did";

    for (const char* kind : {"char", "reflection", "prop", "aprop", "car", "camcar", "arrow"}) {
        bool shipped = false;
        for (const auto& k : c.shipped) shipped = shipped || k == kind;
        int drawnOtherwise = 0;
        for (const auto& [id, o] : s.objects) {
            if (o.kind != kind) continue;
            // An arrow over nothing is exempt from the check for draws as shipped, though its
            // draws still count among those that differ.
            const bool overNothing = o.kind == "arrow" && o.over < 0;
            for (const Draw& d : s.draws.at(id)) {
                const bool hostOwn = o.kind == "char" || o.kind == "reflection"
                                         ? !d.written
                                         : SameBits(d.drawn, s.StepOf(id, d.latestStep)->left);
                if (shipped && !overNothing) {
                    EXPECT_TRUE(hostOwn) << kind << " " << id << " frame " << d.frame;
                }
                drawnOtherwise += !hostOwn;
            }
        }
        if (!shipped) {
            // One refused site must not switch off the others: over the objects of a kind, at
            // least 10 draws in the 16 frames have to differ from the host's own.
            EXPECT_GE(drawnOtherwise, 10) << kind << " still interpolated";
        }
    }
}

// A case's name becomes part of the test's name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodiesSiteOfAnotherBuild,
    testing::Values(
        SiteCase{"PoseEngineEnd", "--host-bytes 5B3C46:6A01", "PoseEngine::End body-pose hook NOT installed.", 0,
                 {"char", "reflection"}},
        // mov esi, ecx encoded as 89 CE
        SiteCase{"InstDynaPhysDSG", "--host-bytes 4A0901:89CE", "prop hooks: InstDynaPhysDSG=FAIL InstAnimDynaPhysDSG=ok", 1,
                 {"prop"}},
        SiteCase{"InstAnimDynaPhysDSG", "--host-bytes 4A0311:89CE", "prop hooks: InstDynaPhysDSG=ok InstAnimDynaPhysDSG=FAIL",
                 1, {"aprop"}},
        // the arrow over the car finds no car: none is recorded
        SiteCase{"VehicleDisplay", "--host-bytes 4EC5A2:89CF", "Vehicle::Display other-vehicle transform hook NOT installed.", 2,
                 {"car"}},
        SiteCase{"AnimIconDSGDisplay", "--host-bytes 447207:89CD",
                 "AnimIconDSG::Display mission-arrow interpolation hook NOT installed (signature or vtable mismatch).", 3,
                 {"arrow"}},
        SiteCase{"AnimIconDSGSlot", "--arrow-slot-elsewhere",
                 "AnimIconDSG::Display mission-arrow interpolation hook NOT installed (signature or vtable mismatch).", 3,
                 {"arrow"}}),
    [](const auto& p) { return std::string(p.param.name); });

// The draws are nested, so at the deepest point 21 transforms would have to be kept for putting
// back at once, and there is room for 16. Cars at depths 17 to 21 are therefore drawn without a
// blend.
TEST(BodiesNestedDraws, CarsDeeperThanTheSideStackAreDrawnAsTheHostHasThem)
{
    const Session s = bodysession::Play("", "", camsession::OneStepFrames(12) + " --bodies --trailers 20");
    // the car and its 20 trailers, each drawn in the draw of the one before
    const int first = s.First("car")->id;
    EXPECT_EQ(rec::First(s.events, "bodies_end")->Get("regs_off"), "0");
    for (int depth = 1; depth <= 21; ++depth) {
        // Relies on the host numbering the trailers straight after the car: depth 1 is the car
        // itself and depth 21 the last trailer, with id first + 20.
        const int id = first + depth - 1;
        ASSERT_EQ(s.objects.at(id).kind, "car");
        int blended = 0;
        for (const Draw& d : s.draws.at(id)) {
            const auto& left = s.StepOf(id, d.latestStep)->left;
            // Holds at all depths: what was written for a draw is gone when it ends, also with
            // other cars drawn inside it.
            EXPECT_TRUE(SameBits(d.after, left)) << "depth " << depth << " frame " << d.frame;
            blended += !SameBits(d.drawn, left);
        }
        if (depth <= 16) {
            EXPECT_GE(blended, 10) << "depth " << depth;
        } else {
            EXPECT_EQ(blended, 0) << "depth " << depth << ": no room to put it back, so not written";
        }
    }
}

TEST(BodiesTrail, TheWorldsCarIsARigidTransformEvenWithoutTheDrawPhase)
{
    const Session s = bodysession::Play("", "", camsession::OneStepFrames(12));
    ASSERT_TRUE(s.cam.built);
    // No object records are used in this run without --bodies, so the vehicle's address comes from
    // the camera session's record.
    const uint32_t vehicle = static_cast<uint32_t>(s.cam.built->Num("vehicle"));
    EXPECT_TRUE(HasLine(s, Fmt("[interp] trail smoothing LIVE: target %08X sub -0x0 -> vehicle %08X, mTransform %08X. Restored "
                               "before every physics step.",
                               vehicle, vehicle, vehicle + 184)));
    for (const auto& l : s.Log()) EXPECT_EQ(l.find("is not an orthonormal matrix"), std::string::npos) << l;
}

TEST(BodiesTrail, ACameraCarThatIsNoRigidTransformIsLeftAloneWithOneLine)
{
    // without the draw phase, a car made with only its third row and its translation
    const Session s = bodysession::Play("", "", camsession::OneStepFrames(12) + " --car-heading-only");
    ASSERT_TRUE(s.cam.built);
    const uint32_t at = static_cast<uint32_t>(s.cam.built->Num("vehicle")) + 184;
    int lines = 0;
    // Counts by the beginning of the line, so that a complaint repeated with other figures would
    // show as well.
    for (const auto& l : s.Log()) lines += l.rfind("[interp] mTransform at ", 0) == 0;
    EXPECT_EQ(lines, 1);
    // The rows that were not set measure 0.000, and the third, which was, 1.000.
    EXPECT_TRUE(HasLine(s, Fmt("[interp] mTransform at %08X is not an orthonormal matrix (rows 0.000/0.000/1.000 w=0.000) - "
                               "offset wrong, trail smoothing DISABLED.",
                               at)));
    for (const auto& l : s.Log()) EXPECT_EQ(l.find("trail smoothing LIVE"), std::string::npos);
}

// The dump key's write counters and, with [debug] interp_diag, the live prop slots.
TEST(BodiesDump, CountsTheWritesSinceTheLastDumpAndListsTheLivePropSlots)
{
    const int vk = 0x9B;  // a key of its own: see service_test.cpp
    const int frame = 14;
    const Session s = bodysession::Play(Fmt("hotkey_dump=%d\ninterp_diag=1\n", vk), "",
                                        camsession::OneStepFrames(18) + " --bodies" +
                                            Fmt(" --hold-key \"0x%X@%d=HOTKEY dump:\"", vk, frame));
    for (const auto& k : rec::WithTag(s.events, "key")) ASSERT_EQ(k.Get("timeout"), "0") << k.line;
    // The expected counts stop before the frame of the key, as the dump is made before that frame
    // adds its own writes.
    unsigned camera = 0, cameraFrames = 0;
    for (const auto& d : s.cam.draws)
        if (d.frame < frame) camera += d.flag == 0;
    cameraFrames = camera;
    unsigned poses = 0, props = 0;
    for (const auto& [id, o] : s.objects) {
        if (!s.draws.count(id)) continue;  // the platform is not drawn
        unsigned draws = 0;
        for (const Draw& d : s.draws.at(id)) {
            if (d.frame >= frame) continue;
            draws += 1;
            poses += (o.kind == "char" || o.kind == "reflection") && d.written;
        }
        // every draw of a prop or another car after its first writes it; the camera's car is
        // written by the trail smoothing from its second frame that wrote the camera
        if (o.kind == "prop" || o.kind == "aprop" || o.kind == "car") props += draws - 1;
    }
    // Like draws - 1 above, this is unsigned and needs at least one frame counted before the key.
    props += cameraFrames - 1;
    EXPECT_TRUE(HasLine(s, Fmt("interp writes since last dump: camera=%u poses=%u props=%u shadows=0 (0 the camera car's, taken "
                               "as already smooth); props re-seeded after an object change: 0",
                               camera, poses, props)));

    // The live prop slots, in table order: each prop at the first free slot from its address.
    const uint32_t step = DrawIn(s, s.First("car")->id, frame - 1)->latestStep;
    // Keyed by slot, so that walking the map gives the order of the table.
    std::map<int, std::string> slots;
    std::vector<std::pair<int, int>> firstDraws;  // (frame, id)
    for (const auto& [id, o] : s.objects)
        if (o.kind == "prop" || o.kind == "aprop") firstDraws.push_back({s.draws.at(id).front().frame, id});
    // Objects take their slots in the order of their first draws, by id within a frame. When two
    // want the same slot, this decides which one moves on.
    std::sort(firstDraws.begin(), firstDraws.end());
    for (const auto& [f, id] : firstDraws) {
        const auto& o = s.objects.at(id);
        // The address without its low four bits, modulo 1024: 0x12345670 becomes 0x1234567, whose
        // low ten bits are 0x167, slot 359. If that is taken the next one is tried, and 0 follows
        // 1023.
        int slot = static_cast<int>((o.address >> 4) % 1024);
        while (slots.count(slot)) slot = (slot + 1) % 1024;
        // Ends as the step of the object's last draw before the key. An object still drawn after
        // the newest step gets age 0, one last drawn three steps earlier age 3.
        uint32_t sampled = 0;
        for (const Draw& d : s.draws.at(id))
            if (d.frame < frame) sampled = d.latestStep;
        const auto& latest = s.StepOf(id, sampled)->left;
        slots[slot] = Fmt("prop slot=%d obj=%08X vt=%08X pos=(%.1f,%.1f,%.1f) age=%u", slot, o.address,
                          o.kind == "prop" ? 0x60CC54u : 0x60CD34u, latest[12], latest[13], latest[14], step - sampled);
    }
    std::vector<std::string> expected = {"--- end flight recorder ---", "--- live prop slots (interp_diag) ---"};
    for (const auto& [slot, line] : slots) expected.push_back(line);
    expected.push_back(Fmt("--- end live prop slots (%u) ---", static_cast<unsigned>(slots.size())));
    std::vector<std::string> block;
    // Takes as many lines as are expected, from the marker on, and fewer when the log ends first.
    // A slot line missing or added shifts the block and fails the comparison.
    for (size_t i = 0; i < s.Log().size(); ++i)
        if (s.Log()[i] == "--- end flight recorder ---")
            block.assign(s.Log().begin() + static_cast<long>(i),
                         s.Log().begin() + static_cast<long>(std::min(s.Log().size(), i + expected.size())));
    EXPECT_EQ(block, expected);

    // The camera's car starts at the world's origin: its trail smoothing's writes are listed
    // there, at most six a step.
    const int cameraCar = s.First("camcar")->id;
    const uint32_t at = s.objects.at(cameraCar).address;
    int listed = 0;
    for (const Draw& d : s.draws.at(cameraCar)) {
        if (!s.phases.count(d.frame) || d.latestStep < 3) continue;
        const auto& left = s.StepOf(cameraCar, d.latestStep)->left;
        // 25 is 5 squared: the car has to be within 5 m of the origin in x and z, height left out.
        if (left[12] * left[12] + left[14] * left[14] >= 25) continue;
        const std::string prefix =
            Fmt("[interpdiag] prop obj=%08X vt=0060832C slot=%u cur=(%.1f,%.1f,%.1f) write=(%.1f,%.1f,%.1f) disp=", at,
                (at >> 4) & 1023, left[12], left[13], left[14], d.drawn[12], d.drawn[13], d.drawn[14]);
        const std::string suffix = Fmt(" step=%u NEAR-ORIGIN", d.latestStep);
        for (const auto& l : s.Log()) {
            // The position and the step tie a line to this draw, and the two figures between
            // prefix and suffix are left to be read.
            if (l.rfind(prefix, 0) != 0 || l.size() < suffix.size() || l.compare(l.size() - suffix.size(), suffix.size(), suffix))
                continue;
            listed += 1;
            double disp = 0, w = 0;
            ASSERT_EQ(sscanf(l.c_str() + prefix.size(), "%lf a=%lf", &disp, &w), 2) << l;
            double sq = 0;
            for (int k = 0; k < 3; ++k) sq += (static_cast<double>(d.drawn[12 + k]) - left[12 + k]) * (d.drawn[12 + k] - left[12 + k]);
            EXPECT_NEAR(disp, std::sqrt(sq), 0.006) << l;
            // The weight in the line equals the frame's phase, as for a car sampled in the step
            // before.
            EXPECT_NEAR(w, s.phases.at(d.frame), 0.006) << l;
        }
    }
    // No exact count, since the listing stops at six writes a step.
    EXPECT_GE(listed, 5);
}

}  // namespace
