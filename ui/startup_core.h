#pragma once
// The start-up choice's text rule, Windows-free: how the `[launch] startup` value reads.
#include <cstddef>

enum StartupAnswer { kStartupAsk = 0, kStartupVeltra = 1, kStartupOriginal = 2 };

// Cuts the value in place at its first ';' or '#', strips blanks and tabs at both ends (the
// text left at the buffer's start) and reads it without regard to case: "mod", "vanilla+" or
// "1" start with the extension, "vanilla", "original" or "0" the game as shipped; anything
// else, "ask" and an empty value among it, asks.
int ParseStartupKey(char* text);
