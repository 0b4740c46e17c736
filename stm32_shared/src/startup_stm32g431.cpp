// STM32G431 start-up: vector table and reset handler. The RAM set-up comes
// first (the CCM SRAM's code, then the data), then SystemInit (which opens
// the FPU in the compute diagnostic), then main. Built with general
// registers only, so nothing here touches the FPU before SystemInit has
// opened it.
#include "stm32_shared/include/stm32g431.h"
#include "stm32_shared/src/fw_reset.h"

extern "C" {
#define DECLARE_HANDLER(handler, number) void handler(void) __attribute__((weak, alias("Default_Handler")));
STM32G431_HANDLERS(DECLARE_HANDLER, DECLARE_HANDLER)
#undef DECLARE_HANDLER

void Default_Handler(void) { fw::park(); }

extern uint32_t _siccm_text[], _sccm_text[], _eccm_text[];

void Reset_Handler(void) {
  // The code that runs from the CCM SRAM, before anything can call it.
  fw::copy_words(_sccm_text, _eccm_text, _siccm_text);
  fw::init_ram();
  SystemInit();
  // An access right that SystemInit granted (the FPU's) holds from main's
  // first instruction on.
  mmio::dsb();
  mmio::isb();
  (void)main();
  fw::park();
}
}

namespace {

constexpr fw::vector_slot kSlots[] = {STM32G431_VECTOR_SLOTS};
constexpr size_t kLastException = cortex_m::kFirstIrqException + stm32g431::IRQ_COUNT - 1u;
static_assert(fw::slots_fit(kSlots, kLastException), "each handler in a slot of its own within the table");

__attribute__((section(".isr_vector"), used)) constexpr fw::vector_table<kLastException> g_vector_table =
    fw::make_vector_table<kLastException>(_estack, Reset_Handler, Default_Handler, kSlots);

}  // namespace
