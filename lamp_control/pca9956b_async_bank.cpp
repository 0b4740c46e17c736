#include "lamp_control/pca9956b_async_bank.h"

#include <string.h>

namespace {

constexpr uint8_t addr[PCA_BANK_CHIPS] = PCA_BANK_ADDRESSES;
constexpr uint32_t populated[PCA_BANK_CHIPS] = PCA_BANK_POPULATED;
constexpr uint8_t kLastStep = PCA_ASYNC_CHIP_READS - 1u;

// Read r of a cycle goes to chip r mod 3, step r div 3: looked up, since the
// lamp's core has no divide instruction, and four library divisions a read
// held up each read's next step on the bus.
struct slot {
  uint8_t chip;
  uint8_t step;
};
struct schedule {
  slot of[PCA_ASYNC_CYCLE_READS];
};
constexpr schedule make_schedule() {
  schedule s{};
  for (uint32_t r = 0; r < PCA_ASYNC_CYCLE_READS; ++r) {
    s.of[r] = {static_cast<uint8_t>(r % PCA_BANK_CHIPS), static_cast<uint8_t>(r / PCA_BANK_CHIPS)};
  }
  return s;
}
constexpr schedule kSchedule = make_schedule();
static_assert(kSchedule.of[0].chip == 0u && kSchedule.of[4].chip == 1u && kSchedule.of[4].step == 1u &&
                  kSchedule.of[PCA_ASYNC_CYCLE_READS - 1u].chip == PCA_BANK_CHIPS - 1u &&
                  kSchedule.of[PCA_ASYNC_CYCLE_READS - 1u].step == kLastStep,
              "interleaved, chip by chip");

void fail(pca_async_bank* b) {
  b->valid = false;
  b->failed = true;
  if (b->pending) {
    b->ops.cancel(b->ctx);
    b->pending = false;
  }
}

// The 24th read is in: decode every chip and publish the cycle whole, or
// fail the bank (a chip's MODE2 changed during the cycle) and publish
// nothing.
void complete_cycle(pca_async_bank* b, uint32_t now) {
  pca_async_snapshot s{};
  const uint32_t sequence = b->sequence + 1u;
  for (uint32_t chip = 0; chip < PCA_BANK_CHIPS; ++chip) {
    const uint8_t* raw = b->raw[chip];
    if (!pca_fault_decode(raw[0], raw[kLastStep], &raw[1], populated[chip], b->eligible[chip], &s.chip[chip])) {
      fail(b);
      return;
    }
    s.chip[chip].first_read_ms = b->first[chip];
    s.chip[chip].completed_ms = b->completed[chip];
    s.chip[chip].sequence = sequence;
  }
  b->sequence = sequence;
  s.first_read_ms = b->first_read;
  s.completed_ms = now;
  s.sequence = sequence;
  b->snapshot = s;
  b->valid = true;
}

// Begins read `reads` of the cycle: chip `reads` mod 3, step `reads` div 3
// (MODE2 first and last, the six error flags between).
void begin_read(pca_async_bank* b, uint32_t now) {
  const uint32_t chip = kSchedule.of[b->reads].chip;
  const uint32_t step = kSchedule.of[b->reads].step;
  const uint8_t reg = step == 0u || step == kLastStep ? PCA_FAULT_REG_MODE2 : static_cast<uint8_t>(0x40u + step);
  if (!b->ops.begin(b->ctx, addr[chip], reg, now)) {
    fail(b);
    return;
  }
  b->pending = true;
  b->request_started = now;
  if (step == 0u) {
    b->first[chip] = now;
  }
}

}  // namespace

bool pca_async_init(pca_async_bank* b, void* ctx, pca_async_ops ops, const uint32_t* eligible, uint32_t now) {
  if (b == nullptr) {
    return false;
  }
  memset(b, 0, sizeof *b);
  bool ok = eligible != nullptr && ops.begin != nullptr && ops.poll != nullptr && ops.take != nullptr &&
            ops.failed != nullptr && ops.cancel != nullptr;
  for (uint32_t chip = 0; ok && chip < PCA_BANK_CHIPS; ++chip) {
    ok = eligible[chip] <= populated[chip];
  }
  if (!ok) {
    b->failed = true;
    return false;
  }
  b->ctx = ctx;
  b->ops = ops;
  memcpy(b->eligible, eligible, sizeof b->eligible);
  b->last_poll = now;
  b->bound = true;
  return true;
}

void pca_async_poll(pca_async_bank* b, uint32_t now) {
  if (b == nullptr || !b->bound || b->failed) {
    return;
  }
  if (now - b->last_poll > PCA_FAULT_MAX_GAP_MS) {
    fail(b);
    return;
  }
  b->last_poll = now;

  if (b->valid) {
    // The published snapshot lives until this poll, which begins the next
    // cycle.
    b->valid = false;
    b->reads = 0;
  } else if (b->reads >= PCA_ASYNC_CYCLE_READS) {
    // A completed cycle that the owner withdrew without restarting the
    // scan: there is no read 24 to make.
    fail(b);
    return;
  }

  if (b->reads == 0u && !b->pending) {
    b->first_read = now;
  } else if (now - b->first_read > PCA_FAULT_MAX_AGE_MS) {
    fail(b);
    return;
  }

  if (!b->pending) {
    begin_read(b, now);
    return;
  }

  if (now - b->request_started > PCA_FAULT_MAX_GAP_MS) {
    fail(b);
    return;
  }
  b->ops.poll(b->ctx, now);
  if (b->ops.failed(b->ctx)) {
    fail(b);
    return;
  }
  uint8_t value = 0;
  if (!b->ops.take(b->ctx, now, &value)) {
    return;
  }
  const uint32_t chip = kSchedule.of[b->reads].chip;
  const uint32_t step = kSchedule.of[b->reads].step;
  b->pending = false;
  b->raw[chip][step] = value;
  if (step == kLastStep) {
    b->completed[chip] = now;
  }
  b->reads = static_cast<uint8_t>(b->reads + 1u);
  if (b->reads == PCA_ASYNC_CYCLE_READS) {
    complete_cycle(b, now);
  } else {
    begin_read(b, now);  // the bus is free now: the next read need not wait for another poll
  }
}

bool pca_async_get(const pca_async_bank* b, uint32_t now, pca_async_snapshot* out) {
  if (b == nullptr || out == nullptr || !b->bound || b->failed || !b->valid ||
      now - b->first_read > PCA_FAULT_MAX_AGE_MS || now - b->last_poll > PCA_FAULT_MAX_GAP_MS) {
    return false;
  }
  *out = b->snapshot;
  return true;
}
