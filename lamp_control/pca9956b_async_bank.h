/* PCA9956B bank reader: scans the error state of the lamp's three PCA9956B
 * drivers without blocking. Each poll advances the single-register read in
 * progress through the board's non-blocking reader (`pca_async_ops`) and,
 * once that read is taken, begins the next one of the cycle; a cycle
 * reads MODE2, EFLAG0..EFLAG5 and MODE2 again from every chip, interleaved
 * chip by chip, and publishes one snapshot of the bank.
 *
 * The owner reads `bound`, `pending` and `failed` and may, between polls:
 * clear `valid` (withdraw the snapshot; restart the scan before the next
 * poll), set `failed` (stop for good; it cancels its reader itself), or,
 * with no read pending, set `reads` = 0 and `first_read` = `last_poll` =
 * now to restart the scan after a pause. */
#ifndef LAMP_CONTROL_PCA9956B_ASYNC_BANK_H
#define LAMP_CONTROL_PCA9956B_ASYNC_BANK_H

#include <stdbool.h>
#include <stdint.h>

#include "stm32_shared/include/fw_c_layout.h"

#include "lamp_control/pca9956b_fault_monitor.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The lamp's bank: 7-bit addresses and populated outputs of chips 0, 1, 2. */
#define PCA_BANK_CHIPS 3u
#define PCA_BANK_ADDRESSES \
  { 0x15u, 0x19u, 0x65u }
#define PCA_BANK_POPULATED \
  { 0xFFFFFFu, 0xFFFFFFu, 0x1FFFu }
#define PCA_ASYNC_CYCLE_READS 24u
#define PCA_ASYNC_CHIP_READS 8u /* MODE2, EFLAG0..EFLAG5, MODE2 */

typedef struct pca_async_ops {
  /* Starts one single-byte read; true when started. */
  bool (*begin)(void* ctx, uint8_t address, uint8_t reg, uint32_t now);
  /* Advances the read in progress by one step. */
  void (*poll)(void* ctx, uint32_t now);
  /* True, with the byte in *value, once the read completed and is fresh. */
  bool (*take)(void* ctx, uint32_t now, uint8_t* value);
  /* True once the read in progress has failed for good. */
  bool (*failed)(void* ctx);
  /* Aborts the read in progress. */
  void (*cancel)(void* ctx);
} pca_async_ops;

typedef struct pca_async_snapshot {
  pca_fault_snapshot chip[PCA_BANK_CHIPS];
  uint32_t first_read_ms; /* the cycle's first read was begun */
  uint32_t completed_ms;  /* the poll that completed the cycle */
  uint32_t sequence;      /* 1 for the first cycle, wrapping */
} pca_async_snapshot;

typedef struct pca_async_bank {
  void* ctx;
  pca_async_ops ops;
  uint32_t eligible[PCA_BANK_CHIPS];
  uint32_t first[PCA_BANK_CHIPS];     /* per chip: its first read was begun */
  uint32_t completed[PCA_BANK_CHIPS]; /* per chip: its last read completed */
  uint32_t first_read;
  uint32_t last_poll;
  uint32_t request_started;
  uint32_t sequence; /* last published cycle, 0 after initialisation */
  uint8_t raw[PCA_BANK_CHIPS][PCA_ASYNC_CHIP_READS];
  uint8_t reads; /* reads completed in this cycle, 0..24 */
  bool bound;
  bool pending;
  bool failed;
  bool valid; /* snapshot holds the cycle the latest poll completed */
  pca_async_snapshot snapshot;
} pca_async_bank;

/* False for a null bank (unchanged). Otherwise clears the bank first; null
 * `eligible`, a null callback or a mask beyond its chip's populated outputs
 * leaves it failed and returns false. */
bool pca_async_init(pca_async_bank* b, void* ctx, pca_async_ops ops, const uint32_t* eligible, uint32_t now);
void pca_async_poll(pca_async_bank* b, uint32_t now);
bool pca_async_get(const pca_async_bank* b, uint32_t now, pca_async_snapshot* out);

/* Layout under the 32-bit ARM EABI, for C and C++ alike. */
FW_PIN_SIZE(pca_async_ops, 20);
FW_PIN_OFFSET(pca_async_ops, poll, 4);
FW_PIN_OFFSET(pca_async_ops, take, 8);
FW_PIN_OFFSET(pca_async_ops, failed, 12);
FW_PIN_OFFSET(pca_async_ops, cancel, 16);
FW_PIN_SIZE(pca_async_snapshot, 132);
FW_PIN_OFFSET(pca_async_snapshot, first_read_ms, 120);
FW_PIN_OFFSET(pca_async_snapshot, completed_ms, 124);
FW_PIN_OFFSET(pca_async_snapshot, sequence, 128);
FW_PIN_SIZE(pca_async_bank, 240);
FW_PIN_OFFSET(pca_async_bank, ops, 4);
FW_PIN_OFFSET(pca_async_bank, eligible, 24);
FW_PIN_OFFSET(pca_async_bank, first, 36);
FW_PIN_OFFSET(pca_async_bank, completed, 48);
FW_PIN_OFFSET(pca_async_bank, first_read, 60);
FW_PIN_OFFSET(pca_async_bank, last_poll, 64);
FW_PIN_OFFSET(pca_async_bank, request_started, 68);
FW_PIN_OFFSET(pca_async_bank, sequence, 72);
FW_PIN_OFFSET(pca_async_bank, raw, 76);
FW_PIN_OFFSET(pca_async_bank, reads, 100);
FW_PIN_OFFSET(pca_async_bank, bound, 101);
FW_PIN_OFFSET(pca_async_bank, pending, 102);
FW_PIN_OFFSET(pca_async_bank, failed, 103);
FW_PIN_OFFSET(pca_async_bank, valid, 104);
FW_PIN_OFFSET(pca_async_bank, snapshot, 108);

#ifdef __cplusplus
}
#endif

#endif
