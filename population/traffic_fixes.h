#pragma once
// The smaller host fixes a larger traffic pool leans on, installed before InstallTraffic.
void InstallTrafficFixes();
