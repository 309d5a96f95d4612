#!/usr/bin/env bash
# Runs one Windows program under Wine on the picture display, with its own prefix: the test
# script exports VELTRA_PICTURE_DISPLAY and VELTRA_PICTURE_WINEPREFIX. Its tests run one at a
# time, so nothing else draws there or takes its keys. The pad tests load the stand-in
# xinput1_4.dll from the program's folder in place of Wine's own.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${VELTRA_PICTURE_WINEPREFIX:=$here/../build/wineprefix-picture}"
export WINEPREFIX=$VELTRA_PICTURE_WINEPREFIX
if [ -n "${VELTRA_PICTURE_DISPLAY:-}" ]; then export DISPLAY=$VELTRA_PICTURE_DISPLAY; fi
: "${WINEDEBUG:=-all}"
export WINEDEBUG WINEDLLOVERRIDES="mscoree,mshtml=;xinput1_4=n,b"
exec wine "$@"
