#!/usr/bin/env bash
# Cold sessions: the stand-in host with the DLL, each started while no Wine server runs for its
# prefix, as a player's first start of the game after logging in is. Each must end as the host
# ends it: exit code 0 (as Windows has it, see exit_status.exe), the host's closing record line,
# and a veltra.log whose last lines are the exit reports the default settings ask for, then the
# closing line. A process that died at its exit (Wine's server ending a thread that was already
# ending) fails all three.
#
# usage: cold_exit_sessions.sh BIN_DIR [COUNT]
#   COUNT sessions (VELTRA_COLD_SESSIONS overrides it; the suite runs a few, a proof fifty), one
#   after the other in a prefix of the test's own (BIN_DIR/../../wineprefix-cold, made on first
#   use), on the display the environment names.
set -u
bin=$(cd "$1" && pwd)
count=${VELTRA_COLD_SESSIONS:-${2:-10}}
prefix=$(cd "$bin/../.." && pwd)/wineprefix-cold
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -z "${DISPLAY:-}" ]; then
  echo "no DISPLAY: the sessions draw through Direct3D"
  exit 1
fi

# One run at a time in this prefix: each session stops its server.
mkdir -p "$prefix"
exec 9>"$prefix.lock"
flock 9

stop_server() { wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1; }

stop_server
if [ ! -f "$prefix/system.reg" ] || ! grep -q '^#arch=win32' "$prefix/system.reg"; then
  rm -rf "$prefix" && mkdir -p "$prefix"
  if ! wineboot --init >"$prefix.boot.log" 2>&1; then
    echo "wineboot --init failed in $prefix (see $prefix.boot.log)"
    exit 1
  fi
  stop_server
fi
# A crashing session ends at once with its code: no crash dialog, no debugger (scripts/lib.sh,
# no_crash_debugger, says why these values). Set each run, for a prefix made before too.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f >/dev/null 2>&1
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 1 /f >/dev/null 2>&1
stop_server

game=$(mktemp -d)
trap 'stop_server; rm -rf "$game"' EXIT
cp "$bin/Quorbell.exe" "$bin/quorbell_standin.dll" "$bin/binkw32.dll" "$bin/binkw32_orig.dll" "$bin/exit_status.exe" "$game/"
printf '[launch]\r\nstartup=mod\r\n[debug]\r\nlog=1\r\n' >"$game/veltra.ini"

# The exit reports of a default session, in the detach's order, each written when its feature
# is installed (all of these are with the default settings) or always (the interpolation's, the
# NPC sync's, the bitmap text's; the EAX emulation's import line, as these hosts make no
# DirectSound; the bonus replay's three with its pause-menu part's, the traffic, wreck and
# near-miss lines' five with no dialogue loaded, the race-complete conversation's and the
# answering machines' with nothing kept or chosen; the card cue's two, the exit music's and the
# booth cars' with nothing played or shown; the rate fix's grip grid's follows its key, on by
# default; the on-foot fix's after the rate fix's, then the camera fix's; the sound watchdog's and
# the construction ring's with the traffic's, then the script watch's with the traffic's driving;
# the lens-flare fix's, switched on by default, says it never armed: no launcher runs here; last,
# the stall watchdog's, on by default, clean: these sessions make no frame counter to watch). The
# interpolation adds one line per PoseEngine::End caller it saw.
expected=(
  "[interp] far characters at 60 Hz: "
  "[interp] far characters at 240 Hz: "
  "[interp] rotation blends: "
  "[interp] Vehicle::Display: "
  "[interp] mission arrows: "
  "[interp] ride_attach ON: "
  "[npcsync] the substitute counter was re-based on the real frame count "
  "[eax] CoCreateInstance import: armed; DirectSound8 NOT seen."
  "[cellcars] session: "
  "[hard] session: "
  "[heapwatch] session: deepest heap stack "
  "[bonusreplay] session: "
  "[bonusreplay] 0 first-zone name(s) swapped, "
  "[bonusreplay] mission select: bonus row shown "
  "[stompsnd] session: "
  "[bustedsnd] session: "
  "[npcdist] session: "
  "[pinpause] session: "
  "[nearmiss] traffic lines: 0 line(s) given the game's CarWay event at start-up (5 expected); "
  "[nearmiss] traffic lines: named speakers (minor/big):"
  "[nearmiss] traffic lines: \"car in the way\" lines recorded: generic 0/0/0/0 "
  "[nearmiss] wreck lines: 0 line(s) given the event at start-up (42 expected); "
  "[nearmiss] session: 0 driver line(s) given the MissP event at start-up - NONE: "
  "[racecomplete] session: 0 victory line(s) kept back, "
  "[phoneanswer] session: 0 car(s) chosen at a booth, "
  "[caps] intersections: most updated in one frame "
  "[caps] clip sounds: limit 40, "
  "[caps] trigger volume guard: "
  "[caps] sound groups: fullest held "
  "[rocketcar] session: bound no, 0 first-time unlock(s)."
  "[ttcar] session: bound no, 0 first-time unlock(s), "
  "[brickcar] session: bound no, last completion figure -1.00%, 0 first-time unlock(s)."
  "[pausemenu] screens built: pause 0, mission pause 0, options 0; "
  "[pausemenu] Advanced Options opened 0 time(s) (0 more with no rows to show); "
  "[freecar] session: 0 free-car request(s) replayed (0 for a second car), "
  "[dovancard] applied 0 time(s) this session"
  "[dovancard] random picks this session - pools of 6: "
  "[exitmusic] 0 gameplay exit(s): sting played 0, toggle off 0; 0 event(s) held until it ended"
  "[booth3d] session: 0 car(s) listed as 3D models, 0 shown on the pedestal; 0 message(s) handled with the 3D hidden while the booth was not running (closing)."
  "[teardown] NULL-owner guard fired "
  "[bbguard] batch slots: our capacity stub NEVER RAN"
  "[bbguard] quad capacity: no billboard batch slot ever filled"
  "[bbguard] summary: "
  "[bbguard] the append site NEVER RAN"
  "[collguard] 2026-09-15 shape (live vptr, garbage sub-volume list): 0 this session. "
  "[collguard] summary: 0 guarded, 0 healthy sub-volume release(s) across 0 list(s). "
  "[poseguard] 0 child walk(s) examined, 0 skipped. "
  "[carglass] summary: "
  "[zwrite] summary: 0 of "
  "[drawdist] characters: "
  "[ratefix] this session: "
  "[ratefix] rest_time: "
  "[ratefix] skarrow_window: "
  "[ratefix] reverse_nudge: "
  "[ratefix] roof_fade: "
  "[ratefix] joint_inertia: "
  "[ratefix] rest_all: "
  "[ratefix] accel_win: "
  "[ratefix] reverse_time: "
  "[ratefix] husk_sparks: "
  "[ratefix] rest_typical: "
  "[ratefix] horn_beat: "
  "[ratefix] skid_beat: "
  "[ratefix] ai_beat: "
  "[ratefix] rail_step: "
  "[ratefix] rpm_grid: "
  "[ratefix] traffic_smooth: "
  "[ratefix] traffic_speed: "
  "[ratefix] icon_time: "
  "[ratefix] slip_grid: "
  "[ratefix] coll_grid: "
  "[ratefix] wheel_hold: "
  "[ratefix] susp_grid: "
  "[footfix] this session: "
  "[camfix] cam_stick_turn: "
  "[camfix] cam_fall_lag: "
  "[camfix] this session: "
  "[camfix] level 2: "
  "[camfix] audit: "
  "[bmptext] "
  "[flarefix] never armed this session (see above)."
  "[tutorialvoice] session: "
  "[tutorialvoice] tutorial text: "
  "[tutorialvoice] HUD action prompt: "
  "[respawn] session: "
  "[emitguard] 0 emitter(s) destroyed, 0 live sub-objects released, 0 DEAD skipped."
  "[emitguard] zero dead sub-objects this session "
  "[peds] ped_pin_walk: "
  "[peds] per-path variety: "
  "[pedvar] cast by pavement this session: "
  "[pedvar] 0 groups seen, "
  "[pedvar] residency: "
  "[pedvar] load budget: "
  "[pedvar] model table cleared at "
  "[sndwd] session: "
  "[vcring] session: "
  "[driver] kept drivers ON ([debug] traffic_driver_keep): "
  "[driver] slots that changed car between sweeps: "
  "[traffic] active vehicle list (the game's fixed 30, shared by traffic, the player, mission cars, parked cars and wrecks): "
  "[traffic] free-roam requests made on a skipped first stage's behalf: "
  "[junction] short road (junction_short_road = "
  "[junction] tie-break (junction_tiebreak = "
  "[traffic] follow_length session: "
  "[propbb] session: "
  "[interiors] session: "
  "[watchdog] no unexplained main-loop stall of 6000 ms or more this session ("
  "=== Veltra log closed ==="
)

# The traffic pool's lift waits 6 s of the service thread's time for the front end: a session
# the machine held that long may have had it installed, and then its reports come between the
# junctions' and the following distance's.
with_traffic=()
for e in "${expected[@]}"; do
  if [ "$e" = "[traffic] follow_length session: " ]; then
    with_traffic+=("[traffic] mission scripts set the traffic cap " "[traffic] the cap was moved ")
  fi
  with_traffic+=("$e")
done
defaults=("${expected[@]}")

# The sound slots report once their check ran (the first frame through the world's update after
# the install): then their line comes before the capacities'.
with_slots() {
  local out=()
  for e in "$@"; do
    if [ "$e" = "[caps] intersections: most updated in one frame " ]; then out+=("[sndslots] session: "); fi
    out+=("$e")
  done
  expected=("${out[@]}")
}

# The log's lines after the last line before the reports, without their time stamps and CRs.
# The entity cost map's session reports (armed by default through the draw gate) are a block of
# their own length between the prop billboards' line and the interiors': left out here, and
# checked on their own (cost_reports).
report_tail() {
  sed -e 's/\r$//' -e 's/^\[[0-9:.]*\] //' "$1" | grep -v '^\[interp\] PoseEngine::End from ' |
    grep -v -E '^\[(entcost|slowframes)\] ' | tail -n "${#expected[@]}"
}

# The cost reports' block: right after the prop billboards' session line, opening with the final
# window (or the line that says no frame was measured), and holding the session's line.
cost_reports() {
  local block
  block=$(sed -e 's/\r$//' -e 's/^\[[0-9:.]*\] //' "$1" | sed -n '/^\[propbb\] session: /,/^\[interiors\] session: /p' |
    sed -e '1d' -e '$d')
  case "$(printf '%s\n' "$block" | head -n 1)" in
    "[entcost] --- final window #"* | "[entcost] session: no frames were measured.") ;;
    *) return 1 ;;
  esac
  printf '%s\n' "$block" | grep -q -E '^\[entcost\] (=== SESSION: |session: no frames were measured\.)' || return 1
  ! printf '%s\n' "$block" | grep -q -v -E '^\[(entcost|slowframes)\] '
}

# The host's native process: a child of the launcher's that Wine starts on its own, found by
# its name and this prefix.
host_pid() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = "Quorbell.exe" ] || continue
    if tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"; then
      basename "$p"
      return
    fi
  done
}

bad=0
for i in $(seq 1 "$count"); do
  stop_server
  rm -f "$game/veltra.log" "$game/quorbell_record.txt" "$game/exit.txt"
  # The session's output goes to a file: the desktop process it starts would hold a pipe open.
  # The host runs under exit_status.exe, which writes the code it ended with as Windows has it:
  # Wine's server kills a process whose native side is slow to go after its Windows end, and
  # `wine`'s own status is then 137 for a session that ended with 0. One that has not ended in 5
  # minutes hung (at its start or its exit): what its threads were doing is shown, it is ended
  # and counted.
  (cd "$game" && exec wine exit_status.exe exit.txt Quorbell.exe --frames 90 --render d3d8 >"$game/session.out" 2>&1 </dev/null) &
  launcher=$!
  polls=0
  while kill -0 "$launcher" 2>/dev/null && [ "$polls" -lt 1500 ]; do
    sleep 0.2
    polls=$((polls + 1))
  done
  hang=""
  if kill -0 "$launcher" 2>/dev/null; then
    # The Windows side (its threads' code, through the session's server), then the process's
    # own (its threads' kernel waits; their stacks where gdb is installed), as a process past its
    # Windows end still has native threads.
    hang=$(cd "$game" && timeout 60 wine "$bin/hang_report.exe" Quorbell.exe 2>&1 </dev/null)
    hang+=$'\n'"  (hang_report ended with $?) the process's native threads:"
    host=$(host_pid)
    [ -n "$host" ] || hang+=" none found"
    for task in ${host:+/proc/"$host"/task/*}; do
      hang+=$'\n'"    $(basename "$task") $(cat "$task/comm" 2>/dev/null) state $(cut -d' ' -f3 "$task/stat" 2>/dev/null) in $(cat "$task/wchan" 2>/dev/null)"
    done
    if [ -n "$host" ] && command -v gdb >/dev/null; then
      hang+=$'\n'"$(timeout 60 gdb -p "$host" -batch -ex 'thread apply all bt 10' 2>&1 </dev/null | grep -E '^(Thread|#)' | head -n 400)"
    fi
    [ -z "$host" ] || kill -KILL "$host" 2>/dev/null
    kill -KILL "$launcher" 2>/dev/null
  fi
  wait "$launcher"
  launched=$?
  problems=()
  ended=$(tr -d '\r\n' <"$game/exit.txt" 2>/dev/null)
  if [ -n "$hang" ]; then
    problems+=("not ended in 300 s")
  elif [ "$ended" != "exit=0" ]; then
    problems+=("ended with \"${ended:-no exit code written}\" (the launcher's status $launched)")
  fi
  grep -q '^end frames=90 ' "$game/quorbell_record.txt" 2>/dev/null || problems+=("no closing record line")
  if [ ! -f "$game/veltra.log" ]; then
    problems+=("no veltra.log")
  else
    if grep -q '\[traffic\] pool/cap installed: ' "$game/veltra.log"; then
      expected=("${with_traffic[@]}")
    else
      expected=("${defaults[@]}")
    fi
    if grep -q '\[sndslots\] session: ' "$game/veltra.log"; then with_slots "${expected[@]}"; fi
    cost_reports "$game/veltra.log" || problems+=("the cost reports' block is not between the prop billboards' line and the interiors'")
    mapfile -t tail < <(report_tail "$game/veltra.log")
    for k in "${!expected[@]}"; do
      line=${tail[$k]:-}
      if [ "${line#"${expected[$k]}"}" = "$line" ]; then
        problems+=("report line $((k + 1)) is \"$line\", expected \"${expected[$k]}...\"")
        break
      fi
    done
  fi
  if [ ${#problems[@]} -gt 0 ]; then
    bad=$((bad + 1))
    echo "session $i: ${problems[*]}"
    [ -z "$hang" ] || printf '  not ended in 300 s; what it was doing then:\n%s\n' "$hang"
    echo "  log ends with:"
    sed -e 's/\r$//' "$game/veltra.log" 2>/dev/null | tail -n 3 | sed 's/^/    /'
  fi
done
stop_server

echo "cold sessions: $count run, $((count - bad)) ended with the exit reports and the closing line, $bad did not"
if [ "$bad" -eq 0 ] && [ "$count" -gt 0 ]; then
  echo "cold exit: PASSED"
  exit 0
fi
exit 1
