// LMDB 0.9's on-disk form, as far as the record manager reads it itself (the
// page walk of the file check, the look at a file before LMDB opens it), for
// a build of either word size: LMDB's page numbers, sizes and transaction ids
// are size_t wide, 8 bytes in a 64-bit build and 4 in a 32-bit one, and the
// fields after them move with them. A file is read in its own build's form
// (a file of the other word size does not open: it answers 30).
//
//   page header (word + 8): page number (word), pad (2), flags (2), lower
//                     (2), upper (2); an overflow page keeps its page count
//                     where lower is (4 bytes)
//   node (8 + key + data): data size or child page (lo 2, hi 2, then flags 2
//                     holding the page number's high bits on a 64-bit
//                     branch), key size (2); the data of a node on overflow
//                     pages is the first page's number (word)
//   meta pages 0 and 1, after the page header: magic (4), version (4),
//                     address (word), map size (word), free table and main
//                     table records, last page (word), transaction id (word)
//   table record (8 + 5 words): pad (4; the page size in the free table's),
//                     flags (2), depth (2), branch, leaf and overflow pages,
//                     entries, root page (a word each)
//
// And the size of the lock table ("<file>-lock") that LMDB gives an empty
// one at its first open: a header of two cache lines (the readers' part and
// the writer's, each padded to a line), then a slot of one line for each
// reader, the first of them within the header's size: (readers + 2) lines
// of 64 bytes, in either word size. The record manager gives an empty lock
// table these blocks itself before LMDB maps it (lock_file.h).
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_LAYOUT_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_LAYOUT_H_

#include <cstddef>
#include <cstdint>

#include "platform/recman/bytes.h"

namespace veltrano::recman {

struct LmdbLayout {
  std::size_t word;  // 4 or 8

  static constexpr uint32_t kMagic = 0xBEEFC0DEu;
  static constexpr std::size_t kNodeHeader = 8;
  static constexpr std::size_t kCacheLine = 64;

  static constexpr uint64_t lock_table_size(unsigned readers) {
    return (uint64_t{readers} + 2) * kCacheLine;
  }

  constexpr std::size_t page_header() const { return word + 8; }
  constexpr std::size_t overflow_count() const { return word + 4; }
  constexpr std::size_t table_size() const { return 8 + 5 * word; }
  // Meta page fields, from the page's start.
  constexpr std::size_t meta_magic() const { return page_header(); }
  constexpr std::size_t meta_free_table() const { return page_header() + 8 + 2 * word; }
  constexpr std::size_t meta_main_table() const { return meta_free_table() + table_size(); }
  constexpr std::size_t meta_last_page() const { return meta_main_table() + table_size(); }
  constexpr std::size_t meta_txnid() const { return meta_last_page() + word; }
  constexpr std::size_t meta_end() const { return meta_txnid() + word; }
  // Table record fields, from the record's start.
  static constexpr std::size_t kTableFlags = 4, kTableDepth = 6, kTableBranchPages = 8;
  constexpr std::size_t table_word(std::size_t i) const { return kTableBranchPages + i * word; }

  // A word of this layout, in the machine's order.
  uint64_t word_at(const uint8_t* p) const {
    return word == 8 ? load_native<uint64_t>(p) : load_native<uint32_t>(p);
  }
};

// The form of the files that this build's LMDB writes.
inline constexpr LmdbLayout kLmdbLayout{sizeof(std::size_t)};

static_assert(LmdbLayout{8}.meta_last_page() == 136 && LmdbLayout{8}.meta_txnid() == 144);
static_assert(LmdbLayout{4}.meta_last_page() == 84 && LmdbLayout{4}.meta_txnid() == 88);
static_assert(LmdbLayout::lock_table_size(126) == 8192);

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_LAYOUT_H_
