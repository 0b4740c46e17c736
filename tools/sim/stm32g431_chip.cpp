/*
 * Builds the simulated STM32G431 and the RCC, PWR and FLASH models whose status bits settle only
 * after a test-set number of reads. Shown status (RCC ready bits and SWS, PWR VOSF, FLASH LATENCY)
 * lives in private shadow state, not in the stored registers, and is merged in on each read, so
 * firmware has to poll to see a change. The RCC also derives HCLK from the selected source, the
 * PLL configuration and the AHB prescaler, and rescales the machine's core cycle and per-access
 * cost from it. The chip constructor maps each block behind its RCC gate, then connects TIM1's
 * TRGO2 to the ADC pair and the ADC's DMA request to DMAMUX1.
 */
#include "tools/sim/stm32g431_chip.h"

#include "drill_target/include/drill_pins.h"
#include "stm32_shared/include/cortex_m.h"
#include "stm32_shared/include/stm32g431.h"

// The handlers of the STM32G431 handler list; those the test program links
// are bound into the vector table, the others stay empty (default handler).
extern "C" {
// As for the G030: an unlinked handler leaves its vector slot empty instead of failing the link.
#define DECLARE_HANDLER(handler, number) void handler(void) __attribute__((weak));
STM32G431_HANDLERS(DECLARE_HANDLER, DECLARE_HANDLER)
#undef DECLARE_HANDLER
}

namespace sim {

namespace {

// RCC offsets.
constexpr uint32_t kCr = 0x00;
constexpr uint32_t kCfgr = 0x08;
constexpr uint32_t kPllcfgr = 0x0C;
constexpr uint32_t kAhb1rstr = 0x28;
constexpr uint32_t kAhb1enr = 0x48;
constexpr uint32_t kAhb2rstr = 0x2C;
constexpr uint32_t kApb1rstr1 = 0x38;
constexpr uint32_t kApb2rstr = 0x40;
constexpr uint32_t kAhb2enr = 0x4C;
constexpr uint32_t kApb1enr1 = 0x58;
constexpr uint32_t kApb2enr = 0x60;

constexpr uint32_t kHsion = 1u << 8;
constexpr uint32_t kHsirdy = 1u << 10;
constexpr uint32_t kHseon = 1u << 16;
constexpr uint32_t kHserdy = 1u << 17;
constexpr uint32_t kPllon = 1u << 24;
constexpr uint32_t kPllrdy = 1u << 25;
// SWS occupies CFGR bits 2..3.
constexpr uint32_t kSws = 0x3u << 2;

constexpr uint32_t kHsiHz = 16000000u;

// PWR and FLASH.
constexpr uint32_t kPwrCr1 = 0x00;
constexpr uint32_t kPwrSr2 = 0x14;
constexpr uint32_t kVosf = 1u << 10;
constexpr uint32_t kAcr = 0x00;
constexpr uint32_t kLatency = 0xFu;

// One read of a ready bit that follows `enable` in `ready` through `s`.
void follow(uint32_t cr, uint32_t enable, uint32_t bit, uint32_t& ready, settling& s) {
  const bool want = (cr & enable) != 0u;
  if (want == ((ready & bit) != 0u)) {
    s.restart();
  } else if (s.step()) {
    ready ^= bit;
    s.restart();
  }
}

}  // namespace

// The qualified call to `reset()` runs this class's own reset during construction. That reset sets
// up the shadow state and the initial access cost.
stm32g431_rcc::stm32g431_rcc(machine& m, uint32_t ready_reads, uint32_t switch_reads)
    : register_file(m, "RCC",
                    {
                        {kCr, "CR", kHsion, 0x010D0300u},
                        {0x04, "ICSCR", 0x40000000u, 0x7F000000u},
                        {kCfgr, "CFGR", 0x00000001u, 0xFFFFFFF3u},
                        {kPllcfgr, "PLLCFGR", 0x00001000u, 0xFFFF7FF3u},
                        {0x18, "CIER", 0, 0x0000063Fu},
                        {0x1C, "CIFR", 0, 0},
                        {0x20, "CICR", 0, 0},
                        {kAhb1rstr, "AHB1RSTR", 0, 0x0000100Fu},
                        {kAhb2rstr, "AHB2RSTR", 0, 0x0C07E02Fu},
                        {0x30, "AHB3RSTR", 0, 0x00000101u},
                        {kApb1rstr1, "APB1RSTR1", 0, 0xFFFFFFFFu},
                        {0x3C, "APB1RSTR2", 0, 0xFFFFFFFFu},
                        {kApb2rstr, "APB2RSTR", 0, 0xFFFFFFFFu},
                        {0x48, "AHB1ENR", 0x00000100u, 0x0000130Fu},
                        {kAhb2enr, "AHB2ENR", 0, 0x0C07E02Fu},
                        {0x50, "AHB3ENR", 0, 0x00000101u},
                        {kApb1enr1, "APB1ENR1", 0x00000400u, 0xFFFFFFFFu},
                        {0x5C, "APB1ENR2", 0, 0xFFFFFFFFu},
                        {kApb2enr, "APB2ENR", 0, 0xFFFFFFFFu},
                        {0x88, "CCIPR", 0, 0xFFFFFFFFu},
                        {0x90, "BDCR", 0, 0},
                        {0x94, "CSR", 0x0C000000u, 0x00800001u},
                        {0x98, "CRRCR", 0, 0x00000001u},
                        {0x9C, "CCIPR2", 0, 0xFFFFFFFFu},
                    }) {
  pll_.reads = ready_reads;
  hse_.reads = ready_reads;
  switch_.reads = switch_reads;
  stm32g431_rcc::reset();
}

void stm32g431_rcc::reset() {
  register_file::reset();
  // CFGR resets with SW = 1, so `sws_` = 1 keeps SWS matching it.
  ready_ = kHsirdy;
  sws_ = 1;
  pll_.restart();
  hse_.restart();
  switch_.restart();
  // This puts the machine at the HSI16 cost from reset: 8 machine cycles per core cycle and 64 per
  // access.
  update_access_cost();
}

// Worked example: PLLCFGR source 2, M field 3 (divide by 4), PLLN 64 and R field 0 (divide by 2)
// give 16 MHz / 4 × 64 = 256 MHz for the VCO and 128 MHz for SYSCLK. The divide comes before the
// multiply, so a non-integer input frequency truncates.
uint32_t stm32g431_rcc::hclk() const {
  uint32_t sysclk = kHsiHz;
  if (sws_ == 3u) {
    const uint32_t cfg = at(kPllcfgr);
    if ((cfg & 3u) != 2u) {
      m_.fault("the model runs the PLL from HSI16 only");
    }
    const uint32_t plln = (cfg >> 8) & 0x7Fu;
    if (plln < 8u) {
      m_.fault("PLLN below 8, which the PLL does not take");
    }
    const uint64_t vco = uint64_t{kHsiHz} / (((cfg >> 4) & 0xFu) + 1u) * plln;
    sysclk = static_cast<uint32_t>(vco / (2u * (((cfg >> 25) & 3u) + 1u)));
  } else if (sws_ == 2u) {
    m_.fault("no external oscillator on this board");
  }
  // An HPRE value below 8 means no division. Values 8 to 15 shift right by the table entry, which
  // divides by 2, 4, 8, 16, 64, 128, 256 or 512.
  const uint32_t hpre = (at(kCfgr) >> 4) & 0xFu;
  static const uint32_t kShift[8] = {1, 2, 3, 4, 6, 7, 8, 9};
  return hpre < 8u ? sysclk : sysclk >> kShift[hpre - 8u];
}

void stm32g431_rcc::update_access_cost() {
  const uint32_t hz = hclk();
  // The quotient truncates. At 64 MHz the core cycle is 2 machine cycles and an access costs 16;
  // any clock at or above 128 MHz costs 1 and 8.
  m_.set_core_cycle(hz >= stm32g431::kCoreHz ? 1u : stm32g431::kCoreHz / hz);
  m_.cycles_per_access = 8u * m_.core_cycle();
}

// Only a reset register holds a block's reset bit, so a write of any other
// register resets nothing.
void stm32g431_rcc::written(uint32_t offset, uint32_t old) {
  // The reset registers pass their newly set bits to the machine. Then a CR write that drops PLLON
  // is refused while PLLRDY shows and SWS selects the PLL.
  m_.reset_blocks(&at(offset), at(offset) & ~old);
  switch (offset) {
    case kCr:
      if ((at(kCr) & kPllon) == 0u && (ready_ & kPllrdy) != 0u && sws_ == 3u) {
        m_.fault("PLL switched off while it clocks the system");
      }
      break;
    // A CFGR write can change HPRE, so the cost is recomputed now. A new SW only takes effect
    // later, through reads of CFGR.
    case kCfgr: update_access_cost(); break;
    default: break;
  }
}

uint32_t stm32g431_rcc::read_value(uint32_t offset) {
  uint32_t v = at(offset);
  if (offset == kCr) {
    // HSIRDY tracks HSION at once; PLLRDY and HSERDY settle only through `follow` on successive CR
    // reads.
    ready_ = (ready_ & ~kHsirdy) | ((v & kHsion) != 0u ? kHsirdy : 0u);
    follow(v, kPllon, kPllrdy, ready_, pll_);
    follow(v, kHseon, kHserdy, ready_, hse_);
    v = (v & ~(kHsirdy | kHserdy | kPllrdy)) | ready_;
  } else if (offset == kCfgr) {
    const uint32_t sw = v & 3u;
    const uint32_t source_ready = sw == 3u ? kPllrdy : sw == 2u ? kHserdy : kHsirdy;
    // SW 0 never moves SWS, and neither does a source whose ready bit has not yet shown in a CR
    // read. With `switch_reads` = 1, after SW = 3 is written with PLLRDY shown, the first CFGR
    // read still shows the old SWS. The second shows 3 and recomputes the access cost.
    if (sw == sws_ || sw == 0u || (ready_ & source_ready) == 0u) {
      switch_.restart();
    } else if (switch_.step()) {
      sws_ = sw;
      switch_.restart();
      update_access_cost();
    }
    v = (v & ~kSws) | (sws_ << 2);
  }
  return v;
}

stm32g431_pwr::stm32g431_pwr(machine& m, uint32_t settle_reads)
    : register_file(m, "PWR",
                    {
                        {kPwrCr1, "CR1", 0x00000200u, 0x00004707u},
                        {0x04, "CR2", 0, 0x000000FFu},
                        {0x08, "CR3", 0x00008000u, 0x0000C407u},
                        {0x0C, "CR4", 0, 0x0000031Fu},
                        {0x10, "SR1", 0, 0},
                        {kPwrSr2, "SR2", 0, 0},
                        {0x18, "SCR", 0, 0},
                        {0x80, "CR5", 0x00000100u, 0x00000100u},
                    }) {
  // Only the step count is set here. The VOSF state starts from the members' initialisers.
  vos_.reads = settle_reads;
}

void stm32g431_pwr::reset() {
  register_file::reset();
  vosf_ = false;
  vos_.restart();
}

// Every write of CR1 is taken as a voltage scaling request.
void stm32g431_pwr::written(uint32_t offset, uint32_t old) {
  (void)old;
  // A write of CR1 raises VOSF and restarts the count even when the value is unchanged.
  if (offset == kPwrCr1) {
    vosf_ = true;
    vos_.restart();
  }
}

uint32_t stm32g431_pwr::read_value(uint32_t offset) {
  // With `settle_reads` = 2, the first two SR2 reads after a CR1 write show VOSF and the third
  // shows it clear. SR2's stored value is never returned.
  if (offset == kPwrSr2) {
    if (vosf_ && vos_.step()) {
      vosf_ = false;
    }
    return vosf_ ? kVosf : 0u;
  }
  return at(offset);
}

stm32g431_flash::stm32g431_flash(machine& m, uint32_t latency_reads)
    : register_file(m, "FLASH", {{kAcr, "ACR", 0x00040601u, 0x00047F0Fu}}) {
  latency_.reads = latency_reads;
  stm32g431_flash::reset();
}

void stm32g431_flash::reset() {
  register_file::reset();
  // The shown latency starts equal to the reset LATENCY, so nothing is pending after a reset.
  shown_ = at(kAcr) & kLatency;
  latency_.restart();
}

void stm32g431_flash::written(uint32_t offset, uint32_t old) {
  // Only a change in LATENCY restarts the count; writes to the other ACR bits take effect at once.
  if (offset == kAcr && ((at(kAcr) ^ old) & kLatency) != 0u) {
    latency_.restart();
  }
}

uint32_t stm32g431_flash::read_value(uint32_t offset) {
  const uint32_t v = at(offset);
  // With `latency_reads` = 1, the first read after a LATENCY change returns the old value and the
  // second returns the new one. The other ACR bits are always shown as stored.
  if ((v & kLatency) != shown_ && latency_.step()) {
    shown_ = v & kLatency;
  }
  return (v & ~kLatency) | shown_;
}

namespace {
stm32_gpio::reset_values port_a() { return {0xABFFFFFFu, 0x0C000000u, 0x64000000u}; }
stm32_gpio::reset_values port_b() { return {0xFFFFFEBFu, 0x000000C0u, 0x00000100u}; }
stm32_gpio::reset_values port_cf() { return {0xFFFFFFFFu, 0u, 0u}; }

// The drill board's DRV8316 pins, from the drill pin table.
drv8316_board::wiring drv_wiring(stm32g431& chip) {
  // The pin table's port index counts from 'A', so index 5 selects 'F'. `gpio()` faults on a port
  // the chip does not model.
  const auto pin = [&chip](drill_pin f) {
    const auto e = drill_pins::of(f);
    return gpio_pin{&chip.gpio(static_cast<char>('A' + static_cast<int>(e.gpio))), e.number};
  };
  return {pin(drill_pin::spi_cs),   pin(drill_pin::nsleep),   pin(drill_pin::nfault),   pin(drill_pin::spi_sck),
          pin(drill_pin::spi_miso), pin(drill_pin::spi_mosi), drill_pins::kSpiAlternate};
}

}  // namespace

stm32g431::stm32g431() : stm32g431(options{}) {}

// Declaration order matters here. The GPIO ports are built before `drv`, which takes pointers to
// them through `drv_wiring(*this)`; `dma1` comes before `dmamux1`, and `core` before `dwt`.
stm32g431::stm32g431(const options& o)
    : machine(kCoreHz),
      core(*this, core_config{false, ::stm32g431::IRQ_COUNT, ::stm32g431::NVIC_PRIO_BITS, 0x410FC241u}),
      dwt(*this, core, o.has_cycle_counter),
      rcc(*this, o.ready_reads, o.switch_reads),
      pwr(*this, o.vos_settle_reads),
      flash(*this, o.latency_reads),
      gpioa(*this, "GPIOA", port_a()),
      gpiob(*this, "GPIOB", port_b()),
      gpioc(*this, "GPIOC", port_cf()),
      gpiof(*this, "GPIOF", port_cf()),
      tim1(*this, "TIM1", stm32g4_timer::kind::advanced16),
      tim2(*this, "TIM2", stm32g4_timer::kind::general32),
      spi2(*this, "SPI2"),
      drv(spi2, drv_wiring(*this)),
      adc12(*this),
      dma1(*this, "DMA1"),
      dmamux1(*this, "DMAMUX1", dma1),
      dbgmcu(*this, "DBGMCU",
             {{offsetof(::stm32g431::dbgmcu_regs, APB1FZR1), "APB1FZR1", 0, ~0u},
              {offsetof(::stm32g431::dbgmcu_regs, APB2FZR), "APB2FZR", 0, ~0u}}) {
  attach_interrupt_controller(core);
  map(core, cortex_m_core::kBase, cortex_m_core::kSize);
  map(dwt, cortex_m_dwt::kBase, cortex_m_dwt::kSize);
  map(rcc, 0x40021000u, 0x400);
  // PWR sits behind APB1ENR1 bit 28. FLASH, like the RCC, is mapped ungated.
  map(pwr, 0x40007000u, 0x400, rcc.gate(kApb1enr1, kApb1rstr1, 28));
  map(flash, 0x40022000u, 0x400);
  map(gpioa, 0x48000000u, 0x400, rcc.gate(kAhb2enr, kAhb2rstr, 0));
  map(gpiob, 0x48000400u, 0x400, rcc.gate(kAhb2enr, kAhb2rstr, 1));
  map(gpioc, 0x48000800u, 0x400, rcc.gate(kAhb2enr, kAhb2rstr, 2));
  map(gpiof, 0x48001400u, 0x400, rcc.gate(kAhb2enr, kAhb2rstr, 5));
  map(tim1, 0x40012C00u, 0x400, rcc.gate(kApb2enr, kApb2rstr, 11));
  map(tim2, 0x40000000u, 0x400, rcc.gate(kApb1enr1, kApb1rstr1, 0));
  map(spi2, 0x40003800u, 0x400, rcc.gate(kApb1enr1, kApb1rstr1, 14));
  // ADC1, ADC2 and the common registers share the single AHB2 bit 13 gate, so enabling or
  // resetting it affects all three.
  const clock_gate adc_gate = rcc.gate(kAhb2enr, kAhb2rstr, 13);
  map(adc12.adc1, 0x50000000u, 0x100, adc_gate);
  map(adc12.adc2, 0x50000100u, 0x100, adc_gate);
  map(adc12, 0x50000300u, 0x100, adc_gate);
  map(dma1, 0x40020000u, 0x400, rcc.gate(kAhb1enr, kAhb1rstr, 0));
  map(dmamux1, 0x40020800u, 0x400, rcc.gate(kAhb1enr, kAhb1rstr, 2));
  map(dbgmcu, ::stm32g431::DBGMCU.address, 0x400);
  // TIM1's TRGO2 starts the hardware-triggered ADC conversions. The ADC pair's DMA request enters
  // DMAMUX1 as request `DMAMUX_REQ_ADC1`.
  tim1.on_trgo2 = [this] { adc12.tim1_trgo2(); };
  adc12.on_dma_request = [this] { dmamux1.request(::stm32g431::DMAMUX_REQ_ADC1); };
  core.set_vectors({STM32G431_VECTOR_SLOTS});
}

stm32_gpio& stm32g431::gpio(char port) {
  switch (port) {
    case 'A': return gpioa;
    case 'B': return gpiob;
    case 'C': return gpioc;
    case 'F': return gpiof;
    // Any letter other than A, B, C or F faults, including D and E.
    default: fault(std::string("no GPIO port ") + port);
  }
}

void stm32g431::halted_for(cycles wall) {
  namespace dev = ::stm32g431;
  // The freeze bits are read straight from DBGMCU's stored registers; a clear bit lets the timer
  // count the halted wall time.
  if ((dbgmcu.at(offsetof(dev::dbgmcu_regs, APB1FZR1)) & dev::DBGMCU_APB1FZR1_DBG_TIM2_STOP) == 0u) {
    tim2.skip(wall);
  }
  if ((dbgmcu.at(offsetof(dev::dbgmcu_regs, APB2FZR)) & dev::DBGMCU_APB2FZR_DBG_TIM1_STOP) == 0u) {
    tim1.skip(wall);
  }
}

}  // namespace sim
