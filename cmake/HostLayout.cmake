# Gives an executable the host's image layout: fixed base, no relocations, the host's address
# range laid out by standin/host/image.S, and the executable's own part from base + 0x400000.
#
# The host's code is the section named exactly .text, as in the host's own file: whatever
# compares the code in memory with the executable on disk finds the section by that name. The
# linker's default script gives that name to every object's code, so the layout links with that
# script as this linker prints it, the stand-in's own code renamed .stext and a .text of the
# host range's code (image.S's .htext) put first.
function(_veltra_host_linker_script out)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-prog-name=ld OUTPUT_VARIABLE _ld OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${_ld} -m i386pe --verbose OUTPUT_VARIABLE _verbose RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "${_ld} --verbose failed: the host layout needs the linker's default script")
  endif()
  # The script stands between two lines of '=' characters.
  string(FIND "${_verbose}" "==================================================\n" _open)
  string(FIND "${_verbose}" "\n==================================================" _close REVERSE)
  if(_open LESS 0 OR _close LESS_EQUAL _open)
    message(FATAL_ERROR "no default script in the output of ${_ld} --verbose")
  endif()
  math(EXPR _from "${_open} + 51")
  math(EXPR _length "${_close} - ${_from}")
  string(SUBSTRING "${_verbose}" ${_from} ${_length} _script)
  set(_own_code_header "  .text  __image_base__ +")
  string(FIND "${_script}" "${_own_code_header}" _at)
  if(_at LESS 0)
    message(FATAL_ERROR "the default script of ${_ld} has no .text section where the host layout expects it")
  endif()
  # The own code's header line ends at its first ":": (READONLY) goes before it, as the linker
  # keeps only a section named .text read-only for its name.
  string(SUBSTRING "${_script}" 0 ${_at} _before)
  string(SUBSTRING "${_script}" ${_at} -1 _rest)
  string(FIND "${_rest}" ":\n" _colon)
  string(SUBSTRING "${_rest}" 0 ${_colon} _header)
  string(SUBSTRING "${_rest}" ${_colon} -1 _rest)
  string(REPLACE "  .text  " "  .stext  " _header "${_header}")
  set(_script "${_before}  .text : { *(.htext) }\n${_header}(READONLY) ${_rest}")
  # Written only when it changes: every executable with the layout links again after a write.
  set(_old "")
  if(EXISTS ${out})
    file(READ ${out} _old)
  endif()
  if(NOT _old STREQUAL "${_script}\n")
    file(WRITE ${out} "${_script}\n")
  endif()
endfunction()

set(VELTRA_HOST_LINKER_SCRIPT ${CMAKE_BINARY_DIR}/host_layout.ld)
get_property(_made GLOBAL PROPERTY VELTRA_HOST_LINKER_SCRIPT_MADE)
if(NOT _made)
  _veltra_host_linker_script(${VELTRA_HOST_LINKER_SCRIPT})
  set_property(GLOBAL PROPERTY VELTRA_HOST_LINKER_SCRIPT_MADE ON)
endif()

# Where each section of the host range begins, from the image base: the code, the read-only
# data, and the writable data as islands with values (.hdata*) between stretches the loader
# zero-fills (.hbss*), each ending where the next begins (standin/host/image.S); then the
# executable's own part.
set(VELTRA_HOST_SECTIONS
  .text 0x1000 .hrdata 0x1F3000
  .hdata 0x240000 .hbss 0x24A000 .hdata1 0x25C000 .hbss1 0x25D000 .hdata2 0x2A1000 .hbss2 0x2A2000
  .stext 0x400000)

function(veltra_host_layout target base)
  target_sources(${target} PRIVATE ${VELTRA_ROOT}/standin/host/image.S)
  # image.S takes the few host facts it shares with the DLL from the tree's headers.
  target_include_directories(${target} PRIVATE ${VELTRA_ROOT})
  target_link_options(${target} PRIVATE
    -Wl,-T,${VELTRA_HOST_LINKER_SCRIPT}
    -Wl,--image-base,${base}
    -Wl,--disable-dynamicbase -Wl,--disable-reloc-section)
  set(_list ${VELTRA_HOST_SECTIONS})
  while(_list)
    list(POP_FRONT _list _name _offset)
    math(EXPR _at "${base} + ${_offset}" OUTPUT_FORMAT HEXADECIMAL)
    target_link_options(${target} PRIVATE -Wl,--section-start=${_name}=${_at})
  endwhile()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VELTRA_HOST_LINKER_SCRIPT})
endfunction()
