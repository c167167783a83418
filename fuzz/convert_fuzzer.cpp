// SPDX-License-Identifier: MIT
// The whole conversion, through BmpQuantizer::Run as the program runs it, on
// the fuzzer's bytes as the input file. Whatever the bytes, a run either
// succeeds with an output of exactly the advertised length and no error line,
// or fails with exactly one error line of a known message and leaves no file
// behind; a file that had the output's name survives a failed run unchanged,
// and the input is never written. The same run through the plain per-pixel
// passes must give the very same console text and file.
#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "bmp/bmp_format.h"
#include "bmp/bmp_quantizer.h"
#include "quantizer/octree_testing.h"

using vantrel::ScopedReferencePaths;

namespace {

struct Workspace {
  std::string directory;
  std::string inputPath;
  std::string outputPath;
};

Workspace* workspace = nullptr;

void RemoveWorkspace() {
  if (workspace == nullptr) return;
  unlink(workspace->inputPath.c_str());
  unlink(workspace->outputPath.c_str());
  rmdir(workspace->directory.c_str());
}

// One directory per fuzzing process, so that parallel jobs do not meet.
Workspace& GetWorkspace() {
  if (workspace != nullptr) return *workspace;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vantrel-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  workspace = new Workspace;
  workspace->directory = pattern;
  workspace->inputPath = pattern + "/in.bmp";
  workspace->outputPath = pattern + "/out.bmp";
  std::atexit(RemoveWorkspace);
  return *workspace;
}

[[noreturn]] void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "convert_fuzzer: %s %s\n", what, detail.c_str());
  std::abort();
}

void WriteWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
    Fail("cannot write", path);
}

bool ReadWhole(const std::string& path, std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes.clear();
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, got);
  std::fclose(f);
  return true;
}

std::set<std::string> Listing(const std::string& directory) {
  std::set<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) Fail("cannot list", directory);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(dir);
  return names;
}

std::uint32_t Le32At(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}

// The output length the headers promise, worked out here independently.
std::uint64_t AdvertisedLength(const std::uint8_t* data) {
  const std::int64_t width = static_cast<std::int32_t>(Le32At(data + 18));
  const std::int64_t height = static_cast<std::int32_t>(Le32At(data + 22));
  const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) + 3) / 4 * 4;
  return 1078 + rowBytes * static_cast<std::uint64_t>(height < 0 ? -height : height);
}

// Whether the input holds the first stored row whole, as the per-pixel
// passes read it: they allocate whole rows as the header gives them, where
// the program reads pieces of a wide row, so that a header of 2^31 pixels a
// row in a small file would cost them gigabytes that the program never asks
// for. True for headers that the checks refuse before any row is allocated.
bool HoldsTheFirstRow(const std::uint8_t* data, std::size_t size) {
  if (size < 54) return true;
  const std::int64_t width = static_cast<std::int32_t>(Le32At(data + 18));
  if (width <= 0) return true;
  const std::uint64_t rowBytes = (3 * static_cast<std::uint64_t>(width) + 3) / 4 * 4;
  return std::uint64_t{Le32At(data + 10)} + rowBytes <= size;
}

const char kKeptOutput[] = "an older file under the output's name\n";

struct Console {
  int status;
  std::string out;
  std::string err;
};

// One run of the driver. Its console text is caught here; a sanitizer report
// still goes straight to file descriptor 2.
Console Convert(const Workspace& w, bool referencePaths) {
  char* outText = nullptr;
  char* errText = nullptr;
  std::size_t outLength = 0;
  std::size_t errLength = 0;
  std::FILE* outCapture = open_memstream(&outText, &outLength);
  std::FILE* errCapture = open_memstream(&errText, &errLength);
  if (outCapture == nullptr || errCapture == nullptr) Fail("open_memstream");
  std::FILE* const savedOut = stdout;
  std::FILE* const savedErr = stderr;
  stdout = outCapture;
  stderr = errCapture;
  Console console;
  {
    std::optional<ScopedReferencePaths> perPixel;
    if (referencePaths) perPixel.emplace();
    BmpQuantizer quantizer;
    console.status = quantizer.Run(w.inputPath, w.outputPath);
  }
  stdout = savedOut;
  stderr = savedErr;
  std::fclose(outCapture);
  std::fclose(errCapture);
  console.out.assign(outText, outLength);
  console.err.assign(errText, errLength);
  std::free(outText);
  std::free(errText);
  return console;
}

void PrepareOutput(const Workspace& w, bool outputExisted) {
  if (outputExisted) {
    WriteWhole(w.outputPath, reinterpret_cast<const std::uint8_t*>(kKeptOutput), sizeof kKeptOutput - 1);
  } else {
    unlink(w.outputPath.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Workspace& w = GetWorkspace();
  WriteWhole(w.inputPath, data, size);
  // Half the inputs meet an existing output file, which only success may replace.
  const bool outputExisted = (size & 1) != 0;
  PrepareOutput(w, outputExisted);

  const Console console = Convert(w, /*referencePaths=*/false);
  const int status = console.status;

  int errorLines = 0;
  std::string message;
  for (std::string::size_type at = 0; (at = console.err.find("ERROR: ", at)) != std::string::npos; at += 7) {
    if (at != 0 && console.err[at - 1] != '\n') Fail("error text inside a line", console.err);
    ++errorLines;
    message = console.err.substr(at + 7, console.err.find('\n', at) - at - 7);
  }

  std::string input;
  if (!ReadWhole(w.inputPath, input) || input.size() != size ||
      (size > 0 && std::memcmp(input.data(), data, size) != 0))
    Fail("the input changed");

  const std::set<std::string> names = Listing(w.directory);
  if (status == 1) {
    if (errorLines != 0) Fail("error line after success", console.err);
    if (size < 54) Fail("success without headers");
    std::string output;
    if (names != std::set<std::string>{"in.bmp", "out.bmp"} || !ReadWhole(w.outputPath, output))
      Fail("no output after success");
    const std::uint64_t advertised = AdvertisedLength(data);
    if (output.size() != advertised) Fail("output length differs from", std::to_string(advertised));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(output.data());
    if (Le32At(bytes + 2) != advertised || Le32At(bytes + 10) != 1078 || bytes[28] != 8 || bytes[29] != 0)
      Fail("output headers");
    // Every index names one of the colors produced, and the entries past them are black.
    const std::uint32_t colors = Le32At(bytes + 50);
    if (colors < 1 || colors > 236) Fail("color count", std::to_string(colors));
    for (std::uint32_t i = colors * 4; i < 1024; ++i)
      if (bytes[54 + i] != 0) Fail("palette entry past the colors");
    const std::int64_t width = static_cast<std::int32_t>(Le32At(data + 18));
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) + 3) / 4 * 4;
    for (std::uint64_t at = 1078; at < output.size(); ++at) {
      const std::uint64_t column = (at - 1078) % rowBytes;
      const std::uint8_t value = bytes[at];
      if (column < static_cast<std::uint64_t>(width) ? value >= colors : value != 0) Fail("pixel index");
    }
  } else {
    if (errorLines != 1) Fail("not exactly one error line", console.err);
    static const std::set<std::string> kMessages = {
        "could not read from file " + w.inputPath,      "file " + w.inputPath + " invalid BMP format",
        "file " + w.inputPath + " not 24-bit BMP file", "file " + w.inputPath + " compressed BMP not supported",
        "file " + w.inputPath + " image too large",     "out of memory",
        "could not write to file " + w.outputPath};
    if (kMessages.count(message) == 0) Fail("unknown message", message);
    std::string kept;
    if (outputExisted) {
      if (names != std::set<std::string>{"in.bmp", "out.bmp"} || !ReadWhole(w.outputPath, kept) || kept != kKeptOutput)
        Fail("a failed run harmed the existing output");
    } else if (names != std::set<std::string>{"in.bmp"}) {
      Fail("a failed run left a file behind");
    }
  }

  // An input that cannot hold its first row fails at that row's read, as the
  // per-pixel passes would before they read a pixel: what they would print
  // is known without their allocation.
  const std::string building = "\nBuilding color quantization octree ...\n";
  if (!HoldsTheFirstRow(data, size) && console.err.compare(0, building.size(), building) == 0) {
    if (status != 0 || !console.out.empty() ||
        console.err != building + "ERROR: could not read from file " + w.inputPath + "\n")
      Fail("an input short of its first row did not fail at its read", console.err);
    return 0;
  }

  // The row-at-a-time passes against the plain per-pixel ones: the same
  // status, console text and file, byte for byte.
  std::string output;
  const bool hadOutput = ReadWhole(w.outputPath, output);
  PrepareOutput(w, outputExisted);
  const Console reference = Convert(w, /*referencePaths=*/true);
  std::string referenceOutput;
  const bool referenceHadOutput = ReadWhole(w.outputPath, referenceOutput);
  if (reference.status != status) Fail("the reference passes give another status");
  if (reference.out != console.out) Fail("the reference passes print other statistics", reference.out + console.out);
  if (reference.err != console.err) Fail("the reference passes report otherwise", reference.err + console.err);
  if (referenceHadOutput != hadOutput || referenceOutput != output) Fail("the reference passes write another file");
  return 0;
}
