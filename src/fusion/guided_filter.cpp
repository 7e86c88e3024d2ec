/*
 * Approximates an input plane by a line in the guide's samples within each square window, then
 * averages the slopes and offsets of the windows around every pixel. A GuidedFilterJob describes
 * the planes, and a Band carries it out with two chained sliding windows, the second drawing its
 * rows from fits on the first. Finished rows of mean coefficients go to a sink, which stores them
 * or applies them. Slopes travel as Q10 and offsets as Q4. Bands share only the read-only job and
 * the sink, so they can run on separate threads.
 */
#include "fusion/guided_filter.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "imgcore/error.h"
#include "imgcore/numeric.h"
#include "imgcore/thread.h"
#include "platform/base_memory.h"

namespace zephyl {
namespace {

// At radius 90 the window has 181 * 181 = 32761 samples. Squares of 8-bit samples then sum to at
// most 2130284025, which still fits a signed 32-bit integer; radius 91 would not.
constexpr int kMaxRadius = 90;
constexpr int kMaxSlope = 32;
// In Q4 this is 65536, and 32761 times that is 2147024896, just inside 32 signed bits. Raising the
// limit or the radius would overflow the window sums.
constexpr int kMaxOffset = 4096;
constexpr int kSlopeOne = 1024;
constexpr int kOffsetOne = 16;
// An 8-bit input cannot reach this mean, so the upper pass-through applies only to wider samples.
constexpr int kPassThroughLevel = 2 * 255;
constexpr int kBandCount = 4;

// Sums wrap, so a window's sum is right whenever it fits, whatever the column sums did on the way.
using Sum = uint32_t;

template <class Sample>
void loadSamples(const void* row, int step, int width, int32_t* out) {
  const auto* samples = static_cast<const Sample*>(row);
  if (step == 1) {
    std::copy_n(samples, width, out);
    return;
  }
  // The step counts samples, while the channel's pitch counts bytes.
  for (int x = 0; x < width; ++x) out[x] = samples[static_cast<ptrdiff_t>(x) * step];
}

void loadRow(const SampleChannel& channel, int y, int width, int32_t* out) {
  const void* row = static_cast<const std::byte*>(channel.data) + y * channel.pitch;
  switch (channel.type) {
    case SampleChannel::Type::kU8:
      return loadSamples<uint8_t>(row, channel.step, width, out);
    case SampleChannel::Type::kI8:
      return loadSamples<int8_t>(row, channel.step, width, out);
    case SampleChannel::Type::kI16:
      return loadSamples<int16_t>(row, channel.step, width, out);
  }
}

// Sums of a square window that slides down two planes. Per pixel they are the planes' samples a and
// b and, with four terms, also a * a and a * b.
template <int Terms>
class SlidingWindow {
 public:
  bool allocate(void* memory, int width, int height, int radius) {
    width_ = width;
    height_ = height;
    radius_ = radius;
    ring_ = ManagedArray<int32_t>(memory, static_cast<size_t>(ringRows()) * 2 * width);
    columns_ = ManagedArray<Sum>(memory, static_cast<size_t>(Terms) * paddedWidth());
    sums_ = ManagedArray<int32_t>(memory, static_cast<size_t>(Terms) * width);
    return ring_ && columns_ && sums_;
  }

  // Centres the window on row y: any row at first, then always the next one. fetch(row, a, b) is
  // asked once for each row of the planes, in order.
  template <class Fetch>
  void moveTo(int y, Fetch fetch) {
    // A negative value marks a window not yet placed. The first placement sums all 2r + 1 rows;
    // later moves add one row and drop one, so skipping a row would leave wrong sums.
    if (nextFetch_ < 0) {
      nextFetch_ = std::max(y - radius_, 0);
      std::fill_n(columns_.data(), Terms * paddedWidth(), 0);
      // Rows above the image repeat row 0: at row 0 with radius 2 the sum takes rows 0, 0, 0, 1
      // and 2, and row 0 is fetched once.
      for (int row = y - radius_; row <= y + radius_; ++row) accumulate<+1>(rowAt(row, fetch));
    } else {
      accumulate<+1>(rowAt(y + radius_, fetch));
      accumulate<-1>(rowAt(y - radius_ - 1, fetch));
    }
    sumAlongRow();
  }

  int32_t* sums(int term) const { return sums_.data() + static_cast<size_t>(term) * width_; }

 private:
  // A move adds row y + r while row y - r - 1 must still be there to be subtracted, and that span
  // is 2r + 2 rows.
  int ringRows() const { return 2 * radius_ + 2; }
  int paddedWidth() const { return width_ + 2 * radius_; }
  // Points at column 0, so indices from -radius up to width + radius - 1 are valid.
  Sum* columns(int term) const {
    return columns_.data() + static_cast<size_t>(term) * paddedWidth() + radius_;
  }

  // The row of a, followed by the row of b.
  template <class Fetch>
  const int32_t* rowAt(int y, Fetch& fetch) {
    y = std::clamp(y, 0, height_ - 1);
    int32_t* row = ring_.data() + static_cast<size_t>(y % ringRows()) * 2 * width_;
    // Only the next row in order is fetched; the others are still in the ring. This holds because
    // moves go down one row at a time, and the clamped row at the bottom is never overwritten.
    if (y == nextFetch_) fetch(nextFetch_++, row, row + width_);
    return row;
  }

  template <int Sign>
  void accumulate(const int32_t* row) {
    const int width = width_;
    const auto add = [&](int term, auto valueAt) {
      Sum* __restrict column = columns(term);
      // Subtraction adds the wrapped negative, which cancels exactly what the same row added
      // earlier.
      for (int x = 0; x < width; ++x) column[x] += static_cast<Sum>(Sign * valueAt(x));
    };
    const int32_t* a = row;
    const int32_t* b = row + width;
    add(0, [&](int x) { return a[x]; });
    add(1, [&](int x) { return b[x]; });
    if constexpr (Terms == 4) {
      add(2, [&](int x) { return a[x] * a[x]; });
      add(3, [&](int x) { return a[x] * b[x]; });
    }
  }

  void sumAlongRow() {
    const int width = width_;
    const int radius = radius_;
    for (int term = 0; term < Terms; ++term) {
      Sum* column = columns(term);
      // The padding repeats the edge columns and is refilled on each move, since the column sums
      // have changed. With radius 1, columns 5, 7, 9 are read as 5, 5, 7, 9, 9 and give the sums
      // 17, 21 and 25.
      std::fill_n(column - radius, radius, column[0]);
      std::fill_n(column + width, radius, column[width - 1]);
      int32_t* __restrict out = sums(term);
      // Starts one column short of a full window, because the loop adds the right-hand column
      // before it writes and drops the left-hand one after.
      Sum sum = std::accumulate(column - radius, column + radius, Sum{0});
      for (int x = 0; x < width; ++x) {
        sum += column[x + radius];
        out[x] = static_cast<int32_t>(sum);
        sum -= column[x - radius];
      }
    }
  }

  int width_ = 0;
  int height_ = 0;
  int radius_ = 0;
  int nextFetch_ = -1;
  ManagedArray<int32_t> ring_;
  ManagedArray<Sum> columns_;
  ManagedArray<int32_t> sums_;
};

// Filters a band of rows. It reads up to 2r rows beyond them, and so yields exactly the rows that
// one pass over the whole image would.
class Band {
 public:
  // The band's set-up: its rows, and the sums of its sliding windows.
  bool GuidedFilter_MTBandInit(void* memory, const GuidedFilterJob& job, int firstRow, int endRow) {
    ZVK_ASSERT(job.radius >= 0 && job.radius <= kMaxRadius);
    // Set even for an empty band, since the band's work reads the width from the job. Only the
    // pointer is kept, so the job must outlive the band.
    job_ = &job;
    firstRow_ = firstRow;
    // A width of 0 counts as no rows, so that no window tries to repeat an edge column that does
    // not exist.
    endRow_ = job.width > 0 ? endRow : firstRow;
    if (firstRow_ >= endRow_) return true;
    return samples_.allocate(memory, job.width, job.height, job.radius) &&
           coefficients_.allocate(memory, job.width, job.height, job.radius);
  }

  // The band's work, on whichever thread runs it.
  void GuidedFilter_MTBand(const CoefficientSink& sink) {
    const int width = job_->width;
    const auto fetchSamples = [&](int y, int32_t* guide, int32_t* input) {
      loadRow(job_->guide, y, width, guide);
      loadRow(job_->input, y, width, input);
    };
    const auto fetchCoefficients = [&](int y, int32_t* slopes, int32_t* offsets) {
      // The coefficient window asks for its rows in order, which is what the sample window needs
      // in turn. For its first row it asks for r rows on either side, each needing samples r
      // further out.
      samples_.moveTo(y, fetchSamples);
      job_->singlePrecision ? fit<float>(slopes, offsets) : fit<double>(slopes, offsets);
    };
    for (int y = firstRow_; y < endRow_; ++y) {
      coefficients_.moveTo(y, fetchCoefficients);
      // The sink gets pointers into the window's buffers, which the next row overwrites, so it
      // must use or copy them at once.
      sink(y, toMeans(coefficients_.sums(0)), toMeans(coefficients_.sums(1)));
    }
  }

 private:
  int area() const { return (2 * job_->radius + 1) * (2 * job_->radius + 1); }

  // The quotient of two 32-bit integers truncates to the same value in double precision, where the
  // division has a vector form.
  const int32_t* toMeans(int32_t* sums) const {
    const double divisor = area();
    for (int x = 0, width = job_->width; x < width; ++x) {
      // Overwriting the sums is harmless because the next move rebuilds them from the column sums.
      sums[x] = static_cast<int32_t>(sums[x] / divisor);
    }
    return sums;
  }

  template <class Real>
  void fit(int32_t* __restrict slopes, int32_t* __restrict offsets) const {
    const int32_t* sumI = samples_.sums(0);
    const int32_t* sumP = samples_.sums(1);
    const int32_t* sumII = samples_.sums(2);
    const int32_t* sumIP = samples_.sums(3);
    const int n = area();
    const int passThroughSum = job_->passThroughLevel * n;
    const auto scale = static_cast<Real>(1.0 / n);
    const auto epsilon = static_cast<Real>(job_->epsilon);
    const bool divide = job_->divideByArea;
    const auto mean = [&](int32_t sum) {
      return divide ? static_cast<Real>(sum) / static_cast<Real>(n)
                    : scale * static_cast<Real>(sum);
    };

    for (int x = 0, width = job_->width; x < width; ++x) {
      // Where the input sums to zero or less, or its mean reaches the pass-through level, the fit
      // is flat and the offset is the mean itself. The product is formed in 64 bits, as sixteen
      // times a sum can exceed 32.
      if (sumP[x] < 1 || sumP[x] >= passThroughSum) {
        slopes[x] = 0;
        offsets[x] = static_cast<int32_t>(int64_t{kOffsetOne} * sumP[x] / n);
        continue;
      }
      const Real meanI = mean(sumI[x]);
      const Real meanP = mean(sumP[x]);
      const Real covariance = mean(sumIP[x]) - meanI * meanP;
      const Real variance = mean(sumII[x]) - meanI * meanI;
      // Over a flat guide variance and covariance are both 0, and a positive epsilon then yields
      // slope 0 and the input's mean as offset. With covariance 2, variance 3 and epsilon 1 the
      // slope is 0.5, stored as 512; means of 100 and 60 then give offset 10, stored as 160.
      const Real slope = covariance / (variance + epsilon);
      const Real offset = meanP - meanI * slope;
      slopes[x] = saturateCast<int32_t>(std::clamp<Real>(slope, -kMaxSlope, kMaxSlope) * kSlopeOne);
      offsets[x] =
          saturateCast<int32_t>(std::clamp<Real>(offset, -kMaxOffset, kMaxOffset) * kOffsetOne);
    }
  }

  const GuidedFilterJob* job_ = nullptr;
  int firstRow_ = 0;
  int endRow_ = 0;
  SlidingWindow<4> samples_;
  SlidingWindow<2> coefficients_;
};

Status runInBands(void* memory, const GuidedFilterJob& job, int firstRow, int endRow,
                  const CoefficientSink& sink) {
  std::array<Band, kBandCount> bands;
  // Every band is set up before a thread starts, so running out of memory leaves the output
  // untouched.
  for (int i = 0; i < kBandCount; ++i) {
    // Dividing what is left by the bands still to come spreads the remainder: 10 rows become 2, 2,
    // 3 and 3. With fewer than four rows some bands are empty.
    const int rows = (endRow - firstRow) / (kBandCount - i);
    if (!bands[i].GuidedFilter_MTBandInit(memory, job, firstRow, firstRow + rows))
      return kOutOfMemory;
    firstRow += rows;
  }

  std::array<Thread, kBandCount> threads;
  for (int i = 0; i < kBandCount; ++i)
    threads[i].startOrRun([&, i] { bands[i].GuidedFilter_MTBand(sink); });
  // The threads use the bands and the sink by reference, so all must finish before this function
  // returns.
  for (Thread& thread : threads) thread.join();
  return kOk;
}

bool hasLumaPlane(const OvraImage& image) {
  const uint32_t format = image.u32PixelArrayFormat;
  return format == OVRA_PAF_GRAY || format == OVRA_PAF_YUV444PLANAR ||
         format == OVRA_PAF_YUV420_LP || format == OVRA_PAF_YUV420_VUVU;
}

SampleChannel lumaOf(const OvraImage& image) { return {image.ppu8Plane[0], image.pi32Pitch[0]}; }

// The size comes from the guide alone, so the input must cover at least that area.
GuidedFilterJob GuidedFilter_SetupPlanes(const OvraImage& guide, SampleChannel input, int radius,
                                         double epsilon) {
  return {.guide = lumaOf(guide),
          .input = input,
          .width = guide.i32Width,
          .height = guide.i32Height,
          .radius = radius,
          .epsilon = epsilon,
          .passThroughLevel = kPassThroughLevel};
}

// The region limits only what is written; windows still read image samples outside it. A region
// that misses the image comes back with its sides crossed, which the callers treat as empty.
OvraRect regionInside(const OvraImage& image, const OvraRect* region) {
  if (region == nullptr) return {0, 0, image.i32Width, image.i32Height};
  return {std::max(region->left, 0), std::max(region->top, 0),
          std::min(region->right, image.i32Width), std::min(region->bottom, image.i32Height)};
}

}  // namespace

namespace {

// On one thread the whole region is one band of the single channel.
bool GuidedFilter_InitChannel(Band& band, void* memory, const GuidedFilterJob& job, int firstRow,
                              int endRow) {
  return band.GuidedFilter_MTBandInit(memory, job, firstRow, endRow);
}

}  // namespace

// The sink runs on the calling thread, row by row downwards, and is not called at all if the
// set-up fails.
Status guidedFilterRows(void* memory, const GuidedFilterJob& job, int firstRow, int endRow,
                        const CoefficientSink& sink) {
  Band band;
  if (!GuidedFilter_InitChannel(band, memory, job, firstRow, endRow)) return kOutOfMemory;
  band.GuidedFilter_MTBand(sink);
  return kOk;
}

Status GuidedFilter(void* memory, const OvraImage* guide, const OvraImage* input, int radius,
                    const OvraRect* region, int16_t* slopes, int32_t* offsets, int /*reserved*/,
                    int stride, float epsilon) {
  if (!hasLumaPlane(*guide) || !hasLumaPlane(*input)) return kUnsupported;
  const OvraRect area = regionInside(*guide, region);
  GuidedFilterJob job = GuidedFilter_SetupPlanes(*guide, lumaOf(*input), radius, epsilon);
  job.singlePrecision = true;
  const auto store = [&](int y, const int32_t* rowSlopes, const int32_t* rowOffsets) {
    const ptrdiff_t row = static_cast<ptrdiff_t>(y) * stride;
    for (int x = area.left; x < area.right; ++x) {
      // The steepest slope, 32, is one more than Q10 holds in 16 bits.
      slopes[row + x] = static_cast<int16_t>(std::min<int32_t>(rowSlopes[x], INT16_MAX));
      // Brings the offset from Q4 to the slope's Q10, so 160 becomes 10240 and a caller can add
      // both before one shift by 10.
      offsets[row + x] = rowOffsets[x] * (kSlopeOne / kOffsetOne);
    }
  };
  return guidedFilterRows(memory, job, area.top, area.bottom, store);
}

Status GuidedFilter_MT(void* memory, const OvraImage* guide, const int16_t* input, int radius,
                       const OvraRect* region, int16_t* output, int mode, int stride,
                       double epsilon) {
  if (mode != 1) return kBadArgument;
  if (!hasLumaPlane(*guide)) return kUnsupported;
  const OvraRect area = regionInside(*guide, region);
  // Leaving here also guarantees at least one row and column, which the size computed for the copy
  // relies on.
  if (area.left >= area.right || area.top >= area.bottom) return kOk;

  // A band reads rows that its neighbours write.
  ManagedArray<int16_t> unfiltered;
  // Only identical pointers trigger the copy, so the two buffers must otherwise not overlap.
  if (input == output) {
    // The last row counts only its width, as the buffer may end there: 4 rows of 8 with stride 10
    // make 38 samples.
    const size_t count = static_cast<size_t>(guide->i32Height - 1) * stride + guide->i32Width;
    unfiltered = ManagedArray<int16_t>(memory, count);
    if (!unfiltered) return kOutOfMemory;
    std::copy_n(input, count, unfiltered.data());
    input = unfiltered.data();
  }

  const SampleChannel samples{input, stride * ptrdiff_t{sizeof(int16_t)},
                              SampleChannel::Type::kI16};
  const GuidedFilterJob job = GuidedFilter_SetupPlanes(*guide, samples, radius, epsilon);
  // Several threads call this at once, but each writes only the rows of its own band.
  const auto store = [&](int y, const int32_t* slopes, const int32_t* offsets) {
    const uint8_t* luma = planeRow(*guide, 0, y);
    int16_t* __restrict out = output + static_cast<ptrdiff_t>(y) * stride;
    for (int x = area.left; x < area.right; ++x) {
      out[x] = static_cast<int16_t>(applyCoefficients(slopes[x], offsets[x], luma[x]));
    }
  };
  return runInBands(memory, job, area.top, area.bottom, store);
}

}  // namespace zephyl
