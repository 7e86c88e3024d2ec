// What a careless caller may pass that a camera never would. Camera records whose values pass the
// checks but lie far beyond any sensor's: tiny and huge gains, shutters and lens-shading entries,
// the same on every frame so that the exposures still agree. Faces of a few pixels. Each capture,
// single frame and base-frame choice either develops or is refused with QEN_ZEPHYL_ERR_ARGUMENT;
// none reaches an overflow on the way (the sanitizers' build watches).
#include <gtest/gtest.h>

#include <functional>

#include "support/environment.h"
#include "support/library.h"

namespace zephyl::test {
namespace {

const cv::Size kSize(64, 64);
const Camera kCamera{.gain = 4};
const std::vector<float> kEvs = {-4, -2, 0, 0, 0, 0};

struct Field {
  const char* name;
  std::function<void(RawInfo&, float)> set;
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
};
constexpr float kValues[] = {1e-30f, 1e-7f, 1e4f, 1e30f};

class CarelessCaller : public testing::Test {
 protected:
  void SetUp() override {
    if (!hasOpenCl()) GTEST_SKIP();
    ASSERT_EQ(QEN_ZEPHYL_PreProcess(library_.handle), QEN_ZEPHYL_OK);
    frames_ = shootBurst(Scene(kSize), kCamera, {.evs = kEvs, .shake = 2});
  }

  std::vector<RawInfo> records(const Field& field, float value) const {
    std::vector<RawInfo> raws;
    for (const Frame& f : frames_) {
      raws.push_back(rawInfoOf(kCamera, f.shot.ev));
      field.set(raws.back(), value);
    }
    return raws;
  }

  int64_t capture(const std::vector<RawInfo>& raws, OutputImage& output,
                  const std::vector<float>& evs = kEvs, const SrcFaceInfo* faces = nullptr) {
    const int count = static_cast<int>(frames_.size());
    std::vector<Frame> copies;
    for (int i = 0; i < count; ++i) {
      copies.push_back({frames_[i].raw.clone(), frames_[i].format, frames_[i].shot});
      InputInfo input = inputInfoOf(copies[i], i, count);
      input.InputImagesEV[0] = evs[i];
      EXPECT_EQ(QEN_ZEPHYL_AddOneInputInfo(library_.handle, &raws[i], &input), QEN_ZEPHYL_OK);
    }
    const CameraInfo camera = {nullptr};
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

  Library library_{kSize};
  std::vector<Frame> frames_;
};

TEST_F(CarelessCaller, EveryFieldAtEveryScaleDevelopsOrIsRefused) {
  for (const Field& field : kFields) {
    for (const float value : kValues) {
      SCOPED_TRACE(testing::Message() << field.name << " " << value);
      const std::vector<RawInfo> raws = records(field, value);
      OutputImage burst(kSize);
      expectDevelopedOrRefused(capture(raws, burst), burst);

      OutputImage single(kSize);
      expectDevelopedOrRefused(library_.correct(frames_.back(), raws.back(), single), single);

      InputInfo all = {};
      all.ImgNum = static_cast<int>(frames_.size());
      for (int i = 0; i < all.ImgNum; ++i) {
        all.InputImages[i] = frames_[i].image();
        all.InputImagesEV[i] = kEvs[i];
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
    const int64_t result = capture(raws, output, evs);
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
    ASSERT_EQ(capture(raws, output, kEvs, &faces), QEN_ZEPHYL_OK);
    EXPECT_EQ(cv::countNonZero(output.luma == OutputImage::kUnwritten), 0);
  }
}

}  // namespace
}  // namespace zephyl::test
