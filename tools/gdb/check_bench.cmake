# Checks the drill's bench commands in the GDB command file against the
# image: every function they call has its line in drill_bench_signatures and
# each type there is the ELF's; the freeze bits they set are TIM2's and
# TIM1's; and every drill_bench_ command runs in gdb-multiarch -batch against
# the ELF alone as a dry run (each call only type-checked), which also finds
# the loop's idle point in main's code; a command that only refuses (it
# names the command to use instead) must refuse; and every symbol they name
# is declared by the image's bench interface (its image header).
#
# cmake -DGDB=<gdb-multiarch> -DCXX=<host C++ compiler> -DFILE=<commands.gdb>
#       -DELF=<drill_firmware.elf> -DHEADER=<drill_image.h>
#       -DWORK=<a directory of its own> -P check_bench.cmake

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/image_header.cmake)

# DBGMCU of the STM32G431 (RM0440): APB1FZR1 at 0xE0042008 with DBG_TIM2_STOP
# at bit 0, APB2FZR at 0xE0042010 with DBG_TIM1_STOP at bit 11.
set(freeze "DBGMCU APB1FZR1 0xe0042008 |= 0x00000001 (TIM2), APB2FZR 0xe0042010 |= 0x00000800 (TIM1)")
set(args_drill_bench_stream "3300000 3300000 500")

include(${CMAKE_CURRENT_LIST_DIR}/read_commands.cmake)
set(commands "")
set(refusing "")
set(called "")
set(signed "")
foreach(name IN LISTS defined)
  if(name MATCHES "^drill_bench_")
    if(body_${name} MATCHES "^ *fw_refuse [^;]*$")
      list(APPEND refusing ${name})
    else()
      list(APPEND commands ${name})
    endif()
  endif()
  foreach(line IN LISTS body_${name})
    if(line MATCHES "^ *fw_bench_call ([A-Za-z_][A-Za-z0-9_]*)\\(")
      list(APPEND called ${CMAKE_MATCH_1})
    elseif(name STREQUAL "drill_bench_signatures" AND line MATCHES "^ *fw_signature ([A-Za-z_][A-Za-z0-9_]*) (.+)$")
      list(APPEND signed ${CMAKE_MATCH_1})
      set(expected_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endforeach()
if(NOT called)
  message(FATAL_ERROR "${FILE} has no bench command that calls into the image")
endif()
list(REMOVE_DUPLICATES called)

set(errors "")
foreach(sym IN LISTS called)
  if(NOT sym IN_LIST signed)
    string(APPEND errors "  ${sym}: called by a bench command, with no line in drill_bench_signatures\n")
  endif()
endforeach()

image_header_missing(${HEADER} "${signed}" "named by the bench commands" errors)

set(run -ex "set \$fw_bench_dry = 1")
foreach(name IN LISTS commands)
  list(APPEND run -ex "${name} ${args_${name}}")
endforeach()
execute_process(COMMAND ${GDB} -batch -nx -x ${FILE} ${run} ${ELF}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  string(JOIN ", " list ${commands})
  message(FATAL_ERROR "${GDB}: the dry run of ${list} failed (${rc}):\n${err}\n${out}")
endif()

string(REPLACE "\n" ";" out_lines "${out}")
foreach(line IN LISTS out_lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*): type = (.+)$")
    set(actual_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()
foreach(sym IN LISTS signed)
  if(NOT DEFINED actual_${sym})
    string(APPEND errors "  ${sym}: no type printed\n")
  elseif(NOT actual_${sym} STREQUAL expected_${sym})
    string(APPEND errors "  ${sym}: ${actual_${sym}} in the image, ${expected_${sym}} in drill_bench_signatures\n")
  endif()
endforeach()
foreach(name IN LISTS refusing)
  execute_process(COMMAND ${GDB} -batch -nx -x ${FILE} -ex "${name}" ${ELF}
    OUTPUT_VARIABLE refused_out ERROR_VARIABLE refused RESULT_VARIABLE refused_rc)
  string(REGEX REPLACE "^ *fw_refuse " "" why "${body_${name}}")
  string(FIND "${refused}" "${why}" at)
  if(at EQUAL -1)
    string(APPEND errors "  ${name}: does not refuse with its text (${refused_rc}): ${refused}\n")
  endif()
endforeach()
string(FIND "${out}" "${freeze}" at)
if(at EQUAL -1)
  string(APPEND errors "  drill_bench_freeze does not set the freeze bits of TIM2 and TIM1: ${freeze}\n")
endif()
if(errors)
  message(FATAL_ERROR "the bench commands (${FILE}) against ${ELF}:\n${errors}\n${out}")
endif()
list(LENGTH commands n)
list(LENGTH called calls)
message(STATUS "${n} bench commands ran as a dry run against ${ELF}, ${calls} functions called; refused as they "
  "should: ${refusing}")
