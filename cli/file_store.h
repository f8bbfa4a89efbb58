// What the file commands share (file stat, dump, load, copy): a data file as
// the operator names it, on the installation's store or the other, the
// switch of the process's store, and a file's stat answer.
//
// PATH is a path as the suite writes it ("DATA\KOVIA03.DAT", under the data
// root), or the name of a catalogued program, which stands for its file; a
// file of the installation's store. "lmdb:PATH" and "postgresql:PATH" name a
// file of the store named, whichever the installation's is: the server's
// connection and schema are those of the settings' [record_manager].
//
// Thread safety: one call at a time per session.
#ifndef VELTRANO_CLI_FILE_STORE_H_
#define VELTRANO_CLI_FILE_STORE_H_

#include <cstdint>
#include <string>

#include "cli/bytes_format.h"
#include "cli/command_support.h"
#include "cli/tool_session.h"
#include "suite/btrv_handle.h"
#include "suite/settings.h"
#include "veltrano/file_spec.h"

namespace veltrano::cli {

// The largest data buffer: the data length is a 2-byte integer.
inline constexpr uint16_t kBufferSize = 65535;
// The dump's line that keeps the file's file spec, before its hex digits.
inline constexpr const char* kFileSpecTag = "#! filespec ";

// The suite path of PATH: a catalogued program's path A, or PATH itself.
std::string suite_path(ToolSession& session, const std::string& path);

// "PATH: WHAT: status N MEANING".
std::string error_of(const std::string& path, const std::string& what, int status);

// The stat answer: the file spec with the record count.
struct StatAnswer {
  Bytes bytes;
  file_spec::Reader view() const { return file_spec::Reader(bytes.data()); }
  uint16_t record_length() const { return view().record_length(); }
  uint16_t page_size() const { return view().page_size(); }
  int keys() const { return view().number_of_keys(); }
  uint32_t records() const { return view().record_count(); }
  uint16_t file_flags() const { return view().file_flags(); }
};

int read_stat_answer(suite::BtrvHandle& file, StatAnswer* out);

// The counts of a stat answer (the file's records, each key's values) are
// not part of a file spec: zero, as a file spec to create from has them.
void clear_counts(Bytes* spec);

// Opens a data file in mode; false, with the failure told, when it cannot be.
bool open_data_file(ToolSession& session, const std::string& path, int16_t mode,
                    suite::BtrvHandle* file, GlobalOptions& global);

// Opens a data file read-only and reads its stat answer; false, with the
// failure told, when either fails.
bool open_for_reading(ToolSession& session, const std::string& path, suite::BtrvHandle* file,
                      StatAnswer* spec, GlobalOptions& global);

// A data file of one store or the other, as file copy names it:
// "postgresql:PATH" or "lmdb:PATH", or a bare PATH of the installation's own
// store. PATH is a catalogued program's name or a path as the suite writes it.
struct StoreFile {
  suite::StoreKind store;
  std::string given;  // PATH as given, without the store
  std::string path;   // the suite path
};

const char* store_name(suite::StoreKind store);

StoreFile store_file(const std::string& text, suite::StoreKind own);

// Chooses the store of the process's data files: the installation's
// settings give the server's connection and schema whichever store they
// name. REQUIRES: no data file open.
int use_store(const suite::Settings& settings, suite::StoreKind store);

// A file of one store or the other, that store the process's for the
// command's calls while this lives. Data files opened meanwhile must be
// closed before it goes (declare it first).
class StoreScope {
 public:
  StoreScope(ToolSession& session, const std::string& text);
  ~StoreScope();
  StoreScope(const StoreScope&) = delete;
  StoreScope& operator=(const StoreScope&) = delete;

  // Makes the file's store the process's; false, with the failure told,
  // when it cannot be.
  bool enter(GlobalOptions& global);
  const StoreFile& file() const { return file_; }
  bool on_server() const { return file_.store == suite::StoreKind::kPostgresql; }

 private:
  ToolSession* session_;
  StoreFile file_;
  bool switched_ = false;
};

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_FILE_STORE_H_
