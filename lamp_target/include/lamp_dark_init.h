// Dark initialisation of the lamp's three PCA9956B just out of reset: every
// register from MODE1 to IREF23 of each chip, in address order, written
// with 0x00 and read back (MODE2 reads 0x05), with a wake pause after each
// chip's MODE1. Non-blocking, once per boot; done and failed are final.
#ifndef LAMP_TARGET_LAMP_DARK_INIT_H
#define LAMP_TARGET_LAMP_DARK_INIT_H

#include <stdbool.h>
#include <stdint.h>

bool lamp_dark_init_begin(uint32_t now);
void lamp_dark_init_poll(uint32_t now);
bool lamp_dark_init_done(void);
bool lamp_dark_init_failed(void);
void lamp_dark_init_abort(void);

#endif
