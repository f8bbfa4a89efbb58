/*
 * Checks the trees of an LMDB file by reading its pages directly and counts what the tables really
 * hold. run() finds the meta page of the wanted transaction, walks the free-page table and the
 * main table, then the named tables that the main walk collected in subtables_. walk_page()
 * descends from branch to leaf and adds to a Tally, which walk_table() compares with the counts in
 * the table's record. The page marks are shared by these walks, so a tree page reached again can
 * be reported with the table that had it first.
 */
#include "platform/recman/page_walk.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/recman/bytes.h"
#include "platform/recman/lmdb_layout.h"

namespace veltrano::recman {
namespace {

constexpr LmdbLayout kLayout = kLmdbLayout;
constexpr std::size_t kPageHeader = kLayout.page_header();
constexpr std::size_t kNodeHeader = LmdbLayout::kNodeHeader;
// Where the page header keeps its flags, its bounds and an overflow page's count.
constexpr std::size_t kPageFlags = kLayout.word + 2, kPageLower = kLayout.word + 4,
                      kPageUpper = kLayout.word + 6, kOverflowCount = kLayout.overflow_count();
constexpr uint16_t kBranch = 0x01, kLeaf = 0x02, kOverflow = 0x04, kMeta = 0x08;
constexpr uint16_t kNodeOnOverflow = 0x01, kNodeTable = 0x02;
constexpr uint32_t kMagic = LmdbLayout::kMagic;
// No page: every bit of a word set.
constexpr uint64_t kNoPage = kLayout.word == 8 ? ~uint64_t{0} : uint64_t{0xFFFFFFFFu};
// Meta page fields, from the page's start.
constexpr std::size_t kMetaMagic = kLayout.meta_magic(), kMetaFreeTable = kLayout.meta_free_table(),
                      kMetaMainTable = kLayout.meta_main_table(),
                      kMetaLastPage = kLayout.meta_last_page(), kMetaTxnid = kLayout.meta_txnid();
constexpr std::size_t kTableSize = kLayout.table_size();

// A word of the file: a page number, a count, a transaction id.
uint64_t word_at(const uint8_t* p) {
  return kLayout.word_at(p);
}

std::string page_name(uint64_t page) {
  return fmt::format("page {}", page);
}

}  // namespace

PageWalk::Table PageWalk::table_at(const uint8_t* p) {
  Table t;
  t.depth = load_le16(p + LmdbLayout::kTableDepth);
  t.branch_pages = word_at(p + kLayout.table_word(0));
  t.leaf_pages = word_at(p + kLayout.table_word(1));
  t.overflow_pages = word_at(p + kLayout.table_word(2));
  t.entries = word_at(p + kLayout.table_word(3));
  t.root = word_at(p + kLayout.table_word(4));
  return t;
}

void PageWalk::problem(const std::string& where, const std::string& what) {
  ++problems_;
  report_(where, what);
}

bool PageWalk::read_page(uint64_t page, std::vector<uint8_t>* out) {
  out->resize(page_size_);
  return read_exactly(page * page_size_, out->data(), page_size_);
}

// A short read counts as a failure, which is how a file that ends too early shows up.
bool PageWalk::read_exactly(uint64_t offset, void* buffer, std::size_t size) {
  std::size_t got = 0;
  return file_.read_at(offset, buffer, size, &got).ok() && got == size;
}

bool PageWalk::run() {
  bool found = false;
  Table free_table, main_table;
  uint8_t head[kLayout.meta_end()];
  // LMDB keeps two meta pages and writes them in turn, so the one whose transaction id is txnid_
  // holds the roots to walk.
  for (uint64_t meta = 0; meta < 2 && !found; ++meta) {
    if (!read_exactly(meta * page_size_, head, sizeof head) ||
        load_native<uint32_t>(head + kMetaMagic) != kMagic || word_at(head + kMetaTxnid) != txnid_)
      continue;
    found = true;
    last_page_ = word_at(head + kMetaLastPage);
    free_table = table_at(head + kMetaFreeTable);
    main_table = table_at(head + kMetaMainTable);
  }
  // False means that nothing was walked; problems found during a walk still end in true and are
  // counted in problems_.
  if (!found) return false;
  // One mark a page; a last page beyond the file is caught page by page.
  visited_.assign(static_cast<std::size_t>(std::min<uint64_t>(last_page_, uint64_t{1} << 32)) + 1,
                  0);
  std::string owner;
  visit(0, "meta", &owner);
  visit(1, "meta", &owner);
  walk_table("free pages", free_table, false);
  walk_table("main", main_table, true);
  // Must come after the main walk, which fills subtables_. Passing false for main keeps these
  // walks from adding to the map while it is iterated.
  for (const auto& [name, table] : subtables_) walk_table(name, table, false);
  return true;
}

// Marks a page for the table called name. A mark is 0 for a page not yet seen, else 1 plus the
// table's index in owners_: with "meta" at index 0, pages 0 and 1 get mark 1. When the page is
// already marked, returns false with the earlier table in *owner and keeps the old mark.
bool PageWalk::visit(uint64_t page, const std::string& name, std::string* owner) {
  if (page >= visited_.size()) return true;  // reported as outside the file
  if (visited_[page] != 0) {
    *owner = owners_[visited_[page] - 1];
    return false;
  }
  // A few tables (at most the keys and four more): a search is enough.
  auto it = std::find(owners_.begin(), owners_.end(), name);
  if (it == owners_.end()) it = owners_.insert(owners_.end(), name);
  visited_[page] = static_cast<uint16_t>(it - owners_.begin() + 1);
  ++pages_walked_;
  return true;
}

void PageWalk::walk_table(const std::string& name, const Table& table, bool main) {
  Tally tally;
  if (table.root != kNoPage) walk_page(name, table.root, 1, table, main, &tally);
  const std::string where = "table " + name;
  if (table.root == kNoPage && table.entries != 0)
    problem(where, fmt::format("has no pages but counts {} entries", table.entries));
  // A page that fails a check adds nothing below it to the tally, so one damaged page usually
  // brings a count mismatch here as well.
  if (table.root != kNoPage && tally.entries != table.entries)
    problem(where,
            fmt::format("counts {} entries, its pages hold {}", table.entries, tally.entries));
  if (table.root != kNoPage &&
      (tally.branch_pages != table.branch_pages || tally.leaf_pages != table.leaf_pages ||
       tally.overflow_pages != table.overflow_pages))
    problem(where, fmt::format("counts {} branch, {} leaf and {} overflow pages; {}, {} and {} "
                               "were found",
                               table.branch_pages, table.leaf_pages, table.overflow_pages,
                               tally.branch_pages, tally.leaf_pages, tally.overflow_pages));
  if (!main) {
    tables_[name] =
        TableCounts{tally.entries, tally.branch_pages + tally.leaf_pages + tally.overflow_pages};
  }
}

// Each check makes the next one possible: the page number is in range before it is read, and the
// bounds hold before nodes are located. A loop between pages ends at visit(), and the table's
// depth limits the recursion.
void PageWalk::walk_page(const std::string& name, uint64_t page, int level, const Table& table,
                         bool main, Tally* tally) {
  const std::string where = page_name(page);
  if (page < 2 || page > last_page_) {
    problem(where,
            fmt::format("is named in table {} but lies outside pages 2 to {}", name, last_page_));
    return;
  }
  if (std::string owner; !visit(page, name, &owner)) {
    problem(where, fmt::format("is reached twice (in table {} and in table {})", owner, name));
    return;
  }
  std::vector<uint8_t> p;
  if (!read_page(page, &p)) {
    problem(where, "cannot be read: the file ends before it");
    return;
  }
  if (word_at(p.data()) != page) {
    problem(where, fmt::format("holds the header of page {}", word_at(p.data())));
    return;
  }
  // Other header bits are masked off; a page with two of these four set fails the comparison
  // below.
  const uint16_t flags = load_le16(&p[kPageFlags]) & (kBranch | kLeaf | kOverflow | kMeta);
  // The level alone decides the expected kind: at depth 3, levels 1 and 2 must be branches and
  // level 3 a leaf.
  const bool leaf = level >= table.depth;
  if (flags != (leaf ? kLeaf : kBranch)) {
    problem(where, fmt::format("table {}: a {} page was expected at level {} of {}, the header "
                               "says flags {:#x}",
                               name, leaf ? "leaf" : "branch", level, table.depth, flags));
    return;
  }
  const uint16_t lower = load_le16(&p[kPageLower]), upper = load_le16(&p[kPageUpper]);
  // The 2-byte node offsets fill the page from the header to lower, and the nodes lie from upper
  // on. With a 16-byte header, lower 22 means 3 nodes. These bounds keep the offset reads below
  // inside the page.
  if (lower < kPageHeader || lower > upper || upper > page_size_ ||
      (lower - kPageHeader) % 2 != 0) {
    problem(where, fmt::format("its free space bounds {} and {} do not fit a page of {}", lower,
                               upper, page_size_));
    return;
  }
  const std::size_t nodes = (lower - kPageHeader) / 2;
  if (nodes == 0) {
    problem(where, fmt::format("table {}: holds no entry", name));
    return;
  }
  if (leaf) {
    ++tally->leaf_pages;
  } else {
    ++tally->branch_pages;
  }
  for (std::size_t i = 0; i < nodes; ++i) {
    const std::size_t at = load_le16(&p[kPageHeader + 2 * i]);
    const std::string entry = fmt::format("{} entry {}", where, i);
    // A bad offset or length gives up the rest of the page, whereas a bad overflow run or table
    // record costs just its own entry.
    if (at < upper || at + kNodeHeader > page_size_) {
      problem(entry, fmt::format("lies at offset {}, outside the page's used part", at));
      return;
    }
    const uint8_t* node = &p[at];
    const std::size_t key_size = load_le16(node + 6);
    const uint16_t node_flags = load_le16(node + 4);
    if (at + kNodeHeader + key_size > page_size_) {
      problem(entry, fmt::format("a key of {} bytes runs past the page's end", key_size));
      return;
    }
    if (!leaf) {
      // A 64-bit page number's high bits are in the node's flags.
      const uint64_t child = load_le16(node) | uint64_t{load_le16(node + 2)} << 16 |
                             (kLayout.word == 8 ? uint64_t{node_flags} << 32 : 0);
      walk_page(name, child, level + 1, table, main, tally);
      continue;
    }
    const std::size_t data_size = load_le16(node) | std::size_t{load_le16(node + 2)} << 16;
    const uint8_t* data = node + kNodeHeader + key_size;
    // A value on overflow pages leaves only its first page number here, so that word is checked
    // against the page's end instead of the full data size.
    const std::size_t on_page = node_flags & kNodeOnOverflow ? kLayout.word : data_size;
    if (at + kNodeHeader + key_size + on_page > page_size_) {
      problem(entry, fmt::format("{} bytes of data run past the page's end", on_page));
      return;
    }
    ++tally->entries;
    if (node_flags & kNodeOnOverflow) {
      const uint64_t first = word_at(data);
      // Rounds up, with one header for the whole run: 10000 bytes in 4096-byte pages with a
      // 16-byte header need 3 pages.
      const uint64_t needed = (kPageHeader + data_size + page_size_ - 1) / page_size_;
      std::vector<uint8_t> o;
      if (first < 2 || first + needed - 1 > last_page_ || !read_page(first, &o) ||
          word_at(o.data()) != first || (load_le16(&o[kPageFlags]) & kOverflow) == 0 ||
          load_native<uint32_t>(&o[kOverflowCount]) < needed) {
        problem(entry,
                fmt::format("its {} bytes on overflow page {} are not there", data_size, first));
        continue;
      }
      std::string owner;
      for (uint64_t k = 0; k < needed; ++k) visit(first + k, name, &owner);
      // Takes the run's own count, which may exceed needed: LMDB can keep a longer run for a
      // shorter value, and its table record counts whole runs.
      tally->overflow_pages += load_native<uint32_t>(&o[kOverflowCount]);
    }
    if (main && (node_flags & kNodeTable)) {
      // The size must match before table_at() reads the record's words; the entry's key becomes
      // the name under which run() walks the table later.
      if (data_size != kTableSize) {
        problem(entry, "a table record of the wrong size");
        continue;
      }
      subtables_[std::string(reinterpret_cast<const char*>(node + kNodeHeader), key_size)] =
          table_at(data);
    }
  }
}

}  // namespace veltrano::recman
