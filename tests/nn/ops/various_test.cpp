// The OpenCL operators that have no layer class of their own.
#include <gtest/gtest.h>

#include "netwriter/ops/norm.h"
#include "netwriter/ops/various.h"
#include "nn/ops/norm/reduction.h"
#include "nn/ops/various/various_opencl.h"
#include "nn/support/bare_layer.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::Softplus;
using writer::TopK;

TEST(Softplus, IsTheLogarithmOfOnePlusTheExponential) {
  Array input = randomArray({2, 3, 5, 7}, 1, 20.0F);
  input.at(1, 2, 4, 6) = -100.0;  // neither overflows nor loses the tail
  input.at(1, 2, 4, 5) = 100.0;
  expectMatchesReference(graphOf(Softplus{}, {{2, 3, 5, 7}}),
                         {.backends = onOpenCl(), .inputs = {input}});
}

// The layer keeps its stored dims; an input run smaller than them has no element for much of the
// output, which is refused rather than left as it was. The stored size still runs after it.
TEST(Softplus, RefusesAnInputOfOtherDimsThanItsOutput) {
  const writer::Graph graph = graphOf(Softplus{}, {{2, 3, 5, 7}});
  for (const Backend& backend : onOpenCl()) {
    SCOPED_TRACE(backend.name);
    backend.select();
    LiveNet net(graph, backend);
    ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
    for (const Dims& smaller : {Dims{2, 3, 2, 5}, Dims{1, 3, 5, 7}, Dims{2, 3, 5, 6}}) {
      SCOPED_TRACE(testing::Message() << smaller.n << " x " << smaller.h << " x " << smaller.w);
      EXPECT_EQ(net.run(std::vector{randomArray(smaller, 3)}), Result::kBadArgument);
      EXPECT_TRUE(net.outputsUntouched());
    }
    EXPECT_EQ(net.run(randomInputs(graph)), Result::kOk);
  }
}

template <class Piece>
writer::Graph topKGraph(const Piece& op, const Dims& dims) {
  writer::Graph graph;
  const std::vector<writer::Value> outputs =
      graph.addWithOutputs(op, {graph.input(dims)}, {writer::Format{}, writer::Format{}});
  graph.output(outputs[0]);
  graph.output(outputs[1]);
  return graph;
}

TEST(TopK, FindsTheLargestInTurnWithTiesInRowOrder) {
  const Dims dims{2, 3, 300, 5};
  Array input = randomArray(dims, 2);
  for (int y = 0; y < 300; y += 7) input.at(1, 1, y, 2) = 0.75;  // many equal values
  expectMatchesReference(topKGraph(TopK{.k = 4}, dims),
                         {.backends = onOpenCl(), .inputs = {input}, .toleranceFactor = 0});
  expectMatchesReference(topKGraph(TopK{.k = 5}, {1, 2, 5, 9}),
                         {.backends = onOpenCl(), .toleranceFactor = 0});
  // An image that stores 2-byte elements for the temporary buffer still gets room for its floats.
  struct HalfTemporary : TopK {
    void bindOpenCl(writer::Node& node) const {
      TopK::bindOpenCl(node);
      node.env<QenN_TopKOclEnv>().elementSize = 2;
    }
  };
  if (onOpenCl().empty()) return;
  const Dims small{2, 3, 7, 9};
  const std::vector<Array> inputs{randomArray(small, 4)};
  LiveNet net(topKGraph(HalfTemporary{{.k = 3}}, small), onOpenCl().front());
  ASSERT_EQ(net.run(inputs), Result::kOk);
  const std::vector<Array> expected = evaluate(topKGraph(TopK{.k = 3}, small), inputs);
  expectClose(net.outputs()[0], expected[0], 1e-6);
  EXPECT_EQ(net.outputs()[1].values, expected[1].values);

  // A column's work-group: the largest power of two up to 256 within the axis.
  for (const auto& [length, group] :
       {std::pair{1, 1U}, {2, 2U}, {3, 2U}, {255, 128U}, {256, 256U}, {300, 256U}}) {
    const writer::Graph graph = topKGraph(TopK{.k = 1}, {1, 1, length, 3});
    LiveNet sized(graph, onOpenCl().front());
    ASSERT_EQ(sized.run(randomInputs(graph)), Result::kOk);
    EXPECT_EQ(sized.middleEnv<QenN_TopKOclEnv>().kernel.slot.localSize[0], group) << length;
  }
}

// Outputs of one row for a layer that asks for none.
struct NoneOfThem : TopK {
  void describe(writer::Node& node) const {
    TopK{.k = 1}.describe(node);
    node.layer<QenN_NoShape12Layer>().reserved[1] = 0;
  }
};

// A temporary buffer stored too small for the value and row that each column keeps.
struct ShortTemporary : TopK {
  void bindOpenCl(writer::Node& node) const {
    TopK::bindOpenCl(node);
    node.env<QenN_TopKOclEnv>().temporaryDims[0] = 1;
  }
};

// Indices stored with fewer columns than the values, which the kernel writes side by side.
struct NarrowIndices : TopK {
  void describe(writer::Node& node) const {
    TopK::describe(node);
    node.output(1).dims.w -= 1;
  }
};

// A temporary buffer stored with fewer planes than the values have.
struct FewTemporaryPlanes : TopK {
  void bindOpenCl(writer::Node& node) const {
    TopK::bindOpenCl(node);
    node.env<QenN_TopKOclEnv>().temporaryDims[2] -= 1;
  }
};

TEST(TopK, RefusesCountsOutsideTheAxisAndOtherAxes) {
  for (const Backend& backend : onOpenCl()) {
    EXPECT_EQ(resultOf(topKGraph(ShortTemporary{{.k = 2}}, {1, 2, 5, 9}), backend),
              Result::kBadArgument);
    EXPECT_EQ(resultOf(topKGraph(FewTemporaryPlanes{{.k = 2}}, {1, 2, 5, 9}), backend),
              Result::kBadArgument);
    EXPECT_EQ(resultOf(topKGraph(NarrowIndices{{.k = 2}}, {1, 2, 5, 9}), backend),
              Result::kBadArgument);
    for (const TopK& op : {TopK{.k = 6}, TopK{.k = 2, .axis = Dims::kW}}) {
      EXPECT_EQ(resultOf(topKGraph(op, {1, 2, 5, 9}), backend), Result::kBadArgument) << op.k;
    }
    EXPECT_EQ(resultOf(topKGraph(NoneOfThem{}, {1, 2, 5, 9}), backend), Result::kBadArgument);
  }
}

// Operators whose functions no one has fixed have no program.
struct CostVolume : Softplus {
  static void bindOpenCl(writer::Node& node) { node.makeEnv<QenN_CostVolumeOclEnv>(); }
};
struct Compare : Softplus {
  static void bindOpenCl(writer::Node& node) { node.makeEnv<QenN_CompareOclEnv>(); }
};
struct Gman : Softplus {
  static void bindOpenCl(writer::Node& node) { node.makeEnv<QenN_GmanOclEnv>(); }
};
struct BilateralSliceApply : Softplus {
  static void bindOpenCl(writer::Node& node) { node.makeEnv<QenN_BilateralSliceApplyOclEnv>(); }
};

struct Lstm : Softplus {
  static void bindOpenCl(writer::Node& node) {
    auto& env = node.makeEnv<QenN_LstmOclEnv>();
    for (QenN_Tensor* state : {&env.a, &env.b, &env.c}) {
      node.formatLikeOutput(*state, node.output().dims);
    }
    node.reserveBlock(env.aBlock, env.a);
  }
};
struct MaxSelect : Softplus {
  static void bindOpenCl(writer::Node& node) { node.makeEnv<QenN_MaxSelectOclEnv>(); }
};

TEST(VariousOpenCl, OperatorsWithoutAProgramFailInit) {
  if (onOpenCl().empty()) return;
  const Dims dims{1, 2, 3, 5};
  const Backend backend = onOpenCl().front();  // a copy: the list is a temporary
  EXPECT_EQ(resultOf(graphOf(CostVolume{}, {dims}), backend), Result::kUnavailable);
  EXPECT_EQ(resultOf(graphOf(Compare{}, {dims}), backend), Result::kUnavailable);
  EXPECT_EQ(resultOf(graphOf(Gman{}, {dims}), backend), Result::kUnavailable);
  EXPECT_EQ(resultOf(graphOf(BilateralSliceApply{}, {dims}), backend), Result::kUnavailable);
  EXPECT_EQ(resultOf(graphOf(Lstm{}, {dims}), backend), Result::kUnavailable);
  EXPECT_EQ(resultOf(graphOf(MaxSelect{}, {dims}), backend), Result::kUnavailable);
}

// The layout checks of scale and reduction, which no class binds, on a layer of a live net.
TEST(VariousOpenCl, TheLayoutChecksRefuseAllButNchw) {
  LiveNet net(graphOf(writer::Reduction{}, {{1, 2, 3, 3}}));
  ASSERT_EQ(net.created(), Result::kOk);
  QenN_Net& live = *net.handle();
  const Ref<QenN_Layer> layer = live.items(live.layers.middle).front();
  const LayerView op(live, live[layer]);
  for (auto* check : {QenN_ScaleLayoutCheck, mf_QenN_Reduction_CheckLayout}) {
    op.input().layout = Layout::kNhwc;
    EXPECT_EQ(check(live, live[layer].env, layer), Result::kUnsupported);
    op.input().layout = Layout::kNchw;
    op.output().layout = Layout::kNhwc;
    EXPECT_EQ(check(live, live[layer].env, layer), Result::kOk);
    EXPECT_EQ(op.output().layout, Layout::kNchw);
  }
}

// The NopEnv on a layer that only shapes its output, and on the layer of the one-kernel operators
// such as softplus, whose output it would leave unwritten.
template <class Layer>
struct Nothing : BareLayer<Layer> {
  static void bindOpenCl(writer::Node& node) { node.makeEnv<QenN_NopEnv>(); }
};

TEST(VariousOpenCl, TheNopEnvDoesNothingAndSucceedsWhereNothingComputes) {
  const writer::Graph shaped =
      graphOf(Nothing<QenN_SetHw84Layer>{[](auto& layer) { layer.height = 3, layer.width = 5; }},
              {{1, 2, 3, 5}});
  const writer::Graph computed = graphOf(Nothing<QenN_NoShape12Layer>{}, {{1, 2, 3, 5}});
  for (const Backend& backend : onOpenCl()) {
    LiveNet net(shaped, backend);
    EXPECT_EQ(net.run(randomInputs(shaped)), Result::kOk);
    EXPECT_EQ(net.middleEnvClass(), QenN_NopEnv::kClassId);
    EXPECT_EQ(LiveNet(computed, backend).created(), Result::kBadArgument);
  }
}

}  // namespace
}  // namespace zephyl::nn::test
