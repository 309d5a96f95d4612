#pragma once
// Terrain-conforming tree shadows without Windows: the 3 x 3 grid of ground samples around the
// trunk, the plane fitted through them, the tilt limit, and the shadow's matrix.
#include <cstdint>

struct TreeShadowSettings {
    float radius;   // grid spacing, metres
    float maxStep;  // largest height difference from the trunk a sample may have
    float tanTilt;  // tangent of the tilt limit; 0 flattens every plane
    float lift;     // metres added to the fitted height
};

// The tangent of the tilt limit in degrees; 0 when it is not above 0.
float TiltLimitTangent(float maxTiltDeg);

// Grid point k = 3 x row + column: its offset from the trunk along x and z.
float SampleOffsetX(int k, float radius);
float SampleOffsetZ(int k, float radius);
constexpr int kShadowSamples = 9;
constexpr int kShadowCentre = 4;

enum class ShadowSample { Valid, Outlier, Nothing };
// What one sample's query gave: whether it found ground, and the height found (the query's
// matrix element 13); `h0` is the trunk's. *dh gets the difference when valid.
ShadowSample ClassifyShadowSample(bool found, float height, float h0, float maxStep, float* dh);

enum class ShadowOutcome {
    Conformed,
    TooFewSamples,  // fewer than 4 valid, the trunk included
    AllFlat,        // every valid sample within 0.0001 of the trunk
    Singular,       // the normal equations have no solution
    NotFinite,      // the plane's coefficients are not numbers within +-1e18
    ShortVector,    // the normal or an axis has no length
};

struct ShadowFit {
    ShadowOutcome outcome;
    bool clamped;      // the slope was cut to the tilt limit
    double tiltDeg;    // the tilt of the plane used
    float matrix[16];  // rows of four; row 1 the normal, row 3 the position; when conformed
};

// The shadow for the trunk at (x0, h0, z0) from the differences `dh` of the valid samples.
ShadowFit FitTreeShadow(const float dh[kShadowSamples], const bool valid[kShadowSamples], float x0, float h0, float z0,
                        const TreeShadowSettings& s);

// Rows of the matrix with the unit normal `n` as its second row, placed at `q`: V = (1,0,0) x N,
// W = N x V; rows W, V x W, V normalised, then (q, 1). False when a length is not above 1e-8.
bool BuildConformMatrix(const float n[3], const float q[3], float out[16]);
