// Strided slices take their elements in place, and refuse windows outside the input.
#include <gtest/gtest.h>

#include "netwriter/ops/strided_slice.h"
#include "nn/ops/shape/strided_slice.h"
#include "nn/support/bare_layer.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "support/environment.h"

namespace zephyl::nn::test {
namespace {

using writer::StridedSlice;

constexpr Dims kDims{2, 8, 7, 9};

void expectExactOnBytes(const writer::Graph& graph, const Dims& dims) {
  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  int next = 0;
  const Array input = generate(dims, [&](const Dims&) { return next++ * 7 % 256; });
  expectMatchesReference(graph, {.backends = {bytes}, .inputs = {input}, .toleranceFactor = 0});
}

TEST(StridedSlice, TakesChannelsRowsAndColumns) {
  writer::Graph graph;
  const writer::Value input = graph.input(kDims);
  // C alone; H and W together; H alone. Negative begins count from one past the end.
  graph.output(graph.add(StridedSlice{.begins = {0, 1, 0, 0}, .steps = {1, 2, 1, 1}}, input));
  graph.output(graph.add(
      StridedSlice{.begins = {0, 0, 2, 1}, .ends = {-1, -1, 7, -3}, .steps = {1, 1, 3, 2}}, input));
  graph.output(graph.add(StridedSlice{.begins = {0, 0, -4, 0}}, input));
  expectMatchesReference(graph, {.toleranceFactor = 0});
  expectExactOnBytes(graph, kDims);
}

TEST(StridedSlice, NormalisesBeginsAndEnds) {
  // Size 8 along C: (begin, end, step) and the dim that they give.
  const struct {
    int32_t begin, end, step, dim;
  } cases[] = {{-1, -1, 1, 0}, {1, 8, 3, 3}, {0, -1, 1, 8},
               {-3, 20, 2, 1}, {8, 8, 1, 0}, {0, 8, 0, 0}};
  for (const auto& test : cases) {
    const writer::Graph graph = graphOf(StridedSlice{.begins = {0, test.begin, 0, 0},
                                                     .ends = {-1, test.end, -1, -1},
                                                     .steps = {1, test.step, 1, 1}},
                                        {kDims});
    EXPECT_EQ(graph.outputs().front().inputs.front().dims.c, test.dim)
        << test.begin << " " << test.end << " " << test.step;
  }
}

// With depth slices the four slots count N, C, D, H: the third cuts slices, the fourth rows.
// Two slices are already a depth.
TEST(StridedSlice, CountsItsSlotsInMemoryOrderWhenThereIsADepth) {
  const StridedSlice op{.begins = {0, 1, 1, -4}, .ends = {-1, -1, 3, -1}, .steps = {1, 2, 1, 2}};
  const struct {
    Dims in, out;
  } cases[] = {{{2, 5, 6, 3, 4}, {2, 2, 2, 3, 2}}, {{2, 5, 6, 3, 2}, {2, 2, 2, 3, 1}}};
  for (const auto& [deep, out] : cases) {
    EXPECT_EQ(graphOf(op, {deep}).outputs().front().inputs.front().dims, out) << deep.d;
    expectMatchesReference(graphOf(op, {deep}), {.backends = onOpenCl(), .toleranceFactor = 0});
    // The CPU has no class for tensors of depth slices.
    EXPECT_EQ(resultOf(graphOf(op, {deep})), Result::kNoMemory);
  }
}

TEST(StridedSlice, RefusesWindowsOutsideTheInput) {
  for (const StridedSlice& op :
       {StridedSlice{.begins = {0, -10, 0, 0}}, StridedSlice{.begins = {0, 9, 0, 0}},
        StridedSlice{.steps = {1, -1, 1, 1}},
        StridedSlice{.begins = {0, 6, 0, 0}, .ends = {-1, 2, -1, -1}}}) {
    EXPECT_EQ(shapeResult(op, {kDims}), Result::kBadArgument);
  }
  // Only C, H and W together, or H alone, on the CPU.
  EXPECT_EQ(resultOf(graphOf(StridedSlice{.begins = {0, 0, 0, 2}}, {kDims})), Result::kUnsupported);
  EXPECT_EQ(resultOf(graphOf(StridedSlice{.begins = {0, 1, 0, 2}}, {kDims})), Result::kUnsupported);
  EXPECT_EQ(resultOf(graphOf(StridedSlice{.begins = {1, 1, 0, 0}}, {kDims})), Result::kUnsupported);
  for (const Backend& backend : oneOfEachDevice()) {
    // An image may hold an axis slot beyond the five.
    LiveNet net(graphOf(StridedSlice{.begins = {0, 1, 0, 0}}, {kDims}), backend);
    net.middleLayer<QenN_StridedSliceLayer>().axes[1] = 5;
    EXPECT_EQ(net.run(randomInputs(graphOf(StridedSlice{}, {kDims}))), Result::kBadArgument)
        << backend.name;
  }
}

// The slots name axes in any order and with gaps, and each axis's range sits at the axis's own
// index, not at its slot's. A flat input reads the first four slots only.
void setRanges(QenN_StridedSliceLayer& layer, const std::array<int32_t, 5>& axes) {
  layer.axes = axes;
  // By axis: C takes 1, 4, 7; H rows 2 to 5; W columns 1, 3, 5, 7; a deep input's D and W too.
  layer.begins = {0, 1, 2, 1, 1};
  layer.ends = {-1, -1, 6, -1, 3};
  layer.steps = {1, 3, 1, 2, 1};
}

TEST(StridedSlice, ReadsEachRangeAtTheIndexItsSlotNames) {
  const Dims deep{2, 5, 6, 4, 3};
  const struct {
    std::array<int32_t, 5> axes;
    Dims in, out;
  } shapes[] = {
      {{3, 1, -1, 2, -1}, kDims, {2, 3, 4, 4}},
      {{-1, -1, 2, 3, -1}, kDims, {2, 8, 4, 4}},    // a gap before the named slots
      {{-1, -1, -1, -1, 1}, kDims, kDims},          // the fifth slot is not read
      {{4, -1, -1, -1, 2}, deep, {2, 5, 6, 2, 1}},  // deep: 2 is D, 4 is W, all five slots read
      {{-1, 1, -1, -1, -1}, deep, {2, 2, 6, 4, 3}},
  };
  for (const auto& [axes, in, out] : shapes) {
    const Described<QenN_StridedSliceLayer> described(
        BareLayer<QenN_StridedSliceLayer>{[&](auto& layer) { setRanges(layer, axes); }}, {in});
    EXPECT_EQ(described.output(), out) << axes[0] << axes[1] << axes[2] << axes[3] << axes[4];
  }
  // The elements themselves, by the index rule: H and W named out of order, C alone in the fourth
  // slot, and a flat input's fifth slot, which leaves a plain copy (which the CPU refuses to run).
  int next = 0;
  const Array input = generate(kDims, [&](const Dims&) { return next++ % 61; });
  const struct {
    std::array<int32_t, 5> axes;
    bool c, hw;
  } cuts[] = {{{-1, 3, -1, 2, -1}, false, true},
              {{-1, -1, -1, 1, -1}, true, false},
              {{-1, -1, -1, -1, 1}, false, false}};
  Backends devices = oneOfEachDevice();
  if (zephyl::test::hasVulkan()) {
    for (const Backend& backend : onVulkan()) devices.push_back(backend);
  }
  for (const Backend& backend : devices) {
    for (const auto& [axes, c, hw] : cuts) {
      if (backend.select != nullptr) backend.select();
      const writer::Graph graph = graphOf(StridedSlice{}, {kDims});
      writer::Model model = write(graph, backend.target);
      setRanges(storedOp<QenN_StridedSliceLayer>(model).layer, axes);
      LiveNet net(std::move(model));
      if (!c && !hw && backend.target.device == QenN_DeviceCode::kCpu) {
        EXPECT_EQ(net.run(std::span(&input, 1)), Result::kUnsupported);
        continue;
      }
      ASSERT_EQ(net.run(std::span(&input, 1)), Result::kOk) << backend.name;
      const Dims out{2, c ? 3 : 8, hw ? 4 : 7, hw ? 4 : 9};
      const Array expected = generate(out, [&](const Dims& p) {
        Dims at = p;
        if (c) at.c = 1 + 3 * p.c;
        if (hw) at.h = 2 + p.h;
        if (hw) at.w = 1 + 2 * p.w;
        return input[at];
      });
      expectClose(net.outputs()[0], expected, 0);
    }
  }
}

}  // namespace
}  // namespace zephyl::nn::test
