// The launcher's frame limiter code at the offsets this system's frame-limiter compensation
// knows (the section is linked at offset 0x94000 of the library's image): each function below
// is entered from limiter.cpp and really runs, the instructions at the offsets being the ones
// the patterns name, their operands pointing at the limiter's own values below.
// The other launcher build (HACKS_OTHER_LIMITER) stores the cap in another encoding: one
// pattern differs.
    .section .limiter,"xr"

// int64_t LimiterReadPeriod(void): the frame period, read as two halves (edx:eax).
    .globl _LimiterReadPeriod
    .org 0x2D0, 0x90
_LimiterReadPeriod:
    .org 0x2D7, 0x90
    movl _lim_period, %ecx
    .org 0x2E0, 0x90
    movl _lim_period+4, %eax
    movl %eax, %edx
    movl %ecx, %eax
    ret

// void LimiterSetCap(int cap)
    .globl _LimiterSetCap
    .org 0x390, 0x90
_LimiterSetCap:
    movl 4(%esp), %eax
    .org 0x39B, 0x90
#ifdef HACKS_OTHER_LIMITER
    .byte 0x89, 0x05
    .long _lim_cap
#else
    movl %eax, _lim_cap
#endif
    ret

// void LimiterSetMethod(int sleep, int busyWait)
    .globl _LimiterSetMethod
    .org 0x420, 0x90
_LimiterSetMethod:
    movl 4(%esp), %ecx
    .org 0x426, 0x90
    movb %cl, _lim_sleep
    movl 8(%esp), %eax
    .org 0x43C, 0x90
    movb %al, _lim_busy
    ret

// void LimiterSetCompensation(const void* settings): the compensation in ms at +0x188 of the
// launcher's settings, kept and turned into -(ms x frequency / 1000) counter ticks.
    .globl _LimiterSetCompensation
    .org 0x450, 0x90
_LimiterSetCompensation:
    movl 4(%esp), %eax
    .org 0x45E, 0x90
    movl 0x188(%eax), %eax
    pushl _lim_freq+4
    movl %eax, _lim_comp
    pushl _lim_freq
    pushl $0
    pushl %eax
    call _LimiterMul@16
    pushl $-1
    pushl $-1000
    pushl %edx
    pushl %eax
    call _LimiterDiv@16
    movl %eax, _lim_tick
    movl %edx, _lim_tick+4
    ret

// void LimiterRun(void): the limiter runs from now on.
    .globl _LimiterRun
    .org 0x630, 0x90
_LimiterRun:
    .org 0x63A, 0x90
    movb $1, _lim_running
    ret
    .org 0x660, 0xCC

    .data
    .balign 8
    .globl _lim_freq, _lim_tick, _lim_period, _lim_cap, _lim_comp, _lim_sleep, _lim_busy, _lim_running
_lim_freq:    .quad 0
_lim_tick:    .quad 0
_lim_period:  .quad 0
_lim_cap:     .long 0
_lim_comp:    .long 0
_lim_sleep:   .byte 0
_lim_busy:    .byte 0
_lim_running: .byte 0
    .balign 8
    .long 0, 0
