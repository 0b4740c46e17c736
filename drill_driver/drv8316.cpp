#include "drill_driver/drv8316.h"

#include <stddef.h>
#include <string.h>

#include "stm32_shared/include/fw_fast_code.h"

static_assert(sizeof(drv8316_result) == 1, "one-byte result");
static_assert(sizeof(drv8316_report) == 6 && offsetof(drv8316_report, last_header) == 3 &&
                  offsetof(drv8316_report, configured) == 5,
              "drv8316_report layout");

namespace {

struct setting {
  uint8_t address;
  uint8_t value;
};

// Unlocked first and locked last, so the device is never left writable.
// Register 0x07 is the current-sense gain that the drill's current scale
// assumes.
constexpr setting settings[] = {
    {0x03, 0x03}, {0x04, 0x41}, {0x05, 0x4F}, {0x06, 0x10}, {0x07, 0x01}, {0x08, 0x01}, {0x0C, 0x00}, {0x03, 0x06},
};
static_assert(sizeof settings / sizeof settings[0] == 8, "eight register writes");

constexpr uint8_t kMaxAddress = 63;

// Bit 3 of the reply header and of status register 0 is the device's
// no-power-on-reset flag: the programme's fault clear sets it and a power-on
// reset drops it. Every other bit of either is a fault.
constexpr uint8_t kNoPor = 0x08;
constexpr uint8_t kFaultBits = 0xF7;

// Bit 0 of control register 2 clears the device's faults and clears itself.
constexpr uint8_t kControl2 = 0x04;
constexpr uint8_t kSelfClearing = 0x01;

constexpr uint32_t kSleepUs = 1000;
constexpr uint32_t kWakeUs = 2000;
constexpr uint32_t kWordGapUs = 1;

constexpr uint16_t frame_word(bool read, uint8_t address, uint8_t data) {
  const uint32_t w = (read ? 0x8000u : 0u) | (static_cast<uint32_t>(address) << 9) | (read ? 0u : data);
  uint32_t odd = w ^ (w >> 8);  // fold the word's parity into bit 0
  odd ^= odd >> 4;
  odd ^= odd >> 2;
  odd ^= odd >> 1;
  return static_cast<uint16_t>(w | ((odd & 1u) << 8));
}
static_assert(frame_word(true, 0x00, 0x00) == 0x8100 && frame_word(false, 0x04, 0x41) == 0x0941 &&
                  frame_word(false, 0x03, 0x03) == 0x0603,
              "word format");

bool valid(const drv8316_hal* h) {
  return h != nullptr && h->transfer16 != nullptr && h->set_off != nullptr && h->set_awake != nullptr &&
         h->delay_us != nullptr;
}

// Every failure ends here: outputs off first, then sleep, as far as the
// callbacks exist.
drv8316_result stop(const drv8316_hal* h, drv8316_report* r, drv8316_result reason) {
  if (h != nullptr) {
    if (h->set_off != nullptr) {
      h->set_off(h->ctx, true);
    }
    if (h->set_awake != nullptr) {
      h->set_awake(h->ctx, false);
    }
  }
  if (r != nullptr) {
    r->configured = false;
  }
  return reason;
}

// One register access; `data_out` receives the reply's data byte (reads only).
drv8316_result xfer(const drv8316_hal* h, drv8316_report* r, bool read, uint8_t address, uint8_t data,
                    uint8_t* data_out) {
  uint16_t word = 0;
  if (!drv8316_frame(read, address, data, &word)) {
    return DRV_INVALID;
  }
  r->last_address = address;
  uint16_t reply = 0;
  if (!h->transfer16(h->ctx, word, &reply)) {
    return DRV_IO;
  }
  h->delay_us(h->ctx, kWordGapUs);
  const uint8_t header = static_cast<uint8_t>(reply >> 8);
  r->last_header = header;
  if (data_out != nullptr) {
    *data_out = static_cast<uint8_t>(reply);
  }
  if (r->configured && (header & kNoPor) == 0u) {
    return DRV_DEVICE_FAULT;
  }
  return (header & kFaultBits) != 0u ? DRV_DEVICE_FAULT : DRV_OK;
}

// The no-power-on-reset bit is set only by the programme's fault clear, so
// it can be required only after the programme has run.
drv8316_result read_status(const drv8316_hal* h, drv8316_report* r, bool require_no_por) {
  for (uint8_t reg = 0; reg < 3u; ++reg) {
    const drv8316_result res = xfer(h, r, true, reg, 0, &r->status[reg]);
    if (res != DRV_OK) {
      return res;
    }
  }
  if ((r->status[0] & kFaultBits) != 0u || r->status[1] != 0u || r->status[2] != 0u) {
    return DRV_DEVICE_FAULT;
  }
  if (require_no_por && ((r->status[0] & kNoPor) == 0u || (r->last_header & kNoPor) == 0u)) {
    return DRV_DEVICE_FAULT;
  }
  return DRV_OK;
}

drv8316_result write_check(const drv8316_hal* h, drv8316_report* r, const setting& s) {
  drv8316_result res = xfer(h, r, false, s.address, s.value, nullptr);
  if (res != DRV_OK) {
    return res;
  }
  uint8_t back = 0;
  res = xfer(h, r, true, s.address, 0, &back);
  if (res != DRV_OK) {
    return res;
  }
  const uint8_t expected = s.address == kControl2 ? static_cast<uint8_t>(s.value & ~kSelfClearing) : s.value;
  return back == expected ? DRV_OK : DRV_READBACK;
}

}  // namespace

extern "C" {

FW_FAST_CODE bool drv8316_frame(bool read, uint8_t address, uint8_t data, uint16_t* word) {
  if (word == nullptr || address > kMaxAddress) {
    return false;
  }
  *word = frame_word(read, address, data);
  return true;
}

drv8316_result drv8316_configure_off(const drv8316_hal* h, drv8316_report* r) {
  if (!valid(h) || r == nullptr) {
    return stop(h, r, DRV_INVALID);
  }
  h->set_off(h->ctx, true);
  memset(r, 0, sizeof *r);
  h->set_awake(h->ctx, false);
  h->delay_us(h->ctx, kSleepUs);
  h->set_awake(h->ctx, true);
  h->delay_us(h->ctx, kWakeUs);
  drv8316_result res = read_status(h, r, false);
  for (const setting& s : settings) {
    if (res != DRV_OK) {
      break;
    }
    res = write_check(h, r, s);
  }
  if (res == DRV_OK) {
    res = read_status(h, r, true);
  }
  if (res != DRV_OK) {
    return stop(h, r, res);
  }
  r->configured = true;
  return DRV_OK;
}

drv8316_result drv8316_poll_faults(const drv8316_hal* h, drv8316_report* r) {
  if (!valid(h) || r == nullptr || !r->configured) {
    return stop(h, r, DRV_INVALID);
  }
  const drv8316_result res = read_status(h, r, true);
  return res == DRV_OK ? DRV_OK : stop(h, r, res);
}

}  // extern "C"
