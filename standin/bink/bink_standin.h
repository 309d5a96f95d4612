#pragma once
#include <cstdint>

// What the stand-in video library hands back from export `ordinal`: distinct per export.
constexpr uint32_t StandinBinkResult(uint32_t ordinal) { return 0x0B1C0000u + ordinal; }

// The file beside binkw32_orig.dll into which every call is appended, one line each:
//   call <decorated name> <arg hex> ... -> <result hex>
constexpr const char kStandinBinkRecordName[] = "bink_record.txt";
