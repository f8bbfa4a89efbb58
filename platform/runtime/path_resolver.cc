// Resolution of the suite's file paths; the rules are in path_resolver.h.
#include "platform/runtime/path_resolver.h"

#include <optional>
#include <system_error>
#include <vector>

#include "platform/os/path_text.h"
#ifdef _WIN32
#include "platform/os/windows_paths.h"
#endif

namespace veltrano::runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxName = 255;
constexpr std::size_t kMaxPath = 4095;

char fold(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool valid_name_char(unsigned char c) {
  if (c < 0x20 || c == 0x7f) return false;
  switch (c) {
    case '<':
    case '>':
    case '"':
    case '|':
    case '?':
    case '*':
    case ':':
      return false;
    default:
      return true;
  }
}

bool is_usable_directory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// The entry of dir whose name matches name: the exact name if it exists,
// otherwise the first case-insensitive match in byte order. Where the file
// system ignores case itself (Windows), the exact name is found by any
// spelling: the folder's entries are looked through first, for the name as
// the folder spells it.
std::optional<std::string> match_entry(const fs::path& dir, const std::string& name) {
  std::error_code ec;
#ifndef _WIN32
  if (fs::exists(fs::symlink_status(dir / os::path_of(name), ec))) return name;
#endif
  std::optional<std::string> best;
  fs::directory_iterator it(dir, ec);
  if (!ec) {
    for (const auto& entry : it) {
      std::string candidate = os::utf8_of(entry.path().filename());
      if (candidate == name) return candidate;
      if (same_name_ignoring_case(candidate, name) && (!best || candidate < *best)) {
        best = std::move(candidate);
      }
    }
  }
#ifdef _WIN32
  // One that differs in a letter beyond ASCII, which the system matches.
  if (!best && fs::exists(fs::symlink_status(dir / os::path_of(name), ec))) return name;
#endif
  return best;
}

// What a path is taken under.
enum class Base {
  kDrive,         // the drive's directory, else the data root
  kHostRoot,      // POSIX: the file system's root
  kSystemDrive,   // Windows: the system's own drive of that letter
  kNetworkShare,  // Windows: \\server\share
};

}  // namespace

void PathResolver::set_data_root(std::filesystem::path root) {
  std::lock_guard lock(mutex_);
  data_root_ = std::move(root);
}

bool PathResolver::map_drive(char letter, std::filesystem::path directory) {
  char upper = fold(letter);
  if (upper < 'A' || upper > 'Z') return false;
  std::lock_guard lock(mutex_);
  drives_[upper - 'A'] = std::move(directory);
  return true;
}

std::filesystem::path PathResolver::base_for_drive(int index) const {
  if (index >= 0 && !drives_[index].empty()) return drives_[index];
  if (!data_root_.empty()) return data_root_;
  return fs::path(".");
}

int PathResolver::resolve(std::string_view suite_path, std::filesystem::path* out) const {
  // The path ends at the first NUL or space.
  std::size_t end = 0;
  while (end < suite_path.size() && suite_path[end] != '\0' && suite_path[end] != ' ') ++end;
  std::string_view text = suite_path.substr(0, end);
  if (text.empty() || text.size() > kMaxPath) return kInvalidFileName;

#ifdef _WIN32
  std::u16string utf16;
  if (!os::utf16_of(text, &utf16)) return kInvalidFileName;
#endif
  int drive = -1;
  Base base = Base::kDrive;
  if (text.size() >= 2 && text[1] == ':') {
    char upper = fold(text[0]);
    if (upper < 'A' || upper > 'Z') return kInvalidFileName;
    drive = upper - 'A';
    text.remove_prefix(2);
#ifdef _WIN32
    if (!text.empty() && is_separator(text.front())) base = Base::kSystemDrive;
#endif
  } else if (text.front() == '/') {
#ifndef _WIN32
    base = Base::kHostRoot;
#endif
  }
#ifdef _WIN32
  if (text.size() >= 2 && drive < 0 && is_separator(text[0]) && is_separator(text[1])) {
    // \\.\ and \\?\ lead into the device and raw namespaces.
    if (text.size() >= 3 && (text[2] == '.' || text[2] == '?') &&
        (text.size() == 3 || is_separator(text[3])))
      return kInvalidFileName;
    base = Base::kNetworkShare;
  }
#endif

  std::vector<std::string> names;
  std::string current;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator(text[i])) {
      if (current == "..") return kInvalidFileName;
#ifdef _WIN32
      // A device in every folder, or a name whose last dot Windows drops.
      if (current != "." && (os::names_device(current) || current.ends_with('.')))
        return kInvalidFileName;
#endif
      if (!current.empty() && current != ".") names.push_back(std::move(current));
      current.clear();
      continue;
    }
    if (!valid_name_char(static_cast<unsigned char>(text[i]))) return kInvalidFileName;
    current.push_back(text[i]);
    if (current.size() > kMaxName) return kInvalidFileName;
  }
  // A path must name a file: nothing after the last separator is no name.
  if (names.empty() || is_separator(text.back())) return kInvalidFileName;

  fs::path place;
  std::size_t first = 0;
  {
    std::lock_guard lock(mutex_);
    if (base == Base::kSystemDrive && drive >= 0 && !drives_[drive].empty()) base = Base::kDrive;
    switch (base) {
      case Base::kDrive:
        place = base_for_drive(drive);
        break;
      case Base::kHostRoot:
        place = fs::path("/");
        break;
      case Base::kSystemDrive:
        place = fs::path(std::string(1, static_cast<char>('A' + drive)) + ":\\");
        break;
      case Base::kNetworkShare:
        // The server and the share, then the names below it.
        if (names.size() < 3) return kInvalidFileName;
        place = os::path_of("\\\\" + names[0] + "\\" + names[1] + "\\");
        first = 2;
        break;
    }
  }
  if (!is_usable_directory(place)) return kFileNotFound;

  for (std::size_t i = first; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    std::optional<std::string> found = match_entry(place, names[i]);
    if (!found) {
      if (!last) return kFileNotFound;
      place /= os::path_of(names[i]);
      break;
    }
    place /= os::path_of(*found);
    if (!last && !is_usable_directory(place)) return kFileNotFound;
  }
  *out = std::move(place);
  return kOk;
}

}  // namespace veltrano::runtime
