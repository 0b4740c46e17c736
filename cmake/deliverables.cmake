# The eight deliverables, each for its own CPU and ABI. A deliverable that no
# module and no image source names is left out of the build.
set(LD ${CMAKE_SOURCE_DIR}/stm32_shared/ld)
set(G030_RUNTIME fw_libc fw_memcmp startup_stm32g030 system_stm32g030)
set(G431_RUNTIME fw_libc startup_stm32g431 system_stm32g431)

fw_program(lamp_firmware CPU m0plus LINKER_SCRIPT ${LD}/stm32g030.ld
  FLASH 65536 RAM 8192 MODULES ${G030_RUNTIME})
fw_program(vacuum_firmware CPU m0plus LINKER_SCRIPT ${LD}/stm32g030.ld
  FLASH 65536 RAM 8192 MODULES ${G030_RUNTIME})
fw_program(drill_firmware CPU m4soft LINKER_SCRIPT ${LD}/stm32g431.ld
  FLASH 131072 RAM 32768 MODULES ${G431_RUNTIME} fw_memcmp)
# The compute diagnostic brings its own system file, which opens the FPU:
# what runs before it, and main around the float work, holds no FPU
# instruction. The soft-float probe holds none anywhere.
fw_program(drill_motor_diag CPU m4hard LINKER_SCRIPT ${LD}/stm32g431.ld
  FLASH 131072 RAM 32768 MODULES fw_libc startup_stm32g431
  NO_FPU_IN Reset_Handler Default_Handler SystemInit memcpy memset main)
fw_program(drill_foc_probe CPU m4soft LINKER_SCRIPT ${LD}/stm32g431.ld
  FLASH 131072 RAM 32768 MODULES ${G431_RUNTIME} NO_FPU)

# The drill UI object brings whatever run-time routine it calls and asks only
# memset of the application; its attributes tell a linker it is hard-float
# v7E-M.
fw_relocatable(drill_ui_object CPU m4hard ALLOW memset EXACT NO_STATIC_DATA LIBGCC
  HEADERS drill_target/include/drill_ui.h drill_target/include/drill_click.h drill_driver/speed_supervisor.h
    drill_driver/drv8316.h
  ATTRIBUTES "Tag_CPU_arch: v7E-M" "Tag_ABI_VFP_args: VFP registers")
fw_relocatable(pca9956b_bank_monitor_object CPU m0plus
  ALLOW pca_fault_init pca_fault_poll pca_fault_get memcpy memset __aeabi_uidivmod EXACT
  HEADERS lamp_control/pca9956b_bank_monitor.h lamp_control/pca9956b_fault_monitor.h)
fw_relocatable(soc_peer_objects CPU a7arm
  ALLOW memcpy memset __aeabi_uldivmod NO_STATIC_DATA
  HEADERS lamp_control/ai_wire.h soc_peer/aiw_soc_peer.h soc_peer/nail_led_mapper.h
    soc_peer/nail_led_aiw_adapter.h)
