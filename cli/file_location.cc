/*
 * Turns the name an operator gives into a path for the record manager and a path on this host. A
 * regular file that the host finds under the name wins outright and skips the catalogue and the
 * resolver. Otherwise the catalogue may replace the name by a program's path A, and
 * veltrano_resolve_path has the last word: its nonzero status is the one failure reported.
 */
#include "cli/file_location.h"

#include <fmt/format.h>

#include <cctype>
#include <filesystem>

#include "platform/os/path_text.h"
#include "suite/catalogue.h"
#include "veltrano/recman.h"
#include "veltrano/runtime.h"

namespace veltrano::cli {

namespace {

// The catalogued path A of a program of that name, or "".
std::string catalogued_path(ToolSession& session, const std::string& name) {
  // A name over 8 characters is not looked up. A shorter one goes in upper case to the start of a
  // blank record, which then serves as the key to read by.
  if (name.empty() || name.size() > 8) return {};
  std::string program(name);
  for (char& c : program) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  suite::Catalogue catalogue(session.unit(), session.settings());
  suite::CatalogueEntry::Record record;
  record.fill(' ');
  std::copy(program.begin(), program.end(), record.begin());
  if (catalogue.read(record.data()) != 0) return {};
  return suite::CatalogueEntry::from_record(record.data()).path_a;
}

}  // namespace

bool locate_data_file(ToolSession& session, const std::string& given, FileLocation* out,
                      std::string* error) {
  std::error_code ec;
  // Passing ec makes a failed lookup count as no file here, without an exception, and the search
  // goes on.
  if (std::filesystem::is_regular_file(os::path_of(given), ec)) {
    const std::string host =
        os::utf8_of(std::filesystem::absolute(os::path_of(given), ec).lexically_normal());
    *out = FileLocation{host, host, "in the current directory"};
    return true;
  }
  std::string suite_path = given;
  std::string how = "through the suite's resolver";
  if (std::string path = catalogued_path(session, given); !path.empty()) {
    suite_path = path;
    how = fmt::format("catalogued for {}, through the suite's resolver", given);
  }
  char resolved[4096];
  const int status =
      veltrano_resolve_path(suite_path.data(), suite_path.size(), resolved, sizeof resolved);
  if (status != 0) {
    *error = fmt::format(
        "{}: {} (status {}): not a file of the current directory either", given,
        status == VELTRANO_RECMAN_INVALID_FILE_NAME ? "not a valid file name" : "no such folder",
        status);
    return false;
  }
  *out = FileLocation{suite_path, resolved, how};
  return true;
}

}  // namespace veltrano::cli
