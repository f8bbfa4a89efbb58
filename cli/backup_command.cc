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
//
// Every copy is checked whole before anything relies on it
// (checked_copy.h): on a nearly full file system a copy that stopped short
// once replaced a good data file and was reported as restored, and a backup
// recorded a cut operation log with its cut size. A backup's plain copies
// are read back and compared with what was read; restore first copies every
// file to its temporary, compares each temporary's size and SHA-256 with
// the manifest, and renames them into place only when all of them are
// whole; otherwise it removes the temporaries and every file stays as it
// was.
//
// A manifest is a text anybody can rewrite, its checksum with it, so
// restore trusts none of its places or modes: before it writes anything it
// refuses the whole backup unless every place lies below the installation
// (a relative place without "..", or an absolute one below the data root
// or a drive's folder of the installation's settings, no link leading out
// of them, nor out of the backup folder for a stored copy), and every mode
// is one that backup itself records (no setuid, setgid or sticky bit, no
// execute bit, nothing that others may write). A tampered backup once
// planted a setuid file at an absolute path of its choosing.
//
// An earlier backup below the data root is left out of a new one when its
// folder holds a manifest that reads as one, checksum included, and the
// copies it lists: a stray file that is merely named MANIFEST once made
// backup leave out every uncatalogued data file of its folder, silently.
// What is left out, and why, is said on standard error.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "cli/backup_manifest.h"
#include "cli/checked_copy.h"
#include "cli/commands.h"
#include "cli/tool_session.h"
#include "platform/os/env.h"
#include "platform/os/path_text.h"
#include "suite/catalogue.h"
#include "suite/settings.h"
#include "veltrano/recman.h"
#include "veltrano/runtime.h"

namespace veltrano::cli {

namespace {

namespace fs = std::filesystem;

bool sync_path(os::Env& env, const fs::path& path, bool directory) {
  if (directory) return env.sync_directory(os::utf8_of(path)).ok();
  os::OpenOptions options;
#ifdef _WIN32
  // Windows flushes a file only through a handle that may write it.
  options.access = os::Access::kReadWrite;
#endif
  std::unique_ptr<os::File> file;
  return env.open_file(os::utf8_of(path), options, &file).ok() && file->sync().ok();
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

// A path spelt with '/' on every system, as the manifest keeps it and the
// messages tell it.
std::string with_slashes(const fs::path& path) {
  std::string place = os::utf8_of(path);
  if constexpr (fs::path::preferred_separator != '/')
    std::replace(place.begin(), place.end(), static_cast<char>(fs::path::preferred_separator), '/');
  return place;
}

// Whether folder holds an earlier backup: a manifest that reads as one (its
// format and its checksum) and every copy it lists. *why says what it is
// when a file of that name is there.
bool earlier_backup(const fs::path& folder, std::string* why) {
  std::error_code ec;
  const fs::path manifest = folder / kManifestName;
  if (!fs::is_regular_file(manifest, ec)) return false;
  std::ifstream in(manifest, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<ManifestEntry> entries;
  std::string error;
  if (!in || !parse_manifest(text.str(), &entries, &error)) {
    *why = fmt::format("is not the manifest of a backup ({})", error);
    return false;
  }
  for (const ManifestEntry& e : entries) {
    if (!fs::is_regular_file(folder / fs::path(e.stored), ec)) {
      *why = fmt::format("reads as a backup's manifest, but the copy {} it lists is not there",
                         e.stored);
      return false;
    }
  }
  *why = fmt::format("is the manifest of an earlier backup ({} files)", entries.size());
  return true;
}

void add_folder(const fs::path& folder, const fs::path& skip,
                std::map<fs::path, Candidate>* files) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  auto tell = [](const fs::path& manifest, const std::string& what, const char* outcome) {
    fmt::print(stderr, "veltrano: {}: {}; {}\n", with_slashes(manifest), what, outcome);
  };
  std::string why;
  if (earlier_backup(folder, &why)) {
    tell(folder / kManifestName, why, "the folder is left out of this backup");
    return;
  }
  if (!why.empty()) tell(folder / kManifestName, why, "the folder is backed up as any other");
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path path = normal(it->path());
    // The backup being made, and earlier backups kept below the data root.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      if (path == skip || under(path, skip)) {
        it.disable_recursion_pending();
        continue;
      }
      why.clear();
      if (earlier_backup(path, &why)) {
        tell(path / kManifestName, why, "the folder is left out of this backup");
        it.disable_recursion_pending();
      } else if (!why.empty()) {
        tell(path / kManifestName, why, "the folder is backed up as any other");
      }
      continue;
    }
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    const std::string name = os::utf8_of(path.filename());
    if (name.ends_with("-lock") || name.ends_with("-rlock") || name.starts_with(".")) continue;
    files->try_emplace(path);
  }
}

// The permission bits that backup records and restore writes: those of the
// file without an execute bit and without write for others (and never a
// setuid, setgid or sticky bit).
constexpr unsigned kRestorableModeBits = 0664;

// Writes text to a new file of its owner alone at path, every write checked
// and synced; false with *error set ("PATH: cannot be written: reason").
bool write_new_file(os::Env& env, const fs::path& path, const std::string& text,
                    std::string* error) {
  const os::Status s = os::write_owner_only_file(&env, os::utf8_of(path), text);
  if (s.ok()) return true;
  *error = fmt::format("{}: cannot be written: {}", os::utf8_of(path), os::reason(s));
  return false;
}

void run_backup(const std::string& dir, GlobalOptions& global) {
  os::Env& env = *global.env;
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
  if (ec || !env.set_file_mode(os::utf8_of(target), 0700).ok())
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
  // digest: what the checked copy of a plain file copied; a data file's
  // copy (the record manager's, which checks its writes and syncs) is read.
  auto add_entry = [&](const std::string& kind, const fs::path& from, const fs::path& stored,
                       const std::string& place, std::optional<FileDigest> digest) {
    os::FileInfo info;
    const unsigned mode =
        env.file_info(os::utf8_of(from), &info).ok() ? info.mode & kRestorableModeBits : 0600;
    env.set_file_mode(os::utf8_of(target / stored), 0600);
    if (!digest) digest = digest_file(target / stored);
    if (!digest || !sync_path(env, target / stored, false)) {
      global.fail(fmt::format("{}: the copy cannot be read back", os::utf8_of(target / stored)));
      return false;
    }
    entries.push_back({kind, kind == "settings" ? 0600u : mode, digest->size, digest->sha256,
                       with_slashes(stored), place});
    fmt::print("{:<9} {}  {} bytes\n", kind, place, digest->size);
    return true;
  };

  std::string error;
  std::optional<FileDigest> copied =
      copy_checked(env, settings_file, target / suite::kSettingsFileName, &error);
  if (!copied) return global.fail(error + "; the backup is not made");
  if (!add_entry("settings", settings_file, suite::kSettingsFileName, suite::kSettingsFileName,
                 copied))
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
    copied.reset();
    if (status == VELTRANO_RECMAN_NOT_A_DATA_FILE) {
      if (!candidate.required) continue;
      copied = copy_checked(env, path, target / stored, &error);
      if (!copied) return global.fail(error + "; the backup is not made");
      kind = "plain";
    } else if (status != 0) {
      return global.fail(fmt::format("{}: cannot be copied: status {} {}; the backup is not made",
                                     os::utf8_of(path), status, status_text(status)));
    }
    if (!add_entry(kind, path, stored, place, copied)) return;
  }

  const fs::path manifest = target / kManifestName;
  const fs::path temporary = target / (std::string(kManifestName) + ".new");
  if (!write_new_file(env, temporary, manifest_text(entries), &error))
    return global.fail(error + "; the backup is not made");
  if (!env.rename_file(os::utf8_of(temporary), os::utf8_of(manifest)).ok() ||
      !sync_path(env, target, true))
    return global.fail(
        fmt::format("{}: cannot be written; the backup is not made", os::utf8_of(manifest)));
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
int hold_plain(os::Env& env, const fs::path& path, Holds* holds) {
  // As far as a file's offsets go.
  constexpr uint64_t kAllBytes = uint64_t{INT64_MAX};
  os::OpenOptions options;
  options.access = os::Access::kReadWrite;
  std::unique_ptr<os::File> file;
  if (os::Status s = env.open_file(os::utf8_of(path), options, &file); !s.ok())
    return s.is(os::Code::kNotFound) ? VELTRANO_RECMAN_SUCCESS : VELTRANO_RECMAN_IO_ERROR;
  if (!file->lock(0, kAllBytes, os::LockMode::kExclusive, os::LockWait::kNoWait).ok())
    return VELTRANO_RECMAN_FILE_LOCKED;
  holds->plain[path] = std::move(file);
  return 0;
}

// The folders below which restore may write: the installation's data
// directory, and the data root and the drives' folders that its settings
// name (the installation's own settings, never the backup's), as real paths.
std::vector<fs::path> restorable_roots(os::Env& env, const fs::path& home) {
  std::vector<fs::path> roots = {normal(home)};
  suite::Settings settings;
  if (suite::load_settings(env, home, &settings).ok()) {
    if (!settings.data_root.empty()) roots.push_back(normal(settings.data_root));
    for (const auto& [letter, folder] : settings.drives) roots.push_back(normal(folder));
  }
  return roots;
}

// Whether path, and every folder up to it that is there, stays below root
// once links are followed (a folder that is not there yet is made by
// restore itself). The last component is never a link.
bool stays_below(os::Env& env, const fs::path& path, const fs::path& root) {
  os::FileInfo info;
  if (env.link_info(os::utf8_of(path), &info).ok() && info.kind != os::FileKind::kRegular)
    return false;
  fs::path existing = path.parent_path();
  std::error_code ec;
  while (!existing.empty() && !fs::exists(existing, ec)) {
    if (existing == existing.parent_path()) break;
    existing = existing.parent_path();
  }
  std::string real;
  if (!env.real_path(os::utf8_of(existing), &real).ok()) return false;
  const fs::path resolved = os::path_of(real);
  return resolved == root || under(resolved, root);
}

// Why restore must not write the entry (empty when it may): where it goes
// (*place, a host path) and with what mode.
std::string entry_refusal(os::Env& env, const ManifestEntry& e, const fs::path& source,
                          const fs::path& home, const std::vector<fs::path>& roots,
                          fs::path* place) {
  if ((e.mode & ~kRestorableModeBits) != 0)
    return fmt::format(
        "mode {:04o} is not one that backup records (no setuid, setgid or sticky "
        "bit, no execute bit, nothing that others may write)",
        e.mode);
  const fs::path given = os::path_of(e.place);
  const fs::path stored = os::path_of(e.stored);
  for (const fs::path* path : {&given, &stored}) {
    for (const fs::path& part : *path) {
      if (part == ".." || part == ".") return "a place with '.' or '..' in it";
    }
  }
  if (stored.has_root_name() || stored.has_root_directory() ||
      !stays_below(env, source / stored, source))
    return fmt::format("its copy {} is not a file below the backup folder", e.stored);
  if (e.kind == "settings" && e.place != suite::kSettingsFileName)
    return fmt::format("settings belong in {}", suite::kSettingsFileName);
  if (given.is_absolute()) {
    // A file kept outside the data directory: below the data root or a
    // drive's folder of the installation.
    const fs::path lexical = given.lexically_normal();
    const auto root = std::find_if(roots.begin() + 1, roots.end(),
                                   [&](const fs::path& r) { return under(lexical, r); });
    if (root == roots.end())
      return "an absolute place outside the installation's data root and drives' folders";
    *place = lexical;
    return stays_below(env, *place, *root) ? ""
                                           : "a place that a link leads out of the installation";
  }
  if (given.has_root_name() || given.has_root_directory())
    return "a place that is neither relative to the data directory nor absolute";
  *place = home / given;
  for (const fs::path& root : roots) {
    if (stays_below(env, *place, root)) return "";
  }
  return "a place that a link leads out of the installation";
}

// The temporary name beside place under which restore copies a file.
fs::path temporary_of(os::Env& env, const fs::path& place) {
  return place.parent_path() /
         fmt::format(".veltrano-restore-{}-{}", env.process_id(), os::utf8_of(place.filename()));
}

void run_restore(const std::string& dir, GlobalOptions& global) {
  os::Env& env = *global.env;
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
    return global.fail(fmt::format("{}: {}; nothing was restored", dir, error));

  // Every place and mode as backup would have written it, before anything
  // is written: otherwise the whole backup is refused.
  const std::vector<fs::path> roots = restorable_roots(env, home);
  std::vector<fs::path> places;
  std::set<fs::path> seen;
  for (const ManifestEntry& e : entries) {
    fs::path place;
    std::string why = entry_refusal(env, e, source, home, roots, &place);
    if (why.empty() && !seen.insert(place).second) why = "a place that another entry has too";
    if (!why.empty())
      return global.fail(
          fmt::format("{}: {} ({} {}): {}; the backup is refused, nothing was restored", dir,
                      kManifestName, e.kind, e.place, why));
    places.push_back(place);
  }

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

  // No run unit may have a data file open while it is replaced.
  Holds holds;
  std::error_code ec;
  std::vector<std::string> open;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ManifestEntry& e = entries[i];
    const fs::path& place = places[i];
    fs::create_directories(place.parent_path(), ec);
    if (e.kind == "settings") continue;
    int handle = -1;
    const int status = e.kind == "data"
                           ? veltrano_recman_hold_file(os::utf8_of(place).c_str(), &handle)
                           : hold_plain(env, place, &holds);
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

  // Every file to its temporary beside its place, each checked against the
  // manifest; only when all are whole does any replace anything.
  std::vector<fs::path> temporaries;
  auto remove_temporaries = [&] {
    for (const fs::path& temporary : temporaries) env.remove_file(os::utf8_of(temporary));
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ManifestEntry& e = entries[i];
    const fs::path temporary = temporary_of(env, places[i]);
    env.remove_file(os::utf8_of(temporary));
    const std::optional<FileDigest> copied =
        copy_checked(env, source / e.stored, temporary, &error);
    if (copied) temporaries.push_back(temporary);
    if (!copied || copied->size != e.size || copied->sha256 != e.sha256 ||
        !env.set_file_mode(os::utf8_of(temporary), e.kind == "settings" ? 0600 : e.mode).ok()) {
      remove_temporaries();
      return global.fail(fmt::format(
          "{}: cannot be put in place: {}; nothing was restored, every file is as it was", e.place,
          copied ? "its copy is not the one the manifest names" : error));
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fs::path& place = places[i];
    // Windows replaces no file that is open: the file's own hold goes just
    // before it is replaced (the data files' holds keep run units out).
    if constexpr (fs::path::preferred_separator != '/') holds.plain.erase(place);
    if (os::Status s = env.rename_file(os::utf8_of(temporaries[i]), os::utf8_of(place)); !s.ok()) {
      std::string done;
      for (std::size_t j = 0; j < i; ++j) done += (j ? ", " : "") + entries[j].place;
      remove_temporaries();
      return global.fail(fmt::format(
          "{}: cannot be put in place: {}; {} put back already, the others are as they were",
          entries[i].place, os::reason(s), done.empty() ? "none was" : done + " were"));
    }
    sync_path(env, place.parent_path(), true);
  }
  for (const ManifestEntry& e : entries) fmt::print("restored  {}  {} bytes\n", e.place, e.size);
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
