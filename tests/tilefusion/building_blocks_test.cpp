#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>

#include <opencv2/imgproc.hpp>

#include "support/pictures.h"
#include "support/scene.h"
#include "tilefusion/context.h"
#include "tilefusion/corners.h"
#include "tilefusion/dct.h"
#include "tilefusion/descriptors.h"
#include "tilefusion/gain_lut.h"
#include "tilefusion/lens_shading.h"
#include "tilefusion/min_max_filter.h"
#include "tilefusion/ransac.h"
#include "tilefusion/tone_mapper.h"

namespace zephyl::test {
namespace {

double largestCornerError(const cv::Matx33d& found, const cv::Matx33d& truth, cv::Size2f size) {
  const std::vector<cv::Point2f> corners = {
      {0, 0}, {size.width, 0}, {0, size.height}, {size.width, size.height}};
  cv::Mat ours, theirs;
  cv::perspectiveTransform(corners, ours, found);
  cv::perspectiveTransform(corners, theirs, truth);
  return maxDifference(ours, theirs);
}

// Each tile's weight is v / (v + SSD / 256), with v the noise variance at the reference tile's mean
// luminance, grown towards the corners; compared with that formula in double precision.
TEST(TileWeights, FollowTheNoiseAgainstTheMatchsDifference) {
  SorvaneContext context;
  context.count = 2;
  context.brows = 2 * 40;
  context.bcols = 2 * 56;
  context.csvar = 2;
  context.bdlarge = 0.75F;
  context.lumamax = 800;
  context.noiseslope = 0.02F;
  context.noisefloor = 3;
  context.deadline = INT64_MAX;
  const cv::Size half(context.hcols(), context.hrows());
  cv::Mat reference = randomImage(half, CV_16SC1, 0, 700);
  cv::Mat other = reference.clone();
  cv::Mat noise = randomImage(half, CV_16SC1, -40, 40);
  other(cv::Rect(0, 0, 30, 40)) += noise(cv::Rect(0, 0, 30, 40));
  context.lumas = {zq::Mat(reference), zq::Mat(other)};
  const cv::Size grid = context.tileGrid();
  cv::Mat origins(grid, CV_32SC2), moves(grid, CV_32SC2, cv::Scalar::all(0));
  for (int tile = 0; tile < grid.area(); ++tile) {
    origins.at<cv::Point>(tile) = {tile % grid.width * kSorvaneStride,
                                   tile / grid.width * kSorvaneStride};
  }
  context.positions = {zq::Mat(origins), zq::Mat(moves)};
  context.homographies = {cv::Matx33d::eye(), cv::Matx33d::zeros()};  // no prediction
  weighTiles(context);

  const double strength = 2.0 * std::pow(800.0 / 1023, 2);
  const cv::Point2d centre((half.width - 1) / 2.0, (half.height - 1) / 2.0);
  double worst = 0;
  int belowOne = 0;
  for (int tile = 0; tile < grid.area(); ++tile) {
    const cv::Point origin = origins.at<cv::Point>(tile);
    const cv::Rect block(origin, cv::Size(kSorvaneTile, kSorvaneTile));
    const double mean = cv::sum(reference(block))[0] / 256;
    cv::Mat difference;
    cv::subtract(reference(block), other(block), difference, {}, CV_64F);
    const double ssd = difference.dot(difference);
    const cv::Point2d away = cv::Point2d(origin) - centre;
    const double variance =
        (0.02 * strength * mean + 3 * strength) * (1 + 0.75 / centre.dot(centre) * away.dot(away));
    const double expected = variance / (variance + ssd / 256);
    const double found = context.weights[1].ptr<float>()[tile];
    worst = std::max(worst, std::abs(found - expected));
    belowOne += expected < 0.99;
    EXPECT_EQ(context.positions[1].ptr<cv::Point>()[tile], origin);
  }
  EXPECT_LT(worst, 1e-5);
  EXPECT_GT(belowOne, 2);  // the noisy corner weighs less
  EXPECT_NEAR(context.weights[0].ptr<float>()[0], cv::mean(reference(cv::Rect(0, 0, 16, 16)))[0],
              1e-3);
}

// A dark tile (its mean at most a fiftieth of the white level) also tries where the homography,
// here one column to the right, puts it; that place wins when its difference is below one and a
// half times the matched one. The first tile, flat at the dark limit, differs from the other frame
// by 16 where it was matched, and one column on by the marked samples just past it.
TEST(TileWeights, ADarkTileTakesThePredictedPlaceWhenItsDifferenceIsLowEnough) {
  struct Case {
    int twos, ones;                // marked samples that differ by two and by one
    bool brighter;                 // one reference sample a step above the dark limit
    double stretch, shift, scale;  // x' = (stretch x + shift) / scale
    int expectedX;
  };
  // The prediction is the homography's move of the tile's centre, rounded: 1 at the centre where
  // the corner moves by a half, and 0.6 rounds up. A prediction off the planes is not tried.
  for (const auto& [twos, ones, brighter, stretch, shift, scale, expectedX] :
       {Case{3, 11, false, 1, 1, 1, 1},
        {4, 8, false, 1, 1, 1, 0},
        {0, 0, true, 1, 1, 1, 0},
        {3, 11, false, 1, 0.5, 0.5, 0},
        {3, 11, false, 1, 0.6, 1, 1},
        {3, 11, false, 1.0625, 0.5, 1, 1},
        {3, 11, false, 1.0625, -0.03, 1, 0},  // 0.47 at the centre, 0.53 a sample further
        {3, 11, false, 1, 40, 1, 40},         // the last place inside the planes
        {3, 11, false, 1, 41, 1, 0}}) {
    SorvaneContext context;
    context.count = 2;
    context.brows = 2 * 40;
    context.bcols = 2 * 56;
    context.csvar = 2;
    context.bdlarge = 0.75F;
    context.lumamax = 1000;
    context.noiseslope = 0.02F;
    context.noisefloor = 3;
    context.deadline = INT64_MAX;
    const cv::Size half(context.hcols(), context.hrows());
    cv::Mat_<int16_t> reference(half, int16_t{20});
    if (brighter) reference(8, 8) = 21;
    cv::Mat_<int16_t> other = reference.clone();
    other(0, 0) += 4;
    for (int y = 0; y < twos + ones; ++y) other(y, kSorvaneTile) += y < twos ? 2 : 1;
    context.lumas = {zq::Mat(reference), zq::Mat(other)};
    const cv::Size grid = context.tileGrid();
    cv::Mat origins(grid, CV_32SC2), moves(grid, CV_32SC2, cv::Scalar::all(0));
    for (int tile = 0; tile < grid.area(); ++tile) {
      origins.at<cv::Point>(tile) = {tile % grid.width * kSorvaneStride,
                                     tile / grid.width * kSorvaneStride};
    }
    context.positions = {zq::Mat(origins), zq::Mat(moves)};
    context.homographies = {cv::Matx33d::eye(),
                            cv::Matx33d(stretch, 0, shift, 0, 1, 0, 0, 0, scale)};
    weighTiles(context);
    EXPECT_EQ(context.positions[1].ptr<cv::Point>()[0], cv::Point(expectedX, 0))
        << twos << " " << ones << " " << brighter << " " << stretch << " " << shift << " " << scale;
  }
}

// The tone mapper written out from its rules: the tables in double precision, OpenCV's pyramids,
// a plain walk for the percentiles and the integer steps as they stand.
cv::Mat_<int16_t> toneMapped(cv::Mat_<int16_t> image) {
  image = image.clone();
  const int rows16 = image.rows / 16 * 16, cols16 = image.cols / 16 * 16;
  if (image.rows < 321 || image.cols < 321) return image;
  const auto table = [](int v, bool encode) {
    const double x = std::min(v, 4095) / 4095.0;
    double y = 0;
    if (encode) {
      y = x < 0.018 ? 4.513774668618915 * x : 1.099 * std::pow(x, 0.45) - 0.099;
    } else {
      y = x < 0.08124794403514046 ? x / 4.513774668618915 : std::pow((x + 0.099) / 1.099, 1 / 0.45);
    }
    return static_cast<int>(4095 * y + 0.5);
  };
  using Plane = cv::Mat_<int16_t>;
  const cv::Mat_<int16_t> crop = image(cv::Rect(0, 0, cols16, rows16));
  Plane luma(rows16 / 2, cols16 / 2);
  double total = 1;
  for (int y = 0; y < luma.rows; ++y) {
    for (int x = 0; x < luma.cols; ++x) {
      const int v = (crop(2 * y, 2 * x) + crop(2 * y, 2 * x + 1) + crop(2 * y + 1, 2 * x) +
                     crop(2 * y + 1, 2 * x + 1)) >>
                    2;
      luma(y, x) = static_cast<int16_t>(
          v <= 0 ? 0 : std::min(static_cast<int>(v * 0.24995422083867425), 4095));
      total += luma(y, x);
    }
  }
  const double dgain = std::clamp(
      0.18946457081379978 / (total / static_cast<double>(luma.total()) / 4095), 2.0, 7.5);
  const auto gain = static_cast<int>(dgain * 4096);

  const auto levels = static_cast<int>(std::floor(std::log2(std::min(rows16, cols16) / 32))) + 1;
  std::vector<Plane> normal(levels), bright(levels), weight(levels);
  normal[0].create(luma.size());
  bright[0].create(luma.size());
  weight[0].create(luma.size());
  for (size_t i = 0; i < luma.total(); ++i) {
    const int e0 = normal[0](static_cast<int>(i)) =
        static_cast<int16_t>(table(luma(static_cast<int>(i)), true));
    const int e1 = bright[0](static_cast<int>(i)) =
        static_cast<int16_t>(table((gain * luma(static_cast<int>(i))) >> 12, true));
    double w = 0;
    if (e1 / 4095.0 > 0.9) {
      w = 1;
    } else if (e0 / 4095.0 >= 0.1) {
      w = (e0 / 4095.0 - 0.1) * 0.12;
    }
    weight[0](static_cast<int>(i)) = static_cast<int16_t>(std::nearbyint(4096 * w));
  }
  std::vector<cv::Size> sizes = {luma.size()};
  for (int l = 1; l < levels; ++l) {
    sizes.emplace_back((sizes.back().width + 1) / 2, (sizes.back().height + 1) / 2);
    for (std::vector<Plane>* pyramid : {&normal, &bright, &weight}) {
      cv::pyrDown((*pyramid)[l - 1], (*pyramid)[l], sizes[l], cv::BORDER_REFLECT_101);
    }
  }
  // Detail of every level but the coarsest, which keeps its Gaussian.
  const auto detail = [&](const std::vector<Plane>& pyramid, int l) {
    if (l == levels - 1) return pyramid[l];
    Plane up;
    cv::pyrUp(pyramid[l + 1], up, sizes[l], cv::BORDER_REFLECT_101);
    return Plane(pyramid[l] - up);
  };
  Plane fused = Plane::zeros(sizes[levels - 1]);
  for (int l = levels - 1; l >= 0; --l) {
    if (l < levels - 1) cv::pyrUp(Plane(fused), fused, sizes[l], cv::BORDER_REFLECT_101);
    const Plane l0 = detail(normal, l), l1 = detail(bright, l);
    for (size_t i = 0; i < fused.total(); ++i) {
      const int w = weight[l](static_cast<int>(i));
      fused(static_cast<int>(i)) = static_cast<int16_t>(
          fused(static_cast<int>(i)) +
          ((l0(static_cast<int>(i)) * w + (4096 - w) * l1(static_cast<int>(i))) >> 12));
    }
  }

  const int count = static_cast<int>(fused.total());
  double low = 0, high = 0;
  cv::minMaxLoc(fused, &low, &high);
  low = std::min(low, 0.0);
  high = std::max(high, 0.0);
  std::vector<int> histogram(static_cast<size_t>(high - low) + 1);
  for (const int16_t v : fused) ++histogram[static_cast<size_t>(v - low)];
  const auto percentile = [&](int threshold) {
    int seen = 0;
    for (size_t k = 0; k < histogram.size(); ++k) {
      if ((seen += histogram[k]) > threshold) return static_cast<int>(low) + static_cast<int>(k);
    }
    return static_cast<int>(high);
  };
  Plane curved = Plane::zeros(fused.size());
  if (low < high) {
    const int black = std::min(std::max(percentile(count / 20) - 16, percentile(count / 50)), 64);
    const int white = std::max(percentile(count - count / 1000), 4031);
    const double s = 1.0 / (white + 1 - black);
    for (size_t i = 0; i < fused.total(); ++i) {
      const double t = s * fused(static_cast<int>(i)) - s * black;
      const double bent =
          t < 0.5 ? t - 0.2 * (0.25 - std::abs(t - 0.25)) : t + 0.2 * (0.25 - std::abs(t - 0.75));
      curved(static_cast<int>(i)) = static_cast<int16_t>(4095 * std::clamp(bent, 0.0, 1.0));
    }
  }

  Plane gains(luma.size());
  for (size_t i = 0; i < luma.total(); ++i) {
    const int y1 = std::max<int>(luma(static_cast<int>(i)), 1);
    const int q = table(curved(static_cast<int>(i)), false) * 4096 / y1;
    const int lo = std::min(y1 + 2047, 4096);
    gains(static_cast<int>(i)) = static_cast<int16_t>(q < lo ? lo : std::min(gain, q));
  }
  Plane full;
  cv::pyrUp(gains, full, crop.size(), cv::BORDER_REFLECT_101);
  for (int y = 0; y < rows16; ++y) {
    for (int x = 0; x < cols16; ++x) {
      image(y, x) =
          static_cast<int16_t>(std::clamp((full(y, x) * image(y, x)) >> 12, -32768, 32767));
    }
  }
  return image;
}

// Flat frames, whose gain follows from the tables and rules alone, and textured ones: a ramp from
// below black to past white under noise, so that every exposure and weight rule has samples on both
// of its sides; dark and bright so that the auto gain meets both of its limits, and between them
// with a fraction above a half in Q12; bands that put black and white between their limits, black
// once from each of its percentiles; sides that are not multiples of 16, or just above and at the
// smallest that is processed; a frame too dark for any luminance; bright dots on a dark one, whose
// gains overflow 16 bits unless held to them.
TEST(ToneMapper, FollowsItsRulesOnFlatAndTexturedFrames) {
  struct Case {
    cv::Size size;
    int from, to;  // of the ramp across the columns
    int noise;
    int darkFrom = 0, darkTo = 0;  // of the dark band, when there is one
    int dots = 0;                  // apart, of samples near white on the frame, when there are any
    int band = 7;                  // rows of the dark band, in hundredths of the height
  };
  const Case cases[] = {{{336, 336}, 200, 200, 0},
                        {{336, 336}, 1200, 1200, 0},
                        {{336, 336}, 4000, 4000, 0},
                        {{336, 336}, 5900, 5900, 0},
                        {{336, 336}, 12000, 12000, 0},
                        {{336, 336}, 16383, 16383, 0},
                        {{405, 347}, -600, 17500, 900},
                        {{530, 521}, 0, 700, 150},
                        {{343, 700}, 2000, 16000, 4000},
                        {{321, 321}, -100, 9000, 600},
                        {{320, 400}, 0, 9000, 600},
                        {{400, 320}, 0, 9000, 600},
                        {{352, 480}, 500, 8000, 300, 0, 40},
                        {{352, 480}, 500, 8000, 300, 25, 40},
                        {{352, 352}, 0, 2600, 200},
                        {{336, 336}, 3, 3, 0},
                        {{360, 344}, 0, 9000, 600},
                        {{352, 336}, 100, 300, 50, 0, 0, 7},
                        // Without grain, where the counts at the ranks of the second and the
                        // 99.9th percentile fall between two values.
                        {{336, 336}, 500, 9000, 0, 0, 20, 0, 6},
                        {{352, 352}, 500, 6000, 0, 0, 20, 0, 3}};
  uint64_t seed = 11;
  for (const auto& [size, from, to, noise, darkFrom, darkTo, dots, band] : cases) {
    cv::Mat_<int16_t> image(size);
    const cv::Mat_<int16_t> grain =
        noise ? randomImage(size, CV_16SC1, -noise, noise, ++seed) : cv::Mat::zeros(size, CV_16SC1);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        image(y, x) = cv::saturate_cast<int16_t>(from + (to - from) * x / size.width + grain(y, x));
        if (dots && y % dots == 3 && x % dots == 5) image(y, x) = 16000;
        if (darkTo == 0) continue;
        // Dark and bright bands that put the percentiles between the limits of black and white.
        if (y < size.height * band / 100)
          image(y, x) = static_cast<int16_t>(darkFrom + (darkTo - darkFrom) * x / size.width);
        if (y >= size.height * 988 / 1000)
          image(y, x) = static_cast<int16_t>(15230 + 1114 * x / size.width);
      }
    }
    const cv::Mat expected = toneMapped(image);
    SorvaneToneMapper mapper(zq::Mat(image), 0, nullptr);
    mapper.run();
    EXPECT_EQ(maxDifference(image, expected), 0) << size << " " << from << " " << to;
  }
}

// Every entry of every table against the rule in double precision: forward g (v - black), inverse
// black + v / g, rounded to the nearest with ties to even and held to the range. Gains within a
// float's epsilon of the first share its table, so even the entries where the rounding would tell
// them apart follow the first gain.
TEST(GainLut, EveryEntryFollowsItsRule) {
  constexpr float kEps = FLT_EPSILON;
  struct Case {
    SorvaneGainLut::Direction direction;
    int black;
    std::array<float, 3> gains;  // the gains that the entries follow
    double scale;
    int outmin, outmax;
    std::array<float, 3> given;  // the gains given, where they differ
  };
  using enum SorvaneGainLut::Direction;
  const float unity = 1, justAbove = 1 + kEps, twoAbove = 1 + 2 * kEps;
  const Case cases[] = {
      {kForward, 64, {1, 1, 1}, 1, -16383, 16383, {}},
      {kForward, 64, {1.5f, 1.5f, 1.5f}, 1, -16383, 16383, {}},  // ties on every odd step
      {kForward, 0, {1.5f, 2.5f, 0.5f}, 1, -32768, 32767, {}},
      {kForward, 64, {1, 1, 2}, 16383.0 / 959, -16383, 16383, {}},
      {kForward, 64, {1, 2, 1}, 16383.0 / 959, -16383, 16383, {}},
      {kForward, 100, {2, 1, 1}, 1, -100, 900, {}},
      {kForward, 0, {unity, unity, unity}, 0.49, -32768, 32767, {unity, justAbove, unity}},
      {kForward, 0, {unity, unity, unity}, 0.49, -32768, 32767, {unity, unity, justAbove}},
      {kForward, 0, {unity, unity, twoAbove}, 0.49, -32768, 32767, {}},
      {kForward, 0, {unity, twoAbove, unity}, 0.49, -32768, 32767, {}},
      {kForward, 0, {unity, justAbove, twoAbove}, 0.49, -32768, 32767, {}},  // each near the next
      {kInverse, 64, {16383.0f / 959, 16383.0f / 959, 16383.0f / 959}, 1, 0, 1023, {}},
      {kInverse, 256, {2.4f, 1.6f, 3.1f}, 2, 0, 4095, {}},
      {kInverse, 64, {1, 1.5f, 1}, 0.5, -20, 30000, {}},
  };
  for (const Case& c : cases) {
    const std::array<float, 3> given = c.given[0] ? c.given : c.gains;
    SCOPED_TRACE(testing::Message() << c.direction << " " << c.black << " " << given[0] << " "
                                    << given[1] << " " << given[2] << " x " << c.scale);
    const SorvaneGainLut lut(c.direction, c.black, given, c.scale, c.outmin, c.outmax);
    for (int position = 0; position < 4; ++position) {
      const double gain = c.scale * c.gains[(position + 1) / 2];
      int wrong = 0;
      for (int v = SHRT_MIN; v <= SHRT_MAX; ++v) {
        const double y = c.direction == kForward ? std::nearbyint(gain * (v - c.black))
                                                 : c.black + std::nearbyint(v / gain);
        const int expected = static_cast<int>(std::clamp<double>(y, c.outmin, c.outmax));
        if (lut.table(position)[v] != expected && ++wrong <= 3) {
          ADD_FAILURE() << "position " << position << ", " << v << ": " << lut.table(position)[v]
                        << " for " << expected;
        }
      }
    }
  }
}

// From a sensor's range to the working scale: black to 0, white to 16383, and no further either
// way.
TEST(GainLut, NormalizesTheSensorsRange) {
  const SorvaneGainLut lut = makeNormalizingLut(64, 16447, {1, 1, 1});
  for (const auto& [sample, expected] :
       {std::pair{64, 0}, {63, -1}, {16447, 16383}, {20000, 16383}, {-32768, -16383}, {0, -64}}) {
    for (int position = 0; position < 4; ++position)
      EXPECT_EQ(lut.table(position)[sample], expected) << sample;
  }
}

// A mosaic maps through the table of each sample's place in its cell, up to the last row and
// column, also at the smallest size.
TEST(GainLut, MapsEachPlaceOfACellThroughItsTable) {
  const SorvaneGainLut lut(SorvaneGainLut::kForward, 10, {1, 2, 3}, 1, -32768, 32767);
  for (const cv::Size size : {cv::Size(4, 4), cv::Size(38, 26)}) {
    const cv::Mat original = randomImage(size, CV_16S, -3000, 3000, 5);
    cv::Mat mosaic = original.clone();
    lut.apply(mosaic);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const int gain = 1 + (y % 2) + (x % 2);
        ASSERT_EQ(mosaic.at<int16_t>(y, x), gain * (original.at<int16_t>(y, x) - 10))
            << size << " " << x << ", " << y;
      }
    }
  }
}

// The lens-shading gains as the rules give them: each table's rows resampled to the half plane's
// width in floats and cut to 12 fraction bits, then between rows in integers.
cv::Mat_<int16_t> shadedByRule(const cv::Mat_<int16_t>& image,
                               const std::array<cv::Mat, 4>& tables) {
  const int hrows = image.rows / 2, hcols = image.cols / 2;
  cv::Mat_<int16_t> out = image.clone();
  for (int k = 0; k < 4; ++k) {
    const cv::Mat_<float> table = tables[k];
    const int lscrow = table.rows, lsccol = table.cols;
    cv::Mat_<int> wide(lscrow, hcols);
    for (int c = 0; c < hcols; ++c) {
      const float u =
          static_cast<float>(c) * static_cast<float>(lsccol - 1) / static_cast<float>(hcols - 1);
      const int i = std::min(static_cast<int>(std::trunc(u)), lsccol - 2);
      const float f = u - static_cast<float>(i);
      for (int r = 0; r < lscrow; ++r) {
        const float value = (table(r, i) + f * (table(r, i + 1) - table(r, i))) * 4096;
        wide(r, c) = std::min(static_cast<int>(std::trunc(value)), 32767);
      }
    }
    const float sv = static_cast<float>(lscrow - 1) / static_cast<float>(hrows - 1);
    for (int r = 0; r < hrows; ++r) {
      const float v = static_cast<float>(r) * sv;
      const int i = static_cast<int>(std::trunc(v));
      const int q = static_cast<int>(std::floor((v - static_cast<float>(i)) * 4096));
      const int i1 = std::min(i + 1, lscrow - 1);
      for (int c = 0; c < hcols; ++c) {
        const int gain = ((4096 - q) * wide(i, c) + q * wide(i1, c)) >> 12;
        int16_t& sample = out(2 * r + k / 2, 2 * c + k % 2);
        sample = static_cast<int16_t>(std::clamp((gain * sample) >> 12, -32768, 32767));
      }
    }
  }
  return out;
}

// Four different tables with gains from a half to eight, of the smallest side and of more rows and
// columns than an even split would give, on samples from below black to white.
TEST(LensShading, FollowsItsFixedPointRulesAtEveryPlaceOfACell) {
  struct Case {
    cv::Size image, table;
  };
  for (const auto& [imageSize, tableSize] : {Case{{66, 42}, {3, 3}},
                                             {{66, 42}, {17, 13}},
                                             {{200, 150}, {13, 9}},
                                             {{34, 26}, {17, 13}}}) {
    SCOPED_TRACE(testing::Message() << imageSize << " " << tableSize);
    // Each table is a view of a wider plane whose next column is not a number, as the caller's
    // planes may have a longer pitch: a read past a row's last gain shows.
    std::array<cv::Mat, 4> tables;
    for (int k = 0; k < 4; ++k) {
      cv::Mat plane(tableSize.height, tableSize.width + 1, CV_32F, cv::Scalar(NAN));
      randomImage(tableSize, CV_32F, 0.5 + 0.3 * k, 3 + 2 * k, 40 + k)
          .copyTo(plane.colRange(0, tableSize.width));
      tables[k] = plane.colRange(0, tableSize.width);
    }
    const cv::Mat_<int16_t> image = randomImage(imageSize, CV_16S, -2000, 16384, 7);
    const cv::Mat_<int16_t> expected = shadedByRule(image, tables);
    cv::Mat shaded = image.clone();
    SorvaneLensShading(shaded, tables);
    std::vector<cv::Point> wrong;
    cv::findNonZero(shaded != expected, wrong);
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first at " << wrong.front();
  }
}

TEST(Dct, FollowsOpenCvAndInverts) {
  const cv::Mat samples = randomImage({16, 16}, CV_32F, -16383, 16383);
  cv::Mat block = samples.clone(), expected;
  cv::dct(samples, expected);
  forwardDct16x16(block.ptr<float>());
  EXPECT_LT(maxDifference(block.t(), expected), 0.1);
  inverseDct16x16(block.ptr<float>());
  EXPECT_LT(maxDifference(block, samples), 0.1);
}

// Radii of 0 on either axis make a copy, a negative one leaves its axis alone; only bit 0 of the
// operation counts.
TEST(MinMaxFilter, FollowsOpenCvInEveryDepth) {
  for (int depth = CV_8U; depth <= CV_64F; ++depth) {
    for (const cv::Size radius : {cv::Size(1, 2), cv::Size(2, 1), cv::Size(10, 10), cv::Size(30, 3),
                                  cv::Size(-1, 5), cv::Size(0, 5), cv::Size(5, 0)}) {
      const cv::Mat image = randomImage({43, 26}, CV_MAKETYPE(depth, 1 + depth % 3),
                                        depth == CV_8U || depth == CV_16U ? 0 : -120, 120);
      const cv::Mat window =
          cv::Mat::ones(2 * radius.height + 1, 2 * std::max(radius.width, 0) + 1, CV_8U);
      for (const int operation : {zq::kFilterMinimum, zq::kFilterMaximum, 2, 3}) {
        cv::Mat ours, expected;
        zq::minMaxFilter(image, ours, radius, operation);
        image.convertTo(expected, CV_64F);  // OpenCV lacks some depths
        if (radius.area() != 0) {
          cv::morphologyEx(expected, expected, operation & 1 ? cv::MORPH_ERODE : cv::MORPH_DILATE,
                           window);
        }
        EXPECT_EQ(maxDifference(ours, expected), 0) << depth << radius << operation;
        // A destination of the right size and type is kept, also as a view with a longer pitch,
        // and nothing beside the view changes.
        cv::Mat wide(image.rows, image.cols + 3, image.type(), cv::Scalar::all(7));
        cv::Mat view = wide.colRange(1, 1 + image.cols);
        zq::minMaxFilter(image, view, radius, operation);
        EXPECT_EQ(view.data, wide.ptr(0, 1));
        EXPECT_EQ(maxDifference(view, expected), 0) << depth << radius << operation;
        EXPECT_EQ(cv::countNonZero(wide.col(0).reshape(1) != 7), 0);
        EXPECT_EQ(cv::countNonZero(wide.colRange(1 + image.cols, wide.cols).reshape(1) != 7), 0);
      }
    }
  }
}

// Half floats are refused once there is a window, not when the call is a copy; so is a matrix of
// more than two dimensions.
TEST(MinMaxFilter, RefusesHalfFloatsAndMoreDimensions) {
  cv::Mat half, out;
  randomImage({5, 4}, CV_32F, -9, 9).convertTo(half, CV_16F);
  zq::minMaxFilter(half, out, {0, 1}, zq::kFilterMaximum);
  ASSERT_EQ(out.type(), CV_16FC1);
  EXPECT_EQ(std::memcmp(out.data, half.data, half.total() * half.elemSize()), 0);
  EXPECT_DEATH(zq::minMaxFilter(half, out, {1, 1}, zq::kFilterMaximum),
               R"(\(-17\): \(unknown src depth\))");
  const int sizes[] = {2, 3, 4};
  EXPECT_DEATH(
      zq::minMaxFilter(cv::Mat(3, sizes, CV_8U, cv::Scalar(0)), out, {1, 1}, zq::kFilterMaximum),
      R"(\(-215\): \(ZQ_Assert failed: src.dims == 2\))");
}

TEST(Corners, LieOnAChessboardsCrossingsToAFractionOfAPixel) {
  cv::Mat board(8, 10, CV_8U);
  board.forEach<uint8_t>(
      [](uint8_t& square, const int* at) { square = (at[0] + at[1]) % 2 ? 40 : 200; });
  cv::resize(board, board, {}, 20, 20, cv::INTER_NEAREST);
  cv::GaussianBlur(board, board, {}, 1);
  const std::vector<cv::Point2f> corners = SorvaneDetectCorners(board, {21, 21});
  ASSERT_GE(corners.size(), 7u * 9);
  for (const cv::Point2f& corner : std::span(corners).first(7 * 9)) {
    EXPECT_NEAR(std::remainder(corner.x + 0.5, 20), 0, 0.1);
    EXPECT_NEAR(std::remainder(corner.y + 0.5, 20), 0, 0.1);
  }
}

// The corner detector from its rules: Sobel products summed over 3 x 3, Harris's response with
// k = 0.04, the maxima of 21 x 21 windows three samples inside the edges, strongest first, spread
// over a grid of cells a sixteenth of the longer side, at most 97, then moved to where the
// gradients around them meet.
std::vector<cv::Point2f> cornersByRule(const cv::Mat& gray) {
  const float s = 1.0f / 3060;
  cv::Mat dx, dy;
  cv::Sobel(gray, dx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
  cv::Sobel(gray, dy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
  cv::Mat_<cv::Vec3f> products(gray.size());
  for (int i = 0; i < static_cast<int>(gray.total()); ++i) {
    const float gx = static_cast<float>(dx.at<int16_t>(i)) * s,
                gy = static_cast<float>(dy.at<int16_t>(i)) * s;
    products(i) = {gx * gx, gx * gy, gy * gy};
  }
  cv::boxFilter(products, products, -1, {3, 3}, {-1, -1}, false, cv::BORDER_REFLECT_101);
  cv::Mat_<float> response(gray.size());
  for (int i = 0; i < static_cast<int>(gray.total()); ++i) {
    const float a = products(i)[0], b = products(i)[1], c = products(i)[2];
    response(i) = a * c - b * b - (a + c) * (0.04f * (a + c));
  }
  cv::Mat_<float> dilated;
  cv::dilate(response, dilated, cv::Mat::ones(21, 21, CV_8U), {-1, -1}, 1, cv::BORDER_REPLICATE);
  struct Candidate {
    float r;
    int index;
  };
  std::vector<Candidate> candidates;
  for (int y = 3; y <= gray.rows - 4; ++y) {
    for (int x = 3; x <= gray.cols - 4; ++x) {
      if (response(y, x) == dilated(y, x))
        candidates.push_back({response(y, x), y * gray.cols + x});
    }
  }
  if (candidates.size() < 4) return {};
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& p, const Candidate& q) {
    return p.r != q.r ? p.r > q.r : p.index > q.index;
  });
  const int cell = std::max(gray.rows, gray.cols) / 16;
  const int gridRows = (gray.rows + cell - 1) / cell, gridCols = (gray.cols + cell - 1) / cell;
  std::vector<float> thresholds(gridRows * gridCols);
  std::vector<std::vector<cv::Point>> points(gridRows * gridCols);
  std::vector<cv::Point2f> corners;
  for (const Candidate& candidate : candidates) {
    const int y = candidate.index / gray.cols, x = candidate.index % gray.cols;
    const int cy = y / cell, cx = x / cell, own = cy * gridCols + cx;
    if (!points[own].empty() && candidate.r < thresholds[own]) continue;
    bool crowded = false;
    for (int ry = std::max(cy - 1, 0); ry < std::min(cy + 2, gridRows); ++ry) {
      for (int rx = std::max(cx - 1, 0); rx < std::min(cx + 2, gridCols); ++rx) {
        for (const cv::Point p : points[ry * gridCols + rx])
          crowded |= (y - p.y) * (y - p.y) + (x - p.x) * (x - p.x) < cell * cell;
      }
    }
    if (crowded) continue;
    if (points[own].empty()) thresholds[own] = 0.5f * candidate.r;
    points[own].emplace_back(x, y);
    corners.emplace_back(static_cast<float>(x), static_cast<float>(y));
    if (corners.size() == 97) break;
  }
  for (cv::Point2f& corner : corners) {
    const cv::Point2f start = corner;
    cv::Point2f p = start;
    for (int move = 1; move <= 10; ++move) {
      if (static_cast<int>(p.y) < 8 || static_cast<int>(p.y) + 7 >= gray.rows ||
          static_cast<int>(p.x) < 8 || static_cast<int>(p.x) + 7 >= gray.cols)
        break;
      const int ix = cvFloor(p.x - 3), iy = cvFloor(p.y - 3);
      const float fx = std::max(p.x - 3 - static_cast<float>(ix), 0.0001f);
      const float fy = p.y - 3 - static_cast<float>(iy);
      const auto patch = [&](int i, int j) {
        const auto at = [&](int r, int c) { return static_cast<float>(gray.at<uint8_t>(r, c)); };
        return at(iy + i, ix + j) * ((1 - fx) * (1 - fy)) +
               at(iy + i, ix + j + 1) * (fx * (1 - fy)) + at(iy + i + 1, ix + j) * ((1 - fx) * fy) +
               at(iy + i + 1, ix + j + 1) * (fx * fy);
      };
      double a = 0, b = 0, c = 0, bb1 = 0, bb2 = 0;
      for (int v = -2; v <= 2; ++v) {
        for (int u = -2; u <= 2; ++u) {
          const double gx = patch(3 + v, 4 + u) - patch(3 + v, 2 + u);
          const double gy = patch(4 + v, 3 + u) - patch(2 + v, 3 + u);
          const double w = std::exp(-(u * u + v * v) / 4.0);
          a += gx * gx * w;
          b += gx * gy * w;
          c += gy * gy * w;
          bb1 += gx * gx * w * u + gx * gy * w * v;
          bb2 += gx * gy * w * u + gy * gy * w * v;
        }
      }
      const double det = a * c - b * b;
      if (std::abs(det) <= 4.930380657631324e-32) break;
      const double q = 1 / det;
      const cv::Point2f moved(static_cast<float>(p.x + c * q * bb1 - b * q * bb2),
                              static_cast<float>(p.y + a * q * bb2 - b * q * bb1));
      const cv::Point2f change = moved - p;
      p = moved;
      if (!(change.dot(change) > 1e-4f)) break;
    }
    if (std::abs(p.x - start.x) <= 2 && std::abs(p.y - start.y) <= 2) corner = p;
  }
  return corners;
}

// Blurred blobs, crossings and noise, dense enough for the grid and the limit of 97 to decide, on
// an image whose sides are not multiples of the cell; and a few isolated spots, fewer than needed.
TEST(Corners, FollowTheirRulesOnBusyAndSparseImages) {
  cv::Mat busy = randomImage({30, 22}, CV_8U, 0, 255, 21);
  cv::resize(busy, busy, {331, 243}, 0, 0, cv::INTER_NEAREST);
  cv::GaussianBlur(busy, busy, {}, 1.3);
  busy += randomImage(busy.size(), CV_8U, 0, 6, 22);
  cv::Mat sparse(120, 100, CV_8U, cv::Scalar(30));
  sparse(cv::Rect(20, 20, 6, 6)) = 200;
  sparse(cv::Rect(70, 80, 6, 6)) = 200;
  // Noise to the very edges, where the derivatives repeat the border samples and the responses
  // of the outer rows and columns can outweigh the candidates within a window of them.
  cv::Mat edges = randomImage({48, 40}, CV_8U, 0, 255, 23);
  cv::resize(edges, edges, {96, 80}, 0, 0, cv::INTER_NEAREST);
  // Small squares whose corners lie 5 to 10 samples from each edge, on both sides of the margin
  // that the refinement keeps.
  cv::Mat rim(160, 200, CV_8U, cv::Scalar(40));
  for (int k = 0; k < 4; ++k) {
    const int near = 5 + k, far = 9 - k;  // the square's first row or column, and its gap
    rim(cv::Rect(near, 20 + 30 * k, 5, 5)) = 220;
    rim(cv::Rect(200 - 5 - far, 35 + 30 * k, 5, 5)) = 220;
    rim(cv::Rect(30 + 40 * k, near, 5, 5)) = 220;
    rim(cv::Rect(45 + 40 * k, 160 - 5 - far, 5, 5)) = 220;
  }
  // Bars from the left and right edges, whose only corners are their inner ends, 5 to 10
  // samples in: on both sides of the refinement's column margin.
  cv::Mat bars(120, 160, CV_8U, cv::Scalar(40));
  for (int k = 0; k < 4; ++k) {
    bars(cv::Rect(0, 15 + 25 * k, 6 + k, 4)) = 220;
    bars(cv::Rect(160 - 6 - k, 25 + 25 * k, 6 + k, 4)) = 220;
  }
  // A flat image: every response is 0 and every scanned sample a candidate, taken backwards in
  // raster order wherever it keeps a cell from those already taken.
  const cv::Mat flat(90, 120, CV_8U, cv::Scalar(77));
  for (const cv::Mat& gray :
       {busy, sparse, busy(cv::Rect(0, 0, 200, 150)).clone(), edges, rim, bars, flat}) {
    SCOPED_TRACE(testing::Message() << gray.size());
    const std::vector<cv::Point2f> expected = cornersByRule(gray);
    const std::vector<cv::Point2f> found = SorvaneDetectCorners(gray, {21, 21});
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_NEAR(found[i].x, expected[i].x, 1e-3) << i;
      EXPECT_NEAR(found[i].y, expected[i].y, 1e-3) << i;
    }
  }
}

// The derivatives repeat the border sample and the sums reflect about it: a bright strip along
// the top row ends in a corner whose response, at rows 0 and 1, decides whether a square's corner
// a few rows below is the maximum of its window, as the strip's contrast rises.
TEST(Corners, BorderRowsDecideTheMaximaNearThem) {
  int differing = 0;
  std::vector<cv::Point2f> previous;
  for (int contrast = 10; contrast <= 200; contrast += 10) {
    cv::Mat gray(64, 64, CV_8U, cv::Scalar(60));
    gray(cv::Rect(0, 0, 30, 1)) = 60 + contrast;
    gray(cv::Rect(36, 6, 28, 58)) = 150;
    const std::vector<cv::Point2f> expected = cornersByRule(gray);
    const std::vector<cv::Point2f> found = SorvaneDetectCorners(gray, {21, 21});
    ASSERT_EQ(found.size(), expected.size()) << contrast;
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_NEAR(found[i].x, expected[i].x, 1e-3) << contrast << " " << i;
      EXPECT_NEAR(found[i].y, expected[i].y, 1e-3) << contrast << " " << i;
    }
    differing += contrast > 10 && expected != previous;
    previous = expected;
  }
  EXPECT_GT(differing, 0);  // the strip changes which corners are found
}

// Vertical stripes of a 16 x 7 image: the response is zero where five columns around are flat and
// negative elsewhere, so the flat columns of the one scanned row are the only candidates. Four
// are enough, each a cell (one pixel) from the others and taken from the right; three are not.
// The row is too near the top for the refinement to move them.
TEST(Corners, FourCandidatesAreEnoughAndThreeAreNot) {
  for (const auto& [secondStep, expected] :
       {std::pair{12, std::vector<cv::Point2f>{{9, 3}, {8, 3}, {7, 3}, {6, 3}}},
        {11, std::vector<cv::Point2f>{}}}) {
    cv::Mat gray(7, 16, CV_8U, cv::Scalar(20));
    gray.colRange(4, secondStep).setTo(120);
    EXPECT_EQ(SorvaneDetectCorners(gray, {21, 21}), expected) << secondStep;
  }
}

// A second corner in a cell needs half the strength of the cell's first: one square's corner in
// the cell and, more than a cell away in the same cell, the corner of a fainter square inside it,
// at contrasts from about 0.4 to 0.66 of the first's response; its corner sample nudged up, so that
// one ratio lands within a hundredth above one half.
TEST(Corners, ASecondCornerOfACellNeedsHalfTheFirstsStrength) {
  int kept = 0, dropped = 0;
  for (int inner = 118; inner <= 138; inner += 2) {
    for (int nudge = 0; nudge < 12; nudge += 3) {
      cv::Mat gray(320, 320, CV_8U, cv::Scalar(50));
      gray(cv::Rect(21, 21, 120, 120)) = 200;
      gray(cv::Rect(38, 38, 80, 80)) = 200 - inner;
      gray.at<uint8_t>(38, 38) += nudge;
      const std::vector<cv::Point2f> expected = cornersByRule(gray);
      const std::vector<cv::Point2f> found = SorvaneDetectCorners(gray, {21, 21});
      ASSERT_EQ(found.size(), expected.size()) << inner;
      for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_NEAR(found[i].x, expected[i].x, 1e-3) << inner << " " << i;
        EXPECT_NEAR(found[i].y, expected[i].y, 1e-3) << inner << " " << i;
      }
      const bool both = std::any_of(expected.begin(), expected.end(), [](cv::Point2f p) {
        return std::abs(p.x - 38) < 3 && std::abs(p.y - 38) < 3;
      });
      (both ? kept : dropped) += 1;
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(dropped, 0);
}

TEST(Ransac, FindsTheModelAmongOutliersAndRefusesALine) {
  constexpr SorvaneRansacParams kParams = {30, 2.5f, 0.995f};
  const cv::Matx33d truth(1.01, 0.02, 5, -0.015, 0.99, -3, 2e-5, -1e-5, 1);
  std::vector<cv::Point2f> from = randomImage({60, 1}, CV_32FC2, 0, 400), to;
  cv::perspectiveTransform(from, to, truth);
  for (size_t i = 0; i < to.size(); i += 3) to[i] += cv::Point2f(20.0f + i, 30.0f - 2 * i);

  cv::Matx33d model;
  std::vector<uint8_t> mask;
  ASSERT_TRUE(SorvaneRansacHomography(kParams, from, to, model, mask));
  EXPECT_LT(largestCornerError(model, truth, {400, 400}), 0.01);
  for (size_t i = 0; i < mask.size(); ++i) EXPECT_EQ(mask[i], i % 3 != 0);

  for (cv::Point2f& point : from) point.x = 7;
  EXPECT_FALSE(SorvaneRansacHomography(kParams, from, to, model, mask));
  for (cv::Point2f& point : from) point = {point.y, 7};
  EXPECT_FALSE(SorvaneRansacHomography(kParams, from, to, model, mask));
  const std::vector<cv::Point2f> line(from.begin(), from.begin() + 4);
  EXPECT_FALSE(SorvaneRansacHomography(kParams, line, {to.begin(), to.begin() + 4}, model, mask));
}

// A match counts within the threshold's distance, not its square: points 2 off are in, 2.6 off are
// out. Four points give their own model.
TEST(Ransac, CountsInliersWithinTheThresholdsDistance) {
  constexpr SorvaneRansacParams kParams = {30, 2.5f, 0.995f};
  const cv::Matx33d truth(0.98, -0.03, 12, 0.025, 1.02, -7, -1e-5, 2e-5, 1);
  std::vector<cv::Point2f> from = randomImage({60, 1}, CV_32FC2, 0, 400, 9), to;
  cv::perspectiveTransform(from, to, truth);
  std::vector<uint8_t> expected(from.size(), 1);
  for (size_t i = 0; i < 12; ++i) {
    const float off = i < 6 ? 2.0f : 2.6f;
    to[5 * i] += i % 2 ? cv::Point2f(off, 0) : cv::Point2f(0, -off);
    expected[5 * i] = i < 6;
  }
  for (size_t i = 0; i < 6; ++i) {
    to[5 * i + 2] += cv::Point2f(40, -25);
    expected[5 * i + 2] = 0;
  }
  cv::Matx33d model;
  std::vector<uint8_t> mask;
  ASSERT_TRUE(SorvaneRansacHomography(kParams, from, to, model, mask));
  EXPECT_EQ(mask, expected);
  EXPECT_LT(largestCornerError(model, truth, {400, 400}), 2);  // refitted on the inliers

  const std::vector<cv::Point2f> four = {from[1], from[3], from[4], from[6]},
                                 moved = {to[1], to[3], to[4], to[6]};
  ASSERT_TRUE(SorvaneRansacHomography(kParams, four, moved, model, mask));
  EXPECT_EQ(mask, std::vector<uint8_t>(4, 1));
  EXPECT_LT(largestCornerError(model, truth, {400, 400}), 0.01);
  // Four pairs are fitted without the sample check, even when a triangle turns over.
  const std::vector<cv::Point2f> square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}},
                                 bowTie = {{0, 0}, {100, 0}, {0, 100}, {100, 100}};
  ASSERT_FALSE(SorvaneCheckSubset(square, bowTie));
  ASSERT_TRUE(SorvaneRansacHomography(kParams, square, bowTie, model, mask));
  EXPECT_EQ(mask, std::vector<uint8_t>(4, 1));
  std::vector<cv::Point2f> mapped;
  cv::perspectiveTransform(square, mapped, model);
  EXPECT_LT(maxDifference(cv::Mat(mapped).reshape(1), cv::Mat(bowTie).reshape(1)), 1e-3);

  // Exactly at the threshold is in. On whole pixels and an unmoved grid the fitted model rounds to
  // the identity in float, so the error of a pair moved by 2.5 is exactly 6.25.
  std::vector<cv::Point2f> grid;
  for (int y = 60; y <= 240; y += 90) {
    for (int x = 40; x <= 280; x += 80) grid.emplace_back(x, y);
  }
  std::vector<cv::Point2f> shifted = grid;
  shifted[5].x += 2.5f;
  shifted[9].y -= 2.5f;
  shifted[2] += cv::Point2f(30, 20);
  std::vector<uint8_t> grid_expected(grid.size(), 1);
  grid_expected[2] = 0;
  ASSERT_TRUE(SorvaneRansacHomography(kParams, grid, shifted, model, mask));
  EXPECT_EQ(mask, grid_expected);
}

// A sample is refused for a line through its last point and two others, within FLT_EPSILON of the
// points' extent, in the source or in the destination; a line that misses the last point does not
// count. Four points must keep the orientation of all four triangles, or turn all four over.
TEST(Ransac, ChecksSamplesForLinesAndTurnedTriangles) {
  struct Case {
    std::vector<cv::Point2f> source, destination;
    bool usable;
  };
  const std::vector<cv::Point2f> square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  const Case cases[] = {
      {square, square, true},
      {square, {{0, 0}, {0, 100}, {100, 100}, {100, 0}}, true},   // mirrored: all four turned
      {square, {{0, 0}, {100, 0}, {0, 100}, {100, 100}}, false},  // two turned
      {square, {{0, 0}, {100, 0}, {30, 30}, {0, 100}}, false},    // one turned
      // The last point 2e-7 off the line through the first two (cross 100 e, extent 100 + 2 e):
      // usable; 1e-7 off or on it: refused, in either list.
      {{{0, 0}, {100, 0}, {30, 80}, {50, 2e-7f}}, {{0, 0}, {100, 0}, {30, 80}, {50, 2e-7f}}, true},
      {{{0, 0}, {100, 0}, {30, 80}, {50, 1e-7f}}, {{0, 0}, {100, 0}, {30, 80}, {50, 1}}, false},
      {{{0, 0}, {100, 0}, {30, 80}, {50, 1}}, {{0, 0}, {100, 0}, {30, 80}, {50, 0}}, false},
      // A line through the first three misses the last point: not a reason, and its flat triangle
      // does not count as turned.
      {square, {{0, 0}, {50, 0}, {100, 0}, {0, 100}}, true},
      {{{0, 0}, {100, 0}, {50, 1e-7f}}, {{0, 0}, {100, 0}, {50, 80}}, false},  // three points
      {{{0, 0}, {100, 0}, {50, 80}}, {{0, 0}, {100, 0}, {50, -80}}, true},  // turned, three points
      {{{5, 5}, {5, 5}, {5, 5}}, {{0, 0}, {100, 0}, {50, 80}}, false},      // one point, no extent
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SorvaneCheckSubset(c.source, c.destination), c.usable)
        << cv::Mat(c.source).reshape(1) << cv::Mat(c.destination).reshape(1);
  }
}

// The sampler's draws follow the minimal standard generator from a seed of 1, index = value mod n,
// repeats drawn again. The scenes are laid out against that sequence.
// Five pairs, pair 3 wrong: the first draw {1, 4, 2, 3} turns one triangle over, or puts its last
// point on a line with two others (its wrong pair moved along that line), and must be drawn
// again; the second is the four right pairs. Later samples with pair 3 fit their own four pairs
// too, and a tie must not replace the first model.
// Nine pairs, five right: the first sample with only right pairs is drawn in the 30th and last
// iteration. Four inliers of nine leave the budget at 30, so it must still be tried.
TEST(Ransac, FollowsTheDrawSequenceRedrawsTurnedSamplesAndKeepsItsBudget) {
  constexpr SorvaneRansacParams kParams = {30, 2.5f, 0.995f};
  const cv::Matx33d truth(1.02, -0.03, 12, 0.025, 0.98, -7, 0, 0, 1);
  struct Case {
    std::vector<cv::Point2f> from;
    std::vector<std::pair<int, cv::Point2f>> moved;  // wrong pairs and their destination's offset
  };
  const Case cases[] = {
      {{{0, 0}, {100, 0}, {100, 100}, {60, 30}, {0, 100}}, {{3, {19.2f, 40.2f}}}},
      {{{0, 0}, {100, 0}, {100, 100}, {50, 100}, {0, 100}}, {{3, {20.4f, 0.5f}}}},
      {{{40, 30},
        {350, 60},
        {200, 380},
        {90, 300},
        {260, 200},
        {150, 120},
        {330, 340},
        {60, 170},
        {220, 50}},
       {{0, {27, 17}}, {2, {27, -13}}, {4, {12, 39}}, {5, {12, 23}}}},
  };
  for (const Case& c : cases) {
    std::vector<cv::Point2f> to;
    cv::perspectiveTransform(c.from, to, truth);
    std::vector<uint8_t> expected(c.from.size(), 1);
    for (const auto& [i, offset] : c.moved) {
      to[i] += offset;
      expected[i] = 0;
    }
    cv::Matx33d model;
    std::vector<uint8_t> mask;
    ASSERT_TRUE(SorvaneRansacHomography(kParams, c.from, to, model, mask)) << c.from.size();
    EXPECT_EQ(mask, expected) << c.from.size();
    EXPECT_LT(largestCornerError(model, truth, {400, 400}), 0.01) << c.from.size();
  }

  // Ten pairs, pair 8 2.6 off: the first sample, {1, 4, 6, 7}, finds the other nine, and 9 of 10
  // inliers cut the budget to log(0.005) / log(1 - 0.9^4) = 4.96, rounded to 5 iterations. The
  // fifth sample, {7, 8, 0, 5}, the outer corners, bends the model through pair 8 and keeps the
  // inner pairs within the threshold: all ten. Cut to 4 iterations it would not be drawn.
  const std::vector<cv::Point2f> from = {{0, 0},   {100, 60},  {300, 80}, {60, 250},  {200, 150},
                                         {400, 0}, {120, 330}, {0, 400},  {400, 400}, {250, 230}};
  std::vector<cv::Point2f> to;
  cv::perspectiveTransform(from, to, truth);
  to[8].x += 2.6f;
  cv::Matx33d model;
  std::vector<uint8_t> mask;
  ASSERT_TRUE(SorvaneRansacHomography(kParams, from, to, model, mask));
  EXPECT_EQ(mask, std::vector<uint8_t>(10, 1));
}

// The prepare stage's numbers from the rules: the noise model at three ISOs, the tile window and
// its edge factors, the display curve over the luminance range of each tile size, the sizes rounded
// to whole tiles and the deadline.
TEST(PrepareStage, SetsTheNoiseModelWindowCurveSizesAndDeadline) {
  struct Case {
    float iso;
    double slope, floor;
    int tilesize, lumabits;
  };
  const double w[] = {0.0096073598, 0.0842651938, 0.2222148835, 0.4024548390,
                      0.5975451610, 0.7777851165, 0.9157348062, 0.9903926402};
  for (const auto& [iso, slope, floor, tilesize, lumabits] : {Case{100, 0.0550057, 0.27146, 16, 12},
                                                              {400, 0.2050057, 0.49556, 32, 11},
                                                              {3200, 1.6050057, 8.71524, 64, 10}}) {
    SorvaneContext context;
    context.tilesize = tilesize;
    context.csvar = 2;
    context.rawiso = iso;
    context.chktime = 1234;
    const cv::Mat frame(4 * tilesize + 30, 4 * tilesize + 18, CV_16S, cv::Scalar(0));
    context.input = {frame, frame};
    SorvanePrepare(context);
    EXPECT_NEAR(context.noiseslope, slope, 1e-6 * slope);
    EXPECT_NEAR(context.noisefloor, floor, 1e-6 * floor);
    EXPECT_EQ(context.count, 2);
    EXPECT_EQ(context.brows, (frame.rows / 16) * 16);
    EXPECT_EQ(context.bcols, (frame.cols / 16) * 16);
    EXPECT_EQ(context.deadline - context.stagetick, 1234000000);

    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        EXPECT_NEAR(context.window.at<float>(y, x), w[std::min(y, 15 - y)] * w[std::min(x, 15 - x)],
                    1e-7);
      }
      EXPECT_NEAR(context.window.at<float>(16, y), 1 / w[std::min(y, 15 - y)], 1e-4);
    }

    EXPECT_EQ(context.lumabits, lumabits);
    const int lumamax = (1 << lumabits) - 1;
    EXPECT_EQ(context.lumamax, lumamax);
    ASSERT_EQ(context.gammalut.total(), size_t(lumamax) + 1);
    for (int i = 0; i <= lumamax; ++i) {
      const double x = static_cast<double>(i) / lumamax;
      const double y = x < 0.018 ? 4.513774668618915 * x : 1.099 * std::pow(x, 0.45) - 0.099;
      ASSERT_EQ(context.gammalut.at<uint8_t>(i), static_cast<int>(255 * y + 0.5)) << i;
    }
  }
}

// The sharpness score from its rule: the middle of the luminance without an eighth on each side,
// through the display curve, the sum of the steepest twentieth of the gradients |dx| + |dy|.
int64_t sharpness(const cv::Mat_<int16_t>& luma, const cv::Mat& gamma) {
  const int x0 = luma.cols / 8, y0 = luma.rows / 8;
  const int w = luma.cols - 2 * x0, h = luma.rows - 2 * y0;
  std::vector<int> gradients;
  for (int r = 1; r < h; ++r) {
    for (int c = 1; c < w; ++c) {
      const auto at = [&](int dr, int dc) {
        return static_cast<int>(gamma.at<uint8_t>(luma(y0 + r + dr, x0 + c + dc)));
      };
      gradients.push_back(std::abs(at(0, 0) - at(0, -1)) + std::abs(at(0, 0) - at(-1, 0)));
    }
  }
  std::sort(gradients.rbegin(), gradients.rend());
  const auto n = static_cast<size_t>(0.05 * w * h);
  return std::accumulate(gradients.begin(), gradients.begin() + n, int64_t{0});
}

// Pairs of frames that differ in one aspect of the score: a feature that only the first row of
// the middle sees, one between an eighth and a quarter of the width, one that only the vertical
// gradient sees, and a few steep gradients against many moderate ones. Then plain requests.
TEST(ReferenceChoice, PicksTheSharpestByItsScoreAndMovesItFirst) {
  SorvaneContext prepared;
  prepared.tilesize = 32;
  prepared.csvar = 2;
  prepared.rawiso = 100;
  const cv::Size half(96, 80);
  prepared.input = {cv::Mat(2 * half.height, 2 * half.width, CV_16S)};
  SorvanePrepare(prepared);
  const int y0 = half.height / 8, x0 = half.width / 8;

  const cv::Mat_<int16_t> base = randomImage(half, CV_16S, 500, 520, 3);
  const auto with = [&](const std::function<void(cv::Mat_<int16_t>&)>& change) {
    cv::Mat_<int16_t> luma = base.clone();
    change(luma);
    return luma;
  };
  const cv::Mat_<int16_t> firstRow = with([&](auto& l) { l.row(y0).setTo(1500); });
  const cv::Mat_<int16_t> besideTheMiddle =
      with([&](auto& l) { l.colRange(x0 + 1, half.width / 4 - 1).setTo(1500); });
  // The last column left of the middle, which the score does not see.
  const cv::Mat_<int16_t> leftOfTheMiddle = with([&](auto& l) { l.col(x0 - 1).setTo(1500); });
  const cv::Mat_<int16_t> stripes = with([&](auto& l) {
    for (int y = 0; y < l.rows; y += 2) l.row(y).setTo(900);
  });
  const cv::Mat_<int16_t> spikes = with([&](auto& l) {
    const cv::Mat pick = randomImage(half, CV_32F, 0, 1, 4);
    for (int i = 0; i < static_cast<int>(l.total()); ++i) {
      if (pick.at<float>(i) < 0.02f) l(i) = 2000;  // within the luminance range of 2047
    }
  });
  const cv::Mat_<int16_t> moderate = randomImage(half, CV_16S, 400, 700, 5);
  // Columns of 500 and 501, one code apart through the gamma table: every gradient is 1.
  const cv::Mat_<int16_t> flat(half, int16_t{500});
  const cv::Mat_<int16_t> faint = with([&](auto& l) {
    for (int x = 0; x < l.cols; ++x) l.col(x).setTo(500 + x % 2);
  });
  // The twentieth of the middle's 4320 gradients is 216: 72 lone spots give exactly that many
  // steep ones (72 of 120 codes, 144 of 60), which outweigh 216 of the 72 codes of columns
  // alternating 500 and 1193; the steepest 259 would not.
  const cv::Mat_<int16_t> spots = with([&](auto& l) {
    l.setTo(500);
    for (int y = 12; y <= 40; y += 4) {
      for (int x = 14; x <= 46; x += 4) l(y, x) = 1053;
    }
  });
  const cv::Mat_<int16_t> ribbed = with([&](auto& l) {
    for (int x = 0; x < l.cols; ++x) l.col(x).setTo(x % 2 ? 1193 : 500);
  });

  struct Case {
    std::vector<cv::Mat_<int16_t>> lumas;
    int request, chosen;
  };
  const Case cases[] = {
      {{base, firstRow}, -1, 1},
      {{base, besideTheMiddle}, -1, 1},
      {{base, leftOfTheMiddle}, -1, 0},
      {{flat, faint}, -1, 1},
      {{spots, ribbed}, -1, 0},
      {{base, stripes}, -1, 1},
      {{moderate, spikes}, -1, 1},
      {{base, base}, -1, 0},
      {{base, stripes, stripes, base}, -3, 1},
      {{base, base, base, base, base}, 2, 2},
      {{base, base, base, base, base}, 7, 4},
      {{base, base, base, base, base}, -5, 2},
      {{base, base, base, base, base}, -9, 2},
      {{base, base, spikes, base, moderate, stripes}, -4, 2},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SorvaneContext context;
    context.count = static_cast<int>(c.lumas.size());
    context.idxref = c.request;
    context.gammalut = prepared.gammalut;
    for (int f = 0; f < context.count; ++f) {
      context.lumas.push_back(c.lumas[f].clone());
      context.planes.push_back({context.lumas.back(), {}, {}, {}});
    }
    const std::vector<zq::Mat> lumas = context.lumas;
    if (c.request < 0 && c.request > -context.count) {
      std::vector<int64_t> scores;
      for (int f = 0; f < 1 - c.request; ++f)
        scores.push_back(sharpness(c.lumas[f], context.gammalut));
      ASSERT_EQ(std::max_element(scores.begin(), scores.end()) - scores.begin(), c.chosen) << i;
    }
    SorvaneChooseReference(context);
    EXPECT_EQ(context.idxref, c.chosen) << "case " << i;
    EXPECT_EQ(context.lumas[0].data, lumas[c.chosen].data) << "case " << i;
    EXPECT_EQ(context.planes[0][0].data, lumas[c.chosen].data) << "case " << i;
    if (c.chosen != 0) {
      EXPECT_EQ(context.lumas[c.chosen].data, lumas[0].data) << "case " << i;
    }
  }
}

// Above about 30 MP the sum of the steepest gradients no longer fits where a smaller frame's does.
TEST(ReferenceChoice, ScoresFramesOfMoreThanThirtyMegapixels) {
  const cv::Size size(6600, 4800);
  const cv::Mat flat(size, CV_16S, cv::Scalar(300));
  const cv::Mat sharp = randomImage(size, CV_16S, 64, 1023);
  SorvaneContext context;
  context.csvar = 2;
  context.rawiso = 100;
  context.blacklevel = 64;
  context.whitelevel = 1023;
  context.wbgain = {1, 1, 1};
  context.idxref = -1;
  context.input = {flat.clone(), sharp.clone()};
  SorvanePrepare(context);
  splitFrames(context);
  SorvaneChooseReference(context);
  EXPECT_EQ(context.idxref, 1);
}

TEST(HomographyStage, RecoversTheShakeAndGivesUpOnAnUnrelatedFrame) {
  const cv::Size size(640, 480);
  const Camera camera = {.pattern = QBP_BGGR, .gain = 4};
  std::vector<Frame> burst =
      shootBurst(Scene::textured(size), camera, {.evs = {0, 0}, .shake = 20, .rotation = 1});
  burst.insert(burst.begin() + 1,
               shoot(Scene(cv::Mat(size, CV_32FC3, cv::Scalar::all(0.1))), camera));

  // A lone frame is estimated on the calling thread, the frames of a longer burst on the workers.
  const auto estimated = [&](const std::vector<size_t>& frames) {
    SorvaneContext context;
    context.csvar = 2;
    context.rawiso = 400;
    context.blacklevel = camera.blackLevel;
    context.whitelevel = camera.whiteLevel();
    context.wbgain = {1.6f, 1, 2};
    for (const size_t f : frames)
      context.input.emplace_back(cv::Mat(size, CV_16S, burst[f].raw.data).clone());
    SorvanePrepare(context);
    splitFrames(context);
    estimateHomographies(context);
    return context;
  };
  const SorvaneContext all = estimated({0, 1, 2}), alone = estimated({0, 2});

  const cv::Matx33d toHalf = cv::Matx33d::diag({0.5, 0.5, 1});
  const cv::Matx33d truth = toHalf * burst[2].shot.frameToScene.inv() * toHalf.inv();
  EXPECT_LT(largestCornerError(all.homographies[2], truth, size / 2), 1);
  EXPECT_EQ(all.homographies[1](2, 2), -1);
  EXPECT_EQ(alone.homographies[1], all.homographies[2]);
  EXPECT_EQ(maxDifference(alone.grays[1], all.grays[2]), 0);

  // Each gray sample is the display grey of the rounded mean of four luminance samples.
  for (const SorvaneContext* context : {&all, &alone}) {
    for (size_t f = 0; f < context->grays.size(); ++f) {
      const cv::Mat_<int16_t> luma = context->lumas[f];
      const cv::Mat_<uint8_t> gray = context->grays[f];
      ASSERT_EQ(gray.size(), luma.size() / 2);
      int wrong = 0;
      for (int y = 0; y < gray.rows; ++y) {
        for (int x = 0; x < gray.cols; ++x) {
          const int sum = luma(2 * y, 2 * x) + luma(2 * y, 2 * x + 1) + luma(2 * y + 1, 2 * x) +
                          luma(2 * y + 1, 2 * x + 1);
          wrong += gray(y, x) != context->gammalut.at<uint8_t>((sum + 2) / 4);
        }
      }
      EXPECT_EQ(wrong, 0) << f;
    }
  }
}

// Each bit compares two pixels of the 7 x 7 mean around the point, rounded half up and cut toward
// zero, in a frame of zeros, the pattern's first figure being the row; a point outside gets zeros.
// Checked from that rule for the first four test pairs and the last.
TEST(HomographyStage, DescribesPointsByPairsOfSmoothedPixels) {
  const cv::Size size(40, 30);
  const cv::Mat gray = randomImage(size, CV_8U, 0, 255, 3);
  cv::Mat smoothed, framed(size + cv::Size(28, 28), CV_8U, cv::Scalar(0));
  cv::boxFilter(gray, smoothed, -1, {7, 7}, {-1, -1}, true, cv::BORDER_REFLECT_101);
  smoothed.copyTo(framed({14, 14, size.width, size.height}));
  const struct {
    int bit, row1, column1, row2, column2;
  } kPairs[] = {{0, 8, -3, 9, 5},
                {1, 4, 2, 7, -12},
                {2, -11, 9, -8, 2},
                {3, 7, -12, 12, -13},
                {255, -1, -6, 0, -11}};
  const std::vector<cv::Point2f> points = {{20, 15},    {0.49999997f, 3}, {0, 3},    {-0.6f, 29.4f},
                                           {39.49f, 0}, {39.5f, 10},      {5, -0.5f}};
  const std::vector<SorvaneDescriptor> found = SorvaneDescriptorExtractor().compute(gray, points);
  ASSERT_EQ(found.size(), points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const int x = static_cast<int>(points[i].x + 0.5), y = static_cast<int>(points[i].y + 0.5);
    if (x >= size.width || y >= size.height) {
      EXPECT_TRUE(found[i].none()) << points[i];
      continue;
    }
    for (const auto& p : kPairs) {
      EXPECT_EQ(found[i][p.bit], framed.at<uint8_t>(14 + y + p.row1, 14 + x + p.column1) <
                                     framed.at<uint8_t>(14 + y + p.row2, 14 + x + p.column2))
          << points[i] << " bit " << p.bit;
    }
  }
  EXPECT_EQ(found[1], found[2]);  // 0.49999997 + 0.5 rounds to 1 in float, not in double

  // Only 8-bit images, of at least 15 rows and 14 columns.
  EXPECT_EQ(
      SorvaneDescriptorExtractor().compute(cv::Mat(15, 14, CV_8U, cv::Scalar(0)), points).size(),
      points.size());
  for (const cv::Mat& refused : {cv::Mat(14, 14, CV_8U), cv::Mat(15, 13, CV_8U)}) {
    EXPECT_DEATH(SorvaneDescriptorExtractor().compute(refused, points),
                 R"(\(-215\): \(ZQ_Assert failed: rows > border && cols >= border\))");
  }
  EXPECT_DEATH(SorvaneDescriptorExtractor().compute(cv::Mat(size, CV_16U), points),
               R"(\(-215\): \(ZQ_Assert failed: src.type\(\) == ZQ_8UC1\))");
}

// The least-squares fit of more than four pairs depends on the normalisation: each list is moved
// to its mean and each axis scaled by its own mean absolute deviation. Written out here with a
// singular value decomposition of the stacked equations, on points spread far wider than tall.
TEST(Ransac, FitsManyPairsInTheirOwnScaleOnEachAxis) {
  std::vector<cv::Point2f> from = randomImage({12, 1}, CV_32FC2, 0, 400, 5), to;
  for (cv::Point2f& p : from) p.y = 100 + p.y / 40;
  const cv::Matx33d truth(1.01, 0.02, 5, -0.015, 0.99, -3, 2e-5, -1e-5, 1);
  cv::perspectiveTransform(from, to, truth);
  const std::vector<cv::Point2f> noise = randomImage({12, 1}, CV_32FC2, -1, 1, 6);
  for (size_t i = 0; i < to.size(); ++i) to[i] += noise[i];

  const auto normalise = [](const std::vector<cv::Point2f>& points) {
    cv::Point2d mean, spread;
    for (const cv::Point2f& p : points) mean += cv::Point2d(p) / double(points.size());
    for (const cv::Point2f& p : points) spread += {std::abs(p.x - mean.x), std::abs(p.y - mean.y)};
    const double n = static_cast<double>(points.size());
    return cv::Matx33d(n / spread.x, 0, -mean.x * n / spread.x, 0, n / spread.y,
                       -mean.y * n / spread.y, 0, 0, 1);
  };
  const cv::Matx33d t = normalise(from), u = normalise(to);
  cv::Mat_<double> equations(2 * int(from.size()), 9);
  for (size_t i = 0; i < from.size(); ++i) {
    const cv::Vec3d s = t * cv::Vec3d(from[i].x, from[i].y, 1),
                    d = u * cv::Vec3d(to[i].x, to[i].y, 1);
    const double rows[2][9] = {{s[0], s[1], 1, 0, 0, 0, -d[0] * s[0], -d[0] * s[1], -d[0]},
                               {0, 0, 0, s[0], s[1], 1, -d[1] * s[0], -d[1] * s[1], -d[1]}};
    for (int r = 0; r < 2; ++r) std::copy(rows[r], rows[r] + 9, equations[2 * int(i) + r]);
  }
  cv::Mat_<double> solution;
  cv::SVD::solveZ(equations, solution);
  cv::Matx33d expected = u.inv() * cv::Matx33d(solution[0]) * t;
  expected *= 1 / expected(2, 2);

  cv::Matx33d model;
  ASSERT_TRUE(SorvaneHomographyKernel(from, to, model));
  EXPECT_LT(cv::norm(model - expected, cv::NORM_INF), 1e-9 * cv::norm(expected, cv::NORM_INF))
      << model << expected;
  EXPECT_EQ(model(2, 2), 1.0);
  // The fit ends in exactly 1: each element divided by the last, not scaled by its reciprocal
  // (x * (1 / x) is not always 1; it is not for the third of these).
  for (int seed = 10; seed < 14; ++seed) {
    std::vector<cv::Point2f> some = randomImage({5, 1}, CV_32FC2, 0, 400, seed), moved;
    cv::perspectiveTransform(some, moved, truth);
    moved[0] += cv::Point2f(1, 1);
    ASSERT_TRUE(SorvaneHomographyKernel(some, moved, model));
    EXPECT_EQ(model(2, 2), 1.0) << seed;
  }
}

// Bright dots on a flat ground at quarter resolution, and the homography the stage finds from the
// first gray image to the second, given as luminance planes behind an identity display table.
cv::Mat dotsGray(int dots, int bright) {
  cv::Mat gray(256, 256, CV_8U, cv::Scalar(30));
  for (int i = 0; i < dots; ++i) {
    const cv::Point at(40 + 80 * (i % 3) + 7 * (i / 3), 40 + 80 * (i / 3) + 5 * (i % 3));
    cv::circle(gray, at, 2, cv::Scalar(bright), cv::FILLED);
  }
  cv::GaussianBlur(gray, gray, {}, 1);
  return gray;
}

cv::Matx33d homographyOfGrays(const cv::Mat& reference, const cv::Mat& frame) {
  SorvaneContext context;
  context.count = 2;
  for (const cv::Mat& gray : {reference, frame}) {
    cv::Mat luma;
    cv::resize(gray, luma, {}, 2, 2, cv::INTER_NEAREST);
    luma.convertTo(luma, CV_16S);
    context.lumas.push_back(luma);
  }
  context.gammalut = cv::Mat(1, 256, CV_8U);
  std::iota(context.gammalut.data, context.gammalut.data + 256, 0);
  estimateHomographies(context);
  EXPECT_EQ(maxDifference(context.grays[1], frame), 0);
  return context.homographies[1];
}

// Each dot is one verified corner, and the corners of the flat ground are lost by the tracker (no
// gradient in their window) although their descriptors match. Eight verified pairs give no
// homography, nine the identity; faint dots are still tracked.
TEST(HomographyStage, NeedsNineVerifiedPairs) {
  for (const auto& [dots, bright] : {std::pair(8, 230), std::pair(9, 230), std::pair(9, 34)}) {
    const cv::Mat gray = dotsGray(dots, bright);
    const cv::Matx33d found = homographyOfGrays(gray, gray);
    if (dots == 8) {
      EXPECT_EQ(found(2, 2), -1);
    } else {
      EXPECT_LT(cv::norm(found - cv::Matx33d::eye(), cv::NORM_INF), 1e-3) << found;
      EXPECT_EQ(found(2, 2), 1);
    }
  }
}

// The tracker climbs a pyramid of three levels, so shifts of 20 and 25 quarter-resolution pixels
// are still followed; two levels lose them.
TEST(HomographyStage, TracksALargeShiftOnItsPyramid) {
  const cv::Size size(640, 480);
  const Camera camera = {.pattern = QBP_BGGR, .gain = 4};
  const Scene scene = Scene::textured(size);
  for (const double shift : {80.0, 100.0}) {
    const Shot moved = {.frameToScene = {1, 0, shift, 0, 1, -shift / 2, 0, 0, 1}, .seed = 2};
    SorvaneContext context;
    context.csvar = 2;
    context.rawiso = 400;
    context.blacklevel = camera.blackLevel;
    context.whitelevel = camera.whiteLevel();
    context.wbgain = {1.6f, 1, 2};
    for (const Frame& f : {shoot(scene, camera), shoot(scene, camera, moved)})
      context.input.emplace_back(cv::Mat(size, CV_16S, f.raw.data).clone());
    SorvanePrepare(context);
    splitFrames(context);
    estimateHomographies(context);
    const cv::Matx33d toHalf = cv::Matx33d::diag({0.5, 0.5, 1});
    const cv::Matx33d truth = toHalf * moved.frameToScene.inv() * toHalf.inv();
    EXPECT_LT(largestCornerError(context.homographies[1], truth, size / 2), 1) << shift;
  }
}

SorvaneContext contextOf(const std::vector<cv::Mat>& mosaics, int tilesize = 32) {
  SorvaneContext context;
  context.tilesize = tilesize;
  context.csvar = 2;
  context.rawiso = 400;
  context.blacklevel = 64;
  context.whitelevel = 1023;
  context.wbgain = {1.6f, 1, 2};
  context.input = mosaics;
  SorvanePrepare(context);
  return context;
}

// Every half plane is the gain table of its Bayer position over the mosaic's samples, and the
// luminance their sum, shifted for the tile size and held to its range; the crops have a pitch of
// their own, and their planes end up in their place.
TEST(LuminaryStage, SplitsEachMosaicIntoGainedHalfPlanesAndTheirLuminance) {
  const cv::Rect crop(4, 2, 176, 144);
  for (const auto& [tilesize, brightest] : {std::pair{32, 1024}, {16, 2000}}) {
    std::vector<cv::Mat> mosaics, originals;
    for (uint64_t seed : {11, 12, 13}) {
      mosaics.push_back(randomImage({190, 150}, CV_16S, 0, brightest, seed)(crop));
      originals.push_back(mosaics.back().clone());
    }
    SorvaneContext context = contextOf(mosaics, tilesize);
    splitFrames(context);

    const SorvaneGainLut lut = makeNormalizingLut(64, 1023, context.wbgain);
    const int shift = 16 - context.lumabits;
    for (size_t f = 0; f < mosaics.size(); ++f) {
      for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(context.planes[f][p].data,
                  mosaics[f].data + size_t{2} * p * context.hrows() * context.hcols());
      }
      for (int y = 0; y < context.hrows(); ++y) {
        for (int x = 0; x < context.hcols(); ++x) {
          int sum = 0;
          for (int p = 0; p < 4; ++p) {
            const int16_t sample = originals[f].at<int16_t>(2 * y + p / 2, 2 * x + p % 2);
            const int16_t expected = lut.table(p)[sample];
            sum += expected;
            ASSERT_EQ(context.planes[f][p].at<int16_t>(y, x), expected) << f << " " << p;
          }
          ASSERT_EQ(context.lumas[f].at<int16_t>(y, x),
                    std::clamp(sum >> shift, 0, context.lumamax));
        }
      }
    }
  }
}

// A lone frame shares its searches among the threads; in a burst of more, frames go to threads
// whole. The frames are the reference moved by whole Bayer cells, so every tile whose match lies
// inside the planes has exactly that displacement, up to the last row and column of tiles.
TEST(MatchStage, MatchesALoneFrameAsOneOfABurstToTheSample) {
  // The narrower has the smallest half plane that still gets a second level, which the
  // displacements need.
  for (const cv::Size size : {cv::Size(1280, 1040), cv::Size(1024, 1040)}) {
    SCOPED_TRACE(testing::Message() << size);
    constexpr int kMargin = 64;
    const cv::Mat scene =
        randomImage(size + cv::Size(2 * kMargin, 2 * kMargin), CV_16S, 0, 1024, 31);
    const std::vector<cv::Point> shifts = {{0, 0}, {-13, -11}, {9, 7}};  // in half-plane samples
    const auto matched = [&](size_t frames) {
      std::vector<cv::Mat> mosaics;
      for (size_t i = 0; i < frames; ++i) {
        const cv::Point corner = cv::Point(kMargin, kMargin) - 2 * shifts[i];
        mosaics.push_back(scene(cv::Rect(corner, size)).clone());
      }
      SorvaneContext context = contextOf(mosaics);
      splitFrames(context);
      matchTiles(context);
      return context.positions;
    };
    const std::vector<zq::Mat> alone = matched(2), inBurst = matched(3);
    ASSERT_EQ(alone[1].size(), inBurst[1].size());
    EXPECT_EQ(cv::norm(alone[1].reshape(1), inBurst[1].reshape(1), cv::NORM_INF), 0);

    const cv::Rect places(0, 0, size.width / 2 - kSorvaneTile + 1,
                          size.height / 2 - kSorvaneTile + 1);
    for (int frame = 1; frame < 3; ++frame) {
      const cv::Mat_<cv::Point> found = inBurst[frame];
      int checked = 0, wrong = 0;
      for (int y = 0; y < found.rows; ++y) {
        for (int x = 0; x < found.cols; ++x) {
          if (!places.contains(cv::Point(x, y) * kSorvaneStride + shifts[frame])) continue;
          ++checked;
          if (found(y, x) != shifts[frame] && ++wrong <= 3)
            ADD_FAILURE() << "frame " << frame << " tile " << x << ", " << y << ": " << found(y, x);
        }
      }
      EXPECT_EQ(wrong, 0) << "frame " << frame;
      EXPECT_GT(checked, found.total() * 9 / 10);
      // The tiles on the side towards which the frame moved are among those checked.
      const cv::Point last(found.cols - 1, found.rows - 1);
      EXPECT_TRUE(places.contains((shifts[frame].x < 0 ? last : cv::Point()) * kSorvaneStride +
                                  shifts[frame]));
    }
  }
}

// The match stage written out from its rules: the pyramid's levels, the search of each block's
// window, the propagation from the neighbours visited before, the upsampling, the spread to the
// tiles and their refinement. Each level's propagation starts in the direction in which the
// level above ended, from -1 at the finest.
struct MatchByRule {
  struct Level {
    cv::Size size;
    int radius, tilesize;
  };

  static uint32_t ssd(const cv::Mat_<int16_t>& a, cv::Point pa, const cv::Mat_<int16_t>& b,
                      cv::Point pb, int n) {
    uint32_t sum = 0;
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        const int d = a(pa.y + y, pa.x + x) - b(pb.y + y, pb.x + x);
        sum += static_cast<uint32_t>(d * d);
      }
    }
    return sum;
  }

  // A grid of n x n blocks `spacing` apart, its arrays `rowLength` wide.
  struct Grid {
    const cv::Mat_<int16_t>&reference, &frame;
    int n, spacing, rows, cols, rowLength;
    std::vector<cv::Point>& offsets;
    std::vector<uint32_t>& costs;

    bool inside(cv::Point place) const {
      return place.x >= 0 && place.y >= 0 && place.x <= frame.cols - n && place.y <= frame.rows - n;
    }
    void search(int radius) const {
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
          const int k = r * rowLength + c;
          const cv::Point origin(c * spacing, r * spacing), at = origin + offsets[k];
          costs[k] = UINT32_MAX;
          for (int y = std::max(at.y - radius, 0); y <= std::min(frame.rows - n, at.y + radius);
               ++y) {
            for (int x = std::max(at.x - radius, 0); x <= std::min(frame.cols - n, at.x + radius);
                 ++x) {
              const uint32_t cost = ssd(reference, origin, frame, {x, y}, n);
              if (cost < costs[k]) {
                costs[k] = cost;
                offsets[k] = cv::Point(x, y) - origin;
              }
            }
          }
        }
      }
    }
    void propagate(int s) const {
      const int count = rows * cols;
      for (int visit = 0; visit < count; ++visit) {
        const int t = s > 0 ? visit : count - 1 - visit;
        const int r = t / cols, c = t % cols, k = r * rowLength + c;
        const cv::Point origin(c * spacing, r * spacing);
        for (const int j :
             {k - s * rowLength - s, k - s * rowLength, k - s * rowLength + s, k - s}) {
          if (j < 0 || j > count - 1 || !inside(origin + offsets[j])) continue;
          const uint32_t cost = ssd(reference, origin, frame, origin + offsets[j], n);
          if (cost < costs[k]) {
            costs[k] = cost;
            offsets[k] = offsets[j];
          }
        }
      }
    }
  };

  static cv::Mat_<cv::Point> match(const cv::Mat_<int16_t>& reference,
                                   const cv::Mat_<int16_t>& frame, int tilesize) {
    const cv::Size size = reference.size();
    const int levelCount =
        static_cast<int>(std::floor(std::log2(std::min(size.width, size.height) / 256.0))) + 1;
    std::vector<Level> levels = {{size, 3, tilesize}};
    for (int l = 1; l < levelCount; ++l) {
      const bool last = l == levelCount - 1;
      const int t = levels.back().tilesize / 2;
      levels.push_back({levels.back().size / 2, last ? 10 : 3, std::max(t, last ? 8 : 16)});
    }
    std::vector<cv::Mat_<int16_t>> refs = {reference}, frames = {frame};
    for (int l = 1; l < levelCount; ++l) {
      cv::Mat_<int16_t> a, b;
      cv::pyrDown(refs.back(), a, levels[l].size);
      cv::pyrDown(frames.back(), b, levels[l].size);
      refs.push_back(a);
      frames.push_back(b);
    }
    const int rowLength = size.width / tilesize;
    std::vector<cv::Point> offsets(size_t{1} * rowLength * (size.height / tilesize));
    std::vector<uint32_t> costs(offsets.size());
    for (int l = levelCount - 1; l >= 0; --l) {
      const Level& level = levels[l];
      const int n = level.tilesize;
      const Grid grid{refs[l],   frames[l], n,    n, level.size.height / n, level.size.width / n,
                      rowLength, offsets,   costs};
      const int s = l % 2 == 0 ? -1 : 1;
      grid.search(level.radius);
      grid.propagate(s);
      grid.propagate(-s);
      if (l == 0) break;
      const Level& finer = levels[l - 1];
      if (finer.tilesize == n) {
        for (int r = grid.rows * 2 - 1; r >= 0; --r) {
          for (int c = grid.cols * 2 - 1; c >= 0; --c)
            offsets[r * rowLength + c] = offsets[r / 2 * rowLength + c / 2] * 2;
        }
      } else {
        for (int r = 0; r < grid.rows; ++r) {
          for (int c = 0; c < grid.cols; ++c) offsets[r * rowLength + c] *= 2;
        }
      }
    }
    const int tileRows = size.height / 8 - 1, tileCols = size.width / 8 - 1, k = tilesize / 8;
    std::vector<cv::Point> tiles(size_t{1} * tileRows * tileCols);
    for (int r = 0; r < size.height / tilesize; ++r) {
      for (int c = 0; c < rowLength; ++c) {
        for (int a = 0; a <= k - 2; ++a) {
          for (int b = 0; b <= k - 2; ++b) {
            if (k * r + a < tileRows && k * c + b < tileCols)
              tiles[(k * r + a) * tileCols + k * c + b] = offsets[r * rowLength + c];
          }
        }
      }
    }
    std::vector<uint32_t> fine(tiles.size());
    const Grid refine{reference, frame, 16, 8, tileRows, tileCols, tileCols, tiles, fine};
    refine.search(0);
    refine.propagate(-1);
    refine.propagate(1);
    refine.search(1);
    return cv::Mat_<cv::Point>(tileRows, tileCols, tiles.data()).clone();
  }
};

// Scenes with many nearly equal matches, where every step of the search shows: a texture of
// repeating stripes and blobs under noise, moved by a different amount in each part of the frame;
// flat frames, where every candidate ties. On one, two and three levels and every tile size.
TEST(MatchStage, FollowsItsRulesWhereMatchesAreAmbiguous) {
  struct Case {
    cv::Size half;
    int tilesize;
  };
  for (const auto& [half, tilesize] : {Case{{296, 264}, 32},
                                       {{296, 264}, 16},
                                       {{560, 520}, 16},
                                       {{560, 520}, 64},
                                       // Two sides short of 512 keep a single level.
                                       {{560, 510}, 32},
                                       {{1040, 1032}, 32},
                                       {{1040, 1032}, 16}}) {
    SCOPED_TRACE(testing::Message() << half << ", tiles of " << tilesize);
    const int lumamax = (1 << (16 - std::countr_zero(static_cast<unsigned>(tilesize)))) - 1;
    cv::Mat_<float> texture(half + cv::Size(64, 64));
    for (int y = 0; y < texture.rows; ++y) {
      for (int x = 0; x < texture.cols; ++x)
        texture(y, x) = static_cast<float>(0.5 + 0.2 * std::sin(x * 0.9) * std::cos(y * 0.35) +
                                           0.15 * std::sin((x + 2 * y) * 0.21));
    }
    const auto frameAt = [&](int seed) {
      cv::Mat_<int16_t> luma(half);
      const cv::Mat noise = randomImage(half, CV_32F, -0.04, 0.04, seed);
      for (int y = 0; y < half.height; ++y) {
        for (int x = 0; x < half.width; ++x) {
          // Each quarter of the frame moves its own way.
          const int dx = seed == 0 ? 0 : (x < half.width / 2 ? 5 : -7) + seed % 3;
          const int dy = seed == 0 ? 0 : (y < half.height / 2 ? -3 : 9);
          const float v = texture(32 + y + dy, 32 + x + dx) + noise.at<float>(y, x);
          luma(y, x) = static_cast<int16_t>(std::clamp(v, 0.0f, 1.0f) * lumamax);
        }
      }
      return luma;
    };
    const cv::Mat_<int16_t> flat(half, static_cast<int16_t>(lumamax / 3));
    for (const auto& frames : {std::vector{frameAt(0), frameAt(1), frameAt(2)},
                               std::vector<cv::Mat_<int16_t>>{flat, flat}}) {
      SorvaneContext context;
      context.count = static_cast<int>(frames.size());
      context.tilesize = tilesize;
      context.brows = 2 * half.height;
      context.bcols = 2 * half.width;
      context.deadline = INT64_MAX;
      for (const cv::Mat& luma : frames) context.lumas.push_back(luma.clone());
      matchTiles(context);
      for (int f = 1; f < context.count; ++f) {
        const cv::Mat expected = MatchByRule::match(frames[0], frames[f], tilesize);
        const cv::Mat found = context.positions[f];
        ASSERT_EQ(found.size(), expected.size());
        EXPECT_EQ(cv::countNonZero(cv::Mat(found != expected).reshape(1)), 0) << "frame " << f;
      }
    }
  }
}

}  // namespace
}  // namespace zephyl::test
