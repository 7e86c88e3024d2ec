// The convolution layer and its two CPU OpEnvs, through whole nets.
#include <gtest/gtest.h>

#include <functional>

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
    conv.padValue = 200;
    expectNetResult(ConvProblem::ofBytes(conv, size), Cached::kClassId);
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
      {{.outputs = 4, .kernel = {3, 3}, .groups = 2}, {2, 2, 7, 9}},   // groups of one input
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
    ExactPlanes<float> out(floats.outputSize(), 1, true);
    const float* weights = floats.conv.weights.data();
    const float* biases = floats.conv.bias.data();
    EXPECT_EQ(conv.groups == 1 ? mf_QenN_Conv_C_FL(in.planes(), out.planes(), weights, biases,
                                                   geometry, 0.0F, nullptr, nullptr)
                               : mf_QenN_Conv_Full_Neon_FL(in.planes(), geometry, conv.groups,
                                                           weights, biases, out.planes()),
              Result::kOk);
    floats.expectResult(out.array());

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

  const auto general = [&](int width, const Pads& pads) {
    return mf_QenN_Conv_C_FL({ones.data(), 1, 1, 5, 5, 5}, {output, 1, 1, width, width, width},
                             ones.data(), nullptr, {1, 3, 1, 1, 1, 2, pads}, 0.0F, nullptr,
                             nullptr);
  };
  EXPECT_EQ(general(1, {}), Result::kOk);
  EXPECT_EQ(general(2, {}), Result::kBadArgument);
  EXPECT_EQ(general(1, {0, -1, 0, 1}), Result::kBadArgument);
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
      {fixed, false, negativePad, kBadArgument, "[ERROR] mf_QenN_Neon_MakeBorder_Run_FL"},
      {fixed, true, negativePad, kBadArgument, "[ERROR] mf_QenN_Conv_Quant_OpEnv_KnlSlide"},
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

}  // namespace
}  // namespace zephyl::nn::test
