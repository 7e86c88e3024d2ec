// Where the extraction puts each face's box, shown by a network that calls every pixel face: the
// mask must be 255 on exactly the box's pixels (its last row and column included) and 0 elsewhere,
// for boxes clipped at every edge of the frame, faces widened by their points, every quarter turn
// and masks of other sizes than the source.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <random>
#include <utility>
#include <vector>

#include "face_mask/face_mask.h"
#include "imgcore/ovra_image.h"
#include "support/platform_spy.h"

namespace zephyl {

extern std::array<float, 8> standInWeights;  // of the stand-in network
extern std::vector<float> standInKernel;

namespace {

struct Face {
  using Points = std::vector<std::pair<int, cv::Point>>;
  Face(QvslRect r, int64_t a = 0, Points p = {}) : rect(r), angle(a), points(std::move(p)) {}

  QvslRect rect;
  int64_t angle;
  Points points;  // given by the case, by their index among the 122; the others lie at the centre
};

struct Case {
  cv::Size source, mask;
  std::vector<Face> faces;
};

// The box of one face in mask pixels, from the face's rectangle and points by the rules of the
// extraction: union clipped to the frame, margins by the quarter the roll angle falls in (in
// f32, truncated), edges moved outwards onto the 4-pixel grid and clipped again, and the result
// mapped to the mask through its relative position (f32, truncated).
cv::Rect expectedBox(const Face& f, cv::Size source, cv::Size mask) {
  const int w = source.width, h = source.height;
  std::vector<cv::Point> points(
      kFacePoints, {(f.rect.left + f.rect.right) / 2, (f.rect.top + f.rect.bottom) / 2});
  for (const auto& [index, p] : f.points) points[index] = p;
  int left = f.rect.left, top = f.rect.top, right = f.rect.right, bottom = f.rect.bottom;
  for (const cv::Point& p : points) {
    left = std::clamp(std::min(left, p.x), 0, w);
    top = std::clamp(std::min(top, p.y), 0, h);
    right = std::clamp(std::max(right, p.x), 0, w);
    bottom = std::clamp(std::max(bottom, p.y), 0, h);
  }
  const int64_t folded = (std::max<int64_t>(f.angle, 0) + 45) % 360;
  const int quarter = static_cast<int>(folded / 90);
  // Fractions of the width on the left and right and of the height above and below, per quarter.
  static const float kMargin[4][4] = {{0.2f, 0.2f, 0.4f, 0.7f},
                                      {0.4f, 0.7f, 0.2f, 0.2f},
                                      {0.2f, 0.2f, 0.7f, 0.4f},
                                      {0.7f, 0.4f, 0.2f, 0.2f}};
  const float* m = kMargin[quarter];
  const float bw = static_cast<float>(right - left), bh = static_cast<float>(bottom - top);
  const int l = static_cast<int>(static_cast<float>(left) - m[0] * bw);
  const int r = static_cast<int>(static_cast<float>(right) + m[1] * bw);
  const int t = static_cast<int>(static_cast<float>(top) - m[2] * bh);
  const int b = static_cast<int>(static_cast<float>(bottom) + m[3] * bh);
  const auto down = [](int v) { return std::max(0, static_cast<int>(std::floor(v / 4.0)) * 4); };
  const auto up = [](int v, int limit) {
    return std::min(limit, static_cast<int>(std::ceil(v / 4.0)) * 4);
  };
  const auto scaled = [](int v, int from, int to) {
    return static_cast<int>(static_cast<float>(v) / static_cast<float>(from) *
                            static_cast<float>(to));
  };
  const int dl = scaled(down(l), w, mask.width), dr = scaled(up(r, w), w, mask.width);
  const int dt = scaled(down(t), h, mask.height), db = scaled(up(b, h), h, mask.height);
  return {dl, dt, dr - dl, db - dt};
}

constexpr uint8_t kBelow = 77;  // what lies in the rows under the mask
constexpr int kPadColumns = 4, kPadRows = 8;

// Runs the extraction on a flat source into a mask that sits at the top left of a larger buffer,
// so that a write past the mask's right edge or last row lands where it can be seen.
cv::Mat extractInto(QvslHandle* handle, const Case& c, QvslResult* result,
                    const OvraImage* given = nullptr) {
  cv::Mat source(given ? cv::Size(1, 1) : c.source, CV_8UC3, cv::Scalar(90, 120, 170));
  cv::Mat buffer(c.mask.height + kPadRows, c.mask.width + kPadColumns, CV_8U, cv::Scalar(kBelow));
  std::vector<QvslRect> rects;
  std::vector<int64_t> angles;
  std::vector<std::vector<int32_t>> points;
  std::vector<QvslPointSet> sets;
  points.reserve(c.faces.size());
  for (const Face& f : c.faces) {
    rects.push_back(f.rect);
    angles.push_back(f.angle);
    points.emplace_back(2 * kFacePoints);
    for (int i = 0; i < kFacePoints; ++i) {
      points.back()[2 * i] = (f.rect.left + f.rect.right) / 2;
      points.back()[2 * i + 1] = (f.rect.top + f.rect.bottom) / 2;
    }
    for (const auto& [index, p] : f.points) {
      points.back()[2 * index] = p.x;
      points.back()[2 * index + 1] = p.y;
    }
    sets.push_back({points.back().data(), kFacePoints});
  }
  const QvslFaceList list{rects.data(), angles.data(), sets.data(),
                          static_cast<int64_t>(c.faces.size())};
  const OvraImage src{
      OVRA_PAF_BGR, source.cols, source.rows, {source.data}, {static_cast<int32_t>(source.step)}};
  OvraImage dst{OVRA_PAF_GRAY,
                c.mask.width,
                c.mask.height,
                {buffer.data},
                {static_cast<int32_t>(buffer.step)}};
  *result = QVSL_VisalorExtract(handle, given ? given : &src, &list, &dst, nullptr, nullptr);
  return buffer;
}

// The buffer as it must come back: the mask's rows cleared over the whole pitch, the boxes 255,
// the rows below untouched.
cv::Mat expectedBuffer(const Case& c) {
  cv::Mat buffer(c.mask.height + kPadRows, c.mask.width + kPadColumns, CV_8U, cv::Scalar(kBelow));
  buffer.rowRange(0, c.mask.height) = 0;
  for (const Face& f : c.faces) buffer(expectedBox(f, c.source, c.mask)) = 255;
  return buffer;
}

struct FaceBoxes : ::testing::Test {
  void SetUp() override { ASSERT_EQ(QVSL_Create(nullptr, &handle), 0); }
  void TearDown() override { QVSL_Release(handle); }
  void check(const Case& c, const std::string& what) {
    SCOPED_TRACE(what);
    QvslResult result = -1;
    const cv::Mat got = extractInto(handle, c, &result);
    ASSERT_EQ(result, 0);
    const cv::Mat want = expectedBuffer(c);
    cv::Mat wrong = got != want;
    std::vector<cv::Point> at;
    cv::findNonZero(wrong, at);
    ASSERT_TRUE(at.empty()) << at.size() << " pixels differ, the first at (" << at[0].x << ", "
                            << at[0].y << "): " << int(got.at<uint8_t>(at[0])) << " for "
                            << int(want.at<uint8_t>(at[0]));
  }
  QvslHandle* handle = nullptr;
};

TEST_F(FaceBoxes, EachBoxCoversExactlyItsPixels) {
  const cv::Size frame(200, 150);
  // By hand: the middle, each corner and edge (the margins reach past the frame), the first and the
  // last of the 122 points widening the box, also from beyond the frame, each quarter, and two
  // faces at once.
  const std::vector<std::pair<const char*, Case>> cases = {
      {"middle", {frame, frame, {{{70, 50, 121, 97}}}}},
      {"top left", {frame, frame, {{{-10, -10, 30, 30}}}}},
      {"bottom right", {frame, frame, {{{161, 117, 199, 149}}}}},
      {"right edge", {frame, frame, {{{150, 40, 200, 90}, 270}}}},
      {"bottom edge", {frame, frame, {{{50, 110, 100, 150}, 180}}}},
      {"first point", {frame, frame, {{{80, 60, 110, 90}, 0, {{0, {40, 95}}}}}}},
      {"last point", {frame, frame, {{{80, 60, 110, 90}, 0, {{121, {133, 41}}}}}}},
      {"points beyond",
       {frame, frame, {{{80, 60, 110, 90}, 0, {{3, {-40, 70}}, {121, {95, 260}}}}}}},
      {"points past the right", {frame, frame, {{{60, 30, 90, 70}, 90, {{121, {260, 50}}}}}}},
      {"quarters", {frame, frame, {{{20, 20, 61, 63}, 45}, {{120, 70, 161, 113}, 225}}}},
      {"half turn", {frame, frame, {{{90, 30, 133, 75}, 135}}}},
      {"wide mask", {frame, {400, 150}, {{{70, 50, 121, 97}}, {{140, 90, 185, 140}, 90}}}},
      {"tall mask", {frame, {200, 225}, {{{70, 50, 121, 97}, 180}}}},
      {"small mask", {frame, {97, 61}, {{{33, 21, 118, 109}}, {{150, 100, 199, 149}}}}},
      // A frame two pixels past the grid: the box at its right edge is two pixels wide.
      // The top clipped to 0, not 1: the height it leaves sets the margin below.
      {"above the top", {frame, frame, {{{50, -10, 80, 10}}}}},
      {"left of the left", {frame, frame, {{{-10, 50, 10, 80}, 90}}}},
      {"two pixels wide", {{202, 150}, {202, 150}, {{{201, 40, 202, 90}}}}},
      // A point past the right edge stops at the frame's width, not a column before it: with
      // 201 columns that last column is in the box.
      {"point at the width",
       {{201, 150}, {201, 150}, {{{198, 40, 199, 90}, 0, {{121, {205, 60}}}}}}},
  };
  for (const auto& [name, c] : cases) check(c, name);

  // Then faces of every size and place, whose edges fall on and off the 4-pixel grid.
  std::mt19937 random(3);
  const cv::Size masks[] = {frame, {301, 150}, {200, 97}, {123, 211}};
  const int64_t angles[] = {0, 44, 45, 134, 135, 224, 225, 314, 315, -30, 405, 674, 675};
  for (int n = 0; n < 52; ++n) {
    std::uniform_int_distribution<int> side(20, 90), place(-15, 195);
    const int w = side(random), h = side(random);
    const int x = std::min(place(random), frame.width - 10);
    const int y = std::min(place(random) * 3 / 4, frame.height - 10);
    Face face{{x, y, x + w, y + h}, angles[n % std::size(angles)]};
    if (n % 3 == 0) face.points = {{121, {x + w + side(random) - 30, y - side(random) + 40}}};
    check({frame, masks[n % 4], {face}}, "sweep " + std::to_string(n));
  }
}

// Faces of 500 pixels and more, where a margin that moved by a hundredth of its fraction moves an
// edge by whole pixels, and so across the 4-pixel grid for some of them.
TEST_F(FaceBoxes, MarginsOfLargeFaces) {
  const cv::Size frame(1900, 1900);
  std::mt19937 random(5);
  std::uniform_int_distribution<int> side(500, 700), place(500, 700);
  for (int n = 0; n < 24; ++n) {
    const int w = side(random), h = side(random), x = place(random), y = place(random);
    check({frame, frame, {Face{{x, y, x + w, y + h}, int64_t{90} * (n % 4)}}},
          "large " + std::to_string(n));
  }
}

// A box that the resizers cannot read (one pixel wide), or one narrower or shorter than a
// millionth of the frame, is refused and leaves the mask clear.
TEST_F(FaceBoxes, BoxesTooNarrowToServe) {
  struct Narrow {
    cv::Size frame;
    QvslRect face;
    bool served;
  };
  for (const Narrow& c : {Narrow{{201, 150}, {201, 40, 201, 90}, false},
                          Narrow{{1600002, 8}, {1600001, 2, 1600002, 6}, true},
                          Narrow{{2400002, 8}, {2400001, 2, 2400002, 6}, false},
                          Narrow{{8, 1600002}, {2, 1600001, 6, 1600002}, true},
                          Narrow{{8, 2400002}, {2, 2400001, 6, 2400002}, false}}) {
    SCOPED_TRACE(testing::Message() << c.frame.width << " x " << c.frame.height);
    const Case one{c.frame, c.frame, {Face{c.face}}};
    QvslResult result = 1;
    const cv::Mat got = extractInto(handle, one, &result);
    if (c.served) {
      ASSERT_EQ(result, 0);
      EXPECT_EQ(cv::countNonZero(got != expectedBuffer(one)), 0);
    } else {
      EXPECT_EQ(result, kQvslBadParam);
      EXPECT_EQ(cv::countNonZero(got.rowRange(0, c.frame.height)), 0);
    }
  }
}

// Every accepted source layout reaches the network in its true colour and puts its boxes in the
// same places: a red frame, which the network that follows the red calls face everywhere. The
// packed layout with Y1 first has no conversion to B, G, R, which ends the call.
TEST_F(FaceBoxes, EverySourceLayout) {
  const cv::Size frame(200, 150);
  const Case c{frame, frame, {{{70, 50, 121, 97}}, {{150, 20, 190, 60}, 90}}};
  // B, G, R = 40, 60, 220 is Y, U, V = 106, 91, 210. The bytes that repeat along each plane's rows.
  struct Layout {
    uint32_t code;
    std::vector<uint8_t> planes[3];
    bool served;
  };
  const Layout layouts[] = {
      {OVRA_PAF_BGR, {{40, 60, 220}}, true},
      {OVRA_PAF_YUYV, {{106, 91, 106, 210}}, true},
      {OVRA_PAF_Y1VY0U, {{106, 210, 106, 91}}, false},
      {OVRA_PAF_YUV420PLANAR, {{106}, {91}, {210}}, true},
      {OVRA_PAF_YUV420_LP, {{106}, {91, 210}}, true},
      {OVRA_PAF_YUV420_VUVU, {{106}, {210, 91}}, true},
  };
  const std::array<float, 8> flat = standInWeights;
  standInWeights = {0, 0, 0, 1, 0, 0, 0, -0.5f};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(testing::Message() << std::hex << l.code);
    OvraImage* source = nullptr;
    ASSERT_EQ(OffScreenAlloc(&source, frame.width, frame.height, l.code, nullptr), 0);
    for (int p = 0; p < 3 && !l.planes[p].empty(); ++p) {
      const int rows = p == 0 ? frame.height : frame.height / 2;
      for (int y = 0; y < rows; ++y) {
        uint8_t* row = planeRow(*source, p, y);
        for (int i = 0; i < source->pi32Pitch[p]; ++i) row[i] = l.planes[p][i % l.planes[p].size()];
      }
    }
    QvslResult result = 1;
    const cv::Mat got = extractInto(handle, c, &result, source);
    if (l.served) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(cv::countNonZero(got != expectedBuffer(c)), 0);
    } else {
      EXPECT_EQ(result, kQvslBadParam);
    }
    OffScreenFree(&source, nullptr);
  }
  standInWeights = flat;
}

// Boxes of one row, and boxes that the mask makes no column or no row wide (both edges in its
// second column or row), are refused; one column or one row of the mask is served. A null point
// array is refused before anything is cut.
TEST_F(FaceBoxes, ThinBoxesAndMissingPoints) {
  const cv::Size frame(200, 150);
  for (const cv::Size mask : {cv::Size(4, 150), cv::Size(200, 2)})
    check({frame, mask, {{{70, 50, 121, 97}}}}, "mask " + std::to_string(mask.width));
  struct Refused {
    cv::Size frame, mask;
    QvslRect face;
  };
  for (const Refused& c : {Refused{{150, 201}, {150, 201}, {40, 201, 90, 201}},
                           Refused{frame, {2, 150}, {110, 50, 140, 97}},
                           Refused{frame, {200, 2}, {70, 90, 121, 110}}}) {
    SCOPED_TRACE(testing::Message() << c.mask.width << " x " << c.mask.height);
    QvslResult result = 1;
    const cv::Mat got = extractInto(handle, {c.frame, c.mask, {Face{c.face}}}, &result);
    EXPECT_EQ(result, kQvslBadParam);
    EXPECT_EQ(cv::countNonZero(got.rowRange(0, c.mask.height)), 0);
  }
  cv::Mat source(frame, CV_8UC3), mask(frame, CV_8U);
  const OvraImage src{OVRA_PAF_BGR, 200, 150, {source.data}, {600}};
  OvraImage dst{OVRA_PAF_GRAY, 200, 150, {mask.data}, {200}};
  const QvslRect face{70, 50, 121, 97};
  const int64_t angle = 0;
  const QvslPointSet none{nullptr, kFacePoints};
  const QvslFaceList list{&face, &angle, &none, 1};
  EXPECT_EQ(QVSL_VisalorExtract(handle, &src, &list, &dst, nullptr, nullptr), kQvslNullPoints);
}

// An extraction gives back everything it took, also when any one of its allocations fails.
TEST_F(FaceBoxes, NothingOutlivesTheCall) {
  const cv::Size frame(200, 150);
  const Case c{frame, frame, {{{70, 50, 121, 97}}, {{150, 20, 190, 60}, 90}}};
  int allocations = 0;
  {
    test::PlatformSpy spy;
    QvslResult result = 1;
    extractInto(handle, c, &result);
    ASSERT_EQ(result, 0);
    allocations = spy.count(test::Service::kMemAlloc);
    EXPECT_EQ(spy.liveBlocks(), 0);
  }
  ASSERT_GT(allocations, 10);
  for (int k = 0; k < allocations; ++k) {
    test::PlatformSpy spy;
    spy.failCall(test::Service::kMemAlloc, k);
    QvslResult result = 0;
    extractInto(handle, c, &result);
    EXPECT_NE(result, 0) << k;
    EXPECT_EQ(spy.liveBlocks(), 0) << k;
  }
}

// Equal scores count as face; a network that scores the background higher leaves the mask clear.
TEST_F(FaceBoxes, TiesGoToTheFace) {
  const cv::Size frame(200, 150);
  const Case c{frame, frame, {{{70, 50, 121, 97}}, {{150, 20, 190, 60}, 180}}};
  struct Scores {
    float background, face;
    bool faces;
  };
  for (const Scores s : {Scores{0.5f, 0.5f, true}, Scores{1.0f, 0.0f, false}}) {
    const std::array<float, 8> flat = standInWeights;
    standInWeights[6] = s.background, standInWeights[7] = s.face;
    QvslResult result = 1;
    const cv::Mat got = extractInto(handle, c, &result);
    standInWeights = flat;
    ASSERT_EQ(result, 0);
    cv::Mat want = expectedBuffer(c);
    if (!s.faces) want.rowRange(0, frame.height) = 0;
    EXPECT_EQ(cv::countNonZero(got != want), 0) << s.background << " " << s.face;
  }
}

// A dark green frame with thirty red blocks, the same ones every time.
cv::Mat redBlocks(cv::Size frame) {
  cv::Mat source(frame, CV_8UC3, cv::Scalar(40, 60, 30));
  std::mt19937 random(8);
  for (int i = 0; i < 30; ++i) {
    const cv::Rect block(random() % 180, random() % 130, 4 + random() % 20, 4 + random() % 20);
    source(block & cv::Rect({}, frame)).setTo(cv::Scalar(40, 60, 220));
  }
  return source;
}

// A network that calls a pixel face where its red is above half: its mask follows the content,
// and since it looks at each pixel alone, turning the patch upright and the mask back is exact. A
// face whose margins reach past the whole frame has the same box in every quarter, so every
// quarter must give the mask of the upright one.
TEST_F(FaceBoxes, TurnsUprightAndBackCancel) {
  const cv::Size frame(200, 152);
  const cv::Mat source = redBlocks(frame);
  const OvraImage src{
      OVRA_PAF_BGR, source.cols, source.rows, {source.data}, {static_cast<int32_t>(source.step)}};
  const std::array<float, 8> flat = standInWeights;
  standInWeights = {0, 0, 0, 1, 0, 0, 0, -0.5f};
  cv::Mat upright;
  for (const int64_t angle : {0, 90, 180, 270}) {
    const Case c{frame, frame, {Face{{20, 20, 180, 132}, angle}}};
    QvslResult result = 1;
    const cv::Mat got = extractInto(handle, c, &result, &src);
    ASSERT_EQ(result, 0) << angle;
    if (angle == 0) {
      upright = got;
      const int lit = cv::countNonZero(got.rowRange(0, frame.height));
      EXPECT_GT(lit, frame.area() / 20);
      EXPECT_LT(lit, frame.area() / 2);
    } else {
      EXPECT_EQ(cv::countNonZero(got != upright), 0) << angle;
    }
  }
  standInWeights = flat;
}

// A network that calls a pixel face where the pixel a few steps away in one direction is red. A
// turn of the patch turns that direction too: a face rolled by a quarter, half or three quarters
// looking right must give the mask of the upright face looking up, left or down. A half turn made
// as a flip of the rows alone would look right again.
TEST_F(FaceBoxes, TurnsCarryTheDirectionTheNetworkLooks) {
  const cv::Size frame(200, 152);
  const cv::Mat source = redBlocks(frame);
  const OvraImage src{
      OVRA_PAF_BGR, source.cols, source.rows, {source.data}, {static_cast<int32_t>(source.step)}};
  constexpr int kSide = 9, kReach = kSide - 1;
  // The face's weight of red at one tap, its bias -0.5; the background scores 0.
  const auto looking = [](int row, int column) {
    std::vector<float> kernel(6 * kSide * kSide + 2, 0.0f);
    kernel[3 * kSide * kSide + row * kSide + column] = 1;
    kernel.back() = -0.5f;
    return kernel;
  };
  const auto run = [&](int64_t angle, int row, int column) {
    standInKernel = looking(row, column);
    const Case c{frame, frame, {Face{{20, 20, 180, 132}, angle}}};
    QvslResult result = 1;
    const cv::Mat got = extractInto(handle, c, &result, &src);
    standInKernel.clear();
    EXPECT_EQ(result, 0) << angle;
    return got;
  };
  const cv::Mat right = run(0, kReach / 2, kReach);
  struct Turned {
    int64_t angle;
    int row, column;  // where the upright face must look instead
  };
  for (const Turned t :
       {Turned{90, 0, kReach / 2}, Turned{180, kReach / 2, 0}, Turned{270, kReach, kReach / 2}}) {
    const cv::Mat want = run(0, t.row, t.column);
    ASSERT_GT(cv::countNonZero(want != right), 500) << t.angle;  // the directions differ
    EXPECT_EQ(cv::countNonZero(run(t.angle, kReach / 2, kReach) != want), 0) << t.angle;
  }
}

}  // namespace
}  // namespace zephyl
