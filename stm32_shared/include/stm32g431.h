// STM32G431 peripheral registers at their bus addresses, named as in the
// reference manual (RM0440): blocks RCC, PWR, FLASH, GPIOA/B/C/F, TIM1, TIM2,
// SPI2, ADC1, ADC2 and their common block, DMA1, DMAMUX1, and DBGMCU, which
// only a debugger writes. Bits are
// `<BLOCK>_<REGISTER>_<FIELD>`; a field of several bits has `_Pos` and `_Msk`.
//
// Access only through mmio (see mmio.h): mmio::write(GPIOA->BSRR, ...).
#ifndef STM32_SHARED_STM32G431_H
#define STM32_SHARED_STM32G431_H

#include <stddef.h>
#include <stdint.h>

#include "stm32_shared/include/cortex_m.h"
#include "stm32_shared/include/mmio.h"
#include "stm32_shared/include/stm32_gpio.h"

namespace stm32g431 {

using namespace stm32gpio;
using mmio::ro32;
using mmio::rw16;
using mmio::rw32;
using mmio::wo32;

// Interrupt numbers of the handlers listed below, and how many
// the NVIC has (the vector table's length; FMAC, 101, is the highest).
constexpr uint32_t IRQ_COUNT = 102;
constexpr uint32_t EXTI0_IRQn = 6;
constexpr uint32_t DMA1_Channel1_IRQn = 11;
constexpr uint32_t DMA1_Channel2_IRQn = 12;
constexpr uint32_t DMA1_Channel3_IRQn = 13;
constexpr uint32_t DMA1_Channel4_IRQn = 14;
constexpr uint32_t DMA1_Channel5_IRQn = 15;
constexpr uint32_t DMA1_Channel6_IRQn = 16;
constexpr uint32_t ADC1_2_IRQn = 18;
constexpr uint32_t TIM1_BRK_TIM15_IRQn = 24;
constexpr uint32_t TIM1_UP_TIM16_IRQn = 25;
constexpr uint32_t TIM1_TRG_COM_TIM17_IRQn = 26;
constexpr uint32_t TIM1_CC_IRQn = 27;
constexpr uint32_t TIM2_IRQn = 28;
constexpr uint32_t SPI2_IRQn = 36;
constexpr uint32_t USART2_IRQn = 38;

// Every handler a STM32G431 image may define, with its core exception or
// interrupt number: the one list of handler names. The start-up file builds
// its vector table from it, the simulator binds handlers by it, and
// cmake/check_vectors.cmake reads it to find each handler in its slot of the
// linked image (keep one entry per line, in this form).
#define STM32G431_HANDLERS(EXCEPTION, IRQ)                    \
  EXCEPTION(NMI_Handler, kNmiException)                       \
  EXCEPTION(HardFault_Handler, kHardFaultException)           \
  EXCEPTION(MemManage_Handler, kMemManageException)           \
  EXCEPTION(BusFault_Handler, kBusFaultException)             \
  EXCEPTION(UsageFault_Handler, kUsageFaultException)         \
  EXCEPTION(SVC_Handler, kSvcException)                       \
  EXCEPTION(DebugMon_Handler, kDebugMonException)             \
  EXCEPTION(PendSV_Handler, kPendSvException)                 \
  EXCEPTION(SysTick_Handler, kSysTickException)               \
  IRQ(EXTI0_IRQHandler, EXTI0_IRQn)                           \
  IRQ(DMA1_Channel1_IRQHandler, DMA1_Channel1_IRQn)           \
  IRQ(DMA1_Channel2_IRQHandler, DMA1_Channel2_IRQn)           \
  IRQ(DMA1_Channel3_IRQHandler, DMA1_Channel3_IRQn)           \
  IRQ(DMA1_Channel4_IRQHandler, DMA1_Channel4_IRQn)           \
  IRQ(DMA1_Channel5_IRQHandler, DMA1_Channel5_IRQn)           \
  IRQ(DMA1_Channel6_IRQHandler, DMA1_Channel6_IRQn)           \
  IRQ(ADC1_2_IRQHandler, ADC1_2_IRQn)                         \
  IRQ(TIM1_BRK_TIM15_IRQHandler, TIM1_BRK_TIM15_IRQn)         \
  IRQ(TIM1_UP_TIM16_IRQHandler, TIM1_UP_TIM16_IRQn)           \
  IRQ(TIM1_TRG_COM_TIM17_IRQHandler, TIM1_TRG_COM_TIM17_IRQn) \
  IRQ(TIM1_CC_IRQHandler, TIM1_CC_IRQn)                       \
  IRQ(TIM2_IRQHandler, TIM2_IRQn)                             \
  IRQ(SPI2_IRQHandler, SPI2_IRQn)                             \
  IRQ(USART2_IRQHandler, USART2_IRQn)

// The list as `{exception number, handler},` initialisers of a vector
// table; the handlers must be declared where it expands.
#define STM32G431_IRQ_SLOT(handler, irqn) {::cortex_m::kFirstIrqException + ::stm32g431::irqn, handler},
#define STM32G431_VECTOR_SLOTS STM32G431_HANDLERS(CORTEX_M_EXCEPTION_SLOT, STM32G431_IRQ_SLOT)

constexpr unsigned NVIC_PRIO_BITS = 4;

// ---- Memory ----------------------------------------------------------------
// SRAM1 (16 KiB) and SRAM2 (6 KiB) from 0x2000_0000. The 10 KiB CCM SRAM sits
// on the core's instruction and data buses at 0x1000_0000, where code runs
// with no wait state; the system bus sees the same memory at 0x2000_5800,
// right behind SRAM2. The linker script (stm32g431.ld) lays the image out
// on these.
constexpr uint32_t SRAM_BASE = 0x20000000u;
constexpr uint32_t SRAM_SIZE = 0x5800u;
constexpr uint32_t CCMSRAM_BASE = 0x10000000u;
constexpr uint32_t CCMSRAM_ALIAS = 0x20005800u;
constexpr uint32_t CCMSRAM_SIZE = 0x2800u;
static_assert(CCMSRAM_ALIAS == SRAM_BASE + SRAM_SIZE, "the CCM SRAM's alias follows SRAM2");

// ---- RCC, 0x4002_1000 ----------------------------------------------------
struct rcc_regs {
  rw32 CR;       // 0x00
  rw32 ICSCR;    // 0x04
  rw32 CFGR;     // 0x08
  rw32 PLLCFGR;  // 0x0C
  uint32_t reserved0[2];
  rw32 CIER;  // 0x18
  ro32 CIFR;  // 0x1C
  wo32 CICR;  // 0x20
  uint32_t reserved1;
  rw32 AHB1RSTR;  // 0x28
  rw32 AHB2RSTR;  // 0x2C
  rw32 AHB3RSTR;  // 0x30
  uint32_t reserved2;
  rw32 APB1RSTR1;  // 0x38
  rw32 APB1RSTR2;  // 0x3C
  rw32 APB2RSTR;   // 0x40
  uint32_t reserved3;
  rw32 AHB1ENR;  // 0x48
  rw32 AHB2ENR;  // 0x4C
  rw32 AHB3ENR;  // 0x50
  uint32_t reserved4;
  rw32 APB1ENR1;  // 0x58
  rw32 APB1ENR2;  // 0x5C
  rw32 APB2ENR;   // 0x60
  uint32_t reserved5[9];
  rw32 CCIPR;  // 0x88
  uint32_t reserved6;
  rw32 BDCR;    // 0x90
  rw32 CSR;     // 0x94
  rw32 CRRCR;   // 0x98
  rw32 CCIPR2;  // 0x9C
};
inline constexpr mmio::at<rcc_regs, 0x40021000u> RCC{};

constexpr uint32_t RCC_CR_HSION = 1u << 8;
constexpr uint32_t RCC_CR_HSIRDY = 1u << 10;
constexpr uint32_t RCC_CR_HSEON = 1u << 16;
constexpr uint32_t RCC_CR_HSERDY = 1u << 17;
constexpr uint32_t RCC_CR_HSEBYP = 1u << 18;
constexpr uint32_t RCC_CR_PLLON = 1u << 24;
constexpr uint32_t RCC_CR_PLLRDY = 1u << 25;
constexpr uint32_t RCC_CFGR_SW_Pos = 0;
constexpr uint32_t RCC_CFGR_SW_Msk = 0x3u << RCC_CFGR_SW_Pos;
constexpr uint32_t RCC_CFGR_SWS_Pos = 2;
constexpr uint32_t RCC_CFGR_SWS_Msk = 0x3u << RCC_CFGR_SWS_Pos;
constexpr uint32_t RCC_CFGR_HPRE_Pos = 4;
constexpr uint32_t RCC_CFGR_HPRE_Msk = 0xFu << RCC_CFGR_HPRE_Pos;
constexpr uint32_t RCC_CFGR_PPRE1_Msk = 0x7u << 8;
constexpr uint32_t RCC_CFGR_PPRE2_Msk = 0x7u << 11;
constexpr uint32_t RCC_CFGR_SW_HSI16 = 1u;
constexpr uint32_t RCC_CFGR_SW_PLL = 3u;
constexpr uint32_t RCC_CFGR_HPRE_DIV2 = 8u;
constexpr uint32_t RCC_PLLCFGR_PLLSRC_HSI16 = 2u << 0;
constexpr uint32_t RCC_PLLCFGR_PLLM_Pos = 4;
constexpr uint32_t RCC_PLLCFGR_PLLN_Pos = 8;
constexpr uint32_t RCC_PLLCFGR_PLLREN = 1u << 24;
constexpr uint32_t RCC_PLLCFGR_PLLR_Pos = 25;
constexpr uint32_t RCC_AHB1ENR_DMA1EN = 1u << 0;
constexpr uint32_t RCC_AHB1ENR_DMA2EN = 1u << 1;
constexpr uint32_t RCC_AHB1ENR_DMAMUX1EN = 1u << 2;
constexpr uint32_t RCC_AHB1ENR_FLASHEN = 1u << 8;
constexpr uint32_t RCC_AHB1RSTR_DMA1RST = 1u << 0;
constexpr uint32_t RCC_AHB1RSTR_DMAMUX1RST = 1u << 2;
constexpr uint32_t RCC_BDCR_LSEON = 1u << 0;
constexpr uint32_t RCC_AHB2ENR_GPIOAEN = 1u << 0;
constexpr uint32_t RCC_AHB2ENR_GPIOBEN = 1u << 1;
constexpr uint32_t RCC_AHB2ENR_GPIOCEN = 1u << 2;
constexpr uint32_t RCC_AHB2ENR_GPIOFEN = 1u << 5;
constexpr uint32_t RCC_AHB2ENR_ADC12EN = 1u << 13;
constexpr uint32_t RCC_AHB2RSTR_GPIOARST = 1u << 0;
constexpr uint32_t RCC_AHB2RSTR_GPIOBRST = 1u << 1;
constexpr uint32_t RCC_AHB2RSTR_GPIOCRST = 1u << 2;
constexpr uint32_t RCC_AHB2RSTR_GPIOFRST = 1u << 5;
constexpr uint32_t RCC_AHB2RSTR_ADC12RST = 1u << 13;
constexpr uint32_t RCC_APB1ENR1_TIM2EN = 1u << 0;
constexpr uint32_t RCC_APB1ENR1_SPI2EN = 1u << 14;
constexpr uint32_t RCC_APB1ENR1_USART2EN = 1u << 17;
constexpr uint32_t RCC_APB1ENR1_PWREN = 1u << 28;
constexpr uint32_t RCC_APB1RSTR1_TIM2RST = 1u << 0;
constexpr uint32_t RCC_APB1RSTR1_SPI2RST = 1u << 14;
constexpr uint32_t RCC_APB1RSTR1_USART2RST = 1u << 17;
constexpr uint32_t RCC_APB1RSTR1_PWRRST = 1u << 28;
constexpr uint32_t RCC_APB2ENR_SYSCFGEN = 1u << 0;
constexpr uint32_t RCC_APB2ENR_TIM1EN = 1u << 11;
constexpr uint32_t RCC_APB2RSTR_SYSCFGRST = 1u << 0;
constexpr uint32_t RCC_APB2RSTR_TIM1RST = 1u << 11;

// ---- PWR, 0x4000_7000 ----------------------------------------------------
struct pwr_regs {
  rw32 CR1;  // 0x00
  rw32 CR2;  // 0x04
  rw32 CR3;  // 0x08
  rw32 CR4;  // 0x0C
  ro32 SR1;  // 0x10
  ro32 SR2;  // 0x14
  wo32 SCR;  // 0x18
  uint32_t reserved0[(0x80u - 0x1Cu) / 4u];
  rw32 CR5;  // 0x80
};
inline constexpr mmio::at<pwr_regs, 0x40007000u> PWR{};

constexpr uint32_t PWR_CR1_DBP = 1u << 8;
constexpr uint32_t PWR_CR1_VOS_Pos = 9;
constexpr uint32_t PWR_CR1_VOS_Msk = 0x3u << PWR_CR1_VOS_Pos;
constexpr uint32_t PWR_CR1_VOS_RANGE1 = 1u << PWR_CR1_VOS_Pos;
constexpr uint32_t PWR_CR1_LPR = 1u << 14;
constexpr uint32_t PWR_SR2_VOSF = 1u << 10;
constexpr uint32_t PWR_CR5_R1MODE = 1u << 8;

// ---- FLASH interface, 0x4002_2000 ----------------------------------------
struct flash_regs {
  rw32 ACR;  // 0x00
};
inline constexpr mmio::at<flash_regs, 0x40022000u> FLASH{};

constexpr uint32_t FLASH_ACR_LATENCY_Msk = 0xFu << 0;
constexpr uint32_t FLASH_ACR_PRFTEN = 1u << 8;

// ---- GPIOA/B/C/F, on AHB2 (layout in stm32_gpio.h) ------------------------
inline constexpr mmio::at<gpio_regs, 0x48000000u> GPIOA{};
inline constexpr mmio::at<gpio_regs, 0x48000400u> GPIOB{};
inline constexpr mmio::at<gpio_regs, 0x48000800u> GPIOC{};
inline constexpr mmio::at<gpio_regs, 0x48001400u> GPIOF{};

// ---- TIM1 and TIM2 (TIM2 implements a subset), 0x4001_2C00 / 0x4000_0000 --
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
  rw32 CCR5;   // 0x48
  rw32 CCR6;   // 0x4C
  rw32 CCMR3;  // 0x50
  rw32 DTR2;   // 0x54
  rw32 ECR;    // 0x58
  rw32 TISEL;  // 0x5C
  rw32 AF1;    // 0x60
  rw32 AF2;    // 0x64
  uint32_t reserved0[(0x3DCu - 0x68u) / 4u];
  rw32 DCR;   // 0x3DC
  rw32 DMAR;  // 0x3E0
};
inline constexpr mmio::at<tim_regs, 0x40012C00u> TIM1{};
inline constexpr mmio::at<tim_regs, 0x40000000u> TIM2{};

constexpr uint32_t TIM_CR1_CEN = 1u << 0;
constexpr uint32_t TIM_CR1_DIR = 1u << 4;
constexpr uint32_t TIM_CR1_CMS_Pos = 5;
constexpr uint32_t TIM_CR1_CMS_Msk = 0x3u << TIM_CR1_CMS_Pos;
constexpr uint32_t TIM_CR1_ARPE = 1u << 7;
constexpr uint32_t TIM_CR2_MMS2_Pos = 20;
constexpr uint32_t TIM_CR2_MMS2_Msk = 0xFu << TIM_CR2_MMS2_Pos;
constexpr uint32_t TIM_SR_UIF = 1u << 0;
constexpr uint32_t TIM_EGR_UG = 1u << 0;
constexpr uint32_t TIM_BDTR_MOE = 1u << 15;

// ---- SPI2, 0x4000_3800 ---------------------------------------------------
struct spi_regs {
  rw32 CR1;  // 0x00
  rw32 CR2;  // 0x04
  rw32 SR;   // 0x08
  rw16 DR;   // 0x0C, 16-bit frames: half-word access
  uint16_t reserved0;
  rw32 CRCPR;    // 0x10
  ro32 RXCRCR;   // 0x14
  ro32 TXCRCR;   // 0x18
  rw32 I2SCFGR;  // 0x1C
  rw32 I2SPR;    // 0x20
};
inline constexpr mmio::at<spi_regs, 0x40003800u> SPI2{};

constexpr uint32_t SPI_CR1_SPE = 1u << 6;
constexpr uint32_t SPI_SR_RXNE = 1u << 0;
constexpr uint32_t SPI_SR_TXE = 1u << 1;
constexpr uint32_t SPI_SR_BSY = 1u << 7;

// ---- ADC1, ADC2, 0x5000_0000 / 0x5000_0100; common block 0x5000_0300 ------
struct adc_regs {
  rw32 ISR;    // 0x00
  rw32 IER;    // 0x04
  rw32 CR;     // 0x08
  rw32 CFGR;   // 0x0C
  rw32 CFGR2;  // 0x10
  rw32 SMPR1;  // 0x14
  rw32 SMPR2;  // 0x18
  uint32_t reserved0;
  rw32 TR1;  // 0x20
  rw32 TR2;  // 0x24
  rw32 TR3;  // 0x28
  uint32_t reserved1;
  rw32 SQR1;  // 0x30
  rw32 SQR2;  // 0x34
  rw32 SQR3;  // 0x38
  rw32 SQR4;  // 0x3C
  ro32 DR;    // 0x40
  uint32_t reserved2[2];
  rw32 JSQR;  // 0x4C
  uint32_t reserved3[4];
  rw32 OFR[4];  // 0x60
  uint32_t reserved4[4];
  ro32 JDR[4];  // 0x80
  uint32_t reserved5[4];
  rw32 AWD2CR;  // 0xA0
  rw32 AWD3CR;  // 0xA4
  uint32_t reserved6[2];
  rw32 DIFSEL;   // 0xB0
  rw32 CALFACT;  // 0xB4
  uint32_t reserved7[2];
  rw32 GCOMP;  // 0xC0
};
inline constexpr mmio::at<adc_regs, 0x50000000u> ADC1{};
inline constexpr mmio::at<adc_regs, 0x50000100u> ADC2{};

struct adc_common_regs {
  ro32 CSR;  // 0x00
  uint32_t reserved0;
  rw32 CCR;  // 0x08
  ro32 CDR;  // 0x0C
};
inline constexpr mmio::at<adc_common_regs, 0x50000300u> ADC12_COMMON{};

constexpr uint32_t ADC_ISR_ADRDY = 1u << 0;
constexpr uint32_t ADC_ISR_EOSMP = 1u << 1;
constexpr uint32_t ADC_ISR_EOC = 1u << 2;
constexpr uint32_t ADC_ISR_EOS = 1u << 3;
constexpr uint32_t ADC_ISR_OVR = 1u << 4;
constexpr uint32_t ADC_CR_ADEN = 1u << 0;
constexpr uint32_t ADC_CR_ADDIS = 1u << 1;
constexpr uint32_t ADC_CR_ADSTART = 1u << 2;
constexpr uint32_t ADC_CR_JADSTART = 1u << 3;
constexpr uint32_t ADC_CR_ADSTP = 1u << 4;
constexpr uint32_t ADC_CR_JADSTP = 1u << 5;
constexpr uint32_t ADC_CR_ADVREGEN = 1u << 28;
constexpr uint32_t ADC_CR_DEEPPWD = 1u << 29;
constexpr uint32_t ADC_CR_ADCALDIF = 1u << 30;
constexpr uint32_t ADC_CR_ADCAL = 1u << 31;
constexpr uint32_t ADC_CFGR_DMAEN = 1u << 0;
constexpr uint32_t ADC_CFGR_EXTSEL_Pos = 5;
constexpr uint32_t ADC_CFGR_EXTSEL_Msk = 0x1Fu << ADC_CFGR_EXTSEL_Pos;
constexpr uint32_t ADC_CFGR_EXTEN_Pos = 10;
constexpr uint32_t ADC_CFGR_EXTEN_Msk = 0x3u << ADC_CFGR_EXTEN_Pos;
constexpr uint32_t ADC_SQR1_SQ1_Pos = 6;
constexpr uint32_t ADC_CCR_DUAL_Msk = 0x1Fu;
constexpr uint32_t ADC_CCR_DMACFG = 1u << 13;
constexpr uint32_t ADC_CCR_MDMA_Pos = 14;
constexpr uint32_t ADC_CCR_MDMA_Msk = 0x3u << ADC_CCR_MDMA_Pos;
constexpr uint32_t ADC_CCR_CKMODE_Pos = 16;
constexpr uint32_t ADC_CCR_CKMODE_Msk = 0x3u << ADC_CCR_CKMODE_Pos;
constexpr uint32_t ADC_CCR_PRESC_Msk = 0xFu << 18;

// ---- DMA1, 0x4002_0000; DMAMUX1, 0x4002_0800 ------------------------------
struct dma_channel_regs {
  rw32 CCR;    // +0x00
  rw32 CNDTR;  // +0x04
  rw32 CPAR;   // +0x08
  rw32 CMAR;   // +0x0C
  uint32_t reserved0;
};
struct dma_regs {
  ro32 ISR;                // 0x00
  wo32 IFCR;               // 0x04
  dma_channel_regs CH[6];  // channel n at 0x08 + 0x14 (n - 1)
};
inline constexpr mmio::at<dma_regs, 0x40020000u> DMA1{};

// DMA1 channels 1..6 use CCR[0..5]; DMA2 channels 1..6 use CCR[8..13].
struct dmamux_regs {
  rw32 CCR[16];  // 0x00
  uint32_t reserved0[16];
  ro32 CSR;  // 0x80
  wo32 CFR;  // 0x84
};
inline constexpr mmio::at<dmamux_regs, 0x40020800u> DMAMUX1{};

// DMA ISR and IFCR bits of channel n (1..6).
constexpr uint32_t DMA_ISR_GIF(uint32_t n) { return 1u << (4u * (n - 1u)); }
constexpr uint32_t DMA_ISR_TCIF(uint32_t n) { return 2u << (4u * (n - 1u)); }
constexpr uint32_t DMA_ISR_HTIF(uint32_t n) { return 4u << (4u * (n - 1u)); }
constexpr uint32_t DMA_ISR_TEIF(uint32_t n) { return 8u << (4u * (n - 1u)); }
constexpr uint32_t DMA_CCR_EN = 1u << 0;
constexpr uint32_t DMA_CCR_TCIE = 1u << 1;
constexpr uint32_t DMA_CCR_HTIE = 1u << 2;
constexpr uint32_t DMA_CCR_TEIE = 1u << 3;
constexpr uint32_t DMA_CCR_DIR = 1u << 4;
constexpr uint32_t DMA_CCR_CIRC = 1u << 5;
constexpr uint32_t DMA_CCR_MINC = 1u << 7;
constexpr uint32_t DMA_CCR_PSIZE_32 = 2u << 8;
constexpr uint32_t DMA_CCR_MSIZE_32 = 2u << 10;
constexpr uint32_t DMA_CCR_PL_HIGH = 2u << 12;
constexpr uint32_t DMA_CCR_MEM2MEM = 1u << 14;
constexpr uint32_t DMAMUX_CxCR_DMAREQ_ID_Msk = 0x7Fu;
constexpr uint32_t DMAMUX_CSR_SOF(uint32_t x) { return 1u << x; }
constexpr uint32_t DMAMUX_REQ_ADC1 = 5;  // request line of ADC1 (the dual pair's master)

// ---- DBGMCU, 0xE004_2000 ---------------------------------------------------
// A debugger's freeze bits: a timer whose DBG_TIMx_STOP bit is set stops
// counting while the core is halted. The image never touches the block.
struct dbgmcu_regs {
  uint32_t reserved0[2];  // IDCODE, CR
  rw32 APB1FZR1;          // 0x08
  uint32_t reserved1;     // APB1FZR2
  rw32 APB2FZR;           // 0x10
};
inline constexpr mmio::at<dbgmcu_regs, 0xE0042000u> DBGMCU{};

constexpr uint32_t DBGMCU_APB1FZR1_DBG_TIM2_STOP = 1u << 0;
constexpr uint32_t DBGMCU_APB2FZR_DBG_TIM1_STOP = 1u << 11;

static_assert(offsetof(rcc_regs, AHB1RSTR) == 0x28 && offsetof(rcc_regs, APB1RSTR1) == 0x38 &&
                  offsetof(rcc_regs, APB2RSTR) == 0x40 && offsetof(rcc_regs, AHB1ENR) == 0x48 &&
                  offsetof(rcc_regs, APB1ENR1) == 0x58 && offsetof(rcc_regs, APB2ENR) == 0x60 &&
                  offsetof(rcc_regs, CCIPR) == 0x88 && offsetof(rcc_regs, CCIPR2) == 0x9C,
              "RCC layout");
static_assert(offsetof(pwr_regs, SR2) == 0x14 && offsetof(pwr_regs, CR5) == 0x80, "PWR layout");
static_assert(offsetof(tim_regs, BDTR) == 0x44 && offsetof(tim_regs, AF2) == 0x64 && offsetof(tim_regs, DCR) == 0x3DC &&
                  offsetof(tim_regs, DMAR) == 0x3E0,
              "TIM layout");
static_assert(offsetof(spi_regs, DR) == 0x0C && offsetof(spi_regs, I2SPR) == 0x20, "SPI layout");
static_assert(offsetof(adc_regs, DR) == 0x40 && offsetof(adc_regs, JSQR) == 0x4C && offsetof(adc_regs, OFR) == 0x60 &&
                  offsetof(adc_regs, JDR) == 0x80 && offsetof(adc_regs, AWD2CR) == 0xA0 &&
                  offsetof(adc_regs, CALFACT) == 0xB4 && offsetof(adc_regs, GCOMP) == 0xC0,
              "ADC layout");
static_assert(offsetof(adc_common_regs, CCR) == 0x08 && offsetof(adc_common_regs, CDR) == 0x0C, "ADC common layout");
static_assert(offsetof(dma_regs, CH) == 0x08 && sizeof(dma_channel_regs) == 0x14, "DMA layout");
static_assert(offsetof(dmamux_regs, CSR) == 0x80 && offsetof(dmamux_regs, CFR) == 0x84, "DMAMUX layout");
static_assert(offsetof(dbgmcu_regs, APB1FZR1) == 0x08 && offsetof(dbgmcu_regs, APB2FZR) == 0x10, "DBGMCU layout");

}  // namespace stm32g431

#endif
