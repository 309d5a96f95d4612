#pragma once
// Car features. So far the question several of them ask before they rely on the companion mod
// "Veltra Models": is it active in this run?

// Whether the companion mod is active: the one entry the features call. Asked anew every time.
bool IsModelsModEnabled();
// The same answer, from the outside launcher's registry, only while its hook library is loaded
// in the process. Nothing is cached and nothing logged; callable from any thread. One module
// lookup and one registry open, query and close a call: callers ask when their event happens,
// never per drawn object.
bool QueryModelsModRegistry();
