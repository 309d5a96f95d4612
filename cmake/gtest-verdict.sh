#!/usr/bin/env bash
# Runs one GoogleTest case for ctest and passes it only on its own verdict: the process must end
# with 0 AND have printed GoogleTest's "[  PASSED  ] 1 test." line. A test process that ends
# early with 0 (a return into a dead frame, an ExitProcess(0) half-way through a case) prints no
# verdict, and fails here; so does one that printed its verdict and then ended with a failure
# (a sanitizer's report at exit). Anything that is not a run of a test (the listing ctest asks
# for to discover the tests, a build step) goes through untouched.
#
# Usage: gtest-verdict.sh [runner...] test-binary --gtest_filter=Suite.Case [args...]
# The runner is the emulator (wine-run.sh) for the Windows tests, nothing for the native ones.
run=0 listing=0
for a in "$@"; do
  case $a in
    --gtest_list_tests) run=0 listing=1; break ;;
    --gtest_filter=*) run=1 ;;
  esac
done
if [ "$listing" -eq 1 ]; then
  # The listing ctest discovers the cases with is no test: a Windows test process that Wine
  # itself kills with a signal as it ends (now and then, after the whole listing is out) is
  # asked again, up to three times, with a line saying so. Any other ending is final.
  for attempt in 1 2 3; do
    list=$("$@")
    code=$?
    if [ "$code" -lt 128 ] || [ "$attempt" -eq 3 ]; then
      printf '%s\n' "$list"
      exit "$code"
    fi
    echo "gtest-verdict: the listing process was ended by signal $((code - 128)) (Wine at process end); listing again" >&2
  done
fi
[ "$run" -eq 1 ] || exec "$@"

out=$(mktemp "${TMPDIR:-/tmp}/gtest-verdict.XXXXXX")
trap 'rm -f "$out"' EXIT
# The test's output goes on to ctest as it comes; a copy is kept to read the verdict from.
"$@" | tee "$out"
code=${PIPESTATUS[0]}
if [ "$code" -ne 0 ]; then
  exit "$code"
fi
# The verdict is GoogleTest's own summary line (a CR before the line end under Wine tolerated).
if grep -qE '^\[  PASSED  \] 1 test\.'$'\r''?$' "$out"; then
  exit 0
fi
echo "gtest-verdict: the test process ended with 0 but printed no \"[  PASSED  ] 1 test.\" verdict: it did not run to its end" >&2
exit 97
