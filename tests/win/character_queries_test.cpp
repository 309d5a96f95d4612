// The character-manager queries and the pin watch in-process. This binary carries the host's
// layout, so the CharacterManager pointer and the Character's method table (method 16, the
// host's own position getter) are at their fixed addresses in its own image, and the tests put
// a manager and characters behind them: also a freed character and one whose getter faults.
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_memory.h"
#include "population/characters.h"
#include "population/pinpause.h"
#include "population/traffic_drivers.h"

// Holds the manager's address as a 32-bit number, which is how the tests also store their
// pointers, so they rely on a 32-bit build. Zero means there is no manager.
extern "C" uint32_t host_CharacterManager;
extern "C" uint32_t host_vt_Character[];

namespace {

// Byte offsets inside the manager. The 64 character pointers fill 0xC0 to 0x1C0, exactly where the
// 64-byte names begin. The load slots are 32 bytes each, so 40 of them run from 0x5200 to 0x5700,
// the end of Manager.
constexpr uint32_t kSlots = 0xC0, kNames = 0x1C0, kLoadSlots = 0x5200;

// A character as raw bytes with just the fields these tests need: method table at 0, position at
// 0x64, role at 0x3AC. The rest stays zero.
struct alignas(16) Character {
    uint8_t bytes[0x400] = {};
    // The default table is the host's own, so a position query runs the real getter over the three
    // floats. Passing another table is how a test substitutes a getter that faults.
    Character(float x, float y, float z, int32_t role, uint32_t vtable = reinterpret_cast<uint32_t>(host_vt_Character))
    {
        Put(0, vtable);
        Float(0x64, x), Float(0x68, y), Float(0x6C, z);
        Put(0x3AC, static_cast<uint32_t>(role));
    }
    void Put(uint32_t at, uint32_t v) { memcpy(bytes + at, &v, 4); }
    void Float(uint32_t at, float v) { memcpy(bytes + at, &v, 4); }
    uint32_t Address() const { return reinterpret_cast<uint32_t>(bytes); }
};

// A waypoint controller as raw bytes. Waypoints start at 0x58 and take 12 bytes each, which leaves
// room for 32 before the count at 0x1D8.
struct alignas(16) Controller {
    uint8_t bytes[0x200] = {};
    Controller(int32_t count, int32_t index)
    {
        Put(0x1D8, static_cast<uint32_t>(count));
        Put(0x1DC, static_cast<uint32_t>(index));
        for (uint32_t i = 0; i < 8; ++i) Put(0x0C + 4 * i, 0xC0DE0000 + i);
        // Must follow the loop, which would otherwise overwrite it. The fourth word sits at 0x0C +
        // 12 = 0x18, so C0DE0003 becomes C0DE0001, and that is the value the log test expects.
        bytes[0x18] = 1;  // the off-path byte is the low byte of the fourth word
    }
    void Put(uint32_t at, uint32_t v) { memcpy(bytes + at, &v, 4); }
    void Waypoint(int i, float x, float y, float z)
    {
        const float p[3] = {x, y, z};
        memcpy(bytes + 0x58 + 12 * i, p, sizeof p);
    }
};

struct alignas(16) Manager {
    uint8_t bytes[0x5700] = {};
    // Clearing the whole field first ends a shorter name with a zero and removes what an earlier
    // name left. A name of 64 characters fills the field and has no terminator.
    void Slot(int slot, uint32_t character, const std::string& name)
    {
        memcpy(bytes + kSlots + 4 * slot, &character, 4);
        memset(bytes + kNames + 64 * slot, 0, 64);
        memcpy(bytes + kNames + 64 * slot, name.c_str(), std::min<size_t>(name.size(), 64));
    }
    // Stores the address, not a copy, so the character must outlive the queries, and later changes
    // to its bytes show through the slot.
    void Slot(int slot, const Character& c, const std::string& name) { Slot(slot, c.Address(), name); }
    // Writes the name hash at the start of the record and the state 16 bytes in. The tests use 4
    // for a loaded model and 2 for one still loading.
    void Load(int slot, uint32_t hash, uint32_t state)
    {
        memcpy(bytes + kLoadSlots + 32 * slot, &hash, 4);
        memcpy(bytes + kLoadSlots + 32 * slot + 16, &state, 4);
    }
};

// Must give the same values as the hash the queries use, or no load slot would match. Each step
// multiplies by 65599, wrapping at 32 bits, then XORs in the sign-extended character: "ab" goes
// from 0x61 to 0x6117DF and ends as 0x6117BD. Case is not folded, so "Walker3" and "walker3"
// differ.
uint32_t Hash(const char* name)
{
    uint32_t h = 0;
    for (const char* p = name; *p; ++p) h = (h * 65599u) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
    return h;
}

// Each test gets a fresh, zeroed manager that the host pointer does not yet refer to. A test calls
// Behind() to connect it; leaving that out is how the no-manager case is made.
class CharacterQueries : public testing::Test {
protected:
    void SetUp() override { manager = std::make_unique<Manager>(); }
    // The pointer is a global that outlasts the fixture, while the manager is freed with it.
    // Without this reset the next test would start with a dangling address.
    void TearDown() override { host_CharacterManager = 0; }
    void Behind() { host_CharacterManager = reinterpret_cast<uint32_t>(manager->bytes); }
    // A character in its own memory, kept for the test.
    Character& Add(int slot, const std::string& name, float x, float y, float z, int32_t role)
    {
        // Each character has its own allocation because the slot keeps its raw address: the vector
        // may grow and move its elements, but the characters stay where they are.
        characters.push_back(std::make_unique<Character>(x, y, z, role));
        manager->Slot(slot, *characters.back(), name);
        return *characters.back();
    }
    std::unique_ptr<Manager> manager;
    // In order of adding, not by slot: characters[2] is the third one added, whatever slot it was
    // given.
    std::vector<std::unique_ptr<Character>> characters;
};

TEST_F(CharacterQueries, WithoutAManagerEveryQueryIsNeutral)
{
    float at[3] = {9, 9, 9};
    // -1 says there is no manager to read, as distinct from 0 for a manager whose slots are empty.
    EXPECT_EQ(CountUsedCharacterSlots(), -1);
    EXPECT_EQ(CountUsedCharacterLoadSlots(), -1);
    EXPECT_FALSE(AreCharacterSlotsNearlyFull());
    EXPECT_FALSE(GetPlayerPosition(at));
    EXPECT_FALSE(IsCharacterModelLoaded("walker1"));
    EXPECT_FALSE(IsCharacterPlacedOnFoot("apu"));
    uint32_t out[4];
    EXPECT_EQ(FindCharacterDoubles("apu", out, 4), 0);
    EXPECT_EQ(at[0], 9) << "nothing written";
    // Not null, yet in the lowest 64 KB, which Windows leaves unmapped, so a mere null check would
    // not be enough here.
    host_CharacterManager = 0x0000F000;  // not a pointer at all
    EXPECT_EQ(CountUsedCharacterSlots(), -1);
}

TEST_F(CharacterQueries, ThePlayerIsSlotZeroReadThroughItsOwnGetter)
{
    Behind();
    float at[3] = {};
    EXPECT_FALSE(GetPlayerPosition(at)) << "slot 0 empty";
    Add(0, "player", 1.5f, -2, 30, 0);
    ASSERT_TRUE(GetPlayerPosition(at));
    EXPECT_EQ(at[0], 1.5f);
    EXPECT_EQ(at[1], -2.0f);
    EXPECT_EQ(at[2], 30.0f);
    EXPECT_FALSE(GetPlayerPosition(nullptr));
    EXPECT_FALSE(GetCharacterPosition(characters[0]->Address(), nullptr));
    EXPECT_FALSE(GetCharacterPosition(0x1234, at)) << "below the usable range";
}

TEST_F(CharacterQueries, SlotsAndLoadSlotsAreCountedAndAModelIsLoadedByItsFirstSlot)
{
    Behind();
    EXPECT_EQ(CountUsedCharacterSlots(), 0);
    for (int i = 0; i < 47; ++i) Add(i, "c" + std::to_string(i), 0, 0, 0, 5);
    EXPECT_EQ(CountUsedCharacterSlots(), 47);
    EXPECT_FALSE(AreCharacterSlotsNearlyFull());
    // Leaves slots 47 to 62 empty, so the count has to go on past a gap to the last slot. It also
    // takes the total from 47 to 48, where the nearly-full answer turns true.
    Add(63, "last", 0, 0, 0, 5);
    EXPECT_EQ(CountUsedCharacterSlots(), 48);
    EXPECT_TRUE(AreCharacterSlotsNearlyFull());

    manager->Load(0, Hash("walker1"), 4);
    manager->Load(3, Hash("walker2"), 2);  // still loading
    manager->Load(5, Hash("walker2"), 4);  // a later slot of the same model does not count
    manager->Load(39, Hash("Walker3"), 4);
    // A load slot counts as used whatever its state: the one still loading is among the four.
    EXPECT_EQ(CountUsedCharacterLoadSlots(), 4);
    EXPECT_TRUE(IsCharacterModelLoaded("walker1"));
    EXPECT_FALSE(IsCharacterModelLoaded("walker2"));
    EXPECT_TRUE(IsCharacterModelLoaded("Walker3"));
    EXPECT_FALSE(IsCharacterModelLoaded("walker3")) << "the hash keeps case";
    EXPECT_FALSE(IsCharacterModelLoaded(""));
}

TEST_F(CharacterQueries, NamesMatchWithoutCaseOverSixtyThreeCharactersAndRolesDecide)
{
    Behind();
    Add(0, "apu", 0, 0, 0, 0);  // the player's slot is never a match
    EXPECT_FALSE(IsCharacterPlacedOnFoot("apu"));
    Add(2, "APU", 0, 0, 0, kRoleDriving);
    Add(3, "apu", 0, 0, 0, kRoleAmbientPedestrian);
    EXPECT_FALSE(IsCharacterPlacedOnFoot("apu")) << "driving and ambient are not placed";
    Add(7, "Apu", 0, 0, 0, 3);
    EXPECT_TRUE(IsCharacterPlacedOnFoot("aPu"));
    // With its "X" this name is 64 characters long and fills the field. The query ends in "y"
    // instead, so a match shows that the 64th character is not compared.
    const std::string longName(63, 'q');
    Add(9, longName + "X", 0, 0, 0, 0);
    EXPECT_TRUE(IsCharacterPlacedOnFoot((longName + "y").c_str())) << "names that differ only after the 63rd";
    EXPECT_FALSE(IsCharacterPlacedOnFoot(""));
}

TEST_F(CharacterQueries, DoublesAreCountedOnlyWhileOneOfTheNameDrives)
{
    Behind();
    Add(1, "bart", 0, 0, 0, 0);
    Add(4, "bart", 0, 0, 0, kRoleAmbientPedestrian);
    uint32_t out[4] = {};
    EXPECT_EQ(FindCharacterDoubles("bart", out, 4), 0) << "nobody of that name drives";
    Add(6, "Bart", 0, 0, 0, kRoleDriving);
    Add(8, "bart", 0, 0, 0, 2);
    ASSERT_EQ(FindCharacterDoubles("bart", out, 4), 3);
    EXPECT_EQ(out[0], characters[0]->Address());
    EXPECT_EQ(out[1], characters[1]->Address());
    // characters[2] is the driver in slot 6, so the third result is characters[3] from slot 8. The
    // ambient copy in slot 4 does count as a double.
    EXPECT_EQ(out[2], characters[3]->Address()) << "in slot order, the driver left out";
    EXPECT_EQ(FindCharacterDoubles("bart", out, 2), 2);
    EXPECT_EQ(FindCharacterDoubles("bart", out, 0), 0);
    EXPECT_EQ(FindCharacterDoubles("bart", nullptr, 4), 0);
    EXPECT_EQ(FindCharacterDoubles("", out, 4), 0);
}

// The distance limit applies to the driver, not to his doubles: the copies of "moe" are 100 m away
// and still collected, while "otto" has a copy 1 m away but a driver at 50 m. The second driver,
// "MOE", would lead to the same two copies, and they must not appear twice.
TEST_F(CharacterQueries, DriverDoublesNearThePlayerAreCollectedOnceEach)
{
    Behind();
    Add(0, "player", 0, 0, 0, 0);
    Add(1, "moe", 3, 4, 0, kRoleDriving);  // 5 m away
    Add(2, "moe", 100, 0, 0, 0);
    Add(3, "moe", 0, 0, 100, kRoleAmbientPedestrian);
    Add(4, "MOE", 0, 3, 4, kRoleDriving);  // a second driver of the name, also 5 m away
    Add(5, "male1", 1, 0, 0, kRoleDriving);  // a townsfolk driver: left alone
    Add(6, "male1", 2, 0, 0, 0);
    Add(7, "otto", 50, 0, 0, kRoleDriving);  // too far
    Add(8, "otto", 1, 0, 0, 0);
    uint32_t out[8] = {};
    char name[64];
    // Filled without a terminator, so the string comparison below passes only if the query writes
    // its own. The expected spelling is that of the first driver, "moe", not "MOE".
    memset(name, '#', sizeof name);
    // The driver at (3, 4, 0) is exactly 5 m away, so the limit itself is included.
    ASSERT_EQ(FindDriverDoublesNear(out, 8, 5.0f, name), 2);
    EXPECT_EQ(out[0], characters[2]->Address());
    EXPECT_EQ(out[1], characters[3]->Address());
    EXPECT_STREQ(name, "moe");
    EXPECT_EQ(FindDriverDoublesNear(out, 8, 4.99f, nullptr), 0) << "5 m is outside 4.99 m";
    EXPECT_EQ(FindDriverDoublesNear(out, 1, 5.0f, nullptr), 1) << "stops when full";
}

TEST_F(CharacterQueries, CopiesInAnotherRoleAreToldApartFromAmbientOnes)
{
    Behind();
    Add(1, "lisa", 0, 0, 0, kRoleAmbientPedestrian);
    Add(2, "lisa", 0, 0, 0, kRoleDriving);
    Add(3, "lisa", 0, 0, 0, kRoleAmbientPedestrian);
    uint32_t out[4] = {};
    int count = -1;
    // An unlikely starting value, so that an untouched role can be told from one the query wrote.
    // It must survive the first call, which finds the driver but was told not to count him.
    int32_t role = -7;
    EXPECT_FALSE(FindCharacterCopies("lisa", &role, out, 4, &count, false));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(role, -7);
    EXPECT_TRUE(FindCharacterCopies("lisa", &role, out, 1, &count, true)) << "the driver counts when asked";
    EXPECT_EQ(role, kRoleDriving);
    EXPECT_EQ(count, 1) << "up to the capacity";
    Add(5, "lisa", 0, 0, 0, 9);
    Add(6, "lisa", 0, 0, 0, 4);
    EXPECT_TRUE(FindCharacterCopies("lisa", &role, out, 4, &count, false));
    EXPECT_EQ(role, 9) << "the first other role";
    count = 5;
    EXPECT_FALSE(FindCharacterCopies("", &role, out, 4, &count, false));
    EXPECT_EQ(count, 0) << "the count is cleared first";
}

TEST_F(CharacterQueries, AWatchedCharacterCountsOnlyOnHisOwnLevelsAndOnlyPlacedOnFoot)
{
    Behind();
    Add(0, "player", 0, 0, 0, 0);
    Character& tibo = Add(5, "Tibo", 0, 0, 0, 3);
    struct Case {
        int32_t level;
        const char* name;
        bool placed;
    };
    // Tibo stands on foot throughout, so his rows turn on the level alone. "drummet" and
    // "lanwicke" are in no slot yet, so their rows are false for that reason; lanwicke on level 1
    // becomes true once he is added below.
    const Case kCases[] = {{2, "tibo", true}, {2, "TIBO", true}, {1, "tibo", false}, {3, "tibo", false},
                           {2, "drummet", false}, {1, "lanwicke", false}, {0, "tibo", false}, {2, "", false}};
    for (const Case& c : kCases) EXPECT_EQ(IsWatchedCharacterPlacedOnFoot(c.level, c.name), c.placed) << c.level << " " << c.name;
    // Changes the role in place. The slot holds the character's address, so the next query sees it
    // without the slot being set again.
    tibo.Put(0x3AC, static_cast<uint32_t>(kRoleDriving));
    EXPECT_FALSE(IsWatchedCharacterPlacedOnFoot(2, "tibo")) << "a watched character who drives is not on foot";
    Add(6, "lanwicke", 0, 0, 0, 0);
    EXPECT_TRUE(IsWatchedCharacterPlacedOnFoot(1, "lanwicke"));
    EXPECT_TRUE(IsWatchedCharacterPlacedOnFoot(4, "lanwicke"));
    EXPECT_FALSE(IsWatchedCharacterPlacedOnFoot(2, "lanwicke"));
}

TEST_F(CharacterQueries, TheDriversQueriesReadTheLoadSlotsAndTheNamesNearThePlayer)
{
    Behind();
    manager->Load(0, Hash("npd"), 4);
    manager->Load(1, Hash("tibo"), 2);  // still loading
    manager->Load(3, Hash("dorn"), 2);
    // Differs from IsCharacterModelLoaded, where the first slot of the name decides: here the
    // loaded slot 6 outweighs the loading slot 3.
    manager->Load(6, Hash("dorn"), 4);  // any slot of the name that is loaded counts
    EXPECT_TRUE(IsCharacterLoaded("npd"));
    EXPECT_FALSE(IsCharacterLoaded("tibo"));
    EXPECT_TRUE(IsCharacterLoaded("dorn"));
    EXPECT_FALSE(IsCharacterLoaded("Dorn")) << "the hash keeps case";
    // Four of the 40 load slots are taken, including those still loading.
    EXPECT_EQ(CountFreeLoadSlots(), 36);

    Add(0, "player", 0, 0, 0, 0);
    // The square root of 150² + 200² is exactly 250, so the limit is inclusive. The next one is
    // 251 away on the y axis alone, and would wrongly count if height were ignored.
    Add(4, "tibo", 150, 0, 200, 3);   // 250 away: within the radius
    Add(7, "TIBO", 0, 251, 0, 1);     // 251 away, above
    Add(9, "tibo", -10, 0, 0, 5);
    Add(11, "dorn", 5, 0, 5, 3);
    EXPECT_EQ(CountLiveNamedNear("tibo"), 2) << "within 250 units in three dimensions";
    EXPECT_EQ(CountLiveNamedNear("dorn"), 1);
    EXPECT_EQ(CountLiveNamedNear("zeb"), 0);
    // Empties the player's slot, so no distance can be measured. The count then rises from 2 to 3
    // because "TIBO" at 251 is no longer excluded.
    manager->Slot(0, 0u, "");
    EXPECT_EQ(CountLiveNamedNear("tibo"), 3) << "without the player's position every one of the name counts";
}

TEST_F(CharacterQueries, ALevelsSuppressListIsItsFirstCountHashes)
{
    struct alignas(16) Central {
        uint8_t bytes[0x300] = {};
    };
    auto central = std::make_unique<Central>();
    const uint32_t at = reinterpret_cast<uint32_t>(central->bytes);
    const auto put = [&](uint32_t offset, uint32_t value) { memcpy(central->bytes + offset, &value, 4); };
    // The hashes lie 8 bytes apart from offset 432, and the count is at 428. With a count of 2 the
    // entry at 448 is the third and is not read as part of the list.
    put(432, Hash("sail3"));
    put(440, Hash("bum"));
    put(448, Hash("tibo"));
    put(428, 2);
    EXPECT_TRUE(IsSuppressedOnLevel(at, "sail3"));
    EXPECT_TRUE(IsSuppressedOnLevel(at, "bum"));
    EXPECT_FALSE(IsSuppressedOnLevel(at, "tibo")) << "past the count";
    EXPECT_FALSE(IsSuppressedOnLevel(at, "Bum"));
    put(428, 33);
    EXPECT_FALSE(IsSuppressedOnLevel(at, "sail3")) << "a count out of range reads every name as allowed";
    EXPECT_FALSE(IsSuppressedOnLevel(0, "sail3"));
}

TEST_F(CharacterQueries, AFreedCharacterAndAFaultingGetterGiveTheNeutralAnswer)
{
    Behind();
    Add(0, "player", 1, 2, 3, 0);
    // a character the host has freed: its slot still points at it
    void* freed = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(freed, nullptr);
    const uint32_t freedAddress = reinterpret_cast<uint32_t>(freed);
    // MEM_RELEASE requires a size of 0 and gives back the whole region. Only the number in
    // freedAddress is used from here on.
    VirtualFree(freed, 0, MEM_RELEASE);
    manager->Slot(2, freedAddress, "homer");
    // a character whose getter runs into memory that is not there
    hostmem::UnreadableRegion nowhere(hostmem::Unreadable::Freed);
    // Seventeen entries, so that index 16, the position getter, is inside the table. The character
    // keeps the table's raw address, so the vector must live until the last query.
    std::vector<uint32_t> table(17, nowhere.Address());
    characters.push_back(std::make_unique<Character>(0, 0, 0, 0, reinterpret_cast<uint32_t>(table.data())));
    manager->Slot(3, *characters.back(), "flanders");

    float at[3] = {7, 7, 7};
    EXPECT_FALSE(GetCharacterPosition(freedAddress, at));
    EXPECT_FALSE(GetCharacterPosition(characters.back()->Address(), at));
    EXPECT_EQ(at[0], 7) << "nothing written";
    EXPECT_FALSE(IsCharacterPlacedOnFoot("homer")) << "the slot's role cannot be read";
    EXPECT_FALSE(IsCharacterPlacedOnFoot("flanders2"));
    EXPECT_TRUE(IsCharacterPlacedOnFoot("flanders")) << "its role reads; only its getter faults";
    uint32_t out[4];
    EXPECT_EQ(FindDriverDoublesNear(out, 4, 100, nullptr), 0);
    // Counting looks at whether the slot's pointer is set and does not need the character to be
    // readable: slots 0, 2 and 3.
    EXPECT_EQ(CountUsedCharacterSlots(), 3) << "a freed character still fills its slot";
    // Shows that the faults above did not upset later queries: a good character still reads
    // correctly.
    ASSERT_TRUE(GetPlayerPosition(at));
    EXPECT_EQ(at[2], 3.0f);
}

class PinWatch : public CharacterQueries {
protected:
    // A placed character standing still with a waypoint controller of `count` waypoints.
    Character& Placed(int slot, const std::string& name, float x, float z, int32_t count = 4)
    {
        Character& c = Add(slot, name, x, 0, z, 0);
        controllers.push_back(std::make_unique<Controller>(count, 1));
        // Waypoint 1 is the current one, as the index given to the controller says. It is placed 3
        // and 4 units off on the x and z axes, so the reported distance is 5.00 m.
        controllers.back()->Waypoint(1, x + 3, 0, z + 4);
        // The watch reaches the controller through this pointer at 0x100, so controllers are kept
        // by the fixture for as long as the characters.
        c.Put(0x100, reinterpret_cast<uint32_t>(controllers.back()->bytes));
        return c;
    }
    std::vector<std::unique_ptr<Controller>> controllers;
};

TEST_F(PinWatch, ACharacterStandingStillIsReportedWithItsWaypointAndNearestNeighbour)
{
    Behind();
    Add(0, "player", 0, 0, 0, 0);
    Placed(5, "Marge", 1, 0);
    Placed(6, "marge", 40, 40, 1);    // one waypoint: no line
    Placed(7, "marge", 200, 0);       // beyond 150 m of the player
    Add(8, "marge", 2, 0, 0, kRoleAmbientPedestrian);
    Add(9, "marge", 3, 0, 0, kRoleDriving);
    hostmem::LogCapture log;
    WatchPinnedCharacter("marge");  // the first look only remembers where each stands
    // Another spelling of the same name must find what the first look remembered. The line then
    // shows the slot's own spelling, "Marge".
    WatchPinnedCharacter("MARGE");
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string w = "waypoint 1 of 4 at (4.00, 4.00), 5.00 m away; off-path flag 1; controller ";
    // 104 is the exact length of the expected text, so the two must change together. The
    // controller's address, which varies from run to run, is left out of the comparisons.
    EXPECT_EQ(lines[0].substr(0, 104),
              "[pinwatch] \"Marge\" (slot 5, role 0) has not moved in 2 s: at (1.00, 0.00, 0.00), 1.0 m from the player; ");
    EXPECT_NE(lines[0].find(w), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" words +0Ch.. C0DE0000 C0DE0001 C0DE0002 C0DE0001 C0DE0004 C0DE0005 C0DE0006 C0DE0007; "),
              std::string::npos)
        << lines[0];
    // The player at x = 0 and the ambient copy at x = 2 are both 1.00 m from Marge at x = 1. The
    // lower slot is expected to win the tie.
    EXPECT_NE(lines[0].find("nearest other character: slot 0 \"player\" role 0, 1.00 m away at (0.00, 0.00, 0.00) - INSIDE "
                            "the game's 1.41 m stop distance."),
              std::string::npos)
        << lines[0];
}

TEST_F(PinWatch, AMovingCharacterIsSkippedAndANinthStillOneNeverReported)
{
    Behind();
    Add(0, "player", 0, 0, 0, 0);
    for (int i = 0; i < 9; ++i) Placed(10 + i, "ralph", 10.0f * static_cast<float>(i + 1), 0);
    hostmem::LogCapture log;
    WatchPinnedCharacter("ralph");
    // characters[0] is the player, so this is slot 10. A step of 0.06 along z is enough to count
    // as movement.
    characters[1]->Float(0x6C, 0.06f);  // the first of them takes a step
    WatchPinnedCharacter("ralph");
    WatchPinnedCharacter("ralph");
    const auto lines = log.Lines();
    std::vector<int> slots;
    for (const auto& l : lines) slots.push_back(atoi(l.substr(l.find("(slot ") + 6).c_str()));
    // The first look writes nothing. The second reports slots 11 to 17, since slot 10 has just
    // moved, and the third reports 10 to 17: 7 + 8 = 15 lines.
    EXPECT_EQ(slots, (std::vector<int>{11, 12, 13, 14, 15, 16, 17, 10, 11, 12, 13, 14, 15, 16, 17}))
        << "eight entries; the ninth (slot 18) has none, and the one that stepped is seen again once it stands";
    EXPECT_EQ(lines[0].find("INSIDE"), std::string::npos) << "its nearest is 10 m away";
}

TEST_F(PinWatch, NoMoreThanSixtyLinesAreWrittenInAProcess)
{
    Behind();
    Add(0, "player", 0, 0, 0, 0);
    Placed(5, "nelson", 3, 3);
    hostmem::LogCapture log;
    // The first call only remembers the position, so the other 79 would each have a line to write,
    // well above the limit of 60.
    for (int i = 0; i < 80; ++i) WatchPinnedCharacter("nelson");
    EXPECT_EQ(log.Lines().size(), 60u);
}

}  // namespace
