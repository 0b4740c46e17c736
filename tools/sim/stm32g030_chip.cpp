/*
 * Assembles the simulated STM32G030 from its blocks and maps each one at its bus address. Every
 * interrupt handler in the chip's handler list is declared weak, so the vector table binds only
 * the handlers the test program links. The RCC model is the state that the other blocks share:
 * each gated block is mapped behind an enable/reset bit pair from `rcc.gate(...)`, and a write to
 * an RCC register hands its newly set bits to the machine's block reset. The factory calibration
 * half-words are served as read-only system memory, and the ADC takes its VREFINT code from there.
 */
#include "tools/sim/stm32g030_chip.h"

#include "stm32_shared/include/cortex_m.h"
#include "stm32_shared/include/stm32g030.h"

// The handlers of the STM32G030 handler list; those the test program links
// are bound into the vector table, the others stay empty (default handler).
extern "C" {
// A weak declaration lets the link succeed when the test defines no such handler; the undefined
// weak symbol then has a null address and its vector slot stays empty.
#define DECLARE_HANDLER(handler, number) void handler(void) __attribute__((weak));
STM32G030_HANDLERS(DECLARE_HANDLER, DECLARE_HANDLER)
#undef DECLARE_HANDLER
}

namespace sim {

namespace {

// RCC offsets.
constexpr uint32_t kCr = 0x00;
constexpr uint32_t kCfgr = 0x08;
// Each gate below pairs an enable register with the reset register of the same bus, indexed by the
// same bit.
constexpr uint32_t kIoprstr = 0x24;
constexpr uint32_t kApbrstr1 = 0x2C;
constexpr uint32_t kApbrstr2 = 0x30;
constexpr uint32_t kIopenr = 0x34;
constexpr uint32_t kApbenr1 = 0x3C;
constexpr uint32_t kApbenr2 = 0x40;

// HSIRDY is not writable (bit 10 is outside CR's write mask); `read_value` derives it from HSION
// on every read, with no settling delay.
constexpr uint32_t kHsion = 1u << 8;
constexpr uint32_t kHsirdy = 1u << 10;

// The two half-words are adjacent, so a word read at `kTsCal1` covers both.
constexpr uint32_t kTsCal1 = 0xA8;
constexpr uint32_t kVrefintCal = 0xAA;

}  // namespace

// Each entry gives offset, name, reset value and the mask of bits firmware may write. A zero mask,
// as for CIFR, CICR and BDCR, leaves the register unchanged by firmware writes. CR resets with
// HSION and HSIRDY both set.
stm32g030_rcc::stm32g030_rcc(machine& m)
    : register_file(m, "RCC",
                    {
                        {0x00, "CR", 0x00000500u, 0x010D3B00u},
                        {0x04, "ICSCR", 0x00004000u, 0x00007F00u},
                        {0x08, "CFGR", 0x00000000u, 0xFFFFFFC7u},
                        {0x0C, "PLLCFGR", 0x00001000u, 0xFFFFFFFFu},
                        {0x18, "CIER", 0, 0x0000007Fu},
                        {0x1C, "CIFR", 0, 0},
                        {0x20, "CICR", 0, 0},
                        {kIoprstr, "IOPRSTR", 0, 0x0000002Fu},
                        {0x28, "AHBRSTR", 0, 0x00001101u},
                        {kApbrstr1, "APBRSTR1", 0, 0xFFFFFFFFu},
                        {kApbrstr2, "APBRSTR2", 0, 0xFFFFFFFFu},
                        {kIopenr, "IOPENR", 0, 0x0000002Fu},
                        {0x38, "AHBENR", 0x00000100u, 0x00001101u},
                        {kApbenr1, "APBENR1", 0, 0xFFFFFFFFu},
                        {kApbenr2, "APBENR2", 0, 0xFFFFFFFFu},
                        {0x54, "CCIPR", 0, 0xFFFFFFFFu},
                        {0x5C, "BDCR", 0, 0},
                        {0x60, "CSR", 0, 0x00800001u},
                    }) {}

// Only a reset register holds a block's reset bit, so a write of any other
// register resets nothing.
void stm32g030_rcc::written(uint32_t offset, uint32_t old) { m_.reset_blocks(&at(offset), at(offset) & ~old); }

// SWS (CFGR bits 3..5) mirrors SW (bits 0..2) with no delay. For example, stored CFGR 0x2 reads
// back as 0x12.
uint32_t stm32g030_rcc::read_value(uint32_t offset) {
  uint32_t v = at(offset);
  if (offset == kCr) {
    v = (v & ~kHsirdy) | ((v & kHsion) != 0u ? kHsirdy : 0u);
  } else if (offset == kCfgr) {
    v = (v & ~0x38u) | ((v & 0x7u) << 3);
  }
  return v;
}

calibration_memory::calibration_memory(machine& m, uint16_t ts, uint16_t vrefint)
    : device(m, "SYSMEM"), ts_cal1(ts), vrefint_cal(vrefint) {}

std::string calibration_memory::register_name(uint32_t offset) const {
  return offset == kTsCal1 ? "TS_CAL1" : offset == kVrefintCal ? "VREFINT_CAL" : "";
}

// With the default options, a word read returns 1037 | 1654 << 16: TS_CAL1 in the low half and
// VREFINT_CAL in the high half.
uint32_t calibration_memory::read(uint32_t offset, unsigned width) {
  if (offset == kTsCal1 && width == 4u) {
    return ts_cal1 | static_cast<uint32_t>(vrefint_cal) << 16;
  }
  if (width == 2u && offset == kTsCal1) {
    return ts_cal1;
  }
  if (width == 2u && offset == kVrefintCal) {
    return vrefint_cal;
  }
  // Any other offset, or a byte access, faults.
  fault("read of system memory at +" + hex32(offset) + ", which the model does not hold");
}

void calibration_memory::write(uint32_t offset, unsigned width, uint32_t value) {
  (void)width, (void)value;
  fault("write to read-only system memory at +" + hex32(offset));
}

namespace {
stm32_gpio::reset_values port_a() { return {0xEBFFFFFFu, 0x0C000000u, 0x24000000u}; }
stm32_gpio::reset_values port_bc() { return {0xFFFFFFFFu, 0u, 0u}; }
}  // namespace

// The default options give VREFINT_CAL 1654 and TS_CAL1 1037.
stm32g030::stm32g030() : stm32g030(options{}) {}

// Members are built in declaration order, so `gpioa`, `gpiob` and `calibration` already exist when
// `usart2`, `i2c1` and `adc` take pointers to them or read from them.
stm32g030::stm32g030(const options& o)
    : machine(kCoreHz),
      core(*this, core_config{true, ::stm32g030::IRQ_COUNT, ::stm32g030::NVIC_PRIO_BITS, 0x410CC601u}),
      rcc(*this),
      gpioa(*this, "GPIOA", port_a()),
      gpiob(*this, "GPIOB", port_bc()),
      gpioc(*this, "GPIOC", port_bc()),
      syscfg(*this, "SYSCFG", {{0x00, "CFGR1", 0, 0xFFFFFFFFu}}),
      exti(*this, core),
      usart2(*this, "USART2", core, ::stm32g030::USART2_IRQn, {&gpioa, 2, 1}, {&gpioa, 3, 1}),
      tim1(*this, "TIM1", true),
      tim14(*this, "TIM14", false),
      i2c1(*this, "I2C1", {&gpiob, 6, 6}, {&gpiob, 7, 6}),
      calibration(*this, o.ts_cal1, o.vrefint_cal),
      adc(*this, "ADC", core, ::stm32g030::ADC1_IRQn, calibration.vrefint_cal) {
  // The core is attached as the interrupt controller before anything is mapped; `exti`, `usart2`
  // and `adc` raise their interrupts through it.
  attach_interrupt_controller(core);
  map(core, cortex_m_core::kBase, cortex_m_core::kSize);
  map(rcc, 0x40021000u, 0x400);
  // GPIO ports A to C are gated by IOPENR/IOPRSTR bits 0 to 2.
  map(gpioa, 0x50000000u, 0x400, rcc.gate(kIopenr, kIoprstr, 0));
  map(gpiob, 0x50000400u, 0x400, rcc.gate(kIopenr, kIoprstr, 1));
  map(gpioc, 0x50000800u, 0x400, rcc.gate(kIopenr, kIoprstr, 2));
  map(syscfg, 0x40010000u, 0x400, rcc.gate(kApbenr2, kApbrstr2, 0));
  // EXTI, like the core, the RCC and calibration memory, is mapped without a gate, so it stays
  // reachable whatever the RCC holds.
  map(exti, 0x40021800u, 0x400);
  map(usart2, 0x40004400u, 0x400, rcc.gate(kApbenr1, kApbrstr1, 17));
  map(tim1, 0x40012C00u, 0x400, rcc.gate(kApbenr2, kApbrstr2, 11));
  map(tim14, 0x40002000u, 0x400, rcc.gate(kApbenr2, kApbrstr2, 15));
  map(i2c1, 0x40005400u, 0x400, rcc.gate(kApbenr1, kApbrstr1, 21));
  map(calibration, 0x1FFF7500u, 0x100);
  map(adc, 0x40012400u, 0x400, rcc.gate(kApbenr2, kApbrstr2, 20));
  // The vector slots pick up the weak handlers declared at the top; unlinked handlers leave their
  // slots empty.
  core.set_vectors({STM32G030_VECTOR_SLOTS});
}

stm32_gpio& stm32g030::gpio(char port) {
  switch (port) {
    case 'A': return gpioa;
    case 'B': return gpiob;
    case 'C': return gpioc;
    // Any letter other than A, B or C faults.
    default: fault(std::string("no GPIO port ") + port);
  }
}

}  // namespace sim
