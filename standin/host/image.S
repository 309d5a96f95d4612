// The host's address range of the stand-in Quorbell.exe: its code, read-only data and
// writable data sections, each filled to its full size in the file so that the bytes on disk
// equal the bytes in memory. The linker places the sections (see CMakeLists.txt): with the
// image at 0x00400000 they start at 0x401000, 0x5F3000 and 0x640000 and end at 0x800000,
// where the stand-in's own code begins.
//
// Host sites join this file in address order within their section: `.org` only moves forward.
// Offsets are written as host address minus section start, so the build at another image
// base keeps every site at the same place relative to the image.

.intel_syntax noprefix

#define CODE_AT(addr)  .org (addr) - 0x401000, 0xCC
#define RDATA_AT(addr) .org (addr) - 0x5F3000, 0
#define DATA_AT(addr)  .org (addr) - 0x640000, 0

// ---------------------------------------------------------------- code, 0x401000..0x5F2FFF
.section .htext,"xr"
.globl _host_code_begin
_host_code_begin:
    ret

// A helper the world-physics update calls first; it counts its calls in the world object.
CODE_AT(0x4DAB90)
host_4DAB90:
    inc dword ptr [esi+4]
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
    push esi
    call _StandinWorldUpdate
    add esp, 8
    pop edi
    pop esi
    pop ebp
    pop ebx
    pop ecx
    ret 4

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

// Method tables, each preceded by the slot that points at its complete-object locator, as the
// host's compiler lays them out. No method is ever called: every slot holds a bare return.
RDATA_AT(0x5F8990)
    .long col_tPointCamera
.globl _host_vt_tPointCamera
_host_vt_tPointCamera:          // 0x5F8994
    .rept 8
    .long _host_code_begin
    .endr

RDATA_AT(0x608328)
    .long col_Vehicle
.globl _host_vt_Vehicle
_host_vt_Vehicle:               // 0x60832C
    .rept 16
    .long _host_code_begin
    .endr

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
.globl _host_vt_Character
_host_vt_Character:
    .rept 4
    .long _host_code_begin
    .endr

    .long col_SuperCam
.globl _host_vt_SuperCam
_host_vt_SuperCam:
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

RDATA_AT(0x640000)

// ---------------------------------------------------------- writable data, 0x640000..0x7FFFFF
// Method tables sit in the read-only section above (0x5E0000..0x63FFFF in the host); globals from
// 0x642900 up are host data that the host and its mods write in place.
// Pointers to the host singletons: zero until the world builds them.
.section .hdata,"dw"
DATA_AT(0x6C8410)
.globl _host_TriggerTracker
_host_TriggerTracker:           .long 0
DATA_AT(0x6C8464)
.globl _host_PedestrianManager
_host_PedestrianManager:        .long 0
.globl _host_TrafficManager
_host_TrafficManager:           .long 0
DATA_AT(0x6C8470)
.globl _host_CharacterManager
_host_CharacterManager:         .long 0
DATA_AT(0x6C84D8)
.globl _host_VehicleCentral
_host_VehicleCentral:           .long 0
DATA_AT(0x6C87B4)
.globl _host_RenderManager
_host_RenderManager:            .long 0
DATA_AT(0x6C8998)
.globl _host_LevelManager
_host_LevelManager:             .long 0
DATA_AT(0x6C8FF4)
.globl _host_LoadingManager
_host_LoadingManager:           .long 0
DATA_AT(0x6C9014)
.globl _host_GameFlow
_host_GameFlow:                 .long 0
DATA_AT(0x6C906C)
.globl _host_SuperCamManager
_host_SuperCamManager:          .long 0

// Type descriptors: the method table of the type-information class, a spare pointer, and the
// decorated class name.
DATA_AT(0x7F0000)
#define DESCRIPTOR(label, text) \
    .balign 4; label: .long _host_vt_type_info, 0; .asciz text
DESCRIPTOR(td_tPointCamera, ".?AVtPointCamera@@")
DESCRIPTOR(td_Vehicle, ".?AVVehicle@@")
DESCRIPTOR(td_Character, ".?AVCharacter@@")
DESCRIPTOR(td_SuperCam, ".?AVSuperCam@@")

DATA_AT(0x800000)
