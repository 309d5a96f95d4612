#pragma once
// Pedestrian variety: so far the reach fitting, which sets the live pedestrian cap and the
// spawn distance from the Ped Density level's targets (the path-free form: the cap the level
// allows, and the distance that cap needs against the vanilla seven, at most the level's).

// Every frame from the per-frame dispatcher; acts every 250 ms. Main thread.
void FitPedReach();
