// SPDX-License-Identifier: MIT
// What the end-to-end table cannot reach on Linux: the Windows spelling of
// help, and the UTF-16 arguments that Windows hands over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"

namespace {

TEST(CommandLineParse, SlashQuestionMarkAsksForHelpOnlyWhereWindowsSpellsItSo) {
  EXPECT_EQ(CommandLine::Action::kHelp, ParseCommandLine({"/?"}, true).action);
  EXPECT_EQ(CommandLine::Action::kHelp, ParseCommandLine({"in.bmp", "out.bmp", "/?"}, true).action);
  const CommandLine elsewhere = ParseCommandLine({"/?", "out.bmp"}, false);
  EXPECT_EQ(CommandLine::Action::kConvert, elsewhere.action);
  EXPECT_EQ("/?", elsewhere.inputName);
  // After -- it is a name on Windows too.
  const CommandLine named = ParseCommandLine({"--", "/?", "out.bmp"}, true);
  EXPECT_EQ(CommandLine::Action::kConvert, named.action);
  EXPECT_EQ("/?", named.inputName);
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
