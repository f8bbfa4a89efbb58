#include "suite/installation.h"

#include "module/layouts/common_area.h"
#include "platform/os/env.h"
#include "platform/os/path_text.h"
#include "suite/service_context.h"
#if VELTRANO_SERVER_LOG
#include "suite/server_data_root.h"
#endif
#include "suite/services/stand_ins.h"
#include "veltrano/recman.h"

namespace veltrano::suite {

Status Installation::open(os::Env& env, const std::filesystem::path& data_directory,
                          std::unique_ptr<Installation>* out) {
  Settings settings;
  if (Status s = load_settings(env, data_directory, &settings); !s.ok()) return s;
  *out = std::make_unique<Installation>(std::move(settings), env);
  return {};
}

Installation::Installation(Settings settings, os::Env& env)
    : context_(std::make_unique<ServiceContext>(std::move(settings), env)) {}

Installation::~Installation() {
  stop();
}

const Settings& Installation::settings() const {
  return context_->settings();
}

Status Installation::start(runtime::RunUnit& unit, const StartOptions& options) {
  // Moving to another run unit releases the first one; starting the same one again configures it
  // anew without a stop.
  if (unit_ != nullptr && unit_ != &unit) stop();
  start_warnings_.clear();
  const Settings& s = settings();
  runtime::RunUnit::Scope scope(unit);

  unit.paths().set_data_root(s.data_root);
  // All 26 letters are set, those without a setting to an empty path, so that a drive mapped by an
  // earlier start is replaced.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    auto it = s.drives.find(letter);
    unit.paths().map_drive(letter, it == s.drives.end() ? std::filesystem::path() : it->second);
  }
  if (!s.library_search_path.empty()) {
    const char separator = context_->env().path_list_separator();
    // The unit's present path is read before set_library_path replaces it. Settings a and b before
    // a present c give "a:b:c:" where the separator is a colon.
    std::string path;
    for (const auto& dir : s.library_search_path) path += os::utf8_of(dir) + separator;
    for (const auto& dir : unit.library_path()) path += os::utf8_of(dir) + separator;
    unit.set_library_path(path);
  }
  // The installation's SuiteModuleTable: the module locates its entries on
  // its way (entry 53 is the module's own "Veltrano.dll").
  for (int position = 1; position <= kSuiteModules; ++position)
    unit.set_suite_module(position, s.suite_modules[static_cast<std::size_t>(position - 1)]);

  // The store first: the record manager serves no file before it is chosen.
  const char* store = s.store == StoreKind::kPostgresql ? "postgresql" : "lmdb";
  const int status =
      options.keep_programs_choices
          ? veltrano_recman_offer_store(store, s.connection.c_str(), s.schema.c_str())
          : veltrano_recman_use_store(store, s.connection.c_str(), s.schema.c_str());
  // A refused offer is only a warning and the start goes on; the same status from use_store, or
  // another nonzero status from either call, ends the start.
  if (options.keep_programs_choices && status == VELTRANO_RECMAN_OPERATION_NOT_ALLOWED) {
    start_warnings_.push_back(std::string("the record manager keeps the store that the program "
                                          "chose before the start-up; the settings' store \"") +
                              store + "\" is not used");
  } else if (status != 0) {
    return Status::error(std::string("the record manager cannot use the store \"") + store +
                         "\": " + veltrano_recman_strerror(status));
  }
#if VELTRANO_SERVER_LOG
  // Every machine of an installation on the server uses one data root.
  if (s.store == StoreKind::kPostgresql && s.check_data_root && status == 0) {
    // Reached only when the settings' store was taken (status 0): after a refused offer, the
    // settings' connection and schema need not be those in use.
    const std::string root = os::utf8_of(s.data_root);
    const DataRootOnServer on_server =
        check_data_root_on_server(context_->env(), s.connection, s.schema, root);
    if (on_server.outcome == DataRootOnServer::kOther)
      return Status::error("the schema \"" + s.schema +
                           "\" on the server was made with the data root " + on_server.recorded +
                           "; this installation's data root is " + root +
                           ": every machine of an installation must use the same data root (or "
                           "set [record_manager] check_data_root = false)");
  }
#endif
  // A program's own durability and lock wait, set before the start-up, are
  // kept as its store is.
  const int durability = s.durability == Durability::kSync ? VELTRANO_RECMAN_DURABILITY_SYNC
                                                           : VELTRANO_RECMAN_DURABILITY_PROCESS;
  // Each value is offered by itself, so a program may keep its durability while the settings' lock
  // wait is taken.
  if (options.keep_programs_choices) {
    if (veltrano_recman_offer_durability(durability) == VELTRANO_RECMAN_OPERATION_NOT_ALLOWED)
      start_warnings_.push_back(
          "the record manager keeps the durability that the program chose before the start-up; "
          "the settings' durability is not used");
    if (veltrano_recman_offer_lock_wait_ms(s.lock_wait_ms) == VELTRANO_RECMAN_OPERATION_NOT_ALLOWED)
      start_warnings_.push_back(
          "the record manager keeps the lock wait that the program chose before the start-up; "
          "the settings' lock_wait_ms is not used");
  } else {
    veltrano_recman_set_durability(durability);
    veltrano_recman_set_lock_wait_ms(s.lock_wait_ms);
  }
  const veltrano_recman_server_bounds bounds = {s.server_answer_ms, s.server_idle_transaction_ms,
                                                s.server_keepalive_s, s.server_record_locks};
  veltrano_recman_set_server_bounds(&bounds);
  veltrano_recman_set_server_reconnect_ms(s.server_reconnect_ms);
  if (veltrano_recman_install() != 0)
    return Status::error("the record manager cannot be installed in the run unit");

  bind_context(unit, context_.get());
  unit_ = &unit;
  for (const StandIn& stand_in : kStandIns) {
    if (unit.provide(stand_in.name, stand_in.program) != 0)
      return Status::error("the stand-in " + std::string(stand_in.name) + " cannot be provided");
  }
  return {};
}

void Installation::stop() {
  if (unit_ == nullptr) return;
  // Their states point into this installation's settings and journal.
  for (const char* name : {"SCONA02", "SMENA04", "SCONR974"}) unit_->cancel(name);
  // Comes after the cancels, so that anything the services still journal while ending is written
  // too, and before the unit loses its context.
  context_->journal().flush();
  context_->set_journal_bound_to(nullptr);
  bind_context(*unit_, nullptr);
  // Makes a second stop, such as the destructor's after an explicit one, return at once.
  unit_ = nullptr;
}

uint64_t Installation::lost_log_records() const {
  return context_->lost_log_records();
}

void Installation::apply_call_settings(void* common_area) const {
  const CallSettings& call = settings().call;
  layouts::CommonArea common(common_area);
  common.lock_retry_limit().set(static_cast<uint64_t>(call.lock_retry_limit));
  // The setting is a single char with no terminating zero to rely on, so a view of length 1 is
  // made over it.
  common.path_mode().set(std::string_view(&call.path_mode, 1));
  common.case_mode().set(std::string_view(&call.case_mode, 1));
  common.creation_delegation_flag().set(std::string_view(&call.creation_delegation_flag, 1));
  common.file_owner_name().set(call.file_owner_name);
}

}  // namespace veltrano::suite
