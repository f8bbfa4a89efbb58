/*
 * Turns status and operation numbers into English text for C callers, and system file errors into
 * statuses. Plain numbers are looked up in two constant tables. An operation number not listed
 * there is taken apart into a read, a get key bias and a lock kind, and the names composed that
 * way are built once for the whole range below kNamedOperations. The text pointers handed out are
 * never null and stay valid until the process ends, so callers must not free them.
 */
#include "platform/recman/status.h"

#include <array>
#include <string>

#include "platform/os/env.h"
#include "veltrano/export.h"

namespace veltrano::recman {

namespace {

struct Named {
  int number;
  const char* text;
};

// Searched from the front by number, so the order of the rows is free. A status added to the enum
// but not here reads "unknown status".
constexpr Named kStatuses[] = {
    {VELTRANO_RECMAN_SUCCESS, "success"},
    {VELTRANO_RECMAN_INVALID_OPERATION, "invalid operation"},
    {VELTRANO_RECMAN_IO_ERROR, "I/O error or damaged file"},
    {VELTRANO_RECMAN_FILE_NOT_OPEN, "file not open"},
    {VELTRANO_RECMAN_KEY_NOT_FOUND, "key value not found"},
    {VELTRANO_RECMAN_DUPLICATE_KEY, "duplicate key value"},
    {VELTRANO_RECMAN_INVALID_KEY_NUMBER, "invalid key number"},
    {VELTRANO_RECMAN_DIFFERENT_KEY_NUMBER, "key number changed between get next/previous calls"},
    {VELTRANO_RECMAN_INVALID_POSITIONING, "invalid positioning: no current record"},
    {VELTRANO_RECMAN_END_OF_FILE, "end of file"},
    {VELTRANO_RECMAN_KEY_NOT_MODIFIABLE, "key not modifiable"},
    {VELTRANO_RECMAN_INVALID_FILE_NAME, "invalid file name"},
    {VELTRANO_RECMAN_FILE_NOT_FOUND, "file not found"},
    {VELTRANO_RECMAN_DISK_FULL, "disk full"},
    {VELTRANO_RECMAN_INACTIVE, "record manager inactive"},
    {VELTRANO_RECMAN_KEY_BUFFER_TOO_SHORT, "key buffer too short"},
    {VELTRANO_RECMAN_DATA_BUFFER_TOO_SHORT, "data buffer too short"},
    {VELTRANO_RECMAN_INVALID_POSITION_BLOCK, "position block not valid"},
    {VELTRANO_RECMAN_BAD_PAGE_SIZE, "bad page size"},
    {VELTRANO_RECMAN_CANNOT_CREATE, "the file cannot be created"},
    {VELTRANO_RECMAN_BAD_NUMBER_OF_KEYS, "bad number of keys"},
    {VELTRANO_RECMAN_BAD_KEY_POSITION, "bad key position"},
    {VELTRANO_RECMAN_BAD_RECORD_LENGTH, "bad record length"},
    {VELTRANO_RECMAN_BAD_KEY_LENGTH, "bad key length"},
    {VELTRANO_RECMAN_NOT_A_DATA_FILE, "not a file of this record manager"},
    {VELTRANO_RECMAN_TRANSACTION_ERROR, "transaction error: nothing of it was applied"},
    {VELTRANO_RECMAN_TRANSACTION_ACTIVE, "a transaction is active already"},
    {VELTRANO_RECMAN_TRANSACTION_CONTROL_ERROR,
     "transaction control file error: the journal beside the data files could not be written"},
    {VELTRANO_RECMAN_NO_TRANSACTION, "no transaction is active"},
    {VELTRANO_RECMAN_INVALID_RECORD_ADDRESS, "invalid record address"},
    {VELTRANO_RECMAN_OPERATION_NOT_ALLOWED, "operation not allowed"},
    {VELTRANO_RECMAN_INCONSISTENT_KEY_FLAGS, "key flags differ between segments of one key"},
    {VELTRANO_RECMAN_ACCESS_DENIED, "access denied"},
    {VELTRANO_RECMAN_INVALID_OWNER, "invalid owner name"},
    {VELTRANO_RECMAN_FILE_EXISTS, "file already exists"},
    {VELTRANO_RECMAN_DEADLOCK, "deadlock detected: abort the transaction"},
    {VELTRANO_RECMAN_CONFLICT, "conflict: the record changed since it was read"},
    {VELTRANO_RECMAN_LOCK_ERROR, "lock error"},
    {VELTRANO_RECMAN_LOST_POSITION, "lost position"},
    {VELTRANO_RECMAN_RECORD_LOCKED, "record locked by another position block"},
    {VELTRANO_RECMAN_FILE_LOCKED, "file locked"},
    {VELTRANO_RECMAN_INCOMPATIBLE_MODE, "incompatible open mode"},
    {VELTRANO_RECMAN_SERVER_ERROR, "server error"},
    {VELTRANO_RECMAN_PERMISSION_ERROR, "permission error"},
    {VELTRANO_RECMAN_SESSION_NOT_VALID, "session no longer valid: open again"},
    {VELTRANO_RECMAN_CONNECTION_LOST, "connection no longer valid"},
};

// Unbiased numbers only: biased_name composes the names of biased reads from these rows.
constexpr Named kOperations[] = {
    {VELTRANO_RECMAN_OP_OPEN, "open"},
    {VELTRANO_RECMAN_OP_CLOSE, "close"},
    {VELTRANO_RECMAN_OP_INSERT, "insert"},
    {VELTRANO_RECMAN_OP_UPDATE, "update"},
    {VELTRANO_RECMAN_OP_DELETE, "delete"},
    {VELTRANO_RECMAN_OP_GET_EQUAL, "get equal"},
    {VELTRANO_RECMAN_OP_GET_NEXT, "get next"},
    {VELTRANO_RECMAN_OP_GET_PREVIOUS, "get previous"},
    {VELTRANO_RECMAN_OP_GET_GREATER, "get greater"},
    {VELTRANO_RECMAN_OP_GET_GREATER_OR_EQUAL, "get greater or equal"},
    {VELTRANO_RECMAN_OP_GET_LESS, "get less"},
    {VELTRANO_RECMAN_OP_GET_LESS_OR_EQUAL, "get less or equal"},
    {VELTRANO_RECMAN_OP_GET_FIRST, "get first"},
    {VELTRANO_RECMAN_OP_GET_LAST, "get last"},
    {VELTRANO_RECMAN_OP_CREATE, "create"},
    {VELTRANO_RECMAN_OP_STAT, "stat"},
    {VELTRANO_RECMAN_OP_BEGIN_TRANSACTION, "begin transaction"},
    {VELTRANO_RECMAN_OP_END_TRANSACTION, "end transaction"},
    {VELTRANO_RECMAN_OP_ABORT_TRANSACTION, "abort transaction"},
    {VELTRANO_RECMAN_OP_GET_POSITION, "get position"},
    {VELTRANO_RECMAN_OP_GET_DIRECT, "get direct"},
    {VELTRANO_RECMAN_OP_STEP_NEXT, "step next"},
    {VELTRANO_RECMAN_OP_STOP, "stop"},
    {VELTRANO_RECMAN_OP_VERSION, "version"},
    {VELTRANO_RECMAN_OP_UNLOCK, "unlock"},
    {VELTRANO_RECMAN_OP_RESET, "reset"},
    {VELTRANO_RECMAN_OP_SET_OWNER, "set owner"},
    {VELTRANO_RECMAN_OP_CLEAR_OWNER, "clear owner"},
    {VELTRANO_RECMAN_OP_STEP_FIRST, "step first"},
    {VELTRANO_RECMAN_OP_STEP_LAST, "step last"},
    {VELTRANO_RECMAN_OP_STEP_PREVIOUS, "step previous"},
};

constexpr const char* kUnknownOperation = "unknown operation";

// Answers null for an unlisted number, so that veltrano_recman_operation_name can go on to the
// biased names.
const char* base_name(int operation) {
  for (const Named& named : kOperations) {
    if (named.number == operation) return named.text;
  }
  return nullptr;
}

// Operations that take the read biases: the gets and the steps.
bool is_read(int base) {
  // The two ranges lean on the published numbering: get equal to get last, and step first to step
  // previous, must stay runs with no other operation among them.
  return (base >= VELTRANO_RECMAN_OP_GET_EQUAL && base <= VELTRANO_RECMAN_OP_GET_LAST) ||
         base == VELTRANO_RECMAN_OP_GET_DIRECT || base == VELTRANO_RECMAN_OP_STEP_NEXT ||
         (base >= VELTRANO_RECMAN_OP_STEP_FIRST && base <= VELTRANO_RECMAN_OP_STEP_PREVIOUS);
}

// The name of a biased read: lock kind in the hundreds, get key as +50 (on
// a get along a key only); empty for a number that names none.
std::string biased_name(int operation) {
  // Indexed by the hundreds of the number. The callers' range stays below kNamedOperations, so the
  // index is 0 to 4; a new lock kind needs a row here and a larger bound there.
  constexpr const char* kLocks[] = {"", "single lock wait", "single lock no wait",
                                    "multiple lock wait", "multiple lock no wait"};
  // Get equal + 250, for example, gives lock 2 and a rest of get equal + 50; taking off the get
  // key bias leaves get equal, and the text becomes "get equal, get key, single lock no wait".
  const int lock = operation / 100;
  int rest = operation % 100;
  const bool get_key = rest >= VELTRANO_RECMAN_GET_KEY;
  if (get_key) rest -= VELTRANO_RECMAN_GET_KEY;
  // The second test turns away get key on get direct and on the steps: is_read accepts them, but
  // they are numbered above get last.
  if (!is_read(rest) || (get_key && rest > VELTRANO_RECMAN_OP_GET_LAST)) return {};
  // base_name must not answer null here, as a std::string cannot be made from null: every
  // operation that is_read accepts needs its row in kOperations.
  std::string text(base_name(rest));
  if (get_key) text += ", get key";
  if (lock > 0) {
    text += ", ";
    text += kLocks[lock];
  }
  return text;
}

// Every number below 500 (the largest bias plus its read), named once.
constexpr int kNamedOperations = VELTRANO_RECMAN_MULTIPLE_LOCK_NO_WAIT + 100;

}  // namespace

// The system's number is first reduced to an os::Code, so no errno value is named here.
// os::Code::kAccessDenied becomes kPermissionError, not the Status that is also called
// kAccessDenied.
Status status_of_file_error(int err) {
  switch (os::code_of_system_error(err)) {
    case os::Code::kNotRegularFile:
      return Status::kInvalidFileName;
    case os::Code::kAccessDenied:
      return Status::kPermissionError;
    case os::Code::kDiskFull:
      return Status::kDiskFull;
    default:
      return Status::kIoError;
  }
}

}  // namespace veltrano::recman

// An unlisted number gets a text too, never null.
extern "C" VELTRANO_EXPORT const char* veltrano_recman_strerror(int status) {
  using veltrano::recman::kStatuses;
  for (const auto& named : kStatuses) {
    if (named.number == status) return named.text;
  }
  return "unknown status";
}

extern "C" VELTRANO_EXPORT const char* veltrano_recman_operation_name(int operation) {
  using namespace veltrano::recman;
  // Matched whole, because biased_name composes names for reads only. Standing ahead of the range
  // check, it does not depend on how large the concurrent bias is.
  if (operation == VELTRANO_RECMAN_OP_BEGIN_TRANSACTION + VELTRANO_RECMAN_CONCURRENT_TRANSACTION)
    return "begin transaction, concurrent";
  // Keeps the number a valid index into the table below; a negative one would become a huge index
  // in the cast.
  if (operation < 0 || operation >= kNamedOperations) return kUnknownOperation;
  // Unbiased operations are answered from the literals and never cause the table to be built.
  if (const char* name = base_name(operation)) return name;
  // Built once, on first use (thread-safe), and never freed.
  static const auto* const kBiased = [] {
    // On the heap and never freed, so that the c_str() pointers handed out outlive even the
    // destruction of statics at exit.
    auto* names = new std::array<std::string, kNamedOperations>();
    for (int n = 0; n < kNamedOperations; ++n) (*names)[n] = biased_name(n);
    return names;
  }();
  const std::string& name = (*kBiased)[static_cast<std::size_t>(operation)];
  // An empty entry marks a number that is in range but names no read with valid biases, such as
  // insert with a lock bias.
  return name.empty() ? kUnknownOperation : name.c_str();
}
