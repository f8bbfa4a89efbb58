// veltrano file copy FROM TO: a data file to a new one, on the same store or
// the other (file_store.h names them). Each insert into the new file is
// checked (a full disk answers 18 there and stops the copy, saying how many
// records stay), and at the end the new file's record count, as its store
// answers it, must be the number copied.
#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cli/commands.h"
#include "cli/file_store.h"
#include "cli/progress_bar.h"
#include "cli/tool_session.h"
#include "suite/btrv_handle.h"
#include "veltrano/recman.h"

namespace veltrano::cli {

namespace {

// "postgresql:DATA\K.DAT" as the operator names it.
std::string shown_name(const StoreFile& f) {
  return fmt::format("{}:{}", store_name(f.store), f.path);
}

// Who may use a file without its owner's name. The owner is told by a name
// that is not the owner's (an open with a name is refused only by a file
// with another owner); an open without a name succeeds on such a file when
// it may be read without it.
enum class OwnerAccess { kNoOwner, kReadOnly, kNone };

OwnerAccess owner_access(ToolSession& session, const std::string& path) {
  const std::string& owner = session.settings().call.file_owner_name;
  suite::BtrvHandle probe(session.unit());
  if (probe.open(path, VELTRANO_RECMAN_MODE_READ_ONLY, owner == "~" ? "!" : "~") == 0)
    return OwnerAccess::kNoOwner;
  if (probe.open(path, VELTRANO_RECMAN_MODE_READ_ONLY, "") == 0) return OwnerAccess::kReadOnly;
  return OwnerAccess::kNone;
}

void run_copy(const std::string& from_text, const std::string& to_text, GlobalOptions& global) {
  auto session = global.open_session();
  if (!session) return;
  const suite::Settings& settings = session->settings();
  StoreFile from = store_file(from_text, settings.store);
  StoreFile to = store_file(to_text, settings.store);
  // Program names through the installation's catalogue, on its own store.
  from.path = suite_path(*session, from.given);
  to.path = suite_path(*session, to.given);
  if (from.store == to.store && from.path == to.path)
    return global.fail(fmt::format("{} and {} are one file; nothing copied", from_text, to_text));
  const std::string& owner_name = settings.call.file_owner_name;
  // Whatever happens, the installation's store is the process's again.
  struct Restore {
    const suite::Settings& settings;
    ~Restore() { use_store(settings, settings.store); }
  } restore{settings};
  auto switch_to = [&](const StoreFile& f) {
    if (int status = use_store(settings, f.store); status != 0) {
      global.fail(fmt::format("the {} store cannot be used: status {} {}", store_name(f.store),
                              status, status_text(status)));
      return false;
    }
    return true;
  };

  // The source's file spec, record count and owner.
  if (!switch_to(from)) return;
  StatAnswer stat;
  OwnerAccess access;
  {
    suite::BtrvHandle source(session->unit());
    if (!open_for_reading(*session, from.path, &source, &stat, global)) return;
    access = owner_name.empty() ? OwnerAccess::kNoOwner : owner_access(*session, from.path);
  }
  Bytes spec = stat.bytes;
  clear_counts(&spec);

  // A target that is there is never written into.
  if (!switch_to(to)) return;
  {
    suite::BtrvHandle target(session->unit());
    const int status = target.open(to.path, VELTRANO_RECMAN_MODE_READ_ONLY, owner_name).code();
    if (status != VELTRANO_RECMAN_FILE_NOT_FOUND)
      return global.fail(status == 0
                             ? fmt::format("{} is there already; nothing copied", shown_name(to))
                             : error_of(shown_name(to), "is there or cannot be made", status));
    if (int made = target.create(to.path, spec.data(), static_cast<uint16_t>(spec.size())).code();
        made != 0)
      return global.fail(error_of(shown_name(to), "cannot be created", made));
    if (access != OwnerAccess::kNoOwner) {
      if (!open_data_file(*session, to.path, 0, &target, global)) return;
      Bytes name(owner_name.begin(), owner_name.end());
      name.resize(9, ' ');
      Bytes again = name;
      uint16_t length = static_cast<uint16_t>(name.size());
      const int16_t mode = access == OwnerAccess::kReadOnly ? 1 : 0;
      if (int status =
              target.call(VELTRANO_RECMAN_OP_SET_OWNER, name.data(), &length, again.data(), mode)
                  .code();
          status != 0)
        return global.fail(error_of(shown_name(to), "its owner cannot be set", status));
    }
  }

  // Batches in physical order: a store serves the process only while no
  // file of the other is open, so each side opens its file for a batch and
  // the source takes up again at the last record's address.
  constexpr std::size_t kBatch = 1024;
  ProgressBar progress(*global.env, "copying", stat.records());
  std::vector<Bytes> batch;
  Bytes data(kBufferSize), key(256);
  char address[4] = {};
  bool started = false, done = false;
  std::size_t copied = 0;
  auto failed = [&](const StoreFile& f, const char* what, int status) {
    progress.finish();
    global.fail(fmt::format("{}: {}: status {} {} ({} records copied to {} stay there)",
                            shown_name(f), what, status, status_text(status), copied,
                            shown_name(to)));
  };
  while (!done) {
    batch.clear();
    if (!switch_to(from)) return;
    {
      suite::BtrvHandle source(session->unit());
      if (!open_data_file(*session, from.path, VELTRANO_RECMAN_MODE_READ_ONLY, &source, global))
        return;
      int status = 0;
      uint16_t length = kBufferSize;
      if (started) {
        std::memcpy(data.data(), address, 4);
        status =
            source.call(VELTRANO_RECMAN_OP_GET_DIRECT, data.data(), &length, key.data(), 0).code();
        if (status != 0) return failed(from, "cannot take up where the copy was", status);
      }
      while (batch.size() < kBatch) {
        length = kBufferSize;
        status = source
                     .call(started ? VELTRANO_RECMAN_OP_STEP_NEXT : VELTRANO_RECMAN_OP_STEP_FIRST,
                           data.data(), &length, key.data(), 0)
                     .code();
        if (status == VELTRANO_RECMAN_END_OF_FILE) {
          done = true;
          break;
        }
        if (status != 0) return failed(from, "a record cannot be read", status);
        started = true;
        batch.emplace_back(data.begin(), data.begin() + length);
      }
      if (!batch.empty()) {
        length = 4;
        status =
            source.call(VELTRANO_RECMAN_OP_GET_POSITION, address, &length, key.data(), 0).code();
        if (status != 0) return failed(from, "its place cannot be read", status);
      }
    }
    if (batch.empty()) break;
    if (!switch_to(to)) return;
    suite::BtrvHandle target(session->unit());
    if (!open_data_file(*session, to.path, 0, &target, global)) return;
    for (Bytes& record : batch) {
      uint16_t length = static_cast<uint16_t>(record.size());
      if (int status =
              target.call(VELTRANO_RECMAN_OP_INSERT, record.data(), &length, key.data(), 0).code();
          status != 0)
        return failed(to, "a record cannot be inserted", status);
      progress.update(++copied);
    }
  }
  progress.finish();
  // The new file as its store keeps it: every record inserted is there.
  if (!switch_to(to)) return;
  {
    suite::BtrvHandle target(session->unit());
    StatAnswer copy;
    if (!open_for_reading(*session, to.path, &target, &copy, global)) return;
    if (copy.records() != copied)
      return global.fail(
          fmt::format("{}: holds {} records of the {} copied into it; the copy is not whole",
                      shown_name(to), copy.records(), copied));
  }
  fmt::print("{}: {} records copied to {}\n", shown_name(from), copied, shown_name(to));
}

}  // namespace

void add_file_copy_command(CLI::App& file, GlobalOptions& global) {
  auto copy_from = std::make_shared<std::string>(), copy_to = std::make_shared<std::string>();
  CLI::App* copy = file.add_subcommand(
      "copy",
      "Copy a data file into a new one, on the installation's store or the other: records in "
      "physical order (those with a null key too), the file spec and the owner (with who may "
      "read without the name) as they are; a progress bar shows on large files. A target that "
      "is there is refused. Name a file of the other store as lmdb:PATH (a file of this "
      "machine) or postgresql:PATH (tables of the server that the settings' [record_manager] "
      "connection and schema name), so an installation moves between the stores: "
      "veltrano file copy KOVIA02 postgresql:KOVIA02");
  copy->add_option("FROM", *copy_from, "The file to copy: PATH, lmdb:PATH or postgresql:PATH")
      ->required();
  copy->add_option("TO", *copy_to, "The new file: PATH, lmdb:PATH or postgresql:PATH")->required();
  copy->callback([copy_from, copy_to, &global] { run_copy(*copy_from, *copy_to, global); });
}

}  // namespace veltrano::cli
