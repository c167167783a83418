// SPDX-License-Identifier: MIT
// Octree color quantization, independent of any file format: a bounded color
// octree built from an image's pixels, numbered into a palette, and a lookup
// that maps each pixel of the image to its palette index.
//
// For most programs one call does it, from any thread:
//
//   #include "quantizer/octree_quantizer.h"
//
//   // rgb: height rows of width pixels, row y at rgb + y * stride (a
//   // negative stride when row y + 1 lies before row y in memory).
//   const vantrel::ImageView image{rgb, width, height, stride, vantrel::PixelLayout::kRgb};
//   vantrel::QuantizedPalette palette;  // colorCount, colors[256]
//   std::vector<std::uint8_t> indexes(std::size_t(width) * height);
//   vantrel::ErrorStatistics errors;
//   const vantrel::Status status = vantrel::QuantizeImage(image, 236, palette, indexes.data(), width, &errors);
//   if (status != vantrel::Status::kOk) std::fprintf(stderr, "%s\n", vantrel::StatusMessage(status));
//   // palette.colors[indexes[y * width + x]] replaces pixel (x, y)
//
// The rows are quantized in the order given, and that order decides the
// palette: for the program's result on a BMP, give its rows as it stores
// them. The octree's own class, for pixels from sources of the caller's,
// follows the call.
//
// From 1.x: everything is in namespace vantrel; QuantizeImage takes a pixel
// layout instead of a component order, signed row strides and the indexes'
// row stride, and returns a Status; a subclass is built again against this
// header (the class's fields after root changed).
#ifndef VANTREL_QUANTIZER_OCTREE_QUANTIZER_H_
#define VANTREL_QUANTIZER_OCTREE_QUANTIZER_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "quantizer/version.h"

// What the library exports: its interface and nothing else (it is built with
// hidden visibility). A Windows build is static, so nothing needs marking.
#if defined(__GNUC__) && !defined(_WIN32)
#define VANTREL_API __attribute__((visibility("default")))
#define VANTREL_INTERNAL __attribute__((visibility("hidden")))  // a member that no caller of the library may reach
#else
#define VANTREL_API
#define VANTREL_INTERNAL
#endif

namespace vantrel {

struct RgbTriple {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

// The number of pixels of an image, 0 when it has no rows or no columns; in
// 64 bits, since width x height may pass 2^31.
inline std::uint64_t PixelCount(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
}

// The quantization error of a mapping pass. A pixel's error is the Euclidean
// distance between its color and the palette color that replaces it; the
// maximum is kept as the largest squared distance, whose square root it is.
struct VANTREL_API ErrorStatistics {
  std::uint32_t largestSquareSum = 0;
  double errorSum = 0.0;  // the errors added one at a time, in pixel order

  void Add(const RgbTriple& pixel, const RgbTriple& paletteColor);
  double MaximumError() const { return std::sqrt(static_cast<double>(largestSquareSum)); }
  // The sum divided by pixels, the image's whole size however many were added.
  double AverageError(double pixels) const { return errorSum / pixels; }
  double AverageError(std::int32_t width, std::int32_t height) const {
    return AverageError(static_cast<double>(PixelCount(width, height)));
  }
};

// The layout of a pixel in memory: three bytes in the order named, or four
// whose fourth (alpha or padding) is ignored.
enum class PixelLayout : std::int32_t { kRgb, kBgr, kRgba, kBgra, kRgbx, kBgrx };

// What a call gave: kOk, or why it did nothing.
enum class Status : std::int32_t { kOk, kBadArgument, kOutOfMemory };

// The text of a status, for a message: static, never null.
VANTREL_API const char* StatusMessage(Status status);

// An image in memory: height rows of width pixels, row y starting at
// pixels + y * rowStride.
struct ImageView {
  const std::uint8_t* pixels = nullptr;  // the first pixel of row 0
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::ptrdiff_t rowStride = 0;  // at least the bytes of a row in size; negative when row 1 lies below row 0
  PixelLayout layout = PixelLayout::kRgb;
};

// The palette that QuantizeImage chose.
struct QuantizedPalette {
  std::int16_t colorCount = 0;  // entries in use: 0 for an image without pixels, else 1 to maxColors
  RgbTriple colors[256] = {};   // the color of index i; black from colorCount on
};

// Quantizes a whole image in one call: the octree of at most maxColors (1 to
// 256) leaves built from every pixel in row order, numbered into palette
// and, when indexes or statistics is not null, every pixel mapped to its
// index. The index of pixel (x, y) goes to indexes[y * indexRowStride + x]
// (a signed stride of at least width in size); statistics gets the errors
// of all pixels. An image of width or height 0 has no colors.
//
// kBadArgument for maxColors out of range, a negative width or height, an
// unknown layout, a row stride smaller than a row, no pixels or an index
// stride smaller than width for an image with pixels; kOutOfMemory when
// memory ran out. On either, palette, indexes and statistics are left as
// they were.
//
// Safe from any thread: each call keeps its palette in a table of its own,
// never in colorTable, so calls on several threads at once run in parallel
// and each gives the result it gives alone.
VANTREL_API Status QuantizeImage(const ImageView& image, int maxColors, QuantizedPalette& palette,
                                 std::uint8_t* indexes = nullptr, std::ptrdiff_t indexRowStride = 0,
                                 ErrorStatistics* statistics = nullptr);

// The octree itself, for pixels from sources of the caller's: an abstract
// class whose subclass supplies four hooks.

// The palette: one table for the whole process, shared by every quantizer
// object that was not given a table of its own. Every construction of such a
// quantizer clears it and every AssignPaletteIndices writes it, so with
// several quantizers in one process only the palette assigned last is here,
// and neither constructing nor running them is safe from two threads at
// once. Entry i is the color of palette index i.
extern VANTREL_API RgbTriple colorTable[256];

struct OctreeNode {
  std::int16_t level;
  std::int16_t isLeaf;
  std::int16_t inReducibleList;
  // 64-bit so that a node through which billions of pixels pass keeps the
  // true average.
  std::uint64_t pixelCount;
  std::uint64_t redSum;
  std::uint64_t greenSum;
  std::uint64_t blueSum;
  std::int16_t paletteIndex;
  std::int16_t childCount;
  OctreeNode* children[8];
  OctreeNode* nextReducible;  // toward the tail of the level's list
  OctreeNode* prevReducible;  // toward the head; null at the head
};

// The tables of the row passes, defined in quantizer/row_tables.h, which is
// not installed; they come from calloc and go back to free.
struct RowPassTables;
struct RowPassTablesDeleter {
  void operator()(RowPassTables* tables) const;
};

// Why a build pass returned 0.
enum class BuildFailure { kNone, kOutOfMemory, kReadFailed };

// The order of a pixel's three bytes in the rows given to the row passes:
// blue, green, red as BMP stores them, or red, green, blue as PPM and most
// images in memory hold them.
enum class ComponentOrder { kBlueGreenRed, kRedGreenBlue };

// The pixels of an image for BuildOctreeFromRows, in row order, three bytes a
// pixel in the pass's ComponentOrder. A row may come whole or in consecutive
// pieces.
class RowSource {
 public:
  // The next pixels of the current row, of which rowLeft (at least 1) are
  // still to come: sets count to how many follow at the result (1 to
  // rowLeft), valid until the next call. Null when they cannot be had; the
  // pass then stops, as after a failed ReadPixel.
  virtual const std::uint8_t* NextPixels(std::size_t rowLeft, std::size_t& count) = 0;

 protected:
  ~RowSource() = default;
};

// Constructing a quantizer clears colorTable, which is not safe while another
// thread uses a quantizer, unless it is given a palette table of its own.
class VANTREL_API OctreeQuantizer {
 public:
  OctreeQuantizer();
  OctreeQuantizer(const OctreeQuantizer&) = delete;
  OctreeQuantizer& operator=(const OctreeQuantizer&) = delete;

  // Creates the root and inserts every pixel in row order, reducing the tree
  // whenever it holds more than maxColors leaves. 1 on success; on 0,
  // LastBuildFailure() tells why. After exhausted memory no tree is left.
  std::int16_t BuildOctree();
  BuildFailure LastBuildFailure() const { return buildFailure; }

  // Frees node and everything below it, lowering leafCount by the leaves
  // freed. The pointer that led to node is the caller's to clear.
  void DeleteSubtree(OctreeNode* node);

  // Adds pixel to every node from node down to its effective leaf, creating
  // missing nodes. 1 when added; 0 when a node could not be allocated.
  std::int16_t InsertColor(OctreeNode* node, const RgbTriple& pixel);

  // Child slot of pixel at node: bit (7 - level) of red, green, blue.
  // Requires: node->level <= 7.
  static std::int16_t ChildIndex(const OctreeNode* node, const RgbTriple& pixel);

  // Takes the least-used node of the deepest non-empty list above leafDepth
  // off its list. Requires: leafCount >= 2.
  OctreeNode* SelectReducibleNode();

  // Merges the children of the selected node into it. Requires: leafCount >= 2.
  void ReduceTree();

  // Numbers the effective leaves below node depth-first by child slot, writing
  // their average colors to the palette table (colorTable unless the
  // quantizer has its own) from counter upwards.
  void AssignPaletteIndices(OctreeNode* node, std::int16_t& counter);

  // Truncating average. Requires: node->pixelCount >= 1.
  static RgbTriple AverageColor(const OctreeNode* node);

  // Palette index of the effective leaf on pixel's path. A color that was
  // never inserted takes the lowest occupied slot wherever its own is empty.
  // Requires: AssignPaletteIndices has run on a tree with at least one pixel.
  std::int16_t FindColorIndex(const OctreeNode* node, const RgbTriple& pixel) const;

  // The node owns a palette entry: a leaf, or at leafDepth.
  bool IsEffectiveLeaf(const OctreeNode* node) const;

  // The row passes: BuildOctree and the lookup with its error statistics, a
  // run of pixels at a time. They give exactly the tree, counts, sums, lists,
  // leaf depth, node allocations (in the same order), indexes and statistics
  // of BuildOctree, FindColorIndex and ErrorStatistics::Add, only faster.
  // Their tables belong to this object: the first row pass allocates them,
  // the destructor frees them.

  // BuildOctree over rows from rows. Result and LastBuildFailure() as
  // BuildOctree; exhausted memory also covers the pass's tables.
  std::int16_t BuildOctreeFromRows(RowSource& rows, ComponentOrder order);

  // After AssignPaletteIndices on the finished tree with at least one pixel,
  // while the palette table holds this tree's palette: prepares MapPixels for pixels
  // in order. 0 when its tables cannot be allocated. Valid until the tree
  // changes or the next PrepareIndexLookup of this object.
  std::int16_t PrepareIndexLookup(ComponentOrder order);

  // indexes[i] = FindColorIndex(root, pixel i) for count pixels given in the
  // prepared order, and each pixel's error against the palette as prepared
  // added to statistics, in pixel order. A row may be mapped in consecutive
  // pieces. Requires: PrepareIndexLookup.
  void MapPixels(const std::uint8_t* pixels, std::size_t count, std::uint8_t* indexes, ErrorStatistics& statistics);

 protected:
  // A quantizer whose palette table is table, not colorTable: it clears
  // table, and its passes write and read the palette there, never touching
  // colorTable, so that quantizers with tables of their own may be made and
  // run on several threads at once. table must outlive the quantizer.
  explicit OctreeQuantizer(RgbTriple (&table)[256]);

  // Where AssignPaletteIndices writes the palette: colorTable or the table
  // given at construction.
  const RgbTriple* PaletteTable() const { return paletteTable; }

  // Hooks, in this slot order. 1 = pixel (x, y) delivered; 0 = the pass stops.
  virtual std::int16_t ReadPixel(std::int32_t x, std::int32_t y, RgbTriple& pixel) = 0;
  // 1 = index accepted; 0 = a completed row could not be written.
  virtual std::int16_t WritePixel(std::int32_t x, std::int32_t y, std::uint8_t index) = 0;
  virtual std::int16_t MapColors() = 0;
  virtual void InitPalette() = 0;

  // Not virtual: nothing is deleted through a base pointer. The tree is
  // released by an explicit DeleteSubtree(root), not by destruction; this
  // frees the tables of the row passes.
  ~OctreeQuantizer();

  // Every node comes from here: a failed allocation is a null result.
  OctreeNode* NewNode(std::int16_t level, std::int16_t isLeaf);

  std::int16_t leafDepth;  // never grows: reductions only move it toward the root
  std::int16_t leafCount;  // nodes with isLeaf 1, equal to the effective leaves
  OctreeNode* reducibleLists[8];
  std::int32_t height;
  std::int32_t width;
  std::int16_t maxColors;
  OctreeNode* root;  // freed by DeleteSubtree(root) in the clean-up

 private:
  RgbTriple* paletteTable;

  VANTREL_INTERNAL std::int16_t StartBuild();
  // Makes the row tables unless they are there; false when they cannot be had.
  VANTREL_INTERNAL bool AllocateRowTables();
  VANTREL_INTERNAL std::int16_t InsertRowPixels(const std::uint8_t* pixels, std::size_t count, ComponentOrder order);
  VANTREL_INTERNAL void FlushPendingPaths();

  BuildFailure buildFailure = BuildFailure::kNone;
  std::unique_ptr<RowPassTables, RowPassTablesDeleter> rowTables;
};

}  // namespace vantrel

#endif  // VANTREL_QUANTIZER_OCTREE_QUANTIZER_H_
