// The character table's adds, as the game's spawns make them:
//   --characters N      before frame 2 (--characters-at F: before frame F), N characters are
//                       added one after another through the host's caller of AddCharacter
//                       (0x4FCD00, which calls 0x4FCCB0 with the manager in EDI, the type in
//                       EAX and the character on the stack) into a manager of the stand-in's
//                       own, whose 64 slots at +0xC0 start empty: the 65th and later go into
//                       the slot past the end
// Recorded: "character_add" for each (n from 1, the slots used before it, the type, the
// character and its first dword, the call's return address, the slot answered, AddCharacter's
// first 5 bytes as the add met them).
#include <cstdlib>
#include <cstring>

#include "host.h"

extern "C" uint32_t __cdecl host_AddCharacterCall(void* manager, uint32_t type, void* character);
extern "C" uint8_t host_AddCharacterCall_return[];

namespace {

int g_count;
int g_at = 2;

struct Manager {
    uint8_t unused[0xC0];
    void* slots[65];  // the last one past the table's end
};
Manager g_manager;

struct Character {
    uint32_t vtable;
    uint32_t index;
};
Character g_characters[128];

int Used()
{
    int used = 0;
    for (int i = 0; i < 64; ++i) used += g_manager.slots[i] != nullptr;
    return used;
}

}  // namespace

void CharacterOptions(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (!strcmp(argv[i], "--characters")) g_count = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--characters-at")) g_at = atoi(argv[i + 1]);
    }
    if (g_count > 128) g_count = 128;
}

void CharactersBeforeFrame(int frame)
{
    if (frame != g_at) return;
    for (int n = 1; n <= g_count; ++n) {
        Character& c = g_characters[n - 1];
        c.vtable = 0xC4A50000u + static_cast<uint32_t>(n);
        c.index = static_cast<uint32_t>(n);
        const int used = Used();
        const uint32_t type = static_cast<uint32_t>(n % 7);
        uint8_t entry[5];
        memcpy(entry, reinterpret_cast<const void*>(0x4FCCB0), sizeof entry);
        const uint32_t slot = host_AddCharacterCall(&g_manager, type, &c);
        Record("character_add n=%d used=%d type=%u character=%08X vtable=%08X ret=%08X slot=%u entry=%02X%02X%02X%02X%02X", n,
               used, type, reinterpret_cast<uint32_t>(&c), c.vtable, reinterpret_cast<uint32_t>(host_AddCharacterCall_return),
               slot, entry[0], entry[1], entry[2], entry[3], entry[4]);
    }
}
