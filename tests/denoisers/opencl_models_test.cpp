// The built-in denoisers' OpenCL images in half precision give what the trained nets gave, within
// the rounding of half floats.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "models/denoiser_models.h"
#include "netwriter/ops/elementwise.h"
#include "runners/raw_denoiser.h"
#include "runners/raw_opencl_stage.h"
#include "runners/rgb_denoiser.h"
#include "support/environment.h"
#include "support/probe.h"
#include "support/test_nets.h"

namespace zephyl {
namespace {

using denoisers::Kind;

class HalfModel : public testing::TestWithParam<Kind> {};

TEST_P(HalfModel, ReproducesTheTrainedNet) {
  const BuiltInDenoiser builtIn =
      GetParam() == Kind::kRgb ? builtInRgbDenoiser() : builtInRawDenoiser();
  const test::ProbeRun run =
      test::runProbe({builtIn.engineImage, builtIn.engineParams}, GetParam());
  ASSERT_EQ(run.status, kOk);
  double worst = 0, peak = 0;
  for (size_t i = 0; i < run.output.size(); ++i) {
    worst = std::max(worst, double(std::abs(run.output[i] - run.expected[i])));
    peak = std::max(peak, double(std::abs(run.expected[i])));
  }
  EXPECT_LT(worst, 1e-2 * peak);
}

INSTANTIATE_TEST_SUITE_P(Denoisers, HalfModel, testing::Values(Kind::kRgb, Kind::kRaw));

}  // namespace
}  // namespace zephyl

// ---- The RAW denoiser's kernels around an OpenCL net -------------------------------------

namespace zephyl {
namespace {

Status denoiseOnGpu(const test::TestDenoiser& net, int width, int height, int bayerCode,
                    std::vector<uint16_t>& frame, int modelIndex = 11, float gainR = 1.0F,
                    float gainB = 1.0F, int inBits = 14, int addNoise = 0) {
  PureluxParam param;
  Purelux_GetDefaultParam(&param);
  param.iWidth = width;
  param.iHeight = height;
  param.iUse_hta = 0;
  param.iBayerCode = bayerCode;
  param.iModelindex = modelIndex;
  param.fGainR = gainR;
  param.fGainB = gainB;
  param.iInBits = inBits;
  param.iAdd_noise = addNoise;
  const DenoiserModel model = net.model();
  PureluxHandle* handle = nullptr;
  Status status = initRawDenoiser(&handle, &param, &model);
  if (status == kOk) status = Pureluxcpu_Init(nullptr, handle, &param);
  if (status == kOk) status = Purelux(handle, &param, frame.data(), nullptr, nullptr);
  if (const Status released = Pureluxcpu_UnInit(nullptr, handle, &param); status == kOk)
    status = released;
  Purelux_UnInit(handle);
  return status;
}

TEST(RawOpenClStage, IdentityNetsReturnTheFrame) {
  constexpr int kWidth = 1100, kHeight = 1030;
  struct Case {
    nn::QenN_DataType type;
    int tolerance;  // the kernels' float powers, and the rounding of half floats
    int width, height, bayerCode;
  };
  // 1022 columns with a phase shift of one pad by the smallest margin the phase allows. A frame
  // of 1024 x 1024 fills its one tile exactly, so the crop keeps the tile's outer rows and columns
  // too.
  for (const Case c : {Case{nn::QenN_DataType::kFloat32, 2, kWidth, kHeight, 0},
                       Case{nn::QenN_DataType::kFloat32, 2, 1024, 1024, 1},
                       Case{nn::QenN_DataType::kFloat32, 2, kWidth, kHeight, 3},
                       Case{nn::QenN_DataType::kFloat32, 2, 1022, 1888, 1},
                       Case{nn::QenN_DataType::kFloat32, 2, 1022, 1888, 2},
                       Case{nn::QenN_DataType::kFloat16, 12, kWidth, kHeight, 0},
                       Case{nn::QenN_DataType::kFloat16, 12, kWidth, kHeight, 3}}) {
    std::vector<uint16_t> original(size_t(c.width) * c.height);
    for (size_t i = 0; i < original.size(); ++i)
      original[i] = static_cast<uint16_t>((i * 2654435761U) % 16384);
    const test::TestDenoiser net =
        test::channelGainNet(4, {1, 1, 1, 1}, nn::QenN_DeviceCode::kOpenCl, c.type);
    std::vector<uint16_t> frame = original;
    ASSERT_EQ(denoiseOnGpu(net, c.width, c.height, c.bayerCode, frame), kOk);
    int worst = 0;
    for (size_t i = 0; i < frame.size(); ++i)
      worst = std::max(worst, std::abs(frame[i] - original[i]));
    EXPECT_LE(worst, c.tolerance) << int(c.type) << " " << c.width << " " << c.bayerCode;
  }
  // A 12-bit frame comes back on the 14-bit scale: the split divides by 4095, the merge
  // multiplies by 16383.
  constexpr int kShortHeight = 64;
  const test::TestDenoiser identity =
      test::channelGainNet(4, {1, 1, 1, 1}, nn::QenN_DeviceCode::kOpenCl);
  // A short frame of scattered codes below `codes`.
  const auto scattered = [](uint32_t codes) {
    std::vector<uint16_t> frame(size_t(kWidth) * kShortHeight);
    for (size_t i = 0; i < frame.size(); ++i)
      frame[i] = static_cast<uint16_t>((i * 2654435761U) % codes);
    return frame;
  };
  {
    const std::vector<uint16_t> original = scattered(4096);
    const test::TestDenoiser& net = identity;
    std::vector<uint16_t> frame = original;
    ASSERT_EQ(denoiseOnGpu(net, kWidth, kShortHeight, 0, frame, 11, 1.0F, 1.0F, 12), kOk);
    for (size_t i = 0; i < frame.size(); ++i)
      ASSERT_NEAR(frame[i], original[i] * 16383.0 / 4095.0, 2) << i;
  }
  // With the dither on, samples move, by no more than its half step of the 16-bit coding
  // (128 codes, 71 samples at the top of the curve).
  {
    const std::vector<uint16_t> original = scattered(16384);
    const test::TestDenoiser& net = identity;
    std::vector<uint16_t> frame = original;
    ASSERT_EQ(denoiseOnGpu(net, kWidth, kShortHeight, 0, frame, 11, 1.0F, 1.0F, 14, 1), kOk);
    int worst = 0;
    size_t moved = 0;
    for (size_t i = 0; i < frame.size(); ++i) {
      worst = std::max(worst, std::abs(frame[i] - original[i]));
      moved += std::abs(frame[i] - original[i]) > 2 ? 1 : 0;
    }
    EXPECT_LE(worst, 72);
    EXPECT_GT(moved, frame.size() / 2);
    // The DSP path adds the same dither, with the same sign, at the same place of each tile.
    PureluxParam param;
    Purelux_GetDefaultParam(&param);
    param.iWidth = kWidth;
    param.iHeight = kShortHeight;
    param.iUse_hta = 2;
    param.iBayerCode = 0;
    param.iModelindex = 11;
    param.iAdd_noise = 1;
    const test::TestDenoiser onDsp = test::channelGainNet(4, {1, 1, 1, 1});
    const DenoiserModel model = onDsp.model();
    PureluxHandle* handle = nullptr;
    std::vector<uint16_t> dsp = original;
    ASSERT_EQ(initRawDenoiser(&handle, &param, &model), kOk);
    ASSERT_EQ(Pureluxcpu_Init(nullptr, handle, &param), kOk);
    ASSERT_EQ(Purelux(handle, &param, dsp.data(), nullptr, nullptr), kOk);
    Pureluxcpu_UnInit(nullptr, handle, &param);
    Purelux_UnInit(handle);
    int apart = 0;
    for (size_t i = 0; i < frame.size(); ++i) apart = std::max(apart, std::abs(frame[i] - dsp[i]));
    EXPECT_LE(apart, 2);
  }
  // White goes to the net as 1 and comes back as the largest output value, to the sample: the
  // split and the merge divide and multiply by 2^bits - 1, the net's input by 65535.
  for (const int inBits : {14, 12}) {
    std::vector<uint16_t> white(size_t(kWidth) * kShortHeight, uint16_t((1 << inBits) - 1));
    ASSERT_EQ(denoiseOnGpu(identity, kWidth, kShortHeight, 2, white, 11, 1.0F, 1.0F, inBits), kOk);
    EXPECT_EQ(std::count(white.begin(), white.end(), 16383), std::ssize(white)) << inBits;
  }
  // A net that clears channel 0 removes red.
  const test::TestDenoiser clearing =
      test::channelGainNet(4, {0, 1, 1, 1}, nn::QenN_DeviceCode::kOpenCl);
  std::vector<uint16_t> frame(size_t(kWidth) * kHeight, 7000);
  ASSERT_EQ(denoiseOnGpu(clearing, kWidth, kHeight, 1, frame), kOk);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_NEAR(frame[size_t(y) * kWidth + x], y % 2 == 0 && x % 2 == 0 ? 0 : 7000, 2)
          << y << " " << x;
    }
  }
}

// A network value that is not a number counts as black, and an infinite one as white or black by
// its sign, on the GPU stage as on the processor.
TEST(RawOpenClStage, ValuesThatAreNotNumbersFollowTheProcessor) {
  constexpr int kWidth = 1100, kHeight = 64;
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  struct Case {
    float gain;
    int red;
  };
  for (const Case c : {Case{std::numeric_limits<float>::quiet_NaN(), 0}, Case{kInfinity, 16383},
                       Case{-kInfinity, 0}}) {
    for (const nn::QenN_DeviceCode device :
         {nn::QenN_DeviceCode::kCpu, nn::QenN_DeviceCode::kOpenCl}) {
      SCOPED_TRACE(testing::Message() << c.gain << " on device " << int(device));
      const test::TestDenoiser net = test::channelGainNet(4, {c.gain, 1, 1, 1}, device);
      std::vector<uint16_t> frame(size_t(kWidth) * kHeight, 7000);
      ASSERT_EQ(denoiseOnGpu(net, kWidth, kHeight, 1, frame), kOk);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          ASSERT_NEAR(frame[size_t(y) * kWidth + x], y % 2 == 0 && x % 2 == 0 ? c.red : 7000, 2)
              << y << " " << x;
        }
      }
    }
  }
}

// Red-first and green-first models alike: the kernels take the model's phase and give red and
// blue their gains, which saturate them before the net and leave a quarter and a third of white
// there once the gains are divided out; the greens keep their value.
TEST(RawOpenClStage, EachModelTakesItsGainsAndPhase) {
  constexpr int kWidth = 1100, kHeight = 64;
  const test::TestDenoiser net =
      test::channelGainNet(4, {1, 1, 1, 1}, nn::QenN_DeviceCode::kOpenCl);
  // Where red sits in each pattern: BGGR, RGGB, GRBG, GBRG; blue is on the other diagonal.
  const int redRow[4] = {1, 0, 0, 1}, redColumn[4] = {1, 0, 1, 0};
  for (const int modelIndex : {11, 7}) {  // a red-first model, and model 3451
    for (int bayerCode = 0; bayerCode < 4; ++bayerCode) {
      std::vector<uint16_t> frame(size_t(kWidth) * kHeight, 8000);
      ASSERT_EQ(denoiseOnGpu(net, kWidth, kHeight, bayerCode, frame, modelIndex, 4.0F, 3.0F), kOk);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const bool red = y % 2 == redRow[bayerCode] && x % 2 == redColumn[bayerCode];
          const bool blue = y % 2 != redRow[bayerCode] && x % 2 != redColumn[bayerCode];
          const int v = frame[size_t(y) * kWidth + x];
          // Saturated sites come back exactly: 16383 / 4 and 16383 / 3, truncated.
          if (red || blue) {
            ASSERT_EQ(v, red ? 4095 : 5461)
                << modelIndex << " " << bayerCode << " " << y << " " << x;
          } else {
            ASSERT_NEAR(v, 8000, 2) << modelIndex << " " << bayerCode << " " << y << " " << x;
          }
        }
      }
    }
  }
}

// The kernels take the gains in units of 1 / 1024, truncated, before the net, and divide by the
// gains themselves after it: a red gain 0.99 / 1024 above 1 weighs red by 1 on the way in and
// takes 1 + 0.99 / 1024 out again.
TEST(RawOpenClStage, GainsGoInAsWholeUnitsOfAThousandTwentyFourth) {
  constexpr int kWidth = 1100, kHeight = 64;
  const test::TestDenoiser net =
      test::channelGainNet(4, {1, 1, 1, 1}, nn::QenN_DeviceCode::kOpenCl);
  constexpr float kGain = 1.0F + 0.99F / 1024;
  std::vector<uint16_t> frame(size_t(kWidth) * kHeight, 8000);
  ASSERT_EQ(denoiseOnGpu(net, kWidth, kHeight, 1, frame, 11, kGain), kOk);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool red = y % 2 == 0 && x % 2 == 0;
      ASSERT_NEAR(frame[size_t(y) * kWidth + x], red ? 8000 / kGain : 8000, 1) << y << " " << x;
    }
  }
}

long cancelFrom(long, long, void* user) {
  int* left = static_cast<int*>(user);
  return (*left)-- <= 0 ? kCancelled : 0;
}

// On the GPU stage a cancel before the first tile or between tiles ends the run with the cancel
// code, before the stage's mosaic is cropped back: the frame keeps its samples. The stage serves
// the next run as before.
TEST(RawOpenClStage, CancelsLeaveTheFrame) {
  constexpr int kWidth = 1100, kHeight = 1030;  // 2 x 2 tiles
  PureluxParam param;
  Purelux_GetDefaultParam(&param);
  param.iWidth = kWidth;
  param.iHeight = kHeight;
  param.iUse_hta = 0;
  param.iBayerCode = 1;
  param.iModelindex = 11;
  // A net that clears red, so that any tile written shows.
  const test::TestDenoiser net =
      test::channelGainNet(4, {0, 1, 1, 1}, nn::QenN_DeviceCode::kOpenCl);
  const DenoiserModel model = net.model();
  PureluxHandle* handle = nullptr;
  ASSERT_EQ(initRawDenoiser(&handle, &param, &model), kOk);
  ASSERT_EQ(Pureluxcpu_Init(nullptr, handle, &param), kOk);
  const std::vector<uint16_t> original(size_t{kWidth} * kHeight, 7000);
  for (const int calls : {0, 1, 3}) {
    std::vector<uint16_t> frame = original;
    int left = calls;
    EXPECT_EQ(Purelux(handle, &param, frame.data(), cancelFrom, &left), kCancelled) << calls;
    EXPECT_EQ(frame, original) << calls;
  }
  std::vector<uint16_t> frame = original;
  int left = 4;
  EXPECT_EQ(Purelux(handle, &param, frame.data(), cancelFrom, &left), kOk);
  EXPECT_EQ(frame[0], 0);
  EXPECT_NEAR(frame[1], 7000, 2);  // the kernels' float powers
  EXPECT_EQ(frame[size_t{kWidth} * (kHeight - 2) + kWidth - 2], 0);
  Pureluxcpu_UnInit(nullptr, handle, &param);
  Purelux_UnInit(handle);
}

// Network channel 2 dy + dx holds the site (dy, dx) of the network's phase, for red-first and
// green-first models alike: a net that clears one channel clears exactly that site, which the
// crop puts back at the frame's own phase (the green-first phase starts one column in).
TEST(RawOpenClStage, EachNetworkChannelHoldsItsOwnSite) {
  constexpr int kWidth = 1100, kHeight = 64;
  for (const auto& [modelIndex, columnShift] : {std::pair{11, 0}, std::pair{7, 1}}) {
    for (int channel = 0; channel < 4; ++channel) {
      std::vector<float> gains(4, 1.0F);
      gains[channel] = 0.0F;
      const test::TestDenoiser net = test::channelGainNet(4, gains, nn::QenN_DeviceCode::kOpenCl);
      std::vector<uint16_t> frame(size_t{kWidth} * kHeight, 8000);
      ASSERT_EQ(denoiseOnGpu(net, kWidth, kHeight, 1, frame, modelIndex), kOk);
      const int row = channel / 2, column = (channel % 2 + columnShift) % 2;
      int wrong = 0;
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          const bool cleared = y % 2 == row && x % 2 == column;
          wrong += std::abs(frame[size_t(y) * kWidth + x] - (cleared ? 0 : 8000)) > 2;
        }
      }
      EXPECT_EQ(wrong, 0) << modelIndex << " " << channel;
    }
  }
}

TEST(RawOpenClStage, TensorWithoutDeviceMemoryIsAnError) {
  nn::QenN_Tensor none{};
  PureluxOclObjects objects;
  PureluxOclStage stage;
  stage.objects = &objects;
  stage.input = &none;
  stage.output = &none;
  stage.tileIndex = 1;  // no first-tile work, which would need the kernels
  EXPECT_NE(PureluxOcl_PreTile(&stage, nullptr, nullptr), 0);
  EXPECT_NE(PureluxOcl_PostTile(&stage), 0);
}

TEST(RawOpenClStage, GpuTags) {
  struct Case {
    const char *vendor, *name, *version, *product, *tag;
    int vendorCode;
    int unsupported;  // lines that name a device or driver this library has no binary for
  };
  const Case cases[] = {
      {"Intel", "Intel(R) HD Graphics 4600", "", "", "arm64_intel_4600", 1, 0},
      {"INTEL", "Intel(R) UHD Graphics 630", "", "", "arm64_intel_630", 1, 0},
      {"Intel", "Intel(R) Iris(R) Xe", "", "", "arm64", 1, 1},
      {"Advanced Micro Devices", "gfx1040", "", "", "arm64_amd_gfx1040_3213", 3, 0},
      {"AMD", "gfx900", "", "", "arm64_amd_3213", 3, 1},
      // An Adreno outside both lists takes the newer binary.
      {"QUALCOMM", "QUALCOMM Adreno(TM)", "OpenCL 3.0 Adreno(TM) 999", "", "arm64_adreno_730", 4,
       1},
      {"Qualcomm", "", "OpenCL 3.0 Adreno(TM) C500", "", "arm64_adreno_730", 4, 0},
      {"Qualcomm", "", "OpenCL 3.0 Adreno(TM) 740", "", "arm64_adreno_730", 4, 0},
      {"Qualcomm", "", "OpenCL 3.0 Adreno(TM) 730", "", "arm64_adreno_730", 4, 0},
      {"QUALCOMM", "", "OpenCL 2.0 Adreno(TM) 640", "", "arm64_adreno_640", 4, 0},
      {"QUALCOMM", "", "OpenCL 2.0 Adreno(TM) 610", "", "arm64_adreno_640", 4, 0},
      {"ARM", "Mali-G76 MC4", "OpenCL 2.1 v1.r26p0-01eac0", "", "arm64_mali_g76_r26p0", 5, 0},
      {"ARM", "Mali-G76", "v1.r19p0", "PARVO-KM9", "arm64_mali_g76_parvo_km9_r19p0", 5, 0},
      {"ARM", "Mali-G710", "v1.r38p1", "", "arm64_mali_g77_r38p1", 5, 0},
      {"ARM", "Mali-G72 MP3", "v1.r32p1", "", "arm64_mali_g72_r32p1", 5, 0},
      {"ARM", "Mali-G71", "v1.r26p0", "", "arm64_mali_g71_r26p0", 5, 0},
      {"ARM", "Mali-G57", "v1.r26p0", "", "arm64_mali_g77_r26p0", 5, 0},
      {"ARM", "Mali-G52", "v1.r26p0", "PARVO-KM7", "arm64_mali_g52_parvo_km7_r26p0", 5, 0},
      {"ARM", "Mali-G52", "v1.r26p0", "", "arm64_mali_g76_r26p0", 5, 0},
      {"ARM", "Mali-G31", "v1.r19p0", "", "arm64_mali_g31_r19p0", 5, 0},
      {"ARM", "Mali-T880", "v1.r19p0", "", "arm64_r19p0", 5, 1},
      // A known Mali with an unknown driver has no driver suffix, and so no binary.
      {"ARM", "Mali-G77", "OpenCL 2.1 v1.r99p0", "", "arm64_mali_g77", 5, 1},
      {"ARM", "Mali-G77", "OpenCL 2.1 r38p1", "", "arm64_mali_g77", 5, 1},  // no "v1." before it
      {"Samsung", "Samsung Xclipse 920", "", "", "arm64_amd_gfx1040_3213", 6, 0},
      {"SAMSUNG", "Xclipse 940", "", "", "arm64_amd", 6, 1},
      {"The pocl project", "cpu", "OpenCL 3.0", "", "", 0, 0},
  };
  for (const Case& c : cases) {
    const test::LogCapture log;
    int vendor = -1;
    EXPECT_EQ(pureluxGpuTag(c.vendor, c.name, c.version, c.product, &vendor), c.tag) << c.name;
    EXPECT_EQ(vendor, c.vendorCode) << c.vendor;
    EXPECT_EQ(log.count("Unsupported"), c.unsupported) << c.name << " " << c.version;
  }
  // Every Adreno of the older list, and every Mali that shares a binary with another model.
  int vendor = 0;
  for (const char* model : {"660", "650", "640", "630", "620", "618", "616", "615", "612", "610"}) {
    const test::LogCapture log;
    EXPECT_EQ(
        pureluxGpuTag("QUALCOMM", "", std::string("OpenCL 2.0 Adreno(TM) ") + model, "", &vendor),
        "arm64_adreno_640")
        << model;
    EXPECT_EQ(log.count("Unsupported"), 0) << model;
  }
  for (const auto& [name, tag] : {std::pair{"Mali-G78", "arm64_mali_g77_r32p1"},
                                  {"Mali-G77", "arm64_mali_g77_r32p1"},
                                  {"Mali-G610", "arm64_mali_g77_r32p1"},
                                  {"Mali-G68", "arm64_mali_g77_r32p1"},
                                  {"Mali-TDVX", "arm64_mali_g31_r32p1"}}) {
    const test::LogCapture log;
    EXPECT_EQ(pureluxGpuTag("ARM", name, "v1.r32p1", "", &vendor), tag) << name;
    EXPECT_EQ(log.count("Unsupported"), 0) << name;
  }
}

}  // namespace
}  // namespace zephyl

namespace zephyl {
namespace {

// The RGB denoiser's engine share on an OpenCL net in half precision: the half floats' rounding on
// top of what tiling costs.
TEST(RgbOpenCl, HalfIdentityNetReturnsTheImage) {
  constexpr int kWidth = 1000, kHeight = 530;
  const test::TestDenoiser net =
      test::channelGainNet(3, {1, 1, 1}, nn::QenN_DeviceCode::kOpenCl, nn::QenN_DataType::kFloat16);
  const DenoiserModel model = net.model();
  for (const int mode : {0, 1}) {
    PureluxRGBParam param;
    Purelux_RGB_GetDefaultParam(&param);
    param.iWidth = kWidth;
    param.iHeight = kHeight;
    param.iUse_hta_rgb = mode;
    PureluxRGBHandle* handle = nullptr;
    ASSERT_EQ(initRgbDenoiser(&handle, &param, &model), kOk);
    std::vector<uint16_t> original(size_t(kWidth) * kHeight * 3);
    for (size_t i = 0; i < original.size(); ++i)
      original[i] = static_cast<uint16_t>((i * 40503U) % 16384);
    std::vector<uint16_t> image = original;
    ASSERT_EQ(Purelux_RGB(handle, &param, image.data()), kOk);
    int worst = 0;
    for (size_t i = 0; i < image.size(); ++i)
      worst = std::max(worst, std::abs(image[i] - original[i]));
    EXPECT_LE(worst, 15) << mode;
    Purelux_UnInit_RGB(handle);
  }
}

// Nets conditioned on a noise level or map get it as their second input: with a net that answers
// that input alone, every sample comes back as the level through the gamma of the coding.
TEST(DenoiserNoiseInputs, TheLevelAndTheMapReachTheNet) {
  namespace w = nn::writer;
  const auto levelNet = [](int channels, const nn::Dims& level) {
    w::Graph graph;
    const w::Value image = graph.input({1, channels, kTileSide, kTileSide});
    const w::Value extra = graph.input(level);
    const w::Value none =
        graph.add(w::Scale{.scale = std::vector<float>(size_t(channels), 0.0F)}, image);
    graph.output(graph.add(w::Eltwise{}, {none, extra}));
    test::TestDenoiser net = test::channelGainNet(channels, std::vector<float>(channels, 1.0F));
    net.engine = w::write(graph, {.device = nn::QenN_DeviceCode::kOpenCl});
    return net;
  };
  const auto coded = [](double level) {
    const double index = std::trunc(float(level) * 65535.0F);
    return std::trunc(16383 * std::pow(index / 65535, 2.2));
  };

  // Model 34920 takes the level, in percent, as one float.
  const test::TestDenoiser rgbNet = levelNet(3, {1, 1, 1, 1});
  const DenoiserModel rgbModel = rgbNet.model();
  PureluxRGBParam rgb;
  Purelux_RGB_GetDefaultParam(&rgb);
  rgb.iWidth = 500;
  rgb.iHeight = 400;
  rgb.iUse_hta_rgb = 0;
  rgb.iModelindex_rgb = 12;
  rgb.iNoiseLevel = 40;
  PureluxRGBHandle* rgbHandle = nullptr;
  ASSERT_EQ(initRgbDenoiser(&rgbHandle, &rgb, &rgbModel), kOk);
  std::vector<uint16_t> image(size_t(500) * 400 * 3, 1234);
  ASSERT_EQ(Purelux_RGB(rgbHandle, &rgb, image.data()), kOk);
  Purelux_UnInit_RGB(rgbHandle);
  const double expected = coded(0.4);
  for (size_t i = 0; i < image.size(); ++i) ASSERT_NEAR(image[i], expected, 1) << i;

  // Model 34513 takes a map of percent for each quad, beside the OpenCL stage's tile.
  const int width = 1100, height = 1030;
  std::vector<uint8_t> map(size_t(width / 2) * (height / 2));
  for (size_t q = 0; q < map.size(); ++q) map[q] = static_cast<uint8_t>((q * 7) % 101);
  const test::TestDenoiser rawNet = levelNet(4, {1, 4, kTileSide, kTileSide});
  std::vector<uint16_t> frame(size_t(width) * height, 3000);
  PureluxParam raw;
  Purelux_GetDefaultParam(&raw);
  raw.iWidth = width;
  raw.iHeight = height;
  raw.iUse_hta = 0;
  raw.iModelindex = 30;
  raw.pNoiseMap = map.data();
  const DenoiserModel rawModel = rawNet.model();
  PureluxHandle* rawHandle = nullptr;
  ASSERT_EQ(initRawDenoiser(&rawHandle, &raw, &rawModel), kOk);
  ASSERT_EQ(Pureluxcpu_Init(nullptr, rawHandle, &raw), kOk);
  ASSERT_EQ(Purelux(rawHandle, &raw, frame.data(), nullptr, nullptr), kOk);
  Pureluxcpu_UnInit(nullptr, rawHandle, &raw);
  Purelux_UnInit(rawHandle);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double level = map[size_t(y / 2) * (width / 2) + x / 2] / 100.0;
      // A level of 1 passes the coding unrounded and comes back as 16383 exactly.
      ASSERT_NEAR(frame[size_t(y) * width + x], coded(level), level == 1.0 ? 0 : 3)
          << y << " " << x;
    }
  }
}

}  // namespace
}  // namespace zephyl
