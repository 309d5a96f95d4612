// Moving a HUD group: through the Drawable its table leads to (the FeGroup's own, or one behind
// a this-adjusting thunk), by the change from the offset the group carries, with each group's
// record of what it was given.
#include "core/guard.h"
#include "core/log.h"
#include "render/fixes/hud_internal.h"

namespace hud_detail {

namespace {

using GetPosFn = void(__thiscall*)(uint32_t self, int32_t* x, int32_t* y);
using SetPosFn = void(__thiscall*)(uint32_t self, int32_t x, int32_t y);

// The longest thunk form takes 3 + 6 + 5 = 14 bytes, which sets the buffer's size. Unreadable code
// gives 0, the same answer as code that is no thunk.
uint32_t ThunkTarget(uint32_t code)
{
    uint8_t bytes[14];
    if (!SafeReadChecked(code, bytes, sizeof bytes)) return 0;
    return ResolveVtordispThunk(code, bytes, sizeof bytes);
}

// Carries one move into the guarded body and its outcome back. The body raises stage as it goes,
// so that after an exception the caller can log how far it came; ok stays false on every early
// return.
struct DrawableMove {
    uint32_t group;
    int32_t delta;
    const char* name;
    GroupRecord* record;
    int stage;
    bool ok;
};

// Finds the group's one Drawable, reads its position, sets the new x and reads it back. The record
// is updated with the position only when the read-back matches.
void MoveDrawableBody(void* context)
{
    DrawableMove& mv = *static_cast<DrawableMove*>(context);
    GroupRecord& r = *mv.record;
    const char* name = mv.name;
    mv.stage = 1;
    const uint32_t vb = SafeReadPtr(mv.group + 4);
    uint32_t draw = 0, drawVt = 0, get = 0, set = 0;
    int slot = 0, off = 0, found = 0;
    bool methodsBad = false;
    uint32_t badGet = 0, badSet = 0;
    // Slots 1 to 3 of the table at group+4 hold offsets counted from group+4 itself. One outside
    // -256..256 is skipped before any address is formed from it.
    for (int s = 1; s <= 3 && vb; ++s) {
        int32_t d = 0;
        if (!SafeReadChecked(vb + 4 * s, &d, sizeof d) || d < -256 || d > 256) continue;
        const uint32_t candidate = mv.group + d + 4;
        const uint32_t vt = SafeReadPtr(candidate);
        if (!r.logged)
            Log("[hud] target %-16s candidate slot=%d off=%d iface=%p vt=%p.", name, s, d, P(candidate), P(vt));
        mv.stage = 2;
        if (!vt) continue;
        const uint32_t g0 = SafeReadDword(vt + 0x0C), s0 = SafeReadDword(vt + 0x48);
        bool drawable = vt == kDrawableVtable;
        if (!drawable) {
            // A table other than the known one still counts when both its get and set entries are
            // thunks to the expected functions. One matching thunk is not enough, and the mismatch
            // is kept only for the log line below.
            const uint32_t tg = ThunkTarget(g0), ts = ThunkTarget(s0);
            if (tg || ts) {
                if (tg == kThunkGetTarget && ts == kThunkSetTarget)
                    drawable = true;
                else {
                    methodsBad = true;
                    badGet = g0;
                    badSet = s0;
                }
            }
        }
        if (!drawable) continue;
        // Two matching candidates leave no way to choose, so nothing is moved.
        if (found) {
            if (!r.logged) Log("[hud] target %-16s ambiguous Drawable candidates %d and %d.", name, slot, s);
            r.logged = true;
            return;
        }
        found = s;
        slot = s;
        off = d;
        draw = candidate;
        drawVt = vt;
        get = g0;
        set = s0;
    }
    if (!found) {
        if (!r.logged) {
            if (methodsBad)
                Log("[hud] target %-16s Drawable methods mismatch get=%p set=%p.", name, P(badGet), P(badSet));
            else
                Log("[hud] target %-16s no FeGroup Drawable vtable match (wanted=%p).", name, P(kDrawableVtable));
        }
        r.logged = true;
        return;
    }
    mv.stage = 3;
    int32_t x = 0, y = 0;
    reinterpret_cast<GetPosFn>(get)(draw, &x, &y);
    int32_t move = mv.delta;
    // An x other than the one last left here means the host has placed the group afresh, so the
    // carried offset is gone and must be added again. With an origin of 140 and offset -107 the
    // group was left at 33; if x reads 140 again and delta is 0, move becomes -107 and the group
    // returns to 33.
    if (r.originKnown && x != r.lastX) {
        move = mv.delta + r.applied;
        if (!r.rebaseLogged)
            Log("[hud] target %-16s origin was reset %d->%d; rebased with desired offset %+d -> %d.", name, r.lastX, x,
                r.applied + mv.delta, x + move);
        r.rebaseLogged = true;
    }
    mv.stage = 4;
    int32_t ax = x, ay = y;
    if (move != 0) {
        reinterpret_cast<SetPosFn>(set)(draw, x + move, y);
        reinterpret_cast<GetPosFn>(get)(draw, &ax, &ay);
    }
    mv.stage = 5;
    // The host's setter may not take the value, so success is judged by reading the position back;
    // y must be unchanged too.
    const bool ok = ax == x + move && ay == y;
    if (!r.logged)
        Log("[hud] target %-16s group=%p vb=%p slot=%d off=%d draw=%p vt=%p get=%p set=%p origin=(%d,%d) wanted=%+d "
            "after=(%d,%d) %s.",
            name, P(mv.group), P(vb), slot, off, P(draw), P(drawVt), P(get), P(set), x, y, move, ax, ay,
            ok ? "OK" : "REJECTED");
    r.logged = true;
    if (ok) {
        r.lastX = ax;
        r.originKnown = true;
    }
    mv.ok = ok;
}

// Runs the body under the guard, so an exception in the host's methods becomes a plain failure,
// logged once for each record.
bool HudMoveDrawable(uint32_t group, int32_t delta, const char* name, GroupRecord& r)
{
    DrawableMove mv{group, delta, name, &r, 0, false};
    if (!GuardedCall(MoveDrawableBody, &mv)) {
        if (!r.logged) Log("[hud] target %-16s raised exception at stage %d (group=%p).", name, mv.stage, P(group));
        r.logged = true;
        return false;
    }
    return mv.ok;
}

}  // namespace

// Looks the group up by address, or gives it a record with offset 0, and hands on only the
// difference. A group already at its offset still goes through with delta 0, because that is how a
// reset by the host is noticed.
bool HudMoveGroup(uint32_t group, int32_t offset, const char* name)
{
    if (!group) return false;
    GroupRecord* r = nullptr;
    for (size_t i = 0; i < g.count && !r; ++i)
        if (g.groups[i].group == group) r = &g.groups[i];
    if (!r) {
        // A full table refuses only groups without a record; the tracked ones go on moving.
        if (g.count == kGroupRecords) {
            if (!g.once.full) Log("[hud] group table FULL - %s not moved.", name);
            g.once.full = true;
            return false;
        }
        r = &g.groups[g.count++];
        *r = GroupRecord{group, 0, 0, false, false, false};
    }
    if (!HudMoveDrawable(group, offset - r->applied, name, *r)) return false;
    // Stored only after a successful move: a failed one leaves the old offset in place, and the
    // next call computes the full difference again.
    r->applied = offset;
    return true;
}

// A group the table no longer follows: its record goes, the rest keep their order.
void HudForgetGroup(uint32_t group)
{
    if (!group) return;
    for (size_t i = 0; i < g.count; ++i)
        if (g.groups[i].group == group) {
            // Closing the gap shifts later records, so a GroupRecord pointer must not be held
            // across this call. The group itself is not moved back.
            for (size_t j = i + 1; j < g.count; ++j) g.groups[j - 1] = g.groups[j];
            --g.count;
            return;
        }
}

}  // namespace hud_detail
