// The car cost EIP sampler's rules over a synthetic address space: the return-address forms,
// the classes of injected module ranges and their edges, the three stack walks on crafted
// stacks, the caps and their overflow counts, the ranking, the host class names, the module
// offsets and the report lines they lead to.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag/car_sampler_core.h"

namespace {

// Bytes of a made-up address space; everything else unreadable.
struct Memory {
    std::map<uint32_t, uint8_t> bytes;
    void Put(uint32_t at, std::initializer_list<uint8_t> b)
    {
        for (uint8_t v : b) bytes[at++] = v;
    }
    void PutDword(uint32_t at, uint32_t v) { Put(at, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
    void PutText(uint32_t at, const char* text)
    {
        for (; *text; ++text) bytes[at++] = static_cast<uint8_t>(*text);
        bytes[at] = 0;
    }
    // A return address at `ret`: a call rel32 right before it.
    void Call(uint32_t ret) { Put(ret - 7, {0x90, 0x90, 0xE8, 0x11, 0x22, 0x33, 0x44}); }
    static bool Read(void* context, uint32_t at, void* out, size_t count)
    {
        const auto* m = static_cast<const Memory*>(context);
        auto* o = static_cast<uint8_t*>(out);
        for (size_t i = 0; i < count; ++i) {
            auto it = m->bytes.find(at + static_cast<uint32_t>(i));
            if (it == m->bytes.end()) return false;
            o[i] = it->second;
        }
        return true;
    }
    SampReader Reader() { return SampReader{Read, this}; }
};

// Modules outside the host: Hacks.dll, pddidx8r.dll, d3d9.dll, a driver, another.
struct FakeModule {
    const char* file;
    uint32_t base, end;
};
const FakeModule kModules[] = {
    {"Hacks.dll", 0x10000000, 0x10100000},    {"PDDIDX8R.DLL", 0x11000000, 0x11100000},
    {"d3d9.dll", 0x12000000, 0x12100000},     {"nvd3dum.dll", 0x13000000, 0x13100000},
    {"igdumd32.dll", 0x13800000, 0x13900000}, {"atiumdag.dll", 0x13A00000, 0x13B00000},
    {"AmdXx.dll", 0x13C00000, 0x13D00000},    {"other.dll", 0x14000000, 0x14100000},
    {"ntdll.dll", 0x77000000, 0x77100000},    {"binkw32.dll", 0x6A000000, 0x6A100000},
};
int g_resolves;
bool Resolve(uint32_t a, SampModuleInfo* out)
{
    g_resolves += 1;
    for (const FakeModule& m : kModules)
        if (a >= m.base && a < m.end) {
            memset(out, 0, sizeof *out);
            strncpy(out->file, m.file, kSampModuleNameChars);
            out->base = m.base;
            out->end = m.end;
            return true;
        }
    return false;
}

SampMap Map()
{
    SampMap map;
    map.dll = {0x6A000000, 0x6A100000};
    map.system[0] = {0x77000000, 0x77100000};
    map.systemCount = 1;
    return map;
}

std::unique_ptr<SampTables> Tables()
{
    auto t = std::make_unique<SampTables>();
    ResetSampTables(*t);
    return t;
}

std::string Hex(uint32_t a)
{
    char text[16];
    snprintf(text, sizeof text, "%08X", a);
    return text;
}
std::string FormatPlain(uint32_t a)
{
    return a ? Hex(a) : "-";
}
std::string NoClass(uint32_t)
{
    return "Thing";
}
const char* Span(uint32_t s)
{
    static const char* const names[] = {"opaque", "translucent", "cull_list", "props"};
    return s < 4 ? names[s] : "outside spans";
}
const SampReportEnv kEnv{FormatPlain, NoClass, Span};

std::vector<std::string> Report(const SampTables& t, int scope = 0, int hz = 1000)
{
    std::vector<std::string> lines;
    BuildCarSamplerReport(t, kEnv, hz, scope, 0x6A000000, lines);
    return lines;
}
size_t IndexOf(const std::vector<std::string>& lines, const std::string& text)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos) return i;
    return lines.size();
}

TEST(CarSampReturnAddress, EachNearCallFormAndItsNeighbours)
{
    struct Case {
        std::vector<uint8_t> tail;  // the bytes right before the value
        bool ret;
    } cases[] = {
        {{0xE8, 1, 2, 3, 4}, true},           // call rel32
        {{0xE9, 1, 2, 3, 4}, false},          // jmp rel32
        {{0xFF, 0xD0}, true},                 // call eax
        {{0xFF, 0xD7}, true},                 // call edi
        {{0xFF, 0xD8}, false},                // call far: not near
        {{0xFF, 0xE0}, false},                // jmp eax
        {{0xFF, 0x10}, true},                 // call [eax]
        {{0xFF, 0x17}, true},                 // call [edi]
        {{0xFF, 0x14}, false},                // call [sib]: needs its SIB byte
        {{0xFF, 0x15}, false},                // call [disp32]: needs its displacement
        {{0xFF, 0x50, 0x08}, true},           // call [eax+8]
        {{0xFF, 0x57, 0x08}, true},           // call [edi+8]
        {{0xFF, 0x54, 0x08}, false},          // [esp+disp8] needs a SIB
        {{0xFF, 0x54, 0x24, 0x08}, true},     // call [esp+8]
        {{0xFF, 0x90, 1, 2, 3, 4}, true},     // call [eax+disp32]
        {{0xFF, 0x97, 1, 2, 3, 4}, true},     // call [edi+disp32]
        {{0xFF, 0x94, 1, 2, 3, 4}, false},    // [sib+disp32]
        {{0xFF, 0x15, 1, 2, 3, 4}, true},     // call [import]
        {{0x90, 0x90, 0x90, 0x90}, false},
    };
    for (const Case& c : cases) {
        uint8_t bytes[7] = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
        memcpy(bytes + 7 - c.tail.size(), c.tail.data(), c.tail.size());
        EXPECT_EQ(LooksLikeReturnAddressBytes(bytes), c.ret) << "tail of " << c.tail.size() << " bytes, first "
                                                             << int(c.tail[0]) << " " << int(c.tail[1]);
    }
    Memory m;
    m.Call(0x401234);
    EXPECT_TRUE(LooksLikeReturnAddress(m.Reader(), 0x401234));
    // The call's first byte unreadable: not a return.
    m.bytes.erase(0x401234 - 7);
    EXPECT_FALSE(LooksLikeReturnAddress(m.Reader(), 0x401234));
}

TEST(CarSampClasses, InjectedRangesAndTheirEdges)
{
    const SampMap map = Map();
    SampModules modules{};
    struct Case {
        uint32_t address;
        int cls;
    } cases[] = {
        {0x400FFF, kSampOther},  // the host's headers are not its code
        {0x401000, kSampGame},   {0x7FFFFF, kSampGame},     {0x6A000000, kSampMod},    {0x6A0FFFFF, kSampMod},
        {0x6A100000, kSampOther}, {0x10000010, kSampHacks}, {0x11000010, kSampPddi},   {0x12000010, kSampD3d9},
        {0x13000010, kSampDriver}, {0x13800010, kSampDriver}, {0x13A00010, kSampDriver}, {0x13C00010, kSampDriver},
        {0x14000010, kSampOther}, {0x77000010, kSampWindows}, {0x20000000, kSampOther},  // in no module
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyAddress(map, modules, c.address, Resolve, true), c.cls) << std::hex << c.address;
    EXPECT_STREQ(SampClassName(kSampHacks), "Hacks.dll");
    EXPECT_STREQ(SampClassName(kSampWindows), "Windows");
    // Each module once in the table, with the samples its addresses brought.
    int hacks = -1;
    for (int i = 0; i < modules.count; ++i)
        if (!strcmp(modules.rows[i].name, "Hacks.dll")) hacks = i;
    ASSERT_GE(hacks, 0);
    EXPECT_EQ(modules.rows[hacks].samples, 1u);
    EXPECT_EQ(ClassifyAddress(map, modules, 0x10000020, Resolve, true), kSampHacks);
    EXPECT_EQ(modules.rows[hacks].samples, 2u);
    EXPECT_EQ(ClassifyAddress(map, modules, 0x10000030, Resolve, false), kSampHacks);
    EXPECT_EQ(modules.rows[hacks].samples, 2u);
}

TEST(CarSampModules, TheTableHoldsTwentyFourAndThenAnswersNone)
{
    SampModules modules{};
    // 24 modules of a resolver that makes one per 64 KB.
    auto many = [](uint32_t a, SampModuleInfo* out) {
        memset(out, 0, sizeof *out);
        snprintf(out->file, sizeof out->file, "m%08X.dll", a & 0xFFFF0000u);
        out->base = a & 0xFFFF0000u;
        out->end = out->base + 0x10000;
        return true;
    };
    for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(CarSampFindModule(modules, 0x20000000 + i * 0x10000 + 4, many), int(i));
    EXPECT_EQ(CarSampFindModule(modules, 0x20000000 + 5 * 0x10000 + 8, many), 5);
    EXPECT_EQ(CarSampFindModule(modules, 0x30000000, many), -1);
    EXPECT_EQ(modules.count, kSampModules);
}

// A sample inside ntdll, called from host code at 0x4A0005 (its caller 0x4B0005), with words
// around them that must be passed over: below 0x401000, inside Windows, not after a call.
struct SyntheticStack {
    Memory memory;
    std::vector<uint32_t> words;
    uint32_t esp = 0x00190000;
    SyntheticStack()
    {
        memory.Call(0x77000105);  // a system return: skipped for being inside Windows
        memory.Call(0x00300105);  // below 0x401000: skipped
        memory.Call(0x004A0005);
        memory.Call(0x004B0005);
        memory.Call(0x004C0005);
        // 0x004A1000 is host code but not after a call
        memory.Put(0x004A1000 - 7, {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90});
        words = {0x77000105, 0x00300105, 0x004A1000, 0x004A0005, 0x12345678, 0x004B0005, 0x004C0005};
        words.resize(64, 0);
    }
};

TEST(CarSampWalks, WindowsCallersAreTheFirstTwoNonSystemReturns)
{
    SyntheticStack s;
    auto t = Tables();
    // No frame chain: EBP below the copy.
    CarSampAttributeStack(*t, Map(), s.memory.Reader(), 0x77000050, s.esp, s.esp - 64, s.words.data(), int(s.words.size()));
    EXPECT_EQ(t->insideWindows, 1);
    ASSERT_EQ(t->systemCallers.count, 1);
    EXPECT_EQ(t->systemCallers.a[0], 0x004A0005u);
    EXPECT_EQ(t->systemCallers.b[0], 0x004B0005u);
    EXPECT_EQ(t->chainsBroken, 1);
    EXPECT_EQ(t->chainCallers.count, 0);
    // Outside the host: the game pair is the first two host returns.
    EXPECT_EQ(t->outsideHost, 1);
    ASSERT_EQ(t->gameCallers.count, 1);
    EXPECT_EQ(t->gameCallers.a[0], 0x004A0005u);
    EXPECT_EQ(t->gameCallers.b[0], 0x004B0005u);
    EXPECT_EQ(t->noGameReturn, 0);
    EXPECT_EQ(t->modOnStack, 0);

    // Nothing after a call on the stack: no caller.
    auto u = Tables();
    std::vector<uint32_t> bare(16, 0x00300105);
    CarSampAttributeStack(*u, Map(), s.memory.Reader(), 0x77000050, s.esp, 0, bare.data(), int(bare.size()));
    EXPECT_EQ(u->systemNoCaller, 1);
    EXPECT_EQ(u->noGameReturn, 1);
    EXPECT_EQ(u->systemCallers.count, 0);
}

TEST(CarSampWalks, TheFrameChainGivesTheExactCallerAndBreaksOutsideTheCopy)
{
    SyntheticStack s;
    // Frames at +0x10 (a system return), +0x20 (host 0x4D0001), +0x30 (host 0x4D0002).
    const uint32_t esp = s.esp;
    std::vector<uint32_t> w(64, 0);
    auto frame = [&](uint32_t at, uint32_t saved, uint32_t ret) {
        w[at / 4] = saved;
        w[at / 4 + 1] = ret;
    };
    frame(0x10, esp + 0x20, 0x77000200);
    frame(0x20, esp + 0x30, 0x004D0001);
    frame(0x30, esp + 0x400, 0x004D0002);  // its saved frame leaves the copy
    auto t = Tables();
    CarSampAttributeStack(*t, Map(), s.memory.Reader(), 0x77000050, esp, esp + 0x10, w.data(), int(w.size()));
    ASSERT_EQ(t->chainCallers.count, 1);
    EXPECT_EQ(t->chainCallers.a[0], 0x004D0001u);
    EXPECT_EQ(t->chainCallers.b[0], 0x004D0002u);
    EXPECT_EQ(t->chainsBroken, 0);

    // The next frame's return inside Windows: (caller, 0).
    frame(0x30, esp + 0x400, 0x77000300);
    auto u = Tables();
    CarSampAttributeStack(*u, Map(), s.memory.Reader(), 0x77000050, esp, esp + 0x10, w.data(), int(w.size()));
    ASSERT_EQ(u->chainCallers.count, 1);
    EXPECT_EQ(u->chainCallers.b[0], 0u);

    // A chain that only goes down, or leaves the copy before a non-system return, breaks.
    // (Below it, a frame whose return is host code: never reached.)
    frame(0x10, esp + 0x08, 0x77000200);
    w[2] = esp + 0x20;
    w[3] = 0x004D0009;
    auto v = Tables();
    CarSampAttributeStack(*v, Map(), s.memory.Reader(), 0x77000050, esp, esp + 0x10, w.data(), int(w.size()));
    EXPECT_EQ(v->chainsBroken, 1);
    EXPECT_EQ(v->chainCallers.count, 0);
    frame(0x10, esp + 0x1000, 0x77000200);
    auto x = Tables();
    CarSampAttributeStack(*x, Map(), s.memory.Reader(), 0x77000050, esp, esp + 0x10, w.data(), int(w.size()));
    EXPECT_EQ(x->chainsBroken, 1);
    EXPECT_EQ(x->chainCallers.count, 0);
}

TEST(CarSampWalks, ModEntriesAreOddForTheEipAndTheWalkStopsAtTheCarDraw)
{
    Memory m;
    m.Call(0x6A000123);  // a DLL return
    m.Call(0x004A0005);
    m.Call(0x004DF950);  // inside GeometryVehicle::Display: the walk ends here
    m.Call(0x004B0005);
    // EIP in the DLL: its own entry, odd.
    std::vector<uint32_t> w = {0x6A000123, 0x004A0005, 0x004DF950, 0x004B0005};
    auto t = Tables();
    CarSampAttributeStack(*t, Map(), m.Reader(), 0x6A000456, 0x190000, 0, w.data(), int(w.size()));
    ASSERT_EQ(t->modEntries.count, 1);
    EXPECT_EQ(t->modEntries.a[0], 0x6A000457u);
    EXPECT_EQ(t->modOnStack, 1);
    ASSERT_EQ(t->gameCallers.count, 1);
    // The second host return lies past the car draw's: (first, 0).
    EXPECT_EQ(t->gameCallers.a[0], 0x004A0005u);
    EXPECT_EQ(t->gameCallers.b[0], 0u);
    // EIP in other code: the DLL return on the stack is the entry, with its own address.
    auto u = Tables();
    CarSampAttributeStack(*u, Map(), m.Reader(), 0x14000010, 0x190000, 0, w.data(), int(w.size()));
    ASSERT_EQ(u->modEntries.count, 1);
    EXPECT_EQ(u->modEntries.a[0], 0x6A000123u);
    // EIP in host code: no game pair is looked for.
    auto v = Tables();
    CarSampAttributeStack(*v, Map(), m.Reader(), 0x00450000, 0x190000, 0, w.data(), int(w.size()));
    EXPECT_EQ(v->outsideHost, 0);
    EXPECT_EQ(v->gameCallers.count, 0);
    EXPECT_EQ(v->noGameReturn, 0);
    // The report ranks the DLL entries by offset from the DLL's base.
    t->carSamples = 1;
    const auto lines = Report(*t);
    EXPECT_LT(IndexOf(lines, "[carsamp]    binkw32+000457       1  100.0%"), lines.size());
}

TEST(CarSampScope0, RacedSamplesAndTheBucketsNeverReachTheHotTable)
{
    Memory m;
    const SampMap map = Map();
    auto t = Tables();
    uint32_t stack[4] = {};
    auto sample = [&](uint32_t eip, bool inside, bool context = true) {
        SampSample s{};
        s.context = context;
        s.eip = eip;
        s.esp = 0x190000;
        s.stack = stack;
        s.words = 4;
        s.insideNow = inside;
        CarSampAttributeScope0(*t, map, m.Reader(), Resolve, s);
    };
    sample(0x4DF900, true);
    sample(0x4DF90F, true);
    sample(0x4E0BEF, true);  // the last bucket
    sample(0x4E0BF0, true);  // past GeometryVehicle::Display
    sample(0x12000044, true);
    sample(0x4DF900, false);  // the draw ended first
    sample(0x4DF900, true, false);
    EXPECT_EQ(t->carSamples, 5);
    EXPECT_EQ(t->raced, 1);
    EXPECT_EQ(t->failed, 1);
    EXPECT_EQ(t->buckets[0], 2u);
    EXPECT_EQ(t->buckets[kSampBuckets - 1], 1u);
    ASSERT_EQ(t->hot.count, 2);
    EXPECT_EQ(t->hot.a[0], 0x4E0BF0u);
    EXPECT_EQ(t->hot.a[1], 0x12000040u);
    // Only the address outside the host gave a module its sample.
    ASSERT_EQ(t->modules.count, 1);
    EXPECT_STREQ(t->modules.rows[0].name, "d3d9.dll");
    EXPECT_EQ(t->modules.rows[0].samples, 1u);
    const auto lines = Report(*t);
    EXPECT_LT(IndexOf(lines, "[carsamp] 5 samples inside a Vehicle::Display (0 taken overall, 1 failed, 1 raced)."),
              lines.size());
    EXPECT_LT(IndexOf(lines, "[carsamp] inside GeometryVehicle::Display itself: 3 samples (60.0%)"), lines.size());
    const size_t first = IndexOf(lines, "[carsamp]    004DF900..004DF90F       2   40.0%");
    const size_t last = IndexOf(lines, "[carsamp]    004E0BE0..004E0BEF       1   20.0%");
    EXPECT_LT(first, last);
    EXPECT_LT(last, lines.size());
    EXPECT_LT(IndexOf(lines, "[carsamp] called OUT of the draw: 2 samples (40.0%) over 2 16-byte address buckets"),
              lines.size());
    EXPECT_LT(IndexOf(lines, "[carsamp]    d3d9.dll                      1   20.0%  (12000000..12100000)"), lines.size());
}

TEST(CarSampCaps, The8193rdHotAddressOnlyCountsItsOverflow)
{
    auto t = Tables();
    for (uint32_t i = 0; i < kSampHotMax; ++i) ASSERT_GE(t->hot.Add(0x500000 + 16 * i), 0);
    EXPECT_EQ(t->hot.Add(0x500000 + 16 * kSampHotMax), -1);
    EXPECT_EQ(t->hot.Add(0x500000), 0);  // a known one still counts
    EXPECT_EQ(t->hot.count, kSampHotMax);
    EXPECT_EQ(t->hot.overflow, 1u);
    t->carSamples = kSampHotMax + 2;
    const auto lines = Report(*t);
    EXPECT_LT(IndexOf(lines, "address buckets *** TABLE FULL ***"), lines.size());
    EXPECT_LT(IndexOf(lines, "[carsamp] 1 samples hit addresses past the 8192-bucket cap and were NOT counted."),
              lines.size());
    // The pair tables: 256 each, then their overflow lines.
    for (uint32_t i = 0; i <= kSampPairs; ++i) t->systemCallers.Add(0x401000 + i, 0);
    EXPECT_EQ(t->systemCallers.overflow, 1u);
    const auto more = Report(*t);
    EXPECT_LT(IndexOf(more, "[carsamp] 1 system samples past the 256-entry caller table, NOT ranked."), more.size());
    EXPECT_EQ(IndexOf(more, "chain samples past"), more.size());
}

TEST(CarSampRanking, TopThreeOfThreeAreDistinctAndTheCountsKept)
{
    // Three entries: every top-N list must name each once (a negated unsigned count would be the
    // largest again and repeat the first).
    const uint32_t counts[] = {5, 9, 7};
    EXPECT_EQ(SampRankTop(counts, 3, 3), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(SampRankTop(counts, 3, 10), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(counts[0], 5u);
    // Ties keep the first; zero counts are never listed.
    const uint32_t ties[] = {3, 0, 3, 1};
    EXPECT_EQ(SampRankTop(ties, 4, 4), (std::vector<int>{0, 2, 3}));
    // In a report: three hot addresses, each printed once.
    auto t = Tables();
    for (int i = 0; i < 5; ++i) t->hot.Add(0x500010);
    for (int i = 0; i < 9; ++i) t->hot.Add(0x500020);
    for (int i = 0; i < 7; ++i) t->hot.Add(0x500030);
    t->carSamples = 21;
    const auto lines = Report(*t);
    size_t hits = 0;
    for (const auto& l : lines)
        if (l.find("[carsamp]    00500020") == 0) hits += 1;
    EXPECT_EQ(hits, 1u);
    const size_t a = IndexOf(lines, "[carsamp]    00500020"), b = IndexOf(lines, "[carsamp]    00500030"),
                 c = IndexOf(lines, "[carsamp]    00500010");
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_LT(c, lines.size());
}

TEST(CarSampClassNames, DecorationDroppedAndCutAtTheDoubleAt)
{
    Memory m;
    // vtable 0x600010: the locator at 0x600000, its type descriptor at 0x610000.
    m.PutDword(0x60000C, 0x620000);
    m.PutDword(0x620000 + 12, 0x610000);
    m.PutText(0x610000 + 8, ".?AVVehicle@@");
    for (uint32_t i = 0; i < 48; ++i)
        if (!m.bytes.count(0x610008 + i)) m.bytes[0x610008 + i] = 0;
    EXPECT_EQ(GetHostClassName(m.Reader(), 0x600010), "Vehicle");
    m.PutText(0x610000 + 8, ".?AUtDrawable@@XZ");
    EXPECT_EQ(GetHostClassName(m.Reader(), 0x600010), ".?AUtDrawable");
    m.PutText(0x610000 + 8, ".?AVsim@@Collision@@");
    EXPECT_EQ(GetHostClassName(m.Reader(), 0x600010), "sim");
    EXPECT_EQ(GetHostClassName(m.Reader(), 0x700010), "?");
    m.bytes.erase(0x610008 + 40);
    EXPECT_EQ(GetHostClassName(m.Reader(), 0x600010), "?");
}

TEST(CarSampModuleOffsets, ModuleNonImageRawAndNone)
{
    EXPECT_EQ(FormatModuleOffset(0x6A000123, {SampAddressInfo::kModule, "C:\\games\\q\\binkw32.dll", 0x6A000000}),
              "binkw32.dll+000123");
    EXPECT_EQ(FormatModuleOffset(0x4E0106, {SampAddressInfo::kModule, "Quorbell.exe", 0x400000}), "Quorbell.exe+0E0106");
    EXPECT_EQ(FormatModuleOffset(0x02345678, {SampAddressInfo::kNonImage, nullptr, 0}), "nonimage@02345678");
    EXPECT_EQ(FormatModuleOffset(0x02345678, {SampAddressInfo::kNone, nullptr, 0}), "02345678");
    EXPECT_EQ(FormatModuleOffset(0, {SampAddressInfo::kModule, "x.dll", 0}), "-");
}

TEST(CarSampScope1, SpansObjectsPassesAndTheWindow)
{
    Memory m;
    m.Call(0x4A0005);
    const SampMap map = Map();
    auto t = Tables();
    std::vector<uint32_t> w(16, 0);
    // The frame chain from EBP = ESP: a host call site for the D3D sample.
    w[0] = 0x190100;
    w[1] = 0x4A0005;
    auto sample = [&](uint32_t eip, int32_t span, bool object, uint32_t key) {
        SampSample s{};
        s.context = true;
        s.eip = eip;
        s.esp = 0x190000;
        s.ebp = 0x190000;
        s.stack = w.data();
        s.words = int(w.size());
        s.span = span;
        s.spanName = span >= 0 ? Span(uint32_t(span)) : nullptr;
        s.object = object;
        s.vtable = 0x600010;
        s.keyLow = key;
        s.keyHigh = 0xAB;
        CarSampAttributeScope1(*t, map, m.Reader(), Resolve, s);
    };
    sample(0x450010, 0, true, 1);      // game, opaque, object 1
    sample(0x12000040, 0, true, 1);    // d3d9, opaque, object 1
    sample(0x450010, 3, true, 2);      // game, props, object 2
    sample(0x450020, 40, false, 0);    // another span: row 16
    sample(0x450020, -1, false, 0);    // no span
    EXPECT_EQ(t->mainSamples, 5);
    EXPECT_EQ(t->objectSamples, 3);
    EXPECT_EQ(t->spanClass[0][kSampGame], 1u);
    EXPECT_EQ(t->spanClass[0][kSampD3d9], 1u);
    EXPECT_EQ(t->spanClass[kSampSpanRows - 1][kSampGame], 2u);
    ASSERT_EQ(t->objects.count, 2);
    EXPECT_EQ(t->objects.rows[0].samples, 2u);
    EXPECT_EQ(t->passes[0].samples, 2u);
    EXPECT_EQ(t->passes[0].sitesByChain, 1u);
    ASSERT_EQ(t->passes[0].sites.count, 1);
    EXPECT_EQ(t->passes[0].sites.a[0], 0x4A0005u);
    ASSERT_EQ(t->passes[0].game.count, 1);
    std::vector<std::string> lines;
    const float camera[3] = {10, 20, 30};
    ReportSampleWindow(*t, kEnv, camera, lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[sampwin] === window #0: 5 samples, camera (10, 20, 30) ===");
    EXPECT_LT(IndexOf(lines, "[sampwin]   opaque         40.0%  game 50% d3d9 50%"), lines.size());
    EXPECT_LT(IndexOf(lines, "[sampwin]   outside spans  40.0%  game 100%"), lines.size());
    EXPECT_LT(IndexOf(lines, "[sampwin]   obj 000000AB00000001 Thing                  40.0%  game 50% d3d9 50%  hot 00450010"),
              lines.size());
    EXPECT_LT(IndexOf(lines, "[sampwin]   --- opaque: 40.0% of the thread ---"), lines.size());
    EXPECT_LT(IndexOf(lines, "call site by chain 1, by scan 0, not found 0"), lines.size());
    EXPECT_LT(IndexOf(lines, "[sampwin]     site 004A0005"), lines.size());
    // The window is emptied and numbered on; the run's tables are kept.
    EXPECT_EQ(t->windowSamples, 0);
    EXPECT_EQ(t->windowNumber, 1);
    EXPECT_EQ(t->windowHot.count, 0);
    EXPECT_EQ(t->passes[0].samples, 0u);
    EXPECT_EQ(t->objects.count, 2);
    const auto exit = Report(*t, 1);
    EXPECT_LT(IndexOf(exit, "[carsamp] === WHOLE MAIN THREAD: 5 samples"), exit.size());
    EXPECT_LT(IndexOf(exit, "[carsamp] --- world objects: 3 samples inside an object's draw (2 objects) ---"), exit.size());
    EXPECT_LT(IndexOf(exit, "[carsamp] --- where the main thread actually spends its time ---"), exit.size());
}

TEST(CarSampReport, NothingAtHzZeroAndTheNoSampleLine)
{
    auto t = Tables();
    t->taken = 4;
    t->raced = 4;
    EXPECT_TRUE(Report(*t, 0, 0).empty());
    const auto lines = Report(*t);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[carsamp] no samples landed inside a car draw (4 taken, 0 failed, 4 raced the end of a draw). "
                        "Nothing to report.");
}

}  // namespace
