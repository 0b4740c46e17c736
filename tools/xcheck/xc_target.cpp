// Target side of the harness: output through semihosting, exit status to QEMU.
#include "tools/xcheck/semihost.h"
#include "tools/xcheck/xc.h"

void xc_write(const char* text, size_t length) {
  char chunk[257];
  while (length != 0u) {
    size_t n = length < 256u ? length : 256u;
    for (size_t i = 0; i < n; ++i) {
      chunk[i] = text[i];
    }
    chunk[n] = '\0';
    semihost(SEMIHOST_WRITE0, chunk);
    text += n;
    length -= n;
  }
}

extern "C" [[noreturn]] void xc_start() {
  const int rc = xc_main();
  xc_flush();
  semihost_exit(rc == 0);
}

// The M-profile start-ups' handler of every exception a check does not expect.
extern "C" [[noreturn]] void xc_fault() {
  xc_flush();
  xc_puts("FAULT\n");
  xc_flush();
  semihost_exit(false);
}
