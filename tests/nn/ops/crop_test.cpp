// Crop cuts a rectangle out of every channel and repeats the edge where it reaches past it.
#include <gtest/gtest.h>

#include <cmath>

#include "netwriter/ops/crop.h"
#include "nn/ops/shape/crop.h"
#include "nn/support/net_tester.h"
#include "support/environment.h"

namespace zephyl::nn::test {
namespace {

using writer::Crop;

Backend bytes() {
  Backend backend = cpuFloat();
  backend.target.dataType = QenN_DataType::kUint8;
  return backend;
}

// Inside, past the right edge, past the bottom, negative offsets, larger than the input.
const Crop kCrops[] = {
    {.left = 2, .top = 1, .height = 3, .width = 5},
    {.left = 9, .top = 0, .height = 4, .width = 6},
    {.left = 1, .top = 4, .height = 5, .width = 3},
    {.left = -3, .top = -1, .height = 2, .width = 7},
    {.left = 0, .top = 0, .height = 9, .width = 20},
};

writer::Graph crops(const Dims& dims) {
  writer::Graph graph;
  const writer::Value input = graph.input(dims);
  for (const Crop& op : kCrops) graph.output(graph.add(op, input));
  return graph;
}

TEST(Crop, CutsAndRepeatsTheEdgeInFloat) {
  expectMatchesReference(crops({2, 3, 6, 11}), {.toleranceFactor = 0});
  if (zephyl::test::hasVulkan()) {
    expectMatchesReference(crops({2, 3, 6, 11}), {.backends = onVulkan(), .toleranceFactor = 0});
  }
}

// Bytes are moved as they are, with rows padded to the W alignment.
TEST(Crop, CutsAndRepeatsTheEdgeInBytes) {
  const writer::Graph graph = crops({2, 3, 6, 11});
  const Dims dims{2, 3, 6, 11};
  int next = 0;
  const Array input = generate(dims, [&](const Dims&) { return next++ % 251; });
  LiveNet net(graph, bytes());
  ASSERT_EQ(net.run(std::vector{input}), Result::kOk);
  for (size_t i = 0; i < std::size(kCrops); ++i) {
    const Crop& op = kCrops[i];
    const Array& out = net.outputs()[i];
    ASSERT_EQ(out.dims, (Dims{2, 3, std::min(op.height, 6), std::min(op.width, 11)}));
    const Array expected = generate(out.dims, [&](const Dims& p) {
      Dims at = p;
      at.h = std::min(std::max(op.top, 0) + p.h, 5);
      at.w = std::min(std::max(op.left, 0) + p.w, 10);
      return input[at];
    });
    expectClose(out, expected, 0);
  }
}

// An origin on or past the edge has nothing to repeat: 2, and the output keeps what it held.
TEST(Crop, RefusesAnOriginOutsideTheInput) {
  for (const Crop& op : {Crop{.left = 11, .top = 0, .height = 2, .width = 2},
                         Crop{.left = 0, .top = 6, .height = 2, .width = 2},
                         Crop{.left = 30, .top = 30, .height = 2, .width = 2}}) {
    LiveNet net(graphOf(op, {{1, 2, 6, 11}}));
    EXPECT_EQ(net.run(randomInputs(graphOf(op, {{1, 2, 6, 11}}))), Result::kBadArgument);
    const LayerView view(*net.handle(), net.middleLayer<QenN_Layer>());
    const float* out = view.output().dataAs<const float>();
    for (int i = 0; i < view.output().dims.elements(); ++i) EXPECT_TRUE(std::isnan(out[i])) << i;
    Backends devices = onOpenCl();
    if (zephyl::test::hasVulkan()) {
      for (const Backend& vulkan : onVulkan()) devices.push_back(vulkan);
    }
    for (const Backend& backend : devices) {
      EXPECT_EQ(resultOf(graphOf(op, {{1, 2, 6, 11}}), backend), Result::kBadArgument)
          << backend.name;
    }
  }
}

// 4:2:0 in one tensor: channel 0 luma, channel 1 rows of V, U pairs at half the height. The chroma
// starts at the even column at or before the origin; past the edges both planes repeat it.
TEST(Crop, CutsSemiPlanarImages) {
  const Dims dims{2, 2, 6, 10};
  int next = 0;
  const Array input = generate(dims, [&](const Dims&) { return next++ % 241; });
  const Crop cases[] = {
      {.left = 3, .top = 3, .height = 4, .width = 8},  // chroma rows 1 and 2
      {.left = 5, .top = 4, .height = 6, .width = 8},  // past the right and bottom edges
      {.left = 0, .top = 0, .height = 6, .width = 10},
  };
  // Both chroma orders are copied alike.
  writer::Graph graph;
  for (const Layout layout : {Layout::kNv21, Layout::kNv12}) {
    const writer::Value image = graph.input(dims, {QenN_DataType::kUint8, layout});
    for (const Crop& op : cases) graph.output(graph.add(op, image));
  }
  LiveNet net(graph, bytes());
  ASSERT_EQ(net.run(std::vector{input, input}), Result::kOk);
  for (size_t i = 0; i < 2 * std::size(cases); ++i) {
    const Crop& op = cases[i % std::size(cases)];
    const Array& out = net.outputs()[i];
    const int left = op.left & ~1;
    for (int n = 0; n < 2; ++n) {
      for (int y = 0; y < out.dims.h; ++y) {
        for (int x = 0; x < out.dims.w; ++x) {
          EXPECT_EQ(out.at(n, 0, y, x),
                    input.at(n, 0, std::min(op.top + y, 5), std::min(op.left + x, 9)))
              << i << " luma " << y << " " << x;
          if (y >= out.dims.h / 2) continue;
          // The last pair repeats: V stays V and U stays U.
          const int from = left + x < 10 ? left + x : 8 + (x % 2);
          EXPECT_EQ(out.at(n, 1, y, x), input.at(n, 1, std::min(op.top / 2 + y, 2), from))
              << i << " chroma " << y << " " << x;
        }
      }
    }
  }
  // An odd width ends in half a pair: an origin in the last column takes the last whole pair.
  {
    const Dims odd{1, 2, 6, 11};
    next = 0;
    const Array image = generate(odd, [&](const Dims&) { return next++ % 239; });
    writer::Graph last;
    last.output(last.add(Crop{.left = 10, .top = 2, .height = 2, .width = 2},
                         last.input(odd, {QenN_DataType::kUint8, Layout::kNv21})));
    LiveNet cut(last, bytes());
    ASSERT_EQ(cut.run(std::vector{image}), Result::kOk);
    const Array& out = cut.outputs()[0];
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(out.at(0, 0, 0, x), image.at(0, 0, 2, 10)) << x;
      EXPECT_EQ(out.at(0, 0, 1, x), image.at(0, 0, 3, 10)) << x;
      EXPECT_EQ(out.at(0, 1, 0, x), image.at(0, 1, 1, 8 + x)) << x;
    }
  }
}

// Odd crop sizes of a 4:2:0 image, and origins on or past its edge: 2 before anything is written.
TEST(Crop, RefusesOddSemiPlanarCrops) {
  for (const Crop& op : {Crop{.left = 0, .top = 0, .height = 4, .width = 5},
                         Crop{.left = 0, .top = 0, .height = 3, .width = 4},
                         Crop{.left = 10, .top = 0, .height = 2, .width = 2}}) {
    writer::Graph graph;
    const writer::Value image = graph.input({1, 2, 6, 10}, {QenN_DataType::kUint8, Layout::kNv21});
    graph.output(graph.add(op, image));
    LiveNet net(graph, bytes());
    EXPECT_EQ(net.run(randomInputs(graph)), Result::kBadArgument);
  }
  // One channel holds no chroma plane, for either order.
  for (const Layout layout : {Layout::kNv21, Layout::kNv12}) {
    writer::Graph graph;
    const writer::Value image = graph.input({1, 1, 6, 10}, {QenN_DataType::kUint8, layout});
    graph.output(graph.add(Crop{.left = 2, .top = 2, .height = 2, .width = 4}, image));
    LiveNet net(graph, bytes());
    EXPECT_EQ(net.run(randomInputs(graph)), Result::kBadArgument);
    EXPECT_TRUE(net.outputsUntouched());
  }
}

}  // namespace
}  // namespace zephyl::nn::test
