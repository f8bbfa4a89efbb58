// How a path of ours becomes one that Windows' W calls take, and which names
// Windows would turn into a device. Plain functions of strings, with no
// system call, so that they are built and tested on every platform.
#ifndef VELTRANO_PLATFORM_OS_WINDOWS_PATHS_H_
#define VELTRANO_PLATFORM_OS_WINDOWS_PATHS_H_

#include <string>
#include <string_view>

namespace veltrano::os {

// The UTF-16 form of a UTF-8 string. False (and *out untouched) when text is
// not well-formed UTF-8: an overlong form, a surrogate, a code point past
// U+10FFFF or a cut sequence.
bool utf16_of(std::string_view text, std::u16string* out);

// The UTF-8 form of UTF-16 text; a lone surrogate (which Windows allows in a
// file name) becomes U+FFFD.
std::string utf8_of(std::u16string_view text);

// Whether a component of path is a name that Windows opens as a device in
// every folder: CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 (also with the
// superscript digits 1-3), CONIN$, CONOUT$, in any case, also followed by
// spaces, an extension or a colon ("aux.act", "Nul .txt", "com1:"); or
// whether path reaches into the device namespace (\\.\ or //./).
bool names_device(std::string_view path);

// Whether path names its file from a root that does not depend on the
// process's current drive or folder: "C:\x", "C:/x", "\\server\share\x"
// (and "\\?\..."). Not "\x" (the current drive's root) nor "C:x".
bool is_full_path(std::string_view path);

// The folder a path names a file in: what comes before its last separator
// ('\' or '/'), the root itself for a file in a root ("C:\x" -> "C:\"), and
// "." for a bare name.
std::string parent_folder(std::string_view path);

#ifdef _WIN32
// The same on the system's own wide strings (wchar_t is UTF-16 there).
bool utf16_of(std::string_view text, std::wstring* out);
std::string utf8_of(std::wstring_view text);
std::wstring parent_folder(std::wstring_view path);
#endif

}  // namespace veltrano::os

#endif  // VELTRANO_PLATFORM_OS_WINDOWS_PATHS_H_
