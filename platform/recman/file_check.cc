#include "platform/recman/file_check.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "platform/recman/bytes.h"
#include "platform/recman/stored_record.h"

namespace veltrano::recman {
namespace {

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
  Checker(DataFile& file, MDB_txn* txn, const ProblemReport& report, CheckTotals* totals)
      : file_(file), layout_(file.layout()), txn_(txn), report_(report), totals_(*totals) {
    totals_.key_entries.assign(layout_.keys.size(), 0);
  }

  int records() {
    MDB_cursor* cur = nullptr;
    int rc = mdb_cursor_open(txn_, file_.records(), &cur);
    if (rc != 0) return rc;
    MDB_val k, v;
    for (rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
      ++totals_.records;
      if (k.mv_size != 4) {
        problem("records",
                fmt::format("an address of {} bytes ({})", k.mv_size, hex(k.mv_data, k.mv_size)));
        continue;
      }
      const uint32_t address = load_native<uint32_t>(k.mv_data);
      record(address, static_cast<const uint8_t*>(v.mv_data), v.mv_size);
    }
    mdb_cursor_close(cur);
    return rc == MDB_NOTFOUND ? 0 : rc;
  }

  int index(std::size_t k) {
    const KeyLayout& key = layout_.keys[k];
    MDB_cursor* cur = nullptr;
    int rc = mdb_cursor_open(txn_, file_.index(k), &cur);
    if (rc != 0) return rc;
    MDB_val ek, ev;
    std::string expected;
    for (rc = mdb_cursor_get(cur, &ek, &ev, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(cur, &ek, &ev, MDB_NEXT)) {
      ++totals_.key_entries[k];
      const std::string where = fmt::format("key {} entry {}", k, hex(ek.mv_data, ek.mv_size));
      if (ev.mv_size != 4) {
        problem(where, fmt::format("holds {} bytes instead of an address", ev.mv_size));
        continue;
      }
      const uint32_t address = load_native<uint32_t>(ev.mv_data);
      MDB_val rk{4, ev.mv_data}, rv;
      const int got = mdb_get(txn_, file_.records(), &rk, &rv);
      if (got == MDB_NOTFOUND) {
        problem(where, fmt::format("names record {}, which is not there", address));
        continue;
      }
      if (got != 0) return got;
      StoredRecord stored(static_cast<const uint8_t*>(rv.mv_data), rv.mv_size,
                          layout_.duplicate_keys);
      if (!usable(stored, address)) continue;  // reported with the records
      entry_key(key, stored, &expected);
      if (expected.size() != ek.mv_size || std::memcmp(expected.data(), ek.mv_data, ek.mv_size)) {
        problem(where, fmt::format("names record {}, whose key {} is {}", address, k,
                                   hex(expected.data(), expected.size())));
      }
    }
    mdb_cursor_close(cur);
    return rc == MDB_NOTFOUND ? 0 : rc;
  }

  void problem(const std::string& where, const std::string& what) {
    ++totals_.problems;
    report_(where, what);
  }

 private:
  bool usable(const StoredRecord& stored, uint32_t address) const {
    return stored.intact(address, 0) && length_fits(stored.data_size());
  }
  bool length_fits(std::size_t size) const {
    return layout_.variable_length() ? size >= layout_.record_length
                                     : size == layout_.record_length;
  }

  // The index entry a record has on a key: its value in index form and, on
  // a key with duplicates, its stamp.
  static void entry_key(const KeyLayout& key, const StoredRecord& stored, std::string* out) {
    key.encode_record(stored.data(), out);
    if (key.duplicates()) {
      uint8_t b[8];
      store_be64(b, stored.stamp(key.duplicate_slot));
      out->append(reinterpret_cast<const char*>(b), 8);
    }
  }

  void record(uint32_t address, const uint8_t* bytes, std::size_t size) {
    const std::string where = record_name(address);
    StoredRecord stored(bytes, size, layout_.duplicate_keys);
    if (size < StoredRecord::header_size(layout_.duplicate_keys)) {
      problem(where, fmt::format("holds {} bytes, less than its header", size));
      return;
    }
    if (!stored.intact(address, 0)) {
      problem(where, "its checksum does not match its bytes");
      return;
    }
    if (!length_fits(stored.data_size())) {
      problem(where, fmt::format("holds {} bytes; the file's records hold {}", stored.data_size(),
                                 layout_.record_length));
      return;
    }
    std::string entry;
    for (std::size_t k = 0; k < layout_.keys.size(); ++k) {
      const KeyLayout& key = layout_.keys[k];
      if (key.is_null(stored.data())) continue;
      entry_key(key, stored, &entry);
      MDB_val ek{entry.size(), entry.data()}, ev;
      const int rc = mdb_get(txn_, file_.index(k), &ek, &ev);
      if (rc == MDB_NOTFOUND) {
        problem(where, fmt::format("is not in key {} (its entry would be {})", k,
                                   hex(entry.data(), entry.size())));
      } else if (rc != 0) {
        problem(where, fmt::format("its entry in key {} cannot be read", k));
      } else if (ev.mv_size == 4 && load_native<uint32_t>(ev.mv_data) != address) {
        problem(where, fmt::format("its entry in key {} names record {}", k,
                                   load_native<uint32_t>(ev.mv_data)));
      }
    }
  }

  DataFile& file_;
  const FileLayout& layout_;
  MDB_txn* txn_;
  const ProblemReport& report_;
  CheckTotals& totals_;
};

}  // namespace

Status check_file(DataFile& file, const ProblemReport& report, CheckTotals* totals) {
  *totals = CheckTotals{};
  MDB_txn* txn = nullptr;
  Status st = file.begin_read(&txn);
  if (st != Status::kSuccess) return st;
  struct ReadEnd {
    DataFile& f;
    ~ReadEnd() { f.end_read(); }
  } read_end{file};

  // The pages first: LMDB is trusted with the tables only when they are sound.
  const int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::kIoError;
  MDB_stat env_stat;
  mdb_env_stat(mdb_txn_env(txn), &env_stat);
  PageWalk walk(fd, env_stat.ms_psize, mdb_txn_id(txn),
                [&](const std::string& where, const std::string& what) {
                  ++totals->problems;
                  report(where, what);
                });
  const bool walked = walk.run();
  ::close(fd);
  if (!walked) return Status::kIoError;
  totals->pages = walk.pages_walked();
  if (walk.problems() > 0) return Status::kSuccess;

  Checker checker(file, txn, report, totals);
  int rc = checker.records();
  for (std::size_t k = 0; rc == 0 && k < file.layout().keys.size(); ++k) rc = checker.index(k);
  if (rc != 0) return status_of_error(rc);

  // What stat answers: LMDB's own count of each table.
  MDB_stat ms;
  if (mdb_stat(txn, file.records(), &ms) == 0 && ms.ms_entries != totals->records)
    checker.problem("records", fmt::format("stat answers {} records, the file holds {}",
                                           ms.ms_entries, totals->records));
  for (std::size_t k = 0; k < file.layout().keys.size(); ++k) {
    if (mdb_stat(txn, file.index(k), &ms) == 0 && ms.ms_entries != totals->key_entries[k])
      checker.problem(fmt::format("key {}", k), fmt::format("counts {} entries, its index holds {}",
                                                            ms.ms_entries, totals->key_entries[k]));
  }
  return Status::kSuccess;
}

}  // namespace veltrano::recman
