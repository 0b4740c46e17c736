// A tiny Cortex-M0+ image for the size report's own tests. Its deepest path
// (reset handler, a function it calls through a pointer, three stages and a
// run-time division routine) is deeper than its largest single frame, which
// belongs to a function nothing calls. The tick handler calls through a
// pointer of another type, whose one target is shallow. Built with
// FIXTURE_RECURSION, the last stage calls the first again.
#include <stdint.h>

extern "C" {
extern uint32_t _estack[];
void Reset_Handler();
void Tick_Handler();

volatile uint32_t fixture_sink;
uint32_t fixture_stage_c(uint32_t n);

__attribute__((noinline)) uint32_t fixture_unused(uint32_t n) {
  volatile uint8_t buf[200];
  buf[n % 200u] = 1u;
  return buf[3];
}

uint32_t fixture_stage_a(uint32_t n);

__attribute__((noinline)) uint32_t fixture_stage_c(uint32_t n) {
  volatile uint8_t buf[96];
  buf[n % 96u] = 1u;
#if defined(FIXTURE_RECURSION)
  if (n < 3u) {
    return fixture_stage_a(n + 1u);
  }
#endif
  return buf[1] + fixture_sink / n;
}

__attribute__((noinline)) uint32_t fixture_stage_b(uint32_t n) {
  volatile uint8_t buf[96];
  buf[n & 63u] = 2u;
  return buf[2] + fixture_stage_c(n + 1u);
}

__attribute__((noinline)) uint32_t fixture_stage_a(uint32_t n) {
  volatile uint8_t buf[96];
  buf[n & 63u] = 3u;
  return buf[3] + fixture_stage_b(n);
}

__attribute__((noinline)) uint32_t fixture_hooked(uint32_t n) {
  volatile uint8_t buf[40];
  buf[n & 31u] = 4u;
  return buf[4] + fixture_stage_a(n);
}

uint32_t (*volatile fixture_hook)(uint32_t) = fixture_hooked;

__attribute__((noinline)) void fixture_tick(uint32_t n) { fixture_sink = fixture_sink + n; }

void (*volatile fixture_tick_hook)(uint32_t) = fixture_tick;

void Tick_Handler() { fixture_tick_hook(1u); }

void Reset_Handler() {
  fixture_sink = fixture_stage_a(fixture_sink) + fixture_unused(fixture_sink & 1u) + fixture_hook(1u);
  for (;;) {
    __asm__ volatile("wfi");
  }
}
}

using handler = void (*)();
struct vector_table {
  uint32_t* sp;
  handler slots[15];
};
__attribute__((section(".isr_vector"), used))
const vector_table g_vectors = {_estack,
                                {Reset_Handler, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, Tick_Handler}};
