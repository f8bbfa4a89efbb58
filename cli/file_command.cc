// veltrano file stat|dump|load PATH: a data file of the record manager.
// veltrano file copy FROM TO: a data file to a new one, on the same store or
// the other. Each insert into the new file is checked (a full disk answers
// 18 there and stops the copy, saying how many records stay), and at the end
// the new file's record count, as its store answers it, must be the number
// copied. A dump's records go to standard output, which main checks at its
// close (process_io.h).
//
// PATH is a path as the suite writes it ("DATA\KOVIA03.DAT", under the data
// root), or the name of a catalogued program, which stands for its file; a
// file of the installation's store. "lmdb:PATH" and "postgresql:PATH" name a
// file of the store named, whichever the installation's is: the server's
// connection and schema are those of the settings' [record_manager].
#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <vector>

#include "cli/commands.h"
#include "cli/file_dump.h"
#include "cli/file_location.h"
#include "cli/process_io.h"
#include "cli/progress_bar.h"
#include "cli/tool_session.h"
#include "platform/os/env.h"
#include "platform/os/file_size_signal.h"
#include "platform/os/path_text.h"
#include "platform/suite/catalogue.h"
#include "platform/suite/file_fit.h"
#include "platform/suite/record_file.h"
#include "veltrano/file_spec.h"
#include "veltrano/recman.h"

namespace veltrano::cli {

namespace {

// The largest data buffer: the data length is a 2-byte integer.
constexpr uint16_t kBufferSize = 65535;
constexpr const char* kFileSpecTag = "#! filespec ";

struct FileOptions {
  std::string path;
  bool hex = false;
  bool replace = false;                 // load: empty the file first
  std::string dump;                     // load: the dump file, "-" for standard input
  OutputForm form = OutputForm::kText;  // stat
};

// The suite path of PATH: a catalogued program's path A, or PATH itself.
std::string suite_path(ToolSession& session, const std::string& path) {
  if (path.empty() || path.size() > 8) return path;
  std::string name(path);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  suite::Catalogue catalogue(session.unit(), session.settings());
  suite::CatalogueEntry::Record record;
  record.fill(' ');
  std::copy(name.begin(), name.end(), record.begin());
  if (catalogue.read(record.data()) != 0) return path;
  return suite::CatalogueEntry::from_record(record.data()).path_a;
}

std::string error_of(const std::string& path, const std::string& what, int status) {
  return fmt::format("{}: {}: status {} {}", path, what, status, status_text(status));
}

// The stat answer: the file spec with the record count.
struct StatAnswer {
  Bytes bytes;
  file_spec::Reader view() const { return file_spec::Reader(bytes.data()); }
  uint16_t record_length() const { return view().record_length(); }
  uint16_t page_size() const { return view().page_size(); }
  int keys() const { return view().number_of_keys(); }
  uint32_t records() const { return view().record_count(); }
  uint16_t file_flags() const { return view().file_flags(); }
};

int read_stat_answer(suite::RecordFile& file, StatAnswer* out) {
  Bytes data(kBufferSize, 0);
  Bytes key(256, 0);
  uint16_t length = kBufferSize;
  int status = file.call(VELTRANO_RECMAN_OP_STAT, data.data(), &length, key.data(), 0);
  if (status != 0) return status;
  // The header and the segments of every key.
  data.resize(file_spec::size_for(file_spec::Reader(data.data()).segment_count(length)));
  out->bytes = std::move(data);
  return 0;
}

// The counts of a stat answer (the file's records, each key's values) are
// not part of a file spec: zero, as a file spec to create from has them.
void clear_counts(Bytes* spec) {
  if (spec->size() >= 10) std::fill_n(spec->begin() + 6, 4, 0);
  for (std::size_t at = 16; at + 16 <= spec->size(); at += 16)
    std::fill_n(spec->begin() + static_cast<std::ptrdiff_t>(at + 6), 4, 0);
}

// The names of the bits set in flags, from a table of (bit, name).
std::vector<std::string> flag_names(uint16_t flags,
                                    std::span<const std::pair<uint16_t, const char*>> names) {
  std::vector<std::string> out;
  for (auto [bits, name] : names) {
    if ((flags & bits) == bits) out.emplace_back(name);
  }
  return out;
}

std::vector<std::string> key_flag_names(uint16_t flags) {
  static constexpr std::pair<uint16_t, const char*> kNames[] = {
      {1, "duplicates"}, {2, "modifiable"}, {4, "binary"},      {8, "null"},
      {16, "segmented"}, {32, "alternate"}, {64, "descending"}, {128, "supplemental"},
      {256, "extended"}, {512, "manual"},   {1024, "no case"}};
  return flag_names(flags, kNames);
}

// File flags; 64 and 128 together are the free space of 30 %.
std::vector<std::string> file_flag_names(uint16_t flags) {
  static constexpr std::pair<uint16_t, const char*> kNames[] = {
      {1, "variable length"},
      {2, "blank truncation"},
      {4, "preallocation"},
      {8, "compression"},
      {16, "key only"},
      {32, "balanced indexes"},
      {256, "reserved duplicate pointers"},
      {1024, "key numbers in the segments"}};
  std::vector<std::string> out = flag_names(flags, kNames);
  switch (flags & 192) {
    case 64:
      out.emplace_back("free space 10 %");
      break;
    case 128:
      out.emplace_back("free space 20 %");
      break;
    case 192:
      out.emplace_back("free space 30 %");
      break;
  }
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out.empty() ? "none" : out;
}

std::string key_flags(uint16_t flags) {
  return joined(key_flag_names(flags));
}

bool open_file(ToolSession& session, const std::string& path, int16_t mode, suite::RecordFile* file,
               GlobalOptions& global) {
  int status = file->open(path, mode, session.settings().call.file_owner_name);
  if (status != 0) {
    global.fail(error_of(path, "cannot be opened", status));
    return false;
  }
  return true;
}

// Opens a data file read-only and reads its stat answer; false, with the
// failure told, when either fails.
bool open_for_reading(ToolSession& session, const std::string& path, suite::RecordFile* file,
                      StatAnswer* spec, GlobalOptions& global) {
  if (!open_file(session, path, VELTRANO_RECMAN_MODE_READ_ONLY, file, global)) return false;
  if (int status = read_stat_answer(*file, spec); status != 0) {
    global.fail(error_of(path, "stat failed", status));
    return false;
  }
  return true;
}

// A data file of one store or the other, as file copy names it:
// "postgresql:PATH" or "lmdb:PATH", or a bare PATH of the installation's own
// store. PATH is a catalogued program's name or a path as the suite writes it.
struct StoreFile {
  suite::StoreKind store;
  std::string given;  // PATH as given, without the store
  std::string path;   // the suite path
};

const char* store_name(suite::StoreKind store) {
  return store == suite::StoreKind::kPostgresql ? "postgresql" : "lmdb";
}

StoreFile store_file(const std::string& text, suite::StoreKind own) {
  for (suite::StoreKind store : {suite::StoreKind::kPostgresql, suite::StoreKind::kLmdb}) {
    const std::string prefix = std::string(store_name(store)) + ":";
    if (text.rfind(prefix, 0) == 0) return {store, text.substr(prefix.size()), ""};
  }
  return {own, text, ""};
}

// Chooses the store of the process's data files: the installation's
// settings give the server's connection and schema whichever store they
// name. REQUIRES: no data file open.
int use_store(const suite::Settings& settings, suite::StoreKind store) {
  return veltrano_recman_use_store(store_name(store), settings.connection.c_str(),
                                   settings.schema.c_str());
}

// "postgresql:DATA\K.DAT" as the operator names it.
std::string shown_name(const StoreFile& f) {
  return fmt::format("{}:{}", store_name(f.store), f.path);
}

// A file of one store or the other, that store the process's for the
// command's calls while this lives. Data files opened meanwhile must be
// closed before it goes (declare it first).
class StoreScope {
 public:
  StoreScope(ToolSession& session, const std::string& text)
      : session_(&session), file_(store_file(text, session.settings().store)) {
    file_.path = suite_path(session, file_.given);
  }
  ~StoreScope() {
    if (switched_) use_store(session_->settings(), session_->settings().store);
  }
  StoreScope(const StoreScope&) = delete;
  StoreScope& operator=(const StoreScope&) = delete;

  // Makes the file's store the process's; false, with the failure told,
  // when it cannot be.
  bool enter(GlobalOptions& global) {
    if (file_.store == session_->settings().store) return true;
    if (int status = use_store(session_->settings(), file_.store); status != 0) {
      global.fail(fmt::format("the {} store cannot be used: status {} {}", store_name(file_.store),
                              status, status_text(status)));
      return false;
    }
    switched_ = true;
    return true;
  }
  const StoreFile& file() const { return file_; }
  bool on_server() const { return file_.store == suite::StoreKind::kPostgresql; }

 private:
  ToolSession* session_;
  StoreFile file_;
  bool switched_ = false;
};

void run_stat(const FileOptions& options, GlobalOptions& global) {
  auto session = global.open_session();
  if (!session) return;
  StoreScope scope(*session, options.path);
  FileLocation location;
  std::string error;
  if (scope.on_server()) {
    // No file of this machine: the server holds the file under its path.
    location.open_path = scope.file().path;
    location.host_path = scope.file().path;
    location.how = "on the server, schema " + session->settings().schema;
  } else if (!locate_data_file(*session, scope.file().given, &location, &error)) {
    return global.fail(error);
  }
  if (!scope.enter(global)) return;
  suite::RecordFile file(session->unit());
  StatAnswer spec;
  if (!open_for_reading(*session, location.open_path, &file, &spec, global)) return;
  os::FileInfo disk;
  if (!scope.on_server()) os::default_env()->file_info(location.host_path, &disk);
  const uint64_t on_disk = disk.allocated;
  struct Segment {
    int key, number;
    std::size_t index;  // in the file spec
  };
  const file_spec::Reader view = spec.view();
  const std::size_t segment_count = view.segment_count(spec.bytes.size());
  std::vector<Segment> segments;
  for (std::size_t k = 0, g = 0; k < view.number_of_keys(); ++k) {
    for (int number = 1; g < segment_count; ++number) {
      segments.push_back({static_cast<int>(k), number, g});
      if ((view.key_flags(g++) & file_spec::key_flag::kSegmented) == 0) break;
    }
  }
  if (options.form == OutputForm::kJson) {
    std::vector<std::string> keys;
    for (int k = 0; k < spec.keys(); ++k) {
      std::vector<std::string> parts;
      for (const Segment& g : segments) {
        if (g.key != k) continue;
        std::vector<std::string> names;
        for (const std::string& name : key_flag_names(view.key_flags(g.index)))
          names.push_back(json_string(name));
        parts.push_back(JsonObject()
                            .number("position", view.position(g.index))
                            .number("length", view.length(g.index))
                            .number("flags", view.key_flags(g.index))
                            .raw("flag_names", json_array(names))
                            .number("values", view.unique_count(g.index))
                            .str());
      }
      keys.push_back(JsonObject().number("key", k).raw("segments", json_array(parts)).str());
    }
    std::vector<std::string> names;
    for (const std::string& name : file_flag_names(spec.file_flags()))
      names.push_back(json_string(name));
    fmt::print("{}\n", JsonObject()
                           .text("file", options.path)
                           .text("found", location.how)
                           .text("path", location.host_path)
                           .text("store", store_name(scope.file().store))
                           .number("size", disk.size)
                           .number("size_on_disk", static_cast<int64_t>(on_disk))
                           .number("record_length", spec.record_length())
                           .number("page_size", spec.page_size())
                           .number("file_flags", spec.file_flags())
                           .raw("file_flag_names", json_array(names))
                           .number("records", spec.records())
                           .raw("keys", json_array(keys))
                           .str());
    return;
  }
  if (options.form == OutputForm::kCsv) {
    fmt::print("{}",
               csv_row({"key", "segment", "position", "length", "flags", "flag_names", "values"}));
    for (const Segment& g : segments)
      fmt::print(
          "{}",
          csv_row({std::to_string(g.key), std::to_string(g.number),
                   std::to_string(view.position(g.index)), std::to_string(view.length(g.index)),
                   std::to_string(view.key_flags(g.index)), key_flags(view.key_flags(g.index)),
                   std::to_string(view.unique_count(g.index))}));
    return;
  }
  fmt::print("file           {} ({}: {})\n", options.path, location.how, location.host_path);
  if (scope.on_server()) {
    fmt::print("size on disk   none here: tables of the server\n");
  } else {
    fmt::print("size on disk   {} bytes (file size {})\n", on_disk, disk.size);
  }
  fmt::print("record length  {}\n", spec.record_length());
  fmt::print("page size      {}\n", spec.page_size());
  fmt::print("file flags     {} ({})\n", spec.file_flags(),
             joined(file_flag_names(spec.file_flags())));
  fmt::print("records        {}\n", spec.records());
  fmt::print("keys           {}\n", spec.keys());
  for (const Segment& g : segments) {
    fmt::print("  key {} segment {}: position {}, length {}, flags {} ({}), {} values\n", g.key,
               g.number, view.position(g.index), view.length(g.index), view.key_flags(g.index),
               key_flags(view.key_flags(g.index)), view.unique_count(g.index));
  }
}

void run_dump(const FileOptions& options, GlobalOptions& global) {
  auto session = global.open_session();
  if (!session) return;
  StoreScope scope(*session, options.path);
  const std::string& path = scope.file().path;
  if (!scope.enter(global)) return;
  suite::RecordFile file(session->unit());
  StatAnswer spec;
  if (!open_for_reading(*session, path, &file, &spec, global)) return;
  // Standard output, a file as often as not: a limit of its size answers an
  // error of the write.
  const os::FileSizeSignalHeld held;
  fmt::print("# veltrano dump of {}: record length {}, {} records, {} form\n", path,
             spec.record_length(), spec.records(), options.hex ? "hex" : "text");
  fmt::print("{}{}\n", kFileSpecTag, hex_encode(spec.bytes));
  // Physical order: every record, those whose key is null (and so in no
  // index) too, and the order in which load inserts them again.
  Bytes data(kBufferSize), key(256);
  int16_t operation = VELTRANO_RECMAN_OP_STEP_FIRST;
  uint32_t written = 0;
  for (;;) {
    uint16_t length = kBufferSize;
    int status = file.call(operation, data.data(), &length, key.data(), 0);
    if (status == VELTRANO_RECMAN_END_OF_FILE) break;
    if (status != 0) return global.fail(error_of(path, "read failed", status));
    fmt::print("{}\n", dump_line(std::span(data.data(), length),
                                 options.hex ? DumpForm::kHex : DumpForm::kText));
    ++written;
    operation = VELTRANO_RECMAN_OP_STEP_NEXT;
  }
  flush_standard_output();
  if (written != spec.records())
    fmt::print(stderr,
               "veltrano: warning: {}: {} records written, the header says {}: the file changed "
               "while it was dumped\n",
               path, written, spec.records());
}

// The dump of a load, read twice: once to check it whole, once to insert.
// Standard input is kept in a temporary file for the second reading, so
// that neither reading holds more than a line in memory.
class DumpSource {
 public:
  bool open(const std::string& name, std::string* error) {
    name_ = name;
    if (name != "-") {
      path_ = name;
      return rewind(error);
    }
    if (!spool_file(&path_)) {
      *error = "standard input cannot be kept for reading twice";
      return false;
    }
    spooled_ = true;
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
    if (spooled_) os::default_env()->remove_file(path_);
  }
  // Starts the reading again from the first line.
  bool rewind(std::string* error) {
    in_.close();
    in_.clear();
    in_.open(os::path_of(path_), std::ios::binary);
    line_ = 0;
    if (!in_) *error = fmt::format("{}: cannot be read", name_);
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
  static bool spool_file(std::string* path) {
    os::Env* env = os::default_env();
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) return false;
    os::OpenOptions options;
    options.access = os::Access::kReadWrite;
    options.creation = os::Creation::kCreateNew;
    options.permissions = os::Permissions::kOwnerOnly;
    for (int attempt = 0; attempt < 16; ++attempt) {
      uint64_t random = 0;
      if (!env->random_bytes(&random, sizeof random).ok()) return false;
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
  bool spooled_ = false;
  std::ifstream in_;
  int line_ = 0;
};

// What the first reading of a dump found.
struct DumpSummary {
  std::optional<Bytes> spec;  // the file spec line, when there is one
  std::size_t records = 0;
  std::size_t shortest = SIZE_MAX, longest = 0;
  int shortest_line = 0, longest_line = 0;
};

// The next record of the dump; false at its end or, with *error set, at a
// malformed line.
bool next_record(DumpSource& source, Bytes* record, Bytes* spec_out, std::string* error) {
  std::string line;
  while (source.next(&line)) {
    if (line.starts_with(kFileSpecTag)) {
      Bytes spec;
      if (!hex_decode(std::string_view(line).substr(std::strlen(kFileSpecTag)), &spec, error)) {
        *error = fmt::format("{}:{}: {}", source.name(), source.line(), *error);
        return false;
      }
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
  error->clear();
  return false;
}

bool summarise(DumpSource& source, DumpSummary* out, std::string* error) {
  DumpSummary summary;
  Bytes record, spec;
  bool spec_seen = false;
  for (;;) {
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

void run_load(const FileOptions& options, GlobalOptions& global) {
  DumpSource source;
  std::string error;
  if (!source.open(options.dump, &error)) return global.fail(error);
  // The first reading checks the whole dump: a bad line makes nothing.
  DumpSummary summary;
  if (!summarise(source, &summary, &error)) return global.fail(error);

  auto session = global.open_session();
  if (!session) return;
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

  const suite::FileShape& shape = target_shape ? *target_shape : *dump_shape;
  // A fixed-length record shorter than the file's is padded with spaces, as
  // a shorter text moves into a field; a variable-length record holds at
  // least the fixed part.
  if (!shape.variable_length() && summary.longest > shape.record_length)
    return global.fail(fmt::format("{}:{}: a record of {} bytes is longer than the file's {}",
                                   options.dump, summary.longest_line, summary.longest,
                                   shape.record_length));
  if (shape.variable_length() && summary.records > 0 && summary.shortest < shape.record_length)
    return global.fail(fmt::format(
        "{}:{}: a record of {} bytes is shorter than the fixed part of the file's records ({})",
        options.dump, summary.shortest_line, summary.shortest, shape.record_length));

  suite::RecordFile file(session->unit());
  if (!target_shape) {
    status = file.create(path, summary.spec->data(), static_cast<uint16_t>(summary.spec->size()));
    if (status != 0) return global.fail(error_of(path, "cannot be created", status));
    fmt::print("{}: created from the dump's file spec\n", path);
  }
  // A replaced file is held exclusively: nobody sees it half emptied.
  status = file.open(path, options.replace ? VELTRANO_RECMAN_MODE_EXCLUSIVE : 0, owner_name);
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
      uint16_t length = kBufferSize;
      status = file.call(VELTRANO_RECMAN_OP_STEP_FIRST, data.data(), &length, key.data(), 0);
      if (status == VELTRANO_RECMAN_END_OF_FILE) break;
      if (status == 0)
        status = file.call(VELTRANO_RECMAN_OP_DELETE, data.data(), &length, key.data(), 0);
      if (status != 0)
        return global.fail(fmt::format("{}: emptying failed after {} records: status {} {}", path,
                                       removed, status, status_text(status)));
      ++removed;
    }
    if (removed > 0) fmt::print("{}: {} records removed\n", path, removed);
  }

  if (!source.rewind(&error)) return global.fail(error);
  ProgressBar progress("loading", summary.records);
  std::size_t loaded = 0;
  Bytes record;
  while (next_record(source, &record, nullptr, &error)) {
    if (!shape.variable_length()) record.resize(shape.record_length, ' ');
    uint16_t length = static_cast<uint16_t>(record.size());
    status = file.call(VELTRANO_RECMAN_OP_INSERT, record.data(), &length, key.data(), 0);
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

// Who may use a file without its owner's name. The owner is told by a name
// that is not the owner's (an open with a name is refused only by a file
// with another owner); an open without a name succeeds on such a file when
// it may be read without it.
enum class OwnerAccess { kNoOwner, kReadOnly, kNone };

OwnerAccess owner_access(ToolSession& session, const std::string& path) {
  const std::string& owner = session.settings().call.file_owner_name;
  suite::RecordFile probe(session.unit());
  if (probe.open(path, VELTRANO_RECMAN_MODE_READ_ONLY, owner == "~" ? "!" : "~") == 0)
    return OwnerAccess::kNoOwner;
  if (probe.open(path, VELTRANO_RECMAN_MODE_READ_ONLY, "") == 0) return OwnerAccess::kReadOnly;
  return OwnerAccess::kNone;
}

void run_copy(const std::string& from_text, const std::string& to_text, GlobalOptions& global) {
  auto session = global.open_session();
  if (!session) return;
  const suite::Settings& settings = session->settings();
  StoreFile from = store_file(from_text, settings.store);
  StoreFile to = store_file(to_text, settings.store);
  // Program names through the installation's catalogue, on its own store.
  from.path = suite_path(*session, from.given);
  to.path = suite_path(*session, to.given);
  if (from.store == to.store && from.path == to.path)
    return global.fail(fmt::format("{} and {} are one file; nothing copied", from_text, to_text));
  const std::string& owner_name = settings.call.file_owner_name;
  // Whatever happens, the installation's store is the process's again.
  struct Restore {
    const suite::Settings& settings;
    ~Restore() { use_store(settings, settings.store); }
  } restore{settings};
  auto switch_to = [&](const StoreFile& f) {
    if (int status = use_store(settings, f.store); status != 0) {
      global.fail(fmt::format("the {} store cannot be used: status {} {}", store_name(f.store),
                              status, status_text(status)));
      return false;
    }
    return true;
  };

  // The source's file spec, record count and owner.
  if (!switch_to(from)) return;
  StatAnswer stat;
  OwnerAccess access;
  {
    suite::RecordFile source(session->unit());
    if (!open_for_reading(*session, from.path, &source, &stat, global)) return;
    access = owner_name.empty() ? OwnerAccess::kNoOwner : owner_access(*session, from.path);
  }
  Bytes spec = stat.bytes;
  clear_counts(&spec);

  // A target that is there is never written into.
  if (!switch_to(to)) return;
  {
    suite::RecordFile target(session->unit());
    const int status = target.open(to.path, VELTRANO_RECMAN_MODE_READ_ONLY, owner_name);
    if (status != VELTRANO_RECMAN_FILE_NOT_FOUND)
      return global.fail(status == 0
                             ? fmt::format("{} is there already; nothing copied", shown_name(to))
                             : error_of(shown_name(to), "is there or cannot be made", status));
    if (int made = target.create(to.path, spec.data(), static_cast<uint16_t>(spec.size()));
        made != 0)
      return global.fail(error_of(shown_name(to), "cannot be created", made));
    if (access != OwnerAccess::kNoOwner) {
      if (!open_file(*session, to.path, 0, &target, global)) return;
      Bytes name(owner_name.begin(), owner_name.end());
      name.resize(9, ' ');
      Bytes again = name;
      uint16_t length = static_cast<uint16_t>(name.size());
      const int16_t mode = access == OwnerAccess::kReadOnly ? 1 : 0;
      if (int status =
              target.call(VELTRANO_RECMAN_OP_SET_OWNER, name.data(), &length, again.data(), mode);
          status != 0)
        return global.fail(error_of(shown_name(to), "its owner cannot be set", status));
    }
  }

  // Batches in physical order: a store serves the process only while no
  // file of the other is open, so each side opens its file for a batch and
  // the source takes up again at the last record's address.
  constexpr std::size_t kBatch = 1024;
  ProgressBar progress("copying", stat.records());
  std::vector<Bytes> batch;
  Bytes data(kBufferSize), key(256);
  char address[4] = {};
  bool started = false, done = false;
  std::size_t copied = 0;
  auto failed = [&](const StoreFile& f, const char* what, int status) {
    progress.finish();
    global.fail(fmt::format("{}: {}: status {} {} ({} records copied to {} stay there)",
                            shown_name(f), what, status, status_text(status), copied,
                            shown_name(to)));
  };
  while (!done) {
    batch.clear();
    if (!switch_to(from)) return;
    {
      suite::RecordFile source(session->unit());
      if (!open_file(*session, from.path, VELTRANO_RECMAN_MODE_READ_ONLY, &source, global)) return;
      int status = 0;
      uint16_t length = kBufferSize;
      if (started) {
        std::memcpy(data.data(), address, 4);
        status = source.call(VELTRANO_RECMAN_OP_GET_DIRECT, data.data(), &length, key.data(), 0);
        if (status != 0) return failed(from, "cannot take up where the copy was", status);
      }
      while (batch.size() < kBatch) {
        length = kBufferSize;
        status = source.call(started ? VELTRANO_RECMAN_OP_STEP_NEXT : VELTRANO_RECMAN_OP_STEP_FIRST,
                             data.data(), &length, key.data(), 0);
        if (status == VELTRANO_RECMAN_END_OF_FILE) {
          done = true;
          break;
        }
        if (status != 0) return failed(from, "a record cannot be read", status);
        started = true;
        batch.emplace_back(data.begin(), data.begin() + length);
      }
      if (!batch.empty()) {
        length = 4;
        status = source.call(VELTRANO_RECMAN_OP_GET_POSITION, address, &length, key.data(), 0);
        if (status != 0) return failed(from, "its place cannot be read", status);
      }
    }
    if (batch.empty()) break;
    if (!switch_to(to)) return;
    suite::RecordFile target(session->unit());
    if (!open_file(*session, to.path, 0, &target, global)) return;
    for (Bytes& record : batch) {
      uint16_t length = static_cast<uint16_t>(record.size());
      if (int status =
              target.call(VELTRANO_RECMAN_OP_INSERT, record.data(), &length, key.data(), 0);
          status != 0)
        return failed(to, "a record cannot be inserted", status);
      progress.update(++copied);
    }
  }
  progress.finish();
  // The new file as its store keeps it: every record inserted is there.
  if (!switch_to(to)) return;
  {
    suite::RecordFile target(session->unit());
    StatAnswer copy;
    if (!open_for_reading(*session, to.path, &target, &copy, global)) return;
    if (copy.records() != copied)
      return global.fail(
          fmt::format("{}: holds {} records of the {} copied into it; the copy is not whole",
                      shown_name(to), copy.records(), copied));
  }
  fmt::print("{}: {} records copied to {}\n", shown_name(from), copied, shown_name(to));
}

}  // namespace

void add_file_command(CLI::App& app, GlobalOptions& global) {
  CLI::App* file = app.add_subcommand(
      "file",
      "Look into a data file of the record manager. PATH is a path as the suite writes it "
      "(\"DATA\\KOVIA03.DAT\") or a catalogued program's name (KOVIA03).");
  file->require_subcommand(1);

  auto stat_options = std::make_shared<FileOptions>();
  CLI::App* stat = file->add_subcommand("stat", "Show the file's key structure and record count");
  stat->add_option("PATH", stat_options->path,
                   "Data file: a file of the current directory, a catalogued program's name, or "
                   "a path as the suite writes it")
      ->required();
  add_format_option(*stat, &stat_options->form, true);
  stat->callback([stat_options, &global] { run_stat(*stat_options, global); });

  auto dump_options = std::make_shared<FileOptions>();
  CLI::App* dump = file->add_subcommand(
      "dump",
      "Write every record of the file to standard output in physical order (those with a "
      "null key too), one a line, as quoted text (escapes \\\\ \\\" \\xHH) or as hex; "
      "the header keeps the file's file spec so that load can make the file again");
  dump->add_option("PATH", dump_options->path, "Data file or program name")->required();
  dump->add_flag("--hex", dump_options->hex, "Records as hex digits instead of text");
  dump->callback([dump_options, &global] { run_dump(*dump_options, global); });

  auto load_options = std::make_shared<FileOptions>();
  CLI::App* load = file->add_subcommand(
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

  auto copy_from = std::make_shared<std::string>(), copy_to = std::make_shared<std::string>();
  CLI::App* copy = file->add_subcommand(
      "copy",
      "Copy a data file into a new one, on the installation's store or the other: records in "
      "physical order (those with a null key too), the file spec and the owner (with who may "
      "read without the name) as they are; a progress bar shows on large files. A target that "
      "is there is refused. Name a file of the other store as lmdb:PATH (a file of this "
      "machine) or postgresql:PATH (tables of the server that the settings' [record_manager] "
      "connection and schema name), so an installation moves between the stores: "
      "veltrano file copy KOVIA02 postgresql:KOVIA02");
  copy->add_option("FROM", *copy_from, "The file to copy: PATH, lmdb:PATH or postgresql:PATH")
      ->required();
  copy->add_option("TO", *copy_to, "The new file: PATH, lmdb:PATH or postgresql:PATH")->required();
  copy->callback([copy_from, copy_to, &global] { run_copy(*copy_from, *copy_to, global); });

  add_file_check_command(*file, global);
}

}  // namespace veltrano::cli
