# cmake -DOBJDUMP=<objdump> -DOBJECTS=<obj,...> -P check_no_fpu.cmake
# The hard-float image's start-up and runtime run before SystemInit opens the
# FPU: any floating-point instruction in them would fault at reset.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" OBJECTS "${OBJECTS}")
foreach(obj IN LISTS OBJECTS)
  execute_process(COMMAND ${OBJDUMP} -d ${obj} OUTPUT_VARIABLE dis RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${obj}")
  endif()
  string(REGEX MATCH "\t(v[a-z0-9]+(\\.[a-z0-9]+)*|vmsr|vmrs|fpscr)[ \t][^\n]*" hit "${dis}")
  if(hit)
    get_filename_component(name ${obj} NAME)
    message(FATAL_ERROR "${name} uses the FPU before it is opened:${hit}")
  endif()
endforeach()
