// The dust collector's timed scenario: its display frames and pressure
// reads on its board.
#include <stdint.h>

#include "tools/sim/vacuum_board.h"
#include "tools/timed/scenario_rig.h"
#include "vacuum_target/include/vacuum_image.h"

namespace timed {

// The sensor count is fixed, the image runs for 2 simulated seconds, and its display writes and
// pressure reads are judged against a 4000 us limit.
outcome vacuum_slots(setting s) {
  outcome o = named("vacuum_firmware", "display frames and pressure reads for 2 s", s);
  sim::vacuum_board board;
  board.set_nominal_inputs();
  board.sensor.set_count(0x080000);  // 250 Pa on the +-500 Pa profile
  sim::stm32g030& chip = board.chip;
  const elf_image elf(firmware_elf("vacuum_firmware"));
  runner c(chip, chip.core, elf, facts_of(chip), s);
  // The watches must be registered before run_for so that every call is counted.
  const int write = c.watch(IMAGE_SYMBOL(display_bus_write));
  const int read = c.watch(IMAGE_SYMBOL(display_bus_read_register));
  // The pressure slot records each read's outcome before decoding it.
  uint64_t reads_ok = 0;
  // On each entry to the decoder, the bus-ok flag is added to the count, so reads_ok sums that
  // flag over every decoded read.
  c.on_entry(c.watch(IMAGE_SYMBOL(xp_decode)), [&c, &reads_ok] { reads_ok += c.u32(IMAGE_SYMBOL(g_pressure_bus_ok)); });
  c.run_for(chip.ms(2000));
  // There is one figure per entry that calls() returns for the watch, each with its own cycle
  // breakdown.
  for (const auto& w : c.calls(write)) {
    o.figures.push_back({"display write", us(chip, w.second.worst), 4000, "us", where_of(w.second)});
  }
  for (const auto& r : c.calls(read)) {
    o.figures.push_back({"pressure read", us(chip, r.second.worst), 4000, "us", where_of(r.second)});
  }
  const uint32_t fault = c.u32(IMAGE_SYMBOL(g_display_fault));
  if (fault != 0u) {
    o.failures.push_back("the display failed (g_display_fault " + std::to_string(fault) + ")");
  }
  const uint32_t attempts = c.u32(IMAGE_SYMBOL(g_pressure_attempts));
  // A run with no attempts also fails, reported as "0 of 0", because a silent pressure slot proves
  // nothing.
  if (attempts == 0u || reads_ok != attempts) {
    o.failures.push_back(std::to_string(attempts - reads_ok) + " of " + std::to_string(attempts) +
                         " pressure reads failed (the last with status " +
                         std::to_string(c.u32(IMAGE_SYMBOL(g_pressure_status))) + ")");
  }
  // g_pressure_bus_ok is read here after the run, so it holds only the last read's flag, unlike
  // the summed count.
  o.records = {{"g_display_frames", c.u32(IMAGE_SYMBOL(g_display_frames))},
               {"g_display_fault", fault},
               {"g_pressure_attempts", attempts},
               {"pressure reads ok", reads_ok},
               {"g_pressure_bus_ok", c.u32(IMAGE_SYMBOL(g_pressure_bus_ok))},
               {"panel samples", c.get<panel_debug>(IMAGE_SYMBOL(g_vacuum_panel_debug)).samples}};
  // The fault and simulated time are taken last, once the run and every reading are done.
  finish(o, c, chip);
  return o;
}

}  // namespace timed
