#!/usr/bin/env bash
# Runs one Windows program under Wine with the test run's private prefix and display.
# The test script exports WINEPREFIX and DISPLAY; the defaults serve a developer who runs
# a test binary by hand from the build tree.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${WINEPREFIX:=$here/../build/wineprefix}"
# The Wine server ctest handed this test ("id:N,slots:1"): server N's prefix is the main one's
# with "-sN" after it (scripts/lib.sh, server_prefix); server 0's is the main one.
server=${CTEST_RESOURCE_GROUP_0_SERVER:-}
server=${server#id:}
server=${server%%,*}
if [ -n "$server" ] && [ "$server" != 0 ]; then WINEPREFIX=$WINEPREFIX-s$server; fi
: "${WINEDEBUG:=-all}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=}"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
exec wine "$@"
