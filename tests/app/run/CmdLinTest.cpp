/*
 * Checks how command-line arguments turn into switches, parameters and program options, and how
 * the token helpers cut text. The table rows query a TCmdLin directly, while the option tests hand
 * a TCmdLin on to ReadProgramOptions() and look at the fields it fills. The last test compares the
 * exit statuses in UsageText(), the manual page source and TExitStatus. The tests call these
 * functions in their own process and start no program.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/common/AppTexts.h"
#include "app/common/CmdLin.h"
#include "app/common/ExitStatus.h"
#include "app/log/parstext.h"
#include "app/run/ProgramOptions.h"
#include "tests/support/CaseName.h"
#include "tests/support/RandomText.h"
#include "tests/support/TempDir.h"

using namespace tesk;

namespace {

struct TCmdCase {
  const char* name;
  std::vector<std::string> args;
  // Position of the first S switch among all arguments, counted from 1; 0 means none. {"-x",
  // "a.log", "-s"} gives 3, as the parameter between counts too.
  int findS;
  // Arguments that are not switches. An empty argument counts, so count tells it from a missing
  // parameter, which also reads as "".
  int count;
  std::string param1;
  std::string param2;
};

// gtest shows a row by its name, not by its raw bytes.
void PrintTo(const TCmdCase& c, std::ostream* os) { *os << c.name; }

class CmdLinTable : public ::testing::TestWithParam<TCmdCase> {};

TEST_P(CmdLinTable, SwitchesAndParams) {
  const TCmdCase& c = GetParam();
  const TCmdLin cmd(c.args);
  EXPECT_EQ(cmd.FindSwitch('S'), c.findS);
  EXPECT_EQ(cmd.FindSwitch('s'), c.findS);
  EXPECT_EQ(cmd.IsSwitch('S'), c.findS != 0);
  EXPECT_EQ(cmd.CountParams(), c.count);
  EXPECT_EQ(cmd.GetParam(1), c.param1);
  EXPECT_EQ(cmd.GetParam(2), c.param2);
  // Parameters are numbered from 1: number 0 and the one past the last must give an empty string,
  // not fail.
  EXPECT_EQ(cmd.GetParam(0), "");
  EXPECT_EQ(cmd.GetParam(c.count + 1), "");
}

// In TwoParams, "-x" is a switch and takes no number, so "b.log" is parameter 2 although it is the
// third argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, CmdLinTable,
    ::testing::Values(TCmdCase{"None", {}, 0, 0, "", ""}, TCmdCase{"SlashLowerS", {"/s"}, 1, 0, "", ""},
                      TCmdCase{"SlashUpperS", {"/S"}, 1, 0, "", ""}, TCmdCase{"DashSilent", {"-Silent"}, 1, 0, "", ""},
                      TCmdCase{"DashStay", {"-stay"}, 1, 0, "", ""},
                      // '/' starts a switch only in a two-character argument: longer ones are paths.
                      TCmdCase{"SlashSilentIsPath", {"/Silent"}, 0, 1, "/Silent", ""},
                      TCmdCase{"AbsolutePath", {"/S", "/var/log/a.log"}, 1, 1, "/var/log/a.log", ""},
                      TCmdCase{"BareSIsLogFile", {"S"}, 0, 1, "S", ""},
                      TCmdCase{"TwoParams", {"a.log", "-x", "b.log"}, 0, 2, "a.log", "b.log"},
                      TCmdCase{"SwitchFoundLater", {"-x", "a.log", "-s"}, 3, 1, "a.log", ""},
                      TCmdCase{"SlashAloneIsParam", {"/"}, 0, 1, "/", ""},
                      TCmdCase{"DashAloneIsSwitch", {"-"}, 0, 0, "", ""},
                      TCmdCase{"AddedOptionsNeverLogFile",
                               {"--headless", "--settings=/tmp/x.ini", "--help", "--version", "log"},
                               0,
                               1,
                               "log",
                               ""},
                      TCmdCase{"EmptyArgumentIsParam", {""}, 0, 1, "", ""}),
    tesk::test::CaseName());

TEST(ProgramOptions, RecognisedOptions) {
  // The path holds a blank but comes as one argument, so it must arrive whole.
  const TProgramOptions o = ReadProgramOptions(TCmdLin({"--headless", "-S", "--settings=/a b/c.ini", "x.log"}));
  EXPECT_TRUE(o.Headless);
  EXPECT_FALSE(o.Help);
  EXPECT_FALSE(o.Version);
  ASSERT_TRUE(o.SettingsPath.has_value());
  EXPECT_EQ(*o.SettingsPath, "/a b/c.ini");
  EXPECT_EQ(o.Problem, "");

  const TProgramOptions v = ReadProgramOptions(TCmdLin({"--version", "--help"}));
  EXPECT_TRUE(v.Version);
  EXPECT_TRUE(v.Help);
  EXPECT_FALSE(v.SettingsPath.has_value());
}

TEST(ProgramOptions, UnusableCommandLines) {
  // Empty value, no value, misspelt name: each must set Problem, whose wording is left open here.
  EXPECT_NE(ReadProgramOptions(TCmdLin({"--settings="})).Problem, "");
  EXPECT_NE(ReadProgramOptions(TCmdLin({"--settings"})).Problem, "");
  EXPECT_NE(ReadProgramOptions(TCmdLin({"--headles"})).Problem, "");
  // Short switches other than S stay ignored, as they always were.
  EXPECT_EQ(ReadProgramOptions(TCmdLin({"-x", "/q"})).Problem, "");
}

TEST(parstext, NextTokenTable) {
  struct TCase {
    std::string_view rest;
    std::string_view token;
    std::string_view after;
  };
  // Without a delimiter the whole text is the token and nothing remains, so "a" and "a;" give the
  // same result.
  const TCase cases[] = {
      {"", "", ""},      {" \t\x01 ", "", ""},
      {"a;b", "a", "b"}, {"  a ;b", "a ", "b"},  // leading blanks go, trailing ones stay
      {"a", "a", ""},    {";b", "", "b"},
      {"a;", "a", ""},   {"\tpri=1 ; x", "pri=1 ", " x"},
  };
  for (const TCase& c : cases) {
    std::string_view rest = c.rest;
    EXPECT_EQ(NextToken(rest, ';'), c.token) << c.rest;
    EXPECT_EQ(rest, c.after) << c.rest;
  }
  // Trimming stops at the first byte above the blank: \x7f stays, and so does the blank behind it.
  EXPECT_EQ(TrimLeading("\x20\x1f\x7f x"), "\x7f x");
}

// Every length and delimiter position, with bytes next to ';' in value (':' '<') and high
// bytes.
TEST(parstext, NextTokenAgreesWithPlainSearchAtEveryOffset) {
  // No byte here counts as a leading blank, so a plain find() gives the expected token. Where char
  // is signed, \x80 and above are negative, and a signed comparison with the blank would wrongly
  // drop them.
  constexpr std::string_view alphabet(";:<a\x80\xbb\xff\x3a");
  std::uint32_t seed = 12345;
  for (std::size_t length = 1; length <= 40; ++length) {
    for (int round = 0; round < 50; ++round) {
      const std::string text = tesk::test::RandomText(length, alphabet, seed);
      std::string_view rest = text;
      const std::size_t at = text.find(';');
      EXPECT_EQ(NextToken(rest, ';'), std::string_view(text).substr(0, at)) << text;
      // npos + 1 wraps round to 0 and would give the whole text, hence the separate case for no
      // delimiter.
      EXPECT_EQ(rest, at == std::string::npos ? std::string_view() : std::string_view(text).substr(at + 1)) << text;
    }
  }
}

// --help and the manual page list the same exit statuses, and every one a run can end with: a
// unit or a script that tells a settings error from a server that is down reads them there.
TEST(ProgramOptions, UsageTextAndManualPageListTheSameExitStatuses) {
  std::set<std::string> usage;
  const std::string text = UsageText();
  // Searching from the heading on keeps numbers in the options above it out of the set.
  const std::size_t from = text.find("\nExit status");
  ASSERT_NE(from, std::string::npos) << text;
  const std::regex status(R"(\n  ([0-9]+) )");
  for (auto it = std::sregex_iterator(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), status);
       it != std::sregex_iterator(); ++it)
    usage.insert((*it)[1]);
  std::set<std::string> manual;
  std::istringstream page(tesk::test::ReadFile(tesk::test::SourceDir() + "/packaging/tesk-sysmsg.1"));
  bool inside = false;
  std::string previous;
  for (std::string line; std::getline(page, line); previous = line) {
    if (line.starts_with(".SH ")) inside = line == ".SH EXIT STATUS";
    // Only the tag line right after .TP names a status: ".B 75" gives "75". A .B inside a
    // description is passed over.
    if (inside && previous == ".TP" && line.starts_with(".B ")) manual.insert(line.substr(3));
  }
  EXPECT_EQ(usage, manual);
  std::set<std::string> statuses;
  // The enumerators are listed by hand, so a new status has to be added here as well.
  for (const TExitStatus s :
       {TExitStatus::Ok, TExitStatus::Failed, TExitStatus::Usage, TExitStatus::MailsWait, TExitStatus::Config})
    statuses.insert(std::to_string(static_cast<int>(s)));
  EXPECT_EQ(usage, statuses);
}

}  // namespace
