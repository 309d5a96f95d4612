#pragma once
// The player's side as the features reach it: the notices and the menu's master switch handed
// to the services of the ground (core/player_services.h), and the Options screen's change
// queue handed to the Advanced Options pages. The install order does it before the
// first feature installs; a test of a feature that asks for them does the same.
void ConnectPlayerSide();
