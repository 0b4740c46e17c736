// STM32 I2C (G0 IP) as a polled master: CR2 START with SADD, RD_WRN, NBYTES
// and AUTOEND, repeated START after TC, STOP; TXIS, TXE, RXNE, TC, STOPF and
// BUSY paced by the bit time from TIMINGR ((PRESC + 1) x (SCLL + 1 + SCLH +
// 1) kernel clocks, the kernel clock being the core's 16 MHz); a target that
// does not acknowledge its address or a byte sets NACKF and the master then
// sends STOP on its own; PE = 0 resets the state machine and ISR. Targets
// (`i2c_target`) answer only while SCL and SDA are routed to the peripheral's
// alternate function as open-drain pins.
//
// Any ISR flag can be injected (`inject`); an injected BERR or ARLO also
// ends the transfer as the hardware does (ARLO leaves BUSY to the other
// master). Not modelled (refused when used): slave mode, 10-bit addressing,
// RELOAD, PEC, SMBus, interrupts, DMA, wake-up, NOSTRETCH.
#ifndef TOOLS_SIM_STM32_I2C_H
#define TOOLS_SIM_STM32_I2C_H

#include <stdint.h>

#include <vector>

#include "tools/sim/i2c_target.h"
#include "tools/sim/stm32_gpio_port.h"

namespace sim {

class stm32_i2c : public device {
 public:
  // ISR bits.
  static constexpr uint32_t kTxe = 1u << 0, kTxis = 1u << 1, kRxne = 1u << 2, kNackf = 1u << 4, kStopf = 1u << 5,
                            kTc = 1u << 6, kTcr = 1u << 7, kBerr = 1u << 8, kArlo = 1u << 9, kOvr = 1u << 10,
                            kTimeout = 1u << 12, kBusy = 1u << 15;

  stm32_i2c(machine& m, std::string name, af_pin scl, af_pin sda);

  uint32_t read(uint32_t offset, unsigned width) override;
  void write(uint32_t offset, unsigned width, uint32_t value) override;
  std::string register_name(uint32_t offset) const override;
  cycles next_event() const override;
  void run_until(cycles t) override;
  void reset() override;

  void attach(i2c_target& t) { targets_.push_back(&t); }
  // Sets ISR flags now, as the bus would.
  void inject(uint32_t flags);

  // ---- state for tests
  uint32_t cr1() const { return cr1_; }
  cycles bit_cycles() const;
  bool transferring() const { return phase_ != phase::idle; }

 private:
  enum class phase : uint8_t { idle, address, tx_wait, tx_byte, rx_byte, rx_hold, tc_wait, stopping };
  bool enabled() const { return (cr1_ & 1u) != 0u; }
  bool lines_routed() const;
  void start(cycles t);
  void byte_done(cycles t);
  void next_byte(cycles t);
  void begin_stop(cycles t);
  void finish_transfer();
  void check_supported() const;

  af_pin scl_, sda_;
  std::vector<i2c_target*> targets_;
  i2c_target* target_ = nullptr;
  uint32_t cr1_ = 0, cr2_ = 0, oar1_ = 0, oar2_ = 0, timingr_ = 0, timeoutr_ = 0, isr_ = kTxe;
  uint8_t rxdr_ = 0, txdr_ = 0, held_ = 0;
  phase phase_ = phase::idle;
  bool reading_ = false;
  uint32_t remaining_ = 0;
  cycles event_at_ = kNever;
};

}  // namespace sim

#endif
