# An image's bench interface: its image header (`*_image.h`) and the
# project headers it includes, which together declare every symbol a
# debugger or the host's tools may name.
#
# image_header_declares(<header> <out>): <out> is the text of the header, of
# every project header it includes, in turn, and of the freestanding
# runtime's header, which every image shares, without comments.
# image_header_missing(<header> <symbols> <out>): <out> lists the symbols of
# the list <symbols> that no declaration of that text names.
# image_header_externs(<header> <out>): <out> lists what the header itself
# declares extern (variables and functions), which the image must define.

function(image_header_declares header out)
  get_filename_component(root ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
  set(queue ${header} ${root}/stm32_shared/include/fw_runtime.h)
  set(seen "")
  set(text "")
  while(queue)
    list(POP_FRONT queue file)
    if(file IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${file})
    file(READ ${file} body)
    string(REGEX REPLACE "//[^\n]*" "" body "${body}")
    string(APPEND text "${body}\n")
    string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${body}")
    foreach(inc IN LISTS includes)
      string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" path "${inc}")
      if(EXISTS ${root}/${path})
        list(APPEND queue ${root}/${path})
      endif()
    endforeach()
  endwhile()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(image_header_missing header symbols out)
  image_header_declares(${header} text)
  set(missing "")
  foreach(sym IN LISTS symbols)
    if(NOT text MATCHES "[^A-Za-z0-9_]${sym}[^A-Za-z0-9_]")
      list(APPEND missing ${sym})
    endif()
  endforeach()
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

function(image_header_externs header out)
  file(READ ${header} body)
  string(REGEX REPLACE "//[^\n]*" "" body "${body}")
  string(REPLACE "\n" " " body "${body}")
  string(REPLACE ";" "!" body "${body}")  # not a list separator
  set(names "")
  # extern variables, arrays included
  string(REGEX MATCHALL "extern [^!{}()]*[A-Za-z_][A-Za-z0-9_]*(\\[[A-Za-z0-9_ ]*\\])? *!" decls "${body}")
  foreach(d IN LISTS decls)
    string(REGEX REPLACE ".*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)(\\[[A-Za-z0-9_ ]*\\])? *!$" "\\1" name "${d}")
    list(APPEND names ${name})
  endforeach()
  # functions: a declaration ending in `);` outside a body
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]* +\\**([A-Za-z_][A-Za-z0-9_]*)\\([^!{}()]*\\)!" decls "${body}")
  foreach(d IN LISTS decls)
    string(REGEX REPLACE "^[A-Za-z_][A-Za-z0-9_]* +\\**([A-Za-z_][A-Za-z0-9_]*)\\(.*" "\\1" name "${d}")
    list(APPEND names ${name})
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
