# cmake -DNAME= -DELF= -DSIZE= -DNM= -DOBJDUMP= -DPYTHON= -DFLASH= -DRAM= -DFRAME= -DOBJECTS= -DOUT=
#       [-DCALLS=<calls table>] -P size_report.cmake
# An image's entry in the size report: flash and RAM used against the chip,
# and its deepest stack use (tools/size_report/stack_bound.py) against the
# stack its linker script reserves. Fails, removing the image, when it does
# not fit its chip or its stack.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${SIZE} -A ${ELF} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SIZE} failed on ${ELF}")
endif()
set(flash 0)
set(ram 0)
string(REPLACE "\n" ";" lines "${out}")
foreach(l IN LISTS lines)
  if(l MATCHES "^(\\.[A-Za-z0-9_.]+) +([0-9]+) +([0-9]+)")
    set(sec ${CMAKE_MATCH_1})
    set(bytes ${CMAKE_MATCH_2})
    if(sec MATCHES "^\\.(isr_vector|vectors|text|rodata|ARM\\.exidx|init_array)")
      math(EXPR flash "${flash} + ${bytes}")
    elseif(sec MATCHES "^\\.(data|ccm_text)")  # copied from flash at start-up
      math(EXPR flash "${flash} + ${bytes}")
      math(EXPR ram "${ram} + ${bytes}")
    elseif(sec MATCHES "^\\.(bss|noinit|stack)")
      math(EXPR ram "${ram} + ${bytes}")
    endif()
  endif()
endforeach()

# The stack part of the line; the program exits 1 when the stack is not
# bounded or passes its reserve.
execute_process(COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/../tools/size_report/stack_bound.py
    --elf ${ELF} --objects ${OBJECTS} --frame ${FRAME} --calls "${CALLS}" --nm ${NM} --objdump ${OBJDUMP}
  OUTPUT_VARIABLE stack ERROR_VARIABLE error RESULT_VARIABLE rc)
if(NOT rc MATCHES "^[01]$" OR stack STREQUAL "")
  message(FATAL_ERROR "the stack bound failed on ${ELF}:\n${error}")
endif()

math(EXPR flash_pct "${flash} * 100 / ${FLASH}")
math(EXPR ram_pct "${ram} * 100 / ${RAM}")
set(line "${NAME}: flash ${flash} / ${FLASH} B (${flash_pct}%), RAM ${ram} / ${RAM} B (${ram_pct}%)${stack}")
if(NOT rc EQUAL 0 OR flash GREATER FLASH OR ram GREATER RAM)
  file(REMOVE ${OUT} ${ELF})
  message(FATAL_ERROR "${line}\n${NAME} does not fit its chip or its stack")
endif()
file(WRITE ${OUT} "${line}\n")
