// An operator that has no form for a data type says so, rather than succeeding with the output
// unwritten.
#include <gtest/gtest.h>

#include <string_view>

#include "netwriter/ops/convolution.h"
#include "netwriter/ops/elementwise.h"
#include "netwriter/ops/pooling.h"
#include "netwriter/ops/resample.h"
#include "netwriter/ops/shape.h"
#include "netwriter/ops/softmax.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using namespace writer;

constexpr Dims kSize{1, 8, 4, 6};

// The graph of one operation whose tensors all hold `type`, with the inputs' values as they are.
template <class Piece>
Graph graphIn(QenN_DataType type, const Piece& piece, int inputs = 1) {
  const Format format = {.dataType = type};
  Graph graph;
  std::vector<Value> values;
  for (int i = 0; i < inputs; ++i) values.push_back(graph.input(kSize, format));
  graph.output(graph.add(piece, values, format));
  return graph;
}

TEST(DataTypes, WithoutAFormTheOperatorsAnswerUnsupported) {
  constexpr QenN_DataType kType = QenN_DataType::kUint16;
  const std::vector<std::pair<const char*, Graph>> kGraphs = {
      {"softmax", graphIn(kType, Softmax{})},
      {"resize", graphIn(kType, ResizeBilinear{})},
      {"eltwise", graphIn(kType, Eltwise{}, 2)},
      {"scale", graphIn(kType, Scale{.scale = randomValues(kSize.c, 1)})},
      {"permute", graphIn(kType, Permute{})},
      {"shuffle", graphIn(kType, ShuffleChannel{})},
      {"concat", graphIn(kType, Concat{}, 2)},
      {"depth to space", graphIn(kType, DepthToSpace{})},
      {"pooling", graphIn(kType, Pooling{.window = {2, 2, 2, 2}})},
      {"convolution",
       graphIn(kType,
               Convolution{.outputs = 2, .kernel = {3, 3}, .weights = randomValues(144, 1)})},
  };
  for (const Backend& backend : oneOfEachDevice()) {
    const bool onCpu = backend.target.device == QenN_DeviceCode::kCpu;
    for (const auto& [name, graph] : kGraphs) {
      // The CPU has no class at all for depth-to-space on integers, so creation fails.
      const bool noClass = onCpu && std::string_view(name) == "depth to space";
      EXPECT_EQ(resultOf(graph, backend), noClass ? Result::kNoMemory : Result::kUnsupported)
          << name << " on " << backend.name;
    }
  }
}

}  // namespace
}  // namespace zephyl::nn::test
