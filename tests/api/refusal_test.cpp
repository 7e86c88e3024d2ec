// Unusable input gives 2 and a reason, and changes no buffer.
#include <gtest/gtest.h>

#include <functional>

#include "support/environment.h"
#include "support/library.h"

namespace zephyl::test {
namespace {

const cv::Size kSize(256, 192);

struct Fault {
  const char* reason;
  std::function<void(RawInfo& raw, OvraImage& input, OvraImage& output)> inject;
};

#define FAULT(reason, ...)                                                       \
  Fault {                                                                        \
    reason, []([[maybe_unused]] RawInfo& raw, [[maybe_unused]] OvraImage& input, \
               [[maybe_unused]] OvraImage& output) { __VA_ARGS__; }              \
  }

const Fault kFrameFaults[] = {
    FAULT("not a RAW format", input.u32PixelArrayFormat = 0xD0D),
    FAULT("RAW plane is null", input.ppu8Plane[0] = nullptr),
    FAULT("odd address", ++input.ppu8Plane[0]),
    FAULT("must be even", input.i32Height -= 1),
    FAULT("must be even", input.i32Width = -256),
    FAULT("must be packed", input.i32Width -= 2),
    FAULT("luma plane is null", output.ppu8Plane[0] = nullptr),
    FAULT("chroma plane is null", output.ppu8Plane[1] = nullptr),
    FAULT("too small", output.i32Height -= 2),
    FAULT("output pitch", output.pi32Pitch[1] -= 2),
    FAULT("ISP gain", raw.fIspGain = 0),
    FAULT("white-balance gain", raw.fWbGains[3] = NAN),
    FAULT("white-balance gain", raw.fWbGains[0] = INFINITY),
    FAULT("black level", raw.lBlackLevel[2] = INT32_MIN),
    FAULT("lens-shading gain", raw.fLensShadingTable[2][220] = 0),
};

TEST(Refusal, ByCorrectImage) {
  const Camera camera;
  const Frame frame = shoot(Scene(kSize), camera);
  const cv::Mat before = frame.raw.clone();
  const Library library(kSize);
  const CameraInfo colour = {};
  for (const Fault& fault : kFrameFaults) {
    SCOPED_TRACE(fault.reason);
    RawInfo raw = rawInfoOf(camera);
    InputInfo input = inputInfoOf(frame);
    OutputImage output(kSize);
    fault.inject(raw, input.InputImages[0], output.record()->InputImages[0]);
    const LogCapture log;
    EXPECT_EQ(QEN_ZEPHYL_CorrectImage(library.handle, &raw, &colour, &input, output.record()), 2);
    EXPECT_TRUE(log.contains(fault.reason));
    EXPECT_TRUE(output.isUntouched());
    EXPECT_EQ(cv::norm(frame.raw, before), 0);
  }
}

TEST(Refusal, SparesValuesThatAreNotInUse) {
  const Camera camera;
  const Frame frame = shoot(Scene(kSize), camera);
  const Library library(kSize);
  OutputImage expected(kSize), output(kSize);
  ASSERT_EQ(library.correct(frame, rawInfoOf(camera), expected), 0);

  RawInfo raw = rawInfoOf(camera);
  raw.fWbGains[2] = 0;                                         // the second green
  for (auto& channel : raw.fLensShadingTable) channel[0] = 0;  // an empty table
  ASSERT_EQ(library.correct(frame, raw, output), 0);
  EXPECT_TRUE(output == expected);
}

}  // namespace
}  // namespace zephyl::test
