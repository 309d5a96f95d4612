/*
 * Stateless helpers, callable in any order: two compute numbers, one checks a buffer's header.
 */
#include "render/fixes/bmptext_core.h"

#include <cmath>
#include <cstring>

int32_t BmpTextAdvance(int32_t width, int32_t widthField, bool* scaled)
{
    *scaled = widthField > 640 && widthField % 640 == 0;
    if (!*scaled) return width;
    // The product is 64-bit so a large width cannot overflow; division truncates, so 33 in a 1280
    // field gives 16.
    return static_cast<int32_t>(static_cast<int64_t>(width) * 640 / widthField);
}

void FillOutlineOffsets(float cosines[kOutlineCopies], float sines[kOutlineCopies])
{
    for (int i = 0; i < kOutlineCopies; ++i) {
        const double theta = i * 2 * 3.14159265358979323846 * 0.0625;
        cosines[i] = static_cast<float>(std::cos(theta));
        sines[i] = static_cast<float>(std::sin(theta));
    }
}

bool IsCompleteP3d(const void* data, size_t size)
{
    if (!data || size < 12) return false;
    uint32_t magic, ownSize;
    // Copied out because data may be unaligned.
    memcpy(&magic, data, 4);
    memcpy(&ownSize, static_cast<const uint8_t*>(data) + 8, 4);
    return magic == kP3dMagic && ownSize == size;
}
