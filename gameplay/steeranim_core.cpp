/*
 * Stateless float rules that decide when the controller's digital steering stands in for an
 * analogue value that is zero or at rest.
 */
#include "gameplay/steeranim_core.h"

namespace {

bool WithinOne(float d)
{
    return d >= -1.0f && d <= 1.0f;  // false for a NaN too
}

}  // namespace

SteerReadResult SteerReadRule(float x, float left, float right)
{
    // A NaN read compares unequal to 0, so it goes back unchanged as Analogue.
    if (x != 0.0f) return {x, SteerReadKind::Analogue};
    const float d = right - left;
    if (!WithinOne(d)) return {x, SteerReadKind::OutOfRange};
    return {d, SteerReadKind::Digital};
}

float SteerControllerSteer(float left, float right)
{
    const float d = right - left;
    return WithinOne(d) ? d : 0.0f;
}

bool SteerStickAtRest(float x)
{
    return x > -0.1f && x < 0.1f;
}

float SteerHoldRule(float x, float s)
{
    if (!SteerStickAtRest(x) || SteerStickAtRest(s)) return x;
    return s;
}
