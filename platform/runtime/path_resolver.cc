// Placeholder until the resolver lands: paths are taken as they are, under
// the data root when relative.
#include "path_resolver.h"

namespace veltrano::runtime {

void PathResolver::set_data_root(std::filesystem::path root) {
  std::lock_guard lock(mutex_);
  data_root_ = std::move(root);
}

void PathResolver::map_drive(char letter, std::filesystem::path directory) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return;
  std::lock_guard lock(mutex_);
  drives_[static_cast<std::size_t>(letter - 'A')] = std::move(directory);
}

int PathResolver::resolve(std::string_view suite_path, std::filesystem::path* out) const {
  if (auto end = suite_path.find_first_of(std::string_view(" \0", 2));
      end != std::string_view::npos)
    suite_path = suite_path.substr(0, end);
  if (suite_path.empty()) return 11;
  std::string path(suite_path);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::lock_guard lock(mutex_);
  std::filesystem::path p(path);
  *out = p.is_absolute() || data_root_.empty() ? p : data_root_ / p;
  return 0;
}

}  // namespace veltrano::runtime
