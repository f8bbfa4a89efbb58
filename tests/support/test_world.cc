/*
 * Answers the module's calls to outside programs with in-process fakes, so that a test can script
 * the replies and inspect what was passed. Building a world makes it the current one and registers
 * the static entry points by name; since these get nothing but argc and argv, they find their
 * world through a file-wide pointer. A typical fake checks the argument count, journals the
 * argument bytes as they came in, then writes its answer straight into the caller's fixed-width
 * fields. Where results can be queued, the oldest queued one goes before the answer worked out
 * from the world's own tables.
 */
#include "tests/support/test_world.h"

#include <cstdio>
#include <cstring>

#include "module/layouts/common_area.h"
#include "module/layouts/programs.h"
#include "platform/runtime/builtins.h"
#include "veltrano/runtime.h"

namespace veltrano::testing {
namespace {

// Null outside any world's lifetime. The constructor saves the earlier value in previous_ and the
// destructor puts it back, so worlds that nest must end in reverse order.
TestWorld* current_world = nullptr;

// Takes exactly n bytes, with no terminator looked for, so the caller's field must be at least
// that wide.
Bytes copy(const void* p, std::size_t n) {
  auto* b = static_cast<const unsigned char*>(p);
  return Bytes(b, b + n);
}

// Fills the whole field: text longer than width is cut, shorter text is padded with spaces, and no
// terminator is written. "23" in a field of 2 leaves no padding, while an empty text blanks the
// field.
void write_text(void* field, std::size_t width, std::string_view text) {
  auto* out = static_cast<unsigned char*>(field);
  std::size_t n = std::min(width, text.size());
  std::memcpy(out, text.data(), n);
  std::memset(out + n, ' ', width - n);
}

// Works from the last digit back, so the number ends up right-aligned with leading zeros: 84 in a
// width of 7 gives "0000084". A value too large for the field loses its high digits.
void write_digits(void* field, std::size_t width, std::uint64_t value) {
  auto* out = static_cast<unsigned char*>(field);
  for (std::size_t i = width; i-- > 0;) {
    out[i] = static_cast<unsigned char>('0' + value % 10);
    value /= 10;
  }
}

// Low byte first whatever the host's order: 1024 (0x0400) is stored as 00 04.
void write16(void* field, std::uint16_t value) {
  auto* out = static_cast<unsigned char*>(field);
  out[0] = static_cast<unsigned char>(value & 0xFF);
  out[1] = static_cast<unsigned char>(value >> 8);
}

// Cuts or pads to exactly 8 characters, "KOVIA03" becoming "KOVIA03 ". The maps are keyed this way
// because the fakes look up the raw 8 bytes of the caller's field, padding included.
std::string key_of(std::string_view program_id) {
  std::string key(program_id.substr(0, std::min<std::size_t>(8, program_id.size())));
  key.resize(8, ' ');
  return key;
}

// The leading key of each program's data file (4 for a program the module
// does not have).
std::size_t key_length_of(std::string_view program_id) {
  const programs::FileAccessProgram* program = programs::find_program(key_of(program_id));
  return program == nullptr ? 4 : program->key_length();
}

}  // namespace

TestWorld::TestWorld() : TestWorld(Options{}) {}

// The members, scope_ among them, are built before this body runs, so the world's own run unit is
// already current when the names are registered.
TestWorld::TestWorld(Options options) {
  previous_ = current_world;
  current_world = this;
  set_clock({2024, 3, 15, 10, 20, 30, 45});
  veltrano_register("_BTRV", &TestWorld::btrv);
  veltrano_register("EXIST", &TestWorld::exist);
  veltrano_register("SCONA02", &TestWorld::scona02);
  veltrano_register("SCONR01", &TestWorld::sconr01);
  veltrano_register("Sconr995", &TestWorld::sconr995);
  veltrano_register("SCONR31", &TestWorld::sconr31);
  veltrano_register("Sconr974", &TestWorld::sconr974);
  veltrano_register("Smena04", &TestWorld::smena04);
  veltrano_register("QUITA", &TestWorld::quita);
  veltrano_register("Sconr776", &TestWorld::sconr776);
  if (options.fake_kovir01) veltrano_register("KOVIR01", &TestWorld::kovir01);
  if (options.record_case_conversion) {
    veltrano_register("CBL_TOUPPER", &TestWorld::to_upper);
    veltrano_register("CBL_TOLOWER", &TestWorld::to_lower);
  }
}

TestWorld::~TestWorld() {
  // While this run unit is still current, so that the programs' discard
  // hooks reach the fakes through it.
  unit_.release_all_states();
  // Only after the release above: a discard hook that calls a fake goes through current(), which
  // would otherwise find the earlier world or abort.
  current_world = previous_;
}

TestWorld& TestWorld::current() {
  if (current_world == nullptr) {
    std::fprintf(stderr, "test world: a fake was called with no world\n");
    std::abort();
  }
  return *current_world;
}

void TestWorld::catalogue(std::string_view program_id, CatalogueEntry entry) {
  catalogue_[key_of(program_id)] = std::move(entry);
}

void TestWorld::uncatalogue(std::string_view program_id) {
  catalogue_.erase(key_of(program_id));
}

void TestWorld::script_catalogue_status(std::uint64_t status) {
  catalogue_statuses_.push_back(status);
}

void TestWorld::define_fallback(std::string_view program_id, FallbackDefinition definition) {
  fallbacks_[key_of(program_id)] = std::move(definition);
}

void TestWorld::script_exist(std::string result) {
  exist_results_.push_back(std::move(result));
}

// Each queued result serves one call, oldest first; once the queue is empty the fake goes back to
// creating files.
void TestWorld::script_kovir01(std::string result) {
  kovir01_results_.push_back(std::move(result));
}

void TestWorld::script_sconr776(std::string result) {
  sconr776_results_.push_back(std::move(result));
}

void TestWorld::set_clock(runtime::ClockReading reading) {
  unit_.set_clock([reading] { return reading; });
}

void TestWorld::install_standard_files() {
  for (const programs::FileAccessProgram& program : programs::kFileAccessPrograms) {
    // Table entries with another parameter count are neither catalogued nor given a file.
    if (program.parameters != 6) continue;
    const std::string id = key_of(program.name);
    const std::string path = std::string(program.data_file);
    catalogue(id, CatalogueEntry{path, "", static_cast<unsigned>(program.record_length), 1024});
    record_manager_.add_file(path, program.key_length());
  }
}

void TestWorld::observe_stop() {
  // The handler holds this world's address. The reason is stored before the throw, so stops() has
  // it even if the exception is caught on the way.
  unit_.set_stop_handler([this](int, std::string_view reason) {
    stops_.emplace_back(reason);
    throw RunUnitStopped(std::string(reason));
  });
}

void TestWorld::record(std::string name, void* common_area, std::vector<Bytes> args,
                       std::int64_t by_value) {
  // Callers test recording() too, because their argument copies would be made before this check
  // could skip them.
  if (!journal_.recording()) return;
  RecordedCall call;
  call.name = std::move(name);
  call.args = std::move(args);
  call.by_value = by_value;
  call.common_area = common_area;
  // The fields are copied out now, since the common area belongs to the caller and may change
  // after the call. Fakes without one pass null and leave these members at their defaults.
  if (common_area != nullptr) {
    layouts::CommonArea area(common_area);
    call.fatal_error_flag = static_cast<char>(area.fatal_error_flag().data()[0]);
    call.requested_operation =
        std::string(reinterpret_cast<const char*>(area.requested_operation().data()), 6);
    call.fallback_lookup_input = std::string(area.fallback_lookup_input().view());
  }
  journal_.add(std::move(call));
}

int TestWorld::btrv(int argc, void** argv) {
  return current().record_manager_.call(argc, argv);
}

int TestWorld::exist(int argc, void** argv) {
  TestWorld& w = current();
  if (argc < 2) return 0;
  if (w.journal_.recording()) w.record("EXIST", nullptr, {copy(argv[0], 44), copy(argv[1], 2)});
  // A scripted answer is given without asking the record manager, so it may contradict the files
  // that exist there.
  if (!w.exist_results_.empty()) {
    write_text(argv[1], 2, w.exist_results_.front());
    w.exist_results_.pop_front();
    return 0;
  }
  std::string_view path(static_cast<const char*>(argv[0]), 44);
  write_text(argv[1], 2, w.record_manager_.has_file(path) ? "00" : "35");
  return 0;
}

int TestWorld::scona02(int argc, void** argv) {
  TestWorld& w = current();
  if (argc < 6) return 0;
  if (w.journal_.recording())
    w.record("SCONA02", argv[0],
             {copy(argv[1], 5), copy(argv[2], 174), copy(argv[3], 7), copy(argv[4], 4),
              copy(argv[5], 3)});
  // A scripted status leaves the record untouched, even for a catalogued program.
  if (!w.catalogue_statuses_.empty()) {
    write_digits(argv[3], 7, w.catalogue_statuses_.front());
    w.catalogue_statuses_.pop_front();
    return 0;
  }
  auto* record = static_cast<unsigned char*>(argv[2]);
  auto it = w.catalogue_.find(std::string(reinterpret_cast<const char*>(record), 8));
  if (it == w.catalogue_.end()) {
    write_digits(argv[3], 7, 4);
    return 0;
  }
  // Layout of the 174-byte record as used here: program id at 0 to 7, the two paths at 8 to 51 and
  // 52 to 95, record length at 166 to 169 and page size at 170 to 173, both as digits. Bytes 96 to
  // 165 keep what the caller had.
  write_text(record + 8, 44, it->second.path_a);
  write_text(record + 52, 44, it->second.path_b);
  write_digits(record + 166, 4, it->second.record_length);
  write_digits(record + 170, 4, it->second.page_size);
  write_digits(argv[3], 7, 0);
  return 0;
}

int TestWorld::sconr01(int argc, void** argv) {
  TestWorld& w = current();
  if (argc < 6) return 0;
  if (w.journal_.recording())
    w.record("SCONR01", argv[0],
             {copy(argv[1], 8), copy(argv[2], 44), copy(argv[3], 2), copy(argv[4], 2),
              copy(argv[5], 2)});
  auto it = w.fallbacks_.find(std::string(static_cast<const char*>(argv[1]), 8));
  // An unknown program changes the status field alone; path and sizes stay as passed.
  if (it == w.fallbacks_.end()) {
    write_text(argv[5], 2, "23");
    return 0;
  }
  write_text(argv[2], 44, it->second.path);
  // The sizes here are two-byte binary, unlike the digit fields that SCONA02 fills.
  write16(argv[3], it->second.record_length);
  write16(argv[4], it->second.page_size);
  write_text(argv[5], 2, "00");
  return 0;
}

int TestWorld::sconr995(int argc, void** argv) {
  TestWorld& w = current();
  if (argc < 4) return 0;
  if (w.journal_.recording())
    w.record("Sconr995", argv[0], {copy(argv[1], 8), copy(argv[2], 44), copy(argv[3], 44)});
  if (w.sconr995_path_) write_text(argv[2], 44, *w.sconr995_path_);
  return 0;
}

int TestWorld::sconr31(int argc, void** argv) {
  TestWorld& w = current();
  if (argc < 4) return 0;
  if (w.journal_.recording())
    w.record("SCONR31", argv[0], {copy(argv[1], 8), copy(argv[2], 2), copy(argv[3], 2)});
  return 0;
}

int TestWorld::sconr974(int argc, void** argv) {
  TestWorld& w = current();
  if (argc < 2) return 0;
  if (w.journal_.recording()) w.record("Sconr974", argv[0], {copy(argv[1], 325)});
  return 0;
}

int TestWorld::smena04(int argc, void** argv) {
  TestWorld& w = current();
  if (argc < 7) return 0;
  if (w.journal_.recording())
    w.record("Smena04", argv[0],
             {copy(argv[1], 5), copy(argv[2], 325), copy(argv[3], 60), copy(argv[4], 7),
              copy(argv[5], 4), copy(argv[6], 3)});
  // Status text and return code are set independently, so a test can combine them freely. With too
  // few arguments the configured code is not returned, but 0.
  if (w.smena04_status_) write_text(argv[4], 7, *w.smena04_status_);
  return w.smena04_return_code_;
}

int TestWorld::quita(int argc, void** argv) {
  TestWorld& w = current();
  if (argc < 3) return 0;
  // Copies 4096 bytes of text whatever length is passed, so while the journal records, the
  // caller's buffer must be that large. It runs before the cleaning, which works in place, so the
  // journal keeps the text as it arrived.
  if (w.journal_.recording()) w.record("QUITA", argv[0], {copy(argv[1], 4096), copy(argv[2], 4)});
  if (w.quita_) {
    auto* length = static_cast<const unsigned char*>(argv[2]);
    // The length is assembled low byte first: 00 10 00 00 gives 4096. The top byte is widened to
    // unsigned before the shift so that it cannot run into a sign bit.
    std::uint32_t n = static_cast<std::uint32_t>(length[0]) | (length[1] << 8) | (length[2] << 16) |
                      (static_cast<std::uint32_t>(length[3]) << 24);
    w.quita_(static_cast<unsigned char*>(argv[1]), n);
  }
  return 0;
}

int TestWorld::sconr776(int argc, void** argv) {
  TestWorld& w = current();
  if (argc < 7) return 0;
  if (w.journal_.recording())
    w.record("Sconr776", argv[0],
             {copy(argv[1], 8), copy(argv[2], 8), copy(argv[3], 42), copy(argv[4], 2),
              copy(argv[5], 2), copy(argv[6], 2)});
  // With nothing queued the result field keeps the caller's value; no success code is filled in.
  if (!w.sconr776_results_.empty()) {
    write_text(argv[6], 2, w.sconr776_results_.front());
    w.sconr776_results_.pop_front();
  }
  return 0;
}

int TestWorld::kovir01(int argc, void** argv) {
  TestWorld& w = current();
  if (argc < 7) return 0;
  if (w.journal_.recording())
    w.record("KOVIR01", argv[0],
             {copy(argv[1], 8), copy(argv[2], 8), copy(argv[3], 44), copy(argv[4], 2),
              copy(argv[5], 2), copy(argv[6], 2)});
  if (!w.kovir01_results_.empty()) {
    write_text(argv[6], 2, w.kovir01_results_.front());
    w.kovir01_results_.pop_front();
    return 0;
  }
  std::string_view program_id(static_cast<const char*>(argv[2]), 8);
  std::string_view path(static_cast<const char*>(argv[3]), 42);
  // Adding the file makes a later EXIST for the same path answer "00", as both fakes share the one
  // record manager.
  w.record_manager_.add_file(path, key_length_of(program_id));
  write_text(argv[6], 2, "00");
  return 0;
}

int TestWorld::to_upper(int argc, void** argv) {
  TestWorld& w = current();
  if (argc < 2) return 0;
  // The second argument is the length itself, carried by value in the pointer slot, and must not
  // be dereferenced. Zero or a negative length converts nothing, while the journal still keeps the
  // signed value.
  auto length = reinterpret_cast<std::intptr_t>(argv[1]);
  std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
  if (w.journal_.recording()) w.record("CBL_TOUPPER", nullptr, {copy(argv[0], n)}, length);
  runtime::to_upper(static_cast<unsigned char*>(argv[0]), n);
  return 0;
}

int TestWorld::to_lower(int argc, void** argv) {
  TestWorld& w = current();
  if (argc < 2) return 0;
  auto length = reinterpret_cast<std::intptr_t>(argv[1]);
  std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
  // Recorded before the conversion, which overwrites the text in place, so the journal shows the
  // original letters.
  if (w.journal_.recording()) w.record("CBL_TOLOWER", nullptr, {copy(argv[0], n)}, length);
  runtime::to_lower(static_cast<unsigned char*>(argv[0]), n);
  return 0;
}

}  // namespace veltrano::testing
