// The suite's records hold Latin-1 text; an operator's terminal mostly speaks
// UTF-8. When the locale says UTF-8 (LC_ALL, else LC_CTYPE, else LANG), the
// tool converts what is typed from UTF-8 to Latin-1 and shows Latin-1 bytes
// as UTF-8; a character that Latin-1 lacks is refused. --raw keeps the bytes
// as given both ways. Escapes (\xHH) always stand for bytes.
//
// Thread safety: pure functions (locale_is_utf8 reads the environment).
#ifndef VELTRANO_CLI_TEXT_ENCODING_H_
#define VELTRANO_CLI_TEXT_ENCODING_H_

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/os/env.h"

namespace veltrano::cli {

// True when the locale's character set is UTF-8.
bool locale_is_utf8(os::Env& env);

// UTF-8 text as Latin-1 bytes (ASCII passes as it is). Returns false with
// *error set when the text is not UTF-8, or holds a character above U+00FF:
// "'ł' (U+0142), character 5, has no Latin-1 form". REQUIRES: out, error
// not null.
bool utf8_to_latin1(std::string_view text, std::string* out, std::string* error);

// Latin-1 bytes as UTF-8 text.
std::string latin1_to_utf8(std::span<const unsigned char> bytes);

// How the tool reads and shows text: converted between the terminal's UTF-8
// and the records' Latin-1, or bytes as given.
struct TextForm {
  bool utf8 = false;  // the terminal speaks UTF-8 and --raw was not given
  // Called at each typed text with a byte above 127 that is taken as it is,
  // not converted (utf8 false); the tool warns once.
  std::function<void()> unconverted;

  // What an operator typed, as the bytes a record holds; false with *error
  // set when it cannot be converted.
  bool input(std::string_view typed, std::string* out, std::string* error) const;
};

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_TEXT_ENCODING_H_
