#pragma once
// The render interpolation's exit report of a session in which nothing was drawn between steps:
// it runs at every detach, whatever was installed.
#include <string>
#include <vector>

inline std::vector<std::string> IdleInterpReport()
{
    std::vector<std::string> lines;
    for (const char* rate : {"60 Hz", "240 Hz"})
        lines.push_back(std::string("[interp] far characters at ") + rate +
                        ": 0 pose jumps of 0.1-5 m straight after standing still (mean 0 mm, largest 0 mm); blended over 1 "
                        "step: 0, over 2-5 steps: 0, over 6 or more: 0.");
    lines.push_back("[interp] rotation blends: 0, 0 by slerp (step rotation over ~36 deg); largest step rotation 0 deg.");
    lines.push_back("[interp] Vehicle::Display: 0 draws of other vehicles, 0 with an interpolated transform (0 moving), 0 "
                    "camera-target draws left to the frame substitution.");
    lines.push_back("[interp] mission arrows: 0 draws, 0 moved with the car under them.");
    lines.push_back("[interp] ride_attach ON: 0 frames the player was drawn fixed to a moving platform (largest shift 0 mm; 0 "
                    "of them on one that was turning), 0 frames off the ground with no platform joint found, 0 platform poses "
                    "rejected; 0 joints taken, worst heading mismatch 0 mm.");
    return lines;
}

// Every exit report's lines after a session in which nothing was drawn and nothing installed,
// with the default settings: the interpolation's, the NPC sync's (no re-base without the game's
// object), the EAX emulation's import line (no DirectSound made; `eaxImport` the slot's status:
// armed at attach by the DLL's entry point, unreadable at another image base, never armed in a
// process that did not attach the DLL), the music picks' counts, which the card cue reports
// whether it went in or not, the rate fix's grip grid's (which follows its key, on by default),
// then the bitmap-text spacing's
// counts, which it reports whether it went in or not, the traffic's
// active list census, which never sampled, and the stall watchdog's, on by default, with the
// frames the per-frame dispatcher passed (`frames`).
inline std::vector<std::string> IdleExitReport(unsigned frames = 0, const char* eaxImport = "armed")
{
    std::vector<std::string> lines = IdleInterpReport();
    lines.push_back("[npcsync] the substitute counter was re-based on the real frame count 0 time(s) (once at start, "
                    "then once per Off -> On or pause; thousands would mean the fix is being undone).");
    lines.push_back(std::string("[eax] CoCreateInstance import: ") + eaxImport + "; DirectSound8 NOT seen.");
    lines.push_back("[dovancard] random picks this session - pools of 6: 0 0 0 0 | 0 0 (tuba 040-043 | Dovan reward 01, "
                    "02); pools of 4: 0 0 0 0");
    lines.push_back("[ratefix] slip_grid: 0 grip-state changes held for the 60 Hz beat, 0 forced by a hit or an AI kept "
                    "(slip_hits), 0 cars with no slot (should be 0).");
    lines.push_back("[bmptext] 0 bitmap-text width reads, 0 of HD sprites scaled to their drawn width.");
    lines.push_back("[traffic] active vehicle list (the game's fixed 30, shared by traffic, the player, mission cars, parked "
                    "cars and wrecks): peak 0 in use (0 of them traffic) on level 0; within 4 of full in 0 of 0 samples.");
    lines.push_back("[watchdog] no unexplained main-loop stall of 6000 ms or more this session (" + std::to_string(frames) +
                    " physics frames, 0 loader stall(s), worst 0 ms). Ended clean.");
    return lines;
}
