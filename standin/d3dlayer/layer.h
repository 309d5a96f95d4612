#pragma once
// A Direct3D layer of our own, for the stand-in game folder: d3d8.dll and d3d9.dll that hand
// every export and every method of the Direct3D interfaces and devices on to Wine's own, the
// way Windows' Direct3D is built: each method begins with the hot-patch prologue
// (mov edi,edi; push ebp; mov ebp,esp). Wine's own methods mostly do not, so the code hooks
// that take that prologue can only be seen end to end through this layer.
//
// How: an object made through the layer keeps being Wine's object, but its method-table
// pointer is turned to a table of ours. Each entry of ours is a thunk in this module's code
// (layer_thunks.inc) that begins with the prologue, undoes it and jumps on to the method the
// object came with, which the table keeps just before itself. The few methods that make
// objects (an interface's CreateDevice) are ours in full, so the devices they make get tables
// of ours too. Textures, surfaces and the other objects a device makes keep Wine's tables.
#include <windows.h>

namespace layer {

// One interface type: two tables of ours, as Windows' Direct3D has a class of its own for some
// objects. Each is `stride` entries long and preceded by the `stride` methods of the table it
// serves. The first serves the plain objects (`slots[0]` methods); the second (`slots[1]`) the
// Ex interfaces of Direct3D 9 and the devices they make, and pure devices of either version.
// Both tables lead to the same thunks: one implementation per method, as in Windows.
struct Family {
    void** tables[2];
    int slots[2];
    int stride;
    void** served[2];  // the table each of ours serves, once it serves one
};

enum Which { kPlain = 0, kSecond = 1 };

// D3DCREATE_PUREDEVICE: a device of the second class.
constexpr DWORD kCreatePureDevice = 0x10;

// The exit code of a process the layer cannot serve (no Wine module to forward to, or a table
// of ours that is not what it must be).
constexpr UINT kLayerFailedExitCode = 0xD3D1;
[[noreturn]] void Fail();

// Turns `object`'s method table to our table `which` of the family. An object whose table is
// already ours is left as it is; so is one whose table is another than the one ours serves.
void Adopt(void* object, Family& family, int which);
// Which of the family's tables the object has: kPlain, kSecond, or -1 for neither.
int TableOf(void* object, const Family& family);
// The method the object came with at `slot`.
void* Original(void* object, const Family& family, int slot);

// An interface's method that makes a device: calls the method the interface came with at
// `slot` (the device out-pointer its last argument) and gives the device it made our table
// `which` of `devices`.
template <class... Args>
HRESULT MakeDevice(void* self, const Family& interfaces, int slot, Family& devices, int which, void** device,
                   Args... args)
{
    using Fn = HRESULT(WINAPI*)(void*, Args..., void**);
    HRESULT hr = reinterpret_cast<Fn>(Original(self, interfaces, slot))(self, args..., device);
    if (SUCCEEDED(hr) && device && *device) Adopt(*device, devices, which);
    return hr;
}

// Wine's module of the name this layer bears, loaded from the system folder on first use;
// null when it cannot be loaded.
HMODULE System();

// Each interface a Direct3DCreate of the layer made: a line "create name=NAME tid=T ok=0|1" in
// d3dlayer_creates.txt beside the game (under Wine each one sets a whole adapter up, so a test
// counts who asked for one, and how often).
void NoteCreation(const char* name, bool made);

}  // namespace layer

// Called by the forwarding stubs of the exports that are Wine's unchanged: stores Wine's
// export at *slot and returns it. Without it the process ends (Fail), as a missing import
// would end it.
extern "C" void* WINAPI LayerResolve(void** slot, const char* name) __asm__("_layer_resolve");
