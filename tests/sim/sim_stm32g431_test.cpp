// The STM32G431 chip model: what the drill's board modules wait on (ready
// bits, regulator and flash settling, switch status), the M4 core additions
// (DWT cycle counter, byte access to priorities), the two timers and the
// DBGMCU freeze bits that decide which of them count a debugger's halt.
#include <gtest/gtest.h>

#include "stm32_shared/include/cortex_m.h"
#include "stm32_shared/include/stm32g431.h"
#include "tools/sim/stm32g431_chip.h"

using namespace stm32g431;

namespace {

sim::stm32g431::options settle(uint32_t ready, uint32_t vos, uint32_t latency) {
  sim::stm32g431::options o;
  o.ready_reads = ready;
  o.vos_settle_reads = vos;
  o.latency_reads = latency;
  return o;
}

// Reads of `reg` until (value & mask) == want, at most `limit`; the count.
template <typename Reg>
uint32_t reads_until(const Reg& reg, uint32_t mask, uint32_t want, uint32_t limit = 100) {
  for (uint32_t n = 1; n <= limit; ++n) {
    if ((mmio::read(reg) & mask) == want) {
      return n;
    }
  }
  return 0;
}

TEST(SimStm32g431, ResetStateIsHsi16WithTheDocumentedResetValues) {
  sim::stm32g431 chip;
  EXPECT_EQ(mmio::read(RCC->CR) & 0x03050500u, 0x00000500u);
  EXPECT_EQ(mmio::read(RCC->CFGR), 0x5u);
  EXPECT_EQ(mmio::read(RCC->PLLCFGR), 0x1000u);
  EXPECT_EQ(mmio::read(RCC->APB1ENR1), 0x400u);
  EXPECT_EQ(mmio::read(FLASH->ACR), 0x00040601u);
  EXPECT_EQ(chip.cycles_per_access, 64u);  // 16 MHz in 128 MHz cycles
  EXPECT_EQ(mmio::read(PWR->CR1), 0u);     // PWR clock still off
  mmio::set_bits(RCC->APB1ENR1, RCC_APB1ENR1_PWREN);
  EXPECT_EQ(mmio::read(PWR->CR1), 0x200u);
  EXPECT_EQ(mmio::read(PWR->CR5), 0x100u);
  mmio::set_bits(RCC->AHB2ENR, RCC_AHB2ENR_GPIOAEN | RCC_AHB2ENR_GPIOBEN);
  EXPECT_EQ(mmio::read(GPIOA->MODER), 0xABFFFFFFu);
  EXPECT_EQ(mmio::read(GPIOB->PUPDR), 0x100u);
}

TEST(SimStm32g431, ReadyAndStatusBitsSettleAfterTheReadsTheTestSets) {
  sim::stm32g431 chip(settle(5, 3, 2));
  mmio::set_bits(RCC->APB1ENR1, RCC_APB1ENR1_PWREN);
  mmio::write(PWR->CR1, 0x200u);
  EXPECT_EQ(reads_until(PWR->SR2, PWR_SR2_VOSF, 0u), 4u);
  mmio::modify(FLASH->ACR, 0xFu, 4u);
  EXPECT_EQ(reads_until(FLASH->ACR, 0xFu, 4u), 3u);

  // SWS does not follow SW to a source that is not ready.
  mmio::write(RCC->PLLCFGR, 0x01004032u);
  mmio::set_bits(RCC->CFGR, 3u);
  EXPECT_EQ(reads_until(RCC->CFGR, 0xCu, 0xCu, 10), 0u);
  mmio::clear_bits(RCC->CFGR, 2u);
  mmio::set_bits(RCC->CR, RCC_CR_PLLON);
  EXPECT_EQ(reads_until(RCC->CR, RCC_CR_PLLRDY, RCC_CR_PLLRDY), 6u);
  mmio::set_bits(RCC->CFGR, 0x80u | 3u);  // AHB /2, PLL
  EXPECT_EQ(reads_until(RCC->CFGR, 0xCu, 0xCu), 2u);
  EXPECT_EQ(chip.cycles_per_access, 16u);  // 64 MHz
  mmio::clear_bits(RCC->CFGR, 0xF0u);
  EXPECT_EQ(chip.cycles_per_access, 8u);  // 128 MHz
}

// A PLL multiplier below 8 gives no clock: switching to it is a fault of
// the image, not a division by zero in the model.
TEST(SimStm32g431, SwitchingToAPllWithoutAValidMultiplierFaults) {
  sim::stm32g431 chip;
  mmio::write(RCC->PLLCFGR, 0x01000002u);  // HSI16, /1, x0, /2
  mmio::set_bits(RCC->CR, RCC_CR_PLLON);
  EXPECT_NE(reads_until(RCC->CR, RCC_CR_PLLRDY, RCC_CR_PLLRDY), 0u);
  mmio::set_bits(RCC->CFGR, 3u);
  EXPECT_THROW(reads_until(RCC->CFGR, 0xCu, 0xCu), sim::fault);
}

TEST(SimStm32g431, AReadyBitSetToNeverNeverSettles) {
  sim::stm32g431 chip(settle(sim::settling::never, sim::settling::never, sim::settling::never));
  mmio::set_bits(RCC->CR, RCC_CR_PLLON);
  EXPECT_EQ(reads_until(RCC->CR, RCC_CR_PLLRDY, RCC_CR_PLLRDY, 1000), 0u);
  mmio::set_bits(RCC->APB1ENR1, RCC_APB1ENR1_PWREN);
  mmio::write(PWR->CR1, 0x200u);
  EXPECT_EQ(reads_until(PWR->SR2, PWR_SR2_VOSF, 0u, 1000), 0u);
}

TEST(SimStm32g431, CycleCounterCountsOnlyWithTrcenaAndCyccntena) {
  sim::stm32g431 chip;
  const uint32_t before = mmio::read(cortex_m::DWT->CYCCNT);
  mmio::set_bits(cortex_m::DWT->CTRL, cortex_m::DWT_CTRL_CYCCNTENA);
  EXPECT_EQ(mmio::read(cortex_m::DWT->CYCCNT), before);  // TRCENA still clear
  mmio::set_bits(cortex_m::CoreDebug->DEMCR, cortex_m::CoreDebug_DEMCR_TRCENA);
  const uint32_t a = mmio::read(cortex_m::DWT->CYCCNT);
  chip.busy(1000);
  const uint32_t b = mmio::read(cortex_m::DWT->CYCCNT);
  EXPECT_EQ(b - a, (1000u + chip.cycles_per_access) / 8u);  // core cycles at 16 MHz
  chip.dwt.set_stuck(true);
  const uint32_t c = mmio::read(cortex_m::DWT->CYCCNT);
  chip.busy(1000);
  EXPECT_EQ(mmio::read(cortex_m::DWT->CYCCNT), c);
  EXPECT_EQ(mmio::read(cortex_m::DWT->CTRL) & cortex_m::DWT_CTRL_NOCYCCNT, 0u);
}

// Both count core cycles at whatever clock the core runs, across a change of
// it too: 16 MHz out of reset, 8 machine cycles of 128 MHz a core cycle;
// then 8 MHz (AHB / 2), 16.
TEST(SimStm32g431, SysTickAndTheCycleCounterCountCoreCyclesAtEveryClock) {
  sim::stm32g431 chip;
  mmio::set_bits(cortex_m::CoreDebug->DEMCR, cortex_m::CoreDebug_DEMCR_TRCENA);
  mmio::set_bits(cortex_m::DWT->CTRL, cortex_m::DWT_CTRL_CYCCNTENA);
  mmio::write(cortex_m::SysTick->LOAD, cortex_m::SysTick_LOAD_RELOAD_Msk);
  mmio::write(cortex_m::SysTick->VAL, 0u);
  mmio::write(cortex_m::SysTick->CTRL, cortex_m::SysTick_CTRL_ENABLE | cortex_m::SysTick_CTRL_CLKSOURCE);
  const uint32_t c0 = mmio::read(cortex_m::DWT->CYCCNT);
  const sim::cycles at_c0 = chip.now();
  const uint32_t s0 = mmio::read(cortex_m::SysTick->VAL);
  const sim::cycles at_s0 = chip.now();
  chip.busy(800);
  mmio::modify(RCC->CFGR, RCC_CFGR_HPRE_Msk, RCC_CFGR_HPRE_DIV2 << RCC_CFGR_HPRE_Pos);
  const sim::cycles changed = chip.now();
  chip.busy(1600);
  const uint32_t s1 = mmio::read(cortex_m::SysTick->VAL);
  const sim::cycles at_s1 = chip.now();
  const uint32_t c1 = mmio::read(cortex_m::DWT->CYCCNT);
  const sim::cycles at_c1 = chip.now();
  EXPECT_EQ(c1 - c0, (changed - at_c0) / 8u + (at_c1 - changed) / 16u);
  EXPECT_EQ(s0 - s1, (changed - at_s0) / 8u + (at_s1 - changed) / 16u);
}

TEST(SimStm32g431, APartWithoutCycleCounterShowsNocyccnt) {
  sim::stm32g431::options o;
  o.has_cycle_counter = false;
  sim::stm32g431 chip(o);
  mmio::set_bits(cortex_m::CoreDebug->DEMCR, cortex_m::CoreDebug_DEMCR_TRCENA);
  mmio::set_bits(cortex_m::DWT->CTRL, cortex_m::DWT_CTRL_CYCCNTENA);
  EXPECT_EQ(mmio::read(cortex_m::DWT->CTRL), cortex_m::DWT_CTRL_NOCYCCNT);
  const uint32_t a = mmio::read(cortex_m::DWT->CYCCNT);
  chip.busy(1000);
  EXPECT_EQ(mmio::read(cortex_m::DWT->CYCCNT), a);
}

TEST(SimStm32g431, TheM4TakesPriorityBytes) {
  sim::stm32g431 chip;
  mmio::write(cortex_m::SCB_SHPR_BYTES->SHP[cortex_m::SCB_SHP_SYSTICK], 0xF0u);
  EXPECT_EQ(mmio::read(cortex_m::SCB->SHPR3), 0xF0000000u);
  EXPECT_EQ(chip.core.priority(15), 0xF0u);
}

TEST(SimStm32g431, Tim2CountsMicrosecondsOncePrescalerIsLoaded) {
  sim::stm32g431 chip;
  mmio::set_bits(RCC->APB1ENR1, RCC_APB1ENR1_TIM2EN);
  EXPECT_EQ(mmio::read(TIM2->ARR), 0xFFFFFFFFu);
  mmio::write(TIM2->PSC, 127u);
  mmio::write(TIM2->CR1, 1u);
  const uint32_t a = mmio::read(TIM2->CNT);
  chip.busy(1280);
  EXPECT_GT(mmio::read(TIM2->CNT) - a, 1000u);  // the prescaler is not loaded yet
  mmio::write(TIM2->EGR, TIM_EGR_UG);
  EXPECT_EQ(mmio::read(TIM2->SR) & TIM_SR_UIF, TIM_SR_UIF);
  mmio::write(TIM2->SR, 0u);
  const uint32_t b = mmio::read(TIM2->CNT);
  chip.busy(chip.ms(1));
  EXPECT_NEAR(mmio::read(TIM2->CNT) - b, 1000u, 1u);  // 1 ms and the access itself
  // A 32-bit counter wraps through zero.
  mmio::write(TIM2->CNT, 0xFFFFFFFEu);
  chip.busy(chip.us(5));
  EXPECT_LT(mmio::read(TIM2->CNT), 5u);
}

TEST(SimStm32g431, Tim1CentreAlignedCountsUpAndDownWithDirReadOnly) {
  sim::stm32g431 chip;
  mmio::set_bits(RCC->APB2ENR, RCC_APB2ENR_TIM1EN);
  mmio::write(TIM1->PSC, 7u);
  mmio::write(TIM1->ARR, 400u);
  mmio::write(TIM1->CR1, 0x80u | TIM_CR1_DIR);  // edge-aligned: DIR is written
  EXPECT_EQ(mmio::read(TIM1->CR1), 0x90u);
  mmio::write(TIM1->CR1, 0xE0u);  // centre-aligned: DIR is kept
  EXPECT_EQ(mmio::read(TIM1->CR1), 0xF0u);
  mmio::write(TIM1->EGR, TIM_EGR_UG);  // restarts from 0 counting up
  EXPECT_EQ(mmio::read(TIM1->CR1), 0xE0u);
  mmio::write(TIM1->CR1, 0xE1u);
  const sim::cycles start = chip.now();
  chip.busy(8u * 300u);  // 300 counter ticks
  const uint32_t up = mmio::read(TIM1->CNT);
  EXPECT_EQ(up, (chip.now() - start) / 8u);
  EXPECT_EQ(mmio::read(TIM1->CR1) & TIM_CR1_DIR, 0u);
  chip.busy(8u * 300u);  // past the top: counting down
  EXPECT_EQ(mmio::read(TIM1->CR1) & TIM_CR1_DIR, TIM_CR1_DIR);
  EXPECT_LE(mmio::read(TIM1->CNT), 400u);
}

// TIM1 centre-aligned at 16 MHz over 400 ticks, a TRGO2 pulse from OC4REF at
// CCR4 = 200 on the way up, ready for CEN.
void set_up_tim1_trgo2() {
  mmio::set_bits(RCC->APB2ENR, RCC_APB2ENR_TIM1EN);
  mmio::write(TIM1->PSC, 7u);
  mmio::write(TIM1->ARR, 400u);
  mmio::write(TIM1->CCR4, 200u);
  mmio::write(TIM1->CCMR2, 0x7868u);
  mmio::write(TIM1->CR2, 0x700000u);
  mmio::write(TIM1->CR1, 0xE0u);
  mmio::write(TIM1->EGR, TIM_EGR_UG);
}

TEST(SimStm32g431, Tim1Oc4refGivesOneTrgo2PulsePerPeriod) {
  sim::stm32g431 chip;
  set_up_tim1_trgo2();
  std::vector<sim::cycles> pulses;
  chip.tim1.on_trgo2 = [&] { pulses.push_back(chip.now()); };
  mmio::write(TIM1->CR1, 0xE1u);
  const sim::cycles start = chip.now();
  chip.busy(chip.us(200));
  ASSERT_EQ(pulses.size(), 4u);
  EXPECT_EQ(pulses[0] - start, 200u * 8u);  // 200 ticks of 16 MHz: 12.5 us
  EXPECT_EQ(pulses[1] - pulses[0], chip.us(50));
  EXPECT_EQ(chip.tim1.trgo2_pulses(), 4u);
  mmio::clear_bits(TIM1->CR1, TIM_CR1_CEN);
  chip.busy(chip.us(200));
  EXPECT_EQ(pulses.size(), 4u);
}

// A halt leaves the machine's clock where it was; TIM1 (centre-aligned, its
// TRGO2 rescheduled) and TIM2 count the halt's time unless frozen.
TEST(SimStm32g431, AHaltReachesOnlyTheTimersDbgmcuLeavesRunning) {
  sim::stm32g431 chip;
  mmio::set_bits(RCC->APB1ENR1, RCC_APB1ENR1_TIM2EN);
  mmio::write(TIM2->PSC, 127u);
  mmio::write(TIM2->EGR, TIM_EGR_UG);
  mmio::write(TIM2->CR1, TIM_CR1_CEN);
  set_up_tim1_trgo2();
  std::vector<sim::cycles> pulses;
  chip.tim1.on_trgo2 = [&] { pulses.push_back(chip.now()); };
  mmio::write(TIM1->CR1, 0xE1u);
  chip.busy(chip.us(10));
  ASSERT_TRUE(chip.master_write(DBGMCU.address + offsetof(dbgmcu_regs, APB1FZR1), 4, DBGMCU_APB1FZR1_DBG_TIM2_STOP));
  const uint32_t tim2 = chip.tim2.counter();
  const uint32_t tim1 = chip.tim1.counter();
  ASSERT_LT(tim1 + 480u, 800u);

  const sim::cycles at = chip.now();
  chip.halted_for(chip.us(30));  // 480 ticks of TIM1
  EXPECT_EQ(chip.now(), at);
  EXPECT_EQ(chip.tim2.counter(), tim2);
  EXPECT_EQ(chip.tim1.counter(), 800u - (tim1 + 480u));
  EXPECT_TRUE(chip.tim1.counting_down());
  chip.busy(chip.us(50));
  ASSERT_EQ(pulses.size(), 1u);  // the pulse due in the halt is lost; the next at CCR4 on the way up
  EXPECT_EQ(pulses[0] - at, (1000u - (tim1 + 480u)) * 8u);

  mmio::write(DBGMCU->APB1FZR1, 0u);
  mmio::write(DBGMCU->APB2FZR, DBGMCU_APB2FZR_DBG_TIM1_STOP);
  const uint32_t tim2_before = chip.tim2.counter();
  const uint32_t tim1_before = chip.tim1.counter();
  chip.halted_for(chip.us(7));
  EXPECT_EQ(chip.tim2.counter(), tim2_before + 7u);
  EXPECT_EQ(chip.tim1.counter(), tim1_before);
}

// Past its sixth channel DMA1 has no register: an offset where a seventh or
// eighth channel's would be is refused like any other.
TEST(SimStm32g431, Dma1RefusesOffsetsPastItsSixthChannel) {
  sim::stm32g431 chip;
  mmio::set_bits(RCC->AHB1ENR, RCC_AHB1ENR_DMA1EN);
  for (const uint32_t offset : {0x80u, 0x84u, 0x94u, 0x98u}) {
    EXPECT_THROW(mmio::host::read(0x40020000u + offset, 4), sim::fault) << offset;
    EXPECT_THROW(mmio::host::write(0x40020000u + offset, 4, 0u), sim::fault) << offset;
  }
}

}  // namespace
