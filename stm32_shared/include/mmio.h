// The one path by which board modules reach device registers: read, write,
// barriers, no-operation, wait-for-interrupt and the interrupt mask.
//
// On the target every call is an inline plain volatile access or a single
// instruction. In host builds (anything not __arm__) the same calls go to the
// peripheral simulator (tools/sim), which implements the mmio::host functions
// below; board modules and whole images therefore run unmodified in host tests.
//
// A register is a `reg` inside a block struct laid out as in the reference
// manual (see stm32g030.h). Its storage is private, so a register cannot be
// touched except through read() and write(); the access kind is part of the
// type, so writing a read-only register or reading a write-only one does not
// compile.
#ifndef STM32_SHARED_MMIO_H
#define STM32_SHARED_MMIO_H

#include <stddef.h>
#include <stdint.h>

namespace mmio {

enum class access : uint8_t { rw, ro, wo };

template <typename T, access A>
class reg {
 public:
  reg() = delete;
  reg(const reg&) = delete;
  reg& operator=(const reg&) = delete;

 private:
  volatile T value_;
  friend struct path;
};

using rw32 = reg<uint32_t, access::rw>;
using ro32 = reg<uint32_t, access::ro>;
using wo32 = reg<uint32_t, access::wo>;
using rw16 = reg<uint16_t, access::rw>;
using ro16 = reg<uint16_t, access::ro>;
using rw8 = reg<uint8_t, access::rw>;

static_assert(sizeof(rw32) == 4 && sizeof(ro16) == 2 && sizeof(rw8) == 1, "registers have their width");

// Values take the register's type (a plain 0 or 0x2D converts), so the width
// comes from the register alone.
template <typename T>
struct value_of {
  using type = T;
};
template <typename T>
using value_t = typename value_of<T>::type;

// Where the code reaches a block. Benchmarks run board modules under QEMU,
// whose boards have none of the device's peripherals; built with
// FW_MMIO_BENCH_WINDOW, the peripheral blocks (from 0x4000_0000, from
// 0x4800_0000 and from 0x5000_0000) lie in RAM at that address instead, so
// every access is still the one plain load or store of the image. The core's
// blocks stay put.
#if defined(FW_MMIO_BENCH_WINDOW)
constexpr uintptr_t placed(uint32_t address) {
  return address >= 0xE0000000u   ? address
         : address >= 0x50000000u ? FW_MMIO_BENCH_WINDOW + 0x40000u + (address - 0x50000000u)
         : address >= 0x48000000u ? FW_MMIO_BENCH_WINDOW + 0x30000u + (address - 0x48000000u)
                                  : FW_MMIO_BENCH_WINDOW + (address - 0x40000000u);
}
#else
constexpr uintptr_t placed(uint32_t address) { return address; }
#endif

// A register block at a fixed address: `GPIOA->BSRR` names the register,
// `GPIOA` converts to a block pointer for functions that take any port.
template <typename Block, uint32_t Address>
struct at {
  static constexpr uint32_t address = Address;
  Block* operator->() const { return reinterpret_cast<Block*>(placed(Address)); }
  Block& operator*() const { return *operator->(); }
  operator Block*() const { return operator->(); }
};

enum class barrier : uint8_t { compiler, dmb, dsb, isb };

#if !defined(__arm__)
// Implemented by the simulator. Addresses are the device's bus addresses;
// `width` is in bytes.
namespace host {
uint32_t read(uint32_t address, unsigned width);
void write(uint32_t address, unsigned width, uint32_t value);
void fence(barrier kind);
void wait_for_interrupt();
void set_primask(bool masked);
// The 32-bit bus address under which the simulated DMA reaches `bytes` of
// host memory at `object`.
uint32_t bus_address(const volatile void* object, size_t bytes);
}  // namespace host
#endif

// The bus address of a RAM object, as a DMA channel's memory address
// register takes it.
template <typename T>
inline uint32_t bus_address(const volatile T& object) {
#if defined(__arm__)
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&object));
#else
  return host::bus_address(&object, sizeof(T));
#endif
}

struct path {
#if defined(__arm__)
  template <typename T, access A>
  static T load(const reg<T, A>& r) {
    return r.value_;
  }
  template <typename T, access A>
  static void store(reg<T, A>& r, T v) {
    r.value_ = v;
  }
#else
  template <typename T, access A>
  static uint32_t address(const reg<T, A>& r) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&r));
  }
  template <typename T, access A>
  static T load(const reg<T, A>& r) {
    return static_cast<T>(host::read(address(r), sizeof(T)));
  }
  template <typename T, access A>
  static void store(reg<T, A>& r, T v) {
    host::write(address(r), sizeof(T), v);
  }
#endif
};

template <typename T, access A>
inline T read(const reg<T, A>& r) {
  static_assert(A != access::wo, "write-only register");
  return path::load(r);
}

template <typename T, access A>
inline void write(reg<T, A>& r, value_t<T> value) {
  static_assert(A != access::ro, "read-only register");
  path::store(r, value);
}

// Read-modify-write helpers: one read and one write, as written by hand.
template <typename T>
inline void set_bits(reg<T, access::rw>& r, value_t<T> mask) {
  write(r, static_cast<T>(read(r) | mask));
}

template <typename T>
inline void clear_bits(reg<T, access::rw>& r, value_t<T> mask) {
  write(r, static_cast<T>(read(r) & ~mask));
}

template <typename T>
inline void modify(reg<T, access::rw>& r, value_t<T> clear_mask, value_t<T> set_mask) {
  write(r, static_cast<T>((read(r) & ~clear_mask) | set_mask));
}

#if defined(__arm__)
// Orders memory accesses for the compiler only (no instruction).
inline void compiler_barrier() { __asm__ volatile("" ::: "memory"); }
inline void dmb() { __asm__ volatile("dmb 0xF" ::: "memory"); }
inline void dsb() { __asm__ volatile("dsb 0xF" ::: "memory"); }
inline void isb() { __asm__ volatile("isb 0xF" ::: "memory"); }
inline void wfi() { __asm__ volatile("wfi" ::: "memory"); }
inline void nop() { __asm__ volatile("nop"); }
inline void irq_enable() { __asm__ volatile("cpsie i" ::: "memory"); }
inline void irq_disable() { __asm__ volatile("cpsid i" ::: "memory"); }
#else
// The simulator is an opaque call, so each of these is also a compiler
// barrier; the simulator may deliver an interrupt at any of them.
inline void compiler_barrier() { host::fence(barrier::compiler); }
inline void dmb() { host::fence(barrier::dmb); }
inline void dsb() { host::fence(barrier::dsb); }
inline void isb() { host::fence(barrier::isb); }
inline void wfi() { host::wait_for_interrupt(); }
// A no-operation instruction still takes its cycle.
inline void nop() { host::fence(barrier::compiler); }
inline void irq_enable() { host::set_primask(false); }
inline void irq_disable() { host::set_primask(true); }
#endif

// Sets `mask` and clears it again, each write completed before what
// follows: the pulse on a peripheral's reset bit in RCC.
template <typename T>
inline void pulse_bits(reg<T, access::rw>& r, value_t<T> mask) {
  set_bits(r, mask);
  dmb();
  clear_bits(r, mask);
  dmb();
}

}  // namespace mmio

#endif
