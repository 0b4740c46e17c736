# cmake -DSIZE= -DNM= -DOBJDUMP= -DPYTHON= -DELF= -DOBJECTS= -DCALLS= -DCASE= -DRESERVE= -DWORK=
#       -DREPORT= [-DEXPECT_ERROR=<regex, or empty>] -P check_fixture.cmake
# Runs the size report on a copy of the fixture image (a failing report
# removes its image) and checks it: the thread's path and bytes, through the
# function it calls through a pointer and deeper than the largest frame; one
# frame and the deepest handler for each priority level the case's code
# sets, most urgent last (the tick handler through only its own pointer's
# target, the two interrupts of one priority as one level, the interrupt
# enabled before its priority is set at priority 0 too), the handler of the
# interrupt never enabled left out, and the total their sum; with a small
# reserve, the failure; with EXPECT_ERROR, the failure for that reason.
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK})
file(REMOVE ${WORK}/report.txt)
file(COPY ${ELF} DESTINATION ${WORK})
get_filename_component(name ${ELF} NAME)
execute_process(COMMAND ${CMAKE_COMMAND} -DNAME=fixture -DELF=${WORK}/${name} -DSIZE=${SIZE}
    -DNM=${NM} -DOBJDUMP=${OBJDUMP} -DPYTHON=${PYTHON} -DFLASH=65536 -DRAM=8192 -DFRAME=36 -DOBJECTS=${OBJECTS}
    -DOUT=${WORK}/report.txt -DCALLS=${CALLS} -P ${REPORT}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(EXISTS ${WORK}/report.txt)
  file(READ ${WORK}/report.txt report)
  string(APPEND out "${report}")
endif()
message("${out}")
string(REGEX REPLACE "[ \n]+" " " flat "${out}")
if(NOT "${EXPECT_ERROR}" STREQUAL "")
  if(rc EQUAL 0 OR NOT flat MATCHES "stack not bounded:.*${EXPECT_ERROR}")
    message(FATAL_ERROR "the report did not fail with '${EXPECT_ERROR}'")
  endif()
  return()
endif()

# The largest single frame of the fixture, from the compiler.
set(largest 0)
file(STRINGS ${OBJECTS} objs)
foreach(o IN LISTS objs)
  string(REGEX REPLACE "\\.(o|obj)$" ".su" su "${o}")
  file(STRINGS ${su} entries)
  foreach(e IN LISTS entries)
    if(e MATCHES "\t([0-9]+)\t" AND CMAKE_MATCH_1 GREATER largest)
      set(largest ${CMAKE_MATCH_1})
    endif()
  endforeach()
endforeach()

if(NOT flat MATCHES "thread ([0-9]+) B: Reset_Handler > fixture_hooked > fixture_stage_a > fixture_stage_b > fixture_stage_c > __aeabi_uidivmod > __udivsi3")
  message(FATAL_ERROR "the thread's deepest path is not the one through the pointer's target and the stages")
endif()
set(thread ${CMAKE_MATCH_1})
if(NOT thread GREATER largest)
  message(FATAL_ERROR "the path (${thread} B) is not deeper than the largest frame (${largest} B)")
endif()
# The levels, least urgent first: <priority> (<its exceptions>): <handler>.
set(levels "0xc0 \\(SysTick\\): Tick_Handler > fixture_tick")
if(CASE MATCHES "^(moved|rotated)$")
  list(APPEND levels "0x80 \\(IRQ 1\\): Irq1_Handler" "0x40 \\(IRQ 0\\): Irq0_Handler")
else()
  list(APPEND levels "0x40 \\(IRQ 0, IRQ 1\\): Irq0_Handler")
endif()
if(CASE STREQUAL "early")
  list(APPEND levels "0 \\(IRQ 0\\): Irq0_Handler")
endif()
list(APPEND levels "-1 \\(HardFault\\): Fault_Handler" "-2 \\(NMI\\): Fault_Handler")
set(pattern "thread [0-9]+ B: [^+]*")
foreach(l IN LISTS levels)
  string(APPEND pattern "\\+ 36 B frame \\+ ([0-9]+) B at priority ${l}[^+]*")
endforeach()
string(APPEND pattern "not counted, the code lets none of their exceptions run: Idle_Handler")
if(NOT flat MATCHES "${pattern}")
  string(REPLACE ";" "\n  " levels "${levels}")
  message(FATAL_ERROR "the report does not count these levels, and only these:\n  ${levels}")
endif()
set(total ${thread})
list(LENGTH levels count)
foreach(i RANGE 1 ${count})
  math(EXPR total "${total} + 36 + ${CMAKE_MATCH_${i}}")
endforeach()
if(NOT flat MATCHES "stack ${total} / ${RESERVE} B")
  message(FATAL_ERROR "the total is not ${total} B against ${RESERVE} B")
endif()
if(total GREATER RESERVE)
  if(rc EQUAL 0 OR NOT flat MATCHES "does not fit its chip or its stack")
    message(FATAL_ERROR "an image over its stack reserve did not fail")
  endif()
elseif(NOT rc EQUAL 0)
  message(FATAL_ERROR "an image within its stack reserve failed")
endif()
