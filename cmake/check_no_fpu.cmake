# cmake -DOBJDUMP=<objdump> -DELF=<image> [-DFUNCTIONS=<name,...>] -P check_no_fpu.cmake
# Fails on any floating-point instruction in the functions named, or, with no
# FUNCTIONS, anywhere in the image. A hard-float image's start-up, runtime
# and main run before or around SystemInit's opening of the FPU, where such an
# instruction would fault; a soft-float image must never touch the FPU.
cmake_minimum_required(VERSION 3.25)
get_filename_component(image ${ELF} NAME_WE)
string(REPLACE "," ";" FUNCTIONS "${FUNCTIONS}")

macro(check_disassembly what)
  string(REGEX MATCH "\t(v[a-z0-9]+(\\.[a-z0-9]+)*|vmsr|vmrs|fpscr)[ \t][^\n]*" hit "${dis}")
  if(hit)
    message(FATAL_ERROR "${image}: floating-point instruction in ${what}:${hit}")
  endif()
endmacro()

if(NOT FUNCTIONS)
  execute_process(COMMAND ${OBJDUMP} -d ${ELF} OUTPUT_VARIABLE dis RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d ${ELF} failed")
  endif()
  check_disassembly("the image")
  message(STATUS "${image}: no floating-point instruction")
  return()
endif()
foreach(f IN LISTS FUNCTIONS)
  execute_process(COMMAND ${OBJDUMP} -d --disassemble=${f} ${ELF} OUTPUT_VARIABLE dis RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT dis MATCHES "<${f}>:\n")
    message(FATAL_ERROR "${image}: cannot disassemble ${f}")
  endif()
  check_disassembly(${f})
endforeach()
message(STATUS "${image}: no floating-point instruction in ${FUNCTIONS}")
