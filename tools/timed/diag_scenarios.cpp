// The diagnostic images' timed scenarios: the compute diagnostic's two
// synthetic runs and the FOC probe's cases, each to its park.
#include <stdint.h>

#include "drill_diag/include/drill_foc_probe_image.h"
#include "drill_diag/include/drill_motor_diag_image.h"
#include "tools/timed/scenario_rig.h"

namespace timed {

outcome motor_diag(setting s) {
  outcome o = named("drill_motor_diag", "both synthetic runs to the park", s);
  sim::stm32g431 chip;
  const elf_image elf(firmware_elf("drill_motor_diag"));
  runner c(chip, chip.core, elf, facts_of(chip), s);
  a100_record r{};
  do {
    c.run_for(chip.ms(100));
    r = c.get<a100_record>(IMAGE_SYMBOL(drill_compute_diagnostic));
  } while (!c.faulted() && (r.status == 0u || r.status == 1u) && chip.now() < chip.ms(10000));
  // The image measures and reports its budget; it does not enforce it.
  o.figures.push_back({"observer step, worst", static_cast<double>(r.observer_max_cycles), 0, "cycles", ""});
  o.figures.push_back({"controller step, worst", static_cast<double>(r.foc_max_cycles), 0, "cycles", ""});
  o.figures.push_back(
      {"whole step, worst", static_cast<double>(r.combined_max_cycles), A100_CYCLES_50US, "cycles", ""});
  if (r.status != 2u) {
    o.failures.push_back("status " + sim::hex32(r.status));
  }
  o.records = {{"status", r.status},
               {"steps", r.steps},
               {"epoch", r.epoch},
               {"locked_steps", r.locked_steps},
               {"combined_max_cycles", r.combined_max_cycles},
               {"calculation_budget_exceeded", r.calculation_budget_exceeded}};
  finish(o, c, chip);
  return o;
}

outcome foc_probe(setting s) {
  outcome o = named("drill_foc_probe", "four controller cases to the park", s);
  sim::stm32g431 chip;
  const elf_image elf(firmware_elf("drill_foc_probe"));
  runner c(chip, chip.core, elf, facts_of(chip), s);
  c.run_for(chip.ms(20));
  const uint32_t status = c.u32(IMAGE_SYMBOL(drill_foc_probe_status));
  if (status != 0x1Fu) {
    o.failures.push_back("status " + sim::hex32(status));
  }
  o.records = {{"drill_foc_probe_status", status}};
  finish(o, c, chip);
  return o;
}

}  // namespace timed
