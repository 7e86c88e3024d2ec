/*
 * Paints a linear radiance image, then photographs it. A Scene is painted back to front by
 * StreetPainter, or filled with texture alone, and records where its flat patches ended up.
 * planBurst turns a Burst into one Shot for each exposure, groundTruth applies a shot's object,
 * motion and blur to the radiance, and shoot turns the result into RAW counts with mosaic,
 * shading, noise and clipping. Random draws come from seeded generators in a fixed order, so
 * adding or moving a draw changes what is painted after it.
 */
#include "support/scene.h"

#include <opencv2/imgproc.hpp>

#include "imgcore/bayer.h"

namespace zephyl::test {
namespace {

// Variances at gain 1, in units of white: a full well of 6,000 electrons, 1.5 of read noise.
constexpr float kShotVariance = 1.0f / 6000;
// A variance is the square of the deviation: 1.5 / 6000 is 0.00025, which gives 6.25e-8.
constexpr float kReadVariance = (1.5f / 6000) * (1.5f / 6000);
constexpr double kLensBlur = 0.7;  // pixels

cv::Scalar colour(const cv::Vec3f& bgr) { return {bgr[0], bgr[1], bgr[2]}; }

// Octaves of smooth noise from the whole frame down to two pixels, as a factor around 1.
cv::Mat grain(cv::Size size, float strength, cv::RNG& rng) {
  cv::Mat sum = cv::Mat::zeros(2, 2, CV_32F);
  // Coarse octaves come first and are enlarged with each step. For a width of 1024 the grid grows
  // from 10 columns at shift 7 to 514 at shift 1.
  for (int shift = 7; shift >= 1; --shift) {
    cv::Mat octave((size.height >> shift) + 2, (size.width >> shift) + 2, CV_32F);
    rng.fill(octave, cv::RNG::UNIFORM, -strength, strength);
    cv::resize(sum, sum, octave.size(), 0, 0, cv::INTER_CUBIC);
    sum += octave;
  }
  // The octaves add up as logarithms, so the factor is positive and as likely to darken as to
  // brighten.
  cv::exp(sum, sum);
  cv::resize(sum, sum, size);
  cv::cvtColor(sum, sum, cv::COLOR_GRAY2BGR);
  return sum;
}

// Overlapping discs and boxes whose sizes follow a power law, as the things in photographs do.
void scatterLeaves(cv::Mat canvas, float darkest, float brightest, float tint, cv::RNG& rng) {
  constexpr double kSmallest = 3;
  const double largest = std::max(kSmallest, std::min(canvas.rows, canvas.cols) / 8.0);
  const auto count = static_cast<int>(canvas.total() / 70);
  const double cutOff = kSmallest * kSmallest / (largest * largest);
  canvas.setTo(cv::Scalar::all(std::sqrt(darkest * brightest)));
  for (int i = 0; i < count; ++i) {
    // Inverse sampling: a uniform draw of 1 would give radius 3, 0.25 gives 6, and cutOff gives
    // `largest`. The share of shapes above a radius thus falls with its square. On a tiny canvas
    // cutOff is 1 and the radius stays 3.
    const auto radius = static_cast<int>(kSmallest / std::sqrt(rng.uniform(cutOff, 1.0)));
    const int x = rng.uniform(0, canvas.cols);
    const int y = rng.uniform(0, canvas.rows);
    // Uniform in the logarithm: a draw of 0.5 gives sqrt(darkest * brightest), the same level as
    // the background.
    const float level = darkest * std::pow(brightest / darkest, rng.uniform(0.0f, 1.0f));
    cv::Scalar bgr;
    for (int c = 0; c < 3; ++c) bgr[c] = level * (1 + rng.uniform(-tint, tint));
    if (i % 2) {
      cv::circle(canvas, {x, y}, radius, bgr, cv::FILLED);
    } else {
      cv::rectangle(canvas, {x - radius, y - radius, 2 * radius, 3 * radius / 2}, bgr, cv::FILLED);
    }
  }
}

// Paints the street. Places are given as fractions of the frame.
class StreetPainter {
 public:
  // Copying a cv::Mat copies only its header, so painting on canvas_ writes straight into
  // scene.radiance.
  StreetPainter(Scene& scene, uint64_t seed) : scene_(scene), canvas_(scene.radiance), rng_(seed) {}

  // The order matters. Grain and lamplight go on before the sign and chart, whose areas must keep
  // the exact values that the scene reports. The lens blur comes last and softens every outline
  // alike.
  void paint() {
    sky();
    houses();
    scatterLeaves(canvas_(box(0, kHorizon, 1, 1)), 0.015f, 0.12f, 0.15f, rng_);
    cv::multiply(canvas_, grain(canvas_.size(), 0.13f, rng_), canvas_);
    for (const double x : {0.07, 0.52, 0.93}) lamp(x);
    sign();
    chart();
    cv::GaussianBlur(canvas_, canvas_, {5, 5}, kLensBlur);
  }

 private:
  static constexpr double kSkyline = 0.12, kHorizon = 0.62;

  cv::Point point(double x, double y) const {
    return {cvRound(x * canvas_.cols), cvRound(y * canvas_.rows)};
  }
  // Corners are rounded rather than widths, so boxes that share a fraction meet without a gap or
  // overlap. Parts outside the frame are cut off.
  cv::Rect box(double left, double top, double right, double bottom) const {
    return cv::Rect(point(left, top), point(right, bottom)) & cv::Rect({}, canvas_.size());
  }
  void fill(const cv::Rect& area, const cv::Vec3f& bgr) {
    cv::rectangle(canvas_, area, colour(bgr), cv::FILLED);
  }
  static cv::Rect inset(const cv::Rect& area) {
    // Drops a fifth on every side, so 100 pixels keep the middle 60. The margin keeps the final
    // blur's mixed edge pixels out of the reported area.
    const int dx = area.width / 5, dy = area.height / 5;
    return {area.x + dx, area.y + dy, area.width - 2 * dx, area.height - 2 * dy};
  }

  void sky() {
    const cv::Vec3f zenith(0.030f, 0.014f, 0.008f), glow(0.050f, 0.036f, 0.034f);
    for (int y = 0; y < canvas_.rows; ++y) {
      // Reaches 1 at the horizon and stays there, so every row of the fresh matrix gets a value,
      // even those that the road covers later.
      const auto t = static_cast<float>(std::min(y / (kHorizon * canvas_.rows), 1.0));
      canvas_.row(y).setTo(colour(zenith * (1 - t) + glow * t));
    }
    for (int star = 0; star < 60; ++star) {
      const double x = rng_.uniform(0.0, 1.0), y = rng_.uniform(0.0, 0.3);
      cv::circle(canvas_, point(x, y), canvas_.cols / 1200, cv::Scalar::all(rng_.uniform(0.1, 0.5)),
                 cv::FILLED);
    }
  }

  void houses() {
    const cv::Vec3f walls[] = {{0.035f, 0.050f, 0.090f},
                               {0.060f, 0.075f, 0.085f},
                               {0.050f, 0.045f, 0.035f},
                               {0.040f, 0.080f, 0.110f}};
    int index = 0;
    for (double left = 0; left < 1; ++index) {
      const int bays = rng_.uniform(3, 6);
      // A bay is a window of 0.02 and a gap of 0.012; the extra 0.012 is the gap at the other end.
      // Three bays make a house 0.108 wide.
      const double right = left + bays * 0.032 + 0.012;
      const double roof = rng_.uniform(kSkyline + 0.02, 0.36);
      const cv::Vec3f wall = walls[index % std::size(walls)];
      fill(box(left, roof, right, kHorizon), wall);
      fill(box(left, roof, right, roof + 0.008), wall * 0.4f);
      for (double top = roof + 0.03; top < kHorizon - 0.06; top += 0.065) {
        for (int bay = 0; bay < bays; ++bay) window(left + 0.012 + bay * 0.032, top, wall);
      }
      left = right;
    }
  }

  void window(double left, double top, const cv::Vec3f& wall) {
    // Two windows in five are lit, at 0.18 to 2.8 times the base colour, so some clip at 0 EV. The
    // level is drawn for dark windows too.
    const bool lit = rng_.uniform(0, 5) < 2;
    const float level = std::exp2(rng_.uniform(-2.5f, 1.5f));
    const double right = left + 0.02, bottom = top + 0.04;
    fill(box(left, top, right, bottom), lit ? cv::Vec3f(0.35f, 0.7f, 1.0f) * level : wall * 0.25f);
    fill(box(left + 0.009, top, left + 0.011, bottom), wall * 0.7f);
    fill(box(left, top + 0.014, right, top + 0.0165), wall * 0.7f);
    fill(box(left - 0.002, bottom, right + 0.002, bottom + 0.004), wall * 1.8f);
  }

  // A bulb on a post, and the pool of warm light around it.
  void lamp(double x) {
    constexpr double kHeight = 0.47;
    const cv::Point bulb = point(x, kHeight);
    const auto reach = static_cast<float>(0.09 * canvas_.cols);
    canvas_.forEach<cv::Vec3f>([&](cv::Vec3f& pixel, const int* at) {
      const float dx = static_cast<float>(at[1] - bulb.x) / reach;
      const float dy = static_cast<float>(at[0] - bulb.y) / reach;
      // This is the squared distance in units of `reach`, so no square root is needed.
      const float distance = dx * dx + dy * dy;
      // The first term lights up what is already there, the second adds a haze around the bulb. At
      // one `reach` the pixel's factor is 1 and the haze has dropped from 0.5 to about 0.0017.
      const cv::Vec3f light = pixel * (2.0f / (1 + distance * distance)) +
                              cv::Vec3f::all(0.5f / (1 + 150 * distance * (1 + distance)));
      pixel += light.mul({0.45f, 0.8f, 1.0f});
    });
    fill(box(x - 0.002, kHeight, x + 0.002, kHorizon + 0.06), cv::Vec3f::all(0.01f));
    cv::circle(canvas_, bulb, std::max(canvas_.cols / 130, 1), {7, 10, 12}, cv::FILLED);
  }

  void sign() {
    constexpr int kStripes = 8;
    constexpr double kLeft = 0.64, kStripe = 0.02, kTop = 0.48, kBottom = 0.58;
    const double right = kLeft + kStripes * kStripe;
    fill(box(kLeft - 0.005, kTop - 0.007, right + 0.005, kBottom + 0.007), cv::Vec3f::all(0.03f));
    for (int i = 0; i < kStripes; ++i) {
      fill(box(kLeft + i * kStripe, kTop, kLeft + (i + 1) * kStripe, kBottom),
           cv::Vec3f::all(i % 2 ? 6 : 2));
    }
    // The inset takes 1.6 stripes off each end; the 4.8 that remain hold both levels.
    scene_.highlight = inset(box(kLeft, kTop, right, kBottom));
  }

  void chart() {
    const cv::Vec3f colours[] = {{0.04f, 0.05f, 0.30f}, {0.05f, 0.22f, 0.06f},
                                 {0.28f, 0.07f, 0.04f}, {0.04f, 0.30f, 0.36f},
                                 {0.24f, 0.19f, 0.04f}, {0.13f, 0.18f, 0.30f}};
    constexpr double kLeft = 0.22, kTop = 0.72, kWidth = 0.07, kHeight = 0.095, kGap = 0.006;
    const auto cell = [&](int column, int row, int columns = 1, int rows = 1) {
      // The gap lies only on the left and top of a cell, so the board behind is one gap larger to
      // close the right and bottom.
      return box(kLeft + column * kWidth + kGap, kTop + row * kHeight + kGap,
                 kLeft + (column + columns) * kWidth, kTop + (row + rows) * kHeight);
    };
    const auto patch = [&](int column, int row, const cv::Vec3f& bgr) {
      fill(cell(column, row), bgr);
      return Patch{inset(cell(column, row)), bgr};
    };
    fill(box(kLeft, kTop, kLeft + 8 * kWidth + kGap, kTop + 2 * kHeight + kGap),
         cv::Vec3f::all(0.008f));
    for (int i = 0; i < 6; ++i) {
      scene_.greys.push_back(patch(i, 0, cv::Vec3f::all(0.02f * static_cast<float>(1 << i))));
      scene_.colours.push_back(patch(i, 1, colours[i]));
    }

    cv::Rect step = cell(6, 0, 2, 2);
    // An even width puts the step exactly in the middle of the inset: at width 80 the step is at
    // 40, and the inset runs from 16 to 64.
    step.width &= ~1;
    fill(step, cv::Vec3f::all(0.4f));
    fill({step.x, step.y, step.width / 2, step.height}, cv::Vec3f::all(0.05f));
    scene_.edge = inset(step);
  }

  Scene& scene_;
  cv::Mat canvas_;
  cv::RNG rng_;
};

}  // namespace

Scene::Scene(cv::Size size, uint64_t seed) : radiance(size, CV_32FC3) {
  StreetPainter(*this, seed).paint();
}

// Shares the caller's pixels, so later changes to that matrix show in the scene.
Scene::Scene(const cv::Mat& radiance) : radiance(radiance) {
  CV_Assert(radiance.type() == CV_32FC3);
}

Scene Scene::textured(cv::Size size, uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat canvas(size, CV_32FC3);
  scatterLeaves(canvas, 0.03f, 0.4f, 0.2f, rng);
  cv::multiply(canvas, grain(size, 0.1f, rng), canvas);
  cv::GaussianBlur(canvas, canvas, {5, 5}, kLensBlur);
  return Scene(canvas);
}

uint32_t Camera::format() const { return rawFormatCode(depth, pattern); }

float Camera::noiseVariance(float signal) const {
  // Gain multiplies the signal's deviation, so read variance grows with its square. Shot variance
  // grows only linearly, because a given signal at a higher gain comes from fewer electrons.
  return gain * kShotVariance * std::max(signal, 0.0f) + gain * gain * kReadVariance;
}

float Camera::shadingGain(float u, float v) const {
  // The factor 2 makes the term 1 in the corners, where both squares are 0.25, so vignetting 0.8
  // gives a gain of 1.8 there.
  return 1 + vignetting * 2 * ((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f));
}

std::vector<float> Camera::shadingTable(int columns, int rows) const {
  std::vector<float> table;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      // Dividing by one less than the count puts the last node on the frame's edge; it takes at
      // least two columns and two rows.
      table.push_back(
          shadingGain(static_cast<float>(x) / (columns - 1), static_cast<float>(y) / (rows - 1)));
    }
  }
  return table;
}

// Points into raw without copying, so the pixels must outlive the returned image.
OvraImage Frame::image() const {
  return {format, raw.cols, raw.rows, {raw.data}, {static_cast<int32_t>(raw.step[0])}};
}

cv::Mat groundTruth(const Scene& scene, const Shot& shot) {
  // The scene is shared by many shots, so the object is drawn on a copy. It goes in before the
  // warp and so shakes along with the scene.
  cv::Mat view = scene.radiance.clone();
  if (!shot.object.area.empty()) {
    cv::rectangle(view, shot.object.area, colour(shot.object.bgr), cv::FILLED);
  }
  // An unmoved frame skips the resampling and keeps the scene's exact values.
  if (shot.frameToScene != cv::Matx33d::eye()) {
    cv::Mat moved;
    cv::warpPerspective(view, moved, shot.frameToScene, view.size(),
                        cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT_101);
    // Cubic interpolation can undershoot beside bright edges, and light cannot be negative.
    view = cv::max(moved, 0);
  }
  if (shot.blur > 0) cv::GaussianBlur(view, view, {}, shot.blur);
  return view;
}

Frame shoot(const Scene& scene, const Camera& camera, const Shot& shot) {
  const cv::Mat light = groundTruth(scene, shot);
  const BayerLayout layout(camera.pattern);
  const float exposure = std::exp2(shot.ev);
  const auto range = static_cast<float>(camera.whiteLevel() - camera.blackLevel);
  Frame frame{cv::Mat(light.size(), CV_16UC1), camera.format(), shot};

  cv::parallel_for_({0, light.rows}, [&](const cv::Range& rows) {
    cv::Mat noise = cv::Mat::zeros(1, light.cols, CV_32F);
    for (int y = rows.start; y < rows.end; ++y) {
      // A generator for each row keeps the frame independent of the threads.
      const uint64_t key = (shot.seed * 0x9E3779B97F4A7C15 + y + 1) * 0xBF58476D1CE4E5B9;
      // Without gain the row stays at zero, which is what shootClean relies on.
      if (camera.gain > 0) cv::RNG(key ^ key >> 31).fill(noise, cv::RNG::NORMAL, 0, 1);
      const float v = static_cast<float>(y) / std::max(light.rows - 1, 1);
      for (int x = 0; x < light.cols; ++x) {
        const float u = static_cast<float>(x) / std::max(light.cols - 1, 1);
        const int rgb = layout.rgbIndexAt(x, y);
        // Radiance is stored as BGR, hence 2 - rgb. Dividing by balance and shading leaves what
        // the sensor sees before those gains: red 0.21 at balance 2 is 0.105, or 101 counts above
        // black at the default depth.
        float signal = light.at<cv::Vec3f>(y, x)[2 - rgb] * exposure /
                       (camera.whiteBalance[rgb] * camera.shadingGain(u, v));
        signal += noise.at<float>(x) * std::sqrt(camera.noiseVariance(signal));
        // Black is added before clamping, so noise can dip below it as on a sensor, while anything
        // above white stops at whiteLevel.
        frame.raw.at<uint16_t>(y, x) = static_cast<uint16_t>(
            std::clamp(cvRound(signal * range) + camera.blackLevel, 0, camera.whiteLevel()));
      }
    }
  });
  return frame;
}

Frame shootClean(const Scene& scene, Camera camera, const Shot& shot) {
  camera.gain = 0;
  return shoot(scene, camera, shot);
}

std::vector<Shot> planBurst(cv::Size size, const Burst& burst) {
  cv::RNG rng(burst.seed * 0x9E3779B97F4A7C15);
  const cv::Point2f centre(static_cast<float>(size.width - 1) / 2,
                           static_cast<float>(size.height - 1) / 2);
  std::vector<Shot> shots;
  for (int i = 0; i < std::ssize(burst.evs); ++i) {
    Shot shot{.ev = burst.evs[i], .object = burst.object, .seed = burst.seed * 1000 + i};
    // The offset counts from the reference: with reference 1 and step (7, -3), frame 0 has its
    // object at (-7, 3) from the given area and frame 2 at (7, -3).
    shot.object.area += burst.object.step * (i - burst.reference);
    // These are drawn for the reference frame too, so choosing another reference leaves the motion
    // of the remaining frames as it was.
    const double angle = burst.rotation * rng.uniform(-1.0, 1.0);
    const double dx = burst.shake * rng.uniform(-1.0, 1.0);
    const double dy = burst.shake * rng.uniform(-1.0, 1.0);
    if (i != burst.reference) {
      // Maps frame to scene, so a positive dx makes the content appear further left in the frame.
      const cv::Matx23d turn = cv::getRotationMatrix2D_(centre, angle, 1);
      shot.frameToScene = {turn(0, 0), turn(0, 1), turn(0, 2) + dx,  //
                           turn(1, 0), turn(1, 1), turn(1, 2) + dy,  //
                           0,          0,          1};
    }
    shots.push_back(shot);
  }
  return shots;
}

std::vector<Frame> shootBurst(const Scene& scene, const Camera& camera, const Burst& burst) {
  std::vector<Frame> frames;
  for (const Shot& shot : planBurst(scene.radiance.size(), burst)) {
    frames.push_back(shoot(scene, camera, shot));
  }
  return frames;
}

}  // namespace zephyl::test
