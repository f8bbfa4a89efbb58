// FileAccessFlow: the standard file-access flow, steps 1 to 37, that every
// file-access program of the module runs on each call.
//
//   steps  1-14  the call: log record, close on "00001", open on first use,
//                the record-manager operation, lock retry, conflict re-read,
//                error report
//   steps 15-22  opening the file (find, create when missing, open)
//   steps 23-31  finding the file in the suite's file catalogue
//   step     32  closing the file
//   steps 33-37  ending the call: unlock, log record to Sconr974 and Smena04
//
// One FileAccessFlow is built per call, over the program's working state
// (kept by the run unit between calls) and the caller's parameters, and run()
// performs the call. Every outward call goes by name through the host
// run-time; nothing throws.
//
// Extension points. KOVIA03 to KOVIA06 run the flow as it is. A program that
// extends it derives from FileAccessFlow, keeps its additions to the working
// state beside FileAccessState, and overrides only what it changes:
//   on_start()             after steps 1-3; may end the call at once without
//                          the end steps (KOVIA01's purge on task_title)
//   start_attempts()       step 5 (a program with its own retry counter)
//   before_operation()     after the open of step 6 and before step 7, on
//                          every pass (text cleaning, key-1 case conversion);
//                          not run when the open ended the call
//   operation_key_buffer() the key buffer of step 8 (the key-1 form's
//                          separate key_buffer)
//   on_operation_status()  steps 10 to 14: what the working status leads to
//                          (KOVIA01's own status table and 3006; KOVIA02's
//                          report of 80 in the key-1 form)
//   close_file()           step 32 (KOVIA01 also closes its auxiliary file
//                          and sets status to "0000000")
//   before_end()           before step 33 (KOVIA01's purge and call_marker)
// The steps themselves (find_file(), open_file(), reread_into_scratch(),
// report(), ...) stay callable from the extensions, so an override reuses the
// standard steps instead of copying them.
//
// The contract on every path:
//   - status holds the operation's status (step 9), except that a call ending
//     while opening leaves the open's status (an open error reported through
//     SCONR31) or 25 (KOVIR01 answered anything but "00"), and a close
//     ("00001") leaves status as the caller passed it (KOVIA01 sets it to
//     "0000000"). SCONR31 and the end steps never change it; the lookup
//     borrows it while opening.
//   - The data length handed to the record manager never exceeds the
//     program's record width; lock retries never run past 9999.
//   - A lock retry or conflict re-read acts on the record the call is
//     positioned on (refreshed by its address) and on no other record.
// Why each of these is so, and the other decisions of the flow:
// docs/architecture.md, "Decisions of the standard file-access flow".
#ifndef VELTRANO_MODULE_FILE_ACCESS_FILE_ACCESS_FLOW_H_
#define VELTRANO_MODULE_FILE_ACCESS_FILE_ACCESS_FLOW_H_

#include <cstddef>
#include <cstdint>

#include "module/creation/creation_routine.h"
#include "module/creation/record_manager.h"
#include "module/file_access/file_access_state.h"
#include "module/file_access/host_runtime.h"
#include "module/layouts/common_area.h"
#include "module/layouts/digit_field.h"
#include "module/layouts/programs.h"
#include "module/layouts/signed_digit_field.h"
#include "module/services/suite_services.h"

namespace veltrano::file_access {

// What tells one file-access program from another.
// A program's row of the module's program table (module/layouts/programs.h).
using FileAccessProgram = programs::FileAccessProgram;

// The caller's parameters, each pointing at the caller's storage.
// key_buffer is null in the 6-parameter form.
struct FileAccessParameters {
  void* common_area;
  void* operation;
  void* record;
  void* key_buffer;
  void* status;
  void* key_number;
  void* open_mode;
};

// The programs outside the module that the flow calls, with their handles
// resolved once per working state.
struct FileAccessOutside {
  creation::RecordManager record_manager;
  services::SuiteServices services;
  creation::CreationRoutine creation;
  HostRuntime runtime;
};

class FileAccessFlow {
 public:
  // REQUIRES: every parameter points at storage at least as long as its
  // layout (record: program.record_length bytes); all of it outlives the flow.
  FileAccessFlow(const FileAccessProgram& program, FileAccessState& state,
                 FileAccessOutside& outside, const FileAccessParameters& parameters);
  virtual ~FileAccessFlow() = default;
  FileAccessFlow(const FileAccessFlow&) = delete;
  FileAccessFlow& operator=(const FileAccessFlow&) = delete;

  // Performs one call, steps 1 to 37. Returns when the call ends; a failed
  // catalogue lookup ends the run unit instead (step 28).
  void run();

  // Closes an open data file without a report, when the run-time discards
  // the program: the caller's CommonArea is gone by then, so the close goes
  // with blank context arguments.
  static void close_on_discard(FileAccessState& state, FileAccessOutside& outside);

 protected:
  enum class Start { kGoOn, kReturnNow };
  enum class Opening { kReturned, kEndCall };
  enum class AfterStatus { kEndCall, kRepeat };
  enum class Lookup { kPath, kNoPath };

  // Extension points (see the file comment).
  virtual Start on_start() { return Start::kGoOn; }
  virtual void start_attempts();
  virtual void before_operation() {}
  virtual unsigned char* operation_key_buffer() { return record_; }
  virtual AfterStatus on_operation_status();
  virtual void close_file();
  virtual void before_end() {}

  // Steps 1 to 3: the program name and the operation log record.
  void start_call();
  // Steps 15 to 22: find the file, create it when missing, open it.
  Opening open_file();
  // Steps 23 to 31, with the program's lookup name. kPath sets the working
  // status to 0; kNoPath leaves it as it was and the file path blank.
  Lookup find_file();
  // Steps 7 to 9: the operation as integers, the record-manager call, the
  // status to the caller.
  void perform_operation();
  // A get equal into the scratch record, on a copy of record in the
  // scratch key as key buffer (KOVIA01's re-read before a repeated insert).
  // Returns its status.
  std::uint16_t reread_into_scratch();
  // The re-read before a repeated update or delete: the current record read
  // back by its address (get position, then get direct) into the scratch
  // record, with the scratch key as key buffer and the operation's key
  // number; the data length given back as it was. Returns the first status
  // that is not 0, else 0.
  std::uint16_t refresh_current_record();
  // Steps 33 to 37: unlock a read-only caller's locks, the log record to
  // Sconr974 and Smena04.
  void end_call();
  // SCONR31(CommonArea, program name, operation number, status), then the
  // cancel of SCONR31.
  void report(std::uint16_t operation_number, std::uint16_t status);
  // Step 11's test: operation is one that a lock retry repeats.
  bool lock_retry_operation() const;
  // Step 11's test: lock_retry_limit is greater than the lock retries, as
  // four-character digit strings.
  bool lock_retry_allowed();
  // Step 11: the operation works on the current record (update, delete, get
  // next), so its lock retry keeps the file open.
  bool needs_current_record() const;

  // One record-manager call with the working state's arguments: operation,
  // working status, position block, data_buffer, data length (capped to the
  // record width first), key_buffer, key number and CommonArea's context.
  void call_record_manager(layouts::IntegerField operation, void* data_buffer, void* key_buffer);
  void call_record_manager(std::uint16_t operation, void* data_buffer, void* key_buffer);

  const FileAccessProgram& program_;
  FileAccessState& state_;
  FileAccessOutside& outside_;
  layouts::CommonArea common_area_;
  layouts::DigitField<5> operation_;
  unsigned char* record_;
  unsigned char* key_buffer_;
  layouts::DigitField<7> status_;
  layouts::DigitField<4> key_number_;
  layouts::SignedDigitField<3> open_mode_;
};

}  // namespace veltrano::file_access

#endif  // VELTRANO_MODULE_FILE_ACCESS_FILE_ACCESS_FLOW_H_
