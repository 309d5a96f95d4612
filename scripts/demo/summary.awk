# What Veltra changed in the demo's session, from the stand-in's two records: the vanilla run's
# (the first file) and the Veltra run's (the second). Nothing here reads veltra.log.
function field(name,    i) {
  for (i = 2; i <= NF; i++) if (index($i, name "=") == 1) return substr($i, length(name) + 2)
  return ""
}
function grouped(n,    s, out) {
  s = sprintf("%d", n)
  out = ""
  while (length(s) > 3) { out = "," substr(s, length(s) - 2) out; s = substr(s, 1, length(s) - 3) }
  return s out
}
FNR == 1 { run++ }
$1 == "frame" { frames[run]++ }
$1 == "wpm" { steps[run]++; ms = field("ms") + 0; if (!((run, ms) in lengths)) { lengths[run, ms] = 1; if (!(run in low) || ms < low[run]) low[run] = ms; if (ms > high[run]) high[run] = ms } }
# the camera: drawn where the latest step left it, or between two steps
$1 == "cam" { camera[run] = field("x") " " field("y") " " field("z") }
$1 == "draw" { cameraDraws[run]++; if (field("x") " " field("y") " " field("z") != camera[run]) cameraBlended[run]++ }
# props, cars and arrows: what was drawn against what the latest step left; characters say it
$1 == "bstep" && field("left") != "" { left[run, field("id")] = field("left") }
$1 == "bdrawing" { bodyDraws[run]++; drawn = field("m"); if (drawn == "") drawn = field("t"); if (drawn != left[run, field("id")]) bodyBlended[run]++ }
$1 == "bdraw" && field("written") != "" { bodyDraws[run]++; if (field("written") == "1") bodyBlended[run]++ }
$1 == "pop" { if (field("cars") + 0 > cars[run]) cars[run] = field("cars") + 0; if (field("peds") + 0 > peds[run]) peds[run] = field("peds") + 0 }
$1 == "level_built" { carCap[run] = field("max") }
$1 == "view_frame" { far[run] = field("far"); inView[run] = field("drawn") }
function span(r) { return low[r] == high[r] ? low[r] " ms" : low[r] " to " high[r] " ms" }
END {
  printf "  world steps: %s in %s frames, each %s (vanilla: %s, one a frame, each %s)\n",
    grouped(steps[2]), grouped(frames[2]), span(2), grouped(steps[1]), span(1)
  printf "  draws between two steps, interpolated: %s of %s (the camera %s of %s, bodies %s of %s); vanilla: %s\n",
    grouped(cameraBlended[2] + bodyBlended[2]), grouped(cameraDraws[2] + bodyDraws[2]), grouped(cameraBlended[2]),
    grouped(cameraDraws[2]), grouped(bodyBlended[2]), grouped(bodyDraws[2]), grouped(cameraBlended[1] + bodyBlended[1])
  printf "  on the road at once: up to %d cars and %d people (vanilla: %d and %d%s)\n",
    cars[2], peds[2], cars[1], peds[1], cars[1] == carCap[1] ? ", its caps" : ""
  printf "  draw distance: %d m, %d placed objects in the last frame (vanilla: %d m, %d)\n", far[2], inView[2], far[1], inView[1]
}
