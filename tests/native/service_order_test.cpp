// The service thread's poll order, read from the table in app/service.cpp: every poll the table
// runs is one of the polls below, each at most once, and they run in this order. The list is
// the whole order, also of the polls whose features are not built yet, so that a poll joining
// the table later takes its place among the others.
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::vector<std::string> kOrder = {
    // The camera scale's menu apply runs on the main thread, in its frame tick.
    "TickDrawDist",          "PollExeScan",          "PollHudWidescreenScale",
    "PollGfxDummyPass",      "DovanCardSetNameKey",  "ExitMusicSetCrossfadeKey", "PollPedsDiag",
    "PollPinPause",          "PollPedVar",           "PollTraffic",              "PollAnimFxCensus",
    "TutorialVoiceReleaseTip", "RespawnPropsReseedSigns", "PollStateFilterReport", "PollCallCensus",
    "PollCommandQueueReport", "BenchFlushNotice",    "LimitsPollService",        "WatchdogPoll",
    "PollUpdateNotice",
};

std::string ReadSource(const std::string& relative)
{
    std::ifstream in(std::string(VELTRA_SOURCE_DIR) + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The names between the braces of `kPolls = { ... };`, comments left out.
std::vector<std::string> TablePolls(const std::string& source)
{
    const size_t at = source.find("kPolls = {");
    if (at == std::string::npos) return {};
    const size_t end = source.find("};", at);
    if (end == std::string::npos) return {};
    std::string body = source.substr(at + 10, end - at - 10);
    for (size_t c; (c = body.find("//")) != std::string::npos;) body.erase(c, body.find('\n', c) - c);
    std::vector<std::string> names;
    std::string cur;
    for (char ch : body + ",") {
        if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_') {
            cur += ch;
        } else if (!cur.empty()) {
            names.push_back(cur);
            cur.clear();
        }
    }
    return names;
}

TEST(ServicePollOrder, TheTableRunsItsPollsInTheServiceThreadsOrder)
{
    const std::vector<std::string> polls = TablePolls(ReadSource("app/service.cpp"));
    ASSERT_GE(polls.size(), 5u) << "the table of polls in app/service.cpp";
    size_t last = 0;
    bool first = true;
    for (const std::string& poll : polls) {
        size_t place = 0;
        while (place < kOrder.size() && kOrder[place] != poll) ++place;
        ASSERT_LT(place, kOrder.size()) << poll << " is no poll of the service thread's order";
        if (!first) {
            EXPECT_GT(place, last) << poll << " runs after " << kOrder[last] << ", which comes later in the order";
        }
        last = place;
        first = false;
    }
}

TEST(ServicePollOrder, TheReaderFindsATablesPollsAndSkipsItsComments)
{
    const std::string source = "x;\n    static const std::initializer_list<void (*)()> kPolls = {\n        A_1,\n"
                               "        // B, a comment\n        C,\n    };\n    D();\n";
    EXPECT_EQ(TablePolls(source), (std::vector<std::string>{"A_1", "C"}));
    EXPECT_TRUE(TablePolls("no table here").empty());
}

}  // namespace
