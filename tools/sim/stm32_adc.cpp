/*
 * Models the ADC as a register file whose slow operations (calibration, ready after enable, CCRDY
 * after a CHSELR write, and each conversion) are stored as completion times in core cycles.
 * run_until fires whichever of these falls due first and sets the matching ISR flags. Register
 * writes go through write(), which enforces the state rules and hands CR to write_cr. Setting
 * ADSTART there starts a sequence that start_conversion and end_conversion walk one channel at a
 * time. Every change to ISR ends in update_irq, which keeps the core's interrupt line equal to ISR
 * AND IER.
 */
#include "tools/sim/stm32_adc.h"

namespace sim {

namespace {
constexpr uint32_t kIsr = 0x00;
constexpr uint32_t kIer = 0x04;
constexpr uint32_t kCr = 0x08;
constexpr uint32_t kCfgr1 = 0x0C;
constexpr uint32_t kCfgr2 = 0x10;
constexpr uint32_t kSmpr = 0x14;
constexpr uint32_t kAwd1tr = 0x20;
constexpr uint32_t kAwd2tr = 0x24;
constexpr uint32_t kChselr = 0x28;
constexpr uint32_t kAwd3tr = 0x2C;
constexpr uint32_t kDr = 0x40;
constexpr uint32_t kAwd2cr = 0xA0;
constexpr uint32_t kAwd3cr = 0xA4;
constexpr uint32_t kCalfactReg = 0xB4;
constexpr uint32_t kCcr = 0x308;

constexpr uint32_t kAdrdy = 1u << 0;
constexpr uint32_t kEoc = 1u << 2;
constexpr uint32_t kEos = 1u << 3;
constexpr uint32_t kOvr = 1u << 4;
constexpr uint32_t kEocal = 1u << 11;
constexpr uint32_t kCcrdy = 1u << 13;
constexpr uint32_t kIsrBits = 0x2B9Fu;  // ADRDY, EOSMP, EOC, EOS, OVR, AWD1..3, EOCAL, CCRDY

constexpr uint32_t kAden = 1u << 0;
constexpr uint32_t kAddis = 1u << 1;
constexpr uint32_t kAdstart = 1u << 2;
constexpr uint32_t kAdstp = 1u << 4;
constexpr uint32_t kAdvregen = 1u << 28;
constexpr uint32_t kAdcal = 1u << 31;
// The CR bits that act when written as 1. While any of them is set, the ADC is enabled or busy,
// and write_cr checks this before it allows ADVREGEN, ADCAL or ADEN.
constexpr uint32_t kActions = kAdcal | kAdstp | kAdstart | kAddis | kAden;

constexpr uint32_t kVrefen = 1u << 22;
constexpr uint32_t kTsen = 1u << 23;
constexpr uint32_t kDmaen = 1u << 0;
constexpr uint32_t kScandir = 1u << 2;
constexpr uint32_t kOvrmod = 1u << 12;
constexpr uint32_t kChselrmod = 1u << 21;
// RES, ALIGN, EXTEN, CONT, WAIT, AUTOFF, DISCEN, AWD1 enable and CHSELRMOD
// of CFGR1; DMAEN, DMACFG.
constexpr uint32_t kCfgr1Unmodelled = 0x0023EC3Bu;
constexpr uint32_t kCfgr2Ovse = 1u << 0;

constexpr uint32_t kCalibrationClocks = 82;
constexpr uint32_t kReadyClocks = 2;
constexpr uint32_t kCcrdyClocks = 3;
constexpr uint32_t kConversionHalfClocks = 25;  // 12.5 ADC clocks
constexpr uint32_t kSamplingHalfClocks[8] = {3, 7, 15, 25, 39, 79, 159, 321};
constexpr uint32_t kAsyncPrescaler[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
constexpr uint32_t kVrefintCalUv = 3000000;  // VDDA at which the factory code was taken

std::vector<register_file::reg_def> registers() {
  return {
      {kIsr, "ISR", 0, 0},
      {kIer, "IER", 0, kIsrBits},
      {kCr, "CR", 0, 0},
      {kCfgr1, "CFGR1", 0, ~0u},
      {kCfgr2, "CFGR2", 0, 0xE00003FDu},
      {kSmpr, "SMPR", 0, 0x0007FF77u},
      {kAwd1tr, "AWD1TR", 0x0FFF0000u, 0x0FFF0FFFu},
      {kAwd2tr, "AWD2TR", 0x0FFF0000u, 0x0FFF0FFFu},
      {kChselr, "CHSELR", 0, 0x0007FFFFu},
      {kAwd3tr, "AWD3TR", 0x0FFF0000u, 0x0FFF0FFFu},
      {kDr, "DR", 0, 0},
      {kAwd2cr, "AWD2CR", 0, 0x0007FFFFu},
      {kAwd3cr, "AWD3CR", 0, 0x0007FFFFu},
      {kCalfactReg, "CALFACT", 0, 0x7Fu},
      {kCcr, "CCR", 0, 0x01FC0000u},
  };
}
}  // namespace

stm32_adc::stm32_adc(machine& m, std::string name, cortex_m_core& core, unsigned irq, const uint16_t& vrefint_cal)
    : register_file(m, std::move(name), registers()), core_(core), irq_(irq), vrefint_cal_(vrefint_cal) {
  stm32_adc::reset();
}

void stm32_adc::reset() {
  register_file::reset();
  // Dropping every completion time cancels any calibration, ready, CCRDY or conversion still in
  // flight.
  cal_done_ = ready_at_ = ccrdy_at_ = conv_done_ = kNever;
  sequence_left_ = 0;
  update_irq();
}

// CKMODE 1, 2 and 3 give 2, 4 and 1 core cycles per ADC clock, and 0 uses the asynchronous
// prescaler. The product is halved, rounding a half cycle up: with CKMODE 0 and PRESC 3 (divide by
// 6), 1.5 clocks of sampling plus 12.5 clocks is 28 half clocks, and (28 * 6 + 1) / 2 = 84 cycles.
cycles stm32_adc::adc_time(uint32_t half_clocks) const {
  const uint32_t ckmode = at(kCfgr2) >> 30;
  const uint32_t presc = (at(kCcr) >> 18) & 0xFu;
  const cycles per_clock = ckmode == 1u   ? 2u
                           : ckmode == 2u ? 4u
                           : ckmode == 3u ? 1u
                                          : kAsyncPrescaler[presc < 12u ? presc : 11u];
  return (cycles{half_clocks} * per_clock + 1u) / 2u;
}

uint16_t stm32_adc::code(unsigned channel) const {
  uint64_t numerator_uv;
  if (channel < kExternalChannels) {
    numerator_uv = input_uv_[channel];
  } else if (channel == kVrefintChannel) {
    if ((at(kCcr) & kVrefen) == 0u) {
      fault("VREFINT converted while CCR VREFEN is clear");
    }
    // The reference is the factory code's share of 3.0 V.
    const uint64_t c = (uint64_t{vrefint_cal_} * kVrefintCalUv + vdda_uv_ / 2u) / vdda_uv_;
    return static_cast<uint16_t>(c > 4095u ? 4095u : c);
  } else {
    fault("channel " + std::to_string(channel) + " is not modelled");
  }
  // With no supply an external channel reads 0, which also keeps the division below from dividing
  // by zero.
  if (vdda_uv_ == 0u) {
    return 0;
  }
  // This rounds to nearest: VDDA 3.3 V and an input of 1.65 V give (1650000 * 4095 + 1650000) /
  // 3300000 = 2048. The 64-bit product keeps any 32-bit microvolt input from overflowing.
  const uint64_t c = (numerator_uv * 4095u + vdda_uv_ / 2u) / vdda_uv_;
  return static_cast<uint16_t>(c > 4095u ? 4095u : c);
}

void stm32_adc::update_irq() { core_.set_irq_line(irq_, (at(kIsr) & at(kIer)) != 0u); }

void stm32_adc::refuse_unless(bool allowed, const std::string& what) const {
  if (!allowed) {
    fault(what);
  }
}

void stm32_adc::inject_overrun() {
  at(kIsr) |= kOvr;
  update_irq();
}

uint32_t stm32_adc::read(uint32_t offset, unsigned width) {
  require_width(offset, width, 4u);
  if (register_name(offset).empty()) {
    fault("read of reserved offset " + hex32(offset));
  }
  // Reading DR consumes the result: EOC clears, so the next result is not counted as an overrun.
  if (offset == kDr) {
    at(kIsr) &= ~kEoc;
    update_irq();
  }
  return at(offset);
}

void stm32_adc::write(uint32_t offset, unsigned width, uint32_t value) {
  require_width(offset, width, 4u);
  if (register_name(offset).empty()) {
    fault("write to reserved offset " + hex32(offset));
  }
  // These are captured before the write lands, so the rules judge the state the write found.
  const bool converting = (at(kCr) & kAdstart) != 0u;
  const bool enabled = (at(kCr) & kAden) != 0u;
  switch (offset) {
    case kIsr: at(kIsr) &= ~(value & kIsrBits); break;
    case kCr: write_cr(value); break;
    case kCfgr1: refuse_unless(!converting, "CFGR1 written while a conversion runs"); break;
    case kCfgr2: refuse_unless(!enabled, "CFGR2 written while the ADC is enabled"); break;
    case kSmpr: refuse_unless(!converting, "SMPR written while a conversion runs"); break;
    case kChselr:
      refuse_unless(!converting, "CHSELR written while a conversion runs");
      // Changing the channel map drops CCRDY and schedules it 3 ADC clocks later; until run_until
      // reaches that time, write_cr refuses ADSTART.
      at(kIsr) &= ~kCcrdy;
      ccrdy_at_ = m_.now() + adc_time(2u * kCcrdyClocks);
      break;
    case kCcr: refuse_unless(!enabled, "CCR written while the ADC is enabled"); break;
    default: break;
  }
  register_file::write(offset, width, value);
  update_irq();
}

void stm32_adc::write_cr(uint32_t value) {
  const uint32_t set = value & kActions;
  const auto actions = [this] { return at(kCr) & kActions; };
  if ((value & kAdvregen) != (at(kCr) & kAdvregen)) {
    refuse_unless(actions() == 0u, "ADVREGEN changed while the ADC is enabled or calibrating");
    at(kCr) ^= kAdvregen;
  }
  if ((set & kAdcal) != 0u) {
    refuse_unless(actions() == 0u, "ADCAL set while the ADC is enabled or calibrating (CR carried a running bit?)");
    refuse_unless((at(kCr) & kAdvregen) != 0u, "ADCAL set with the voltage regulator off");
    refuse_unless((at(kCfgr1) & kDmaen) == 0u, "ADCAL set with DMAEN on");
    at(kCr) |= kAdcal;
    cal_done_ = m_.now() + adc_time(2u * kCalibrationClocks);
  }
  // Actions are handled in the order ADCAL, ADEN, ADSTART, ADSTP, ADDIS within one write. So
  // setting ADEN and ADSTART together faults, because ready_at_ is still pending, while ADSTP with
  // ADDIS stops the sequence first and then disables.
  if ((set & kAden) != 0u) {
    refuse_unless(actions() == 0u, "ADEN set while a CR action bit is set (CR carried a running bit?)");
    refuse_unless((at(kCr) & kAdvregen) != 0u, "ADEN set with the voltage regulator off");
    at(kCr) |= kAden;
    ready_at_ = m_.now() + adc_time(2u * kReadyClocks);
  }
  if ((set & kAdstart) != 0u) {
    refuse_unless(actions() == kAden, "ADSTART set while the ADC is not enabled or busy (CR carried a running bit?)");
    refuse_unless(ready_at_ == kNever, "ADSTART set before ADRDY");
    refuse_unless(ccrdy_at_ == kNever, "ADSTART set before CCRDY after a CHSELR write");
    start_sequence();
  }
  // ADSTP is never stored in CR. It stops at once, dropping the remaining channels and the
  // conversion in progress; with no sequence running it does nothing.
  if ((set & kAdstp) != 0u && (at(kCr) & kAdstart) != 0u) {
    at(kCr) &= ~kAdstart;
    sequence_left_ = 0;
    conv_done_ = kNever;
  }
  if ((set & kAddis) != 0u) {
    refuse_unless(actions() == kAden, "ADDIS set while the ADC is not enabled or busy");
    at(kCr) &= ~kAden;
    ready_at_ = kNever;
  }
}

void stm32_adc::start_sequence() {
  if ((at(kCfgr1) & kCfgr1Unmodelled) != 0u || (at(kCfgr2) & kCfgr2Ovse) != 0u || (at(kCcr) & kTsen) != 0u) {
    fault("conversion in a mode that is not modelled (CFGR1 " + hex32(at(kCfgr1)) + ", CFGR2 " + hex32(at(kCfgr2)) +
          ")");
  }
  if ((at(kCfgr1) & kChselrmod) == 0u && at(kChselr) == 0u) {
    fault("conversion started with no channel selected");
  }
  at(kCr) |= kAdstart;
  sequence_left_ = at(kChselr);
  start_conversion(m_.now());
}

void stm32_adc::start_conversion(cycles from) {
  // SCANDIR set converts from channel 18 down, and clear converts from 0 up. The loops stop at the
  // first set bit, so sequence_left_ must be non-zero, which start_sequence and end_conversion see
  // to.
  const bool down = (at(kCfgr1) & kScandir) != 0u;
  unsigned ch = 0;
  if (down) {
    for (ch = 18; (sequence_left_ & (1u << ch)) == 0u; --ch) {
    }
  } else {
    for (ch = 0; (sequence_left_ & (1u << ch)) == 0u; ++ch) {
    }
  }
  converting_ = ch;
  sequence_left_ &= ~(1u << ch);
  // Bit 8 + ch of SMPR picks SMP2 (bits 4..6) over SMP1 (bits 0..2). For channel 13 with bit 21
  // set and SMP2 = 5, the conversion takes 79 + 25 = 104 half clocks.
  const uint32_t smp = ((at(kSmpr) >> (8u + ch)) & 1u) != 0u ? (at(kSmpr) >> 4) & 7u : at(kSmpr) & 7u;
  conv_done_ = from + adc_time(kSamplingHalfClocks[smp] + kConversionHalfClocks);
}

void stm32_adc::end_conversion(cycles t) {
  conv_done_ = kNever;
  ++conversions_;
  const uint16_t c = code(converting_);
  // EOC still set means DR was not read since the last result. OVR is raised, and DR keeps the old
  // result unless OVRMOD lets the new one overwrite it.
  if ((at(kIsr) & kEoc) != 0u) {
    at(kIsr) |= kOvr;  // the previous result was never read
    if ((at(kCfgr1) & kOvrmod) != 0u) {
      at(kDr) = c;
    }
  } else {
    at(kDr) = c;
  }
  at(kIsr) |= kEoc;
  if (sequence_left_ != 0u) {
    // The next conversion is timed from this one's completion, not from now, so a late run_until
    // does not stretch the sequence.
    start_conversion(t);
  } else {
    // After the last channel, EOS is set and ADSTART clears, leaving the ADC enabled and ready for
    // another start.
    at(kIsr) |= kEos;
    at(kCr) &= ~kAdstart;
  }
}

cycles stm32_adc::next_event() const {
  // A stall only hides the completion times; they stay stored, so once released every overdue
  // operation completes at the next run_until.
  if (stalled_) {
    return kNever;
  }
  return std::min({cal_done_, ready_at_, ccrdy_at_, conv_done_});
}

void stm32_adc::run_until(cycles t) {
  // Events are handled one at a time in time order, re-reading next_event because a conversion end
  // may schedule the next one. Equal times resolve in the order calibration, ready, CCRDY,
  // conversion.
  for (cycles e = next_event(); e <= t; e = next_event()) {
    if (e == cal_done_) {
      cal_done_ = kNever;
      at(kCr) &= ~kAdcal;
      at(kIsr) |= kEocal;
      // Calibration leaves the fixed factor in both CALFACT and DR.
      at(kCalfactReg) = kCalfact;
      at(kDr) = kCalfact;
    } else if (e == ready_at_) {
      ready_at_ = kNever;
      at(kIsr) |= kAdrdy;
    } else if (e == ccrdy_at_) {
      ccrdy_at_ = kNever;
      at(kIsr) |= kCcrdy;
    } else {
      end_conversion(e);
    }
    update_irq();
  }
}

}  // namespace sim
