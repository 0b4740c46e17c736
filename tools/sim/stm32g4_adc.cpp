/*
 * Models the STM32G4 ADC1/ADC2 pair and its common registers as timed state machines. Register
 * writes check the order of firmware operations and fault on anything the model does not handle.
 * They schedule completion times in machine cycles: regulator, calibration, ready, end of
 * sampling, end of conversion and stop. `run_until` then fires each due time in order, setting
 * status bits and DR. The common block owns both units, converts ADC clocks to machine cycles from
 * CKMODE, decides dual mode and starts conversions on TIM1 TRGO2. When a dual conversion ends, it
 * packs both results into CDR and raises the DMA request. Each result is taken from `queue_` while
 * it holds values, and from `level_` otherwise.
 */
#include "tools/sim/stm32g4_adc.h"

namespace sim {

namespace {

constexpr uint32_t kIsr = 0x00;
constexpr uint32_t kCr = 0x08;
constexpr uint32_t kCfgr = 0x0C;
constexpr uint32_t kCfgr2 = 0x10;
constexpr uint32_t kSmpr1 = 0x14;
constexpr uint32_t kSmpr2 = 0x18;
constexpr uint32_t kSqr1 = 0x30;
constexpr uint32_t kDr = 0x40;
constexpr uint32_t kDifsel = 0xB0;
// `kCcr` and `kCdr` are offsets in the common block, while `kCr`, also 0x08, is per unit.
constexpr uint32_t kCcr = 0x08;
constexpr uint32_t kCdr = 0x0C;

constexpr uint32_t kAdrdy = 1u << 0;
constexpr uint32_t kEosmp = 1u << 1;
constexpr uint32_t kEoc = 1u << 2;
constexpr uint32_t kEos = 1u << 3;
constexpr uint32_t kOvr = 1u << 4;
// ISR writes clear, with ones, only bits within this mask.
constexpr uint32_t kIsrBits = 0x7FFu;

constexpr uint32_t kAden = 1u << 0;
constexpr uint32_t kAddis = 1u << 1;
constexpr uint32_t kAdstart = 1u << 2;
constexpr uint32_t kJadstart = 1u << 3;
constexpr uint32_t kAdstp = 1u << 4;
constexpr uint32_t kJadstp = 1u << 5;
constexpr uint32_t kAdvregen = 1u << 28;
constexpr uint32_t kDeeppwd = 1u << 29;
constexpr uint32_t kAdcaldif = 1u << 30;
constexpr uint32_t kAdcal = 1u << 31;
// These are the CR command bits. Any of them set means the ADC is enabled or busy, and only the
// model clears them, never a firmware write of zero.
constexpr uint32_t kActions = kAdcal | kJadstp | kAdstp | kJadstart | kAdstart | kAddis | kAden;

constexpr uint32_t kDmaen = 1u << 0;
constexpr uint32_t kCont = 1u << 13;
constexpr uint32_t kDiscen = 1u << 16;
constexpr uint32_t kExtselTim1Trgo2 = 10;

constexpr uint32_t kDualRegularSimultaneous = 6;
constexpr uint32_t kMdma = 3u << 14;
constexpr uint32_t kDmacfg = 1u << 13;
constexpr uint32_t kClockFields = 0x003F001Fu;  // PRESC, CKMODE, DUAL

constexpr uint32_t kRegulatorUs = 20;
constexpr uint32_t kCalibrationClocks = 116;
constexpr uint32_t kReadyClocks = 2;
constexpr uint32_t kStopClocks = 2;
constexpr uint32_t kConversionHalfClocks = 25;  // 12.5 ADC clocks at 12 bits
// Sampling times in half ADC clocks, indexed by the 3-bit SMP field. For example, SMP 2 gives 25
// half clocks, which is 12.5 ADC clocks.
constexpr uint32_t kSamplingHalfClocks[8] = {5, 13, 25, 49, 95, 185, 495, 1281};

// CR resets with DEEPPWD set, so firmware must clear it before setting ADVREGEN. ISR and DR have
// zero write masks; ISR is cleared through `write`, and DR only by the model.
std::vector<register_file::reg_def> adc_registers() {
  return {
      {kIsr, "ISR", 0, 0},
      {0x04, "IER", 0, 0x7FFu},
      {kCr, "CR", kDeeppwd, 0},
      {kCfgr, "CFGR", 0x80000000u, 0xFFFFFFFFu},
      {kCfgr2, "CFGR2", 0, 0xFFFFFFFFu},
      {kSmpr1, "SMPR1", 0, 0xBFFFFFFFu},
      {kSmpr2, "SMPR2", 0, 0x07FFFFFFu},
      {0x20, "TR1", 0x0FFF0000u, 0xFFFFFFFFu},
      {0x24, "TR2", 0x00FF0000u, 0xFFFFFFFFu},
      {0x28, "TR3", 0x00FF0000u, 0xFFFFFFFFu},
      {kSqr1, "SQR1", 0, 0xFFFFFFFFu},
      {0x34, "SQR2", 0, 0xFFFFFFFFu},
      {0x38, "SQR3", 0, 0xFFFFFFFFu},
      {0x3C, "SQR4", 0, 0xFFFFFFFFu},
      {kDr, "DR", 0, 0},
      {0x4C, "JSQR", 0, 0xFFFFFFFFu},
      {0x60, "OFR1", 0, 0xFFFFFFFFu},
      {0x64, "OFR2", 0, 0xFFFFFFFFu},
      {0x68, "OFR3", 0, 0xFFFFFFFFu},
      {0x6C, "OFR4", 0, 0xFFFFFFFFu},
      {0x80, "JDR1", 0, 0},
      {0x84, "JDR2", 0, 0},
      {0x88, "JDR3", 0, 0},
      {0x8C, "JDR4", 0, 0},
      {0xA0, "AWD2CR", 0, 0xFFFFFFFFu},
      {0xA4, "AWD3CR", 0, 0xFFFFFFFFu},
      {kDifsel, "DIFSEL", 0, 0xFFFFFFFFu},
      {0xB4, "CALFACT", 0, 0xFFFFFFFFu},
      {0xC0, "GCOMP", 0, 0xFFFFFFFFu},
  };
}

}  // namespace

stm32g4_adc::stm32g4_adc(machine& m, std::string name, stm32g4_adc12& pair, bool master)
    : register_file(m, std::move(name), adc_registers()), pair_(pair), master_(master) {
  stm32g4_adc::reset();
}

void stm32g4_adc::reset() {
  register_file::reset();
  // With every time at `kNever`, `next_event` has nothing due until a CR write schedules
  // something.
  regulator_at_ = cal_done_ = ready_at_ = eosmp_at_ = conv_done_ = stop_at_ = kNever;
}

uint32_t stm32g4_adc::read_value(uint32_t offset) {
  if (offset == kDr) {
    // Reading DR clears EOC; `end()` treats an EOC still set as an unread result and flags an
    // overrun.
    at(kIsr) &= ~kEoc;
  }
  return at(offset);
}

void stm32g4_adc::write(uint32_t offset, unsigned width, uint32_t value) {
  require_width(offset, width, 4u);
  const uint32_t cr = at(kCr);
  switch (offset) {
    // Writing 0x4 clears EOC alone; set bits are never stored from a write.
    case kIsr: at(kIsr) &= ~(value & kIsrBits); return;
    case kCr: write_cr(value); return;
    case kCfgr:
    case kSmpr1:
    case kSmpr2:
    case kSqr1:
      // These registers are locked while a regular or injected start is pending. Otherwise the
      // value goes through the common path, which applies the write mask.
      if ((cr & (kAdstart | kJadstart)) != 0u) {
        fault(register_name(offset) + " written while a conversion runs");
      }
      break;
    case kCfgr2:
    case kDifsel:
      if ((cr & kAden) != 0u) {
        fault(register_name(offset) + " written while the ADC is enabled");
      }
      break;
    default: break;
  }
  register_file::write(offset, width, value);
}

// The power bits are taken whole from `value`, but action bits only act when set, in the order
// ADCAL, ADEN, ADSTART, ADSTP, ADDIS, then injected. Writing ADEN and ADSTART together faults:
// ADEN sets `ready_at_`, and ADSTART then sees the ready time still pending.
void stm32g4_adc::write_cr(uint32_t value) {
  uint32_t& cr = at(kCr);
  const uint32_t set = value & kActions;
  const cycles now = m_.now();
  const uint32_t power = value & (kAdvregen | kDeeppwd | kAdcaldif);
  if (power != (cr & (kAdvregen | kDeeppwd | kAdcaldif))) {
    if ((cr & kActions) != 0u) {
      fault("ADVREGEN, DEEPPWD or ADCALDIF changed while the ADC is enabled or busy");
    }
    if ((power & kAdvregen) != 0u && (power & kDeeppwd) != 0u) {
      fault("ADVREGEN set in deep power-down");
    }
    if ((power & kAdvregen) != 0u && (cr & kAdvregen) == 0u) {
      // The regulator settles 20 µs after ADVREGEN goes from 0 to 1. Clearing ADVREGEN drops the
      // settle time, so the regulator counts as unsettled until it is raised again.
      regulator_at_ = now + m_.us(kRegulatorUs);
    } else if ((power & kAdvregen) == 0u) {
      regulator_at_ = kNever;
    }
    cr = (cr & ~(kAdvregen | kDeeppwd | kAdcaldif)) | power;
  }
  // No event marks the regulator as settled; the elapsed time is checked only here, at each CR
  // write.
  const bool regulated = (cr & kAdvregen) != 0u && regulator_at_ <= now;
  if ((set & kAdcal) != 0u) {
    if ((cr & kActions) != 0u || !regulated) {
      fault("ADCAL set while enabled or busy (CR carried a running bit?) or before the regulator settled");
    }
    cr |= kAdcal;
    // With CKMODE 1, calibration ends (232 × 1 + 1) / 2 = 116 cycles later, when `run_until`
    // clears ADCAL.
    cal_done_ = now + pair_.adc_clocks_x2(2u * kCalibrationClocks);
  }
  if ((set & kAden) != 0u) {
    if ((cr & kActions) != 0u || !regulated) {
      fault("ADEN set while a CR action bit is set (CR carried a running bit?) or before the regulator settled");
    }
    cr |= kAden;
    ready_at_ = now + pair_.adc_clocks_x2(2u * kReadyClocks);
  }
  if ((set & kAdstart) != 0u) {
    if (!master_ && pair_.dual()) {
      fault(name() + " started by software in dual mode");
    }
    // CR must hold exactly ADEN, with no ready time pending and ADRDY shown.
    if ((cr & kActions) != kAden || ready_at_ != kNever || (at(kIsr) & kAdrdy) == 0u) {
      fault("ADSTART set while the ADC is not enabled and ready, or busy (CR carried a running bit?)");
    }
    // CFGR bits 10..11 nonzero mean a hardware trigger. ADSTART then only arms the unit, and
    // `tim1_trgo2` calls `begin`.
    const bool hardware = (at(kCfgr) & (3u << 10)) != 0u;
    stm32g4_adc* units[2] = {this, nullptr};
    // In dual mode the master's ADSTART also arms ADC2, which must itself be enabled and ready.
    if (master_ && pair_.dual()) {
      units[1] = &pair_.adc2;
      if ((pair_.adc2.at(kCr) & kActions) != kAden || (pair_.adc2.at(kIsr) & kAdrdy) == 0u) {
        fault("ADSTART in dual mode while ADC2 is not enabled and ready, or busy");
      }
    }
    for (stm32g4_adc* u : units) {
      if (u != nullptr) {
        u->at(kCr) |= kAdstart;
        if (!hardware) {
          u->begin(now);
        }
      }
    }
  }
  // ADSTP acts only on a running start with no stop already pending. It cancels the pending sample
  // and end times, so the conversion yields no result, and ADSTART and ADSTP both clear two ADC
  // clocks later.
  if ((set & kAdstp) != 0u && (cr & kAdstart) != 0u && (cr & kAdstp) == 0u) {
    for (stm32g4_adc* u : {this, master_ && pair_.dual() ? &pair_.adc2 : nullptr}) {
      if (u != nullptr && (u->at(kCr) & kAdstart) != 0u) {
        u->at(kCr) |= kAdstp;
        u->eosmp_at_ = u->conv_done_ = kNever;
        u->stop_at_ = now + pair_.adc_clocks_x2(2u * kStopClocks);
      }
    }
  }
  if ((set & kAddis) != 0u) {
    if ((cr & kActions) != kAden) {
      fault("ADDIS set while the ADC is not enabled or busy");
    }
    // Disabling takes effect at once and has no delay modelled.
    cr &= ~kAden;
    at(kIsr) &= ~kAdrdy;
    ready_at_ = kNever;
  }
  if ((set & (kJadstart | kJadstp)) != 0u) {
    fault("injected conversions are not modelled");
  }
}

void stm32g4_adc::begin(cycles from) {
  const uint32_t cfgr = at(kCfgr);
  // Only a single software-style conversion of one channel is modelled. That means SQR1's length
  // field is 0 and CONT, DISCEN and DMAEN are all clear.
  if ((at(kSqr1) & 0xFu) != 0u || (cfgr & (kCont | kDiscen | kDmaen)) != 0u) {
    fault(name() + " converts in a mode that is not modelled (CFGR " + hex32(cfgr) + ", SQR1 " + hex32(at(kSqr1)) +
          ")");
  }
  const uint32_t ch = (at(kSqr1) >> 6) & 0x1Fu;
  if (ch == 0u || ch > 18u) {
    fault(name() + " converts channel " + std::to_string(ch) + ", which is not modelled");
  }
  // Channels below 10 take SMP from SMPR1 at bit 3 × ch, the others from SMPR2 at bit 3 × (ch −
  // 10). For channel 3 with SMP 2 and CKMODE 1, EOSMP comes (25 + 1) / 2 = 13 cycles after `from`
  // and the end (50 + 1) / 2 = 25 cycles after it.
  const uint32_t smp = ch < 10u ? (at(kSmpr1) >> (3u * ch)) & 7u : (at(kSmpr2) >> (3u * (ch - 10u))) & 7u;
  eosmp_at_ = from + pair_.adc_clocks_x2(kSamplingHalfClocks[smp]);
  conv_done_ = from + pair_.adc_clocks_x2(kSamplingHalfClocks[smp] + kConversionHalfClocks);
}

void stm32g4_adc::sampled() {
  eosmp_at_ = kNever;
  at(kIsr) |= kEosmp;
}

void stm32g4_adc::end() {
  conv_done_ = kNever;
  ++conversions_;
  uint16_t v = level_;
  if (!queue_.empty()) {
    v = queue_.front();
    queue_.pop_front();
  }
  // With the pair's DMA the result goes through CDR, where the pair tells an
  // overrun.
  const bool through_dma = pair_.dual() && (pair_.at(kCcr) & kMdma) != 0u;
  // Through the pair's DMA, the overrun is judged on CDR in `pair_done` instead.
  if (!through_dma && (at(kIsr) & kEoc) != 0u) {
    at(kIsr) |= kOvr;
  }
  at(kDr) = v;
  at(kIsr) |= kEoc;
  // While `drop_eos_` is nonzero, each conversion uses one count and leaves EOS clear.
  if (drop_eos_ != 0u) {
    --drop_eos_;
  } else {
    at(kIsr) |= kEos;
  }
  // A hardware-triggered ADSTART, either this unit's own or, in dual mode, the master's, stays set
  // so that the next trigger finds the unit still started.
  if ((at(kCfgr) & (3u << 10)) == 0u && !(pair_.dual() && (pair_.adc1.at(kCfgr) & (3u << 10)) != 0u)) {
    at(kCr) &= ~kAdstart;  // a software start ends with its sequence
  }
}

stm32g4_adc12::stm32g4_adc12(machine& m)
    : register_file(m, "ADC12_COMMON", {{0x00, "CSR", 0, 0}, {kCcr, "CCR", 0, 0x01FFEF1Fu}, {kCdr, "CDR", 0, 0}}),
      adc1(m, "ADC1", *this, true),
      adc2(m, "ADC2", *this, false) {
  stm32g4_adc12::reset();
}

void stm32g4_adc12::reset() {
  register_file::reset();
  cdr_unread_ = false;
  cdr_ = 0;
}

// DUAL 0 means independent units. Any value other than 0 and 6 is refused at the CCR write.
bool stm32g4_adc12::dual() const { return (at(kCcr) & 0x1Fu) == kDualRegularSimultaneous; }

// Half clocks become machine cycles at 1, 2 or 4 cycles per ADC clock for CKMODE 1, 2 or 3, with
// halves rounded up. For example, 25 half clocks take 13 cycles at CKMODE 1 and 25 at CKMODE 2.
cycles stm32g4_adc12::adc_clocks_x2(uint32_t half_clocks) const {
  const uint32_t ckmode = (at(kCcr) >> 16) & 3u;
  if (ckmode == 0u) {
    fault("the asynchronous ADC clock is not modelled");
  }
  const cycles per_clock = ckmode == 1u ? 1u : ckmode == 2u ? 2u : 4u;
  return (cycles{half_clocks} * per_clock + 1u) / 2u;
}

uint32_t stm32g4_adc12::read(uint32_t offset, unsigned width) {
  require_width(offset, width, 4u);
  if (offset == kCdr) {
    // Reading CDR clears the unread flag that `pair_done` uses to detect an overrun.
    cdr_unread_ = false;
    return cdr_;
  }
  if (offset == 0x00) {  // CSR mirrors both ISRs
    // CSR is built on each read, with ADC1's ISR in the low half and ADC2's in the high half.
    return (adc1.at(kIsr) & kIsrBits) | ((adc2.at(kIsr) & kIsrBits) << 16);
  }
  return register_file::read(offset, width);
}

void stm32g4_adc12::write(uint32_t offset, unsigned width, uint32_t value) {
  require_width(offset, width, 4u);
  if (offset == kCcr) {
    const uint32_t old = at(kCcr);
    const bool enabled = adc1.enabled() || adc2.enabled();
    const bool converting = adc1.started() || adc2.started();
    // PRESC, CKMODE and DUAL are locked while either unit is enabled, and MDMA and DMACFG while
    // either is started.
    if (enabled && ((old ^ value) & kClockFields) != 0u) {
      fault("CCR DUAL, CKMODE or PRESC changed while an ADC is enabled");
    }
    if (converting && ((old ^ value) & (kMdma | kDmacfg)) != 0u) {
      fault("CCR MDMA or DMACFG changed while a conversion runs");
    }
    if ((value & 0x1Fu) != 0u && (value & 0x1Fu) != kDualRegularSimultaneous) {
      fault("dual mode " + std::to_string(value & 0x1Fu) + " is not modelled");
    }
  }
  register_file::write(offset, width, value);
}

void stm32g4_adc12::tim1_trgo2() {
  for (stm32g4_adc* u : {&adc1, &adc2}) {
    // In dual mode the slave is skipped here and starts together with the master.
    if (!u->master_ && dual()) {
      continue;  // the slave follows the master
    }
    const uint32_t cfgr = u->at(kCfgr);
    // A trigger is ignored unless the unit is armed and not stopping, has no conversion running,
    // has a hardware trigger enabled and has EXTSEL (CFGR bits 5..9) set to 10. A trigger during a
    // conversion is therefore dropped.
    if (!u->started() || (u->at(kCr) & kAdstp) != 0u || u->converting() || (cfgr & (3u << 10)) == 0u ||
        ((cfgr >> 5) & 0x1Fu) != kExtselTim1Trgo2) {
      continue;
    }
    u->begin(m_.now());
    if (u->master_ && dual()) {
      adc2.begin(m_.now());
    }
  }
}

void stm32g4_adc12::pair_done() {
  ++pairs_;
  // ADC2's result fills the upper half of CDR and ADC1's the lower half.
  cdr_ = (adc2.at(kDr) << 16) | (adc1.at(kDr) & 0xFFFFu);
  if ((at(kCcr) & kMdma) != 0u) {
    // If the previous CDR was never read, the overrun is flagged in ADC1's ISR. A DMA request is
    // raised only when MDMA is nonzero, and only if a callback is set.
    if (cdr_unread_) {
      adc1.at(kIsr) |= kOvr;
    }
    cdr_unread_ = true;
    if (on_dma_request) {
      on_dma_request();
    }
  }
}

cycles stm32g4_adc12::next_event() const {
  cycles next = kNever;
  for (const stm32g4_adc* u : {&adc1, &adc2}) {
    // While `stall_cal_` or `stall_ready_` is set, calibration or ready times are hidden, so ADCAL
    // never clears and ADRDY never sets.
    next = std::min({next, stall_cal_ ? kNever : u->cal_done_, stall_ready_ ? kNever : u->ready_at_, u->eosmp_at_,
                     u->conv_done_, u->stop_at_});
  }
  return next;
}

void stm32g4_adc12::run_until(cycles t) {
  // `next_event` is recomputed after each pass, because every handled time is reset to `kNever`.
  // Times equal in both units are handled in the same pass.
  for (cycles e = next_event(); e <= t; e = next_event()) {
    bool ended = false;
    for (stm32g4_adc* u : {&adc1, &adc2}) {
      if (u->cal_done_ == e && !stall_cal_) {
        u->cal_done_ = kNever;
        u->at(kCr) &= ~kAdcal;
      }
      if (u->ready_at_ == e && !stall_ready_) {
        u->ready_at_ = kNever;
        u->at(kIsr) |= kAdrdy;
      }
      if (u->eosmp_at_ == e) {
        u->sampled();
      }
      if (u->conv_done_ == e) {
        u->end();
        ended = true;
      }
      if (u->stop_at_ == e) {
        u->stop_at_ = kNever;
        u->at(kCr) &= ~(kAdstart | kAdstp);
      }
    }
    // `pair_done` runs only once neither unit is still converting. With unequal sampling times,
    // the first unit to end waits for the other.
    if (ended && dual() && !adc1.converting() && !adc2.converting()) {
      pair_done();
    }
  }
}

}  // namespace sim
