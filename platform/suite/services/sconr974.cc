// Sconr974: one human-readable journal line per call, from the operation log
// record it is handed:
//
//   2024-05-01 12:00:00.12 Kovia03 insert inserts 1 updates 0 deletes 0
//
// The time is the call's end stamp; the operation is what the record tells:
// its counts name an insert, an update or a delete, a blank program name a
// get next; any other call is a "read or other". The line costs no system
// call: the journal buffers it (journal.h) and is flushed at the end of the
// run unit at the latest.
#include <cstdio>

#include "module/frame/operation_log_record.h"
#include "platform/suite/service_context.h"
#include "platform/suite/services/stand_ins.h"

namespace veltrano::suite {

namespace {

// The run unit's end flushes the journal: a program state whose release does
// it. The state is the journal itself, handed over through this variable
// while the run unit creates the state.
thread_local Journal* journal_being_bound = nullptr;

void* bind_journal() {
  return journal_being_bound;
}
void flush_journal(void* journal) {
  static_cast<Journal*>(journal)->flush();
}

std::string digits(const unsigned char* bytes, std::size_t n) {
  std::string out(reinterpret_cast<const char*>(bytes), n);
  for (char& c : out) {
    if (c < '0' || c > '9') c = '?';
  }
  return out;
}

}  // namespace

int sconr974_service(int argc, void** argv) {
  if (!has_arguments(argc, argv, 2)) return 0;
  runtime::RunUnit& unit = runtime::RunUnit::current();
  ServiceContext& context = context_of(unit);
  Journal& journal = context.journal();
  if (journal.file().empty()) return 0;
  journal_being_bound = &journal;
  unit.program_state("SCONR974", bind_journal, flush_journal);
  journal_being_bound = nullptr;

  frame::OperationLogRecord record(argv[1]);
  std::string date = digits(record.end_date().data(), 8);
  std::string time = digits(record.end_time().data(), 8);
  std::string program = printable(record.program_name().view());
  uint64_t inserts = record.insert_count().get();
  uint64_t updates = record.update_count().get();
  uint64_t deletes = record.delete_count().get();
  const char* operation = inserts > 0       ? "insert"
                          : updates > 0     ? "update"
                          : deletes > 0     ? "delete"
                          : program.empty() ? "get-next"
                                            : "read-or-other";
  char line[160];
  std::snprintf(line, sizeof line,
                "%.4s-%.2s-%.2s %.2s:%.2s:%.2s.%.2s %s %s inserts %llu updates %llu deletes %llu",
                date.c_str(), date.c_str() + 4, date.c_str() + 6, time.c_str(), time.c_str() + 2,
                time.c_str() + 4, time.c_str() + 6, program.empty() ? "-" : program.c_str(),
                operation, static_cast<unsigned long long>(inserts),
                static_cast<unsigned long long>(updates), static_cast<unsigned long long>(deletes));
  journal.append(line);
  return 0;
}

}  // namespace veltrano::suite
