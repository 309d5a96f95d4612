// The car cost EIP sampler's rules: see car_sampler_core.h.
#include "diag/car_sampler_core.h"

#include <cstdio>
#include <cstring>

#include "core/format.h"
#include "core/name_compare.h"

namespace {

// Sorts samples into fixed-size counting tables and formats those tables as report lines. A sample
// enters through CarSampAttributeScope0 or CarSampAttributeScope1, which class its eip by address
// or module, count it in code buckets and search the copied stack for callers. SampTables holds
// both run-long counts and window counts; ReportSampleWindow prints and clears the window part,
// while BuildCarSamplerReport only reads. Memory, module lookup and naming come in through
// callbacks, so nothing here calls the system directly. Full tables count what they drop instead
// of growing.
double Percent(double part, double whole)
{
    return part * 100.0 / (whole >= 1 ? whole : 1);
}

const char* const kPassNames[kSampPasses] = {"opaque", "translucent", "cull_list"};

// Gives the index into SampTables::passes, or -1 for a missing name or a span that is none of the
// three passes. The match is exact and case-sensitive, so kPassNames must agree with the names the
// spanName callback returns.
int PassOf(const char* spanName)
{
    if (!spanName) return -1;
    for (int i = 0; i < kSampPasses; ++i)
        if (!strcmp(spanName, kPassNames[i])) return i;
    return -1;
}

// One row per distinct key and vtable together, so a key that turns up with another vtable gets
// its own row. Once the table is full, known objects keep counting and samples of new ones go to
// overflow.
template <int N>
void CountObject(SampObjects<N>& table, const SampSample& s, int cls)
{
    SampObject* row = nullptr;
    for (int i = 0; i < table.count && !row; ++i) {
        SampObject& r = table.rows[i];
        if (r.keyLow == s.keyLow && r.keyHigh == s.keyHigh && r.vtable == s.vtable) row = &r;
    }
    if (!row) {
        if (table.count >= N) {
            table.overflow += 1;
            return;
        }
        row = &table.rows[table.count++];
        // ReportSampleWindow empties the window table by resetting its count alone, so a reused
        // row still holds the last window's numbers until this clears it.
        memset(row, 0, sizeof *row);
        row->keyLow = s.keyLow;
        row->keyHigh = s.keyHigh;
        row->vtable = s.vtable;
    }
    row->samples += 1;
    row->cls[cls] += 1;
    // Rounds eip down to the start of its bucket, which works only while kSampBucketBytes is a
    // power of two. With 64-byte buckets, 0x401234 would count under 0x401200.
    row->hot.Add(s.eip & ~(kSampBucketBytes - 1));
}

// Scope 0's counterpart to the counting that scope 1 does through ClassifyAddress. An eip inside
// the geometry range goes to the linear bucket array alone; any other goes to the hot table and,
// if outside the host image, to its module as well.
void CountEipSite(SampTables& t, const SampMap& map, SampModuleResolver resolve, uint32_t eip)
{
    if (SampInGeometry(eip)) {
        t.buckets[(eip - kSampGeometryStart) / kSampBucketBytes] += 1;
        return;
    }
    t.hot.Add(eip & ~(kSampBucketBytes - 1));
    (void)map;
    if (!SampInHostImage(eip)) {
        const int m = CarSampFindModule(t.modules, eip, resolve);
        if (m >= 0) t.modules.rows[m].samples += 1;
    }
}

// Whether the frame at `frame` lies inside the copy; its saved frame pointer and return address.
bool FrameInCopy(uint32_t frame, uint32_t esp, int words, uint32_t* offsetWords)
{
    // Testing frame against esp first keeps the subtraction below from wrapping.
    if (frame < esp || (frame - esp) % 4 != 0) return false;
    const uint32_t offset = frame - esp;
    // Two words are needed, the saved frame pointer and the return address above it. With 1024
    // words copied, the last accepted offset is 4088, which is word 1022, so callers can read
    // index 1023.
    if (offset + 8 > static_cast<uint32_t>(words) * 4) return false;
    *offsetWords = offset / 4;
    return true;
}

// Breaks a sample down within its render pass. Game code is ranked by its own address; D3D, driver
// and Windows code is ranked by the call site that led there, searched first along the frame chain
// and then by scanning the stack. The remaining classes count only in the pass total and the class
// rows.
void AttributePass(SampTables& t, const SampMap& map, const SampReader& reader, SampModuleResolver resolve,
                   const SampSample& s, int cls)
{
    const int p = PassOf(s.spanName);
    if (p < 0) return;
    SampPass& pass = t.passes[p];
    pass.samples += 1;
    if (cls == kSampGame) {
        pass.game.Add(s.eip & ~(kSampBucketBytes - 1));
    } else if (cls == kSampD3d9 || cls == kSampDriver || cls == kSampWindows) {
        bool found = false;
        uint32_t frame = s.ebp;
        // The frame chain comes first because it follows real frames, while the scan below can
        // pick up a return address left over from an earlier call. The limit of 64 bounds the
        // walk.
        for (int i = 0; i < 64 && !found; ++i) {
            uint32_t at = 0;
            if (!FrameInCopy(frame, s.esp, s.words, &at)) break;
            const uint32_t ret = s.stack[at + 1];
            // Passing false keeps a caller's module from being credited with a sample that did not
            // land in it.
            const int rc = ClassifyAddress(map, t.modules, ret, resolve, false);
            // Relies on the numeric order of the classes: those up to kSampPddi are accepted as
            // call sites, so inserting or reordering a class changes what this accepts.
            if (rc <= kSampPddi && LooksLikeReturnAddress(reader, ret)) {
                pass.sitesByChain += 1;
                pass.sites.Add(ret);
                found = true;
            }
            const uint32_t next = s.stack[at];
            // The stack grows downwards, so a caller's frame must lie at a higher address.
            // Stopping otherwise ends the walk on a damaged or circular chain.
            if (next <= frame) break;
            frame = next;
        }
        // Runs from the stack pointer upwards, so the nearest match wins. It accepts only the
        // Hacks.dll and pddidx8r classes, a narrower choice than the chain's.
        for (int i = 0; i < s.words && !found; ++i) {
            const uint32_t w = s.stack[i];
            if (w <= 0x400FFF) continue;
            const int wc = ClassifyAddress(map, t.modules, w, resolve, false);
            if ((wc == kSampHacks || wc == kSampPddi) && LooksLikeReturnAddress(reader, w)) {
                pass.sitesByScan += 1;
                pass.sites.Add(w);
                found = true;
            }
        }
        // Each D3D, driver or Windows sample adds to exactly one of sitesByChain, sitesByScan and
        // notFound, so ReportSampleWindow can add the three to get their share of the pass.
        if (!found) pass.notFound += 1;
    }
    // Samples without an object share the row with vtable 0, which the window report prints as
    // "(no object)".
    const uint32_t vtable = s.object ? s.vtable : 0;
    SampPass::ClassRow* row = nullptr;
    for (int i = 0; i < pass.classCount && !row; ++i)
        if (pass.classes[i].vtable == vtable) row = &pass.classes[i];
    if (!row && pass.classCount < kSampPassClasses) {
        row = &pass.classes[pass.classCount++];
        memset(row, 0, sizeof *row);
        row->vtable = vtable;
    }
    // With the class table full the sample is missing from the rows but already in pass.samples,
    // so the printed class shares can add up to less than 100%.
    if (!row) return;
    row->samples += 1;
    row->cls[cls] += 1;
}

// Shares are of the row's own samples, and classes without samples are left out: 3 game and 1
// Windows out of 4 gives " game 75% Windows 25%".
std::string ClassColumns(const uint32_t cls[kSampClasses], uint32_t whole)
{
    std::string out;
    for (int c = 0; c < kSampClasses; ++c)
        if (cls[c]) out += FormatToString(" %s %.0f%%", SampClassName(c), Percent(cls[c], whole));
    return out;
}

std::string Address(const SampReportEnv& env, uint32_t a)
{
    return env.formatAddress ? env.formatAddress(a) : FormatToString("%08X", a);
}

std::string ClassOf(const SampReportEnv& env, uint32_t vtable)
{
    return env.className ? env.className(vtable) : std::string("?");
}

// The last row collects samples without a usable span, so it must not be passed to the callback as
// a span number.
const char* SpanRowName(const SampReportEnv& env, int row)
{
    if (row >= kSampSpanRows - 1 || !env.spanName) return "outside spans";
    return env.spanName(static_cast<uint32_t>(row));
}

// Returns row indexes in rank order, not counts; use them with the a, b and n arrays of the same
// table.
template <int N>
std::vector<int> Top(const SampCounts<N>& c, int top)
{
    return SampRankTop(c.n, c.count, top);
}

// SampRankTop wants a plain array of counts, so the sample counts are first copied out of the
// rows. Its indexes still match the rows, since the order is kept.
template <int N>
std::vector<int> TopObjects(const SampObjects<N>& objects, int top)
{
    std::vector<uint32_t> samples(static_cast<size_t>(objects.count));
    for (int i = 0; i < objects.count; ++i) samples[static_cast<size_t>(i)] = objects.rows[i].samples;
    return SampRankTop(samples.data(), objects.count, top);
}

// The first address is the nearer caller and the second is the one above it. A second address of 0
// means no further caller was recorded.
template <int N>
void PairLines(const SampCounts<N>& c, const SampReportEnv& env, int top, double whole, std::vector<std::string>& lines)
{
    for (int i : Top(c, top))
        lines.push_back(FormatToString("[carsamp]    %-34s <- %-34s %6ld  %5.1f%%", Address(env, c.a[i]).c_str(),
                               Address(env, c.b[i]).c_str(), static_cast<long>(c.n[i]), Percent(c.n[i], whole)));
}

}  // namespace

const char* SampClassName(int cls)
{
    static const char* const names[kSampClasses] = {"game", "mod", "Hacks.dll", "pddidx8r", "d3d9", "driver",
                                                    "Windows", "other"};
    return cls >= 0 && cls < kSampClasses ? names[cls] : "other";
}

// Whole names are tested before the driver prefixes, whose comparison is limited to the prefix
// length. A file that matches none of them, or a null name, is kSampOther.
int SampClassOfModuleName(const char* file)
{
    if (!file) return kSampOther;
    if (SameNameNoCase(file, "Hacks.dll")) return kSampHacks;
    if (SameNameNoCase(file, "pddidx8r.dll")) return kSampPddi;
    if (SameNameNoCase(file, "d3d9.dll")) return kSampD3d9;
    if (SampIsSystemModuleName(file)) return kSampWindows;
    for (const char* p : {"nv", "ati", "amd", "ig"})
        if (SameNameNoCase(file, p, strlen(p))) return kSampDriver;
    return kSampOther;
}

// The same five names are listed in TakeModuleRanges. Change both together: that list decides
// which addresses InSystem accepts during stack walks, this one which module rows are classed as
// Windows.
bool SampIsSystemModuleName(const char* file)
{
    for (const char* s : {"ntdll.dll", "KernelBase.dll", "kernel32.dll", "msvcrt.dll", "ucrtbase.dll"})
        if (SameNameNoCase(file, s)) return true;
    return false;
}

bool SampMap::InSystem(uint32_t a) const
{
    for (int i = 0; i < systemCount; ++i)
        if (system[i].Holds(a)) return true;
    return false;
}

// b holds the seven bytes just before a possible return address, so a call instruction must end at
// b[6] and its length fixes where it starts. A five-byte E8 call starts at b[2], a two-byte FF
// call at b[5]. Other bytes can match by chance, so a true result means likely, not certain.
bool LooksLikeReturnAddressBytes(const uint8_t b[7])
{
    // call rel32
    if (b[2] == 0xE8) return true;
    // call reg / call [reg] (not the SIB and disp32 forms)
    if (b[5] == 0xFF && ((b[6] >= 0xD0 && b[6] <= 0xD7) || (b[6] >= 0x10 && b[6] <= 0x17 && b[6] != 0x14 && b[6] != 0x15)))
        return true;
    // call [reg+disp8]
    if (b[4] == 0xFF && b[5] >= 0x50 && b[5] <= 0x57 && b[5] != 0x54) return true;
    // call [sib+disp8]
    if (b[3] == 0xFF && b[4] == 0x54) return true;
    // call [reg+disp32] / call [disp32]
    if (b[1] == 0xFF && ((b[2] >= 0x90 && b[2] <= 0x97 && b[2] != 0x94) || b[2] == 0x15)) return true;
    return false;
}

bool LooksLikeReturnAddress(const SampReader& reader, uint32_t value)
{
    // Below 7 the subtraction would wrap around to the top of the address space.
    if (value < 7) return false;
    uint8_t bytes[7];
    // A value pointing at unreadable memory fails the read and is rejected, which drops most plain
    // data found on a stack.
    return reader.Read(value - 7, bytes, sizeof bytes) && LooksLikeReturnAddressBytes(bytes);
}

// Picks the largest remaining count on each round. Counts of zero are never picked, so the result
// may be shorter than top, and equal counts keep their table order. For {5, 0, 9, 5} and top 3 the
// result is 2, 0, 3.
std::vector<int> SampRankTop(const uint32_t* counts, int n, int top)
{
    std::vector<int> out;
    std::vector<bool> picked(static_cast<size_t>(n > 0 ? n : 0), false);
    while (static_cast<int>(out.size()) < top) {
        int best = -1;
        for (int i = 0; i < n; ++i)
            if (!picked[static_cast<size_t>(i)] && counts[i] > 0 && (best < 0 || counts[i] > counts[best])) best = i;
        if (best < 0) break;
        picked[static_cast<size_t>(best)] = true;
        out.push_back(best);
    }
    return out;
}

// Looks in the rows already found first and asks the resolver only on a miss, adding a row when
// that succeeds. Returns -1 when the table is full or the address belongs to no module. Failures
// are not remembered, so the same address is asked about again next time.
int CarSampFindModule(SampModules& modules, uint32_t address, SampModuleResolver resolve)
{
    for (int i = 0; i < modules.count; ++i)
        if (address >= modules.rows[i].base && address < modules.rows[i].end) return i;
    if (modules.count >= kSampModules || !resolve) return -1;
    SampModuleInfo info{};
    // Also refuses a module whose end equals its base, the result of unreadable image headers.
    // Caching it would fill a row that could never match.
    if (!resolve(address, &info) || address < info.base || address >= info.end) return -1;
    SampModuleRow& r = modules.rows[modules.count];
    memset(&r, 0, sizeof r);
    // Copies the full width of r.name, so info.file must be at least as large.
    memcpy(r.name, info.file, sizeof r.name);
    r.name[kSampModuleNameChars] = '\0';
    r.base = info.base;
    r.end = info.end;
    r.cls = SampClassOfModuleName(r.name);
    // The row becomes visible to searches only now, with all its fields filled.
    return modules.count++;
}

// Fixed ranges come first, then the module's file name. Even an address already classed as mod or
// Windows is looked up, because countSample must still credit its module row; the row's own class
// is used only when the ranges left kSampOther.
int ClassifyAddress(const SampMap& map, SampModules& modules, uint32_t address, SampModuleResolver resolve,
                    bool countSample)
{
    // Returns before the module lookup, so game code never takes a module row.
    if (address >= 0x401000 && address <= 0x7FFFFF) return kSampGame;
    int cls = kSampOther;
    if (map.dll.Holds(address)) cls = kSampMod;
    else if (map.InSystem(address)) cls = kSampWindows;
    const int m = SampInHostImage(address) ? -1 : CarSampFindModule(modules, address, resolve);
    if (m >= 0) {
        if (countSample) modules.rows[m].samples += 1;
        if (cls == kSampOther) cls = modules.rows[m].cls;
    }
    return cls;
}

// Clearing by memset is valid only while SampTables stays plain data, without members such as
// std::string or std::vector.
void ResetSampTables(SampTables& t)
{
    memset(&t, 0, sizeof t);
}

// Answers three separate questions about one stack: who called into Windows, whether mod code is
// involved, and which game code called out of the host image. One sample can therefore appear in
// several tables, and their shares are not meant to add up.
void CarSampAttributeStack(SampTables& t, const SampMap& map, const SampReader& reader, uint32_t eip, uint32_t esp,
                           uint32_t ebp, const uint32_t* stack, int words)
{
    if (map.InSystem(eip)) {
        t.insideWindows += 1;
        uint32_t caller = 0, next = 0;
        // Takes the first two words that look like return addresses outside the system modules.
        // This needs no frame pointers, but leftovers from finished calls can be mistaken for
        // callers, which is why the frame chain is recorded separately.
        for (int i = 0; i < words && !next; ++i) {
            const uint32_t w = stack[i];
            if (w < 0x401000 || map.InSystem(w) || !LooksLikeReturnAddress(reader, w)) continue;
            if (!caller) caller = w;
            else next = w;
        }
        // next is 0 when the copied stack held just one candidate, and the pair is still counted.
        if (caller) t.systemCallers.Add(caller, next);
        else t.systemNoCaller += 1;
        // The frame chain: exact where the frames are kept.
        uint32_t frame = ebp, chainCaller = 0, chainNext = 0;
        bool done = false;
        for (int i = 0; i < 48 && !done; ++i) {
            uint32_t at = 0;
            if (!FrameInCopy(frame, esp, words, &at)) break;
            const uint32_t ret = stack[at + 1];
            // Only the frame directly after the caller is looked at. If it returns into a system
            // module, chainNext stays 0 and the walk ends anyway.
            if (chainCaller) {
                if (!map.InSystem(ret)) chainNext = ret;
                done = true;
            } else if (!map.InSystem(ret)) {
                chainCaller = ret;
            }
            const uint32_t saved = stack[at];
            if (saved <= frame) break;
            frame = saved;
        }
        // A chain counts as broken when it left the copy, stopped rising or used up its 48 frames
        // before reaching a non-system return address.
        if (chainCaller) t.chainCallers.Add(chainCaller, chainNext);
        else t.chainsBroken += 1;
    }
    const bool outside = !SampInHostImage(eip);
    if (outside) t.outsideHost += 1;
    bool modEntry = false, gamePair = false;
    if (map.dll.Holds(eip)) {
        // An eip inside the DLL is stored with its low bit set. With the DLL at 0x10000000, eip
        // 0x10001234 becomes 0x10001235 and the report prints offset 001235.
        t.modEntries.Add(eip | 1u);
        modEntry = true;
    }
    uint32_t first = 0;
    // With eip inside the host image gamePair stays false, so the walk then runs to the end of the
    // copy or to a geometry address.
    for (int i = 0; i < words && !(modEntry && gamePair); ++i) {
        const uint32_t w = stack[i];
        // A word in the geometry range marks the draw's own frame. Words above it belong to the
        // draw's callers, so looking further would blame code that merely led to the draw.
        if (SampInGeometry(w)) break;
        const bool inDll = map.dll.Holds(w), inHost = SampInHostImage(w);
        if ((!inDll && !inHost) || !LooksLikeReturnAddress(reader, w)) continue;
        if (inDll && !modEntry) {
            t.modEntries.Add(w);
            // Game callers are collected only when eip is outside the host image; otherwise eip
            // already names the game code.
            modEntry = true;
        } else if (inHost && outside && !gamePair) {
            if (!first) {
                first = w;
            } else {
                t.gameCallers.Add(first, w);
                gamePair = true;
            }
        }
    }
    // One game return was found but no second, so the pair is stored with 0 as its outer caller.
    if (first && !gamePair) {
        t.gameCallers.Add(first, 0);
        gamePair = true;
    }
    if (modEntry) t.modOnStack += 1;
    if (outside && !gamePair) t.noGameReturn += 1;
}

// Each sample ends in exactly one of failed, raced and carSamples, so in scope 0 these three add
// up to the number taken. Only the last kind is attributed.
void CarSampAttributeScope0(SampTables& t, const SampMap& map, const SampReader& reader, SampModuleResolver resolve,
                            const SampSample& s)
{
    if (!s.context) {
        t.failed += 1;
        return;
    }
    if (!s.insideNow) {
        t.raced += 1;
        return;
    }
    t.carSamples += 1;
    CarSampAttributeStack(t, map, reader, s.eip, s.esp, s.ebp, s.stack, s.words);
    CountEipSite(t, map, resolve, s.eip);
}

void CarSampAttributeScope1(SampTables& t, const SampMap& map, const SampReader& reader, SampModuleResolver resolve,
                            const SampSample& s)
{
    if (!s.context) {
        t.failed += 1;
        return;
    }
    t.mainSamples += 1;
    // carSamples rises in scope 1 too, because BuildCarSamplerReport uses it as the base of its
    // percentages and reports nothing when it is 0.
    t.carSamples += 1;
    // Spans 0 to 15 have their own rows. Anything else, such as -1 or 20, goes to the last row.
    const int row = s.span >= 0 && s.span <= 15 ? s.span : kSampSpanRows - 1;
    // The one call that passes true, so the module is credited once however many stack words are
    // classified later.
    const int cls = ClassifyAddress(map, t.modules, s.eip, resolve, true);
    t.spanClass[row][cls] += 1;
    if (s.object) {
        t.objectSamples += 1;
        CountObject(t.objects, s, cls);
    }
    // the window's tables
    t.windowSamples += 1;
    // The window tables repeat the run-long counting above because ReportSampleWindow clears them;
    // the totals for the exit report must survive that.
    t.windowSpanClass[row][cls] += 1;
    t.windowHot.Add(s.eip & ~(kSampBucketBytes - 1));
    if (s.object) CountObject(t.windowObjects, s, cls);
    AttributePass(t, map, reader, resolve, s, cls);
    CarSampAttributeStack(t, map, reader, s.eip, s.esp, s.ebp, s.stack, s.words);
    // The module already has this sample from its class.
    if (SampInGeometry(s.eip)) t.buckets[(s.eip - kSampGeometryStart) / kSampBucketBytes] += 1;
    else t.hot.Add(s.eip & ~(kSampBucketBytes - 1));
}

// Follows the Microsoft 32-bit RTTI layout: the dword before the vtable points to the locator,
// whose offset 12 points to the type descriptor, whose name starts at offset 8. ".?AVVehicle@@"
// becomes "Vehicle". Any failed read gives "?".
std::string GetHostClassName(const SampReader& reader, uint32_t vtable)
{
    uint32_t locator = 0, descriptor = 0;
    char name[48] = {};
    // The vtable < 4 test comes first so that vtable - 4 cannot wrap.
    if (vtable < 4 || !reader.Read(vtable - 4, &locator, 4) || !reader.Read(locator + 12, &descriptor, 4) ||
        !reader.Read(descriptor + 8, name, 47))
        return "?";
    name[47] = '\0';
    const char* text = name;
    if (!strncmp(text, ".?AV", 4)) text += 4;
    std::string out(text);
    const size_t cut = out.find("@@");
    // Without "@@", for instance when the name was cut at 47 characters, the text is kept as it
    // is.
    if (cut != std::string::npos) out.resize(cut);
    return out;
}

// With base 0x10000000, address 0x10001234 prints as the file name followed by +001234. An offset
// stays valid when the module loads elsewhere in another run.
std::string FormatModuleOffset(uint32_t address, const SampAddressInfo& info)
{
    if (!address) return "-";
    if (info.kind == SampAddressInfo::kModule && info.path) {
        const char* file = info.path;
        for (const char* p = info.path; *p; ++p)
            if (*p == '\\') file = p + 1;
        return FormatToString("%s+%06X", file, address - info.base);
    }
    if (info.kind == SampAddressInfo::kNonImage) return FormatToString("nonimage@%08X", address);
    return FormatToString("%08X", address);
}

// Both prints and resets: the lines are built from the window tables, which are then emptied for
// the next window. It must run on the thread that adds samples, or between samples, because
// nothing guards the tables.
void ReportSampleWindow(SampTables& t, const SampReportEnv& env, const float camera[3], std::vector<std::string>& lines)
{
    const double whole = static_cast<double>(t.windowSamples);
    lines.push_back(FormatToString("[sampwin] === window #%ld: %ld samples, camera (%.0f, %.0f, %.0f) ===", t.windowNumber,
                           t.windowSamples, camera[0], camera[1], camera[2]));
    for (int r = 0; r < kSampSpanRows; ++r) {
        uint32_t n = 0;
        for (int c = 0; c < kSampClasses; ++c) n += t.windowSpanClass[r][c];
        // Rows under 1% of the window are left out, so the printed shares need not add up to 100%.
        if (Percent(n, whole) < 1.0) continue;
        lines.push_back("[sampwin]   " + FormatToString("%-14s %4.1f%% ", SpanRowName(env, r), Percent(n, whole)) +
                        ClassColumns(t.windowSpanClass[r], n));
    }
    for (int i : TopObjects(t.windowObjects, 10)) {
        const SampObject& o = t.windowObjects.rows[i];
        const std::vector<int> hot = Top(o.hot, 1);
        lines.push_back("[sampwin]   " +
                        FormatToString("obj %08X%08X %-22s %4.1f%% ", o.keyHigh, o.keyLow, ClassOf(env, o.vtable).c_str(),
                               Percent(o.samples, whole)) +
                        ClassColumns(o.cls, o.samples) +
                        FormatToString("  hot %s", hot.empty() ? "-" : Address(env, o.hot.a[hot[0]]).c_str()));
    }
    for (int i : Top(t.windowHot, 12))
        lines.push_back(FormatToString("[sampwin]   hot %-34s %4.1f%%", Address(env, t.windowHot.a[i]).c_str(),
                               Percent(t.windowHot.n[i], whole)));
    for (int p = 0; p < kSampPasses; ++p) {
        const SampPass& pass = t.passes[p];
        if (!pass.samples) continue;
        lines.push_back(
            FormatToString("[sampwin]   --- %s: %.1f%% of the thread ---", kPassNames[p], Percent(pass.samples, whole)));
        std::vector<uint32_t> classSamples(static_cast<size_t>(pass.classCount));
        for (int i = 0; i < pass.classCount; ++i) classSamples[static_cast<size_t>(i)] = pass.classes[i].samples;
        for (int i : SampRankTop(classSamples.data(), pass.classCount, 6)) {
            const SampPass::ClassRow& c = pass.classes[i];
            const std::string name = c.vtable ? ClassOf(env, c.vtable) : std::string("(no object)");
            // The first share is of the pass and the class columns are of that class's samples;
            // neither is of the whole window.
            lines.push_back("[sampwin]     " +
                            FormatToString("class %-24s %4.1f%% of pass ", name.c_str(), Percent(c.samples, pass.samples)) +
                            ClassColumns(c.cls, c.samples));
        }
        for (int i : Top(pass.game, 12))
            lines.push_back(
                FormatToString("[sampwin]     game %08X  %4.1f%% of pass", pass.game.a[i], Percent(pass.game.n[i], pass.samples)));
        lines.push_back(FormatToString("[sampwin]     D3D/driver/Windows samples %.1f%% of pass: call site by chain %ld, by scan "
                               "%ld, not found %ld",
                               Percent(pass.sitesByChain + pass.sitesByScan + pass.notFound, pass.samples),
                               static_cast<long>(pass.sitesByChain), static_cast<long>(pass.sitesByScan),
                               static_cast<long>(pass.notFound)));
        for (int i : Top(pass.sites, 12))
            lines.push_back(FormatToString("[sampwin]     site %-34s %4.1f%% of pass", Address(env, pass.sites.a[i]).c_str(),
                                   Percent(pass.sites.n[i], pass.samples)));
    }
    // Saved before the tables are cleared, because the line that reports them is written
    // afterwards.
    const long objectOverflow = static_cast<long>(t.windowObjects.overflow);
    const long addressOverflow = static_cast<long>(t.windowHot.overflow);
    memset(t.windowSpanClass, 0, sizeof t.windowSpanClass);
    t.windowHot.Clear();
    // Resetting the count is enough: CountObject clears a row when it takes it into use again.
    t.windowObjects.count = 0;
    t.windowObjects.overflow = 0;
    memset(t.passes, 0, sizeof t.passes);
    t.windowSamples = 0;
    if (objectOverflow || addressOverflow)
        lines.push_back(FormatToString("[sampwin]   (window tables full: %ld object and %ld address samples not ranked)",
                               objectOverflow, addressOverflow));
    t.windowNumber += 1;
}

// Expects a finished run, since it reads the tables without guarding against new samples. Shares
// are of carSamples unless a line says otherwise, and overflow is reported beside the rankings so
// that a cut-off table is not read as complete.
void BuildCarSamplerReport(const SampTables& t, const SampReportEnv& env, int hz, int scope, uint32_t dllBase,
                           std::vector<std::string>& lines)
{
    if (hz < 1) return;
    if (t.carSamples == 0) {
        lines.push_back(FormatToString("[carsamp] no samples landed inside a car draw (%ld taken, %ld failed, %ld raced the end of "
                               "a draw). Nothing to report.",
                               t.taken, t.failed, t.raced));
        return;
    }
    const double whole = static_cast<double>(t.carSamples);
    if (scope == 1) {
        lines.push_back(FormatToString("[carsamp] === WHOLE MAIN THREAD: %ld samples (~1 ms each), by ent_cost span (innermost) "
                               "and by module. Spans need ent_cost = 1; without it every sample reads 'outside spans'. ===",
                               t.mainSamples));
        std::string header = FormatToString("%-14s %6s %5s ", "span", "samples", "share");
        for (int c = 0; c < kSampClasses; ++c) header += FormatToString(" %9s", SampClassName(c));
        lines.push_back("[carsamp] " + header);
        for (int r = 0; r < kSampSpanRows; ++r) {
            uint32_t n = 0;
            for (int c = 0; c < kSampClasses; ++c) n += t.spanClass[r][c];
            if (!n) continue;
            std::string row = FormatToString("%-14s %6ld %4.1f%% ", SpanRowName(env, r), static_cast<long>(n),
                                     Percent(n, t.mainSamples));
            // These columns are shares of the span's own samples, while the share column before
            // them is of the whole thread.
            for (int c = 0; c < kSampClasses; ++c) row += FormatToString(" %8.1f%%", Percent(t.spanClass[r][c], n));
            lines.push_back("[carsamp] " + row);
        }
        lines.push_back("[carsamp] (module columns are % of that span's own samples; 'mod' is this DLL, including the "
                        "profilers' own hooks)");
        lines.push_back(FormatToString("[carsamp] --- world objects: %ld samples inside an object's draw (%ld objects%s) ---",
                               t.objectSamples, static_cast<long>(t.objects.count),
                               t.objects.overflow ? ", TABLE FULL - some not counted" : ""));
        for (int i : TopObjects(t.objects, 16)) {
            const SampObject& o = t.objects.rows[i];
            lines.push_back("[carsamp]  " +
                            FormatToString("%08X%08X %-22s %6ld %4.1f%% ", o.keyHigh, o.keyLow, ClassOf(env, o.vtable).c_str(),
                                   static_cast<long>(o.samples), Percent(o.samples, whole)) +
                            ClassColumns(o.cls, o.samples));
            for (int h : Top(o.hot, 6))
                lines.push_back(FormatToString("[carsamp]        %-34s %5ld", Address(env, o.hot.a[h]).c_str(),
                                       static_cast<long>(o.hot.n[h])));
        }
    }
    lines.push_back(FormatToString("[carsamp] --- where the %s actually spends its time ---", scope == 1 ? "main thread" : "car draw"));
    lines.push_back(FormatToString("[carsamp] %ld samples inside a Vehicle::Display (%ld taken overall, %ld failed, %ld raced). "
                           "Each sample is ~1 ms of render-thread time.",
                           t.carSamples, t.taken, t.failed, t.raced));
    uint32_t inGeometry = 0;
    for (uint32_t b : t.buckets) inGeometry += b;
    lines.push_back(FormatToString("[carsamp] inside GeometryVehicle::Display itself: %ld samples (%.1f%%)",
                           static_cast<long>(inGeometry), Percent(inGeometry, whole)));
    for (int b : SampRankTop(t.buckets, kSampBuckets, 12)) {
        // Turns the bucket index back into an address, the reverse of the division used when
        // counting.
        const uint32_t start = kSampGeometryStart + static_cast<uint32_t>(b) * kSampBucketBytes;
        lines.push_back(FormatToString("[carsamp]    %08X..%08X  %6ld  %5.1f%%", start, start + kSampBucketBytes - 1,
                               static_cast<long>(t.buckets[b]), Percent(t.buckets[b], whole)));
    }
    const uint32_t hotTotal = t.hot.Total();
    lines.push_back(FormatToString("[carsamp] called OUT of the draw: %ld samples (%.1f%%) over %d %d-byte address buckets%s",
                           static_cast<long>(hotTotal), Percent(hotTotal, whole), t.hot.count,
                           static_cast<int>(kSampBucketBytes), t.hot.overflow ? " *** TABLE FULL ***" : ""));
    if (t.hot.overflow)
        lines.push_back(FormatToString("[carsamp] %ld samples hit addresses past the %d-bucket cap and were NOT counted. The "
                               "ranking below is a sample, not a census - raise HOT_MAX before trusting the tail of it.",
                               static_cast<long>(t.hot.overflow), kSampHotMax));
    for (int i : Top(t.hot, scope == 1 ? 80 : 24))
        lines.push_back(FormatToString("[carsamp]    %08X  %6ld  %5.1f%%   %s", t.hot.a[i], static_cast<long>(t.hot.n[i]),
                               Percent(t.hot.n[i], whole), Address(env, t.hot.a[i]).c_str()));
    uint32_t inModules = 0;
    // Rows cover anything outside the host image, including this DLL and the system modules,
    // because lookups are made for those too.
    for (int m = 0; m < t.modules.count; ++m) inModules += t.modules.rows[m].samples;
    lines.push_back(FormatToString("[carsamp] in OTHER MODULES: %ld samples (%.1f%%)%s", static_cast<long>(inModules),
                           Percent(inModules, whole), inModules ? "" : " - none, so this is game code, not the driver"));
    for (int m = 0; m < t.modules.count; ++m) {
        const SampModuleRow& r = t.modules.rows[m];
        // Classifying stack words can add a module row without a sample landing in it; such rows
        // are skipped.
        if (!r.samples) continue;
        lines.push_back(FormatToString("[carsamp]    %-24s %6ld  %5.1f%%  (%08X..%08X)", r.name, static_cast<long>(r.samples),
                               Percent(r.samples, whole), r.base, r.end));
    }
    lines.push_back("[carsamp] --- who the time is under (stack walk, first return below the car draw) ---");
    lines.push_back(FormatToString("[carsamp] MOD code on the stack in %ld samples (%.1f%%) - an upper bound; one entry is the "
                           "profiler's own Vehicle::Display bracket for samples outside GeometryVehicle::Display. DLL base "
                           "%08X, map tools/out/binkw32.map.",
                           t.modOnStack, Percent(t.modOnStack, whole), dllBase));
    // Entries were stored only for addresses inside the DLL's range, so dllBase must be the base
    // of that same range for the offsets to be right.
    for (int i : Top(t.modEntries, 16))
        lines.push_back(FormatToString("[carsamp]    binkw32+%06X  %6ld  %5.1f%%", t.modEntries.a[i] - dllBase,
                               static_cast<long>(t.modEntries.n[i]), Percent(t.modEntries.n[i], whole)));
    if (t.modEntries.overflow)
        lines.push_back(FormatToString("[carsamp] %ld mod-caller samples past the %d-entry table, NOT ranked.",
                               static_cast<long>(t.modEntries.overflow), kSampPairs));
    lines.push_back(FormatToString("[carsamp] samples outside Quorbell.exe: %ld (%.1f%%); the game code that called out for them "
                           "(%ld had no game return found):",
                           t.outsideHost, Percent(t.outsideHost, whole), t.noGameReturn));
    for (int i : Top(t.gameCallers, 20))
        lines.push_back(FormatToString("[carsamp]    %08X <- %08X  %6ld  %5.1f%%", t.gameCallers.a[i], t.gameCallers.b[i],
                               static_cast<long>(t.gameCallers.n[i]), Percent(t.gameCallers.n[i], whole)));
    lines.push_back(FormatToString("[carsamp] --- samples inside Windows (ntdll/KernelBase/kernel32/CRT): %ld (%.1f%%), by the "
                           "FIRST non-system caller, any module (%ld had none in 4 KB of stack) ---",
                           t.insideWindows, Percent(t.insideWindows, whole), t.systemNoCaller));
    PairLines(t.systemCallers, env, 24, whole, lines);
    lines.push_back(FormatToString("[carsamp] --- same samples, EXACT caller by the EBP frame chain (%ld chains broke before "
                           "leaving Windows) ---",
                           t.chainsBroken));
    PairLines(t.chainCallers, env, 24, whole, lines);
    if (t.chainCallers.overflow)
        lines.push_back(FormatToString("[carsamp] %ld chain samples past the %d-entry table, NOT ranked.",
                               static_cast<long>(t.chainCallers.overflow), kSampPairs));
    if (t.systemCallers.overflow)
        lines.push_back(FormatToString("[carsamp] %ld system samples past the %d-entry caller table, NOT ranked.",
                               static_cast<long>(t.systemCallers.overflow), kSampPairs));
    if (t.gameCallers.overflow)
        lines.push_back(FormatToString("[carsamp] %ld game-caller samples past the %d-entry table, NOT ranked.",
                               static_cast<long>(t.gameCallers.overflow), kSampPairs));
}
