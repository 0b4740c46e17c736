// The DRV8316 configuration engine: wakes the gate driver and programmes
// and verifies its registers over SPI without ever blocking, at most one
// step (a pin change, one word sent, or one reply tested) per poll, then
// stays ready, re-checking the driver's fault and sleep pins on every poll.
// Portable: the board is reached only through `dc_hal`.
//
// The record is volatile: its one board instance is read by a debugger and
// written by the sampling modules on their own failures.
#ifndef DRILL_TARGET_DRILL_CONFIG_ASYNC_H
#define DRILL_TARGET_DRILL_CONFIG_ASYNC_H

#include <stddef.h>
#include <stdint.h>

enum dc_state : uint32_t {
  DC_IDLE = 0,
  DC_SLEEP = 1,
  DC_WAKE = 2,
  DC_SUBMIT = 3,
  DC_RECEIVE = 4,
  DC_READY = 5,
  DC_FAILED = 6,
};

enum dc_error : uint8_t {
  DC_NONE = 0,
  DC_ARGUMENT = 1,
  DC_INTERLOCK = 2,
  DC_TIME = 3,
  DC_IO = 4,
  DC_STATUS = 5,
  DC_READBACK = 6,
};

constexpr uint8_t DC_STEPS = 22;
constexpr uint32_t DC_SLEEP_US = 1000;
constexpr uint32_t DC_WAKE_US = 2000;
constexpr uint32_t DC_WORD_GAP_US = 2;
constexpr uint32_t DC_REPLY_US = 250;
constexpr uint32_t DC_RUN_US = 20000;

struct dc_runtime {
  uint32_t state;   // dc_state
  uint32_t error;   // dc_error
  uint32_t last;    // time of the latest poll
  uint32_t origin;  // time of dc_begin
  uint32_t phase;   // time the current state or step began
  uint8_t step;     // SPI steps completed, 0 to 22
  uint8_t header;   // status header of the latest reply
  uint8_t data;     // data byte of the latest reply
  bool npor_required;
  uint8_t control2_readback;  // register 0x04 as read back
  uint8_t gain_readback;      // register 0x07 as read back
};
static_assert(sizeof(dc_runtime) == 28 && offsetof(dc_runtime, step) == 20 && offsetof(dc_runtime, gain_readback) == 25,
              "the record a debugger reads");

struct dc_hal {
  void* ctx;
  bool (*off_ok)(void* ctx);             // power stage safe, driver pins agree with the engine
  bool (*fault_high)(void* ctx);         // the driver's fault output reads inactive
  bool (*awake)(void* ctx, bool awake);  // drives the sleep input; true when it reads back
  bool (*submit)(void* ctx, uint16_t word, uint32_t now);
  bool (*receive)(void* ctx, uint16_t* word, uint32_t now);  // true once the reply is in
  bool (*io_failed)(void* ctx);                              // the SPI link has failed for good
  void (*stop)(void* ctx);                                   // the drive's safe-off
};

struct dc_setting {
  uint8_t address;
  uint8_t value;
};
// The register programme, in the order written; register 0x03 unlocks
// first and locks last.
inline constexpr dc_setting dc_settings[8] = {{0x03, 0x03}, {0x04, 0x41}, {0x05, 0x4F}, {0x06, 0x10},
                                              {0x07, 0x01}, {0x08, 0x01}, {0x0C, 0x00}, {0x03, 0x06}};

bool dc_begin(volatile dc_runtime* r, const dc_hal* h, uint32_t now, bool permission);
void dc_poll(volatile dc_runtime* r, const dc_hal* h, uint32_t now);
bool dc_feedback_ready(const volatile dc_runtime* r);

#endif
