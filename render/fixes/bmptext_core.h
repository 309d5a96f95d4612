#pragma once
// The front-end text patches' rules without Windows: the width HD sprite images advance by,
// the outline's offsets round a circle, and what makes a complete host font file.
#include <cstddef>
#include <cstdint>

// The width a character of this sprite image advances by: an HD image (a width field above
// 640 and a multiple of 640) advances by the width it is drawn at, width x 640 / field.
// *scaled says whether it was such an image.
int32_t BmpTextAdvance(int32_t width, int32_t widthField, bool* scaled);

constexpr int kOutlineCopies = 16;
// cos and sin of i x 2 pi / 16 for copy i.
void FillOutlineOffsets(float cosines[kOutlineCopies], float sines[kOutlineCopies]);

// A complete host-engine P3D file: at least 12 bytes, the magic "P3D" 0xFF at offset 0 and its
// own size at offset 8 (both little-endian 32-bit).
constexpr uint32_t kP3dMagic = 0xFF443350;
bool IsCompleteP3d(const void* data, size_t size);
