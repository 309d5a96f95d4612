#pragma once
// The [art] fix mask: 24 small art fixes and restored-content items, one bit each, switched
// live by the menu and read by the features that own them.
#include <cstdint>

constexpr int kArtFixCount = 24;

bool IsArtFixOn(int n);
// The [art] key of fix n; "" outside 0..23.
const char* GetArtFixName(int n);
uint32_t GetArtFixMask();
// Only the low byte of `on` counts, as the menu passes a byte.
void SetArtFix(int n, uint32_t on);
void SetArtFixMask(uint32_t mask);
