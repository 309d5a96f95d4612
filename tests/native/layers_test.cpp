// The layers of the source tree, read from the #include lines of every source: core/ is the
// ground and includes no feature folder and not the composition root; a feature folder never
// includes the composition root (app/), which alone knows every feature.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

const std::set<std::string> kFeatureFolders = {"sim", "render", "ui", "world", "population", "gameplay", "diag"};

struct Include {
    std::string file;  // relative to the source tree
    int line;
    std::string target;  // as written between the quotes
};

std::string TopFolder(const std::string& path)
{
    const auto slash = path.find('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// `#include "target"`, blanks allowed around the '#'.
bool QuotedInclude(const std::string& line, std::string* target)
{
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') return false;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) return false;
    const size_t open = line.find_first_not_of(" \t", i + 7);
    if (open == std::string::npos || line[open] != '"') return false;
    const size_t close = line.find('"', open + 1);
    if (close == std::string::npos) return false;
    *target = line.substr(open + 1, close - open - 1);
    return true;
}

// Every quoted include of the product's sources (the tests, stand-ins and tools are not layers).
std::vector<Include> ProductIncludes()
{
    const fs::path root(VELTRA_SOURCE_DIR);
    std::vector<Include> out;
    for (const auto& folder : {"core", "app", "sim", "render", "ui", "world", "population", "gameplay", "diag", "data"}) {
        if (!fs::is_directory(root / folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const auto ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".inc" && ext != ".S" && ext != ".rc"))
                continue;
            std::ifstream in(entry.path());
            std::string text;
            int n = 0;
            while (std::getline(in, text)) {
                ++n;
                std::string target;
                if (QuotedInclude(text, &target)) out.push_back({fs::relative(entry.path(), root).generic_string(), n, target});
            }
        }
    }
    return out;
}

// The layer an include reaches, by its first folder; empty for a header beside the includer.
std::string Reached(const Include& inc)
{
    return TopFolder(inc.target);
}

TEST(Layers, CoreIncludesNoFeatureAndNotTheCompositionRoot)
{
    const auto includes = ProductIncludes();
    size_t fromCore = 0;
    for (const auto& inc : includes) {
        if (TopFolder(inc.file) != "core") continue;
        ++fromCore;
        const std::string to = Reached(inc);
        EXPECT_TRUE(to.empty() || to == "core") << inc.file << ":" << inc.line << " includes " << inc.target;
    }
    EXPECT_GT(fromCore, 20u) << "the ground's own includes were found";
}

TEST(Layers, NoFeatureIncludesTheCompositionRoot)
{
    const auto includes = ProductIncludes();
    size_t fromFeatures = 0;
    for (const auto& inc : includes) {
        if (!kFeatureFolders.count(TopFolder(inc.file))) continue;
        ++fromFeatures;
        EXPECT_NE(Reached(inc), "app") << inc.file << ":" << inc.line << " includes " << inc.target;
    }
    EXPECT_GT(fromFeatures, 10u) << "the features' includes were found";
}

// Whether a header of the folder declares an installer: a function whose name begins with
// "Install" and a capital. A folder of services that no installer needs yet (the features
// that will call them are not built) has nothing for the composition root to order.
bool DeclaresAnInstaller(const fs::path& folder)
{
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
        std::ifstream in(entry.path());
        std::string text;
        while (std::getline(in, text)) {
            for (size_t at = text.find("Install"); at != std::string::npos; at = text.find("Install", at + 1)) {
                const bool wordStart = at == 0 || !(isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
                const size_t next = at + 7;
                if (wordStart && next < text.size() && isupper(static_cast<unsigned char>(text[next])) &&
                    text.find('(', next) != std::string::npos)
                    return true;
            }
        }
    }
    return false;
}

// The composition root is where the features meet: it includes every feature folder that has
// an installer.
TEST(Layers, TheCompositionRootKnowsEveryBuiltFeatureFolder)
{
    const fs::path root(VELTRA_SOURCE_DIR);
    std::set<std::string> reached;
    for (const auto& inc : ProductIncludes())
        if (TopFolder(inc.file) == "app") reached.insert(Reached(inc));
    size_t installing = 0;
    for (const auto& folder : kFeatureFolders) {
        if (!fs::is_directory(root / folder) || !DeclaresAnInstaller(root / folder)) continue;
        ++installing;
        EXPECT_TRUE(reached.count(folder)) << "app/ reaches no header of " << folder;
    }
    EXPECT_GE(installing, 3u) << "the installers of sim/, render/ and world/ were found";
}

// ---- ui/: no circle among its files. A file and its header are one unit (ui/menu.cpp and
// ui/menu.h are ui/menu); the notices and the option snapshot learn of the menu through the
// window registry (ui/own_windows) instead of including it.

// A circle through the units of `graph`, empty when there is none.
std::vector<std::string> UiCircle(const std::map<std::string, std::set<std::string>>& graph)
{
    std::map<std::string, int> state;  // 1 on the path, 2 done
    std::vector<std::string> path, found;
    std::function<bool(const std::string&)> visit = [&](const std::string& unit) {
        state[unit] = 1;
        path.push_back(unit);
        const auto edges = graph.find(unit);
        if (edges != graph.end())
            for (const std::string& next : edges->second) {
                if (state[next] == 1) {
                    found.assign(std::find(path.begin(), path.end(), next), path.end());
                    found.push_back(next);
                    return true;
                }
                if (state[next] == 0 && visit(next)) return true;
            }
        path.pop_back();
        state[unit] = 2;
        return false;
    };
    for (const auto& [unit, edges] : graph)
        if (state[unit] == 0 && visit(unit)) return found;
    return {};
}

std::string UiUnit(const std::string& path)
{
    return path.substr(0, path.rfind('.'));
}

TEST(Layers, NoCircleAmongTheFilesOfUi)
{
    std::map<std::string, std::set<std::string>> graph;
    for (const auto& inc : ProductIncludes()) {
        if (TopFolder(inc.file) != "ui" || Reached(inc) != "ui") continue;
        const std::string from = UiUnit(inc.file), to = UiUnit(inc.target);
        if (from != to) graph[from].insert(to);
    }
    EXPECT_GT(graph.size(), 5u) << "the ui/ files' includes were found";
    std::string text;
    for (const std::string& unit : UiCircle(graph)) text += (text.empty() ? "" : " -> ") + unit;
    EXPECT_TRUE(text.empty()) << "ui/ includes itself in a circle: " << text;

    // The finder itself: a circle of three is found whole, a chain is none.
    EXPECT_EQ(UiCircle({{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}}), (std::vector<std::string>{"a", "b", "c", "a"}));
    EXPECT_TRUE(UiCircle({{"a", {"b"}}, {"b", {"c"}}}).empty());
}

}  // namespace
