#include "lamp_target/include/lamp_dark_init.h"

#include "lamp_target/src/lamp_register_programme.h"

namespace {

namespace programme = lamp_register_programme;

lamp_i2c_write writer;
lamp_i2c_read reader;
programme::state state;
uint32_t last_poll;
uint32_t started;
uint32_t wake_started;
uint16_t index;

}  // namespace

bool lamp_dark_init_begin(uint32_t now) {
  if (state != programme::IDLE) {
    return false;
  }
  lamp_i2c_write_reset(&writer);
  lamp_i2c_read_reset(&reader);
  last_poll = started = now;
  index = 0;
  state = programme::WRITE_BEGIN;
  return true;
}

void lamp_dark_init_poll(uint32_t now) {
  if (state == programme::IDLE || state == programme::DONE || state == programme::FAILED) {
    return;
  }
  if (now - last_poll > programme::kMaxGapMs || now - started > programme::kMaxRunMs) {
    lamp_dark_init_abort();
    return;
  }
  last_poll = now;
  state = programme::step(writer, reader, state, index, wake_started, 0x00, now);
  if (state == programme::FAILED) {
    lamp_dark_init_abort();
  }
}

bool lamp_dark_init_done(void) { return state == programme::DONE; }

bool lamp_dark_init_failed(void) { return state == programme::FAILED; }

void lamp_dark_init_abort(void) {
  lamp_i2c_write_cancel(&writer);
  lamp_i2c_read_cancel(&reader);
  state = programme::FAILED;
}
