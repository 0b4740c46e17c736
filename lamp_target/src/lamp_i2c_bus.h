// What the I2C1 read and write transactions share: the lamp's chip
// addresses, the checks of every poll and the abort of the transfer on the
// wire.
#ifndef LAMP_TARGET_LAMP_I2C_BUS_H
#define LAMP_TARGET_LAMP_I2C_BUS_H

#include <stdint.h>

#include "stm32_shared/include/stm32g030.h"

namespace lamp_i2c_bus {

using namespace stm32g030;

// ISR: NACKF, BERR, ARLO, OVR, TIMEOUT.
constexpr uint32_t ERRORS = I2C_ISR_NACKF | I2C_ISR_BERR | I2C_ISR_ARLO | I2C_ISR_OVR | I2C_ISR_TIMEOUT;
// ICR: NACKCF, STOPCF, BERRCF, ARLOCF, OVRCF, TIMOUTCF.
constexpr uint32_t CLEAR =
    I2C_ICR_NACKCF | I2C_ICR_STOPCF | I2C_ICR_BERRCF | I2C_ICR_ARLOCF | I2C_ICR_OVRCF | I2C_ICR_TIMOUTCF;
// ISR: BUSY, RXNE, TC, TCR, STOPF and the errors.
constexpr uint32_t PENDING = I2C_ISR_BUSY | I2C_ISR_RXNE | I2C_ISR_TC | I2C_ISR_TCR | I2C_ISR_STOPF | ERRORS;
static_assert(ERRORS == 0x1710u && CLEAR == 0x1730u && PENDING == 0x97F4u, "I2C1 flag sets");

bool chip_address(uint8_t addr);
// A poll of a transaction owned by `token` must fail: too old, polled too
// late, the peripheral no longer as initialised, the bus lost, or an error
// flag in `isr`.
bool broken(const void* token, uint32_t started, uint32_t last_poll, uint32_t now, uint32_t isr);
// The transaction of `token` failed while it held the bus: STOP unless the
// bus is free or lost to another master, the peripheral off, the flags
// cleared and the bus released.
void abort(const void* token, uint32_t isr);
// The end of a good transfer: STOPF cleared, CR2 idle, the bus released.
void finish(const void* token);

}  // namespace lamp_i2c_bus

#endif
