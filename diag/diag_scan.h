#pragma once
// The camera diagnostic scan: on the [debug] hotkey_diag key's press the service thread logs
// the camera manager's objects and transforms (untagged lines). Every read goes through the
// process's own handle, so an address gone away gives a message, never a fault.

// Service thread, on the key's down edge.
void Diag_Scan();
