# Gives an executable the host's image layout: fixed base, no relocations, the host's address
# range laid out by standin/host/image.S, and the executable's own code from base + 0x400000.
function(veltra_host_layout target base)
  math(EXPR _code  "${base} + 0x1000"   OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR _rdata "${base} + 0x1F3000" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR _data  "${base} + 0x240000" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR _own   "${base} + 0x400000" OUTPUT_FORMAT HEXADECIMAL)
  target_sources(${target} PRIVATE ${VELTRA_ROOT}/standin/host/image.S)
  target_link_options(${target} PRIVATE
    -Wl,--image-base,${base}
    -Wl,--disable-dynamicbase -Wl,--disable-reloc-section
    -Wl,--section-start=.htext=${_code}
    -Wl,--section-start=.hrdata=${_rdata}
    -Wl,--section-start=.hdata=${_data}
    -Wl,-Ttext=${_own})
endfunction()
