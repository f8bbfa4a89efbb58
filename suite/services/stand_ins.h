// The stand-in suite services: working versions of the programs of other
// suite modules that the module calls by name. Each is a program of the host
// run-time in the (argc, argv) form, every argument by reference, and is
// offered with veltrano_provide, so a registered program or one found in a
// located library of the same name replaces it.
//
// A stand-in called with fewer arguments than its form, or with a null
// argument, does nothing and answers 0: it never reads storage it was not
// given. Each works with the settings of its run unit (service_context.h).
// No exception leaves a stand-in: a failure inside one (out of memory, most
// likely) is reported on standard error and the call answers 0, since a
// suite program may call it straight through veltrano_call.
//
//   EXIST     (path 44, result 2)
//   SCONA02   (CommonArea, operation, FileCatalogueRecord, status, key_number, open_mode)
//   SCONR01   (CommonArea, program 8, path 44, record_length, page_size, result 2)
//   Sconr995  (CommonArea, program 8, path_a 44, path_b 44)
//   SCONR31   (CommonArea, program 8, operation, status)
//   Sconr974  (CommonArea, OperationLogRecord)
//   Smena04   (CommonArea, operation, OperationLogRecord, log_key 60, status, key_number,
//              open_mode)
//   QUITA     (CommonArea, text 4096, text_length 4)
//   Sconr776  (CommonArea, caller_name, program_id, file_path, record_length, page_size,
//              creation_result)
#ifndef VELTRANO_SUITE_SERVICES_STAND_INS_H_
#define VELTRANO_SUITE_SERVICES_STAND_INS_H_

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "veltrano/runtime.h"

namespace veltrano::suite {

int exist_service(int argc, void** argv);
int scona02_service(int argc, void** argv);
int sconr01_service(int argc, void** argv);
int sconr995_service(int argc, void** argv);
int sconr31_service(int argc, void** argv);
int sconr974_service(int argc, void** argv);
int smena04_service(int argc, void** argv);
int quita_service(int argc, void** argv);
int sconr776_service(int argc, void** argv);

// A stand-in as it is provided to the run-time: Service, with whatever it
// throws stopped here, where the run-time and the caller cannot be reached.
template <veltrano_program Service>
int guarded_service(int argc, void** argv) noexcept {
  try {
    return Service(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrano: stand-in service failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "veltrano: stand-in service failed\n");
  }
  return 0;
}

struct StandIn {
  std::string_view name;
  veltrano_program program;
};

inline constexpr StandIn kStandIns[] = {
    {"EXIST", guarded_service<exist_service>},
    {"SCONA02", guarded_service<scona02_service>},
    {"SCONR01", guarded_service<sconr01_service>},
    {"Sconr995", guarded_service<sconr995_service>},
    {"SCONR31", guarded_service<sconr31_service>},
    {"Sconr974", guarded_service<sconr974_service>},
    {"Smena04", guarded_service<smena04_service>},
    {"QUITA", guarded_service<quita_service>},
    {"Sconr776", guarded_service<sconr776_service>},
};

// True when argv holds at least n non-null arguments.
inline bool has_arguments(int argc, void** argv, int n) {
  if (argc < n || argv == nullptr) return false;
  for (int i = 0; i < n; ++i) {
    if (argv[i] == nullptr) return false;
  }
  return true;
}

// text as an operator may see it: trailing spaces dropped, every byte that
// is not printable ASCII shown as '?'.
inline std::string printable(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) c = '?';
  }
  return out;
}

}  // namespace veltrano::suite

#endif  // VELTRANO_SUITE_SERVICES_STAND_INS_H_
