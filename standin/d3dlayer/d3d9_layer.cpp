// The layer's d3d9.dll (layer.h): the interface from Direct3DCreate9 and Direct3DCreate9Ex and
// every device it makes get method tables of ours; Ex and pure devices the second one.
//
// A file d3dlayer.txt beside the game holding the word foreign_reset (foreign_end_scene) gives
// the devices' Reset (EndScene) a first instruction no code hook takes, as another layer's
// might begin, so that what hooks it must do it in the method table, or go without. The word
// slow_devices makes every device of CreateDevice take 4 s longer to make, as on a machine loaded
// far beyond its cores, and notes each in d3dlayer_creates.txt ("CreateDevice9"). The devices'
// CreateQuery, with query_table_heap, gives every query it makes a method table whose
// GetData lies in memory that is no module's (a jump on to Wine's); with query_table_readonly a
// method table in a read-only view of a section, whose protection cannot be changed; with
// query_getdata_hacks a method table whose GetData is the launcher library's own hook (its
// export HacksHookGetData, given Wine's), as a launcher that hooks the query class would leave it.
#define CINTERFACE
#include <d3d9.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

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
extern "C" void layer_foreign_reset9();
extern "C" void layer_foreign_end_scene9();

namespace {

layer::Family g_interfaces{{layer_interface9_table0, layer_interface9_table1},
                           {kInterfaceSlots, kInterfaceExSlots},
                           kInterfaceExSlots,
                           {}};
layer::Family g_devices{{layer_device9_table0, layer_device9_table1}, {kDeviceSlots, kDeviceExSlots}, kDeviceExSlots, {}};

// A device made by an Ex interface is an Ex device, whichever of the two calls made it; Ex and
// pure devices share the second table (Wine makes every device with its Ex method table, so
// the second table's Ex methods are there for a pure device too).
// What d3dlayer.txt beside the game asks for, by word.
bool Asks(const char* word)
{
    static char text[256];
    static bool read;
    if (!read) {
        read = true;
        char path[MAX_PATH];
        DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
        while (n > 0 && path[n - 1] != '\\') --n;
        if (n + 16 >= MAX_PATH) return false;
        strcpy(path + n, "d3dlayer.txt");
        HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) return false;
        DWORD got = 0;
        ReadFile(f, text, sizeof text - 1, &got, nullptr);
        CloseHandle(f);
    }
    return strstr(text, word) != nullptr;
}

// Once the tables serve a device: what the thunk at a slot led to is kept before the table as
// for every slot, so a foreign method goes on to the same place.
struct Foreign {
    const char* word;
    int slot;
    void (*method)();
};
const Foreign kForeign[] = {
    {"foreign_reset", offsetof(IDirect3DDevice9Vtbl, Reset) / sizeof(void*), layer_foreign_reset9},
    {"foreign_end_scene", offsetof(IDirect3DDevice9Vtbl, EndScene) / sizeof(void*), layer_foreign_end_scene9},
};
static_assert(offsetof(IDirect3DDevice9Vtbl, Reset) / sizeof(void*) == 16 &&
                  offsetof(IDirect3DDevice9Vtbl, EndScene) / sizeof(void*) == 42,
              "the slots d3d9_thunks.S's foreign methods serve");

void GiveForeignPrologues()
{
    for (const Foreign& f : kForeign) {
        if (!Asks(f.word)) continue;
        for (void** table : {layer_device9_table0, layer_device9_table1})
            __atomic_store_n(&table[f.slot], reinterpret_cast<void*>(f.method), __ATOMIC_RELEASE);
    }
}

// ---- the queries a device makes
constexpr int kCreateQuery = offsetof(IDirect3DDevice9Vtbl, CreateQuery) / sizeof(void*);
constexpr int kQuerySlots = sizeof(IDirect3DQuery9Vtbl) / sizeof(void*);
constexpr int kGetData = offsetof(IDirect3DQuery9Vtbl, GetData) / sizeof(void*);
static_assert(kCreateQuery == 118 && kQuerySlots == 8 && kGetData == 7, "IDirect3DDevice9 and IDirect3DQuery9 layouts");
constexpr DWORD kPage = 4096;

// Wine's query table copied into memory of VirtualAlloc's, GetData a jump on to Wine's own.
void** HeapQueryTable(void* const* wine)
{
    static void** table;
    if (table) return table;
    auto* page = static_cast<uint8_t*>(VirtualAlloc(nullptr, kPage, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    if (!page) return nullptr;
    // jmp dword ptr [page+8]; the target at page+8
    page[0] = 0xFF;
    page[1] = 0x25;
    const uint32_t target = reinterpret_cast<uint32_t>(page + 8);
    memcpy(page + 2, &target, 4);
    memcpy(page + 8, &wine[kGetData], sizeof(void*));
    void** copy = reinterpret_cast<void**>(page + 64);
    memcpy(copy, wine, kQuerySlots * sizeof(void*));
    copy[kGetData] = page;
    table = copy;
    return table;
}

// Wine's query table in a read-only view of a section (filled through a second, writable view).
void** ReadOnlyQueryTable(void* const* wine)
{
    static void** table;
    if (table) return table;
    HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kPage, nullptr);
    if (!section) return nullptr;
    void* writable = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, kPage);
    void* readable = MapViewOfFile(section, FILE_MAP_READ, 0, 0, kPage);
    if (!writable || !readable) return nullptr;
    memcpy(writable, wine, kQuerySlots * sizeof(void*));
    table = static_cast<void**>(readable);
    return table;
}

// A heap copy of Wine's query table whose GetData is Hacks.dll's hook; null without Hacks.dll.
void** HacksQueryTable(void* const* wine)
{
    static void** table;
    if (table) return table;
    HMODULE hacks = GetModuleHandleA("Hacks.dll");
    auto hook = hacks ? reinterpret_cast<void*(WINAPI*)(void*)>(GetProcAddress(hacks, "HacksHookGetData@4")) : nullptr;
    if (!hook) hook = hacks ? reinterpret_cast<void*(WINAPI*)(void*)>(GetProcAddress(hacks, "HacksHookGetData")) : nullptr;
    if (!hook) return nullptr;
    auto* copy = static_cast<void**>(VirtualAlloc(nullptr, kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!copy) return nullptr;
    memcpy(copy, wine, kQuerySlots * sizeof(void*));
    copy[kGetData] = hook(wine[kGetData]);
    table = copy;
    return table;
}

HRESULT WINAPI LayerCreateQuery9(IDirect3DDevice9* self, D3DQUERYTYPE type, IDirect3DQuery9** query)
{
    using Fn = HRESULT(WINAPI*)(IDirect3DDevice9*, D3DQUERYTYPE, IDirect3DQuery9**);
    const HRESULT hr = reinterpret_cast<Fn>(layer::Original(self, g_devices, kCreateQuery))(self, type, query);
    if (FAILED(hr) || !query || !*query) return hr;
    void*** object = reinterpret_cast<void***>(*query);
    void** table = Asks("query_table_heap")       ? HeapQueryTable(*object)
                   : Asks("query_table_readonly") ? ReadOnlyQueryTable(*object)
                   : Asks("query_getdata_hacks")  ? HacksQueryTable(*object)
                                                  : nullptr;
    if (table) *object = table;
    return hr;
}

void TakeCreateQuery()
{
    if (!Asks("query_table_heap") && !Asks("query_table_readonly") && !Asks("query_getdata_hacks")) return;
    for (void** table : {layer_device9_table0, layer_device9_table1})
        __atomic_store_n(&table[kCreateQuery], reinterpret_cast<void*>(&LayerCreateQuery9), __ATOMIC_RELEASE);
}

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
    const bool slow = Asks("slow_devices");
    if (slow) Sleep(4000);
    const HRESULT hr = layer::MakeDevice(self, g_interfaces, kCreateDevice, g_devices, DeviceTableFor(self, behaviour),
                                         reinterpret_cast<void**>(device), adapter, type, focus, behaviour, parameters);
    GiveForeignPrologues();
    TakeCreateQuery();
    if (slow) layer::NoteCreation("CreateDevice9", SUCCEEDED(hr) && device && *device);
    return hr;
}

extern "C" HRESULT WINAPI LayerCreateDeviceEx9(IDirect3D9Ex* self, UINT adapter, D3DDEVTYPE type, HWND focus,
                                               DWORD behaviour, D3DPRESENT_PARAMETERS* parameters,
                                               D3DDISPLAYMODEEX* mode, IDirect3DDevice9Ex** device)
    __asm__("_layer_create_device_ex9");
HRESULT WINAPI LayerCreateDeviceEx9(IDirect3D9Ex* self, UINT adapter, D3DDEVTYPE type, HWND focus, DWORD behaviour,
                                    D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* mode,
                                    IDirect3DDevice9Ex** device)
{
    const HRESULT hr = layer::MakeDevice(self, g_interfaces, kCreateDeviceEx, g_devices, layer::kSecond,
                                         reinterpret_cast<void**>(device), adapter, type, focus, behaviour, parameters,
                                         mode);
    GiveForeignPrologues();
    TakeCreateQuery();
    return hr;
}

extern "C" IDirect3D9* WINAPI LayerDirect3DCreate9(UINT sdk) __asm__("_layer_Direct3DCreate9");
IDirect3D9* WINAPI LayerDirect3DCreate9(UINT sdk)
{
    static void* create;
    auto fn = reinterpret_cast<IDirect3D9*(WINAPI*)(UINT)>(LayerResolve(&create, "Direct3DCreate9"));
    IDirect3D9* d3d = fn(sdk);
    layer::NoteCreation("Direct3DCreate9", d3d != nullptr);
    if (d3d) layer::Adopt(d3d, g_interfaces, layer::kPlain);
    return d3d;
}

extern "C" HRESULT WINAPI LayerDirect3DCreate9Ex(UINT sdk, IDirect3D9Ex** out) __asm__("_layer_Direct3DCreate9Ex");
HRESULT WINAPI LayerDirect3DCreate9Ex(UINT sdk, IDirect3D9Ex** out)
{
    static void* create;
    auto fn = reinterpret_cast<HRESULT(WINAPI*)(UINT, IDirect3D9Ex**)>(LayerResolve(&create, "Direct3DCreate9Ex"));
    HRESULT hr = fn(sdk, out);
    layer::NoteCreation("Direct3DCreate9Ex", SUCCEEDED(hr) && out && *out);
    if (SUCCEEDED(hr) && out && *out) layer::Adopt(*out, g_interfaces, layer::kSecond);
    return hr;
}
