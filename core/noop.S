// NoOp (core/noop.h): a bare return. Written here rather than in C++ so that no compiler choice
// (a frame, a stack realignment) can ever put anything before the `ret`.
    .intel_syntax noprefix
    .text
    .globl _NoOp
    .def _NoOp; .scl 2; .type 32; .endef
_NoOp:
    ret
