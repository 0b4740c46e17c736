// RAM set-up shared by the reset handlers of both device families.
#ifndef FW_RESET_H
#define FW_RESET_H

#include "stm32_shared/include/fw_runtime.h"

namespace fw {

inline void init_ram() {
  const uint32_t* src = _sidata;
  for (uint32_t* dst = _sdata; dst < _edata; ++dst, ++src) {
    *dst = *src;
  }
  for (uint32_t* dst = _sbss; dst < _ebss; ++dst) {
    *dst = 0u;
  }
}

[[noreturn]] inline void park() {
  for (;;) {
  }
}

using handler = void (*)();

// Vector table: initial stack pointer, then `N` handler slots (reset first).
template <size_t N>
struct vector_table {
  uint32_t* stack_top;
  handler slots[N];
};

}  // namespace fw

#endif
