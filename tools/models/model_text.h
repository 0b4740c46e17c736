// One line of a chip model's text log, built up in fixed storage: the
// models are freestanding, so that the cross-checks run them on their CPUs.
#ifndef TOOLS_MODELS_MODEL_TEXT_H
#define TOOLS_MODELS_MODEL_TEXT_H

#include <stddef.h>
#include <stdint.h>

namespace model {

struct text_line {
  char text[80] = {};  // NUL-terminated
  size_t n = 0;        // characters in `text`; one that does not fit is dropped

  void put(char c) {
    if (n + 1 < sizeof text) {
      text[n++] = c;
    }
  }
  void str(const char* s) {
    while (*s != '\0') {
      put(*s++);
    }
  }
  void hex(uint8_t v) {
    static const char kDigits[] = "0123456789abcdef";
    put(kDigits[v >> 4]);
    put(kDigits[v & 0xFu]);
  }
  void dec(uint32_t v) {
    char digits[10];
    size_t d = 0;
    do {
      digits[d++] = static_cast<char>('0' + v % 10u);
      v /= 10u;
    } while (v != 0u);
    while (d != 0u) {
      put(digits[--d]);
    }
  }
};

}  // namespace model

#endif
