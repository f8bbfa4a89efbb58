// veltrano backup DIR and veltrano restore DIR: copies of an installation's
// files while its run units go on writing, and putting them back into an
// installation whose run units are stopped.
//
// A backup holds the settings (kept readable by their owner only), every
// data file below the data root and the drives' folders, every file the
// catalogue names elsewhere, the catalogue and the operation log: each data
// file as the record manager's compacting copy, which is the file as it
// stood at one moment (every operation acknowledged before the copy began is
// in it), anything else that must be there (an operation log kept outside
// the record manager) byte for byte. The manifest (backup_manifest.h) is
// written last. The operation log is copied as it stands: every record
// appended before the backup began is in the copy whole; one being appended
// while it is copied may be missing or torn, which the log's readers skip.
// Restore checks every copy against the manifest, takes the file lock of
// every data file it replaces and a lock over all of the operation log
// (refusing while any run unit has one open or writes the log) and puts
// each file in place under a temporary name, renamed over the old one.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "cli/backup_manifest.h"
#include "cli/commands.h"
#include "cli/tool_session.h"
#include "platform/os/env.h"
#include "platform/os/file_size_signal.h"
#include "platform/os/path_text.h"
#include "platform/suite/catalogue.h"
#include "platform/suite/settings.h"
#include "veltrano/recman.h"
#include "veltrano/runtime.h"

namespace veltrano::cli {

namespace {

namespace fs = std::filesystem;

os::Env* env() {
  return os::default_env();
}

bool sync_path(const fs::path& path, bool directory) {
  if (directory) return env()->sync_directory(os::utf8_of(path)).ok();
  os::OpenOptions options;
#ifdef _WIN32
  // Windows flushes a file only through a handle that may write it.
  options.access = os::Access::kReadWrite;
#endif
  std::unique_ptr<os::File> file;
  return env()->open_file(os::utf8_of(path), options, &file).ok() && file->sync().ok();
}

bool under(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

fs::path normal(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? fs::absolute(path).lexically_normal() : canonical;
}

// A file the backup takes: required ones (the catalogue, the operation log,
// catalogued files) are copied byte for byte when they are no data file;
// others found below a data folder are left out then (the journal, text).
struct Candidate {
  bool required = false;
};

std::optional<fs::path> resolve(const std::string& suite_path) {
  char out[4096];
  if (veltrano_resolve_path(suite_path.data(), suite_path.size(), out, sizeof out) != 0)
    return std::nullopt;
  return normal(out);
}

void add_folder(const fs::path& folder, const fs::path& skip,
                std::map<fs::path, Candidate>* files) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path path = normal(it->path());
    // The backup being made, and earlier backups kept below the data root.
    if (it->is_directory(ec) &&
        (path == skip || under(path, skip) || fs::exists(path / kManifestName, ec))) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    const std::string name = os::utf8_of(path.filename());
    if (name.ends_with("-lock") || name.ends_with("-rlock") || name.starts_with(".")) continue;
    files->try_emplace(path);
  }
}

// A relative path spelt with '/' on every system, as the manifest keeps it
// and the messages tell it.
std::string with_slashes(const fs::path& relative) {
  std::string place = os::utf8_of(relative);
  if constexpr (fs::path::preferred_separator != '/')
    std::replace(place.begin(), place.end(), static_cast<char>(fs::path::preferred_separator), '/');
  return place;
}

bool copy_plain(const fs::path& from, const fs::path& to, std::string* error) {
  std::error_code ec;
  const os::FileSizeSignalHeld held;  // a file-size limit answers an error
  if (!fs::copy_file(from, to, fs::copy_options::none, ec)) {
    *error = fmt::format("{}: cannot be copied: {}", os::utf8_of(from), ec.message());
    return false;
  }
  return true;
}

void run_backup(const std::string& dir, GlobalOptions& global) {
  auto session = global.open_session();
  if (!session) return;
  const suite::Settings& settings = session->settings();
  // A backup of this machine's files alone would hold none of the data: it
  // is not made, rather than made and taken for one.
  if (settings.store == suite::StoreKind::kPostgresql)
    return global.fail(fmt::format(
        "the installation's data files, catalogue and operation log are on the database "
        "server (schema {}): back them up with the server's own tools (pg_dump --schema {}); "
        "backup copies the files of an installation on this machine; nothing was copied",
        settings.schema, settings.schema));
  const fs::path home = normal(global.data_directory());
  const fs::path target = normal(dir);
  std::error_code ec;
  if (fs::exists(target, ec) && !fs::is_empty(target, ec))
    return global.fail(fmt::format("{}: exists and is not empty", dir));
  fs::create_directories(target, ec);
  if (ec || !env()->set_file_mode(os::utf8_of(target), 0700).ok())
    return global.fail(fmt::format("{}: cannot be made: {}", dir, ec.message()));

  std::map<fs::path, Candidate> files;
  add_folder(normal(settings.data_root), target, &files);
  for (const auto& [letter, folder] : settings.drives) add_folder(normal(folder), target, &files);
  std::vector<std::string> named = {settings.catalogue_file, settings.operation_log_file};
  suite::Catalogue catalogue(session->unit(), settings);
  catalogue.for_each([&](const suite::CatalogueEntry& entry) {
    for (const std::string& path : {entry.path_a, entry.path_b}) {
      if (!path.empty()) named.push_back(path);
    }
    return true;
  });
  for (const std::string& path : named) {
    auto host = resolve(path);
    if (host && fs::is_regular_file(*host, ec)) files[*host].required = true;
  }
  const fs::path settings_file = home / suite::kSettingsFileName;
  files.erase(normal(settings_file));

  std::vector<ManifestEntry> entries;
  auto add_entry = [&](const std::string& kind, const fs::path& from, const fs::path& stored,
                       const std::string& place) {
    os::FileInfo info;
    const unsigned mode = env()->file_info(os::utf8_of(from), &info).ok() ? info.mode & 0777 : 0600;
    env()->set_file_mode(os::utf8_of(target / stored), 0600);
    auto digest = digest_file(target / stored);
    if (!digest || !sync_path(target / stored, false)) {
      global.fail(fmt::format("{}: the copy cannot be read back", os::utf8_of(target / stored)));
      return false;
    }
    entries.push_back({kind, kind == "settings" ? 0600u : mode, digest->size, digest->sha256,
                       with_slashes(stored), place});
    fmt::print("{:<9} {}  {} bytes\n", kind, place, digest->size);
    return true;
  };

  std::string error;
  if (!copy_plain(settings_file, target / suite::kSettingsFileName, &error))
    return global.fail(error);
  if (!add_entry("settings", settings_file, suite::kSettingsFileName, suite::kSettingsFileName))
    return;
  int outside = 0;
  for (const auto& [path, candidate] : files) {
    const bool inside = under(path, home);
    const std::string place =
        inside ? with_slashes(path.lexically_relative(home)) : os::utf8_of(path);
    const fs::path stored =
        fs::path("files") /
        (inside
             ? fs::path(place)
             : fs::path("outside") / fmt::format("{}-{}", ++outside, os::utf8_of(path.filename())));
    fs::create_directories((target / stored).parent_path(), ec);
    const int status =
        veltrano_recman_copy_file(os::utf8_of(path).c_str(), os::utf8_of(target / stored).c_str());
    std::string kind = "data";
    if (status == VELTRANO_RECMAN_NOT_A_DATA_FILE) {
      if (!candidate.required) continue;
      if (!copy_plain(path, target / stored, &error)) return global.fail(error);
      kind = "plain";
    } else if (status != 0) {
      return global.fail(fmt::format("{}: cannot be copied: status {} {}", os::utf8_of(path),
                                     status, status_text(status)));
    }
    if (!add_entry(kind, path, stored, place)) return;
  }

  const fs::path manifest = target / kManifestName;
  const fs::path temporary = target / (std::string(kManifestName) + ".new");
  {
    const os::FileSizeSignalHeld held;
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << manifest_text(entries);
    if (!out.flush())
      return global.fail(fmt::format("{}: cannot be written", os::utf8_of(temporary)));
  }
  env()->set_file_mode(os::utf8_of(temporary), 0600);
  if (!sync_path(temporary, false) ||
      !env()->rename_file(os::utf8_of(temporary), os::utf8_of(manifest)).ok() ||
      !sync_path(target, true))
    return global.fail(fmt::format("{}: cannot be written", os::utf8_of(manifest)));
  fmt::print("backup    {}: {} files and {}\n", os::utf8_of(target), entries.size(), kManifestName);
}

// Releases the file locks that restore holds.
struct Holds {
  std::vector<int> handles;                             // of data files
  std::map<fs::path, std::unique_ptr<os::File>> plain;  // other files, closed when it goes
  ~Holds() {
    for (int handle : handles) veltrano_recman_release_file(handle);
  }
};

// Holds a file that is no data file (the operation log) with a lock over
// all its bytes: its writers hold a shared lock on a byte of it while they
// write, so the lock is refused while a run unit writes. Answers 0, 85 when
// refused, 2 when the file cannot be opened; a file not there yet is 0.
int hold_plain(const fs::path& path, Holds* holds) {
  // As far as a file's offsets go.
  constexpr uint64_t kAllBytes = uint64_t{INT64_MAX};
  os::OpenOptions options;
  options.access = os::Access::kReadWrite;
  std::unique_ptr<os::File> file;
  if (os::Status s = env()->open_file(os::utf8_of(path), options, &file); !s.ok())
    return s.is(os::Code::kNotFound) ? VELTRANO_RECMAN_SUCCESS : VELTRANO_RECMAN_IO_ERROR;
  if (!file->lock(0, kAllBytes, os::LockMode::kExclusive, os::LockWait::kNoWait).ok())
    return VELTRANO_RECMAN_FILE_LOCKED;
  holds->plain[path] = std::move(file);
  return 0;
}

void run_restore(const std::string& dir, GlobalOptions& global) {
  const fs::path source = normal(dir);
  const fs::path home = normal(global.data_directory());
  std::ifstream in(source / kManifestName, std::ios::binary);
  if (!in)
    return global.fail(fmt::format("{}: has no {} (not a backup, or one that did not finish)", dir,
                                   kManifestName));
  std::stringstream text;
  text << in.rdbuf();
  std::vector<ManifestEntry> entries;
  std::string error;
  if (!parse_manifest(text.str(), &entries, &error))
    return global.fail(fmt::format("{}: {}", dir, error));

  // Every copy as the manifest says, before anything is touched.
  for (const ManifestEntry& e : entries) {
    auto digest = digest_file(source / e.stored);
    if (!digest)
      return global.fail(fmt::format("{}: {} is missing; nothing was restored", dir, e.stored));
    if (digest->size != e.size || digest->sha256 != e.sha256)
      return global.fail(fmt::format(
          "{}: {} does not match the manifest ({} bytes, checksum {}...; the manifest says {} "
          "bytes, {}...); nothing was restored",
          dir, e.stored, digest->size, digest->sha256.substr(0, 12), e.size,
          e.sha256.substr(0, 12)));
  }
  auto place_of = [&](const ManifestEntry& e) {
    const fs::path place(e.place);
    return place.is_absolute() ? place : home / place;
  };

  // No run unit may have a data file open while it is replaced.
  Holds holds;
  std::error_code ec;
  std::vector<std::string> open;
  for (const ManifestEntry& e : entries) {
    const fs::path place = place_of(e);
    fs::create_directories(place.parent_path(), ec);
    if (e.kind == "settings") continue;
    int handle = -1;
    const int status = e.kind == "data"
                           ? veltrano_recman_hold_file(os::utf8_of(place).c_str(), &handle)
                           : hold_plain(place, &holds);
    if (status == VELTRANO_RECMAN_FILE_LOCKED) {
      open.push_back(e.place);
      continue;
    }
    if (status != 0)
      return global.fail(fmt::format("{}: cannot be locked: status {} {}; nothing was restored",
                                     e.place, status, status_text(status)));
    if (handle >= 0) holds.handles.push_back(handle);
  }
  if (!open.empty()) {
    std::string names;
    for (const std::string& name : open) names += (names.empty() ? "" : ", ") + name;
    return global.fail(fmt::format(
        "{} {} open in a run unit: stop every run unit of the installation, then restore; "
        "nothing was restored",
        names, open.size() == 1 ? "is" : "are"));
  }

  for (const ManifestEntry& e : entries) {
    const fs::path place = place_of(e);
    const fs::path temporary =
        place.parent_path() /
        fmt::format(".veltrano-restore-{}-{}", env()->process_id(), os::utf8_of(place.filename()));
    fs::remove(temporary, ec);
    // Windows replaces no file that is open: the file's own hold goes just
    // before it is replaced (the data files' holds keep run units out).
    if constexpr (fs::path::preferred_separator != '/') holds.plain.erase(place);
    const os::FileSizeSignalHeld held;
    if (!fs::copy_file(source / e.stored, temporary, ec) ||
        !env()->set_file_mode(os::utf8_of(temporary), e.kind == "settings" ? 0600 : e.mode).ok() ||
        !sync_path(temporary, false) ||
        !env()->rename_file(os::utf8_of(temporary), os::utf8_of(place)).ok()) {
      fs::remove(temporary, ec);
      return global.fail(fmt::format("{}: cannot be put in place", os::utf8_of(place)));
    }
    sync_path(place.parent_path(), true);
    fmt::print("restored  {}  {} bytes\n", e.place, e.size);
  }
  fmt::print("restore   {}: {} files into {}\n", os::utf8_of(source), entries.size(),
             os::utf8_of(home));
}

}  // namespace

void add_backup_commands(CLI::App& app, GlobalOptions& global) {
  auto backup_dir = std::make_shared<std::string>();
  CLI::App* backup = app.add_subcommand(
      "backup",
      "Copy the installation's files into DIR while its run units go on writing: the settings "
      "(readable by their owner only), every data file, the catalogue and the operation log, "
      "each data file as it stood at one moment (the record manager's compacting copy), with "
      "a manifest of sizes and SHA-256 checksums written last.");
  backup->add_option("DIR", *backup_dir, "A folder that does not exist yet, or an empty one")
      ->required();
  backup->callback([backup_dir, &global] { run_backup(*backup_dir, global); });

  auto restore_dir = std::make_shared<std::string>();
  CLI::App* restore = app.add_subcommand(
      "restore",
      "Put the files of a backup back into the installation (--home): every copy is checked "
      "against the manifest first, and nothing is put back while a run unit has one of the "
      "data files open.");
  restore->add_option("DIR", *restore_dir, "A folder that veltrano backup made")->required();
  restore->callback([restore_dir, &global] { run_restore(*restore_dir, global); });
}

}  // namespace veltrano::cli
