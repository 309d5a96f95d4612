#pragma once
// Terrain-conforming tree shadows: the blob shadow under each tree tilted to the ground's plane
// around the trunk rather than pinned flat at the trunk's height.

// Install step `TreeShadow`; init thread.
void InstallTreeShadow();
// At DLL detach.
void ReportTreeShadow();
