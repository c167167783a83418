// SPDX-License-Identifier: MIT
// What the end-to-end table cannot reach on Linux: the Windows spelling of
// help, the UTF-16 arguments that Windows hands over, and the batch form's
// output names with Windows' folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/batch.h"
#include "app/command_line.h"

namespace {

// With the second argument true, /? gives kHelp even after two complete names, so its position
// among the arguments does not matter.
TEST(CommandLineParse, SlashQuestionMarkAsksForHelpOnlyWhereWindowsSpellsItSo) {
  EXPECT_EQ(CommandLine::Action::kHelp, ParseCommandLine({"/?"}, true).action);
  EXPECT_EQ(CommandLine::Action::kHelp, ParseCommandLine({"in.bmp", "out.bmp", "/?"}, true).action);
  // With the flag false the same word is an ordinary name, since /? is a valid path on other
  // systems.
  const CommandLine elsewhere = ParseCommandLine({"/?", "out.bmp"}, false);
  EXPECT_EQ(CommandLine::Action::kConvert, elsewhere.action);
  EXPECT_EQ("/?", elsewhere.inputName);
  // After -- it is a name on Windows too.
  const CommandLine named = ParseCommandLine({"--", "/?", "out.bmp"}, true);
  EXPECT_EQ(CommandLine::Action::kConvert, named.action);
  EXPECT_EQ("/?", named.inputName);
}

TEST(BatchOutputName, EndsAFolderWhereThePlatformDoes) {
  const CommandLine both = ParseCommandLine({"-d", "out", "--suffix=-8bit", "x"}, true);
  ASSERT_EQ(CommandLine::Action::kBatch, both.action);
  EXPECT_EQ("out/a-8bit.bmp", BatchOutputName("C:\\photos\\a.BMP", both, true));
  EXPECT_EQ("out/a-8bit.bmp", BatchOutputName("C:a.bmp", both, true));
  EXPECT_EQ("out/C:\\photos\\a-8bit.bmp", BatchOutputName("C:\\photos\\a.BMP", both, false));
  // Beside the input, wherever it is; a folder given with its separator
  // gets no second one.
  const CommandLine beside = ParseCommandLine({"--suffix=_s", "x"}, true);
  EXPECT_EQ("C:\\photos\\a_s.bmp", BatchOutputName("C:\\photos\\a.bmp", beside, true));
  const CommandLine slash = ParseCommandLine({"-d", "out\\", "x"}, true);
  EXPECT_EQ("out\\a.bmp", BatchOutputName("in\\a.bmp", slash, true));
}

TEST(CommandLineParse, TheValueOfDIsTheNextArgumentWhateverItIs) {
  const CommandLine dashes = ParseCommandLine({"-d", "--", "a.bmp"}, false);
  ASSERT_EQ(CommandLine::Action::kBatch, dashes.action);
  EXPECT_EQ("--", dashes.directory);
  EXPECT_EQ(std::vector<std::string>{"a.bmp"}, dashes.inputNames);
  // After --, -d is a name, and three names without a batch option stay an
  // error.
  EXPECT_EQ(UsageProblem::kTooManyNames, ParseCommandLine({"--", "-d", "x", "y"}, false).problem);
}

TEST(Utf8Argument, EncodesEveryUnitAndKeepsLoneSurrogatesApart) {
  struct Row {
    const char* label;
    std::u16string units;
    std::string bytes;
  };
  const Row rows[] = {
      {"ASCII", u"in.bmp", "in.bmp"},
      {"two bytes", u"caf\u00e9", "caf\xC3\xA9"},
      {"the last of two bytes", u"\u07ff", "\xDF\xBF"},
      {"the first of three bytes", u"\u0800", "\xE0\xA0\x80"},
      {"three bytes", u"\u65e5\u672c", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"the last of three bytes", u"\uffff", "\xEF\xBF\xBF"},
      {"a pair", u"\xD83D\xDE00.bmp", "\xF0\x9F\x98\x80.bmp"},
      {"the first and the last pair", u"\xD800\xDC00\xDBFF\xDFFF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"a lone high surrogate", u"\xD800.bmp", "\xED\xA0\x80.bmp"},
      {"a high surrogate at the end", u"a\xDBFF", "a\xED\xAF\xBF"},
      {"a lone low surrogate", u"\xDC00", "\xED\xB0\x80"},
      {"a pair the wrong way round", u"\xDE00\xD83D", "\xED\xB8\x80\xED\xA0\xBD"},
      {"empty", u"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(row.bytes, Utf8Argument(row.units));
  }
}

}  // namespace
