/*
 * Changes the alpha of a 32 x 32 glass texture in two passes: the first returns false at any texel
 * that differs, before the second writes, so a texture that does not match is left untouched.
 */
#include "render/effects/glass_opacity_core.h"

#include <cstring>

namespace {

constexpr uint32_t kFormatA8R8G8B8 = 21;
constexpr uint32_t kFormatA4R4G4B4 = 26;

}  // namespace

bool RewriteGlassAlpha(uint32_t format, uint8_t* bits, size_t pitch, uint32_t opacity)
{
    if (format == kFormatA8R8G8B8) {
        for (uint32_t y = 0; y < kGlassSide; ++y)
            for (uint32_t x = 0; x < kGlassSide; ++x)
                if (bits[y * pitch + x * 4 + 3] != kGlassAuthoredAlpha) return false;
        for (uint32_t y = 0; y < kGlassSide; ++y)
            for (uint32_t x = 0; x < kGlassSide; ++x) bits[y * pitch + x * 4 + 3] = static_cast<uint8_t>(opacity);
        return true;
    }
    if (format == kFormatA4R4G4B4) {
        // A row can be longer than its texels, so rows step by pitch, and memcpy reads each texel
        // without an alignment demand.
        const auto texel = [&](uint32_t x, uint32_t y) { return bits + y * pitch + x * 2; };
        for (uint32_t y = 0; y < kGlassSide; ++y)
            for (uint32_t x = 0; x < kGlassSide; ++x) {
                uint16_t v;
                memcpy(&v, texel(x, y), sizeof v);
                if ((v >> 12) != kGlassAuthoredNibble) return false;
            }
        // Opacity 200 gives 12, or 0xC000, and the texel 0x9ABC becomes 0xCABC.
        const uint16_t nibble = static_cast<uint16_t>((opacity / 16) << 12);
        for (uint32_t y = 0; y < kGlassSide; ++y)
            for (uint32_t x = 0; x < kGlassSide; ++x) {
                uint16_t v;
                memcpy(&v, texel(x, y), sizeof v);
                v = static_cast<uint16_t>((v & 0x0FFF) | nibble);
                memcpy(texel(x, y), &v, sizeof v);
            }
        return true;
    }
    return false;
}
