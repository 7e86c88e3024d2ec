#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "gpuburst/flow.h"
#include "gpuburst/step_rig.h"
#include "imgcore/bayer.h"
#include "support/pictures.h"

namespace zephyl::gpuburst {
namespace {

struct Motion {
  cv::Point2d shift;  // in frame pixels
  double degrees;
};

// The errors of the flow into a frame that was moved, in half-size pixels, in rising order.
std::vector<double> flowErrors(StepRig& rig, const test::Scene& scene, const test::Camera& camera,
                               Motion motion) {
  const cv::Point2f centre(cv::Point(scene.radiance.size()) / 2);
  const cv::Matx23d turn = cv::getRotationMatrix2D(centre, motion.degrees, 1);
  const cv::Matx33d toScene(turn(0, 0), turn(0, 1), turn(0, 2) + motion.shift.x, turn(1, 0),
                            turn(1, 1), turn(1, 2) + motion.shift.y, 0, 0, 1);
  EXPECT_EQ(
      rig.process(test::shoot(scene, camera, {.frameToScene = toScene, .seed = 2}).raw, false), 0);

  const cv::Matx33d toFrame = toScene.inv();
  const cv::Mat2f flow = rig.flow();
  std::vector<double> errors;
  for (int y = 0; y < flow.rows; y += 2) {
    for (int x = 0; x < flow.cols; x += 2) {
      const cv::Vec3d at(2 * x + 0.5, 2 * y + 0.5, 1), truth = (toFrame * at - at) / 2;
      errors.push_back(std::hypot(flow(y, x)[0] - truth[0], flow(y, x)[1] - truth[1]));
    }
  }
  std::ranges::sort(errors);
  return errors;
}

TEST(GpuFlow, FollowsShiftsAndRotations) {
  const test::Scene scene = test::Scene::textured({1026, 770});
  for (const float gain : {1, 16}) {
    const test::Camera camera{.whiteBalance = {1, 1, 1}, .gain = gain};
    StepRig rig(scene.radiance.size(), camera.format(), camera.blackLevel, gain);
    ASSERT_EQ(rig.process(test::shoot(scene, camera).raw, true), 0);
    for (const Motion motion :
         {Motion{{0.7, -1.3}, 0}, {{20, -20}, 0}, {{-20, 13.5}, 1}, {{0, 0}, -1}}) {
      const std::vector<double> errors = flowErrors(rig, scene, camera, motion);
      EXPECT_LT(errors[errors.size() / 2], 0.3) << motion.shift << " at gain " << gain;
      EXPECT_LT(errors[errors.size() * 9 / 10], 1.0) << motion.shift << " at gain " << gain;
    }
  }
}

TEST(GpuFlow, TheFinestLevelAloneReachesSubpixelPrecision) {
  const test::Scene scene = test::Scene::textured({1026, 770});
  const test::Camera camera{.whiteBalance = {1, 1, 1}, .gain = 1};
  StepRig rig(scene.radiance.size(), camera.format(), camera.blackLevel);
  rig.param.coarsestScale = 1;
  ASSERT_EQ(rig.process(test::shoot(scene, camera).raw, true), 0);
  const std::vector<double> errors = flowErrors(rig, scene, camera, {{6.6, -5.1}, 0});
  EXPECT_LT(errors[errors.size() / 2], 0.3);
}

TEST(GpuFlow, SmallFramesAreSearchedAtTheFinestLevelAlone) {
  const test::Scene scene = test::Scene::textured({320, 240});
  const test::Camera camera{.whiteBalance = {1, 1, 1}, .gain = 1};
  StepRig rig(scene.radiance.size(), camera.format(), camera.blackLevel);
  ASSERT_EQ(rig.param.coarsestScale, 1);
  ASSERT_EQ(rig.process(test::shoot(scene, camera).raw, true), 0);
  const std::vector<double> errors = flowErrors(rig, scene, camera, {{2.6, -1.9}, 0});
  EXPECT_LT(errors[errors.size() / 2], 0.3);
}

TEST(GpuFlow, IsZeroForFramesTooSmallToSearch) {
  const cv::Size size(30, 24);
  StepRig rig(size, rawFormatCode(10, QBP_RGGB), 64);
  ASSERT_EQ(rig.process(test::randomImage(size, CV_16UC1, 0, 1024, 1), true), 0);
  ASSERT_EQ(rig.process(test::randomImage(size, CV_16UC1, 0, 1024, 2), false), 0);
  EXPECT_EQ(cv::norm(rig.flow()), 0);
}

TEST(GpuFlow, PyramidDepthAndNoiseFollowFromSizeAndGain) {
  const struct {
    int width, height, coarsest;
  } cases[] = {{4000, 3000, 4}, {1026, 770, 2}, {364, 128, 1}, {362, 128, 1}, {4000, 126, 1},
               {32, 32, 1},     {30, 32, 0},    {4000, 30, 0}, {750, 300, 2}, {2000, 448, 2}};
  for (const auto& [width, height, coarsest] : cases) {
    VantriRunParam param{.height = height, .width = width, .sensorGain = 10, .ispGain = 2};
    VantriSetFlowParams(param);
    EXPECT_EQ(param.coarsestScale, coarsest) << width << " x " << height;
    EXPECT_NEAR(param.noiseA, 4.02395, 1e-4);
    EXPECT_NEAR(param.noiseB, 15.3630, 1e-3);
  }
}

// A plane whose values lie packed, size.width to a row, straight across its rows' padding.
cv::Mat downloadPacked(const OclMem& plane, int type, cv::Size size) {
  OclMem whole = plane;
  whole.width = plane.pitch;
  cv::Mat raw(1, plane.byteSize / int(CV_ELEM_SIZE(type)), type);
  EXPECT_EQ(OclMemRead(raw.data, whole), 0);
  return raw.colRange(0, size.area()).reshape(0, size.height).clone();
}

// How each level is searched: eight-pixel patches six apart on the finest, with four sweeps, and
// 32-pixel patches 24 apart, with two passes, above it.
SearchLevel searchOf(int level) {
  return level == 1 ? SearchLevel{8, 6, 8, 4, kFourSweeps} : SearchLevel{32, 24, 32, 16, 0};
}

// Every luminance the frame can have, through the curve: each within rounding and the power's
// error of the curve, and no bias over the whole range, which a scale off by one code would give.
TEST(GpuPyramid, GrayImageFollowsTheCurveOverEveryLuminance) {
  const cv::Size size(128, 64);
  StepRig rig(size, rawFormatCode(14, QBP_RGGB), 0);
  ASSERT_EQ(rig.process(cv::Mat1w(size, 1000), true), 0);
  const OclMem& luminance = *rig.handle.buffers->referenceLuminance;
  ASSERT_EQ(luminance.width * luminance.height, 2048);
  cv::Mat1s codes(luminance.height * luminance.channels, luminance.width, short{0});
  for (int code = 0; code < 2048; ++code)
    codes(code / luminance.width, code % luminance.width) = code;
  ASSERT_EQ(OclMemWrite(codes.data, luminance), 0);
  OclCalGrayImg(rig.handle);

  const cv::Mat1b gray = download(*rig.handle.buffers->referenceGray, CV_8UC1);
  double bias = 0, worst = 0;
  for (int code = 0; code < 2048; ++code) {
    const double x = code / 2047.0;
    const double curve = 255 * (x > 0.018 ? 1.099 * std::pow(x, 0.45) - 0.099 : 4.5137744 * x);
    const double error = gray(code / gray.cols, code % gray.cols) - curve;
    bias += error / 2048;
    worst = std::max(worst, std::abs(error));
  }
  // The power is held to 2 parts in 10,000 of 255 x 1.099.
  EXPECT_LT(worst, 0.5 + 255 * 1.099 * 2e-4);
  EXPECT_LT(std::abs(bias), 0.015);
}

TEST(GpuPyramid, ResizesMatchOpenCv) {
  const cv::Size size(70, 50), half(35, 25);
  StepRig rig(size, rawFormatCode(14, QBP_RGGB), 0);
  cv::Mat raw, expected;
  cv::pow(test::randomImage(half, CV_32FC1, 0, 25.3), 3, raw);
  cv::resize(cv::Mat1w(raw), raw, size, 0, 0, cv::INTER_NEAREST);
  ASSERT_EQ(rig.process(raw, true), 0);
  OclMfContext& gpu = *rig.handle.gpu;
  const OclMem& gray = *rig.handle.buffers->referenceGray;

  const cv::Mat field = test::randomImage(half, CV_32FC2, -9, 9);
  const OwnedMem flow = createPlane(gpu, half.height, 2 * half.width, kF32);
  OclMemWrite(field.data, *flow);
  for (const cv::Size target : {cv::Size(17, 12), half}) {
    const OwnedMem smaller = createPlane(gpu, target.height, target.width, kU8);
    AreaTables tables;
    OclMfResizeAreaTabs(gray, *smaller, tables);
    OclResizeAREA(gray, *smaller, tables);
    cv::resize(download(gray, CV_8UC1), expected, target, 0, 0, cv::INTER_AREA);
    EXPECT_LE(test::maxDifference(download(*smaller, CV_8UC1), expected), 1) << target;
  }
  for (const cv::Size target : {cv::Size(71, 50), half}) {
    const OwnedMem larger = createPlane(gpu, target.height, 2 * target.width, kF32);
    OclResizeRescale_32fc2(*flow, *larger, 2);
    cv::resize(field * (target == half ? 1 : 2), expected, target);
    EXPECT_LT(test::maxDifference(download(*larger, CV_32FC2), expected), 1e-3) << target;
  }
}

// What the search reads on each level: the reference's Sobel gradients, the sums of their products
// over each patch, and the current image with its edges repeated into the border. The reference
// is changed once so that planes kept from an earlier one would show.
TEST(GpuPyramid, GradientsTensorsAndBordersOfEveryLevel) {
  const test::Scene scene = test::Scene::textured({1026, 770});
  const test::Camera camera{.whiteBalance = {1, 1, 1}, .gain = 4};
  StepRig rig(scene.radiance.size(), camera.format(), camera.blackLevel);
  ASSERT_EQ(rig.process(cv::Mat1w(scene.radiance.size(), 3000), true), 0);
  ASSERT_EQ(rig.process(test::shoot(scene, camera).raw, true), 0);
  ASSERT_EQ(rig.process(test::shoot(scene, camera, {.seed = 3}).raw, false), 0);
  ASSERT_EQ(rig.param.coarsestScale, 2);

  for (int level = rig.param.finestScale; level <= rig.param.coarsestScale; ++level) {
    const PyramidLevel& planes = rig.handle.buffers->levels[level];
    const SearchLevel search = searchOf(level);
    const cv::Mat reference = download(*planes.reference, CV_8UC1);
    cv::Mat1s expectedX, expectedY;
    cv::Sobel(reference, expectedX, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
    cv::Sobel(reference, expectedY, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
    const cv::Mat1s gradientX = download(*planes.gradientX, CV_16SC1);
    const cv::Mat1s gradientY = download(*planes.gradientY, CV_16SC1);
    EXPECT_EQ(cv::norm(gradientX, expectedX, cv::NORM_INF), 0) << "level " << level;
    EXPECT_EQ(cv::norm(gradientY, expectedY, cv::NORM_INF), 0) << "level " << level;

    const int ws = (reference.cols - search.patchSize) / search.stride + 1;
    const int hs = (reference.rows - search.patchSize) / search.stride + 1;
    const OclMem* const tensor[] = {planes.tensor.xx.get(), planes.tensor.yy.get(),
                                    planes.tensor.xy.get(), planes.tensor.x.get(),
                                    planes.tensor.y.get()};
    for (int term = 0; term < 5; ++term) {
      ASSERT_NE(tensor[term], nullptr) << "level " << level << ", term " << term;
      const cv::Mat1f sums = downloadPacked(*tensor[term], CV_32FC1, {ws, hs});
      double worst = 0, largest = 0;
      for (int row = 0; row < hs; ++row) {
        for (int col = 0; col < ws; ++col) {
          double sum = 0;
          for (int y = row * search.stride; y < row * search.stride + search.patchSize; ++y) {
            for (int x = col * search.stride; x < col * search.stride + search.patchSize; ++x) {
              const double gx = expectedX(y, x), gy = expectedY(y, x);
              sum += std::array{gx * gx, gy * gy, gx * gy, gx, gy}[term];
            }
          }
          worst = std::max(worst, std::abs(sums(row, col) - sum));
          largest = std::max(largest, std::abs(sum));
        }
      }
      EXPECT_LE(worst, 1e-6 * largest) << "level " << level << ", term " << term;
    }

    const int border = search.border;
    cv::Mat expected;
    cv::copyMakeBorder(download(*planes.current, CV_8UC1), expected, border, border, border, border,
                       cv::BORDER_REPLICATE);
    const cv::Mat bordered = download(*planes.bordered, CV_8UC1);
    ASSERT_EQ(bordered.size(), expected.size()) << "level " << level;
    EXPECT_EQ(cv::norm(bordered, expected, cv::NORM_INF), 0) << "level " << level;
  }
}

// The search of a level in double precision, from the planes the device read. The cost of a vector
// is the variance of the reference patch less the current image there, interpolated with
// Catmull-Rom cubics; the descent is the damped inverse-compositional Gauss-Newton step, on the
// Sobel gradients on coarse levels and on differences within the patch on the finest.
class SearchModel {
 public:
  SearchModel(const PyramidLevel& planes, const SearchLevel& search)
      : reference_(download(*planes.reference, CV_8UC1)),
        current_(download(*planes.bordered, CV_8UC1)),
        gradientX_(download(*planes.gradientX, CV_16SC1)),
        gradientY_(download(*planes.gradientY, CV_16SC1)),
        search_(search),
        ws_((reference_.cols - search.patchSize) / search.stride + 1),
        hs_((reference_.rows - search.patchSize) / search.stride + 1) {}

  // Two passes from the dense flow the level was given: each offers every patch its neighbour's
  // vector along the rows, first rightwards and then back, and then descends from it by the passes'
  // share of the iterations.
  cv::Mat2d twoPasses(const cv::Mat2d& entry, int iterations) const {
    cv::Mat2d flow = seeds(entry);
    for (const int direction : {1, -1}) {
      for (int row = 0; row < hs_; ++row) {
        const int first = direction > 0 ? 0 : ws_ - 1;
        cv::Vec2d previous = flow(row, first);
        for (int i = 1; i < ws_; ++i) {
          const int col = first + i * direction;
          previous = consider(corner(row, col), flow(row, col), previous);
          flow(row, col) = previous;
        }
      }
      for (int row = 0; row < hs_; ++row) {
        for (int col = 0; col < ws_; ++col) {
          flow(row, col) = refine(corner(row, col), flow(row, col), iterations);
        }
      }
    }
    return flow;
  }

  // Four sweeps from the dense flow the level was given, along the rows rightwards, the columns
  // upwards, then downwards and the rows leftwards; each patch is offered the vector its
  // predecessor ended with and then descends four steps.
  cv::Mat2d fourSweeps(const cv::Mat2d& entry) const {
    cv::Mat2d flow = seeds(entry);
    const auto sweep = [&](bool alongRows, int direction) {
      const int lines = alongRows ? hs_ : ws_, count = alongRows ? ws_ : hs_;
      for (int line = 0; line < lines; ++line) {
        const auto at = [&](int i) -> cv::Vec2d& {
          const int position = direction > 0 ? i : count - 1 - i;
          return alongRows ? flow(line, position) : flow(position, line);
        };
        const auto cornerOf = [&](int i) {
          const int position = direction > 0 ? i : count - 1 - i;
          return alongRows ? corner(line, position) : corner(position, line);
        };
        cv::Vec2d previous = at(0);
        for (int i = 0; i < count; ++i) {
          const cv::Vec2d chosen = consider(cornerOf(i), at(i), previous);
          at(i) = previous = refine(cornerOf(i), chosen, 4);
        }
      }
    };
    sweep(true, 1);
    sweep(false, -1);
    sweep(false, 1);
    sweep(true, -1);
    return flow;
  }

  // Each pixel's mean of the vectors of the patches over it, weighted by one over the difference
  // that each leaves, between 1 and 255.
  cv::Mat2d denseFlow(const cv::Mat2d& patches) const {
    cv::Mat2d dense(reference_.size());
    for (int y = 0; y < dense.rows; ++y) {
      for (int x = 0; x < dense.cols; ++x) {
        const auto [firstCol, lastCol] = covering(x, dense.cols);
        const auto [firstRow, lastRow] = covering(y, dense.rows);
        cv::Vec2d sum(0, 0);
        double weights = 0;
        for (int row = firstRow; row <= lastRow; ++row) {
          for (int col = firstCol; col <= lastCol; ++col) {
            const cv::Vec2d motion = patches(row, col);
            const Window at = window({x, y}, motion, 1);
            const double moved =
                (1 - at.shareY) *
                    ((1 - at.shareX) * pixel(at, 0, 0) + at.shareX * pixel(at, 0, 1)) +
                at.shareY * ((1 - at.shareX) * pixel(at, 1, 0) + at.shareX * pixel(at, 1, 1));
            const double weight =
                1 / std::clamp(std::abs(moved - reference_.at<uint8_t>(y, x)), 1.0, 255.0);
            sum += weight * motion;
            weights += weight;
          }
        }
        dense(y, x) = sum / weights;
      }
    }
    return dense;
  }

 private:
  struct Window {
    int left, top;  // in the current image, without its border
    double shareX, shareY;
  };
  struct Residual {
    double mean, variance, alongX, alongY;
  };

  cv::Point corner(int row, int col) const { return {col * search_.stride, row * search_.stride}; }

  // Each patch starts with the flow at its centre.
  cv::Mat2d seeds(const cv::Mat2d& entry) const {
    cv::Mat2d flow(hs_, ws_);
    for (int row = 0; row < hs_; ++row) {
      for (int col = 0; col < ws_; ++col) {
        flow(row, col) = entry(corner(row, col) + cv::Point(search_.halfPatch, search_.halfPatch));
      }
    }
    return flow;
  }

  // In levels a pixel; within a patch, central differences that turn one-sided at the ends of
  // each run of eight columns and at the patch's top and bottom rows.
  cv::Vec2d slope(cv::Point corner, int row, int col) const {
    const cv::Point r = corner + cv::Point(col, row);
    if (sobel_) return cv::Vec2d(gradientX_(r), gradientY_(r)) / 8;
    const auto ref = [&](int dy, int dx) {
      return double(reference_.at<uint8_t>(r.y + dy, r.x + dx));
    };
    const int left = col % 8 > 0, right = col % 8 < 7, up = row > 0,
              down = row + 1 < search_.patchSize;
    return {(ref(0, right) - ref(0, -left)) / (left + right),
            (ref(down, 0) - ref(-up, 0)) / (up + down)};
  }

  std::pair<int, int> covering(int position, int length) const {
    const int size = search_.patchSize, stride = search_.stride;
    const int last = std::min(position, length - size) / stride;
    return {std::min(std::max(position - size + stride, 0) / stride, last), last};
  }

  // Positions are held inside the border, less the pixel that interpolation reads beyond them.
  Window window(cv::Point at, cv::Vec2d motion, int size) const {
    const double slack = search_.border - 1;
    const double x = std::clamp(at.x + motion[0], -slack, reference_.cols + slack - size - 1);
    const double y = std::clamp(at.y + motion[1], -slack, reference_.rows + slack - size - 1);
    return {int(std::floor(x)), int(std::floor(y)), x - std::floor(x), y - std::floor(y)};
  }

  double pixel(const Window& at, int dy, int dx) const {
    return current_.at<uint8_t>(at.top + dy + search_.border, at.left + dx + search_.border);
  }

  static std::array<double, 4> catmullRom(double t) {
    return {-0.5 * t * (1 - t) * (1 - t), 1 + t * t * (1.5 * t - 2.5),
            t * (0.5 + t * (2 - 1.5 * t)), -0.5 * t * t * (1 - t)};
  }

  Residual compare(cv::Point corner, cv::Vec2d motion) const {
    const Window at = window(corner, motion, search_.patchSize);
    const auto across = catmullRom(at.shareX), down = catmullRom(at.shareY);
    const int size = search_.patchSize;
    double sum = 0, squares = 0, alongX = 0, alongY = 0;
    for (int row = 0; row < size; ++row) {
      for (int col = 0; col < size; ++col) {
        double moved = 0;
        for (int j = 0; j < 4; ++j) {
          for (int i = 0; i < 4; ++i)
            moved += down[j] * across[i] * pixel(at, row + j - 1, col + i - 1);
        }
        const cv::Point r = corner + cv::Point(col, row);
        const double difference = moved - reference_.at<uint8_t>(r);
        sum += difference;
        squares += difference * difference;
        const cv::Vec2d g = slope(corner, row, col);
        alongX += difference * g[0];
        alongY += difference * g[1];
      }
    }
    const double area = size * size, mean = sum / area;
    return {mean, squares / area - mean * mean, alongX, alongY};
  }

  cv::Vec2d consider(cv::Point corner, cv::Vec2d own, cv::Vec2d neighbour) const {
    if (cv::norm(neighbour - own) < 0.25) return own;
    return compare(corner, neighbour).variance < 0.8 * compare(corner, own).variance ? neighbour
                                                                                     : own;
  }

  cv::Vec2d refine(cv::Point corner, cv::Vec2d start, int iterations) const {
    double xx = 0, yy = 0, xy = 0, x = 0, y = 0;
    for (int row = 0; row < search_.patchSize; ++row) {
      for (int col = 0; col < search_.patchSize; ++col) {
        const auto [gx, gy] = slope(corner, row, col).val;
        xx += gx * gx, yy += gy * gy, xy += gx * gy, x += gx, y += gy;
      }
    }
    const double area = search_.patchSize * search_.patchSize;
    Residual residual = compare(corner, start);
    cv::Vec2d motion = start;
    double cost = residual.variance;
    for (int i = 0; i < iterations; ++i) {
      const double noise = residual.variance + 0.1;
      const double hxx = xx - x * x / area + 4 * noise, hyy = yy - y * y / area + 4 * noise;
      const double hxy = xy - x * y / area;
      const cv::Vec2d pull(residual.alongX - residual.mean * x,
                           residual.alongY - residual.mean * y);
      const double determinant = std::max(hxx * hyy - hxy * hxy, noise * (hxx + hyy));
      cv::Vec2d step =
          cv::Vec2d(hyy * pull[0] - hxy * pull[1], hxx * pull[1] - hxy * pull[0]) / determinant;
      const double gain = step.dot(pull), chance = 3 * noise;
      step = gain > chance ? step * (chance / gain - 1) : cv::Vec2d(0, 0);
      if (cv::norm(step) < 0.01) break;
      residual = compare(corner, motion + step);
      if (0.8 * residual.variance > cost) break;
      motion += step;
      cost = residual.variance;
    }
    return motion;
  }

  const cv::Mat reference_, current_;
  const cv::Mat1s gradientX_, gradientY_;
  const SearchLevel search_;
  const bool sobel_ = search_.variant != kFourSweeps;
  const int ws_, hs_;
};

// Levels searched against the model above: with two passes on a coarse level and with four sweeps
// on the finest, both from zero and from the coarser level's flow brought up, and the flow that
// each densifies. The pyramid is made one level deeper than its size asks for in one case. The
// motion is long enough that some coarse patches use every step of the descent.
TEST(GpuFlow, EachLevelFollowsItsModel) {
  const test::Scene scene = test::Scene::textured({1026, 770});
  const test::Camera camera{.whiteBalance = {1, 1, 1}, .gain = 4};
  const cv::Matx33d toScene(1, 0, 40, 0, 1, 30, 0, 0, 1);
  const struct { int coarsest, level; } cases[] = {{2, 2}, {3, 2}, {2, 1}, {1, 1}};
  for (const auto [coarsest, level] : cases) {
    StepRig rig(scene.radiance.size(), camera.format(), camera.blackLevel);
    ASSERT_EQ(rig.param.coarsestScale, 2);
    rig.param.coarsestScale = coarsest;
    ASSERT_EQ(rig.process(test::shoot(scene, camera).raw, true), 0);
    ASSERT_EQ(
        rig.process(test::shoot(scene, camera, {.frameToScene = toScene, .seed = 2}).raw, false),
        0);

    const auto denseAt = [&](int at) {
      cv::Mat2d flow;
      download(*rig.handle.buffers->levels[at].denseFlow, CV_32FC2).convertTo(flow, CV_64FC2);
      return flow;
    };
    const PyramidLevel& planes = rig.handle.buffers->levels[level];
    cv::Mat2d entry(planes.reference->height, planes.reference->width, cv::Vec2d(0, 0));
    if (level < coarsest) cv::resize(2 * denseAt(level + 1), entry, entry.size());
    const SearchModel model(planes, searchOf(level));
    const cv::Mat2d patches = level == 1 ? model.fourSweeps(entry) : model.twoPasses(entry, 30 / 2);
    cv::Mat2d measured;
    downloadPacked(*planes.patchFlow, CV_32FC2, patches.size()).convertTo(measured, CV_64FC2);
    EXPECT_LT(test::maxDifference(measured, patches), 1e-3) << coarsest << ", " << level;
    EXPECT_LT(test::maxDifference(denseAt(level), model.denseFlow(patches)), 2e-3)
        << coarsest << ", " << level;
  }
}

}  // namespace
}  // namespace zephyl::gpuburst
