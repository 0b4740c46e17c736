# The core's exception numbers as the one header that names them holds them
# (stm32_shared/include/cortex_m.h): number_k<Name>Exception for each
# `constexpr uint32_t k<Name>Exception = <n>` there, set in the caller's
# scope.
include_guard(GLOBAL)

function(cortex_exceptions header)
  file(READ ${header} text)
  string(REGEX MATCHALL "constexpr uint32_t k[A-Za-z]+Exception = [0-9]+" lines "${text}")
  foreach(l IN LISTS lines)
    string(REGEX REPLACE ".* (k[A-Za-z]+Exception) = ([0-9]+)" "\\1;\\2" pair "${l}")
    list(GET pair 0 what)
    list(GET pair 1 n)
    set(number_${what} ${n} PARENT_SCOPE)
  endforeach()
endfunction()
