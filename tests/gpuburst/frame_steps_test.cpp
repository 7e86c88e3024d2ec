// Each step of a frame against its formula in double precision, on small synthetic frames: the
// shading map and the correction, the cells' luminance, the noise map, the colour conversion, the
// difference after the flow, the weight, the accumulation and the final image. Each formula is fed
// what the device gave the step before, so that a fault shows in the step that makes it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "gpuburst/step_rig.h"
#include "support/pictures.h"

namespace zephyl::gpuburst {
namespace {

// By the pattern number of a format: the colour at the cell positions (0,0), (0,1), (1,0), (1,1)
// (0 blue, 1 green, 2 red), and the shading table each of them takes (0 R, 1 Gr, 2 Gb, 3 B).
struct Arrangement {
  int colour[4];
  int table[4];
};
constexpr Arrangement kArrangements[] = {
    {{2, 1, 1, 0}, {0, 1, 2, 3}},  // RGGB
    {{0, 1, 1, 2}, {3, 2, 1, 0}},  // BGGR
    {{1, 2, 0, 1}, {1, 0, 3, 2}},  // GRBG
    {{1, 0, 2, 1}, {2, 3, 0, 1}},  // GBRG
};

struct Case {
  // 70: neither the width nor its half is a multiple of four. 76: the window sums' last whole group
  // of four columns ends three short of a half row's end, as far as a window reaches.
  cv::Size size;
  uint32_t format;
  int depth, pattern, black;
  bool shaded;
};
const Case kCases[] = {{{70, 50}, 0xD12, 12, 2, 200, true}, {{76, 52}, 0xD44, 14, 1, 1024, false}};

constexpr float kGains[3] = {1.625f, 1.0f, 2.125f};  // B, G, R
constexpr float kIspGain = 1.25f;
constexpr float kNoiseA = 3, kNoiseB = 900;  // so that weights spread over their range
constexpr double kScale = 2047.0 / 16383;    // from the corrected samples to the luminance
constexpr int kWeightOne = 1024;

double hold(double value) { return std::clamp(value, -16383.0, 16383.0); }

// True when the device's integer is what rounding `exact` gives, but for float rounding.
bool rounds(int device, double exact, double slack = 1e-4) {
  return std::abs(device - exact) <= 0.5 + slack * (1 + std::abs(exact));
}

// A smooth texture with noise that reaches from below black to white, moved by `shift`; the second
// frame also shows an object that the first does not.
cv::Mat1w shootMosaic(const Case& c, cv::Point2d shift, bool object, uint64_t seed) {
  const int white = (1 << c.depth) - 1;
  const cv::Mat1d noise = test::randomImage(c.size, CV_64F, -0.04, 0.04, seed);
  cv::Mat1w raw(c.size);
  for (int y = 0; y < c.size.height; ++y) {
    for (int x = 0; x < c.size.width; ++x) {
      const double u = x + shift.x, v = y + shift.y;
      double level = 0.45 + 0.3 * std::sin(u / 3.1) * std::cos(v / 4.3) +
                     0.25 * std::sin((u + 2 * v) / 7.0) + noise(y, x);
      if (object && x >= 30 && x < 46 && y >= 14 && y < 30) level += 0.3;
      raw(y, x) = cv::saturate_cast<uint16_t>(c.black + (white - c.black) * level);
      // Next to black in the upper corners, where the shading's gains are highest, so that
      // they show before the samples reach the full scale.
      if (y < 6 && (x < 6 || x >= c.size.width - 10)) raw(y, x) = c.black - 3 + (x + 2 * y) % 7;
    }
  }
  return raw;
}

// Four different tables with slopes, and nodes above the map's limit of 16 and between 8 and 16.
std::array<std::vector<float>, 4> shadingTables() {
  std::array<std::vector<float>, 4> tables;
  for (int k = 0; k < 4; ++k) {
    tables[k].resize(kVantriShadingColumns * kVantriShadingRows);
    for (int r = 0; r < kVantriShadingRows; ++r) {
      for (int c = 0; c < kVantriShadingColumns; ++c) {
        tables[k][r * kVantriShadingColumns + c] =
            0.6f + 0.2f * k + 0.07f * c * (k % 2 ? 1 : -0.5f) + 0.11f * r * (k < 2 ? 1 : -0.3f) +
            0.3f * ((r * 7 + c * 3 + k) % 5 == 0);
      }
    }
    tables[k][0] = 20;
    tables[k][kVantriShadingColumns - 1] = 11 + k;
  }
  return tables;
}

class FrameModel {
 public:
  explicit FrameModel(const Case& c)
      : case_(c),
        half_(c.size.width / 2, c.size.height / 2),
        tables_(shadingTables()),
        arrangement_(kArrangements[c.pattern]) {}

  // The rig of the case, as each test wants it.
  void configure(StepRig& rig) const {
    rig.param.gains = {kGains[0], kGains[1], kGains[2]};
    rig.param.ispGain = kIspGain;
    rig.param.isNeedLSC = case_.shaded;
    for (int k = 0; k < 4; ++k) std::ranges::copy(tables_[k], rig.meta.lscTable[k]);
    rig.param.noiseA = kNoiseA;
    rig.param.noiseB = kNoiseB;
  }

  // The range of the shading gain of a site, in Q11, that float rounding allows.
  std::pair<int, int> shading(int x, int y) const {
    if (!case_.shaded) return {2048, 2048};
    const int cellX = x / 2, cellY = y / 2;
    const std::vector<float>& table = tables_[arrangement_.table[2 * (y & 1) + (x & 1)]];
    // The cell's centre chooses the patch of the grid, as the device computes it; the site then
    // takes its own place in that patch.
    const float xmul = 16.0f / half_.width, ymul = 12.0f / half_.height;
    const int nodeX = static_cast<int>((cellX + 0.5f) * xmul);
    const int nodeY = static_cast<int>((cellY + 0.5f) * ymul);
    const double u = (cellX + 0.25 + 0.5 * (x & 1)) * 16.0 / half_.width - nodeX;
    const double v = (cellY + 0.25 + 0.5 * (y & 1)) * 12.0 / half_.height - nodeY;
    const auto node = [&](int dx, int dy) {
      return double{table[(nodeY + dy) * kVantriShadingColumns + nodeX + dx]};
    };
    const double gain = (1 - v) * ((1 - u) * node(0, 0) + u * node(1, 0)) +
                        v * ((1 - u) * node(0, 1) + u * node(1, 1));
    const auto fixed = [&](double slack) {
      return static_cast<int>(std::floor(std::clamp(gain * 2048 + 0.5 + slack, 0.0, 32767.0)));
    };
    return {fixed(-0.05), fixed(0.05)};
  }

  // Black subtracted, the colour's gain, the ISP gain, the shading; held to the full scale.
  double corrected(int raw, int x, int y, int shadingFixed) const {
    const int colour = arrangement_.colour[2 * (y & 1) + (x & 1)];
    const double toFullScale = 16383.0 / ((1 << case_.depth) - 1 - case_.black);
    return hold((raw - case_.black) * kGains[colour] * toFullScale * kIspGain * shadingFixed /
                2048);
  }

  void expectCorrected(const cv::Mat1w& raw, const cv::Mat1s& device) const {
    int wrong = 0;
    for (int y = 0; y < raw.rows; ++y) {
      for (int x = 0; x < raw.cols; ++x) {
        const auto [low, high] = shading(x, y);
        const double a = corrected(raw(y, x), x, y, low), b = corrected(raw(y, x), x, y, high);
        const bool right = device(y, x) >= std::min(a, b) - 0.5 - 1e-5 * std::abs(a) &&
                           device(y, x) <= std::max(a, b) + 0.5 + 1e-5 * std::abs(b);
        wrong += !right;
      }
    }
    EXPECT_EQ(wrong, 0);
  }

  // The cell's mean and its two contrasts, on the luminance's scale.
  static void expectLuminance(const cv::Mat1s& samples, const std::array<cv::Mat1s, 3>& planes) {
    int wrong = 0;
    for (int y = 0; y < planes[0].rows; ++y) {
      for (int x = 0; x < planes[0].cols; ++x) {
        const int a = samples(2 * y, 2 * x), b = samples(2 * y, 2 * x + 1);
        const int c = samples(2 * y + 1, 2 * x), d = samples(2 * y + 1, 2 * x + 1);
        const double exact[3] = {std::max(a + b + c + d, 0) * kScale / 4,
                                 (a + b - c - d) * kScale / 4, (a - b - c + d) * kScale / 4};
        for (int p = 0; p < 3; ++p) wrong += !rounds(planes[p](y, x), exact[p]);
      }
    }
    EXPECT_EQ(wrong, 0);
  }

 private:
  const Case& case_;
  cv::Size half_;
  std::array<std::vector<float>, 4> tables_;
  Arrangement arrangement_;
};

// The sum over a window of 2r + 1 columns, or columns and rows, with the edges repeated.
double windowSum(const cv::Mat& plane, int x, int y, int rx, int ry) {
  double sum = 0;
  for (int dy = -ry; dy <= ry; ++dy) {
    for (int dx = -rx; dx <= rx; ++dx) {
      const int row = std::clamp(y + dy, 0, plane.rows - 1);
      const int col = std::clamp(x + dx, 0, plane.cols - 1);
      sum += plane.depth() == CV_16S ? plane.at<int16_t>(row, col) : plane.at<int32_t>(row, col);
    }
  }
  return sum;
}

// Where a position falls between the samples 0..last of an axis: the lower index and the share of
// the next sample.
std::pair<int, double> between(double position, int last) {
  const double inside = std::clamp(position, 0.0, double(last));
  const int index = std::min(static_cast<int>(inside), last - 1);
  return {index, inside - index};
}

double lerp(double a, double b, double t) { return a + (b - a) * t; }

// A cardinal spline between p1 and p2 whose tangents are 0.75 times the neighbours' differences.
double spline(const double p[4], double t) {
  constexpr double kTension = 0.75;
  const double m1 = kTension * (p[2] - p[0]), m2 = kTension * (p[3] - p[1]);
  const double t2 = t * t, t3 = t2 * t;
  return (2 * t3 - 3 * t2 + 1) * p[1] + (t3 - 2 * t2 + t) * m1 + (-2 * t3 + 3 * t2) * p[2] +
         (t3 - t2) * m2;
}

struct Yuv {
  cv::Mat1i y, u, v;
};

// The three thirds of a row of the reference's YUV image or of the accumulator.
Yuv thirds(const OclMem& image, cv::Size size) {
  const cv::Mat whole = download(image, image.element == kI16 ? CV_16SC1 : CV_32SC1);
  cv::Mat1i rows;
  whole.convertTo(rows, CV_32S);
  const int third = image.pitch / 3;
  return {rows(cv::Rect(0, 0, size.width, size.height)).clone(),
          rows(cv::Rect(third, 0, size.width, size.height)).clone(),
          rows(cv::Rect(2 * third, 0, size.width, size.height)).clone()};
}

// B, G, R back from the accumulator of `count` frames.
void expectNormalized(const Yuv& sum, const cv::Mat3s& image, int count) {
  const double norm = count * kWeightOne;
  int wrong = 0;
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      const double u = sum.u(y, x) / norm, v = sum.v(y, x) / norm;
      const double green = sum.y(y, x) / norm - (u + v) / 4 - 0.125;
      const double exact[3] = {hold(green + u), hold(green), hold(green + v)};
      for (int c = 0; c < 3; ++c) wrong += !rounds(image(y, x)[c], exact[c], 1e-6);
    }
  }
  EXPECT_EQ(wrong, 0) << count << " frames";
}

TEST(GpuFrameSteps, TheReferenceIsCorrectedMeasuredAndConverted) {
  for (const Case& c : kCases) {
    const FrameModel model(c);
    const cv::Mat1w raw = shootMosaic(c, {}, false, 1);
    StepRig rig(c.size, c.format, c.black);
    model.configure(rig);
    ASSERT_EQ(rig.process(raw, true), 0);
    const FrameBuffers& buffers = *rig.handle.buffers;

    const cv::Mat1s samples = download(*buffers.mosaic, CV_16SC1);
    model.expectCorrected(raw, samples);
    std::array<cv::Mat1s, 3> luminance;
    for (int p = 0; p < 3; ++p) luminance[p] = download(*buffers.referenceLuminance, CV_16SC1, p);
    FrameModel::expectLuminance(samples, luminance);

    // The noise that the model expects at the 7 x 7 mean of the luminance.
    const cv::Mat1f noise = download(*buffers.noiseMap, CV_32FC1);
    int wrong = 0;
    for (int y = 0; y < noise.rows; ++y) {
      for (int x = 0; x < noise.cols; ++x) {
        const double exact = kNoiseA * windowSum(luminance[0], x, y, 3, 3) / 49 + kNoiseB;
        wrong += std::abs(noise(y, x) - exact) > 1e-5 * exact;
      }
    }
    EXPECT_EQ(wrong, 0);

    // Y = (B + 2G + R) / 4 rounded, U = B - G, V = R - G; the blue plane's memory has been taken
    // over by then, so B = U + G.
    const Yuv yuv = thirds(*buffers.yuv, c.size);
    cv::Mat1i green, red;
    download(*buffers.planes.green, CV_16SC1).convertTo(green, CV_32S);
    download(*buffers.planes.red, CV_16SC1).convertTo(red, CV_32S);
    const cv::Mat1i blue = yuv.u + green;
    EXPECT_EQ(cv::norm(yuv.v, red - green, cv::NORM_INF), 0);
    cv::Mat1i luma = blue + 2 * green + red + 2;
    for (int& value : luma) value >>= 2;
    EXPECT_EQ(cv::norm(yuv.y, luma, cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(yuv.u, cv::NORM_INF), 0);

    const Yuv sum = thirds(*rig.handle.accumulator, c.size);
    for (const auto& [accumulated, own] :
         {std::pair{&sum.y, &yuv.y}, {&sum.u, &yuv.u}, {&sum.v, &yuv.v}}) {
      EXPECT_EQ(cv::norm(*accumulated, *own * kWeightOne, cv::NORM_INF), 0);
    }
    expectNormalized(sum, rig.normalize(1), 1);
  }
}

TEST(GpuFrameSteps, AFrameIsComparedWeighedAndAdded) {
  for (const Case& c : kCases) {
    const FrameModel model(c);
    const cv::Mat1w first = shootMosaic(c, {}, false, 1);
    const cv::Mat1w second = shootMosaic(c, {1.7, -1.2}, true, 2);
    const cv::Size half(c.size.width / 2, c.size.height / 2);

    // The second frame's luminance and colours, from a run in which it leads.
    std::array<cv::Mat1s, 3> frameLuminance;
    Yuv frameYuv;
    {
      StepRig rig(c.size, c.format, c.black);
      model.configure(rig);
      ASSERT_EQ(rig.process(second, true), 0);
      for (int p = 0; p < 3; ++p) {
        frameLuminance[p] = download(*rig.handle.buffers->referenceLuminance, CV_16SC1, p);
      }
      frameYuv = thirds(*rig.handle.buffers->yuv, c.size);
    }

    StepRig rig(c.size, c.format, c.black);
    model.configure(rig);
    ASSERT_EQ(rig.process(first, true), 0);
    const FrameBuffers& buffers = *rig.handle.buffers;
    const Yuv before = thirds(*rig.handle.accumulator, c.size);
    ASSERT_EQ(rig.process(second, false), 0);

    std::array<cv::Mat1s, 3> reference;
    for (int p = 0; p < 3; ++p) reference[p] = download(*buffers.referenceLuminance, CV_16SC1, p);
    for (int p = 1; p < 3; ++p) {
      EXPECT_EQ(
          cv::norm(download(*buffers.luminance, CV_16SC1, p), frameLuminance[p], cv::NORM_INF), 0);
    }
    const cv::Mat2f flow = rig.flow();
    ASSERT_GT(cv::norm(flow, cv::NORM_INF), 0.5);

    // The squared difference of the three planes after the flow, less a share of the slope.
    const cv::Mat1i difference = download(*buffers.difference, CV_32SC1);
    int wrong = 0;
    for (int y = 0; y < half.height; ++y) {
      for (int x = 0; x < half.width; ++x) {
        const auto [col, s] = between(x + flow(y, x)[0], half.width - 1);
        const auto [row, t] = between(y + flow(y, x)[1], half.height - 1);
        double squares = 0;
        for (int p = 0; p < 3; ++p) {
          const cv::Mat1s& l = frameLuminance[p];
          const double warped = lerp(lerp(l(row, col), l(row, col + 1), s),
                                     lerp(l(row + 1, col), l(row + 1, col + 1), s), t);
          squares += std::pow(warped - reference[p](y, x), 2);
        }
        const cv::Mat1s& l = frameLuminance[0];
        const double falling = l(row + 1, col + 1) - l(row, col);
        const double rising = l(row, col + 1) - l(row + 1, col);
        squares -= 0.06 * (falling * falling + rising * rising) / 2;
        wrong += !rounds(difference(y, x), std::clamp(squares, 0.0, 16777216.0), 1e-5);
      }
    }
    EXPECT_EQ(wrong, 0);

    // The rows' 7-sums, then the weight from the 7 x 7 mean against the expected noise.
    const cv::Mat1i sums = download(*buffers.boxSums, CV_32SC1);
    const cv::Mat1f noise = download(*buffers.noiseMap, CV_32FC1);
    const cv::Mat1s weight = download(*buffers.weight, CV_16SC1);
    int counts[3] = {};
    wrong = 0;
    for (int y = 0; y < half.height; ++y) {
      for (int x = 0; x < half.width; ++x) {
        wrong += sums(y, x) != windowSum(difference, x, y, 3, 0);
        const double mismatch = windowSum(difference, x, y, 3, 3) / 49 / noise(y, x);
        const double exact = std::clamp((4 - mismatch) / 2.5, 0.0, 1.0) * kWeightOne;
        wrong += weight(y, x) < std::floor(exact - 0.01) || weight(y, x) > std::floor(exact + 0.01);
        ++counts[(weight(y, x) > 0) + (weight(y, x) == kWeightOne)];
      }
    }
    EXPECT_EQ(wrong, 0);
    for (const int count : counts) EXPECT_GT(count, half.area() / 20) << "0, some, 1024";

    // The frame moved back by the doubled flow, luma by the spline and chroma bilinearly, added
    // with its weight where it saw the place; the reference makes up the rest.
    cv::Mat1i y16, uv;
    download(*buffers.luma, CV_16SC1).convertTo(y16, CV_32S);
    download(*buffers.uv, CV_16SC1).convertTo(uv, CV_32S);
    const Yuv refYuv = thirds(*buffers.yuv, c.size);
    // The same conversion as the reference's, with U and V interleaved.
    EXPECT_EQ(cv::norm(y16(cv::Rect({}, c.size)), frameYuv.y, cv::NORM_INF), 0);
    std::vector<cv::Mat> chroma;
    cv::split(uv(cv::Rect({}, cv::Size(2 * c.size.width, c.size.height))).reshape(2), chroma);
    EXPECT_EQ(cv::norm(chroma[0], frameYuv.u, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(chroma[1], frameYuv.v, cv::NORM_INF), 0);
    const Yuv after = thirds(*rig.handle.accumulator, c.size);
    const int width = c.size.width, height = c.size.height;
    int unseen = 0;
    wrong = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const cv::Vec2f motion = flow(y / 2, x / 2);
        const double sx = x + 2.0 * motion[0], sy = y + 2.0 * motion[1];
        const auto [col, s] = between(sx - 1, width - 3);
        const auto [row, t] = between(sy - 1, height - 3);
        // The device's position is good to about 2e-6 pixels, which a steep slope amplifies, and
        // its sums to a few parts in 1e7 of the largest sample.
        double slope[3] = {};
        const auto steepest = [&](int k, double a, double b) {
          slope[k] = std::max({slope[k], 6 * std::abs(a - b), 0.4 * std::abs(a)});
        };
        double lines[4];
        for (int i = 0; i < 4; ++i) {
          double p[4];
          for (int j = 0; j < 4; ++j) {
            p[j] = y16(row + i, col + j);
            if (j > 0) steepest(0, p[j], p[j - 1]);
            if (i > 0) steepest(0, p[j], y16(row + i - 1, col + j));
          }
          lines[i] = spline(p, s);
        }
        const auto chroma = [&](int k) {
          const auto at = [&](int r, int q) { return double(uv(r, 2 * q + k - 1)); };
          const double a = at(row + 1, col + 1), b = at(row + 1, col + 2);
          const double c = at(row + 2, col + 1), d = at(row + 2, col + 2);
          for (const auto& [p, q] : {std::pair{a, b}, {c, d}, {a, c}, {b, d}}) steepest(k, p, q);
          return lerp(lerp(a, b, s), lerp(c, d, s), t);
        };
        const double warped[3] = {spline(lines, t), chroma(1), chroma(2)};
        const bool seen = sx >= 1 && sx <= width - 2 && sy >= 1 && sy <= height - 2;
        unseen += !seen;
        const int share = seen ? weight(y / 2, x / 2) : 0;
        const cv::Mat1i* totals[3] = {&after.y, &after.u, &after.v};
        const cv::Mat1i* starts[3] = {&before.y, &before.u, &before.v};
        const cv::Mat1i* references[3] = {&refYuv.y, &refYuv.u, &refYuv.v};
        for (int k = 0; k < 3; ++k) {
          const double added = (*totals[k])(y, x) - (*starts[k])(y, x);
          const int kept = (*references[k])(y, x);
          // The frame's share is cut toward zero.
          const double term = share * (warped[k] - kept), error = share * (1e-3 + 1e-6 * slope[k]);
          const double got = added - kept * kWeightOne;
          wrong += std::abs(got - term) >= 1 + error || std::abs(got) > std::abs(term) + error;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(unseen, 0);
    expectNormalized(after, rig.normalize(2), 2);
  }
}

}  // namespace
}  // namespace zephyl::gpuburst
