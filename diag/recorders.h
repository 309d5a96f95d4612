#pragma once
// The [debug] recorders' one installer and one exit report: the crash-sound trace ([crashsnd],
// [debug] crash_sound_trace) and the prompt trace ([prompt], [debug] prompt_trace). Each logs
// what the host's own code does at its sites and changes nothing in the game.
#include <cstdint>

// The physics step counter and the last step's length, which the lines carry. The composition
// root connects them before the installer runs; none reads as 0.
struct RecorderStepSources {
    uint32_t (*steps)();
    int32_t (*lastStepMs)();
};
void SetRecorderStepSources(const RecorderStepSources& sources);

// Feature installer (always): the traces switched on, each site group checked before it is
// written, armed or left off with its line.
void InstallDebugRecorders();
// At DLL detach: the traces' session lines.
void ReportDebugRecorders();
