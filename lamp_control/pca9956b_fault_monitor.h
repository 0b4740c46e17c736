/* PCA9956B fault monitor: turns a chip's MODE2 and EFLAG0..EFLAG5 into a
 * per-output fault record, either as a pure decode or as a one-chip monitor
 * that reads the chip one register per poll through a blocking read
 * callback and keeps its last record while it is fresh.
 *
 * The records are shared with the bank monitor object, which applications
 * link from C: only fixed-width fields and bool, no enumerations. */
#ifndef LAMP_CONTROL_PCA9956B_FAULT_MONITOR_H
#define LAMP_CONTROL_PCA9956B_FAULT_MONITOR_H

#include <stdbool.h>
#include <stdint.h>

#include "stm32_shared/include/fw_c_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PCA_FAULT_MASK24 0xFFFFFFu /* 24 outputs */
#define PCA_FAULT_MAX_GAP_MS 5u    /* longest time between two polls */
#define PCA_FAULT_MAX_AGE_MS 20u   /* longest time from a cycle's first read to its use */
#define PCA_FAULT_REG_MODE2 0x01u
#define PCA_FAULT_REG_EFLAG0 0x41u /* EFLAG0..EFLAG5: 0x41..0x46 */
#define PCA_FAULT_EFLAG_BYTES 6u

/* One blocking read of register `reg` of the chip at 7-bit `address`. */
typedef bool (*pca_fault_read_fn)(void* ctx, uint8_t address, uint8_t reg, uint8_t* value);

typedef struct pca_fault_snapshot {
  uint32_t short_mask;        /* output n reports code 1 */
  uint32_t open_mask;         /* code 2 */
  uint32_t invalid_code_mask; /* code 3; all 24 outputs decoded, requested or not */
  uint32_t requested_mask;
  uint32_t eligible_mask;
  uint32_t first_read_ms; /* 0 from the decode */
  uint32_t completed_ms;  /* 0 from the decode */
  uint32_t sequence;      /* 0 from the decode */
  uint8_t mode2_before;
  uint8_t mode2_after;
  bool overtemperature;   /* MODE2 bit 7 */
  bool global_error;      /* MODE2 bit 6 */
  bool summary_mismatch;  /* codes and the error bit disagree */
  bool coverage_complete; /* some output requested, every requested one eligible */
} pca_fault_snapshot;

typedef struct pca_fault_monitor {
  void* ctx;
  pca_fault_read_fn read;
  uint8_t address;
  uint8_t step; /* next read of the cycle, 0..7 */
  uint8_t mode2_before;
  uint8_t eflag[PCA_FAULT_EFLAG_BYTES];
  uint32_t requested_mask;
  uint32_t eligible_mask;
  uint32_t last_poll;
  uint32_t first_read;
  uint32_t sequence; /* last completed cycle, 0 after initialisation */
  bool bound;
  bool failed;
  bool valid;
  pca_fault_snapshot snapshot;
} pca_fault_monitor;

/* False with *out untouched for a null pointer, before != after, requested
 * beyond 24 outputs or eligible outside requested. */
bool pca_fault_decode(uint8_t before, uint8_t after, const uint8_t* eflag, uint32_t requested, uint32_t eligible,
                      pca_fault_snapshot* out);

bool pca_fault_init(pca_fault_monitor* m, void* ctx, pca_fault_read_fn read, uint8_t addr, uint32_t requested,
                    uint32_t eligible, uint32_t now);
void pca_fault_poll(pca_fault_monitor* m, uint32_t now);
bool pca_fault_get(const pca_fault_monitor* m, uint32_t now, pca_fault_snapshot* out);

/* Layout under the 32-bit ARM EABI, for C and C++ alike. */
FW_PIN_SIZE(pca_fault_snapshot, 40);
FW_PIN_OFFSET(pca_fault_snapshot, open_mask, 4);
FW_PIN_OFFSET(pca_fault_snapshot, invalid_code_mask, 8);
FW_PIN_OFFSET(pca_fault_snapshot, requested_mask, 12);
FW_PIN_OFFSET(pca_fault_snapshot, eligible_mask, 16);
FW_PIN_OFFSET(pca_fault_snapshot, first_read_ms, 20);
FW_PIN_OFFSET(pca_fault_snapshot, completed_ms, 24);
FW_PIN_OFFSET(pca_fault_snapshot, sequence, 28);
FW_PIN_OFFSET(pca_fault_snapshot, mode2_before, 32);
FW_PIN_OFFSET(pca_fault_snapshot, mode2_after, 33);
FW_PIN_OFFSET(pca_fault_snapshot, overtemperature, 34);
FW_PIN_OFFSET(pca_fault_snapshot, global_error, 35);
FW_PIN_OFFSET(pca_fault_snapshot, summary_mismatch, 36);
FW_PIN_OFFSET(pca_fault_snapshot, coverage_complete, 37);
FW_PIN_SIZE(pca_fault_monitor, 84);
FW_PIN_OFFSET(pca_fault_monitor, read, 4);
FW_PIN_OFFSET(pca_fault_monitor, address, 8);
FW_PIN_OFFSET(pca_fault_monitor, step, 9);
FW_PIN_OFFSET(pca_fault_monitor, mode2_before, 10);
FW_PIN_OFFSET(pca_fault_monitor, eflag, 11);
FW_PIN_OFFSET(pca_fault_monitor, requested_mask, 20);
FW_PIN_OFFSET(pca_fault_monitor, eligible_mask, 24);
FW_PIN_OFFSET(pca_fault_monitor, last_poll, 28);
FW_PIN_OFFSET(pca_fault_monitor, first_read, 32);
FW_PIN_OFFSET(pca_fault_monitor, sequence, 36);
FW_PIN_OFFSET(pca_fault_monitor, bound, 40);
FW_PIN_OFFSET(pca_fault_monitor, failed, 41);
FW_PIN_OFFSET(pca_fault_monitor, valid, 42);
FW_PIN_OFFSET(pca_fault_monitor, snapshot, 44);

#ifdef __cplusplus
}
#endif

#endif
