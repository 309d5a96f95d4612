/*
 * Compares, saves and merges option snapshots by looping over a table of field offsets and text
 * kinds, built from the same rows as the snapshot itself. A save runs from WriteChangedOptions
 * through Differs and WriteField to the caller's writer callback. A field enters the returned
 * record only once its keys are written, so passing that record as the next `saved` tries the
 * failed ones again. The default and all-off records expand the rows directly, without the offset
 * table.
 */
#include "ui/options_core.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/format.h"
#include "core/settings_schema.h"
#include "population/traffic_presets_core.h"

namespace {

// How a field is held and how its key is written.
enum class Held : uint8_t { Int, Flag, Real };
// The rows' text column names these entries directly, so renaming one means changing the rows too.
enum class Text : uint8_t {
    Flag,        // "1" or "0"
    Decimal,     // "%d"
    NotZeroOne,  // "1" when not 0, else "0"
    TwoElseOne,  // "2" for 2, else "1"
    Real2,       // "%.2f"
    Real7,       // "%.7f"
    WholeMetres, // "%d" of value + 0.5, truncated
    Physics,     // [mode] active and [modeB] rate
    ArtMask,     // one [art] key per bit
    TrafficPreset,  // "%d" of TrafficChoiceToPreset
    WholeMap,    // "%d" to [debug] force_load_all and keep_all_zones both
    DrawGate,    // [debug] draw_gate "%d" of (not 0), draw_gate_files "all" from 2, else empty
    TrafficCarMode,  // [debug] traffic_variety and traffic_set
};

struct Field {
    size_t offset;
    Held held;
    Text text;
    const char* section;
    const char* key;
};

// Whatever is neither float nor uint8_t is held as Int and handled as four bytes; a field type of
// another size needs a kind of its own.
template <class T>
constexpr Held HeldOf()
{
    return std::is_same_v<T, float> ? Held::Real : std::is_same_v<T, uint8_t> ? Held::Flag : Held::Int;
}

const Field kFields[] = {
#define OPTION(type, field, text, section, key, def, off, get, set) \
    {offsetof(OptionSnapshot, field), HeldOf<type>(), Text::text, section, key},
#include "ui/option_fields.inc"
#undef OPTION
};

int32_t IntOf(const OptionSnapshot& s, const Field& f)
{
    // For a Real field this yields the float's raw bits, which mean nothing as a number; such
    // fields are read through RealOf.
    const char* p = reinterpret_cast<const char*>(&s) + f.offset;
    if (f.held == Held::Flag) return *reinterpret_cast<const uint8_t*>(p);
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

float RealOf(const OptionSnapshot& s, const Field& f)
{
    float v;
    std::memcpy(&v, reinterpret_cast<const char*>(&s) + f.offset, sizeof v);
    return v;
}

bool Differs(const OptionSnapshot& a, const OptionSnapshot& b, const Field& f)
{
    // Comparing as floats makes 0.0 and -0.0 equal, which comparing the bytes would not.
    if (f.held == Held::Real) return !(RealOf(a, f) == RealOf(b, f));
    return IntOf(a, f) != IntOf(b, f);
}

void CopyField(OptionSnapshot& to, const OptionSnapshot& from, const Field& f)
{
    // A flag is a single byte: copying four would overwrite the members that follow it.
    const size_t size = f.held == Held::Flag ? 1 : 4;
    std::memcpy(reinterpret_cast<char*>(&to) + f.offset, reinterpret_cast<const char*>(&from) + f.offset, size);
}

// Counts each key into the caller's result by reference, so the result must outlive the writer.
struct Writer {
    OptionKeyWriter write;
    void* context;
    OptionWriteResult& result;

    // True when written.
    bool Put(const char* section, const char* key, const char* format, double number, bool real)
    {
        OptionKeyWrite w{section, key, {}};
        // An int32 passes through the double unchanged, and the cast gives %d the int it expects.
        if (real) FormatString(w.text, sizeof w.text, format, number);
        else FormatString(w.text, sizeof w.text, format, static_cast<int>(number));
        const bool ok = write(w, context);
        ++(ok ? result.written : result.failed);
        return ok;
    }
    // The text itself serves as the format, so it must not contain a percent sign; the 0 passed
    // with it goes unused.
    bool PutText(const char* section, const char* key, const char* text) { return Put(section, key, text, 0, false); }
};

// Finds the key through the settings table; null when no row of the ArtBit kind carries the bit.
const char* ArtKeyOf(int bit)
{
    size_t count = 0;
    const KeyRow* rows = KeyTable(&count);
    for (size_t i = 0; i < count; ++i)
        if (rows[i].kind == KeyKind::ArtBit && rows[i].bit == bit) return rows[i].key;
    return nullptr;
}

// Writes one field's keys; true when every one of them was written.
bool WriteField(Writer& w, const Field& f, const OptionSnapshot& saved, const OptionSnapshot& now)
{
    const int32_t v = IntOf(now, f);
    switch (f.text) {
    case Text::Flag:
        return w.PutText(f.section, f.key, v ? "1" : "0");
    case Text::Decimal:
        return w.Put(f.section, f.key, "%d", v, false);
    case Text::NotZeroOne:
        return w.PutText(f.section, f.key, v ? "1" : "0");
    case Text::TwoElseOne:
        return w.PutText(f.section, f.key, v == 2 ? "2" : "1");
    case Text::Real2:
        return w.Put(f.section, f.key, "%.2f", RealOf(now, f), true);
    case Text::Real7:
        return w.Put(f.section, f.key, "%.7f", RealOf(now, f), true);
    case Text::WholeMetres:
        // Rounds to the nearest metre for values from 0 up: 12.4 gives 12 and 12.6 gives 13.
        return w.Put(f.section, f.key, "%d", static_cast<int>(RealOf(now, f) + 0.5f), false);
    case Text::Physics: {
        const int32_t was = IntOf(saved, f);
        bool ok = true;
        // Going from 0 to 2 writes active=B and rate=60, from 1 to 2 only the rate, and from 1 to
        // 0 only active=off, so the stored rate stays.
        if ((was != 0) != (v != 0)) ok = w.PutText("mode", "active", v == 0 ? "off" : "B");
        // The write stands before `&& ok` so that it still happens when the one for `active`
        // failed. The two-key cases below keep the same order.
        if (v != 0 && v != was) ok = w.PutText("modeB", "rate", v == 1 ? "240" : "60") && ok;
        return ok;
    }
    case Text::TrafficPreset:
        return w.Put(f.section, f.key, "%d", TrafficChoiceToPreset(v), false);
    case Text::WholeMap: {
        const bool force = w.Put("debug", "force_load_all", "%d", v, false);
        return w.Put("debug", "keep_all_zones", "%d", v, false) && force;
    }
    case Text::DrawGate: {
        const bool gate = w.Put("debug", "draw_gate", "%d", v != 0 ? 1 : 0, false);
        return w.PutText("debug", "draw_gate_files", v >= 2 ? "all" : "") && gate;
    }
    case Text::TrafficCarMode: {
        // Modes from 5 up are split over two keys: 7 writes 1 to the field's own key and 3 to
        // traffic_set, while 3 writes 3 and 0. Writing the 0 clears a set left by an earlier mode.
        const bool level = v >= 5;
        const bool variety = w.Put(f.section, f.key, "%d", level ? 1 : v, false);
        return w.Put(f.section, "traffic_set", "%d", level ? v - 4 : 0, false) && variety;
    }
    // The mask is saved bit by bit in WriteChangedOptions and does not come through here.
    case Text::ArtMask:
        break;
    }
    return true;
}

}  // namespace

OptionSnapshot& GetDefaultOptions(OptionSnapshot& out)
{
    out = OptionSnapshot{};
#define OPTION(type, field, text, section, key, def, off, get, set) out.field = def;
#include "ui/option_fields.inc"
#undef OPTION
    return out;
}

namespace {

// The all-off column's Kept: the field keeps the value it had.
struct KeptTag {};
// An all-off entry of Kept has its own type, so overload resolution picks the second OffValue at
// compile time; a plain value goes to the first and is cast to the field's type.
constexpr KeptTag Kept{};
template <class T, class Off>
T OffValue(Off off, T)
{
    return static_cast<T>(off);
}
template <class T>
T OffValue(KeptTag, T kept)
{
    return kept;
}

}  // namespace

OptionSnapshot AllOffOptions(const OptionSnapshot& kept)
{
    OptionSnapshot s{};
#define OPTION(type, field, text, section, key, def, off, get, set) s.field = OffValue<type>(off, kept.field);
#include "ui/option_fields.inc"
#undef OPTION
    return s;
}

OptionSnapshot AllOffOptions()
{
    OptionSnapshot d;
    return AllOffOptions(GetDefaultOptions(d));
}

OptionWriteResult WriteChangedOptions(const OptionSnapshot& saved, const OptionSnapshot& now, OptionKeyWriter writer,
                                      void* context)
{
    // The record starts as the old one and takes over only what gets written.
    OptionWriteResult result{saved, 0, 0};
    Writer w{writer, context, result};
    for (const Field& f : kFields) {
        if (f.text == Text::ArtMask) {
            for (int bit = 0; bit < 24; ++bit) {
                const uint32_t m = 1u << bit;
                if ((saved.artMask & m) == (now.artMask & m)) continue;
                // A differing bit without a key is neither written nor counted as failed, and the
                // record keeps its old value.
                const char* key = ArtKeyOf(bit);
                if (key && w.PutText("art", key, now.artMask & m ? "1" : "0"))
                    result.saved.artMask = (result.saved.artMask & ~m) | (now.artMask & m);
            }
            continue;
        }
        if (!Differs(saved, now, f)) continue;
        // A field with two keys is copied only when both were written; if one fails, the next save
        // writes both again.
        if (WriteField(w, f, saved, now)) CopyField(result.saved, now, f);
    }
    return result;
}

bool SummaryFieldsDiffer(const OptionSnapshot& a, const OptionSnapshot& b)
{
    return a.physicsMode != b.physicsMode || a.hudWidescreen != b.hudWidescreen || a.drawDistOn != b.drawDistOn || !(a.drawDistMult == b.drawDistMult) ||
           a.trafficChoice != b.trafficChoice || a.pedLevel != b.pedLevel || a.trafficCarMode != b.trafficCarMode ||
           a.renderAll != b.renderAll || a.zoneWindow != b.zoneWindow || a.zoneGateRadius != b.zoneGateRadius ||
           a.landmarkHold != b.landmarkHold;
}

OptionSnapshot OptionsAtSwitchOn(const OptionSnapshot& kept, const OptionSnapshot& off, const OptionSnapshot& live)
{
    OptionSnapshot out = kept;
    for (const Field& f : kFields) {
        if (f.text == Text::ArtMask) {
            // The mask is merged per bit: kept 1100, off 0000 and live 0001 give 1101, so one
            // switched bit does not discard the other kept ones.
            const uint32_t changed = live.artMask ^ off.artMask;
            out.artMask = (kept.artMask & ~changed) | (live.artMask & changed);
            continue;
        }
        if (Differs(live, off, f)) CopyField(out, live, f);
    }
    return out;
}

bool HeldAmountText(const char* section, const char* key, bool on, double configured, char* out, size_t size)
{
    const KeyRow* row = FindKey(section, key);
    if (!row) return false;
    // With a default of 500, a configured 0 gives "500" when on, and 249.6 gives "250". When the
    // key is unknown, `out` is left untouched.
    const double amount = !on ? 0.0 : configured != 0 ? configured : row->def;
    FormatString(out, size, "%d", static_cast<int>(amount + 0.5));
    return true;
}
