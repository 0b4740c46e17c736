# cmake -DREADELF=<readelf> -DOBJ=<object> -DREQUIRED=<line|line...> -P check_attributes.cmake
# Fails unless the object's build attributes (readelf -A) show every
# required line, e.g. the architecture and the floating-point call standard
# a linking application must match.
cmake_minimum_required(VERSION 3.25)
get_filename_component(name ${OBJ} NAME)
execute_process(COMMAND ${READELF} -A ${OBJ} OUTPUT_VARIABLE attributes RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} -A ${OBJ} failed")
endif()
string(REPLACE "|" ";" REQUIRED "${REQUIRED}")
set(missing)
foreach(line IN LISTS REQUIRED)
  string(FIND "${attributes}" "\n  ${line}\n" at)
  if(at EQUAL -1)
    list(APPEND missing "${line}")
  endif()
endforeach()
if(missing)
  string(JOIN ", " missing ${missing})
  message(FATAL_ERROR "${name}: build attributes lack: ${missing}")
endif()
message(STATUS "${name}: build attributes show every required line")
