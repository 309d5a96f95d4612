#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds both targets, runs the native tests
# under the sanitizers and then every Windows test under Wine, and exits non-zero on any failure.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
start_time=$(date +%s)
ensure_packages
trap stop_all EXIT
start_display
# The Wine prefixes boot while the cross build runs. The main display's tests share out one Wine
# server for every four jobs of the cores (WINE_SERVERS sets it): at one server for all, the
# test processes mostly waited on its replies.
boot_wine "${WINE_SERVERS:-$(( (JOBS + 3) / 4 ))}"
build_win
await_wine

status=0
# ctest leaves the list of a run's failures in place when the next run fails none: a list from an
# earlier run must not be printed as this one's.
rm -f "$BUILD"/native/Testing/Temporary/LastTestsFailed*.log "$BUILD"/win/Testing/Temporary/LastTestsFailed*.log
# Most Windows tests wait on their frames and on Wine more than they compute, so the native
# build and its tests go on beside them. Their output is shown once they are done, after the
# native tests'. At the cores' count of jobs they left the cores half idle, so they run at twice
# it (the suite holds at ctest -j 40 on 15 cores beside a second whole run); WIN_JOBS sets it.
WIN_JOBS=${WIN_JOBS:-$((2 * JOBS))}
say "Windows tests under Wine (-j $WIN_JOBS, beside the native build and tests; shown when done)"
write_resource_spec
win_log="$BUILD/win-tests.log"
ctest --test-dir "$BUILD/win" -j "$WIN_JOBS" --resource-spec-file "$RESOURCE_SPEC" --output-on-failure --timeout 1200 \
  >"$win_log" 2>&1 &
win_tests=$!
trap 'kill "$win_tests" 2>/dev/null || true; stop_all' EXIT
build_native
say "native tests"
ctest --test-dir "$BUILD/native" -j "$JOBS" --output-on-failure --timeout 300 || status=1
wait "$win_tests" || status=1
trap stop_all EXIT
say "Windows tests under Wine: their output"
cat "$win_log"
echo "whole run: $(( $(date +%s) - start_time )) s"
# CI keeps only the tail of what this prints: end with what failed, and the end of each failed
# test's own output, so that a red run can be read from that tail alone.
if [ "$status" -ne 0 ]; then
  for suite in native win; do
    failed="$BUILD/$suite/Testing/Temporary/LastTestsFailed.log"
    [ -s "$failed" ] || continue
    say "failed in the $suite suite"
    while IFS=: read -r _ name; do
      echo "--- $name (its last lines)"
      awk -v n="Testing: $name" 'substr($0, length($0) - length(n) + 1) == n {on=1; buf=""; next}
        on && /^Test (Passed|Failed)/ {printf "%s", buf; on=0}
        on {buf = buf $0 "\n"}' "$BUILD/$suite/Testing/Temporary/LastTest.log" | tail -n 25
    done < "$failed"
    cat "$failed"
  done
fi
exit $status
