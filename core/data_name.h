#pragma once
// The resource a data file is built into the DLL under. No Windows header.
#include <cstddef>

// a-z become upper case, A-Z and 0-9 stay, every other character becomes '_'; at most 63
// characters of the name are used.
void DataResourceName(const char* fileName, char out[64]);
