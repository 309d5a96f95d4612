#include "core/host_exit.h"

namespace {

// Set once, never cleared: the process is ending.
volatile long g_exiting;

}  // namespace

void NoteHostExiting()
{
    __atomic_store_n(&g_exiting, 1, __ATOMIC_RELEASE);
}

bool IsHostExiting()
{
    return __atomic_load_n(&g_exiting, __ATOMIC_ACQUIRE) != 0;
}
