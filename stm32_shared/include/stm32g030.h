// STM32G030 peripheral registers at their bus addresses, named as in the
// reference manual (RM0454): blocks RCC, GPIOA..C, SYSCFG, EXTI, USART2, I2C1,
// ADC and its common CCR, TIM1, TIM14, FLASH, PWR, and the factory
// calibration half-words. Bits are `<BLOCK>_<REGISTER>_<FIELD>`; a field of
// several bits has `_Pos` and `_Msk`.
//
// Access only through mmio (see mmio.h): mmio::write(GPIOA->BSRR, ...).
#ifndef STM32_SHARED_STM32G030_H
#define STM32_SHARED_STM32G030_H

#include <stddef.h>
#include <stdint.h>

#include "stm32_shared/include/cortex_m.h"
#include "stm32_shared/include/mmio.h"
#include "stm32_shared/include/stm32_gpio.h"

namespace stm32g030 {

using namespace stm32gpio;

using mmio::ro16;
using mmio::ro32;
using mmio::rw32;
using mmio::wo32;

// Interrupt numbers, and how many the NVIC has (the vector table's length).
constexpr uint32_t IRQ_COUNT = 32;
constexpr uint32_t EXTI0_1_IRQn = 5;
constexpr uint32_t EXTI2_3_IRQn = 6;
constexpr uint32_t EXTI4_15_IRQn = 7;
constexpr uint32_t ADC1_IRQn = 12;
constexpr uint32_t TIM1_BRK_UP_TRG_COM_IRQn = 13;
constexpr uint32_t TIM1_CC_IRQn = 14;
constexpr uint32_t TIM14_IRQn = 19;
constexpr uint32_t I2C1_IRQn = 23;
constexpr uint32_t USART2_IRQn = 28;
static_assert(USART2_IRQn < IRQ_COUNT, "interrupt numbers within the NVIC");

// Every handler a STM32G030 image may define, with its core exception or
// interrupt number: the one list of handler names. The start-up file builds
// its vector table from it, the simulator binds handlers by it, and
// cmake/check_vectors.cmake reads it to find each handler in its slot of the
// linked image (keep one entry per line, in this form).
#define STM32G030_HANDLERS(EXCEPTION, IRQ)                      \
  EXCEPTION(NMI_Handler, kNmiException)                         \
  EXCEPTION(HardFault_Handler, kHardFaultException)             \
  EXCEPTION(SVC_Handler, kSvcException)                         \
  EXCEPTION(PendSV_Handler, kPendSvException)                   \
  EXCEPTION(SysTick_Handler, kSysTickException)                 \
  IRQ(EXTI0_1_IRQHandler, EXTI0_1_IRQn)                         \
  IRQ(EXTI2_3_IRQHandler, EXTI2_3_IRQn)                         \
  IRQ(EXTI4_15_IRQHandler, EXTI4_15_IRQn)                       \
  IRQ(ADC1_IRQHandler, ADC1_IRQn)                               \
  IRQ(TIM1_BRK_UP_TRG_COM_IRQHandler, TIM1_BRK_UP_TRG_COM_IRQn) \
  IRQ(TIM1_CC_IRQHandler, TIM1_CC_IRQn)                         \
  IRQ(TIM14_IRQHandler, TIM14_IRQn)                             \
  IRQ(I2C1_IRQHandler, I2C1_IRQn)                               \
  IRQ(USART2_IRQHandler, USART2_IRQn)

// The list as `{exception number, handler},` initialisers of a vector
// table; the handlers must be declared where it expands.
#define STM32G030_IRQ_SLOT(handler, irqn) {::cortex_m::kFirstIrqException + ::stm32g030::irqn, handler},
#define STM32G030_VECTOR_SLOTS STM32G030_HANDLERS(CORTEX_M_EXCEPTION_SLOT, STM32G030_IRQ_SLOT)

constexpr unsigned NVIC_PRIO_BITS = 2;

// ---- RCC, 0x4002_1000 ----------------------------------------------------
struct rcc_regs {
  rw32 CR;       // 0x00
  rw32 ICSCR;    // 0x04
  rw32 CFGR;     // 0x08
  rw32 PLLCFGR;  // 0x0C
  uint32_t reserved0[2];
  rw32 CIER;      // 0x18
  ro32 CIFR;      // 0x1C
  wo32 CICR;      // 0x20
  rw32 IOPRSTR;   // 0x24
  rw32 AHBRSTR;   // 0x28
  rw32 APBRSTR1;  // 0x2C
  rw32 APBRSTR2;  // 0x30
  rw32 IOPENR;    // 0x34
  rw32 AHBENR;    // 0x38
  rw32 APBENR1;   // 0x3C
  rw32 APBENR2;   // 0x40
  uint32_t reserved1[4];
  rw32 CCIPR;  // 0x54
  uint32_t reserved2;
  rw32 BDCR;  // 0x5C
  rw32 CSR;   // 0x60
};
inline constexpr mmio::at<rcc_regs, 0x40021000u> RCC{};

constexpr uint32_t RCC_CR_HSION = 1u << 8;
constexpr uint32_t RCC_CR_HSIRDY = 1u << 10;
constexpr uint32_t RCC_CR_HSIDIV_Pos = 11;
constexpr uint32_t RCC_CR_HSIDIV_Msk = 0x7u << RCC_CR_HSIDIV_Pos;
constexpr uint32_t RCC_CFGR_SW_Msk = 0x7u << 0;
constexpr uint32_t RCC_CFGR_SWS_Msk = 0x7u << 3;
constexpr uint32_t RCC_CFGR_HPRE_Msk = 0xFu << 8;
constexpr uint32_t RCC_CFGR_PPRE_Msk = 0x7u << 12;
constexpr uint32_t RCC_IOPRSTR_GPIOARST = 1u << 0;
constexpr uint32_t RCC_IOPRSTR_GPIOBRST = 1u << 1;
constexpr uint32_t RCC_IOPRSTR_GPIOCRST = 1u << 2;
constexpr uint32_t RCC_APBRSTR1_USART2RST = 1u << 17;
constexpr uint32_t RCC_APBRSTR1_I2C1RST = 1u << 21;
constexpr uint32_t RCC_APBRSTR2_SYSCFGRST = 1u << 0;
constexpr uint32_t RCC_APBRSTR2_TIM1RST = 1u << 11;
constexpr uint32_t RCC_APBRSTR2_TIM14RST = 1u << 15;
constexpr uint32_t RCC_APBRSTR2_ADCRST = 1u << 20;
constexpr uint32_t RCC_IOPENR_GPIOAEN = 1u << 0;
constexpr uint32_t RCC_IOPENR_GPIOBEN = 1u << 1;
constexpr uint32_t RCC_IOPENR_GPIOCEN = 1u << 2;
constexpr uint32_t RCC_APBENR1_USART2EN = 1u << 17;
constexpr uint32_t RCC_APBENR1_I2C1EN = 1u << 21;
constexpr uint32_t RCC_APBENR1_PWREN = 1u << 28;
constexpr uint32_t RCC_APBENR2_SYSCFGEN = 1u << 0;
constexpr uint32_t RCC_APBENR2_TIM1EN = 1u << 11;
constexpr uint32_t RCC_APBENR2_TIM14EN = 1u << 15;
constexpr uint32_t RCC_APBENR2_ADCEN = 1u << 20;
constexpr uint32_t RCC_CCIPR_I2C1SEL_Pos = 12;
constexpr uint32_t RCC_CCIPR_I2C1SEL_Msk = 0x3u << RCC_CCIPR_I2C1SEL_Pos;
constexpr uint32_t RCC_BDCR_LSEON = 1u << 0;
constexpr uint32_t RCC_BDCR_LSERDY = 1u << 1;
constexpr uint32_t RCC_BDCR_LSEBYP = 1u << 2;

// ---- GPIOA..GPIOC, on the IOPORT bus (layout in stm32_gpio.h) -----------
inline constexpr mmio::at<gpio_regs, 0x50000000u> GPIOA{};
inline constexpr mmio::at<gpio_regs, 0x50000400u> GPIOB{};
inline constexpr mmio::at<gpio_regs, 0x50000800u> GPIOC{};

// ---- SYSCFG, 0x4001_0000 -------------------------------------------------
struct syscfg_regs {
  rw32 CFGR1;  // 0x00
};
inline constexpr mmio::at<syscfg_regs, 0x40010000u> SYSCFG{};

constexpr uint32_t SYSCFG_CFGR1_PA11_RMP = 1u << 3;
constexpr uint32_t SYSCFG_CFGR1_PA12_RMP = 1u << 4;

// ---- EXTI, 0x4002_1800 ---------------------------------------------------
struct exti_regs {
  rw32 RTSR1;  // 0x00
  rw32 FTSR1;  // 0x04
  uint32_t reserved0;
  rw32 RPR1;  // 0x0C
  rw32 FPR1;  // 0x10
  uint32_t reserved1[19];
  rw32 EXTICR[4];  // 0x60
  uint32_t reserved2[4];
  rw32 IMR1;  // 0x80
};
inline constexpr mmio::at<exti_regs, 0x40021800u> EXTI{};

// Port codes of the EXTICR line fields (8 bits per line).
constexpr uint32_t EXTI_PORT_A = 0u;
constexpr uint32_t EXTI_PORT_B = 1u;
constexpr uint32_t EXTI_PORT_C = 2u;

// ---- USART2, 0x4000_4400 -------------------------------------------------
struct usart_regs {
  rw32 CR1;    // 0x00
  rw32 CR2;    // 0x04
  rw32 CR3;    // 0x08
  rw32 BRR;    // 0x0C
  rw32 GTPR;   // 0x10
  rw32 RTOR;   // 0x14
  wo32 RQR;    // 0x18
  ro32 ISR;    // 0x1C
  wo32 ICR;    // 0x20
  ro32 RDR;    // 0x24
  rw32 TDR;    // 0x28
  rw32 PRESC;  // 0x2C
};
inline constexpr mmio::at<usart_regs, 0x40004400u> USART2{};

constexpr uint32_t USART_CR1_UE = 1u << 0;
constexpr uint32_t USART_CR1_RE = 1u << 2;
constexpr uint32_t USART_CR1_TE = 1u << 3;
constexpr uint32_t USART_CR1_RXNEIE = 1u << 5;
constexpr uint32_t USART_CR1_TCIE = 1u << 6;
constexpr uint32_t USART_CR1_TXEIE = 1u << 7;
constexpr uint32_t USART_CR3_EIE = 1u << 0;
constexpr uint32_t USART_BRR_Msk = 0xFFFFu;
constexpr uint32_t USART_ISR_PE = 1u << 0;
constexpr uint32_t USART_ISR_FE = 1u << 1;
constexpr uint32_t USART_ISR_NE = 1u << 2;
constexpr uint32_t USART_ISR_ORE = 1u << 3;
constexpr uint32_t USART_ISR_RXNE = 1u << 5;
constexpr uint32_t USART_ISR_TC = 1u << 6;
constexpr uint32_t USART_ISR_TXE = 1u << 7;
constexpr uint32_t USART_ICR_PECF = 1u << 0;
constexpr uint32_t USART_ICR_FECF = 1u << 1;
constexpr uint32_t USART_ICR_NECF = 1u << 2;
constexpr uint32_t USART_ICR_ORECF = 1u << 3;
constexpr uint32_t USART_ICR_IDLECF = 1u << 4;
constexpr uint32_t USART_ICR_TCCF = 1u << 6;

// ---- I2C1, 0x4000_5400 ---------------------------------------------------
struct i2c_regs {
  rw32 CR1;       // 0x00
  rw32 CR2;       // 0x04
  rw32 OAR1;      // 0x08
  rw32 OAR2;      // 0x0C
  rw32 TIMINGR;   // 0x10
  rw32 TIMEOUTR;  // 0x14
  rw32 ISR;       // 0x18 (TXE and TXIS are writable)
  wo32 ICR;       // 0x1C
  ro32 PECR;      // 0x20
  ro32 RXDR;      // 0x24
  rw32 TXDR;      // 0x28
};
inline constexpr mmio::at<i2c_regs, 0x40005400u> I2C1{};

constexpr uint32_t I2C_CR1_PE = 1u << 0;
constexpr uint32_t I2C_CR2_SADD_Pos = 0;
constexpr uint32_t I2C_CR2_RD_WRN = 1u << 10;
constexpr uint32_t I2C_CR2_START = 1u << 13;
constexpr uint32_t I2C_CR2_STOP = 1u << 14;
constexpr uint32_t I2C_CR2_NBYTES_Pos = 16;
constexpr uint32_t I2C_CR2_NBYTES_Msk = 0xFFu << I2C_CR2_NBYTES_Pos;
constexpr uint32_t I2C_CR2_RELOAD = 1u << 24;
constexpr uint32_t I2C_CR2_AUTOEND = 1u << 25;
constexpr uint32_t I2C_ISR_TXE = 1u << 0;
constexpr uint32_t I2C_ISR_TXIS = 1u << 1;
constexpr uint32_t I2C_ISR_RXNE = 1u << 2;
constexpr uint32_t I2C_ISR_NACKF = 1u << 4;
constexpr uint32_t I2C_ISR_STOPF = 1u << 5;
constexpr uint32_t I2C_ISR_TC = 1u << 6;
constexpr uint32_t I2C_ISR_TCR = 1u << 7;
constexpr uint32_t I2C_ISR_BERR = 1u << 8;
constexpr uint32_t I2C_ISR_ARLO = 1u << 9;
constexpr uint32_t I2C_ISR_OVR = 1u << 10;
constexpr uint32_t I2C_ISR_TIMEOUT = 1u << 12;
constexpr uint32_t I2C_ISR_BUSY = 1u << 15;
constexpr uint32_t I2C_ICR_ADDRCF = 1u << 3;
constexpr uint32_t I2C_ICR_NACKCF = 1u << 4;
constexpr uint32_t I2C_ICR_STOPCF = 1u << 5;
constexpr uint32_t I2C_ICR_BERRCF = 1u << 8;
constexpr uint32_t I2C_ICR_ARLOCF = 1u << 9;
constexpr uint32_t I2C_ICR_OVRCF = 1u << 10;
constexpr uint32_t I2C_ICR_TIMOUTCF = 1u << 12;

// ---- ADC, 0x4001_2400, with its common CCR at 0x4001_2708 ---------------
struct adc_regs {
  rw32 ISR;    // 0x00
  rw32 IER;    // 0x04
  rw32 CR;     // 0x08
  rw32 CFGR1;  // 0x0C
  rw32 CFGR2;  // 0x10
  rw32 SMPR;   // 0x14
  uint32_t reserved0[2];
  rw32 AWD1TR;  // 0x20
  rw32 AWD2TR;  // 0x24
  rw32 CHSELR;  // 0x28
  rw32 AWD3TR;  // 0x2C
  uint32_t reserved1[4];
  ro32 DR;  // 0x40
  uint32_t reserved2[23];
  rw32 AWD2CR;  // 0xA0
  rw32 AWD3CR;  // 0xA4
  uint32_t reserved3[3];
  rw32 CALFACT;  // 0xB4
  uint32_t reserved4[148];
  rw32 CCR;  // 0x308
};
inline constexpr mmio::at<adc_regs, 0x40012400u> ADC{};

constexpr uint32_t ADC_ISR_ADRDY = 1u << 0;
constexpr uint32_t ADC_ISR_EOC = 1u << 2;
constexpr uint32_t ADC_ISR_EOS = 1u << 3;
constexpr uint32_t ADC_ISR_OVR = 1u << 4;
constexpr uint32_t ADC_ISR_EOCAL = 1u << 11;
constexpr uint32_t ADC_ISR_CCRDY = 1u << 13;
constexpr uint32_t ADC_CR_ADEN = 1u << 0;
constexpr uint32_t ADC_CR_ADDIS = 1u << 1;
constexpr uint32_t ADC_CR_ADSTART = 1u << 2;
constexpr uint32_t ADC_CR_ADSTP = 1u << 4;
constexpr uint32_t ADC_CR_ADVREGEN = 1u << 28;
constexpr uint32_t ADC_CR_ADCAL = 1u << 31;
constexpr uint32_t ADC_CFGR1_DMAEN = 1u << 0;
constexpr uint32_t ADC_CFGR1_SCANDIR = 1u << 2;
constexpr uint32_t ADC_CFGR1_RES_Msk = 0x3u << 3;
constexpr uint32_t ADC_CFGR1_ALIGN = 1u << 5;
constexpr uint32_t ADC_CFGR1_CONT = 1u << 13;
constexpr uint32_t ADC_CFGR1_CHSELRMOD = 1u << 21;
constexpr uint32_t ADC_CFGR2_CKMODE_Pos = 30;
constexpr uint32_t ADC_CFGR2_CKMODE_Msk = 0x3u << ADC_CFGR2_CKMODE_Pos;
constexpr uint32_t ADC_CCR_PRESC_Pos = 18;
constexpr uint32_t ADC_CCR_PRESC_Msk = 0xFu << ADC_CCR_PRESC_Pos;
constexpr uint32_t ADC_CCR_VREFEN = 1u << 22;
constexpr uint32_t ADC_CCR_TSEN = 1u << 23;

// ---- TIM1 and TIM14 (TIM14 implements a subset), 0x4001_2C00 / 0x4000_2000
struct tim_regs {
  rw32 CR1;    // 0x00
  rw32 CR2;    // 0x04
  rw32 SMCR;   // 0x08
  rw32 DIER;   // 0x0C
  rw32 SR;     // 0x10
  wo32 EGR;    // 0x14
  rw32 CCMR1;  // 0x18
  rw32 CCMR2;  // 0x1C
  rw32 CCER;   // 0x20
  rw32 CNT;    // 0x24
  rw32 PSC;    // 0x28
  rw32 ARR;    // 0x2C
  rw32 RCR;    // 0x30
  rw32 CCR1;   // 0x34
  rw32 CCR2;   // 0x38
  rw32 CCR3;   // 0x3C
  rw32 CCR4;   // 0x40
  rw32 BDTR;   // 0x44
  rw32 DCR;    // 0x48
  rw32 DMAR;   // 0x4C
  rw32 OR1;    // 0x50
  rw32 CCMR3;  // 0x54
  rw32 CCR5;   // 0x58
  rw32 CCR6;   // 0x5C
  rw32 AF1;    // 0x60
  rw32 AF2;    // 0x64
  rw32 TISEL;  // 0x68
};
inline constexpr mmio::at<tim_regs, 0x40012C00u> TIM1{};
inline constexpr mmio::at<tim_regs, 0x40002000u> TIM14{};

constexpr uint32_t TIM_CR1_CEN = 1u << 0;
constexpr uint32_t TIM_CR1_ARPE = 1u << 7;
constexpr uint32_t TIM_CR2_MMS_Pos = 4;
constexpr uint32_t TIM_CR2_MMS_Msk = 0x7u << TIM_CR2_MMS_Pos;
constexpr uint32_t TIM_CR2_MMS2_Pos = 20;
constexpr uint32_t TIM_CR2_MMS2_Msk = 0xFu << TIM_CR2_MMS2_Pos;
constexpr uint32_t TIM_DIER_UIE = 1u << 0;
constexpr uint32_t TIM_SR_UIF = 1u << 0;
constexpr uint32_t TIM_EGR_UG = 1u << 0;
constexpr uint32_t TIM_CCMR1_CC1S_Msk = 0x3u << 0;
constexpr uint32_t TIM_CCMR1_OC1PE = 1u << 3;
constexpr uint32_t TIM_CCMR1_OC1M_Pos = 4;
constexpr uint32_t TIM_CCMR1_OC1M_Msk = (0x7u << TIM_CCMR1_OC1M_Pos) | (1u << 16);
constexpr uint32_t TIM_CCER_CC1E = 1u << 0;
constexpr uint32_t TIM_CCER_CC1P = 1u << 1;
constexpr uint32_t TIM_CCER_CC1NE = 1u << 2;
constexpr uint32_t TIM_BDTR_MOE = 1u << 15;

// ---- FLASH interface, 0x4002_2000 ----------------------------------------
struct flash_regs {
  rw32 ACR;  // 0x00
};
inline constexpr mmio::at<flash_regs, 0x40022000u> FLASH{};

constexpr uint32_t FLASH_ACR_LATENCY_Msk = 0x7u << 0;
constexpr uint32_t FLASH_ACR_PRFTEN = 1u << 8;
constexpr uint32_t FLASH_ACR_ICEN = 1u << 9;
constexpr uint32_t FLASH_ACR_ICRST = 1u << 11;

// ---- PWR, 0x4000_7000 ----------------------------------------------------
struct pwr_regs {
  rw32 CR1;  // 0x00
};
inline constexpr mmio::at<pwr_regs, 0x40007000u> PWR{};

constexpr uint32_t PWR_CR1_DBP = 1u << 8;

// ---- Factory calibration in system memory --------------------------------
struct calibration_regs {
  ro16 TS_CAL1;      // 0x1FFF_75A8, temperature sensor at 30 degC
  ro16 VREFINT_CAL;  // 0x1FFF_75AA, VREFINT code at VREF+ = 3.0 V
};
inline constexpr mmio::at<calibration_regs, 0x1FFF75A8u> CALIBRATION{};

constexpr uint32_t VREFINT_CAL_VREF_MV = 3000u;

// SysTick interrupting every `ticks` core clocks at the lowest priority;
// 1 (nothing written) when ticks - 1 does not fit the 24-bit reload, else 0.
inline uint32_t SysTick_Config(uint32_t ticks) {
  constexpr uint8_t kLowest = static_cast<uint8_t>(((1u << NVIC_PRIO_BITS) - 1u) << (8u - NVIC_PRIO_BITS));
  static_assert(kLowest == 0xC0u, "lowest of four priorities");
  if (ticks - 1u > cortex_m::SysTick_LOAD_RELOAD_Msk) {
    return 1u;
  }
  mmio::write(cortex_m::SysTick->LOAD, ticks - 1u);
  cortex_m::systick_set_priority(kLowest);
  mmio::write(cortex_m::SysTick->VAL, 0u);
  mmio::write(cortex_m::SysTick->CTRL,
              cortex_m::SysTick_CTRL_CLKSOURCE | cortex_m::SysTick_CTRL_TICKINT | cortex_m::SysTick_CTRL_ENABLE);
  return 0u;
}

static_assert(offsetof(rcc_regs, IOPENR) == 0x34 && offsetof(rcc_regs, CCIPR) == 0x54 &&
                  offsetof(rcc_regs, BDCR) == 0x5C && offsetof(rcc_regs, CSR) == 0x60,
              "RCC layout");
static_assert(offsetof(exti_regs, EXTICR) == 0x60 && offsetof(exti_regs, IMR1) == 0x80, "EXTI layout");
static_assert(offsetof(usart_regs, ISR) == 0x1C && offsetof(usart_regs, PRESC) == 0x2C, "USART layout");
static_assert(offsetof(i2c_regs, TXDR) == 0x28, "I2C layout");
static_assert(offsetof(adc_regs, CHSELR) == 0x28 && offsetof(adc_regs, DR) == 0x40 &&
                  offsetof(adc_regs, AWD2CR) == 0xA0 && offsetof(adc_regs, CALFACT) == 0xB4 &&
                  offsetof(adc_regs, CCR) == 0x308,
              "ADC layout");
static_assert(offsetof(tim_regs, BDTR) == 0x44 && offsetof(tim_regs, CCR5) == 0x58 && offsetof(tim_regs, TISEL) == 0x68,
              "TIM layout");
static_assert(offsetof(calibration_regs, VREFINT_CAL) == 2, "calibration layout");

}  // namespace stm32g030

#endif
