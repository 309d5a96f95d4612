#include "render/device/capture_core.h"

#include <cstring>

namespace {

struct PrologueShape {
    uint8_t bytes[5];
    uint8_t length;   // how many of `bytes` must match
    uint8_t anyAt;    // index of a byte that may hold anything (an immediate), or 0xFF
    int steal;
};
// The instructions are whole at the stolen length and hold nothing position-dependent, so
// they run unchanged in a trampoline.
const PrologueShape kPrologues[] = {
    {{0x8B, 0xFF, 0x55, 0x8B, 0xEC}, 5, 0xFF, 5},  // mov edi,edi; push ebp; mov ebp,esp
    {{0x6A, 0x00, 0xB8, 0x00, 0x00}, 3, 1, 7},     // push imm8; mov eax,imm32
    {{0x55, 0x8B, 0xEC, 0x83, 0xEC}, 5, 0xFF, 6},  // push ebp; mov ebp,esp; sub esp,imm8
    {{0x55, 0x8B, 0xEC, 0x81, 0xEC}, 5, 0xFF, 9},  // push ebp; mov ebp,esp; sub esp,imm32
};

constexpr uint32_t kCreateMultithreaded = 0x4;
constexpr uint32_t kCreateFpuPreserve = 0x2;
constexpr uint32_t kCreateHardwareVp = 0x40;
constexpr uint32_t kCreateSoftwareVp = 0x20;

}  // namespace

int PrologueStealLength(const uint8_t* first)
{
    for (const auto& shape : kPrologues) {
        bool match = true;
        for (uint8_t i = 0; i < shape.length && match; ++i) match = i == shape.anyAt || first[i] == shape.bytes[i];
        if (match) return shape.steal;
    }
    return 0;
}

bool ForcesImmediateInterval(int api, bool windowed, uint32_t interval)
{
    return api == 9 && windowed && interval != kPresentIntervalImmediate;
}

BehaviourWords DescribeBehaviour(uint32_t flags)
{
    return {{(flags & kCreateMultithreaded) ? " MULTITHREADED" : "", (flags & kCreateFpuPreserve) ? " FPU_PRESERVE" : "",
             (flags & kCreateHardwareVp) ? " HWVP" : "", (flags & kCreateSoftwareVp) ? " SWVP" : ""}};
}
