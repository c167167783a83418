// SPDX-License-Identifier: MIT
// What the console shows around a conversion, an independent model of the
// output file for images that need no reduction, and a snapshot of a
// directory to prove that a run left it as it was.
#ifndef VANTREL_TESTS_E2E_CONVERSION_CHECKS_H_
#define VANTREL_TESTS_E2E_CONVERSION_CHECKS_H_

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/bmp_fixtures.h"

namespace e2e {

inline const std::string kBanner =
    "\nVantrel, Version 1.00B\n"
    "Converts an uncompressed 24-bit BMP image into an 8-bit BMP image\n"
    "of at most 236 colors chosen by octree color quantization.\n\n";
inline const std::string kPrompts = "Enter 24-bit BMP input file name: Enter 8-bit BMP output file name: ";
inline const std::string kBuilding = "\nBuilding color quantization octree ...\n";
inline const std::string kInitializing = "Initializing color palette ...\n";
inline const std::string kMapping = "Mapping colors to 8-bit palette ...\n";
inline const std::string kComplete = "\nColor quantization complete\n";

inline std::string Statistics(int colors, const std::string& maxError, const std::string& averageError) {
  return "\nNumber of quantized colors = " + std::to_string(colors) + "\nMaximum quantization error = " + maxError +
         "\nAverage quantization error = " + averageError + "\n";
}

inline std::string Fixed2(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%2.2f", value);
  return text;
}

// Where a failed run stops, which fixes what the console shows around its
// one error line.
enum class Stage {
  kSetup,         // before the build pass: the error line alone
  kBuild,         // in the build pass
  kHeaders,       // writing the headers and the palette
  kMappingPass,   // in the mapping pass: the error, then the statistics
  kAfterMapping,  // flushing, closing or renaming the output: the statistics, then the error
};

// The error line of a message format, with `name` in place of its "%s".
inline std::string ErrorLine(const std::string& format, const std::string& name = "") {
  const std::string::size_type at = format.find("%s");
  const std::string message = at == std::string::npos ? format : format.substr(0, at) + name + format.substr(at + 2);
  return "ERROR: " + message + "\n";
}

inline int ErrorLines(const std::string& console) {
  int lines = 0;
  for (std::string::size_type at = 0; (at = console.find("ERROR: ", at)) != std::string::npos; ++at) ++lines;
  return lines;
}

// The stderr and the interleaved console of a successful run.
inline std::string SuccessErr() { return kBuilding + kInitializing + kMapping + kComplete; }
inline std::string SuccessTranscript(const std::string& statistics) {
  return kBanner + kPrompts + kBuilding + kInitializing + kMapping + statistics + kComplete;
}

inline int Morton(const vantrel::RgbTriple& c) {  // the octree path of a color, root first
  int key = 0;
  for (int bit = 7; bit >= 0; --bit)
    key = (key << 3) | (((c.red >> bit) & 1) << 2) | (((c.green >> bit) & 1) << 1) | ((c.blue >> bit) & 1);
  return key;
}

struct DecodedInput {
  int width = 0;
  int rows = 0;
  std::vector<vantrel::RgbTriple> pixels;  // stored order
};

// Reads a 24-bit input the plain way, from its own offsets.
inline DecodedInput DecodeInput(const Bytes& file) {
  DecodedInput d;
  d.width = static_cast<std::int32_t>(Le32(file, 18));
  d.rows = std::abs(static_cast<std::int32_t>(Le32(file, 22)));
  const std::size_t offBits = Le32(file, 10);
  const std::size_t rowBytes = (3 * static_cast<std::size_t>(d.width) + 3) / 4 * 4;
  for (int y = 0; y < d.rows; ++y)
    for (int x = 0; x < d.width; ++x) {
      const std::size_t at = offBits + rowBytes * static_cast<std::size_t>(y) + 3 * static_cast<std::size_t>(x);
      d.pixels.push_back(vantrel::RgbTriple{file.at(at + 2), file.at(at + 1), file.at(at)});
    }
  return d;
}

// The exact output for an input of at most 236 distinct colors: no reduction,
// so the palette is the distinct colors in octree path order, each pixel maps
// to its own color, and the headers are the input's with the listed changes.
inline Bytes ExpectedUnreducedOutput(const Bytes& input, int* colorCount = nullptr) {
  const DecodedInput d = DecodeInput(input);
  std::map<int, vantrel::RgbTriple> byPath;  // ordered by path: the palette order
  for (const vantrel::RgbTriple& p : d.pixels) byPath.emplace(Morton(p), p);
  if (byPath.size() > 236) std::abort();  // not a fixture for this model
  std::vector<vantrel::RgbTriple> palette;
  std::map<int, std::uint8_t> indexOf;
  for (const auto& [key, color] : byPath) {
    indexOf[key] = static_cast<std::uint8_t>(palette.size());
    palette.push_back(color);
  }
  if (colorCount != nullptr) *colorCount = static_cast<int>(palette.size());

  const std::size_t outRow = (static_cast<std::size_t>(d.width) + 3) / 4 * 4;
  const std::size_t pixelBytes = outRow * static_cast<std::size_t>(d.rows);
  Bytes out(input.begin(), input.begin() + 54);
  SetLe32(out, 2, static_cast<std::uint32_t>(1078 + pixelBytes));  // bfSize
  SetLe32(out, 10, 1078);                                          // bfOffBits
  SetLe32(out, 14, 40);                                            // biSize
  SetLe16(out, 28, 8);                                             // biBitCount
  SetLe32(out, 34, static_cast<std::uint32_t>(pixelBytes));        // biSizeImage
  SetLe32(out, 46, 256);                                           // biClrUsed
  SetLe32(out, 50, static_cast<std::uint32_t>(palette.size()));    // biClrImportant
  for (std::size_t i = 0; i < 256; ++i) {
    const vantrel::RgbTriple c = i < palette.size() ? palette[i] : vantrel::RgbTriple{0, 0, 0};
    out.insert(out.end(), {c.blue, c.green, c.red, 0});
  }
  for (int y = 0; y < d.rows; ++y) {
    for (int x = 0; x < d.width; ++x)
      out.push_back(indexOf[Morton(
          d.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(d.width) + static_cast<std::size_t>(x)])]);
    out.insert(out.end(), outRow - static_cast<std::size_t>(d.width), 0);
  }
  return out;
}

// Equal byte strings, or where they first differ.
inline ::testing::AssertionResult SameBytes(const Bytes& expected, const Bytes& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  auto result = ::testing::AssertionFailure()
                << "lengths " << expected.size() << " and " << actual.size() << ", first difference at offset " << at;
  if (at < expected.size() && at < actual.size())
    result << ": expected " << int{expected[at]} << ", got " << int{actual[at]};
  return result;
}

// Gives every header field that is only copied a value of its own, so that a
// field written from the wrong place shows, and junk where nothing is read.
inline void Decorate(Bytes& file) {
  SetLe32(file, 2, 7);            // bfSize: not examined
  SetLe16(file, 6, 0x1234);       // bfReserved1
  SetLe16(file, 8, 0xBEEF);       // bfReserved2
  SetLe16(file, 26, 3);           // biPlanes
  SetLe32(file, 34, 12345);       // biSizeImage
  SetLe32(file, 38, 0x01020304);  // biXPelsPerMeter
  SetLe32(file, 42, static_cast<std::uint32_t>(-5));
  SetLe32(file, 46, 77);  // biClrUsed
  SetLe32(file, 50, 99);  // biClrImportant
}

// Everything under a directory: kind, contents, mode and link target.
struct Entry {
  char kind = '?';  // f file, d directory, l link
  Bytes bytes;
  mode_t mode = 0;
  std::string link;
  bool operator==(const Entry& o) const {
    return kind == o.kind && bytes == o.bytes && mode == o.mode && link == o.link;
  }
};
using Snapshot = std::map<std::string, Entry>;

inline Snapshot TakeSnapshot(const std::string& dir) {
  Snapshot s;
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string path = item.path().string();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    Entry e;
    e.mode = st.st_mode;
    if (S_ISLNK(st.st_mode)) {
      e.kind = 'l';
      e.link = std::filesystem::read_symlink(item.path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      e.kind = 'd';
    } else if (S_ISREG(st.st_mode)) {
      e.kind = 'f';
      e.bytes = ReadFileBytes(path);
    }
    s[path.substr(dir.size() + 1)] = e;
  }
  return s;
}

inline std::vector<std::string> Names(const Snapshot& s) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : s) names.push_back(name);
  return names;
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace e2e

#endif  // VANTREL_TESTS_E2E_CONVERSION_CHECKS_H_
