// The stand-in's prop classes: objects of the eight world-object classes whose Display the
// prop-skip test can empty, each drawn every frame through slot 3 of its class's method table
// (image.S), after the draw phase of bodies.cpp. Each class's Display counts the object's draws
// at its +4 and takes no stack argument, so the draw passes none (as --draw-args 0 does).
//
// InstDynaPhysDSG's Display is the dynamic props' own (0x4A0900), reporting its draw through
// the draw phase's call; StaticEntityDSG's table is the one the entity cost map's scenarios use,
// whose slot 3 holds the stand-in's own draw rather than the shipped 0x4A5630 (a slot another
// feature changed first): its objects are drawn through it but not counted.
//
// Options:
//   --prop-classes N   N objects of each class (the draw phase runs only with it)
// Record lines: "propskip_slots" with each class's slot 3 word (s0..s7, the classes in the
// prop-skip table's order) as it stood before the video library loaded (stage=start, recorded at
// the first frame) and at the end (stage=end);
// "propskip_frame" after each frame's draws with each class's draws this frame (d0..d7) and
// regs=1 when every draw came back with the stack and the registers the caller keeps.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host.h"

extern "C" uint32_t host_draw_arg_bytes;
extern "C" void* standin_body_calls[6];
extern "C" int standin_CallPropDisplay(void* object);

namespace {

// The classes' method tables, in the prop-skip table's order.
constexpr uint32_t kTables[8] = {0x60CB74, 0x60CC54, 0x60C97C, 0x60C91C, 0x60CBF4, 0x60C6CC, 0x60C774, 0x60C89C};
constexpr int kDyna = 1;

struct PropObject {
    uint32_t table;
    uint32_t draws;  // +4
    uint8_t rest[248];
};

int g_perClass;
std::vector<PropObject*> g_objects[8];
uint32_t g_lastDraws[8];
bool g_madeObjects;

uint32_t SlotWord(int row)
{
    return *reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(kTables[row] + 0xC));
}

uint32_t g_startSlots[8];

void RecordSlots(const char* stage, const uint32_t* words)
{
    std::string fields;
    char one[32];
    for (int row = 0; row < 8; ++row) {
        snprintf(one, sizeof one, " s%d=%08X", row, words ? words[row] : SlotWord(row));
        fields += one;
    }
    Record("propskip_slots stage=%s%s", stage, fields.c_str());
}

// InstDynaPhysDSG's draw, reported by its Display (cdecl, the object).
extern "C" void __cdecl PropSkipDynaDrawn(PropObject* object)
{
    object->draws += 1;
}

}  // namespace

void PropSkipOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (!strcmp(argv[i], "--prop-classes")) g_perClass = atoi(argv[++i]);
    if (g_perClass <= 0) return;
    host_draw_arg_bytes = 0;
    // before the video library loads
    for (int row = 0; row < 8; ++row) g_startSlots[row] = SlotWord(row);
    if (!standin_body_calls[kDyna]) standin_body_calls[kDyna] = reinterpret_cast<void*>(&PropSkipDynaDrawn);
}

void PropSkipDraw(int frame)
{
    if (g_perClass <= 0) return;
    if (!g_madeObjects) {
        g_madeObjects = true;
        for (int row = 0; row < 8; ++row)
            for (int n = 0; n < g_perClass; ++n) {
                auto* o = static_cast<PropObject*>(calloc(1, sizeof(PropObject)));
                o->table = kTables[row];
                g_objects[row].push_back(o);
            }
        RecordSlots("start", g_startSlots);
    }
    bool regs = true;
    std::string fields;
    char one[32];
    for (int row = 0; row < 8; ++row) {
        uint32_t draws = 0;
        for (PropObject* o : g_objects[row]) {
            regs = standin_CallPropDisplay(o) != 0 && regs;
            draws += o->draws;
        }
        snprintf(one, sizeof one, " d%d=%u", row, draws - g_lastDraws[row]);
        fields += one;
        g_lastDraws[row] = draws;
    }
    Record("propskip_frame f=%d%s regs=%d", frame, fields.c_str(), regs ? 1 : 0);
}

void PropSkipEnd()
{
    if (g_perClass > 0 && g_madeObjects) RecordSlots("end", nullptr);
}
