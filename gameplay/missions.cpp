#include "gameplay/missions.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/data_files.h"
#include "core/log.h"
#include "core/paths.h"

namespace {

// Never freed: the detours read it until the process ends.
std::vector<HardRow>& Table()
{
    static auto* rows = new std::vector<HardRow>;
    return *rows;
}

std::string ReadStream(FILE* f)
{
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    return text;
}

// A retail car file, as text, from the game's folder.
bool OpenRetailCarFile(void*, const char* path, std::string* text)
{
    char full[MAX_PATH];
    if (BuildGamePath(full, sizeof full, path) < 0) return false;
    FILE* f = fopen(full, "r");
    if (!f) return false;
    *text = ReadStream(f);
    fclose(f);
    return true;
}

}  // namespace

void LoadHardTable()
{
    std::vector<HardRow>& table = Table();
    table.clear();
    const char* source = kDataSourceNowhere;
    FILE* f = OpenDataText("veltra_hard.txt", &source);
    if (!f) {
        Log("[hard] no veltra_hard.txt - Hard changes nothing.");
        return;
    }
    const std::string text = ReadStream(f);
    fclose(f);
    const HardTableCounts counts = ParseHardTable(text.data(), text.size(), OpenRetailCarFile, nullptr, &table);
    char line[320];
    FormatHardSummary(line, sizeof line, source, counts);
    Log("%s", line);
}

const HardRow* HardTableRows(size_t* count)
{
    *count = Table().size();
    return Table().data();
}
