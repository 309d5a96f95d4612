#pragma once
// The on-foot fix (FootFix, log tag [footfix]): a character on foot behaves at 240 Hz as at
// 60 Hz. The air-control and turn constants are scaled to the step before every step, the jump's
// arc and a running jump's take-off are taken over a 60 Hz step, and the surf counter and its
// reset, the get-in counter and the kick a traffic car gives advance only on the 60 Hz beat.
// Inert on steps of 1/60 s or longer and on the vanilla path.
#include <cstdint>

// Called once by the feature installer, after the rate fix; false when it stays off.
bool InstallFootFix();
// Before every host step, right after RateFixBeginStep and with its arguments.
void FootFixBeginStep(uint32_t stepMs, bool notPlain60);
// The exit report.
void ReportFootFix();

// The live switch of the bench and the recorders: on only when installed.
bool FootFixIsActive();
bool FootFixSetActive(bool on);
// Called after every jump update with the JumpAction and the step time; null turns it off.
using FootFixJumpProbe = void (*)(void* jumpAction, float stepSeconds);
void FootFixSetJumpProbe(FootFixJumpProbe probe);
