// The front-end text rules: HD sprite widths, the outline's circle, a complete font file.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "render/fixes/bmptext_core.h"

namespace {

TEST(BmpTextAdvance, HdImagesAdvanceByTheWidthTheyAreDrawnAt)
{
    // A scaled advance is the width divided by field / 640: 1920 / 640 = 3 and 96 / 3 = 32. A
    // field of 640, one that is no whole multiple of it such as 960 or 1281, and zero or a
    // negative one leave the width as it is.
    struct Row {
        int32_t width, field, advance;
        bool scaled;
    } rows[] = {
        {64, 1280, 32, true}, {96, 1920, 32, true}, {100, 2560, 25, true}, {65, 1280, 32, true},  // integer division
        {64, 960, 64, false}, {64, 640, 64, false}, {64, 0, 64, false},    {64, -1280, 64, false},
        {64, 1281, 64, false},
    };
    for (const Row& r : rows) {
        // Starts as the opposite of the expected answer, so a call that leaves the flag unwritten
        // fails.
        bool scaled = !r.scaled;
        EXPECT_EQ(BmpTextAdvance(r.width, r.field, &scaled), r.advance) << r.width << " at " << r.field;
        EXPECT_EQ(scaled, r.scaled) << r.width << " at " << r.field;
    }
}

TEST(OutlineOffsets, AreSixteenStepsRoundTheUnitCircle)
{
    // Entry i stands at i * 22.5 degrees: 2 is 45, 4 is 90 and 12 is 270.
    float c[kOutlineCopies], s[kOutlineCopies];
    FillOutlineOffsets(c, s);
    EXPECT_FLOAT_EQ(c[0], 1);
    EXPECT_FLOAT_EQ(s[0], 0);
    EXPECT_NEAR(c[2], std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(s[2], std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(c[4], 0, 1e-6);
    EXPECT_NEAR(s[4], 1, 1e-6);
    EXPECT_NEAR(c[12], 0, 1e-6);
    EXPECT_NEAR(s[12], -1, 1e-6);
    for (int i = 0; i < kOutlineCopies; ++i) EXPECT_NEAR(c[i] * c[i] + s[i] * s[i], 1, 1e-6) << i;
}

// Builds a file with the magic at offset 0 and its own size at offset 8. A field that would not
// fit is skipped, so the eleven-byte file carries no size: twelve bytes are the least that hold
// both.
std::string File(size_t size, uint32_t magic, uint32_t own)
{
    std::string f(size, 'x');
    if (size >= 4) memcpy(&f[0], &magic, 4);
    if (size >= 12) memcpy(&f[8], &own, 4);
    return f;
}

TEST(CompleteP3d, NeedsItsMagicAndItsOwnSize)
{
    struct Row {
        const char* name;
        std::string file;
        bool complete;
    } rows[] = {
        {"whole", File(5000, 0xFF443350, 5000), true},
        {"twelve bytes", File(12, 0xFF443350, 12), true},
        {"size one more", File(5000, 0xFF443350, 5001), false},
        {"size one less", File(5000, 0xFF443350, 4999), false},
        {"eleven bytes", File(11, 0xFF443350, 0), false},
        {"no 0xFF", File(5000, 0x00443350, 5000), false},
        {"big-endian magic", File(5000, 0x503344FF, 5000), false},
    };
    for (const Row& r : rows) EXPECT_EQ(IsCompleteP3d(r.file.data(), r.file.size()), r.complete) << r.name;
    EXPECT_FALSE(IsCompleteP3d(nullptr, 5000));
    // Low byte first, 0xFF443350 lies in memory as 50 33 44 FF, which are the letters P, 3, D and
    // then 0xFF.
    const uint32_t magic = kP3dMagic;
    EXPECT_EQ(memcmp(&magic, "P3D\xFF", 4), 0) << "the magic reads P3D then 0xFF";
}

}  // namespace
