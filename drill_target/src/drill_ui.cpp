#include "drill_target/include/drill_ui.h"

#include <string.h>

namespace {

// target_rpm never exceeds max_rpm (at most 50000), so it has a sign.
int32_t signed_target(const dui_state& ui) {
  const int32_t t = static_cast<int32_t>(ui.target_rpm);
  return ui.direction < 0 ? -t : t;
}

// The UI's own interlock gate; observer lock and regeneration are the
// supervisor's business.
bool gate_open(const ds_inputs* in) {
  return in != nullptr && in->power_ok && in->driver_ready && in->current_calibrated && in->handpiece_sensor_ok &&
         !in->handpiece_parked && !in->hardware_fault && !in->overcurrent_fault;
}

bool running(const ds_output& o) { return o.state == DS_RUNNING || o.state == DS_REVERSAL_WAIT; }

void carry_out(dui_state* ui, dc_command command, uint32_t now_ms, const ds_inputs* in, bool start_permitted,
               dui_output* out) {
  switch (command) {
    case DC_TOGGLE_RUN_REQUEST:
      out->accepted = start_permitted && ds_start(&ui->supervisor, signed_target(*ui), now_ms, in);
      break;
    case DC_REVERSE_REQUEST:
      ui->direction = static_cast<int8_t>(-ui->direction);
      out->accepted = true;
      break;
    case DC_MODE_REQUEST: out->accepted = ds_set_beginner_mode(&ui->supervisor, !ui->supervisor.beginner_mode); break;
    default: break;
  }
  out->rejected = !out->accepted;
}

}  // namespace

extern "C" {

bool dui_init(dui_state* ui, const ds_config* cfg, uint32_t window_ms, uint32_t now_ms) {
  if (ui == nullptr) {
    return false;
  }
  memset(ui, 0, sizeof *ui);
  if (!ds_init(&ui->supervisor, cfg, now_ms) || !dclick_init(&ui->clicks, window_ms)) {
    return false;
  }
  ui->direction = 1;
  ui->ready = ds_set_beginner_mode(&ui->supervisor, true);
  return ui->ready;
}

void dui_stop(dui_state* ui) {
  if (ui == nullptr) {
    return;
  }
  dclick_cancel(&ui->clicks);
  ds_stop(&ui->supervisor);
}

dui_output dui_tick(dui_state* ui, uint32_t now_ms, uint32_t releases, uint32_t requested_rpm, const ds_inputs* in,
                    bool start_permitted) {
  dui_output out{};
  if (ui == nullptr || !ui->ready) {
    out.supervisor_output.state = DS_FAULT;
    out.supervisor_output.fault = DS_FAULT_CONFIG;
    return out;
  }
  const uint32_t max_rpm = ui->supervisor.cfg.max_rpm;
  ui->target_rpm = requested_rpm < max_rpm ? requested_rpm : max_rpm;
  const ds_output before = ds_update(&ui->supervisor, signed_target(*ui), now_ms, in);
  if (!gate_open(in) || before.state == DS_FAULT) {
    dui_stop(ui);
    out.supervisor_output = ds_update(&ui->supervisor, signed_target(*ui), now_ms, in);
    return out;
  }

  const dc_command main = dclick_poll(&ui->clicks, DC_MAIN_KEY, now_ms);
  const dc_command handpiece = dclick_poll(&ui->clicks, DC_HANDPIECE_KEY, now_ms);
  // A stop wins over everything else decoded in the tick, and the tick's
  // releases belong to the run it ended.
  const bool stop = running(before) && (main == DC_TOGGLE_RUN_REQUEST || handpiece == DC_TOGGLE_RUN_REQUEST);
  if (stop) {
    dui_stop(ui);
    out.accepted = true;
  } else if (main != DC_NONE && handpiece != DC_NONE) {
    out.rejected = true;
  } else if (main != DC_NONE || handpiece != DC_NONE) {
    carry_out(ui, main != DC_NONE ? main : handpiece, now_ms, in, start_permitted, &out);
  }
  out.supervisor_output = ds_update(&ui->supervisor, signed_target(*ui), now_ms, in);

  if (!stop) {
    if (releases > (DUI_RELEASE_MAIN | DUI_RELEASE_HANDPIECE)) {
      out.rejected = true;
    } else {
      if ((releases & DUI_RELEASE_MAIN) != 0u) {
        (void)dclick_release(&ui->clicks, DC_MAIN_KEY, now_ms);
      }
      if ((releases & DUI_RELEASE_HANDPIECE) != 0u) {
        (void)dclick_release(&ui->clicks, DC_HANDPIECE_KEY, now_ms);
      }
    }
  }
  out.main_command = main;
  out.handpiece_command = handpiece;
  return out;
}

}  // extern "C"
