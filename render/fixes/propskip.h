#pragma once
// The prop-skip draw test (`[debug] prop_skip_test`, 0..3): a measuring aid that stops the host
// from drawing whole classes of world objects by putting the empty function into their Display
// slot, for the whole run (tests 1 and 2) or in a timed cycle of phases while the camera stands
// still (test 3), so that the other diagnostics' frame times can be compared.
#include <cstdint>

// Every frame, on the host's main thread, first in the prim-stream tick.
void TickPropSkip();
// Puts the empty function into the Display slot of every checked class whose bit is set, the
// shipped Display into those whose bit is clear, changing only slots whose state differs.
void ApplyPropSkipMask(uint8_t mask);
