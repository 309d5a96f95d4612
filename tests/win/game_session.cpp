/*
 * Runs the host in a test's own folder and gathers its record and log for the scenarios to query,
 * and converts between slot file bytes and the few values tests compare.
 */
#include "game_session.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace game {

bool Play::Logged(const std::string& line) const
{
    return Count(line) > 0;
}

int Play::Count(const std::string& line) const
{
    int n = 0;
    for (const auto& l : log) n += l == line;
    return n;
}

int Play::CountStarting(const std::string& prefix) const
{
    int n = 0;
    // Searching backwards from position 0 can match only at the start, so a prefix found later in
    // a line doesn't count.
    for (const auto& l : log) n += l.rfind(prefix, 0) == 0;
    return n;
}

Play Run(const harness::GameDir& dir, const std::string& ini, const std::string& args, unsigned timeoutMs)
{
    EXPECT_TRUE(dir.Write("veltra.ini", "[debug]\nlog=1\n" + ini + "\n" + harness::kNoDirect3DHooks));
    // A log left by an earlier session here would answer the wait before this session's install.
    DeleteFileA(dir.File("veltra.log").c_str());
    Play p;
    // The inner quotes keep the wait condition one argument, since kInstalled contains spaces.
    p.run = dir.RunHost(std::string("--no-window --quiet-steps --wait \"log:") + kInstalled + "\" " + args, timeoutMs);
    // These checks don't stop the function, so a run that failed or timed out still returns
    // whatever it recorded.
    EXPECT_TRUE(p.run.started);
    EXPECT_FALSE(p.run.timedOut);
    p.events = rec::Parse(dir.HostRecord());
    p.log = rec::LogTexts(dir.Read("veltra.log"));
    return p;
}

std::string SaveFile(const Saved& s)
{
    standin::SheetData d{};
    standin::SetGameId(&d, s.game);
    standin::SetCompletion(&d, s.completion);
    standin::SetPlayTime(&d, s.playTime);
    return standin::EncodeSave(d);
}

bool ReadSave(const std::string& file, Saved* out)
{
    standin::SheetData d;
    // A non-empty text from DecodeSave means refusal, and `out` then keeps its old values.
    if (*standin::DecodeSave(file, &d)) return false;
    out->game = standin::GameId(d);
    out->completion = standin::Completion(d);
    out->playTime = standin::PlayTime(d);
    return true;
}

}  // namespace game
