#pragma once
// One stand-in host session for the diagnostics' scenarios: the DLL with its log on, the
// ini's lines after [debug], the stand-in's arguments after its wait for the installs; what
// the host recorded and what the DLL logged, read back once it has ended.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record.h"
#include "win_harness.h"

namespace diag_session {

struct Session {
    harness::RunResult run;
    std::vector<rec::Event> events;
    std::vector<std::string> log;

    std::vector<std::string> Lines(const std::string& prefix) const { return rec::Starting(log, prefix); }
    std::vector<std::string> Containing(const std::string& text) const
    {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l.find(text) != std::string::npos) out.push_back(l);
        return out;
    }
};

// `args` follow the wait for the last install line; the host must end with `expectedExit`.
inline Session Play(const std::string& ini, const std::string& args, unsigned expectedExit = 0)
{
    harness::GameDir dir;
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\n" + ini + harness::kNoDirect3DHooks));
    Session s;
    s.run = dir.RunHost("--no-window --quiet-steps --wait \"log:Mode B WPM::Update detour installed\" " + args, 120000);
    EXPECT_TRUE(s.run.started);
    EXPECT_FALSE(s.run.timedOut);
    EXPECT_EQ(s.run.exitCode, expectedExit);
    s.events = rec::Parse(dir.HostRecord());
    s.log = rec::LogTexts(dir.Read("veltra.log"));
    return s;
}

}  // namespace diag_session
