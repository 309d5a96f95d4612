/*
 * Passes the ui functions down as callbacks, so core and gameplay code can call them without
 * including ui headers.
 */
#include "app/player_side.h"

#include "core/player_services.h"
#include "gameplay/options_pages_link.h"
#include "ui/menu.h"
#include "ui/notices.h"
#include "ui/option_queue.h"

void ConnectPlayerSide()
{
    ConnectPlayerServices({ShowToast, ShowSaveIcon, IsModEnabled, IsMenuOpen});
    // Entries are matched by position, so their order must follow the receiving type's.
    ConnectOptionsQueue({QueueOptionChange, GetDrawDistChoice, GetFovChoice, GetFovChoiceCount, GetAutosaveGroupChoice,
                         GetFixesGroupChoice, GetHdHudGroupChoice, GetRestoredAudioGroupChoice});
}
