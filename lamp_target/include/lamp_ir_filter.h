// Debounce of the infrared presence input: a hand counts once the input has
// been high in every sample for LAMP_IR_ASSERT_MS with no gap over
// LAMP_IR_MAX_SAMPLE_GAP_MS between samples; one low or unusable sample
// drops it at once, and a late high sample starts the window again.
#ifndef LAMP_TARGET_LAMP_IR_FILTER_H
#define LAMP_TARGET_LAMP_IR_FILTER_H

#include <stdbool.h>
#include <stdint.h>

#define LAMP_IR_ASSERT_MS 10u
#define LAMP_IR_MAX_SAMPLE_GAP_MS 5u

struct lamp_ir_filter {
  bool high_seen;          // the input is high and a window is running
  bool sample_seen;        // at least one sample taken
  uint32_t high_since_ms;  // start of the current high window
  uint32_t last_ms;        // time of the last sample
};

// One sample; returns whether a hand is present. A null filter gives false.
bool lamp_ir_filter_update(lamp_ir_filter* f, bool available, bool high, uint32_t now);

#endif
