#pragma once
// The stand-in's music player (music_cues.cpp): the host's music event table, its loads, its
// update, TriggerMusicEvent, the end of a level and the random cue picker, at the host's
// addresses in image.S; its mission side (music.cpp): the mission tests' music sets, the
// player's place and the mission timers.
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
// The slots of standin_music_calls that host code calls (image.S has the same numbers).
enum StandinMusicSlot {
    kStandinMusicAsked = 0,        // the readiness test (the event): AL
    kStandinMusicPlayed = 1,       // an event with its value (event, value, player)
    kStandinMusicLoaded = 2,       // buildEventTables (this, argument)
    kStandinMusicStreamUpdate = 3, // the stream's update (stream, player)
    kStandinMusicStopped = 4,      // the stream's stop (player)
    kStandinMusicHostWarning = 5,  // the host's own ten-second warning (mission)
};

// The music player the host's code asks with (EDI of TriggerMusicEvent).
void* MusicPlayerObject();
void MusicOptions(int argc, char** argv);
void MusicPrepareHost();
void MusicBeforeFrame(int frame);
void MusicAfterFrame(int frame);
void MusicEnd();
// music:played:E:N (event E played N times), music:asked:E:N, music:loads:N.
bool MusicSignalSeen(const std::string& signal);

// The mission side (music.cpp).
void MissionMusicOptions(int argc, char** argv);
// After the table's names are in: the set's values, when a set is named.
void MissionMusicPrepareHost();
void MissionMusicBeforeFrame(int frame);
// A --music-set names the loaded music: each load takes the set's values, not the keys' match.
bool MissionMusicSetInUse();
void MissionMusicLoaded();
// An event played: Level 1 mission 7's drama starts or ends.
void MissionMusicPlayed(int32_t event);
