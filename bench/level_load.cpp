// What the level-load detours cost a zone load, with the real DLL in the stand-in host under
// Wine: a zone file of 10,000 entities is loaded again and again, and the stand-in times the
// host's entity-chunk loader calls of each load (not the file's parsing). The same loads with
// nothing hooked (every streaming key off) are the baseline, measured in the same run.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "record.h"
#include "win_harness.h"

namespace {

constexpr int kEntities = 10000;

std::string ZoneFile()
{
    // a quarter of the entities of a chunk kind the entity trace writes out
    std::string text;
    char line[96];
    for (int i = 0; i < kEntities; ++i) {
        snprintf(line, sizeof line, "entity %016X %X %d.5 %d.25 -%d.75\n", 0x10000 + i, i % 4 ? 0x3F00009 : 0x3F00000, i % 97,
                 i % 13, i % 31);
        text += line;
    }
    return text;
}

// The median time of one load's loader calls, in microseconds; negative when the run failed.
double MedianLoadUs(const char* debug, int loads)
{
    harness::GameDir dir;
    dir.Write("veltra.ini", std::string("[debug]\nlog=1\n") + debug + harness::kNoDirect3DHooks);
    CreateDirectoryA(dir.File("art").c_str(), nullptr);
    dir.Write("art\\l1z1.p3d", ZoneFile());
    std::string names;
    for (int i = 0; i < loads; ++i) names += i ? ",art\\l1z1" : "art\\l1z1";
    const std::string args = "--no-window --quiet-steps --wait \"log:Mode B WPM::Update detour installed\" --level-at 1 "
                             "--frames " + std::to_string(loads + 3) + " --zone-load 2:" + names;
    const auto run = dir.RunHost(args, 300000);
    if (run.timedOut || run.exitCode != 0) return -1;
    std::vector<double> us;
    for (const auto& e : rec::Parse(dir.HostRecord()))
        if (e.tag == "zoneload" && e.Num("loaded") == kEntities) us.push_back(strtod(e.Get("load_us").c_str(), nullptr));
    if (static_cast<int>(us.size()) != loads) return -1;
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int loads = argc > 1 ? atoi(argv[1]) : 30;
    printf("A zone of %d entities through the host's entity-chunk loader, median of %d loads\n", kEntities, loads);
    const double plain = MedianLoadUs("residency_prepare=0\n", loads);
    const double hooked = MedianLoadUs("", loads);
    const double tracing = MedianLoadUs("load_profile=1\n", loads);
    if (plain <= 0 || hooked <= 0 || tracing <= 0) {
        printf("a session failed\n");
        return 1;
    }
    printf("  %-44s %9.0f us  %6.1f ns an entity\n", "unhooked (every streaming key off)", plain, plain * 1000 / kEntities);
    printf("  %-44s %9.0f us  %6.1f ns an entity  %5.2f x\n", "through the detours (the defaults)", hooked,
           hooked * 1000 / kEntities, hooked / plain);
    printf("  %-44s %9.0f us  %6.1f ns an entity  %5.2f x\n", "with the entity trace (load_profile)", tracing,
           tracing * 1000 / kEntities, tracing / plain);
    return 0;
}
