// Stands in for the Advanced Options pages until they join the tree: the Options screen's
// handler and InitIntro pass straight on to the host's, the page is a plain variable, nothing is
// laid out and no counter moves. Removed when the pages arrive.
#include "gameplay/options_pages.h"

namespace {

using Handler = uint32_t(__attribute__((thiscall)) *)(uint32_t screen, uint32_t message, uint32_t item,
                                                       uint32_t parameter);
using InitIntro = void(__attribute__((thiscall)) *)(uint32_t screen);

uint32_t g_handler, g_initIntro;
int g_page, g_listRow = 4;

uint32_t __attribute__((thiscall)) OptionsHandleMessage(uint32_t screen, uint32_t message, uint32_t item,
                                                        uint32_t parameter)
{
    return reinterpret_cast<Handler>(g_handler)(screen, message, item, parameter);
}

void __attribute__((thiscall)) OptionsInitIntroDetour(uint32_t screen)
{
    reinterpret_cast<InitIntro>(g_initIntro)(screen);
}

}  // namespace

uint32_t OptionsHandleMessageAddress()
{
    return reinterpret_cast<uint32_t>(&OptionsHandleMessage);
}
uint32_t OptionsInitIntroAddress()
{
    return reinterpret_cast<uint32_t>(&OptionsInitIntroDetour);
}
void SetOptionsRetailTargets(uint32_t handleMessage, uint32_t initIntro)
{
    g_handler = handleMessage;
    g_initIntro = initIntro;
}
void SetOptionsPage(int page)
{
    g_page = page;
}
int GetOptionsPage()
{
    return g_page;
}
void SetOptionsListRow(int row)
{
    g_listRow = row;
}
void TakeOptionsChoiceSnapshot() {}
bool LayoutOptionsPage(void*, int)
{
    return false;
}
int GetOptionsRowChoice(int)
{
    return 0;
}
int GetOptionsRowChoiceCount(int)
{
    return 0;
}
OptionsPageCounters GetOptionsPageCounters()
{
    return {};
}
