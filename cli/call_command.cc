// veltrano call PROGRAM OPERATION [options]: one call, in a run unit of its
// own, and everything that came back.
#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "cli/call_report.h"
#include "cli/commands.h"
#include "cli/expected_statuses.h"
#include "cli/operation_names.h"
#include "cli/process_io.h"
#include "cli/program_table.h"
#include "cli/tool_session.h"
#include "module/layouts/digit_field.h"
#include "suite/catalogue.h"

namespace veltrano::cli {

namespace {

// These two operations depend on a position left by an earlier call. They are named here only to
// print a note about that.
constexpr int kGetNext = 6, kGetPrevious = 7;

// Filled by the command line parser and read when the callback runs. An empty string doesn't tell
// whether an option was given, so run_call asks command.count for that. The two lengths use -1 for
// "not given", which leaves 0 free as a real value.
struct CallOptions {
  std::string program, operation;
  std::string record_text, record_hex, record_file;
  std::string key_text, key_hex;
  std::string key_number, open_mode;
  std::string expect;
  OutputForm form = OutputForm::kText;
  // KOVIR01 only.
  std::string path;
  int record_length = -1, page_size = -1;
};

// Text typed for a buffer, converted as the terminal asks, then unescaped.
bool typed_bytes(const std::string& option, const std::string& typed, const TextForm& form,
                 Bytes* out, std::string* error) {
  std::string converted, why;
  // The order matters: the terminal's encoding is converted first, and escapes are resolved on the
  // converted text. An escape such as \xE9 therefore names a byte of the buffer itself and isn't
  // converted again.
  if (!form.input(typed, &converted, &why) || !unescape_text(converted, out, &why)) {
    *error = option + ": " + why;
    return false;
  }
  return true;
}

// veltrano call KOVIR01 PROGRAM: KOVIR01 creates PROGRAM's missing file.
void run_creation(CLI::App& command, const CallOptions& options, GlobalOptions& global) {
  // For KOVIR01 the OPERATION argument carries a program name, not an operation.
  const ProgramInfo* program = find_program(options.operation);
  if (program == nullptr)
    return global.fail(fmt::format("KOVIR01 creates the file of one of {}: '{}' is none of them",
                                   program_range(), options.operation));
  if (options.path.size() > ToolSession::creation_path_width())
    return global.fail(
        fmt::format("--path: at most {} characters", ToolSession::creation_path_width()));
  ExpectedStatuses expected = only_success();
  std::string error;
  if (command.count("--expect") && !parse_expected_statuses(options.expect, &expected, &error))
    return global.fail("--expect: " + error);
  auto session = global.open_session();
  if (!session) return;
  // What the program's first call would hand over: its catalogue entry.
  ToolSession::CreationCall request{std::string(program->name), std::string(program->data_file),
                                    static_cast<uint16_t>(program->record_length),
                                    static_cast<uint16_t>(program->page_size)};
  // The request starts with the values of the built-in program table. A catalogue entry, when one
  // is read, replaces path, record length and page size together; any other outcome of the read
  // leaves the table's values standing.
  suite::Catalogue catalogue(session->unit(), session->settings());
  suite::CatalogueEntry::Record record;
  // The record is both key and result: the program's name goes in at the front, padded with
  // spaces, and the read fills in the rest of the same buffer.
  record.fill(' ');
  std::copy(program->name.begin(), program->name.end(), record.begin());
  if (catalogue.read(record.data()) == 0) {
    const suite::CatalogueEntry entry = suite::CatalogueEntry::from_record(record.data());
    request.path = entry.path_a;
    request.record_length = entry.record_length;
    request.page_size = entry.page_size;
  }
  // The options are applied last, so they win over the catalogue, which wins over the table. Each
  // works alone: with only --page-size given, path and record length still come from the catalogue
  // or the table.
  if (!options.path.empty()) request.path = options.path;
  // The test is >= 0 and not > 0 so that a typed 0 is passed on. The parser's range check keeps
  // the value within 65535, so the cast loses nothing.
  if (options.record_length >= 0)
    request.record_length = static_cast<uint16_t>(options.record_length);
  if (options.page_size >= 0) request.page_size = static_cast<uint16_t>(options.page_size);
  const ToolSession::CreationResult result = session->create_file(request);
  // The two-character result is compared as a number, so "09" is 9 and --expect 9 makes it count
  // as fine.
  const int result_number =
      static_cast<int>(layouts::DigitFieldReader<2>(result.result.data()).get());
  // A lost log record spoils the call even when the result itself was expected.
  const bool fine = expected.contains(result_number) && result.log_records_lost == 0;
  const std::string meaning =
      result.result == "00" ? "created, or nothing to create"
      : result.result == "09"
          ? "not created: the record manager refused, or a file of other keys is there"
          : "an unknown result";
  const bool utf8 = global.text_form().utf8;
  if (options.form == OutputForm::kJson) {
    JsonObject json;
    json.text("program", "KOVIR01")
        .text("program_id", request.program_id)
        .raw("path", json_latin1(bytes_of(request.path)))
        .number("record_length", request.record_length)
        .number("page_size", request.page_size)
        .text("result", result.result)
        .text("meaning", meaning)
        .boolean("expected", expected.contains(result_number))
        .raw("log_record", result.log_record ? log_record_json(*result.log_record) : "null");
    fmt::print("{}\n", json.str());
  } else {
    fmt::print("call        KOVIR01 for {}: path \"{}\", record length {}, page size {}\n",
               request.program_id, escape_text(bytes_of(request.path), utf8), request.record_length,
               request.page_size);
    fmt::print("result      {} {}\n", result.result, meaning);
    if (result.log_record) {
      fmt::print("operation log record\n{}", describe_log_record(*result.log_record, utf8));
    } else {
      fmt::print("operation log record: none found\n");
    }
  }
  // The report is flushed before a failure is reported, so that it is out ahead of the error
  // message.
  flush_standard_output();
  if (result.log_records_lost > 0)
    global.fail("the call's operation log record was lost (the error log says why)");
  // A lost log record has already made fine false, so this line also runs after global.fail above
  // and sets the exit code to 2. It has to stay behind that call to have the last word.
  if (!fine) global.exit_code = 2;
}

// The file is opened in binary and taken byte for byte, so a newline at its end becomes part of
// the record. An empty file gives an empty buffer, not an error.
bool read_bytes(os::Env& env, const std::string& file, Bytes* out, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = fmt::format("{}: cannot be read: {}", file, unreadable_reason(env, file));
    return false;
  }
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Arguments are checked and turned into a request before the session is opened, so a typing
// mistake ends the command without starting a run unit. Only then is the call made, the report
// printed and the exit code chosen.
void run_call(CLI::App& command, const CallOptions& options, GlobalOptions& global) {
  std::string program = options.program;
  // The upper-case copy serves only the comparison with KOVIR01; the request gets the name as
  // typed. The cast to unsigned char is needed because toupper is undefined for negative char
  // values.
  for (char& c : program) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (program == "KOVIR01") return run_creation(command, options, global);
  // Refused instead of ignored, so that nobody believes a path or length had an effect on an
  // ordinary call.
  for (const char* only : {"--path", "--record-length", "--page-size"}) {
    if (command.count(only)) return global.fail(fmt::format("{} is for KOVIR01 only", only));
  }
  const TextForm text_form = global.text_form();
  RequestFields fields;
  fields.program = options.program;
  fields.operation = options.operation;
  std::string error;
  Bytes bytes;
  // Asking count and not the text lets --record "" set an empty record, while no option at all
  // leaves fields.record unset for build_request to deal with. The option group admits one of the
  // three forms at most, so the order of these branches decides nothing.
  if (command.count("--record")) {
    if (!typed_bytes("--record", options.record_text, text_form, &bytes, &error))
      return global.fail(error);
    fields.record = bytes;
  } else if (command.count("--record-hex")) {
    if (!hex_decode(options.record_hex, &bytes, &error))
      return global.fail("--record-hex: " + error);
    fields.record = bytes;
  } else if (command.count("--record-file")) {
    if (!read_bytes(*global.env, options.record_file, &bytes, &error)) return global.fail(error);
    fields.record = bytes;
  }
  // The key follows the same pattern as the record, but has no form that reads a file.
  if (command.count("--key")) {
    if (!typed_bytes("--key", options.key_text, text_form, &bytes, &error))
      return global.fail(error);
    fields.key = bytes;
  } else if (command.count("--key-hex")) {
    if (!hex_decode(options.key_hex, &bytes, &error)) return global.fail("--key-hex: " + error);
    fields.key = bytes;
  }
  // Key number and open mode are handed on as typed text; turning them into numbers is left to
  // build_request.
  if (command.count("--key-number")) fields.key_number = options.key_number;
  if (command.count("--open-mode")) fields.open_mode = options.open_mode;
  CallRequest request;
  if (!build_request(fields, &request, &error)) return global.fail(error);
  ExpectedStatuses expected = only_success();
  if (command.count("--expect") && !parse_expected_statuses(options.expect, &expected, &error))
    return global.fail("--expect: " + error);

  // The call is still made after this note. It goes to standard error so that JSON on standard
  // output stays readable by a program.
  if (request.operation == kGetNext || request.operation == kGetPrevious) {
    fmt::print(stderr,
               "veltrano: note: {} goes on from the previous call of the same run unit, and each "
               "'veltrano call' is a run unit of its own: use 'veltrano run' for calls that "
               "follow one another\n",
               operation_label(request.operation));
  }
  auto session = global.open_session();
  if (!session) return;
  CallResult result;
  // False means there is no result to report, only an error. A call that ran and came back with an
  // unwelcome status returns true, is printed in full, and is judged by its status below.
  if (!session->call(request, &result, &error)) return global.fail(error);
  if (options.form == OutputForm::kJson) {
    // Line number 0 marks a call that doesn't come from a script, and call_json then leaves the
    // "line" member out.
    fmt::print("{}\n",
               call_json(0, request, result, status_text, expected.contains(result.status_number)));
  } else {
    fmt::print("{}", call_report(request, result, status_text, text_form.utf8));
  }
  flush_standard_output();
  if (result.log_records_lost > 0) {
    global.fail("the call's operation log record was lost (the error log says why)");
    // Set after global.fail so that 2 is the code that remains, the one the help text promises for
    // a lost log record.
    global.exit_code = 2;
    return;
  }
  if (!expected.contains(result.status_number)) global.exit_code = 2;
}

}  // namespace

// Only declares the arguments and ties them to run_call; nothing is run until the parser has read
// the command line. The callback holds global by reference, so it must outlive the app's parsing.
void add_call_command(CLI::App& app, GlobalOptions& global) {
  // The parser writes into these fields after this function has returned. The callback's copy of
  // the shared pointer keeps them alive until then; a local object would be gone.
  auto options = std::make_shared<CallOptions>();
  CLI::App* call = app.add_subcommand(
      "call",
      "Call one program by name, in a run unit of its own, and show what came back: the status "
      "with its meaning, the record as text and hex, the returned fields and the operation log "
      "record. Exit code 2 when the status is not one expected (0 always is, and so are those "
      "of --expect) or the call's operation log record was lost.");
  call->add_option(
          "PROGRAM", options->program,
          program_range() + ", or KOVIR01 (then OPERATION is the program whose file it creates)")
      ->required();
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
  // None or one of the three: giving both --record and --record-hex, for example, is a usage error
  // caught by the parser.
  record_group->require_option(0, 1);
  auto* key_group =
      call->add_option_group("key", "The separate key buffer of " + key_buffer_programs());
  key_group->add_option("--key", options->key_text, "Key buffer as text (the key-1 form)")
      ->option_text("TEXT");
  key_group->add_option("--key-hex", options->key_hex, "Key buffer as hex digits")
      ->option_text("HEX");
  // As with the record, the text and hex forms exclude each other.
  key_group->require_option(0, 1);
  call->add_option("--key-number", options->key_number,
                   "Key number, up to four digits (default 0; 1 selects the key-1 form)")
      ->option_text("N");
  call->add_option("--open-mode", options->open_mode,
                   "Open mode used if the call opens the file: -2 (or 00r) read-only, 0 normal "
                   "(default)")
      ->option_text("N");
  add_format_option(*call, &options->form, false);
  // This group sets no limit on how many of its options are given, since path, record length and
  // page size may be overridden together. That they go with KOVIR01 alone is checked in run_call,
  // because the parser doesn't tie them to the program's name.
  auto* creation = call->add_option_group("KOVIR01",
                                          "The file that KOVIR01 creates (default: "
                                          "the program's catalogue entry)");
  creation->add_option("--path", options->path, "Path as the suite writes it, up to 44 characters")
      ->option_text("PATH");
  // The lower bound of 0 keeps -1 out of reach of the user, so it can stand for "not given"; the
  // upper bound is the largest value of the 16-bit field in the request.
  creation->add_option("--record-length", options->record_length, "Record length")
      ->option_text("N")
      ->check(whole_number(0, 65535));
  creation->add_option("--page-size", options->page_size, "Page size")
      ->option_text("N")
      ->check(whole_number(0, 65535));
  call->add_option("--expect", options->expect,
                   "Statuses that count as fine besides 0, separated by commas: 4,9")
      ->option_text("LIST");
  call->callback([call, options, &global] { run_call(*call, *options, global); });
}

}  // namespace veltrano::cli
