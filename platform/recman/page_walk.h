// A walk over the pages of a data file as LMDB lays them out on disk, read
// through the operating-system layer and checked before LMDB itself is trusted with them: LMDB
// checks nothing of a page it follows, so a damaged page would make it read
// wrong memory or stop the process.
//
// The on-disk form it reads is LMDB's of this build's word size
// (platform/recman/lmdb_layout.h): little-endian, page numbers, counts and
// transaction ids 8 bytes wide in a 64-bit build and 4 in a 32-bit one.
// The named tables are table records in the main table's leaves.
//
// Thread safety: one walk at a time per object.
#ifndef VELTRANO_PLATFORM_RECMAN_PAGE_WALK_H_
#define VELTRANO_PLATFORM_RECMAN_PAGE_WALK_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/os/env.h"

namespace veltrano::recman {

// A problem found and where: "page 12", "table key1".
using ProblemReport = std::function<void(const std::string& where, const std::string& what)>;

struct TableCounts {
  uint64_t entries = 0;
  uint64_t pages = 0;
};

class PageWalk {
 public:
  // file: the data file, open for reading, outliving the walk; page_size:
  // its page size.
  // txnid: the transaction whose meta page is walked (the snapshot that a
  // read transaction holds, so that no page of it is reused meanwhile).
  PageWalk(os::File& file, uint32_t page_size, uint64_t txnid, ProblemReport report)
      : file_(file), page_size_(page_size), txnid_(txnid), report_(std::move(report)) {}

  // Walks the free table, the main table and every named table. Returns
  // false when the meta page of txnid cannot be found (the file changed
  // twice since the transaction began, or both meta pages are damaged).
  bool run();

  uint64_t problems() const { return problems_; }
  uint64_t pages_walked() const { return pages_walked_; }
  // The named tables found, with what their pages hold.
  const std::map<std::string, TableCounts>& tables() const { return tables_; }

 private:
  struct Table {
    uint16_t depth = 0;
    uint64_t branch_pages = 0, leaf_pages = 0, overflow_pages = 0, entries = 0, root = 0;
  };
  struct Tally {
    uint64_t branch_pages = 0, leaf_pages = 0, overflow_pages = 0, entries = 0;
  };

  bool read_page(uint64_t page, std::vector<uint8_t>* out);
  void problem(const std::string& where, const std::string& what);
  // Walks the tree of a table; subtables (table records in its leaves) are
  // collected when `main` is set.
  void walk_table(const std::string& name, const Table& table, bool main);
  void walk_page(const std::string& name, uint64_t page, int level, const Table& table, bool main,
                 Tally* tally);
  static Table table_at(const uint8_t* p);

  // True when all size bytes at offset were read.
  bool read_exactly(uint64_t offset, void* buffer, std::size_t size);

  os::File& file_;
  uint32_t page_size_;
  uint64_t txnid_;
  ProblemReport report_;
  uint64_t problems_ = 0;
  uint64_t last_page_ = 0;
  // Marks page as a page of table name; false (with *owner set to the table
  // that has it) when it was reached before.
  bool visit(uint64_t page, const std::string& name, std::string* owner);

  // By page: 0 not reached yet, else 1 + the index in owners_ of its table.
  std::vector<uint16_t> visited_;
  std::vector<std::string> owners_;
  uint64_t pages_walked_ = 0;
  std::map<std::string, Table> subtables_;
  std::map<std::string, TableCounts> tables_;
};

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_PAGE_WALK_H_
