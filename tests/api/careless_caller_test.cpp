// What a careless caller may pass that a camera never would. Camera records whose values pass the
// checks but lie far beyond any sensor's: tiny and huge gains, shutters and lens-shading entries,
// the same on every frame so that the exposures still agree. Faces of a few pixels. Each capture,
// single frame and base-frame choice either develops or is refused with QEN_ZEPHYL_ERR_ARGUMENT;
// none reaches an overflow on the way (the sanitizers' build watches).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include "support/environment.h"
#include "support/library.h"

namespace zephyl::test {
namespace {

// The bursts the records go with. Every stage of a capture that takes a gain or the shutter to an
// integer runs in one of them: a dark bracket of two is merged by the tile fusion, or in camera
// mode 1173 at a high gain by the merge library, and a single exposure takes the linear HDR stage.
struct Shape {
  const char* name;
  cv::Size size;
  std::vector<float> evs;
  int32_t cameraMode = QEN_ZEPHYL_CAMERA_MODE_NIGHT;
  int32_t cameraState = QEN_ZEPHYL_CAMERA_STATE_BRACKETS;  // the frames carry 2 in any case
  Camera camera = {.gain = 4};
};
const Shape kSmall = {"six frames", {64, 64}, {-4, -2, 0, 0, 0, 0}};
const Shape kShapes[] = {
    kSmall,
    {"a dark bracket of two", {160, 160}, {-4, -2, -2, 0, 0, 0, 0, 0}},
    {"the merge library", {256, 224}, {-4, -2, -2, 0, 0, 0, 0, 0}, 1173, 2, {.gain = 16}},
    {"a single exposure",
     {160, 160},
     {-2, -2, 0, 0, 0, 0, 0},
     QEN_ZEPHYL_CAMERA_MODE_NIGHT,
     QEN_ZEPHYL_CAMERA_STATE_LINEAR},
};
const cv::Size kSize = kSmall.size;
const std::vector<float>& kEvs = kSmall.evs;

struct Field {
  const char* name;
  std::function<void(RawInfo&, float)> set;
  std::function<void(std::array<float, 9>&, float)> setMatrix = nullptr;  // the colour matrix's
};

const Field kFields[] = {
    {"shutter", [](RawInfo& r, float v) { r.fShutter *= v; }},
    {"sensor gain", [](RawInfo& r, float v) { r.fSensorGain = r.fTotalGain = v; }},
    {"ISP gain", [](RawInfo& r, float v) { r.fIspGain = v; }},
    {"ADRC gain", [](RawInfo& r, float v) { r.fAdrcGain = v; }},
    {"white balance",
     [](RawInfo& r, float v) {
       for (float& g : r.fWbGains) g = v;
     }},
    {"red gain", [](RawInfo& r, float v) { r.fWbGains[0] = v; }},
    {"lens shading",
     [](RawInfo& r, float v) {
       for (auto& channel : r.fLensShadingTable) std::fill_n(channel, QEN_ZEPHYL_LSC_CAPACITY, v);
     }},
    {"lens-shading corner", [](RawInfo& r, float v) { r.fLensShadingTable[3][220] = v; }},
    {"colour matrix", [](RawInfo&, float) {}, [](std::array<float, 9>& m, float v) { m.fill(v); }},
    {"colour matrix's red from blue", [](RawInfo&, float) {},
     [](std::array<float, 9>& m, float v) { m[2] = v; }},
};
constexpr float kValues[] = {1e-30f, 1e-7f, 1e4f, 1e30f};

class CarelessCaller : public testing::Test {
 protected:
  explicit CarelessCaller(const Shape& shape = kSmall)
      : shape_(shape), library_(shape.size, shape.cameraMode, shape.cameraState) {}

  void SetUp() override {
    if (!hasOpenCl()) GTEST_SKIP();
    ASSERT_EQ(QEN_ZEPHYL_PreProcess(library_.handle), QEN_ZEPHYL_OK);
    frames_ = shootBurst(Scene(shape_.size), shape_.camera, {.evs = shape_.evs, .shake = 2});
  }

  std::vector<RawInfo> records(const Field& field, float value) const {
    std::vector<RawInfo> raws;
    for (const Frame& f : frames_) {
      raws.push_back(rawInfoOf(shape_.camera, f.shot.ev));
      field.set(raws.back(), value);
    }
    return raws;
  }

  int64_t capture(const std::vector<RawInfo>& raws, OutputImage& output,
                  const std::vector<float>* evs = nullptr, const SrcFaceInfo* faces = nullptr,
                  const float* matrix = nullptr) {
    const int count = static_cast<int>(frames_.size());
    std::vector<Frame> copies;
    for (int i = 0; i < count; ++i) {
      copies.push_back({frames_[i].raw.clone(), frames_[i].format, frames_[i].shot});
      InputInfo input = inputInfoOf(copies[i], i, count);
      input.InputImagesEV[0] = (evs ? *evs : shape_.evs)[i];
      EXPECT_EQ(QEN_ZEPHYL_AddOneInputInfo(library_.handle, &raws[i], &input), QEN_ZEPHYL_OK);
    }
    const CameraInfo camera = {matrix};
    int32_t rect[4];
    return QEN_ZEPHYL_Process(library_.handle, faces, &camera, output.record(), nullptr, 0, rect,
                              nullptr, nullptr, 0, 0, -1);
  }

  // Developed, with every sample written, or refused before anything was.
  static void expectDevelopedOrRefused(int64_t result, const OutputImage& output) {
    if (result == QEN_ZEPHYL_ERR_ARGUMENT) {
      EXPECT_TRUE(output.isUntouched());
      return;
    }
    ASSERT_EQ(result, QEN_ZEPHYL_OK);
    EXPECT_EQ(cv::countNonZero(output.luma == OutputImage::kUnwritten), 0);
  }

  const Shape& shape_;
  Library library_;
  std::vector<Frame> frames_;
};

class EveryScale : public CarelessCaller, public testing::WithParamInterface<Shape> {
 protected:
  EveryScale() : CarelessCaller(GetParam()) {}
};

TEST_P(EveryScale, EveryFieldDevelopsOrIsRefused) {
  const cv::Size size = shape_.size;
  int developed = 0;
  for (const Field& field : kFields) {
    for (const float value : kValues) {
      SCOPED_TRACE(testing::Message() << field.name << " " << value);
      const std::vector<RawInfo> raws = records(field, value);
      std::array<float, 9> matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
      if (field.setMatrix) field.setMatrix(matrix, value);
      OutputImage burst(size);
      const int64_t result = capture(raws, burst, nullptr, nullptr, matrix.data());
      expectDevelopedOrRefused(result, burst);
      developed += result == QEN_ZEPHYL_OK;

      OutputImage single(size);
      expectDevelopedOrRefused(library_.correct(frames_.back(), raws.back(), single, matrix.data()),
                               single);

      InputInfo all = {};
      all.ImgNum = static_cast<int>(frames_.size());
      for (int i = 0; i < all.ImgNum; ++i) {
        all.InputImages[i] = frames_[i].image();
        all.InputImagesEV[i] = shape_.evs[i];
        all.i32InputFd[i] = -1;
      }
      const SrcFaceInfo noFaces = {};
      int32_t base = -1;
      EXPECT_EQ(QEN_ZEPHYL_GetBaseFrameIndexV3(&all, raws.data(), &noFaces, 0, 0, &base, 0, 0, 0,
                                               nullptr, nullptr, nullptr),
                QEN_ZEPHYL_OK);
      EXPECT_GE(base, 0);
    }
  }
  EXPECT_GT(developed, 0) << "nothing reached the burst's own stages";
}

INSTANTIATE_TEST_SUITE_P(Bursts, EveryScale, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape>& info) {
                           std::string name = info.param.name;
                           std::ranges::replace(name, ' ', '_');
                           return name;
                         });

// A 14-bit burst that the merge library takes, whose records claim black levels near and past the
// white level. The merge's tone table works at 10 bits, where all of these are its last index or
// beyond. The burst's fusion refuses a black level at the white level; one below it develops.
const Shape kFourteenBits = {"the merge library at 14 bits",
                             {256, 224},
                             {-4, -2, -2, 0, 0, 0, 0, 0},
                             1173,
                             2,
                             {.depth = 14, .blackLevel = 1024, .gain = 16}};

class MergeLibraryBlack : public CarelessCaller {
 protected:
  MergeLibraryBlack() : CarelessCaller(kFourteenBits) {}
};

TEST_F(MergeLibraryBlack, BlackAtWhiteIsRefusedAndJustBelowDevelops) {
  for (const int32_t black : {16382, 16383, 16384, 65535}) {
    SCOPED_TRACE(black);
    std::vector<RawInfo> raws = records(kFields[0], 1);
    for (RawInfo& r : raws) std::fill(std::begin(r.lBlackLevel), std::end(r.lBlackLevel), black);
    OutputImage output(shape_.size);
    const int64_t result = capture(raws, output);
    if (black < 16383) {
      ASSERT_EQ(result, QEN_ZEPHYL_OK);
      EXPECT_EQ(cv::countNonZero(output.luma == OutputImage::kUnwritten), 0);
      continue;
    }
    // Refused once the fusion starts: the luma plane served the run as work memory by then.
    EXPECT_EQ(result, QEN_ZEPHYL_ERR_ARGUMENT);
    EXPECT_EQ(cv::countNonZero(output.chroma.reshape(1) != OutputImage::kUnwritten), 0);
  }
}

// At 10 bits a black level above 960 counts at 14 bits, as the fusion takes it: 1023 is dark, not
// white; 16383 is white.
TEST_F(CarelessCaller, BlackLevelsAbove960CountAtFourteenBits) {
  for (const auto& [black, expected] :
       {std::pair{1023, QEN_ZEPHYL_OK}, {16383, QEN_ZEPHYL_ERR_ARGUMENT}}) {
    SCOPED_TRACE(black);
    std::vector<RawInfo> raws = records(kFields[0], 1);
    for (RawInfo& r : raws) std::fill(std::begin(r.lBlackLevel), std::end(r.lBlackLevel), black);
    OutputImage output(kSize);
    EXPECT_EQ(capture(raws, output), expected);
  }
}

// A high ISP gain is held back from the fusion and applied after the denoiser, where the product of
// a white sample and that gain does not fit 32 bits. Once a gain clips every sample to white, more
// of it cannot change the picture.
TEST_F(CarelessCaller, IspGainsBeyondWhiteGiveOnePicture) {
  OutputImage clipped(kSize);
  ASSERT_EQ(capture(records(kFields[2], 1e4f), clipped), QEN_ZEPHYL_OK);
  for (const float isp : {8500.0f, 1e30f}) {
    SCOPED_TRACE(isp);
    OutputImage output(kSize);
    ASSERT_EQ(capture(records(kFields[2], isp), output), QEN_ZEPHYL_OK);
    EXPECT_TRUE(output == clipped);
  }
}

// EVs of every size: a burst whose levels they spoil is refused, by its levels or its exposures.
TEST_F(CarelessCaller, HugeAndTinyEvsDevelopOrAreRefused) {
  const std::vector<RawInfo> raws = records(kFields[0], 1);
  for (const float ev : {1e-30f, 1e-7f, 1e4f, 1e30f, -1e30f, -1e4f}) {
    SCOPED_TRACE(ev);
    std::vector<float> evs = kEvs;
    evs[0] = ev;
    OutputImage output(kSize);
    const int64_t result = capture(raws, output, &evs);
    EXPECT_TRUE(result == QEN_ZEPHYL_OK || result == QEN_ZEPHYL_ERR_ARGUMENT ||
                result == QEN_ZEPHYL_ERR_EXPOSURE)
        << result;
  }
}

// A face too small for the face mask is left out of it, as one outside the frame is left out of
// everything: the capture goes on, in every orientation and place, beside a face that is used.
TEST_F(CarelessCaller, TinyFacesDoNotStopTheCapture) {
  const std::vector<RawInfo> raws = records(kFields[0], 1);
  const OvraRect kUsable = {16, 16, 48, 48};
  struct Case {
    OvraRect face;
    int32_t orientation;
  };
  std::vector<Case> cases;
  // Boxes that shrink to nothing at the thumbnail's scale, in each quarter turn.
  const int32_t codes[] = {1, 2, 4, 8};
  for (int quarter = 0; quarter < 4; ++quarter) {
    cases.push_back({{1, 1, 2, 2}, codes[quarter]});
    cases.push_back({{0, 0, 2, 2}, 90 * quarter});
  }
  // Points, lines and corners, and the smallest faces that are used.
  const OvraRect others[] = {{0, 0, 1, 1},   {5, 9, 8, 12}, {30, 2, 32, 60},  {2, 30, 60, 33},
                             {62, 0, 64, 2}, {0, 0, 4, 4},  {60, 60, 64, 64}, {61, 61, 64, 64}};
  for (size_t i = 0; i < std::size(others); ++i) {
    cases.push_back({others[i], static_cast<int32_t>(90 * (i % 4))});
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const bool beside = i % 2 == 1;
    SCOPED_TRACE(testing::Message() << "face " << c.face.left << ", " << c.face.top << ", "
                                    << c.face.right << ", " << c.face.bottom << " at "
                                    << c.orientation << (beside ? " beside a usable one" : ""));
    const OvraRect rects[] = {c.face, kUsable};
    const SrcFaceInfo faces = {beside ? 2 : 1, rects, c.orientation};
    OutputImage output(kSize);
    ASSERT_EQ(capture(raws, output, nullptr, &faces), QEN_ZEPHYL_OK);
    EXPECT_EQ(cv::countNonZero(output.luma == OutputImage::kUnwritten), 0);
  }
}

}  // namespace
}  // namespace zephyl::test
