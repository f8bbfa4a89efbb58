// veltrano file stat PATH: a data file's key structure and record count, with
// where the file is (file_store.h names PATH) and its size on disk.
#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/file_location.h"
#include "cli/file_store.h"
#include "cli/output_format.h"
#include "cli/tool_session.h"
#include "platform/os/env.h"
#include "suite/btrv_handle.h"
#include "veltrano/file_spec.h"

namespace veltrano::cli {

namespace {

struct StatOptions {
  std::string path;
  OutputForm form = OutputForm::kText;
};

// The names of the bits set in flags, from a table of (bit, name).
std::vector<std::string> flag_names(uint16_t flags,
                                    std::span<const std::pair<uint16_t, const char*>> names) {
  std::vector<std::string> out;
  for (auto [bits, name] : names) {
    // An entry counts only when all its bits are set, and the names come out in table order.
    if ((flags & bits) == bits) out.emplace_back(name);
  }
  return out;
}

// Flags 274, which are 256 + 16 + 2, give modifiable, segmented and extended. A bit without an
// entry in the table adds no name.
std::vector<std::string> key_flag_names(uint16_t flags) {
  static constexpr std::pair<uint16_t, const char*> kNames[] = {
      {1, "duplicates"}, {2, "modifiable"}, {4, "binary"},      {8, "null"},
      {16, "segmented"}, {32, "alternate"}, {64, "descending"}, {128, "supplemental"},
      {256, "extended"}, {512, "manual"},   {1024, "no case"}};
  return flag_names(flags, kNames);
}

// File flags; 64 and 128 together are the free space of 30 %.
std::vector<std::string> file_flag_names(uint16_t flags) {
  // Bits 64 and 128 are left out of this table because the switch below reads them together as one
  // value.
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
  // 192 is 64 + 128, the mask of both bits. Flags 193 thus give "variable length" and "free space
  // 30 %"; with neither bit set nothing is added.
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
  // An empty list becomes a word, so that the brackets of the text form and the field of the CSV
  // form are not left blank.
  return out.empty() ? "none" : out;
}

std::string key_flags(uint16_t flags) {
  return joined(key_flag_names(flags));
}

// Opens the file, gathers its spec and a flat list of segments, then writes one of three forms
// from them. JSON and CSV return early, and the text form is what remains.
void run_stat(const StatOptions& options, GlobalOptions& global) {
  auto session = global.open_session();
  if (!session) return;
  StoreScope scope(*session, options.path);
  FileLocation location;
  std::string error;
  // locate_data_file reads the catalogue, so it runs before scope.enter moves the record manager
  // to the file's store. It gets the text without a store prefix and does its own search, current
  // directory first.
  if (scope.on_server()) {
    // No file of this machine: the server holds the file under its path.
    location.open_path = scope.file().path;
    location.host_path = scope.file().path;
    location.how = "on the server, schema " + session->settings().schema;
  } else if (!locate_data_file(*session, scope.file().given, &location, &error)) {
    return global.fail(error);
  }
  if (!scope.enter(global)) return;
  suite::BtrvHandle file(session->unit());
  StatAnswer spec;
  if (!open_for_reading(*session, location.open_path, &file, &spec, global)) return;
  os::FileInfo disk;
  // A file on the server has no path on this machine to ask about, so disk keeps its initial
  // values there.
  if (!scope.on_server()) session->env().file_info(location.host_path, &disk);
  // The space allocated can differ from the file's size, for instance when the file has holes, so
  // both are shown.
  const uint64_t on_disk = disk.allocated;
  // key counts from 0, number counts from 1 within its key, and index runs through the segments of
  // the whole file.
  struct Segment {
    int key, number;
    std::size_t index;  // in the file spec
  };
  // Reads out of spec's own bytes, so spec must stay in place and unchanged for as long as view is
  // used.
  const file_spec::Reader view = spec.view();
  const std::size_t segment_count = view.segment_count(spec.bytes.size());
  std::vector<Segment> segments;
  // g is not reset between keys, because the segments of all keys lie in one row. A segment marked
  // kSegmented is followed by another of the same key, and the first without the mark ends the
  // key. With three segments, two keys and the mark on the first alone, the list is key 0 segment
  // 1, key 0 segment 2, key 1 segment 1.
  for (std::size_t k = 0, g = 0; k < view.number_of_keys(); ++k) {
    // The bound on g keeps a mark on the last segment from carrying the reading past the spec.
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
        // json_array takes elements that are JSON already, so names are quoted here, while the
        // finished objects in parts go in as they are.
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
    // The key number is repeated on each row, so a row can be read alone. Values of the whole
    // file, such as its record count, appear in the JSON and text forms only.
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

}  // namespace

void add_file_stat_command(CLI::App& file, GlobalOptions& global) {
  // Shared with the callback, which runs once the command line is parsed, after this function has
  // returned.
  auto stat_options = std::make_shared<StatOptions>();
  CLI::App* stat = file.add_subcommand("stat", "Show the file's key structure and record count");
  stat->add_option("PATH", stat_options->path,
                   "Data file: a file of the current directory, a catalogued program's name, or "
                   "a path as the suite writes it")
      ->required();
  add_format_option(*stat, &stat_options->form, true);
  stat->callback([stat_options, &global] { run_stat(*stat_options, global); });
}

}  // namespace veltrano::cli
