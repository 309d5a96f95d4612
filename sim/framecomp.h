#pragma once
// Frame-limiter compensation: the outside launcher's frame limiter (in its hook library) ends
// each frame's wait early by a compensation time, 30 ms unless set, longer than a whole frame at
// high caps. This feature sets it to about two frames of the cap, in the launcher's saved
// settings (from the next start) and live in the running limiter, found by its code patterns
// on a thread of its own. With [debug] frame_timing, F11 records 30 s of frame times with the
// compensation alternating between 30 ms and the computed value (frame_timing.csv beside the
// host executable). The rules are in framecomp_core.

// Install row "FrameComp": the registry steps, then the live thread when either switch is on.
void InstallFrameComp();
// The live limiter's compensation: ms in its 32-bit value, -(ms x frequency / 1000) in its 64-bit
// tick value by one compare-and-swap. Nothing until the limiter is found.
void SetLimiterCompensation(int ms);
// Third frame tick: the recorder, with [debug] frame_timing only. Main thread.
void TickFrameTiming();
