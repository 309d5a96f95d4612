// The entity cost reports and traces in the stand-in host with the real DLL: windows of 5 s
// (the session plays on until the DLL's window report is in the log, never for a set time), a
// level change, a planted object that busy-waits a known time in every draw, an object whose
// draw works 100 ms in every tenth frame, a 300 ms frame, a CSV file another program holds.
// What a case expects comes from the stand-in's record (the draws of every object in every
// frame, the frames played, the zone files loaded and when), from the settings (the plant's
// time, the threshold) and from the Part's rules.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "zone_session.h"

namespace {

using zone::Uid;

// The stand-in's --draw-objects objects: object i's own hash, and the uid reported (a wrapped
// drawable's for every fourth); every third object is drawn in both passes.
std::string ObjectUid(int i)
{
    char text[24];
    snprintf(text, sizeof text, "%016llX", (i % 4 == 0 ? 0xD0C0000000000000ull : 0xE0C0000000000000ull) + static_cast<unsigned>(i + 1));
    return text;
}

using ZoneFile = zone::ZoneFile;

struct Session : zone::Played {
    std::vector<std::string> objectsCsv, framesCsv;

    std::vector<std::string> Starting(const std::string& prefix) const { return rec::Starting(log, prefix); }
    int Count(const std::string& line) const { return static_cast<int>(std::count(log.begin(), log.end(), line)); }
};

Session Play(const std::string& debug, const std::vector<ZoneFile>& files, const std::string& args, const std::string& held = "")
{
    zone::Scenario sc;
    sc.debug = "ent_cost=1\n" + debug;
    sc.zones = files;
    sc.before = "--no-window ";
    sc.after = args;
    sc.timeoutMs = 120000;
    sc.held = held;
    sc.readBack = {"veltra_entcost.csv", "veltra_costframes.csv"};
    Session s;
    static_cast<zone::Played&>(s) = zone::Play(sc);
    s.objectsCsv = rec::Lines(s.files["veltra_entcost.csv"]);
    s.framesCsv = rec::Lines(s.files["veltra_costframes.csv"]);
    return s;
}

std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// A window report's header: title, number, level.
struct Report {
    std::string title;
    unsigned number = 0;
    int level = -1;
    size_t at = 0;  // its line in the log
};
std::vector<Report> Reports(const std::vector<std::string>& log)
{
    std::vector<Report> out;
    for (size_t i = 0; i < log.size(); ++i) {
        const std::string& l = log[i];
        if (l.rfind("[entcost] --- ", 0) != 0) continue;
        Report r;
        const size_t hash = l.find(" #");
        r.title = l.substr(14, hash - 14);
        r.number = static_cast<unsigned>(atoi(l.c_str() + hash + 2));
        const size_t level = l.find(", level ");
        r.level = atoi(l.c_str() + level + 8);
        r.at = i;
        out.push_back(r);
    }
    return out;
}

// The frames in which the host loaded l1z1 and l2z1 (a load's record follows its frame's).
void LoadFrames(const Session& s, int* l1, int* l2)
{
    int frame = 0;
    for (const auto& e : s.events) {
        if (e.tag == "frame") frame = static_cast<int>(e.Num("n"));
        if (e.tag != "zoneload") continue;
        if (e.Get("name").find("l1z1") != std::string::npos) *l1 = frame;
        if (e.Get("name").find("l2z1") != std::string::npos) *l2 = frame;
    }
}

// ---- windows, the plant, the level change and both CSV files, in one session

const std::vector<ZoneFile> kLevels = {{"l1z1", {"plant_me", "tree_a"}}, {"l2z1", {"rock_b"}}};
constexpr int kObjects = 4;
constexpr int kPlantUs = 400;


void ALevelChangeEndsTheWindowAndTheNextStartsAtTheNewLevel(const Session& s)
{
    const auto reports = Reports(s.log);
    ASSERT_GE(reports.size(), 3u);
    for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i].number, i + 1) << "numbered from 1";
    // the zone files' loads as the host made them: l2z1 ends level 1
    int l1 = 0, l2 = 0;
    LoadFrames(s, &l1, &l2);
    ASSERT_GT(l1, 0);
    ASSERT_GT(l2, l1);
    const auto end1 = std::find_if(reports.begin(), reports.end(), [](const Report& r) { return r.title == "level end" && r.level == 1; });
    ASSERT_NE(end1, reports.end()) << "level 1 reported when level 2 began";
    ASSERT_NE(end1 + 1, reports.end());
    EXPECT_EQ((end1 + 1)->level, 2) << "the next window is level 2's";
    EXPECT_EQ((end1 + 1)->title, "window");
    EXPECT_EQ(reports.back().title, "final window");
    EXPECT_EQ(reports.back().level, 2);
    for (const Report& r : reports) EXPECT_TRUE(r.title == "window" || r.title == "level end" || r.title == "final window") << r.title;
    // without frame_phase each window says the closure is unavailable, and the session's share is -1
    EXPECT_EQ(s.Count("[entcost] CLOSURE UNAVAILABLE: frame_phase = 0, so 'scene' was not measured. Per-object times are "
                      "still valid; what is missing is how much of the render they explain."),
              static_cast<int>(reports.size()));
    EXPECT_TRUE(s.Starting("[entcost] CLOSURE:").empty());
    const auto session = s.Starting("[entcost] === SESSION: ");
    ASSERT_EQ(session.size(), 1u);
    EXPECT_NE(session[0].find("(-1.0% of scene) ==="), std::string::npos) << session[0];
    // the session counts every frame the host played
    const size_t played = rec::WithTag(s.events, "frame").size();
    EXPECT_EQ(session[0].rfind("[entcost] === SESSION: " + std::to_string(played) + " frames, ", 0), 0u) << session[0];
}

void ThePlantRanksFirstWithItsBusyWaitPerDraw(const Session& s)
{
    const auto reports = Reports(s.log);
    const auto window = std::find_if(reports.begin(), reports.end(), [](const Report& r) { return r.title == "window"; });
    ASSERT_NE(window, reports.end());
    // the table's header, then its first row
    size_t at = window->at;
    while (at < s.log.size() && s.log[at].rfind("[entcost]   uid ", 0) != 0) ++at;
    ASSERT_LT(at + 1, s.log.size());
    const auto row = Words(s.log[at + 1]);
    ASSERT_GE(row.size(), 9u) << s.log[at + 1];
    EXPECT_EQ(row[1], Uid("plant_me")) << s.log[at + 1];
    EXPECT_EQ(row[2], "l1z1.p3d") << "the zone file it came from";
    // Each draw busy-waits the plant's time: never less is measured. Under load a wait the system
    // interrupts lasts longer, on the host's clock as on the DLL's: what the host's loop spent on
    // the plant (from the end of the draw before it, the object of the command line drawn last,
    // to the end of its own) is the oracle. Over the session the DLL's time per draw is within
    // 10 % of it, and of the plant's time when nothing interrupted the waits.
    EXPECT_GE(atof(row[5].c_str()), kPlantUs * 0.98) << s.log[at + 1];
    double us = 0, draws = 0;
    for (size_t n = 1; n < s.objectsCsv.size(); ++n) {
        const auto f = rec::CsvFields(s.objectsCsv[n]);
        if (f.size() != 19 || f[5] != Uid("plant_me")) continue;
        us += atof(f[15].c_str());
        draws += atof(f[14].c_str());
        if (atoi(f[14].c_str()) >= 10) {
            EXPECT_GE(atof(f[16].c_str()), kPlantUs * 0.98) << s.objectsCsv[n];
        }
    }
    double hostUs = 0, hostDraws = 0;
    for (const auto& e : rec::WithTag(s.events, "zone_object_end"))
        if (e.Get("uid") == Uid("plant_me")) hostUs = atof(e.Get("clock_us").c_str()), hostDraws = static_cast<double>(e.Num("draws"));
    ASSERT_GT(draws, 0);
    ASSERT_EQ(draws, hostDraws);
    const double perDraw = us / draws, hostPerDraw = hostUs / hostDraws;
    // (the two clocks agree as well as the time-stamp counter's calibration at install)
    EXPECT_NEAR(perDraw, hostPerDraw, hostPerDraw * 0.10) << perDraw << " us a draw measured, the host's loop spent "
                                                           << hostPerDraw;
    EXPECT_GE(hostPerDraw, kPlantUs);
    // Seen in every frame of the window but, at most, the one at its edge (a frame's draws are
    // counted at the next tick, which a window's end can fall between): the frames it was seen
    // in, from the window's row of the CSV, against the window's frames that share gives.
    const double share = atof(row[6].c_str());
    double seenFrames = 0;
    for (size_t n = 1; n < s.objectsCsv.size() && !seenFrames; ++n) {
        const auto f = rec::CsvFields(s.objectsCsv[n]);
        if (f.size() == 19 && f[0] == std::to_string(window->number) && f[5] == Uid("plant_me")) seenFrames = atof(f[13].c_str());
    }
    ASSERT_GT(seenFrames, 0) << "the plant's row of the first window";
    ASSERT_GT(share, 0) << s.log[at + 1];
    EXPECT_LE(share, 100.05) << s.log[at + 1];
    EXPECT_GE(seenFrames + 1, std::round(seenFrames * 100.0 / share)) << "seen in every frame of the window: " << s.log[at + 1];
    int plantLines = 0;
    for (size_t i = window->at; i < s.log.size() && i < (window + 1 == reports.end() ? s.log.size() : (window + 1)->at); ++i)
        plantLines += s.log[i].rfind("[entcost] PLANT: uid " + Uid("plant_me") + " busy-waited ", 0) == 0;
    EXPECT_EQ(plantLines, 1);
}

// uid -> draws, over the frames the dispatch was in place (all of them, from the first)
std::map<std::string, unsigned long long> HostDraws(const Session& s, int* patchedFrames)
{
    std::map<std::string, unsigned long long> out;
    *patchedFrames = 0;
    std::map<int, bool> patched;
    for (const auto& d : rec::WithTag(s.events, "entcost_draws")) {
        const int frame = static_cast<int>(d.Num("frame"));
        patched[frame] = d.Get("patched") == "1";
        if (!patched[frame]) continue;
        *patchedFrames += 1;
        std::stringstream counts(d.Get("counts"));
        int i = 0;
        for (std::string c; std::getline(counts, c, ','); ++i) out[ObjectUid(i)] += strtoull(c.c_str(), nullptr, 10);
    }
    for (const auto& z : rec::WithTag(s.events, "zone_object"))
        if (patched[static_cast<int>(z.Num("frame"))]) out[z.Get("uid")] += z.Num("draws");
    return out;
}

void TheObjectsCsvHoldsEveryDrawTheHostMadeInItsZoneFile(const Session& s)
{
    EXPECT_EQ(s.Count("[entcost] veltra_entcost.csv open, veltra_costframes.csv open"), 1);
    ASSERT_GE(s.objectsCsv.size(), 2u);
    EXPECT_EQ(s.objectsCsv[0], "win,sec,level,zone,chunk,uid,class,model,pass,x,y,z,ext,frames,draws,us,us_per_draw,mesh_draws,verts");
    int patchedFrames = 0;
    const auto host = HostDraws(s, &patchedFrames);
    EXPECT_EQ(patchedFrames, static_cast<int>(rec::WithTag(s.events, "frame").size())) << "in place from the first frame";
    std::map<std::string, unsigned long long> csv;
    std::map<std::string, std::string> zone;
    std::set<unsigned> windows;
    for (size_t n = 1; n < s.objectsCsv.size(); ++n) {
        const std::string& line = s.objectsCsv[n];
        const auto f = rec::CsvFields(line);
        ASSERT_EQ(f.size(), 19u) << line;
        const std::string& uid = f[5];
        const unsigned frames = static_cast<unsigned>(atoi(f[13].c_str())), draws = static_cast<unsigned>(atoi(f[14].c_str()));
        csv[uid] += draws;
        windows.insert(static_cast<unsigned>(atoi(f[0].c_str())));
        if (uid.rfind("E0C0", 0) == 0 || uid.rfind("D0C0", 0) == 0) {
            const int i = static_cast<int>(strtoul(uid.substr(8).c_str(), nullptr, 16)) - 1;
            EXPECT_EQ(draws, frames * (i % 3 == 0 ? 2u : 1u)) << "the scene's passes: " << line;
        } else {
            EXPECT_EQ(draws, frames) << line;
            EXPECT_EQ(zone.emplace(uid, f[3]).first->second, f[3]) << "one zone file for each";
        }
        if (uid == Uid("rock_b")) {
            EXPECT_EQ(f[2], "2") << "made on level 2";
        }
    }
    EXPECT_EQ(windows.size(), Reports(s.log).size()) << "rows in every window";
    for (const char* name : {"plant_me", "tree_a", "rock_b"}) {
        ASSERT_TRUE(host.count(Uid(name))) << name;
        EXPECT_EQ(csv[Uid(name)], host.at(Uid(name))) << name;
    }
    EXPECT_EQ(zone[Uid("plant_me")], "l1z1.p3d");
    EXPECT_EQ(zone[Uid("tree_a")], "l1z1.p3d");
    EXPECT_EQ(zone[Uid("rock_b")], "l2z1.p3d");
    for (int i = 0; i < kObjects; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(host.count(ObjectUid(i)));
        EXPECT_GT(host.at(ObjectUid(i)), 0u);
        EXPECT_EQ(csv[ObjectUid(i)], host.at(ObjectUid(i)));
    }
}

void TheFramesCsvHasARowForEveryFrameAtItsLevel(const Session& s)
{
    ASSERT_GE(s.framesCsv.size(), 2u);
    EXPECT_EQ(s.framesCsv[0].rfind("frame,sec,ms,px,py,pz,level,cars,peds,tree_us,tree_calls,mesh_draws,mesh_in_objects,verts,"
                                   "unattrib_us,wrl_render_us,cull_list_us,",
                                   0),
              0u);
    const auto frames = rec::WithTag(s.events, "frame");
    ASSERT_EQ(s.framesCsv.size() - 1, frames.size()) << "one row a frame";
    int l1 = 0, l2 = 0;
    LoadFrames(s, &l1, &l2);
    std::map<int, unsigned> drawn;  // what the host drew in each frame
    for (const auto& d : rec::WithTag(s.events, "entcost_frame")) drawn[static_cast<int>(d.Num("n"))] = static_cast<unsigned>(d.Num("draws"));
    for (size_t i = 1; i < s.framesCsv.size(); ++i) {
        const auto f = rec::CsvFields(s.framesCsv[i]);
        ASSERT_EQ(f.size(), 15u + 22u + 6u) << s.framesCsv[i];
        const int frame = atoi(f[0].c_str());
        EXPECT_EQ(frame, static_cast<int>(i)) << "frames in order from the first";
        const int level = frame < l1 ? 0 : frame < l2 ? 1 : 2;
        EXPECT_EQ(atoi(f[6].c_str()), level) << s.framesCsv[i];
        // a frame's row is written at the next frame's tick: it holds the draws of the frame before
        if (frame > 1) {
            EXPECT_EQ(static_cast<unsigned>(atoi(f[10].c_str())), drawn[frame - 1]) << s.framesCsv[i];
        }
        // no traffic manager, pedestrian manager or player in this world: the counts' "none"
        EXPECT_EQ(f[7], "-1");
        EXPECT_EQ(f[8], "-1");
        EXPECT_EQ(f[3] + f[4] + f[5], "0.00.00.0");
    }
}

// One session of windows for all of it: the plant, the level change, both files.
TEST(EntCostReports, WindowsALevelChangeAPlantAndBothCsvFilesAsTheHostDrewThem)
{
    const Session s = Play("ent_cost_report_secs=5\nent_cost_plant=plant_me\nent_cost_plant_us=" + std::to_string(kPlantUs) + "\n",
                           kLevels,
                           "--draw-objects " + std::to_string(kObjects) +
                               " --realtime --level-at 1 --frames 40 --zone-load 2:art\\l1z1 --zone-load 20:art\\l2z1 "
                               "--until \"log:[entcost] --- window #\"");
    ASSERT_TRUE(rec::First(s.events, "end"));
    {
        SCOPED_TRACE("ALevelChangeEndsTheWindowAndTheNextStartsAtTheNewLevel");
        ALevelChangeEndsTheWindowAndTheNextStartsAtTheNewLevel(s);
    }
    {
        SCOPED_TRACE("ThePlantRanksFirstWithItsBusyWaitPerDraw");
        ThePlantRanksFirstWithItsBusyWaitPerDraw(s);
    }
    {
        SCOPED_TRACE("TheObjectsCsvHoldsEveryDrawTheHostMadeInItsZoneFile");
        TheObjectsCsvHoldsEveryDrawTheHostMadeInItsZoneFile(s);
    }
    {
        SCOPED_TRACE("TheFramesCsvHasARowForEveryFrameAtItsLevel");
        TheFramesCsvHasARowForEveryFrameAtItsLevel(s);
    }
}

// ---- slow and fast frames, a load-screen frame, a CSV another program holds

TEST(EntCostSlowFrames, TheObjectThatWorksInSlowFramesRanksFirstThereAndALoadScreenFrameIsNeither)
{
    // The worked frames take 100 ms and the threshold is 50 ms: a loaded machine draws the others
    // in well under that (at a threshold of 5 ms with 8 ms of work, a machine at a load of four
    // a core drew no frame fast at all).
    constexpr int kFrames = 300, kEvery = 10, kWorkUs = 100000;
    const std::string worker = ObjectUid(5);  // in the opaque pass only
    const Session s = Play("ent_cost_slow_ms=50\n", {},
                           "--draw-objects 8 --frames " + std::to_string(kFrames) + " --draw-work " + worker + ":" +
                               std::to_string(kWorkUs) + " --slow-every " + std::to_string(kEvery) + " --span-slow 155",
                           "veltra_entcost.csv");
    EXPECT_EQ(s.Count("[entcost] veltra_entcost.csv FAILED TO OPEN, veltra_costframes.csv open"), 1);
    EXPECT_EQ(s.framesCsv.size(), static_cast<size_t>(kFrames) + 1) << "the other file is written";

    const std::string threshold = "[slowframes] threshold 50.00 ms (20 fps): ";
    const auto head = s.Starting(threshold);
    ASSERT_EQ(head.size(), 1u);
    unsigned long long slow = 0, fast = 0;
    ASSERT_EQ(sscanf(head[0].c_str() + threshold.size(), "%llu slow frame(s)", &slow), 1) << head[0];
    const size_t vs = head[0].find(") vs ");
    ASSERT_NE(vs, std::string::npos);
    ASSERT_EQ(sscanf(head[0].c_str() + vs + 5, "%llu fast", &fast), 1) << head[0];
    // Every tenth frame works 100 ms (the last one's time is never taken: no frame follows it).
    // A loaded machine can stretch one past 250 ms, a load-screen frame that is neither slow nor
    // fast, and which of them the census counted is its own clock's call, not the stand-in's:
    // its stamps and the stand-in's come at other points of the frame, and a loaded machine can
    // hold the thread between them. The frames file says what the DLL timed: the row of the frame
    // after a worked one holds the worked one's draws and its length (as the rows' draws above
    // show). That length is at least the work the stand-in did in it; the worked frames it puts
    // under 250 ms are the ones whose 100 ms the slow set holds.
    std::map<int, double> timed = rec::CostFrameMs(s.framesCsv);
    ASSERT_EQ(timed.size() + 1, s.framesCsv.size()) << "a row of too few fields";
    unsigned long long workedSlow = 0;
    for (int n = kEvery; n < kFrames; n += kEvery) {
        ASSERT_TRUE(timed.count(n + 1)) << "frame " << n << "'s row";
        const double ms = timed[n + 1];
        EXPECT_GE(ms, kWorkUs / 1000.0 - 0.01) << "frame " << n << " held the stand-in's work";
        if (ms > 50.0 && ms < 250.0) workedSlow += 1;
    }
    ASSERT_GT(workedSlow, 0u) << "the machine drew no worked frame in under 250 ms";
    EXPECT_GE(slow, workedSlow) << head[0];
    EXPECT_GT(fast, 0u);
    // the first frame (no time before it) and the 300 ms one are neither
    EXPECT_LE(slow + fast, static_cast<unsigned long long>(kFrames) - 2) << head[0];

    const auto more = std::find(s.log.begin(), s.log.end(),
                                "[slowframes] objects that cost MORE in slow frames (extra us/frame, then us/frame slow / fast, "
                                "then draws/frame slow / fast):");
    ASSERT_NE(more, s.log.end());
    ASSERT_NE(more + 1, s.log.end());
    const auto first = Words(*(more + 1));
    ASSERT_GE(first.size(), 5u) << *(more + 1);
    EXPECT_EQ(first[1], worker) << *(more + 1);
    // its 100 ms in each worked frame counted slow, spread over every slow frame (a loaded machine
    // makes others slow too), against about nothing in the fast ones
    const double extra = atof(first[4].c_str());
    EXPECT_GE(extra, 0.9 * kWorkUs * static_cast<double>(workedSlow) / static_cast<double>(slow)) << *(more + 1);

    const auto worst = std::find_if(s.log.begin(), s.log.end(), [](const std::string& l) { return l.rfind("[slowframes] the ", 0) == 0; });
    ASSERT_NE(worst, s.log.end());
    int rows = 0, worked = 0;
    for (auto l = worst + 1; l != s.log.end() && l->rfind("[slowframes]   ", 0) == 0; ++l) {
        rows += 1;
        // under 250 ms, printed to two places: a frame just under it reads 250.00
        EXPECT_LE(atof(l->c_str() + 15), 250.0) << "no load-screen frame: " << *l;
        const size_t bar = l->rfind("| ");
        worked += bar != std::string::npos && l->compare(bar + 2, worker.size(), worker) == 0;
    }
    EXPECT_EQ(rows, 20);
    EXPECT_GT(worked, 0) << "a worst frame's dearest object is the worker";
}

TEST(EntCostSlowFrames, WithoutAMeasuredFrameTheSessionSaysSoInOneLine)
{
    const Session s = Play("", {}, "--draw-objects 2 --frames 0");
    EXPECT_EQ(s.Count("[entcost] session: no frames were measured."), 1);
    EXPECT_TRUE(s.Starting("[entcost] === SESSION").empty());
    EXPECT_TRUE(s.Starting("[slowframes]").empty());
    EXPECT_TRUE(s.Starting("[entcost] --- ").empty());
}

}  // namespace
