/* PCA9956B bank monitor: the blocking form of the bank scan. The same three
 * chips, the same interleaved read order (MODE2, EFLAG0..EFLAG5, MODE2, chip
 * by chip) and the same 5 ms and 20 ms rules as the non-blocking bank
 * reader, but each poll makes one blocking read through one fault monitor
 * per chip. Every monitor reads through the bank's timed read, which applies
 * the bank's limits to each board read, so any late or failed read fails
 * the whole bank for good; only pca_bank_init leaves that state.
 *
 * Delivered as a relocatable object that C applications link: the records
 * are the fault monitor's, the rest fixed-width fields, bool and pointers. */
#ifndef LAMP_CONTROL_PCA9956B_BANK_MONITOR_H
#define LAMP_CONTROL_PCA9956B_BANK_MONITOR_H

#include <stdbool.h>
#include <stdint.h>

#include "stm32_shared/include/fw_c_layout.h"

#include "lamp_control/pca9956b_fault_monitor.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PCA_BANK_MONITOR_CHIPS 3u

/* The board's millisecond clock. */
typedef uint32_t (*pca_bank_now_fn)(void* ctx);

typedef struct pca_bank {
  pca_fault_monitor mon[PCA_BANK_MONITOR_CHIPS]; /* chips 0x15, 0x19, 0x65 */
  void* ctx;                                     /* for both board callbacks */
  pca_fault_read_fn read;                        /* the board's blocking read */
  pca_bank_now_fn now;
  uint32_t first_read; /* the current cycle began */
  uint32_t last_poll;
  uint32_t read_started; /* the current poll's read began */
  uint32_t completed_ms; /* the last cycle completed */
  uint8_t reads;         /* reads completed in the current cycle, 0..24 */
  bool bound;
  bool failed;
  bool valid;
} pca_bank;

typedef struct pca_bank_snapshot {
  pca_fault_snapshot chip[PCA_BANK_MONITOR_CHIPS]; /* each with its monitor's times and sequence */
  uint32_t first_read_ms;
  uint32_t completed_ms;
} pca_bank_snapshot;

/* Clears the bank and binds one monitor per chip; `eligible` holds one mask
 * per chip, within its populated outputs. A refusal leaves the bank and its
 * monitors failed. */
bool pca_bank_init(pca_bank* bank, void* ctx, pca_fault_read_fn read, pca_bank_now_fn now, const uint32_t* eligible);
/* One blocking read of the cycle. Any three consecutive polls must lie
 * within 5 ms, and a whole cycle of 24 polls within 20 ms. */
void pca_bank_poll(pca_bank* bank);
/* The cycle completed by the latest poll, while it is fresh. */
bool pca_bank_get(const pca_bank* bank, pca_bank_snapshot* out);

/* Layout under the 32-bit ARM EABI, for C and C++ alike. */
FW_PIN_SIZE(pca_bank, 284);
FW_PIN_OFFSET(pca_bank, ctx, 252);
FW_PIN_OFFSET(pca_bank, read, 256);
FW_PIN_OFFSET(pca_bank, now, 260);
FW_PIN_OFFSET(pca_bank, first_read, 264);
FW_PIN_OFFSET(pca_bank, last_poll, 268);
FW_PIN_OFFSET(pca_bank, read_started, 272);
FW_PIN_OFFSET(pca_bank, completed_ms, 276);
FW_PIN_OFFSET(pca_bank, reads, 280);
FW_PIN_OFFSET(pca_bank, bound, 281);
FW_PIN_OFFSET(pca_bank, failed, 282);
FW_PIN_OFFSET(pca_bank, valid, 283);
FW_PIN_SIZE(pca_bank_snapshot, 128);
FW_PIN_OFFSET(pca_bank_snapshot, first_read_ms, 120);
FW_PIN_OFFSET(pca_bank_snapshot, completed_ms, 124);

#ifdef __cplusplus
}
#endif

#endif
