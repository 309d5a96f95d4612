#pragma once
// The stand-in's drawing: its frames go through a real Direct3D device, as the host's own
// renderer (Direct3D 8) or an outside launcher's renderer (Direct3D 9) would draw them, and the
// record says what the device answered.
#include <windows.h>

// For the frame loop. Nothing is drawn unless the command line asked for a device.
// RenderParseOption returns how many arguments it took (0: not a render option).
int RenderParseOption(const char* arg, const char* next);
void RenderOpen(HWND window);  // before the first frame; window may be null
void RenderFrame(int n);       // frame n, from 1
void RenderClose();            // after the last frame

// What the two Direct3D versions' files share with render.cpp.
struct RenderSettings {
    int api = 0;            // 8, 9, or 0 for no device
    int textureEvery = 10;  // a streamed texture every this many frames; 0 for none
    unsigned width = 320;   // back buffer and window client size: small, as tests run in parallel
    unsigned height = 240;
    int deviceAt = 0;       // the frame (from 1) that makes the device; 0: before the first frame
    int deviceAgainAt = 0;  // the frame (from 1) that closes the device and makes it again; 0: none
    int resetAt = 0;        // the frame whose drawing starts with a device Reset; 0: none
    int statesFrom = 1;     // the first frame that sets filter states
    int glassAt = 0;        // the frame that uploads the car glass textures; 0: none
    bool ex = false;        // Direct3D 9 made through Direct3DCreate9Ex and CreateDeviceEx
    bool pure = false;      // a pure device (hardware vertex processing only; --pure)
    // The game's own display settings and its lost-device path (render_device.h).
    unsigned multisample = 0;  // the multisample type the game asks for (--multisample)
    bool neverReset = false;   // a lost device is waited out, never reset (--never-reset)
    int edgeEvery = 0;         // Direct3D 9: every this many frames the frame is a diagonal edge,
                               // read back resolved (--edge-every); 0: never
    bool alphaTest = false;    // Direct3D 9: the frame's draw is alpha-tested (--alpha-test)
    bool textureThread = false;  // streamed textures are made on a thread of their own
    const char* lastFrame = nullptr;  // where the last view frame goes as a PNG file (--last-frame)
    int exitPending = 0;    // device calls made after the last Present, then ExitProcess (Direct3D 9)
    // The busy frame (Direct3D 9, render_busy9.cpp): --scene busy, --draws, --work-us, --release-at.
    bool busy = false;
    int draws = 200;        // indexed draws a busy frame makes
    int workUs = 0;         // microseconds of game work spun before each busy frame's first call
    int releaseAt = 0;      // the busy frame that draws and releases two textures of its own; 0: none
    int stateblockAt = 0;   // the busy frame that begins a state block after its draws; 0: none
    int buffersAt = 0;      // the busy frame that creates vertex and index buffers of set sizes; 0: none
    int buffersAgainAt = 0; // a second busy frame that does the same; 0: none
    int uploadKb = 0;       // KB a busy frame writes through a dynamic buffer locked whole
    int drainGets = 1;      // 0: the busy frame's Gets leave out GetStreamSource and GetIndices
    int readStates = 1;     // 0: the frame's filter states are set but not read back
    // Frames whose back buffer is read back and hashed after their EndScene (Direct3D 9 only).
    static constexpr int kMaxReadbacks = 16;
    int readback[kMaxReadbacks] = {};
    int readbackCount = 0;
    bool ReadsBack(int n) const
    {
        for (int i = 0; i < readbackCount; ++i)
            if (readback[i] == n) return true;
        return false;
    }
};
// Reading a loaded module as its file holds it, for the record to tell what was changed in
// memory (render.cpp). The bytes at `address`, from the file of the module that holds it; false
// outside every module's file or past the file's data.
bool ReadAsShipped(const void* address, void* out, unsigned count);
// What a method-table slot holds in its module's file, as loaded (the file's pointer moved by
// the module's relocation); the slot's value now where the file has none.
const void* SlotAsShipped(void* const* table, int slot);
// Whether the module was loaded from the stand-in's own folder (a library the game ships).
bool IsInOwnFolder(HMODULE module);
// Devices made at a later frame open there, from RenderFrame.
// The multisample type of the Direct3D 8 device's back buffer (render_d3d8.cpp).
void RecordMultisample8(void* device, int n, const char* when, unsigned asked);
void OpenD3d8(HWND window, const RenderSettings& settings);
void FrameD3d8(int n);
void CloseD3d8();
// What the Direct3D 9 frame adds for anti-aliasing (render_aa9.cpp), on the device it is given:
// the multisample type of its swap chain and back buffer, a frame that is one high-contrast
// diagonal edge and its back buffer read back resolved, and render state 181 around an
// alpha-tested draw.
void RecordMultisample9(void* device, int n, const char* when, unsigned asked);
HRESULT DrawEdge9(void* device, unsigned width, unsigned height);
void RecordEdge9(void* device, int n);
struct AlphaTestProbe {
    DWORD before, during;
};
AlphaTestProbe AlphaTestBegin9(void* device);
void AlphaTestEnd9(void* device, int n, const AlphaTestProbe& probe);
// The busy frame (render_busy9.cpp). BusyScene9 makes the frame's calls from its Clear to its
// EndScene and the query's polls (false when it cannot draw: the caller draws its own frame);
// BusyPresent9 presents and records the frame's "busy" line. The default-pool buffer and the
// query go before a Reset and come back after it.
struct BusyResults {
    HRESULT clear, begin, draw, end;
};
int BusyParseOption(RenderSettings& settings, const char* arg, const char* next);
bool BusyScene9(void* device, int n, const RenderSettings& settings, void* const* textures, int textureCount,
                BusyResults* out);
HRESULT BusyPresent9(void* device, int n, int draws);
void BusyBeforeReset9();
void BusyAfterReset9(void* device);
void BusyClose9();
// What the Direct3D 9 frame offers the end-of-scene effects (render_post9.cpp): its options, the
// host's RenderManager with the frame's shock strength (before each frame), a picture of known
// content in place of the frame's quad, the back buffer's format and the scripted Reset's size,
// and the resolved frame read back after EndScene with the times EndScene was called and returned.
int PostParseOption(const char* arg, const char* next);
bool PostDrawsPicture();
bool PostAlphaBackBuffer();
bool PostResetSize(unsigned* width, unsigned* height);
void PostBeforeFrame9(int n);
HRESULT PostDrawPicture9(void* device, int n, unsigned width, unsigned height);
void PostAfterEndScene9(void* device, int n, long long calledMicroseconds, long long returnedMicroseconds);
void OpenD3d9(HWND window, const RenderSettings& settings);
void FrameD3d9(int n);
void CloseD3d9();
// Makes `calls` state calls on the open device and ends the process there, as a game that quits
// without closing its device.
void ExitPendingD3d9(int calls);
