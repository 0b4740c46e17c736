# Reads the user-defined commands of the GDB command file ${FILE}: their
# names in `defined`, the lines of each in `body_<name>`. A command ends at
# the first unindented "end".
file(STRINGS ${FILE} lines)
set(defined "")
set(current "")
foreach(line IN LISTS lines)
  if(line MATCHES "^define ([A-Za-z0-9_]+)$")
    set(current ${CMAKE_MATCH_1})
    list(APPEND defined ${current})
    set(body_${current} "")
  elseif(current AND line STREQUAL "end")
    set(current "")
  elseif(current)
    list(APPEND body_${current} "${line}")
  endif()
endforeach()
