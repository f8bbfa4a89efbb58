// generate_interface: writes the callers' interface files from the module's
// own tables (module/layouts/program_interface.h), so they say what the code does:
//
//   generate_interface HEADER COPYBOOK
//
// HEADER is veltrano/programs.h, for C and C++ callers: the seven entry
// points, the parameter widths of each, and the offset and width of every
// CommonArea field the module reads or writes. COPYBOOK is VELTRANO.cpy, for
// COBOL callers: the CommonArea as a record with the same fields, and the
// parameter records of each program.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "module/layouts/program_interface.h"
#include "veltrano/version.h"

namespace veltrano::layouts {
namespace {

std::string upper(std::string_view name, char space) {
  std::string out(name);
  for (char& c : out) c = c == '_' ? space : static_cast<char>(std::toupper(c));
  return out;
}

std::string encoding_text(Encoding encoding, std::size_t width) {
  const std::string w = std::to_string(width);
  switch (encoding) {
    case Encoding::kDigits:
      return w + "-digit field";
    case Encoding::kSignedDigits:
      return w + "-character signed digit field";
    case Encoding::kText:
      return w == "1" ? "1 character" : w + "-character text";
    case Encoding::kInteger:
      return width == 1 ? "byte field" : "integer field";
    case Encoding::kSignedInteger:
      return "signed integer field";
    case Encoding::kArea:
      return w + " bytes";
  }
  return w + " bytes";
}

std::string_view direction_text(Direction direction) {
  switch (direction) {
    case Direction::kIn:
      return "in";
    case Direction::kOut:
      return "out";
    case Direction::kInOut:
      return "in/out";
  }
  return "";
}

std::string hex(std::size_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%05zX", value);
  return text;
}

// Words of text laid out in lines that start with prefix and end before
// column limit.
std::string wrap(std::string_view text, const std::string& prefix, std::size_t limit) {
  std::string out, line = prefix;
  std::istringstream words{std::string(text)};
  std::string word;
  while (words >> word) {
    if (line.size() > prefix.size() && line.size() + 1 + word.size() > limit) {
      out += line + "\n";
      line = prefix;
    }
    if (line.size() > prefix.size()) line += ' ';
    line += word;
  }
  if (line.size() > prefix.size()) out += line + "\n";
  return out;
}

std::string pad(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

const char* const kEncodings =
    "Encodings: a digit field holds ASCII digits, zero-filled on the left (\"00002\"); a "
    "signed digit field carries the sign in its last byte, \"p\" to \"y\" for a negative value "
    "ending in 0 to 9 (\"00r\" is -2); a text field is padded on the right with spaces; an "
    "integer field is 2 bytes, little-endian, unsigned (a byte field 1 byte). Every parameter "
    "goes by reference, and no length travels with it: each must be at least as long as its "
    "width.";

// GnuCOBOL's run-time looks for a module in the working folder only, unless
// COB_LIBRARY_PATH names others.
const char* const kCobolLoading =
    "Loading on Linux: COB_PRE_LOAD=libveltrano with COB_LIBRARY_PATH set to the library folder "
    "(from "
    "the Debian package /usr/lib/<arch>), or COB_PRE_LOAD naming the library by its path "
    "(/usr/lib/<arch>/libveltrano.so.1); GnuCOBOL's own search, without COB_LIBRARY_PATH, is "
    "the working folder only. VELTRANO_HOME names the data directory.";

// How a caller reaches the library on the system the header is made for,
// and the calling convention, said outright where a system has others: the
// caller removes the arguments, so that a call with more of them than the
// program takes is harmless.
#ifdef _WIN32
const char* const kLoading =
    "Link with\n"
    " * the import library libVeltrano.dll.a (-lVeltrano), or\n"
    " * LoadLibrary(\"Veltrano.dll\") and look the programs up by name with\n"
    " * GetProcAddress (the names are undecorated, Veltrano.def lists them);\n"
    " * programs are __cdecl.\n"
    " *";
const char* const kLookUp = "GetProcAddress";
const char* const kCall = "__cdecl ";
#else
#define VELTRANO_TEXT_OF(x) #x
#define VELTRANO_NUMBER_TEXT(x) VELTRANO_TEXT_OF(x)
const char* const kLoading =
    "Link with\n"
    " * -lveltrano (pkg-config veltrano), or dlopen(\"libveltrano.so." VELTRANO_NUMBER_TEXT(
        VELTRANO_SOVERSION) "\") and look\n"
    " * the programs up by name with dlsym.";
const char* const kLookUp = "dlsym";
const char* const kCall = "";
#endif

// "typedef int (__cdecl *name)(void*, ...);", wrapped at 80 columns.
std::string program_type(const std::string& name, int parameters) {
  const std::string start = "typedef int (" + std::string(kCall) + "*" + name + ")(";
  std::string out = start, line = start;
  for (int i = 0; i < parameters; ++i) {
    const std::string word = i + 1 < parameters ? "void*," : "void*);";
    if (line.size() > start.size() && line.size() + 1 + word.size() > 80) {
      out += "\n" + std::string(start.size(), ' ');
      line = std::string(start.size(), ' ');
    } else if (line.size() > start.size()) {
      out += ' ';
      line += ' ';
    }
    out += word;
    line += word;
  }
  return out + "\n";
}

std::string c_header() {
  std::ostringstream h;
  h << "/* Veltrano: the module's seven programs as a C or C++ caller calls them.\n"
       " *\n"
       " * Made by the build from the module's own tables; do not edit. "
    << kLoading
    << " Every program returns 0; its results\n"
       " * are in its parameters.\n"
       " *\n";
  h << wrap(kEncodings, " * ", 80);
  h << " */\n"
       "#ifndef VELTRANO_PROGRAMS_H_\n"
       "#define VELTRANO_PROGRAMS_H_\n\n"
       "#ifdef __cplusplus\n"
       "extern \"C\" {\n"
       "#endif\n\n"
       "/* The two forms of a program, for a pointer found with "
    << kLookUp << ". */\n"
    << program_type("veltrano_program6", 6) << program_type("veltrano_program7", 7) << "\n";
  for (const ProgramDescription& program : kPrograms) {
    h << "/* " << program.name << "\n" << wrap(program.summary, " * ", 80);
    for (const ParameterDescription& p : program.parameters) {
      h << " *   " << pad(std::string(p.name), 16) << pad(encoding_text(p.encoding, p.width), 31)
        << direction_text(p.direction) << "\n"
        << wrap(p.meaning, " *       ", 80);
    }
    h << " */\n";
    const std::string start = "int " + std::string(kCall) + std::string(program.name) + "(";
    std::string line = start;
    for (std::size_t i = 0; i < program.parameters.size(); ++i) {
      std::string word = "void* " + std::string(program.parameters[i].name);
      word += i + 1 < program.parameters.size() ? "," : ");";
      if (line.size() > start.size() && line.size() + 1 + word.size() > 80) {
        h << line << "\n";
        line = std::string(start.size(), ' ');
      } else if (line.size() > start.size()) {
        line += ' ';
      }
      line += word;
    }
    h << line << "\n";
    for (const ParameterDescription& p : program.parameters) {
      h << "#define VELTRANO_" << program.name << "_" << upper(p.name, '_') << "_WIDTH " << p.width
        << "\n";
    }
    h << "\n";
  }
  h << "/* CommonArea: the suite's common area, the first parameter of every program.\n"
       " * The fields the module reads or writes, at their offsets from 0; every other\n"
       " * byte passes through untouched. A caller sets the fields marked \"caller\"\n"
       " * (text fields to spaces when it has nothing to say) and leaves the rest. */\n";
  h << "#define VELTRANO_COMMON_AREA_SIZE " << CommonAreaLayout::kSize << "\n";
  for (const CommonAreaFieldDescription& f : kCommonAreaFields) {
    h << "/* " << f.name << ": " << encoding_text(f.encoding, f.span.width) << ", set by "
      << (f.set_by == SetBy::kCaller ? "the caller" : "the module") << " (" << f.programs << ")\n"
      << wrap(f.meaning, " *   ", 80) << " */\n";
    h << "#define VELTRANO_COMMON_AREA_" << upper(f.name, '_') << "_OFFSET " << hex(f.span.offset)
      << "\n";
    h << "#define VELTRANO_COMMON_AREA_" << upper(f.name, '_') << "_WIDTH " << f.span.width << "\n";
  }
  h << "\n#ifdef __cplusplus\n"
       "}\n"
       "#endif\n\n"
       "#endif /* VELTRANO_PROGRAMS_H_ */\n";
  return h.str();
}

std::string picture(Encoding encoding, std::size_t width) {
  switch (encoding) {
    case Encoding::kDigits:
      return "PIC 9(" + std::to_string(width) + ")";
    case Encoding::kSignedDigits:
      return "PIC S9(" + std::to_string(width) + ")";
    case Encoding::kInteger:
      return width == 2 ? "PIC 9(4) COMP-5" : "PIC X(" + std::to_string(width) + ")";
    case Encoding::kSignedInteger:
      return width == 2 ? "PIC S9(4) COMP-5" : "PIC X(" + std::to_string(width) + ")";
    case Encoding::kText:
    case Encoding::kArea:
      return "PIC X(" + std::to_string(width) + ")";
  }
  return "PIC X(" + std::to_string(width) + ")";
}

// One data description entry in columns 8 to 72.
std::string entry(const std::string& name, const std::string& pic) {
  std::string line = "           05  " + name;
  const std::string tail = " " + pic + ".";
  if (line.size() < 47) line.resize(47, ' ');
  if (line.size() + tail.size() > 72) return line + "\n" + std::string(15, ' ') + tail + "\n";
  return line + tail + "\n";
}

std::string cobol_copybook() {
  std::ostringstream c;
  c << "      *> VELTRANO.cpy: the module's CommonArea and the parameter\n"
       "      *> records of its seven programs, for COBOL callers.\n"
       "      *> Made by the build from the module's own tables; do not\n"
       "      *> edit. Integer fields are PIC 9(4) COMP-5: 2 bytes, little-\n"
       "      *> endian on the machines Veltrano runs on. Offsets are\n"
       "      *> counted from 0 (reference modification counts from 1).\n";
  c << wrap(kCobolLoading, "      *> ", 72);
  c << wrap(kEncodings, "      *> ", 72);
  c << "       01  VELTRANO-COMMON-AREA.\n";
  std::size_t at = 0;
  for (const CommonAreaFieldDescription& f : kCommonAreaFields) {
    if (f.span.offset > at)
      c << entry("FILLER", "PIC X(" + std::to_string(f.span.offset - at) + ")");
    c << wrap(std::string(f.name) + " (" + hex(f.span.offset) + ", set by " +
                  (f.set_by == SetBy::kCaller ? "the caller" : "the module") + ", " +
                  std::string(f.programs) + "): " + std::string(f.meaning),
              "      *> ", 72);
    c << entry("CA-" + upper(f.name, '-'), picture(f.encoding, f.span.width));
    at = f.span.offset + f.span.width;
  }
  if (at < CommonAreaLayout::kSize)
    c << entry("FILLER", "PIC X(" + std::to_string(CommonAreaLayout::kSize - at) + ")");
  for (const ProgramDescription& program : kPrograms) {
    c << wrap(std::string("Parameters of ") + std::string(program.name) +
                  " after VELTRANO-COMMON-AREA: " + std::string(program.summary),
              "      *> ", 72);
    c << "       01  " << program.name << "-PARAMETERS.\n";
    for (const ParameterDescription& p : program.parameters) {
      if (p.name == "common_area") continue;
      c << entry(std::string(program.name) + "-" + upper(p.name, '-'),
                 picture(p.encoding, p.width));
    }
  }
  return c.str();
}

bool write_file(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "generate_interface: cannot write %s\n", path);
    return false;
  }
  return true;
}

}  // namespace
}  // namespace veltrano::layouts

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: generate_interface HEADER COPYBOOK\n");
    return 2;
  }
  using namespace veltrano::layouts;
  return write_file(argv[1], c_header()) && write_file(argv[2], cobol_copybook()) ? 0 : 1;
}
