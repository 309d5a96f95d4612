// The layers of the source tree, read from the #include lines of every source: core/ is the
// ground and includes no feature folder and not the composition root; a feature folder never
// includes the composition root (app/), which alone knows every feature. A folder grown into
// rooms holds only its rooms: the other rooms include its plumbing room and core/, never one
// another, and the plumbing room includes none of them. And nowhere is there a circle: not among
// the files of one folder or room, not among the rooms of one folder, not among the feature
// folders.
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
const char* const kProductFolders[] = {"core", "app", "sim", "render", "ui", "world", "population", "gameplay", "diag", "data"};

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
    for (const auto& folder : kProductFolders) {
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

// ---- rooms

// A folder grown into rooms: its plumbing room, which includes none of the others, and the
// rooms that stand on it, which include the plumbing room and core/ but never one another.
struct Rooms {
    const char* folder;
    const char* plumbing;
    std::vector<std::string> others;
};
const Rooms kRoomedFolders[] = {
    {"render", "device", {"effects", "fixes"}},
};

std::string Directory(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The file an include names, relative to the source tree: a bare name is beside the includer.
std::string Target(const Include& inc)
{
    if (inc.target.find('/') != std::string::npos) return inc.target;
    const std::string dir = Directory(inc.file);
    return dir.empty() ? inc.target : dir + "/" + inc.target;
}

// The room a product file lies in, under the folder: "device" for render/device/capture.h;
// empty for a file of the folder itself, or outside it.
std::string RoomOf(const std::string& path, const std::string& folder)
{
    if (path.compare(0, folder.size() + 1, folder + "/") != 0) return {};
    const std::string rest = path.substr(folder.size() + 1);
    const auto slash = rest.find('/');
    return slash == std::string::npos ? std::string() : rest.substr(0, slash);
}

TEST(Layers, AFolderOfRoomsHoldsItsRoomsOnly)
{
    const fs::path root(VELTRA_SOURCE_DIR);
    for (const auto& r : kRoomedFolders) {
        std::set<std::string> rooms(r.others.begin(), r.others.end());
        rooms.insert(r.plumbing);
        size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(root / r.folder)) {
            if (!entry.is_regular_file() || entry.path().filename() == "CMakeLists.txt") continue;
            ++files;
            const std::string path = fs::relative(entry.path(), root).generic_string();
            EXPECT_TRUE(rooms.count(RoomOf(path, r.folder))) << path << " is in no room of " << r.folder << "/";
        }
        EXPECT_GT(files, 30u) << "the files of " << r.folder << "/ were found";
    }
}

TEST(Layers, RoomsIncludeThePlumbingRoomNeverOneAnother)
{
    const auto includes = ProductIncludes();
    for (const auto& r : kRoomedFolders) {
        size_t fromRooms = 0, ontoPlumbing = 0;
        for (const auto& inc : includes) {
            const std::string from = RoomOf(inc.file, r.folder);
            const std::string to = RoomOf(Target(inc), r.folder);
            if (from.empty() || to.empty() || from == to) continue;
            ++fromRooms;
            if (from == r.plumbing)
                ADD_FAILURE() << inc.file << ":" << inc.line << " includes " << inc.target << ": the plumbing room "
                              << r.folder << "/" << r.plumbing << "/ includes no other room";
            else if (to != r.plumbing)
                ADD_FAILURE() << inc.file << ":" << inc.line << " includes " << inc.target << ": " << r.folder << "/"
                              << from << "/ includes " << r.folder << "/" << r.plumbing << "/ and core/, not "
                              << r.folder << "/" << to << "/";
            else
                ++ontoPlumbing;
        }
        EXPECT_GT(ontoPlumbing, 10u) << "the rooms of " << r.folder << "/ were seen standing on its plumbing";
        EXPECT_EQ(fromRooms, ontoPlumbing);
    }
}

// ---- circles

// A unit is a header and its source together (the path without its extension); a header named
// for a unit's insides (queue_internal.h) is that unit's too.
std::string UnitOf(const std::string& path)
{
    std::string unit = path.substr(0, path.rfind('.'));
    const std::string internal = "_internal";
    if (unit.size() > internal.size() && unit.compare(unit.size() - internal.size(), internal.size(), internal) == 0)
        unit.resize(unit.size() - internal.size());
    return unit;
}

using Graph = std::map<std::string, std::set<std::string>>;

// The circles of the graph: each strongly connected set of more than one node, its members in
// order. Tarjan's algorithm.
std::vector<std::vector<std::string>> Circles(const Graph& graph)
{
    std::map<std::string, int> index, low;
    std::vector<std::string> stack;
    std::set<std::string> onStack;
    std::vector<std::vector<std::string>> circles;
    int next = 0;
    std::function<void(const std::string&)> visit = [&](const std::string& v) {
        index[v] = low[v] = next++;
        stack.push_back(v);
        onStack.insert(v);
        const auto out = graph.find(v);
        if (out != graph.end())
            for (const auto& w : out->second) {
                if (!index.count(w)) {
                    visit(w);
                    low[v] = std::min(low[v], low[w]);
                } else if (onStack.count(w)) {
                    low[v] = std::min(low[v], index[w]);
                }
            }
        if (low[v] != index[v]) return;
        std::vector<std::string> members;
        std::string w;
        do {
            w = stack.back();
            stack.pop_back();
            onStack.erase(w);
            members.push_back(w);
        } while (w != v);
        if (members.size() > 1) {
            std::sort(members.begin(), members.end());
            circles.push_back(members);
        }
    };
    for (const auto& [v, out] : graph)
        if (!index.count(v)) visit(v);
    return circles;
}

std::string Joined(const std::vector<std::string>& members)
{
    std::string text;
    for (const auto& m : members) text += (text.empty() ? "" : ", ") + m;
    return text;
}

// Every unit's includes of other units.
Graph UnitGraph(const std::vector<Include>& includes)
{
    Graph graph;
    for (const auto& inc : includes) {
        const std::string from = UnitOf(inc.file), to = UnitOf(Target(inc));
        graph[from];
        if (from != to) graph[from].insert(to);
    }
    return graph;
}

// The graph of one folder or room: its own units and their includes of one another.
Graph Within(const Graph& graph, const std::string& directory)
{
    Graph part;
    for (const auto& [from, out] : graph) {
        if (Directory(from) != directory) continue;
        auto& mine = part[from];
        for (const auto& to : out)
            if (Directory(to) == directory) mine.insert(to);
    }
    return part;
}

// Circles known today and being taken apart by their own change, each with the units it may
// still run through: a circle elsewhere, or through any other unit, fails; so does a row left
// standing once its circle is gone (take the row out then).
const std::map<std::string, std::set<std::string>> kCirclesBeingTakenApart = {
};

TEST(Layers, NoCircleAmongTheFilesOfAFolderOrRoom)
{
    const Graph graph = UnitGraph(ProductIncludes());
    std::set<std::string> directories;
    for (const auto& [unit, out] : graph) directories.insert(Directory(unit));
    std::set<std::string> excusing;
    for (const auto& directory : directories) {
        for (const auto& circle : Circles(Within(graph, directory))) {
            const auto known = kCirclesBeingTakenApart.find(directory);
            const bool excused = known != kCirclesBeingTakenApart.end() &&
                                 std::all_of(circle.begin(), circle.end(),
                                             [&](const std::string& u) { return known->second.count(u) > 0; });
            if (excused) excusing.insert(directory);
            else ADD_FAILURE() << directory << "/: its files include one another in a circle: " << Joined(circle);
        }
    }
    for (const auto& [directory, units] : kCirclesBeingTakenApart)
        EXPECT_TRUE(excusing.count(directory)) << directory << "/ has no circle left: its row goes";
    EXPECT_GT(directories.size(), 10u) << "the folders and rooms were found";
}

TEST(Layers, NoCircleAmongTheRoomsOfAFolder)
{
    const Graph units = UnitGraph(ProductIncludes());
    size_t between = 0;
    for (const auto& folder : kProductFolders) {
        Graph rooms;
        for (const auto& [from, out] : units) {
            const std::string fromRoom = RoomOf(from, folder);
            if (fromRoom.empty()) continue;
            auto& mine = rooms[fromRoom];
            for (const auto& to : out) {
                const std::string toRoom = RoomOf(to, folder);
                if (!toRoom.empty() && toRoom != fromRoom && mine.insert(toRoom).second) ++between;
            }
        }
        for (const auto& circle : Circles(rooms))
            ADD_FAILURE() << folder << "/: its rooms include one another in a circle: " << Joined(circle);
    }
    EXPECT_GE(between, 1u) << "the rooms' includes of one another were found";
}

// Between the ground and the composition root the feature folders stand in layers too: one may
// use another's short header, but no circle of includes runs through two folders or more (a
// feature that must tell the player's side something reaches it through a service of the
// ground, which the composition root connects).
TEST(Layers, NoCircleAmongTheFeatureFolders)
{
    const auto includes = ProductIncludes();
    Graph folders;
    size_t between = 0;
    for (const auto& inc : includes) {
        const std::string from = TopFolder(inc.file), to = TopFolder(Target(inc));
        if (!kFeatureFolders.count(from)) continue;
        auto& mine = folders[from];
        if (to != from && kFeatureFolders.count(to) && mine.insert(to).second) ++between;
    }
    for (const auto& circle : Circles(folders)) {
        std::string ties;
        for (const auto& inc : includes) {
            const std::string from = TopFolder(inc.file), to = TopFolder(Target(inc));
            if (from != to && std::count(circle.begin(), circle.end(), from) && std::count(circle.begin(), circle.end(), to))
                ties += "\n  " + inc.file + ":" + std::to_string(inc.line) + " includes " + inc.target;
        }
        ADD_FAILURE() << "the feature folders include one another in a circle: " << Joined(circle) << ties;
    }
    EXPECT_GE(between, 5u) << "the feature folders' includes of one another were found";
}

// The circle finder itself, on graphs of a few nodes.
TEST(Layers, TheCircleFinderFindsEachCircleWhole)
{
    const struct {
        const char* name;
        Graph graph;
        std::vector<std::vector<std::string>> circles;
    } cases[] = {
        {"a line", {{"a", {"b"}}, {"b", {"c"}}, {"c", {}}}, {}},
        {"two that include each other", {{"a", {"b"}}, {"b", {"a"}}}, {{"a", "b"}}},
        {"a ring of three and a tail", {{"a", {"b"}}, {"b", {"c"}}, {"c", {"a", "d"}}, {"d", {}}}, {{"a", "b", "c"}}},
        {"two rings apart", {{"a", {"b"}}, {"b", {"a"}}, {"c", {"d"}}, {"d", {"c", "a"}}}, {{"a", "b"}, {"c", "d"}}},
        {"a diamond", {{"a", {"b", "c"}}, {"b", {"d"}}, {"c", {"d"}}, {"d", {}}}, {}},
        {"an include of a node not in the graph", {{"a", {"z"}}}, {}},
    };
    for (const auto& c : cases) {
        auto found = Circles(c.graph);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.circles) << c.name;
    }
    EXPECT_EQ(UnitOf("render/device/queue_internal.h"), "render/device/queue");
    EXPECT_EQ(UnitOf("render/device/queue_core.cpp"), "render/device/queue_core");
    EXPECT_EQ(UnitOf("core/guard.S"), "core/guard");
}

}  // namespace
