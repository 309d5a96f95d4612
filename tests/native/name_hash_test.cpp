#include <cstdint>

#include <gtest/gtest.h>

#include "core/name_hash.h"

namespace {

struct HashCase {
    const char* text;
    uint64_t hash;
};

TEST(NameHash64, MatchesTheHostEnginesHashes)
{
    const HashCase cases[] = {
        {"", 0},
        {"abc", 0x612FA1D7E0ull},
        {"ABC", 0x411FBFDFC0ull},                                // case matters
        {"\xFF", 0xFF},                                          // bytes are unsigned ...
        {"a\xE9", 0x611736},                                     // ... also after the first
        {"art\\cars\\sedan_a.p3d", 0xF2AEC406EB5DCBD2ull},       // long enough to wrap 64 bits
    };
    for (const auto& c : cases) EXPECT_EQ(NameHash64(c.text), c.hash) << '"' << c.text << '"';
}

}  // namespace
