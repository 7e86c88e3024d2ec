// The convolution layer and its two CPU OpEnvs, through whole nets.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "conv_problem.h"
#include "nn/cpukernels/conv/general.h"
#include "nn/cpukernels/conv/whole_input.h"
#include "nn/ops/convolution/convolution_cpu.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

using General = mf_QenN_Conv_OpEnv;
using Cached = QenN_ConvCachedEnv;

void expectNetResult(const ConvProblem& problem, ClassId envClass,
                     const writer::Target& target = {}) {
  LiveNet net(write(problem.graph(), target));
  ASSERT_EQ(net.run({&problem.input, 1}), Result::kOk);
  EXPECT_EQ(net.middleEnvClass(), envClass);
  problem.expectResult(net.outputs()[0]);
}

TEST(ConvolutionLayer, ResolvesPadsAndSize) {
  struct Case {
    Convolution conv;
    int side;
    Pads pads;
    int outputSide;
  };
  const Pads stored{1, 1, 2, 2};
  const Case cases[] = {
      {{.kernel = {3, 3}, .stride = {2, 2}, .padMode = PadMode::kSame}, 16, {0, 0, 1, 1}, 8},
      {{.kernel = {3, 3}, .stride = {2, 2}, .padMode = PadMode::kSame}, 15, {1, 1, 1, 1}, 8},
      {{.kernel = {3, 3}, .dilation = {2, 2}, .padMode = PadMode::kSame}, 7, {2, 2, 2, 2}, 7},
      {{.stride = {2, 2}, .padMode = PadMode::kSame, .pads = stored}, 8, {}, 4},
      {{.kernel = {3, 3}, .padMode = PadMode::kValid, .pads = stored}, 12, {}, 10},
      {{.kernel = {3, 3}, .padMode = PadMode::kExplicitToo, .pads = stored}, 12, stored, 13},
  };
  for (const Case& c : cases) {
    const auto problem = ConvProblem::ofFloats(c.conv, {1, 2, c.side, c.side});
    EXPECT_EQ(problem.outputSize(), (Dims{1, 1, c.outputSide, c.outputSide}));
    EXPECT_EQ(LiveNet(problem.graph()).middleLayer<QenN_ConvLayer>().param.pads(), c.pads);
  }
}

TEST(ConvolutionLayer, RejectsWhatCannotBeComputed) {
  const Dims input{1, 4, 5, 5};
  const Convolution bad[] = {
      {.stride = {0, 1}},
      {.dilation = {1, 0}},
      {.kernel = {3, 3}, .stride = {3, 3}, .dilation = {1, 3}},
      {.outputs = 3, .groups = 3},
      {.outputs = 3, .groups = 2},
      {.groups = 0},
      {.padMode = PadMode{4}},
  };
  for (const Convolution& conv : bad) EXPECT_EQ(shapeResult(conv, {input}), Result::kBadArgument);
  EXPECT_EQ(shapeResult(Convolution{}, {input, input, input, input}), Result::kBadArgument);
}

TEST(CachedConvolution, EveryKernelRunsInANet) {
  const Convolution layers[] = {
      {.outputs = 5, .kernel = {3, 3}, .groups = 5},
      {.outputs = 5, .kernel = {3, 3}, .stride = {2, 2}, .groups = 5},
      {.outputs = 7},
      {.outputs = 7, .kernel = {3, 3}},
      {.outputs = 7, .kernel = {3, 3}, .winograd = false},
      {.outputs = 7, .kernel = {3, 3}, .stride = {2, 2}},
  };
  const Dims size{2, 5, 11, 19};
  for (Convolution conv : layers) {
    conv.pads = {1, 0, 1, 2};
    conv.activation = Activation::kPrelu;  // which bytes ignore
    expectNetResult(ConvProblem::ofFloats(conv, size), Cached::kClassId);
    // Relu6 with sums well past 6: the forward hands the kernel its ceiling.
    conv.activation = Activation::kRelu6;
    ConvProblem large = ConvProblem::ofFloats(conv, size);
    for (double& value : large.input.values) value *= 20.0;
    expectNetResult(large, Cached::kClassId);
    conv.activation = Activation::kPrelu;
    conv.padValue = 200;
    expectNetResult(ConvProblem::ofBytes(conv, size), Cached::kClassId);
  }
}

// The depthwise rule counts the padded width on both sides: width 11 and pads of 1 round up to 16
// floats a row, 16 x 28 + 1024 = 1472 bytes, where the left pad alone would round to 12.
TEST(CachedConvolution, TheDepthwiseCacheCountsBothPads) {
  const Convolution depthwise{.outputs = 3, .kernel = {3, 3}, .groups = 3, .pads = {1, 1, 1, 1}};
  const auto problem = ConvProblem::ofFloats(depthwise, {1, 3, 5, 11});
  for (const int floats : {368, 367}) {
    SCOPED_TRACE(floats);
    writer::Model model = write(problem.graph(), {});
    const Op<QenN_ConvLayer> op = storedOp<QenN_ConvLayer>(model);
    QenN_Tensor& cache = op.net[Ref<QenN_Tensor>{op.net.sharedScratch}];
    ASSERT_GE(cache.dims.elements() * 4, 1472);
    cache.dataType = QenN_DataType::kFloat32;
    cache.dims = {1, 1, 1, floats, 1};
    cache.alignment = {1, 1, 1, 1, 1};
    testing::internal::CaptureStdout();
    LiveNet net(model);
    const Result result = net.run({&problem.input, 1});
    testing::internal::GetCapturedStdout();
    if (floats * 4 >= 1472) {
      ASSERT_EQ(result, Result::kOk);
      EXPECT_EQ(net.middleEnvClass(), Cached::kClassId);
      problem.expectResult(net.outputs()[0]);
    } else {
      EXPECT_EQ(result, Result::kUnsupported);
    }
  }
}

// A depthwise 3x3 net whose image makes the layer a 1x1 one of group 1: its cache was written for
// the depthwise window. However far its words round the cache's dims up, the 1x1 kernel needs
// more than the block that the cache is bound to, and the net refuses it before any kernel runs.
TEST(CachedConvolution, NeedsNoMoreCacheThanIsBound) {
  const Convolution depthwise{.outputs = 4, .kernel = {3, 3}, .groups = 4, .pads = {1, 1, 1, 1}};
  for (const bool bytes : {false, true}) {
    const auto problem = bytes ? ConvProblem::ofBytes(depthwise, {1, 4, 32, 32})
                               : ConvProblem::ofFloats(depthwise, {1, 4, 32, 32});
    for (const int heightWord : {1, 512}) {
      SCOPED_TRACE(testing::Message() << "bytes " << bytes << ", H word " << heightWord);
      writer::Model model = write(problem.graph(), {});
      const Op<QenN_ConvLayer> op = storedOp<QenN_ConvLayer>(model);
      QenN_ConvParam& param = op.layer.param;
      param.kernel_h = param.kernel_w = 1;
      param.group = 1;
      param.pad_top = param.pad_left = param.pad_bottom = param.pad_right = 0;
      op.params[0].layout = Layout::kPacked1x1;
      op.net[Ref<QenN_Tensor>{op.net.sharedScratch}].alignment[Dims::kH] = heightWord;

      testing::internal::CaptureStdout();
      LiveNet net(model);
      EXPECT_EQ(net.run({&problem.input, 1}), Result::kUnsupported);
      testing::internal::GetCapturedStdout();
      EXPECT_TRUE(net.outputsUntouched());
    }
  }
}

// The cache is the net's own block, bound at create. A cache tensor that no list holds is never
// bound, and the address stored in its record names memory of no one's: the kernels run without a
// cache rather than through it, and leave that memory as it was.
TEST(CachedConvolution, TakesNoStoredAddressAsTheCache) {
  const Convolution depthwise{.outputs = 4, .kernel = {3, 3}, .groups = 4, .pads = {1, 1, 1, 1}};
  for (const bool bytes : {false, true}) {
    SCOPED_TRACE(testing::Message() << "bytes " << bytes);
    const auto problem = bytes ? ConvProblem::ofBytes(depthwise, {1, 4, 32, 32})
                               : ConvProblem::ofFloats(depthwise, {1, 4, 32, 32});
    writer::Model model = write(problem.graph(), {});
    QenN_Net& stored = storedNet(model);
    const auto tensors = stored.items(stored.tensors);
    const auto cache =
        std::find(tensors.begin(), tensors.end(), Ref<QenN_Tensor>{stored.sharedScratch});
    ASSERT_NE(cache, tensors.end());
    std::iter_swap(cache, tensors.end() - 1);
    --stored.tensors.count;
    std::vector<uint32_t> foreign(4, 0xA5A5A5A5U);
    stored[Ref<QenN_Tensor>{stored.sharedScratch}].data = foreign.data();

    testing::internal::CaptureStdout();
    LiveNet net(model);
    EXPECT_EQ(net.run({&problem.input, 1}), Result::kUnsupported);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(net.outputsUntouched());
    EXPECT_EQ(foreign, std::vector<uint32_t>(4, 0xA5A5A5A5U));
  }
}

// An ungrouped layer adds its bias only for a bias term of exactly 1, a depthwise one for any
// term but 0.
TEST(CachedConvolution, OnlyABiasTermOfOneBiasesAnUngroupedLayer) {
  const Convolution layers[] = {
      {.outputs = 7},
      {.outputs = 7, .kernel = {3, 3}},
      {.outputs = 5, .kernel = {3, 3}, .groups = 5},
  };
  for (const Convolution& layer : layers) {
    SCOPED_TRACE(testing::Message()
                 << layer.kernel.h << "x" << layer.kernel.w << ", groups " << layer.groups);
    const auto problem = ConvProblem::ofFloats(layer, {1, 5, 6, 9});
    ConvProblem unbiased = problem;
    std::fill(unbiased.conv.bias.begin(), unbiased.conv.bias.end(), 0.0F);
    writer::Model model = write(problem.graph(), {});
    storedOp<QenN_ConvLayer>(model).layer.param.bias_term = 2;
    LiveNet net(model);
    ASSERT_EQ(net.run({&problem.input, 1}), Result::kOk);
    EXPECT_EQ(net.middleEnvClass(), Cached::kClassId);
    (layer.groups > 1 ? problem : unbiased).expectResult(net.outputs()[0]);
  }
}

// SAME pads appear when an even size gives way to an odd one, and the plan must allow for that.
TEST(Convolution, AChainOfLayersFollowsAReshape) {
  writer::Graph graph;
  writer::Value x = graph.input({1, 3, 24, 40});
  const Convolution layers[] = {
      {.outputs = 8, .kernel = {2, 2}, .stride = {2, 2}},
      {.outputs = 8, .kernel = {3, 3}, .activation = Activation::kRelu},
      {.outputs = 8, .kernel = {3, 3}, .stride = {2, 2}, .groups = 8},
      {.outputs = 3},
  };
  for (Convolution conv : layers) {
    conv.padMode = PadMode::kSame;
    x = graph.add(ConvProblem::ofFloats(conv, x.dims).conv, x);
  }
  graph.output(x);
  expectMatchesReference(
      graph, {.backends = onCpu(), .reshapeTo = {{1, 3, 21, 39}}, .toleranceFactor = 4});
}

// Old images take the scratch of kernels (44) or of the general routes (282) from the heap.
TEST(GeneralConvolution, EveryRouteInImagesOfEveryAge) {
  const std::pair<Convolution, Dims> routes[] = {
      {{.outputs = 6,
        .kernel = {4, 3},
        .stride = {2, 1},
        .dilation = {1, 2},
        .groups = 2,
        .pads = {1, 2, 0, 3}},
       {2, 4, 9, 71}},
      {{.outputs = 3, .kernel = {4, 4}, .groups = 3}, {2, 3, 7, 9}},
      {{.outputs = 3, .kernel = {9, 9}, .groups = 3}, {2, 3, 9, 9}},
      {{.outputs = 3, .kernel = {9, 9}, .groups = 3}, {2, 3, 10, 9}},  // taller than the kernel
      {{.outputs = 3, .kernel = {9, 9}, .groups = 3, .pads = {0, 1, 0, 0}},
       {2, 3, 9, 9}},                                                 // padded
      {{.outputs = 4, .kernel = {3, 3}, .groups = 2}, {2, 2, 7, 9}},  // groups of one input
      {{.outputs = 6, .kernel = {8, 11}, .groups = 2}, {2, 4, 8, 11}},
      {{.outputs = 3,
        .kernel = {5, 5},
        .pads = {2, 2, 2, 2},
        .padValue = ConvProblem::kInputZeroPoint},
       {2, 2, 7, 9}},
  };
  for (const uint32_t build : {44U, 282U, kEngineVersion.build}) {
    for (auto [conv, size] : routes) {
      SCOPED_TRACE(testing::Message()
                   << "build " << build << ", kernel " << conv.kernel.h << "x" << conv.kernel.w);
      conv.activation = Activation::kRelu6;
      expectNetResult(ConvProblem::ofBytes(conv, size, build == 282), General::kClassId,
                      {.build = build});
      conv.padValue = 0;
      expectNetResult(ConvProblem::ofFloats(conv, size), General::kClassId, {.build = build});
    }
  }
}

// Images older than a route's first planned build take its scratch from the heap, so a workspace
// with no room left fails only the images from that build on.
TEST(GeneralConvolution, ScratchComesFromTheWorkspaceFromItsBuildOn) {
  struct Case {
    Convolution conv;
    uint32_t firstBuild;
  };
  const Case cases[] = {
      {{.outputs = 4, .kernel = {5, 5}, .pads = {1, 1, 1, 1}}, 45},  // a fixed-shape kernel
      {{.outputs = 4, .kernel = {2, 3}}, 283},                       // the general routes
  };
  for (const Case& c : cases) {
    for (const bool bytes : {false, true}) {
      for (const uint32_t build : {c.firstBuild - 1, c.firstBuild}) {
        SCOPED_TRACE(testing::Message() << "kernel " << c.conv.kernel.h << "x" << c.conv.kernel.w
                                        << ", bytes " << bytes << ", build " << build);
        const Dims size{1, 2, 6, 7};
        const auto problem =
            bytes ? ConvProblem::ofBytes(c.conv, size) : ConvProblem::ofFloats(c.conv, size);
        LiveNet net(write(problem.graph(), {.build = build}));
        ASSERT_EQ(net.run({&problem.input, 1}), Result::kOk);
        ASSERT_EQ(net.middleEnvClass(), General::kClassId);
        const ConvOp op(*net.handle(), net.handle()->refTo(net.middleLayer<QenN_Layer>()));
        op.net[op.layer.base.env.as<General>()].scratch.biased = op.net.workspaceSize;

        testing::internal::CaptureStdout();
        const Result result = op.net[op.layer.base.env.as<General>()].forward(op);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, build < c.firstBuild ? Result::kOk : Result::kNoMemory);
      }
    }
  }
}

// Fixed-shape kernels and the general float route see a border of zeros, or of the input's zero
// point, whatever pad type and value the layer names.
TEST(GeneralConvolution, OnlyTheColumnMatrixFollowsThePadValue) {
  const Pads pads{0, 2, 1, 0};
  const std::pair<Convolution, bool> layers[] = {
      {{.outputs = 3, .kernel = {5, 5}, .pads = pads}, false},
      {{.outputs = 3, .kernel = {5, 5}, .pads = pads}, true},
      {{.outputs = 3, .kernel = {4, 3}, .pads = pads}, false},
  };
  for (auto [conv, bytes] : layers) {
    SCOPED_TRACE(testing::Message()
                 << "kernel " << conv.kernel.h << "x" << conv.kernel.w << ", bytes " << bytes);
    conv.padType = QenN_PadType::kSymmetric;
    conv.padValue = 5;
    const Dims size{1, 2, 6, 7};
    auto problem = bytes ? ConvProblem::ofBytes(conv, size) : ConvProblem::ofFloats(conv, size);
    LiveNet net(problem.graph());
    ASSERT_EQ(net.run({&problem.input, 1}), Result::kOk);
    EXPECT_EQ(net.middleEnvClass(), General::kClassId);
    problem.conv.padType = QenN_PadType::kConstant;
    problem.conv.padValue = bytes ? ConvProblem::kInputZeroPoint : 0;
    problem.expectResult(net.outputs()[0]);
  }
}

TEST(GeneralConvolution, TheColumnMatrixFollowsThePadType) {
  for (const uint32_t type : {0, 1, 2, 3}) {
    const Convolution conv{.outputs = 4,
                           .kernel = {4, 4},
                           .stride = {2, 2},
                           .pads = {2, 3, 3, 2},
                           .padType = QenN_PadType{type},
                           .padValue = 9};
    expectNetResult(ConvProblem::ofBytes(conv, {1, 3, 7, 9}), General::kClassId);
  }
}

TEST(GeneralConvolution, WeightsFromASecondInput) {
  for (const int side : {2, 3}) {  // planes of nine weights have gaps to close
    const Convolution conv{
        .outputs = 3, .kernel = {side, side}, .pads = {1, 1, 1, 1}, .bias = {1, 2, 3}};
    expectMatchesReference(graphOf(conv, {{2, 2, 5, 7}, {6, 1, side, side}}),
                           {.backends = onCpu()});
  }
  const Dims input{1, 2, 5, 7};
  EXPECT_EQ(resultOf(graphOf(Convolution{.outputs = 3}, {input, {3, 2, 1, 1}})),
            Result::kUnsupported);
  EXPECT_EQ(resultOf(graphOf(Convolution{.outputs = 3}, {input, {5, 1, 1, 1}})),
            Result::kBadArgument);
  EXPECT_EQ(resultOf(graphOf(Convolution{}, {input, input, input})), Result::kBadArgument);
}

// Outside a net, where no neighbouring tensor hides an overrun.
TEST(GeneralConvolution, RoutinesStayInsideExactBuffers) {
  const Dims size{1, 3, 9, 11};
  const Convolution sliding{.outputs = 2, .kernel = {4, 3}, .stride = {2, 3}, .pads = {1, 0, 2, 1}};
  const Convolution whole{.outputs = 3, .kernel = {size.h, size.w}, .groups = 3};
  for (const Convolution& conv : {sliding, whole}) {
    const ConvGeometry geometry = geometryOf(conv);
    const auto floats = ConvProblem::ofFloats(conv, size);
    const ExactPlanes<float> in(floats.input, 1);
    // The whole-input route gives each plane one sum and the rest of its stride the bias.
    ExactPlanes<float> out(floats.outputSize(), conv.groups == 1 ? 1 : 4, true);
    const float* weights = floats.conv.weights.data();
    const float* biases = floats.conv.bias.data();
    EXPECT_EQ(conv.groups == 1 ? mf_QenN_Conv_C_FL(in.planes(), out.planes(), weights, biases,
                                                   geometry, 0.0F, nullptr, nullptr)
                               : mf_QenN_Conv_Full_Neon_FL(in.planes(), geometry, conv.groups,
                                                           weights, biases, out.planes()),
              Result::kOk);
    floats.expectResult(out.array());
    for (int c = 0; c < out.dims.c; ++c) {
      for (int i = out.dims.h * out.dims.w; i < out.planeStride; ++i)
        EXPECT_EQ(out.elements[c * out.planeStride + i], biases[c]) << c << ", " << i;
    }

    const auto bytes = ConvProblem::ofBytes(conv, size, true);
    const writer::QuantizedFilters& filters = *bytes.conv.quantized;
    const ConvQuantization quantization{filters.bias.data(),
                                        filters.multipliers.data(),
                                        filters.shifts.data(),
                                        filters.weightZeroPoints.data(),
                                        true,
                                        ConvProblem::kOutputZeroPoint};
    const ExactPlanes<uint8_t> byteIn(bytes.input, 8);
    ExactPlanes<uint8_t> byteOut(bytes.outputSize(), 8, false);
    if (conv.groups == 1) {
      std::vector<uint8_t> columns(columnMatrixBytes(byteIn.planes(), geometry));
      EXPECT_EQ(mf_QenN_Conv_Im2col_U8(byteIn.planes(), geometry, conv.padType, 0, columns.data()),
                Result::kOk);
      EXPECT_EQ(mf_QenN_Conv_Gemm_U8(columns.data(), size.c * geometry.taps(), 1, 1,
                                     filters.weights.data(), quantization, byteOut.planes()),
                Result::kOk);
    } else {
      mf_QenN_Conv_Full_U8(byteIn.planes(), filters.weights.data(), quantization, byteOut.planes());
    }
    bytes.expectResult(byteOut.array());
  }
}

TEST(GeneralConvolution, RoutinesCheckTheirGeometry) {
  const std::vector<float> ones(90, 1.0F);
  const float biases[] = {0.5F, -1.0F};
  float output[2] = {};
  EXPECT_EQ(mf_QenN_ConvDw_Full_Neon_FL(ones.data(), 2, 5, 9, output, 5, 8, ones.data(), biases),
            Result::kBadArgument);
  EXPECT_EQ(mf_QenN_ConvDw_Full_Neon_FL(ones.data(), 2, 5, 9, output, 5, 9, ones.data(), biases),
            Result::kOk);
  EXPECT_EQ(output[0], 45.5F);
  EXPECT_EQ(output[1], 44.0F);

  const auto general = [&](int width, const Pads& pads, int height = 1) {
    return mf_QenN_Conv_C_FL({ones.data(), 1, 1, 5, 5, 5}, {output, 1, height, width, width, width},
                             ones.data(), nullptr, {1, 3, 1, 1, 1, 2, pads}, 0.0F, nullptr,
                             nullptr);
  };
  EXPECT_EQ(general(1, {}), Result::kOk);
  EXPECT_EQ(general(2, {}), Result::kBadArgument);
  EXPECT_EQ(general(1, {}, 2), Result::kBadArgument);
  EXPECT_EQ(general(1, {0, -1, 0, 1}), Result::kBadArgument);
}

// Every input channel adds its taps to two sums, the even ones to the running sum and the odd ones
// to a partial sum that joins it after the pairs; an unpaired last tap comes after that.
TEST(GeneralConvolution, TheGeneralFloatRouteKeepsItsOrderOfSums) {
  constexpr int kInputs = 2, kOutputs = 2, kHeight = 4, kWidth = 6;
  for (const auto& [kernelH, kernelW] : {std::pair{3, 3}, std::pair{2, 2}}) {
    SCOPED_TRACE(testing::Message() << kernelH << "x" << kernelW);
    const int taps = kernelH * kernelW;
    const int outHeight = kHeight - kernelH + 1, outWidth = kWidth - kernelW + 1;
    const std::vector<float> input = randomValues(kInputs * kHeight * kWidth, 4, 4.0F);
    const std::vector<float> weights = randomValues(kOutputs * kInputs * taps, 1);
    const std::vector<float> biases = randomValues(kOutputs, 2);
    std::vector<float> output(kOutputs * outHeight * outWidth);
    ASSERT_EQ(mf_QenN_Conv_C_FL(
                  {input.data(), kInputs, kHeight, kWidth, kWidth, kHeight * kWidth},
                  {output.data(), kOutputs, outHeight, outWidth, outWidth, outHeight * outWidth},
                  weights.data(), biases.data(), {kernelH, kernelW, 1, 1, 1, 1, {}}, 0.0F, nullptr,
                  nullptr),
              Result::kOk);
    for (int o = 0; o < kOutputs; ++o) {
      for (int y = 0; y < outHeight; ++y) {
        for (int x = 0; x < outWidth; ++x) {
          float sum = biases[o];
          for (int i = 0; i < kInputs; ++i) {
            const auto product = [&](int tap, float to) {
              const float sample =
                  input[(i * kHeight + y + tap / kernelW) * kWidth + x + tap % kernelW];
              return std::fma(sample, weights[(o * kInputs + i) * taps + tap], to);
            };
            float odd = 0.0F;
            int tap = 0;
            for (; tap + 1 < taps; tap += 2) {
              sum = product(tap, sum);
              odd = product(tap + 1, odd);
            }
            sum += odd;
            if (tap < taps) sum = product(tap, sum);
          }
          const float got = output[(o * outHeight + y) * outWidth + x];
          EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(sum))
              << got << " for " << sum << " at " << o << ", " << y << ", " << x;
        }
      }
    }
  }
}

// The column matrix sums in 64 bits: a bias near the top of 32 bits plus positive products
// saturates to 255 rather than wrapping to a negative sum.
TEST(GeneralConvolution, TheColumnMatrixSumsInSixtyFourBits) {
  const uint8_t columns[] = {255, 255};
  const uint8_t weights[] = {255};
  const int32_t bias = std::numeric_limits<int32_t>::max() - 100;
  const int32_t multiplier = 1, shift = 1, weightZeroPoint = 0;
  const ConvQuantization quantization{&bias, &multiplier, &shift, &weightZeroPoint, false, 0};
  uint8_t output[8] = {};
  ASSERT_EQ(mf_QenN_Conv_Gemm_U8(columns, 1, 1, 1, weights, quantization, {output, 1, 1, 2, 8, 8}),
            Result::kOk);
  EXPECT_EQ(output[0], 255);
  EXPECT_EQ(output[1], 255);
}

// Damage done to a net after its first run, when shape inference no longer looks.
TEST(Convolution, FailuresGiveTheirCodeAndMessage) {
  using Damage = std::function<void(const ConvOp&)>;
  const Convolution cached{.outputs = 4, .kernel = {3, 3}, .pads = {1, 1, 1, 1}};
  const Convolution fixed{.outputs = 4, .kernel = {5, 5}, .pads = {1, 1, 1, 1}};
  const Convolution general{.outputs = 4, .kernel = {2, 3}};
  // The smallest kernels that take the whole-input route, which needs no scratch, or just miss it.
  const Convolution whole{.outputs = 2, .kernel = {8, 8}, .groups = 2};
  const Convolution notWhole{.outputs = 4, .kernel = {8, 7}};
  const auto cacheOf = [](const ConvOp& op) -> QenN_Tensor& {
    return op.net[Ref<QenN_Tensor>{op.net.sharedScratch}];
  };
  const Damage scratchAtEnd = [](const ConvOp& op) {
    op.net[op.layer.base.env.as<General>()].scratch.biased = op.net.workspaceSize;
  };
  const Damage batch = [](const ConvOp& op) { op.output().dims.n = 0; };
  const Damage group = [](const ConvOp& op) { op.layer.param.group = 3; };
  const Damage negativePad = [](const ConvOp& op) { op.layer.param.pad_left = -1; };
  const Damage half = [](const ConvOp& op) { op.output().dataType = QenN_DataType::kFloat16; };
  const Damage activation = [](const ConvOp& op) { op.layer.param.activation = Activation{4}; };
  const char* const unsupported = "Unsupported Cached-optimizing Convolution.";

  struct Case {
    Convolution conv;
    bool bytes;
    Damage damage;
    Result result;
    const char* message;
    Dims size = {1, 2, 6, 7};
  };
  using enum Result;
  const Case cases[] = {
      {cached, false, scratchAtEnd, kNoMemory,
       "[ERROR] mf_QenN_Conv_Cached_Opt_FLOAT_OpEnv_KnlSlide"},
      {cached, true, scratchAtEnd, kNoMemory, "[ERROR] mf_QenN_Conv_Cached_Opt_U8_OpEnv_KnlSlide"},
      {cached, false, batch, kBadArgument, "The batch size"},
      {cached, true, batch, kBadArgument, ""},
      {cached, false, group, kBadArgument, "Group convolution error."},
      {cached, false, negativePad, kBadArgument, ""},
      {cached, false, half, kUnsupported, "Unsupported Data Type:20."},
      {cached, false, activation, kUnsupported, unsupported},
      {cached, false, [&](const ConvOp& op) { cacheOf(op).dims.w -= 8; }, kUnsupported,
       unsupported},
      // An alignment word below 1 counts as 1 rather than dividing by 0.
      {cached, false, [&](const ConvOp& op) { cacheOf(op).alignment[Dims::kW] = 0; }, kOk, ""},
      {cached, true, [](const ConvOp& op) { op.net.clear(NetFlag::kExtended); }, kUnsupported,
       unsupported},
      {cached, false, [&](const ConvOp& op) { cacheOf(op).useCount = 0; }, kUnsupported,
       unsupported},
      // Dims below their alignment words count as rounded up: W short by 8, aligned to the old W.
      {cached, false,
       [&](const ConvOp& op) {
         QenN_Tensor& cache = cacheOf(op);
         cache.alignment[Dims::kW] = cache.dims.w;
         cache.dims.w -= 8;
       },
       kOk, ""},
      // Only square kernels of equal strides have a cached kernel.
      {cached, false, [](const ConvOp& op) { op.layer.param.stride_w = 2; }, kUnsupported,
       unsupported},
      {cached, true, [](const ConvOp& op) { op.layer.param.kernel_w = 1; }, kUnsupported,
       unsupported},
      // What the cached path takes only as it is written: no slices, zero pads, no groups.
      {cached, false, [](const ConvOp& op) { op.layer.param.split_count = 2; }, kUnsupported,
       unsupported},
      {cached, true, [](const ConvOp& op) { op.layer.param.dilation_h = 2; }, kUnsupported,
       unsupported},
      {cached, false, [](const ConvOp& op) { op.layer.param.pad_type = QenN_PadType::kReflect; },
       kUnsupported, unsupported},
      {cached, false, [](const ConvOp& op) { op.layer.param.group = 2; }, kUnsupported,
       unsupported},
      {cached, false, [](const ConvOp& op) { op.layer.param.pad_value = 0.5F; }, kUnsupported,
       unsupported},
      {cached, true, [](const ConvOp& op) { op.layer.param.pad_value = 0.5F; }, kOk, ""},
      {cached, false, [](const ConvOp& op) { op.layer.param.activation = Activation{-1}; }, kOk,
       ""},
      {cached, true, [](const ConvOp& op) { op.params[0].layout = Layout::kWeights; }, kUnsupported,
       unsupported},
      {fixed, false, scratchAtEnd, kNoMemory, "Error: Fast Malloc!"},
      {fixed, true, scratchAtEnd, kNoMemory, "Fast Malloc Error!"},
      {fixed, false, batch, kBadArgument, "The batch size"},
      {fixed, false, group, kBadArgument, "Group convolution error."},
      {fixed, true, group, kBadArgument, "Group convolution error."},
      // A group count that divides the inputs but not the outputs, or the other way round.
      {fixed, false, [](const ConvOp& op) { op.layer.param.group = 4; }, kBadArgument,
       "Group convolution error."},
      {fixed, true,
       [](const ConvOp& op) {
         op.layer.param.group = 2;
         op.output().dims.c = 3;
       },
       kBadArgument, "Group convolution error."},
      {fixed, true, batch, kBadArgument, "[ERROR] mf_QenN_Conv_Quant_OpEnv_KnlSlide"},
      {fixed, false, negativePad, kBadArgument, "[ERROR] mf_QenN_Neon_MakeBorder_Run_FL"},
      {fixed, true, negativePad, kBadArgument, "[ERROR] mf_QenN_Conv_Quant_OpEnv_KnlSlide"},
      {fixed, false, [](const ConvOp& op) { op.layer.param.pad_right = -1; }, kBadArgument,
       "[ERROR] mf_QenN_Neon_MakeBorder_Run_FL"},
      {fixed, false, half, kUnsupported, "Error: Unsupported Data Type."},
      {fixed, false, activation, kBadArgument,
       "mf_QenN_Neon_Relu_For_NonReluOp_FL in convolution."},
      {fixed, false, [](const ConvOp& op) { op.output().data = nullptr; }, kRunFailed,
       "Error: In Ptr:"},
      {general, false, scratchAtEnd, kNoMemory, "Error: mf_QenN_Conv_C_FL in Conv."},
      {general, true, scratchAtEnd, kNoMemory, "[ERROR] Fail to Malloc"},
      {general, true, [](const ConvOp& op) { op.layer.param.split_count = 3; }, kBadArgument,
       "split count"},
      {general, true, [](const ConvOp& op) { op.layer.param.split_count = 2; }, kOk, ""},
      // A stored count of 0 divides nothing.
      {general, true, [](const ConvOp& op) { op.layer.param.split_count = 0; }, kBadArgument,
       "split count"},
      {general, true, [](const ConvOp& op) { op.layer.param.pad_type = QenN_PadType{4}; },
       kBadArgument, "the padding type (4)"},
      {whole, false, scratchAtEnd, kOk, "", {1, 2, 8, 8}},
      {whole, true, scratchAtEnd, kOk, "", {1, 2, 8, 8}},
      {notWhole, false, scratchAtEnd, kNoMemory, "Error: mf_QenN_Conv_C_FL in Conv.", {1, 2, 8, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    const auto problem =
        c.bytes ? ConvProblem::ofBytes(c.conv, c.size) : ConvProblem::ofFloats(c.conv, c.size);
    LiveNet net(problem.graph());
    ASSERT_EQ(net.run({&problem.input, 1}), kOk);
    const ConvOp op(*net.handle(), net.handle()->refTo(net.middleLayer<QenN_Layer>()));
    const bool isCached = net.middleEnvClass() == Cached::kClassId;
    c.damage(op);

    testing::internal::CaptureStdout();
    const Ref<QenN_OpEnv> env = op.layer.base.env;
    const Result result =
        isCached ? op.net[env.as<Cached>()].forward(op) : op.net[env.as<General>()].forward(op);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result);
    EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
  }
}

// Fixed-shape kernels, the float routes and ungrouped cached layers add the bias for a flag of 1
// only; the general 8-bit route and cached depthwise layers for any flag but 0. Per-channel
// parameters are read for a flag of 1 only.
TEST(Convolution, StoredFlagsOtherThanOne) {
  struct Case {
    Convolution conv;
    bool floatsBiased;
    bool bytesBiased;
  };
  const Pads pads{1, 1, 1, 1};
  const Case cases[] = {
      {{.outputs = 4, .kernel = {5, 5}, .pads = pads}, false, false},
      {{.outputs = 4, .kernel = {2, 3}}, false, true},
      {{.outputs = 2, .kernel = {3, 3}, .groups = 2, .pads = pads}, true, true},
      {{.outputs = 4, .kernel = {3, 3}, .pads = pads}, false, false},
  };
  for (const Case& c : cases) {
    for (const bool bytes : {false, true}) {
      SCOPED_TRACE(testing::Message() << "case " << &c - cases << ", bytes " << bytes);
      const Dims size{1, 2, 6, 7};
      auto problem =
          bytes ? ConvProblem::ofBytes(c.conv, size) : ConvProblem::ofFloats(c.conv, size);
      LiveNet net(problem.graph());
      ASSERT_EQ(net.run({&problem.input, 1}), Result::kOk);
      QenN_ConvParam& param = net.middleLayer<QenN_ConvLayer>().param;
      param.bias_term = 2;
      param.per_channel = 2;
      ASSERT_EQ(net.run({&problem.input, 1}), Result::kOk);
      if (!bytes && !c.floatsBiased) problem.conv.bias.clear();
      if (bytes && !c.bytesBiased) problem.conv.quantized->bias.clear();
      // Fixed-shape kernels see a border of the input's zero point.
      if (bytes && net.middleEnvClass() == mf_QenN_Conv_OpEnv::kClassId && pads == c.conv.pads)
        problem.conv.padValue = ConvProblem::kInputZeroPoint;
      problem.expectResult(net.outputs()[0]);
    }
  }
}

// A fused PReLU whose slopes param holds one value applies it to every channel.
TEST(Convolution, ASingleSlopeServesEveryChannel) {
  const Convolution layers[] = {
      {.outputs = 3, .kernel = {5, 5}, .pads = {1, 1, 1, 1}, .activation = Activation::kPrelu},
      {.outputs = 3, .kernel = {2, 3}, .activation = Activation::kPrelu},
  };
  for (const Convolution& conv : layers) {
    SCOPED_TRACE(testing::Message() << conv.kernel.h << "x" << conv.kernel.w);
    auto problem = ConvProblem::ofFloats(conv, {1, 2, 6, 7});
    LiveNet net(problem.graph());
    ASSERT_EQ(net.run({&problem.input, 1}), Result::kOk);
    const ConvOp op(*net.handle(), net.handle()->refTo(net.middleLayer<QenN_Layer>()));
    op.params[op.params.size() - 1].dims = {1, 1, 1, 1};
    ASSERT_EQ(net.run({&problem.input, 1}), Result::kOk);
    std::fill(problem.conv.slopes.begin(), problem.conv.slopes.end(), problem.conv.slopes[0]);
    problem.expectResult(net.outputs()[0]);
  }
}

// An 8-bit layer takes its weights from param 0 however many inputs it has, so their stored dims
// must count what its kernels read then too.
TEST(Convolution, ByteWeightsBesideASecondInputMustHoldTheWindow) {
  const Dims size{1, 2, 6, 7};
  // Fixed-shape kernels see a border of the input's zero point.
  const Convolution layers[] = {{.outputs = 4,
                                 .kernel = {5, 5},
                                 .pads = {1, 1, 1, 1},
                                 .padValue = ConvProblem::kInputZeroPoint},
                                {.outputs = 4, .kernel = {2, 3}}};
  for (const Convolution& conv : layers) {
    const auto problem = ConvProblem::ofBytes(conv, size);
    writer::Graph graph;
    const writer::Format in{.dataType = QenN_DataType::kUint8,
                            .zeroPoint = ConvProblem::kInputZeroPoint};
    const std::vector<writer::Value> inputs{graph.input(size, in), graph.input(size, in)};
    graph.output(
        graph.add(problem.conv, inputs,
                  {.dataType = QenN_DataType::kUint8, .zeroPoint = ConvProblem::kOutputZeroPoint}));
    for (const bool cut : {false, true}) {
      SCOPED_TRACE(testing::Message() << "kernel " << conv.kernel.h << "x" << conv.kernel.w
                                      << (cut ? ", weights cut" : ""));
      writer::Model model = write(graph, {});
      if (cut) storedOp<QenN_ConvLayer>(model).params[0].dims.n = 1;
      const Array arrays[] = {problem.input, problem.input};
      testing::internal::CaptureStdout();
      LiveNet net(model);
      const Result result = net.run(arrays);
      testing::internal::GetCapturedStdout();
      if (cut) {
        EXPECT_EQ(result, Result::kBadArgument);
        EXPECT_TRUE(net.outputsUntouched());
      } else {
        ASSERT_EQ(result, Result::kOk);
        EXPECT_EQ(net.middleEnvClass(), General::kClassId);
        problem.expectResult(net.outputs()[0]);
      }
    }
  }
}

// Stored params shorter than the forward reads them: a bias that is the only param beside weights
// from an input, per-channel multipliers or shifts, PReLU slopes. Each is refused before a kernel
// runs; a bias that a float flag other than 1 leaves unread may be short.
TEST(Convolution, ParamsShorterThanTheyAreReadAreRefused) {
  using Damage = std::function<void(const ConvOp&)>;
  const auto envOf = [](const ConvOp& op) -> General& {
    return op.net[op.layer.base.env.as<General>()];
  };
  const Dims size{1, 2, 6, 7};
  const Convolution fixed{.outputs = 4, .kernel = {5, 5}, .pads = {1, 1, 1, 1}};
  Convolution prelu = fixed;
  prelu.activation = Activation::kPrelu;
  auto perChannel = ConvProblem::ofBytes(fixed, size, true).graph();
  const struct {
    const char* name;
    writer::Graph graph;
    Damage damage;
    Result result;
  } cases[] = {
      {"bias beside weights from an input",
       graphOf(Convolution{.outputs = 3, .kernel = {2, 2}, .bias = {1, 2, 3}},
               {{1, 2, 5, 7}, {6, 1, 2, 2}}),
       [](const ConvOp& op) { op.params[0].dims.n = 2; }, Result::kBadArgument},
      {"multipliers", perChannel,
       [&](const ConvOp& op) { op.net[envOf(op).multipliers].dims.n = 3; }, Result::kBadArgument},
      {"shifts", perChannel, [&](const ConvOp& op) { op.net[envOf(op).shifts].dims.n = 3; },
       Result::kBadArgument},
      {"slopes", ConvProblem::ofFloats(prelu, size).graph(),
       [](const ConvOp& op) { op.params[op.params.size() - 1].dims.n = 2; }, Result::kBadArgument},
      {"unread bias", ConvProblem::ofFloats(fixed, size).graph(),
       [](const ConvOp& op) {
         op.layer.param.bias_term = 2;
         op.params[1].dims.n = 1;
       },
       Result::kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writer::Model model = write(c.graph, {});
    c.damage(storedOp<QenN_ConvLayer>(model));
    testing::internal::CaptureStdout();
    LiveNet net(model);
    const Result result = net.run(randomInputs(c.graph));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result);
    if (c.result != Result::kOk) {
      EXPECT_TRUE(net.outputsUntouched());
    }
  }
}

// SAME pads of a stride-1 window always add up to the window less one, however they split, and the
// plan sets that much aside: a workspace that ends with the planned region still holds the copy.
TEST(GeneralConvolution, ThePlannedScratchHoldsSamePads) {
  const Convolution conv{.outputs = 3, .kernel = {5, 3}, .padMode = PadMode::kSame};
  for (const bool bytes : {false, true}) {
    SCOPED_TRACE(testing::Message() << "bytes " << bytes);
    const Dims size{1, 2, 6, 7};
    const auto problem =
        bytes ? ConvProblem::ofBytes(conv, size) : ConvProblem::ofFloats(conv, size);
    LiveNet net(problem.graph());
    ASSERT_EQ(net.run({&problem.input, 1}), Result::kOk);
    const ConvOp op(*net.handle(), net.handle()->refTo(net.middleLayer<QenN_Layer>()));
    General& env = op.net[op.layer.base.env.as<General>()];
    const size_t planned = General::scratchBytes(op);
    // The workspace now ends where the planned region does.
    const uint32_t start = alignUp<uint32_t>(env.scratch.biased - kOffsetBias, 16);
    ASSERT_LE(start + planned, op.net.workspaceSize);
    op.net.workspaceSize = static_cast<uint32_t>(start + planned);
    testing::internal::CaptureStdout();
    const Result result = env.forward(op);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, Result::kOk);
    problem.expectResult(net.outputs()[0]);
  }
}

}  // namespace
}  // namespace zephyl::nn::test
