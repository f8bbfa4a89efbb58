#include "suite/text_cleaning.h"

#include <array>

namespace veltrano::suite {

namespace {

// Base letters of 0xC0 to 0xFF; 0 keeps the character.
constexpr char kBase[64 + 1] =
    // C0-CF: À Á Â Ã Ä Å Æ Ç È É Ê Ë Ì Í Î Ï
    "AAAAAA\0CEEEEIIII"
    // D0-DF: Ð Ñ Ò Ó Ô Õ Ö × Ø Ù Ú Û Ü Ý Þ ß
    "\0NOOOOO\0OUUUUY\0\0"
    // E0-EF: à á â ã ä å æ ç è é ê ë ì í î ï
    "aaaaaa\0ceeeeiiii"
    // F0-FF: ð ñ ò ó ô õ ö ÷ ø ù ú û ü ý þ ÿ
    "\0nooooo\0ouuuuy\0y";

constexpr std::array<unsigned char, 256> build_table() {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    unsigned char out = static_cast<unsigned char>(c);
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) out = ' ';
    if (c >= 0xC0 && kBase[c - 0xC0] != '\0') out = static_cast<unsigned char>(kBase[c - 0xC0]);
    table[static_cast<std::size_t>(c)] = out;
  }
  return table;
}

constexpr std::array<unsigned char, 256> kTable = build_table();
static_assert(kTable[0xC9] == 'E' && kTable[0xF1] == 'n' && kTable[0xFF] == 'y');
static_assert(kTable[0xC6] == 0xC6 && kTable[0xD7] == 0xD7 && kTable[0xDF] == 0xDF);

}  // namespace

unsigned char clean_character(unsigned char c) {
  return kTable[c];
}

void clean_text(unsigned char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) text[i] = kTable[text[i]];
}

}  // namespace veltrano::suite
