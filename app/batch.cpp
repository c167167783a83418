// SPDX-License-Identifier: MIT
#include "app/batch.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/convert_file.h"
#include "app/process.h"
#include "files/file_access.h"
#include "files/messages.h"

namespace {

const char kAlreadyWritten[] = "output file %s already written in this run";

bool EndsFolder(char c, bool windowsNames) { return c == '/' || (windowsNames && (c == '\\' || c == ':')); }

// True when name ends in ".bmp", in any letter case.
bool EndsInBmp(const std::string& name) {
  static const char kBmp[] = ".bmp";
  if (name.size() < 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = name[name.size() - 4 + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kBmp[i]) return false;
  }
  return true;
}

// The outputs written so far, each by a 64-bit digest of its identity in a
// table of open addressing at most half full: 16 bytes a file at most, so
// that a run of 100,000 files keeps 2 MiB for it. Two files of one digest
// would make the second one refused; at 2^-64 a pair, never seen.
class WrittenFiles {
 public:
  bool Holds(const FileId& id) const {
    if (slots.empty()) return false;
    for (std::size_t at = SlotOf(Digest(id));; at = (at + 1) & (slots.size() - 1)) {
      if (slots[at] == Digest(id)) return true;
      if (slots[at] == 0) return false;
    }
  }

  void Add(const FileId& id) {
    if (Holds(id)) return;
    if (2 * (count + 1) > slots.size()) Grow();
    Place(Digest(id));
    ++count;
  }

 private:
  static std::uint64_t Digest(const FileId& id) {
    std::uint64_t h = id.number * 0x9E3779B97F4A7C15u ^ (id.device + 0x632BE59BD9B4E019u);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9u;
    h ^= h >> 29;
    return h != 0 ? h : 1;  // 0 marks a free slot
  }

  // The home slot of a digest: its low bits, which a 32-bit size_t holds
  // as the table's size does.
  std::size_t SlotOf(std::uint64_t digest) const { return static_cast<std::size_t>(digest & (slots.size() - 1)); }

  void Place(std::uint64_t digest) {
    std::size_t at = SlotOf(digest);
    while (slots[at] != 0) at = (at + 1) & (slots.size() - 1);
    slots[at] = digest;
  }

  void Grow() {
    std::vector<std::uint64_t> old(slots.empty() ? 64 : 2 * slots.size(), 0);
    old.swap(slots);
    for (const std::uint64_t digest : old)
      if (digest != 0) Place(digest);
  }

  std::vector<std::uint64_t> slots;
  std::size_t count = 0;
};

// One entry of the list: up to a line end (a CRLF on Windows too) or a NUL;
// false at the end. An empty entry names no file and is skipped.
bool ReadEntry(std::FILE* list, bool nulSeparated, bool windowsNames, std::string& name) {
  const int end = nulSeparated ? '\0' : '\n';
  for (;;) {
    name.clear();
    int c = std::getc(list);
    if (c == EOF) return false;
    for (; c != EOF && c != end; c = std::getc(list)) name.push_back(static_cast<char>(c));
    if (!nulSeparated && windowsNames && !name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) return true;
  }
}

class Batch {
 public:
  Batch(const CommandLine& commandArg, bool windowsNamesArg, std::size_t totalArg)
      : command(commandArg), windowsNames(windowsNamesArg), total(totalArg), terminal(ErrorIsTerminal()) {
    options.refuseOriginals = !command.force;
  }

  void Convert(const std::string& input) {
    ++count;
    const std::string output = BatchOutputName(input, command, windowsNames);
    ShowProgress(input);
    FileId existing;
    vantrel::ConvertResult result;
    // An output that is its own input is the run's to refuse, as a single run's.
    if (!DesignateOneFile(input, output) && IdentifyName(output, existing) && written.Holds(existing)) {
      result.status = vantrel::ConvertStatus::kFailed;
      result.message = MessageText(kAlreadyWritten, output);
      result.failedName = output;
    } else {
      result = vantrel::ConvertFile(input, output, options, nullptr);
    }
    if (result.status == vantrel::ConvertStatus::kOk) {
      FileId made;
      if (IdentifyName(output, made)) written.Add(made);
      std::printf("ok\t%s\t%s\t%d\t%2.2f\t%2.2f\n", EscapedField(input).c_str(), EscapedField(output).c_str(),
                  result.colorCount, result.maximumError, result.averageError);
    } else {
      anyFailed = true;
      ClearProgress();
      // The error line as the single run writes it, and which file it was
      // about where it does not say.
      const std::string about = result.failedName == input ? "" : " (" + input + ")";
      WriteErrorLine("%s", result.message + about);
      std::printf("failed\t%s\t%s\t\t\t\t%s\n", EscapedField(input).c_str(), EscapedField(output).c_str(),
                  EscapedField(result.message).c_str());
    }
    // A reader of the lines (a pipe, another machine) learns of each file
    // as it is done.
    if (std::fflush(stdout) != 0) anyFailed = true;
  }

  // The list could not be read on: that counts as a failure.
  void Fail() { anyFailed = true; }

  int Finish() {
    ClearProgress();
    if (std::ferror(stdout) != 0) anyFailed = true;
    return anyFailed ? 2 : 0;
  }

 private:
  // On a terminal only, one line rewritten in place: redirected, standard
  // error gets nothing but the error lines.
  void ShowProgress(const std::string& input) {
    if (!terminal) return;
    std::string line = "[" + std::to_string(count);
    if (total > 0) line += "/" + std::to_string(total);
    line += "] " + EscapedField(input);
    const std::size_t shown = line.size();
    if (line.size() < progressSize) line.append(progressSize - line.size(), ' ');
    progressSize = shown;
    std::fprintf(stderr, "\r%s", line.c_str());
  }

  void ClearProgress() {
    if (!terminal || progressSize == 0) return;
    std::fprintf(stderr, "\r%s\r", std::string(progressSize, ' ').c_str());
    progressSize = 0;
  }

  const CommandLine& command;
  const bool windowsNames;
  const std::size_t total;  // 0: not known, the names come from a list
  const bool terminal;
  vantrel::ConvertOptions options;
  std::size_t count = 0;
  std::size_t progressSize = 0;
  bool anyFailed = false;
  // So that of two inputs meeting at one output, neither is lost.
  WrittenFiles written;
};

}  // namespace

std::string BatchOutputName(const std::string& input, const CommandLine& command, bool windowsNames) {
  std::string name = input;
  std::string folder;
  if (command.hasDirectory) {
    std::size_t start = input.size();
    while (start > 0 && !EndsFolder(input[start - 1], windowsNames)) --start;
    name = input.substr(start);
    folder = command.directory;
    // "/" on Windows too, which takes it, so that a result line reads alike.
    if (!folder.empty() && !EndsFolder(folder.back(), windowsNames)) folder += '/';
  }
  if (command.hasSuffix) {
    if (EndsInBmp(name)) name.resize(name.size() - 4);
    name += command.suffix + ".bmp";
  }
  return folder + name;
}

std::string EscapedField(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\\') {
      escaped += "\\\\";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

int RunBatch(const CommandLine& command, bool windowsNames) {
  std::FILE* list = nullptr;
  if (command.hasList) {
    list = command.listName == "-" ? BinaryStandardInput() : OpenForReading(command.listName);
    if (list == nullptr) {
      WriteErrorLine(MessageFor(Failure::kCannotOpen), command.listName);
      return 2;
    }
  }
  KeepLargeBlocksApart();
  Batch batch(command, windowsNames, command.hasList ? 0 : command.inputNames.size());
  for (const std::string& input : command.inputNames) batch.Convert(input);
  if (list != nullptr) {
    std::string input;
    while (ReadEntry(list, command.nulSeparated, windowsNames, input)) batch.Convert(input);
    if (std::ferror(list) != 0) {
      WriteErrorLine(MessageFor(Failure::kCannotRead), command.listName);
      batch.Fail();
    }
    if (list != stdin) std::fclose(list);
  }
  return batch.Finish();
}
