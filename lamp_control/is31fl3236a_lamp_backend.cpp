/*
 * Adapts the guard output adapter to a group of IS31FL3236A chips. The callbacks in the unnamed
 * namespace make up the lg_output_io table, which is handed to the adapter with this backend as
 * its context. PWM arrives in numbered blocks that are collected in staged_pwm. On the last block
 * it is repacked into 36-output rows with the stored control profile and staged into the chips.
 * Init and recover first put the hardware in its safe state (SDB low, outputs forced off, power
 * released) and only then initialise the chips and the adapter, whose own force-off calls back
 * through backend_set_oe_n.
 */
#include "lamp_control/is31fl3236a_lamp_backend.h"

#include <string.h>

namespace {

constexpr uint16_t kSmallChannels = 61;   // on two chips
constexpr uint16_t kLargeChannels = 122;  // on four chips
// Either layout has one channel per guard channel or fewer, so staged_pwm and current_profile
// never overflow.
static_assert(kLargeChannels == LG_MAX_CHANNELS, "the large layout carries every guard channel");
// Worked sizes: 2 × 36 = 72 ≥ 61 and 4 × 36 = 144 ≥ 122.
static_assert(2u * IS31FL3236A_CHANNELS >= kSmallChannels && 4u * IS31FL3236A_CHANNELS >= kLargeChannels,
              "each layout fits its chips");

is31fl3236a_lamp_backend* from(void* context) { return static_cast<is31fl3236a_lamp_backend*>(context); }

bool release_power(is31fl3236a_lamp_backend* b) { return b->set_led_power_request(b->power_context, false); }

// Succeeds only when the command is accepted and the pin then reads low; if the command fails,
// short-circuiting skips the read-back.
bool pull_sdb(const is31fl3236a_io& io) { return io.set_sdb_low(io.context, true) && io.sdb_is_low(io.context); }

// Stops at the first chip that fails, leaving driver_group_initialized unchanged, so each caller
// must keep or reset that flag itself.
bool initialize_chips(is31fl3236a_lamp_backend* b) {
  for (uint8_t k = 0; k < b->driver_count; ++k) {
    if (!is31fl3236a_initialize(&b->drivers[k], &b->driver_io, b->addresses_7bit[k], b->pwm_frequency)) {
      return false;
    }
  }
  b->driver_group_initialized = true;
  return true;
}

// The safe state after a failure: SDB low, outputs forced off, power released.
void shut_down(is31fl3236a_lamp_backend* b) {
  (void)b->driver_io.set_sdb_low(b->driver_io.context, true);
  (void)b->driver_io.force_outputs_off(b->driver_io.context, true);
  (void)release_power(b);
  // Cleared even when the release call fails, so enabling needs a fresh power request.
  b->led_power_requested = false;
}

// A high level disables and a low level enables. For an initialised group, the driver flags decide
// the path: all enabled goes through the group disable, none enabled pulls SDB, and a mix is
// refused.
bool backend_set_oe_n(void* context, bool high) {
  is31fl3236a_lamp_backend* b = from(context);
  if (b == nullptr) {
    return false;
  }
  if (high) {
    if (b->driver_group_initialized) {
      uint8_t enabled = 0;
      for (uint8_t k = 0; k < b->driver_count; ++k) {
        enabled = static_cast<uint8_t>(enabled + (b->drivers[k].outputs_enabled ? 1u : 0u));
      }
      if (enabled == b->driver_count) {
        return is31fl3236a_disable_group(b->drivers, b->driver_count);
      }
      if (enabled != 0u) {
        return false;
      }
    }
    // Also the path for an uninitialised group, so a force-off during init or recover still drives
    // SDB low and reads it back.
    return pull_sdb(b->driver_io);
  }
  // Light only with a complete frame staged, LED power requested by this backend and the rail
  // reporting good.
  if (!b->driver_group_initialized || !b->frame_staged || !b->led_power_requested ||
      !b->led_power_good(b->power_context)) {
    return false;
  }
  return is31fl3236a_enable_group(b->drivers, b->driver_count);
}

bool backend_set_power_request(void* context, bool enabled) {
  is31fl3236a_lamp_backend* b = from(context);
  // led_power_requested follows only a request the callback accepted.
  if (b == nullptr || b->set_led_power_request == nullptr || !b->set_led_power_request(b->power_context, enabled)) {
    return false;
  }
  b->led_power_requested = enabled;
  return true;
}

bool backend_power_good(void* context) {
  const is31fl3236a_lamp_backend* b = from(context);
  return b != nullptr && b->led_power_good != nullptr && b->led_power_good(b->power_context);
}

bool backend_write_chip_pwm(void* context, uint8_t block_index, const uint8_t* pwm) {
  is31fl3236a_lamp_backend* b = from(context);
  if (b == nullptr || pwm == nullptr || !b->driver_group_initialized || block_index >= b->write_blocks_expected) {
    return false;
  }
  // Block 0 restarts collection and drops frame_staged, which keeps enable refused until the whole
  // new frame is staged. Later blocks must arrive in order: a repeated or skipped index is
  // refused.
  if (block_index == 0u) {
    memset(b->staged_pwm, 0, sizeof b->staged_pwm);
    b->write_blocks_received = 0;
    b->frame_staged = false;
  } else if (block_index != b->write_blocks_received) {
    return false;
  }
  // With 24-channel blocks and 61 channels, block 2 starts at 48, leaves 13 and uses 13, so bytes
  // 13..23 must be zero. The expected block counts keep first at or below channel_count, so left
  // cannot wrap.
  const uint16_t first = static_cast<uint16_t>(block_index * LG_OUTPUT_CHANNELS_PER_CHIP);
  const uint16_t left = static_cast<uint16_t>(b->channel_count - first);
  const uint16_t used = left < LG_OUTPUT_CHANNELS_PER_CHIP ? left : LG_OUTPUT_CHANNELS_PER_CHIP;
  for (uint16_t i = used; i < LG_OUTPUT_CHANNELS_PER_CHIP; ++i) {
    if (pwm[i] != 0u) {
      return false;  // a level for a channel the backend does not have
    }
  }
  memcpy(&b->staged_pwm[first], pwm, used);
  ++b->write_blocks_received;
  // Earlier blocks only collect; the chips are written once, on the last block.
  if (b->write_blocks_received != b->write_blocks_expected) {
    return true;
  }
  // Zero-filled, so outputs past channel_count get PWM 0 and control 0. For 61 channels, chip 1
  // takes channels 36..60 on outputs 0..24, and its outputs 25..35 stay 0.
  uint8_t rows[IS31FL3236A_MAX_GROUP_CHIPS][IS31FL3236A_CHANNELS] = {};
  uint8_t control[IS31FL3236A_MAX_GROUP_CHIPS][IS31FL3236A_CHANNELS] = {};
  uint16_t c = 0;
  for (uint8_t chip = 0; chip < b->driver_count; ++chip) {
    for (uint8_t out = 0; out < IS31FL3236A_CHANNELS && c < b->channel_count; ++out, ++c) {
      rows[chip][out] = b->staged_pwm[c];
      control[chip][out] = b->current_profile[c];
    }
  }
  // A failed stage leaves frame_staged false, so enable stays refused.
  b->frame_staged = is31fl3236a_stage_group_frame(b->drivers, b->driver_count, rows, control);
  return b->frame_staged;
}

// The context is left null here and filled with the backend in a copy at init.
constexpr lg_output_io kOutputOps = {nullptr, backend_set_oe_n, backend_set_power_request, backend_write_chip_pwm,
                                     backend_power_good};

bool addresses_valid(const uint8_t* addresses, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    // Only 7-bit addresses from 0x08 to 0x77 are accepted. Each address is compared with every
    // earlier one, so any duplicate is refused.
    if (addresses[k] < 0x08u || addresses[k] > 0x77u) {
      return false;
    }
    for (size_t j = 0; j < k; ++j) {
      if (addresses[j] == addresses[k]) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool is31fl3236a_lamp_backend_init(is31fl3236a_lamp_backend* b, const is31fl3236a_io* driver_io,
                                   const uint8_t* addresses, size_t driver_count, uint16_t channel_count,
                                   const uint8_t* channel_control_profile, size_t profile_length,
                                   is31fl3236a_pwm_frequency pwm_frequency,
                                   is31fl3236a_led_power_request_fn set_led_power_request,
                                   is31fl3236a_led_power_good_fn led_power_good, void* power_context,
                                   uint32_t power_ready_timeout_ms) {
  if (b == nullptr) {
    return false;
  }
  // Cleared before validation, so any refusal leaves initialized false and sync reports a latched
  // fault.
  memset(b, 0, sizeof *b);
  if (driver_io == nullptr || driver_io->write_transaction == nullptr || driver_io->sdb_is_low == nullptr ||
      driver_io->driver_supply_is_valid == nullptr || driver_io->output_permit_is_active == nullptr ||
      driver_io->set_sdb_low == nullptr || driver_io->force_outputs_off == nullptr || addresses == nullptr ||
      channel_control_profile == nullptr || set_led_power_request == nullptr || led_power_good == nullptr) {
    return false;
  }
  const bool small = channel_count == kSmallChannels && driver_count == 2u;
  const bool large = channel_count == kLargeChannels && driver_count == 4u;
  // The profile must give exactly one value per channel.
  if ((!small && !large) || profile_length != channel_count || pwm_frequency > IS31FL3236A_PWM_22KHZ ||
      !addresses_valid(addresses, driver_count)) {
    return false;
  }
  for (size_t c = 0; c < channel_count; ++c) {
    if (channel_control_profile[c] > LAMP_PROFILE_MASK) {
      return false;
    }
  }
  b->driver_io = *driver_io;
  b->set_led_power_request = set_led_power_request;
  b->led_power_good = led_power_good;
  b->power_context = power_context;
  b->channel_count = channel_count;
  b->driver_count = static_cast<uint8_t>(driver_count);
  // Three blocks cover 61 channels and six cover 122, matching the per-block arithmetic in
  // backend_write_chip_pwm.
  b->write_blocks_expected = small ? 3u : 6u;
  b->pwm_frequency = pwm_frequency;
  memcpy(b->addresses_7bit, addresses, driver_count);
  memcpy(b->current_profile, channel_control_profile, channel_count);

  const is31fl3236a_io& io = b->driver_io;
  // All four steps run before any is checked, so SDB is still commanded low when the power release
  // fails.
  const bool released = release_power(b);
  const bool sdb_commanded = io.set_sdb_low(io.context, true);
  const bool sdb_reads_low = io.sdb_is_low(io.context);
  const bool supply_valid = io.driver_supply_is_valid(io.context);
  if (!released || !sdb_commanded || !sdb_reads_low || !supply_valid) {
    (void)io.force_outputs_off(io.context, true);
    (void)release_power(b);
    return false;
  }
  lg_output_io ops = kOutputOps;
  ops.context = b;
  // The adapter's initial force-off calls back into this backend.
  if (!initialize_chips(b) || !lg_output_init(&b->output, &ops, power_ready_timeout_ms)) {
    // initialize_chips may have set the flag before the adapter failed.
    b->driver_group_initialized = false;
    shut_down(b);
    return false;
  }
  b->initialized = true;
  return true;
}

// An uninitialised backend always answers as latched, so its outputs are never driven.
lg_output_status is31fl3236a_lamp_backend_sync(is31fl3236a_lamp_backend* b, const lg_guard* guard, uint32_t now_ms) {
  if (b == nullptr || !b->initialized) {
    return LG_OUTPUT_LATCHED_FAULT;
  }
  return lg_output_sync(&b->output, guard, now_ms);
}

bool is31fl3236a_lamp_backend_recover(is31fl3236a_lamp_backend* b, const lg_guard* guard) {
  // The adapter's conditions come first: a recovery it would refuse must
  // not leave the hardware forced off under an adapter that still reports
  // power requested or on.
  if (b == nullptr || !b->initialized || guard == nullptr || !lg_output_recover_allowed(&b->output, guard)) {
    return false;
  }
  // Kept so a failure before re-initialisation restores the flag; the hardware stays forced off
  // either way.
  const bool was_initialized = b->driver_group_initialized;
  // Cleared first so the adapter's force-off during recovery takes the SDB path instead of the
  // per-driver disable.
  b->driver_group_initialized = false;
  const is31fl3236a_io& io = b->driver_io;
  // Every step is attempted before any result is checked.
  const bool sdb_commanded = io.set_sdb_low(io.context, true);
  const bool sdb_reads_low = io.sdb_is_low(io.context);
  const bool forced_off = io.force_outputs_off(io.context, true);
  const bool released = release_power(b);
  b->led_power_requested = false;
  // The adapter's own force-off calls back into this backend, which now
  // answers for an uninitialised group: SDB low and read back.
  if (!sdb_commanded || !sdb_reads_low || !forced_off || !released || !lg_output_recover(&b->output, guard)) {
    b->driver_group_initialized = was_initialized;
    return false;
  }
  memset(b->drivers, 0, sizeof b->drivers);
  if (initialize_chips(b)) {
    return true;
  }
  // Re-latch the adapter to the guard's session, so only a later recovery can clear it.
  b->output.fault_latched = true;
  b->output.fault_session_id = guard->session_id;
  shut_down(b);
  return false;
}
