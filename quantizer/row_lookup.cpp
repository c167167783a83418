// SPDX-License-Identifier: MIT
// The lookup by rows: FindColorIndex and ErrorStatistics::Add for runs of
// pixels, from a table of every key or a memo of the keys met (see
// RowPassTables), the loops of row_loops.h doing the work.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "quantizer/octree_quantizer.h"
#include "quantizer/octree_rules.h"
#include "quantizer/octree_testing.h"
#include "quantizer/row_loops.h"
#include "quantizer/row_tables.h"

namespace vantrel {

namespace {

// What the lookup gives for a key: the palette index in the low byte, and
// the palette color above it, its bytes in the order of the pixel's.
std::uint32_t EntryFor(const RgbTriple* palette, std::int16_t paletteIndex, ComponentOrder order) {
  const auto index = static_cast<std::uint8_t>(paletteIndex);
  const RgbTriple& c = palette[index];
  const ByteOrdered color(order, c.red, c.green, c.blue);
  return std::uint32_t{index} | color.byte[0] << 8 | color.byte[1] << 16 | color.byte[2] << 24;
}

std::uint32_t EntryOf(const RowPassTables& t, const OctreeNode& node) {
  return t.paletteEntries[static_cast<std::uint8_t>(node.paletteIndex)];
}

// The table's key bits of a path, per component, as the tree walks them.
struct PathBits {
  std::uint32_t red, green, blue;
  PathBits Below(int slot) const {
    const auto bit = [slot](int of) { return static_cast<std::uint32_t>(slot >> of) & 1; };
    return PathBits{red << 1 | bit(2), green << 1 | bit(1), blue << 1 | bit(0)};
  }
};

// Writes entry into every table entry whose key lies below a node at level
// with the key bits of its path so far.
void FillBox(RowPassTables& t, const KeyForm& form, ComponentOrder order, int level, const PathBits& path,
             std::uint32_t entry) {
  const int freeBits = form.depth - level;
  const ByteOrdered bytes(order, path.red, path.green, path.blue);
  // Byte 0 varies fastest: its keys are one run.
  const std::uint32_t span = 1u << freeBits;
  for (std::uint32_t h = bytes.byte[2] << freeBits; h < (bytes.byte[2] + 1) << freeBits; ++h)
    for (std::uint32_t g = bytes.byte[1] << freeBits; g < (bytes.byte[1] + 1) << freeBits; ++g)
      std::fill_n(t.lookupTable + form.OfBytes(bytes.byte[0] << freeBits, g, h), span, entry);
}

// Fills the table entries of every key below node as FindColorIndex walks
// them, ChildOnPath choosing the child at each level; so every key gets its
// entry here, also one the build never saw.
void FillKeys(RowPassTables& t, const KeyForm& form, ComponentOrder order, const OctreeNode& node,
              std::int16_t leafDepth, const PathBits& path) {
  if (IsEffectiveLeafAt(node, leafDepth) || node.level >= form.depth) {
    FillBox(t, form, order, node.level, path, EntryOf(t, node));
    return;
  }
  const OctreeNode* next[8];
  ChildrenOnPath(node, next);
  if (node.level == form.depth - 1) {  // eight keys, one for each slot: most entries are written here
    const std::uint32_t base = form.OfBytes(ByteOrdered(order, path.red << 1, path.green << 1, path.blue << 1));
    for (int slot = 0; slot < 8; ++slot) {
      const ByteOrdered bits(order, static_cast<std::uint32_t>(slot >> 2), static_cast<std::uint32_t>(slot >> 1) & 1,
                             static_cast<std::uint32_t>(slot) & 1);
      t.lookupTable[base + form.OfBytes(bits)] = EntryOf(t, *next[slot]);
    }
    return;
  }
  for (int slot = 0; slot < 8; ++slot) FillKeys(t, form, order, *next[slot], leafDepth, path.Below(slot));
}

// Fills the square roots up to and including sum, a block at a time.
void FillSquareRoots(RowPassTables& t, int sum) {
  const int end = std::min(RowPassTables::kLargestSquareSum + 1, (sum / 4096 + 1) * 4096);
  for (int i = t.squareRootsFilled; i < end; ++i) t.squareRoots[i] = std::sqrt(static_cast<double>(i));
  t.squareRootsFilled = std::max(t.squareRootsFilled, end);
}

MapTables MapTablesOf(const RowPassTables& t) {
  return MapTables{KeyForm{t.mapDepth}, t.lookupTable, t.lookupMemo,       t.memoBits,
                   &t.squares[0][0],    t.squareRoots, t.squareRootsFilled};
}

// One past the largest palette index of the effective leaves below node.
int PaletteEnd(const OctreeNode* node, std::int16_t leafDepth) {
  if (node == nullptr) return 0;
  if (IsEffectiveLeafAt(*node, leafDepth)) return static_cast<std::uint8_t>(node->paletteIndex) + 1;
  int end = 0;
  for (const OctreeNode* child : node->children) end = std::max(end, PaletteEnd(child, leafDepth));
  return end;
}

// The squared differences for loops that read them: (v - c)^2 at [i][256 b +
// v] for palette entry i, the component c of its byte b of a pixel and every
// byte value v, so that a pixel's squared distance is three loads.
void FillSquares(RowPassTables& t, int entries) {
  for (int i = 0; i < entries; ++i)
    for (int b = 0; b < 3; ++b) {
      const int c = static_cast<int>((t.paletteEntries[i] >> (8 * (b + 1))) & 0xFF);
      for (int v = 0; v < 256; ++v)
        t.squares[i][256 * b + v] = static_cast<std::uint16_t>(SquaredDistance(v - c, 0, 0));
    }
}

// Maps one run of pixels and adds their errors in order. The maximum is kept
// as the largest squared distance; every sum up to it has its root, so only
// a new largest one may need more of the table. A key not yet in the memo
// takes FindColorIndex itself and is remembered.
void MapRun(const OctreeQuantizer& quantizer, const OctreeNode* root, RowPassTables& t, const std::uint8_t* p,
            std::size_t count, std::uint8_t* indexes, ErrorStatistics& statistics) {
  int largest = static_cast<int>(statistics.largestSquareSum);
  double errors = statistics.errorSum;
  if (largest >= t.squareRootsFilled) FillSquareRoots(t, largest);
  const MapLoop loop = t.mapMemo ? t.mapLoops->mapMemo : t.mapLoops->mapTable;
  for (std::size_t x = 0; x < count;) {
    const MapStop stop = loop(MapTablesOf(t), p, x, count, indexes, largest, errors);
    x = stop.x;
    if (x == count) break;
    if (stop.unknownKey) {
      const std::uint32_t pixel = LoadPixel(p + 3 * x);
      const std::uint32_t key = KeyForm{t.mapDepth}.MemoKeyOf(pixel);
      const std::int16_t index = quantizer.FindColorIndex(root, TripleOf(pixel, t.mapOrder));
      t.lookupMemo[HashBits(key, t.memoBits)] = MemoWord(key, t.paletteEntries[static_cast<std::uint8_t>(index)]);
    } else {
      FillSquareRoots(t, stop.sum);
    }
  }
  statistics.largestSquareSum = static_cast<std::uint32_t>(largest);
  statistics.errorSum = errors;
}

// Whether the lookup takes the memo: a table entry for every key pays when
// the image has about as many pixels, so a smaller image fills only the keys
// it meets, in a memo sized to it; and a table only reaches kTableDepth.
bool TakesMemo(int depth, std::uint64_t pixels) {
  if (depth > RowPassTables::kTableDepth) return true;
  if constexpr (kTestSeams)
    if (octreeTestSettings.lookup != RowLookup::kChosen) return octreeTestSettings.lookup == RowLookup::kMemo;
  return pixels < std::uint64_t{1} << (3 * depth);
}

// The memo's size: about four words a pixel, from 2^10 to all of it.
int MemoBitsFor(std::uint64_t pixels) {
  int bits = 10;
  while (bits < RowPassTables::kMemoBits && std::uint64_t{4} << bits < pixels) ++bits;
  return bits;
}

}  // namespace

std::int16_t OctreeQuantizer::PrepareIndexLookup(ComponentOrder order) {
  if (!AllocateRowTables()) return 0;
  RowPassTables& t = *rowTables;
  t.mapOrder = order;
  t.mapDepth = ClampedDepth(leafDepth);
  for (int i = 0; i < 256; ++i) t.paletteEntries[i] = EntryFor(paletteTable, static_cast<std::int16_t>(i), order);
  FillSquareRoots(t, 0);
  t.mapLoops = &ChooseRowLoops();
  const std::uint64_t pixels = PixelCount(width, height);
  // A tree without pixels has nothing to look up: an empty memo serves.
  t.mapMemo = root->pixelCount == 0 || TakesMemo(t.mapDepth, pixels);
  if (t.mapLoops->readsSquares) FillSquares(t, PaletteEnd(root, leafDepth));
  if (t.mapMemo) {
    t.memoBits = MemoBitsFor(pixels);
    if constexpr (kTestSeams)
      if (octreeTestSettings.record != nullptr) octreeTestSettings.record->memoBits = t.memoBits;
    // Zero from calloc until first used; then emptied, as its entries hold
    // the colors of another order or tree.
    if (t.memoUsed) std::memset(t.lookupMemo, 0, sizeof(std::uint64_t) << t.memoBits);
    t.memoUsed = true;
    return 1;
  }
  // Every key is written, so nothing needs clearing first.
  FillKeys(t, KeyForm{t.mapDepth}, order, *root, leafDepth, PathBits{0, 0, 0});
  return 1;
}

void OctreeQuantizer::MapPixels(const std::uint8_t* pixels, std::size_t count, std::uint8_t* indexes,
                                ErrorStatistics& statistics) {
  RowPassTables& t = *rowTables;
  if constexpr (kTestSeams)
    if (RowPathRecord* record = octreeTestSettings.record)
      record->mappedPixels[RowLoopsIndex(*t.mapLoops)][t.mapMemo ? 1 : 0] += count;
  MapRun(*this, root, t, pixels, count, indexes, statistics);
}

}  // namespace vantrel
