// A linked 32-bit little-endian ARM ELF program as a flash programmer and a
// debugger see it: the bytes of its load segments at their load addresses,
// and its symbols.
#ifndef TOOLS_TIMED_ELF_IMAGE_H
#define TOOLS_TIMED_ELF_IMAGE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace timed {

class elf_image {
 public:
  // Throws std::runtime_error on a file that is not such a program.
  explicit elf_image(const std::string& path);

  struct segment {
    uint32_t address;  // load address (where the bytes are programmed)
    std::vector<uint8_t> bytes;
  };
  struct symbol {
    std::string name;      // as the ELF has it (mangled)
    std::string readable;  // demangled, without parameters or "(anonymous namespace)::"
    uint32_t address;      // Thumb bit cleared for functions
    uint32_t size;
    bool function;
  };

  const std::string& path() const { return path_; }
  const std::vector<segment>& segments() const { return segments_; }
  // Functions sorted by address.
  const std::vector<symbol>& functions() const { return functions_; }
  // The symbol of that name (a function, a data object or one the linker
  // script defines), mangled or readable; throws when there is
  // none or more than one.
  const symbol& find(const std::string& name) const;
  // Index in functions() of the function holding `address`, or -1.
  int function_at(uint32_t address) const;

 private:
  std::string path_;
  std::vector<segment> segments_;
  std::vector<symbol> symbols_;
  std::vector<symbol> functions_;
};

// A MEMORY region of a linker script ("FLASH (rx) : ORIGIN = 0x08000000,
// LENGTH = 64K"): the chip's memory sizes have that one source.
struct memory_region {
  std::string name;
  uint32_t origin;
  uint32_t length;
};
std::vector<memory_region> linker_memory(const std::string& script);

}  // namespace timed

#endif
