// veltrano file stat|dump|load PATH: a data file of the record manager.
//
// PATH is a path as the suite writes it ("DATA\KOVIA03.DAT", under the data
// root), or the name of a catalogued program, which stands for its file.
#include <fmt/format.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>

#include "cli/commands.h"
#include "cli/file_dump.h"
#include "cli/progress_bar.h"
#include "cli/tool_session.h"
#include "platform/suite/catalogue.h"
#include "platform/suite/record_file.h"

namespace veltrano::cli {

namespace {

constexpr int16_t kInsert = 2, kGetNext = 6, kGetFirst = 12, kStat = 15;
constexpr int16_t kReadOnly = -2;
constexpr uint16_t kBufferSize = 16384;
constexpr const char* kFileSpecTag = "#! filespec ";

struct FileOptions {
  std::string path;
  bool hex = false;
  std::string dump;  // load: the dump file, "-" for standard input
};

uint16_t u16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t u32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}

// The suite path of PATH: a catalogued program's path A, or PATH itself.
std::string suite_path(ToolSession& session, const std::string& path) {
  if (path.empty() || path.size() > 8) return path;
  std::string name(path);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  suite::Catalogue catalogue(session.unit(), session.settings());
  suite::CatalogueEntry::Record record;
  record.fill(' ');
  std::copy(name.begin(), name.end(), record.begin());
  if (catalogue.get(record.data()) != 0) return path;
  return suite::CatalogueEntry::from_record(record.data()).path_a;
}

std::string error_of(const std::string& path, const std::string& what, int status) {
  return fmt::format("{}: {}: status {} {}", path, what, status, status_text(status));
}

// The stat answer: the file spec with the record count.
struct StatAnswer {
  Bytes bytes;
  uint16_t record_length() const { return u16(&bytes[0]); }
  uint16_t page_size() const { return u16(&bytes[2]); }
  int keys() const { return bytes[4]; }
  uint32_t records() const { return u32(&bytes[6]); }
  uint16_t file_flags() const { return u16(&bytes[10]); }
};

int read_stat_answer(suite::RecordFile& file, StatAnswer* out) {
  Bytes data(kBufferSize, 0);
  Bytes key(256, 0);
  uint16_t length = kBufferSize;
  int status = file.call(kStat, data.data(), &length, key.data(), 0);
  if (status != 0) return status;
  // The header and the segments of every key: a segment flagged 16 is
  // followed by another of the same key.
  std::size_t size = 16;
  for (int k = 0; k < data[4] && size + 16 <= length; ++k) {
    while (size + 16 <= length) {
      uint16_t flags = u16(&data[size + 4]);
      size += 16;
      if ((flags & 16) == 0) break;
    }
  }
  data.resize(size);
  out->bytes = std::move(data);
  return 0;
}

std::string key_flags(uint16_t flags) {
  static constexpr std::pair<uint16_t, const char*> kNames[] = {
      {1, "duplicates"}, {2, "modifiable"}, {4, "binary"},      {8, "null"},
      {16, "segmented"}, {32, "alternate"}, {64, "descending"}, {128, "supplemental"},
      {256, "extended"}, {512, "manual"},   {1024, "no case"}};
  std::string out;
  for (auto [bit, name] : kNames) {
    if (flags & bit) out += (out.empty() ? "" : ", ") + std::string(name);
  }
  return out.empty() ? "none" : out;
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
  if (!open_file(session, path, kReadOnly, file, global)) return false;
  if (int status = read_stat_answer(*file, spec); status != 0) {
    global.fail(error_of(path, "stat failed", status));
    return false;
  }
  return true;
}

void run_stat(const FileOptions& options, GlobalOptions& global) {
  auto session = global.open_session();
  if (!session) return;
  const std::string path = suite_path(*session, options.path);
  suite::RecordFile file(session->unit());
  StatAnswer spec;
  if (!open_for_reading(*session, path, &file, &spec, global)) return;
  fmt::print("file           {}\n", path);
  fmt::print("record length  {}\n", spec.record_length());
  fmt::print("page size      {}\n", spec.page_size());
  fmt::print("file flags     {}\n", spec.file_flags());
  fmt::print("records        {}\n", spec.records());
  fmt::print("keys           {}\n", spec.keys());
  std::size_t at = 16;
  for (int k = 0; k < spec.keys(); ++k) {
    int segment = 1;
    while (at + 16 <= spec.bytes.size()) {
      const unsigned char* s = &spec.bytes[at];
      fmt::print("  key {} segment {}: position {}, length {}, flags {} ({}), {} values\n", k,
                 segment++, u16(s), u16(s + 2), u16(s + 4), key_flags(u16(s + 4)), u32(s + 6));
      at += 16;
      if ((u16(s + 4) & 16) == 0) break;
    }
  }
}

void run_dump(const FileOptions& options, GlobalOptions& global) {
  auto session = global.open_session();
  if (!session) return;
  const std::string path = suite_path(*session, options.path);
  suite::RecordFile file(session->unit());
  StatAnswer spec;
  if (!open_for_reading(*session, path, &file, &spec, global)) return;
  fmt::print("# veltrano dump of {}: record length {}, {} records, {} form\n", path,
             spec.record_length(), spec.records(), options.hex ? "hex" : "text");
  fmt::print("{}{}\n", kFileSpecTag, hex_encode(spec.bytes));
  Bytes data(kBufferSize), key(256);
  int16_t operation = kGetFirst;
  for (;;) {
    uint16_t length = kBufferSize;
    int status = file.call(operation, data.data(), &length, key.data(), 0);
    if (status == 9) break;
    if (status != 0) return global.fail(error_of(path, "read failed", status));
    fmt::print("{}\n", dump_line(std::span(data.data(), length),
                                 options.hex ? DumpForm::kHex : DumpForm::kText));
    operation = kGetNext;
  }
}

void run_load(const FileOptions& options, GlobalOptions& global) {
  std::ifstream dump_file;
  std::istream* in = &std::cin;
  if (options.dump != "-") {
    dump_file.open(options.dump, std::ios::binary);
    if (!dump_file) return global.fail(fmt::format("{}: cannot be read", options.dump));
    in = &dump_file;
  }
  // Read and check the whole dump first, so that a bad line loads nothing.
  std::vector<Bytes> records;
  std::vector<int> record_lines;
  Bytes spec;
  std::string line, error;
  for (int number = 1; std::getline(*in, line); ++number) {
    if (line.starts_with(kFileSpecTag)) {
      if (!hex_decode(std::string_view(line).substr(std::strlen(kFileSpecTag)), &spec, &error))
        return global.fail(fmt::format("{}:{}: {}", options.dump, number, error));
      continue;
    }
    std::optional<Bytes> record;
    if (!parse_dump_line(line, &record, &error))
      return global.fail(fmt::format("{}:{}: {}", options.dump, number, error));
    if (record) {
      records.push_back(std::move(*record));
      record_lines.push_back(number);
    }
  }

  auto session = global.open_session();
  if (!session) return;
  const std::string path = suite_path(*session, options.path);
  suite::RecordFile file(session->unit());
  int status = file.open(path, 0, session->settings().call.file_owner_name);
  if (status == 12 && spec.size() >= 16) {
    // A file that is not there yet is made as the dump describes it; the
    // counts of the stat answer are not part of a file spec.
    std::memset(&spec[6], 0, 4);
    for (std::size_t at = 16; at + 16 <= spec.size(); at += 16) std::memset(&spec[at + 6], 0, 4);
    uint16_t length = static_cast<uint16_t>(spec.size());
    status = file.create(path, spec.data(), length);
    if (status != 0) return global.fail(error_of(path, "cannot be created", status));
    fmt::print("{}: created from the dump's file spec\n", path);
    status = file.open(path, 0, session->settings().call.file_owner_name);
  }
  if (status != 0) return global.fail(error_of(path, "cannot be opened", status));
  // Records are padded with spaces to the file's record length, as a
  // shorter text moves into a field; a longer one loads nothing.
  StatAnswer stat;
  if (status = read_stat_answer(file, &stat); status != 0)
    return global.fail(error_of(path, "stat failed", status));
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].size() > stat.record_length())
      return global.fail(fmt::format("{}:{}: a record of {} bytes is longer than the file's {}",
                                     options.dump, record_lines[i], records[i].size(),
                                     stat.record_length()));
    records[i].resize(stat.record_length(), ' ');
  }

  ProgressBar progress("loading", records.size());
  Bytes key(256);
  std::size_t loaded = 0;
  for (Bytes& record : records) {
    uint16_t length = static_cast<uint16_t>(record.size());
    status = file.call(kInsert, record.data(), &length, key.data(), 0);
    if (status != 0) {
      progress.finish();
      return global.fail(fmt::format(
          "{}:{}: insert into {} failed: status {} {} ({} records loaded before it stay)",
          options.dump, record_lines[loaded], path, status, status_text(status), loaded));
    }
    progress.update(++loaded);
  }
  progress.finish();
  fmt::print("{}: {} records loaded\n", path, loaded);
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
  stat->add_option("PATH", stat_options->path, "Data file or program name")->required();
  stat->callback([stat_options, &global] { run_stat(*stat_options, global); });

  auto dump_options = std::make_shared<FileOptions>();
  CLI::App* dump = file->add_subcommand(
      "dump",
      "Write the file's records to standard output in key order, one a line, as quoted "
      "text (escapes \\\\ \\\" \\xHH) or as hex; the header keeps the file's "
      "file spec so that load can make the file again");
  dump->add_option("PATH", dump_options->path, "Data file or program name")->required();
  dump->add_flag("--hex", dump_options->hex, "Records as hex digits instead of text");
  dump->callback([dump_options, &global] { run_dump(*dump_options, global); });

  auto load_options = std::make_shared<FileOptions>();
  CLI::App* load = file->add_subcommand(
      "load",
      "Insert the records of a dump into the file, making the file from the dump's "
      "file spec when it is not there; the whole dump is checked first; a progress "
      "bar shows on large dumps");
  load->add_option("PATH", load_options->path, "Data file or program name")->required();
  load->add_option("DUMP", load_options->dump, "Dump file, or - for standard input")->required();
  load->callback([load_options, &global] { run_load(*load_options, global); });
}

}  // namespace veltrano::cli
