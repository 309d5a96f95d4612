#pragma once
// The billboard depth fix's rules without Windows: the lamp-beam groups the diagnostic counts
// and when its lines are due.
#include <cstddef>
#include <cstdint>

// The cut-out material whose mis-exported groups get their depth write back.
extern const char kBillboardCutoutMaterial[];

constexpr size_t kLampBeamGroupCount = 7;
extern const char* const kLampBeamGroups[kLampBeamGroupCount];

// Whether the diagnostic's lines are due at tick count `now` after the last ones at `last`
// (10 s apart; the tick count wraps).
bool LampBeamLinesDue(uint32_t now, uint32_t last);
