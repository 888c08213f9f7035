/*
 * Tests command-line parsing and a whole driver run. Each parameterized case puts "KUMV" in front
 * of its arguments as argv. It builds RunSettings while CapturedOutput gathers the printed text,
 * then checks runFlag, parseStatus, the option mask and the exact messages. The Driver cases pass
 * the same argv to runProgram with an in-memory file and check its exit status and full output.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "kumv/run_driver.h"
#include "kumv/run_settings.h"
#include "kumv/write_line.h"
#include "memory_file.h"
#include "test_names.h"

namespace kumv {
namespace {

// Printed for no arguments, for any argument starting "-?", and after the missing-name message.
const std::string kUsage =
    "Usage:\n"
    "KUMV <filename> [-D][-S][-C]\n"
    "  <filename>\t\t- Name of the file to analyse\n"
    "  -D\t\t\t\t- Dump the file contents\n"
    "  -S\t\t\t\t- Analyse and report the file contents\n"
    "  -C\t\t\t\t- Chart an analysis of the file contents\n"
    "Copyright (c) 2026 Kuvo. All rights reserved.\n";
const std::string kMissing = "MNV0001E: the <filename> parameter is missing.\n";
const std::string kUnable = "MNV0050E: Unable to start program execution.\n";

// In these cases runFlag 0 goes with the usage text, and parseStatus 0 goes with a missing file
// name.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;  // after the program name
  std::int32_t runFlag;
  std::int32_t parseStatus;
  // Bit mask built from the switches: D is 1, S is 2 and C is 4. A name alone gives 2. "-d -s -c
  // -c" gives 1|2|4 = 7, because repeats and lower case change nothing. "-DS -Stats" gives 1|2 =
  // 3, because only the second character is read.
  OptionMask options;
  std::string output;
};

// Lets gtest print the case name rather than the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

std::string invalid(const std::string& arg) {
  return "MNV0002E: Invalid program switch '" + arg + "' has been ignored.\n";
}

class CommandLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CommandLine, ParsesToSettingsAndMessages) {
  const ParseCase& c = GetParam();
  std::vector<const char*> argv{"KUMV"};
  // The c_str pointers stay valid because c.args outlives argv for the whole test.
  for (const std::string& a : c.args) argv.push_back(a.c_str());
  CapturedOutput out;
  const RunSettings settings(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(settings.runFlag, c.runFlag);
  EXPECT_EQ(settings.parseStatus, c.parseStatus);
  // The mask is only compared when parsing succeeded and the run goes on, since the failing cases
  // leave it unspecified.
  if (c.runFlag == 1 && c.parseStatus == 1) {
    EXPECT_EQ(settings.options, c.options);
  }
  EXPECT_EQ(out.text(), c.output);
}

const std::string k255(255, 'f');
// The invalid-switch message for this argument runs past 511 characters, so the expected text is
// its first 511 characters followed by a newline.
const std::string kLongSwitch = "-S" + std::string(600, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(ParseCase{"NoArguments", {}, 0, 1, 0, kUsage},
                      ParseCase{"HelpAlone", {"-?"}, 0, 1, 0, kUsage},
                      ParseCase{"HelpWithSuffix", {"-?x"}, 0, 1, 0, kUsage},
                      ParseCase{"FirstIsSwitch", {"-D", "-?"}, 1, 0, 0, kMissing + kUsage},
                      ParseCase{"FirstIsLoneHyphen", {"-"}, 1, 0, 0, kMissing + kUsage},
                      ParseCase{"NameAlone", {"rec"}, 1, 1, 2, ""},
                      ParseCase{"DumpOnly", {"rec", "-D"}, 1, 1, 1, ""},
                      ParseCase{"LowerCaseAll", {"rec", "-d", "-s", "-c", "-c"}, 1, 1, 7, ""},
                      ParseCase{"OnlySecondCharacterCounts", {"rec", "-DS", "-Stats"}, 1, 1, 3, ""},
                      ParseCase{"UnknownSwitch", {"rec", "-x"}, 1, 1, 2, invalid("-x")},
                      ParseCase{"LoneHyphenSwitch", {"rec", "-"}, 1, 1, 2, invalid("-")},
                      ParseCase{"SecondNameIgnored", {"rec", "other", "-C"}, 1, 1, 4, ""},
                      ParseCase{
                          "InvalidThenHelp", {"rec", "-x", "-?"}, 0, 1, 0, invalid("-x") + kUsage},
                      ParseCase{"HelpStopsParsing", {"rec", "-C", "-?", "-x"}, 0, 1, 0, kUsage},
                      ParseCase{"EmptyName", {"", "-D"}, 1, 1, 1, ""},
                      ParseCase{"Name255", {k255}, 1, 1, 2, ""},
                      ParseCase{"LongSwitchRefused",
                                {"rec", kLongSwitch, "-C"},
                                1,
                                1,
                                4,
                                // cut to 511 characters
                                invalid(kLongSwitch).substr(0, 511) + "\n"}),
    testing::caseName);

// The Name255 case checks flags only, so this test confirms the 255-character name reaches
// fileName whole.
TEST(CommandLine, Name255IsKeptWhole) {
  const char* argv[] = {"KUMV", k255.c_str()};
  CapturedOutput out;
  const RunSettings settings(2, argv);
  EXPECT_EQ(settings.fileName, k255);
}

struct RunCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string output;
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class Driver : public ::testing::TestWithParam<RunCase> {};

// Checks both the process status and everything printed from parsing to the end of the run.
TEST_P(Driver, EndsAndExitStatus) {
  const RunCase& c = GetParam();
  std::vector<const char*> argv{"KUMV"};
  for (const std::string& a : c.args) argv.push_back(a.c_str());
  testing::MemoryFile script;
  CapturedOutput out;
  const int status =
      runProgram(static_cast<int>(argv.size()), argv.data(), testing::memoryFileApi(script));
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(out.text(), c.output);
}

const std::string kBanner = "Kuvo Monivex Analyser (KUMNV) Version: 1.0.1 build: 03";

// A missing name exits with 16 and adds MNV0050E after the usage. An empty file with -D exits with
// 0. The unknown "-q" is reported before the banner and is then ignored, and reading reaches end
// of file after 0 records.
INSTANTIATE_TEST_SUITE_P(
    Cases, Driver,
    ::testing::Values(RunCase{"Usage", {}, 0, kUsage},
                      RunCase{"MissingName", {"-D"}, 16, kMissing + kUsage + kUnable},
                      RunCase{
                          "EmptyFileDumpOnly",
                          {"rec", "-D", "-q"},
                          0,
                          invalid("-q") + kBanner + " analysing: rec\n\n\n" +
                              "MNV0102I: End of File has been reached while reading the Monivex "
                              "Recording file.\n"
                              "MNV0101I: Analysis completed on 0 records.\n\n\n" +
                              kBanner + " analysis completed.\n"}),
    testing::caseName);

}  // namespace
}  // namespace kumv
