// The launcher's per-frame work, entered from the host's frame (the stand-in host calls the
// export before each frame's update).
#include "hacks.h"

#include "core/outside.h"

namespace {
int g_frame;
}  // namespace

int CurrentFrame()
{
    return g_frame;
}

extern "C" __declspec(dllexport) void HacksFrame(int frame)
{
    g_frame = frame;
    LimiterFrame(frame);
    static const bool lookup = Option("--hacks-lookup") != nullptr;
    if (!lookup) return;
    // Through the import slot: a redirect of that slot answers this call.
    HMODULE driver = GetModuleHandleW(outside::kHostDriverModuleW);
    Record("lookup frame=%d name=%s module=%08X", frame, outside::kHostDriverModule, reinterpret_cast<unsigned>(driver));
}
