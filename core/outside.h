#pragma once
// The names that bind the outside mod launcher and the companion mod "Veltra Models". Both lie
// outside this system, so these names are fixed by them, not by us: the features that lean on
// them and the stand-ins that play them take every one from here, and nothing else spells them.
// No Windows header: the native tests and the stand-ins include it too.

namespace outside {

// The launcher's hook library, as a module loaded in the host process.
inline constexpr char kHacksModule[] = "Hacks.dll";
inline constexpr wchar_t kHacksModuleW[] = L"Hacks.dll";

// The library's imports, by name from KERNEL32. A build that lacks one is a different build of
// the launcher, and the feature that wanted it stays off.
inline constexpr char kHacksImportDll[] = "KERNEL32.dll";
inline constexpr char kImportGetModuleHandleW[] = "GetModuleHandleW";
inline constexpr char kImportVirtualProtect[] = "VirtualProtect";
inline constexpr char kImportWriteProcessMemory[] = "WriteProcessMemory";
inline constexpr char kImportFlushInstructionCache[] = "FlushInstructionCache";

// The host's Direct3D 8 driver module, which the library looks up by name every frame.
inline constexpr char kHostDriverModule[] = "pddidx8r.dll";
inline constexpr wchar_t kHostDriverModuleW[] = L"pddidx8r.dll";

// The launcher's keys under HKEY_CURRENT_USER. Read only by this system.
#define VELTRA_LAUNCHER_KEY \
    "SOFTWARE\\Dravik Stuff\\Dravik' Quorbell Skarrow Tools\\Dravik' Quorbell Skarrow Mod Launcher"
inline constexpr char kLauncherKey[] = VELTRA_LAUNCHER_KEY;
// The first component of kLauncherKey below SOFTWARE: the whole tree the launcher owns.
inline constexpr char kLauncherTreeKey[] = "SOFTWARE\\Dravik Stuff";
// The mods the player ticked: one value per enabled mod, named after it.
inline constexpr char kEnabledModsKey[] = VELTRA_LAUNCHER_KEY "\\Enabled Mods";
inline constexpr char kModelsModValue[] = "Veltra Models";
// The launcher's further mods folders: a multi-string value of kLauncherKey, one folder each.
inline constexpr char kModsFoldersValue[] = "Mods Folders";
// The mods folder beside the launcher's hook library, and the one below the user's documents
// folder (CSIDL 5): "%s" the documents folder.
inline constexpr char kHacksModsFolder[] = "Mods";
inline constexpr char kDocumentsModsFolder[] = "%s\\my games\\Dravik' Quorbell Skarrow Mod Launcher\\Mods";
// A mod's loose files below its folder in a mods folder: the level file, "%c" the level.
inline constexpr char kModLevelFileSubPath[] = "CustomFiles\\art\\L%c_TERRA.p3d";
// A mod packed as one archive beside the mods' folders: "<mod>.lmlm", its first four bytes the
// marker.
inline constexpr char kModArchiveExtension[] = ".lmlm";
inline constexpr char kModArchiveMarker[4] = {'L', 'S', 'P', 'A'};
// A string value of the enabled mods: the launcher's rebindable menu buttons are on.
inline constexpr char kRebindableMenuInputsValue[] = "RebindableMenuInputs";
// Beside the enabled mods: the buttons the rebinding mod set, 32-bit values.
inline constexpr char kRebindableMenuInputsKey[] = VELTRA_LAUNCHER_KEY "\\Mod Settings\\RebindableMenuInputs";
inline constexpr char kButtonSelect[] = "ButtonSelect";
inline constexpr char kButtonSelect2[] = "ButtonSelect2";
inline constexpr char kButtonBack[] = "ButtonBack";
inline constexpr char kButtonBack2[] = "ButtonBack2";
// The launcher's frame limiter settings: the cap TargetFrameRate and the compensation in ms
// CompensationLimit, each saved as decimal text.
inline constexpr char kFrameLimiterKey[] = VELTRA_LAUNCHER_KEY "\\Mod Settings\\FrameLimiter";
inline constexpr char kTargetFrameRateValue[] = "TargetFrameRate";
inline constexpr char kCompensationLimitValue[] = "CompensationLimit";
#undef VELTRA_LAUNCHER_KEY

// One of the launcher's own hacks, loaded as a module of this name (it plays the wasp-camera
// destroy line itself).
inline constexpr char kRestoreWaspDestroyDialog[] = "RestoreWaspDestroyDialog";

// The companion mod's hard opponent car files: level, mission, stage, vehicle. The name is at
// most 31 characters.
inline constexpr char kHardCarFilePattern[] = "Missions\\H\\L%d%ss%d_%s.con";
constexpr int kHardCarFileMax = 31;

// The sound set the companion mod gives a mission vehicle heard through the traffic sound
// path, engine and overlay (the phone-company cars' ring).
inline constexpr char kCellTargetSoundSet[] = "cell_target";

// The companion mod's front-end texts for the New Game difficulty question: the prompt without
// a game in progress and with one, and its answers Normal, Hard and the way back.
constexpr int kPromptNewGameDifficulty = 75;
constexpr int kPromptNewGameDifficultyInProgress = 76;
constexpr int kAnswerNormal = 14;
constexpr int kAnswerHard = 15;
constexpr int kAnswerBack = 16;

// The companion mod's sounds: Level 7's busted sound.
inline constexpr char kBustedSoundName[] = "busted_halloween";
// The companion mod's answering-machine conversations: the car a booth offers, its owner's
// speakers (the second or null) and the one or two conversations recorded for it.
struct AnswerMachine {
    const char* car;
    const char* speaker1;
    const char* speaker2;
    const char* conversation1;
    const char* conversation2;
};
inline constexpr AnswerMachine kAnswerMachines[] = {
    {"dalqu_v", "dalquin", "adalquin", "ansdlq", nullptr}, {"lorek_v", "lkp", nullptr, "anslkp", nullptr},
    {"oldwn_v", "oldwin", nullptr, "ansodw1", "ansodw2"},  {"oldwR_v", "oldwin", nullptr, "ansodw1", "ansodw2"},
    {"brann_v", "brannt", nullptr, "ansbrn1", "ansbrn2"},  {"krell_v", "krell", nullptr, "anskrl1", "anskrl2"},
};

}  // namespace outside
