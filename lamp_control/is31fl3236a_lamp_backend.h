// IS31FL3236A lamp backend: drives the guard's LED channels through a group
// of IS31FL3236A chips under the guard output adapter. It collects the
// adapter's 24-channel PWM blocks, repacks them into 36-output chips with a
// fixed per-channel LED control profile (channel c is output c mod 36 of chip
// c div 36) and lets the outputs light only with a whole frame staged, LED
// power requested and power good. Layouts: 61 channels on two chips, 122 on
// four.
#ifndef LAMP_CONTROL_IS31FL3236A_LAMP_BACKEND_H
#define LAMP_CONTROL_IS31FL3236A_LAMP_BACKEND_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lamp_control/is31fl3236a.h"
#include "lamp_control/lamp_guard.h"
#include "lamp_control/lamp_output_adapter.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LAMP_PROFILE_MASK 7u

// Request (true) or release the LED supply rail; true when commanded.
typedef bool (*is31fl3236a_led_power_request_fn)(void* power_context, bool enabled);
// The LED rail is good.
typedef bool (*is31fl3236a_led_power_good_fn)(void* power_context);

typedef struct is31fl3236a_lamp_backend {
  is31fl3236a_io driver_io;                                 // shared by every chip of the group
  is31fl3236a_driver drivers[IS31FL3236A_MAX_GROUP_CHIPS];  // the first driver_count in use
  is31fl3236a_led_power_request_fn set_led_power_request;
  is31fl3236a_led_power_good_fn led_power_good;
  void* power_context;
  lg_output output;                          // the adapter driven through this backend
  uint8_t current_profile[LG_MAX_CHANNELS];  // LED control value of each channel, 0..7
  uint8_t staged_pwm[LG_MAX_CHANNELS];       // PWM collected from the adapter's blocks
  uint8_t addresses_7bit[IS31FL3236A_MAX_GROUP_CHIPS];
  uint16_t channel_count;  // 61 or 122
  uint8_t driver_count;    // 2 or 4
  uint8_t write_blocks_expected;
  uint8_t write_blocks_received;
  is31fl3236a_pwm_frequency pwm_frequency;
  bool driver_group_initialized;
  bool frame_staged;
  bool led_power_requested;
  bool initialized;
} is31fl3236a_lamp_backend;

// Clears the backend, validates (61 channels on 2 chips or 122 on 4, a
// profile of channel_count values 0..7, distinct addresses 0x08..0x77), puts
// the hardware in its safe state, initialises every chip and the adapter. A
// failure from the safe state on leaves the outputs forced off, SDB low and
// LED power released.
bool is31fl3236a_lamp_backend_init(is31fl3236a_lamp_backend* b, const is31fl3236a_io* driver_io,
                                   const uint8_t* addresses, size_t driver_count, uint16_t channel_count,
                                   const uint8_t* channel_control_profile, size_t profile_length,
                                   is31fl3236a_pwm_frequency pwm_frequency,
                                   is31fl3236a_led_power_request_fn set_led_power_request,
                                   is31fl3236a_led_power_good_fn led_power_good, void* power_context,
                                   uint32_t power_ready_timeout_ms);

// One output step for the guard; the owner polls the guard before each call.
lg_output_status is31fl3236a_lamp_backend_sync(is31fl3236a_lamp_backend* b, const lg_guard* guard, uint32_t now_ms);

// Recovers a latched adapter for an idle guard in a new session: checks that
// the adapter would allow it, forces the hardware off, then recovers the
// adapter and re-initialises every chip. A refused recovery changes nothing;
// a failed re-initialisation leaves the adapter latched to the guard's
// session with the hardware forced off.
bool is31fl3236a_lamp_backend_recover(is31fl3236a_lamp_backend* b, const lg_guard* guard);

#ifdef __cplusplus
}
#endif

#endif
