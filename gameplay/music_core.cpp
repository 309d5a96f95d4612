#include "gameplay/music_core.h"

// ---- Mission music event hook and countdown music

uint32_t MusicKeyHash(const char* name)
{
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        const uint32_t c = *p >= 0x61 ? *p : static_cast<uint8_t>(*p + 0x20);
        h = h * 31u + c;
    }
    return h;
}

namespace {

RaceMusicVerdict Counted(int32_t event, RaceMusicLine line, uint32_t& counter, uint32_t cap)
{
    counter += 1;
    return {event, line, counter <= cap};
}

bool NearTheRoof(const float position[3])
{
    const float dx = position[0] - kRoofX;
    const float dz = position[2] - kRoofZ;
    return dx * dx + dz * dz < kRoofRadius * kRoofRadius;
}

}  // namespace

RaceMusicVerdict RaceMusicFilterEvent(RaceMusicState& state, int32_t event, bool held, RaceMusicSwitches switches,
                                      const RaceMusicPlace& place)
{
    if (held) return {-1, RaceMusicLine::None, false};
    RaceMusicVerdict v{event, RaceMusicLine::None, false};
    if (event == kMusicRoofScript && switches.roof && place.level == 7 && place.havePosition &&
        NearTheRoof(place.position))
        v = Counted(kMusicScary, RaceMusicLine::Roof, state.roofPlayed, kRoofLines);
    state.previousEvent = state.lastEvent;
    state.lastEvent = v.event;
    return v;
}

RaceMusicVerdict RaceMusicL1M7(RaceMusicState& state, int32_t event, int32_t value, bool l1m7On, int level)
{
    if (event == kMusicCountdown && value < 0) return {-1, RaceMusicLine::None, false};
    if (l1m7On && value == kMusicDramaValue && level == 1 && (event == kMusicGetIn || event == kMusicGetOut)) {
        if (state.previousEvent != kMusicChaseA && state.previousEvent != kMusicChaseB)
            return Counted(-1, RaceMusicLine::KeptOut, state.keptOut, kKeptOutLines);
        state.lastEvent = kMusicDrama;
        return Counted(kMusicDrama, RaceMusicLine::Returned, state.returns, kReturnLines);
    }
    return {event, RaceMusicLine::None, false};
}
