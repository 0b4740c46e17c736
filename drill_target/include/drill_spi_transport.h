// SPI2 to the DRV8316: one 16-bit word per transaction, run as a
// non-blocking state machine with one step per foreground pass, every step
// guarded by a read-back of the clock tree, the pins, TIM1 and SPI2, the
// driver awake and the transaction's time limits. Also the drill safe-off,
// the one routine every drill module ends its failures in.
#ifndef DRILL_TARGET_DRILL_SPI_TRANSPORT_H
#define DRILL_TARGET_DRILL_SPI_TRANSPORT_H

#include <stdint.h>

struct drill_drive_view;  // drill_board.h

enum drill_spi_state : uint8_t {
  UNINITIALIZED = 0,
  IDLE = 1,
  SETUP = 2,    // chip select low, waiting to send
  RECEIVE = 3,  // word sent, waiting for the reply
  DRAIN = 4,    // reply taken, waiting for the bus to go idle
  HOLD = 5,     // bus idle, chip select still low
  DONE = 6,     // chip select high, reply waiting to be taken
  FAILED = 7,
};

namespace drill_spi {
constexpr uint32_t CR1_CONFIG = 0x37D;  // CPHA, MSTR, divide by 256, SPE, SSI, SSM
constexpr uint32_t CR2_CONFIG = 0xF00;  // 16-bit words
constexpr uint32_t ERROR_BITS = 0x170;  // CRCERR, MODF, OVR, FRE
constexpr uint32_t CS_HIGH_US = 2;      // chip select high before a start
constexpr uint32_t CS_SETUP_US = 2;     // chip select low before the word
constexpr uint32_t CS_HOLD_US = 2;      // chip select low after the bus is idle
// Most between polls of an open transaction: the foreground's own bound
// between two busy passes, so that polling once a pass keeps it.
constexpr uint32_t POLL_GAP_US = 30;
constexpr uint32_t TAKE_US = 100;  // most from start to take
}  // namespace drill_spi

// Pins and SPI2 configured once; true when the transport is available.
bool drill_spi_init(uint32_t now);
// The transport is intact and the power stage blanked.
bool drill_spi_available(void);
// The transport is intact while TIM1 runs its sampling configuration.
bool drill_spi_sampling_available(void);
// Each of the two on the drive's pins as the caller read them for its own
// check.
bool drill_spi_available(const drill_drive_view& v);
bool drill_spi_sampling_available(const drill_drive_view& v);
// Begins one transaction. False is a refusal (wrong state, time going
// backwards, chip select not yet high long enough, odd parity, driver
// asleep), which changes nothing, or a fault, which ran the safe-off.
bool drill_spi_start(uint16_t frame, uint32_t now);
// Advances an open transaction by at most one step.
void drill_spi_poll(uint32_t now);
// Hands out the reply of a finished transaction and returns to IDLE.
bool drill_spi_get(uint16_t* out, uint32_t now);
bool drill_spi_failed(void);
// A transaction is open, a reply not yet taken included.
bool drill_spi_active(void);
// The drill safe-off, unless the transport was never initialised.
void drill_spi_abort(void);

#endif
