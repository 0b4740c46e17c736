/* Records that outside applications link, C or C++, hold one layout on any
 * compiler.
 *
 * One-byte enumerations: C++ fixes the underlying type. A C compiler may make
 * an enumeration four bytes (without -fshort-enums, the default of ARM Linux
 * compilers), so C gets the constants from the enumeration and the type as
 * uint8_t:
 *
 *   FW_ENUM8_VALUES(name){ NAME_A = 0, NAME_B = 1, };
 *   FW_ENUM8_TYPE(name);
 *
 * clang-format takes the values for a braced list and packs them into
 * columns, so each such enumeration stands between clang-format off and on.
 *
 * Layout pins: each header states the size of each record and the offset of
 * each field under the 32-bit ARM EABI, the ABI of every object that ships
 * it; every C or C++ compiler that builds for it checks them.
 *
 * Shared pins: a record a host writes into an image's RAM in its own layout
 * (a debugger's or the timed core's bench) is pinned for every compiler, the
 * host's too, so that the image's build and the host's each fail unless
 * both lay it out as stated. */
#ifndef FW_C_LAYOUT_H
#define FW_C_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define FW_ENUM8_VALUES(name) enum name : uint8_t
#define FW_ENUM8_TYPE(name) typedef enum name name
#define FW_STATIC_ASSERT static_assert
#else
#define FW_ENUM8_VALUES(name) enum name
#define FW_ENUM8_TYPE(name) typedef uint8_t name
#define FW_STATIC_ASSERT _Static_assert
#endif

#define FW_SHARED_PIN_SIZE(type, size) FW_STATIC_ASSERT(sizeof(type) == (size), "size of " #type)
#define FW_SHARED_PIN_OFFSET(type, field, offset) \
  FW_STATIC_ASSERT(offsetof(type, field) == (offset), "offset of " #type "." #field)

#if defined(__ARM_EABI__) && !defined(__aarch64__)
#define FW_PIN_SIZE FW_SHARED_PIN_SIZE
#define FW_PIN_OFFSET FW_SHARED_PIN_OFFSET
#else
#define FW_PIN_SIZE(type, size) FW_STATIC_ASSERT(1, "")
#define FW_PIN_OFFSET(type, field, offset) FW_STATIC_ASSERT(1, "")
#endif

#endif
