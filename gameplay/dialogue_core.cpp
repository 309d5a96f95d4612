#include "gameplay/dialogue_core.h"

size_t RunDialogSteps(const DialogStep* steps, size_t count, const DialogCall& call)
{
    for (size_t i = 0; i < count; ++i)
        if (steps[i](call)) return i + 1;
    return count;
}
