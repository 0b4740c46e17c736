// The dual ADC: both phase currents sampled at the same instant, ADC1 on PA0
// (phase A, channel 1) and ADC2 on PA1 (phase B, channel 2) in regular
// simultaneous mode, started by TIM1's TRGO2 once per PWM period. Single
// triggered captures, or a continuous stream in which DMA1 channel 1 (through
// DMAMUX1 channel 0) copies every pair into a two-word ring, one sample every
// 50 us. Every poll re-verifies the configuration, the SPI transport and the
// sampling trigger, the driver pins and every ADC, DMA and DMAMUX register
// written; any deviation, late step or bad sample ends the module for good in
// DU_FAILED through the drill safe-off.
#ifndef DRILL_TARGET_DRILL_DUAL_ADC_H
#define DRILL_TARGET_DRILL_DUAL_ADC_H

#include <stddef.h>
#include <stdint.h>

enum du_state : uint8_t {
  DU_IDLE = 0,
  DU_REG = 1,     // regulator start-up
  DU_CAL = 2,     // calibration
  DU_GAP = 3,     // gap after calibration
  DU_ENABLE = 4,  // waiting for ready
  DU_READY = 5,
  DU_WAIT = 6,    // triggered conversion pending
  DU_STOP = 7,    // conversion stopping
  DU_DONE = 8,    // capture ready to take
  DU_STREAM = 9,  // DMA streaming
  DU_FAILED = 10,
};

enum du_reason : uint32_t {
  DU_REASON_STOPPED = 0,          // drill_dual_stream_stop
  DU_REASON_INTERLOCK = 1,        // the full check, or the trigger refused a capture
  DU_REASON_TIME = 2,             // time backwards, a step or a take too late, timebase unreadable
  DU_REASON_FLAGS = 3,            // an ADC error flag, or EOC without EOS
  DU_REASON_RANGE = 4,            // a result with any of bits 12 to 15 set
  DU_REASON_DMA = 5,              // DMA configuration not as written, or a counter above 2
  DU_REASON_STREAM_TIME = 6,      // service, sample or take too late
  DU_REASON_STREAM_SEQUENCE = 7,  // a sample overrun, a flag out of step, a check failing at the latch
  DU_REASON_ABORT = 8,            // drill_dual_abort
};

// One simultaneous sample.
struct du_sample {
  uint16_t ia_raw;            // ADC1, phase A, 12-bit
  uint16_t ib_raw;            // ADC2, phase B, 12-bit
  uint16_t timer_count;       // TIM1 counter when the sample was latched
  uint32_t armed_us;          // the single capture's start, or the stream's start
  uint32_t observed_us;       // when the module latched the sample
  uint32_t sequence;          // from 1, separately for single captures and each stream
  bool calibration_verified;  // always false
};
static_assert(sizeof(du_sample) == 24 && offsetof(du_sample, armed_us) == 8 &&
                  offsetof(du_sample, calibration_verified) == 20,
              "the record a debugger reads");

constexpr uint32_t DU_COMMON = 0x30006;         // CKMODE HCLK / 4, regular simultaneous
constexpr uint32_t DU_COMMON_STREAM = 0x3A006;  // plus MDMA = 10 and circular DMA
constexpr uint32_t DU_TRIGGER = 0x540;          // ADC1 CFGR: TIM1_TRGO2, rising edge
constexpr uint32_t DS_CCR = 0x2AA1;             // DMA1 channel 1, circular, words, high priority
constexpr uint32_t DS_COUNT = 2;

// Read by a debugger.
extern "C" volatile du_state drill_dual_state;
extern "C" volatile uint32_t drill_dual_error;

// Brings ADC1 and ADC2 up for triggered simultaneous sampling.
bool drill_dual_bench_begin(uint32_t now, bool qualified);
// Advances bring-up, a single capture or the stream service.
void drill_dual_poll(uint32_t now);
bool drill_dual_capture_start(uint32_t now);
bool drill_dual_take(du_sample* out, uint32_t now);
// True in every state but DU_IDLE, DU_READY, DU_DONE and DU_FAILED.
bool drill_dual_busy(void);
bool drill_dual_stream_start(uint32_t now);
// Services the stream and hands out the newest latched sample.
bool drill_dual_stream_take(du_sample* out, uint32_t now);
// Ends a stream by failing the module with DU_REASON_STOPPED.
void drill_dual_stream_stop(void);
// Fails the module with DU_REASON_ABORT unless it is idle or failed.
void drill_dual_abort(void);

#endif
