/*
 * Turns a scenario into files in a game folder, runs the host there and gathers its record, log
 * and read-back files into one result. Everything is written before the run and read after it.
 * Failed expectations do not stop the session, so a result comes back even then.
 */
#include "zone_session.h"

#include <windows.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "core/outside.h"

namespace zone {

namespace {

unsigned long long NameHash(const std::string& text)
{
    unsigned long long h = 0;
    // The product wraps at 64 bits, and unsigned char keeps bytes above 127 positive. "ab" gives
    // 97, then 97 * 65599 ^ 98 = 6363069.
    for (unsigned char c : text) h = h * 65599ull ^ c;
    return h;
}

// A held file: another program has it open, sharing nothing.
struct Held {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit Held(const std::string& path)
    {
        // CREATE_ALWAYS empties a file that already exists, so text written there earlier is lost.
        h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~Held()
    {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

}  // namespace

std::string Uid(const std::string& name)
{
    char text[24];
    snprintf(text, sizeof text, "%016llX", NameHash(name));
    return text;
}

bool Played::Logged(const std::string& line) const
{
    for (const auto& l : log)
        if (l == line) return true;
    return false;
}

int Played::CountStarting(const std::string& prefix) const
{
    int n = 0;
    for (const auto& l : log) n += l.rfind(prefix, 0) == 0;
    return n;
}

Played Play(const Scenario& sc)
{
    harness::GameDir dir;
    return Play(dir, sc);
}

Played Play(const harness::GameDir& dir, const Scenario& sc)
{
    DeleteFileA(dir.File("veltra.log").c_str());
    if (sc.launcher) {
        EXPECT_TRUE(dir.CopyIn(outside::kHacksModule));
    }
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\n" + sc.debug + harness::kNoDirect3DHooks));
    for (const auto& [name, text] : sc.files) {
        EXPECT_TRUE(dir.Write(name, text)) << name;
    }
    CreateDirectoryA(dir.File("art").c_str(), nullptr);
    for (const ZoneFile& f : sc.zones) {
        std::string text = "# a stand-in zone file\n";
        // No separator is added after the uid, so a shape must bring its own.
        for (const Entity& d : f.drawn) text += "drawn " + Uid(d.name) + d.shape + "\n";
        EXPECT_TRUE(dir.Write("art\\" + f.name + ".p3d", text)) << f.name;
    }
    Played p;
    {
        // The inner block closes the handle before the read-back, which the exclusive open would
        // otherwise block. With nothing to hold, the open fails on the empty path and the
        // destructor skips it.
        const Held lock(sc.held.empty() ? std::string() : dir.File(sc.held));
        if (!sc.held.empty()) {
            EXPECT_NE(lock.h, INVALID_HANDLE_VALUE);
        }
        p.run = dir.RunHost(sc.before + "--quiet-steps --wait \"log:" + kInstalled + "\" " + sc.after, sc.timeoutMs);
    }
    EXPECT_TRUE(p.run.started);
    EXPECT_FALSE(p.run.timedOut);
    EXPECT_EQ(p.run.exitCode, 0u);
    p.events = rec::Parse(p.run.started ? dir.HostRecord() : "");
    p.log = rec::LogTexts(dir.Read("veltra.log"));
    for (const std::string& name : sc.readBack) p.files[name] = dir.Read(name);
    const auto fault = rec::First(p.events, "fault");
    EXPECT_FALSE(fault) << fault->line;
    return p;
}

}  // namespace zone
