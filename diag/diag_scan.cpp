/*
 * Reads the process's own memory through a HostReader that needs no context, gathers the survey's
 * lines in full, then logs them in order.
 */
#include "diag/diag_scan.h"

#include <string>
#include <vector>

#include "core/log.h"
#include "core/own_process.h"
#include "diag/diag_scan_core.h"

namespace {

bool OwnRead(void*, uint32_t at, void* out, size_t count)
{
    return ReadOwnProcess(at, out, count);
}

}  // namespace

void Diag_Scan()
{
    std::vector<std::string> lines;
    DiagScanLines(HostReader{OwnRead, nullptr}, lines);
    for (const std::string& line : lines) Log("%s", line.c_str());
}
