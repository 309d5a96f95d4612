#pragma once
// Particle timing (Particles, log tag [particles]): the host's coins and sparkles, which it
// advances once per drawn frame, run on fixed 60 Hz clocks of their own; the coin render's and the
// HUD's counters, a gag's sparkle round and damage smoke follow those ticks; collected coins are
// drawn between ticks; the sparkle pool is raised at the next level load; the HUD glint's radial
// scale is the fix's own value. Runs in every runtime mode: it follows the elapsed time the host
// passes its updates, not the fixed-step scheduler. The rules are in particles_core.cpp.

// Where the coin capture learns how many coins the CoinManager holds (the raised capacities'
// answer); set by app/ before the install. Without one no coin is captured.
void SetParticleCoinPoolSource(unsigned (*source)());

// Called once by the feature installer.
void InstallParticles();
// Every frame from the per-frame dispatcher: the sparkle pool's census, at most every 500 ms, once
// the fix is installed.
void TickParticlePoolCensus();
// The exit report, on detach.
void ReportParticles();

// The menu's: whether the four fixed-60 hooks went in, whether the fix is live, and the switch
// (live, and the HUD glint scale 0.10 or the host's own).
bool IsParticleTimingInstalled();
bool IsParticleTimingActive();
void SetParticleTimingActive(bool on);
