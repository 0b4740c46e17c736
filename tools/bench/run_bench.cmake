# cmake -DRUNS=<run;...> -DQEMU=<qemu> -DESTIMATE=<cycle_estimate> -DWORK=<dir> -P run_bench.cmake
# A run is <elf>|<machine args>: the program prints its instruction counts;
# or <elf>|<machine args>|<harness>|<budget>|<label>=<symbol>,...: QEMU's
# block log of the program goes to cycle_estimate, which prints the cycles.
cmake_minimum_required(VERSION 3.25)
foreach(run IN LISTS RUNS)
  string(REPLACE "|" ";" parts "${run}")
  list(POP_FRONT parts elf machine)
  string(REPLACE " " ";" machine "${machine}")
  get_filename_component(name ${elf} NAME_WE)
  set(out ${WORK}/${name}.txt)
  file(REMOVE ${out})
  set(qemu ${QEMU} ${machine} -display none -monitor none -serial none -chardev file,id=b,path=${out}
    -semihosting-config enable=on,target=native,chardev=b -kernel ${elf})
  set(estimate "")
  if(parts)
    list(POP_FRONT parts harness budget steps)
    string(REPLACE "," ";" steps "${steps}")
    execute_process(COMMAND ${qemu} -d in_asm,exec,nochain -D /dev/stdout
      COMMAND ${ESTIMATE} ${harness} ${budget} ${steps}
      OUTPUT_VARIABLE estimate RESULTS_VARIABLE rcs TIMEOUT 900)
    # Kept for the timing report, which prints it beside the timed core's.
    file(WRITE ${WORK}/${name}.estimate.txt "${estimate}")
  else()
    # sleep=off: virtual time moves only with instructions, never with the
    # host's time while the core waits, so every run counts the same.
    execute_process(COMMAND ${qemu} -icount shift=0,sleep=off RESULTS_VARIABLE rcs TIMEOUT 600)
  endif()
  file(READ ${out} text)
  message("${name}:\n${text}${estimate}")
  if(NOT rcs MATCHES "^0(;0)*$")
    message(FATAL_ERROR "${name} failed (${rcs})")
  endif()
endforeach()
