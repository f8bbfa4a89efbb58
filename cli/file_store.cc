/*
 * Works out which store holds a data file and under which path, and opens and describes the file
 * there. A StoreScope splits the operator's text into store and name and looks the name up in the
 * catalogue while the installation's own store is still in use. Only enter then switches the
 * record manager, and the destructor switches it back, so files are to be opened after enter and
 * closed before the scope ends.
 */
#include "cli/file_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "suite/catalogue.h"
#include "veltrano/recman.h"

namespace veltrano::cli {

std::string suite_path(ToolSession& session, const std::string& path) {
  // Text over 8 characters is taken as a path without a lookup, and so is a shorter one that the
  // catalogue does not answer for.
  if (path.empty() || path.size() > 8) return path;
  std::string name(path);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  suite::Catalogue catalogue(session.unit(), session.settings());
  suite::CatalogueEntry::Record record;
  record.fill(' ');
  std::copy(name.begin(), name.end(), record.begin());
  if (catalogue.read(record.data()) != 0) return path;
  return suite::CatalogueEntry::from_record(record.data()).path_a;
}

std::string error_of(const std::string& path, const std::string& what, int status) {
  return fmt::format("{}: {}: status {} {}", path, what, status, status_text(status));
}

int read_stat_answer(suite::BtrvHandle& file, StatAnswer* out) {
  Bytes data(kBufferSize, 0);
  Bytes key(256, 0);
  uint16_t length = kBufferSize;
  int status = file.call(VELTRANO_RECMAN_OP_STAT, data.data(), &length, key.data(), 0).code();
  if (status != 0) return status;
  // The header and the segments of every key.
  data.resize(file_spec::size_for(file_spec::Reader(data.data()).segment_count(length)));
  out->bytes = std::move(data);
  return 0;
}

// Zeroes bytes 6 to 9 of the header and of each 16-byte key entry after it. In a spec of 48 bytes
// these are 6 to 9, 22 to 25 and 38 to 41; an entry that is cut short is left alone.
void clear_counts(Bytes* spec) {
  if (spec->size() >= 10) std::fill_n(spec->begin() + 6, 4, 0);
  for (std::size_t at = 16; at + 16 <= spec->size(); at += 16)
    std::fill_n(spec->begin() + static_cast<std::ptrdiff_t>(at + 6), 4, 0);
}

bool open_data_file(ToolSession& session, const std::string& path, int16_t mode,
                    suite::BtrvHandle* file, GlobalOptions& global) {
  int status = file->open(path, mode, session.settings().call.file_owner_name).code();
  if (status != 0) {
    global.fail(error_of(path, "cannot be opened", status));
    return false;
  }
  return true;
}

bool open_for_reading(ToolSession& session, const std::string& path, suite::BtrvHandle* file,
                      StatAnswer* spec, GlobalOptions& global) {
  if (!open_data_file(session, path, VELTRANO_RECMAN_MODE_READ_ONLY, file, global)) return false;
  if (int status = read_stat_answer(*file, spec); status != 0) {
    global.fail(error_of(path, "stat failed", status));
    return false;
  }
  return true;
}

// The same names serve as prefixes in store_file and as the argument of use_store, so a change
// here alters both.
const char* store_name(suite::StoreKind store) {
  return store == suite::StoreKind::kPostgresql ? "postgresql" : "lmdb";
}

StoreFile store_file(const std::string& text, suite::StoreKind own) {
  for (suite::StoreKind store : {suite::StoreKind::kPostgresql, suite::StoreKind::kLmdb}) {
    const std::string prefix = std::string(store_name(store)) + ":";
    // Only a prefix at the very start counts, in lower case: lmdb:ORDERS gives the LMDB store and
    // ORDERS, while plain ORDERS stays in the installation's own store. The path is left empty for
    // StoreScope to fill.
    if (text.rfind(prefix, 0) == 0) return {store, text.substr(prefix.size()), ""};
  }
  return {own, text, ""};
}

int use_store(const suite::Settings& settings, suite::StoreKind store) {
  return veltrano_recman_use_store(store_name(store), settings.connection.c_str(),
                                   settings.schema.c_str());
}

StoreScope::StoreScope(ToolSession& session, const std::string& text)
    : session_(&session), file_(store_file(text, session.settings().store)) {
  file_.path = suite_path(session, file_.given);
}

StoreScope::~StoreScope() {
  // Restores only after a switch that succeeded; a scope that stayed in its own store leaves the
  // record manager alone.
  if (switched_) use_store(session_->settings(), session_->settings().store);
}

bool StoreScope::enter(GlobalOptions& global) {
  if (file_.store == session_->settings().store) return true;
  if (int status = use_store(session_->settings(), file_.store); status != 0) {
    global.fail(fmt::format("the {} store cannot be used: status {} {}", store_name(file_.store),
                            status, status_text(status)));
    return false;
  }
  switched_ = true;
  return true;
}

}  // namespace veltrano::cli
