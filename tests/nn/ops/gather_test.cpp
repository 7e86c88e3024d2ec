// Gather by a list along an axis, or element by element.
#include "netwriter/ops/gather.h"
#include "netwriter/ops/quant.h"

#include <gtest/gtest.h>

#include <cmath>

#include "nn/ops/shape/gather.h"
#include "nn/support/net_tester.h"

namespace zephyl::nn::test {
namespace {

using writer::Gather;

// The data is added as the first input and the indices as the second, so arrays handed to a run
// must come in that order. Gather is the sole node between inputs and output, which lets the tests
// below find it as the first middle layer.
writer::Graph gatherGraph(const Gather& op, const Dims& data, const Dims& indices,
                          const writer::Format& indexFormat = {}) {
  writer::Graph graph;
  graph.output(graph.add(op, {graph.input(data), graph.input(indices, indexFormat)}));
  return graph;
}

// The sequence depends on the seed alone, so a failing case repeats exactly. The length must be
// positive, and every index falls in 0 to length - 1, so these indices never leave the axis.
Array indicesOf(const Dims& dims, int length, uint32_t seed) {
  uint32_t state = seed;
  return generate(dims, [&](const Dims&) {
    // Unsigned arithmetic wraps modulo 2^32, which the recurrence relies on; signed overflow would
    // be undefined.
    state = state * 1103515245U + 12345U;
    // The low bits of such a generator repeat after short periods, so the lowest eight are dropped
    // before the remainder is taken.
    return static_cast<double>((state >> 8) % static_cast<uint32_t>(length));
  });
}

TEST(Gather, PicksByAListOrElementByElement) {
  const Dims data{2, 5, 3, 7};
  for (int axis = Dims::kN; axis <= Dims::kW; ++axis) {
    SCOPED_TRACE(axis);
    Dims list{1, 1, 1, 1};
    // Six picks exceed the 2, 5 and 3 positions of N, C and H, so a repeat is certain there; W has
    // 7.
    list[axis] = 6;  // repeats some positions
    const Array values = randomArray(data, 3);
    // Gathering copies values without arithmetic, so no tolerance is granted.
    expectMatchesReference(
        gatherGraph({.axis = axis}, data, list),
        {.inputs = {values, indicesOf(list, data[axis], 5)}, .toleranceFactor = 0});
    Dims each = data;
    // Four is more than N and H hold and fewer than C and W hold, so the output both grows and
    // shrinks against the data.
    each[axis] = 4;
    expectMatchesReference(
        gatherGraph({.axis = axis, .list = false}, data, each),
        {.inputs = {values, indicesOf(each, data[axis], 7)}, .toleranceFactor = 0});
  }
  // Along C with (2, 0): channels 2 and 0.
  const Array values = randomArray({1, 3, 2, 2}, 1);
  Array twoAndZero({1, 2, 1, 1});
  twoAndZero.values = {2, 0};
  LiveNet net(gatherGraph({}, {1, 3, 2, 2}, {1, 2, 1, 1}));
  ASSERT_EQ(net.run(std::vector{values, twoAndZero}), Result::kOk);
  // Output channel 0 comes from data channel 2, and output channel 1 from channel 0; the position
  // within the plane stays the same.
  EXPECT_EQ(net.outputs()[0].at(0, 0, 1, 1), values.at(0, 2, 1, 1));
  EXPECT_EQ(net.outputs()[0].at(0, 1, 0, 1), values.at(0, 0, 0, 1));

  // A stored index mode other than 0 and 1 picks element by element too.
  const Dims each{2, 4, 3, 7};
  const writer::Graph graph = gatherGraph({.axis = Dims::kC, .list = false}, data, each);
  LiveNet plain(graph);
  LiveNet stored(graph);
  // The mode is changed in the built net, before its first run, while the other net keeps what the
  // writer stored and gives the expected values.
  stored.middleLayer<QenN_GatherLayer>().indexMode = 2;
  const std::vector<Array> inputs = {randomArray(data, 3), indicesOf(each, data.c, 9)};
  ASSERT_EQ(plain.run(inputs), Result::kOk);
  ASSERT_EQ(stored.run(inputs), Result::kOk);
  EXPECT_EQ(stored.outputs()[0].values, plain.outputs()[0].values);
}

// A CPU net's Input takes no int32 buffer, so the indices come in as floats and a conversion in the
// net makes them int32 planes, which the CPU gather reads as such: the same picks as from floats.
TEST(Gather, ReadsInt32IndicesMadeInTheNet) {
  const Dims data{2, 5, 3, 7};
  const Array values = randomArray(data, 3);
  for (const bool list : {true, false}) {
    for (const int axis : {Dims::kN, Dims::kC, Dims::kW}) {
      SCOPED_TRACE(testing::Message() << "list " << list << ", axis " << axis);
      Dims dims = data;
      if (list) dims = {1, 1, 1, 1};
      dims[axis] = 5;
      const Array indices = indicesOf(dims, data[axis], 11);

      writer::Graph converted;
      const writer::Value from = converted.input(data);
      // The conversion is added before the gather, which makes it middle layer 0 and the gather
      // middle layer 1, the number used below.
      const writer::Value integers = converted.add(writer::DataTypeConvert{}, converted.input(dims),
                                                   {.dataType = QenN_DataType::kInt32});
      converted.output(converted.add(Gather{.axis = axis, .list = list}, {from, integers}));
      LiveNet net(converted);
      ASSERT_EQ(net.run(std::vector{values, indices}), Result::kOk);
      const LayerView gather(*net.handle(), net.middleLayer<QenN_Layer>(1));
      // Without this check the comparison below could pass even if the gather had still been
      // reading floats.
      ASSERT_EQ(gather.input(1).dataType, QenN_DataType::kInt32);
      EXPECT_EQ(net.middleEnvClass(1), QenN_GatherCpuEnv::kClassId);

      LiveNet direct(gatherGraph({.axis = axis, .list = list}, data, dims));
      ASSERT_EQ(direct.run(std::vector{values, indices}), Result::kOk);
      EXPECT_EQ(net.outputs()[0].values, direct.outputs()[0].values);
    }
  }
}

TEST(Gather, RefusesIndicesAxesAndLayoutsItCannotRead) {
  const Dims data{1, 2, 3, 4};
  const auto shape = [](const Gather& op, const Dims& from, const Dims& indices) {
    return gatherGraph(op, from, indices).middle()[0].outputs[0].dims;
  };
  // With channels last, the indices' sizes 5, 3 and 4 are taken as H, W and C, so the output has C
  // 4, H 5 and W 3.
  EXPECT_EQ(shape({.axis = 1, .list = false, .channelLast = true}, data, {1, 5, 3, 4}),
            (Dims{1, 4, 5, 3}));
  // The graph is only built, never run: a shape the writer refuses arrives as an exception, whose
  // result is returned.
  const auto shapeResult = [](const Gather& op, const Dims& from, const Dims& indices) {
    try {
      gatherGraph(op, from, indices);
    } catch (const writer::Error& error) {
      return error.result;
    }
    return Result::kOk;
  };
  EXPECT_EQ(shapeResult({.axis = 4}, data, {1, 2, 3, 4}), Result::kBadArgument);
  EXPECT_EQ(shapeResult({}, {1, 2, 3, 4, 2}, {1, 2, 1, 1}), Result::kBadArgument);
  EXPECT_EQ(shapeResult({}, data, {1, 2, 1, 1, 2}), Result::kBadArgument);  // deep indices

  for (const Backend& backend : oneOfEachDevice()) {
    SCOPED_TRACE(backend.name);
    EXPECT_EQ(
        resultOf(gatherGraph({.axis = 1, .list = false, .channelLast = true}, data, {1, 5, 3, 4}),
                 backend),
        Result::kUnsupported);
    // A list that does not run along the axis alone.
    EXPECT_EQ(resultOf(gatherGraph({}, data, {1, 2, 2, 1}), backend), Result::kBadArgument);
    // Indices element by element that cover less than the output.
    EXPECT_EQ(resultOf(gatherGraph({.axis = 1, .list = false}, data, {1, 2, 2, 4}), backend),
              Result::kBadArgument);
  }

  // An index outside the axis: refused, with the output untouched.
  const writer::Graph graph = gatherGraph({}, data, {1, 2, 1, 1});
  LiveNet net(graph);
  // C has two channels, so 2 is the first index past the end and -1 the first before the start.
  for (const double outside : {2.0, -1.0}) {
    Array indices({1, 2, 1, 1});
    // The valid index comes first, so a gather that copied while still checking would leave
    // numbers in the output.
    indices.values = {1, outside};
    EXPECT_EQ(net.run(std::vector{randomArray(data, 1), indices}), Result::kBadArgument);
    const LayerView view(*net.handle(), net.middleLayer<QenN_Layer>());
    const float* out = view.output().dataAs<const float>();
    // NaN marks an element that was never written. Both runs share one net, so a write by the
    // first would show in the second too.
    for (int i = 0; i < view.output().dims.elements(); ++i) EXPECT_TRUE(std::isnan(out[i])) << i;
  }
}

}  // namespace
}  // namespace zephyl::nn::test
