// The check of a whole data file: its pages (page_walk.h), then every record
// against its checksum and the file's record length, every key index against
// the records (each entry finds a record whose key it is, each record is in
// each key's index unless its key is null), and the counts that stat answers
// against what the file holds. Read in one read transaction, so a file that
// others go on writing is checked as of one moment.
//
// Thread safety: under the engine's lock (Engine::with_file).
#ifndef VELTRANO_PLATFORM_RECMAN_FILE_CHECK_H_
#define VELTRANO_PLATFORM_RECMAN_FILE_CHECK_H_

#include <cstdint>
#include <vector>

#include "platform/recman/data_file.h"
#include "platform/recman/status.h"
#include "platform/recman/store/lmdb/page_walk.h"

namespace veltrano::recman {

struct CheckTotals {
  uint64_t records = 0;
  std::vector<uint64_t> key_entries;  // per key
  uint64_t pages = 0;
  uint64_t problems = 0;
};

// Checks file, reporting each problem found. Returns 0 when the whole file
// was read (problems or not), else the status of what stopped the check.
Status check_file(DataFile& file, const ProblemReport& report, CheckTotals* totals);

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_FILE_CHECK_H_
