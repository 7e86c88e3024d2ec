// The transpose layer and its five-dimensional CPU OpEnv.
#include "netwriter/ops/transpose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "nn/ops/shape/transpose.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::Transpose;

// Input and output share one kNcdhw format, so all five entries of a permutation count here, even
// for dims that name only four axes.
writer::Graph volumeGraph(const Transpose& transpose, const Dims& size, QenN_DataType type) {
  const writer::Format volume{.dataType = type, .layout = Layout::kNcdhw};
  writer::Graph graph;
  graph.output(graph.add(transpose, graph.input(size, volume), volume));
  return graph;
}

TEST(Transpose, EveryArrangementOfFiveAxes) {
  Array input({.n = 2, .c = 3, .h = 4, .w = 5, .d = 2});
  std::iota(input.values.begin(), input.values.end(), 0);
  // Dims lists its axes as n, c, h, w, d, but a permutation counts them as they lie in memory: 2
  // is d, 3 is h and 4 is w.
  const auto inMemoryOrder = [](const Dims& p) { return std::array{p.n, p.c, p.d, p.h, p.w}; };

  // Starts in ascending order, since std::next_permutation reaches all 120 arrangements only from
  // there and returns false when it wraps round.
  Transpose transpose{.perm = {0, 1, 2, 3, 4}};
  do {
    const auto& perm = transpose.perm;
    const auto from = inMemoryOrder(input.dims);
    // Back to the order of Dims, hence 3, 4, 2 at the end. For {0, 1, 3, 4, 2}, `from` is {2, 3,
    // 2, 4, 5}, which gives h = 5, w = 2 and d = 4.
    const Dims size{from[perm[0]], from[perm[1]], from[perm[3]], from[perm[4]], from[perm[2]]};
    const Array expected = generate(size, [&](const Dims& p) {
      std::array<int, 5> source{};
      // Output axis `axis` walks input axis perm[axis], so the position goes into that slot of the
      // source.
      for (int axis = 0; axis < 5; ++axis) source[perm[axis]] = inMemoryOrder(p)[axis];
      return input.at(source[0], source[1], source[3], source[4], source[2]);
    });
    // The input counts from 0 to 239, so kUint8 holds every value and both types are compared with
    // no tolerance.
    for (const QenN_DataType type : {QenN_DataType::kFloat32, QenN_DataType::kUint8}) {
      LiveNet net(volumeGraph(transpose, input.dims, type));
      ASSERT_EQ(net.run({&input, 1}), Result::kOk);
      expectClose(net.outputs()[0], expected, 0.0);
    }
  } while (std::next_permutation(transpose.perm.begin(), transpose.perm.end()));
}

TEST(Transpose, FourAxesAndBadPermutations) {
  const Dims size{2, 3, 4, 5};
  const Transpose fourAxes{.perm = {0, 2, 3, 1, 0}};
  EXPECT_EQ(graphOf(fourAxes, {size}).middle()[0].outputs[0].dims, (Dims{2, 4, 5, 3}));
  EXPECT_EQ(resultOf(volumeGraph(fourAxes, size, QenN_DataType::kFloat32)), Result::kBadArgument);

  // Each breaks within its first four entries: 4 and 9 are past the last of four axes, 1 and 0
  // come twice, -1 lies below the first.
  const Transpose bad[] = {{.perm = {1, 2, 3, 4, 5}},
                           {.perm = {0, 1, 1, 3, 4}},
                           {.perm = {0, 1, 2, 9, 0}},
                           {.perm = {0, 0, 1, 2, 3}},
                           {.perm = {0, -1, 2, 3, 4}}};
  for (const Transpose& transpose : bad)
    EXPECT_EQ(shapeResult(transpose, {size}), Result::kBadArgument);
}

// Straight to the forward, as shape inference would mend them: output dims other than those that
// the permutation gives would be read from the input at the wrong extents, so they are refused.
TEST(Transpose, RefusesOutputDimsThatThePermutationDoesNotGive) {
  const Dims size{.n = 1, .c = 2, .h = 3, .w = 4, .d = 5};
  const Transpose transpose{.perm = {0, 3, 4, 2, 1}};
  Array input(size);
  std::iota(input.values.begin(), input.values.end(), 0);
  for (const QenN_DataType type : {QenN_DataType::kFloat32, QenN_DataType::kUint8}) {
    // The right output has c = 3, h = 5, w = 2 and d = 4, so one less leaves none of them empty; n
    // is 1 and is left out.
    for (const int axis : {Dims::kC, Dims::kH, Dims::kW, Dims::kD}) {
      SCOPED_TRACE(testing::Message() << toInt(type) << ", axis " << axis);
      LiveNet net(volumeGraph(transpose, size, type));
      ASSERT_EQ(net.run({&input, 1}), Result::kOk);
      ASSERT_EQ(net.middleEnvClass(), QenN_Transpose5DCpuEnv::kClassId);
      QenN_Net& stored = *net.handle();
      auto& layer = net.middleLayer<QenN_TransposeLayer>();
      QenN_Tensor& output = stored[stored.items(layer.base.outputs)[0]];
      const Dims kept = output.dims;
      output.dims[axis] -= 1;
      const Op<QenN_TransposeLayer> op(stored, stored.refTo(layer.base));
      const auto& env = net.middleEnv<QenN_Transpose5DCpuEnv>();
      EXPECT_EQ(type == QenN_DataType::kUint8 ? env.forwardU8(op) : env.forwardFloat(op),
                Result::kBadArgument);
      output.dims = kept;
    }
  }
}

}  // namespace
}  // namespace zephyl::nn::test
