#include "platform/recman/store/lmdb/page_walk.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "platform/recman/bytes.h"
#include "platform/recman/store/lmdb/lmdb_layout.h"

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
// The version of LMDB 0.9's files.
constexpr uint32_t kDataVersion = 1;
// The longest key LMDB 0.9 writes.
constexpr std::size_t kMaxKeySize = 511;
// No page: every bit of a word set.
constexpr uint64_t kNoPage = kLayout.word == 8 ? ~uint64_t{0} : uint64_t{0xFFFFFFFFu};
// Meta page fields, from the page's start.
constexpr std::size_t kMetaMagic = kLayout.meta_magic(), kMetaFreeTable = kLayout.meta_free_table(),
                      kMetaMainTable = kLayout.meta_main_table(),
                      kMetaLastPage = kLayout.meta_last_page(), kMetaTxnid = kLayout.meta_txnid();
constexpr std::size_t kTableSize = kLayout.table_size();
constexpr uint32_t kSmallestPage = 512, kLargestPage = 65536;

// A word of the file: a page number, a count, a transaction id.
uint64_t word_at(const uint8_t* p) {
  return kLayout.word_at(p);
}

std::string page_name(uint64_t page) {
  return fmt::format("page {}", page);
}

// An entry of a page, named only when a problem is told: a walk meets
// every entry of the file.
std::string entry_name(uint64_t page, std::size_t entry) {
  return fmt::format("page {} entry {}", page, entry);
}

bool page_size_fits(uint32_t size) {
  return size >= kSmallestPage && size <= kLargestPage && (size & (size - 1)) == 0;
}

// One meta page as read from the file.
struct Meta {
  bool lmdb = false;  // LMDB's magic where this build's form has it
  uint64_t page_number = 0;
  uint16_t flags = 0;
  uint32_t version = 0;
  uint32_t page_size = 0;
  uint64_t last_page = 0;
  uint64_t txnid = 0;

  bool operator==(const Meta&) const = default;
};

bool read_meta(os::File& file, uint64_t offset, Meta* out) {
  uint8_t m[kLayout.meta_end()];
  std::size_t got = 0;
  *out = Meta{};
  if (!file.read_at(offset, m, sizeof m, &got).ok() || got != sizeof m) return false;
  out->lmdb = load_native<uint32_t>(m + kMetaMagic) == kMagic;
  out->page_number = word_at(m);
  out->flags = load_le16(m + kPageFlags);
  out->version = load_native<uint32_t>(m + kMetaMagic + 4);
  // The page size is kept in the free table's record, where other tables
  // keep a pad.
  out->page_size = load_native<uint32_t>(m + kMetaFreeTable);
  out->last_page = word_at(m + kMetaLastPage);
  out->txnid = word_at(m + kMetaTxnid);
  return true;
}

// The two meta pages as read once: sound or what is wrong with them.
MetaPages read_meta_pages(os::File& file, Meta meta[2]) {
  MetaPages out;
  if (!read_meta(file, 0, &meta[0])) return out;  // shorter than a meta page: not LMDB's
  uint32_t page_size = meta[0].page_size;
  if (!meta[0].lmdb || !page_size_fits(page_size)) {
    // The second meta page, at any page size, tells a damaged first one
    // from a file that is not LMDB's.
    page_size = 0;
    for (uint32_t size = kSmallestPage; size <= kLargestPage && page_size == 0; size *= 2) {
      Meta second;
      if (read_meta(file, size, &second) && second.lmdb && second.page_size == size)
        page_size = size;
    }
    if (page_size == 0 && !meta[0].lmdb) return out;
    out.look = MetaPages::kDamaged;
    out.problem = meta[0].lmdb
                      ? fmt::format("meta page 0 holds a page size of {}", meta[0].page_size)
                      : "meta page 0 is not LMDB's, meta page 1 is";
    return out;
  }
  out.page_size = page_size;
  out.look = MetaPages::kDamaged;
  if (!read_meta(file, page_size, &meta[1]) || !meta[1].lmdb) {
    out.problem = "meta page 1 is not LMDB's, meta page 0 is";
    return out;
  }
  for (int i = 0; i < 2; ++i) {
    const Meta& m = meta[i];
    if (m.page_number != static_cast<uint64_t>(i) || m.flags != kMeta ||
        m.version != kDataVersion || m.page_size != page_size) {
      out.problem = fmt::format(
          "meta page {} holds page number {}, flags {:#x}, version {} and a page size of {}", i,
          m.page_number, m.flags, m.version, m.page_size);
      return out;
    }
  }
  // LMDB writes the meta page of a transaction's number's parity, so the
  // two are one transaction apart; the newer one is the file's. Both are 0
  // in a store that nobody has committed to yet (which is no data file:
  // left to the open to tell).
  const uint64_t t0 = meta[0].txnid, t1 = meta[1].txnid;
  const bool fresh = t0 == 0 && t1 == 0;
  if (!fresh && (t0 % 2 != 0 || t1 % 2 != 1 || (t0 > t1 ? t0 - t1 : t1 - t0) != 1)) {
    out.problem = fmt::format("the meta pages hold transactions {} and {}", t0, t1);
    return out;
  }
  const Meta& newest = t0 > t1 ? meta[0] : meta[1];
  out.newest_txnid = newest.txnid;
  if (!fresh && newest.last_page < 1) {
    out.problem = fmt::format("meta page {} names last page {}", t0 > t1 ? 0 : 1, newest.last_page);
    return out;
  }
  out.look = MetaPages::kSound;
  return out;
}

}  // namespace

MetaPages look_at_meta_pages(os::File& file) {
  // A writer may write a meta page between the reads of the two: a look
  // that finds them disagreeing looks again, and they are damaged when two
  // looks read the same.
  Meta before[2], now[2];
  MetaPages look = read_meta_pages(file, before);
  for (int again = 0; again < 8 && look.look == MetaPages::kDamaged; ++again) {
    const MetaPages next = read_meta_pages(file, now);
    if (next.look == look.look && now[0] == before[0] && now[1] == before[1]) break;
    look = next;
    before[0] = now[0];
    before[1] = now[1];
  }
  if (look.look != MetaPages::kSound) return look;
  // The meta pages first, then the size: a writer writes its pages before
  // the meta page that names them, and the file never shrinks.
  const uint64_t last_page =
      before[0].txnid > before[1].txnid ? before[0].last_page : before[1].last_page;
  uint64_t size = 0;
  if (!file.size(&size).ok()) {
    look.look = MetaPages::kDamaged;
    look.problem = "the file's size cannot be read";
  } else if (last_page >= size / look.page_size) {
    look.look = MetaPages::kCutShort;
    look.problem =
        fmt::format("the file ends before page {}, the last of its newest commit", last_page);
  }
  return look;
}

PageWalk::Table PageWalk::table_at(const uint8_t* p) {
  Table t;
  t.flags = load_le16(p + LmdbLayout::kTableFlags);
  t.depth = load_le16(p + LmdbLayout::kTableDepth);
  t.branch_pages = word_at(p + kLayout.table_word(0));
  t.leaf_pages = word_at(p + kLayout.table_word(1));
  t.overflow_pages = word_at(p + kLayout.table_word(2));
  t.entries = word_at(p + kLayout.table_word(3));
  t.root = word_at(p + kLayout.table_word(4));
  return t;
}

void PageWalk::problem(const std::string& table, const std::string& where,
                       const std::string& what) {
  ++problems_;
  damaged_.insert(table);
  report_(where, what);
}

bool PageWalk::read_page(uint64_t page, std::vector<uint8_t>* out) {
  out->resize(page_size_);
  return read_exactly(page * page_size_, out->data(), page_size_);
}

bool PageWalk::read_exactly(uint64_t offset, void* buffer, std::size_t size) {
  std::size_t got = 0;
  return file_.read_at(offset, buffer, size, &got).ok() && got == size;
}

bool PageWalk::run() {
  bool found = false;
  uint64_t meta_page = 0;
  Table free_table, main_table;
  uint32_t kept_page_size = 0;
  uint8_t head[kLayout.meta_end()];
  for (uint64_t meta = 0; meta < 2 && !found; ++meta) {
    if (!read_exactly(meta * page_size_, head, sizeof head) ||
        load_native<uint32_t>(head + kMetaMagic) != kMagic || word_at(head + kMetaTxnid) != txnid_)
      continue;
    found = true;
    meta_page = meta;
    last_page_ = word_at(head + kMetaLastPage);
    kept_page_size = load_native<uint32_t>(head + kMetaFreeTable);
    free_table = table_at(head + kMetaFreeTable);
    main_table = table_at(head + kMetaMainTable);
  }
  if (!found) return false;
  // Every page named must be in the file: the last one is held to it, so
  // that no page number beyond is read or marked.
  uint64_t size = 0;
  const uint64_t pages = file_.size(&size).ok() ? size / page_size_ : 0;
  if (kept_page_size != page_size_) {
    problem("main", page_name(meta_page),
            fmt::format("the meta page holds a page size of {}, the file's is {}", kept_page_size,
                        page_size_));
  }
  if (pages < 2 || last_page_ >= pages) {
    problem("main", page_name(meta_page),
            fmt::format("names last page {}, the file holds {} pages", last_page_, pages));
    last_page_ = pages < 2 ? 1 : pages - 1;
  }
  // One mark a page, for every page of the file.
  visited_.assign(static_cast<std::size_t>(last_page_) + 1, 0);
  std::string owner;
  visit(0, "meta", &owner);
  visit(1, "meta", &owner);
  walk_table("free pages", free_table, false, true);
  walk_table("main", main_table, true, false);
  for (const auto& [name, table] : subtables_) walk_table(name, table, false, false);
  check_free_pages();
  return true;
}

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

void PageWalk::walk_table(const std::string& name, const Table& table, bool main, bool free) {
  const std::string where = "table " + name;
  TableWalk t{name, table, main, free, {}, {}, false};
  // What LMDB would read otherwise: duplicates kept as subtrees, keys
  // compared backwards; only the free table and this store's address
  // tables have integer keys.
  // The free table's record keeps the environment's own flags above.
  const bool flags_fit = main   ? table.flags == 0
                         : free ? (table.flags & 0xff) == kIntegerKeys
                                : table.flags == 0 || table.flags == kIntegerKeys;
  if (!flags_fit) {
    problem(name, where,
            fmt::format("is kept with flags {:#x}, which LMDB reads as another kind of table",
                        table.flags));
  } else if (table.root == kNoPage) {
    if (table.entries != 0 || table.depth != 0)
      problem(name, where,
              fmt::format("has no pages but counts {} entries at depth {}", table.entries,
                          table.depth));
  } else if (table.depth == 0 || table.depth > kMaxDepth) {
    problem(
        name, where,
        fmt::format("has depth {}, where LMDB descends 1 to {} levels", table.depth, kMaxDepth));
  } else {
    walk_page(t, table.root, 1, {});
    const Tally& tally = t.tally;
    if (tally.entries != table.entries)
      problem(name, where,
              fmt::format("counts {} entries, its pages hold {}", table.entries, tally.entries));
    if (tally.branch_pages != table.branch_pages || tally.leaf_pages != table.leaf_pages ||
        tally.overflow_pages != table.overflow_pages)
      problem(name, where,
              fmt::format("counts {} branch, {} leaf and {} overflow pages; {}, {} and {} "
                          "were found",
                          table.branch_pages, table.leaf_pages, table.overflow_pages,
                          tally.branch_pages, tally.leaf_pages, tally.overflow_pages));
  }
  if (!main) {
    const Tally& tally = t.tally;
    tables_[name] = TableCounts{
        tally.entries, tally.branch_pages + tally.leaf_pages + tally.overflow_pages, table.flags};
  }
}

int PageWalk::compare(const TableWalk& t, std::string_view a, std::string_view b) const {
  if (t.table.flags & kIntegerKeys) {
    // Of one size, 4 bytes or a word (key_fits).
    auto number = [](std::string_view k) {
      const auto* p = reinterpret_cast<const uint8_t*>(k.data());
      return k.size() == 4 ? uint64_t{load_native<uint32_t>(p)} : word_at(p);
    };
    const uint64_t x = number(a), y = number(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  return a.compare(b);
}

bool PageWalk::key_fits(TableWalk& t, uint64_t page, std::size_t entry, std::string_view key) {
  if (t.table.flags & kIntegerKeys) {
    // LMDB compares integer keys of one size, 4 bytes or a word.
    const std::size_t size = t.any_key ? t.last_key.size() : key.size();
    if ((key.size() == 4 || key.size() == kLayout.word) && key.size() == size) return true;
    problem(t.name, entry_name(page, entry),
            fmt::format("table {}: an integer key of {} bytes, where its keys have {}", t.name,
                        key.size(), size));
    return false;
  }
  if (key.size() >= 1 && key.size() <= kMaxKeySize) return true;
  problem(t.name, entry_name(page, entry),
          fmt::format("table {}: a key of {} bytes", t.name, key.size()));
  return false;
}

void PageWalk::walk_page(TableWalk& t, uint64_t page, int level, Bounds bounds) {
  const std::string& name = t.name;
  if (page < 2 || page > last_page_) {
    problem(name, page_name(page),
            fmt::format("is named in table {} but lies outside pages 2 to {}", name, last_page_));
    return;
  }
  if (std::string owner; !visit(page, name, &owner)) {
    damaged_.insert(owner);
    problem(name, page_name(page),
            fmt::format("is reached twice (in table {} and in table {})", owner, name));
    return;
  }
  std::vector<uint8_t> p;
  if (!read_page(page, &p)) {
    problem(name, page_name(page), "cannot be read: the file ends before it");
    return;
  }
  if (word_at(p.data()) != page) {
    problem(name, page_name(page), fmt::format("holds the header of page {}", word_at(p.data())));
    return;
  }
  const uint16_t flags = load_le16(&p[kPageFlags]);
  const bool leaf = level >= t.table.depth;
  if (flags != (leaf ? kLeaf : kBranch)) {
    problem(name, page_name(page),
            fmt::format("table {}: a {} page was expected at level {} of {}, the header "
                        "says flags {:#x}",
                        name, leaf ? "leaf" : "branch", level, t.table.depth, flags));
    return;
  }
  const uint16_t lower = load_le16(&p[kPageLower]), upper = load_le16(&p[kPageUpper]);
  if (lower < kPageHeader || lower > upper || upper > page_size_ ||
      (lower - kPageHeader) % 2 != 0) {
    problem(name, page_name(page),
            fmt::format("its free space bounds {} and {} do not fit a page of {}", lower, upper,
                        page_size_));
    return;
  }
  const std::size_t nodes = (lower - kPageHeader) / 2;
  if (nodes == 0) {
    problem(name, page_name(page), fmt::format("table {}: holds no entry", name));
    return;
  }
  if (leaf) {
    ++t.tally.leaf_pages;
  } else {
    ++t.tally.branch_pages;
  }
  // A branch page's children and the keys between them, walked once the
  // whole page is found sound.
  std::vector<uint64_t> children;
  std::vector<std::string_view> keys;
  for (std::size_t i = 0; i < nodes; ++i) {
    const std::size_t at = load_le16(&p[kPageHeader + 2 * i]);
    if (at < upper || at + kNodeHeader > page_size_ || at % 2 != 0) {
      problem(name, entry_name(page, i),
              fmt::format("lies at offset {}, outside the page's used part", at));
      return;
    }
    const uint8_t* node = &p[at];
    const std::size_t key_size = load_le16(node + 6);
    const uint16_t node_flags = load_le16(node + 4);
    if (at + kNodeHeader + key_size > page_size_) {
      problem(name, entry_name(page, i),
              fmt::format("a key of {} bytes runs past the page's end", key_size));
      return;
    }
    const std::string_view key(reinterpret_cast<const char*>(node + kNodeHeader), key_size);
    if (!leaf) {
      // A 64-bit page number's high bits are in the node's flags. The first
      // node's key is not read: every key below the page's own lower bound
      // goes there.
      children.push_back(load_le16(node) | uint64_t{load_le16(node + 2)} << 16 |
                         (kLayout.word == 8 ? uint64_t{node_flags} << 32 : 0));
      if (i == 0) continue;
      if (!key_fits(t, page, i, key)) return;
      if ((i == 1 && bounds.low && compare(t, key, *bounds.low) < 0) ||
          (i > 1 && compare(t, keys.back(), key) >= 0) ||
          (bounds.high && compare(t, key, *bounds.high) >= 0)) {
        problem(name, entry_name(page, i),
                fmt::format("table {}: a key out of the order of the keys around it", name));
        return;
      }
      keys.push_back(key);
      continue;
    }
    // A leaf's nodes hold data, perhaps on overflow pages, and in the main
    // table named tables' records: nothing else of LMDB's (no duplicates
    // kept as subtrees).
    const bool table_record = t.main && node_flags == kNodeTable;
    if ((node_flags & ~kNodeOnOverflow) != 0 && !table_record) {
      problem(name, entry_name(page, i),
              fmt::format("table {}: node flags {:#x}", name, node_flags));
      return;
    }
    if (!key_fits(t, page, i, key)) return;
    if ((t.any_key && compare(t, t.last_key, key) >= 0) ||
        (bounds.low && compare(t, key, *bounds.low) < 0) ||
        (bounds.high && compare(t, key, *bounds.high) >= 0)) {
      problem(name, entry_name(page, i),
              fmt::format("table {}: a key out of the order of the keys around it", name));
      return;
    }
    t.last_key.assign(key);
    t.any_key = true;
    const std::size_t data_size = load_le16(node) | std::size_t{load_le16(node + 2)} << 16;
    const uint8_t* data = node + kNodeHeader + key_size;
    const bool on_overflow = node_flags & kNodeOnOverflow;
    const std::size_t on_page = on_overflow ? kLayout.word : data_size;
    if (at + kNodeHeader + key_size + on_page > page_size_) {
      problem(name, entry_name(page, i),
              fmt::format("{} bytes of data run past the page's end", on_page));
      return;
    }
    ++t.tally.entries;
    std::vector<uint8_t> far;
    if (on_overflow) {
      if (!overflow_data(t, page, i, word_at(data), data_size, t.free ? &far : nullptr)) continue;
      data = far.data();
    }
    if (table_record) {
      if (data_size != kTableSize) {
        problem(name, entry_name(page, i), "a table record of the wrong size");
        continue;
      }
      subtables_[std::string(key)] = table_at(data);
    }
    if (t.free) free_list(t, page, i, data, data_size);
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    const Bounds below{i == 0 ? bounds.low : &keys[i - 1],
                       i + 1 == children.size() ? bounds.high : &keys[i]};
    walk_page(t, children[i], level + 1, below);
  }
}

bool PageWalk::overflow_data(TableWalk& t, uint64_t page, std::size_t entry, uint64_t first,
                             std::size_t size, std::vector<uint8_t>* data) {
  const uint64_t needed = (kPageHeader + size + page_size_ - 1) / page_size_;
  std::vector<uint8_t> o;
  uint64_t count = 0;
  // Each bound before the next is read with it: the run of pages lies in
  // the file, the first says it is an overflow page of enough pages.
  const bool there = first >= 2 && first <= last_page_ && needed - 1 <= last_page_ - first &&
                     read_page(first, &o) && word_at(o.data()) == first &&
                     load_le16(&o[kPageFlags]) == kOverflow &&
                     (count = load_native<uint32_t>(&o[kOverflowCount])) >= needed &&
                     count - 1 <= last_page_ - first;
  if (!there) {
    problem(t.name, entry_name(page, entry),
            fmt::format("its {} bytes on overflow page {} are not there", size, first));
    return false;
  }
  std::string owner;
  for (uint64_t k = 0; k < count; ++k) {
    if (!visit(first + k, t.name, &owner)) {
      damaged_.insert(owner);
      problem(t.name, entry_name(page, entry),
              fmt::format("its overflow page {} is reached twice (in table {} and in table {})",
                          first + k, owner, t.name));
      return false;
    }
  }
  t.tally.overflow_pages += count;
  if (data == nullptr) return true;
  data->resize(size);
  if (!read_exactly(first * page_size_ + kPageHeader, data->data(), size)) {
    problem(t.name, entry_name(page, entry),
            fmt::format("its {} bytes on overflow page {} cannot be read", size, first));
    return false;
  }
  return true;
}

void PageWalk::free_list(TableWalk& t, uint64_t page, std::size_t entry, const uint8_t* data,
                         std::size_t size) {
  // A count of pages, then their numbers, a word each.
  const uint64_t count = size >= kLayout.word ? word_at(data) : 0;
  if (size < kLayout.word || size % kLayout.word != 0 || count != size / kLayout.word - 1) {
    problem(t.name, entry_name(page, entry),
            fmt::format("a list of free pages that counts {} pages in {} bytes", count, size));
    return;
  }
  for (uint64_t i = 0; i < count; ++i)
    free_pages_.push_back({word_at(data + kLayout.word * (i + 1)), page, entry});
}

void PageWalk::check_free_pages() {
  // LMDB gives a free page to the next write: one that a table holds, or
  // that is listed twice, would be written over while it is in use.
  std::vector<bool> listed(visited_.size(), false);
  for (const auto& [page, listed_on, entry] : free_pages_) {
    const auto where = [&, listed_on = listed_on, entry = entry] {
      return entry_name(listed_on, entry);
    };
    if (page < 2 || page > last_page_) {
      problem("free pages", where(),
              fmt::format("lists page {} as free, outside pages 2 to {}", page, last_page_));
    } else if (visited_[page] != 0) {
      problem("free pages", where(),
              fmt::format("lists page {} as free, which table {} holds", page,
                          owners_[visited_[page] - 1]));
    } else if (listed[page]) {
      problem("free pages", where(), fmt::format("lists page {} as free twice", page));
    } else {
      listed[page] = true;
    }
  }
}

}  // namespace veltrano::recman
