// What the pedestrian paths add to each spawn decision, against the decision without them, and
// what one reach fitting costs over a level of 110 paths. The table is the stand-in town's
// (bin\town\veltra_ped_paths.txt, as the build copies it); the decision is the spawn decision's
// own rules over twelve registered models, asked at a new spot each call (so the area's one-entry
// cache never answers), with 16 pins on the level, the cast for the spot and the pavement limit.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench_clock.h"
#include "core/name_compare.h"
#include "population/pedpaths_core.h"
#include "population/peds_core.h"

namespace {

std::string ReadAll(const char* path)
{
    std::string text;
    if (FILE* f = fopen(path, "rb")) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, f)) > 0) text.append(b, n);
        fclose(f);
    }
    return text;
}

struct Quiet : PedPathLines {
    void Line(const char*) override {}
};

// The decision's world without the paths: every model cast everywhere, no pins, no limit.
class PlainWorld : public SpawnWorld {
public:
    bool IsForeignWorld() override { return false; }
    int CountUsedCharacterSlots() override { return 10; }
    bool IsSpawnScarce() override { return false; }
    int SamePathNames(uint32_t, char (*)[66], int) override { return 0; }
    float NearestOnPath(uint32_t, float, float) override { return 3.4e38f; }
    uint32_t HostRandom() override { return r_ = r_ * 1664525u + 1013904223u; }
    void Line(const char*) override {}

private:
    uint32_t r_ = 1;
};

// The same with the paths' answers, as pedestrian variety gives them.
class PathWorld : public PlainWorld {
public:
    PathWorld(PedPathTable& t, PedPin* pins, int pinCount) : t_(t), pins_(pins), pinCount_(pinCount) {}
    const char* PickPinModelAt(float x, float, float z) override
    {
        const int pin = PickPinAt(t_, pins_, pinCount_, nullptr, 4, x, z);
        return pin >= 0 ? pins_[pin].model : nullptr;
    }
    void NotePinApproach(float x, float, float z) override { NotePinApproachAt(t_, pins_, pinCount_, 4, x, z); }
    bool IsPinModel(const char* name) override
    {
        for (int i = 0; i < pinCount_; ++i)
            if (SameNameNoCase(pins_[i].model, name)) return true;
        return false;
    }
    bool IsModelCastForSpot(const char* name, float x, float z, bool) override
    {
        int path = -1;
        const int area = AreaAtPoint(t_, cache_, 4, x, z, &path);
        if (const char* const* cast = area >= 0 ? PathCastModels(4, path) : nullptr) {
            for (int i = 0; cast[i]; ++i)
                if (SameNameNoCase(cast[i], name)) return true;
            return false;
        }
        return area != 7 || name[0] != 'z';  // the area's cast: a name compare or two
    }
    int GetPavementLimit(float x, float z, bool) override
    {
        int path = -1;
        const int area = AreaAtPoint(t_, cache_, 4, x, z, &path);
        return PavementLimitFor(area >= 0 ? PavementLimitRow(4, path) : -1, area == 0 ? 1 : 3);
    }

private:
    PedPathTable& t_;
    PedPin* pins_;
    int pinCount_;
    AreaCache cache_;
};

double NsPerDecision(SpawnWorld& world, int calls, const PedModelInfo* models, int slots)
{
    double best = 1e300;
    for (int run = 0; run < 5; ++run) {
        PickerState state;
        SpawnCounters counters;
        const double t0 = Now();
        for (int i = 0; i < calls; ++i) {
            // a new spot on the spokes each call: 40..190 m out, round the player
            const float a = static_cast<float>(i % 8) * 0.7853982f, d = 40.0f + static_cast<float>(i % 150);
            SpawnInput in{models, slots, 5, 0x10000u + static_cast<uint32_t>(i % 110), d * std::cos(a), 0, d * std::sin(a),
                          static_cast<uint32_t>(i)};
            SpawnConfig config;
            config.liveCap = 12;
            DecidePedSpawn(in, config, world, state, counters);
        }
        const double ns = (Now() - t0) * 1e9 / calls;
        if (ns < best) best = ns;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? atoi(argv[1]) : 100000;
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    std::string folder = exe;
    folder.resize(folder.find_last_of("\\/") + 1);
    const std::string text = ReadAll((folder + "town\\veltra_ped_paths.txt").c_str());
    auto table = std::make_unique<PedPathTable>();
    char error[160] = {};
    if (!ParsePedPathText(text.data(), text.size(), *table, error, sizeof error) || table->rowCount == 0) {
        printf("no town table beside the benchmark: %s\n", error);
        return 1;
    }
    // 16 pins of level 4, on the spokes and far away
    std::string pinText;
    const int paths[16] = {31, 5, 18, 6, 7, 8, 23, 9, 0, 1, 2, 3, 4, 10, 11, 12};
    for (int i = 0; i < 16; ++i) pinText += "4:pin" + std::to_string(i) + ":" + std::to_string(paths[i]) + ":8;";
    PedPin pins[kPedPinMax];
    Quiet quiet;
    const int pinCount = ParsePedPins(pinText.c_str(), *table, pins, quiet);

    PedModelInfo models[12] = {};
    for (int i = 0; i < 12; ++i) {
        models[i].free = false;
        snprintf(models[i].name, sizeof models[i].name, "walker%d", i + 1);
        models[i].max = 2;
        models[i].count = i % 2;
    }
    PlainWorld plain;
    PathWorld paths16(*table, pins, pinCount);
    const double without = NsPerDecision(plain, calls, models, 12);
    const double with = NsPerDecision(paths16, calls, models, 12);
    printf("A spawn decision over 12 models, %d calls at new spots (best of 5 runs)\n", calls);
    printf("  %-58s %8.1f ns\n", "without the paths", without);
    printf("  %-58s %8.1f ns  %5.2f x\n", "with AreaAtPoint uncached, 16 pins, the cast and the limit", with, with / without);

    const int classes[16] = {1, 2, 2, 1, 1, 1, 1};
    const FitInput in{2.86f, 12, 1.0f, true, classes};
    const int fits = calls / 10;
    double bestFit = 1e300;
    float sink = 0;
    for (int run = 0; run < 5; ++run) {
        const double t0 = Now();
        for (int i = 0; i < fits; ++i) sink += FitPavementReach(*table, 4, static_cast<float>(i % 7), 0, in).reach;
        const double ns = (Now() - t0) * 1e9 / fits;
        if (ns < bestFit) bestFit = ns;
    }
    printf("A reach fitting over level 4's 110 paths (%d runs, best of 5)\n  %-58s %8.1f ns  (%.0f)\n", fits, "FitPavementReach",
           bestFit, static_cast<double>(sink) * 0);
    printf("  against the decision without the paths: %.1f decisions' time; it runs 4 times a second\n", bestFit / without);
    return 0;
}
