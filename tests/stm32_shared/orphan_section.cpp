// An image with code in the CCM SRAM's section: its link must fail under a
// linker script that does not place that section, and pass under one that
// does.
__attribute__((section(".ccm_text"))) int fast_step(int x) { return x + 1; }

int (*volatile step)(int) = fast_step;

extern "C" void Reset_Handler() {
  for (;;) {
    (void)step(0);
  }
}
