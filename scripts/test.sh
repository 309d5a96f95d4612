#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds both targets, runs the native tests
# under the sanitizers and then every Windows test under Wine, and exits non-zero on any failure.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
start_time=$(date +%s)
ensure_packages
build_win
build_native
trap stop_all EXIT
start_display
start_wine

status=0
say "native tests"
ctest --test-dir "$BUILD/native" -j "$JOBS" --output-on-failure --timeout 300 || status=1
say "Windows tests under Wine"
write_resource_spec
ctest --test-dir "$BUILD/win" -j "$JOBS" --resource-spec-file "$RESOURCE_SPEC" --output-on-failure --timeout 1200 || status=1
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
