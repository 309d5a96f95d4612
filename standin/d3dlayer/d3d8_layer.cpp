// The layer's d3d8.dll (layer.h): the interface from Direct3DCreate8 and every device it makes
// get method tables of ours; pure devices the second one.
#define CINTERFACE
#include <d3d8.h>

#include <cstddef>

#include "layer.h"

namespace {

constexpr int kInterfaceSlots = sizeof(IDirect3D8Vtbl) / sizeof(void*);
constexpr int kDeviceSlots = sizeof(IDirect3DDevice8Vtbl) / sizeof(void*);
// The thunk file's numbers (d3d8_thunks.S).
static_assert(kInterfaceSlots == 16 && kDeviceSlots == 97, "the tables d3d8_thunks.S lays out");
constexpr int kCreateDevice = offsetof(IDirect3D8Vtbl, CreateDevice) / sizeof(void*);
static_assert(kCreateDevice == 15, "the special slot d3d8_thunks.S names");

}  // namespace

extern "C" void* layer_interface8_table0[];
extern "C" void* layer_interface8_table1[];
extern "C" void* layer_device8_table0[];
extern "C" void* layer_device8_table1[];

namespace {

// Direct3D 8 has no extended interfaces: the interface's second table stays unused, and the
// device's serves pure devices.
layer::Family g_interfaces{{layer_interface8_table0, layer_interface8_table1},
                           {kInterfaceSlots, kInterfaceSlots},
                           kInterfaceSlots,
                           {}};
layer::Family g_devices{{layer_device8_table0, layer_device8_table1}, {kDeviceSlots, kDeviceSlots}, kDeviceSlots, {}};

}  // namespace

extern "C" HRESULT WINAPI LayerCreateDevice8(IDirect3D8* self, UINT adapter, D3DDEVTYPE type, HWND focus,
                                             DWORD behaviour, D3DPRESENT_PARAMETERS* parameters,
                                             IDirect3DDevice8** device) __asm__("_layer_create_device8");
HRESULT WINAPI LayerCreateDevice8(IDirect3D8* self, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                  D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice8** device)
{
    return layer::MakeDevice(self, g_interfaces, kCreateDevice, g_devices,
                             (behaviour & layer::kCreatePureDevice) ? layer::kSecond : layer::kPlain,
                             reinterpret_cast<void**>(device), adapter, type, focus, behaviour, parameters);
}

extern "C" IDirect3D8* WINAPI LayerDirect3DCreate8(UINT sdk) __asm__("_layer_Direct3DCreate8");
IDirect3D8* WINAPI LayerDirect3DCreate8(UINT sdk)
{
    static void* create;
    auto fn = reinterpret_cast<IDirect3D8*(WINAPI*)(UINT)>(LayerResolve(&create, "Direct3DCreate8"));
    IDirect3D8* d3d = fn(sdk);
    layer::NoteCreation("Direct3DCreate8", d3d != nullptr);
    if (d3d) layer::Adopt(d3d, g_interfaces, layer::kPlain);
    return d3d;
}
