# After Quorbell.exe is linked: writes the addresses of the host range's symbols as a linker
# script for quorbell_standin.dll (only when they changed), moves the debug information into
# Quorbell.exe.debug (which gdb finds through the executable's debug link), and pads the file
# to the size of the game's executable. A file already larger fails the build.
#   cmake -DEXE=Quorbell.exe -DSYMBOLS=host_symbols.ld -DNM=nm -DOBJCOPY=objcopy -DSIZE=N -P finish_host.cmake
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND ${NM} --defined-only ${EXE} OUTPUT_VARIABLE _nm RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${NM} ${EXE} failed")
endif()
# The host range's names and the stand-in's pieces in the executable: _host_*, _standin_*, and
# the type descriptors td_*.
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] (_host_|_standin_|td_)[A-Za-z0-9_]*" _rows "${_nm}")
set(_script "/* The host range's addresses in Quorbell.exe, for quorbell_standin.dll (finish_host.cmake). */\n")
foreach(_row IN LISTS _rows)
  string(REGEX REPLACE "^([0-9a-f]+) [A-Za-z] (.*)$" "\\2 = 0x\\1;" _line "${_row}")
  string(APPEND _script "${_line}\n")
endforeach()
set(_old "")
if(EXISTS ${SYMBOLS})
  file(READ ${SYMBOLS} _old)
endif()
if(NOT _old STREQUAL _script)
  file(WRITE ${SYMBOLS} "${_script}")
endif()

execute_process(COMMAND ${OBJCOPY} --only-keep-debug ${EXE} ${EXE}.debug RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${OBJCOPY} --only-keep-debug ${EXE} failed")
endif()
get_filename_component(_debug_name ${EXE}.debug NAME)
get_filename_component(_dir ${EXE} DIRECTORY)
execute_process(COMMAND ${OBJCOPY} --strip-all --add-gnu-debuglink=${_debug_name} ${EXE} WORKING_DIRECTORY ${_dir}
  RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${OBJCOPY} --strip-all ${EXE} failed")
endif()

file(SIZE ${EXE} _size)
if(_size GREATER SIZE)
  message(FATAL_ERROR "${EXE} is ${_size} bytes, more than the game's ${SIZE}: move what grew out of the host range's "
    "islands or of the executable's own part")
endif()
# The rest as an overlay of zeros after the last section: nothing maps it.
execute_process(COMMAND truncate -s ${SIZE} ${EXE} RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "truncate -s ${SIZE} ${EXE} failed")
endif()
