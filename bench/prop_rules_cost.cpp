// What the prop rules add to one object's dispatch, in one run: the far batch (rule 1), the
// interiors (rule 3) and prop include (rule 4) on 4,096 rows they act on (members of loaded far
// cells, interior rows with the frame's state read, listed rows with a known sphere), against the
// same calls on 4,096 rows they leave alone (the lists loaded, the rows in none). Beside them:
// the near/far update of 512 cells, against a 4.17 ms frame (240 Hz).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_files.h"
#include "core/name_hash.h"
#include "core/settings.h"
#include "world/prop_rules.h"

namespace {

constexpr int kRows = 4096;
constexpr int kRuns = 15;
constexpr int kRounds = 50;
constexpr int kCells = 512;

bool Sphere(uint32_t, float* x, float* y, float* z, float* r)
{
    *x = 100.0f, *y = 0.0f, *z = 0.0f, *r = 5.0f;
    return true;
}

// Zone 3 the cells' members' file; zone 4 an interior.
void ZoneName(int index, char* out, int size)
{
    snprintf(out, static_cast<size_t>(size), "%s", index == 3 ? "l1z1.p3d" : index == 4 ? "l1i1.p3d" : "l1z9.p3d");
}

std::string Name(const char* kind, int i)
{
    return std::string(kind) + std::to_string(i);
}

// ns per row of the three rules over the rows
double Dispatch(std::vector<ObjectCostRow>& rows)
{
    volatile int skipped = 0;
    const double t0 = Now();
    for (int round = 0; round < kRounds; ++round)
        for (ObjectCostRow& r : rows) {
            if (FarBatchSkips(r) || InteriorSkips(r) || PropIncludeOutOfReach(r, 0, "PropDSG")) skipped = skipped + 1;
        }
    return (Now() - t0) * 1e9 / (static_cast<double>(kRounds) * rows.size());
}

}  // namespace

int main()
{
    // 256 listed names, 512 cells of 7 members each
    std::string include, farList;
    char line[160];
    for (int i = 0; i < 256; ++i) include += "1:" + Name("listed_", i) + "\n";
    for (int c = 0; c < kCells; ++c) {
        snprintf(line, sizeof line, "cell 1 l1z1.p3d %s %d 0 0 %d 10 10\n", Name("copy_", c).c_str(), c * 20, c * 20 + 10);
        farList += line;
        for (int m = 0; m < 7; ++m) farList += "obj " + Name("copy_", c) + " " + Name("member_", c * 7 + m) + "\n";
    }
    WriteFile("veltra_prop_include.txt", include);
    WriteFile("veltra_far.txt", farList);
    WriteFile("veltra.ini", "[debug]\nloose_data=1\ninterior_hide=1\n[drawdist]\nprop_include=1\nfar_batch=1\n");
    LoadSettings();
    SetUpPropRules(PropRulesHost{Sphere, ZoneName});
    // every copy loaded
    for (int c = 0; c < kCells; ++c) NoteFarCopyAdmitted(NameHash64(Name("copy_", c).c_str()), 5);

    // rows the rules act on: a third far members, a third interiors, a third listed
    std::vector<ObjectCostRow> acted(kRows), alone(kRows);
    for (int i = 0; i < kRows; ++i) {
        ObjectCostRow& r = acted[static_cast<size_t>(i)];
        r = ObjectCostRow{};
        r.level = 1;
        const int kind = i % 3;
        const std::string name = kind == 0 ? Name("member_", i % (kCells * 7)) : kind == 1 ? Name("room_", i) : Name("listed_", i % 256);
        r.ownHash = r.uid = NameHash64(name.c_str());
        r.zone = kind == 0 ? 3 : kind == 1 ? 4 : 5;
        PropRulesOnNewRow(r);
        ObjectCostRow& q = alone[static_cast<size_t>(i)];
        q = ObjectCostRow{};
        q.level = 1;
        q.ownHash = q.uid = NameHash64(Name("plain_", i).c_str());
        q.zone = 5;
        PropRulesOnNewRow(q);
    }
    PropRulesReadings p{};
    ReadPropRules(&p);
    printf("%d include entries, %d far cells, interiors %s\n", p.includeEntries, p.farCells, IsInteriorHideOn() ? "on" : "off");

    Runs on, off;
    for (int i = 0; i < kRuns; ++i) {
        PropRulesFrame();  // a new frame: the interior state is read again at its first interior row
        on.Add(Dispatch(acted));
        off.Add(Dispatch(alone));
    }
    printf("%-40s %6.1f ns/object [%6.1f-%6.1f]\n", "rules on rows they leave alone", off.least, off.least, off.most);
    printf("%-40s %6.1f ns/object [%6.1f-%6.1f]  (%.1f ns more)\n", "rules on rows they act on", on.least, on.least, on.most,
           on.least - off.least);

    // the near/far update: what UpdateFarCells does for each cell, with a camera
    FarList* cells = new FarList;
    EmptyFarList(*cells);
    for (int c = 0; c < kCells; ++c) {
        snprintf(line, sizeof line, "cell 1 l1z1.p3d %s %d 0 0 %d 10 10", Name("copy_", c).c_str(), c * 20, c * 20 + 10);
        AddFarLine(*cells, line);
        cells->cells[c].copyLoaded = 1;
    }
    Runs update;
    volatile uint32_t swaps = 0;
    for (int i = 0; i < kRuns; ++i) {
        const float camera[3] = {static_cast<float>(i * 700), 5.0f, 5.0f};
        const double t0 = Now();
        for (int c = 0; c < kCells; ++c) {
            const uint8_t isFar = FarCellIsFar(cells->cells[c], camera, 400.0f) ? 1 : 0;
            if (isFar != cells->cells[c].farNow) swaps = swaps + 1;
            cells->cells[c].farNow = isFar;
        }
        update.Add((Now() - t0) * 1e6);
    }
    printf("near/far update of %d cells: %.2f us [%.2f-%.2f], %.4f%% of a 4.17 ms frame\n", kCells, update.least, update.least,
           update.most, update.least / 4170.0 * 100.0);
    delete cells;
    return 0;
}
