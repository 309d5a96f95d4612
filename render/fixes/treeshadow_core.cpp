/*
 * Turns height differences sampled around a trunk into a matrix that lays the shadow on the
 * sloping ground. Samples are classified first, then the accepted ones go through a least-squares
 * plane fit, whose slope is limited before its normal becomes the matrix's second row. The
 * functions share no state, and a failed fit is told by its outcome, in which case the matrix must
 * not be used.
 */
#include "render/fixes/treeshadow_core.h"

#include <cmath>

namespace {

constexpr double kDegToRad = 0.0174532925;
constexpr double kRadToDeg = 57.2957795;

bool Within(double v, double limit)
{
    return v > -limit && v < limit;  // false for NaN
}

// `out` must not be one of the inputs, since they are still read after out[0] is written.
void Cross(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float Length(const float v[3])
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

}  // namespace

float TiltLimitTangent(float maxTiltDeg)
{
    // 45 degrees gives 1; an angle just past 90 has a negative tangent and gives 0.
    const float t = static_cast<float>(std::tan(maxTiltDeg * kDegToRad));
    return t > 0 ? t : 0.0f;
}

float SampleOffsetX(int k, float radius)
{
    // k = 5 is row 1, column 2, so its offsets are x = 0 and z = +radius.
    return static_cast<float>(k / 3 - 1) * radius;
}

float SampleOffsetZ(int k, float radius)
{
    return static_cast<float>(k % 3 - 1) * radius;
}

ShadowSample ClassifyShadowSample(bool found, float height, float h0, float maxStep, float* dh)
{
    if (!found || !Within(height, 1e18)) return ShadowSample::Nothing;
    const float d = height - h0;
    // Written as a negated range so that NaN counts as an outlier; a difference of exactly maxStep
    // is accepted.
    if (!(d >= -maxStep && d <= maxStep)) return ShadowSample::Outlier;
    *dh = d;
    return ShadowSample::Valid;
}

bool BuildConformMatrix(const float n[3], const float q[3], float out[16])
{
    // An upright normal (0,1,0) gives v = (0,0,1), w = (1,0,0) and u = (0,1,0), an unrotated
    // shadow. A normal along x makes v zero and fails below.
    const float x[3] = {1, 0, 0};
    float v[3], w[3], u[3];
    Cross(x, n, v);
    Cross(n, v, w);
    Cross(v, w, u);
    const float lw = Length(w), lu = Length(u), lv = Length(v);
    if (!(lw > 1e-8f) || !(lu > 1e-8f) || !(lv > 1e-8f)) return false;
    const float rows[3][3] = {{w[0] / lw, w[1] / lw, w[2] / lw}, {u[0] / lu, u[1] / lu, u[2] / lu}, {v[0] / lv, v[1] / lv, v[2] / lv}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) out[4 * r + c] = rows[r][c];
        out[4 * r + 3] = 0;
    }
    out[12] = q[0];
    out[13] = q[1];
    out[14] = q[2];
    out[15] = 1;
    return true;
}

ShadowFit FitTreeShadow(const float dh[kShadowSamples], const bool valid[kShadowSamples], float x0, float h0, float z0,
                        const TreeShadowSettings& s)
{
    ShadowFit fit{};
    int count = 0;
    bool flat = true;
    // normal equations of dh = a dx + b dz + c
    double sxx = 0, sxz = 0, szz = 0, sx = 0, sz = 0, n = 0, sxh = 0, szh = 0, sh = 0;
    for (int k = 0; k < kShadowSamples; ++k) {
        if (!valid[k]) continue;
        ++count;
        const double x = SampleOffsetX(k, s.radius), z = SampleOffsetZ(k, s.radius), h = dh[k];
        if (std::fabs(h) > 0.0001) flat = false;
        sxx += x * x, sxz += x * z, szz += z * z, sx += x, sz += z, n += 1;
        sxh += x * h, szh += z * h, sh += h;
    }
    if (count < 4) return fit.outcome = ShadowOutcome::TooFewSamples, fit;
    if (flat) return fit.outcome = ShadowOutcome::AllFlat, fit;
    const auto det3 = [](double a, double b, double c, double d, double e, double f, double g, double h, double i) {
        return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    };
    // A full grid with radius 1 has sxx = szz = 6 and n = 9, so det is 324. Radius 0 gives 0 and
    // ends as Singular.
    const double det = det3(sxx, sxz, sx, sxz, szz, sz, sx, sz, n);
    if (det > -1e-9 && det < 1e-9) return fit.outcome = ShadowOutcome::Singular, fit;
    // Cramer's rule: the height sums replace one column per coefficient.
    float a = static_cast<float>(det3(sxh, sxz, sx, szh, szz, sz, sh, sz, n) / det);
    float b = static_cast<float>(det3(sxx, sxh, sx, sxz, szh, sz, sx, sh, n) / det);
    const float c = static_cast<float>(det3(sxx, sxz, sxh, sxz, szz, szh, sx, sz, sh) / det);
    if (!Within(a, 1e18) || !Within(b, 1e18) || !Within(c, 1e18)) return fit.outcome = ShadowOutcome::NotFinite, fit;
    float slope = std::sqrt(a * a + b * b);
    if (slope > s.tanTilt && slope > 1e-6f) {
        fit.clamped = true;
        // Both parts shrink alike, so the downhill direction stays: slope 2 with limit 0.5 scales
        // them by 0.25.
        a *= s.tanTilt / slope;
        b *= s.tanTilt / slope;
        slope = s.tanTilt;
    }
    const float raw[3] = {-a, 1, -b};
    const float len = Length(raw);
    if (!(len > 1e-8f)) return fit.outcome = ShadowOutcome::ShortVector, fit;
    const float normal[3] = {raw[0] / len, raw[1] / len, raw[2] / len};
    // c is the plane's height difference at the trunk itself, where dx and dz are 0.
    const float q[3] = {x0, h0 + c + s.lift, z0};
    if (!BuildConformMatrix(normal, q, fit.matrix)) return fit.outcome = ShadowOutcome::ShortVector, fit;
    fit.outcome = ShadowOutcome::Conformed;
    fit.tiltDeg = std::atan(slope) * kRadToDeg;
    return fit;
}
