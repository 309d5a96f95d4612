// The layer's d3d9.dll (layer.h): the interface from Direct3DCreate9 and Direct3DCreate9Ex and
// every device it makes get method tables of ours; Ex and pure devices the second one.
#define CINTERFACE
#include <d3d9.h>

#include <cstddef>

#include "layer.h"

namespace {

// Methods per table: the plain interface's and its Ex version's.
constexpr int kInterfaceSlots = sizeof(IDirect3D9Vtbl) / sizeof(void*);
constexpr int kInterfaceExSlots = sizeof(IDirect3D9ExVtbl) / sizeof(void*);
constexpr int kDeviceSlots = sizeof(IDirect3DDevice9Vtbl) / sizeof(void*);
constexpr int kDeviceExSlots = sizeof(IDirect3DDevice9ExVtbl) / sizeof(void*);
// The thunk file's numbers (d3d9_thunks.S).
static_assert(kInterfaceExSlots == 22 && kDeviceExSlots == 134, "the tables d3d9_thunks.S lays out");
constexpr int kCreateDevice = offsetof(IDirect3D9Vtbl, CreateDevice) / sizeof(void*);
constexpr int kCreateDeviceEx = offsetof(IDirect3D9ExVtbl, CreateDeviceEx) / sizeof(void*);
static_assert(kCreateDevice == 16 && kCreateDeviceEx == 20, "the special slots d3d9_thunks.S names");

}  // namespace

extern "C" void* layer_interface9_table0[];
extern "C" void* layer_interface9_table1[];
extern "C" void* layer_device9_table0[];
extern "C" void* layer_device9_table1[];

namespace {

layer::Family g_interfaces{{layer_interface9_table0, layer_interface9_table1},
                           {kInterfaceSlots, kInterfaceExSlots},
                           kInterfaceExSlots,
                           {}};
layer::Family g_devices{{layer_device9_table0, layer_device9_table1}, {kDeviceSlots, kDeviceExSlots}, kDeviceExSlots, {}};

// A device made by an Ex interface is an Ex device, whichever of the two calls made it; Ex and
// pure devices share the second table (Wine makes every device with its Ex method table, so
// the second table's Ex methods are there for a pure device too).
int DeviceTableFor(void* iface, DWORD behaviour)
{
    const bool ex = layer::TableOf(iface, g_interfaces) == layer::kSecond;
    return (ex || (behaviour & layer::kCreatePureDevice)) ? layer::kSecond : layer::kPlain;
}

}  // namespace

extern "C" HRESULT WINAPI LayerCreateDevice9(IDirect3D9* self, UINT adapter, D3DDEVTYPE type, HWND focus,
                                             DWORD behaviour, D3DPRESENT_PARAMETERS* parameters,
                                             IDirect3DDevice9** device) __asm__("_layer_create_device9");
HRESULT WINAPI LayerCreateDevice9(IDirect3D9* self, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                  D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device)
{
    return layer::MakeDevice(self, g_interfaces, kCreateDevice, g_devices, DeviceTableFor(self, behaviour),
                             reinterpret_cast<void**>(device), adapter, type, focus, behaviour, parameters);
}

extern "C" HRESULT WINAPI LayerCreateDeviceEx9(IDirect3D9Ex* self, UINT adapter, D3DDEVTYPE type, HWND focus,
                                               DWORD behaviour, D3DPRESENT_PARAMETERS* parameters,
                                               D3DDISPLAYMODEEX* mode, IDirect3DDevice9Ex** device)
    __asm__("_layer_create_device_ex9");
HRESULT WINAPI LayerCreateDeviceEx9(IDirect3D9Ex* self, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                    D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* mode,
                                    IDirect3DDevice9Ex** device)
{
    return layer::MakeDevice(self, g_interfaces, kCreateDeviceEx, g_devices, layer::kSecond,
                             reinterpret_cast<void**>(device), adapter, type, focus, behaviour, parameters, mode);
}

extern "C" IDirect3D9* WINAPI LayerDirect3DCreate9(UINT sdk) __asm__("_layer_Direct3DCreate9");
IDirect3D9* WINAPI LayerDirect3DCreate9(UINT sdk)
{
    static void* create;
    auto fn = reinterpret_cast<IDirect3D9*(WINAPI*)(UINT)>(LayerResolve(&create, "Direct3DCreate9"));
    IDirect3D9* d3d = fn(sdk);
    if (d3d) layer::Adopt(d3d, g_interfaces, layer::kPlain);
    return d3d;
}

extern "C" HRESULT WINAPI LayerDirect3DCreate9Ex(UINT sdk, IDirect3D9Ex** out) __asm__("_layer_Direct3DCreate9Ex");
HRESULT WINAPI LayerDirect3DCreate9Ex(UINT sdk, IDirect3D9Ex** out)
{
    static void* create;
    auto fn = reinterpret_cast<HRESULT(WINAPI*)(UINT, IDirect3D9Ex**)>(LayerResolve(&create, "Direct3DCreate9Ex"));
    HRESULT hr = fn(sdk, out);
    if (SUCCEEDED(hr) && out && *out) layer::Adopt(*out, g_interfaces, layer::kSecond);
    return hr;
}
