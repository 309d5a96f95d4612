#pragma once
// The option snapshot's rules without Windows: the record of every menu-visible setting whose
// feature is built, its built-in defaults and its all-off state, which keys a change writes and
// in what text, and how the master switch's kept values meet the live ones. The fields are one
// table, option_fields.inc: this side reads its keys, texts, defaults and all-off values,
// options.cpp its getters and setters (and WriteSetting).
#include <cstddef>
#include <cstdint>

// One member per row of option_fields.inc, in its order.
struct OptionSnapshot {
#define OPTION(type, field, text, section, key, def, off, get, set) type field;
#include "ui/option_fields.inc"
#undef OPTION
};

OptionSnapshot& GetDefaultOptions(OptionSnapshot& out);
// What the master switch applies while it is off: the all-off column, a field marked Kept
// taking its value from `kept` (the snapshot taken as the switch went off).
OptionSnapshot AllOffOptions(const OptionSnapshot& kept);
// The same, with the built-in defaults in the kept fields' place.
OptionSnapshot AllOffOptions();

// One key a change writes.
struct OptionKeyWrite {
    const char* section;
    const char* key;
    char text[24];
};
// Where the writes go; false when the key could not be written.
using OptionKeyWriter = bool (*)(const OptionKeyWrite& write, void* context);

struct OptionWriteResult {
    OptionSnapshot saved;  // what the file now holds: a field whose write failed keeps its old value
    int written;           // keys written
    int failed;            // keys that could not be written
};
// Writes the keys of every field of `now` that differs from `saved` (floats: compared unequal,
// so a NaN always counts) and gives the record the file then holds. Physics Fix writes
// `[mode] active` only when it was switched on or off ("off", or "B": mode A would read back
// as off and run no fixed steps), and `[modeB] rate` when it is on and its rate changed. The
// [art] mask writes one key per differing bit.
OptionWriteResult WriteChangedOptions(const OptionSnapshot& saved, const OptionSnapshot& now, OptionKeyWriter writer,
                                      void* context);
// Whether the fields that the one-line summary in the log names differ.
bool SummaryFieldsDiffer(const OptionSnapshot& a, const OptionSnapshot& b);

// At switch-on the kept values come back, except where a row was changed while the switch was
// off: a field whose live value is no longer what switching off left (`off`, read back after the
// all-off record was applied, as setters may adjust what they are given) keeps the live value.
OptionSnapshot OptionsAtSwitchOn(const OptionSnapshot& kept, const OptionSnapshot& off, const OptionSnapshot& live);

// The text of an on/off setting that is saved as an amount (a hold in milliseconds, a distance
// in metres): "0" when off; when on, the configured amount rounded to a whole number, or the
// key's default when the configured amount is 0, so that switching on never writes 0 again.
// False when the key is not in the settings table.
bool HeldAmountText(const char* section, const char* key, bool on, double configured, char* out, size_t size);
