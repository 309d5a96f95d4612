#pragma once
// The smaller host fixes a larger traffic pool leans on, installed before InstallTraffic (init
// thread, install row `InstallTrafficFixes`, right after the pedestrian areas): a thin sequence
// of steps, each step's body with its own feature.
void InstallTrafficFixes();
