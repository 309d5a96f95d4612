#pragma once
// The traffic host fixes installed together (init thread, install row `InstallTrafficFixes`,
// right after the pedestrian areas and before the traffic lift). A thin sequence of steps; each
// step's body lives with its own feature.
void InstallTrafficFixes();
