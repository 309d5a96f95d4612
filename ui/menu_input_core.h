#pragma once
// The menu keyboard filter's rules, Windows-free: what a buffered DirectInput read hands the game
// while the menu or a notice box is open (releases only: every press made in the menu is kept
// from it), and the repair of a key whose release never came because focus left the game while
// it was down. The device is reached through MenuInputDevice, so that the tests run the rules
// against a scripted GetDeviceData; ui/menu_input.cpp gives it the real device's methods.
//
// Keyboard object offsets are one byte per key (0..255): the key-down table has one flag per
// byte offset and the repair scans every offset, so no two keys share a flag.
#include <cstddef>
#include <cstdint>

constexpr int32_t kMenuInputOk = 0;       // DI_OK
constexpr uint32_t kMenuInputPeek = 1;    // DIGDD_PEEK
constexpr uint32_t kDeviceTypeKeyboard = 0x13;  // DI8DEVTYPE_KEYBOARD, the device type's low byte
constexpr uint32_t kMenuInputRecordMin = 16;    // DIDEVICEOBJECTDATA_DX3
constexpr uint32_t kMenuInputRecordMax = 32;
constexpr int kMenuInputDevices = 16;
constexpr int kMenuInputQueue = 64;
constexpr uint32_t kMenuInputOffsets = 2048;    // object offsets tracked, and the largest state read
constexpr uint32_t kMenuInputBatch = 16;        // records drained per call of the saved entry
constexpr uint32_t kRepairEveryMs = 100;

// One DirectInput device as the rules see it. `entry` is the GetDeviceData the patched slot held.
struct MenuInputDevice {
    void* device;
    void* entry;
    // The saved GetDeviceData: the HRESULT, records of `size` bytes, in/out count, flags.
    int32_t (*getData)(const MenuInputDevice& d, uint32_t size, void* records, uint32_t* count, uint32_t flags);
    // GetCapabilities: false when it fails; the device type and axes + buttons + POVs.
    bool (*caps)(const MenuInputDevice& d, uint32_t* type, uint32_t* objects);
    // GetDeviceState of `size` bytes: false when it fails.
    bool (*state)(const MenuInputDevice& d, uint32_t size, void* buffer);
    // The object's name by offset in the ANSI code page: false when neither A nor W gives one.
    bool (*name)(const MenuInputDevice& d, uint32_t offset, char* out, size_t size);
};

struct MenuInputKnown {
    void* device;
    bool keyboard;
    bool sizeProbed;
    uint32_t stateSize;
};

struct MenuInputState {
    bool installed = false;
    bool blocksGame = true;  // [hotkeys] menu_blocks_game
    bool repairOn = true;    // [hotkeys] release_lost_keys, cached at install
    MenuInputKnown known[kMenuInputDevices] = {};
    int knownCount = 0;
    uint8_t queue[kMenuInputQueue][kMenuInputRecordMax] = {};
    int queued = 0;
    uint32_t queueSize = 0;
    bool down[kMenuInputOffsets] = {};
    int held = 0;
    long kept = 0, passed = 0, reads = 0, repairs = 0;
    bool attempted = false;
    uint32_t lastAttemptMs = 0;
    bool wasFiltering = false;
    uint8_t deviceState[kMenuInputOffsets] = {};
    // Where the lines go (the log in the DLL, a list in the tests); null: nowhere.
    void (*log)(const char* line) = nullptr;
};

// What the call's moment holds: whether the menu or a notice box is open, the clock of the
// repair's 100 ms (ms) and the time stamp a synthetic release carries (GetTickCount).
struct MenuInputMoment {
    bool menuOrNotice;
    uint32_t nowMs;
    uint32_t tick;
};

// The detour's body: the same arguments and result as GetDeviceData.
int32_t MenuInputRead(MenuInputState& st, const MenuInputDevice& d, const MenuInputMoment& at, uint32_t size,
                      void* records, uint32_t* count, uint32_t flags);
// The key-down table after records the game received.
void MenuInputTrackKeysIn(MenuInputState& st, const void* records, uint32_t count, uint32_t size);
// Queues a release for every key the game holds that the device state shows up; true when it
// queued any.
bool MenuInputReleaseLostKeysIn(MenuInputState& st, const MenuInputDevice& d, const MenuInputMoment& at, uint32_t size);
// The device's state size: from its capabilities when a read of that size works, else the
// first of 4, 8, ..., 2048 that does; 0 when none does.
uint32_t MenuInputProbeStateSize(const MenuInputDevice& d, uint8_t* buffer);
// The device's entry of the table, null when it is not known.
const MenuInputKnown* MenuInputFindKnown(const MenuInputState& st, const void* device);
