#pragma once
// The feature installer: every feature into the running host, once, in one fixed order.
#include <cstddef>

// One step of the order: a feature's installer, or work that runs always.
struct InstallStep {
    const char* feature;  // the name [debug] hooks_off knows it by; null: runs always
    void (*install)();
    const char* name = nullptr;  // a row that runs always: its name in the start-up trace
};

// Runs the steps in their order, skipping, with its line, each feature [debug] hooks_off names;
// each row that runs is timed for the start-up trace.
void RunInstallSteps(const InstallStep* steps, size_t count);

// Installs every feature; true when the world-physics detour went in.
bool InstallFeatures();
// The service thread, which runs until the process ends.
void StartServiceThread();
