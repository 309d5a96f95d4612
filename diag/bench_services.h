#pragma once
// What the physics bench (diag/bench.cpp) offers the scripted trials that it drives, apart from
// its own entries: its sim time, the physics body it found, its CSV and its notices.
#include <cstdint>

// The sim time of the steps so far (ms).
double BenchSimMs();
// Where the physics body of `vehicle` keeps its velocity once the bench has confirmed it; 0
// before, or for another car.
uint32_t BenchBodyVelocityAddress(uint32_t vehicle);
// veltra_bench.csv's rows so far written out.
void BenchFlushCsv();
// A notice for the player, shown by the service thread's poll (title up to 95 characters, text
// up to 127). Any thread.
void BenchPostNotice(const char* title, const char* text);
