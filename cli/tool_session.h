// The tool's run unit: an installation opened from its data directory and
// started in a run unit of the tool's own, the module library located, and
// the CommonArea that the tool hands to every call.
//
// The CommonArea starts as spaces, with its integer fields at zero and
// fatal_error_flag "N"; log_context_1 names the tool ("VELTRANO"), and the
// settings' call values are written in before every call. Each program
// keeps its record and key buffer between calls, as a calling program's
// working storage does, so a call without a record sees what the last call
// of the same program left.
//
// VELTRANO_FIXED_CLOCK=YYYYMMDDHHMMSShh (any prefix, the rest zero) pins
// the run unit's clock, for output that does not change between runs.
//
// Thread safety: one call at a time.
#ifndef VELTRANO_CLI_TOOL_SESSION_H_
#define VELTRANO_CLI_TOOL_SESSION_H_

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "cli/run_script.h"
#include "platform/runtime/run_unit.h"
#include "suite/installation.h"

namespace veltrano::cli {

class ToolSession : public Caller {
 public:
  // Opens the installation of data_directory and starts the run unit.
  // Malformed settings answer their error before any data file is touched.
  // The installation's files go through env. REQUIRES: env outlives the
  // session.
  static bool open(os::Env& env, const std::filesystem::path& data_directory,
                   std::unique_ptr<ToolSession>* out, std::string* error);

  ~ToolSession() override;

  bool call(const CallRequest& request, CallResult* result, std::string* error) override;
  // A transaction step of the run unit, through _BTRV as the programs call it.
  bool transaction(int operation, int* status, std::string* error) override;

  // KOVIR01, which creates the missing data file of program_id (KOVIA01 to
  // KOVIA06) at path with that record length and page size, as the
  // file-access programs have it do on their first call.
  struct CreationCall {
    std::string program_id;  // upper case
    std::string path;        // suite path, at most creation_path_width() characters
    uint16_t record_length = 0;
    uint16_t page_size = 0;
  };
  struct CreationResult {
    std::string result;  // "00" created or nothing to create, "09" refused
    std::optional<Bytes> log_record;
    int log_records_lost = 0;
  };
  CreationResult create_file(const CreationCall& request);
  static std::size_t creation_path_width();

  runtime::RunUnit& unit() { return unit_; }
  const suite::Settings& settings() const { return installation_->settings(); }
  os::Env& env() const { return *env_; }

 private:
  struct Buffers {
    Bytes record;
    Bytes key;
  };
  explicit ToolSession(os::Env& env) : env_(&env), unit_(env) {}

  os::Env* env_;
  runtime::RunUnit unit_;
  std::optional<runtime::RunUnit::Scope> scope_;
  std::unique_ptr<suite::Installation> installation_;
  Bytes common_area_;
  std::map<std::string, Buffers, std::less<>> buffers_;
};

// The clock reading of a VELTRANO_FIXED_CLOCK value; nullopt when malformed.
std::optional<runtime::ClockReading> parse_fixed_clock(std::string_view text);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_TOOL_SESSION_H_
