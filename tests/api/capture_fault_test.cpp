#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "api/instance.h"
#include "runstate/globals.h"
#include "support/environment.h"
#include "support/library.h"
#include "support/opencl_faults.h"
#include "support/platform_spy.h"

namespace zephyl::test {
namespace {

const cv::Size kSize(256, 192);
const Camera kCamera{.gain = 16};

// What a caller may add to a capture beyond its burst.
struct Extras {
  const SrcFaceInfo* faces = nullptr;
  const float* matrix = nullptr;
  int32_t sceneMode = 0, rotation = 0, refIndex = -1;
};

// An instance that captures the same burst again and again, each time from untouched frames.
class Faults : public testing::Test {
 protected:
  void SetUp() override {
    if (!hasOpenCl()) GTEST_SKIP();
    originals_ = shootBurst(Scene(kSize), kCamera,
                            {.evs = {-4, -2, -2, 0, 0, 0, 0, 0}, .reference = 3, .shake = 3});
    for (const Frame& f : originals_) raws_.push_back(rawInfoOf(kCamera, f.shot.ev));
    library_ = std::make_unique<Library>(kSize);
    ASSERT_EQ(QEN_ZEPHYL_PreProcess(library_->handle), 0);
  }

  int64_t capture(ProcessCallback callback = nullptr, void* userData = nullptr,
                  int32_t evOffset = 0, const Extras& extras = {}) {
    frames_.clear();
    const int count = static_cast<int>(originals_.size());
    for (int i = 0; i < count; ++i) {
      frames_.push_back({originals_[i].raw.clone(), originals_[i].format, originals_[i].shot});
      const InputInfo input = inputInfoOf(frames_[i], i, count);
      EXPECT_EQ(QEN_ZEPHYL_AddOneInputInfo(library_->handle, &raws_[i], &input), 0);
    }
    output_ = std::make_unique<OutputImage>(kSize);
    const CameraInfo camera = {extras.matrix};
    std::fill(std::begin(rect_), std::end(rect_), -1);
    return QEN_ZEPHYL_Process(library_->handle, extras.faces, &camera, output_->record(), nullptr,
                              extras.sceneMode, rect_, callback, userData, evOffset,
                              extras.rotation, extras.refIndex);
  }

  // Every buffer registered is released (the test's frames have no descriptor, so both calls look
  // alike), and the DSP's clock goes back down.
  void expectBalanced(const PlatformSpy& spy) const {
    EXPECT_EQ(spy.count(Service::kRegisterBuffer), 2 * (static_cast<int>(originals_.size()) + 1));
    EXPECT_EQ(spy.count(Service::kDspClock), 2);
    EXPECT_EQ(spy.liveBlocks(), 0);
  }

  std::vector<Frame> originals_, frames_;
  std::vector<RawInfo> raws_;
  std::unique_ptr<Library> library_;
  std::unique_ptr<OutputImage> output_;
  int32_t rect_[4] = {};
};

TEST_F(Faults, ACancelAtEveryCheckPointIsReturned) {
  ASSERT_EQ(capture(), 0);
  const OutputImage clean = *output_;
  struct Answers {
    ProcessUserData data = {};
    std::atomic<int> calls = 0;
    int cancelAt = 0;
  };
  const ProcessCallback callback = [](long, long, void* user) -> long {
    auto* answers = static_cast<Answers*>(user);
    return ++answers->calls == answers->cancelAt ? MERR_USER_CANCEL : 0;
  };
  Answers counting;
  ASSERT_EQ(capture(callback, &counting), 0);
  const int checks = counting.calls;
  // The first stage's, the burst worker's, three check points, and the RAW denoiser's: one a tile
  // and one before its result replaces the frame. A cancel that a worker answers is the run's.
  EXPECT_EQ(checks, 7);
  for (int k = 1; k <= checks; ++k) {
    SCOPED_TRACE(testing::Message() << "cancel at call " << k);
    const PlatformSpy spy;
    Answers answers;
    answers.cancelAt = k;
    EXPECT_EQ(capture(callback, &answers), MERR_USER_CANCEL);
    expectBalanced(spy);
  }
  ASSERT_EQ(capture(), 0);
  EXPECT_TRUE(*output_ == clean);
}

// Only a cancel stops the run at its first callback; at the check points any other answer does too,
// and is the capture's result.
TEST_F(Faults, OtherAnswersStopTheRunOnlyAtItsCheckPoints) {
  ASSERT_EQ(capture(), 0);
  const OutputImage clean = *output_;
  EXPECT_GT(rect_[0], 0);  // a finished capture keeps to what every frame covers
  constexpr long kOtherAnswer = 3;
  struct Answers {
    ProcessUserData data = {};
    std::atomic<int> calls = 0;
    int answerAt = 0;
  };
  const ProcessCallback callback = [](long, long, void* user) -> long {
    auto* answers = static_cast<Answers*>(user);
    return ++answers->calls == answers->answerAt ? kOtherAnswer : 0;
  };
  Answers first;
  first.answerAt = 1;
  EXPECT_EQ(capture(callback, &first), 0);
  EXPECT_TRUE(*output_ == clean);
  // The last call is the last check point, after both workers have been joined.
  const PlatformSpy spy;
  Answers last;
  last.answerAt = first.calls;
  EXPECT_EQ(capture(callback, &last), kOtherAnswer);
  expectBalanced(spy);
  // A run that failed reports the whole frame.
  EXPECT_THAT(rect_, testing::ElementsAre(0, 0, kSize.width, kSize.height));
}

// Gains far beyond any sensor's, but finite and consistent, reach the RAW denoiser's settings as
// whole numbers; they must not overflow on the way.
TEST_F(Faults, AnAbsurdGainDevelopsWithoutOverflow) {
  for (RawInfo& raw : raws_) raw.fSensorGain *= 1e30f;
  const PlatformSpy spy;
  EXPECT_EQ(capture(), 0);
  expectBalanced(spy);
}

TEST_F(Faults, FailuresOfTheGpuAndOfMemoryAreReturned) {
  ASSERT_EQ(capture(), 0);
  const OutputImage clean = *output_;
  {
    const PlatformSpy spy;
    const ScopedOpenClFailure<&opencl::EntryPoints::clEnqueueNDRangeKernel> failure;
    EXPECT_EQ(capture(), CL_OUT_OF_RESOURCES);
    expectBalanced(spy);
  }
  {
    PlatformSpy spy;
    spy.failCall(Service::kSharedAlloc);  // the fusion's output
    EXPECT_EQ(capture(), QEN_ZEPHYL_ERR_MEMORY);
    expectBalanced(spy);
  }
  // Memory from the base library: the run returns 4, or, where only the tracker went without, keeps
  // the frames where they are and goes on.
  int allocations = 0;
  {
    const PlatformSpy spy;
    ASSERT_EQ(capture(), 0);
    allocations = spy.count(Service::kMemAlloc);
  }
  for (int skip = 0; skip < allocations; skip += 7) {
    SCOPED_TRACE(testing::Message() << "failing allocation " << skip);
    PlatformSpy spy;
    spy.failCall(Service::kMemAlloc, skip);
    const int64_t result = capture();
    EXPECT_TRUE(result == 0 || result == QEN_ZEPHYL_ERR_MEMORY) << result;
    expectBalanced(spy);
  }
  {
    // A worker that cannot start runs on the calling thread.
    PlatformSpy spy;
    spy.failEveryCall(Service::kThreadStart);
    EXPECT_EQ(capture(), 0);
    EXPECT_TRUE(*output_ == clean);
  }
  ASSERT_EQ(capture(), 0);
  EXPECT_TRUE(*output_ == clean);
}

// The call's log follows its steps: registration of the burst, then of the output, then the
// records of the frames, then the check and the run.
TEST_F(Faults, TheCaptureIsLoggedInTheOrderOfItsSteps) {
  library_.reset();
  library_ = std::make_unique<Library>(kSize, QEN_ZEPHYL_CAMERA_MODE_NIGHT,
                                       QEN_ZEPHYL_CAMERA_STATE_BRACKETS, 1);
  ASSERT_EQ(QEN_ZEPHYL_PreProcess(library_->handle), 0);
  // The dark frames look 14 pixels further right, so the run's rectangle loses more columns on the
  // left than rows at the top.
  for (const int i : {0, 1, 2}) {
    Shot shot = originals_[i].shot;
    shot.frameToScene(0, 2) += 14;
    originals_[i] = shoot(Scene(kSize), kCamera, shot);
  }
  const LogCapture log;
  ASSERT_EQ(capture(), 0);
  const std::vector<std::string> lines = log.lines();
  const auto after = [&](size_t from, std::string_view text) {
    const auto it = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
                                 [&](const std::string& line) { return line.ends_with(text); });
    EXPECT_NE(it, lines.end()) << text;
    return static_cast<size_t>(it - lines.begin()) + 1;
  };
  size_t next = after(0, "register input offscreen");
  next = after(next, "register output offscreen");
  for (size_t i = 0; i < originals_.size(); ++i) {
    next = after(next, "QEN_VQ_RAWINFO_2_KVR_RAWImage::nRet = 0");
  }
  next = after(next, "QEN_ZEPHYL_Process::SetVQEffectParam::fISOValue = 1600.000000");
  next = after(next, ", fd = -1 \r\n");  // the output's, as the caller described it
  next = after(next, "check_input_exposure::nRet = 0");
  after(next, "Duskweave_RGB_Run, nRet = 0");
  // The rectangle is the one the run narrowed, side by side as it left it.
  const OvraRect& r = instanceOf(library_->handle)->m_duskW_param.outRect;
  EXPECT_THAT(rect_, testing::ElementsAre(r.left, r.top, r.right, r.bottom));
  EXPECT_GT(r.left, r.top);
  EXPECT_GT(r.top, 0);
  EXPECT_LT(r.bottom, kSize.height);
}

// The effect strengths follow the ISO of the last frame, sensor and ISP gain both; the EV offset
// counts in sixths; a shading table that starts below 0.1 stands for no shading.
TEST_F(Faults, TheRunsSettingsComeFromTheLastFrameAndTheCaller) {
  library_.reset();
  library_ = std::make_unique<Library>(kSize, QEN_ZEPHYL_CAMERA_MODE_NIGHT,
                                       QEN_ZEPHYL_CAMERA_STATE_BRACKETS, 1);
  ASSERT_EQ(QEN_ZEPHYL_PreProcess(library_->handle), 0);
  ASSERT_EQ(QEN_ZEPHYL_SetInputMode(library_->handle, 1), 0);  // exposures, not their parts
  raws_.back().fIspGain *= 2;
  raws_.back().fShutter /= 2;
  const float firstShading = raws_[0].fLensShadingTable[0][220];
  for (const float first : {0.05f, 0.1f}) {
    SCOPED_TRACE(first);
    raws_[0].fLensShadingTable[0][0] = first;
    const LogCapture log;
    ASSERT_EQ(capture(nullptr, nullptr, 3), 0);
    EXPECT_TRUE(log.contains("QEN_ZEPHYL_Process::SetVQEffectParam::fISOValue = 3200.000000"));
    EXPECT_TRUE(log.contains("i32EVoffset = 3, hMyHandle->m_duskW_param.ev_offset = 0.500000"));
    const bool empty = first < 0.1f;
    EXPECT_EQ(log.contains("QEN_ZEPHYL_Process::LSC table is empty"), empty);
    char shading[64];
    std::snprintf(shading, sizeof shading, "flscTable[0][220] = %f", empty ? 1.0 : firstShading);
    EXPECT_TRUE(log.contains(shading)) << shading;
  }
}

// What the caller adds reaches the run: a face chooses the strength for people (80 rather than 60
// at ISO 1600), the device's rotation goes into every frame record, the named base frame is taken,
// and the camera's matrix colours the picture (one that gives every channel the green makes it
// grey).
TEST_F(Faults, TheCallersFacesRotationBaseAndMatrixReachTheRun) {
  library_.reset();
  library_ = std::make_unique<Library>(kSize, QEN_ZEPHYL_CAMERA_MODE_NIGHT,
                                       QEN_ZEPHYL_CAMERA_STATE_BRACKETS, 1);
  ASSERT_EQ(QEN_ZEPHYL_PreProcess(library_->handle), 0);
  struct Seen {
    ProcessUserData data = {};
    int32_t base = -1;
  };
  const ProcessCallback callback = [](long, long, void* user) -> long {
    auto* seen = static_cast<Seen*>(user);
    if (seen->data.lreserved1 != seen) seen->base = *static_cast<int32_t*>(seen->data.lreserved1);
    return 0;
  };
  OvraRect face = {32, 24, 80, 72};
  const SrcFaceInfo oneFace = {1, &face, 1};
  const float greenEverywhere[9] = {0, 1, 0, 0, 1, 0, 0, 1, 0};
  for (const bool plain : {true, false}) {
    SCOPED_TRACE(plain);
    const Extras extras =
        plain ? Extras{.refIndex = 4}
              : Extras{.faces = &oneFace, .matrix = greenEverywhere, .rotation = 90, .refIndex = 6};
    Seen seen;
    seen.data.lreserved1 = &seen;
    const LogCapture log;
    ASSERT_EQ(capture(callback, &seen, 0, extras), 0);
    EXPECT_TRUE(
        log.contains(plain ? "myVqParam.lPureluxPortrait=60" : "myVqParam.lPureluxPortrait=80"));
    EXPECT_TRUE(log.contains(plain ? "Alg_Log::Run::angle = 0" : "Alg_Log::Run::angle = 90"));
    EXPECT_EQ(GlobalRotation, extras.rotation);  // taken from the last frame
    EXPECT_EQ(seen.base, extras.refIndex);
    double low, high;
    cv::minMaxLoc(output_->chroma.reshape(1), &low, &high);
    const double spread = std::max(512 - low, high - 512);
    if (plain) {
      EXPECT_GT(spread, 20);
    } else {
      EXPECT_LE(spread, 2);
    }
  }
}

}  // namespace
}  // namespace zephyl::test
