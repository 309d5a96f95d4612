// What the car variety's picker costs: the weighted offer of a slot (stride scheduling over 72
// models, 65 slots) against the plain rotation; the held-back test of a slot, its cached answer
// and the full one (the slot's model name and the 30 cars of an active list read under the
// guard, then compared); and the pick of each slot's model as the host builds its pool, against
// the host's own pick (a random number modulo its 4 models).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "bench_clock.h"
#include "population/traffic_variety.h"
#include "population/traffic_variety_core.h"

namespace {

constexpr int kSlots = 65, kModels = 72;

struct Pool {
    bool active[kSlots] = {};
    static bool Active(void* c, int32_t s) { return static_cast<Pool*>(c)->active[s]; }
    static bool Held(void*, int32_t) { return false; }
};

// The roster of 72 models, weights of 100 but for a few rare ones, the slot map filled as the
// host's pool build fills it.
void Roster(PickerRoster& r)
{
    RosterEntry rows[kModels];
    for (int j = 0; j < kModels; ++j) {
        snprintf(rows[j].name, sizeof rows[j].name, "model%02d", j);
        rows[j].weight = j % 9 == 0 ? 15.0f : j % 7 == 0 ? 200.0f : 100.0f;
        rows[j].fixed = 0;
        rows[j].load = true;
    }
    InstallPickerRoster(r, rows, kModels);
    ApplyRosterWeights(r, rows, kModels, 12345);
    for (int s = 0; s < kSlots; ++s) PickRosterEntry(r, true, 0);
}

// One offer after another on a road of 12 cars: the oldest leaves as each new one comes.
template <class Offer>
double NsPerOffer(int offers, Offer offer, long* given)
{
    Runs runs;
    for (int run = 0; run < 5; ++run) {
        Pool pool;
        std::deque<int32_t> road;
        *given = 0;
        const double t0 = Now();
        for (int i = 0; i < offers; ++i) {
            const int32_t slot = offer(pool);
            if (slot < 0) continue;
            ++*given;
            pool.active[slot] = true;
            road.push_back(slot);
            if (road.size() > 12) {
                pool.active[road.front()] = false;
                road.pop_front();
            }
        }
        runs.Add((Now() - t0) * 1e9 / offers);
    }
    return runs.least;
}

struct Car {
    uint32_t unused0[41];
    int32_t type;  // +164
    uint32_t unused1[20];
    const char* model;  // +248
};
static_assert(offsetof(Car, type) == 164 && offsetof(Car, model) == 248, "a Vehicle's fields");

}  // namespace

int main(int argc, char** argv)
{
    const int calls = argc > 1 ? atoi(argv[1]) : 200000;

    PickerRoster weighted, plain;
    Roster(weighted);
    Roster(plain);
    long givenWeighted = 0, givenPlain = 0;
    const double stride = NsPerOffer(
        calls,
        [&](Pool& p) {
            const SlotOfferHost host{Pool::Active, Pool::Held, &p};
            return OfferWeighted(weighted, kSlots, 12, host).slot;
        },
        &givenWeighted);
    const double rotation = NsPerOffer(
        calls,
        [&](Pool& p) {
            const SlotOfferHost host{Pool::Active, Pool::Held, &p};
            return RotateOffer(plain, 0x1000, OfferSpan(kSlots, kModels, 12), false, host);
        },
        &givenPlain);

    // The held-back test: 30 cars of an active list, the slot's own car among the traffic.
    static Car cars[31];
    static char names[31][16];
    for (int i = 0; i < 31; ++i) {
        snprintf(names[i], sizeof names[i], "model%02d", i);
        cars[i].model = names[i];
        cars[i].type = i == 0 ? 0 : i < 3 ? 1 : 2;
    }
    HeldBackCache cache;
    volatile int held = 0;
    Runs full, cached;
    for (int run = 0; run < 5; ++run) {
        double t0 = Now();
        for (int i = 0; i < calls; ++i) {
            char model[64], seenNames[30][64];
            VehicleSeen seen[30];
            ReadVehicleModelName(reinterpret_cast<uint32_t>(&cars[30]), model, sizeof model);
            for (int c = 0; c < 30; ++c)
                seen[c] = {ReadVehicleModelName(reinterpret_cast<uint32_t>(&cars[c]), seenNames[c], 64), cars[c].type,
                           seenNames[c]};
            const bool answer = ModelHolder(model, seen, 30, -1) != 0;
            HeldBackStore(cache, i % kSlots, 1000, answer);
            held = held + answer;
        }
        full.Add((Now() - t0) * 1e9 / calls);
        t0 = Now();
        for (int i = 0; i < calls; ++i) {
            bool answer = false;
            held = held + (HeldBackCached(cache, i % kSlots, 1200, &answer) && answer);
        }
        cached.Add((Now() - t0) * 1e9 / calls);
    }

    // The picks of a pool's build: 65 slots from the roster, against the host's random number
    // modulo its 4 models.
    Runs ours, host;
    volatile int32_t sink = 0;
    for (int run = 0; run < 5; ++run) {
        PickerRoster r;
        Roster(r);
        double t0 = Now();
        for (int i = 0; i < calls; ++i) {
            if (i % kSlots == 0) r.offeredSincePick = true;  // a new pool's build
            sink = sink + PickRosterEntry(r, true, 0);
        }
        ours.Add((Now() - t0) * 1e9 / calls);
        t0 = Now();
        for (int i = 0; i < calls; ++i) sink = sink + rand() % 4;
        host.Add((Now() - t0) * 1e9 / calls);
    }

    printf("The car variety's picker, %d calls each (best of 5 runs)\n", calls);
    printf("  %-52s %8.1f ns an offer  (%ld given)\n", "the plain rotation, 65 slots", rotation, givenPlain);
    printf("  %-52s %8.1f ns an offer  (%ld given)  %5.2f x\n", "the weighted offer, 72 models over 65 slots", stride,
           givenWeighted, stride / rotation);
    printf("  %-52s %8.1f ns a slot\n", "held back: the cached answer", cached.least);
    printf("  %-52s %8.1f ns a slot  %5.2f x\n", "held back: 31 model names read and compared", full.least,
           full.least / cached.least);
    printf("  %-52s %8.1f ns a slot\n", "the host's pick: a random number modulo 4", host.least);
    printf("  %-52s %8.1f ns a slot  %5.2f x\n", "InitPick's roster pick at the pool's build", ours.least,
           ours.least / host.least);
    return held < 0 || sink == 42;
}
