// A small segmenter that has every operator of the built-in networks in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "netwriter/ops/convolution.h"
#include "netwriter/ops/deconvolution.h"
#include "netwriter/ops/elementwise.h"
#include "netwriter/ops/pooling.h"
#include "netwriter/ops/resample.h"
#include "netwriter/ops/shape.h"
#include "netwriter/ops/softmax.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using namespace writer;

constexpr Dims kImage{2, 3, 10, 14};
constexpr Dims kGuide{2, 2, 10, 14};
const std::vector<Dims> kSmaller = {{1, 3, 6, 10}, {1, 2, 6, 10}};

// Output 0, the classes, needs the image alone; output 1, the detail, also needs the guide.
class Segmenter {
 public:
  Segmenter() {
    const Value image = graph.input(kImage);
    const Value guide = graph.input(kGuide);
    const Value scaled = graph.add(Scale{values(3, 2.0F), values(3, 0.5F)}, image);
    const Value stem = convolve(scaled, 6, 3, Activation::kRelu);

    const Value pooled = graph.add(Pooling{PoolType::kAverage, {2, 2, 2, 2}}, stem);
    const Value shuffled = graph.add(ShuffleChannel{2}, pooled);
    const Value depthwise = convolve(shuffled, 6, 3, Activation::kRelu6, 6);
    const Value gate = graph.add(Pooling{.type = PoolType::kAverage, .global = true}, depthwise);
    const Value gated = graph.add(Eltwise{EltwiseOperation::kProduct}, {depthwise, gate});
    const Value deep =
        graph.add(Eltwise{.activation = Activation::kRelu}, {gated, pooled, depthwise});

    const Value resized = graph.add(ResizeBilinear{.halfPixel = true}, deep);
    const Value logits = convolve(graph.add(Concat{}, {resized, stem}), 3, 1, Activation::kNone);
    graph.output(graph.add(Softmax{Dims::kW}, graph.add(Permute{}, logits)));

    const Value upsampled = graph.add(Deconvolution{.outputs = 2,
                                                    .kernel = {2, 2},
                                                    .stride = {2, 2},
                                                    .weights = values(2 * 6 * 4, 0.5F),
                                                    .bias = values(2, 0.2F)},
                                      deep);
    graph.output(graph.add(
        Eltwise{},
        {graph.add(DepthToSpace{}, convolve(deep, 8, 3, Activation::kPrelu)), guide, upsampled}));
  }

  Graph graph;

 private:
  std::vector<float> values(int count, float amplitude) {
    return randomValues(count, ++seed_, amplitude);
  }

  Value convolve(const Value& input, int outputs, int side, Activation activation, int groups = 1) {
    const int taps = input.dims.c / groups * side * side;
    return graph.add(
        Convolution{.outputs = outputs,
                    .kernel = {side, side},
                    .groups = groups,
                    .padMode = PadMode::kSame,
                    .activation = activation,
                    .weights = values(outputs * taps, 2.0F / std::sqrt(static_cast<float>(taps))),
                    .bias = values(outputs, 0.2F),
                    .slopes = values(outputs, 0.5F)},
        input);
  }

  uint32_t seed_ = 0;
};

TEST(BranchingNet, AgreesWithTheReferenceOnTheCpu) {
  expectMatchesReference(Segmenter().graph, {.backends = onCpu(), .reshapeTo = kSmaller});
}

TEST(BranchingNet, AgreesWithTheReferenceOnOpenCl) {
  expectMatchesReference(Segmenter().graph, {.backends = onOpenCl(), .reshapeTo = kSmaller});
}

uint32_t slotsInUse(QenN_Net& net) {
  uint32_t highest = 0;
  for (const Ref<QenN_Tensor> tensor : net.items(net.tensors))
    highest = std::max(highest, net[tensor].storage);
  return highest;
}

TEST(BranchingNet, SharingMemoryChangesNoBit) {
  for (const Backend& backend : everywhere()) {
    SCOPED_TRACE(backend.name);
    const Graph graph = Segmenter().graph;
    Backend apart = backend;
    apart.target.shareMemory = false;
    LiveNet shared(graph, backend);
    LiveNet unshared(graph, apart);
    ASSERT_EQ(shared.run(randomInputs(graph)), Result::kOk);
    ASSERT_EQ(unshared.run(randomInputs(graph)), Result::kOk);
    for (const size_t i : {0, 1})
      EXPECT_EQ(shared.outputs()[i].values, unshared.outputs()[i].values);
    EXPECT_LT(2 * slotsInUse(*shared.handle()), slotsInUse(*unshared.handle()));
  }
}

class PartialRun : public testing::Test {
 protected:
  void SetUp() override {
    if (onOpenCl().empty()) GTEST_SKIP();
    net_.emplace(graph_, onOpenCl().front());
  }

  Result choose(const std::vector<uint32_t>& inputs, const std::vector<uint32_t>& outputs) {
    return Kivo_Net_SetPartialRun(net_->handle(), inputs.data(), inputs.size(), outputs.data(),
                                  outputs.size());
  }

  // An output that is not computed keeps the NaN that its buffer was filled with.
  void expectComputed(std::array<bool, 2> computed) {
    const std::vector<Array> inputs = randomInputs(graph_);
    ASSERT_EQ(net_->run(inputs), Result::kOk);
    for (const size_t i : {0, 1}) {
      if (computed[i]) expectClose(net_->outputs()[i], evaluate(graph_, inputs)[i], 1e-4);
      EXPECT_EQ(std::isnan(net_->outputs()[i].values[0]), !computed[i]) << i;
    }
  }

  const Graph graph_ = Segmenter().graph;
  std::optional<LiveNet> net_;
};

TEST_F(PartialRun, ComputesTheChosenBranchAlone) {
  ASSERT_EQ(choose({0}, {0}), Result::kOk);
  EXPECT_EQ(net_->handle()->partialLayers.middle.count, graph_.middle().size() - 4);
  expectComputed({true, false});
  ASSERT_EQ(choose({1, 0}, {1}), Result::kOk);
  expectComputed({false, true});
}

// Only the chosen layers take new shapes: the branch left out does not have to agree with them.
TEST_F(PartialRun, ReshapesOnlyTheChosenLayers) {
  ASSERT_EQ(choose({0}, {0}), Result::kOk);
  const std::vector<Array> inputs{randomArray(kSmaller[0], 8), randomArray(kGuide, 9)};
  ASSERT_EQ(net_->run(inputs), Result::kOk);
  const std::vector<Array> agreeing{inputs[0], randomArray(kSmaller[1], 9)};
  expectClose(net_->outputs()[0], evaluate(graph_, agreeing)[0], 1e-4);
  // The input left out keeps the shape it had, so a caller's new one is not what it holds.
  const std::vector<Array> regrown{randomArray(kSmaller[0], 8), randomArray(kSmaller[1], 9)};
  EXPECT_EQ(net_->run(regrown), Result::kShapeMismatch);
}

TEST_F(PartialRun, AFailedChoiceChangesNothing) {
  const auto chooseBadly = [&] {
    EXPECT_EQ(choose({0}, {1}), Result::kListOverflow);  // the guide is missing
    EXPECT_EQ(choose({2}, {0}), Result::kBadArgument);
    EXPECT_EQ(choose({0}, {0, 1, 0}), Result::kBadArgument);
    EXPECT_EQ(choose({}, {0}), Result::kBadArgument);
  };
  chooseBadly();
  expectComputed({true, true});
  ASSERT_EQ(choose({0}, {0}), Result::kOk);
  chooseBadly();
  expectComputed({true, false});

  --net_->handle()->workspaceSize;
  EXPECT_EQ(choose({0}, {0}), Result::kNoMemory);
}

// Every sum also reads the first scale: the search meets it once from each sum, and lists it, and
// so every layer, once; listed again at each meeting, the layers would overfill their array.
TEST(ChainNet, ListsALayerReadByManyOnce) {
  if (onOpenCl().empty()) GTEST_SKIP();
  Graph graph;
  const Value input = graph.input({1, 3, 4, 4});
  const Value first = graph.add(Scale{randomValues(3, 1), randomValues(3, 2)}, input);
  Value sum = graph.add(Scale{randomValues(3, 3), randomValues(3, 4)}, first);
  for (int i = 0; i < 6; ++i) sum = graph.add(Eltwise{}, {first, sum});
  graph.output(sum);
  LiveNet net(graph, onOpenCl().front());
  const uint32_t zero = 0;
  ASSERT_EQ(Kivo_Net_SetPartialRun(net.handle(), &zero, 1, &zero, 1), Result::kOk);
  EXPECT_EQ(net.handle()->partialLayers.middle.count, 8U);
  const std::vector<Array> inputs = randomInputs(graph);
  ASSERT_EQ(net.run(inputs), Result::kOk);
  expectClose(net.outputs()[0], evaluate(graph, inputs)[0], 1e-3);
}

// In a plain chain every layer lies on the one path, so the search holds all of them on its
// stack at once: a stack one short of the layers refused the whole net as an overflow.
TEST(ChainNet, RunsWholeAsAPartialRun) {
  if (onOpenCl().empty()) GTEST_SKIP();
  Graph graph;
  const Value input = graph.input({1, 3, 4, 4});
  const Value scaled = graph.add(Scale{randomValues(3, 1), randomValues(3, 2)}, input);
  graph.output(graph.add(Scale{randomValues(3, 3), randomValues(3, 4)}, scaled));
  LiveNet net(graph, onOpenCl().front());
  const uint32_t first = 0;
  ASSERT_EQ(Kivo_Net_SetPartialRun(net.handle(), &first, 1, &first, 1), Result::kOk);
  EXPECT_EQ(net.handle()->partialLayers.middle.count, 2U);
  const std::vector<Array> inputs = randomInputs(graph);
  ASSERT_EQ(net.run(inputs), Result::kOk);
  expectClose(net.outputs()[0], evaluate(graph, inputs)[0], 1e-4);
}

}  // namespace
}  // namespace zephyl::nn::test
