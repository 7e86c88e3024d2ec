// Tile repeats its input along every axis.
#include <gtest/gtest.h>

#include "netwriter/ops/tile.h"
#include "nn/ops/shape/tile.h"
#include "nn/support/net_tester.h"
#include "nn/support/stored_tile.h"

namespace zephyl::nn::test {
namespace {

using writer::Tile;

TEST(Tile, RepeatsAlongEachAxis) {
  writer::Graph graph;
  const writer::Value input = graph.input({1, 3, 2, 5});
  for (const std::array<int32_t, 4>& repeats :
       {std::array{1, 1, 2, 3}, std::array{2, 3, 1, 1}, std::array{2, 2, 3, 2}}) {
    graph.output(graph.add(Tile{repeats}, input));
  }
  expectMatchesReference(graph, {.toleranceFactor = 0});

  // Bytes pass unchanged, over rows padded to eight.
  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  EXPECT_EQ(LiveNet(graph, bytes).middleEnvClass(), 0x408U);
  int next = 0;
  const Array codes = generate({1, 3, 2, 5}, [&](const Dims&) { return next++ * 11 % 256; });
  expectMatchesReference(graph, {.backends = {bytes}, .inputs = {codes}, .toleranceFactor = 0});

  // Batches repeat as well: the third output item is the first input item again.
  const writer::Graph batches = graphOf(Tile{{2, 2, 1, 1}}, {{2, 1, 2, 3}});
  expectMatchesReference(batches, {.backends = onCpu(), .toleranceFactor = 0});
  expectMatchesReference(
      batches, {.backends = {bytes},
                .inputs = {generate({2, 1, 2, 3}, [&](const Dims&) { return next++ * 7 % 256; })},
                .toleranceFactor = 0});
}

// Output (0, 1, 3, 5) of repeats (1, 1, 2, 3) over (1, 2, 2, 2) is input (0, 1, 1, 1); with no
// repeats the layer's own dims hold.
TEST(Tile, TakesItsDimsFromTheRepeatsOrTheLayer) {
  const Dims dims{1, 2, 2, 2};
  int next = 0;
  const Array input = generate(dims, [&](const Dims&) { return next++; });
  LiveNet net(graphOf(Tile{{1, 1, 2, 3}}, {dims}));
  ASSERT_EQ(net.run(std::vector{input}), Result::kOk);
  EXPECT_EQ(net.outputs()[0].dims, (Dims{1, 2, 4, 6}));
  EXPECT_EQ(net.outputs()[0].at(0, 1, 3, 5), input.at(0, 1, 1, 1));

  QenN_TileLayer layer{};
  layer.nchw = {2, 3, 4, 5};
  writer::Graph graph = graphOf(Tile{}, {dims});
  LiveNet explicitDims(graph);
  explicitDims.middleLayer<QenN_TileLayer>().repeats = {0, 0, 0, 0};
  explicitDims.middleLayer<QenN_TileLayer>().nchw = layer.nchw;
  const LayerView view(*explicitDims.handle(), explicitDims.middleLayer<QenN_Layer>());
  ASSERT_EQ(explicitDims.middleLayer<QenN_TileLayer>().inferShape(view), Result::kOk);
  EXPECT_EQ(view.output().dims, (Dims{2, 3, 4, 5, 1}));
}

// Depth slices repeat inside each batch item, as the other axes do.
TEST(Tile, OpenClRepeatsDepthSlices) {
  const Dims volume{2, 3, 2, 3, 2};
  const Array input = randomArray(volume, 5);
  const Array expected = tiledVolume(input, volume, {4, 3, 2, 6, 6});
  for (const Backend& backend : onOpenCl()) {
    SCOPED_TRACE(backend.name);
    LiveNet net(graphOf(StoredTile{.repeats = {2, 1, 1, 2}, .repeatD = 3}, {volume}), backend);
    ASSERT_EQ(net.run({&input, 1}), Result::kOk);
    expectClose(net.outputs()[0], expected, 0);
  }
}

}  // namespace
}  // namespace zephyl::nn::test
