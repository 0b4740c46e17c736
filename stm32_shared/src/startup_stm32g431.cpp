// STM32G431 start-up: vector table and reset handler. The RAM set-up comes
// first, then SystemInit (which opens the FPU in the compute diagnostic), then
// main. Built with general registers only, so nothing here touches the FPU
// before SystemInit has opened it.
#include "stm32_shared/src/fw_reset.h"

extern "C" {
void NMI_Handler(void) __attribute__((weak, alias("Default_Handler")));
void HardFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
void MemManage_Handler(void) __attribute__((weak, alias("Default_Handler")));
void BusFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
void UsageFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
void SVC_Handler(void) __attribute__((weak, alias("Default_Handler")));
void DebugMon_Handler(void) __attribute__((weak, alias("Default_Handler")));
void PendSV_Handler(void) __attribute__((weak, alias("Default_Handler")));
void SysTick_Handler(void) __attribute__((weak, alias("Default_Handler")));
void EXTI0_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void DMA1_Channel1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void DMA1_Channel2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void DMA1_Channel3_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void DMA1_Channel4_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void DMA1_Channel5_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void DMA1_Channel6_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void ADC1_2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM1_BRK_TIM15_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM1_UP_TIM16_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM1_TRG_COM_TIM17_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM1_CC_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void SPI2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void USART2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));

void Default_Handler(void) { fw::park(); }

void Reset_Handler(void) {
  fw::init_ram();
  SystemInit();
  (void)main();
  fw::park();
}
}

namespace {

constexpr size_t kExternal = 102;
constexpr size_t kSlots = 15 + kExternal;
constexpr size_t irq(size_t n) { return 15 + n; }

constexpr fw::vector_table<kSlots> make_table() {
  fw::vector_table<kSlots> t{};
  t.stack_top = _estack;
  for (auto& h : t.slots) {
    h = Default_Handler;
  }
  t.slots[0] = Reset_Handler;
  t.slots[1] = NMI_Handler;
  t.slots[2] = HardFault_Handler;
  t.slots[3] = MemManage_Handler;
  t.slots[4] = BusFault_Handler;
  t.slots[5] = UsageFault_Handler;
  t.slots[10] = SVC_Handler;
  t.slots[11] = DebugMon_Handler;
  t.slots[13] = PendSV_Handler;
  t.slots[14] = SysTick_Handler;
  t.slots[irq(6)] = EXTI0_IRQHandler;
  t.slots[irq(11)] = DMA1_Channel1_IRQHandler;
  t.slots[irq(12)] = DMA1_Channel2_IRQHandler;
  t.slots[irq(13)] = DMA1_Channel3_IRQHandler;
  t.slots[irq(14)] = DMA1_Channel4_IRQHandler;
  t.slots[irq(15)] = DMA1_Channel5_IRQHandler;
  t.slots[irq(16)] = DMA1_Channel6_IRQHandler;
  t.slots[irq(18)] = ADC1_2_IRQHandler;
  t.slots[irq(24)] = TIM1_BRK_TIM15_IRQHandler;
  t.slots[irq(25)] = TIM1_UP_TIM16_IRQHandler;
  t.slots[irq(26)] = TIM1_TRG_COM_TIM17_IRQHandler;
  t.slots[irq(27)] = TIM1_CC_IRQHandler;
  t.slots[irq(28)] = TIM2_IRQHandler;
  t.slots[irq(36)] = SPI2_IRQHandler;
  t.slots[irq(38)] = USART2_IRQHandler;
  return t;
}

__attribute__((section(".isr_vector"), used))
constexpr fw::vector_table<kSlots> g_vector_table = make_table();

}  // namespace
