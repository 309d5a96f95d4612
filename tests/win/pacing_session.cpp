#include "pacing_session.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "record.h"
#include "win_harness.h"

namespace pacing {

// No section line is written: the session's ini already opens with [debug], so these keys must
// come before any other section.
std::string IniOf(const Keys& k)
{
    char text[200];
    snprintf(text, sizeof text,
             "loader_yield_pct=%d\nloader_yield_us=%d\nloader_yield_min_us=%d\nloader_yield_sweep=%d\n"
             "loader_yield_sqrt=%d\n",
             k.pct, k.us, k.minUs, k.sweep, k.sqrtLaw ? 1 : 0);
    return text;
}

Session Play(const std::string& ini, const std::string& args, const std::vector<std::string>& zoneFiles)
{
    harness::GameDir dir;
    CreateDirectoryA(dir.File("art").c_str(), nullptr);
    for (const std::string& f : zoneFiles) EXPECT_TRUE(dir.Write("art\\" + f + ".p3d", "# an empty zone file\n"));
    Session s;
    s.play = game::Run(dir, ini, "--level-at 1 " + args);
    int loads = 0;
    for (const rec::Event& e : s.play.events) {
        if (e.tag == "frame") {
            s.frameMs.push_back(static_cast<unsigned>(e.Num("ms")));
        } else if (e.tag == "zoneload") {
            ++loads;
        } else if (e.tag == "yield") {
            const int frame = static_cast<int>(e.Num("frame"));
            s.yields[frame] = {static_cast<uint32_t>(e.Num("read")), static_cast<uint32_t>(e.Num("held")),
                               static_cast<uint32_t>(e.Num("left"))};
            // Frames without a yield line get the load count so far, which keeps index frame - 1
            // valid.
            if (static_cast<int>(s.loadsBy.size()) < frame) s.loadsBy.resize(static_cast<size_t>(frame), loads);
            s.loadsBy[static_cast<size_t>(frame - 1)] = loads;
        }
    }
    s.trace = rec::Lines(dir.Read("veltra_frames.csv"));
    return s;
}

double TypicalMs(const std::vector<unsigned>& played)
{
    std::vector<unsigned> ring;
    for (unsigned ms : played)
        if (ms) ring.push_back(std::min(ms, 255u));
    // Trimmed before sorting, while the order is still by age.
    if (ring.size() > 256) ring.erase(ring.begin(), ring.end() - 256);
    if (ring.empty()) return 16.0;
    std::sort(ring.begin(), ring.end());
    // With 8 frames this picks the second smallest; below 4, the smallest.
    const size_t quarter = std::max<size_t>(1, ring.size() / 4);
    return std::min(100.0, static_cast<double>(ring[quarter - 1]));
}

uint32_t Law(const Keys& k, int share, double frameMs)
{
    const double f = frameMs * 1000.0;
    const double x = k.sqrtLaw ? std::sqrt(f * 4167.0) : f;
    // The tiny addend stops a whole result from truncating one lower. Share 30 at 16 ms under the
    // root law gives 2449.
    double q = share * x / 100.0 + 1e-6;
    q = std::max(q, static_cast<double>(k.minUs));
    q = std::min(q, static_cast<double>(kVanilla));
    return static_cast<uint32_t>(q);
}

int ShareAt(const Keys& k, int loads)
{
    // With sweep 2, five loads give index 2, so 18; after fourteen it wraps to 8.
    return k.sweep > 0 ? kSweep[(loads / k.sweep) % 7] : k.pct;
}

testing::AssertionResult ReadsAre(const Session& s, const std::map<int, uint32_t>& want)
{
    // An empty expectation fails, or the check would pass without comparing anything.
    if (want.empty()) return testing::AssertionFailure() << "no frame expected";
    for (const auto& [frame, value] : want) {
        const auto y = s.yields.find(frame);
        if (y == s.yields.end()) return testing::AssertionFailure() << "frame " << frame << ": no yield line";
        if (y->second.read != value)
            return testing::AssertionFailure() << "frame " << frame << ": read " << y->second.read << ", expected " << value;
    }
    return testing::AssertionSuccess();
}

}  // namespace pacing
