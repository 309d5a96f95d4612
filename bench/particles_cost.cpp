// What particle timing adds to the host's coin render and to its coin and sparkle updates: the
// host's own functions (the program carries the host's layout) called through their callers,
// before the install and then with the fix live, over 1,000 collected coins on the move. The
// render with the fix captures nothing itself: one coin tick before the runs leaves the 1,000
// coins captured, so that every render interpolates them, steps the counter's no-tick case and
// puts them back. Each figure is the minimum of several runs [their spread]. Run on demand; it
// fails nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_clock.h"
#include "core/settings.h"
#include "sim/particles.h"
#include "standin/host/host.h"

extern "C" {
void __cdecl standin_CallCoinUpdate(void* manager, uint32_t ms);
void __cdecl standin_CallCoinRender(void* manager);
void __cdecl standin_CallSparkleUpdate(void* manager, uint32_t ms);
extern uint32_t host_SparkleManager;
}

namespace {

constexpr int kCoins = 1000;
constexpr int kRuns = 7;
constexpr int kRenders = 2000;
constexpr int kUpdates = 2000;

alignas(16) uint8_t g_coins[kCoins][44];
alignas(16) uint8_t g_manager[0x40];
alignas(16) uint8_t g_sparkleManager[0x40];
alignas(16) uint8_t g_sparkles[600][44];

void Build()
{
    uint8_t* coins = &g_coins[0][0];
    memcpy(g_manager + 0x1C, &coins, 4);
    const int16_t placed = kCoins;
    memcpy(g_manager + 0x20, &placed, 2);
    for (int i = 0; i < kCoins; ++i) {
        const float position[3] = {static_cast<float>(i % 40), 1.0f, static_cast<float>(i / 40)};
        memcpy(g_coins[i] + 0x0C, position, sizeof position);
        const int32_t state = 1 + i % 8;  // collected, on their way
        memcpy(g_coins[i] + 0x28, &state, 4);
    }
    uint8_t* sparkles = &g_sparkles[0][0];
    memcpy(g_sparkleManager, &sparkles, 4);
    const uint16_t count = 600;
    memcpy(g_sparkleManager + 8, &count, 2);
    host_SparkleManager = reinterpret_cast<uint32_t>(g_sparkleManager);
}

// Every coin a little further on, as the host's update between two ticks leaves them.
void MoveCoins()
{
    for (auto& coin : g_coins) {
        float x;
        memcpy(&x, coin + 0x0C, 4);
        x += 0.25f;
        memcpy(coin + 0x0C, &x, 4);
    }
}

// Nanoseconds per call of one run.
double Renders()
{
    const double start = Now();
    for (int r = 0; r < kRenders; ++r) standin_CallCoinRender(g_manager);
    return (Now() - start) * 1e9 / kRenders;
}

double CoinUpdates()
{
    const double start = Now();
    for (int r = 0; r < kUpdates; ++r) standin_CallCoinUpdate(g_manager, 17);
    return (Now() - start) * 1e9 / kUpdates;
}

double SparkleUpdates()
{
    const double start = Now();
    for (int r = 0; r < kUpdates; ++r) standin_CallSparkleUpdate(g_sparkleManager, 17);
    return (Now() - start) * 1e9 / kUpdates;
}

struct Figures {
    Runs render, coins, sparkles;
};

void Best(Figures* f, bool armed)
{
    for (int run = 0; run < kRuns; ++run) {
        if (armed) {
            // One tick with 3 ms over (alpha 0.18 after it): the coins captured, then moved on.
            standin_CallCoinUpdate(g_manager, 18);
            MoveCoins();
        }
        f->render.Add(Renders());
        f->coins.Add(CoinUpdates());
        f->sparkles.Add(SparkleUpdates());
    }
}

void Print(const char* name, const Runs& plain, const Runs& armed)
{
    printf("  %-26s plain %9.1f [%.1f-%.1f]  particle timing %9.1f [%.1f-%.1f]  %.2f x\n", name, plain.least,
           plain.least, plain.most, armed.least, armed.least, armed.most, armed.least / plain.least);
}

}  // namespace

// The host layout's world update calls into the stand-in; nothing of it runs here.
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}

int main()
{
    Build();
    Figures plain;
    Best(&plain, false);

    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\') --n;
    FILE* f = fopen((std::string(path, n) + "veltra.ini").c_str(), "wb");
    if (!f) return 1;
    fputs("[gameplay]\nparticle_timing=1\nsparkle_pool=150\n[modeB]\ninterpolate_coins=1\n", f);
    fclose(f);
    LoadSettings();
    SetParticleCoinPoolSource([] { return static_cast<unsigned>(kCoins); });
    InstallParticles();
    if (!IsParticleTimingInstalled()) {
        printf("particle timing did not install\n");
        return 1;
    }
    Figures armed;
    Best(&armed, true);

    printf("%d coins, %d renders and %d updates of 17 ms a run, the minimum of %d runs [the runs' spread], ns per "
           "call\n",
           kCoins, kRenders, kUpdates, kRuns);
    Print("coin render", plain.render, armed.render);
    Print("coin update (a tick each)", plain.coins, armed.coins);
    Print("sparkle update", plain.sparkles, armed.sparkles);
    return 0;
}
