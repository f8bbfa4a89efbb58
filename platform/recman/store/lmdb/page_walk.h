// A walk over the pages of a data file as LMDB lays them out on disk, read
// through the operating-system layer and checked before LMDB itself is
// trusted with them: LMDB checks nothing of a page it follows (a page
// number, a node's place, a size, a flag), so a damaged page would make it
// read wrong memory or stop the process. The store walks every file so when
// a process first opens it (lmdb_file.cc), and the file check walks it
// again.
//
// What the walk checks, from the meta page of one transaction: each table's
// record (its flags, a depth LMDB can descend, its counts against its
// pages); each page where its parent says, of the kind its level needs, with
// bounds that fit the page; each node inside the page's used space, with
// flags LMDB reads as this store writes them, its key and its data inside
// the page or on overflow pages that are there; the keys in the table's
// order, each between the keys of the branch nodes above it (LMDB's search
// trusts that order); no page reached twice; and each list of free pages
// sized by its count, naming pages of the file that no table holds.
//
// The on-disk form it reads is LMDB's of this build's word size
// (platform/recman/store/lmdb/lmdb_layout.h): little-endian, page numbers, counts and
// transaction ids 8 bytes wide in a 64-bit build and 4 in a 32-bit one.
// The named tables are table records in the main table's leaves.
//
// Thread safety: one walk at a time per object.
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_LMDB_PAGE_WALK_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_LMDB_PAGE_WALK_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/env.h"
#include "platform/recman/problem_report.h"

namespace veltrano::recman {

struct TableCounts {
  uint64_t entries = 0;
  uint64_t pages = 0;
  uint16_t flags = 0;  // the table record's: kIntegerKeys for a table of integer keys
};

// What the two meta pages of a file tell, read before LMDB reads them.
struct MetaPages {
  enum Look : uint8_t {
    kSound,     // both are LMDB's, and the file reaches its newest commit's last page
    kNotLmdb,   // neither is a meta page of LMDB's in this build's form
    kDamaged,   // one is and the other is not, or they disagree (problem says how)
    kCutShort,  // the file ends before the newest commit's last page
  };
  Look look = kNotLmdb;
  uint32_t page_size = 0;
  uint64_t newest_txnid = 0;
  std::string problem;
};
MetaPages look_at_meta_pages(os::File& file);

class PageWalk {
 public:
  // The flag of a table record whose keys are native integers.
  static constexpr uint16_t kIntegerKeys = 0x08;
  // The deepest tree LMDB's cursor descends.
  static constexpr uint16_t kMaxDepth = 32;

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
  // The tables a problem was found in: "main" (which names the others),
  // "free pages" (which LMDB reads to write), or a named table.
  const std::set<std::string>& damaged() const { return damaged_; }
  // Notes a problem found outside the walk (a table's flags) in table.
  void problem(const std::string& table, const std::string& where, const std::string& what);

 private:
  struct Table {
    uint16_t flags = 0;
    uint16_t depth = 0;
    uint64_t branch_pages = 0, leaf_pages = 0, overflow_pages = 0, entries = 0, root = 0;
  };
  struct Tally {
    uint64_t branch_pages = 0, leaf_pages = 0, overflow_pages = 0, entries = 0;
  };
  // One table's walk.
  struct TableWalk {
    const std::string& name;
    const Table& table;
    bool main;
    bool free;
    Tally tally;
    std::string last_key;  // the last leaf key met, in the table's order
    bool any_key = false;
  };
  // Bounds of the keys below a branch node: [low, high), either open when
  // null.
  struct Bounds {
    const std::string_view* low = nullptr;
    const std::string_view* high = nullptr;
  };

  bool read_page(uint64_t page, std::vector<uint8_t>* out);
  // Walks the tree of a table; subtables (table records in its leaves) are
  // collected when it is the main table, free page lists when it is the
  // free table.
  void walk_table(const std::string& name, const Table& table, bool main, bool free);
  void walk_page(TableWalk& t, uint64_t page, int level, Bounds bounds);
  // The data of a leaf node on overflow pages from first, checked; false
  // (reported) when they are not there.
  bool overflow_data(TableWalk& t, uint64_t page, std::size_t entry, uint64_t first,
                     std::size_t size, std::vector<uint8_t>* data);
  // A key of table t: its size fits the table's keys (false when not,
  // reported).
  bool key_fits(TableWalk& t, uint64_t page, std::size_t entry, std::string_view key);
  int compare(const TableWalk& t, std::string_view a, std::string_view b) const;
  void free_list(TableWalk& t, uint64_t page, std::size_t entry, const uint8_t* data,
                 std::size_t size);
  void check_free_pages();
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
  std::set<std::string> damaged_;
  // The pages the free table lists, with the entry that lists each.
  struct FreePage {
    uint64_t page;
    uint64_t listed_on;
    std::size_t entry;
  };
  std::vector<FreePage> free_pages_;
};

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_LMDB_PAGE_WALK_H_
