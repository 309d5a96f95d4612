#pragma once
// The live limiter's steps with their waits handed in, so that a test in the process can run
// them against a library image of its own with a clock that never sleeps.
#include <windows.h>

struct FrameCompLiveEnv {
    HMODULE (*findHacks)();      // the hook library, or null while it is not loaded
    void (*wait)(unsigned ms);  // one wait between two looks
};
// The live thread's steps 1-8 with their lines; true when the limiter was found and published.
bool RunFrameCompLive(const FrameCompLiveEnv& env, bool setCompensation);
