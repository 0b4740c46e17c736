// The STM32G030 start-up as the images link it: initialised data and zeroed
// data as main finds them. On the target the program runs from the real
// vector table and Reset_Handler, after a boot stub (startup_boot.cpp) has
// filled all of .data and .bss with garbage; the host prints what its own
// C++ runtime set up, so the outputs agree only if the start-up copied and
// cleared every word.
#include "stm32_shared/include/fw_runtime.h"
#include "tools/xcheck/xc.h"

uint32_t g_data_words[5] = {0x01234567u, 0x89ABCDEFu, 0xFFFFFFFFu, 0u, 0x00000001u};
uint8_t g_data_bytes[7] = {1, 2, 3, 0, 0xA5, 0x5A, 0xFF};
uint32_t g_bss_words[9];
uint8_t g_bss_bytes[5];

int xc_main() {
  xc_puts("data words:");
  for (uint32_t w : g_data_words) {
    xc_field_hex(w, 8);
  }
  xc_nl();
  xc_puts("data bytes: ");
  xc_bytes(g_data_bytes, sizeof g_data_bytes);
  xc_nl();
  uint32_t bss = 0;
  for (uint32_t w : g_bss_words) {
    bss |= w;
  }
  for (uint8_t b : g_bss_bytes) {
    bss |= b;
  }
  xc_puts("bss ored: ");
  xc_hex(bss, 8);
  xc_nl();
  xc_dec_line("SystemCoreClock: ", SystemCoreClock);
  return 0;
}
