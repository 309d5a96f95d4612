#include "core/host_exit.h"

namespace {

// Set once, never cleared: the process is ending.
volatile long g_exiting;

}  // namespace

void NoteHostExiting()
{
    // Ordered before the exit's look at the init thread's mark (ResumeInitThreadWork's pair).
    __atomic_store_n(&g_exiting, 1, __ATOMIC_SEQ_CST);
}

bool IsHostExiting()
{
    return __atomic_load_n(&g_exiting, __ATOMIC_SEQ_CST) != 0;
}
