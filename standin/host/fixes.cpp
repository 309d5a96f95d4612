// The stand-in's render fixes: host content that the DLL's render fixes correct, and a picture
// of it drawn through Direct3D 8 and read back (render_d3d8.cpp).
//
// Shaders: host code's tShaderLoader::LoadObject (0x5719E0) asks the stand-in for each shader
// object; the stand-in keeps them in an inventory of its own. A material loaded again from the
// same file gives the same object; a freed object's memory (and its pddiShader's) is given to
// the next load. Materials are authored alpha-blended with the alpha test off and a threshold
// of 0.5, unless their load says otherwise.
//
// Options:
//   --shader-load F:SHADER,...  before frame F (from 1) the host loads these shaders; a SHADER is
//                             a material name, then any of /0 (authored as most files have it:
//                             blend off, alpha test on), /nopddi (no pddiShader), /unreadable
//                             (LoadObject answers memory that cannot be read), @FILE (the file
//                             it comes from; default 1); "*seam", "*conform" or "*all" for the
//                             sixteen backdrop materials, the 34 cut-out ones (the list below),
//                             or both
//   --shader-many F:N:NAME    before frame F, N shaders of NAME from files 1..N
//   --shader-free F:SHADER,...  before frame F, those shaders are freed
//   --shader-draw SHADER        with --render d3d8: every frame draws the shader's material as a
//                             fence (a bar and a gap) by its pddiShader's states, then a
//                             backdrop behind it
//   --tree-ground KIND        every frame the host places the shadows of its three trees through
//                             ComputeShadowMatrix (0x4A14A0) on this ground (ground.h)
//   --billboards              every frame the host draws its billboard groups through
//                             tBillboardQuadGroup::Display (0x58E610): six groups of
//                             l1_treebig_billboard_m shipped with their depth write off, sixteen
//                             with it on, a bush group of another material with it off, the seven
//                             streetlamp beam and pool groups; with --render d3d8 the first tree
//                             group is drawn over its patch by its flag, then the school tower
//                             behind it
//   --billboard-batch F:B     before frame F the batch manager's byte (0x663651) becomes B
//   --billboard-reload F      before frame F the level's billboards are loaded again, as shipped
//   --cam-moves A,B,...       every frame the host's intro camera asks DetectCameraCut (0x573A00)
//                             whether each of these movements (units in the frame) is a cut
//   --bmp-text                before the first frame the host's bitmap text asks its three width
//                             sites about sprite images of width fields 1280, 1920, 960, 640 and
//                             0, and site 3 about a text without an image
//   --outline                 before the first frame the host draws a text's outline
//   --countdown-at F          before frame F the bonus game loads its countdown font
// Record lines: "fix_sites" with the bytes of every site the render fixes change (stage=start
// before the video library loads, stage=end after the last frame), "shader_set" for each set call a pddiShader receives, "shader" with each
// loaded shader's states after every frame that changed them (and "shader_end" for all at
// the end), "fix_frame" with the colour read back at each probe of the picture,
// "camcut" with DetectCameraCut's verdict on each movement, "bb_group" for every billboard group at the end (its depth-write flag, its draws) and
// "bb_zwrite" when a group's flag changed during a frame,
// "shadow" for each tree's shadow (what ComputeShadowMatrix answered, the matrix, whether every
// register the host's callers keep came back as it was, the ground queries and how many of
// them came with another argument than the host's).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"
#include "ground.h"
#include "shader_objects.h"

extern "C" void* standin_fixes_calls[8];
extern "C" uint8_t host_tShaderLoader_LoadObject[];
extern "C" uint8_t host_ComputeShadowMatrix[];
extern "C" uint8_t host_tBillboardQuadGroup_Display[];
extern "C" uint8_t host_BillboardBatchOn;
extern "C" uint8_t host_DetectCameraCut[];
extern "C" uint8_t host_BmpText_CharAdvance[], host_BmpText_Width[], host_BmpText_WidthOrNone[];
extern "C" uint8_t host_FeText_DrawOutline[];
extern "C" uint8_t host_LoadCountdownFont[];
extern "C" uint8_t host_CountdownFontBlock[];

namespace {

using shaders::PddiShader;
using shaders::ShaderObject;

// The materials whose names the render fixes know, as the host's files hold them.
const char* const kSeamNames[] = {
    "treeline_oak_m",       "treeline_pine_m",      "l1_BACKMOUNTAINS_m", "l4_BACKMOUNTAINS_m",
    "l1_valleybackground_m", "l4_valleybackground_m", "l2_cityline_NEW_m",  "l7_Cliff_m",
    "Suburbs_tree",         "fence_white_m",        "fence_wood_m",       "fence_wood_b_m",
    "int_shfence_m",        "int_dmv_velvetrope_m", "wood_pallet_m",      "int_handi_frezstuff_m",
};
const char* const kConformNames[] = {
    "fence_white_m",    "zorvine_plant_m", "OakSOrnge_m",          "OakL_m",             "BareTree_m",
    "OakS_m",           "treeline_oak_m",  "Grate_m",              "fence_iron_m",       "fence_barbwire_m",
    "chain_m",          "EverS_m",         "TVantenna_m",          "picnic_table_x_m",   "fence_wood_m",
    "cowhead_m",        "radio_tower_m",   "handrail_wht_m",       "OakLGrnRed_m",       "Palmtrees_m",
    "Palmtrees_m1",     "leaf_Palmtrees_m", "sdawe",               "OakSB_m",            "gry_wood_drk_rail2_m",
    "firetruck_ladder_m", "popsicletower_edge_m", "radio_tower_m1", "Grate_m1",          "gate_fancy_m1",
    "lampiron_m",       "bozwe_sign_m",    "L7bozwe_sign_m",       "flowersA_m",
};

struct ShaderDesc {
    std::string name;
    int file = 1;
    bool unblended = false, noPddi = false, unreadable = false;
    std::string Id() const { return name + "@" + std::to_string(file); }
};

struct Slot {
    ShaderObject* shader;
    PddiShader* pddi;
    bool used = false;
    ShaderDesc desc;
    std::string recorded;  // the states last recorded
};

struct ShaderAction {
    int frame;
    enum { Load, Free } kind;
    std::vector<ShaderDesc> shaders;
};

struct State {
    std::vector<ShaderAction> actions;
    bool drawShader = false;
    ShaderDesc drawn;
    std::vector<Slot> slots;
    uint8_t* unreadable = nullptr;  // reserved, never committed
    int frame = 0;
    bool shadows = false;
    ground::Ground ground;
    int tree = 0;  // the tree whose shadow is being placed
    int queries = 0, otherArgument = 0;
    bool billboards = false;
    std::vector<std::pair<int, int>> batch;  // frame, byte
    std::vector<int> reloads;
    std::vector<float> camMoves;
    bool bmpText = false, outline = false;
    int countdownAt = 0;
    int outlineCopies = 0;
} g;

constexpr uint32_t kShadowArgument = 0x5EED;

constexpr size_t kSlotCapacity = 2100;

ShaderDesc ParseShader(const std::string& text)
{
    ShaderDesc s;
    std::string rest = text;
    const size_t at = rest.find('@');
    if (at != std::string::npos) {
        s.file = atoi(rest.c_str() + at + 1);
        rest.resize(at);
    }
    for (size_t slash; (slash = rest.rfind('/')) != std::string::npos; rest.resize(slash)) {
        const std::string flag = rest.substr(slash + 1);
        if (flag == "0") s.unblended = true;
        if (flag == "nopddi") s.noPddi = true;
        if (flag == "unreadable") s.unreadable = true;
    }
    s.name = rest;
    return s;
}

std::vector<ShaderDesc> ParseShaderList(const char* text)
{
    std::vector<ShaderDesc> out;
    std::string list = text;
    for (size_t start = 0; start <= list.size();) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string one = list.substr(start, comma - start);
        start = comma + 1;
        if (one.empty()) continue;
        const bool seam = one == "*seam" || one == "*all", conform = one == "*conform" || one == "*all";
        if (seam || conform) {
            // each name once, in the order of the lists
            std::vector<std::string> names;
            if (seam) names.assign(std::begin(kSeamNames), std::end(kSeamNames));
            if (conform)
                for (const char* n : kConformNames)
                    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
            for (const auto& n : names) out.push_back(ParseShader(n));
            continue;
        }
        out.push_back(ParseShader(one));
    }
    return out;
}

Slot* Find(const ShaderDesc& desc)
{
    for (Slot& s : g.slots)
        if (s.used && s.desc.Id() == desc.Id()) return &s;
    return nullptr;
}

Slot* FreeSlot()
{
    for (Slot& s : g.slots)
        if (!s.used) return &s;
    if (g.slots.size() >= kSlotCapacity) return nullptr;
    Slot s;
    s.shader = static_cast<ShaderObject*>(calloc(1, sizeof(ShaderObject)));
    s.pddi = static_cast<PddiShader*>(calloc(1, sizeof(PddiShader)));
    g.slots.push_back(s);
    return &g.slots.back();
}

// The loader's side of LoadObject: this, the name of the material to load, its file.
extern "C" uint32_t __cdecl OnShaderLoad(void*, const char* text, uint32_t)
{
    const ShaderDesc desc = ParseShader(text);
    if (desc.unreadable) return reinterpret_cast<uint32_t>(g.unreadable);
    if (Slot* s = Find(desc)) {
        ++s->shader->refs;
        return reinterpret_cast<uint32_t>(s->shader);
    }
    Slot* s = FreeSlot();
    if (!s) return 0;
    shaders::Authored a;
    if (desc.unblended) a.blendMode = 0, a.alphaTest = 1;
    shaders::MakeShader(s->shader, desc.noPddi ? nullptr : s->pddi, desc.name.c_str(), a);
    s->used = true;
    s->desc = desc;
    s->recorded.clear();
    return reinterpret_cast<uint32_t>(s->shader);
}

const char* CodeText(uint32_t code, char out[5])
{
    memcpy(out, &code, 4);
    out[4] = 0;
    return out;
}

void OnPddiSet(PddiShader* pddi, uint32_t code, int32_t value, float real, bool isFloat)
{
    char text[5];
    if (isFloat)
        Record("shader_set n=%d pddi=%08X code=%s value=%.3f", g.frame, reinterpret_cast<uint32_t>(pddi),
               CodeText(code, text), static_cast<double>(real));
    else
        Record("shader_set n=%d pddi=%08X code=%s value=%ld", g.frame, reinterpret_cast<uint32_t>(pddi),
               CodeText(code, text), static_cast<long>(value));
}

// The host loads a shader as its loader is called: this-call, the name and its file.
uint32_t HostLoad(const ShaderDesc& desc)
{
    static uint8_t loader[16];
    std::string text = desc.name + (desc.unblended ? "/0" : "") + (desc.noPddi ? "/nopddi" : "") +
                       (desc.unreadable ? "/unreadable" : "") + "@" + std::to_string(desc.file);
    using LoadFn = uint32_t(__thiscall*)(void*, const char*, uint32_t);
    return reinterpret_cast<LoadFn>(host_tShaderLoader_LoadObject)(loader, text.c_str(), static_cast<uint32_t>(desc.file));
}

std::string States(const Slot& s)
{
    char line[160];
    if (!s.shader->pddi) return "pddi=0";
    snprintf(line, sizeof line, "pddi=%08X blend=%u atst=%u acth=%.3f", reinterpret_cast<uint32_t>(s.pddi),
             s.pddi->blendMode, s.pddi->alphaTest, static_cast<double>(s.pddi->alphaRef));
    return line;
}

void RecordShaders(const char* tag, bool all)
{
    for (Slot& s : g.slots) {
        if (!s.used) continue;
        const std::string now = States(s);
        if (!all && now == s.recorded) continue;
        s.recorded = now;
        Record("%s n=%d name=%s file=%d obj=%08X %s", tag, g.frame, s.desc.name.c_str(), s.desc.file,
               reinterpret_cast<uint32_t>(s.shader), now.c_str());
    }
}

// ---- the picture's quads and probes, filled each frame
struct Probe {
    std::string name;
    float x, y;  // 0..1 across and down the picture
};
std::vector<FixQuad> g_quads;
std::vector<Probe> g_probes;

// ---- tree shadows
// The host's ground query inside ComputeShadowMatrix: the position, the matrix to fill, the
// caller's argument. It pins a flat quad at the height found: unit rows, the position in row 3.
extern "C" bool __cdecl OnGroundQuery(const float* p, float* m, uint32_t argument)
{
    ++g.queries;
    if (argument != kShadowArgument) ++g.otherArgument;
    float h = 0;
    if (!ground::HeightAt(g.ground, p[0], p[2], ground::kTrees[g.tree][0], ground::kTrees[g.tree][1], &h)) return false;
    memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1;
    m[12] = p[0];
    m[13] = h;
    m[14] = p[2];
    return true;
}

// The host's call: EAX the position, ESI the matrix, the argument pushed; every other register
// holds a mark before, and `after` gets EBX, ECX, EDX, ESI, EDI, EBP and the stack's move.
extern "C" __attribute__((naked)) uint32_t __cdecl StandinPlaceShadow(const float*, float*, uint32_t, uint32_t*)
{
    __asm__(".intel_syntax noprefix\n"
            "push ebx\n"
            "push esi\n"
            "push edi\n"
            "push ebp\n"
            "mov eax, dword ptr [esp+20]\n"
            "mov esi, dword ptr [esp+24]\n"
            "push dword ptr [esp+28]\n"
            "mov ebx, 0x0B0B0B0B\n"
            "mov ecx, 0x0C0C0C0C\n"
            "mov edx, 0x0D0D0D0D\n"
            "mov edi, 0x0E0E0E0E\n"
            "mov ebp, esp\n"
            "add ebp, 4\n"  // where the stack must be once the argument is popped
            "call _host_ComputeShadowMatrix\n"
            "push eax\n"
            "mov eax, dword ptr [esp+36]\n"  // after
            "mov dword ptr [eax], ebx\n"
            "mov dword ptr [eax+4], ecx\n"
            "mov dword ptr [eax+8], edx\n"
            "mov dword ptr [eax+12], esi\n"
            "mov dword ptr [eax+16], edi\n"
            "lea ecx, [esp+4]\n"
            "sub ecx, ebp\n"
            "mov dword ptr [eax+20], ecx\n"  // 0 when the argument was popped and the stack is as it was
            "pop eax\n"
            "movzx eax, al\n"
            "pop ebp\n"
            "pop edi\n"
            "pop esi\n"
            "pop ebx\n"
            "ret\n"
            ".att_syntax prefix\n");
}

void PlaceShadows()
{
    for (int t = 0; t < ground::kTreeCount; ++t) {
        g.tree = t;
        g.queries = g.otherArgument = 0;
        const float p[3] = {ground::kTrees[t][0], 40.0f, ground::kTrees[t][1]};
        float m[16];
        for (float& v : m) v = -7.0f;  // what the matrix held before
        uint32_t after[6] = {};
        const uint32_t ok = StandinPlaceShadow(p, m, kShadowArgument, after);
        // What the host's callers keep across the call: EBX, ESI, EDI and the stack with the
        // argument popped (ECX and EDX the host's function uses itself; EBP held the stack mark).
        const bool regs = after[0] == 0x0B0B0B0B && after[3] == reinterpret_cast<uint32_t>(m) && after[4] == 0x0E0E0E0E &&
                          after[5] == 0;
        std::string values;
        char one[24];
        for (int i = 0; i < 16; ++i) {
            snprintf(one, sizeof one, "%s%.6g", i ? ";" : "", static_cast<double>(m[i]));
            values += one;
        }
        Record("shadow n=%d tree=%d ok=%u regs=%d queries=%d other_argument=%d m=%s", g.frame, t, ok & 0xFF, regs ? 1 : 0,
               g.queries, g.otherArgument, values.c_str());
    }
}

// ---- billboard groups
struct BillboardGroup {
    uint32_t vtable;
    uint32_t unused0;
    uint64_t key;            // +8 the group's name
    ShaderObject* shader;    // +0x10
    uint8_t unused1[0xB5 - 0x14];
    uint8_t zWrite;          // +0xB5
    uint8_t unused2[2];
};
static_assert(sizeof(BillboardGroup) == 0xB8);

struct Group {
    std::string name;
    std::string material;
    uint8_t shipped;
    BillboardGroup* data;
    ShaderObject* shader;
    int draws = 0;
    uint8_t seen = 0;     // the flag when it was last drawn
    uint8_t recorded = 0;
};
std::vector<Group> g_groups;

void AddGroup(const std::string& name, const std::string& material, uint8_t zWrite)
{
    Group gr{name, material, zWrite, static_cast<BillboardGroup*>(calloc(1, sizeof(BillboardGroup))),
             static_cast<ShaderObject*>(calloc(1, sizeof(ShaderObject)))};
    shaders::MakeShader(gr.shader, nullptr, material.c_str(), {});
    gr.data->vtable = 0x5F3200;
    gr.data->key = shaders::HostNameHash(name.c_str());
    gr.data->shader = gr.shader;
    gr.data->zWrite = zWrite;
    gr.recorded = zWrite;
    g_groups.push_back(gr);
}

void MakeBillboards()
{
    for (int i = 0; i < 22; ++i)
        AddGroup("l1_treebig_billboard" + std::to_string(i) + "Shape", "l1_treebig_billboard_m", i < 6 ? 0 : 1);
    AddGroup("l1_bush_billboardShape", "l1_bush_billboard_m", 0);
    for (const char* lamp : {"l4_streetlamp_lightbeamShape", "l4_streetlamp_lightpoolShape", "l7_streetlamp_lightbeamShape",
                             "l7_streetlamp_lightpoolShape", "l5_streetlamp_lightbeam1Shape", "l5_streetlamp_lightpoolShape",
                             "l6_docklamp_lightbeamShape"})
        AddGroup(lamp, "streetlamp_beam_m", 0);
}

// The host's Display, past its first instructions: the group is drawn with its flag as it is.
extern "C" void __cdecl OnBillboardDisplay(BillboardGroup* data, uint32_t)
{
    for (Group& gr : g_groups) {
        if (gr.data != data) continue;
        ++gr.draws;
        gr.seen = data->zWrite;
    }
}

void DrawBillboards()
{
    using DisplayFn = void(__thiscall*)(BillboardGroup*);
    for (Group& gr : g_groups) reinterpret_cast<DisplayFn>(host_tBillboardQuadGroup_Display)(gr.data);
}

void RecordBillboardChanges()
{
    for (Group& gr : g_groups) {
        if (gr.data->zWrite == gr.recorded) continue;
        gr.recorded = gr.data->zWrite;
        Record("bb_zwrite n=%d name=%s zwrite=%u", g.frame, gr.name.c_str(), gr.data->zWrite);
    }
}

// The first tree group in front, then the school tower behind it, opaque, drawn after it.
void BillboardPicture()
{
    if (g_groups.empty()) return;
    const Group& tree = g_groups[0];
    g_quads.push_back({0.3f, 0.3f, 0.7f, 0.7f, 0.3f, 0xFF008000, false, true, 0.5f, tree.seen != 0});
    g_quads.push_back({0.0f, 0.0f, 1.0f, 1.0f, 0.8f, 0xFF0000FF, false, false, 0.0f, true});
    g_probes.push_back({"tree", 0.5f, 0.5f});
    g_probes.push_back({"tower", 0.1f, 0.1f});
}

// ---- front-end text
struct SpriteImage {
    uint8_t unused0[0x28];
    int32_t width;       // +0x28
    int32_t unused1;
    int32_t widthField;  // +0x30: the HD images' mark
};
struct BitmapText {
    uint8_t unused[0xC4];
    SpriteImage* image;  // +0xC4
};
struct CharRecord {
    uint8_t unused[6];
    int16_t offset;  // +6
};

// The host's text code runs with the text object in ESI and a character's record in ECX.
extern "C" __attribute__((naked)) uint32_t __cdecl StandinTextCall(const void*, BitmapText*, CharRecord*)
{
    __asm__(".intel_syntax noprefix\n"
            "push esi\n"
            "mov eax, dword ptr [esp+8]\n"
            "mov esi, dword ptr [esp+12]\n"
            "mov ecx, dword ptr [esp+16]\n"
            "call eax\n"
            "pop esi\n"
            "ret\n"
            ".att_syntax prefix\n");
}

void AskBitmapText()
{
    const struct {
        int32_t field, width;
    } images[] = {{1280, 64}, {1920, 96}, {960, 64}, {640, 64}, {0, 50}};
    const void* const sites[] = {host_BmpText_CharAdvance, host_BmpText_Width, host_BmpText_WidthOrNone};
    CharRecord character{};
    character.offset = 2;
    for (int site = 0; site < 3; ++site) {
        for (const auto& im : images) {
            SpriteImage image{};
            image.width = im.width;
            image.widthField = im.field;
            BitmapText text{};
            text.image = &image;
            const auto got = static_cast<int32_t>(StandinTextCall(sites[site], &text, &character));
            Record("bmptext site=%d field=%d width=%d got=%d", site + 1, im.field, im.width, got);
        }
    }
    BitmapText none{};
    Record("bmptext site=3 field=none width=none got=%d", static_cast<int32_t>(StandinTextCall(sites[2], &none, &character)));
}

extern "C" void __cdecl OnOutlineCopy(float across, uint32_t, uint32_t, float down)
{
    Record("outline_copy n=%d i=%d dx=%.6f dy=%.6f", g.frame, g.outlineCopies++, static_cast<double>(across),
           static_cast<double>(down));
}

extern "C" void __cdecl OnFontLoad(const uint8_t* block, uint32_t size, uint32_t)
{
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < size; ++i) hash = (hash ^ block[i]) * 16777619u;
    uint32_t magic = 0, own = 0;
    if (size >= 12) {
        memcpy(&magic, block, 4);
        memcpy(&own, block + 8, 4);
    }
    Record("font_load n=%d size=%u magic=%08X own_size=%u hash=%08X host_block=%d", g.frame, size, magic, own, hash,
           block == host_CountdownFontBlock ? 1 : 0);
}

// ---- the host sites the render fixes change, as the record shows them
struct Site {
    const char* name;
    uint32_t address;
    unsigned length;
};
const Site kSites[] = {
    {"ComputeShadowMatrix", 0x4A14A0, 17},
    {"LoadObject", 0x5719E0, 21},
    {"DetectCameraCut", 0x573A16, 15},
    {"BillboardDisplay", 0x58E610, 17},
    {"CountdownLoad", 0x512664, 14},
    {"BmpText1", 0x53D97C, 13},
    {"BmpText2", 0x53DA9F, 9},
    {"BmpText3", 0x53DBB3, 13},
    {"Outline1", 0x53FDC9, 22},
    {"Outline2", 0x53FDED, 4},
    {"Outline3", 0x53FE04, 4},
    {"Outline4", 0x53FE35, 20},
};

void RecordSites(const char* stage)
{
    // at the sites' places in this image, wherever it was loaded
    const uintptr_t base = reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
    std::string fields;
    for (const Site& site : kSites) {
        fields += " ";
        fields += site.name;
        fields += "=";
        char hex[3];
        for (unsigned i = 0; i < site.length; ++i) {
            snprintf(hex, sizeof hex, "%02X", reinterpret_cast<const uint8_t*>(site.address - 0x400000 + base)[i]);
            fields += hex;
        }
    }
    Record("fix_sites stage=%s%s", stage, fields.c_str());
}

// ---- the picture

void AddQuad(float x0, float y0, float x1, float y1, float depth, uint32_t argb, bool blend, bool alphaTest, float alphaRef,
             bool zWrite)
{
    g_quads.push_back({x0, y0, x1, y1, depth, argb, blend, alphaTest, alphaRef, zWrite});
}

// A fence of the drawn material in front (a white bar on the left, a gap on the right), then
// the green backdrop behind it, as the host draws its backdrop after the level's cut-outs.
void ShaderPicture()
{
    Slot* s = Find(g.drawn);
    if (!s || !s->shader->pddi) return;
    const PddiShader& p = *s->shader->pddi;
    const bool blend = p.blendMode != 0, test = p.alphaTest != 0;
    AddQuad(0.1f, 0.2f, 0.45f, 0.8f, 0.3f, 0xFFFFFFFF, blend, test, p.alphaRef, p.zWrite != 0);
    AddQuad(0.55f, 0.2f, 0.9f, 0.8f, 0.3f, 0x00FFFFFF, blend, test, p.alphaRef, p.zWrite != 0);
    AddQuad(0.0f, 0.0f, 1.0f, 1.0f, 0.9f, 0xFF00FF00, false, false, 0.0f, true);
    g_probes.push_back({"bar", 0.275f, 0.5f});
    g_probes.push_back({"gap", 0.725f, 0.5f});
}

}  // namespace

void FixesOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!strcmp(a, "--billboards")) g.billboards = true;
        if (!strcmp(a, "--bmp-text")) g.bmpText = true;
        if (!strcmp(a, "--outline")) g.outline = true;
        if (!next) continue;
        char* end = nullptr;
        if (!strcmp(a, "--shader-load") || !strcmp(a, "--shader-free")) {
            ShaderAction act{static_cast<int>(strtol(next, &end, 10)), !strcmp(a, "--shader-load") ? ShaderAction::Load
                                                                                               : ShaderAction::Free,
                             {}};
            if (*end == ':') act.shaders = ParseShaderList(end + 1);
            g.actions.push_back(act);
            ++i;
        } else if (!strcmp(a, "--shader-many")) {
            ShaderAction act{static_cast<int>(strtol(next, &end, 10)), ShaderAction::Load, {}};
            const int n = *end == ':' ? static_cast<int>(strtol(end + 1, &end, 10)) : 0;
            if (*end == ':')
                for (int k = 1; k <= n; ++k) {
                    ShaderDesc s = ParseShader(end + 1);
                    s.file = k;
                    act.shaders.push_back(s);
                }
            g.actions.push_back(act);
            ++i;
        } else if (!strcmp(a, "--tree-ground")) {
            g.shadows = true;
            g.ground = ground::Parse(next);
            ++i;
        } else if (!strcmp(a, "--billboard-batch")) {
            const int frame = static_cast<int>(strtol(next, &end, 10));
            g.batch.push_back({frame, *end == ':' ? atoi(end + 1) : 0});
            ++i;
        } else if (!strcmp(a, "--billboard-reload")) {
            g.reloads.push_back(atoi(next));
            ++i;
        } else if (!strcmp(a, "--cam-moves")) {
            for (const char* p = next; *p;) {
                g.camMoves.push_back(static_cast<float>(strtod(p, &end)));
                if (end == p) break;
                p = *end == ',' ? end + 1 : end;
            }
            ++i;
        } else if (!strcmp(a, "--countdown-at")) {
            g.countdownAt = atoi(next);
            ++i;
        } else if (!strcmp(a, "--shader-draw")) {
            g.drawShader = true;
            g.drawn = ParseShader(next);
            ++i;
        }
    }
    g.unreadable = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS));
    shaders::SetPddiObserver(OnPddiSet);
    standin_fixes_calls[0] = reinterpret_cast<void*>(&OnShaderLoad);
    standin_fixes_calls[1] = reinterpret_cast<void*>(&OnGroundQuery);
    standin_fixes_calls[2] = reinterpret_cast<void*>(&OnBillboardDisplay);
    standin_fixes_calls[3] = reinterpret_cast<void*>(&OnOutlineCopy);
    standin_fixes_calls[4] = reinterpret_cast<void*>(&OnFontLoad);
    if (g.billboards) MakeBillboards();
}

void FixesPrepareHost()
{
    RecordSites("start");
}

void FixesBeforeFrame(int frame)
{
    g.frame = frame;
    if (frame == 1 && g.bmpText) AskBitmapText();
    if (frame == 1 && g.outline) {
        static BitmapText text;
        reinterpret_cast<void(__cdecl*)(BitmapText*)>(host_FeText_DrawOutline)(&text);
    }
    if (frame == g.countdownAt) reinterpret_cast<void(__cdecl*)()>(host_LoadCountdownFont)();
    for (auto [at, value] : g.batch)
        if (at == frame) host_BillboardBatchOn = static_cast<uint8_t>(value);
    for (int at : g.reloads)
        if (at == frame)
            for (Group& gr : g_groups) gr.data->zWrite = gr.recorded = gr.shipped;
    for (const ShaderAction& act : g.actions) {
        if (act.frame != frame) continue;
        for (const ShaderDesc& desc : act.shaders) {
            if (act.kind == ShaderAction::Load) {
                const uint32_t obj = HostLoad(desc);
                if (desc.unreadable || !obj) Record("shader_load n=%d name=%s obj=%08X", frame, desc.name.c_str(), obj);
            } else if (Slot* s = Find(desc)) {
                s->used = false;
            }
        }
    }
    if (g.billboards) {
        DrawBillboards();
        RecordBillboardChanges();
    }
    using CutFn = uint32_t(__cdecl*)(float);
    for (float moved : g.camMoves)
        Record("camcut n=%d moved=%.2f cut=%u", frame, static_cast<double>(moved),
               reinterpret_cast<CutFn>(host_DetectCameraCut)(moved));
}

void FixesAfterFrame(int frame)
{
    g.frame = frame;
    if (g.shadows) PlaceShadows();
    RecordShaders("shader", false);
}

void FixesEnd()
{
    RecordSites("end");
    for (const Group& gr : g_groups)
        Record("bb_group name=%s material=%s shipped=%u zwrite=%u draws=%d", gr.name.c_str(), gr.material.c_str(), gr.shipped,
               gr.data->zWrite, gr.draws);
    RecordShaders("shader_end", true);
}

bool FixesDraws()
{
    return g.drawShader || g.billboards || GroupsDraws();
}

int FixesPicture(FixQuad* quads, int maxQuads)
{
    if (GroupsDraws()) return GroupsPicture(quads, maxQuads);
    g_quads.clear();
    g_probes.clear();
    if (g.drawShader) ShaderPicture();
    else if (g.billboards) BillboardPicture();
    int n = 0;
    for (const FixQuad& q : g_quads)
        if (n < maxQuads) quads[n++] = q;
    return n;
}

int FixesProbeCount()
{
    if (GroupsDraws()) return GroupsProbeCount();
    return static_cast<int>(g_probes.size());
}

void FixesProbeAt(int i, float* x, float* y)
{
    if (GroupsDraws()) {
        GroupsProbeAt(i, x, y);
        return;
    }
    *x = g_probes[static_cast<size_t>(i)].x;
    *y = g_probes[static_cast<size_t>(i)].y;
}

void FixesPictureRead(int frame, const uint32_t* colours, int count)
{
    if (GroupsDraws()) {
        GroupsPictureRead(frame, colours, count);
        return;
    }
    std::string fields;
    char one[48];
    for (int i = 0; i < count && i < FixesProbeCount(); ++i) {
        snprintf(one, sizeof one, " %s=%06X", g_probes[static_cast<size_t>(i)].name.c_str(), colours[i] & 0xFFFFFF);
        fields += one;
    }
    Record("fix_frame n=%d quads=%u%s", frame, static_cast<unsigned>(g_quads.size()), fields.c_str());
}
