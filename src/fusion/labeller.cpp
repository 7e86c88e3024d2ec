/*
 * Labels horizontal runs of one pixel value and unites touching runs through a table of parent
 * links. CCL_Label clears the context, walks the rows downward giving runs provisional labels,
 * merges linked labels into region records and, if asked, rewrites the label plane with the region
 * numbers. CCL_FillHoles runs the same labelling on the zeros of a mask, in a context of its own.
 * The numbering of labels from high to low is what lets the merge finish in a single sweep.
 */
#include "fusion/labeller.h"

#include <utility>

namespace zephyl {
namespace {

// A provisional label. Labels are handed out downward, so a parent is always the larger number.
struct RunEntry {
  int32_t parent;  // 0 for a root; after CCL_MergeRegions the final region number
  int32_t area;
  // Inclusive window coordinates, which fit only while columns and rows stay at or below 65535.
  uint16_t left, right;
  uint16_t top, bottom;
};
static_assert(sizeof(RunEntry) == 16);

// Hands out entries from capacity - 1 down to 1. With 256 entries the first label is 255, and
// after three runs next_ is 252 and used() gives 3.
class RunTable {
 public:
  RunTable(RunEntry* entries, int capacity)
      : entries_(entries), capacity_(capacity), next_(capacity - 1) {}

  int used() const { return capacity_ - 1 - next_; }

  // A new label for a run, or 0 when none is left.
  int open(int left, int right, int y) {
    // Entry 0 is never handed out, since 0 means background in the label plane and no parent in
    // the table.
    if (next_ < 1) return 0;
    const auto row = static_cast<uint16_t>(y);
    entries_[next_] = {
        0, right - left + 1, static_cast<uint16_t>(left), static_cast<uint16_t>(right), row, row};
    return next_--;
  }

  // Unites the labels above a run under the oldest of their roots, which takes the run.
  int join(std::span<const int32_t> above, int left, int right, int y) {
    // The largest root is the oldest one. It has to be known before any link changes, so the
    // search takes a pass of its own.
    int root = 0;
    for (int label : above) {
      while (entries_[label].parent != 0) label = entries_[label].parent;
      root = std::max(root, label);
    }
    // Points every entry on each path straight at the root. The exchange returns the old parent,
    // so the walk goes on until it meets 0 or the root. With roots 253 and 250 above, 250 gets
    // parent 253 and 253 stays a root.
    for (int label : above) {
      while (label != 0 && label < root) label = std::exchange(entries_[label].parent, root);
    }
    RunEntry& entry = entries_[root];
    // Only the new run is added here. The roots that were just linked keep their own areas and
    // boxes until CCL_MergeRegions adds them up.
    entry.area += right - left + 1;
    entry.left = std::min(entry.left, static_cast<uint16_t>(left));
    entry.right = std::max(entry.right, static_cast<uint16_t>(right));
    // Rows come in downward order, so y is the lowest row so far and the top needs no update.
    entry.bottom = static_cast<uint16_t>(y);
    return root;
  }

 private:
  RunEntry* entries_;
  int capacity_;
  int next_;
};

// The first label of each stretch of labelled pixels in columns first..last.
std::span<const int32_t> collectLabels(const uint16_t* labels, int first, int last, int32_t* list) {
  // Neighbouring labelled pixels belong to one run and share its label, so one entry per stretch
  // is enough. Column `first` counts as a start even if its run begins further left.
  size_t count = 0;
  for (int x = first; x <= last; ++x) {
    if (labels[x] != 0 && (x == first || labels[x - 1] == 0)) list[count++] = labels[x];
  }
  return {list, count};
}

void labelRuns(CCL_Context& context, const uint8_t* image, int reach, uint8_t value,
               RunTable& table, int32_t* neighbours) {
  const int width = context.w;
  for (int y = 0; y < context.h; ++y) {
    const uint8_t* pixels =
        image + static_cast<ptrdiff_t>(context.y0 + y) * context.pitch + context.x0;
    uint16_t* labels = context.labels.data() + static_cast<size_t>(y) * width;
    // Goes from right to left, which together with the falling labels gives the documented order
    // of regions.
    for (int right = width - 1; right >= 0; --right) {
      if (pixels[right] != value) continue;
      int left = right;
      while (left > 0 && pixels[left - 1] == value) --left;

      std::span<const int32_t> above;
      if (y > 0) {
        // A run in columns 5..8 looks at 5..8 above with reach 0 and at 4..9 with reach 1, cut to
        // the window.
        above = collectLabels(labels - width, std::max(left - reach, 0),
                              std::min(right + reach, width - 1), neighbours);
      }
      // With the table full, open gives 0 and the run is stored as background, so runs below it do
      // not see it either.
      const int label =
          above.empty() ? table.open(left, right, y) : table.join(above, left, right, y);
      std::fill(labels + left, labels + right + 1, static_cast<uint16_t>(label));
      right = left;
    }
  }
}

// The two labelling passes; the burst library knows them by these names. A run joins the labelled
// runs above that it touches, or also those touching its ends diagonally.
void HelvarLabelRuns4(CCL_Context& context, const uint8_t* image, uint8_t value, RunTable& table,
                      int32_t* neighbours) {
  labelRuns(context, image, 0, value, table, neighbours);
}

void HelvarLabelRuns8(CCL_Context& context, const uint8_t* image, uint8_t value, RunTable& table,
                      int32_t* neighbours) {
  labelRuns(context, image, 1, value, table, neighbours);
}

// Turns the used labels, oldest first, into region records. Returns the number of regions.
int CCL_MergeRegions(CCL_Region* regions, RunEntry* table, int lastEntry, int used) {
  int count = 0;
  // Goes from the oldest label to the newest. A parent has the larger number, so it already holds
  // its region number when its children are reached.
  for (int label = lastEntry; label > lastEntry - used; --label) {
    RunEntry& entry = table[label];
    if (entry.parent == 0) {
      regions[count] = {entry.area, count, entry.left, entry.top, entry.right, entry.bottom};
      // The record gets the index before the increment and the label the number after it, hence
      // pixels carry id + 1.
      entry.parent = ++count;
      continue;
    }
    // One step is enough for a chain of any length. If 255 and 252 are roots and 253 points to
    // 255, then 255 and 253 become region 1 and 252 region 2.
    entry.parent = table[entry.parent].parent;
    CCL_Region& region = regions[entry.parent - 1];
    region.area += entry.area;
    region.left = std::min<int>(region.left, entry.left);
    region.top = std::min<int>(region.top, entry.top);
    region.right = std::max<int>(region.right, entry.right);
    region.bottom = std::max<int>(region.bottom, entry.bottom);
  }
  return count;
}

// The burst library's name for the merge of equivalent labels into regions.
int HelvarMergeLabels(CCL_Region* regions, RunEntry* table, int lastEntry, int used) {
  return CCL_MergeRegions(regions, table, lastEntry, used);
}

}  // namespace

Status CCL_Init(void* memory, CCL_Context* context, int x0, int y0, int w, int h, int pitch,
                int rows, int max) {
  *context = {.regions = ManagedArray<CCL_Region>(memory, max),
              .labels = ManagedArray<uint16_t>(memory, static_cast<size_t>(w) * h),
              .x0 = x0,
              .y0 = y0,
              .w = w,
              .h = h,
              .pitch = pitch,
              .rows = rows,
              .max = max};
  // One of the two arrays may have been obtained, so both are released.
  if (!context->regions || !context->labels) {
    CCL_Free(memory, context);
    return kOutOfMemory;
  }
  std::ranges::fill(context->regions.span(), CCL_Region{});
  return kOk;
}

void CCL_Free(void* /*memory*/, CCL_Context* context) {
  context->labels = {};
  context->regions = {};
}

int CCL_Label(void* memory, CCL_Context* context, const uint8_t* image, int connectivity,
              uint8_t value, bool relabel) {
  const std::span labels = context->labels.span();
  std::ranges::fill(context->regions.span(), CCL_Region{});
  // Labelling writes only pixels that match the value. Labels left from an earlier call would be
  // taken for runs above and followed into the new table.
  std::ranges::fill(labels, 0);

  const ManagedArray<int32_t> neighbours(memory, context->w);
  if (!neighbours) return context->count = kNoNeighbourList;
  const ManagedArray<RunEntry> entries(memory, context->max);
  if (!entries) return context->count = kNoRunTable;

  RunTable table(entries.data(), context->max);
  (connectivity == 4 ? HelvarLabelRuns4 : HelvarLabelRuns8)(*context, image, value, table,
                                                            neighbours.data());
  context->count =
      HelvarMergeLabels(context->regions.data(), entries.data(), context->max - 1, table.used());
  // Must happen while the run table is alive, as it alone links provisional labels to regions.
  if (relabel) {
    for (uint16_t& label : labels) {
      if (label != 0) label = static_cast<uint16_t>(entries[label].parent);
    }
  }
  return context->count;
}

Status CCL_FillHoles(void* memory, const CCL_Context* context, uint8_t* mask, int limit) {
  if (context == nullptr) return kBadArgument;
  const int width = context->w;
  const int height = context->h;

  // A local context keeps the caller's records and labels intact; only the width and height are
  // taken from the caller.
  CCL_Context holes;
  if (CCL_Init(memory, &holes, 0, 0, width, height, width, height, kMaxRegions) != kOk ||
      CCL_Label(memory, &holes, mask, 4, 0, true) < 0) {
    return kOutOfMemory;
  }
  for (const CCL_Region& hole : regionsOf(holes)) {
    // With a limit of 20, a hole of 20 pixels is filled and one of 21 stays.
    if (hole.area > limit) continue;
    forEachPixelOf(holes, hole,
                   [&](int x, int y) { mask[static_cast<size_t>(y) * width + x] = 255; });
  }
  return kOk;
}

}  // namespace zephyl
