// What the cross build produces, read from the files: the proxy's export, import and resource
// tables, the stand-in video library's exports and the stand-in host's image layout.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/outside.h"
#include "pe_image.h"

namespace {

struct ExportRow {
    uint32_t ordinal;
    const char* name;
    uint32_t argBytes;
};
constexpr ExportRow kExports[] = {
#include "bink_exports.inc"
};

pe::Image LoadBin(const std::string& name)
{
    std::string error;
    auto img = pe::Load(std::string(VELTRA_WIN_BIN) + name, &error);
    if (!img) {
        ADD_FAILURE() << name << ": " << error;
        return {};
    }
    return *img;
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

TEST(ProxyFile, ExportsTheVideoLibraryAsForwardersInOrder)
{
    auto img = LoadBin("binkw32.dll");
    EXPECT_EQ(img.exportDllName, "binkw32.dll");
    ASSERT_EQ(std::size(kExports), 85u);
    ASSERT_EQ(img.exports.size(), 85u);
    for (size_t i = 0; i < img.exports.size(); ++i) {
        const auto& e = img.exports[i];
        SCOPED_TRACE(kExports[i].name);
        EXPECT_EQ(e.ordinal, i + 1);
        EXPECT_EQ(e.name, kExports[i].name);
        // A forwarder and nothing else: no code of ours stands behind any export.
        EXPECT_EQ(e.forwarder, std::string("binkw32_orig.") + kExports[i].name);
    }
}

TEST(ProxyFile, ImportsOnlySystemLibraries)
{
    auto img = LoadBin("binkw32.dll");
    const std::set<std::string> system = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll",
                                          "msvcrt.dll",   "ole32.dll",  "shell32.dll", "shlwapi.dll",
                                          "comctl32.dll", "winmm.dll",  "gdiplus.dll", "bcrypt.dll",
                                          "oleaut32.dll", "psapi.dll",  "version.dll"};
    ASSERT_FALSE(img.importDlls.empty());
    for (const auto& dll : img.importDlls) {
        EXPECT_TRUE(system.count(Lower(dll))) << dll << " is not a system DLL";
        EXPECT_EQ(Lower(dll).find("gcc"), std::string::npos) << dll;
        EXPECT_EQ(Lower(dll).find("stdc++"), std::string::npos) << dll;
        EXPECT_EQ(Lower(dll).find("pthread"), std::string::npos) << dll;
    }
}

// With a TLS directory the loader ignores DisableThreadLibraryCalls, and every thread the
// game starts and ends would call into the DLL.
TEST(ProxyFile, HasNoTlsDirectory)
{
    auto img = LoadBin("binkw32.dll");
    EXPECT_EQ(img.tlsDirRva, 0u);
    EXPECT_EQ(img.tlsDirSize, 0u);
}

TEST(ProxyFile, CarriesVersionAndManifestResources)
{
    auto img = LoadBin("binkw32.dll");
    const pe::ResourceEntry* version = nullptr;
    const pe::ResourceEntry* manifest = nullptr;
    for (const auto& r : img.resources) {
        if (r.type == 16) version = &r;                 // RT_VERSION
        if (r.type == 24 && r.id == 2) manifest = &r;   // RT_MANIFEST, the DLL's own
    }
    ASSERT_NE(version, nullptr);
    auto fileVersion = pe::FileVersion(version->data);
    ASSERT_TRUE(fileVersion);
    EXPECT_EQ(*fileVersion, (std::vector<uint16_t>{1, 2, 0, 0}));
    EXPECT_EQ(pe::VersionString(version->data, "OriginalFilename"), "binkw32.dll");
    EXPECT_EQ(pe::VersionString(version->data, "FileVersion"), "1.2.0");

    ASSERT_NE(manifest, nullptr);
    std::string text(manifest->data.begin(), manifest->data.end());
    EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
    EXPECT_NE(text.find("version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(text.find("processorArchitecture=\"x86\""), std::string::npos);
    EXPECT_NE(text.find("level=\"asInvoker\""), std::string::npos);
}

TEST(StandinVideoLibraryFile, ExportsEveryDecoratedName)
{
    auto img = LoadBin("binkw32_orig.dll");
    std::set<std::string> names;
    for (const auto& e : img.exports) {
        EXPECT_TRUE(e.forwarder.empty()) << e.name;
        names.insert(e.name);
    }
    for (const auto& row : kExports) EXPECT_TRUE(names.count(row.name)) << row.name;
    EXPECT_EQ(names.size(), std::size(kExports));
}

// ---- The stand-in outside launcher's library, in its two builds.

const pe::Import* FindImport(const pe::Image& img, const std::string& function)
{
    for (const auto& imp : img.imports)
        if (imp.name == function) return &imp;
    return nullptr;
}

// Whether the library's code calls (or jumps) through the slot: FF 15 / FF 25 and the slot's
// address. A redirect of the slot then sees every call.
bool CodeCallsThrough(const pe::Image& img, uint32_t slotRva)
{
    const uint32_t va = img.imageBase + slotRva;
    for (const auto& s : img.sections) {
        if (!s.executable()) continue;
        const uint8_t* p = img.bytes.data() + s.rawOffset;
        for (uint32_t i = 0; i + 6 <= s.rawSize; ++i) {
            uint32_t operand;
            memcpy(&operand, p + i + 2, 4);
            if (p[i] == 0xFF && (p[i + 1] == 0x15 || p[i + 1] == 0x25) && operand == va) return true;
        }
    }
    return false;
}

TEST(StandinHacksFile, ImportsWhatTheFeaturesLookForByNameAndCallsThroughIt)
{
    const struct {
        const char* file;
        bool writeProcessMemory;
        bool measuredStamp;
    } builds[] = {{"Hacks.dll", true, true}, {"Hacks_nowpm.dll", false, false}};
    for (const auto& b : builds) {
        SCOPED_TRACE(b.file);
        auto img = LoadBin(b.file);
        for (const char* name : {outside::kImportGetModuleHandleW, outside::kImportVirtualProtect,
                                 outside::kImportWriteProcessMemory, outside::kImportFlushInstructionCache}) {
            SCOPED_TRACE(name);
            const pe::Import* imp = FindImport(img, name);
            const bool wanted = b.writeProcessMemory || std::string(name) != outside::kImportWriteProcessMemory;
            ASSERT_EQ(imp != nullptr, wanted);
            if (!imp) continue;
            EXPECT_EQ(Lower(imp->dll), Lower(outside::kHacksImportDll));
            EXPECT_TRUE(CodeCallsThrough(img, imp->slotRva));
        }
        // The build stamp is set at link time: the measured launcher build's, or another.
        EXPECT_EQ(img.timeDateStamp == 0x69D15F0Bu, b.measuredStamp) << std::hex << img.timeDateStamp;
        EXPECT_NE(img.timeDateStamp, 0u);
        EXPECT_GT(img.sizeOfImage, 0x1000u);
        std::set<std::string> exports;
        for (const auto& e : img.exports) exports.insert(e.name);
        // HacksHookGetData is stdcall, and mingw names its export with the argument bytes.
        // HacksWritesDone tells the host that the launcher's --hacks-writes are made.
        EXPECT_EQ(exports, (std::set<std::string>{"HacksFrame", "HacksHookGetData@4", "HacksInjected", "HacksLensFlares",
                                                  "HacksWritesDone"}));
    }
}

struct HostLayoutCase {
    const char* file;
    uint32_t base;
};

void PrintTo(const HostLayoutCase& c, std::ostream* os) { *os << c.file; }

class StandinHostFile : public testing::TestWithParam<HostLayoutCase> {};

TEST_P(StandinHostFile, LaysOutTheHostRangeAtItsFixedPlaces)
{
    const auto& c = GetParam();
    auto img = LoadBin(c.file);
    EXPECT_EQ(img.imageBase, c.base);
    EXPECT_EQ(img.relocDirRva, 0u) << "no base relocations";
    EXPECT_TRUE(img.fileCharacteristics & 0x0001) << "relocations stripped";
    EXPECT_FALSE(img.dllCharacteristics & 0x0040) << "no dynamic base";
    EXPECT_GE(img.entryRva, 0x400000u) << "the stand-in's own code lies above the host range";

    // RVA of a host address: the same offset from the base in both builds.
    auto rva = [](uint32_t hostAddress) { return hostAddress - 0x400000u; };
    const pe::Section* code = img.SectionAt(rva(0x401000));
    const pe::Section* slots = img.SectionAt(rva(0x5F31A8));
    ASSERT_TRUE(code && slots);
    EXPECT_EQ(code->virtualAddress, rva(0x401000));
    EXPECT_TRUE(code->executable());
    EXPECT_FALSE(code->writable());
    // The host's code is the section named exactly .text, as in the host's own file; the
    // stand-in's own code, above the range, has another name and is no more writable.
    EXPECT_EQ(code->name, ".text");
    EXPECT_EQ(img.SectionAt(rva(0x5F3294)), slots);
    EXPECT_FALSE(slots->executable());
    EXPECT_FALSE(slots->writable());
    // Method tables lie in read-only data up to 0x63FFFF; host globals from 0x642900 up are
    // written in place.
    EXPECT_EQ(img.SectionAt(rva(0x63FFFC)), slots);

    // The sections cover 0x401000..0x7FFFFF without a gap. The code and the read-only data are
    // whole in the file: the bytes on disk are the bytes in memory. The writable data from
    // 0x640000 is in the file where it has values, whole sections of it; the rest is in no
    // byte of the file, and the loader zero-fills it.
    uint32_t next = rva(0x401000);
    size_t hostSections = 0;
    uint32_t writableInFile = 0;
    for (const auto& s : img.sections) {
        if (s.virtualAddress < rva(0x401000) || s.virtualAddress >= rva(0x800000)) continue;
        SCOPED_TRACE(s.name);
        ++hostSections;
        EXPECT_EQ(s.virtualAddress, next);
        next = s.virtualAddress + s.virtualSize;
        if (s.virtualAddress < rva(0x640000)) {
            EXPECT_EQ(s.rawSize, s.virtualSize) << "bytes on disk equal bytes in memory";
            continue;
        }
        EXPECT_TRUE(s.writable());
        EXPECT_FALSE(s.executable());
        EXPECT_TRUE(s.rawSize == s.virtualSize || s.rawSize == 0) << s.rawSize << " of " << s.virtualSize;
        writableInFile += s.rawSize;
    }
    EXPECT_EQ(next, rva(0x800000));
    EXPECT_GE(hostSections, 3u);
    EXPECT_EQ(img.SectionAt(rva(0x640000))->virtualAddress, rva(0x640000));
    // In the file: the constants the rate fix scales, the stack cookie, the spin dead zone, the
    // countdown font block's head. Not: the singletons' pointers, zero until the world builds
    // them, nor most of the range.
    for (const uint32_t at : {0x642900u, 0x6491A0u, 0x65C568u, 0x6A1B90u}) {
        const pe::Section* s = img.SectionAt(rva(at));
        ASSERT_TRUE(s) << std::hex << at;
        EXPECT_GT(s->rawSize, 0u) << std::hex << at << " has its value in the file";
    }
    for (const uint32_t at : {0x6C8998u, 0x6D0000u, 0x7FFFFCu}) {
        const pe::Section* s = img.SectionAt(rva(at));
        ASSERT_TRUE(s) << std::hex << at;
        EXPECT_EQ(s->rawSize, 0u) << std::hex << at << " is zero-filled by the loader";
    }
    EXPECT_LT(writableInFile, 0x20000u) << "of the writable data's 0x1C0000 bytes";
    // Every other section is the stand-in's own, above the host range.
    const pe::Section* entry = img.SectionAt(img.entryRva);
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->name, ".text");
    EXPECT_TRUE(entry->executable());
    EXPECT_FALSE(entry->writable());
    for (const auto& s : img.sections) {
        if (s.virtualAddress >= rva(0x401000) && s.virtualAddress < rva(0x800000)) continue;
        EXPECT_GE(s.virtualAddress, rva(0x800000)) << s.name;
        EXPECT_NE(s.name, ".text");
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, StandinHostFile,
                         testing::Values(HostLayoutCase{"Quorbell.exe", 0x00400000},
                                         HostLayoutCase{"Quorbell_rebased.exe", 0x01000000}),
                         [](const auto& p) { return p.param.base == 0x00400000 ? "AtHostBase" : "Rebased"; });

// The stand-in at the host's base is the size of the game's executable on disk, so that the
// report of the host executable reads for it as for the game. Its own code is the library
// beside it, which it imports and which binds the host range by its fixed addresses; its debug
// information is in a file of its own.
TEST(StandinHostFile, AtTheHostsBaseIsTheSizeOfTheGamesExecutable)
{
    auto img = LoadBin("Quorbell.exe");
    EXPECT_EQ(img.bytes.size(), 2486272u);
    for (const auto& s : img.sections) EXPECT_NE(s.name.rfind(".debug", 0), 0u) << s.name;
    const pe::Import* start = nullptr;
    for (const auto& i : img.imports)
        if (i.name == "StandinMain") start = &i;
    ASSERT_TRUE(start);
    EXPECT_EQ(Lower(start->dll), "quorbell_standin.dll");
    // Past the last section and the table of its long section names the file is zeros, which
    // nothing maps.
    uint32_t end = 0;
    for (const auto& s : img.sections) end = std::max(end, s.rawOffset + s.rawSize);
    EXPECT_LE(end, img.bytes.size());
    EXPECT_TRUE(std::all_of(img.bytes.begin() + std::min<size_t>(end + 0x100, img.bytes.size()), img.bytes.end(),
                            [](uint8_t b) { return b == 0; }));

    auto own = LoadBin("quorbell_standin.dll");
    EXPECT_EQ(own.imageBase, 0x10000000u);
    std::set<std::string> exports;
    for (const auto& e : own.exports) exports.insert(e.name);
    EXPECT_EQ(exports, (std::set<std::string>{"StandinMain", "StandinWorldUpdate"}));
    for (const auto& dll : own.importDlls) EXPECT_NE(Lower(dll), "quorbell.exe");
    std::ifstream debug(std::string(VELTRA_WIN_BIN) + "Quorbell.exe.debug", std::ios::binary | std::ios::ate);
    EXPECT_GT(static_cast<long long>(debug.tellg()), 100000) << "the debug information, for gdb";
}

}  // namespace
