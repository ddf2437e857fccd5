// What both programs make of their command line before anything else: the
// usage text for a wrong argument count, the options the system's own
// commands answer ("--help" and "--version" on Linux, "/?" on Windows and
// DOS), and every other argument taken as a path, the options' look-alikes
// too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/platform.h"
#include "tests/support/program.h"
#include "tests/support/scratch.h"

namespace {

const char SPLAYR_USAGE[] =
    "SPLAYR infile.ico\n"
    "A Directory will be created which contains the extracted files.\n";
const char GATHR_USAGE[] =
    "GATHR outfile.ico\n"
    "A directory with the same name will be read.\n"
    "Containing the same structure as produced by SPLAYR\n";
const char LICENCE[] = "Released under the MIT licence.\n";

// Which systems a case is for.
enum Systems { LINUX = 1, WINDOWS_AND_DOS = 2, ALL = LINUX | WINDOWS_AND_DOS };

struct Case {
  Systems systems;
  Program program;
  std::vector<std::string> args;
  std::string out;  // after the banner
  int status;
  Files files;  // what the scratch folder holds after the run
};

bool applies(Systems systems) {
  return (systems & (platform_under_test() == Platform::NATIVE ? LINUX : WINDOWS_AND_DOS)) != 0;
}

TEST(CommandLine, OptionsAnswerAndEverythingElseIsAPath) {
  const Case cases[] = {
      // A wrong argument count, whatever the words.
      {ALL, Program::SPLAYR, {}, SPLAYR_USAGE, 2, {}},
      {ALL, Program::SPLAYR, {"--help", "--help"}, SPLAYR_USAGE, 2, {}},
      {ALL, Program::GATHR, {}, GATHR_USAGE, 2, {}},
      {ALL, Program::GATHR, {"/?", "a.ico"}, GATHR_USAGE, 2, {}},
      // The options, asked for: nothing is made.
      {LINUX, Program::SPLAYR, {"--help"}, SPLAYR_USAGE, 0, {}},
      {LINUX, Program::GATHR, {"--help"}, GATHR_USAGE, 0, {}},
      {LINUX, Program::SPLAYR, {"--version"}, LICENCE, 0, {}},
      {LINUX, Program::GATHR, {"--version"}, LICENCE, 0, {}},
      {WINDOWS_AND_DOS, Program::SPLAYR, {"/?"}, SPLAYR_USAGE, 0, {}},
      {WINDOWS_AND_DOS, Program::GATHR, {"/?"}, GATHR_USAGE, 0, {}},
      // Anything else is a path, as before.
      {LINUX, Program::SPLAYR, {"./--help"}, "Can't open the input file.\n", 0, {}},
      {LINUX, Program::SPLAYR, {"-h"}, "Can't open the input file.\n", 0, {}},
      {LINUX, Program::SPLAYR, {"--help=x"}, "Can't open the input file.\n", 0, {}},
      {LINUX, Program::SPLAYR, {"/?"}, "Can't open the input file.\n", 0, {}},
      {LINUX, Program::GATHR, {"./--help"}, "Can't open directory ./--help\n", 0, {{"--help", ""}}},
      {LINUX,
       Program::GATHR,
       {"--version=1"},
       "Can't open directory --version=1\n",
       0,
       {{"--version=1", ""}}},
      {WINDOWS_AND_DOS, Program::SPLAYR, {"--help"}, "Can't open the input file.\n", 0, {}},
      {WINDOWS_AND_DOS,
       Program::GATHR,
       {"--help"},
       "Can't open directory --help\n",
       0,
       {{"--help", ""}}},
  };
  for (const Case& c : cases) {
    if (!applies(c.systems)) {
      continue;
    }
    std::string words;
    for (const std::string& arg : c.args) {
      words += " " + arg;
    }
    Scratch scratch;
    const RunResult result = run_program(c.program, c.args, scratch);
    EXPECT_EQ(after_banner(result.out, title_of(c.program)), c.out) << words;
    EXPECT_EQ(result.status, c.status) << words;
    EXPECT_EQ(result.err, "") << words;
    EXPECT_EQ(scratch.files(), c.files) << words;
  }
}

}  // namespace
