/*
 * Checks a data file inside one read transaction and hands what it finds to a callback. check_file
 * runs the store's own check first and goes further only when that finds the store sound. A
 * Checker then scans the records, looking up the index entry each usable one should have, and
 * after that scans each key's index back towards the records. Both directions are needed: the
 * first finds missing entries, the second finds entries left over or stale. The scans also fill
 * the totals, which are compared at the end with the store's own counts, so that step has to come
 * last.
 */
#include "platform/recman/file_check.h"

#include <fmt/format.h>

#include "platform/recman/bytes.h"
#include "platform/recman/stored_record.h"

namespace veltrano::recman {
namespace {

// Two digits a byte, high half first: the byte 0x3f gives "3f". Reading through uint8_t keeps both
// table indexes within 0 to 15.
std::string hex(const void* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  const auto* p = static_cast<const uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

std::string record_name(uint32_t address) {
  return fmt::format("record {}", address);
}

class Checker {
 public:
  // The report and the totals are held by reference, so both must outlive the Checker. The
  // counters are sized here, one per key, because index() increments its own by position.
  Checker(DataFile& file, Transaction& txn, const ProblemReport& report, CheckTotals* totals)
      : layout_(file.layout()), txn_(txn), report_(report), totals_(*totals) {
    totals_.key_entries.assign(layout_.keys.size(), 0);
  }

  Status records() {
    return txn_.scan_records([&](const RecordEntry& r) {
      // Counted before the entry is judged, so that a malformed one is still part of the number
      // compared with the store's count.
      ++totals_.records;
      if (!r.well_formed) {
        problem("records", fmt::format("an address of {} bytes ({})", r.raw_address.size,
                                       hex(r.raw_address.data, r.raw_address.size)));
      } else {
        record(r.address, r.value.data, r.value.size);
      }
      // True keeps the scan going: a problem in one record does not hide those after it.
      return true;
    });
  }

  Status index(std::size_t k) {
    const KeyLayout& key = layout_.keys[k];
    std::string expected;
    // The callback can only say go on or stop, so a failed read leaves its status here, and it
    // takes precedence over what the scan itself returns.
    Status failed = Status::kSuccess;
    const Status st = txn_.scan_entries(k, [&](const IndexEntry& e) {
      ++totals_.key_entries[k];
      const std::string where = fmt::format("key {} entry {}", k, hex(e.key.data, e.key.size));
      if (!e.well_formed) {
        problem(where, fmt::format("holds {} bytes instead of an address", e.stored_size));
        return true;
      }
      Bytes rv;
      const Status got = txn_.get_record(e.address, &rv);
      // A missing record is a finding about the file and the scan goes on; another failure below
      // means the check cannot continue, and ends it.
      if (got == Status::kKeyNotFound) {
        problem(where, fmt::format("names record {}, which is not there", e.address));
        return true;
      }
      if (got != Status::kSuccess) {
        failed = got;
        return false;
      }
      StoredRecord stored(rv.data, rv.size, layout_.duplicate_keys);
      if (!usable(stored, e.address)) return true;  // reported with the records
      entry_key(key, stored, &expected);
      // Compares the whole entry, stamp included, with what the record would produce now. An entry
      // left behind after its record's key changed shows up here, though the record it names
      // exists.
      if (!(Bytes(expected) == e.key)) {
        problem(where, fmt::format("names record {}, whose key {} is {}", e.address, k,
                                   hex(expected.data(), expected.size())));
      }
      return true;
    });
    return failed != Status::kSuccess ? failed : st;
  }

  // Public because check_file reports the count mismatches through it too, which keeps the total
  // in step with the reports made.
  void problem(const std::string& where, const std::string& what) {
    ++totals_.problems;
    report_(where, what);
  }

 private:
  bool usable(const StoredRecord& stored, uint32_t address) const {
    return stored.intact(address, layout_.shortest_record(), layout_.longest_record());
  }
  // In a file of fixed length both bounds are the record length, so only that size passes; with
  // variable length and a record length of 100, sizes from 100 to 65535 do.
  bool length_fits(std::size_t size) const {
    return size >= layout_.shortest_record() && size <= layout_.longest_record();
  }

  // The index entry a record has on a key: its value in index form and, on
  // a key with duplicates, its stamp.
  static void entry_key(const KeyLayout& key, const StoredRecord& stored, std::string* out) {
    key.encode_record(stored.data(), out);
    // The stamp goes in big-endian, so that byte order agrees with numeric order: 258 ends in the
    // bytes 01 02. duplicate_slot picks this key's stamp among those the record carries.
    if (key.duplicates()) {
      uint8_t b[8];
      store_be64(b, stored.stamp(key.duplicate_slot));
      out->append(reinterpret_cast<const char*>(b), 8);
    }
  }

  void record(uint32_t address, const uint8_t* bytes, std::size_t size) {
    const std::string where = record_name(address);
    StoredRecord stored(bytes, size, layout_.duplicate_keys);
    // Comes before the data size, the data and the stamps are used, since a shorter value does not
    // hold a full header.
    if (size < StoredRecord::header_size(layout_.duplicate_keys)) {
      problem(where, fmt::format("holds {} bytes, less than its header", size));
      return;
    }
    // Its length first: the checksum runs over no more than a record holds.
    if (!length_fits(stored.data_size())) {
      problem(where,
              fmt::format("holds {} bytes; the file's records hold {}{}{}", stored.data_size(),
                          layout_.variable_length() ? "from " : "", layout_.record_length,
                          layout_.variable_length() ? " to 65535" : ""));
      return;
    }
    if (!usable(stored, address)) {
      problem(where, "its checksum does not match its bytes");
      return;
    }
    std::string entry;
    for (std::size_t k = 0; k < layout_.keys.size(); ++k) {
      const KeyLayout& key = layout_.keys[k];
      // A null key has no index entry, so looking for one would report a false problem.
      if (key.is_null(stored.data())) continue;
      entry_key(key, stored, &entry);
      IndexEntry found;
      const Status rc = txn_.find_entry(k, entry, &found);
      if (rc == Status::kKeyNotFound) {
        problem(where, fmt::format("is not in key {} (its entry would be {})", k,
                                   hex(entry.data(), entry.size())));
      } else if (rc != Status::kSuccess) {
        // Unlike in index(), a failed lookup is reported as a problem of this record, and the
        // remaining keys are still tried.
        problem(where, fmt::format("its entry in key {} cannot be read", k));
      } else if (found.well_formed && found.address != address) {
        problem(where, fmt::format("its entry in key {} names record {}", k, found.address));
      }
    }
  }

  const FileLayout& layout_;
  Transaction& txn_;
  const ProblemReport& report_;
  CheckTotals& totals_;
};

}  // namespace

Status check_file(DataFile& file, const ProblemReport& report, CheckTotals* totals) {
  *totals = CheckTotals{};
  Transaction* txn = nullptr;
  Status st = file.begin_read(&txn);
  // Returns before read_end exists, so end_read is called only for a read that began; from there
  // on its destructor ends the read on each way out.
  if (st != Status::kSuccess) return st;
  struct ReadEnd {
    DataFile& f;
    ~ReadEnd() { f.end_read(); }
  } read_end{file};

  // The store's own check first: the tables are trusted only when it finds
  // them sound.
  bool sound = false;
  st = file.storage().check_storage(
      *txn,
      [&](const std::string& where, const std::string& what) {
        ++totals->problems;
        report(where, what);
      },
      &totals->pages, &sound);
  if (st != Status::kSuccess) return st;
  // The check itself succeeded, so the status is success and the findings are in the reports. The
  // record count is then still 0 and key_entries empty, since only the Checker sizes it; a caller
  // must not index it by key without looking at its size.
  if (!sound) return Status::kSuccess;

  Checker checker(file, *txn, report, totals);
  st = checker.records();
  // The status is tested before each key, so the first scan that fails ends the loop and its
  // status is returned.
  for (std::size_t k = 0; st == Status::kSuccess && k < file.layout().keys.size(); ++k)
    st = checker.index(k);
  if (st != Status::kSuccess) return st;

  // What stat answers: the store's own count of each table.
  uint64_t counted = 0;
  // Both numbers come from the same transaction, so writes made meanwhile cannot cause a
  // difference.
  if (txn->count_records(&counted) == Status::kSuccess && counted != totals->records)
    checker.problem("records", fmt::format("stat answers {} records, the file holds {}", counted,
                                           totals->records));
  for (std::size_t k = 0; k < file.layout().keys.size(); ++k) {
    if (txn->count_entries(k, &counted) == Status::kSuccess && counted != totals->key_entries[k])
      checker.problem(fmt::format("key {}", k), fmt::format("counts {} entries, its index holds {}",
                                                            counted, totals->key_entries[k]));
  }
  return Status::kSuccess;
}

}  // namespace veltrano::recman
