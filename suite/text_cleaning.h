// The text cleaning of QUITA, on ISO 8859-1 (Latin-1) text:
//   - control characters (0x00 to 0x1F, 0x7F and the C1 controls 0x80 to
//     0x9F) become spaces;
//   - accented letters become their base letters ("É" to "E", "ñ" to "n",
//     "Ø" to "O", "ÿ" to "y");
//   - everything else stays: ASCII, the signs of 0xA0 to 0xBF, × and ÷, and
//     the letters that are not accented forms of a base letter (Æ æ Ð ð Þ þ ß).
// Only the bytes given change; no byte past them is read or written.
#ifndef VELTRANO_SUITE_TEXT_CLEANING_H_
#define VELTRANO_SUITE_TEXT_CLEANING_H_

#include <cstddef>

namespace veltrano::suite {

// The cleaned form of one byte.
unsigned char clean_character(unsigned char c);

// Cleans text[0 .. length) in place.
void clean_text(unsigned char* text, std::size_t length);

}  // namespace veltrano::suite

#endif  // VELTRANO_SUITE_TEXT_CLEANING_H_
