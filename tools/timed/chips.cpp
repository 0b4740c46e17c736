#include "tools/timed/chips.h"

#include "stm32_shared/include/stm32g030.h"
#include "stm32_shared/include/stm32g431.h"

namespace timed {

chip_facts facts_of(const sim::stm32g030&) {
  chip_facts f;
  f.cpu = cycles::cpu_kind::m0plus;
  f.linker_script = TIMED_LD_DIR "/stm32g030.ld";
  // The lamp and the dust collector keep the reset clock, 16 MHz, at which
  // the flash needs no wait state; the flash interface is not modelled.
  f.single_cycle_io = ::stm32g030::GPIOA.address;
  f.single_cycle_io_size = ::stm32g030::GPIOC.address + 0x400u - ::stm32g030::GPIOA.address;
  return f;
}

chip_facts facts_of(const sim::stm32g431& chip) {
  chip_facts f;
  f.cpu = cycles::cpu_kind::m4;
  f.linker_script = TIMED_LD_DIR "/stm32g431.ld";
  f.flash_acr = ::stm32g431::FLASH.address;
  f.flash_acr_reset = chip.flash.at(0);
  f.aliases = {{::stm32g431::CCMSRAM_BASE, ::stm32g431::CCMSRAM_ALIAS, ::stm32g431::CCMSRAM_SIZE}};
  return f;
}

std::string firmware_elf(const std::string& name) { return std::string(TIMED_FIRMWARE_DIR "/") + name + ".elf"; }

}  // namespace timed
