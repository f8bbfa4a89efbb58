// Sconr974: one human-readable journal line per call, from the operation log
// record it is handed:
//
//   2024-05-01 12:00:00.12 Kovia03 insert inserts 1 updates 0 deletes 0
//
// The time is the call's end stamp; the operation is what the record tells:
// its counts name an insert, an update or a delete, a blank program name a
// get next, KOVIR01 (the creation routine) a create; any other call is a
// "read-or-other". The line costs no system
// call: the journal buffers it (journal.h) and is flushed at the end of the
// run unit at the latest.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "module/layouts/operation_log_record.h"
#include "suite/service_context.h"
#include "suite/services/stand_ins.h"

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

// Appends text to a line being built.
class LineBuilder {
 public:
  void add(std::string_view text) {
    std::size_t n = std::min(text.size(), sizeof buffer_ - size_);
    std::memcpy(buffer_ + size_, text.data(), n);
    size_ += n;
  }
  // The digits of a digit field; anything else shows as '?'.
  void digits(const unsigned char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n && size_ < sizeof buffer_; ++i)
      buffer_[size_++] = bytes[i] >= '0' && bytes[i] <= '9' ? static_cast<char>(bytes[i]) : '?';
  }
  void number(uint64_t value) {
    auto [end, ec] = std::to_chars(buffer_ + size_, buffer_ + sizeof buffer_, value);
    if (ec == std::errc()) size_ = static_cast<std::size_t>(end - buffer_);
  }
  std::string_view view() const { return {buffer_, size_}; }

 private:
  char buffer_[160];
  std::size_t size_ = 0;
};

}  // namespace

int sconr974_service(int argc, void** argv) {
  if (!has_arguments(argc, argv, 2)) return 0;
  runtime::RunUnit& unit = runtime::RunUnit::current();
  ServiceContext& context = context_of(unit);
  Journal& journal = context.journal();
  if (journal.file().empty()) return 0;
  if (context.journal_bound_to() != &unit) {
    // Once per run unit: its end flushes the journal.
    journal_being_bound = &journal;
    unit.program_state("SCONR974", bind_journal, flush_journal);
    journal_being_bound = nullptr;
    context.set_journal_bound_to(&unit);
  }

  layouts::OperationLogRecordReader record(argv[1]);
  std::string program = printable(record.program_name().view());
  uint64_t inserts = record.insert_count().get();
  uint64_t updates = record.update_count().get();
  uint64_t deletes = record.delete_count().get();
  // KOVIR01's counts are those of its own operation field, not of a create.
  const char* operation = runtime::normalise_name(program) == "KOVIR01" ? "create"
                          : inserts > 0                                 ? "insert"
                          : updates > 0                                 ? "update"
                          : deletes > 0                                 ? "delete"
                          : program.empty()                             ? "get-next"
                                                                        : "read-or-other";
  const unsigned char* date = record.end_date().data();
  const unsigned char* time = record.end_time().data();
  LineBuilder line;
  line.digits(date, 4);
  line.add("-");
  line.digits(date + 4, 2);
  line.add("-");
  line.digits(date + 6, 2);
  line.add(" ");
  line.digits(time, 2);
  line.add(":");
  line.digits(time + 2, 2);
  line.add(":");
  line.digits(time + 4, 2);
  line.add(".");
  line.digits(time + 6, 2);
  line.add(" ");
  line.add(program.empty() ? "-" : program);
  line.add(" ");
  line.add(operation);
  line.add(" inserts ");
  line.number(inserts);
  line.add(" updates ");
  line.number(updates);
  line.add(" deletes ");
  line.number(deletes);
  journal.append(line.view());
  return 0;
}

}  // namespace veltrano::suite
