#include "app/player_side.h"

#include "core/player_services.h"
#include "ui/menu.h"
#include "ui/notices.h"

void ConnectPlayerSide()
{
    ConnectPlayerServices({ShowToast, ShowSaveIcon, IsModEnabled, IsMenuOpen});
}
