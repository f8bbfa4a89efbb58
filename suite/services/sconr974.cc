// Sconr974: one human-readable journal line per call, from the operation log
// record it is handed:
//
//   2024-05-01 12:00:00.12 Kovia03 insert inserts 1 updates 0 deletes 0
//
// The time is the call's end stamp; the operation is what the record tells:
// its counts name an insert, an update or a delete, a blank program name a
// get next, KOVIR01 (the creation routine) a create; any other call is a
// "read-or-other". The line costs no system call and is not even made at the
// call: the journal keeps the bytes it is made of and makes it when it is
// written (journal.h), at the end of the run unit at the latest.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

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

// What the line is made of, copied from the record at the call: the end
// stamp, the program name and the three counts, as the record holds them.
using Field = layouts::FieldSpan;
using Layout = layouts::OperationLogRecordLayout;
constexpr Field kKept[] = {
    Layout::end_date,     Layout::end_time,     Layout::program_name,
    Layout::insert_count, Layout::update_count, Layout::delete_count,
};
static_assert(Layout::insert_count.width == 7 && Layout::update_count.width == 7 &&
              Layout::delete_count.width == 7);
constexpr std::size_t kept_size() {
  std::size_t n = 0;
  for (const Field& f : kKept) n += f.width;
  return n;
}
constexpr std::size_t kKeptSize = kept_size();
// The longest line: a 20-character name, "read-or-other" and three counts of
// seven digits.
constexpr std::size_t kLongestLine = 22 + 1 + 20 + 1 + 13 + 3 * (9 + 7);

// The value of a count field, as the record's view reads it.
uint64_t count_of(const unsigned char* bytes) {
  return layouts::DigitField<7, const unsigned char>(bytes).get();
}

// The journal line of the kept bytes, made when the journal is written.
void make_line(const unsigned char* kept, std::string* out) {
  const unsigned char* date = kept;
  const unsigned char* time = date + kKept[0].width;
  const unsigned char* name = time + kKept[1].width;
  const unsigned char* counts = name + kKept[2].width;
  const std::size_t width = kKept[3].width;
  // The name as an operator may see it (stand_ins.h's printable).
  char program[kKept[2].width];
  std::size_t length = kKept[2].width;
  while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == '\0')) --length;
  for (std::size_t i = 0; i < length; ++i)
    program[i] = name[i] < 0x20 || name[i] >= 0x7F ? '?' : static_cast<char>(name[i]);
  const std::string_view shown(program, length);
  const uint64_t inserts = count_of(counts);
  const uint64_t updates = count_of(counts + width);
  const uint64_t deletes = count_of(counts + 2 * width);
  // KOVIR01's counts are those of its own operation field, not of a create.
  // The name as the run-time normalises it (trailing spaces and NULs are
  // gone already), without making it.
  constexpr std::string_view kCreator = "KOVIR01";
  const bool creator = shown.size() == kCreator.size() &&
                       std::equal(shown.begin(), shown.end(), kCreator.begin(), [](char a, char b) {
                         return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
                       });
  const char* operation = creator         ? "create"
                          : inserts > 0   ? "insert"
                          : updates > 0   ? "update"
                          : deletes > 0   ? "delete"
                          : shown.empty() ? "get-next"
                                          : "read-or-other";
  char line[kLongestLine];
  std::size_t at = 0;
  auto add = [&](std::string_view text) {
    const std::size_t n = std::min(text.size(), sizeof line - at);
    std::memcpy(line + at, text.data(), n);
    at += n;
  };
  auto digits = [&](const unsigned char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n && at < sizeof line; ++i)
      line[at++] = bytes[i] >= '0' && bytes[i] <= '9' ? static_cast<char>(bytes[i]) : '?';
  };
  auto number = [&](uint64_t value) {
    const auto [end, error] = std::to_chars(line + at, line + sizeof line, value);
    if (error == std::errc()) at = static_cast<std::size_t>(end - line);
  };
  // YYYY-MM-DD HH:MM:SS.hh, then a space.
  const struct {
    const unsigned char* digits;
    std::size_t n;
    char after;
  } stamp[] = {{date, 4, '-'},     {date + 4, 2, '-'}, {date + 6, 2, ' '}, {time, 2, ':'},
               {time + 2, 2, ':'}, {time + 4, 2, '.'}, {time + 6, 2, ' '}};
  for (const auto& piece : stamp) {
    digits(piece.digits, piece.n);
    add(std::string_view(&piece.after, 1));
  }
  add(shown.empty() ? std::string_view("-") : shown);
  add(" ");
  add(operation);
  add(" inserts ");
  number(inserts);
  add(" updates ");
  number(updates);
  add(" deletes ");
  number(deletes);
  out->append(line, at);
}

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

  // The line is made when the journal is written: the call copies the
  // bytes it is made of.
  const auto* record = static_cast<const unsigned char*>(argv[1]);
  unsigned char kept[kKeptSize];
  std::size_t at = 0;
  for (const Field& f : kKept) {
    std::memcpy(kept + at, record + f.offset, f.width);
    at += f.width;
  }
  journal.append_deferred(kept, sizeof kept, make_line, kLongestLine);
  return 0;
}

}  // namespace veltrano::suite
