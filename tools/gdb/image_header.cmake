# An image's bench interface: its image header (`*_image.h`) and the
# project headers it includes, with the freestanding runtime's header,
# which every image shares, together declare every symbol a debugger or the
# host's tools may name. The compiler (${CXX}, the host's, as it builds the
# timed scenarios) decides what they declare, never a reading of their text.
# Its files go to ${WORK}.
#
# image_header_missing(<header> <symbols> <by> <out>): appends to the
# variable <out> a line for each symbol of the list <symbols> that the
# bench interface does not declare, <by> saying what names it: each symbol
# is named on a line of its own through IMAGE_SYMBOL, as the timed
# scenarios name them, and a line the compiler refuses is a symbol missing.
# image_header_externs(<header> <out>): <out> lists the variables and
# functions the header itself declares and does not define, which the image
# must define, from the compiler's dump of its declarations.

get_filename_component(image_header_root ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
file(MAKE_DIRECTORY ${WORK})

# <out>: ${CXX}'s errors on the translation unit <source>, empty when it
# compiles; <flags> more options.
function(image_header_compile source flags out)
  execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only -w -I${image_header_root} ${flags} ${source}
    OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    set(err "")
  elseif(err STREQUAL "")
    set(err "${CXX} failed (${rc})")
  endif()
  set(${out} "${err}" PARENT_SCOPE)
endfunction()

function(image_header_missing header symbols by out)
  set(source ${WORK}/declared.cpp)
  set(text "#include \"tools/timed/image_symbol.h\"\n#include \"${header}\"\n")
  string(APPEND text "#include \"stm32_shared/include/fw_runtime.h\"\nvoid fw_declared() {\n")
  set(first 5)  # the line of the first symbol
  foreach(sym IN LISTS symbols)
    string(APPEND text "  IMAGE_SYMBOL(${sym});\n")
  endforeach()
  file(WRITE ${source} "${text}}\n")
  image_header_compile(${source} "" err)
  # Every error must be on a symbol's line: any other is the header's own.
  string(REGEX MATCHALL ":[0-9]+:[0-9]+: error" compiler_errors "${err}")
  string(REGEX MATCHALL "declared\\.cpp:[0-9]+:[0-9]+: error" refused "${err}")
  list(LENGTH compiler_errors n_errors)
  list(LENGTH refused n_refused)
  list(LENGTH symbols count)
  if(err AND (n_refused EQUAL 0 OR NOT n_errors EQUAL n_refused))
    message(FATAL_ERROR "${header} does not compile:\n${err}")
  endif()
  set(missing "")
  foreach(r IN LISTS refused)
    string(REGEX REPLACE "declared\\.cpp:([0-9]+):.*" "\\1" line "${r}")
    math(EXPR at "${line} - ${first}")
    if(at LESS 0 OR at GREATER_EQUAL count)
      message(FATAL_ERROR "${header} does not compile:\n${err}")
    endif()
    list(GET symbols ${at} sym)
    list(APPEND missing ${sym})
  endforeach()
  list(REMOVE_DUPLICATES missing)
  foreach(sym IN LISTS missing)
    string(APPEND ${out} "  ${sym}: ${by}, declared by no header of the bench interface (${header})\n")
  endforeach()
  set(${out} "${${out}}" PARENT_SCOPE)
endfunction()

function(image_header_externs header out)
  set(source ${WORK}/externs.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  image_header_compile(${source} "-fdump-lang-raw=${WORK}/externs.raw" err)
  if(err)
    message(FATAL_ERROR "${header} does not compile:\n${err}")
  endif()
  # Each node of the dump begins a line with its number; its further lines
  # are indented. The declarations the header itself makes carry its name.
  file(READ ${WORK}/externs.raw dump)
  get_filename_component(file ${header} NAME)
  string(REPLACE "." "\\." file "${file}")
  string(REGEX MATCHALL "\n@[0-9]+ +(var|function)_decl +name: @[0-9]+([^\n]|\n )*srcp: ${file}:[0-9]+([^\n]|\n )*"
    decls "${dump}")
  set(names "")
  foreach(d IN LISTS decls)
    # A variable with its value or a function with its body is defined here.
    if(d MATCHES "init: @|body: @")
      continue()
    endif()
    string(REGEX MATCH "name: @([0-9]+)" _ "${d}")
    string(REGEX MATCH "\n@${CMAKE_MATCH_1} +identifier_node +strg: ([A-Za-z_][A-Za-z0-9_]*)" _ "${dump}")
    list(APPEND names ${CMAKE_MATCH_1})
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
