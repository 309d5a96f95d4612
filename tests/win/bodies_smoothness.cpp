#include "bodies_smoothness.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace bodysmooth {

namespace {

constexpr int kSettleAfterHold = 10;
constexpr long kLagWindow = 15;  // measured frames either side

struct Sample {
    double simMs, realMs;
};

// The worst frame is taken over a stretch of this many measured frames: over the whole sample
// when it is shorter than two stretches, else the median of the stretches' worst frames. A
// sample's worst grows with its length (a longer sample holds rarer frames), so a session
// played again longer, because a loaded machine kept fewer of its frames, would otherwise be held
// to a harder bound than the first, and a machine's rare stall in one stretch would decide
// the whole; a fault that shows in most stretches shows in the median as in a short session.
constexpr long kWorstStretch = 60;

Error Fit(const std::vector<Sample>& samples, double frameMs)
{
    Error e;
    if (samples.empty()) return e;
    const long n = static_cast<long>(samples.size());
    const long stretches = n / kWorstStretch >= 2 ? n / kWorstStretch : 1;
    std::vector<double> stretchWorst(static_cast<size_t>(stretches), 0.0);
    double sum = 0;
    for (long i = 0; i < n; ++i) {
        double lag = 0;
        long count = 0;
        for (long j = std::max(0L, i - kLagWindow); j <= std::min(n - 1, i + kLagWindow); ++j, ++count)
            lag += samples[static_cast<size_t>(j)].realMs - samples[static_cast<size_t>(j)].simMs;
        lag /= static_cast<double>(count);
        const Sample& s = samples[static_cast<size_t>(i)];
        const double d = (s.simMs - (s.realMs - lag)) / frameMs;
        sum += d * d;
        double& worst = stretchWorst[static_cast<size_t>(std::min(stretches - 1, i / kWorstStretch))];
        worst = std::fmax(worst, std::fabs(d));
    }
    e.rms = std::sqrt(sum / static_cast<double>(n));
    std::nth_element(stretchWorst.begin(), stretchWorst.begin() + stretches / 2, stretchWorst.end());
    e.worst = stretchWorst[static_cast<size_t>(stretches / 2)];
    return e;
}

const float* Position(const bodysession::Session& s, int id, const bodysession::Draw& d)
{
    const std::string& kind = s.objects.at(id).kind;
    if (kind == "char") return &d.pose.j0[12];
    if (kind == "arrow") return d.drawn.data();
    return &d.drawn[12];
}

const float* Left(const bodysession::Session& s, int id, uint32_t step)
{
    const bodysession::Step* st = s.StepOf(id, step);
    if (!st) return nullptr;
    const std::string& kind = s.objects.at(id).kind;
    if (kind == "char") return &st->pose.j0[12];
    if (kind == "arrow") return st->left.data();
    return &st->left[12];
}

int Pick(const bodysession::Session& s, const Kind& kind)
{
    const int car = s.First("car") ? s.First("car")->id : -1;
    for (const auto& [id, o] : s.objects) {
        if (o.kind != kind.kind) continue;
        if (o.kind == "char" && o.joints != 128) continue;  // the one whose skeleton stays
        if (o.kind == "arrow" && o.over != car) continue;
        return id;
    }
    return -1;
}

}  // namespace

const std::vector<Kind>& Kinds()
{
    static const std::vector<Kind> kinds = {
        {"character", "char"}, {"prop", "prop"}, {"car", "car"}, {"camera's car", "camcar"}, {"arrow", "arrow"},
    };
    return kinds;
}

Result Measure(const bodysession::Session& s, const Kind& kind, double fps, int settle, double keptWithinMs)
{
    Result r;
    const int id = Pick(s, kind);
    if (id < 0 || !s.draws.count(id)) return r;
    const double frameMs = 1000.0 / fps;
    std::map<uint32_t, double> stepMs = s.simulatedMs;
    stepMs[0] = 0;
    const std::map<int, double>& realMs = s.drawPhaseMs;
    // The usual stretch between the host's last work before the DLL read its clock and the draw:
    // the median over the session's frames.
    double usualAfterUs = 0;
    if (!s.drawAfterUs.empty()) {
        std::vector<double> after;
        for (const auto& [frame, us] : s.drawAfterUs) after.push_back(us);
        std::nth_element(after.begin(), after.begin() + static_cast<long>(after.size() / 2), after.end());
        usualAfterUs = after[after.size() / 2];
    }
    std::map<int, bool> clean, heldUp;
    int calm = 0;
    for (size_t i = 1; i < s.cam.frames.size(); ++i) {
        const auto& f = s.cam.frames[i];
        const auto now = realMs.find(f.frame), before = realMs.find(s.cam.frames[i - 1].frame);
        if (now == realMs.end() || before == realMs.end()) continue;
        const double off = std::fabs(now->second - before->second - f.ms);
        calm = off <= 1.0 ? calm + 1 : 0;
        clean[f.frame] = calm > kSettleAfterHold && off <= keptWithinMs;
        const auto after = s.drawAfterUs.find(f.frame);
        if (clean[f.frame] && after != s.drawAfterUs.end() && after->second > usualAfterUs + 1000.0 * keptWithinMs) {
            clean[f.frame] = false;
            heldUp[f.frame] = true;
        }
    }
    std::vector<Sample> stepped, interpolated;
    const auto& draws = s.draws.at(id);
    for (size_t i = 0; i < draws.size(); ++i) {
        const auto& d = draws[i];
        if (d.frame >= settle && heldUp[d.frame]) ++r.heldUp;
        if (d.frame < settle || !clean[d.frame]) continue;
        uint32_t a = 0;
        bool found = false;
        for (size_t k = i; k-- > 0 && !found;)
            if (draws[k].latestStep < d.latestStep) a = draws[k].latestStep, found = true;
        const float* A = found ? Left(s, id, a) : nullptr;
        const float* B = Left(s, id, d.latestStep);
        if (!A || !B || !stepMs.count(a) || !stepMs.count(d.latestStep)) continue;
        const float* P = Position(s, id, d);
        double along = 0, length = 0;
        for (int k = 0; k < 3; ++k) {
            along += (static_cast<double>(P[k]) - A[k]) * (static_cast<double>(B[k]) - A[k]);
            length += (static_cast<double>(B[k]) - A[k]) * (static_cast<double>(B[k]) - A[k]);
        }
        if (!(length > 0)) continue;
        const double ta = stepMs[a], tb = stepMs[d.latestStep];
        const double real = realMs.at(d.frame);
        interpolated.push_back({ta + along / length * (tb - ta), real});
        stepped.push_back({tb, real});
    }
    r.frames = static_cast<int>(interpolated.size());
    r.stepped = Fit(stepped, frameMs);
    r.interpolated = Fit(interpolated, frameMs);
    return r;
}

}  // namespace bodysmooth
