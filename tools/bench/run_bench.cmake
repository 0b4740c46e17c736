# cmake -DRUNS=<elf|machine args;...> -DQEMU=<qemu> -DWORK=<dir> -P run_bench.cmake
cmake_minimum_required(VERSION 3.25)
foreach(run IN LISTS RUNS)
  string(REPLACE "|" ";" parts "${run}")
  list(POP_FRONT parts elf)
  string(REPLACE " " ";" machine "${parts}")
  get_filename_component(name ${elf} NAME_WE)
  set(out ${WORK}/${name}.txt)
  file(REMOVE ${out})
  execute_process(COMMAND ${QEMU} ${machine} -icount shift=0 -display none -monitor none
      -serial none -chardev file,id=b,path=${out}
      -semihosting-config enable=on,target=native,chardev=b -kernel ${elf}
    RESULT_VARIABLE rc TIMEOUT 600)
  file(READ ${out} text)
  message("${name}:\n${text}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${name} failed (${rc})")
  endif()
endforeach()
