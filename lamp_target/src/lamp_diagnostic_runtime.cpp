#include "lamp_target/include/lamp_diagnostic_runtime.h"

#include "lamp_target/include/lamp_dark_init.h"
#include "lamp_target/include/lamp_driver_diagnostics.h"
#include "lamp_target/include/lamp_i2c.h"
#include "lamp_target/include/lamp_output_pins.h"
#include "stm32_shared/include/stm32g030.h"

using namespace stm32g030;

namespace {

using namespace lamp_output_pins;

constexpr uint32_t kMaxGapMs = 5;
constexpr uint32_t kHoldMs = 2;  // more than 2 ms at the 1 ms tick: each of reset and recovery lasts 3 ms at least
constexpr uint32_t kNoneEligible[PCA_BANK_CHIPS] = {0, 0, 0};

constexpr uint32_t kPorts = RCC_IOPENR_GPIOAEN | RCC_IOPENR_GPIOBEN | RCC_IOPENR_GPIOCEN;

lamp_diag_state state;
bool initialized;
uint32_t last_poll;
uint32_t entered;
const lg_guard* frame_guard;
const lamp_current_profile* frame_profile;
lamp_frame_stage frame_stage;
pca_async_snapshot discarded;  // a freshness test's copy, kept off the stack

// Nothing can light: every LED control at its off level, the reset line's
// package partner parked, no remap moving a control to another pin. Each
// register is read once, its difference from the safe state gathered into
// one word: the poll runs this on every pass.
bool outputs_blank() {
  const port_sample a = sample(GPIOA);
  const bool parked = reset_partner_parked();
  uint32_t off = (mmio::read(RCC->IOPENR) & kPorts) ^ kPorts;
  off |= (mmio::read(RCC->APBENR2) & RCC_APBENR2_SYSCFGEN) ^ RCC_APBENR2_SYSCFGEN;
  off |= mmio::read(SYSCFG->CFGR1) & (SYSCFG_CFGR1_PA11_RMP | SYSCFG_CFGR1_PA12_RMP);
  off |= mmio::read(RCC->BDCR) & RCC_BDCR_LSEON;
  return off == 0u && parked && reads_back(a, kLedSupplyRequest, false) && reads_back(a, kDriverOutputEnable, true) &&
         reads_back(a, kWatchdog, false);
}

// The drivers are held in reset only in LDR_RESET_HOLD.
bool reset_line_right() { return reads_back(kDriverReset, state != LDR_RESET_HOLD); }

// Everything a state other than the first needs before it touches the chips.
bool healthy() { return outputs_blank() && reads_back(kDriverReset, true) && lamp_i2c_clock_available(); }

// Out of line: one copy for its many callers, and a smaller frame for dark
// initialisation's step, which lies on the stack's deepest path.
[[gnu::noinline]] void fault() {
  lamp_output_pins_request_off();
  lamp_frame_stage_abort(&frame_stage);
  lamp_dark_init_abort();
  lamp_driver_diagnostics_abort();
  state = LDR_FAULT;
}

void read_errors(uint32_t now) {
  lamp_driver_diagnostics_poll(now);
  if (lamp_driver_diagnostics_failed()) {
    fault();
  }
}

void configure(uint32_t now) {
  lamp_dark_init_poll(now);
  if (lamp_dark_init_failed()) {
    fault();
  } else if (lamp_dark_init_done()) {
    if (!lamp_driver_diagnostics_init(kNoneEligible, now)) {
      fault();
      return;
    }
    state = LDR_READING;
    read_errors(now);
  }
}

void stage(uint32_t now) {
  lamp_frame_stage_poll(&frame_stage, frame_guard, frame_profile, now);
  if (frame_stage.state == LFS_FAILED) {
    fault();
  } else if (lamp_frame_stage_done(&frame_stage, frame_guard, frame_profile, now)) {
    if (!lamp_driver_diagnostics_resume(now)) {
      fault();
      return;
    }
    state = LDR_READING;  // `entered` stays: reading has no time limit of its own
  }
}

}  // namespace

void lamp_diagnostic_runtime_init(uint32_t now) {
  if (initialized) {
    fault();
    return;
  }
  last_poll = entered = now;
  initialized = true;
  state = LDR_RESET_HOLD;
  if (!outputs_blank() || !reads_back(kDriverReset, false) || !lamp_i2c_clock_available()) {
    fault();
  }
}

void lamp_diagnostic_runtime_poll(uint32_t now) {
  if (!initialized) {
    return;
  }
  if (state == LDR_FAULT) {
    lamp_output_pins_request_off();
    return;
  }
  if (now - last_poll > kMaxGapMs || !outputs_blank() || !lamp_i2c_clock_available() || !reset_line_right()) {
    fault();
    return;
  }
  last_poll = now;
  switch (state) {
    case LDR_RESET_HOLD:
      if (now - entered > kHoldMs) {
        mmio::write(GPIOB->BSRR, GPIO_BSRR_BS(kDriverReset.number));
        mmio::dmb();
        entered = now;
        state = LDR_RESET_RECOVERY;
      }
      return;
    case LDR_RESET_RECOVERY:
      if (now - entered > kHoldMs) {
        if (!lamp_dark_init_begin(now)) {
          fault();
          return;
        }
        state = LDR_CONFIGURING;
        configure(now);
      }
      return;
    case LDR_CONFIGURING: configure(now); return;
    case LDR_READING: read_errors(now); return;
    case LDR_FRAME_STAGING: stage(now); return;
    default: return;
  }
}

// Only the scan's reader in LDR_READING: its reads change nothing in the
// chips, and the full polls before and after it check the outputs and the
// bus. While a frame is staged, the staging's steps that start no transfer:
// the transfer on the wire, whose bytes the full poll that checked the frame
// chose, its end, and a chip's wake pause; a step that starts one takes a
// full poll, and so does every step of dark initialisation.
void lamp_diagnostic_runtime_advance(uint32_t now) {
  if (state == LDR_READING) {
    read_errors(now);
  } else if (state == LDR_FRAME_STAGING && lamp_frame_stage_advance(&frame_stage, now)) {
    if (frame_stage.state == LFS_FAILED) {
      fault();
    }
  } else if (lamp_diagnostic_runtime_needs_poll()) {
    lamp_diagnostic_runtime_poll(now);
  }
}

lamp_diag_state lamp_diagnostic_runtime_state(void) { return state; }

bool lamp_diagnostic_runtime_needs_poll(void) {
  return state == LDR_READING || state == LDR_CONFIGURING || state == LDR_FRAME_STAGING;
}

// While a byte is on the wire a poll only repeats its checks; once the bus
// has an event for the transfer, or none is on the wire, a poll moves it on.
bool lamp_diagnostic_runtime_due(void) {
  constexpr uint32_t kEvents = I2C_ISR_TXIS | I2C_ISR_RXNE | I2C_ISR_STOPF | I2C_ISR_TC | I2C_ISR_TCR | I2C_ISR_NACKF |
                               I2C_ISR_BERR | I2C_ISR_ARLO | I2C_ISR_OVR | I2C_ISR_TIMEOUT;
  if (!lamp_diagnostic_runtime_needs_poll()) {
    return false;
  }
  const uint32_t isr = mmio::read(I2C1->ISR);
  return (isr & I2C_ISR_BUSY) == 0u || (isr & kEvents) != 0u;
}

// Asked on every pass; a snapshot is there only on the poll that completed a
// scan cycle: that is tested before the registers.
bool lamp_diagnostic_runtime_get(uint32_t now, pca_async_snapshot* out) {
  return state == LDR_READING && lamp_driver_diagnostics_get(now, out) && healthy();
}

// The loop asks on every pass while the guard lights, but a frame can be
// taken only right after a scan cycle: that is tested before the registers.
bool lamp_diagnostic_runtime_prepare_frame(const lg_guard* g, const lamp_current_profile* p, uint32_t now) {
  if (state != LDR_READING || !lamp_i2c_owner_idle() || !lamp_driver_diagnostics_get(now, &discarded) || !healthy() ||
      !lamp_frame_stage_begin(&frame_stage, g, p, now)) {
    return false;
  }
  if (!lamp_driver_diagnostics_pause(now)) {
    fault();  // the staging has begun and cannot have the bus
    return false;
  }
  frame_guard = g;
  frame_profile = p;
  state = LDR_FRAME_STAGING;
  return true;
}

// Asked on every pass; most of them find nothing staged.
bool lamp_diagnostic_runtime_frame_ready(uint32_t now) {
  return state == LDR_READING && frame_stage.state == LFS_DONE &&
         lamp_frame_stage_done(&frame_stage, frame_guard, frame_profile, now) && healthy();
}
