// How a `[launch] startup` value reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ui/startup_core.h"

namespace {

// Runs the startup key parser over a table of texts and checks both its answer and the text it
// leaves behind. The parser trims in place, so each text is first copied into a writable buffer.
// Letter case does not affect the answer and is kept in the buffer.
struct KeyCase {
    const char* text;
    int answer;
    const char* left;  // the value as the caller's buffer holds it afterwards
};

class StartupKey : public testing::TestWithParam<KeyCase> {};

TEST_P(StartupKey, ReadsAsTheChoiceItNames)
{
    const auto& c = GetParam();
    char buffer[64] = {};
    // Copies at most 63 bytes, so the zeroed last byte still ends the string.
    memcpy(buffer, c.text, std::min(strlen(c.text), sizeof buffer - 1));
    EXPECT_EQ(ParseStartupKey(buffer), c.answer) << '"' << c.text << '"';
    EXPECT_STREQ(buffer, c.left);
}

// Only a whole word matches, so "mod2" and "10" fall back to kStartupAsk, as does text left empty
// once a comment is cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupKey,
    testing::Values(KeyCase{"mod", kStartupVeltra, "mod"}, KeyCase{"MOD", kStartupVeltra, "MOD"},
                    KeyCase{"vanilla+", kStartupVeltra, "vanilla+"}, KeyCase{" \t1 \t", kStartupVeltra, "1"},
                    KeyCase{"vanilla", kStartupOriginal, "vanilla"}, KeyCase{"Vanilla", kStartupOriginal, "Vanilla"},
                    KeyCase{"ORIGINAL;  the game as shipped", kStartupOriginal, "ORIGINAL"},
                    KeyCase{"0 # off", kStartupOriginal, "0"}, KeyCase{"ask", kStartupAsk, "ask"},
                    KeyCase{"", kStartupAsk, ""}, KeyCase{"yes", kStartupAsk, "yes"},
                    KeyCase{"; mod", kStartupAsk, ""}, KeyCase{"m od", kStartupAsk, "m od"},
                    KeyCase{"mod2", kStartupAsk, "mod2"}, KeyCase{"vanilla +", kStartupAsk, "vanilla +"},
                    KeyCase{"10", kStartupAsk, "10"}, KeyCase{"\t", kStartupAsk, ""}));

}  // namespace
