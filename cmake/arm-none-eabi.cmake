# Cross toolchain for every firmware deliverable. The CPU and ABI are not set
# here: each deliverable compiles its own copy of its modules (see fw.cmake).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

find_program(FW_GCC arm-none-eabi-gcc REQUIRED)
find_program(FW_GXX arm-none-eabi-g++ REQUIRED)
set(CMAKE_C_COMPILER ${FW_GCC})
set(CMAKE_CXX_COMPILER ${FW_GXX})
set(CMAKE_ASM_COMPILER ${FW_GCC})
find_program(FW_OBJCOPY arm-none-eabi-objcopy REQUIRED)
find_program(FW_NM arm-none-eabi-nm REQUIRED)
find_program(FW_SIZE arm-none-eabi-size REQUIRED)
find_program(FW_LD arm-none-eabi-ld REQUIRED)
find_program(FW_OBJDUMP arm-none-eabi-objdump REQUIRED)
find_program(FW_READELF arm-none-eabi-readelf REQUIRED)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
