/*
 * Runs the blocking bank scan. pca_bank_init binds one fault monitor per chip to timed_read, and
 * each pca_bank_poll advances the monitor of chip reads mod 3 by one register read, so the 24
 * reads of a cycle interleave the chips. The bank and its monitors share one failure state: fail
 * marks all four failed, and timed_read calls fail from inside a monitor's read. After the 24th
 * read, the poll checks that every monitor still yields a fresh record before it sets valid.
 */
#include "lamp_control/pca9956b_bank_monitor.h"

#include <string.h>

#include "lamp_control/pca9956b_async_bank.h"

// The bank uses the bank reader's address and populated tables, so the chip counts must agree.
static_assert(PCA_BANK_MONITOR_CHIPS == PCA_BANK_CHIPS, "the bank reader's chips");

namespace {

constexpr uint8_t addresses[PCA_BANK_CHIPS] = PCA_BANK_ADDRESSES;
constexpr uint32_t populated[PCA_BANK_CHIPS] = PCA_BANK_POPULATED;

void fail(pca_bank* bank) {
  bank->failed = true;
  bank->valid = false;
  for (pca_fault_monitor& m : bank->mon) {
    m.failed = true;
    m.valid = false;
  }
}

// Every monitor's read: the board's read, then the bank's limits, so that a
// read that succeeds but ends late still fails the bank.
bool timed_read(void* ctx, uint8_t address, uint8_t reg, uint8_t* value) {
  pca_bank* bank = static_cast<pca_bank*>(ctx);
  const bool ok = bank->read(bank->ctx, address, reg, value);
  const uint32_t t = bank->now(bank->ctx);
  // read_started is set just before the monitor's poll. So a board read that succeeds but returns
  // after, for example, 6 ms still fails the bank.
  if (!ok || t - bank->read_started > PCA_FAULT_MAX_GAP_MS || t - bank->first_read > PCA_FAULT_MAX_AGE_MS) {
    fail(bank);
    return false;
  }
  return true;
}

}  // namespace

bool pca_bank_init(pca_bank* bank, void* ctx, pca_fault_read_fn read, pca_bank_now_fn now, const uint32_t* eligible) {
  if (bank == nullptr) {
    return false;
  }
  memset(bank, 0, sizeof *bank);
  if (read == nullptr || now == nullptr || eligible == nullptr) {
    fail(bank);
    return false;
  }
  bank->ctx = ctx;
  bank->read = read;
  bank->now = now;
  // A single clock reading starts the gap timers of the bank and of all three monitors.
  const uint32_t t = now(ctx);
  bank->last_poll = t;
  for (uint32_t chip = 0; chip < PCA_BANK_CHIPS; ++chip) {
    if (!pca_fault_init(&bank->mon[chip], bank, timed_read, addresses[chip], populated[chip], eligible[chip], t)) {
      fail(bank);
      return false;
    }
  }
  bank->bound = true;
  return true;
}

void pca_bank_poll(pca_bank* bank) {
  if (bank == nullptr || !bank->bound || bank->failed) {
    return;
  }
  const uint32_t t = bank->now(bank->ctx);
  if (t - bank->last_poll > PCA_FAULT_MAX_GAP_MS) {
    fail(bank);
    return;
  }
  bank->last_poll = t;
  if (bank->valid) {
    // The result lived until this poll, which begins the next cycle.
    bank->valid = false;
    // The monitors' valid flags are cleared as well, so pca_bank_get cannot serve the previous
    // cycle's records.
    bank->reads = 0;
    for (pca_fault_monitor& m : bank->mon) {
      m.valid = false;
    }
  }
  if (bank->reads == 0u) {
    bank->first_read = t;
  } else if (t - bank->first_read > PCA_FAULT_MAX_AGE_MS) {
    fail(bank);
    return;
  }
  // Unsigned, so that the one division is the run-time library's 32-bit
  // unsigned division with remainder.
  pca_fault_monitor* m = &bank->mon[static_cast<uint32_t>(bank->reads) % PCA_BANK_CHIPS];
  // Set just before the monitor's poll, so timed_read times this read alone.
  bank->read_started = t;
  pca_fault_poll(m, t);
  // bank->failed catches a timed_read that failed the bank; m->failed catches the monitor's own
  // gap, age or MODE2 checks.
  if (bank->failed || m->failed) {
    fail(bank);
    return;
  }
  // When reads goes from 23 to 24, each monitor has made its eight reads, and its step-7 read has
  // published its record.
  if (++bank->reads < PCA_ASYNC_CYCLE_READS) {
    return;
  }
  const uint32_t t2 = bank->now(bank->ctx);
  if (t2 - bank->first_read > PCA_FAULT_MAX_AGE_MS) {
    fail(bank);
    return;
  }
  // Each chip's record must still be fresh at t2. Any chip past the 20 ms age fails the whole
  // bank.
  for (const pca_fault_monitor& chip : bank->mon) {
    pca_fault_snapshot fresh;
    if (!pca_fault_get(&chip, t2, &fresh)) {
      fail(bank);
      return;
    }
  }
  bank->completed_ms = t2;
  bank->valid = true;
}

bool pca_bank_get(const pca_bank* bank, pca_bank_snapshot* out) {
  if (bank == nullptr || out == nullptr || !bank->bound || bank->failed || !bank->valid) {
    return false;
  }
  // Freshness is judged at the moment of this call, not at the last poll.
  const uint32_t t = bank->now(bank->ctx);
  if (t - bank->first_read > PCA_FAULT_MAX_AGE_MS || t - bank->last_poll > PCA_FAULT_MAX_GAP_MS) {
    return false;
  }
  pca_bank_snapshot result;
  memset(&result, 0, sizeof result);
  for (uint32_t chip = 0; chip < PCA_BANK_CHIPS; ++chip) {
    // A stale chip record refuses this call. Because the bank is const here, the bank is not
    // marked failed.
    if (!pca_fault_get(&bank->mon[chip], t, &result.chip[chip])) {
      return false;
    }
  }
  result.first_read_ms = bank->first_read;
  result.completed_ms = bank->completed_ms;
  *out = result;
  return true;
}
