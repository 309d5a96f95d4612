// The host layout's world-physics update calls into the stand-in's world; binaries that carry
// the layout without the stand-in's world answer that call with nothing.
#include <cstdint>

struct HostWorld;
extern "C" void __cdecl StandinWorldUpdate(HostWorld*, uint32_t) {}
