// The record layouts: CommonArea, FileCatalogueRecord, OperationLogRecord,
// FileAccessState and SuiteModuleTable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "module/file_access/file_access_state.h"
#include "module/file_access/suite_module_table.h"
#include "module/layouts/common_area.h"
#include "module/layouts/file_catalogue_record.h"
#include "module/layouts/operation_log_record.h"

namespace veltrano::layouts {
namespace {

// Takes the length from the caller because record fields have no closing NUL; n bytes must be
// readable at the address.
std::string text(const unsigned char* at, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(at), n);
}

TEST(CommonArea, FieldsSitAtTheirOffsets) {
  // The whole record is allocated even though few fields are used, since the accessors reach
  // almost to its end. The dots make an unwanted write visible.
  std::vector<unsigned char> bytes(CommonArea::kSize, '.');
  CommonArea area(bytes.data());
  struct Case {
    unsigned char* field;
    std::size_t offset;
  };
  const Case cases[] = {
      {area.requested_operation().data(), 0x0005},
      {area.call_marker().data(), 0x0017},
      {area.log_context_4().data(), 0x0018},
      {area.path_mode().data(), 0x007A},
      {area.log_context_2().data(), 0x00A5},
      {area.log_context_5().data(), 0x00B5},
      {area.log_context_3().data(), 0x017A},
      {area.task_title().data(), 0x0487},
      {area.fallback_lookup_text().data(), 0x076A},
      {area.record_manager_context_number().data(), 0x080B},
      {area.record_manager_context_text().data(), 0x080D},
      {area.case_length().data(), 0x0AED},
      {area.case_result().data(), 0x0AEF},
      {area.case_mode().data(), 0x0B36},
      {area.fatal_error_flag().data(), 0x0B41},
      {area.lock_retry_limit().data(), 0x0B9C},
      {area.file_owner_name().data(), 0x3CED1},
      {area.log_context_1().data(), 0x3D25B},
      {area.creation_delegation_flag().data(), 0x3D26D},
      {area.saved_operation().data(), 0x3D26E},
      {area.saved_key_number().data(), 0x3D273},
      {area.saved_open_mode().data(), 0x3D277},
      {area.fallback_lookup_input().data(), 0x3D27A},
  };
  for (const auto& c : cases) EXPECT_EQ(c.field - bytes.data(), static_cast<long>(c.offset));
  // The last field closes the record: writing all of it stays inside.
  area.fallback_lookup_input().fill(' ');
  EXPECT_EQ(bytes.back(), ' ');
  EXPECT_EQ(bytes[0x3D27A - 1], '.');
  // The last field starts at 0x3D27A, which is 250490, and is 52 bytes wide: 250490 + 52 = 250542.
  // A change to any width before it would move the offsets above or this total.
  EXPECT_EQ(CommonArea::kSize, 250542u);
}

TEST(CommonArea, WritesOnlyTheNamedField) {
  std::vector<unsigned char> bytes(CommonArea::kSize, '.');
  CommonArea area(bytes.data());
  // 42 becomes the two bytes 0x2A 0x00 at 0x0AED and 0x0AEE, so the dot at 0x0AEF shows that
  // case_result is untouched. The retry limit is four digits, 0x0B9C to 0x0B9F, with a dot checked
  // on either side.
  area.case_length().set(42);
  area.lock_retry_limit().set(3);
  EXPECT_EQ(bytes[0x0AED], 42);
  EXPECT_EQ(bytes[0x0AEE], 0);
  EXPECT_EQ(bytes[0x0AEF], '.');
  EXPECT_EQ(text(&bytes[0x0B9C], 4), "0003");
  EXPECT_EQ(bytes[0x0B9B], '.');
  EXPECT_EQ(bytes[0x0BA0], '.');
}

TEST(FileCatalogueRecord, Layout) {
  std::vector<unsigned char> bytes(FileCatalogueRecord::kSize, ' ');
  FileCatalogueRecord record(bytes.data());
  record.program_name().set("KOVIA03");
  record.path_a().set("C:\\DATA\\KOVIA03.DAT");
  record.path_b().set("B");
  // These eight bytes go in past the accessors, so the offsets are checked independently of the
  // setters: record_length reads "0034" at 166 and page_size "0512" at 170.
  std::memcpy(&bytes[166], "00340512", 8);
  EXPECT_EQ(text(&bytes[0], 8), "KOVIA03 ");
  EXPECT_EQ(text(&bytes[8], 19), "C:\\DATA\\KOVIA03.DAT");
  EXPECT_EQ(bytes[52], 'B');
  EXPECT_EQ(record.record_length().get(), 34u);
  EXPECT_EQ(record.page_size().get(), 512u);
}

TEST(OperationLogRecord, Layout) {
  std::vector<unsigned char> bytes(OperationLogRecord::kSize, '.');
  OperationLogRecord log(bytes.data());
  struct Case {
    unsigned char* field;
    std::size_t offset;
  };
  const Case cases[] = {
      {log.log_context_1().data(), 0},  {log.log_context_2().data(), 18},
      {log.start_date().data(), 26},    {log.start_time().data(), 34},
      {log.end_date().data(), 42},      {log.end_time().data(), 50},
      {log.log_context_3().data(), 58}, {log.log_context_4().data(), 258},
      {log.program_name().data(), 262}, {log.log_context_5().data(), 282},
      {log.result_code().data(), 290},  {log.status_code().data(), 292},
      {log.filler().data(), 299},       {log.insert_count().data(), 303},
      {log.update_count().data(), 310}, {log.delete_count().data(), 317},
      {log.path_mode().data(), 324},
  };
  for (const auto& c : cases) EXPECT_EQ(c.field - bytes.data(), static_cast<long>(c.offset));
  // path_mode is the single byte at offset 324. Finding its '1' in the last byte of the buffer
  // also fixes kSize at 325.
  log.path_mode().set("1");
  EXPECT_EQ(bytes.back(), '1');
}

TEST(FileAccessState, StartsClosedWithStatusZero) {
  file_access::FileAccessState state;
  EXPECT_FALSE(state.is_open());
  EXPECT_TRUE(state.open_flag().is("0"));
  EXPECT_EQ(state.working_status().get(), 0);
  EXPECT_TRUE(state.file_path().is_blank());
  EXPECT_TRUE(state.open_key().is_blank());
  EXPECT_TRUE(state.log_key().is_blank());
  EXPECT_TRUE(state.lock_retries().is("0000"));
  // The position block starts as 128 zero bytes, unlike the text fields, which start as spaces,
  // and the retry counter, which starts as the characters "0000".
  const unsigned char* block = state.position_block().data();
  for (int i = 0; i < 128; ++i) EXPECT_EQ(block[i], 0);
  // The parts handed out by reference do not overlap.
  EXPECT_EQ(state.scratch_record().data() + 4096, state.catalogue_record().data());
  // Each part begins where the one before it ends: 4096 bytes of scratch record, the catalogue
  // record, the log record, then the log key. Code that writes past one part would therefore land
  // in the next.
  EXPECT_EQ(state.catalogue_record().data() + FileCatalogueRecord::kSize,
            state.log_record().data());
  EXPECT_EQ(state.log_record().data() + OperationLogRecord::kSize, state.log_key().data());
  // A path that fills the open key still ends inside the state: the record
  // manager reads the key buffer up to a space.
  EXPECT_EQ(state.open_key().data() + 44, state.open_key_end().data());
  EXPECT_TRUE(state.open_key_end().is(" "));
}

// A reader sees every field of its layout where the writable view has it,
// over bytes the caller lends only to be read, and offers no way to write.
template <typename View>
concept WritesProgramName = requires(View view) {
  // Nothing here runs. The concept only asks whether the expression compiles, so a reader, whose
  // field has no set(), makes it false instead of stopping the build.
  view.program_name().set("X");
};
template <typename View>
concept WritesCallMarker = requires(View view) {
  view.call_marker().set("X");
};
// The positive checks give the negative ones their meaning: if program_name() were renamed, the
// concept would be false for every view, and the reader checks alone would still pass.
static_assert(WritesProgramName<FileCatalogueRecord> && WritesProgramName<OperationLogRecord>);
static_assert(!WritesProgramName<FileCatalogueRecordReader> &&
              !WritesProgramName<OperationLogRecordReader>);
static_assert(WritesCallMarker<CommonArea> && !WritesCallMarker<CommonAreaReader>);
static_assert(!std::is_constructible_v<CommonArea, const void*>);

TEST(LayoutReaders, SeeTheFieldsOfTheWritableViews) {
  std::vector<unsigned char> catalogue(FileCatalogueRecord::kSize, ' ');
  FileCatalogueRecord record(catalogue.data());
  record.program_name().set("KOVIA03");
  record.path_a().set("A.DAT");
  record.record_length().set(34);
  // Through this const reference data() yields a const pointer, so the reader below has to accept
  // bytes that cannot be written.
  const std::vector<unsigned char>& lent = catalogue;
  FileCatalogueRecordReader reader(lent.data());
  EXPECT_EQ(reader.program_name().trimmed(), "KOVIA03");
  EXPECT_EQ(reader.path_a().trimmed(), "A.DAT");
  EXPECT_TRUE(reader.path_b().is_blank());
  EXPECT_EQ(reader.record_length().get(), 34u);
  EXPECT_EQ(FileCatalogueRecordReader(record).page_size().data(), record.page_size().data());

  std::vector<unsigned char> log_bytes(OperationLogRecord::kSize, '0');
  OperationLogRecord log(log_bytes.data());
  OperationLogRecordReader log_reader(static_cast<const void*>(log_bytes.data()));
  // Comparing addresses, not contents, matters here: the buffer is all '0', so a reader with a
  // wrong offset would still read the expected characters.
  const std::pair<const unsigned char*, unsigned char*> log_fields[] = {
      {log_reader.log_context_1().data(), log.log_context_1().data()},
      {log_reader.start_date().data(), log.start_date().data()},
      {log_reader.end_time().data(), log.end_time().data()},
      {log_reader.program_name().data(), log.program_name().data()},
      {log_reader.status_code().data(), log.status_code().data()},
      {log_reader.delete_count().data(), log.delete_count().data()},
      {log_reader.path_mode().data(), log.path_mode().data()},
  };
  for (const auto& [read, written] : log_fields) EXPECT_EQ(read, written);
  // The writable view and the reader share log_bytes, so a count written after the reader was made
  // is seen at once; the reader holds no copy.
  log.insert_count().set(12);
  EXPECT_EQ(log_reader.insert_count().get(), 12u);

  std::vector<unsigned char> common_bytes(CommonArea::kSize, ' ');
  CommonArea common(common_bytes.data());
  common.case_length().set(4096);
  common.lock_retry_limit().set(7);
  CommonAreaReader common_reader(common);
  EXPECT_EQ(common_reader.case_length().get(), 4096);
  EXPECT_EQ(common_reader.lock_retry_limit().get(), 7u);
  EXPECT_EQ(common_reader.area().data(), common_bytes.data());
}

// The table is numbered from 1 to 53. An unset entry and a number outside the range both read as
// an empty name, so name() alone cannot tell them apart. set_name() reports refusal through its
// result, both for 0 and for the module's own entry, and a refused call leaves the stored name as
// it was.
TEST(SuiteModuleTable, EntryFiftyThreeIsTheModuleItself) {
  file_access::SuiteModuleTable table;
  EXPECT_EQ(table.name(53), "Veltrano.dll");
  EXPECT_EQ(table.name(1), "");
  EXPECT_EQ(table.name(0), "");
  EXPECT_EQ(table.name(54), "");
  EXPECT_TRUE(table.set_name(1, "Scon.dll"));
  EXPECT_EQ(table.name(1), "Scon.dll");
  EXPECT_FALSE(table.set_name(53, "Other.dll")) << "the module's own entry is fixed";
  EXPECT_FALSE(table.set_name(0, "x"));
  EXPECT_EQ(table.name(53), "Veltrano.dll");
}

}  // namespace
}  // namespace veltrano::layouts
