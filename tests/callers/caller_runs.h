// The C and the COBOL caller, built and run against one set of Veltrano's
// files: the build tree, or an installation made from it. What each caller
// prints when it works, and which shared objects a run loaded.
#ifndef VELTRANO_TESTS_CALLERS_CALLER_RUNS_H_
#define VELTRANO_TESTS_CALLERS_CALLER_RUNS_H_

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tool_support/find_program.h"
#include "tests/tool_support/subprocess.h"
#include "tests/tool_support/tool_paths.h"
#include "veltrano/programs.h"

namespace veltrano::testing {

// Where the files of one set are.
struct VeltranoFiles {
  std::string tool;          // the veltrano tool
  std::string library_dir;   // libveltrano.so and the platform's libraries
  std::string include_dir;   // veltrano/programs.h
  std::string copybook_dir;  // VELTRANO.cpy
};

// A program not built with the sanitizers needs their run-times first to
// load our libraries in a sanitizer build.
inline void add_sanitizer_preload(Environment* environment) {
#ifdef VELTRANO_ASAN_PRELOAD
  (*environment)["LD_PRELOAD"] = std::string(VELTRANO_ASAN_PRELOAD);
  (*environment)["ASAN_OPTIONS"] = std::string("detect_leaks=0");
#else
  (void)environment;
#endif
}

// The environment of a caller on the data directory home. With
// trace_loading the dynamic loader names every shared object it starts on
// standard error (see loaded_objects).
inline Environment caller_environment(const std::filesystem::path& home, bool trace_loading) {
  Environment environment = tool_environment(home);
  environment["LD_LIBRARY_PATH"] = std::nullopt;
  if (trace_loading) environment["LD_DEBUG"] = std::string("libs");
  add_sanitizer_preload(&environment);
  return environment;
}

// The shared objects that a run traced with caller_environment started.
inline std::vector<std::string> loaded_objects(const std::string& trace) {
  std::vector<std::string> objects;
  std::istringstream lines(trace);
  std::string line;
  const std::string marker = "calling init: ";
  while (std::getline(lines, line)) {
    if (auto at = line.find(marker); at != std::string::npos)
      objects.push_back(line.substr(at + marker.size()));
  }
  return objects;
}

// The C caller, compiled from its source against files.include_dir.
inline ProcessResult build_c_caller(const VeltranoFiles& files, const std::string& program,
                                    const std::vector<std::string>& cflags) {
  std::vector<std::string> command = {C_COMPILER, "-Wall", "-Wextra", "-Werror"};
  command.insert(command.end(), cflags.begin(), cflags.end());
  if (cflags.empty()) command.push_back("-I" + files.include_dir);
  command.insert(command.end(), {"-o", program, C_CALLER_SOURCE, "-ldl"});
  return run_process(command, {});
}

// What the C caller prints for key and the text "From a C program".
inline std::string c_caller_output(const std::string& key) {
  return "00002 0000000 " + key + "From a C program              \n" +  //
         "00005 0000000 " + key + "From a C program              \n";
}

// how: the C caller's way of ending (c_caller.c): "stay", "dlclose" or
// "exit-in-call".
inline ProcessResult run_c_caller(const std::string& program, const std::string& library,
                                  const std::string& key, const std::filesystem::path& home,
                                  bool trace_loading, const std::string& how = "stay") {
  return run_process({program, library, key, "From a C program", how},
                     caller_environment(home, trace_loading));
}

// The COBOL caller, compiled with cobc and the copybook of files.
inline ProcessResult build_cobol_caller(const VeltranoFiles& files, const std::string& program) {
  return run_process(
      {find_program("cobc"), "-x", "-I", files.copybook_dir, "-o", program, COBOL_CALLER_SOURCE},
      {});
}

// What the COBOL caller prints: the lengths of the copybook's records (as
// the header gives them), then its calls. After the first run unit on a data
// directory, KOVIA03's insert finds its record there (KOVIA02's key 0 takes
// duplicates, so its insert goes through again).
inline std::string cobol_caller_output(bool first_run = true) {
  std::ostringstream lengths;
  const long kovia03 = VELTRANO_KOVIA03_OPERATION_WIDTH + VELTRANO_KOVIA03_RECORD_WIDTH +
                       VELTRANO_KOVIA03_STATUS_WIDTH + VELTRANO_KOVIA03_KEY_NUMBER_WIDTH +
                       VELTRANO_KOVIA03_OPEN_MODE_WIDTH;
  const long kovia02 = VELTRANO_KOVIA02_OPERATION_WIDTH + VELTRANO_KOVIA02_RECORD_WIDTH +
                       VELTRANO_KOVIA02_KEY_BUFFER_WIDTH + VELTRANO_KOVIA02_STATUS_WIDTH +
                       VELTRANO_KOVIA02_KEY_NUMBER_WIDTH + VELTRANO_KOVIA02_OPEN_MODE_WIDTH;
  const long kovia01 = VELTRANO_KOVIA01_OPERATION_WIDTH + VELTRANO_KOVIA01_RECORD_WIDTH +
                       VELTRANO_KOVIA01_KEY_BUFFER_WIDTH + VELTRANO_KOVIA01_STATUS_WIDTH +
                       VELTRANO_KOVIA01_KEY_NUMBER_WIDTH + VELTRANO_KOVIA01_OPEN_MODE_WIDTH;
  const long kovir01 = VELTRANO_KOVIR01_CALLER_NAME_WIDTH + VELTRANO_KOVIR01_PROGRAM_ID_WIDTH +
                       VELTRANO_KOVIR01_FILE_PATH_WIDTH + VELTRANO_KOVIR01_RECORD_LENGTH_WIDTH +
                       VELTRANO_KOVIR01_PAGE_SIZE_WIDTH + VELTRANO_KOVIR01_CREATION_RESULT_WIDTH;
  lengths << "LENGTHS " << VELTRANO_COMMON_AREA_SIZE << " " << kovia03 << " " << kovia02 << " "
          << kovia01 << " " << kovir01 << "\n";
  return lengths.str() + "KOVIA03 " + (first_run ? "0000000" : "0000005") +
         " 0077Written by COBOL               00002 0000 +000\n"
         "KOVIA03 0000000 0077Written by COBOL               00002 0000 +000\n"
         "KOVIA02 0000000 00010042Cobol Caller                  rest of the record  \n"
         "KOVIA02 0000000 00010042Cobol Caller                  rest of the record  \n";
}

// arguments: the COBOL caller's command line ("cancel", or none); extra:
// settings of the COBOL run-time added to the environment.
inline ProcessResult run_cobol_caller(const VeltranoFiles& files, const std::string& program,
                                      const std::filesystem::path& home, bool trace_loading,
                                      const std::vector<std::string>& arguments = {},
                                      const Environment& extra = {}) {
  Environment environment = caller_environment(home, trace_loading);
  environment["COB_PRE_LOAD"] = std::string("libveltrano");
  environment["COB_LIBRARY_PATH"] = files.library_dir;
  for (const auto& [name, value] : extra) environment[name] = value;
  std::vector<std::string> command = {program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run_process(command, environment);
}

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_CALLERS_CALLER_RUNS_H_
