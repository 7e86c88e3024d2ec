/*
 * Builds small convolution nets, runs them on the OpenCL backends and compares the results with a
 * reference, or checks the error that comes back. The parameterised suites take their backend from
 * GetParam(). Where a plain graph cannot express a case, the test writes the graph to a stored
 * model, edits the layer, its params or its environment there, and loads the edited model. The
 * unedited graph, or one changed to match, then supplies the expected values. The last test needs
 * no device: it checks the shape rule and the pads that the writer stores.
 */
#include "netwriter/ops/convolution.h"

#include "nn/gpu/opencl/tensor_memory.h"
#include "nn/ops/convolution/convolution_opencl.h"
#include "nn/window_ops/program_sweep.h"

namespace zephyl::nn::test {
namespace {

using writer::Convolution;

constexpr PadMode kSame = PadMode::kSame;

using OpenClConvolution = ProgramSweep;
INSTANTIATE_ON_BACKENDS(OpenClConvolution, onOpenCl());

TEST_P(OpenClConvolution, EveryProgramMatchesTheReference) {
  sweep("convolution.cl", [&](const SweptProgram& program) {
    const OclProgramWindow& w = program.window;
    Convolution conv = {.outputs = 7,
                        .kernel = {w.kernelH, w.kernelW},
                        .stride = {w.strideH, w.strideW},
                        .dilation = {w.dilationH, w.dilationW},
                        .padMode = kSame,
                        .activation = program.activation};
    // The height follows the stride so that the two axes can need different SAME pads. For a 3 x 3
    // kernel at stride 2 the input is 20 x 21: the rows need one pad in total, the columns two.
    Dims input = {2, 6, 18 + w.strideH, 21};
    if (program.nameHas("group")) {
      conv.groups = 3;
      // Inputs and outputs must both divide by the groups, which 7 outputs would not. Here each of
      // the three groups maps 2 channels to 3.
      conv.outputs = 9;
    } else if (program.nameHas("depthwise")) {
      conv.groups = conv.outputs = input.c;
      // SAME would compute pads from the size and ignore those that the program's window names.
      conv.padMode = PadMode::kExplicit;
      conv.pads = {w.padTop, w.padLeft, w.padBottom, w.padRight};
      input.h = 18 + w.strideH % 2;  // an even length meets the bottom pad of a stride of two
    }
    expectVariantsMatch<QenN_ConvOclEnv>(program, filterGraph(conv, input));
  });
}

TEST_P(OpenClConvolution, EveryActivationAndPadTypeSurvivesAReshape) {
  using enum QenN_PadType;
  const std::pair<Activation, QenN_PadType> kCases[] = {{Activation::kNone, kConstant},
                                                        {Activation::kRelu, kReflect},
                                                        {Activation::kRelu6, kReplicate},
                                                        {Activation::kPrelu, kConstant}};
  for (const auto& [activation, padType] : kCases) {
    // Four different pads expose swapped sides, and a pad value other than zero shows whether the
    // constant border is really filled with it. The output is 10 x 16 at first and 5 x 9 after the
    // reshape.
    const Convolution conv = {.outputs = 3,
                              .kernel = {3, 3},
                              .pads = {2, 3, 1, 2},
                              .padType = padType,
                              .padValue = 0.5F,
                              .activation = activation};
    expectMatches(filterGraph(conv, {2, 5, 9, 13}), {{1, 5, 4, 6}});
  }
}

TEST_P(OpenClConvolution, AKernelAsLargeAsTheInputGivesOneValuePerChannel) {
  const Convolution bare = {
      .outputs = 6, .kernel = {5, 7}, .groups = 6, .activation = Activation::kPrelu};
  expectMatches(filterGraph(bare, {2, 6, 5, 7}));
  expectMatches(filterGraph(Convolution{.outputs = 3, .groups = 3}, {2, 3, 1, 1}));
  // The pads count towards the input that the kernel has to cover: 1 + 3 + 2 rows and 0 + 5 + 1
  // columns make exactly 6 x 6.
  expectMatches(filterGraph(Convolution{.kernel = {6, 6}, .pads = {1, 0, 2, 1}}, {1, 1, 3, 5}));
  // A padded input one column wider than the kernel, and a depthwise kernel that pads by itself
  // where its window covers the padded input: both slide their window.
  expectMatches(
      filterGraph(Convolution{.outputs = 6, .kernel = {3, 3}, .groups = 6}, {2, 6, 3, 4}));
  expectMatches(
      filterGraph(Convolution{.outputs = 4, .kernel = {3, 3}, .groups = 4, .pads = {1, 1, 1, 1}},
                  {1, 4, 1, 1}));
  // Not depthwise: the plain program, whose weights keep their layout.
  expectMatches(filterGraph(Convolution{.outputs = 3, .kernel = {3, 3}}, {1, 2, 3, 3}));
}

TEST_P(OpenClConvolution, OnlyExplicitPadModesKeepTheStoredPads) {
  for (const PadMode mode : {PadMode::kValid, PadMode{3}}) {
    // Uneven pads make the two modes give different shapes: VALID drops them and yields 7 x 8,
    // while mode 3 keeps them and yields 8 x 11.
    const Convolution conv = {
        .outputs = 2, .kernel = {3, 3}, .padMode = mode, .pads = {1, 2, 0, 1}};
    expectMatches(filterGraph(conv, {1, 2, 9, 10}));
  }
  EXPECT_EQ(shapeResult(Convolution{.padMode = PadMode{4}}, {{1, 1, 4, 4}}), Result::kBadArgument);
}

// Rewrites a param as bytes, which stand for the same values if those are multiples of 1/16.
void quantise(writer::Model& model, QenN_Tensor& param, std::span<const float> values) {
  // A reader recovers a value as (byte - zeroPoint) * scale: 0.5 is stored as 108, and (108 - 100)
  // / 16 gives 0.5 again. Values must lie between -6.25 and 9.6875 to fit a byte.
  param.dataType = QenN_DataType::kUint8;
  param.scale = 1.0F / 16;
  param.zeroPoint = 100;
  // The storage field holds the param's offset raised by kOffsetBias, which has to come off before
  // it can index the block.
  std::byte* stored = &model.params[param.storage - kOffsetBias];
  for (const float value : values) *stored++ = static_cast<std::byte>(value * 16 + 100);
}

TEST_P(OpenClConvolution, QuantisedWeightsServeHalfNetsOnly) {
  for (const Convolution& shape : {Convolution{.outputs = 3, .kernel = {3, 3}},
                                   Convolution{.outputs = 2, .kernel = {5, 6}, .groups = 2}}) {
    Convolution conv = withRandomParams(shape, 2);
    // Rounding comes before the graph is built, so the reference computes with the very values
    // that the bytes can hold. For example, 0.3 becomes 5 / 16 = 0.3125.
    for (float& weight : conv.weights) weight = std::round(weight * 16) / 16;
    const writer::Graph graph = graphOf(conv, {{1, 2, 5, 6}});
    writer::Model model = write(graph, GetParam().target);
    quantise(model, storedOp<QenN_ConvLayer>(model).params[0], conv.weights);
    if (GetParam().target.dataType == QenN_DataType::kFloat16) {
      expectModelMatches(std::move(model), graph, GetParam().tolerance);
    } else {
      EXPECT_EQ(LiveNet(std::move(model)).created(), Result::kUnsupported);
    }
  }
}

TEST_P(OpenClConvolution, ShortParamListsAndASwitchedOffBiasReadNothingThatIsNotThere) {
  const Dims input = {1, 3, 5, 6};
  const Convolution biased = withRandomParams(Convolution{.outputs = 5}, input.c);
  Convolution unbiased = biased;
  unbiased.bias.clear();
  for (const uint32_t count : {3, 2, 1}) {
    for (const int biasTerm : {1, 0}) {
      writer::Model model = write(graphOf(biased, {input}), GetParam().target);
      QenN_ConvLayer& layer = storedOp<QenN_ConvLayer>(model).layer;
      layer.param.bias_term = biasTerm;
      // A list of one entry keeps that entry in first itself, while a longer list keeps there the
      // place where its entries lie. Lowering the count to 1 alone would therefore turn that place
      // into a param.
      if (count == 1) layer.base.params.first = storedNet(model).items(layer.base.params)[0];
      layer.base.params.count = count;
      // The bias counts only if the term is on and the list reaches it. With bias_term at 0 its
      // values are still stored, yet must not be added.
      const Convolution& expected = biasTerm != 0 && count > 1 ? biased : unbiased;
      expectModelMatches(std::move(model), graphOf(expected, {input}), GetParam().tolerance);
    }
  }
}

// Without a bias, the slopes of PReLU are the second param.
TEST_P(OpenClConvolution, PreluSlopesMoveUpWhereThereIsNoBias) {
  const Dims input = {1, 3, 5, 6};
  Convolution prelu =
      withRandomParams(Convolution{.outputs = 5, .activation = Activation::kPrelu}, input.c);
  writer::Model model = write(graphOf(prelu, {input}), GetParam().target);
  QenN_ConvLayer& layer = storedOp<QenN_ConvLayer>(model).layer;
  const auto params = storedNet(model).items(layer.base.params);
  ASSERT_EQ(params.size(), 3U);
  // The items are a view into the model, so this overwrites the bias's entry with that of the
  // slopes. Two entries remain, so first can stay as it is.
  params[1] = params[2];
  layer.base.params.count = 2;
  layer.param.bias_term = 0;
  prelu.bias.clear();
  expectModelMatches(std::move(model), graphOf(prelu, {input}), GetParam().tolerance);
}

TEST_P(OpenClConvolution, ParamsReachTheDeviceHoweverTheImageStoresThem) {
  const Convolution conv = withRandomParams(Convolution{.outputs = 2, .kernel = {3, 3}}, 1);
  const writer::Graph graph = graphOf(conv, {{1, 1, 5, 6}});
  const writer::Model written = write(graph, GetParam().target);

  writer::Model withoutSharing = written;
  storedNet(withoutSharing).workspaceSize = 8;
  expectModelMatches(std::move(withoutSharing), graph, GetParam().tolerance);

  writer::Model sharedForImages = written;
  storedNet(sharedForImages).sharedScratch = 1024;
  uint32_t offset = 0;
  for (QenN_Tensor& param : storedOp<QenN_ConvLayer>(sharedForImages).params) {
    // Gives each param its own offset: 256 for the first, 512 for the second.
    param.subBufferOffset = offset += 256;
  }
  expectModelMatches(std::move(sharedForImages), graph, GetParam().tolerance);

  // Kernels of 9 taps at a pitch of 12, which a view of the shared buffer would misread.
  writer::Model padded = written;
  QenN_Tensor& weights = storedOp<QenN_ConvLayer>(padded).params[0];
  weights.alignment[0] = 4;
  const int size = elementSize(weights.dataType);
  std::byte* stored = &padded.params[weights.storage - kOffsetBias];
  // The first kernel stays in elements 0 to 8, and the second moves from 9 to 17 up to 12 to 20.
  // The two ranges overlap, so the copy has to run from the back.
  std::copy_backward(stored + 9 * size, stored + 18 * size, stored + 21 * size);
  expectModelMatches(std::move(padded), graph, GetParam().tolerance);
}

// A stored image whose param block ends before the last param's elements do: refused where the
// param would be copied to the device.
TEST_P(OpenClConvolution, AParamPastTheEndOfItsBlockIsRefused) {
  const Convolution conv = withRandomParams(Convolution{.outputs = 4, .kernel = {3, 3}}, 4);
  writer::Model model = write(graphOf(conv, {{1, 4, 6, 6}}), GetParam().target);
  uint32_t last = 0;
  uint32_t bytes = 0;
  for (const QenN_Tensor& param : storedOp<QenN_ConvLayer>(model).params) {
    // Finds the param with the highest offset, whatever the order of the list, since that is the
    // one the end of the block cuts first.
    if (param.paramOffset().biased < last) continue;
    last = param.paramOffset().biased;
    bytes = static_cast<uint32_t>(param.dims.elements() * elementSize(param.dataType));
  }
  endParamsAfter(model, bytes);
  // The exact end must still pass, which pins the limit to the byte. The model is copied here
  // because it is shortened once more below.
  ASSERT_EQ(LiveNet(model).created(), Result::kOk);
  endParamsAfter(model, bytes - 1);
  EXPECT_EQ(LiveNet(model).created(), Result::kBadArgument);
}

using OpenClConvolutionErrors = OnBackend;
INSTANTIATE_ON_BACKENDS(OpenClConvolutionErrors,
                        Backends{openCl(kBufferFloat), openCl(kImageFloat)});

TEST_P(OpenClConvolutionErrors, AShapeWithoutAProgramCannotBeCreated) {
  const Dims input = {1, 2, 8, 8};
  // A 6 x 6 kernel works only where it covers the whole padded input, as in the test above. Here
  // it would have to slide over 3 x 3 positions.
  EXPECT_EQ(resultOf(filterGraph(Convolution{.kernel = {6, 6}}, input), GetParam()),
            Result::kUnavailable);
  const Convolution symmetric = {
      .kernel = {3, 3}, .padMode = kSame, .padType = QenN_PadType::kSymmetric};
  EXPECT_EQ(resultOf(filterGraph(symmetric, input), GetParam()), Result::kUnavailable);
  // Two groups already take the grouped programs: a dilation of 16 has only a plain one, a 1 x 4
  // stride only a grouped one.
  const Convolution dilated = {
      .outputs = 2, .kernel = {3, 3}, .dilation = {16, 16}, .groups = 2, .padMode = kSame};
  EXPECT_EQ(resultOf(filterGraph(dilated, {1, 4, 8, 8}), GetParam()), Result::kUnavailable);
  const Convolution strided = {.outputs = 2, .stride = {1, 4}, .groups = 2};
  EXPECT_EQ(resultOf(filterGraph(strided, {1, 4, 8, 8}), GetParam()), Result::kOk);
}

TEST_P(OpenClConvolutionErrors, ASizeThatNeedsOtherPadsCannotBePrepared) {
  // SAME at stride 2 depends on whether a length is even. For this kernel, 8, 6 and 4 rows or
  // columns all need pads of 0 and 1, but 7 rows need 1 and 1. The 2 x 2 kernel below needs none
  // at even lengths and one at 7.
  const Convolution direct = {
      .outputs = 2, .kernel = {3, 3}, .stride = {2, 2}, .groups = 2, .padMode = kSame};
  const Convolution unpadded = {.kernel = {2, 2}, .stride = {2, 2}, .padMode = kSame};
  for (const Convolution& conv : {direct, unpadded}) {
    const writer::Graph graph = filterGraph(conv, {1, 2, 8, 8});
    EXPECT_EQ(resultAtSize(graph, GetParam(), {1, 2, 6, 4}), Result::kOk);
    EXPECT_EQ(resultAtSize(graph, GetParam(), {1, 2, 7, 8}), Result::kBadArgument);
  }
}

TEST_P(OpenClConvolutionErrors, APaddedBlockMustExistAndBeLargeEnough) {
  const writer::Graph graph =
      filterGraph(Convolution{.kernel = {3, 3}, .padMode = kSame}, {1, 4, 8, 8});
  writer::Target unshared = GetParam().target;
  unshared.shareMemory = false;
  writer::Model written = write(graph, unshared);
  // The storage field of the output is one above the index of its block.
  const auto outputBlock =
      static_cast<int32_t>(storedOp<QenN_ConvLayer>(written).output().storage - 1);
  // The output's block is too small: it is planned for 1 x 8 x 8 values, while the padded input
  // takes 4 x 10 x 10. The other two entries name no block and an index out of range.
  for (const int32_t block : {outputBlock, kNoOclBlock, 1000}) {
    writer::Model model = written;
    storedEnv<QenN_ConvOclEnv>(model).pre_pad.block = block;
    EXPECT_EQ(LiveNet(std::move(model)).run(randomInputs(graph)), Result::kBadArgument);
  }
}

// The layer's shape rule on its own: SAME pads come from each axis's own kernel, stride and
// dilation, the odd pixel going below and to the right; VALID drops the stored pads, and the two
// explicit modes keep them.
TEST(ConvolutionShape, PadsAndOutputFollowEachAxisWindow) {
  // Under SAME an axis has ceil(input / stride) outputs and needs (outputs - 1) * stride + (kernel
  // - 1) * dilation + 1 - input pads in total, never below zero. 256 rows at stride 2 give 127 * 2
  // + 3 - 256 = 1, so 0 above and 1 below; 255 columns give 2, so 1 on each side. The 1 x 1 kernel
  // at stride 2 comes to -1 and gets none.
  const struct {
    Convolution conv;
    Dims input;
    Pads pads;  // top, left, bottom, right
    int outputH, outputW;
  } kCases[] = {
      {{.kernel = {3, 3}, .padMode = kSame}, {1, 1, 7, 9}, {1, 1, 1, 1}, 7, 9},
      {{.kernel = {3, 3}, .stride = {2, 2}, .padMode = kSame},
       {1, 1, 256, 255},
       {0, 1, 1, 1},
       128,
       128},
      {{.kernel = {3, 3}, .dilation = {2, 1}, .padMode = kSame}, {1, 1, 9, 9}, {2, 1, 2, 1}, 9, 9},
      {{.kernel = {3, 5}, .stride = {2, 1}, .padMode = kSame}, {1, 1, 5, 6}, {1, 2, 1, 2}, 3, 6},
      {{.kernel = {1, 1}, .stride = {2, 2}, .padMode = kSame}, {1, 1, 8, 8}, {0, 0, 0, 0}, 4, 4},
      {{.kernel = {3, 3}, .padMode = PadMode::kValid, .pads = {1, 1, 1, 1}},
       {1, 1, 12, 10},
       {0, 0, 0, 0},
       10,
       8},
      {{.kernel = {3, 3}, .padMode = PadMode{3}, .pads = {1, 2, 0, 1}},
       {1, 1, 6, 6},
       {1, 2, 0, 1},
       5,
       7},
  };
  for (const auto& c : kCases) {
    const writer::Graph graph = filterGraph(c.conv, c.input);
    EXPECT_EQ(graph.middle()[0].outputs[0].dims, (Dims{1, 1, c.outputH, c.outputW}));
    writer::Model model = write(graph, cpuFloat().target);
    // The stored layer must hold the pads that the rule settled on, not those it was given: the
    // VALID case goes in with ones and comes back with zeros.
    EXPECT_EQ(storedOp<QenN_ConvLayer>(model).layer.param.pads(), c.pads);
  }
  // The data, the weights and one more input at most.
  const Dims data = {1, 1, 4, 4};
  const Dims weights = {1, 1, 1, 1};
  EXPECT_EQ(shapeResult(Convolution{}, {data, weights, data}), Result::kOk);
  EXPECT_EQ(shapeResult(Convolution{}, {data, weights, data, data}), Result::kBadArgument);
}

}  // namespace
}  // namespace zephyl::nn::test
