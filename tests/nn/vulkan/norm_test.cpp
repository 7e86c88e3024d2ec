#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <tuple>
#include <vector>

#include "netwriter/ops/norm.h"
#include "nn/ops/norm/group_norm_vulkan.h"
#include "nn/ops/norm/instance_norm.h"
#include "nn/ops/norm/instance_norm_vulkan.h"
#include "nn/ops/norm/reduction_vulkan.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "nn/support/vulkan_validation.h"
#include "nn/vulkan/quant_support.h"

namespace zephyl::nn::test {
namespace {

using writer::Reduction;

// Every type over every axis set that the shape rule takes, 4-D and 5-D, on two batch items of
// channels that do not fill a texel.
TEST(VulkanReduction, ReducesEveryAxisSetByEveryType) {
  using Axes = std::array<uint32_t, 5>;
  const struct {
    Dims input;
    std::vector<Axes> axes;
  } kShapes[] = {
      {{2, 6, 5, 7}, {{0, 1, 0, 0, 0}, {0, 0, 1, 1, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}}},
      {{2, 5, 4, 3, 3}, {{0, 1, 0, 0, 0}, {0, 0, 0, 1, 1}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},
      {{1, 3, 4, 5, 2}, {{0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}},  // two slices are deep already
  };
  using enum ReductionType;
  for (const auto& [input, axesList] : kShapes) {
    writer::Graph graph;
    const writer::Value value = graph.input(input);
    for (const ReductionType type : {kMean, kSum, kMax, kMin}) {
      for (const Axes& axes : axesList) graph.output(graph.add(Reduction{type, axes}, value));
    }
    expectMatchesReference(graph, {.backends = onVulkan()});
  }
  // In float, every value above 1e30 or every value below -1e30: the minimum and the maximum
  // start beyond every float, over the channels and over each plane.
  Backends floats;
  for (const Backend& backend : onVulkan()) {
    if (backend.target.dataType == QenN_DataType::kFloat32) floats.push_back(backend);
  }
  const Dims dims{1, 6, 3, 5};
  writer::Graph far;
  const writer::Value value = far.input(dims);
  for (const ReductionType type : {kMax, kMin}) {
    for (const Axes& axes : {Axes{0, 1, 0, 0, 0}, Axes{0, 0, 1, 1, 0}}) {
      far.output(far.add(Reduction{type, axes}, value));
    }
  }
  for (const double sign : {1.0, -1.0}) {
    Array input = randomArray(dims, 4);
    for (double& v : input.values) v = sign * (2e30 + 1e30 * v);
    expectMatchesReference(far, {.backends = floats, .inputs = {input}});
  }
}

// A stored local size is kept when all three words are set; else one is chosen for the output.
TEST(VulkanReduction, KeepsAStoredLocalSizeOrChoosesItsOwn) {
  const Dims dims{2, 6, 5, 7};
  const writer::Graph graph = graphOf(Reduction{}, {dims});
  for (const Backend& backend : onVulkan()) {
    expectStoredOrChosenLocal<QenN_ReductionVkEnv>(graph, backend, randomArray(dims, 3), [] {
      VulkanSize extent = vulkanExtentOf(Dims{2, 1, 5, 7});
      return VulkanChooseLocalSize(extent, vulkanLimits());
    });
  }
}

TEST(VulkanReduction, AnUnknownTypeIsRefused) {
  for (const Backend& backend : onVulkan()) {
    EXPECT_EQ(resultOf(graphOf(Reduction{.type = ReductionType{2}}, {{1, 3, 4, 4}}), backend),
              Result::kUnsupported);
  }
}

// Bytes have no reduction program.
TEST(VulkanReduction, BytesAreRefused) {
  for (Backend backend : onVulkan()) {
    backend.target.dataType = QenN_DataType::kUint8;
    EXPECT_EQ(resultOf(graphOf(Reduction{}, {{1, 3, 4, 4}}), backend), Result::kUnsupported);
  }
}

// Argmax along the rows and argmin along the channels, on values with many ties, which go to the
// first index; each refuses the other axis. Channels that fill their last texel and ones that do
// not.
TEST(VulkanArgExtremes, FindTheFirstExtreme) {
  const Dims dims{2, 6, 3, 9, 2};
  const auto withTies = [&](const writer::Graph& graph) {
    std::vector<Array> inputs = randomInputs(graph, 5);
    for (double& v : inputs[0].values) v = std::round(v * 2.0);
    return inputs;
  };
  for (const Dims& size : {dims, Dims{2, 8, 3, 5, 1}}) {
    const writer::Graph largest = graphOf(writer::Argmax{ArgAxis::kWidth}, {size});
    expectMatchesReference(largest, {.backends = onVulkan(), .inputs = withTies(largest)});
  }
  const writer::Graph smallest = graphOf(writer::Argmin{ArgAxis::kChannels}, {dims});
  expectMatchesReference(smallest, {.backends = onVulkan(), .inputs = withTies(smallest)});
  const writer::Graph fullTexels = graphOf(writer::Argmin{ArgAxis::kChannels}, {{2, 8, 3, 5, 1}});
  expectMatchesReference(fullTexels, {.backends = onVulkan(), .inputs = withTies(fullTexels)});
  // Every channel above zero: the empty lanes of the last texel must not take part.
  std::vector<Array> positive = withTies(smallest);
  for (double& v : positive[0].values) v = std::abs(v) + 1.0;
  expectMatchesReference(smallest, {.backends = onVulkan(), .inputs = positive});
  for (const Backend& backend : onVulkan()) {
    EXPECT_EQ(resultOf(graphOf(writer::Argmax{ArgAxis::kChannels}, {dims}), backend),
              Result::kUnsupported);
    EXPECT_EQ(resultOf(graphOf(writer::Argmin{ArgAxis::kWidth}, {dims}), backend),
              Result::kUnsupported);
  }
}

// With and without weight and bias, each activation, two batch items of channels that do not fill
// a texel, planes larger than the reducing work-group, then a smaller input.
TEST(VulkanInstanceNorm, NormalisesEachChannelOfEachItem) {
  using writer::InstanceNorm;
  writer::Graph graph;
  const writer::Value input = graph.input({2, 5, 13, 11});
  const std::vector<float> weight = randomValues(5, 2, 2.0F);
  const std::vector<float> bias = randomValues(5, 3, 1.0F);
  for (const Activation activation : kActivations) {
    graph.output(graph.add(InstanceNorm{.eps = 1e-3F,
                                        .weight = weight,
                                        .bias = bias,
                                        .activation = activation,
                                        .slopes = randomValues(5, 4)},
                           input));
  }
  graph.output(graph.add(InstanceNorm{}, input));
  // One param, serving as weight and bias.
  graph.output(graph.add(InstanceNorm{.weight = weight, .oneParam = true}, input));
  expectMatchesReference(graph, {.backends = onVulkan(), .reshapeTo = {{1, 5, 2, 3}}});

  // A plane of 3 x 7, narrower than the reducing work-group's rows would be.
  writer::Graph small;
  small.output(small.add(InstanceNorm{.weight = weight,
                                      .bias = bias,
                                      .activation = Activation::kPrelu,
                                      .slopes = randomValues(5, 4)},
                         small.input({2, 5, 3, 7})));
  expectMatchesReference(small, {.backends = onVulkan()});

  // Whole volumes have no statistics pass, and a stored list without the params that the affine
  // flag names would be read past: both are refused.
  const writer::Graph affine =
      graphOf(InstanceNorm{.weight = weight, .bias = bias}, {{1, 5, 3, 7}});
  for (const Backend& backend : onVulkan()) {
    SCOPED_TRACE(backend.name);
    EXPECT_EQ(resultOf(graphOf(InstanceNorm{}, {{1, 5, 3, 7, 2}}), backend), Result::kBadArgument);
    backend.select();
    writer::Model model = write(affine, backend.target);
    storedOp<QenN_InstanceNormLayer>(model).layer.base.params.count = 0;
    LiveNet net(model);
    EXPECT_EQ(net.run(randomInputs(affine)), Result::kBadArgument);
    EXPECT_TRUE(net.outputsUntouched());
  }
}

// The statistics pass takes rows of up to 16 invocations and as many rows as the device allows;
// the normalisation asks for 32 x 32 x ceil(C / 8) within the device's limits.
TEST(VulkanNormalisations, ChooseTheirWorkGroups) {
  using writer::InstanceNorm;
  // Each with the width of the statistics pass's rows.
  const struct {
    Dims dims;
    uint32_t width;
  } cases[] = {{{1, 16, 40, 40}, 16}, {{1, 3, 200, 8}, 8}};
  // The choice and the checks are the same in every memory mode and precision.
  if (onVulkan().empty()) return;
  for (const Backend& backend : {onVulkan().front()}) {
    for (const auto& [dims, width] : cases) {
      const writer::Graph graph = graphOf(InstanceNorm{}, {dims});
      LiveNet net(graph, backend);
      ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
      const QenN_InstanceNormVkEnv& env = net.middleEnv<QenN_InstanceNormVkEnv>();
      const uint32_t rows =
          std::min(static_cast<uint32_t>(dims.h), vulkanLimits().invocations / width);
      EXPECT_EQ(env.reduceLocal, (VulkanSize{width, rows, 1})) << dims.h << " x " << dims.w;
      const auto fours = static_cast<uint32_t>((dims.c + 7) / 8);
      EXPECT_EQ(env.mainLocal, VulkanLimitLocalSize({32, 32, fours}, vulkanLimits()));
    }
    // Group norm: 8 x 8 x 1 for the group passes, each over ceil(G / 4) slices of every item.
    const writer::Graph grouped = graphOf(writer::GroupNorm{.groups = 5}, {{2, 20, 3, 5}});
    LiveNet net(grouped, backend);
    ASSERT_EQ(net.run(randomInputs(grouped)), Result::kOk);
    const QenN_GroupNormVkEnv& env = net.middleEnv<QenN_GroupNormVkEnv>();
    const VulkanSize perTexel = VulkanLimitLocalSize({32, 32, 3}, vulkanLimits());
    EXPECT_EQ(env.locals, (std::array<VulkanSize, 4>{{{8, 8, 1}, perTexel, {8, 8, 1}, perTexel}}));
    EXPECT_EQ(env.extents[0], (VulkanSize{1, 1, 4}));
    EXPECT_EQ(env.extents[2], (VulkanSize{1, 1, 4}));

    // An image that stores the work-groups of every pass keeps each of them.
    const std::array<VulkanSize, 4> kept = {{{4, 4, 1}, {2, 2, 1}, {4, 2, 1}, {1, 2, 1}}};
    writer::Model model = write(grouped, backend.target);
    QenN_GroupNormVkEnv& stored = storedEnv<QenN_GroupNormVkEnv>(model);
    stored.stored.fill(1);
    stored.locals = kept;
    stored.extents = env.extents;
    LiveNet keeping(model);
    ASSERT_EQ(keeping.run(randomInputs(grouped)), Result::kOk);
    const QenN_GroupNormVkEnv& keptEnv = keeping.middleEnv<QenN_GroupNormVkEnv>();
    for (int pass = 0; pass < 4; ++pass) {
      EXPECT_EQ(keptEnv.locals[pass], kept[pass]) << pass;
      EXPECT_EQ(keptEnv.pipelines[pass].get()->local, kept[pass]) << pass;
    }
  }
}

// Prelu takes its slopes from the last param, after a weight and a bias: with one param serving
// as both, two params hold no slopes. A missing param would be read as zeros. Nor is an unknown
// activation run.
TEST(VulkanNormalisations, RefuseWhatTheyCannotCompute) {
  using writer::GroupNorm;
  using writer::InstanceNorm;
  const std::vector<float> values = randomValues(8, 2);
  const InstanceNorm plain{
      .weight = values, .activation = Activation::kPrelu, .slopes = values, .oneParam = true};
  const GroupNorm grouped{.groups = 2,
                          .weight = values,
                          .activation = Activation::kPrelu,
                          .slopes = values,
                          .oneParam = true};
  // An activation code that the shaders do not know.
  struct OtherPlain : InstanceNorm {
    void describe(writer::Node& node) const {
      InstanceNorm::describe(node);
      node.layer<QenN_InstanceNormLayer>().activation = static_cast<Activation>(5);
    }
  };
  struct OtherGrouped : GroupNorm {
    void describe(writer::Node& node) const {
      GroupNorm::describe(node);
      node.layer<QenN_GroupNormLayer>().activation = static_cast<Activation>(5);
    }
  };
  // A param word other than 4 names no params: the layer normalises plainly, params or not.
  struct OtherParamWord : GroupNorm {
    void describe(writer::Node& node) const {
      GroupNorm::describe(node);
      node.layer<QenN_GroupNormLayer>().affine = 1;
    }
  };
  // The choice and the checks are the same in every memory mode and precision.
  if (onVulkan().empty()) return;
  for (const Backend& backend : {onVulkan().front()}) {
    const Dims dims{1, 8, 3, 3};
    const std::vector<Array> inputs = {randomArray(dims, 9)};
    LiveNet odd(graphOf(OtherParamWord{{.groups = 2}}, {dims}), backend);
    ASSERT_EQ(odd.run(inputs), Result::kOk);
    expectClose(odd.outputs()[0], evaluate(graphOf(GroupNorm{.groups = 2}, {dims}), inputs)[0],
                backend.tolerance);
    EXPECT_EQ(resultOf(graphOf(plain, {{1, 8, 3, 3}}), backend), Result::kBadArgument);
    EXPECT_EQ(resultOf(graphOf(grouped, {{1, 8, 3, 3}}), backend), Result::kBadArgument);
    EXPECT_EQ(resultOf(graphOf(OtherPlain{}, {{1, 8, 3, 3}}), backend), Result::kUnsupported);
    EXPECT_EQ(resultOf(graphOf(OtherGrouped{{.groups = 2}}, {{1, 8, 3, 3}}), backend),
              Result::kUnsupported);
    // Nor are the statistics of volumes.
    EXPECT_EQ(resultOf(graphOf(GroupNorm{.groups = 2}, {{1, 8, 3, 3, 2}}), backend),
              Result::kBadArgument);
  }
}

// Each of up to four channels by its own mean and scale, and the inverse, on two batch items, then
// at a smaller size; a plain channel of mean 0 and scale 1 passes unchanged.
TEST(VulkanNormalize, MapsEachChannelAndItsInverse) {
  using writer::Normalize;
  using writer::Unnormalize;
  // Channels that fill their texel, on two batch items.
  for (const Dims& dims : {Dims{2, 3, 5, 7}, Dims{2, 4, 3, 6}}) {
    writer::Graph graph;
    const writer::Value input = graph.input(dims);
    const std::array<float, 4> mean = {0.0F, -1.0F, 0.5F, 2.0F};
    const std::array<float, 4> scale = {1.0F, 2.0F, 0.25F, -3.0F};
    graph.output(graph.add(Normalize{mean, scale}, input));
    graph.output(graph.add(Unnormalize{mean, scale}, input));
    SCOPED_TRACE(testing::Message() << dims.c << " channels");
    expectMatchesReference(graph, {.backends = onVulkan(), .reshapeTo = {{1, dims.c, 2, 3}}});
  }
}

// A damaged image's words run or refuse the net: what runs matches the reference, with every
// output and statistic written; what is refused gives 2 and leaves the outputs as they were filled.
template <class Env>
void expectDamaged(const writer::Graph& graph, const Backend& backend,
                   const std::function<void(Env&)>& damage, Result expected) {
  if (backend.select != nullptr) backend.select();
  writer::Model model = write(graph, backend.target);
  damage(storedEnv<Env>(model));
  if (expected == Result::kOk) {
    expectModelMatches(model, graph, backend.tolerance);
    return;
  }
  LiveNet net(model);
  EXPECT_EQ(net.run(randomInputs(graph)), expected);
  EXPECT_TRUE(net.outputsUntouched());
}

// An image may keep the extent and local size of each pass. A kept extent short of the tensors
// (the words stored as 1 x 1 x 1) still reaches every output and every statistic; a statistics
// pass whose work-groups would be more than one slice deep is refused.
TEST(VulkanNormalisations, StoredDispatchSizesReachEveryValue) {
  const VulkanSize kOne = {1, 1, 1};
  const struct {
    bool reduce;  // the statistics' words are kept
    bool main;    // the normalisation's words are kept
    VulkanSize reduceLocal;
    Result result;
  } kCases[] = {
      {true, false, {4, 4, 1}, Result::kOk},
      {false, true, {4, 4, 1}, Result::kOk},
      {true, true, {16, 2, 1}, Result::kOk},
      {true, false, {4, 4, 2}, Result::kBadArgument},
  };
  using writer::InstanceNorm;
  using writer::InstanceNormMad;
  const Dims dims{2, 3, 9, 11};
  const writer::Graph plain =
      graphOf(InstanceNorm{.weight = randomValues(3, 2, 2.0F), .bias = randomValues(3, 3)}, {dims});
  const writer::Graph mad =
      graphOf(InstanceNormMad{.weight = randomValues(3, 2), .bias = randomValues(3, 3)},
              {dims, dims, dims});
  const writer::Graph grouped =
      graphOf(writer::GroupNorm{.groups = 2, .weight = randomValues(8, 2)}, {{2, 8, 5, 7}});
  for (const Backend& backend : onVulkan()) {
    for (const auto& [reduce, main, reduceLocal, result] : kCases) {
      SCOPED_TRACE(::testing::Message()
                   << backend.name << ": kept " << reduce << main << ", " << reduceLocal.x << " x "
                   << reduceLocal.y << " x " << reduceLocal.z);
      expectDamaged<QenN_InstanceNormVkEnv>(
          plain, backend,
          [&](QenN_InstanceNormVkEnv& env) {
            env.reduceStored = reduce ? 1 : 0;
            env.mainStored = main ? 1 : 0;
            env.reduceExtent = env.mainExtent = kOne;
            env.reduceLocal = reduceLocal;
            env.mainLocal = {8, 8, 1};
          },
          result);
      expectDamaged<QenN_InstanceNormMadVkEnv>(
          mad, backend,
          [&](QenN_InstanceNormMadVkEnv& env) {
            env.reduceStored = reduce ? 1 : 0;
            env.madStored = main ? 1 : 0;
            env.reduceExtent = env.madExtent = kOne;
            env.reduceLocal = reduceLocal;
            env.madLocal = {8, 8, 1};
          },
          result);
      expectDamaged<QenN_GroupNormVkEnv>(
          grouped, backend,
          [&](QenN_GroupNormVkEnv& env) {
            for (const int pass : {0, 2}) {
              env.stored[pass] = reduce ? 1 : 0;
              env.locals[pass] = reduceLocal;
            }
            for (const int pass : {1, 3}) {
              env.stored[pass] = main ? 1 : 0;
              env.locals[pass] = {8, 8, 1};
            }
            env.extents.fill(kOne);
          },
          result);
    }
    // Each group pass is checked on its own: a deep work-group kept for either one alone.
    for (const int pass : {0, 2}) {
      SCOPED_TRACE(::testing::Message() << backend.name << ": group pass " << pass);
      expectDamaged<QenN_GroupNormVkEnv>(
          grouped, backend,
          [&](QenN_GroupNormVkEnv& env) {
            env.stored[pass] = 1;
            env.locals[pass] = {4, 4, 2};
          },
          Result::kBadArgument);
    }
  }
  EXPECT_EQ(vulkanValidationLog(), "");
}

// Groups of four and of eight channels, with and without weight and bias, each activation, on two
// batch items, then a smaller input in the same blocks.
TEST(VulkanGroupNorm, NormalisesEachGroupOfEachItem) {
  using writer::GroupNorm;
  writer::Graph graph;
  const writer::Value input = graph.input({2, 24, 7, 9});
  const std::vector<float> weight = randomValues(24, 2, 2.0F);
  const std::vector<float> bias = randomValues(24, 3, 1.0F);
  for (const Activation activation : kActivations) {
    graph.output(graph.add(GroupNorm{.groups = 6,
                                     .eps = 1e-3F,
                                     .weight = weight,
                                     .bias = bias,
                                     .activation = activation,
                                     .slopes = randomValues(24, 4)},
                           input));
  }
  graph.output(graph.add(GroupNorm{.groups = 3}, input));
  graph.output(graph.add(GroupNorm{.groups = 1, .weight = weight, .bias = bias}, input));
  // One param, serving as weight and bias.
  graph.output(graph.add(GroupNorm{.groups = 2, .weight = weight, .oneParam = true}, input));
  expectMatchesReference(graph, {.backends = onVulkan(), .reshapeTo = {{1, 24, 3, 5}}});
}

// The weights, biases and slopes go to the device at init for its channels: a reshape to more
// channels, within the planned memory, is refused by each form, with and without prelu; one to
// fewer channels, or to fewer rows, still matches.
TEST(VulkanNormalisations, RefuseMoreChannelsThanInitSentParamsFor) {
  using writer::GroupNorm;
  using writer::InstanceNorm;
  using writer::InstanceNormMad;
  struct Case {
    writer::Graph graph;
    Dims more;   // refused
    Dims sound;  // matches the reference
    const char* what;
  };
  std::vector<Case> cases;
  for (const Activation activation : {Activation::kNone, Activation::kPrelu}) {
    const bool prelu = activation == Activation::kPrelu;
    const std::vector<float> weight = randomValues(8, 2, 2.0F);
    const std::vector<float> bias = randomValues(8, 3);
    const std::vector<float> slopes = prelu ? randomValues(8, 4) : std::vector<float>{};
    const auto first = [](const std::vector<float>& values, size_t count) {
      return std::vector<float>(values.begin(), values.begin() + std::min(count, values.size()));
    };
    const InstanceNorm norm{.weight = first(weight, 5),
                            .bias = first(bias, 5),
                            .activation = activation,
                            .slopes = first(slopes, 5)};
    const InstanceNormMad mad{.weight = first(weight, 5),
                              .bias = first(bias, 5),
                              .activation = activation,
                              .slopes = first(slopes, 5)};
    const GroupNorm grouped{
        .groups = 2, .weight = weight, .bias = bias, .activation = activation, .slopes = slopes};
    const Dims five{2, 5, 4, 3};
    cases.push_back({graphOf(norm, {five}), {1, 8, 4, 3}, {1, 3, 2, 3}, "instance norm"});
    cases.push_back({graphOf(mad, {five, five, five}), {1, 8, 4, 3}, {1, 3, 2, 3}, "mad"});
    cases.push_back({graphOf(grouped, {{2, 8, 4, 3}}), {1, 16, 4, 3}, {1, 8, 2, 3}, "groups"});
  }
  for (const Backend& backend : onVulkan()) {
    for (const Case& test : cases) {
      SCOPED_TRACE(::testing::Message() << backend.name << ", " << test.what);
      const size_t count = test.graph.inputs().size();
      LiveNet net(test.graph, backend);
      ASSERT_EQ(net.run(randomInputs(test.graph)), Result::kOk);
      std::vector<Array> inputs;
      for (size_t i = 0; i < count; ++i) inputs.push_back(randomArray(test.more, 7 + i));
      EXPECT_EQ(net.run(inputs), Result::kBadArgument);
      expectMatchesReference(
          test.graph, {.backends = {backend}, .reshapeTo = std::vector<Dims>(count, test.sound)});
    }
  }
  EXPECT_EQ(vulkanValidationLog(), "");
}

// Groups of other than a multiple of four channels would split a texel: 3.
TEST(VulkanGroupNorm, RefusesGroupsThatSplitATexel) {
  for (const Backend& backend : onVulkan()) {
    EXPECT_EQ(resultOf(graphOf(writer::GroupNorm{.groups = 16}, {{1, 32, 4, 4}}), backend),
              Result::kUnavailable);
    EXPECT_EQ(resultOf(graphOf(writer::GroupNorm{.groups = 8}, {{1, 32, 4, 4}}), backend),
              Result::kOk);
  }
}

// Each activation, with and without weight and bias, on two batch items; modes other than 0 have
// no arithmetic and are refused.
TEST(VulkanInstanceNormMad, MultipliesAndAddsAfterNormalising) {
  using writer::InstanceNormMad;
  writer::Graph graph;
  const Dims dims{2, 5, 9, 10};
  const writer::Value x = graph.input(dims);
  const writer::Value a = graph.input(dims);
  const writer::Value b = graph.input(dims);
  for (const Activation activation : kActivations) {
    graph.output(graph.add(InstanceNormMad{.weight = randomValues(5, 2),
                                           .bias = randomValues(5, 3),
                                           .activation = activation,
                                           .slopes = randomValues(5, 4)},
                           {x, a, b}));
  }
  graph.output(graph.add(InstanceNormMad{}, {x, a, b}));
  // One param, serving as weight and bias.
  graph.output(
      graph.add(InstanceNormMad{.weight = randomValues(5, 6, 2.0F), .oneParam = true}, {x, a, b}));
  expectMatchesReference(graph, {.backends = onVulkan()});

  struct OtherMode : InstanceNormMad {
    void describe(writer::Node& node) const {
      InstanceNormMad::describe(node);
      node.layer<QenN_InstanceNormMadLayer>().mode = 1;
    }
  };
  // Prelu takes its slopes from the third param, which one param leaves out.
  const InstanceNormMad noSlopes{
      .weight = {1, 2}, .activation = Activation::kPrelu, .slopes = {1, 2}, .oneParam = true};
  for (const Backend& backend : onVulkan()) {
    EXPECT_EQ(resultOf(graphOf(OtherMode{}, {{1, 2, 3, 3}, {1, 2, 3, 3}, {1, 2, 3, 3}}), backend),
              Result::kUnsupported);
    EXPECT_EQ(resultOf(graphOf(noSlopes, {{1, 2, 3, 3}, {1, 2, 3, 3}, {1, 2, 3, 3}}), backend),
              Result::kBadArgument);
  }
  // A multiplier or addend smaller than the data would be read past its end, and the
  // statistics of volumes are not computed: the checks are the same in every mode and precision.
  if (onVulkan().empty()) return;
  const Backend backend = onVulkan().front();
  for (const int which : {1, 2}) {
    std::vector<Dims> sizes(3, Dims{2, 4, 3, 3});
    sizes[which] = {1, 4, 3, 3};
    EXPECT_EQ(resultOf(graphOf(InstanceNormMad{.weight = {1, 2, 3, 4}}, sizes), backend),
              Result::kBadArgument)
        << which;
  }
  const std::vector<Dims> volumes(3, Dims{1, 4, 3, 3, 2});
  EXPECT_EQ(resultOf(graphOf(InstanceNormMad{.weight = {1, 2, 3, 4}}, volumes), backend),
            Result::kBadArgument);
}

}  // namespace
}  // namespace zephyl::nn::test
