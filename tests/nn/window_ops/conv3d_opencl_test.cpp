#include <gmock/gmock.h>

#include "netwriter/ops/conv3d.h"
#include "netwriter/ops/pooling3d.h"
#include "nn/gpu/opencl/tensor_memory.h"
#include "nn/ops/volume/conv3d_opencl.h"
#include "nn/ops/volume/pooling3d_opencl.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

using writer::Conv3D;

// The four windows that have a program, in both memory modes and precisions, with constant and
// reflecting pads, some wider than the data.
TEST(Conv3DOpenCl, RunsEveryProgram) {
  const struct {
    Extent3 kernel, stride, dilation;
    Pads3 pads;
  } kWindows[] = {
      {{1, 1, 1}, {2, 2, 2}, {1, 1, 1}, {{0, 1}, {1, 0}, {2, 2}}},
      {{3, 3, 3}, {1, 1, 1}, {1, 1, 1}, {{1, 1}, {1, 1}, {1, 1}}},
      {{3, 3, 3}, {1, 1, 1}, {2, 2, 2}, {{2, 2}, {0, 3}, {2, 1}}},
      {{3, 3, 3}, {2, 2, 2}, {1, 1, 1}, {{4, 1}, {1, 1}, {0, 2}}},
  };
  const Dims input = {2, 5, 7, 9, 3};  // N, C, H, W, D
  uint32_t seed = 1;
  for (const auto& [kernel, stride, dilation, pads] : kWindows) {
    for (const QenN_PadType type : {QenN_PadType::kConstant, QenN_PadType::kReflect}) {
      for (const Activation activation : kActivations) {
        SCOPED_TRACE(testing::Message() << "kernel " << kernel.d << ", stride " << stride.d
                                        << ", dilation " << dilation.d << ", pad type "
                                        << toInt(type) << ", activation " << toInt(activation));
        const int outputs = 6;
        const Conv3D conv{
            .outputs = outputs,
            .kernel = kernel,
            .stride = stride,
            .dilation = dilation,
            .pads = pads,
            .padType = type,
            .padValue = 0.25F,
            .activation = activation,
            .weights = randomValues(static_cast<size_t>(outputs * 5 * kernel.volume()), ++seed),
            .bias = activation == Activation::kRelu ? std::vector<float>{}
                                                    : randomValues(outputs, seed + 1),
            .slopes = randomValues(outputs, seed + 2)};
        // A smaller input after the first run keeps the planned intermediate.
        expectMatchesReference(graphOf(conv, {input}),
                               {.backends = onOpenCl(), .reshapeTo = {{1, 5, 6, 7, 3}}});
      }
    }
  }
}

// Channel groups, and prelu without a bias: the slopes must not be read as the bias.
TEST(Conv3DOpenCl, GroupsAndAMissingBias) {
  const Dims input = {2, 6, 5, 7, 3};  // N, C, H, W, D
  for (const int groups : {2, 6}) {
    SCOPED_TRACE(testing::Message() << groups << " groups");
    const Conv3D conv{.outputs = 6,
                      .groups = groups,
                      .pads = {{1, 1}, {1, 1}, {1, 1}},
                      .activation = Activation::kPrelu,
                      .weights = randomValues(static_cast<size_t>(6 * (6 / groups) * 27), 11),
                      .slopes = randomValues(6, 12)};
    expectMatchesReference(graphOf(conv, {input}), {.backends = onOpenCl()});
  }
}

// The padded intermediate keeps the extent it was planned with: an input whose padded copy
// would not fit is refused, not written past the block. A copy as wide or as high as the planned
// aligned extent fits; one element more does not.
TEST(Conv3DOpenCl, RefusesAPaddedCopyLargerThanPlanned) {
  if (onOpenCl().empty()) GTEST_SKIP() << "no OpenCL driver";
  const Conv3D conv{.pads = {{1, 1}, {1, 1}, {1, 1}}, .weights = std::vector<float>(2 * 27, 0.5F)};
  const Dims dims = {1, 2, 9, 10, 3};  // padded W 12, H 11, both aligned to 12
  const Array input = randomArray(dims, 1);
  const Array smaller = randomArray({1, 2, 6, 6, 3}, 2);  // padded W and H 8
  for (const size_t axis : {0U, 1U}) {
    for (const int planned : {8, 7}) {
      LiveNet net(graphOf(conv, {dims}), onOpenCl().front());
      ASSERT_EQ(net.run({&input, 1}), Result::kOk);
      // As if the plan had been made for a smaller input; a reshape prepares the layer again.
      net.middleEnv<QenN_Conv3dOclEnv>().pre_pad.tensor.alignment[axis] = planned;
      EXPECT_EQ(net.run({&smaller, 1}), planned == 8 ? Result::kOk : Result::kBadArgument)
          << "axis " << axis << ", planned " << planned;
    }
  }
  // Deeper than planned: padded D 5 holds the slices of an input 3 deep, not of one 4 deep.
  for (const int depth : {3, 4}) {
    LiveNet net(graphOf(conv, {dims}), onOpenCl().front());
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    const Array deeper = randomArray({1, 2, 6, 6, depth}, 3);
    EXPECT_EQ(net.run({&deeper, 1}), depth == 3 ? Result::kOk : Result::kBadArgument)
        << "depth " << depth;
  }
}

// The params' stored dims size their device objects: weights, a bias or slopes shorter than the
// kernel reads at the present shape are refused rather than read past.
TEST(Conv3DOpenCl, RefusesParamsShorterThanTheKernelReads) {
  if (onOpenCl().empty()) GTEST_SKIP() << "no OpenCL driver";
  const Backend backend = onOpenCl().front();
  const HeldRuntime runtime(backend);
  const Dims input = {1, 4, 5, 6, 3};  // N, C, H, W, D
  const Conv3D conv{.outputs = 6,
                    .groups = 2,
                    .pads = {{1, 1}, {1, 1}, {1, 1}},
                    .activation = Activation::kPrelu,
                    .weights = randomValues(6 * 2 * 27, 21),
                    .bias = randomValues(6, 22),
                    .slopes = randomValues(6, 23)};
  const writer::Graph graph = graphOf(conv, {input});
  const std::vector<Array> inputs = randomInputs(graph);
  const writer::Model written = write(graph, backend.target);
  for (const int shortened : {-1, 0, 1, 2}) {
    SCOPED_TRACE(shortened);
    writer::Model model = written;
    if (shortened >= 0) --storedOp<QenN_Layer>(model).params[shortened].dims.n;
    EXPECT_EQ(LiveNet(std::move(model)).run(inputs),
              shortened < 0 ? Result::kOk : Result::kBadArgument);
  }
}

// Stored words that the kernel would misread: a group that divides no channel count, pads with no
// pre-padding to apply them, and prelu without slopes, which the zeros must not stand in for.
TEST(Conv3DOpenCl, RefusesStoredWordsThatNoStepServes) {
  if (onOpenCl().empty()) GTEST_SKIP() << "no OpenCL driver";
  const Backend backend = onOpenCl().front();
  const HeldRuntime runtime(backend);
  const Dims input = {1, 6, 5, 6, 3};  // N, C, H, W, D
  const auto layer = [](Activation activation, bool bias) {
    return Conv3D{.outputs = 6,
                  .groups = 2,
                  .pads = {{1, 1}, {1, 1}, {1, 1}},
                  .activation = activation,
                  .weights = randomValues(6 * 3 * 27, 31),
                  .bias = bias ? randomValues(6, 32) : std::vector<float>{},
                  .slopes = randomValues(6, 33)};
  };
  const writer::Graph graph = graphOf(layer(Activation::kRelu, true), {input});
  const std::vector<Array> inputs = randomInputs(graph);
  const auto resultFor = [&](const writer::Graph& written, auto change) {
    writer::Model model = write(written, backend.target);
    change(storedOp<QenN_Conv3DLayer>(model).layer, storedEnv<QenN_Conv3dOclEnv>(model));
    return LiveNet(std::move(model)).run(inputs);
  };
  using Env = QenN_Conv3dOclEnv;
  EXPECT_EQ(resultFor(graph, [](QenN_Conv3DLayer&, Env&) {}), Result::kOk);
  for (const int group : {0, 4, -2}) {
    EXPECT_EQ(resultFor(graph, [&](QenN_Conv3DLayer& conv, Env&) { conv.group = group; }),
              Result::kBadArgument)
        << "group " << group;
  }
  // A group that divides the inputs but not the outputs: the last outputs would take inputs past
  // the last one. The weights of a single group hold all that it would read.
  const writer::Graph nine = graphOf(Conv3D{.outputs = 9,
                                            .pads = {{1, 1}, {1, 1}, {1, 1}},
                                            .weights = randomValues(9 * 6 * 27, 34),
                                            .bias = randomValues(9, 35)},
                                     {input});
  EXPECT_EQ(resultFor(nine, [](QenN_Conv3DLayer&, Env&) {}), Result::kOk);
  EXPECT_EQ(resultFor(nine, [](QenN_Conv3DLayer& conv, Env&) { conv.group = 2; }),
            Result::kBadArgument);
  EXPECT_EQ(resultFor(graph, [](QenN_Conv3DLayer&, Env& env) { env.pre_pad.enabled = 0; }),
            Result::kBadArgument);
  for (const bool bias : {false, true}) {
    EXPECT_EQ(
        resultFor(graphOf(layer(Activation::kNone, bias), {input}),
                  [](QenN_Conv3DLayer&, Env& env) { env.activation.code = Activation::kPrelu; }),
        Result::kBadArgument)
        << (bias ? "with" : "without") << " a bias";
  }
}

// Programs that do not exist: the Winograd form, an unlisted window and mirror padding.
TEST(Conv3DOpenCl, RefusesWhatHasNoProgram) {
  if (onOpenCl().empty()) GTEST_SKIP() << "no OpenCL driver";
  const Backend backend = onOpenCl().front();
  const auto resultFor = [&](const Conv3D& conv) {
    testing::internal::CaptureStdout();
    const Result result = resultOf(graphOf(conv, {{1, 2, 5, 5, 5}}), backend);
    testing::internal::GetCapturedStdout();
    return result;
  };
  const std::vector<float> weights(2 * 27, 0.5F);
  EXPECT_EQ(resultFor({.weights = weights, .openClWinograd = true}), Result::kUnavailable);
  EXPECT_EQ(resultFor({.kernel = {3, 3, 1}, .weights = std::vector<float>(18, 0.5F)}),
            Result::kUnavailable);
  // Mirror padding, and a pad type that names no border at all.
  for (const QenN_PadType type : {QenN_PadType::kSymmetric, QenN_PadType{4}}) {
    EXPECT_EQ(resultFor({.pads = {{1, 1}, {1, 1}, {1, 1}}, .padType = type, .weights = weights}),
              Result::kUnavailable)
        << toInt(type);
  }
  EXPECT_EQ(resultFor({.weights = weights}), Result::kOk);
}

// Global pooling reduces the whole volume; windowed layers have no program, and a global layer
// whose pads give it more than one output per channel is refused.
TEST(Pooling3DOpenCl, PoolsWholeVolumes) {
  using writer::Pooling3D;
  for (const uint32_t type : {QenN_Pooling3DLayer::kMax, QenN_Pooling3DLayer::kAverage}) {
    for (const Dims& input : {Dims{2, 5, 7, 9, 3}, Dims{1, 16, 8, 8, 4}}) {
      expectMatchesReference(graphOf(Pooling3D{.type = type, .global = true}, {input}),
                             {.backends = onOpenCl()});
    }
  }
  if (onOpenCl().empty()) return;
  const Backend backend = onOpenCl().front();
  const auto resultFor = [&](const Pooling3D& pooling) {
    testing::internal::CaptureStdout();
    const Result result = resultOf(graphOf(pooling, {{1, 2, 5, 5, 3}}), backend);
    testing::internal::GetCapturedStdout();
    return result;
  };
  EXPECT_EQ(resultFor({.kernel = {2, 2, 2}, .stride = {2, 2, 2}}), Result::kUnavailable);
  EXPECT_EQ(resultFor({.type = 2, .global = true}), Result::kBadArgument);
  EXPECT_EQ(resultFor({.pads = {{1, 1}, {0, 0}, {0, 0}}, .global = true}), Result::kBadArgument);
  // One group a volume, from its rows of whole quads: 7 x 12 values take 16 items.
  const writer::Graph volume =
      graphOf(Pooling3D{.type = QenN_Pooling3DLayer::kAverage, .global = true}, {{2, 5, 7, 9, 3}});
  LiveNet net(volume, backend);
  ASSERT_EQ(net.run(randomInputs(volume)), Result::kOk);
  EXPECT_EQ(net.middleEnv<QenN_Pooling3DOclEnv>().main_kernel.slot.localSize,
            (std::array<uint32_t, 3>{16, 1, 1}));
}

}  // namespace
}  // namespace zephyl::nn::test
