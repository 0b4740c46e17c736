/*
 * Latches pin edges into pending bits. A pin model calls input() on each level change, and the
 * edge is recorded only if EXTICR routes that port to the line and the matching trigger bit is
 * set. Pending bits stay until firmware writes 1 to them. update_irq, called after every change,
 * ORs the unmasked pending lines into the three grouped interrupt lines. square_wave is one such
 * pin model: it toggles a pin every half period and reports each edge.
 */
#include "tools/sim/stm32_exti.h"

#include "stm32_shared/include/stm32g030.h"
#include "tools/sim/stm32_gpio_port.h"

namespace sim {

namespace {
constexpr uint32_t kRtsr = 0x00, kFtsr = 0x04, kRpr = 0x0C, kFpr = 0x10;
constexpr uint32_t kExticr1 = 0x60, kExticr4 = 0x6C, kImr = 0x80, kEmr = 0x84;
constexpr uint32_t kLines = 0xFFFFu;
constexpr unsigned kIrq01 = ::stm32g030::EXTI0_1_IRQn, kIrq23 = ::stm32g030::EXTI2_3_IRQn,
                   kIrq415 = ::stm32g030::EXTI4_15_IRQn;
}  // namespace

stm32_exti::stm32_exti(machine& m, cortex_m_core& core) : device(m, "EXTI"), core_(core) { reset(); }

void stm32_exti::reset() {
  rtsr_ = ftsr_ = rpr_ = fpr_ = emr_ = 0;
  imr_ = 0xFFF80000u;  // the direct lines are unmasked at reset
  exticr_ = {};
  update_irq();
}

std::string stm32_exti::register_name(uint32_t offset) const {
  switch (offset) {
    case kRtsr: return "RTSR1";
    case kFtsr: return "FTSR1";
    case kRpr: return "RPR1";
    case kFpr: return "FPR1";
    case kImr: return "IMR1";
    case kEmr: return "EMR1";
    default:
      return offset >= kExticr1 && offset <= kExticr4 ? "EXTICR" + std::to_string((offset - kExticr1) / 4u + 1u) : "";
  }
}

uint32_t stm32_exti::read(uint32_t offset, unsigned width) {
  require_width(offset, width, 4u);
  switch (offset) {
    case kRtsr: return rtsr_;
    case kFtsr: return ftsr_;
    case kRpr: return rpr_;
    case kFpr: return fpr_;
    case kImr: return imr_;
    case kEmr: return emr_;
    default:
      if (offset >= kExticr1 && offset <= kExticr4 && offset % 4u == 0u) {
        return exticr_[(offset - kExticr1) / 4u];
      }
      fault("read of an unmodelled register at +" + hex32(offset));
  }
}

void stm32_exti::write(uint32_t offset, unsigned width, uint32_t value) {
  require_width(offset, width, 4u);
  switch (offset) {
    case kRtsr: rtsr_ = value & kLines; break;
    case kFtsr: ftsr_ = value & kLines; break;
    case kRpr: rpr_ &= ~value; break;  // write 1 to clear
    case kFpr: fpr_ &= ~value; break;
    case kImr: imr_ = value; break;
    case kEmr: emr_ = value; break;
    default:
      if (offset >= kExticr1 && offset <= kExticr4 && offset % 4u == 0u) {
        exticr_[(offset - kExticr1) / 4u] = value;
        break;
      }
      fault("write to an unmodelled register at +" + hex32(offset));
  }
  update_irq();
}

void stm32_exti::input(char port, unsigned pin, bool level) {
  // Each EXTICR register holds four 8-bit port fields: pin 6 reads bits 16..23 of EXTICR2, where 0
  // is port A and 1 is port B.
  const uint32_t selected = (exticr_[pin / 4u] >> (8u * (pin % 4u))) & 0xFFu;
  if (selected != static_cast<uint32_t>(port - 'A')) {
    return;
  }
  const uint32_t bit = 1u << pin;
  // input() knows no previous level, so a call with an unchanged level still latches a pending bit
  // if that edge is enabled; drive() calls it only on a change.
  if (level) {
    rpr_ |= rtsr_ & bit;
  } else {
    fpr_ |= ftsr_ & bit;
  }
  update_irq();
}

void stm32_exti::update_irq() {
  const uint32_t active = (rpr_ | fpr_) & imr_;
  core_.set_irq_line(kIrq01, (active & 0x0003u) != 0u);
  core_.set_irq_line(kIrq23, (active & 0x000Cu) != 0u);
  core_.set_irq_line(kIrq415, (active & 0xFFF0u) != 0u);
}

square_wave::square_wave(machine& m, stm32_gpio& port, char port_name, unsigned pin, stm32_exti& exti)
    : device(m, std::string("wave on P") + port_name + std::to_string(pin)),
      port_(port),
      port_name_(port_name),
      pin_(pin),
      exti_(exti) {
  m.add_timed(*this);
  // This matches level_ starting false, so the first edge drive() reports is a rising one.
  port_.set_board(pin_, stm32_gpio::board::drive_low);
}

void square_wave::set_hz(uint32_t hz) {
  if (hz == 0u) {
    next_ = kNever;
    drive(false);
    return;
  }
  // Faster, a half period rounds to no cycle and the wave never lets time on.
  if (hz > m_.core_hz() / 2u) {
    fault("a square wave faster than half the core clock");
  }
  // This rounds down: a 16 MHz core and 3 kHz give 2666 cycles per half period, slightly faster
  // than asked.
  half_period_ = m_.core_hz() / (2u * hz);
  next_ = m_.now() + half_period_;
}

void square_wave::drive(bool level) {
  if (level != level_) {
    level_ = level;
    port_.set_board(pin_, level ? stm32_gpio::board::drive_high : stm32_gpio::board::drive_low);
    exti_.input(port_name_, pin_, level);
  }
}

void square_wave::run_until(cycles t) {
  // Every edge due by t is caught up, adding to next_ rather than restarting from t, so the phase
  // holds.
  while (next_ <= t) {
    drive(!level_);
    next_ += half_period_;
  }
}

}  // namespace sim
