#include "ui/options_core.h"

#include <cstddef>
#include <cstring>

#include "core/format.h"
#include "core/settings_schema.h"

namespace {

// How a field is held and how its key is written.
enum class Held : uint8_t { Int, Flag, Real };
enum class Text : uint8_t {
    Flag,        // "1" or "0"
    Decimal,     // "%d"
    NotZeroOne,  // "1" when not 0, else "0"
    TwoElseOne,  // "2" for 2, else "1"
    Real2,       // "%.2f"
    Real7,       // "%.7f"
    Physics,     // [mode] active and [modeB] rate
    ArtMask,     // one [art] key per bit
};

struct Field {
    size_t offset;
    Held held;
    Text text;
    const char* section;
    const char* key;
};

#define AT(f) offsetof(OptionSnapshot, f)
const Field kFields[] = {
    {AT(physicsMode), Held::Int, Text::Physics, "mode", "active"},
    {AT(drawDistOn), Held::Flag, Text::Flag, "drawdist", "enabled"},
    {AT(drawDistMult), Held::Real, Text::Real2, "drawdist", "multiplier"},
    {AT(pedLevel), Held::Int, Text::Decimal, "debug", "ped_level"},
    {AT(textureFilter), Held::Int, Text::Decimal, "gfx", "texture_filter"},
    {AT(mipmaps), Held::Flag, Text::Flag, "gfx", "mipmaps"},
    {AT(lodBias), Held::Real, Text::Real2, "gfx", "lod_bias"},
    {AT(cameraFov), Held::Real, Text::Real7, "camera", "fov"},
    {AT(cameraDistance), Held::Real, Text::Real2, "camera", "distance"},
    {AT(cameraHeight), Held::Real, Text::Real2, "camera", "height"},
    {AT(hdMenuArt), Held::Int, Text::NotZeroOne, "gfx", "hd_menu_art"},
    {AT(hudLightBar), Held::Int, Text::TwoElseOne, "gfx", "hud_light_bar"},
    {AT(hudGold), Held::Int, Text::TwoElseOne, "gfx", "hud_gold"},
    {AT(propDistLevel), Held::Int, Text::Decimal, "drawdist", "prop_distance"},
    {AT(hdFonts), Held::Int, Text::NotZeroOne, "gfx", "hd_fonts"},
    {AT(hdWorldIcons), Held::Flag, Text::Flag, "art", "hd_world_icons"},
    {AT(artMask), Held::Int, Text::ArtMask, "art", nullptr},
    {AT(autosave), Held::Flag, Text::Flag, "gameplay", "autosave_progress"},
    {AT(autosaveNotice), Held::Flag, Text::Flag, "gameplay", "autosave_overlay"},
    {AT(hardMode), Held::Flag, Text::Flag, "gameplay", "difficulty"},
    {AT(transparencyAa), Held::Int, Text::Decimal, "gfx", "transparency_aa"},
    {AT(antiAliasing), Held::Int, Text::Decimal, "gfx", "anti_aliasing"},
    {AT(motionBlur), Held::Flag, Text::Flag, "gfx", "motion_blur"},
    {AT(colourGrade), Held::Flag, Text::Flag, "gfx", "xbox_colour_grade"},
    {AT(camCut), Held::Flag, Text::Flag, "gfx", "intro_cam_fix"},
    {AT(seamBackdrop), Held::Flag, Text::Flag, "gfx", "backdrop_seam_fix"},
    {AT(seamCutout), Held::Flag, Text::Flag, "gfx", "cutout_conform_fix"},
    {AT(alphaMips), Held::Flag, Text::Flag, "gfx", "mip_cutouts"},
    {AT(billboardZ), Held::Flag, Text::Flag, "gfx", "billboard_depth_fix"},
    {AT(glassOpacity), Held::Int, Text::Decimal, "gfx", "car_glass_opacity"},
};
#undef AT

int32_t IntOf(const OptionSnapshot& s, const Field& f)
{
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
    if (f.held == Held::Real) return !(RealOf(a, f) == RealOf(b, f));
    return IntOf(a, f) != IntOf(b, f);
}

void CopyField(OptionSnapshot& to, const OptionSnapshot& from, const Field& f)
{
    const size_t size = f.held == Held::Flag ? 1 : 4;
    std::memcpy(reinterpret_cast<char*>(&to) + f.offset, reinterpret_cast<const char*>(&from) + f.offset, size);
}

struct Writer {
    OptionKeyWriter write;
    void* context;
    OptionWriteResult& result;

    // True when written.
    bool Put(const char* section, const char* key, const char* format, double number, bool real)
    {
        OptionKeyWrite w{section, key, {}};
        if (real) FormatString(w.text, sizeof w.text, format, number);
        else FormatString(w.text, sizeof w.text, format, static_cast<int>(number));
        const bool ok = write(w, context);
        ++(ok ? result.written : result.failed);
        return ok;
    }
    bool PutText(const char* section, const char* key, const char* text) { return Put(section, key, text, 0, false); }
};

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
    case Text::Physics: {
        const int32_t was = IntOf(saved, f);
        bool ok = true;
        if ((was != 0) != (v != 0)) ok = w.PutText("mode", "active", v == 0 ? "off" : "B");
        if (v != 0 && v != was) ok = w.PutText("modeB", "rate", v == 1 ? "240" : "60") && ok;
        return ok;
    }
    case Text::ArtMask:
        break;
    }
    return true;
}

}  // namespace

OptionSnapshot& GetDefaultOptions(OptionSnapshot& out)
{
    out = OptionSnapshot{};
    out.physicsMode = 2;
    out.drawDistOn = 1;
    out.drawDistMult = 7.5f;
    out.pedLevel = 2;
    out.textureFilter = 5;
    out.mipmaps = 1;
    out.lodBias = 0.0f;
    out.cameraFov = 1.0634779f;
    out.cameraDistance = 1.0f;
    out.cameraHeight = 1.0f;
    out.hdMenuArt = 1;
    out.hudLightBar = 1;
    out.hudGold = 2;
    out.propDistLevel = 2;
    out.hdFonts = 1;
    out.hdWorldIcons = 1;
    out.artMask = kArtDefaultMask;
    out.autosave = 1;
    out.autosaveNotice = 1;
    out.hardMode = 0;
    out.transparencyAa = 1;
    out.antiAliasing = 8;
    out.motionBlur = 1;
    out.colourGrade = 0;
    out.camCut = 1;
    out.seamBackdrop = 1;
    out.seamCutout = 1;
    out.alphaMips = 1;
    out.billboardZ = 1;
    out.glassOpacity = 0;
    return out;
}

OptionSnapshot AllOffOptions()
{
    OptionSnapshot s{};
    s.drawDistMult = 3.0f;
    s.cameraFov = s.cameraDistance = s.cameraHeight = 1.0f;
    s.antiAliasing = -1;
    return s;
}

OptionWriteResult WriteChangedOptions(const OptionSnapshot& saved, const OptionSnapshot& now, OptionKeyWriter writer,
                                      void* context)
{
    OptionWriteResult result{saved, 0, 0};
    Writer w{writer, context, result};
    for (const Field& f : kFields) {
        if (f.text == Text::ArtMask) {
            for (int bit = 0; bit < 24; ++bit) {
                const uint32_t m = 1u << bit;
                if ((saved.artMask & m) == (now.artMask & m)) continue;
                const char* key = ArtKeyOf(bit);
                if (key && w.PutText("art", key, now.artMask & m ? "1" : "0"))
                    result.saved.artMask = (result.saved.artMask & ~m) | (now.artMask & m);
            }
            continue;
        }
        if (!Differs(saved, now, f)) continue;
        if (WriteField(w, f, saved, now)) CopyField(result.saved, now, f);
    }
    return result;
}

bool SummaryFieldsDiffer(const OptionSnapshot& a, const OptionSnapshot& b)
{
    return a.physicsMode != b.physicsMode || a.drawDistOn != b.drawDistOn || !(a.drawDistMult == b.drawDistMult) ||
           a.pedLevel != b.pedLevel;
}

OptionSnapshot OptionsAtSwitchOn(const OptionSnapshot& kept, const OptionSnapshot& off, const OptionSnapshot& live)
{
    OptionSnapshot out = kept;
    for (const Field& f : kFields) {
        if (f.text == Text::ArtMask) {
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
    const double amount = !on ? 0.0 : configured != 0 ? configured : row->def;
    FormatString(out, size, "%d", static_cast<int>(amount + 0.5));
    return true;
}
