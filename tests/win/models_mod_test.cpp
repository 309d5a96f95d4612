// Whether the companion mod "Veltra Models" is active, asked in-process against the real
// registry of the Wine prefix and the stand-in launcher's Hacks.dll loaded into this process.
// The registry calls of the code under test are counted through this binary's own import
// slots, so a test sees whether the registry was read at all and whether every key it opened
// was closed. Every test of this binary holds the ctest lock on the launcher's registry keys.
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/outside.h"
#include "core/paths.h"
#include "gameplay/cars.h"
#include "record.h"
#include "win_harness.h"

namespace {

// What the code under test asked of the registry while counting was on.
struct RegistryCalls {
    int opens = 0;
    int opened = 0;  // of them, answered ERROR_SUCCESS
    std::vector<LONG> openResults;
    int queries = 0;
    int closes = 0;
};

RegistryCalls g_calls;
bool g_counting;
decltype(&RegOpenKeyExA) g_realOpen;
decltype(&RegQueryValueExA) g_realQuery;
decltype(&RegCloseKey) g_realClose;

LONG WINAPI CountingOpen(HKEY root, LPCSTR path, DWORD options, REGSAM access, PHKEY out)
{
    const LONG r = g_realOpen(root, path, options, access, out);
    if (g_counting) {
        ++g_calls.opens;
        g_calls.opened += r == ERROR_SUCCESS;
        g_calls.openResults.push_back(r);
    }
    return r;
}

LONG WINAPI CountingQuery(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size)
{
    if (g_counting) ++g_calls.queries;
    return g_realQuery(key, name, reserved, type, data, size);
}

LONG WINAPI CountingClose(HKEY key)
{
    if (g_counting) ++g_calls.closes;
    return g_realClose(key);
}

template <class Fn>
void Redirect(const char* function, Fn detour, Fn* real)
{
    void** slot = harness::ImportSlot(GetModuleHandleA(nullptr), "advapi32.dll", function);
    ASSERT_NE(slot, nullptr) << function;
    if (*slot == reinterpret_cast<void*>(detour)) return;
    *real = reinterpret_cast<Fn>(*slot);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old));
    *slot = reinterpret_cast<void*>(detour);
    VirtualProtect(slot, sizeof *slot, old, &old);
}

std::string Here(const char* name)
{
    char path[MAX_PATH];
    BuildDllPath(path, sizeof path, name);
    return path;
}

class ModelsMod : public testing::Test {
protected:
    void SetUp() override
    {
        Redirect("RegOpenKeyExA", &CountingOpen, &g_realOpen);
        Redirect("RegQueryValueExA", &CountingQuery, &g_realQuery);
        Redirect("RegCloseKey", &CountingClose, &g_realClose);
        ASSERT_EQ(GetModuleHandleA(outside::kHacksModule), nullptr) << "nothing has loaded the launcher yet";
    }
    void TearDown() override
    {
        if (hacks_) FreeLibrary(hacks_);
    }

    // The stand-in launcher's library, from a copy in this test's own folder (it keeps its
    // record beside itself).
    void LoadLauncher()
    {
        const std::string copy = Here(outside::kHacksModule);
        ASSERT_TRUE(CopyFileA((harness::BinDir() + outside::kHacksModule).c_str(), copy.c_str(), FALSE));
        hacks_ = LoadLibraryA(copy.c_str());
        ASSERT_NE(hacks_, nullptr);
        ASSERT_EQ(GetModuleHandleA(outside::kHacksModule), hacks_);
    }

    // Both entries, counted; they must agree.
    bool Ask()
    {
        g_calls = {};
        g_counting = true;
        const bool query = QueryModelsModRegistry();
        const RegistryCalls once = g_calls;
        const bool enabled = IsModelsModEnabled();
        g_counting = false;
        EXPECT_EQ(enabled, query) << "IsModelsModEnabled forwards the answer unchanged";
        EXPECT_EQ(g_calls.opens, 2 * once.opens) << "and asks anew";
        g_calls = once;
        return query;
    }

    void ExpectEveryOpenedKeyClosed() const
    {
        EXPECT_EQ(g_calls.closes, g_calls.opened);
        EXPECT_LE(g_calls.opens, 1);
    }

    harness::LauncherRegistry registry_;
    HMODULE hacks_ = nullptr;
};

TEST_F(ModelsMod, ListedWithoutTheLauncherIsNotEnabledAndTheRegistryIsNotRead)
{
    ASSERT_TRUE(registry_.EnableModelsMod());
    EXPECT_FALSE(Ask());
    EXPECT_EQ(g_calls.opens, 0);
    EXPECT_EQ(g_calls.queries, 0);
    EXPECT_EQ(g_calls.closes, 0);
}

TEST_F(ModelsMod, WithTheLauncherTheValuesPresenceDecides)
{
    LoadLauncher();
    const struct {
        const char* name;
        DWORD type;
        std::string data;
        bool enabled;
    } cases[] = {
        {"the launcher's string", REG_SZ, std::string("1", 2), true},
        {"an empty string", REG_SZ, std::string("", 1), true},
        {"no data at all", REG_BINARY, "", true},
        {"a number", REG_DWORD, std::string("\0\0\0\0", 4), true},
        {"a value of no type", REG_NONE, "", true},
        {"several strings", REG_MULTI_SZ, std::string("a\0b\0\0", 5), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(registry_.RemoveAll());
        ASSERT_TRUE(registry_.WriteEnabledMod(outside::kModelsModValue, c.type, c.data.data(),
                                              static_cast<DWORD>(c.data.size())));
        EXPECT_EQ(Ask(), c.enabled);
        EXPECT_EQ(g_calls.opened, 1);
        EXPECT_EQ(g_calls.queries, 1);
        ExpectEveryOpenedKeyClosed();
    }
}

TEST_F(ModelsMod, WithTheLauncherAKeyWithoutTheValueIsNotEnabled)
{
    LoadLauncher();
    ASSERT_TRUE(registry_.WriteEnabledModsKey());
    EXPECT_FALSE(Ask()) << "an empty list";
    ExpectEveryOpenedKeyClosed();
    EXPECT_EQ(g_calls.opened, 1);
    // The launcher with its rebinding mod on and its buttons set, as a player's registry holds it.
    static const char kOn[] = "1";
    ASSERT_TRUE(registry_.WriteEnabledMod(outside::kRebindableMenuInputsValue, REG_SZ, kOn, sizeof kOn));
    for (const char* button : {outside::kButtonSelect, outside::kButtonSelect2, outside::kButtonBack, outside::kButtonBack2})
        ASSERT_TRUE(registry_.WriteMenuButton(button, 16));
    ASSERT_TRUE(registry_.WriteEnabledMod("Veltra Models 2", REG_SZ, kOn, sizeof kOn));
    ASSERT_TRUE(registry_.WriteEnabledMod("Veltra Model", REG_SZ, kOn, sizeof kOn));
    EXPECT_FALSE(Ask()) << "other mods, and names near the mod's";
    ExpectEveryOpenedKeyClosed();
    EXPECT_EQ(g_calls.queries, 1);
}

TEST_F(ModelsMod, AKeyThatCannotBeOpenedIsNotEnabledAndLeavesNoHandle)
{
    LoadLauncher();
    ASSERT_TRUE(registry_.EnableModelsMod());
    ASSERT_TRUE(registry_.WriteMenuButton(outside::kButtonBack, 17));
    ASSERT_TRUE(registry_.RemoveAll());
    HKEY left = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, outside::kLauncherTreeKey, 0, KEY_READ, &left), ERROR_FILE_NOT_FOUND)
        << "the launcher's whole tree is gone";
    EXPECT_FALSE(Ask()) << "no launcher key at all";
    EXPECT_EQ(g_calls.openResults, std::vector<LONG>{ERROR_FILE_NOT_FOUND});
    ExpectEveryOpenedKeyClosed();

    // The mod listed, but the key's access list lets nobody read it: Wine enforces it.
    ASSERT_TRUE(registry_.EnableModelsMod());
    ASSERT_TRUE(registry_.DenyReadingEnabledMods());
    EXPECT_FALSE(Ask());
    EXPECT_EQ(g_calls.openResults, std::vector<LONG>{ERROR_ACCESS_DENIED});
    EXPECT_EQ(g_calls.queries, 0);
    ExpectEveryOpenedKeyClosed();
}

// Nothing is kept between calls: the launcher arriving late and the player changing the list
// are seen by the next call.
TEST_F(ModelsMod, EachCallFollowsTheLauncherAndTheListAsTheyAreNow)
{
    ASSERT_TRUE(registry_.EnableModelsMod());
    EXPECT_FALSE(Ask());
    LoadLauncher();
    EXPECT_TRUE(Ask()) << "the launcher loaded after the first call";
    ASSERT_TRUE(registry_.RemoveAll());
    ASSERT_TRUE(registry_.WriteEnabledModsKey());
    EXPECT_FALSE(Ask()) << "the mod unticked";
    ASSERT_TRUE(registry_.EnableModelsMod());
    EXPECT_TRUE(Ask()) << "ticked again";
    FreeLibrary(hacks_);
    hacks_ = nullptr;
    ASSERT_EQ(GetModuleHandleA(outside::kHacksModule), nullptr);
    EXPECT_FALSE(Ask()) << "the launcher gone";
}

TEST_F(ModelsMod, WritesNoLogLine)
{
    harness::WriteFile(Here("veltra.ini"), "[debug]\nlog=1\n");
    OpenLog(true);
    LoadLauncher();
    ASSERT_TRUE(registry_.EnableModelsMod());
    EXPECT_TRUE(Ask());
    ASSERT_TRUE(registry_.DenyReadingEnabledMods());
    EXPECT_FALSE(Ask());
    CloseLog();
    EXPECT_EQ(rec::LogTexts(harness::ReadFile(Here("veltra.log"))),
              (std::vector<std::string>{"=== Veltra log opened ===", "=== Veltra log closed ==="}));
}

}  // namespace
