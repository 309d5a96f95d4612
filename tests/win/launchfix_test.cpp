// The launcher module-handle cache in the stand-in game: the stand-in Hacks.dll looks up names
// through its GetModuleHandleW import, and records each lookup's answer and what its import
// slot held at the call. The oracle is the record: the host's own driver handle, what Windows
// answers the same names with the cache off, and which lookups went through the redirected slot.
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "game_session.h"
#include "record.h"
#include "win_harness.h"

namespace {

constexpr char kOn[] = "[launchfix] ON: Hacks.dll (base ";
constexpr char kSession[] = "[launchfix] session: ";
// Every spelling the cases need, the last the driver's own: a trailing blank is "%20".
constexpr char kNames[] = "PDDIDX8R.DLL,pddidx8r,pddidx8r.dll%20,d3d9.dll,null,pddidx8r.dll";

struct Session {
    game::Play play;
    std::vector<rec::Event> hacks;
    uint32_t originalSlot = 0;  // the import slot's value when the library was loaded
    uint32_t slotAddress = 0;

    std::vector<rec::Event> Lookups() const { return rec::WithTag(hacks, "lookup"); }
    std::string Line(const char* prefix) const
    {
        for (const auto& l : play.log)
            if (l.rfind(prefix, 0) == 0) return l;
        return "";
    }
};

struct Options {
    const char* library = "Hacks.dll";
    std::string ini;
    bool otherDriver = false;
};

Session Play(const std::string& args, const Options& o = {})
{
    harness::GameDir dir;
    EXPECT_TRUE(dir.CopyIn(o.library, outside::kHacksModule));
    EXPECT_TRUE(dir.CopyIn(outside::kHostDriverModule));
    if (o.otherDriver) {
        CreateDirectoryA(dir.File("driver_other").c_str(), nullptr);
        EXPECT_TRUE(dir.CopyIn(std::string("driver_other\\") + outside::kHostDriverModule));
    }
    Session s;
    s.play = game::Run(dir, o.ini, "--driver-module " + args);
    EXPECT_TRUE(s.play.Ended());
    s.hacks = rec::Parse(dir.Read("hacks_record.txt"));
    if (const auto slot = rec::First(s.hacks, "lookup_slot")) {
        s.originalSlot = static_cast<uint32_t>(slot->Num("value"));
        s.slotAddress = static_cast<uint32_t>(slot->Num("slot"));
    }
    return s;
}

// Whether `line` holds `hex` in either case (a pointer's digits, however the log's printf
// spells them).
bool HoldsHex(std::string line, std::string hex)
{
    for (auto* t : {&line, &hex})
        for (char& c : *t) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return line.find(hex) != std::string::npos;
}

bool IsDriverName(const std::string& given)
{
    return given == "PDDIDX8R.DLL" || given == "pddidx8r.dll";
}

// Both spellings of the driver are answered with the host's recorded handle; the other four get
// what Windows gives them with the cache off; the session line counts what the record shows:
// every lookup went through the redirect (the library was there before the install), the first
// of the driver's filled the cache.
TEST(LaunchFix, TheDriversNameIsAnsweredFromTheCacheAndEveryOtherNameByWindows)
{
    const std::string args = std::string("--frames 4 --hacks-lookup-names ") + kNames;
    const Session off = Play(args, {.ini = "[launcher]\nmodule_cache=0"});
    const Session on = Play(args);
    for (const Session* s : {&off, &on}) {
        ASSERT_EQ(s->Lookups().size(), 4u * 6u);
        ASSERT_NE(s->originalSlot, 0u);
    }
    EXPECT_EQ(off.Line("[launchfix] off ([launcher] module_cache = 0)."), "[launchfix] off ([launcher] module_cache = 0).");
    EXPECT_EQ(off.Line(kOn), "");
    EXPECT_EQ(off.Line(kSession), "") << "no report without the redirect";
    ASSERT_NE(on.Line(kOn), "");
    char slot[16];
    snprintf(slot, sizeof slot, "%08X", on.slotAddress);
    EXPECT_TRUE(HoldsHex(on.Line(kOn), slot)) << on.Line(kOn);

    const auto driver = rec::First(on.play.events, "driver");
    ASSERT_TRUE(driver);
    const auto offLookups = off.Lookups(), onLookups = on.Lookups();
    long driverLookups = 0;
    for (size_t i = 0; i < onLookups.size(); ++i) {
        const rec::Event& l = onLookups[i];
        SCOPED_TRACE(l.line);
        EXPECT_NE(l.Num("slot"), on.originalSlot) << "through the redirect";
        EXPECT_EQ(offLookups[i].Num("slot"), off.originalSlot);
        ASSERT_EQ(l.Get("name"), offLookups[i].Get("name"));
        if (IsDriverName(l.Get("name"))) {
            ++driverLookups;
            EXPECT_EQ(l.Num("module"), driver->Num("module"));
        }
        EXPECT_EQ(l.Num("module") == 0, offLookups[i].Num("module") == 0) << "as Windows answers it";
    }
    EXPECT_EQ(driverLookups, 8);
    char expected[256];
    snprintf(expected, sizeof expected,
             "[launchfix] session: %ld lookup(s) answered from the cache, %ld passed to Windows, 0 cache revalidation "
             "failure(s).",
             driverLookups - 1, static_cast<long>(onLookups.size()) - (driverLookups - 1));
    EXPECT_EQ(on.Line(kSession), expected);
}

// The fault the cache by pointer had: one buffer, reused for every name, named the driver when
// the cache was filled; "d3d9.dll" in it later must get Windows' answer, not the driver's handle.
// The test's own process has d3d9.dll loaded or not as the host has: the oracle is the same
// session with the cache off.
TEST(LaunchFix, AReusedBufferNamingAnotherModuleIsNotAnsweredWithTheDriversHandle)
{
    const std::string args = "--frames 3 --hacks-lookup-buffer --hacks-lookup-names pddidx8r.dll,d3d9.dll,binkw32.dll,pddidx8r";
    const Session off = Play(args, {.ini = "[launcher]\nmodule_cache=0"});
    const Session on = Play(args);
    const auto offLookups = off.Lookups(), onLookups = on.Lookups();
    ASSERT_EQ(onLookups.size(), 12u);
    ASSERT_EQ(offLookups.size(), 12u);
    const auto driver = rec::First(on.play.events, "driver");
    ASSERT_TRUE(driver);
    for (size_t i = 0; i < onLookups.size(); ++i) {
        SCOPED_TRACE(onLookups[i].line);
        const std::string name = onLookups[i].Get("name");
        if (name == "pddidx8r.dll") {
            EXPECT_EQ(onLookups[i].Num("module"), driver->Num("module"));
        } else if (name == "binkw32.dll") {
            // Our own DLL is loaded under that name in the host: its handle, never the driver's.
            EXPECT_NE(onLookups[i].Num("module"), 0u);
            EXPECT_NE(onLookups[i].Num("module"), driver->Num("module"));
        } else if (name == "d3d9.dll") {
            EXPECT_EQ(onLookups[i].Num("module") == 0, offLookups[i].Num("module") == 0);
            EXPECT_NE(onLookups[i].Num("module"), driver->Num("module"));
        }
    }
    EXPECT_EQ(on.Line(kSession),
              "[launchfix] session: 2 lookup(s) answered from the cache, 10 passed to Windows, 0 cache revalidation "
              "failure(s).");
}

// The module behind the cached handle goes: the next lookup finds the header gone, counts one
// revalidation failure and asks Windows (no stale handle); a driver of another build loaded in
// its place is answered with its own handle.
TEST(LaunchFix, AnUnloadedDriverEmptiesTheCacheAndAReloadedOneIsFound)
{
    const Session s = Play("--frames 6 --hacks-lookup --driver-unload 3 --driver-reload 5", {.otherDriver = true});
    const auto drivers = rec::WithTag(s.play.events, "driver");
    ASSERT_EQ(drivers.size(), 2u);
    const auto unload = rec::First(s.play.events, "driver_unload");
    ASSERT_TRUE(unload);
    ASSERT_EQ(unload->Num("still"), 0u) << "the module is gone";
    const auto lookups = s.Lookups();
    ASSERT_EQ(lookups.size(), 6u);
    for (const auto& l : lookups) {
        SCOPED_TRACE(l.line);
        const auto frame = l.Num("frame");
        if (frame < 3) EXPECT_EQ(l.Num("module"), drivers[0].Num("module"));
        else if (frame < 5) EXPECT_EQ(l.Num("module"), 0u);
        else EXPECT_EQ(l.Num("module"), drivers[1].Num("module"));
    }
    // Frame 1 filled, 2 from the cache; 3 failed the check and went to Windows, 4 to Windows;
    // 5 filled again, 6 from the cache.
    EXPECT_EQ(s.Line(kSession),
              "[launchfix] session: 2 lookup(s) answered from the cache, 4 passed to Windows, 1 cache revalidation "
              "failure(s).");
}

// Lookups from a thread of the library's own go through the redirect too.
TEST(LaunchFix, LookupsFromAnotherThreadAreAnsweredAlike)
{
    const Session s = Play("--frames 3 --hacks-lookup --hacks-lookup-thread");
    const auto driver = rec::First(s.play.events, "driver");
    ASSERT_TRUE(driver);
    const auto lookups = s.Lookups();
    ASSERT_EQ(lookups.size(), 3u);
    for (const auto& l : lookups) {
        EXPECT_EQ(l.Num("module"), driver->Num("module")) << l.line;
        EXPECT_NE(l.Num("slot"), s.originalSlot) << l.line;
    }
    EXPECT_EQ(s.Line(kSession),
              "[launchfix] session: 2 lookup(s) answered from the cache, 1 passed to Windows, 0 cache revalidation "
              "failure(s).");
}

// A launcher that comes late is redirected from the fixed-step frame; with the steps off the
// fix never attaches, however long the game runs after the library came.
TEST(LaunchFix, ALateLauncherIsRedirectedInModeBOnly)
{
    const Session b = Play("--frames 3 --hacks-at 2 --hacks-lookup --until \"log:[launchfix] ON\" --wait-deadline-ms 60000");
    ASSERT_NE(b.Line(kOn), "");
    // 80 frames of 20 ms each, played in real time: well past the attempts' second.
    const Session off = Play("--frames 80 --frame-ms 20 --realtime --hacks-at 2 --hacks-lookup", {.ini = "[mode]\nactive=off"});
    EXPECT_EQ(off.Line(kOn), "");
    const auto lookups = off.Lookups();
    ASSERT_EQ(lookups.size(), 79u);
    for (const auto& l : lookups) EXPECT_EQ(l.Num("slot"), off.originalSlot) << l.line;
}

// A slot that holds no code is refused with its line, the slot left as the record has it. (A
// library without the import by name is refused by the import walk, LaunchFixCore's tests.)
TEST(LaunchFix, ASlotThatHoldsNoCodeIsRefusedWithItsLine)
{
    {
        const Session s = Play("--frames 2 --hacks-lookup --hacks-bad-slot");
        const auto bad = rec::First(s.hacks, "bad_slot");
        ASSERT_TRUE(bad);
        char slot[16], tail[160];
        snprintf(slot, sizeof slot, "%08X", static_cast<unsigned>(bad->Num("slot")));
        snprintf(tail, sizeof tail, ") holds %08X, which is not executable code. NOT installed.",
                 static_cast<unsigned>(bad->Num("value")));
        const std::string line = s.Line("[launchfix] Hacks.dll's GetModuleHandleW slot (");
        EXPECT_TRUE(HoldsHex(line, slot)) << line;
        ASSERT_GT(line.size(), strlen(tail));
        EXPECT_EQ(line.substr(line.size() - strlen(tail)), tail) << line;
        EXPECT_EQ(s.Line(kOn), "");
    }
}

}  // namespace
