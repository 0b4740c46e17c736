/*
 * Decodes a PCA9956B's fault registers and drives a one-chip read cycle of one register per poll.
 * pca_fault_poll walks steps 0 to 7 (MODE2, EFLAG0..EFLAG5, MODE2 again) and keeps the bytes in
 * the monitor. At step 7 it hands them to pca_fault_decode and publishes the record with a
 * sequence number. A failed read, a gap over 5 ms, an age over 20 ms or a changed MODE2 fails the
 * monitor until it is initialised again. pca_fault_get serves the record only while it stays
 * within those limits.
 */
#include "lamp_control/pca9956b_fault_monitor.h"

#include <string.h>

namespace {

constexpr uint8_t kSteps = 8;  // MODE2, EFLAG0..EFLAG5, MODE2
constexpr uint8_t kLastStep = kSteps - 1u;

void fail(pca_fault_monitor* m) {
  m->failed = true;
  m->valid = false;
}

}  // namespace

bool pca_fault_decode(uint8_t before, uint8_t after, const uint8_t* eflag, uint32_t requested, uint32_t eligible,
                      pca_fault_snapshot* out) {
  if (eflag == nullptr || out == nullptr || before != after || requested > PCA_FAULT_MASK24 ||
      (eligible & ~requested) != 0u) {
    return false;
  }
  pca_fault_snapshot s{};
  // Indexed by the two-bit code: code 0 means no fault and has no mask, and codes 1, 2 and 3 go to
  // short, open and invalid.
  uint32_t* const by_code[4] = {nullptr, &s.short_mask, &s.open_mask, &s.invalid_code_mask};
  for (uint32_t n = 0; n < 24u; ++n) {
    // Output n sits in EFLAG byte n/4 at bit 2×(n mod 4). For example, output 9 is byte 2, bits
    // 2..3.
    const uint32_t code = (eflag[n / 4u] >> (2u * (n % 4u))) & 3u;
    if (code != 0u) {
      *by_code[code] |= 1u << n;
    }
  }
  s.requested_mask = requested;
  s.eligible_mask = eligible;
  s.mode2_before = before;
  s.mode2_after = after;
  s.overtemperature = (before & 0x80u) != 0u;
  s.global_error = (before & 0x40u) != 0u;
  const bool any_code = (s.short_mask | s.open_mask | s.invalid_code_mask) != 0u;
  // Set when some output reports a code but MODE2's error bit is clear, or the error bit is set
  // with no code.
  s.summary_mismatch = any_code != s.global_error;
  // An empty requested mask is never complete coverage.
  s.coverage_complete = requested != 0u && (requested & eligible) == requested;
  *out = s;
  return true;
}

bool pca_fault_init(pca_fault_monitor* m, void* ctx, pca_fault_read_fn read, uint8_t addr, uint32_t requested,
                    uint32_t eligible, uint32_t now) {
  if (m == nullptr) {
    return false;
  }
  memset(m, 0, sizeof *m);
  // Accepts 7-bit addresses from 0x08 to 0x77 only.
  if (read == nullptr || addr < 0x08u || addr > 0x77u || (requested | eligible) > PCA_FAULT_MASK24 ||
      (eligible & ~requested) != 0u) {
    m->failed = true;
    return false;
  }
  m->ctx = ctx;
  m->read = read;
  m->address = addr;
  m->requested_mask = requested;
  m->eligible_mask = eligible;
  m->last_poll = now;
  m->bound = true;
  return true;
}

void pca_fault_poll(pca_fault_monitor* m, uint32_t now) {
  if (m == nullptr || !m->bound || m->failed) {
    return;
  }
  if (now - m->last_poll > PCA_FAULT_MAX_GAP_MS) {
    fail(m);
    return;
  }
  m->last_poll = now;

  const uint8_t step = m->step;
  // Step 1 reads 0x41 (EFLAG0) and step 6 reads 0x46 (EFLAG5).
  const uint8_t reg = step == 0u || step == kLastStep ? PCA_FAULT_REG_MODE2 : static_cast<uint8_t>(0x40u + step);
  uint8_t value = 0;
  if (!m->read(m->ctx, m->address, reg, &value)) {
    fail(m);
    return;
  }

  if (step == 0u) {
    // The previous record stops being served as soon as a new cycle begins.
    m->valid = false;
    m->mode2_before = value;
    m->first_read = now;
    m->step = 1;
    return;
  }
  if (step < kLastStep) {
    m->eflag[step - 1u] = value;
    m->step = static_cast<uint8_t>(step + 1u);
    return;
  }

  pca_fault_snapshot s;
  // The decode is given mode2_before twice because the closing MODE2 value was compared with it
  // just before.
  if (value != m->mode2_before || now - m->first_read > PCA_FAULT_MAX_AGE_MS ||
      !pca_fault_decode(m->mode2_before, m->mode2_before, m->eflag, m->requested_mask, m->eligible_mask, &s)) {
    fail(m);
    return;
  }
  // The first completed cycle gets sequence 1.
  m->sequence += 1u;
  s.first_read_ms = m->first_read;
  s.completed_ms = now;
  s.sequence = m->sequence;
  m->snapshot = s;
  m->valid = true;
  m->step = 0;
}

bool pca_fault_get(const pca_fault_monitor* m, uint32_t now, pca_fault_snapshot* out) {
  // Age is measured from the record's first read, and the gap from the latest poll.
  if (m == nullptr || out == nullptr || !m->bound || m->failed || !m->valid ||
      now - m->snapshot.first_read_ms > PCA_FAULT_MAX_AGE_MS || now - m->last_poll > PCA_FAULT_MAX_GAP_MS) {
    return false;
  }
  *out = m->snapshot;
  return true;
}
