/*
 * Keeps the arithmetic and bookkeeping behind the two detours, on tables the caller passes in. A
 * car's light goes through BrakeLightAnswer, which returns it untouched or consults the car's
 * entry, found or recycled by BrakeEntryFor. A colour goes through ColourSwatch to an index, which
 * CountColourPick tallies per thread for the report functions to read. No lock is taken here, so
 * callers sharing a census must serialise their calls.
 */
#include "population/brakelights_core.h"

#include <cstdio>

BrakeEntry& BrakeEntryFor(BrakeTable& t, uint32_t object)
{
    BrakeEntry* empty = nullptr;
    BrakeEntry* oldest = &t.entries[0];
    for (BrakeEntry& e : t.entries) {
        if (e.object == object) return e;
        if (!e.object) {
            if (!empty) empty = &e;
        } else if (e.lastOn < oldest->lastOn || !oldest->object) {
            oldest = &e;
        }
    }
    BrakeEntry& taken = empty ? *empty : *oldest;
    taken.object = object;
    taken.lastOn = 0;
    return taken;
}

uint8_t BrakeLightAnswer(BrakeTable& t, uint32_t object, uint8_t value, int32_t holdMs, uint32_t playerObject, uint32_t tick)
{
    if (holdMs <= 0 || value > 1) return value;
    // A lastOn of 0 means never lit, so a real tick of 0 is stored as 1.
    const uint32_t now = tick ? tick : 1;
    if (playerObject) {
        t.player = playerObject;
        t.playerSeen = now;
        if (object == playerObject) return value;
    } else if (t.player && object == t.player && now - t.playerSeen < kPlayerCarMemoryMs) {
        return value;
    }
    BrakeEntry& e = BrakeEntryFor(t, object);
    if (value == 1) {
        e.lastOn = now;
        return 1;
    }
    // Unsigned subtraction survives tick wrap-around. With a hold of 200 and lastOn 1000, tick
    // 1199 answers 1 and tick 1200 answers 0.
    return e.lastOn && now - e.lastOn < static_cast<uint32_t>(holdMs) ? 1 : 0;
}

int ColourSwatch(const uint32_t swatches[3 * kColourSwatches], uint32_t colour)
{
    const uint32_t r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    for (int i = 0; i < kColourSwatches; ++i)
        if (swatches[3 * i] == r && swatches[3 * i + 1] == g && swatches[3 * i + 2] == b) return i;
    return kColourSwatches;
}

bool CountColourPick(ColourCensus& c, uint32_t tid, int swatch, uint32_t* pick)
{
    ColourThread* t = nullptr;
    for (uint32_t i = 0; i < c.threadCount && !t; ++i)
        if (c.threads[i].id == tid) t = &c.threads[i];
    // With the table full, a further thread's pick still raises the total but gets no record.
    if (!t && c.threadCount < kColourThreads) {
        t = &c.threads[c.threadCount++];
        t->id = tid;
    }
    if (t) {
        ++t->picks;
        ++t->counters[swatch >= 0 && swatch < kColourCounters ? swatch : kColourSwatches];
    }
    *pick = ++c.total;
    if (c.logged >= kColourLinesLogged) return false;
    ++c.logged;
    return true;
}

int DistinctSwatches(const ColourThread& t)
{
    int n = 0;
    for (int i = 0; i < kColourSwatches; ++i) n += t.counters[i] != 0;
    return n;
}

void FormatColourCounters(const ColourThread& t, char* out, size_t size)
{
    size_t at = 0;
    if (size) out[0] = 0;
    for (int i = 0; i < kColourCounters && at < size; ++i) {
        const int n = snprintf(out + at, size - at, i ? " %u" : "%u", t.counters[i]);
        if (n < 0) break;
        // snprintf returns the length it wanted, so a truncated write pushes at to size or beyond
        // and ends the loop.
        at += static_cast<size_t>(n);
    }
}
