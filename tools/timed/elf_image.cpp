/*
 * Reads a whole 32-bit little-endian ARM ELF file into memory, checks its header, and keeps the
 * file bytes of each non-empty loadable segment with its physical (load) address, plus every
 * function, data-object and untyped symbol of each symbol table. The function symbols are then
 * copied into a second list sorted by address, which function_at binary-searches, while find walks
 * the full list in file order. All parsing happens in the constructor; the accessors only read
 * what it built. linker_memory separately pulls the MEMORY regions out of a linker script's text
 * with a regular expression.
 */
#include "tools/timed/elf_image.h"

#include "tools/bench/cycle_estimate.h"

#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace timed {

namespace {

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint8_t kSttNotype = 0;  // the linker script's symbols (_ebss, _Min_Stack)
constexpr uint8_t kSttObject = 1;
constexpr uint8_t kSttFunc = 2;
constexpr uint16_t kEmArm = 40;

// Little-endian reads that throw instead of reading past the end; u32 is two bounds-checked u16
// reads, so bytes 78 56 34 12 give 0x12345678.
uint16_t u16(const std::vector<uint8_t>& f, size_t at) {
  if (at + 2u > f.size()) {
    throw std::runtime_error("truncated ELF file");
  }
  return static_cast<uint16_t>(f[at] | f[at + 1] << 8);
}

uint32_t u32(const std::vector<uint8_t>& f, size_t at) {
  return u16(f, at) | static_cast<uint32_t>(u16(f, at + 2)) << 16;
}

}  // namespace

elf_image::elf_image(const std::string& path) : path_(path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot open " + path);
  }
  const std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 52 bytes is the ELF32 header size; byte 4 equal to 1 means 32-bit class, byte 5 equal to 1
  // means little-endian, and the machine field at offset 18 must be ARM.
  if (f.size() < 52u || memcmp(f.data(), "\177ELF", 4) != 0 || f[4] != 1u || f[5] != 1u || u16(f, 18) != kEmArm) {
    throw std::runtime_error(path + " is not a 32-bit little-endian ARM ELF file");
  }
  // Header fields at their ELF32 offsets: program and section header table offsets, then each
  // table's entry size and entry count.
  const uint32_t phoff = u32(f, 28);
  const uint32_t shoff = u32(f, 32);
  const uint16_t phentsize = u16(f, 42);
  const uint16_t phnum = u16(f, 44);
  const uint16_t shentsize = u16(f, 46);
  const uint16_t shnum = u16(f, 48);

  for (uint16_t n = 0; n < phnum; ++n) {
    const size_t ph = phoff + size_t{n} * phentsize;
    const uint32_t offset = u32(f, ph + 4);
    // The physical address is kept rather than the virtual one, because it is where the bytes are
    // programmed; segments without file bytes, such as zero-initialised data, are skipped.
    const uint32_t paddr = u32(f, ph + 12);
    const uint32_t filesz = u32(f, ph + 16);
    if (u32(f, ph) != kPtLoad || filesz == 0u) {
      continue;
    }
    // Checked in size_t so that offset plus filesz cannot wrap before being compared.
    if (size_t{offset} + filesz > f.size()) {
      throw std::runtime_error("truncated ELF segment");
    }
    segments_.push_back({paddr, std::vector<uint8_t>(f.begin() + offset, f.begin() + offset + filesz)});
  }

  for (uint16_t n = 0; n < shnum; ++n) {
    const size_t sh = shoff + size_t{n} * shentsize;
    if (u32(f, sh + 4) != kShtSymtab) {
      continue;
    }
    const uint32_t offset = u32(f, sh + 16);
    const uint32_t size = u32(f, sh + 20);
    const uint32_t entsize = u32(f, sh + 36);
    // The symbol table's link field is the index of its string table, whose section header is
    // located by that index.
    const size_t strtab = shoff + size_t{u32(f, sh + 24)} * shentsize;
    const uint32_t str_offset = u32(f, strtab + 16);
    const uint32_t str_size = u32(f, strtab + 20);
    if (size_t{str_offset} + str_size > f.size()) {
      throw std::runtime_error("truncated ELF string table");
    }
    // A zero entry size ends the loop at once; only whole entries inside the section are read, and
    // f.at throws std::out_of_range on a type byte past the file.
    for (uint32_t at = offset; entsize != 0u && at + entsize <= offset + size; at += entsize) {
      const uint32_t name = u32(f, at);
      const uint8_t type = f.at(at + 12) & 0xFu;
      // The type is the low four bits of st_info; a name offset at or past the table's size is
      // skipped so the pointer below stays inside the table.
      if ((type != kSttFunc && type != kSttObject && type != kSttNotype) || name >= str_size) {
        continue;
      }
      const char* text = reinterpret_cast<const char*>(f.data() + str_offset + name);
      // strnlen is bounded by the rest of the table, so an unterminated last name stops at the
      // table's end.
      const std::string s(text, strnlen(text, str_size - name));
      if (type == kSttNotype && (s.empty() || s[0] == '$' || s[0] == '.')) {
        continue;  // mapping symbols and section names, not places
      }
      const bool function = type == kSttFunc;
      // Functions lose the Thumb bit (0x08000125 becomes 0x08000124); object and untyped addresses
      // are kept whole.
      symbols_.push_back({s, cycles::demangle(s), u32(f, at + 4) & (function ? ~1u : ~0u), u32(f, at + 8), function});
    }
  }
  std::copy_if(symbols_.begin(), symbols_.end(), std::back_inserter(functions_),
               [](const symbol& s) { return s.function; });
  std::sort(functions_.begin(), functions_.end(),
            [](const symbol& a, const symbol& b) { return a.address < b.address; });
}

// An exact match on the mangled name returns at once, even after a readable match was seen; a
// readable-name match must be unique, so two local functions sharing a readable name make a lookup
// by that name throw.
const elf_image::symbol& elf_image::find(const std::string& name) const {
  const symbol* found = nullptr;
  for (const symbol& s : symbols_) {
    if (s.name == name) {
      return s;
    }
    if (s.readable == name) {
      if (found != nullptr) {
        throw std::runtime_error(path_ + " has more than one " + name);
      }
      found = &s;
    }
  }
  if (found == nullptr) {
    throw std::runtime_error(path_ + " has no symbol " + name);
  }
  return *found;
}

// upper_bound finds the first function starting above address; the one before it is the last
// starting at or below. A zero size counts as one 2-byte halfword, so a function at 0x100 with
// size 0x20 holds 0x11F but not 0x120.
int elf_image::function_at(uint32_t address) const {
  auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                             [](uint32_t a, const symbol& s) { return a < s.address; });
  if (it == functions_.begin()) {
    return -1;
  }
  --it;
  const uint32_t size = it->size == 0u ? 2u : it->size;
  return address - it->address < size ? static_cast<int>(it - functions_.begin()) : -1;
}

std::vector<memory_region> linker_memory(const std::string& script) {
  std::ifstream in(script);
  if (!in) {
    throw std::runtime_error("cannot open " + script);
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  // Captures name, hex origin, decimal length and an optional K or M suffix; only lower-case
  // attribute letters in the parentheses match.
  const std::regex line(R"((\w+)\s*\([a-z]*\)\s*:\s*ORIGIN\s*=\s*(0x[0-9A-Fa-f]+)\s*,\s*LENGTH\s*=\s*(\d+)([KM]?))");
  std::vector<memory_region> out;
  for (std::sregex_iterator m(s.begin(), s.end(), line), end; m != end; ++m) {
    uint32_t length = static_cast<uint32_t>(std::stoul((*m)[3].str()));
    // K shifts by 10 and M by 20, so LENGTH = 64K gives 65536.
    length <<= (*m)[4].str() == "K" ? 10 : (*m)[4].str() == "M" ? 20 : 0;
    out.push_back({(*m)[1].str(), static_cast<uint32_t>(std::stoul((*m)[2].str(), nullptr, 16)), length});
  }
  if (out.empty()) {
    throw std::runtime_error(script + " has no MEMORY regions");
  }
  return out;
}

}  // namespace timed
