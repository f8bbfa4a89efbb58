// What every Env shares, built on its virtual calls so that a wrapper's
// answers count.
#include "platform/os/env.h"

namespace veltrano::os {

Status Env::check_growth(const std::string& path, uint64_t size_now, uint64_t growth) {
  uint64_t room = 0;
  if (Status s = free_space(path, &room); !s.ok()) return s;
  // Room equal to growth is enough. This test comes before the size limit, so a growth that breaks
  // both answers kDiskFull.
  if (room < growth) {
    return Status::error(Code::kDiskFull, path + ": " + std::to_string(room) + " bytes free, " +
                                              std::to_string(growth) + " needed");
  }
  uint64_t limit = kNoFileSizeLimit;
  if (Status s = file_size_limit(&limit); !s.ok()) return s;
  // Written so that no sum can wrap.
  if (limit != kNoFileSizeLimit && (growth > limit || size_now > limit - growth)) {
    // With a limit of 100 and a growth of 30, size 70 still passes and 71 ends here; a growth of
    // 101 is caught before limit - growth could wrap.
    return Status::error(Code::kFileTooLarge,
                         path + ": " + std::to_string(size_now) + " + " + std::to_string(growth) +
                             " bytes passes the file-size limit of " + std::to_string(limit));
  }
  return {};
}

std::string reason(const Status& status) {
  if (status.system_error() != 0) return system_error_text(status.system_error());
  return code_name(status.code());
}

Status write_owner_only_file(Env* env, const std::string& path, std::string_view data) {
  OpenOptions options;
  options.access = Access::kReadWrite;
  options.creation = Creation::kCreateOrTruncate;
  options.permissions = Permissions::kOwnerOnly;
  options.no_follow = true;
  std::unique_ptr<File> file;
  Status s = env->open_file(path, options, &file);
  // Nothing is removed when the open fails, so a refused link stays in place.
  if (!s.ok()) return s;
  s = file->write_at(0, data.data(), data.size());
  if (s.ok()) s = file->sync();
  if (s.ok()) return s;
  // Closed before the removal, since Windows can refuse to delete an open file.
  file.reset();
  // The removal's own result is dropped: the caller gets the write or sync failure.
  env->remove_file(path);
  return s;
}

}  // namespace veltrano::os
