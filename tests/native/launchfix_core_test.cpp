// The launcher module-handle cache's rules: the names the cache answers, the header triple, the
// import walk over a small image built here, the execute test and the attach machine's clock.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/fixes/launchfix_core.h"

namespace {

TEST(LaunchFixCore, OnlyTheDriversNameInAnyCaseIsTheCachedName)
{
    const struct {
        const wchar_t* name;
        bool cached;
    } cases[] = {
        {L"pddidx8r.dll", true},   {L"PDDIDX8R.DLL", true},  {L"PddiDx8R.Dll", true},
        {L"pddidx8r", false},      {L"pddidx8r.dll ", false}, {L" pddidx8r.dll", false},
        {L"pddidx8r.dl", false},   {L"d3d9.dll", false},      {L"pddidx8r.dllx", false},
        {L"", false},              {nullptr, false},
        // Only A-Z fold: a letter outside ASCII that a locale would fold is no match.
        {L"pddidx8r.dl\u013D", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? std::wstring(c.name).size() : 0);
        EXPECT_EQ(IsDriverModuleName(c.name), c.cached);
    }
}

// A little PE image: MZ, e_lfanew, PE\0\0, the import directory at PE + 0x80, descriptors of
// 20 bytes, name tables and slot tables, all at offsets from the image's base.
struct Image {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x2000, 0);
    static constexpr uintptr_t kBase = 0x10000000;
    void Put32(size_t at, uint32_t v) { memcpy(&bytes[at], &v, 4); }
    void PutText(size_t at, const char* text) { memcpy(&bytes[at], text, strlen(text) + 1); }
    int failAt = -1;  // an offset whose read faults
    Image()
    {
        bytes[0] = 'M', bytes[1] = 'Z';
        Put32(0x3C, 0x80);
        PutText(0x80, "PE");
        Put32(0x80 + 8, 0x69D15F0B);     // TimeDateStamp
        Put32(0x80 + 0x50, 0x00096000);  // SizeOfImage
        Put32(0x80 + 0x80, 0x400);       // the import directory
    }
    // Descriptor d: a DLL name and its imports by name (null: an ordinal), slots from `slots`.
    void Descriptor(int d, const char* dll, std::vector<const char*> names, uint32_t nameTable, uint32_t slots,
                    bool withNames = true)
    {
        const size_t at = 0x400 + 20 * static_cast<size_t>(d);
        const uint32_t dllName = 0x1800 + 0x20 * static_cast<uint32_t>(d);
        PutText(dllName, dll);
        Put32(at, withNames ? nameTable : 0);
        Put32(at + 12, dllName);
        Put32(at + 16, slots);
        uint32_t text = nameTable + 0x100;
        for (size_t i = 0; i < names.size(); ++i) {
            if (!names[i]) {
                Put32(nameTable + 4 * i, 0x80000010);
                continue;
            }
            Put32(nameTable + 4 * i, text);
            PutText(text + 2, names[i]);
            text += 0x20;
        }
    }
    static bool Read(uintptr_t address, void* out, size_t size, void* context)
    {
        auto* image = static_cast<Image*>(context);
        if (address < kBase || address + size > kBase + image->bytes.size()) return false;
        const size_t at = address - kBase;
        if (image->failAt >= 0 && at <= static_cast<size_t>(image->failAt) && static_cast<size_t>(image->failAt) < at + size)
            return false;
        memcpy(out, &image->bytes[at], size);
        return true;
    }
    uintptr_t Find(const char* function = "GetModuleHandleW")
    {
        return FindImportSlot(kBase, "KERNEL32.dll", function, Read, this);
    }
};

TEST(LaunchFixCore, FindsTheSlotOfTheFirstImportByNameFromKernel32)
{
    Image image;
    image.Descriptor(0, "USER32.dll", {"GetModuleHandleW"}, 0x500, 0x900);
    image.Descriptor(1, "kernel32.DLL", {"VirtualProtect", nullptr, "GetModuleHandleWide", "GetModuleHandleW"}, 0xB00,
                     0xA00);
    EXPECT_EQ(image.Find(), Image::kBase + 0xA00 + 4 * 3) << "past the ordinal and the longer name, in the other DLL's case";
    EXPECT_EQ(image.Find("VirtualProtect"), Image::kBase + 0xA00);
    EXPECT_EQ(image.Find("getmodulehandlew"), 0u) << "function names compare exactly";
    EXPECT_EQ(image.Find("GetModuleHandleA"), 0u);
}

TEST(LaunchFixCore, TheWalkRefusesWhatIsNotAnImportByNameAndStopsAtAFault)
{
    {
        Image image;
        image.Descriptor(0, "KERNEL32.dll", {"GetModuleHandleW"}, 0x600, 0xA00, false);
        EXPECT_EQ(image.Find(), 0u) << "no name table (bound by ordinal only)";
    }
    {
        Image image;
        image.Descriptor(0, "KERNEL32.dll", {nullptr}, 0x600, 0xA00);
        EXPECT_EQ(image.Find(), 0u) << "imported by ordinal (the GetProcAddress build has none at all)";
    }
    {
        Image image;
        image.Descriptor(0, "KERNEL32.dll", {"GetModuleHandleW"}, 0x600, 0xA00);
        ASSERT_NE(image.Find(), 0u);
        image.bytes[0] = 'X';
        EXPECT_EQ(image.Find(), 0u) << "no MZ";
        image.bytes[0] = 'M';
        image.bytes[0x82] = 1;
        EXPECT_EQ(image.Find(), 0u) << "PE not followed by two zero bytes";
        image.bytes[0x82] = 0;
        image.failAt = 0x1800;  // the DLL's name
        EXPECT_EQ(image.Find(), 0u);
        image.failAt = 0x700 + 5;  // inside the function's name
        EXPECT_EQ(image.Find(), 0u);
    }
    {
        // A name table that never ends: the walk is bounded and ends at the image's edge.
        Image image;
        image.Descriptor(0, "KERNEL32.dll", {}, 0x600, 0xA00);
        for (size_t at = 0x600; at < 0x1800; at += 4) image.Put32(at, 0x80000001);
        EXPECT_EQ(image.Find(), 0u);
    }
}

TEST(LaunchFixCore, TheHeaderTripleIsReadFromTheModule)
{
    Image image;
    ModuleStamp s;
    ASSERT_TRUE(ReadModuleStamp(Image::kBase, Image::Read, &image, &s));
    EXPECT_EQ(s, (ModuleStamp{0x80, 0x69D15F0B, 0x96000}));
    image.failAt = 0x80 + 0x50;
    EXPECT_FALSE(ReadModuleStamp(Image::kBase, Image::Read, &image, &s)) << "each of the three reads counts";
    EXPECT_FALSE(ReadModuleStamp(0x1000, Image::Read, &image, &s)) << "an unloaded module";
}

TEST(LaunchFixCore, CodeIsCommittedMemoryWithAnExecuteBit)
{
    const struct {
        uint32_t state, protect;
        bool code;
    } cases[] = {
        {0x1000, 0x20, true},  {0x1000, 0x10, true},  {0x1000, 0x40, true},   {0x1000, 0x80, true},
        {0x1000, 0x120, true}, {0x1000, 0x04, false}, {0x1000, 0x02, false},  {0x1000, 0x01, false},
        {0x2000, 0x20, false}, {0x10000, 0x20, false}, {0x1000, 0x104, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsExecutableProtection(c.state, c.protect), c.code) << c.state << " " << c.protect;
}

// The attach machine on its own clock: an attempt at install, then at most one a second; a
// launcher 90 s late is still taken, after 120 s without it the attempts stop.
TEST(LaunchFixCore, AttachAttemptsRunEverySecondAndStopAfterTwoMinutes)
{
    const uint32_t start = 5000;
    {
        LaunchAttachState s;
        EXPECT_TRUE(AttachAttemptDue(s, start));
        EXPECT_EQ(AttachAttempt(s, start, false), AttachStep::kWait);
        EXPECT_FALSE(AttachAttemptDue(s, start + 999));
        EXPECT_TRUE(AttachAttemptDue(s, start + 1000));
        uint32_t now = start;
        for (; now < start + 90000; now += 1000) EXPECT_EQ(AttachAttempt(s, now, false), AttachStep::kWait);
        EXPECT_EQ(AttachAttempt(s, start + 90000, true), AttachStep::kAttach) << "90 s late";
        EXPECT_TRUE(s.settled);
        EXPECT_FALSE(AttachAttemptDue(s, start + 200000));
        EXPECT_EQ(AttachAttempt(s, start + 200000, true), AttachStep::kNothing);
    }
    {
        LaunchAttachState s;
        EXPECT_EQ(AttachAttempt(s, start, false), AttachStep::kWait);
        EXPECT_EQ(AttachAttempt(s, start + 119999, false), AttachStep::kWait);
        EXPECT_EQ(AttachAttempt(s, start + 120000, false), AttachStep::kGiveUp);
        EXPECT_FALSE(AttachAttemptDue(s, start + 121000));
        EXPECT_EQ(AttachAttempt(s, start + 121000, true), AttachStep::kNothing) << "too late: settled";
    }
    {
        // A first miss at tick 0 still starts the two minutes there, and the clock may wrap.
        LaunchAttachState s;
        EXPECT_EQ(AttachAttempt(s, 0, false), AttachStep::kWait);
        EXPECT_EQ(s.firstMiss, 1u);
        EXPECT_EQ(AttachAttempt(s, 120001, false), AttachStep::kGiveUp);
        LaunchAttachState w;
        EXPECT_EQ(AttachAttempt(w, 0xFFFFF000u, false), AttachStep::kWait);
        EXPECT_EQ(AttachAttempt(w, 0xFFFFF000u + 119000u, false), AttachStep::kWait);
        EXPECT_EQ(AttachAttempt(w, 0xFFFFF000u + 120000u, false), AttachStep::kGiveUp);
    }
}

TEST(LaunchFixCore, TheSessionLineIsThePartsText)
{
    char line[256];
    ASSERT_GT(FormatLaunchFixReport(line, sizeof line, 12, 7, 1), 0);
    EXPECT_STREQ(line,
                 "[launchfix] session: 12 lookup(s) answered from the cache, 7 passed to Windows, 1 cache revalidation "
                 "failure(s).");
    EXPECT_EQ(FormatLaunchFixReport(line, 20, 1, 2, 3), -1);
}

}  // namespace
