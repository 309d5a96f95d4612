#pragma once
// The host's exit as the rest of the DLL sees it. From the moment the host asks to end its
// process (app/process_exit.cpp), work that only a session going on would use is left out at
// its next step: the Direct3D set-up's interfaces and throw-away devices, which on a loaded
// machine take seconds each. The exit waits for the init thread to finish its installs, so
// that the exit reports describe a whole session; what is left of that work is then only the
// step under way. Any thread.

void NoteHostExiting();
bool IsHostExiting();
