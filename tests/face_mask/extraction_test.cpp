// The face mask from end to end: unseen synthetic scenes shot as RAW frames, corrected for black,
// shading and white balance, previewed at a quarter size and handed to the extraction with
// jittered face rectangles. Judged against the scenes' own facial-skin labels.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <zlib.h>

#include "face_mask/face_mask.h"
#include "imgcore/cv_view.h"
#include "imgcore/ovra_image.h"
#include "pipeline/lens_shading.h"
#include "raw/previews.h"
#include "support/environment.h"

namespace zephyl {
namespace {

constexpr double kWhite = 8192;  // of the stored linear scenes
constexpr int kBits = 10;
constexpr int kBlack = 64;
constexpr float kBalance[3] = {1.9f, 1.0f, 1.6f};  // R, G, B

struct Scene {
  cv::Mat linear;  // B, G, R, 16-bit
  cv::Mat skin;
  std::vector<QvslRect> faces;
};

// One stored scene: u32 width and height, 16-bit B, G, R, then the label bytes, compressed.
Scene loadScene(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<unsigned char> packed{std::istreambuf_iterator<char>(file), {}};
  uint32_t size[2] = {0, 0};
  std::vector<unsigned char> body(8);
  // The header first, to learn how large the rest is.
  z_stream stream{};
  stream.next_in = const_cast<unsigned char*>(packed.data());
  stream.avail_in = static_cast<uInt>(packed.size());
  inflateInit(&stream);
  stream.next_out = body.data();
  stream.avail_out = 8;
  inflate(&stream, Z_NO_FLUSH);
  std::memcpy(size, body.data(), 8);
  const size_t pixels = size_t{size[0]} * size[1];
  body.resize(8 + pixels * 7);
  stream.next_out = body.data() + 8;
  stream.avail_out = static_cast<uInt>(pixels * 7);
  const int done = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  EXPECT_EQ(done, Z_STREAM_END) << path;
  Scene scene;
  scene.linear = cv::Mat(size[1], size[0], CV_16UC3);
  std::memcpy(scene.linear.data, body.data() + 8, pixels * 6);
  scene.skin = cv::Mat(size[1], size[0], CV_8U);
  std::memcpy(scene.skin.data, body.data() + 8 + pixels * 6, pixels);
  return scene;
}

std::vector<Scene> loadScenes() {
  std::vector<Scene> scenes;
  std::ifstream list(test::sourcePath("tests/face_mask/data/face_scenes.txt"));
  std::string line;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    size_t index;
    QvslRect r;
    fields >> index >> r.left >> r.top >> r.right >> r.bottom;
    while (scenes.size() <= index) {
      scenes.push_back(loadScene(test::sourcePath("tests/face_mask/data/face_scene_" +
                                                  std::to_string(scenes.size()) + ".z")));
    }
    scenes[index].faces.push_back(r);
  }
  return scenes;
}

// The lens's fall-off, as the shading table describes it.
double falloff(double u, double v) {
  return 1.0 + 0.9 * ((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5));
}

_tag_QEN_LenshadingTable shadingTable() {
  _tag_QEN_LenshadingTable table{1, 17, 13};
  for (int c = 0; c < 4; ++c) {
    for (int i = 0; i < 17 * 13; ++i)
      table.flscTable[c][i] = static_cast<float>(falloff(i % 17 / 16.0, i / 17 / 12.0));
  }
  return table;
}

// A noisy RGGB frame of the scene at four times its size, through the library's corrections and
// quarter-size preview: the B, G, R image that the face mask gets.
cv::Mat shootPreview(const cv::Mat& linear, uint32_t seed) {
  const int w = 4 * linear.cols, h = 4 * linear.rows;
  cv::Mat raw(h, w, CV_16UC1);
  std::mt19937 random(seed);
  std::normal_distribution<double> normal;
  constexpr double kElectrons = 600;  // at white: a high gain
  constexpr double kRead = 3;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int rgb = y % 2 == 0 ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
      const double value = linear.at<cv::Vec3w>(y / 4, x / 4)[2 - rgb] / kWhite;
      const double e = value / kBalance[rgb] /
                       falloff((x / 2 + 0.5) / (w / 2), (y / 2 + 0.5) / (h / 2)) * kElectrons;
      const double noisy = e + normal(random) * std::sqrt(e + kRead * kRead);
      const double level = kBlack + noisy / kElectrons * ((1 << kBits) - 1 - kBlack);
      raw.at<uint16_t>(y, x) =
          static_cast<uint16_t>(std::clamp(std::lround(level), 0L, (1L << kBits) - 1));
    }
  }
  _tag_RAWImage frame{.data = raw.data,
                      .i32Width = w,
                      .i32Height = h,
                      .step = static_cast<int>(raw.step),
                      .depth = kBits,
                      .bayer = QBP_RGGB,
                      .sensorGain = 1,
                      .ispGain = 1,
                      .totalGain = 1,
                      .shutter = 1,
                      .awb_gain = {kBalance[0], kBalance[1], kBalance[2]}};
  std::fill(std::begin(frame.black_level), std::end(frame.black_level), kBlack);
  const _tag_QEN_LenshadingTable table = shadingTable();
  const GainMaps maps(frame.size());
  lsc_rescale(&table, maps.planes(), w / 2, h / 2, frame.bayer, frame.awb_gain);
  apply_lsc_digitalgain(frame, maps.planes());

  cv::Mat preview(linear.rows, linear.cols, CV_8UC3), unscaled(preview.size(), CV_8UC3);
  zvk::Mat dst = zvk::zvkView(preview), dstUnscaled = zvk::zvkView(unscaled);
  const float unity[3] = {1, 1, 1};
  spit_raw_bgr_down4(zvk::zvkView(raw), dst, dstUnscaled, unity, frame.bayer, 1.0f, 0, kBits,
                     false);
  return unscaled;
}

OvraImage describe(cv::Mat& m, uint32_t format) {
  return {format, m.cols, m.rows, {m.data}, {static_cast<int32_t>(m.step)}};
}

// Points that a test places; the others lie at the face's centre.
using Points = std::vector<cv::Point>;

// What the host passes: every face with 122 points at its centre, or `extra` as its last points,
// into a mask of the source's size unless another is given.
cv::Mat extract(QvslHandle* h, cv::Mat& bgr, const std::vector<QvslRect>& faces, int64_t angle,
                QvslResult* result = nullptr, cv::Size maskSize = {}, const Points& extra = {}) {
  cv::Mat mask(maskSize.empty() ? bgr.size() : maskSize, CV_8U, cv::Scalar(99));
  std::vector<int64_t> angles(faces.size(), angle);
  std::vector<std::vector<int32_t>> points;
  std::vector<QvslPointSet> sets;
  points.reserve(faces.size());
  for (const QvslRect& f : faces) {
    points.emplace_back(2 * kFacePoints);
    for (int i = 0; i < kFacePoints; ++i) {
      const int given = i - (kFacePoints - static_cast<int>(extra.size()));
      points.back()[2 * i] =
          given >= 0 ? extra[given].x : static_cast<int32_t>((int64_t{f.left} + f.right) / 2);
      points.back()[2 * i + 1] =
          given >= 0 ? extra[given].y : static_cast<int32_t>((int64_t{f.top} + f.bottom) / 2);
    }
    sets.push_back({points.back().data(), kFacePoints});
  }
  const QvslFaceList list{faces.data(), angles.data(), sets.data(),
                          static_cast<int64_t>(faces.size())};
  const OvraImage src = describe(bgr, OVRA_PAF_BGR);
  OvraImage dst = describe(mask, OVRA_PAF_GRAY);
  const QvslResult code = QVSL_VisalorExtract(h, &src, &list, &dst, nullptr, nullptr);
  if (result != nullptr) *result = code;
  EXPECT_TRUE(result != nullptr || code == 0) << code;
  return mask;
}

double iou(const cv::Mat& a, const cv::Mat& b) {
  const double inter = cv::countNonZero(a & b), uni = cv::countNonZero(a | b);
  return uni == 0 ? 1.0 : inter / uni;
}

// The labelled skin of the faces that are passed.
cv::Mat truthOf(const Scene& s) {
  cv::Mat truth = cv::Mat::zeros(s.skin.size(), CV_8U);
  for (const QvslRect& f : s.faces) {
    const cv::Rect box(f.left, f.top, f.right - f.left, f.bottom - f.top);
    truth(box) |= s.skin(box) > 0;
  }
  return truth;
}

std::vector<QvslRect> jittered(const std::vector<QvslRect>& faces, std::mt19937& random) {
  std::normal_distribution<double> normal;
  std::vector<QvslRect> out;
  for (const QvslRect& f : faces) {
    const double w = f.right - f.left, h = f.bottom - f.top;
    const double cx = (f.left + f.right) / 2.0 + 0.05 * w * normal(random);
    const double cy = (f.top + f.bottom) / 2.0 + 0.05 * h * normal(random);
    const double s = std::exp(0.08 * normal(random));
    out.push_back({static_cast<int32_t>(std::lround(cx - s * w / 2)),
                   static_cast<int32_t>(std::lround(cy - s * h / 2)),
                   static_cast<int32_t>(std::lround(cx + s * w / 2)),
                   static_cast<int32_t>(std::lround(cy + s * h / 2))});
  }
  return out;
}

struct FaceMaskEndToEnd : ::testing::Test {
  static void SetUpTestSuite() {
    scenes = new std::vector<Scene>(loadScenes());
    previews = new std::vector<cv::Mat>;
    for (size_t i = 0; i < scenes->size(); ++i)
      previews->push_back(shootPreview((*scenes)[i].linear, 11 + i));
  }
  static void TearDownTestSuite() {
    delete scenes;
    delete previews;
  }
  void SetUp() override { ASSERT_EQ(QVSL_Create(nullptr, &handle), 0); }
  void TearDown() override { QVSL_Release(handle); }

  static std::vector<Scene>* scenes;
  static std::vector<cv::Mat>* previews;
  QvslHandle* handle = nullptr;
};
std::vector<Scene>* FaceMaskEndToEnd::scenes = nullptr;
std::vector<cv::Mat>* FaceMaskEndToEnd::previews = nullptr;

TEST_F(FaceMaskEndToEnd, FindsTheFacesBetterThanAnyFixedEllipse) {
  ASSERT_GE(scenes->size(), 6u);
  std::mt19937 random(5);
  // Ellipses inside the rectangle: centre lowered by dy of its height, radii as fractions.
  struct Ellipse {
    double dy, rx, ry;
  };
  std::vector<Ellipse> ellipses;
  for (double dy : {-0.1, 0.0, 0.1}) {
    for (double rx : {0.35, 0.45, 0.55}) {
      for (double ry : {0.4, 0.5, 0.6}) ellipses.push_back({dy, rx, ry});
    }
  }
  std::vector<double> ellipseScores(ellipses.size(), 0.0);
  double netScore = 0;
  for (size_t i = 0; i < scenes->size(); ++i) {
    const Scene& s = (*scenes)[i];
    const std::vector<QvslRect> faces = jittered(s.faces, random);
    const cv::Mat truth = truthOf(s);
    const cv::Mat mask = extract(handle, (*previews)[i], faces, 0);
    netScore += iou(mask >= 128, truth) / scenes->size();
    for (size_t e = 0; e < ellipses.size(); ++e) {
      cv::Mat guess = cv::Mat::zeros(truth.size(), CV_8U);
      for (const QvslRect& f : faces) {
        const double w = f.right - f.left, h = f.bottom - f.top;
        const cv::Point centre(std::lround((f.left + f.right) / 2.0),
                               std::lround((f.top + f.bottom) / 2.0 + ellipses[e].dy * h));
        cv::ellipse(guess, centre,
                    cv::Size(std::lround(ellipses[e].rx * w), std::lround(ellipses[e].ry * h)), 0,
                    0, 360, 255, -1);
      }
      ellipseScores[e] += iou(guess > 0, truth) / scenes->size();
    }
  }
  const double bestEllipse = *std::max_element(ellipseScores.begin(), ellipseScores.end());
  RecordProperty("iou", std::to_string(netScore));
  RecordProperty("best_ellipse_iou", std::to_string(bestEllipse));
  std::printf("mean IoU %.3f, best fixed ellipse %.3f\n", netScore, bestEllipse);
  // The committed network reaches 0.71 here against 0.65 for the best ellipse; 0.8 is the aim.
  EXPECT_GE(netScore, 0.70);
  EXPECT_GT(netScore, bestEllipse + 0.05);
}

// A scene turned by a quarter or a half, with its faces' angle, gives the turned mask.
TEST_F(FaceMaskEndToEnd, TurnedScenesGiveTurnedMasks) {
  const struct {
    int64_t angle;
    cv::RotateFlags turn, back;
  } turns[] = {
      {90, cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_90_CLOCKWISE},  // the head's top points left
      {180, cv::ROTATE_180, cv::ROTATE_180},
      {270, cv::ROTATE_90_CLOCKWISE, cv::ROTATE_90_COUNTERCLOCKWISE},
  };
  for (size_t i = 0; i < 3; ++i) {
    cv::Mat upright = (*previews)[i];
    const cv::Mat mask = extract(handle, upright, (*scenes)[i].faces, 0);
    for (const auto& t : turns) {
      cv::Mat turned;
      cv::rotate(upright, turned, t.turn);
      const int w = upright.cols, h = upright.rows;
      std::vector<QvslRect> faces;
      for (const QvslRect& f : (*scenes)[i].faces) {
        faces.push_back(t.angle == 90 ? QvslRect{f.top, w - f.right, f.bottom, w - f.left}
                        : t.angle == 180
                            ? QvslRect{w - f.right, h - f.bottom, w - f.left, h - f.top}
                            : QvslRect{h - f.bottom, f.left, h - f.top, f.right});
      }
      const cv::Mat turnedMask = extract(handle, turned, faces, t.angle);
      cv::Mat back;
      cv::rotate(turnedMask, back, t.back);
      // The smallest face, of 29 pixels, moves against the alignment's 4-pixel grid when turned.
      EXPECT_GE(iou(back >= 128, mask >= 128), 0.85) << i << " at " << t.angle;
    }
  }
}

// A mask of another size takes each box at its relative place: the same faces as at the source's
// size, scaled. Points beyond the frame count as lying on its edge.
TEST_F(FaceMaskEndToEnd, BoxesScaleToTheMaskAndPointsStopAtTheFrame) {
  cv::Mat& bgr = (*previews)[0];
  const std::vector<QvslRect>& faces = (*scenes)[0].faces;
  const cv::Mat same = extract(handle, bgr, faces, 0) >= 128;
  for (const cv::Size size :
       {cv::Size(2 * bgr.cols, 2 * bgr.rows), cv::Size(bgr.cols, 3 * bgr.rows),
        cv::Size(3 * bgr.cols / 2, bgr.rows)}) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    const cv::Mat scaled = extract(handle, bgr, faces, 0, nullptr, size);
    ASSERT_EQ(scaled.size(), size);
    cv::Mat back;
    cv::resize(scaled, back, bgr.size(), 0, 0, cv::INTER_AREA);
    EXPECT_GE(iou(back >= 128, same), 0.9);
  }

  // A point past an edge widens the box only as far as the edge, and so far it widens it. For the
  // bottom the frame ends just below the face, so that the box's top still moves with its height.
  enum Edge { kRight, kBottom, kLeft, kTop };
  for (const Edge edge : {kRight, kBottom, kLeft, kTop}) {
    const QvslRect& face = (*scenes)[0].faces[0];
    cv::Mat frame = (*previews)[0];
    if (edge == kBottom) frame = frame.rowRange(0, face.bottom + 12).clone();
    const cv::Point centre((face.left + face.right) / 2, (face.top + face.bottom) / 2);
    const auto at = [&](int beyond) {
      switch (edge) {
        case kRight:
          return cv::Point(frame.cols + beyond, centre.y);
        case kBottom:
          return cv::Point(centre.x, frame.rows + beyond);
        case kLeft:
          return cv::Point(-beyond, centre.y);
        case kTop:
          break;
      }
      return cv::Point(centre.x, -beyond);
    };
    SCOPED_TRACE(testing::Message() << "edge " << edge);
    const cv::Mat plain = extract(handle, frame, {face}, 0);
    const cv::Mat onEdge = extract(handle, frame, {face}, 0, nullptr, {}, {at(0)});
    const cv::Mat past = extract(handle, frame, {face}, 0, nullptr, {}, {at(40)});
    EXPECT_GT(cv::norm(onEdge, plain, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(past, onEdge, cv::NORM_INF), 0);
  }
}

// The roll angle counts in quarters from 45 degrees on: 45 to 134 is the quarter of 90, 44 and 135
// are not. Two faces whose boxes overlap leave the larger value of their two masks.
TEST_F(FaceMaskEndToEnd, AnglesRoundToQuartersAndFacesMergeByTheirMaximum) {
  cv::Mat upright = (*previews)[0];
  cv::Mat turned;
  cv::rotate(upright, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
  std::vector<QvslRect> faces;
  for (const QvslRect& f : (*scenes)[0].faces) {
    faces.push_back({f.top, upright.cols - f.right, f.bottom, upright.cols - f.left});
  }
  const cv::Mat quarter = extract(handle, turned, faces, 90);
  for (const int64_t angle : {45, 134, 44, 135, 450}) {
    const cv::Mat mask = extract(handle, turned, faces, angle);
    EXPECT_EQ(cv::norm(mask, quarter, cv::NORM_INF) == 0, angle % 360 >= 45 && angle % 360 < 135)
        << angle;
  }
  // The largest angle folds like any other: it lies 7 degrees past a full turn.
  const std::vector<QvslRect>& uprightFaces = (*scenes)[0].faces;
  EXPECT_EQ(cv::norm(extract(handle, upright, uprightFaces, INT64_MAX),
                     extract(handle, upright, uprightFaces, 0), cv::NORM_INF),
            0);

  const QvslRect first = (*scenes)[0].faces[0];
  const int32_t shift = (first.right - first.left) / 3;
  const QvslRect second = {first.left + shift, first.top + shift / 2, first.right + shift,
                           first.bottom + shift / 2};
  const cv::Mat one = extract(handle, upright, {first}, 0);
  const cv::Mat other = extract(handle, upright, {second}, 0);
  const cv::Mat both = extract(handle, upright, {first, second}, 0);
  cv::Mat larger;
  cv::max(one, other, larger);
  EXPECT_EQ(cv::norm(both, larger, cv::NORM_INF), 0);
  EXPECT_GT(cv::countNonZero(one & other), 0);  // they overlap
}

TEST_F(FaceMaskEndToEnd, ArgumentsAndFacesTheBoxCannotServe) {
  cv::Mat& bgr = (*previews)[0];
  QvslResult code = 0;
  // No face: a cleared mask.
  EXPECT_EQ(cv::countNonZero(extract(handle, bgr, {}, 0, &code)), 0);
  EXPECT_EQ(code, 0);
  // A face beyond the right edge leaves no box to cut.
  extract(handle, bgr, {{bgr.cols + 4, 10, bgr.cols + 30, 40}}, 0, &code);
  EXPECT_EQ(code, kQvslBadParam);
  // A box of no width once it is placed in a mask of one pixel.
  extract(handle, bgr, {{70, 57, 167, 145}}, 0, &code, {1, 1});
  EXPECT_EQ(code, kQvslBadParam);
  // Faces far beyond a small image, whose margins reach past int32: no box, and a clear mask.
  cv::Mat small = bgr(cv::Rect(0, 0, 64, 64)).clone();
  for (const QvslRect& far :
       {QvslRect{2000000000, 2000000000, 2000000008, 2000000008},
        QvslRect{-2000000000, -2000000000, -1999999992, -1999999992},
        QvslRect{INT32_MAX - 8, 0, INT32_MAX, 8}, QvslRect{0, INT32_MIN, 8, INT32_MIN + 8}}) {
    SCOPED_TRACE(testing::Message() << far.left << ", " << far.top);
    const cv::Mat cleared = extract(handle, small, {far}, 0, &code);
    EXPECT_EQ(code, kQvslBadParam);
    EXPECT_EQ(cv::countNonZero(cleared), 0);
  }
  // A face at the corner is clipped and served.
  const cv::Mat corner = extract(handle, bgr, {{-10, -10, 30, 30}}, 0, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(cv::countNonZero(corner(cv::Rect(60, 60, bgr.cols - 60, bgr.rows - 60))), 0);

  OvraImage src = describe(bgr, OVRA_PAF_BGR), mask = describe(bgr, OVRA_PAF_BGR);
  const QvslFaceList none{nullptr, nullptr, nullptr, 0};
  EXPECT_EQ(QVSL_VisalorExtract(handle, &src, &none, &mask, nullptr, nullptr), kQvslBadFormat);
  EXPECT_EQ(QVSL_VisalorExtract(nullptr, &src, &none, &mask, nullptr, nullptr),
            kQvslMissingArgument);
  cv::Mat gray(bgr.size(), CV_8U);
  mask = describe(gray, OVRA_PAF_GRAY);
  const QvslRect face{70, 57, 167, 145};
  const int64_t angle = 0;
  std::vector<int32_t> points(2 * 123, 100);
  const QvslPointSet shortSet{points.data(), 121};
  const QvslFaceList shortList{&face, &angle, &shortSet, 1};
  EXPECT_EQ(QVSL_VisalorExtract(handle, &src, &shortList, &mask, nullptr, nullptr),
            kQvslPointCount);
  const QvslPointSet longSet{points.data(), 123};  // one too many is refused as well
  const QvslFaceList longList{&face, &angle, &longSet, 1};
  EXPECT_EQ(QVSL_VisalorExtract(handle, &src, &longList, &mask, nullptr, nullptr), kQvslPointCount);
  // A list that counts a face but lacks its rectangles, angles or point sets.
  for (const QvslFaceList& lacking :
       {QvslFaceList{nullptr, &angle, &shortSet, 1}, QvslFaceList{&face, nullptr, &shortSet, 1},
        QvslFaceList{&face, &angle, nullptr, 1}}) {
    EXPECT_EQ(QVSL_VisalorExtract(handle, &src, &lacking, &mask, nullptr, nullptr),
              kQvslMissingArgument);
  }
}

}  // namespace
}  // namespace zephyl
