// Where the two pictures are read from: the working directory first, then the data
// folder of an installed program beside the folder of its binary, and nowhere else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/pictures.h"

namespace {

std::string temp_dir() {
  char tmpl[] = "/tmp/kavro-install-XXXXXX";
  return mkdtemp(tmpl) ? tmpl : "";
}

void make_dirs(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  ASSERT_FALSE(error) << path << ": " << error.message();
}

void copy_file(const std::string& from, const std::string& to) {
  std::ofstream(to, std::ios::binary) << std::ifstream(from, std::ios::binary).rdbuf();
}

void write_file(const std::string& path) { std::ofstream(path) << "x"; }

std::string read_file(const std::string& path) {
  std::ostringstream bytes;
  bytes << std::ifstream(path, std::ios::binary).rdbuf();
  return bytes.str();
}

// One tree for every lookup case:
//   holds/logo.bmp                       a working directory holding the picture
//   empty/                               one holding nothing
//   inst/bin, inst/share/kavrotool/logo.bmp    an installed program
//   bare/bin                             a build tree: no data folder
//   nofile/bin, nofile/share/kavrotool/  a data folder without the picture
//   notdir/bin, notdir/share/kavrotool   "kavrotool" there is a file, not a folder
struct LookupCase {
  const char* cwd;
  const char* program_dir;  // relative to the tree; nullptr: unknown
  size_t size;              // of the result buffer
  const char* expected;     // "@" stands for the tree's root
};

void PrintTo(const LookupCase& c, std::ostream* os) {
  *os << "cwd " << c.cwd << ", binary in " << (c.program_dir ? c.program_dir : "(unknown)") << ", " << c.size
      << " bytes";
}

class PicturePathCases : public testing::TestWithParam<LookupCase> {
 protected:
  static void SetUpTestSuite() {
    root_ = new std::string(temp_dir());
    const std::string& r = *root_;
    for (const char* d : {"holds", "empty", "inst/bin", "inst/share/kavrotool", "bare/bin", "nofile/bin",
                          "nofile/share/kavrotool", "notdir/bin", "notdir/share"})
      make_dirs(r + "/" + d);
    write_file(r + "/holds/logo.bmp");
    write_file(r + "/inst/share/kavrotool/logo.bmp");
    write_file(r + "/notdir/share/kavrotool");
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    std::filesystem::remove_all(*root_, ignored);
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(getcwd(saved_, sizeof saved_)); }
  void TearDown() override { ASSERT_EQ(chdir(saved_), 0); }  // the main window's suites read the cwd

  static std::string* root_;
  char saved_[PATH_MAX];
};
std::string* PicturePathCases::root_ = nullptr;

TEST_P(PicturePathCases, ChoosesTheFileToRead) {
  const LookupCase& c = GetParam();
  const std::string& r = *root_;
  ASSERT_EQ(chdir((r + "/" + c.cwd).c_str()), 0);
  std::string dir = c.program_dir ? (*c.program_dir ? r + "/" + c.program_dir : "") : "";
  std::vector<char> out(c.size, '?');
  picture_path("logo.bmp", c.program_dir ? dir.c_str() : nullptr, out.data(), out.size());
  std::string expected = c.expected;
  if (expected[0] == '@') expected = r + expected.substr(1);
  EXPECT_EQ(std::string(out.data()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lookup, PicturePathCases,
    testing::Values(
        // The working directory wins even over an installed copy.
        LookupCase{"holds", "inst/bin", 4096, "logo.bmp"},
        LookupCase{"empty", "inst/bin", 4096, "@/inst/bin/../share/kavrotool/logo.bmp"},
        // A data folder without the file is still the one place looked at: the read
        // fails there and logs as a missing picture always does.
        LookupCase{"empty", "nofile/bin", 4096, "@/nofile/bin/../share/kavrotool/logo.bmp"},
        LookupCase{"empty", "bare/bin", 4096, "logo.bmp"},
        LookupCase{"empty", "notdir/bin", 4096, "logo.bmp"},
        LookupCase{"empty", "", 4096, "logo.bmp"},
        LookupCase{"empty", nullptr, 4096, "logo.bmp"},
        // A buffer too small for the installed path keeps the plain name rather than a cut one.
        LookupCase{"empty", "inst/bin", 12, "logo.bmp"}));

TEST(ProgramFolder, IsTheFolderOfTheRunningBinary) {
  char expected[PATH_MAX];
  ASSERT_TRUE(realpath(KAVRO_BINARY_DIR "/tests", expected));
  EXPECT_STREQ(program_folder(), expected);
}

struct DriverRun {
  std::vector<std::string> lines;
  int status = -1;
};

DriverRun drive(const std::string& binary, const std::string& dir, const std::string& script) {
  std::ofstream(dir + "/../script.txt") << script;
  const std::string cmd = "cd '" + dir + "' && '" + binary + "' ../script.txt 2>/dev/null";
  DriverRun run;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return run;
  char buf[70000];
  while (fgets(buf, sizeof buf, p)) run.lines.push_back(buf);
  int st = pclose(p);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return run;
}

int lasterr_lines(const DriverRun& run) {
  int n = 0;
  for (const auto& l : run.lines) n += l.rfind("log: lasterr=", 0) == 0;
  return n;
}

// The driver links the program's own start-up, so a copy of it laid out as the package
// installs it finds the pictures exactly as an installed kavrotool does.
TEST(InstalledProgram, StartedFromAnEmptyFolderShowsItsPictures) {
  const std::string root = temp_dir();
  const std::string built = KAVRO_BINARY_DIR "/tools/drive/kavrotool-drive";
  make_dirs(root + "/usr/bin");
  make_dirs(root + "/usr/share/kavrotool");
  make_dirs(root + "/empty");
  make_dirs(root + "/holds");
  const std::string installed = root + "/usr/bin/kavrotool-drive";
  copy_file(built, installed);
  ASSERT_EQ(chmod(installed.c_str(), 0755), 0);
  for (const char* f : {"logo.bmp", "kavro.bmp"}) {
    copy_file(std::string(KAVRO_ASSETS "/") + f, root + "/usr/share/kavrotool/" + f);
    copy_file(std::string(KAVRO_ASSETS "/") + f, root + "/holds/" + f);
  }

  DriverRun from_install = drive(installed, root + "/empty", "shot " + root + "/installed.png\n");
  DriverRun from_cwd = drive(built, root + "/holds", "shot " + root + "/cwd.png\n");
  DriverRun without = drive(built, root + "/empty", "shot " + root + "/none.png\n");
  ASSERT_EQ(from_install.status, 0);
  ASSERT_EQ(from_cwd.status, 0);
  ASSERT_EQ(without.status, 0);
  EXPECT_EQ(lasterr_lines(from_install), 0);
  EXPECT_EQ(lasterr_lines(without), 2) << "a build tree has no data folder: both pictures are missing";

  // The same window gives the same PNG bytes, so equal files mean equal pictures.
  const std::string installed_shot = read_file(root + "/installed.png");
  ASSERT_FALSE(installed_shot.empty());
  EXPECT_TRUE(installed_shot == read_file(root + "/cwd.png")) << "the window looks as when started beside the pictures";
  EXPECT_FALSE(installed_shot == read_file(root + "/none.png")) << "the pictures are really on screen";
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace
