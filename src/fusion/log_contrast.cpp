/*
 * Computes the local contrast signal in one pass over a few shared buffers. The input plane is
 * replaced by its centred logarithm and smoothed into a base; the squared distance from that base
 * is smoothed in turn into a variance. Its root then scales the detail. A single table is refilled
 * by each stage, so a stage must be done with its lookups before the next one starts.
 */
#include "fusion/log_contrast.h"

#include <algorithm>
#include <cmath>

#include "fusion/pyramid_smooth.h"
#include "platform/base_memory.h"

namespace zephyl {
namespace {

constexpr int kLogUnit = 1024;
// Keeps the logarithm of 0 finite: black maps to 1024 ln(30), or 3482. The last entry is 9938, so
// all entries fit 16 bits.
constexpr int kLogBlackOffset = 30;
constexpr double kKeyLevel = 6346.242693651715;  // 1024 ln(491.52), 12 % of the 12-bit range
constexpr double kCentringBias = 512.0;
// Keeps deviations at 256 or more, since sqrt(64 * 1024) = 256. Flat areas are therefore not
// amplified without limit, and no reciprocal of 0 is looked up.
constexpr int kVarianceFloor = 64;
constexpr uint32_t kVarianceCeiling = 0x7fff;

// One table serves in turn as logarithm, root and reciprocal.
constexpr int kLogEntries = 16384;
// The largest of the three uses, and so the size of the table.
constexpr int kRootEntries = 65536;
// The highest index is the root of (32767 + 64) * 1024, which is 5798.
constexpr int kReciprocalEntries = 6000;  // above the root of the variance ceiling
constexpr int kReciprocalOne = 1 << 19;

constexpr size_t kMinPyramidScratch = 1024;  // samples
constexpr size_t kMinPixelsToCarveTable = 262'144;

size_t carvedPyramidSize(size_t pixels) { return std::max(pixels / 2, kMinPyramidScratch); }

// The work memory, carved from the caller's scratch as far as that goes and allocated otherwise.
class Workspace {
 public:
  // The scratch holds the base, the variance, the pyramid and the table in that order. For 512 x
  // 512 pixels the table starts at byte 1310720 and ends at 1572864, the size that
  // logContrastScratchSize gives. The size of the scratch is not checked here.
  Workspace(void* memory, void* scratch, int width, int height) {
    const size_t pixels = static_cast<size_t>(width) * height;
    const size_t pyramidSize = pyramidSmoothScratchSize(width, height);
    auto* planes = static_cast<int16_t*>(scratch);

    if (planes != nullptr && pyramidSize <= carvedPyramidSize(pixels)) {
      pyramid = {planes + 2 * pixels, carvedPyramidSize(pixels)};
    } else if ((ownPyramid_ = ManagedArray<int16_t>(memory, pyramidSize))) {
      pyramid = {ownPyramid_.data(), pyramidSize};
    }
    // The table starts at byte 5 * pixels, which is aligned for 32-bit entries only if the pixel
    // count is a multiple of 4.
    if (planes != nullptr && pixels >= kMinPixelsToCarveTable && pixels % alignof(int32_t) == 0) {
      table = static_cast<int32_t*>(scratch) + 5 * pixels / sizeof(int32_t);
    } else {
      ownTable_ = ManagedArray<int32_t>(memory, kRootEntries);
      table = ownTable_.data();
    }
    // This has to come last: the tests above take a non-null pointer for the caller's scratch, and
    // these two planes have no room behind them for a pyramid or a table.
    if (planes == nullptr) {
      ownPlanes_ = ManagedArray<int16_t>(memory, 2 * pixels);
      planes = ownPlanes_.data();
    }
    if (planes != nullptr) {
      base = {planes, width, height};
      variance = {planes + pixels, width, height};
    }
  }

  // A failed allocation leaves its pointer null or its span empty, so one test at the end covers
  // them all.
  bool complete() const { return base.data != nullptr && !pyramid.empty() && table != nullptr; }

  DensePlane base;
  DensePlane variance;
  std::span<int16_t> pyramid;
  int32_t* table = nullptr;

 private:
  ManagedArray<int16_t> ownPlanes_;
  ManagedArray<int16_t> ownPyramid_;
  ManagedArray<int32_t> ownTable_;
};

void takeCentredLogarithm(DensePlane image, int32_t* table) {
  for (int i = 0; i < kLogEntries; ++i) {
    table[i] = static_cast<int32_t>(std::log(static_cast<float>(i + kLogBlackOffset)) * kLogUnit);
  }
  for (int16_t& sample : image.samples()) {
    sample = static_cast<int16_t>(table[std::clamp<int>(sample, 0, kLogEntries - 1)]);
  }
  const int mean = meanOfRows(image);
  // Half way from the mean to the key, plus half an e-fold. A mean of 5000 gives 5000 + 1185 =
  // 6185, and pixels at that level become 0.
  const int centre = mean + static_cast<int>((kKeyLevel - mean) * 0.5 + kCentringBias);
  for (int16_t& sample : image.samples()) sample = static_cast<int16_t>(sample - centre);
}

void squareDetail(DensePlane image, DensePlane base, DensePlane variance) {
  for (size_t i = 0; i < image.size(); ++i) {
    // A negative difference wraps, but its unsigned square is still right: -2048 gives 4194304,
    // and 4096 after the division. Even a difference of 65535 does not overflow.
    const auto detail = static_cast<uint32_t>(image.data[i] - base.data[i]);
    variance.data[i] = static_cast<int16_t>(std::min(detail * detail / kLogUnit, kVarianceCeiling));
  }
}

// Maps each variance, raised by its floor, through the table. Returns the mean of the results.
int DRO_MapMean(DensePlane plane, const int32_t* table) {
  for (int16_t& sample : plane.samples()) {
    // Smoothed variances below 0 count as 0, so the index stays between 64 and 32831.
    sample = static_cast<int16_t>(table[std::max<int>(sample, 0) + kVarianceFloor]);
  }
  return meanOfRows(plane);
}

// Turns variances into standard deviations and returns their mean.
int takeRoots(DensePlane variance, int32_t* table) {
  for (int i = 0; i < kRootEntries; ++i) {
    // The factor brings the root back to log units: a variance of 4096 gives a deviation of 2048.
    table[i] = static_cast<int32_t>(std::sqrt(static_cast<double>(i) * kLogUnit));
  }
  return DRO_MapMean(variance, table);
}

// contrast = detail * sqrt(mean deviation) / deviation - image
void normaliseDetail(DensePlane image, DensePlane base, DensePlane deviation, int meanDeviation,
                     int32_t* table, int16_t* contrast) {
  // Overwrites the roots, which are no longer needed. Entry 0 keeps its old value and is never
  // read, as deviations start at 256.
  for (int i = 1; i < kReciprocalEntries; ++i) table[i] = kReciprocalOne / i;
  const auto gain = static_cast<int>(kLogUnit * std::sqrt(meanDeviation / double{kLogUnit}));
  for (size_t i = 0; i < image.size(); ++i) {
    // The shifts by 4 and 15 leave a factor of 1024 over the deviation. A detail of 512 with a
    // mean deviation of 1024 and a local one of 512 becomes 32768, then 1024. The second product
    // can exceed 32 bits.
    const int64_t detail = ((image.data[i] - base.data[i]) * gain) >> 4;
    contrast[i] = static_cast<int16_t>(((detail * table[deviation.data[i]]) >> 15) - image.data[i]);
  }
}

}  // namespace

// Must agree with the layout in Workspace. Small images get no room for the table, which is then
// allocated.
size_t logContrastScratchSize(int width, int height) {
  const size_t pixels = static_cast<size_t>(width) * height;
  if (pixels >= kMinPixelsToCarveTable) return 5 * pixels + kRootEntries * sizeof(int32_t);
  return (2 * pixels + carvedPyramidSize(pixels)) * sizeof(int16_t);
}

Status DRO_LogContrast(void* memory, void* scratch, int16_t* linear, int width, int height,
                       int16_t* contrast) {
  if (width < 2 || height < 2) return kBadArgument;
  const Workspace work(memory, scratch, width, height);
  if (!work.complete()) return kOutOfMemory;

  const DensePlane image{linear, width, height};
  takeCentredLogarithm(image, work.table);
  ZEPHYL_TRY(DRO_PyramidSmooth(image, work.base, work.pyramid));
  squareDetail(image, work.base, work.variance);
  // The variance is smoothed onto itself, which turns single squares into local means.
  ZEPHYL_TRY(DRO_PyramidSmooth(work.variance, work.variance, work.pyramid));
  const int meanDeviation = takeRoots(work.variance, work.table);
  normaliseDetail(image, work.base, work.variance, meanDeviation, work.table, contrast);
  return kOk;
}

}  // namespace zephyl
