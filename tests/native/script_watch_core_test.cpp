// The script watch's rules: which names are script names, when a first-stage request counts as
// skipped by a restart point, which levels the key lists, and how long a pending request lives.
#include "population/script_watch_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ScriptWatchCore, ScriptNames)
{
    struct Case {
        const char* bytes;
        size_t n;
        bool ok;
    } cases[] = {
        {"sd1", 16, true},
        {"l1_sd01", 16, true},
        {"ab", 16, true},                // 2: the shortest
        {"a", 16, false},                // 1: too short
        {"", 16, false},
        {"abcdefghijklmno", 16, true},   // 15: the longest
        {"abcdefghijklmnop", 17, false}, // 16 characters: no room for the end
        {"Mi_09", 16, true},
        {"ab-c", 16, false},             // '-' is not a name character
        {"ab c", 16, false},
        {"ab.c", 16, false},
    };
    for (const Case& c : cases) {
        uint8_t bytes[20] = {};
        std::memcpy(bytes, c.bytes, std::strlen(c.bytes));
        char out[16] = {'x'};
        EXPECT_EQ(ScriptNameFrom(bytes, c.n, out), c.ok) << c.bytes;
        if (c.ok) {
            EXPECT_STREQ(out, c.bytes);
        }
    }
    // 16 bytes with no end inside them
    uint8_t full[16];
    std::memset(full, 'a', sizeof full);
    char out[16];
    EXPECT_FALSE(ScriptNameFrom(full, sizeof full, out));
}

// A mission read stage by stage: the first SetMaxTraffic and the first RESET_TO_HERE count.
TEST(ScriptWatchCore, FirstRequestAndRestart)
{
    ScriptWatchState s;
    WatchOnSetMaxTraffic(s, 0x1000, 1, 2, "2");
    WatchOnSetMaxTraffic(s, 0x1000, 2, 2, "4");  // not the first
    WatchOnResetToHere(s, 0x1000, 3);
    WatchOnResetToHere(s, 0x1000, 5);            // not the first
    EXPECT_EQ(s.request, 2);
    EXPECT_EQ(s.requestStage, 0);
    EXPECT_EQ(s.restartStage, 2);
    // no argument text: not a request
    ScriptWatchState t;
    WatchOnSetMaxTraffic(t, 0x1000, 1, 1, "3");
    EXPECT_EQ(t.request, -1);
    // another mission starts afresh
    WatchOnSetMaxTraffic(s, 0x2000, 4, 2, "1");
    EXPECT_EQ(s.mission, 0x2000u);
    EXPECT_EQ(s.request, 1);
    EXPECT_EQ(s.requestStage, 3);
    EXPECT_EQ(s.restartStage, -1);
}

TEST(ScriptWatchCore, SkipRule)
{
    struct Case {
        int32_t request, requestStage, restartStage;
        const char* name;
        int32_t key;
        ScriptVerdict verdict;
    } cases[] = {
        {2, 0, 2, "l1_sd1", 1, ScriptVerdict::SkippedKept},
        {2, 0, 2, "l1_sd1", 0, ScriptVerdict::SkippedKeyOff},
        {2, 0, 2, "l1_m3", 1, ScriptVerdict::SkippedNotFreeRoam},
        {2, 2, 2, "l1_sd1", 1, ScriptVerdict::NotSkipped},   // the restart point is the request's stage
        {2, 3, 2, "l1_sd1", 1, ScriptVerdict::NotSkipped},   // the request after the restart point
        {0, 0, 2, "l1_sd1", 1, ScriptVerdict::NotSkipped},   // traffic off is not a request
        {-1, -1, 2, "l1_sd1", 1, ScriptVerdict::NotSkipped}, // no request at all
        {2, 0, -1, "l1_sd1", 1, ScriptVerdict::NotSkipped},  // no restart point
        {1, 0, 1, "sd", 7, ScriptVerdict::SkippedKept},
    };
    for (const Case& c : cases) {
        ScriptWatchState s;
        s.request = c.request, s.requestStage = c.requestStage, s.restartStage = c.restartStage;
        EXPECT_EQ(WatchVerdict(s, c.name, c.key), c.verdict) << c.name << " " << c.request << "@" << c.requestStage << " restart "
                                                             << c.restartStage << " key " << c.key;
    }
    EXPECT_STREQ(ScriptVerdictSuffix(ScriptVerdict::NotSkipped), "");
}

TEST(ScriptWatchCore, LevelDigits)
{
    struct Case {
        int32_t key, level;
        bool listed;
    } cases[] = {
        {1, 1, true}, {1, 2, false}, {0, 0, false}, {0, 1, false}, {137, 3, true}, {137, 7, true}, {137, 1, true},
        {137, 2, false}, {70, 0, true}, {70, 7, true}, {7, 0, false}, {1234567, 5, true}, {123456, 7, false},
    };
    for (const Case& c : cases) EXPECT_EQ(FreeRoamLevelListed(c.key, c.level), c.listed) << c.key << " " << c.level;
}

TEST(ScriptWatchCore, PendingExpiry)
{
    EXPECT_FALSE(FreeRoamPendingExpired(1000, 1000));
    EXPECT_FALSE(FreeRoamPendingExpired(1000, 121000));  // 120 s exactly: still alive
    EXPECT_TRUE(FreeRoamPendingExpired(1000, 121001));
    EXPECT_FALSE(FreeRoamPendingExpired(0xFFFFF000u, 0x00001000u));  // across the tick's wrap: 8 s
    EXPECT_TRUE(FreeRoamPendingExpired(0xFFFFF000u, 0x0001E000u));
    EXPECT_EQ(FreeRoamWord(2), 2);
    EXPECT_EQ(FreeRoamWord(9), 5);
}

}  // namespace
