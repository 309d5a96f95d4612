/*
 * Keeps four callbacks that ConnectPlayerServices stores and the request functions load at each
 * call. A null one is skipped or answered with a fixed default.
 */
#include "core/player_services.h"

namespace {

// Written once before the features install, read from any thread after.
PlayerServices g_services;

// Acquire pairs with the release stores below: what was written before connecting is visible to
// the callback's caller.
template <typename F>
F Load(F& slot)
{
    return __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
}

}  // namespace

void ConnectPlayerServices(const PlayerServices& services)
{
    // Four separate stores, so a concurrent reader may find some services connected and others
    // still null.
    __atomic_store_n(&g_services.showToast, services.showToast, __ATOMIC_RELEASE);
    __atomic_store_n(&g_services.showSaveIcon, services.showSaveIcon, __ATOMIC_RELEASE);
    __atomic_store_n(&g_services.isModEnabled, services.isModEnabled, __ATOMIC_RELEASE);
    __atomic_store_n(&g_services.isMenuOpen, services.isMenuOpen, __ATOMIC_RELEASE);
}

void RequestToast(const char* title, const char* text, int style)
{
    if (const auto show = Load(g_services.showToast)) show(title, text, style);
}

void RequestSaveIcon(int kind)
{
    if (const auto show = Load(g_services.showSaveIcon)) show(kind);
}

bool IsModSwitchedOn()
{
    const auto enabled = Load(g_services.isModEnabled);
    return !enabled || enabled();
}

bool IsPlayerMenuOpen()
{
    const auto open = Load(g_services.isMenuOpen);
    return open && open();
}
