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

struct name_at {
  uint32_t offset;
  const char* name;
};
constexpr name_at kNames[] = {
    {kIsr, "ISR"},   {kIer, "IER"},       {kCr, "CR"},         {kCfgr1, "CFGR1"},        {kCfgr2, "CFGR2"},
    {kSmpr, "SMPR"}, {kAwd1tr, "AWD1TR"}, {kAwd2tr, "AWD2TR"}, {kChselr, "CHSELR"},      {kAwd3tr, "AWD3TR"},
    {kDr, "DR"},     {kAwd2cr, "AWD2CR"}, {kAwd3cr, "AWD3CR"}, {kCalfactReg, "CALFACT"}, {kCcr, "CCR"},
};
}  // namespace

stm32_adc::stm32_adc(machine& m, std::string name, cortex_m_core& core, unsigned irq, const uint16_t& vrefint_cal)
    : device(m, std::move(name)), core_(core), irq_(irq), vrefint_cal_(vrefint_cal) {
  reset();
}

void stm32_adc::reset() {
  isr_ = ier_ = cr_ = cfgr1_ = cfgr2_ = smpr_ = chselr_ = 0;
  awd1tr_ = awd2tr_ = awd3tr_ = 0x0FFF0000u;
  awd2cr_ = awd3cr_ = calfact_ = ccr_ = dr_ = 0;
  cal_done_ = ready_at_ = ccrdy_at_ = conv_done_ = kNever;
  sequence_left_ = 0;
  update_irq();
}

std::string stm32_adc::register_name(uint32_t offset) const {
  for (const name_at& n : kNames) {
    if (n.offset == offset) {
      return n.name;
    }
  }
  return {};
}

cycles stm32_adc::adc_time(uint32_t half_clocks) const {
  const uint32_t ckmode = cfgr2_ >> 30;
  const uint32_t presc = (ccr_ >> 18) & 0xFu;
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
    if ((ccr_ & kVrefen) == 0u) {
      fault("VREFINT converted while CCR VREFEN is clear");
    }
    // The reference is the factory code's share of 3.0 V.
    const uint64_t c = (uint64_t{vrefint_cal_} * kVrefintCalUv + vdda_uv_ / 2u) / vdda_uv_;
    return static_cast<uint16_t>(c > 4095u ? 4095u : c);
  } else {
    fault("channel " + std::to_string(channel) + " is not modelled");
  }
  if (vdda_uv_ == 0u) {
    return 0;
  }
  const uint64_t c = (numerator_uv * 4095u + vdda_uv_ / 2u) / vdda_uv_;
  return static_cast<uint16_t>(c > 4095u ? 4095u : c);
}

void stm32_adc::update_irq() { core_.set_irq_line(irq_, (isr_ & ier_) != 0u); }

void stm32_adc::refuse_unless(bool allowed, const std::string& what) const {
  if (!allowed) {
    fault(what);
  }
}

void stm32_adc::inject_overrun() {
  isr_ |= kOvr;
  update_irq();
}

uint32_t stm32_adc::read(uint32_t offset, unsigned width) {
  require_width(offset, width, 4u);
  switch (offset) {
    case kIsr: return isr_;
    case kIer: return ier_;
    case kCr: return cr_;
    case kCfgr1: return cfgr1_;
    case kCfgr2: return cfgr2_;
    case kSmpr: return smpr_;
    case kAwd1tr: return awd1tr_;
    case kAwd2tr: return awd2tr_;
    case kChselr: return chselr_;
    case kAwd3tr: return awd3tr_;
    case kDr:
      isr_ &= ~kEoc;
      update_irq();
      return dr_;
    case kAwd2cr: return awd2cr_;
    case kAwd3cr: return awd3cr_;
    case kCalfactReg: return calfact_;
    case kCcr: return ccr_;
    default: fault("read of reserved offset " + hex32(offset));
  }
}

void stm32_adc::write(uint32_t offset, unsigned width, uint32_t value) {
  require_width(offset, width, 4u);
  const bool converting = (cr_ & kAdstart) != 0u;
  const bool enabled = (cr_ & kAden) != 0u;
  switch (offset) {
    case kIsr: isr_ &= ~(value & kIsrBits); break;
    case kIer: ier_ = value & kIsrBits; break;
    case kCr: write_cr(value); break;
    case kCfgr1:
      refuse_unless(!converting, "CFGR1 written while a conversion runs");
      cfgr1_ = value;
      break;
    case kCfgr2:
      refuse_unless(!enabled, "CFGR2 written while the ADC is enabled");
      cfgr2_ = value & 0xE00003FDu;
      break;
    case kSmpr:
      refuse_unless(!converting, "SMPR written while a conversion runs");
      smpr_ = value & 0x0007FF77u;
      break;
    case kChselr:
      refuse_unless(!converting, "CHSELR written while a conversion runs");
      chselr_ = value & 0x0007FFFFu;
      isr_ &= ~kCcrdy;
      ccrdy_at_ = m_.now() + adc_time(2u * kCcrdyClocks);
      break;
    case kAwd1tr: awd1tr_ = value & 0x0FFF0FFFu; break;
    case kAwd2tr: awd2tr_ = value & 0x0FFF0FFFu; break;
    case kAwd3tr: awd3tr_ = value & 0x0FFF0FFFu; break;
    case kDr: break;  // read-only
    case kAwd2cr: awd2cr_ = value & 0x0007FFFFu; break;
    case kAwd3cr: awd3cr_ = value & 0x0007FFFFu; break;
    case kCalfactReg: calfact_ = value & 0x7Fu; break;
    case kCcr:
      refuse_unless(!enabled, "CCR written while the ADC is enabled");
      ccr_ = value & 0x01FC0000u;
      break;
    default: fault("write to reserved offset " + hex32(offset));
  }
  update_irq();
}

void stm32_adc::write_cr(uint32_t value) {
  const uint32_t set = value & kActions;
  const auto actions = [this] { return cr_ & kActions; };
  if ((value & kAdvregen) != (cr_ & kAdvregen)) {
    refuse_unless(actions() == 0u, "ADVREGEN changed while the ADC is enabled or calibrating");
    cr_ ^= kAdvregen;
  }
  if ((set & kAdcal) != 0u) {
    refuse_unless(actions() == 0u, "ADCAL set while the ADC is enabled or calibrating (CR carried a running bit?)");
    refuse_unless((cr_ & kAdvregen) != 0u, "ADCAL set with the voltage regulator off");
    refuse_unless((cfgr1_ & kDmaen) == 0u, "ADCAL set with DMAEN on");
    cr_ |= kAdcal;
    cal_done_ = m_.now() + adc_time(2u * kCalibrationClocks);
  }
  if ((set & kAden) != 0u) {
    refuse_unless(actions() == 0u, "ADEN set while a CR action bit is set (CR carried a running bit?)");
    refuse_unless((cr_ & kAdvregen) != 0u, "ADEN set with the voltage regulator off");
    cr_ |= kAden;
    ready_at_ = m_.now() + adc_time(2u * kReadyClocks);
  }
  if ((set & kAdstart) != 0u) {
    refuse_unless(actions() == kAden, "ADSTART set while the ADC is not enabled or busy (CR carried a running bit?)");
    refuse_unless(ready_at_ == kNever, "ADSTART set before ADRDY");
    refuse_unless(ccrdy_at_ == kNever, "ADSTART set before CCRDY after a CHSELR write");
    start_sequence();
  }
  if ((set & kAdstp) != 0u && (cr_ & kAdstart) != 0u) {
    cr_ &= ~kAdstart;
    sequence_left_ = 0;
    conv_done_ = kNever;
  }
  if ((set & kAddis) != 0u) {
    refuse_unless(actions() == kAden, "ADDIS set while the ADC is not enabled or busy");
    cr_ &= ~kAden;
    ready_at_ = kNever;
  }
}

void stm32_adc::start_sequence() {
  if ((cfgr1_ & kCfgr1Unmodelled) != 0u || (cfgr2_ & kCfgr2Ovse) != 0u || (ccr_ & kTsen) != 0u) {
    fault("conversion in a mode that is not modelled (CFGR1 " + hex32(cfgr1_) + ", CFGR2 " + hex32(cfgr2_) + ")");
  }
  if ((cfgr1_ & kChselrmod) == 0u && chselr_ == 0u) {
    fault("conversion started with no channel selected");
  }
  cr_ |= kAdstart;
  sequence_left_ = chselr_;
  start_conversion(m_.now());
}

void stm32_adc::start_conversion(cycles from) {
  const bool down = (cfgr1_ & kScandir) != 0u;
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
  const uint32_t smp = ((smpr_ >> (8u + ch)) & 1u) != 0u ? (smpr_ >> 4) & 7u : smpr_ & 7u;
  conv_done_ = from + adc_time(kSamplingHalfClocks[smp] + kConversionHalfClocks);
}

void stm32_adc::end_conversion(cycles t) {
  conv_done_ = kNever;
  ++conversions_;
  const uint16_t c = code(converting_);
  if ((isr_ & kEoc) != 0u) {
    isr_ |= kOvr;  // the previous result was never read
    if ((cfgr1_ & kOvrmod) != 0u) {
      dr_ = c;
    }
  } else {
    dr_ = c;
  }
  isr_ |= kEoc;
  if (sequence_left_ != 0u) {
    start_conversion(t);
  } else {
    isr_ |= kEos;
    cr_ &= ~kAdstart;
  }
}

cycles stm32_adc::next_event() const {
  if (stalled_) {
    return kNever;
  }
  return std::min({cal_done_, ready_at_, ccrdy_at_, conv_done_});
}

void stm32_adc::run_until(cycles t) {
  for (cycles e = next_event(); e <= t; e = next_event()) {
    if (e == cal_done_) {
      cal_done_ = kNever;
      cr_ &= ~kAdcal;
      isr_ |= kEocal;
      calfact_ = kCalfact;
      dr_ = kCalfact;
    } else if (e == ready_at_) {
      ready_at_ = kNever;
      isr_ |= kAdrdy;
    } else if (e == ccrdy_at_) {
      ccrdy_at_ = kNever;
      isr_ |= kCcrdy;
    } else {
      end_conversion(e);
    }
    update_irq();
  }
}

}  // namespace sim
