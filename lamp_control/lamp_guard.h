// Lamp guard: the lamp's safety core. It alone decides whether any LED may
// light and at which level. It bounds every run in time, demands regular
// polls with the board's interlocks good and an infrared hand, issues
// tickets to the AI module and takes only results that answer the pending
// ticket, in order, in time and within the input power budget. Its output is
// `pwm` and `output_enable`, which the LED backends copy; it never touches
// hardware.
//
// Time is a wrapping millisecond count: every age is the unsigned difference
// now - stamp. Other modules read the guard's fields directly and never
// write them.
#ifndef LAMP_CONTROL_LAMP_GUARD_H
#define LAMP_CONTROL_LAMP_GUARD_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define LG_MAX_CHANNELS 122u
#define LG_AI_MAX_RUN_MS 90000u
#define LG_MANUAL_MAX_RUN_MS 120000u

enum lg_mode : uint8_t {
  LG_OFF = 0,     // idle
  LG_AI = 1,      // AI-assisted run: the accepted result's levels are applied
  LG_MANUAL = 2,  // manual run: the AI only confirms the hand
  LG_FAULT = 3,   // latched; only an accepted lg_init leaves it
};

struct lg_config {
  uint16_t channels;                           // 1..LG_MAX_CHANNELS
  uint32_t max_run_ms;                         // 1..2147483646, on top of the mode limits
  uint32_t ticket_lifetime_ms;                 // 1..2147483646, at least max_poll_gap_ms
  uint32_t max_poll_gap_ms;                    // 1..2147483646, at most ticket_lifetime_ms
  uint32_t channel_input_mw[LG_MAX_CHANNELS];  // at level 255; the first `channels` non-zero
  uint32_t fixed_input_mw;                     // below input_budget_mw
  uint32_t input_budget_mw;
  uint32_t calibration_id;  // non-zero; every ticket carries it, every result echoes it
};

struct lg_inputs {
  bool temperature_ok;
  bool supply_ok;
  bool led_driver_ok;
  bool hardware_interlock_ok;
  bool infrared_hand_present;  // not an interlock
};

// One side of the AI handshake: an issued ticket (session_id, ticket_id,
// min_source_frame_seq, calibration_id, channels; the rest 0) or a result
// offered to the guard (all but min_source_frame_seq).
struct lg_frame {
  uint64_t session_id;
  uint32_t ticket_id;
  uint64_t min_source_frame_seq;
  uint64_t capture_baseline_seq;
  uint64_t source_frame_seq;
  bool hand_present;
  uint32_t calibration_id;
  uint16_t channels;
  uint8_t pwm[LG_MAX_CHANNELS];
};

struct lg_guard {
  lg_config cfg;
  lg_mode mode;
  lg_inputs inputs;           // as given to the last lg_poll
  bool hand_present;          // the AI's latest accepted verdict
  bool vision_status_seen;    // that verdict is on hand and not expired
  uint32_t vision_status_ms;  // issue time of the ticket that verdict answered
  bool configured;
  bool armed;
  bool output_enable;  // some level below cfg.channels is non-zero
  bool pending_ticket;
  bool frame_active;  // AI levels applied in LG_AI, not expired or cleared
  uint64_t session_id;
  uint32_t ticket_counter;  // last ticket issued in this session; 0 before the first
  uint64_t ticket_min_source_frame_seq;
  uint64_t last_source_frame_seq;
  bool source_frame_seen;
  uint32_t ticket_issued_ms;
  uint32_t frame_issued_ms;  // issue time of the ticket last answered
  uint32_t run_started_ms;
  uint32_t run_duration_ms;
  uint32_t last_poll_ms;
  uint8_t pwm[LG_MAX_CHANNELS];  // the output frame; entries from cfg.channels on are 0
};

// Configure and reset; the only way out of LG_FAULT. A refused configuration
// leaves the guard cleared, unconfigured, in LG_FAULT. `cfg` may be &g->cfg.
bool lg_init(lg_guard* g, const lg_config* cfg, uint64_t session, uint32_t now);
// End any run; a faulted guard stays LG_FAULT. Needs no configuration.
void lg_stop(lg_guard* g);
// The periodic poll: records time and inputs; a late poll or a failed
// interlock latches LG_FAULT, a lost infrared hand darkens the output.
void lg_poll(lg_guard* g, uint32_t now, lg_inputs inputs);
bool lg_arm(lg_guard* g, lg_mode mode, uint32_t duration, uint32_t now);
uint32_t lg_remaining_ms(const lg_guard* g, uint32_t now);
// Issue the next ticket into *ticket (written only on success).
bool lg_issue_ticket(lg_guard* g, uint32_t now, lg_frame* ticket);
// Offer a result. A refusal darkens the output and drops the pending ticket
// and the hand confirmation, but keeps the run.
bool lg_accept_ai(lg_guard* g, const lg_frame* f, uint32_t now);
bool lg_set_manual(lg_guard* g, const uint8_t* pwm, uint16_t count, uint32_t now);

#endif
