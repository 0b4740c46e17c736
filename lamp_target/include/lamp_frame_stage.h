// Frame staging: the guard's output frame (per-channel PWM) and the board's
// current profile (per-channel IREF) copied into the lamp's three PCA9956B,
// register by register with read-back, while the driver outputs stay
// blanked: a staged frame is loaded, never lit. Staging starts only from a
// guard record that allows light, fails on any change of that record or of
// the profile while it runs, and reports itself finished only while the
// frame still matches.
//
// 61 channels: channel c is output c mod 24 of chip c div 24 (0x15, 0x19,
// 0x65); the third chip carries channels 48..60 on its outputs 0..12.
#ifndef LAMP_TARGET_LAMP_FRAME_STAGE_H
#define LAMP_TARGET_LAMP_FRAME_STAGE_H

#include <stdbool.h>
#include <stdint.h>

#include "lamp_control/lamp_guard.h"
#include "lamp_target/include/lamp_i2c.h"

#define LAMP_FRAME_CHANNELS 61u

// The board's calibrated current profile; a profile that is not physically
// qualified or has no calibration is never staged.
struct lamp_current_profile {
  uint32_t calibration_id;  // 0: none
  uint8_t iref[LAMP_FRAME_CHANNELS];
  bool physically_qualified;
};

enum lamp_frame_stage_state : uint8_t {
  LFS_IDLE = 0,
  LFS_WRITE_BEGIN = 1,
  LFS_WRITE_WAIT = 2,
  LFS_READ_BEGIN = 3,
  LFS_READ_WAIT = 4,
  LFS_WAKE = 5,
  LFS_DONE = 6,
  LFS_FAILED = 7,  // final
};

struct lamp_frame_stage {
  lamp_i2c_write writer;
  lamp_i2c_read reader;
  lamp_frame_stage_state state;
  uint32_t started;
  uint32_t last_poll;
  uint32_t wake_started;
  uint32_t calibration_id;  // of the profile being staged
  uint64_t session_id;      // of the guard whose frame is staged
  uint16_t index;           // register step, 0..174
  // On word boundaries, as the guard's frame and the profile's currents
  // are: every poll compares both copies with them, a word at a time.
  alignas(4) uint8_t pwm[LAMP_FRAME_CHANNELS];
  alignas(4) uint8_t iref[LAMP_FRAME_CHANNELS];
};

// From LFS_IDLE or LFS_DONE, for a frame the guard allows whose every lit
// channel has a current.
bool lamp_frame_stage_begin(lamp_frame_stage* s, const lg_guard* g, const lamp_current_profile* p, uint32_t now);
void lamp_frame_stage_poll(lamp_frame_stage* s, const lg_guard* g, const lamp_current_profile* p, uint32_t now);
// Between two polls: moves the register transfer on the wire on and judges
// its end (a wrong read-back fails the staging), or lets a chip's wake pause
// run; a transfer starts only in a poll, which checks the frame first. False
// when the next step would start one: it needs a poll.
bool lamp_frame_stage_advance(lamp_frame_stage* s, uint32_t now);
// Staged, still the guard's allowed frame and the profile, and polled in time.
bool lamp_frame_stage_done(const lamp_frame_stage* s, const lg_guard* g, const lamp_current_profile* p, uint32_t now);
// Fails the staging for good; a transfer on the wire switches I2C1 off.
void lamp_frame_stage_abort(lamp_frame_stage* s);

#endif
