// The spatial-query lists in the stand-in host with the real DLL: what each query's list is
// sized to, what it holds and whether the bytes past it survive, as the stand-in's record
// shows, and what veltra.log says of it.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "win_harness.h"

namespace {

constexpr char kInstalled[] = "Mode B WPM::Update detour installed";
const char* const kFunctions[] = {"FindFenceElems",    "FindStaticPhysElems",  "FindDynaPhysElems",
                                  "FindAnimPhysElems", "FindRoadSegmentElems", "FindPathSegmentElems"};
constexpr char kRaised[] =
    "[querycap] spatial query lists raised from 200 to 2048 entries (fence, static phys, dyna phys, anim phys, road segment, "
    "path segment). Retail appends past 200 with no check - a heap overwrite whenever a query finds more.";

TEST(QueryCap, QueryListsHoldWhatTheQueriesFindOrStayRetailWhole)
{
    const struct Case {
        const char* name;
        std::string ini, args;
        unsigned long long size;
        bool patched;
        std::vector<std::string> lines;  // every [querycap] line
    } cases[] = {
        {"2048, the default", "", "", 2048, true, {kRaised}},
        {"0: off", "query_list_capacity=0\n", "", 200, false,
         {"[querycap] off (query_list_capacity = 0) - spatial queries keep retail's 200-entry lists, which overflow "
          "unchecked."}},
        {"one second site of twelve as another build has it", "", "--alt-site FindRoadSegmentElems.second", 200,
         false, {"[querycap] FindRoadSegmentElems site at 004B52C3 does not match retail - NOTHING patched."}},
        {"the first load site", "", "--alt-site FindFenceElems.load", 200, false,
         {"[querycap] FindFenceElems site at 004B4A6C does not match retail - NOTHING patched."}},
        {"hooks_off", "hooks_off=QueryCap\n", "", 200, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::GameDir dir;
        ASSERT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\n" + c.ini + harness::kNoDirect3DHooks));
        const auto run = dir.RunHost(std::string("--no-window --quiet-steps --wait \"log:") + kInstalled +
                                         "\" --frames 3 --query-finds 300 " + c.args,
                                     60000);
        EXPECT_TRUE(run.started);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0u);
        const auto events = rec::Parse(dir.HostRecord());
        const auto log = rec::LogTexts(dir.Read("veltra.log"));
        std::vector<std::string> lines;
        for (const auto& l : log)
            if (l.rfind("[querycap]", 0) == 0) lines.push_back(l);
        EXPECT_EQ(lines, c.lines);
        const auto queries = rec::WithTag(events, "query");
        ASSERT_EQ(queries.size(), 6u);
        for (size_t i = 0; i < queries.size(); ++i) {
            const rec::Event& q = queries[i];
            EXPECT_EQ(q.Get("name"), kFunctions[i]);
            // the site another build has keeps its own 256
            const bool altLoad = c.args.find(std::string(kFunctions[i]) + ".load") != std::string::npos;
            const bool altSecond = c.args.find(std::string(kFunctions[i]) + ".second") != std::string::npos;
            const unsigned long long size = altLoad ? 256 : c.size;
            EXPECT_EQ(q.Num("size"), size) << q.Get("name");
            EXPECT_EQ(q.Num("second"), altSecond ? 256 : c.size) << q.Get("name");
            EXPECT_EQ(q.Num("listed"), std::min<unsigned long long>(300, size)) << q.Get("name");
            EXPECT_EQ(q.Get("canary"), size >= 300 ? "intact" : "overwritten") << q.Get("name");
        }
        std::string start, end;
        for (const auto& e : rec::WithTag(events, "query_sites")) (e.Get("stage") == "start" ? start : end) = e.Get("sites");
        EXPECT_FALSE(start.empty());
        EXPECT_EQ(start != end, c.patched);
    }
}

}  // namespace
