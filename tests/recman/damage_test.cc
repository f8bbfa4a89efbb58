// Data files damaged on purpose, as a disk or a copy damages them: bits
// flipped where the file keeps its pages, records and indexes. Each damaged
// copy is read in a process of its own, as a program that starts after the
// damage reads it (open, stat, every key first to last and last to first,
// every record in physical order, an insert), and checked whole as
// `veltrano file check` checks it, in another. Whatever the damage, no
// process crashes or hangs, every answer is a status (2 for the damage),
// a record answered with 0 is one that was written, and a file that
// answered 2 is never called clean by the check.
//
// The trials are seeded: by default with one seed of their own, so that
// every run of the suite makes the same trials; VELTRANO_TEST_SEED makes
// others (and replays them). Their number is VELTRANO_DAMAGE_TRIALS,
// kDefaultTrials when it is not set; a soak raises it and varies the seed:
//
//   VELTRANO_TEST_SEED=$RANDOM VELTRANO_DAMAGE_TRIALS=2000 recman_test --gtest_filter='BitFlips*'
//
// and VELTRANO_DAMAGE_KEEP=FOLDER keeps the damaged file of each trial that
// fails there, to be looked at with `veltrano file check` and the like.
#include <lmdb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "platform/recman/store/lmdb/lmdb_layout.h"
#include "platform/recman/store/lmdb/lmdb_val.h"
#include "tests/recman/recman_child.h"
#include "tests/recman/recman_client.h"
#include "tests/support/test_seed.h"

namespace veltrano::recman::testing {
namespace {

namespace fs = std::filesystem;

// A few seconds a build; on Windows (under wine, where a process takes far
// longer to start) fewer.
#ifdef _WIN32
constexpr int kDefaultTrials = 48;
#else
constexpr int kDefaultTrials = 120;
#endif
// The suite's own trials' seed.
constexpr uint32_t kSuiteSeed = 20270103;
// Far longer than any walk takes, under the sanitizers too: a child still
// running then hangs.
constexpr std::chrono::seconds kChildLimit{60};

// ---- The files ---------------------------------------------------------------

// KOVIA02's file: 58-byte records; key 0 bytes 1-8 with duplicates (two
// records a value), key 1 bytes 1-4 and 9-38 with duplicates (few values).
std::string kovia02_record(int n) {
  static const char* const kNames[] = {"MARIA LOPEZ", "JOSE PEREZ", "ANA RUIZ", "LUIS GARCIA",
                                       "ELENA MORA",  "PABLO SANZ", "LUCIA GIL"};
  char head[64];
  std::snprintf(head, sizeof head, "%08d%-30s", n / 2, kNames[n % 7]);
  char tail[32];
  std::snprintf(tail, sizeof tail, "TAIL%016d", n);
  return std::string(head, 38) + std::string(tail, 20);
}
std::vector<uint8_t> kovia02_layout() {
  return file_spec(58, 1024, 2, {{1, 8, 3}, {1, 4, 19}, {9, 30, 3}});
}

// KOVIA05's: 124-byte records, one unique key of 43 bytes.
std::string kovia05_record(int n) {
  char head[64];
  std::snprintf(head, sizeof head, "K%042d", n * 7);
  return record_of(head, 124, static_cast<char>('a' + n % 26));
}
std::vector<uint8_t> kovia05_layout() {
  return file_spec(124, 1024, 1, {{1, 43, 2}});
}

// Records of variable length, from 100 bytes to past what a page holds
// (those are kept on overflow pages): key 0 bytes 1-10 unique, key 1
// bytes 11-16 with duplicates.
std::string long_record(int n) {
  char head[32];
  std::snprintf(head, sizeof head, "V%09dG%05d", n, n % 13);
  return record_of(head, 100 + static_cast<std::size_t>(n) * 397 % 2900,
                   static_cast<char>('A' + n % 26));
}
std::vector<uint8_t> long_layout() {
  return file_spec(100, 4096, 2, {{1, 10, 2}, {11, 6, 3}}, 32 | 1);
}

// A file of `records` records inserted in order, every tenth of them
// deleted again; its last commit rewrites the first record as it was, so
// that the commit before it (which a damaged meta page may bring back, as a
// crash may) holds what it holds.
struct FileKind {
  const char* name;
  std::vector<uint8_t> (*layout)();  // what create is given
  std::string (*record)(int n);
  int records;
  // Rewritten into the first layout (records under their addresses).
  bool first_layout = false;

  static bool deleted(int n) { return n % 10 == 9; }
  int kept() const { return records - records / 10; }
};

const FileKind kKinds[] = {
    {"KOVIA02", kovia02_layout, kovia02_record, 3000},
    {"KOVIA05", kovia05_layout, kovia05_record, 2000},
    {"LONG", long_layout, long_record, 300},
    {"FIRST", kovia02_layout, kovia02_record, 1500, true},
};

// ---- The first layout, written with LMDB itself ---------------------------------

// Copies the file of the layout written now at from into a new file of the
// first layout at to: "records" maps each address to its stored record, each
// key's entries name addresses; the named values go along.
bool rewrite_in_first_layout(const fs::path& from, const fs::path& to, std::size_t keys) {
  MDB_env *in = nullptr, *out = nullptr;
  bool ok = mdb_env_create(&in) == 0 && mdb_env_create(&out) == 0;
  if (!ok) return false;
  mdb_env_set_maxdbs(in, 64);
  mdb_env_set_maxdbs(out, 64);
  // Small: on Windows LMDB makes the file as long as its map.
  mdb_env_set_mapsize(out, std::size_t{4} << 20);
  ok = mdb_env_open(in, from.string().c_str(), MDB_NOSUBDIR | MDB_RDONLY, 0644) == 0 &&
       mdb_env_open(out, to.string().c_str(), MDB_NOSUBDIR, 0644) == 0;
  MDB_txn *r = nullptr, *w = nullptr;
  ok = ok && mdb_txn_begin(in, nullptr, MDB_RDONLY, &r) == 0 &&
       mdb_txn_begin(out, nullptr, 0, &w) == 0;
  auto table = [&](MDB_txn* txn, const std::string& name, unsigned flags) {
    MDB_dbi dbi = 0;
    if (ok) ok = mdb_dbi_open(txn, name.c_str(), flags, &dbi) == 0;
    return dbi;
  };
  auto each = [&](MDB_dbi dbi, auto&& visit) {
    MDB_cursor* cur = nullptr;
    if (!ok || mdb_cursor_open(r, dbi, &cur) != 0) {
      ok = false;
      return;
    }
    MDB_val k, v;
    for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0 && ok;
         rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT))
      visit(k, v);
    mdb_cursor_close(cur);
  };
  auto put = [&](MDB_dbi dbi, MDB_val k, MDB_val v) {
    if (ok) ok = mdb_put(w, dbi, &k, &v, 0) == 0;
  };
  const MDB_dbi meta_in = table(r, "meta", 0), meta_out = table(w, "meta", MDB_CREATE);
  const MDB_dbi key0 = table(r, "key0", 0);
  const MDB_dbi addresses = table(r, "addresses", MDB_INTEGERKEY);
  const MDB_dbi records = table(w, "records", MDB_CREATE | MDB_INTEGERKEY);
  each(meta_in, [&](const MDB_val& k, const MDB_val& v) {
    if (std::string_view(static_cast<const char*>(k.mv_data), k.mv_size) == "format") {
      static const char kFirst[16] = {'V', 'E', 'L', 'T', 'R', 'A', 'N', 'O',
                                      '-', 'R', 'E', 'C', 'M', 'A', 'N', 0x01};
      put(meta_out, k, lmdb::val_of(kFirst, sizeof kFirst));
    } else {
      put(meta_out, k, v);
    }
  });
  // Each address: its record, where its place says it is.
  each(addresses, [&](const MDB_val& k, const MDB_val& v) {
    const auto* place = static_cast<const char*>(v.mv_data);
    if (v.mv_size < 1) return void(ok = false);
    MDB_val record{v.mv_size - 1, const_cast<char*>(place + 1)};
    if (place[0] == 'K') {
      MDB_val held;
      if (mdb_get(r, key0, &record, &held) != 0 || held.mv_size < 4) return void(ok = false);
      record = MDB_val{held.mv_size - 4, static_cast<char*>(held.mv_data) + 4};
    }
    put(records, k, record);
  });
  for (std::size_t i = 0; i < keys; ++i) {
    const std::string name = "key" + std::to_string(i);
    const MDB_dbi from_key = table(r, name, 0), to_key = table(w, name, MDB_CREATE);
    each(from_key, [&](const MDB_val& k, const MDB_val& v) {
      put(to_key, k, MDB_val{4, v.mv_data});  // the address, without the record or hint
    });
  }
  if (r) mdb_txn_abort(r);
  if (w) ok = mdb_txn_commit(w) == 0 && ok;
  mdb_env_close(in);
  mdb_env_close(out);
  return ok;
}

// ---- The walk of a damaged file -----------------------------------------------

// What a process that reads a damaged file tells its parent: lines of text,
// the last one saying where it stopped when it stops there.
class Report {
 public:
  explicit Report(const Channel& parent) : parent_(parent) {}
  void line(const std::string& text) const {
    const std::string l = text + "\n";
    parent_.send(l.data(), l.size());
  }
  // A fault of the file's answers: noted, and the walk's result.
  int fault(const std::string& text) const {
    line("FAULT " + text);
    return 1;
  }

 private:
  const Channel& parent_;
};

// Everything the parent reads from a child, until the child has gone.
std::string everything_from(const ChildProcess& child) {
  std::string out;
  char c;
  while (child.channel().receive(&c)) out += c;
  return out;
}

std::string printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes.substr(0, 60)) out += c >= 0x20 && c < 0x7f ? char(c) : '?';
  return out;
}

// The key values of key k of a record, as the file orders them (every
// key of these files is a string, in byte order).
std::string key_value(const FileKind& kind, const std::string& record, int k) {
  if (kind.record == kovia02_record)
    return k == 0 ? record.substr(0, 8) : record.substr(0, 4) + record.substr(8, 30);
  if (kind.record == kovia05_record) return record.substr(0, 43);
  return k == 0 ? record.substr(0, 10) : record.substr(10, 6);
}
int keys_of(const FileKind& kind) {
  return kind.record == kovia05_record ? 1 : 2;
}

// Reads the damaged file (args: the kind's index, the file's name in the
// data root, and "unmarked" when both of its meta pages lost LMDB's mark)
// through _BTRV; 0 when every answer was one the file may give.
int walk_damaged_file(const ChildArgs& args, const Channel& parent) {
  const FileKind& kind = kKinds[std::stoi(args.at(0))];
  const std::string& name = args.at(1);
  const bool unmarked = args.size() > 2 && args[2] == "unmarked";
  const Report report(parent);
  std::set<std::string> written;
  for (int n = 0; n < kind.records; ++n) {
    if (!FileKind::deleted(n)) written.insert(kind.record(n));
  }
  const int records = kind.kept();
  bool saw_damage = false;
  // A status the operation may answer on a damaged file: 0, 2, and the
  // ones given.
  auto expected = [&](int16_t st, std::initializer_list<int16_t> also) {
    if (st == 2) saw_damage = true;
    return st == 0 || st == 2 || std::find(also.begin(), also.end(), st) != also.end();
  };
  auto unwritten = [&](const std::string& data) { return written.count(data) == 0; };

  Client c;
  report.line("open");
  int16_t st = c.open(name);
  // A file whose two meta pages both lost LMDB's mark is not told from a
  // file that never was a data file: 30, as for any foreign file.
  if (unmarked && st == 30) return 0;
  if (!expected(st, {})) return report.fault("open answered " + std::to_string(st));
  if (st != 0) {
    report.line("ANSWERED 2");
    return 0;
  }
  report.line("stat");
  std::vector<uint8_t> stat(4096);
  st = c.call(15, stat.data(), static_cast<uint16_t>(stat.size()), nullptr, 0);
  if (!expected(st, {})) return report.fault("stat answered " + std::to_string(st));
  if (st == 0) {
    const uint32_t counted = stat[6] | stat[7] << 8 | stat[8] << 16 | uint32_t{stat[9]} << 24;
    if (counted != static_cast<uint32_t>(records))
      return report.fault("stat answered 0 with " + std::to_string(counted) + " records");
  }
  for (int16_t k = 0; k < keys_of(kind); ++k) {
    // First to last, then last to first.
    for (const auto& [first, next] : {std::pair<int16_t, int16_t>{12, 6}, {13, 7}}) {
      const std::string where =
          "key " + std::to_string(k) + (first == 12 ? " forwards" : " backwards");
      report.line(where);
      int answered = 0;
      std::string previous;
      for (int16_t op = first;; op = next) {
        st = c.read(op, c.key, k, 4096);
        if (!expected(st, {9}))
          return report.fault(where + ": answered " + std::to_string(st) + " after " +
                              std::to_string(answered));
        if (st != 0) {
          if (st == 9 && !saw_damage && answered != records)
            return report.fault(where + ": " + std::to_string(answered) +
                                " records answered 0 before the end, of " +
                                std::to_string(records));
          break;
        }
        if (unwritten(c.data))
          return report.fault(where +
                              ": answered 0 with bytes never written: " + printable(c.data));
        const std::string value = key_value(kind, c.data, k);
        if (answered > 0 && (first == 12 ? value < previous : value > previous))
          return report.fault(where +
                              ": answered 0 with a record out of order: " + printable(c.data));
        previous = value;
        if (++answered > records)
          return report.fault(where + ": more records than were written (a loop)");
      }
    }
  }
  for (const auto& [first, next] : {std::pair<int16_t, int16_t>{33, 24}, {34, 35}}) {
    const std::string where = first == 33 ? "steps forwards" : "steps backwards";
    report.line(where);
    int answered = 0;
    for (int16_t op = first;; op = next) {
      st = c.read(op, "", 0, 4096);
      if (!expected(st, {9}))
        return report.fault(where + ": answered " + std::to_string(st) + " after " +
                            std::to_string(answered));
      if (st != 0) {
        if (st == 9 && !saw_damage && answered != records)
          return report.fault(where + ": " + std::to_string(answered) +
                              " records answered 0 before the end, of " + std::to_string(records));
        break;
      }
      if (unwritten(c.data))
        return report.fault(where + ": answered 0 with bytes never written: " + printable(c.data));
      if (++answered > records)
        return report.fault(where + ": more records than were written (a loop)");
    }
  }
  // A change, and reading it back: its key 0 is no other record's.
  report.line("insert");
  const std::string fresh = kind.record(kind.records + 1);
  st = c.insert(fresh);
  if (!expected(st, {})) return report.fault("insert answered " + std::to_string(st));
  if (st == 0) {
    st = c.read(5, key_value(kind, fresh, 0), 0, 4096);
    if (!expected(st, {})) return report.fault("get equal answered " + std::to_string(st));
    if (st == 0 && c.data != fresh)
      return report.fault("the inserted record reads back otherwise: " + printable(c.data));
  }
  report.line("close");
  st = c.close();
  if (!expected(st, {})) return report.fault("close answered " + std::to_string(st));
  if (saw_damage) report.line("ANSWERED 2");
  return 0;
}
const ChildRole kWalkDamagedFile{"walk-damaged-file", on_the_parents_root<walk_damaged_file>};

// Checks the file (args: its path, and "unmarked" when both of its meta
// pages lost LMDB's mark) as `veltrano file check` does: each problem, then
// the status and the number of problems; then copies it as `veltrano backup`
// does.
int check_damaged_file(const ChildArgs& args, const Channel& parent) {
  // The first problems: the parent reads them once the child has ended,
  // and a pipe holds only so much.
  struct Told {
    Report report;
    int lines = 0;
  } told{Report(parent)};
  const Report& report = told.report;
  veltrano_recman_check_totals totals{};
  const int st = veltrano_recman_check_file(
      args.at(0).c_str(),
      [](void* context, const char* where, const char* what) {
        auto* t = static_cast<Told*>(context);
        if (++t->lines <= 20) t->report.line(std::string("PROBLEM ") + where + ": " + what);
      },
      &told, &totals);
  report.line("status " + std::to_string(st) + " problems " + std::to_string(totals.problems));
  const bool unmarked = args.size() > 1 && args[1] == "unmarked";
  if (unmarked && st == 30) return 0;  // not told from a foreign file
  if (st != 0 && st != 2) return report.fault("the check answered " + std::to_string(st));
  // The compacting copy of a backup follows every table's pages too.
  report.line("copy");
  const std::string copy = args.at(0) + ".COPY";
  const int copied = veltrano_recman_copy_file(args.at(0).c_str(), copy.c_str());
  if (copied != 0 && copied != 2)
    return report.fault("the copy answered " + std::to_string(copied));
  return 0;
}
const ChildRole kCheckDamagedFile{"check-damaged-file", on_the_parents_root<check_damaged_file>};

// ---- LMDB's pages, as the trials damage them ---------------------------------------

// LMDB's page of this build (lmdb_layout.h): a word is a size_t.
constexpr std::size_t kWord = sizeof(std::size_t);
constexpr std::size_t kPageFlags = kWord + 2, kNodes = kWord + 8;
constexpr std::size_t kMetaFreeTable = kWord + 8 + 8 + 2 * kWord;
constexpr std::size_t kMetaLastPage = kMetaFreeTable + 2 * (8 + 5 * kWord);
constexpr std::size_t kMetaTxnid = kMetaLastPage + kWord;

uint64_t word_in(const std::string& bytes, std::size_t at) {
  uint64_t v = 0;
  std::memcpy(&v, &bytes[at], kWord);
  return v;
}
uint16_t half_in(const std::string& bytes, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                     << 8);
}
void flip(std::string& bytes, std::size_t at, int bit) {
  bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
}

std::size_t page_size_in(const std::string& bytes) {
  uint32_t size = 0;
  std::memcpy(&size, &bytes[kMetaFreeTable], 4);
  return size;
}

// The bytes of a page where LMDB keeps its header and its nodes' places.
constexpr std::size_t kHeaderBytes = kNodes + 16;

// ---- The trials ------------------------------------------------------------------

std::string bytes_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// What became of a child: "" when it ended well, else what went wrong; what
// it said into *said.
std::string outcome_of(ChildProcess& child, const char* what, std::string* said) {
  const int code = child.wait(kChildLimit);
  *said = everything_from(child);
  // Where it stopped: its fault, else its last line.
  std::string at = *said;
  while (!at.empty() && at.back() == '\n') at.pop_back();
  if (const std::size_t fault = at.find("FAULT "); fault != std::string::npos) {
    at = at.substr(fault + 6);
  } else if (const std::size_t last = at.rfind('\n'); last != std::string::npos) {
    at = at.substr(last + 1);
  }
  if (code == ChildProcess::kOverdue) return std::string(what) + " hangs, at: " + at;
  if (code > 128)
    return std::string(what) + " died of signal " + std::to_string(code - 128) + ", at: " + at;
  if (code != 0) return std::string(what) + ": " + at;
  return "";
}

class BitFlipsOnLmdbTest : public RecmanTest {
 protected:
  // Makes the sound file of a kind in the data root: its bytes.
  std::string make_sound_file(const FileKind& kind) {
    const std::string name = std::string(kind.name) + ".SOUND";
    Client c;
    EXPECT_EQ(c.create(name, kind.layout()), 0);
    EXPECT_EQ(c.open(name), 0);
    for (int n = 0; n < kind.records; ++n) EXPECT_EQ(c.insert(kind.record(n)), 0) << n;
    // In physical order, which is the order of insertion.
    int n = 0;
    for (int16_t op = 33; c.read(op, "", 0, 4096) == 0; op = 24, ++n) {
      if (FileKind::deleted(n)) {
        EXPECT_EQ(c.erase(), 0) << n;
      }
    }
    EXPECT_EQ(n, kind.records);
    std::string made = name;
    if (kind.first_layout) {
      EXPECT_EQ(c.close(), 0);
      made = std::string(kind.name) + ".FIRST";
      EXPECT_TRUE(rewrite_in_first_layout(file(name), file(made), kind.layout()[4]));
      EXPECT_EQ(c.open(made), 0);
    }
    EXPECT_EQ(c.read(33, "", 0, 4096), 0);
    EXPECT_EQ(c.update(c.data), 0);
    EXPECT_EQ(c.close(), 0);
    // A sound file checks clean, or no damage done to it tells anything.
    veltrano_recman_check_totals totals{};
    EXPECT_EQ(veltrano_recman_check_file(file(made).string().c_str(), nullptr, nullptr, &totals),
              0);
    EXPECT_EQ(totals.problems, 0u) << made;
    EXPECT_EQ(totals.records, static_cast<uint64_t>(kind.kept())) << made;
    return bytes_of_file(file(made));
  }

  // Checks, then walks, the damaged file of kind k named name, each in a
  // process of its own: "" when neither went wrong, else what did; what
  // each said into *checked and *walked.
  std::string check_and_walk(std::size_t k, const std::string& name, bool unmarked,
                             std::string* checked, std::string* walked) {
    const std::string mark = unmarked ? "unmarked" : "marked";
    ChildProcess checker(kCheckDamagedFile,
                         in_this_process_setting(root_.string(), {file(name).string(), mark}));
    std::string failed = outcome_of(checker, "the check", checked);
    if (!failed.empty()) return failed;
    ChildProcess walker(kWalkDamagedFile,
                        in_this_process_setting(root_.string(), {std::to_string(k), name, mark}));
    failed = outcome_of(walker, "the walk", walked);
    if (failed.empty() && answered_2(*walked) && checked->find("status 0 problems 0\n") == 0)
      failed = "the check calls the file clean, which answered 2";
    return failed;
  }
  static bool answered_2(const std::string& walked) {
    return walked.find("ANSWERED 2\n") != std::string::npos;
  }
};

int trials_wanted() {
  const char* given = std::getenv("VELTRANO_DAMAGE_TRIALS");
  const int n = given ? std::atoi(given) : 0;
  return n > 0 ? n : kDefaultTrials;
}

TEST_F(BitFlipsOnLmdbTest, FilesWithBitsFlippedAtRandomAnswer2AndNeverCrashOrHang) {
  std::vector<std::string> sound;
  for (const FileKind& kind : kKinds) sound.push_back(make_sound_file(kind));
  const uint32_t seed = veltrano::testing::test_seed(kSuiteSeed);
  const int trials = trials_wanted();
  constexpr int kFlips[] = {1, 4, 32};
  std::map<std::string, int> tally;
  std::vector<std::string> failures;
  for (int trial = 0; trial < trials; ++trial) {
    const std::size_t k = static_cast<std::size_t>(trial / 3) % std::size(kKinds);
    const FileKind& kind = kKinds[k];
    const int flips = kFlips[trial % 3];
    // Every other round of the kinds, the flips go to the first bytes of
    // pages, where LMDB keeps what it follows (the page's header and the
    // places of its nodes): anywhere, most of them would hit records.
    const bool headers = trial / (3 * std::size(kKinds)) % 2 == 1;
    std::mt19937_64 random(uint64_t{seed} << 20 ^ static_cast<uint64_t>(trial));
    std::string bytes = sound[k];
    const std::size_t page = page_size_in(bytes);
    std::string flipped;
    // LMDB's mark (its magic number) is the 4 bytes after a meta page's
    // header: a flip in both meta pages' marks leaves nothing that tells the
    // file from a foreign one.
    const uint64_t mark = recman::kLmdbLayout.meta_magic();
    bool mark_hit[2] = {false, false};
    for (int f = 0; f < flips; ++f) {
      uint64_t bit = random() % (uint64_t{bytes.size()} * 8);
      if (headers) bit = bit / 8 / page * page * 8 + bit % (kHeaderBytes * 8);
      bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
      flipped += (f ? " " : "") + std::to_string(bit / 8) + "." + std::to_string(bit % 8);
      for (uint64_t m = 0; m < 2; ++m) {
        const uint64_t at = bit / 8 - m * page;
        if (bit / 8 >= m * page && at >= mark && at < mark + 4) mark_hit[m] = true;
      }
    }
    const bool unmarked = mark_hit[0] && mark_hit[1];
    const std::string name = "TRIAL" + std::to_string(trial) + ".DAT";
    write_file(file(name), bytes);
    const std::string about =
        "trial " + std::to_string(trial) + " (" + kind.name + ", " + std::to_string(flips) +
        " flips" + (headers ? " in page headers" : "") + " at byte.bit " + flipped + "): ";

    std::string checked, walked;
    const std::string failed = check_and_walk(k, name, unmarked, &checked, &walked);
    if (!failed.empty()) {
      failures.push_back(about + failed);
      if (const char* keep = std::getenv("VELTRANO_DAMAGE_KEEP"))
        fs::copy_file(file(name), fs::path(keep) / name, fs::copy_options::overwrite_existing);
    }
    ++tally[!failed.empty() ? "failed" : answered_2(walked) ? "answered 2" : "read as sound"];
    for (const auto& p : {"", "-lock", "-rlock", ".COPY", ".COPY-lock"}) fs::remove(file(name + p));
  }
  std::printf("%d trials:", trials);
  for (const auto& [what, n] : tally) std::printf(" %s %d;", what.c_str(), n);
  std::printf("\n");
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

// ---- Damage of one kind at a time ------------------------------------------------------

// The leaf nodes of key 0 that hold KOVIA02's record n (every copy, on the
// pages in use and on free ones): where each node starts. A node is its
// header (8), its key (the 8-byte value and its stamp), the address (4),
// then the stored record (its header of 8, and a stamp for each of the two
// keys with duplicates).
std::vector<std::size_t> kovia02_nodes_of(const std::string& bytes, int n) {
  const std::string record = kovia02_record(n);
  std::vector<std::size_t> nodes;
  for (std::size_t at = bytes.find(record); at != std::string::npos;
       at = bytes.find(record, at + 1)) {
    const std::size_t node = at - 24 - 4 - 16 - 8;
    if (at >= 52 && half_in(bytes, node + 6) == 16 && bytes.compare(node + 8, 8, record, 0, 8) == 0)
      nodes.push_back(node);
  }
  return nodes;
}

// Damage of each kind that LMDB follows without a look: a crash, a hang or
// records skipped before; now 2, and the check says what it is.
TEST_F(BitFlipsOnLmdbTest, EachKindOfDamageLmdbWouldFollowAnswers2AndTheCheckSaysWhatItIs) {
  const FileKind& kind = kKinds[0];
  ASSERT_STREQ(kind.name, "KOVIA02");
  const std::string sound = make_sound_file(kind);
  const std::size_t page = page_size_in(sound);
  // The record with the highest key 0: a walk along key 0 reads it last.
  constexpr int kLast = 2998;
  ASSERT_FALSE(FileKind::deleted(kLast));
  struct Case {
    const char* what;
    // Damages the file's bytes; false when there was nothing to damage.
    std::function<bool(std::string&)> damage;
    std::string found;  // what the check says of it
  } cases[] = {
      {"a branch key of key 0 out of the order of the others: stat counted its groups for ever",
       [page](std::string& b) {
         // The branch pages of key 0, whose keys are a value of 8 digits and
         // a stamp: the middle key of each gets a digit from "0" to "8".
         bool any = false;
         for (std::size_t p = 2 * page; p + page <= b.size(); p += page) {
           const std::size_t nodes = (half_in(b, p + kWord + 4) - kNodes) / 2;
           if (half_in(b, p + kPageFlags) != 0x01 || nodes < 3) continue;
           const std::size_t node = p + half_in(b, p + kNodes + 2 * (nodes / 2));
           if (half_in(b, node + 6) != 16 || b.compare(node + 8, 3, "000") != 0) continue;
           flip(b, node + 8 + 3, 3);
           any = true;
         }
         return any;
       },
       "out of the order of the keys around it"},
      {"a node's data size past the file's end: get next died of SIGBUS in the checksum",
       [](std::string& b) {
         const auto nodes = kovia02_nodes_of(b, kLast);
         for (std::size_t node : nodes) flip(b, node + 2, 4);  // 1 MiB more
         return !nodes.empty();
       },
       "bytes of data run past the page's end"},
      {"a node that says it holds duplicates: LMDB followed a table of them that is not there",
       [](std::string& b) {
         const auto nodes = kovia02_nodes_of(b, kLast);
         for (std::size_t node : nodes) flip(b, node + 4, 2);
         return !nodes.empty();
       },
       "node flags 0x4"},
      {"a leaf page that says its keys are all of one size (LMDB reads them so)",
       [page](std::string& b) {
         const auto nodes = kovia02_nodes_of(b, kLast);
         for (std::size_t node : nodes) flip(b, node / page * page + kPageFlags, 5);
         return !nodes.empty();
       },
       "a leaf page was expected"},
      {"a branch page naming a child past the file's end",
       [page](std::string& b) {
         bool any = false;
         for (std::size_t p = 2 * page; p + page <= b.size(); p += page) {
           if (half_in(b, p + kPageFlags) != 0x01) continue;
           flip(b, p + half_in(b, p + kNodes) + 1, 6);  // its first child, 16384 pages on
           any = true;
         }
         return any;
       },
       "but lies outside pages 2 to"},
      {"the main table's leaf, which names the others, flagged as a branch too",
       [page](std::string& b) {
         // Its nodes are table records: flags 2 (a table), 8 + 5 words.
         bool any = false;
         for (std::size_t p = 2 * page; p + page <= b.size(); p += page) {
           const std::size_t node = p + half_in(b, p + kNodes);
           if (half_in(b, p + kPageFlags) != 0x02 || node + 8 > p + page ||
               half_in(b, node + 4) != 0x02 || half_in(b, node) != 8 + 5 * kWord)
             continue;
           flip(b, p + kPageFlags, 0);
           any = true;
         }
         return any;
       },
       "table main: a leaf page was expected"},
      {"the newest meta page naming a last page past the file's end",
       [page](std::string& b) {
         const std::size_t newest = word_in(b, kMetaTxnid) > word_in(b, page + kMetaTxnid) ? 0 : 1;
         flip(b, newest * page + kMetaLastPage + 2, 0);  // 65536 pages more
         return true;
       },
       "meta pages: the file ends before page"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = sound;
    ASSERT_TRUE(c.damage(bytes));
    const std::string name = "CASE" + std::to_string(++n) + ".DAT";
    write_file(file(name), bytes);
    std::string checked, walked;
    EXPECT_EQ(check_and_walk(0, name, false, &checked, &walked), "");
    EXPECT_TRUE(answered_2(walked)) << walked;
    EXPECT_NE(checked.find(c.found), std::string::npos) << checked;
  }
}

// An entry of key 0 whose stamp is past every stamp a record can have, on
// sound pages (written through LMDB itself): stat's count of the groups of
// duplicates sought past each group from its last entry, came back to
// this one and counted it for ever.
TEST_F(BitFlipsOnLmdbTest, AnEntryPastEveryStampEndsStatsCountOfDuplicateGroups) {
  const FileKind& kind = kKinds[0];
  write_file(file("STAMP.DAT"), make_sound_file(kind));
  {
    MDB_env* env = nullptr;
    ASSERT_EQ(mdb_env_create(&env), 0);
    mdb_env_set_maxdbs(env, 16);
    ASSERT_EQ(mdb_env_open(env, file("STAMP.DAT").string().c_str(), MDB_NOSUBDIR, 0644), 0);
    MDB_txn* txn = nullptr;
    MDB_dbi key0 = 0;
    MDB_cursor* cur = nullptr;
    ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
    ASSERT_EQ(mdb_dbi_open(txn, "key0", 0, &key0), 0);
    ASSERT_EQ(mdb_cursor_open(txn, key0, &cur), 0);
    MDB_val k, v;
    ASSERT_EQ(mdb_cursor_get(cur, &k, &v, MDB_FIRST), 0);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(mdb_cursor_get(cur, &k, &v, MDB_NEXT), 0);
    std::string key(static_cast<const char*>(k.mv_data), k.mv_size);
    const std::string value(static_cast<const char*>(v.mv_data), v.mv_size);
    mdb_cursor_close(cur);
    ASSERT_EQ(mdb_del(txn, key0, &k, nullptr), 0);
    key.replace(key.size() - 8, 8, 8, '\xff');
    k = lmdb::val_of(key);
    v = lmdb::val_of(value);
    ASSERT_EQ(mdb_put(txn, key0, &k, &v, MDB_NOOVERWRITE), 0);
    ASSERT_EQ(mdb_txn_commit(txn), 0);
    mdb_env_close(env);
  }
  std::string checked, walked;
  EXPECT_EQ(check_and_walk(0, "STAMP.DAT", false, &checked, &walked), "");
  EXPECT_NE(walked.find("key 0 forwards"), std::string::npos) << "past stat: " << walked;
  EXPECT_TRUE(answered_2(walked)) << "at the entry whose record has another stamp: " << walked;
  EXPECT_EQ(checked.find("status 0 problems 0"), std::string::npos) << checked;
}

}  // namespace
}  // namespace veltrano::recman::testing
