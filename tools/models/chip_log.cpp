/*
 * Records a chip model's pin calls and bus transactions in a fixed array in call order, and turns
 * each record into one text line. Every record goes through add(), which refuses and sets
 * `overflow` once the array is full; the callers then store nothing but still pass their results
 * on. hash() and the host test lines both read events through format(), so any change to the text
 * also changes the hash.
 */
#include "tools/models/chip_log.h"

namespace model {

event* chip_log::add(event_kind kind) {
  if (count == kCapacity) {
    overflow = true;
    return nullptr;
  }
  // The slot is zeroed before use, so fields a kind leaves unset stay 0 and `arg` is -1 unless a
  // pin call sets it.
  event* e = &events[count++];
  *e = event{};
  e->kind = kind;
  e->arg = -1;
  return e;
}

bool chip_log::pin(const char* name, int arg, bool result) {
  event* e = add(event_kind::pin);
  if (e != nullptr) {
    e->name = name;
    e->arg = static_cast<int8_t>(arg);
    e->ok = result;
  }
  return result;
}

void chip_log::write(uint8_t address, const uint8_t* bytes, size_t length, bool ok) {
  event* e = add(event_kind::write);
  if (e != nullptr) {
    e->address = address;
    e->ok = ok;
    // At most 40 bytes are kept (the size of `bytes`); a longer write keeps its first 40.
    e->length = static_cast<uint8_t>(length < sizeof e->bytes ? length : sizeof e->bytes);
    for (size_t i = 0; i < e->length; ++i) {
      e->bytes[i] = bytes[i];
    }
  }
}

void chip_log::read(uint8_t address, uint8_t reg, uint8_t value, bool ok) {
  event* e = add(event_kind::read);
  if (e != nullptr) {
    e->address = address;
    e->ok = ok;
    e->bytes[0] = reg;
    // A failed read stores value 0, so the value never reaches the hash.
    e->bytes[1] = ok ? value : 0u;
  }
}

uint32_t chip_log::hash() const {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < count; ++i) {
    const text_line line = format(events[i]);
    // The loop runs to `line.n` inclusive, so each line's terminator is hashed too and "ab"+"c"
    // differs from "a"+"bc".
    for (size_t k = 0; k <= line.n; ++k) {
      h = (h ^ static_cast<uint8_t>(line.text[k])) * 16777619u;
    }
  }
  return h;
}

size_t chip_log::writes() const {
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    n += events[i].kind == event_kind::write ? 1u : 0u;
  }
  return n;
}

text_line format(const event& e) {
  text_line w;
  switch (e.kind) {
    case event_kind::write:
      w.str("w ");
      w.hex(e.address);
      if (e.length <= 4u) {
        for (uint8_t i = 0; i < e.length; ++i) {
          w.put(' ');
          w.hex(e.bytes[i]);
        }
      } else {
        w.put(' ');
        w.hex(e.bytes[0]);
        w.str("..+");
        // Example: a 5-byte write starting with register 0x26 prints "26..+4", the data bytes
        // after the register.
        w.dec(e.length - 1u);
      }
      if (!e.ok) {
        w.str(" nack");
      }
      break;
    case event_kind::read:
      w.str("r ");
      w.hex(e.address);
      w.put(' ');
      w.hex(e.bytes[0]);
      if (e.ok) {
        w.put('=');
        w.hex(e.bytes[1]);
      } else {
        w.str(" nack");
      }
      break;
    case event_kind::pin:
      w.str(e.name);
      if (e.arg >= 0) {
        w.put('(');
        w.dec(static_cast<unsigned>(e.arg));
        w.put(')');
      }
      w.put('=');
      w.put(e.ok ? '1' : '0');
      break;
  }
  return w;
}

}  // namespace model
