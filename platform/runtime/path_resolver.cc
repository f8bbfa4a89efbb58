// Resolution of the suite's file paths; the rules are in path_resolver.h.
#include "platform/runtime/path_resolver.h"

#include <optional>
#include <system_error>
#include <vector>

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

// The entry of dir whose name matches name: the exact name if it exists,
// otherwise the first case-insensitive match in byte order.
std::optional<std::string> match_entry(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dir / name, ec))) return name;
  std::optional<std::string> best;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (const auto& entry : it) {
    std::string candidate = entry.path().filename().string();
    if (same_name_ignoring_case(candidate, name) && (!best || candidate < *best)) {
      best = std::move(candidate);
    }
  }
  return best;
}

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

  int drive = -1;
  bool host_absolute = false;
  if (text.size() >= 2 && text[1] == ':') {
    char upper = fold(text[0]);
    if (upper < 'A' || upper > 'Z') return kInvalidFileName;
    drive = upper - 'A';
    text.remove_prefix(2);
  } else if (text.front() == '/') {
    host_absolute = true;
  }

  std::vector<std::string> names;
  std::string current;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\\' || text[i] == '/') {
      if (current == "..") return kInvalidFileName;
      if (!current.empty() && current != ".") names.push_back(std::move(current));
      current.clear();
      continue;
    }
    if (!valid_name_char(static_cast<unsigned char>(text[i]))) return kInvalidFileName;
    current.push_back(text[i]);
    if (current.size() > kMaxName) return kInvalidFileName;
  }
  // A path must name a file: nothing after the last separator is no name.
  if (names.empty() || text.back() == '\\' || text.back() == '/') return kInvalidFileName;

  fs::path place;
  {
    std::lock_guard lock(mutex_);
    place = host_absolute ? fs::path("/") : base_for_drive(drive);
  }
  if (!is_usable_directory(place)) return kFileNotFound;

  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    std::optional<std::string> found = match_entry(place, names[i]);
    if (!found) {
      if (!last) return kFileNotFound;
      place /= names[i];
      break;
    }
    place /= *found;
    if (!last && !is_usable_directory(place)) return kFileNotFound;
  }
  *out = std::move(place);
  return kOk;
}

}  // namespace veltrano::runtime
