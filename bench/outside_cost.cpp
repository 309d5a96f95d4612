// Why the callers of the companion mod question ask rarely and Hard mode loads its table once:
// the question's cost against the bare module lookup it starts with, and loading the built-in
// Hard table against reading its bytes, each in one run. The question needs the stand-in
// launcher's Hacks.dll loaded and the mod listed in the launcher's registry key, which this
// program writes for the run and removes again (run it when no test is running: the Wine
// prefix has one registry). The table's car lines read the retail car files beside it, in the
// build's bin/scripts/cars/. Run on demand; it fails nothing.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "core/data_files.h"
#include "core/outside.h"
#include "gameplay/cars.h"
#include "gameplay/missions.h"
#include "win_harness.h"

namespace {

volatile unsigned g_sink;
constexpr int kRounds = 9;

// Microseconds per iteration of `body` over `count` iterations.
template <class Body>
double UsPer(int count, Body body)
{
    unsigned sum = 0;
    const double start = Now();
    for (int i = 0; i < count; ++i) sum += body();
    g_sink = sum;
    return (Now() - start) * 1e6 / count;
}

// A figure and its baseline, measured one after the other in each round; the ratio's spread is
// taken round by round.
struct Pair {
    Runs figure, baseline, ratio;
    void Add(double f, double b)
    {
        figure.Add(f);
        baseline.Add(b);
        ratio.Add(f / b);
    }
};

void Row(const char* what, const Pair& p, const char* baseline)
{
    printf("  %-40s %10.3f us   %-34s %9.3f us   %7.1f x [%.1f-%.1f]\n", what, p.figure.least, baseline,
           p.baseline.least, p.ratio.least, p.ratio.least, p.ratio.most);
}

std::string ReadAll(FILE* f)
{
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
}

unsigned ReadTableBytes()
{
    FILE* f = OpenDataText("veltra_hard.txt");
    return f ? static_cast<unsigned>(ReadAll(f).size()) : 0u;
}

}  // namespace

int main()
{
    harness::LauncherRegistry registry;
    if (!registry.EnableModelsMod()) {
        fprintf(stderr, "the launcher's registry key could not be written\n");
        return 1;
    }
    HMODULE hacks = LoadLibraryA((harness::BinDir() + outside::kHacksModule).c_str());
    if (!hacks || !QueryModelsModRegistry()) {
        fprintf(stderr, "the stand-in Hacks.dll did not load, or the mod does not read as enabled\n");
        return 1;
    }
    // The parse alone, with the car files already in memory: what the 101 car files add.
    FILE* f = OpenDataText("veltra_hard.txt");
    const std::string table = f ? ReadAll(f) : std::string();
    auto parse = [&table] {
        std::vector<HardRow> rows;
        ParseHardTable(table.data(), table.size(),
                       [](void*, const char*, std::string* text) {
                           *text = "SetTopSpeedKmh(140.0);\nSetMass(1500.0);\n";
                           return true;
                       },
                       nullptr, &rows);
        return static_cast<unsigned>(rows.size());
    };
    Pair query, load, parsed;
    for (int round = 0; round < kRounds; ++round) {
        const double lookup = UsPer(100000, [] { return GetModuleHandleA(outside::kHacksModule) != nullptr ? 1u : 0u; });
        query.Add(UsPer(5000, [] { return QueryModelsModRegistry() ? 1u : 0u; }), lookup);
        const double bytes = UsPer(50, ReadTableBytes);
        load.Add(UsPer(10, [] {
                     LoadHardTable();
                     size_t n = 0;
                     HardTableRows(&n);
                     return static_cast<unsigned>(n);
                 }),
                 bytes);
        parsed.Add(UsPer(50, parse), bytes);
    }
    printf("%d rounds, each measuring every case once after the other (figure, baseline: the least of the rounds)\n",
           kRounds);
    Row("QueryModelsModRegistry", query, "GetModuleHandleA(\"Hacks.dll\")");
    Row("LoadHardTable, the built-in table", load, "reading its bytes (OpenDataText)");
    Row("parsing it, car files in memory", parsed, "reading its bytes (OpenDataText)");
    size_t rows = 0;
    HardTableRows(&rows);
    printf("  (%u rows)\n", static_cast<unsigned>(rows));
    FreeLibrary(hacks);
    // The stand-in library keeps its record beside itself.
    DeleteFileA((harness::BinDir() + "hacks_record.txt").c_str());
    return 0;
}
