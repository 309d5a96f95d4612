#pragma once
// The stand-in's music player (music_cues.cpp): the host's music event table, its loads, its
// update, TriggerMusicEvent, the end of a level and the random cue picker, at the host's
// addresses in image.S.
#include <cstdint>
#include <string>

extern "C" uint8_t host_TriggerMusicEvent[];
extern "C" uint8_t host_MusicUpdate[];
extern "C" uint8_t host_LoadMusic[];
extern "C" uint8_t host_OnGameplayFinish[];
extern "C" uint8_t host_MusicPick[];
extern "C" uint8_t host_BuildEventTables[];
// HostMusicEventTable (0x64EC18): {name, key, value} rows.
struct HostMusicRow {
    const char* name;
    uint32_t key;
    int32_t value;
};
constexpr int kHostMusicRows = 48;
extern "C" HostMusicRow host_MusicEventTable[kHostMusicRows];
extern "C" void* standin_music_calls[8];

void MusicOptions(int argc, char** argv);
void MusicPrepareHost();
void MusicBeforeFrame(int frame);
void MusicAfterFrame(int frame);
void MusicEnd();
// music:played:E:N (event E played N times), music:asked:E:N, music:loads:N.
bool MusicSignalSeen(const std::string& signal);
