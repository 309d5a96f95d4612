/*
 * Works out the numbers and bytes behind the pedestrian cap, and decides for each spawn request
 * which model slot to use, or none. The patch part turns counts and a pool address into
 * replacement x86 instructions in caller buffers and writes nothing into the host itself. The
 * spawn part reaches the game only through SpawnWorld and keeps its memory in PickerState.
 * DecidePedSpawn offers a slot without moving the rotation; NoteCommittedModel must follow once a
 * pedestrian really takes it, or the same slot keeps being offered up to the repeat limit.
 */
#include "population/peds_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/format.h"
#include "core/name_compare.h"

namespace {

// Lowest byte first, the order x86 immediates and displacements need: 0x20C becomes 0C 02 00 00.
void Put32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Tests the bit pattern, so -0.0 does not count as zero and a coordinate holding it still marks a
// real position.
bool BitZero(float v)
{
    uint32_t bits;
    memcpy(&bits, &v, 4);
    return bits == 0;
}

}  // namespace

// ---- levels

void DefaultPedsLevels(PedsLevelRow rows[kPedsLevelCount])
{
    rows[0] = {"Vanilla", 7, 1.0f, 0, 1.0f};
    // 2.86 is 20 / 7 to two decimals, so the distance multiplier matches the growth over the 7
    // pedestrians of row 0.
    rows[1] = {"Vanilla+", 20, 2.86f, 0, 1.0f};
    rows[2] = {"Enhanced", 20, 2.86f, 0, 1.0f};
}

// Trial A goes to row 1 and trial B to row 2; row 0 is left alone so level 0 keeps the shipped
// values. A field of zero or less keeps that row's default, so one trial can change the count
// alone.
TrialLines ApplyPedTrials(PedsLevelRow rows[kPedsLevelCount], const PedTrials& t, int32_t n)
{
    TrialLines out;
    const struct {
        float scale;
        int32_t count;
        float density;
    } trial[2] = {{t.scaleA, t.countA, t.densityA}, {t.scaleB, t.countB, t.densityB}};
    for (int row = 1; row < kPedsLevelCount; ++row) {
        PedsLevelRow& r = rows[row];
        const auto& tr = trial[row - 1];
        if (tr.scale > 0) r.distanceMult = tr.scale;
        if (tr.count > 0) r.cap = tr.count;
        if (tr.density > 0) r.crowding = tr.density;
        if (tr.scale > 0 || tr.count > 0 || tr.density > 0) {
            out.logged[row] = true;
            FormatString(out.lines[row], sizeof out.lines[row],
                         "[peds] TRIAL: %s is up to x%.2f the distance, up to %d pedestrians, crowding x%.2f (ped_trial_*).",
                         r.name, r.distanceMult, static_cast<int>(r.cap), r.crowding);
        }
        // Runs for rows without a trial too: a default of 20 drops to n when the pool holds fewer
        // records.
        if (r.cap > n) r.cap = n;
    }
    return out;
}

// ---- collision areas

void RequestedAreas(int32_t characterRequest, int32_t vehicleRequest, int32_t* characters, int32_t* vehicles)
{
    *characters = characterRequest > kRetailCharacterAreas ? characterRequest : kRetailCharacterAreas;
    *vehicles = vehicleRequest > kRetailVehicleAreas ? vehicleRequest : kRetailVehicleAreas;
}

// Summed in 64 bits so two very large requests cannot wrap round to a small total and pass.
bool AreasExceedTotal(int32_t vehicles, int32_t characters)
{
    return static_cast<int64_t>(vehicles) + characters + kFixedAreas > kMaxTotalAreas;
}

// Takes the excess from the character share first and touches vehicles only for what is left,
// neither going below its shipped count. With an excess of 10, characters 6 above shipped and
// vehicles 8 above, characters lose 6 and vehicles 4. True means there was an excess to deal with.
bool TrimAreas(int32_t* vehicles, int32_t* characters)
{
    int64_t excess = static_cast<int64_t>(*vehicles) + *characters + kFixedAreas - kMaxTotalAreas;
    if (excess <= 0) return false;
    // The inner max keeps a count already below its shipped value from giving a negative share,
    // which would raise it.
    const int64_t fromCharacters = std::min<int64_t>(excess, std::max<int64_t>(0, *characters - kRetailCharacterAreas));
    *characters -= static_cast<int32_t>(fromCharacters);
    excess -= fromCharacters;
    const int64_t fromVehicles = std::min<int64_t>(excess, std::max<int64_t>(0, *vehicles - kRetailVehicleAreas));
    *vehicles -= static_cast<int32_t>(fromVehicles);
    return true;
}

// Starts from the shipped instructions (15 + 18 + 4 = 37, 25h) and overwrites just the operands,
// so the block keeps its length. The offsets 8, 15, 22 and 29 are where each mov's 32-bit
// immediate begins, three bytes into its instruction.
void BandBlockBytes(int32_t vehicles, int32_t characters, uint8_t out[kBandBlockSize])
{
    const int32_t total = vehicles + characters + kFixedAreas;
    const uint8_t shape[kBandBlockSize] = {
        0x6A, 0x25,                                // push total
        0x89, 0x5F, 0x58,                          // mov [edi+58h], ebx: reserved
        0xC7, 0x47, 0x5C, 0x0F, 0x00, 0x00, 0x00,  // vehicles
        0xC7, 0x47, 0x60, 0x12, 0x00, 0x00, 0x00,  // characters
        0xC7, 0x47, 0x64, 0x04, 0x00, 0x00, 0x00,  // fixed
        0xC7, 0x47, 0x54, 0x25, 0x00, 0x00, 0x00,  // total
    };
    memcpy(out, shape, kBandBlockSize);
    // This push takes a sign-extended byte, so the total has to stay at 127 or below; the same
    // total at offset 29 is a full 32-bit value.
    out[1] = static_cast<uint8_t>(total);
    Put32(out + 8, static_cast<uint32_t>(vehicles));
    Put32(out + 15, static_cast<uint32_t>(characters));
    Put32(out + 22, static_cast<uint32_t>(kFixedAreas));
    Put32(out + 29, static_cast<uint32_t>(total));
}

// ---- cap raise

const PedPoolSite kPedPoolSites[kPedPoolSiteCount] = {
    {0x502D60, 6, {0x8D, 0x85, 0x0C, 0x02, 0x00, 0x00}},              // lea eax, [ebp+20Ch]
    {0x502D66, 5, {0xB9, 0x07, 0x00, 0x00, 0x00}},                    // mov ecx, 7
    {0x502E5D, 6, {0x8D, 0xBD, 0x10, 0x02, 0x00, 0x00}},              // lea edi, [ebp+210h]
    {0x502E63, 5, {0xBB, 0x07, 0x00, 0x00, 0x00}},                    // mov ebx, 7
    {0x5026EC, 6, {0x81, 0xC6, 0x0C, 0x02, 0x00, 0x00}},              // add esi, 20Ch
    {0x5027A2, 3, {0x83, 0xFD, 0x07}},                                // cmp ebp, 7
    {0x502F17, 6, {0x8D, 0xBE, 0x0C, 0x02, 0x00, 0x00}},              // lea edi, [esi+20Ch]
    {0x502F1D, 5, {0xBB, 0x07, 0x00, 0x00, 0x00}},                    // mov ebx, 7
    {0x502491, 7, {0x8B, 0x84, 0x3E, 0x0C, 0x02, 0x00, 0x00}},        // mov eax, [esi+edi+20Ch]
    {0x5024B0, 6, {0x81, 0xFE, 0x14, 0x02, 0x00, 0x00}},              // cmp esi, 7 x 76
    {0x5039A2, 6, {0x81, 0xC2, 0x0C, 0x02, 0x00, 0x00}},              // add edx, 20Ch
    {0x5039B7, 3, {0x83, 0xF9, 0x07}},                                // cmp ecx, 7
    {0x504020, 6, {0x8D, 0xAE, 0x14, 0x02, 0x00, 0x00}},              // lea ebp, [esi+214h]
    {0x504026, 8, {0xC7, 0x44, 0x24, 0x10, 0x07, 0x00, 0x00, 0x00}},  // mov dword [esp+10h], 7
};

// Indices into kPedPoolSites, each exactly once. The address and count sites of a pair stay next
// to each other, because a raised count over the old seven-record pool would walk past its end.
const int kPedPoolWriteOrder[kPedPoolSiteCount] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13};

// The index must match the row in kPedPoolSites, and only that row's length may be copied from
// out, since the rest is zero padding and not instructions. Sites that computed manager + offset
// now load the pool's absolute address, so the manager pointer no longer matters there.
void PedPoolSiteBytes(int index, uint32_t pool, int32_t n, uint8_t out[8])
{
    memset(out, 0, 8);
    const uint32_t count = static_cast<uint32_t>(n);
    // A mov of a 32-bit immediate is five bytes where the host's lea or add is six; the trailing
    // nop fills the gap so the next instruction stays put.
    auto absolute = [&](uint8_t opcode, uint32_t address) {
        out[0] = opcode;
        Put32(out + 1, address);
        out[5] = 0x90;
    };
    switch (index) {
    case 0: absolute(0xB8, pool); break;              // mov eax, P
    case 1: out[0] = 0xB9, Put32(out + 1, count); break;
    case 2: absolute(0xBF, pool + 4); break;          // mov edi, P+4
    case 3: out[0] = 0xBB, Put32(out + 1, count); break;
    case 4: absolute(0xBE, pool); break;              // mov esi, P
    // The compare holds a signed byte, so the count must not exceed 127.
    case 5: out[0] = 0x83, out[1] = 0xFD, out[2] = static_cast<uint8_t>(count); break;
    case 6: absolute(0xBF, pool); break;              // mov edi, P
    case 7: out[0] = 0xBB, Put32(out + 1, count); break;
    // The host's esi + edi + 20Ch loses edi, the manager, and keeps esi as the byte offset of the
    // record; the new encoding is seven bytes like the old.
    case 8: out[0] = 0x8B, out[1] = 0x04, out[2] = 0x35, Put32(out + 3, pool); break;  // mov eax, [esi+P]
    // The loop counts in bytes, not records: 7 x 76 is 214h, and 20 records give 1520, or 5F0h.
    case 9: out[0] = 0x81, out[1] = 0xFE, Put32(out + 2, count * kPedRecordSize); break;
    case 10: absolute(0xBA, pool); break;             // mov edx, P
    case 11: out[0] = 0x83, out[1] = 0xF9, out[2] = static_cast<uint8_t>(count); break;
    // Here the host's 214h is an offset, 20Ch + 8, and not the 7 x 76 of site 9, hence P + 8.
    case 12: absolute(0xBD, pool + 8); break;         // mov ebp, P+8
    case 13: memcpy(out, "\xC7\x44\x24\x10", 4), Put32(out + 4, count); break;
    default: break;
    }
}

const float kSpawnDistancesRetail[5] = {60.0f, 30.0f, 45.0f, 50.0f, 90.0f};
const float kSpacingsRetail[3] = {144.0f, 49.0f, 16.0f};

// ---- pace roll

bool PaceRollUsable(int32_t walk, int32_t run)
{
    // A sum of 100 is accepted and leaves no striding. 40 and 20 are refused because they are the
    // game's own split, so there is nothing to change.
    return walk >= 0 && run >= 0 && walk + run <= 100 && !(walk == 40 && run == 20);
}

// The roll is a remainder compared with two rising thresholds. With walk 30 and run 20 the modulus
// is 100 and the thresholds 30 and 80: 30 walk, 50 stride, 20 run. Off restores modulus 10 with 4
// and 8, which is 40, 40 and 20 in 100.
PaceRollBytes MakePaceRollBytes(bool on, int32_t walk, int32_t run)
{
    PaceRollBytes b{};
    b.modulus[0] = 0xB9;
    Put32(b.modulus + 1, on ? 100u : 10u);
    b.walk[0] = b.stride[0] = 0x83;
    b.walk[1] = b.stride[1] = 0xFA;
    b.walk[2] = static_cast<uint8_t>(on ? walk : 4);
    b.stride[2] = static_cast<uint8_t>(on ? 100 - run : 8);
    return b;
}

int FormatPaceRollLine(char* out, size_t size, bool on, int32_t walk, int32_t run)
{
    if (on)
        return FormatString(out, size, "[peds] pace roll: %d in 100 walk, %d stride, %d run%s.", static_cast<int>(walk),
                            static_cast<int>(100 - walk - run), static_cast<int>(run), "");
    return FormatString(out, size, "[peds] pace roll: %d in 100 walk, %d stride, %d run%s.", 40, 40, 20, " (the game's own)");
}

// ---- spawn decision

namespace {

// Fills list with the slot numbers in use, in rising order; list needs room for kMaxModelSlots.
// PickerState's cursor counts positions in this list, not slot numbers.
int Eligible(const PedModelInfo* models, int slots, int32_t* list)
{
    int count = 0;
    for (int i = 0; i < slots && i < kMaxModelSlots; ++i)
        if (!models[i].free) list[count++] = i;
    return count;
}

}  // namespace

// Returns a slot index, or -1 for no spawn now. The gates come first, then a pinned model, then
// either the host's random pick or the rotation.
int32_t DecidePedSpawn(const SpawnInput& in, const SpawnConfig& config, SpawnWorld& world, PickerState& state,
                       SpawnCounters& counters)
{
    ++counters.decisions;
    state.pinWalk = false;
    const bool hasPosition = !BitZero(in.x) || !BitZero(in.y) || !BitZero(in.z);
    int32_t list[kMaxModelSlots];
    const int count = Eligible(in.models, in.slots, list);
    // Leaving here also protects the remainders by count further down from a division by zero.
    if (count == 0) return -1;

    int32_t cap = config.liveCap;
    if (world.IsForeignWorld()) {
        // Samples the peak at most once a second, with peakTaken letting the first sample through
        // whatever the clock reads.
        if (!state.peakTaken || in.nowMs - state.lastPeakMs >= 1000) {
            state.peakTaken = true;
            state.lastPeakMs = in.nowMs;
            const int used = world.CountUsedCharacterSlots();
            if (used > state.characterPeak) state.characterPeak = used;
        }
        if (!config.pedCapAllowed && !config.launcherMod && cap > kVanillaPeds) {
            if (!state.foreignCapLogged) {
                state.foreignCapLogged = true;
                char line[256];
                FormatString(line, sizeof line,
                             "[peds] another mod owns the world (remembered flag or startup probe): ped cap %d -> 7, the "
                             "vanilla count. Its own cast fills mpCharacter, and 64 is the whole array.",
                             static_cast<int>(cap));
                world.Line(line);
            }
            cap = kVanillaPeds;
        }
    }
    // Uses >= because the cap can drop below the number already walking; spawning then pauses
    // until enough have gone.
    if (in.activeCount >= cap) return -1;
    if (config.enhanced && world.IsSpawnScarce()) return -1;

    if (hasPosition) {
        world.NotePinApproach(in.x, in.y, in.z);
        world.NoteSchoolCorridorSpawn(in.x, in.y, in.z);
        if (const char* pin = world.PickPinModelAt(in.x, in.y, in.z)) {
            // The first slot with the pin's name settles it. If that model is full or not
            // resident, the loop ends and the ordinary pick below takes over. A pinned model that
            // is dealt bypasses the pavement limit, the neighbour check and the rotation.
            for (int p = 0; p < count; ++p) {
                const PedModelInfo& m = in.models[list[p]];
                if (!SameNameNoCase(m.name, pin)) continue;
                if (m.count < m.max && world.IsPedModelResident(m.name)) {
                    ++counters.pinDeals;
                    state.pinWalk = true;
                    return list[p];
                }
                break;
            }
        }
    }

    // Tries at most count random draws, each with a fresh host number, and gives up with -1 if all
    // are refused. Neither the cursor nor the per-model counts are consulted on this path.
    if (!(config.enhanced && config.roundRobin)) {
        for (int k = 0; k < count; ++k) {
            const uint32_t r = world.HostRandom();
            const int32_t slot = list[(r + static_cast<uint32_t>(k)) % static_cast<uint32_t>(count)];
            const char* name = in.models[slot].name;
            if (world.IsPinModel(name) || !world.IsModelCastForSpot(name, in.x, in.z, hasPosition) ||
                !world.IsPedModelResident(name))
                continue;
            return slot;
        }
        return -1;
    }

    char neighbours[3][66];
    int neighbourCount = 0;
    if (in.pathKey) {
        const int limit = world.GetPavementLimit(in.x, in.z, hasPosition);
        // A limit of 3 or more means no limit here, as at most three names are fetched. With a
        // single model and no limit the names are not needed, and leaving the list empty keeps
        // that model from being steered away.
        if (count > 1 || limit < 3) neighbourCount = world.SamePathNames(in.pathKey, neighbours, 3);
        if (limit < 3 && neighbourCount >= limit) {
            ++counters.heldPavement;
            return -1;
        }
        // A limit of 2 with one pedestrian already on the path still needs room between them; a
        // limit of 1 was held by the test above.
        if (limit == 2 && neighbourCount >= 1 && hasPosition && config.pathGap > 0 &&
            world.NearestOnPath(in.pathKey, in.x, in.z) < config.pathGap) {
            ++counters.heldGap;
            return -1;
        }
    }

    bool steeredAway = false;
    // The first pass offers only models nobody on the street is using; the second allows repeats
    // up to each model's max. Both start at the cursor and wrap: cursor 3 with five models tries
    // positions 3, 4, 0, 1, 2. The cursor is reduced by count because the list may have shrunk
    // since it was set.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < count; ++i) {
            const int32_t slot = list[(state.cursor % static_cast<uint32_t>(count) + static_cast<uint32_t>(i)) %
                                      static_cast<uint32_t>(count)];
            const PedModelInfo& m = in.models[slot];
            if (world.IsPinModel(m.name)) continue;
            if (!world.IsModelCastForSpot(m.name, in.x, in.z, hasPosition)) continue;
            if (count > 1 && SameNameNoCase(m.name, state.lastCommitted)) continue;
            if (m.count >= m.max) continue;
            if (pass == 0 && m.count > 0) continue;
            if (!world.IsPedModelResident(m.name)) continue;
            bool neighbour = false;
            for (int n = 0; n < neighbourCount && !neighbour; ++n) neighbour = SameNameNoCase(m.name, neighbours[n]);
            if (neighbour) {
                ++counters.steered;
                steeredAway = true;
                continue;
            }
            // The cursor moves only on a commit, so an offer that is not taken comes up again.
            // After the first offer and kOfferRepeatMax repeats the slot is passed over once, so
            // one model that never gets placed cannot hold up the others.
            if (slot == state.lastOffered) {
                if (state.repeatRun < kOfferRepeatMax) {
                    ++state.repeatRun;
                    return slot;
                }
                ++counters.backstops;
                state.lastOffered = -1;
                state.repeatRun = 0;
                continue;
            }
            state.lastOffered = slot;
            state.repeatRun = 0;
            return slot;
        }
    }
    // Counts decisions that ended empty after at least one model was skipped as a neighbour, while
    // steered counts each skip.
    if (steeredAway) ++counters.dropped;
    return -1;
}

// Clears the repeat tracking and sets the cursor just past the committed model. With slots 0, 2
// and 5 in use, committing 5 (position 2) wraps the cursor to 0. An index out of range changes
// nothing.
void NoteCommittedModel(const PedModelInfo* models, int slots, int32_t index, PickerState& state)
{
    if (index < 0 || index >= slots) return;
    state.lastOffered = -1;
    state.repeatRun = 0;
    int32_t list[kMaxModelSlots];
    const int count = Eligible(models, slots, list);
    for (int p = 0; p < count; ++p) {
        if (list[p] != index) continue;
        state.cursor = static_cast<uint32_t>((p + 1) % count);
        memcpy(state.lastCommitted, models[index].name, 65);
        state.lastCommitted[65] = '\0';
        return;
    }
}

// ---- scarce-slot guards

bool IsSpawnScarceFor(const AreaReading& r, AreasInForce& areas, char* line, size_t size)
{
    // line stays empty unless there is something to log, so the caller can test its first
    // character. An unreadable array counts as not scarce and lets spawning go on.
    if (size) line[0] = '\0';
    if (!r.ok || !r.inUse) return false;
    if (r.total != areas.characters + areas.vehicles + kFixedAreas) {
        // Foreign sizes are taken over once, and only if this program has not resized the areas
        // itself and the counts are plausible and add up to the total. Otherwise the guard stays
        // off, with one log line.
        const bool adoptable = !areas.adopted && !areas.resized && r.reserved == 0 && r.vehicles >= 15 && r.vehicles <= 128 &&
                               r.characters >= 18 && r.characters <= 128 && r.total == r.vehicles + r.characters + kFixedAreas;
        if (!adoptable) {
            if (!areas.mismatchLogged) {
                areas.mismatchLogged = true;
                FormatString(line, size,
                             "[peds] collision areas are not the size this expects (total %d, reserved %d, vehicles %d, "
                             "characters %d; expected total %d) - the scarce-slot guard is OFF.",
                             static_cast<int>(r.total), static_cast<int>(r.reserved), static_cast<int>(r.vehicles),
                             static_cast<int>(r.characters),
                             static_cast<int>(areas.characters + areas.vehicles + kFixedAreas));
            }
            return false;
        }
        areas.adopted = true;
        areas.vehicles = r.vehicles;
        areas.characters = r.characters;
        FormatString(line, size,
                     "[peds] collision areas set by the map mod: vehicles %d, characters %d, total %d. Ped ceiling is %d "
                     "(characters - player - %d reserved); the scarce-slot guard follows it.",
                     static_cast<int>(r.vehicles), static_cast<int>(r.characters), static_cast<int>(r.total),
                     static_cast<int>(r.characters - 4), 3);
    }
    if (r.characters < 1 || r.characters > 64 || r.vehicles + r.characters + r.reserved > r.total) return false;
    int free = 0;
    // Character entries follow the vehicle and reserved ones: with 15 vehicles, none reserved and
    // 18 characters they are 15 to 32.
    for (int32_t i = r.vehicles + r.reserved; i < r.vehicles + r.reserved + r.characters && i < r.total; ++i)
        free += r.inUse[i] == 0;
    // A spawn needs four free entries so that three remain after it. With 18 characters that
    // allows 14 pedestrians beside the player.
    return free < 4;
}

bool IsCharacterAreaScarceFor(const AreaReading& r)
{
    // Works from the reading alone, without AreasInForce. Its limit is one lower than the spawn
    // guard's, so pedestrians stop spawning before this reports scarcity.
    if (!r.ok || !r.inUse || r.reserved != 0 || r.vehicles < 1 || r.characters < 1 || r.characters > 64) return false;
    int free = 0;
    for (int32_t i = r.vehicles; i < r.vehicles + r.characters && i < r.total; ++i) free += r.inUse[i] == 0;
    return free < 3;
}

// Limits the distance multiplier to what c pedestrians can fill at the density of the shipped 7:
// area grows with the square of distance, hence the root. For c = 20 the fit is about 1.69, so d =
// 2.86 gives 1.69 and d = 1.2 stays 1.2. The result is never below 1.
float PathFreeReach(float d, int32_t c)
{
    const float fit = std::sqrt(static_cast<float>(c) / 7.0f);
    const float m = d < fit ? d : fit;
    return m > 1.0f ? m : 1.0f;
}
