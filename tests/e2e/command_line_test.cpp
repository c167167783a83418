// SPDX-License-Identifier: MIT
// The command line's cases of tests/command_line_cases.txt (which the Wine
// comparison runs too), through the real binary: both streams apart and
// merged, the exit status, the folder afterwards, and standard input left
// unread unless the case is the dialogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "tests/e2e/conversion_checks.h"
#include "tests/support/bmp_fixtures.h"
#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

using vantrel::RgbTriple;

namespace {

using namespace e2e;

const std::string kUsage =
    "Usage: vantrel [-f] [-q] [--] INPUT OUTPUT\n"
    "       vantrel [-f] [-d DIR] [--suffix=S] [--files-from=LIST] [-0] INPUT...\n"
    "       vantrel\n"
    "       vantrel -h | --help\n"
    "       vantrel -V | --version\n"
    "\n"
    "Converts INPUT, an uncompressed 24-bit BMP image, into OUTPUT, an 8-bit\n"
    "BMP image of the same size with at most 236 colors chosen by octree color\n"
    "quantization. Given no arguments, it asks for the two names on standard\n"
    "input, one line each; given names, it reads standard input only for -.\n"
    "An INPUT of - is standard input, an OUTPUT of - standard output (./- is a\n"
    "file called -); when OUTPUT is standard output, it gets the image alone.\n"
    "\n"
    "With -d, --suffix or --files-from, every name is an INPUT, each converted\n"
    "on its own, and standard output gets one result line a file: ok or failed,\n"
    "INPUT, OUTPUT, colors, maximum and average error, and a failure's message,\n"
    "apart by tabs (a tab, line end or \\ in a name as \\t, \\n, \\\\).\n"
    "\n"
    "  -f, --force          replace an OUTPUT that is a 24-bit BMP image\n"
    "  -q, --quiet          print no banner, progress or statistics\n"
    "  -d DIR               write each OUTPUT into DIR, under its INPUT's name\n"
    "  --suffix=S           name each OUTPUT after its INPUT, without a final\n"
    "                       .bmp, with S and .bmp added (beside it, or in DIR)\n"
    "  --files-from=LIST    read the INPUT names from LIST (- for standard\n"
    "                       input), one a line\n"
    "  -0, --null           the names in LIST end in a NUL instead\n"
    "  --                   ends the options: a name after it may begin with -\n"
    "  -h, --help           print this text and exit (on Windows, /? too)\n"
    "  -V, --version        print the number of this release and exit\n"
    "\n"
    "Exit status: 0 when every OUTPUT was written in full, 2 on a usage error\n"
    "(an ERROR: line and the usage line on standard error) or a failed\n"
    "conversion (one ERROR: line on standard error), which creates no OUTPUT\n"
    "and leaves an existing one as it was (standard output, a device or a\n"
    "pipe keeps what was written). The banner's \"Version 1.00B\" is the\n"
    "program's fixed title; --version gives the release.\n"
    "\n"
    "The manual: man vantrel (on Windows, vantrel.txt beside vantrel.exe).\n";
const std::string kUsageLine = "Usage: vantrel [-f] [-q] [--] INPUT OUTPUT (see vantrel --help)\n";
const std::string kOld = "an existing file that must stay as it was\n";

// One piece of the console: a named one, with the image it is about, or a
// quoted line of standard error.
struct Piece {
  std::string name;                // empty for a quoted line
  std::string text;                // the line, or the image's name
  std::vector<std::string> words;  // all of the piece's words
};

struct Case {
  std::string label;
  bool hasArguments = false;
  std::vector<std::string> arguments;
  std::string shell;
  bool hasStdin = false;
  std::string stdinText;
  std::vector<std::pair<std::string, std::string>> files;  // name, and "" (an image) or "old"
  int status = -1;
  std::vector<Piece> console;
  std::vector<std::pair<std::string, std::string>> after;  // name, and the image it is made of
};

// Splits at the first '=' of a word.
std::pair<std::string, std::string> Assignment(const std::string& word) {
  const std::string::size_type at = word.find('=');
  if (at == std::string::npos) return {word, ""};
  return {word.substr(0, at), word.substr(at + 1)};
}

// The words of a value: apart by blanks; a quoted part may hold blanks, and
// in it \uXXXX is one UTF-16 unit.
std::vector<std::string> Words(const std::string& value) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == ' ' && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (value[i] == '"') {
      inWord = true;
      quoted = !quoted;
    } else if (quoted && value.compare(i, 2, "\\u") == 0) {
      std::u16string units;  // a pair of surrogates is one character
      for (; value.compare(i, 2, "\\u") == 0; i += 6)
        units += static_cast<char16_t>(std::stoul(value.substr(i + 2, 4), nullptr, 16));
      word += Utf8Argument(units);
      --i;
    } else {
      inWord = true;
      word += value[i];
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

std::vector<Piece> Pieces(const std::string& value) {
  std::vector<Piece> pieces;
  std::string::size_type from = 0;
  while (from <= value.size()) {
    std::string::size_type to = value.find(" + ", from);
    if (to == std::string::npos) to = value.size();
    const std::string piece = value.substr(from, to - from);
    const std::vector<std::string> words = Words(piece);
    if (piece.front() == '"') {
      pieces.push_back({"", words.at(0), words});
    } else {
      pieces.push_back({words.at(0), words.size() > 1 ? words[1] : "", words});
    }
    from = to + 3;
  }
  return pieces;
}

std::vector<Case> ReadCases() {
  std::ifstream table(std::string(VANTREL_SOURCE_DIR) + "/tests/command_line_cases.txt");
  std::vector<Case> cases;
  std::string line;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::string::size_type colon = line.find(": ");
    const std::string key = line.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
    if (key == "case") cases.emplace_back().label = value;
    if (cases.empty()) {
      ADD_FAILURE() << "a line before the first case: " << line;
      continue;
    }
    Case& c = cases.back();
    if (key == "case" || key == "windows") {
      // the label, and what only the Wine comparison runs
    } else if (key == "args") {
      c.hasArguments = true;
      c.arguments = Words(value);
    } else if (key == "shell") {
      c.shell = value;
    } else if (key == "stdin") {
      c.hasStdin = true;
      for (const std::string& typed : Words(value)) c.stdinText += typed + "\n";
    } else if (key == "files") {
      for (const std::string& word : Words(value)) c.files.push_back(Assignment(word));
    } else if (key == "status") {
      c.status = std::stoi(value);
    } else if (key == "console") {
      c.console = Pieces(value);
    } else if (key == "after") {
      for (const std::string& word : Words(value)) c.after.push_back(Assignment(word));
    } else {
      ADD_FAILURE() << "no such key: " << line;
    }
  }
  return cases;
}

// An image of its own for every name, so that a file converted from or onto
// the wrong one shows.
Bytes ImageNamed(const std::string& name) {
  unsigned seed = 2166136261u;
  for (const char c : name) seed = (seed ^ static_cast<unsigned char>(c)) * 16777619u;
  return MakeBmp24(11, 7, [seed](int x, int y) {
    const unsigned v = seed + static_cast<unsigned>(x * 37 + y * 101);
    return RgbTriple{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                     static_cast<std::uint8_t>(v >> 16)};
  });
}

// A file whose headers say 8 bits a pixel, as an earlier output's do: as
// far as the check of an existing output can tell, no original.
Bytes EightBitNamed(const std::string& name) {
  Bytes bytes = ImageNamed(name);
  bytes[28] = 8;
  return bytes;
}

Bytes FileOfKind(const std::string& name, const std::string& kind) {
  if (kind == "old") return Bytes(kOld.begin(), kOld.end());
  if (kind == "8bit") return EightBitNamed(name);
  EXPECT_EQ("", kind) << "no such kind of file";
  return ImageNamed(name);
}

// A result line's field, each tab, line end and backslash spelled out.
std::string Field(const std::string& text) {
  std::string field;
  for (const char c : text) field += c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\\' ? "\\\\" : std::string(1, c);
  return field;
}

struct Reference {
  std::string statistics;
  Bytes output;
};

// What the dialogue prints for the image of a name and makes of it.
const Reference& DialogueOf(const std::string& name) {
  static std::map<std::string, Reference> known;
  const auto found = known.find(name);
  if (found != known.end()) return found->second;
  TempDir dir;
  dir.Write("in.bmp", ImageNamed(name));
  RunOptions options;
  options.workingDirectory = dir.path();
  const RunResult r = RunVantrel(Typed("in.bmp", "out.bmp"), options);
  EXPECT_EQ(0, r.exitStatus) << r.err;
  const std::string lead = kBanner + kPrompts;
  Reference& made = known[name];
  made.statistics = r.out.substr(std::min(lead.size(), r.out.size()));
  made.output = ReadFileBytes(dir.Path("out.bmp"));
  return made;
}

struct Console {
  std::string out;
  std::string err;
  std::string merged;
};

// The figures of a statistics block, as a result line has them.
std::string Figures(const std::string& statistics) {
  std::string figures;
  for (std::string::size_type at = statistics.find("= "); at != std::string::npos; at = statistics.find("= ", at)) {
    const std::string::size_type end = statistics.find('\n', at);
    figures += "\t" + statistics.substr(at + 2, end - at - 2);
    at = end;
  }
  return figures;
}

Console Expected(const std::vector<Piece>& pieces) {
  Console console;
  for (Piece piece : pieces) {
    std::string text;
    bool toOut = true;
    // NAME@err: a piece of standard output sent to standard error, as when
    // standard output is the image.
    const bool toError = piece.name.size() > 4 && piece.name.compare(piece.name.size() - 4, 4, "@err") == 0;
    if (toError) piece.name.resize(piece.name.size() - 4);
    if (piece.name == "ok") {
      // ok INPUT OUTPUT: the result line of a file converted.
      text = "ok\t" + Field(piece.words.at(1)) + "\t" + Field(piece.words.at(2)) +
             Figures(DialogueOf(piece.words.at(1)).statistics) + "\n";
    } else if (piece.name == "failed") {
      // failed INPUT OUTPUT "MESSAGE": the result line of a failure.
      text = "failed\t" + Field(piece.words.at(1)) + "\t" + Field(piece.words.at(2)) + "\t\t\t\t" +
             Field(piece.words.at(3)) + "\n";
    } else if (piece.name == "banner") {
      text = kBanner;
    } else if (piece.name == "prompts") {
      text = kPrompts;
    } else if (piece.name == "statistics") {
      text = DialogueOf(piece.text).statistics;
    } else if (piece.name == "usage") {
      text = kUsage;
    } else if (piece.name == "version") {
      text = "vantrel " VANTREL_VERSION "\n";
    } else {
      toOut = false;
      if (piece.name == "progress") {
        text = kBuilding + kInitializing + kMapping;
      } else if (piece.name == "complete") {
        text = kComplete;
      } else if (piece.name == "usage-line") {
        text = kUsageLine;
      } else {
        EXPECT_EQ("", piece.name) << "no such piece";
        text = piece.text + "\n";
      }
    }
    (toOut && !toError ? console.out : console.err) += text;
    console.merged += text;
  }
  return console;
}

using Folder = std::map<std::string, Bytes>;

// Every file below the folder by its relative name, and every folder below
// it as NAME/ with no bytes.
Folder Contents(const TempDir& dir) {
  Folder folder;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string name = entry.path().lexically_relative(dir.path()).string();
    if (entry.is_directory()) {
      folder[name + "/"] = Bytes();
    } else {
      folder[name] = ReadFileBytes(entry.path().string());
    }
  }
  return folder;
}

// The names whose contents are not as expected, or that should (not) be there.
std::string Differences(const Folder& expected, const Folder& found) {
  std::string names;
  for (const auto& [name, bytes] : expected) {
    const auto other = found.find(name);
    if (other == found.end()) names += "missing: " + name + "\n";
    if (other != found.end() && other->second != bytes) names += "not as expected: " + name + "\n";
  }
  for (const auto& [name, bytes] : found)
    if (expected.count(name) == 0) names += "unexpected: " + name + "\n";
  return names;
}

std::string Quoted(const std::string& word) { return "'" + word + "'"; }

// Runs the case in a folder of its own, standard error apart or merged.
RunResult RunCase(const Case& c, const TempDir& dir, const std::string& stdinFile, bool combined) {
  RunOptions options;
  options.workingDirectory = dir.path();
  options.combined = combined;
  options.arguments = c.arguments;
  if (!c.hasStdin) options.stdinFile = stdinFile;
  if (!c.shell.empty()) {
    options.arguments = {"-c", "vantrel() { " + Quoted(VANTREL_BINARY) + " \"$@\"; }\n" + c.shell};
    return RunProgram("/bin/sh", c.stdinText, options);
  }
  return RunVantrel(c.stdinText, options);
}

TEST(CommandLine, EveryCaseOfTheTable) {
  const std::vector<Case> cases = ReadCases();
  ASSERT_FALSE(cases.empty()) << "the table was not read";
  // Two names that a run reading them would convert onto a new file.
  const std::string decoy = "in.bmp\ndecoy.bmp\n";
  TempDir stdinDir;
  const std::string stdinFile = stdinDir.Write("names.txt", Bytes(decoy.begin(), decoy.end()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.hasArguments || !c.shell.empty() || c.hasStdin) << "a case without a command";
    const Console expected = Expected(c.console);
    for (const bool combined : {false, true}) {
      SCOPED_TRACE(combined ? "merged" : "apart");
      TempDir dir;
      // NAME/ is a folder.
      for (const auto& [name, kind] : c.files) {
        if (name.back() == '/') {
          std::filesystem::create_directories(dir.Path(name));
        } else {
          dir.Write(name, FileOfKind(name, kind));
        }
      }
      Folder folder = Contents(dir);
      for (const auto& [name, input] : c.after) folder[name] = DialogueOf(input).output;

      const RunResult r = RunCase(c, dir, stdinFile, combined);
      EXPECT_EQ(c.status, r.exitStatus);
      if (combined) {
        EXPECT_EQ(expected.merged, r.out);
      } else {
        EXPECT_EQ(expected.out, r.out);
        EXPECT_EQ(expected.err, r.err);
      }
      if (!c.hasStdin) {
        EXPECT_EQ(0, r.stdinOffset) << "standard input was read";
      }
      EXPECT_EQ("", Differences(folder, Contents(dir)));
    }
  }
}

}  // namespace
