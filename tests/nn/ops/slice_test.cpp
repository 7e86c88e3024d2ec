// Slices into consecutive pieces, and the pieces that the layer cannot make.
#include <gtest/gtest.h>

#include "netwriter/ops/slice.h"
#include "nn/ops/shape/slice.h"
#include "nn/support/net_tester.h"
#include "support/environment.h"

namespace zephyl::nn::test {
namespace {

using writer::Slice;

writer::Graph sliceGraph(const Slice& op, const Dims& dims) {
  writer::Graph graph;
  const std::vector<writer::Value> pieces = graph.addWithOutputs(
      op, {graph.input(dims)}, std::vector<writer::Format>(static_cast<size_t>(op.pieces)));
  for (const writer::Value& piece : pieces) graph.output(piece);
  return graph;
}

void expectExactOnBytes(const writer::Graph& graph, const Dims& dims) {
  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  int next = 0;
  const Array input = generate(dims, [&](const Dims&) { return next++ * 7 % 256; });
  expectMatchesReference(graph, {.backends = {bytes}, .inputs = {input}, .toleranceFactor = 0});
}

TEST(Slice, CutsConsecutivePieces) {
  const Dims dims{2, 6, 5, 10};
  const Slice cases[] = {
      {Dims::kC, 3},                              // evenly
      {Dims::kC, 3, {1, 4}},                      // at points
      {Dims::kH, 2, {2}},    {Dims::kW, 2, {3}},  // widths 3 and 7
      {Dims::kW, 3},                              // 10 / 3: the remainder is dropped
  };
  for (const Slice& op : cases) {
    const writer::Graph graph = sliceGraph(op, dims);
    expectMatchesReference(graph, {.backends = onCpu(), .toleranceFactor = 0});
    expectExactOnBytes(graph, dims);
  }
  // OpenCL also cuts batches, and quads of a row at any column.
  const Dims odd{3, 7, 5, 11};
  const Slice onDevice[] = {
      {Dims::kN, 3},         {Dims::kC, 3, {2, 3}}, {Dims::kH, 2, {4}},
      {Dims::kW, 3, {1, 6}}, {Dims::kW, 2, {9}},    {Dims::kW, 4},
  };
  for (const Slice& op : onDevice) {
    expectMatchesReference(sliceGraph(op, odd), {.backends = onOpenCl(), .toleranceFactor = 0});
    if (zephyl::test::hasVulkan()) {
      expectMatchesReference(sliceGraph(op, odd), {.backends = onVulkan(), .toleranceFactor = 0});
    }
  }
  // Volumes number their axes N, C, D, H, W; a batch of a volume starts past all its slices.
  for (const Slice& op : {Slice{0, 2, {1}}, Slice{2, 2, {1}}, Slice{3, 3}, Slice{4, 2, {6}}}) {
    expectMatchesReference(sliceGraph(op, {2, 3, 5, 7, 4}),
                           {.backends = onOpenCl(), .toleranceFactor = 0});
    if (zephyl::test::hasVulkan()) {
      expectMatchesReference(sliceGraph(op, {2, 3, 5, 7, 4}),
                             {.backends = onVulkan(), .toleranceFactor = 0});
    }
  }
  // Two slices already make a volume: its third axis is the depth.
  {
    writer::Graph graph;
    const std::vector<writer::Value> pieces =
        graph.addWithOutputs(Slice{2, 2, {1}}, {graph.input({1, 2, 3, 4, 2})}, {{}, {}});
    for (const writer::Value& piece : pieces) {
      EXPECT_EQ(piece.dims, (Dims{1, 2, 3, 4, 1}));
      graph.output(piece);
    }
    expectMatchesReference(graph, {.backends = onOpenCl(), .toleranceFactor = 0});
  }
  // A row: ten values into three and seven. Planes of one row, and one plane of rows, are no row.
  const struct {
    Slice op;
    Dims dims;
  } flat[] = {{{Dims::kW, 2, {3}}, {1, 1, 1, 10}},
              {{Dims::kC, 2, {2}}, {2, 6, 1, 10}},
              {{Dims::kH, 2, {2}}, {2, 1, 5, 10}}};
  for (const auto& [op, size] : flat) {
    expectMatchesReference(sliceGraph(op, size), {.backends = onCpu(), .toleranceFactor = 0});
    expectExactOnBytes(sliceGraph(op, size), size);
  }
}

// The layer keeps the counts of what lies before and after its axis, in memory order.
TEST(Slice, CountsWhatLiesAroundItsAxis) {
  LiveNet planes(sliceGraph({Dims::kC, 2}, {2, 10, 4, 4}));
  EXPECT_EQ(planes.middleLayer<QenN_SliceLayer>().outer, 2);
  EXPECT_EQ(planes.middleLayer<QenN_SliceLayer>().inner, 16);
  if (!zephyl::test::hasOpenCl()) return;  // the CPU takes no volumes to slice
  LiveNet volumes(sliceGraph({2, 2, {1}}, {2, 3, 5, 7, 4}), onOpenCl().front());
  EXPECT_EQ(volumes.middleLayer<QenN_SliceLayer>().outer, 6);  // N, C before the depth
  EXPECT_EQ(volumes.middleLayer<QenN_SliceLayer>().inner, 35);
}

TEST(Slice, RefusesPiecesItCannotCut) {
  const Dims dims{2, 6, 5, 10};
  const auto shape = [&](const Slice& op, const Dims& size) {
    try {
      sliceGraph(op, size);
    } catch (const writer::Error& error) {
      return error.result;
    }
    return Result::kOk;
  };
  EXPECT_EQ(shape({4, 2}, dims), Result::kUnsupported);
  EXPECT_EQ(shape({Dims::kC, 3, {4, 2}}, dims), Result::kBadArgument);  // falling points
  EXPECT_EQ(shape({Dims::kC, 2, {7}}, dims), Result::kBadArgument);     // past the axis
  // Every piece holds something: an empty output is no result.
  for (const Slice& empty : {Slice{Dims::kC, 2, {6}}, Slice{Dims::kC, 3, {2, 2}},
                             Slice{Dims::kC, 2, {0, 3}}, Slice{Dims::kC, 8}}) {
    EXPECT_EQ(shape(empty, dims), Result::kBadArgument);
  }
  EXPECT_EQ(resultOf(sliceGraph({Dims::kN, 2}, dims)), Result::kBadArgument);
  EXPECT_EQ(shape({Dims::kC, 2}, {1, 1, 1, 10}), Result::kBadArgument);  // one channel, two pieces

  // The CPU cuts a row along W alone, even into a single piece.
  for (const Slice& op : {Slice{Dims::kC, 1}, Slice{Dims::kH, 1}}) {
    EXPECT_EQ(resultOf(sliceGraph(op, {1, 1, 1, 10})), Result::kBadArgument) << op.axis;
  }
  EXPECT_EQ(resultOf(sliceGraph({Dims::kW, 1}, {1, 1, 1, 10})), Result::kOk);

  // One output leaves nothing for a kernel to cut.
  for (const Backend& backend : onOpenCl()) {
    EXPECT_EQ(resultOf(sliceGraph({Dims::kC, 1}, dims), backend), Result::kBadArgument);
  }

  // A point that a smaller input no longer reaches past.
  {
    const writer::Graph cut = sliceGraph({Dims::kH, 2, {3}}, {1, 2, 6, 4});
    for (const Backend& backend : oneOfEachDevice()) {
      LiveNet net(cut, backend);
      const std::vector<Array> smaller = {randomArray({1, 2, 3, 4}, 1)};
      EXPECT_EQ(net.run(smaller), Result::kBadArgument) << backend.name;
    }
  }

  // A stored axis outside N to W is refused before it selects anything, on every device.
  for (const int32_t axis : {-1, -7, 5}) {
    const writer::Graph graph = sliceGraph({Dims::kC, 2}, dims);
    for (const Backend& backend : oneOfEachDevice()) {
      if (backend.select != nullptr) backend.select();
      writer::Model model = write(graph, backend.target);
      QenN_Net& stored = *reinterpret_cast<QenN_Net*>(model.image.data());
      for (const Ref<QenN_Layer> layer : stored.items(stored.layers.middle)) {
        stored[layer.as<QenN_SliceLayer>()].axis = axis;
      }
      LiveNet net(model);
      const Result result =
          net.created() != Result::kOk ? net.created() : net.run(randomInputs(graph));
      EXPECT_NE(result, Result::kOk) << backend.name << ", axis " << axis;
    }
  }

  // Word 31 must count the outputs.
  const writer::Graph graph = sliceGraph({Dims::kC, 2}, dims);
  LiveNet net(graph);
  net.middleLayer<QenN_SliceLayer>().pieces = 3;
  EXPECT_EQ(net.run(randomInputs(graph)), Result::kBadArgument);
}

}  // namespace
}  // namespace zephyl::nn::test
