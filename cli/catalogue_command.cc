// veltrano catalogue list|set|remove: the suite's file catalogue.
#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/program_table.h"
#include "cli/tool_session.h"
#include "platform/suite/catalogue.h"

namespace veltrano::cli {

namespace {

struct SetOptions {
  std::string program, path_a, path_b;
  int record_length = -1, page_size = -1;
};

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string catalogue_error(const suite::Settings& settings, const std::string& what, int status) {
  return fmt::format("catalogue {}: {}: status {} {}", settings.catalogue_file, what, status,
                     status_text(status));
}

void run_list(GlobalOptions& global) {
  auto session = global.open_session();
  if (!session) return;
  suite::Catalogue catalogue(session->unit(), session->settings());
  fmt::print("{:<8}  {:>6}  {:>5}  {:<44}  {}\n", "program", "record", "page", "path A", "path B");
  int rows = 0;
  int status = catalogue.for_each([&](const suite::CatalogueEntry& entry) {
    fmt::print("{:<8}  {:>6}  {:>5}  {:<44}  {}\n", entry.program, entry.record_length,
               entry.page_size, entry.path_a, entry.path_b);
    ++rows;
    return true;
  });
  if (status != 0)
    return global.fail(catalogue_error(session->settings(), "cannot be read", status));
  if (rows == 0) fmt::print("(no entries)\n");
}

void run_set(const SetOptions& options, GlobalOptions& global) {
  const std::string program = upper(options.program);
  if (program.empty() || program.size() > 8)
    return global.fail(
        fmt::format("program name '{}' must have 1 to 8 characters", options.program));
  if (options.path_a.size() > 44 || options.path_b.size() > 44)
    return global.fail("a path has at most 44 characters");
  auto session = global.open_session();
  if (!session) return;
  suite::Catalogue catalogue(session->unit(), session->settings());
  if (int status = catalogue.create(); status != 0)
    return global.fail(catalogue_error(session->settings(), "cannot be created", status));
  suite::CatalogueEntry::Record record;
  record.fill(' ');
  std::copy(program.begin(), program.end(), record.begin());
  int status = catalogue.get(record.data());
  suite::CatalogueEntry entry;
  if (status == 0) {
    entry = suite::CatalogueEntry::from_record(record.data());
  } else if (status == 4) {
    // A new entry: the module's own programs start from their usual values.
    entry.program = program;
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
  if (options.record_length >= 0)
    entry.record_length = static_cast<uint16_t>(options.record_length);
  if (options.page_size >= 0) entry.page_size = static_cast<uint16_t>(options.page_size);
  if (status = catalogue.put(entry); status != 0)
    return global.fail(
        catalogue_error(session->settings(), program + " cannot be written", status));
  fmt::print("{:<8}  {:>6}  {:>5}  {:<44}  {}\n", entry.program, entry.record_length,
             entry.page_size, entry.path_a, entry.path_b);
}

void run_remove(const std::string& name, GlobalOptions& global) {
  auto session = global.open_session();
  if (!session) return;
  suite::Catalogue catalogue(session->unit(), session->settings());
  const std::string program = upper(name);
  int status = catalogue.remove(program);
  if (status == 4) return global.fail(fmt::format("{} is not catalogued", program));
  if (status != 0)
    return global.fail(
        catalogue_error(session->settings(), program + " cannot be removed", status));
  fmt::print("{} removed\n", program);
}

}  // namespace

void add_catalogue_command(CLI::App& app, GlobalOptions& global) {
  CLI::App* catalogue = app.add_subcommand(
      "catalogue",
      "Show and change the file catalogue: where each program's data file lives, "
      "its record length and page size.");
  catalogue->require_subcommand(1);

  CLI::App* list = catalogue->add_subcommand("list", "List the catalogue's entries");
  list->callback([&global] { run_list(global); });

  auto set_options = std::make_shared<SetOptions>();
  CLI::App* set = catalogue->add_subcommand(
      "set",
      "Add or change a program's entry; what is not given stays as it was (a new entry "
      "of KOVIA01..KOVIA06 starts from the usual values)");
  set->add_option("PROGRAM", set_options->program, "Program name, up to 8 characters")->required();
  set->add_option("--path", set_options->path_a,
                  "Data file path as the suite writes it "
                  "(\"DATA\\KOVIA03.DAT\"), up to 44 characters")
      ->option_text("PATH");
  set->add_option("--path-b", set_options->path_b, "Second path, up to 44 characters")
      ->option_text("PATH");
  set->add_option("--record-length", set_options->record_length, "Record length in bytes")
      ->option_text("N")
      ->check(CLI::Range(0, 9999));
  set->add_option("--page-size", set_options->page_size, "Page size in bytes (a multiple of 512)")
      ->option_text("N")
      ->check(CLI::Range(0, 9999));
  set->callback([set_options, &global] { run_set(*set_options, global); });

  auto remove_name = std::make_shared<std::string>();
  CLI::App* remove = catalogue->add_subcommand("remove", "Remove a program's entry");
  remove->add_option("PROGRAM", *remove_name, "Program name")->required();
  remove->callback([remove_name, &global] { run_remove(*remove_name, global); });
}

}  // namespace veltrano::cli
