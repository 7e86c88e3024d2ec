/*
 * Manages sorted free ranges in a vector inside the arena, and looks up values in sorted arrays.
 * Allocation cuts from the front of the first range that fits; freeing finds the place by address
 * and merges with the neighbours that touch it.
 */
#include "nn/core/containers.h"

namespace zephyl::nn {
namespace {

constexpr uint32_t kRangeAlignment = 4;

uint64_t endOf(QenN_Range range) { return uint64_t{range.start} + range.size; }

}  // namespace

bool QenN_RangeList_Init(QenN_Net& net, QenN_RangeList& list, uint32_t start, uint32_t size) {
  if (!QenN_Vector_Init(net, list, 2)) return false;
  detail::insertAt(net, list, 0, QenN_Range{start, size});
  return true;
}

uint32_t QenN_RangeList_Alloc(QenN_Net& net, QenN_RangeList& list, uint32_t bytes) {
  const uint64_t need = alignUp<uint64_t>(bytes, kRangeAlignment);
  const std::span<QenN_Range> ranges = net.items(list);
  for (uint32_t i = 0; i < ranges.size(); ++i) {
    QenN_Range& range = ranges[i];
    if (range.size < need) continue;
    // Copied first, because erasing an emptied range moves the next one into the place that the
    // reference names.
    const uint32_t start = range.start;
    range.start += static_cast<uint32_t>(need);
    range.size -= static_cast<uint32_t>(need);
    if (range.size == 0) QenN_Vector_Erase(net, list, i);
    return start;
  }
  return 0;
}

void QenN_RangeList_Free(QenN_Net& net, QenN_RangeList& list, uint32_t start, uint32_t bytes) {
  const QenN_Range freed{start, alignUp(bytes, kRangeAlignment)};
  if (freed.size == 0) return;

  const std::span<QenN_Range> ranges = net.items(list);
  uint32_t position = 0;
  while (position < ranges.size() && ranges[position].start < start) ++position;
  QenN_Range* before = position > 0 ? &ranges[position - 1] : nullptr;
  QenN_Range* after = position < ranges.size() ? &ranges[position] : nullptr;
  if (before != nullptr && endOf(*before) > start) return;
  if (after != nullptr && endOf(freed) > after->start) return;

  const bool joinsAfter = after != nullptr && endOf(freed) == after->start;
  // Freeing 18 bytes at 120 between {100, 20} and {140, 60} rounds to 20, closes the gap and
  // leaves {100, 100}.
  if (before != nullptr && endOf(*before) == start) {
    before->size += freed.size;
    if (joinsAfter) {
      before->size += after->size;
      QenN_Vector_Erase(net, list, position);
    }
  } else if (joinsAfter) {
    *after = {start, after->size + freed.size};
  } else if (detail::makeRoomForOne(net, list)) {
    // Making room may move the array, which leaves before and after stale, so the place is given
    // by index. With the arena full, the range goes unlisted.
    detail::insertAt(net, list, position, freed);
  }
}

void QenN_RangeList_Release(QenN_Net& net, QenN_RangeList& list) { QenN_Vector_Free(net, list); }

uint32_t QenN_BinarySearchU32(const uint32_t* sorted, int32_t count, uint32_t value) {
  if (count < 1) return kNotFound;
  const uint32_t* found = std::lower_bound(sorted, sorted + count, value);
  // The end test comes first, since found may point behind the last element. In {2, 5, 9}, 5 gives
  // 1, while 6 lands on 9 and is not found.
  if (found == sorted + count || *found != value) return kNotFound;
  return static_cast<uint32_t>(found - sorted);
}

}  // namespace zephyl::nn
