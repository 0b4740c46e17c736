// STM32G030 start-up: vector table and reset handler. SystemInit runs before
// the RAM set-up, then the empty initialisation hook, then main.
#include "stm32_shared/include/cortex_m.h"
#include "stm32_shared/include/stm32g030.h"
#include "stm32_shared/src/fw_reset.h"

extern "C" {
#define DECLARE_HANDLER(handler, number) void handler(void) __attribute__((weak, alias("Default_Handler")));
STM32G030_HANDLERS(DECLARE_HANDLER, DECLARE_HANDLER)
#undef DECLARE_HANDLER

void Default_Handler(void) { fw::park(); }

void runtime_init_hook(void) {}

void Reset_Handler(void) {
  SystemInit();
  fw::init_ram();
  runtime_init_hook();
  (void)main();
  fw::park();
}
}

namespace {

constexpr fw::vector_slot kSlots[] = {STM32G030_VECTOR_SLOTS};
constexpr size_t kLastException = cortex_m::kFirstIrqException + stm32g030::IRQ_COUNT - 1u;
static_assert(fw::slots_fit(kSlots, kLastException), "each handler in a slot of its own within the table");

__attribute__((section(".isr_vector"), used)) constexpr fw::vector_table<kLastException> g_vector_table =
    fw::make_vector_table<kLastException>(_estack, Reset_Handler, Default_Handler, kSlots);

}  // namespace
