// The blob-shadow hooks' install in-process, on the two shadow functions at their fixed
// addresses in this binary's image: each one mismatched alone leaves its host bytes and lets the
// other go in; both mismatched, the install says so.
#include <windows.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host_memory.h"
#include "sim/interp_shadow.h"

namespace {

constexpr uintptr_t kVehicleShadow = 0x4E0D20;
constexpr uintptr_t kCharacterShadow = 0x4FE760;

// Another build's first byte at `at`, for the test's life.
class Mismatched {
public:
    explicit Mismatched(uintptr_t at) : at_(at)
    {
        VirtualProtect(reinterpret_cast<void*>(at), 1, PAGE_EXECUTE_READWRITE, &old_);
        shipped_ = *reinterpret_cast<uint8_t*>(at);
        *reinterpret_cast<uint8_t*>(at) = 0x90;
    }
    ~Mismatched()
    {
        *reinterpret_cast<uint8_t*>(at_) = shipped_;
        VirtualProtect(reinterpret_cast<void*>(at_), 1, old_, &old_);
    }
    bool Untouched() const { return *reinterpret_cast<const uint8_t*>(at_) == 0x90; }

private:
    uintptr_t at_;
    DWORD old_ = 0;
    uint8_t shipped_ = 0;
};

bool Jumps(uintptr_t at)
{
    return *reinterpret_cast<const uint8_t*>(at) == 0xE9;
}

TEST(ShadowInstall, TheVehicleSiteMismatchedAloneLeavesTheCharacterHook)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    Mismatched m(kVehicleShadow);
    hostmem::LogCapture log;
    EXPECT_TRUE(InstallShadowInterp());
    EXPECT_EQ(hostmem::CountStarting(log.Lines(), "blob-shadow hooks: vehicle=FAIL character=ok"), 1u);
    EXPECT_TRUE(m.Untouched());
    EXPECT_TRUE(Jumps(kCharacterShadow));
}

TEST(ShadowInstall, TheCharacterSiteMismatchedAloneLeavesTheVehicleHook)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    Mismatched m(kCharacterShadow);
    hostmem::LogCapture log;
    EXPECT_TRUE(InstallShadowInterp());
    EXPECT_EQ(hostmem::CountStarting(log.Lines(), "blob-shadow hooks: vehicle=ok character=FAIL"), 1u);
    EXPECT_TRUE(m.Untouched());
    EXPECT_TRUE(Jumps(kVehicleShadow));
}

TEST(ShadowInstall, BothMismatchedIsNoInstall)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    Mismatched a(kVehicleShadow), b(kCharacterShadow);
    hostmem::LogCapture log;
    EXPECT_FALSE(InstallShadowInterp());
    EXPECT_EQ(hostmem::CountStarting(log.Lines(), "blob-shadow hooks: vehicle=FAIL character=FAIL"), 1u);
    EXPECT_TRUE(a.Untouched());
    EXPECT_TRUE(b.Untouched());
}

}  // namespace
