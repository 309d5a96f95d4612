// The menu keyboard filter's rules (see the header).
#include "ui/menu_input_core.h"

#include <cstdio>
#include <cstring>

namespace {

// DIDEVICEOBJECTDATA as both record sizes begin: offset, data, time stamp, sequence.
struct RecordHead {
    uint32_t offset;
    uint32_t data;
    uint32_t timeStamp;
    uint32_t sequence;
};

// Copies the common head out of the raw bytes, so a caller's record may have either size and any
// alignment.
RecordHead Head(const void* record)
{
    RecordHead h;
    memcpy(&h, record, sizeof h);
    return h;
}

// DirectInput sets bit 0x80 of a button's data when it goes down and clears it when it comes up.
bool IsPress(const void* record)
{
    return (Head(record).data & 0x80) != 0;
}

void Say(const MenuInputState& st, const char* line)
{
    if (st.log) st.log(line);
}

// The queue's rows and Drain's batch have room for kMenuInputRecordMax bytes per record, and Head
// reads a whole RecordHead. Reads with a size outside the range go to the device unfiltered.
bool SizeFits(uint32_t size)
{
    return size >= kMenuInputRecordMin && size <= kMenuInputRecordMax;
}

// A release at the end of the queue; dropped when the queue is full or holds records of another
// size (the two would not fit one caller's buffer).
bool Enqueue(MenuInputState& st, const void* record, uint32_t size)
{
    if (st.queued >= kMenuInputQueue) return false;
    if (st.queued > 0 && st.queueSize != size) return false;
    // The whole row is cleared first, so a shorter record leaves no bytes of an earlier one behind
    // it.
    memset(st.queue[st.queued], 0, kMenuInputRecordMax);
    memcpy(st.queue[st.queued], record, size);
    st.queueSize = size;
    st.queued += 1;
    return true;
}

MenuInputKnown* Lookup(MenuInputState& st, const MenuInputDevice& d)
{
    for (int i = 0; i < st.knownCount; ++i)
        if (st.known[i].device == d.device) return &st.known[i];
    return nullptr;
}

// Whether the device is the keyboard, asked once per device and remembered.
bool IsKeyboard(MenuInputState& st, const MenuInputDevice& d)
{
    if (const MenuInputKnown* k = Lookup(st, d)) return k->keyboard;
    uint32_t type = 0, objects = 0;
    // The low byte of the type is the device class. A device whose capabilities cannot be read
    // counts as no keyboard, and that answer is remembered too.
    const bool keyboard = d.caps && d.caps(d, &type, &objects) && (type & 0xFF) == kDeviceTypeKeyboard;
    // A device past the table's room is asked again at its next call, without a line each time.
    if (st.knownCount >= kMenuInputDevices) return keyboard;
    st.known[st.knownCount++] = {d.device, keyboard, false, 0};
    char line[160];
    snprintf(line, sizeof line, "[menuinput] DirectInput device %p is %s", d.device,
             keyboard ? "the keyboard - menu filter and lost-release repair apply" : "not a keyboard - passed through");
    Say(st, line);
    return keyboard;
}

// Hands queued records over: true when it could (the queue filled with the caller's size).
bool Deliver(MenuInputState& st, uint32_t size, void* records, uint32_t* count, uint32_t flags)
{
    if (st.queued == 0 || st.queueSize != size) return false;
    // With three releases queued and room for two, two are copied and the third moves to the front
    // for the next read. A peek copies the same two but leaves all three queued.
    const uint32_t n = *count < static_cast<uint32_t>(st.queued) ? *count : static_cast<uint32_t>(st.queued);
    auto* out = static_cast<uint8_t*>(records);
    for (uint32_t i = 0; i < n; ++i) memcpy(out + i * size, st.queue[i], size);
    if (!(flags & kMenuInputPeek)) {
        MenuInputTrackKeysIn(st, records, n, size);
        const int rest = st.queued - static_cast<int>(n);
        memmove(st.queue[0], st.queue[n], static_cast<size_t>(rest) * kMenuInputRecordMax);
        st.queued = rest;
    }
    *count = n;
    return true;
}

// The device's buffer while the menu is open: presses kept from the game, releases queued.
void Drain(MenuInputState& st, const MenuInputDevice& d, uint32_t size)
{
    uint8_t batch[kMenuInputBatch * kMenuInputRecordMax];
    for (;;) {
        uint32_t got = kMenuInputBatch;
        // Flags 0 takes the records out of the device even when the game only peeks; from then on
        // the queue stands in for the device's buffer. A failing read just ends the draining, and
        // what was queued before is still delivered.
        const int32_t hr = d.getData(d, size, batch, &got, 0);
        if (hr < 0) return;
        if (got > kMenuInputBatch) got = kMenuInputBatch;
        for (uint32_t i = 0; i < got; ++i) {
            const uint8_t* r = batch + i * size;
            if (IsPress(r)) st.kept += 1;
            else if (Enqueue(st, r, size)) st.passed += 1;
        }
        // A full batch may mean that more is waiting, so only a short one ends the loop.
        if (got < kMenuInputBatch) return;
    }
}

}  // namespace

const MenuInputKnown* MenuInputFindKnown(const MenuInputState& st, const void* device)
{
    for (int i = 0; i < st.knownCount; ++i)
        if (st.known[i].device == device) return &st.known[i];
    return nullptr;
}

void MenuInputTrackKeysIn(MenuInputState& st, const void* records, uint32_t count, uint32_t size)
{
    const auto* r = static_cast<const uint8_t*>(records);
    for (uint32_t i = 0; i < count; ++i, r += size) {
        const RecordHead h = Head(r);
        if (h.offset >= kMenuInputOffsets) continue;
        const bool down = (h.data & 0x80) != 0;
        // Repeated presses or releases change nothing, which keeps `held` equal to the number of
        // true entries in `down`.
        if (down == st.down[h.offset]) continue;
        st.down[h.offset] = down;
        st.held += down ? 1 : -1;
    }
}

uint32_t MenuInputProbeStateSize(const MenuInputDevice& d, uint8_t* buffer)
{
    uint32_t type = 0, objects = 0;
    // The first try is four bytes per object, so 100 objects would ask for 400 bytes. If the
    // device refuses, the loop tries 4, 8, 12 and so on up to kMenuInputOffsets, which the buffer
    // must be able to hold.
    if (d.caps && d.caps(d, &type, &objects) && objects >= 1 && objects <= kMenuInputOffsets / 4 &&
        d.state(d, objects * 4, buffer))
        return objects * 4;
    for (uint32_t size = 4; size <= kMenuInputOffsets; size += 4)
        if (d.state(d, size, buffer)) return size;
    return 0;
}

bool MenuInputReleaseLostKeysIn(MenuInputState& st, const MenuInputDevice& d, const MenuInputMoment& at, uint32_t size)
{
    if (st.held < 1 || !st.repairOn) return false;
    // Reading the device state at every empty peek would be wasteful, so attempts keep a minimum
    // distance. `attempted` lets the first one through, when there is no earlier time to measure
    // from.
    if (st.attempted && at.nowMs - st.lastAttemptMs < kRepairEveryMs) return false;
    MenuInputKnown* k = Lookup(st, d);
    // Only a device in the table can be repaired, because the probed state size is stored in its
    // entry.
    if (!k) return false;
    st.attempted = true;
    st.lastAttemptMs = at.nowMs;
    if (!k->sizeProbed) {
        k->sizeProbed = true;
        k->stateSize = MenuInputProbeStateSize(d, st.deviceState);
        char line[160];
        snprintf(line, sizeof line, "[menuinput] keyboard state is %lu bytes (%lu objects)%s",
                 static_cast<unsigned long>(k->stateSize), static_cast<unsigned long>(k->stateSize),
                 k->stateSize ? " - lost key releases can be repaired"
                              : " - NOT readable, lost key releases cannot be repaired");
        Say(st, line);
    }
    if (k->stateSize == 0) return false;
    if (!d.state(d, k->stateSize, st.deviceState)) return false;
    bool queued = false;
    const uint32_t end = k->stateSize < kMenuInputOffsets ? k->stateSize : kMenuInputOffsets;
    for (uint32_t i = 0; i < end; ++i) {
        // Only a key that is down in the table but up on the device is let go; one still
        // physically held stays down in the game.
        if (!st.down[i] || (st.deviceState[i] & 0x80)) continue;
        uint8_t record[kMenuInputRecordMax] = {};
        const RecordHead h{i, 0, at.tick, 0};
        memcpy(record, &h, sizeof h);
        // With no room left the key stays marked as down, so a later attempt can still release it.
        if (!Enqueue(st, record, size)) break;
        queued = true;
        // The table is updated when the release is queued, not when it is delivered. Deliver's
        // tracking then finds the key already up and does not lower `held` a second time.
        st.held -= 1;
        st.down[i] = false;
        st.repairs += 1;
        char name[128];
        if (!d.name || !d.name(d, i, name, sizeof name)) snprintf(name, sizeof name, "object %lu", static_cast<unsigned long>(i));
        char line[384];
        snprintf(line, sizeof line,
                 "[menuinput] \"%s\" was still held in the game after it was let go (its release never arrived - focus "
                 "left the game while it was down?) - released it (%ld so far).",
                 name, st.repairs);
        Say(st, line);
    }
    return queued;
}

int32_t MenuInputRead(MenuInputState& st, const MenuInputDevice& d, const MenuInputMoment& at, uint32_t size,
                      void* records, uint32_t* count, uint32_t flags)
{
    const bool filtering = st.installed && st.blocksGame && at.menuOrNotice;
    // Runs only when filtering starts or stops. The counts are reported and cleared at the stop,
    // so each line covers the presses and releases since the last report.
    if (filtering != st.wasFiltering) {
        if (!filtering && (st.kept || st.passed)) {
            char line[192];
            snprintf(line, sizeof line,
                     "[menuinput] menu closed: %ld key press(es) kept from the game, %ld release(s) passed (%ld reads).",
                     st.kept, st.passed, st.reads);
            Say(st, line);
            st.kept = 0;
            st.passed = 0;
        }
        st.wasFiltering = filtering;
    }
    // With nothing to filter, deliver or repair, or with arguments the queue cannot serve, the
    // game's call goes through unchanged.
    if (!(filtering || st.queued > 0 || st.repairOn) || !count || !SizeFits(size))
        return d.getData(d, size, records, count, flags);
    if (!IsKeyboard(st, d)) return d.getData(d, size, records, count, flags);

    const uint32_t asked = *count;
    if (filtering || st.queued > 0) {
        st.reads += 1;
        // The game flushing its buffer: what was queued goes with it.
        if (!records) {
            st.queued = 0;
            return d.getData(d, size, records, count, flags);
        }
    } else {
        // Repair only: the game's own read, watched.
        const int32_t hr = d.getData(d, size, records, count, flags);
        if (hr < 0 || !records) return hr;
        // Only a read that removes records updates the key table; a peek shows the same records
        // again later.
        if (!(flags & kMenuInputPeek)) {
            MenuInputTrackKeysIn(st, records, *count, size);
            return hr;
        }
        // Records still waiting may include the missing release itself, so the repair runs only
        // when the peek finds the buffer empty.
        if (*count > 0) return hr;
        if (!MenuInputReleaseLostKeysIn(st, d, at, size)) return hr;
        st.reads += 1;
        *count = asked;
    }
    if (filtering) Drain(st, d, size);
    if (Deliver(st, size, records, count, flags)) return kMenuInputOk;
    // Nothing to hand over while filtering: the game gets success with zero records, as from an
    // empty buffer, and never learns of the presses held back.
    if (filtering) {
        *count = 0;
        return kMenuInputOk;
    }
    *count = asked;
    return d.getData(d, size, records, count, flags);
}
