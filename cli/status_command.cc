// veltrano status [--format json]: the installation at a glance, as an
// operator looks before and after a night's run: the store and whether it
// answers, the settings file checked with its warnings, every data file with
// its size, record count and the processes that have it open now (from the
// record manager's lock file beside it), the record locks held and by whom,
// and the operation log's size, oldest and newest record and lost frames.
// Exit code 0 when all is well, 2 when something needs attention (each named
// under "attention"), 1 when there is no installation to look at.
//
// Who has a file open, and its record locks, are read from the byte-range
// locks on "<data file>-rlock" (platform/recman/store/lmdb/lock_file.h): a
// shared lock on byte 2^33 by every process that has the file open, byte 0
// shared by every open (exclusive for one that holds the file alone), byte
// 1 + address for a locked record. The system tells them for the processes
// of the same user (Linux: /proc); elsewhere they are "not known".
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "cli/backup_manifest.h"
#include "cli/commands.h"
#include "cli/file_store.h"
#include "cli/log_reading.h"
#include "cli/process_io.h"
#include "cli/tool_session.h"
#include "module/layouts/operation_log_record.h"
#include "platform/os/env.h"
#include "platform/os/path_text.h"
#include "suite/btrv_handle.h"
#include "suite/catalogue.h"
#include "suite/mapped_operation_log.h"
#include "suite/operation_log.h"
#include "suite/settings.h"
#include "veltrano/recman.h"
#include "veltrano/runtime.h"

namespace veltrano::cli {

namespace {

namespace fs = std::filesystem;

// The lock file's bytes (lock_file.h).
constexpr uint64_t kFileByte = 0;
// A record's byte is its address plus 1, so bytes 1 to 2^32 stand for addresses 0 to 2^32 - 1,
// clear of the file byte below and the presence byte above.
constexpr uint64_t kLastRecordByte = uint64_t{1} << 32;
constexpr uint64_t kPresenceByte = uint64_t{1} << 33;

// One data file as the report shows it, filled by read_lmdb_file or read_server_file and then only
// read. The defaults describe a file that is not there and of which nothing is known.
struct DataFileState {
  std::string name;     // as the suite names it, or the host path
  std::string program;  // the catalogue's, or empty
  bool there = false;
  uint64_t size = 0;
  // Empty means not counted, as for a file held alone or one that cannot be read; that is not the
  // same as 0 records.
  std::optional<uint64_t> records;
  std::string problem;  // why it cannot be read, or empty
  // While this is false, the empty lists below mean "not known", not "nobody"; the output must
  // keep the two apart.
  bool openers_known = false;
  std::vector<uint64_t> openers;  // pids, this process left out
  std::optional<uint64_t> held_alone_by;
  std::vector<std::pair<uint64_t, uint64_t>> record_locks;  // address, pid
};

// What one pass over the operation log found. The counts and entries gathered before a failure
// stay, with the failure in problem.
struct LogState {
  std::string where;
  std::optional<uint64_t> size;  // of the mapped file
  uint64_t records = 0;
  std::optional<suite::OperationLog::Entry> oldest, newest;
  suite::OperationLog::Skipped skipped;
  std::string problem;
};

// Cuts the stamp's digits into a readable text: a time of 14070950 becomes 14:07:09.50. The substr
// calls throw when a field is shorter than the place they start at, so this is for entries that
// passed unshowable, as those kept by read_log did.
std::string started_of(const suite::OperationLog::Entry& entry) {
  layouts::OperationLogRecordReader log(entry.record.data());
  const std::string date(log.start_date().view()), time(log.start_time().view());
  return fmt::format("{}-{}-{} {}:{}:{}.{}", date.substr(0, 4), date.substr(4, 2),
                     date.substr(6, 2), time.substr(0, 2), time.substr(2, 2), time.substr(4, 2),
                     time.substr(6, 2));
}

// Turns a path as the suite writes it into one on this machine, or nothing when the runtime cannot
// resolve it. The result is normalized because paths are compared as text later: a/./b and a/b
// must be the same entry in the set of seen files.
std::optional<fs::path> resolved(const std::string& suite_path) {
  char out[4096];
  if (veltrano_resolve_path(suite_path.data(), suite_path.size(), out, sizeof out) != 0)
    return std::nullopt;
  return fs::path(os::path_of(out)).lexically_normal();
}

// Who has the LMDB data file at host open, and its locks.
void read_openers(os::Env* env, const fs::path& host, DataFileState* state) {
  std::vector<os::FileOpener> openers;
  // When the system cannot tell, openers_known stays false and the report says so, where an empty
  // list would claim that nobody has the file open.
  if (!env->file_openers(os::utf8_of(host) + "-rlock", &openers).ok()) return;
  state->openers_known = true;
  const uint64_t self = env->process_id();
  for (const os::FileOpener& opener : openers) {
    // This process opens data files itself to report on them, and its own locks would show as a
    // user of the file.
    if (opener.pid == self) continue;
    bool present = false;
    for (const os::FileOpener::ByteLock& lock : opener.locks) {
      if (lock.offset == kPresenceByte) present = true;
      // An ordinary open shares this byte, so only an exclusive lock on it names a holder.
      if (lock.offset == kFileByte && lock.exclusive) state->held_alone_by = opener.pid;
      // The address is the offset less 1: a lock at byte 4097 is for the record at address 4096.
      // Shared locks in this range are not reported.
      if (lock.offset >= 1 && lock.offset <= kLastRecordByte && lock.exclusive)
        state->record_locks.emplace_back(lock.offset - 1, opener.pid);
    }
    // The presence byte alone decides who is listed as an opener, so a process with several locks
    // on the file appears once.
    if (present) state->openers.push_back(opener.pid);
  }
  // Sorted, so that two reports of the same state read the same, whatever order the system gave.
  std::sort(state->openers.begin(), state->openers.end());
  std::sort(state->record_locks.begin(), state->record_locks.end());
}

// The data file at host on the LMDB store: its size and record count (the
// entries of its record table, as LMDB counts them), false when it is no
// data file at all.
bool read_lmdb_file(os::Env* env, const fs::path& host, DataFileState* state) {
  os::FileInfo info;
  state->there = env->file_info(os::utf8_of(host), &info).ok();
  // A missing file still gives true: a catalogued file that was not made yet belongs in the
  // report, while false drops the entry.
  if (!state->there) return true;
  state->size = info.size;
  auto pages = std::make_unique<veltrano_recman_page_stats>();
  const int status = veltrano_recman_file_pages(os::utf8_of(host).c_str(), pages.get());
  // This leaves before the lock file is looked at, so an unrelated file met in the folders costs
  // no more than this one call.
  if (status == VELTRANO_RECMAN_NOT_A_DATA_FILE) return false;
  // Held alone (an exclusive open, a load that replaces, a restore): its
  // holder is named below, its records are not counted meanwhile.
  if (status == VELTRANO_RECMAN_FILE_LOCKED) {
    read_openers(env, host, state);
    return true;
  }
  // A file that cannot be read still has its openers listed below, which may help to tell why.
  if (status != 0) {
    state->problem = fmt::format("cannot be read: status {} {}", status, status_text(status));
  } else {
    for (uint32_t t = 0; t < pages->table_count; ++t) {
      const std::string name = pages->tables[t].name;
      // The count is that of the table named records or addresses; the file's other tables are
      // passed over, and with neither the count stays empty.
      if (name == "records" || name == "addresses") state->records = pages->tables[t].entries;
    }
  }
  read_openers(env, host, state);
  return true;
}

// A data file of the server store, through the record manager.
void read_server_file(ToolSession& session, const std::string& path, DataFileState* state) {
  // The server store has no file or lock file on this machine to look at, so size and openers keep
  // their defaults, and the output leaves them out or gives null.
  suite::BtrvHandle file(session.unit());
  int status =
      file.open(path, VELTRANO_RECMAN_MODE_READ_ONLY, session.settings().call.file_owner_name)
          .code();
  // Not found is no problem: there stays false. With another status the file counts as there, even
  // when it could not be opened, and the status goes into problem.
  if (status == VELTRANO_RECMAN_FILE_NOT_FOUND) return;
  state->there = true;
  StatAnswer stat;
  if (status == 0) status = read_stat_answer(file, &stat);
  if (status != 0) {
    state->problem = fmt::format("cannot be read: status {} {}", status, status_text(status));
    return;
  }
  state->records = stat.records();
}

// Goes through the log once, counting the records and keeping the two ends, and then asks for the
// size and the place. A failure is put into the state instead of ending the command, so the rest
// of the report is still printed.
LogState read_log(ToolSession& session, os::Env* env) {
  LogState state;
  auto log = suite::open_operation_log(session.unit(), session.settings(), session.env());
  state.where = log->where();
  const int status = log->for_each(
                            false,
                            [&](const suite::OperationLog::Entry& entry) {
                              // An unshowable record is left out of the count and can be neither
                              // oldest nor newest, since its stamps may not be readable for
                              // started_of.
                              if (!unshowable(entry).empty()) return true;
                              ++state.records;
                              // The first entry stays and the last one overwrites those before it,
                              // so oldest and newest rely on for_each giving the records in log
                              // order.
                              if (!state.oldest) state.oldest = entry;
                              state.newest = entry;
                              return true;
                            },
                            &state.skipped)
                         .code();
  // The mapped file's path is known once it was opened.
  if (auto* mapped = dynamic_cast<suite::MappedOperationLog*>(log.get())) {
    // Only a mapped log has a file whose size can be asked for; for another kind, or when asking
    // fails, the size stays empty.
    os::FileInfo info;
    if (env->file_info(os::utf8_of(mapped->path()), &info).ok()) state.size = info.size;
  }
  state.where = log->where();
  if (status != 0) {
    const std::string damage = log->damage();
    state.problem = fmt::format("cannot be read: status {} {}{}", status, status_text(status),
                                damage.empty() ? "" : ": " + damage);
  }
  return state;
}

// Joins the ids with commas: 12 and 40 give "12, 40", and an empty list gives an empty text.
std::string pids_text(const std::vector<uint64_t>& pids) {
  std::string out;
  for (uint64_t pid : pids) out += (out.empty() ? "" : ", ") + std::to_string(pid);
  return out;
}

// Gathers first and prints last: settings, store, data files and log each leave their findings in
// local variables and their troubles in attention, and one block then prints it all as JSON or
// text. Each stage needs the one before it, so unusable settings mean no session, and without a
// session no files or log are looked at. Only a missing settings file ends the command at once.
void run_status(OutputForm form, GlobalOptions& global) {
  os::Env* env = global.env;
  const fs::path home = global.data_directory();
  const fs::path settings_file = home / suite::kSettingsFileName;
  std::error_code ec;
  // With an error code in place of an exception, a failed check gives false, so a settings file
  // that cannot be looked up is treated as absent.
  if (!fs::exists(settings_file, ec))
    return global.fail(fmt::format("{} has no {}; make it a data directory with 'veltrano init {}'",
                                   os::utf8_of(home), suite::kSettingsFileName, os::utf8_of(home)));
  std::vector<std::string> attention;
  suite::Settings settings;
  const suite::Status loaded = suite::load_settings(*env, home, &settings);
  std::string settings_problem;
  if (!loaded.ok()) {
    settings_problem = loaded.message();
    attention.push_back(fmt::format("the settings file: {}", settings_problem));
  }
  // Warnings count as needing attention, so settings that load but give a warning still lead to
  // exit code 2.
  for (const std::string& warning : settings.warnings)
    attention.push_back(fmt::format("the settings file: {}", warning));
  const bool server = settings.store == suite::StoreKind::kPostgresql;

  std::unique_ptr<ToolSession> session;
  std::string store_problem;
  // From here on an empty session is the one sign that the store cannot be used; the later stages
  // test nothing else.
  if (loaded.ok() && !ToolSession::open(*env, home, &session, &store_problem)) session.reset();
  // The store answers when the catalogue, which every call reads first,
  // opens and answers its stat (a server's session is made at the first use).
  if (session) {
    suite::BtrvHandle catalogue(session->unit());
    StatAnswer stat;
    int status = catalogue
                     .open(session->settings().catalogue_file, VELTRANO_RECMAN_MODE_READ_ONLY,
                           session->settings().call.file_owner_name)
                     .code();
    if (status == 0) status = read_stat_answer(catalogue, &stat);
    // A catalogue that does not exist yet is an answer too: the store was reached and said so.
    // Other failures count as a store that does not answer.
    if (status != 0 && status != VELTRANO_RECMAN_FILE_NOT_FOUND) {
      store_problem = fmt::format("the catalogue {} cannot be read: status {} {}",
                                  session->settings().catalogue_file, status, status_text(status));
      session.reset();
    }
  }
  // Said only when the settings loaded; otherwise the store was not tried, and the settings
  // problem is already on the list.
  if (loaded.ok() && !session)
    attention.push_back(fmt::format("the store does not answer: {}", store_problem));

  std::vector<DataFileState> files;
  std::optional<LogState> log;
  if (session) {
    // The catalogued files first, then any other data file below the data
    // folders (this machine's store).
    std::set<fs::path> seen;
    suite::Catalogue catalogue(session->unit(), session->settings());
    std::vector<std::pair<std::string, std::string>> named;  // program, suite path
    catalogue.for_each([&](const suite::CatalogueEntry& entry) {
      // The first path is preferred and the second used when it is empty; an entry with neither
      // has no file to show.
      const std::string& path = entry.path_a.empty() ? entry.path_b : entry.path_a;
      if (!path.empty()) named.emplace_back(entry.program, path);
      return true;
    });
    // The catalogue is itself a data file and is reported as one, without a program.
    named.emplace_back("", session->settings().catalogue_file);
    for (const auto& [program, path] : named) {
      DataFileState state;
      state.name = path;
      state.program = program;
      if (server) {
        read_server_file(*session, path, &state);
      } else if (auto host = resolved(path)) {
        // Noted before the file is read, so that the walk below skips it even if it turns out to
        // be no data file.
        seen.insert(*host);
        if (!read_lmdb_file(env, *host, &state)) continue;
      }
      files.push_back(std::move(state));
    }
    if (!server) {
      std::vector<fs::path> folders = {session->settings().data_root};
      for (const auto& [letter, folder] : session->settings().drives) folders.push_back(folder);
      // The log has its own part of the report, so its file must not be listed among the data
      // files.
      const std::optional<fs::path> log_path = resolved(session->settings().operation_log_file);
      for (const fs::path& folder : folders) {
        // Errors go to ec instead of being thrown: a folder that is missing or fails midway ends
        // its own walk, and the loop goes on with the next one.
        for (auto it = fs::recursive_directory_iterator(folder, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
          // A backup kept below the data root holds copies, not the
          // installation's files (and opening them would add to it).
          if (it->is_directory(ec) && fs::exists(it->path() / kManifestName, ec)) {
            it.disable_recursion_pending();
            continue;
          }
          // The test for a regular file follows links, so links need a test of their own; without
          // it a linked data file would be listed under a second name.
          if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
          const fs::path path = it->path().lexically_normal();
          const std::string name = os::utf8_of(path.filename());
          // Lock files, dot files, the catalogued files already listed and the log are passed over
          // before anything tries to open them.
          if (name.ends_with("-lock") || name.ends_with("-rlock") || name.starts_with(".") ||
              seen.count(path) != 0 || (log_path && path == *log_path))
            continue;
          DataFileState state;
          state.name = os::utf8_of(path);
          // Here false is the usual answer for a file of another kind, which is left out without a
          // word.
          if (read_lmdb_file(env, path, &state)) files.push_back(std::move(state));
        }
      }
    }
    // Only files with a problem need attention. A file not made yet, or one held alone by another
    // process, leaves problem empty and does not spoil the health.
    for (const DataFileState& f : files) {
      if (!f.problem.empty()) attention.push_back(fmt::format("{}: {}", f.name, f.problem));
    }
    log = read_log(*session, env);
    if (!log->problem.empty())
      attention.push_back(fmt::format("operation log {}: {}", log->where, log->problem));
    // Holes and damaged frames are added up as lost: 2 holes and 1 damaged frame make 3. One is
    // enough for exit code 2, even when the hole belongs to a writer still at work.
    const uint64_t lost = log->skipped.holes + log->skipped.damaged;
    if (lost > 0)
      attention.push_back(fmt::format(
          "operation log {}: {} lost frame(s) ({} left by a writer that died or is still "
          "writing, {} damaged)",
          log->where, lost, log->skipped.holes, log->skipped.damaged));
  }

  const char* store = server ? "postgresql" : "lmdb";
  const std::string store_where =
      server ? fmt::format("schema {}", settings.schema) : os::utf8_of(settings.data_root);
  if (form == OutputForm::kJson) {
    std::vector<std::string> file_objects;
    for (const DataFileState& f : files) {
      std::vector<std::string> locks;
      for (const auto& [address, pid] : f.record_locks)
        locks.push_back(JsonObject()
                            .number("address", static_cast<int64_t>(address))
                            .number("pid", static_cast<int64_t>(pid))
                            .str());
      std::vector<std::string> pids;
      for (uint64_t pid : f.openers) pids.push_back(std::to_string(pid));
      JsonObject object;
      object.text("file", f.name)
          .raw("program", f.program.empty() ? "null" : json_string(f.program))
          .raw("there", f.there ? "true" : "false");
      // Left out for the server store, where the size was not asked for and a 0 would mislead.
      if (!server) object.number("size", static_cast<int64_t>(f.size));
      // Null stands for "not known" and is kept apart from 0 records or an empty list of openers,
      // which are real answers.
      object.raw("records", f.records ? std::to_string(*f.records) : "null")
          .raw("open_by", f.openers_known ? json_array(pids) : "null")
          .raw("held_alone_by",
               f.held_alone_by ? std::to_string(*f.held_alone_by) : std::string("null"))
          .raw("record_locks", f.openers_known ? json_array(locks) : "null")
          .raw("problem", f.problem.empty() ? "null" : json_string(f.problem));
      file_objects.push_back(object.str());
    }
    std::string log_json = "null";
    if (log) {
      // Gives null when no readable record was found, so the keys oldest and newest are there in
      // either case.
      auto entry_json = [](const std::optional<suite::OperationLog::Entry>& e) {
        return e ? JsonObject()
                       .number("seq", static_cast<int64_t>(e->sequence))
                       .text("started", started_of(*e))
                       .str()
                 : std::string("null");
      };
      log_json = JsonObject()
                     .text("where", log->where)
                     .raw("size", log->size ? std::to_string(*log->size) : "null")
                     .number("records", static_cast<int64_t>(log->records))
                     .raw("oldest", entry_json(log->oldest))
                     .raw("newest", entry_json(log->newest))
                     .number("lost_frames",
                             static_cast<int64_t>(log->skipped.holes + log->skipped.damaged))
                     .raw("problem", log->problem.empty() ? "null" : json_string(log->problem))
                     .str();
    }
    std::vector<std::string> notes;
    for (const std::string& note : attention) notes.push_back(json_string(note));
    std::vector<std::string> warnings;
    for (const std::string& warning : settings.warnings) warnings.push_back(json_string(warning));
    // The field healthy comes from the same list as the exit code, so the two cannot disagree.
    fmt::print("{}\n", JsonObject()
                           .text("data_directory", os::utf8_of(home))
                           .raw("healthy", attention.empty() ? "true" : "false")
                           .raw("store", JsonObject()
                                             .text("kind", store)
                                             .text("where", store_where)
                                             .raw("answers", session ? "true" : "false")
                                             .str())
                           .raw("settings", JsonObject()
                                                .text("file", os::utf8_of(settings_file))
                                                .raw("readable", loaded.ok() ? "true" : "false")
                                                .raw("warnings", json_array(warnings))
                                                .str())
                           .raw("data_files", json_array(file_objects))
                           .raw("operation_log", log_json)
                           .raw("attention", json_array(notes))
                           .str());
  } else {
    fmt::print("data directory  {}\n", os::utf8_of(home));
    // Three outcomes: a session that works, settings that loaded but gave no working session, and
    // settings so bad that the store was not tried.
    fmt::print("store           {} ({}): {}\n", store, store_where,
               session       ? "answers"
               : loaded.ok() ? "does not answer"
                             : "not reached");
    fmt::print("settings        {}: {}\n", os::utf8_of(settings_file),
               !loaded.ok() ? "cannot be used: " + settings_problem
               : settings.warnings.empty()
                   ? std::string("read, no warnings")
                   : fmt::format("read, {} warning(s)", settings.warnings.size()));
    for (const std::string& warning : settings.warnings) fmt::print("  warning: {}\n", warning);
    // Without a session these parts were not gathered, and printing zeros for them would look like
    // an empty installation.
    if (session) {
      fmt::print("data files      {}\n", files.size());
      for (const DataFileState& f : files) {
        std::string line = fmt::format("  {:<20}", f.name);
        if (!f.program.empty()) line += fmt::format(" ({})", f.program);
        if (!f.there) {
          line += "  not made yet";
        } else {
          if (!server) line += fmt::format("  {} bytes", f.size);
          if (f.records) line += fmt::format("  {} records", *f.records);
          if (!f.problem.empty()) line += "  " + f.problem;
          if (!server) {
            // Unknown, none and a list of ids are three different answers. The first must be
            // tested first, since the list is empty then too.
            line += !f.openers_known    ? "  open by: not known here"
                    : f.openers.empty() ? "  open by none"
                                        : "  open by pid " + pids_text(f.openers);
            if (f.held_alone_by) line += fmt::format(" (held alone by pid {})", *f.held_alone_by);
          }
        }
        fmt::print("{}\n", line);
      }
      std::size_t lock_count = 0;
      bool locks_known = true;
      for (const DataFileState& f : files) {
        lock_count += f.record_locks.size();
        // One existing file with unknown locks makes the whole sum unknown, as a number without it
        // could be too low. A file not made yet has no locks and does not matter here.
        if (f.there && !f.openers_known) locks_known = false;
      }
      if (server) {
        fmt::print("record locks    on the server: its pg_locks shows them\n");
      } else if (!locks_known) {
        fmt::print("record locks    not known here (the system does not tell them)\n");
      } else {
        fmt::print("record locks    {}\n", lock_count);
        for (const DataFileState& f : files) {
          for (const auto& [address, pid] : f.record_locks)
            fmt::print("  {}  record at address {} held by pid {}\n", f.name, address, pid);
        }
      }
      if (log) {
        fmt::print("operation log   {}: {}{} records, {} lost frame(s)\n", log->where,
                   log->size ? fmt::format("{} bytes, ", *log->size) : std::string(), log->records,
                   log->skipped.holes + log->skipped.damaged);
        if (log->oldest)
          fmt::print("  oldest        seq {} started {}\n", log->oldest->sequence,
                     started_of(*log->oldest));
        if (log->newest)
          fmt::print("  newest        seq {} started {}\n", log->newest->sequence,
                     started_of(*log->newest));
      }
    }
    if (attention.empty()) {
      fmt::print("status          healthy\n");
    } else {
      fmt::print("status          needs attention\n");
      for (const std::string& note : attention) fmt::print("  {}\n", note);
    }
  }
  // Set for both output forms, after the report is printed, so a script can go by the exit code
  // without reading the text.
  if (!attention.empty()) global.exit_code = 2;
}

}  // namespace

// The parser writes the chosen form through the pointer after this function has returned, so the
// callback shares its ownership; global is held by reference and must outlive the parser.
void add_status_command(CLI::App& app, GlobalOptions& global) {
  auto form = std::make_shared<OutputForm>(OutputForm::kText);
  CLI::App* status = app.add_subcommand(
      "status",
      "Show the installation at a glance: the store and whether it answers, the settings file "
      "and its warnings, every data file with its size, records and the processes that have it "
      "open, the record locks held and by whom, and the operation log's size, oldest and newest "
      "record and lost frames. Exit code 0 when all is well, 2 when something needs attention.");
  add_format_option(*status, form.get(), false);
  status->callback([form, &global] { run_status(*form, global); });
}

}  // namespace veltrano::cli
