/*
 * Decides which music event plays, which value the found-card row holds and when the exit sting
 * ends, from host values passed in and state the caller keeps. For one event RaceMusicFilterEvent
 * has to run before RaceMusicL1M7, which reads the history the filter has just shifted. The card
 * and crossfade parts each start with a key-in call that records a row's value, because that row
 * means the new key only once it has changed or had never been resolved.
 */
#include "gameplay/music_core.h"

// ---- Mission music event hook and countdown music

uint32_t MusicKeyHash(const char* name)
{
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        // The host's characters are signed: bytes from 0x80 up count as below 'a' as well.
        const uint32_t c = static_cast<signed char>(*p) >= 0x61 ? *p : static_cast<uint8_t>(*p + 0x20);
        // "Ab" and "ab" both give 97 * 31 + 98 = 3105.
        h = h * 31u + c;
    }
    return h;
}

namespace {

RaceMusicVerdict Counted(int32_t event, RaceMusicLine line, uint32_t& counter, uint32_t cap)
{
    // Counting goes on past the cap: with a cap of 3 the third call is logged and the fourth only
    // counted.
    counter += 1;
    return {event, line, counter <= cap};
}

bool NearTheRoof(const float position[3])
{
    const float dx = position[0] - kRoofX;
    const float dz = position[2] - kRoofZ;
    // Height is ignored and the edge is outside: offsets of 36 and 48 give 1296 + 2304 = 3600,
    // which is not below 60 squared.
    return dx * dx + dz * dz < kRoofRadius * kRoofRadius;
}

}  // namespace

RaceMusicVerdict RaceMusicFilterEvent(RaceMusicState& state, int32_t event, bool held, RaceMusicSwitches switches,
                                      const RaceMusicPlace& place)
{
    // A held event leaves the history alone, so it cannot come between a chase and the event after
    // it.
    if (held) return {-1, RaceMusicLine::None, false};
    RaceMusicVerdict v{event, RaceMusicLine::None, false};
    if (event == kMusicRoofScript && switches.roof && place.level == 7 && place.havePosition &&
        NearTheRoof(place.position))
        v = Counted(kMusicScary, RaceMusicLine::Roof, state.roofPlayed, kRoofLines);
    state.previousEvent = state.lastEvent;
    // The replacement is remembered, so a roof event goes into the history as 18, not 36.
    state.lastEvent = v.event;
    return v;
}

RaceMusicVerdict RaceMusicL1M7(RaceMusicState& state, int32_t event, int32_t value, bool l1m7On, int level)
{
    if (event == kMusicCountdown && value < 0) return {-1, RaceMusicLine::None, false};
    if (l1m7On && value == kMusicDramaValue && level == 1 && (event == kMusicGetIn || event == kMusicGetOut)) {
        // The filter has already stored this event as the last one, so the event before it is in
        // previousEvent: after 32 then 39, this reads 32.
        if (state.previousEvent != kMusicChaseA && state.previousEvent != kMusicChaseB)
            return Counted(-1, RaceMusicLine::KeptOut, state.keptOut, kKeptOutLines);
        // Replaces the 39 or 43 the filter stored. A following 43 then finds 40 as its previous
        // event and is kept out instead of asking for the drama again.
        state.lastEvent = kMusicDrama;
        return Counted(kMusicDrama, RaceMusicLine::Returned, state.returns, kReturnLines);
    }
    return {event, RaceMusicLine::None, false};
}

// ---- Found-card cue and exit sting

const MusicRowText kDovanCardRows[7] = {
    {0, "movie"},           {15, "OF_explore_mission"}, {16, "OF_found_card"}, {17, "OF_time_out"},
    {24, "OF_Cryptic_Stash"}, {25, "OF_Observatory"},   {37, "Credits"},
};

void DovanCardKeyIn(DovanCardMachine& m, int32_t r16, int32_t r25)
{
    // Both 0: no music has resolved the table yet, so the first load already uses the new key.
    m.loadSeen = r16 == 0 && r25 == 0;
    m.r25AtKey = r25;
}

// Expects the caller to store step.value before the next step. With r16 = 5 and r25 = 9 it asks
// for 9 and keeps 5 to put back. If the store did not happen, the next step still reads 5, takes
// that for a reload and asks again.
DovanCardStep StepDovanCard(DovanCardMachine& m, int32_t r16, int32_t r25, bool switchOn)
{
    DovanCardStep step;
    if (!m.loadSeen) {
        // Row 25 still holds what the old key resolved to: not ours until the next load.
        if (r25 == m.r25AtKey) return step;
        m.loadSeen = true;
    }
    if (m.applied == -1) {
        m.retailEvent = r16;
    } else if (r16 != m.applied || r25 != m.appliedWith) {
        // The host reloaded its music: row 16 is retail again, whatever we wrote before.
        m.applied = -1;
        m.retailEvent = r16;
    }
    if (switchOn && r25 >= 0) {
        if (m.applied == -1) {
            step.write = true;
            step.value = r25;
            m.applied = m.appliedWith = r25;
            ++m.applications;
        }
        step.state = 1;
    } else {
        // Put back only while our value is in the row; after a reload applied is already -1 and
        // nothing is written.
        if (m.applied != -1) {
            step.write = true;
            step.value = m.retailEvent;
            m.applied = -1;
        }
        step.state = r25 < 0 ? -1 : 0;
    }
    // lastReported starts at -2, which is no state, so the first state reached is reported.
    if (step.state != m.lastReported) {
        step.report = true;
        m.lastReported = step.state;
    }
    return step;
}

bool ClassifyMusicPick(uint32_t value, uint32_t pool, MusicPick* out)
{
    // Also keeps the modulo below from dividing by 0; on false, *out is untouched.
    if (pool != 4 && pool != 6) return false;
    out->pool = pool;
    out->index = value % pool;
    out->note = "";
    if (pool == 6)
        out->note = out->index < 4 ? "  = tuba (if this is the card pool)" : "  = Dovan reward (if this is the card pool)";
    return true;
}

bool IsStingHeldEvent(int event)
{
    return event == 3 || event == 9 || event == 10 || event == 15 || event == 39;
}

bool IsStingPlaying(uint32_t start, uint32_t now)
{
    return start != 0 && now - start < kStingMs;
}

uint32_t StingStartMark(uint32_t now)
{
    return now ? now : 1;
}

void CrossfadeKeyIn(CrossfadeMarker& m, int32_t v)
{
    m.seen = v == 0;
    m.atKey = v;
    m.done = true;
}

bool StingCrossfades(CrossfadeMarker& m, int heldEvent, int32_t row24)
{
    if (!m.done || m.failed || row24 < 0) return false;
    // Latched before the held event is looked at, so a row that later returns to its key-time
    // value still counts as seen.
    if (row24 != m.atKey) m.seen = true;
    return heldEvent == 3 && m.seen;
}

bool StingOver(uint32_t start, uint32_t now, bool crossfade, uint32_t* ms)
{
    *ms = now - start;
    // A sting exactly at its length is over, matching the strict comparison in IsStingPlaying. A
    // start of 0 is not treated as none here.
    return *ms >= (crossfade ? kStingCrossfadeMs : kStingMs);
}
