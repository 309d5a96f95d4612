// The patch watch and the character-table census in the stand-in game. The stand-in Hacks.dll
// writes host code through its three imports and records every write with the bytes before and
// after; the stand-in host adds characters through a caller of AddCharacter and records the slots
// used before each add. The oracle is those records and the Part's ranges, budget and rules.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "game_session.h"
#include "record.h"
#include "win_harness.h"

namespace {

using harness::Text;

// The ranges as the Part names them, in its order.
struct Range {
    uint32_t start, end;
    const char* name;
};
const Range kRanges[] = {
    {0x4FF800, 0x501400, "TrafficManager pool"},
    {0x4D9E00, 0x4DBC00, "VehicleCentral ring"},
    {0x502000, 0x504200, "PedestrianManager"},
    {0x4FC000, 0x4FE000, "CharacterManager"},
};

std::string RangeOf(uint32_t address, uint32_t size, bool all)
{
    for (const Range& r : kRanges)
        if (address < r.end && address + size > r.start) return r.name;
    if (all && address < 0x800000 && address + size > 0x401000) return "exe";
    return "";
}

// "A0B1" as the log spells bytes: "A0 B1 ".
std::string Spaced(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += hex.substr(i, 2) + " ";
    return out;
}

struct Session {
    game::Play play;
    std::vector<rec::Event> hacks;
    uint32_t hacksBase = 0, hacksSize = 0;

    std::vector<rec::Event> Writes() const { return rec::WithTag(hacks, "write"); }
    std::vector<std::string> Starting(const std::string& prefix) const { return rec::Starting(play.log, prefix); }
};

struct Options {
    const char* library = "Hacks.dll";  // null: no launcher
    std::string ini = "patch_watch = 1\n";
};

Session Play(const std::string& args, const Options& o = {})
{
    harness::GameDir dir;
    if (o.library) {
        EXPECT_TRUE(dir.CopyIn(o.library, outside::kHacksModule));
    }
    Session s;
    s.play = game::Run(dir, o.ini, args);
    EXPECT_TRUE(s.play.Ended());
    s.hacks = rec::Parse(dir.Read("hacks_record.txt"));
    if (const auto loaded = rec::First(s.hacks, "loaded")) {
        s.hacksBase = static_cast<uint32_t>(loaded->Num("module"));
        s.hacksSize = static_cast<uint32_t>(loaded->Num("size"));
    }
    return s;
}

// "... from Hacks+<offset> ..." inside the library.
bool CallerInHacks(const Session& s, const std::string& line)
{
    const size_t at = line.find(" from Hacks+");
    if (at == std::string::npos) return false;
    const unsigned long offset = strtoul(line.c_str() + at + 12, nullptr, 16);
    return offset < s.hacksSize;
}

// The line that starts with `head` and ends with `tail`, the caller between them.
bool HasLine(const Session& s, const std::string& head, const std::string& tail)
{
    for (const auto& l : s.play.log)
        if (l.rfind(head, 0) == 0 && l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0 &&
            CallerInHacks(s, l))
            return true;
    return false;
}

const char kWatchLines[] = "[patchwatch] ";

size_t CountWatchLines(const Session& s)
{
    size_t n = 0;
    for (const char* api : {"VirtualProtect ", "WriteProcessMemory ", "FlushInstructionCache "})
        n += s.Starting(std::string(kWatchLines) + api).size();
    return n;
}

// Attached late, from the fixed-step frame: each write into a watched range is logged per call
// with its range, a caller inside the library and the bytes the record saw; writes below the
// image, above it and into another process are neither counted nor logged; every write landed.
TEST(PatchWatch, WritesIntoTheWatchedRangesAreLoggedWithTheBytesTheLauncherSawAndEveryWriteLands)
{
    const Session s = Play("--hacks-at 3 --hacks-writes ranges,low,high,other --frames 4 --until hacks:writes");
    ASSERT_EQ(s.Starting("[patchwatch] ON: Hacks.dll (base ").size(), 1u);
    EXPECT_TRUE(s.play.Logged(Text("[patchwatch] ON: Hacks.dll (base %08X) VirtualProtect/WriteProcessMemory/"
                                   "FlushInstructionCache imports redirected. Observe only - every call goes to Windows "
                                   "unchanged.",
                                   s.hacksBase)));
    const auto writes = s.Writes();
    ASSERT_EQ(writes.size(), 10u) << "8 into the ranges, low, high";
    long vp = 0, wpm = 0, fic = 0, watched = 0;
    std::vector<std::string> pages;
    for (size_t i = 0; i < writes.size(); ++i) {
        const auto& w = writes[i];
        const uint32_t at = static_cast<uint32_t>(w.Num("addr"));
        const uint32_t n = static_cast<uint32_t>(w.Num("n"));
        SCOPED_TRACE(w.line);
        EXPECT_EQ(w.Num("ok"), 1u) << "the write went through to Windows";
        const bool image = at <= 0x7FFFFF && at + n > 0x401000;
        const std::string range = RangeOf(at, n, false);
        const std::string address = Text("%08X", at);
        if (!image) {
            for (const auto& l : s.play.log) EXPECT_EQ(l.find(address), std::string::npos) << l;
            continue;
        }
        vp += 2, wpm += 1, fic += 1;
        ASSERT_FALSE(range.empty());
        watched += 3;
        const std::string before = Spaced(w.Get("before")), after = Spaced(w.Get("after"));
        EXPECT_TRUE(HasLine(s, Text("[patchwatch] VirtualProtect %s +%u -> 00000040 (was ", address.c_str(), n),
                            Text("[%s] bytes now: %s", range.c_str(), before.c_str())));
        EXPECT_TRUE(HasLine(s, Text("[patchwatch] WriteProcessMemory %s +%u from Hacks+", address.c_str(), n),
                            Text("[%s]: %s-> %s", range.c_str(), before.c_str(), after.c_str())));
        EXPECT_TRUE(HasLine(s, Text("[patchwatch] VirtualProtect %s +%u -> ", address.c_str(), n),
                            Text("[%s] bytes now: %s", range.c_str(), after.c_str())))
            << "the protection put back over the bytes written";
        EXPECT_TRUE(HasLine(s, Text("[patchwatch] FlushInstructionCache %s +%u from Hacks+", address.c_str(), n),
                            Text("[%s] bytes: %s", range.c_str(), after.c_str())));
        // Each range's second write puts back what its first wrote over: both landed.
        if (i % 2 == 1) {
            EXPECT_EQ(w.Get("before"), writes[i - 1].Get("after"));
            EXPECT_EQ(w.Get("after"), writes[i - 1].Get("before"));
        } else {
            pages.push_back(Text("%08X x6  ", at & ~0xFFFu));
        }
    }
    EXPECT_EQ(CountWatchLines(s), static_cast<size_t>(vp + wpm + fic));
    const auto other = rec::First(s.hacks, "other_write");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->Num("made"), 1u);
    EXPECT_TRUE(s.play.Logged(Text("[patchwatch] session: launcher calls touching the exe - VirtualProtect %ld, "
                                   "WriteProcessMemory %ld, FlushInstructionCache %ld; %ld touched a watched range "
                                   "(traffic pool / vehicle ring); %ld line(s) logged.",
                                   vp, wpm, fic, watched, vp + wpm + fic)))
        << "the other process's write and those outside the image uncounted";
    std::string pageLine = "[patchwatch]   pages: ";
    for (const auto& p : pages) pageLine += p;
    EXPECT_TRUE(s.play.Logged(pageLine));
}

// 257 pages and 110 more writes into the traffic pool: the 257th page is overflow; 400 lines of
// the 476 asked for, then " (capped)"; with patch_watch_all every write in the image is named
// ("exe" outside the ranges) and the larger budget holds them all.
TEST(PatchWatch, PagesBeyondTheTableAreOverflowAndTheLinesStopAtTheBudget)
{
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "patch_watch_all" : "ranges only");
        Options o;
        o.ini = std::string("patch_watch = 1\n") + (all ? "patch_watch_all = 1\n" : "");
        const Session s = Play("--hacks-writes pages,many --frames 3 --until hacks:writes", o);
        const auto writes = s.Writes();
        ASSERT_EQ(writes.size(), 257u + 110u);
        long asked = 0, watched = 0;
        std::vector<uint32_t> distinct;
        long overflow = 0;
        for (const auto& w : writes) {
            const uint32_t at = static_cast<uint32_t>(w.Num("addr"));
            const uint32_t n = static_cast<uint32_t>(w.Num("n"));
            EXPECT_EQ(w.Num("ok"), 1u);
            if (!RangeOf(at, n, all).empty()) asked += 4, watched += 3;
            const uint32_t page = at & ~0xFFFu;
            bool known = false;
            for (uint32_t d : distinct) known = known || d == page;
            if (!known && distinct.size() < 256) distinct.push_back(page), known = true;
            if (!known) overflow += 3;  // two VirtualProtect calls and the write
        }
        const long budget = all ? 3000 : 400;
        const long logged = asked < budget ? asked : budget;
        EXPECT_EQ(CountWatchLines(s), static_cast<size_t>(logged));
        EXPECT_TRUE(s.play.Logged(Text("[patchwatch] session: launcher calls touching the exe - VirtualProtect %d, "
                                       "WriteProcessMemory %d, FlushInstructionCache %d; %ld touched a watched range "
                                       "(traffic pool / vehicle ring); %ld line(s) logged%s.",
                                       2 * 367, 367, 367, watched, logged, asked > budget ? " (capped)" : "")));
        EXPECT_EQ(overflow, 3);
        EXPECT_TRUE(s.play.Logged(Text("[patchwatch]   %ld more touch(es) on pages beyond the 256-page table.", overflow)));
        if (all) {
            EXPECT_TRUE(HasLine(s, "[patchwatch] WriteProcessMemory 00401000 +1 from Hacks+", "[exe]: "
                                                                                               + Spaced(writes[0].Get("before")) +
                                                                                               "-> " +
                                                                                               Spaced(writes[0].Get("after"))));
        } else {
            EXPECT_TRUE(s.Starting("[patchwatch] WriteProcessMemory 00401000 ").empty()) << "not in a range";
        }
    }
}

// A launcher build without the WriteProcessMemory import: one line naming the slots found, no
// slot changed, and its writes (made later all the same) unseen.
TEST(PatchWatch, ALauncherBuildWithoutAnImportIsRefusedAndItsSlotsAreLeftAlone)
{
    Options o;
    o.library = "Hacks_nowpm.dll";
    const Session s = Play("--hacks-writes ranges --hacks-writes-frame 2 --frames 3 --until hacks:writes", o);
    const auto slots = rec::WithTag(s.hacks, "slots");
    ASSERT_EQ(slots.size(), 1u) << "the load's values only: none changed: " << slots.back().line;
    EXPECT_EQ(slots[0].Num("wpm_at"), 0u);
    EXPECT_TRUE(s.play.Logged(Text("[patchwatch] Hacks.dll import(s) not found by name (VP %p WPM %p FIC %p) - a different "
                                   "launcher build. NOT installed.",
                                   reinterpret_cast<void*>(slots[0].Num("vp_at")), nullptr,
                                   reinterpret_cast<void*>(slots[0].Num("fic_at")))));
    EXPECT_EQ(s.Writes().size(), 8u);
    EXPECT_EQ(CountWatchLines(s), 0u);
    EXPECT_TRUE(s.Starting("[patchwatch] session: ").empty());
}

// The census: an add with 51 slots used only counts, with 52 it is logged, with 64 it says the
// table is full; an add from the launcher's own code says so. Without the key, the host and the
// launcher's slots are as shipped.
TEST(CharacterCensus, AddsAreLoggedFromWithin12OfFullAndTheSessionLineCountsThemAll)
{
    const Session s = Play("--characters 65 --hacks-add-character --frames 3");
    const auto hacksAdd = rec::First(s.hacks, "hacks_add");
    ASSERT_TRUE(hacksAdd.has_value());
    EXPECT_TRUE(s.play.Logged(Text("[chartable] add #1: 60/64 slots already used, type 9, character %08X (vtable %08X), "
                                   "called from %08X (inside Hacks.dll).",
                                   static_cast<unsigned>(hacksAdd->Num("character")),
                                   static_cast<unsigned>(hacksAdd->Num("vtable")),
                                   static_cast<unsigned>(hacksAdd->Num("ret")))));
    const auto adds = s.play.Tagged("character_add");
    ASSERT_EQ(adds.size(), 65u);
    long nearFull = 1, full = 0;  // the launcher's add
    for (const auto& a : adds) {
        SCOPED_TRACE(a.line);
        const long n = static_cast<long>(a.Num("n")) + 1;
        const int used = static_cast<int>(a.Num("used"));
        EXPECT_EQ(a.Num("slot"), static_cast<unsigned long long>(used < 64 ? used : 64)) << "the host's own add";
        EXPECT_EQ(a.Get("entry").substr(0, 2), "E9") << "through the census's jump";
        const std::string line = Text("[chartable] add #%ld: %d/64 slots already used%s, type %u, character %08X (vtable "
                                      "%08X), called from %08X.",
                                      n, used, used == 64 ? " - TABLE FULL, this add writes past the end" : "",
                                      static_cast<unsigned>(a.Num("type")), static_cast<unsigned>(a.Num("character")),
                                      static_cast<unsigned>(a.Num("vtable")), static_cast<unsigned>(a.Num("ret")));
        EXPECT_EQ(s.play.Logged(line), used >= 52) << line;
        nearFull += used >= 52;
        full += used == 64;
    }
    EXPECT_EQ(nearFull, 14);
    EXPECT_TRUE(s.play.Logged(Text("[chartable] session: 66 character add(s), peak 64/64 slots, %ld add(s) within 12 of "
                                   "full, %ld with the table FULL.",
                                   nearFull, full)));
    EXPECT_EQ(s.Starting("[chartable] add #").size(), static_cast<size_t>(nearFull));
}

TEST(CharacterCensus, WithoutTheLauncherTheCensusWorksAndTheWatchWaits)
{
    Options o;
    o.library = nullptr;
    const Session s = Play("--characters 53 --frames 3", o);
    EXPECT_TRUE(s.play.Logged("[chartable] AddCharacter 004FCCB0 hooked - adds are logged once the 64-slot table is within "
                              "12 of full."));
    EXPECT_EQ(s.Starting("[chartable] add #").size(), 1u);
    EXPECT_EQ(s.Starting("[chartable] add #53: 52/64 slots already used, type 4, ").size(), 1u);
    EXPECT_TRUE(s.play.Logged("[chartable] session: 53 character add(s), peak 52/64 slots, 1 add(s) within 12 of full, 0 "
                              "with the table FULL."));
    EXPECT_TRUE(s.Starting("[patchwatch] ").empty()) << "still waiting: the give-up comes only after 120 s";
}

// AddCharacter changed or already jumped by another patch: its line, the host's adds as shipped.
TEST(CharacterCensus, AChangedOrJumpedAddCharacterIsLeftToTheHost)
{
    for (const char* change : {"--hacks-jump 4FCCB0:5", "--hacks-poke 4FCCB4"}) {
        SCOPED_TRACE(change);
        const Session s = Play(std::string(change) + " --characters 60 --frames 3");
        EXPECT_TRUE(s.play.Logged("[chartable] AddCharacter 004FCCB0 does not match retail - census NOT installed."));
        EXPECT_TRUE(s.Starting("[chartable] add #").empty());
        EXPECT_TRUE(s.Starting("[chartable] session: ").empty());
        const auto adds = s.play.Tagged("character_add");
        ASSERT_EQ(adds.size(), 60u);
        for (const auto& a : adds) EXPECT_EQ(a.Num("slot"), a.Num("used")) << a.line;
    }
}

TEST(PatchWatchOff, WithoutTheKeyTheLaunchersSlotsAndAddCharacterAreAsShipped)
{
    Options o;
    o.ini = "patch_watch = 0\npatch_watch_all = 1\n";
    const Session s = Play("--characters 64 --hacks-writes ranges --hacks-writes-frame 2 --frames 3 --until hacks:writes", o);
    EXPECT_EQ(rec::WithTag(s.hacks, "slots").size(), 1u) << "no slot changed";
    EXPECT_EQ(s.Writes().size(), 8u);
    for (const auto& a : s.play.Tagged("character_add")) EXPECT_EQ(a.Get("entry"), "558B6C2408") << a.line;
    for (const auto& l : s.play.log) {
        EXPECT_NE(l.rfind("[patchwatch]", 0), 0u) << l;
        EXPECT_NE(l.rfind("[chartable]", 0), 0u) << l;
    }
}

}  // namespace

namespace {

// The installer's rows: both features install from their places in the real order, and
// hooks_off leaves each out with its line.
TEST(PatchWatchRows, BothFeaturesInstallFromTheOrderAndHooksOffLeavesEachOut)
{
    const std::string keys = "patch_watch = 1\ncommit_watch_mb = 1\nfault_census = 1\n";
    for (bool off : {false, true}) {
        SCOPED_TRACE(off ? "hooks_off" : "installed");
        Options o;
        o.library = nullptr;
        o.ini = keys + (off ? "hooks_off = PatchWatch,FaultMap\n" : "");
        const Session s = Play("--characters 53 --frames 3", o);
        EXPECT_EQ(s.play.Logged("[hooks] SKIPPED PatchWatch (hooks_off)"), off);
        EXPECT_EQ(s.play.Logged("[hooks] SKIPPED FaultMap (hooks_off)"), off);
        EXPECT_EQ(s.Starting("[chartable] ").size(), off ? 0u : 3u) << "hooked, the add at 52 used, the session";
        EXPECT_EQ(s.Starting("[commit] watching commits >= 1 MB; pre-touch off.").size(), off ? 0u : 1u);
        EXPECT_EQ(s.Starting("[faultmap] ARMED: working-set diff every 1 frames").size(), off ? 0u : 1u);
        for (const char* entry : {"entry=558B6C2408"}) {
            for (const auto& a : s.play.Tagged("character_add")) EXPECT_EQ(a.line.find(entry) != std::string::npos, off);
        }
    }
}

}  // namespace

namespace {

// Without Hacks.dll the watch looks for it every 250 ms of the DLL's tick count and gives up
// 120 s after its first look. On the stand-in's virtual clock each 100 ms frame moves the tick
// count by 100 ms, so 1190 frames are short of it and 1300 are past it, however long the machine
// takes over them: then the line comes once, and a launcher that comes after it is not watched
// (its writes land unseen).
TEST(PatchWatch, WithoutTheLauncherTheWatchGivesUpAfter120sOfTheGamesClockOnce)
{
    const std::string clock = "--virtual-clock --frame-ms 100 --characters 3 ";
    const std::string gaveUp =
        "[patchwatch] Hacks.dll not loaded (not started through Dravik' Mod Launcher) - nothing to watch.";
    {
        Options o;
        o.library = nullptr;
        const Session s = Play(clock + "--frames 1190", o);
        ASSERT_EQ(rec::First(s.play.events, "virtual_clock")->Num("on"), 1u);
        EXPECT_TRUE(s.Starting("[patchwatch] ").empty()) << "119 s: still looking";
    }
    // The library is in the folder, but the host loads it only at frame 1250, after the give-up.
    const Session s = Play(clock + "--frames 1300 --hacks-at 1250 --hacks-writes ranges --hacks-writes-frame 1251 "
                                   "--until hacks:writes");
    ASSERT_EQ(rec::First(s.play.events, "virtual_clock")->Num("on"), 1u);
    EXPECT_EQ(s.play.Count(gaveUp), 1);
    EXPECT_EQ(s.Starting("[patchwatch] ").size(), 1u) << "no attach, no write lines, no session line";
    ASSERT_EQ(s.Writes().size(), 8u) << "the launcher's writes all made";
    EXPECT_EQ(rec::WithTag(s.hacks, "slots").size(), 1u) << "its import slots as it loaded them";
    EXPECT_TRUE(s.play.Logged("[chartable] session: 3 character add(s), peak 2/64 slots, 0 add(s) within 12 of full, 0 "
                              "with the table FULL."));
}

}  // namespace
