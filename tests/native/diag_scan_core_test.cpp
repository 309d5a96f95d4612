// The camera scan on a fake host: the matrix test by its bounds, pointers to known classes at
// their offsets, overlapping matrices each reported (8 at most), the walk from the manager
// through the camera and its tPointCamera to the car, the front end, on foot, an unreadable block.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag/diag_scan_core.h"
#include "fake_host_memory.h"

namespace {

void Identity(float m[16], float x = 0, float y = 0, float z = 0)
{
    const float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
    for (int i = 0; i < 16; ++i) m[i] = id[i];
}

TEST(DiagScanMatrix, EachBoundOfTheTest)
{
    float m[16];
    Identity(m, 1.5f, 2, 3);
    EXPECT_TRUE(IsDiagScanMatrix(m));
    struct Case {
        int index;
        float value;
        bool ok;
    } const cases[] = {
        {3, 0.0009f, true},  {3, 0.0011f, false},  {7, -0.0011f, false}, {11, 0.002f, false},
        {15, 1.0009f, true}, {15, 0.998f, false},  {12, 1000000.0f, true}, {13, -1000001.0f, false},
        {14, 2e6f, false},
        // Row 0 scaled: squared length 0.98..1.02.
        {0, 1.0099f, true},  {0, 1.0101f, false}, {5, 0.9900f, true}, {5, 0.9898f, false},
    };
    for (const Case& c : cases) {
        Identity(m);
        m[c.index] = c.value;
        EXPECT_EQ(IsDiagScanMatrix(m), c.ok) << c.index << " = " << c.value;
    }
    Identity(m);
    m[12] = __builtin_nanf("");
    EXPECT_FALSE(IsDiagScanMatrix(m)) << "a NaN position";
}

TEST(DiagScanMatrix, OverlappingBlocksAreEachReportedUpToEight)
{
    FakeHostMemory h;
    h.Zeros(0x1000000, 1024);
    // 17 floats whose blocks at +0 (rows (0, 1, 0), position 0) and +4 (rows (1, 0, 0), position
    // (0, 0, 1)) both pass; the blocks at -4 and +8 do not.
    const float rows[] = {0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1};
    h.Put(0x1000000 + 0x200, rows, sizeof rows);
    std::vector<std::string> lines;
    ScanForMatrices("CAM", 0x1000000, 1024, h.Reader(), lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"  [CAM] matrix @ +0x200  pos=(0.00, 0.00, 0.00)",
                                               "  [CAM] matrix @ +0x204  pos=(0.00, 0.00, 1.00)"}));
    // Ten separate matrices: the first eight.
    FakeHostMemory many;
    many.Zeros(0x2000000, 2048);
    for (uint32_t i = 0; i < 10; ++i) {
        float m[16];
        Identity(m, static_cast<float>(i), 0, 0);
        many.Put(0x2000000 + 128 * i, m, sizeof m);
    }
    lines.clear();
    ScanForMatrices("VEH", 0x2000000, 2048, many.Reader(), lines);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[7], "  [VEH] matrix @ +0x380  pos=(7.00, 0.00, 0.00)");
    // None; unreadable; at most 6144 bytes read.
    lines.clear();
    ScanForMatrices("X", 0x1000000, 256, FakeHostMemory().Reader(), lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"  [X] unreadable @01000000"}));
    FakeHostMemory big;
    big.Zeros(0x3000000, 6144);
    lines.clear();
    ScanForMatrices("BIG", 0x3000000, 8192, big.Reader(), lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"  [BIG] no matrix in first 0x1800 bytes"}));
}

// The stand-in-like world: the manager points to a FollowCam at +0x24 and a Vehicle at +0xB0;
// the camera to a tPointCamera at +0x40.
struct World {
    FakeHostMemory h;
    static constexpr uint32_t kManager = 0x1000000, kCamera = 0x1100000, kPoint = 0x1200000, kCar = 0x1300000;
    explicit World(bool car)
    {
        h.Dword(kDiagScanManager, kManager);
        h.Zeros(kManager, 500);
        h.Zeros(kCamera, 1024);
        h.Zeros(kPoint, 1024);
        h.Zeros(kCar, 4096);
        h.Dword(kManager + 0x24, kCamera);
        if (car) h.Dword(kManager + 0xB0, kCar);
        h.Dword(kCamera, 0x6152F4);
        h.Dword(kCamera + 0x40, kPoint);
        h.Dword(kPoint, 0x5F8994);
        h.Dword(kCar, 0x60832C);
        float m[16];
        Identity(m, 5.5f, 2, -3);
        h.Put(kCamera + 0x100, m, sizeof m);
        Identity(m, 7, 8, 9);
        h.Put(kPoint + 0x80, m, sizeof m);
        Identity(m, 101, 2, -7.5f);
        h.Put(kCar + 0xB8, m, sizeof m);
    }
};

TEST(DiagScan, WalksTheManagerTheCameraItsPointCameraAndTheCar)
{
    World w(true);
    std::vector<std::string> lines;
    DiagScanLines(w.h.Reader(), lines);
    const std::vector<std::string> want = {
        "=== Diag_Scan begin ===",
        "SuperCamManager* = 01000000 (SCC[0] at same address, stride 0x1F4)",
        "-- scanning SCC[0] (0x1F4 bytes) for object pointers --",
        "  [SCC0] +0x024 -> 01100000 (vtable 006152F4 = FollowCam)",
        "  [SCC0] +0x0B0 -> 01300000 (vtable 0060832C = Vehicle(alt3))",
        "-- active SuperCam @ 01100000: scanning for tPointCamera + matrices --",
        "  [CAM] +0x040 -> 01200000 (vtable 005F8994 = tPointCamera)",
        "  [CAM] matrix @ +0x100  pos=(5.50, 2.00, -3.00)",
        "  CAM +0x040 -> tPointCamera 01200000",
        "  [tPointCamera] matrix @ +0x080  pos=(7.00, 8.00, 9.00)",
        "-- target Vehicle @ 01300000: scanning for mTransform --",
        "  [VEH] matrix @ +0x0B8  pos=(101.00, 2.00, -7.50)",
        "=== Diag_Scan end ===",
    };
    EXPECT_EQ(lines, want);
}

TEST(DiagScan, FrontEndOnFootAndAnyCameraTableInTheCameraRange)
{
    // No manager, or no pointer readable: no end line.
    for (const bool readable : {false, true}) {
        FakeHostMemory h;
        if (readable) h.Dword(kDiagScanManager, 0);
        std::vector<std::string> lines;
        DiagScanLines(h.Reader(), lines);
        EXPECT_EQ(lines, (std::vector<std::string>{"=== Diag_Scan begin ===",
                                                   "SuperCamManager* = 00000000 (SCC[0] at same address, stride 0x1F4)",
                                                   "  manager null - not in gameplay yet?"}));
    }
    World foot(false);
    std::vector<std::string> lines;
    DiagScanLines(foot.h.Reader(), lines);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "-- no Vehicle pointer in SCC0; (on foot, or target stored deeper) --");
    // A camera whose table is unnamed but in 0x614000..0x615FFF is the camera; none: its line.
    World other(true);
    other.h.Dword(World::kCamera, 0x615FFC);
    lines.clear();
    DiagScanLines(other.h.Reader(), lines);
    EXPECT_EQ(lines[4], "-- active SuperCam @ 01100000: scanning for tPointCamera + matrices --");
    other.h.Dword(World::kCamera, 0x616000);
    lines.clear();
    DiagScanLines(other.h.Reader(), lines);
    EXPECT_EQ(lines[4], "-- no camera object found in SCC0 (cycle to a driving cam?) --");
}

}  // namespace
