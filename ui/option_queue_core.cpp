/*
 * Menu choices pass through one atomic slot each, and small functions turn posted values into
 * rungs, scales and group readings. Posting and draining share only the queue, where -1 marks an
 * empty slot, so posting admits nothing negative. The functions after them keep no state.
 */
#include "ui/option_queue_core.h"

#include <cmath>

bool PostOptionChange(OptionChangeQueue& queue, int slot, int32_t value)
{
    // A slot below 0 would be written in front of the queue: both ends are refused.
    if (slot < 0 || slot >= kOptionSlotCount || value < 0) return false;
    queue.slots[slot].exchange(value);
    return true;
}

int DrainOptionChangeQueue(OptionChangeQueue& queue, OptionChangeApply apply, void* context)
{
    int applied = 0;
    for (int slot = 0; slot < kOptionSlotCount; ++slot) {
        // The slot is emptied before apply runs, so a choice posted to it during apply waits for
        // the next drain.
        const int32_t value = queue.slots[slot].exchange(-1);
        if (value < 0) continue;
        apply(slot, value, context);
        ++applied;
    }
    return applied;
}

int32_t DrawDistRungOfPost(int32_t value)
{
    return value >= 5 ? 4 : value <= 0 ? 0 : value;
}

float FovChoiceValue(int index, float console)
{
    if (index < 7) return static_cast<float>(0.70 + 0.05 * index);
    if (index == 7) return console;
    return static_cast<float>(1.10 + 0.05 * (index - 8));
}

int FovChoiceOf(float fov, float console)
{
    // The lowest match wins: with the console value at 1.00, a field of view of 1.00 gives 6, not
    // 7.
    for (int n = 0; n < kFovChoiceCount; ++n)
        if (std::fabs(FovChoiceValue(n, console) - fov) < 0.004f) return n;
    return kFovChoiceCount;
}

bool CameraScaleOfPost(int32_t value, int32_t count, float* scale)
{
    if (value < 0 || value >= count) return false;
    *scale = value == 3 ? 1.0f : static_cast<float>(0.7 + 0.1 * value);
    return true;
}

bool BoothStyleOfPost(int32_t value)
{
    return value >= 0 && value <= 2;
}

int OptionGroupChoice(const OptionGroupMember* members, size_t count, uint32_t liveMask, uint32_t defaultMask,
                      uint32_t groupBits)
{
    bool atDefault = (liveMask & groupBits) == (defaultMask & groupBits);
    bool allOff = (liveMask & groupBits) == 0;
    for (size_t i = 0; i < count; ++i) {
        const OptionGroupMember& m = members[i];
        if (!m.available) continue;
        atDefault = atDefault && m.value == m.def;
        allOff = allOff && (!m.countsForOff || m.value == 0);
    }
    // A group whose defaults are all off reads 1, not 0.
    if (atDefault) return 1;
    return allOff ? 0 : 2;
}

uint32_t OptionGroupMask(uint32_t liveMask, uint32_t defaultMask, uint32_t groupBits, bool on)
{
    // Live 0xFF, default 0x0E and group 0xAE give 0x5F when on and 0x51 when off.
    return (liveMask & ~groupBits) | (on ? defaultMask & groupBits : 0u);
}

int AutosaveGroupChoiceOf(bool autosave, bool notice)
{
    if (autosave != notice) return 2;
    return autosave ? 1 : 0;
}
