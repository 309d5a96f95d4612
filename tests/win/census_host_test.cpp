// The draw census and the prop census in-process, on the host's own code: this binary carries
// the host's layout, so the world render with its draw loops, the StaticEntityDSG method table
// (0x60C91C), the camera manager's pointer, IsSphereInCone and its five visible-list loops, the
// zone-file load and the entity admission are at their fixed addresses. The tests put the
// camera, a window of a known client width and the objects behind them, and work the expected
// rows from the objects' spheres and the rules. Each test is a process of its own.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings.h"
#include "diag/draw_census.h"
#include "diag/draw_census_core.h"
#include "diag/prop_census.h"
#include "host_memory.h"
#include "standin/host/view_layout.h"
#include "win_harness.h"
#include "world/drawdist.h"
#include "world/entcost.h"
#include "world/entcost_report.h"
#include "world/levelload.h"

extern "C" {
extern uint8_t host_WorldRender[];
extern uint8_t host_PrimGroup_Display[];
extern uint8_t host_IsSphereInCone[];
extern uint8_t host_LoadZoneFile[];
extern uint8_t host_LoadEntityChunk[];
extern char host_ZoneName[128];
extern uint32_t host_vt_StaticEntityDSG_drawn[];
extern uint32_t host_vt_StaticEntityDSG[];
extern uint32_t host_vt_DynaPhysDSG[];
extern uint32_t host_vt_tPointCamera[];
extern uint32_t host_vt_PlayerView[];
extern uint32_t host_SuperCamManager;
extern uint32_t host_RenderManager;
extern uint32_t host_LevelManager;
extern uint32_t host_PlayerView;
extern uint32_t standin_entcost_calls[3];
}

namespace {

using hostmem::LogCapture;
using view::Addr;

std::string OwnFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\') --n;
    return std::string(path, n);
}

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

// ---- drawn objects: the host's layout (vtable, name hash at +8, box node at +0x24, mPosn at
// +0x28, a StaticEntityDSG's drawable at +0x38) and the test's own fields after it
struct Object {
    uint32_t vtable = 0;
    uint32_t unused0 = 0;
    uint64_t hash = 0;                   // +0x08
    uint8_t unused1[0x24 - 0x10] = {};
    void* node = nullptr;                // +0x24
    float posn[3] = {};                  // +0x28
    uint8_t unused2[0x38 - 0x34] = {};
    void* drawable = nullptr;            // +0x38
    uint8_t unused3[0x100 - 0x3C] = {};
    float sphere[4] = {};
    uint32_t draws = 0, sphereCalls = 0;
};
static_assert(offsetof(Object, posn) == 0x28 && offsetof(Object, drawable) == 0x38);

__attribute__((thiscall)) void DrawObject(Object* self)
{
    self->draws += 1;
}

__attribute__((thiscall)) void ObjectSphere(Object* self, float* out)
{
    self->sphereCalls += 1;
    memcpy(out, self->sphere, sizeof self->sphere);
}

// A class of the test's own with type information in the compiler's layout.
struct TypeDescriptor {
    uint32_t typeInfoVtable, spare;
    char name[40];
};
struct Locator {
    uint32_t signature, offset, cdOffset;
    const TypeDescriptor* descriptor;
    uint32_t hierarchy;
};
struct OwnClass {
    TypeDescriptor td{};
    Locator col{};
    uint32_t table[9] = {};
    explicit OwnClass(const char* decorated)
    {
        strncpy(td.name, decorated, sizeof td.name - 1);
        col.descriptor = &td;
        table[0] = Addr(&col);
        for (int i = 1; i < 9; ++i) table[i] = Addr(host_PrimGroup_Display);
        table[1 + 3] = reinterpret_cast<uint32_t>(&DrawObject);
        table[1 + 6] = reinterpret_cast<uint32_t>(&ObjectSphere);
    }
    uint32_t Vtable() const { return Addr(&table[1]); }
};

struct Entry {
    Object* object;
    uint32_t unused[2];
};
struct Scene {
    uint8_t unused[0x90] = {};
    Entry* opaque = nullptr;  // +0x90
    uint32_t opaqueCount = 0;
    uint8_t unused1[0xA0 - 0x98] = {};
    Object** translucent = nullptr;  // +0xA0
    uint32_t translucentCount = 0;
};
struct CullList {
    uint8_t unused[0x34] = {};
    uint32_t count = 0;
};
struct Render {
    uint32_t unused = 0;
    CullList* cull;
    Scene* scene;
};

// The game's point camera behind the camera manager, and a window of this process.
struct View {
    uint8_t camera[256] = {};
    uint8_t manager[192] = {};
    HWND window = nullptr;
    View(float x, float y, float z, float factor, int width)
    {
        const uint32_t vt = Addr(host_vt_tPointCamera), at = Addr(camera);
        memcpy(camera, &vt, 4);
        const float p[3] = {x, y, z};
        memcpy(camera + 204, p, sizeof p);
        memcpy(camera + 32, &factor, 4);
        memcpy(manager + 172, &at, 4);
        host_SuperCamManager = Addr(manager);
        window = CreateWindowExA(WS_EX_TOOLWINDOW, "STATIC", "census", WS_POPUP | WS_VISIBLE, 0, 0, width, 120, nullptr, nullptr,
                                 nullptr, nullptr);
    }
    ~View()
    {
        host_SuperCamManager = 0;
        if (window) DestroyWindow(window);
    }
    void Resize(int width) { SetWindowPos(window, nullptr, 0, 0, width, 120, SWP_NOMOVE | SWP_NOZORDER); }
};

struct World {
    OwnClass lamp{".?AVLampDSG@@"};
    OwnClass vehicle{".?AVVehicle@@"};
    OwnClass walker{".?AVPedCharacter@@"};
    std::vector<Object*> objects;
    std::vector<Entry> opaque;
    Scene scene;
    CullList cull;
    Render render{0, &cull, &scene};
    World()
    {
        standin_entcost_calls[0] = reinterpret_cast<uint32_t>(&DrawObject);
        standin_entcost_calls[1] = reinterpret_cast<uint32_t>(&ObjectSphere);
    }
    ~World()
    {
        for (Object* o : objects) delete o;
        standin_entcost_calls[0] = standin_entcost_calls[1] = 0;
    }
    Object* Make(uint32_t vtable, float x, float y, float z, float radius)
    {
        auto* o = new Object;
        o->vtable = vtable;
        o->hash = 0xC0DE000000000000ull + objects.size() + 1;
        const float s[4] = {x, y, z, radius};
        memcpy(o->sphere, s, sizeof s);
        memcpy(o->posn, s, sizeof o->posn);
        objects.push_back(o);
        opaque.push_back(Entry{o, {}});
        scene.opaque = opaque.data();
        scene.opaqueCount = static_cast<uint32_t>(opaque.size());
        cull.count = scene.opaqueCount;
        return o;
    }
    void Draw()
    {
        Render* r = &render;
        void* fn = host_WorldRender;
        __asm__ volatile("push %%ebp\n\tcall *%[fn]\n\tpop %%ebp"
                         : "+c"(r), [fn] "+a"(fn)
                         :
                         : "ebx", "edx", "esi", "edi", "memory", "cc");
    }
};

// The row the dispatch would make for an object, for the tests that hand the census its draws.
ObjectCostRow RowOf(const Object* o)
{
    ObjectCostRow row{};
    row.object = Addr(o);
    row.vtable = o->vtable;
    row.cls = static_cast<int16_t>(EntCostClassIndex(o->vtable));
    return row;
}

DrawCensusRow Of(ObjectCostRow& row)
{
    return DrawCensusRow{row.vtable, row.cls, &row.censusSphereKnown, row.censusSphere};
}

// A frame closed by the slow-frame collection with the given milliseconds (threshold 2.5 ms).
void CloseFrame(double ms)
{
    const double spans[kSpanCount] = {};
    const float position[3] = {};
    CollectSlowFrame(ms, spans, position, 1, nullptr, 0, 0, EntCostMicrosPerTick(), 2.5, false);
}

struct CensusRow {
    double fastDraws = -1, fastUs = -1, slowDraws = -1, slowUs = -1;
};
// The report's row of a size or distance class.
CensusRow ReadRow(const std::vector<std::string>& lines, const char* name)
{
    CensusRow r;
    char prefix[64];
    snprintf(prefix, sizeof prefix, "[drawcensus]   %-9s  fast ", name);
    for (const std::string& l : lines) {
        if (l.rfind(prefix, 0) != 0) continue;
        const char* at = l.c_str() + strlen(prefix);
        sscanf(at, "%lf draws %lf us", &r.fastDraws, &r.fastUs);
        const char* slow = strstr(at, "|  slow ");
        if (slow) sscanf(slow + 8, "%lf draws %lf us", &r.slowDraws, &r.slowUs);
    }
    return r;
}

// ---- the draw census

// Drawn through the host's loops: a lamp 100 m off with radius 1 at a view factor of 2.4 on an
// 800 px window (19.2 px), one around the camera, one whose radius is out of range, a vehicle
// and a walker moving away a metre each frame (from 30 m and 200 m).
TEST(DrawCensusHost, EveryDrawIsSortedBySizeAndDistanceFromItsSphere)
{
    LogCapture log;
    hostmem::LoadIni("[debug]\nlog=1\nent_cost=1\nent_cost_slow_ms=50\n");
    InstallEntCost();
    View view(3, 4, 5, 2.4f, 800);
    ASSERT_TRUE(view.window);
    World w;
    Object* distant = w.Make(w.lamp.Vtable(), 103, 4, 5, 1);
    Object* around = w.Make(w.lamp.Vtable(), 3, 4, 6, 5);
    Object* huge = w.Make(w.lamp.Vtable(), 3, 4, 500, 30000);
    Object* car = w.Make(w.vehicle.Vtable(), 3, 4, 35, 2);
    Object* ped = w.Make(w.walker.Vtable(), 3, 4, 205, 1);
    TickEntCost();  // the first rendered frame: the loops patched, the census's view read
    constexpr int kFrames = 40;
    // what the test works out for each draw: rows of size and distance
    // in the frames the census calls fast and in those it calls slow, split as it splits them: by
    // each frame's length from tick to tick (a loaded machine makes some slow, and the moving car
    // and walker change rows as they go)
    enum Set { kFast, kSlow, kNeither };
    double sizeDraws[2][kDrawCensusSizeRows] = {}, distanceDraws[2][kDrawCensusDistanceRows] = {};
    int framesIn[3] = {};
    LARGE_INTEGER frequency, last, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&last);
    for (int f = 0; f < kFrames; ++f) {
        car->sphere[2] += 1.0f;
        ped->sphere[2] += 1.0f;
        w.Draw();
        if (f % 10 == 5) Sleep(70);  // the host's own slow frames, so that both sets hold frames
        TickEntCost();
        QueryPerformanceCounter(&now);
        const double ms = 1000.0 * static_cast<double>(now.QuadPart - last.QuadPart) / static_cast<double>(frequency.QuadPart);
        last = now;
        const Set set = ms < 50.0 ? kFast : ms < 250.0 ? kSlow : kNeither;
        framesIn[set] += 1;
        if (set == kNeither) continue;
        for (const Object* o : {distant, around, car, ped}) {
            const float camera[3] = {3, 4, 5};
            const double d = std::sqrt(std::pow(o->sphere[0] - camera[0], 2) + std::pow(o->sphere[1] - camera[1], 2) +
                                       std::pow(o->sphere[2] - camera[2], 2));
            const double px = o->sphere[3] + 0.01 >= d ? 1e9 : o->sphere[3] / d * 2.4 * 800;
            sizeDraws[set][DrawCensusSizeRow(px)] += 1;
            distanceDraws[set][DrawCensusDistanceRow(d)] += 1;
        }
    }
    EXPECT_EQ(distant->draws, static_cast<uint32_t>(kFrames) + 0u);
    EXPECT_EQ(distant->sphereCalls, 1u) << "a static's sphere is read once";
    EXPECT_EQ(car->sphereCalls, static_cast<uint32_t>(kFrames)) << "a vehicle's at every draw";
    EXPECT_EQ(ped->sphereCalls, static_cast<uint32_t>(kFrames)) << "a character's at every draw";
    EXPECT_EQ(huge->sphereCalls, 1u) << "a sphere that does not count is not read again";
    DrawCensusReadings r{};
    ReadDrawCensus(&r);
    EXPECT_EQ(r.noSphere, static_cast<uint64_t>(kFrames));
    EXPECT_EQ(r.inside, static_cast<uint64_t>(kFrames));
    EXPECT_EQ(r.width, 800.0f);

    ReportEntCost();
    const auto lines = log.Lines();
    const std::string threshold = "[slowframes] threshold 50.00 ms (20 fps): ";
    const auto head = Starting(lines, threshold);
    ASSERT_EQ(head.size(), 1u);
    unsigned long long slow = 0, fast = 0;
    ASSERT_EQ(sscanf(head[0].c_str() + threshold.size(), "%llu slow frame(s)", &slow), 1);
    ASSERT_EQ(sscanf(head[0].c_str() + head[0].find(") vs ") + 5, "%llu fast", &fast), 1);
    ASSERT_LE(slow + fast, static_cast<unsigned long long>(kFrames)) << head[0];
    ASSERT_GT(fast, 0u);
    // the census's frames end a moment before the test's: one frame at the edge may fall apart
    EXPECT_NEAR(static_cast<double>(fast), framesIn[kFast], 1.0) << head[0];
    EXPECT_NEAR(static_cast<double>(slow), framesIn[kSlow], 1.0) << head[0];
    EXPECT_EQ(Starting(lines, "[drawcensus] every drawn object by on-screen size (bounding-sphere diameter, px at the game's "
                              "800 px width) and distance. draws/frame and us/frame, FAST frames | SLOW frames. 40 draws had "
                              "no readable sphere, 40 were drawn with the camera inside their sphere")
                  .size(),
              1u);
    // every frame draws the same rows: each set's draws per frame are the rows' per-frame counts
    for (int i = 0; i < kDrawCensusSizeRows; ++i) {
        const CensusRow row = ReadRow(lines, kDrawCensusSizeNames[i]);
        EXPECT_NEAR(row.fastDraws, sizeDraws[kFast][i] / framesIn[kFast], 0.051) << kDrawCensusSizeNames[i];
        if (framesIn[kSlow]) {
            EXPECT_NEAR(row.slowDraws, sizeDraws[kSlow][i] / framesIn[kSlow], 0.051) << kDrawCensusSizeNames[i];
        }
    }
    for (int i = 0; i < kDrawCensusDistanceRows; ++i) {
        const CensusRow row = ReadRow(lines, kDrawCensusDistanceNames[i]);
        EXPECT_NEAR(row.fastDraws, distanceDraws[kFast][i] / framesIn[kFast], 0.051) << kDrawCensusDistanceNames[i];
    }
    // the worked case: the lamp alone in "16-32 px" and "100-200 m"
    EXPECT_EQ(ReadRow(lines, "16-32 px").fastDraws, 1.0);
    EXPECT_EQ(ReadRow(lines, "100-200 m").fastDraws, 1.0);
    EXPECT_EQ(ReadRow(lines, ">=128 px").fastDraws, 1.0) << "the camera inside";
}

// 30 slow frames draw the lamp three times each, 270 fast ones a far sign once: each set's
// figures are over its own frames. A 300 ms frame (a load screen) adds nothing.
TEST(DrawCensusHost, EachSetIsPerItsOwnFramesAndALoadScreenFrameAddsNothing)
{
    LogCapture log;
    hostmem::LoadIni("[debug]\nlog=1\nent_cost=1\n");
    InstallEntCost();
    View view(0, 0, 0, 2.4f, 800);
    World w;
    const Object* lamp = w.Make(w.lamp.Vtable(), 0, 0, 100, 1);  // 19.2 px, 100-200 m
    const Object* sign = w.Make(w.lamp.Vtable(), 0, 0, 300, 1);  // 6.4 px, 200-400 m
    ObjectCostRow lampRow = RowOf(lamp), signRow = RowOf(sign);
    CloseFrame(0.0);  // the first frame: the census's view read
    for (int f = 0; f < 300; ++f) {
        const bool slow = f % 10 == 0;
        for (int k = 0; k < (slow ? 3 : 1); ++k) DrawCensusSample(Of(slow ? lampRow : signRow), Addr(slow ? lamp : sign), 1000);
        CloseFrame(slow ? 10.0 : 1.0);
    }
    for (int k = 0; k < 270; ++k) DrawCensusSample(Of(signRow), Addr(sign), 1000);
    CloseFrame(300.0);
    ReportEntCost();
    const auto lines = log.Lines();
    ASSERT_EQ(Starting(lines, "[slowframes] threshold 2.50 ms (400 fps): 30 slow frame(s)").size(), 1u);
    const CensusRow lampSize = ReadRow(lines, "16-32 px"), signSize = ReadRow(lines, "4-8 px");
    EXPECT_EQ(lampSize.slowDraws, 3.0);
    EXPECT_EQ(lampSize.fastDraws, 0.0);
    EXPECT_EQ(signSize.fastDraws, 1.0) << "the load screen's 270 draws are not in it";
    EXPECT_EQ(signSize.slowDraws, 0.0);
    EXPECT_EQ(ReadRow(lines, "100-200 m").slowDraws, 3.0);
    EXPECT_EQ(ReadRow(lines, "200-400 m").fastDraws, 1.0);
    // 1000 ticks a draw: the time per frame is the draws' ticks through the calibration
    const double us = 1000.0 * EntCostMicrosPerTick();
    EXPECT_NEAR(lampSize.slowUs, std::round(3 * us), 0.51);
    EXPECT_NEAR(signSize.fastUs, std::round(us), 0.51);
}

TEST(DrawCensusHost, FiveDisagreeingStaticsSwitchItOffBeforeSixtyFourAndThereIsNoReport)
{
    LogCapture log;
    hostmem::LoadIni("[debug]\nlog=1\nent_cost=1\n");
    InstallEntCost();
    View view(0, 0, 0, 1.0f, 800);
    World w;
    std::vector<ObjectCostRow> rows;
    std::vector<Object*> statics;
    for (int i = 0; i < 12; ++i) {
        Object* o = w.Make(Addr(host_vt_StaticEntityDSG_drawn), 10.0f * i, 0, 50, 1);
        if (i >= 3 && i < 8) o->posn[1] = 0.6f;  // five a little more than 0.5 off
        statics.push_back(o);
        rows.push_back(RowOf(o));
    }
    CloseFrame(0.0);
    for (size_t i = 0; i < statics.size(); ++i) DrawCensusSample(Of(rows[i]), Addr(statics[i]), 100);
    CloseFrame(1.0);
    DrawCensusReadings r{};
    ReadDrawCensus(&r);
    EXPECT_TRUE(r.off);
    EXPECT_EQ(r.tested, 8);
    ReportEntCost();
    const auto lines = log.Lines();
    EXPECT_EQ(Starting(lines, "[drawcensus]"),
              std::vector<std::string>{"[drawcensus] OFF: 5 of 8 static objects' GetBoundingSphere (vtable slot 6) centres "
                                       "disagree with mPosn (+0x28) - the slot is not what it was taken to be. No census this "
                                       "session."});
}

TEST(DrawCensusHost, FourDisagreeingStaticsPassAtSixtyFourAndVehiclesNeverCount)
{
    LogCapture log;
    hostmem::LoadIni("[debug]\nlog=1\nent_cost=1\n");
    InstallEntCost();
    View view(0, 0, 0, 1.0f, 800);
    World w;
    CloseFrame(0.0);
    // vehicles far off their mPosn come first: they are not statics
    for (int i = 0; i < 8; ++i) {
        Object* car = w.Make(w.vehicle.Vtable(), 5.0f * i, 0, 40, 2);
        car->posn[0] += 9.0f;
        ObjectCostRow row = RowOf(car);
        DrawCensusSample(Of(row), Addr(car), 100);
    }
    for (int i = 0; i < 70; ++i) {
        Object* o = w.Make(Addr(host_vt_StaticEntityDSG_drawn), 1.0f * i, 0, 30, 1);
        if (i % 16 == 5) o->posn[2] += 0.6f;  // four of the first 64 (and one more after)
        ObjectCostRow row = RowOf(o);
        DrawCensusSample(Of(row), Addr(o), 100);
    }
    DrawCensusReadings r{};
    ReadDrawCensus(&r);
    EXPECT_FALSE(r.off);
    EXPECT_EQ(r.tested, 64);
    EXPECT_EQ(r.disagreed, 4);
    EXPECT_EQ(Starting(log.Lines(), "[drawcensus]"),
              std::vector<std::string>{"[drawcensus] self-check passed: 64 static objects, sphere centre matches mPosn on 60."});
}

TEST(DrawCensusHost, NothingIsCountedBeforeTheCameraAndTheWidthAreKnownAndAResizeIsSeenWithin600Frames)
{
    hostmem::LoadIni("[debug]\nlog=1\nent_cost=1\n");
    InstallEntCost();
    World w;
    const Object* lamp = w.Make(w.lamp.Vtable(), 0, 0, 30000, 50000);  // no sphere that counts
    ObjectCostRow row = RowOf(lamp);
    CloseFrame(0.0);  // no camera yet
    DrawCensusSample(Of(row), Addr(lamp), 100);
    DrawCensusReadings r{};
    ReadDrawCensus(&r);
    EXPECT_FALSE(r.on);
    EXPECT_EQ(r.noSphere, 0u) << "not sampled while the camera is unknown";

    View view(0, 0, 0, 1.5f, 640);
    CloseFrame(1.0);
    ReadDrawCensus(&r);
    EXPECT_TRUE(r.on);
    EXPECT_EQ(r.width, 640.0f);
    EXPECT_EQ(r.viewFactor, 1.5f);
    DrawCensusSample(Of(row), Addr(lamp), 100);
    ReadDrawCensus(&r);
    EXPECT_EQ(r.noSphere, 1u);

    view.Resize(720);
    int frames = 0;
    for (; frames < 601; ++frames) {
        ReadDrawCensus(&r);
        if (r.width == 720.0f) break;
        CloseFrame(1.0);
    }
    EXPECT_LE(frames, 600) << "the width is measured again every 600 frames";
    EXPECT_GT(frames, 0) << "and not at every frame";
}

// The window shown late, then the view factor and then the camera's position each unreadable
// for a frame: the census counts a draw only in a frame that began with all three known.
TEST(DrawCensusHost, EachOfTheWidthTheViewFactorAndTheCameraAloneKeepsItFromCounting)
{
    hostmem::LoadIni("[debug]\nlog=1\nent_cost=1\n");
    InstallEntCost();
    View view(0, 0, 0, 1.5f, 640);
    ShowWindow(view.window, SW_HIDE);
    World w;
    const Object* lamp = w.Make(w.lamp.Vtable(), 0, 0, 30000, 50000);  // no sphere that counts
    ObjectCostRow row = RowOf(lamp);
    const float factor = 1.5f, noFactor = 0.0f, position[3] = {0, 0, 0}, nowhere[3] = {NAN, 0, 0};
    struct Step {
        const char* what;
        bool shown;
        const float* factor;
        const float* position;
        bool counted;
    };
    const Step steps[] = {
        {"the window hidden", false, &factor, position, false},
        {"all three known", true, &factor, position, true},
        {"no view factor", true, &noFactor, position, false},
        {"all three again", true, &factor, position, true},
        {"no camera position", true, &factor, nowhere, false},
        {"all three at last", true, &factor, position, true},
    };
    uint64_t counted = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        ShowWindow(view.window, st.shown ? SW_SHOWNOACTIVATE : SW_HIDE);
        memcpy(view.camera + 32, st.factor, 4);
        memcpy(view.camera + 204, st.position, 12);
        CloseFrame(1.0);
        DrawCensusSample(Of(row), Addr(lamp), 100);
        counted += st.counted;
        DrawCensusReadings r{};
        ReadDrawCensus(&r);
        EXPECT_EQ(r.on, st.counted);
        EXPECT_EQ(r.noSphere, counted);
    }
}

// ---- the prop census

struct Host {
    uint8_t renderManager[0x200] = {};
    uint8_t layer[0x130] = {};
    uint8_t scene[0x100] = {};
    uint8_t levelManager[0x400] = {};
    uint32_t player[8] = {};
    view::Tree tree;
    Host()
    {
        view::ConstructWorldScene(scene);
        view::Tree::Put(layer, 0x38, Addr(scene));
        view::Tree::Put(renderManager, 0x1C, Addr(layer));
        host_RenderManager = Addr(renderManager);
        host_LevelManager = Addr(levelManager);
        player[0] = Addr(host_vt_PlayerView);
        host_PlayerView = Addr(player);
    }
    ~Host() { host_RenderManager = host_LevelManager = host_PlayerView = 0; }
    void Build() { tree.Build(scene); }
    // IsSphereInCone called from a sixth place (thiscall-like: EDI the scene, ECX the centre,
    // the radius on the stack, popped).
    void SixthSite(view::Placed* p)
    {
        uint32_t radius;
        memcpy(&radius, &p->radius, 4);
        void* fn = host_IsSphereInCone;
        uint8_t* s = scene;
        float* centre = p->position;
        __asm__ volatile("push %[r]\n\tcall *%[fn]"
                         : "+c"(centre), "+D"(s)
                         : [r] "r"(radius), [fn] "S"(fn)
                         : "eax", "edx", "memory", "cc");
    }
};

void LoadZone(const char* path)
{
    strcpy(host_ZoneName, path);
    reinterpret_cast<void (*)()>(host_LoadZoneFile)();
}

void Admit(const view::Placed* p, uint32_t chunk)
{
    reinterpret_cast<void(__stdcall*)(uint32_t, uint32_t, uint32_t)>(host_LoadEntityChunk)(Addr(p), 0, chunk);
}

std::string PropsPath()
{
    return OwnFolder() + "veltra_props.csv";
}

std::vector<std::string> FileLines(const std::string& path)
{
    std::vector<std::string> out;
    std::ifstream in(path, std::ios::binary);
    std::string l;
    while (std::getline(in, l)) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

std::string Uid(const view::Placed& p)
{
    char b[17];
    snprintf(b, sizeof b, "%08X%08X", p.nameHigh, p.nameLow);
    return b;
}

// `drawdist`: the [drawdist] lines (the cone hook goes in with prop distance).
void InstallCensus(const std::string& drawdist)
{
    ASSERT_TRUE(harness::WriteFile(OwnFolder() + "veltra.ini", "[debug]\nlog=1\nprop_census=1\n[drawdist]\n" + drawdist));
    LoadSettings();
    InstallLevelLoad();
    InstallDrawDist();
    InstallEntCost();
}

TEST(PropCensusHost, EachObjectTheFiveLoopsTestIsWrittenOnceWithItsZoneListAndClass)
{
    DeleteFileA(PropsPath().c_str());
    LogCapture log;
    Host host;
    InstallCensus("enabled=1\nmultiplier=3\nprop_distance=2\n");
    ASSERT_TRUE(IsPropConeHookInstalled());
    LoadZone("art\\l1z4.p3d");
    // one object per loop, the last one also in the second loop; the first and the fourth tagged
    view::Placed objects[5] = {
        view::MakePlaced(host_vt_StaticEntityDSG, "tower", 10, 150),  view::MakePlaced(host_vt_DynaPhysDSG, "bin", 2, 60),
        view::MakePlaced(host_vt_DynaPhysDSG, "kiosk", 3, 90),        view::MakePlaced(host_vt_DynaPhysDSG, "hydrant", 0.5f, 40),
        view::MakePlaced(host_vt_StaticEntityDSG, "sign", 7, 300),
    };
    objects[2].position[0] = -12.3f, objects[2].position[1] = 1.5f;
    Admit(&objects[0], 0x3F00003);
    Admit(&objects[3], 0x3F00004);
    for (int l = 0; l < 5; ++l) host.tree.Add(l, &objects[l]);
    host.tree.Add(1, &objects[4]);
    view::Placed stranger = view::MakePlaced(host_vt_DynaPhysDSG, "stranger", 1, 20);
    TickDrawDist();
    TickEntCost();  // the first rendered frame: the census starts
    for (int pass = 0; pass < 4; ++pass) host.Build();
    host.SixthSite(&stranger);
    PropCensusReadings r{};
    ReadPropCensus(&r);
    EXPECT_EQ(r.calls, 24u) << "six tests a pass at the five sites, the sixth site's not counted";
    EXPECT_EQ(r.rows, 5u);
    ReportEntCost();
    const auto lines = log.Lines();
    EXPECT_EQ(Starting(lines, "[census] WorldScene::IsSphereInCone census ON. Every object").size(), 1u);
    EXPECT_EQ(Starting(lines, "[census] "),
              (std::vector<std::string>{Starting(lines, "[census] WorldScene")[0],
                                        "[census] 5 object(s) recorded from 24 cone test(s)."}));
    const auto file = FileLines(PropsPath());
    const std::vector<std::string> want = {
        "level,zone,list,class,uid,radius,x,y,z",
        "1,l1z4.p3d,static-entity,StaticEntityDSG," + Uid(objects[0]) + ",10.0000,0.0,0.0,150.0",
        "1,dynamic,anim-collision,DynaPhysDSG," + Uid(objects[1]) + ",2.0000,0.0,0.0,60.0",
        "1,dynamic,anim-collision,StaticEntityDSG," + Uid(objects[4]) + ",7.0000,0.0,0.0,300.0",
        "1,dynamic,anim,DynaPhysDSG," + Uid(objects[2]) + ",3.0000,-12.3,1.5,90.0",
        "1,l1z4.p3d,dyna-phys,DynaPhysDSG," + Uid(objects[3]) + ",0.5000,0.0,0.0,40.0",
    };
    EXPECT_EQ(file, want);
}

TEST(PropCensusHost, ASecondRunAppendsWithoutAHeaderAndFullBlocksOf256RowsReachTheFileMeanwhile)
{
    DeleteFileA(PropsPath().c_str());
    Host host;
    InstallCensus("enabled=1\nmultiplier=3\nprop_distance=2\n");
    std::vector<view::Placed> objects(300);
    for (size_t i = 0; i < objects.size(); ++i) {
        objects[i] = view::MakePlaced(host_vt_DynaPhysDSG, ("bin" + std::to_string(i)).c_str(), 1, 50);
        host.tree.Add(3, &objects[i]);
    }
    TickDrawDist();
    TickEntCost();
    host.Build();
    EXPECT_EQ(FileLines(PropsPath()).size(), 1u + 256u) << "the header and the first 256 rows, while the file is open";
    ClosePropCensus();
    EXPECT_EQ(FileLines(PropsPath()).size(), 1u + 300u);
    // the next run: a new seen set, the same file
    InstallPropCensus();
    host.Build();
    ClosePropCensus();
    const auto file = FileLines(PropsPath());
    ASSERT_EQ(file.size(), 1u + 600u);
    EXPECT_EQ(std::count(file.begin(), file.end(), "level,zone,list,class,uid,radius,x,y,z"), 1);
    EXPECT_EQ(file[301], file[1]);
}

TEST(PropCensusHost, WithoutTheConeHookItSaysSoAndClosesTheFile)
{
    DeleteFileA(PropsPath().c_str());
    LogCapture log;
    Host host;
    hostmem::PutCodeByte(Addr(host_IsSphereInCone), 0x8B);  // another build's first byte
    InstallCensus("enabled=1\nmultiplier=3\nprop_distance=2\n");
    hostmem::PutCodeByte(Addr(host_IsSphereInCone), 0x8A);
    ASSERT_FALSE(IsPropConeHookInstalled());
    TickEntCost();
    PropCensusReadings r{};
    ReadPropCensus(&r);
    EXPECT_FALSE(r.open);
    ReportEntCost();
    const auto lines = Starting(log.Lines(), "[census] ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[census] WorldScene::IsSphereInCone census HOOK FAILED (signature). Every object", 0), 0u);
    EXPECT_EQ(FileLines(PropsPath()), std::vector<std::string>{"level,zone,list,class,uid,radius,x,y,z"});
}

TEST(PropCensusHost, AFileThatCannotBeOpenedLeavesItOff)
{
    DeleteFileA(PropsPath().c_str());
    ASSERT_TRUE(CreateDirectoryA(PropsPath().c_str(), nullptr));
    LogCapture log;
    Host host;
    InstallCensus("enabled=1\nmultiplier=3\nprop_distance=2\n");
    TickDrawDist();
    TickEntCost();
    ReportEntCost();
    RemoveDirectoryA(PropsPath().c_str());
    EXPECT_EQ(Starting(log.Lines(), "[census] "), std::vector<std::string>{"[census] could not open veltra_props.csv; census off."});
}

}  // namespace
