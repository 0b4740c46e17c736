#include "drill_charge/charge_registers.h"

namespace {

constexpr uint8_t kHusbStatus0 = 0x00u;
constexpr uint8_t kHusbBytes = 3u;

// Watchdog period code 5 is 40 s; the reset bit reads back as 0.
constexpr uint8_t kWatchdog40s = 0x05u;
constexpr uint8_t kControl1Low = MASK_WD_RST | kWatchdog40s;
static_assert((kWatchdog40s & MASK_WATCHDOG) == kWatchdog40s, "period code field");
constexpr uint8_t kControl1LowNibble = 0x0Fu;
// ADC on, continuous, 15-bit samples in the upper nibble.
constexpr uint8_t kAdcUpperNibble = 0xF0u;
constexpr uint8_t kAdcSetting = MASK_ADC_EN;
static_assert((kAdcSetting & (MASK_ADC_RATE | MASK_ADC_SAMPLE)) == 0u, "continuous, 15-bit");

// The limit registers hold bits 8..0; bits 15..9 read back as they like.
constexpr uint16_t kLimitBits = 0x01FFu;
constexpr uint16_t kStepMa = 10u;
constexpr uint16_t kInputMinMa = 100u;
constexpr uint16_t kInputMaxMa = 3300u;
constexpr uint16_t kChargeMinMa = 50u;
constexpr uint16_t kChargeMaxMa = 5000u;

// Status bytes, offsets from REG_BQ_STATUS_0.
constexpr uint8_t kS0VbusPresent = 0x01u;
constexpr uint8_t kS0WatchdogExpired = 0x20u;
constexpr uint8_t kS2BatteryPresent = 0x01u;
constexpr uint8_t kS3SafetyTimers = 0x0Eu;
constexpr uint8_t kS4TemperatureZones = 0x0Fu;
constexpr uint8_t kS5Faults = 0x7Fu;
constexpr uint8_t kS6Faults = 0xF4u;

constexpr uint32_t kMaxAgeMs = 0xFFFFu;

bool io_valid(const charge_register_io& io) {
  return io.read != nullptr && io.write != nullptr && io.set_ce_enabled != nullptr && io.millis != nullptr;
}

// Every entry point checks, before its first transfer, each callback the
// whole operation needs, so an incomplete table fails without touching the
// chip: a limit write that cannot be read back is never started.
bool can_transfer(const charge_registers* device) {
  return device != nullptr && device->io.read != nullptr && device->io.write != nullptr;
}

bool rd(const charge_registers* device, uint8_t address, uint8_t reg, uint8_t* data, uint8_t length) {
  return device->io.read(device->io.ctx, address, reg, data, length);
}

bool wr(const charge_registers* device, uint8_t reg, const uint8_t* data, uint8_t length) {
  return device->io.write(device->io.ctx, CHARGE_BQ25798_ADDR, reg, data, length);
}

bool read8(const charge_registers* device, uint8_t reg, uint8_t* value) {
  return rd(device, CHARGE_BQ25798_ADDR, reg, value, 1u);
}

bool read16(const charge_registers* device, uint8_t reg, uint16_t* value) {
  uint8_t b[2] = {0u, 0u};
  if (!rd(device, CHARGE_BQ25798_ADDR, reg, b, 2u)) {
    return false;
  }
  *value = static_cast<uint16_t>((b[0] << 8) | b[1]);
  return true;
}

bool write8_verify(const charge_registers* device, uint8_t reg, uint8_t value, uint8_t mask) {
  uint8_t back = 0u;
  return wr(device, reg, &value, 1u) && read8(device, reg, &back) && ((back ^ value) & mask) == 0u;
}

bool write16_verify(const charge_registers* device, uint8_t reg, uint16_t value) {
  const uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  uint16_t back = 0u;
  return wr(device, reg, b, 2u) && read16(device, reg, &back) && ((back ^ value) & kLimitBits) == 0u;
}

// Control 1 written as given; the reset bit must have cleared itself and the
// period must read 40 s.
bool write_watchdog(const charge_registers* device, uint8_t value) {
  uint8_t back = 0u;
  return wr(device, REG_BQ_CONTROL_1, &value, 1u) && read8(device, REG_BQ_CONTROL_1, &back) &&
         (back & kControl1LowNibble) == kWatchdog40s;
}

bool set_bits_verify(const charge_registers* device, uint8_t reg, uint8_t mask, bool set) {
  uint8_t value = 0u;
  if (!read8(device, reg, &value)) {
    return false;
  }
  value = static_cast<uint8_t>(set ? value | mask : value & ~mask);
  return write8_verify(device, reg, value, mask);
}

// The four charge_hal controls; ctx is the device.
bool ce(void* ctx, bool enabled) {
  const auto* device = static_cast<const charge_registers*>(ctx);
  return device != nullptr && device->io.set_ce_enabled != nullptr &&
         device->io.set_ce_enabled(device->io.ctx, enabled);
}

bool limit(void* ctx, uint8_t reg, uint16_t ma, uint16_t min_ma, uint16_t max_ma) {
  const auto* device = static_cast<const charge_registers*>(ctx);
  if (!can_transfer(device) || ma < min_ma || ma > max_ma || ma % kStepMa != 0u) {
    return false;
  }
  return write16_verify(device, reg, static_cast<uint16_t>(ma / kStepMa));
}

bool input_limit(void* ctx, uint16_t ma) { return limit(ctx, REG_BQ_INPUT_CURRENT, ma, kInputMinMa, kInputMaxMa); }

bool charge_limit(void* ctx, uint16_t ma) { return limit(ctx, REG_BQ_CHARGE_CURRENT, ma, kChargeMinMa, kChargeMaxMa); }

bool ext_ilim(void* ctx, bool enabled) {
  const auto* device = static_cast<const charge_registers*>(ctx);
  return can_transfer(device) && set_bits_verify(device, REG_BQ_CONTROL_5, MASK_EN_EXTILIM, enabled);
}

}  // namespace

bool charge_registers_init(charge_registers* device, const charge_register_io* io) {
  if (device == nullptr || io == nullptr || !io_valid(*io)) {
    return false;
  }
  device->io = *io;
  uint8_t control1 = 0u;
  uint8_t adc = 0u;
  return ce(device, false) && set_bits_verify(device, REG_BQ_TERMINATION, MASK_STOP_WD_CHG, true) &&
         read8(device, REG_BQ_CONTROL_1, &control1) &&
         write_watchdog(device, static_cast<uint8_t>((control1 & ~kControl1LowNibble) | kControl1Low)) &&
         read8(device, REG_BQ_ADC_CONTROL, &adc) &&
         write8_verify(device, REG_BQ_ADC_CONTROL, static_cast<uint8_t>((adc & ~kAdcUpperNibble) | kAdcSetting),
                       kAdcUpperNibble);
}

bool charge_registers_kick_watchdog(charge_registers* device) {
  uint8_t control1 = 0u;
  return can_transfer(device) && read8(device, REG_BQ_CONTROL_1, &control1) &&
         write_watchdog(device, static_cast<uint8_t>(control1 | MASK_WD_RST));
}

bool charge_registers_observe(charge_registers* device, charge_observation* observation) {
  if (device == nullptr || observation == nullptr || !io_valid(device->io)) {
    return false;
  }
  charge_observation& o = *observation;
  o = charge_observation{};
  const uint32_t start = device->io.millis(device->io.ctx);

  uint8_t pd[kHusbBytes] = {0u, 0u, 0u};
  o.source_read_ok = rd(device, CHARGE_HUSB238_ADDR, kHusbStatus0, pd, kHusbBytes);
  if (o.source_read_ok) {
    o.pd_status0 = pd[0];
    o.pd_status1 = pd[1];
    o.src_pdo_5v = pd[2];
  }

  // Every read is issued, so one bad transfer does not hide the others' bus
  // traffic or skew the measured age.
  uint8_t s[REG_BQ_STATUS_COUNT] = {};
  uint8_t ntc = 0u;
  uint8_t adc = 0u;
  uint16_t vbus = 0u;
  const bool status_ok = rd(device, CHARGE_BQ25798_ADDR, REG_BQ_STATUS_0, s, REG_BQ_STATUS_COUNT);
  const bool ntc_ok = read8(device, REG_BQ_NTC_CONTROL_1, &ntc);
  const bool adc_ok = read8(device, REG_BQ_ADC_CONTROL, &adc);
  const bool vbus_ok = read16(device, REG_BQ_VBUS_ADC, &vbus);
  o.charger_read_ok = status_ok && ntc_ok && adc_ok && vbus_ok;
  if (o.charger_read_ok) {
    o.vbus_mv = vbus;
    o.charger_fault_free =
        ((s[3] & kS3SafetyTimers) | (s[0] & kS0WatchdogExpired) | (s[5] & kS5Faults) | (s[6] & kS6Faults)) == 0u;
    o.pack_and_ntc_valid = (s[2] & kS2BatteryPresent) != 0u && (ntc & MASK_TS_IGNORE) == 0u &&
                           (s[4] & kS4TemperatureZones) == 0u && (adc & MASK_ADC_EN) != 0u &&
                           (s[0] & kS0VbusPresent) != 0u;
  }

  const uint32_t age = device->io.millis(device->io.ctx) - start;
  o.snapshot_age_ms = static_cast<uint16_t>(age > kMaxAgeMs ? kMaxAgeMs : age);
  return o.source_read_ok && o.charger_read_ok;
}

charge_hal charge_registers_make_hal(charge_registers* device) {
  return charge_hal{device, ce, input_limit, charge_limit, ext_ilim};
}
