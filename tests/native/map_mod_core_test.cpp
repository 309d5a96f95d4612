// The map-mod level scan without Windows: the level file's zone names, the interior rule, the
// launcher's archive directory, the store of AddTrigger decoded, where the tracker's volumes
// are (with the jumps this system wrote left out), the zone triggers' load lists, the cap by
// the load-list pool, and the launcher's folders and mod names made into bounded paths.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "world/map_mod_core.h"

namespace {

// Gathers the lines the code under test writes, so that a test can compare their wording, number
// and order. Sink hands out this object's own address, so the Collected has to outlive the
// MapModLines made from it and must not be moved in between.
struct Collected {
    std::vector<std::string> lines;
    MapModLines Sink()
    {
        // The lambda captures nothing, so it converts to a plain function pointer, and the object
        // travels in the void pointer instead. emplace_back copies the text into a string, so the
        // writer may reuse its buffer for the next line.
        return MapModLines{this, [](void* c, const char* t) { static_cast<Collected*>(c)->lines.emplace_back(t); }};
    }
    int Starting(const std::string& prefix) const
    {
        int n = 0;
        // rfind with position 0 can match nowhere but at the start of the line, so this is a
        // prefix test; the comparison adds 1 or 0 to the count.
        for (const auto& l : lines) n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

// Names are stored back to back in list.text, each ended by a NUL, and offsets[i] says where name
// i begins. Passing from = 1 skips a name the test put in beforehand.
std::vector<std::string> Names(const WholeMapList& l, int from = 0)
{
    std::vector<std::string> out;
    for (int i = from; i < l.count; ++i) out.emplace_back(l.text + l.offsets[i]);
    return out;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// ---- the level file

TEST(MapModLevelFile, NamesEndingInAListMarkAreKeptByThePartsRules)
{
    // The two length cases differ by one letter. l2z2_bridge_far_abc.p3d is 23 characters, so the
    // walk back ends exactly on its l. With abcd the name is 24 long, the 23 characters reached
    // begin at the 2, and the name is dropped as a whole rather than kept without its l.
    const struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> kept;
    } cases[] = {
        {"a letter before the name belongs to it", "xl3z2.p3d;", {}},
        {"a slash ends the name", "/l3z2.p3d;", {"l3z2.p3d"}},
        {"an underscore belongs to it", "_l3z2.p3d@", {}},
        {"either case of p and d, lower-cased", "\x01L1Z7.P3D@ l2r1.P3d;", {"l1z7.p3d", "l2r1.p3d"}},
        {"only ';' or '@' after the name", "l1z7.p3d l1z8.p3d, l1z9.p3d\0", {}},
        {"an interior is never asked for", "l1i2_shop.p3d;l1z1.p3d;", {"l1z1.p3d"}},
        {"six characters at least", "l1.p3d;1.p3d;", {"l1.p3d"}},
        {"listed once", "l1z3.p3d;L1Z3.p3d@l1z3.p3d;", {"l1z3.p3d"}},
        // The walk back stops at 23 characters with ".p3d": here inside the name's run of
        // letters, right where the l and digit begin.
        {"23 characters at most", "zzzzl2z2_bridge_far_abc.p3d;", {"l2z2_bridge_far_abc.p3d"}},
        {"cut where the l does not begin it", "zzzzzl2z2_bridge_far_abcd.p3d;", {}},
        {"too short to hold anything", "a.p3d", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new list for each case, since a name kept from an earlier case would count as a
        // duplicate and change the number added.
        WholeMapList list;
        Collected out;
        MapModLines lines = out.Sink();
        const std::vector<uint8_t> b = Bytes(c.bytes);
        const int added = ScanLevelFileForZones(b.data(), b.size(), list, lines);
        EXPECT_EQ(Names(list), c.kept);
        // The scan answers how many names it added. The lists start empty here, so that equals the
        // names kept; the next test starts with one name listed and tells the two apart.
        EXPECT_EQ(added, static_cast<int>(c.kept.size()));
        // Names that are refused or repeated are passed over without a line. A line is expected
        // when the list is full, as the next test checks.
        EXPECT_TRUE(out.lines.empty());
    }
}

TEST(MapModLevelFile, NamesListedAlreadyAreLeftAndAFullListStopsWithItsLine)
{
    WholeMapList list;
    // Listed in upper case while the level text has it in lower case, so the test also proves that
    // duplicates are recognised without regard to case.
    ASSERT_TRUE(AddWholeMapName(list, "L1Z1.p3d"));
    Collected out;
    MapModLines lines = out.Sink();
    std::string text = "l1z1.p3d;";
    // Makes 200 different names where 191 places are left: l1z_0 to l1z_190 fill the list to 192,
    // and l1z_191 is the first one refused and the one the line must name.
    for (int i = 0; i < 200; ++i) text += "l1z_" + std::to_string(i) + ".p3d@";
    const std::vector<uint8_t> b = Bytes(text);
    EXPECT_EQ(ScanLevelFileForZones(b.data(), b.size(), list, lines), 191);
    ASSERT_EQ(list.count, 192);
    EXPECT_EQ(Names(list, 1).front(), "l1z_0.p3d");
    EXPECT_EQ(Names(list, 1).back(), "l1z_190.p3d");
    EXPECT_EQ(out.lines, std::vector<std::string>{"[forceload] map mod: zone list FULL at 192 files - 'l1z_191.p3d' and later "
                                                  "ones are not requested."});
}

TEST(MapModLevelFile, InteriorsAreADigitIAndADigitBeforeAnyEndMarkInTheFirstSixtyCharacters)
{
    // An interior is a digit, an i of either case and another digit in a row. l3zi4x fails because
    // a z stands before the i, and l1i.p3d because a dot follows it. A ';' or '$' ends the search,
    // so the 2i3 in l1;2i3.p3d is never reached. With 57 letters in front, the last digit of 1i2
    // is the 60th character and still counts; with 58 it is the 61st and does not.
    const struct Case {
        std::string name;
        bool interior;
    } cases[] = {
        {"l1i2_shop.p3d", true},    {"l1I2.p3d", true},  {"l1z2.p3d", false},   {"l1i.p3d", false},
        {"l1$i2.p3d", false},       {"l1;2i3.p3d", false}, {"l3zi4x.p3d", false}, {"shop_4i1", true},
        {std::string(57, 'a') + "1i2", true}, {std::string(58, 'a') + "1i2", false},
        // as the zone trigger lead meets them, with their folder
        {"art\\l1i2.p3d", true},  {"art\\L3I04.p3d", true}, {"art\\l1z2.p3d;l1i2", false}, {"art\\l1z2$1i2", false},
        {"art\\l7r1i.p3d", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsInteriorName(c.name.c_str()), c.interior) << c.name;
}

// ---- the archive

struct Archive {
    std::vector<uint8_t> bytes;
    // The bytes start as zeros, so whatever a test does not write reads as an empty name with
    // offset and size 0. The size must be at least 4 for the marker to fit.
    explicit Archive(size_t size) : bytes(size, 0) { std::memcpy(bytes.data(), "LSPA", 4); }
    // Writes the value lowest byte first, one byte at a time, so `at` needs no alignment; the
    // entry fields at +0x0A and +0x02 are not on 4-byte bounds.
    void Dword(size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // A directory entry at `at`: its name in UTF-16 and the two forms' offset and size.
    void Entry(size_t at, const std::string& name, uint32_t offset1, uint32_t size1, uint32_t offset2 = 0, uint32_t size2 = 0)
    {
        // Writes just the low byte of each UTF-16 unit and relies on the high byte being zero from
        // the constructor. That holds for plain ASCII names. The terminating zero comes from the
        // same place, so a shorter name written over a longer one would keep the old tail.
        for (size_t i = 0; i < name.size(); ++i) bytes[at + 2 + 2 * i] = static_cast<uint8_t>(name[i]);
        // The second form's offset overlaps the first form's size: the first form is written
        // last, and the second only when given.
        if (offset2 || size2) {
            // This offset takes +0x0A to +0x0D and the first form's size takes +0x0C to +0x0F, so
            // two bytes are shared and the later write decides them.
            Dword(at + 512 + 0x0A, offset2);
            Dword(at + 512 + 0x02, size2);
        }
        Dword(at + 512 + 0x14, offset1);
        Dword(at + 512 + 0x0C, size1);
    }
    // The LmlmFile points back at this archive, so the archive must live as long as the file is
    // read. The const_cast is needed because the callback takes a plain void pointer; the callback
    // itself only reads the bytes.
    LmlmFile File() const
    {
        return LmlmFile{const_cast<Archive*>(this),
                        [](void* c, uint32_t offset, void* out, uint32_t n) -> uint32_t {
                            const auto& b = static_cast<Archive*>(c)->bytes;
                            // Without this test, an offset beyond the end would make the
                            // subtraction below wrap round to a huge length.
                            if (offset >= b.size()) return 0;
                            // A read that runs over the end is shortened and its true length
                            // returned, which is how the last, partial window of a file reaches
                            // the scan.
                            const uint32_t got = std::min<uint32_t>(n, static_cast<uint32_t>(b.size() - offset));
                            std::memcpy(out, b.data() + offset, got);
                            return got;
                        },
                        static_cast<uint32_t>(bytes.size())};
    }
};

struct Found {
    bool found;
    uint32_t offset, size;
};
// The outputs start at 0 so that they hold a known value when nothing is found. The later Find for
// trigger lists is an overload, told apart by its first argument.
Found Find(const Archive& a, const char* wanted = "L1_TERRA.p3d")
{
    Found f{false, 0, 0};
    f.found = FindLmlmEntry(a.File(), wanted, &f.offset, &f.size);
    return f;
}

TEST(MapModArchive, TheEntryIsFoundWithoutCaseByEitherFormAcrossWindows)
{
    {
        SCOPED_TRACE("the name stored lower-case, the first form");
        Archive a(0x20000);
        // The offset is a multiple of 512, the size is above 4096, and 0x4000 + 0x1200 ends well
        // inside the 0x20000 bytes, so the first form is accepted as it stands.
        a.Entry(1024, "l1_terra.p3d", 0x4000, 0x1200);
        const Found f = Find(a);
        EXPECT_TRUE(f.found);
        EXPECT_EQ(f.offset, 0x4000u);
        EXPECT_EQ(f.size, 0x1200u);
    }
    {
        SCOPED_TRACE("the first form's offset is no multiple of 512: the second form");
        Archive a(0x20000);
        // The second form's size (at +0x02) and offset (at +0x0A) lie before the first's
        // fields; written first, then the first form's offset over nothing of theirs.
        a.Dword(2048 + 512 + 0x02, 0x2345);
        // 0x6000 is 48 times 512 and so is usable, while the first form's 0x4100 is 32.5 times
        // 512. That remainder is what sends the reader to this second form.
        a.Dword(2048 + 512 + 0x0A, 0x6000);
        a.Dword(2048 + 512 + 0x14, 0x4100);
        for (size_t i = 0; i < 12; ++i) a.bytes[2048 + 2 + 2 * i] = static_cast<uint8_t>("L1_TERRA.P3D"[i]);
        const Found f = Find(a);
        EXPECT_TRUE(f.found);
        EXPECT_EQ(f.offset, 0x6000u);
        EXPECT_EQ(f.size, 0x2345u);
    }
    {
        SCOPED_TRACE("an entry across the first window's end is found in the second");
        Archive a(0x30000);
        // 0xFE00 + 0x400 is 0x10200, so 512 bytes of the entry lie past the first window. It can
        // be found whole only if the windows overlap by at least that much. The window starts used
        // in these tests, 0x1F800 and 0xFFF000, are 2 and 260 steps of 0xFC00, which is 64 KiB
        // less one 1024-byte entry.
        const size_t at = 0xFE00;  // its 1024 bytes end beyond 64 KiB
        a.Entry(at, "L1_TERRA.p3d", 0x20000, 0x1001);
        const Found f = Find(a);
        EXPECT_TRUE(f.found);
        EXPECT_EQ(f.offset, 0x20000u);
    }
    {
        SCOPED_TRACE("the last window, shorter than 64 KiB");
        Archive a(0x1F800 + 0x2000);
        // Just 0x2000 bytes follow 0x1F800, so the read there comes back short and the search must
        // go by the length returned. The size 0x1001 is 4097, one byte more than the largest size
        // that is refused.
        a.Entry(0x1F800 + 512, "L1_TERRA.p3d", 0x200, 0x1001);
        EXPECT_TRUE(Find(a).found);
    }
}

TEST(MapModArchive, NoArchiveNoEntryOrAnEntryOutsideTheFileAnswersNotFound)
{
    // Each row breaks one condition. 0xF000 + 0x1001 ends one byte past the 0x10000 of the file.
    // 0xFFFFFE00 + 0x1200 would wrap to 0x1000 in 32 bits and seem to fit, so the sum has to be
    // tested without overflow. No second form is given, so its size stays 0 and a refused first
    // form has nothing to fall back on.
    const struct Case {
        const char* name;
        size_t size;
        const char* marker;
        const char* entry;
        uint32_t offset, length;
    } cases[] = {
        {"below 4096 bytes", 4095, "LSPA", "L1_TERRA.p3d", 0x200, 0x1001},
        {"no marker", 0x10000, "LSPB", "L1_TERRA.p3d", 0x200, 0x1001},
        {"another level's entry", 0x10000, "LSPA", "L2_TERRA.p3d", 0x200, 0x1001},
        {"a longer name", 0x10000, "LSPA", "L1_TERRA.p3dx", 0x200, 0x1001},
        {"offset 0", 0x10000, "LSPA", "L1_TERRA.p3d", 0, 0x1001},
        {"4096 bytes of data", 0x10000, "LSPA", "L1_TERRA.p3d", 0x200, 4096},
        {"beyond the file's end", 0x10000, "LSPA", "L1_TERRA.p3d", 0xF000, 0x1001},
        {"offset and size overflow", 0x10000, "LSPA", "L1_TERRA.p3d", 0xFFFFFE00u, 0x1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Archive a(c.size);
        // Replaces the marker the constructor wrote; for most rows it is the same one again.
        std::memcpy(a.bytes.data(), c.marker, 4);
        if (c.size >= 2048) a.Entry(512, c.entry, c.offset, c.length);
        EXPECT_FALSE(Find(a).found);
    }
    Archive fits(0x10000);
    // 0xE000 + 0x2000 is exactly the file size, the largest end that is still accepted. It guards
    // the limit from the other side, so that a comparison made too strict would show.
    fits.Entry(512, "L1_TERRA.p3d", 0xE000, 0x2000);
    EXPECT_TRUE(Find(fits).found) << "ending right at the file's end";
}

TEST(MapModArchive, TheDirectoryIsSearchedInTheFirstSixteenMegabytesOnly)
{
    // The last window starts below 16 MiB (at 0xFFF000) and ends 64 KiB later.
    Archive a(0x1020000);
    // Past 0x100F000, where the last window ends (0xFFF000 + 0x10000), though still inside the
    // file, so it is the search limit and not the file's size that hides this entry.
    a.Entry(0x1010000, "L1_TERRA.p3d", 0x200, 0x1001);
    EXPECT_FALSE(Find(a).found);
    // At 0xFFFC00 the entry's 1024 bytes end right at 16 MiB and lie inside the last window. The
    // first entry stays where it was, which shows that the earlier failure came from its place and
    // not from its contents.
    a.Entry(0x1000000 - 1024, "L1_TERRA.p3d", 0x200, 0x1001);
    EXPECT_TRUE(Find(a).found);
}

// ---- AddTrigger's store

TEST(MapModTriggerStore, TheStoreOfTheVolumeIntoItsArrayIsDecodedInEachForm)
{
    constexpr uint32_t kTracker = 0x01230000;
    // The store is x86 opcode 89 with ecx as its source and a SIB byte. BE means esi + edi*4, and
    // esi holds the tracker, so the array is tracker plus displacement: 0Ch gives tracker + 0x0C,
    // and the one-byte F0 is sign-extended to -0x10. BD after a 0C byte means no base, so the
    // 32-bit displacement is the array's address itself. The refused rows each change one part:
    // source register, scale, base, length or opcode.
    const struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool found;
        uint32_t array;
    } cases[] = {
        {"retail: esi + edi*4 + 0Ch", {0x89, 0x4C, 0xBE, 0x0C}, true, kTracker + 0x0C},
        {"esi + disp32", {0x90, 0x89, 0x8C, 0xBE, 0x00, 0x10, 0x00, 0x00}, true, kTracker + 0x1000},
        {"a negative disp8", {0x89, 0x4C, 0xBE, 0xF0}, true, kTracker - 0x10},
        {"no base: the array itself", {0x89, 0x0C, 0xBD, 0x78, 0x56, 0x34, 0x12}, true, 0x12345678},
        {"another register stored", {0x89, 0x44, 0xBE, 0x0C}, false, 0},
        {"scale 2", {0x89, 0x4C, 0x7E, 0x0C}, false, 0},
        {"another base", {0x89, 0x4C, 0xBB, 0x0C}, false, 0},
        {"a disp32 cut by the end", {0x89, 0x8C, 0xBE, 0x00, 0x10, 0x00}, false, 0},
        {"a load, not a store", {0x8B, 0x4C, 0xBE, 0x0C}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case so that a result from the previous one cannot pass for this one's.
        uint32_t array = 0;
        EXPECT_EQ(DecodeTriggerStore(c.bytes.data(), c.bytes.size(), kTracker, &array), c.found);
        if (c.found) {
            EXPECT_EQ(array, c.array);
        }
    }
}

// ---- host memory

// A host of a few regions; a read outside them faults.
struct FakeHost {
    std::map<uint32_t, std::vector<uint8_t>> regions;
    int faults = 0;
    std::vector<uint8_t>& Region(uint32_t at, size_t size)
    {
        // Asking for a region again clears it. The reference stays valid as more regions are
        // added, because a std::map does not move its elements.
        auto& r = regions[at];
        r.assign(size, 0);
        return r;
    }
    // Checks the first byte only and answers null outside the regions. Dword and Put copy straight
    // to the result, so a test must create the region first and keep the whole write inside it.
    uint8_t* At(uint32_t address)
    {
        for (auto& [start, bytes] : regions)
            if (address >= start && address < start + bytes.size()) return bytes.data() + (address - start);
        return nullptr;
    }
    void Dword(uint32_t address, uint32_t v) { std::memcpy(At(address), &v, 4); }
    void Put(uint32_t address, const std::vector<uint8_t>& b) { std::memcpy(At(address), b.data(), b.size()); }
    MapModMemory Memory()
    {
        return MapModMemory{this, [](void* c, uint32_t address, void* out, uint32_t size) {
                                auto* h = static_cast<FakeHost*>(c);
                                for (auto& [start, bytes] : h->regions)
                                    if (address >= start && uint64_t(address) + size <= start + bytes.size()) {
                                        std::memcpy(out, bytes.data() + (address - start), size);
                                        return true;
                                    }
                                // A failed read leaves `out` untouched and is told by the false
                                // answer; the code under test must stop on that instead of using
                                // the buffer.
                                ++h->faults;
                                return false;
                            }};
    }
};

// AddTrigger's 48 bytes as retail has them: the function's search of the list, the store at
// 0x51164F, the count raised, the answers.
const std::vector<uint8_t> kRetailAddTrigger = {
    0x53, 0x57, 0x8B, 0x7E, 0x08, 0x33, 0xC0, 0x85, 0xFF, 0x76, 0x14, 0x8D, 0x56, 0x0C, 0x39, 0x0A,
    0x74, 0x1F, 0x83, 0xC2, 0x04, 0x40, 0x3B, 0xC7, 0x72, 0xF4, 0x90, 0x90, 0x90, 0x90, 0x90, 0x89,
    0x4C, 0xBE, 0x0C, 0x90, 0x90, 0x90, 0xFF, 0x46, 0x08, 0xB8, 0x01, 0x00, 0x00, 0x00, 0x5F, 0x5B};

// These bases lie far enough apart that no region the host creates reaches the next, so a wrong
// pointer faults or reads zeros instead of hitting another kind of object.
constexpr uint32_t kTracker = 0x02000000;
constexpr uint32_t kVolumes = 0x03000000;        // the volume objects, 0x100 bytes each
constexpr uint32_t kLocators = 0x04000000;       // the locators, 0x100 bytes each
constexpr uint32_t kLauncherArray = 0x05000000;  // the launcher's own array
constexpr uint32_t kLauncherCode = 0x06000000;
constexpr uint32_t kOurGuard = 0x07000000;
constexpr uint32_t kTexts = 0x08000000;  // the locators' name texts, 0x100 bytes each
// A value the volume check accepts as a method table. 0x700000, used further down, is one it
// refuses.
constexpr uint32_t kVolumeVtable = 0x606FFC;

// A host laid out like the running game: the global at 0x6C8410 points to the tracker, the retail
// code stands at its address, and the arrays start empty. Tests then list volumes, give them load
// lists and patch the code.
struct TrackerHost : FakeHost {
    TrackerHost()
    {
        Region(0x6C8410, 4);
        Dword(0x6C8410, kTracker);
        Region(kAddTriggerAddress, 0x100);
        Put(kAddTriggerAddress, kRetailAddTrigger);
        // Room for 4096 entries: they begin at +0x0C and take 0x4000 bytes, ending at 0x400C. The
        // launcher's array below has room for the same number.
        Region(kTracker, 0x4010);
        Region(kVolumes, 0x100 * 64);
        Region(kLocators, 0x100 * 64);
        Region(kLauncherArray, 0x4000);
        Region(kLauncherCode, 0x100);
        Region(kOurGuard, 0x100);
        Region(kTexts, 0x100 * 64);
    }
    // Volume i (its locator i) listed at entry `entry` of `array`.
    void List(uint32_t array, uint32_t entry, uint32_t i, uint32_t locatorVtable = kZoneLocatorVtable)
    {
        const uint32_t volume = kVolumes + 0x100 * i, locator = kLocators + 0x100 * i;
        Dword(array + 4 * entry, volume);
        Dword(volume, kVolumeVtable);
        Dword(volume + kVolumeLocator, locator);
        Dword(locator, locatorVtable);
    }
    // Sets the tracker's own count and nothing else. It is independent of the entries listed,
    // which lets a test claim more volumes than there are, or an absurd number.
    void Count(uint32_t n) { Dword(kTracker + kTrackerCountOffset, n); }
    // Locator i's load list: the names in its text, their offsets in a list after them.
    void LoadList(uint32_t i, const std::vector<std::string>& names)
    {
        const uint32_t locator = kLocators + 0x100 * i, text = kTexts + 0x100 * i;
        uint32_t at = 0;
        std::vector<uint32_t> offsets;
        for (const auto& n : names) {
            offsets.push_back(at);
            Put(text + at, std::vector<uint8_t>(n.begin(), n.end()));
            // The extra 1 steps over a NUL that is already there, since the region was zeroed. For
            // l1z7.p3d followed by art\l1z8.p3d the offsets are 0 and 9.
            at += static_cast<uint32_t>(n.size()) + 1;
        }
        // The offsets share the locator's 0x100 bytes with the names. The names with their NULs
        // must therefore fit in 0xC0 bytes, and 0x40 bytes are left for at most 16 offsets.
        const uint32_t list = text + 0xC0;
        for (size_t k = 0; k < offsets.size(); ++k) Dword(list + 4 * static_cast<uint32_t>(k), offsets[k]);
        Dword(locator + kLocatorLoadOffsets, list);
        Dword(locator + kLocatorLoadCount, static_cast<uint32_t>(names.size()));
        Dword(locator + kLocatorText, text);
    }
    // A jump at `at` to `target`.
    void Jump(uint32_t at, uint32_t target)
    {
        std::vector<uint8_t> b = {0xE9, 0, 0, 0, 0};
        // An E9 jump counts from the end of its own five bytes. From 0x51164F to 0x06000000 that
        // is 0x06000000 - 0x511654 = 0x05AEE9AC. Unsigned wrap-around makes jumps to lower
        // addresses come out right too.
        const uint32_t rel = target - (at + 5);
        std::memcpy(b.data() + 1, &rel, 4);
        Put(at, b);
    }
    // The launcher's own AddTrigger body: a few instructions, then the store into its array.
    void LauncherStore()
    {
        Put(kLauncherCode, {0x90, 0x90, 0x89, 0x0C, 0xBD});
        // Completes the store 89 0C BD with its 32-bit displacement: ecx goes to edi*4 +
        // kLauncherArray. There is no base register, so the decoded address does not depend on the
        // tracker.
        Dword(kLauncherCode + 5, kLauncherArray);
    }
};

TriggerVolumeList Find(TrackerHost& h, uint32_t count, std::vector<OwnCodeSpan> own, Collected* out = nullptr)
{
    // Takes the lines when the caller does not want them, because the function needs somewhere to
    // write.
    Collected ignored;
    Collected& c = out ? *out : ignored;
    MapModLines lines = c.Sink();
    // Starts as false on every call, so each search writes its lines about the code bytes anew.
    bool logged = false;
    return FindTriggerVolumeList(h.Memory(), kTracker, count, own.data(), own.size(), &logged, lines);
}

TEST(MapModTriggerList, TheLaunchersArrayIsFoundThroughEachFormOfItsRewrite)
{
    // A jump at 0x51164C takes five bytes: three of the padding, then the first two of the retail
    // store, which can no longer be decoded in place. The seven-byte store written at 0x51164F
    // takes the four bytes of the old one and the three 90h after it, so the instruction raising
    // the count stays whole.
    const struct Case {
        const char* name;
        void (*rewrite)(TrackerHost&);
        bool guard;  // our trigger guard's jump at 0x511630 too
        uint32_t array;
        const char* description;
    } cases[] = {
        {"retail", [](TrackerHost&) {}, false, kTracker + 0x0C, "inline (retail)"},
        {"a jump over the store",
         [](TrackerHost& h) {
             h.LauncherStore();
             h.Jump(0x51164F, kLauncherCode);
         },
         false, kLauncherArray, "store in the launcher's AddTrigger"},
        {"a jump three bytes before the store",
         [](TrackerHost& h) {
             h.LauncherStore();
             h.Jump(0x51164C, kLauncherCode);
         },
         false, kLauncherArray, "store in the launcher's AddTrigger"},
        {"our guard, then a jump three bytes before the store",
         [](TrackerHost& h) {
             h.LauncherStore();
             h.Jump(0x51164C, kLauncherCode);
         },
         true, kLauncherArray, "store in the launcher's AddTrigger"},
        {"the store rewritten in place, disp8",
         [](TrackerHost& h) { h.Put(0x51164F, {0x89, 0x4C, 0xBE, 0x40}); }, false, kTracker + 0x40,
         "store rewritten in place"},
        {"the store rewritten in place, the launcher's array",
         [](TrackerHost& h) {
             h.Put(0x51164F, {0x89, 0x0C, 0xBD});
             h.Dword(0x511652, kLauncherArray);
         },
         false, kLauncherArray, "store rewritten in place"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackerHost h;
        c.rewrite(h);
        std::vector<OwnCodeSpan> own;
        if (c.guard) {
            h.Jump(kAddTriggerAddress, kOurGuard);
            // The span ends one past the jump's fifth byte. It marks these bytes as this system's
            // own, so the search goes on to the launcher's jump further down.
            own.push_back({kAddTriggerAddress, kAddTriggerAddress + 5});
        }
        // The volumes where this rewrite stores them; the retail array holds the two the game
        // had before the launcher's list took over.
        const uint32_t array = c.array;
        for (uint32_t i = 0; i < 6; ++i) h.List(array, i, i);
        // Two volumes against six: the found array has to win by holding more, even though the
        // retail one is not empty. In the disp8 case both lie in the tracker, but six entries from
        // +0x0C end at +0x24, short of +0x40.
        if (array != kTracker + 0x0C) {
            h.List(kTracker + 0x0C, 0, 10);
            h.List(kTracker + 0x0C, 1, 11);
        }
        h.Count(6);
        const TriggerVolumeList v = Find(h, 6, own);
        EXPECT_EQ(v.array, c.array);
        EXPECT_EQ(v.volumes, 6u);
        EXPECT_STREQ(v.description, c.description);
    }
}

TEST(MapModTriggerList, AJumpThisSystemWroteIsNotTheLaunchers)
{
    // Our guard's jump at 0x511630 and the launcher's three bytes before the store: taken for
    // the launcher's, ours leads to code without the store, and the retail array answers.
    TrackerHost h;
    h.LauncherStore();
    h.Jump(0x51164C, kLauncherCode);
    h.Jump(kAddTriggerAddress, kOurGuard);
    for (uint32_t i = 0; i < 4; ++i) h.List(kLauncherArray, i, i);
    h.List(kTracker + 0x0C, 0, 10);
    const TriggerVolumeList naive = Find(h, 4, {});
    EXPECT_EQ(naive.array, kTracker + 0x0C);
    // One and not four, although the count passed is 4: the other three retail entries are zero
    // and do not count as volumes.
    EXPECT_EQ(naive.volumes, 1u);
    const TriggerVolumeList skipping = Find(h, 4, {{kAddTriggerAddress, kAddTriggerAddress + 5}});
    EXPECT_EQ(skipping.array, kLauncherArray);
    EXPECT_EQ(skipping.volumes, 4u);
}

TEST(MapModTriggerList, TheRetailArrayStaysUnlessTheFoundOneHoldsMoreAndNoVolumeIsNone)
{
    TrackerHost h;
    h.LauncherStore();
    // The jump is found and the launcher's store decoded, as the second line written shows. The
    // retail array still wins, because three volumes there against three is not more.
    h.Jump(0x51164F, kLauncherCode);
    for (uint32_t i = 0; i < 3; ++i) h.List(kTracker + 0x0C, i, i);
    for (uint32_t i = 0; i < 3; ++i) h.List(kLauncherArray, i, 10 + i);
    Collected out;
    const TriggerVolumeList tie = Find(h, 3, {}, &out);
    EXPECT_EQ(tie.array, kTracker + 0x0C) << "as many: the retail one";
    ASSERT_EQ(out.lines.size(), 2u);
    // The 56 characters are the 38 of the heading and the first six code bytes, at three
    // characters each.
    EXPECT_EQ(out.lines[0].substr(0, 56), "[forceload] map mod: AddTrigger live: 53 57 8B 7E 08 33 ");
    char jump[80];
    snprintf(jump, sizeof jump, "[forceload] map mod: its jmp goes to %08X: 90 90 89 0C BD ", kLauncherCode);
    EXPECT_EQ(out.lines[1].substr(0, strlen(jump)), jump);
    // 48 bytes are shown from the jump's target, each as two hex digits and a space.
    EXPECT_EQ(out.lines[1].size(), strlen("[forceload] map mod: its jmp goes to 06000000: ") + 48 * 3);

    // The retail store decodes here as well, but its array holds no volume, so no address is
    // answered at all.
    TrackerHost empty;
    const TriggerVolumeList none = Find(empty, 5, {});
    EXPECT_EQ(none.array, 0u);
    EXPECT_EQ(none.volumes, 0u);
    EXPECT_STREQ(none.description, "NOT FOUND");

    // Entries that are no volumes do not count: a null, an implausible pointer, a method
    // table outside the host's.
    TrackerHost odd;
    odd.List(kTracker + 0x0C, 0, 0);
    odd.Dword(kTracker + 0x0C + 4, 0x100);
    odd.List(kTracker + 0x0C, 2, 2);
    // Volume 2's method table, overwritten after List has set a good one. Of the four entries
    // asked for, entry 0 alone passes: 1 is the pointer 0x100, 2 is this volume and 3 is null.
    odd.Dword(kVolumes + 0x200, 0x700000);
    EXPECT_EQ(Find(odd, 4, {}).volumes, 1u);
}

int Scan(TrackerHost& h, WholeMapList& list, TriggerScanCounts& counts, Collected& out)
{
    MapModLines lines = out.Sink();
    // True means the code bytes count as written already, so the tests below see the scan's own
    // lines without the AddTrigger dump.
    bool logged = true;
    return ScanMapModTriggersCore(h.Memory(), list, nullptr, 0, &logged, counts, lines);
}

TEST(MapModTriggers, TheZoneLocatorsLoadListsAreAppendedOnceWithoutInteriors)
{
    TrackerHost h;
    // 0, 1: zone locators; 2: the +0xB8 dword set; 3: 65 entries; 4: another kind; 5: a zone
    // locator naming an interior, a stub and a name cut at its mark.
    h.List(kTracker + 0x0C, 0, 0);
    h.LoadList(0, {"l1z7.p3d", "art\\l1z8.p3d"});
    h.List(kTracker + 0x0C, 1, 1);
    h.LoadList(1, {"L1Z7.p3d", "l1r4.p3d"});
    h.List(kTracker + 0x0C, 2, 2);
    h.LoadList(2, {"l1z20.p3d"});
    h.Dword(kLocators + 0x200 + kLocatorB8, 1);
    h.List(kTracker + 0x0C, 3, 3);
    h.LoadList(3, {"l1z21.p3d"});
    // Must come after LoadList, which writes the real count of 1. A count of 65 makes the scan
    // leave out the list, though its one name is readable.
    h.Dword(kLocators + 0x300 + kLocatorLoadCount, 65);
    h.List(kTracker + 0x0C, 4, 4, 0x606E40);
    h.LoadList(4, {"l1z22.p3d"});
    h.List(kTracker + 0x0C, 5, 5);
    // Four names, four outcomes: the interior is counted and left out, the three-letter stub is
    // dropped, l1z9.p3d is cut at its ';', and the last, 26 characters long, is kept as its first
    // 23.
    h.LoadList(5, {"l1i2_shop.p3d", "l1z", "l1z9.p3d;extra", "l1z10_name_of_24_chars.p3d"});
    h.Count(6);
    WholeMapList list;
    ASSERT_TRUE(AddWholeMapName(list, "l1z1.p3d"));
    TriggerScanCounts counts;
    Collected out;
    // The answer is the length of the list after the scan, with the name put in beforehand, not
    // the number added. L1Z7.p3d from the second locator adds nothing, as it differs from l1z7.p3d
    // in case alone.
    EXPECT_EQ(Scan(h, list, counts, out), 6);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"l1z1.p3d", "l1z7.p3d", "art\\l1z8.p3d", "l1r4.p3d", "l1z9.p3d",
                                                     "l1z10_name_of_24_chars."}));
    // Triggers 2 and 3 are counted too, although their load lists were left out; the count goes by
    // the locator's method table.
    EXPECT_EQ(counts.zoneTriggers, 5);
    EXPECT_EQ(counts.interiors, 1);
    char tracker[200];
    snprintf(tracker, sizeof tracker,
             "[forceload] map mod: trigger tracker %08X counts 6; volume list %08X (inline (retail)), 6 volume(s) in it. "
             "AddTrigger begins 53 57 8B 7E 08 33 C0 85.",
             kTracker, kTracker + 0x0C);
    // The line has six places for locator kinds, and those not used are printed as zeros. The two
    // kinds add up to the six volumes.
    EXPECT_EQ(out.lines, (std::vector<std::string>{
                             tracker,
                             "[forceload] map mod: locator kinds (vtable x count; zone locator is 00606DDC): 00606DDC x5  "
                             "00606E40 x1  00000000 x0  00000000 x0  00000000 x0  00000000 x0"}));
}

TEST(MapModTriggers, AFaultKeepsTheNamesCollectedAndABadCountOrTrackerChangesNothing)
{
    TrackerHost h;
    h.List(kTracker + 0x0C, 0, 0);
    h.LoadList(0, {"l1z7.p3d"});
    h.List(kTracker + 0x0C, 1, 1);
    h.LoadList(1, {"l1z8.p3d"});
    // The second locator's offsets and count can still be read, so the fault comes at the name
    // itself, after the first trigger's name has been added.
    h.Dword(kLocators + 0x100 + kLocatorText, 0x09000000);  // no memory there
    h.Count(2);
    {
        WholeMapList list;
        TriggerScanCounts counts;
        Collected out;
        EXPECT_EQ(Scan(h, list, counts, out), 1);
        EXPECT_EQ(Names(list), std::vector<std::string>{"l1z7.p3d"});
        EXPECT_EQ(out.lines.back(), "[forceload] map mod: exception while reading the zone triggers - list kept at 1.");
    }
    // 4097 is one more than the tracker's array has room for in this host. 0xFFFFFFFF would be -1
    // if taken as signed and could slip under an upper limit.
    for (const uint32_t bad : {4097u, 0xFFFFFFFFu}) {
        h.Count(bad);
        WholeMapList list;
        TriggerScanCounts counts;
        Collected out;
        EXPECT_EQ(Scan(h, list, counts, out), 0) << bad;
        EXPECT_TRUE(out.lines.empty()) << bad;
    }
    h.Count(2);
    // Now the count is good again and the pointer to the tracker is bad, so the refusal must come
    // from the pointer check.
    h.Dword(0x6C8410, 0x1000);
    WholeMapList list;
    TriggerScanCounts counts;
    Collected out;
    EXPECT_EQ(Scan(h, list, counts, out), 0);
    EXPECT_TRUE(out.lines.empty());
}

TEST(MapModTriggers, AFullListStopsWithItsLine)
{
    TrackerHost h;
    h.List(kTracker + 0x0C, 0, 0);
    h.LoadList(0, {"l1z7.p3d", "l1z8.p3d"});
    h.Count(1);
    WholeMapList list;
    // Leaves one free place. l1z7.p3d takes it and l1z8.p3d is the name refused, which the line
    // must give.
    for (int i = 0; i < 191; ++i) ASSERT_TRUE(AddWholeMapName(list, ("l2z" + std::to_string(i)).c_str()));
    TriggerScanCounts counts;
    Collected out;
    EXPECT_EQ(Scan(h, list, counts, out), 192);
    EXPECT_EQ(out.lines.back(), "[forceload] map mod: zone list FULL at 192 files - 'l1z8.p3d' and any later ones are NOT "
                                "requested (they stream as the map mod loads them).");
}

// ---- the cap

TEST(MapModCap, TheListIsCutToThePoolLessEightButNeverBelowTheFilesOnDisk)
{
    // The limit is the larger of slots - 8 and the files on disk. 24 slots leave 16, so 20 files
    // on disk win; 40 slots leave 32, so 36 names are cut to 32. 7 slots would leave -1, and the 5
    // files stay. A count of 6 or 4097, or an opcode other than B9, makes the pool unreadable, and
    // the files on disk become the limit.
    const struct Case {
        const char* name;
        int names, onDisk;
        uint8_t opcode;
        uint32_t slots;
        int length;
        const char* pool;  // the pool line's end
        const char* capped;
    } cases[] = {
        {"24 slots, 60 names, 20 on disk", 60, 20, 0xB9, 24, 20, "Load-list pool: 24.",
         "[forceload] map mod: CAPPED at 20 of 60 files - the pool holds too few, and overflowing it crashes. The rest "
         "stream as the map mod loads them."},
        {"40 slots, 36 names", 36, 4, 0xB9, 40, 32, "Load-list pool: 40.",
         "[forceload] map mod: CAPPED at 32 of 36 files - the pool holds too few, and overflowing it crashes. The rest "
         "stream as the map mod loads them."},
        {"40 slots, 32 names", 32, 4, 0xB9, 40, 32, "Load-list pool: 40.", nullptr},
        {"another opcode: the files on disk", 30, 6, 0xBA, 40, 6, "Load-list pool: UNREADABLE, op 186.",
         "[forceload] map mod: CAPPED at 6 of 30 files - the pool holds an unknown number, and overflowing it crashes. The "
         "rest stream as the map mod loads them."},
        {"a count of 6 is unreadable", 10, 10, 0xB9, 6, 10, "Load-list pool: UNREADABLE, op 185.", nullptr},
        {"a count of 4097 is unreadable", 12, 10, 0xB9, 4097, 10, "Load-list pool: UNREADABLE, op 185.",
         "[forceload] map mod: CAPPED at 10 of 12 files - the pool holds an unknown number, and overflowing it crashes. "
         "The rest stream as the map mod loads them."},
        {"7 slots and nothing added", 5, 5, 0xB9, 7, 5, "Load-list pool: 7.", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WholeMapList list;
        for (int i = 0; i < c.names; ++i) ASSERT_TRUE(AddWholeMapName(list, ("l1z" + std::to_string(i) + ".p3d").c_str()));
        Collected out;
        MapModLines lines = out.Sink();
        EXPECT_EQ(CapWholeMapList(list, c.onDisk, 3, 2, ReadLoadListPoolBytes(c.opcode, c.slots), lines), c.length);
        EXPECT_EQ(list.count, c.length);
        // The cut takes names from the end, so the files on disk are kept only if they come first
        // in the list.
        ASSERT_EQ(Names(list).back(), "l1z" + std::to_string(c.length - 1) + ".p3d");
        // The text ends with the last name kept: a name appended now follows it.
        ASSERT_TRUE(AddWholeMapName(list, "next"));
        // Each name begins right after the NUL of the one before. Were the used length of the text
        // not taken back along with the count, the new name would land behind the names cut off.
        EXPECT_EQ(list.offsets[list.count - 1], list.offsets[list.count - 2] + strlen(list.text + list.offsets[list.count - 2]) + 1);
        ASSERT_GE(out.lines.size(), 1u);
        const std::string first = "[forceload] map mod: 3 zone trigger(s) name " + std::to_string(c.names - c.onDisk) +
                                  " file(s) beyond the " + std::to_string(c.onDisk) + " on disk (2 interior name(s) left out). " +
                                  c.pool;
        EXPECT_EQ(out.lines[0], first);
        EXPECT_EQ(out.lines.size(), c.capped ? 2u : 1u);
        // The size is tested again because a failed EXPECT does not stop the test, and reading a
        // missing second line would be out of range.
        if (c.capped && out.lines.size() == 2) {
            EXPECT_EQ(out.lines[1], c.capped);
        }
    }
}

// ---- the launcher's folders and mods

TEST(MapModPaths, ModNamesThatLeaveTheirFolderAreRefused)
{
    // Two dots in a row are refused anywhere in the name, even in up..there, while a single
    // leading dot is fine. The longest name allowed is 127 characters.
    const struct Case {
        std::string name;
        bool usable;
    } cases[] = {
        {"Big City", true},  {"", false},          {"a\\b", false},  {"a/b", false},     {"C:mod", false},
        {"..", false},       {"up..there", false}, {".hidden", true}, {std::string(127, 'm'), true},
        {std::string(128, 'm'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsUsableModName(c.name.c_str()), c.usable) << c.name;
}

TEST(MapModPaths, APathThatWouldPassMaxPathIsNeverMade)
{
    char path[kModPathChars];
    ASSERT_TRUE(FormatLooseLevelPath(path, sizeof path, "C:\\Mods", "City", '3'));
    EXPECT_STREQ(path, "C:\\Mods\\City\\CustomFiles\\art\\L3_TERRA.p3d");
    ASSERT_TRUE(FormatArchivePath(path, sizeof path, "C:\\Mods", "City"));
    EXPECT_STREQ(path, "C:\\Mods\\City.lmlm");
    // A folder of 259 characters and a mod name of 127: far beyond MAX_PATH.
    const std::string folder(259, 'f'), mod(127, 'm');
    EXPECT_FALSE(FormatLooseLevelPath(path, sizeof path, folder.c_str(), mod.c_str(), '1'));
    EXPECT_FALSE(FormatArchivePath(path, sizeof path, folder.c_str(), mod.c_str()));
    // The loose path is 30 characters longer than its folder and mod: here exactly MAX_PATH - 1.
    const std::string fits(259 - 30 - 4, 'f');
    EXPECT_TRUE(FormatLooseLevelPath(path, sizeof path, fits.c_str(), "abcd", '1'));
    EXPECT_EQ(strlen(path), 259u);
    EXPECT_FALSE(FormatLooseLevelPath(path, sizeof path, (fits + "f").c_str(), "abcd", '1'));
}

TEST(MapModPaths, TheFoldersValueIsReadAsIfTwoNulsEndedIt)
{
    {
        SCOPED_TRACE("no terminators at all");
        ModsFolders f;
        // The NUL is added as a single character, because a literal holding it would be cut there
        // when made into a string.
        const std::string data = std::string("C:\\A") + '\0' + "D:\\B";
        EXPECT_EQ(AddModsFoldersFromMultiString(f, data.data(), data.size()), 2);
        ASSERT_EQ(f.count, 2);
        EXPECT_STREQ(f.folder[0], "C:\\A");
        EXPECT_STREQ(f.folder[1], "D:\\B");
    }
    {
        SCOPED_TRACE("more than the 2046 bytes read: the rest is never looked at");
        ModsFolders f;
        // The three NULs leave strings of 200, 249, 1589 and 5 characters. The third is too long
        // for a folder and is passed over without ending the list, so the count is 3. Had the
        // bytes beyond 2046 been read, the last folder would be xxxxxC:\beyond.
        std::string data(2046, 'x');
        data[200] = 0;
        data[450] = 0;
        data[2040] = 0;
        data += "C:\\beyond";
        EXPECT_EQ(AddModsFoldersFromMultiString(f, data.data(), data.size()), 3) << "the third string is 1589 characters";
        EXPECT_EQ(strlen(f.folder[0]), 200u);
        EXPECT_EQ(strlen(f.folder[1]), 249u);
        EXPECT_STREQ(f.folder[2], "xxxxx");
    }
    {
        SCOPED_TRACE("eight folders at most, none of 260 characters");
        ModsFolders f;
        // The folder of 260 characters is refused and takes no place, so C:\0 becomes the first.
        // C:\8 and C:\9 find the list full.
        std::string data = std::string(260, 'l') + '\0';
        for (int i = 0; i < 10; ++i) data += "C:\\" + std::to_string(i) + '\0';
        data += '\0';
        EXPECT_EQ(AddModsFoldersFromMultiString(f, data.data(), data.size()), 8);
        EXPECT_STREQ(f.folder[0], "C:\\0");
        EXPECT_STREQ(f.folder[7], "C:\\7");
        // The length 4 leaves out the NUL. With eight folders held, adding one directly fails too.
        EXPECT_FALSE(AddModsFolder(f, "C:\\8", 4));
    }
    {
        SCOPED_TRACE("an empty string ends the list");
        ModsFolders f;
        // The second NUL directly after the first makes an empty string, so C:\B is not reached
        // although the size passed covers it.
        const char data[] = "C:\\A\0\0C:\\B\0";
        EXPECT_EQ(AddModsFoldersFromMultiString(f, data, sizeof data), 1);
    }
}

}  // namespace
