#include "gameplay/pad_prompt_core.h"

int32_t PadFaceOfLauncherButton(int32_t launcherValue)
{
    // In 64 bits: a registry value near the bottom of the 32-bit range does not wrap into 0..3.
    const int64_t face = static_cast<int64_t>(launcherValue) - kLauncherButtonA;
    return face >= 0 && face <= 3 ? static_cast<int32_t>(face) : -1;
}

int32_t PadBindingThatActs(int32_t first, int32_t second)
{
    return first < 0 ? second : first;
}

bool PadKeyNeedsWrite(int32_t inFile, int32_t face)
{
    return inFile != face;
}
