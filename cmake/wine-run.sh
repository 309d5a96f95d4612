#!/usr/bin/env bash
# Runs one Windows program under Wine with the test run's private prefix and display.
# The test script exports WINEPREFIX and DISPLAY; the defaults serve a developer who runs
# a test binary by hand from the build tree.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${WINEPREFIX:=$here/../build/wineprefix}"
: "${WINEDEBUG:=-all}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=}"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
exec wine "$@"
