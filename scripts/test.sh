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
ctest --test-dir "$BUILD/win" -j "$JOBS" --resource-spec-file "$RESOURCE_SPEC" --output-on-failure --timeout 300 || status=1
echo "whole run: $(( $(date +%s) - start_time )) s"
exit $status
