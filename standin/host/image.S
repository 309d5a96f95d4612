// The host's address range of the stand-in Quorbell.exe: its code, read-only data and
// writable data, laid out in the file as the host's own file lays them out. The code and the
// read-only data are filled to their full size, so that the bytes on disk equal the bytes in
// memory. Of the writable data the file holds what has a value before the host runs, in three
// islands a page or more each; the rest has no bytes in the file and is zero-filled by the
// loader, as the host's own uninitialised data is. The linker places the sections
// (cmake/HostLayout.cmake): with the image at 0x00400000 they start at 0x401000, 0x5F3000 and
// 0x640000 and end at 0x800000, where the stand-in's own part begins.
//
// Host sites join this file in address order within their section: `.org` only moves forward.
// Offsets are written as host address minus section start, so the build at another image
// base keeps every site at the same place relative to the image.

.intel_syntax noprefix

#include "gameplay/tutorial_wording_frame.h"

#define CODE_AT(addr)  .org (addr) - 0x401000, 0xCC
// Host code that runs straight on into a site: the bytes up to it are NOPs.
#define CODE_NOPS_TO(addr) .org (addr) - 0x401000, 0x90
#define RDATA_AT(addr) .org (addr) - 0x5F3000, 0
// Within the writable data section it stands in: DATA_BASE is that section's first address.
#define DATA_AT(addr)  .org (addr) - DATA_BASE, 0
// A call into the stand-in's own code through one slot of _standin_level_calls (below): none
// when the slot is empty, as in the test programs that carry this layout.
#define LEVEL_CALL(slot) \
    mov eax, dword ptr [_standin_level_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
// The same into the stand-in's traffic and pedestrians (population.cpp).
#define POP_CALL(slot) \
    mov eax, dword ptr [_standin_population_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
// The same into the stand-in's pools (pools.cpp), through _standin_pool_calls.
#define POOL_CALL(slot) \
    mov eax, dword ptr [_standin_pool_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
// The same into the stand-in's raised capacities (caps.cpp), through _standin_caps_calls.
#define CAPS_CALL(slot) \
    mov eax, dword ptr [_standin_caps_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
// The same into the stand-in's game and missions, through _standin_game_calls.
#define GAME_CALL(slot) \
    mov eax, dword ptr [_standin_game_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
// The same into the stand-in's traffic and pedestrians (population.cpp).
#define POP_CALL(slot) \
    mov eax, dword ptr [_standin_population_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
// The same into the stand-in's bonus mission code (bonus_replay.cpp), through
// _standin_bonus_replay_calls.
#define BR_CALL(slot) \
    mov eax, dword ptr [_standin_bonus_replay_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:

// The same into the stand-in's pause menus and Options screen (pause_menus.cpp), through
// _standin_pause_calls.
#define PAUSE_CALL(slot) \
    mov eax, dword ptr [_standin_pause_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
#define kPauseMakeMenu 0
#define kPauseElement 1
#define kPauseAddItem 2
#define kPauseRetailHandler 3
#define kPauseMenuMessage 4
#define kPausePartVisible 5
#define kPauseCallCount 6

// The same into the stand-in's rewards (rewards.cpp), through _standin_rewards_calls.
#define REWARDS_CALL(slot) \
    mov eax, dword ptr [_standin_rewards_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:

// The same into the stand-in's free cars (freecars.cpp), through _standin_freecar_calls.
#define FREECAR_CALL(slot) \
    mov eax, dword ptr [_standin_freecar_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
#define kFreeCarAddBegins 0
#define kFreeCarLoadRequest 1
#define kFreeCarAddEnds 2
#define kFreeCarLoaded 3
#define kFreeCarEvent 4
#define kFreeCarRemove 5
#define kFreeCarLevelEnded 6
#define kFreeCarCallCount 8

// The same into the stand-in's level loading screen (loading.cpp), through _standin_loading_calls.
#define LOADING_CALL(slot) \
    mov eax, dword ptr [_standin_loading_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
#define kLoadingSwitch 0
#define kLoadingContextStep 1
#define kLoadingScreenEntered 2
#define kLoadingScreenMessage 3
#define kLoadingCallCount 4
// The same into the stand-in's reward screen (race_screen.cpp), through _standin_race_calls.
#define RACE_CALL(slot) \
    mov eax, dword ptr [_standin_race_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
// The same into the stand-in's phone booth (booth.cpp), through _standin_booth_calls.
#define BOOTH_CALL(slot) \
    mov eax, dword ptr [_standin_booth_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
#define kBoothReply 0
#define kBoothListed 1
#define kBoothLoaded 2
#define kBoothPicture 3
#define kBoothModelBox 4
#define kBoothUpdate 5
#define kBoothMessage 6
#define kBoothOffsets 7
#define kBoothScale 8
#define kBoothCallCount 9
// The same into the stand-in's breakable props and rotating signs (props.cpp), through
// _standin_props_calls.
#define PROPS_CALL(slot) \
    mov eax, dword ptr [_standin_props_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
#define kPropsIsPhonestop 0
#define kPropsUid 1
#define kPropsSectorKey 2
#define kPropsLoaded 3
#define kPropsCallCount 4

// The same into the stand-in's diagnostics traces (diag_traces.cpp), through _standin_diag_calls.
#define DIAG_CALL(slot) \
    mov eax, dword ptr [_standin_diag_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
#define kDiagCrashSound 0
#define kDiagBottomOut 1
#define kDiagHandlerAdd 2
#define kDiagHandlerRemove 3
#define kDiagTriggerPath 4
#define kDiagVerdict 5
#define kDiagHeapPush 6
#define kDiagSpotTrigger 7
#define kDiagSpotPlay 8
#define kDiagCallCount 9

// The same into the stand-in's placed characters (placed.cpp), through _standin_placed_calls.
#define PLACED_CALL(slot) \
    mov eax, dword ptr [_standin_placed_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
#define kPlacedWalkStep 0
#define kPlacedAdvanced 1
#define kPlacedWalkEnd 2
#define kPlacedRouteEnd 3
#define kPlacedFencePush 4
#define kPlacedThreat 5
#define kPlacedDodge 6
#define kPlacedNoDodge 7
#define kPlacedLoadStream 8
#define kPlacedLoadEnd 9
#define kPlacedTakeArea 10
#define kPlacedGiveArea 11
#define kPlacedCallCount 12
// The same into the stand-in's crash-guard shapes (guard_shapes.cpp), through
// _standin_guard_calls.
#define GUARD_CALL(slot) \
    mov eax, dword ptr [_standin_guard_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
#define kGuardVolumeDone 0
#define kGuardEmitterDone 1
#define kGuardJointMarked 2

// The same into the stand-in's sound (sound.cpp), through _standin_sound_calls.
#define SOUND_CALL(slot) \
    mov eax, dword ptr [_standin_sound_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
#define kSoundEvent 0
#define kSoundHeard 1
#define kSoundBound 2
#define kSoundBuilt 3
#define kSoundDestroyed 4
#define kSoundCallCount 5
// The same into the stand-in's mission cars' sounds (ring.cpp), through _standin_ring_calls.
#define RING_CALL(slot) \
    mov eax, dword ptr [_standin_ring_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
#define kRingSettings 0
#define kRingMissionAdded 1
#define kRingTrafficAdded 2
#define kRingRemoved 3
#define kRingReleaseGone 4
#define kRingCallCount 5
// The same into the stand-in's steering (steering.cpp), through _standin_steer_calls.
#define STEER_CALL(slot) \
    mov eax, dword ptr [_standin_steer_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
#define kSteerRead 0
#define kSteerCallCount 1

// The rows of the music event table at 0x64EC18.
#define kMusicRows 48

// The same into the stand-in's rate-fix world (car_world.cpp), its slots numbered as CarCall in
// host.h.
#define CAR_CALL(slot) \
    mov eax, dword ptr [_standin_car_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
#define kCarPropRest 0
#define kCarVehicleRest 1
#define kCarSignedSpeed 2
#define kCarRevs 3
#define kCarSparks 4
#define kCarSkidPass 5
#define kCarRestVerdict 6
#define kCarJointPush 7
#define kCarAiThink 8
#define kCarSuspension 9
#define kCarWheels 10
#define kCarIntegrate 11
#define kCarAddForce 12
#define kCarCollideA 13
#define kCarCollideB 14
#define kCarTrafficHistory 15
#define kCarTrafficPoint 16
#define kCarTrafficDistance 17
#define kCarRailFinalize 18
#define kCarHornEvent 19
#define kCarIconAdvance 20
#define kCarThresholds 21
#define kCarCallCount 22
// What the registers, the flags, the stack and the x87 stack hold before a site of the rate fix
// (SITE_MARK) and after it (SITE_CHECK with the site's number): see _standin_site_mark.
#define SITE_MARK call _standin_site_mark
#define SITE_CHECK(site) push site; call _standin_site_check

// The same into the stand-in's animation controllers (controllers.cpp), through
// _standin_anim_calls; and what the callers of the blink and icon-shadow sites find again after
// them (ANIM_MARK before, ANIM_CHECK with the site's number after): see _standin_anim_mark.
#define ANIM_CALL(slot) \
    mov eax, dword ptr [_standin_anim_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
#define kAnimAdvanced 0
#define ANIM_MARK call _standin_anim_mark
#define ANIM_CHECK(site) push site; call _standin_anim_check

// The same into the stand-in's billboard batches (billboards.cpp), through _standin_bb_calls.
#define BB_CALL(slot) \
    mov eax, dword ptr [_standin_bb_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
#define kBbAllocate 0
#define kBbKeySeen 1
#define kBbGroupDrawn 2
// The same into the stand-in's spatial queries (queries.cpp), through _standin_query_calls.
#define QUERY_CALL(slot) \
    mov eax, dword ptr [_standin_query_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:

// The same into the stand-in's render fixes (fixes.cpp).
#define FIX_CALL(slot) \
    mov eax, dword ptr [_standin_fixes_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
// The same from a cdecl host function whose own `n` stack arguments are handed on as they are.
#define FIX_CALL_PASSING(slot, n) \
    .rept (n); push dword ptr [esp + 4 * (n)]; .endr; FIX_CALL(slot); add esp, 4 * (n)

// The same into the stand-in's music player (music_cues.cpp, and music.cpp for the mission
// side), through _standin_music_calls, its slots numbered as StandinMusicSlot in music_cues.h.
#define MUSIC_CALL_SLOT(slot) dword ptr [_standin_music_calls + 4 * (slot)]
#define MUSIC_CALL(slot) \
    mov eax, MUSIC_CALL_SLOT(slot); test eax, eax; jz 9f; call eax; 9:
#define kMusicAsked 0
#define kMusicPlayed 1
#define kMusicLoaded 2
#define kMusicStreamUpdate 3
#define kMusicStopped 4
#define kMusicHostWarning 5

// The same into the stand-in's voice lines (lines.cpp), through _standin_lines_calls.
#define LINES_CALL(slot) \
    mov eax, dword ptr [_standin_lines_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
#define kLinesSplitFields 0
#define kLinesAnswer 1
#define kLinesPicked 2
#define kLinesCallCount 4

// ---------------------------------------------------------------- code, 0x401000..0x5F2FFF
.section .htext,"xr"
.globl _host_code_begin
_host_code_begin:
    ret

// ---------------- the sound fade's gain method: an empty method of two stack arguments (index,
// gain), which the stand-in's audio (audio.cpp) calls through its method-table slot at 0x5F5C78.
CODE_AT(0x401D80)
.globl _host_SoundFadeGain
_host_SoundFadeGain:
    ret 8

// ---------------- the ActionButtonManager: a table of 128 action buttons, one for each parked car
// and interactive object: entries of 16 bytes from +8 (in use while the first dword is non-zero),
// a flag byte a slot from +0x808, a dword at +0x888, a bitfield byte at +0x88C; 0x890 bytes in
// all. The slot count, the three offsets and the size stand only in the code of its functions
// below, each where the game's own has it; the stand-in's side (pools.cpp) allocates it and
// plays the parked cars. Thiscall functions take the manager in ECX.
//
// OUTSIDE-class trigger entered: sets the bitfield's bit 0.
CODE_AT(0x404E40)
.globl _host_ActionButton_OutsideEnter
_host_ActionButton_OutsideEnter:
    push esi
    mov esi, ecx
    CODE_NOPS_TO(0x404E53)
    .byte 0x80, 0x8E, 0x8C, 0x08, 0x00, 0x00, 0x01  // or byte ptr [esi+88Ch], 1
    pop esi
    ret

// The constructor: every entry zeroed, the bitfield and the dword cleared, every flag 0. EAX
// the manager.
CODE_AT(0x405EC0)
.globl _host_ActionButtonManager_ctor
_host_ActionButtonManager_ctor:
    push esi
    push edi
    push ebx
    mov esi, ecx
    CODE_NOPS_TO(0x405ECC)
    .byte 0xB9, 0x80, 0x00, 0x00, 0x00              // mov ecx, 128: entries to zero
    jmp host_ActionButtonManager_ctor_zero
host_ActionButtonManager_ctor_zeroed:
    xor ebx, ebx
    xor edi, edi
    CODE_NOPS_TO(0x405EDF)
    .byte 0x88, 0x9E, 0x8C, 0x08, 0x00, 0x00        // mov [esi+88Ch], bl
    nop
    .byte 0x89, 0xBE, 0x88, 0x08, 0x00, 0x00        // mov [esi+888h], edi
    xor eax, eax
    xor cl, cl
    CODE_NOPS_TO(0x405EF8)
1:
    .byte 0x88, 0x8C, 0x06, 0x08, 0x08, 0x00, 0x00  // mov [esi+eax+808h], cl
    inc eax
    CODE_NOPS_TO(0x405F03)
    .byte 0x81, 0xF8, 0x80, 0x00, 0x00, 0x00        // cmp eax, 128
    jl 1b
    mov eax, esi
    pop ebx
    pop edi
    pop esi
    ret
host_ActionButtonManager_ctor_zero:
    lea edi, [esi+8]
    xor eax, eax
2:
    mov dword ptr [edi], eax
    mov dword ptr [edi+4], eax
    mov dword ptr [edi+8], eax
    mov dword ptr [edi+12], eax
    add edi, 16
    dec ecx
    jnz 2b
    jmp host_ActionButtonManager_ctor_zeroed

// The destructor's scan: every entry in use released; EAX how many.
CODE_AT(0x405FD0)
.globl _host_ActionButtonManager_dtor
_host_ActionButtonManager_dtor:
    push esi
    push edi
    push ebx
    mov ebx, ecx
    xor esi, esi
    xor edi, edi
    CODE_NOPS_TO(0x405FE6)
1:
    .byte 0x81, 0xFE, 0x80, 0x00, 0x00, 0x00        // cmp esi, 128
    jge 2f
    mov eax, esi
    shl eax, 4
    cmp dword ptr [ebx+eax+8], 0
    je 3f
    inc edi
    mov dword ptr [ebx+eax+8], 0
3:
    inc esi
    jmp 1b
2:
    mov eax, edi
    pop ebx
    pop edi
    pop esi
    ret

// Destroy (object), popped: the entry holding the object released; EAX 1 when there was one.
CODE_AT(0x406090)
.globl _host_ActionButtonManager_Destroy
_host_ActionButtonManager_Destroy:
    push esi
    push edi
    mov edi, ecx
    xor esi, esi
    CODE_NOPS_TO(0x40609D)
1:
    .byte 0x81, 0xFE, 0x80, 0x00, 0x00, 0x00        // cmp esi, 128
    jge 2f
    mov eax, esi
    shl eax, 4
    mov edx, dword ptr [esp+12]
    cmp dword ptr [edi+eax+8], edx
    je 3f
    inc esi
    jmp 1b
3:
    mov dword ptr [edi+eax+8], 0
    mov eax, 1
    jmp 4f
2:
    xor eax, eax
4:
    pop edi
    pop esi
    ret 4

// Makes the manager (cdecl): its memory of the size the push names, constructed, its pointer
// kept at 0x6C90E0.
CODE_AT(0x4060E0)
.globl _host_ActionButtonManager_Create
_host_ActionButtonManager_Create:
    push esi
    CODE_NOPS_TO(0x4060E6)
    .byte 0x68, 0x90, 0x08, 0x00, 0x00              // push 890h: the object's size
    POOL_CALL(5)                                    // allocated: the size; the memory in EAX
    add esp, 4
    mov ecx, eax
    call _host_ActionButtonManager_ctor
    mov dword ptr [_host_ActionButtonManager], eax
    pop esi
    ret

// Update: EAX the entries in use.
CODE_AT(0x406170)
.globl _host_ActionButtonManager_Update
_host_ActionButtonManager_Update:
    push esi
    push edi
    mov esi, ecx
    lea edi, [esi+8]
    xor eax, eax
    CODE_NOPS_TO(0x40617C)
    .byte 0xB9, 0x80, 0x00, 0x00, 0x00              // mov ecx, 128: entries to visit
1:
    cmp dword ptr [edi], 0
    je 2f
    inc eax
2:
    add edi, 16
    dec ecx
    jnz 1b
    pop edi
    pop esi
    ret

// GetActionByIndex (index), popped: the entry, 0 past the table.
CODE_AT(0x4061E0)
.globl _host_ActionButtonManager_GetActionByIndex
_host_ActionButtonManager_GetActionByIndex:
    mov eax, dword ptr [esp+4]
    CODE_NOPS_TO(0x4061E7)
    .byte 0x3D, 0x80, 0x00, 0x00, 0x00              // cmp eax, 128
    jae 1f
    shl eax, 4
    lea eax, [ecx+eax+8]
    ret 4
1:
    xor eax, eax
    ret 4

// AddAction (object), popped: the first free entry takes the object; EAX the entry, 0 when the
// table is full.
CODE_AT(0x406240)
.globl _host_ActionButtonManager_AddAction
_host_ActionButtonManager_AddAction:
    push esi
    push edi
    mov edi, ecx
    xor esi, esi
    CODE_NOPS_TO(0x40624E)
1:
    .byte 0x81, 0xFE, 0x80, 0x00, 0x00, 0x00        // cmp esi, 128
    jge 2f
    mov eax, esi
    shl eax, 4
    cmp dword ptr [edi+eax+8], 0
    je 2f
    inc esi
    jmp 1b
2:
    CODE_NOPS_TO(0x406282)
    .byte 0x81, 0xFE, 0x80, 0x00, 0x00, 0x00        // cmp esi, 128: the tail
    jge 3f
    mov eax, esi
    shl eax, 4
    lea eax, [edi+eax+8]
    mov edx, dword ptr [esp+12]
    mov dword ptr [eax], edx
    jmp 4f
3:
    xor eax, eax
4:
    pop edi
    pop esi
    ret 4

// ExitActionTrigger's tail: the bitfield's bit 0 cleared.
CODE_AT(0x406390)
host_ActionButtonManager_ExitTail:
    CODE_NOPS_TO(0x40639B)
    .byte 0x80, 0xA6, 0x8C, 0x08, 0x00, 0x00, 0xFE  // and byte ptr [esi+88Ch], 0FEh
    mov eax, 1
    pop esi
    ret 4

// EnterActionTrigger (index), popped: EAX 1 when the index is a slot.
CODE_AT(0x4063B0)
.globl _host_ActionButtonManager_EnterActionTrigger
_host_ActionButtonManager_EnterActionTrigger:
    push esi
    mov esi, ecx
    mov eax, dword ptr [esp+8]
    CODE_NOPS_TO(0x4063C7)
    .byte 0x3D, 0x80, 0x00, 0x00, 0x00              // cmp eax, 128
    jae 1f
    mov ecx, esi
    call _host_ActionButton_OutsideEnter
    mov eax, 1
    pop esi
    ret 4
1:
    xor eax, eax
    pop esi
    ret 4

// ExitActionTrigger (index), popped: EAX 1 when the index is a slot.
CODE_AT(0x4063E8)
.globl _host_ActionButtonManager_ExitActionTrigger
_host_ActionButtonManager_ExitActionTrigger:
    push esi
    mov esi, ecx
    mov eax, dword ptr [esp+8]
    CODE_NOPS_TO(0x4063F7)
    .byte 0x3D, 0x80, 0x00, 0x00, 0x00              // cmp eax, 128
    jb host_ActionButtonManager_ExitTail
    xor eax, eax
    pop esi
    ret 4

// NewActionButton (index), popped: EAX 1 when the index is a slot.
CODE_AT(0x4064B0)
.globl _host_ActionButtonManager_NewActionButton
_host_ActionButtonManager_NewActionButton:
    push ecx
    mov ecx, dword ptr [esp+8]
    CODE_NOPS_TO(0x4064BB)
    .byte 0x81, 0xF9, 0x80, 0x00, 0x00, 0x00        // cmp ecx, 128
    setb al
    movzx eax, al
    pop ecx
    ret 4

// Find (object), popped: EAX the index of its entry, -1 when none holds it.
CODE_AT(0x4064D0)
.globl _host_ActionButtonManager_Find
_host_ActionButtonManager_Find:
    push esi
    push edi
    lea esi, [ecx+8]
    mov edi, dword ptr [esp+12]
    xor eax, eax
    CODE_NOPS_TO(0x4064E5)
    .byte 0xBA, 0x80, 0x00, 0x00, 0x00              // mov edx, 128: entries to look at
    jmp host_ActionButtonManager_FindLoop

// HandleEvent (event), popped: every entry in use is told; EAX how many.
CODE_AT(0x406500)
.globl _host_ActionButtonManager_HandleEvent
_host_ActionButtonManager_HandleEvent:
    .byte 0xB8, 0x80, 0x00, 0x00, 0x00              // mov eax, 128: entries to tell
    push esi
    push edi
    lea esi, [ecx+8]
    xor edi, edi
1:
    cmp dword ptr [esi], 0
    je 2f
    inc edi
2:
    add esi, 16
    dec eax
    jnz 1b
    mov eax, edi
    pop edi
    pop esi
    ret 4
host_ActionButtonManager_FindLoop:
1:
    cmp dword ptr [esi], edi
    je 2f
    add esi, 16
    inc eax
    dec edx
    jnz 1b
    or eax, -1
2:
    pop edi
    pop esi
    ret 4

// ---------------- the car and on-foot cameras. SetTarget is this-call (target) and pops it; the
// stand-in's side sets the class's base values (cameras.cpp, through _standin_camera_calls). Both
// leave EAX the camera, EDX the target, ECX 0C0C0C0Ch and the flags 8D7h to their callers.
#define CAMERA_CALL(slot) \
    mov eax, dword ptr [_standin_camera_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:

// ---------------- the rate fix's host code. Each function below holds a site of the rate fix
// with the bytes the host has there; the stand-in's own rules are reached through the slots of
// _standin_car_calls (car_world.cpp). Around each site its caller takes what the registers, the
// flags, the stack and the x87 stack held (SITE_MARK) and hands what the site left to the
// stand-in's comparison (SITE_CHECK), which counts each difference from what the host's own
// instructions leave.
//
// What the host's rest tests, its revs and its car-area collision passes return is not known:
// here they are void this-calls or calls that pop what their ends imply (the rest tests and the
// revs ret, the passes ret 10h and ret 0Ch, as the bytes the rate fix checks say), and their
// callers use no result.

// ReverseAction::ShouldRelease, cdecl (action, this step's input term): the look-back release
// filter, filter = filter x 0.9 + input, at +0x24.
// ---------------- the in-car steering (steering.cpp has the controller's values and the record)
// The in-car steering read, cdecl (controller, argument): the controller's steer read (its
// method +24h, thiscall with the argument) stored at [esp+18h]; then the stored value and the
// x87 stack's top field after the store go to the stand-in.
CODE_AT(0x407280)
.globl _host_InCarSteer
_host_InCarSteer:
    push ebx
    sub esp, 0x1C
    mov eax, [esp+0x24]                             // the controller
    mov ecx, [esp+0x28]                             // the argument
    mov edx, [eax]                                  // its table
    CODE_NOPS_TO(0x40729F)
    .byte 0x51                                      // push ecx
    .byte 0x8B, 0xC8                                // mov ecx, eax
    .byte 0xFF, 0x52, 0x24                          // call [edx+24h]
    .byte 0xD9, 0x5C, 0x24, 0x18                    // fstp dword ptr [esp+18h]
    fnstsw ax
    shr eax, 11
    and eax, 7                                      // TOP: 0 with the x87 stack empty
    push eax
    push dword ptr [esp+0x1C]                       // the stored steer
    STEER_CALL(kSteerRead)
    add esp, 8
    add esp, 0x1C
    pop ebx
    ret
// HumanVehicleController's stick read (+14h), thiscall with one argument, the stick's value;
// its input getters (slots 6..12) are at their own addresses below.
host_Hvc_Stick:
    fld dword ptr [_standin_steer_values+8]
    ret 4
// What SteerAction::ShouldRelease asks last (+28h of the object at +98h): whether the turn's
// animation is done; it is not.
host_SteerAnimDone:
    mov al, byte ptr [_standin_steer_values+12]
    ret
// Another patch's own steering read where the host's stands: the same call, counted.
.globl _standin_foreign_steer
_standin_foreign_steer:
    push ecx
    mov ecx, eax
    call dword ptr [edx+0x24]
    inc dword ptr [_standin_steer_values+16]
    ret

// ---------------- the on-foot fix's host code (foot.cpp has the rules and the world). Each
// function holds the fix's sites with the host's bytes; their callers mark and check what the
// registers, the flags, the stack and the x87 stack held around them, as the rate fix's do.

// Character::GetInStep, cdecl (object): the get-in counter in the low 3 bits of +0x10 counts
// down by one a step to 0.
CODE_AT(0x4092E0)
.globl _host_Character_GetInStep
_host_Character_GetInStep:
    push esi
    mov esi, [esp+8]
    mov eax, [esi+0x10]
    mov ecx, eax
    test al, 7
    SITE_MARK
CODE_NOPS_TO(0x4092F3)
    .byte 0x74, 0x0B                                // je 409300h: at 0
    .byte 0x48                                      // dec eax
    .byte 0x33, 0xC1                                // xor eax, ecx
    .byte 0x83, 0xE0, 0x07                          // and eax, 7
    .byte 0x33, 0xC1                                // xor eax, ecx: ecx's other bits
    .byte 0x89, 0x46, 0x10                          // mov [esi+10h], eax
    SITE_CHECK(40)
    pop esi
    ret

// Walker::Update, cdecl (walker, step time): the speed (+0) and the facing (+8) take the
// fraction constant x step time of the way to their targets (+4, +0xC) each step.
CODE_AT(0x40ADC0)
.globl _host_Walker_Update
_host_Walker_Update:
    push esi
    mov esi, [esp+8]
    fld dword ptr [esi+4]
    fsub dword ptr [esi]
    fmul dword ptr [esp+12]
CODE_NOPS_TO(0x40ADDA)
    .byte 0xD9, 0x05                                // fld dword ptr [6C83ACh]: the walk's speed blend
    .long _host_WalkSpeedBlend
    .byte 0xDE, 0xC9                                // fmulp st(1), st
    .byte 0xD9, 0x05                                // fld dword ptr [6C83ECh]: the walk's turn blend
    .long _host_WalkTurnBlend
    fxch st(1)
    fadd dword ptr [esi]
    fstp dword ptr [esi]
    fld dword ptr [esi+12]
    fsub dword ptr [esi+8]
    fmulp st(1), st
    fmul dword ptr [esp+12]
    fadd dword ptr [esi+8]
    fstp dword ptr [esi+8]
    pop esi
    ret

// SteerAction::ShouldRelease, thiscall (the action): whether the wheel lets go of the turn. The
// 109 bytes as shipped; at 0x40BA6D the let-go. Its calls: the input manager (0x4FA5A0) and its
// player's input (0x4FCFC0), whose +100h is the controller.
CODE_AT(0x40BA00)
.globl _host_SteerAction_ShouldRelease
_host_SteerAction_ShouldRelease:
    .byte 0x56, 0x8B, 0xF1, 0x8B, 0x46, 0x0C, 0x8B, 0x88, 0x5C, 0x01, 0x00, 0x00, 0x85, 0xC9, 0x75, 0x04
    .byte 0xB0, 0x01, 0x5E, 0xC3, 0xE8, 0x87, 0xEB, 0x0E, 0x00, 0x8B, 0xC8, 0x33, 0xC0, 0xE8, 0x9E, 0x15
    .byte 0x0F, 0x00, 0x8B, 0x80, 0x00, 0x01, 0x00, 0x00, 0x8B, 0x10, 0x6A, 0x01, 0x8B, 0xC8, 0xFF, 0x52
    .byte 0x14, 0xD8, 0x15, 0xE8, 0x7B, 0x61, 0x00, 0xDF, 0xE0, 0xF6, 0xC4, 0x01, 0x74, 0x02, 0xD9, 0xE0
    .byte 0xD8, 0x1D, 0x94, 0x7C, 0x61, 0x00, 0xDF, 0xE0, 0xF6, 0xC4, 0x05, 0x7B, 0x20, 0x8B, 0x46, 0x0C
    .byte 0x8B, 0x80, 0x5C, 0x01, 0x00, 0x00, 0x8B, 0x90, 0x98, 0x00, 0x00, 0x00, 0x8D, 0x88, 0x98, 0x00
    .byte 0x00, 0x00, 0xFF, 0x52, 0x28, 0x84, 0xC0, 0x75, 0x04, 0x33, 0xC0, 0x5E, 0xC3
    .byte 0xB0, 0x01, 0x5E, 0xC3                    // 40BA6Dh: mov al, 1; pop esi; ret

CODE_AT(0x40BAF0)
.globl _host_ReverseAction_ShouldRelease
_host_ReverseAction_ShouldRelease:
    push esi
    mov esi, [esp+8]
    fld dword ptr [esp+12]
    SITE_MARK
CODE_NOPS_TO(0x40BB05)
    .byte 0xD9, 0x46, 0x24                          // fld dword ptr [esi+24h]: the filter
    .byte 0xD8, 0x0D                                // fmul dword ptr [617C08h]: x 0.9
    .long _host_ReverseFilterKeep
    .byte 0xDE, 0xC1                                // faddp st(1), st
    SITE_CHECK(1)
    fstp dword ptr [esi+0x24]
    pop esi
    ret

// ChaseAI::Update, this-call (step time); ret 4. An AI whose state (+0x3B8) is 8 does not think.
// JumpAction::Update, this-call (step time t); ret 4, through the method table's slot 0x6161A4.
// A character jumping (+0x10 with bit 0x20000): in 0x20001 the take-off adds its push (+0x44)
// x t to the vertical speed (+0x18) and goes to 0x20002; in the air (0x20002) the stick (+0x34)
// turns the heading (+0x38) by stick x air control a step, the facing (+0x50) blends to its
// target (+0x4C) by the air turn constant x t, the height (+0x30) and the distance (+0x40)
// move by the speed they had (+0x18, +0x3C) x t, then gravity (+0x2C, x the factor at 6C83D0h
// when +0x48 has bit 0x40) adds to the vertical speed x t. The landing is the world's.
CODE_AT(0x40CEF0)
.globl _host_JumpAction_Update
_host_JumpAction_Update:
    .byte 0x83, 0xEC, 0x68                          // sub esp, 68h
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0xE9                                // mov ebp, ecx
    .byte 0xF7, 0x45, 0x10, 0x00, 0x00, 0x02, 0x00  // test dword ptr [ebp+10h], 20000h
    jz 8f
    cmp dword ptr [ebp+0x10], 0x20001
    je 7f
    fld dword ptr [ebp+0x34]
CODE_NOPS_TO(0x40CF6E)
    .byte 0xD8, 0x0D                                // fmul dword ptr [6C83D8h]: air control
    .long _host_AirControl
    fadd dword ptr [ebp+0x38]
    fstp dword ptr [ebp+0x38]
    jmp 6f
5:  fld dword ptr [ebp+0x18]
    fmul dword ptr [esp+0x70]
    fadd dword ptr [ebp+0x30]
    fstp dword ptr [ebp+0x30]
    fld dword ptr [ebp+0x3C]
    fmul dword ptr [esp+0x70]
    fadd dword ptr [ebp+0x40]
    fstp dword ptr [ebp+0x40]
    fld dword ptr [esp+0x70]
CODE_NOPS_TO(0x40D148)
    .byte 0xD9, 0x45, 0x2C                          // fld dword ptr [ebp+2Ch]: gravity
    .byte 0xF6, 0x45, 0x48, 0x40                    // test byte ptr [ebp+48h], 40h
    .byte 0x74, 0x10                                // je 40D161h
CODE_NOPS_TO(0x40D159)
    .byte 0xD9, 0x05                                // fld dword ptr [6C83D0h]: the gravity factor
    .long _host_GravityFactor
    .byte 0xDE, 0xC9                                // fmulp st(1), st
    .byte 0xDE, 0xC9                                // fmulp st(1), st: x t
    .byte 0xD8, 0x45, 0x18                          // fadd dword ptr [ebp+18h]
    .byte 0xD9, 0x5D, 0x18                          // fstp dword ptr [ebp+18h]
    .byte 0x5D                                      // pop ebp
    .byte 0x83, 0xC4, 0x68                          // add esp, 68h
    .byte 0xC2, 0x04, 0x00                          // ret 4
CODE_AT(0x40D180)
8:  .byte 0x5D                                      // pop ebp
    .byte 0x83, 0xC4, 0x68                          // add esp, 68h
    .byte 0xC2, 0x04, 0x00                          // ret 4
CODE_AT(0x40D1A0)
6:  fld dword ptr [ebp+0x4C]
    fsub dword ptr [ebp+0x50]
    fmul dword ptr [esp+0x70]
CODE_NOPS_TO(0x40D1AE)
    .byte 0xD9, 0x05                                // fld dword ptr [6C83DCh]: the air turn's blend
    .long _host_AirTurnBlend
    fmulp st(1), st
    fadd dword ptr [ebp+0x50]
    fstp dword ptr [ebp+0x50]
    jmp 5b
7:  fld dword ptr [ebp+0x44]
    fmul dword ptr [esp+0x70]
    fadd dword ptr [ebp+0x18]
    fstp dword ptr [ebp+0x18]
    mov dword ptr [ebp+0x10], 0x20002
    jmp 8b

// Character::SurfStep, cdecl (object): while surfing (the byte at +0x28) the counter at +0x24
// counts the steps; otherwise it goes back to 0.
CODE_AT(0x40E0A0)
.globl _host_Character_SurfStep
_host_Character_SurfStep:
    push edi
    mov edi, [esp+8]
    mov al, byte ptr [edi+0x28]
    test al, al                                     // PF set for 0: not surfing
    SITE_MARK
CODE_NOPS_TO(0x40E0B9)
    .byte 0x7A, 0x05                                // jp 40E0C0h
    .byte 0xFF, 0x47, 0x24                          // inc dword ptr [edi+24h]
    .byte 0xEB, 0x07                                // jmp 40E0C7h
    .byte 0xC7, 0x47, 0x24, 0x00, 0x00, 0x00, 0x00  // mov dword ptr [edi+24h], 0
    SITE_CHECK(42)
    pop edi
    ret

CODE_AT(0x40EA30)
.globl _host_ChaseAI_Update
_host_ChaseAI_Update:
    .byte 0x83, 0xEC, 0x38                          // sub esp, 38h
    .byte 0x53, 0x55, 0x56, 0x57                    // push ebx / ebp / esi / edi
    .byte 0x8B, 0xF9                                // mov edi, ecx
    .byte 0x83, 0xBF, 0xB8, 0x03, 0x00, 0x00, 0x08  // cmp dword ptr [edi+3B8h], 8
    je 1f
    push dword ptr [esp+0x4C]
    push edi
    CAR_CALL(kCarAiThink)
    add esp, 8
1:  pop edi
    pop esi
    pop ebp
    pop ebx
    add esp, 0x38
    ret 4

// ---------------- TrafficLocomotion's braking test, cdecl (locomotion, car ahead, squared
// distance, case: 0 a car ahead, 1 a pedestrian or the end of the road): answers the braking
// distance (the float's bits in EAX). The stand-in's choice of where the test holds its values:
// the locomotion in ESI, the car ahead in EDI, the squared distance at [ESP] of its frame. The
// other registers hold known values and a marker lies on the x87 stack below; where both cases
// meet (0x410003), the stand-in (junctions.cpp) checks that all came through.
CODE_AT(0x40FF80)
.globl _host_Traffic_BrakeTest
_host_Traffic_BrakeTest:
    push ebp
    push ebx
    push esi
    push edi
    sub esp, 12
    mov esi, [esp+32]
    mov edi, [esp+36]
    mov eax, [esp+40]
    mov [esp], eax                                  // the squared distance
    mov eax, [esp+44]                               // the case
    fld dword ptr [_standin_brake_marker]
    mov ebx, 0xB1B1B1B1
    mov ecx, 0xC1C1C1C1
    mov edx, 0xD1D1D1D1
    mov ebp, 0xE1E1E1E1
    CODE_NOPS_TO(0x40FFCA)
    .byte 0xD9, 0x05, 0x84, 0x67, 0x60, 0x00        // fld dword ptr [606784h]: the 2.5 m front
    .byte 0xFF, 0x24, 0x85, 0x84, 0x00, 0x41, 0x00  // jmp dword ptr [410084h + eax*4]
    CODE_NOPS_TO(0x40FFE9)
    .byte 0xDD, 0xD8                                // fstp st(0)
    .byte 0xD9, 0x05, 0x84, 0x67, 0x60, 0x00        // fld dword ptr [606784h]
    .byte 0xDC, 0xC0                                // fadd st(0), st(0): 2 x 2.5
    .byte 0xEB, 0x0E                                // jmp 410003h
    .byte 0xDD, 0xD8                                // 0x40FFF5: fstp st(0)
    .byte 0xD9, 0x05, 0x8C, 0x67, 0x60, 0x00        // fld dword ptr [60678Ch]: the addend
    .byte 0xD8, 0x05, 0x84, 0x67, 0x60, 0x00        // fadd dword ptr [606784h]: + 2.5
    // 0x410003: the braking distance on top
    fstp dword ptr [esp+4]
    fstp dword ptr [esp+8]                          // the marker, still below
    pushad
    push esp
    mov eax, dword ptr [_standin_junction_calls]
    call eax
    add esp, 4
    popad
    mov eax, [esp+4]
    add esp, 12
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
CODE_AT(0x410084)
    .long 0x0040FFE9, 0x0040FFF5                    // the test's jump table to its two cases

// ---------------- The let-go test of a car at a stop junction, cdecl (its locomotion, which is
// the road object the test reads: +84 its junction state, +92 its road, +100 the segment length,
// +120 the seconds since it was let go): 1 when the car stops again at the road's end. The road
// object is in EBP; the other registers hold known values and a marker lies on the x87 stack,
// checked by the stand-in after the branch.
CODE_AT(0x410610)
.globl _host_Traffic_LetGoTest
_host_Traffic_LetGoTest:
    push ebp
    push ebx
    push esi
    push edi
    sub esp, 8
    mov ebp, [esp+28]
    fld dword ptr [_standin_brake_marker]
    mov ebx, 0xB1B1B1B1
    mov ecx, 0xC1C1C1C1
    mov edx, 0xD1D1D1D1
    mov esi, 0xA2A2A2A2
    mov edi, 0xE2E2E2E2
    CODE_NOPS_TO(0x41064A)
    .byte 0x83, 0x7D, 0x54, 0x02                    // cmp dword ptr [ebp+54h], 2: let go
    .byte 0x75, 0x14                                // jne 410664h
    .byte 0xD9, 0x45, 0x78                          // 0x410650: fld dword ptr [ebp+78h]
    .byte 0xD8, 0x1D, 0x34, 0x7D, 0x61, 0x00        // fcomp dword ptr [617D34h]: with 3.5 s
    .byte 0xDF, 0xE0                                // fnstsw ax
    .byte 0xF6, 0xC4, 0x41                          // test ah, 41h
    .byte 0x75, 0x04                                // jnz 410664h: not more than 3.5 s
    .byte 0xB0, 0x01                                // mov al, 1: stops again
    .byte 0xEB, 0x02                                // jmp 410666h
    .byte 0xB0, 0x00                                // 0x410664: mov al, 0: drives on
    movzx eax, al
    mov [esp+4], eax
    fstp dword ptr [esp]                            // the marker, still there
    pushad
    push esp
    mov eax, dword ptr [_standin_junction_calls + 4]
    call eax
    add esp, 4
    popad
    mov eax, [esp+4]
    add esp, 8
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

// A road's virtual slot 2, this-call: its segment list (the road's +4).
CODE_AT(0x410700)
.globl _host_Road_Segments
_host_Road_Segments:
    mov eax, [ecx+4]
    ret

// VehicleAI::Update, this-call (step time); ret 4.
CODE_AT(0x410C50)
.globl _host_VehicleAI_Update
_host_VehicleAI_Update:
    .byte 0x57                                      // push edi
    .byte 0x8B, 0xF9                                // mov edi, ecx
    .byte 0x83, 0xBF, 0xB8, 0x03, 0x00, 0x00, 0x08  // cmp dword ptr [edi+3B8h], 8
    je 1f
    push dword ptr [esp+8]
    push edi
    CAR_CALL(kCarAiThink)
    add esp, 8
1:  pop edi
    ret 4

// WaypointAI::Update, this-call (step time); ret 4.
CODE_AT(0x413830)
.globl _host_WaypointAI_Update
_host_WaypointAI_Update:
    .byte 0x57                                      // push edi
    .byte 0x8B, 0xF9                                // mov edi, ecx
    .byte 0x83, 0xBF, 0xB8, 0x03, 0x00, 0x00, 0x08  // cmp dword ptr [edi+3B8h], 8
    je 1f
    push dword ptr [esp+8]
    push edi
    CAR_CALL(kCarAiThink)
    add esp, 8
1:  pop edi
    ret 4

// The host's calls through an object's method table: cdecl (object, slot offset, site) and
// (object, slot offset, argument, site), with every register the callee keeps set to a value of
// its own around the call.
CODE_AT(0x413A00)
.globl _host_CallMethod0
_host_CallMethod0:
    push ebx
    push esi
    push edi
    push ebp
    mov ecx, [esp+20]
    mov edx, [esp+24]
    mov ebx, 0x0B0B0B0B
    mov esi, 0x51515151
    mov edi, 0xD1D1D1D1
    mov ebp, [esp+28]
    SITE_MARK
    mov eax, [ecx]
    call dword ptr [eax+edx]
    push ebp
    call _standin_site_check
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret
.globl _host_CallMethod1
_host_CallMethod1:
    push ebx
    push esi
    push edi
    push ebp
    mov ecx, [esp+20]
    mov edx, [esp+24]
    mov ebx, 0x0B0B0B0B
    mov esi, 0x51515151
    mov edi, 0xD1D1D1D1
    mov ebp, [esp+32]
    SITE_MARK
    mov eax, [ecx]
    push dword ptr [esp+28]
    call dword ptr [eax+edx]
    push ebp
    call _standin_site_check
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret

// ---------------- the entity cost map's timed systems and the world render. Each counts its
// calls in _host_entcost_span_calls (by the span's number) and answers what its callers check
// (_host_RunSystems, the world render). The bytes at each entry are the ones the spans steal.

// The actors' update, EAX the actor: its child at +0x38 updated first, recursively; answers in
// EAX how many were updated.
CODE_AT(0x416790)
.globl _host_UpdateActors
_host_UpdateActors:
    .byte 0x53                                      // push ebx
    .byte 0x56                                      // push esi
    .byte 0x8B, 0xF0                                // mov esi, eax
    .byte 0x8B, 0x46, 0x38                          // mov eax, [esi+38h]: the child
    .byte 0x85, 0xC0                                // test eax, eax
    inc dword ptr [_host_entcost_span_calls + 4 * 15]
    xor ebx, ebx
    test eax, eax
    jz 1f
    call _host_UpdateActors
    mov ebx, eax
1:  lea eax, [ebx+1]
    pop esi
    pop ebx
    ret

// ---------------- the FlyingActor's (a wasp camera's) event handler, this-call (event, parameter);
// ret 8. ECX is the actor's event listener at +0x78, which the destroyed case turns back into the
// actor before it tells the event manager (event 250, the actor): the stand-in's side is
// lines.cpp, which calls it for --wasp-destroy.
CODE_AT(0x41A650)
.globl _host_FlyingActor_Destroyed
_host_FlyingActor_Destroyed:
    .byte 0x56                                      // push esi
    .byte 0x8B, 0xF1                                // mov esi, ecx: the listener
    CODE_NOPS_TO(0x41A658)
    .byte 0x83, 0xC6, 0x88                          // add esi, -78h: the actor
    .byte 0x56                                      // push esi
    .byte 0x68, 0xFA, 0x00, 0x00, 0x00              // push 250
    .byte 0xE8                                      // call GetEventManager
    .long 0x4329A0 - 0x41A666
    .byte 0x8B, 0xD0                                // mov edx, eax
    .byte 0xE8                                      // call TriggerEvent
    .long 0x432AD0 - 0x41A66D
    .byte 0x5E                                      // pop esi
    .byte 0xC2, 0x08, 0x00                          // ret 8

// ---------------- the cameras' smoothing (smoothing.cpp has the rules and the world). Every
// camera value the host smooths goes through SuperCam::MotionCubic (value in ECX, velocity in EAX,
// three stack arguments, the second the desired value and the third the lag; ret 0Ch). The
// stand-in's cameras hold each smoothed value as {value, velocity, desired, lag} at ESI; each
// caller below runs its calls one after the other at the host's call sites and its caller marks
// and checks what the registers, the flags, the stack and the x87 stack held around them all.
#define SMOOTH_CALL(slot) \
    mov eax, dword ptr [_standin_smooth_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
#define CUBIC_ARGS \
    push dword ptr [esi+12]; push dword ptr [esi+8]; push esi; lea eax, [esi+4]; mov ecx, esi
// After each call, _standin_cubic_next checks what it left (site 63, against the mark taken with
// the call's arguments pushed) and sets up the next value's call, marked again: the host's code
// between two calls, in one routine of the stand-in's own for want of room between the sites.
#define CUBIC_NEXT call _standin_cubic_next
#define CUBIC_GROUP_BEGIN \
    push ebx; push esi; push edi; push ebp; mov esi, [esp+20]; CUBIC_ARGS; SITE_MARK
#define CUBIC_GROUP_END call _standin_cubic_last; pop ebp; pop edi; pop esi; pop ebx; ret

// The level's opening shot (LoadingContext::OnStop calls it): its exception frame's first
// pushes as the host's (push -1; push 5E2180h; mov eax, fs:[0]), then the shot held at 0x6CF334
// plays when it holds one (bonus_replay.cpp records it).
CODE_AT(0x41F950)
.globl _host_PlayOpeningShot
_host_PlayOpeningShot:
    .byte 0x6A, 0xFF                                // push -1
    .byte 0x68, 0x80, 0x21, 0x5E, 0x00              // push 5E2180h
    .byte 0x64, 0xA1, 0x00, 0x00, 0x00, 0x00        // mov eax, fs:[0]
    add esp, 8
    BR_CALL(0)
    ret
// SuperCam::MotionCubic: one cubic step of the value and its velocity towards the desired value
// by the lag t (M(t) of smoothing.cpp). The host's head loads the lag, squares it and loads the
// value; the step itself is the stand-in's, given what the head loaded. Nothing stays on the x87
// stack; EBX, ESI, EDI and EBP are kept.
CODE_AT(0x420450)
.globl _host_MotionCubic
_host_MotionCubic:
    .byte 0xD9, 0x44, 0x24, 0x0C                    // fld dword ptr [esp+0Ch]: the lag
    .byte 0xD8, 0x4C, 0x24, 0x0C                    // fmul dword ptr [esp+0Ch]
    .byte 0xD9, 0x01                                // fld dword ptr [ecx]: the value
    sub esp, 8
    fstp dword ptr [esp]                            // the value as loaded
    fstp dword ptr [esp+4]                          // the lag squared
    push dword ptr [esp+4]
    push dword ptr [esp+4]
    push dword ptr [esp+0x1C]                       // the lag
    push dword ptr [esp+0x1C]                       // the desired value
    push eax
    push ecx
    SMOOTH_CALL(0)
    add esp, 32
CODE_NOPS_TO(0x4204AC)
    .byte 0xC2, 0x0C, 0x00                          // ret 0Ch
// What another build of the game has beside it, for the scenarios that make the routine or a
// caller differ and still run: the routine's end one jump further on, and a caller's thunk.
CODE_AT(0x4204B0)
    ret 0xC
CODE_AT(0x4204B8)
    jmp _host_MotionCubic

// The first of the listed callers' cameras, cdecl (values): six smoothed values.
CODE_AT(0x420710)
.globl _host_Cam_SmoothA
_host_Cam_SmoothA:
    CUBIC_GROUP_BEGIN
CODE_NOPS_TO(0x42072B)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x420743)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x42075B)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x4207B7)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x4207CF)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x4207E7)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_GROUP_END

// FollowCam's intersect radius (its method table's +0x34): the distance at +0x154.
CODE_AT(0x422000)
.globl _host_FollowCam_IntersectRadius
_host_FollowCam_IntersectRadius:
    .byte 0xD9, 0x81, 0x54, 0x01, 0x00, 0x00        // fld dword ptr [ecx+154h]
    ret
// The same method where another build of the game has it.
CODE_AT(0x422010)
.globl _host_FollowCam_IntersectRadius_elsewhere
_host_FollowCam_IntersectRadius_elsewhere:
    .byte 0xD9, 0x81, 0x54, 0x01, 0x00, 0x00        // fld dword ptr [ecx+154h]
    ret

// The wall push, cdecl (push): the camera's distance (+0) moves towards the wall's (+4) by the
// smoothstep s = (3 - 2v)v^2 of the host's fixed constant v at 617BE8h a step.
#define WALL_PUSH_STEP \
    fxch st(2); fadd st(0), st(0); fchs; fld1; faddp st(1), st(0); fld1; faddp st(1), st(0); fld1; \
    faddp st(1), st(0); fmulp st(1), st(0); fstp st(1); fld dword ptr [esi+4]; fsub dword ptr [esi]; \
    fmulp st(1), st(0); fadd dword ptr [esi]; fstp dword ptr [esi]
CODE_AT(0x4228E0)
.globl _host_Cam_WallPushA
_host_Cam_WallPushA:
    push esi
    mov esi, [esp+8]
    SITE_MARK
CODE_NOPS_TO(0x4228FA)
    .byte 0xD9, 0x05                                // fld dword ptr [617BE8h]: v
    .long _host_WallPushLag
    .byte 0xD9, 0xC0                                // fld st(0)
    .byte 0xD8, 0xC9                                // fmul st, st(1)
    .byte 0xD9, 0xC0                                // fld st(0)
    SITE_CHECK(57)
    WALL_PUSH_STEP
    pop esi
    ret

CODE_AT(0x422AD0)
.globl _host_FollowCam_SetTarget
_host_FollowCam_SetTarget:
    .byte 0x56                                      // push esi
    .byte 0x57                                      // push edi
    .byte 0x8B, 0xF9                                // mov edi, ecx: the camera
    .byte 0x8B, 0x4C, 0x24, 0x0C                    // mov ecx, [esp+0Ch]: the target
    push ecx
    push edi
    CAMERA_CALL(0)
    add esp, 8
    mov eax, edi
    mov edx, dword ptr [esp+12]
    mov ecx, 0x0C0C0C0C
    pop edi
    pop esi
    push 0x8D7
    popfd
    ret 4

// The second, cdecl (values): six smoothed values, the last three aimed ahead by the fix.
CODE_AT(0x423330)
.globl _host_Cam_SmoothB
_host_Cam_SmoothB:
    CUBIC_GROUP_BEGIN
CODE_NOPS_TO(0x42334D)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x423365)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x423383)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x4234B6)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x4234D1)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x4234E8)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_GROUP_END

// The third, cdecl (values): six smoothed values.
CODE_AT(0x424760)
.globl _host_Cam_SmoothC
_host_Cam_SmoothC:
    CUBIC_GROUP_BEGIN
CODE_NOPS_TO(0x424780)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x42479C)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x4247B4)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x42480C)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x424828)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x424840)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_GROUP_END

// RailCam's two updates, cdecl (camera), each calling RailCam::FinalizeRailPosition with the
// camera in ESI.
CODE_AT(0x425130)
.globl _host_RailCam_UpdateA
_host_RailCam_UpdateA:
    push esi
    mov esi, [esp+8]
    SITE_MARK
CODE_NOPS_TO(0x42513D)
    call _host_RailCam_FinalizeRailPosition         // E8 0E 04 00 00
    SITE_CHECK(5)
    pop esi
    ret

CODE_AT(0x425510)
.globl _host_RailCam_UpdateB
_host_RailCam_UpdateB:
    push esi
    mov esi, [esp+8]
    SITE_MARK
CODE_NOPS_TO(0x425521)
    call _host_RailCam_FinalizeRailPosition         // E8 2A 00 00 00
    SITE_CHECK(6)
    pop esi
    ret

// RailCam::FinalizeRailPosition, the camera in ESI: it moves toward its target by at most its
// catch-up step (+0x344); no stack argument.
CODE_AT(0x425550)
.globl _host_RailCam_FinalizeRailPosition
_host_RailCam_FinalizeRailPosition:
    .byte 0x51                                      // push ecx
    .byte 0x8A, 0x46, 0x08                          // mov al, [esi+8]: the rail's on
    .byte 0x53                                      // push ebx
    .byte 0xB3, 0x01                                // mov bl, 1
    push esi
    CAR_CALL(kCarRailFinalize)
    add esp, 4
    pop ebx
    pop ecx
    ret

// ReverseCam::Update, cdecl (camera, how far the car backed this step): the camera steps aside
// by the distance x its factor (+0x11C), at most 1, kept at +0x120. The distance is at +0x14 of
// its frame.
CODE_AT(0x426120)
.globl _host_ReverseCam_Update
_host_ReverseCam_Update:
    push esi
    mov esi, [esp+8]
    sub esp, 0x18
    mov eax, [esp+0x24]
    mov [esp+0x14], eax
    SITE_MARK
CODE_NOPS_TO(0x426136)
    .byte 0xD9, 0x44, 0x24, 0x14                    // fld dword ptr [esp+14h]
    .byte 0xD8, 0x8E, 0x1C, 0x01, 0x00, 0x00        // fmul dword ptr [esi+11Ch]
    .byte 0xD8, 0x15                                // fcom dword ptr [617BF4h]: 1.0
    .long _host_One
    SITE_CHECK(7)
    fnstsw ax
    test ah, 1
    jnz 1f                                          // below 1: as it is
    fstp st(0)
    fld dword ptr [_host_One]
1:  fstp dword ptr [esi+0x120]
    add esp, 0x18
    pop esi
    ret

// The fourth, cdecl (values): six smoothed values.
CODE_AT(0x426230)
.globl _host_Cam_SmoothD
_host_Cam_SmoothD:
    CUBIC_GROUP_BEGIN
CODE_NOPS_TO(0x426257)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x42626F)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x426287)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x4262F1)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x426309)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x426321)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_GROUP_END

// The fifth, cdecl (values): three smoothed values.
CODE_AT(0x426CB0)
.globl _host_Cam_SmoothE
_host_Cam_SmoothE:
    CUBIC_GROUP_BEGIN
CODE_NOPS_TO(0x426CCE)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x426CE6)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x426CFE)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_GROUP_END

// The ease-in clock, cdecl (clock): {the integer 16 at +0, the step factor (step x 60) at +4, the
// clock's ms at +8}: the clock adds the integer part of 16 x the factor a step, through the host's
// float-to-integer routine 5C936Ch, which pops ST0 and answers in EAX.
CODE_AT(0x427500)
.globl _host_Cam_EaseIn
_host_Cam_EaseIn:
    push esi
    mov esi, [esp+8]
    sub esp, 0x44
    mov eax, [esi]
    mov [esp+0x40], eax
    fld dword ptr [esi+4]
    SITE_MARK
CODE_NOPS_TO(0x427522)
    .byte 0xDB, 0x44, 0x24, 0x40                    // fild dword ptr [esp+40h]
    .byte 0xD8, 0xC9                                // fmul st, st(1)
    .byte 0xE8                                      // call 5C936Ch
    .long _host_FloatToInt - . - 4
    SITE_CHECK(58)
    fstp st(0)
    add dword ptr [esi+8], eax
    add esp, 0x44
    pop esi
    ret

// Two filters of no listed caller, cdecl (values): the zoom, whose lag is the host's own, not
// scaled to the step (its call at 4277C8h, back at 4277CDh), and a filter whose velocity the host
// zeroes before every step.
CODE_AT(0x4277A0)
.globl _host_Cam_Filters
_host_Cam_Filters:
    CUBIC_GROUP_BEGIN
CODE_NOPS_TO(0x4277C8)
    call _host_MotionCubic
    CUBIC_NEXT
CODE_NOPS_TO(0x4277E8)
    call _host_MotionCubic
    CUBIC_GROUP_END

// WalkerCam's intersect radius: the distance it stands at, +0x134.
CODE_AT(0x42ABB0)
.globl _host_WalkerCam_IntersectRadius
_host_WalkerCam_IntersectRadius:
    .byte 0xD9, 0x81, 0x34, 0x01, 0x00, 0x00        // fld dword ptr [ecx+134h]
    ret
CODE_AT(0x42ABC0)
.globl _host_WalkerCam_IntersectRadius_elsewhere
_host_WalkerCam_IntersectRadius_elsewhere:
    .byte 0xD9, 0x81, 0x34, 0x01, 0x00, 0x00        // fld dword ptr [ecx+134h]
    ret

// WalkerCam::Update's fall test, cdecl (fall): {the drop at +0, the verdict at +4}: the target
// is falling when the drop is below -1.0 (617C00h).
CODE_AT(0x42AF00)
.globl _host_WalkerCam_FallTest
_host_WalkerCam_FallTest:
    push esi
    mov esi, [esp+8]
    sub esp, 0x68
    mov eax, [esi]
    mov [esp+0x64], eax
    xor eax, eax
    SITE_MARK
CODE_NOPS_TO(0x42AF31)
    .byte 0xD9, 0x44, 0x24, 0x64                    // fld dword ptr [esp+64h]: the drop
    .byte 0xD8, 0x1D                                // fcomp dword ptr [617C00h]: -1.0
    .long _host_FallLimit
    .byte 0xDF, 0xE0                                // fnstsw ax
    SITE_CHECK(60)
    test ah, 1
    setnz al
    movzx eax, al
    mov [esi+4], eax
    add esp, 0x68
    pop esi
    ret

// WalkerCam::Update's smoothing, cdecl (values): three smoothed values, the first and the last
// aimed ahead by the fix.
CODE_AT(0x42AF78)
.globl _host_Cam_SmoothF
_host_Cam_SmoothF:
    CUBIC_GROUP_BEGIN
CODE_NOPS_TO(0x42AF93)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x42AFAB)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x42AFBF)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_GROUP_END

CODE_AT(0x42B580)
.globl _host_WalkerCam_SetTarget
_host_WalkerCam_SetTarget:
    .byte 0x6A, 0xFF                                // push -1
    .byte 0x68, 0x10, 0x34, 0x5E, 0x00              // push 5E3410h: the frame's handler
    .byte 0x64, 0xA1, 0x00, 0x00, 0x00, 0x00        // mov eax, fs:[0]
    push eax
    .byte 0x64, 0x89, 0x25, 0x00, 0x00, 0x00, 0x00  // mov fs:[0], esp
    push esi
    mov esi, ecx                                    // the camera
    push dword ptr [esp+20]                         // the target
    push esi
    CAMERA_CALL(1)
    add esp, 8
    mov eax, esi
    mov edx, dword ptr [esp+20]
    pop esi
    mov ecx, dword ptr [esp]
    .byte 0x64, 0x89, 0x0D, 0x00, 0x00, 0x00, 0x00  // mov fs:[0], ecx
    mov ecx, 0x0C0C0C0C
    add esp, 12
    push 0x8D7
    popfd
    ret 4

// WalkerCam::UpdatePositionNormal's stick turn, cdecl (turn): {the turn rate at +0 (the walker's
// +10Ch), the stick at +4, the host's step factor (step x 60) at +8, the turn at +12}: the turn
// this step is rate x stick x factor.
CODE_AT(0x42BE70)
.globl _host_WalkerCam_StickTurn
_host_WalkerCam_StickTurn:
    push edi
    push esi
    mov esi, [esp+12]
    sub esp, 0xEC
    lea edi, [esi-0x10C]
    mov eax, [esi+4]
    mov [esp+0x10], eax
    mov eax, [esi+8]
    mov [esp+0xE8], eax
    mov dword ptr [esp+0x30], 0x8000002A
    SITE_MARK
CODE_NOPS_TO(0x42BEB1)
    .byte 0xD9, 0x87, 0x0C, 0x01, 0x00, 0x00        // fld dword ptr [edi+10Ch]: the rate
    .byte 0x8B, 0x4C, 0x24, 0x30                    // mov ecx, [esp+30h]
    .byte 0xD8, 0x4C, 0x24, 0x10                    // fmul dword ptr [esp+10h]: the stick
    .byte 0x8B, 0xD1                                // mov edx, ecx
    .byte 0x81, 0xE2, 0xFF, 0xFF, 0xFF, 0x7F        // and edx, 7FFFFFFFh
    .byte 0xD8, 0x8C, 0x24, 0xE8, 0x00, 0x00, 0x00  // fmul dword ptr [esp+0E8h]: the step factor
    .byte 0x89, 0x4C, 0x24, 0x70                    // mov [esp+70h], ecx
    SITE_CHECK(61)
    fstp dword ptr [esi+12]
    add esp, 0xEC
    pop esi
    pop edi
    ret

// WalkerCam::UpdatePositionNormal's smoothing, cdecl (values): five smoothed values, the third
// the walker's turn (back at 42C2F2h).
CODE_AT(0x42BF90)
.globl _host_Cam_SmoothG
_host_Cam_SmoothG:
    CUBIC_GROUP_BEGIN
CODE_NOPS_TO(0x42BFB1)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x42C160)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x42C2ED)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x42C305)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_NEXT
CODE_NOPS_TO(0x42C31D)
    call _host_MotionCubic                          // E8 to 0x420450
    CUBIC_GROUP_END

// The walker camera's wall push, as the first (WALL_PUSH_STEP).
CODE_AT(0x42C6A0)
.globl _host_Cam_WallPushB
_host_Cam_WallPushB:
    push esi
    mov esi, [esp+8]
    SITE_MARK
CODE_NOPS_TO(0x42C6B9)
    .byte 0xD9, 0x05                                // fld dword ptr [617BE8h]: v
    .long _host_WallPushLag
    .byte 0xD9, 0xC0                                // fld st(0)
    .byte 0xD8, 0xC9                                // fmul st, st(1)
    .byte 0xD9, 0xC0                                // fld st(0)
    SITE_CHECK(62)
    WALL_PUSH_STEP
    pop esi
    ret

// ---------------- the level: its heaps, zone-file loads, entities, billboards and dumps.
// The stand-in's own side of each is in level.cpp, reached through _standin_level_calls.

// Each level site below is followed by a call of _standin_level_probe where the host's code
// goes on after it: what the site left (every register, the flags, the stack, the x87 depth),
// which level.cpp compares with what its caller set up.

// LoadingContext::OnStop: the level has loaded; its call at 43021Ah plays the opening shot.
// cdecl, no arguments, from the stand-in's level load (bonus_replay.cpp).
CODE_AT(0x430210)
.globl _host_LoadingContext_OnStop
_host_LoadingContext_OnStop:
    push ebx
    push esi
    push edi
    CODE_NOPS_TO(0x43021A)
    .byte 0xE8                                      // call 41F950h
    .long _host_PlayOpeningShot - . - 4
    pop edi
    pop esi
    pop ebx
    ret
// LoadingGameplayContext::OnUpdate, thiscall (elapsed ms): the loading context's object at +4
// is asked through its +3Ch (the load's progress; it asks for the level's context when the load
// is done), then the context's own step (loading.cpp records both).
CODE_AT(0x4314A0)
.globl _host_LoadingGameplayContext_OnUpdate
_host_LoadingGameplayContext_OnUpdate:
    push esi
    mov esi, ecx
    push edi
    mov eax, dword ptr [esi+4]                      // the loading object
    CODE_NOPS_TO(0x4314B9)
    .byte 0x8B, 0x7C, 0x24, 0x0C                    // mov edi, [esp+0Ch]: the elapsed ms
    .byte 0x8B, 0x10                                // mov edx, [eax]
    .byte 0x57                                      // push edi
    .byte 0x8B, 0xC8                                // mov ecx, eax
    .byte 0xFF, 0x52, 0x3C                          // call [edx+3Ch]
    .byte 0x57                                      // push edi
    .byte 0x8B, 0xCE                                // mov ecx, esi
    .byte 0xE8                                      // call: the context's own step
    .long host_LoadingContext_Step - . - 4
    pop edi
    pop esi
    ret 4
// The context's own step, thiscall (elapsed ms).
host_LoadingContext_Step:
    push dword ptr [esp+4]
    push ecx
    LOADING_CALL(kLoadingContextStep)
    add esp, 8
    ret 4

// The event manager: GetEventManager answers it, TriggerEvent sends an event to it (the manager
// in EDX where the caller has it; the event and its parameter on the stack, popped). The rate
// fix's world hears every event (the horn among them), the sound the traffic sound event (0E4h:
// a car asks for a traffic sound player).
CODE_AT(0x4329A0)
.globl _host_GetEventManager
_host_GetEventManager:
    mov eax, dword ptr [_host_EventManager]
    ret
CODE_AT(0x432AD0)
.globl _host_TriggerEvent
_host_TriggerEvent:
    .byte 0x53                                      // push ebx
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0x6C, 0x24, 0x0C                    // mov ebp, [esp+0Ch]: the event
.globl _host_TriggerEvent_after_head
_host_TriggerEvent_after_head:
    mov ebx, [esp+16]                               // its parameter
    // The stand-in's record of every event sent (lines.cpp reads it): the manager, the event and
    // its parameter, the latest 32.
    mov eax, dword ptr [_standin_trigger_count]
    and eax, 31
    imul eax, eax, 12
    mov [_standin_trigger_seen + eax], edx
    mov [_standin_trigger_seen + eax + 4], ebp
    mov [_standin_trigger_seen + eax + 8], ebx
    inc dword ptr [_standin_trigger_count]
    push ebx
    push ebp
    push edx
    CAR_CALL(kCarHornEvent)
    add esp, 12
    push ebx
    push ebp
    SOUND_CALL(kSoundEvent)
    add esp, 8
    pop ebp
    pop ebx
    ret 8

// The game flow's change of context, stdcall (the context): 8 the level reloaded in full
// (QuitGame's full path), 10 the tip screen (the tutorial manager's queue, with ESI the manager
// and CL the flag byte as the queue loaded it). The tip screen's stand-in is told the manager,
// CL and the id (tutorial.cpp); any other context goes to the bonus replay's (bonus_replay.cpp).
CODE_AT(0x432D50)
.globl _host_FullReload
.globl _host_ShowTutorialScreen
_host_FullReload:
_host_ShowTutorialScreen:
    cmp dword ptr [esp+4], 10
    jne 2f
    mov eax, dword ptr [_standin_tutorial_calls + 4 * 0]
    test eax, eax
    jz 1f
    movzx edx, cl
    push dword ptr [esp+4]                          // the screen id
    push edx                                        // CL
    push esi                                        // the manager
    call eax
    add esp, 12
1:  ret 4
2:  push dword ptr [esp+4]
    BR_CALL(12)
    add esp, 4
    ret 4

// GameFlow::OnTimerDone, thiscall (elapsed ms): a switch when the next context differs from the
// current one (the stand-in is told the flow, the current context's object and both numbers,
// then the current becomes the next); otherwise an update of the current context (up to 0Bh)
// through its object's +8 with the elapsed ms.
CODE_AT(0x432E00)
.globl _host_GameFlow_OnTimerDone
_host_GameFlow_OnTimerDone:
    push esi
    push edi
    mov edi, ecx
    CODE_NOPS_TO(0x432E1C)
    .byte 0x8B, 0x47, 0x08                          // mov eax, [edi+8]: the current context
    .byte 0x8B, 0x57, 0x0C                          // mov edx, [edi+0Ch]: the next
    .byte 0x3B, 0xC2                                // cmp eax, edx
    .byte 0x74, 0x1E                                // je 432E44h
    .byte 0x8B, 0x4C, 0x87, 0x20                    // mov ecx, [edi+eax*4+20h]: its object
    jmp flow_switch
    CODE_NOPS_TO(0x432E44)
    .byte 0x8B, 0x47, 0x08                          // mov eax, [edi+8]
    .byte 0x83, 0xF8, 0x0B                          // cmp eax, 0Bh
    ja flow_done
    mov ecx, dword ptr [edi+eax*4+0x20]
    test ecx, ecx
    jz flow_done
    push dword ptr [esp+12]                         // the elapsed ms
    mov eax, dword ptr [ecx]
    call dword ptr [eax+8]
flow_done:
    pop edi
    pop esi
    ret 4
flow_switch:
    push edx
    push eax
    push ecx
    push edi
    LOADING_CALL(kLoadingSwitch)
    add esp, 16
    mov eax, dword ptr [edi+12]
    mov dword ptr [edi+8], eax
    jmp flow_done

// ---------------- the front end's key map (tutorial.h): the builder maps the front end's keys to
// its actions on the two maps at ESI+0x18 and ESI+0x1C (their method +0x18: key, a modifier,
// the action); F1 (3Bh) is action 21h, Disable Tutorials. A mode above 3 maps nothing (its own
// return, before the mappings: the last mapping's return is part of the patched site). The maps
// the tests make keep what they are given through _host_KeyMap_Map.
CODE_AT(0x438730)
host_FrontEnd_BuildKeyMap:
    .byte 0x8B, 0x46, 0x08                          // mov eax, [esi+8]: the mode
    .byte 0x83, 0xF8, 0x03                          // cmp eax, 3
    .byte 0x0F, 0x87                                // ja: nothing to map
    .long 0x4387E0 - 0x43873C
    jmp 2f
    CODE_NOPS_TO(0x4387E0)
    ret
    CODE_NOPS_TO(0x4387EC)
2:
    .byte 0x8B, 0x4E, 0x1C                          // mov ecx, [esi+1Ch]
    .byte 0x8B, 0x11                                // mov edx, [ecx]
    .byte 0x6A, 0x21                                // push 21h: Disable Tutorials
    .byte 0x6A, 0x00                                // push 0
    .byte 0x6A, 0x3B                                // push 3Bh: F1
    .byte 0xFF, 0x52, 0x18                          // call [edx+18h]
    CODE_NOPS_TO(0x43886A)
    .byte 0x8B, 0x4E, 0x18                          // mov ecx, [esi+18h]
    .byte 0x8B, 0x01                                // mov eax, [ecx]
    .byte 0x6A, 0x1B                                // push 1Bh
    .byte 0x6A, 0x00                                // push 0
    .byte 0x6A, 0x31                                // push 31h
    .byte 0xFF, 0x50, 0x18                          // call [eax+18h]
    CODE_NOPS_TO(0x4388E8)
    .byte 0x8B, 0x4E, 0x18                          // mov ecx, [esi+18h]
    .byte 0x8B, 0x11                                // mov edx, [ecx]
    .byte 0x6A, 0x1E                                // push 1Eh
    .byte 0x6A, 0x03                                // push 3
    .byte 0x6A, 0x20                                // push 20h
    .byte 0xFF, 0x52, 0x18                          // call [edx+18h]
    .byte 0xC3                                      // ret (0x4388F6)
// The host's code building its key map, cdecl (front end): ESI the front end, as its caller has
// it; EBX and EDI hold values of the caller's that the stand-in is told after the build.
.globl _host_BuildFrontEndKeyMap
_host_BuildFrontEndKeyMap:
    push esi
    push edi
    push ebx
    mov esi, [esp+16]
    mov edi, 0x5EED0001
    mov ebx, 0x5EED0002
    call host_FrontEnd_BuildKeyMap
    mov dword ptr [_standin_keymap_regs], esi
    mov dword ptr [_standin_keymap_regs + 4], edi
    mov dword ptr [_standin_keymap_regs + 8], ebx
    pop ebx
    pop edi
    pop esi
    ret
// A key map's method +0x18, thiscall (key, modifier, action), popped: kept in the record of
// mappings (the map, the key, the modifier, the action).
.globl _host_KeyMap_Map
_host_KeyMap_Map:
    mov eax, dword ptr [_standin_keymap_count]
    and eax, 31
    shl eax, 4
    add eax, offset _standin_keymap_seen
    mov [eax], ecx
    mov edx, [esp+4]
    mov [eax+4], edx
    mov edx, [esp+8]
    mov [eax+8], edx
    mov edx, [esp+12]
    mov [eax+12], edx
    inc dword ptr [_standin_keymap_count]
    ret 12

// ---------------- the LoadingManager's request queue: 200 entries of 148 bytes from the manager
// + 4, each the name of the file asked for (up to 147 characters, zero-filled; an entry whose
// first byte is zero is skipped: taken or cancelled), the head at +0x73A4, the tail at +0x73A8,
// the loading flag at +0x73AC. The entries are reached only through this code: an entry's
// address is its slot x 148 (imul, at 16 sites) plus the manager + 4, and every step round the
// ring is a modulus by 200 (the divisor's dword followed by the division, at 6). Thiscall, ECX
// the manager; the stand-in's level (level.cpp) queues, takes, counts and cancels through them.
//
// QueueRequest (name): EAX 1 when queued, 0 when the ring is full. ret 4.
CODE_AT(0x43E3B0)
.globl _host_LoadingManager_QueueRequest
_host_LoadingManager_QueueRequest:
    push ebx
    push esi
    push edi
    mov esi, ecx
    mov ebx, dword ptr [esp+16]                     // the name
    mov edi, dword ptr [esi+0x73A8]                 // the tail
    lea eax, [edi+1]
    xor edx, edx
    CODE_NOPS_TO(0x43E3CF)
    .byte 0x69, 0xFF, 0x94, 0x00, 0x00, 0x00        // imul edi, edi, 148: the name written
    .byte 0x03, 0xFE                                // add edi, esi: the tail's entry at edi + 4
    CODE_NOPS_TO(0x43E3D7)
    .byte 0xB9, 0xC8, 0x00, 0x00, 0x00              // mov ecx, 200
    .byte 0xF7, 0xF1                                // div ecx: EDX the next tail
    mov ecx, dword ptr [esi+0x73A8]
    CODE_NOPS_TO(0x43E3EC)
    .byte 0x69, 0xC9, 0x94, 0x00, 0x00, 0x00        // imul ecx, ecx, 148: the entry's last byte
    mov eax, dword ptr [esi+0x73A8]
    CODE_NOPS_TO(0x43E3FB)
    .byte 0x69, 0xC0, 0x94, 0x00, 0x00, 0x00        // imul eax, eax, 148: the bytes after the name
    jmp host_LoadingManager_QueueRequest_tail

// TakeNext: the head's request leaves the queue; its name to 0x6CFC78 and the entry cleared. EAX
// 0 when the queue was empty, 1 taken, 2 skipped (cancelled, or not a name).
CODE_AT(0x43E410)
.globl _host_LoadingManager_TakeNext
_host_LoadingManager_TakeNext:
    push ebx
    push esi
    push edi
    push ebp
    mov esi, ecx
    mov ecx, dword ptr [esi+0x73A4]                 // the head
    cmp ecx, dword ptr [esi+0x73A8]
    je host_LoadingManager_TakeNext_empty
    lea eax, [ecx+1]
    xor edx, edx
    CODE_NOPS_TO(0x43E42E)
    .byte 0xBB, 0xC8, 0x00, 0x00, 0x00              // mov ebx, 200
    .byte 0xF7, 0xF3                                // div ebx: EDX the next head
    CODE_NOPS_TO(0x43E435)
    .byte 0x69, 0xC9, 0x94, 0x00, 0x00, 0x00        // imul ecx, ecx, 148: the name, copied out
    lea edi, [ecx+esi+4]
    mov ebp, dword ptr [esi+0x73A4]
    mov dword ptr [esi+0x73A4], edx                 // the head moves on, whatever the entry holds
    mov ecx, ebp
    CODE_NOPS_TO(0x43E462)
    .byte 0x69, 0xC9, 0x94, 0x00, 0x00, 0x00        // imul ecx, ecx, 148: the name's first byte
    movzx ebx, byte ptr [ecx+esi+4]
    mov edx, ebp
    CODE_NOPS_TO(0x43E475)
    .byte 0x69, 0xD2, 0x94, 0x00, 0x00, 0x00        // imul edx, edx, 148: the entry's last byte
    movzx eax, byte ptr [edx+esi+0x97]
    push eax
    mov ecx, ebp
    CODE_NOPS_TO(0x43E491)
    .byte 0x69, 0xC9, 0x94, 0x00, 0x00, 0x00        // imul ecx, ecx, 148: bytes 0-3 cleared
    lea ecx, [ecx+esi+4]
    push ecx
    mov eax, ebp
    CODE_NOPS_TO(0x43E4A8)
    .byte 0x69, 0xC0, 0x94, 0x00, 0x00, 0x00        // imul eax, eax, 148: bytes 4-73 cleared
    lea eax, [eax+esi+4]
    push eax
    mov edx, ebp
    CODE_NOPS_TO(0x43E4C0)
    .byte 0x69, 0xD2, 0x94, 0x00, 0x00, 0x00        // imul edx, edx, 148: bytes 74-146 cleared
    lea edx, [edx+esi+4]
    push edx
    mov eax, ebp
    CODE_NOPS_TO(0x43E4E9)
    .byte 0x69, 0xC0, 0x94, 0x00, 0x00, 0x00        // imul eax, eax, 148: byte 147 cleared
    lea eax, [eax+esi+4]
    push eax
    jmp host_LoadingManager_TakeNext_tail

// CountQueued: the requests waiting, (tail - head) mod 200. EAX.
CODE_AT(0x43E500)
.globl _host_LoadingManager_CountQueued
_host_LoadingManager_CountQueued:
    push ebx
    mov eax, dword ptr [ecx+0x73A8]
    sub eax, dword ptr [ecx+0x73A4]
    cdq
    CODE_NOPS_TO(0x43E524)
    .byte 0xBB, 0xC8, 0x00, 0x00, 0x00              // mov ebx, 200
    .byte 0xF7, 0xFB                                // idiv ebx
    test edx, edx
    jns 1f
    add edx, ebx
1:  mov eax, edx
    pop ebx
    ret

// IsFull: EAX 1 when the next request would meet the head.
CODE_AT(0x43E570)
.globl _host_LoadingManager_IsFull
_host_LoadingManager_IsFull:
    push ebx
    mov eax, dword ptr [ecx+0x73A8]
    inc eax
    xor edx, edx
    CODE_NOPS_TO(0x43E585)
    .byte 0xBB, 0xC8, 0x00, 0x00, 0x00              // mov ebx, 200
    .byte 0xF7, 0xF3                                // div ebx
    xor eax, eax
    cmp edx, dword ptr [ecx+0x73A4]
    sete al
    pop ebx
    ret

// IsQueued (name): EAX 1 when a queued request names that file. ret 4.
CODE_AT(0x43E660)
.globl _host_LoadingManager_IsQueued
_host_LoadingManager_IsQueued:
    push ebx
    push esi
    push edi
    push ebp
    mov ebx, ecx
    mov ebp, dword ptr [esp+20]
    mov edi, dword ptr [ebx+0x73A4]
    jmp host_LoadingManager_IsQueued_check
host_LoadingManager_IsQueued_step:
    lea eax, [edi+1]
    xor edx, edx
    CODE_NOPS_TO(0x43E67B)
    .byte 0xB9, 0xC8, 0x00, 0x00, 0x00              // mov ecx, 200
    .byte 0xF7, 0xF1                                // div ecx
    mov edi, edx
host_LoadingManager_IsQueued_check:
    cmp edi, dword ptr [ebx+0x73A8]
    je host_LoadingManager_IsQueued_no
    mov esi, edi
    CODE_NOPS_TO(0x43E696)
    .byte 0x69, 0xF6, 0x94, 0x00, 0x00, 0x00        // imul esi, esi, 148: the name compared
    lea esi, [esi+ebx+4]
    mov edx, edi
    CODE_NOPS_TO(0x43E6B0)
    .byte 0x69, 0xD2, 0x94, 0x00, 0x00, 0x00        // imul edx, edx, 148: a cancelled entry skipped
    cmp byte ptr [edx+ebx+4], 0
    je host_LoadingManager_IsQueued_step
    xor ecx, ecx
1:  mov al, byte ptr [esi+ecx]
    cmp al, byte ptr [ebp+ecx]
    jne host_LoadingManager_IsQueued_step
    inc ecx
    test al, al
    jnz 1b
    mov eax, 1
    jmp 9f
host_LoadingManager_IsQueued_no:
    xor eax, eax
9:  pop ebp
    pop edi
    pop esi
    pop ebx
    ret 4

// CancelSlot (slot): a queued request is cancelled, and skipped when its turn comes. EAX 1 when
// the slot held a queued request. ret 4.
CODE_AT(0x43E6F0)
.globl _host_LoadingManager_CancelSlot
_host_LoadingManager_CancelSlot:
    push esi
    mov esi, ecx
    mov ecx, dword ptr [esp+8]
    mov edx, ecx
    CODE_NOPS_TO(0x43E6FC)
    .byte 0x69, 0xC9, 0x94, 0x00, 0x00, 0x00        // imul ecx, ecx, 148: the name read
    xor eax, eax
    cmp byte ptr [ecx+esi+4], 0
    setne al
    CODE_NOPS_TO(0x43E70F)
    .byte 0x69, 0xD2, 0x94, 0x00, 0x00, 0x00        // imul edx, edx, 148: its first byte cleared
    test eax, eax
    jz 9f
    mov byte ptr [edx+esi+4], 0
    mov ecx, dword ptr [esp+8]
    CODE_NOPS_TO(0x43E743)
    .byte 0x69, 0xC9, 0x94, 0x00, 0x00, 0x00        // imul ecx, ecx, 148: its first dword cleared
    mov dword ptr [ecx+esi+4], 0
9:  pop esi
    ret 4

// CancelRequest (name): the first queued request of that file cancelled. EAX 1 when one was.
// ret 4.
CODE_AT(0x43E830)
.globl _host_LoadingManager_CancelRequest
_host_LoadingManager_CancelRequest:
    push ebx
    push esi
    push edi
    push ebp
    mov ebx, ecx
    mov ebp, dword ptr [esp+20]
    mov edi, dword ptr [ebx+0x73A4]
host_LoadingManager_CancelRequest_check:
    cmp edi, dword ptr [ebx+0x73A8]
    je host_LoadingManager_CancelRequest_none
    mov ecx, edi
    CODE_NOPS_TO(0x43E854)
    .byte 0x69, 0xC9, 0x94, 0x00, 0x00, 0x00        // imul ecx, ecx, 148: the name compared
    lea esi, [ecx+ebx+4]
    lea eax, [edi+1]
    xor edx, edx
    CODE_NOPS_TO(0x43E865)
    .byte 0xB9, 0xC8, 0x00, 0x00, 0x00              // mov ecx, 200
    .byte 0xF7, 0xF1                                // div ecx: EDX the next slot
    xor ecx, ecx
1:  mov al, byte ptr [esi+ecx]
    cmp al, byte ptr [ebp+ecx]
    jne 2f
    inc ecx
    test al, al
    jnz 1b
    push edi
    mov ecx, ebx
    call _host_LoadingManager_CancelSlot
    jmp 9f
2:  mov edi, edx
    jmp host_LoadingManager_CancelRequest_check
host_LoadingManager_CancelRequest_none:
    xor eax, eax
9:  pop ebp
    pop edi
    pop esi
    pop ebx
    ret 4

// TakeNext's end: the name copied out, the entry cleared in its four spans, then what the entry
// held decides. On the stack: the four spans' entries (the last first), the entry's last byte.
host_LoadingManager_TakeNext_tail:
    xor edx, edx
1:  mov al, byte ptr [edi+edx]
    mov byte ptr [_host_ZoneName+edx], al
    inc edx
    cmp edx, 148
    jb 1b
    mov byte ptr [_host_ZoneName+148], 0
    pop eax
    mov byte ptr [eax+147], 0
    pop eax
    mov edx, 74
2:  mov byte ptr [eax+edx], 0
    inc edx
    cmp edx, 147
    jb 2b
    pop eax
    mov edx, 4
3:  mov byte ptr [eax+edx], 0
    inc edx
    cmp edx, 74
    jb 3b
    pop eax
    mov dword ptr [eax], 0
    pop eax                                         // the entry's last byte as it was
    mov edx, 2
    test ebx, ebx                                   // cancelled
    jz 8f
    test eax, eax                                   // not a name the queue wrote
    jnz 8f
    mov edx, 1
8:  mov eax, edx
9:  pop ebp
    pop edi
    pop esi
    pop ebx
    ret
host_LoadingManager_TakeNext_empty:
    xor eax, eax
    jmp 9b

// QueueRequest's end: unless the ring is full, the name written (at most 147 characters), the
// bytes after it zeroed and the entry's last byte zero.
host_LoadingManager_QueueRequest_tail:
    lea eax, [eax+esi+4]
    lea ecx, [ecx+esi+4]
    cmp edx, dword ptr [esi+0x73A4]
    je 8f                                           // full: nothing written
    push edx
    mov byte ptr [ecx+147], 0
    xor ecx, ecx
1:  mov dl, byte ptr [ebx+ecx]
    mov byte ptr [edi+ecx+4], dl
    inc ecx
    test dl, dl
    jz 3f
    cmp ecx, 147
    jb 1b
    jmp 4f
3:  cmp ecx, 147
    jae 4f
    mov byte ptr [eax+ecx], 0
    inc ecx
    jmp 3b
4:  pop edx
    mov dword ptr [esi+0x73A8], edx
    mov eax, 1
    jmp 9f
8:  xor eax, eax
9:  pop edi
    pop esi
    pop ebx
    ret 4

// ---------------- the locator loader's free-car locator (freecars.cpp calls it on its loading
// thread), cdecl (name, manager, locator): the name in EBX and the manager in EAX, as the loader
// holds them, handed to ParkedCarManager's AddFreeCar (0x5099D0) in ECX and EDX with the locator
// pushed. EAX 1 when the stack and every register the call is to keep came back as they went in.
CODE_AT(0x43EE80)
.globl _host_FreeCarLocatorLoad
_host_FreeCarLocatorLoad:
    push ebx
    push esi
    push edi
    push ebp
    mov dword ptr [_standin_freecar_esp], esp
    mov ebx, dword ptr [esp+20]                     // the name
    mov eax, dword ptr [esp+24]                     // the manager
    push dword ptr [esp+28]                         // the locator
    mov esi, 0x51515151
    mov edi, 0x5D5D5D5D
    CODE_NOPS_TO(0x43EEA3)
    .byte 0x8B, 0xCB                                // mov ecx, ebx
    .byte 0x8B, 0xD0                                // mov edx, eax
    .byte 0xE8                                      // call AddFreeCar
    .long 0x5099D0 - 0x43EEAC
    xor eax, eax
    cmp esp, dword ptr [_standin_freecar_esp]
    jne 1f
    cmp esi, 0x51515151
    jne 1f
    cmp edi, 0x5D5D5D5D
    jne 1f
    cmp ebx, dword ptr [esp+20]
    jne 1f
    mov eax, 1
1:  pop ebp
    pop edi
    pop esi
    pop ebx
    ret

// ---------------- the music player's readiness, called by TriggerMusicEvent with the event in
// ESI: AL non-zero while the music system runs. The stand-in's side (music_cues.cpp) hears each
// event asked here and may answer 0. Keeps every register but EAX.
CODE_AT(0x441D80)
.globl _host_MusicSystemReady
_host_MusicSystemReady:
    push ecx
    push edx
    mov eax, MUSIC_CALL_SLOT(kMusicAsked)
    test eax, eax
    jz 1f
    push esi
    call eax
    add esp, 4
    jmp 2f
1:  mov al, 1
2:  pop edx
    pop ecx
    ret

// CreateHeap: allocator id in EDI, size in EBX. Keeps the size it made the heap with in the
// allocator's record of the heap table and returns the record.
CODE_AT(0x444DA0)
.globl _host_CreateHeap
_host_CreateHeap:
    .byte 0x51                                      // push ecx
    .byte 0x8B, 0xC7                                // mov eax, edi
    .byte 0x69, 0xC0, 0x08, 0x01, 0x00, 0x00        // imul eax, eax, 0x108
    call _standin_level_probe
    add eax, offset _host_heap_table
    mov dword ptr [eax], ebx
    pop ecx
    ret

// ---------------- the draw phase: characters, props, cars and mission arrows. These host
// functions are thiscall and pop the stack arguments their callers push, as many as the
// stand-in's option says (_host_draw_arg_bytes); the stand-in's side of each is in bodies.cpp,
// reached through _standin_body_calls.
#define BODY_CALL(slot) \
    mov eax, dword ptr [_standin_body_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
// What a draw function leaves its caller: EAX the complement of ECX as it stands here, EDX a
// fixed word, the carry and parity flags set and the zero, sign and overflow flags clear.
#define DRAW_RESULTS \
    mov eax, ecx; not eax; mov edx, 0x600DF1A6; or edx, edx; stc
// Returns popping the draw arguments, with EAX, EDX and the flags as they stand: the return
// address moves up into the last argument's slot, and the stack to it.
#define RETURN_POPPING_DRAW_ARGS \
    push eax; \
    mov eax, dword ptr [_host_draw_arg_bytes]; \
    mov ecx, dword ptr [esp+4]; \
    mov dword ptr [esp+eax+4], ecx; \
    mov ecx, dword ptr [esp]; \
    lea esp, [esp+eax+4]; \
    mov eax, ecx; \
    ret
// A host draw, cdecl (object, results[4]): the draw arguments pushed, ECX the object; then the
// call, and after it EAX, EDX, the flags and how far the stack is off where it was go to results.
#define DRAW_CALL_BEGIN \
    push ebx; push esi; push edi; \
    mov esi, dword ptr [esp+16]; \
    mov edi, dword ptr [esp+20]; \
    mov ebx, esp; \
    mov ecx, dword ptr [_host_draw_arg_bytes]; \
8:  test ecx, ecx; jz 7f; push 0x0A0A0A0A; sub ecx, 4; jmp 8b; \
7:  mov ecx, esi
#define DRAW_CALL_END \
    pushfd; pop dword ptr [edi+8]; \
    mov dword ptr [edi], eax; \
    mov dword ptr [edi+4], edx; \
    mov eax, ebx; sub eax, esp; mov dword ptr [edi+12], eax; \
    mov esp, ebx; \
    pop edi; pop esi; pop ebx; \
    ret

// The front end's allocator: stdcall (size), the block in EAX (bonus_replay.cpp).
CODE_AT(0x445600)
.globl _host_GuiAlloc
_host_GuiAlloc:
    push dword ptr [esp+4]
    BR_CALL(10)
    add esp, 4
    ret 4
// The heap stack's push, stdcall (the heap number, pushed by PushHeap; EAX the heap stack + 4):
// the stand-in's side records it (the stack, the heap, the depth at +0Ch before it), then the
// depth grows by one.
CODE_AT(0x4457F0)
.globl _host_HeapStack_Push
_host_HeapStack_Push:
    push eax
    mov ecx, [esp+8]
    sub eax, 4
    push ecx
    push eax
    DIAG_CALL(kDiagHeapPush)
    add esp, 8
    pop eax
    inc dword ptr [eax+8]
    ret 4
// PushHeap, stdcall (the heap stack), the heap number in EAX.
CODE_AT(0x445A70)
.globl _host_PushHeap
_host_PushHeap:
    .byte 0x50                                      // push eax: the heap
    .byte 0x8B, 0x44, 0x24, 0x08                    // mov eax, [esp+8]: the heap stack
    .byte 0x83, 0xC0, 0x04                          // add eax, 4
    .byte 0xE8                                      // call the heap stack's push
    .long 0x4457F0 - 0x445A7D
    ret 4
// 35 callers of PushHeap, 16 bytes each from 445B00h, stdcall (the heap stack, the heap): the
// call at +8, its return address at +13.
CODE_AT(0x445B00)
.globl _host_PushHeap_callers
_host_PushHeap_callers:
.rept 35
    mov eax, [esp+8]
    push dword ptr [esp+4]
    call _host_PushHeap
    ret 8
.endr

// An animated icon's update inside the physics step, cdecl (icon, elapsed ms): the ms as a
// float (2^32 added for a time at or above 2^31), handed to the icon's method +4 (this-call
// (ms, 1), ret 8); then, with the icon in EDI and the ms in EBX, the shadow block: the shadow
// controller at +0x18, when there is one, advanced the same way through its slot 3. Around the
// shadow block the caller keeps what it must find again (ANIM_MARK, ANIM_CHECK).
CODE_AT(0x446940)
.globl _host_Icon_Update
_host_Icon_Update:
    push ebx
    push edi
    mov ecx, [esp+12]
    mov ebx, [esp+16]
    mov edi, ecx
    sub esp, 12
    SITE_MARK
CODE_NOPS_TO(0x44695E)
    .byte 0x85, 0xDB                                // test ebx, ebx
    .byte 0x8B, 0x01                                // mov eax, [ecx]
    .byte 0x89, 0x5C, 0x24, 0x08                    // mov [esp+8], ebx
    .byte 0xDB, 0x44, 0x24, 0x08                    // fild dword ptr [esp+8]
    .byte 0x6A, 0x01                                // push 1
    .byte 0x7D, 0x06                                // jge +6
    .byte 0xD8, 0x05                                // fadd dword ptr [2^32]
    .long _host_TwoTo32
    SITE_CHECK(8)
    sub esp, 4
    fstp dword ptr [esp]
    call dword ptr [eax+4]
    ANIM_MARK
    jmp 2f
1:  ANIM_CHECK(2)
    add esp, 12
    pop edi
    pop ebx
    ret
2:
CODE_NOPS_TO(0x4469D4)
    .byte 0x8B, 0x4F, 0x18                          // mov ecx, [edi+18h]: the shadow controller
    .byte 0x85, 0xC9                                // test ecx, ecx
    .byte 0x74, 0x1D                                // jz 0x4469F8
    .byte 0x85, 0xDB                                // test ebx, ebx
    .byte 0x8B, 0x01                                // mov eax, [ecx]
    .byte 0x89, 0x5C, 0x24, 0x04                    // mov [esp+4], ebx
    .byte 0xDB, 0x44, 0x24, 0x04                    // fild dword ptr [esp+4]
    .byte 0x6A, 0x01                                // push 1
    .byte 0x7D, 0x06                                // jge +6
    .byte 0xD8, 0x05                                // fadd dword ptr [0x617BF0]: 2^32
    .long _host_TwoTo32
    .byte 0x51                                      // push ecx
    .byte 0xD9, 0x1C, 0x24                          // fstp dword ptr [esp]
    .byte 0xFF, 0x50, 0x0C                          // call dword ptr [eax+0Ch]
    jmp 1b                                          // 0x4469F8

// The icon's advance, this-call (ms, flag); ret 8.
CODE_AT(0x446A00)
.globl _host_Icon_Advance
_host_Icon_Advance:
    push dword ptr [esp+8]
    push dword ptr [esp+8]
    push ecx
    CAR_CALL(kCarIconAdvance)
    add esp, 12
    ret 8

// AnimIconDSG::Display, thiscall on the mission arrow: draws the arrow at the translation of
// the object at +60 while its byte at +0x4C says it is shown. Reached through its method slot.
CODE_AT(0x447200)
.globl _host_AnimIconDSG_Display
_host_AnimIconDSG_Display:
    .byte 0x81, 0xEC, 0x84, 0x00, 0x00, 0x00        // sub esp, 0x84
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0xE9                                // mov ebp, ecx: the arrow
    .byte 0x8A, 0x45, 0x4C                          // mov al, [ebp+0x4C]: shown
    .byte 0x84, 0xC0                                // test al, al
    jz 1f
    push ebp
    BODY_CALL(2)                                    // the arrow drawn
    add esp, 4
1:  mov ecx, ebp
    pop ebp
    add esp, 0x84
    DRAW_RESULTS
    RETURN_POPPING_DRAW_ARGS

// BonusMissionInfo::SetCompleted: EBX the info, AL whether completed (kept at +89h); when it is
// and the info is active (+88h), the info's record (+70h) is marked and the info's sound (+1CCh,
// -1 for none) stays. cdecl wrapper from the stand-in: (info, completed).
CODE_AT(0x447A40)
.globl _host_BonusMissionInfo_SetCompleted
_host_BonusMissionInfo_SetCompleted:
    push ebx
    mov ebx, dword ptr [esp+8]
    mov eax, dword ptr [esp+12]
    call 1f
    pop ebx
    ret
1:  CODE_NOPS_TO(0x447A60)
    .byte 0x84, 0xC0                                // test al, al
    .byte 0x88, 0x83, 0x89, 0x00, 0x00, 0x00        // mov [ebx+89h], al
    .byte 0x74, 0x6D                                // jz 447AD7h
    .byte 0x8A, 0x83, 0x88, 0x00, 0x00, 0x00        // mov al, [ebx+88h]
    .byte 0x84, 0xC0                                // test al, al
    .byte 0x74, 0x63                                // jz 447AD7h
    .byte 0x8B, 0x43, 0x70                          // mov eax, [ebx+70h]
    .byte 0x56                                      // push esi
    .byte 0x57                                      // push edi
    .byte 0xC7, 0x80, 0x1C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00  // mov dword ptr [eax+1Ch], 1
    CODE_NOPS_TO(0x447A9E)
    .byte 0xC7, 0x83, 0xD0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00  // mov dword ptr [ebx+1D0h], 0
    .byte 0x8B, 0x83, 0xCC, 0x01, 0x00, 0x00        // mov eax, [ebx+1CCh]
    .byte 0x83, 0xF8, 0xFF                          // cmp eax, -1
    je 4f                                           // no sound
    mov dword ptr [ebx+0x1D0], 1
4:  pop edi
    pop esi
    CODE_NOPS_TO(0x447AD7)
    ret
// The mission manager: the first call of SelectMission reaches it. Counts its calls.
CODE_AT(0x448080)
host_MissionManager:
    mov eax, offset _standin_mission_manager
    inc dword ptr [eax+4]
    ret
// Its slot 2, thiscall: the object the character being dodged for watches (placed.cpp), or 0.
host_MissionManager_Watched:
    PLACED_CALL(kPlacedThreat)
    ret

// ---------------- the view: what the player sees of the world, and how far.
// ST0 = the squared distance between the points (three floats) at [p] and [q].
#define SQUARED_DISTANCE(p, q) \
    fld dword ptr [p]; fsub dword ptr [q]; fmul st, st(0); \
    fld dword ptr [p+4]; fsub dword ptr [q+4]; fmul st, st(0); faddp st(1), st; \
    fld dword ptr [p+8]; fsub dword ptr [q+8]; fmul st, st(0); faddp st(1), st
// The player's view (PlayerView, host_PlayerView): method table, eye (+4), the calls of its
// view test (+0x10) and the far plane the latest one was asked with (+0x14).

// The player-view test of state props, cdecl (position, margin): whether the position lies
// within the player-view far plane (plus the margin). Answers in AL.
CODE_AT(0x4483E0)
.globl _host_PlayerViewTest
_host_PlayerViewTest:
    push esi
    mov esi, dword ptr [_host_PlayerView]
    push dword ptr [esp+12]                         // margin
    push dword ptr [esp+12]                         // position
    CODE_NOPS_TO(0x4483F2)
    .byte 0x8B, 0x16                                // mov edx, [esi]
    .byte 0x68, 0x00, 0x00, 0x7A, 0x43              // push 250.0: the player-view far plane
    .byte 0x8B, 0xCE                                // mov ecx, esi
    call dword ptr [edx+4]                          // 0x4483FB: PlayerView::InView(far, position, margin)
    pop esi
    ret

// PlayerView::InView, thiscall (far, position, margin), ret 12: the distance from the eye, less
// the margin, at most the far plane.
CODE_AT(0x448420)
host_PlayerView_InView:
    inc dword ptr [ecx+0x10]
    mov eax, dword ptr [esp+4]
    mov dword ptr [ecx+0x14], eax
    mov edx, dword ptr [esp+8]
    SQUARED_DISTANCE(edx, ecx+4)
    fsqrt
    fsub dword ptr [esp+12]
    fcomp dword ptr [esp+4]
    fnstsw ax
    test ah, 0x41                                   // below or at the far plane
    setnz al
    movzx eax, al
    ret 12

// A coin's visibility, cdecl (position): within the coin distance of the player's eye. AL.
CODE_AT(0x448480)
.globl _host_CoinVisible
_host_CoinVisible:
    mov ecx, dword ptr [_host_PlayerView]
    mov edx, dword ptr [esp+4]
    SQUARED_DISTANCE(edx, ecx+4)
    fsqrt
    .byte 0xD8, 0x1D                                // fcomp dword ptr [coin distance]
    .long _host_CoinDistance
    fnstsw ax
    test ah, 0x41
    setnz al
    movzx eax, al
    ret

// ---------------- the missions: the script commands a mission script runs, each a C-level
// handler (argument count, arguments; cdecl) that the stand-in's mission script calls
// (missions.cpp). Each hands what it saw, with a value its own code worked out, to
// OnCommand (row, count, args, check1, check2): what the call at its start returned, the
// exception frame it linked, the mission it read, or whether its stack cookie held.

// GameplayManager::SetBonusMissionInfo for the level being set up: cdecl (level index) from the
// stand-in's level load. It asks 462870h whether the level's bonus mission is completed; when
// not (the answer is not 1) the bonus character is placed as a mission-giver and a bystander's
// glow on the ground is decided at 44A08Dh (EBP the bystander, +64h its kind; the glow wanted at
// ESP + 48h).
CODE_AT(0x449EA0)
.globl _host_SetBonusMissionInfo
_host_SetBonusMissionInfo:
    push ebp
    push ebx
    push esi
    push edi
    sub esp, 0x60
    mov ecx, dword ptr [esp+0x74]
    mov ebp, offset _standin_bonus_bystander
    mov eax, 0x5A5A5A5A
    CODE_NOPS_TO(0x449EBF)
    .byte 0x50                                      // push eax
    .byte 0x8B, 0xC1                                // mov eax, ecx
    .byte 0xE8                                      // call 462870h
    .long 0x000189A9
    .byte 0x3C, 0x01                                // cmp al, 1
    .byte 0x75, 0x2F                                // jne 449EFAh: not completed
    jmp 3f
    CODE_NOPS_TO(0x449EFA)
    push dword ptr [esp+0x74]
    BR_CALL(2)
    add esp, 4
    mov dword ptr [esp+0x48], 1
    jmp 2f
CODE_AT(0x44A080)
2:  CODE_NOPS_TO(0x44A08D)
    .byte 0x8B, 0x44, 0x24, 0x48                    // mov eax, [esp+48h]
    .byte 0x85, 0xC0                                // test eax, eax
    .byte 0x74, 0x20                                // jz 44A0B5h: no glow
    .byte 0x8B, 0x4C, 0x24, 0x18                    // mov ecx, [esp+18h]
    push 1
    BR_CALL(3)
    add esp, 4
    jmp 3f
    CODE_NOPS_TO(0x44A0B5)
    push 0
    BR_CALL(3)
    add esp, 4
3:  add esp, 0x60
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
// The level manager's current mission index, thiscall (ECX the manager): +4D8h while the byte at
// +4E0h is set, else -1.
CODE_AT(0x44A610)
.globl _host_LevelManager_GetMissionIndex
_host_LevelManager_GetMissionIndex:
    .byte 0x8A, 0x81, 0xE0, 0x04, 0x00, 0x00        // mov al, [ecx+4E0h]
    .byte 0x84, 0xC0                                // test al, al
    .byte 0x74, 0x1C                                // jz 44A636h
    .byte 0x8B, 0x81, 0xD8, 0x04, 0x00, 0x00        // mov eax, [ecx+4D8h]
    ret
CODE_AT(0x44A636)
    or eax, -1
    ret
// Mission::Update's timer step, cdecl (the mission, the timer's ms before the step, after it):
// a timer passing ten seconds, counting down (or up: the accessor at 4573F0h says which), comes
// to 44C928h once, where the host tests the mission's bit 4 at +2ACh (its own ten-second
// warning, recorded). EBX holds the mission there, EAX the ms on the far side of ten seconds.
CODE_AT(0x44C8F0)
.globl _host_Mission_TimerStep
_host_Mission_TimerStep:
    push ebx
    mov ebx, dword ptr [esp+8]
    mov eax, ebx
    call _host_Mission_CountsUp
    mov ecx, dword ptr [esp+16]
    test al, al
    mov eax, dword ptr [esp+12]
    jz 1f
    xchg eax, ecx                                   // counting up: the later time is the far one
1:  cmp ecx, 10000
    ja host_Mission_TimerStep_end
    CODE_NOPS_TO(0x44C921)
    .byte 0x3D, 0x10, 0x27, 0x00, 0x00              // cmp eax, 10000
    .byte 0x76, 0x2C                                // jbe 44C954h
    .byte 0xF6, 0x83, 0xAC, 0x02, 0x00, 0x00, 0x04  // 44C928h: test byte ptr [ebx+2ACh], 4
    .byte 0x74, 0x23                                // jz 44C954h
    push ebx
    MUSIC_CALL(kMusicHostWarning)
    add esp, 4
    CODE_NOPS_TO(0x44C954)
host_Mission_TimerStep_end:
    pop ebx
    ret
// Mission::InitDynaLoad: ESI the mission; its zone-load record (+0A8h) goes to the level's
// loader (stdcall: 80h, the record).
CODE_AT(0x44D360)
.globl _host_Mission_InitDynaLoad
_host_Mission_InitDynaLoad:
    .byte 0x8B, 0x86, 0xA8, 0x00, 0x00, 0x00        // mov eax, [esi+0A8h]
    .byte 0x50                                      // push eax
    .byte 0x68, 0x80, 0x00, 0x00, 0x00              // push 80h
    .byte 0xE8                                      // call the loader
    .long _host_Mission_LoadZoneRecord - . - 4
    ret
_host_Mission_LoadZoneRecord:
    push dword ptr [esp+8]
    BR_CALL(4)
    add esp, 4
    ret 8
// Mission::InitDynaLoad called from the stand-in: cdecl (mission).
.globl _host_CallInitDynaLoad
_host_CallInitDynaLoad:
    push esi
    mov esi, dword ptr [esp+8]
    call _host_Mission_InitDynaLoad
    pop esi
    ret
// A character's removal (virtual +04h), this-call on ECX.
.globl _host_Character_Remove
_host_Character_Remove:
    push ecx
    BR_CALL(8)
    add esp, 4
    ret
// MissionManager::Update: EBP the manager, EDI the current mission; it starts the mission
// (stdcall with EAX the mission: whether as a restart, the manager's +1829h). cdecl wrapper from
// the stand-in: (manager, mission).
CODE_AT(0x44DC90)
.globl _host_MissionManager_Update
_host_MissionManager_Update:
    push ebp
    push edi
    push ebx
    push esi
    mov ebp, dword ptr [esp+20]
    mov edi, dword ptr [esp+24]
    CODE_NOPS_TO(0x44DCA4)
    .byte 0x33, 0xC0                                // xor eax, eax
    .byte 0x8A, 0x85, 0x29, 0x18, 0x00, 0x00        // mov al, [ebp+1829h]
    .byte 0x50                                      // push eax
    .byte 0x8B, 0xC7                                // mov eax, edi
    .byte 0xE8                                      // call: start the mission
    .long _host_Mission_Start - . - 4
    pop esi
    pop ebx
    pop edi
    pop ebp
    ret
_host_Mission_Start:
    push dword ptr [esp+4]
    push eax
    BR_CALL(5)
    add esp, 8
    ret 4
// CloseMission (count, args): the end of the mission being read (row 11).
CODE_AT(0x450990)
.globl _host_CloseMission
_host_CloseMission:
    .byte 0xA1                                      // mov eax, [0x6C8990]: the script reader
    .long _host_ScriptReader
    push eax
    push eax                                        // check 1: the reader
    push dword ptr [esp+0x10]                       // the arguments
    push dword ptr [esp+0x10]                       // the count
    push 11
    GAME_CALL(0)
    add esp, 20
    ret

// SelectMission (count, args).
CODE_AT(0x450A10)
.globl _host_SelectMission
_host_SelectMission:
    push esi                                        // 56
    call host_MissionManager                        // E8 6A 76 FF FF
    .byte 0x8B, 0xF0                                // mov esi, eax
    .byte 0x8B, 0x44, 0x24, 0x0C                    // mov eax, [esp+0xC]: the arguments
    push 0
    push esi                                        // check 1: the manager
    push eax
    push dword ptr [esp+0x14]                       // the count
    push 0
    GAME_CALL(0)
    add esp, 20
    pop esi
    ret

// The rest of the phone mission's car commands after their shipped bytes: the call recorded with
// every argument, the frame's cookie (EAX) kept at frame - 4 and checked on the way out.
#define CELL_COMMAND_REST(frame, row) \
    mov dword ptr [esp+(frame)-4], eax; \
    push 0; \
    push 1; \
    push dword ptr [esp+(frame)+0x10];              /* the arguments */ \
    push dword ptr [esp+(frame)+0x10];              /* the count */ \
    push row; \
    GAME_CALL(0); \
    add esp, 20; \
    mov ecx, dword ptr [esp+(frame)-4]; \
    xor ecx, dword ptr [esp+(frame)]; \
    cmp ecx, dword ptr [_host_SecurityCookie]; \
    jne host_CookieSpoiled

// AddStageVehicle (count, args): a vehicle of the stage being read (row 13).
CODE_AT(0x451940)
.globl _host_AddStageVehicle
_host_AddStageVehicle:
    .byte 0x81, 0xEC, 0x88, 0x00, 0x00, 0x00        // sub esp, 88h
    .byte 0xA1                                      // mov eax, [0x6491A0]
    .long _host_SecurityCookie
    .byte 0x33, 0x84, 0x24, 0x88, 0x00, 0x00, 0x00  // xor eax, [esp+88h]: the return address
    CELL_COMMAND_REST(0x88, 13)
    add esp, 0x88
    ret

// ActivateVehicle (count, args) (row 16).
CODE_AT(0x451B90)
.globl _host_ActivateVehicle
_host_ActivateVehicle:
    .byte 0x83, 0xEC, 0x64                          // sub esp, 64h
    .byte 0xA1                                      // mov eax, [0x6491A0]
    .long _host_SecurityCookie
    .byte 0x33, 0x44, 0x24, 0x64                    // xor eax, [esp+64h]
    .byte 0x53                                      // push ebx
    .byte 0x8B, 0x5C, 0x24, 0x70                    // mov ebx, [esp+70h]: the arguments
    CELL_COMMAND_REST(0x68, 16)
    pop ebx
    add esp, 0x64
    ret

// RESET_TO_HERE (count, args): the restart point of the mission being read (row 10); 32 bytes,
// up to SetMaxTraffic's head.
CODE_AT(0x451F90)
.globl _host_ResetToHere
_host_ResetToHere:
    .byte 0xA1                                      // mov eax, [0x6C8990]: the script reader
    .long _host_ScriptReader
    push eax
    push eax                                        // check 1: the reader
    push dword ptr [esp+0x10]                       // the arguments
    push dword ptr [esp+0x10]                       // the count
    push 10
    GAME_CALL(0)
    add esp, 20
    ret

// SetMaxTraffic (count, args): the script's traffic request, kept with the stage being read
// (row 9); only a stage that runs asks the TrafficManager.
CODE_AT(0x451FB0)
.globl _host_ScriptSetMaxTraffic
_host_ScriptSetMaxTraffic:
    .byte 0xA1                                      // mov eax, [0x6C8990]: the script reader
    .long _host_ScriptReader
    push eax
    push eax                                        // check 1: the reader
    push dword ptr [esp+0x10]                       // the arguments
    push dword ptr [esp+0x10]                       // the count
    push 9
    GAME_CALL(0)
    add esp, 20
    ret

// SetFollowDistances (count, args): only while the mission being read is in state 5.
CODE_AT(0x452A30)
.globl _host_SetFollowDistances
_host_SetFollowDistances:
    push ecx                                        // 51
    .byte 0xA1                                      // mov eax, [0x6C8990]: the mission
    .long _host_ScriptReader
    .byte 0x83, 0x78, 0x28, 0x05                    // cmp dword ptr [eax+0x28], 5
    .byte 0x75, 0x36                                // jne 0x452A72
    push 0
    push eax                                        // check 1: the mission
    push dword ptr [esp+0x14]                       // the arguments
    push dword ptr [esp+0x14]                       // the count
    push 6
    GAME_CALL(0)
    add esp, 20
    CODE_NOPS_TO(0x452A72)
    pop ecx
    ret

// SetCondTime (count, args).
CODE_AT(0x452AD0)
.globl _host_SetCondTime
_host_SetCondTime:
    .byte 0x8B, 0x4C, 0x24, 0x08                    // mov ecx, [esp+8]: the arguments
    .byte 0x8B, 0x51, 0x04                          // mov edx, [ecx+4]: the value
    .byte 0xA1                                      // mov eax, [0x6C8990]: the mission
    .long _host_ScriptReader
    push edx                                        // check 2: the value
    push eax                                        // check 1: the mission
    push ecx
    push dword ptr [esp+0x10]                       // the count
    push 4
    GAME_CALL(0)
    add esp, 20
    ret

// SetObjTargetVehicle (count, args): the vehicle the stage's objective follows (row 15).
CODE_AT(0x452B00)
.globl _host_SetObjTargetVehicle
_host_SetObjTargetVehicle:
    .byte 0x8B, 0x44, 0x24, 0x08                    // mov eax, [esp+8]: the arguments
    .byte 0x8B, 0x50, 0x04                          // mov edx, [eax+4]: the vehicle
    .byte 0x56                                      // push esi
    .byte 0x57                                      // push edi
    .byte 0x8B, 0xFA                                // mov edi, edx
    .byte 0xBE, 0x90, 0x2D, 0x61, 0x00              // mov esi, 612D90h
    push 0
    push 1
    push dword ptr [esp+0x18]                       // the arguments
    push dword ptr [esp+0x18]                       // the count
    push 15
    GAME_CALL(0)
    add esp, 20
    pop edi
    pop esi
    ret

// AddStage (count, args), inside an exception frame of its own.
CODE_AT(0x452CA0)
.globl _host_AddStage
_host_AddStage:
    .byte 0x64, 0xA1, 0x00, 0x00, 0x00, 0x00        // mov eax, fs:[0]
    .byte 0x6A, 0xFF                                // push -1
    .byte 0x68                                      // push 0x5E4DF6: the frame's handler
    .long _host_AddStageHandler
    push eax
    mov dword ptr fs:[0], esp
    mov eax, dword ptr fs:[0]
    push 0
    push dword ptr [eax+4]                          // check 1: the handler of the frame in force
    push dword ptr [esp+0x1C]                       // the arguments
    push dword ptr [esp+0x1C]                       // the count
    push 1
    GAME_CALL(0)
    add esp, 20
    mov ecx, dword ptr [esp]
    mov dword ptr fs:[0], ecx
    add esp, 12
    ret

// The rest of SetStageTime and AddStageTime, after the shipped bytes: EAX the stage, ECX 12.
#define STAGE_TIMER_REST(row) \
    push ecx;                                       /* check 2 */ \
    push eax;                                       /* check 1: the stage */ \
    push dword ptr [esp+0x18];                      /* the arguments */ \
    push dword ptr [esp+0x18];                      /* the count */ \
    push row; \
    GAME_CALL(0); \
    add esp, 20; \
    pop eax; \
    pop esi; \
    ret

// SetStageTime and AddStageTime (count, args): the stage being built first.
CODE_AT(0x452EC0)
.globl _host_SetStageTime
_host_SetStageTime:
    push esi                                        // 56
    call host_StageBuilder                          // E8 DA A8 0B 00
    push eax                                        // 50
    .byte 0xB9, 0x0C, 0x00, 0x00, 0x00              // mov ecx, 12
    STAGE_TIMER_REST(2)

CODE_AT(0x452F10)
.globl _host_AddStageTime
_host_AddStageTime:
    push esi                                        // 56
    call host_StageBuilder                          // E8 8A A8 0B 00
    push eax                                        // 50
    .byte 0xB9, 0x0C, 0x00, 0x00, 0x00              // mov ecx, 12
    STAGE_TIMER_REST(3)

// SetVehicleAIParams (count, args) (row 14).
CODE_AT(0x452FD0)
.globl _host_SetVehicleAIParams
_host_SetVehicleAIParams:
    .byte 0x83, 0xEC, 0x2C                          // sub esp, 2Ch
    .byte 0xA1                                      // mov eax, [0x6491A0]
    .long _host_SecurityCookie
    .byte 0x33, 0x44, 0x24, 0x2C                    // xor eax, [esp+2Ch]
    .byte 0x53                                      // push ebx
    .byte 0x56                                      // push esi
    .byte 0x8B, 0x74, 0x24, 0x3C                    // mov esi, [esp+3Ch]: the arguments
    CELL_COMMAND_REST(0x34, 14)
    pop esi
    pop ebx
    add esp, 0x2C
    ret

// ---------------- the traffic group a level's script builds (population.cpp)
// The script commands, each cdecl (argc, argv) with argv[0] the command's name; their work is the
// stand-in's (the group 0 of the TrafficManager, the record of the call).
// LoadP3dFile (argc, argv): argv[1] the model file's path. The nop after the push is room for
// another build's two-byte form of it.
CODE_AT(0x4531B0)
.globl _host_LoadP3dFile
_host_LoadP3dFile:
    .byte 0x55                                      // push ebp
    .byte 0x90
    mov ebp, esp
    push dword ptr [ebp+12]
    push dword ptr [ebp+8]
    POP_CALL(13)                                    // the file: loaded, or missing
    add esp, 8
    pop ebp
    ret

// ---------------- the ambient characters a level's script places (population.cpp)
// AddAmbientCharacter: cdecl (argc, argv), argv[0] the command's name, then the character, the
// locator and the optional fourth argument; its frame of 108h bytes and the PedestrianManager
// read first. The stand-in's side is population call 19 (argc, argv, the manager).
// LoadDisposableCar (count, args): a car model the mission loads (row 12).
CODE_AT(0x453650)
.globl _host_LoadDisposableCar
_host_LoadDisposableCar:
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0x6C, 0x24, 0x0C                    // mov ebp, [esp+0Ch]: the arguments
    .byte 0x8B, 0x45, 0x0C                          // mov eax, [ebp+0Ch]
    .byte 0x56                                      // push esi
    .byte 0x57                                      // push edi
    .byte 0xBF, 0xA8, 0x2D, 0x61, 0x00              // mov edi, 612DA8h
    .byte 0x8B, 0xF0                                // mov esi, eax
    push 0
    push 1
    push ebp                                        // the arguments
    push dword ptr [esp+0x1C]                       // the count
    push 12
    GAME_CALL(0)
    add esp, 20
    pop edi
    pop esi
    pop ebp
    ret

CODE_AT(0x453AC0)
.globl _host_AddAmbientCharacter
_host_AddAmbientCharacter:
    .byte 0x81, 0xEC, 0x08, 0x01, 0x00, 0x00        // sub esp, 108h
    .byte 0xA1, 0x64, 0x84, 0x6C, 0x00              // mov eax, [6C8464h]: the PedestrianManager
    push eax
    push dword ptr [esp+0x114]
    push dword ptr [esp+0x114]
    POP_CALL(19)
    add esp, 12
    add esp, 0x108
    ret

// AddAmbientNPCWaypoint: cdecl (argc, argv): the character at argv[1], the locator at argv[2];
// the stand-in's side is population call 20 (argc, argv, the character, the locator).
CODE_AT(0x453CE0)
.globl _host_AddAmbientNPCWaypoint
_host_AddAmbientNPCWaypoint:
    .byte 0x8B, 0x44, 0x24, 0x08                    // mov eax, [esp+8]: argv
    .byte 0x8B, 0x48, 0x08                          // mov ecx, [eax+8]: the locator
    .byte 0x8B, 0x50, 0x04                          // mov edx, [eax+4]: the character
    push ecx
    push edx
    push dword ptr [esp+16]
    push dword ptr [esp+16]
    POP_CALL(20)
    add esp, 16
    ret

// ---------------- the pedestrian group a level's script builds (population.cpp)
// AddPed: cdecl (model name, count). The model joins the group being built (the group context's
// +4): its entries of 72 bytes after the count, the name and the count its maximum.
CODE_AT(0x453EB0)
.globl _host_AddPed
_host_AddPed:
    push esi
    push edi
    mov ecx, dword ptr [_host_PedGroupContext]
    mov ecx, [ecx+4]
    CODE_NOPS_TO(0x453EC8)
    .byte 0x83, 0x39, 0x0A                          // cmp dword ptr [ecx], 10: the group is full
    jge 9f
    mov eax, [esp+16]
    CODE_NOPS_TO(0x453EF2)
    .byte 0x8B, 0x15                                // mov edx, [0x6C8990]: the group being built
    .long _host_PedGroupContext
    mov edi, [edx+4]
    mov ecx, [edi]
    imul edx, ecx, 72
    lea edx, [edi+edx+4]
    mov [edx+68], eax
    mov dword ptr [edx+64], 0
    mov esi, [esp+12]
    xor ecx, ecx
1:  mov al, [esi+ecx]
    mov [edx+ecx], al
    inc ecx
    test al, al
    jz 2f
    cmp ecx, 63
    jb 1b
    mov byte ptr [edx+ecx], 0
2:  inc dword ptr [edi]
9:  pop edi
    pop esi
    ret

// ClosePedGroup: cdecl, no arguments. The group the script built (the group context's +4, its
// id at +8) goes into the PedestrianManager's groups through SetModelGroup.
CODE_AT(0x453F60)
.globl _host_ClosePedGroup
_host_ClosePedGroup:
    .byte 0xA1                                      // mov eax, [0x6C8990]: the group context
    .long _host_PedGroupContext
    push dword ptr [eax+4]
    push dword ptr [eax+8]
    push dword ptr [_host_PedestrianManager]
    call _host_PedMgr_SetModelGroup
    add esp, 12
    ret

// BindReward (argc, argv), a script command with a stack cookie: the reward the arguments
// describe goes into its level's first reward slot (rewards.cpp).
CODE_AT(0x453FD0)
.globl _host_BindReward
_host_BindReward:
    .byte 0x83, 0xEC, 0x5C                          // sub esp, 0x5C
    .byte 0xA1                                      // mov eax, [0x6491A0]
    .long _host_SecurityCookie
    .byte 0x33, 0x44, 0x24, 0x5C                    // xor eax, [esp+0x5C]: the return address
    push ebx                                        // 53
    push ebp                                        // 55
    .byte 0x8B, 0x6C, 0x24, 0x6C                    // mov ebp, [esp+0x6C]: argv
    mov dword ptr [esp+0x60], eax                   // the frame's cookie
    push ebp
    push dword ptr [esp+0x6C]                       // argc
    REWARDS_CALL(0)
    add esp, 8
    mov ecx, dword ptr [esp+0x60]
    xor ecx, dword ptr [esp+0x64]
    cmp ecx, dword ptr [_host_SecurityCookie]
    jne host_CookieSpoiled
    pop ebp
    pop ebx
    add esp, 0x5C
    ret

// CreateTrafficGroup (argc, argv): argv[1] the group; the group starts empty. The nop is room
// for another build's push-and-pop in place of the load.
CODE_AT(0x454340)
.globl _host_CreateTrafficGroup
_host_CreateTrafficGroup:
    .byte 0x8B, 0x44, 0x24, 0x08                    // mov eax, [esp+8]: argv
    .byte 0x90
    push eax
    push dword ptr [esp+8]                          // argc
    POP_CALL(14)
    add esp, 8
    ret

// AddTrafficModel (argc, argv): argv[1] the model, argv[2] its maximum count; only with all
// four arguments. The nops are room for another build's compare with a 32-bit immediate.
CODE_AT(0x454370)
.globl _host_AddTrafficModel
_host_AddTrafficModel:
    .byte 0x83, 0x7C, 0x24, 0x04, 0x04              // cmp dword ptr [esp+4], 4
    .byte 0x90, 0x90, 0x90
    jl 1f
    push dword ptr [esp+8]                          // argv
    push dword ptr [esp+8]                          // argc
    POP_CALL(15)
    add esp, 8
1:  ret

// CloseTrafficGroup (argc, argv): the script reader's group is closed.
CODE_AT(0x454420)
.globl _host_CloseTrafficGroup
_host_CloseTrafficGroup:
    .byte 0xA1                                      // mov eax, [0x6C8990]: the script reader
    .long _host_ScriptReader
    .byte 0xC7, 0x40, 0x0C, 0x00, 0x00, 0x00, 0x00  // mov dword ptr [eax+0Ch], 0
    .byte 0xC3                                      // ret

// SetStageAIRaceCatchupParams and SetStageAITargetCatchupParams (count, args), each with a
// stack cookie: the host's cookie at 0x6491A0 mixed with the return address, checked on the
// way out (a spoiled one ends the game).
// The rest of the two, after the shipped bytes: the frame's cookie stored at frame - 4, the
// handler's own check of it passed on, and the check again on the way out.
#define CATCHUP_REST(frame, row) \
    mov dword ptr [esp+(frame)-4], eax; \
    mov ecx, dword ptr [esp+(frame)-4]; \
    xor ecx, dword ptr [esp+(frame)]; \
    cmp ecx, dword ptr [_host_SecurityCookie]; \
    sete al; \
    movzx eax, al; \
    push 0; \
    push eax;                                       /* check 1: the cookie holds */ \
    push dword ptr [esp+(frame)+0x10];              /* the arguments */ \
    push dword ptr [esp+(frame)+0x10];              /* the count */ \
    push row; \
    GAME_CALL(0); \
    add esp, 20; \
    mov ecx, dword ptr [esp+(frame)-4]; \
    xor ecx, dword ptr [esp+(frame)]; \
    cmp ecx, dword ptr [_host_SecurityCookie]; \
    jne host_CookieSpoiled; \
    add esp, frame; \
    ret

CODE_AT(0x454A00)
.globl _host_SetStageAIRaceCatchupParams
_host_SetStageAIRaceCatchupParams:
    .byte 0x83, 0xEC, 0x24                          // sub esp, 0x24
    .byte 0xA1                                      // mov eax, [0x6491A0]
    .long _host_SecurityCookie
    .byte 0x33, 0x44, 0x24, 0x24                    // xor eax, [esp+0x24]: the return address
    CATCHUP_REST(0x24, 8)

CODE_AT(0x454B20)
.globl _host_SetStageAITargetCatchupParams
_host_SetStageAITargetCatchupParams:
    .byte 0x83, 0xEC, 0x2C                          // sub esp, 0x2C
    .byte 0xA1                                      // mov eax, [0x6491A0]
    .long _host_SecurityCookie
    .byte 0x33, 0x44, 0x24, 0x2C                    // xor eax, [esp+0x2C]: the return address
    CATCHUP_REST(0x2C, 7)

// SetDurationTime (count, args): only when the mission has its stage list.
CODE_AT(0x454BA0)
.globl _host_SetDurationTime
_host_SetDurationTime:
    .byte 0x8B, 0x0D                                // mov ecx, [0x6C8990]: the mission
    .long _host_ScriptReader
    .byte 0x8B, 0x41, 0x1C                          // mov eax, [ecx+0x1C]: its stage list
    .byte 0x85, 0xC0                                // test eax, eax
    .byte 0x74, duration_none - duration_go         // jz
duration_go:
    push eax                                        // check 2: the stage list
    push ecx                                        // check 1: the mission
    push dword ptr [esp+0x10]                       // the arguments
    push dword ptr [esp+0x10]                       // the count
    push 5
    GAME_CALL(0)
    add esp, 20
duration_none:
    ret

// A stack cookie that did not hold.
host_CookieSpoiled:
    int3

// ---------------- the game's progress, front end and GUI: the stand-in's side of each is in
// game.cpp, reached through _standin_game_calls.

// Mission's count-up accessor (the mission in EAX): whether its timer counts up.
CODE_AT(0x4573F0)
.globl _host_Mission_CountsUp
_host_Mission_CountsUp:
    .byte 0x8A, 0x80, 0x34, 0x03, 0x00, 0x00        // mov al, [eax+334h]
    .byte 0xC3                                      // ret
// CollectibleObjective::Collect's conversation, cdecl (coordinator, the first speaker's 64-bit
// name hash by pointer, the conversation key): the record built on the stack as the host builds
// it (+0 eight zero bytes, +8 the first speaker, +16 no second, +24 the key), the first
// speaker's hash copied from EDI at 0x459974, and event 293 raised with it after the jump.
CODE_AT(0x459940)
.globl _host_CollectibleObjective_Collect
_host_CollectibleObjective_Collect:
    push edi
    push ebx
    sub esp, 0x38                                   // the record at ESP+18h
    mov ebx, [esp+0x44]                             // the coordinator
    mov edi, [esp+0x48]                             // the first speaker's hash
    mov eax, [esp+0x4C]
    mov [esp+0x30], eax                             // the key
    xor eax, eax
    mov [esp+0x18], eax
    mov [esp+0x1C], eax
    mov [esp+0x28], eax                             // no second speaker
    mov [esp+0x2C], eax
    mov [esp+0x34], eax
    CODE_NOPS_TO(0x459974)
    .byte 0x8B, 0x17                                // mov edx, [edi]
    .byte 0x8B, 0x47, 0x04                          // mov eax, [edi+4]
    .byte 0x89, 0x54, 0x24, 0x20                    // mov [esp+20h], edx
    .byte 0x89, 0x44, 0x24, 0x24                    // mov [esp+24h], eax
    .byte 0xEB, 0x00                                // 0x459981: jmp on
    lea eax, [esp+0x18]
    push eax
    push 293
    push ebx
    call _host_RaiseDialogEvent
    add esp, 12
    add esp, 0x38
    pop ebx
    pop edi
    ret
// ---------------- the rewards (rewards.cpp). Reward::UnlockReward, the reward in ESI: its
// unlocked byte set, and a car (kind 3) added to the character sheet's car table by name.
CODE_AT(0x461B90)
.globl _host_UnlockReward
_host_UnlockReward:
    .byte 0x83, 0x7E, 0x68, 0x03                    // cmp dword ptr [esi+68h], 3
    .byte 0xC6, 0x46, 0x60, 0x01                    // mov byte ptr [esi+60h], 1
    .byte 0x75, 0x28                                // jne 0x461BC2
    .byte 0x8D, 0x46, 0x10                          // lea eax, [esi+10h]: its name
    push eax                                        // 50
    .byte 0xE8                                      // call GetCharacterSheetManager
    .long 0x462670 - 0x461BA3
    .byte 0x8B, 0xC8                                // mov ecx, eax
    .byte 0xE8                                      // call CharacterSheet::AddCar
    .long 0x461C70 - 0x461BAA
CODE_NOPS_TO(0x461BC2)
    ret
// GetRewardsManager.
CODE_AT(0x461C40)
.globl _host_GetRewardsManager
_host_GetRewardsManager:
    .byte 0xA1                                      // mov eax, [0x6C8988]
    .long _host_RewardsManager
    ret
// CharacterSheet::AddCar, this-call (the car's name): into the save's car table; ret 4.
CODE_AT(0x461C70)
.globl _host_Sheet_AddCar
_host_Sheet_AddCar:
    push dword ptr [esp+4]
    push ecx
    REWARDS_CALL(1)
    add esp, 8
    ret 4
// The rewards manager's lookups: the level in ECX (0..6), the manager in EDX, which one on the
// stack (0 the level's first reward, 1 its spare one); the reward in EAX, ret 4. Other values
// take the nothing case, as the manager's other switch does.
CODE_AT(0x461E8C)
host_Rewards_None:
    xor eax, eax
    ret 4
CODE_AT(0x461EE0)
.globl _host_Rewards_Kind
_host_Rewards_Kind:
    xor eax, eax
    jmp dword ptr [0x461EF8 + eax*4]
CODE_AT(0x461EF8)
    .long 0x461E8C
CODE_AT(0x461F10)
.globl _host_Rewards_Lookup
_host_Rewards_Lookup:
    mov eax, dword ptr [esp+4]
    cmp eax, 1
    ja host_Rewards_None
    jmp dword ptr [0x461F70 + eax*4]
CODE_AT(0x461F31)
    .byte 0x8D, 0x04, 0xC9                          // lea eax, [ecx+ecx*8]
    .byte 0x8B, 0x44, 0x82, 0x0C                    // mov eax, [edx+eax*4+0Ch]: the first
    .byte 0xC2, 0x04, 0x00                          // ret 4
CODE_AT(0x461F4F)
    .byte 0x8D, 0x0C, 0xC9                          // lea ecx, [ecx+ecx*8]
    .byte 0x8B, 0x44, 0x8A, 0x18                    // mov eax, [edx+ecx*4+18h]: the spare
    .byte 0xC2, 0x04, 0x00                          // ret 4
CODE_AT(0x461F70)
    .long 0x461F31
    .long 0x461F4F

// GetCharacterSheetManager.
CODE_AT(0x462670)
.globl _host_GetCharacterSheetManager
_host_GetCharacterSheetManager:
    .byte 0xA1
    .long _host_CharacterSheetManager
    ret

// SetMissionComplete: EAX the character sheet, the mission on the stack (popped).
CODE_AT(0x4626A0)
.globl _host_SetMissionComplete
_host_SetMissionComplete:
    push ebp                                        // 55
    .byte 0x8B, 0x6C, 0x24, 0x08                    // mov ebp, [esp+8]: the mission
    push esi                                        // 56
    .byte 0x8B, 0xF0                                // mov esi, eax: the sheet
    push edi                                        // 57
    push ebp
    push esi
    GAME_CALL(2)
    add esp, 8
    pop edi
    pop esi
    pop ebp
    ret 4

// Whether level EAX's bonus mission is completed, from the character sheet (bonus_replay.cpp):
// the byte in AL; one stack argument, popped.
CODE_AT(0x462870)
.globl _host_IsBonusMissionCompleted
_host_IsBonusMissionCompleted:
    push eax
    BR_CALL(1)
    add esp, 4
    ret 4
// Whether race EAX (0..2) of level ECX is won: the character sheet's byte at +19Ch, 620 bytes a
// level, 32 a race; in AL.
CODE_AT(0x4635D0)
.globl _host_IsStreetRaceWon
_host_IsStreetRaceWon:
    .byte 0x8B, 0x15                                // mov edx, [0x6C8984]
    .long _host_CharacterSheetManager
    .byte 0x69, 0xC9, 0x6C, 0x02, 0x00, 0x00        // imul ecx, ecx, 26Ch
    .byte 0x03, 0xCA                                // add ecx, edx
    .byte 0x8A, 0x91, 0x9C, 0x01, 0x00, 0x00        // mov dl, [ecx+19Ch]: race 0's
    shl eax, 5
    mov al, [ecx+eax+0x19C]
    ret
// The completion figure of the sheet at 0x6C8984, as a float on the x87 stack. Takes the
// sheet in ECX and as one stack argument, and reads it from the pointer itself; it pops the
// argument.
CODE_AT(0x463770)
.globl _host_Completion
_host_Completion:
    push ecx                                        // 51
    push esi                                        // 56
    push edi                                        // 57
    .byte 0x8B, 0x3D                                // mov edi, [0x6C8984]
    .long _host_CharacterSheetManager
    push edi                                        // 57
    .byte 0xBE, 0x06, 0x00, 0x00, 0x00              // mov esi, 6
    call host_SheetFigure                           // E8
    add esp, 4
    test edi, edi
    jz 1f
    pop edi
    pop esi
    jmp host_Completion_Out
1:  pop edi
    pop esi
    jmp host_Completion_NoSheet
// cdecl (sheet), ESI the level records to count: the figure on the x87 stack (0 without the
// stand-in's side).
host_SheetFigure:
    push esi
    push dword ptr [esp+8]
    mov eax, dword ptr [_standin_game_calls + 4 * 1]
    test eax, eax
    jz 1f
    call eax
    jmp 2f
1:  fldz
2:  add esp, 8
    ret
// The two ways out, each popping the query's argument.
CODE_NOPS_TO(0x46381E)
host_Completion_Out:
    .byte 0x59, 0xC2, 0x04, 0x00                    // pop ecx; ret 4
CODE_NOPS_TO(0x463836)
host_Completion_NoSheet:
    .byte 0x59, 0xC2, 0x04, 0x00                    // pop ecx; ret 4

// ---------------- characters' eye blinks (controllers.cpp). Blinker::Update, the blinker in EDI,
// cdecl (elapsed ms): it takes the ms and the blinker's +0xC on entry, keeps them in the
// blinker's +0x10 and +0x14 for the record, and advances the blink controller at +8 through
// its slot 3 with (the ms as fild loads them, 1). Around the advance its caller keeps what it
// must find again (ANIM_MARK, ANIM_CHECK).
CODE_AT(0x464010)
.globl _host_Blinker_Update
_host_Blinker_Update:
    .byte 0x8B, 0x44, 0x24, 0x04                    // mov eax, [esp+4]
    .byte 0x8B, 0x4F, 0x0C                          // mov ecx, [edi+0Ch]
    push ebx                                        // 0x464017
    push esi
    push ebp
    mov dword ptr [edi+0x10], eax
    mov dword ptr [edi+0x14], ecx
    ANIM_MARK
CODE_NOPS_TO(0x4640C7)
    .byte 0x8B, 0x4F, 0x08                          // mov ecx, [edi+8]: the blink controller
    .byte 0xDB, 0x44, 0x24, 0x10                    // fild dword ptr [esp+10h]: the ms
    .byte 0x8B, 0x11                                // mov edx, [ecx]
    .byte 0x6A, 0x01                                // push 1
    .byte 0x51                                      // push ecx
    .byte 0xD9, 0x1C, 0x24                          // fstp dword ptr [esp]
    .byte 0xFF, 0x52, 0x0C                          // call dword ptr [edx+0Ch]
    ANIM_CHECK(1)                                   // 0x4640D9
    pop ebp
    pop esi
    pop ebx
    ret
// Two more of the host's advances of a controller, each its own call site: cdecl (controller,
// float ms), the flag 1.
CODE_AT(0x464100)
.globl _host_AnimSiteA
_host_AnimSiteA:
    mov ecx, [esp+4]
    mov eax, [ecx]
    push 1
    push dword ptr [esp+12]
    call dword ptr [eax+0x0C]
    ret
CODE_AT(0x464120)
.globl _host_AnimSiteB
_host_AnimSiteB:
    mov ecx, [esp+4]
    push 1
    push dword ptr [esp+12]
    mov eax, [ecx]
    call dword ptr [eax+0x0C]
    ret

// ---------------- the tutorial manager (tutorial.cpp), its object behind 0x6C897C: +0x0C the
// first queued tip number (u32*), +0x10 the end of the queue, +0x18 flags (bit 04h: the tip
// screen waits, Accept hidden).
// TutorialManager::HandleEvent, thiscall (event), popped: the tip's conversation done (214)
// clears the waiting bit.
CODE_AT(0x468020)
.globl _host_TutorialManager_HandleEvent
_host_TutorialManager_HandleEvent:
    .byte 0x56                                      // push esi
    .byte 0x8B, 0xF1                                // mov esi, ecx
    .byte 0x8B, 0x4C, 0x24, 0x08                    // mov ecx, [esp+8]: the event
    .byte 0x81, 0xF9, 0xD6, 0x00, 0x00, 0x00        // cmp ecx, 0D6h: done
    jne 1f
    and byte ptr [esi+0x18], 0xFB
1:  pop esi
    ret 4
// TutorialManager::ProcessQueue, thiscall: with a tip waiting, clears the waiting bit, shows the
// tip screen (0x432D50) and takes the tip off the queue. EDI and EBX hold values of the
// manager's own across the site (the stand-in is told what they hold after the screen).
CODE_AT(0x4685E0)
.globl _host_TutorialManager_ProcessQueue
_host_TutorialManager_ProcessQueue:
    push esi
    push edi
    push ebx
    mov esi, ecx
    mov eax, [esi+0x0C]
    test eax, eax
    jz 2f
    cmp eax, [esi+0x10]
    jae 2f
    lea edi, [esi+0x0C]
    mov ebx, [eax]                                  // the tip number
    CODE_NOPS_TO(0x4685FA)
    .byte 0x8A, 0x4E, 0x18                          // mov cl, [esi+18h]
    .byte 0x80, 0xE1, 0xFB                          // and cl, 0FBh
    .byte 0x6A, 0x0A                                // push 0Ah: the tip screen
    .byte 0x88, 0x4E, 0x18                          // mov [esi+18h], cl
    call _host_ShowTutorialScreen                   // E8 46 A7 FC FF
    mov eax, dword ptr [_standin_tutorial_calls + 4 * 1]
    test eax, eax
    jz 1f
    push ebx
    push edi
    push esi
    call eax
    add esp, 12
1:  add dword ptr [esi+0x0C], 4
2:  pop ebx
    pop edi
    pop esi
    ret
// The host's frame, cdecl: the tutorial manager's queue when there is a manager.
.globl _host_RunTutorialQueue
_host_RunTutorialQueue:
    .byte 0x8B, 0x0D                                // mov ecx, [0x6C897C]
    .long _host_TutorialManager
    test ecx, ecx
    jz 1f
    call _host_TutorialManager_ProcessQueue
1:  ret
// The coordinator's end of a tutorial conversation, cdecl (manager): its HandleEvent with 214.
.globl _host_SendTutorialDone
_host_SendTutorialDone:
    mov ecx, [esp+4]
    push 0xD6
    call _host_TutorialManager_HandleEvent
    ret

// The Mission Select list's rows made: thiscall (ECX the screen, EDI how many).
CODE_AT(0x4691A0)
.globl _host_MissionSelect_MakeRows
_host_MissionSelect_MakeRows:
    push edi
    push ecx
    BR_CALL(13)
    add esp, 8
    ret

// CGuiMenu::HandleMessage (slot 610C0Ch), this-call (message, row, parameter): on a menu that
// takes messages (bit 0 of +28h), message 93 moves the selection (+18h) to the row. Every message
// is told to the stand-in's side.
CODE_AT(0x469310)
.globl _host_CGuiMenu_HandleMessage
_host_CGuiMenu_HandleMessage:
    .byte 0x8B, 0xC1                                // mov eax, ecx
    .byte 0xF6, 0x40, 0x28, 0x01                    // test byte ptr [eax+28h], 1
    .byte 0x8B, 0x4C, 0x24, 0x04                    // mov ecx, [esp+4]: the message
    jz 1f
    cmp ecx, 93
    jne 1f
    mov edx, dword ptr [esp+8]
    mov dword ptr [eax+0x18], edx
1:  push dword ptr [esp+12]
    push dword ptr [esp+12]
    push ecx
    push eax
    PAUSE_CALL(kPauseMenuMessage)
    add esp, 16
    ret 12

// CGuiMenu::AddMenuItem, this-call on the menu with EAX the item's name and five stack arguments
// (the page's element first): the stand-in's side adds an item for any element and an empty one
// for none, while the menu has room; the item (or 0) in EAX. It removes its arguments (ret 14h).
CODE_AT(0x469450)
.globl _host_CGuiMenu_AddMenuItem
_host_CGuiMenu_AddMenuItem:
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0x6C, 0x24, 0x14                    // mov ebp, [esp+14h]
    .byte 0x56                                      // push esi
    .byte 0x57                                      // push edi
    .byte 0x8B, 0xF8                                // mov edi, eax: the name
    .byte 0x8B, 0xF1                                // mov esi, ecx: the menu
    push dword ptr [esp+0x14]                       // the second argument
    push dword ptr [esp+0x14]                       // the element
    push edi
    push esi
    PAUSE_CALL(kPauseAddItem)
    add esp, 16
    pop edi
    pop esi
    pop ebp
    CODE_NOPS_TO(0x4695D7)
    .byte 0xC2, 0x14, 0x00                          // ret 14h

// GuiMenuItemText::SetItemValueIndex (slot 610BC4h), this-call on an item (index): the item's
// value part (+40h) shows that choice, through its own method at +08h.
CODE_AT(0x46A580)
.globl _host_MenuItem_SetValueIndex
_host_MenuItem_SetValueIndex:
    .byte 0x8B, 0x49, 0x40                          // mov ecx, [ecx+40h]
    .byte 0x8B, 0x01                                // mov eax, [ecx]
    .byte 0xFF, 0x60, 0x08                          // jmp [eax+8]

// The prompt box's open method, thiscall on the box: shows the prompt the globals describe.
CODE_AT(0x46D4F0)
.globl _host_PromptBox_Open
_host_PromptBox_Open:
    .byte 0x8B, 0x15                                // mov edx, [0x6C8954]: the prompt
    .long _host_PromptId
    push ebx                                        // 53
    push esi                                        // 56
    .byte 0x8B, 0xF1                                // mov esi, ecx
    push edx
    push esi
    GAME_CALL(3)
    add esp, 8
    pop esi
    pop ebx
    ret

// CGuiSystem::HandleMessage, thiscall (message, a, b): messages from 0x26 up go on to its GUI
// manager (+4) when it has one.
CODE_AT(0x46D9F0)
.globl _host_GuiSystem_HandleMessage
_host_GuiSystem_HandleMessage:
    push esi                                        // 56
    push edi                                        // 57
    .byte 0x8B, 0x7C, 0x24, 0x0C                    // mov edi, [esp+0xC]: the message
    .byte 0x83, 0xFF, 0x26                          // cmp edi, 0x26
    .byte 0x8B, 0xF1                                // mov esi, ecx
    jb guisys_own
    mov ecx, dword ptr [esi+4]
    test ecx, ecx
    jz guisys_own
    push dword ptr [esp+0x14]                       // b
    push dword ptr [esp+0x14]                       // a
    push edi
    mov eax, dword ptr [ecx]
    call dword ptr [eax+4]                          // the manager's HandleMessage
    push 1
    jmp guisys_record
guisys_own:
    push 0
guisys_record:
    push edi
    push esi
    GAME_CALL(4)                                    // system, message, passed on
    add esp, 12
    pop edi
    pop esi
    ret 12

// The front end's text lookup, stdcall (key): the text of the current language for an ASCII
// key, or 0 (tutorial_text.cpp answers from the PC text bible).
CODE_AT(0x46E570)
.globl _host_TextLookup
_host_TextLookup:
    mov eax, dword ptr [_standin_tutorial_calls + 4 * 3]
    test eax, eax
    jz 1f
    push dword ptr [esp+4]
    call eax
    add esp, 4
    ret 4
1:  xor eax, eax
    ret 4
// The host's key formatting, cdecl (buffer, format, number).
host_FormatKey:
    mov eax, dword ptr [_standin_tutorial_calls + 4 * 4]
    test eax, eax
    jz 1f
    jmp eax
1:  ret
// CGuiScreenLoading::HandleMessage, thiscall (message, a, b), slot 610378h: the loading screen's
// messages; the stand-in's answer to the progress message shows the loading bar (loading.cpp).
CODE_AT(0x46FB70)
.globl _host_ScreenLoading_HandleMessage
_host_ScreenLoading_HandleMessage:
    .byte 0x8B, 0x44, 0x24, 0x04                    // mov eax, [esp+4]: the message
    .byte 0x83, 0xEC, 0x14                          // sub esp, 14h
    .byte 0x53                                      // push ebx
    .byte 0x8B, 0x5C, 0x24, 0x20                    // mov ebx, [esp+20h]: a
    push ebx
    push eax
    push ecx
    LOADING_CALL(kLoadingScreenMessage)
    add esp, 12
    pop ebx
    add esp, 0x14
    ret 12
// The loading screen's slot 4 (610384h), thiscall: the screen coming up for a load, after the
// front-end screen's own set-up (4A8E60h).
CODE_AT(0x470020)
.globl _host_ScreenLoading_Enter
_host_ScreenLoading_Enter:
    .byte 0x57                                      // push edi
    .byte 0x8B, 0xF9                                // mov edi, ecx
    .byte 0xE8                                      // call 4A8E60h
    .long host_FeScreen_SetUp - . - 4
    .byte 0xB9, 0x02, 0x00, 0x00, 0x00              // mov ecx, 2
    push ecx
    push edi
    LOADING_CALL(kLoadingScreenEntered)
    add esp, 8
    pop edi
    ret

// The front end's message handler, thiscall (message, a, b). Message 77 answers a prompt (a the
// prompt, b the answer): yes (1) to the New Game question (5) starts the new game. Message 30
// is the player choosing New Game: with a game in progress the host asks its New Game question
// first, without one it starts the new game at once.
CODE_AT(0x4760F0)
.globl _host_FrontEnd_HandleMessage
_host_FrontEnd_HandleMessage:
    push ebx                                        // 53
    .byte 0x8B, 0x5C, 0x24, 0x08                    // mov ebx, [esp+8]: the message
    .byte 0x83, 0xFB, 0x4D                          // cmp ebx, 77
    push ebp                                        // 55
    push esi
    push edi
    mov edi, ecx                                    // the front end
    setz al
    movzx ebp, al                                   // an answer
    push dword ptr [esp+0x1C]                       // b
    push dword ptr [esp+0x1C]                       // a
    push ebx
    push edi
    GAME_CALL(5)
    add esp, 16
    test ebp, ebp
    jz frontend_choice
    cmp dword ptr [esp+0x18], 5                     // the New Game question
    jne frontend_done
    cmp dword ptr [esp+0x1C], 1                     // yes
    je frontend_start
    jmp frontend_done
frontend_choice:
    cmp ebx, 30
    je _host_FrontEnd_NewGame
frontend_done:
    pop edi
    pop esi
    pop ebp
    pop ebx
    ret 12
CODE_AT(0x4762E6)
.globl _host_FrontEnd_NewGame
_host_FrontEnd_NewGame:
    call _host_GetGameDataManager                   // E8 D5 56 09 00
    .byte 0x8A, 0x48, 0x6C                          // mov cl, [eax+0x6C]: a game in progress
    .byte 0x84, 0xC9                                // test cl, cl
    .byte 0x74, 0x18                                // jz 0x47630A: none, so no question
    .byte 0x8B, 0x77, 0x1C                          // mov esi, [edi+0x1C]: the prompt box
    jmp frontend_ask
CODE_AT(0x47630A)
frontend_start:
    call _host_GetGameDataManager
    push eax
    call _host_NewGame
    jmp frontend_done
frontend_ask:
    mov dword ptr [_host_PromptId], 5
    mov dword ptr [_host_PromptAnswers], 2
    mov dword ptr [_host_PromptAnswerIds], 1        // yes
    mov dword ptr [_host_PromptAnswerIds + 4], 0    // no
    mov byte ptr [_host_PromptFlag], 1              // the answer the box starts on: no
    mov ecx, esi
    mov eax, dword ptr [ecx]
    call dword ptr [eax+8]                          // the box's open method (slot 0x610890)
    jmp frontend_done

// The scrapbook's mission gallery: a row picked (cdecl (gallery) from the stand-in; the row at
// +0C8h, the level index at +0CCh). Row 7, the bonus mission, takes its own path, which shows
// that it cannot be played (the gallery's +0D0h set); any other row starts (ECX the row, EDX the
// level index; on Level 1 the rows count from mission 1).
CODE_AT(0x477C70)
.globl _host_Gallery_Pick
_host_Gallery_Pick:
    push ebx
    push esi
    push edi
    mov esi, dword ptr [esp+16]
    mov ebx, esi
    mov edi, dword ptr [esi+0xC8]
    CODE_NOPS_TO(0x477C86)
    .byte 0x83, 0xFF, 0x07                          // cmp edi, 7
    .byte 0x75, 0x0B                                // jne 477C96h
    .byte 0x6A, 0x00                                // push 0
    .byte 0x33, 0xC9                                // xor ecx, ecx
    .byte 0x8B, 0xC6                                // mov eax, esi
    .byte 0xE8                                      // call: the bonus row's own path
    .long _host_Gallery_BonusRow - . - 4
    cmp byte ptr [esi+0xD0], 0
    jne 8f
    mov eax, esi
    CODE_NOPS_TO(0x477D71)
    .byte 0x8B, 0x90, 0xCC, 0x00, 0x00, 0x00        // mov edx, [eax+0CCh]
    .byte 0x85, 0xD2                                // test edx, edx
    .byte 0x8B, 0x8B, 0xC8, 0x00, 0x00, 0x00        // mov ecx, [ebx+0C8h]
    .byte 0x75, 0x01                                // jne
    .byte 0x41                                      // inc ecx
    .byte 0xE8                                      // call: start
    .long _host_Gallery_Start - . - 4
8:  mov byte ptr [esi+0xD0], 0
    pop edi
    pop esi
    pop ebx
    ret
_host_Gallery_BonusRow:
    mov byte ptr [eax+0xD0], 1
    push eax
    BR_CALL(7)
    add esp, 4
    ret 4
_host_Gallery_Start:
    push edx
    push ecx
    BR_CALL(6)
    add esp, 8
    ret
// The pause menu's Mission Select screen made: its object from the allocator with the size the
// host pushes. cdecl, no arguments; the screen in EAX.
CODE_AT(0x47DF90)
.globl _host_MissionSelect_Make
_host_MissionSelect_Make:
    push ebx
    CODE_NOPS_TO(0x47DF9B)
    .byte 0x68, 0x00, 0x01, 0x00, 0x00              // push 100h
    .byte 0xE8                                      // call 445600h
    .long _host_GuiAlloc - . - 4
    pop ebx
    ret
// The GUI manager's message handler, thiscall (message, a, b); its screen at +0x108.
CODE_AT(0x47E1B0)
.globl _host_GuiManager_HandleMessage
_host_GuiManager_HandleMessage:
    .byte 0x83, 0xEC, 0x08                          // sub esp, 8
    push ebx                                        // 53
    push ebp                                        // 55
    .byte 0x8B, 0xE9                                // mov ebp, ecx
    .byte 0x8B, 0x9D, 0x08, 0x01, 0x00, 0x00        // mov ebx, [ebp+0x108]
    push dword ptr [esp+0x14]                       // the message
    push ebx
    push ebp
    GAME_CALL(6)
    add esp, 12
    pop ebp
    pop ebx
    add esp, 8
    ret 12

// ---------------- the gameplay HUD. The stand-in's side (hud.cpp) is reached through
// _standin_hud_calls: the HUD made, the retail layout, the coin drawn, the radar drawn, and what
// the HUD's frame saw after the Update.
#define PARTICLE_CALL(slot) \
    mov eax, dword ptr [_standin_particle_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
#define HUD_CALL(slot) \
    mov eax, dword ptr [_standin_hud_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:

// CGuiManagerInGame::QuitGame: ESI the game-flow record, EAX the level now loaded; the record's
// level (+140h) the same: the lighter path (the mission restarted in place), else the level
// reloaded in full (from 47EDDAh). cdecl wrapper from the stand-in: (record, level).
CODE_AT(0x47ED90)
.globl _host_QuitGame
_host_QuitGame:
    push esi
    mov esi, dword ptr [esp+8]
    mov eax, dword ptr [esp+12]
    call 1f
    pop esi
    ret
1:  CODE_NOPS_TO(0x47EDAF)
    .byte 0x39, 0x86, 0x40, 0x01, 0x00, 0x00        // cmp [esi+140h], eax
    .byte 0x74, 0x38                                // jz 47EDEFh: the lighter path
    .byte 0xE8                                      // call 448080h: the mission manager
    .long 0xFFFC92C4
    CODE_NOPS_TO(0x47EDDA)
    .byte 0x6A, 0x08                                // push 8
    .byte 0xE8                                      // call 432D50h: the full reload
    .long _host_FullReload - . - 4
    ret
    CODE_NOPS_TO(0x47EDEF)
    push esi
    BR_CALL(11)
    add esp, 4
    ret
// The HUD's constructor, cdecl (the object): its 13 overlays and 8 event handlers cleared, then
// filled by the stand-in's side.
CODE_AT(0x47F590)
.globl _host_Hud_Construct
_host_Hud_Construct:
    push esi
    push edi
    mov esi, dword ptr [esp+12]
    xor eax, eax
CODE_NOPS_TO(0x47F59E)
    .byte 0x8D, 0xBE, 0x48, 0x02, 0x00, 0x00        // lea edi, [esi+248h]: the overlays
    .byte 0xB9, 0x0D, 0x00, 0x00, 0x00              // mov ecx, 13
    .byte 0xF3, 0xAB                                // rep stosd
    .byte 0x8D, 0xBE, 0xA4, 0x03, 0x00, 0x00        // lea edi, [esi+3A4h]: the event handlers
    .byte 0xB9, 0x08, 0x00, 0x00, 0x00              // mov ecx, 8
    .byte 0xF3, 0xAB                                // rep stosd
    push esi
    HUD_CALL(0)
    add esp, 4
    pop edi
    pop esi
    ret

// The HUD's action prompt built, cdecl (the HUD, its project): the project's method +4 finds the
// page "ActionButton" (kept at +270h), whose virtual base's method +24h gives the prompt's text
// object "ActionTextButton", kept at +2ECh. EBX and EDI hold values of the builder's own across
// it; what the build left is handed to the stand-in (hud_prompt.cpp).
CODE_AT(0x47FC90)
.globl _host_Hud_BuildPrompt
_host_Hud_BuildPrompt:
    push esi
    push ebp
    push ebx
    push edi
    mov esi, dword ptr [esp+20]
    mov ecx, dword ptr [esp+24]
    mov eax, dword ptr [ecx]
    mov ebx, 0x0B0B0B0B
    mov edi, 0x0D0D0D0D
    CODE_NOPS_TO(0x47FCB2)
    .byte 0x68, 0xAC, 0xEE, 0x60, 0x00              // push offset "ActionButton"
    .byte 0xFF, 0x50, 0x04                          // call [eax+4]: the page
    .byte 0x8B, 0xE8                                // mov ebp, eax
    .byte 0x89, 0xAE, 0x70, 0x02, 0x00, 0x00        // mov [esi+270h], ebp
    .byte 0x8B, 0x4D, 0x04                          // mov ecx, [ebp+4]: the virtual-base table
    .byte 0x8B, 0x51, 0x04                          // mov edx, [ecx+4]
    .byte 0x8B, 0x44, 0x2A, 0x04                    // mov eax, [edx+ebp+4]
    .byte 0x8D, 0x4C, 0x2A, 0x04                    // lea ecx, [edx+ebp+4]
    .byte 0x68, 0x98, 0xEE, 0x60, 0x00              // push offset "ActionTextButton"
    .byte 0xFF, 0x50, 0x24                          // call [eax+24h]: the text object
    .byte 0x89, 0x86, 0xEC, 0x02, 0x00, 0x00        // mov [esi+2ECh], eax
    push eax
    push edi
    push ebx
    push ebp
    push esi
    mov eax, dword ptr [_standin_tutorial_calls + 4 * 7]
    test eax, eax
    jz 1f
    call eax
1:  add esp, 20
    pop edi
    pop ebx
    pop ebp
    pop esi
    ret

// The HUD's frame, cdecl (the object, the Update's argument): the Update with the object in ESI,
// then what it left is handed to the stand-in (the general registers the host keeps, EAX, the
// flags and the stack as the call left it, the x87 depth), then the coin and the radar drawn.
CODE_AT(0x480120)
.globl _host_Hud_Frame
_host_Hud_Frame:
    push esi
    push ebp
    push ebx
    push edi
    mov esi, dword ptr [esp+20]
    mov ebp, dword ptr [esp+24]
    mov ebx, 0x0B0B0B0B
    mov edi, 0x0D0D0D0D
    mov dword ptr [_standin_hud_frame_esp], esp
CODE_NOPS_TO(0x48013D)
    .byte 0x55                                      // push ebp: the argument
    .byte 0xE8, 0xAD, 0x03, 0x00, 0x00              // call the Update (0x4804F0)
    pushfd
    push eax
    push edi
    push ebx
    push ebp
    push esi
    lea eax, [esp+24]
    push eax                                        // the stack after the call
    HUD_CALL(4)
    add esp, 28
    mov eax, dword ptr [_host_CoinManager]
    test eax, eax
    jz 1f
    call _host_CoinManager_HUDRender
1:  mov ecx, esi
    push 0
    call _host_Hud_GetMap
    test eax, eax
    jz 2f
    call _host_HudMap_Draw
2:  pop edi
    pop ebx
    pop ebp
    pop esi
    ret

// The HUD Update: the object in ESI, one stack argument it pops. While the HUD runs (its +8 is 2)
// the stand-in's side keeps the retail layout. EAX 0A11CEh, ECX and EDX 0C0C0C0Ch, the flags 8D7h
// to the caller.
CODE_AT(0x4804F0)
.globl _host_Hud_Update
_host_Hud_Update:
    .byte 0x51                                      // push ecx
    .byte 0x83, 0x7E, 0x08, 0x02                    // cmp dword ptr [esi+8], 2
    jne 1f
    push esi
    HUD_CALL(1)
    add esp, 4
1:  pop ecx
    mov eax, 0xA11CE
    mov ecx, 0x0C0C0C0C
    mov edx, 0x0C0C0C0C
    push 0x8D7
    popfd
    ret 4

// The HUD's action prompt starts to pulse, cdecl (the HUD): the prompt object at +2ECh told
// its pulse (0, 0.1, 1.0, 600.0 pushed in this order).
CODE_AT(0x481430)
.globl _host_Hud_PulsePrompt
_host_Hud_PulsePrompt:
    push esi
    mov esi, dword ptr [esp+8]
    CODE_NOPS_TO(0x481439)
    .byte 0x6A, 0x00                                // push 0
    .byte 0x68, 0xCD, 0xCC, 0xCC, 0x3D              // push 0.1f
    .byte 0x68, 0x00, 0x00, 0x80, 0x3F              // push 1.0f
    .byte 0x68, 0x00, 0x00, 0x16, 0x44              // push 600.0f
    mov ecx, dword ptr [esi+0x2EC]
    call host_Prompt_Pulse
    pop esi
    ret
// The prompt object's pulse, this-call (four values), popped.
host_Prompt_Pulse:
    mov eax, dword ptr [_standin_tutorial_calls + 4 * 6]
    test eax, eax
    jz 1f
    jmp eax
1:  ret 16

// The reward screen's Continue, EAX the screen as its outer class sees it (4 bytes before the
// screen): the screen's +6Ch.
CODE_AT(0x483D00)
.globl _host_RewardScreen_GetContinue
_host_RewardScreen_GetContinue:
    .byte 0x8B, 0x40, 0x70                          // mov eax, [eax+70h]
    .byte 0xC3                                      // ret
// A button's show method (slot 58h of its table), thiscall (show), popped: kept at +4.
CODE_AT(0x483D20)
.globl _host_Button_Show
_host_Button_Show:
    mov eax, [esp+4]
    mov [ecx+4], eax
    ret 4

// What names a vehicle (its +98h): its method +34h, thiscall (one argument, popped), the name.
CODE_AT(0x483D30)
.globl _host_VehicleNamer_Name
_host_VehicleNamer_Name:
    mov eax, [ecx+4]
    ret 4

// The Mission Select screen built: cdecl (screen). Its list gets its rows (EDI how many, 7 as
// shipped), then each row's record of 12 bytes from +0ACh its text (+4) and shadow (+8), up to
// the loop's bound (7 as shipped).
CODE_AT(0x485E30)
.globl _host_MissionSelect_Build
_host_MissionSelect_Build:
    push ebx
    push esi
    push edi
    push ebp
    sub esp, 0x60
    mov esi, dword ptr [esp+0x74]
    CODE_NOPS_TO(0x485E45)
    .byte 0xBF, 0x07, 0x00, 0x00, 0x00              // mov edi, 7
    .byte 0x8B, 0xCE                                // mov ecx, esi
    .byte 0xE8                                      // call 4691A0h
    .long _host_MissionSelect_MakeRows - . - 4
    xor edi, edi
    lea ebx, [esi+0xAC]
    CODE_NOPS_TO(0x485F80)
1:  push ebx
    push edi
    push esi
    BR_CALL(14)
    add esp, 12
    CODE_NOPS_TO(0x485F9F)
    .byte 0x47                                      // inc edi
    .byte 0x83, 0xC3, 0x0C                          // add ebx, 0Ch
    .byte 0x83, 0xFF, 0x07                          // cmp edi, 7
    .byte 0x89, 0x5C, 0x24, 0x58                    // mov [esp+58h], ebx
    .byte 0x0F, 0x8C                                // jl: the next row
    .long 1b - . - 4
    add esp, 0x60
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret
// The Mission Select screen's message handler (slot 60E758h), thiscall (message, row,
// parameter): while the screen is live (+8 is 2) the stand-in's side takes it.
CODE_AT(0x4860D0)
.globl _host_MissionSelect_HandleMessage
_host_MissionSelect_HandleMessage:
    .byte 0x53                                      // push ebx
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0x6C, 0x24, 0x14                    // mov ebp, [esp+14h]: the parameter
    .byte 0x8B, 0xD9                                // mov ebx, ecx
    .byte 0x83, 0x7B, 0x08, 0x02                    // cmp dword ptr [ebx+8], 2
    jne 1f
    push ebp
    push dword ptr [esp+0x14]
    push dword ptr [esp+0x14]
    push ebx
    BR_CALL(15)
    add esp, 16
1:  pop ebp
    pop ebx
    ret 12
// Its refresh (slot 60E764h), thiscall, no arguments.
CODE_AT(0x486200)
.globl _host_MissionSelect_Refresh
_host_MissionSelect_Refresh:
    .byte 0x83, 0xEC, 0x08                          // sub esp, 8
    .byte 0x53, 0x55, 0x56, 0x57                    // push ebx, ebp, esi, edi
    .byte 0x8B, 0xE9                                // mov ebp, ecx
    push ebp
    BR_CALL(16)
    add esp, 4
    pop edi
    pop esi
    pop ebp
    pop ebx
    add esp, 8
    ret
// The reward screen's message handler (slot 60E6D8h), thiscall (message, two more), popped: the
// stand-in's side is told each message with the screen's state (race_screen.cpp); EAX 1.
CODE_AT(0x486520)
.globl _host_RewardScreen_HandleMessage
_host_RewardScreen_HandleMessage:
    .byte 0x53                                      // push ebx
    .byte 0x8B, 0x5C, 0x24, 0x10                    // mov ebx, [esp+10h]
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0x6C, 0x24, 0x10                    // mov ebp, [esp+10h]
    .byte 0x56                                      // push esi
    .byte 0x8B, 0xF1                                // mov esi, ecx
    .byte 0x83, 0x7E, 0x08, 0x02                    // cmp dword ptr [esi+8], 2
    setz al
    movzx eax, al
    push eax
    push ebx
    push ebp
    push dword ptr [esp+0x1C]                       // the message
    push esi
    RACE_CALL(0)
    add esp, 20
    mov eax, 1
    pop esi
    pop ebp
    pop ebx
    ret 12
// Its start (slot 60E6E4h), thiscall, no arguments: the stand-in's side starts it, then Continue
// is shown through its virtual base (0x4865DD), as the screen does once it is built.
CODE_AT(0x486570)
.globl _host_RewardScreen_Start
_host_RewardScreen_Start:
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0xEC                                // mov ebp, esp
    .byte 0x83, 0xE4, 0xF8                          // and esp, -8
    .byte 0x6A, 0xFF                                // push -1
    .byte 0x68, 0xF7, 0x4B, 0x5E, 0x00              // push 5E4BF7h
    push esi
    push ecx
    push ecx
    RACE_CALL(1)
    add esp, 4
    pop ecx
    lea esi, [ecx-4]                                // the screen as its outer class sees it
    CODE_NOPS_TO(0x4865DD)
    .byte 0x8B, 0xC6                                // mov eax, esi
    .byte 0xE8                                      // call 483D00h: Continue
    .long 0x483D00 - 0x4865E4
    .byte 0x8B, 0x48, 0x04                          // mov ecx, [eax+4]: its base table
    .byte 0x8B, 0x51, 0x08                          // mov edx, [ecx+8]: the base's offset
    .byte 0x8D, 0x4C, 0x02, 0x04                    // lea ecx, [edx+eax+4]: the base
    .byte 0x8B, 0x01                                // mov eax, [ecx]
    .byte 0x6A, 0x01                                // push 1
    .byte 0xFF, 0x50, 0x58                          // call [eax+58h]: shown
    pop esi
    mov esp, ebp
    pop ebp
    ret

// The HUD's radar, this-call (index): the CHudMap at +19Ch.
CODE_AT(0x4870D0)
.globl _host_Hud_GetMap
_host_Hud_GetMap:
    .byte 0x8B, 0x44, 0x24, 0x04                    // mov eax, [esp+4]
    .byte 0x8B, 0x84, 0x81, 0x9C, 0x01, 0x00, 0x00  // mov eax, [ecx+eax*4+19Ch]
    .byte 0xC2, 0x04, 0x00                          // ret 4

// A pause screen's menu built, this-call (ECX the screen): the menu made with its capacity in
// EDI, then for each name from ESI on the page's element asked and CGuiMenu::AddMenuItem called
// (EAX the name, ECX the menu; its five arguments the element, the screen and three zeros) up to
// the table's end. The capacity, name start, call and name end stand at the sites given.
.macro PAUSE_BUILDER cap_at, cap, start_at, start, call_at
    push ebx
    push esi
    push edi
    push ebp
    mov ebx, ecx
    CODE_NOPS_TO(\cap_at)
    .byte 0xBF; .long \cap                         // mov edi, capacity
    push edi
    push ebx
    PAUSE_CALL(kPauseMakeMenu)                      // the menu (at the screen's +98h) in EAX
    add esp, 8
    mov ebp, eax
    CODE_NOPS_TO(\start_at)
    .byte 0xBE; .long \start                       // mov esi, the names
1:  push dword ptr [esi]
    push ebx
    PAUSE_CALL(kPauseElement)                       // the page's element for the name, or null
    add esp, 8
    push 0
    push 0
    push 0
    push ebx
    push eax
    mov eax, dword ptr [esi]
    mov ecx, ebp
    CODE_NOPS_TO(\call_at)
    .byte 0xE8; .long 0x469450 - (\call_at + 5)    // call CGuiMenu::AddMenuItem
    .byte 0x83, 0xC6, 0x04                          // add esi, 4
    .byte 0x81, 0xFE; .long \start + 4 * \cap     // cmp esi, the table's end
    jb 1b
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret
.endm
// A retail pause screen handler's work, after its own prologue left the message `at` bytes up
// the stack: the message, item and parameter, the screen (ECX) and which screen it is, to the
// stand-in's side.
.macro PAUSE_TO_STANDIN screen, at
    push dword ptr [esp+\at]                       // the parameter
    push dword ptr [esp+\at]                       // the item
    push dword ptr [esp+\at]                       // the message
    push ecx
    push \screen
    PAUSE_CALL(kPauseRetailHandler)
    add esp, 20
.endm

// The mission pause menu (PauseMission): its menu built, this-call (ECX the screen), walking
// its table of six names at 64F938h; its message handler (slot 60E2F4h), this-call (message,
// item, parameter), acting through the stand-in's side.
CODE_AT(0x488580)
.globl _host_PauseMission_Build
_host_PauseMission_Build:
    PAUSE_BUILDER 0x48858A, 6, 0x4885C7, 0x64F938, 0x488605
CODE_AT(0x488660)
.globl _host_PauseMission_HandleMessage
_host_PauseMission_HandleMessage:
    .byte 0x53                                      // push ebx
    .byte 0x8B, 0x5C, 0x24, 0x08                    // mov ebx, [esp+8]
    .byte 0x83, 0xFB, 0x4D                          // cmp ebx, 4Dh
    .byte 0x55                                      // push ebp
    PAUSE_TO_STANDIN 1, 20
    pop ebp
    pop ebx
    ret 12

// The Options screen (PauseOptions): its menu built, this-call (ECX the screen), walking its
// table of four names at 64F908h; its message handler (slot 60E290h); InitIntro (slot 60E29Ch),
// which readies the Hard mode stage (50D7A0h) and then builds the menu (50D8D0h, popping the 1).
CODE_AT(0x488900)
.globl _host_PauseOptions_Build
_host_PauseOptions_Build:
    PAUSE_BUILDER 0x488911, 4, 0x488946, 0x64F908, 0x488A23
CODE_AT(0x488AF0)
.globl _host_PauseOptions_HandleMessage
_host_PauseOptions_HandleMessage:
    .byte 0x53                                      // push ebx
    .byte 0x8B, 0x5C, 0x24, 0x08                    // mov ebx, [esp+8]
    .byte 0x83, 0xFB, 0x01                          // cmp ebx, 1
    .byte 0x56                                      // push esi
    .byte 0x57                                      // push edi
    PAUSE_TO_STANDIN 2, 24
    pop edi
    pop esi
    pop ebx
    ret 12
CODE_AT(0x488BB0)
.globl _host_PauseOptions_InitIntro
_host_PauseOptions_InitIntro:
    .byte 0x6A, 0x01                                // push 1
    .byte 0xE8, 0xE9, 0x4B, 0x08, 0x00              // call 0x50D7A0
    .byte 0xE8, 0x14, 0x4D, 0x08, 0x00              // call 0x50D8D0
    .byte 0xC3                                      // ret

// The free-roaming pause menu (PauseSunday): its menu built, this-call (ECX the screen), walking
// its table of eight names at 64F8A8h; its message handler (slot 60E178h).
CODE_AT(0x4894C0)
.globl _host_PauseSunday_Build
_host_PauseSunday_Build:
    PAUSE_BUILDER 0x4894CA, 8, 0x489507, 0x64F8A8, 0x489545
CODE_AT(0x4895A0)
.globl _host_PauseSunday_HandleMessage
_host_PauseSunday_HandleMessage:
    .byte 0x53                                      // push ebx
    .byte 0x8B, 0x5C, 0x24, 0x08                    // mov ebx, [esp+8]
    .byte 0x56                                      // push esi
    .byte 0x8B, 0xF1                                // mov esi, ecx
    .byte 0x83, 0x7E, 0x08, 0x02                    // cmp dword ptr [esi+8], 2
    PAUSE_TO_STANDIN 0, 20
    pop esi
    pop ebx
    ret 12

// The phone booth screen's message handler (slot 60E02Ch), this-call (message, two more): message
// 1 starts the booth's close (its state 3, no longer running); every message goes to the
// stand-in's side (booth.cpp).
CODE_AT(0x489BE0)
.globl _host_BoothScreen_HandleMessage
_host_BoothScreen_HandleMessage:
    .byte 0x53                                      // push ebx
    .byte 0x8B, 0x5C, 0x24, 0x08                    // mov ebx, [esp+8]: the message
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0xE9                                // mov ebp, ecx: the screen
    cmp ebx, 1
    jne 1f
    mov dword ptr [ebp+8], 3
1:  push ebx
    push ebp
    BOOTH_CALL(kBoothMessage)
    add esp, 8
    pop ebp
    pop ebx
    ret 12

// A page's picture by name, cdecl (page, name): the method +1Ch of the page's virtual base.
// The phone booth's car chosen, cdecl (the booth): event 235 raised through the event manager,
// then the chosen car's record (+2AC4h the index, 0A8h bytes a car) and its kind; a car (kind 5)
// gets the booth's reply lines (booth.cpp), anything else nothing.
CODE_AT(0x489E20)
.globl _host_PhoneBooth_CarChosen
_host_PhoneBooth_CarChosen:
    push ebp
    push ebx
    mov ebp, [esp+12]                               // the booth
    xor eax, eax
    CODE_NOPS_TO(0x489E41)
    .byte 0x50                                      // push eax
    .byte 0x68, 0xEB, 0x00, 0x00, 0x00              // push 0EBh
    .byte 0xE8                                      // call GetEventManager
    .long 0x4329A0 - 0x489E4C
    .byte 0x8B, 0xD0                                // mov edx, eax
    .byte 0xE8                                      // call TriggerEvent
    .long 0x432AD0 - 0x489E53
    .byte 0x8B, 0x8D, 0xC4, 0x2A, 0x00, 0x00        // mov ecx, [ebp+2AC4h]: the index
    .byte 0x69, 0xC9, 0xA8, 0x00, 0x00, 0x00        // imul ecx, ecx, 0A8h
    .byte 0x8B, 0x94, 0x29, 0x64, 0x01, 0x00, 0x00  // mov edx, [ecx+ebp+164h]: its kind
    .byte 0x83, 0x7A, 0x64, 0x05                    // cmp dword ptr [edx+64h], 5
    .byte 0x0F, 0x85                                // jne 489F48h
    .long 0x489F48 - 0x489E70
    push ebp
    BOOTH_CALL(0)
    add esp, 4
    jmp host_booth_done
CODE_AT(0x489F48)
host_booth_done:
    pop ebx
    pop ebp
    ret

// The booth screen's car shown as a picture (slot 60E048h), this-call (the car): to the
// stand-in's side.
CODE_AT(0x48A250)
.globl _host_BoothScreen_ShowPicture
_host_BoothScreen_ShowPicture:
    .byte 0x83, 0xEC, 0x14                          // sub esp, 14h
    .byte 0xA1, 0xA0, 0x91, 0x64, 0x00              // mov eax, [6491A0h]: the stack cookie
    push dword ptr [esp+0x18]
    push ecx
    BOOTH_CALL(kBoothPicture)
    add esp, 8
    add esp, 0x14
    ret 4
// The booth screen's update (slot 60E054h): a jump to its body.
CODE_AT(0x48A550)
.globl _host_BoothScreen_Update
_host_BoothScreen_Update:
    .byte 0xE9                                      // jmp 48CB50h
    .long 0x48CB50 - 0x48A555
// The booth screen's 3D handler, this-call (the car), which the host's slot never names: with a
// PreviewWindow (+0ACh) and a 3D object (+2DA0h) the car's model box and radius come into the
// frame (from the stand-in's side: radius at [esp+14h], min x, y, z, max x, y, z from [esp+18h]),
// the window gets the model's offsets (its method +2Ch: x, y, z) and its scale (+30h: the
// constant at 605294h over the radius). The object is in ESI from the placement on, its window at
// its own +0ACh; an object that carries none is not placed.
CODE_AT(0x48B540)
.globl _host_BoothScreen_Show3D
_host_BoothScreen_Show3D:
    .byte 0x83, 0xEC, 0x34                          // sub esp, 34h
    .byte 0xA1, 0xA0, 0x91, 0x64, 0x00              // mov eax, [6491A0h]: the stack cookie
    xor eax, esp
    mov dword ptr [esp+0x30], eax
    mov dword ptr [esp+0x04], esi
    mov dword ptr [esp+0x08], ebx
    mov esi, ecx
    CODE_NOPS_TO(0x48B587)
    .byte 0x8B, 0x8E, 0xAC, 0x00, 0x00, 0x00        // mov ecx, [esi+0ACh]: the window
    CODE_NOPS_TO(0x48B593)
    .byte 0x8B, 0x86, 0xA0, 0x2D, 0x00, 0x00        // mov eax, [esi+2DA0h]: the 3D object
    .byte 0x85, 0xC0                                // test eax, eax
    jz host_booth3d_out
    test ecx, ecx
    jz host_booth3d_out
    mov ebx, dword ptr [esp+0x38]                   // the car
    lea eax, [esp+0x14]
    push eax
    push ebx
    BOOTH_CALL(kBoothModelBox)
    add esp, 8
    mov esi, ebx
    cmp dword ptr [esi+0xAC], 0                     // an object without a window is not placed
    je host_booth3d_out
    CODE_NOPS_TO(0x48B5DD)
    .byte 0xD9, 0x44, 0x24, 0x1C                    // fld dword ptr [esp+1Ch]: min y
    .byte 0x8B, 0x8E, 0xAC, 0x00, 0x00, 0x00        // mov ecx, [esi+0ACh]
    .byte 0xD9, 0xE0                                // fchs
    .byte 0x8B, 0x11                                // mov edx, [ecx]
    .byte 0x6A, 0x00                                // push 0
    .byte 0x51                                      // push ecx
    .byte 0xD9, 0x1C, 0x24                          // fstp dword ptr [esp]
    .byte 0x6A, 0x00                                // push 0
    .byte 0xFF, 0x52, 0x2C                          // call dword ptr [edx+2Ch]
    CODE_NOPS_TO(0x48B622)
    .byte 0xD9, 0x05, 0x94, 0x52, 0x60, 0x00        // fld dword ptr [605294h]
    .byte 0xD8, 0x74, 0x24, 0x14                    // fdiv dword ptr [esp+14h]: the radius
    .byte 0x8B, 0x8E, 0xAC, 0x00, 0x00, 0x00        // mov ecx, [esi+0ACh]
    mov edx, dword ptr [ecx]
    push ecx
    fstp dword ptr [esp]
    call dword ptr [edx+0x30]
host_booth3d_out:
    mov esi, dword ptr [esp+0x04]
    mov ebx, dword ptr [esp+0x08]
    mov eax, dword ptr [esp+0x30]
    xor eax, esp
    cmp eax, dword ptr [_host_SecurityCookie]
    je 1f
    int3
1:  add esp, 0x34
    ret 4
// The PreviewWindow's offsets, this-call (x, y, z), and its scale, this-call (s): to the stand-in's
// side.
.globl _host_PreviewWindow_Offsets
_host_PreviewWindow_Offsets:
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    push ecx
    BOOTH_CALL(kBoothOffsets)
    add esp, 16
    ret 12
.globl _host_PreviewWindow_Scale
_host_PreviewWindow_Scale:
    push dword ptr [esp+4]
    push ecx
    BOOTH_CALL(kBoothScale)
    add esp, 8
    ret 4
// InsertPreviewObject, cdecl here (the screen, the object): the object's kind decides its path,
// the picture path (48CA89h) for a car, the model path (48CAB7h) for any other; each goes to the
// stand-in's side (path 1 picture, 2 model).
CODE_AT(0x48CA60)
.globl _host_Booth_InsertPreviewObject
_host_Booth_InsertPreviewObject:
    push esi
    mov esi, dword ptr [esp+8]
    mov edx, dword ptr [esp+12]
    sub esp, 0x18
    CODE_NOPS_TO(0x48CA7E)
    .byte 0x8B, 0x42, 0x10                          // mov eax, [edx+10h]: its kind
    .byte 0x83, 0xC4, 0x18                          // add esp, 18h
    .byte 0x83, 0xF8, 0x2E                          // cmp eax, 2Eh
    .byte 0x75, 0x2E                                // jne 48CAB7h
    .byte 0x8B, 0xCE                                // mov ecx, esi
    push esi
    push edx
    push 1
    BOOTH_CALL(kBoothListed)
    add esp, 12
    pop esi
    ret
CODE_AT(0x48CAB7)
    push esi
    push edx
    push 2
    BOOTH_CALL(kBoothListed)
    add esp, 12
    pop esi
    ret
// The booth screen's update body, this-call (elapsed ms): to the stand-in's side.
CODE_AT(0x48CB50)
    push ecx
    push dword ptr [esp+8]
    push ecx
    BOOTH_CALL(kBoothUpdate)
    add esp, 8
    pop ecx
    ret 4
// Load3DModel, cdecl here (the screen, the object; the screen in EBX from the compare on): the
// picture path (48CE3Ah) for a car, the model path (48CE95h) for any other, each to the
// stand-in's side with the screen it holds in EBX (path 1 picture, 2 model).
CODE_AT(0x48CE20)
.globl _host_Booth_Load3DModel
_host_Booth_Load3DModel:
    push ebx
    push esi
    push edi
    mov ecx, dword ptr [esp+16]
    mov edi, dword ptr [esp+20]
    mov esi, 0x5E5E5E5E                             // what the push below keeps
    CODE_NOPS_TO(0x48CE31)
    .byte 0x83, 0x7F, 0x10, 0x2E                    // cmp dword ptr [edi+10h], 2Eh
    .byte 0x56                                      // push esi
    .byte 0x8B, 0xD9                                // mov ebx, ecx
    .byte 0x75, 0x5B                                // jne 48CE95h
    .byte 0x8D, 0x73, 0x60                          // lea esi, [ebx+60h]
    push ebx
    push edi
    push 1
    BOOTH_CALL(kBoothLoaded)
    add esp, 12
    jmp host_booth_load_done
CODE_AT(0x48CE95)
    push ebx
    push edi
    push 2
    BOOTH_CALL(kBoothLoaded)
    add esp, 12
host_booth_load_done:
    pop eax                                         // what was pushed at 48CE35h
    cmp eax, 0x5E5E5E5E
    je 1f
    int3
1:  pop edi
    pop esi
    pop ebx
    ret

CODE_AT(0x48DD40)
.globl _host_Page_FindSprite
_host_Page_FindSprite:
    mov edx, dword ptr [esp+4]
    mov ecx, dword ptr [edx+4]                      // the virtual-base table
    mov ecx, dword ptr [ecx+4]
    lea ecx, [ecx+edx+4]
    mov eax, dword ptr [ecx]
    push dword ptr [esp+8]
    CODE_NOPS_TO(0x48DD5D)
    .byte 0xFF, 0x50, 0x1C                          // call [eax+1Ch]
    ret

// CGuiScreenTutorial::InitIntro, this-call (ECX the screen: +98h its text box, +9Ch the tip):
// the tip's key "TUTORIAL_%03d" formatted into the frame (VELTRA_INIT_INTRO_KEY_AT_ESP above the
// stack pointer at the wording site), its text looked up (0x46E570), kept in EDI (the text that
// EBP holds when the lookup finds none), handed to the text box's method +4. EBX and EBP hold
// values of its own across the site; what it kept is told to the stand-in (tutorial_text.cpp).
CODE_AT(0x48E040)
.globl _host_GuiScreenTutorial_InitIntro
_host_GuiScreenTutorial_InitIntro:
    push esi
    push edi
    push ebx
    push ebp
    sub esp, 0x40
    mov esi, ecx
    mov ebx, 0x5EED0003
    mov ebp, offset _host_NoTipText
    push dword ptr [esi+0x9C]                       // the tip
    CODE_NOPS_TO(0x48E063)
    .byte 0x68, 0x84, 0xE4, 0x60, 0x00              // push offset "TUTORIAL_%03d"
    lea eax, [esp + 8 + VELTRA_INIT_INTRO_KEY_AT_ESP]
    push eax
    call host_FormatKey
    add esp, 12
    lea ecx, [esp + VELTRA_INIT_INTRO_KEY_AT_ESP]
    push ecx                                        // the key, for the lookup
    mov eax, ebp
    CODE_NOPS_TO(0x48E07E)
    .byte 0x8B, 0xF8                                // mov edi, eax
    .byte 0xE8                                      // call 46E570h
    .long _host_TextLookup - . - 4
    .byte 0x85, 0xC0                                // test eax, eax
    .byte 0x74, 0x02                                // jz +2
    .byte 0x8B, 0xF8                                // mov edi, eax
    .byte 0x8B, 0x8E, 0x98, 0x00, 0x00, 0x00        // mov ecx, [esi+98h]
    .byte 0x8B, 0x01                                // mov eax, [ecx]
    .byte 0x57                                      // push edi
    .byte 0xFF, 0x50, 0x04                          // call [eax+4]: the text shown
    push ebp
    push ebx
    push esi
    mov eax, dword ptr [_standin_tutorial_calls + 4 * 5]
    test eax, eax
    jz 1f
    call eax
1:  add esp, 12
    add esp, 0x40
    pop ebp
    pop ebx
    pop edi
    pop esi
    ret
// The text InitIntro keeps when the lookup finds none: "?" and its zero, in 16-bit characters.
.globl _host_NoTipText
_host_NoTipText:
    .short 0x3F, 0

// CoinManager::HUDRender: the coin's HUD x and y handed on, then its x bound.
CODE_AT(0x48F010)
.globl _host_CoinManager_HUDRender
_host_CoinManager_HUDRender:
    .byte 0x8B, 0x15, 0xCC, 0x89, 0x65, 0x00        // mov edx, [6589CCh]: the coin's y
    .byte 0xA1, 0x28, 0xFB, 0x6C, 0x00              // mov eax, [6CFB28h]: the coin's x
    .byte 0x52, 0x50                                // push edx; push eax
    HUD_CALL(2)
    add esp, 8
    mov ecx, dword ptr [_host_CoinManager]
    jmp _host_CoinManager_Bound

// The CHudMap drawn, EAX the map: its 3D view's engine sub-object and its hole view handed on.
CODE_AT(0x491660)
.globl _host_HudMap_Draw
_host_HudMap_Draw:
    .byte 0x57                                      // push edi
    .byte 0x8B, 0xF8                                // mov edi, eax
    .byte 0x8B, 0x47, 0x08                          // mov eax, [edi+8]: the 3D view
    .byte 0x8B, 0x48, 0x04                          // mov ecx, [eax+4]: its virtual-base table
    .byte 0x8B, 0x49, 0x04                          // mov ecx, [ecx+4]: the engine view's place
    lea ecx, [eax+ecx+4]
    push dword ptr [edi+0x0C]
    push ecx
    HUD_CALL(3)
    add esp, 8
    pop edi
    ret

// ---------------- the bonus game's menu. The stand-in's side (bonus_menu.cpp) is reached
// through _standin_bonus_calls: the menu's answer to a message, and what its caller saw.
#define BONUS_CALL(slot) \
    mov eax, dword ptr [_standin_bonus_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:

// The menu's message sent, cdecl (menu, message): through its method table's HandleMessage
// (slot 60D190h) with the registers the host keeps set to known values and one value of its own
// on the x87 stack; then what came back is handed on (the x87 status after the call, how far
// the stack moved from before the call, EBP, EDI, ESI, EBX, EDX, ECX, the answer in EAX, the
// flags) with the x87 status before the call in _standin_bonus_fpu.
CODE_AT(0x496D00)
.globl _host_BonusMenu_Send
_host_BonusMenu_Send:
    push ebp
    push ebx
    push esi
    push edi
    mov ecx, dword ptr [esp+20]                     // the menu
    mov edx, dword ptr [esp+24]                     // the message
    fld1
    fnstsw ax
    mov word ptr [_standin_bonus_fpu], ax
    mov ebx, 0x0B0B0B0B
    mov esi, 0x05050505
    mov edi, 0x0D0D0D0D
    mov ebp, 0x0E0E0E0E
    push 0xA3                                       // the third argument
    push 0xA2                                       // the second
    push edx                                        // the message
    mov eax, dword ptr [ecx]
    mov dword ptr [_standin_bonus_esp], esp
    .byte 0xFF, 0x50, 0x10                          // call dword ptr [eax+10h]: HandleMessage
    pushfd
    push eax
    push ecx
    push edx
    push ebx
    push esi
    push edi
    push ebp
    lea eax, [esp+32]
    sub eax, dword ptr [_standin_bonus_esp]
    push eax                                        // how far the stack moved
    fnstsw ax
    movzx eax, ax
    push eax
    BONUS_CALL(1)
    add esp, 40
    fstp st(0)
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

// The menu's HandleMessage, this-call (message, second, third), popping them: message 4Dh (the
// menu closing) is answered 0, any other by the stand-in's side. EAX the answer, ECX and EDX
// 0C0C0C0Ch, the flags 8D7h to the caller.
CODE_AT(0x496E80)
.globl _host_BonusMenu_HandleMessage
_host_BonusMenu_HandleMessage:
    .byte 0x83, 0xEC, 0x0C                          // sub esp, 0Ch
    .byte 0x53                                      // push ebx
    .byte 0x8B, 0x5C, 0x24, 0x14                    // mov ebx, [esp+14h]: the message
    .byte 0x83, 0xFB, 0x4D                          // cmp ebx, 4Dh
    jne 1f
    xor eax, eax
    jmp 2f
1:  push dword ptr [esp+0x1C]                       // the third argument
    push dword ptr [esp+0x1C]                       // the second
    push ebx
    push ecx
    BONUS_CALL(0)
    add esp, 16
2:  pop ebx
    add esp, 0x0C
    mov ecx, 0x0C0C0C0C
    mov edx, 0x0C0C0C0C
    push 0x8D7
    popfd
    ret 12

// The same method where another build of the game has it: a frame of its own, then the same
// body with the same arguments.
CODE_AT(0x496F00)
.globl _host_BonusMenu_HandleMessage_elsewhere
_host_BonusMenu_HandleMessage_elsewhere:
    push ebp
    mov ebp, esp
    push dword ptr [ebp+16]
    push dword ptr [ebp+12]
    push dword ptr [ebp+8]
    call _host_BonusMenu_HandleMessage
    pop ebp
    ret 12

// The spatial tree's build, EAX the tree (+4 the nodes it counted at its last build, +0x30 its
// node count): it counts the nodes again, from the last one down (landmarks.cpp records +4).
CODE_AT(0x49B3D0)
.globl _host_BuildSpatialTree
_host_BuildSpatialTree:
    .byte 0x8B, 0x48, 0x30                          // mov ecx, [eax+0x30]: the node count
    .byte 0x49                                      // dec ecx
    .byte 0xC7, 0x40, 0x04, 0x00, 0x00, 0x00, 0x00  // mov dword ptr [eax+4], 0
1:  test ecx, ecx
    js 2f
    inc dword ptr [eax+4]                           // a node counted
    dec ecx
    jmp 1b
2:  ret

// The WorldScene constructor, thiscall: ECX the new scene, returned in EAX.
CODE_AT(0x49B4E0)
.globl _host_WorldScene_ctor
_host_WorldScene_ctor:
    push esi
    mov esi, ecx
    mov dword ptr [esi], offset _host_vt_WorldScene
    CODE_NOPS_TO(0x49B4F0)
    .byte 0xC7, 0x46, 0x6C, 0x00, 0x00, 0x48, 0x43  // mov dword ptr [esi+0x6C], 200.0: mDrawDist
    mov byte ptr [esi+0x70], 0                      // mark-everything off: spheres are tested
    mov eax, esi
    pop esi
    ret

// WorldScene::IsSphereInCone: EDI the scene, ECX the sphere's centre, its radius on the stack;
// ret 4, the answer in AL. The scene's mark-everything byte (+0x70) set answers visible at once;
// otherwise a sphere is culled past the far plane (mDrawDist), and a small one (radius below the
// small-object radius) past the small-object distance. The eye is at +0x74. Each test the host
// runs itself is counted (landmarks.cpp).
CODE_AT(0x49B7B0)
.globl _host_IsSphereInCone
_host_IsSphereInCone:
    .byte 0x8A, 0x47, 0x70                          // mov al, [edi+0x70]: mark everything
    .byte 0x83, 0xEC, 0x1C                          // sub esp, 0x1C
    test al, al
    jnz cone_visible
    SQUARED_DISTANCE(ecx, edi+0x74)
    fstp dword ptr [esp]                            // the squared distance
    CODE_NOPS_TO(0x49B7DD)
    .byte 0xD9, 0x44, 0x24, 0x20                    // fld dword ptr [esp+0x20]: the radius
    .byte 0xD8, 0x1D                                // 0x49B7E1: fcomp dword ptr [0x617C58]
    .long _host_SmallObjectRadius
    fnstsw ax
    inc dword ptr [_host_cone_tests]             // a test the host runs itself
    test ah, 1
    jz cone_far                                     // not below it: not a small object
    CODE_NOPS_TO(0x49B7FB)
    .byte 0xD9, 0x04, 0x24                          // fld dword ptr [esp]
    .byte 0xD8, 0x1D                                // 0x49B7FE: fcomp dword ptr [0x617E08]
    .long _host_SmallObjectDistance2
    fnstsw ax
    test ah, 0x41
    jz cone_culled                                  // beyond the small-object distance
cone_far:
    fld dword ptr [esp]
    fsqrt
    fsub dword ptr [esp+0x20]
    fcomp dword ptr [edi+0x6C]
    fnstsw ax
    test ah, 0x41
    jz cone_culled                                  // wholly beyond the far plane
cone_visible:
    mov al, 1
    add esp, 0x1C
    ret 4
cone_culled:
    xor eax, eax
    add esp, 0x1C
    ret 4

// Another caller of IsSphereInCone than the five visible-list loops, cdecl (the scene, a placed
// object): the object's sphere (its position at +0x54, radius at +0x60) tested as the loops test
// theirs, the answer in EAX. The stand-in's own code, for the prop census's tests: nothing of
// the system checks its bytes; it stands for the host's other callers of the cone test.
CODE_AT(0x49BF00)
.globl _host_ConeTestElsewhere
_host_ConeTestElsewhere:
    push edi
    mov edi, dword ptr [esp+8]                      // the scene
    mov eax, dword ptr [esp+12]                     // the object
    lea ecx, [eax+0x54]
    push dword ptr [eax+0x60]
    call _host_IsSphereInCone
.globl _host_ConeTestElsewhere_ret
_host_ConeTestElsewhere_ret:
    movzx eax, al
    pop edi
    ret

// The visible-list build, cdecl (the scene that owns the tree, a tree node). The node's
// element (entry [node+0x3C] of the array at [[node+0x20]+8]) holds five entity lists, each a
// pointer to object pointers and a count after it, walked by five loops with EBX the node and
// ESI the index; each object's sphere (its position at +0x54, radius at +0x60) goes through
// IsSphereInCone and the answer lands at +0x64.
#define VISIBLE_LOOP(n, list, callat) \
    xor esi, esi; \
vis_loop_##n: \
    mov eax, dword ptr [ebp-4]; \
    cmp esi, dword ptr [eax+(list)+4]; \
    jge vis_end_##n; \
    mov eax, dword ptr [eax+(list)]; \
    mov eax, dword ptr [eax+esi*4]; \
    lea ecx, [eax+0x54]; \
    push dword ptr [eax+0x60]; \
    CODE_NOPS_TO(callat); \
    call _host_IsSphereInCone; \
    mov edx, dword ptr [ebp-4]; \
    mov edx, dword ptr [edx+(list)]; \
    mov edx, dword ptr [edx+esi*4]; \
    movzx eax, al; \
    mov dword ptr [edx+0x64], eax; \
    or dword ptr [ebp-8], eax; \
    inc esi; \
    jmp vis_loop_##n; \
vis_end_##n:

CODE_AT(0x49C0F0)
.globl _host_BuildVisibleList
_host_BuildVisibleList:
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0xEC                                // mov ebp, esp
    .byte 0x83, 0xE4, 0xF8                          // and esp, -8
    sub esp, 8
    push ebx
    push esi
    push edi
    mov edi, dword ptr [ebp+8]                      // the scene
    mov ebx, dword ptr [ebp+12]                     // the tree node
    mov eax, dword ptr [ebx+0x20]
    mov eax, dword ptr [eax+8]
    mov edx, dword ptr [ebx+0x3C]
    mov eax, dword ptr [eax+edx*4]
    mov dword ptr [ebp-4], eax                      // the node's element
    mov dword ptr [ebp-8], 0                        // any of its entities visible
    test eax, eax
    jz vis_done
    VISIBLE_LOOP(1, 0x10, 0x49C2B8)                 // returns to 0x49C2BD
    VISIBLE_LOOP(2, 0x60, 0x49C43B)                 // 0x49C440
    VISIBLE_LOOP(3, 0x70, 0x49C5BE)                 // 0x49C5C3
    VISIBLE_LOOP(4, 0x40, 0x49C748)                 // 0x49C74D
    VISIBLE_LOOP(5, 0x20, 0x49C90F)                 // 0x49C914
    // A node whose entities passed joins the scene's visible list (+8 count, +0xC array) once.
    cmp dword ptr [ebp-8], 0
    je vis_done
    mov eax, dword ptr [edi+0x0C]
    test eax, eax
    jz vis_done
    mov ecx, dword ptr [edi+0x08]
    xor edx, edx
vis_listed:
    cmp edx, ecx
    jge vis_append
    cmp dword ptr [eax+edx*4], ebx
    je vis_done
    inc edx
    jmp vis_listed
vis_append:
    mov dword ptr [eax+ecx*4], ebx
    inc ecx
    mov dword ptr [edi+0x08], ecx
vis_done:
    pop edi
    pop esi
    pop ebx
    mov esp, ebp
    pop ebp
    ret

// The Display methods of the dynamic props InstAnimDynaPhysDSG and InstDynaPhysDSG, thiscall
// on the prop: the prop's own method +0x2C, then the prop drawn with its matrix at +156.
#define PROP_DISPLAY(slot) \
    .byte 0x56; \
    .byte 0x8B, 0xF1; \
    .byte 0x8B, 0x06; \
    .byte 0xFF, 0x50, 0x2C; \
    push esi; \
    BODY_CALL(slot); \
    add esp, 4; \
    mov ecx, esi; \
    pop esi; \
    DRAW_RESULTS; \
    RETURN_POPPING_DRAW_ARGS
// The shadows' draw (reached by its call at 0x4AAD42). Answers 0x5AD0 in EAX.
CODE_AT(0x49CAB0)
.globl _host_DrawShadows
_host_DrawShadows:
    inc dword ptr [_host_entcost_span_calls + 4 * 18]
    mov eax, 0x5AD0
    ret

// WorldScene's opaque pass, ESI the scene: its 12-byte entries at [ESI+90h] (count at +94h),
// each object drawn through its method slot 3, from the last entry down. After each draw the
// loop checks what it keeps: ESI, EDI, EBX and EBP; a change is counted in
// _host_entcost_caller_faults (and the loop goes on with its own values).
CODE_AT(0x49CB40)
.globl _host_WorldScene_DrawOpaque
_host_WorldScene_DrawOpaque:
    .byte 0x51                                      // push ecx
    .byte 0x8B, 0x44, 0x24, 0x00                    // mov eax, [esp]
    .byte 0x53                                      // push ebx
    .byte 0x8B, 0x9E, 0x90, 0x00, 0x00, 0x00        // mov ebx, [esi+90h]: the entries
    .byte 0x57                                      // push edi
    inc dword ptr [_host_entcost_span_calls + 4 * 2]
    push ebp
    mov ebp, 0x0BE0BE0B
    mov edi, [esi+0x94]
    lea edi, [edi+edi*2]
    shl edi, 2
    sub edi, 12
    push esi                                        // [esp+4] the scene, as the loop keeps it
    push edi                                        // [esp] the entry the loop should be at
    jmp opaque_next
    CODE_NOPS_TO(0x49CBB2)
opaque_body:
    .byte 0x8B, 0x8E, 0x90, 0x00, 0x00, 0x00        // mov ecx, [esi+90h]
    .byte 0x8B, 0x0C, 0x0F                          // mov ecx, [edi+ecx]: the object
    .byte 0x8B, 0x11                                // mov edx, [ecx]
    .byte 0xFF, 0x52, 0x0C                          // call [edx+0Ch]: its draw
    .byte 0x83, 0xEF, 0x0C                          // sub edi, 0Ch
    jmp opaque_check

// Its translucent pass, EDI the scene: the object pointers at [EDI+0A0h] (count at +0A4h),
// from the last down, checked as the opaque pass checks (EDI, ESI, EBX, EBP).
CODE_AT(0x49CBD0)
.globl _host_WorldScene_DrawTranslucent
_host_WorldScene_DrawTranslucent:
    .byte 0x51                                      // push ecx
    .byte 0x8B, 0x87, 0xA4, 0x00, 0x00, 0x00        // mov eax, [edi+0A4h]: the count
    .byte 0x8B, 0x8F, 0xA0, 0x00, 0x00, 0x00        // mov ecx, [edi+0A0h]
    inc dword ptr [_host_entcost_span_calls + 4 * 3]
    push esi
    push ebx
    push ebp
    mov ebx, 0x0B1B1B1B
    mov ebp, 0x0BE1BE1B
    lea esi, [eax-1]
    push edi                                        // [esp+4] the scene
    push esi                                        // [esp] the index the loop should hold
    jmp translucent_next
    CODE_NOPS_TO(0x49CC20)
translucent_body:
    .byte 0x8B, 0x87, 0xA0, 0x00, 0x00, 0x00        // mov eax, [edi+0A0h]
    .byte 0x8B, 0x0C, 0xB0                          // mov ecx, [eax+esi*4]: the object
    .byte 0x8B, 0x11                                // mov edx, [ecx]
    .byte 0xFF, 0x52, 0x0C                          // call [edx+0Ch]: its draw
    .byte 0x4E                                      // dec esi
    jmp translucent_check

// The cull list's pass, EBX the list (its count at +34h): answers the count less one in EAX.
CODE_AT(0x49CC40)
.globl _host_CullList
_host_CullList:
    .byte 0x8B, 0x43, 0x34                          // mov eax, [ebx+34h]
    .byte 0x48                                      // dec eax
    .byte 0x8D, 0x53, 0x04                          // lea edx, [ebx+4]
    .byte 0x56                                      // push esi
    inc dword ptr [_host_entcost_span_calls + 4 * 1]
    cmp byte ptr [_host_entcost_unwind_near], 0
    jne cull_unwind
    pop esi
    ret

// The two passes' checks after each draw, and their ends.
CODE_AT(0x49CC60)
opaque_next:
    test edi, edi
    jge opaque_body
    jmp opaque_end
opaque_check:
    sub dword ptr [esp], 12
    cmp esi, [esp+4]
    jne opaque_fault
    cmp edi, [esp]
    jne opaque_fault
    cmp ebx, [esi+0x90]
    jne opaque_fault
    cmp ebp, 0x0BE0BE0B
    jne opaque_fault
    jmp opaque_next
opaque_end:
    add esp, 8
    pop ebp
    pop edi
    pop ebx
    pop ecx
    ret
opaque_fault:
    inc dword ptr [_host_entcost_caller_faults]
    mov esi, [esp+4]
    mov edi, [esp]
    mov ebx, [esi+0x90]
    mov ebp, 0x0BE0BE0B
    jmp opaque_next


translucent_next:
    test esi, esi
    jge translucent_body
    jmp translucent_end
translucent_check:
    dec dword ptr [esp]
    cmp edi, [esp+4]
    jne translucent_fault
    cmp esi, [esp]
    jne translucent_fault
    cmp ebx, 0x0B1B1B1B
    jne translucent_fault
    cmp ebp, 0x0BE1BE1B
    jne translucent_fault
    jmp translucent_next
translucent_end:
    add esp, 8
    pop ebp
    pop ebx
    pop esi
    pop ecx
    ret
translucent_fault:
    inc dword ptr [_host_entcost_caller_faults]
    mov edi, [esp+4]
    mov esi, [esp]
    mov ebx, 0x0B1B1B1B
    mov ebp, 0x0BE1BE1B
    jmp translucent_next

// The cull list with _host_entcost_unwind_near set: collision solving (a span of its own) is
// called from it and leaves by a jump back here, as a longjmp would, never returning through its
// return address; then the cull list returns to its caller.
cull_unwind:
    mov [_host_entcost_jmp_esp], esp
    mov ecx, offset _host_entcost_collisions
    call _host_SolveCollisions
    inc dword ptr [_host_entcost_caller_faults]     // never comes back here
cull_unwound:
    pop esi
    ret

// DynaPhysDSG::RestTest, this-call on a prop; ret.
CODE_AT(0x49F800)
.globl _host_DynaPhysDSG_RestTest
_host_DynaPhysDSG_RestTest:
    .byte 0x83, 0xEC, 0x74                          // sub esp, 74h
    .byte 0x55                                      // push ebp
    .byte 0x57                                      // push edi
    .byte 0x8B, 0xF9                                // mov edi, ecx
    push edi
    CAR_CALL(kCarPropRest)
    add esp, 4
    pop edi
    pop ebp
    add esp, 0x74
    ret

// SetRank, thiscall on a drawable (two floats: its depth and a bias); ret 8: the drawable's
// render rank at +20 is their sum. The translucent draw goes by that rank (glass.cpp).
CODE_AT(0x4A00D0)
.globl _host_SetRank
_host_SetRank:
    .byte 0x83, 0xEC, 0x1C                          // sub esp, 1Ch
    .byte 0x56                                      // push esi
    .byte 0x8B, 0xF1                                // mov esi, ecx
    fld dword ptr [esp+0x24]                        // the depth
    fadd dword ptr [esp+0x28]                       // and the bias
    fstp dword ptr [esi+20]
    mov eax, esi
    pop esi
    add esp, 0x1C
    ret 8

// push esi; mov esi, ecx; mov eax, [esi]; call [eax+0x2C]
CODE_AT(0x4A0310)
.globl _host_InstAnimDynaPhysDSG_Display
_host_InstAnimDynaPhysDSG_Display:
    PROP_DISPLAY(1)

CODE_AT(0x4A0900)
.globl _host_InstDynaPhysDSG_Display
_host_InstDynaPhysDSG_Display:
    PROP_DISPLAY(1)

// ---------------- ComputeShadowMatrix: the position (three floats) in EAX, the matrix (16
// floats) in ESI, one argument on the stack, popped; AL false when no ground was found. The
// host's ground query is the stand-in's (fixes.cpp): the position, the matrix, the argument.
// InstStatEntityDSG's draw, thiscall on the entity: its draws counted at +4 (landmarks.cpp).
CODE_AT(0x4A1020)
.globl _host_InstStatEntityDSG_Draw
_host_InstStatEntityDSG_Draw:
    .byte 0x56                                      // push esi
    .byte 0x8B, 0xF1                                // mov esi, ecx
    .byte 0x8B, 0x06                                // mov eax, [esi]
    inc dword ptr [esi+4]
    pop esi
    ret

CODE_AT(0x4A14A0)
.globl _host_ComputeShadowMatrix
_host_ComputeShadowMatrix:
    .byte 0x83, 0xEC, 0x40                          // sub esp, 40h
    .byte 0x8B, 0x08                                // mov ecx, [eax]: x
    .byte 0x8B, 0x50, 0x04                          // mov edx, [eax+4]: y
    .byte 0x8B, 0x40, 0x08                          // mov eax, [eax+8]: z
    .byte 0x53                                      // push ebx
    .byte 0x57                                      // push edi
    .byte 0x89, 0x54, 0x24, 0x10                    // mov [esp+10h], edx
    mov dword ptr [esp+0x0C], ecx
    mov dword ptr [esp+0x14], eax
    lea edx, [esp+0x0C]
    push dword ptr [esp+0x4C]                       // the argument
    push esi
    push edx
    FIX_CALL(1)
    add esp, 12
    pop edi
    pop ebx
    add esp, 0x40
    ret 4

// The prop classes' Display methods (propskip.cpp), thiscall on the object, no stack argument:
// the object's draw count at +4, nothing else changed.
#define PROPSKIP_DISPLAY \
    inc dword ptr [ecx+4]; \
    ret

CODE_AT(0x4A1600)
.globl _host_InstStatPhysDSG_Display
_host_InstStatPhysDSG_Display:
    PROPSKIP_DISPLAY

// The lens flares' draw (reached by its call at 0x4AAD91).
CODE_AT(0x4A2500)
.globl _host_DrawFlares
_host_DrawFlares:
    inc dword ptr [_host_entcost_span_calls + 4 * 20]
    ret

CODE_AT(0x4A30F0)
.globl _host_StatePropDSG_Display
_host_StatePropDSG_Display:
    PROPSKIP_DISPLAY

// ---------------- the level manager's IsFreeRoam (method 4), thiscall: AL 1 unless a mission
// runs (+0x10).
CODE_AT(0x4A4000)
.globl _host_LevelManager_IsFreeRoam
_host_LevelManager_IsFreeRoam:
    cmp byte ptr [ecx+0x10], 0
    sete al
    ret

// The level manager's current mission (virtual slot 2, thiscall): the one the stand-in made
// current (missions.cpp), 0 for none.
.globl _host_LevelManager_CurrentMission
_host_LevelManager_CurrentMission:
    mov eax, dword ptr [_standin_current_mission]
    ret

CODE_AT(0x4A6660)
.globl _host_AnimCollisionEntityDSG_Display
_host_AnimCollisionEntityDSG_Display:
    PROPSKIP_DISPLAY

// The moving platforms' update, inside the step: their pose computed (DRAW_CALL_BEGIN).
CODE_AT(0x4A67B0)
.globl _host_UpdatePlatformPose
_host_UpdatePlatformPose:
    DRAW_CALL_BEGIN
    CODE_NOPS_TO(0x4A67E1)
    call _host_PoseEngine_End                       // returns to 0x4A67E6
    DRAW_CALL_END

CODE_AT(0x4A6C60)
.globl _host_AnimEntityDSG_Display
_host_AnimEntityDSG_Display:
    PROPSKIP_DISPLAY

// ---------------- AnimEntityDSG::Update, this-call (step in seconds, a float); ret 4. The entity's
// place for its position goes to its own position getter; a set piece the stand-in's side put
// beyond the player's far plane (byte +0x44) advances one frame in seven (its frame count at
// +0x48), through the decision at 0x4A6DC4 that leaves CL 1 for an update that advances. An
// update that advances adds the step to the animation's time (+0x4C) and keeps it at +0x100;
// one that does not leaves 0 there. +0x50 counts the advances.
CODE_AT(0x4A6D50)
.globl _host_AnimEntityDSG_Update
_host_AnimEntityDSG_Update:
    .byte 0x83, 0xEC, 0x28                          // sub esp, 28h
    .byte 0x53                                      // push ebx
    .byte 0x8B, 0xD9                                // mov ebx, ecx
    .byte 0x8B, 0x03                                // mov eax, [ebx]: the method table
    .byte 0x56                                      // push esi
    .byte 0x8D, 0x4C, 0x24, 0x08                    // lea ecx, [esp+8]: the position's place
    .byte 0x51                                      // push ecx
    .byte 0x8B, 0xCB                                // mov ecx, ebx
    call _host_AnimEntity_GetPosition
    cmp byte ptr [ebx+0x44], 0
    je host_AnimEntity_Advances                     // inside the far plane: every frame
    inc dword ptr [ebx+0x48]
    cmp dword ptr [ebx+0x48], 7
    jb host_AnimEntity_Throttle
    mov dword ptr [ebx+0x48], 0
    jmp host_AnimEntity_Advances
    CODE_NOPS_TO(0x4A6DC4)
host_AnimEntity_Throttle:
    .byte 0x32, 0xC9                                // xor cl, cl
    .byte 0xEB, 0x02                                // jmp 4A6DCAh
host_AnimEntity_Advances:
    .byte 0xB1, 0x01                                // mov cl, 1
    test cl, cl
    jz 1f
    fld dword ptr [esp+0x34]                        // the step
    fst dword ptr [ebx+0x100]
    fadd dword ptr [ebx+0x4C]
    fstp dword ptr [ebx+0x4C]
    inc dword ptr [ebx+0x50]
    jmp 2f
1:  mov dword ptr [ebx+0x100], 0
2:  pop esi
    pop ebx
    add esp, 0x28
    ret 4

// RedirectChunks: loads the zone file whose name EAX points at.
CODE_AT(0x4A8770)
.globl _host_RedirectChunks
_host_RedirectChunks:
    .byte 0x51, 0x53, 0x55, 0x57                    // push ecx; push ebx; push ebp; push edi
    .byte 0x8B, 0xF8                                // mov edi, eax
    push edx
    push edi
    LEVEL_CALL(0)                                   // the file's contents: name
    add esp, 4
    pop edx
    pop edi
    pop ebp
    pop ebx
    pop ecx
    ret

// A load of the file named at 0x6CFC78 for another purpose than a zone.
CODE_AT(0x4A8AD0)
.globl _host_LoadOther
_host_LoadOther:
    mov eax, offset _host_ZoneName
    CODE_NOPS_TO(0x4A8AE3)
    call _host_RedirectChunks                       // returns to 0x4A8AE8
    ret

// A front-end screen's set-up, thiscall: nothing the stand-in's screens need.
CODE_AT(0x4A8E60)
host_FeScreen_SetUp:
    ret

// The entity-chunk loader, stdcall (entity, zone, chunk id).
CODE_AT(0x4A8EB0)
.globl _host_LoadEntityChunk
_host_LoadEntityChunk:
    .byte 0x53, 0x56, 0x57                          // push ebx; push esi; push edi
    .byte 0x8B, 0x7C, 0x24, 0x14                    // mov edi, [esp+0x14]: the zone
    call _standin_level_probe
    mov esi, dword ptr [esp+0x10]                   // the entity
    mov ebx, dword ptr [esp+0x18]                   // its chunk id
    push ecx
    push edx
    push ebx
    push edi
    push esi
    LEVEL_CALL(1)                                   // the entity is loaded: entity, zone, chunk id
    add esp, 12
    pop edx
    pop ecx
    pop edi
    pop esi
    pop ebx
    ret 12

// A cascade: a load of the file named at 0x6CFCF8 that a zone file asked for.
CODE_AT(0x4A93F0)
.globl _host_LoadCascade
_host_LoadCascade:
    mov eax, offset _host_CascadeName
    CODE_NOPS_TO(0x4A93FB)
    call _host_RedirectChunks                       // returns to 0x4A9400
    ret

// RenderManager::HandleEvent, thiscall: ECX the event listener (RenderManager + 8); the event
// and its data on the stack, popped on return.
CODE_AT(0x4A96D0)
.globl _host_RenderManager_HandleEvent
_host_RenderManager_HandleEvent:
    push edx
    push dword ptr [esp+12]                         // data
    push dword ptr [esp+12]                         // event
    push ecx
    LEVEL_CALL(3)                                   // listener, event, data
    add esp, 12
    pop edx
    ret 8

// The dump of the files a request lists, stdcall (list: a count, then that many names).
CODE_AT(0x4A9BB0)
.globl _host_DumpZones
_host_DumpZones:
    push ebx
    push esi
    push edi
    mov esi, dword ptr [esp+16]                     // the list
    mov edi, dword ptr [esi]                        // its count
    xor ebx, ebx                                    // the entry
    CODE_NOPS_TO(0x4A9BC2)
    test edi, edi
    .byte 0x7E, dump_done - dump_jle_end           // 0x4A9BC4, jle: nothing to dump (EB: never dumps)
dump_jle_end:
    nop; nop; nop; nop                              // room for another build's long jle
dump_next:
    mov ecx, esi
    push ebx
    CODE_NOPS_TO(0x4A9BE5)
    call host_DumpName                              // E8 86 86 06 00: EAX = the name of the entry
    push ecx                                        // the list, as the name function left it
    push eax
    LEVEL_CALL(4)                                   // dump by name: name, list
    add esp, 8
    inc ebx
    cmp ebx, edi
    jl dump_next
dump_done:
    pop edi
    pop esi
    pop ebx
    ret 4

// The LoadingManager's load of the next queued file, named at 0x6CFC78.
CODE_AT(0x4A9D00)
.globl _host_LoadZoneFile
_host_LoadZoneFile:
    mov eax, offset _host_ZoneName
    CODE_NOPS_TO(0x4A9D0F)
    call _host_RedirectChunks                       // returns to 0x4A9D14
    ret

// Another build's way to the dump's name function: through a thunk.
CODE_AT(0x4A9D40)
.globl _host_DumpNameThunk
_host_DumpNameThunk:
    jmp host_DumpName

// RenderManager::HandleEvent's step for each file a request names, before the host's dedup,
// stdcall (the address of the file's 8-byte UID): DoPreDynaLoad of it, called from within the
// handler's code.
CODE_AT(0x4A9E00)
.globl _host_RenderManager_PreLoadFile
_host_RenderManager_PreLoadFile:
    push dword ptr [esp+4]
    call _host_DoPreDynaLoad
    ret 4

// ---------------- the RenderManager's entity deletion list, sized as its constructor sizes it:
// 5000 entries, or the count at +0x10 plus 5000 (ESI the manager, ZF clear for the first). EAX
// the list the stand-in's side (caps.cpp) allocated for that many.
CODE_AT(0x4AA1E0)
.globl _host_RenderManager_SizeDeletions
_host_RenderManager_SizeDeletions:
    push edi
    or eax, 1                                       // ZF clear: the plain size
    CODE_NOPS_TO(0x4AA1F2)
    .byte 0xBF, 0x88, 0x13, 0x00, 0x00              // mov edi, 5000
    .byte 0x75, 0x0D                                // jne 4AA206h
    .byte 0x8B, 0x7E, 0x10                          // mov edi, [esi+10h]
    .byte 0x81, 0xC7, 0x88, 0x13, 0x00, 0x00        // add edi, 5000
    CODE_NOPS_TO(0x4AA206)
    push edi
    CAPS_CALL(1)                                    // the list allocated: entries
    add esp, 4
    pop edi
    ret

// The world render, thiscall on the render (ECX): +4 the cull list, +8 the WorldScene. The
// view begins, the cull list, the opaque and the translucent passes run, then the coins,
// shadows, sparkles and flares, and the view ends; each of the six calls at its own site.
CODE_AT(0x4AAC00)
.globl _host_WorldRender
_host_WorldRender:
    .byte 0x81, 0xEC, 0xD4, 0x00, 0x00, 0x00        // sub esp, 0D4h
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0xE9                                // mov ebp, ecx
    .byte 0x8B, 0x0D, 0x5C, 0xEF, 0x65, 0x00        // mov ecx, [65EF5Ch]: the render context
    inc dword ptr [_host_entcost_span_calls + 4 * 0]
    push ebx
    push esi
    push edi
    CODE_NOPS_TO(0x4AACC6)
    call _host_ViewBegin
    mov ebx, [ebp+4]
    call _host_CullList
    mov esi, [ebp+8]
    call _host_WorldScene_DrawOpaque
    mov edi, [ebp+8]
    call _host_WorldScene_DrawTranslucent
    // The coin render takes the CoinManager in EBX: the game's, or none placed.
    push ebx
    mov ebx, dword ptr [_host_CoinManager]
    test ebx, ebx
    jnz 1f
    mov ebx, offset _host_NoCoins
1:  CODE_NOPS_TO(0x4AAD2F)
    call _host_DrawCoins
    pop ebx
    CODE_NOPS_TO(0x4AAD42)
    call _host_DrawShadows
    CODE_NOPS_TO(0x4AAD70)
    call _host_DrawSparkles
    CODE_NOPS_TO(0x4AAD91)
    call _host_DrawFlares
    CODE_NOPS_TO(0x4AAD9C)
    call _host_ViewEnd
    pop edi
    pop esi
    pop ebx
    pop ebp
    add esp, 0xD4
    ret

// ---------------- the world spheres and the guts (landmarks.cpp). The container, thiscall in
// ECX for all four: +0x40 its sphere count, +0x44 its sphere array, +0x48 the entities in the
// world (its guts), +0x4C their array (room for 64). A sphere: +8 a dword of its own, +0x10 and
// +0x14 its 64-bit UID, +0x28 its active byte.
// AddGuts (the entity; popped): the entity joins the guts. Room after it for another build's
// longer load of the argument.
CODE_AT(0x4AAED0)
.globl _host_AddGuts
_host_AddGuts:
    .byte 0x53                                      // push ebx
    .byte 0x8B, 0x5C, 0x24, 0x08                    // mov ebx, [esp+8]: the entity
    nop; nop; nop
    mov eax, dword ptr [ecx+0x48]
    cmp eax, 64
    jae 1f
    mov edx, dword ptr [ecx+0x4C]
    mov dword ptr [edx+eax*4], ebx
    inc dword ptr [ecx+0x48]
1:  pop ebx
    ret 4

// RemoveGuts (the entity; popped): its frame's opening, then the entity leaves the guts (the
// last one takes its place).
CODE_AT(0x4AB1C0)
.globl _host_RemoveGuts
_host_RemoveGuts:
    .byte 0x6A, 0xFF, 0x68, 0xE8, 0x2F, 0x5E, 0x00  // push -1; push 5E2FE8h
    nop; nop; nop                                   // room for another build's long push -1
    push esi
    push ebx
    mov eax, dword ptr [esp+20]                     // the entity
    mov edx, dword ptr [ecx+0x48]
    mov esi, dword ptr [ecx+0x4C]
1:  dec edx
    js 2f
    cmp dword ptr [esi+edx*4], eax
    jne 1b
    mov ebx, dword ptr [ecx+0x48]
    mov ebx, dword ptr [esi+ebx*4-4]
    mov dword ptr [esi+edx*4], ebx
    dec dword ptr [ecx+0x48]
2:  pop ebx
    pop esi
    add esp, 8
    ret 4

// ActivateWorldSphere and DeactivateWorldSphere (the sphere's UID, low dword first; popped):
// the sphere of that UID gets its active byte set or cleared.
CODE_AT(0x4AB470)
.globl _host_ActivateWorldSphere
_host_ActivateWorldSphere:
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0xEC                                // mov ebp, esp
    .byte 0x83, 0xE4, 0xF8                          // and esp, -8
    push 1
    jmp host_SetWorldSphere

CODE_AT(0x4AB4D0)
.globl _host_DeactivateWorldSphere
_host_DeactivateWorldSphere:
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0xEC                                // mov ebp, esp
    .byte 0x83, 0xE4, 0xF8                          // and esp, -8
    push 0
host_SetWorldSphere:
    push esi
    push edi
    push ebx
    mov ebx, dword ptr [esp+12]                     // 1 or 0
    mov edx, dword ptr [ecx+0x40]
    mov esi, dword ptr [ecx+0x44]
1:  dec edx
    js 3f
    mov edi, dword ptr [esi+edx*4]
    mov eax, dword ptr [ebp+8]
    cmp dword ptr [edi+0x10], eax
    jne 1b
    mov eax, dword ptr [ebp+12]
    cmp dword ptr [edi+0x14], eax
    jne 1b
    mov byte ptr [edi+0x28], bl
3:  pop ebx
    pop edi
    pop esi
    mov esp, ebp
    pop ebp
    ret 8

// ---------------- the dyna-load list pool: one 184-byte slot for each zone file loaded at once,
// 7 in the game. The four slot counts (the immediates at 0x4AB62C, 0x4AB649, 0x4AB657,
// 0x4AB691) and the clear loop's bound (the dword at 0x4AB72A, slots x 184) are in the code
// that makes, searches, counts and clears the pool; the stand-in's side (pools.cpp) keeps the
// slots. DynaLoadPool::Create, cdecl: makes the pool (the slots array in EAX).
CODE_AT(0x4AB620)
.globl _host_DynaLoadPool_Create
_host_DynaLoadPool_Create:
    push ebx
    CODE_NOPS_TO(0x4AB62B)
    .byte 0xB9, 0x07, 0x00, 0x00, 0x00              // mov ecx, 7: the slots to allocate
    CODE_NOPS_TO(0x4AB648)
    .byte 0x6A, 0x07                                // push 7: the slots its table holds
    jmp host_DynaLoadPool_Create_rest

// DynaLoadPool::Take, cdecl: the first free slot, taken, in EAX; 0 when every one is in use.
CODE_AT(0x4AB650)
.globl _host_DynaLoadPool_Take
_host_DynaLoadPool_Take:
    push esi
    xor esi, esi
    CODE_NOPS_TO(0x4AB655)
1:
    .byte 0x83, 0xFE, 0x07                          // cmp esi, 7
    jae 2f
    push esi
    POOL_CALL(2)                                    // the slot's address when it was free, else 0
    add esp, 4
    test eax, eax
    jnz 3f
    inc esi
    jmp 1b
2:
    xor eax, eax
3:
    pop esi
    ret

// DynaLoadPool::CountUsed, cdecl: the slots in use in EAX.
CODE_AT(0x4AB680)
.globl _host_DynaLoadPool_CountUsed
_host_DynaLoadPool_CountUsed:
    push esi
    push edi
    xor edi, edi
    xor esi, esi
    CODE_NOPS_TO(0x4AB68F)
1:
    .byte 0x83, 0xFE, 0x07                          // cmp esi, 7
    jae 2f
    push esi
    POOL_CALL(3)                                    // 1 when the slot is in use
    add esp, 4
    add edi, eax
    inc esi
    jmp 1b
2:
    mov eax, edi
    pop edi
    pop esi
    ret

// DynaLoadPool::Clear, cdecl (the slots array): zeroes the pool's bytes; EAX how many.
CODE_AT(0x4AB700)
.globl _host_DynaLoadPool_Clear
_host_DynaLoadPool_Clear:
    push edi
    push ecx
    mov ecx, dword ptr [esp+12]
    xor edi, edi
    CODE_NOPS_TO(0x4AB728)
1:
    .byte 0x81, 0xFF, 0x08, 0x05, 0x00, 0x00        // cmp edi, 508h: 7 x 184 bytes
    jae 2f
    mov byte ptr [ecx+edi], 0
    inc edi
    jmp 1b
2:
    mov eax, edi
    pop ecx
    pop edi
    ret

CODE_AT(0x4AB740)
host_DynaLoadPool_Create_rest:
    push ecx
    POOL_CALL(1)                                    // made: slots, table slots; the array in EAX
    add esp, 8
    pop ebx
    ret

// DumpAllDynaLoads, thiscall: ECX the container (the current render layer, its resident lists
// at +0x114 and +0x118), the start index on the stack (popped). The lists from the start on
// are dumped one by one through DumpDynaLoad by the stand-in's side (level.cpp), from the start
// index as the stack holds it after the opening.
CODE_AT(0x4AB780)
.globl _host_DumpAllDynaLoads
_host_DumpAllDynaLoads:
    .byte 0x56, 0x6A, 0x00, 0x6A, 0x7E              // push esi; push 0; push 7Eh
    nop                                             // room for another build's push esi
    call _standin_level_probe
    mov esi, dword ptr [esp+16]                     // the start index, as it stands now
    add esp, 8
    push eax
    push ecx
    push edx
    push esi
    push ecx
    LEVEL_CALL(6)                                   // dump all: container, start
    add esp, 8
    pop edx
    pop ecx
    pop eax
    pop esi
    ret 4

// DumpDynaLoad, stdcall (the load list): the frame's opening, then the list on its way to the
// unlink (the stand-in's side takes it there).
CODE_AT(0x4AB800)
.globl _host_DumpDynaLoad
_host_DumpDynaLoad:
    .byte 0x6A, 0xFF, 0x68, 0xE8, 0x2F, 0x5E, 0x00  // push -1; push 5E2FE8h
    nop; nop; nop                                   // room for another build's long push -1
    call _standin_level_probe
    add esp, 8
    push eax
    push ecx
    push edx
    push dword ptr [esp+16]
    LEVEL_CALL(7)                                   // dump one list: list
    add esp, 4
    pop edx
    pop ecx
    pop eax
    ret 4

// DoPreDynaLoad, stdcall (the address of a file's 8-byte UID): the stand-in's side (level.cpp)
// notes the UID. Every register but EAX, ECX, EDX kept, as the host's stdcall code keeps them.
CODE_AT(0x4AC310)
.globl _host_DoPreDynaLoad
_host_DoPreDynaLoad:
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0xEC                                // mov ebp, esp
    .byte 0x83, 0xE4, 0xF8                          // and esp, -8
    push dword ptr [ebp+8]                          // the UID's address
    LEVEL_CALL(8)
    add esp, 4
    mov esp, ebp
    pop ebp
    ret 4

// DumpDynaLoad's unlink: EDX the load list, taken out of its container A (the list at +0x24,
// which counts the lists it holds at +0x0C).
CODE_AT(0x4AC7F0)
.globl _host_UnlinkDynaLoad
_host_UnlinkDynaLoad:
    push esi
    push eax
    push ecx
    push edx
    CODE_NOPS_TO(0x4AC7FA)
    .byte 0x8B, 0x72, 0x24                          // mov esi, [edx+0x24]: container A
    .byte 0x8B, 0x46, 0x0C                          // mov eax, [esi+0x0C]
    nop                                             // 0x4AC800
    call _standin_level_probe
    dec eax
    mov dword ptr [esi+0x0C], eax
    push 1
    jmp unlink_report
    CODE_NOPS_TO(0x4AC821)
    call _standin_level_probe
    push 0                                          // not in A
unlink_report:
    push edx
    LEVEL_CALL(5)                                   // unlinked: list, in A
    add esp, 8
    pop edx
    pop ecx
    pop eax
    pop esi
    ret

// ---------------- AnimDynaPhysLoader, cdecl (type name, loader): one breakable prop of the zone
// file being loaded. The loader (EBX) holds at +0x210 its current record, whose +0x10 is the
// prop's own name. The type name goes into the stack buffer at ESP+0x98, which the phone stop's
// comparison and both name hashes read; the prop's persistence value (0x50B780) below SI (-1)
// skips it, as for a prop the save marks smashed; either way the stand-in hears of it with the
// value the loader kept at ESP+0x20.
CODE_AT(0x4AE500)
.globl _host_AnimDynaPhysLoader
_host_AnimDynaPhysLoader:
    push ebx
    push esi
    push edi
    push ebp
    sub esp, 0x100
    mov ebx, dword ptr [esp+0x118]                  // the loader
    lea edi, [esp+0x98]
    mov esi, dword ptr [esp+0x114]                  // the type name, 63 characters at most
    mov ecx, 63
1:  lodsb
    stosb
    test al, al
    jz 2f
    loop 1b
    mov byte ptr [edi], 0
2:  or esi, -1                                      // SI: a value below it is skipped
    CODE_NOPS_TO(0x4AE54A)
    .byte 0x8D, 0x84, 0x24, 0x98, 0x00, 0x00, 0x00  // lea eax, [esp+98h]: the type name
    .byte 0x68                                      // push offset "phonestop_Shape"
    .long _host_PhonestopText
    push eax
    PROPS_CALL(kPropsIsPhonestop)
    add esp, 8
    test eax, eax
    jz anim_dyna_persistence
    // The phone stop: created without persistence.
    mov dword ptr [esp+0x20], -1
    push 1
    jmp anim_dyna_done
CODE_AT(0x4AE76F)
anim_dyna_persistence:
    .byte 0x83, 0xEC, 0x08                          // sub esp, 8
    .byte 0x8B, 0xC4                                // mov eax, esp
    .byte 0x8D, 0x8C, 0x24, 0xA0, 0x00, 0x00, 0x00  // lea ecx, [esp+0A0h]: the type name
    .byte 0x89, 0x64, 0x24, 0x28                    // mov [esp+28h], esp
    .byte 0x51                                      // push ecx
    .byte 0x50                                      // push eax
    call _host_MakeUid                              // the type's hash
    .byte 0x8B, 0x93, 0x10, 0x02, 0x00, 0x00        // mov edx, [ebx+210h]
    .byte 0x8B, 0x42, 0x10                          // mov eax, [edx+10h]: the prop's name
    .byte 0x8B, 0xCC                                // mov ecx, esp
    .byte 0x89, 0x64, 0x24, 0x30                    // mov [esp+30h], esp
    .byte 0x50                                      // push eax
    .byte 0x51                                      // push ecx
    call _host_MakeUid                              // the prop's hash, over the first call's arguments
    .byte 0x83, 0xC4, 0x08                          // add esp, 8
    call _host_GetPersistenceManager                // 0x4AE79F
    .byte 0x50                                      // push eax
    call _host_GetPersistenceValue                  // AX the value; both hashes popped
    .byte 0x66, 0x3B, 0xC6                          // cmp ax, si (0x4AE7AA)
    .byte 0x89, 0x44, 0x24, 0x20                    // mov [esp+20h], eax
    jl anim_dyna_skipped                            // 0F 8C to 0x4AEA50: skipped
    push 1                                          // created
    jmp anim_dyna_done
CODE_AT(0x4AEA50)
anim_dyna_skipped:
    push 0
anim_dyna_done:
    push dword ptr [esp+0x24]                       // the value the loader kept
    lea eax, [esp+0xA0]                             // the type name
    push eax
    PROPS_CALL(kPropsLoaded)
    add esp, 12
    add esp, 0x100
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret

// LoadObject: EDI the object.
CODE_AT(0x4B0D80)
.globl _host_LoadObject
_host_LoadObject:
    push eax
    push ecx
    push edx
    CODE_NOPS_TO(0x4B0D93)
    .byte 0xA0                                      // mov al, [0x6C87AC]: the render manager's state
    .long _host_RenderState
    nop                                             // 0x4B0D98
    call _standin_level_probe
    movzx eax, al
    push eax
    push edi
    LEVEL_CALL(2)                                   // the object is loaded: object, state
    add esp, 8
    pop edx
    pop ecx
    pop eax
    ret

// The six spatial queries, cdecl on a result list: the list's size loaded (mov reg, 200) and
// stored at +0, the register cleared and the size added to it once more (add reg, 200), that
// stored at +4 as the bound the query keeps; then the stand-in lists what the query found
// (queries.cpp), as the host appends, with no check against either.
#define QUERY_FUNCTION(label, index, load, opcode, modrm0, xorbytes, addbyte, modrm4) \
CODE_AT((load) - 12); \
.globl label; \
label: \
    push ebx; push esi; push edi; \
    mov eax, [esp+16]; \
    CODE_NOPS_TO(load); \
    .byte opcode; .long 200;                        /* mov reg, 200: the list's size */ \
    .byte 0x89, modrm0;                             /* mov [eax], reg */ \
    .byte 0x31, xorbytes;                           /* xor reg, reg */ \
    nop; \
    .byte 0x81, addbyte; .long 200;                 /* add reg, 200 */ \
    .byte 0x89, modrm4, 0x04;                       /* mov [eax+4], reg */ \
    push index; \
    push eax; \
    QUERY_CALL(0); \
    add esp, 8; \
    pop edi; pop esi; pop ebx; \
    ret
QUERY_FUNCTION(_host_FindFenceElems, 0, 0x4B4A6C, 0xBB, 0x18, 0xDB, 0xC3, 0x58)
QUERY_FUNCTION(_host_FindStaticPhysElems, 1, 0x4B4CCE, 0xBE, 0x30, 0xF6, 0xC6, 0x70)
QUERY_FUNCTION(_host_FindDynaPhysElems, 2, 0x4B4EBC, 0xBF, 0x38, 0xFF, 0xC7, 0x78)
QUERY_FUNCTION(_host_FindAnimPhysElems, 3, 0x4B50BC, 0xBF, 0x38, 0xFF, 0xC7, 0x78)
QUERY_FUNCTION(_host_FindRoadSegmentElems, 4, 0x4B52C3, 0xBF, 0x38, 0xFF, 0xC7, 0x78)
QUERY_FUNCTION(_host_FindPathSegmentElems, 5, 0x4B54E3, 0xBF, 0x38, 0xFF, 0xC7, 0x78)

// The particles' update, EAX the step count: answers it as a float in ST0.
CODE_AT(0x4B6650)
.globl _host_UpdateParticles
_host_UpdateParticles:
    .byte 0x83, 0xEC, 0x08                          // sub esp, 8
    .byte 0x85, 0xC0                                // test eax, eax
    .byte 0x55                                      // push ebp
    .byte 0x89, 0x44, 0x24, 0x08                    // mov [esp+8], eax
    .byte 0xDB, 0x44, 0x24, 0x08                    // fild dword ptr [esp+8]
    .byte 0x57                                      // push edi
    inc dword ptr [_host_entcost_span_calls + 4 * 6]
    pop edi
    pop ebp
    add esp, 8
    ret

// ---------------- the BreakablesManager's constructor (ECX the manager): 34 zone-name lists of
// 20 bytes from +0, each made by the list constructor for the names the mov gives it; the
// manager's pointer kept at 0x6C879C.
CODE_AT(0x4B81D0)
.globl _host_BreakablesManager_ctor
_host_BreakablesManager_ctor:
    push esi
    push edi
    mov esi, ecx
    xor edi, edi
    CODE_NOPS_TO(0x4B81E5)
1:
    .byte 0xB9, 0x0A, 0x00, 0x00, 0x00              // mov ecx, 10: names a list holds
    .byte 0xE8, 0xE1, 0x09, 0x00, 0x00              // call 4B8BD0h: the list at ESI + EDI
    .byte 0x83, 0xC7, 0x14                          // add edi, 20
    .byte 0x81, 0xFF, 0xA8, 0x02, 0x00, 0x00        // cmp edi, 680: 34 lists
    jl 1b
    mov dword ptr [_host_BreakablesManager], esi
    mov eax, esi
    pop edi
    pop esi
    ret

// The zone-name list's constructor: ECX the names, ESI + EDI the list.
CODE_AT(0x4B8BD0)
host_BreakableList_ctor:
    push ecx
    push edx
    push ecx
    lea eax, [esi+edi]
    push eax
    CAPS_CALL(2)                                    // the list made: the list, its names
    add esp, 8
    pop edx
    pop ecx
    ret

// The animation manager's update, EAX the step count: answers it as a float in ST0.
CODE_AT(0x4B94B0)
.globl _host_UpdateAnimations
_host_UpdateAnimations:
    .byte 0x83, 0xEC, 0x08                          // sub esp, 8
    .byte 0x85, 0xC0                                // test eax, eax
    .byte 0x53                                      // push ebx
    .byte 0x89, 0x44, 0x24, 0x08                    // mov [esp+8], eax
    .byte 0xDB, 0x44, 0x24, 0x08                    // fild dword ptr [esp+8]
    .byte 0x57                                      // push edi
    inc dword ptr [_host_entcost_span_calls + 4 * 5]
    pop edi
    pop ebx
    add esp, 8
    ret

// ---------------- NWayStop::Update, this-call (the stop, the step's ms); ret 4. The stop's
// timer (+0x10) starts at its first update; each time it runs out one waiting road is let go
// (junctions.cpp) and the timer starts again.
CODE_AT(0x4C0630)
.globl _host_NWayStop_Update
_host_NWayStop_Update:
    mov eax, [esp+4]
    cmp dword ptr [ecx+0x14], 0
    jne .Lnway_started
    mov dword ptr [ecx+0x14], 1
    CODE_NOPS_TO(0x4C0652)
    .byte 0xC7, 0x41, 0x10, 0xAC, 0x0D, 0x00, 0x00  // mov dword ptr [ecx+10h], 3500
    ret 4
.Lnway_started:
    sub dword ptr [ecx+0x10], eax
    jg .Lnway_wait
    push ecx
    mov eax, dword ptr [_standin_junction_calls + 8]
    call eax
    pop ecx
    CODE_NOPS_TO(0x4C066D)
    .byte 0xC7, 0x41, 0x10, 0xAC, 0x0D, 0x00, 0x00  // mov dword ptr [ecx+10h], 3500
.Lnway_wait:
    ret 4

// The sound-play function the spot sounds call, two stacked arguments (the trigger, 0), popped;
// the name in ESI: AL 1 when the stand-in's bank started it (diag_traces.cpp).
CODE_AT(0x4C0E50)
.globl _host_PlaySpotSound
_host_PlaySpotSound:
    push ecx
    push edx
    push dword ptr [esp+12]
    push esi
    DIAG_CALL(kDiagSpotPlay)
    add esp, 8
    pop edx
    pop ecx
    ret 8

// ---------------- QueueSound, cdecl (the sound): a clip sound plays while fewer than 25 are
// playing (the counter at 0x6C8598), else the host's branch for a full gate (0x4C0FC0) refuses it;
// the stand-in's side (caps.cpp) records each and ends them at the frame's end.
CODE_AT(0x4C0F20)
.globl _host_QueueSound
_host_QueueSound:
    push ecx
    push edx
    CODE_NOPS_TO(0x4C0F31)
    .byte 0xA1                                      // mov eax, [0x6C8598]: clip sounds playing
    .long _host_ClipSoundsPlaying
    .byte 0x83, 0xF8, 0x19                          // cmp eax, 25
    .byte 0x0F, 0x83, 0x81, 0x00, 0x00, 0x00        // jae 0x4C0FC0
    .byte 0x40                                      // inc eax
    mov dword ptr [_host_ClipSoundsPlaying], eax
    push dword ptr [esp+12]
    push 1
    CAPS_CALL(0)                                    // the sound: played, its id
    add esp, 8
    pop edx
    pop ecx
    ret
    CODE_NOPS_TO(0x4C0FC0)
    push dword ptr [esp+12]
    push 0
    CAPS_CALL(0)                                    // the sound: refused, its id
    add esp, 8
    pop edx
    pop ecx
    ret

// ---------------- SoundCluster::AddResource: ESI the sound group (80 clip slots from +0x14), the
// resource key on the stack (popped); the first empty slot takes it, AL 1. A full group returns
// without storing it.
CODE_AT(0x4C12F0)
.globl _host_SoundCluster_AddResource
_host_SoundCluster_AddResource:
    xor ecx, ecx
    CODE_NOPS_TO(0x4C12F7)
    .byte 0x83, 0x7C, 0x8E, 0x14, 0x00              // cmp dword ptr [esi+ecx*4+14h], 0
    .byte 0x74, 0x0A                                // je 4C1308h: an empty slot
    .byte 0x41                                      // inc ecx
    nop
    .byte 0x83, 0xF9, 0x50                          // cmp ecx, 80
    .byte 0x7C, 0xF2                                // jl 4C12F7h
    .byte 0xC2, 0x04, 0x00                          // ret 4: the group is full
    .byte 0x8B, 0x44, 0x24, 0x04                    // mov eax, [esp+4]: the key
    .byte 0x89, 0x44, 0x8E, 0x14                    // mov [esi+ecx*4+14h], eax
    .byte 0xB0, 0x01                                // mov al, 1
    .byte 0xC2, 0x04, 0x00                          // ret 4

// ---------------- OnGameplayFinish, cdecl (game flow, quit to the menu): the end of a level,
// once. The game flow holds its finished byte at +0x48 and the music player at +0x28. When it
// calls StopLevelMusic (0x4CCD60) from 0x4C1DAA the quit flag, its second argument, is the
// seventh dword above that call's return address: EDI, ESI, EBX, EBP, the return address and
// the first argument lie between.
CODE_AT(0x4C1D90)
.globl _host_OnGameplayFinish
_host_OnGameplayFinish:
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0x6C, 0x24, 0x08                    // mov ebp, [esp+8]: the game flow
    .byte 0x8A, 0x45, 0x48                          // mov al, [ebp+48h]
    .byte 0x84, 0xC0                                // test al, al
    .byte 0x75, 0x51                                // jnz 4C1DEDh: finished already
    .byte 0x53, 0x56, 0x57                          // push ebx; push esi; push edi
    .byte 0x8D, 0x45, 0x14                          // lea eax, [ebp+14h]
    .byte 0xE8                                      // call the flow's own wind-down
    .long host_GameplayWindDown - (. + 4)
    .byte 0x8B, 0x75, 0x28                          // mov esi, [ebp+28h]: the music player
    .byte 0xE8                                      // call StopLevelMusic
    .long 0x4CCD60 - 0x4C1DAF
    .byte 0x8B, 0x45, 0x0C                          // mov eax, [ebp+0Ch]
    mov byte ptr [ebp+0x48], 1
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
host_GameplayWindDown:
    ret
CODE_AT(0x4C1DED)
    pop ebp
    ret

// ---------------- SoundNucleusInitialize, cdecl: sizes the sound memory pool (its clip budget
// in bytes, 0x58D000, and its allocation count, 170) and makes the sound system, whose pointer
// it stores at 0x65CA54 (pools.cpp makes and records it).
CODE_AT(0x4C5C40)
.globl _host_SoundNucleusInitialize
_host_SoundNucleusInitialize:
    .byte 0x83, 0xEC, 0x14                          // sub esp, 14h
    mov eax, 1
    CODE_NOPS_TO(0x4C5C54)
    .byte 0x69, 0xC0, 0x00, 0xD0, 0x58, 0x00        // imul eax, eax, 58D000h: the clip budget
    .byte 0x89, 0x44, 0x24, 0x0C                    // mov [esp+0Ch], eax
    nop
    .byte 0xC7, 0x44, 0x24, 0x10, 0xAA, 0x00, 0x00, 0x00  // mov dword ptr [esp+10h], 0AAh: allocations
    push dword ptr [esp+0x10]                       // allocations
    push dword ptr [esp+0x10]                       // bytes
    POOL_CALL(0)                                    // the system made with them; EAX it
    add esp, 8
    .byte 0xA3                                      // mov [0x65CA54], eax
    .long _host_SoundSystem
    add esp, 0x14
    ret

CODE_AT(0x4CA810)
.globl _host_StaticPhysDSG_Display
_host_StaticPhysDSG_Display:
    PROPSKIP_DISPLAY

// ---------------- the music player (music_cues.cpp holds its stand-in side)
// TriggerMusicEvent: the event in EAX, the music player in EDI, no stack arguments; keeps EBX,
// EBP and EDI, and ESI through its own push. Nothing changes while the music is not ready
// (441D80h); otherwise the event's value in the loaded music (4CCFA0h) goes with the event to
// the player, which plays an event whose value is 0 or more; a missing cue (-1) changes nothing.
CODE_AT(0x4CC090)
.globl _host_TriggerMusicEvent
_host_TriggerMusicEvent:
    .byte 0x56                                      // push esi
    .byte 0x33, 0xC9                                // xor ecx, ecx
    .byte 0x8B, 0xF0                                // mov esi, eax: the event
    .byte 0xE8                                      // call the readiness (0x441D80)
    .long 0x441D80 - 0x4CC09A
    .byte 0x84, 0xC0                                // test al, al
    .byte 0x74, 0x75                                // jz 4CC113h
    CODE_NOPS_TO(0x4CC0DA)
    .byte 0x57                                      // push edi: the argument of the lookup
    .byte 0xE8                                      // call the event's value (0x4CCFA0)
    .long 0x4CCFA0 - 0x4CC0E0
    // The lookup pops its argument: 0x4CC0E5, 0x4CC0F2 and 0x4CC113 all see the stack with only
    // ESI pushed, so a detour may go on at any of them.
    .byte 0x83, 0xFE, 0x2D                          // cmp esi, 45
    .byte 0x7D, 0x0D                                // jge 4CC0F2h
    .byte 0x8D, 0x44, 0x30, 0xD9                    // lea eax, [eax+esi-27h]
    // The stand-in's music has no cue arithmetic: the value goes back as it came.
    .byte 0x2B, 0xC6                                // sub eax, esi
    .byte 0x83, 0xC0, 0x27                          // add eax, 27h
    CODE_NOPS_TO(0x4CC0F2)
    // Both paths: the stand-in hears the event with its value and plays it when it has a cue.
    mov ecx, MUSIC_CALL_SLOT(kMusicPlayed)
    test ecx, ecx
    jz 1f
    push edi
    push eax
    push esi
    call ecx
    add esp, 12
1:  CODE_NOPS_TO(0x4CC113)
    pop esi
    ret

// The MusicPlayer's trigger-zone music, cdecl (the player, the zone's music id): the id of the
// Mortarfolk's own trigger asks for their song (event 29), the id of the Lodge's tunnel (the
// L1 mortarfolk_hall_out trigger, lodge.cpp) for the tunnel's event (13) once the level's music
// state (0x4CC6F2's answer, its method at +0x10) lets it; the event goes to 6CFABCh and to
// TriggerMusicEvent (EAX the event, EDI the player). Other ids ask for nothing.
CODE_AT(0x4CC6A0)
.globl _host_MusicPlayerZoneMusic
_host_MusicPlayerZoneMusic:
    push esi
    push edi
    mov edi, dword ptr [esp+12]                     // the player
    mov esi, dword ptr [esp+16]                     // the zone's music id
    CODE_NOPS_TO(0x4CC6AD)
    .byte 0x83, 0xFE, 0x3E                          // cmp esi, 3Eh: the Mortarfolk's trigger
    .byte 0x75, 0x3B                                // jnz 4CC6EDh
    CODE_NOPS_TO(0x4CC6C6)
    .byte 0xB8, 0x1D, 0x00, 0x00, 0x00              // mov eax, 29: their song
    .byte 0xEB, 0x63                                // jmp 4CC730h
    CODE_NOPS_TO(0x4CC6ED)
    .byte 0x83, 0xFE, 0x26                          // cmp esi, 26h: the Lodge's tunnel
    .byte 0x75, 0x1B                                // jnz 4CC70Dh
    .byte 0xE8                                      // call the level's music state
    .long host_LodgeMusicState - 0x4CC6F7
    .byte 0x8B, 0x10                                // mov edx, [eax]
    .byte 0x8B, 0xC8                                // mov ecx, eax
    .byte 0xFF, 0x52, 0x10                          // call [edx+10h]: may the tunnel play?
    .byte 0x84, 0xC0                                // test al, al
    .byte 0x0F, 0x84                                // jz 4CC73Ah
    .long 0x4CC73A - 0x4CC706
    .byte 0xB8, 0x0D, 0x00, 0x00, 0x00              // mov eax, 13: the tunnel's event
    .byte 0xEB, 0x23                                // jmp 4CC730h
    .byte 0xEB, 0x2B                                // 4CC70Dh: jmp 4CC73Ah
    CODE_NOPS_TO(0x4CC730)
    .byte 0xA3                                      // mov [6CFABCh], eax
    .long _host_ZoneMusicEvent
    .byte 0xE8                                      // call TriggerMusicEvent
    .long 0x4CC090 - 0x4CC73A
    pop edi
    pop esi
    ret
host_LodgeMusicState:
    mov eax, offset _standin_lodge_state
    ret

// The music update, cdecl (the player): the playing stream's update, which answers in EAX.
CODE_AT(0x4CC9E0)
.globl _host_MusicUpdate
_host_MusicUpdate:
    push edi
    mov edi, dword ptr [esp+8]
    mov eax, dword ptr [edi+4]                      // the stream playing, 0 for none
    CODE_NOPS_TO(0x4CC9EC)
    .byte 0x85, 0xC0                                // test eax, eax
    .byte 0x74, 0x0A                                // jz 4CC9FAh
    .byte 0x57                                      // push edi
    .byte 0x50                                      // push eax
    .byte 0xE8                                      // call the stream's update (0x550BF0)
    .long 0x550BF0 - 0x4CC9F7
    .byte 0x83, 0xC4, 0x08                          // add esp, 8
    pop edi
    ret

// The music load, cdecl (the player): its byte +8 cleared, then buildEventTables (0x4CD6A0,
// thiscall on the player, the player its one argument) resolves the event table anew.
CODE_AT(0x4CCA20)
.globl _host_LoadMusic
_host_LoadMusic:
    push ebp
    mov ebp, dword ptr [esp+8]
    mov ecx, ebp
    CODE_NOPS_TO(0x4CCA32)
    .byte 0x55                                      // push ebp
    .byte 0xC6, 0x45, 0x08, 0x00                    // mov byte ptr [ebp+8], 0
    .byte 0xE8                                      // call buildEventTables
    .long 0x4CD6A0 - 0x4CCA3C
    .byte 0xEB, 0x2C                                // jmp 4CCA6Ah
CODE_AT(0x4CCA6A)
    pop ebp
    ret

// StopLevelMusic: the player in ESI; keeps every register but EAX, ECX and EDX.
CODE_AT(0x4CCD60)
.globl _host_StopLevelMusic
_host_StopLevelMusic:
    .byte 0x57                                      // push edi
    .byte 0xB8, 0x04, 0x00, 0x00, 0x00              // mov eax, 4
    .byte 0x8B, 0xFE                                // mov edi, esi
    .byte 0xE8                                      // call the stream's stop
    .long host_MusicStreamStop - (. + 4)
    pop edi
    ret
host_MusicStreamStop:
    mov ecx, MUSIC_CALL_SLOT(kMusicStopped)
    test ecx, ecx
    jz 1f
    push edi
    call ecx
    add esp, 4
1:  ret

// The event's value in the loaded music: the row of the event table (0x64EC18) that the event
// numbers, -1 past the table. The event in ESI; pops its one argument.
CODE_AT(0x4CCFA0)
.globl _host_MusicEventValue
_host_MusicEventValue:
    or eax, -1
    cmp esi, kMusicRows
    jae 1f
    lea eax, [esi+esi*2]
    mov eax, dword ptr [_host_MusicEventTable + 4 * eax + 8]
1:  ret 4

// buildEventTables, thiscall: the player in ECX and as its argument. The stand-in's side
// resolves every row's key against the music it loads; popped on return.
CODE_AT(0x4CD6A0)
.globl _host_BuildEventTables
_host_BuildEventTables:
    mov eax, MUSIC_CALL_SLOT(kMusicLoaded)
    test eax, eax
    jz 1f
    push dword ptr [esp+4]
    push ecx
    call eax
    add esp, 8
1:  ret 4

// ---------------- the sound logic and the host's play-sound function (sound_calls.cpp)
// SoundLogic::HandleEvent, thiscall (the event, its parameter), popped on return; the sound
// logic in ESI from its prologue on. Event 176 is the jump's take-off (its sound code at
// 4CEEB4h), 180 being busted (4CF0A7h); from 190 the events go through two tables, a byte per
// event (from 4CF2B3h) naming an entry of the jump table at 4CF268h: event 204, the landing,
// is entry 4, the landing sound code at 4CEED8h; the others lead out.
CODE_AT(0x4CEB60)
.globl _host_SoundLogic_HandleEvent
_host_SoundLogic_HandleEvent:
    .byte 0x8B, 0x44, 0x24, 0x04                    // mov eax, [esp+4]: the event
    .byte 0x83, 0xEC, 0x0C                          // sub esp, 0Ch
    .byte 0x3D, 0xBD, 0x00, 0x00, 0x00              // cmp eax, 0BDh
    .byte 0x56                                      // push esi
    .byte 0x57                                      // push edi
    .byte 0x8B, 0xF1                                // mov esi, ecx
    jg 1f
    cmp eax, 176
    je host_SoundLogic_Takeoff
    cmp eax, 180
    je host_SoundLogic_Busted
    jmp host_SoundLogic_Out
1:  lea ecx, [eax-190]
    cmp ecx, 17
    ja host_SoundLogic_Out
    movzx ecx, byte ptr [ecx + host_SoundLogic_EventIndex]
    jmp dword ptr [ecx*4 + host_SoundLogic_Jumps]
host_SoundLogic_Out:
    pop edi
    pop esi
    add esp, 0x0C
    ret 8

// The jump's take-off and landing sounds: the five pushes, EAX the sound logic, the call, and
// out of the handler.
CODE_AT(0x4CEEB4)
host_SoundLogic_Takeoff:
    .byte 0x68, 0x00, 0x00, 0x80, 0x3F              // push 1.0f
    .byte 0x68, 0x00, 0x00, 0x80, 0x3F              // push 1.0f
    .byte 0x6A, 0x00                                // push 0
    .byte 0x6A, 0x00                                // push 0
    .byte 0x68                                      // push offset the take-off's name
    .long _host_SoundTakeoffName
    .byte 0x8B, 0xC6                                // mov eax, esi
    .byte 0x33, 0xC9                                // xor ecx, ecx
    .byte 0xE8                                      // call the play-sound function
    .long 0x4CFDC0 - 0x4CEED0
    .byte 0x5F, 0x5E                                // pop edi; pop esi
    .byte 0x83, 0xC4, 0x0C                          // add esp, 0Ch
    .byte 0xC2, 0x08, 0x00                          // ret 8
host_SoundLogic_Landing:
    .byte 0x68, 0x00, 0x00, 0x80, 0x3F
    .byte 0x68, 0x00, 0x00, 0x80, 0x3F
    .byte 0x6A, 0x00
    .byte 0x6A, 0x00
    .byte 0x68                                      // push offset the landing's name
    .long _host_SoundLandingName
    .byte 0x8B, 0xC6
    .byte 0x33, 0xC9
    .byte 0xE8
    .long 0x4CFDC0 - 0x4CEEF4
    .byte 0x5F, 0x5E
    .byte 0x83, 0xC4, 0x0C
    .byte 0xC2, 0x08, 0x00

// Being busted: the busted sound the same way.
CODE_AT(0x4CF0A7)
host_SoundLogic_Busted:
    .byte 0x68, 0x00, 0x00, 0x80, 0x3F
    .byte 0x68, 0x00, 0x00, 0x80, 0x3F
    .byte 0x6A, 0x00
    .byte 0x6A, 0x00
    .byte 0x68                                      // push offset the busted sound's name
    .long _host_SoundBustedName
    .byte 0x8B, 0xC6
    .byte 0x33, 0xC9
    .byte 0xE8
    .long 0x4CFDC0 - 0x4CF0C3
    .byte 0x5F, 0x5E
    .byte 0x83, 0xC4, 0x0C
    .byte 0xC2, 0x08, 0x00

// The handler's jump table, then its byte table for events 190..207.
CODE_AT(0x4CF268)
host_SoundLogic_Jumps:
    .long host_SoundLogic_Out, host_SoundLogic_Out, host_SoundLogic_Out, host_SoundLogic_Out
    .long host_SoundLogic_Landing                   // 4CF278h: entry 4
CODE_AT(0x4CF2B3)
host_SoundLogic_EventIndex:
    .byte 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
    .byte 4                                         // 4CF2C1h: event 204
    .byte 0, 0, 0

// Four crash / impact sound callers, cdecl (the name, object A, object B, the position; the
// fourth caller takes no position and pushes a null one): each pushes the four and calls the
// sound-start function with push eax; call, then drops what it pushed.
CODE_AT(0x4CF5F0)
.globl _host_CrashSound0
_host_CrashSound0:
    push dword ptr [esp+16]
    push dword ptr [esp+16]
    push dword ptr [esp+16]
    mov eax, [esp+16]
    CODE_NOPS_TO(0x4CF605)
    .byte 0x50, 0xE8
    .long 0x4CF6D0 - 0x4CF60B
    add esp, 16
    ret
CODE_AT(0x4CF610)
.globl _host_CrashSound1
_host_CrashSound1:
    push dword ptr [esp+16]
    push dword ptr [esp+16]
    push dword ptr [esp+16]
    mov eax, [esp+16]
    CODE_NOPS_TO(0x4CF624)
    .byte 0x50, 0xE8
    .long 0x4CF6D0 - 0x4CF62A
    add esp, 16
    ret
CODE_AT(0x4CF630)
.globl _host_CrashSound2
_host_CrashSound2:
    push dword ptr [esp+16]
    push dword ptr [esp+16]
    push dword ptr [esp+16]
    mov eax, [esp+16]
    CODE_NOPS_TO(0x4CF640)
    .byte 0x50, 0xE8
    .long 0x4CF6D0 - 0x4CF646
    add esp, 16
    ret
CODE_AT(0x4CF680)
.globl _host_CrashSound3
_host_CrashSound3:
    push 0                                          // no position
    push dword ptr [esp+16]
    push dword ptr [esp+16]
    mov eax, [esp+16]
    CODE_NOPS_TO(0x4CF694)
    .byte 0x50, 0xE8
    .long 0x4CF6D0 - 0x4CF69A
    add esp, 16
    ret
// The sound-start function, cdecl (the name, object A, object B, the position): the stand-in
// records the four dwords it finds (diag_traces.cpp); EBX, ESI, EDI, EBP kept.
CODE_AT(0x4CF6D0)
.globl _host_StartCrashSound
_host_StartCrashSound:
    .byte 0x83, 0xEC, 0x48                          // sub esp, 48h
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0x6C, 0x24, 0x50                    // mov ebp, [esp+50h]: the name
    lea eax, [esp+0x50]
    push eax
    DIAG_CALL(kDiagCrashSound)
    add esp, 4
    pop ebp
    add esp, 0x48
    ret

// playPositionalSound, stdcall (one argument, kept in EBP), the trigger in EAX: the stand-in
// hears every trigger; one the player entered (+52) plays its sound, the name at +24, through the
// sound-play call at 4CFB67h. EBX, ESI, EBP kept.
CODE_AT(0x4CFA60)
.globl _host_PlayPositionalSound
_host_PlayPositionalSound:
    .byte 0x83, 0xEC, 0x08                          // sub esp, 8
    .byte 0x53                                      // push ebx
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0x6C, 0x24, 0x14                    // mov ebp, [esp+14h]
    .byte 0x56                                      // push esi
    .byte 0x8B, 0xF0                                // mov esi, eax: the trigger
    push esi
    DIAG_CALL(kDiagSpotTrigger)
    add esp, 4
    mov ebx, esi
    cmp byte ptr [esi+52], 0
    je .Lspot_out
    CODE_NOPS_TO(0x4CFB61)
    .byte 0x6A, 0x00                                // push 0
    .byte 0x56                                      // push esi
    .byte 0x8B, 0x73, 0x18                          // mov esi, [ebx+18h]: the name
    .byte 0xE8                                      // call the sound-play function
    .long 0x4C0E50 - 0x4CFB6C
.Lspot_out:
    pop esi
    pop ebp
    pop ebx
    add esp, 8
    ret 4

// playCarDoorSound, stdcall (the object that plays, the door's sound name): the five pushes
// with the name in EAX, the object from the stack, the call at 4CFBDBh.
CODE_AT(0x4CFBB0)
.globl _host_PlayCarDoorSound
_host_PlayCarDoorSound:
    mov eax, dword ptr [esp+8]                      // the name
    CODE_NOPS_TO(0x4CFBC6)
    .byte 0x68, 0x00, 0x00, 0x80, 0x3F              // push 1.0f
    .byte 0x68, 0x00, 0x00, 0x80, 0x3F              // push 1.0f
    .byte 0x6A, 0x00                                // push 0
    .byte 0x6A, 0x00                                // push 0
    .byte 0x50                                      // push eax: the name
    .byte 0x8B, 0x44, 0x24, 0x18                    // mov eax, [esp+18h]: the object
    .byte 0x33, 0xC9                                // xor ecx, ecx
    .byte 0xE8                                      // call the play-sound function
    .long 0x4CFDC0 - 0x4CFBE0
    .byte 0xC2, 0x08, 0x00                          // ret 8

// The play-sound function: the name and four values on the stack (1.0f, 1.0f, 0, 0 as pushed),
// the object in EAX, ECX 0; pops the five. The stand-in's sound bank answers whether the name
// played (EAX 1) or is unknown (0).
CODE_AT(0x4CFDC0)
.globl _host_PlaySound
_host_PlaySound:
    lea edx, [esp+4]                                // the five arguments
    push ecx
    push eax
    push edx
    mov eax, dword ptr [_standin_sound_bank_calls]
    test eax, eax
    jz 9f
    call eax
9:  add esp, 12
    ret 20

// ---------------- the dialogue coordinator (dialog.cpp)
// DialogCoordinator::HandleEvent, thiscall: the coordinator in ECX, the event number and its
// parameter on the stack, popped on return. It keeps what it was called with in the stand-in's
// record of dialogue calls (the coordinator, the event, the parameter, EDX as it came, and the
// dword the parameter points at, read as the host reads a tip number or a line record), with
// the event in ESI and the parameter in EDI, where the host's code after its prologue has them.
CODE_AT(0x4D12E0)
.globl _host_DialogCoordinator_HandleEvent
_host_DialogCoordinator_HandleEvent:
    .byte 0x83, 0xEC, 0x60                          // sub esp, 60h
    .byte 0x53                                      // push ebx
    .byte 0x33, 0xDB                                // xor ebx, ebx
    .byte 0x55                                      // push ebp
    .byte 0x56                                      // push esi
    .byte 0x57                                      // push edi
    .byte 0x8B, 0xE9                                // mov ebp, ecx: the coordinator
    mov esi, [esp+0x74]                             // the event
    mov edi, [esp+0x78]                             // its parameter
    mov eax, dword ptr [_standin_dialog_count]
    and eax, 31
    imul eax, eax, 20
    add eax, offset _standin_dialog_seen
    mov [eax], ebp
    mov [eax+4], esi
    mov [eax+8], edi
    mov [eax+12], edx
    mov [eax+16], ebx
    test edi, edi
    jz 1f
    mov ecx, [edi]
    mov [eax+16], ecx
1:  inc dword ptr [_standin_dialog_count]
// The coordinator's playing of the event's lines: the stand-in's (dialog.cpp).
    mov eax, dword ptr [_standin_dialog_calls]
    test eax, eax
    jz 2f
    push edi
    push esi
    push ebp
    call eax
    add esp, 12
2:
    CODE_NOPS_TO(0x4D1477)
// Its test for event 213, play a tutorial conversation: the parameter points at the tip number,
// a row of tutorialConvNames; the stand-in plays the row's conversation by its key (tutorial.cpp).
// Any other event, or a tip past the table, ends where the host's ends the ones it does not play.
    .byte 0x81, 0xFE, 0xD5, 0x00, 0x00, 0x00        // cmp esi, 0D5h
    .byte 0x0F, 0x85                                // jne the end
    .long 0x4D16EA - 0x4D1483
    .byte 0x8B, 0x37                                // mov esi, [edi]: the tip
    .byte 0x3B, 0x35                                // cmp esi, [0x64EB9C]: the rows
    .long _host_tutorialConvNamesCount
    jae host_HandleEvent_end
    cmp dword ptr [_standin_tutorial_fault], 0xD5   // --dialog-fault 213: the host's own fault
    jne 1f
    mov eax, dword ptr ds:[0]
1:  lea eax, [esi+esi*2]
    mov eax, dword ptr [_host_tutorialConvNames + 4 * eax + 4]   // the row's key
    mov ecx, dword ptr [_standin_tutorial_calls + 4 * 2]
    test ecx, ecx
    jz host_HandleEvent_end
    push eax
    push esi
    call ecx
    add esp, 8
    jmp host_HandleEvent_end
// The coordinator's own handling of the other events is not the stand-in's.
// Its end: the stand-in is told the event and its parameter, to record which lines answer it;
// for 231 (a car in the way) the host picks one of the four generic traffic UIDs (the stand-in's
// own choice of which, _standin_lines_pick), which the stand-in is told too.
CODE_AT(0x4D16EA)
host_HandleEvent_end:
    push dword ptr [esp+0x78]                       // the parameter
    push dword ptr [esp+0x78]                       // the event
    LINES_CALL(kLinesAnswer)
    add esp, 8
    cmp dword ptr [esp+0x74], 231
    jne 5f
    mov eax, dword ptr [_standin_lines_pick]
    and eax, 3
    CODE_NOPS_TO(0x4D1754)
    .byte 0x8B, 0x0C, 0xC5                          // mov ecx, [eax*8+6CBD24h]: genericTrafficUIDs
    .long _host_genericTrafficUIDs
    .byte 0x8B, 0x14, 0xC5                          // mov edx, [eax*8+6CBD28h]
    .long _host_genericTrafficUIDs + 4
    push edx
    push ecx
    LINES_CALL(kLinesPicked)
    add esp, 8
5:  pop edi
    pop esi
    pop ebp
    pop ebx
    add esp, 0x60
    ret 8

// The host's code raising a dialogue event, cdecl (coordinator, event, parameter): the
// coordinator's HandleEvent through its method table, with EDX holding what the caller's code
// left there (a marker: 0xD1A10000 + the event).
CODE_AT(0x4D2100)
.globl _host_RaiseDialogEvent
_host_RaiseDialogEvent:
    mov ecx, [esp+4]
    mov eax, [esp+8]
    lea edx, [eax+0xD1A10000]
    push dword ptr [esp+12]
    push eax
    mov eax, [ecx]
    call dword ptr [eax+4]
    ret

// DialogLine's method in slot 3, thiscall (one argument, popped): the line's event, at +0x0C.
CODE_AT(0x4D2120)
.globl _host_DialogLine_GetEvent
_host_DialogLine_GetEvent:
    .byte 0x8B, 0x41, 0x0C                          // mov eax, [ecx+0Ch]
    .byte 0xC2, 0x04, 0x00                          // ret 4
// ---------------- the dialogue's loading (lines.cpp makes the lines and holds the tables)
// DialogLine::parseResourceFilename, this-call: the line in ECX, its resource file's name on the
// stack (popped). The stand-in's side splits the name (after its last slash) at '_' into the
// fields' texts; fields 1 and 2 are matched against the event table by matchEventField (EDX the
// field's number, ECX its text, EDI the line). The file's name stays in EBX throughout: where
// the stand-in keeps it, the DLL's stubs in the search read it.
CODE_AT(0x4D2300)
.globl _host_DialogLine_parseResourceFilename
_host_DialogLine_parseResourceFilename:
    push ebx
    push esi
    push edi
    mov esi, ecx
    mov ebx, [esp+16]
    sub esp, 0x8C                                   // field 1's text at +0Ch, field 2's at +4Ch
    lea eax, [esp+0x4C]
    push eax
    lea eax, [esp+0x10]
    push eax
    push ebx
    LINES_CALL(kLinesSplitFields)
    add esp, 12
    CODE_NOPS_TO(0x4D233B)
    .byte 0xBA, 0x01, 0x00, 0x00, 0x00              // mov edx, 1
    .byte 0x8D, 0x4C, 0x24, 0x0C                    // lea ecx, [esp+0Ch]
    .byte 0x8B, 0xFE                                // mov edi, esi
    .byte 0xE8                                      // call matchEventField (back at 0x4D234B)
    .long 0x4D2450 - 0x4D234B
    .byte 0xBA, 0x02, 0x00, 0x00, 0x00              // mov edx, 2
    lea ecx, [esp+0x4C]
    mov edi, esi
    call _host_DialogLine_matchEventField
    add esp, 0x8C
    pop edi
    pop esi
    pop ebx
    ret 4

// DialogLine::matchEventField: the key of the field's text by the host's rule (h * 31 + c, a
// character below 'a' counted + 32), searched among the event table's rows (+4 the key); a match
// gives the line (+0Ch) the row's value. The frame's cookie is the host's, checked on the way out.
CODE_AT(0x4D2450)
.globl _host_DialogLine_matchEventField
_host_DialogLine_matchEventField:
    .byte 0x83, 0xEC, 0x44                          // sub esp, 44h
    .byte 0xA1                                      // mov eax, [6491A0h]: the cookie
    .long _host_SecurityCookie
    .byte 0x33, 0x44, 0x24, 0x44                    // xor eax, [esp+44h]
    .byte 0x53                                      // push ebx
    .byte 0x56                                      // push esi
    .byte 0x6A, 0x40                                // push 40h
    .byte 0x57                                      // push edi: the host's copy of the field
    add esp, 8                                      // (the stand-in reads the text where it is)
    mov [esp+0x48], eax
    xor edx, edx
1:  movsx eax, byte ptr [ecx]
    test eax, eax
    jz 3f
    cmp eax, 97
    jge 2f
    add eax, 32
2:  imul edx, edx, 31
    add edx, eax
    inc ecx
    jmp 1b
3:  mov esi, dword ptr [_host_DialogEventCount]
    mov ecx, offset _host_DialogEventTable + 4
    xor eax, eax
    test esi, esi
    jz host_matchEventField_none
    CODE_NOPS_TO(0x4D24A8)
    .byte 0x3B, 0x11                                // cmp edx, [ecx]
    .byte 0x74, 0x1A                                // je the match
    .byte 0x40                                      // inc eax
    .byte 0x83, 0xC1, 0x10                          // add ecx, 10h
    .byte 0x3B, 0xC6                                // cmp eax, esi
    .byte 0x72, 0xF4                                // jb the loop
host_matchEventField_none:
    .byte 0x5E                                      // pop esi
    .byte 0x5B                                      // pop ebx
    .byte 0x8B, 0x4C, 0x24, 0x40                    // mov ecx, [esp+40h]
    .byte 0x33, 0x4C, 0x24, 0x44                    // xor ecx, [esp+44h]
    .byte 0x83, 0xC4, 0x44                          // add esp, 44h
    .byte 0xE9                                      // jmp the cookie's check
    .long 0x4D24F0 - 0x4D24C6
    .byte 0xC1, 0xE0, 0x04                          // shl eax, 4
    .byte 0x8B, 0x80                                // mov eax, [eax+64E1A8h]: the row's value
    .long _host_DialogEventTable + 8
    .byte 0x89, 0x47, 0x0C                          // mov [edi+0Ch], eax
    .byte 0x8B, 0x4C, 0x24, 0x48                    // mov ecx, [esp+48h]
    .byte 0x33, 0x4C, 0x24, 0x4C                    // xor ecx, [esp+4Ch]
    .byte 0x5E                                      // pop esi
    .byte 0x5B                                      // pop ebx
    .byte 0x83, 0xC4, 0x44                          // add esp, 44h
    .byte 0xE9                                      // jmp the cookie's check
    .long 0x4D24F0 - 0x4D24E4
// The cookie's check: a frame whose cookie came back changed ends the process.
CODE_AT(0x4D24F0)
    cmp ecx, dword ptr [_host_SecurityCookie]
    jne 1f
    ret
1:  int3

// ---------------- the MovingSoundManager: the traffic sound players, five of 224 bytes from the
// manager + 4 (a player holds the car it sounds at +4, 0 when free), built and destroyed with the
// host's array helpers; the horn timer list (0x6C84EC) exists while the manager does. Every walk
// over the players below is one the game's code has, at its own address. Thiscall, ECX the
// manager, unless a function says otherwise. The stand-in's side is sound.cpp.
//
// The constructor: the horn timers for its five players, then the players. EAX the manager.
CODE_AT(0x4D5900)
.globl _host_MovingSoundManager_ctor
_host_MovingSoundManager_ctor:
    push esi
    mov esi, ecx
    CODE_NOPS_TO(0x4D5911)
    .byte 0x6A, 0x05                                // push 5
    .byte 0xE8, 0xB8, 0x0A, 0x00, 0x00              // call 4D63D0h: the horn timers
    push 0x4D6340                                   // the player's destructor
    push 0x4D62C0                                   // its constructor
    push 5
    push 224
    lea eax, [esi+4]
    push eax
    call host_ConstructArray
    push esi
    SOUND_CALL(kSoundBuilt)
    add esp, 4
    mov eax, esi
    pop esi
    ret

// The destructor: the five players, then the horn timers.
CODE_AT(0x4D5A00)
.globl _host_MovingSoundManager_dtor
_host_MovingSoundManager_dtor:
    push esi
    mov esi, ecx
    push 0x4D6340                                   // the player's destructor
    push 5
    push 224
    lea eax, [esi+4]
    push eax
    CODE_NOPS_TO(0x4D5A1D)
    .byte 0xE8, 0xA2, 0x19, 0x0F, 0x00              // call 5C73C4h: the array's destroy
    mov dword ptr [_host_HornTimerList], 0
    push esi
    SOUND_CALL(kSoundDestroyed)
    add esp, 4
    pop esi
    ret

// HandleEvent (event, vehicle), thiscall, ret 8: 0 a mission vehicle comes (the mission path at
// 0x4D5A7E: engine only), 1 a vehicle goes (0x4D5A9B), 2 a traffic vehicle comes (0x4D5AAC:
// the traffic path, whose add at 0x4D5ABD takes a player). Each path has ESI the manager and
// the vehicle at [esp+14h], as the host's have.
CODE_AT(0x4D5A60)
.globl _host_MovingSoundManager_HandleEvent
_host_MovingSoundManager_HandleEvent:
    push esi
    push ebx
    push edi
    mov esi, ecx
    mov eax, [esp+0x10]
    cmp eax, 1
    je host_SoundEvent_remove
    cmp eax, 2
    je host_SoundEvent_traffic
    test eax, eax
    jnz host_SoundEvent_end
    CODE_NOPS_TO(0x4D5A7E)
    .byte 0x8B, 0x44, 0x24, 0x14                    // mov eax, [esp+14h]: the vehicle
    .byte 0x6A, 0x01                                // push 1
    .byte 0x50                                      // push eax
    .byte 0x6A, 0x01                                // push 1: a mission vehicle's set
    .byte 0x56                                      // push esi
    .byte 0xE8, 0x23, 0x06, 0x00, 0x00              // call 4D60B0h
    push eax
    push esi
    call host_MissionPathAdd
    jmp host_SoundEvent_end
    CODE_NOPS_TO(0x4D5A9B)
host_SoundEvent_remove:
    .byte 0x8B, 0x5C, 0x24, 0x14                    // mov ebx, [esp+14h]: the vehicle
    .byte 0x8B, 0xC6                                // mov eax, esi
    .byte 0xE8, 0x7A, 0x03, 0x00, 0x00              // call 4D5E20h
    jmp host_SoundEvent_end
    CODE_NOPS_TO(0x4D5AAC)
host_SoundEvent_traffic:
    .byte 0x8B, 0x44, 0x24, 0x14                    // mov eax, [esp+14h]
    .byte 0x6A, 0x01                                // push 1
    .byte 0x50                                      // push eax
    .byte 0x6A, 0x00                                // push 0: a traffic car's set
    .byte 0x56                                      // push esi
    .byte 0xE8, 0xF5, 0x05, 0x00, 0x00              // call 4D60B0h
    .byte 0x50                                      // push eax: the set
    .byte 0x56                                      // push esi
    .byte 0xE8, 0x5E, 0x02, 0x00, 0x00              // call 4D5D20h
host_SoundEvent_end:
    pop edi
    pop ebx
    pop esi
    ret 8

// ReleaseAll: every player lets go of its car (its release, method slot 4).
CODE_AT(0x4D5C70)
.globl _host_MovingSoundManager_ReleaseAll
_host_MovingSoundManager_ReleaseAll:
    push ebx
    push esi
    push edi
    mov ebx, ecx
    CODE_NOPS_TO(0x4D5C82)
    .byte 0x8D, 0x73, 0x04                          // lea esi, [ebx+4]: the first player
    .byte 0xBF, 0x05, 0x00, 0x00, 0x00              // mov edi, 5
1:  mov ecx, esi
    mov eax, [esi]
    call dword ptr [eax+0x10]
    add esi, 224
    dec edi
    jnz 1b
    pop edi
    pop esi
    pop ebx
    ret

// Drop (car): the player that sounds the car lets go of it. ret 4.
CODE_AT(0x4D5D10)
.globl _host_MovingSoundManager_Drop
_host_MovingSoundManager_Drop:
    push ebp
    mov ebp, ecx
    mov edx, [esp+8]                                // the car
    xor eax, eax
    jmp host_Drop_walk
// The traffic path's add (manager, sound set, vehicle, 1), stdcall.
    CODE_NOPS_TO(0x4D5D20)
    jmp host_TrafficPathAdd
    CODE_NOPS_TO(0x4D5D27)
host_Drop_walk:
    .byte 0x8D, 0x4D, 0x08                          // lea ecx, [ebp+8]: the first player's car
    .byte 0x8D, 0x9B, 0x00, 0x00, 0x00, 0x00        // lea ebx, [ebx]
1:  cmp [ecx], edx
    je 2f
    inc eax
    add ecx, 224
    CODE_NOPS_TO(0x4D5D3C)
    .byte 0x83, 0xF8, 0x05                          // cmp eax, 5
    jl 1b
    jmp 3f
    CODE_NOPS_TO(0x4D5D45)
2:  .byte 0x69, 0xC0, 0xE0, 0x00, 0x00, 0x00        // imul eax, eax, 224
    .byte 0x53                                      // push ebx
    .byte 0x56                                      // push esi
    .byte 0x8D, 0x34, 0x28                          // lea esi, [eax+ebp]: the player - 4
    lea ecx, [esi+4]
    mov eax, [ecx]
    call dword ptr [eax+0x10]
    pop esi
    pop ebx
3:  pop ebp
    ret 4

// CountHeard: EAX the players that sound a car. It goes on into the traffic path's release.
CODE_AT(0x4D5D90)
.globl _host_MovingSoundManager_CountHeard
_host_MovingSoundManager_CountHeard:
    mov eax, ecx
    xor edx, edx
    jmp host_ReleaseGone
// The traffic path's release, EAX the manager: each player whose car the manager removed lets
// go of it (ring.cpp decides); EAX counts, from EDX, the players that sound a car.
    CODE_NOPS_TO(0x4D5DA0)
host_ReleaseGone:
    .byte 0x56                                      // push esi
    .byte 0x8B, 0xF0                                // mov esi, eax
    .byte 0x57                                      // push edi
    .byte 0x83, 0xC6, 0x04                          // add esi, 4
    .byte 0xBF, 0x05, 0x00, 0x00, 0x00              // mov edi, 5
1:  cmp dword ptr [esi+4], 0
    je 2f
    inc edx
    push edx
    push esi
    RING_CALL(kRingReleaseGone)
    add esp, 4
    pop edx
2:  add esi, 224
    dec edi
    jnz 1b
    mov eax, edx
    pop edi
    pop esi
    ret

// The mission path's removal, EAX the manager, EBX the vehicle.
CODE_AT(0x4D5E20)
host_MissionPathRemove:
    .byte 0x56                                      // push esi
    .byte 0x8B, 0xF0                                // mov esi, eax
    .byte 0x57                                      // push edi
    .byte 0x81, 0xC6, 0x68, 0x04, 0x00, 0x00        // add esi, 468h: the mission players
    jmp host_MissionPathRemove_rest

// Update: each player that sounds a car asks its carrier for the car's position and velocity
// (the getters below); the stand-in hears what they answered.
CODE_AT(0x4D5E40)
.globl _host_MovingSoundManager_Update
_host_MovingSoundManager_Update:
    push esi
    push edi
    sub esp, 24                                     // the position, then the velocity
    mov eax, ecx
    CODE_NOPS_TO(0x4D5E52)
    .byte 0x8B, 0xF8                                // mov edi, eax
    .byte 0x83, 0xC7, 0x04                          // add edi, 4: the first player
    .byte 0xBE, 0x05, 0x00, 0x00, 0x00              // mov esi, 5
    jmp host_MovingSoundManager_Update_walk

// Bind (car): a car that asks gets the first free player, unless one sounds it already; a car
// of type 0 (the player's) gets none. ret 4.
CODE_AT(0x4D5E78)
.globl _host_MovingSoundManager_Bind
_host_MovingSoundManager_Bind:
    push ebp
    push edi
    mov edi, ecx
    mov ebp, [esp+12]                               // the car
    CODE_NOPS_TO(0x4D5E85)
    .byte 0x8B, 0x85, 0xA4, 0x00, 0x00, 0x00        // mov eax, [ebp+0A4h]: the car's type
    .byte 0x85, 0xC0                                // test eax, eax
    .byte 0x74, 0x6E                                // je 4D5EFDh
    .byte 0x53                                      // push ebx
    .byte 0x56                                      // push esi
    .byte 0x33, 0xF6                                // xor esi, esi
    .byte 0x8D, 0x57, 0x04                          // lea edx, [edi+4]: the first player
    .byte 0x39, 0x6A, 0x04                          // cmp [edx+4], ebp: it sounds the car
    .byte 0x74, 0x60                                // je 4D5EFBh
    .byte 0x81, 0xC2, 0xE0, 0x00, 0x00, 0x00        // add edx, 224
    .byte 0x46                                      // inc esi
    CODE_NOPS_TO(0x4D5EAA)
    .byte 0x83, 0xFE, 0x05                          // cmp esi, 5
    .byte 0x7C, 0xE7                                // jl 4D5E96h
    .byte 0x33, 0xF6                                // xor esi, esi
    .byte 0x8B, 0xC6                                // mov eax, esi
    .byte 0x69, 0xC0, 0xE0, 0x00, 0x00, 0x00        // imul eax, eax, 224
    .byte 0x8D, 0x5C, 0x38, 0x04                    // lea ebx, [eax+edi+4]: player esi
    .byte 0xFF, 0x73, 0x04                          // push dword ptr [ebx+4]
    .byte 0x46                                      // inc esi
    .byte 0x59                                      // pop ecx: its car
    .byte 0x83, 0xFE, 0x05                          // cmp esi, 5
    .byte 0xE3, 0x04                                // jecxz 4D5ECBh: free
    .byte 0x7C, 0xE8                                // jl 4D5EB1h
    .byte 0xEB, 0x30                                // jmp 4D5EFBh: none free
    .byte 0x89, 0x6B, 0x04                          // mov [ebx+4], ebp
    push ebp
    push ebx
    SOUND_CALL(kSoundBound)
    add esp, 8
    jmp 1f
    CODE_NOPS_TO(0x4D5EFB)
1:  .byte 0x5E                                      // pop esi
    .byte 0x5B                                      // pop ebx
    .byte 0x5F                                      // pop edi
    .byte 0x5D                                      // pop ebp
    .byte 0xC2, 0x04, 0x00                          // ret 4

// Update's walk (above): EDI the player, ESI the players left.
CODE_AT(0x4D5F10)
host_MovingSoundManager_Update_walk:
1:  cmp dword ptr [edi+4], 0
    je 2f
    mov ecx, edi
    push esp                                        // the position
    call _host_SoundCarrier_GetPosition
    lea eax, [esp+12]                               // the velocity
    mov ecx, edi
    push eax
    call _host_SoundCarrier_GetVelocity
    lea eax, [esp+12]
    push eax
    lea eax, [esp+4]
    push eax
    push edi
    SOUND_CALL(kSoundHeard)
    add esp, 12
2:  add edi, 224
    dec esi
    jnz 1b
    add esp, 24
    pop edi
    pop esi
    ret

// The sound settings of a vehicle: ECX the vehicle, EDI the out pointer (the record: its overlay
// sound's name at +64h), one stack argument; AL whether it has them. ret 4.
CODE_AT(0x4D5FF0)
host_VehicleSoundSettings:
    .byte 0x8B, 0x81, 0x0C, 0x01, 0x00, 0x00        // mov eax, [ecx+10Ch]: its id
    .byte 0x53                                      // push ebx
    .byte 0x32, 0xDB                                // xor bl, bl
    .byte 0x83, 0xF8, 0x49                          // cmp eax, 49h
    push dword ptr [esp+8]                          // the argument
    push edi
    push ecx
    RING_CALL(kRingSettings)
    add esp, 12
    mov bl, al
    mov al, bl
    pop ebx
    ret 4

// HeardTraffic: EAX the players that sound a traffic car (type 2), the count on the stack.
CODE_AT(0x4D6040)
.globl _host_MovingSoundManager_HeardTraffic
_host_MovingSoundManager_HeardTraffic:
    push ebp
    push esi
    push ebx
    sub esp, 24
    mov ebp, ecx
    xor ebx, ebx
    CODE_NOPS_TO(0x4D6058)
    .byte 0x8D, 0x75, 0x04                          // lea esi, [ebp+4]: the first player
    .byte 0xC7, 0x44, 0x24, 0x14, 0x05, 0x00, 0x00, 0x00  // mov dword ptr [esp+14h], 5
1:  mov eax, [esi+4]
    test eax, eax
    jz 2f
    cmp dword ptr [eax+0xA4], 2
    jne 2f
    inc ebx
2:  add esi, 224
    dec dword ptr [esp+0x14]
    jnz 1b
    mov eax, ebx
    add esp, 24
    pop ebx
    pop esi
    pop ebp
    ret

// The sound set of a path, stdcall (manager, kind): 1 a mission vehicle's, 0 a traffic car's.
CODE_AT(0x4D60B0)
host_SoundSetOf:
    mov eax, offset host_SetMission
    cmp dword ptr [esp+8], 0
    jne 1f
    mov eax, offset host_SetTraffic
1:  ret 8
// The traffic path's add (manager, set, vehicle, 1), stdcall: the manager's Bind gives the
// vehicle the first free player (none when every one is busy); the stand-in hears the set.
host_TrafficPathAdd:
    mov ecx, [esp+4]
    push dword ptr [esp+12]
    call _host_MovingSoundManager_Bind
    push dword ptr [esp+12]                         // the vehicle
    push dword ptr [esp+12]                         // the set
    push dword ptr [esp+12]                         // the manager
    RING_CALL(kRingTrafficAdded)
    add esp, 12
    ret 16
// The mission path's add (manager, set, vehicle, 1), stdcall: the engine sound only.
host_MissionPathAdd:
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    RING_CALL(kRingMissionAdded)
    add esp, 12
    ret 16
host_MissionPathRemove_rest:
    push ebx
    push eax
    RING_CALL(kRingRemoved)
    add esp, 8
    pop edi
    pop esi
    ret
host_SetMission:
    .asciz "mission"
host_SetTraffic:
    .asciz "traffic"

// The TrafficSoundPlayer's constructor: the moving sound's own, then its method table and no
// car. EAX the player.
CODE_AT(0x4D62C0)
.globl _host_TrafficSoundPlayer_ctor
_host_TrafficSoundPlayer_ctor:
    .byte 0x56                                      // push esi
    .byte 0x8B, 0xF1                                // mov esi, ecx
    .byte 0xE8, 0xF8, 0x04, 0x00, 0x00              // call 4D67C0h
    mov dword ptr [esi], offset _host_vt_TrafficSoundPlayer
    mov dword ptr [esi+4], 0
    mov eax, esi
    pop esi
    ret

// Its destructor: no method table, no car; counted.
CODE_AT(0x4D6340)
.globl _host_TrafficSoundPlayer_dtor
_host_TrafficSoundPlayer_dtor:
    mov dword ptr [ecx], 0
    mov dword ptr [ecx+4], 0
    inc dword ptr [_standin_sound_counts + 4]
    ret

// The horn timers, stdcall (the players they serve): the list the manager's players share.
CODE_AT(0x4D63D0)
.globl _host_MakeHornTimers
_host_MakeHornTimers:
    mov eax, [esp+4]
    mov dword ptr [_standin_sound_counts + 12], eax
    mov dword ptr [_host_HornTimerList], offset _standin_horn_list
    ret 4

// A clip player's "in use" (its method slot 3), thiscall (0): AL its in-use byte (+4). ret 4.
CODE_AT(0x4D6420)
.globl _host_ClipPlayer_InUse
_host_ClipPlayer_InUse:
    xor eax, eax
    mov al, [ecx+4]
    ret 4

// The player's release (method slot 4): no car; counted.
CODE_AT(0x4D6440)
.globl _host_TrafficSoundPlayer_Release
_host_TrafficSoundPlayer_Release:
    mov dword ptr [ecx+4], 0
    inc dword ptr [_standin_sound_counts + 8]
    ret

// The moving sound's constructor: its 220 bytes after the method table zeroed; counted. Keeps
// every register but EAX.
CODE_AT(0x4D67C0)
.globl _host_MovingSound_ctor
_host_MovingSound_ctor:
    push edi
    push ecx
    lea edi, [ecx+4]
    xor eax, eax
    mov ecx, 55
    rep stosd
    pop ecx
    pop edi
    inc dword ptr [_standin_sound_counts]
    ret

// The traffic sound players' carriers: a carrier object holds its vehicle at +4. Its position,
// thiscall (carrier; the 3-float result), ret 4: the vehicle's own (its method at +0x40). Its
// velocity, the same: the vehicle's physics state (+0x98), its first three floats. Each head is
// followed by a short jump over room another build's longer encoding of it needs.
CODE_AT(0x4D6950)
.globl _host_SoundCarrier_GetPosition
_host_SoundCarrier_GetPosition:
    .byte 0x8B, 0x49, 0x04                          // mov ecx, [ecx+4]: the vehicle
    .byte 0x8B, 0x01                                // mov eax, [ecx]: its method table
    .byte 0xEB, 0x06                                // jmp 4D695Dh
    CODE_NOPS_TO(0x4D695D)
    push dword ptr [esp+4]
    call dword ptr [eax+0x40]
    mov eax, [esp+4]
    ret 4

CODE_AT(0x4D6980)
.globl _host_SoundCarrier_GetVelocity
_host_SoundCarrier_GetVelocity:
    .byte 0x8B, 0x49, 0x04                          // mov ecx, [ecx+4]: the vehicle
    .byte 0x8B, 0x81, 0x98, 0x00, 0x00, 0x00        // mov eax, [ecx+98h]: its physics state
    .byte 0xEB, 0x03                                // jmp 4D698Eh
    CODE_NOPS_TO(0x4D698E)
    mov edx, [esp+4]
    mov ecx, [eax]
    mov [edx], ecx
    mov ecx, [eax+4]
    mov [edx+4], ecx
    mov ecx, [eax+8]
    mov [edx+8], ecx
    mov eax, edx
    ret 4

// A vehicle's position, its method at +0x40: thiscall (vehicle; the 3-float result), ret 4.
CODE_AT(0x4D69C0)
.globl _host_Vehicle_GetPosition
_host_Vehicle_GetPosition:
    mov edx, [esp+4]
    mov eax, [ecx+0xE8]
    mov [edx], eax
    mov eax, [ecx+0xEC]
    mov [edx+4], eax
    mov eax, [ecx+0xF0]
    mov [edx+8], eax
    mov eax, edx
    ret 4

// SkarrowManager::HandleEvent, cdecl (kind, pedestrian, event, manager): a pedestrian under a car
// (any kind but 5) adds the event's +0x48 to the manager's meter (+0x10) and counts (+0x14).
CODE_AT(0x4D8F30)
.globl _host_SkarrowManager_HandleEvent
_host_SkarrowManager_HandleEvent:
    push esi
    push ebp
    push ebx
    mov eax, [esp+16]
    mov esi, [esp+20]
    mov ebp, [esp+24]
    SITE_MARK
CODE_NOPS_TO(0x4D8F4A)
    .byte 0x83, 0xF8, 0x05                          // cmp eax, 5
    .byte 0x74, 0x13                                // je 4D8F62h
    .byte 0xD9, 0x45, 0x48                          // fld dword ptr [ebp+48h]
    .byte 0x8B, 0x4C, 0x24, 0x1C                    // mov ecx, [esp+1Ch]: the manager
    .byte 0xD8, 0x41, 0x10                          // fadd dword ptr [ecx+10h]
    .byte 0xD9, 0x59, 0x10                          // fstp dword ptr [ecx+10h]
    .byte 0xFF, 0x41, 0x14                          // inc dword ptr [ecx+14h]
CODE_NOPS_TO(0x4D8F62)
    .byte 0x8A, 0x86, 0x9D, 0x03, 0x00, 0x00        // mov al, [esi+39Dh]
    SITE_CHECK(10)
    pop ebx
    pop ebp
    pop esi
    ret

// A mission script takes the vehicle the construction ring gave it, cdecl (vehicle): it marks
// the vehicle as held (+0x2EC) through whatever the ring answered; an empty slot's 0 faults here.
CODE_AT(0x4D9E10)
.globl _host_Script_TakeVehicle
_host_Script_TakeVehicle:
    mov eax, [esp+4]
    CODE_NOPS_TO(0x4D9E23)
    mov dword ptr [eax+0x2EC], 1
    ret

// A helper the world-physics update calls first; it counts its calls in the world object.
CODE_AT(0x4DAB90)
host_4DAB90:
    inc dword ptr [esi+4]
    ret

// VehicleCentral's construction ring takes a vehicle under construction, cdecl (ring, vehicle,
// seen): into the slot at the tail (+4 + 4 x tail, 30 slots), the tail (+128) moved on round
// the ring; nothing looks at the head (+124), so a 31st vehicle wraps it. After the store, the
// ring (EBX), the vehicle (ESI) and the new tail (EDX) go to the three dwords at `seen`.
CODE_AT(0x4DAF10)
.globl _host_VehicleCentral_RingPush
_host_VehicleCentral_RingPush:
    push ebx
    push esi
    mov ebx, [esp+12]
    mov esi, [esp+16]
    CODE_NOPS_TO(0x4DAF23)
    .byte 0x8B, 0x8B, 0x80, 0x00, 0x00, 0x00        // mov ecx, [ebx+80h]: the tail
    .byte 0x89, 0x74, 0x8B, 0x04                    // mov [ebx+ecx*4+4], esi
    .byte 0x8B, 0x83, 0x80, 0x00, 0x00, 0x00        // mov eax, [ebx+80h]
    .byte 0x33, 0xD2                                // xor edx, edx
    .byte 0x40                                      // inc eax
    .byte 0xB9, 0x1E, 0x00, 0x00, 0x00              // mov ecx, 1Eh
    .byte 0xF7, 0xF1                                // div ecx
    .byte 0x89, 0x93, 0x80, 0x00, 0x00, 0x00        // mov [ebx+80h], edx: the new tail
    mov eax, [esp+20]
    mov [eax], ebx
    mov [eax+4], esi
    mov [eax+8], edx
    pop esi
    pop ebx
    ret

// A parked car registers its action button (cdecl, the car): AddAction's entry is made live
// through the pointer it answered, a null one when the table is full, as the game's own at
// 0x4DB124.
CODE_AT(0x4DB0F0)
.globl _host_ParkedCar_Register
_host_ParkedCar_Register:
    push ecx
    mov ecx, dword ptr [_host_ActionButtonManager]
    push dword ptr [esp+8]
    call _host_ActionButtonManager_AddAction
    push eax
    push eax
    POOL_CALL(6)                                    // the entry the car got (0: none)
    add esp, 4
    pop eax
    CODE_NOPS_TO(0x4DB124)
    .byte 0xC7, 0x40, 0x04, 0x01, 0x00, 0x00, 0x00  // mov dword ptr [eax+4], 1: the button is live
    pop ecx
    ret

// VehicleCentral's horn, cdecl (car): the horn event (0E8h) sent for the car.
CODE_AT(0x4DB5A0)
.globl _host_VehicleCentral_Honk
_host_VehicleCentral_Honk:
    push esi
    push ebx
    push edi
    push ebp
    mov esi, [esp+20]
    SITE_MARK
CODE_NOPS_TO(0x4DB5BA)
    .byte 0x56                                      // push esi
    .byte 0x68, 0xE8, 0x00, 0x00, 0x00              // push 0E8h
    call _host_GetEventManager                      // E8 DB 73 F5 FF
    .byte 0x8B, 0xD0                                // mov edx, eax
    call _host_TriggerEvent                         // E8 04 75 F5 FF
    .byte 0xEB, 0x2D                                // jmp 4DB5FBh
CODE_NOPS_TO(0x4DB5FB)
    SITE_CHECK(11)
    pop ebp
    pop edi
    pop ebx
    pop esi
    ret

// The vehicles' update, cdecl (step), EAX the vehicle list: answers list + step in EAX.
CODE_AT(0x4DB630)
.globl _host_UpdateVehicles
_host_UpdateVehicles:
    .byte 0x51                                      // push ecx
    .byte 0x53                                      // push ebx
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0x6C, 0x24, 0x10                    // mov ebp, [esp+10h]: the step
    .byte 0x56                                      // push esi
    .byte 0x57                                      // push edi
    .byte 0x8B, 0xF8                                // mov edi, eax
    inc dword ptr [_host_entcost_span_calls + 4 * 9]
    lea eax, [edi+ebp]
    pop edi
    pop esi
    pop ebp
    pop ebx
    pop ecx
    ret

// VehicleCentral's construction ring gives the vehicle built first, thiscall (ring; the
// script's request, unused); ret 4: the vehicle in the slot at the head (0 when that slot is
// empty), the slot cleared, the head moved on round the 30 slots.
CODE_AT(0x4DBB50)
.globl _host_VehicleCentral_RingPop
_host_VehicleCentral_RingPop:
    push esi
    mov esi, ecx
    mov ecx, [esi+124]
    mov eax, [esi+ecx*4+4]
    mov dword ptr [esi+ecx*4+4], 0
    lea edx, [ecx+1]
    cmp edx, 30
    jl 1f
    xor edx, edx
1:
    CODE_NOPS_TO(0x4DBB77)
    .byte 0x89, 0x56, 0x7C                          // mov [esi+7Ch], edx: the new head
    .byte 0x5E                                      // pop esi
    .byte 0xC2, 0x04, 0x00                          // ret 4

// SetupDriver, cdecl (the owner, the vehicle; the caller pops both): the vehicle's driver as its
// driver name field (+506) names it, through the stand-in's characters (population.cpp). It keeps
// EBX, ESI, EDI and EBP, answers 1, and checks its stack cookie on the way out.
CODE_AT(0x4DBD40)
.globl _host_SetupDriver
_host_SetupDriver:
    .byte 0x83, 0xEC, 0x14                          // sub esp, 14h
    .byte 0xA1                                      // mov eax, [0x6491A0]
    .long _host_SecurityCookie
    .byte 0x33, 0x44, 0x24, 0x14                    // xor eax, [esp+14h]: the return address
    mov dword ptr [esp+0x10], eax
    push dword ptr [esp+0x1C]                       // the vehicle
    push dword ptr [esp+0x1C]                       // the owner
    POP_CALL(17)
    add esp, 8
    mov ecx, dword ptr [esp+0x10]
    xor ecx, dword ptr [esp+0x14]
    cmp ecx, dword ptr [_host_SecurityCookie]
    jne host_CookieSpoiled
    mov eax, 1
    add esp, 0x14
    ret

// The host's own call of SetupDriver for a vehicle it builds, cdecl (the owner, the vehicle, an
// out flag): the flag gets 1 when the call came back with the stack, EBX, ESI, EDI and EBP as
// they went in (a callee that popped its arguments, or lost a register, spoils it).
.globl _host_CallSetupDriver
_host_CallSetupDriver:
    push ebx
    push esi
    push edi
    push ebp
    mov ebx, esp
    push dword ptr [esp+24]                         // the vehicle
    push dword ptr [esp+24]                         // the owner
    mov esi, 0x5A5A5A5A
    mov edi, 0x6B6B6B6B
    mov ebp, 0x7C7C7C7C
    call _host_SetupDriver
    add esp, 8
    xor ecx, ecx
    cmp esp, ebx
    jne 1f
    cmp esi, 0x5A5A5A5A
    jne 1f
    cmp edi, 0x6B6B6B6B
    jne 1f
    cmp ebp, 0x7C7C7C7C
    jne 1f
    inc ecx
1:  mov esp, ebx
    mov edx, dword ptr [esp+28]
    mov dword ptr [edx], ecx
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret

// TestImpulse, thiscall (J, a pointer to three floats; r, the contact record); ret 8: counts the
// call and keeps what it was given (this, J's three floats, r) in _standin_impulse_seen; answers
// 1 in EAX.
CODE_AT(0x4DC380)
.globl _host_TestImpulse
_host_TestImpulse:
    push esi
    mov esi, offset _standin_impulse_seen
    inc dword ptr [esi]
    mov [esi+4], ecx
    mov eax, [esp+8]
    mov edx, [eax]
    mov [esi+8], edx
    mov edx, [eax+4]
    mov [esi+12], edx
    mov edx, [eax+8]
    mov [esi+16], edx
    mov eax, [esp+12]
    mov [esi+20], eax
    mov eax, 1
    pop esi
    .byte 0xC2, 0x08, 0x00                          // ret 8

// The collision objects of the world (the fences a character's gathering walks): the list at
// 0x6C84D4.
CODE_AT(0x4DC6C0)
.globl _host_CollisionObjects
_host_CollisionObjects:
    .byte 0xA1, 0xD4, 0x84, 0x6C, 0x00              // mov eax, [6C84D4h]
    .byte 0xC3                                      // ret

// The world-physics object's collision areas, thiscall: the bands (15 vehicles, 18 characters,
// 4 fixed of 37; none reserved) and the in-use byte of each area.
CODE_AT(0x4DC9E0)
.globl _host_WPM_InitAreas
_host_WPM_InitAreas:
    push ebx
    push edi
    mov edi, ecx
    xor ebx, ebx
    CODE_NOPS_TO(0x4DC9FE)
    .byte 0x6A, 0x25                                // push 37: the in-use bytes
    .byte 0x89, 0x5F, 0x58                          // mov [edi+58h], ebx: reserved
    .byte 0xC7, 0x47, 0x5C, 0x0F, 0x00, 0x00, 0x00  // vehicles 15
    .byte 0xC7, 0x47, 0x60, 0x12, 0x00, 0x00, 0x00  // characters 18
    .byte 0xC7, 0x47, 0x64, 0x04, 0x00, 0x00, 0x00  // fixed 4
    .byte 0xC7, 0x47, 0x54, 0x25, 0x00, 0x00, 0x00  // total 37
    call _host_operator_new
    add esp, 4
    mov [edi+0x4C], eax
    pop edi
    pop ebx
    ret

// WPM::Update: world-physics object in EAX, elapsed ms on the stack, popped on return.
CODE_AT(0x4DD410)
.globl _host_WPM_Update
_host_WPM_Update:
    // The shipped bytes, spelled out: the assembler would pick other encodings for some.
    .byte 0x51                      // push ecx
    .byte 0x53                      // push ebx
    .byte 0x55                      // push ebp
    .byte 0x8B, 0x6C, 0x24, 0x10    // mov ebp, [esp+0x10]: the elapsed ms
    .byte 0x56                      // push esi
    .byte 0x57                      // push edi
    .byte 0x8B, 0xF0                // mov esi, eax: the world-physics object
    call host_4DAB90                // E8 70 D7 FF FF
    push ebp
    call _host_CarStep              // the toy car's step
    add esp, 4
    push ebp
    push esi
    call _StandinWorldUpdate
    add esp, 8
    pop edi
    pop esi
    pop ebp
    pop ebx
    pop ecx
    ret 4

// The part of WPM::Update that runs the world's stages, cdecl (step ms): the collision stage,
// then VehicleCentral::Update with the vehicle list (0 here) in EAX.
CODE_AT(0x4DD5A0)
.globl _host_WPM_Stages
_host_WPM_Stages:
    push ebp
    mov ebp, [esp+8]
CODE_NOPS_TO(0x4DD5BA)
    call host_CollisionStage                        // E8 E1 B5 03 00
    push ebp
    xor eax, eax
CODE_NOPS_TO(0x4DD5E1)
    call _host_UpdateVehicles                       // E8 4A E0 FF FF
    add esp, 4
    pop ebp
    ret


// ---- the toy car: one body stepped in every WPM::Update call by host code throughout, with
// the host's per-step constants as the host applies them once per step, at whatever rate.
// Its fields (ToyCar in host.h): +0x10 the step (ms), +0x14 the step (s), +0x18 the body's
// clock (ms, before the step while it runs), +0x1C spin-up rate, +0x20 spin angle, +0x24 slow
// rotation rate, +0x28 rotation angle, +0x2C joint offset, +0x30 joint knock target, +0x34
// knock time (ms), +0x38 bottom-out lift per step, +0x40..+0x48 the constants as the step read
// them, +0x4C steps, +0x5C angular velocity, +0x4A8 (and +0x4AC) the suspension lift object.

// void __cdecl CarStep(unsigned ms)
CODE_AT(0x4DE000)
.globl _host_CarStep
_host_CarStep:
    push ebx
    mov ebx, OFFSET _host_toy_car
    mov eax, [esp+8]
    mov [ebx+0x10], eax
    inc dword ptr [ebx+0x4C]
    fild dword ptr [ebx+0x10]
    fmul dword ptr [host_ms_to_s]
    fstp dword ptr [ebx+0x14]
    // the suspension's push for this step, as three floats on the stack
    sub esp, 12
    mov dword ptr [esp], 0
    mov eax, [ebx+0x38]
    mov [esp+4], eax
    mov dword ptr [esp+8], 0
    mov eax, esp
    push dword ptr [ebx+0x14]
    push eax
    mov ecx, ebx
    call _host_BottomOut
    add esp, 12
    push dword ptr [ebx+0x14]
    mov ecx, ebx
    call _host_SpinStep
    mov ecx, ebx
    call _host_JointStep
    push dword ptr [ebx+0x14]
    mov ecx, ebx
    call _host_Integrate
    mov eax, [ebx+0x10]
    add [ebx+0x18], eax
    pop ebx
    ret

// GeometryVehicle::Display, this-call on the car's GeometryVehicle (ECX), no stack arguments:
// a real exception frame (handler 0x5E65CB) linked for the draw and unlinked on return. The
// model's draw is the stand-in's (carcost.cpp, slot 0), which answers whether the per-frame
// ProcessShaders(ENVBLEND) broadcast (slot 2) is due; the jle at 0x4DFFC8 skips it otherwise.
// Its sole caller is the call at 0x4EC60F, inside Vehicle::Display.
#define CARCOST_CALL(slot) \
    mov eax, dword ptr [_standin_carcost_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
CODE_AT(0x4DF900)
.globl _host_GeometryVehicle_DisplayEntry
_host_GeometryVehicle_DisplayEntry:
    .byte 0x6A, 0xFF                                // push -1
    .byte 0x68, 0xCB, 0x65, 0x5E, 0x00              // push 5E65CBh
    .byte 0x64, 0xA1, 0x00, 0x00, 0x00, 0x00        // mov eax, fs:[0]
    .byte 0x50                                      // push eax
    .byte 0x64, 0x89, 0x25, 0x00, 0x00, 0x00, 0x00  // mov fs:[0], esp
    push esi
    mov esi, ecx
    push esi
    xor eax, eax
    CARCOST_CALL(0)                                 // the model drawn; EAX: the broadcast is due
    add esp, 4
    push eax
    // The sampler scenarios' spin (_standin_carcost_spin turns of one 16-byte bucket) and their
    // call out into Windows through a known pair of host call sites.
    mov ecx, dword ptr [_standin_carcost_spin]
    test ecx, ecx
    jz 2f
CODE_NOPS_TO(0x4DFF00)
.globl _host_CarCostSpinBucket
_host_CarCostSpinBucket:
1:  dec ecx
    jnz 1b
2:  cmp dword ptr [_standin_carcost_sleep], 0
    je 3f
CODE_NOPS_TO(0x4DFF40)
    .byte 0xE8                                      // call the call out
    .long 0x4E2020 - 0x4DFF45
.globl _host_CarCostCallOutCaller
_host_CarCostCallOutCaller:
3:  pop eax
    cmp eax, 0
CODE_NOPS_TO(0x4DFFC8)
    .byte 0x7E, 0x25                                // jle 4DFFEFh: no broadcast
    push esi
    CARCOST_CALL(2)                                 // ProcessShaders(ENVBLEND)
    add esp, 4
CODE_NOPS_TO(0x4DFFEF)
    pop esi
    mov eax, dword ptr [esp]
    .byte 0x64, 0xA3, 0x00, 0x00, 0x00, 0x00        // mov fs:[0], eax
    add esp, 12
    ret

// The traffic colour update, cdecl (GeometryVehicle): at 0x4E0389 it reads the car's brake light
// (+0x1C8: 0 off, 1 on) into AL and tests it, then sets up the colour's 2.5 factor in its frame.
// Marked registers and DF set go into the site; after it _standin_colour_seen holds EAX, EBX,
// ECX, EDX, ESI, EDI, ESP, the flags, the frame's factor as the site left them and the frame's
// EBP (bodies.cpp checks them). EAX is the light as read.
CODE_AT(0x4E0350)
.globl _host_TrafficColourUpdate
_host_TrafficColourUpdate:
    push ebp
    push edi
    push esi
    push ebx
    mov edi, [esp+20]
    mov ebp, esp
    sub esp, 0x18
    mov eax, 0xA0A0A0A0
    mov ebx, 0x0BB0BB0B
    mov ecx, 0xC1C1C1C1
    mov edx, 0xD2D2D2D2
    mov esi, 0x5E5E5E5E
    std
CODE_NOPS_TO(0x4E0389)
    .byte 0x8A, 0x87, 0xC8, 0x01, 0x00, 0x00        // mov al, [edi+1C8h]: the brake light
    .byte 0x84, 0xC0                                // test al, al
    .byte 0xC7, 0x44, 0x24, 0x14, 0x00, 0x00, 0x20, 0x40  // mov dword ptr [esp+14h], 2.5f
    pushfd
    pop dword ptr [_standin_colour_seen+28]
    cld
    mov dword ptr [_standin_colour_seen+0], eax
    mov dword ptr [_standin_colour_seen+4], ebx
    mov dword ptr [_standin_colour_seen+8], ecx
    mov dword ptr [_standin_colour_seen+12], edx
    mov dword ptr [_standin_colour_seen+16], esi
    mov dword ptr [_standin_colour_seen+20], edi
    mov dword ptr [_standin_colour_seen+24], esp
    mov ecx, dword ptr [esp+0x14]
    mov dword ptr [_standin_colour_seen+32], ecx
    mov dword ptr [_standin_colour_seen+36], ebp
    movzx eax, al
    mov esp, ebp
    pop ebx
    pop esi
    pop edi
    pop ebp
    ret

// GeometryVehicle::Display's roof, cdecl (geometry): the roof's alpha (+0x1E4) one unit toward
// its target (+0x1E8) on every drawn frame.
CODE_AT(0x4E0AA0)
.globl _host_GeometryVehicle_Display
_host_GeometryVehicle_Display:
    push edi
    push ebx
    push esi
    push ebp
    mov edi, [esp+20]
    mov edx, edi
    mov eax, [edi+0x1E4]
    SITE_MARK
CODE_NOPS_TO(0x4E0ABD)
    .byte 0x8B, 0x8F, 0xE8, 0x01, 0x00, 0x00        // mov ecx, [edi+1E8h]
    .byte 0x3B, 0xC1                                // cmp eax, ecx
    .byte 0x7E, 0x03                                // jle
    .byte 0x48                                      // dec eax
    .byte 0xEB, 0x03                                // jmp
    .byte 0x7D, 0x07                                // jge
    .byte 0x40                                      // inc eax
    .byte 0x89, 0x87, 0xE4, 0x01, 0x00, 0x00        // mov [edi+1E4h], eax
    .byte 0x8B, 0x4A, 0x14                          // mov ecx, [edx+14h]
    SITE_CHECK(12)
    pop ebp
    pop esi
    pop ebx
    pop edi
    ret

// A car's blob shadow drawn, cdecl (owner, record): the shadows' renderer (0x65EF70) read first,
// then the record used as it stands (bodies.cpp, through the body calls' slot 5).
CODE_AT(0x4E0D20)
.globl _host_DrawVehicleShadow
_host_DrawVehicleShadow:
    .byte 0x83, 0xEC, 0x74                          // sub esp, 74h
    .byte 0x8B, 0x0D, 0x70, 0xEF, 0x65, 0x00        // mov ecx, [65EF70h]: the shadows' renderer
    push dword ptr [esp+0x7C]                       // the record
    push dword ptr [esp+0x7C]                       // the owner
    push ecx
    BODY_CALL(5)
    add esp, 12
    add esp, 0x74
    ret

// The sampler scenarios' spin outside any car draw, cdecl (turns), before each frame's cars.
CODE_AT(0x4E2000)
.globl _host_CarCostIdleSpin
_host_CarCostIdleSpin:
    mov ecx, dword ptr [esp+4]
    test ecx, ecx
    jz 2f
1:  dec ecx
    jnz 1b
2:  ret

// The sampler scenarios' call out into Windows, called from inside GeometryVehicle::Display:
// a frame of its own and Sleep(1) through the import slot.
CODE_AT(0x4E2020)
    push ebp
    mov ebp, esp
    push 1
    call dword ptr [__imp__Sleep@4]
.globl _host_CarCostCallOutReturn
_host_CarCostCallOutReturn:
    pop ebp
    ret

// GeometryVehicle::Update: the GeometryVehicle in ESI, the time to advance (float seconds) on
// the stack, popped. Under an exception frame of its own (handler 0x5E1BA8) it advances the
// car's cosmetic state: the stand-in's side is in bodies.cpp, reached through the body calls'
// slot 4 (the object, the time).
CODE_AT(0x4E3050)
.globl _host_GeometryVehicle_Update
_host_GeometryVehicle_Update:
    .byte 0x6A, 0xFF                                // push -1
    .byte 0x68, 0xA8, 0x1B, 0x5E, 0x00              // push 5E1BA8h: the handler
    .byte 0x64, 0xA1, 0x00, 0x00, 0x00, 0x00        // mov eax, fs:[0]
    .byte 0x50                                      // push eax
    mov dword ptr fs:[0], esp
    push dword ptr [esp+16]                         // the time
    push esi                                        // the object
    BODY_CALL(4)
    add esp, 8
    mov eax, dword ptr [esp]
    mov dword ptr fs:[0], eax
    add esp, 12
    ret 4

// SetTrafficBodyColour, thiscall (GeometryVehicle in ECX, colour 0xRRGGBB), ret 4: its first two
// loads take the object's method slot at +0xA4; the stand-in's side (population call 18, cdecl
// (object, colour, what the loads found)) records the pick.
CODE_AT(0x4E3180)
.globl _host_SetTrafficBodyColour
_host_SetTrafficBodyColour:
    .byte 0x8B, 0x01                                // mov eax, [ecx]
    .byte 0x8B, 0x80, 0xA4, 0x00, 0x00, 0x00        // mov eax, [eax+0A4h]
    push eax
    push dword ptr [esp+8]
    push ecx
    POP_CALL(18)
    add esp, 12
    ret 4

// The alpha store of a car's drawable: EDI the car, ECX the alpha, written at the drawable
// (car +180) +332. It opens with five bytes the time fade's stub goes on past: a five-byte no-op,
// the pad the store is aligned with, whose work (none) the stub's jump past it stands for.
CODE_AT(0x4E322B)
host_SetCarAlpha:
    .byte 0x0F, 0x1F, 0x44, 0x00, 0x00              // nop dword ptr [eax+eax]
    mov eax, [edi+180]                              // 0x4E3230: the drawable
    test eax, eax
    jz 1f
    mov [eax+332], ecx
1:  ret

// The suspension force, this-call on the body (physics car, step time); ret 8: each wheel's
// spring (key +0x6C) and their sum on the body's force (+0x12C).
CODE_AT(0x4E4890)
.globl _host_PhysicsCar_Suspension
_host_PhysicsCar_Suspension:
    .byte 0x83, 0xEC, 0x10                          // sub esp, 10h
    .byte 0x53                                      // push ebx
    .byte 0x8B, 0x5C, 0x24, 0x18                    // mov ebx, [esp+18h]: the physics car
    push dword ptr [esp+0x1C]
    push ebx
    push ecx
    CAR_CALL(kCarSuspension)
    add esp, 12
    pop ebx
    add esp, 0x10
    ret 8
// Its other end, where its error path returns (never taken here).
CODE_NOPS_TO(0x4E498C)
    .byte 0xC2, 0x08, 0x00                          // ret 8

// Adds one row of _standin_split_forces (six floats: a force, a torque) to the locomotion's
// force accumulator at EBX+300; every register kept, the x87 stack as it was.
#define LOCO_ADD_FORCES(row) \
    push eax; mov eax, offset _standin_split_forces + 24 * (row); \
    .irp k, 0, 4, 8, 12, 16, 20; fld dword ptr [ebx+300+\k]; fadd dword ptr [eax+\k]; fstp dword ptr [ebx+300+\k]; .endr; \
    pop eax
// The rolling friction and the rest, each its row.
CODE_AT(0x4E4C50)
host_Loco_Rolling:
    LOCO_ADD_FORCES(2)
    ret
CODE_AT(0x4E4D50)
host_Loco_Rest:
    LOCO_ADD_FORCES(3)
    ret

// A physics car's step, cdecl (physics car, step time): its wheels' contacts, its suspension,
// and its body's force call, with the physics car in EBX and the step time in EBP.
CODE_AT(0x4E4E70)
.globl _host_PhysicsCar_Update
_host_PhysicsCar_Update:
    push ebx
    push esi
    push edi
    push ebp
    mov ebx, [esp+20]
    mov ebp, [esp+24]
    mov esi, ebx
    SITE_MARK
CODE_NOPS_TO(0x4E4E9A)
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0xF3                                // mov esi, ebx
    call _host_PhysicsCar_Wheels                    // E8 6E 07 00 00
    SITE_CHECK(13)
    SITE_MARK
    push ebp
    push ebx
    mov ecx, [ebx+0x1F0]
CODE_NOPS_TO(0x4E4EEA)
    call _host_PhysicsCar_Suspension                // E8 A1 F9 FF FF
    SITE_CHECK(14)
    // The locomotion's other contributions to its force accumulator (+300), EBX the locomotion.
CODE_NOPS_TO(0x4E4F08)
    call host_Loco_Tyres                            // E8 E3 08 00 00
CODE_NOPS_TO(0x4E4F31)
    call host_StageBuilder                          // E8 6A 88 02 00: the drag
CODE_NOPS_TO(0x4E4F92)
    call host_Loco_Rolling                          // E8 B9 FC FF FF
CODE_NOPS_TO(0x4E4FBA)
    call host_Loco_Rest                             // E8 91 FD FF FF
    SITE_MARK
    mov eax, [ebx+0x1F0]
    mov edx, [eax]
CODE_NOPS_TO(0x4E5004)
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0xC8                                // mov ecx, eax
    .byte 0xFF, 0x52, 0x0C                          // call dword ptr [edx+0Ch]
    SITE_CHECK(15)
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret

// The wheels' contacts, the physics car in ESI (step time); ret 4.
CODE_AT(0x4E5610)
.globl _host_PhysicsCar_Wheels
_host_PhysicsCar_Wheels:
    .byte 0x83, 0xEC, 0x20                          // sub esp, 20h
    .byte 0x8B, 0x86, 0x80, 0x00, 0x00, 0x00        // mov eax, [esi+80h]: the Vehicle
    push esi
    push eax
    CAR_CALL(kCarWheels)
    add esp, 8
    add esp, 0x20
    ret 4

// The suspension lift object's method +0x44. thiscall: a pointer to three floats and a float
// time t; adds the three floats to its sum whatever t is; ret 8. Leaves EAX and the flags alone.
CODE_AT(0x4E57A0)
host_AddLift:
    mov edx, [esp+4]
    fld dword ptr [edx]
    fadd dword ptr [ecx+4]
    fstp dword ptr [ecx+4]
    fld dword ptr [edx+4]
    fadd dword ptr [ecx+8]
    fstp dword ptr [ecx+8]
    fld dword ptr [edx+8]
    fadd dword ptr [ecx+12]
    fstp dword ptr [ecx+12]
    ret 8

// The bottom-out call. thiscall on the car: a pointer to three floats and a float time t,
// passed on to the lift object at +0x4A8; ret 8.
CODE_AT(0x4E57CA)
.globl _host_BottomOut
_host_BottomOut:
    push dword ptr [esp+8]          // t
    push dword ptr [esp+8]          // the three floats
CODE_NOPS_TO(0x4E57D2)
    .byte 0x8B, 0x89, 0xA8, 0x04, 0x00, 0x00    // mov ecx, [ecx+0x4A8]
    .byte 0x8B, 0x01                            // mov eax, [ecx]
    .byte 0xFF, 0x50, 0x44                      // call [eax+0x44]
    ret 8

// The locomotion's tyres: its row of the split forces.
CODE_AT(0x4E57F0)
host_Loco_Tyres:
    LOCO_ADD_FORCES(0)
    ret

// TrafficLocomotion::PreUpdate, thiscall (locomotion): the wheels' rest height, the 0.1 at
// 0x604B68, into the wheel record the locomotion's +0x30 points at. The locomotion is in EBX
// and its vehicle at its +0x1C (0 for none) throughout.
CODE_AT(0x4E7780)
.globl _host_TrafficLocomotion_PreUpdate
_host_TrafficLocomotion_PreUpdate:
    push ebx
    mov ebx, ecx
    mov eax, ecx
    CODE_NOPS_TO(0x4E7799)
    .byte 0xD9, 0x05, 0x68, 0x4B, 0x60, 0x00        // fld dword ptr [604B68h]: the rest height
    .byte 0x83, 0xC0, 0x30                          // add eax, 30h
    .byte 0x8B, 0x10                                // mov edx, [eax]: the wheel record
    fstp dword ptr [edx]
    cmp ebx, ecx
    sete al
    movzx eax, al
    pop ebx
    ret

// A traffic car's step, cdecl (car, step time), the car in EBP: its history of 5 ms entries, its
// position loaded for the rest of the step, and its speed as the distance its base moved over
// the step time. The frame holds the raw position at +0x2C and the step time at +0xFC.
CODE_AT(0x4E7DF0)
.globl _host_TrafficCar_Update
_host_TrafficCar_Update:
    push ebp
    push edi
    push esi
    push ebx
    mov ebp, [esp+20]
    sub esp, 0x110
CODE_NOPS_TO(0x4E7E0A)
    .byte 0xD9, 0x85, 0xC4, 0x09, 0x00, 0x00        // fld dword ptr [ebp+9C4h]: the time into the entry
    fadd dword ptr [esp+0x128]
    fstp dword ptr [ebp+0x9C4]
CODE_NOPS_TO(0x4E7E37)
    .byte 0x8D, 0xBD, 0x90, 0x06, 0x00, 0x00        // lea edi, [ebp+690h]: the history count
    push edi
    push ebp
    CAR_CALL(kCarTrafficHistory)
    add esp, 8
    lea eax, [esp+0x2C]
    push eax
    push ebp
    CAR_CALL(kCarTrafficPoint)
    add esp, 8
    mov eax, [esp+0x128]
    mov [esp+0xFC], eax
    mov [esp+0xF8], eax                             // and its copy, which another build divides by
    SITE_MARK
CODE_NOPS_TO(0x4E80AE)
    .byte 0x8D, 0x85, 0xAC, 0x09, 0x00, 0x00        // lea eax, [ebp+9ACh]: the position
    .byte 0x8B, 0xC8                                // mov ecx, eax
    .byte 0x8B, 0x11                                // mov edx, [ecx]
    .byte 0x89, 0x54, 0x24, 0x2C                    // mov [esp+2Ch], edx
    SITE_CHECK(16)
    mov edx, [ecx+4]
    mov [esp+0x30], edx
    mov edx, [ecx+8]
    mov [esp+0x34], edx
    mov eax, [esp+0x2C]
    mov [ebp+0x9C8], eax
    mov eax, [esp+0x30]
    mov [ebp+0x9CC], eax
    mov eax, [esp+0x34]
    mov [ebp+0x9D0], eax
    push ebp
    CAR_CALL(kCarTrafficDistance)
    add esp, 4
    SITE_MARK
CODE_NOPS_TO(0x4E8179)
    .byte 0xD8, 0xB4, 0x24, 0xFC, 0x00, 0x00, 0x00  // fdiv dword ptr [esp+0FCh]
    .byte 0xD9, 0x5D, 0x18                          // fstp dword ptr [ebp+18h]: the speed
    SITE_CHECK(17)
    add esp, 0x110
    pop ebx
    pop esi
    pop edi
    pop ebp
    ret

// A car's trigger verdict as it is drawn, thiscall (ECX the car, DL the verdict): the stand-in
// records it (diag_traces.cpp). Every register kept but EAX.
CODE_AT(0x4E9080)
.globl _host_Vehicle_TriggerVerdict
_host_Vehicle_TriggerVerdict:
    push ecx
    push edx
    movzx eax, dl
    push eax
    push ecx
    DIAG_CALL(kDiagVerdict)
    add esp, 8
    pop edx
    pop ecx
    ret

// Vehicle::SetTransform, thiscall (ECX the car, a pointer to 16 floats on the stack, ret 4):
// the car's transform at +184 becomes the given one. The bytes are this stand-in's own: the
// bench trials' placements compare these 14. The stand-in keeps a copy of each placement, the
// car and a count (bench_trials.cpp), since its world writes the car's pose again before it
// looks.
CODE_AT(0x4E9AA0)
.globl _host_Vehicle_SetTransform
_host_Vehicle_SetTransform:
    push esi
    push edi
    mov esi, dword ptr [esp + 12]
    lea edi, [ecx + 184]
    push 16
    pop ecx
    push esi
    rep movsd
    pop esi
    lea eax, [edi - 248]
    mov dword ptr [_standin_placed_vehicle], eax
    mov edi, offset _standin_placed
    mov ecx, 16
    rep movsd
    inc dword ptr [_standin_placed_count]
    pop edi
    pop esi
    ret 4

// Vehicle::PreSubstepUpdate, cdecl (car, step time): the acceleration reading (+0x158), the
// signed speed minus the speed before (+0x154) over the step time; then the speed before for
// the next step.
CODE_AT(0x4EA8B0)
.globl _host_Vehicle_PreSubstepUpdate
_host_Vehicle_PreSubstepUpdate:
    push esi
    mov esi, [esp+8]
    push esi
    CAR_CALL(kCarSignedSpeed)
    add esp, 4
CODE_NOPS_TO(0x4EA90B)
    .byte 0xD8, 0xA6, 0x54, 0x01, 0x00, 0x00        // fsub dword ptr [esi+154h]
    fdiv dword ptr [esp+12]
CODE_NOPS_TO(0x4EA948)
    .byte 0xD9, 0x9E, 0x58, 0x01, 0x00, 0x00        // fstp dword ptr [esi+158h]
    push esi
    CAR_CALL(kCarSignedSpeed)
    add esp, 4
    fstp dword ptr [esi+0x154]
    pop esi
    ret

// The car's revs and gears, cdecl (car).
CODE_AT(0x4EAE90)
.globl _host_Vehicle_UpdateRevs
_host_Vehicle_UpdateRevs:
    push esi
    push ebx
    push edi
    push ebp
    mov esi, [esp+20]
    SITE_MARK
CODE_NOPS_TO(0x4EAEA5)
    .byte 0x8B, 0xCE                                // mov ecx, esi
    call _host_Vehicle_Revs                         // E8 D4 13 00 00
    .byte 0x8B, 0x86, 0x00, 0x05, 0x00, 0x00        // mov eax, [esi+500h]: the gear
    SITE_CHECK(19)
    pop ebp
    pop edi
    pop ebx
    pop esi
    ret

// A car's bottom-out sound, cdecl (car): the sound 65h asked of the host's 4329A0h with the car
// pushed, then the stand-in records it (diag_traces.cpp).
CODE_AT(0x4EAF10)
.globl _host_Vehicle_BottomOut
_host_Vehicle_BottomOut:
    push esi
    mov esi, [esp+8]
    CODE_NOPS_TO(0x4EAF1B)
    .byte 0x56                                      // push esi: the car
    .byte 0x6A, 0x65                                // push 65h
    .byte 0xE8                                      // call 4329A0h
    .long 0x4329A0 - 0x4EAF23
    add esp, 8
    push esi
    DIAG_CALL(kDiagBottomOut)
    add esp, 4
    pop esi
    ret

// After a car's step, cdecl (car): a pushed wreck (+0x2A4) throws its sparks; the skid-mark pass
// runs unless the car's skip byte (+0x291) is set.
CODE_AT(0x4EB150)
.globl _host_Vehicle_PostStep
_host_Vehicle_PostStep:
    push esi
    push ebx
    push edi
    push ebp
    mov esi, [esp+20]
    cmp dword ptr [esi+0x2A4], 0
    je 1f
    SITE_MARK
    push 0
    push 0
    push esi
CODE_NOPS_TO(0x4EB172)
    call _host_Sparks                               // E8 59 BE 01 00
    SITE_CHECK(20)
1:  SITE_MARK
CODE_NOPS_TO(0x4EB189)
    .byte 0x8A, 0x86, 0x91, 0x02, 0x00, 0x00        // mov al, [esi+291h]
    .byte 0x84, 0xC0                                // test al, al
    .byte 0x0F, 0x85, 0x3D, 0x01, 0x00, 0x00        // jnz 4EB2D4h: no pass
    push esi
    CAR_CALL(kCarSkidPass)
    add esp, 4
CODE_NOPS_TO(0x4EB2D4)
    SITE_CHECK(21)
    pop ebp
    pop edi
    pop ebx
    pop esi
    ret

// An upside-down car's test, cdecl (car, speed sample, spin sample): each sample into its value
// so far, value = sample x weight + (1 - weight) x value (+0x80 with +0x84, +0x88 with +0x8C).
CODE_AT(0x4EB390)
.globl _host_Vehicle_UpsideDownTest
_host_Vehicle_UpsideDownTest:
    push esi
    mov esi, [esp+8]
    fld dword ptr [esp+12]
    SITE_MARK
CODE_NOPS_TO(0x4EB3AA)
    .byte 0xD8, 0x8E, 0x84, 0x00, 0x00, 0x00        // fmul dword ptr [esi+84h]
    .byte 0xD9, 0x05                                // fld dword ptr [617BF4h]: 1.0
    .long _host_One
    .byte 0xD8, 0xA6, 0x84, 0x00, 0x00, 0x00        // fsub dword ptr [esi+84h]
    fmul dword ptr [esi+0x80]
    faddp st(1), st
    SITE_CHECK(22)
    fstp dword ptr [esi+0x80]
    fld dword ptr [esp+16]
    SITE_MARK
CODE_NOPS_TO(0x4EB40A)
    .byte 0xD8, 0x8E, 0x8C, 0x00, 0x00, 0x00        // fmul dword ptr [esi+8Ch]
    fld dword ptr [_host_One]
    fsub dword ptr [esi+0x8C]
    fmul dword ptr [esi+0x88]
    faddp st(1), st
    SITE_CHECK(23)
    fstp dword ptr [esi+0x88]
    push esi
    CAR_CALL(kCarRestVerdict)
    add esp, 4
    pop esi
    ret

// Vehicle::PostSubstepUpdate's event, this-call (ECX the vehicle): a vehicle destroyed by the
// player (+478h not 0) raises event 98, one destroyed otherwise (+47Ch not 0) event 97, each
// with the vehicle, through the event manager; lines.cpp calls it for --wreck.
CODE_AT(0x4EB600)
.globl _host_Vehicle_PostSubstepUpdate
_host_Vehicle_PostSubstepUpdate:
    push ebx
    push esi
    mov esi, ecx
    xor ebx, ebx
    cmp [esi+0x47C], ebx
    .byte 0x0F, 0x85                                // jne the event 97
    .long 0x4EB66B - 0x4EB612
    CODE_NOPS_TO(0x4EB627)
    .byte 0x39, 0x9E, 0x78, 0x04, 0x00, 0x00        // cmp [esi+478h], ebx
    .byte 0x74, 0x4B                                // je the end
    .byte 0x56                                      // push esi
    .byte 0x6A, 0x62                                // push 98
    .byte 0xEB, 0x3A                                // jmp the call
    CODE_NOPS_TO(0x4EB66B)
    .byte 0x56                                      // push esi
    .byte 0x6A, 0x61                                // push 97
    .byte 0xE8                                      // call GetEventManager
    .long 0x4329A0 - 0x4EB673
    .byte 0x8B, 0xD0                                // mov edx, eax
    .byte 0xE8                                      // call TriggerEvent
    .long 0x432AD0 - 0x4EB67A
    .byte 0x8B, 0x44, 0x24, 0x30                    // mov eax, [esp+30h]
    pop esi
    pop ebx
    ret

// Vehicle::BounceCharacters, cdecl (car, this step's shake): the seat's offset (+0x2A0) moves by
// the shake x the gain.
CODE_AT(0x4EB710)
.globl _host_Vehicle_BounceCharacters
_host_Vehicle_BounceCharacters:
    push esi
    mov esi, [esp+8]
    fld dword ptr [esp+12]
    SITE_MARK
CODE_NOPS_TO(0x4EB724)
    .byte 0xD8, 0x0D                                // fmul dword ptr [617EC4h]: x -0.003
    .long _host_BounceGain
    SITE_CHECK(24)
    fadd dword ptr [esi+0x2A0]
    fstp dword ptr [esi+0x2A0]
    pop esi
    ret

// Vehicle::RestTest, this-call on a car; ret. A car of a type below 0 is none.
CODE_AT(0x4EBCB0)
.globl _host_Vehicle_RestTest
_host_Vehicle_RestTest:
    .byte 0x56                                      // push esi
    .byte 0x8B, 0xF1                                // mov esi, ecx
    .byte 0x83, 0xBE, 0xA4, 0x00, 0x00, 0x00, 0x00  // cmp dword ptr [esi+0A4h], 0
    jl 1f
    push esi
    CAR_CALL(kCarVehicleRest)
    add esp, 4
1:  pop esi
    ret

// Vehicle::SelfRestTest, cdecl (car, speed sample, spin sample): the same filters as the
// upside-down test, then the verdict.
CODE_AT(0x4EBD90)
.globl _host_Vehicle_SelfRestTest
_host_Vehicle_SelfRestTest:
    push esi
    mov esi, [esp+8]
    fld dword ptr [esp+12]
    SITE_MARK
CODE_NOPS_TO(0x4EBE57)
    .byte 0xD8, 0x8E, 0x84, 0x00, 0x00, 0x00        // fmul dword ptr [esi+84h]
    .byte 0xD9, 0x05                                // fld dword ptr [617BF4h]: 1.0
    .long _host_One
    .byte 0xD8, 0xA6, 0x84, 0x00, 0x00, 0x00        // fsub dword ptr [esi+84h]
    fmul dword ptr [esi+0x80]
    faddp st(1), st
    SITE_CHECK(26)
    fstp dword ptr [esi+0x80]
    fld dword ptr [esp+16]
    SITE_MARK
CODE_NOPS_TO(0x4EBEA3)
    .byte 0xD8, 0x8E, 0x8C, 0x00, 0x00, 0x00        // fmul dword ptr [esi+8Ch]
    fld dword ptr [_host_One]
    fsub dword ptr [esi+0x8C]
    fmul dword ptr [esi+0x88]
    faddp st(1), st
    SITE_CHECK(27)
    fstp dword ptr [esi+0x88]
    push esi
    CAR_CALL(kCarRestVerdict)
    add esp, 4
    pop esi
    ret

// The revs and gears, this-call on the car; ret: the revs follow the forward speed (+0x144).
CODE_AT(0x4EC280)
.globl _host_Vehicle_Revs
_host_Vehicle_Revs:
    .byte 0x51                                      // push ecx
    .byte 0xD9, 0x81, 0x44, 0x01, 0x00, 0x00        // fld dword ptr [ecx+144h]
    fstp dword ptr [esp]
    push ecx
    CAR_CALL(kCarRevs)
    add esp, 8
    ret

// Vehicle::Display, thiscall on the car: the car drawn with its mTransform at +184 (and what
// it draws in its own draw, a trailer). Reached only through the Vehicle method slot 0x608338.
CODE_AT(0x4EC5A0)
.globl _host_Vehicle_Display
_host_Vehicle_Display:
    .byte 0x56                                      // push esi
    .byte 0x57                                      // push edi
    .byte 0x8B, 0xF9                                // mov edi, ecx: the car
    .byte 0x8B, 0x87, 0x98, 0x00, 0x00, 0x00        // mov eax, [edi+0x98]
    .byte 0x8D, 0xB7, 0x98, 0x00, 0x00, 0x00        // lea esi, [edi+0x98]
    push edi
    BODY_CALL(3)                                    // the car drawn
    add esp, 4
    // The car's trigger verdict: 1 through mov dl, 1; the stand-in's other path (a slot that
    // answers AL 1 for the car) reaches the call with DL 0.
    push edi
    DIAG_CALL(kDiagTriggerPath)
    add esp, 4
    mov ecx, edi
    xor edx, edx
    test al, al
    jnz .Lvehicle_trigger_call
    CODE_NOPS_TO(0x4EC5DB)
    .byte 0xB2, 0x01                                // mov dl, 1
.Lvehicle_trigger_call:
    .byte 0xE8                                      // call the trigger verdict
    .long 0x4E9080 - 0x4EC5E2
    mov ecx, edi
    // The car cost scenarios' cars (carcost.cpp): the model drawn by GeometryVehicle::Display
    // (+0xB4), then the pose and triggers (slot 1).
    cmp dword ptr [_standin_carcost_on], 0
    je 1f
    mov ecx, dword ptr [edi+0xB4]
CODE_NOPS_TO(0x4EC60F)
    .byte 0xE8                                      // call GeometryVehicle::Display
    .long 0x4DF900 - 0x4EC614
    push edi
    CARCOST_CALL(1)
    add esp, 4
1:  mov ecx, edi
    pop edi
    pop esi
    DRAW_RESULTS
    RETURN_POPPING_DRAW_ARGS
// PhysicsJointInertialEffector::Update, this-call (step time); ret 4: an active part (+0x10)
// swings out by its push from acceleration (+0x2C) over the step.
CODE_AT(0x4EEC50)
.globl _host_JointEffector_Update
_host_JointEffector_Update:
    .byte 0x83, 0xEC, 0x0C                          // sub esp, 0Ch
    .byte 0x57                                      // push edi
    .byte 0x8B, 0xF9                                // mov edi, ecx
    .byte 0x8A, 0x47, 0x10                          // mov al, [edi+10h]
    test al, al
    jz 1f
    push dword ptr [esp+0x14]
CODE_NOPS_TO(0x4EECC8)
    .byte 0x8B, 0x47, 0x2C                          // mov eax, [edi+2Ch]
    .byte 0x50                                      // push eax
    push edi
    CAR_CALL(kCarJointPush)
    add esp, 12
1:  pop edi
    add esp, 0x0C
CODE_NOPS_TO(0x4EECEC)
    .byte 0xC2, 0x04, 0x00                          // ret 4

// ---------------- characters: the Character's position getter (method 16), thiscall with a
// pointer to three floats it fills; ret 4. The position is at +0x64.
CODE_AT(0x4F0000)
.globl _host_Character_GetPosition
_host_Character_GetPosition:
    mov eax, [esp+4]
    mov edx, [ecx+0x64]
    mov [eax], edx
    mov edx, [ecx+0x68]
    mov [eax+4], edx
    mov edx, [ecx+0x6C]
    mov [eax+8], edx
    ret 4

// Vehicle::InitVehicle's name chain (rewards.cpp), the vehicle in EDX, its name at +0xF8: a
// name the stand-in knows gets its ID at +0x10C; the chain's last case gives every other one
// ID 0x5E.
CODE_AT(0x4F00A0)
.globl _host_Vehicle_InitNames
_host_Vehicle_InitNames:
    push edx
    push dword ptr [edx+0xF8]
    REWARDS_CALL(2)
    add esp, 4
    pop edx
    cmp eax, -1
    je host_Vehicle_LastCase
    mov dword ptr [edx+0x10C], eax
    ret
CODE_NOPS_TO(0x4F00DB)
host_Vehicle_LastCase:
    .byte 0xC7, 0x82, 0x0C, 0x01, 0x00, 0x00        // mov dword ptr [edx+10Ch], 5Eh
    .long 0x5E
    .byte 0xC3                                      // ret
    .byte 0x90, 0x90, 0x90, 0x90, 0x90

// A wheel's reach, this-call on the wheel: its depth plus its radius.
CODE_AT(0x4F1660)
.globl _host_Wheel_Reach
_host_Wheel_Reach:
    .byte 0xD9, 0x41, 0x10                          // fld dword ptr [ecx+10h]
    .byte 0xD8, 0x41, 0x14                          // fadd dword ptr [ecx+14h]
    ret

// HumanVehicleController's input getters (its table's slots 6..12), thiscall on the controller,
// each answering on the x87 stack: gas, the second axis, brake, steer (one argument, a pointer
// to a byte it may set; here the stick's value), SteerLeft, SteerRight, handbrake. Gas, the
// second axis, brake and handbrake read the drive values (--drive), the steering ones the
// steering scenario's values.
CODE_AT(0x4F18F0)
host_Hvc_Gas:
    fld dword ptr [_standin_drive_values]
    ret
CODE_AT(0x4F1910)
host_Hvc_SecondAxis:
    fld dword ptr [_standin_drive_values+4]
    ret
CODE_AT(0x4F1930)
host_Hvc_Brake:
    fld dword ptr [_standin_drive_values+8]
    ret
CODE_AT(0x4F1950)
host_Hvc_Steer:
    fld dword ptr [_standin_steer_values+8]
    ret 4
CODE_AT(0x4F1980)
host_Hvc_SteerLeft:
    fld dword ptr [_standin_steer_values]
    ret
CODE_AT(0x4F19A0)
host_Hvc_SteerRight:
    fld dword ptr [_standin_steer_values+4]
    ret
CODE_AT(0x4F19C0)
host_Hvc_Handbrake:
    fld dword ptr [_standin_drive_values+12]
    ret

// Character::PosInFrustrumOfPlayer, thiscall: ECX the character's position (character + 0x54);
// the player-view test with a character's margin. AL.
// Character::TrafficHit, cdecl (character): a traffic car touching a character kicks it when
// its state (+0xA4) is 2; the kick and the miss each end at a check of their own.
CODE_AT(0x4F5760)
.globl _host_Character_TrafficHit
_host_Character_TrafficHit:
    mov ecx, [esp+4]
    SITE_MARK
CODE_NOPS_TO(0x4F5769)
    .byte 0x83, 0xB9, 0xA4, 0x00, 0x00, 0x00, 0x02  // cmp dword ptr [ecx+0A4h], 2
    .byte 0x0F, 0x85, 0x13, 0x05, 0x00, 0x00        // jne 4F5C89h: no kick
    SITE_CHECK(43)
    ret
CODE_AT(0x4F5C89)
    SITE_CHECK(44)
    ret

// A chain of host calls to the action-button handler add and remove, cdecl (the character, the
// handler, the last link: _host_PromptAddLink or _host_PromptRemoveLink): four links call on,
// the fifth jumps to the last, which calls the host's function. The five return addresses
// (_host_PromptReturn0..4, nearest first) are on the stack at the site.
CODE_AT(0x4F7380)
.globl _host_PromptChain
_host_PromptChain:
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    call .Lprompt_link2
.globl _host_PromptReturn4
_host_PromptReturn4:
    add esp, 12
    ret
.Lprompt_link2:
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    call .Lprompt_link3
.globl _host_PromptReturn3
_host_PromptReturn3:
    add esp, 12
    ret
.Lprompt_link3:
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    call .Lprompt_link4
.globl _host_PromptReturn2
_host_PromptReturn2:
    add esp, 12
    ret
.Lprompt_link4:
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    push dword ptr [esp+12]
    call .Lprompt_link5
.globl _host_PromptReturn1
_host_PromptReturn1:
    add esp, 12
    ret
.Lprompt_link5:
    jmp dword ptr [esp+12]
// The add's last link: EAX the character, the handler stacked.
.globl _host_PromptAddLink
_host_PromptAddLink:
    mov eax, [esp+4]
    push dword ptr [esp+8]
    call _host_Character_AddHandler
.globl _host_PromptReturn0
_host_PromptReturn0:
    ret
// The remove's last link: ECX the character, EAX the handler.
.globl _host_PromptRemoveLink
_host_PromptRemoveLink:
    mov ecx, [esp+4]
    mov eax, [esp+8]
    call _host_Character_RemoveHandler
.globl _host_PromptRemoveReturn0
_host_PromptRemoveReturn0:
    ret
// A character's action-button handler added, stdcall (the handler), the character in EAX: the
// stand-in records the character, the handler and the byte at +0E4h as AL holds it.
CODE_AT(0x4F7450)
.globl _host_Character_AddHandler
_host_Character_AddHandler:
    .byte 0x53                                      // push ebx
    .byte 0x8B, 0xD8                                // mov ebx, eax
    .byte 0x8A, 0x83, 0xE4, 0x00, 0x00, 0x00        // mov al, [ebx+0E4h]
    movzx eax, al
    push eax
    push dword ptr [esp+12]
    push ebx
    DIAG_CALL(kDiagHandlerAdd)
    add esp, 12
    pop ebx
    ret 4
// A character's handler removed, thiscall (ECX the character, EAX the handler).
CODE_AT(0x4F74D0)
.globl _host_Character_RemoveHandler
_host_Character_RemoveHandler:
    .byte 0x53                                      // push ebx
    .byte 0x57                                      // push edi
    .byte 0x8B, 0xD9                                // mov ebx, ecx
    .byte 0x8B, 0xF8                                // mov edi, eax
    push edi
    push ebx
    DIAG_CALL(kDiagHandlerRemove)
    add esp, 8
    pop edi
    pop ebx
    ret

CODE_AT(0x4F79B0)
.globl _host_Character_PosInFrustrumOfPlayer
_host_Character_PosInFrustrumOfPlayer:
    .byte 0x68, 0x00, 0x00, 0x40, 0x40              // push 3.0: the margin
    push ecx
    call _host_PlayerViewTest
    add esp, 8
    ret

// ---------------- placed characters (placed.cpp, through _standin_placed_calls). The route-state
// test, cdecl (controller, state): 1 when the character walks his route on his own, 0 when the
// host puts him back on the ground (the stand-in then drops him to it). ESI the controller, EDI
// the state; EBX, EBP, ECX and EDX hold known values the stand-in checks after the test.
CODE_AT(0x4F8340)
.globl _host_RouteState
_host_RouteState:
    push ebx
    push ebp
    push esi
    push edi
    mov esi, [esp+20]
    mov edi, [esp+24]
    mov ebx, 0xB2B2B2B2
    mov ebp, 0xE3E3E3E3
    mov ecx, 0xC3C3C3C3
    mov edx, 0xD3D3D3D3
CODE_NOPS_TO(0x4F8373)
    .byte 0x8A, 0x46, 0x18                          // mov al, [esi+18h]
    .byte 0x84, 0xC0                                // test al, al
    .byte 0x74, 0x04                                // je 4F837Eh
    .byte 0x85, 0xFF                                // test edi, edi
    .byte 0x74, 0x18                                // je 4F8396h: walks
    .byte 0x83, 0xFF, 0x01                          // 0x4F837E: cmp edi, 1
    .byte 0x74, 0x13                                // je 4F8396h
    .byte 0x83, 0xFF, 0x02                          // cmp edi, 2
    .byte 0x74, 0x0E                                // je 4F8396h
    .byte 0x31, 0xC0                                // xor eax, eax: back on the ground
    jmp 1f
CODE_NOPS_TO(0x4F8396)
    mov eax, 1                                      // 0x4F8396: walks his route
1:  push eax
    pushad
    push esp
    PLACED_CALL(kPlacedRouteEnd)
    add esp, 4
    popad
    pop eax
    pop edi
    pop esi
    pop ebp
    pop ebx
    ret

// The fence gathering of a walking character, cdecl (character): the collision objects
// (0x4DC6C0) near him push him off where he stands (placed.cpp). EBX the character.
CODE_AT(0x4F8400)
.globl _host_GatherFences
_host_GatherFences:
    sub esp, 0x0C
    push ebx
    push esi
    push edi
    mov ebx, [esp+0x1C]
    CODE_NOPS_TO(0x4F841A)
    .byte 0xE8, 0xA1, 0x42, 0xFE, 0xFF              // call 4DC6C0h: the collision objects
    .byte 0x8B, 0xF0                                // mov esi, eax
    push esi
    push ebx
    PLACED_CALL(kPlacedFencePush)
    add esp, 8
CODE_NOPS_TO(0x4F843D)
    .byte 0x5F, 0x5E, 0x5B                          // pop edi / esi / ebx
    .byte 0x83, 0xC4, 0x0C                          // add esp, 0Ch
    .byte 0xC3                                      // ret

// The on-foot player's controller's stick getter, in its method table's slot 0x607D54: thiscall
// (ECX the controller), one stack argument, the 12 bytes (x, 0, z) of the stick to fill; answers
// that place in EAX and pops its argument. The stick is the player's own (foot.cpp's
// --foot-moves, in _standin_foot_stick); every read counts at the controller's +16.
CODE_AT(0x4F8990)
.globl _host_Controller_GetStick
_host_Controller_GetStick:
    .byte 0x81, 0xEC, 0xA4, 0x00, 0x00, 0x00        // sub esp, 0A4h
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0xE9                                // mov ebp, ecx: the controller
    mov eax, [esp+0xAC]                             // the stick's place
    mov ecx, dword ptr [_standin_foot_stick]
    mov [eax], ecx
    mov dword ptr [eax+4], 0
    mov ecx, dword ptr [_standin_foot_stick+4]
    mov [eax+8], ecx
    inc dword ptr [ebp+16]
    pop ebp
    add esp, 0xA4
    ret 4

// A controller's car dodge, thiscall (ECX the controller): the object the mission manager's
// slot 2 answers (the car coming at the character, placed.cpp) makes him leap aside unless it
// is null or idle (its byte at +4 is 0). The stand-in's caller (below) puts known values in
// EBX, ESI and EBP; both ends report what came through.
CODE_AT(0x4F9940)
.globl _host_Controller_Dodge
_host_Controller_Dodge:
    .byte 0x83, 0xEC, 0x10                          // sub esp, 10h
    .byte 0x56                                      // push esi
    .byte 0x57                                      // push edi
    .byte 0x8B, 0xF9                                // mov edi, ecx
    .byte 0xE8, 0x34, 0xE7, 0xF4, 0xFF              // call 448080h: the mission manager
    .byte 0x8B, 0x10                                // mov edx, [eax]
    .byte 0x8B, 0xC8                                // mov ecx, eax
    .byte 0xFF, 0x52, 0x08                          // call [edx+8]: the object
    .byte 0x85, 0xC0                                // 0x4F9953: test eax, eax
    .byte 0x74, 0x44                                // je 4F999Bh
    .byte 0x8A, 0x48, 0x04                          // mov cl, [eax+4]
    .byte 0x84, 0xC9                                // test cl, cl
    .byte 0x74, 0x3D                                // je 4F999Bh
    .byte 0x8B, 0x07                                // mov eax, [edi]
    pushad
    push esp
    PLACED_CALL(kPlacedDodge)
    add esp, 4
    popad
    jmp 1f
CODE_NOPS_TO(0x4F999B)
    pushad                                          // 0x4F999B: no dodge
    push esp
    PLACED_CALL(kPlacedNoDodge)
    add esp, 4
    popad
1:  pop edi
    pop esi
    add esp, 0x10
    ret

// The stand-in's call of the dodge, cdecl (controller), with known values in EBX, ESI and EBP.
.globl _host_CallDodge
_host_CallDodge:
    push ebx
    push esi
    push ebp
    mov ecx, [esp+16]
    mov ebx, 0xB4B4B4B4
    mov esi, 0x5D5D5D5D
    mov ebp, 0xE5E5E5E5
    call _host_Controller_Dodge
    pop ebp
    pop esi
    pop ebx
    ret

// The waypoint walker, cdecl (controller): a step toward the next waypoint (placed.cpp), and on
// reaching it the advance of the next-waypoint index and the controller's method +0x48. EDI the
// controller, EBX 0, ESI and EBP known values, a float at [ESP+0Ch] of the walker's frame that
// the advance loads; the end reports what came through.
CODE_AT(0x4F9A60)
.globl _host_WalkRoute
_host_WalkRoute:
    push ebx
    push esi
    push edi
    push ebp
    sub esp, 16
    mov edi, [esp+36]
    xor ebx, ebx
    mov esi, 0x5B5B5B5B
    mov ebp, 0x6C6C6C6C
    mov dword ptr [esp+0x0C], 0x3F800000            // 1.0
CODE_NOPS_TO(0x4F9A89)
    .byte 0x8B, 0x87, 0xD8, 0x01, 0x00, 0x00        // mov eax, [edi+1D8h]: the count
    .byte 0x83, 0xF8, 0x02                          // cmp eax, 2
    .byte 0x0F, 0x8C, 0x69, 0x01, 0x00, 0x00        // jl 4F9C01h: too short to walk
    .byte 0x38, 0x9F, 0xF8, 0x01, 0x00, 0x00        // cmp [edi+1F8h], bl
    .byte 0x0F, 0x85, 0x5D, 0x01, 0x00, 0x00        // jne 4F9C01h: the walker held
    .byte 0x8B, 0x97, 0xDC, 0x01, 0x00, 0x00        // mov edx, [edi+1DCh]
    .byte 0x8D, 0x14, 0x52                          // lea edx, [edx+edx*2]
CODE_NOPS_TO(0x4F9AB7)
    .byte 0x8D, 0x44, 0x97, 0x58                    // lea eax, [edi+edx*4+58h]: the waypoint
    push eax
    push edi
    PLACED_CALL(kPlacedWalkStep)
    add esp, 8
    test eax, eax
    jz 2f
CODE_NOPS_TO(0x4F9B89)
    .byte 0x8B, 0x97, 0xDC, 0x01, 0x00, 0x00        // mov edx, [edi+1DCh]
    .byte 0x8B, 0x8F, 0xD8, 0x01, 0x00, 0x00        // mov ecx, [edi+1D8h]
    .byte 0x42                                      // inc edx
    .byte 0x8B, 0xC2                                // mov eax, edx
    .byte 0x3B, 0xC1                                // cmp eax, ecx
    .byte 0x89, 0x97, 0xDC, 0x01, 0x00, 0x00        // mov [edi+1DCh], edx
    .byte 0x7C, 0x06                                // jl +6
    .byte 0x89, 0x9F, 0xDC, 0x01, 0x00, 0x00        // mov [edi+1DCh], ebx: back to the first
    .byte 0x8B, 0x17                                // 0x4F9BA8: mov edx, [edi]
    .byte 0x8B, 0xCF                                // mov ecx, edi
    .byte 0xFF, 0x52, 0x48                          // call [edx+48h]
    .byte 0xD9, 0x44, 0x24, 0x0C                    // fld dword ptr [esp+0Ch]
    fstp dword ptr [esp+0x08]
    mov eax, 1
    jmp 3f
2:  xor eax, eax
    jmp 3f
CODE_NOPS_TO(0x4F9C01)
    mov eax, 2                                      // 0x4F9C01: not walking this frame
3:  mov [esp+4], eax
    pushad
    push esp
    PLACED_CALL(kPlacedWalkEnd)
    add esp, 4
    popad
    mov eax, [esp+4]
    add esp, 16
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret

// The controller's method +0x48 after an advance, thiscall.
.globl _host_Controller_Advanced
_host_Controller_Advanced:
    push ecx
    PLACED_CALL(kPlacedAdvanced)
    add esp, 4
    ret

// NPCController::PerformCringe, EDI the controller (the object it cringes before at +8): the
// controller's method +24h (this-call, the reaction 10h) plays the cringe. lines.cpp calls it
// for --ped-cringe.
CODE_AT(0x4FA0E0)
.globl _host_NPCController_PerformCringe
_host_NPCController_PerformCringe:
    .byte 0x8B, 0x07                                // mov eax, [edi]
    .byte 0x83, 0xEC, 0x24                          // sub esp, 24h
    .byte 0x6A, 0x10                                // push 10h
    .byte 0x8B, 0xCF                                // mov ecx, edi
    .byte 0xFF, 0x50, 0x24                          // call [eax+24h]
    add esp, 0x24
    ret

// NPCController::PerformDodge, ESI the controller: the event manager told of the dodge (event
// 209, the object dodged at +8). lines.cpp calls it for --ped-dodge.
CODE_AT(0x4FA230)
.globl _host_NPCController_PerformDodge
_host_NPCController_PerformDodge:
    sub esp, 12
    CODE_NOPS_TO(0x4FA237)
    .byte 0x8B, 0x46, 0x08                          // mov eax, [esi+8]
    .byte 0x50                                      // push eax
    .byte 0x68, 0xD1, 0x00, 0x00, 0x00              // push 209
    .byte 0xE8                                      // call GetEventManager
    .long 0x4329A0 - 0x4FA245
    .byte 0x8B, 0xD0                                // mov edx, eax
    .byte 0xE8                                      // call TriggerEvent
    .long 0x432AD0 - 0x4FA24C
    .byte 0x83, 0xC4, 0x0C                          // add esp, 0Ch
    .byte 0xC3                                      // ret

// The character load code, every frame for each named character, cdecl (the cell holding the
// character, its slot, its distance): within 150 m (0x4FC7EB) a character not streamed in yet
// is, with his real model within 150 m (0x4FC833, else a stand-in model), and takes a collision
// area (method +0xB4) unless the byte at +0x128 says otherwise (0x4FC877); beyond, he goes.
// EBP the cell, EBX the slot, the distance at [ESP+14h]; ESI and EDI known values; the end
// reports what became of him (0 gone, 1 a stand-in model, 2 the real one, 3 as he was) and what
// came through.
// The input manager (none other): EAX its address.
CODE_AT(0x4FA5A0)
host_InputManager:
    mov eax, offset _standin_input_manager
    ret
CODE_AT(0x4FC7C0)
.globl _host_LoadCharacter
_host_LoadCharacter:
    push ebp
    push ebx
    push esi
    push edi
    sub esp, 0x20
    mov ebp, [esp+0x34]
    mov ebx, [esp+0x38]
    mov eax, [esp+0x3C]
    mov [esp+0x14], eax
    mov dword ptr [esp+0x18], 0
    mov esi, 0x5E5E5E5E
    mov edi, 0x7E7E7E7E
CODE_NOPS_TO(0x4FC7EB)
    .byte 0xD9, 0x44, 0x24, 0x14                    // fld dword ptr [esp+14h]
    .byte 0xD8, 0x1D, 0x48, 0x7F, 0x61, 0x00        // fcomp dword ptr [617F48h]: 150.0
    .byte 0xDF, 0xE0                                // fnstsw ax
    .byte 0xF6, 0xC4, 0x41                          // test ah, 41h: not beyond
    .byte 0x75, 0x05                                // jnz 4FC801h
    .byte 0xE9, 0x86 + 5, 0x00, 0x00, 0x00          // jmp 4FC88Ch: not streamed
    push ebp                                        // 0x4FC801: within reach
    PLACED_CALL(kPlacedLoadStream)                  // 1: streamed in already
    add esp, 4
    mov dword ptr [esp+0x18], 3
    test eax, eax
    jnz 1f
    mov dword ptr [esp+0x18], 1                     // streamed in now
CODE_NOPS_TO(0x4FC833)
    .byte 0xD9, 0x44, 0x24, 0x14                    // fld dword ptr [esp+14h]
    .byte 0xD8, 0x1D, 0x48, 0x7F, 0x61, 0x00        // fcomp dword ptr [617F48h]
    .byte 0xDF, 0xE0                                // fnstsw ax
    .byte 0xF6, 0xC4, 0x41                          // test ah, 41h
    .byte 0x74, 0x08                                // jz 4FC84Ch: the stand-in model
    .byte 0xC7, 0x44, 0x24, 0x18, 0x02, 0x00, 0x00, 0x00  // mov dword ptr [esp+18h], 2: the real one
CODE_NOPS_TO(0x4FC877)
    .byte 0x8B, 0x4D, 0x00                          // mov ecx, [ebp+0]
    .byte 0x8A, 0x81, 0x28, 0x01, 0x00, 0x00        // mov al, [ecx+128h]
    .byte 0x84, 0xC0                                // test al, al
    .byte 0x75, 0x08                                // jnz 4FC88Ch
    .byte 0x8B, 0x01                                // mov eax, [ecx]
    .byte 0xFF, 0x90, 0xB4, 0x00, 0x00, 0x00        // call [eax+0B4h]: take an area
1:  pushad                                          // 0x4FC88C
    push esp
    PLACED_CALL(kPlacedLoadEnd)
    add esp, 4
    popad
    add esp, 0x20
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

// The Character's methods +0xB4 (take a character collision area) and +0xB8 (give it back),
// thiscall.
.globl _host_Character_TakeArea
_host_Character_TakeArea:
    push ecx
    PLACED_CALL(kPlacedTakeArea)
    add esp, 4
    ret
.globl _host_Character_GiveArea
_host_Character_GiveArea:
    push ecx
    PLACED_CALL(kPlacedGiveArea)
    add esp, 4
    ret

// ---------------- traffic: the TrafficManager's update, its pool walks, its constructor,
// SetMaxTraffic, the model pick and GetFreeTrafficVehicle. The pool is an array of 40-byte
// TrafficSlot records after a 4-byte element count: +0 the model record of the car, +20 its
// Vehicle, +28 the active byte, +32 how many slots held that model when it went on the road.
// Every walk steps its offset by 40 up to the pool's end; each bound is a site, with a nop
// before it that a different build of the game may have after it instead. The stand-in's side
// (the host's allocator, the vehicles) is in population.cpp, reached through
// _standin_population_calls.

// The characters' pre-simulation, cdecl (a, b): answers b in EAX and a in EDX.
CODE_AT(0x4FC970)
.globl _host_PreSimCharacters
_host_PreSimCharacters:
    .byte 0x53                                      // push ebx
    .byte 0x8B, 0x5C, 0x24, 0x0C                    // mov ebx, [esp+0Ch]: b
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0x6C, 0x24, 0x0C                    // mov ebp, [esp+0Ch]: a
    .byte 0x56                                      // push esi
    .byte 0x57                                      // push edi
    inc dword ptr [_host_entcost_span_calls + 4 * 7]
    mov eax, ebx
    mov edx, ebp
    pop edi
    pop esi
    pop ebp
    pop ebx
    ret

// The characters' update, stdcall (step), EAX the character list: answers list + 0C0h + step.
CODE_AT(0x4FCA80)
.globl _host_UpdateCharacters
_host_UpdateCharacters:
    .byte 0x51                                      // push ecx
    .byte 0x53                                      // push ebx
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0x6C, 0x24, 0x10                    // mov ebp, [esp+10h]: the step
    .byte 0x56                                      // push esi
    .byte 0x05, 0xC0, 0x00, 0x00, 0x00              // add eax, 0C0h
    .byte 0x57                                      // push edi
    inc dword ptr [_host_entcost_span_calls + 4 * 8]
    add eax, ebp
    pop edi
    pop esi
    pop ebp
    pop ebx
    pop ecx
    ret 4

// AddCharacter, cdecl (character), the manager in EDI, the type in EAX: the character goes into
// the first empty one of the manager's 64 slots at +0C0h; with none left, into the one past the
// end, as the game's own does. Answers the slot's index.
CODE_AT(0x4FCCB0)
.globl _host_AddCharacter
_host_AddCharacter:
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0x6C, 0x24, 0x08                    // mov ebp, [esp+8]: the character
    push ecx
    xor ecx, ecx
1:  cmp dword ptr [edi + 0xC0 + ecx * 4], 0
    je 2f
    inc ecx
    cmp ecx, 64
    jb 1b
2:  mov dword ptr [edi + 0xC0 + ecx * 4], ebp
    mov eax, ecx
    pop ecx
    pop ebp
    ret

// A caller of AddCharacter as the game's spawns make one, cdecl (manager, type, character):
// answers AddCharacter's answer; _host_AddCharacterCall_return is the call's return address.
CODE_AT(0x4FCD00)
.globl _host_AddCharacterCall
_host_AddCharacterCall:
    push edi
    mov edi, dword ptr [esp + 8]
    mov eax, dword ptr [esp + 12]
    push dword ptr [esp + 16]
    call _host_AddCharacter
.globl _host_AddCharacterCall_return
_host_AddCharacterCall_return:
    add esp, 4
    pop edi
    ret

// The input of a player, thiscall (the input manager), EAX the player's index.
CODE_AT(0x4FCFC0)
host_PlayerInput:
    mov eax, [ecx+eax*4]
    ret

// SetInitialWalk: the level's opening walk target, its text from the second argument's +4,
// copied to 6C8478h. cdecl (unused, walk).
CODE_AT(0x4FD780)
.globl _host_SetInitialWalk
_host_SetInitialWalk:
    .byte 0x8B, 0x44, 0x24, 0x08                    // mov eax, [esp+8]
    .byte 0x8B, 0x48, 0x04                          // mov ecx, [eax+4]
    .byte 0xBA, 0x78, 0x84, 0x6C, 0x00              // mov edx, 6C8478h
1:  mov al, byte ptr [ecx]
    mov byte ptr [edx], al
    inc ecx
    inc edx
    test al, al
    jnz 1b
    ret
// A character's blob shadow drawn, cdecl (owner, ?, record): the record used as it stands
// (bodies.cpp, through the body calls' slot 5, with no renderer).
CODE_AT(0x4FE760)
.globl _host_DrawCharacterShadow
_host_DrawCharacterShadow:
    .byte 0x8B, 0x44, 0x24, 0x0C                    // mov eax, [esp+0Ch]: the record
    .byte 0x8B, 0x4C, 0x24, 0x04                    // mov ecx, [esp+4]: the owner
    .byte 0x81, 0xEC, 0xEC, 0x00, 0x00, 0x00        // sub esp, 0ECh
    push eax
    push ecx
    push 0
    BODY_CALL(5)
    add esp, 12
    add esp, 0xEC
    ret

// The manager's step: the cars age, those out of sight for 5 s leave, the spawn part offers its
// candidate points (a car goes on the road at each while fewer drive than the cap), and every
// car's alpha is set from its distance. thiscall (ms); ret 4.
CODE_AT(0x4FFA00)
.globl _host_TrafficManager_Update
_host_TrafficManager_Update:
    push ebx
    push esi
    mov esi, ecx
    mov ebx, [esp+12]
    call host_Traffic_CountActive
    push ebx
    mov ecx, esi
    call host_Traffic_AgeCars
    mov ecx, esi
    call host_Traffic_RemoveUnseen
    mov ecx, esi
    call host_Traffic_CountSlotsWithCar
    push ebx
    mov ecx, esi
    call host_Traffic_MoveCars
    mov ecx, esi
    call host_Traffic_ActiveMask
    mov ecx, esi
    call host_Traffic_CountActive
    push dword ptr [_standin_spawn_candidates]
    mov ecx, esi
    call host_Traffic_Spawn
    mov ecx, esi
    call host_Traffic_FadeCars
    pop esi
    pop ebx
    ret 4

// Counts the active slots into numTraffic (+16). thiscall; keeps ECX.
CODE_AT(0x4FFB40)
host_Traffic_CountActive:
    push esi
    mov edx, [ecx+20]
    xor eax, eax
    xor esi, esi
1:  cmp byte ptr [edx+esi+28], 0
    je 2f
    inc eax
2:  add esi, 40
    CODE_NOPS_TO(0x4FFB68)
    .byte 0x81, 0xFE, 0xC8, 0x00, 0x00, 0x00        // cmp esi, 200: the pool's end
    jl 1b
    mov [ecx+16], eax
    pop esi
    ret

// Every car on the road has been out of sight for `ms` longer. thiscall (ms); ret 4.
CODE_AT(0x4FFBA0)
host_Traffic_AgeCars:
    push esi
    push edi
    mov esi, [ecx+20]
    mov edi, [esp+12]
    xor eax, eax
1:  cmp byte ptr [esi+eax+28], 0
    je 2f
    mov edx, [esi+eax+20]
    add [edx+12], edi
2:  add eax, 40
    CODE_NOPS_TO(0x4FFBDA)
    .byte 0x3D, 0xC8, 0x00, 0x00, 0x00              // cmp eax, 200
    jl 1b
    pop edi
    pop esi
    ret 4

// A car out of sight for 5 s leaves the road: its slot is free and keeps its model. thiscall.
CODE_AT(0x4FFC00)
host_Traffic_RemoveUnseen:
    push ebx
    push esi
    push edi
    mov esi, [ecx+20]
    xor edi, edi
1:  cmp byte ptr [esi+edi+28], 0
    je 3f
    mov eax, [esi+edi+20]
    CODE_NOPS_TO(0x4FFC2C)
    .byte 0x81, 0x78, 0x0C, 0x88, 0x13, 0x00, 0x00  // cmp dword ptr [eax+0Ch], 5000: out of sight that long
    jge 4f
3:  add edi, 40
    CODE_NOPS_TO(0x4FFC42)
    .byte 0x81, 0xFF, 0xC8, 0x00, 0x00, 0x00        // cmp edi, 200
    jl 1b
    pop edi
    pop esi
    pop ebx
    ret
4:  mov byte ptr [esi+edi+28], 0                   // the slot keeps its model for its next car
    jmp 3b

// The traffic's update, in the frame of an exception record it builds on the stack (and does
// not link): answers the thread's exception list head in EAX.
CODE_AT(0x4FFCF0)
.globl _host_UpdateTraffic
_host_UpdateTraffic:
    .byte 0x64, 0xA1, 0x00, 0x00, 0x00, 0x00        // mov eax, fs:[0]
    .byte 0x6A, 0xFF                                // push -1
    .byte 0x68, 0xAB, 0x65, 0x5E, 0x00              // push 5E65ABh
    .byte 0x50                                      // push eax
    inc dword ptr [_host_entcost_span_calls + 4 * 12]
    add esp, 12
    ret

// The spawn part of the update, thiscall (the candidate points to offer); ret 4. The points lie
// on a sphere (a circle in x and z) ahead of the player: its centre the inner radius along the
// way the player looks (three reads of radius cell 1), its radius the second (cell 2); the far
// reach (cell 3) is read as the host reads it and only recorded, the stand-in's road being flat.
// Each point is offered in turn: the count is compared with the cap (maxTraffic in a car, the
// on-foot cap on foot) and a car goes on the road at the point while fewer drive. The stand-in's
// side (the player, the angles, the record) is in population.cpp.
// Its frame, above the 60h bytes the function takes: +00 the player (x, y, z), +0C the look
// direction (x, z), +14 its right (x, z), +1C on foot, +20 the centre (x, z), +28 the inner
// radius as read, +2C the far reach as read, +30 the second radius as read, +34 the point's
// angle (cos, sin), +3C the slot planted, +40 the point (x, y, z), +4C taken, +50 the manager,
// +54 the cap, +58 the point's pointer; +74 the argument: the points left.
CODE_AT(0x4FFD10)
host_Traffic_Spawn:
    push ebp
    push ebx
    push esi
    push edi
    mov ebp, ecx
    sub esp, 0x60
    fnstsw word ptr [_standin_spawn_fpu]
    cmp dword ptr [esp+0x74], 0
    jle .Lspawn_done
    mov [esp+0x50], ebp
    push esp
    POP_CALL(7)                                     // the player, where he looks, on foot: 0 for none
    add esp, 4
    test eax, eax
    jz .Lspawn_done
.Lspawn_next:
    mov dword ptr [esp+0x4C], 0
    mov dword ptr [esp+0x3C], 0
    push esp
    POP_CALL(8)                                     // the next point's angle
    add esp, 4
    fld1
    fld dword ptr [esp+0x10]                        // the look direction z
    fld dword ptr [esp+0x0C]                        // x
    CODE_NOPS_TO(0x4FFDA8)
    .byte 0xD8, 0x0D, 0x64, 0x4A, 0x60, 0x00        // fmul dword ptr [604A64h]: x the inner radius
    .byte 0xD9, 0xC9                                // fxch st(1)
    CODE_NOPS_TO(0x4FFDB2)
    .byte 0xD8, 0x0D, 0x64, 0x4A, 0x60, 0x00        // fmul dword ptr [604A64h]: z the inner radius
    .byte 0xD9, 0xCA                                // fxch st(2)
    CODE_NOPS_TO(0x4FFDC0)
    .byte 0xD8, 0x0D, 0x64, 0x4A, 0x60, 0x00        // fmul dword ptr [604A64h]: the inner radius itself
    fstp dword ptr [esp+0x28]
    fadd dword ptr [esp+0x00]
    fstp dword ptr [esp+0x20]                       // the centre x
    fadd dword ptr [esp+0x08]
    fstp dword ptr [esp+0x24]                       // the centre z
    CODE_NOPS_TO(0x4FFE23)
    .byte 0xA1, 0x6C, 0x4A, 0x60, 0x00              // mov eax, [604A6Ch]: the far reach
    mov [esp+0x2C], eax
    CODE_NOPS_TO(0x4FFE82)
    .byte 0xA1, 0x68, 0x4A, 0x60, 0x00              // mov eax, [604A68h]: the second radius
    mov [esp+0x30], eax
    // the point: the centre + (cos x look + sin x right) x the second radius
    fld dword ptr [esp+0x34]
    fmul dword ptr [esp+0x0C]
    fld dword ptr [esp+0x38]
    fmul dword ptr [esp+0x14]
    faddp st(1), st
    fmul dword ptr [esp+0x30]
    fadd dword ptr [esp+0x20]
    fstp dword ptr [esp+0x40]
    fld dword ptr [esp+0x34]
    fmul dword ptr [esp+0x10]
    fld dword ptr [esp+0x38]
    fmul dword ptr [esp+0x18]
    faddp st(1), st
    fmul dword ptr [esp+0x30]
    fadd dword ptr [esp+0x24]
    fstp dword ptr [esp+0x48]
    mov eax, [esp+0x04]
    mov [esp+0x44], eax
    lea eax, [esp+0x40]
    mov [esp+0x58], eax
    // what the test is given: known values in the registers and the flags, which the code after
    // it finds as they were (the point's record compares them)
    cmp dword ptr [esp+0x1C], 0
    jne .Lspawn_on_foot
    mov esi, [ebp+12]                               // in a car: maxTraffic
    mov [esp+0x54], esi
    mov eax, 0xA0A0A0A0
    mov ebx, 0xB0B0B0B0
    mov ecx, 0xC0C0C0C0
    mov edx, 0xD0D0D0D0
    mov edi, 0xE0E0E0E0
    push 0x8D7
    popfd
    jmp .Lspawn_test
.Lspawn_on_foot:
    mov eax, dword ptr [host_Traffic_OnFootCap+1]
    mov [esp+0x54], eax
    mov eax, 0xA0A0A0A0
    mov ebx, 0xB0B0B0B0
    mov ecx, 0xC0C0C0C0
    mov edx, 0xD0D0D0D0
    mov edi, 0xE0E0E0E0
    push 0x8D7
    popfd
    CODE_NOPS_TO(0x500024)
host_Traffic_OnFootCap:
    .byte 0xBE, 0x0A, 0x00, 0x00, 0x00              // mov esi, 10: the cap on foot
.Lspawn_test:
    .byte 0x39, 0x75, 0x10                          // cmp [ebp+10h], esi: the count against the cap
    .byte 0x0F, 0x8D, 0x78, 0x04, 0x00, 0x00        // jge 5004AAh: no car at this point
    // 0x500032: a car at the point
    call _standin_spawn_probe_plant
    mov dword ptr [esp+0x4C], 1
    push esp
    POP_CALL(9)                                     // before the slot is asked for: the plant's time
    add esp, 4
    mov ecx, ebp
    call _host_GetFreeTrafficVehicle
    test eax, eax
    jz .Lspawn_no_slot
    mov edi, eax
    cmp dword ptr [edi], 0                          // a slot the pool's build left without a model
    jne .Lspawn_has_model
    push eax                                        // picks one now, or puts no car out
    mov ecx, ebp
    call _host_InitRandomVehicle
    test eax, eax
    jz .Lspawn_no_slot
.Lspawn_has_model:
    mov byte ptr [edi+28], 1                        // on the road with its slot's model
    mov eax, [edi+20]
    mov dword ptr [eax+12], 0                       // in sight as it starts
    mov [esp+0x3C], edi
    push esp
    POP_CALL(10)                                    // the car put at the point
    add esp, 4
    mov ecx, ebp
    call host_Traffic_CountActive
.Lspawn_no_slot:
    CODE_NOPS_TO(0x5004AA)
    .byte 0x8B, 0x44, 0x24, 0x74                    // mov eax, [esp+74h]: the points left
    call _standin_spawn_probe_skip
    push esp
    POP_CALL(11)                                    // the point's record
    add esp, 4
    mov eax, [esp+0x74]
    dec eax
    mov [esp+0x74], eax
    jnz .Lspawn_next
.Lspawn_done:
    add esp, 0x60
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret 4

// How many slots hold a vehicle, into +24. thiscall.
CODE_AT(0x500620)
host_Traffic_CountSlotsWithCar:
    push esi
    mov esi, [ecx+20]
    xor edx, edx
    xor eax, eax
1:  cmp dword ptr [esi+eax+20], 0x3FFFFF
    jbe 2f
    inc edx
2:  add eax, 40
    CODE_NOPS_TO(0x50063C)
    .byte 0x3D, 0xC8, 0x00, 0x00, 0x00              // cmp eax, 200
    jl 1b
    mov [ecx+24], edx
    pop esi
    ret

// The cars on the road drive on: `ms` more of their road at +0x100. thiscall (ms); ret 4.
CODE_AT(0x500730)
host_Traffic_MoveCars:
    push esi
    push edi
    mov esi, [ecx+20]
    mov edi, [esp+12]
    xor edx, edx
1:  cmp byte ptr [esi+edx+28], 0
    je 2f
    mov eax, [esi+edx+20]
    add [eax+0x100], edi
2:  add edx, 40
    CODE_NOPS_TO(0x500759)
    .byte 0x81, 0xFA, 0xC8, 0x00, 0x00, 0x00        // cmp edx, 200
    jl 1b
    pop edi
    pop esi
    ret 4

// The slots on the road, as a mask of their indexes, into +28. thiscall.
CODE_AT(0x500830)
host_Traffic_ActiveMask:
    push ebx
    push esi
    mov esi, [ecx+20]
    xor ebx, ebx
    xor eax, eax
    xor edx, edx
1:  cmp byte ptr [esi+ebx+28], 0
    je 2f
    bts eax, edx
2:  inc edx
    add ebx, 40
    CODE_NOPS_TO(0x500856)
    .byte 0x81, 0xFB, 0xC8, 0x00, 0x00, 0x00        // cmp ebx, 200
    jl 1b
    mov [ecx+28], eax
    pop esi
    pop ebx
    ret

// The level ends: every car leaves the road. thiscall.
CODE_AT(0x5009E0)
.globl _host_TrafficManager_ClearPool
_host_TrafficManager_ClearPool:
    push esi
    mov esi, [ecx+20]
    xor eax, eax
1:  mov byte ptr [esi+eax+28], 0
    add eax, 40
    CODE_NOPS_TO(0x5009FF)
    .byte 0x81, 0xF8, 0xC8, 0x00, 0x00, 0x00        // cmp eax, 200
    jl 1b
    pop esi
    ret

// SetMaxTraffic: thiscall (the manager, the count); ret 4.
CODE_AT(0x500B10)
.globl _host_SetMaxTraffic
_host_SetMaxTraffic:
    .byte 0x8B, 0x44, 0x24, 0x04                    // mov eax, [esp+4]
    mov [ecx+12], eax
    ret 4

// The TrafficManager's constructor, thiscall: the pool of 5 slots, each with its vehicle
// built, and the cap of 5. Answers the manager.
CODE_AT(0x500BD0)
.globl _host_TrafficManager_ctor
_host_TrafficManager_ctor:
    push esi
    push edi
    mov esi, ecx
    mov dword ptr [esi+16], 0
    CODE_NOPS_TO(0x500BF0)
    .byte 0x68, 0xCC, 0x00, 0x00, 0x00              // push 204: the pool's bytes
    call _host_operator_new
    add esp, 4
    mov edi, eax
    CODE_NOPS_TO(0x500C16)
    .byte 0x6A, 0x05                                // push 5: the vehicles to build
    mov eax, edi
    CODE_NOPS_TO(0x500C1E)
    .byte 0xC7, 0x00, 0x05, 0x00, 0x00, 0x00        // mov dword ptr [eax], 5: the element count
    lea eax, [edi+4]
    mov [esi+20], eax
    push eax
    mov ecx, esi
    call host_Traffic_BuildSlots
    CODE_NOPS_TO(0x500C40)
    .byte 0xC7, 0x46, 0x0C, 0x05, 0x00, 0x00, 0x00  // mov dword ptr [esi+0Ch], 5: maxTraffic
    mov eax, esi
    pop edi
    pop esi
    ret

// A vehicle for each of the count slots. thiscall (pool, count); ret 8.
CODE_AT(0x500D00)
host_Traffic_BuildSlots:
    push ebx
    push esi
    push edi
    mov esi, [esp+16]
    mov edi, [esp+20]
    xor ebx, ebx
1:  cmp ebx, edi
    jge 2f
    push ebx
    POP_CALL(1)                                     // a new Vehicle for slot EBX
    add esp, 4
    imul edx, ebx, 40
    mov [esi+edx+20], eax
    mov byte ptr [esi+edx+28], 0
    inc ebx
    jmp 1b
2:  pop edi
    pop esi
    pop ebx
    ret 8

// InitRandomVehicle: thiscall (the manager; the slot); ret 4. Run for every pool slot in slot
// order once the level's script has closed the traffic group: the slot gets a model of group 0
// picked at random, its record at the slot's +0 and the record's name as the vehicle's model
// name (+248). A model's live count counts the pool slots holding it: a model already at its
// maximum gets no more slots; a slot left without one picks when it first goes on the road.
// Answers 1 when the slot got a model. Probes around the two sites keep the registers for the
// record.
CODE_AT(0x500E40)
.globl _host_InitRandomVehicle
_host_InitRandomVehicle:
    push ebx
    push esi
    push edi
    push ebp
    mov ebp, ecx
    mov eax, ecx
    xor ebx, ebx                                    // group 0
    call _standin_pick_probe_a
    CODE_NOPS_TO(0x500E6B)
    .byte 0x8B, 0xBC, 0x18, 0xE4, 0x01, 0x00, 0x00  // mov edi, [eax+ebx+1E4h]: the group's model count
.globl _host_InitRandomVehicle_rand
_host_InitRandomVehicle_rand:
    call _host_rand                                 // E8 D3 6C 0C 00
    call _standin_pick_probe_b
    test edi, edi
    jle 9f
    cdq
    idiv edi
    imul ebx, edx, 76
    mov eax, ebp
    call _standin_pick_probe_c
    CODE_NOPS_TO(0x500E97)
    .byte 0x8D, 0x74, 0x18, 0x68                    // lea esi, [eax+ebx+68h]: the model's record
    .byte 0x8B, 0x06                                // mov eax, [esi]: its live count
    .byte 0x3B, 0x46, 0x48                          // cmp eax, [esi+48h]: its maximum
    .byte 0x7C, 0x0D                                // jl: below it
    xor eax, eax                                    // the model is full: no model for the slot
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret 4
    CODE_NOPS_TO(0x500EAF)
    call _standin_pick_probe_d
    inc dword ptr [esi]
    mov edx, [esp+20]
    mov [edx], esi
    mov eax, [edx+20]
    lea ecx, [esi+4]
    mov [eax+248], ecx                              // the vehicle's model name
    mov edx, [ebp+20]
    xor edi, edi
    xor ecx, ecx
7:  cmp [edx+ecx], esi
    jne 8f
    inc edi
8:  add ecx, 40
    CODE_NOPS_TO(0x500F82)
    .byte 0x81, 0xF9, 0xC8, 0x00, 0x00, 0x00        // cmp ecx, 200: the slots of the same model
    jl 7b
    mov edx, [esp+20]
    mov [edx+32], edi
    mov eax, 1
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret 4
9:  xor eax, eax
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret 4

// The random number by way of a thunk, as another build calls it from InitRandomVehicle.
.globl _host_rand_thunk
_host_rand_thunk:
    jmp _host_rand

// GetFreeTrafficVehicle: thiscall; the first of the 5 slots not on the road, or 0.
CODE_AT(0x501200)
.globl _host_GetFreeTrafficVehicle
_host_GetFreeTrafficVehicle:
    .byte 0x53, 0x56, 0x57                          // push ebx; push esi; push edi
    call host_Traffic_PoolOf
    .byte 0x93                                      // xchg ebx, eax: the pool
    .byte 0xB9, 0x05, 0x00, 0x00, 0x00              // mov ecx, 5
    xor edx, edx
1:  imul eax, edx, 40
    cmp byte ptr [ebx+eax+28], 0
    je 3f
    inc edx
    CODE_NOPS_TO(0x5012AE)
    .byte 0x83, 0xFA, 0x05                          // cmp edx, 5: the slots offered
    jl 1b
    xor eax, eax
    jmp 4f
3:  lea eax, [ebx+eax]
4:
.globl _host_GetFreeTrafficVehicle_epilogue
_host_GetFreeTrafficVehicle_epilogue:
    pop edi
    pop esi
    pop ebx
    ret
host_Traffic_PoolOf:
    mov eax, [ecx+20]
    ret

// ---------------- UpdateIntersection: EBX the owner (its list of the intersections updated this
// frame at +0x44, five entries), ESI the count of those listed, EAX the intersection. One already
// listed, or one past a full list, is not updated again; the others are listed, counted and
// updated (the update, reached by a tail jump, tells the stand-in's side, caps.cpp).
CODE_AT(0x501310)
.globl _host_UpdateIntersection
_host_UpdateIntersection:
    push ebp
    push edi
    mov edi, dword ptr [esi]
    xor ecx, ecx
    test edi, edi
    jz host_UpdateIntersection_add
    CODE_NOPS_TO(0x501327)
    .byte 0x8D, 0x53, 0x44                          // lea edx, [ebx+44h]: the list
    .byte 0x8D, 0x9B, 0x00, 0x00, 0x00, 0x00        // lea ebx, [ebx+0]
1:
    .byte 0x39, 0x02                                // cmp [edx], eax
    .byte 0x74, 0x1C                                // je 501350h: listed already
    .byte 0x83, 0xC2, 0x04                          // add edx, 4
    .byte 0x41                                      // inc ecx
    .byte 0x3B, 0xCF                                // cmp ecx, edi
    .byte 0x7C, 0xF4                                // jl 501330h
    nop
    nop
host_UpdateIntersection_add:
    .byte 0x83, 0xFF, 0x05                          // cmp edi, 5
    .byte 0x7D, 0x0D                                // jge 501350h: the list is full
    .byte 0x89, 0x44, 0xBB, 0x44                    // mov [ebx+edi*4+44h], eax
    .byte 0xFF, 0x06                                // inc dword ptr [esi]
    .byte 0x5F                                      // pop edi
    .byte 0x5D                                      // pop ebp
    .byte 0xE9                                      // jmp: the update
    .long host_IntersectionUpdate - . - 4
    CODE_NOPS_TO(0x501350)
    pop edi
    pop ebp
    ret
host_IntersectionUpdate:
    push ecx
    push edx
    push eax
    CAPS_CALL(3)                                    // updated: the intersection
    pop eax
    pop edx
    pop ecx
    ret

// Every car on the road gets its alpha from its distance to the player (radius cells 0 and 4:
// full up to the fade's start, none at its end), through the alpha store: one call for a car in
// the fade, one for a car in full view. EDI the car, ECX the alpha. thiscall.
CODE_AT(0x5013A0)
host_Traffic_FadeCars:
    push ebx
    push esi
    push edi
    push ebp
    mov ebp, ecx
    xor ebx, ebx
.Lfade_next:
    mov eax, [ebp+20]
    cmp ebx, [eax-4]
    jge .Lfade_done
    imul esi, ebx, 40
    add esi, [ebp+20]
    cmp byte ptr [esi+28], 0
    je .Lfade_skip
    mov edi, [esi+20]
    push edi
    POP_CALL(12)                                    // the car's distance alpha
    add esp, 4
    mov ecx, eax
    cmp ecx, 255
    jge .Lfade_full
    CODE_NOPS_TO(0x5013F5)
    call host_SetCarAlpha                           // E8: in the fade
    jmp .Lfade_skip
.Lfade_full:
    CODE_NOPS_TO(0x501415)
    call host_SetCarAlpha                           // E8: in full view
.Lfade_skip:
    inc ebx
    jmp .Lfade_next
.Lfade_done:
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret

// ---------------- pedestrians: the PedestrianManager's pool of seven 76-byte records inside
// the manager at +0x20C (+0 the record's pedestrian, +4 the time since the record was last
// used, +8 the model name its pedestrian wears), set up, searched, walked and released; the
// spawn (ActivatePed, which asks GetRandomModel for the model) and the pace roll. A
// pedestrian object: +4 on the street, +8 its Character, +0x14 its pace (0 walk, 1 stride,
// 2 run), +0x18 the roll, +0x1C the walk flag, +0x228 its path's key, +0x230 its record.

// The pace of a pedestrian who steps out: a roll of the host's random numbers, r mod 10:
// below 4 walks, below 8 strides, else runs. thiscall (the pedestrian).
CODE_AT(0x502370)
.globl _host_Ped_PaceRoll
_host_Ped_PaceRoll:
    push esi
    mov esi, ecx
    CODE_NOPS_TO(0x502380)
    call _host_rand                                 // E8 C5 57 0C 00
    .byte 0x99                                      // cdq
    .byte 0xB9, 0x0A, 0x00, 0x00, 0x00              // mov ecx, 10
    .byte 0xF7, 0xF9                                // idiv ecx
    .byte 0x89, 0x56, 0x18                          // mov [esi+18h], edx: the roll
    nop
    .byte 0x83, 0xFA, 0x04                          // cmp edx, 4: walks
    .byte 0x0F, 0x9C, 0xC0                          // setl al
    .byte 0x88, 0x46, 0x1C                          // mov [esi+1Ch], al: the walk flag
    CODE_NOPS_TO(0x5023A3)
    .byte 0x83, 0xFA, 0x04                          // cmp edx, 4
    jl pace_walk                                    // walks
    .byte 0x83, 0xFA, 0x08                          // cmp edx, 8: strides
    jl pace_stride
    mov dword ptr [esi+0x14], 2
    jmp pace_done
pace_stride:
    mov dword ptr [esi+0x14], 1
    jmp pace_done
pace_walk:
    mov dword ptr [esi+0x14], 0
pace_done:
    pop esi
    ret

// A pedestrian of the pool not on the street, or 0. thiscall.
CODE_AT(0x502480)
.globl _host_Peds_FindFree
_host_Peds_FindFree:
    push esi
    push edi
    mov edi, ecx
    xor esi, esi
1:  CODE_NOPS_TO(0x502491)
    .byte 0x8B, 0x84, 0x3E, 0x0C, 0x02, 0x00, 0x00  // mov eax, [esi+edi+20Ch]: the record's pedestrian
    test eax, eax
    jz 2f
    cmp byte ptr [eax+4], 0
    je 3f
2:  add esi, 76
    CODE_NOPS_TO(0x5024B0)
    .byte 0x81, 0xFE, 0x14, 0x02, 0x00, 0x00        // cmp esi, 214h: 7 records
    jl 1b
    xor eax, eax
3:  pop edi
    pop esi
    ret

// InitDefaultModelGroups: thiscall. Every group of the manager starts with no model; the base
// is reached 1B0h into the first group, as the host's own walk of the groups begins there.
CODE_AT(0x5024D0)
.globl _host_PedMgr_InitDefaultModelGroups
_host_PedMgr_InitDefaultModelGroups:
    push esi
    mov esi, ecx
    CODE_NOPS_TO(0x5024E6)
    .byte 0x81, 0xC6, 0xD0, 0x08, 0x00, 0x00        // add esi, 8D0h
    sub esi, 0x1B0                                  // the first group's count
    mov ecx, 10
1:  mov dword ptr [esi], 0
    add esi, 724
    dec ecx
    jnz 1b
    pop esi
    ret

// The PedestrianManager's set-up: a pedestrian object for each record. thiscall.
CODE_AT(0x502650)
.globl _host_PedestrianManager_Setup
_host_PedestrianManager_Setup:
    .byte 0x83, 0xEC, 0x14                          // sub esp, 14h
    push ebx
    push esi
    push ebp
    mov ebx, ecx
    mov dword ptr [ebx+0xF4], 0
    mov esi, ebx
    CODE_NOPS_TO(0x5026EC)
    .byte 0x81, 0xC6, 0x0C, 0x02, 0x00, 0x00        // add esi, 20Ch: the pool
    xor ebp, ebp
1:  push esi
    POP_CALL(4)                                     // a pedestrian for the record at ESI
    add esp, 4
    mov [esi], eax
    mov byte ptr [esi+8], 0
    inc dword ptr [ebx+0xF4]
    add esi, 76
    inc ebp
    CODE_NOPS_TO(0x5027A2)
    .byte 0x83, 0xFD, 0x07                          // cmp ebp, 7
    jl 1b
    pop ebp
    pop esi
    pop ebx
    add esp, 0x14
    ret

// The pedestrians' update: answers 0x9ED5 in EAX.
CODE_AT(0x5028C0)
.globl _host_UpdatePeds
_host_UpdatePeds:
    .byte 0x83, 0xEC, 0x34                          // sub esp, 34h
    .byte 0x53                                      // push ebx
    .byte 0x55                                      // push ebp
    .byte 0x56                                      // push esi
    inc dword ptr [_host_entcost_span_calls + 4 * 13]
    mov eax, dword ptr [_standin_entcost_calls + 8]   // a slow update, when the stand-in asks
    test eax, eax
    jz 1f
    call eax
1:  mov eax, 0x9ED5
    pop esi
    pop ebp
    pop ebx
    add esp, 0x34
    ret

// The PedestrianManager's constructor, thiscall: the records and the model records cleared,
// no model registered, the groups empty, nobody on the street. Answers the manager.
CODE_AT(0x502D40)
.globl _host_PedestrianManager_ctor
_host_PedestrianManager_ctor:
    push esi
    push edi
    push ebp
    mov ebp, ecx
    xor esi, esi
    CODE_NOPS_TO(0x502D60)
    .byte 0x8D, 0x85, 0x0C, 0x02, 0x00, 0x00        // lea eax, [ebp+20Ch]: the pool
    .byte 0xB9, 0x07, 0x00, 0x00, 0x00              // mov ecx, 7
1:  mov [eax], esi
    mov [eax+4], esi
    mov byte ptr [eax+8], 0
    add eax, 76
    dec ecx
    jnz 1b
    lea eax, [ebp+0x424]
    CODE_NOPS_TO(0x502D8B)
    .byte 0xB9, 0x0A, 0x00, 0x00, 0x00              // mov ecx, 10: the model records
    call host_Peds_ClearModels
    CODE_NOPS_TO(0x502D9F)
    .byte 0x89, 0xB5, 0x1C, 0x07, 0x00, 0x00        // mov [ebp+71Ch], esi: none registered
    .byte 0x8D, 0xBD, 0x20, 0x07, 0x00, 0x00        // lea edi, [ebp+720h]: the groups
    mov ecx, 7240 / 4
    xor eax, eax
    rep stosd
    mov ecx, ebp
    call _host_PedMgr_InitDefaultModelGroups
    mov [ebp+0xF4], esi
    mov [ebp+0x1F4], esi
    mov dword ptr [ebp+0x1F8], 0xFF
    mov eax, ebp
    pop ebp
    pop edi
    pop esi
    ret
// ECX model records from EAX: free, no name, no maximum, nobody wearing it.
host_Peds_ClearModels:
    mov byte ptr [eax], 1
    mov byte ptr [eax+1], 0
    mov dword ptr [eax+0x44], 0
    mov dword ptr [eax+0x48], 0
    add eax, 76
    dec ecx
    jnz host_Peds_ClearModels
    ret

// The records' clocks run on. thiscall (ms); ret 4.
CODE_AT(0x502E40)
host_Peds_TickTimers:
    push ebx
    push edi
    push ebp
    mov ebp, ecx
    mov edx, [esp+16]
    CODE_NOPS_TO(0x502E5D)
    .byte 0x8D, 0xBD, 0x10, 0x02, 0x00, 0x00        // lea edi, [ebp+210h]: the records' clocks
    .byte 0xBB, 0x07, 0x00, 0x00, 0x00              // mov ebx, 7
1:  add [edi], edx
    add edi, 76
    dec ebx
    jnz 1b
    pop ebp
    pop edi
    pop ebx
    ret 4

// The level ends: everyone on the street goes. thiscall.
CODE_AT(0x502F00)
.globl _host_PedestrianManager_Teardown
_host_PedestrianManager_Teardown:
    push ebx
    push esi
    push edi
    mov esi, ecx
    CODE_NOPS_TO(0x502F17)
    .byte 0x8D, 0xBE, 0x0C, 0x02, 0x00, 0x00        // lea edi, [esi+20Ch]
    .byte 0xBB, 0x07, 0x00, 0x00, 0x00              // mov ebx, 7
1:  mov eax, [edi]
    test eax, eax
    jz 2f
    cmp byte ptr [eax+4], 0
    je 2f
    push eax
    mov ecx, esi
    call _host_Peds_Release
2:  add edi, 76
    dec ebx
    jnz 1b
    pop edi
    pop esi
    pop ebx
    ret

// ActivatePed: thiscall (the pedestrian, its path, the spawn point x, y, z); ret 20. The path's
// key is at its +0x40. Answers 1 when the pedestrian is on the street.
CODE_AT(0x503070)
.globl _host_ActivatePed
_host_ActivatePed:
    .byte 0x83, 0xEC, 0x34                          // sub esp, 34h
    .byte 0x8B, 0x44, 0x24, 0x3C                    // mov eax, [esp+3Ch]: the path
    .byte 0x8B, 0x40, 0x40                          // mov eax, [eax+40h]: its key
    .byte 0x53, 0x55, 0x56, 0x57                    // push ebx; push ebp; push esi; push edi
    .byte 0x89, 0x44, 0x24, 0x24                    // mov [esp+24h], eax
    mov ebp, ecx
    mov edi, [esp+0x48]
    CODE_NOPS_TO(0x5031FD)
    .byte 0x8B, 0xF5                                // mov esi, ebp
    call _host_GetRandomModel                       // returns to 0x503204
    test eax, eax
    jl host_ActivatePed_none
    mov [esp+0x10], eax
    CODE_NOPS_TO(0x503244)
    .byte 0xBE, 0x0A, 0x00, 0x00, 0x00              // mov esi, 10: the model slots
    cmp eax, esi
    jge host_ActivatePed_none                       // a slot beyond the table
    mov esi, eax
    CODE_NOPS_TO(0x50336E)
    .byte 0x6B, 0xF6, 0x4C                          // imul esi, esi, 4Ch
    .byte 0x8B, 0x9C, 0x2E, 0x6C, 0x04, 0x00, 0x00  // mov ebx, [esi+ebp+46Ch]: how many wear the model
    cmp ebx, [esi+ebp+0x468]
    jge host_ActivatePed_none
    push dword ptr [esp+0x10]
    push ebp
    call _host_PedMgr_MakeResident
    add esp, 8
    test al, al
    jz host_ActivatePed_none                        // MAX_MODELS_IN_USE others already out
    inc ebx
    mov [esi+ebp+0x46C], ebx
    push dword ptr [esp+0x58]                       // z
    push dword ptr [esp+0x58]                       // y
    push dword ptr [esp+0x58]                       // x
    push dword ptr [esp+0x30]                       // the path's key
    push dword ptr [esp+0x20]                       // the model
    push edi
    push ebp
    POP_CALL(2)                                     // the pedestrian steps out: its character, the active list
    add esp, 28
    test eax, eax
    jnz host_ActivatePed_out
    dec dword ptr [esi+ebp+0x46C]
    jmp host_ActivatePed_none
host_ActivatePed_out:
    mov ecx, edi
    call _host_Ped_PaceRoll
    mov eax, 1
    jmp host_ActivatePed_done
host_ActivatePed_none:
    xor eax, eax
host_ActivatePed_done:
    pop edi
    pop esi
    pop ebp
    pop ebx
    add esp, 0x34
    ret 20

// GetRandomModel: the manager in ESI; a registered model that is not at its maximum, drawn at
// random (10 tries), or -1.
CODE_AT(0x5034E0)
.globl _host_GetRandomModel
_host_GetRandomModel:
    .byte 0x83, 0xBE, 0x1C, 0x07, 0x00, 0x00, 0x01  // cmp dword ptr [esi+71Ch], 1
    jl 3f
    push ebx
    push edi
    mov edi, 10
1:  call _host_rand
    cdq
    idiv dword ptr [esi+0x71C]
    imul ebx, edx, 76
    cmp byte ptr [esi+ebx+0x424], 0
    jne 2f
    mov eax, [esi+ebx+0x46C]
    cmp eax, [esi+ebx+0x468]
    jge 2f
    mov eax, edx
    pop edi
    pop ebx
    ret
2:  dec edi
    jnz 1b
    pop edi
    pop ebx
3:  or eax, -1
    ret

// ---- the PedestrianManager's model table: mModels (+0x424, 76-byte records: +0 free, +1 the
// name, +0x44 the maximum, +0x48 how many wear it), mNumRegisteredModels (+0x71C) and
// mModelGroups (+0x720, 10 groups of 724 bytes: the count, then 10 entries of 72 bytes: the
// name, a dword 0, the maximum). Every walk of mModels is bounded by 10 and every reach of the
// counter and the groups goes through the object.

// RegisterModel: thiscall (name, maximum); ret 8. A model already registered gets the new
// maximum; else the first free slot takes it. EAX the slot, -1 when the table is full.
CODE_AT(0x503540)
.globl _host_PedMgr_RegisterModel
_host_PedMgr_RegisterModel:
    push ebx
    push esi
    push edi
    push ebp
    mov ebx, ecx
    mov ebp, [esp+20]                               // the name
    xor edi, edi
    jmp reg_scan_check
reg_scan:
    imul esi, edi, 76
    lea eax, [ebx+esi+0x424]
    push eax
    push ebp
    call host_PedSlotNamed
    pop ecx
    pop ecx
    test eax, eax
    jnz reg_known
    inc edi
reg_scan_check:
    CODE_NOPS_TO(0x503581)
    .byte 0x83, 0xFF, 0x0A                          // cmp edi, 10
    jl reg_scan
    .byte 0x83, 0xBB, 0x1C, 0x07, 0x00, 0x00, 0x0A  // cmp dword ptr [ebx+71Ch], 10: full
    jge reg_full
    xor eax, eax
    CODE_NOPS_TO(0x50359F)
reg_free_check:
    .byte 0x83, 0xF8, 0x0A                          // cmp eax, 10
    jge reg_full
    imul esi, eax, 76
    cmp byte ptr [ebx+esi+0x424], 0
    jne reg_got_free
    inc eax
    jmp reg_free_check
reg_known:
    mov ecx, [esp+24]
    mov [ebx+esi+0x468], ecx
    mov eax, edi
    jmp reg_done
reg_full:
    or eax, -1
reg_done:
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret 8
reg_got_free:
    mov edi, eax
    mov byte ptr [ebx+esi+0x424], 0
    lea edx, [ebx+esi+0x425]
    xor ecx, ecx
1:  mov al, [ebp+ecx]
    mov [edx+ecx], al
    test al, al
    jz 2f
    inc ecx
    cmp ecx, 63
    jb 1b
    mov byte ptr [edx+ecx], 0
2:  mov ecx, [esp+24]
    mov [ebx+esi+0x468], ecx
    mov dword ptr [ebx+esi+0x46C], 0
    CODE_NOPS_TO(0x503672)
    .byte 0x8B, 0x83, 0x1C, 0x07, 0x00, 0x00        // mov eax, [ebx+71Ch]
    inc eax
    CODE_NOPS_TO(0x50367B)
    .byte 0x89, 0x83, 0x1C, 0x07, 0x00, 0x00        // mov [ebx+71Ch], eax
    mov eax, edi
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret 8

// UnregisterModel: thiscall (slot); ret 4. The slot becomes free and the count one less.
CODE_AT(0x503690)
.globl _host_PedMgr_UnregisterModel
_host_PedMgr_UnregisterModel:
    mov eax, [esp+4]
    imul eax, eax, 76
    mov byte ptr [ecx+eax+0x424], 1
    CODE_NOPS_TO(0x5036A0)
    .byte 0x8B, 0x91, 0x1C, 0x07, 0x00, 0x00        // mov edx, [ecx+71Ch]
    test edx, edx
    jle 1f
    dec edx
1:  mov byte ptr [ecx+eax+0x425], 0
    mov dword ptr [ecx+eax+0x468], 0
    CODE_NOPS_TO(0x5036C2)
    .byte 0x89, 0x91, 0x1C, 0x07, 0x00, 0x00        // mov [ecx+71Ch], edx
    mov dword ptr [ecx+eax+0x46C], 0
    ret 4

// UnregisterAllModels: the object in EAX. The forty-write unrolled clear: the count, then each
// of the ten records free, nameless, no maximum, nobody wearing it.
CODE_AT(0x5036E0)
.globl _host_PedMgr_UnregisterAllModels
_host_PedMgr_UnregisterAllModels:
    .byte 0x33, 0xC9                                // xor ecx, ecx
    .byte 0x89, 0x88                                // mov [eax+71Ch], ecx
    .long 0x71C
    .byte 0xB2, 0x01                                // mov dl, 1
    .irp i, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9
    .byte 0x88, 0x90                                // mov [eax+R], dl
    .long 0x424 + 76 * \i
    .byte 0x88, 0x88                                // mov [eax+R+1], cl
    .long 0x425 + 76 * \i
    .byte 0x89, 0x88                                // mov [eax+R+44h], ecx
    .long 0x468 + 76 * \i
    .byte 0x89, 0x88                                // mov [eax+R+48h], ecx
    .long 0x46C + 76 * \i
    .endr
    .byte 0xC3                                      // ret

// SwitchModelGroup: the manager in EAX, the new group id on the stack; ret 4. Every model's
// maximum drops to 0, the group's models are registered (each one's maximum back), and the
// models the new group does not hold and nobody wears are unregistered.
CODE_AT(0x5037E0)
.globl _host_PedMgr_SwitchModelGroup
_host_PedMgr_SwitchModelGroup:
    .byte 0x8B, 0x54, 0x24, 0x04                    // mov edx, [esp+4]: the group
    .byte 0x53                                      // push ebx
    mov ebx, eax
    mov [ebx+0x2368], edx                           // mCurrGroupID
    lea eax, [ebx+0x468]
    CODE_NOPS_TO(0x5037F9)
    .byte 0xB9, 0x0A, 0x00, 0x00, 0x00              // mov ecx, 10
1:  mov dword ptr [eax], 0
    add eax, 76
    dec ecx
    jnz 1b
    imul edx, edx, 724
    CODE_NOPS_TO(0x503812)
    .byte 0x8B, 0x84, 0x1A, 0x20, 0x07, 0x00, 0x00  // mov eax, [edx+ebx+720h]: its model count
    .byte 0x55                                      // push ebp
    .byte 0x56                                      // push esi
    .byte 0x8D, 0x2C, 0x1A                          // lea ebp, [edx+ebx]
    .byte 0x57                                      // push edi
    .byte 0x33, 0xFF                                // xor edi, edi
    .byte 0x85, 0xC0                                // test eax, eax
    .byte 0x7E, 0x23                                // jle 503848h
    .byte 0x8D, 0xB5, 0x24, 0x07, 0x00, 0x00        // lea esi, [ebp+724h]: its first model
    .byte 0xEB, 0x03                                // jmp 503830h
    .byte 0x8D, 0x49, 0x00                          // lea ecx, [ecx+0]
sw_register:                                        // 503830h
    push dword ptr [esi+68]
    push esi
    mov ecx, ebx
    call _host_PedMgr_RegisterModel
    inc edi
    add esi, 72
    cmp edi, [ebp+0x720]
    jl sw_register
    CODE_NOPS_TO(0x503848)
    xor esi, esi
    jmp sw_check
sw_next:
    inc esi
    CODE_NOPS_TO(0x503862)
sw_check:
    .byte 0x83, 0xFE, 0x0A                          // cmp esi, 10
    jge sw_done
    imul eax, esi, 76
    cmp byte ptr [ebx+eax+0x424], 0
    jne sw_next
    cmp dword ptr [ebx+eax+0x468], 0
    jne sw_next
    cmp dword ptr [ebx+eax+0x46C], 0
    jne sw_next
    push esi
    mov ecx, ebx
    call _host_PedMgr_UnregisterModel
    jmp sw_next
sw_done:
    pop edi
    pop esi
    pop ebp
    pop ebx
    ret 4

// FindModelIndex: thiscall (name); ret 4. EAX the registered slot of that name, -1 for none.
CODE_AT(0x5038A0)
.globl _host_PedMgr_FindModelIndex
_host_PedMgr_FindModelIndex:
    push ebx
    push edi
    push ebp
    mov ebx, ecx
    mov edi, [esp+16]
    xor ebp, ebp
    jmp fm_check
fm_loop:
    imul eax, ebp, 76
    lea eax, [ebx+eax+0x424]
    push eax
    push edi
    call host_PedSlotNamed
    pop ecx
    pop ecx
    test eax, eax
    jnz fm_found
    inc ebp
fm_check:
    CODE_NOPS_TO(0x5038C5)
    .byte 0x83, 0xFD, 0x0A                          // cmp ebp, 10
    jl fm_loop
    or eax, -1
    jmp fm_out
fm_found:
    mov eax, ebp
fm_out:
    pop ebp
    pop edi
    pop ebx
    ret 4

// SetModelGroup: cdecl (manager, group id, group record). The record's count and models go
// into mModelGroups[id]; its entries past the count are cleared.
CODE_AT(0x5038E0)
.globl _host_PedMgr_SetModelGroup
_host_PedMgr_SetModelGroup:
    push esi
    push edi
    push ebx
    push ebp
    mov eax, [esp+20]                               // the manager
    imul esi, [esp+24], 724                         // the group's offset
    mov ebx, [esp+28]                               // the record
    mov ecx, [ebx]
    CODE_NOPS_TO(0x5038F8)
    .byte 0x89, 0x8C, 0x06, 0x20, 0x07, 0x00, 0x00  // mov [esi+eax+720h], ecx: numModels
    mov ebp, esi
    imul edx, ecx, 72
    CODE_NOPS_TO(0x50390E)
    .byte 0x8D, 0xB4, 0x06, 0x24, 0x07, 0x00, 0x00  // lea esi, [esi+eax+724h]: its models
    mov edi, esi
    lea esi, [ebx+4]
    mov ecx, edx
    shr ecx, 2
    rep movsd
    lea ecx, [ebp+edx]
    mov ebx, 720
    sub ebx, edx
    shr ebx, 2
    CODE_NOPS_TO(0x50396D)
    .byte 0x8D, 0x84, 0x01, 0x24, 0x07, 0x00, 0x00  // lea eax, [ecx+eax+724h]: the entries past them
    xchg eax, edi
    mov ecx, ebx
    xor eax, eax
    rep stosd
    pop ebp
    pop ebx
    pop edi
    pop esi
    ret

// A pedestrian leaves the street: its record is found by a walk of the pool. thiscall (the
// pedestrian); ret 4.
CODE_AT(0x503980)
.globl _host_Peds_Release
_host_Peds_Release:
    push ebx
    push esi
    push edi
    mov esi, ecx
    mov ebx, [esp+16]
    mov edx, esi
    CODE_NOPS_TO(0x5039A2)
    .byte 0x81, 0xC2, 0x0C, 0x02, 0x00, 0x00        // add edx, 20Ch: the pool
    xor ecx, ecx
1:  cmp [edx], ebx
    je 2f
    add edx, 76
    inc ecx
    CODE_NOPS_TO(0x5039B7)
    .byte 0x83, 0xF9, 0x07                          // cmp ecx, 7
    jl 1b
    xor edx, edx
2:  push edx
    push ebx
    push esi
    POP_CALL(3)                                     // off the street: its character, the active list
    add esp, 12
    pop edi
    pop esi
    pop ebx
    ret 4

// cdecl (name, model record): EAX 1 when the record is registered (free byte 0) under exactly
// that name (63 characters compared).
CODE_AT(0x503A40)
host_PedSlotNamed:
    push esi
    push edi
    mov esi, [esp+12]
    mov edi, [esp+16]
    xor eax, eax
    cmp byte ptr [edi], 0
    jne 3f
    inc edi
    xor ecx, ecx
1:  mov al, [esi+ecx]
    cmp al, [edi+ecx]
    jne 3f
    test al, al
    jz 2f
    inc ecx
    cmp ecx, 63
    jb 1b
2:  mov eax, 1
    pop edi
    pop esi
    ret
3:  xor eax, eax
    pop edi
    pop esi
    ret

// Only in a build with one more reach of the counter through the object (--missed-site): the
// number on the street kept at +0x71C. thiscall.
CODE_AT(0x503AC0)
.globl _host_Peds_NoteActive
_host_Peds_NoteActive:
    mov eax, [ecx+0x1F4]
    mov [ecx+0x71C], eax
    ret

// The manager's step: the records' clocks, who leaves, and one more pedestrian placed when a
// record is free. thiscall (ms); ret 4.
CODE_AT(0x503B00)
.globl _host_PedestrianManager_Update
_host_PedestrianManager_Update:
    push esi
    push edi
    mov esi, ecx
    push dword ptr [esp+12]
    mov ecx, esi
    call host_Peds_TickTimers
    push dword ptr [esp+12]
    push esi
    POP_CALL(6)                                     // who leaves (through _host_Peds_Release)
    add esp, 8
    mov ecx, esi
    call _host_Peds_FindFree
    test eax, eax
    jz 1f
    mov edi, eax
    sub esp, 16                                     // the place: x, y, z, the path
    mov eax, esp
    push eax
    push esi
    POP_CALL(5)                                     // where, on which path; 0: nowhere
    add esp, 8
    test eax, eax
    jz 2f
    push dword ptr [esp+8]
    push dword ptr [esp+8]
    push dword ptr [esp+8]
    push dword ptr [esp+24]
    push edi
    mov ecx, esi
    call _host_ActivatePed
2:  add esp, 16
1:  pop edi
    pop esi
    ret 4

// MakeResident: cdecl (manager, model slot). The model is among the resident models (+0x236C,
// 12-byte entries, its name's uid first; the count at +0x239C), or joins them while fewer than
// MAX_MODELS_IN_USE (4) are; AL 0 when the table is full without it.
CODE_AT(0x503F90)
.globl _host_PedMgr_MakeResident
_host_PedMgr_MakeResident:
    push dword ptr [esp+8]
    push dword ptr [esp+8]
    POP_CALL(16)                                    // 1: resident, or room was made
    add esp, 8
    test eax, eax
    jnz 1f
    CODE_NOPS_TO(0x503FB1)
    .byte 0x32, 0xC0                                // xor al, al: not allowed on the street
    ret
1:  mov al, 1
    ret

// How many on the street wear the model named (8 characters compared). thiscall (the name);
// ret 4.
CODE_AT(0x504000)
.globl _host_Peds_CountWearing
_host_Peds_CountWearing:
    push ebx
    push esi
    push edi
    push ebp
    sub esp, 0x14
    mov esi, ecx
    mov edi, [esp+0x28]
    xor ebx, ebx
    CODE_NOPS_TO(0x504020)
    .byte 0x8D, 0xAE, 0x14, 0x02, 0x00, 0x00        // lea ebp, [esi+214h]: the records' model names
    .byte 0xC7, 0x44, 0x24, 0x10, 0x07, 0x00, 0x00, 0x00  // mov dword ptr [esp+10h], 7
1:  mov eax, [ebp-8]
    test eax, eax
    jz 2f
    cmp byte ptr [eax+4], 0
    je 2f
    mov eax, [ebp]
    cmp eax, [edi]
    jne 2f
    mov eax, [ebp+4]
    cmp eax, [edi+4]
    jne 2f
    inc ebx
2:  add ebp, 76
    dec dword ptr [esp+0x10]
    jnz 1b
    mov eax, ebx
    add esp, 0x14
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret 4

// ---------------- the CoinManager (caps.cpp): 44 bytes a coin, its array at +0x1C, the coins
// placed a word at +0x20. A coin holds its id at +0 (0: none) and, once its array is made, the
// free mark at +0x28. Each walk below (thiscall, ECX the manager) answers in EAX the coins it
// met that are placed and marked; each bounds itself by one of the ten operands of the pool.
#define COIN_MARK 0x4E494F43

// Its array allocated (ECX the manager): the size pushed, then every coin marked.
CODE_AT(0x505460)
.globl _host_CoinManager_Allocate
_host_CoinManager_Allocate:
    push esi
    mov esi, ecx
    mov word ptr [esi+0x20], 0
    CODE_NOPS_TO(0x505472)
    .byte 0x68, 0x60, 0x22, 0x00, 0x00              // push 2260h: 200 coins of 44 bytes
    CAPS_CALL(4)                                    // the stand-in's side allocates them: EAX
    add esp, 4
    mov [esi+0x1C], eax
    CODE_NOPS_TO(0x505489)
    .byte 0xBA, 0xC8, 0x00, 0x00, 0x00              // mov edx, 200: the coins marked free
1:  mov dword ptr [eax+0x28], COIN_MARK
    add eax, 44
    dec edx
    jnz 1b
    pop esi
    ret

// A coin placed (ECX the manager, the coin's id on the stack): EAX 1 when the pool took it,
// 0 when it was full and the coin went straight to the player's counter.
CODE_AT(0x505510)
.globl _host_CoinManager_Place
_host_CoinManager_Place:
    push esi
    mov esi, ecx
    jmp 1f
2:  movzx eax, word ptr [esi+0x20]
    imul eax, eax, 44
    add eax, [esi+0x1C]
    mov edx, [esp+8]
    mov [eax], edx
    inc word ptr [esi+0x20]
    mov eax, 1
    pop esi
    ret 4
3:  inc dword ptr [_standin_coins_to_counter]
    xor eax, eax
    pop esi
    ret 4
1:  CODE_NOPS_TO(0x505550)
    .byte 0x66, 0x81, 0x7E, 0x20, 0xC8, 0x00        // cmp word ptr [esi+20h], 200
    jb 2b
    jmp 3b

// The coins walked by index, EBP the count.
CODE_AT(0x505569)
.globl _host_CoinManager_WalkByIndex
_host_CoinManager_WalkByIndex:
    push ebp
    push esi
    mov esi, [ecx+0x1C]
    CODE_NOPS_TO(0x505570)
    .byte 0xBD, 0xC8, 0x00, 0x00, 0x00              // mov ebp, 200
    xor eax, eax
1:  cmp dword ptr [esi], 0
    je 2f
    cmp dword ptr [esi+0x28], COIN_MARK
    jne 2f
    inc eax
2:  add esi, 44
    dec ebp
    jnz 1b
    pop esi
    pop ebp
    ret

// The CoinManager's update, cdecl (manager, elapsed ms): the collected coins fly on towards the
// player (particles.cpp moves them), the step in seconds beside the ms.
CODE_AT(0x505810)
.globl _host_CoinManager_Update
_host_CoinManager_Update:
    .byte 0x83, 0xEC, 0x48                          // sub esp, 48h
    .byte 0xDB, 0x44, 0x24, 0x50                    // fild dword ptr [esp+50h]: the elapsed ms
    .byte 0x8B, 0x44, 0x24, 0x4C                    // mov eax, [esp+4Ch]: the manager
.globl _host_CoinManager_Update_Scale
_host_CoinManager_Update_Scale:
    .byte 0xD8, 0x0D, 0x04, 0x7C, 0x61, 0x00        // fmul dword ptr [617C04h]: 0.001, in seconds
    fstp dword ptr [esp]
    push dword ptr [esp]                            // the seconds
    push dword ptr [esp+0x54]                       // the ms
    push eax                                        // the manager
    PARTICLE_CALL(0)
    add esp, 12
    add esp, 0x48
    ret

// The coins walked by byte offset, EBP the offset.
CODE_AT(0x505A00)
.globl _host_CoinManager_WalkEbp
_host_CoinManager_WalkEbp:
    push ebp
    mov ecx, [ecx+0x1C]
    xor eax, eax
    xor ebp, ebp
    jmp 2f
1:  cmp dword ptr [ecx+ebp], 0
    je 3f
    cmp dword ptr [ecx+ebp+0x28], COIN_MARK
    jne 3f
    inc eax
3:  add ebp, 44
2:  CODE_NOPS_TO(0x505A39)
    .byte 0x81, 0xFD, 0x60, 0x22, 0x00, 0x00        // cmp ebp, 2260h
    jb 1b
    pop ebp
    ret

// The same, EDI the offset.
CODE_AT(0x505D70)
.globl _host_CoinManager_WalkEdi
_host_CoinManager_WalkEdi:
    push edi
    mov ecx, [ecx+0x1C]
    xor eax, eax
    xor edi, edi
    jmp 2f
1:  cmp dword ptr [ecx+edi], 0
    je 3f
    cmp dword ptr [ecx+edi+0x28], COIN_MARK
    jne 3f
    inc eax
3:  add edi, 44
2:  CODE_NOPS_TO(0x505DAA)
    .byte 0x81, 0xFF, 0x60, 0x22, 0x00, 0x00        // cmp edi, 2260h
    jb 1b
    pop edi
    ret

// The same, EDX the offset counted from 132 bytes before the array, so its bound is 132 more.
CODE_AT(0x5062A0)
.globl _host_CoinManager_WalkEdx
_host_CoinManager_WalkEdx:
    mov ecx, [ecx+0x1C]
    sub ecx, 132
    xor eax, eax
    mov edx, 132
    jmp 2f
1:  cmp dword ptr [ecx+edx], 0
    je 3f
    cmp dword ptr [ecx+edx+0x28], COIN_MARK
    jne 3f
    inc eax
3:  add edx, 44
2:  CODE_NOPS_TO(0x5062D2)
    .byte 0x81, 0xFA, 0xE4, 0x22, 0x00, 0x00        // cmp edx, 22E4h
    jb 1b
    ret

// ---------------- the game's saves: slot files in the game folder (game.cpp).

// The coins' render (reached by its call at 0x4AAD2F), the CoinManager in EBX: while coins are
// placed (+20h) and not all gone (+24h), the counter at 6C845Ch steps down by one a render down
// to 0, and the stand-in's side draws the coins where they stand (particles.cpp).
CODE_AT(0x5062F0)
.globl _host_DrawCoins
_host_DrawCoins:
    .byte 0x0F, 0xBF, 0x43, 0x20                    // movsx eax, word ptr [ebx+20h]: coins placed
    .byte 0x0F, 0xBF, 0x4B, 0x24                    // movsx ecx, word ptr [ebx+24h]: coins gone
.globl _host_DrawCoins_Sub
_host_DrawCoins_Sub:
    .byte 0x2B, 0xC1                                // sub eax, ecx
    .byte 0x83, 0xEC, 0x64                          // sub esp, 64h
    .byte 0x85, 0xC0                                // test eax, eax
    .byte 0x0F, 0x8E                                // jle: nothing to draw
    .long host_DrawCoins_Done - . - 4
    mov edx, dword ptr [_host_CoinCounter]
    test edx, edx
    jle 2f
    dec edx
    mov dword ptr [_host_CoinCounter], edx
2:  push ebx
    PARTICLE_CALL(1)
    add esp, 4
host_DrawCoins_Done:
    inc dword ptr [_host_entcost_span_calls + 4 * 17]
    add esp, 0x64
    ret

// The coins listed to be drawn: walked by offset in EAX, then the draw list's size pushed with
// the count for the stand-in's side, which draws as many as the list holds (EAX).
CODE_AT(0x5064A0)
.globl _host_CoinManager_ListForDraw
_host_CoinManager_ListForDraw:
    mov ecx, [ecx+0x1C]
    xor edx, edx
    xor eax, eax
    jmp 2f
1:  cmp dword ptr [ecx+eax], 0
    je 3f
    cmp dword ptr [ecx+eax+0x28], COIN_MARK
    jne 3f
    inc edx
3:  add eax, 44
2:  CODE_NOPS_TO(0x5064C9)
    .byte 0x3D, 0x60, 0x22, 0x00, 0x00              // cmp eax, 2260h
    nop
    jb 1b
    push edx
    CODE_NOPS_TO(0x5064E7)
    .byte 0x68, 0xC8, 0x00, 0x00, 0x00              // push 200: the draw list's size
    CAPS_CALL(5)                                    // (size, coins met): the coins drawn
    add esp, 8
    ret

// The HUD's coin element, cdecl (element): while it is shown (+8) it runs into the coin's x
// bound below (its return address pushed, ECX the CoinManager), then steps its signed 16-bit
// counter (+26h) down by one a call down to 0 and scales its glint's radius (+2Ch) by the radial
// scale at 617C88h into +30h.
CODE_AT(0x506580)
.globl _host_HudCoinElement
_host_HudCoinElement:
    .byte 0x8B, 0x4C, 0x24, 0x04                    // mov ecx, [esp+4]: the element
    .byte 0x8B, 0x41, 0x08                          // mov eax, [ecx+8]: shown
    .byte 0x83, 0xEC, 0x74                          // sub esp, 74h
.globl _host_HudCoinElement_Test
_host_HudCoinElement_Test:
    .byte 0x85, 0xC0                                // test eax, eax
    .byte 0x0F, 0x84, 0x2A, 0x04, 0x00, 0x00        // je 5069BCh
    push offset host_HudCoinElement_Bounded
    mov ecx, dword ptr [_host_CoinManager]
    CODE_NOPS_TO(0x5065A0)

// The coin's x bound in HUDRender, ECX the CoinManager: a coin right of the bound is not drawn.
// The stand-in's side hears the x drawn, or nothing drawn.
.globl _host_CoinManager_Bound
_host_CoinManager_Bound:
    test ecx, ecx
    jz 2f
    nop
    .byte 0xD9, 0x41, 0x28                          // fld dword ptr [ecx+28h]: the coin's x
    .byte 0xD8, 0x1D, 0xF4, 0x7B, 0x61, 0x00        // fcomp dword ptr [617BF4h]: the bound
    fnstsw ax
    push 0
    test ah, 0x41
    jz 1f
    mov dword ptr [esp], 1
1:  push dword ptr [ecx+0x28]
    HUD_CALL(5)
    add esp, 8
2:  ret

// The coin element on from its bound.
host_HudCoinElement_Bounded:
    mov ecx, [esp+0x78]
    cmp word ptr [ecx+0x26], 0
    jle 1f
    dec word ptr [ecx+0x26]
1:  fld dword ptr [ecx+0x2C]
    CODE_NOPS_TO(0x506799)
.globl _host_HudCoinElement_Glint
_host_HudCoinElement_Glint:
    .byte 0xD8, 0x0D, 0x88, 0x7C, 0x61, 0x00        // fmul dword ptr [617C88h]: the glint's radial scale
    fstp dword ptr [ecx+0x30]
    jmp host_HudCoinElement_End

// The coins walked by offset, ESI the offset.
CODE_AT(0x506920)
.globl _host_CoinManager_WalkEsi
_host_CoinManager_WalkEsi:
    push esi
    mov ecx, [ecx+0x1C]
    xor eax, eax
    xor esi, esi
    jmp 2f
1:  cmp dword ptr [ecx+esi], 0
    je 3f
    cmp dword ptr [ecx+esi+0x28], COIN_MARK
    jne 3f
    inc eax
3:  add esi, 44
2:  CODE_NOPS_TO(0x506953)
    .byte 0x81, 0xFE, 0x60, 0x22, 0x00, 0x00        // cmp esi, 2260h
    jb 1b
    pop esi
    ret

CODE_AT(0x5069BC)
host_HudCoinElement_End:
    add esp, 0x74
    ret

// Sparkle::Init at a level load: the pool's count set to the game's 150 in the sparkle manager
// (6C844Ch, +8), then its array of 44-byte entries allocated by that count (particles.cpp).
CODE_AT(0x506AF0)
.globl _host_Sparkle_Init
_host_Sparkle_Init:
    push esi
    push edi
    mov esi, dword ptr [_host_SparkleManager]
    mov word ptr [esi+8], 150
    CODE_NOPS_TO(0x506B01)
    .byte 0x0F, 0xB7, 0x7E, 0x08                    // movzx edi, word ptr [esi+8]: the count
.globl _host_Sparkle_Init_Count
_host_Sparkle_Init_Count:
    .byte 0x8B, 0xC7                                // mov eax, edi
    .byte 0x6B, 0xC0, 0x2C                          // imul eax, eax, 2Ch
    push edi
    push eax
    PARTICLE_CALL(2)
    add esp, 8
    mov [esi], eax
    pop edi
    pop esi
    ret

// A gag's sparkle round, stdcall (two parameters, the gag), EAX and ECX the gag's objects; ret 0Ch.
CODE_AT(0x506DD0)
.globl _host_Gag_SparkleRound
_host_Gag_SparkleRound:
    .byte 0x53                                      // push ebx
    .byte 0x56                                      // push esi
.globl _host_Gag_SparkleRound_Mov
_host_Gag_SparkleRound_Mov:
    .byte 0x8B, 0xD8                                // mov ebx, eax
    .byte 0x8B, 0xF1                                // mov esi, ecx
    call host_Gag_Spawn
    pop esi
    pop ebx
    ret 12
host_Gag_Spawn:
    push dword ptr [esp+24]                         // the gag
    push esi
    push ebx
    PARTICLE_CALL(3)
    add esp, 12
    ret

// A wreck's sparks, stdcall (car, two parameters); ret 0Ch.
CODE_AT(0x506FD0)
.globl _host_Sparks
_host_Sparks:
    push dword ptr [esp+4]
    CAR_CALL(kCarSparks)
    add esp, 4
    ret 12
// The function's other end, where its error path returns (never taken here).
CODE_NOPS_TO(0x50716F)
    .byte 0xC2, 0x0C, 0x00                          // ret 0Ch

// AddSmoke, stdcall (sparkle manager, car, velocity: three floats, intensity); ret 10h: a puff
// when the intensity is above the host's constant at 617BE8h (particles.cpp spawns it).
CODE_AT(0x5078A0)
.globl _host_AddSmoke
_host_AddSmoke:
    .byte 0xD9, 0x44, 0x24, 0x10                    // fld dword ptr [esp+10h]: the intensity
.globl _host_AddSmoke_Sub
_host_AddSmoke_Sub:
    .byte 0x83, 0xEC, 0x20                          // sub esp, 20h
    .byte 0xD8, 0x1D, 0xE8, 0x7B, 0x61, 0x00        // fcomp dword ptr [617BE8h]
    .byte 0xDF, 0xE0                                // fnstsw ax
    test ah, 0x41
    jnz 1f
    push dword ptr [esp+0x2C]                       // the velocity
    push dword ptr [esp+0x2C]                       // the car
    PARTICLE_CALL(4)
    add esp, 8
1:  add esp, 0x20
    ret 16

// The sparkles' update, ESI the sparkle manager, EAX the elapsed ms (unsigned).
CODE_AT(0x507C30)
.globl _host_Sparkle_Update
_host_Sparkle_Update:
    .byte 0x83, 0xEC, 0x0C                          // sub esp, 0Ch
.globl _host_Sparkle_Update_Test
_host_Sparkle_Update_Test:
    .byte 0x85, 0xC0                                // test eax, eax
    .byte 0x89, 0x44, 0x24, 0x08                    // mov [esp+8], eax
    .byte 0xDB, 0x44, 0x24, 0x08                    // fild dword ptr [esp+8]
    .byte 0x55                                      // push ebp
    .byte 0x7D, 0x06                                // jge: below 2^31
    .byte 0xD8, 0x05                                // fadd dword ptr [2^32]
    .long _host_TwoTo32
    fstp dword ptr [esp+4]
    push dword ptr [esp+0x0C]                       // the ms
    push esi
    PARTICLE_CALL(5)
    add esp, 8
    pop ebp
    add esp, 0x0C
    ret

// The sparkles' draw (reached by its call at 0x4AAD70).
CODE_AT(0x507DA0)
.globl _host_DrawSparkles
_host_DrawSparkles:
    inc dword ptr [_host_entcost_span_calls + 4 * 19]
    ret

// ---------------- the ParkedCarManager (0x6C8444): each level's free car, parked at a locator. The
// manager's free-car state is +0xE8..+0x11F (the locator's name at its start, the vehicle at
// +0x10C, the model's pair of dwords at +0x114, the locator at +0x11C), its flag at +0x120 (the
// car's model loads on demand), the event it handled last at +0x0C. Its method tables are at
// 0x6077D0 (the level end, HandleEvent) and 0x6077C8 (its second base at +4: a model load
// finished). The stand-in's side (freecars.cpp) records what each function did.
CODE_AT(0x508F40)
.globl _host_GetParkedCarManager
_host_GetParkedCarManager:
    CODE_NOPS_TO(0x508F46)
    .byte 0xA1                                      // mov eax, [6C8444h]
    .long _host_ParkedCarManager
    ret

// HandleEvent, this-call (event, data), ret 8: the free car hears events 97, 303 and 312, each
// once (not the event it handled last).
CODE_AT(0x508FE0)
.globl _host_ParkedCarManager_HandleEvent
_host_ParkedCarManager_HandleEvent:
    .byte 0x8B, 0x44, 0x24, 0x04                    // mov eax, [esp+4]: the event
    .byte 0x83, 0xEC, 0x28                          // sub esp, 28h
    .byte 0x53, 0x55                                // push ebx; push ebp
    .byte 0x83, 0xC0, 0x9F                          // add eax, -61h: from event 97
    cmp eax, 0
    je 1f
    cmp eax, 303 - 97
    je 1f
    cmp eax, 312 - 97
    jne 2f
1:  mov ebx, ecx
    add eax, 97
    cmp eax, dword ptr [ebx+0x0C]
    je 2f
    mov dword ptr [ebx+0x0C], eax
    push dword ptr [esp+0x38]                       // the data
    push eax
    push ebx
    FREECAR_CALL(kFreeCarEvent)
    add esp, 12
2:  pop ebp
    pop ebx
    add esp, 0x28
    ret 8

// The model load finished, this-call on the manager's second base (+4), one argument (the
// load), ret 4: the car made from the model the pair at +0x114 names, unless one is parked.
CODE_AT(0x5097E0)
.globl _host_ParkedCarManager_ModelLoaded
_host_ParkedCarManager_ModelLoaded:
    .byte 0x56, 0x57                                // push esi; push edi
    .byte 0x83, 0xEC, 0x08                          // sub esp, 8
    .byte 0x8B, 0xF1                                // mov esi, ecx
    .byte 0x8B, 0xC4                                // mov eax, esp
    .byte 0x8D, 0x8E, 0x10, 0x01, 0x00, 0x00        // lea ecx, [esi+110h]: the pair
    mov edi, dword ptr [esp+20]                     // the load
    lea edx, [esi-4]                                // the manager
    push edi
    push ecx
    push edx
    FREECAR_CALL(kFreeCarLoaded)
    add esp, 12
    add esp, 8
    pop edi
    pop esi
    ret 4

// AddFreeCar: the locator's name in ECX, the manager in EDX, the locator pushed; ret 4. The name
// copied into the state; with no car yet and the flag set, the level's free-car model asked for;
// the locator held in place of the one before.
CODE_AT(0x5099D0)
.globl _host_ParkedCarManager_AddFreeCar
_host_ParkedCarManager_AddFreeCar:
    .byte 0x83, 0xEC, 0x54                          // sub esp, 54h
    .byte 0xA1                                      // mov eax, [6491A0h]
    .long _host_SecurityCookie
    .byte 0x33, 0x44, 0x24, 0x54                    // xor eax, [esp+54h]: the return address
    mov dword ptr [esp+0x50], eax
    push ebx
    push esi
    push edi
    push ebp
    CODE_NOPS_TO(0x5099E7)
    .byte 0x8B, 0xD9                                // mov ebx, ecx: the name
    .byte 0x8B, 0xF2                                // mov esi, edx: the manager
    mov ebp, dword ptr [esp+0x68]                   // the locator
    push ebp
    push esi
    push ebx
    FREECAR_CALL(kFreeCarAddBegins)
    add esp, 12
    CODE_NOPS_TO(0x509A04)
    .byte 0x8A, 0x86, 0x20, 0x01, 0x00, 0x00        // mov al, [esi+120h]
    mov byte ptr [esp+16], al
    CODE_NOPS_TO(0x509A12)
    .byte 0x8B, 0x86, 0x0C, 0x01, 0x00, 0x00        // mov eax, [esi+10Ch]: the car so far
    mov dword ptr [esp+20], eax
    mov eax, dword ptr [esi+0x11C]                  // the locator so far
    mov dword ptr [esp+24], eax
    CODE_NOPS_TO(0x509A4C)
    .byte 0x8D, 0x86, 0xE8, 0x00, 0x00, 0x00        // lea eax, [esi+0E8h]: the name, 35 characters
    xor ecx, ecx
1:  mov dl, byte ptr [ebx+ecx]
    mov byte ptr [eax+ecx], dl
    test dl, dl
    jz 2f
    inc ecx
    cmp ecx, 35
    jb 1b
    mov byte ptr [eax+ecx], 0
2:  cmp dword ptr [esp+20], 0
    jne 3f
    cmp byte ptr [esp+16], 0
    je 3f
    mov ecx, dword ptr [_standin_freecar_model]
    CODE_NOPS_TO(0x509A87)
    .byte 0x89, 0x8E, 0x14, 0x01, 0x00, 0x00        // mov [esi+114h], ecx
    mov ecx, dword ptr [_standin_freecar_model+4]
    mov dword ptr [esi+0x118], ecx
    push esi
    FREECAR_CALL(kFreeCarLoadRequest)
    add esp, 4
3:  CODE_NOPS_TO(0x509AB7)
    .byte 0x89, 0xAE, 0x1C, 0x01, 0x00, 0x00        // mov [esi+11Ch], ebp
    push ebp
    push dword ptr [esp+28]                         // the locator before
    push esi
    FREECAR_CALL(kFreeCarAddEnds)
    add esp, 12
    mov ecx, dword ptr [esp+0x60]
    xor ecx, dword ptr [esp+0x64]
    cmp ecx, dword ptr [_host_SecurityCookie]
    jne host_CookieSpoiled
    pop ebp
    pop edi
    pop esi
    pop ebx
    add esp, 0x54
    CODE_NOPS_TO(0x509AFB)
    .byte 0xC2, 0x04, 0x00                          // ret 4

// RemoveFreeCar, the manager in EBX: the car and the locator let go.
CODE_AT(0x509B00)
.globl _host_ParkedCarManager_RemoveFreeCar
_host_ParkedCarManager_RemoveFreeCar:
    .byte 0x55, 0x56                                // push ebp; push esi
    .byte 0x8B, 0xB3, 0x0C, 0x01, 0x00, 0x00        // mov esi, [ebx+10Ch]: the car
    push esi
    push ebx
    FREECAR_CALL(kFreeCarRemove)
    add esp, 8
    pop esi
    pop ebp
    ret

// The level's end, this-call, one argument, ret 4: the free car removed, then the rest.
CODE_AT(0x509DD0)
.globl _host_ParkedCarManager_LevelEnd
_host_ParkedCarManager_LevelEnd:
    .byte 0x56                                      // push esi
    .byte 0x8B, 0xF1                                // mov esi, ecx
    .byte 0xE8                                      // call 509DF0h
    .long 0x509DF0 - 0x509DD8
    push esi
    FREECAR_CALL(kFreeCarLevelEnded)
    add esp, 4
    pop esi
    ret 4
CODE_AT(0x509DF0)
host_ParkedCarManager_RemoveOwn:
    push ebx
    mov ebx, esi
    cmp dword ptr [ebx+0x10C], 0
    jne 1f
    cmp dword ptr [ebx+0x11C], 0
    je 2f
1:  call _host_ParkedCarManager_RemoveFreeCar
2:  pop ebx
    ret

// ---------------- the persistence of breakable props. The persistence manager's first byte is the
// sector being loaded; the sector table (0x64A5A8, 4 bytes a sector) holds each sector's key
// (the word at +0) and its next object's index + 1 (the byte at +2); the character sheet's
// presence bits (+0x16C4, 16 bytes a sector, a bit an object) say which objects stand. The
// stand-in's side (props.cpp) names the key of a prop's sector, or none for a prop without
// persistence.
CODE_AT(0x50B6D0)
.globl _host_GetPersistenceManager
_host_GetPersistenceManager:
    .byte 0xA1
    .long _host_PersistenceManager
    ret

// stdcall (manager, the prop's hash, its type's hash), ret 14h: AX -1 without persistence,
// sector * 256 + index for a prop that stands, -2 for one the save marks smashed.
CODE_AT(0x50B780)
.globl _host_GetPersistenceValue
_host_GetPersistenceValue:
    .byte 0x83, 0xEC, 0x08                          // sub esp, 8
    .byte 0x53                                      // push ebx
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0x6C, 0x24, 0x14                    // mov ebp, [esp+14h]: the manager
    push esi
    lea eax, [esp+0x1C]                             // the two hashes
    push eax
    PROPS_CALL(kPropsSectorKey)
    add esp, 4
    cmp eax, -1
    je persist_none
    mov ecx, eax                                    // CX the sector's key
    movzx esi, byte ptr [ebp]                       // the sector
    mov eax, esi
    CODE_NOPS_TO(0x50B7B5)
    .byte 0x66, 0x39, 0x0C, 0x85                    // cmp [eax*4+64A5A8h], cx
    .long _host_SectorTable
    jne persist_none                                // a sector this load does not know
    inc byte ptr [_host_SectorTable + 2 + esi*4]    // the sector's next object
    CODE_NOPS_TO(0x50B7E2)
    .byte 0x8A, 0x0C, 0xB5                          // mov cl, [esi*4+64A5AAh]
    .long _host_SectorTable + 2
    dec cl                                          // the object's index
    movzx ecx, cl
    push ecx
    push ecx
    push esi
    call _host_GetCharacterSheetManager
    push eax
    call _host_IsPropPresent
    add esp, 12
    pop ecx
    test al, al
    jz persist_smashed
    mov eax, esi
    shl eax, 8
    or eax, ecx
    jmp persist_out
persist_none:
    or eax, -1
persist_out:
    pop esi
    pop ebp
    pop ebx
    add esp, 8
    ret 0x14
    CODE_NOPS_TO(0x50B822)
persist_smashed:
    pop esi
    pop ebp
    .byte 0xB8, 0xFE, 0xFF, 0xFF, 0xFF              // mov eax, -2 (0x50B824)
    .byte 0x5B                                      // pop ebx
    .byte 0x83, 0xC4, 0x08                          // add esp, 8
    .byte 0xC2, 0x14, 0x00                          // ret 14h

// cdecl (sheet, sector, index): AL 1 when the object stands.
CODE_AT(0x50B8F0)
.globl _host_IsPropPresent
_host_IsPropPresent:
    mov eax, dword ptr [esp+8]
    shl eax, 4                                      // 16 bytes a sector
    mov edx, dword ptr [esp+12]
    shr edx, 3
    add edx, dword ptr [esp+4]
    CODE_NOPS_TO(0x50B903)
    .byte 0x8A, 0x84, 0x10, 0xC4, 0x16, 0x00, 0x00  // mov al, [eax+edx+16C4h]
    mov ecx, dword ptr [esp+12]
    and ecx, 7
    shr al, cl
    and al, 1
    ret

// The GameDataManager.
CODE_AT(0x50B9C0)
.globl _host_GetGameDataManager
_host_GetGameDataManager:
    .byte 0xA1
    .long _host_GameDataManager
    ret

// The load of a slot, EBX the slot 0..7: AL 1 when it loaded, 0 when it refused the file and
// kept the game as it was. Keeps EBX, ESI, EDI and EBP.
CODE_AT(0x50BBF0)
.globl _host_LoadGame
_host_LoadGame:
    .byte 0x81, 0xEC, 0x08, 0x01, 0x00, 0x00        // sub esp, 0x108
    .byte 0xA1                                      // mov eax, [0x6491A0]
    .long _host_SecurityCookie
    xor eax, esp
    mov dword ptr [esp+0x104], eax
    push ebx
    GAME_CALL(7)
    add esp, 4
    mov ecx, dword ptr [esp+0x104]
    xor ecx, esp
    cmp ecx, dword ptr [_host_SecurityCookie]
    jne host_CookieSpoiledToo
    add esp, 0x108
    ret

// The save of a slot: ESI the GameDataManager, ECX the slot 0..7, one stack argument (popped).
CODE_AT(0x50BD40)
.globl _host_SaveGame
_host_SaveGame:
    .byte 0x81, 0xEC, 0x08, 0x01, 0x00, 0x00        // sub esp, 0x108
    .byte 0xA1                                      // mov eax, [0x6491A0]
    .long _host_SecurityCookie
    xor eax, esp
    mov dword ptr [esp+0x104], eax
    push dword ptr [esp+0x10C]                      // the argument
    push ecx
    push esi
    GAME_CALL(8)
    add esp, 12
    mov ecx, dword ptr [esp+0x104]
    xor ecx, esp
    cmp ecx, dword ptr [_host_SecurityCookie]
    jne host_CookieSpoiledToo
    add esp, 0x108
    ret 4
host_CookieSpoiledToo:
    int3

// The new game, the GameDataManager on the stack (popped): a fresh character sheet.
CODE_AT(0x50BE20)
.globl _host_NewGame
_host_NewGame:
    push ebp                                        // 55
    .byte 0x8B, 0x6C, 0x24, 0x08                    // mov ebp, [esp+8]
    .byte 0x8B, 0x45, 0x4C                          // mov eax, [ebp+0x4C]: its sheet
    push esi                                        // 56
    push eax
    push ebp
    GAME_CALL(9)
    add esp, 8
    pop esi
    pop ebp
    ret 4

// The stage being built: SetStageTime and AddStageTime reach it first. Counts its calls.
CODE_AT(0x50D7A0)
host_StageBuilder:
    // Called from PhysicsLocomotion::Update (back to 0x4E4F36) it is the drag: its row of the
    // split forces, nothing counted.
    cmp dword ptr [esp], 0x4E4F36
    je 1f
    mov eax, offset _standin_stage_builder
    inc dword ptr [eax]
    ret
1:  LOCO_ADD_FORCES(1)
    ret

// The Options screen's menu built for InitIntro: this-call (ECX the screen, one argument, popped).
CODE_AT(0x50D8D0)
.globl _host_PauseOptions_Intro
_host_PauseOptions_Intro:
    call _host_PauseOptions_Build
    ret 4

// The triggers' update, EDI the trigger manager: answers its flag byte at +1948h in EAX.
// Its code ends before 0x511630.
CODE_AT(0x511570)
.globl _host_UpdateTriggers
_host_UpdateTriggers:
    .byte 0x8A, 0x87, 0x48, 0x19, 0x00, 0x00        // mov al, [edi+1948h]
    .byte 0x83, 0xEC, 0x18                          // sub esp, 18h
    .byte 0x84, 0xC0                                // test al, al
    inc dword ptr [_host_entcost_span_calls + 4 * 14]
    movzx eax, al
    add esp, 0x18
    ret

// ---------------- AddTrigger: ESI the trigger tracker (its volume count at +8, its list of 500
// from +0x0C), ECX the volume; a volume listed already is not added again. EAX 1 when added.
// The list's store at 0x51164F is where the outside launcher's mods write their larger list.
CODE_AT(0x511630)
.globl _host_AddTrigger
_host_AddTrigger:
    .byte 0x53                                      // push ebx
    .byte 0x57                                      // push edi
    .byte 0x8B, 0x7E, 0x08                          // mov edi, [esi+8]: volumes listed
    .byte 0x33, 0xC0                                // xor eax, eax
    .byte 0x85, 0xFF                                // test edi, edi
    .byte 0x76, 0x14                                // jbe 0x51164F: none listed
    .byte 0x8D, 0x56, 0x0C                          // lea edx, [esi+0Ch]
1:
    .byte 0x39, 0x0A                                // cmp [edx], ecx
    je 2f
    .byte 0x83, 0xC2, 0x04                          // add edx, 4
    .byte 0x40                                      // inc eax
    .byte 0x3B, 0xC7                                // cmp eax, edi
    jb 1b
    CODE_NOPS_TO(0x51164F)
    .byte 0x89, 0x4C, 0xBE, 0x0C, 0x90, 0x90, 0x90  // mov [esi+edi*4+0Ch], ecx
    .byte 0xFF, 0x46, 0x08                          // inc dword ptr [esi+8]
    mov eax, 1
    pop edi
    pop ebx
    ret
2:
    xor eax, eax
    pop edi
    pop ebx
    ret

// The name of a dump entry, thiscall: ECX the dump list, the entry on the stack (popped).
CODE_AT(0x512270)
host_DumpName:
    mov eax, dword ptr [esp+4]
    mov eax, dword ptr [ecx+4+eax*4]
    ret 4

// ---------------- the bonus game's countdown font, loaded from the host's own block of memory:
// the loader is cdecl (the block, its size, 0); the stand-in's side (fixes.cpp) takes it.
CODE_AT(0x512650)
.globl _host_LoadCountdownFont
_host_LoadCountdownFont:
    CODE_NOPS_TO(0x512664)
    .byte 0x6A, 0x00                                // push 0
    .byte 0x68                                      // push 0EE93h: the block's size
    .long 0xEE93
    .byte 0x68                                      // push the block
    .long _host_CountdownFontBlock
    call _host_LoadFontBlock                        // 0x512670
    add esp, 12
    ret

CODE_AT(0x5126A0)
.globl _host_LoadFontBlock
_host_LoadFontBlock:
    FIX_CALL_PASSING(4, 3)
    ret

// A car-area collision pass, stdcall (car index, car, a parameter); ret 0Ch.
CODE_AT(0x518540)
.globl _host_CollideCarsB
_host_CollideCarsB:
    push dword ptr [esp+8]
    push dword ptr [esp+8]
    CAR_CALL(kCarCollideB)
    add esp, 8
    pop ecx                                         // its arguments popped, as ret 0Ch does
    add esp, 12
    jmp ecx
    .byte 0xC2, 0x0C, 0x00                          // ret 0Ch: its error path's end (never taken here)

// Collision solving, thiscall on the collision manager: answers its pair count (+14Ch). Its
// entry's bytes stand at 0x518880 and go on here (below them is the rate fix's caller of a
// car-area pass).
CODE_AT(0x518820)
host_SolveCollisions_rest:
    inc dword ptr [_host_entcost_span_calls + 4 * 11]
    cmp dword ptr [_host_entcost_jmp_esp], 0
    jne 1f
    pop edi
    pop esi
    ret
// called by the cull list to leave by a jump: back to it with its stack
1:  mov esp, [_host_entcost_jmp_esp]
    mov dword ptr [_host_entcost_jmp_esp], 0
    jmp cull_unwound

CODE_AT(0x518880)
.globl _host_SolveCollisions
_host_SolveCollisions:
    .byte 0x56                                      // push esi
    .byte 0x8B, 0xF1                                // mov esi, ecx
    .byte 0x8B, 0x86, 0x4C, 0x01, 0x00, 0x00        // mov eax, [esi+14Ch]
    .byte 0x57                                      // push edi
    .byte 0x33, 0xFF                                // xor edi, edi
    .byte 0x85, 0xC0                                // test eax, eax
    jmp host_SolveCollisions_rest                   // EB: a short jump, two bytes

// Its caller, cdecl (car).
CODE_AT(0x518890)
.globl _host_CollideCarB
_host_CollideCarB:
    push ebx
    push esi
    push edi
    push ebp
    mov esi, [esp+20]
    SITE_MARK
    push 0
    push esi
    push dword ptr [esi+0x198]
CODE_NOPS_TO(0x5188AE)
    call _host_CollideCarsB                         // E8 8D FC FF FF
    SITE_CHECK(29)
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret

// The collision stage of WPM::Update: counts its calls and pushes the body at
// _standin_stage_body (when set) by _standin_stage_push at its velocity (+0x40).
CODE_AT(0x518BA0)
host_CollisionStage:
    inc dword ptr [_standin_collision_stage_calls]
    mov eax, [_standin_stage_body]
    test eax, eax
    jz 1f
    .irp k, 0, 4, 8
    fld dword ptr [eax+0x40+\k]
    fadd dword ptr [_standin_stage_push+\k]
    fstp dword ptr [eax+0x40+\k]
    .endr
1:  ret

// Another, stdcall (car index, car, physics car, step time); ret 10h: the solid objects under
// the car's wheels.
CODE_AT(0x518FB0)
.globl _host_CollideCarsA
_host_CollideCarsA:
    push dword ptr [esp+16]
    push dword ptr [esp+16]
    push dword ptr [esp+16]
    push dword ptr [esp+16]
    CAR_CALL(kCarCollideA)
    add esp, 16
    pop ecx                                         // its arguments popped, as ret 10h does
    add esp, 16
    jmp ecx
    .byte 0xC2, 0x10, 0x00                          // ret 10h: its error path's end (never taken here)

// Collision detection, thiscall on the collision manager: answers its pair count (+14Ch). Its
// entry's bytes stand at 0x5190B0 and go on at 0x519100 (between them the rate fix's caller of
// another car-area pass).
CODE_AT(0x5190B0)
.globl _host_DetectCollisions
_host_DetectCollisions:
    .byte 0x53                                      // push ebx
    .byte 0x56                                      // push esi
    .byte 0x57                                      // push edi
    .byte 0x8B, 0xF9                                // mov edi, ecx
    .byte 0x8B, 0x9F, 0x4C, 0x01, 0x00, 0x00        // mov ebx, [edi+14Ch]
    .byte 0x33, 0xF6                                // xor esi, esi
    .byte 0x85, 0xDB                                // test ebx, ebx
    jmp host_DetectCollisions_rest                  // EB: a short jump, two bytes

// Its caller, cdecl (car, physics car, step time).
CODE_AT(0x5190C2)
.globl _host_CollideCarA
_host_CollideCarA:
    push ebx
    push esi
    push edi
    push ebp
    mov esi, [esp+20]
    SITE_MARK
    push dword ptr [esp+28]
    push dword ptr [esp+28]
    push esi
    push dword ptr [esi+0x198]
CODE_NOPS_TO(0x5190E7)
    call _host_CollideCarsA                         // E8 C4 FE FF FF
    SITE_CHECK(30)
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret

CODE_AT(0x519100)
host_DetectCollisions_rest:
    inc dword ptr [_host_entcost_span_calls + 4 * 10]
    mov eax, ebx
    pop edi
    pop esi
    pop ebx
    ret

// sim::CollisionManager's constructor, thiscall: 37 areas, an Area array of 256 bytes for at
// most 64. Answers the manager.
CODE_AT(0x519400)
.globl _host_CollisionManager_ctor
_host_CollisionManager_ctor:
    push esi
    mov esi, ecx
    CODE_NOPS_TO(0x519412)
    .byte 0xC7, 0x86, 0x48, 0x01, 0x00, 0x00, 0x25, 0x00, 0x00, 0x00  // mov dword ptr [esi+148h], 37
    .byte 0x68, 0x00, 0x01, 0x00, 0x00                                // push 256: the Area array's bytes
    call _host_operator_new
    add esp, 4
    CODE_NOPS_TO(0x51942C)
    .byte 0xC7, 0x86, 0x50, 0x01, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00  // mov dword ptr [esi+150h], 64
    mov [esi+0x14C], eax
    mov eax, esi
    pop esi
    ret

// ---------------- CollisionVolume: its sub-volume list at +0x34 (size +8, array +0x10). Release
// (method 1), thiscall, is counted in _standin_guard_counts[0] and destroys the volume, so a
// sub-volume's own list is walked in turn. The destructor, thiscall on the volume, opens its
// structured-exception frame (handler 0x5DBE18, which handles nothing), releases every entry of
// the list through its method table and tells the stand-in it completed (the volume).
CODE_AT(0x51A300)
.globl _host_CollisionVolume_Release
_host_CollisionVolume_Release:
    inc dword ptr [_standin_guard_counts]
    jmp _host_CollisionVolume_dtor

CODE_AT(0x51A360)
.globl _host_CollisionVolume_dtor
_host_CollisionVolume_dtor:
    .byte 0x6A, 0xFF                                // push -1: the frame's state
    .byte 0x68, 0x18, 0xBE, 0x5D, 0x00              // push 5DBE18h: the frame's handler
    mov eax, dword ptr fs:[0]
    push eax
    mov dword ptr fs:[0], esp
    push ebx
    push esi
    push edi
    mov esi, ecx
    mov eax, [esi+0x34]                             // the sub-volume list
    test eax, eax
    jz 2f
    mov ebx, [eax+8]                                // its size
    mov edi, [eax+0x10]                             // its array
1:  test ebx, ebx
    jle 2f
    mov ecx, [edi]
    mov eax, [ecx]
    call dword ptr [eax+4]                          // Release()
    add edi, 4
    dec ebx
    jmp 1b
2:  push esi
    GUARD_CALL(kGuardVolumeDone)
    add esp, 4
    pop edi
    pop esi
    pop ebx
    mov ecx, [esp]
    mov dword ptr fs:[0], ecx
    add esp, 12
    ret
.globl _host_CollisionVolume_dtor_end
_host_CollisionVolume_dtor_end:

// The rigid body's force call (its method +0xC), this-call (step time); ret 4; it leaves EAX
// 1A7E6h and the flags 8D7h to its caller. And its force at a point (its method +0x80),
// this-call (force, point); ret 8.
CODE_AT(0x520100)
.globl _host_RigidBody_Integrate
_host_RigidBody_Integrate:
    push dword ptr [esp+4]
    push ecx
    CAR_CALL(kCarIntegrate)
    add esp, 8
    mov eax, 0x1A7E6
    push 0x8D7
    popfd
    ret 4
CODE_AT(0x520190)
.globl _host_RigidBody_AddForce
_host_RigidBody_AddForce:
    push dword ptr [esp+8]
    push dword ptr [esp+8]
    push ecx
    CAR_CALL(kCarAddForce)
    add esp, 12
    ret 8

// The spin step of the body's integrator. thiscall on the body with the step time (s); ret 4.
// It spins the body up about its spin-up axis (+0x74), then wipes an angular velocity inside
// the dead zone (|w|^2 below MinAngularVelocity^2), and turns the spin angle by the spin kept
// about z. The angular velocity before the step stays in the frame at +0x18, between the axis
// (+0x0C) and the angular velocity after the spin-up (+0x24); the step time at +0x90, and on
// the FPU below |w|^2 through the compare.
CODE_AT(0x521440)
.globl _host_SpinStep
_host_SpinStep:
    sub esp, 0x8C
    mov eax, [ecx+0x5C]
    mov [esp+0x18], eax
    mov eax, [ecx+0x60]
    mov [esp+0x1C], eax
    mov eax, [ecx+0x64]
    mov [esp+0x20], eax
    fld dword ptr [esp+0x90]
    call host_SpinUp
    fld dword ptr [ecx+0x5C]
    fmul st, st(0)
    fld dword ptr [ecx+0x60]
    fmul st, st(0)
    faddp st(1), st
    fld dword ptr [ecx+0x64]
    fmul st, st(0)
    faddp st(1), st
CODE_NOPS_TO(0x521494)
    .byte 0xD8, 0x15                // fcom dword ptr [MinAngularVelocity^2]
    .long _host_MinAngularVelocitySq
    .byte 0xDF, 0xE0                // fnstsw ax
    .byte 0xF6, 0xC4, 0x05          // test ah, 5
    .byte 0x7A, 0x64                // jp 0x521505: at or above the dead zone, kept
    // 0x5214A1: inside the dead zone, wiped
    mov dword ptr [ecx+0x5C], 0
    mov dword ptr [ecx+0x60], 0
    mov dword ptr [ecx+0x64], 0
    jmp host_spin_kept
CODE_AT(0x521505)
host_spin_kept:
    fstp st(0)
    fmul dword ptr [ecx+0x64]
    fadd dword ptr [ecx+0x20]
    fstp dword ptr [ecx+0x20]
    add esp, 0x8C
    ret 4

// The spin-up: w += axis x rate x dt, with the step time on the FPU (kept there). The spin
// step's frame (above this call's return address) gets the axis and the spin after it, and
// the body the spin after it (+0x68).
host_SpinUp:
    fld dword ptr [ecx+0x1C]
    fmul st, st(1)
    fld st(0)
    fmul dword ptr [ecx+0x74]
    fadd dword ptr [ecx+0x5C]
    fstp dword ptr [ecx+0x5C]
    fld st(0)
    fmul dword ptr [ecx+0x78]
    fadd dword ptr [ecx+0x60]
    fstp dword ptr [ecx+0x60]
    fmul dword ptr [ecx+0x7C]
    fadd dword ptr [ecx+0x64]
    fstp dword ptr [ecx+0x64]
    mov eax, [ecx+0x74]
    mov [esp+4+0x0C], eax
    mov eax, [ecx+0x78]
    mov [esp+4+0x10], eax
    mov eax, [ecx+0x7C]
    mov [esp+4+0x14], eax
    mov eax, [ecx+0x5C]
    mov [esp+4+0x24], eax
    mov [ecx+0x68], eax
    mov eax, [ecx+0x60]
    mov [esp+4+0x28], eax
    mov [ecx+0x6C], eax
    mov eax, [ecx+0x64]
    mov [esp+4+0x2C], eax
    mov [ecx+0x70], eax
    ret

// RestCoeff, the contact in ECX: counts the call and answers the contact's coefficient (its
// float at +132) on the x87 stack.
CODE_AT(0x522B60)
host_RestCoeff:
    inc dword ptr [_standin_restcoeff_calls]
    fld dword ptr [ecx+132]
    ret

// A loose object's rebound from a wall, cdecl (object, the wall's place): how deep it went in
// (its place, +0x84, minus the wall) x its rebound factor (+0xEC) is the speed it is thrown back
// with (+0x88).
CODE_AT(0x522BA0)
.globl _host_Collide_Rebound
_host_Collide_Rebound:
    push esi
    mov esi, [esp+8]
    fld dword ptr [esi+0x84]
    sub esp, 16
    mov eax, [esp+28]
    mov [esp+4], eax
    SITE_MARK
CODE_NOPS_TO(0x522BBD)
    .byte 0xD8, 0x64, 0x24, 0x04                    // fsub dword ptr [esp+4]: the depth
    .byte 0x8B, 0x86, 0x80, 0x00, 0x00, 0x00        // mov eax, [esi+80h]: the velocity
    .byte 0x8B, 0xC8                                // mov ecx, eax
    .byte 0x81, 0xE1, 0xFF, 0xFF, 0xFF, 0x7F        // and ecx, 7FFFFFFFh
    .byte 0xD8, 0x8E, 0xEC, 0x00, 0x00, 0x00        // fmul dword ptr [esi+0ECh]
    .byte 0x89, 0x44, 0x24, 0x08                    // mov [esp+8], eax
    SITE_CHECK(31)
    fstp dword ptr [esi+0x88]
    add esp, 16
    pop esi
    ret

// The joint step. thiscall on the car; ret. While the knock lasts the joint is pushed toward
// its target by at most the joint speed cap per step; on every step it recovers by the
// joint recovery rate, down to 0.
CODE_AT(0x526080)
.globl _host_JointStep
_host_JointStep:
    fld dword ptr [_host_JointSpeedCap]
    fstp dword ptr [ecx+0x44]
    fld dword ptr [ecx+0x2C]
    mov eax, [ecx+0x18]
    cmp eax, [ecx+0x34]
    jae host_joint_recover
    fld dword ptr [ecx+0x30]
    fsub st, st(1)                  // how far the target is
    fld dword ptr [_host_JointSpeedCap]
    fcom st(1)
    fnstsw ax
    test ah, 1
    jz 1f
    fstp st(1)                      // farther than the cap: the cap
    jmp 2f
1:  fstp st(0)
2:  faddp st(1), st
host_joint_recover:
    fld dword ptr [_host_JointRecoveryRate]
    fstp dword ptr [ecx+0x40]
CODE_NOPS_TO(0x5260CA)
    .byte 0xD8, 0x25                // fsub dword ptr [joint recovery rate]
    .long _host_JointRecoveryRate
    fldz
    fcomp st(1)
    fnstsw ax
    test ah, 0x41                   // 0 below or at the offset: it stands
    jnz 3f
    fstp st(0)
    fldz
3:  fstp dword ptr [ecx+0x2C]
    ret

// The integrator's rotation (sim::WDtToQuat). thiscall on the car with the step time (s);
// ret 4. A rotation below the smallest one is not applied.
CODE_AT(0x528580)
.globl _host_Integrate
_host_Integrate:
    fld dword ptr [_host_SmallestRotation]
    fstp dword ptr [ecx+0x48]
    fld dword ptr [ecx+0x24]
    fmul dword ptr [esp+4]          // this step's rotation
    fld st(0)
CODE_NOPS_TO(0x5285BB)
    .byte 0xD8, 0x1D                // fcomp dword ptr [smallest rotation]
    .long _host_SmallestRotation
    fnstsw ax
    test ah, 1
    jnz 1f                          // below it (or not a number): skipped
    fadd dword ptr [ecx+0x28]
    fstp dword ptr [ecx+0x28]
    ret 4
1:  fstp st(0)
    ret 4

// The physics library's rest thresholds for a step time, stdcall (step time) with the physics
// world in ESI; ret 4.
CODE_AT(0x52C080)
.globl _host_RestThresholds
_host_RestThresholds:
    push dword ptr [esp+4]
    push esi
    CAR_CALL(kCarThresholds)
    add esp, 8
    ret 4

// Its caller, cdecl (physics world, step time).
CODE_AT(0x52C210)
.globl _host_Physics_RestThresholds
_host_Physics_RestThresholds:
    push esi
    push edi
    push ebx
    push ebp
    mov ecx, [esp+20]
    mov edi, [esp+24]
    mov esi, ecx
    SITE_MARK
CODE_NOPS_TO(0x52C22A)
    .byte 0x57                                      // push edi: the step time
    .byte 0x8B, 0xF1                                // mov esi, ecx
    call _host_RestThresholds                       // E8 4E FE FF FF
    SITE_CHECK(32)
    pop ebp
    pop ebx
    pop edi
    pop esi
    ret

// ---------------- the engine views of the HUD's radar. A view reaches its engine sub-object
// through its virtual-base table; the sub-object's methods adjust ECX by the word before it.
// The translate, this-call (dx, dy) on the adjusted object: the view is drawn moved by (dx, dy)
// from its own place, kept at +10h and +14h; each call replaces the translation before.
CODE_AT(0x53C480)
.globl _host_View_Translate
_host_View_Translate:
    mov eax, dword ptr [esp+4]
    mov dword ptr [ecx+0x10], eax
    mov eax, dword ptr [esp+8]
    mov dword ptr [ecx+0x14], eax
    ret 8
// The phone booth's car view moved, this-call (dx, dy) on its engine sub-object: the view is
// drawn that much further from its own place, kept at +8h and +0Ch; each call adds to the ones
// before.
CODE_AT(0x53C4C0)
.globl _host_BoothView_Move
_host_BoothView_Move:
    mov eax, dword ptr [esp+4]
    add dword ptr [ecx+8], eax
    mov eax, dword ptr [esp+8]
    add dword ptr [ecx+0x0C], eax
    ret 8
// The view's get and position methods, which nothing of the stand-in calls.
CODE_AT(0x53C8B0)
.globl _host_View_Get
_host_View_Get:
    ret 4
CODE_AT(0x53C9A0)
.globl _host_View_Position
_host_View_Position:
    ret 8
CODE_AT(0x53C9C0)
.globl _host_View_TranslateThunk
_host_View_TranslateThunk:
    .byte 0x2B, 0x49, 0xFC                          // sub ecx, [ecx-4]
    .byte 0xE9, 0xB8, 0xFA, 0xFF, 0xFF              // jmp 53C480h
// The view's visibility, this-call (one byte: show): kept at +8h.
CODE_AT(0x53C9D0)
.globl _host_View_SetVisible
_host_View_SetVisible:
    mov al, byte ptr [esp+4]
    mov byte ptr [ecx+8], al
    ret 4
// The engine's viewport set-up, this-call on the view object the viewport code sees (ESI from
// here on). The stand-in's model: the view's own left (+7Ch) and its translation's x (+0C0h) are
// fractions of the screen's width, the translation's x from the HUD units its translate keeps at
// +13Ch (1/640 of the screen each); its width in the frame at ESP+28h is +84h HUD units of 640;
// the viewport it finally uses is kept in the view, the left at +150h, the width at +154h, beside
// its vertical offset +0C4h. Around the left's load the set-up checks what it keeps: every
// register, the flags (DF set among them), the stack, and the x87 stack below the left (a 77).
// What it saw goes to the stand-in's side through _standin_hudview_calls slot 0.
#define HUDVIEW_CALL(slot) \
    mov eax, dword ptr [_standin_hudview_calls + 4 * (slot)]; test eax, eax; jz 9f; call eax; 9:
CODE_AT(0x53D300)
.globl _host_View_Viewport
_host_View_Viewport:
    push esi
    push ebx
    push edi
    push ebp
    pushfd                                          // the caller's flags, given back
    mov esi, ecx
    sub esp, 0x30                                   // the frame: the width at +28h
    fild dword ptr [esi+0x13C]
    push 640
    fidiv dword ptr [esp]
    fstp dword ptr [esi+0xC0]
    fild dword ptr [esi+0x84]
    fidiv dword ptr [esp]
    add esp, 4
    fstp dword ptr [esp+0x28]
    push 77
    fild dword ptr [esp]
    add esp, 4
    fnstsw ax
    mov dword ptr [esp], eax                        // the x87 status before: its depth
    mov dword ptr [esp+4], esp                      // the stack at the load
    mov eax, 0x0A0A0A0A
    mov ebx, 0x0B0B0B0B
    mov ecx, 0x0C0C0C0C
    mov edx, 0x0D0D0D0D
    mov edi, 0x0E0E0E0E
    mov ebp, 0x0F0F0F0F
    push 0xCD7
    popfd
CODE_NOPS_TO(0x53D3AD)
    .byte 0xD9, 0x46, 0x7C                          // fld dword ptr [esi+7Ch]
    .byte 0xD8, 0x86, 0xC0, 0x00, 0x00, 0x00        // fadd dword ptr [esi+0C0h]
    pushfd
    pushad
    cld
    fnstsw ax
    mov dword ptr [esp+36+8], eax                   // the x87 status after: one more
    fstp dword ptr [esi+0x150]                      // the left the viewport gets
    fistp dword ptr [esp+36+12]                     // what was below it
    mov eax, dword ptr [esp+36+0x28]
    mov dword ptr [esi+0x154], eax                  // the width it gets
    push esp                                        // what it kept: the registers, flags, frame
    HUDVIEW_CALL(0)
    add esp, 4
    popad
    popfd
    add esp, 0x30
    popfd
    pop ebp
    pop edi
    pop ebx
    pop esi
    ret
CODE_AT(0x53D540)
.globl _host_View_Display
_host_View_Display:
    ret
CODE_AT(0x53D550)
.globl _host_View_DisplayThunk
_host_View_DisplayThunk:
    .byte 0x2B, 0x49, 0xFC                          // sub ecx, [ecx-4]
    .byte 0xE9, 0xE8, 0xFF, 0xFF, 0xFF              // jmp 53D540h

// ---------------- FeSprite's bitmap text, with the text object in ESI: a character's advance
// (its record in ECX: the sprite image's width and the character's own offset at +6), the
// width alone, and the width of a text whose image may be missing (-1 then).
CODE_AT(0x53D960)
.globl _host_BmpText_CharAdvance
_host_BmpText_CharAdvance:
    CODE_NOPS_TO(0x53D97C)
    .byte 0x8B, 0x86, 0xC4, 0x00, 0x00, 0x00        // mov eax, [esi+0C4h]: the sprite image
    .byte 0x0F, 0xBF, 0x51, 0x06                    // movsx edx, word ptr [ecx+6]
    .byte 0x8B, 0x40, 0x28                          // mov eax, [eax+28h]: its width
    add eax, edx
    ret

CODE_AT(0x53DA80)
.globl _host_BmpText_Width
_host_BmpText_Width:
    CODE_NOPS_TO(0x53DA9F)
    .byte 0x8B, 0x8E, 0xC4, 0x00, 0x00, 0x00        // mov ecx, [esi+0C4h]
    .byte 0x8B, 0x41, 0x28                          // mov eax, [ecx+28h]
    ret

CODE_AT(0x53DBA0)
.globl _host_BmpText_WidthOrNone
_host_BmpText_WidthOrNone:
    CODE_NOPS_TO(0x53DBB3)
    .byte 0x8B, 0x86, 0xC4, 0x00, 0x00, 0x00        // mov eax, [esi+0C4h]
    .byte 0x85, 0xC0                                // test eax, eax
    .byte 0x74, 0x14                                // jz 0x53DBD1: no image
    .byte 0x8B, 0x40, 0x28                          // mov eax, [eax+28h]
    ret
    CODE_NOPS_TO(0x53DBD1)
    mov eax, -1
    ret

// A shadow drawable's visibility (its +58h), thiscall (show).
CODE_AT(0x53E050)
.globl _host_ShadowDrawable_SetVisible
_host_ShadowDrawable_SetVisible:
    push dword ptr [esp+4]
    push ecx
    BR_CALL(17)
    PAUSE_CALL(kPausePartVisible)
    add esp, 8
    ret 4
// A text drawable's visibility (its +58h), thiscall (show).
CODE_AT(0x53F480)
.globl _host_TextDrawable_SetVisible
_host_TextDrawable_SetVisible:
    push dword ptr [esp+4]
    push ecx
    BR_CALL(18)
    PAUSE_CALL(kPausePartVisible)
    add esp, 8
    ret 4
// A row text's choice of the text it shows (its +08h), thiscall (index).
.globl _host_RowText_Choose
_host_RowText_Choose:
    push dword ptr [esp+4]
    push ecx
    BR_CALL(19)
    add esp, 8
    ret 4
// A menu item's value (slot 610BC8h), thiscall: its +8.
.globl _host_MenuItem_Value
_host_MenuItem_Value:
    mov eax, dword ptr [ecx+8]
    ret
// ---------------- FeText::Display's outline, cdecl (the text): copies of the text drawn at
// the offsets of two nested loops over -1 and +1 (held as integers in [esp+18h] for EBP and
// [esp+14h] for EBX, the copy at 0 skipped), through the callee that takes the offsets.
CODE_AT(0x53FDA0)
.globl _host_FeText_DrawOutline
_host_FeText_DrawOutline:
    push ebx
    push ebp
    push esi
    push edi
    sub esp, 0x1C
    mov esi, dword ptr [esp+0x30]                   // the text
    CODE_NOPS_TO(0x53FDC9)
    .byte 0x83, 0xCD, 0xFF                          // or ebp, -1
    .byte 0x89, 0x6C, 0x24, 0x18                    // mov [esp+18h], ebp
    .byte 0x83, 0xCB, 0xFF                          // or ebx, -1: 0x53FDD0
    .byte 0x89, 0x5C, 0x24, 0x14                    // mov [esp+14h], ebx
    .byte 0x85, 0xED                                // test ebp, ebp: 0x53FDD7
    .byte 0x74, 0x5A                                // jz 0x53FE35
    .byte 0x85, 0xDB                                // test ebx, ebx
    .byte 0x74, 0x56                                // jz 0x53FE35
    CODE_NOPS_TO(0x53FDED)
    .byte 0xDB, 0x44, 0x24, 0x14                    // fild dword ptr [esp+14h]: the offset down
    .byte 0xD9, 0x5C, 0x24, 0x08                    // fstp dword ptr [esp+8]
    .byte 0xFF, 0x74, 0x24, 0x08                    // push dword ptr [esp+8]
    .byte 0x56                                      // push esi
    .byte 0x6A, 0x00                                // push 0
    CODE_NOPS_TO(0x53FE04)
    .byte 0xDB, 0x44, 0x24, 0x24                    // fild dword ptr [esp+24h]: the offset across
    .byte 0x83, 0xEC, 0x04                          // sub esp, 4
    .byte 0xD9, 0x1C, 0x24                          // fstp dword ptr [esp]
    call _host_FeText_OutlineCopy
    .byte 0x83, 0xC4, 0x10                          // add esp, 16
    CODE_NOPS_TO(0x53FE35)
    .byte 0x43                                      // inc ebx
    .byte 0x83, 0xFB, 0x02                          // cmp ebx, 2
    .byte 0x89, 0x5C, 0x24, 0x14                    // mov [esp+14h], ebx
    .byte 0x7C, 0x98                                // jl 0x53FDD7
    .byte 0x45                                      // inc ebp
    .byte 0x83, 0xFD, 0x02                          // cmp ebp, 2
    .byte 0x89, 0x6C, 0x24, 0x18                    // mov [esp+18h], ebp
    .byte 0x7C, 0x87                                // jl 0x53FDD0
    add esp, 0x1C
    pop edi
    pop esi
    pop ebp
    pop ebx
    ret

// The outline copy, cdecl: the offset across, 0, the text, the offset down (floats); the
// stand-in draws it (fixes.cpp).
CODE_AT(0x53FF00)
.globl _host_FeText_OutlineCopy
_host_FeText_OutlineCopy:
    FIX_CALL_PASSING(3, 4)
    ret

// ---------------- the FeGroup Drawable: get position, this-call (int* x, int* y), and set
// position, this-call (x, y), both popping their arguments. Its x at +8, y at +0Ch.
CODE_AT(0x540BD0)
.globl _host_Drawable_GetPosition
_host_Drawable_GetPosition:
    mov eax, dword ptr [esp+4]
    mov edx, dword ptr [ecx+8]
    mov dword ptr [eax], edx
    mov eax, dword ptr [esp+8]
    mov edx, dword ptr [ecx+0x0C]
    mov dword ptr [eax], edx
    ret 8
CODE_AT(0x540CC0)
.globl _host_Drawable_SetPosition
_host_Drawable_SetPosition:
    mov eax, dword ptr [esp+4]
    mov dword ptr [ecx+8], eax
    mov eax, dword ptr [esp+8]
    mov dword ptr [ecx+0x0C], eax
    ret 8
// Another class's Drawable methods reached through this-adjusting thunks (sub ecx, [ecx-4];
// sub ecx, imm; jmp), on the adjusted object: its x at +40h, y at +44h.
CODE_AT(0x544900)
.globl _host_DrawableThunk_Get
_host_DrawableThunk_Get:
    .byte 0x2B, 0x49, 0xFC                          // sub ecx, [ecx-4]
    .byte 0x83, 0xE9, 0x18                          // sub ecx, 18h
    .byte 0xE9; .long _host_Drawable2_GetPosition - . - 4
CODE_AT(0x544910)
.globl _host_DrawableThunk_Set
_host_DrawableThunk_Set:
    .byte 0x2B, 0x49, 0xFC                          // sub ecx, [ecx-4]
    .byte 0x81, 0xE9; .long 0x18                    // sub ecx, 18h
    .byte 0xE9; .long _host_Drawable2_SetPosition - . - 4
CODE_AT(0x544970)
.globl _host_Drawable2_SetPosition
_host_Drawable2_SetPosition:
    mov eax, dword ptr [esp+4]
    mov dword ptr [ecx+0x40], eax
    mov eax, dword ptr [esp+8]
    mov dword ptr [ecx+0x44], eax
    ret 8
CODE_AT(0x544A00)
.globl _host_Drawable2_GetPosition
_host_Drawable2_GetPosition:
    mov eax, dword ptr [esp+4]
    mov edx, dword ptr [ecx+0x40]
    mov dword ptr [eax], edx
    mov eax, dword ptr [esp+8]
    mov edx, dword ptr [ecx+0x44]
    mov dword ptr [eax], edx
    ret 8

// The music stream's update, cdecl (the stream, the player): answers the stream plus one.
CODE_AT(0x550BF0)
.globl _host_MusicStreamUpdate
_host_MusicStreamUpdate:
    mov eax, MUSIC_CALL_SLOT(kMusicStreamUpdate)
    test eax, eax
    jz 1f
    push dword ptr [esp+8]
    push dword ptr [esp+8]
    call eax
    add esp, 8
1:  mov eax, dword ptr [esp+4]
    inc eax
    ret

// A random music cue, cdecl (the pool size): host_rand's value modulo the size, as the game's
// cue picker draws one.
CODE_AT(0x55CAE0)
.globl _host_MusicPick
_host_MusicPick:
    push esi
    mov esi, dword ptr [esp+8]
    CODE_NOPS_TO(0x55CAE7)
    .byte 0xE8                                      // call host_rand (0x5C7B4A)
    .long 0x5C7B4A - 0x55CAEC
    .byte 0x33, 0xD2                                // xor edx, edx
    .byte 0xF7, 0xF6                                // div esi
    mov eax, edx
    pop esi
    ret

// ---------------- the rotating signs' generator: two dwords at 0x65F180, this-call on them.
// The next number, in EAX: each dword stepped (x by 36969, y by 18000), then x's low half above
// y's.
CODE_AT(0x560C20)
.globl _host_SignRandom
_host_SignRandom:
    push esi
    mov esi, ecx
    mov eax, dword ptr [esi]
    movzx edx, ax
    CODE_NOPS_TO(0x560C2A)
    .byte 0x69, 0xD2, 0x69, 0x90, 0x00, 0x00        // imul edx, edx, 36969
    shr eax, 16
    add eax, edx
    mov dword ptr [esi], eax
    mov eax, dword ptr [esi+4]
    movzx edx, ax
    imul edx, edx, 18000
    shr eax, 16
    add eax, edx
    mov dword ptr [esi+4], eax
    mov eax, dword ptr [esi]
    shl eax, 16
    movzx edx, word ptr [esi+4]
    add eax, edx
    pop esi
    ret

// The seed (on the stack, popped) split over both dwords.
CODE_AT(0x560D30)
.globl _host_SignSeed
_host_SignSeed:
    push esi
    mov esi, ecx
    mov eax, dword ptr [esp+8]
    mov ecx, eax
    CODE_NOPS_TO(0x560D42)
    .byte 0x81, 0xE1, 0x55, 0x55, 0x55, 0x55        // and ecx, 55555555h
    .byte 0x89, 0x0E                                // mov [esi], ecx
    .byte 0x25, 0xAA, 0xAA, 0xAA, 0xAA              // and eax, 0AAAAAAAAh
    mov dword ptr [esi+4], eax
    pop esi
    ret 4

// The streaming file service, cdecl: one call counted (_standin_loader_counts[1]).
CODE_AT(0x567DED)
.globl _host_FileService
_host_FileService:
    .byte 0x53                                      // push ebx
    call host_FileService_Count                     // E8 rel32
    .byte 0x33, 0xDB                                // xor ebx, ebx
    pop ebx
    ret
host_FileService_Count:
    inc dword ptr [_standin_loader_counts + 4]
    ret

// A dyna-load begins, cdecl (the load list): it takes a pool slot and writes the list into it,
// through a null slot when the pool is full, as the game's own does at 0x56F338.
CODE_AT(0x56F310)
.globl _host_DynaLoad_Begin
_host_DynaLoad_Begin:
    push ecx
    call _host_DynaLoadPool_Take
    push eax
    push eax
    POOL_CALL(4)                                    // the slot taken (0: none)
    add esp, 4
    pop eax
    mov ecx, dword ptr [esp+8]
    CODE_NOPS_TO(0x56F338)
    .byte 0x89, 0x08                                // mov [eax], ecx
    pop ecx
    ret

// A name's 64-bit hash, cdecl (out, text): EAX out.
CODE_AT(0x56F3D0)
.globl _host_MakeUid
_host_MakeUid:
    push dword ptr [esp+8]
    push dword ptr [esp+8]
    PROPS_CALL(kPropsUid)
    add esp, 8
    mov eax, dword ptr [esp+4]
    ret

// ---------------- tMultiController::Advance, this-call (float ms, flag), ret 8: the ms added
// to the controller's clock at +0x20, one more advance at +0x24, the flag at +0x28; the
// stand-in's side (controllers.cpp) records the advance with its caller.
CODE_AT(0x56FB40)
.globl _host_MultiController_Advance
_host_MultiController_Advance:
    .byte 0xD9, 0x44, 0x24, 0x04                    // fld dword ptr [esp+4]
    .byte 0x8A, 0x44, 0x24, 0x08                    // mov al, [esp+8]
    mov byte ptr [ecx+0x28], al
    fadd dword ptr [ecx+0x20]
    fstp dword ptr [ecx+0x20]
    inc dword ptr [ecx+0x24]
    push dword ptr [esp+4]                          // the ms
    push dword ptr [esp+4]                          // the caller's return address
    push ecx
    ANIM_CALL(kAnimAdvanced)
    add esp, 12
    ret 8

// ---------------- shaders: tShaderLoader::LoadObject, this-call with two arguments (ret 8),
// inside a real exception frame whose handler is 0x5DEAC0. The stand-in's own side
// (fixes.cpp) makes or finds the shader object: this, the two arguments; the object in EAX.
CODE_AT(0x5719E0)
.globl _host_tShaderLoader_LoadObject
_host_tShaderLoader_LoadObject:
    .byte 0x6A, 0xFF                                // push -1
    .byte 0x68                                      // push 0x5DEAC0: the frame's handler
    .long 0x5DEAC0
    .byte 0x64, 0xA1, 0x00, 0x00, 0x00, 0x00        // mov eax, fs:[0]
    .byte 0x50                                      // push eax
    .byte 0x64, 0x89, 0x25, 0x00, 0x00, 0x00, 0x00  // mov fs:[0], esp
    push dword ptr [esp+20]                         // the second argument
    push dword ptr [esp+20]                         // the first
    push ecx
    FIX_CALL(0)
    add esp, 12
    mov ecx, dword ptr [esp]                        // the frame before ours
    .byte 0x64, 0x89, 0x0D, 0x00, 0x00, 0x00, 0x00  // mov fs:[0], ecx
    add esp, 12
    ret 8

// The view's begin and end around the world render (reached by their calls at 0x4AACC6 and
// 0x4AAD9C).
CODE_AT(0x572560)
.globl _host_ViewBegin
_host_ViewBegin:
    inc dword ptr [_host_entcost_span_calls + 4 * 16]
    ret
CODE_AT(0x572780)
.globl _host_ViewEnd
_host_ViewEnd:
    inc dword ptr [_host_entcost_span_calls + 4 * 21]
    ret

// The engine's service point, cdecl (argument): SwitchTask with the argument it was given.
CODE_AT(0x573280)
.globl _host_EngineService
_host_EngineService:
    push dword ptr [esp+4]
    call _host_SwitchTask
    ret

// SwitchTask, stdcall (argument): a tail jump into the loader's method at +0x38 (slot 14),
// thiscall (loader; argument), ret 4, with the loader whose pointer is at 0x65EF20.
CODE_AT(0x5732E0)
.globl _host_SwitchTask
_host_SwitchTask:
    .byte 0x8B, 0x0D, 0x20, 0xEF, 0x65, 0x00        // mov ecx, [65EF20h]: the loader
    .byte 0x8B, 0x01                                // mov eax, [ecx]
    .byte 0xFF, 0x60, 0x38                          // jmp dword ptr [eax+38h]

// The loader's step, thiscall (loader; argument), ret 4: one step counted
// (_standin_loader_counts[0]), and the latest argument and the steps with a non-zero one
// (_standin_loader_counts[2], [3]).
CODE_AT(0x573300)
.globl _host_Loader_Step
_host_Loader_Step:
    inc dword ptr [_standin_loader_counts]
    mov eax, [esp+4]
    mov [_standin_loader_counts + 8], eax
    test eax, eax
    jz 1f
    inc dword ptr [_standin_loader_counts + 12]
1:  ret 4

// ---------------- DetectCameraCut, cdecl: the camera's movement this frame (a float); EAX 1
// when it moved more than the threshold the compare's operand names (0x5F8920, 0.5).
CODE_AT(0x573A00)
.globl _host_DetectCameraCut
_host_DetectCameraCut:
    sub esp, 8
    CODE_NOPS_TO(0x573A16)
    .byte 0xD9, 0x44, 0x24, 0x0C                    // fld dword ptr [esp+0Ch]: the movement
    .byte 0xD8, 0x1D                                // fcomp dword ptr [0x5F8920]
    .long _host_CameraCutThreshold
    .byte 0xDF, 0xE0                                // fnstsw ax
    .byte 0xF6, 0xC4, 0x41                          // test ah, 41h: below or equal
    jnz 1f
    mov eax, 1
    add esp, 8
    ret
1:  xor eax, eax
    add esp, 8
    ret

// ---------------- tParticleSystem::Advance, this-call (step in ms, a float); ret 4. An active system
// (byte +0x14) takes its factory's (+0x10) particles per ms (+0x18) times the step on top of the
// fraction it carried (+0x28), emits the whole particles (counted at +0x2C) and carries the rest.
CODE_AT(0x58B460)
.globl _host_tParticleSystem_Advance
_host_tParticleSystem_Advance:
    .byte 0x8A, 0x51, 0x14                          // mov dl, [ecx+14h]: active
    .byte 0x33, 0xC0                                // xor eax, eax
    .byte 0x3A, 0xD0                                // cmp dl, al
    .byte 0x74, 0x21                                // je 58B48Ah: idle
    .byte 0x8B, 0x41, 0x10                          // mov eax, [ecx+10h]: the factory
    .byte 0xD9, 0x40, 0x18                          // fld dword ptr [eax+18h]: particles per ms
    .byte 0xD9, 0x44, 0x24, 0x04                    // fld dword ptr [esp+4]: the step
    .byte 0xDE, 0xC9                                // fmulp st(1), st
    .byte 0xD8, 0x41, 0x28                          // fadd dword ptr [ecx+28h]: what it carried
1:  fld1
    fcomip st, st(1)
    ja 2f                                           // less than one whole particle left
    fld1
    fsubp st(1), st
    inc dword ptr [ecx+0x2C]
    jmp 1b
2:  fstp dword ptr [ecx+0x28]
    CODE_NOPS_TO(0x58B48A)
    ret 4

// Copies one billboard quad (92 bytes), stdcall (destination, source).
CODE_AT(0x58D560)
.globl _host_CopyQuad
_host_CopyQuad:
    push esi
    push edi
    mov edi, [esp+12]
    mov esi, [esp+16]
    mov ecx, 23
    rep movsd
    pop edi
    pop esi
    ret 8

// A billboard quad appended to a batch slot, cdecl (slot, quad): the slot's count (+28h) taken
// up by one and the quad stored at that place of its list (+2Ch), with no check against the
// slot's capacity (+24h).
CODE_AT(0x58D5A0)
.globl _host_BillboardSlot_AddQuad
_host_BillboardSlot_AddQuad:
    push edi
    mov edi, [esp+8]
    mov ecx, [esp+12]
    CODE_NOPS_TO(0x58D5AE)
    .byte 0x8B, 0x57, 0x28                          // mov edx, [edi+28h]: the count
    .byte 0x42                                      // inc edx
    .byte 0x51                                      // push ecx: the quad, for the copy
    mov [edi+0x28], edx                             // 0x58D5B3: the count committed
    lea eax, [edx-1]
    imul eax, eax, 92
    add eax, [edi+0x2C]
    push eax
    call _host_CopyQuad
    CODE_NOPS_TO(0x58D5C7)
    pop edi                                         // 0x58D5C7: where a dropped quad goes on
    ret

// The billboards' draw, thiscall on the batch (+4 its count, +8 its array): the store at
// 0x663650 cleared first; the flush loop draws the batch's elements from the last to the first
// through their method slot 3 (none when the array is null); answers the count less one in EAX
// and, in EDX, the carry flag it was entered with (nothing of its own sets it before its dec).
CODE_AT(0x58E070)
.globl _host_DrawBillboards
_host_DrawBillboards:
    .byte 0x56                                      // push esi
    .byte 0x57                                      // push edi
    .byte 0x8B, 0xF9                                // mov edi, ecx
    .byte 0xC6, 0x05, 0x50, 0x36, 0x66, 0x00, 0x00  // mov byte ptr [663650h], 0
    .byte 0x8B, 0x77, 0x04                          // mov esi, [edi+4]
    .byte 0x4E                                      // dec esi
    setc dl
    movzx edx, dl
    push edx
    push esi                                        // [esp]: the element drawn next
    jmp 2f
    CODE_NOPS_TO(0x58E08A)
1:  .byte 0x8B, 0x11                                // mov edx, [ecx]
    .byte 0xFF, 0x52, 0x0C                          // call [edx+0Ch]: the element drawn
    dec dword ptr [esp]                             // 0x58E08F
2:  mov eax, [esp]
    test eax, eax
    js 3f
    mov ecx, [edi+8]
    test ecx, ecx
    jz 3f
    mov ecx, [ecx+eax*4]
    jmp 1b
3:  pop eax
    pop edx
    inc dword ptr [_host_entcost_span_calls + 4 * 4]
    mov eax, esi
    pop edi
    pop esi
    ret

// A batch slot's quad list allocated, thiscall on the list (the slot + 24h: capacity, count,
// array), popping the capacity: the stand-in gives the array (billboards.cpp).
CODE_AT(0x58E0F0)
.globl _host_BillboardList_Allocate
_host_BillboardList_Allocate:
    push esi
    mov esi, ecx
    mov eax, [esp+8]
    mov [esi], eax
    mov dword ptr [esi+4], 0
    push eax
    push esi
    BB_CALL(kBbAllocate)                            // (list, capacity): the array
    add esp, 8
    mov [esi+8], eax
    pop esi
    ret 4

// A billboard group set up for the frame, thiscall on the group, popping one value: it is
// written at +14h.
CODE_AT(0x58E1B0)
.globl _host_tBillboardQuadGroup_Begin
_host_tBillboardQuadGroup_Begin:
    mov eax, [esp+4]
    CODE_NOPS_TO(0x58E1EB)
    .byte 0x89, 0x41, 0x14                          // mov [ecx+14h], eax: faults on a NULL group
    ret 4

// The billboard batch manager built at level start, cdecl (manager): the 24 slots at +4 each
// allocated with 100 quads, then the manager published at 0x66364C.
CODE_AT(0x58E4F0)
.globl _host_BillboardManager_Build
_host_BillboardManager_Build:
    push esi
    push edi
    mov edi, [esp+12]
    xor esi, esi
1:  mov ecx, [edi+4+esi*4]
    CODE_NOPS_TO(0x58E511)
    .byte 0x6A, 0x64                                // push 100
    .byte 0x83, 0xC1, 0x24                          // add ecx, 24h
    call _host_BillboardList_Allocate               // 0x58E516
    inc esi
    cmp esi, 24
    jl 1b
    mov [_host_BillboardManager], edi
    pop edi
    pop esi
    ret

// The render batch walk, thiscall on the batch (+4 count, +8 its groups), popping the value the
// appended group is set up with: each group's owner key (the owner at +10h, its key at +8)
// handed to the stand-in; then one group more committed from the batch's array and set up.
CODE_AT(0x58E550)
.globl _host_BillboardBatch_Walk
_host_BillboardBatch_Walk:
    .byte 0x55                                      // push ebp
    .byte 0x8B, 0xEC                                // mov ebp, esp
    .byte 0x83, 0xE4, 0xF8                          // and esp, -8
    push ebx
    push esi
    push edi
    mov edi, ecx
    mov ebx, [ebp+8]
    xor esi, esi
    jmp 2f
1:  mov edx, [edi+8]
    mov edx, [edx+esi*4]
    CODE_NOPS_TO(0x58E586)
    .byte 0x8B, 0x42, 0x10                          // mov eax, [edx+10h]: the owner
    .byte 0x83, 0xC0, 0x08                          // add eax, 8: its key
    .byte 0x50                                      // push eax
    pop ecx                                         // 0x58E58D
    mov eax, [ecx]                                  // the key: faults when the owner is gone
    mov ecx, [ecx+4]
    push ecx
    push eax
    push esi
    BB_CALL(kBbKeySeen)                             // (index, key low, key high)
    add esp, 12
    inc esi
2:  cmp esi, [edi+4]
    jb 1b
    inc dword ptr [edi+4]
    mov eax, [edi+4]
    mov ecx, [edi+8]
    CODE_NOPS_TO(0x58E5D7)
    .byte 0x8B, 0x4C, 0x81, 0xFC                    // mov ecx, [ecx+eax*4-4]: the group just committed
    .byte 0x53                                      // push ebx
    call _host_tBillboardQuadGroup_Begin            // 0x58E5DC
    pop edi                                         // 0x58E5E1
    pop esi
    pop ebx
    mov esp, ebp
    pop ebp
    ret 4

// tBillboardQuadGroup's draw at the flush (method slot 3), thiscall: the group to the stand-in.
CODE_AT(0x58E5F0)
.globl _host_tBillboardQuadGroup_Flush
_host_tBillboardQuadGroup_Flush:
    push ecx
    BB_CALL(kBbGroupDrawn)
    add esp, 4
    ret

// ---------------- tBillboardQuadGroup::Display, this-call on the group: the batch manager's
// byte read first; the stand-in draws the group (fixes.cpp): the group, that byte.
CODE_AT(0x58E610)
.globl _host_tBillboardQuadGroup_Display
_host_tBillboardQuadGroup_Display:
    .byte 0xA0                                      // mov al, [0x663651]
    .long _host_BillboardBatchOn
    .byte 0x81, 0xEC, 0xCC, 0x00, 0x00, 0x00        // sub esp, 0CCh
    .byte 0x84, 0xC0                                // test al, al
    .byte 0x53, 0x55, 0x56, 0x57                    // push ebx; push ebp; push esi; push edi
    movzx eax, al
    push eax
    push ecx
    FIX_CALL(2)
    add esp, 8
    pop edi
    pop esi
    pop ebp
    pop ebx
    add esp, 0xCC
    ret

// ---------------- tBaseEmitter's parts: Release (method 1), thiscall, counts itself at +4 and in
// _standin_guard_counts[1]. The destructor, thiscall on the emitter, opens its
// structured-exception frame (handler 0x5DFE68, which handles nothing), releases each sub-object
// at +0x10, +0x14, +0x18 and +0x118 that is set through its method table and tells the stand-in
// it completed (the emitter).
CODE_AT(0x590300)
.globl _host_tEmitterPart_Release
_host_tEmitterPart_Release:
    inc dword ptr [ecx+4]
    inc dword ptr [_standin_guard_counts + 4]
    ret

CODE_AT(0x590380)
.globl _host_tBaseEmitter_dtor
_host_tBaseEmitter_dtor:
    .byte 0x6A, 0xFF                                // push -1: the frame's state
    .byte 0x68, 0x68, 0xFE, 0x5D, 0x00              // push 5DFE68h: the frame's handler
    mov eax, dword ptr fs:[0]
    push eax
    mov dword ptr fs:[0], esp
    push esi
    mov esi, ecx
    .irp offset, 0x10, 0x14, 0x18, 0x118
    mov ecx, [esi+\offset]
    test ecx, ecx
    jz 1f
    mov eax, [ecx]
    call dword ptr [eax+4]                          // Release()
1:
    .endr
    push esi
    GUARD_CALL(kGuardEmitterDone)
    add esp, 4
    pop esi
    mov ecx, [esp]
    mov dword ptr fs:[0], ecx
    add esp, 12
    ret

// tPrimGroupOptimised::Display, thiscall on the group: one mesh and its vertices (+14h) in
// _host_entcost_meshes and _host_entcost_vertices. Reached through the slot at 0x5FAFFC.
CODE_AT(0x5967D0)
.globl _host_PrimGroup_Display
_host_PrimGroup_Display:
    inc dword ptr [_host_entcost_meshes]
    mov eax, [ecx+0x14]
    add dword ptr [_host_entcost_vertices], eax
    mov eax, dword ptr [_standin_group_display]     // the stand-in's record of the draw, cdecl (group)
    test eax, eax
    jz 1f
    push ecx
    call eax
    pop ecx
1:  ret

// ---------------- poser::Joint, thiscall, plain ret (no stack arguments): children counted at
// +0x0C, their array at +0x10, flags at +0xBC. ParentWorldModified marks the joint dirty (bit 0
// of its flags), tells the stand-in (the joint), then tells its own children as
// NotifyWorldModified does; NotifyWorldModified calls ParentWorldModified on each child, the
// child read from the array at 0x5B2E03.
CODE_AT(0x5B2DA0)
.globl _host_Joint_ParentWorldModified
_host_Joint_ParentWorldModified:
    .byte 0x56                                      // push esi
    .byte 0x8B, 0xF1                                // mov esi, ecx
    .byte 0x8B, 0x86, 0xBC, 0x00, 0x00, 0x00        // mov eax, [esi+0BCh]: its flags
    or eax, 1
    mov [esi+0xBC], eax
    push esi
    GUARD_CALL(kGuardJointMarked)
    add esp, 4
    mov ecx, esi
    pop esi
    jmp _host_Joint_NotifyWorldModified

CODE_AT(0x5B2DF0)
.globl _host_Joint_NotifyWorldModified
_host_Joint_NotifyWorldModified:
    .byte 0x56                                      // push esi
    .byte 0x8B, 0xF1                                // mov esi, ecx
    .byte 0x8B, 0x46, 0x0C                          // mov eax, [esi+0Ch]: the child count
    test eax, eax
    jle 3f
    push ebx
    push edi
    xor edi, edi
    mov ebx, [esi+0x10]                             // the child array
    CODE_NOPS_TO(0x5B2E03)
.globl _host_Joint_ChildRead
_host_Joint_ChildRead:
2:  mov ecx, [ebx+edi*4]                            // 0x5B2E03: the child
    call _host_Joint_ParentWorldModified
    inc edi
    cmp edi, [esi+0x0C]
    jl 2b
    pop edi
    pop ebx
3:  pop esi
    ret

// PoseEngine::End, thiscall on the pose engine: the pose at +8 computed for the engine's owner
// at +0xC.
CODE_AT(0x5B3C40)
.globl _host_PoseEngine_End
_host_PoseEngine_End:
    .byte 0x8B, 0x41, 0x08                          // mov eax, [ecx+8]: the pose
    .byte 0x8B, 0x49, 0x0C                          // mov ecx, [ecx+0xC]: its owner
    .byte 0x6A, 0x00                                // push 0
    push ecx
    push eax
    BODY_CALL(0)                                    // the pose computed: pose, owner, 0
    pop ecx                                         // the pose
    add esp, 8
    DRAW_RESULTS
    RETURN_POPPING_DRAW_ARGS

// The character draw (DRAW_CALL_BEGIN): the pose computed for the frame, then drawn.
CODE_AT(0x5BB6B0)
.globl _host_DrawCharacter
_host_DrawCharacter:
    DRAW_CALL_BEGIN
    CODE_NOPS_TO(0x5BB6E2)
    call _host_PoseEngine_End                       // returns to 0x5BB6E7
    DRAW_CALL_END

// Another draw of a pose at render time: a character's reflection.
CODE_AT(0x5BB700)
.globl _host_DrawReflection
_host_DrawReflection:
    DRAW_CALL_BEGIN
    CODE_NOPS_TO(0x5BB72E)
    call _host_PoseEngine_End                       // returns to 0x5BB733
    DRAW_CALL_END
// ---------------- the host's operator new (cdecl, the bytes; zeroed memory above the host's
// image, from population.cpp) and its random numbers (cdecl: 0..0x7FFF, the runtime's own).
CODE_AT(0x5C7000)
.globl _host_operator_new
_host_operator_new:
    push dword ptr [esp+4]
    POP_CALL(0)
    add esp, 4
    ret

// The compiler's array helpers, stdcall: construct (array, element size, count, constructor,
// destructor), each element's constructor in order; destroy (array, element size, count,
// destructor), each element's destructor from the last.
CODE_AT(0x5C73C4)
.globl _host_DestroyArray
_host_DestroyArray:
    push esi
    push edi
    mov edi, [esp+20]                               // the count
1:  dec edi
    js 2f
    mov ecx, [esp+16]
    imul ecx, edi
    add ecx, [esp+12]
    call dword ptr [esp+24]
    jmp 1b
2:  pop edi
    pop esi
    ret 16

CODE_AT(0x5C7A83)
host_ConstructArray:
    push esi
    push edi
    xor edi, edi
1:  cmp edi, [esp+20]
    jge 2f
    mov ecx, [esp+16]
    imul ecx, edi
    add ecx, [esp+12]
    call dword ptr [esp+24]
    inc edi
    jmp 1b
2:  pop edi
    pop esi
    ret 20

CODE_AT(0x5C7B4A)
.globl _host_rand
_host_rand:
    mov eax, dword ptr [_host_rand_seed]
    imul eax, eax, 214013
    add eax, 2531011
    mov dword ptr [_host_rand_seed], eax
    shr eax, 16
    and eax, 0x7FFF
    ret

// The host's float to integer: ST0 truncated into EAX and popped.
CODE_AT(0x5C936C)
.globl _host_FloatToInt
_host_FloatToInt:
    sub esp, 8
    fnstcw word ptr [esp]
    mov ax, word ptr [esp]
    or ah, 0x0C
    mov word ptr [esp+2], ax
    fldcw word ptr [esp+2]
    fistp dword ptr [esp+4]
    fldcw word ptr [esp]
    mov eax, dword ptr [esp+4]
    add esp, 8
    ret
// Another build's thunk of it.
CODE_AT(0x5C93A0)
    jmp _host_FloatToInt

// ---------------- a crash in host code (faults.cpp, --crash null@N): CrashCaller, cdecl (an
// object), calls a method of the object it keeps in ESI; the method reads its own method
// table through a null pointer. Every other register is zero, so the report's lines are known.
CODE_AT(0x5D0000)
.globl _host_CrashCaller
_host_CrashCaller:
    push ebx
    push esi
    push edi
    push ebp
    mov esi, [esp+20]
    xor eax, eax
    xor ebx, ebx
    xor edx, edx
    xor edi, edi
    xor ebp, ebp
    call host_CrashMethod
.globl _host_CrashCallerReturn
_host_CrashCallerReturn:
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret
host_CrashMethod:
    xor ecx, ecx
.globl _host_CrashNullRead
_host_CrashNullRead:
    mov eax, [ecx]                                  // 8B 01: the method table of a null object
    call dword ptr [eax+8]                          // FF 50 08
    ret

// The exception handlers of CollisionVolume's destructor's frame and of another build's (which
// pushes the one 0x10 above): they handle nothing.
CODE_AT(0x5DBE18)
.globl _host_CollisionVolume_Handler
_host_CollisionVolume_Handler:
    mov eax, 1                                      // ExceptionContinueSearch
    ret
CODE_AT(0x5DBE28)
    mov eax, 1
    ret

// The exception handler of tShaderLoader::LoadObject's frame: it handles nothing.
CODE_AT(0x5DEAC0)
.globl _host_tShaderLoader_Handler
_host_tShaderLoader_Handler:
    mov eax, 1                                      // ExceptionContinueSearch
    ret

// The exception handler of WalkerCam::SetTarget's frame: it handles nothing.
// The exception handler of GeometryVehicle::Update's frame: passes every exception on.
// The same for tBaseEmitter's destructor, and another build's 0x10 above.
CODE_AT(0x5DFE68)
.globl _host_tBaseEmitter_Handler
_host_tBaseEmitter_Handler:
    mov eax, 1                                      // ExceptionContinueSearch
    ret
CODE_AT(0x5DFE78)
    mov eax, 1
    ret

CODE_AT(0x5E1BA8)
.globl _host_GeometryVehicle_Update_handler
_host_GeometryVehicle_Update_handler:
    mov eax, 1                                      // ExceptionContinueSearch
    ret

CODE_AT(0x5E3410)
.globl _host_WalkerCam_Handler
_host_WalkerCam_Handler:
    mov eax, 1                                      // ExceptionContinueSearch
    ret

// The exception handler of AddStage's frame: nothing of its own to do, the search goes on.
CODE_AT(0x5E4DF6)
.globl _host_AddStageHandler
_host_AddStageHandler:
    mov eax, 1                      // ExceptionContinueSearch
    ret

// ---------------- where a thread of the host's own begins, as the host's threads begin in its
// code: stdcall (LPVOID), the parameter a HostThreadStart (threads.cpp), whose routine runs on
// with its own parameter; the thread's exit code is the routine's.
CODE_AT(0x5E5000)
.globl _host_ThreadStart
_host_ThreadStart:
    mov eax, dword ptr [esp+4]
    push dword ptr [eax+4]          // the routine's parameter
    call dword ptr [eax]            // stdcall: pops it
    ret 4

// ---------------- the host's end: ExitProcess through the executable's import slot, as the
// host's own exit calls it; stdcall (the exit code), never returns. The stand-in's exits come
// here (HostExit in main.cpp), so that whatever holds that slot sees them.
CODE_AT(0x5E5010)
.globl _host_ExitProcess
_host_ExitProcess:
    push dword ptr [esp+4]
    call dword ptr [__imp__ExitProcess@4]
    int3

// The exception handler of GeometryVehicle::Display's frame: the search goes on.
CODE_AT(0x5E65CB)
.globl _host_GeometryVehicle_Display_handler
_host_GeometryVehicle_Display_handler:
    mov eax, 1                                      // ExceptionContinueSearch
    ret

// The host's systems of one frame as the entity cost map's spans see them: each called with
// the arguments its bytes imply, and what it answers and keeps checked. A difference is counted
// in _host_entcost_caller_faults, the span's number in _host_entcost_fault_span. cdecl, keeps
// EBX, ESI, EDI and EBP.
.macro SYS_FAULT_IF_NE n
    je 1f
    mov dword ptr [_host_entcost_fault_span], \n
    inc dword ptr [_host_entcost_caller_faults]
1:
.endm
.macro SYS_SET
    mov ebx, 0x1B1B1B1B
    mov esi, 0x2C2C2C2C
    mov edi, 0x3D3D3D3D
    mov ebp, 0x4E4E4E4E
    mov [_host_entcost_esp], esp
.endm
// the registers a callee keeps, the stack as it was, the direction flag clear
.macro SYS_KEPT n, edi_value=0x3D3D3D3D
    pushfd
    test dword ptr [esp], 0x400
    lea esp, [esp+4]
    SYS_FAULT_IF_NE \n
    cmp ebx, 0x1B1B1B1B
    SYS_FAULT_IF_NE \n
    cmp esi, 0x2C2C2C2C
    SYS_FAULT_IF_NE \n
    cmp edi, \edi_value
    SYS_FAULT_IF_NE \n
    cmp ebp, 0x4E4E4E4E
    SYS_FAULT_IF_NE \n
    cmp esp, [_host_entcost_esp]
    SYS_FAULT_IF_NE \n
.endm
// ST0 holds `value` and nothing else is on the x87 stack
.macro SYS_ST0 n, value
    fistp dword ptr [_host_entcost_scratch]
    cmp dword ptr [_host_entcost_scratch], \value
    SYS_FAULT_IF_NE \n
    fnstsw ax
    test ax, 0x3800
    SYS_FAULT_IF_NE \n
.endm
CODE_AT(0x5E8000)
.globl _host_RunSystems
_host_RunSystems:
    push ebp
    push ebx
    push esi
    push edi
    SYS_SET
    mov eax, 7
    call _host_UpdateAnimations
    SYS_KEPT 5
    SYS_ST0 5, 7
    SYS_SET
    mov eax, 9
    call _host_UpdateParticles
    SYS_KEPT 6
    SYS_ST0 6, 9
    SYS_SET
    push 0x22222222
    push 0x11111111
    call _host_PreSimCharacters
    add esp, 8
    SYS_KEPT 7
    cmp eax, 0x22222222
    SYS_FAULT_IF_NE 7
    cmp edx, 0x11111111
    SYS_FAULT_IF_NE 7
    SYS_SET
    mov eax, 0x1000
    push 5
    call _host_UpdateCharacters
    SYS_KEPT 8
    cmp eax, 0x10C5
    SYS_FAULT_IF_NE 8
    SYS_SET
    mov eax, 0x2000
    push 3
    call _host_UpdateVehicles
    add esp, 4
    SYS_KEPT 9
    cmp eax, 0x2003
    SYS_FAULT_IF_NE 9
    SYS_SET
    mov ecx, offset _host_entcost_collisions
    call _host_DetectCollisions
    SYS_KEPT 10
    cmp eax, 3
    SYS_FAULT_IF_NE 10
    SYS_SET
    mov ecx, offset _host_entcost_collisions
    call _host_SolveCollisions
    SYS_KEPT 11
    cmp eax, 3
    SYS_FAULT_IF_NE 11
    SYS_SET
    call _host_UpdateTraffic
    SYS_KEPT 12
    cmp eax, fs:[0]
    SYS_FAULT_IF_NE 12
    SYS_SET
    call _host_UpdatePeds
    SYS_KEPT 13
    cmp eax, 0x9ED5
    SYS_FAULT_IF_NE 13
    SYS_SET
    mov edi, offset _host_entcost_triggers
    call _host_UpdateTriggers
    SYS_KEPT 14, "offset _host_entcost_triggers"
    cmp eax, 1
    SYS_FAULT_IF_NE 14
    SYS_SET
    mov eax, offset _host_entcost_actors
    call _host_UpdateActors
    SYS_KEPT 15
    cmp eax, [_host_entcost_actor_depth]
    SYS_FAULT_IF_NE 15
    SYS_SET
    mov ecx, offset _host_entcost_billboard_batch
    stc
    call _host_DrawBillboards
    SYS_KEPT 4
    cmp eax, 4
    SYS_FAULT_IF_NE 4
    cmp edx, 1
    SYS_FAULT_IF_NE 4
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret

// The placed objects' method slots that the stand-in's own code answers, through
// _standin_entcost_calls: the draw (slot 3) and GetBoundingSphere (slot 6, thiscall with the
// sphere, popping it). None set: a bare return.
.globl _host_EntityDrawThunk
_host_EntityDrawThunk:
    mov eax, dword ptr [_standin_entcost_calls]
    test eax, eax
    jz 1f
    jmp eax
1:  ret
.globl _host_EntitySphereThunk
_host_EntitySphereThunk:
    mov eax, dword ptr [_standin_entcost_calls + 4]
    test eax, eax
    jz 1f
    jmp eax
1:  ret 4

// ---------------- the host's own vertex-buffer locks (primstream.cpp), from two call sites of
// its code: stdcall (buffer, offset, size, out data, flags), on to the buffer's Lock (slot 11)
// with the same arguments; its answer in EAX. Each return address is named for the record.
.macro HOST_VB_LOCK name
.globl _\name
_\name:
    mov eax, dword ptr [esp+4]
    mov eax, dword ptr [eax]
    push dword ptr [esp+20]
    push dword ptr [esp+20]
    push dword ptr [esp+20]
    push dword ptr [esp+20]
    push dword ptr [esp+20]
    call dword ptr [eax+0x2C]
.globl _\name\()_return
_\name\()_return:
    ret 20
.endm
CODE_AT(0x5EC000)
    HOST_VB_LOCK host_LockVertexBufferA
CODE_AT(0x5EC040)
    HOST_VB_LOCK host_LockVertexBufferB
// The rotating signs' loader seeds its generator with its fixed seed.
CODE_AT(0x5EED30)
.globl _host_SeedSigns
_host_SeedSigns:
    .byte 0x68                                      // push the fixed seed
    .long 0x2F6B1C35
    .byte 0xB9                                      // mov ecx, offset the generator
    .long _host_SignState
    call _host_SignSeed
    ret

// A frame that hangs in the game's own code (stalls.cpp): the caller calls the sleeper with the
// milliseconds, and the sleeper sleeps through the stand-in's call. The return addresses of both
// calls are the labels after them.
CODE_AT(0x5F1800)
.globl _host_StallCaller
_host_StallCaller:
    push ebp
    mov ebp, esp
    push dword ptr [ebp+8]
    call _host_StallSleeper
.globl _host_StallCaller_return
_host_StallCaller_return:
    add esp, 4
    pop ebp
    ret
CODE_AT(0x5F1840)
.globl _host_StallSleeper
_host_StallSleeper:
    push ebp
    mov ebp, esp
    push dword ptr [ebp+8]
    call dword ptr [_standin_stall_calls]            // stdcall: pops the milliseconds
.globl _host_StallSleeper_return
_host_StallSleeper_return:
    pop ebp
    ret

// Host code that can block or move memory (blocking.cpp), each call through its slot of
// standin_block_calls; the return addresses are the labels after the calls.
CODE_AT(0x5F1880)
.globl _host_BlockSleep
_host_BlockSleep:                                   // (ms)
    push dword ptr [esp+4]
    call dword ptr [_standin_block_calls]           // Sleep
.globl _host_BlockSleep_return
_host_BlockSleep_return:
    ret
.globl _host_BlockWait
_host_BlockWait:                                    // (handle, ms)
    .rept 2
    push dword ptr [esp+8]
    .endr
    call dword ptr [_standin_block_calls+4]         // WaitForSingleObject
.globl _host_BlockWait_return
_host_BlockWait_return:
    ret
.globl _host_BlockRead
_host_BlockRead:                                    // (file, buffer, bytes, read, overlapped)
    .rept 5
    push dword ptr [esp+20]
    .endr
    call dword ptr [_standin_block_calls+8]         // ReadFile
.globl _host_BlockRead_return
_host_BlockRead_return:
    ret
.globl _host_BlockAlloc
_host_BlockAlloc:                                   // (address, bytes, type, protect)
    .rept 4
    push dword ptr [esp+16]
    .endr
    call dword ptr [_standin_block_calls+12]        // VirtualAlloc
.globl _host_BlockAlloc_return
_host_BlockAlloc_return:
    ret
.globl _host_BlockFree
_host_BlockFree:                                    // (address, bytes, type)
    .rept 3
    push dword ptr [esp+12]
    .endr
    call dword ptr [_standin_block_calls+16]        // VirtualFree
.globl _host_BlockFree_return
_host_BlockFree_return:
    ret
.globl _host_BlockMapView
_host_BlockMapView:                                 // (mapping, access, offset high, low, bytes)
    .rept 5
    push dword ptr [esp+20]
    .endr
    call dword ptr [_standin_block_calls+20]        // MapViewOfFile
.globl _host_BlockMapView_return
_host_BlockMapView_return:
    ret

CODE_AT(0x5F3000)

// ------------------------------------------------------- read-only data, 0x5F3000..0x63FFFF
.section .hrdata,"dr"
// Import slots: zero in the file, filled at start-up as the loader would.
RDATA_AT(0x5F31A8)
.globl _host_slot_GetVersionExA
_host_slot_GetVersionExA:       .long 0
RDATA_AT(0x5F3294)
.globl _host_slot_CoCreateInstance
_host_slot_CoCreateInstance:    .long 0

// The contact's method table slot of RestCoeff.
RDATA_AT(0x5F3870)
.globl _host_slot_RestCoeff
_host_slot_RestCoeff:           .long host_RestCoeff

// The rigid body's method table: the force call at +0xC, the force at a point at +0x80 (its slot
// 5F3BE4h).
RDATA_AT(0x5F3B60)
    .long 0
.globl _host_vt_RigidBody
_host_vt_RigidBody:             // 0x5F3B64
    .rept 3; .long _host_code_begin; .endr
    .long _host_RigidBody_Integrate             // 0x5F3B70
    .rept 28; .long _host_code_begin; .endr
    .long _host_RigidBody_AddForce              // 0x5F3BE4

// The engine view's method table: display (a thunk), get, position, translate (a thunk), its
// visibility (5F4B3Ch).
RDATA_AT(0x5F4AE4)
.globl _host_vt_EngineView
_host_vt_EngineView:
    .long _host_View_DisplayThunk, 0, 0, _host_View_Get
    .rept 14; .long 0; .endr
    .long _host_View_Position, 0, 0, _host_View_TranslateThunk
    .long _host_View_SetVisible
// The phone booth car view's engine sub-object's method table: its move in the slot at 5F4EB0h.
RDATA_AT(0x5F4E54)
.globl _host_vt_BoothView
_host_vt_BoothView:
    .rept 22; .long _host_code_begin; .endr
    .long _host_ShadowDrawable_SetVisible          // 0x5F4EAC: the shadow drawables' visibility
    .long _host_BoothView_Move
// The text drawable's method table: its visibility at +58h (5F51B4h).
RDATA_AT(0x5F515C)
.globl _host_vt_TextDrawable
_host_vt_TextDrawable:
    .rept 22; .long _host_code_begin; .endr
    .long _host_TextDrawable_SetVisible
// The FeGroup Drawable's method table: get position at +0Ch, set position at +48h.
RDATA_AT(0x5F53C4)
.globl _host_vt_Drawable
_host_vt_Drawable:
    .long 0, 0, 0, _host_Drawable_GetPosition
    .rept 14; .long 0; .endr
    .long _host_Drawable_SetPosition
// Another class's Drawable, its methods through this-adjusting thunks; and an interface of a
// group that is no Drawable.
RDATA_AT(0x5F5480)
.globl _host_vt_DrawableThunked
_host_vt_DrawableThunked:
    .long 0, 0, 0, _host_DrawableThunk_Get
    .rept 14; .long 0; .endr
    .long _host_DrawableThunk_Set
RDATA_AT(0x5F5500)
.globl _host_vt_GroupOther
_host_vt_GroupOther:
    .rept 20; .long _host_code_begin; .endr

// The sound fade object's method slot of its gain (0x401D80, above).
RDATA_AT(0x5F5C78)
.globl _host_slot_SoundFadeGain
_host_slot_SoundFadeGain:       .long _host_SoundFadeGain

// DetectCameraCut's threshold: a camera that moves more than this in a frame has cut.
RDATA_AT(0x5F8920)
.globl _host_CameraCutThreshold
_host_CameraCutThreshold:       .float 0.5

// Method tables, each preceded by the slot that points at its complete-object locator, as the
// host's compiler lays them out. No method is ever called: every slot holds a bare return.
RDATA_AT(0x5F8990)
    .long col_tPointCamera
.globl _host_vt_tPointCamera
_host_vt_tPointCamera:          // 0x5F8994
    .rept 8
    .long _host_code_begin
    .endr

// The drawable a StaticEntityDSG may wrap (its name hash at +8).
RDATA_AT(0x5FA660)
    .long col_WrappedDrawable
.globl _host_vt_WrappedDrawable
_host_vt_WrappedDrawable:       // 0x5FA664
    .rept 8
    .long _host_code_begin
    .endr

// tPrimGroupOptimised's method table: Display in the slot at 0x5FAFFC.
RDATA_AT(0x5FAFEC)
    .long col_PrimGroup
.globl _host_vt_PrimGroup
_host_vt_PrimGroup:             // 0x5FAFF0
    .rept 3
    .long _host_code_begin
    .endr
.globl _host_PrimGroup_DisplaySlot
_host_PrimGroup_DisplaySlot:    // 0x5FAFFC
    .long _host_PrimGroup_Display
    .rept 4
    .long _host_code_begin
    .endr

// How near a coin must be to be drawn.
RDATA_AT(0x6049E0)
.globl _host_CoinDistance
_host_CoinDistance:             .float 60.0

// The pedestrians' spawn distances, read by the placing of each one.
RDATA_AT(0x604A18)
.globl _host_PedSpawnDistances
_host_PedSpawnDistances:
    .float 60.0, 30.0, 45.0, 50.0, 90.0

// The traffic radius cells: the distance fade's start, the spawn sphere's inner and second radii,
// its far reach, the distance fade's end.
RDATA_AT(0x604A60)
.globl _host_TrafficRadiusCells
_host_TrafficRadiusCells:
    .float 85.0, 40.0, 65.0, 75.0, 100.0

// A traffic car's history entry, in seconds.
RDATA_AT(0x604B60)
.globl _host_TrafficEntrySeconds
_host_TrafficEntrySeconds:      .float 0.005
// The traffic wheels' rest height.
RDATA_AT(0x604B68)
.globl _host_TrafficWheelRest
_host_TrafficWheelRest:         .float 0.1

// The booth's car scale over the radius (the stand-in's value).
RDATA_AT(0x605294)
.globl _host_BoothScaleConstant
_host_BoothScaleConstant:       .float 3.0

// The braking test's front (2.5 m) and the addend of its pedestrian case (the stand-in's value).
RDATA_AT(0x606784)
.globl _host_TrafficFront
_host_TrafficFront:             .float 2.5
                                .float 0.0
.globl _host_TrafficFrontAddend
_host_TrafficFrontAddend:       .float 1.5

// The zone request's method table, and the RenderManager's event listener's.
RDATA_AT(0x606DCC)
    .long 0
.globl _host_vt_ZoneRequest
_host_vt_ZoneRequest:           // 0x606DD0
    .rept 4
    .long _host_code_begin
    .endr

// A zone trigger volume's method table (the gate world, gates.cpp).
RDATA_AT(0x606FF8)
    .long 0
.globl _host_vt_ZoneTriggerVolume
_host_vt_ZoneTriggerVolume:     // 0x606FFC
    .long _host_code_begin

// The level manager's method table: method 4 answers whether the player roams free.
RDATA_AT(0x607000)
    .long 0
.globl _host_vt_LevelManager
_host_vt_LevelManager:
    .rept 2
    .long _host_code_begin
    .endr
    .long _host_LevelManager_CurrentMission
    .long _host_code_begin
    .long _host_LevelManager_IsFreeRoam

// The ParkedCarManager's method tables: its second base's (+4), the model load's end at +4
// (0x6077CC); its own, the level end at +4 (0x6077D4) and HandleEvent at +8 (0x6077D8).
RDATA_AT(0x6077C8)
.globl _host_vt_ParkedCarLoads
_host_vt_ParkedCarLoads:
    .long _host_code_begin
    .long _host_ParkedCarManager_ModelLoaded
.globl _host_vt_ParkedCarManager
_host_vt_ParkedCarManager:
    .long _host_code_begin
    .long _host_ParkedCarManager_LevelEnd
    .long _host_ParkedCarManager_HandleEvent

// The pedestrians' squared spacings.
RDATA_AT(0x6078B0)
.globl _host_PedSpacings
_host_PedSpacings:
    .float 144.0, 49.0, 16.0

// The on-foot player's controller's method table: its stick getter at +14h (slot 0x607D54).
RDATA_AT(0x607D40)
.globl _host_vt_FootController
_host_vt_FootController:
    .rept 5
    .long _host_code_begin
    .endr
    .long _host_Controller_GetStick                 // 0x607D54

// The props' classes' method tables, each with its rest test (DynaPhysDSG::RestTest) at +0x58;
// two more are the dynamic props' tables below. No other method is called.
#define PROP_REST_TABLE(slot) \
    RDATA_AT((slot) - 0x58); .rept 22; .long _host_code_begin; .endr; .long _host_DynaPhysDSG_RestTest
PROP_REST_TABLE(0x607F0C)
PROP_REST_TABLE(0x608074)
// HumanVehicleController's method table (0x6081D4): its stick read at +14h, its input getters
// in slots 6..12 (0x6081EC..0x608204): gas, second axis, brake, the steer read (+24h), SteerLeft
// (+28h, 0x6081FC), SteerRight (+2Ch, 0x608200), handbrake.
RDATA_AT(0x6081D4)
.globl _host_vt_HumanVehicleController
_host_vt_HumanVehicleController:
    .rept 5
    .long _host_code_begin
    .endr
    .long host_Hvc_Stick                            // +14h
    .long host_Hvc_Gas                              // 0x6081EC
    .long host_Hvc_SecondAxis                       // 0x6081F0
    .long host_Hvc_Brake                            // 0x6081F4
    .long host_Hvc_Steer                            // +24h
    .long host_Hvc_SteerLeft                        // 0x6081FC
    .long host_Hvc_SteerRight                       // 0x608200
    .long host_Hvc_Handbrake                        // 0x608204
// The object a SteerAction's animation asks whether its turn is done (+28h).
.globl _host_vt_SteerAnim
_host_vt_SteerAnim:
    .rept 10
    .long _host_code_begin
    .endr
    .long host_SteerAnimDone                        // +28h
// The loose part's method table: PhysicsJointInertialEffector::Update at +8 (slot 608270h).
RDATA_AT(0x608264)
    .long 0
.globl _host_vt_JointEffector
_host_vt_JointEffector:         // 0x608268
    .long _host_code_begin, _host_code_begin
    .long _host_JointEffector_Update            // 0x608270

RDATA_AT(0x608328)
    .long col_Vehicle
.globl _host_vt_Vehicle
_host_vt_Vehicle:               // 0x60832C
    .rept 3
    .long _host_code_begin
    .endr
    .long _host_Vehicle_Display     // 0x608338, +0x0C
    .rept 12
    .long _host_code_begin
    .endr
    .long _host_Vehicle_GetPosition // 0x60836C, +0x40
    .rept 15
    .long _host_code_begin
    .endr
    .long _host_Vehicle_RestTest    // 0x6083AC, +0x80

// The impulse solver's method table slot of TestImpulse.
RDATA_AT(0x608978)
.globl _host_slot_TestImpulse
_host_slot_TestImpulse:         .long _host_TestImpulse

// The TrafficSoundPlayer's method table: its release in slot 4. A clip player's: its "in use"
// in slot 3.
RDATA_AT(0x608E58)
.globl _host_vt_TrafficSoundPlayer
_host_vt_TrafficSoundPlayer:    // 0x608E58
    .rept 4
    .long _host_code_begin
    .endr
    .long _host_TrafficSoundPlayer_Release
RDATA_AT(0x608E80)
.globl _host_vt_ClipPlayer
_host_vt_ClipPlayer:
    .rept 3
    .long _host_code_begin
    .endr
    .long _host_ClipPlayer_InUse

// The streaming loader's method table: its step at +0x38.
RDATA_AT(0x609000)
    .long 0
.globl _host_vt_Loader
_host_vt_Loader:
    .rept 14
    .long _host_code_begin
    .endr
    .long _host_Loader_Step

// The dialogue coordinator's method table: HandleEvent in its second slot.
RDATA_AT(0x60987C)
    .long 0
.globl _host_vt_DialogCoordinator
_host_vt_DialogCoordinator:     // 0x609880
    .long _host_code_begin
    .long _host_DialogCoordinator_HandleEvent   // 0x609884
    .rept 6
    .long _host_code_begin
    .endr

// A dialogue line's method table: its event in slot 3.
RDATA_AT(0x6098BC)
    .long 0
.globl _host_vt_DialogLine
_host_vt_DialogLine:            // 0x6098C0
    .rept 3
    .long _host_code_begin
    .endr
    .long _host_DialogLine_GetEvent
// The sound logic's method table: its event handler in the slot 609C88h.
RDATA_AT(0x609C84)
.globl _host_vt_SoundLogic
_host_vt_SoundLogic:
    .long _host_code_begin
    .long _host_SoundLogic_HandleEvent              // 0x609C88
// The sound logic's sound names: being busted, the landing, the take-off.
RDATA_AT(0x609E00)
.globl _host_SoundBustedName
_host_SoundBustedName:          .asciz "busted"
RDATA_AT(0x609EB8)
.globl _host_SoundLandingName
_host_SoundLandingName:         .asciz "jump_land"
RDATA_AT(0x609ECC)
.globl _host_SoundTakeoffName
_host_SoundTakeoffName:         .asciz "jump_takeoff"
// A sound dyna-load region's method table (stalls.cpp builds the regions).
RDATA_AT(0x60B1A8)
.globl _host_vt_DynaLoadRegion
_host_vt_DynaLoadRegion:
    .rept 4
    .long _host_code_begin
    .endr

// The phone stop's type name, which AnimDynaPhysLoader compares a prop's type with.
RDATA_AT(0x60BD7C)
.globl _host_PhonestopText
_host_PhonestopText:            .asciz "phonestop_Shape"

RDATA_AT(0x60BFBC)
    .long 0
.globl _host_vt_RenderListener
_host_vt_RenderListener:        // 0x60BFC0
    .long _host_RenderManager_HandleEvent
    .rept 3
    .long _host_code_begin
    .endr

// The prop classes' method tables (propskip.cpp): Display in slot 3; the word before the
// visible-list loops' classes (the prop census names them) points to their type information.
RDATA_AT(0x60C6C8)
    .long col_AnimEntityDSG
.globl _host_vt_AnimEntityDSG
_host_vt_AnimEntityDSG: // 0x60C6CC
    .rept 3
    .long _host_code_begin
    .endr
    .long _host_AnimEntityDSG_Display
RDATA_AT(0x60C770)
    .long col_AnimCollisionEntityDSG
.globl _host_vt_AnimCollisionEntityDSG
_host_vt_AnimCollisionEntityDSG: // 0x60C774
    .rept 3
    .long _host_code_begin
    .endr
    .long _host_AnimCollisionEntityDSG_Display
RDATA_AT(0x60C898)
    .long col_StaticPhysDSG
.globl _host_vt_StaticPhysDSG
_host_vt_StaticPhysDSG: // 0x60C89C
    .rept 3
    .long _host_code_begin
    .endr
    .long _host_StaticPhysDSG_Display

// StaticEntityDSG as the WorldScene draws it: its draw in slot 3, GetBoundingSphere in slot 6.
RDATA_AT(0x60C918)
    .long col_StaticEntityDSG
.globl _host_vt_StaticEntityDSG_drawn
_host_vt_StaticEntityDSG_drawn: // 0x60C91C
    .rept 3
    .long _host_code_begin
    .endr
    .long _host_EntityDrawThunk
    .rept 2
    .long _host_code_begin
    .endr
    .long _host_EntitySphereThunk
    .rept 3
    .long _host_code_begin
    .endr

RDATA_AT(0x60C978)
    .long 0
.globl _host_vt_StatePropDSG
_host_vt_StatePropDSG: // 0x60C97C
    .rept 3
    .long _host_code_begin
    .endr
    .long _host_StatePropDSG_Display

PROP_REST_TABLE(0x60C9FC)

// The dynamic props' method tables: Display at +0x0C, their own method +0x2C a bare return, their
// rest test (DynaPhysDSG::RestTest) at +0x80 and +0x58.
RDATA_AT(0x60CB70)
    .long 0
.globl _host_vt_InstStatPhysDSG
_host_vt_InstStatPhysDSG: // 0x60CB74
    .rept 3
    .long _host_code_begin
    .endr
    .long _host_InstStatPhysDSG_Display
RDATA_AT(0x60CBF0)
    .long 0
.globl _host_vt_InstStatEntityDSG
_host_vt_InstStatEntityDSG: // 0x60CBF4
    .rept 3
    .long _host_code_begin
    .endr
    .long _host_InstStatEntityDSG_Draw

RDATA_AT(0x60CC50)
    .long 0
.globl _host_vt_InstDynaPhysDSG
_host_vt_InstDynaPhysDSG:       // 0x60CC54
    .rept 3
    .long _host_code_begin
    .endr
    .long _host_InstDynaPhysDSG_Display
    .rept 28
    .long _host_code_begin
    .endr
    .long _host_DynaPhysDSG_RestTest    // 0x60CCD4
RDATA_AT(0x60CD30)
    .long 0
.globl _host_vt_InstAnimDynaPhysDSG
_host_vt_InstAnimDynaPhysDSG:   // 0x60CD34
    .rept 3
    .long _host_code_begin
    .endr
    .long _host_InstAnimDynaPhysDSG_Display
    .rept 18
    .long _host_code_begin
    .endr
    .long _host_DynaPhysDSG_RestTest    // 0x60CD8C

PROP_REST_TABLE(0x60CF1C)

RDATA_AT(0x60CF40)
    .long col_WorldScene
.globl _host_vt_WorldScene
_host_vt_WorldScene:            // 0x60CF44
    .rept 4
    .long _host_code_begin
    .endr

// The bonus game menu's method table: HandleMessage in slot 60D190h.
RDATA_AT(0x60D17C)
    .long 0
.globl _host_vt_BonusMenu
_host_vt_BonusMenu:             // 0x60D180
    .rept 4; .long _host_code_begin; .endr
    .long _host_BonusMenu_HandleMessage
    .rept 3; .long _host_code_begin; .endr

// The phone booth screen's method table: its message handler (60E02Ch), its car shown (60E048h),
// its update (60E054h); and the PreviewWindow's, its offsets at +2Ch and its scale at +30h.
RDATA_AT(0x60E020)
.globl _host_vt_BoothScreen
_host_vt_BoothScreen:
    .rept 3; .long _host_code_begin; .endr
    .long _host_BoothScreen_HandleMessage       // 0x60E02C
    .rept 6; .long _host_code_begin; .endr
    .long _host_BoothScreen_ShowPicture         // 0x60E048
    .rept 2; .long _host_code_begin; .endr
    .long _host_BoothScreen_Update              // 0x60E054
RDATA_AT(0x60E060)
.globl _host_vt_PreviewWindow
_host_vt_PreviewWindow:
    .rept 11; .long _host_code_begin; .endr
    .long _host_PreviewWindow_Offsets           // +2Ch
    .long _host_PreviewWindow_Scale             // +30h

// The pause screens' method tables: PauseSunday's message handler in slot 60E178h, PauseMission's
// in 60E2F4h, PauseOptions' in 60E290h with its InitIntro in 60E29Ch.
RDATA_AT(0x60E170)
.globl _host_vt_PauseSunday
_host_vt_PauseSunday:
    .long _host_code_begin, _host_code_begin
    .long _host_PauseSunday_HandleMessage       // 0x60E178
    .long _host_code_begin
RDATA_AT(0x60E288)
.globl _host_vt_PauseOptions
_host_vt_PauseOptions:
    .long _host_code_begin, _host_code_begin
    .long _host_PauseOptions_HandleMessage      // 0x60E290
    .long _host_code_begin, _host_code_begin
    .long _host_PauseOptions_InitIntro          // 0x60E29C
RDATA_AT(0x60E2EC)
.globl _host_vt_PauseMission
_host_vt_PauseMission:
    .long _host_code_begin, _host_code_begin
    .long _host_PauseMission_HandleMessage      // 0x60E2F4
    .long _host_code_begin

// The tip screen's key format.
RDATA_AT(0x60E484)
    .asciz "TUTORIAL_%03d"
// A vehicle's namer's method table: the name at +34h.
RDATA_AT(0x60E49C)
    .long 0
.globl _host_vt_VehicleNamer
_host_vt_VehicleNamer:          // 0x60E4A0
    .rept 13; .long _host_code_begin; .endr
    .long _host_VehicleNamer_Name

// The reward screen's method table (its message handler in slot 60E6D8h, its start in 60E6E4h),
// and a button's, its show method at +58h.
RDATA_AT(0x60E6BC)
    .long 0
.globl _host_vt_RewardScreen
_host_vt_RewardScreen:          // 0x60E6C0
    .rept 6; .long _host_code_begin; .endr
    .long _host_RewardScreen_HandleMessage      // 0x60E6D8
    .rept 2; .long _host_code_begin; .endr
    .long _host_RewardScreen_Start              // 0x60E6E4
    .rept 2; .long _host_code_begin; .endr
RDATA_AT(0x60E6F0)
    .long 0
.globl _host_vt_Button
_host_vt_Button:                // 0x60E6F4
    .rept 22; .long _host_code_begin; .endr
    .long _host_Button_Show                     // +58h

// The Mission Select screen's method table: its message handler in the slot 60E758h, its refresh
// in 60E764h.
RDATA_AT(0x60E750)
.globl _host_vt_MissionSelect
_host_vt_MissionSelect:
    .long _host_code_begin, _host_code_begin
    .long _host_MissionSelect_HandleMessage
    .long _host_code_begin, _host_code_begin
    .long _host_MissionSelect_Refresh
// The HUD's action prompt: its text's and its page's names.
RDATA_AT(0x60EE98)
    .asciz "ActionTextButton"
RDATA_AT(0x60EEAC)
    .asciz "ActionButton"

// The front end's and its prompt box's method tables: the front end's message handler in slot
// 0x60FAB0, the box's open method in slot 0x610890.
RDATA_AT(0x60FAA4)
    .long 0
.globl _host_vt_FrontEnd
_host_vt_FrontEnd:              // 0x60FAA8
    .long _host_code_begin, _host_code_begin
    .long _host_FrontEnd_HandleMessage
    .long _host_code_begin
// CGuiScreenLoading's method table: HandleMessage in slot 1 (610378h), the screen's coming up in
// slot 4 (610384h).
RDATA_AT(0x610374)
.globl _host_vt_ScreenLoading
_host_vt_ScreenLoading:
    .long _host_code_begin
    .long _host_ScreenLoading_HandleMessage
    .long _host_code_begin, _host_code_begin
    .long _host_ScreenLoading_Enter
    .long _host_code_begin
RDATA_AT(0x610884)
    .long 0
.globl _host_vt_PromptBox
_host_vt_PromptBox:             // 0x610888
    .long _host_code_begin, _host_code_begin
    .long _host_PromptBox_Open
    .long _host_code_begin

// A menu item's method table: its value in the slot 610BC8h; and the menu objects' (a level
// selector, a mission list). A row text's: its choice of text at +08h.
RDATA_AT(0x610BB0)
.globl _host_vt_MenuItem
_host_vt_MenuItem:
    .rept 5; .long _host_code_begin; .endr
    .long _host_MenuItem_SetValueIndex              // 0x610BC4
    .long _host_MenuItem_Value
RDATA_AT(0x610C08)
.globl _host_vt_Menu
_host_vt_Menu:
    .long _host_code_begin
    .long _host_CGuiMenu_HandleMessage              // 0x610C0C
    .rept 2; .long _host_code_begin; .endr
RDATA_AT(0x610C40)
.globl _host_vt_RowText
_host_vt_RowText:
    .long _host_code_begin, _host_code_begin
    .long _host_RowText_Choose
    .long _host_code_begin
PROP_REST_TABLE(0x6118AC)

// The mission arrow's method table: Display at +0x0C, 0x612DD8.
RDATA_AT(0x612DC8)
    .long 0
.globl _host_vt_AnimIconDSG
_host_vt_AnimIconDSG:           // 0x612DCC
    .rept 3
    .long _host_code_begin
    .endr
.globl _host_slot_AnimIconDSG_Display
_host_slot_AnimIconDSG_Display:
    .long _host_AnimIconDSG_Display
    .rept 4
    .long _host_code_begin
    .endr

// The camera classes' method tables. FollowCam and WalkerCam have their intersect radius at
// +0x34; the other three cameras of play have nothing the system calls.
#define CAMERA_VTABLE(name) \
    .long 0; .globl name; name: .rept 16; .long _host_code_begin; .endr
#define CAMERA_VTABLE_PROBE(name, probe) \
    .long 0; .globl name; name: .rept 13; .long _host_code_begin; .endr; .long probe; .rept 2; .long _host_code_begin; .endr
PROP_REST_TABLE(0x613D94)

RDATA_AT(0x614C88)
CAMERA_VTABLE_PROBE(_host_vt_WalkerCam, _host_WalkerCam_IntersectRadius)   // 0x614C8C, slot 0x614CC0
RDATA_AT(0x615048)
CAMERA_VTABLE(_host_vt_CameraB)                                             // 0x61504C
RDATA_AT(0x6151F0)
CAMERA_VTABLE(_host_vt_CameraC)                                             // 0x6151F4
RDATA_AT(0x6152F0)
CAMERA_VTABLE_PROBE(_host_vt_FollowCam, _host_FollowCam_IntersectRadius)   // 0x6152F4, slot 0x615328
RDATA_AT(0x615538)
CAMERA_VTABLE(_host_vt_CameraA)                                             // 0x61553C

PROP_REST_TABLE(0x6157E4)
PROP_REST_TABLE(0x615C9C)
// The AI drivers' method tables, each Update at +8.
RDATA_AT(0x615DEC)
    .long 0
.globl _host_vt_WaypointAI
_host_vt_WaypointAI:            // 0x615DF0
    .long _host_code_begin, _host_code_begin
    .long _host_WaypointAI_Update               // 0x615DF8
RDATA_AT(0x615E7C)
    .long 0
.globl _host_vt_VehicleAI
_host_vt_VehicleAI:             // 0x615E80
    .long _host_code_begin, _host_code_begin
    .long _host_VehicleAI_Update                // 0x615E88
RDATA_AT(0x615F6C)
    .long 0
.globl _host_vt_ChaseAI
_host_vt_ChaseAI:               // 0x615F70
    .long _host_code_begin, _host_code_begin
    .long _host_ChaseAI_Update                  // 0x615F78

// JumpAction's method table: its update in the slot 0x6161A4.
RDATA_AT(0x6161A0)
.globl _host_vt_JumpAction
_host_vt_JumpAction:
    .long _host_code_begin
    .long _host_JumpAction_Update                   // 0x6161A4

// The cameras' wall push: a fixed per-step constant.
RDATA_AT(0x617BE8)
.globl _host_WallPushLag
_host_WallPushLag:              .float 0.1
// 2^32, which the icon update adds to a time read as negative.
RDATA_AT(0x617BF0)
.globl _host_TwoTo32
_host_TwoTo32:                  .float 4294967296.0
// The coin's x bound in HUDRender.
// It is the host's 1.0, which the car's rest tests and the reverse camera read too.
RDATA_AT(0x617BF4)
.globl _host_CoinBound
.globl _host_One
_host_CoinBound:
_host_One:                      .float 1.0
// The walker camera's fall limit.
RDATA_AT(0x617C00)
.globl _host_FallLimit
_host_FallLimit:                .float -1.0
// The coin update's ms to seconds.
RDATA_AT(0x617C04)
.globl _host_CoinMsToSeconds
_host_CoinMsToSeconds:          .float 0.001
// The look-back filter's keep factor.
RDATA_AT(0x617C08)
.globl _host_ReverseFilterKeep
_host_ReverseFilterKeep:        .float 0.9

// The small-object limits of IsSphereInCone: below this radius an object is small, and a small
// object is culled beyond this squared distance (63.25 m). Each has a second copy after it,
// where another build of the game may read it from.
RDATA_AT(0x617C58)
.globl _host_SmallObjectRadius
_host_SmallObjectRadius:        .float 0.85
                                .float 0.85
// The HUD glint's radial scale; after it the copies another build reads (the glint's, the coin
// update's 0.001).
RDATA_AT(0x617C88)
.globl _host_GlintScale
_host_GlintScale:               .float 0.25
                                .float 0.25
                                .float 0.001
// SteerAction::ShouldRelease's stick at rest: below 0.1 either way (with 0x617BE8's 0.1).
RDATA_AT(0x617C94)
.globl _host_StickRest
_host_StickRest:                .float 0.1
// The let-go test's 3.5 s, and the method table of a road (slot 2 its segment list).
RDATA_AT(0x617D34)
.globl _host_LetGoLimit
_host_LetGoLimit:               .float 3.5
.globl _host_vt_Road
_host_vt_Road:
    .long _host_code_begin, _host_code_begin, _host_Road_Segments

RDATA_AT(0x617E08)
.globl _host_SmallObjectDistance2
_host_SmallObjectDistance2:     .float 4000.0
                                .float 4000.0

// The seat bounce's gain.
RDATA_AT(0x617EC4)
.globl _host_BounceGain
_host_BounceGain:               .float -0.003

// The character load distance.
RDATA_AT(0x617F48)
.globl _host_CharacterLoadDistance
_host_CharacterLoadDistance:    .float 150.0
// The same constant again, where another build's load code may take it from.
.globl _host_CharacterLoadDistance2
_host_CharacterLoadDistance2:   .float 150.0

// The stand-in's own classes and type information: the host places these too, somewhere;
// nothing depends on where.
RDATA_AT(0x630000)
.globl _host_vt_type_info
_host_vt_type_info:
    .long _host_code_begin

    .long col_VehiclePart
// The method table of the Vehicle's second base, whose sub-object a camera may follow.
.globl _host_vt_VehiclePart
_host_vt_VehiclePart:
    .rept 4
    .long _host_code_begin
    .endr

    .long col_Character
// Method 16 is the position getter.
.globl _host_vt_Character
_host_vt_Character:
    .rept 16
    .long _host_code_begin
    .endr
    .long _host_Character_GetPosition
    .rept 45 - 17
    .long _host_code_begin
    .endr
    .long _host_Character_TakeArea                  // +0xB4
    .long _host_Character_GiveArea                  // +0xB8

// The mission manager's method table: slot 2 the object a dodging character watches.
.globl _host_vt_MissionManager
_host_vt_MissionManager:
    .long _host_code_begin, _host_code_begin, host_MissionManager_Watched
// A waypoint controller's method table: +0x48 the step after an advance.
.globl _host_vt_WaypointController
_host_vt_WaypointController:
    .rept 18
    .long _host_code_begin
    .endr
    .long _host_Controller_Advanced

    .long col_SuperCam
.globl _host_vt_SuperCam
_host_vt_SuperCam:
    .rept 4
    .long _host_code_begin
    .endr

    .long col_ToyLift
// The toy car's suspension lift object: its method +0x44 adds the lift.
.globl _host_vt_ToyLift
_host_vt_ToyLift:
    .rept 17
    .long _host_code_begin
    .endr
    .long host_AddLift

host_ms_to_s:                   .float 0.001

// An animated icon's method table: its advance at +4.
    .long 0
.globl _host_vt_Icon
_host_vt_Icon:
    .long _host_code_begin, _host_Icon_Advance
// A tMultiController's method table: Advance in slot 3.
    .long 0
.globl _host_vt_MultiController
_host_vt_MultiController:
    .long _host_code_begin, _host_code_begin, _host_code_begin, _host_MultiController_Advance

// The GUI system's and its manager's method tables: HandleMessage in slot 1 of each.
    .long 0
.globl _host_vt_GuiSystem
_host_vt_GuiSystem:
    .long _host_code_begin, _host_GuiSystem_HandleMessage
    .long 0
.globl _host_vt_GuiManager
_host_vt_GuiManager:
    .long _host_code_begin, _host_GuiManager_HandleMessage

// The point camera's method table as another build of the game would place it: the same class,
// at an address the camera code does not know.

// The player's view: its method +4 is the view test.
    .long col_PlayerView
.globl _host_vt_PlayerView
_host_vt_PlayerView:
    .long _host_code_begin
    .long host_PlayerView_InView
    .rept 2
    .long _host_code_begin
    .endr

// Placed objects of the view: static geometry and physics props.
    .long col_StaticEntityDSG
.globl _host_vt_StaticEntityDSG
_host_vt_StaticEntityDSG:
    .rept 4
    .long _host_code_begin
    .endr

    .long col_DynaPhysDSG
.globl _host_vt_DynaPhysDSG
_host_vt_DynaPhysDSG:
    .rept 4
    .long _host_code_begin
    .endr

    .long col_NPCharacter
.globl _host_vt_NPCharacter
_host_vt_NPCharacter:
    .rept 4
    .long _host_code_begin
    .endr

// The point camera's method table as another build of the game would place it: the same class,
// at an address the camera code does not know.
    .long col_tPointCamera
.globl _host_vt_tPointCamera_elsewhere
_host_vt_tPointCamera_elsewhere:
    .rept 8
    .long _host_code_begin
    .endr

// The crash guards' classes (guard_shapes.cpp): a collision volume (Release in method 1), its
// sub-volume list, and an emitter's part (Release in method 1).
    .long col_CollisionVolume
.globl _host_vt_CollisionVolume
_host_vt_CollisionVolume:
    .long _host_code_begin
    .long _host_CollisionVolume_Release
    .rept 2
    .long _host_code_begin
    .endr
    .long col_SubVolumeList
.globl _host_vt_SubVolumeList
_host_vt_SubVolumeList:
    .rept 4
    .long _host_code_begin
    .endr
    .long col_tEmitterPart
.globl _host_vt_tEmitterPart
_host_vt_tEmitterPart:
    .long _host_code_begin
    .long _host_tEmitterPart_Release
    .rept 2
    .long _host_code_begin
    .endr
.globl _host_col_tEmitterPart
_host_col_tEmitterPart = col_tEmitterPart
// The billboard batches' classes: a quad group (its draw at the flush in slot 3) and the render
// batch that lists groups.
    .long col_tBillboardQuadGroup
.globl _host_vt_tBillboardQuadGroup
_host_vt_tBillboardQuadGroup:
    .rept 3
    .long _host_code_begin
    .endr
    .long _host_tBillboardQuadGroup_Flush
    .long col_tBillboardBatch
.globl _host_vt_tBillboardBatch
_host_vt_tBillboardBatch:
    .rept 4
    .long _host_code_begin
    .endr

// Complete-object locators: signature, offset of the sub-object in its complete object,
// constructor displacement offset, type descriptor, class hierarchy (none here: nothing reads
// one).
#define LOCATOR(name, offset, descriptor) \
    name: .long 0, offset, 0, descriptor, 0
    .balign 4
LOCATOR(col_tPointCamera, 0, td_tPointCamera)
LOCATOR(col_Vehicle, 0, td_Vehicle)
LOCATOR(col_VehiclePart, 0x1A0, td_Vehicle)
LOCATOR(col_Character, 0, td_Character)
LOCATOR(col_SuperCam, 0, td_SuperCam)
LOCATOR(col_ToyLift, 0, td_ToyLift)
LOCATOR(col_WorldScene, 0, td_WorldScene)
LOCATOR(col_PlayerView, 0, td_PlayerView)
LOCATOR(col_StaticEntityDSG, 0, td_StaticEntityDSG)
LOCATOR(col_DynaPhysDSG, 0, td_DynaPhysDSG)
LOCATOR(col_NPCharacter, 0, td_NPCharacter)
LOCATOR(col_WrappedDrawable, 0, td_WrappedDrawable)
LOCATOR(col_PrimGroup, 0, td_PrimGroup)
LOCATOR(col_CollisionVolume, 0, td_CollisionVolume)
LOCATOR(col_SubVolumeList, 0, td_SubVolumeList)
LOCATOR(col_tEmitterPart, 0, td_tEmitterPart)
LOCATOR(col_tBillboardQuadGroup, 0, td_tBillboardQuadGroup)
LOCATOR(col_tBillboardBatch, 0, td_tBillboardBatch)
LOCATOR(col_AnimEntityDSG, 0, td_AnimEntityDSG)
LOCATOR(col_AnimCollisionEntityDSG, 0, td_AnimCollisionEntityDSG)
LOCATOR(col_StaticPhysDSG, 0, td_StaticPhysDSG)

RDATA_AT(0x640000)

// ---------------------------------------------------------- writable data, 0x640000..0x7FFFFF
// Method tables sit in the read-only section above (0x5E0000..0x63FFFF in the host); globals from
// 0x642900 up are host data that the host and its mods write in place. Pointers to the host
// singletons are zero until the world builds them.
//
// The sections with values (.hdata, .hdata1, .hdata2) are in the file; those between them
// (.hbss, .hbss1, .hbss2) have no bytes there, and the assembler refuses any value in them but
// zero: a host global that starts with a value goes into an island, which may grow by pages
// (cmake/HostLayout.cmake places each section; each ends where the next begins).
#undef DATA_BASE
#define DATA_BASE 0x640000
// The stand-in's own objects the host's code works on (below the host's globals), and the
// host's constants and stack cookie.
.section .hdata,"dw"
// The toy car and its suspension lift object (ToyCar, ToyLift in host.h).
DATA_AT(0x640000)
.globl _host_toy_car
_host_toy_car:
    .fill 0x10, 1, 0
    .long 0                         // +0x10 step, ms
    .float 0                        // +0x14 step, s
    .long 0                         // +0x18 clock, ms
    .float 5.0                      // +0x1C spin-up, rad/s^2 about the axis at +0x74
    .float 0                        // +0x20 spin angle
    .float 0.015                    // +0x24 slow rotation, rad/s
    .float 0                        // +0x28 rotation angle
    .float 0                        // +0x2C joint offset
    .float 2.0                      // +0x30 joint knock target
    .long 100                       // +0x34 knock time, ms
    .float 0.02                     // +0x38 bottom-out lift per step
    .long 0
    .float 0, 0, 0                  // +0x40 recovery rate, speed cap, smallest rotation as read
    .long 0                         // +0x4C steps
    .fill 0x5C - 0x50, 1, 0
    .float 0, 0, 0                  // +0x5C angular velocity
    .float 0, 0, 0                  // +0x68 the angular velocity after the spin-up, before the dead zone
    .float 0, 0, 1.0                // +0x74 the spin-up axis
    .fill 0x4A8 - 0x80, 1, 0
    .long _host_toy_lift            // +0x4A8 the suspension lift object
    .long _host_toy_lift            // +0x4AC the same, where another build keeps it
.globl _host_toy_lift
_host_toy_lift:
    .long _host_vt_ToyLift
    .float 0, 0, 0                  // the lift summed

// The stack argument bytes every draw function takes and its callers push (bodies.cpp).
DATA_AT(0x640800)
.globl _host_draw_arg_bytes
_host_draw_arg_bytes:           .long 8

// Type descriptors: the method table of the type-information class, a spare pointer, and the
// decorated class name.
DATA_AT(0x641000)
#define DESCRIPTOR(label, text) \
    .balign 4; label: .long _host_vt_type_info, 0; .asciz text
DESCRIPTOR(td_tPointCamera, ".?AVtPointCamera@@")
DESCRIPTOR(td_Vehicle, ".?AVVehicle@@")
DESCRIPTOR(td_Character, ".?AVCharacter@@")
DESCRIPTOR(td_SuperCam, ".?AVSuperCam@@")
DESCRIPTOR(td_ToyLift, ".?AVSuspensionLift@@")
DESCRIPTOR(td_WorldScene, ".?AVWorldScene@@")
DESCRIPTOR(td_PlayerView, ".?AVPlayerView@@")
DESCRIPTOR(td_StaticEntityDSG, ".?AVStaticEntityDSG@@")
DESCRIPTOR(td_DynaPhysDSG, ".?AVDynaPhysDSG@@")
DESCRIPTOR(td_NPCharacter, ".?AVNPCharacter@@")
DESCRIPTOR(td_WrappedDrawable, ".?AVStaticDrawable@@")
DESCRIPTOR(td_PrimGroup, ".?AVtPrimGroupOptimised@@")
DESCRIPTOR(td_CollisionVolume, ".?AVCollisionVolume@@")
DESCRIPTOR(td_SubVolumeList, ".?AV?$SubVolumeList@PAVCollisionVolume@@@@")
DESCRIPTOR(td_tEmitterPart, ".?AVtEmitterPart@@")
DESCRIPTOR(td_tBillboardQuadGroup, ".?AVtBillboardQuadGroup@@")
DESCRIPTOR(td_tBillboardBatch, ".?AVtBillboardBatch@@")
DESCRIPTOR(td_AnimEntityDSG, ".?AVAnimEntityDSG@@")
DESCRIPTOR(td_AnimCollisionEntityDSG, ".?AVAnimCollisionEntityDSG@@")
DESCRIPTOR(td_StaticPhysDSG, ".?AVStaticPhysDSG@@")

// The runtime's random seed (rand above).
DATA_AT(0x642800)
.globl _host_rand_seed
_host_rand_seed:                .long 1
// The host's per-step constants, read by its code on every step.
DATA_AT(0x642900)
.globl _host_JointRecoveryRate
_host_JointRecoveryRate:        .float 0.01
DATA_AT(0x642910)
.globl _host_JointSpeedCap
_host_JointSpeedCap:            .float 0.5
DATA_AT(0x6429E4)
.globl _host_SmallestRotation
_host_SmallestRotation:         .float 0.0001
// gYieldTime: how long the streaming loader holds the main thread's loading mutex before
// handing it back, in microseconds (level.cpp's loader reads it each frame).
DATA_AT(0x646680)
.globl _host_gYieldTime
_host_gYieldTime:               .long 10000
// The stack cookie the host's functions mix into their frames.
DATA_AT(0x6491A0)
.globl _host_SecurityCookie
_host_SecurityCookie:           .long 0xBB40E64E
DATA_AT(0x64A000)

#undef DATA_BASE
#define DATA_BASE 0x64A000
.section .hbss,"bw"
// The breakable props' sector table: 82 sectors of 4 bytes (the key, a word; the next object's
// index + 1, a byte).
DATA_AT(0x64A5A8)
.globl _host_SectorTable
_host_SectorTable:              .space 82 * 4
// The traffic body colours: 25 swatches of red, green and blue, filled by the stand-in as the
// game's start-up fills them.
DATA_AT(0x64A700)
.globl _host_ColourSwatches
_host_ColourSwatches:           .space 300
// The dialogue line-type table: 12-byte rows (+0 an event, +4 its line type), then the row
// count. Filled by the stand-in as the game's start-up fills it (dialog.cpp).
DATA_AT(0x64D890)
.globl _host_DialogLineTypes
_host_DialogLineTypes:          .space 30 * 12
DATA_AT(0x64D9F8)
.globl _host_DialogLineTypeCount
_host_DialogLineTypeCount:      .long 0
// HostDialogEventTable: 16-byte rows (+4 the event name's key, +8 the event's value), 45 of them,
// then their count; the character table: 24-byte rows (+0 the speaker id, +4 its key, 0 until the
// table is hashed, +8 the role, +16 the UID) with the row count at 0x64EA90, where the last row's
// UID has its first half. Filled by the stand-in as the game's start-up fills them (lines.cpp).
DATA_AT(0x64E1A0)
.globl _host_DialogEventTable
_host_DialogEventTable:         .space 45 * 16
.globl _host_DialogEventCount
_host_DialogEventCount:         .long 0
DATA_AT(0x64E480)
.globl _host_CharacterTable
_host_CharacterTable:           .space 0x610
.globl _host_CharacterTableCount
_host_CharacterTableCount:      .long 0
// tutorialConvNames: 21 rows of 12 bytes (the conversation's name, its key, a flag byte: the row
// has console recordings), then the row count; filled by the stand-in as the game's start-up
// fills them (tutorial.cpp).
DATA_AT(0x64EAA0)
.globl _host_tutorialConvNames
_host_tutorialConvNames:        .space 21 * 12
.globl _host_tutorialConvNamesCount
_host_tutorialConvNamesCount:   .long 0
// HostMusicEventTable: rows of 12 bytes (the event's name, its key, its value in the loaded
// music, -1 when the music lacks it); the names are set at start, the keys a few frames in and
// the values at each music load (music_cues.cpp).
DATA_AT(0x64EC18)
.globl _host_MusicEventTable
_host_MusicEventTable:          .space kMusicRows * 12
// The pause screens' tables of item names (string pointers): PauseSunday's 8, the Options
// screen's 4, PauseMission's 6; filled by the stand-in as the game's start-up fills them
// (pause_menus.cpp).
DATA_AT(0x64F8A8)
.globl _host_PauseSundayNames
_host_PauseSundayNames:         .space 8 * 4
DATA_AT(0x64F908)
.globl _host_PauseOptionsNames
_host_PauseOptionsNames:        .space 4 * 4
DATA_AT(0x64F938)
.globl _host_PauseMissionNames
_host_PauseMissionNames:        .space 6 * 4
// The prompt box's starting answer.
DATA_AT(0x64FD80)
.globl _host_PromptFlag
_host_PromptFlag:               .byte 0
// The coin's HUD y.
DATA_AT(0x6589CC)
.globl _host_CoinY
_host_CoinY:                    .long 0
DATA_AT(0x65C000)

#undef DATA_BASE
#define DATA_BASE 0x65C000
// The collision manager's pointer, and the integrator's spin dead zone.
.section .hdata1,"dw"
DATA_AT(0x65C4A4)
.globl _host_CollisionManager
_host_CollisionManager:         .long 0
DATA_AT(0x65C568)
.globl _host_MinAngularVelocitySq
_host_MinAngularVelocitySq:     .float 0.0025
// The sound system, 0 until SoundNucleusInitialize makes it.
DATA_AT(0x65CA54)
.globl _host_SoundSystem
_host_SoundSystem:              .long 0
DATA_AT(0x65D000)

#undef DATA_BASE
#define DATA_BASE 0x65D000
.section .hbss1,"bw"
// The streaming loader SwitchTask steps.
DATA_AT(0x65EF20)
.globl _host_Loader
_host_Loader:                   .long 0
// The render context the world render reads first.
DATA_AT(0x65EF5C)
.globl _host_RenderContext
_host_RenderContext:            .long 0
// The blob shadows' renderer, which a car's shadow draw reads first (the stand-in sets it).
DATA_AT(0x65EF70)
.globl _host_ShadowRenderer
_host_ShadowRenderer:           .long 0

// The rotating signs' generator: two dwords, 0 until the sign loader seeds them.
DATA_AT(0x65F180)
.globl _host_SignState
_host_SignState:                .long 0, 0

// The billboard batch manager, 0 until the host builds it at level start.
DATA_AT(0x66364C)
.globl _host_BillboardManager
_host_BillboardManager:         .long 0

// The billboards' store, cleared by their draw; the batch manager's flag follows it.
DATA_AT(0x663650)
.globl _host_BillboardStore
_host_BillboardStore:           .byte 0

// Non-zero while the host's billboard batch manager is on.
DATA_AT(0x663651)
.globl _host_BillboardBatchOn
_host_BillboardBatchOn:         .byte 0
DATA_AT(0x6A1000)

#undef DATA_BASE
#define DATA_BASE 0x6A1000
// The head of the countdown font block.
.section .hdata2,"dw"
// The bonus game's countdown font as the host carries it: a P3D block of 0xEE93 bytes.
DATA_AT(0x6A1B90)
.globl _host_CountdownFontBlock
_host_CountdownFontBlock:
    .long 0xFF443350                                // "P3D" 0xFF
    .long 0
    .long 0xEE93                                    // its own size
    .ascii "adlibn_20"
    // The rest of the block is zeros: it runs on into the next section (the block ends at
    // 0x6B0A23).
DATA_AT(0x6A2000)

#undef DATA_BASE
#define DATA_BASE 0x6A2000
.section .hbss2,"bw"
// The ids of the prompt's answers.
DATA_AT(0x6C7E00)
.globl _host_PromptAnswerIds
_host_PromptAnswerIds:          .long 0, 0, 0
// The 64 clip players (0 until the sound system makes them).
DATA_AT(0x6C7EE0)
.globl _host_ClipPlayers
_host_ClipPlayers:
    .rept 64
    .long 0
    .endr
// The clip loader: its file source, its clip, its buffer and its state (0 idle .. 4 done).
DATA_AT(0x6C7FE0)
.globl _host_ClipLoader
_host_ClipLoader:               .long 0, 0, 0, 0
// The on-foot constants, set by the host at start: the walk's speed blend, the gravity factor,
// air control, the air turn's blend, the walk's turn blend.
DATA_AT(0x6C83AC)
.globl _host_WalkSpeedBlend
_host_WalkSpeedBlend:           .long 0
DATA_AT(0x6C83D0)
.globl _host_GravityFactor
_host_GravityFactor:            .long 0
DATA_AT(0x6C83D8)
.globl _host_AirControl
_host_AirControl:               .long 0
.globl _host_AirTurnBlend
_host_AirTurnBlend:             .long 0
DATA_AT(0x6C83EC)
.globl _host_WalkTurnBlend
_host_WalkTurnBlend:            .long 0
DATA_AT(0x6C8410)
.globl _host_TriggerTracker
_host_TriggerTracker:           .long 0
DATA_AT(0x6C842C)
.globl _host_GameDataManager
_host_GameDataManager:          .long 0
// The persistence manager of breakable props (its first byte the sector being loaded).
DATA_AT(0x6C8430)
.globl _host_PersistenceManager
_host_PersistenceManager:       .long 0
// The ParkedCarManager.
DATA_AT(0x6C8444)
.globl _host_ParkedCarManager
_host_ParkedCarManager:         .long 0
// The sparkle manager (+0 its array of 44-byte entries, +8 their count, a word).
DATA_AT(0x6C844C)
.globl _host_SparkleManager
_host_SparkleManager:           .long 0
// The CoinManager.
DATA_AT(0x6C8450)
.globl _host_CoinManager
_host_CoinManager:              .long 0
// The counter the coin render steps.
DATA_AT(0x6C845C)
.globl _host_CoinCounter
_host_CoinCounter:              .long 0
DATA_AT(0x6C8464)
.globl _host_PedestrianManager
_host_PedestrianManager:        .long 0
.globl _host_TrafficManager
_host_TrafficManager:           .long 0
DATA_AT(0x6C8470)
.globl _host_CharacterManager
_host_CharacterManager:         .long 0
// The level's opening walk target (SetInitialWalk).
DATA_AT(0x6C8478)
.globl _host_InitialWalk
_host_InitialWalk:              .space 0x40
// The world's collision objects (a list the fence gathering walks), 0 until a level makes it.
DATA_AT(0x6C84D4)
.globl _host_CollisionObjectList
_host_CollisionObjectList:      .long 0
DATA_AT(0x6C84D8)
.globl _host_VehicleCentral
_host_VehicleCentral:           .long 0
// The horn timer list: 0 until the MovingSoundManager is built.
DATA_AT(0x6C84EC)
.globl _host_HornTimerList
_host_HornTimerList:            .long 0
// The sound mixer, the first sound dyna-load region, the active swap's region and slot, and the
// swaps pending (census.cpp, stalls.cpp).
DATA_AT(0x6C8554)
.globl _host_SoundMixer
_host_SoundMixer:               .long 0
.globl _host_FirstDynaRegion
_host_FirstDynaRegion:          .long 0
DATA_AT(0x6C8564)
.globl _host_ActiveSwapRegion
_host_ActiveSwapRegion:         .long 0
.globl _host_ActiveSwapSlot
_host_ActiveSwapSlot:           .long 0
.globl _host_SwapsPending
_host_SwapsPending:             .long 0
// Clip sounds playing.
DATA_AT(0x6C8598)
.globl _host_ClipSoundsPlaying
_host_ClipSoundsPlaying:        .long 0
.globl _host_StreamedSoundsPlaying
_host_StreamedSoundsPlaying:    .long 0
// The animated-prop manager, 0 until the game makes it (census.cpp).
DATA_AT(0x6C8798)
.globl _host_AnimPropManager
_host_AnimPropManager:          .long 0
// The BreakablesManager, 0 until the game makes it.
DATA_AT(0x6C879C)
.globl _host_BreakablesManager
_host_BreakablesManager:        .long 0
DATA_AT(0x6C87AC)
.globl _host_RenderState
_host_RenderState:              .byte 0
DATA_AT(0x6C87B4)
.globl _host_RenderManager
_host_RenderManager:            .long 0
// The map icons registered (census.cpp).
DATA_AT(0x6C87E0)
.globl _host_MapIconCount
_host_MapIconCount:             .long 0
// The phone booth's car view.
DATA_AT(0x6C892C)
.globl _host_BoothCarView
_host_BoothCarView:             .long 0
// The prompt the front end's box shows, and how many answers it offers.
DATA_AT(0x6C8954)
.globl _host_PromptId
_host_PromptId:                 .long 0
DATA_AT(0x6C8958)
.globl _host_PromptAnswers
_host_PromptAnswers:            .long 0
// The tutorial manager, 0 until the game makes it (tutorial.cpp).
DATA_AT(0x6C897C)
.globl _host_TutorialManager
_host_TutorialManager:          .long 0
DATA_AT(0x6C8984)
.globl _host_CharacterSheetManager
_host_CharacterSheetManager:    .long 0
// The HostRewardsManager, 0 until the game makes it (rewards.cpp).
DATA_AT(0x6C8988)
.globl _host_RewardsManager
_host_RewardsManager:           .long 0
DATA_AT(0x6C8990)
// The script reader: what the script commands being read build into. A level's script builds
// its pedestrian group there (+4 its record, +8 its id); a mission script its mission (+0x1C
// its stage list, +0x28 its state, 5 while its script is read).
.globl _host_PedGroupContext
_host_PedGroupContext:
.globl _host_ScriptReader
_host_ScriptReader:             .long 0
DATA_AT(0x6C8998)
.globl _host_LevelManager
_host_LevelManager:             .long 0
// The animated icons: 100 entries of 44 bytes, 0 until the game makes them (census.cpp).
.globl _host_AnimIcons
_host_AnimIcons:                .long 0
// Game::spInstance: the Game singleton, 0 until the game makes it.
DATA_AT(0x6C8FC8)
.globl _host_GameInstance
_host_GameInstance:             .long 0
DATA_AT(0x6C8FF4)
.globl _host_LoadingManager
_host_LoadingManager:           .long 0
// The InteriorManager: where the player is (mIn at +0x28, mEntryRequested at +0x08).
DATA_AT(0x6C8FF8)
.globl _host_InteriorManager
_host_InteriorManager:          .long 0
DATA_AT(0x6C9014)
.globl _host_GameFlow
_host_GameFlow:                 .long 0
// The sound layer the traffic sound events go to: 0 until the game makes it.
DATA_AT(0x6C9018)
.globl _host_SoundHost
_host_SoundHost:                .long 0
DATA_AT(0x6C906C)
.globl _host_SuperCamManager
_host_SuperCamManager:          .long 0
// The ActionButtonManager, 0 until the game makes it.
DATA_AT(0x6C90E0)
.globl _host_ActionButtonManager
_host_ActionButtonManager:      .long 0
// genericTrafficUIDs: the four generic traffic voices' UIDs (two dwords each), from which the
// coordinator picks the car-in-the-way voice (lines.cpp fills them).
DATA_AT(0x6CBD24)
.globl _host_genericTrafficUIDs
_host_genericTrafficUIDs:       .space 32
// The map icons: 64 entries of 28 bytes (in use +0, type +4).
DATA_AT(0x6CBEA8)
.globl _host_MapIcons
_host_MapIcons:                 .space 64 * 28
// The player's view (PlayerView above).
DATA_AT(0x6CF000)
.globl _host_PlayerView
_host_PlayerView:               .long 0
// The level's opening shot, held for LoadingContext::OnStop.
DATA_AT(0x6CF334)
.globl _host_OpeningShot
_host_OpeningShot:              .space 16
// The MusicPlayer's last trigger-zone music event.
DATA_AT(0x6CFABC)
.globl _host_ZoneMusicEvent
_host_ZoneMusicEvent:           .long 0
// The phone booth coin's HUD x and its flags (bit 0: shown).
DATA_AT(0x6CFB10)
.globl _host_BoothCoinX
_host_BoothCoinX:               .long 0
DATA_AT(0x6CFB14)
.globl _host_BoothCoinFlags
_host_BoothCoinFlags:           .byte 0
// The coin's HUD x.
DATA_AT(0x6CFB28)
.globl _host_CoinX
_host_CoinX:                    .long 0
// The name of the file RedirectChunks is loading. A queued entry's name is copied here 148 bytes
// long, so its tail runs on into the cascade's name, which a cascade writes after it.
DATA_AT(0x6CFC78)
.globl _host_ZoneName
_host_ZoneName:                 .space 0x80
// A cascade's own name: the file a zone file asked for, loaded from here.
DATA_AT(0x6CFCF8)
.globl _host_CascadeName
_host_CascadeName:              .space 256
// CreateHeap's records, 0x108 bytes for each allocator id: the size first.
DATA_AT(0x6D0000)
.globl _host_heap_table
_host_heap_table:               .space 12 * 0x108

// The event manager's pointer, which the host's GetEventManager answers.
DATA_AT(0x6D1000)
.globl _host_EventManager
_host_EventManager:             .long 0

DATA_AT(0x800000)

// ------------------------------------------ the stand-in's own, outside the host's range
.data
// What the latest level site left where the host's code goes on (_standin_level_probe): EAX,
// ECX, EDX, EBX, ESI, EDI, EBP, the flags, the stack pointer at the site, the x87 status word,
// where the probe was called from, and how many probes were taken.
.globl _standin_level_probe_seen
_standin_level_probe_seen:
    .rept 12
    .long 0
    .endr
// Where host code calls the stand-in's raised capacities (caps.cpp): a clip sound played or
// refused, the entity deletion list allocated, a breakable zone-name list made, an intersection
// updated, the coin array allocated, the coins listed to be drawn.
// What the loader's host code counts: its steps, the file service's calls, the latest step's
// argument, the steps with a non-zero argument.
.globl _standin_loader_counts
_standin_loader_counts:
    .rept 4
    .long 0
    .endr
// Where host code calls the stand-in's crash-guard shapes (guard_shapes.cpp): a volume's
// destructor completed, an emitter's, a joint marked dirty; and what it counts: collision-volume
// releases, emitter-part releases.
.globl _standin_guard_calls
_standin_guard_calls:
    .rept 4
    .long 0
    .endr
.globl _standin_guard_counts
_standin_guard_counts:
    .rept 2
    .long 0
    .endr
// Where host code calls the stand-in's stalls (stalls.cpp): the sleep.
.globl _standin_stall_calls
_standin_stall_calls:
    .long 0
// Where host code waits, commits and maps (blocking.cpp): Sleep, WaitForSingleObject, ReadFile,
// VirtualAlloc, VirtualFree, MapViewOfFile.
.globl _standin_block_calls
_standin_block_calls:
    .rept 6
    .long 0
    .endr
.globl _standin_caps_calls
_standin_caps_calls:
    .rept 8
    .long 0
    .endr
// Where host code calls the stand-in's billboard batches (billboards.cpp): a slot's quad list
// allocated, an owner key seen by the batch walk, a group drawn at the flush.
.globl _standin_bb_calls
_standin_bb_calls:
    .rept 4
    .long 0
    .endr
// Where host code calls the stand-in's spatial queries (queries.cpp): a query's finds listed.
.globl _standin_query_calls
_standin_query_calls:
    .long 0
// The coins a full CoinManager sent straight to the player's counter.
.globl _standin_coins_to_counter
_standin_coins_to_counter:
    .long 0
// Where host code calls the stand-in's pools (pools.cpp): the sound system made, the dyna-load
// pool made, a slot taken if free, a slot in use, the slot a dyna-load took, the action-button
// table allocated, the entry a parked car got.
.globl _standin_pool_calls
_standin_pool_calls:
    .rept 8
    .long 0
    .endr
// Where host code calls the stand-in's level (level.cpp): a zone file's contents, an entity
// loaded, an object loaded, a render event, a dump by name, an unlink.
.globl _standin_level_calls
_standin_level_calls:
    .rept 10
    .long 0
    .endr

// The entity cost map's record of what the host saw: calls of each timed system by its span
// number, what a caller found changed (and the span it was), the meshes and vertices drawn; and
// the objects the systems run on (the stand-in's own, outside the host's range).
.globl _host_entcost_span_calls
_host_entcost_span_calls:       .fill 22, 4, 0
// The cone tests IsSphereInCone ran itself (not answered at once), for the landmark world.
.globl _host_cone_tests
_host_cone_tests:               .long 0
.globl _host_entcost_caller_faults
_host_entcost_caller_faults:    .long 0
.globl _host_entcost_fault_span
_host_entcost_fault_span:       .long -1
.globl _host_entcost_meshes
_host_entcost_meshes:           .long 0
.globl _host_entcost_vertices
_host_entcost_vertices:         .long 0
_host_entcost_esp:              .long 0
_host_entcost_scratch:          .long 0
// how many actors the chain from _host_entcost_actors holds (+0x38 each one's child)
.globl _host_entcost_actor_depth
_host_entcost_actor_depth:      .long 1
// the draw and the bounding sphere of the StaticEntityDSG method table at 0x60C91C, and the
// pedestrians' update's slow part (cdecl, none when 0)
.globl _standin_entcost_calls
_standin_entcost_calls:         .long 0, 0, 0
// non-zero: the cull list calls collision solving, which leaves by a jump (_host_entcost_jmp_esp)
.globl _host_entcost_unwind_near
_host_entcost_unwind_near:      .long 0
_host_entcost_jmp_esp:          .long 0
.globl _host_entcost_billboard_batch
_host_entcost_billboard_batch:  .long 0, 5, 0     // no array: nothing to flush
    .balign 16
.globl _host_entcost_collisions
_host_entcost_collisions:       .fill 0x14C, 1, 0
    .long 3
.globl _host_entcost_triggers
_host_entcost_triggers:         .fill 0x1948, 1, 0
    .byte 1, 0, 0, 0, 0, 0, 0, 0
    .balign 16
.globl _host_entcost_actors
_host_entcost_actors:           .fill 48 * 0x40, 1, 0
// Where host code calls the stand-in's bodies (bodies.cpp): a pose computed, a prop drawn, an
// arrow drawn, a car drawn, a car's cosmetic state advanced, a blob shadow drawn.
.globl _standin_body_calls
_standin_body_calls:
    .rept 6
    .long 0
    .endr
// Where tPrimGroupOptimised::Display tells the stand-in (groups.cpp) what it drew: 0 for none.
.globl _standin_group_display
_standin_group_display:         .long 0
// Where host code calls the stand-in's render fixes (fixes.cpp): a shader loaded, a ground
// query, a billboard group drawn, the outline copy's offsets, the countdown font's load.
.globl _standin_fixes_calls
_standin_fixes_calls:
    .rept 8
    .long 0
    .endr
// Where host code calls the stand-in's particles (particles.cpp): the coins' update, the coins
// drawn, the sparkle pool allocated, a gag's round, a puff of smoke, the sparkles' update.
.globl _standin_particle_calls
_standin_particle_calls:
    .rept 6
    .long 0
    .endr
// A CoinManager with no coins placed, for the world render without one.
.globl _host_NoCoins
_host_NoCoins:
    .fill 0x40, 1, 0
// Where host code calls the stand-in's HUD (hud.cpp): the HUD made, its retail layout, the coin
// handed on, the radar drawn, what the HUD's frame saw after the Update, the coin drawn.
.globl _standin_hud_calls
_standin_hud_calls:
    .rept 8
    .long 0
    .endr
// Where host code calls the stand-in's HUD views (hud.cpp): what the viewport set-up kept.
.globl _standin_hudview_calls
_standin_hudview_calls:
    .rept 2
    .long 0
    .endr
// The HUD's frame's stack just before it called the Update.
.globl _standin_hud_frame_esp
_standin_hud_frame_esp:         .long 0
// Where host code calls the stand-in's cameras (cameras.cpp): FollowCam's and WalkerCam's
// SetTarget.
.globl _standin_camera_calls
_standin_camera_calls:
    .rept 2
    .long 0
    .endr
// Where the host's smoothing calls the stand-in's cubic step (smoothing.cpp).
.globl _standin_smooth_calls
_standin_smooth_calls:
    .long 0
// Where the braking test, the let-go test and NWayStop::Update call the stand-in's junctions
// (junctions.cpp): what came through each test, a road let go. The marker the tests keep on the
// x87 stack below their own values.
.globl _standin_junction_calls
_standin_junction_calls:
    .rept 3
    .long 0
    .endr
// Where host code calls the stand-in's placed characters (placed.cpp).
.globl _standin_placed_calls
_standin_placed_calls:
    .rept 12
    .long 0
    .endr
.globl _standin_brake_marker
_standin_brake_marker:          .float 1234.5
// What the traffic colour update's registers held after its brake-light site.
.globl _standin_colour_seen
_standin_colour_seen:
    .rept 10
    .long 0
    .endr
// Where host code calls the stand-in's traffic and pedestrians (population.cpp).
.globl _standin_population_calls
_standin_population_calls:
    .rept 22
    .long 0
    .endr
// The level manager's current mission (missions.cpp sets it).
.globl _standin_current_mission
_standin_current_mission:
    .long 0
// How many candidate points the traffic's spawn part offers each update (population.cpp), the
// x87 status word at its entry, and what its probes saw (as _standin_level_probe_seen) at the
// plant after the count test and at the path that plants nothing.
.globl _standin_spawn_candidates
_standin_spawn_candidates:      .long 3
.globl _standin_spawn_fpu
_standin_spawn_fpu:             .long 0
.globl _standin_spawn_seen_plant
_standin_spawn_seen_plant:
    .rept 12
    .long 0
    .endr
.globl _standin_spawn_seen_skip
_standin_spawn_seen_skip:
    .rept 12
    .long 0
    .endr
// What InitRandomVehicle's probes saw, as the spawn probes keep it.
.globl _standin_pick_seen_a
_standin_pick_seen_a:
    .rept 12
    .long 0
    .endr
.globl _standin_pick_seen_b
_standin_pick_seen_b:
    .rept 12
    .long 0
    .endr
.globl _standin_pick_seen_c
_standin_pick_seen_c:
    .rept 12
    .long 0
    .endr
.globl _standin_pick_seen_d
_standin_pick_seen_d:
    .rept 12
    .long 0
    .endr
// What the coordinator's HandleEvent was called with: the calls so far, and the latest 32 of
// them, five dwords each (coordinator, event, parameter, EDX, the dword at the parameter).
.globl _standin_dialog_count
_standin_dialog_count:
    .long 0
.globl _standin_dialog_seen
_standin_dialog_seen:
    .fill 32 * 5, 4, 0
// The level's music state that the MusicPlayer's trigger-zone music asks (lodge.cpp): its
// method table, whose method at +0x10 (this-call) answers whether the tunnel may play.
.globl _standin_lodge_state
_standin_lodge_state:
    .long 0
// Where host code calls the stand-in's sound bank (sound_calls.cpp): a sound played (cdecl
// (the five arguments, the object, ECX): EAX 1 when it played).
.globl _standin_sound_bank_calls
_standin_sound_bank_calls:
    .rept 4
    .long 0
    .endr
// Where host code calls the stand-in's voice lines (lines.cpp): a file name split into its
// fields, the lines answering an event, the generic UID picked; and which UID the pick takes.
.globl _standin_lines_calls
_standin_lines_calls:
    .rept kLinesCallCount
    .long 0
    .endr
.globl _standin_lines_pick
_standin_lines_pick:
    .long 0
// What TriggerEvent was asked: the events so far, and the latest 32 of them, three dwords each
// (the manager in EDX, the event, its parameter).
.globl _standin_trigger_count
_standin_trigger_count:
    .long 0
.globl _standin_trigger_seen
_standin_trigger_seen:
    .fill 32 * 3, 4, 0
// The on-foot player's own stick (x, z), which his controller's getter answers (foot.cpp).
.globl _standin_foot_stick
_standin_foot_stick:
    .long 0, 0
// Where the traced host code calls the stand-in's diagnostics side (diag_traces.cpp).
.globl _standin_diag_calls
_standin_diag_calls:
    .fill kDiagCallCount, 4, 0
// What Vehicle::SetTransform was last given (bench_trials.cpp): how many times, the car, the
// 16 floats.
.globl _standin_placed_count
_standin_placed_count:
    .long 0
.globl _standin_placed_vehicle
_standin_placed_vehicle:
    .long 0
.globl _standin_placed
_standin_placed:
    .fill 16, 4, 0
// Where the phone booth's code calls the stand-in's side (booth.cpp): a car's reply lines.
// Where the phone booth's code calls the stand-in's side (booth.cpp): a car's reply lines; the
// booth screen's preview objects listed and loaded, a car shown as a picture, a car's model box
// for the 3D handler, the screen's update and message, the PreviewWindow's offsets and scale.
.globl _standin_booth_calls
_standin_booth_calls:
    .fill kBoothCallCount, 4, 0
// Where the reward screen's code calls the stand-in's side (race_screen.cpp): its handler's
// message, its start.
.globl _standin_race_calls
_standin_race_calls:
    .fill 2, 4, 0
// Where the coordinator's HandleEvent calls the stand-in's side (dialog.cpp): every event, cdecl
// (coordinator, event, parameter).
.globl _standin_dialog_calls
_standin_dialog_calls:
    .fill 2, 4, 0
// Where host code calls the stand-in's music player (music_cues.cpp): an event asked, an
// event with its value, a load, a stream update, a stop, the host's ten-second warning.
.globl _standin_music_calls
_standin_music_calls:
    .rept 8
    .long 0
    .endr
// Where host code calls the stand-in's tutorials (tutorial.cpp): the tip screen shown, the
// queue after it, a tutorial conversation played. And the event the coordinator faults on.
// Then the tip's text looked up (cdecl (key): the text or 0), its key formatted (cdecl
// (buffer, format, number)), what InitIntro kept across its wording site, the HUD prompt's pulse
// (this-call (four values), popped), and what the HUD's prompt build left.
.globl _standin_tutorial_calls
_standin_tutorial_calls:
    .rept 8
    .long 0
    .endr
.globl _standin_tutorial_fault
_standin_tutorial_fault:        .long 0
// What the front end's key maps were given: the count, the latest 32 mappings (map, key,
// modifier, action), and ESI, EDI and EBX after the build.
.globl _standin_keymap_count
_standin_keymap_count:          .long 0
.globl _standin_keymap_seen
_standin_keymap_seen:           .fill 32 * 4, 4, 0
.globl _standin_keymap_regs
_standin_keymap_regs:           .fill 3, 4, 0
// Where host code calls the stand-in's game and missions (game.cpp, missions.cpp): a script
// command, the completion figure, a mission complete, a prompt shown, a GUI system message, a
// front-end message, a GUI manager message, a load, a save, a new game.
.globl _standin_game_calls
_standin_game_calls:
    .rept 16
    .long 0
    .endr
// Where host code calls the stand-in's rewards (rewards.cpp): BindReward's reward made, a car
// added to the sheet, a vehicle name's ID.
.globl _standin_rewards_calls
_standin_rewards_calls:
    .rept 4
    .long 0
    .endr
// Where the ParkedCarManager's code calls the stand-in's free cars (freecars.cpp): an add begun
// (name, manager, locator), a model asked for (manager), an add's end (manager, the locator
// before, the new one), a model load's end (manager, the pair, the load), an event (manager,
// event, data), a remove (manager, car), the level's end (manager). The level's free-car model's
// pair, and the loader's stack pointer before its call.
.globl _standin_freecar_calls
_standin_freecar_calls:
    .rept kFreeCarCallCount
    .long 0
    .endr
.globl _standin_freecar_model
_standin_freecar_model:         .long 0x4C315643, 0x46524545
.globl _standin_freecar_esp
_standin_freecar_esp:           .long 0
// What the missions' first calls reach: each counts its calls.
.globl _standin_mission_manager
_standin_mission_manager:       .long _host_vt_MissionManager
.globl _standin_mission_manager_calls
_standin_mission_manager_calls: .long 0
.globl _standin_stage_builder
_standin_stage_builder:         .long 0
// Where host code calls the stand-in's bonus game menu (bonus_menu.cpp): its answer to a
// message, what the menu's caller saw; the stack just before HandleMessage and the x87 status.
.globl _standin_bonus_calls
_standin_bonus_calls:
    .rept 2
    .long 0
    .endr
.globl _standin_bonus_esp
_standin_bonus_esp:             .long 0
.globl _standin_bonus_fpu
_standin_bonus_fpu:             .long 0
// Where the prop loader and the persistence code call the stand-in (props.cpp): whether a type
// is the phone stop, a name's hash, a prop's sector key, a prop created or skipped.
.globl _standin_props_calls
_standin_props_calls:
    .rept kPropsCallCount
    .long 0
    .endr
// Where the bonus mission code calls the stand-in (bonus_replay.cpp): the opening shot, the
// completed answer, the character placed, the glow decided, a zone record loaded, a mission
// started, the gallery's start and its bonus row, a character's removal. And the bystander
// SetBonusMissionInfo holds in EBP (+64h its kind, 24).
.globl _standin_pause_calls
_standin_pause_calls:
    .rept kPauseCallCount
    .long 0
    .endr
.globl _standin_bonus_replay_calls
_standin_bonus_replay_calls:
    .rept 20
    .long 0
    .endr
.globl _standin_bonus_bystander
_standin_bonus_bystander:
    .fill 25, 4, 0
    .long 24
    .fill 6, 4, 0

// Where the game flow's and the loading screen's host code calls the stand-in (loading.cpp): a
// switch of context, the loading context's own step, the loading screen up, its messages.
.globl _standin_loading_calls
_standin_loading_calls:
    .rept kLoadingCallCount
    .long 0
    .endr

// Where the sound's host code calls the stand-in's sound (sound.cpp); the counts it keeps: the
// moving sounds built, the players destroyed, released, the horn timers' player count.
.globl _standin_sound_calls
_standin_sound_calls:
    .rept kSoundCallCount
    .long 0
    .endr
.globl _standin_sound_counts
_standin_sound_counts:
    .rept 4
    .long 0
    .endr
// Where the sound manager's host code calls the stand-in's mission cars (ring.cpp).
.globl _standin_ring_calls
_standin_ring_calls:
    .rept kRingCallCount
    .long 0
    .endr
// The steering's (steering.cpp): its call, the controller's SteerLeft, SteerRight and stick, the
// animation's done byte, the other patch's calls; the input manager's players.
.globl _standin_steer_calls
_standin_steer_calls:
    .rept kSteerCallCount
    .long 0
    .endr
.globl _standin_steer_values
_standin_steer_values:
    .rept 5
    .long 0
    .endr
// What the stand-in's TestImpulse was given last (calls, this, J, r), RestCoeff's and the
// collision stage's calls, the body the collision stage pushes, and the split forces the
// locomotion's tyres, drag, rolling friction and rest add (a force and a torque each).
.globl _standin_impulse_seen
_standin_impulse_seen:
    .rept 6
    .long 0
    .endr
.globl _standin_restcoeff_calls
_standin_restcoeff_calls:       .long 0
.globl _standin_collision_stage_calls
_standin_collision_stage_calls: .long 0
.globl _standin_stage_body
_standin_stage_body:            .long 0
.globl _standin_stage_push
_standin_stage_push:            .float 0.5, 1.0, -0.25
.globl _standin_split_forces
_standin_split_forces:
    .float 1200.0, -40.0, 300.0, 20.0, 150.0, -6.0
    .float -80.0, 5.0, -60.0, 0.0, -2.0, 0.0
    .float -35.0, 0.0, -25.0, 0.5, 0.0, 0.25
    .float 7.0, -900.0, 11.0, -3.0, 4.0, 9.0
// The drive values the controller's gas, second axis, brake and handbrake getters answer.
.globl _standin_drive_values
_standin_drive_values:
    .rept 4
    .long 0
    .endr
.globl _standin_input_manager
_standin_input_manager:
    .rept 4
    .long 0
    .endr
.globl _standin_horn_list
_standin_horn_list:
    .rept 16
    .long 0
    .endr
// Where host code calls the stand-in's animation controllers (controllers.cpp): an advance.
.globl _standin_anim_calls
_standin_anim_calls:
    .long 0
// What the callers of the blink and icon-shadow sites hold before the site: EBX, ESI, EDI, EBP,
// the stack pointer and the x87 stack's top; then one count per site of the times it differed
// after it.
.globl _standin_anim_state
_standin_anim_state:
    .fill 6, 4, 0
.globl _standin_anim_faults
_standin_anim_faults:
    .fill 4, 4, 0
// Where the car cost scenarios' host code calls the stand-in (carcost.cpp): the model drawn,
// the pose and triggers, the ENVBLEND broadcast; and whether Vehicle::Display draws them.
.globl _standin_carcost_calls
_standin_carcost_calls:
    .fill 3, 4, 0
.globl _standin_carcost_on
_standin_carcost_on:            .long 0
// The sampler scenarios: turns of the spin bucket per model draw, and whether each draw calls
// out into Windows.
.globl _standin_carcost_spin
_standin_carcost_spin:          .long 0
.globl _standin_carcost_sleep
_standin_carcost_sleep:         .long 0
// With --vehicle-display-twice, a second copy of Vehicle::Display's address in the image.
.globl _standin_carcost_planted
_standin_carcost_planted:       .long 1
// Where the rate fix's host code calls the stand-in's rules (car_world.cpp), by CarCall.
.globl _standin_car_calls
_standin_car_calls:
    .rept kCarCallCount
    .long 0
    .endr
// What the registers held around the latest site of the rate fix: EAX, ECX, EDX, EBX, ESI, EDI,
// EBP, the flags, the stack pointer and the x87 status word before it (the mark) and after it (the
// check); and the comparison the check calls with the site's number (none while null).
.globl _standin_site_state
_standin_site_state:
    .fill 20, 4, 0
.globl _standin_site_compare
_standin_site_compare:          .long 0
// Where _standin_cubic_next goes back to.
_standin_cubic_return:          .long 0

.text
// The billboards' draw and the render batch walk called from C++: cdecl (batch) and
// (batch, value).
.globl _standin_DrawBillboards
_standin_DrawBillboards:
    push esi
    push edi
    push ebx
    mov ecx, [esp+16]
    call _host_DrawBillboards
    pop ebx
    pop edi
    pop esi
    ret
.globl _standin_WalkBillboardBatch
_standin_WalkBillboardBatch:
    mov ecx, [esp+4]
    push dword ptr [esp+8]
    call _host_BillboardBatch_Walk
    ret
// The flags a `cmp a, b` leaves: cdecl (a, b).
.globl _standin_cmp_flags
_standin_cmp_flags:
    mov eax, [esp+4]
    cmp eax, [esp+8]
    pushfd
    pop eax
    ret
// The jump update through JumpAction's method table, its caller checking what the call left:
// cdecl (action, step time).
.globl _host_CallJumpUpdate
_host_CallJumpUpdate:
    push ebx
    push esi
    push edi
    push ebp
    mov ecx, [esp+20]
    mov eax, [ecx]
    mov esi, esp                                    // a method that pops too little is seen, not fatal
    push dword ptr [esp+24]
    SITE_MARK
    call dword ptr [eax+4]
    SITE_CHECK(41)
    mov esp, esi
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret
// Between two calls of SuperCam::MotionCubic (CUBIC_NEXT): the check of what the last call left,
// then the next value's arguments (ESI on to it) and the mark. After the last call: the check.
// The check's stack pointer is 8 above the mark's when the call popped its three arguments; the
// return address there names the call (it is the call site + 10).
.globl _standin_cubic_next
_standin_cubic_next:
    push 63
    call _standin_site_check
    pop dword ptr [_standin_cubic_return]
    add esi, 16
    push dword ptr [esi+12]
    push dword ptr [esi+8]
    push esi
    lea eax, [esi+4]
    mov ecx, esi
    SITE_MARK
    jmp dword ptr [_standin_cubic_return]
.globl _standin_cubic_last
_standin_cubic_last:
    push 63
    call _standin_site_check
    ret
// Before a blink or icon-shadow site: keeps EBX, ESI, EDI, EBP, the caller's stack pointer
// and the x87 top in _standin_anim_state, and changes no register nor the flags.
.globl _standin_anim_mark
_standin_anim_mark:
    pushfd
    push eax
    mov dword ptr [_standin_anim_state + 0], ebx
    mov dword ptr [_standin_anim_state + 4], esi
    mov dword ptr [_standin_anim_state + 8], edi
    mov dword ptr [_standin_anim_state + 12], ebp
    lea eax, [esp+12]
    mov dword ptr [_standin_anim_state + 16], eax
    fnstsw ax
    and eax, 0x3800
    mov dword ptr [_standin_anim_state + 20], eax
    pop eax
    popfd
    ret
// After it (the site's number pushed, popped here): one more in the site's count of
// _standin_anim_faults for each of them that differs; no register nor the flags changed.
.globl _standin_anim_check
_standin_anim_check:
    pushfd
    push eax
    push edx
    mov edx, dword ptr [esp+16]
    cmp ebx, dword ptr [_standin_anim_state + 0]
    je 1f
    inc dword ptr [_standin_anim_faults + 4 * edx]
1:  cmp esi, dword ptr [_standin_anim_state + 4]
    je 1f
    inc dword ptr [_standin_anim_faults + 4 * edx]
1:  cmp edi, dword ptr [_standin_anim_state + 8]
    je 1f
    inc dword ptr [_standin_anim_faults + 4 * edx]
1:  cmp ebp, dword ptr [_standin_anim_state + 12]
    je 1f
    inc dword ptr [_standin_anim_faults + 4 * edx]
1:  lea eax, [esp+20]
    cmp eax, dword ptr [_standin_anim_state + 16]
    je 1f
    inc dword ptr [_standin_anim_faults + 4 * edx]
1:  fnstsw ax
    and eax, 0x3800
    cmp eax, dword ptr [_standin_anim_state + 20]
    je 1f
    inc dword ptr [_standin_anim_faults + 4 * edx]
1:  pop edx
    pop eax
    popfd
    ret 4
// Blinker::Update called from C++: cdecl (blinker, ms), the blinker in EDI as the host's pass has it.
.globl _standin_CallBlinkerUpdate
_standin_CallBlinkerUpdate:
    push edi
    mov edi, [esp+8]
    push dword ptr [esp+12]
    call _host_Blinker_Update
    add esp, 4
    pop edi
    ret
// Before a site: keeps every register, the flags, the caller's stack pointer and the x87 status
// word in the first half of _standin_site_state and changes none of them.
.globl _standin_site_mark
_standin_site_mark:
    mov dword ptr [_standin_site_state + 0], eax
    mov dword ptr [_standin_site_state + 4], ecx
    mov dword ptr [_standin_site_state + 8], edx
    mov dword ptr [_standin_site_state + 12], ebx
    mov dword ptr [_standin_site_state + 16], esi
    mov dword ptr [_standin_site_state + 20], edi
    mov dword ptr [_standin_site_state + 24], ebp
    pushfd
    pop dword ptr [_standin_site_state + 28]
    lea eax, [esp+4]
    mov dword ptr [_standin_site_state + 32], eax
    fnstsw ax
    mov dword ptr [_standin_site_state + 36], eax
    mov eax, dword ptr [_standin_site_state + 0]
    ret
// After a site (the site's number pushed, popped here): the same in the second half, then the
// comparison called with the whole FPU state saved and every register kept.
.globl _standin_site_check
_standin_site_check:
    mov dword ptr [_standin_site_state + 40], eax
    mov dword ptr [_standin_site_state + 44], ecx
    mov dword ptr [_standin_site_state + 48], edx
    mov dword ptr [_standin_site_state + 52], ebx
    mov dword ptr [_standin_site_state + 56], esi
    mov dword ptr [_standin_site_state + 60], edi
    mov dword ptr [_standin_site_state + 64], ebp
    pushfd
    pop dword ptr [_standin_site_state + 68]
    lea eax, [esp+8]
    mov dword ptr [_standin_site_state + 72], eax
    fnstsw ax
    mov dword ptr [_standin_site_state + 76], eax
    mov eax, dword ptr [_standin_site_state + 40]
    pushfd
    pushad
    lea esp, [esp-108]
    fnsave [esp]
    cld
    mov eax, dword ptr [_standin_site_compare]
    test eax, eax
    jz 1f
    push dword ptr [esp+108+32+4+4]
    call eax
    add esp, 4
1:  frstor [esp]
    lea esp, [esp+108]
    popad
    popfd
    ret 4

// Called right after a level site: keeps what the site left in _standin_level_probe_seen and
// changes nothing of it but the direction flag, which it clears for the C++ code the host's
// code calls next.
.globl _standin_level_probe
_standin_level_probe:
    mov dword ptr [_standin_level_probe_seen + 0], eax
    mov dword ptr [_standin_level_probe_seen + 4], ecx
    mov dword ptr [_standin_level_probe_seen + 8], edx
    mov dword ptr [_standin_level_probe_seen + 12], ebx
    mov dword ptr [_standin_level_probe_seen + 16], esi
    mov dword ptr [_standin_level_probe_seen + 20], edi
    mov dword ptr [_standin_level_probe_seen + 24], ebp
    pushfd
    pop dword ptr [_standin_level_probe_seen + 28]
    lea eax, [esp+4]
    mov dword ptr [_standin_level_probe_seen + 32], eax
    fnstsw word ptr [_standin_level_probe_seen + 36]
    mov eax, dword ptr [esp]
    mov dword ptr [_standin_level_probe_seen + 40], eax
    mov eax, dword ptr [_standin_level_probe_seen + 44]
    lea eax, [eax+1]
    mov dword ptr [_standin_level_probe_seen + 44], eax
    mov eax, dword ptr [_standin_level_probe_seen + 0]
    cld
    ret

// The spawn part's probes: what the count test (or the gate in its place) left where the update
// goes on, kept as _standin_level_probe keeps it.
#define SPAWN_PROBE(name, seen) \
    .globl name; name: \
    mov dword ptr [seen + 0], eax; mov dword ptr [seen + 4], ecx; mov dword ptr [seen + 8], edx; \
    mov dword ptr [seen + 12], ebx; mov dword ptr [seen + 16], esi; mov dword ptr [seen + 20], edi; \
    mov dword ptr [seen + 24], ebp; pushfd; pop dword ptr [seen + 28]; lea eax, [esp+4]; \
    mov dword ptr [seen + 32], eax; fnstsw word ptr [seen + 36]; mov eax, dword ptr [esp]; \
    mov dword ptr [seen + 40], eax; mov eax, dword ptr [seen + 44]; lea eax, [eax+1]; \
    mov dword ptr [seen + 44], eax; mov eax, dword ptr [seen + 0]; cld; ret
SPAWN_PROBE(_standin_spawn_probe_plant, _standin_spawn_seen_plant)
SPAWN_PROBE(_standin_spawn_probe_skip, _standin_spawn_seen_skip)
// InitRandomVehicle's probes: before the group-count site, after the random call, before the
// pick site, and where a slot gets its model.
SPAWN_PROBE(_standin_pick_probe_a, _standin_pick_seen_a)
SPAWN_PROBE(_standin_pick_probe_b, _standin_pick_seen_b)
SPAWN_PROBE(_standin_pick_probe_c, _standin_pick_seen_c)
SPAWN_PROBE(_standin_pick_probe_d, _standin_pick_seen_d)

// The stand-in's own caller of RedirectChunks, none of the host's.
.globl _standin_LoadUnknown
_standin_LoadUnknown:
    mov eax, offset _host_ZoneName
    call _host_RedirectChunks
.globl _standin_LoadUnknownReturn
_standin_LoadUnknownReturn:
    ret

// The stand-in's callers of AnimEntityDSG::Update and tParticleSystem::Advance, cdecl (object,
// step): marked values in the registers the host keeps for its callers, the call, and the check
// of what it left (sites 70 and 71: EBX, ESI, EDI and EBP kept, the argument popped, the x87
// stack and the direction flag as they were).
.globl _host_AnimEntity_GetPosition
_host_AnimEntity_GetPosition:
    mov eax, [esp+4]
    mov edx, [ecx+0x30]
    mov [eax], edx
    mov edx, [ecx+0x34]
    mov [eax+4], edx
    mov edx, [ecx+0x38]
    mov [eax+8], edx
    ret 4
#define ANIM_CALLER(name, target, site) \
    .globl name; name: \
    push ebx; push esi; push edi; push ebp; \
    mov ecx, [esp+20]; mov ebx, 0x0B0B0B0B; mov esi, 0x05050505; mov edi, 0x0D0D0D0D; mov ebp, 0x0E0E0E0E; \
    push dword ptr [esp+24]; \
    SITE_MARK; \
    call target; \
    SITE_CHECK(site); \
    pop ebp; pop edi; pop esi; pop ebx; \
    ret
ANIM_CALLER(_standin_CallAnimEntityUpdate, _host_AnimEntityDSG_Update, 70)
ANIM_CALLER(_standin_CallParticleAdvance, _host_tParticleSystem_Advance, 71)

// The stand-in's callers of the coin and sparkle functions (particles.cpp), each with marked
// values in the registers the host keeps for its callers and the check of what the call left
// (sites 80..85: EBX, ESI, EDI and EBP kept, the stack as the function's form leaves it, the x87
// stack and the direction flag as they were).
#define PARTICLE_MARKS \
    push ebx; push esi; push edi; push ebp; \
    mov ebx, 0x0B0B0B0B; mov esi, 0x05050505; mov edi, 0x0D0D0D0D; mov ebp, 0x0E0E0E0E
#define PARTICLE_MARKS_END \
    pop ebp; pop edi; pop esi; pop ebx; ret
// cdecl (manager, ms), the update cdecl too.
.globl _standin_CallCoinUpdate
_standin_CallCoinUpdate:
    PARTICLE_MARKS
    push dword ptr [esp+24]
    push dword ptr [esp+24]
    SITE_MARK
    call _host_CoinManager_Update
    SITE_CHECK(80)
    add esp, 8
    PARTICLE_MARKS_END
// cdecl (manager): the render takes it in EBX.
.globl _standin_CallCoinRender
_standin_CallCoinRender:
    PARTICLE_MARKS
    mov ebx, [esp+20]
    SITE_MARK
    call _host_DrawCoins
    SITE_CHECK(81)
    PARTICLE_MARKS_END
// cdecl (element), the element's function cdecl too.
.globl _standin_CallHudCoinElement
_standin_CallHudCoinElement:
    PARTICLE_MARKS
    push dword ptr [esp+20]
    SITE_MARK
    call _host_HudCoinElement
    SITE_CHECK(82)
    add esp, 4
    PARTICLE_MARKS_END
// cdecl (sparkle manager, ms): the update takes them in ESI and EAX.
.globl _standin_CallSparkleUpdate
_standin_CallSparkleUpdate:
    PARTICLE_MARKS
    mov esi, [esp+20]
    mov eax, [esp+24]
    SITE_MARK
    call _host_Sparkle_Update
    SITE_CHECK(83)
    PARTICLE_MARKS_END
// cdecl (manager, car, velocity, intensity), AddSmoke stdcall.
.globl _standin_CallAddSmoke
_standin_CallAddSmoke:
    PARTICLE_MARKS
    push dword ptr [esp+32]
    push dword ptr [esp+32]
    push dword ptr [esp+32]
    push dword ptr [esp+32]
    SITE_MARK
    call _host_AddSmoke
    SITE_CHECK(84)
    PARTICLE_MARKS_END
// cdecl (EAX, ECX, two parameters, the gag), the round stdcall.
.globl _standin_CallGagRound
_standin_CallGagRound:
    PARTICLE_MARKS
    push dword ptr [esp+36]
    push dword ptr [esp+36]
    push dword ptr [esp+36]
    mov eax, [esp+32]
    mov ecx, [esp+36]
    SITE_MARK
    call _host_Gag_SparkleRound
    SITE_CHECK(85)
    PARTICLE_MARKS_END

// The draw phase's own calls of the host's draw functions through their method slot 3
// (DRAW_CALL_BEGIN): a prop's, a car's or an arrow's Display.
.globl _standin_CallDisplay
_standin_CallDisplay:
    DRAW_CALL_BEGIN
    mov eax, dword ptr [ecx]
    call dword ptr [eax+12]
    DRAW_CALL_END

// The prop classes' draw (propskip.cpp), cdecl (object): slot 3 called with ECX the object and
// nothing pushed; EAX 1 when the stack, EBX, ESI, EDI and EBP came back as they went in.
.globl _standin_CallPropDisplay
_standin_CallPropDisplay:
    push ebx
    push esi
    push edi
    push ebp
    mov ecx, dword ptr [esp+20]
    mov ebx, 0x0BB0BB0B
    mov esi, 0x51515151
    mov edi, 0xD1D1D1D1
    mov ebp, esp
    mov eax, dword ptr [ecx]
    call dword ptr [eax+12]
    xor eax, eax
    cmp esp, ebp
    jne 1f
    cmp ebx, 0x0BB0BB0B
    jne 1f
    cmp esi, 0x51515151
    jne 1f
    cmp edi, 0xD1D1D1D1
    jne 1f
    mov eax, 1
1:  mov esp, ebp
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret

// Another mod's function in AnimIconDSG's method slot, on to the host's.
.globl _standin_ArrowSlotDetour
_standin_ArrowSlotDetour:
    jmp _host_AnimIconDSG_Display

// The translucent draw's call of SetRank (glass.cpp), cdecl (object, depth, bias): EAX 1 when
// the stack came back with both arguments popped and EBX, ESI, EDI and EBP as they went in.
.globl _standin_CallSetRank
_standin_CallSetRank:
    push ebx
    push esi
    push edi
    push ebp
    mov ecx, dword ptr [esp+20]
    push dword ptr [esp+28]                         // the bias
    push dword ptr [esp+28]                         // the depth
    mov ebx, 0x0BB0BB0B
    mov esi, 0x51515151
    mov edi, 0xD1D1D1D1
    mov ebp, esp
    call _host_SetRank
    xor eax, eax
    lea edx, [ebp+8]
    cmp esp, edx
    jne 1f
    cmp ebx, 0x0BB0BB0B
    jne 1f
    cmp esi, 0x51515151
    jne 1f
    cmp edi, 0xD1D1D1D1
    jne 1f
    mov eax, 1
1:  lea esp, [ebp+8]
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret

// A car's step calls GeometryVehicle::Update (bodies.cpp), cdecl (object, time bits): EAX 1
// when the stack came back with the argument popped and EBX, ESI, EDI and EBP as they went in.
.globl _standin_CallGeometryUpdate
_standin_CallGeometryUpdate:
    push ebx
    push esi
    push edi
    push ebp
    mov esi, dword ptr [esp+20]
    push dword ptr [esp+24]
    mov ebx, 0x0BB0BB0B
    mov edi, 0xD1D1D1D1
    mov ebp, esp
    call _host_GeometryVehicle_Update
    xor eax, eax
    lea edx, [ebp+4]
    cmp esp, edx
    jne 1f
    cmp ebx, 0x0BB0BB0B
    jne 1f
    cmp esi, dword ptr [ebp+24]
    jne 1f
    cmp edi, 0xD1D1D1D1
    jne 1f
    mov eax, 1
1:  lea esp, [ebp+4]
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret

// A blob shadow's draw from the draw phase (bodies.cpp), cdecl (function, owner, record): the
// car's as (owner, record, 0), the character's as (owner, 0, record), cdecl both; EAX 1 when the
// stack came back as it was and EBX, ESI, EDI and EBP as they went in.
.globl _standin_CallShadow
_standin_CallShadow:
    push ebx
    push esi
    push edi
    push ebp
    mov eax, dword ptr [esp+20]                     // the function
    mov ecx, dword ptr [esp+24]                     // the owner
    mov edx, dword ptr [esp+28]                     // the record
    cmp eax, offset _host_DrawVehicleShadow
    jne 2f
    push 0
    push edx
    jmp 3f
2:  push edx
    push 0
3:  push ecx
    mov ebx, 0x0BB0BB0B
    mov esi, 0x51515151
    mov edi, 0xD1D1D1D1
    mov ebp, esp
    call eax
    xor eax, eax
    cmp esp, ebp
    jne 1f
    cmp ebx, 0x0BB0BB0B
    jne 1f
    cmp esi, 0x51515151
    jne 1f
    cmp edi, 0xD1D1D1D1
    jne 1f
    mov eax, 1
1:  lea esp, [ebp+12]
    pop ebp
    pop edi
    pop esi
    pop ebx
    ret
