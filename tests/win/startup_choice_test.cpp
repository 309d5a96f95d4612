// The start-up choice in the stand-in host, with the real binkw32.dll: the remembered answers,
// the host held at its GetVersionExA call while the early installs and the Direct3D set-up go
// in, and the import slot's refusals.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bink_standin.h"
#include "record.h"
#include "record_checks.h"
#include "win_harness.h"

namespace {

constexpr char kInstalledLine[] = "Mode B WPM::Update detour installed; runtime mode=2.";
constexpr char kHeldPrefix[] = "[launch] the game was held ";

struct Session {
    harness::RunResult run;
    std::vector<rec::Event> events;
    std::vector<std::string> log;

    // The index of the first log line starting with `prefix`, or -1.
    long Find(const std::string& prefix) const
    {
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
        return -1;
    }
    bool Has(const std::string& prefix) const { return Find(prefix) >= 0; }
    // The index of the record's first line with this tag, or -1.
    long At(const std::string& tag) const
    {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].tag == tag) return static_cast<long>(i);
        return -1;
    }
};

Session Play(harness::GameDir& dir, const std::string& ini, const std::string& args)
{
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\n" + ini));
    Session s;
    // The install may take a loaded machine long: the host waits for it up to a minute.
    s.run = dir.RunHost("--wait-deadline-ms 60000 " + args, 100000);
    EXPECT_TRUE(s.run.started);
    EXPECT_FALSE(s.run.timedOut);
    EXPECT_EQ(s.run.exitCode, 0u);
    s.events = rec::Parse(dir.HostRecord());
    EXPECT_TRUE(rec::First(s.events, "end")) << "the host did not play its frames";
    EXPECT_TRUE(rec::WaitedForTheDll(s.events));
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    return s;
}

std::string Pointer(unsigned long long value)
{
    char text[32];
    snprintf(text, sizeof text, "%p", reinterpret_cast<void*>(static_cast<uintptr_t>(value)));
    return text;
}

// The fault this mends: a host that opens its window and draws while another thread is inside
// Direct3D's set-up hung under Wine, so sessions ran without the Direct3D hooks or opened their
// window late. Held at its start-up call until the set-up is done, the host opens its window
// and draws with the hooks on.
TEST(StartupHold, ARememberedChoiceHoldsTheHostUntilTheDirect3DSetUpIsDone)
{
    harness::GameDir dir;
    auto s = Play(dir, "[launch]\nstartup = mod\n",
                  "--frames 20 --render d3d8 --wait \"log:Mode B WPM::Update detour installed\"");
    EXPECT_TRUE(s.Has("[launch] remembered choice ([launch] startup = mod): Veltra."));
    const long held = s.Find(kHeldPrefix);
    ASSERT_GE(held, 0) << "no held line";
    // the set-up's throw-away devices came before the host went on
    const long setUp = s.Find("[gfx] d3d8 hooked ");
    ASSERT_GE(setUp, 0);
    EXPECT_LT(setUp, held);
    // the host's own record: it was kept in its one call at least as long as the log says, and
    // opened its window only after the call returned
    const auto calls = rec::WithTag(s.events, "getversion");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(rec::HasFields(calls[0], {"held_ms", "ok"}));
    EXPECT_EQ(calls[0].Get("ok"), "1");
    unsigned long loggedMs = 0;
    ASSERT_EQ(sscanf(s.log[static_cast<size_t>(held)].c_str(), "[launch] the game was held %lu ms", &loggedMs), 1);
    EXPECT_GE(std::stod(calls[0].Get("held_ms")) + 1.0, static_cast<double>(loggedMs));
    EXPECT_LT(s.At("getversion"), s.At("window"));
}

TEST(StartupHold, WithoutTheDirect3DHooksARememberedChoiceHoldsNothing)
{
    harness::GameDir dir;
    auto s = Play(dir, "[launch]\nstartup=1\n[gfx]\nd3d_hooks=0\n",
                  "--frames 5 --no-window --wait \"log:Mode B WPM::Update detour installed\"");
    EXPECT_TRUE(s.Has("[launch] remembered choice ([launch] startup = 1): Veltra."));
    EXPECT_TRUE(s.Has(kInstalledLine));
    EXPECT_FALSE(s.Has("[launch] the game was held")) << "held without a reason";
    EXPECT_FALSE(s.Has("[launch] after the prompt"));
}

// The game as shipped: nothing is installed, the master switch goes off in the file, and the
// video library still works.
TEST(StartupChoice, TheGameAsShippedInstallsNothingAndSwitchesTheArtOff)
{
    harness::GameDir dir;
    auto s = Play(dir, "[launch]\nstartup=Original ; as it came\n[art]\nmaster_off=0\n",
                  "--frames 5 --no-window --wait \"log:[launch] remembered\"");
    EXPECT_TRUE(s.Has(
        "[launch] remembered choice ([launch] startup = Original): the original game - nothing installed this session."));
    for (const auto& l : s.log) {
        EXPECT_EQ(l.find("[hooks]"), std::string::npos) << l;
        EXPECT_EQ(l.find("InstallInlineHook"), std::string::npos) << l;
        EXPECT_EQ(l.find("Mode B"), std::string::npos) << l;
    }
    EXPECT_FALSE(s.Has("[launch] the game was held"));
    char value[8] = "";
    GetPrivateProfileStringA("art", "master_off", "", value, sizeof value, dir.File("veltra.ini").c_str());
    EXPECT_STREQ(value, "1");
    auto bink = rec::First(s.events, "bink");
    ASSERT_TRUE(rec::HasFields(bink, {"result"}));
    EXPECT_EQ(bink->Num("result"), StandinBinkResult(53));
}

// The choice of the extension puts the master switch back on.
TEST(StartupChoice, TheExtensionSwitchesTheArtBackOn)
{
    harness::GameDir dir;
    auto s = Play(dir, "[launch]\nstartup=vanilla+\n[art]\nmaster_off=1\n",
                  "--frames 5 --no-window --wait \"log:Mode B WPM::Update detour installed\"");
    EXPECT_TRUE(s.Has("[launch] remembered choice ([launch] startup = vanilla+): Veltra."));
    char value[8] = "";
    GetPrivateProfileStringA("art", "master_off", "", value, sizeof value, dir.File("veltra.ini").c_str());
    EXPECT_STREQ(value, "0");
}

// The slot is put back at the first call: the second one goes straight to the system.
TEST(StartupChoice, AHostCallingTwiceReachesTheDetourOnce)
{
    harness::GameDir dir;
    auto s = Play(dir, "[launch]\nstartup=mod\n",
                  "--frames 5 --no-window --getversion-calls 2 --wait \"log:Mode B WPM::Update detour installed\"");
    auto slots = rec::First(s.events, "slots");
    ASSERT_TRUE(rec::HasFields(slots, {"real_GetVersionExA"}));
    const auto calls = rec::WithTag(s.events, "getversion");
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& c : calls) ASSERT_TRUE(rec::HasFields(c, {"slot", "ok"}));
    EXPECT_NE(calls[0].Num("slot"), slots->Num("real_GetVersionExA")) << "the first call went past the detour";
    EXPECT_EQ(calls[1].Num("slot"), slots->Num("real_GetVersionExA"));
    EXPECT_EQ(calls[0].Get("ok"), "1");
    EXPECT_EQ(calls[1].Get("ok"), "1");
    EXPECT_EQ(std::count_if(s.log.begin(), s.log.end(),
                            [](const std::string& l) { return l.rfind("[launch] remembered choice", 0) == 0; }),
              1);
}

// A compatibility shim in the slot: it is what the host called, so it is what the detour calls
// and what goes back; the note names both addresses.
TEST(StartupChoice, AShimInTheSlotIsNotedAndKept)
{
    harness::GameDir dir;
    auto s = Play(dir, "[launch]\nstartup=mod\n",
                  "--frames 5 --no-window --getversion-calls 2 --getversion-shim --wait \"log:Mode B WPM::Update "
                  "detour installed\"");
    auto slots = rec::First(s.events, "slots");
    ASSERT_TRUE(rec::HasFields(slots, {"shim", "real_GetVersionExA", "GetVersionExA"}));
    EXPECT_EQ(slots->Num("GetVersionExA"), slots->Num("shim"));
    EXPECT_TRUE(s.Has("[launch] note: slot bound to " + Pointer(slots->Num("shim")) + ", not kernel32 " +
                      Pointer(slots->Num("real_GetVersionExA")) + " (shim?)."));
    EXPECT_TRUE(s.Has("[launch] remembered choice ([launch] startup = mod): Veltra."));
    const auto calls = rec::WithTag(s.events, "getversion");
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_TRUE(rec::HasFields(calls[1], {"slot", "ok"}));
    EXPECT_EQ(calls[1].Num("slot"), slots->Num("shim")) << "the shim is what goes back";
    EXPECT_EQ(calls[1].Get("ok"), "1");
    EXPECT_TRUE(s.Has(kInstalledLine));
}

// A host that never makes the call gets the extension, without prompt, after 10 s; the slot
// is put back by the init thread.
TEST(StartupChoice, AHostThatNeverCallsGetsTheExtensionAfterTenSeconds)
{
    harness::GameDir dir;
    // The Direct3D set-up is not what is tested, and on a loaded machine it can take longer than
    // the host's deadline leaves after the 10 s.
    auto s = Play(dir, "[gfx]\nd3d_hooks=0\n",
                  "--frames 5 --no-window --getversion-calls 0 --wait \"log:Mode B WPM::Update detour installed\"");
    const long never = s.Find("[launch] the game never reached its startup call in 10 s - no prompt, starting with Veltra.");
    ASSERT_GE(never, 0);
    EXPECT_LT(never, s.Find(kInstalledLine));
    EXPECT_TRUE(s.Has("[launch] : Veltra."));
    auto wait = rec::First(s.events, "wait");
    ASSERT_TRUE(rec::HasFields(wait, {"ms"}));
    EXPECT_GE(wait->Num("ms"), 9900u) << "the extension came before the 10 s";
}

// A remembered choice of the extension shows nothing at the start: the update check runs in the
// background instead (the updater hidden), and a newer version becomes the main-menu notice over
// the game window once the host has stood at its front end.
TEST(StartupChoice, ARememberedExtensionChecksInTheBackgroundAndTellsOnTheMainMenu)
{
    harness::GameDir dir;
    ASSERT_TRUE(dir.CopyIn("Veltra Updater.exe"));
    ASSERT_TRUE(dir.Write("updater_scenario.txt", "write=status=newer\nwrite=version=1.3.0\n"));
    auto s = Play(dir, harness::kNoDirect3DHooks,
                  "--frames 3 --wait \"log:[update] version 1.3.0 is available - notice shown on the main menu\"");
    EXPECT_TRUE(s.Has("[launch] remembered choice ([launch] startup = mod): Veltra."));
    EXPECT_TRUE(s.Has("[update] version 1.3.0 is available - notice shown on the main menu (the start-up prompt was skipped)."));
    int hidden = 0, shown = 0;
    for (const auto& l : rec::Lines(dir.Read("updater_record.txt"))) {
        hidden += l.rfind("run pid=", 0) == 0 && l.find(" hidden=1") != std::string::npos;
        shown += l.rfind("run pid=", 0) == 0 && l.find(" hidden=0") != std::string::npos;
    }
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(shown, 0);
}

// The slot's refusals leave it as it was, with the reason, and the extension starts.
struct RefusalCase {
    const char* name;
    const char* host;
    const char* args;
    const char* note;  // "%p": the slot's value
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class StartupRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(StartupRefusal, LeavesTheSlotAsItWasAndStartsTheExtension)
{
    const auto& c = GetParam();
    harness::GameDir dir(harness::GameDir::Files{.host = c.host});
    auto s = Play(dir, "", std::string("--frames 5 --no-window --wait \"log:[launch] startup prompt unavailable\" ") + c.args);
    auto slots = rec::First(s.events, "slots");
    auto after = rec::First(s.events, "slot_after_load");
    ASSERT_TRUE(rec::HasFields(slots, {"GetVersionExA"}));
    ASSERT_TRUE(rec::HasFields(after, {"GetVersionExA"}));
    EXPECT_EQ(after->Num("GetVersionExA"), slots->Num("GetVersionExA"));
    std::string note = c.note;
    if (auto at = note.find("%p"); at != std::string::npos) note.replace(at, 2, Pointer(slots->Num("GetVersionExA")));
    EXPECT_TRUE(s.Has("[launch] startup prompt unavailable (" + note + ") - starting with Veltra."));
    EXPECT_FALSE(s.Has("[launch] the game never reached"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupRefusal,
    testing::Values(RefusalCase{"APointerToData", "Quorbell.exe", "--getversion-slot-data", "import slot holds %p, not live code"},
                    RefusalCase{"TheRebasedHost", "Quorbell_rebased.exe", "", "unexpected image base"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
