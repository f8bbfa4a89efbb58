// veltrano file dump PATH: every record of a data file (file_store.h names
// PATH) to standard output, which main checks at its close (process_io.h).
#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <span>

#include "cli/commands.h"
#include "cli/file_dump.h"
#include "cli/file_store.h"
#include "cli/process_io.h"
#include "cli/tool_session.h"
#include "platform/os/file_size_signal.h"
#include "suite/btrv_handle.h"
#include "veltrano/recman.h"

namespace veltrano::cli {

namespace {

struct DumpOptions {
  std::string path;
  bool hex = false;
};

void run_dump(const DumpOptions& options, GlobalOptions& global) {
  auto session = global.open_session();
  if (!session) return;
  StoreScope scope(*session, options.path);
  const std::string& path = scope.file().path;
  if (!scope.enter(global)) return;
  suite::BtrvHandle file(session->unit());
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
    int status = file.call(operation, data.data(), &length, key.data(), 0).code();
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

}  // namespace

void add_file_dump_command(CLI::App& file, GlobalOptions& global) {
  auto dump_options = std::make_shared<DumpOptions>();
  CLI::App* dump = file.add_subcommand(
      "dump",
      "Write every record of the file to standard output in physical order (those with a "
      "null key too), one a line, as quoted text (escapes \\\\ \\\" \\xHH) or as hex; "
      "the header keeps the file's file spec so that load can make the file again");
  dump->add_option("PATH", dump_options->path, "Data file or program name")->required();
  dump->add_flag("--hex", dump_options->hex, "Records as hex digits instead of text");
  dump->callback([dump_options, &global] { run_dump(*dump_options, global); });
}

}  // namespace veltrano::cli
