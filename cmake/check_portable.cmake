# cmake -DCXX=<compiler> -DROOT=<source tree> -DMODULE=<name> -DSOURCES=<src,...> -DOUT=<stamp>
#       -P check_portable.cmake
# Fails when a portable module's sources include, directly or through
# another header, a header that reaches the chip: a device header, the
# register access path (mmio.h) or a board's pin table (*_pins.h; the
# tables' common template, board_pins.h, holds no pin). Writes
# the stamp and, beside it, the headers read (<stamp>.d) so that the check
# runs again when any of them changes.
cmake_minimum_required(VERSION 3.25)
set(chip_headers "(^|/)(stm32g030|stm32g431|stm32_gpio|cortex_m|mmio)\\.h$|_pins\\.h$")
string(REPLACE "," ";" SOURCES "${SOURCES}")
set(read)
set(bad)
foreach(src IN LISTS SOURCES)
  execute_process(COMMAND ${CXX} -std=c++17 -ffreestanding -I${ROOT} -MM -MT x ${src}
    OUTPUT_VARIABLE deps ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${MODULE}: the headers of ${src} could not be listed:\n${error}")
  endif()
  string(REPLACE "\\\n" " " deps "${deps}")
  string(REGEX REPLACE "^x:[ \t]*" "" deps "${deps}")
  string(REGEX REPLACE "[ \t\n]+" ";" deps "${deps}")
  foreach(h IN LISTS deps)
    if(h STREQUAL "")
      continue()
    endif()
    list(APPEND read ${h})
    if(h MATCHES "${chip_headers}" AND NOT h MATCHES "/board_pins\\.h$")
      file(RELATIVE_PATH where ${ROOT} ${src})
      list(APPEND bad "${where} includes ${h}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES read)
string(JOIN " " read "${read}")
file(WRITE ${OUT}.d "${OUT}: ${read}\n")
if(bad)
  list(REMOVE_DUPLICATES bad)
  string(JOIN "\n  " bad ${bad})
  message(FATAL_ERROR "${MODULE} is portable, but reaches the chip:\n  ${bad}")
endif()
file(WRITE ${OUT} "")
