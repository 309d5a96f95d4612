#!/usr/bin/env bash
# Shared steps of the README's two commands. Sourced, not run.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build
# As many jobs as the cores this run may use (taskset and cgroup limits included), unless the
# caller says otherwise.
JOBS=${JOBS:-$(nproc)}

say() { printf '\n== %s\n' "$*"; }

# Debian packages the build and the tests need. Only the missing ones are installed.
PACKAGES=(
  cmake make g++                                  # native build of the pure sources and their tests
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
  wine wine32:i386                                # runs the DLL, the stand-ins and the tests
  xvfb xauth                                      # a display for windows and Direct3D
  libgl1-mesa-dri:i386 libglx-mesa0:i386          # OpenGL for Wine's Direct3D, in software
  libgl1:i386                                     # libGL.so.1, which Wine loads; Mesa ships only its GLX vendor library
  googletest                                      # GoogleTest sources, built here for both targets
)

ensure_packages() {
  local missing=()
  local p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    say "all needed packages are installed"
    return
  fi
  say "installing with apt: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "adding the i386 architecture (wine32 and the 32-bit GL drivers need it)"
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build_win() {
  say "cross build (i686-w64-mingw32): binkw32.dll, stand-ins, Windows tests"
  cmake -S "$ROOT" -B "$BUILD/win" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-i686-mingw.cmake" >/dev/null
  cmake --build "$BUILD/win" -j "$JOBS" -- --no-print-directory
}

# What the demo plays, and nothing of the tests: binkw32.dll, the stand-in game with its video
# library and its retail car files, and the desktop keeper start_wine brings up.
build_demo() {
  say "cross build (i686-w64-mingw32): binkw32.dll and the stand-ins the demo plays"
  cmake -S "$ROOT" -B "$BUILD/win" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-i686-mingw.cmake" >/dev/null
  cmake --build "$BUILD/win" -j "$JOBS" --target veltra standin_host standin_bink standin_cars desktop_keeper -- --no-print-directory
}

build_native() {
  say "native build under AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake -S "$ROOT" -B "$BUILD/native" -DVELTRA_WIN_BIN="$BUILD/win/bin" >/dev/null
  cmake --build "$BUILD/native" -j "$JOBS" -- --no-print-directory
}

# Starts an Xvfb of the given screen size that picks a free display number itself and writes
# it to the file, so runs side by side (another worktree, another user) never share or kill
# each other's display. Sets XVFB_STARTED_PID and XVFB_STARTED_DISPLAY.
start_xvfb() {
  local name=$1 screen=$2
  mkdir -p "$BUILD"
  local numfile="$BUILD/$name.display"
  rm -f "$numfile"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$numfile" >"$BUILD/$name.log" 2>&1 &
  XVFB_STARTED_PID=$!
  local i n
  for i in $(seq 1 100); do
    n=$(tr -dc '0-9' <"$numfile" 2>/dev/null || true)
    if [ -n "$n" ] && [ -e "/tmp/.X11-unix/X$n" ]; then
      XVFB_STARTED_DISPLAY=":$n"
      return 0
    fi
    kill -0 "$XVFB_STARTED_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "Xvfb did not start (see $BUILD/$name.log)" >&2
  exit 1
}

# Two displays of our own: the main one, which the tests share, and the picture display, where
# the picture and input tests run one at a time (a ctest resource lock) so that nothing else
# draws over their windows or takes their keys. It is tall enough for a game window of 2160
# lines to show its top and one of 1080 its bottom. `start_display main-only` starts the main
# one alone.
start_display() {
  start_xvfb xvfb 1280x1024x24
  XVFB_PID=$XVFB_STARTED_PID
  export DISPLAY=$XVFB_STARTED_DISPLAY
  [ "${1:-}" = main-only ] && return 0
  start_xvfb xvfb-picture 1920x1200x24
  PICTURE_XVFB_PID=$XVFB_STARTED_PID
  export VELTRA_PICTURE_DISPLAY=$XVFB_STARTED_DISPLAY
}

# A crashing test process ends at once with its code (a test expects 0xC0000005 from a child
# that faults on purpose): no crash dialog, and no debugger. Wine's default AeDebug entry starts
# winedbg for every unhandled fault, which on a loaded machine takes minutes or never ends; an
# empty Debugger with Auto 0 shows a message box that nobody answers, and without the key Wine
# falls back to winedbg, so the entry is an empty Debugger with Auto 1. In the prefix WINEPREFIX
# names, whose server runs.
no_crash_debugger() {
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
  wine reg add "$key" /v Debugger /t REG_SZ /d '' /f >/dev/null 2>&1
  wine reg add "$key" /v Auto /t REG_SZ /d 1 /f >/dev/null 2>&1
}

# Brings one Wine prefix up, with a wineserver that stays up for the run so that every test
# process starts in a fraction of a second. Runs in a subshell of its own environment.
prepare_prefix() {
  local prefix=$1 display=$2 log=$3
  (
    export WINEPREFIX="$prefix" DISPLAY="$display"
    if [ -f "$WINEPREFIX/system.reg" ] && ! grep -q '^#arch=win32' "$WINEPREFIX/system.reg"; then
      rm -rf "$WINEPREFIX"  # a prefix of another architecture cannot be reused
    fi
    # The persistent server first (it is refused when one already runs for this prefix), then
    # the prefix is brought up to date with it. The server needs the folder to exist: without
    # it the server is refused, and the first test process starts one of its own that keeps
    # that test's output pipe open for the whole run, so ctest waits for the test until its
    # timeout although it has passed.
    # A first boot on a loaded machine can time out waiting for its own services; the run
    # would be lost for it, so a failed boot is shown and tried again on a fresh prefix.
    local attempt
    for attempt in 1 2 3; do
      mkdir -p "$WINEPREFIX"
      wineserver -p 2>/dev/null || true
      if wineboot --init >"$log" 2>&1; then
        no_crash_debugger
        exit 0
      fi
      echo "wineboot --init failed in $prefix (attempt $attempt of 3); the last lines of $log:" >&2
      { tail -n 20 "$log" | sed 's/^/  /' >&2; } || true
      wineserver -k 2>/dev/null || true
      wineserver -w 2>/dev/null || true
      rm -rf "$WINEPREFIX"
    done
    exit 1
  )
}

# The prefix of the run's Wine server N: 0 is the main prefix, the others beside it.
server_prefix() {
  if [ "$1" -eq 0 ]; then echo "$BUILD/wineprefix"; else echo "$BUILD/wineprefix-s$1"; fi
}

# The run's private Wine prefixes: the main display's, and the picture display's own (a second
# display in one prefix would be told the first one's work area), set up side by side.
# `start_wine N` gives the main display N prefixes, each with its own Wine server: one server
# serves every process of its prefix one request at a time, and at twice the cores' jobs the
# test processes stood waiting for its replies with the cores half idle. ctest hands each test
# one of them (the "server" resource, write_resource_spec; cmake/wine-run.sh).
start_wine() {
  boot_wine "${1:-1}"
  await_wine
}

# start_wine in two halves, so that the prefixes boot while something else runs (the test
# script's cross build): boot_wine sets the environment and starts the boots, await_wine waits
# for them and starts each prefix's desktop keeper (which the cross build makes).
boot_wine() {
  WINE_SERVERS=$1
  export WINEPREFIX
  WINEPREFIX=$(server_prefix 0)
  export VELTRA_PICTURE_WINEPREFIX="$BUILD/wineprefix-picture"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win32
  mkdir -p "$BUILD"
  WINE_BOOTS=()
  local n
  for ((n = 0; n < WINE_SERVERS; n++)); do
    prepare_prefix "$(server_prefix "$n")" "$DISPLAY" "$BUILD/wineboot$([ "$n" -eq 0 ] || echo "-s$n").log" &
    WINE_BOOTS+=($!)
  done
  if [ -n "${VELTRA_PICTURE_DISPLAY:-}" ]; then
    prepare_prefix "$VELTRA_PICTURE_WINEPREFIX" "$VELTRA_PICTURE_DISPLAY" "$BUILD/wineboot-picture.log" &
    WINE_BOOTS+=($!)
  fi
}

await_wine() {
  local pid ok=0 n
  for pid in "${WINE_BOOTS[@]}"; do wait "$pid" || ok=1; done
  [ "$ok" -eq 0 ] || exit 1
  # The keepers side by side: each prefix's first process takes seconds to bring its desktop up.
  local keepers=()
  for ((n = 0; n < WINE_SERVERS; n++)); do
    start_desktop_keeper "$(server_prefix "$n")" "$DISPLAY" &
    keepers+=($!)
  done
  if [ -n "${VELTRA_PICTURE_DISPLAY:-}" ]; then
    start_desktop_keeper "$VELTRA_PICTURE_WINEPREFIX" "$VELTRA_PICTURE_DISPLAY" &
    keepers+=($!)
  fi
  for pid in "${keepers[@]}"; do wait "$pid" || true; done
}

# A process of our own holding a hidden window on the prefix's desktop for the whole run (see
# tests/support/desktop_keeper.cpp), started with nothing of a test's for its output; the server
# stopped at the end takes it. Waits until its window exists.
start_desktop_keeper() {
  local prefix=$1 display=$2 keeper="$BUILD/win/bin/desktop_keeper.exe"
  local log="$prefix.keeper.log"
  if [ ! -f "$keeper" ]; then
    echo "no $keeper: the Windows build makes it" >&2
    return 0
  fi
  rm -f "$log"
  ( export WINEPREFIX="$prefix" DISPLAY="$display"; wine "$keeper" >"$log" 2>/dev/null </dev/null & )
  local i
  for i in $(seq 1 600); do
    grep -q '^ready' "$log" 2>/dev/null && return 0
    grep -q '^no window' "$log" 2>/dev/null && break
    sleep 0.1
  done
  # The tests still run; a test may then be held past its end by the desktop process it starts.
  echo "warning: the desktop keeper did not come up in $prefix (see $log)" >&2
  return 0
}

# The resources tests take a slot of (tests/win/CMakeLists.txt): those that draw through a real
# Direct3D device, half the jobs of them at once and at least two; those that press keys on the
# run's one desktop, one at a time; and every test on the main display one of the Wine servers
# start_wine brought up, which ctest deals out evenly (the one with the most free slots; each has
# more than a run's jobs, so it never holds a test back).
write_resource_spec() {
  local slots=$(( JOBS / 2 ))
  [ "$slots" -ge 2 ] || slots=2
  local servers="" n
  for ((n = 0; n < ${WINE_SERVERS:-1}; n++)); do
    servers+="${servers:+, }{\"id\": \"$n\", \"slots\": 1000}"
  done
  mkdir -p "$BUILD"
  RESOURCE_SPEC="$BUILD/resources.json"
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"render": [{"id": "0", "slots": %d}], "keyboard": [{"id": "0", "slots": 1}], "server": [%s]}]}\n' "$slots" "$servers" >"$RESOURCE_SPEC"
}

stop_all() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  local n
  for ((n = 1; n < ${WINE_SERVERS:-1}; n++)); do
    WINEPREFIX="$(server_prefix "$n")" wineserver -k >/dev/null 2>&1 || true
  done
  if [ -n "${VELTRA_PICTURE_WINEPREFIX:-}" ]; then WINEPREFIX="$VELTRA_PICTURE_WINEPREFIX" wineserver -k >/dev/null 2>&1 || true; fi
  # The cold sessions' prefix: its test stops its server, unless the test itself was stopped.
  if [ -d "$BUILD/wineprefix-cold" ]; then WINEPREFIX="$BUILD/wineprefix-cold" wineserver -k >/dev/null 2>&1 || true; fi
  if [ -n "${XVFB_PID:-}" ]; then kill "$XVFB_PID" >/dev/null 2>&1 || true; fi
  if [ -n "${PICTURE_XVFB_PID:-}" ]; then kill "$PICTURE_XVFB_PID" >/dev/null 2>&1 || true; fi
}
