#include "nn/ops/elementwise/scale.h"

#include <gtest/gtest.h>

#include "netwriter/ops/elementwise.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::Scale;

constexpr Dims kSize{2, 5, 3, 7};

Scale randomScale(size_t count, Activation activation) {
  return {randomValues(count, 1, 8.0F), randomValues(count, 2, 4.0F), activation,
          randomValues(kSize.c, 3)};
}

TEST(Scale, TakesValuesPerChannelOrPerElement) {
  writer::Graph graph;
  const writer::Value input = graph.input(kSize);
  for (const Activation activation : kActivations) {
    graph.output(graph.add(randomScale(kSize.c, activation), input));
    graph.output(graph.add(randomScale(kSize.elements(), activation), input));
  }
  graph.output(graph.add(Scale{.bias = randomValues(kSize.c, 4)}, input));
  expectMatchesReference(graph);
}

template <class Env>
struct ScaleThrough : Scale {
  void bindOpenCl(writer::Node& node) const {
    Scale::bindOpenCl(node);
    node.makeEnv<Env>().activation = deviceActivation(activation);
  }
};

TEST(Scale, TheFurtherOpenClClassesAgree) {
  const Scale scale = randomScale(kSize.c, Activation::kPrelu);
  expectSameOutputs(graphOf(ScaleThrough<QenN_ScaleOclEnv2>{scale}, {kSize}),
                    graphOf(scale, {kSize}));
  expectSameOutputs(graphOf(ScaleThrough<QenN_ScaleOclEnv3>{scale}, {kSize}),
                    graphOf(scale, {kSize}));
}

TEST(Scale, RefusesParamsThatItCannotRead) {
  const writer::Graph graph = graphOf(Scale{}, {kSize});
  for (const Backend& backend : oneOfEachDevice()) {
    for (const bool tooShort : {false, true}) {
      LiveNet net(graph, backend);
      QenN_Tensor& scale = LayerView(*net.handle(), net.middleLayer<QenN_Layer>()).params[0];
      if (tooShort) --scale.dims.n;
      if (!tooShort) scale.layout = Layout::kWeights;
      EXPECT_EQ(net.run(randomInputs(graph)), Result::kBadArgument) << backend.name;
    }
  }
}

}  // namespace
}  // namespace zephyl::nn::test
