/*
 * Drives the C entry points through Init, PreProcess, PostProcess and Uninit, and calls the
 * region-size and effect-table functions directly. A PlatformSpy records the platform service
 * calls, can make one fail and counts the blocks still live, so a test can check after the last
 * Library is gone that everything came back. Properties are set for a scope and must be in place
 * before the Library that is to read them is built. The bypass switch outlives a handle: after its
 * property changes, LoadBin runs before the calls on an existing handle are expected to follow the
 * new value.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/effect_tables.h"
#include "api/instance.h"
#include "support/environment.h"
#include "support/library.h"
#include "support/platform_spy.h"

namespace zephyl::test {
namespace {

using testing::Each;
using testing::ElementsAre;
using testing::StartsWith;
using Arguments = std::array<int64_t, 4>;

const cv::Size kSize(256, 192);
constexpr char kBypass[] = "vendor.camera.quendra.zephyl.bypass";

TEST(Lifecycle, SetsTheDspUpAndGivesEverythingBack) {
  // Declared outside the inner block so that it outlives the Library and can still count what the
  // destructor gives back.
  const PlatformSpy spy;
  {
    Library library(kSize);
    ASSERT_EQ(library.initResult, 0);
    EXPECT_EQ(spy.calls(Service::kDspInit).at(0).arguments, (Arguments{65, 0, 100, 0}));
    // Arguments has four slots and the clock call fills three; the fourth is value-initialized to
    // 0 in the comparison.
    EXPECT_EQ(spy.calls(Service::kDspClock).at(0).arguments, (Arguments{6, 10000, 1}));
    // With no pipeline prepared, PostProcess answers 1. After a PreProcess it answers 0 once and
    // then 1 again, as the end of the OpenCL branch shows.
    EXPECT_EQ(QEN_ZEPHYL_PostProcess(library.handle), 1);
    if (hasOpenCl()) {
      EXPECT_EQ(QEN_ZEPHYL_PreProcess(library.handle), 0);
      // Mode 5 is stored as 1, and the next PreProcess puts 0 back, so a caller has to set the
      // input mode after PreProcess and not before it.
      EXPECT_EQ(QEN_ZEPHYL_SetInputMode(library.handle, 5), 0);
      EXPECT_EQ(instanceOf(library.handle)->m_duskW_param.input_mode, 1);
      EXPECT_EQ(QEN_ZEPHYL_PreProcess(library.handle), 0);
      EXPECT_EQ(instanceOf(library.handle)->m_duskW_param.input_mode, 0);
      EXPECT_EQ(QEN_ZEPHYL_PostProcess(library.handle), 0);
      EXPECT_EQ(QEN_ZEPHYL_PostProcess(library.handle), 1);
    }
    // Uninit takes the address of the handle and clears it, which is why the repeated call sees a
    // null handle and answers 2 instead of releasing twice.
    EXPECT_EQ(QEN_ZEPHYL_Uninit(&library.handle), 0);
    EXPECT_EQ(library.handle, nullptr);
    EXPECT_EQ(QEN_ZEPHYL_Uninit(&library.handle), 2);
  }
  // Counted after the Library's destructor has run on the cleared handle: one deinit in total
  // shows that the destructor added no second one.
  ASSERT_EQ(spy.count(Service::kDspDeinit), 1);
  EXPECT_EQ(spy.calls(Service::kDspDeinit).at(0).arguments, (Arguments{65, 0, 0, 0}));
  EXPECT_EQ(spy.liveBlocks(), 0);
}

TEST(Lifecycle, FailuresOfInitLeaveNothingThatUninitMisses) {
  PlatformSpy spy;
  EXPECT_EQ(QEN_ZEPHYL_Init(nullptr, 1533, 2, 256, 192, 0), 2);
  EXPECT_EQ(Library(kSize, 1533, QEN_ZEPHYL_CAMERA_STATE_TRIPOD).initResult, 2);
  // A zero width, a negative height and an odd width are each refused with the same code.
  for (const cv::Size size : {cv::Size(0, 192), cv::Size(256, -2), cv::Size(255, 192)}) {
    EXPECT_EQ(Library(size).initResult, 2);
  }
  // Has to stay ahead of the cases below, which do reach the allocator. Zero here proves that the
  // argument checks come before the first allocation.
  EXPECT_EQ(spy.count(Service::kMemAlloc), 0);

  spy.failCall(Service::kMemAlloc);
  EXPECT_EQ(Library(kSize).initResult, 4);
  // The DSP's own code, 77, comes back from Init unchanged, while a failed allocation is reported
  // as 4.
  spy.failCall(Service::kDspInit, 0, 77);
  EXPECT_EQ(Library(kSize).initResult, 77);
  {
    // The area is 256 * 192 = 49,152, so the lowest tier's property applies. 2,000,000,000 MiB is
    // about 2.1e15 bytes, more than a 48-bit address space of about 2.8e14 bytes can hold, so the
    // allocation itself fails.
    const ScopedProperty beyondAddressSpace("vendor.quendra.zephyl_12Workingbuffer", "2000000000");
    EXPECT_EQ(Library(kSize).initResult, 4);
  }
  // The temporary Library lives until the end of the full expression, so its handle is still valid
  // during PreProcess and is released right after it.
  EXPECT_EQ(QEN_ZEPHYL_PreProcess(Library(kSize, 0).handle), 5);  // no work region
  EXPECT_EQ(QEN_ZEPHYL_PreProcess(Library({2, 2}).handle), 2);
  EXPECT_EQ(spy.liveBlocks(), 0);
}

TEST(Lifecycle, TheWorkRegionFollowsAreaAndProperties) {
  // The size comes back in bytes; shifting right by 20 turns it into whole MiB.
  const auto mebibytes = [](int area) {
    uint64_t size = 0;
    EXPECT_EQ(GetMemSizesFromWidthHeight(1533, area, 1, &size), 0);
    return size >> 20;
  };
  EXPECT_EQ(mebibytes(12'192'768), 260);
  EXPECT_EQ(mebibytes(12'192'769), 400);
  EXPECT_EQ(mebibytes(20'113'921), 500);
  const ScopedProperty ignored("vendor.quendra.zephyl_16Workingbuffer", "-5");
  // 4100 MiB is 4,299,161,600 bytes, just above 2^32, so a size cut to 32 bits anywhere on the way
  // would show up as 4 MiB.
  const ScopedProperty large("vendor.quendra.zephyl_20Workingbuffer", "4100");
  // The largest area of its tier: the property of -5 is passed over and the default of 400 stands.
  EXPECT_EQ(mebibytes(16'277'376), 400);
  EXPECT_EQ(mebibytes(20'113'920), 4100);
}

// Each tier of the work region reads its own property, from the area just past the tier below to
// its own largest; a value below 1 MiB, or none, gives the tier's default.
TEST(Lifecycle, EachRegionTierReadsItsOwnProperty) {
  const struct {
    const char* property;
    int32_t first, last;  // areas
    uint64_t defaultMiB;
  } tiers[] = {{"vendor.quendra.zephyl_12Workingbuffer", 1, 12'192'768, 260},
               {"vendor.quendra.zephyl_16Workingbuffer", 12'192'769, 16'277'376, 400},
               {"vendor.quendra.zephyl_20Workingbuffer", 16'277'377, 20'113'920, 400},
               {"vendor.quendra.zephyl_27Workingbuffer", 20'113'921, INT32_MAX, 500}};
  // A failure is returned as the negated status, so it can't be mistaken for a size in MiB.
  const auto mebibytes = [](int32_t area, int32_t mode = 1) {
    uint64_t size = 77;
    const Status status = GetMemSizesFromWidthHeight(mode, area, 1, &size);
    return status == kOk ? static_cast<int64_t>(size >> 20) : -status;
  };
  // Runs before a property is set, so both ends of each tier show the default.
  for (const auto& tier : tiers) {
    EXPECT_EQ(mebibytes(tier.first), tier.defaultMiB) << tier.property;
    EXPECT_EQ(mebibytes(tier.last), tier.defaultMiB) << tier.property;
  }
  {
    // All four properties must be set at the same time, and each stays set as long as its object
    // lives. Holding them by pointer lets the vector grow without moving the objects.
    std::vector<std::unique_ptr<ScopedProperty>> own;
    for (size_t i = 0; i < std::size(tiers); ++i) {
      // The values 301 to 304 differ, so a tier that read its neighbour's property would give a
      // wrong number and not a plausible one.
      own.push_back(std::make_unique<ScopedProperty>(tiers[i].property, std::to_string(301 + i)));
    }
    for (size_t i = 0; i < std::size(tiers); ++i) {
      EXPECT_EQ(mebibytes(tiers[i].first), 301 + static_cast<int64_t>(i)) << tiers[i].property;
      EXPECT_EQ(mebibytes(tiers[i].last), 301 + static_cast<int64_t>(i)) << tiers[i].property;
    }
  }
  // 1 is the smallest value that counts; zero, a negative number and text that is no number all
  // leave the default of 400.
  for (const char* value : {"1", "0", "-5", "x"}) {
    const ScopedProperty set(tiers[1].property, value);
    EXPECT_EQ(mebibytes(tiers[1].first), value == std::string("1") ? 1 : 400) << value;
  }
  // A camera mode below 1 has no region; the size stays as it was.
  EXPECT_EQ(mebibytes(100, 0), -kBadArgument);
  EXPECT_EQ(mebibytes(100, 1), 260);
}

TEST(Lifecycle, ModeStateAndPropertiesChooseTheDenoisers) {
  if (!hasOpenCl()) GTEST_SKIP();
  const auto parameters = [](int mode, int state) {
    const Library library(kSize, mode, state);
    EXPECT_EQ(QEN_ZEPHYL_PreProcess(library.handle), 0);
    // Returned by value, because the instance that owns the block is gone once the lambda ends.
    return instanceOf(library.handle)->m_duskW_param;
  };
  EXPECT_EQ(parameters(1533, 2).ai_model_index, 11);
  EXPECT_EQ(parameters(1173, 2).use_hta_rgb, 0);

  // The property replaces the mode given to Init: the instance below asks for 1173 but is set up
  // as 1533, hence its RGB denoiser setting of 2.
  const ScopedProperty mode("vendor.quendra.zephyl_cameramode", "1533");
  const ScopedProperty model("vendor.quendra.zephyl_rgb_denoise", "7");
  const DUSKW_Param lite = parameters(1173, 5);
  // State 5 appears in the block as 3, yet ai_work_mode stays 0. In the night mode
  // SetParamByCameraMode gives 1 for state 3, so the denoisers are chosen by the state the caller
  // gave and not by the one stored here.
  EXPECT_EQ(lite.camerastate, 3);
  EXPECT_EQ(lite.ai_work_mode, 0);
  EXPECT_EQ(lite.use_hta_rgb, 2);
  EXPECT_THAT(lite.ai_model_index_rgb, Each(7));
}

// The night mode asks for both denoisers in the states that run the full pipeline, and for the RGB
// denoiser's defaults in every state; other modes keep the zero defaults.
TEST(Lifecycle, TheNightModeChoosesItsDenoisersByState) {
  // The braces turn the enumerator into an int, so that both list elements have one type.
  for (const int mode : {int{QEN_ZEPHYL_CAMERA_MODE_NIGHT}, 1173}) {
    for (int state = 0; state <= 5; ++state) {
      DUSKW_Param param;
      // A value that the defaults don't have, to tell a state that writes 0 here from one that
      // leaves the field alone.
      param.enable_hvx = 7;
      const bool night = mode == QEN_ZEPHYL_CAMERA_MODE_NIGHT;
      // States 1 to 3 get both denoisers. States 0, 4 and 5 of the night mode get the RGB defaults
      // alone, and the call still succeeds.
      const bool full = night && state >= 1 && state <= 3;
      EXPECT_EQ(SetParamByCameraMode(mode, state, &param), night ? kOk : kFailed);
      EXPECT_EQ(param.ai_work_mode, full ? 1 : 0) << mode << " " << state;
      EXPECT_EQ(param.ai_model_index, full ? 11 : 0) << mode << " " << state;
      EXPECT_EQ(param.use_hta, full ? 2 : 0) << mode << " " << state;
      EXPECT_EQ(param.enable_hvx, full ? 0 : 7) << mode << " " << state;
      EXPECT_EQ(param.use_hta_rgb, night ? 2 : 0) << mode << " " << state;
      EXPECT_THAT(param.ai_model_index_rgb, Each(night ? 34 : 0)) << mode << " " << state;
    }
  }
}

// What Init takes from its properties: a DSP level that is not negative, any camera mode other
// than 0 (even one that gets no work region), and hard copies only for exactly 1.
TEST(Lifecycle, InitTakesItsPropertiesAsTheyAreMeant) {
  // The field is an auto parameter because each accessor lambda below has its own type. The
  // property is set before the Library is built, since Init is what reads it; -999 stands for a
  // missing handle.
  const auto made = [](const char* property, const char* value, auto field) {
    const ScopedProperty set(property, value);
    const Library library(kSize, 1173, QEN_ZEPHYL_CAMERA_STATE_BRACKETS);
    EXPECT_EQ(library.initResult, 0) << property << " " << value;
    return library.handle ? static_cast<int64_t>(field(*instanceOf(library.handle))) : -999;
  };
  const auto level = [](const InstanceHandle& h) { return h.m_nNPUPowerLevel; };
  const auto mode = [](const InstanceHandle& h) { return h.nCameraMode; };
  const auto copies = [](const InstanceHandle& h) { return h.m_bIsHardCopy; };
  const char* kLevel = "vendor.quendra.zephyl.NPUPowerLevel";
  const char* kMode = "vendor.quendra.zephyl_cameramode";
  const char* kCopy = "vendor.quendra.zephyl_isHardCopy";
  EXPECT_EQ(made(kLevel, "3", level), 3);
  EXPECT_EQ(made(kLevel, "-1", level), 0);
  EXPECT_EQ(made(kLevel, "", level), 0);
  EXPECT_EQ(made(kMode, "0", mode), 1173);
  EXPECT_EQ(made(kMode, "1533", mode), 1533);
  // Taken as it is although it's negative: Init succeeds here with a mode that
  // GetMemSizesFromWidthHeight would refuse.
  EXPECT_EQ(made(kMode, "-5", mode), -5);
  EXPECT_EQ(made(kCopy, "1", copies), 1);
  EXPECT_EQ(made(kCopy, "2", copies), 0);
  EXPECT_EQ(made(kCopy, "", copies), 0);
}

// The whole parameter block that PreProcess hands the pipeline, and the RGB model property's
// values that count: any number from 0 on.
TEST(Lifecycle, PreProcessFillsTheParameterBlock) {
  if (!hasOpenCl()) GTEST_SKIP();
  const auto parameters = [](const char* model) {
    const ScopedProperty set("vendor.quendra.zephyl_rgb_denoise", model);
    const Library library(kSize, QEN_ZEPHYL_CAMERA_MODE_NIGHT, QEN_ZEPHYL_CAMERA_STATE_BRACKETS);
    // The pipeline has no RGB model 0 and refuses it, after the block is filled.
    EXPECT_EQ(QEN_ZEPHYL_PreProcess(library.handle), model == std::string("0") ? 2 : 0);
    return instanceOf(library.handle)->m_duskW_param;
  };
  const DUSKW_Param p = parameters("");
  EXPECT_EQ(p.loglevel, 0);
  EXPECT_EQ(p.ai_work_mode, 1);
  EXPECT_EQ(p.ai_model_index, 11);
  EXPECT_EQ(p.use_hta, 2);
  EXPECT_EQ(p.use_vantri, 1);
  EXPECT_EQ(p.use_mfnr, -1);
  // The OR is 0 just when all five switches are 0.
  EXPECT_EQ(p.enable_bpc | p.enable_inputgic | p.enable_skygic | p.enable_skyseg | p.enable_skylum,
            0);
  EXPECT_EQ(p.camerastate, QEN_ZEPHYL_CAMERA_STATE_BRACKETS);
  EXPECT_EQ(p.cameraMode, QEN_ZEPHYL_CAMERA_MODE_NIGHT);
  EXPECT_EQ(p.width, kSize.width);
  EXPECT_EQ(p.height, kSize.height);
  EXPECT_EQ(p.platformType, 4);
  EXPECT_EQ(p.ref_idx, -1);
  EXPECT_EQ(p.use_hta_rgb, 2);
  EXPECT_THAT(p.ai_model_index_rgb, Each(34));
  EXPECT_THAT(parameters("0").ai_model_index_rgb, Each(0));
  EXPECT_THAT(parameters("-2").ai_model_index_rgb, Each(34));
}

TEST(Lifecycle, OnlyTheDspLinesAreLoggedAtLevelZero) {
  {
    const LogCapture log;
    // A temporary, so Init and the destructor's Uninit both run within this statement and both of
    // their lines land in the capture. The requested level of 5 is logged as 1.
    Library{kSize, 1533, 2, 5};
    EXPECT_TRUE(log.contains("Quendra_C_L1: QEN_ZEPHYL_Init::g_i32LogLevel = 1"));
    EXPECT_TRUE(log.contains("]: QEN_ZEPHYL_Uninit, end cost time "));
  }
  const LogCapture log;
  Library{kSize, 1533, 2, -3};
  // Outside bypass the index is 3. The call sits inside the capture, so it must not log a line
  // either.
  EXPECT_EQ(QEN_ZEPHYL_GetBaseFrameIndex(), 3);
  // ElementsAre fixes the number and order of the lines, so at this level a further line from Init
  // or Uninit would fail the test.
  EXPECT_THAT(log.lines(), ElementsAre(StartsWith("Quendra_C: QEN_ZEPHYL_Init::szNPUPowerLevel"),
                                       StartsWith("Quendra_C: QEN_ZEPHYL_Init::hMyHandle->m_nNPU"),
                                       "Quendra_C: Qen_HTP_Setting_DspClock(6, 10000, 1)"));
}

TEST(Bypass, SkipsAllWorkAndItsHandleIsNeverFollowed) {
  const PlatformSpy spy;
  const Camera camera;
  const Frame frame = shoot(Scene(kSize), camera);
  OutputImage output(kSize);
  // Held in an optional so that the property can be withdrawn halfway through the test while the
  // handle made under it stays in use.
  std::optional<ScopedProperty> bypass(std::in_place, kBypass, "All");
  const Library library(kSize);
  // A fixed marker and not the address of an instance, so following it would read memory that
  // isn't the library's.
  EXPECT_EQ(library.handle, reinterpret_cast<void*>(0x12345678));
  EXPECT_EQ(QEN_ZEPHYL_PreProcess(library.handle), 0);
  EXPECT_EQ(QEN_ZEPHYL_AddOneInputInfo(library.handle, nullptr, nullptr), 0);
  EXPECT_EQ(QEN_ZEPHYL_GetBaseFrameIndex(), 0);
  // Starts at a value that is not a result, so the -2 below must have been written by the call.
  // The rectangle of -1s further down serves the same end.
  int32_t base = 7;
  EXPECT_EQ(QEN_ZEPHYL_GetBaseFrameIndexV3(nullptr, nullptr, nullptr, 0, 0, &base, 0, 0, 0, nullptr,
                                           nullptr, nullptr),
            0);
  EXPECT_EQ(base, -2);
  int32_t rect[4] = {-1, -1, -1, -1};
  EXPECT_EQ(QEN_ZEPHYL_Process(library.handle, nullptr, nullptr, output.record(), nullptr, 0, rect,
                               nullptr, nullptr, 0, 0, -1),
            QEN_ZEPHYL_ERR_BYPASS);
  EXPECT_THAT(rect, ElementsAre(0, 0, kSize.width, kSize.height));
  EXPECT_TRUE(output.isUntouched());

  EXPECT_EQ(QEN_ZEPHYL_CorrectImage(library.handle, nullptr, nullptr, nullptr, nullptr), 2);
  // Half the frame's width, so the mosaic would not fit and the copy is refused.
  OutputImage small({128, 192});
  EXPECT_EQ(library.correct(frame, {}, small), 2);
  EXPECT_EQ(library.correct(frame, {}, output), 0);
  EXPECT_EQ(cv::norm(output.luma, frame.raw), 0);
  // countNonZero takes a single channel, so reshape lays the chroma channels side by side first; a
  // count of 0 means that each sample is 512.
  EXPECT_EQ(cv::countNonZero(output.chroma.reshape(1) != 512), 0);

  // From here the marker meets a library that works normally: it has to be refused with an error
  // code, not dereferenced. The Library's destructor also runs on it in this state.
  bypass.reset();
  QEN_ZEPHYL_LoadBin(nullptr, 0);
  EXPECT_EQ(QEN_ZEPHYL_PreProcess(library.handle), 2);
  EXPECT_EQ(QEN_ZEPHYL_SetInputMode(library.handle, 1), 2);
  EXPECT_EQ(library.correct(frame, rawInfoOf(camera), output), 5);
  EXPECT_EQ(spy.count(Service::kDspInit) + spy.count(Service::kMemAlloc), 0);
}

// In bypass the mosaic goes row by row, at the input's pitch, into a larger output, and half as
// many chroma rows as the input has take the neutral value over the output's width.
TEST(Bypass, CopiesTheMosaicRowByRowIntoALargerOutput) {
  const Frame frame = shoot(Scene(kSize), Camera{});
  const ScopedProperty bypass(kBypass, "All");
  const Library library(kSize);
  constexpr uint16_t kUnwritten = OutputImage::kUnwritten;
  const cv::Size outer(kSize.width + 8, kSize.height + 8);
  // In bytes: 2 * (264 + 6) = 540, which leaves six samples after the picture in each output row
  // to show writes past its width.
  const int pitch = 2 * (outer.width + 6);
  cv::Mat luma(outer.height, outer.width + 6, CV_16UC1, kUnwritten);
  cv::Mat chroma(outer.height / 2, outer.width + 6, CV_16UC1, kUnwritten);
  InputInfo output = {};
  output.ImgNum = 1;
  output.InputImages[0] = {0, outer.width, outer.height, {luma.data, chroma.data}, {pitch, pitch}};
  const InputInfo input = inputInfoOf(frame);
  ASSERT_EQ(QEN_ZEPHYL_CorrectImage(library.handle, nullptr, nullptr, &input, &output), 0);

  cv::Mat expectedLuma(luma.size(), CV_16UC1, kUnwritten);
  // The destination already has the source's size and type, so copyTo writes into that part of
  // expectedLuma instead of allocating a new matrix.
  frame.raw.copyTo(expectedLuma(cv::Rect({}, kSize)));
  cv::Mat expectedChroma(chroma.size(), CV_16UC1, kUnwritten);
  // The input has 192 rows, so 96 of the output's 100 chroma rows are set, over 264 of the 270
  // samples in each.
  expectedChroma(cv::Rect(0, 0, outer.width, kSize.height / 2)).setTo(512);
  EXPECT_EQ(cv::norm(luma, expectedLuma, cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(chroma, expectedChroma, cv::NORM_INF), 0);

  // A pitch of 0 is refused, and so is 542, which is longer than the output's own rows of 540
  // bytes.
  for (const int inputPitch : {0, pitch + 2}) {
    InputInfo odd = input;
    odd.InputImages[0].pi32Pitch[0] = inputPitch;
    EXPECT_EQ(QEN_ZEPHYL_CorrectImage(library.handle, nullptr, nullptr, &odd, &output), 2)
        << inputPitch;
  }
  InputInfo empty = input;
  empty.InputImages[0].ppu8Plane[0] = nullptr;
  EXPECT_EQ(QEN_ZEPHYL_CorrectImage(library.handle, nullptr, nullptr, &empty, &output), 2);
  // None of the refused calls above may have changed the output; the next copy relies on that, as
  // it compares against the same expectation.
  EXPECT_EQ(cv::norm(luma, expectedLuma, cv::NORM_INF), 0);

  // Whole rows at the input's pitch: the padding of each row comes along.
  constexpr uint16_t kPadding = 77;
  // Two samples wider than the picture: the pitch is 258 * 2 = 516 bytes, still within the
  // output's 540.
  cv::Mat padded(kSize.height, kSize.width + 2, CV_16UC1, kPadding);
  frame.raw.copyTo(padded(cv::Rect({}, kSize)));
  InputInfo wide = input;
  wide.InputImages[0].ppu8Plane[0] = padded.data;
  wide.InputImages[0].pi32Pitch[0] = static_cast<int32_t>(padded.step);
  ASSERT_EQ(QEN_ZEPHYL_CorrectImage(library.handle, nullptr, nullptr, &wide, &output), 0);
  // Widens the expectation to 258 columns, so columns 256 and 257 hold the padding value of 77.
  padded.copyTo(expectedLuma(cv::Rect({}, padded.size())));
  EXPECT_EQ(cv::norm(luma, expectedLuma, cv::NORM_INF), 0);
}

TEST(Bypass, SwitchedOnLaterStillLetsEarlierInstancesGo) {
  const PlatformSpy spy;
  // One round releases the pipeline through PostProcess first, the other leaves that to Uninit;
  // both must end without a live block.
  for (const bool postProcess : {true, false}) {
    void* handle = nullptr;
    ASSERT_EQ(QEN_ZEPHYL_Init(&handle, 1533, 2, kSize.width, kSize.height, 0), 0);
    if (hasOpenCl()) {
      EXPECT_EQ(QEN_ZEPHYL_PreProcess(handle), 0);
    }
    const ScopedProperty bypass(kBypass, "All");
    // Makes the switch take effect while a real instance exists. The calls below must still
    // release it, although in bypass a handle is otherwise left alone.
    QEN_ZEPHYL_LoadBin(nullptr, 0);
    if (postProcess) {
      EXPECT_EQ(QEN_ZEPHYL_PostProcess(handle), 0);
    }
    EXPECT_EQ(QEN_ZEPHYL_Uninit(&handle), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(spy.liveBlocks(), 0);
  }
  // The last property has gone out of scope, so this keeps bypass from staying on for the tests
  // that follow.
  QEN_ZEPHYL_LoadBin(nullptr, 0);
}

TEST(Lifecycle, UninitReleasesAPipelineThatWasNotPostProcessed) {
  if (!hasOpenCl()) GTEST_SKIP();
  const PlatformSpy spy;
  void* handle = nullptr;
  ASSERT_EQ(QEN_ZEPHYL_Init(&handle, 1533, 2, kSize.width, kSize.height, 1), 0);
  ASSERT_EQ(QEN_ZEPHYL_PreProcess(handle), 0);
  // Starts after PreProcess, so the line it looks for can come from Uninit alone.
  const LogCapture log;
  EXPECT_EQ(QEN_ZEPHYL_Uninit(&handle), 0);
  EXPECT_TRUE(log.contains("Duskweave_Uninit::nRet = 0"));
  EXPECT_EQ(spy.liveBlocks(), 0);
  QEN_ZEPHYL_LoadBin(nullptr, 0);
}

TEST(Effects, ComeFromTheCallerOrFromTheIsoBand) {
  const auto choose = [](int mode, int faces, float iso, const OuterEffectParam* own = nullptr) {
    VqEffectParam p;
    SetVQEffectParam(mode, &p, 2, faces, own, iso);
    return p;
  };
  EXPECT_EQ(choose(1533, 0, 1599.9f),
            (VqEffectParam{1, 0, 0, 0, -30, 0, 20, 10, 85, 45, 45, 0, 100}));
  // The bounds are exclusive: 1599.9 still gets the first row with a tone length of 10, while 1600
  // already gets the second with 5.
  EXPECT_EQ(choose(1533, 0, 1600).lToneLength, 5);
  EXPECT_EQ(choose(1533, 1, 5000).lPureluxFace, 90);
  EXPECT_EQ(choose(1533, 0, 1e6f).lPureluxFace, 90);
  // Comparisons with NaN are false, so no band matches and the defaults remain.
  EXPECT_EQ(choose(1533, 0, NAN), VqEffectParam{});
  EXPECT_EQ(choose(1173, 0, 800), VqEffectParam{});

  OuterEffectParam own = {0xACFA534E, {}, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The first field is set to 1 and the caller's twelve strengths follow in order. This works for
  // a mode without a table too, as the table isn't needed.
  EXPECT_EQ(choose(1173, 0, 800, &own), (VqEffectParam{1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  // Without the expected magic number the caller's record is ignored and the ISO table decides.
  own.i32MagicNumber = 1;
  EXPECT_EQ(choose(1533, 0, 800, &own), choose(1533, 0, 800));
}

// Every row of both built-in tables, just below its ISO bound and at it (where the next row
// takes over), with faces and without.
TEST(Effects, EveryTableRowHoldsItsStrengths) {
  const struct {
    float isoBelow;
    int toneLength, denoise, withFaces, withoutFaces;
  } rows[] = {
      {1600, 10, 85, 65, 45}, {3200, 5, 90, 80, 60},  {4800, 1, 95, 80, 70},
      {6400, 1, 95, 90, 80},  {8000, 1, 95, 90, 80},  {9600, 1, 95, 80, 80},
      {11200, 1, 95, 85, 85}, {12800, 1, 95, 90, 90}, {14400, 1, 95, 90, 90},
      {16000, 1, 95, 90, 90}, {17600, 1, 95, 90, 90}, {4294967296.0f, 1, 95, 90, 90},
  };
  const auto choose = [](int faces, float iso) {
    VqEffectParam p;
    SetVQEffectParam(QEN_ZEPHYL_CAMERA_MODE_NIGHT, &p, 2, faces, nullptr, iso);
    return p;
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    // A float near 2^32 can't represent a step of 1, so 4294967296 - 1 would round back to the
    // bound itself; 4e9 is safely inside the last row.
    const float below = i == std::size(rows) - 1 ? 4e9f : row.isoBelow - 1;
    // Counts of 1 and 2 use the same column, and -1 is treated like no faces.
    for (const int faces : {-1, 0, 1, 2}) {
      const int people = faces >= 1 ? row.withFaces : row.withoutFaces;
      EXPECT_EQ(choose(faces, below), (VqEffectParam{1, 0, 0, 0, -30, 0, 20, row.toneLength,
                                                     row.denoise, people, people, 0, 100}))
          << "row " << i << " faces " << faces;
    }
    // The last row has no successor to take over at its bound.
    if (i + 1 < std::size(rows)) {
      EXPECT_EQ(choose(1, row.isoBelow).lPureluxFace, rows[i + 1].withFaces) << "row " << i;
      EXPECT_EQ(choose(0, row.isoBelow).lPureluxPortrait, rows[i + 1].withoutFaces) << i;
      EXPECT_EQ(choose(0, row.isoBelow).lToneLength, rows[i + 1].toneLength) << i;
    }
  }
  // Only the night mode has tables, and the strengths it leaves alone stay as the caller had them.
  for (const int mode : {1532, 1534, 0}) {
    VqEffectParam p;
    // A nonzero start value shows that a mode without a table leaves the whole struct alone and
    // doesn't reset it.
    p.lSharpness = 7;
    SetVQEffectParam(mode, &p, 2, 0, nullptr, 800);
    EXPECT_EQ(p, (VqEffectParam{.lSharpness = 7})) << mode;
  }
  // The caller's own strengths win over the table of the night mode too.
  OuterEffectParam own = {0xACFA534E, {}, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  VqEffectParam p;
  // At ISO 5000 with a face the table would give 90 for lPureluxFace, so its strengths can't be
  // confused with the caller's.
  SetVQEffectParam(QEN_ZEPHYL_CAMERA_MODE_NIGHT, &p, 2, 1, &own, 5000);
  EXPECT_EQ(p, (VqEffectParam{1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

}  // namespace
}  // namespace zephyl::test
