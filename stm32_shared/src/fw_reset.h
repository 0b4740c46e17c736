// RAM set-up shared by the reset handlers of both device families.
#ifndef FW_RESET_H
#define FW_RESET_H

#include "stm32_shared/include/fw_runtime.h"

namespace fw {

// A section's words from where they are loaded in flash to where they run.
inline void copy_words(uint32_t* dst, const uint32_t* end, const uint32_t* src) {
  // cppcheck-suppress comparePointers ; the linker's symbols bound one section
  for (; dst < end; ++dst, ++src) {
    *dst = *src;
  }
}

inline void init_ram() {
  copy_words(_sdata, _edata, _sidata);
  // cppcheck-suppress comparePointers ; the linker's symbols bound one section
  for (uint32_t* dst = _sbss; dst < _ebss; ++dst) {
    *dst = 0u;
  }
}

// Parks the core for good. The asm statement is the loop's side effect: a
// loop without one is undefined behaviour, which a compiler may turn into
// nothing at all and fall into whatever code follows.
[[noreturn]] inline void park() {
  for (;;) {
    __asm__ volatile("" ::: "memory");
  }
}

using handler = void (*)();

// Vector table: initial stack pointer, then one handler slot for each
// exception from 1 (reset) to N.
template <size_t N>
struct vector_table {
  uint32_t* stack_top;
  handler slots[N];
};

// A handler and the exception number of its slot.
struct vector_slot {
  uint32_t exception;
  handler fn;
};

// Each listed handler has a slot of its own between NMI (2) and the last
// exception: reset keeps slot 1.
template <size_t M>
constexpr bool slots_fit(const vector_slot (&slots)[M], size_t last_exception) {
  for (size_t i = 0; i < M; ++i) {
    if (slots[i].exception < 2u || slots[i].exception > last_exception) {
      return false;
    }
    for (size_t j = i + 1; j < M; ++j) {
      if (slots[i].exception == slots[j].exception) {
        return false;
      }
    }
  }
  return true;
}

// The table with Reset_Handler, the listed handlers, and `fallback` in
// every other slot.
template <size_t N, size_t M>
constexpr vector_table<N> make_vector_table(uint32_t* stack_top, handler reset, handler fallback,
                                            const vector_slot (&slots)[M]) {
  vector_table<N> t{};
  t.stack_top = stack_top;
  for (auto& h : t.slots) {
    h = fallback;
  }
  t.slots[0] = reset;
  for (const vector_slot& s : slots) {
    t.slots[s.exception - 1u] = s.fn;
  }
  return t;
}

}  // namespace fw

#endif
