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
  set(_args ${ARGN})
  # A test on the main display runs in one of the run's Wine servers (scripts/lib.sh,
  # start_wine): it asks ctest for a slot of one, in its first resource group. The picture
  # display's tests have their own prefix.
  if(CMAKE_CROSSCOMPILING AND NOT _runner MATCHES "wine-run-picture.sh")
    list(FIND _args RESOURCE_GROUPS _at)
    if(_at GREATER -1)
      math(EXPR _at "${_at} + 1")
      list(GET _args ${_at} _groups)
      list(REMOVE_AT _args ${_at})
      list(INSERT _args ${_at} "${_groups},server:1")
    else()
      list(FIND _args PROPERTIES _at)
      if(_at EQUAL -1)
        list(APPEND _args PROPERTIES)
      endif()
      list(APPEND _args RESOURCE_GROUPS server:1)
    endif()
  endif()
  gtest_discover_tests(${target} ${_args})
endfunction()
