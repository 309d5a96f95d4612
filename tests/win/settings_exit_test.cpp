// The host may end at any moment, also while a thread of ours reads or writes veltra.ini:
// the init thread loading the settings (and, at the first path, moving an earlier release's
// file into place), the start-up choice and the update check reading their keys at use, the
// master switch cleared for the next start, the menu's writes. Windows ends that thread
// wherever it is, and the process's own exit must still run to its end. Each run starts a
// small host (settings_exit_child.cpp) whose worker thread repeats one of these, and whose main
// thread calls ExitProcess a random 0-3 ms after the worker's first call began; the children
// run side by side in folders of their own. A child that has not ended 30 s after it was
// started is hung. A write cut short leaves the old file or the new one, never a part.
#include <windows.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings_reference.h"
#include "win_harness.h"

namespace {

constexpr int kRuns = 600;
constexpr int kSlots = 8;
constexpr DWORD kHungMs = 30000;
constexpr DWORD kExitedCode = 42;
const char* const kOps[] = {"load", "migrate", "startup", "update", "master", "write"};

struct Slot {
    std::string dir;
    HANDLE process = nullptr;
    ULONGLONG started = 0;
    int run = -1;
    const char* op = "";
    unsigned delayUs = 0;
};

// The shipped file: every key there, commented out, as most players have it.
const std::string& ShippedIni()
{
    static const std::string text = SettingsIniTemplate();
    return text;
}

// The slot's files for one run: veltra.ini as shipped, and for a move an earlier release's
// file of ours beside it.
void Prepare(const Slot& slot)
{
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((slot.dir + "*.tmp").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do DeleteFileA((slot.dir + found.cFileName).c_str());
        while (FindNextFileA(h, &found));
        FindClose(h);
    }
    ASSERT_TRUE(harness::WriteFile(slot.dir + "veltra.ini", ShippedIni()));
    const std::string old = slot.dir + "kelfrim.ini";
    if (!strcmp(slot.op, "migrate")) {
        ASSERT_TRUE(harness::WriteFile(old, "[drawdist]\r\nenabled=1\r\nmultiplier=5.00\r\n[debug]\r\nlog=1\r\n"));
    } else {
        DeleteFileA(old.c_str());
    }
}

// After a write: the shipped text, with at most the one line the worker writes added.
bool WholeAfterWrite(const std::string& text)
{
    std::istringstream in(text);
    std::string line, rest;
    while (std::getline(in, line, '\n')) {
        std::string bare = line;
        if (!bare.empty() && bare.back() == '\r') bare.pop_back();
        if (bare == "lod_bias=0.00" || bare == "lod_bias=0.50") continue;
        rest += line + "\n";
    }
    std::string shipped;
    std::istringstream s(ShippedIni());
    while (std::getline(s, line, '\n')) shipped += line + "\n";
    return rest == shipped;
}

bool Start(Slot& slot)
{
    const std::string exe = slot.dir + "host.exe";
    std::string cmd = "\"" + exe + "\" " + slot.op + " " + std::to_string(slot.delayUs);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, slot.dir.c_str(), &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    slot.process = pi.hProcess;
    slot.started = GetTickCount64();
    return true;
}

TEST(SettingsExit, AnExitDuringAnyReadOrWriteOfTheFileEnds)
{
    harness::GameDir root(harness::GameDir::Files{.host = nullptr, .proxy = false, .videoLibrary = false});
    std::vector<Slot> slots(kSlots);
    for (int k = 0; k < kSlots; ++k) {
        slots[k].dir = root.Path() + "slot" + std::to_string(k) + "\\";
        ASSERT_TRUE(CreateDirectoryA(slots[k].dir.c_str(), nullptr));
        ASSERT_TRUE(CopyFileA((harness::BinDir() + "settings_exit_child.exe").c_str(), (slots[k].dir + "host.exe").c_str(),
                              FALSE));
    }
    std::mt19937 rng(20240611);
    int next = 0, finished = 0, exited = 0;
    std::vector<std::string> hung, failed;
    int perOp[std::size(kOps)] = {};
    while (finished < kRuns) {
        for (Slot& slot : slots) {
            if (slot.process || next >= kRuns) continue;
            slot.run = next;
            slot.op = kOps[next % std::size(kOps)];
            slot.delayUs = static_cast<unsigned>(rng() % 3001);
            Prepare(slot);
            ASSERT_TRUE(Start(slot)) << slot.dir;
            ++next;
        }
        std::vector<HANDLE> running;
        for (const Slot& slot : slots)
            if (slot.process) running.push_back(slot.process);
        WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), FALSE, 1000);
        for (Slot& slot : slots) {
            if (!slot.process) continue;
            std::ostringstream what;
            what << "run " << slot.run << " (" << slot.op << ", exit " << slot.delayUs << " us after its first call)";
            if (WaitForSingleObject(slot.process, 0) != WAIT_OBJECT_0) {
                if (GetTickCount64() - slot.started < kHungMs) continue;
                hung.push_back(what.str());
                TerminateProcess(slot.process, 259);
                WaitForSingleObject(slot.process, 10000);
            } else {
                DWORD code = 0;
                GetExitCodeProcess(slot.process, &code);
                if (code == kExitedCode) {
                    ++exited;
                    ++perOp[slot.run % std::size(kOps)];
                } else {
                    failed.push_back(what.str() + ": exit code " + std::to_string(code));
                }
                if (!strcmp(slot.op, "write") && !WholeAfterWrite(harness::ReadFile(slot.dir + "veltra.ini")))
                    failed.push_back(what.str() + ": veltra.ini is not whole");
            }
            CloseHandle(slot.process);
            slot.process = nullptr;
            ++finished;
        }
    }
    std::ostringstream counts;
    for (size_t i = 0; i < std::size(kOps); ++i) counts << " " << kOps[i] << "=" << perOp[i];
    printf("%d runs: %d ended at their exit (%s), %zu hung, %zu failed\n", kRuns, exited, counts.str().c_str() + 1,
           hung.size(), failed.size());
    std::string list;
    for (const std::string& h : hung) list += "\n  hung: " + h;
    EXPECT_TRUE(hung.empty()) << list;
    list.clear();
    for (const std::string& f : failed) list += "\n  " + f;
    EXPECT_TRUE(failed.empty()) << list;
    EXPECT_EQ(exited, kRuns);
}

}  // namespace
