// The phone-booth 3D cars in-process, on the host's own booth code: this binary carries the
// host's layout, so InsertPreviewObject (0x48CA7E), Load3DModel (0x48CE31), the booth screen's
// handlers (0x489BE0, 0x48A250, 0x48A550, 0x48B540) and its method table (0x60E020) stand at
// their addresses; the test is the booth (its screen, its PreviewWindow and drawables, its cars
// and their models) and records what the host's code hands it.
#include <windows.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "booth_view.h"

#include "core/sites.h"
#include "gameplay/booth3d.h"
#include "host_memory.h"

extern "C" void __cdecl host_Booth_InsertPreviewObject(void* screen, void* object);
extern "C" void __cdecl host_Booth_Load3DModel(void* screen, void* object);
extern "C" uint32_t host_vt_BoothScreen[], host_vt_PreviewWindow[], host_vt_EngineView[];
extern "C" void* standin_booth_calls[9];

namespace {

using hostmem::Bytes;

// ---- the booth, as the host's code meets it
const int32_t kBases[2] = {-4, 0x0C};
struct Drawable {
    uint32_t vtable;
    const int32_t* bases;
    uint8_t unused[8];
    uint32_t viewVtable;  // the virtual base, +4 + 0x0C
    uint32_t viewUnused;
    uint8_t visible;  // the engine view's +8
    uint8_t pad[7];
    void Make(const void* table)
    {
        vtable = reinterpret_cast<uint32_t>(table);
        bases = kBases;
        viewVtable = reinterpret_cast<uint32_t>(host_vt_EngineView);
        visible = 7;  // neither shown nor hidden yet
    }
};
static_assert(offsetof(Drawable, visible) == 0x18);

struct Object {
    uint8_t b[0xB0] = {};
    void Make(int32_t kind, const Drawable* window)
    {
        memcpy(b + 0x10, &kind, 4);
        const uint32_t w = reinterpret_cast<uint32_t>(window);
        memcpy(b + 0xAC, &w, 4);
    }
};

struct Model {
    float radius, minX, minY, minZ, maxX, maxY, maxZ;
};

struct Seen {
    int path;
    const void* object;
    bool screenKept;
};
struct Offsets {
    const void* window;
    float x, y, z;
};
struct Scale {
    const void* window;
    float s;
};

struct Booth {
    uint8_t screen[0x2E00] = {};
    uint32_t threeD = 1;
    Drawable window, b0, b4;
    Object objects[3];
    Model models[3] = {};
    std::vector<Seen> listed, loaded;
    std::vector<const void*> pictures, shown3d;
    std::vector<Offsets> offsets;
    std::vector<Scale> scales;
    std::vector<uint32_t> messages;

    void Set(uint32_t at, uint32_t v) { memcpy(screen + at, &v, 4); }
    void Make(bool withWindow)
    {
        Set(0, reinterpret_cast<uint32_t>(host_vt_BoothScreen));
        Set(8, 2);
        window.Make(host_vt_PreviewWindow);
        b0.Make(host_vt_PreviewWindow);
        b4.Make(host_vt_EngineView);
        if (withWindow) Set(0xAC, reinterpret_cast<uint32_t>(&window));
        Set(0xB0, reinterpret_cast<uint32_t>(&b0));
        Set(0xB4, reinterpret_cast<uint32_t>(&b4));
        Set(0x2DA0, reinterpret_cast<uint32_t>(&threeD));
        // a car that carries the window, a car that does not, an object of another kind (which the
        // booth places on the window as well)
        objects[0].Make(46, &window);
        objects[1].Make(46, nullptr);
        objects[2].Make(7, &window);
    }
    int Index(const void* o) const
    {
        for (int i = 0; i < 3; ++i)
            if (o == &objects[i]) return i;
        return -1;
    }
};
Booth* g_booth;

void __cdecl OnListed(int path, const void* object, const void* screen)
{
    g_booth->listed.push_back({path, object, screen == g_booth->screen});
}
void __cdecl OnLoaded(int path, const void* object, const void* screen)
{
    g_booth->loaded.push_back({path, object, screen == g_booth->screen});
}
void __cdecl OnPicture(const void*, const void* object)
{
    g_booth->pictures.push_back(object);
}
void __cdecl OnModelBox(const void* object, Model* out)
{
    g_booth->shown3d.push_back(object);
    const int i = g_booth->Index(object);
    *out = i >= 0 ? g_booth->models[i] : Model{};
}
void __cdecl OnMessage(const void*, uint32_t message)
{
    g_booth->messages.push_back(message);
}
void __cdecl OnOffsets(const void* window, float x, float y, float z)
{
    g_booth->offsets.push_back({window, x, y, z});
}
void __cdecl OnScale(const void* window, float s)
{
    g_booth->scales.push_back({window, s});
}

using ShowFn = void(__thiscall*)(void* screen, void* object);
using UpdateFn = void(__thiscall*)(void* screen, uint32_t elapsed);
using MessageFn = uint32_t(__thiscall*)(void* screen, uint32_t message, uint32_t a, uint32_t b);

uint32_t SlotValue(uint32_t at)
{
    return host_vt_BoothScreen[(at - 0x60E020) / 4];
}

// The x87 stack's depth (0..8), from the tag word.
int X87Depth()
{
    uint16_t env[14];
    __asm__ __volatile__("fnstenv %0\n\tfldenv %0" : "=m"(env));
    int used = 0;
    for (int i = 0; i < 8; ++i) used += ((env[4] >> (2 * i)) & 3) != 3;
    return used;
}

using boothview::Fits;

using boothview::Base;

class Booth3DHost : public testing::Test {
protected:
    void SetUp() override
    {
        booth_ = new Booth;
        g_booth = booth_;
        standin_booth_calls[1] = reinterpret_cast<void*>(OnListed);
        standin_booth_calls[2] = reinterpret_cast<void*>(OnLoaded);
        standin_booth_calls[3] = reinterpret_cast<void*>(OnPicture);
        standin_booth_calls[4] = reinterpret_cast<void*>(OnModelBox);
        standin_booth_calls[6] = reinterpret_cast<void*>(OnMessage);
        standin_booth_calls[7] = reinterpret_cast<void*>(OnOffsets);
        standin_booth_calls[8] = reinterpret_cast<void*>(OnScale);
        hostmem::LoadIni("[debug]\nlog=1\n");
    }
    void TearDown() override
    {
        for (void*& slot : standin_booth_calls) slot = nullptr;
        g_booth = nullptr;
        delete booth_;
    }
    // The booth lists and loads its three objects, then shows each through its slot.
    void ListLoadAndShow()
    {
        Booth& b = *booth_;
        for (Object& o : b.objects) host_Booth_InsertPreviewObject(b.screen, &o);
        for (Object& o : b.objects) host_Booth_Load3DModel(b.screen, &o);
        for (Object& o : b.objects) {
            reinterpret_cast<ShowFn>(SlotValue(0x60E048))(b.screen, &o);
            depths_.push_back(X87Depth());
        }
    }
    Booth* booth_ = nullptr;
    std::vector<int> depths_;
};

// The retail bytes of the five writes, as the host holds them.
struct Span {
    uintptr_t at;
    Bytes bytes;
};
const Span kRetail[] = {
    {0x48CA84, {0x83, 0xF8, 0x2E, 0x75, 0x2E}},
    {0x48CE31, {0x83, 0x7F, 0x10, 0x2E, 0x56, 0x8B, 0xD9, 0x75, 0x5B}},
    {0x48B622, {0xD9, 0x05, 0x94, 0x52, 0x60, 0x00, 0xD8, 0x74, 0x24, 0x14}},
    {0x48B5DD, {0xD9, 0x44, 0x24, 0x1C, 0x8B, 0x8E, 0xAC, 0x00, 0x00, 0x00, 0xD9,
                0xE0, 0x8B, 0x11, 0x6A, 0x00, 0x51, 0xD9, 0x1C, 0x24, 0x6A, 0x00}},
    {0x60E048, {0x50, 0xA2, 0x48, 0x00}},
};

TEST_F(Booth3DHost, ACarWithAWindowTakesTheModelPathsAndIsCentredAndScaledOnThePedestal)
{
    Booth& b = *booth_;
    b.Make(true);
    // a car that fits at its base scale, a car too long for the view at its base, another object
    b.models[0] = {2.95f, -1.0f, 0.2f, -2.0f, 1.4f, 1.5f, 2.4f};
    b.models[2] = {2.0f, -0.5f, -0.25f, -0.5f, 0.5f, 0.75f, 0.5f};
    hostmem::LogCapture log;
    ASSERT_TRUE(InstallBooth3D());
    ListLoadAndShow();
    // the car with a window goes on to the models, the car without to the pictures, another kind as before
    ASSERT_EQ(b.listed.size(), 3u);
    ASSERT_EQ(b.loaded.size(), 3u);
    const int kPaths[3] = {2, 1, 2};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b.listed[i].path, kPaths[i]) << i;
        EXPECT_EQ(b.listed[i].object, &b.objects[i]);
        EXPECT_TRUE(b.listed[i].screenKept) << "ESI kept through the list's jump";
        EXPECT_EQ(b.loaded[i].path, kPaths[i]) << i;
        EXPECT_TRUE(b.loaded[i].screenKept) << "EBX holds the screen, as mov ebx, ecx left it";
    }
    // the screen has a window and a 3D object: every object through the 3D handler
    EXPECT_TRUE(b.pictures.empty());
    ASSERT_EQ(b.shown3d.size(), 3u);
    // the booth places the objects that carry the window: the first car and the other object
    ASSERT_EQ(b.offsets.size(), 2u);
    ASSERT_EQ(b.scales.size(), 2u);
    // the car centred on x and z, standing on its box
    EXPECT_EQ(b.offsets[0].window, &b.window);
    EXPECT_FLOAT_EQ(b.offsets[0].x, -0.2f);
    EXPECT_FLOAT_EQ(b.offsets[0].y, -0.2f);
    EXPECT_FLOAT_EQ(b.offsets[0].z, -0.2f);
    // its scale: the base at 2.95 (3.6 / 2.95) fits this box
    ASSERT_TRUE(Fits(3.6 / 2.95, 2.4, 1.3, 4.4));
    EXPECT_NEAR(b.scales[0].s, 3.6 / 2.95, 1e-5);
    // the other object as the host had it: (0, -min y, 0), the host's constant (3.0) over the radius
    EXPECT_FLOAT_EQ(b.offsets[1].x, 0.0f);
    EXPECT_FLOAT_EQ(b.offsets[1].y, 0.25f);
    EXPECT_FLOAT_EQ(b.offsets[1].z, 0.0f);
    EXPECT_FLOAT_EQ(b.scales[1].s, 1.5f);
    for (int d : depths_) EXPECT_EQ(d, 0) << "the x87 stack as the host left it";
    ReportBooth3D();
    const std::vector<std::string> lines = log.Lines();
    EXPECT_TRUE(hostmem::HasLine(lines, "[booth3d] installed: a phone booth page with a PreviewWindow shows 3D models "
                                        "on Nub's pedestal (off - [gameplay] booth_style = 1, enhanced pictures; the "
                                        "page comes from the Veltra Models launcher mod, applied at level load)."));
    EXPECT_TRUE(hostmem::HasLine(lines, "[booth3d] car box 2.40 x 1.30 x 4.40 (radius 2.95): scale 1.220."));
    EXPECT_TRUE(hostmem::HasLine(lines, "[booth3d] session: 1 car(s) listed as 3D models, 3 shown on the pedestal; 0 "
                                        "message(s) handled with the 3D hidden while the booth was not running "
                                        "(closing)."));
}

// A car whose box would leave the view at some turn of the pedestal is shrunk to the largest scale
// that fits, and its line says so.
TEST_F(Booth3DHost, ACarThatWouldLeaveTheViewIsShrunkAndItsLineSaysSo)
{
    Booth& b = *booth_;
    b.Make(true);
    b.models[0] = {10.0f, -4.0f, 0.0f, -9.0f, 4.0f, 3.0f, 9.0f};
    hostmem::LogCapture log;
    ASSERT_TRUE(InstallBooth3D());
    ListLoadAndShow();
    ASSERT_FALSE(b.scales.empty());
    const double base = Base(10.0), s = b.scales[0].s;
    ASSERT_FALSE(Fits(base, 8, 3, 18));
    EXPECT_LT(s, base * 0.999);
    EXPECT_TRUE(Fits(s * 0.9999, 8, 3, 18)) << s;
    EXPECT_FALSE(Fits(s * 1.001, 8, 3, 18)) << "the largest that fits, to the search's 24 steps";
    EXPECT_EQ(hostmem::CountStarting(log.Lines(), "[booth3d] car box 8.00 x 3.00 x 18.00 (radius 10.00): scale "), 1u);
}

// The booth's update shows the 3D objects while the screen runs; its message that starts the close
// hides them at once, and is counted.
TEST_F(Booth3DHost, TheUpdateShowsThe3DWithThePageAndTheCloseHidesItAtOnce)
{
    Booth& b = *booth_;
    b.Make(true);
    hostmem::LogCapture log;
    InstallBooth3D();
    reinterpret_cast<UpdateFn>(SlotValue(0x60E054))(b.screen, 16);
    EXPECT_EQ(b.window.visible, 1);
    EXPECT_EQ(b.b0.visible, 1);
    EXPECT_EQ(b.b4.visible, 1);
    ASSERT_EQ(b.scales.size(), 1u);
    EXPECT_EQ(b.scales[0].window, &b.b0) << "the drawable sharing the window's table";
    EXPECT_FLOAT_EQ(b.scales[0].s, 1.1f);
    // +0xA0 at 2: the window is left as it is
    b.window.visible = 0;
    b.Set(0xA0, 2);
    reinterpret_cast<UpdateFn>(SlotValue(0x60E054))(b.screen, 16);
    EXPECT_EQ(b.window.visible, 0);
    b.Set(0xA0, 0);
    // the close: message 1 (the host's handler makes the state 3), the 3D hidden before any update
    const uint32_t answer = reinterpret_cast<MessageFn>(SlotValue(0x60E02C))(b.screen, 1, 0, 0);
    (void)answer;
    ASSERT_EQ(b.messages.size(), 1u);
    EXPECT_EQ(b.window.visible, 0);
    EXPECT_EQ(b.b0.visible, 0);
    EXPECT_EQ(b.b4.visible, 0);
    // updates while it closes keep them hidden
    reinterpret_cast<UpdateFn>(SlotValue(0x60E054))(b.screen, 16);
    EXPECT_EQ(b.window.visible, 0);
    EXPECT_EQ(b.b0.visible, 0);
    ReportBooth3D();
    const std::vector<std::string> lines = log.Lines();
    EXPECT_TRUE(hostmem::HasLine(lines, "[booth3d] booth update hook installed (widescreen layout, 3D shown with the page)."));
    EXPECT_TRUE(hostmem::HasLine(lines, "[booth3d] booth exit hook installed (3D objects hidden the moment the booth "
                                        "starts to close)."));
    EXPECT_TRUE(hostmem::HasLine(lines, "[booth3d] session: 0 car(s) listed as 3D models, 0 shown on the pedestal; 1 "
                                        "message(s) handled with the 3D hidden while the booth was not running "
                                        "(closing)."));
}

// A page without a PreviewWindow (the game's own): every car a picture, nothing shown or hidden,
// nothing counted.
TEST_F(Booth3DHost, APageWithoutAWindowKeepsThePicturesAndCountsNothing)
{
    Booth& b = *booth_;
    b.Make(false);
    b.objects[0].Make(46, nullptr);
    hostmem::LogCapture log;
    ASSERT_TRUE(InstallBooth3D());
    ListLoadAndShow();
    EXPECT_EQ(b.listed[0].path, 1);
    EXPECT_EQ(b.listed[1].path, 1);
    EXPECT_EQ(b.listed[2].path, 2) << "another kind as before";
    EXPECT_EQ(b.loaded[0].path, 1);
    EXPECT_EQ(b.pictures.size(), 3u);
    EXPECT_TRUE(b.shown3d.empty());
    reinterpret_cast<UpdateFn>(SlotValue(0x60E054))(b.screen, 16);
    reinterpret_cast<MessageFn>(SlotValue(0x60E02C))(b.screen, 1, 0, 0);
    EXPECT_EQ(b.b0.visible, 7);
    EXPECT_EQ(b.b4.visible, 7);
    EXPECT_TRUE(b.scales.empty());
    ReportBooth3D();
    EXPECT_TRUE(hostmem::HasLine(log.Lines(), "[booth3d] session: 0 car(s) listed as 3D models, 0 shown on the "
                                              "pedestal; 0 message(s) handled with the 3D hidden while the booth was "
                                              "not running (closing)."));
}

// The five writes go in as one group: the host refusing the third (the scale's span) leaves every
// site as shipped, and the booth shows its pictures, not cars listed as 3D and drawn as pictures.
TEST_F(Booth3DHost, AWriteRefusedPartWayLeavesEverySiteRetailAndThePictures)
{
    Booth& b = *booth_;
    b.Make(true);
    hostmem::LogCapture log;
    {
        hostmem::RefusedProtection refused(0x48B622);
        ASSERT_TRUE(refused.Active());
        EXPECT_FALSE(InstallBooth3D());
    }
    EXPECT_FALSE(IsBooth3DInstalled());
    for (const Span& s : kRetail) EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(s.at, s.bytes.size()), s.bytes)) << std::hex << s.at;
    ListLoadAndShow();
    EXPECT_EQ(b.listed[0].path, 1) << "the car with a window: a picture, as shipped";
    EXPECT_EQ(b.loaded[0].path, 1);
    EXPECT_EQ(b.pictures.size(), 3u);
    EXPECT_TRUE(hostmem::HasLine(log.Lines(), "[booth3d] could not write the patches - the booth stays as it is."));
}

// Each check's site with another byte: the line names it, and nothing of the booth is changed.
TEST_F(Booth3DHost, EachSiteNotRetailIsNamedAndTheBoothStaysAsItIs)
{
    const struct {
        uintptr_t at;
        const char* reason;
    } kCases[] = {
        {0x48CA7E, "InsertPreviewObject"}, {0x48CE39, "Load3DModel"},       {0x60E048, "the booth's vtable"},
        {0x48A253, "the model handlers"},  {0x48B540, "the model handlers"}, {0x48B589, "the model handlers"},
        {0x48B599, "the model handlers"},  {0x48B62D, "Nub's car scale"},    {0x48B5F5, "Nub's car placement"},
    };
    // Every check comes before any write of the group: one process serves every case.
    hostmem::LogCapture log;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.reason);
        const uint8_t old = hostmem::BytesAt(c.at, 1)[0];
        hostmem::PutCodeByte(c.at, static_cast<uint8_t>(old ^ 0x01));
        EXPECT_FALSE(InstallBooth3D());
        hostmem::PutCodeByte(c.at, old);
        for (const Span& s : kRetail)
            EXPECT_TRUE(hostmem::SameBytes(hostmem::BytesAt(s.at, s.bytes.size()), s.bytes)) << std::hex << s.at;
        EXPECT_TRUE(hostmem::HasLine(log.Peek(), std::string("[booth3d] ") + c.reason +
                                                     " does not match retail (another patch - Dravik' "
                                                     "3DPhoneBoothPreviewSupport? - may own it) - the booth stays as "
                                                     "it is."));
    }
    EXPECT_FALSE(IsBooth3DInstalled());
}

}  // namespace
