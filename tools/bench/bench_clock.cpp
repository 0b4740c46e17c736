#include "tools/bench/bench.h"

namespace {
volatile uint32_t& reg(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }
constexpr uint32_t kSysTickCtrl = 0xE000E010u;
constexpr uint32_t kSysTickLoad = 0xE000E014u;
constexpr uint32_t kSysTickVal = 0xE000E018u;
constexpr uint32_t kReload = 0x00FFFFFFu;
volatile uint32_t g_wraps = 0;
}  // namespace

extern "C" void xc_systick() { g_wraps = g_wraps + 1u; }

void bench_clock_start() {
  reg(kSysTickLoad) = kReload;
  reg(kSysTickVal) = 0u;
  reg(kSysTickCtrl) = 0x7u;  // enable, interrupt, processor clock
}

// The reload is read back: a benchmark whose code sets SysTick up itself
// (the drill's time base) is timed on its reload, not on ours.
uint64_t bench_ticks() {
  const uint32_t reload = reg(kSysTickLoad);
  uint32_t wraps;
  uint32_t val;
  do {
    wraps = g_wraps;
    val = reg(kSysTickVal);
  } while (wraps != g_wraps);
  return static_cast<uint64_t>(wraps) * (reload + 1u) + (reload - val);
}

uint64_t bench_instructions_x10(uint64_t ticks) { return ticks * kBenchInstructionsPerTick * 10u; }
