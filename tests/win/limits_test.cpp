// The limits census in the stand-in host with the real DLL: the pools the stand-in fills, the
// capacities it made them with and the dialogue events its host code raised (its record) against
// the census's lines and its table of the run in veltra.log.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag_session.h"

namespace {

struct Session : diag_session::Session {
    int Count(const std::string& line) const { return static_cast<int>(std::count(log.begin(), log.end(), line)); }
    // A wrong number of events is noted as a failure but does not stop the test. With none, the
    // caller gets an empty event, whose missing fields then have to be dealt with before Num turns
    // them into numbers.
    rec::Event One(const std::string& tag) const
    {
        const auto all = rec::WithTag(events, tag);
        EXPECT_EQ(all.size(), 1u) << tag;
        return all.empty() ? rec::Event{} : all[0];
    }
};

Session Play(const std::string& ini, const std::string& args)
{
    Session s;
    // The shared Play answers the base type, so its result is assigned to the base part of s. That
    // fills everything, because the derived struct adds methods and no data of its own.
    static_cast<diag_session::Session&>(s) = diag_session::Play(ini, args);
    EXPECT_TRUE(rec::First(s.events, "end")) << "the host played to its end";
    return s;
}

// "[limits]   %-28s peak %5u of %5u (%3u%%)  at the cap %lu time(s)" worked from the numbers.
std::string Row(const char* name, unsigned peak, unsigned capacity, unsigned atCap, const std::string& extra = "")
{
    char line[256];
    // The percentage is whole-number division and rounds down: 47 of 50 gives 94, and 3 of 64
    // gives 4 rather than 4.7. A capacity of 0 prints 0 % instead of dividing by it. The
    // over-the-cap mark comes last, after any extra text, and only when the peak is above the
    // capacity; a peak equal to it has no mark.
    snprintf(line, sizeof line, "[limits]   %-28s peak %5u of %5u (%3u%%)  at the cap %u time(s)%s%s", name, peak,
             capacity, capacity ? peak * 100 / capacity : 0, atCap, extra.c_str(), peak > capacity ? "  ** OVER THE CAP **" : "");
    return line;
}

// The row of a count with no reading at all. A pool that was read and found empty has the ordinary
// row instead, with a peak of 0.
std::string NeverRead(const char* name)
{
    char line[128];
    snprintf(line, sizeof line, "[limits]   %-28s never read (the game had not built it)", name);
    return line;
}

unsigned Num(const rec::Event& e, const char* field)
{
    // std::stoul throws on an empty string, so a field that may be missing has to be checked
    // before it is passed here.
    return static_cast<unsigned>(std::stoul(e.Get(field)));
}

// Frames of 100 ms, so that the quarter-second steps see each state the stand-in holds for
// several frames.
constexpr char kPaced[] = "--frames 14 --frame-ms 100 --realtime --census-world ";

TEST(LimitsCensus, FilledPoolsWarnOnceLogTheirPeaksAndMakeTheTable)
{
    // Each fill is pool:count@frame and holds until the next fill of the same pool. The props go
    // 95, 100, 98, so the last step down must not lower the peak, while the other pools keep their
    // last count to the end.
    const Session s = Play("limits_census=1\n",
                           std::string(kPaced) +
                               "--fill props:95@2 --fill props:100@4 --fill props:98@5 --fill streamed:7@2 "
                               "--fill streamed:8@3 --fill per_car:20@1 --fill ground:12@1 --fill anim_icons:5@1 "
                               "--fill breakables:9@1 --fill multicontrollers:46@2 --fill multicontrollers:47@3 "
                               "--icons 3:9:2 --icons 5:0:1");
    const rec::Event world = s.One("census_world");
    // These stop the test at once: an empty field would make Num throw, and a capacity of 0 would
    // make the expected rows below meaningless.
    ASSERT_FALSE(world.Get("deletions").empty());
    const unsigned deletions = Num(world, "deletions"), names = Num(world, "breakable_names");
    ASSERT_GT(deletions, 0u);
    ASSERT_GT(names, 0u);

    // Comparing the whole list also shows that nothing else warned and that staying full does not
    // warn again: the streamed sounds sit at 8 for many frames and have one line. The order
    // follows the frames in which the pools filled: 1, 3 and 4.
    EXPECT_EQ(s.Lines("[limits] WARNING: "),
              (std::vector<std::string>{
                  "[limits] WARNING: moving objects by one car reached 20 of 20 - when full: a further object near that "
                  "car is not collided with.",
                  "[limits] WARNING: streamed sounds playing reached 8 of 8 - when full: the sound is dropped.",
                  "[limits] WARNING: animated props reached 100 of 100 - when full: writes past the list.",
              }))
        << "one each, in the order the census met them";
    EXPECT_EQ(s.Count("[limits] animated props: 95 of 100 (a new peak)."), 1);
    EXPECT_EQ(s.Count("[limits] multicontrollers: 46 of 50 (a new peak)."), 1);
    // 46 of 50 is 92 % and 47 is 94 %, both past the 90 % mark and short of full, so each higher
    // peak has its own line.
    EXPECT_EQ(s.Count("[limits] multicontrollers: 47 of 50 (a new peak)."), 1);
    EXPECT_TRUE(s.Lines("[limits] streamed sounds playing: ").empty()) << "7 of 8 is below 90 %, 8 is the warning";

    const auto header = s.Lines("[limits] session table (");
    ASSERT_EQ(header.size(), 1u);
    const auto at = std::find(s.log.begin(), s.log.end(), header[0]);
    // The header and its 20 rows make 21 lines. Without this check the copy below could run past
    // the end of the log.
    ASSERT_GE(s.log.end() - at, 21);
    const std::vector<std::string> rows(at + 1, at + 21);
    // The props at 100 in frame 4 only; the streamed sounds at 8 from frame 3 to the last (12
    // frames); the per-car list full in every frame its row was sampled (one quarter-second
    // sample at least).
    EXPECT_EQ(rows[2], Row("animated props", 100, 100, 1));
    // The 12 runs from frame 3 to frame 14 with both ends counted: 14 - 3 + 1.
    EXPECT_EQ(rows[1], Row("streamed sounds playing", 8, 8, 12));
    EXPECT_EQ(rows[4], Row("multicontrollers", 47, 50, 0));
    EXPECT_EQ(rows[5], Row("state props", 0, 350, 0));
    EXPECT_EQ(rows[8], Row("animated icons", 5, 100, 0));
    EXPECT_EQ(rows[9], Row("breakable zone list", 9, names, 0, "  (breakable type 5)"));
    EXPECT_EQ(rows[10], Row("entity deletion list", 0, deletions, 0));
    // Only the start of the row is compared, as the number of samples taken at the cap depends on
    // real time. Searching backwards from position 0 can match nowhere but at the start of the
    // line.
    EXPECT_EQ(rows[11].rfind("[limits]   moving objects by one car    peak    20 of    20 (100%)  at the cap ", 0), 0u)
        << rows[11];
    EXPECT_EQ(rows[12], Row("ground planes", 12, 40, 0));
    // Two icons from frame 3 and one more from frame 5 are on the map together, which makes the
    // peak of 3.
    EXPECT_EQ(rows[13], Row("map icons registered", 3, 64, 0));
    EXPECT_EQ(rows[14], NeverRead("mission car sound players")) << "the traffic sound slots built no players";
    // The types stand in the order of their numbers, not of their arrival: the player's icon, type
    // 0, came in frame 5 but is named before the two of type 9 from frame 3.
    EXPECT_EQ(s.Count("[limits]   map icons at their peak, by type: player 1, collectible 2."), 1);
    // The capacities the stand-in made its objects with.
    char capacities[400];
    snprintf(capacities, sizeof capacities,
             "[limits] capacities read from the game: animated props 100, with collision 100, multicontrollers 50, state "
             "props 350, deletion list %u, breakable zone lists 34 x %u names - all as expected, the readings can be "
             "trusted.",
             deletions, names);
    EXPECT_EQ(s.Lines("[limits] capacities read from the game: "), std::vector<std::string>{capacities});
}

TEST(LimitsCensus, CapacitiesAreTheRaisedOnesWithCapsOnAndTheRetailOnesWithCapsOff)
{
    for (const bool capsOn : {true, false}) {
        SCOPED_TRACE(capsOn ? "caps on" : "caps off");
        // The same run is played twice, and only the two caps hooks differ. The intersections and
        // group sounds give the gates something to count when they are in.
        const Session s = Play(std::string("limits_census=1\n") + (capsOn ? "" : "hooks_off=Caps,CapsLate\n"),
                               "--frames 4 --census-world --intersections 7 --group-sounds 3");
        const rec::Event world = s.One("census_world");
        const unsigned deletions = Num(world, "deletions"), names = Num(world, "breakable_names");
        // The stand-in's host code sized them: the retail 5000 and 10 unless the caps raised them.
        if (capsOn) EXPECT_GT(names, 10u);
        else {
            EXPECT_EQ(deletions, 5000u);
            EXPECT_EQ(names, 10u);
        }
        const auto line = s.Lines("[limits] capacities read from the game: ");
        ASSERT_EQ(line.size(), 1u);
        EXPECT_NE(line[0].find("deletion list " + std::to_string(deletions) + ", breakable zone lists 34 x " +
                               std::to_string(names) + " names - all as expected"),
                  std::string::npos)
            << line[0];
        const auto census = s.Lines("[limits] census on: 20 counts read; ");
        ASSERT_EQ(census.size(), 1u);
        // Both sides are yes-or-no values, so one check covers both runs: "(NO)" must be there
        // with the caps off and must be missing with them on.
        EXPECT_EQ(census[0].find("the sound clip gate (NO)") != std::string::npos, !capsOn) << census[0];
        // The gates' lines of the table follow the caps' switches.
        EXPECT_EQ(s.Lines("[limits]   intersections per frame      peak ").size(), capsOn ? 1u : 0u);
        // The four spaces are the row format's own: a name of 25 characters is padded to 28, and
        // one space follows. A never-read row has no "peak" and so would not be counted here.
        EXPECT_EQ(s.Lines("[limits]   sounds in one sound group    peak ").size(), capsOn ? 1u : 0u);
    }
}

TEST(LimitsCensus, ACapacityUnlikeTheGamesMakesTheTableSuspect)
{
    const Session s = Play("limits_census=1\n", "--frames 3 --census-world --census-props-cap 64 --fill props:64@2");
    const auto line = s.Lines("[limits] capacities read from the game: animated props 64, ");
    ASSERT_EQ(line.size(), 1u);
    EXPECT_NE(line[0].find(" - NOT as expected (100/100/50/350/5000/34 x 10 or the raised size): treat this session's "
                           "table as suspect."),
              std::string::npos)
        << line[0];
    // Measured against 100, a fill of 64 would be only 64 % and far from a warning, so this line
    // can come only from the capacity of 64 that was read.
    EXPECT_EQ(s.Count("[limits] WARNING: animated props reached 64 of 64 - when full: writes past the list."), 1)
        << "the capacity read from the host, not the row's 100";
}

TEST(LimitsCensus, RowsWhoseObjectsAreAbsentOrRefusedAreNeverRead)
{
    // Without the census's objects: the props manager, the deletion list, the per-slot lists and
    // ground planes, the animated icons and the collision slots are not there.
    const Session bare = Play("limits_census=1\n", "--frames 3");
    for (const char* name : {"animated props", "animated props (collision)", "multicontrollers", "state props",
                             "entity deletion list", "moving objects by one car", "ground planes", "animated icons",
                             "vehicle collision slots", "character collision slots"})
        EXPECT_EQ(bare.Count(NeverRead(name)), 1) << name;
    EXPECT_TRUE(bare.Lines("[limits] capacities read from the game: ").empty());
    // A list without data is refused on its own: its row alone is never read, and the
    // capacities line waits for all six.
    const Session bad = Play("limits_census=1\n", "--frames 3 --census-world --bad-list props --fill props:50@2");
    // The list was also given 50 entries, so a census that had read it would show a peak row here
    // instead.
    EXPECT_EQ(bad.Count(NeverRead("animated props")), 1);
    EXPECT_EQ(bad.Count(Row("state props", 0, 350, 0)), 1);
    EXPECT_TRUE(bad.Lines("[limits] capacities read from the game: ").empty());
}

TEST(LimitsCensus, CollisionSlotsPerLevelAndTheSummaryAtALevelChange)
{
    const Session s = Play("limits_census=1\n", std::string(kPaced) +
                                                    "--census-level 1:1 --fill vehicle_slots:10@2 --fill "
                                                    "character_slots:12@2 --fill vehicle_slots:4@6 --census-level 8:2");
    const rec::Event world = s.One("census_world");
    const int vehicles = std::stoi(world.Get("vehicle_slots")), characters = std::stoi(world.Get("character_slots"));
    // The compared text stops before the number of traffic cars, which this test does not fix. At
    // 10 of 15 the slots are only 66 % full, so the line comes from the rule in the message below:
    // six more would pass the end.
    const auto vehicleLines = s.Lines("[limits] vehicle collision slots: 10 of " + std::to_string(vehicles) +
                                      " in use (a new peak on level 1); traffic cars out ");
    EXPECT_EQ(vehicleLines.size(), 1u) << "10 + 6 reaches the 15 slots";
    EXPECT_EQ(s.Lines("[limits] character collision slots: 12 of " + std::to_string(characters) +
                      " in use (a new peak on level 1); pedestrians out ")
                  .size(),
              1u);
    char summary[200];
    snprintf(summary, sizeof summary,
             "[limits] level 1 collision slots, most at once: vehicles 10 of %d, characters 12 of %d.", vehicles, characters);
    // The later fill of 4 vehicles in frame 6 is below the 10 already seen and leaves level 1's
    // figure alone. The change to level 2 in frame 8 is what brings the summary out.
    EXPECT_EQ(s.Lines("[limits] level "), std::vector<std::string>{summary}) << "level 1 left for 2, no summary of 0";
    const auto peaks = s.Lines("[limits]   collision slots at their peaks: characters on level 1 with ");
    EXPECT_EQ(peaks.size(), 1u);
}

TEST(LimitsCensus, VolumeLinesAtEachDuckingChange)
{
    const Session s = Play("limits_census=1\n", std::string(kPaced) +
                                                    "--duck 4:4:0.4 --volume 4:car:0.5 --duck 9:4:1.0 --volume 9:car:1.0");
    const auto lines = s.Lines("[volume] ");
    const std::string others = " Others now: sfx 100%, music 100%, dialog 100%, ambience 100%.";
    // The volume and the dialogue's ducking are set to different values, 0.5 and 0.4, so the line
    // shows which figure comes from where: 50 % is the volume in force and 40 % the ducking behind
    // it. Three lines in all, one for the start and one for each change, mean the frames between
    // repeat nothing.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[volume] car sounds: ducked to 100% (nothing is ducking them); your Car slider 100%, master "
                         "100%." + others,
                         "[volume] car sounds: ducked to 50% (dialog 40%); your Car slider 100%, master 100%." + others,
                         "[volume] car sounds: ducked to 100% (nothing is ducking them); your Car slider 100%, master "
                         "100%." + others,
                     }));
}

TEST(LimitsCensus, TheDialogueTableCountsTheEventsTheHostHandled)
{
    const Session s = Play("limits_census=1\n",
                           "--frames 8 --dialog 2:98 --dialog 2:98 --dialog 3:212 --dialog 5:231 --dialog 6:777");
    // The events the host's HandleEvent saw, by number, and the host's table of names.
    std::map<unsigned, unsigned> sent;
    for (const auto& e : rec::WithTag(s.events, "dialog")) ++sent[Num(e, "event")];
    ASSERT_EQ(sent[98], 2u) << "the capture passed them to the host";
    // The table's rows in the host's order, which the census's lines follow.
    std::vector<std::pair<unsigned, std::string>> names;
    const std::string rows = s.One("dialog_events").Get("rows");
    // The rows read as name:number with commas between. In "a:98,b:212" the first pass finds the
    // colon at 1 and the comma at 4 and takes 98. The last entry has no comma, so the string's
    // length, 10, stands in for it; at then becomes 11 and the loop ends.
    for (size_t at = 0; at < rows.size();) {
        const size_t comma = std::min(rows.find(',', at), rows.size()), colon = rows.find(':', at);
        names.push_back({static_cast<unsigned>(std::stoul(rows.substr(colon + 1, comma - colon - 1))), rows.substr(at, colon - at)});
        at = comma + 1;
    }
    std::vector<std::string> expected = {
        "[limits] events that reached the dialog system (the game rolls a line's chance per EVENT):"};
    for (const auto& n : names) {
        // Looked up with count, since sent[...] would add an entry of 0 for every name that was
        // never sent.
        if (!sent.count(n.first)) continue;
        // Each kind's events came in one frame: one occasion, all in one run and one second.
        const unsigned k = sent[n.first];
        char line[200];
        // For event 98, sent twice in frame 2, this gives 2 events on 1 occasion = 2.0 an
        // occasion, with a longest run of 2 and 2 in one second. The other two kinds give 1
        // throughout.
        snprintf(line, sizeof line,
                 "[limits]   %-12s %6u event(s) on %5u occasion(s) = %.1f an occasion; longest run %u, most in one "
                 "second %u",
                 n.second.c_str(), k, 1u, static_cast<double>(k), k, k);
        expected.push_back(line);
    }
    ASSERT_EQ(expected.size(), 4u) << "98, 212 and 231 are in the table; 777 is not";
    const auto start = std::find(s.log.begin(), s.log.end(), expected[0]);
    ASSERT_NE(start, s.log.end());
    ASSERT_GE(s.log.end() - start, 4);
    // The header and its three rows must follow one another directly, so a stray line among them
    // fails the test as well.
    EXPECT_EQ(std::vector<std::string>(start, start + 4), expected);
}

TEST(LimitsCensus, OffItLogsNothingAndCountsNothing)
{
    // The ini leaves the census unset, while the fills, the dialogue event and the ducking are of
    // the kinds that bring out lines in the tests above.
    const Session s = Play("", std::string(kPaced) + "--fill props:100@2 --fill streamed:8@2 --dialog 2:98 --duck 3:4:0.4");
    EXPECT_TRUE(s.Lines("[limits]").empty());
    EXPECT_TRUE(s.Lines("[volume]").empty());
    // Without this, a run in which nothing happened would pass the two checks above just as well.
    EXPECT_FALSE(rec::WithTag(s.events, "dialog").empty()) << "the events did reach the host";
}

}  // namespace
