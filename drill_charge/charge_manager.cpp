#include "drill_charge/charge_manager.h"

static_assert(sizeof(charge_state) == 1, "one-byte state");
static_assert(sizeof(charge_observation) == 12, "charge_observation layout");
static_assert(sizeof(charge_report) == 8, "charge_report layout");

namespace {

// HUSB238 PD current codes 0..15, mA.
constexpr uint16_t table[16] = {500,  700,  1000, 1250, 1500, 1750, 2000, 2250,
                                2500, 2750, 3000, 3250, 3500, 4000, 4500, 5000};
// Type-C 5 V contract current codes 0..3, mA.
constexpr uint16_t typec_ma[4] = {500, 1500, 2400, 3000};

constexpr uint8_t kSourcePdo5vMask = 0x80u;
constexpr uint8_t kVoltage5V = 1u;
constexpr uint8_t kVoltage9V = 2u;
// Above this, the contract voltage code is 3 (12 V) or higher.
constexpr uint8_t kHighestKnownStatus0 = 0x2Fu;

constexpr uint16_t kIindpmMinMa = 100u;
constexpr uint16_t kIindpmMaxMa = 3300u;
constexpr uint16_t kIindpmStepMa = 10u;

constexpr uint16_t kVbus9vMinMv = 8100u;
constexpr uint16_t kVbus9vMaxMv = 9900u;
constexpr uint16_t kVbus5vMinMv = 4400u;
constexpr uint16_t kVbus5vMaxMv = 5500u;

static_assert(PRODUCT_MAX_INPUT_MA * SOURCE_MARGIN_PERCENT / 100u <= kIindpmMaxMa &&
                  table[0] * SOURCE_MARGIN_PERCENT / 100u >= kIindpmMinMa,
              "every decoded source limit is a valid input limit");

bool hal_valid(const charge_hal* hal) {
  return hal != nullptr && hal->set_charge_enabled != nullptr && hal->set_input_limit_ma != nullptr &&
         hal->set_charge_limit_ma != nullptr && hal->set_external_ilim_enabled != nullptr;
}

uint16_t source_current_ma(uint8_t code) { return table[code & 0x0Fu]; }

// Charging off, then the pin-set input limit on; the second is tried even
// when the first fails. Only when both were carried out does the reason
// stand.
charge_state safe_off(const charge_hal* hal, charge_report* report, charge_state reason) {
  bool off = false;
  bool limited = false;
  if (hal != nullptr) {
    off = hal->set_charge_enabled != nullptr && hal->set_charge_enabled(hal->ctx, false);
    limited = hal->set_external_ilim_enabled != nullptr && hal->set_external_ilim_enabled(hal->ctx, true);
  }
  const charge_state state = off && limited ? reason : CHARGE_IO_ERROR;
  if (report != nullptr) {
    report->active = false;
    report->source_limit_ma = 0u;
    report->programmed_input_limit_ma = 0u;
    report->programmed_charge_limit_ma = 0u;
    report->state = state;
  }
  return state;
}

// The pin-set limit covers the charger while its register limits change;
// charging resumes only after both limits were verified.
bool programme(const charge_hal& hal, uint16_t input_ma) {
  return hal.set_charge_enabled(hal.ctx, false) && hal.set_external_ilim_enabled(hal.ctx, true) &&
         hal.set_input_limit_ma(hal.ctx, input_ma) && hal.set_charge_limit_ma(hal.ctx, CHARGE_LIMIT_MA) &&
         hal.set_external_ilim_enabled(hal.ctx, false) && hal.set_charge_enabled(hal.ctx, true);
}

}  // namespace

bool charge_decode_source(uint8_t pd_status0, uint8_t pd_status1, uint8_t src_pdo_5v, uint16_t* voltage_mv,
                          uint16_t* current_limit_ma) {
  if (voltage_mv == nullptr || current_limit_ma == nullptr) {
    return false;
  }
  *voltage_mv = 0u;
  *current_limit_ma = 0u;
  if ((pd_status1 & HUSB_ATTACH_MASK) == 0u) {
    return false;
  }
  const uint8_t v = static_cast<uint8_t>(pd_status0 >> 4);
  const uint16_t mv = v == kVoltage9V ? 9000u : 5000u;
  uint16_t advertised = 0u;
  if (v == kVoltage5V || v == kVoltage9V) {
    advertised = source_current_ma(pd_status0);
  } else if (v != 0u) {  // NOLINT(bugprone-branch-clone): an unknown voltage refuses, as no source does below
    return false;
  } else if ((pd_status1 & HUSB_5V_CONTRACT_MASK) != 0u) {
    advertised = typec_ma[pd_status1 & 0x03u];
  } else if ((src_pdo_5v & kSourcePdo5vMask) != 0u) {
    advertised = source_current_ma(src_pdo_5v);
  } else {
    return false;
  }
  const uint32_t capped = advertised < PRODUCT_MAX_INPUT_MA ? advertised : PRODUCT_MAX_INPUT_MA;
  *voltage_mv = mv;
  *current_limit_ma = static_cast<uint16_t>(capped * SOURCE_MARGIN_PERCENT / 100u);
  return true;
}

bool bq25798_encode_iindpm(uint16_t requested_ma, uint16_t* register_value, uint16_t* applied_ma) {
  if (register_value == nullptr || applied_ma == nullptr || requested_ma < kIindpmMinMa ||
      requested_ma > kIindpmMaxMa) {
    return false;
  }
  const uint16_t code = static_cast<uint16_t>(requested_ma / kIindpmStepMa);
  *register_value = code;
  *applied_ma = static_cast<uint16_t>(code * kIindpmStepMa);
  return true;
}

charge_state charge_manager_step(const charge_hal* hal, const charge_observation* observation, charge_report* report) {
  if (report == nullptr) {
    (void)safe_off(hal, nullptr, CHARGE_INVALID_ARGUMENT);
    return CHARGE_INVALID_ARGUMENT;
  }
  if (!hal_valid(hal) || observation == nullptr) {
    return safe_off(hal, report, CHARGE_INVALID_ARGUMENT);
  }
  const charge_observation& o = *observation;
  if (!o.source_read_ok || !o.charger_read_ok || o.snapshot_age_ms > MAX_SNAPSHOT_AGE_MS) {
    return safe_off(hal, report, CHARGE_IO_ERROR);
  }
  if ((o.pd_status1 & HUSB_ATTACH_MASK) == 0u) {
    return safe_off(hal, report, CHARGE_DETACHED);
  }
  if (!o.pack_and_ntc_valid) {
    return safe_off(hal, report, CHARGE_PACK_OR_TEMPERATURE_FAULT);
  }
  if (!o.charger_fault_free) {
    return safe_off(hal, report, CHARGE_CHARGER_FAULT);
  }
  uint16_t voltage_mv = 0u;
  uint16_t source_ma = 0u;
  if (!charge_decode_source(o.pd_status0, o.pd_status1, o.src_pdo_5v, &voltage_mv, &source_ma)) {
    return safe_off(hal, report,
                    o.pd_status0 > kHighestKnownStatus0 ? CHARGE_UNSUPPORTED_VOLTAGE : CHARGE_SOURCE_UNKNOWN);
  }
  const bool nine_volt = voltage_mv == 9000u;
  const uint16_t vbus_min = nine_volt ? kVbus9vMinMv : kVbus5vMinMv;
  const uint16_t vbus_max = nine_volt ? kVbus9vMaxMv : kVbus5vMaxMv;
  if (o.vbus_mv < vbus_min || o.vbus_mv > vbus_max) {
    return safe_off(hal, report, CHARGE_VBUS_MISMATCH);
  }
  uint16_t code = 0u;
  uint16_t applied_ma = 0u;
  if (!bq25798_encode_iindpm(source_ma, &code, &applied_ma)) {
    return safe_off(hal, report, CHARGE_SOURCE_UNKNOWN);
  }
  // Compared on the limit the charger really applies (1125 mA runs as
  // 1120 mA), so an unchanged source is never programmed twice.
  const bool steady = report->active && report->programmed_input_limit_ma == applied_ma &&
                      report->programmed_charge_limit_ma == CHARGE_LIMIT_MA;
  if (!steady && !programme(*hal, applied_ma)) {
    return safe_off(hal, report, CHARGE_IO_ERROR);
  }
  report->state = CHARGE_ACTIVE;
  report->active = true;
  report->source_limit_ma = source_ma;
  report->programmed_input_limit_ma = applied_ma;
  report->programmed_charge_limit_ma = CHARGE_LIMIT_MA;
  return CHARGE_ACTIVE;
}
