// Publication of the RAM records a debugger reads while the image runs.
//
// A volatile record is written word by word through the access path's
// types, never by a memcpy with the volatile cast away (which the compiler
// may split, merge or reorder). A framed record is written between two
// increments of its epoch, odd while the copy is in progress, with a data
// memory barrier after the first increment and before the second: a reader
// that sees the same even epoch before and after its read holds a
// consistent copy.
#ifndef STM32_SHARED_DEBUG_RECORD_H
#define STM32_SHARED_DEBUG_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include "stm32_shared/include/mmio.h"

// A word that may alias any record, so a record of mixed fields can be read
// and written a word at a time.
typedef uint32_t __attribute__((may_alias)) debug_record_word;

// Records published this way are whole 32-bit words.
template <typename T, typename Word>
inline void debug_record_copy_words(volatile T& dst, const Word* from) {
  static_assert(__is_trivially_copyable(T), "a plain record");
  static_assert(sizeof(T) % 4u == 0u && alignof(T) >= 4u, "a record of whole words");
  volatile debug_record_word* to = reinterpret_cast<volatile debug_record_word*>(&dst);
  for (size_t i = 0; i < sizeof(T) / 4u; ++i) {
    to[i] = from[i];
  }
}

template <typename T>
inline void debug_record_copy(volatile T& dst, const T& src) {
  debug_record_copy_words(dst, reinterpret_cast<const debug_record_word*>(&src));
}

// A snapshot of a live record, itself volatile.
template <typename T>
inline void debug_record_copy(volatile T& dst, const volatile T& src) {
  debug_record_copy_words(dst, reinterpret_cast<const volatile debug_record_word*>(&src));
}

// The two halves of a framed update, for a record written field by field in
// place or kept open across several writes (a window that spans a pass).
inline void debug_record_open(volatile uint32_t& epoch) {
  epoch = epoch + 1u;
  mmio::dmb();
}

// Opens the record unless it is open already: for an update that may end a
// window early.
inline void debug_record_hold_open(volatile uint32_t& epoch) {
  if ((epoch & 1u) == 0u) {
    debug_record_open(epoch);
  }
}

inline void debug_record_close(volatile uint32_t& epoch) {
  mmio::dmb();
  epoch = epoch + 1u;
}

template <typename T>
inline void debug_record_publish(volatile uint32_t& epoch, volatile T& dst, const T& src) {
  debug_record_open(epoch);
  debug_record_copy(dst, src);
  debug_record_close(epoch);
}

#endif
