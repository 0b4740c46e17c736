#include "drill_target/include/drill_config_async.h"

#include "drill_driver/drv8316.h"
#include "stm32_shared/include/fw_fast_code.h"

namespace {

constexpr uint8_t kNporBit = 0x08;     // status header and register 0: no power-on reset
constexpr uint8_t kStatusMask = 0xF7;  // every other header bit is a fault
constexpr uint8_t kControl2Entry = 1;  // register 0x04: fault clear, reads back 0
constexpr uint8_t kGainEntry = 4;      // register 0x07: current-sense gain
constexpr uint8_t kFirstWrite = 3;
constexpr uint8_t kFinalStatus = 19;
static_assert(kFinalStatus == kFirstWrite + 2 * 8 && DC_STEPS == kFinalStatus + 3, "22 steps");
static_assert(dc_settings[kControl2Entry].address == 0x04 && dc_settings[kGainEntry].address == 0x07, "programme");

FW_FAST_CODE bool complete(const dc_hal* h) {
  return h != nullptr && h->off_ok != nullptr && h->fault_high != nullptr && h->awake != nullptr &&
         h->submit != nullptr && h->receive != nullptr && h->io_failed != nullptr && h->stop != nullptr;
}

FW_FAST_CODE void dc_fail(volatile dc_runtime* r, const dc_hal* h, dc_error e) {
  if (h != nullptr && h->stop != nullptr) {
    h->stop(h->ctx);
  }
  r->state = DC_FAILED;
  r->error = e;
}

FW_FAST_CODE bool interlock_ok(const dc_hal* h) { return h->off_ok(h->ctx) && !h->io_failed(h->ctx); }

FW_FAST_CODE bool status_step(uint8_t step) { return step < kFirstWrite || step >= kFinalStatus; }

// The word of `step`: a status read, a programme write, or its read-back.
FW_FAST_CODE bool step_word(uint8_t step, uint16_t* word) {
  if (status_step(step)) {
    return drv8316_frame(true, static_cast<uint8_t>(step < kFirstWrite ? step : step - kFinalStatus), 0, word);
  }
  const dc_setting& s = dc_settings[(step - kFirstWrite) / 2u];
  const bool write = (step - kFirstWrite) % 2u == 0u;
  return drv8316_frame(!write, s.address, write ? s.value : 0u, word);
}

// The reply's checks in order; DC_NONE when it passes.
FW_FAST_CODE dc_error check_reply(volatile dc_runtime* r, uint16_t reply) {
  const uint8_t step = r->step;
  const uint8_t header = static_cast<uint8_t>(reply >> 8);
  const uint8_t data = static_cast<uint8_t>(reply);
  r->header = header;
  r->data = data;
  if ((header & kStatusMask) != 0u || (r->npor_required && header == 0u)) {
    return DC_STATUS;
  }
  if (status_step(step)) {
    const uint8_t reg = static_cast<uint8_t>(step < kFirstWrite ? step : step - kFinalStatus);
    const bool clear = reg == 0u ? (data & kStatusMask) == 0u : data == 0u;
    return clear && (step != kFinalStatus || (data & kNporBit) != 0u) ? DC_NONE : DC_STATUS;
  }
  if ((step - kFirstWrite) % 2u == 0u) {
    return DC_NONE;  // a write's reply carries no data to check
  }
  const uint8_t entry = static_cast<uint8_t>((step - kFirstWrite) / 2u);
  const uint8_t expected =
      entry == kControl2Entry ? static_cast<uint8_t>(dc_settings[entry].value & 0xFEu) : dc_settings[entry].value;
  if (data != expected) {
    return DC_READBACK;
  }
  if (entry == kControl2Entry) {
    r->control2_readback = data;
    if (header == 0u) {
      return DC_STATUS;
    }
    r->npor_required = true;
  } else if (entry == kGainEntry) {
    r->gain_readback = data;
  }
  return DC_NONE;
}

}  // namespace

bool dc_begin(volatile dc_runtime* r, const dc_hal* h, uint32_t now, bool permission) {
  if (r == nullptr || !complete(h) || !permission || r->state != DC_IDLE) {
    return false;
  }
  if (!interlock_ok(h)) {
    dc_fail(r, h, DC_INTERLOCK);
    return false;
  }
  r->error = DC_NONE;
  r->step = 0;
  r->header = 0;
  r->data = 0;
  r->npor_required = false;
  r->control2_readback = 0;
  r->gain_readback = 0;
  r->last = r->origin = r->phase = now;
  r->state = DC_SLEEP;
  if (!h->awake(h->ctx, false)) {
    dc_fail(r, h, DC_IO);
    return false;
  }
  return true;
}

FW_FAST_CODE void dc_poll(volatile dc_runtime* r, const dc_hal* h, uint32_t now) {
  if (r == nullptr || r->state == DC_IDLE || r->state == DC_FAILED) {
    return;
  }
  if (!complete(h)) {
    dc_fail(r, h, DC_ARGUMENT);
    return;
  }
  if (static_cast<int32_t>(now - r->last) < 0) {
    dc_fail(r, h, DC_TIME);
    return;
  }
  r->last = now;
  if (!interlock_ok(h)) {
    dc_fail(r, h, DC_INTERLOCK);
    return;
  }
  const uint32_t state = r->state;
  if (state == DC_READY) {
    if (!h->fault_high(h->ctx)) {
      dc_fail(r, h, DC_STATUS);
    }
    return;
  }
  if (now - r->origin > DC_RUN_US) {
    dc_fail(r, h, DC_TIME);
    return;
  }
  if (state == DC_SLEEP) {
    if (now - r->phase >= DC_SLEEP_US) {
      if (!h->awake(h->ctx, true)) {
        dc_fail(r, h, DC_IO);
        return;
      }
      r->phase = now;
      r->state = DC_WAKE;
    }
    return;
  }
  if (state == DC_WAKE) {
    if (now - r->phase < DC_WAKE_US) {
      return;
    }
    r->state = DC_SUBMIT;
    r->phase = now;
  }
  // From the end of the wake time on, the fault pin is watched.
  if (!h->fault_high(h->ctx)) {
    dc_fail(r, h, DC_STATUS);
    return;
  }
  if (r->state == DC_SUBMIT) {
    if (now - r->phase < DC_WORD_GAP_US) {
      return;
    }
    uint16_t word = 0;
    if (!step_word(r->step, &word) || !h->submit(h->ctx, word, now)) {
      dc_fail(r, h, DC_IO);
      return;
    }
    r->phase = now;
    r->state = DC_RECEIVE;
    return;
  }
  if (now - r->phase > DC_REPLY_US) {
    dc_fail(r, h, DC_TIME);
    return;
  }
  uint16_t reply = 0;
  if (!h->receive(h->ctx, &reply, now)) {
    return;
  }
  const dc_error e = check_reply(r, reply);
  if (e != DC_NONE) {
    dc_fail(r, h, e);
    return;
  }
  r->step = static_cast<uint8_t>(r->step + 1u);
  r->phase = now;
  r->state = r->step == DC_STEPS ? DC_READY : DC_SUBMIT;
}

FW_FAST_CODE bool dc_feedback_ready(const volatile dc_runtime* r) {
  return r != nullptr && r->state == DC_READY && r->step == DC_STEPS && r->npor_required && r->error == DC_NONE &&
         r->control2_readback == 0x40u && r->gain_readback == 0x01u;
}
