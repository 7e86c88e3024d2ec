/*
 * Cleans, turns and resizes byte label maps. Region removal gives touching pixels of one class
 * provisional labels in a raster pass, merges labels that turn out to meet through a union-find,
 * sums areas at the roots and overwrites small regions in a second raster pass. The mask is edited
 * in place, while the label table keeps the regions as first found. Turning and resizing instead
 * pull pixels from a source into a separate destination.
 */
#include "runners/sky_regions.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <numeric>

#include "platform/base_memory.h"

namespace zephyl {
namespace {

constexpr uint8_t kUnclassified = 255;

// Union-find over labels; the root of a set is its smallest label. Its table comes from the
// caller's memory manager, one entry for each pixel that may start a label and one for label 0.
class Labels {
 public:
  Labels(void* manager, size_t pixels) : parent_(manager, pixels + 1) {
    if (parent_) parent_[0] = 0;  // label 0 is no region
  }
  explicit operator bool() const { return static_cast<bool>(parent_); }

  int add() {
    parent_[size_] = static_cast<int>(size_);
    return static_cast<int>(size_++);
  }
  // Path halving points a visited label at its grandparent on the way up: with 5 under 3 under 1,
  // root(5) links 5 straight to 1.
  int root(int label) {
    while (parent_[label] != label) label = parent_[label] = parent_[parent_[label]];
    return label;
  }
  void join(int a, int b) {
    a = root(a);
    b = root(b);
    // Linking the larger root under the smaller keeps a parent at or below its child, so no cycle
    // can form.
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }
  size_t size() const { return size_; }

 private:
  ManagedArray<int> parent_;
  size_t size_ = 1;
};

}  // namespace

int skyQuarterTurns(uint16_t code) {
  switch (code) {
    case 0:
      return 0;
    case 1:
    case 90:
      return 1;
    case 3:
    case 180:
      return 2;
    case 2:
    case 270:
      return 3;
    default:
      return -1;
  }
}

// The turn count is taken modulo 4, so the -1 of an unknown code would act as three quarters;
// callers must refuse it first. The buffers must not overlap.
void turnSquare(const uint8_t* src, uint8_t* dst, int side, int channels, int quarters) {
  const auto at = [&](int y, int x) {
    return src + (static_cast<ptrdiff_t>(y) * side + x) * channels;
  };
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) {
      const uint8_t* from = nullptr;
      switch (quarters & 3) {
        case 0:
          from = at(i, j);
          break;
        case 1:
          from = at(side - 1 - j, i);  // clockwise
          break;
        case 2:
          from = at(side - 1 - i, side - 1 - j);
          break;
        default:
          from = at(j, side - 1 - i);  // counter-clockwise
          break;
      }
      std::memcpy(dst + (static_cast<ptrdiff_t>(i) * side + j) * channels, from, channels);
    }
  }
}

Status Terravu_RemoveSmallRegions(void* manager, uint8_t* mask, int width, int height,
                                  int minimumArea, int classes) {
  const size_t count = static_cast<size_t>(width) * height;
  // The tables come first, so that a shortage leaves the mask as it was.
  ManagedArray<int32_t> label(manager, count);
  Labels labels(manager, count);
  ManagedArray<int32_t> area(manager, count + 1);
  if (!label || !labels || !area) return kOutOfMemory;
  std::fill_n(label.data(), count, 0);
  // Value 0 and the last class become one value so that they form joint regions; the final pass
  // turns it back into 0.
  for (size_t p = 0; p < count; ++p) {
    if (mask[p] == 0) mask[p] = static_cast<uint8_t>(classes);
  }

  // One pass labels every class at once: neighbours join only when they hold the same class.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t p = static_cast<size_t>(y) * width + x;
      const uint8_t value = mask[p];
      if (value == kUnclassified || value < 1 || value > classes) continue;
      int own = 0;
      const auto meet = [&](int ny, int nx) {
        if (ny < 0 || nx < 0 || nx >= width) return;
        const size_t q = static_cast<size_t>(ny) * width + nx;
        if (mask[q] != value || label[q] == 0) return;
        if (own == 0) {
          own = label[q];
        } else {
          labels.join(own, label[q]);
        }
      };
      // These four neighbours are already labelled; the other four meet this pixel in their own
      // turn, which completes 8-connectivity.
      meet(y, x - 1);
      meet(y - 1, x - 1);
      meet(y - 1, x);
      meet(y - 1, x + 1);
      label[p] = own != 0 ? own : labels.add();
    }
  }
  std::fill_n(area.data(), labels.size(), 0);
  for (size_t p = 0; p < count; ++p) {
    if (label[p] != 0) ++area[labels.root(label[p])];
  }

  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t p = static_cast<size_t>(y) * width + x;
      if (mask[p] == classes) mask[p] = 0;
      const int region = label[p] != 0 ? labels.root(label[p]) : 0;
      // Entry 0 of the areas stays zero, so unclassified pixels fall through for a positive
      // minimum. With a minimum of 140, a region of 140 stays and one of 139 goes.
      if (area[region] >= minimumArea) continue;
      if (y > 0) {
        // The pixel above is already final, so its value runs down through a small region row by
        // row.
        mask[p] = mask[p - width];
      } else if (x > 0) {
        mask[p] = mask[p - 1];
      } else if (width > 1) {
        // This neighbour has not been visited yet, so it may still hold the last class where 0 is
        // due.
        mask[p] = mask[1] == classes ? 0 : mask[1];  // the corner takes its right-hand neighbour
      }
    }
  }
  return kOk;
}

Status Terravu_ResizeNearest(void* manager, const uint8_t* src, int srcPitch, int srcWidth,
                             int srcHeight, uint8_t* dst, int dstPitch, int dstWidth, int dstHeight,
                             int channels) {
  ManagedArray<int64_t> columns(manager, static_cast<size_t>(dstWidth));
  if (!columns) return kOutOfMemory;
  const auto nearest = [](int64_t from, int64_t to, int64_t index) {
    // Enlarging 384 to 768, index 1 gives 1151 / 1536 = 0 and index 2 gives 1919 / 1536 = 1.
    int64_t at = (2 * from * index + std::min(from, to) - 1) / (2 * to);
    return at >= from ? at - 1 : at;
  };
  for (int j = 0; j < dstWidth; ++j) columns[j] = nearest(srcWidth, dstWidth, j) * channels;
  for (int i = 0; i < dstHeight; ++i) {
    const uint8_t* row = src + nearest(srcHeight, dstHeight, i) * srcPitch;
    uint8_t* out = dst + static_cast<ptrdiff_t>(i) * dstPitch;
    for (int j = 0; j < dstWidth; ++j) {
      std::memcpy(out + static_cast<ptrdiff_t>(j) * channels, row + columns[j], channels);
    }
  }
  return kOk;
}

}  // namespace zephyl
