// STM32 USART (G0/G4 IP) without FIFO: byte timing from BRR and PRESC, the
// transmit data register and shift register with TXE and TC, the receive data
// register with RXNE, the error flags PE, FE, NE and ORE and their clearing
// through ICR, the idle frame sent when TE is set, the interrupt line, and
// the line itself: bytes injected by a test arrive on RX one frame time
// apart, bytes sent on TX are captured with their time.
//
// A byte crosses the line only while its pin is routed to the USART's
// alternate function. The receiver takes a byte with FE when its bit time
// and the sender's differ by more than 3 %. Not modelled (refused when
// enabled): FIFO mode, 8x oversampling, synchronous, LIN, IrDA, smartcard
// and half-duplex modes, DMA.
#ifndef TOOLS_SIM_STM32_USART_H
#define TOOLS_SIM_STM32_USART_H

#include <stdint.h>

#include <deque>
#include <vector>

#include "tools/sim/cortex_m_core.h"
#include "tools/sim/stm32_gpio_port.h"

namespace sim {

class stm32_usart : public device {
 public:
  struct sent_byte {
    uint8_t value;
    cycles time;  // end of its stop bit
  };
  // Error flags a test may attach to an injected byte (ISR bit positions).
  static constexpr uint32_t kParityError = 1u << 0;
  static constexpr uint32_t kFramingError = 1u << 1;
  static constexpr uint32_t kNoise = 1u << 2;

  stm32_usart(machine& m, std::string name, cortex_m_core& core, unsigned irq, af_pin tx, af_pin rx);

  uint32_t read(uint32_t offset, unsigned width) override;
  void write(uint32_t offset, unsigned width, uint32_t value) override;
  std::string register_name(uint32_t offset) const override;
  cycles next_event() const override;
  void run_until(cycles t) override;
  void reset() override;

  // ---- the far end of the line
  // Bit rate at which the far end sends (default 460800).
  void set_line_baud(uint32_t baud) { line_baud_ = baud; }
  // Queues bytes on RX, back to back after anything already queued.
  void inject(const std::vector<uint8_t>& bytes, uint32_t errors = 0);
  // Bytes queued on RX that have not finished arriving.
  size_t rx_in_flight() const { return rx_line_.size(); }
  // Bytes that arrived while the receiver or its pin was not ready.
  uint32_t rx_lost_on_line() const { return lost_on_line_; }
  // Everything sent on TX so far; take_sent() also forgets it.
  const std::vector<sent_byte>& sent() const { return sent_; }
  std::vector<uint8_t> take_sent();

  // ---- state for tests
  cycles frame_cycles() const;
  uint32_t isr() const;
  uint32_t cr1() const { return cr1_; }

 private:
  struct rx_frame {
    uint8_t value;
    uint32_t errors;
    cycles done;
  };
  bool enabled() const { return (cr1_ & 1u) != 0u; }
  void update_irq();
  void stop();
  void start_shift(cycles t);
  void check_supported() const;

  cortex_m_core& core_;
  unsigned irq_;
  af_pin tx_;
  af_pin rx_;
  uint32_t cr1_ = 0, cr2_ = 0, cr3_ = 0, brr_ = 0, gtpr_ = 0, rtor_ = 0, presc_ = 0;
  bool pe_ = false, fe_ = false, ne_ = false, ore_ = false, rxne_ = false, tc_ = true, txe_ = true;
  uint8_t rdr_ = 0;
  uint8_t tdr_ = 0;
  bool tdr_full_ = false;
  bool shifting_ = false;
  bool shifting_idle_ = false;
  uint8_t shift_value_ = 0;
  cycles shift_done_ = kNever;
  std::deque<rx_frame> rx_line_;
  uint32_t line_baud_ = 460800;
  uint32_t lost_on_line_ = 0;
  std::vector<sent_byte> sent_;
};

}  // namespace sim

#endif
