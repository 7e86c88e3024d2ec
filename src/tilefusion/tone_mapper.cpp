/*
 * Halves the mosaic into a luminance plane, fuses a plain and a brightened version of it through
 * Laplacian pyramids, and multiplies the mosaic by the gain that the result implies. The stages
 * must keep the order of run(), since they hand on shared planes: luma_ feeds the exposures and is
 * later overwritten with the gain map. Blending works on values encoded through oetf_, and eotf_
 * takes the result back to linear before the gain is formed.
 */
#include "tilefusion/tone_mapper.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <opencv2/imgproc.hpp>

#include "imgcore/numeric.h"
#include "tilefusion/claim.h"
#include "tilefusion/context.h"
#include "tilefusion/rec709.h"
#include "tilefusion/stage_clock.h"

namespace zephyl {
namespace {

constexpr int kGainBits = 12;
constexpr int kUnity = 1 << kGainBits;
constexpr int kNormal = 0, kBright = 1;

// body(i) for every sample of a continuous plane.
template <typename Body>
void forEachSample(const zq::Mat& plane, const Body& body) {
  constexpr int kShortestRun = 40960;
  // The index runs over the whole plane, so bodies reach sample i as plane[0][i]; gaps between
  // rows would break that.
  claimRuns(static_cast<int>(plane.total()), kShortestRun, [&](const zq::Range& run) {
    for (int i = run.start; i < run.end; ++i) body(i);
  });
}

// Lowers the darker half and lifts the brighter, most at the quarters.
double sCurve(double t, double strength) {
  // With a strength of 0.2, 0.25 becomes 0.20 and 0.75 becomes 0.80, while 0, 0.5 and 1 stay put.
  const double bent = t < 0.5 ? t - strength * (0.25 - std::abs(t - 0.25))
                              : t + strength * (0.25 - std::abs(t - 0.75));
  return std::clamp(bent, 0.0, 1.0);
}

}  // namespace

SorvaneToneMapper::SorvaneToneMapper(zq::Mat image, int verbose, void* scratch)
    : verbose(verbose), image_(image), scratch_(scratch) {}

void SorvaneToneMapper::run() {
  constexpr int kShortestSide = 321;
  if (std::min(image_.rows, image_.cols) < kShortestSide) return;
  SorvaneTonePrepare();
  autogain();
  finishStage(*this, "autogain");
  exposure();
  finishStage(*this, "exposure");
  fusion();
  finishStage(*this, "fusion");
  compress();
  finishStage(*this, "compress");
  scale();
  finishStage(*this, "scale");
  pyramid_.clear();
}

void SorvaneToneMapper::SorvaneTonePrepare() {
  startStages(*this);
  // Even sides give the 2x2 averaging whole blocks. The view shares the caller's samples, and the
  // rows and columns cut off keep their values.
  image_ = image_(cv::Rect(0, 0, alignDown(image_.cols, 16), alignDown(image_.rows, 16)));
  for (int v = 0; v <= kWhite; ++v) {
    const double x = static_cast<double>(v) / kWhite;
    oetf_[v] = static_cast<int16_t>(kWhite * rec709Encode(x) + 0.5);
    eotf_[v] = static_cast<int16_t>(kWhite * rec709Decode(x) + 0.5);
  }

  // The coarsest level keeps at least 16 samples on its shorter side.
  pyramid_.resize(std::bit_width(static_cast<unsigned>(std::min(image_.rows, image_.cols) / 32)));
  // The first level is already half the image: a shorter side of 320 gives 320 / 32 = 10, of bit
  // width 4, hence levels of 160, 80, 40 and 20.
  cv::Size size = image_.size();
  for (SorvaneToneLevel& level : pyramid_) {
    size = {(size.width + 1) / 2, (size.height + 1) / 2};
    const bool borrowed = scratch_ && &level == &pyramid_[0];
    // At the finest level the four stacked planes take 4 * (h / 2) * (w / 2) = h * w samples,
    // exactly the size of the image.
    level.backing = borrowed ? Plane(4 * size.height, size.width, static_cast<int16_t*>(scratch_))
                             : Plane(4 * size.height, size.width);
    const auto quarter = [&](int i) {
      return level.backing.rowRange(i * size.height, (i + 1) * size.height);
    };
    for (const int e : {kNormal, kBright}) {
      level.gaussian[e] = quarter(2 * e);
      level.laplacian[e] = quarter(2 * e + 1);
    }
    level.weight.create(size);
  }
}

// The gain that would take the mean luminance to middle grey, within limits.
void SorvaneToneMapper::autogain() {
  constexpr double kToLumaScale = static_cast<double>(kWhite) / kSorvaneWhite;
  constexpr double kMiddleGrey = 0.18946457081379978;  // 0.5^2.4
  luma_.create(image_.size() / 2);
  // Starts at 1 so that a black image still has a mean to divide by.
  int64_t total = 1;
  for (int y = 0; y < luma_.rows; ++y) {
    const int16_t *top = image_[2 * y], *bottom = image_[2 * y + 1];
    int16_t* row = luma_[y];
    for (int x = 0; x < luma_.cols; ++x) {
      const int mean = (top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1]) >> 2;
      row[x] = static_cast<int16_t>(std::clamp(static_cast<int>(mean * kToLumaScale), 0, kWhite));
      total += row[x];
    }
  }
  const double mean = static_cast<double>(total) / static_cast<double>(luma_.total()) / kWhite;
  // A mean of 0.05 gives 3.79, or 15520 in Q12. The ceiling becomes 30720, which fits the 16-bit
  // gain map; the floor keeps gain_ above the lower limit in SorvaneGainBody, as std::clamp
  // requires.
  const double gain = std::clamp(kMiddleGrey / mean, 2.0, 7.5);
  gain_ = static_cast<int>(gain * kUnity);
  if (verbose & kSorvaneDetails) zq::printf(0, "%-40sdgain = %f\n", kSorvaneDetailPrefix, gain);
}

void SorvaneToneMapper::SorvaneExposureBody(int i) {
  SorvaneToneLevel& base = pyramid_[0];
  const int luma = luma_[0][i];
  const int normal = base.gaussian[kNormal][0][i] = oetf_[luma];
  const int bright = base.gaussian[kBright][0][i] =
      oetf_[std::min(gain_ * luma >> kGainBits, kWhite)];
  const bool clips = static_cast<double>(bright) / kWhite > 0.9;
  // Short of clipping, the normal exposure gets a small share that grows with its brightness: at
  // 0.6 of white, 0.5 * 0.12 = 0.06, or 246 in Q12.
  const double weight =
      clips ? 1 : std::max(static_cast<double>(normal) / kWhite - 0.1, 0.0) * 0.12;
  base.weight[0][i] = roundCast<int16_t>(weight * kUnity);
}

void SorvaneToneMapper::SorvanePyrDownBody(int which) {
  const auto plane = [&](int l) -> Plane& {
    return which < 2 ? pyramid_[l].gaussian[which] : pyramid_[l].weight;
  };
  // Levels depend on the one before, so a pyramid is one sequential job. Passing the existing size
  // lets pyrDown write into the views of backing instead of allocating.
  for (int l = 1; l < static_cast<int>(pyramid_.size()); ++l)
    cv::pyrDown(plane(l - 1), plane(l), plane(l).size());
}

void SorvaneToneMapper::SorvaneLaplaceBody(int item) {
  // Item 5 is level 2 of the bright exposure. The next coarser Gaussian must be complete by now,
  // and the coarsest level, having none, gets no item.
  const int l = item / 2, e = item % 2;
  Plane& detail = pyramid_[l].laplacian[e];
  cv::pyrUp(pyramid_[l + 1].gaussian[e], detail, detail.size());
  cv::subtract(pyramid_[l].gaussian[e], detail, detail);
}

void SorvaneToneMapper::exposure() {
  forEachSample(luma_, [&](int i) { SorvaneExposureBody(i); });
  claimEach({0, 3}, [&](int which) { SorvanePyrDownBody(which); });
  const int levels = static_cast<int>(pyramid_.size());
  claimEach({0, 2 * (levels - 1)}, [&](int item) { SorvaneLaplaceBody(item); });
}

void SorvaneToneMapper::SorvaneBlendBody(SorvaneToneLevel& level, int i) const {
  const int16_t normal = level.laplacian[kNormal][0][i], bright = level.laplacian[kBright][0][i];
  const int16_t weight = level.weight[0][i];
  // Adds to what is there: the enlarged coarser result, or zero at the coarsest level.
  level.result[0][i] += (normal * weight + (kUnity - weight) * bright) >> kGainBits;
}

void SorvaneToneMapper::fusion() {
  SorvaneToneLevel& top = pyramid_.back();
  // The coarsest level has no Laplacian, so its Gaussian takes that place and the common blend
  // seeds the result from it.
  std::swap(top.laplacian, top.gaussian);
  top.result = Plane::zeros(top.weight.size());
  for (auto level = pyramid_.rbegin(); level != pyramid_.rend(); ++level) {
    if (&*level != &top) cv::pyrUp(level[-1].result, level->result, level->weight.size());
    SorvaneToneLevel& current = *level;
    forEachSample(current.result, [&](int i) { SorvaneBlendBody(current, i); });
  }
}

// Stretches the fusion between its near-black and near-white percentiles, through the S-curve.
void SorvaneToneMapper::compress() {
  Plane& fused = pyramid_[0].result;
  const auto count = static_cast<int>(fused.total());
  const auto [darkest, brightest] = std::minmax_element(fused[0], fused[0] + count);
  // Recombined details can overshoot either end, so the tables span the actual range and are
  // indexed by value - low.
  const int low = std::min<int>(*darkest, 0), high = std::max<int>(*brightest, 0);
  if (low == high) return;  // all zero

  std::vector<int> atOrBelow(high - low + 1);
  for (int i = 0; i < count; ++i) ++atOrBelow[fused[0][i] - low];
  std::partial_sum(atOrBelow.begin(), atOrBelow.end(), atOrBelow.begin());
  const auto valueAbove = [&](int rank) {
    // Finds the first value whose cumulative count exceeds the rank; leaving out the last entry
    // caps the answer at high.
    return low + static_cast<int>(std::upper_bound(atOrBelow.begin(), atOrBelow.end() - 1, rank) -
                                  atOrBelow.begin());
  };
  constexpr int kMostClipped = 64;  // at either end of the range
  // With a 5% value of 50 and a 2% value of 20, black is max(34, 20) = 34. As black is at most 64
  // and white at least 4031, the slope's divisor is at least 3968.
  const int black =
      std::min(std::max(valueAbove(count / 20) - 16, valueAbove(count / 50)), kMostClipped);
  const int white = std::max(valueAbove(count - count / 1000), kWhite - kMostClipped);

  const double slope = 1.0 / (white + 1 - black);
  std::vector<int16_t> curve(atOrBelow.size());
  for (int v = low; v <= high; ++v) {
    // The curve ends within 0 to kWhite, which SorvaneGainBody needs to index eotf_.
    curve[v - low] =
        static_cast<int16_t>(kWhite * sCurve(slope * v - slope * black, contrast_ * 0.005));
  }
  forEachSample(fused, [&, samples = fused[0]](int i) { samples[i] = curve[samples[i] - low]; });
}

// Shadows may be darkened by up to a half; from half of white on, nothing is.
void SorvaneToneMapper::SorvaneGainBody(int i) {
  int16_t* samples = luma_[0];
  const int luma = std::max<int>(samples[i], 1);
  // A luma of 1 gives 2048, a half, and 2049 or more gives 4096, unity. The gain then replaces the
  // luminance, so a second pass would read gains as luma.
  const int least = std::min(luma + kUnity / 2 - 1, kUnity);
  samples[i] = static_cast<int16_t>(
      std::clamp(eotf_[pyramid_[0].result[0][i]] * kUnity / luma, least, gain_));
}

void SorvaneToneMapper::SorvaneApplyGainBody(const Plane& gains, int y) {
  int16_t* __restrict row = image_[y];
  const int16_t* gain = gains[y];
  // The largest product, 30720 * 32767, still fits in 32 bits.
  for (int x = 0, count = image_.cols; x < count; ++x)
    row[x] = saturateCast<int16_t>(gain[x] * row[x] >> kGainBits);
}

void SorvaneToneMapper::scale() {
  forEachSample(luma_, [&](int i) { SorvaneGainBody(i); });
  // The fused result has a plane of its own, so the finest level's backing is free to be
  // overwritten here.
  Plane gains(image_.rows, image_.cols, pyramid_[0].backing[0]);
  cv::pyrUp(luma_, gains, gains.size());
  claimEach({0, image_.rows}, [&](int y) { SorvaneApplyGainBody(gains, y); });
}

}  // namespace zephyl
