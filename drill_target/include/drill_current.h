// Current-sense zero and live current: the streamed phase-current samples of
// the dual ADC turned into milliamperes. First the zero of both sense
// channels from 256 consecutive samples with the drive held off (each inside
// a window around mid-scale, the burst's spread at most 16 counts), then for
// every further sample both phases converted with that zero and a scale from
// the ADC reference, the third phase reconstructed as minus their sum, and
// the whole sampling chain failed when any phase exceeds the profile's
// limit. Published in `drill_debug_current`, framed by its epoch.
#ifndef DRILL_TARGET_DRILL_CURRENT_H
#define DRILL_TARGET_DRILL_CURRENT_H

#include <stddef.h>
#include <stdint.h>

#include "drill_target/include/drill_dual_adc.h"

// The caller's description of the sense path.
struct cq_profile {
  uint32_t adc_reference_uv;  // 2800000 to 3600000
  uint32_t drv_reference_uv;  // amplifier reference, zero current at half of it: 3135000 to 3465000
  uint32_t limit_ma;          // largest accepted phase current magnitude: 1 to 2000
};

enum cq_state : uint32_t { CQ_IDLE = 0, CQ_ZEROING = 1, CQ_READY = 2, CQ_FAILED = 3 };

enum cq_fault : uint32_t {
  CQ_NONE = 0,
  CQ_ARGUMENT = 1,
  CQ_INTERLOCK = 2,
  CQ_TIME = 3,
  CQ_SEQUENCE = 4,
  CQ_RANGE = 5,
  CQ_OFFSET = 6,
  CQ_NOISE = 7,
  CQ_LIMIT = 8,
};

constexpr uint32_t CQ_MAGIC = 0x43513833u;
constexpr uint32_t CQ_ZERO_SAMPLES = 256;
constexpr uint32_t CQ_FLAG_ZERO = 1u << 0;   // the zero is taken
constexpr uint32_t CQ_FLAG_VALID = 1u << 1;  // the published currents are valid
constexpr uint32_t CQ_FLAG_LIVE = 1u << 2;   // a live conversion has been published

struct cq_record {
  uint32_t magic;
  uint32_t version;
  uint32_t epoch;                 // odd while the record is being written
  uint32_t state;                 // cq_state
  uint32_t fault;                 // cq_fault
  uint32_t count;                 // zero samples accumulated
  uint32_t zero_a_q8, zero_b_q8;  // counts with 8 fraction bits (the sum of 256 samples)
  int32_t sense_a_ma, sense_b_ma;
  int32_t reconstructed_c_ma;
  uint32_t last_sequence;
  uint32_t last_observed_us;
  uint32_t flags;
  uint32_t limit_ma, adc_reference_uv, drv_reference_uv;
  uint32_t peak_a_counts, peak_b_counts;  // spread of the zero samples
  uint32_t scale_ma_per_count_q16;
};
static_assert(sizeof(cq_record) == 80 && offsetof(cq_record, flags) == 52 &&
                  offsetof(cq_record, scale_ma_per_count_q16) == 76,
              "the record a debugger reads");

extern "C" volatile cq_record drill_debug_current;

// Validates the profile and the interlock and starts zeroing.
bool drill_current_bench_begin(const cq_profile* p, uint32_t now, bool qualified);
// Consumes one streamed sample.
void drill_current_feed(const du_sample* s, uint32_t now);
// Re-checks the interlock and the freshness of time and samples.
void drill_current_poll(uint32_t now);
bool drill_current_active(void);
// Fails the module with CQ_INTERLOCK while it is active.
void drill_current_abort(void);

#endif
