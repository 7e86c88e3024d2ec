#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>

#include "nn/core/activation.h"
#include "nn/core/half.h"
#include "nn/core/padding.h"
#include "nn/core/requantizer.h"
#include "nn/core/tensor_view.h"
#include "nn/core/window.h"

namespace zephyl::nn {
namespace {

TEST(Half, EveryValueAndEveryMidpointRoundsAsOpenCvDoes) {
  for (uint32_t bits = 0; bits < 0x10000; ++bits) {
    const auto half = static_cast<uint16_t>(bits);
    const float value = halfToFloat(half);
    if ((bits & 0x7FFF) > 0x7C00) {
      ASSERT_TRUE(std::isnan(value));
      ASSERT_EQ(floatToHalf(value), 0x7FFF);
      continue;
    }
    ASSERT_EQ(value, static_cast<float>(cv::float16_t::fromBits(half)));
    ASSERT_EQ(floatToHalf(value), half);
    if ((bits & 0x7FFF) >= 0x7BFF) continue;

    const float middle = (value + halfToFloat(half + 1)) / 2;
    for (const float near :
         {std::nextafter(middle, 0.0F), middle, std::nextafter(middle, 2 * middle)}) {
      ASSERT_EQ(floatToHalf(near), cv::float16_t(near).bits()) << near;
    }
  }
  EXPECT_EQ(floatToHalf(65519.0F), 0x7BFF);
  EXPECT_EQ(floatToHalf(-65520.0F), 0xFC00);
  EXPECT_EQ(floatToHalf(-1e-9F), 0x8000);
}

TEST(Padding, BorderIndicesAreOpenCvs) {
  const std::pair<QenN_PadType, int> types[] = {{QenN_PadType::kConstant, cv::BORDER_CONSTANT},
                                                {QenN_PadType::kReflect, cv::BORDER_REFLECT_101},
                                                {QenN_PadType::kSymmetric, cv::BORDER_REFLECT},
                                                {QenN_PadType::kReplicate, cv::BORDER_REPLICATE}};
  for (const auto& [ours, theirs] : types) {
    for (const int length : {1, 2, 5}) {
      for (int index = -12; index < 18; ++index) {
        ASSERT_EQ(borderIndex(index, length, ours), cv::borderInterpolate(index, length, theirs));
      }
    }
  }
}

TEST(Padding, SameIsTheLeastThatGivesTheRoundedUpLength) {
  for (int length = 1; length < 12; ++length) {
    for (const auto [kernel, stride, dilation] :
         {std::array{1, 2, 1}, {3, 1, 1}, {3, 2, 1}, {4, 3, 1}, {3, 2, 2}}) {
      const int reach = (ceilDiv(length, stride) - 1) * stride + (kernel - 1) * dilation + 1;
      const PadPair pads = samePadding(length, kernel, stride, dilation);
      ASSERT_EQ(pads.before + pads.after, std::max(reach - length, 0));
      ASSERT_EQ(pads.before, (pads.before + pads.after) / 2);
    }
  }
}

// The shape rules' products: held at the largest int64 rather than wrapping, and -1 where either
// operand is negative, so that a negative stored word never passes as a small size. The one window
// of unsigned words whose reach passes 2^63 spans everything and fits nowhere.
TEST(ShapeProducts, SaturateAndMarkNegativeOperands) {
  constexpr int64_t kMax = INT64_MAX;
  const struct {
    int64_t a, b, product;
  } cases[] = {
      {0, -1, -1},
      {-1, 0, -1},
      {5, -3, -1},
      {-3, 5, -1},
      {int64_t{1} << 31, int64_t{1} << 31, int64_t{1} << 62},
      {int64_t{1} << 32, int64_t{1} << 31, kMax},
      {3, kMax / 2, kMax},
  };
  for (const auto& [a, b, product] : cases) {
    EXPECT_EQ(saturatingProduct(a, b), product) << a << " x " << b;
  }
  // Rounding up at the top: exact where the multiple fits, the largest int64 where it does not.
  const struct {
    int64_t value, step, aligned;
  } roundings[] = {{kMax, 1, kMax},
                   {kMax - 1, 2, kMax - 1},
                   {kMax, 2, kMax},
                   {kMax - 7, 8, kMax - 7},
                   {0, 5, 0},
                   {6, 5, 10},
                   {kMax / 2, kMax / 2 + 1, kMax / 2 + 1}};
  for (const auto& [value, step, aligned] : roundings) {
    EXPECT_EQ(saturatingAlignUp(value, step), aligned) << value << " to " << step;
  }
  EXPECT_EQ(saturatingSum(kMax - 1, 1), kMax);
  EXPECT_EQ(saturatingSum(kMax, 1), kMax);
  const WindowAxis huge{.kernel = 0xFFFFFFFF, .stride = 0xFFFFFFFF, .dilation = 0xFFFFFFFF};
  EXPECT_EQ(huge.span(), kMax);
  EXPECT_EQ(huge.count(1 << 30), 0);
}

// Stored dims: the count is exact wherever it fits an int64, whatever the signs, 0 where any
// extent is 0 even after the others have passed an int64, and the largest of its sign past it.
TEST(ShapeProducts, ElementCountsOfStoredDims) {
  constexpr int32_t kTop = INT32_MAX;
  constexpr int32_t kBottom = INT32_MIN;
  const struct {
    Dims dims;
    int64_t elements;
  } cases[] = {
      {{2, 3, 5, 7, 11}, 2310},
      {{-2, 3, 5, 7, 1}, -210},
      {{-2, -3, 5, 7, 1}, 210},
      {{kTop, kTop, 1, 1, 1}, int64_t{kTop} * kTop},
      {{kBottom, kBottom, 2, 1, 1}, INT64_MAX},
      {{kBottom, 1 << 30, 2, 2, 1}, INT64_MIN},
      {{kTop, kTop, kTop, 1, 1}, INT64_MAX},
      {{kTop, kTop, kTop, kTop, kTop}, INT64_MAX},
      {{kTop, kTop, -kTop, 1, 1}, INT64_MIN},
      {{kTop, kTop, kTop, kTop, 0}, 0},
      {{0, kBottom, kBottom, kBottom, kBottom}, 0},
  };
  for (const auto& [dims, elements] : cases) {
    EXPECT_EQ(dims.elements(), elements)
        << dims.n << " " << dims.c << " " << dims.h << " " << dims.w << " " << dims.d;
  }
}

// Stored widths and alignment words at the top of an int32: each pitch exact where it fits an
// int64, the largest int64 where it does not, and no wrap on the way.
TEST(ShapeProducts, CpuPitchesOfTheWidestRowsSaturate) {
  constexpr int64_t kMax = INT64_MAX;
  constexpr int32_t kWidest = INT32_MAX;
  const struct {
    QenN_DataType type;
    Layout layout;
    Alignment alignment;
    Dims dims;
    int64_t row, slice, batch;
  } cases[] = {
      // An 8-bit row padded to 8: the width plus seven is past an int32.
      {QenN_DataType::kUint8,
       Layout::kNchw,
       {1, 1, 1, 8, 1},
       {1, 1, 1, kWidest, 1},
       int64_t{kWidest} + 1,
       int64_t{kWidest} + 1,
       int64_t{kWidest} + 1},
      // A five-dimensional row takes the depth's word.
      {QenN_DataType::kFloat32,
       Layout::kNcdhw,
       {1, 1, 1, 1, 16},
       {1, 2, 3, kWidest, 1},
       int64_t{kWidest} + 1,
       3 * (int64_t{kWidest} + 1),
       6 * (int64_t{kWidest} + 1)},
      // A float plane padded to the largest word: rows of almost 2^62 elements, four planes past
      // an int64.
      {QenN_DataType::kFloat32,
       Layout::kNchw,
       {1, kWidest, 1, 1, 1},
       {1, 4, kWidest, kWidest, 1},
       kWidest,
       int64_t{kWidest} * kWidest,
       kMax},
      {QenN_DataType::kUint8,
       Layout::kNchw,
       {1, 1, 1, kWidest, 1},
       {1, kWidest, kWidest, 3, 1},
       kWidest,
       int64_t{kWidest} * kWidest,
       kMax},
  };
  for (const auto& [type, layout, alignment, dims, row, slice, batch] : cases) {
    QenN_Tensor tensor;
    tensor.dataType = type;
    tensor.layout = layout;
    tensor.alignment = alignment;
    tensor.dims = dims;
    const Pitches pitches = cpuPitches(tensor);
    EXPECT_EQ(pitches.row, row) << dims.w;
    EXPECT_EQ(pitches.slice, slice) << dims.h;
    EXPECT_EQ(pitches.batch, batch) << dims.c;
    EXPECT_EQ(cpuByteSize(tensor),
              batch == kMax ? size_t{kMax} : size_t(batch) * elementSize(type));
  }
}

TEST(Requantizer, RoundsTiesUpwardAndSaturates) {
  constexpr Requantizer kHalf{1 << 30, 31, 103};
  EXPECT_EQ(kHalf(200), 203);
  EXPECT_EQ(kHalf(201), 204);
  EXPECT_EQ(kHalf(-201), 3);
  EXPECT_EQ(kHalf(-300), 0);
  EXPECT_EQ(kHalf(INT32_MAX), 255);
  EXPECT_EQ((Requantizer{3, 0, 1})(5), 16);
  // A shift of 1 halves and rounds too: 3.5 up to 4, -3.5 up to -3.
  EXPECT_EQ((Requantizer{1, 1, 10})(7), 14);
  EXPECT_EQ((Requantizer{1, 1, 10})(-7), 7);
  EXPECT_EQ((Requantizer{1, 200, 7}).finish(INT64_MAX), 8);
}

TEST(Activation, TakesOneSlopeOrOneForEachChannel) {
  const float slopes[] = {0.5F, 2.0F, 3.0F};
  const auto run = [&](Activation activation, const float* given, int count) {
    std::vector data{-2.0F, 7.5F, -1.0F, 6.0F};
    const Result result =
        mf_QenN_Neon_Relu_For_NonReluOp_FL(data.data(), given, count, 2, 2, activation);
    return result == Result::kOk ? data : std::vector<float>();
  };
  EXPECT_EQ(run(Activation::kRelu, nullptr, 0), (std::vector{0.0F, 7.5F, 0.0F, 6.0F}));
  EXPECT_EQ(run(Activation::kRelu6, nullptr, 0), (std::vector{0.0F, 6.0F, 0.0F, 6.0F}));
  EXPECT_EQ(run(Activation::kPrelu, slopes, 1), (std::vector{-1.0F, 7.5F, -0.5F, 6.0F}));
  EXPECT_EQ(run(Activation::kPrelu, slopes, 2), (std::vector{-1.0F, 7.5F, -2.0F, 6.0F}));
  EXPECT_TRUE(run(Activation::kPrelu, slopes, 3).empty());
  EXPECT_TRUE(run(Activation::kPrelu, nullptr, 2).empty());
  // Zeros are not negative: a negative slope leaves the sign of either zero as it is.
  const float flip = -1.0F;
  float zeros[] = {0.0F, -0.0F};
  ASSERT_EQ(mf_QenN_Neon_Relu_For_NonReluOp_FL(zeros, &flip, 1, 1, 2, Activation::kPrelu),
            Result::kOk);
  EXPECT_FALSE(std::signbit(zeros[0]));
  EXPECT_TRUE(std::signbit(zeros[1]));

  testing::internal::CaptureStdout();
  EXPECT_TRUE(run(Activation{4}, slopes, 2).empty());
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(line.starts_with("mf_QenN_Neon_Relu_For_NonReluOp_FL@")) << line;
  EXPECT_TRUE(line.ends_with(": Error: Unsupported relu(4).\n")) << line;
}

}  // namespace
}  // namespace zephyl::nn
