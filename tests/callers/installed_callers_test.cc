// Veltrano installed, as an administrator installs it: the Debian package
// made with cpack and unpacked into a temporary root, and `cmake --install`
// into a temporary prefix. Each installation must be complete (versioned
// libraries, headers, interface files, tool, manual page, pkg-config and
// CMake files), carry no path of the build tree, and serve the C and the
// COBOL caller built from the installed files alone: the dynamic loader's
// trace shows that nothing of the build tree is loaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/callers/caller_runs.h"
#include "veltrano/version.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

enum class Way { kPackage, kInstallPrefix };
void PrintTo(Way way, std::ostream* out) {
  *out << (way == Way::kPackage ? "dpkg-deb -x" : "cmake --install");
}

struct Installed {
  fs::path prefix;  // <root>/usr or the prefix given to cmake --install
  VeltranoFiles files;
};

// Installs the build into folder the given way.
Installed install(Way way, const fs::path& folder) {
  Installed installed;
  if (way == Way::kPackage) {
    const fs::path packages = folder / "packages";
    ProcessResult made = run_process({CPACK_COMMAND, "-G", "DEB", "-B", packages.string(),
                                      "--config", std::string(BUILD_DIR) + "/CPackConfig.cmake"},
                                     {});
    EXPECT_EQ(made.exit_code, 0) << made.out << made.err;
    fs::path deb;
    for (const auto& entry : fs::directory_iterator(packages)) {
      if (entry.path().extension() == ".deb") deb = entry.path();
    }
    EXPECT_EQ(deb.filename().string().rfind("veltrano_" VELTRANO_VERSION "_", 0), 0u) << deb;
    ProcessResult unpacked =
        run_process({"/usr/bin/dpkg-deb", "-x", deb.string(), (folder / "root").string()}, {});
    EXPECT_EQ(unpacked.exit_code, 0) << unpacked.err;
    installed.prefix = folder / "root" / "usr";
  } else {
    installed.prefix = folder / "prefix";
    ProcessResult done = run_process(
        {CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", installed.prefix.string()}, {});
    EXPECT_EQ(done.exit_code, 0) << done.out << done.err;
  }
  const fs::path libdir = installed.prefix / INSTALL_LIBDIR;
  installed.files = {(installed.prefix / "bin" / "veltrano").string(), libdir.string(),
                     (installed.prefix / "include").string(),
                     (installed.prefix / "share" / "veltrano" / "copybooks").string()};
  return installed;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

class InstalledCallersTest : public ::testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    installed_ = install(GetParam(), folder_.path());
    ASSERT_FALSE(HasFailure());
  }

  // pkg-config on the installed veltrano.pc only.
  ProcessResult pkg_config(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {find_program("pkg-config")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back("veltrano");
    return run_process(command, {{"PKG_CONFIG_LIBDIR", installed_.files.library_dir + "/pkgconfig"},
                                 {"PKG_CONFIG_PATH", std::nullopt}});
  }

  // Every shared object a traced run started lies outside the build tree,
  // and the module and its platform came from the installation.
  void expect_installed_objects_only(const ProcessResult& run) {
    const std::vector<std::string> objects = loaded_objects(run.err);
    ASSERT_FALSE(objects.empty()) << run.err;
    const std::string build = fs::weakly_canonical(BUILD_DIR).string();
    const std::string libdir = fs::weakly_canonical(installed_.files.library_dir).string();
    for (const std::string& object : objects) {
      EXPECT_EQ(fs::weakly_canonical(object).string().rfind(build, 0), std::string::npos)
          << object << " comes from the build tree";
    }
    for (const char* library : {"libveltrano.so.1.0.0", "libveltrano-runtime.so.1.0.0",
                                "libveltrano-suite.so.1.0.0", "libveltrano-recman.so.1.0.0"}) {
      bool found = false;
      for (const std::string& object : objects) {
        found = found || fs::weakly_canonical(object) == fs::path(libdir) / library;
      }
      EXPECT_TRUE(found) << library << " was not loaded from " << libdir;
    }
  }

  TemporaryFolder folder_;
  TemporaryFolder home_;
  Installed installed_;
};

TEST_P(InstalledCallersTest, HoldsEveryFileInItsPlaceWithoutAPathOfTheBuild) {
  const fs::path& prefix = installed_.prefix;
  const fs::path libdir = installed_.files.library_dir;
  for (const fs::path& file :
       {prefix / "bin" / "veltrano", prefix / "include" / "veltrano" / "programs.h",
        prefix / "include" / "veltrano" / "runtime.h",
        prefix / "include" / "veltrano" / "version.h",
        fs::path(installed_.files.copybook_dir) / "VELTRANO.cpy",
        prefix / "share" / "man" / "man1" / "veltrano.1.gz", libdir / "pkgconfig" / "veltrano.pc",
        libdir / "cmake" / "Veltrano" / "VeltranoConfig.cmake",
        libdir / "cmake" / "Veltrano" / "VeltranoConfigVersion.cmake"}) {
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
  }
  // Each library under its soname, beside the name a linker and the
  // run-time look for; none with a run path into the build tree.
  for (const std::string library :
       {"libveltrano", "libveltrano-runtime", "libveltrano-suite", "libveltrano-recman"}) {
    EXPECT_EQ(fs::read_symlink(libdir / (library + ".so")), library + ".so.1");
    const fs::path real = libdir / (library + ".so.1.0.0");
    ASSERT_TRUE(fs::is_regular_file(real)) << real;
    ProcessResult dynamic = run_process({find_program("readelf"), "-d", real.string()}, {});
    EXPECT_NE(dynamic.out.find("Library soname: [" + library + ".so.1]"), std::string::npos)
        << dynamic.out;
    EXPECT_EQ(dynamic.out.find(BUILD_DIR), std::string::npos) << dynamic.out;
  }
  ProcessResult tool = run_process({find_program("readelf"), "-d", installed_.files.tool}, {});
  EXPECT_EQ(tool.out.find(BUILD_DIR), std::string::npos) << tool.out;
  EXPECT_NE(tool.out.find("$ORIGIN/../"), std::string::npos) << tool.out;

  // The manual page holds the tool's help and each command's.
  ProcessResult man = run_process(
      {find_program("gzip"), "-dc", (prefix / "share" / "man" / "man1" / "veltrano.1.gz").string()},
      {});
  EXPECT_NE(man.out.find(".TH VELTRANO \"1\""), std::string::npos) << man.out;
  for (const char* command : {"init", "call", "run", "log", "catalogue list", "file stat"}) {
    EXPECT_NE(man.out.find(std::string(".SS \"veltrano ") + command + "\""), std::string::npos)
        << command;
  }

  ProcessResult version = run_process({installed_.files.tool, "--version"}, {});
  EXPECT_EQ(version.out, "veltrano " VELTRANO_VERSION "\n");
  ProcessResult modversion = pkg_config({"--modversion"});
  EXPECT_EQ(modversion.out, VELTRANO_VERSION "\n") << modversion.err;
  ProcessResult copybooks = pkg_config({"--variable=copybookdir"});
  EXPECT_EQ(fs::weakly_canonical(words(copybooks.out).at(0)),
            fs::weakly_canonical(installed_.files.copybook_dir));
}

TEST_P(InstalledCallersTest, ServesTheCAndTheCobolCallerBuiltFromTheInstalledFiles) {
  ProcessResult init = run_process({installed_.files.tool, "init"}, tool_environment(home_.path()));
  ASSERT_EQ(init.exit_code, 0) << init.err;

  // The C caller, compiled with the installed header as pkg-config gives it,
  // loads the module under its soname from the installed folder.
  const std::string c_program = (folder_.path() / "c_caller").string();
  ProcessResult cflags = pkg_config({"--cflags"});
  ASSERT_EQ(cflags.exit_code, 0) << cflags.err;
  ProcessResult compiled = build_c_caller(installed_.files, c_program, words(cflags.out));
  ASSERT_EQ(compiled.exit_code, 0) << compiled.out << compiled.err;
  ProcessResult c_run = run_c_caller(c_program, installed_.files.library_dir + "/libveltrano.so.1",
                                     "0042", home_.path(), true);
  ASSERT_EQ(c_run.exit_code, 0) << c_run.out << c_run.err;
  EXPECT_EQ(c_run.out, c_caller_output("0042"));
  expect_installed_objects_only(c_run);

  if (find_program("cobc").empty()) GTEST_SKIP() << "cobc (GnuCOBOL) is not installed";
  const std::string cobol_program = (folder_.path() / "cobol_caller").string();
  ProcessResult built = build_cobol_caller(installed_.files, cobol_program);
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  ProcessResult cobol_run = run_cobol_caller(installed_.files, cobol_program, home_.path(), true);
  ASSERT_EQ(cobol_run.exit_code, 0) << cobol_run.out << cobol_run.err;
  EXPECT_EQ(cobol_run.out, cobol_caller_output());
  expect_installed_objects_only(cobol_run);
}

// A CMake project of a caller: find_package(Veltrano) on the installation
// alone, the C caller linked with Veltrano::veltrano and calling KOVIA03 as
// programs.h declares it, and the copybook folder the package names.
TEST_P(InstalledCallersTest, ServesACMakeProjectThroughItsPackage) {
  const fs::path source = folder_.path() / "consumer";
  fs::create_directories(source);
  {
    std::ofstream lists(source / "CMakeLists.txt");
    lists << "cmake_minimum_required(VERSION 3.25)\n"
             "project(consumer C)\n"
             "find_package(Veltrano " VELTRANO_VERSION
             " REQUIRED)\n"
             "add_executable(linked_caller \"" C_CALLER_SOURCE
             "\")\n"
             "target_compile_definitions(linked_caller PRIVATE VELTRANO_LINKED)\n"
             "target_link_libraries(linked_caller PRIVATE Veltrano::veltrano)\n"
             "file(WRITE ${CMAKE_BINARY_DIR}/copybooks.txt ${Veltrano_COPYBOOK_DIR})\n";
  }
  const fs::path build = folder_.path() / "consumer-build";
  ProcessResult configured =
      run_process({CMAKE_COMMAND, "-S", source.string(), "-B", build.string(),
                   "-DCMAKE_PREFIX_PATH=" + installed_.prefix.string(),
                   "-DCMAKE_C_COMPILER=" C_COMPILER, "-DCMAKE_EXE_LINKER_FLAGS=" SANITIZER_FLAGS},
                  {{"CMAKE_PREFIX_PATH", std::nullopt}});
  ASSERT_EQ(configured.exit_code, 0) << configured.out << configured.err;
  ProcessResult built = run_process({CMAKE_COMMAND, "--build", build.string()}, {});
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  std::ifstream copybooks(build / "copybooks.txt");
  std::string copybook_dir((std::istreambuf_iterator<char>(copybooks)), {});
  EXPECT_EQ(fs::weakly_canonical(copybook_dir),
            fs::weakly_canonical(installed_.files.copybook_dir));

  ProcessResult init = run_process({installed_.files.tool, "init"}, tool_environment(home_.path()));
  ASSERT_EQ(init.exit_code, 0) << init.err;
  ProcessResult run =
      run_c_caller((build / "linked_caller").string(), "-", "0044", home_.path(), true);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, c_caller_output("0044"));
  expect_installed_objects_only(run);
}

INSTANTIATE_TEST_SUITE_P(Ways, InstalledCallersTest,
                         ::testing::Values(Way::kPackage, Way::kInstallPrefix),
                         [](const ::testing::TestParamInfo<Way>& info) {
                           return info.param == Way::kPackage ? "DebianPackage" : "InstallPrefix";
                         });

}  // namespace
}  // namespace veltrano::testing
