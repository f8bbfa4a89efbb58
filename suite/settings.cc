/*
 * Turns the text of an installation's TOML settings file into a Settings value and writes that
 * file, with both directions driven by one table of sections and one table of settings. A read
 * starts from the defaults, walks the sections in table order and overwrites the fields whose
 * settings are present. The first problem ends it with a message, and the caller's Settings stay
 * as they were. Writing runs over the same two tables, so a setting added there is both read and
 * written. Changing the server connection edits the lines of the existing file, parses the result
 * to check it, and then swaps the file.
 */
#include "suite/settings.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <toml++/toml.h>

#include "platform/os/env.h"
#include "platform/os/path_text.h"
#include "platform/recman/connection_text.h"
#include "suite/suggestion.h"

namespace veltrano::suite {

namespace {

namespace fs = std::filesystem;

// Reads one table of the file, knowing which settings it may hold, and turns
// every problem into a message naming the file, the line and the setting.
class Reader {
 public:
  // The environment is kept by address and must outlive the reader. The file name serves only as
  // the start of messages; nothing is opened here.
  Reader(os::Env& env, const std::string& file, const fs::path& data_directory)
      : env_(&env), file_(file), data_directory_(data_directory) {}

  os::Env& env() const { return *env_; }

  // Builds a message such as "x.toml:12: setting 'call.path_mode': expected exactly one printable
  // character in quotes". The value itself appears only if the caller puts it in problem, so
  // readers of secret settings must leave it out there.
  Status error(const toml::source_region& where, const std::string& setting,
               const std::string& problem) const {
    std::ostringstream text;
    text << file_ << ":" << where.begin.line << ": setting '" << setting << "': " << problem;
    return Status::error(text.str());
  }

  // Every key of table must be one of known.
  Status only_known(const toml::table& table, const std::string& prefix,
                    const std::vector<std::string_view>& known) const {
    // Stops at the first unknown key in the table's own order, which need not be the order of the
    // file. Callers run this before they read the settings, so a misspelt name is reported as such
    // instead of quietly leaving its default in force.
    for (const auto& [key, node] : table) {
      bool found = false;
      for (auto name : known) found = found || key.str() == name;
      if (found) continue;
      std::vector<std::string> names(known.begin(), known.end());
      std::string problem = "unknown setting";
      // The suggestion carries the prefix too, so that it can be typed as it stands: for a
      // misspelt "path_mod" in [call] it would read 'call.path_mode'.
      if (auto near = nearest_name(key.str(), names))
        problem += "; did you mean '" + prefix + *near + "'?";
      return error(key.source(), prefix + std::string(key.str()), problem);
    }
    return {};
  }

  // A section that is not there is no error: the status is good and *out is null, so the caller
  // must test both.
  Status table(const toml::table& parent, std::string_view key, const std::string& setting,
               const toml::table** out) const {
    *out = nullptr;
    const toml::node* node = parent.get(key);
    if (node == nullptr) return {};
    if (!node->is_table()) return error(node->source(), setting, "expected a table");
    *out = node->as_table();
    return {};
  }

  // A missing key answers success and leaves *out alone, which is how a default survives the read.
  // The status therefore does not tell "absent" from "present"; callers that check the value
  // further look the node up again.
  Status text(const toml::table& parent, std::string_view key, const std::string& setting,
              std::string* out) const {
    const toml::node* node = parent.get(key);
    if (node == nullptr) return {};
    if (!node->is_string()) return error(node->source(), setting, "expected a text in quotes");
    *out = node->as_string()->get();
    return {};
  }

  // Both ends of the range are allowed, and *out is written only after the check. With 0 to 9999,
  // a value of 10000 gives "10000 is out of range (0 to 9999)". A number with a fraction part,
  // such as 5.0, is no TOML integer and is refused by its type.
  Status number(const toml::table& parent, std::string_view key, const std::string& setting,
                int64_t low, int64_t high, int64_t* out) const {
    const toml::node* node = parent.get(key);
    if (node == nullptr) return {};
    if (!node->is_integer())
      return error(
          node->source(), setting,
          "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    int64_t value = node->as_integer()->get();
    if (value < low || value > high)
      return error(node->source(), setting,
                   std::to_string(value) + " is out of range (" + std::to_string(low) + " to " +
                       std::to_string(high) + ")");
    *out = value;
    return {};
  }

  // One of two names in quotes: *out is 0 for the first, 1 for the second,
  // as it was when the setting is not there.
  Status choice(const toml::table& parent, std::string_view key, const std::string& setting,
                std::string_view first, std::string_view second, int* out) const {
    // Stays empty both when the key is missing and when the file says "". The second lookup below
    // separates the two: the first keeps the default, the second is refused as neither name.
    std::string value;
    if (Status s = text(parent, key, setting, &value); !s.ok()) return s;
    const toml::node* node = parent.get(key);
    if (node == nullptr) return {};
    if (value != first && value != second)
      return error(node->source(), setting,
                   "expected \"" + std::string(first) + "\" or \"" + std::string(second) + "\"");
    *out = value == first ? 0 : 1;
    return {};
  }

  // A one-character CommonArea value.
  Status character(const toml::table& parent, std::string_view key, const std::string& setting,
                   char* out) const {
    const toml::node* node = parent.get(key);
    if (node == nullptr) return {};
    // A value of another type, or a text that is not exactly one byte long, becomes 0 here and so
    // fails the range test below; one message covers all these cases. A letter outside ASCII takes
    // two or more bytes in UTF-8 and is refused by its length.
    const std::string* value = node->is_string() ? &node->as_string()->get() : nullptr;
    unsigned char c =
        value != nullptr && value->size() == 1 ? static_cast<unsigned char>((*value)[0]) : 0;
    if (c < 0x20 || c > 0x7E)
      return error(node->source(), setting, "expected exactly one printable character in quotes");
    *out = static_cast<char>(c);
    return {};
  }

  // A host path; relative ones are taken under the data directory.
  Status host_path(const toml::table& parent, std::string_view key, const std::string& setting,
                   fs::path* out, bool may_be_empty) const {
    std::string value;
    if (Status s = text(parent, key, setting, &value); !s.ok()) return s;
    const toml::node* node = parent.get(key);
    if (node == nullptr) return {};
    // The empty text has to be settled before the path is placed under the data directory: joined
    // to it, "" would come out as the data directory itself, and "no journal" would turn into a
    // journal path naming a folder.
    if (value.empty()) {
      if (!may_be_empty) return error(node->source(), setting, "expected a path, not empty");
      *out = fs::path();
      return {};
    }
    // TOML can write a NUL as an escape. The system's file calls end a path at it, so the file
    // opened would be another than the one the setting shows.
    if (value.find('\0') != std::string::npos)
      return error(node->source(), setting, "a path holds no NUL character");
    *out = under_data_directory(value);
    return {};
  }

  // Works on the text of the path alone and touches no disk, so the target need not exist and
  // symbolic links are not followed. Under /srv/v, "journal.log" becomes /srv/v/journal.log and
  // "../x" becomes /srv/x, while an absolute path stays where it is.
  fs::path under_data_directory(const std::string& value) const {
    fs::path path(value);
    // For the default data root ".", /srv/v/. normalises to /srv/v/, whose file name is empty, and
    // the step below makes it /srv/v. A bare root such as "/" has no relative part and is left
    // alone, as it has no parent to go to.
    fs::path out = (path.is_absolute() ? path : data_directory_ / path).lexically_normal();
    // "dir/." normalises to "dir/": the same folder, written without the slash.
    if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
    return out;
  }

  // A path as the suite writes it: what the record manager gets in a key
  // buffer, which ends at the first space.
  Status suite_path(const toml::table& parent, std::string_view key, const std::string& setting,
                    std::size_t max_length, std::string* out) const {
    // A working copy: *out changes only once every check has passed. When the key is missing the
    // method returns before the checks, so the default is not put through them.
    std::string value = *out;
    if (Status s = text(parent, key, setting, &value); !s.ok()) return s;
    const toml::node* node = parent.get(key);
    if (node == nullptr) return {};
    if (value.empty()) return error(node->source(), setting, "expected a path, not empty");
    if (value.size() > max_length)
      return error(node->source(), setting,
                   "longer than " + std::to_string(max_length) + " characters");
    // The bytes are taken as unsigned, so those from 0x80 up are not negative and pass: names in
    // UTF-8 are accepted. The length limit above counts bytes too, not letters.
    for (unsigned char c : value) {
      if (c <= 0x20 || c == 0x7F)
        return error(node->source(), setting, "a suite path holds no spaces or control characters");
    }
    *out = value;
    return {};
  }

 private:
  os::Env* env_;
  std::string file_;
  fs::path data_directory_;
};

// Reads the open [definitions] table, whose keys are program names and not settings. The name is
// checked before its contents, and an entry goes into the map only when it is complete and in
// range. For example, kovia03 with record_length 34 and page_size 1024 is stored under "KOVIA03".
Status read_definitions(const Reader& r, const toml::table& table, Settings* out) {
  for (const auto& [key, node] : table) {
    std::string name(key.str());
    std::string setting = "definitions." + name;
    if (name.empty() || name.size() > 8)
      return r.error(key.source(), setting, "a program name has 1 to 8 characters");
    // Raises name in place while setting keeps the spelling of the file, so messages show what the
    // operator wrote and the map gets the form that lookups use. The letters are raised by
    // arithmetic on ASCII, so the result does not depend on the locale.
    for (char& c : name) {
      auto u = static_cast<unsigned char>(c);
      if (u <= 0x20 || u >= 0x7F)
        return r.error(key.source(), setting, "a program name holds printable characters only");
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (!node.is_table())
      return r.error(node.source(), setting,
                     "expected a table with path, record_length and page_size");
    const toml::table& entry = *node.as_table();
    if (Status s = r.only_known(entry, setting + ".", {"path", "record_length", "page_size"});
        !s.ok())
      return s;
    // The value readers below take a missing key for "keep what is there". Without this loop an
    // incomplete entry would be accepted with an empty path or a length of 0.
    for (std::string_view required : {"path", "record_length", "page_size"}) {
      if (entry.get(required) == nullptr)
        return r.error(node.source(), setting + "." + std::string(required), "missing");
    }
    ProgramDefinition def;
    if (Status s = r.suite_path(entry, "path", setting + ".path", 44, &def.path); !s.ok()) return s;
    int64_t length = 0, page = 0;
    if (Status s = r.number(entry, "record_length", setting + ".record_length", 1, 4096, &length);
        !s.ok())
      return s;
    if (Status s = r.number(entry, "page_size", setting + ".page_size", 512, 4096, &page); !s.ok())
      return s;
    // The range test above looks at the ends only: 1000 lies between 512 and 4096 but leaves 488
    // over a multiple of 512 and is refused here, while 1024 passes. The node fetched for the
    // message is there, since the loop over the required names has run.
    if (page % 512 != 0)
      return r.error(entry.get("page_size")->source(), setting + ".page_size",
                     "expected a multiple of 512");
    // Both numbers are at most 4096 by the range checks, so the narrowing to 16 bits loses
    // nothing.
    def.record_length = static_cast<uint16_t>(length);
    def.page_size = static_cast<uint16_t>(page);
    // Names are compared in upper case, as SCONR01 looks them up: "kovia03"
    // and "KOVIA03" are one program, and a second definition would silently
    // replace the first.
    if (!out->definitions.emplace(name, def).second)
      return r.error(key.source(), setting,
                     "defines " + name + " a second time (names are compared in upper case)");
  }
  return {};
}

// The parser's description of a syntax error, as an operator may see it. The
// parser quotes what it saw ("expected 'false', saw 'fS'"), and what it saw
// may be part of the owner name, the secret, even on a line that does not
// name the setting (a string that runs over several lines): in a file that
// mentions the owner name at all, nothing quoted is shown.
// The same holds for the server connection, which may carry a password
// (refused, but only once the file parses).
std::string syntax_error_text(std::string_view description, std::string_view text) {
  // The whole text is searched, not the failing line, and in lower case, so that "Owner" counts
  // too. A mention in a comment is enough; this errs on the side of showing less.
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool owner = lower.find("owner") != std::string::npos;
  const bool connection =
      lower.find("connection") != std::string::npos || lower.find("password") != std::string::npos;
  if (!owner && !connection) return std::string(description);
  // Keeps what stands before the first quotation mark, and the whole description when there is
  // none. "expected 'false', saw 'fS'" is cut to "expected " and then trimmed to "expected", so
  // that the note appended below reads on from it.
  std::string shown(description.substr(0, description.find('\'')));
  while (!shown.empty() && (shown.back() == ' ' || shown.back() == ',' || shown.back() == ':'))
    shown.pop_back();
  return shown + (owner ? " (the text there is not shown: the file holds the owner name)"
                        : " (the text there is not shown: the file holds the server connection)");
}

// The store's connection is never quoted in a message: it may hold what
// must stay secret.
Status read_connection(const Reader& r, const toml::table& recman, const std::string& setting,
                       Settings* out) {
  // Works on the node directly rather than through the text reader, as nothing is to be stored
  // until the password check has passed. An empty connection passes both checks and is stored as
  // it is; a missing one leaves the default.
  if (const toml::node* node = recman.get("connection")) {
    if (!node->is_string()) return r.error(node->source(), setting, "expected a text in quotes");
    const std::string& connection = node->as_string()->get();
    if (recman::carries_password(connection))
      return r.error(node->source(), setting,
                     "holds a password: give it in libpq's password file (~/.pgpass) or a "
                     "service file, never here");
    if (connection.find('\0') != std::string::npos)
      return r.error(node->source(), setting, "holds a NUL character");
    out->connection = connection;
  }
  return {};
}

Status read_schema(const Reader& r, const toml::table& recman, const std::string& setting,
                   Settings* out) {
  // Starts from the current value, so a missing setting writes the same schema back. The name rule
  // is applied only to a schema that the file gives.
  std::string schema = out->schema;
  if (Status s = r.text(recman, "schema", setting, &schema); !s.ok()) return s;
  if (const toml::node* node = recman.get("schema")) {
    if (!recman::plain_schema_name(schema))
      return r.error(node->source(), setting,
                     "expected 1 to 63 lower-case letters, digits and '_', not starting with a "
                     "digit or \"pg_\"");
  }
  out->schema = schema;
  return {};
}

// Reads the open [drives] table, whose keys are drive letters. The letter is raised to upper case
// for the map, while the directory is looked up under the key as the file spells it. A relative
// directory is taken under the data directory, and an empty one is refused.
Status read_drives(const Reader& r, const toml::table& drives, Settings* out) {
  for (const auto& [key, node] : drives) {
    std::string setting = "drives." + std::string(key.str());
    // A key of any other length becomes NUL, which is outside A to Z and so fails the same test as
    // a wrong character.
    char letter = key.str().size() == 1 ? key.str()[0] : '\0';
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z')
      return r.error(key.source(), setting, "a drive is one letter from A to Z");
    fs::path directory;
    if (Status s = r.host_path(drives, key.str(), setting, &directory, false); !s.ok()) return s;
    out->drives[letter] = directory;
  }
  return {};
}

Status read_search_path(const Reader& r, const toml::table& libraries, const std::string& setting,
                        Settings* out) {
  if (const toml::node* node = libraries.get("search_path")) {
    if (!node->is_array())
      return r.error(node->source(), setting, "expected a list of directories");
    // The file's list replaces the one already there rather than adding to it; a missing setting
    // leaves that one alone. An item holding the separator is refused below because it would fall
    // apart in the joined list: on POSIX "/a:/b" would be searched as two directories.
    out->library_search_path.clear();
    // The directories become one search-path list, in the system's form
    // (':' between them on POSIX, ';' on Windows, where "C:\lib" is one).
    const char separator = r.env().path_list_separator();
    for (const toml::node& item : *node->as_array()) {
      if (!item.is_string() || item.as_string()->get().empty() ||
          item.as_string()->get().find(separator) != std::string::npos)
        return r.error(
            item.source(), setting,
            std::string("expected directories as texts in quotes, without '") + separator + "'");
      out->library_search_path.push_back(r.under_data_directory(item.as_string()->get()));
    }
  }
  return {};
}

// The place in the list is the entry's number, so "" keeps a place without naming a library and
// passes the character check, having no characters. A list shorter than the table replaces only
// the first entries; those after it keep the values they had.
Status read_suite_modules(const Reader& r, const toml::table& libraries, const std::string& setting,
                          Settings* out) {
  if (const toml::node* node = libraries.get("suite_modules")) {
    const toml::array* names = node->as_array();
    if (names == nullptr)
      return r.error(node->source(), setting, "expected a list of library file names");
    // The last place of the table belongs to the suite's own library, so the list may fill one
    // fewer than the table holds. This bound also keeps the index below inside the table.
    if (names->size() > kSuiteModules - 1)
      return r.error(node->source(), setting,
                     "at most " + std::to_string(kSuiteModules - 1) +
                         " names (entry 53 is always " + kOwnLibrary + ")");
    for (std::size_t i = 0; i < names->size(); ++i) {
      const toml::node& item = *names->get(i);
      bool good = item.is_string();
      if (good) {
        for (unsigned char c : item.as_string()->get()) good = good && c > 0x20 && c < 0x7F;
      }
      if (!good)
        return r.error(item.source(), setting,
                       "entry " + std::to_string(i + 1) +
                           ": expected a library file name in quotes, without spaces");
      out->suite_modules[i] = item.as_string()->get();
    }
  }
  return {};
}

Status read_owner_name(const Reader& r, const toml::table& call, const std::string& setting,
                       Settings* out) {
  // Holds the default until the file gives a value, and only a given value is checked.
  std::string owner = out->call.file_owner_name;
  if (Status s = r.text(call, "file_owner_name", setting, &owner); !s.ok()) return s;
  if (const toml::node* node = call.get("file_owner_name")) {
    // The message never repeats the value: it is a secret.
    bool printable = true;
    // Unlike the names and suite paths above, the owner name may contain spaces. Taking the bytes
    // as unsigned makes those from 0x80 up fail the upper bound, so the limit of 9 bytes is one of
    // 9 characters as well.
    for (unsigned char c : owner) printable = printable && c >= 0x20 && c < 0x7F;
    if (owner.size() > 9 || !printable)
      return r.error(node->source(), setting, "expected at most 9 printable characters");
  }
  out->call.file_owner_name = owner;
  return {};
}

Status read_delegate(const Reader& r, const toml::table& services, const std::string& setting,
                     Settings* out) {
  // Starts empty rather than from *out: without the setting no program is named, and Sconr776 then
  // declines every creation.
  std::string delegate;
  if (Status s = r.text(services, "sconr776_delegate", setting, &delegate); !s.ok()) return s;
  if (const toml::node* node = services.get("sconr776_delegate")) {
    // This copy serves only the comparison with Sconr776's own name, in any mix of upper and lower
    // case; what is stored keeps the spelling of the file. The service calls its delegate by name,
    // so its own name would lead it back to itself.
    std::string upper = delegate;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    bool good = delegate.size() <= 30;
    for (unsigned char c : delegate) good = good && c > 0x20 && c < 0x7F;
    if (!good)
      return r.error(node->source(), setting,
                     "expected a program name without spaces, or \"\" for none");
    if (upper == "SCONR776")
      return r.error(node->source(), setting, "Sconr776 cannot hand a creation to itself");
  }
  out->sconr776_delegate = delegate;
  return {};
}

// TOML basic string of a value.
std::string toml_string(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The default SuiteModuleTable entries, four a line.
std::string suite_modules_text(const Settings& d) {
  // Each row ends with a comma, also the last, which TOML allows in a list; the comment after it
  // gives the places counted from 1. Row 2 holds indexes 8 to 11 and is marked "# 9 to 12". The
  // rows cover the entries completely only while kSuiteModules - 1 is a multiple of four: 52
  // entries make 13 rows.
  std::ostringstream t;
  t << "[\n";
  for (int row = 0; row < (kSuiteModules - 1) / 4; ++row) {
    t << "  ";
    for (int i = 0; i < 4; ++i)
      t << toml_string(d.suite_modules[row * 4 + i]) << (i < 3 ? ", " : ",");
    t << "  # " << row * 4 + 1 << " to " << row * 4 + 4 << "\n";
  }
  t << "]";
  return t.str();
}

// The sections of the file, in its order: the comment before the header,
// and what stands after it before the settings (an example of an open
// table's entries).
struct SectionEntry {
  std::string_view name;  // "" for the file's root
  std::string_view comment;
  // Stands as comment lines, so the written file parses with the table empty until someone removes
  // the '#'.
  std::string_view example;
  // An open table (drives, definitions): its entries are read here, and the
  // table has no entry of its own below.
  Status (*read_open)(const Reader& r, const toml::table& table, Settings* out);
};

// A drive's entry as the written file shows it, with a directory of this
// system.
#ifdef _WIN32
constexpr std::string_view kDriveExample = "# D = \"C:\\\\orva\\\\d\"\n";
#else
constexpr std::string_view kDriveExample = "# D = \"/srv/orva/d\"\n";
#endif

// The root must stay first: in TOML a setting after a table header belongs to that table, so a
// root setting written later would land in the wrong section. Reading follows the same order,
// which decides which of several mistakes is reported, and a misspelt section name is caught at
// the root before any section is read.
constexpr SectionEntry kSections[] = {
    {"", "", "", nullptr},
    {"drives", "# Drive letters of suite paths, each to a directory.\n", kDriveExample,
     read_drives},
    {"libraries", "", "", nullptr},
    {"logs", "", "", nullptr},
    {"files", "", "", nullptr},
    {"record_manager", "", "", nullptr},
    {"call", "# CommonArea values that the veltrano tool sets on the calls it makes.\n", "",
     nullptr},
    {"services", "", "", nullptr},
    {"definitions", "# SCONR01: where the files of programs missing from the catalogue live.\n",
     "# KOVIA03 = { path = \"DATA\\\\KOVIA03.DAT\", record_length = 34, page_size = 1024 }\n",
     read_definitions},
};

// How a setting is read and checked.
enum class Type {
  kHostPath,        // a path of this machine, under the data directory when relative
  kHostPathOrNone,  // the same, or "" for none
  kSuitePath,       // a path as the suite writes it, of at most `most` characters
  kWholeNumber,     // from `least` to `most`
  kCharacter,       // one printable character in quotes
  kTruth,           // true or false
  kChoice,          // one of the entry's two names, in quotes
  kOwn,             // read and checked by the entry's own reader
};

using Field = std::variant<std::monostate, fs::path*, std::string*, uint32_t*, int*, char*, bool*,
                           Durability*, StoreKind*>;

// Every setting of a section, in the order of the file, which is also the
// order they are read and checked in: its type and range, where it goes, its
// default as the file writes it, and the comment before it there. Both the
// reader (read_root) and the default file (default_settings_text) come from
// this table and kSections.
struct SettingEntry {
  // Must equal a name in kSections. Reading and writing both go from section to section and pick
  // the entries that match, so an entry with another name would be neither read nor written, with
  // no message.
  std::string_view section;
  std::string_view name;
  Type type;
  // Both ends count for a whole number. A suite path uses only the upper one, as its greatest
  // length in bytes; the other types look at neither.
  int64_t least, most;
  // Where the value goes; for kOwn, where its default is written from, if
  // anywhere.
  Field (*field)(Settings& s);
  // The default as written; empty: the value of the defaults, in TOML.
  std::string_view written;
  // Goes into the file as it stands, so it brings its own '#' and line end. It is empty where the
  // comment of the entry before covers both.
  std::string_view comment;
  // kOwn: reads and checks the setting (setting: its name with the section).
  Status (*read)(const Reader& r, const toml::table& table, const std::string& setting,
                 Settings* out) = nullptr;
  // A default that is more than a value: written from the defaults.
  std::string (*write)(const Settings& d) = nullptr;
  // kChoice: the names of the enumeration's values, in their order.
  std::array<std::string_view, 2> names{};
};

// The comment on suite_modules below spells this name out. If the constant changes, the build
// stops here instead of the written file naming the wrong library.
static_assert(std::string_view(kOwnLibrary) == "Veltrano.dll", "the comment names it");

// The field functions return an address inside the Settings they are given, so one entry serves
// both to store a value read and to fetch a default. An entry may leave the function out only if
// it is kOwn and has a literal default or a write function; otherwise writing the default file
// would call a null pointer.
const SettingEntry kSettings[] = {
    {"", "data_root", Type::kHostPath, 0, 0, [](Settings& s) -> Field { return &s.data_root; },
     "\".\"",
     "# Where relative suite paths (\"DATA\\KOVIA03.DAT\") and unmapped drive letters go.\n"},
    {"libraries", "search_path", Type::kOwn, 0, 0, nullptr, "[]",
     "# Directories searched for the suite's libraries, before the run-time's own.\n",
     read_search_path},
    {"libraries", "suite_modules", Type::kOwn, 0, 0, nullptr, "",
     "# SuiteModuleTable entries 1 to 52, by position (\"\" for none). Entry 53 is\n"
     "# always \"Veltrano.dll\".\n",
     read_suite_modules, suite_modules_text},
    {"logs", "journal", Type::kHostPathOrNone, 0, 0,
     [](Settings& s) -> Field { return &s.journal; }, "\"journal.log\"",
     "# Sconr974's journal (one line per call) and SCONR31's error log; \"\" for none.\n"},
    {"logs", "error_log", Type::kHostPathOrNone, 0, 0,
     [](Settings& s) -> Field { return &s.error_log; }, "\"error.log\"", ""},
    {"files", "catalogue", Type::kSuitePath, 0, 255,
     [](Settings& s) -> Field { return &s.catalogue_file; }, "",
     "# The file catalogue (SCONA02) and the operation log (Smena04), as suite paths.\n"},
    {"files", "operation_log", Type::kSuitePath, 0, 255,
     [](Settings& s) -> Field { return &s.operation_log_file; }, "", ""},
    {"record_manager",
     "durability",
     Type::kChoice,
     0,
     0,
     [](Settings& s) -> Field { return &s.durability; },
     "",
     "# \"process\": a write that answered 0 survives the death of any process.\n"
     "# \"sync\": it is also on stable storage before it answers (one sync per write).\n"
     "# The operation log's records follow the same setting.\n",
     nullptr,
     nullptr,
     {"process", "sync"}},
    {"record_manager", "lock_wait_ms", Type::kWholeNumber, 0, 3600000,
     [](Settings& s) -> Field { return &s.lock_wait_ms; }, "",
     "# How long a lock read with wait waits for a record locked elsewhere.\n"},
    {"record_manager",
     "store",
     Type::kChoice,
     0,
     0,
     [](Settings& s) -> Field { return &s.store; },
     "",
     "# Where the data files are: \"lmdb\", each a file on this machine's disk, or\n"
     "# \"postgresql\", tables on a database server that several machines share.\n",
     nullptr,
     nullptr,
     {"lmdb", "postgresql"}},
    {"record_manager", "connection", Type::kOwn, 0, 0,
     [](Settings& s) -> Field { return &s.connection; }, "",
     "# With \"postgresql\": libpq's connection, as \"host=db1 dbname=bank\n"
     "# sslmode=verify-full\" or \"service=bank\" (\"\": libpq's defaults). Never a\n"
     "# password: libpq takes it from its password file (~/.pgpass) or service file.\n",
     read_connection},
    {"record_manager", "schema", Type::kOwn, 0, 0, [](Settings& s) -> Field { return &s.schema; },
     "", "# With \"postgresql\": the schema of this installation's tables on the server.\n",
     read_schema},
    {"record_manager", "server_answer_ms", Type::kWholeNumber, 100, 3600000,
     [](Settings& s) -> Field { return &s.server_answer_ms; }, "",
     "# With \"postgresql\": how long a call waits for the server's answer, past its\n"
     "# lock wait, before it answers 95 and its session goes (a server or network\n"
     "# that stopped answering); the server ends a statement as long.\n"},
    {"record_manager", "server_idle_transaction_ms", Type::kWholeNumber, 100, 86400000,
     [](Settings& s) -> Field { return &s.server_idle_transaction_ms; }, "",
     "# How long the server keeps a session whose transaction waits for its client:\n"
     "# past it the session ends, with its locks (a machine cut off from the server).\n"},
    {"record_manager", "server_keepalive_s", Type::kWholeNumber, 1, 7200,
     [](Settings& s) -> Field { return &s.server_keepalive_s; }, "",
     "# The server's TCP keepalives of a session: a machine that stops answering is\n"
     "# given up after about twice this, and its locks go.\n"},
    {"record_manager", "server_record_locks", Type::kWholeNumber, 1, 100000000,
     [](Settings& s) -> Field { return &s.server_record_locks; }, "",
     "# The record locks one session may hold (81 past it), well below what the\n"
     "# server's lock table holds for all its sessions (docs/server-store.md).\n"},
    {"record_manager", "server_reconnect_ms", Type::kWholeNumber, 0, 3600000,
     [](Settings& s) -> Field { return &s.server_reconnect_ms; }, "",
     "# With \"postgresql\": how long an open, a catalogue lookup, a create and the\n"
     "# operation log try to connect again while no server takes the connection (a\n"
     "# restart, a standby taking over) before they answer 95; 0 tries once.\n"},
    {"record_manager", "check_data_root", Type::kTruth, 0, 0,
     [](Settings& s) -> Field { return &s.check_data_root; }, "",
     "# With \"postgresql\": every machine of an installation uses the same data root\n"
     "# (the server names the data files by their paths below it); the start-up\n"
     "# refuses one other than the schema was made with, unless this is false.\n"},
    {"call", "lock_retry_limit", Type::kWholeNumber, 0, 9999,
     [](Settings& s) -> Field { return &s.call.lock_retry_limit; }, "",
     "# How often a locked record is retried in one call (0 to 9999).\n"},
    {"call", "path_mode", Type::kCharacter, 0, 0,
     [](Settings& s) -> Field { return &s.call.path_mode; }, "",
     "# \"1\": a blank catalogue path leaves the file without a path.\n"},
    {"call", "case_mode", Type::kCharacter, 0, 0,
     [](Settings& s) -> Field { return &s.call.case_mode; }, "",
     "# Key text of the key-1 form: \"N\" to lower case, \"M\" to upper, else unchanged.\n"},
    {"call", "creation_delegation_flag", Type::kCharacter, 0, 0,
     [](Settings& s) -> Field { return &s.call.creation_delegation_flag; }, "",
     "# \"S\": KOVIR01 offers a creation to Sconr776 first.\n"},
    {"call", "file_owner_name", Type::kOwn, 0, 0, nullptr, "\"\"",
     "# Owner name of the data files (at most 9 characters), a secret: \"\" for none.\n",
     read_owner_name},
    {"services", "sconr776_delegate", Type::kOwn, 0, 0, nullptr, "\"\"",
     "# Program that Sconr776 hands a creation to; \"\" declines every creation.\n", read_delegate},
};

// Reads one setting of its table by the entry's type.
Status read_setting(const Reader& r, const toml::table& table, const SettingEntry& entry,
                    Settings* out) {
  // The name used in messages: "data_root" at the root, "call.path_mode" in a section.
  const std::string setting = entry.section.empty()
                                  ? std::string(entry.name)
                                  : std::string(entry.section) + "." + std::string(entry.name);
  // Points into *out, so the readers below store straight into it. An entry whose type and field
  // disagree makes std::get throw, and parse_settings turns that into an error status.
  const Field field = entry.field != nullptr ? entry.field(*out) : Field();
  switch (entry.type) {
    case Type::kHostPath:
    case Type::kHostPathOrNone:
      return r.host_path(table, entry.name, setting, std::get<fs::path*>(field),
                         entry.type == Type::kHostPathOrNone);
    case Type::kSuitePath:
      return r.suite_path(table, entry.name, setting, static_cast<std::size_t>(entry.most),
                          std::get<std::string*>(field));
    case Type::kWholeNumber: {
      // One body for both integer types. The value passes through 64 bits, so the range is checked
      // before it is narrowed, and the entry's limits must therefore fit the field. When the
      // setting is missing, number still holds the current value and is written back unchanged.
      auto read = [&](auto* value) -> Status {
        int64_t number = *value;
        if (Status s = r.number(table, entry.name, setting, entry.least, entry.most, &number);
            !s.ok())
          return s;
        *value = static_cast<std::remove_pointer_t<decltype(value)>>(number);
        return {};
      };
      if (auto* value = std::get_if<uint32_t*>(&field)) return read(*value);
      return read(std::get<int*>(field));
    }
    case Type::kCharacter:
      return r.character(table, entry.name, setting, std::get<char*>(field));
    case Type::kTruth:
      if (const toml::node* node = table.get(entry.name)) {
        if (!node->is_boolean()) return r.error(node->source(), setting, "expected true or false");
        *std::get<bool*>(field) = node->as_boolean()->get();
      }
      return {};
    case Type::kChoice: {
      // The choice travels as 0 or 1, so the enumeration's values must be 0 and 1 in the order of
      // the entry's names. A missing setting leaves which at the current value, which is then
      // stored again.
      auto read = [&](auto* value) -> Status {
        int which = static_cast<int>(*value);
        if (Status s = r.choice(table, entry.name, setting, entry.names[0], entry.names[1], &which);
            !s.ok())
          return s;
        *value = static_cast<std::remove_pointer_t<decltype(value)>>(which);
        return {};
      };
      if (auto* value = std::get_if<Durability*>(&field)) return read(*value);
      return read(std::get<StoreKind*>(field));
    }
    // The reader gets the whole table and not the value, since it also decides what a missing
    // setting means.
    case Type::kOwn:
      return entry.read(r, table, setting, out);
  }
  return {};
}

Status read_root(const Reader& r, const toml::table& root, Settings* out) {
  for (const SectionEntry& section : kSections) {
    const toml::table* table = &root;
    if (!section.name.empty()) {
      if (Status s = r.table(root, section.name, std::string(section.name), &table); !s.ok())
        return s;
      // An absent section leaves all its settings at their defaults.
      if (table == nullptr) continue;
    }
    // The keys of an open table are free, so the check against known names does not apply; its own
    // reader judges them.
    if (section.read_open != nullptr) {
      if (Status s = section.read_open(r, *table, out); !s.ok()) return s;
      continue;
    }
    // The names that the table may hold: its settings, and at the root the
    // other sections too.
    std::vector<std::string_view> known;
    for (const SettingEntry& entry : kSettings) {
      if (entry.section == section.name) known.push_back(entry.name);
    }
    // To TOML a section is a key of the root like any other. Without the section names here, a
    // header such as [drives] would be refused as an unknown setting.
    if (section.name.empty()) {
      for (const SectionEntry& other : kSections) {
        if (!other.name.empty()) known.push_back(other.name);
      }
    }
    const std::string prefix = section.name.empty() ? "" : std::string(section.name) + ".";
    if (Status s = r.only_known(*table, prefix, known); !s.ok()) return s;
    for (const SettingEntry& entry : kSettings) {
      if (entry.section != section.name) continue;
      if (Status s = read_setting(r, *table, entry, out); !s.ok()) return s;
    }
  }
  return {};
}

// A setting's default as the default file writes it.
std::string written_default(const SettingEntry& entry, Settings& d) {
  // The order matters: a write function comes before a literal, and a literal before the field's
  // value. Host paths have no branch below and need their literal, because the value in the
  // defaults depends on the data directory while the file is to say "." or "journal.log".
  if (entry.write != nullptr) return entry.write(d);
  if (!entry.written.empty()) return std::string(entry.written);
  const Field field = entry.field(d);
  if (auto* value = std::get_if<std::string*>(&field)) return toml_string(**value);
  if (auto* value = std::get_if<uint32_t*>(&field)) return std::to_string(**value);
  if (auto* value = std::get_if<int*>(&field)) return std::to_string(**value);
  if (auto* value = std::get_if<char*>(&field)) return toml_string(std::string(1, **value));
  if (auto* value = std::get_if<bool*>(&field)) return **value ? "true" : "false";
  // The enumeration's value is the index into the entry's names, the reverse of what read_setting
  // does with a choice.
  if (auto* value = std::get_if<Durability*>(&field))
    return toml_string(entry.names[static_cast<std::size_t>(**value)]);
  if (auto* value = std::get_if<StoreKind*>(&field))
    return toml_string(entry.names[static_cast<std::size_t>(**value)]);
  return "";
}

}  // namespace

// Sets only what depends on the data directory, and the last module entry; the other fields keep
// what the Settings type gives them. An empty directory is allowed and leaves the two log paths
// relative.
Settings Settings::defaults(const fs::path& data_directory) {
  Settings s;
  s.data_root = data_directory;
  s.journal = data_directory / "journal.log";
  s.error_log = data_directory / "error.log";
  s.suite_modules[kSuiteModules - 1] = kOwnLibrary;
  return s;
}

fs::path default_data_directory(os::Env& env) {
  // A variable that is set but empty counts as not set. The fallback is relative to the working
  // directory; load_settings makes it absolute.
  if (auto home = env.environment_variable("VELTRANO_HOME"); home && !home->empty())
    return fs::path(*home);
  return fs::path("veltrano-data");
}

Status parse_settings(os::Env& env, std::string_view text, const std::string& file_name,
                      const fs::path& data_directory, Settings* out) {
  // All reading goes into this local value, which is moved to *out at the very end, so a file with
  // a mistake halfway down changes nothing for the caller.
  Settings settings = Settings::defaults(data_directory);
  Reader reader(env, file_name, data_directory);
  try {
    toml::table root = toml::parse(text, std::string_view(file_name));
    if (Status s = read_root(reader, root, &settings); !s.ok()) return s;
  } catch (const toml::parse_error& e) {
    std::ostringstream message;
    message << file_name << ":" << e.source().begin.line << ": "
            << syntax_error_text(e.description(), text);
    return Status::error(message.str());
  } catch (const std::exception& e) {
    return Status::error(file_name + ": " + e.what());
  }
  // The list reader cannot reach this place; setting it once more keeps the rule independent of
  // the readers.
  settings.suite_modules[kSuiteModules - 1] = kOwnLibrary;
  *out = std::move(settings);
  return {};
}

Status load_settings(os::Env& env, const fs::path& given_directory, Settings* out) {
  // Absolute, so that a later change of the working directory moves nothing.
  std::error_code ec;
  // On failure the absolute path comes back empty, hence the return to the directory as given on
  // the next line.
  fs::path data_directory = fs::absolute(given_directory, ec).lexically_normal();
  if (ec) data_directory = given_directory;
  fs::path file = data_directory / kSettingsFileName;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // No settings file is a valid installation that runs on the defaults. A file that exists but
    // cannot be opened is an error instead, so its settings are not silently passed over.
    if (!fs::exists(file, ec)) {
      *out = Settings::defaults(data_directory);
      return {};
    }
    return Status::error(os::utf8_of(file) + ": cannot be read: " + std::strerror(errno));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (Status s = parse_settings(env, text.str(), os::utf8_of(file), data_directory, out); !s.ok())
    return s;
  // This can be judged only after parsing, when it is known whether the file holds an owner name.
  // It adds a warning and does not fail the load, and if the file's information cannot be had
  // there is no warning. The mask 044 takes the read bits of group and others: 0600 leaves nothing
  // and is quiet, 0640 leaves 040.
  os::FileInfo info;
  if (!out->call.file_owner_name.empty() && env.file_info(os::utf8_of(file), &info).ok() &&
      (info.mode & 044) != 0) {
    const std::string name = os::utf8_of(file);
#ifdef _WIN32
    // No group or other bits there: its access list grants others something.
    out->warnings.push_back(name +
                            " holds the file owner name and other users may read it; make it the "
                            "owner's only: icacls \"" +
                            name + "\" /inheritance:r /grant:r \"%USERNAME%:F\"");
#else
    // The mask 07777 drops the bits that tell the kind of file, so 0100644 is shown as "0644". Of
    // the two read bits, 004 decides the wording: 0644 is "every user", 0640 "its group".
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.mode & 07777));
    out->warnings.push_back(name + " holds the file owner name and is readable by " +
                            ((info.mode & 004) != 0 ? "every user" : "its group") + " (mode " +
                            mode + "); make it the owner's only: chmod 600 " + name);
#endif
  }
  return {};
}

std::string default_settings_text(const StoreChoice& store) {
  // An empty directory will do, since the host paths are written from their literals. The value is
  // not const because the field functions take a Settings they could change; the three store
  // values replace the defaults, so the file records the choice made.
  Settings d = Settings::defaults(fs::path());
  d.store = store.store;
  d.connection = store.connection;
  d.schema = store.schema;
  std::string t =
      "# Veltrano installation settings. Every setting may be left out: it then takes\n"
      "# the value written here. Host paths are relative to this file's directory.\n";
  for (const SectionEntry& section : kSections) {
    t += "\n";
    t += section.comment;
    // The root has no header; its settings stand at the top of the file, before the first one.
    if (!section.name.empty()) t += "[" + std::string(section.name) + "]\n";
    t += section.example;
    for (const SettingEntry& entry : kSettings) {
      if (entry.section != section.name) continue;
      t += std::string(entry.comment) + std::string(entry.name) + " = " +
           written_default(entry, d) + "\n";
    }
  }
  return t;
}

Status write_default_settings(os::Env& env, const fs::path& data_directory, bool overwrite,
                              const StoreChoice& store) {
  std::error_code ec;
  // A directory that already exists is no error here.
  fs::create_directories(data_directory, ec);
  if (ec)
    return Status::error(os::utf8_of(data_directory) + ": cannot be created: " + ec.message());
  fs::path file = data_directory / kSettingsFileName;
  os::OpenOptions options;
  options.access = os::Access::kReadWrite;
  // Without overwrite, the open itself refuses a file that is there. Testing for it and making it
  // are one step, so a file that appears in between is not replaced.
  options.creation = overwrite ? os::Creation::kCreateOrTruncate : os::Creation::kCreateNew;
  options.permissions = os::Permissions::kOwnerOnly;
  std::unique_ptr<os::File> out;
  if (os::Status s = env.open_file(os::utf8_of(file), options, &out); !s.ok()) {
    if (s.is(os::Code::kExists)) return Status::error(os::utf8_of(file) + ": already exists");
    return Status::error(os::utf8_of(file) + ": cannot be written: " + os::reason(s));
  }
  // A file it replaces keeps its access: it is taken away from the others
  // before the text goes in.
  os::Status s = overwrite ? env.restrict_to_owner(os::utf8_of(file)) : os::Status();
  const std::string text = default_settings_text(store);
  // The status is handed from step to step: the text goes in only after the access has been
  // restricted, the sync runs only after a good write, and one test at the end reports whichever
  // failed.
  if (s.ok()) s = out->write_at(0, text.data(), text.size());
  if (s.ok()) s = out->sync();
  if (!s.ok()) return Status::error(os::utf8_of(file) + ": cannot be written: " + os::reason(s));
  return {};
}

// Edits the text line by line rather than writing the parsed settings out again, which keeps the
// comments, the order and the other values as the operator left them.
Status set_connection_setting(os::Env& env, const fs::path& data_directory,
                              const std::string& connection) {
  const fs::path file = data_directory / kSettingsFileName;
  const std::string name = os::utf8_of(file);
  std::ifstream in(file, std::ios::binary);
  std::ostringstream read;
  if (!(in && read << in.rdbuf()))
    return Status::error(name + ": cannot be read: " + std::strerror(errno));
  const std::string text = read.str();
  // The lines of [record_manager], up to the next table's header: its
  // connection line is written anew, or one is added after the header.
  std::vector<std::string> lines;
  // The piece after the last line break is kept even when it is empty, so joining the lines with
  // breaks between them gives back the same text: "a\nb\n" splits into "a", "b" and "".
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::optional<std::size_t> header, found;
  for (std::size_t i = 0; i < lines.size() && !found; ++i) {
    const std::size_t first = lines[i].find_first_not_of(" \t");
    const std::string_view t =
        first == std::string::npos ? std::string_view() : std::string_view(lines[i]).substr(first);
    // Any line opening with '[' counts as a header, and the first one after [record_manager] ends
    // the search, so a connection key of another table is not taken. A header spelt otherwise, as
    // "[ record_manager ]", is not recognised; the section added at the end is then a second
    // definition, which TOML refuses, and the check below answers with an error.
    if (t.starts_with('[')) {
      if (header) break;
      if (t.starts_with("[record_manager]")) header = i;
    } else if (header && t.starts_with("connection")) {
      // 10 is the length of "connection". What follows, blanks aside, must be the equals sign, so
      // a longer name that starts the same way is passed over. Comment lines begin with '#' and do
      // not get here.
      const std::size_t sign = t.find_first_not_of(" \t", 10);
      if (sign != std::string_view::npos && t[sign] == '=') found = i;
    }
  }
  const std::string line = "connection = " + toml_string(connection);
  // Three cases: the line found is replaced, a section without one gets it right below its header,
  // and a file without the section gets both at its end. In the last case a file ending in a line
  // break has an empty last piece, which becomes a blank line before the new header.
  if (found) {
    lines[*found] = line;
  } else if (header) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*header) + 1, line);
  } else {
    lines.push_back("[record_manager]");
    lines.push_back(line);
  }
  std::string changed;
  for (std::size_t i = 0; i < lines.size(); ++i)
    changed += lines[i] + (i + 1 < lines.size() ? "\n" : "");
  Settings parsed;
  // Searching by lines does not understand TOML, so the outcome is checked with the real parser
  // before the disk is touched. Comparing the value catches a line that parses but landed
  // elsewhere, for instance inside a text running over several lines. A connection that
  // read_connection refuses, such as one with a password, fails here too.
  if (Status checked = parse_settings(env, changed, kSettingsFileName, data_directory, &parsed);
      !checked.ok() || parsed.connection != connection)
    return Status::error(name +
                         ": the connection cannot be put in its place there; edit its "
                         "[record_manager] settings by hand");
  // A new file in place of the old one, whole or not at all.
  const std::string temporary = name + ".new";
  // The temporary file lies beside the real one, so the rename stays within one directory. Until
  // the rename succeeds the old file is whole and in use.
  os::Status s = os::write_owner_only_file(&env, temporary, changed);
  if (s.ok()) s = env.rename_file(temporary, name);
  if (!s.ok()) {
    // The result of the removal is ignored: what the caller needs to know is why the write or the
    // rename failed, and s still holds that.
    env.remove_file(temporary);
    return Status::error(name + ": cannot be written: " + os::reason(s));
  }
  return {};
}

}  // namespace veltrano::suite
