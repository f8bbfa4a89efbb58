// veltrano call PROGRAM OPERATION [options]: one call, in a run unit of its
// own, and everything that came back.
#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "cli/call_report.h"
#include "cli/commands.h"
#include "cli/expected_statuses.h"
#include "cli/tool_session.h"

namespace veltrano::cli {

namespace {

struct CallOptions {
  std::string program, operation;
  std::string record_text, record_hex, record_file;
  std::string key_text, key_hex;
  std::string key_number, open_mode;
  std::string expect;
};

bool read_bytes(const std::string& file, Bytes* out, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = fmt::format("{}: cannot be read", file);
    return false;
  }
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void run_call(CLI::App& command, const CallOptions& options, GlobalOptions& global) {
  RequestFields fields;
  fields.program = options.program;
  fields.operation = options.operation;
  std::string error;
  Bytes bytes;
  if (command.count("--record")) {
    if (!unescape_text(options.record_text, &bytes, &error))
      return global.fail("--record: " + error);
    fields.record = bytes;
  } else if (command.count("--record-hex")) {
    if (!hex_decode(options.record_hex, &bytes, &error))
      return global.fail("--record-hex: " + error);
    fields.record = bytes;
  } else if (command.count("--record-file")) {
    if (!read_bytes(options.record_file, &bytes, &error)) return global.fail(error);
    fields.record = bytes;
  }
  if (command.count("--key")) {
    if (!unescape_text(options.key_text, &bytes, &error)) return global.fail("--key: " + error);
    fields.key = bytes;
  } else if (command.count("--key-hex")) {
    if (!hex_decode(options.key_hex, &bytes, &error)) return global.fail("--key-hex: " + error);
    fields.key = bytes;
  }
  if (command.count("--key-number")) fields.key_number = options.key_number;
  if (command.count("--open-mode")) fields.open_mode = options.open_mode;
  CallRequest request;
  if (!build_request(fields, &request, &error)) return global.fail(error);
  ExpectedStatuses expected = only_success();
  if (command.count("--expect") && !parse_expected_statuses(options.expect, &expected, &error))
    return global.fail("--expect: " + error);

  auto session = global.open_session();
  if (!session) return;
  CallResult result;
  if (!session->call(request, &result, &error)) return global.fail(error);
  fmt::print("{}", call_report(request, result, status_text));
  std::fflush(stdout);
  if (result.log_records_lost > 0) {
    global.fail("the call's operation log record was lost (the error log says why)");
    global.exit_code = 2;
    return;
  }
  if (!expected.contains(result.status_number)) global.exit_code = 2;
}

}  // namespace

void add_call_command(CLI::App& app, GlobalOptions& global) {
  auto options = std::make_shared<CallOptions>();
  CLI::App* call = app.add_subcommand(
      "call",
      "Call one program by name, in a run unit of its own, and show what came back: the status "
      "with its meaning, the record as text and hex, the returned fields and the operation log "
      "record. Exit code 2 when the status is not one expected (by default any but 0) or the "
      "call's operation log record was lost.");
  call->add_option("PROGRAM", options->program, "KOVIA01 to KOVIA06")->required();
  call->add_option("OPERATION", options->operation,
                   "Operation number (\"5\", \"00005\") or name: close insert update delete "
                   "get-equal get-next get-previous get-greater get-greater-or-equal get-less "
                   "get-less-or-equal get-first get-last unlock")
      ->required();
  auto* record_group = call->add_option_group("record", "The record buffer (default spaces)");
  record_group
      ->add_option("--record", options->record_text,
                   "Record as text, padded with spaces; escapes \\\\ \\\" \\xHH")
      ->option_text("TEXT");
  record_group->add_option("--record-hex", options->record_hex, "Record as hex digits")
      ->option_text("HEX");
  record_group->add_option("--record-file", options->record_file, "Record read from a file")
      ->option_text("FILE")
      ->check(CLI::ExistingFile);
  record_group->require_option(0, 1);
  auto* key_group = call->add_option_group("key", "The separate key buffer of KOVIA01 and KOVIA02");
  key_group->add_option("--key", options->key_text, "Key buffer as text (the key-1 form)")
      ->option_text("TEXT");
  key_group->add_option("--key-hex", options->key_hex, "Key buffer as hex digits")
      ->option_text("HEX");
  key_group->require_option(0, 1);
  call->add_option("--key-number", options->key_number,
                   "Key number, up to four digits (default 0; 1 selects the key-1 form)")
      ->option_text("N");
  call->add_option("--open-mode", options->open_mode,
                   "Open mode used if the call opens the file: -2 (or 00r) read-only, 0 normal "
                   "(default)")
      ->option_text("N");
  call->add_option("--expect", options->expect,
                   "Statuses that count as fine, separated by commas (default 0): 0,4,9")
      ->option_text("LIST");
  call->callback([call, options, &global] { run_call(*call, *options, global); });
}

}  // namespace veltrano::cli
