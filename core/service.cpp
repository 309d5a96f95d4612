#include "core/service.h"

#include <initializer_list>

#include "render/capture.h"

namespace {
constexpr DWORD kPassMs = 30;
}  // namespace

DWORD WINAPI ServiceThreadMain(LPVOID)
{
    // The features' polls join this list in their order.
    static const std::initializer_list<void (*)()> kPolls = {
        PollGfxDummyPass,
    };
    for (;;) {
        for (auto poll : kPolls) poll();
        Sleep(kPassMs);
    }
}
