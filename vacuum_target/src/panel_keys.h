// The panel's plus and minus keys share one resistor ladder on the ADC:
// each key state has its own band of counts. The decoder reports a key only
// once its band has held for 20 ms of consecutive steps.
#ifndef VACUUM_TARGET_PANEL_KEYS_H
#define VACUUM_TARGET_PANEL_KEYS_H

#include <stdbool.h>
#include <stdint.h>

enum pk_key : uint8_t {
  PK_INVALID = 0,
  PK_NONE = 1,
  PK_PLUS = 2,
  PK_MINUS = 3,
  PK_BOTH = 4,
};

struct pk_decoder {
  pk_key candidate;
  uint32_t candidate_since;  // ms
  uint32_t last_ms;
  bool initialized;
};

struct pk_output {
  bool valid;
  bool plus;
  bool minus;
  pk_key key;
};

void pk_init(pk_decoder* s);
pk_key pk_classify(uint16_t raw);
// An invalid reading resets the decoder; a gap of more than 100 ms between
// steps restarts the 20 ms count.
pk_output pk_step(pk_decoder* s, uint16_t raw, bool valid, uint32_t now);

#endif
