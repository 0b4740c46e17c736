// One event log per chip model: the board's pin calls and the bus
// transactions, interleaved in the order the driver made them. Freestanding
// (fixed storage, no library), so that the cross-checks run the very models
// the unit tests use.
#ifndef TOOLS_MODELS_CHIP_LOG_H
#define TOOLS_MODELS_CHIP_LOG_H

#include <stddef.h>
#include <stdint.h>

#include "tools/models/model_text.h"

namespace model {

enum class event_kind : uint8_t { write, read, pin };

struct event {
  event_kind kind;
  bool ok;           // the call's result (a pin read: the level reported)
  int8_t arg;        // a pin command's argument, -1 for none
  uint8_t address;   // 7-bit bus address
  uint8_t length;    // bytes of a write; a read keeps its register in bytes[0], value in bytes[1]
  const char* name;  // pin callback
  uint8_t bytes[40];
};

struct chip_log {
  static constexpr size_t kCapacity = 1024;
  event events[kCapacity];
  size_t count;
  bool overflow;

  void clear() {
    count = 0;
    overflow = false;
  }
  event* add(event_kind kind);
  bool pin(const char* name, int arg, bool result);  // returns `result`
  void write(uint8_t address, const uint8_t* bytes, size_t length, bool ok);
  void read(uint8_t address, uint8_t reg, uint8_t value, bool ok);
  size_t writes() const;  // write transactions logged
  // FNV-1a over every formatted line and its terminator: order and content
  // of the whole log in one word, for the cross-checks.
  uint32_t hash() const;
};

// One line per event: "w 3c 4a 01", "w 3c 01..+36" for a write of more than
// four bytes (register and data length), "r 15 41=04", " nack" after a
// failed transaction; pins as "sdb_is_low=1", "set_sdb_low(1)=1".
text_line format(const event& e);

}  // namespace model

#endif
