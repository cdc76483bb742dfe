/*
 * Checks response files in two layers. A table feeds text straight to response_file_lines(),
 * without touching the disk; the ResponseFiles fixture then writes real files into a temporary
 * directory of its own and passes their paths to expand_response_files(), comparing the resulting
 * arguments or the error and exit status.
 */
#include "response_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "exit_status.h"

namespace braxel {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// "@" and `name`.  (GCC 12 at -O3 warns of an overlap in "@" + name.)
std::string at(const std::string& name) {
  std::string arg(1, '@');
  arg.append(name);
  return arg;
}

TEST(ResponseFile, OneArgumentALine) {
  struct Row {
    const char* what;
    std::string text;
    Args args;
  };
  const Row rows[] = {
      {"LF", "-o\nout.bin\ncap 1.bin\n", {"-o", "out.bin", "cap 1.bin"}},
      {"CR LF, no last line end", "-o\r\nOUT.BIN\r\nCAP.BIN", {"-o", "OUT.BIN", "CAP.BIN"}},
      {"blanks around, empty lines", "  --json\t\r\n\r\n\n   \nA.BIN  \n", {"--json", "A.BIN"}},
      {"Ctrl-Z ends it", "A.BIN\r\nB.BIN\r\n\x1A" "C.BIN\r\n", {"A.BIN", "B.BIN"}},
      {"Ctrl-Z inside a line", "A.BIN\r\nB.B\x1AIN\r\n", {"A.BIN", "B.B"}},
      {"nothing", "", {}},
      {"only Ctrl-Z", "\x1A", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(response_file_lines(row.text), row.args) << row.what;
}

class ResponseFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The random name keeps test processes running at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("braxel-response-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code remove_all() does not throw, so a failed cleanup cannot fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string put(const std::string& name, const std::string& text) const {
    const fs::path p = dir_ / name;
    // Binary mode keeps line ends as given, and the temporary stream closes the file at the end of
    // the statement, before anything reads it.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  fs::path dir_;
};

TEST_F(ResponseFiles, EachFileReadInItsPlace) {
  // inner.lst is never created, so an attempt to expand the nested "@" would show up as an error.
  const std::string a = put("a.lst", "-o\nout.bin\n@inner.lst\n");
  const std::string b = put("b.lst", "cap2.bin\n");
  const ExpandedArguments got =
      expand_response_files({"braxchk", "--json", at(a), "cap1.bin", at(b), "@", "--", at(b)});
  EXPECT_EQ(got.error, nullptr);
  // A line of a response file, a lone '@' and anything after "--" stay as
  // they are.
  EXPECT_EQ(got.args, (Args{"braxchk", "--json", "-o", "out.bin", "@inner.lst", "cap1.bin", "cap2.bin", "@", "--",
                            at(b)}));
  // The program's own name is never read as one.
  EXPECT_EQ(expand_response_files({at(b)}).args, Args{at(b)});
  // A "--" inside a response file ends the options as well.
  const std::string c = put("c.lst", "--\n");
  EXPECT_EQ(expand_response_files({"braxchk", at(c), at(b)}).args, (Args{"braxchk", "--", at(b)}));
}

TEST_F(ResponseFiles, FileThatCannotBeReadEndsTheRun) {
  const std::string missing = (dir_ / "none.lst").string();
  const ExpandedArguments not_there = expand_response_files({"braxchk", "a.bin", at(missing)});
  // Must be an ASSERT: the next line builds a std::string from the pointer, which may not be null.
  ASSERT_NE(not_there.error, nullptr);
  EXPECT_EQ(std::string(not_there.error), "cannot open response file ");
  EXPECT_EQ(not_there.error_name, missing);
  EXPECT_EQ(not_there.status, EXIT_NOT_FOUND);
  // A directory does not open either.
  const ExpandedArguments directory = expand_response_files({"braxchk", at(dir_.string())});
  ASSERT_NE(directory.error, nullptr);
  EXPECT_EQ(directory.status, EXIT_NOT_FOUND);
}

}  // namespace
}  // namespace braxel
