// The simulator's own rules that board tests rely on, exercised through the
// same access path and device header the firmware uses.
#include <gtest/gtest.h>

#include <vector>

#include "stm32_shared/include/cortex_m.h"
#include "stm32_shared/include/stm32g030.h"
#include "tools/sim/stm32g030_chip.h"

using namespace stm32g030;

namespace {

// Times, from chip.now(), at which the SysTick handler ran. Vector handlers are plain functions
// with no context, so they report through these globals.
std::vector<sim::cycles> g_ticks;
// Handler markers in push order: 15 and 28 on entry, 150 and 280 after a handler pends the other
// interrupt. A nested handler therefore shows between a pair.
std::vector<unsigned> g_order;
// Lets record_tick read the current test's clock; SetUp sets it.
sim::stm32g030* g_chip = nullptr;

void record_tick() { g_ticks.push_back(g_chip->now()); }

class SimChip : public ::testing::Test {
 protected:
  // Clears the globals so one test's records never reach the next; the derived fixtures call this
  // first.
  void SetUp() override {
    g_chip = &chip;
    g_ticks.clear();
    g_order.clear();
  }
  // A fresh simulated chip per test; the mmio calls in each test body act on it.
  sim::stm32g030 chip;
};

// LOAD 15999 gives a period of LOAD + 1 = 16000 cycles, one millisecond at the 16 MHz core clock.
// So ms(3) + 1 cycles hold wraps at 16000, 32000 and 48000 and no fourth.
TEST_F(SimChip, SysTickFirstWrapsAfterReloadPlusOneThenEveryPeriod) {
  chip.core.set_vector(15, record_tick);
  mmio::write(cortex_m::SysTick->LOAD, 15999u);
  mmio::write(cortex_m::SysTick->VAL, 0u);
  // 7 sets ENABLE, TICKINT and CLKSOURCE.
  mmio::write(cortex_m::SysTick->CTRL, 7u);
  const sim::cycles enabled = chip.now();
  chip.busy(chip.ms(3) + 1u);
  ASSERT_EQ(g_ticks.size(), 3u);
  // Taken at the first access point on or after the wrap.
  EXPECT_GE(g_ticks[0], enabled + 16000u);
  // The exception waits for an access point, so it lags the wrap by less than one access.
  EXPECT_LT(g_ticks[0], enabled + 16000u + chip.cycles_per_access);
  // Later wraps keep the 16000-cycle spacing, so the first tick's lag does not accumulate.
  EXPECT_EQ(g_ticks[1] - g_ticks[0], 16000u);
  EXPECT_EQ(g_ticks[2] - g_ticks[1], 16000u);
  // COUNTFLAG is set by a wrap and cleared by reading CTRL.
  EXPECT_NE(mmio::read(cortex_m::SysTick->CTRL) & cortex_m::SysTick_CTRL_COUNTFLAG, 0u);
  EXPECT_EQ(mmio::read(cortex_m::SysTick->CTRL) & cortex_m::SysTick_CTRL_COUNTFLAG, 0u);
}

// With RELOAD 0 the counter reloads 0 after its last wrap and stays there,
// whatever it held when CTRL was last written.
TEST_F(SimChip, SysTickStaysAtZeroOnceItWrapsWithReloadZero) {
  mmio::write(cortex_m::SysTick->LOAD, 999u);
  mmio::write(cortex_m::SysTick->VAL, 0u);
  const uint32_t run = cortex_m::SysTick_CTRL_ENABLE | cortex_m::SysTick_CTRL_CLKSOURCE;
  mmio::write(cortex_m::SysTick->CTRL, run);
  // The count started from 999 is about halfway down.
  chip.busy(500u);
  // Rewriting CTRL with the same bits leaves the count running.
  mmio::write(cortex_m::SysTick->CTRL, run);
  mmio::write(cortex_m::SysTick->LOAD, 0u);
  // 1000 cycles outlast the roughly 500 left, so the counter wraps and reloads the new RELOAD of
  // 0.
  chip.busy(1000u);
  EXPECT_EQ(mmio::read(cortex_m::SysTick->VAL), 0u);
  EXPECT_NE(mmio::read(cortex_m::SysTick->CTRL) & cortex_m::SysTick_CTRL_COUNTFLAG, 0u);
}

// A new RELOAD takes effect at the next reload: the count under way goes on
// from where it is.
TEST_F(SimChip, SysTickCountsOnWhenReloadShrinksUnderIt) {
  mmio::write(cortex_m::SysTick->LOAD, 999u);
  mmio::write(cortex_m::SysTick->VAL, 0u);
  mmio::write(cortex_m::SysTick->CTRL, cortex_m::SysTick_CTRL_ENABLE | cortex_m::SysTick_CTRL_CLKSOURCE);
  chip.busy(100u);
  mmio::write(cortex_m::SysTick->LOAD, 99u);
  // 100 cycles took the count from 999 to about 899, above the new RELOAD of 99.
  EXPECT_GT(mmio::read(cortex_m::SysTick->VAL), 800u);
  chip.busy(1000u);
  // The old count finished and the counter restarted from 99.
  EXPECT_LE(mmio::read(cortex_m::SysTick->VAL), 99u);
}

// Above half the core clock a half period is no whole cycle: such a wave
// would change level forever without time passing.
TEST_F(SimChip, ASquareWaveFasterThanHalfTheCoreClockFaults) {
  sim::square_wave wave(chip, chip.gpioa, 'A', 0, chip.exti);
  EXPECT_THROW(wave.set_hz(chip.core_hz() / 2u + 1u), sim::fault);
  EXPECT_THROW(wave.set_hz(0xFFFFFFFFu), sim::fault);
  // Half the core clock gives a half period of one cycle, the fastest wave allowed; time still
  // advances exactly as asked.
  wave.set_hz(chip.core_hz() / 2u);
  const sim::cycles start = chip.now();
  chip.busy(10);
  EXPECT_EQ(chip.now(), start + 10u);
}

TEST_F(SimChip, WfiSleepsToTheNextEventAndRefusesToSleepForever) {
  // Nothing is pending and no timer runs, so there is no event to wake on.
  EXPECT_THROW(mmio::wfi(), sim::fault);
  chip.core.set_vector(15, record_tick);
  mmio::write(cortex_m::SysTick->LOAD, 999u);
  // VAL is not written; as in the first test, the first wrap comes LOAD + 1 = 1000 cycles after
  // enable.
  mmio::write(cortex_m::SysTick->CTRL, 7u);
  const sim::cycles before = chip.now();
  mmio::wfi();
  ASSERT_EQ(g_ticks.size(), 1u);
  // WFI jumps straight to the event, so the handler runs exactly at the wrap, without the
  // access-point lag of busy.
  EXPECT_EQ(g_ticks[0], before + 1000u);
  EXPECT_EQ(chip.now(), before + 1000u);
}

void usart_first() { g_order.push_back(28); }
void systick_nests_usart() {
  g_order.push_back(15);
  cortex_m::nvic_set_pending_irq(USART2_IRQn);  // priority 0 preempts at the next access
  g_order.push_back(150);
}
void usart_pends_systick() {
  g_order.push_back(28);
  mmio::write(cortex_m::SCB->ICSR, cortex_m::SCB_ICSR_PENDSTSET);  // lower priority: waits
  g_order.push_back(280);
}

TEST_F(SimChip, InterruptsPreemptOnlyLowerPriorityAndWaitForHigher) {
  // USART2 keeps priority 0 while SysTick gets 0xC0, the lowest of the four implemented levels, so
  // only USART2 can preempt.
  cortex_m::systick_set_priority(0xC0);
  cortex_m::nvic_enable_irq(USART2_IRQn);
  // Only the implemented top two priority bits read back.
  mmio::write(cortex_m::SCB->SHPR3, 0xFFFFFFFFu);
  EXPECT_EQ(mmio::read(cortex_m::SCB->SHPR3), 0xC0C00000u);
  cortex_m::systick_set_priority(0xC0);

  chip.core.set_vector(15, systick_nests_usart);
  chip.core.set_vector(16 + USART2_IRQn, usart_first);
  // The read of RCC->CR is an access point, where the pended SysTick is taken.
  mmio::write(cortex_m::SCB->ICSR, cortex_m::SCB_ICSR_PENDSTSET);
  (void)mmio::read(RCC->CR);
  EXPECT_EQ(g_order, (std::vector<unsigned>{15, 28, 150}));

  g_order.clear();
  // SysTick now runs usart_first, so its entry also shows as 28. The sequence 28, 280, 28 is
  // USART2 in full, then SysTick once USART2 returns.
  chip.core.set_vector(15, usart_first);
  chip.core.set_vector(16 + USART2_IRQn, usart_pends_systick);
  cortex_m::nvic_set_pending_irq(USART2_IRQn);
  (void)mmio::read(RCC->CR);
  EXPECT_EQ(g_order, (std::vector<unsigned>{28, 280, 28}));

  // PRIMASK holds every interrupt back; WFI still wakes on it.
  g_order.clear();
  mmio::irq_disable();
  cortex_m::nvic_set_pending_irq(USART2_IRQn);
  // Even under PRIMASK a pending interrupt ends WFI without a fault, but no handler runs.
  mmio::wfi();
  EXPECT_TRUE(g_order.empty());
  mmio::irq_enable();
  EXPECT_EQ(g_order, (std::vector<unsigned>{28, 280, 28}));  // USART2, then the SysTick it pended
}

TEST_F(SimChip, CortexM0PlusTakesOnlyWordAccessesInTheSystemControlSpace) {
  // What a byte store to the SysTick priority byte would do.
  EXPECT_THROW(mmio::host::write(0xE000ED23u, 1, 0xC0u), sim::fault);
  // A byte read of the first NVIC priority word faults the same way.
  EXPECT_THROW(mmio::host::read(0xE000E400u, 1), sim::fault);
  // NVIC words beyond the 32 interrupts of an ARMv6-M core do not exist.
  EXPECT_THROW(mmio::write(cortex_m::NVIC->ISER[1], 1u), sim::fault);
  EXPECT_THROW(mmio::write(cortex_m::NVIC->IPR[8], 0u), sim::fault);
}

TEST_F(SimChip, BusErrorsAndUnalignedAccessesFault) {
  EXPECT_THROW(mmio::host::read(0x40008000u, 4), sim::fault);
  // Not a multiple of four, so this word read is unaligned.
  EXPECT_THROW(mmio::host::read(0x1FFF75AAu, 4), sim::fault);
  // 1654 is what a fresh simulated chip holds here; the ADC test overrides it.
  EXPECT_EQ(mmio::read(CALIBRATION->VREFINT_CAL), 1654u);
}

TEST_F(SimChip, ABlockWithoutClockOrInResetReadsZeroAndIgnoresWrites) {
  // USART2's clock is still off, so this write is lost.
  mmio::write(USART2->BRR, 35u);
  EXPECT_EQ(mmio::read(USART2->BRR), 0u);
  mmio::set_bits(RCC->APBENR1, RCC_APBENR1_USART2EN);
  mmio::write(USART2->BRR, 35u);
  EXPECT_EQ(mmio::read(USART2->BRR), 35u);
  mmio::set_bits(RCC->APBRSTR1, RCC_APBRSTR1_USART2RST);
  EXPECT_EQ(mmio::read(USART2->BRR), 0u);
  mmio::clear_bits(RCC->APBRSTR1, RCC_APBRSTR1_USART2RST);
  EXPECT_EQ(mmio::read(USART2->BRR), 0u);  // the reset cleared it
  // After reset the idle transmitter shows an empty TDR and a finished transmission.
  EXPECT_EQ(mmio::read(USART2->ISR), USART_ISR_TXE | USART_ISR_TC);
}

// One row: MODER value, OTYPER bit, ODR bit, PUPDR value, what the board does on the line, and the
// expected IDR level.
struct pin_case {
  const char* what;
  uint32_t mode;
  bool open_drain;
  bool odr;
  uint32_t pull;
  sim::stm32_gpio::board board;
  bool level;
};

// The rows show the precedence. The pin's own drive (push-pull either way, open drain only when
// low) beats the board, the board beats the internal pull, and an analog pin reads 0 whatever
// drives it.
TEST_F(SimChip, PinLevelsFollowOutputsThenTheBoardThenPulls) {
  using b = sim::stm32_gpio::board;
  const pin_case cases[] = {
      {"input, pull-up, open line", GPIO_MODE_INPUT, false, false, GPIO_PULL_UP, b::floating, true},
      {"input, pull-down, board drives high", GPIO_MODE_INPUT, false, false, GPIO_PULL_DOWN, b::drive_high, true},
      {"input, no pull, board pull-up", GPIO_MODE_INPUT, false, false, GPIO_PULL_NONE, b::pull_high, true},
      {"input, no pull, open line", GPIO_MODE_INPUT, false, false, GPIO_PULL_NONE, b::floating, false},
      {"push-pull high against the board", GPIO_MODE_OUTPUT, false, true, GPIO_PULL_NONE, b::drive_low, true},
      {"open drain released, board pull-up", GPIO_MODE_OUTPUT, true, true, GPIO_PULL_NONE, b::pull_high, true},
      {"open drain low", GPIO_MODE_OUTPUT, true, false, GPIO_PULL_NONE, b::pull_high, false},
      {"analog", GPIO_MODE_ANALOG, false, true, GPIO_PULL_UP, b::drive_high, false},
  };
  mmio::set_bits(RCC->IOPENR, RCC_IOPENR_GPIOBEN);
  const uint32_t pin = 5;
  for (const pin_case& c : cases) {
    chip.gpiob.set_board(pin, c.board);
    // Every field is set again for each row, so nothing carries over. MODER goes last, so the pin
    // becomes an output only once level, type and pull are in place.
    mmio::write(GPIOB->BSRR, c.odr ? GPIO_BSRR_BS(pin) : GPIO_BSRR_BR(pin));
    mmio::modify(GPIOB->OTYPER, 1u << pin, c.open_drain ? 1u << pin : 0u);
    mmio::modify(GPIOB->PUPDR, gpio_field2_Msk(pin), gpio_field2(pin, c.pull));
    mmio::modify(GPIOB->MODER, gpio_field2_Msk(pin), gpio_field2(pin, c.mode));
    EXPECT_EQ((mmio::read(GPIOB->IDR) >> pin) & 1u, c.level ? 1u : 0u) << c.what;
  }
  // A forced pin fault overrides whatever drives the pin.
  mmio::write(GPIOB->BSRR, GPIO_BSRR_BS(pin));
  mmio::modify(GPIOB->MODER, gpio_field2_Msk(pin), gpio_field2(pin, GPIO_MODE_OUTPUT));
  mmio::clear_bits(GPIOB->OTYPER, 1u << pin);
  // The forced level acts on the line, not on the output register: IDR shows 0 while ODR keeps its
  // 1.
  chip.gpiob.force(pin, false);
  EXPECT_EQ(mmio::read(GPIOB->IDR) & (1u << pin), 0u);
  EXPECT_EQ(mmio::read(GPIOB->ODR) & (1u << pin), 1u << pin);
}

TEST_F(SimChip, LockKeySequenceFreezesTheConfigurationOfLockedPins) {
  mmio::set_bits(RCC->IOPENR, RCC_IOPENR_GPIOBEN);
  const uint32_t pins = 1u << 6;
  // Key sequence: LCKK set, clear, set, each with the same pin mask, then a read of LCKR.
  mmio::write(GPIOB->LCKR, GPIO_LCKR_LCKK | pins);
  mmio::write(GPIOB->LCKR, pins);
  mmio::write(GPIOB->LCKR, GPIO_LCKR_LCKK | pins);
  (void)mmio::read(GPIOB->LCKR);
  EXPECT_EQ(mmio::read(GPIOB->LCKR), GPIO_LCKR_LCKK | pins);
  mmio::write(GPIOB->MODER, 0u);
  // Pin 6 keeps analog while the unlocked pins take the written 0 (input).
  EXPECT_EQ(mmio::read(GPIOB->MODER), gpio_field2(6, GPIO_MODE_ANALOG));
}

class SimUsart : public SimChip {
 protected:
  void SetUp() override {
    SimChip::SetUp();
    mmio::set_bits(RCC->IOPENR, RCC_IOPENR_GPIOAEN);
    mmio::set_bits(RCC->APBENR1, RCC_APBENR1_USART2EN);
    // A plain write, so every other AFRL field becomes 0.
    mmio::write(GPIOA->AFRL, gpio_afr(2, 1) | gpio_afr(3, 1));
    mmio::modify(GPIOA->MODER, gpio_field2_Msk(2) | gpio_field2_Msk(3),
                 gpio_field2(2, GPIO_MODE_ALTERNATE) | gpio_field2(3, GPIO_MODE_ALTERNATE));
    // BRR goes in before UE, because a BRR write while enabled does not take.
    mmio::write(USART2->BRR, 35u);
    mmio::write(USART2->CR1, USART_CR1_UE | USART_CR1_RE | USART_CR1_TE);
  }
};

TEST_F(SimUsart, ByteTimesFollowBrrAndAnIdleFrameLeadsTheFirstByte) {
  const sim::cycles enabled = chip.now();
  EXPECT_EQ(chip.usart2.frame_cycles(), 350u);  // 10 bits of 35 cycles
  mmio::write(USART2->TDR, 0x41u);              // waits in TDR behind the idle frame
  EXPECT_EQ(mmio::read(USART2->ISR) & USART_ISR_TXE, 0u);
  // Each ISR read advances time; the poll ends once the idle frame is out and 0x41 leaves TDR.
  while ((mmio::read(USART2->ISR) & USART_ISR_TXE) == 0u) {
  }
  mmio::write(USART2->TDR, 0x42u);
  chip.busy(chip.us(100));
  ASSERT_EQ(chip.usart2.sent().size(), 2u);
  EXPECT_EQ(chip.usart2.sent()[0].value, 0x41u);
  // 700 is the 350-cycle idle frame plus the byte's own 350-cycle frame, so a recorded time marks
  // the end of a frame. The second byte follows back to back at 1050.
  EXPECT_EQ(chip.usart2.sent()[0].time, enabled + 700u);
  EXPECT_EQ(chip.usart2.sent()[1].time, enabled + 1050u);
  EXPECT_EQ(mmio::read(USART2->ISR) & (USART_ISR_TXE | USART_ISR_TC), USART_ISR_TXE | USART_ISR_TC);
  // A BRR write while enabled does not take.
  mmio::write(USART2->BRR, 100u);
  EXPECT_EQ(mmio::read(USART2->BRR), 35u);
}

TEST_F(SimUsart, AnUnreadByteIsOverrunByTheNextAndAForeignRateGivesFramingErrors) {
  chip.usart2.inject({0x11, 0x22});
  // 800 cycles hold both 350-cycle frames; the second arrives while 0x11 is still unread.
  chip.busy(chip.us(50));
  EXPECT_EQ(mmio::read(USART2->ISR) & (USART_ISR_RXNE | USART_ISR_ORE), USART_ISR_RXNE | USART_ISR_ORE);
  EXPECT_EQ(mmio::read(USART2->RDR), 0x11u);
  mmio::write(USART2->ICR, USART_ICR_ORECF);
  // The RDR read cleared RXNE and the ICR write cleared ORE.
  EXPECT_EQ(mmio::read(USART2->ISR) & (USART_ISR_RXNE | USART_ISR_ORE), 0u);

  chip.usart2.set_line_baud(440000);  // 4.5 % slower than the receiver
  chip.usart2.inject({0x33});
  chip.busy(chip.us(30));
  EXPECT_EQ(mmio::read(USART2->ISR) & (USART_ISR_RXNE | USART_ISR_FE), USART_ISR_RXNE | USART_ISR_FE);
}

// With two stop bits the receiver samples only the first, so a sender's
// one-stop-bit frames at the same rate arrive clean.
TEST_F(SimUsart, TwoStopBitsLeaveTheReceiversBitTimeAlone) {
  // UE goes off before CR2 changes and back on after, receiver only.
  mmio::write(USART2->CR1, 0u);
  mmio::write(USART2->CR2, 2u << 12);  // STOP: 2 bits
  mmio::write(USART2->CR1, USART_CR1_UE | USART_CR1_RE);
  chip.usart2.inject({0x5A});
  chip.busy(chip.us(30));
  EXPECT_EQ(mmio::read(USART2->ISR) & (USART_ISR_RXNE | USART_ISR_FE), USART_ISR_RXNE);
  EXPECT_EQ(mmio::read(USART2->RDR), 0x5Au);
}

TEST_F(SimUsart, NothingCrossesThePinsUnlessTheyAreRoutedToTheUsart) {
  mmio::modify(GPIOA->MODER, gpio_field2_Msk(2) | gpio_field2_Msk(3),
               gpio_field2(2, GPIO_MODE_OUTPUT) | gpio_field2(3, GPIO_MODE_INPUT));
  chip.usart2.inject({0x55});
  mmio::write(USART2->TDR, 0x66u);
  chip.busy(chip.us(100));
  EXPECT_EQ(mmio::read(USART2->ISR) & USART_ISR_RXNE, 0u);
  // The injected byte counts as lost on the line, not received.
  EXPECT_EQ(chip.usart2.rx_lost_on_line(), 1u);
  EXPECT_TRUE(chip.usart2.sent().empty());
}

// The ADC enabled with the lamp's settings: PCLK/2 (8 MHz), 160.5 cycles of
// sampling, VREFINT on, calibrated and ready.
class SimAdc : public SimChip {
 protected:
  // Order: regulator on, then calibration until ADCAL clears itself, then ADEN and a wait for
  // ADRDY. Each CR write keeps ADVREGEN, since a write replaces the whole register.
  void SetUp() override {
    SimChip::SetUp();
    mmio::set_bits(RCC->APBENR2, RCC_APBENR2_ADCEN);
    mmio::write(ADC->CFGR2, 1u << ADC_CFGR2_CKMODE_Pos);
    mmio::write(ADC->SMPR, 7u);
    mmio::write(ADC->CCR, ADC_CCR_VREFEN);
    mmio::write(ADC->CR, ADC_CR_ADVREGEN);
    mmio::write(ADC->CR, ADC_CR_ADVREGEN | ADC_CR_ADCAL);
    const sim::cycles cal_start = chip.now();
    while ((mmio::read(ADC->CR) & ADC_CR_ADCAL) != 0u) {
    }
    calibration_cycles = chip.now() - cal_start;
    mmio::write(ADC->CR, ADC_CR_ADVREGEN | ADC_CR_ADEN);
    while ((mmio::read(ADC->ISR) & ADC_ISR_ADRDY) == 0u) {
    }
  }
  // A start before CCRDY faults, so callers wait here.
  void select(uint32_t channels) {
    mmio::write(ADC->CHSELR, channels);
    while ((mmio::read(ADC->ISR) & ADC_ISR_CCRDY) == 0u) {
    }
  }
  sim::cycles calibration_cycles = 0;
};

TEST_F(SimAdc, ConversionsTakeSamplingPlusTwelveAndAHalfClocksAndScaleToVdda) {
  EXPECT_GE(calibration_cycles, 164u);  // 82 ADC clocks
  EXPECT_NE(mmio::read(ADC->ISR) & ADC_ISR_EOCAL, 0u);
  chip.adc.set_vdda_uv(3300000);
  chip.calibration.vrefint_cal = 1650;
  chip.adc.set_input_uv(5, 1650000);
  // A two-conversion sequence: channel 5, then channel 13.
  select((1u << 5) | (1u << 13));
  mmio::write(ADC->CR, ADC_CR_ADVREGEN | ADC_CR_ADSTART);
  const sim::cycles start = chip.now();
  while ((mmio::read(ADC->ISR) & ADC_ISR_EOC) == 0u) {
  }
  EXPECT_GE(chip.now() - start, 346u);  // 173 ADC clocks of 2 core cycles
  // The poll reads ISR, so EOC is seen within two accesses of the conversion's end.
  EXPECT_LT(chip.now() - start, 346u + 2u * chip.cycles_per_access);
  EXPECT_EQ(mmio::read(ADC->ISR) & ADC_ISR_EOS, 0u);
  // 4095 × 1.65 V / 3.3 V = 2047.5, rounded to 2048.
  EXPECT_EQ(mmio::read(ADC->DR), 2048u);  // half of VDDA, rounded
  while ((mmio::read(ADC->ISR) & ADC_ISR_EOS) == 0u) {
  }
  EXPECT_EQ(mmio::read(ADC->CR) & ADC_CR_ADSTART, 0u);
  EXPECT_EQ(mmio::read(ADC->DR), 1500u);  // 1650 x 3.0 V / 3.3 V
  EXPECT_EQ(mmio::read(ADC->ISR) & ADC_ISR_OVR, 0u);
}

TEST_F(SimAdc, AnUnreadResultOverrunsAndOverrunCanBeInjected) {
  chip.adc.set_input_uv(1, 1000000);
  chip.adc.set_input_uv(6, 2000000);
  select((1u << 1) | (1u << 6));
  mmio::write(ADC->CR, ADC_CR_ADVREGEN | ADC_CR_ADSTART);
  // 1600 cycles cover both 346-cycle conversions with no read, so the second result finds the
  // first still in DR.
  chip.busy(chip.us(100));
  EXPECT_EQ(mmio::read(ADC->ISR) & (ADC_ISR_EOS | ADC_ISR_OVR), ADC_ISR_EOS | ADC_ISR_OVR);
  EXPECT_EQ(mmio::read(ADC->DR), chip.adc.code(1));  // OVRMOD 0 keeps the unread result
  mmio::write(ADC->ISR, ADC_ISR_OVR);
  EXPECT_EQ(mmio::read(ADC->ISR) & ADC_ISR_OVR, 0u);
  chip.adc.inject_overrun();
  EXPECT_NE(mmio::read(ADC->ISR) & ADC_ISR_OVR, 0u);
}

TEST_F(SimAdc, ControlRulesOfTheReferenceManualFault) {
  select(1u << 1);
  mmio::write(ADC->CR, ADC_CR_ADVREGEN | ADC_CR_ADSTART);
  // A read-modify-write of CR carries the running ADSTART and ADEN along.
  EXPECT_THROW(mmio::set_bits(ADC->CR, ADC_CR_ADSTP), sim::fault);
  EXPECT_THROW(mmio::write(ADC->CHSELR, 1u << 5), sim::fault);
  mmio::write(ADC->CR, ADC_CR_ADVREGEN | ADC_CR_ADSTP);
  // ADSTART and ADSTP have cleared; the ADC stays enabled.
  EXPECT_EQ(mmio::read(ADC->CR), ADC_CR_ADVREGEN | ADC_CR_ADEN);
  EXPECT_THROW(mmio::write(ADC->CR, ADC_CR_ADEN), sim::fault);  // regulator dropped while enabled
  EXPECT_THROW(mmio::write(ADC->CFGR2, 0u), sim::fault);
  chip.adc.stall(true);
  // Accepted because nothing is converting, but the stall keeps CCRDY low.
  mmio::write(ADC->CHSELR, 1u << 5);
  EXPECT_THROW(mmio::write(ADC->CR, ADC_CR_ADVREGEN | ADC_CR_ADSTART), sim::fault);  // before CCRDY
}

TEST_F(SimAdc, AStalledAdcNeverFinishes) {
  chip.adc.stall(true);
  mmio::write(ADC->CHSELR, 1u << 1);
  chip.busy(chip.ms(10));
  EXPECT_EQ(mmio::read(ADC->ISR) & ADC_ISR_CCRDY, 0u);
  chip.adc.stall(false);
  // Once released, one cycle plus the read's own access are enough for CCRDY.
  chip.busy(1);
  EXPECT_NE(mmio::read(ADC->ISR) & ADC_ISR_CCRDY, 0u);
}

TEST_F(SimChip, HooksSeeEveryAccessAndMayChangeOrDropIt) {
  mmio::set_bits(RCC->APBENR2, RCC_APBENR2_SYSCFGEN);
  const uint32_t cfgr1 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&SYSCFG->CFGR1));
  // Drops every write to CFGR1 and replaces the value of every read from it; other accesses pass
  // unchanged.
  const int id = chip.add_hook([&](sim::access& a) {
    if (a.address == cfgr1 && a.kind == sim::op::write) {
      a.dropped = true;
    }
    if (a.address == cfgr1 && a.kind == sim::op::read) {
      a.value = 0xABu;
    }
  });
  chip.start_log();
  mmio::write(SYSCFG->CFGR1, 0x18u);
  EXPECT_EQ(mmio::read(SYSCFG->CFGR1), 0xABu);
  chip.remove_hook(id);
  // The real register still reads 0, because the dropped write never reached it.
  EXPECT_EQ(mmio::read(SYSCFG->CFGR1), 0u);
  // The write and both reads: logging continued after the hook was removed, and the dropped access
  // is included.
  ASSERT_EQ(chip.log().size(), 3u);
  EXPECT_TRUE(chip.log()[0].dropped);
  EXPECT_EQ(chip.describe(chip.log()[0].address), "SYSCFG.CFGR1");
}

}  // namespace
