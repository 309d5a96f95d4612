#pragma once
// The one empty function: wherever a host slot must do nothing or an empty callback is needed.
// It returns at once and pops nothing, so it stands in for a cdecl function of any arguments
// and for a thiscall or stdcall one that takes no stack argument (ECX is left alone).
extern "C" void NoOp();
