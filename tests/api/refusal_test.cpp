// Unusable input gives 2 and a reason, and changes no buffer.
#include <gtest/gtest.h>

#include <functional>

#include "support/environment.h"
#include "support/library.h"

namespace zephyl::test {
namespace {

// Feeds the library one bad value at a time and checks the status, the log and the buffers, then
// tries values close to the limits that must be accepted. A table of faults drives the refusals:
// for each entry sound records are built anew, one field is spoiled, and the call must return 2.
// The last test instead walks one instance through an ordered list of calls, some refused and some
// accepted, and probes it after each.
const cv::Size kSize(256, 192);

// The reason is text the log must contain once the call has been refused; inject spoils the
// records in place just before that call.
struct Fault {
  const char* reason;
  std::function<void(RawInfo& raw, OvraImage& input, OvraImage& output)> inject;
};

// The variadic part lets a statement contain commas. A fault rarely touches all three records,
// hence the unused marks on the parameters.
#define FAULT(reason, ...)                                                       \
  Fault {                                                                        \
    reason, []([[maybe_unused]] RawInfo& raw, [[maybe_unused]] OvraImage& input, \
               [[maybe_unused]] OvraImage& output) { __VA_ARGS__; }              \
  }

// Sizes start at 256 x 192: a height of 191 is odd, while -256 is even and still has to be refused
// for the same reason. Widths of 254 and 258 no longer match the pitch, which stays as it was.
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
    FAULT("must be packed", input.i32Width += 2),
    FAULT("too small", output.i32Width -= 2),
    FAULT("output pitch", output.pi32Pitch[0] += 1),
    FAULT("ISP gain", raw.fIspGain = INFINITY),
    FAULT("black level", raw.lBlackLevel[0] = 65536),
    FAULT("lens-shading gain", raw.fLensShadingTable[3][0] = -1),
};

TEST(Refusal, ByCorrectImage) {
  const Camera camera;
  const Frame frame = shoot(Scene(kSize), camera);
  // A deep copy, since a plain cv::Mat copy would share its pixels with the frame and the
  // comparison below could never fail.
  const cv::Mat before = frame.raw.clone();
  const Library library(kSize);
  const CameraInfo colour = {};
  for (const Fault& fault : kFrameFaults) {
    SCOPED_TRACE(fault.reason);
    RawInfo raw = rawInfoOf(camera);
    InputInfo input = inputInfoOf(frame);
    OutputImage output(kSize);
    // The records are rebuilt on every pass, so faults do not add up; the frame's pixels are
    // shared by all passes.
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
  // Gains 0 and 3 are refused when not finite, but this one may even be zero without altering the
  // picture.
  raw.fWbGains[2] = 0;                                         // the second green
  for (auto& channel : raw.fLensShadingTable) channel[0] = 0;  // an empty table
  ASSERT_EQ(library.correct(frame, raw, output), 0);
  EXPECT_TRUE(output == expected);

  // A table that is switched off is not looked at; black levels may take the whole 16 bits.
  const std::function<void(RawInfo&)> edges[] = {
      [](RawInfo& r) {
        r.bEnableLSC = 0;
        r.fLensShadingTable[1][7] = NAN;
      },
      [](RawInfo& r) { std::ranges::fill(r.lBlackLevel, UINT16_MAX); },
  };
  // 65535 passes here, where the fault table has 65536 refused. Only the status is checked, not
  // the picture.
  for (const auto& edge : edges) {
    RawInfo accepted = rawInfoOf(camera);
    edge(accepted);
    EXPECT_EQ(library.correct(frame, accepted, output), 0);
  }
}

// A call that is refused, or fails, after it took the instance gives it back: the next call on the
// instance is not turned away as if one were still at work on it.
TEST(Refusal, EveryFailedCallLeavesTheInstanceFree) {
  if (!hasOpenCl()) GTEST_SKIP();
  const Camera camera;
  const Frame frame = shoot(Scene(kSize), camera);
  const RawInfo raw = rawInfoOf(camera);
  const CameraInfo colour = {};
  Library library(kSize);
  void* handle = library.handle;
  OutputImage output(kSize);
  int32_t rect[4];
  const auto process = [&] {
    return QEN_ZEPHYL_Process(handle, nullptr, &colour, output.record(), nullptr, 0, rect, nullptr,
                              nullptr, 0, 0, -1);
  };
  const auto add = [&](int index, int count) {
    const InputInfo input = inputInfoOf(frame, index, count);
    return QEN_ZEPHYL_AddOneInputInfo(handle, &raw, &input);
  };
  RawInfo noGain = raw;
  noGain.fIspGain = 0;
  // The order matters: the first three steps need an instance that PreProcess has not yet seen,
  // and Process finds too few frames because only slot 0 of four was filled. Slot 6 of 6 is one
  // past the last, 5.
  const std::pair<const char*, std::function<bool()>> steps[] = {
      {"Process before PreProcess", [&] { return process() == QEN_ZEPHYL_ERR_STATE; }},
      {"AddOneInputInfo before PreProcess", [&] { return add(0, 6) == QEN_ZEPHYL_ERR_STATE; }},
      {"PostProcess before PreProcess", [&] { return QEN_ZEPHYL_PostProcess(handle) != 0; }},
      {"PreProcess", [&] { return QEN_ZEPHYL_PreProcess(handle) == QEN_ZEPHYL_OK; }},
      {"a slot out of range", [&] { return add(6, 6) == QEN_ZEPHYL_ERR_ARGUMENT; }},
      {"CorrectImage of a frame without gain",
       [&] {
         const InputInfo input = inputInfoOf(frame);
         return QEN_ZEPHYL_CorrectImage(handle, &noGain, &colour, &input, output.record()) ==
                QEN_ZEPHYL_ERR_ARGUMENT;
       }},
      {"a burst of four", [&] { return add(0, 4) == QEN_ZEPHYL_OK; }},
      {"Process of too few frames", [&] { return process() == QEN_ZEPHYL_ERR_TOO_FEW_FRAMES; }},
      {"PostProcess", [&] { return QEN_ZEPHYL_PostProcess(handle) == QEN_ZEPHYL_OK; }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(step());
    // SetInputMode is the probe: an instance still held by the previous step would answer with a
    // state error.
    EXPECT_EQ(QEN_ZEPHYL_SetInputMode(handle, 0), QEN_ZEPHYL_OK);
  }
}

}  // namespace
}  // namespace zephyl::test
