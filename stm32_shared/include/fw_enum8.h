/* One-byte enumerations in headers that C applications include too: C++
 * fixes the underlying type; C gets one byte from the ARM EABI's short enums,
 * which every target build uses. */
#ifndef FW_ENUM8_H
#define FW_ENUM8_H

#include <stdint.h>

#ifdef __cplusplus
#define FW_ENUM8(name) enum name : uint8_t
#else
#define FW_ENUM8(name) enum name
#endif

#endif
