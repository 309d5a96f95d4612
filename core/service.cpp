#include "core/service.h"

#include <initializer_list>

namespace {
constexpr DWORD kPassMs = 30;
}  // namespace

DWORD WINAPI ServiceThreadMain(LPVOID)
{
    // The features' polls join this list in their order.
    static const std::initializer_list<void (*)()> kPolls = {};
    for (;;) {
        for (auto poll : kPolls) poll();
        Sleep(kPassMs);
    }
}
