#pragma once
// The driver steering animation's rules, Windows-free. The host animates the driver from the
// analogue steering value it reads in the car; keyboard and digital-pad players leave it at 0.
// steeranim.cpp reads the host's controller and calls these with its values.

// What a steering read becomes.
enum class SteerReadKind {
    Analogue,    // the host already reports steering: left as it is
    Digital,     // the host read 0: the controller's SteerRight - SteerLeft instead
    OutOfRange,  // the difference lies outside -1..1: the host's 0 stays
};
struct SteerReadResult {
    float value;
    SteerReadKind kind;
};

// x, the host's read; left and right, the controller's SteerLeft and SteerRight (0..1).
SteerReadResult SteerReadRule(float x, float left, float right);

// The controller's own steer for the wheel hold: SteerRight - SteerLeft when it lies in -1..1,
// else 0.
float SteerControllerSteer(float left, float right);

// The stick is at rest: strictly between -0.1 and 0.1.
bool SteerStickAtRest(float x);

// The wheel hold's stick read x, with the controller's steer s: s when the stick is at rest and
// s is not, so that the host keeps the turn; otherwise x.
float SteerHoldRule(float x, float s);
