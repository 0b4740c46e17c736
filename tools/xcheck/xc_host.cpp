#include <cstdio>

#include "tools/xcheck/xc.h"

void xc_write(const char* text, size_t length) { std::fwrite(text, 1, length, stdout); }

int main() {
  const int rc = xc_main();
  xc_flush();
  return rc;
}
