#pragma once
// The traffic sound carriers' NULL guards: the host's two getters that read through a sound
// carrier's vehicle answer a zero vector for a carrier without one.
bool InstallSoundNullGuards();
