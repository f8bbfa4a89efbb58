// veltrano file load PATH DUMP: the records of a dump into a data file
// (file_store.h names PATH), the whole dump checked before anything is made
// or changed.
#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string_view>

#include "cli/commands.h"
#include "cli/file_dump.h"
#include "cli/file_store.h"
#include "cli/progress_bar.h"
#include "cli/tool_session.h"
#include "platform/os/env.h"
#include "platform/os/file_size_signal.h"
#include "platform/os/path_text.h"
#include "suite/btrv_handle.h"
#include "suite/catalogue.h"
#include "suite/file_fit.h"
#include "veltrano/recman.h"

namespace veltrano::cli {

namespace {

struct LoadOptions {
  std::string path;
  bool replace = false;  // empty the file first
  std::string dump;      // the dump file, "-" for standard input
};

// The dump of a load, read twice: once to check it whole, once to insert.
// Standard input is kept in a temporary file for the second reading, so
// that neither reading holds more than a line in memory.
class DumpSource {
 public:
  // Its spool file goes through env. REQUIRES: env outlives the source.
  explicit DumpSource(os::Env& env) : env_(&env) {}

  // Settles which file both readings use: a named dump is read where it is, while "-" is first
  // copied whole into a spool file. Both ways end in rewind, so true means the stream stands
  // before the first line.
  bool open(const std::string& name, std::string* error) {
    name_ = name;
    if (name != "-") {
      path_ = name;
      return rewind(error);
    }
    if (!spool_file(*env_, &path_)) {
      *error = "standard input cannot be kept for reading twice";
      return false;
    }
    // Set as soon as the file exists, before the copy, so that the destructor removes it even when
    // the copy or the rewind fails.
    spooled_ = true;
    // While this is held, a limit on file size met during the copy shows as a failed write, which
    // the test after the close turns into an error.
    const os::FileSizeSignalHeld held;
    std::ofstream out(os::path_of(path_), std::ios::binary | std::ios::trunc);
    out << std::cin.rdbuf();
    out.close();
    if (!out) {
      *error = "standard input cannot be kept for reading twice";
      return false;
    }
    return rewind(error);
  }
  ~DumpSource() {
    if (spooled_) env_->remove_file(path_);
  }
  // Starts the reading again from the first line.
  bool rewind(std::string* error) {
    // The first call closes a stream that was never open, which sets failbit, and a finished
    // reading leaves eofbit; clear drops both before the file is opened again.
    in_.close();
    in_.clear();
    in_.open(os::path_of(path_), std::ios::binary);
    line_ = 0;
    if (!in_)
      *error = fmt::format("{}: cannot be read: {}", name_, unreadable_reason(*env_, path_));
    return static_cast<bool>(in_);
  }
  bool next(std::string* text) {
    if (!std::getline(in_, *text)) return false;
    ++line_;
    return true;
  }
  int line() const { return line_; }
  const std::string& name() const { return name_; }

 private:
  // Makes a new file of the process's user alone in the temporary folder,
  // under a name nobody had: *path.
  static bool spool_file(os::Env& os, std::string* path) {
    os::Env* env = &os;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) return false;
    os::OpenOptions options;
    options.access = os::Access::kReadWrite;
    options.creation = os::Creation::kCreateNew;
    options.permissions = os::Permissions::kOwnerOnly;
    // kCreateNew answers kExists for a name that is taken, and the loop then tries another random
    // one. Any other failure ends it at once, and 16 taken names end it too.
    for (int attempt = 0; attempt < 16; ++attempt) {
      uint64_t random = 0;
      if (!env->random_bytes(&random, sizeof random).ok()) return false;
      // The number is written as 16 hex digits with leading zeros: 255 gives
      // veltrano-load-00000000000000ff.
      const std::string name = os::utf8_of(folder / fmt::format("veltrano-load-{:016x}", random));
      std::unique_ptr<os::File> file;
      os::Status s = env->open_file(name, options, &file);
      if (s.ok()) {
        *path = name;
        return true;
      }
      if (!s.is(os::Code::kExists)) return false;
    }
    return false;
  }

 public:
 private:
  std::string name_, path_;
  os::Env* env_;
  bool spooled_ = false;
  std::ifstream in_;
  int line_ = 0;
};

// What the first reading of a dump found.
struct DumpSummary {
  std::optional<Bytes> spec;  // the file spec line, when there is one
  std::size_t records = 0;
  // The starting values make the first record the shortest whatever its length. The lines go into
  // the messages of run_load.
  std::size_t shortest = SIZE_MAX, longest = 0;
  int shortest_line = 0, longest_line = 0;
};

// The next record of the dump; false at its end or, with *error set, at a
// malformed line.
bool next_record(DumpSource& source, Bytes* record, Bytes* spec_out, std::string* error) {
  // Reads on until a line holds a record, so one call may pass a file spec line and lines for
  // which parse_dump_line leaves parsed empty. After false, the caller tells the end from a bad
  // line by error alone.
  std::string line;
  while (source.next(&line)) {
    if (line.starts_with(kFileSpecTag)) {
      Bytes spec;
      if (!hex_decode(std::string_view(line).substr(std::strlen(kFileSpecTag)), &spec, error)) {
        *error = fmt::format("{}:{}: {}", source.name(), source.line(), *error);
        return false;
      }
      // Catches two spec lines with no record between them, since summarise empties its buffer
      // before each call; summarise itself catches a second one further on.
      if (spec_out != nullptr && !spec_out->empty()) {
        *error = fmt::format("{}:{}: more than one file spec line", source.name(), source.line());
        return false;
      }
      if (spec_out != nullptr) *spec_out = std::move(spec);
      continue;
    }
    std::optional<Bytes> parsed;
    if (!parse_dump_line(line, &parsed, error)) {
      *error = fmt::format("{}:{}: {}", source.name(), source.line(), *error);
      return false;
    }
    if (parsed) {
      *record = std::move(*parsed);
      return true;
    }
  }
  // An empty error is what marks the end, so text left from before has to go.
  error->clear();
  return false;
}

// Reads the dump to its end and keeps only measures of it, not its records. out is written on
// success alone.
bool summarise(DumpSource& source, DumpSummary* out, std::string* error) {
  DumpSummary summary;
  Bytes record, spec;
  bool spec_seen = false;
  for (;;) {
    // Emptied each time, so that a non-empty spec means this very call passed a spec line. That
    // line stands before the record just returned, which summary.records does not count yet.
    spec.clear();
    bool more = next_record(source, &record, &spec, error);
    if (!spec.empty()) {
      if (spec_seen) {
        *error = fmt::format("{}: more than one file spec line", source.name());
        return false;
      }
      if (summary.records > 0) {
        *error = fmt::format("{}:{}: the file spec line comes after records", source.name(),
                             source.line());
        return false;
      }
      spec_seen = true;
      summary.spec = spec;
    }
    if (!more) break;
    if (record.size() > kBufferSize) {
      *error = fmt::format(
          "{}:{}: a record of {} bytes is longer than any the record manager "
          "takes ({})",
          source.name(), source.line(), record.size(), kBufferSize);
      return false;
    }
    ++summary.records;
    if (record.size() < summary.shortest) {
      summary.shortest = record.size();
      summary.shortest_line = source.line();
    }
    if (record.size() > summary.longest) {
      summary.longest = record.size();
      summary.longest_line = source.line();
    }
  }
  if (!error->empty()) return false;
  *out = std::move(summary);
  return true;
}

// The program whose data file path is: the catalogued program that PATH
// names, or the one whose catalogued path it is; empty when none.
std::string owning_program(ToolSession& session, const std::string& given,
                           const std::string& path) {
  suite::Catalogue catalogue(session.unit(), session.settings());
  // Ignores case, but the lengths must agree: kovir01 matches KOVIR01, while a trailing blank
  // makes the two differ.
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(a[i])) !=
          std::toupper(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  };
  std::string owner;
  catalogue.for_each([&](const suite::CatalogueEntry& entry) {
    // path_b stands in only where path_a is empty. The callback answers false once an owner is
    // set.
    const std::string& entry_path = entry.path_a.empty() ? entry.path_b : entry.path_a;
    if (same(entry.program, given) || same(entry_path, path)) owner = entry.program;
    return owner.empty();
  });
  return owner;
}

// Why the dump must not go into the file, or empty. target is the file's
// shape when it is there.
std::string load_refusal(const std::string& program, const std::optional<suite::FileShape>& dump,
                         const std::optional<suite::FileShape>& target) {
  // The first reason found is returned: the dump against the program, the dump against the file,
  // then the file against the program. Without a spec line in the dump, only the last test
  // applies.
  if (dump) {
    if (std::string why = suite::key_structure_mismatch(program, *dump); !why.empty())
      return "the dump is not of " + program + "'s file: " + why;
    if (target && target->keys != dump->keys)
      return fmt::format("the dump is of a file with other keys: the dump has {}; the file has {}",
                         dump->describe_keys(), target->describe_keys());
    if (target && (target->record_length != dump->record_length ||
                   target->variable_length() != dump->variable_length()))
      return fmt::format(
          "the dump is of a file of other records: record length {}{} in the dump, {}{} in the "
          "file",
          dump->record_length, dump->variable_length() ? " (variable)" : "", target->record_length,
          target->variable_length() ? " (variable)" : "");
  }
  if (target) {
    if (std::string why = suite::key_structure_mismatch(program, *target); !why.empty())
      return "the file is not " + program + "'s: " + why;
  }
  return "";
}

// The dump's lines, its file spec, the match with program and file, and the record lengths are all
// settled before the file is created, emptied or filled. From then on a failure undoes nothing: a
// created file stays, and so do the records already inserted.
void run_load(const LoadOptions& options, GlobalOptions& global) {
  DumpSource source(*global.env);
  std::string error;
  if (!source.open(options.dump, &error)) return global.fail(error);
  // The first reading checks the whole dump: a bad line makes nothing.
  DumpSummary summary;
  if (!summarise(source, &summary, &error)) return global.fail(error);

  auto session = global.open_session();
  if (!session) return;
  // Declared after the session and before the file handle, so on the way out the handle goes
  // first, then the scope puts the store back, and the session goes last.
  StoreScope scope(*session, options.path);
  const std::string& path = scope.file().path;
  const std::string& owner_name = session->settings().call.file_owner_name;
  // The catalogue's program, on the installation's store, before the file's.
  const std::string program = owning_program(*session, scope.file().given, path);
  if (!scope.enter(global)) return;

  std::optional<suite::FileShape> dump_shape, target_shape;
  if (summary.spec) {
    suite::FileShape shape;
    if (!suite::FileShape::read(summary.spec->data(), summary.spec->size(), &shape))
      return global.fail(fmt::format("{}: the file spec line is cut short", options.dump));
    dump_shape = shape;
    Bytes& spec = *summary.spec;
    // The spec is sized to what its own shape asks for, and its counts are zeroed because they
    // describe the file that was dumped. The record manager's check that follows runs even when
    // the target file exists.
    spec.resize(shape.spec_size());
    clear_counts(&spec);
    if (int status = suite::file_spec_status(spec.data(), spec.size()); status != 0)
      return global.fail(
          error_of(options.dump, "the record manager refuses its file spec", status));
  }
  suite::FileShape existing;
  int status = suite::read_file_shape(session->unit(), path, owner_name, &existing);
  if (status == 0) {
    target_shape = existing;
  } else if (status != VELTRANO_RECMAN_FILE_NOT_FOUND) {
    return global.fail(error_of(path, "cannot be opened", status));
  } else if (!dump_shape) {
    return global.fail(fmt::format("{} is not there and {} has no file spec line to make it from",
                                   path, options.dump));
  }
  if (std::string why = load_refusal(program, dump_shape, target_shape); !why.empty())
    return global.fail(fmt::format("{}: {}; nothing loaded", path, why));

  // At least one shape is set here, as a missing file without a spec line has returned above.
  // Where both exist, load_refusal has found their record lengths and variability equal.
  const suite::FileShape& shape = target_shape ? *target_shape : *dump_shape;
  // A fixed-length record shorter than the file's is padded with spaces, as
  // a shorter text moves into a field; a variable-length record holds at
  // least the fixed part.
  if (!shape.variable_length() && summary.longest > shape.record_length)
    return global.fail(fmt::format("{}:{}: a record of {} bytes is longer than the file's {}",
                                   options.dump, summary.longest_line, summary.longest,
                                   shape.record_length));
  // With a record length of 100, a fixed-length file takes a record of 80 bytes and refuses 101,
  // while a variable-length file takes 101 and refuses 80.
  if (shape.variable_length() && summary.records > 0 && summary.shortest < shape.record_length)
    return global.fail(fmt::format(
        "{}:{}: a record of {} bytes is shorter than the fixed part of the file's records ({})",
        options.dump, summary.shortest_line, summary.shortest, shape.record_length));

  suite::BtrvHandle file(session->unit());
  if (!target_shape) {
    status =
        file.create(path, summary.spec->data(), static_cast<uint16_t>(summary.spec->size())).code();
    if (status != 0) return global.fail(error_of(path, "cannot be created", status));
    fmt::print("{}: created from the dump's file spec\n", path);
  }
  // A replaced file is held exclusively: nobody sees it half emptied.
  status = file.open(path, options.replace ? VELTRANO_RECMAN_MODE_EXCLUSIVE : 0, owner_name).code();
  if (status != 0) return global.fail(error_of(path, "cannot be opened", status));
  StatAnswer stat;
  if (status = read_stat_answer(file, &stat); status != 0)
    return global.fail(error_of(path, "stat failed", status));
  Bytes data(kBufferSize), key(256);
  if (stat.records() > 0 && !options.replace)
    return global.fail(fmt::format(
        "{} holds {} records already: loading would add the dump's beside them; give --replace "
        "to empty it first; nothing loaded",
        path, stat.records()));
  if (options.replace) {
    std::size_t removed = 0;
    for (;;) {
      // The call gives the record's length back through this variable, so it is set to the full
      // buffer again for each step.
      uint16_t length = kBufferSize;
      // STEP_FIRST each time, not STEP_NEXT: the delete takes away the record just read, so the
      // one after it has become the first.
      status = file.call(VELTRANO_RECMAN_OP_STEP_FIRST, data.data(), &length, key.data(), 0).code();
      if (status == VELTRANO_RECMAN_END_OF_FILE) break;
      if (status == 0)
        status = file.call(VELTRANO_RECMAN_OP_DELETE, data.data(), &length, key.data(), 0).code();
      if (status != 0)
        return global.fail(fmt::format("{}: emptying failed after {} records: status {} {}", path,
                                       removed, status, status_text(status)));
      ++removed;
    }
    if (removed > 0) fmt::print("{}: {} records removed\n", path, removed);
  }

  if (!source.rewind(&error)) return global.fail(error);
  ProgressBar progress(*global.env, "loading", summary.records);
  std::size_t loaded = 0;
  Bytes record;
  while (next_record(source, &record, nullptr, &error)) {
    // In a fixed-length file of 100 bytes, a record of 80 gets 20 spaces; a variable-length record
    // goes in at its own length.
    if (!shape.variable_length()) record.resize(shape.record_length, ' ');
    uint16_t length = static_cast<uint16_t>(record.size());
    status = file.call(VELTRANO_RECMAN_OP_INSERT, record.data(), &length, key.data(), 0).code();
    // No transaction surrounds the inserts, so loaded tells the operator how many records are in
    // the file already. With any there, another load needs --replace.
    if (status != 0) {
      progress.finish();
      return global.fail(
          fmt::format("{}:{}: insert into {} failed: status {} {} ({} records loaded before it "
                      "stay)",
                      options.dump, source.line(), path, status, status_text(status), loaded));
    }
    progress.update(++loaded);
  }
  progress.finish();
  if (!error.empty()) return global.fail(error);
  fmt::print("{}: {} records loaded\n", path, loaded);
}

}  // namespace

void add_file_load_command(CLI::App& file, GlobalOptions& global) {
  // The callback runs after this function has returned, so it shares ownership of the options;
  // global is held by reference and has to outlive the app.
  auto load_options = std::make_shared<LoadOptions>();
  CLI::App* load = file.add_subcommand(
      "load",
      "Insert the records of a dump into an empty file, making the file from the dump's "
      "file spec when it is not there. The whole dump is checked first, and nothing is made "
      "or changed when a line is bad, when the dump's keys are not those of the file or of "
      "the program that owns it (as KOVIR01 makes them), or when the file holds records "
      "(unless --replace); a progress bar shows on large dumps");
  load->add_option("PATH", load_options->path, "Data file or program name")->required();
  load->add_flag("--replace", load_options->replace,
                 "Empty the file first (it is held exclusively meanwhile)");
  load->add_option("DUMP", load_options->dump, "Dump file, or - for standard input")->required();
  load->callback([load_options, &global] { run_load(*load_options, global); });
}

}  // namespace veltrano::cli
