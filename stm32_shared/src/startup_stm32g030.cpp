// STM32G030 start-up: vector table and reset handler. SystemInit runs before
// the RAM set-up, then the empty initialisation hook, then main.
#include "stm32_shared/src/fw_reset.h"

extern "C" {
void NMI_Handler(void) __attribute__((weak, alias("Default_Handler")));
void HardFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
void SVC_Handler(void) __attribute__((weak, alias("Default_Handler")));
void PendSV_Handler(void) __attribute__((weak, alias("Default_Handler")));
void SysTick_Handler(void) __attribute__((weak, alias("Default_Handler")));
void EXTI0_1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EXTI2_3_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void EXTI4_15_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void ADC1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM1_BRK_UP_TRG_COM_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM1_CC_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void TIM14_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void I2C1_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));
void USART2_IRQHandler(void) __attribute__((weak, alias("Default_Handler")));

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

constexpr size_t kExternal = 32;  // ARMv6-M NVIC maximum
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
  t.slots[10] = SVC_Handler;
  t.slots[13] = PendSV_Handler;
  t.slots[14] = SysTick_Handler;
  t.slots[irq(5)] = EXTI0_1_IRQHandler;
  t.slots[irq(6)] = EXTI2_3_IRQHandler;
  t.slots[irq(7)] = EXTI4_15_IRQHandler;
  t.slots[irq(12)] = ADC1_IRQHandler;
  t.slots[irq(13)] = TIM1_BRK_UP_TRG_COM_IRQHandler;
  t.slots[irq(14)] = TIM1_CC_IRQHandler;
  t.slots[irq(19)] = TIM14_IRQHandler;
  t.slots[irq(23)] = I2C1_IRQHandler;
  t.slots[irq(28)] = USART2_IRQHandler;
  return t;
}

__attribute__((section(".isr_vector"), used))
constexpr fw::vector_table<kSlots> g_vector_table = make_table();

}  // namespace
