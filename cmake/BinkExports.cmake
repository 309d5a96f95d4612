# Reads standin/bink/exports.txt (ordinal, name, argument bytes) and writes into OUT_DIR:
#   bink_exports.inc   C++ rows {ordinal, "decorated name", bytes}, for the stand-in and tests
#   bink_stubs.S       the stand-in's stdcall stubs
#   binkw32_orig.def   the stand-in's export table
function(veltra_generate_bink_exports OUT_DIR)
  set(_list ${VELTRA_ROOT}/standin/bink/exports.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_list})
  file(STRINGS ${_list} _rows REGEX "^[0-9]")
  set(_asm ".intel_syntax noprefix\n.text\n")
  set(_def "LIBRARY binkw32_orig.dll\nEXPORTS\n")
  set(_inc "")
  foreach(_row IN LISTS _rows)
    string(REGEX MATCH "^([0-9]+) ([A-Za-z0-9_]+) ([0-9]+)$" _ok "${_row}")
    if(NOT _ok)
      message(FATAL_ERROR "bad row in exports.txt: ${_row}")
    endif()
    set(_ord ${CMAKE_MATCH_1})
    set(_name ${CMAKE_MATCH_2})
    set(_bytes ${CMAKE_MATCH_3})
    # Hand the recorder the ordinal and the caller's arguments; pop them on return (stdcall).
    string(APPEND _asm ".globl _stub_${_name}\n_stub_${_name}:\n  lea eax, [esp+4]\n  push eax\n  push ${_ord}\n  call _StandinBinkRecord\n  add esp, 8\n  ret ${_bytes}\n")
    string(APPEND _def "    _${_name}@${_bytes} = stub_${_name} @${_ord}\n")
    string(APPEND _inc "    {${_ord}, \"_${_name}@${_bytes}\", ${_bytes}},\n")
  endforeach()
  # Written only when changed, so a new configure does not rebuild what uses them.
  foreach(_pair "bink_stubs.S;_asm" "binkw32_orig.def;_def" "bink_exports.inc;_inc")
    list(GET _pair 0 _file)
    list(GET _pair 1 _var)
    file(WRITE ${OUT_DIR}/${_file}.new "${${_var}}")
    configure_file(${OUT_DIR}/${_file}.new ${OUT_DIR}/${_file} COPYONLY)
  endforeach()
endfunction()
