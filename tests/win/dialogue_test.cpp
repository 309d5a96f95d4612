// Dialogue capture in-process. This test binary carries the host's layout: the coordinator's
// method table stands at 0x609880 with DialogCoordinator::HandleEvent (0x4D12E0) in its second
// slot, and the host's code that raises an event calls it through that slot with a marker in
// EDX. The host's handler keeps what it was called with (the coordinator, the event, the
// parameter, EDX and the dword the parameter points at), which is what these tests read.
//
// Each test runs in a process of its own: the slot, once taken, stays taken for its life.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "gameplay/dialogue.h"
#include "register_probe.h"
#include "standin/host/host.h"


namespace {

constexpr uint32_t kEdxMarker = 0xD1A10000;  // what the host's caller leaves in EDX, plus the event

// What the host's handler was called with, the latest call first.
struct Seen {
    uint32_t object, event, parameter, edx, value;
};
Seen Last()
{
    const uint32_t* call = &standin_dialog_seen[((standin_dialog_count - 1) % 32) * 5];
    return {call[0], call[1], call[2], call[3], call[4]};
}

uint32_t Slot()
{
    return host_vt_DialogCoordinator[1];
}

void WriteSlot(uint32_t value)
{
    DWORD old;
    ASSERT_TRUE(VirtualProtect(&host_vt_DialogCoordinator[1], 4, PAGE_READWRITE, &old));
    host_vt_DialogCoordinator[1] = value;
    VirtualProtect(&host_vt_DialogCoordinator[1], 4, old, &old);
}

uint32_t Address(const void* p)
{
    return reinterpret_cast<uint32_t>(p);
}

// A coordinator as the host makes it: its method table first.
struct alignas(4) Coordinator {
    uint32_t vtable = Address(host_vt_DialogCoordinator);
    uint8_t fields[0x7C] = {};
};

class DialogCapture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Address(host_vt_DialogCoordinator), 0x609880u);
        ASSERT_EQ(Address(host_DialogCoordinator_HandleEvent), 0x4D12E0u);
        ASSERT_EQ(Slot(), 0x4D12E0u) << "the slot holds the retail HandleEvent";
        unsigned long error = 0;
        ASSERT_EQ(TakeDialogCoordinatorSlot(&error), DialogSlotTake::Taken) << error;
        ASSERT_EQ(Slot(), Address(reinterpret_cast<const void*>(&DialogCoordinatorHandleEventDetour)));
    }
    Coordinator coordinator;
};

// Until the host has called its handler once there is no coordinator to ask: a request is
// refused and runs no host code. After one event it reaches the host's handler on that
// coordinator, with EDX 0.
TEST_F(DialogCapture, ARequestReachesTheHostOnlyOnceTheHostHasCalledItsHandler)
{
    uint32_t tip = 17;
    const uint32_t before = standin_dialog_count;
    EXPECT_FALSE(SendDialogEvent(213, &tip));
    EXPECT_EQ(standin_dialog_count, before) << "no host code ran";
    EXPECT_EQ(GetCapturedDialogCoordinator(), nullptr);

    host_RaiseDialogEvent(&coordinator, 231, nullptr);
    ASSERT_EQ(standin_dialog_count, before + 1);
    Seen s = Last();
    EXPECT_EQ(s.object, Address(&coordinator));
    EXPECT_EQ(s.event, 231u);
    EXPECT_EQ(s.parameter, 0u);
    EXPECT_EQ(s.edx, kEdxMarker + 231) << "EDX reaches the host's handler as the caller left it";
    EXPECT_EQ(GetCapturedDialogCoordinator(), &coordinator);

    EXPECT_TRUE(SendDialogEvent(213, &tip));
    ASSERT_EQ(standin_dialog_count, before + 2);
    s = Last();
    EXPECT_EQ(s.object, Address(&coordinator));
    EXPECT_EQ(s.event, 213u);
    EXPECT_EQ(s.parameter, Address(&tip));
    EXPECT_EQ(s.value, 17u);
    EXPECT_EQ(s.edx, 0u);
}

// The host's coordinator destroyed and its memory taken by an object of another class: the
// kept pointer is refused and no host code runs; a new coordinator the host calls is taken.
TEST_F(DialogCapture, ACoordinatorWhoseMemoryWasReusedIsRefused)
{
    host_RaiseDialogEvent(&coordinator, 98, nullptr);
    ASSERT_EQ(GetCapturedDialogCoordinator(), &coordinator);
    coordinator.vtable = Address(host_vt_Vehicle);
    const uint32_t before = standin_dialog_count;
    EXPECT_FALSE(IsDialogCoordinator(&coordinator));
    EXPECT_EQ(GetCapturedDialogCoordinator(), nullptr);
    EXPECT_FALSE(SendDialogEvent(212, nullptr));
    EXPECT_EQ(standin_dialog_count, before);

    Coordinator next;
    host_RaiseDialogEvent(&next, 240, nullptr);
    EXPECT_EQ(GetCapturedDialogCoordinator(), &next);
    EXPECT_TRUE(SendDialogEvent(212, nullptr));
    EXPECT_EQ(Last().object, Address(&next));
}

// The detour as the host calls it: this-call with the coordinator in ECX, EDX passed on to the
// host's handler, EBX, ESI, EDI and EBP as they came, both stack arguments popped.
TEST_F(DialogCapture, TheDetourKeepsTheHostsRegistersAndPopsItsArguments)
{
    uint32_t line[7] = {0x293, 0, 0, 0, 0, 0, 0x1234ABCD};
    const RegisterSet in{0xA0A0A0A0, 0xB1B1B1B1, Address(&coordinator), 0x0EDC0EDC, 0x51515151, 0xD1D1D1D1,
                         0xEB0EB0EB, 0, {293, Address(line)}, 0};
    RegisterSet out{};
    const uint32_t before = standin_dialog_count;
    CallWithRegisters(reinterpret_cast<const void*>(&DialogCoordinatorHandleEventDetour), &in, &out);
    EXPECT_EQ(out.stackDelta, -8);
    EXPECT_EQ(out.ebx, in.ebx);
    EXPECT_EQ(out.esi, in.esi);
    EXPECT_EQ(out.edi, in.edi);
    EXPECT_EQ(out.ebp, in.ebp);
    ASSERT_EQ(standin_dialog_count, before + 1);
    const Seen s = Last();
    EXPECT_EQ(s.object, Address(&coordinator));
    EXPECT_EQ(s.event, 293u);
    EXPECT_EQ(s.parameter, Address(line));
    EXPECT_EQ(s.value, 0x293u);
    EXPECT_EQ(s.edx, in.edx);
    EXPECT_EQ(GetCapturedDialogCoordinator(), &coordinator);
}

// A host handler that faults (here on a parameter that points nowhere) answers false; the
// next request is answered as before.
TEST_F(DialogCapture, AHostHandlerThatFaultsAnswersFalse)
{
    host_RaiseDialogEvent(&coordinator, 231, nullptr);
    const uint32_t before = standin_dialog_count;
    EXPECT_FALSE(SendDialogEvent(213, reinterpret_cast<void*>(0x10)));
    EXPECT_EQ(standin_dialog_count, before) << "the handler stopped at the read";
    uint32_t tip = 3;
    EXPECT_TRUE(SendDialogEvent(213, &tip));
    EXPECT_EQ(Last().value, 3u);
}

// Put back for the installer whose later patch failed: the slot holds the retail HandleEvent
// again and host calls no longer pass the detour.
TEST_F(DialogCapture, PutBackTheSlotLeadsStraightToTheHostAgain)
{
    ASSERT_TRUE(PutBackDialogCoordinatorSlot());
    EXPECT_EQ(Slot(), 0x4D12E0u);
    host_RaiseDialogEvent(&coordinator, 231, nullptr);
    EXPECT_EQ(GetCapturedDialogCoordinator(), nullptr);
    EXPECT_FALSE(SendDialogEvent(212, nullptr));
    EXPECT_FALSE(IsTutorialVoiceInstalled());
    SetTutorialVoiceInstalled();
    EXPECT_TRUE(IsTutorialVoiceInstalled());
}

// A slot that does not hold the retail HandleEvent (another mod's, or another build) is left
// exactly as it is, and every request is refused.
TEST(DialogCaptureRefused, ASlotNotHoldingTheRetailHandlerStaysUntouched)
{
    const uint32_t other = Address(host_DialogCoordinator_HandleEvent) + 0x10;
    WriteSlot(other);
    unsigned long error = 0;
    EXPECT_EQ(TakeDialogCoordinatorSlot(&error), DialogSlotTake::NotRetail);
    EXPECT_EQ(Slot(), other);
    Coordinator coordinator;
    EXPECT_TRUE(IsDialogCoordinator(&coordinator));
    EXPECT_FALSE(SendDialogEvent(212, nullptr));
    EXPECT_EQ(GetCapturedDialogCoordinator(), nullptr);
    EXPECT_FALSE(IsTutorialVoiceInstalled());
    WriteSlot(0x4D12E0);
}

// The guarded read: null, unreadable and foreign objects are no coordinators.
TEST(DialogCoordinatorCheck, OnlyAnObjectCarryingTheTableIsOne)
{
    Coordinator c;
    EXPECT_TRUE(IsDialogCoordinator(&c));
    EXPECT_FALSE(IsDialogCoordinator(nullptr));
    EXPECT_FALSE(IsDialogCoordinator(reinterpret_cast<void*>(0x10)));
    void* freed = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(freed, nullptr);
    memcpy(freed, &c, sizeof c.vtable);
    EXPECT_TRUE(IsDialogCoordinator(freed));
    VirtualFree(freed, 0, MEM_RELEASE);
    EXPECT_FALSE(IsDialogCoordinator(freed));
    c.vtable = Address(host_vt_Vehicle);
    EXPECT_FALSE(IsDialogCoordinator(&c));
}

}  // namespace
