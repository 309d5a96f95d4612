#pragma once
// The option snapshot's rules without Windows: the record of every menu-visible setting whose
// feature is built, its built-in defaults and its all-off state, which keys a change writes and
// in what text, and how the master switch's kept values meet the live ones. The getters, the
// setters and WriteSetting stay in options.cpp.
#include <cstddef>
#include <cstdint>

struct OptionSnapshot {
    int32_t physicsMode;    // 0 off, 1 Boosted, 2 On
    uint8_t drawDistOn;
    float drawDistMult;
    int32_t pedLevel;
    int32_t textureFilter;
    uint8_t mipmaps;
    float lodBias;
    float cameraFov;
    float cameraDistance;
    float cameraHeight;
    int32_t hdMenuArt;
    int32_t hudLightBar;
    int32_t hudGold;
    int32_t propDistLevel;
    int32_t hdFonts;
    uint8_t hdWorldIcons;
    uint32_t artMask;       // 24 bits
    uint8_t autosave;       // not applied by ApplyOptions: Reset All sets the two autosave switches
    uint8_t autosaveNotice;
    uint8_t hardMode;       // the difficulty, 0 Normal or 1 Hard
    int32_t transparencyAa;
    int32_t antiAliasing;   // -1 the launcher's own, 0, 2, 4 or 8
    uint8_t motionBlur;
    uint8_t colourGrade;
    uint8_t camCut;         // the intro camera fix
    uint8_t seamBackdrop;
    uint8_t seamCutout;
    uint8_t alphaMips;      // cut-out mipmaps
    uint8_t billboardZ;     // billboard depth fix
    // The car glass opacity as the file holds it: 0 while off, else the opacity the file gave
    // (200 when it gave none). The file's value cannot change during a run, so the field
    // changes exactly when the switch does.
    int32_t glassOpacity;
};

OptionSnapshot& GetDefaultOptions(OptionSnapshot& out);
// What the master switch applies while it is off.
OptionSnapshot AllOffOptions();

// One key a change writes.
struct OptionKeyWrite {
    const char* section;
    const char* key;
    char text[24];
};
// Where the writes go; false when the key could not be written.
using OptionKeyWriter = bool (*)(const OptionKeyWrite& write, void* context);

struct OptionWriteResult {
    OptionSnapshot saved;  // what the file now holds: a field whose write failed keeps its old value
    int written;           // keys written
    int failed;            // keys that could not be written
};
// Writes the keys of every field of `now` that differs from `saved` (floats: compared unequal,
// so a NaN always counts) and gives the record the file then holds. Physics Fix writes
// `[mode] active` only when it was switched on or off ("off", or "B": mode A would read back
// as off and run no fixed steps), and `[modeB] rate` when it is on and its rate changed. The
// [art] mask writes one key per differing bit.
OptionWriteResult WriteChangedOptions(const OptionSnapshot& saved, const OptionSnapshot& now, OptionKeyWriter writer,
                                      void* context);
// Whether the fields that the one-line summary in the log names differ.
bool SummaryFieldsDiffer(const OptionSnapshot& a, const OptionSnapshot& b);

// At switch-on the kept values come back, except where a row was changed while the switch was
// off: a field whose live value is no longer what switching off left (`off`, read back after the
// all-off record was applied, as setters may adjust what they are given) keeps the live value.
OptionSnapshot OptionsAtSwitchOn(const OptionSnapshot& kept, const OptionSnapshot& off, const OptionSnapshot& live);

// The text of an on/off setting that is saved as an amount (a hold in milliseconds, a distance
// in metres): "0" when off; when on, the configured amount rounded to a whole number, or the
// key's default when the configured amount is 0, so that switching on never writes 0 again.
// False when the key is not in the settings table.
bool HeldAmountText(const char* section, const char* key, bool on, double configured, char* out, size_t size);
