// What the timed core needs to know of each simulated chip beyond its
// models: its CPU, its memory (the image's own linker script, and the
// STM32G431's CCM SRAM seen at two addresses), its flash interface and its
// single-cycle I/O port.
#ifndef TOOLS_TIMED_CHIPS_H
#define TOOLS_TIMED_CHIPS_H

#include "tools/sim/stm32g030_chip.h"
#include "tools/sim/stm32g431_chip.h"
#include "tools/timed/runner.h"

namespace timed {

chip_facts facts_of(const sim::stm32g030& chip);
chip_facts facts_of(const sim::stm32g431& chip);

// A program image of the firmware tree, as scripts/build-firmware.sh links
// it ("lamp_firmware", "timed/timed_clock_probe_m0plus", ...).
std::string firmware_elf(const std::string& name);

}  // namespace timed

#endif
