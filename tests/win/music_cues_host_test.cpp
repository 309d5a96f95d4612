// The found-card cue and the level exit sting in-process, on the host's own code. This binary
// carries the host's layout: OnGameplayFinish (0x4C1D90) with its call of StopLevelMusic
// (0x4CCD60) at 0x4C1DAA, TriggerMusicEvent (0x4CC090) with its readiness call (0x441D80) and
// the event's value (0x4CCFA0), the music update (0x4CC9E0) with its call at 0x4CC9F2, the music
// load (0x4CCA20) with its call of buildEventTables (0x4CD6A0) at 0x4CCA37, the cue picker's call
// of host_rand at 0x55CAE7, and the music event table (0x64EC18). The tests stand where the
// stand-in's own side stands: they load music into the table and hear every event played.
//
// Each test runs in a process of its own (the calls, once rewritten, stay rewritten).
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "gameplay/dovancard.h"
#include "gameplay/exitmusic.h"
#include "gameplay/music_core.h"
#include "host_memory.h"
#include "register_probe.h"
#include "render/fixes/art_fixes.h"
#include "standin/host/music_cues.h"
#include "win_harness.h"

// The entries the rewritten calls lead to.
extern "C" void ExitMusicGameplayFinishDetour();
extern "C" void ExitMusicBuildEventTablesDetour();
extern "C" void ExitMusicUpdateDetour();
extern "C" void DovanCardPickDetour();

namespace {

// The test's own event key: signed characters, those below 'a' shifted within the byte.
uint32_t Key(const std::string& text)
{
    // A rolling hash, h * 31 + byte, which wraps modulo 2^32. "Ab" gives 0x61 * 31 + 0x62 = 3105,
    // the same as "ab". The shift is not limited to capitals: '0' (0x30) counts as 0x50, '_' as
    // 0x7F, and bytes from 0x80 up are negative here, so they are shifted too and wrap within the
    // byte.
    uint32_t h = 0;
    for (char c : text) h = h * 31u + (static_cast<signed char>(c) >= 0x61 ? static_cast<uint8_t>(c) : static_cast<uint8_t>(c + 0x20));
    return h;
}

// Owns the text that the event table's name pointers refer to, so no string here may change once
// SetUp has filled the table.
std::vector<std::string> g_names;

// The music player: +4 the stream playing, +8 the byte the load clears.
struct Player {
    // The offsets must hold in a 32-bit build, since the host's code reads this object by offset:
    // 4 + 4 + 1 + 0x37 bytes make 0x40.
    uint32_t vtable = 0;
    uint32_t stream = 0;
    uint8_t loading = 1;
    uint8_t pad[0x37] = {};
};
// The game flow: +0x28 the music player, +0x48 the finished byte.
struct GameFlow {
    // The filler places the fields: 0x28 bytes, the 4-byte pointer, then 0x1C more bring finished
    // to 0x48.
    uint8_t before[0x28] = {};
    Player* player = nullptr;
    uint8_t middle[0x1C] = {};
    uint8_t finished = 0;
    uint8_t after[7] = {};
};

// What the host's code told the test.
struct Played {
    uint32_t event;
    int32_t value;
    DWORD tick;
};
std::vector<Played> g_played;
std::vector<uint32_t> g_asked;
std::vector<std::string> g_cues;  // the music the next load brings
int g_loads, g_stops, g_updates;
// Both flags are sticky: one call with the wrong player leaves its flag false for the rest of the
// test.
bool g_loadThisOk = true, g_stopPlayerOk = true;
Player* g_expectedPlayer;
// The event whose asking is to fault; -1 matches none of the events used here.
int g_faultOn = -1;

uint32_t __cdecl OnAsked(uint32_t event)
{
    // The write to address 0 raises an access violation inside the host's own TriggerMusicEvent,
    // so the code that called it has to survive a real fault. It comes before the event is
    // recorded.
    if (static_cast<int>(event) == g_faultOn) *reinterpret_cast<volatile int*>(0) = 0;
    g_asked.push_back(event);
    return 1;
}
void __cdecl OnPlayed(uint32_t event, int32_t value)
{
    // A negative value means that the loaded music has no cue for the row, so such an event leaves
    // no entry and g_played holds just what could be heard.
    if (value >= 0) g_played.push_back({event, value, GetTickCount()});
}
// Plays the part of the music load: each row gets the index of the cue whose hash equals the row's
// key, or -1 when there is none. The match goes by key and not by the row's name, so a row whose
// key has been replaced picks up another cue at the next load, and not before. A key of 0 matches
// nothing.
void __cdecl OnLoaded(Player* self, Player* argument)
{
    for (HostMusicRow& row : host_MusicEventTable) {
        row.value = -1;
        for (size_t i = 0; i < g_cues.size(); ++i)
            if (row.key && Key(g_cues[i]) == row.key) row.value = static_cast<int32_t>(i);
    }
    g_loadThisOk = g_loadThisOk && self == g_expectedPlayer && argument == g_expectedPlayer;
    // Each load leaves a different, nonzero stream (0x5001, 0x5002, ...), so a test can tell which
    // one an update worked on.
    self->stream = 0x5000 + static_cast<uint32_t>(++g_loads);
}
void __cdecl OnStreamUpdate(uint32_t, Player*)
{
    ++g_updates;
}
void __cdecl OnStopped(Player* player)
{
    ++g_stops;
    g_stopPlayerOk = g_stopPlayerOk && player == g_expectedPlayer;
}

// The whole log so far: each look closes the log, and the reopened log starts a new file.
std::string LogText()
{
    // Static, because each reopening starts the file anew: the text of earlier looks survives only
    // here. Counts taken from the result therefore cover the whole test, not the time since the
    // last look.
    static std::string whole;
    CloseLog();
    char path[MAX_PATH];
    BuildDataPath(path, sizeof path, "veltra.log");
    // The file is read between closing and reopening: after OpenLog the lines just written would
    // be gone from it.
    whole += harness::ReadFile(path);
    OpenLog(true);
    return whole;
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

uintptr_t CallTarget(uintptr_t site)
{
    // The site must hold a five-byte relative call: one opcode byte, then a signed displacement
    // counted from the next instruction. For the call at 0x4C1DAA to StopLevelMusic the
    // displacement is 0xAFB1: 0x4C1DAF + 0xAFB1 = 0x4CCD60. A negative one works as well, since
    // the 32-bit sum wraps.
    int32_t d;
    memcpy(&d, reinterpret_cast<const void*>(site + 1), 4);
    return site + 5 + static_cast<uint32_t>(d);
}

// Passed to InstallExitMusic as the music event hook's answer that it is installed, so a jump at
// TriggerMusicEvent counts as that hook's own.
bool AlwaysInstalled()
{
    return true;
}

// Music with every row's own name, padded so that each music gives an event another index.
std::vector<std::string> Music(int pad, std::initializer_list<const char*> extra)
{
    // The cue order fixes the values a load gives: row r gets pad + r while it keeps its own key,
    // and the extra names follow at pad + kHostMusicRows. With a pad of 2, row 16 gets 18 and the
    // first extra name 50.
    std::vector<std::string> cues;
    for (int i = 0; i < pad; ++i) cues.push_back("pad" + std::to_string(i));
    for (const std::string& n : g_names) cues.push_back(n);
    for (const char* e : extra) cues.push_back(e);
    return cues;
}

// The fixture builds the host's side anew for a test: table, player, flow, ini and log. Its
// wrappers call the host's functions, and what those do comes back through the On... callbacks
// into the globals above. SetUp does not clear the recording globals, so the tests rely on having
// a process each.
class MusicCues : public testing::Test {
protected:
    void SetUp() override
    {
        // The tests read and patch literal addresses, so a binary linked at another layout has to
        // stop here, before it writes into unrelated code.
        ASSERT_EQ(reinterpret_cast<uint32_t>(host_TriggerMusicEvent), 0x4CC090u);
        ASSERT_EQ(reinterpret_cast<uint32_t>(host_MusicEventTable), 0x64EC18u);
        g_names.assign(kHostMusicRows, "");
        for (int r = 0; r < kHostMusicRows; ++r) g_names[r] = "event" + std::to_string(r);
        // The rows that the card code checks by name take their real names over the made-up ones;
        // InstallDovanCard refuses a table where one of them differs.
        for (const MusicRowText& r : kDovanCardRows) g_names[r.row] = r.name;
        // Filled only after every name is final, because assigning to a string later could move
        // its text and leave the table a dangling pointer.
        for (int r = 0; r < kHostMusicRows; ++r) host_MusicEventTable[r] = {g_names[r].c_str(), Key(g_names[r]), 0};
        flow.player = &player;
        g_expectedPlayer = &player;
        standin_music_calls[0] = reinterpret_cast<void*>(OnAsked);
        standin_music_calls[1] = reinterpret_cast<void*>(OnPlayed);
        standin_music_calls[2] = reinterpret_cast<void*>(OnLoaded);
        standin_music_calls[3] = reinterpret_cast<void*>(OnStreamUpdate);
        standin_music_calls[4] = reinterpret_cast<void*>(OnStopped);
        char path[MAX_PATH];
        GetIniPath(path, sizeof path);
        ASSERT_TRUE(harness::WriteFile(path, "[debug]\r\nlog=1\r\n"));
        // With all names null this call flushes Windows' cached copy of the ini file, so
        // LoadSettings reads what was just written.
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
        LoadSettings();
        OpenLog(true);
        // Set after LoadSettings, so that each test starts with the exit sting (9) on and the card
        // cue (10) off, whatever the settings held.
        SetArtFix(9, 1);
        SetArtFix(10, 0);
    }

    void Load(const std::vector<std::string>& cues)
    {
        // Must come before the call: OnLoaded reads the list while the host's load is still
        // running.
        g_cues = cues;
        reinterpret_cast<void(__cdecl*)(Player*)>(host_LoadMusic)(&player);
    }
    void Finish(bool quit)
    {
        // Cleared so that a test can finish the same flow several times, each time from the
        // unfinished state.
        flow.finished = 0;
        reinterpret_cast<void(__cdecl*)(GameFlow*, uint32_t)>(host_OnGameplayFinish)(&flow, quit ? 1 : 0);
    }
    uint32_t Update()
    {
        return reinterpret_cast<uint32_t(__cdecl*)(Player*)>(host_MusicUpdate)(&player);
    }
    void Event(int e)
    {
        // TriggerMusicEvent takes its event in EAX and the player in EDI, which a plain C call
        // cannot set. The other registers get recognisable patterns, so a hook that fails to
        // restore one shows up below.
        RegisterSet in{}, out{};
        in.eax = static_cast<uint32_t>(e);
        in.edi = reinterpret_cast<uint32_t>(&player);
        in.ebx = 0xB0B0B0B0;
        in.esi = 0x51515151;
        in.ebp = 0xEBEBEBEB;
        CallWithRegisters(host_TriggerMusicEvent, &in, &out);
        EXPECT_EQ(out.ebx, in.ebx);
        EXPECT_EQ(out.esi, in.esi);
        EXPECT_EQ(out.edi, in.edi);
        EXPECT_EQ(out.ebp, in.ebp);
        EXPECT_EQ(out.stackDelta, 0);
    }
    std::vector<uint32_t> PlayedEvents() const
    {
        std::vector<uint32_t> e;
        for (const Played& p : g_played) e.push_back(p.event);
        return e;
    }
    // Updates until the sting's end line; the tick before each update that did not end it and
    // after the one that did.
    void UpdateUntilTheStingEnds(DWORD* lastBefore, DWORD* endedAfter)
    {
        // The prefix matches both endings, "sting done after" and "sting crossfading after".
        // Earlier stings may have left such lines, so the loop waits for the count to rise above
        // this one.
        const int ended = Count(LogText(), "[exitmusic] sting ");
        // Bounds the wait, so a sting that never ends fails the test and does not hang it.
        const DWORD deadline = GetTickCount() + 30000;
        while (GetTickCount() < deadline) {
            // Taken before the update, so it is no later than the time the update itself saw. If
            // that update did not end the sting, this tick must lie before the sting's end, which
            // the callers check against their own start ticks.
            const DWORD before = GetTickCount();
            const size_t played = g_played.size();
            Update();
            if (Count(LogText(), "[exitmusic] sting ") > ended) {
                *endedAfter = GetTickCount();
                return;
            }
            // Checked only for updates that did not end the sting, since the ending one may fire
            // the held event.
            EXPECT_EQ(g_played.size(), played) << "nothing fires before the end";
            *lastBefore = before;
            Sleep(10);
        }
        ADD_FAILURE() << "the sting never ended";
    }

    Player player;
    GameFlow flow;
};

// ---- the exit sting

TEST_F(MusicCues, ExitMusicPlaysTheStingAfterAQuitToTheMenuOnly)
{
    ASSERT_TRUE(InstallExitMusic(nullptr));
    EXPECT_EQ(CallTarget(0x4C1DAA), reinterpret_cast<uintptr_t>(ExitMusicGameplayFinishDetour));
    Load(Music(1, {}));
    Update();
    // A level change: the flag clear, no sting.
    Finish(false);
    Load(Music(2, {}));
    EXPECT_TRUE(g_played.empty());
    // A quit to the menu: nothing until the menu music has loaded, then the sting, event 4,
    // with the new music's value of it.
    Finish(true);
    EXPECT_TRUE(g_played.empty());
    Load(Music(0, {}));
    ASSERT_EQ(PlayedEvents(), (std::vector<uint32_t>{4}));
    // The three loads put event 4 at 5, 6 and now 4, so a value kept from earlier music would
    // differ.
    EXPECT_EQ(g_played[0].value, host_MusicEventTable[4].value);
    EXPECT_EQ(g_stops, 2) << "StopLevelMusic ran at each finish, with the player in ESI";
    EXPECT_TRUE(g_stopPlayerOk);
    EXPECT_TRUE(g_loadThisOk);
    // Switched off: the exit counts as toggle off.
    SetArtFix(9, 0);
    Finish(true);
    Load(Music(0, {}));
    EXPECT_EQ(g_played.size(), 1u);
    ReportExitMusic();
    const std::string log = LogText();
    // The line follows both quits, also the one whose sting the switch kept off; the level change
    // adds none.
    EXPECT_EQ(Count(log, "[exitmusic] music loaded after a gameplay exit - playing the sting"), 2);
    EXPECT_EQ(Count(log, "[exitmusic] 2 gameplay exit(s): sting played 1, toggle off 1; 0 event(s) held until it ended"), 1);
}

TEST_F(MusicCues, ExitMusicDetoursKeepTheHostsRegistersStackAndResults)
{
    ASSERT_TRUE(InstallExitMusic(nullptr));
    Load(Music(0, {}));
    struct Case {
        const char* what;
        const void* fn;
        uint32_t args[2];
    };
    // The order matters: the quit arms the sting, the load after it plays it, and the update runs
    // while it plays. So the registers are checked on the paths where the detours do their work.
    const Case cases[] = {
        {"OnGameplayFinish, quit", host_OnGameplayFinish, {reinterpret_cast<uint32_t>(&flow), 1}},
        {"the music load", host_LoadMusic, {reinterpret_cast<uint32_t>(&player), 0}},
        {"the music update", host_MusicUpdate, {reinterpret_cast<uint32_t>(&player), 0}},
    };
    for (const Case& c : cases) {
        flow.finished = 0;
        // Read before the call, since the load replaces the stream. The update leaves it alone, so
        // its answer can be compared with this value.
        const uint32_t stream = player.stream;
        RegisterSet in{}, out{};
        in.ebx = 0xB0B0B0B0;
        in.esi = 0x51515151;
        in.edi = 0xD1D1D1D1;
        in.ebp = 0xEBEBEBEB;
        in.args[0] = c.args[0];
        in.args[1] = c.args[1];
        CallWithRegisters(c.fn, &in, &out);
        EXPECT_EQ(out.ebx, in.ebx) << c.what;
        EXPECT_EQ(out.esi, in.esi) << c.what;
        EXPECT_EQ(out.edi, in.edi) << c.what;
        EXPECT_EQ(out.ebp, in.ebp) << c.what;
        EXPECT_EQ(out.stackDelta, 0) << c.what;
        if (c.fn == host_MusicUpdate) {
            EXPECT_EQ(out.eax, stream + 1) << "the stream update's answer";
        }
    }
    EXPECT_TRUE(g_loadThisOk) << "buildEventTables had the player in ECX and as its argument";
    EXPECT_TRUE(g_stopPlayerOk);
    EXPECT_EQ(PlayedEvents(), (std::vector<uint32_t>{4})) << "the quit above led to the load's sting";
}

TEST_F(MusicCues, ExitMusicHoldsTheFrontEndEventsAndFiresTheLastAtTheEnd)
{
    ASSERT_TRUE(InstallExitMusic(nullptr));
    Load(Music(1, {}));
    EXPECT_FALSE(ExitMusicHoldEvent(3)) << "no sting plays";
    Finish(true);
    // The sting starts somewhere between this tick and startAfter. The earliest possible end is
    // counted from the first, the latest from the second, so a slow load does not upset the
    // checks.
    const DWORD startBefore = GetTickCount();
    Load(Music(0, {}));
    const DWORD startAfter = GetTickCount();
    ASSERT_EQ(PlayedEvents(), (std::vector<uint32_t>{4}));
    // The hook asks for each: the held ones wait, the others pass.
    const struct {
        int event;
        bool held;
    } asks[] = {{3, true}, {9, true}, {4, false}, {10, true}, {16, false}, {15, true}, {39, true}};
    // Five of the seven are held and 4 and 16 pass, which gives the log counts below. Each held
    // event replaces the one before, so 39, asked last, is the one left to fire.
    for (const auto& a : asks) EXPECT_EQ(ExitMusicHoldEvent(a.event), a.held) << a.event;
    DWORD lastBefore = startAfter, endedAfter = 0;
    UpdateUntilTheStingEnds(&lastBefore, &endedAfter);
    EXPECT_LT(lastBefore, startAfter + kStingMs) << "an update after 3.7 s would have ended it";
    EXPECT_GE(endedAfter, startBefore + kStingMs);
    ASSERT_EQ(PlayedEvents(), (std::vector<uint32_t>{4, 39})) << "only the last held event fires";
    EXPECT_FALSE(ExitMusicHoldEvent(3)) << "the sting is over";
    ReportExitMusic();
    const std::string log = LogText();
    EXPECT_EQ(Count(log, " into the sting - held"), 5);
    EXPECT_EQ(Count(log, " into the sting - passed"), 2);
    EXPECT_EQ(Count(log, "[exitmusic] sting done after "), 1);
    EXPECT_EQ(Count(log, " - firing the held event"), 1);
    EXPECT_EQ(Count(log, "; 5 event(s) held until it ended"), 1);
}

TEST_F(MusicCues, ExitMusicLogsAReloadDuringTheStingAndStartsNoOther)
{
    ASSERT_TRUE(InstallExitMusic(nullptr));
    Load(Music(1, {}));
    Finish(true);
    Load(Music(0, {}));
    ASSERT_EQ(PlayedEvents(), (std::vector<uint32_t>{4}));
    // The first load has used up the exit, so this one only reports that it came during the sting.
    Load(Music(0, {}));
    EXPECT_EQ(PlayedEvents(), (std::vector<uint32_t>{4})) << "no new exit: no new sting";
    EXPECT_TRUE(ExitMusicHoldEvent(10)) << "the running sting goes on";
    ReportExitMusic();
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "[exitmusic] music loaded - WHILE A STING WAS PLAYING (a reload cuts it)"), 1);
    EXPECT_EQ(Count(log, "[exitmusic] 1 gameplay exit(s): sting played 1, toggle off 0; 1 event(s) held"), 1);
}

TEST_F(MusicCues, ExitMusicCrossfadesOnAHeldThreeOnlyWithTheMarker)
{
    ASSERT_TRUE(InstallExitMusic(nullptr));
    host_MusicEventTable[24].key = 0;
    ExitMusicSetCrossfadeKey();
    EXPECT_EQ(host_MusicEventTable[24].key, 0u) << "the host has not hashed its names: later";
    // The row must hold its expected key before it is replaced. From then on the load looks for
    // the marker's name in row 24, whose value tells whether the menu music carries it.
    host_MusicEventTable[24].key = Key("OF_Cryptic_Stash");
    ExitMusicSetCrossfadeKey();
    EXPECT_EQ(host_MusicEventTable[24].key, 0xFE1AF555u);
    EXPECT_EQ(Count(LogText(), "[exitmusic] crossfade marker key installed (before any music load)"), 1);
    // The menu music with the marker: a held 3 ends the sting at 1.6 s.
    Load(Music(1, {}));
    Finish(true);
    const DWORD startBefore = GetTickCount();
    Load(Music(0, {"ZIzid_FE_Crossfade"}));
    const DWORD startAfter = GetTickCount();
    ASSERT_GE(host_MusicEventTable[24].value, 0);
    EXPECT_TRUE(ExitMusicHoldEvent(3));
    DWORD lastBefore = startAfter, endedAfter = 0;
    UpdateUntilTheStingEnds(&lastBefore, &endedAfter);
    EXPECT_LT(lastBefore, startAfter + kStingCrossfadeMs);
    EXPECT_GE(endedAfter, startBefore + kStingCrossfadeMs);
    // Without this upper bound a sting that ran its whole length would also pass the check above.
    EXPECT_LT(endedAfter - startAfter, kStingMs) << "well before the whole sting";
    EXPECT_EQ(PlayedEvents(), (std::vector<uint32_t>{4, 3}));
    EXPECT_EQ(Count(LogText(), "[exitmusic] sting crossfading after "), 1);
    // Menu music without the marker: the same held 3 waits the whole sting.
    Finish(true);
    // Taken before the load, so the new sting cannot have started earlier and the bound again +
    // kStingMs is a true minimum.
    const DWORD again = GetTickCount();
    Load(Music(0, {}));
    // Row 24 no longer answers to its own name, so without the marker the load leaves it at -1.
    EXPECT_LT(host_MusicEventTable[24].value, 0);
    EXPECT_TRUE(ExitMusicHoldEvent(3));
    lastBefore = GetTickCount();
    UpdateUntilTheStingEnds(&lastBefore, &endedAfter);
    EXPECT_GE(endedAfter, again + kStingMs);
    EXPECT_EQ(Count(LogText(), "[exitmusic] sting done after "), 1);
}

TEST_F(MusicCues, ExitMusicStandsDownWhenTheHostsMusicCodeFaults)
{
    ASSERT_TRUE(InstallExitMusic(nullptr));
    Load(Music(1, {}));
    g_faultOn = 4;
    Finish(true);
    Load(Music(0, {}));
    EXPECT_FALSE(IsExitMusicInstalled());
    EXPECT_FALSE(ExitMusicHoldEvent(3)) << "no sting stands after the fault";
    // The fault is taken away, so the silence after the second quit can only come from having
    // stood down.
    g_faultOn = -1;
    Finish(true);
    Load(Music(0, {}));
    EXPECT_TRUE(g_played.empty());
    ReportExitMusic();
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "[exitmusic] TriggerMusicEvent faulted - standing down"), 1);
    // Both quits are counted: the first ended in the fault and is neither played nor off, the
    // second counts as toggle off.
    EXPECT_EQ(Count(log, "[exitmusic] 2 gameplay exit(s): sting played 0, toggle off 1;"), 1);
}

TEST_F(MusicCues, ExitMusicLeavesEveryCallAsItWasWhenAnySiteDiffers)
{
    struct Case {
        const char* what;
        uintptr_t at;
        uint8_t byte;
    };
    const Case cases[] = {
        {"OnGameplayFinish's call", 0x4C1DA9, 0x2C},
        {"OnGameplayFinish's entry", 0x4C1D98, 0x85},
        {"the music load", 0x4CCA32, 0x53},
        {"StopLevelMusic", 0x4CCD61, 0xB9},
        {"TriggerMusicEvent's entry", 0x4CC093, 0x89},
        {"its readiness call", 0x4CC09A, 0x85},
        {"the music update", 0x4CC9EC, 0x09},
        {"the load's call moved", 0x4CCA39, 0x05},
        {"the update's call moved", 0x4CC9F3, 0x09},
        {"the finish's call moved", 0x4C1DAB, 0xB5},
        {"another module's jump at TriggerMusicEvent", 0x4CC090, 0xE9},
    };
    const uintptr_t calls[] = {0x4C1DAA, 0x4CCA37, 0x4CC9F2};
    for (const Case& c : cases) {
        const uint8_t was = *reinterpret_cast<const uint8_t*>(c.at);
        hostmem::PutCode(c.at, &c.byte, 1);
        // Read after the byte is changed, because three of the cases alter a call's own
        // displacement. Compared with the untouched code, those would look as if the install had
        // written there.
        const std::vector<uint8_t> before[3] = {hostmem::BytesAt(calls[0], 5), hostmem::BytesAt(calls[1], 5), hostmem::BytesAt(calls[2], 5)};
        EXPECT_FALSE(InstallExitMusic(nullptr)) << c.what;
        // All three calls are compared for every case: a mismatch at one site must keep the others
        // from being rewritten too.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(hostmem::BytesAt(calls[i], 5), before[i]) << c.what;
        hostmem::PutCode(c.at, &was, 1);
    }
    EXPECT_EQ(Count(LogText(), "[exitmusic] music sites not recognised - level exit music stays off"),
              static_cast<int>(sizeof cases / sizeof cases[0]));
    // The music event hook's own jump there is no stranger's.
    const uint8_t jump = 0xE9;
    // The same byte was refused in the last case above, with no hook to ask. Only the opcode is in
    // place here, so TriggerMusicEvent must not be run after this.
    hostmem::PutCode(0x4CC090, &jump, 1);
    EXPECT_TRUE(InstallExitMusic(AlwaysInstalled));
    EXPECT_EQ(CallTarget(0x4CCA37), reinterpret_cast<uintptr_t>(ExitMusicBuildEventTablesDetour));
    EXPECT_EQ(CallTarget(0x4CC9F2), reinterpret_cast<uintptr_t>(ExitMusicUpdateDetour));
}

// ---- the found-card cue

TEST_F(MusicCues, DovanCardPutsTheCardCueIntoTheFoundCardRowWhileItsSwitchIsOn)
{
    for (HostMusicRow& row : host_MusicEventTable) row.key = 0;  // not hashed yet
    ASSERT_TRUE(InstallDovanCard());
    // While the row's key is still 0 this changes nothing, so it can be called again until the
    // host has hashed its names.
    DovanCardSetNameKey();
    EXPECT_EQ(host_MusicEventTable[25].key, 0u);
    for (int r = 0; r < kHostMusicRows; ++r) host_MusicEventTable[r].key = Key(g_names[r]);
    DovanCardSetNameKey();
    // Row 25 now looks for the card cue in place of OF_Observatory. The next load puts the cue's
    // index into row 25, and the tick copies it into row 16.
    EXPECT_EQ(host_MusicEventTable[25].key, 0x60011F2Eu);
    SetArtFix(10, 1);
    Load(Music(2, {"OF_found_card_dovan"}));
    // 18 and 50: the row's own cue, and the extra name behind the two pads and all the rows'
    // names.
    const int32_t retail = 2 + 16, dovan = 2 + kHostMusicRows;
    ASSERT_EQ(host_MusicEventTable[16].value, retail);
    TickDovanCard();
    EXPECT_EQ(host_MusicEventTable[16].value, dovan);
    Event(16);
    // Off: the retail index on the next frame.
    SetArtFix(10, 0);
    TickDovanCard();
    EXPECT_EQ(host_MusicEventTable[16].value, retail);
    Event(16);
    // On again, and a reload that puts row 16 back: applied again.
    SetArtFix(10, 1);
    TickDovanCard();
    Load(Music(3, {"OF_found_card_dovan"}));
    EXPECT_EQ(host_MusicEventTable[16].value, 3 + 16);
    TickDovanCard();
    EXPECT_EQ(host_MusicEventTable[16].value, 3 + kHostMusicRows);
    // A level whose music lacks the cue: row 16 as the host has it, one line.
    Load(Music(4, {}));
    TickDovanCard();
    TickDovanCard();
    EXPECT_EQ(host_MusicEventTable[16].value, 4 + 16);
    ASSERT_EQ(g_played.size(), 2u);
    EXPECT_EQ(g_played[0].value, dovan);
    EXPECT_EQ(g_played[1].value, retail);
    ReportDovanCard();
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "[dovancard] name key installed (before any music load)"), 1);
    EXPECT_EQ(Count(log, "- off (toggle)"), 1);
    // The third application, after the reload, has the indices 51 and 19 and so does not match
    // this text, though it is among the 3 applied below.
    EXPECT_EQ(Count(log, "[dovancard] level music has OF_found_card_dovan (event 50, retail found-card event 18) - on"), 2)
        << "at the first frame and on again";
    EXPECT_EQ(Count(log, "[dovancard] this level's music has no OF_found_card_dovan - retail card cue"), 1);
    EXPECT_EQ(Count(log, "[dovancard] applied 3 time(s) this session"), 1);
}

TEST_F(MusicCues, DovanCardKeyedAfterALoadActsFromTheNextLoad)
{
    ASSERT_TRUE(InstallDovanCard());
    SetArtFix(10, 1);
    Load(Music(2, {"OF_found_card_dovan"}));
    // The key changes but row 25 keeps the value from the load before, 2 + 25 = 27. Copying that
    // into row 16 would play the wrong cue for a found card, so the tick has to wait for a load
    // made with the new key.
    DovanCardSetNameKey();
    TickDovanCard();
    EXPECT_EQ(host_MusicEventTable[16].value, 2 + 16) << "row 25 still holds OF_Observatory's cue";
    Load(Music(2, {"OF_found_card_dovan"}));
    TickDovanCard();
    EXPECT_EQ(host_MusicEventTable[16].value, 2 + kHostMusicRows);
    EXPECT_EQ(Count(LogText(), "[dovancard] name key installed (after a music load - from the next one)"), 1);
}

TEST_F(MusicCues, DovanCardLeavesTheMusicAloneWhenTheTableOrTheKeyIsNotTheHosts)
{
    host_MusicEventTable[17].name = "OF_time_in";
    EXPECT_FALSE(InstallDovanCard());
    host_MusicEventTable[17].name = g_names[17].c_str();
    // After a refused install this must not touch the key, even though the table's names are right
    // again.
    DovanCardSetNameKey();
    EXPECT_EQ(host_MusicEventTable[25].key, Key("OF_Observatory"));
    EXPECT_EQ(Count(LogText(), "[dovancard] music event table not recognised at 0064EC18 - Dovan's card music stays off"), 1);
    ASSERT_TRUE(InstallDovanCard());
    host_MusicEventTable[25].key = 0x12345678;
    DovanCardSetNameKey();
    // The second call shows that the standing down is remembered: the line is counted once below.
    DovanCardSetNameKey();
    EXPECT_EQ(host_MusicEventTable[25].key, 0x12345678u);
    EXPECT_EQ(Count(LogText(), "[dovancard] OF_Observatory key 12345678 is not the expected CFCAFC92 - key hash differs; standing down"), 1);
}

TEST_F(MusicCues, DovanCardLogsEachPickAndKeepsThePickersRegisters)
{
    ASSERT_TRUE(InstallDovanCard());
    EXPECT_EQ(CallTarget(0x55CAE7), reinterpret_cast<uintptr_t>(DovanCardPickDetour));
    std::vector<uint32_t> picks;
    // Pools of 6 and 4 are logged and the pool of 5 is not; 6 comes twice to show that each pick
    // gets its own line.
    for (uint32_t n : {6u, 4u, 6u, 5u}) {
        RegisterSet in{}, out{};
        in.ebx = 0xB0B0B0B0;
        in.esi = 0x51515151;
        in.edi = 0xD1D1D1D1;
        in.ebp = 0xEBEBEBEB;
        in.args[0] = n;
        CallWithRegisters(host_MusicPick, &in, &out);
        EXPECT_EQ(out.esi, in.esi);
        EXPECT_EQ(out.edi, in.edi);
        EXPECT_EQ(out.ebx, in.ebx);
        EXPECT_EQ(out.ebp, in.ebp);
        EXPECT_LT(out.eax, n);
        picks.push_back(out.eax);
    }
    const std::string log = LogText();
    // The picks are random, so both picks from the pool of 6 may give the same result, and then
    // the same text stands in the log twice.
    EXPECT_EQ(Count(log, "[dovancard] music pick: 1 of 6 -> " + std::to_string(picks[0])), picks[2] == picks[0] ? 2 : 1);
    EXPECT_EQ(Count(log, "[dovancard] music pick: 1 of 4 -> " + std::to_string(picks[1]) + " (rand "), 1);
    EXPECT_EQ(Count(log, "[dovancard] music pick: 1 of 5"), 0) << "other pools are not counted";
    EXPECT_EQ(Count(log, "[dovancard] music pick: "), 3);
}

}  // namespace
