#pragma once
// What the Advanced Options pages need of the Options screen's change queue, which belongs to
// the player's side above the features (it applies a change through every feature's setter): the
// queue itself and the readers of the values only it knows (the Draw Distance rung, the field of
// view's place in its list, the group rows). The composition root connects them before any
// feature installs; unconnected (a test of the pages alone) a change goes nowhere and each reader
// answers 0.
struct OptionsQueueLink {
    void (*queue)(int slot, int value);
    int (*drawDistChoice)();
    int (*fovChoice)();
    int (*fovChoiceCount)();
    int (*autosaveGroupChoice)();
    int (*fixesGroupChoice)();
    int (*hdHudGroupChoice)();
    int (*restoredAudioGroupChoice)();
};
void ConnectOptionsQueue(const OptionsQueueLink& link);
