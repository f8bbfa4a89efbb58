// veltrano catalogue list|set|remove: the suite's file catalogue.
#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/program_table.h"
#include "cli/tool_session.h"
#include "suite/catalogue.h"
#include "suite/file_fit.h"
#include "veltrano/recman.h"

namespace veltrano::cli {

namespace {

// The page sizes a catalogue entry can hold: the record manager takes
// multiples of 512 up to 16384, the catalogue's field has four digits.
constexpr const char* kPageSizes =
    "a page size is a multiple of 512 from 512 to 16384; the catalogue's page size field has "
    "four digits, so it holds one up to 9728";

// --page-size: a whole number the catalogue's four-digit field holds; a
// larger one is told why it cannot be catalogued and what can.
CLI::Validator catalogue_page_size() {
  // CLI11 takes an empty return as acceptance and other text as the error. Digits and length are
  // tested here, while the multiple of 512 is left to entry_refusal, which sees the complete
  // entry; 1000 therefore passes at this point.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // A minus sign fails this test, which keeps -1 free to mean "not given" in SetOptions.
        const bool digits =
            !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        if (!digits) return fmt::format("'{}' is not a whole number", text);
        if (text.size() > 4)
          return fmt::format(
              "{} does not fit the catalogue, whose page size field has four digits (up to "
              "9999): give a multiple of 512 up to 9728 (8192 is the largest power of two)",
              text);
        return {};
      },
      "512 to 9999");
}

// What `set` was given. An empty path or a negative number stands for an option that was left out,
// so an empty --path does not clear a stored one, whereas 0 counts as a value.
struct SetOptions {
  std::string program, path_a, path_b;
  int record_length = -1, page_size = -1;
  bool force = false;
};

// Both set and remove pass the program name through here, so "kovia02" and "KOVIA02" reach the
// same entry. The cast to unsigned char is needed because std::toupper is undefined for negative
// values other than EOF.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string catalogue_error(const suite::Settings& settings, const std::string& what, int status) {
  return fmt::format("catalogue {}: {}: status {} {}", settings.catalogue_file, what, status,
                     status_text(status));
}

// Why the entry must not be written, or empty. What the record manager
// would refuse when KOVIR01 creates the file is refused here, where the
// operator can still be told why (the module's own report says no more than
// a status). A record length that is not the program's width is refused
// unless forced when shorter (records are cut) and always when longer (the
// record manager would write past the program's record). A data file
// already at the path must have the program's own keys (file_fit.h).
//
// A record length the entry holds already and that is not being changed is
// not refused again: what --force let through once stands.
std::string entry_refusal(ToolSession& session, const suite::CatalogueEntry& entry, bool force,
                          bool record_length_kept) {
  // Runs first and ignores force and record_length_kept, so a length kept from before still has to
  // be one the record manager accepts. Programs outside the tool's table get this check too.
  if (int status = suite::creation_status(entry.program, entry.record_length, entry.page_size);
      status != 0)
    return fmt::format(
        "the record manager would refuse to create its file with record length {} and page "
        "size {}: status {} {}{}",
        entry.record_length, entry.page_size, status, status_text(status),
        status == VELTRANO_RECMAN_BAD_PAGE_SIZE ? std::string(" (") + kPageSizes + ")" : "");
  // Without a table entry the record width is not known, so the checks below have nothing to
  // compare with.
  const ProgramInfo* program = find_program(entry.program);
  if (program == nullptr) return "";
  const std::size_t width = program->record_length;
  // This comparison also keeps the unsigned subtraction below from wrapping: a length of 250 for
  // 200-byte records reports 50.
  if (entry.record_length > width)
    return fmt::format(
        "{} hands over {}-byte records: with a record length of {} the record manager would "
        "write {} bytes past them on every read",
        program->name, width, entry.record_length, entry.record_length - width);
  // A kept length skips this check but not the data file check below, so a set that changes just
  // the path is still compared with the file there.
  if (entry.record_length < width && !record_length_kept) {
    const std::string effect = fmt::format(
        "{} hands over {}-byte records: with a record length of {} the record manager keeps "
        "only their first {} bytes (an insert answers 0 and the rest is gone)",
        program->name, width, entry.record_length, entry.record_length);
    if (!force) return effect + "; give --force to set it all the same";
    // With force the warning goes to stderr and the checks go on, so force does not carry an entry
    // past the data file check.
    fmt::print(stderr, "veltrano: warning: {}\n", effect);
  }
  // One path is looked at: path B counts when path A is empty.
  const std::string& path = entry.path_a.empty() ? entry.path_b : entry.path_a;
  if (path.empty()) return "";
  suite::FileShape shape;
  int status =
      suite::read_file_shape(session.unit(), path, session.settings().call.file_owner_name, &shape);
  if (status == VELTRANO_RECMAN_FILE_NOT_FOUND)
    return "";  // KOVIR01 makes it with the program's own keys
  // A file that is there but cannot be read refuses the entry, since its keys cannot be compared.
  if (status != 0)
    return fmt::format("its data file {} cannot be checked: status {} {}", path, status,
                       status_text(status));
  if (std::string mismatch = suite::key_structure_mismatch(program->name, shape); !mismatch.empty())
    return fmt::format("its data file {} is another's: {}", path, mismatch);
  return "";
}

// Gathers the entries first and prints them afterwards, so a read that fails part way gives an
// error message and no half list, which matters to a program reading the JSON or CSV.
void run_list(OutputForm form, GlobalOptions& global) {
  auto session = global.open_session();
  if (!session) return;
  suite::Catalogue catalogue(session->unit(), session->settings());
  std::vector<suite::CatalogueEntry> entries;
  int status = catalogue
                   .for_each([&](const suite::CatalogueEntry& entry) {
                     entries.push_back(entry);
                     return true;
                   })
                   .code();
  if (status != 0)
    return global.fail(catalogue_error(session->settings(), "cannot be read", status));
  // The strings are held as Latin-1 and are converted for the JSON and CSV forms.
  auto text = [](const std::string& latin1) { return latin1_to_utf8(bytes_of(latin1)); };
  switch (form) {
    case OutputForm::kJson: {
      std::vector<std::string> objects;
      for (const suite::CatalogueEntry& e : entries)
        objects.push_back(JsonObject()
                              .text("program", text(e.program))
                              .number("record_length", e.record_length)
                              .number("page_size", e.page_size)
                              .text("path_a", text(e.path_a))
                              .text("path_b", text(e.path_b))
                              .str());
      fmt::print("{}\n", json_array(objects));
      return;
    }
    case OutputForm::kCsv:
      fmt::print("{}", csv_row({"program", "record_length", "page_size", "path_a", "path_b"}));
      for (const suite::CatalogueEntry& e : entries)
        fmt::print("{}", csv_row({text(e.program), std::to_string(e.record_length),
                                  std::to_string(e.page_size), text(e.path_a), text(e.path_b)}));
      return;
    case OutputForm::kText:
      break;
  }
  fmt::print("{:<8}  {:>6}  {:>5}  {:<44}  {}\n", "program", "record", "page", "path A", "path B");
  for (const suite::CatalogueEntry& e : entries)
    fmt::print("{:<8}  {:>6}  {:>5}  {:<44}  {}\n", e.program, e.record_length, e.page_size,
               e.path_a, e.path_b);
  // Said in the text form alone; an empty CSV list is just its header row.
  if (entries.empty()) fmt::print("(no entries)\n");
}

// Merges the given options into the stored entry, or into starting values for a new one, checks
// the result as a whole and writes it last. A failure before the write leaves the entry as it was,
// though the catalogue itself may have been created by then.
void run_set(const SetOptions& options, GlobalOptions& global) {
  const std::string program = upper(options.program);
  if (program.empty() || program.size() > 8)
    return global.fail(
        fmt::format("program name '{}' must have 1 to 8 characters", options.program));
  // Refused rather than cut, because a shortened path would name a different file.
  if (options.path_a.size() > 44 || options.path_b.size() > 44)
    return global.fail("a path has at most 44 characters");
  // The record manager takes a path up to its first space: "DATA\MY FILE.DAT"
  // would open "DATA\MY".
  for (const std::string* path : {&options.path_a, &options.path_b}) {
    // Read as unsigned char so that bytes above 0x7F, such as Latin-1 letters, do not turn
    // negative and pass for control characters.
    for (unsigned char c : *path) {
      if (c <= 0x20 || c == 0x7F)
        return global.fail(fmt::format(
            "path '{}': a suite path holds no spaces or control characters (the record manager "
            "would take it only up to the first); the catalogue is left as it was",
            *path));
    }
  }
  // Opened after the checks on the arguments, so a malformed name or path is refused without a
  // session.
  auto session = global.open_session();
  if (!session) return;
  suite::Catalogue catalogue(session->unit(), session->settings());
  if (int status = catalogue.create().code(); status != 0)
    return global.fail(catalogue_error(session->settings(), "cannot be created", status));
  suite::CatalogueEntry::Record record;
  // The buffer goes into the read with the program name at its front, padded with spaces, and on
  // status 0 the stored entry is taken from the same buffer.
  record.fill(' ');
  std::copy(program.begin(), program.end(), record.begin());
  int status = catalogue.read(record.data()).code();
  suite::CatalogueEntry entry;
  bool record_length_kept = false;
  if (status == 0) {
    entry = suite::CatalogueEntry::from_record(record.data());
    // True also when the option repeats the stored value. It stays false for a new entry, so a
    // length shorter than the program's records needs --force there.
    record_length_kept = options.record_length < 0 || options.record_length == entry.record_length;
  } else if (status == VELTRANO_RECMAN_KEY_NOT_FOUND) {
    // A new entry: the module's own programs start from their usual values.
    entry.program = program;
    // The table supplies path A and both sizes, so a program the tool knows can be added by its
    // name alone.
    if (const ProgramInfo* known = find_program(program)) {
      entry.path_a = std::string(known->data_file);
      entry.record_length = static_cast<uint16_t>(known->record_length);
      entry.page_size = static_cast<uint16_t>(known->page_size);
    } else if (options.path_a.empty() || options.record_length < 0 || options.page_size < 0) {
      return global.fail(fmt::format(
          "{} is not catalogued: give --path, --record-length and --page-size", program));
    }
  } else {
    return global.fail(catalogue_error(session->settings(), program + " cannot be read", status));
  }
  if (!options.path_a.empty()) entry.path_a = options.path_a;
  if (!options.path_b.empty()) entry.path_b = options.path_b;
  // The casts to 16 bits lose nothing, because the validators of both options let through at most
  // 9999.
  if (options.record_length >= 0)
    entry.record_length = static_cast<uint16_t>(options.record_length);
  if (options.page_size >= 0) entry.page_size = static_cast<uint16_t>(options.page_size);
  // The merged entry is checked and not the options alone, so a new path is weighed against a
  // stored record length and the other way round.
  if (std::string refusal = entry_refusal(*session, entry, options.force, record_length_kept);
      !refusal.empty())
    return global.fail(fmt::format("{}: {}; the catalogue is left as it was", program, refusal));
  if (status = catalogue.put(entry).code(); status != 0)
    return global.fail(
        catalogue_error(session->settings(), program + " cannot be written", status));
  fmt::print("{:<8}  {:>6}  {:>5}  {:<44}  {}\n", entry.program, entry.record_length,
             entry.page_size, entry.path_a, entry.path_b);
}

// The name is not looked up in the program table, so entries of programs the tool does not know
// can be named here as well.
void run_remove(const std::string& name, GlobalOptions& global) {
  auto session = global.open_session();
  if (!session) return;
  suite::Catalogue catalogue(session->unit(), session->settings());
  const std::string program = upper(name);
  int status = catalogue.remove(program).code();
  if (status == VELTRANO_RECMAN_KEY_NOT_FOUND)
    return global.fail(fmt::format("{} is not catalogued", program));
  if (status != 0)
    return global.fail(
        catalogue_error(session->settings(), program + " cannot be removed", status));
  fmt::print("{} removed\n", program);
}

}  // namespace

// CLI11 fills the options and runs the callbacks while parsing, after this function has returned.
// The option values therefore live in shared pointers that the callbacks copy, and global,
// captured by reference, must outlive the parse.
void add_catalogue_command(CLI::App& app, GlobalOptions& global) {
  CLI::App* catalogue = app.add_subcommand(
      "catalogue",
      "Show and change the file catalogue: where each program's data file lives, "
      "its record length and page size.");
  catalogue->require_subcommand(1);

  CLI::App* list = catalogue->add_subcommand("list", "List the catalogue's entries");
  auto list_form = std::make_shared<OutputForm>(OutputForm::kText);
  add_format_option(*list, list_form.get(), true);
  list->callback([list_form, &global] { run_list(*list_form, global); });

  auto set_options = std::make_shared<SetOptions>();
  CLI::App* set = catalogue->add_subcommand(
      "set",
      "Add or change a program's entry; what is not given stays as it was (a new entry "
      "of " +
          program_span() + " starts from the usual values)");
  set->add_option("PROGRAM", set_options->program, "Program name, up to 8 characters")->required();
  set->add_option("--path", set_options->path_a,
                  "Data file path as the suite writes it "
                  "(\"DATA\\KOVIA03.DAT\"), up to 44 characters")
      ->option_text("PATH");
  set->add_option("--path-b", set_options->path_b, "Second path, up to 44 characters")
      ->option_text("PATH");
  // The range starts at 0, so the -1 that means "not given" cannot be typed.
  set->add_option("--record-length", set_options->record_length, "Record length in bytes")
      ->option_text("N")
      ->check(whole_number(0, 9999));
  set->add_option("--page-size", set_options->page_size,
                  "Page size in bytes, a multiple of 512 (the catalogue holds four digits: up to "
                  "9728)")
      ->option_text("N")
      ->check(catalogue_page_size());
  set->add_flag("--force", set_options->force,
                "Set a record length shorter than the program's records (their ends are then "
                "not stored); later sets that keep it need no --force");
  set->footer(
      "Refused: a record length or page size the record manager would refuse for the file, a "
      "record length longer than the program's records, and a path to an existing file whose "
      "keys are not the program's own (as KOVIR01 makes them).");
  set->callback([set_options, &global] { run_set(*set_options, global); });

  auto remove_name = std::make_shared<std::string>();
  CLI::App* remove = catalogue->add_subcommand("remove", "Remove a program's entry");
  remove->add_option("PROGRAM", *remove_name, "Program name")->required();
  remove->callback([remove_name, &global] { run_remove(*remove_name, global); });
}

}  // namespace veltrano::cli
