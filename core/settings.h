#pragma once
// The one settings record and veltra.ini: where it lives, reading it once, writing one key.
#include <cstddef>
#include <cstdint>

#include "core/settings_schema.h"

// The process-wide record; never null. Filled once by LoadSettings, read-only after.
const Settings* GetSettings();
// Reads every key of veltra.ini into the record. Called once by the init thread, before the
// log is open, so it logs nothing.
void LoadSettings();
// One key as veltra.ini holds it now, for the few keys read at use (the start-up choice, the
// update check, the master switch): the file read whole, answered as the profile functions
// answer (GetPrivateProfileIntA, GetPrivateProfileStringA), which this system never calls.
int32_t ReadSettingInt(const char* section, const char* key, int32_t def);
void ReadSettingText(const char* section, const char* key, const char* def, char* out, size_t size);
// Writes one key of veltra.ini; the record is unchanged. Nonzero on success, or when the key
// already reads that value. A read-only file, or one that is not 8-bit text (UTF-16), is left as
// it is (0, and a line the first time in a run).
int WriteSetting(const char* section, const char* key, const char* value);
// The full path of veltra.ini (in the data folder). The first call in the process moves a
// settings file of the earlier release into place.
void GetIniPath(char* out, size_t size);
// What that move did, or an empty text.
const char* GetMigrationNote();
// Whether `[debug] foreign_allow` names the feature as a whole token.
bool IsForeignAllowed(const char* name);
// Whether `[debug] hooks_off` names the feature as a whole token: the installer skips it.
bool IsFeatureOff(const char* name);
