#!/usr/bin/env bash
# Builds binkw32.dll and plays a short scripted session of the stand-in host with it under
# Wine, then prints what happened: the host's record, the video library's and veltra.log.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ensure_packages
build_win
trap stop_all EXIT
start_display main-only
start_wine

game=$BUILD/demo-game
rm -rf "$game"
mkdir -p "$game"
cp "$ROOT/dist/binkw32.dll" "$BUILD/win/bin/binkw32_orig.dll" "$BUILD/win/bin/Quorbell.exe" "$game/"
# The demo's settings: everything at its default, with the log on and the start-up choice
# remembered (the launcher would otherwise wait for a player).
printf '[debug]\nlog=1\n[launch]\nstartup=mod\n' > "$game/veltra.ini"
say "playing 120 frames at 60 fps in $game (veltra.ini: [debug] log=1, [launch] startup=mod)"
(cd "$game" && wine Quorbell.exe --frames 120 --frame-ms 16,17,17 --startup-ms 300 --realtime --render d3d8) || true
say "the stand-in host's record (quorbell_record.txt), the first three lines of each kind"
awk '{ n[$1]++; if (n[$1] <= 3) print; else if (n[$1] == 4) print "  ... more " $1 " lines" }
     END { for (t in n) if (n[t] > 3) printf "  (%d %s lines in all)\n", n[t], t }' "$game/quorbell_record.txt"
say "the stand-in video library's record (bink_record.txt)"
cat "$game/bink_record.txt" 2>/dev/null || echo "(no calls)"
if [ -f "$game/veltra.log" ]; then
  say "veltra.log"
  cat "$game/veltra.log"
fi
