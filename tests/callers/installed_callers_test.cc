// Veltrano installed, as an administrator installs it: the Debian package
// made with cpack and unpacked into a temporary root, and `cmake --install`
// into a temporary prefix. Each installation must be complete (versioned
// libraries, headers, interface files, tool, manual page, pkg-config and
// CMake files), carry no path of the build tree, and serve the C and the
// COBOL caller built from the installed files alone: the dynamic loader's
// trace shows that nothing of the build tree is loaded. The Debian package
// as Debian ships one: stripped binaries with their symbols in
// veltrano-dbgsym, a copyright file, dpkg's ldconfig trigger, and an
// installation by dpkg that its purge takes away whole.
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
  // Its option groups are subsections of their command's, and the sections a
  // manual page has are there.
  EXPECT_NE(man.out.find(".SS \"veltrano call: option group record\""), std::string::npos);
  EXPECT_EQ(man.out.find(".SH \"OPTION GROUP"), std::string::npos);
  for (const char* section :
       {".SH \"EXIT STATUS\"\n.TP\n.B 0\n", ".SH ENVIRONMENT\n", ".SH FILES\n",
        ".B VELTRANO_LIBRARY_PATH\n", ".B VELTRANO_NO_STARTUP\n"}) {
    EXPECT_NE(man.out.find(section), std::string::npos) << section;
  }
  // Shown on 80 columns, every line fits.
  if (std::string groff = find_program("groff"); !groff.empty()) {
    const fs::path page = folder_.path() / "veltrano.1";
    std::ofstream(page) << man.out;
    ProcessResult shown =
        run_process({groff, "-man", "-Tascii", "-P-cbou", "-rLL=80n", page.string()}, {});
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    std::istringstream lines(shown.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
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

  // GnuCOBOL's own search, with COB_LIBRARY_PATH unset, is the working
  // folder: COB_PRE_LOAD naming the installed library by its path is enough.
  ProcessResult by_path =
      run_cobol_caller(installed_.files, cobol_program, home_.path(), false, {},
                       {{"COB_PRE_LOAD", installed_.files.library_dir + "/libveltrano.so.1"},
                        {"COB_LIBRARY_PATH", std::nullopt}});
  ASSERT_EQ(by_path.exit_code, 0) << by_path.out << by_path.err;
  EXPECT_EQ(by_path.out, cobol_caller_output(false));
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

// The package's files as dpkg-deb lists and unpacks them.
class DebianPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installed_ = install(Way::kPackage, folder_.path());
    ASSERT_FALSE(HasFailure());
    for (const auto& entry : fs::directory_iterator(folder_.path() / "packages")) {
      if (entry.path().extension() == ".deb") deb_ = entry.path();
      if (entry.path().extension() == ".ddeb") ddeb_ = entry.path();
    }
  }

  std::string field(const fs::path& package, const std::string& name) {
    ProcessResult shown = run_process({"/usr/bin/dpkg-deb", "--field", package.string(), name}, {});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    return shown.out;
  }

  // The ELF files of the installation: the tool and the four libraries.
  std::vector<fs::path> binaries() const {
    std::vector<fs::path> out = {installed_.files.tool};
    for (const char* library :
         {"libveltrano", "libveltrano-runtime", "libveltrano-suite", "libveltrano-recman"}) {
      out.push_back(fs::path(installed_.files.library_dir) / (std::string(library) + ".so.1.0.0"));
    }
    return out;
  }

  TemporaryFolder folder_;
  Installed installed_;
  fs::path deb_;
  fs::path ddeb_;
};

std::string build_id(const fs::path& binary) {
  ProcessResult notes = run_process({find_program("readelf"), "-n", binary.string()}, {});
  const std::string label = "Build ID: ";
  const std::size_t at = notes.out.find(label);
  if (at == std::string::npos) return {};
  return words(notes.out.substr(at + label.size())).at(0);
}

TEST_F(DebianPackageTest, ShipsStrippedBinariesAndTheirSymbolsInADbgsymPackage) {
  ASSERT_FALSE(ddeb_.empty()) << "no veltrano-dbgsym package beside " << deb_;
  EXPECT_EQ(field(ddeb_, "Package"), "veltrano-dbgsym\n");
  EXPECT_EQ(field(ddeb_, "Depends"), "veltrano (= " VELTRANO_VERSION ")\n");
  const fs::path symbols = folder_.path() / "dbgsym";
  ASSERT_EQ(
      run_process({"/usr/bin/dpkg-deb", "-x", ddeb_.string(), symbols.string()}, {}).exit_code, 0);
  for (const fs::path& binary : binaries()) {
    ProcessResult sections = run_process({find_program("readelf"), "-S", binary.string()}, {});
    EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos) << binary << " is not stripped";
    EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << binary << " is not stripped";
    const std::string id = build_id(binary);
    ASSERT_GT(id.size(), 2u) << binary;
    const fs::path debug = symbols / "usr" / "lib" / "debug" / ".build-id" / id.substr(0, 2) /
                           (id.substr(2) + ".debug");
    ProcessResult kept = run_process({find_program("readelf"), "-S", debug.string()}, {});
    EXPECT_NE(kept.out.find(".debug_info"), std::string::npos) << debug << " for " << binary;
  }
  // Stripped, the tool is smaller than the build's (under a twentieth of it
  // in the optimized build; the sanitizers' code stays large).
  EXPECT_LT(fs::file_size(installed_.files.tool),
            fs::file_size(fs::path(BUILD_DIR) / "bin" / "veltrano"));
}

TEST_F(DebianPackageTest, HoldsItsCopyrightAndLeavesTheLibraryCacheToDpkgsTrigger) {
  const fs::path copyright = installed_.prefix / "share" / "doc" / "veltrano" / "copyright";
  ASSERT_TRUE(fs::is_regular_file(copyright));
  std::ifstream in(copyright);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.rfind("Format: ", 0), 0u) << text;
  EXPECT_NE(text.find("\nFiles: *\n"), std::string::npos) << text;

  const fs::path control = folder_.path() / "control";
  ASSERT_EQ(run_process({"/usr/bin/dpkg-deb", "-e", deb_.string(), control.string()}, {}).exit_code,
            0);
  std::ifstream triggers(control / "triggers");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(triggers)), {}),
            "activate-noawait ldconfig\n");
  for (const char* script : {"postinst", "postrm", "preinst", "prerm"}) {
    if (!fs::exists(control / script)) continue;
    std::ifstream body(control / script);
    const std::string code((std::istreambuf_iterator<char>(body)), {});
    std::string commands;  // the script without its comments
    std::istringstream lines(code);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("#")) commands += line + "\n";
    }
    EXPECT_EQ(commands.find("ldconfig"), std::string::npos) << script << ":\n" << code;
  }
}

// file check reads LMDB 0.9's page layout: the package admits that series only.
TEST_F(DebianPackageTest, BoundsLmdbToTheSeriesWhosePagesItReads) {
  const std::string depends = field(deb_, "Depends");
  EXPECT_NE(depends.find("liblmdb0 (<< 0.10~)"), std::string::npos) << depends;
  EXPECT_NE(depends.find("liblmdb0 (>= 0.9"), std::string::npos) << depends;
}

// dpkg -i and dpkg -P against a database of dpkg's own in a scratch root
// that knows the packages of this machine (so the dependencies are checked
// as on it): the tool runs from there, and the purge leaves no file.
TEST_F(DebianPackageTest, InstallsWithDpkgAndPurgesToNothing) {
  if (find_program("dpkg").empty()) GTEST_SKIP() << "no dpkg";
  const fs::path root = folder_.path() / "dpkg-root";
  const fs::path admin = root / "var" / "lib" / "dpkg";
  for (const char* part : {"info", "updates", "triggers"}) fs::create_directories(admin / part);
  fs::copy_file("/var/lib/dpkg/status", admin / "status");
  const std::vector<std::string> dpkg = {
      find_program("dpkg"),        "--root=" + root.string(), "--admindir=" + admin.string(),
      "--force-script-chrootless", "--force-not-root",        "--log=/dev/null"};
  auto run_dpkg = [&](std::vector<std::string> arguments) {
    std::vector<std::string> command = dpkg;
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_process(command, {});
  };
  ProcessResult installed = run_dpkg({"-i", deb_.string(), ddeb_.string()});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  ProcessResult listed = run_dpkg({"-s", "veltrano"});
  EXPECT_NE(listed.out.find("Status: install ok installed"), std::string::npos) << listed.out;
  ProcessResult version =
      run_process({(root / "usr" / "bin" / "veltrano").string(), "--version"}, {});
  EXPECT_EQ(version.out, "veltrano " VELTRANO_VERSION "\n") << version.err;

  ProcessResult purged = run_dpkg({"-P", "veltrano-dbgsym", "veltrano"});
  ASSERT_EQ(purged.exit_code, 0) << purged.out << purged.err;
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path relative = fs::relative(entry.path(), root);
    if (!entry.is_directory() && relative.string().rfind("var/lib/dpkg", 0) != 0)
      left.push_back(relative.string());
  }
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_FALSE(fs::exists(root / "usr")) << "the purge leaves folders behind";
}

INSTANTIATE_TEST_SUITE_P(Ways, InstalledCallersTest,
                         ::testing::Values(Way::kPackage, Way::kInstallPrefix),
                         [](const ::testing::TestParamInfo<Way>& info) {
                           return info.param == Way::kPackage ? "DebianPackage" : "InstallPrefix";
                         });

}  // namespace
}  // namespace veltrano::testing
