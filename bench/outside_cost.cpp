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

// Microseconds per iteration of `body`, the best of five runs of `count` iterations.
template <class Body>
double UsPer(int count, Body body)
{
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        unsigned sum = 0;
        const double start = Now();
        for (int i = 0; i < count; ++i) sum += body();
        const double us = (Now() - start) * 1e6 / count;
        g_sink = sum;
        if (us < best) best = us;
    }
    return best;
}

void Row(const char* what, double us, const char* baseline, double baselineUs)
{
    if (baseline)
        printf("  %-44s %10.3f us   %8.1f x %s\n", what, us, us / baselineUs, baseline);
    else
        printf("  %-44s %10.3f us\n", what, us);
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
    printf("companion mod question (the mod listed, Hacks.dll loaded):\n");
    const double lookup = UsPer(200000, [] { return GetModuleHandleA(outside::kHacksModule) != nullptr ? 1u : 0u; });
    const double query = UsPer(20000, [] { return QueryModelsModRegistry() ? 1u : 0u; });
    Row("GetModuleHandleA(\"Hacks.dll\")", lookup, nullptr, 0);
    Row("QueryModelsModRegistry", query, "the module lookup", lookup);

    printf("Hard table (built in, %s):\n", "car files from scripts\\cars\\ beside the program");
    const double bytes = UsPer(200, [] {
        FILE* f = OpenDataText("veltra_hard.txt");
        return f ? static_cast<unsigned>(ReadAll(f).size()) : 0u;
    });
    const double load = UsPer(50, [] {
        LoadHardTable();
        size_t n = 0;
        HardTableRows(&n);
        return static_cast<unsigned>(n);
    });
    // The parse alone, with the car files already in memory: what the 101 car files add.
    FILE* f = OpenDataText("veltra_hard.txt");
    const std::string table = f ? ReadAll(f) : std::string();
    const double parse = UsPer(200, [&table] {
        std::vector<HardRow> rows;
        ParseHardTable(table.data(), table.size(),
                       [](void*, const char*, std::string* text) {
                           *text = "SetTopSpeedKmh(140.0);\nSetMass(1500.0);\n";
                           return true;
                       },
                       nullptr, &rows);
        return static_cast<unsigned>(rows.size());
    });
    Row("reading the table's bytes (OpenDataText)", bytes, nullptr, 0);
    Row("LoadHardTable", load, "reading its bytes", bytes);
    Row("parsing it, car files in memory", parse, "reading its bytes", bytes);
    size_t rows = 0;
    HardTableRows(&rows);
    printf("  (%u rows)\n", static_cast<unsigned>(rows));
    FreeLibrary(hacks);
    // The stand-in library keeps its record beside itself.
    DeleteFileA((harness::BinDir() + "hacks_record.txt").c_str());
    return 0;
}
