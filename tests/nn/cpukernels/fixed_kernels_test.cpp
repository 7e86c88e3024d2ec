// The fixed-shape kernels: each on its own in buffers of exact size, and each through a net.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "conv_problem.h"
#include "nn/cpukernels/conv/selection.h"
#include "nn/ops/convolution/convolution_cpu.h"

namespace zephyl::nn::test {
namespace {

bool isDepthwise(const FixedShape& shape) { return shape.family == ConvFamily::kConvDw; }

std::string nameOf(const FixedShape& shape) {
  return (testing::Message() << (isDepthwise(shape) ? "Dw" : "") << "K" << shape.rows << "x"
                             << shape.columns << "S" << shape.stride << "D" << shape.dilation)
      .GetString();
}

Convolution layerOf(const FixedShape& shape, int inputs, int outputs, int groups = 1) {
  return {.outputs = isDepthwise(shape) ? inputs : outputs,
          .kernel = {shape.rows, shape.columns},
          .stride = {shape.stride, shape.stride},
          .dilation = {shape.dilation, shape.singleColumnOnly() ? 1 : shape.dilation},
          .groups = isDepthwise(shape) ? inputs : groups};
}

// The smallest input that gives an output of this size.
Dims inputFor(const FixedShape& shape, int channels, int height, int width) {
  const auto length = [&](int outputs, int kernel) {
    return static_cast<int32_t>((outputs - 1) * shape.stride +
                                effectiveKernel(kernel, shape.dilation));
  };
  if (shape.singleColumnOnly()) return {1, channels, length(height * width, shape.rows), 1};
  return {1, channels, length(height, shape.rows), length(width, shape.columns)};
}

// Single lanes, single vectors, whole tiles with an overlap, and several depthwise pieces.
constexpr std::pair<int, int> kOutputSizes[] = {{1, 1},  {3, 3},  {2, 8},  {3, 13},
                                                {2, 32}, {1, 51}, {1, 259}};

// The shapes that have a kernel of their own; the tests below take each from these lists.
TEST(FixedKernels, TheShapesThatHaveKernels) {
  const std::string depthwise =
      "DwK2x2S1D1 DwK3x3S2D1 DwK3x3S1D1 DwK3x3S1D2 DwK3x3S1D4 DwK5x5S2D1 DwK5x5S1D1 DwK7x7S2D1 "
      "DwK7x7S1D1 DwK7x6S1D1 ";
  const std::string both =
      "K1x1S2D1 K1x1S1D1 K1x3S1D1 K1x5S1D1 K1x7S1D1 K2x2S2D1 K2x2S1D1 K3x3S2D1 K3x3S1D1 K3x3S1D2 "
      "K3x3S1D4 K3x3S1D8 K3x3S1D16 K3x1S1D1 K4x4S4D1 K5x5S2D1 K5x5S1D1 K5x1S1D1 K7x7S3D1 "
      "K7x7S2D1 K7x7S1D1 K7x1S1D1 K9x9S1D1 ";
  const std::string floatOnly = "K4x4S2D1 K5x5S3D1 K5x1S1D2 K5x1S1D4 K5x1S1D6 ";
  const auto names = [](const auto& kernels) {
    std::string all;
    for (const auto& kernel : kernels) all += nameOf(kernel.shape) + " ";
    return all;
  };
  EXPECT_EQ(names(fixedFloatKernels()), depthwise + both + floatOnly);
  EXPECT_EQ(names(fixedByteKernels()), depthwise + both);
}

TEST(FixedKernels, FloatsMatchTheFormula) {
  EXPECT_EQ(fixedFloatKernels().size(), 38U);
  for (const auto& kernel : fixedFloatKernels()) {
    for (const auto& [height, width] : kOutputSizes) {
      SCOPED_TRACE(nameOf(kernel.shape) + " at width " + std::to_string(width));
      auto problem = ConvProblem::ofFloats(layerOf(kernel.shape, 2, 5),
                                           inputFor(kernel.shape, 2, height, width));
      // A flag other than 1 leaves the biases unread.
      const std::vector<float> biases = problem.conv.bias;
      if (width == 8) problem.conv.bias = std::vector<float>();
      const ExactPlanes<float> in(problem.input, 4);
      ExactPlanes<float> out(problem.outputSize(), width == 13 ? 1 : 4, true);
      // clang-format off
      const QenN_ConvKnlArgs_FL args{
          in.elements.data(), in.dims.c, in.dims.h, in.dims.w, in.planeStride,
          out.elements.data(), out.dims.c, out.dims.h, out.dims.w, out.planeStride,
          problem.conv.weights.data(), biases.data(), problem.conv.bias.empty() ? 2 : 1};
      // clang-format on
      kernel.run(&args);
      problem.expectResult(out.array());
      // Behind each plane's last row, as far as its stride, lies the channel's bias.
      for (int c = 0; c < out.dims.c; ++c) {
        const float bias = problem.conv.bias.empty() ? 0.0F : biases[c];
        for (int i = out.dims.h * out.dims.w; i < out.planeStride; ++i) {
          ASSERT_EQ(out.elements[c * out.planeStride + i], bias) << "channel " << c << ", " << i;
        }
      }
    }
  }
}

// A wide row goes in tiles of several vectors, the last one moved left to end with the row's
// groups of four columns; a row of four columns in one short vector; the columns left over at the
// end of a row one by one. The order of a kernel's sums may depend on whether a column lies in a
// group or among those left over, but not on how wide the row is: every output of a wide call
// equals, to the bit, the same output of a call over just its own group, or just the columns left
// over. Two input channels and one, pairs of output channels and a lone one, pairs or passes of
// rows and the rows left over, all in buffers of exact size.
TEST(FixedKernels, FloatsSumAlikeAtEveryWidth) {
  constexpr int kInputs = 3, kOutputs = 7;
  int tested = 0;
  for (const auto& kernel : fixedFloatKernels()) {
    const FixedShape& shape = kernel.shape;
    if (isDepthwise(shape) || shape.rows != shape.columns || shape.rows == 1) continue;
    ++tested;
    const int s = shape.stride, span = effectiveKernel(shape.columns, shape.dilation);
    const int height = shape.rows == 9 ? 7 : 5;
    const int inHeight = (height - 1) * s + span;
    // The input columns of `count` output columns from column `first` on, as a call of their own.
    const auto call = [&](const std::vector<float>& input, int inWidth,
                          const std::vector<float>& weights, const std::vector<float>& bias,
                          int width) {
      std::vector<float> output(size_t(kOutputs) * height * width,
                                std::numeric_limits<float>::quiet_NaN());
      // clang-format off
      const QenN_ConvKnlArgs_FL args{
          input.data(), kInputs, inHeight, inWidth, inHeight * inWidth,
          output.data(), kOutputs, height, width, height * width,
          weights.data(), bias.data(), 1};
      // clang-format on
      kernel.run(&args);
      return output;
    };
    for (const int width : {51, 100}) {
      SCOPED_TRACE(nameOf(shape) + " at width " + std::to_string(width));
      const int inWidth = (width - 1) * s + span;
      const std::vector<float> input = randomValues(size_t(kInputs) * inHeight * inWidth, 4, 4);
      const std::vector<float> weights =
          randomValues(size_t(kOutputs) * kInputs * shape.rows * shape.columns, 1);
      const std::vector<float> bias = randomValues(kOutputs, 2);
      const std::vector<float> wide = call(input, inWidth, weights, bias, width);
      const int groups = width / 4 * 4;
      for (int first = 0; first < width; first += 4) {
        const int count = first < groups ? 4 : width - groups;
        const int partWidth = (count - 1) * s + span;
        std::vector<float> part(size_t(kInputs) * inHeight * partWidth);
        for (int row = 0; row < kInputs * inHeight; ++row) {
          std::copy_n(input.begin() + ptrdiff_t{row} * inWidth + first * s, partWidth,
                      part.begin() + ptrdiff_t{row} * partWidth);
        }
        const std::vector<float> narrow = call(part, partWidth, weights, bias, count);
        for (int oc = 0; oc < kOutputs; ++oc) {
          for (int y = 0; y < height; ++y) {
            for (int x = 0; x < count; ++x) {
              const float got = wide[(size_t(oc) * height + y) * width + first + x];
              const float alone = narrow[(size_t(oc) * height + y) * count + x];
              ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(alone))
                  << got << " for " << alone << " at channel " << oc << ", " << y << ", "
                  << first + x;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(tested, 17);
}

TEST(FixedKernels, BytesEqualTheFormula) {
  EXPECT_EQ(fixedByteKernels().size(), 33U);
  for (const auto& kernel : fixedByteKernels()) {
    for (const auto& [height, width] : kOutputSizes) {
      SCOPED_TRACE(nameOf(kernel.shape) + " at width " + std::to_string(width));
      auto problem = ConvProblem::ofBytes(layerOf(kernel.shape, 2, 3),
                                          inputFor(kernel.shape, 2, height, width), width % 2 == 1);
      writer::QuantizedFilters& filters = *problem.conv.quantized;
      // A zero point of -1 reads as 0xFFFF in 16 bits, and a tap w - 0xFFFF wraps to w + 1. The
      // biases take back the mean of the sums, which the taps move far from zero.
      if (width == 32) {
        const auto taps = static_cast<int32_t>(filters.weights.size() / filters.bias.size());
        for (int32_t& zeroPoint : filters.weightZeroPoints) zeroPoint = -1;
        for (int32_t& bias : filters.bias) bias -= taps * 128 * 129;
      }
      const std::vector<int32_t> biases = filters.bias;
      if (width == 8) filters.bias = std::vector<int32_t>();
      std::vector<int32_t> zeroPoints = filters.weightZeroPoints;
      for (int32_t& zeroPoint : zeroPoints) zeroPoint += 0x30000;  // only 16 bits count
      const ExactPlanes<uint8_t> in(problem.input, 8);
      ExactPlanes<uint8_t> out(problem.outputSize(), width == 13 ? 1 : 8, true);
      std::vector<int32_t> sums(
          isDepthwise(kernel.shape) ? 0 : kAccumulatorPlanes * out.planeStride, -1);
      // clang-format off
      const QenN_ConvKnlArgs_U8 args{
          in.elements.data(), in.dims.c, in.dims.h, in.dims.w, in.rowStride, in.planeStride,
          out.elements.data(), out.dims.c, out.dims.h, out.dims.w, out.rowStride, out.planeStride,
          filters.bias.empty() ? 2 : 1, filters.weights.data(), biases.data(),
          ConvProblem::kOutputZeroPoint, filters.multipliers.data(), filters.shifts.data(),
          zeroPoints.data(), sums.data(), filters.perChannel() ? 1 : 2};
      // clang-format on
      kernel.run(&args);
      problem.expectResult(out.array());
      // Rows are filled up to their stride with the output's zero point.
      for (int c = 0; c < out.dims.c; ++c) {
        for (int y = 0; y < out.dims.h; ++y) {
          for (int x = out.dims.w; x < out.rowStride; ++x) {
            ASSERT_EQ(out.elements[out.indexOf({0, c, y, x})], ConvProblem::kOutputZeroPoint)
                << "channel " << c << ", row " << y << ", column " << x;
          }
        }
      }
    }
  }
}

// Two batch items and two groups. The layer asks for a replicated border, which keeps it off the
// cached path, and which fixed-shape kernels ignore: they see zeros, or the input's zero point.
template <class Args>
void expectEachIsChosen(std::span<const FixedKernel<Args>> kernels) {
  constexpr bool kBytes = std::is_same_v<Args, QenN_ConvKnlArgs_U8>;
  int index = 0;
  for (const FixedKernel<Args>& kernel : kernels) {
    const FixedShape& shape = kernel.shape;
    SCOPED_TRACE(nameOf(shape));
    Convolution conv = layerOf(shape, 4, 10, 2);
    conv.pads = shape.singleColumnOnly() ? Pads{1, 0, 2, 0} : Pads{1, 2, 0, 1};
    conv.padType = QenN_PadType::kReplicate;
    conv.activation = static_cast<Activation>(++index % 4);
    Dims size = inputFor(shape, 4, 3, 9);
    size.n = 2;
    EXPECT_EQ(findFixedKernel(kernels, geometryOf(conv), isDepthwise(shape), size.w), &kernel);

    auto problem = kBytes ? ConvProblem::ofBytes(conv, size, index % 3 == 0)
                          : ConvProblem::ofFloats(conv, size);
    LiveNet net(problem.graph());
    ASSERT_EQ(net.run({&problem.input, 1}), Result::kOk);
    EXPECT_EQ(net.middleEnvClass(), mf_QenN_Conv_OpEnv::kClassId);
    problem.conv.padType = QenN_PadType::kConstant;
    problem.conv.padValue = kBytes ? ConvProblem::kInputZeroPoint : 0;
    problem.expectResult(net.outputs()[0]);
  }
}

TEST(FixedKernels, EachFloatKernelIsChosenForItsShape) { expectEachIsChosen(fixedFloatKernels()); }
TEST(FixedKernels, EachByteKernelIsChosenForItsShape) { expectEachIsChosen(fixedByteKernels()); }

TEST(FixedKernels, NearMissesGetNoKernel) {
  const auto find = [](const Convolution& conv, bool depthwise, int width) {
    return findFixedKernel(fixedFloatKernels(), geometryOf(conv), depthwise, width);
  };
  EXPECT_EQ(find({.kernel = {3, 3}, .stride = {1, 2}}, false, 9), nullptr);
  EXPECT_EQ(find({.kernel = {3, 3}, .dilation = {2, 1}}, false, 9), nullptr);
  EXPECT_EQ(find({.kernel = {9, 9}}, true, 9), nullptr);
  EXPECT_EQ(find({.kernel = {5, 1}, .dilation = {2, 1}}, false, 2), nullptr);
  EXPECT_EQ(find({.kernel = {5, 1}, .dilation = {2, 2}}, false, 1), nullptr);
  // One column in, three out.
  EXPECT_EQ(find({.kernel = {5, 1}, .dilation = {2, 1}, .pads = {0, 1, 0, 1}}, false, 1), nullptr);
}

}  // namespace
}  // namespace zephyl::nn::test
