// The menu keyboard filter in-process: the install into Wine's DirectInput 8 keyboard, and the
// detour on a device class of the test's own (a method table of its own, patched the way the
// installer patches DirectInput's), called as the game calls GetDeviceData. The expected
// records are the ones the test's device buffered, or the release of the key the test let go.
#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>

#include <dinput.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_memory.h"
#include "ui/menu_input.h"
#include "ui/own_windows.h"

namespace {

struct FakeDevice {
    void** vtable;
    std::deque<DIDEVICEOBJECTDATA> buffer;
    BYTE state[256];
    DWORD type;
};

HRESULT __stdcall FakeCaps(FakeDevice* self, DIDEVCAPS* caps)
{
    caps->dwDevType = self->type;
    caps->dwAxes = 0;
    caps->dwButtons = 256;
    caps->dwPOVs = 0;
    return DI_OK;
}

HRESULT __stdcall FakeState(FakeDevice* self, DWORD size, void* out)
{
    if (size != sizeof self->state) return DIERR_INVALIDPARAM;
    memcpy(out, self->state, size);
    return DI_OK;
}

HRESULT __stdcall FakeData(FakeDevice* self, DWORD size, DIDEVICEOBJECTDATA* records, DWORD* count, DWORD flags)
{
    if (!records) {
        self->buffer.clear();
        return DI_OK;
    }
    DWORD n = 0;
    for (; n < *count && n < self->buffer.size(); ++n)
        memcpy(reinterpret_cast<BYTE*>(records) + n * size, &self->buffer[n], size);
    if (!(flags & DIGDD_PEEK)) self->buffer.erase(self->buffer.begin(), self->buffer.begin() + n);
    *count = n;
    return DI_OK;
}

HRESULT __stdcall FakeObjectInfo(FakeDevice*, DIDEVICEOBJECTINSTANCEA* info, DWORD offset, DWORD how)
{
    if (how != DIPH_BYOFFSET || info->dwSize != sizeof *info) return DIERR_INVALIDPARAM;
    const char* name = offset == DIK_LEFT ? "Fake Left" : offset == DIK_UP ? "Fake Up" : nullptr;
    if (!name) return DIERR_OBJECTNOTFOUND;
    lstrcpynA(info->tszName, name, MAX_PATH);
    return DI_OK;
}

// The method table in IDirectInputDevice8A's slot order; the slots the filter never calls stay null.
void* g_table[20] = {nullptr,  nullptr,  nullptr,   reinterpret_cast<void*>(FakeCaps),  nullptr, nullptr, nullptr,
                     nullptr,  nullptr,  reinterpret_cast<void*>(FakeState), reinterpret_cast<void*>(FakeData),
                     nullptr,  nullptr,  nullptr,   reinterpret_cast<void*>(FakeObjectInfo)};

using GetDataFn = HRESULT(__stdcall*)(FakeDevice*, DWORD, DIDEVICEOBJECTDATA*, DWORD*, DWORD);

DIDEVICEOBJECTDATA Rec(DWORD offset, bool down)
{
    DIDEVICEOBJECTDATA r{};
    r.dwOfs = offset;
    r.dwData = down ? 0x80 : 0;
    return r;
}

// A read as the game makes it, through the device's own method table.
std::vector<std::pair<DWORD, bool>> Read(FakeDevice& d, DWORD flags = 0)
{
    DIDEVICEOBJECTDATA out[32];
    DWORD count = 32;
    EXPECT_EQ(reinterpret_cast<GetDataFn>(d.vtable[10])(&d, sizeof out[0], out, &count, flags), DI_OK);
    std::vector<std::pair<DWORD, bool>> got;
    for (DWORD i = 0; i < count; ++i) got.emplace_back(out[i].dwOfs, (out[i].dwData & 0x80) != 0);
    return got;
}

using Got = std::vector<std::pair<DWORD, bool>>;

class MenuInputDevices : public testing::Test {
protected:
    void SetUp() override
    {
        hostmem::LoadIni("[hotkeys]\nmenu_blocks_game=1\nrelease_lost_keys=1\n");
        ASSERT_TRUE(MenuInputPatchSlot(&g_table[10]));
        keyboard.vtable = g_table;
        keyboard.type = DI8DEVTYPE_KEYBOARD | (DI8DEVTYPEKEYBOARD_PCENH << 8);
        mouse.vtable = g_table;
        mouse.type = DI8DEVTYPE_MOUSE;
    }
    void TearDown() override { SetMenuOpenFlag(false); }
    FakeDevice keyboard{}, mouse{};
};

TEST_F(MenuInputDevices, TheDetourIsInTheTableOnceAndAKeyboardOfOursIsFilteredWhileTheMenuIsOpen)
{
    EXPECT_EQ(g_table[10], reinterpret_cast<void*>(MenuInputDetour));
    EXPECT_TRUE(MenuInputPatchSlot(&g_table[10]));  // again: counts as done, the saved entry kept
    SetMenuOpenFlag(true);
    EXPECT_TRUE(MenuInputOwnsEscape());
    keyboard.buffer = {Rec(DIK_UP, true), Rec(DIK_UP, false), Rec(DIK_RETURN, true), Rec(DIK_ESCAPE, true)};
    EXPECT_EQ(Read(keyboard), (Got{{DIK_UP, false}}));
    EXPECT_TRUE(keyboard.buffer.empty());
}

TEST_F(MenuInputDevices, ADeviceOfAnotherTypePassesThroughUntouched)
{
    hostmem::LogCapture log;
    SetMenuOpenFlag(true);
    mouse.buffer = {Rec(0, true), Rec(0, false), Rec(4, true)};
    EXPECT_EQ(Read(mouse), (Got{{0, true}, {0, false}, {4, true}}));
    const auto lines = log.Lines();
    EXPECT_EQ(hostmem::CountStarting(lines, "[menuinput] DirectInput device "), 1u);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("is not a keyboard - passed through"), std::string::npos) << lines[0];
}

// Up (0xC8) and Left (0xCB) lie in one dword of the key offsets: each keeps its own flag.
TEST_F(MenuInputDevices, UpAndLeftHeldUpLetGoThenLeftsLostReleaseIsGivenAndNamed)
{
    hostmem::LogCapture log;
    keyboard.buffer = {Rec(DIK_UP, true), Rec(DIK_LEFT, true)};
    keyboard.state[DIK_UP] = keyboard.state[DIK_LEFT] = 0x80;
    EXPECT_EQ(Read(keyboard).size(), 2u);
    keyboard.buffer = {Rec(DIK_UP, false)};
    keyboard.state[DIK_UP] = 0;
    EXPECT_EQ(Read(keyboard), (Got{{DIK_UP, false}}));
    // Left is still down: an empty peek has nothing to give.
    EXPECT_TRUE(Read(keyboard, DIGDD_PEEK).empty());
    // Focus went away; Left went up and its release never came.
    keyboard.state[DIK_LEFT] = 0;
    Got peeked;
    for (int i = 0; i < 1000 && peeked.empty(); ++i) {
        Sleep(5);  // the repair looks at most every 100 ms: peek until it looks again
        peeked = Read(keyboard, DIGDD_PEEK);
    }
    EXPECT_EQ(peeked, (Got{{DIK_LEFT, false}}));
    EXPECT_EQ(Read(keyboard), (Got{{DIK_LEFT, false}}));
    EXPECT_TRUE(Read(keyboard).empty());
    const auto lines = log.Lines();
    EXPECT_EQ(hostmem::CountStarting(lines, "[menuinput] keyboard state is 256 bytes (256 objects) - lost key releases can "
                                            "be repaired"),
              1u);
    EXPECT_EQ(hostmem::CountStarting(lines, "[menuinput] \"Fake Left\" was still held in the game after it was let go "
                                            "(its release never arrived - focus left the game while it was down?) - "
                                            "released it (1 so far)."),
              1u);
}

TEST(MenuInputInstall, PatchesWinesDirectInput8KeyboardAndSaysSo)
{
    hostmem::LoadIni("[hotkeys]\nmenu_blocks_game=1\nrelease_lost_keys=0\n");
    hostmem::LogCapture log;
    ASSERT_TRUE(InstallMenuInput());
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The A and W keyboards: one method table or two.
    EXPECT_TRUE(lines[0] == "[menuinput] installed: GetDeviceData patched in 1 DirectInput 8 device vtable(s). Menu keeps "
                            "keys from the game: on ([hotkeys] menu_blocks_game); lost key releases repaired: off "
                            "([hotkeys] release_lost_keys)." ||
                lines[0] == "[menuinput] installed: GetDeviceData patched in 2 DirectInput 8 device vtable(s). Menu keeps "
                            "keys from the game: on ([hotkeys] menu_blocks_game); lost key releases repaired: off "
                            "([hotkeys] release_lost_keys).")
        << lines[0];
    // A keyboard made now carries the detour.
    IDirectInput8A* input = nullptr;
    ASSERT_EQ(DirectInput8Create(GetModuleHandleA(nullptr), 0x0800, IID_IDirectInput8A, reinterpret_cast<void**>(&input),
                                 nullptr),
              DI_OK);
    IDirectInputDevice8A* device = nullptr;
    ASSERT_EQ(input->CreateDevice(GUID_SysKeyboard, &device, nullptr), DI_OK);
    EXPECT_EQ((*reinterpret_cast<void***>(device))[10], reinterpret_cast<void*>(MenuInputDetour));
    // Installing again finds its slots done.
    EXPECT_TRUE(InstallMenuInput());
    device->Release();
    input->Release();
    SetMenuOpenFlag(true);
    hostmem::LoadIni("[hotkeys]\nmenu_blocks_game=0\n");
    EXPECT_FALSE(MenuInputOwnsEscape()) << "the game sees Esc when the menu does not keep keys from it";
    SetMenuOpenFlag(false);
}

}  // namespace
