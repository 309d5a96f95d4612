#pragma once
// A picture as a PNG file: 8-bit RGB, no filter, the image data in stored (uncompressed) deflate
// blocks. Enough for a frame the stand-in saves for a person to look at.
#include <cstdint>
#include <string>

// `rgb` holds width x height pixels, 0x00RRGGBB each, row by row from the top. False when the
// file cannot be written.
bool WritePng(const std::string& path, unsigned width, unsigned height, const uint32_t* rgb);
