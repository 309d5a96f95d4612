#!/usr/bin/env bash
# Builds what the demo plays (binkw32.dll and the stand-ins of the game and its video library,
# no test), then plays the stand-in's small town twice under Wine: as the game ships (its video
# library alone) and with Veltra. Prints veltra.log, what Veltra changed (from the stand-in's
# records) and where the last frame of each run was saved. The session: scripts/demo/.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ensure_packages
build_demo
trap stop_all EXIT
start_display main-only
start_wine

session=$ROOT/scripts/demo
out=$BUILD/demo
rm -rf "$out"
mkdir -p "$out/vanilla" "$out/veltra"
eval "args=($(cat "$session/session.args"))"
eval "veltra_args=($(cat "$session/veltra.args"))"
# Each game folder as a player's install has it: the game (the stand-in's Quorbell.exe, the size of
# the game's, and quorbell_standin.dll, the stand-in's own code) with its retail car files
# (scripts\) and its video library; the second with Veltra dropped in.
for run in vanilla veltra; do
  cp "$BUILD/win/bin/Quorbell.exe" "$BUILD/win/bin/quorbell_standin.dll" "$out/$run/"
  cp -r "$BUILD/win/bin/scripts" "$out/$run/"
done
cp "$BUILD/win/bin/binkw32_orig.dll" "$out/vanilla/binkw32.dll"
cp "$BUILD/win/bin/binkw32_orig.dll" "$ROOT/dist/binkw32.dll" "$session/veltra.ini" "$out/veltra/"

say "playing the stand-in's small town as the game ships (its video library alone): ${args[*]}"
(cd "$out/vanilla" && wine Quorbell.exe "${args[@]}" --last-frame last_frame.png) || true
say "playing it again with Veltra (veltra.ini: scripts/demo/veltra.ini): ${veltra_args[*]}"
(cd "$out/veltra" && wine Quorbell.exe "${args[@]}" "${veltra_args[@]}" --last-frame last_frame.png) || true
cp "$out/vanilla/last_frame.png" "$out/vanilla.png" 2>/dev/null || true
cp "$out/veltra/last_frame.png" "$out/veltra.png" 2>/dev/null || true

say "veltra.log"
cat "$out/veltra/veltra.log" 2>/dev/null || echo "(no log)"
say "what Veltra changed in this session (from the stand-in's records)"
awk -f "$session/summary.awk" "$out/vanilla/quorbell_record.txt" "$out/veltra/quorbell_record.txt"
say "the last frame of each run"
for run in vanilla veltra; do
  if [ -f "$out/$run.png" ]; then echo "  $out/$run.png"; else echo "  ($run: no frame saved)"; fi
done
