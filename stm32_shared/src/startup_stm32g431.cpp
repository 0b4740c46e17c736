// STM32G431 start-up: vector table and reset handler. The RAM set-up comes
// first, then SystemInit (which opens the FPU in the compute diagnostic), then
// main. Built with general registers only, so nothing here touches the FPU
// before SystemInit has opened it.
#include "stm32_shared/include/stm32g431.h"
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

using namespace stm32g431;

constexpr size_t kExternal = IRQ_COUNT;
static_assert(kExternal == 102, "the STM32G431 has 102 external vectors");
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
  t.slots[irq(EXTI0_IRQn)] = EXTI0_IRQHandler;
  t.slots[irq(DMA1_Channel1_IRQn)] = DMA1_Channel1_IRQHandler;
  t.slots[irq(DMA1_Channel2_IRQn)] = DMA1_Channel2_IRQHandler;
  t.slots[irq(DMA1_Channel3_IRQn)] = DMA1_Channel3_IRQHandler;
  t.slots[irq(DMA1_Channel4_IRQn)] = DMA1_Channel4_IRQHandler;
  t.slots[irq(DMA1_Channel5_IRQn)] = DMA1_Channel5_IRQHandler;
  t.slots[irq(DMA1_Channel6_IRQn)] = DMA1_Channel6_IRQHandler;
  t.slots[irq(ADC1_2_IRQn)] = ADC1_2_IRQHandler;
  t.slots[irq(TIM1_BRK_TIM15_IRQn)] = TIM1_BRK_TIM15_IRQHandler;
  t.slots[irq(TIM1_UP_TIM16_IRQn)] = TIM1_UP_TIM16_IRQHandler;
  t.slots[irq(TIM1_TRG_COM_TIM17_IRQn)] = TIM1_TRG_COM_TIM17_IRQHandler;
  t.slots[irq(TIM1_CC_IRQn)] = TIM1_CC_IRQHandler;
  t.slots[irq(TIM2_IRQn)] = TIM2_IRQHandler;
  t.slots[irq(SPI2_IRQn)] = SPI2_IRQHandler;
  t.slots[irq(USART2_IRQn)] = USART2_IRQHandler;
  return t;
}

__attribute__((section(".isr_vector"), used))
constexpr fw::vector_table<kSlots> g_vector_table = make_table();

}  // namespace
