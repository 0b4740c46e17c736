// A simulated STM32G431: Cortex-M4 core (102 interrupts, 4 priority bits)
// with its DWT cycle counter, RCC, PWR, FLASH, GPIOA/B/C/F, TIM1 and TIM2,
// and DBGMCU.
//
// The machine's clock counts cycles of 128 MHz, the drill's core clock. The
// chip leaves reset on HSI16, so until the clock module has switched to the
// PLL every access point costs what it costs at the clock the RCC selects
// (64 cycles of 128 MHz at 16 MHz, 16 at 64 MHz, 8 at 128 MHz); SysTick,
// the DWT counter and the timers count the 128 MHz cycles, as they do on the
// board once the clock runs at 128 MHz.
//
// Settling is counted in register reads and set by the test: PLLRDY (and
// HSERDY) follow their enables after `ready_reads` reads of RCC CR, SWS
// follows SW after `switch_reads` reads of CFGR (and only to a ready source),
// PWR SR2 VOSF clears `vos_settle_reads` reads after each write of PWR CR1,
// FLASH ACR LATENCY shows a new value `latency_reads` reads after its write.
// `never` keeps a bit from ever settling.
//
// DBGMCU holds the freeze bits of TIM2 and TIM1 (APB1FZR1, APB2FZR), which
// a debugger sets; the other bits are stored and act on nothing.
//
// SPI2 carries the drill board's DRV8316 (`drv`), wired as the drill pin
// table says. ADC1 and ADC2 (`adc12`) take TIM1's TRGO2 as their external
// trigger 10 and raise their DMA request through DMAMUX1 (`dmamux1`) to DMA1
// (`dma1`).
#ifndef TOOLS_SIM_STM32G431_CHIP_H
#define TOOLS_SIM_STM32G431_CHIP_H

#include <stdint.h>

#include "tools/sim/cortex_m_core.h"
#include "tools/sim/drv8316_board.h"
#include "tools/sim/register_file.h"
#include "tools/sim/stm32_gpio_port.h"
#include "tools/sim/stm32_spi.h"
#include "tools/sim/stm32g4_adc.h"
#include "tools/sim/stm32g4_dma.h"
#include "tools/sim/stm32g4_timer.h"

namespace sim {

// A bit that follows another after some reads of its register.
struct settling {
  static constexpr uint32_t never = ~uint32_t{0};
  uint32_t reads = 0;  // reads it takes
  uint32_t seen = 0;   // reads since the last change
  // One read: true when the bit shows the new state.
  bool step() { return reads != never && ++seen > reads; }
  void restart() { seen = 0; }
};

class stm32g431_rcc : public register_file {
 public:
  stm32g431_rcc(machine& m, uint32_t ready_reads, uint32_t switch_reads);
  void reset() override;

  // HCLK from the selected source and the AHB prescaler.
  uint32_t hclk() const;

 protected:
  void written(uint32_t offset, uint32_t old) override;
  uint32_t read_value(uint32_t offset) override;

 private:
  void update_access_cost();
  settling pll_;
  settling hse_;
  settling switch_;
  uint32_t ready_ = 0;  // RCC CR ready bits as shown
  uint32_t sws_ = 1;    // CFGR SWS as shown
};

class stm32g431_pwr : public register_file {
 public:
  stm32g431_pwr(machine& m, uint32_t settle_reads);
  void reset() override;

 protected:
  void written(uint32_t offset, uint32_t old) override;
  uint32_t read_value(uint32_t offset) override;

 private:
  settling vos_;
  bool vosf_ = false;
};

class stm32g431_flash : public register_file {
 public:
  stm32g431_flash(machine& m, uint32_t latency_reads);
  void reset() override;

 protected:
  void written(uint32_t offset, uint32_t old) override;
  uint32_t read_value(uint32_t offset) override;

 private:
  settling latency_;
  uint32_t shown_ = 0;  // LATENCY as read
};

class stm32g431 : public machine {
 public:
  struct options {
    uint32_t ready_reads = 2;
    uint32_t switch_reads = 1;
    uint32_t vos_settle_reads = 2;
    uint32_t latency_reads = 1;
    bool has_cycle_counter = true;
  };
  static constexpr uint32_t kCoreHz = 128000000u;

  stm32g431();
  explicit stm32g431(const options& o);

  stm32_gpio& gpio(char port);

  // A debugger held the core halted for `wall` machine cycles of the wall
  // clock, which the machine's clock does not count (SysTick and the cycle
  // counter stop in a halt on the chip too, and the other models wait for
  // the core); TIM1 and TIM2 count it unless DBGMCU freezes them.
  void halted_for(cycles wall);

  cortex_m_core core;
  cortex_m_dwt dwt;
  stm32g431_rcc rcc;
  stm32g431_pwr pwr;
  stm32g431_flash flash;
  stm32_gpio gpioa;
  stm32_gpio gpiob;
  stm32_gpio gpioc;
  stm32_gpio gpiof;
  stm32g4_timer tim1;
  stm32g4_timer tim2;
  stm32_spi spi2;
  drv8316_board drv;
  stm32g4_adc12 adc12;
  stm32g4_dma dma1;
  stm32g4_dmamux dmamux1;
  register_file dbgmcu;
};

}  // namespace sim

#endif
