# cmake -DHOST=<exe> -DELF=<elf> -DQEMU=<qemu;machine args> -DWORK=<prefix>
#       -P compare.cmake
# Runs a cross-check driver natively and under QEMU; their outputs must be
# the same bytes, and both must report success.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS ${ELF})
  message(FATAL_ERROR "missing target program ${ELF}")
endif()
execute_process(COMMAND ${HOST} OUTPUT_FILE ${WORK}.host.txt RESULT_VARIABLE host_rc)
file(REMOVE ${WORK}.target.txt)
execute_process(COMMAND ${QEMU} -display none -monitor none -serial none
    -chardev file,id=xc,path=${WORK}.target.txt
    -semihosting-config enable=on,target=native,chardev=xc
    -kernel ${ELF}
  RESULT_VARIABLE target_rc TIMEOUT 600)
if(NOT host_rc EQUAL 0)
  message(FATAL_ERROR "host driver failed (${host_rc})")
endif()
if(NOT target_rc EQUAL 0)
  message(FATAL_ERROR "target driver failed under QEMU (${target_rc})")
endif()
file(READ ${WORK}.host.txt host)
file(READ ${WORK}.target.txt target)
string(LENGTH "${host}" n)
if(n EQUAL 0)
  message(FATAL_ERROR "the driver printed nothing")
endif()
if(NOT host STREQUAL target)
  string(REPLACE "\n" ";" hl "${host}")
  string(REPLACE "\n" ";" tl "${target}")
  list(LENGTH hl hn)
  set(i 0)
  foreach(line IN LISTS hl)
    list(GET tl ${i} other)
    if(NOT line STREQUAL other)
      message(FATAL_ERROR "outputs differ at line ${i}:\n  host:   ${line}\n  target: ${other}")
    endif()
    math(EXPR i "${i} + 1")
  endforeach()
  message(FATAL_ERROR "outputs differ (target printed more)")
endif()
string(SHA256 digest "${host}")
message(STATUS "identical output, ${n} bytes, sha256 ${digest}")
