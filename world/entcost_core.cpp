#include "world/entcost_core.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/name_compare.h"
#include "core/name_hash.h"

namespace {

constexpr uint32_t kGolden32 = 0x9E3779B1u;
constexpr uint64_t kGolden64 = 0x9E3779B97F4A7C15ull;
constexpr float kCoordinateLimit = 100000.0f;
constexpr float kSphereRadiusLimit = 20000.0f;

uint32_t Fib(uint32_t key, int shift)
{
    return static_cast<uint32_t>(key * kGolden32) >> shift;
}

bool SameRowKeys(const ObjectCostRow& r, uint32_t vtable, uint64_t ownHash)
{
    return r.vtable == vtable && r.ownHash == ownHash;
}

}  // namespace

const SpanSite kSpanSites[kSpanCount] = {
    // WorldRender (thiscall): sub esp, 0D4h; push ebp; mov ebp, ecx; mov ecx, [65EF5Ch]
    {"wrl_render", 0x4AAC00, 6, {0x81, 0xEC, 0xD4, 0x00, 0x00, 0x00, 0x55, 0x8B, 0xE9, 0x8B, 0x0D, 0x5C, 0xEF, 0x65, 0x00}, 15, 0},
    // the cull list, EBX the list: mov eax, [ebx+34h]; dec eax; lea edx, [ebx+4]; push esi
    {"cull_list", 0x49CC40, 7, {0x8B, 0x43, 0x34, 0x48, 0x8D, 0x53, 0x04, 0x56}, 8, 0},
    // WorldScene's opaque draw, ESI the scene: push ecx; mov eax, [esp]; push ebx; mov ebx, [esi+90h]; push edi
    {"opaque", 0x49CB40, 5, {0x51, 0x8B, 0x44, 0x24, 0x00, 0x53, 0x8B, 0x9E, 0x90, 0x00, 0x00, 0x00, 0x57}, 13, 0},
    // its translucent draw, EDI the scene: push ecx; mov eax, [edi+0A4h]; mov ecx, [edi+0A0h]
    {"translucent", 0x49CBD0, 7, {0x51, 0x8B, 0x87, 0xA4, 0x00, 0x00, 0x00, 0x8B, 0x8F, 0xA0, 0x00, 0x00, 0x00}, 13, 0},
    // the billboard batches (thiscall): push esi; push edi; mov edi, ecx; mov byte [663650h], 0; mov esi, [edi+4]; dec esi
    {"billboards", 0x58E070, 11, {0x56, 0x57, 0x8B, 0xF9, 0xC6, 0x05, 0x50, 0x36, 0x66, 0x00, 0x00, 0x8B, 0x77, 0x04, 0x4E}, 15, 0},
    // the animation manager, EAX the step: sub esp, 8; test eax, eax; push ebx; mov [esp+8], eax; fild dword [esp+8]; push edi
    {"anim_mgr", 0x4B94B0, 5, {0x83, 0xEC, 0x08, 0x85, 0xC0, 0x53, 0x89, 0x44, 0x24, 0x08, 0xDB, 0x44, 0x24, 0x08, 0x57}, 15, 0},
    // the particles, the same with push ebp
    {"particles", 0x4B6650, 5, {0x83, 0xEC, 0x08, 0x85, 0xC0, 0x55, 0x89, 0x44, 0x24, 0x08, 0xDB, 0x44, 0x24, 0x08, 0x57}, 15, 0},
    // the characters' pre-simulation (cdecl, two arguments): push ebx; mov ebx, [esp+0Ch]; push ebp; mov ebp, [esp+0Ch]; push esi; push edi
    {"char_presim", 0x4FC970, 5, {0x53, 0x8B, 0x5C, 0x24, 0x0C, 0x55, 0x8B, 0x6C, 0x24, 0x0C, 0x56, 0x57}, 12, 0},
    // the characters' update: push ecx; push ebx; push ebp; mov ebp, [esp+10h]; push esi; add eax, 0C0h; push edi
    {"char_update", 0x4FCA80, 7, {0x51, 0x53, 0x55, 0x8B, 0x6C, 0x24, 0x10, 0x56, 0x05, 0xC0, 0x00, 0x00, 0x00, 0x57}, 14, 0},
    // the vehicles' update: push ecx; push ebx; push ebp; mov ebp, [esp+10h]; push esi; push edi; mov edi, eax
    {"veh_update", 0x4DB630, 7, {0x51, 0x53, 0x55, 0x8B, 0x6C, 0x24, 0x10, 0x56, 0x57, 0x8B, 0xF8}, 11, 0},
    // collision detection (thiscall): push ebx; push esi; push edi; mov edi, ecx; mov ebx, [edi+14Ch]; xor esi, esi; test ebx, ebx
    {"coll_detect", 0x5190B0, 5, {0x53, 0x56, 0x57, 0x8B, 0xF9, 0x8B, 0x9F, 0x4C, 0x01, 0x00, 0x00, 0x33, 0xF6, 0x85, 0xDB}, 15, 0},
    // the collision solver (thiscall): push esi; mov esi, ecx; mov eax, [esi+14Ch]; push edi; xor edi, edi; test eax, eax
    {"coll_solve", 0x518880, 9, {0x56, 0x8B, 0xF1, 0x8B, 0x86, 0x4C, 0x01, 0x00, 0x00, 0x57, 0x33, 0xFF, 0x85, 0xC0}, 14, 0},
    // the traffic, in an exception frame: mov eax, fs:[0]; push -1; push 5E65ABh; push eax
    {"traffic", 0x4FFCF0, 6, {0x64, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x6A, 0xFF, 0x68, 0xAB, 0x65, 0x5E, 0x00, 0x50}, 14, 0},
    // the pedestrians: sub esp, 34h; push ebx; push ebp; push esi
    {"peds", 0x5028C0, 5, {0x83, 0xEC, 0x34, 0x53, 0x55, 0x56}, 6, 0},
    // the trigger volumes, EDI the tracker: mov al, [edi+1948h]; sub esp, 18h; test al, al
    {"triggers", 0x511570, 6, {0x8A, 0x87, 0x48, 0x19, 0x00, 0x00, 0x83, 0xEC, 0x18, 0x84, 0xC0}, 11, 0},
    // the actors, EAX the actor: push ebx; push esi; mov esi, eax; mov eax, [esi+38h]; test eax, eax
    {"actors", 0x416790, 7, {0x53, 0x56, 0x8B, 0xF0, 0x8B, 0x46, 0x38, 0x85, 0xC0}, 9, 0},
    // calls inside WorldRender, each E8 to the function named
    {"view_begin", 0x4AACC6, 5, {}, 0, 0x572560},
    {"coins", 0x4AAD2F, 5, {}, 0, 0x5062F0},
    {"shadows", 0x4AAD42, 5, {}, 0, 0x49CAB0},
    {"sparkles", 0x4AAD70, 5, {}, 0, 0x507DA0},
    {"flares", 0x4AAD91, 5, {}, 0, 0x4A2500},
    {"view_end", 0x4AAD9C, 5, {}, 0, 0x572780},
};

const char* SpanName(uint32_t index)
{
    return index < static_cast<uint32_t>(kSpanCount) ? kSpanSites[index].name : "outside spans";
}

uint32_t ObjectSlot(uint32_t object)
{
    return Fib(object >> 3, 18);
}

uint32_t TagSlot(uint32_t entity)
{
    return Fib(entity >> 3, 16);
}

uint32_t SessionSlot(uint64_t uid, int16_t zone)
{
    const uint64_t z = static_cast<uint64_t>(static_cast<int64_t>(zone)) * kGolden64;
    const uint32_t key = static_cast<uint32_t>(uid) ^ static_cast<uint32_t>(uid >> 32) ^ static_cast<uint32_t>(z) ^
                         static_cast<uint32_t>(z >> 32);
    return Fib(key, 17);
}

// ---- the object table

void StartObjectRow(ObjectCostRow& row, uint32_t object, uint32_t vtable, uint64_t ownHash)
{
    memset(&row, 0, sizeof row);
    row.object = object;
    row.vtable = vtable;
    row.ownHash = ownHash;
    row.uid = ownHash;
    row.zone = kZoneDynamic;
    row.cls = -1;
    row.chunk = kChunkUnknown;
    row.extent = -1.0f;
    row.farCell = -1;
    row.propIncludeReach = -1.0f;
}

RowLookup FindObjectRow(ObjectTable& t, uint32_t object, uint32_t vtable, uint64_t ownHash)
{
    const uint32_t start = ObjectSlot(object);
    for (uint32_t i = 0; i < kObjectProbes; ++i) {
        ObjectCostRow& r = t.rows[(start + i) & (kObjectRows - 1)];
        if (r.object == object)
            return {&r, SameRowKeys(r, vtable, ownHash) ? RowFound::Found : RowFound::Reused, false, i + 1};
        if (r.object == 0) {
            StartObjectRow(r, object, vtable, ownHash);
            t.live += 1;
            return {&r, RowFound::Made, false, i + 1};
        }
    }
    const bool now = !t.full;
    t.full = true;
    return {nullptr, RowFound::Full, now, kObjectProbes};
}

const ObjectCostRow* PeekObjectRow(const ObjectTable& t, uint32_t object)
{
    if (!object) return nullptr;
    const uint32_t start = ObjectSlot(object);
    for (uint32_t i = 0; i < kObjectProbes; ++i) {
        const ObjectCostRow& r = t.rows[(start + i) & (kObjectRows - 1)];
        if (r.object == object) return &r;
        if (r.object == 0) return nullptr;
    }
    return nullptr;
}

void EmptyObjectTable(ObjectTable& t)
{
    memset(t.rows, 0, sizeof(ObjectCostRow) * kObjectRows);
    t.live = 0;
    t.full = false;
}

void AddDrawToRow(ObjectCostRow& row, uint64_t ticks, int32_t pass, uint32_t meshes, uint64_t vertices, uint32_t frame)
{
    row.ticks += ticks;
    row.draws += 1;
    row.passes = static_cast<uint8_t>(row.passes | (pass & (kPassOpaque | kPassTranslucent)));
    row.meshDraws += meshes;
    row.vertices += vertices;
    if (row.lastFrame != frame) row.framesSeen += 1;
    row.lastFrame = frame;
}

// ---- the session table

SessionEntry* MergeIntoSession(SessionTable& s, const ObjectCostRow& row, bool* fullNow)
{
    if (fullNow) *fullNow = false;
    const uint32_t start = SessionSlot(row.uid, row.zone);
    for (uint32_t i = 0; i < kSessionProbes; ++i) {
        SessionEntry& e = s.entries[(start + i) & (kSessionEntries - 1)];
        if (e.used && (e.uid != row.uid || e.zone != row.zone)) continue;
        if (!e.used) {
            memset(&e, 0, sizeof e);
            e.used = 1;
            e.uid = row.uid;
            e.zone = row.zone;
            e.level = row.level;
            e.cls = row.cls;
            e.chunk = row.chunk;
            memcpy(e.model, row.model, sizeof e.model);
            memcpy(e.position, row.centre, sizeof e.position);
            e.extent = row.extent;
            s.used += 1;
        }
        e.ticks += row.ticks;
        e.draws += row.draws;
        e.frames += row.framesSeen;
        e.passes = static_cast<uint8_t>(e.passes | row.passes);
        e.meshDraws += row.meshDraws;
        e.vertices += row.vertices;
        return &e;
    }
    if (fullNow) *fullNow = !s.full;
    s.full = true;
    return nullptr;
}

// ---- the window's steps

uint32_t CloseRowWindows(ObjectTable& t, SessionTable& s, bool* sessionFullNow)
{
    if (sessionFullNow) *sessionFullNow = false;
    uint32_t drawn = 0;
    for (uint32_t i = 0; i < kObjectRows; ++i) {
        ObjectCostRow& r = t.rows[i];
        if (!r.object) continue;
        if (r.draws) {
            ++drawn;
            bool now = false;
            MergeIntoSession(s, r, &now);
            if (now && sessionFullNow) *sessionFullNow = true;
            r.idleWindows = 0;
        } else if (r.idleWindows < 255) {
            r.idleWindows += 1;
        }
    }
    return drawn;
}

void ZeroRowWindows(ObjectTable& t)
{
    for (uint32_t i = 0; i < kObjectRows; ++i) {
        ObjectCostRow& r = t.rows[i];
        r.ticks = 0;
        r.draws = 0;
        r.framesSeen = 0;
        r.meshDraws = 0;
        r.vertices = 0;
    }
}

void CompactObjectTable(const ObjectTable& from, ObjectTable& to)
{
    EmptyObjectTable(to);
    for (uint32_t i = 0; i < kObjectRows; ++i) {
        const ObjectCostRow& r = from.rows[i];
        if (!r.object || r.idleWindows >= kIdleWindowsDropped) continue;
        const uint32_t start = ObjectSlot(r.object);
        for (uint32_t p = 0; p < kObjectProbes; ++p) {
            ObjectCostRow& slot = to.rows[(start + p) & (kObjectRows - 1)];
            if (slot.object) continue;
            slot = r;
            to.live += 1;
            break;
        }
    }
}

// ---- the class table

int ClassIndexOf(ClassTable& t, uint32_t vtable, bool* made, bool* fullNow)
{
    if (made) *made = false;
    if (fullNow) *fullNow = false;
    for (int i = 0; i < t.count; ++i)
        if (t.vtable[i] == vtable) return i;
    if (t.count >= kClassEntries) {
        if (fullNow) *fullNow = !t.full;
        t.full = true;
        return -1;
    }
    const int i = t.count++;
    t.vtable[i] = vtable;
    memcpy(t.name[i], "?", 2);
    if (made) *made = true;
    return i;
}

bool ClassNameFromRtti(const char* decorated, char out[kClassNameChars])
{
    if (strncmp(decorated, ".?A", 3) != 0 || decorated[3] == '\0') return false;
    const char* name = decorated + 4;
    size_t n = 0;
    while (n < kClassNameChars - 1 && name[n] && name[n] != '@') ++n;
    if (n == 0) return false;
    memcpy(out, name, n);
    out[n] = '\0';
    return true;
}

// ---- the zone-name table

void StartZoneTable(ZoneTable& t)
{
    memset(&t, 0, sizeof t);
    for (const char* name : {"dynamic", "level-base", "other-load"}) {
        strcpy(t.name[t.count], name);
        t.hash[t.count] = NameHash64(name);
        t.count += 1;
    }
}

int ZoneIndexOf(ZoneTable& t, const char* name, bool* fullNow)
{
    if (fullNow) *fullNow = false;
    for (int i = 0; i < t.count; ++i)
        if (SameNameNoCase(t.name[i], name, kZoneNameChars - 1)) return i;
    if (t.count >= kZoneNames) {
        if (fullNow) *fullNow = !t.full;
        t.full = true;
        return kZoneOtherLoad;
    }
    const int i = t.count;
    size_t n = 0;
    while (n < kZoneNameChars - 1 && name[n]) ++n;
    memcpy(t.name[i], name, n);
    t.name[i][n] = '\0';
    t.hash[i] = NameHash64(name);
    t.count += 1;
    return i;
}

const char* ZoneName(const ZoneTable& t, int index)
{
    return index >= 0 && index < t.count ? t.name[index] : "?";
}

// ---- the tag table

TagPut PutTag(TagTable& t, uint32_t entity, uint64_t hash, uint16_t zone, uint8_t chunk, bool* fullNow)
{
    if (fullNow) *fullNow = false;
    const uint32_t start = TagSlot(entity);
    for (uint32_t i = 0; i < kTagProbes; ++i) {
        TagEntry& e = t.entries[(start + i) & (kTagEntries - 1)];
        if (e.used && e.entity != entity) continue;
        const TagPut how = e.used ? TagPut::Updated : TagPut::Added;
        if (!e.used) t.used += 1;
        e.entity = entity;
        e.hashLow = static_cast<uint32_t>(hash);
        e.hashHigh = static_cast<uint32_t>(hash >> 32);
        e.zone = zone;
        e.chunk = chunk;
        e.used = 1;
        return how;
    }
    if (fullNow) *fullNow = !t.full;
    t.full = true;
    return TagPut::Full;
}

const TagEntry* FindTag(const TagTable& t, uint32_t entity)
{
    const uint32_t start = TagSlot(entity);
    for (uint32_t i = 0; i < kTagProbes; ++i) {
        const TagEntry& e = t.entries[(start + i) & (kTagEntries - 1)];
        if (!e.used) return nullptr;
        if (e.entity == entity) return &e;
    }
    return nullptr;
}

uint8_t ChunkByte(uint32_t chunkId)
{
    return chunkId >= 0x3F00000 && chunkId <= 0x3F000FF ? static_cast<uint8_t>(chunkId) : kChunkOtherFamily;
}

// ---- the span stack

VELTRA_GENERAL_REGS_ONLY bool PushSpan(SpanStack& s, int32_t index, uint32_t slot, uint32_t original, uint64_t now)
{
    const int32_t d = s.depth;
    if (d >= kSpanStackDepth) {
        s.deep += 1;
        return false;
    }
    SpanEntry& e = s.entry[d];
    e.index = index;
    e.slot = slot;
    e.original = original;
    e.start = now;
    s.depth = d + 1;
    return true;
}

VELTRA_GENERAL_REGS_ONLY SpanReturn PopSpan(SpanStack& s, uint32_t slot)
{
    const int32_t d = s.depth;
    if (d <= 0) return {false, -1, 0, 0};
    // The returning span is the entry with the highest slot at or below the trampoline's own,
    // within 0x44 bytes (a function that pops its arguments returns that much higher). What was
    // pushed after it never came back: those functions left by other ways.
    int32_t take = -1;
    for (int32_t i = d - 1; i >= 0; --i) {
        const uint32_t at = s.entry[i].slot;
        if (at > slot || slot - at > kSpanStaleBytes) continue;
        if (take < 0 || at > s.entry[take].slot) take = i;
    }
    const bool found = take >= 0;
    if (!found) take = d - 1;
    const SpanEntry e = s.entry[take];
    s.stale += static_cast<uint32_t>(d - 1 - take);
    // An entry pushed before it, yet deeper in the stack than its slot, is no caller of it: a
    // function left earlier by a jump past its own return.
    int32_t kept = 0;
    for (int32_t i = 0; i < take; ++i) {
        if (s.entry[i].slot <= e.slot) {
            s.stale += 1;
            continue;
        }
        if (kept != i) s.entry[kept] = s.entry[i];
        ++kept;
    }
    s.depth = kept;
    return {found, e.index, e.original, e.start};
}

int32_t InnermostSpan(const SpanStack& s)
{
    const int32_t d = s.depth;
    return d > 0 && d <= kSpanStackDepth ? s.entry[d - 1].index : -1;
}

double CloseSpanFrame(SpanRecord& s, double tscMicros)
{
    if (!s.hooked) {
        s.frameTicks = 0;
        s.frameCalls = 0;
        return -1.0;
    }
    const uint64_t t = s.frameTicks;
    s.windowTicks += t;
    s.sessionTicks += t;
    if (t > s.windowWorstTicks) s.windowWorstTicks = t;
    if (t > s.sessionWorstTicks) s.sessionWorstTicks = t;
    s.totalCalls += s.frameCalls;
    s.frameTicks = 0;
    s.frameCalls = 0;
    return TicksToMicros(t, tscMicros);
}

void ZeroSpanWindow(SpanRecord& s)
{
    s.windowTicks = 0;
    s.windowWorstTicks = 0;
}

// ---- the time-stamp counter

double TscMicrosPerTick(int64_t counterDelta, int64_t frequency, uint64_t tickDelta)
{
    if (tickDelta == 0 || frequency <= 0 || counterDelta <= 0) return 0.0;
    const double micros = static_cast<double>(counterDelta) * 1000000.0 / static_cast<double>(frequency);
    return micros / static_cast<double>(tickDelta);
}

uint64_t MicrosToTicks(double micros, double tscMicros)
{
    if (tscMicros <= 0.0 || micros <= 0.0) return 0;
    return static_cast<uint64_t>(micros / tscMicros);
}

double TicksToMicros(uint64_t ticks, double tscMicros)
{
    return static_cast<double>(ticks) * tscMicros;
}

bool InvariantTsc(uint32_t highestExtendedLeaf, uint32_t leaf80000007Edx)
{
    return highestExtendedLeaf >= 0x80000007u && (leaf80000007Edx & (1u << 8)) != 0;
}

// ---- host values

bool BoxFromNode(const float box[6], float centre[3], float* extent)
{
    centre[0] = centre[1] = centre[2] = 0.0f;
    *extent = -1.0f;
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(box[i]) || box[i] < -kCoordinateLimit || box[i] > kCoordinateLimit) return false;
    if (box[0] > box[3] || box[2] > box[5]) return false;
    for (int i = 0; i < 3; ++i) centre[i] = (box[i] + box[i + 3]) * 0.5f;
    const float x = box[3] - box[0], z = box[5] - box[2];
    *extent = x > z ? x : z;
    return true;
}

bool SphereCounts(const float centre[3], float radius)
{
    if (!(radius >= 0.0f && radius < kSphereRadiusLimit)) return false;
    for (int i = 0; i < 3; ++i)
        if (!(centre[i] > -kCoordinateLimit && centre[i] < kCoordinateLimit)) return false;
    return true;
}

void ModelFromText(const uint8_t* bytes, size_t readable, char out[24])
{
    out[0] = '\0';
    size_t n = 0;
    while (n < 23 && n < readable && bytes[n]) {
        if (bytes[n] < 0x20 || bytes[n] > 0x7E) return;
        ++n;
    }
    memcpy(out, bytes, n);
    out[n] = '\0';
}

bool ParseUid(const char* text, uint64_t* out)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    uint64_t v = 0;
    int digits = 0;
    for (;; ++p) {
        const char c = *p;
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        if (++digits > 16) return false;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (digits == 0 || *p) return false;
    *out = v;
    return true;
}

// ---- the draw rules

bool RulesNeedRow(const DrawRules& r)
{
    return r.skipUidSet;
}

SkipRule FirstSkippingRule(const DrawRules& r, const ObjectCostRow& row)
{
    // 1. far batch joins here.
    if (r.skipUidSet && row.uid == r.skipUid) return SkipRule::SkipUid;
    // 3. interiors, 4. prop include, 5. the draw gate, 6. prop billboards join here, in order.
    return SkipRule::None;
}

// ---- accounting

void AddFrameToTotals(CostTotals& t, const FrameCounts& f, double frameMs, double sceneUs)
{
    t.frames += 1;
    t.frameMs += frameMs;
    if (frameMs > t.worstFrameMs) t.worstFrameMs = frameMs;
    t.dispatchTicks += f.dispatchTicks;
    t.dispatches += f.dispatches;
    t.unattributedTicks += f.unattributedTicks;
    t.unattributedDraws += f.unattributedDraws;
    t.meshDraws += f.meshDraws;
    t.meshDrawsInObjects += f.meshDrawsInObjects;
    t.vertices += f.vertices;
    t.sceneUs += sceneUs;
}
