// How many cars and people the player meets, with the real DLL in the stand-in host under Wine:
// one long level (cars leave after 5 s out of sight and pedestrians after a few seconds, and
// others take their place), its mean number of traffic cars and of pedestrians out per frame
// from the stand-in's own record, for the game as shipped (traffic_max 5, ped_max 7) and
// lifted (12 and 14 by default), in the same run.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "record.h"
#include "win_harness.h"

namespace {

struct Means {
    double cars = -1, peds = -1;
    unsigned long carsPlaced = 0, pedsPlaced = 0;
    int frames = 0;
};

Means Play(int trafficMax, int pedMax, int frames)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", "[debug]\nlog=1\nresidency_prepare=0\ntraffic_max=" + std::to_string(trafficMax) +
                                "\nped_max=" + std::to_string(pedMax) + "\n" + harness::kNoDirect3DHooks);
    // the lift waits 6 s for the front end; the shipped game has nothing to wait for
    const std::string lift = trafficMax > 5 ? " --flow-wait \"5:log:[traffic] pool/cap installed\"" : "";
    const auto run = dir.RunHost("--no-window --quiet-steps --wait \"log:Mode B WPM::Update detour installed\" --frames " +
                                     std::to_string(frames + 5) + " --flow 5:level" + lift,
                                 600000);
    Means m;
    if (run.timedOut || run.exitCode != 0) return m;
    double cars = 0, peds = 0;
    for (const auto& e : rec::Parse(dir.HostRecord())) {
        if (e.tag != "pop") continue;
        ++m.frames;
        cars += static_cast<double>(e.Num("cars"));
        peds += static_cast<double>(e.Num("peds"));
        m.carsPlaced = static_cast<unsigned long>(e.Num("cars_placed"));
        m.pedsPlaced = static_cast<unsigned long>(e.Num("peds_placed"));
    }
    if (m.frames) m.cars = cars / m.frames, m.peds = peds / m.frames;
    return m;
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? atoi(argv[1]) : 20000;
    const int trafficMax = argc > 2 ? atoi(argv[2]) : 12;
    const int pedMax = argc > 3 ? atoi(argv[3]) : 14;
    printf("One level of %d frames of 16 ms (%.0f s of play): the mean out per frame\n", frames, frames * 0.016);
    const Means shipped = Play(5, 7, frames);
    const Means lifted = Play(trafficMax, pedMax, frames);
    if (shipped.frames < frames || lifted.frames < frames) {
        printf("a session failed\n");
        return 1;
    }
    printf("  %-34s %6.2f cars (%lu placed)  %6.2f people (%lu placed)\n", "as shipped (5 and 7)", shipped.cars,
           shipped.carsPlaced, shipped.peds, shipped.pedsPlaced);
    char name[64];
    snprintf(name, sizeof name, "traffic_max %d, ped_max %d", trafficMax, pedMax);
    printf("  %-34s %6.2f cars (%lu placed)  %6.2f people (%lu placed)\n", name, lifted.cars, lifted.carsPlaced, lifted.peds,
           lifted.pedsPlaced);
    printf("  %-34s %6.2f x cars               %6.2f x people\n", "against the shipped game", lifted.cars / shipped.cars,
           lifted.peds / shipped.peds);
    return 0;
}
