# veltra_discover_tests(target [gtest_discover_tests options...])
#
# Every GoogleTest binary joins ctest through this: each of its cases becomes a ctest test that
# passes only on its own verdict (cmake/gtest-verdict.sh: exit code 0 and GoogleTest's
# "[  PASSED  ] 1 test." line), never on a process that merely ended with 0. The wrapper goes in
# front of the target's emulator (Wine for the Windows tests), which ctest uses for the listing
# and for every run.
function(veltra_discover_tests target)
  set(_wrapper ${VELTRA_ROOT}/cmake/gtest-verdict.sh)
  get_target_property(_runner ${target} CROSSCOMPILING_EMULATOR)
  if(_runner MATCHES "gtest-verdict.sh")
    # A second call for the same binary (another filter of its cases): already in front.
  elseif(_runner)
    list(PREPEND _runner ${_wrapper})
  else()
    set(_runner ${_wrapper})
  endif()
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${_runner}")
  gtest_discover_tests(${target} ${ARGN})
endfunction()
