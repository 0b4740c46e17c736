// STM32G030 start-up: vector table and reset handler. SystemInit runs before
// the RAM set-up, then the empty initialisation hook, then main.
#include "stm32_shared/include/cortex_m.h"
#include "stm32_shared/include/stm32g030.h"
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

using cortex_m::kFirstIrqException;

constexpr fw::vector_slot kSlots[] = {
    {cortex_m::kNmiException, NMI_Handler},
    {cortex_m::kHardFaultException, HardFault_Handler},
    {cortex_m::kSvcException, SVC_Handler},
    {cortex_m::kPendSvException, PendSV_Handler},
    {cortex_m::kSysTickException, SysTick_Handler},
    {kFirstIrqException + stm32g030::EXTI0_1_IRQn, EXTI0_1_IRQHandler},
    {kFirstIrqException + stm32g030::EXTI2_3_IRQn, EXTI2_3_IRQHandler},
    {kFirstIrqException + stm32g030::EXTI4_15_IRQn, EXTI4_15_IRQHandler},
    {kFirstIrqException + stm32g030::ADC1_IRQn, ADC1_IRQHandler},
    {kFirstIrqException + stm32g030::TIM1_BRK_UP_TRG_COM_IRQn, TIM1_BRK_UP_TRG_COM_IRQHandler},
    {kFirstIrqException + stm32g030::TIM1_CC_IRQn, TIM1_CC_IRQHandler},
    {kFirstIrqException + stm32g030::TIM14_IRQn, TIM14_IRQHandler},
    {kFirstIrqException + stm32g030::I2C1_IRQn, I2C1_IRQHandler},
    {kFirstIrqException + stm32g030::USART2_IRQn, USART2_IRQHandler},
};
constexpr size_t kLastException = kFirstIrqException + stm32g030::IRQ_COUNT - 1u;
static_assert(fw::slots_fit(kSlots, kLastException), "each handler in a slot of its own within the table");

__attribute__((section(".isr_vector"), used))
constexpr fw::vector_table<kLastException> g_vector_table =
    fw::make_vector_table<kLastException>(_estack, Reset_Handler, Default_Handler, kSlots);

}  // namespace
