# Module and deliverable rules shared by the host tree and the firmware tree.
#
# A module is a list of sources. On the host it becomes a static library of
# the same name that tests link. In the firmware tree it becomes one OBJECT
# library per CPU variant it is needed for (`<module>.<cpu>`), so a module
# that two ABIs need (say soft-float and hard-float Cortex-M4) is compiled
# twice and never mixed.

include_guard(GLOBAL)

# CPU and ABI of every variant a deliverable or a cross-check may ask for.
set(FW_CPU_m0plus -mcpu=cortex-m0plus -mthumb -mfloat-abi=soft)
set(FW_CPU_m4soft -mcpu=cortex-m4 -mthumb -mfloat-abi=soft)
set(FW_CPU_m4hard -mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard)
set(FW_CPU_a7arm -march=armv7-a -marm -mfloat-abi=soft -mno-unaligned-access -fshort-enums)

# QEMU machine that runs each variant's cross-check and benchmark programs.
# The virt board gets no network card: its default one needs an option ROM
# that qemu-system-arm installed without its recommended packages lacks.
set(FW_QEMU_m0plus -M mps2-an385)
set(FW_QEMU_m4soft -M mps2-an386)
set(FW_QEMU_m4hard -M mps2-an386)
set(FW_QEMU_a7arm -M virt -cpu cortex-a15 -nic none)

# Bytes the core stacks on taking an exception, with 4 of alignment padding:
# the FP-extended frame where the image uses the FPU.
set(FW_EXCEPTION_FRAME_m0plus 36)
set(FW_EXCEPTION_FRAME_m4soft 36)
set(FW_EXCEPTION_FRAME_m4hard 108)

set(FW_WARNINGS -Wall -Wextra -Werror -Wdouble-promotion -Wshadow)

# Every image's link fails on a section its linker script does not place:
# code marked FW_FAST_CODE in an image whose script has no .ccm_text would
# otherwise land wherever the linker sees fit.
set(FW_LINK_CHECKS -Wl,--orphan-handling=error)

set(CMAKE_C_STANDARD 11)
set(CMAKE_C_STANDARD_REQUIRED ON)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_EXTENSIONS OFF)

include_directories(${CMAKE_SOURCE_DIR})

if(CMAKE_CROSSCOMPILING)
  # Bare metal: no exceptions, RTTI, guarded statics or library. The
  # loop-pattern pass is off so that no copy or fill loop of ours becomes a
  # call to a library routine the images do not have (memmove above all).
  add_compile_options(
    ${FW_WARNINGS} -ffp-contract=off -ffreestanding -nostdlib
    -fno-tree-loop-distribute-patterns -fstack-usage -fcallgraph-info=su -g
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>
    $<$<COMPILE_LANGUAGE:CXX>:-fno-use-cxa-atexit>)
  # The size report's stack bound (tools/size_report/stack_bound.py) runs
  # after each link.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
else()
  add_compile_options(${FW_WARNINGS} -ffp-contract=off -fno-omit-frame-pointer
    -fsanitize=address,undefined -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

# fw_module(<name> [PORTABLE] SOURCES <src>... [DEPS <module>...]
#           [DELIVERABLES <d>...] [OPTIONS <flag>...])
# DELIVERABLES names the deliverables whose build carries the module; DEPS
# names modules it calls, which follow it into every build that takes it.
# OPTIONS are extra target-only compile flags. A PORTABLE module never
# reaches the chip: the firmware build fails when its sources include a
# device header, mmio.h or a pin table (cmake/check_portable.cmake).
function(fw_module name)
  cmake_parse_arguments(M "PORTABLE" "" "SOURCES;DEPS;DELIVERABLES;OPTIONS" ${ARGN})
  set(srcs)
  foreach(s IN LISTS M_SOURCES)
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND srcs ${abs})
  endforeach()
  if(CMAKE_CROSSCOMPILING)
    set_property(GLOBAL PROPERTY FW_MODULE_${name}_SOURCES ${srcs})
    set_property(GLOBAL PROPERTY FW_MODULE_${name}_DEPS ${M_DEPS})
    set_property(GLOBAL PROPERTY FW_MODULE_${name}_OPTIONS ${M_OPTIONS})
    foreach(d IN LISTS M_DELIVERABLES)
      set_property(GLOBAL APPEND PROPERTY FW_DELIVERABLE_${d}_MODULES ${name})
    endforeach()
    if(M_PORTABLE)
      set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.portable)
      string(JOIN "," listed ${srcs})
      add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DROOT=${CMAKE_SOURCE_DIR} -DMODULE=${name}
          -DSOURCES=${listed} -DOUT=${stamp} -P ${CMAKE_SOURCE_DIR}/cmake/check_portable.cmake
        DEPENDS ${srcs} ${CMAKE_SOURCE_DIR}/cmake/check_portable.cmake DEPFILE ${stamp}.d VERBATIM)
      add_custom_target(${name}_portable ALL DEPENDS ${stamp})
    endif()
  else()
    add_library(${name} STATIC ${srcs})
    if(M_DEPS)
      target_link_libraries(${name} PUBLIC ${M_DEPS})
    endif()
  endif()
endfunction()

# fw_image_sources(<deliverable> SOURCES <src>... [CALLS <table>]
#                  [OPTIONS <flag>...]): the image's own sources (its main
# and board glue), compiled only for that image with the extra OPTIONS, and
# the table of what its calls through a pointer may reach, which the stack
# bound counts (tools/size_report/stack_bound.py).
function(fw_image_sources deliverable)
  cmake_parse_arguments(M "" "CALLS" "SOURCES;OPTIONS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY FW_DELIVERABLE_${deliverable}_OPTIONS ${M_OPTIONS})
  foreach(s IN LISTS M_SOURCES)
    get_filename_component(abs ${s} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY FW_DELIVERABLE_${deliverable}_SOURCES ${abs})
  endforeach()
  if(M_CALLS)
    get_filename_component(abs ${M_CALLS} ABSOLUTE)
    set_property(GLOBAL PROPERTY FW_DELIVERABLE_${deliverable}_CALLS ${abs})
  endif()
endfunction()

# The modules named, with everything they depend on, each once.
function(fw_closure out)
  set(todo ${ARGN})
  set(done)
  while(todo)
    list(POP_FRONT todo m)
    if(m IN_LIST done)
      continue()
    endif()
    get_property(known GLOBAL PROPERTY FW_MODULE_${m}_SOURCES SET)
    if(NOT known)
      message(FATAL_ERROR "unknown module '${m}'")
    endif()
    list(APPEND done ${m})
    get_property(deps GLOBAL PROPERTY FW_MODULE_${m}_DEPS)
    list(APPEND todo ${deps})
  endwhile()
  set(${out} ${done} PARENT_SCOPE)
endfunction()

# Object list of <modules> (and their dependencies) built for <cpu>.
function(fw_objects out cpu)
  fw_closure(mods ${ARGN})
  set(objs)
  foreach(m IN LISTS mods)
    set(t ${m}.${cpu})
    if(NOT TARGET ${t})
      get_property(srcs GLOBAL PROPERTY FW_MODULE_${m}_SOURCES)
      get_property(opts GLOBAL PROPERTY FW_MODULE_${m}_OPTIONS)
      add_library(${t} OBJECT ${srcs})
      target_compile_options(${t} PRIVATE ${FW_CPU_${cpu}} ${opts})
    endif()
    list(APPEND objs $<TARGET_OBJECTS:${t}>)
  endforeach()
  set(${out} ${objs} PARENT_SCOPE)
endfunction()

# A size report entry fixed at configure time.
function(fw_report_line name text)
  file(WRITE ${CMAKE_BINARY_DIR}/size/${name}.txt "${text}\n")
  set_property(GLOBAL APPEND PROPERTY FW_SIZE_REPORTS ${CMAKE_BINARY_DIR}/size/${name}.txt)
endfunction()

# fw_program(<name> CPU <cpu> LINKER_SCRIPT <ld> FLASH <bytes> RAM <bytes>
#            [MODULES <module>...] [NO_FPU | NO_FPU_IN <function>...])
# A bare-metal image: ELF, .bin and .map, with every object of its modules
# linked in whether called or not, and a line in the size report. The build
# fails on a floating-point instruction anywhere in a NO_FPU image, or in
# its NO_FPU_IN functions. An image with modules but no sources of its own
# (no main) links no ELF: its modules are compiled for its CPU as a library,
# so they stay in the build.
function(fw_program name)
  cmake_parse_arguments(P "NO_FPU" "CPU;LINKER_SCRIPT;FLASH;RAM" "MODULES;NO_FPU_IN" ${ARGN})
  get_property(mods GLOBAL PROPERTY FW_DELIVERABLE_${name}_MODULES)
  get_property(srcs GLOBAL PROPERTY FW_DELIVERABLE_${name}_SOURCES)
  get_property(calls GLOBAL PROPERTY FW_DELIVERABLE_${name}_CALLS)
  get_property(options GLOBAL PROPERTY FW_DELIVERABLE_${name}_OPTIONS)
  if(NOT mods AND NOT srcs)
    fw_report_line(${name} "${name}: nothing in it yet")
    return()
  endif()
  if(NOT srcs)
    fw_objects(objs ${P_CPU} ${mods})
    add_library(${name}_modules STATIC ${objs})
    set_target_properties(${name}_modules PROPERTIES LINKER_LANGUAGE CXX)
    fw_report_line(${name} "${name}: no image yet, its modules compiled for its CPU")
    return()
  endif()
  fw_objects(objs ${P_CPU} ${mods} ${P_MODULES})
  add_executable(${name} ${srcs} ${objs})
  # The size report runs after each link: a change to it links again.
  set(link_deps ${P_LINKER_SCRIPT} ${calls} ${CMAKE_SOURCE_DIR}/cmake/size_report.cmake
    ${CMAKE_SOURCE_DIR}/tools/size_report/stack_bound.py ${CMAKE_SOURCE_DIR}/cmake/cortex_exceptions.cmake
    ${CMAKE_SOURCE_DIR}/stm32_shared/include/cortex_m.h)
  set_target_properties(${name} PROPERTIES SUFFIX .elf LINK_DEPENDS "${link_deps}")
  target_compile_options(${name} PRIVATE ${FW_CPU_${P_CPU}} ${options})
  # A call between flash and code placed in RAM beside the core goes through
  # a veneer; its position-independent form holds the distance rather than
  # the target's address, which the stack bound would take for a call through
  # a pointer.
  target_link_options(${name} PRIVATE ${FW_CPU_${P_CPU}} -nostdlib
    -L${CMAKE_SOURCE_DIR}/stm32_shared/ld -T${P_LINKER_SCRIPT} -Wl,-Map=$<TARGET_FILE_DIR:${name}>/${name}.map
    -Wl,--no-warn-rwx-segments -Wl,--pic-veneer ${FW_LINK_CHECKS})
  target_link_libraries(${name} PRIVATE gcc)
  # The stack-usage and call-graph files lie beside the objects; the size
  # report reads them.
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/size/${name}.objects
    CONTENT "$<JOIN:$<TARGET_OBJECTS:${name}>;${objs},\n>\n")
  # The vector table is read back from the ELF against the device header
  # named after the linker script.
  get_filename_component(device ${P_LINKER_SCRIPT} NAME_WE)
  set(fpu_check)
  if(P_NO_FPU OR P_NO_FPU_IN)
    string(JOIN "," fpu_functions ${P_NO_FPU_IN})
    set(fpu_check COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${FW_OBJDUMP} -DELF=$<TARGET_FILE:${name}>
      -DFUNCTIONS=${fpu_functions} -P ${CMAKE_SOURCE_DIR}/cmake/check_no_fpu.cmake)
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${FW_OBJCOPY} -O binary $<TARGET_FILE:${name}> $<TARGET_FILE_DIR:${name}>/${name}.bin
    COMMAND ${CMAKE_COMMAND} -DELF=$<TARGET_FILE:${name}> -DNM=${FW_NM} -DOBJCOPY=${FW_OBJCOPY}
      -DDEVICE=${CMAKE_SOURCE_DIR}/stm32_shared/include/${device}.h
      -DCORE=${CMAKE_SOURCE_DIR}/stm32_shared/include/cortex_m.h
      -DWORK=$<TARGET_FILE_DIR:${name}>/${name}.vectors
      -P ${CMAKE_SOURCE_DIR}/cmake/check_vectors.cmake
    ${fpu_check}
    COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DELF=$<TARGET_FILE:${name}>
      -DSIZE=${FW_SIZE} -DNM=${FW_NM} -DOBJDUMP=${FW_OBJDUMP} -DPYTHON=${Python3_EXECUTABLE}
      -DFLASH=${P_FLASH} -DRAM=${P_RAM}
      -DFRAME=${FW_EXCEPTION_FRAME_${P_CPU}} -DOBJECTS=${CMAKE_BINARY_DIR}/size/${name}.objects
      -DOUT=${CMAKE_BINARY_DIR}/size/${name}.txt "-DCALLS=${calls}"
      -P ${CMAKE_SOURCE_DIR}/cmake/size_report.cmake
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY FW_SIZE_REPORTS ${CMAKE_BINARY_DIR}/size/${name}.txt)
endfunction()

# fw_relocatable(<name> CPU <cpu> [MODULES <module>...] ALLOW <symbol>...
#                [EXACT] [NO_STATIC_DATA] [LIBGCC] [HEADERS <header>...]
#                [ATTRIBUTES <line>...])
# One relocatable object (ld -r) of the modules, checked by the build: its
# undefined symbols must all be in ALLOW (with EXACT, be ALLOW exactly); with
# NO_STATIC_DATA it may hold no writable static storage or static
# constructors either. LIBGCC links in the compiler run-time routines the
# modules call (for the object's CPU and ABI), so the linking application
# need not provide them. HEADERS are the headers that ship with it, each
# compiled alone as C for its CPU (fw_c_view). ATTRIBUTES are lines that
# `readelf -A` must show.
function(fw_relocatable name)
  cmake_parse_arguments(P "NO_STATIC_DATA;EXACT;LIBGCC" "CPU" "MODULES;ALLOW;HEADERS;ATTRIBUTES" ${ARGN})
  if(P_HEADERS)
    fw_c_view(${name} ${P_CPU} ${P_HEADERS})
  endif()
  get_property(mods GLOBAL PROPERTY FW_DELIVERABLE_${name}_MODULES)
  list(APPEND mods ${P_MODULES})
  if(NOT mods)
    fw_report_line(${name} "${name}.o: nothing in it yet")
    return()
  endif()
  fw_objects(objs ${P_CPU} ${mods})
  set(out ${CMAKE_BINARY_DIR}/${name}.o)
  string(JOIN "," allow ${P_ALLOW})
  set(libgcc)
  if(P_LIBGCC)
    execute_process(COMMAND ${CMAKE_C_COMPILER} ${FW_CPU_${P_CPU}} -print-libgcc-file-name
      OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(data_check)
  if(P_NO_STATIC_DATA)
    set(data_check COMMAND ${CMAKE_COMMAND} -DSIZE=${FW_SIZE} -DNM=${FW_NM} -DOBJ=${out}.tmp
      -P ${CMAKE_SOURCE_DIR}/cmake/check_no_static_data.cmake)
  endif()
  set(attribute_check)
  if(P_ATTRIBUTES)
    string(JOIN "|" required ${P_ATTRIBUTES})
    set(attribute_check COMMAND ${CMAKE_COMMAND} -DREADELF=${FW_READELF} -DOBJ=${out}.tmp
      "-DREQUIRED=${required}" -P ${CMAKE_SOURCE_DIR}/cmake/check_attributes.cmake)
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${FW_LD} -r -o ${out}.tmp ${objs} ${libgcc}
    COMMAND ${CMAKE_COMMAND} -DNM=${FW_NM} -DOBJ=${out}.tmp -DALLOW=${allow} -DEXACT=${P_EXACT}
      -P ${CMAKE_SOURCE_DIR}/cmake/check_undefined.cmake
    ${data_check}
    ${attribute_check}
    COMMAND ${CMAKE_COMMAND} -E rename ${out}.tmp ${out}
    COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DOBJ=${out} -DSIZE=${FW_SIZE}
      -DOUT=${CMAKE_BINARY_DIR}/size/${name}.txt -P ${CMAKE_SOURCE_DIR}/cmake/object_report.cmake
    DEPENDS ${objs}
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
  set_property(GLOBAL APPEND PROPERTY FW_SIZE_REPORTS ${CMAKE_BINARY_DIR}/size/${name}.txt)
endfunction()

# fw_c_view(<name> <cpu> <header>...): each header, alone, compiled as C for
# <cpu>: once with the build's flags and once with four-byte enumerations, as
# the compiler of an application that links the object may have them. The
# headers pin their records' layout, so either view that differs from the
# objects' fails to compile.
function(fw_c_view name cpu)
  set(srcs)
  foreach(h IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER ${h} id)
    set(c ${CMAKE_BINARY_DIR}/c_view/${name}/${id}.c)
    file(CONFIGURE OUTPUT ${c} CONTENT "#include \"${h}\"\n")
    list(APPEND srcs ${c})
  endforeach()
  set(wide ${FW_CPU_${cpu}})
  list(REMOVE_ITEM wide -fshort-enums)
  add_library(${name}_c_view OBJECT ${srcs})
  target_compile_options(${name}_c_view PRIVATE ${FW_CPU_${cpu}} -pedantic)
  add_library(${name}_c_view_wide_enums OBJECT ${srcs})
  target_compile_options(${name}_c_view_wide_enums PRIVATE ${wide} -fno-short-enums -pedantic)
endfunction()

# The size report target, printed once per build after every other target:
# call it last in the firmware tree.
function(fw_size_report)
  set(dirs ${CMAKE_SOURCE_DIR})
  set(all)
  while(dirs)
    list(POP_FRONT dirs d)
    get_property(targets DIRECTORY ${d} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subs DIRECTORY ${d} PROPERTY SUBDIRECTORIES)
    list(APPEND all ${targets})
    list(APPEND dirs ${subs})
  endwhile()
  get_property(reports GLOBAL PROPERTY FW_SIZE_REPORTS)
  string(JOIN "," reports ${reports})
  add_custom_target(size_report ALL
    COMMAND ${CMAKE_COMMAND} -DREPORTS=${reports} -P ${CMAKE_SOURCE_DIR}/cmake/print_report.cmake
    VERBATIM)
  if(all)
    add_dependencies(size_report ${all})
  endif()
endfunction()
