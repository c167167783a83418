// SPDX-License-Identifier: MIT
// The build pass by rows: BuildOctree's tree from runs of pixels. A pixel
// whose key's path is known only adds to that key's pending sums (the loops
// of row_loops.h); a flush adds them to the nodes of the path before anything
// reads the counts, and at the end. Any other pixel goes through InsertColor
// and, when it must, ReduceTree, exactly as in BuildOctree.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "quantizer/octree_quantizer.h"
#include "quantizer/octree_rules.h"
#include "quantizer/octree_testing.h"
#include "quantizer/row_loops.h"
#include "quantizer/row_tables.h"

namespace vantrel {

namespace {

void NextGeneration(RowPassTables& t) {
  if (++t.generation == RowPassTables::kGenerations) {  // forget the old stamps
    for (BuildSlot& slot : t.slots) slot.tag = 0;
    t.generation = 1;
  }
  t.dirtySlotCount = 0;
  t.recordCount = 0;
}

// Adds the slot's pending pixels to every node from root down to where
// InsertColor stops for its key, and empties the slot.
void AddToPath(RowPassTables& t, OctreeNode* root, std::int16_t leafDepth, std::uint32_t slot) {
  const std::uint32_t record = t.slots[slot].record;
  PendingSums total{};
  for (const PendingSums& bank : t.pending[record]) {
    total.pixelCount += bank.pixelCount;
    for (int b = 0; b < 3; ++b) total.byteSums[b] += bank.byteSums[b];
  }
  if (total.pixelCount == 0) return;
  // Selected rather than indexed by the order, so that the sums stay in registers.
  const bool redFirst = RedByte(t.buildOrder) == 0;
  const std::uint64_t count = total.pixelCount, green = total.byteSums[1];
  const std::uint64_t red = redFirst ? total.byteSums[0] : total.byteSums[2];
  const std::uint64_t blue = redFirst ? total.byteSums[2] : total.byteSums[0];
  std::uint32_t path = t.recordPaths[record];
  for (OctreeNode* node = root;; node = node->children[path & 7], path >>= 3) {
    node->pixelCount += count;
    node->redSum += red;
    node->greenSum += green;
    node->blueSum += blue;
    if (StopsInsertion(*node, leafDepth)) break;
  }
  for (PendingSums& bank : t.pending[record]) bank = PendingSums{};
}

}  // namespace

void RowPassTablesDeleter::operator()(RowPassTables* tables) const {
  if constexpr (kTestSeams)
    if (octreeTestSettings.record != nullptr) ++octreeTestSettings.record->tablesFreed;
  std::free(tables);  // from calloc; the record needs no destruction
}

bool OctreeQuantizer::AllocateRowTables() {
  if (rowTables != nullptr) return true;
  // Zeroed by calloc, which leaves fresh pages untouched: see RowPassTables.
  void* memory = std::calloc(1, sizeof(RowPassTables));
  if (memory == nullptr) return false;
  rowTables.reset(new (memory) RowPassTables);
  if constexpr (kTestSeams)
    if (octreeTestSettings.record != nullptr) ++octreeTestSettings.record->tablesMade;
  return true;
}

std::int16_t OctreeQuantizer::BuildOctreeFromRows(RowSource& rows, ComponentOrder order) {
  // The tables come first: without them the pass fails as without a root.
  if (!AllocateRowTables()) {
    buildFailure = BuildFailure::kOutOfMemory;
    return 0;
  }
  if (StartBuild() == 0) return 0;
  RowPassTables& t = *rowTables;
  t.buildOrder = order;
  t.buildLoops = &ChooseRowLoops();
  NextGeneration(t);
  t.pixelsSinceFlush = 0;
  const std::size_t rowPixels = width > 0 ? static_cast<std::size_t>(width) : 0;
  for (std::int32_t y = 0; y < height && rowPixels > 0; ++y) {
    for (std::size_t rowLeft = rowPixels; rowLeft > 0;) {
      std::size_t count = 0;
      const std::uint8_t* pixels = rows.NextPixels(rowLeft, count);
      if (pixels == nullptr || count == 0) {
        FlushPendingPaths();  // the tree holds exactly the pixels read before
        buildFailure = BuildFailure::kReadFailed;
        return 0;
      }
      count = std::min(count, rowLeft);
      if (InsertRowPixels(pixels, count, order) == 0) {
        DeleteSubtree(root);  // with it the paths that the pending pixels were for
        root = nullptr;
        buildFailure = BuildFailure::kOutOfMemory;
        return 0;
      }
      rowLeft -= count;
    }
  }
  FlushPendingPaths();
  return 1;
}

std::int16_t OctreeQuantizer::InsertRowPixels(const std::uint8_t* pixels, std::size_t count, ComponentOrder order) {
  RowPassTables& t = *rowTables;
  const RowLoops& loops = *t.buildLoops;
  std::size_t i = 0;
  while (i < count) {
    // Keeps the 32-bit pending sums exact.
    if (t.pixelsSinceFlush >= kPixelsPerFlush) FlushPendingPaths();
    // No more than count - i, so it fits a 32-bit size_t too.
    const std::size_t chunkEnd =
        i + static_cast<std::size_t>(std::min<std::uint64_t>(count - i, kPixelsPerFlush - t.pixelsSinceFlush));
    const int depth = ClampedDepth(leafDepth);
    const std::size_t stop = loops.countKnown(t, pixels, i, chunkEnd, order, depth);
    if constexpr (kTestSeams)
      if (RowPathRecord* record = octreeTestSettings.record) record->countedPixels[RowLoopsIndex(loops)] += stop - i;
    t.pixelsSinceFlush += stop - i;
    i = stop;
    if (i == chunkEnd) continue;

    const std::uint32_t packed = LoadPixel(pixels + 3 * i);
    const RgbTriple pixel = TripleOf(packed, order);
    const std::uint32_t key = packed & BuildKeyMask(depth);
    const std::uint32_t slot = BuildSlotOf(key);
    // A key not met since leafDepth last changed: the reference insertion
    // walks its path, creating what is missing, and a reduction follows when
    // it must, exactly as in BuildOctree.
    ++i;
    ++t.pixelsSinceFlush;
    if (InsertColor(root, pixel) == 0) return 0;
    if (leafCount > maxColors) {
      FlushPendingPaths();  // the reduction picks by the counts of listed nodes
      const std::int16_t depthBefore = leafDepth;
      ReduceTree();
      // Every key changes its form when leafDepth falls: forget them all. A
      // reduction that keeps leafDepth leaves every known key's path whole
      // (it may end higher up now, at the merged node, and a flush walks it
      // anew), so all slots stay valid.
      if (leafDepth != depthBefore) NextGeneration(t);
      continue;
    }
    // A slot that another key holds stays with it: this key goes to its
    // alternate slot, or where that is held too, takes the walk each time,
    // which is rare (a few hundred keys live in 32,768 slots).
    const auto held = [&t](std::uint32_t at) {
      return t.slots[at].tag >> RowPassTables::kGenerationShift == t.generation;
    };
    const std::uint32_t at = !held(slot) ? slot : AlternateSlot(slot, key);
    if (held(at)) continue;
    BuildSlot& entry = t.slots[at];
    entry.tag = t.generation << RowPassTables::kGenerationShift | key;
    entry.record = t.recordCount++;
    std::uint32_t path = 0;
    for (int level = 7; level >= 0; --level) path = path << 3 | static_cast<std::uint32_t>(ChildSlot(level, pixel));
    t.recordPaths[entry.record] = path;
    for (PendingSums& bank : t.pending[entry.record]) bank = PendingSums{};
  }
  return 1;
}

void OctreeQuantizer::FlushPendingPaths() {
  RowPassTables& t = *rowTables;
  for (std::uint32_t i = 0; i < t.dirtySlotCount; ++i) {
    AddToPath(t, root, leafDepth, t.dirtySlots[i]);
    t.slots[t.dirtySlots[i]].tag &= ~RowPassTables::kDirty;
  }
  t.dirtySlotCount = 0;
  t.pixelsSinceFlush = 0;
}

}  // namespace vantrel
