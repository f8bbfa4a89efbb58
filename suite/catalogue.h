// The suite's file catalogue: a keyed file of the record manager holding one
// 174-byte FileCatalogueRecord per program, key 0 the eight-character
// program name in upper case (no duplicates). SCONA02 reads it; the veltrano
// tool lists and changes it.
//
// Every call goes to _BTRV by name in the run unit given, so the catalogue
// meets the same record manager, path resolver and locks as the data files.
// Calls answer the record manager's status.
//
// Thread safety: none; one user at a time, as a program of the run unit.
#ifndef VELTRANO_SUITE_CATALOGUE_H_
#define VELTRANO_SUITE_CATALOGUE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "suite/btrv_handle.h"
#include "suite/settings.h"
#include "veltrano/export.h"

namespace veltrano::suite {

// One program's row of the catalogue, as text.
struct VELTRANO_EXPORT CatalogueEntry {
  std::string program;         // at most 8 characters; stored in upper case
  std::string path_a;          // data-file path, at most 44 characters
  std::string path_b;          // second path, at most 44 characters
  uint16_t record_length = 0;  // 0 to 9999
  uint16_t page_size = 0;      // 0 to 9999

  static constexpr std::size_t kRecordSize = 174;
  using Record = std::array<unsigned char, kRecordSize>;
  // The record of this entry; the bytes no field names hold spaces. Texts
  // longer than their field are cut.
  Record to_record() const;
  static CatalogueEntry from_record(const unsigned char* record);
};

class VELTRANO_EXPORT Catalogue {
 public:
  static constexpr uint16_t kPageSize = 1024;

  // The catalogue named by settings.catalogue_file. REQUIRES: settings
  // outlives the catalogue.
  Catalogue(runtime::RunUnit& unit, const Settings& settings);

  // Creates the catalogue file when it does not exist yet: 0, or the
  // record manager's status of the create. An existing file is kept.
  RecmanStatus create();

  // Get equal on key 0 for the program name in record[0..8), which must be
  // upper case and space-padded; fills the record. Answers 0, 4 when the
  // program is not catalogued, 84 while another position block holds the
  // record locked, or the status of a failed open. When the record
  // manager's server lost the connection (95, 3006), the file is opened
  // again and the read repeated once, so a lookup after a server restart
  // finds its entry; read() does the same.
  RecmanStatus get(unsigned char* record);

  // The same read for the installation's tool: a plain get equal, which never
  // answers 84. get's lock probe is SCONA02's way of seeing a record that a
  // suite program holds; two probes at the same instant meet each other, so a
  // tool reading beside busy run units would take such a meeting for a
  // program that is not catalogued. Answers 0, 4, or the status of a failed
  // open.
  RecmanStatus read(unsigned char* record);

  // Inserts or replaces the program's entry.
  RecmanStatus put(const CatalogueEntry& entry);
  // Removes the program's entry: 0, or 4 when there is none.
  RecmanStatus remove(std::string_view program);
  // Visits every entry in key order until visit answers false.
  RecmanStatus for_each(const std::function<bool(const CatalogueEntry&)>& visit);

  // Closes the file; the next call opens it again.
  void close() { file_.close(); }

 private:
  RecmanStatus ensure_open();
  RecmanStatus get_once(unsigned char* record);
  RecmanStatus read_once(unsigned char* record);
  // read(), and after a lost connection of the record manager's server
  // (95, 3006) read() again on the file opened afresh.
  RecmanStatus reading(const std::function<RecmanStatus()>& read);

  const Settings* settings_;
  BtrvHandle file_;
};

}  // namespace veltrano::suite

#endif  // VELTRANO_SUITE_CATALOGUE_H_
