// The EAX listener emulation and the console reverb on Wine's DirectSound. Wine has no sound
// card here: the tests' HOME holds an .asoundrc whose default device is ALSA's file plugin over
// the null device, so that everything a process plays lands in one WAV file, the tap (48 kHz,
// stereo, 32-bit float samples under a header that calls them PCM; its sizes are 0, so it is
// read to its end). The null device drains faster than real time (about 3.6 times), so the
// scenarios count the tap's samples: the stand-in's frames each last 20 ms of tapped sound.
// One tap serves every test of this binary: they hold one lock (tests/win/CMakeLists.txt).
//
// In-process: the CoCreateInstance slot of this binary's host layout, the probe answered in
// software with our listener, the clip voices' tracking and removal, and the method-table write
// on a page of running code. Scenarios: the stand-in host with the DLL, its rooms, clips and
// fade gain, the tail in the tap measured against the room's numbers.
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gameplay/eax.h"
#include "gameplay/reverb.h"
#include "host_memory.h"
#include "host_sound.h"
#include "record.h"
#include "win_harness.h"

namespace {

// ---- the tap
std::string TapPath()
{
    std::string p = "Z:" VELTRA_AUDIO_HOME "/tap.wav";
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

struct Tap {
    std::vector<float> left, right;
    size_t Frames() const { return left.size(); }
};

Tap ReadTap()
{
    Tap t;
    const std::string bytes = harness::ReadFile(TapPath());
    const size_t data = bytes.find("data");
    if (data == std::string::npos) return t;
    for (size_t at = data + 8; at + 8 <= bytes.size(); at += 8) {
        float l, r;
        std::memcpy(&l, &bytes[at], 4);
        std::memcpy(&r, &bytes[at + 4], 4);
        t.left.push_back(l);
        t.right.push_back(r);
    }
    return t;
}

constexpr size_t kWindow = 960;  // 20 ms at 48 kHz

double LevelDb(const Tap& t, size_t from, size_t count)
{
    double e = 0;
    size_t n = 0;
    for (size_t i = from; i < from + count && i < t.Frames(); ++i, ++n)
        e += static_cast<double>(t.left[i]) * t.left[i] + static_cast<double>(t.right[i]) * t.right[i];
    if (!n || e <= 0) return -300.0;
    return 10.0 * std::log10(e / (2.0 * n));
}

// The send's level alone: the dry clip is mono, alike on both sides, so the difference of the
// sides holds nothing of it, only the send, whose sides differ. However much of the burst a
// mixer period that came late spread over the tail, it is not counted as the send's.
double SideLevelDb(const Tap& t, size_t from, size_t count)
{
    double e = 0;
    size_t n = 0;
    for (size_t i = from; i < from + count && i < t.Frames(); ++i, ++n) {
        const double side = static_cast<double>(t.left[i]) - t.right[i];
        e += side * side;
    }
    if (!n || e <= 0) return -300.0;
    return 10.0 * std::log10(e / n);
}

// The frames of [from, to) in the send's own time. A refill that came late leaves exact silence
// on both sides (the thread clears the buffer beyond its block), and the reverb renders only
// what it writes, so its clock stood still meanwhile: the tail's time is the tap's less those
// stretches, which on a machine loaded far beyond its cores add up to seconds. Runs of exact
// silence of 1 ms or more are taken out; the send's own sound is never that quiet where the
// tests read it (16-bit samples, within 70 dB of full scale).
Tap SendTime(const Tap& t, size_t from, size_t to)
{
    constexpr size_t kGapFrames = 48;
    Tap out;
    to = std::min(to, t.Frames());
    size_t silent = 0;  // the run of silence before i, not yet kept
    for (size_t i = from; i <= to; ++i) {
        if (i < to && t.left[i] == 0.0f && t.right[i] == 0.0f) {
            ++silent;
            continue;
        }
        if (silent < kGapFrames)
            for (size_t k = i - silent; k < i; ++k) out.left.push_back(t.left[k]), out.right.push_back(t.right[k]);
        silent = 0;
        if (i < to) out.left.push_back(t.left[i]), out.right.push_back(t.right[i]);
    }
    return out;
}

// The dry burst: the first sample above -26 dBFS.
size_t Onset(const Tap& t)
{
    for (size_t i = 0; i < t.Frames(); ++i)
        if (std::fabs(t.left[i]) > 0.05f) return i;
    return SIZE_MAX;
}

// The send's first sample: the dry clip is mono, alike on both sides; the send is not.
size_t WetOnset(const Tap& t, size_t from)
{
    for (size_t i = from; i < t.Frames(); ++i)
        if (std::fabs(t.left[i] - t.right[i]) > 1e-4f) return i;
    return SIZE_MAX;
}

double PeakAfter(const Tap& t, size_t from)
{
    double peak = 0;
    for (size_t i = from; i < t.Frames(); ++i) peak = std::max({peak, std::fabs(double(t.left[i])), std::fabs(double(t.right[i]))});
    return peak;
}

// The tail's fall in dB a second: the levels of its 20 ms windows from `from` (the burst's end),
// each taken as the loudest of the five around it (a gap of silence shorter than SendTime takes
// out is never a louder window), fitted by least squares between 5 and 35 dB below the tail's
// peak.
double DecayDbPerSecond(const Tap& t, size_t from, double* peakDb = nullptr)
{
    std::vector<double> level;
    for (size_t at = from; at + kWindow <= t.Frames(); at += kWindow) level.push_back(LevelDb(t, at, kWindow));
    std::vector<double> env(level.size());
    for (size_t i = 0; i < level.size(); ++i) {
        double m = -300;
        for (size_t j = i >= 2 ? i - 2 : 0; j <= i + 2 && j < level.size(); ++j) m = std::max(m, level[j]);
        env[i] = m;
    }
    size_t top = 0;
    for (size_t i = 0; i < env.size(); ++i)
        if (env[i] > env[top]) top = i;
    if (peakDb) *peakDb = env.empty() ? -300 : env[top];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (size_t i = top; i < env.size(); ++i) {
        if (env[i] > env[top] - 5) continue;
        if (env[i] < env[top] - 35) break;
        const double x = i * 0.020;
        sx += x, sy += env[i], sxx += x * x, sxy += x * env[i];
        ++n;
    }
    if (n < 3) return 0.0;
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// The most a 20 ms window of the tail rises above the loudest of the five before it, from the
// tail's peak on: a send whose late refill replayed the buffer's previous loop rises by tens of
// decibels; a late refill that left silence does not rise at all. Windows from `from`.
double LargestRise(const Tap& t, size_t from)
{
    std::vector<double> level;
    for (size_t at = from; at + kWindow <= t.Frames(); at += kWindow) level.push_back(LevelDb(t, at, kWindow));
    size_t top = 0;
    for (size_t i = 0; i < level.size(); ++i)
        if (level[i] > level[top]) top = i;
    double rise = -300;
    for (size_t i = top + 5; i < level.size(); ++i) {
        const double before = *std::max_element(level.begin() + static_cast<long>(i) - 5, level.begin() + static_cast<long>(i));
        // After a stretch of silence (a refill that came late) the tail resumes where it is.
        if (level[i] < -100 || before < -100) continue;
        rise = std::max(rise, level[i] - before);
    }
    return rise;
}

// ---- the scenarios
struct Session {
    std::vector<rec::Event> record;
    std::vector<std::string> log;
    Tap tap;
    std::string reportLine;
};

std::string SessionLine(const std::vector<std::string>& log)
{
    for (const std::string& l : log)
        if (l.rfind("[eax] session:", 0) == 0) return l;
    return "";
}

unsigned long Figure(const std::string& line, const std::string& before)
{
    const size_t at = line.find(before);
    return at == std::string::npos ? 0xFFFFFFFFul : strtoul(line.c_str() + at + before.size(), nullptr, 10);
}

// Plays one session; again (six times at most) while its report shows underruns, after which
// the send has skipped a stretch of its sound (a fresh clone's whole run on 15 cores had them in
// three plays in a row). With `expectReverb` its first frame waits until the send plays.
Session Play(const std::string& ini, const std::string& args, bool expectReverb = true)
{
    Session s;
    for (int attempt = 0; attempt < 6; ++attempt) {
        harness::GameDir game;
        game.Write("veltra.ini", ini);
        DeleteFileA(TapPath().c_str());
        // The first frame waits for the send to be playing.
        const std::string wait = expectReverb ? " --wait \"log:[eax] reverb running\"" : "";
        const harness::RunResult r = game.RunHost("--no-window --audio --audio-tap " + TapPath() +
                                                  " --audio-frame-ms 20 --wait-deadline-ms 60000" + wait + " " + args);
        EXPECT_TRUE(r.started && !r.timedOut) << args;
        s.record = rec::Parse(game.Read("quorbell_record.txt"));
        s.log = rec::LogTexts(game.Read("veltra.log"));
        s.tap = ReadTap();
        s.reportLine = SessionLine(s.log);
        if (!expectReverb || Figure(s.reportLine, "us per working block, ") == 0) break;
    }
    return s;
}

bool DeviceMade(const Session& s)
{
    auto d = rec::First(s.record, "audio_device");
    return d && d->Num("made") == 1;
}

constexpr char kIni[] = "[launch]\nstartup=mod\n[gfx]\nd3d_hooks=0\n[debug]\nlog=1\n";
// A 250 Hz burst of 20 ms in a one-second clip, played 50 frames (1 s of sound) after its room.
std::string Burst(const std::string& room, int frames = 200)
{
    return "--frames " + std::to_string(frames) + " --fade 1:1.0 --room 2:" + room +
           " --clip 3:1:16:1:22050:1000:burst --play 53:1";
}

TEST(EaxScenario, ABurstInARoomLeavesATailThatFallsSixtyDecibelsInTheRoomsDecayTime)
{
    double slopes[2];
    const float decays[2] = {1.49f, 4.0f};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(decays[k]);
        char room[64];
        snprintf(room, sizeof room, "-1000,%.2f", decays[k]);
        const Session s = Play(kIni, Burst(room, k ? 260 : 200));
        ASSERT_TRUE(DeviceMade(s));
        const size_t onset = Onset(s.tap);
        ASSERT_NE(onset, SIZE_MAX) << "no dry burst in the tap";
        // The dry burst is there at its level (0.5 of full scale, mono on both sides).
        EXPECT_GT(LevelDb(s.tap, onset, kWindow), -12.0);
        // The send starts no earlier than the room's reflections delay (7 ms).
        const size_t wet = WetOnset(s.tap, onset);
        ASSERT_NE(wet, SIZE_MAX) << "no tail";
        EXPECT_GE(wet - onset, static_cast<size_t>(0.007 * 48000));
        // The tail from the burst's end, in the reverb's own time.
        const Tap tail = SendTime(s.tap, onset + kWindow, s.tap.Frames());
        double peak = 0;
        slopes[k] = DecayDbPerSecond(tail, 0, &peak);
        EXPECT_GT(peak, -30.0);
        const double want = -60.0 / decays[k];
        EXPECT_NEAR(slopes[k], want, 0.25 * std::fabs(want))
            << s.reportLine << "\n(the slope in the tap's time, its gaps of silence kept: "
            << DecayDbPerSecond(s.tap, onset + kWindow) << " dB/s)";
        EXPECT_LT(LargestRise(tail, 0), 15.0);
    }
    EXPECT_NEAR(slopes[0] / slopes[1], 4.0 / 1.49, 0.25 * 4.0 / 1.49);
}

TEST(EaxScenario, NothingFollowsTheBurstWithoutTheReverbOrItsGain)
{
    struct Case {
        const char* what;
        std::string ini, args;
        bool probeInSoftware;
    } cases[] = {
        // The room's gains glide to the new room in a quarter of a second's time constant: the
        // burst comes 3 s after the room, when what is left of the old one is below -110 dB.
        {"room -10000", kIni, "--frames 260 --fade 1:1.0 --room 2:-10000,1.49 --clip 3:1:16:1:22050:1000:burst "
                              "--play 160:1", true},
        {"a fade gain never set", kIni, "--frames 160 --room 2:-1000,1.49 --clip 3:1:16:1:22050:1000:burst --play 53:1",
         true},
        {"console_reverb 0", std::string(kIni) + "[gameplay]\nconsole_reverb=0\n", Burst("-1000,1.49", 160), false},
        // The original game chosen: the start-up choice writes [art] master_off 1.
        {"the original game", "[launch]\nstartup=vanilla\n[debug]\nlog=1\n", Burst("-1000,1.49", 160), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Session s = Play(c.ini, c.args, c.probeInSoftware);
        ASSERT_TRUE(DeviceMade(s));
        const size_t onset = Onset(s.tap);
        ASSERT_NE(onset, SIZE_MAX);
        EXPECT_LT(PeakAfter(s.tap, onset + 2 * kWindow), std::pow(10.0, -90.0 / 20.0));
        auto probe = rec::First(s.record, "audio_probe");
        ASSERT_TRUE(probe.has_value());
        if (c.probeInSoftware) {
            EXPECT_EQ(probe->Num("create"), 0u);
            EXPECT_EQ(probe->Get("in"), "ours");
        } else {
            // Wine refuses the probe in hardware, and nothing of ours stands between.
            EXPECT_EQ(probe->Num("create"), 0x80004001u);
            EXPECT_EQ(hostmem::CountStarting(s.log, "[eax] clip buffer vtable"), 0u);
            EXPECT_TRUE(hostmem::HasLine(s.log, "[eax] first sound buffer: console reverb off ([gameplay] "
                                                "console_reverb = 0, or the original game was chosen)."));
            EXPECT_EQ(SessionLine(s.log), "");
        }
    }
}

TEST(EaxScenario, LevelTwoHundredIsSixDecibelsAboveOneHundred)
{
    double level[2];
    std::string tails[2];
    const int settings[2] = {100, 200};
    for (int k = 0; k < 2; ++k) {
        const Session s = Play(std::string(kIni) + "[gameplay]\nconsole_reverb_level=" + std::to_string(settings[k]) +
                                   "\n",
                               Burst("-1000,1.49", 120));
        ASSERT_TRUE(DeviceMade(s));
        const size_t onset = Onset(s.tap);
        ASSERT_NE(onset, SIZE_MAX);
        // The send's first half second of its own time. From its own start: how long after the
        // burst it starts is the mixer's timing (8 to 48 ms seen), and a window from the burst
        // would take a late send's loudest part out of one session and not the other.
        const size_t wet = WetOnset(s.tap, onset);
        ASSERT_NE(wet, SIZE_MAX) << "no tail";
        level[k] = SideLevelDb(SendTime(s.tap, wet, s.tap.Frames()), 0, 25 * kWindow);
        tails[k] = "dry onset at " + std::to_string(onset) + ", send's at " + std::to_string(wet) +
                   ", whole level " + std::to_string(LevelDb(s.tap, onset + kWindow, 25 * kWindow)) + " dB; " +
                   s.reportLine;
        EXPECT_NE(std::find(s.log.begin(), s.log.end(),
                            "[eax] reverb running: 24 kHz stereo send, ~40 ms ahead of playback, level " +
                                std::to_string(settings[k]) + "%, evenness 50%."),
                  s.log.end());
    }
    EXPECT_NEAR(level[1] - level[0], 20.0 * std::log10(2.0), 1.0) << "100%: " << tails[0] << "\n200%: " << tails[1];
}

TEST(EaxScenario, TheReportCountsWhatTheGameDid)
{
    // Two clips, one filled in halves at offsets, one from the write cursor (no copy); a
    // deferred room, the same room again, another property's Set, a Get, fade calls.
    const Session s = Play(kIni,
                           "--frames 40 --fade 1:0.6 --fade 2:0.8 --fade-other 3:5.0 --room 4:-2000,2.5,d --room "
                           "6:-2000,2.5 --room-get 8 --other-set 9:3 --clip 10:1:8:2:11025:200:tone:offset --clip "
                           "11:2:16:1:44100:100:tone:cursor --play 12:1:loop --play 13:2 --release 20:2");
    ASSERT_TRUE(DeviceMade(s));
    const std::string line = s.reportLine;
    ASSERT_NE(line, "");
    auto clips = rec::WithTag(s.record, "audio_clip");
    int made = 0, plays = 0, copies = 0;
    for (const auto& e : clips) {
        if (e.Get("op") == "make") ++made;
        if (e.Get("op") == "play") ++plays;
        if (e.Get("op") == "fill" && e.Get("fill") != "cursor" && e.Num("unlock") == 0) ++copies;
    }
    EXPECT_EQ(made, 2);
    EXPECT_NE(line.find("listener LIVE, 2 room Sets (1 logged)"), std::string::npos) << line;
    EXPECT_NE(line.find("fade gain hook installed, 2 calls, peak gain 0.80"), std::string::npos) << line;
    // The probe and the two clips (the send's own buffer is not the game's).
    EXPECT_NE(line.find("; 3 sound buffers, clip voices peak 2 (" + std::to_string(copies) + " copies, " +
                        std::to_string(plays) + " plays"),
              std::string::npos)
        << line;
    EXPECT_EQ(copies, 2);
    // The Get read back the room the game set.
    auto get = rec::First(s.record, "audio_get");
    ASSERT_TRUE(get.has_value());
    EXPECT_EQ(get->Num("hr"), 0u);
    EXPECT_EQ(get->Num("bytes"), 56u);
    EXPECT_EQ(get->Get("room"), "-2000");
    EXPECT_EQ(get->Get("decay"), "2.500");
    auto other = rec::First(s.record, "audio_other");
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->Num("hr"), 0u);
    EXPECT_TRUE(hostmem::HasLine(s.log, "[eax] Set of listener property 3 (not ALLPARAMETERS) - ignored."));
    // One kind line each: the probe, the two clips.
    EXPECT_EQ(hostmem::CountStarting(s.log, "[eax]   kind #"), 3u);
    EXPECT_TRUE(hostmem::HasLine(s.log, "[eax]   kind #2 flags=000400A0 2 ch 8-bit 11025 Hz x1"));
}

TEST(EaxScenario, TheImportStatusNamesWhatStoodInTheWay)
{
    struct Case {
        const char* what;
        std::string args;
        std::string line;
        bool session;
    } cases[] = {
        {"another module's import", "--audio-foreign-slot --frames 5",
         "[eax] CoCreateInstance import: import slot already hooked by someone else; DirectSound8 NOT seen.", false},
        {"no DirectSound", "--audio-no-dsound --frames 5", "[eax] CoCreateInstance import: armed; DirectSound8 NOT seen.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Session s = Play(kIni, c.args, false);
        EXPECT_TRUE(hostmem::HasLine(s.log, c.line));
        EXPECT_EQ(SessionLine(s.log) != "", c.session);
    }
    // Another module's slot: the game's calls reach the system's DirectSound, whose own
    // property set answers the probe.
    const Session foreign = Play(kIni, "--audio-foreign-slot --frames 5", false);
    auto probe = rec::First(foreign.record, "audio_probe");
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->Num("create"), 0x80004001u);
    auto slots = rec::First(foreign.record, "audio_slots_after");
    ASSERT_TRUE(slots.has_value());
    EXPECT_EQ(hostmem::CountStarting(foreign.log, "[eax] DirectSound8"), 0u);
    // Another fade method: the hook stays out, the rest works.
    const Session fade = Play(kIni, "--audio-foreign-fade --frames 20 --fade 2:0.5", true);
    EXPECT_NE(fade.reportLine.find("fade gain hook NOT installed, 0 calls"), std::string::npos) << fade.reportLine;
}

// ---- in-process, on this binary's host layout
using CoCreate = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);

struct Armed {
    IDirectSound8* ds = nullptr;
    Armed()
    {
        FillCoCreateInstanceSlot();
        DeleteFileA(TapPath().c_str());
    }
    bool Make()
    {
        auto create = reinterpret_cast<CoCreate>(host_slot_CoCreateInstance);
        if (FAILED(create(CLSID_DirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8,
                          reinterpret_cast<void**>(&ds))) ||
            !ds)
            return false;
        return SUCCEEDED(ds->Initialize(nullptr)) &&
               SUCCEEDED(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY));
    }
    IDirectSoundBuffer* Buffer(DWORD flags, DWORD bytes, WORD channels, WORD bits, DWORD rate = 22050)
    {
        WAVEFORMATEX f{WAVE_FORMAT_PCM, channels, rate, rate * channels * bits / 8,
                       static_cast<WORD>(channels * bits / 8), bits, 0};
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = flags;
        d.dwBufferBytes = bytes;
        d.lpwfxFormat = &f;
        IDirectSoundBuffer* b = nullptr;
        ds->CreateSoundBuffer(&d, &b, nullptr);
        return b;
    }
};

const GUID kEax20 = {0x0306A6A8, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};

bool WaitForLine(hostmem::LogCapture& log, const std::string& line)
{
    for (int i = 0; i < 3000; ++i) {
        if (hostmem::HasLine(log.Peek(), line)) return true;
        Sleep(10);
    }
    return false;
}

TEST(EaxInProcess, TheSlotDetourHandsTheProbeOurListenerAndTracksTheClips)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    Armed a;
    const uint32_t real = host_slot_CoCreateInstance;
    InstallEax();
    EXPECT_NE(host_slot_CoCreateInstance, real);
    hostmem::LogCapture log;
    ASSERT_TRUE(a.Make());
    IDirectSoundBuffer* probe = a.Buffer(DSBCAPS_LOCHARDWARE | DSBCAPS_CTRL3D, 64, 1, 8);
    ASSERT_NE(probe, nullptr) << "the probe is made in software";
    IKsPropertySet* listener = nullptr;
    ASSERT_EQ(probe->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&listener)), S_OK);
    // The listener lies in our code, counts no references and holds the generic room.
    HMODULE in = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       *reinterpret_cast<const char* const*>(listener), &in);
    EXPECT_EQ(in, GetModuleHandleA(nullptr));
    EXPECT_EQ(listener->AddRef(), 1u);
    EXPECT_EQ(listener->Release(), 1u);
    int32_t block[14] = {};
    ULONG got = 0;
    EXPECT_EQ(listener->Get(kEax20, 1, nullptr, 0, block, sizeof block, &got), S_OK);
    EXPECT_EQ(got, 56u);
    EXPECT_EQ(block[0], -1000);
    ULONG support = 0;
    EXPECT_EQ(listener->QuerySupport(kEax20, 1, &support), S_OK);
    EXPECT_EQ(support, 3u);
    EXPECT_TRUE(WaitForLine(log, "[eax] reverb running: 24 kHz stereo send, ~40 ms ahead of playback, level 100%, "
                                 "evenness 50%."));
    // A second probe's QueryInterface is not ours: only the pending probe gets the listener.
    IKsPropertySet* again = nullptr;
    probe->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&again));
    EXPECT_NE(again, listener);
    // Clips: one released while it plays, one filled from the write cursor, one more made
    // after the release (the table's peak stays at two when the first one left it).
    IDirectSoundBuffer* a1 = a.Buffer(DSBCAPS_LOCDEFER, 4410, 1, 16);
    IDirectSoundBuffer* a2 = a.Buffer(DSBCAPS_LOCDEFER, 4410, 2, 8);
    ASSERT_TRUE(a1 && a2);
    void *p1, *p2;
    DWORD n1, n2;
    ASSERT_EQ(a1->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), S_OK);
    EXPECT_EQ(a1->Unlock(p1, n1, p2, n2), S_OK);
    ASSERT_EQ(a2->Lock(0, 100, &p1, &n1, &p2, &n2, DSBLOCK_FROMWRITECURSOR), S_OK);
    EXPECT_EQ(a2->Unlock(p1, n1, p2, n2), S_OK);
    EXPECT_EQ(a1->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    EXPECT_EQ(a1->Release(), 0u);
    IDirectSoundBuffer* a3 = a.Buffer(DSBCAPS_LOCDEFER, 4410, 1, 16);
    ASSERT_NE(a3, nullptr);
    ReportEax();
    const auto lines = log.Lines();
    EXPECT_TRUE(hostmem::HasLine(lines, "[eax] first sound buffer: console reverb ON."));
    EXPECT_TRUE(hostmem::HasLine(lines, "[eax] EAX probe buffer (flags 00000014) created in software instead of hardware."));
    EXPECT_TRUE(hostmem::HasLine(lines, "[eax] probe buffer asked for IKsPropertySet - our EAX listener handed out."));
    // Wine keeps one method table for every secondary buffer: one wrap reaches all.
    EXPECT_EQ(hostmem::CountStarting(lines, "[eax] clip buffer vtable"), 1u);
    std::string session;
    for (const auto& l : lines)
        if (l.rfind("[eax] session:", 0) == 0) session = l;
    EXPECT_NE(session.find("4 sound buffers, clip voices peak 2 (1 copies, 1 plays"), std::string::npos) << session;
}

std::vector<std::string> ImportLines(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind("[eax] CoCreateInstance import:", 0) == 0) out.push_back(l);
    return out;
}

TEST(EaxInProcess, ASlotThatCannotBeWrittenIsLeftAsItWas)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    Armed a;
    const uint32_t real = host_slot_CoCreateInstance;
    {
        hostmem::RefusedProtection refusal(reinterpret_cast<uintptr_t>(&host_slot_CoCreateInstance), true);
        ASSERT_TRUE(refusal.Active());
        InstallEax();
    }
    EXPECT_EQ(host_slot_CoCreateInstance, real);
    hostmem::LogCapture log;
    ReportEax();
    EXPECT_EQ(ImportLines(log.Lines()),
              std::vector<std::string>{"[eax] CoCreateInstance import: import slot write failed; DirectSound8 NOT seen."});
}

TEST(EaxInProcess, TheDecisionAtTheFirstBufferStandsForTheRun)
{
    hostmem::LoadIni("[debug]\nlog=1\n[gameplay]\nconsole_reverb=0\n");
    Armed a;
    InstallEax();
    hostmem::LogCapture log;
    // Before the first buffer the setting is the file's.
    EXPECT_FALSE(GetEaxReverbSetting());
    ASSERT_TRUE(a.Make());
    IDirectSoundBuffer* first = a.Buffer(DSBCAPS_LOCDEFER, 4410, 1, 16);
    ASSERT_NE(first, nullptr);
    // The file says on now: the run stays off, every buffer passes untouched.
    hostmem::LoadIni("[debug]\nlog=1\n[gameplay]\nconsole_reverb=1\n");
    EXPECT_FALSE(GetEaxReverbSetting());
    IDirectSoundBuffer* probe = a.Buffer(DSBCAPS_LOCHARDWARE | DSBCAPS_CTRL3D, 64, 1, 8);
    EXPECT_EQ(probe, nullptr) << "Wine refuses the probe in hardware, and nothing of ours made it in software";
    // The menu may switch it on, for the next launch; the row reads it.
    SetEaxReverbSetting(true);
    EXPECT_TRUE(GetEaxReverbSetting());
    EXPECT_FALSE(IsEaxReverbLive());
    ReportEax();
    const auto lines = log.Lines();
    EXPECT_EQ(hostmem::CountStarting(lines, "[eax] first sound buffer:"), 1u);
    EXPECT_EQ(hostmem::CountStarting(lines, "[eax] clip buffer vtable"), 0u);
    EXPECT_EQ(hostmem::CountStarting(lines, "[eax] session:"), 0u);
}

unsigned long long TapBytesNow()
{
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExA(TapPath().c_str(), GetFileExInfoStandard, &a)) return 0;
    return (static_cast<unsigned long long>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

// Waits until `ms` more of sound reached the tap (384 bytes a ms); false at the deadline.
bool WaitTapMs(unsigned ms)
{
    const unsigned long long want = TapBytesNow() + 384ull * ms;
    for (int i = 0; i < 6000; ++i) {
        if (TapBytesNow() >= want) return true;
        Sleep(5);
    }
    return false;
}

extern "C" uint32_t host_slot_SoundFadeGain;

TEST(EaxInProcess, SwitchedOffTheTailFallsOutOfItsOwnDecayAndSwitchedOnTheNextTailIsBack)
{
    hostmem::LoadIni("[debug]\nlog=1\n");
    Armed a;
    InstallEax();
    ASSERT_TRUE(a.Make());
    IDirectSoundBuffer* probe = a.Buffer(DSBCAPS_LOCHARDWARE | DSBCAPS_CTRL3D, 64, 1, 8);
    ASSERT_NE(probe, nullptr);
    IKsPropertySet* listener = nullptr;
    ASSERT_EQ(probe->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&listener)), S_OK);
    ULONG support = 0;
    ASSERT_EQ(listener->QuerySupport(kEax20, 1, &support), S_OK);
    // The game's fade gain at full, through its method's slot (ECX is not read).
    reinterpret_cast<void(__stdcall*)(uint32_t, float)>(host_slot_SoundFadeGain)(0, 1.0f);
    // A room of 20 s: its own tail falls 3 dB a second.
    int32_t block[14];
    ULONG got = 0;
    ASSERT_EQ(listener->Get(kEax20, 1, nullptr, 0, block, sizeof block, &got), S_OK);
    const float decay = 20.0f;
    std::memcpy(&block[3], &decay, 4);
    ASSERT_EQ(listener->Set(kEax20, 1, nullptr, 0, block, sizeof block), S_OK);
    // A one-second clip with a 20 ms burst at its start.
    IDirectSoundBuffer* clip = a.Buffer(DSBCAPS_LOCDEFER, 44100, 1, 16);
    ASSERT_NE(clip, nullptr);
    void *p1, *p2;
    DWORD n1, n2;
    ASSERT_EQ(clip->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), S_OK);
    auto* samples = static_cast<int16_t*>(p1);
    for (DWORD i = 0; i < n1 / 2; ++i) samples[i] = i < 441 ? static_cast<int16_t>(16000 * std::sin(i * 0.0712)) : 0;
    ASSERT_EQ(clip->Unlock(p1, n1, p2, n2), S_OK);
    ASSERT_TRUE(WaitTapMs(1000));  // the room committed and glided in
    // Played again (three times at most) while the reverb thread fell behind the device by more
    // than half a second meanwhile: it skips what it missed, and the fade's clock with it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const uint32_t underruns = GetReverbFigures().underruns;
        ASSERT_EQ(clip->SetCurrentPosition(0), S_OK);
        const size_t played = TapBytesNow() / 8;
        ASSERT_EQ(clip->Play(0, 0, 0), S_OK);
        ASSERT_TRUE(WaitTapMs(1500));
        const size_t off = TapBytesNow() / 8;
        SetEaxReverbSetting(false);
        ASSERT_TRUE(WaitTapMs(3000));
        const size_t on = TapBytesNow() / 8;
        SetEaxReverbSetting(true);
        ASSERT_TRUE(WaitTapMs(500));  // the filters cleared, the level back from nothing
        ASSERT_EQ(clip->SetCurrentPosition(0), S_OK);
        const size_t again = TapBytesNow() / 8;
        ASSERT_EQ(clip->Play(0, 0, 0), S_OK);
        ASSERT_TRUE(WaitTapMs(1500));
        if (GetReverbFigures().underruns != underruns && attempt < 2) continue;
        const Tap tap = ReadTap();
        ASSERT_GT(tap.Frames(), again + 48000);
        // At the switch (the send's last 0.3 s before it) the tail is well above silence; 2.5 s of
        // the send's own time later (it may have fallen silent before) it is 40 dB lower, where
        // its own decay would have taken it 7.5 dB. Each is the loudest 20 ms window around its
        // place, so that a refill that came late (silence) is not what is read.
        const auto loudest = [](const Tap& t, size_t from, int windows) {
            double most = -300;
            for (int w = 0; w < windows; ++w) most = std::max(most, LevelDb(t, from + w * kWindow, kWindow));
            return most;
        };
        const Tap before = SendTime(tap, played, off);
        ASSERT_GT(before.Frames(), 15 * kWindow);
        const double atSwitch = loudest(before, before.Frames() - 15 * kWindow, 15);
        const double later = loudest(SendTime(tap, off, on), 2500 * 48 - 5 * kWindow, 10);
        EXPECT_GT(atSwitch, -60.0);
        EXPECT_LT(later, atSwitch - 40.0)
            << atSwitch << " dB at the switch; in the tap's time, its gaps of silence kept, "
            << loudest(tap, off + 2500 * 48 - 5 * kWindow, 10) << " dB";
        // On again: the next burst has its tail (0.5 to 1 s after it) within 12 dB of the first's.
        size_t first = SIZE_MAX, second = SIZE_MAX;
        for (size_t i = played; i < tap.Frames() && first == SIZE_MAX; ++i)
            if (std::fabs(tap.left[i]) > 0.05f) first = i;
        for (size_t i = again; i < tap.Frames() && second == SIZE_MAX; ++i)
            if (std::fabs(tap.left[i] - tap.right[i]) < 1e-3f && std::fabs(tap.left[i]) > 0.05f) second = i;
        ASSERT_LT(first, off);
        ASSERT_NE(second, SIZE_MAX);
        const double tail1 = LevelDb(SendTime(tap, first + 24000, off), 0, 24000);
        const double tail2 = LevelDb(SendTime(tap, second + 24000, tap.Frames()), 0, 24000);
        EXPECT_GT(tail2, tail1 - 12.0) << tail1;
        break;
    }
    ReportEax();
}

// A class of our own whose method table shares an executable page with code that another
// thread runs all along: the slot writes keep the page executable.
TEST(EaxSlotWrite, ATableOnAPageOfRunningCodeKeepsItsCodeRunning)
{
    // As a game that opts in to no-execute: Wine otherwise lets a fetch from a page without
    // its execute right go on after a fault.
    SetProcessDEPPolicy(PROCESS_DEP_ENABLE);
    hostmem::CodeBlock page(4096, PAGE_EXECUTE_READ);
    // spin: mov eax, [esp+4]; again: cmp dword [eax], 0; je again; ret
    page.Put(0, {0x8B, 0x44, 0x24, 0x04, 0x83, 0x38, 0x00, 0x74, 0xFB, 0xC3});
    auto* table = reinterpret_cast<void**>(page.Address(0x800));
    static volatile LONG stop, started;
    stop = 0;
    started = 0;
    struct Runner {
        static DWORD WINAPI Main(LPVOID code)
        {
            InterlockedExchange(&started, 1);
            reinterpret_cast<void(__cdecl*)(volatile LONG*)>(code)(&stop);
            return 7;
        }
    };
    HANDLE t = CreateThread(nullptr, 0, Runner::Main, reinterpret_cast<void*>(page.Address(0)), 0, nullptr);
    ASSERT_NE(t, nullptr);
    while (!started) SwitchToThread();
    int written = 0;
    for (int i = 0; i < 50; ++i) {
        written += EaxWriteMethodSlot(&table[i % 8], reinterpret_cast<void*>(page.Address(i))) ? 1 : 0;
        Sleep(0);
    }
    EXPECT_EQ(written, 50);
    EXPECT_EQ(table[49 % 8], reinterpret_cast<void*>(page.Address(49)));
    EXPECT_EQ(page.Protection(), static_cast<DWORD>(PAGE_EXECUTE_READ));
    InterlockedExchange(&stop, 1);
    ASSERT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 7u);
    CloseHandle(t);
}

}  // namespace
