/*
 * Maps a program name to a function taking (argc, argv), and holds the two case conversions that
 * one template turns into such programs.
 */
#include "platform/runtime/builtins.h"

#include <cstdint>

#include "platform/runtime/extfh.h"

namespace veltrano::runtime {

void to_upper(unsigned char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char c = text[i];
    // A capital lies 0x20 below its small letter in both ranges: 0xE9 becomes 0xC9. 0xFF stays,
    // having no capital in Latin-1.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) text[i] = c - 0x20;
  }
}

void to_lower(unsigned char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    unsigned char c = text[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) text[i] = c + 0x20;
  }
}

namespace {

// CBL_TOUPPER(text, length by value) and CBL_TOLOWER(text, length by value).
// A negative length changes nothing.
template <void (*Convert)(unsigned char*, std::size_t)>
int case_program(int argc, void** argv) {
  if (argc < 2 || argv[0] == nullptr) return 0;
  // The pointer slot holds the number itself. It is read as signed so that a negative length is
  // caught before the cast to size_t.
  auto length = reinterpret_cast<std::intptr_t>(argv[1]);
  if (length > 0) Convert(static_cast<unsigned char*>(argv[0]), static_cast<std::size_t>(length));
  return 0;
}

}  // namespace

veltrano_program find_builtin(std::string_view name) {
  if (name == "CBL_TOUPPER") return &case_program<to_upper>;
  if (name == "CBL_TOLOWER") return &case_program<to_lower>;
  if (name == "EXTFH") return &extfh_program;
  return nullptr;
}

}  // namespace veltrano::runtime
