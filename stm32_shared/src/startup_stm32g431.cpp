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

using cortex_m::kFirstIrqException;

constexpr fw::vector_slot kSlots[] = {
    {cortex_m::kNmiException, NMI_Handler},
    {cortex_m::kHardFaultException, HardFault_Handler},
    {cortex_m::kMemManageException, MemManage_Handler},
    {cortex_m::kBusFaultException, BusFault_Handler},
    {cortex_m::kUsageFaultException, UsageFault_Handler},
    {cortex_m::kSvcException, SVC_Handler},
    {cortex_m::kDebugMonException, DebugMon_Handler},
    {cortex_m::kPendSvException, PendSV_Handler},
    {cortex_m::kSysTickException, SysTick_Handler},
    {kFirstIrqException + stm32g431::EXTI0_IRQn, EXTI0_IRQHandler},
    {kFirstIrqException + stm32g431::DMA1_Channel1_IRQn, DMA1_Channel1_IRQHandler},
    {kFirstIrqException + stm32g431::DMA1_Channel2_IRQn, DMA1_Channel2_IRQHandler},
    {kFirstIrqException + stm32g431::DMA1_Channel3_IRQn, DMA1_Channel3_IRQHandler},
    {kFirstIrqException + stm32g431::DMA1_Channel4_IRQn, DMA1_Channel4_IRQHandler},
    {kFirstIrqException + stm32g431::DMA1_Channel5_IRQn, DMA1_Channel5_IRQHandler},
    {kFirstIrqException + stm32g431::DMA1_Channel6_IRQn, DMA1_Channel6_IRQHandler},
    {kFirstIrqException + stm32g431::ADC1_2_IRQn, ADC1_2_IRQHandler},
    {kFirstIrqException + stm32g431::TIM1_BRK_TIM15_IRQn, TIM1_BRK_TIM15_IRQHandler},
    {kFirstIrqException + stm32g431::TIM1_UP_TIM16_IRQn, TIM1_UP_TIM16_IRQHandler},
    {kFirstIrqException + stm32g431::TIM1_TRG_COM_TIM17_IRQn, TIM1_TRG_COM_TIM17_IRQHandler},
    {kFirstIrqException + stm32g431::TIM1_CC_IRQn, TIM1_CC_IRQHandler},
    {kFirstIrqException + stm32g431::TIM2_IRQn, TIM2_IRQHandler},
    {kFirstIrqException + stm32g431::SPI2_IRQn, SPI2_IRQHandler},
    {kFirstIrqException + stm32g431::USART2_IRQn, USART2_IRQHandler},
};
constexpr size_t kLastException = kFirstIrqException + stm32g431::IRQ_COUNT - 1u;
static_assert(fw::slots_fit(kSlots, kLastException), "each handler in a slot of its own within the table");

__attribute__((section(".isr_vector"), used))
constexpr fw::vector_table<kLastException> g_vector_table =
    fw::make_vector_table<kLastException>(_estack, Reset_Handler, Default_Handler, kSlots);

}  // namespace
