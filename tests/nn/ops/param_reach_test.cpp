// Stored nets whose CPU kernels would read past their params at the shape they run at, or miss
// the params that their layer names: each is refused before a kernel runs, and the outputs keep
// the NaN bytes they were filled with. Also 8-bit sums over planes too large for 32 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "netwriter/ops/convolution.h"
#include "netwriter/ops/elementwise.h"
#include "netwriter/ops/norm.h"
#include "nn/core/io_layers.h"
#include "nn/engine/cpu_input.h"
#include "nn/ops/convolution/convolution.h"
#include "nn/ops/norm/instance_norm.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

using writer::Convolution;
using writer::InstanceNorm;
using writer::Reduction;

constexpr int kChannels = 4;

// Every activation claims twice the channels at half the width, so that the planned blocks still
// hold it, and convolutions their doubled output; the param block ends with the layer's last param
// at its stored size, as a file cut there would.
writer::Model widenedAndCut(const writer::Graph& graph, bool convolution) {
  writer::Model model = write(graph, cpuFloat().target);
  QenN_Net& net = storedNet(model);
  const auto widen = [](Dims& dims) {
    dims.c *= 2;
    dims.w /= 2;
  };
  for (const Ref<QenN_Tensor> ref : net.items(net.tensors)) {
    if (ref.offset != net.sharedScratch) widen(net[ref].dims);
  }
  for (const auto ref : net.items(net.layers.inputs)) {
    widen(net[ref.as<QenN_IoLayer>()].caller.dims);
    Dims& planned = net[net[ref].env.as<Input_OpEnv_Neon>()].plannedDims;
    if (planned.c != 0) widen(planned);
  }
  for (const auto ref : net.items(net.layers.outputs)) {
    widen(net[ref.as<QenN_IoLayer>()].caller.dims);
  }
  const Op<QenN_Layer> op = storedOp<QenN_Layer>(model);
  if (convolution) {
    QenN_ConvParam& param = storedOp<QenN_ConvLayer>(model).layer.param;
    if (param.group == param.num_output) param.group *= 2;  // depthwise stays depthwise
    param.num_output *= 2;
  }
  const QenN_Tensor* last = &op.params[0];
  for (const QenN_Tensor& param : op.params) {
    if (param.paramOffset().biased > last->paramOffset().biased) last = &param;
  }
  endParamsAfter(model, static_cast<uint32_t>(last->dims.elements() * elementSize(last->dataType)));
  return model;
}

TEST(ParamReach, ParamsCutShortBehindWiderActivationsAreRefused) {
  const std::vector<float> perChannel = randomValues(kChannels, 3);
  const Convolution pointwise{
      .outputs = kChannels, .weights = randomValues(kChannels * kChannels, 1), .bias = perChannel};
  const Convolution depthwisePrelu{.outputs = kChannels,
                                   .kernel = {3, 3},
                                   .groups = kChannels,
                                   .pads = {1, 1, 1, 1},
                                   .activation = Activation::kPrelu,
                                   .weights = randomValues(kChannels * 9, 1),
                                   .bias = perChannel,
                                   .slopes = perChannel};
  // Taller than wide, so that halving the width leaves the stored output as the window gives it.
  const Convolution general{.outputs = kChannels,
                            .kernel = {2, 1},
                            .weights = randomValues(kChannels * kChannels * 2, 1),
                            .bias = perChannel};
  const Dims size{1, kChannels, 6, 8};
  const struct {
    const char* name;
    writer::Graph graph;
    bool convolution = false;
  } cases[] = {
      {"instance norm", graphOf(InstanceNorm{.weight = perChannel, .bias = perChannel}, {size})},
      {"one param for both", graphOf(InstanceNorm{.weight = perChannel, .oneParam = true}, {size})},
      {"cached 1x1", graphOf(pointwise, {size}), true},
      {"cached depthwise prelu", graphOf(depthwisePrelu, {size}), true},
      {"general", graphOf(general, {size}), true},
      {"general without bias",
       graphOf(Convolution{.outputs = kChannels, .kernel = {2, 1}, .weights = general.weights},
               {size}),
       true},
      {"scale", graphOf(writer::Scale{.scale = perChannel, .bias = perChannel}, {size})},
  };
  const Array input = randomArray({1, 2 * kChannels, 6, 4}, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    LiveNet net(widenedAndCut(c.graph, c.convolution));
    EXPECT_EQ(net.run({&input, 1}), Result::kBadArgument);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(net.outputsUntouched());
  }
}

// The affine flag names a weight and a bias: a list without them is refused, on every device.
TEST(ParamReach, AnAffineInstanceNormWithoutParamsIsRefused) {
  const std::vector<float> perChannel = randomValues(kChannels, 3);
  const writer::Graph graph =
      graphOf(InstanceNorm{.weight = perChannel, .bias = perChannel}, {{1, kChannels, 5, 7}});
  Backends backends = onCpu();
  for (const Backend& backend : onOpenCl()) backends.push_back(backend);
  for (const Backend& backend : backends) {
    SCOPED_TRACE(backend.name);
    if (backend.select != nullptr) backend.select();
    writer::Model model = write(graph, backend.target);
    storedOp<QenN_InstanceNormLayer>(model).layer.base.params.count = 0;
    testing::internal::CaptureStdout();
    LiveNet net(model);
    EXPECT_EQ(net.run(randomInputs(graph)), Result::kBadArgument);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(net.outputsUntouched());
  }
}

Backend bytesOnCpu() {
  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  return bytes;
}

// Planes of 255 whose sum (doubled, for the rounded mean) passes 32 bits: the mean is 255, and
// instance norm, which finds no spread, gives the output's zero point.
TEST(ParamReach, EightBitPlaneSumsDoNotWrap) {
  const struct {
    const char* name;
    writer::Graph graph;
    Dims size;
    double expected;
  } cases[] = {
      {"mean",
       graphOf(Reduction{.axes = {0, 0, 1, 1, 0}}, {{1, 1, 2900, 2900}}),
       {1, 1, 2900, 2900},
       255},
      {"instance norm",
       graphOf(InstanceNorm{.eps = 0.0F}, {{1, 1, 4200, 4200}}),
       {1, 1, 4200, 4200},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Array plane(c.size);
    std::fill(plane.values.begin(), plane.values.end(), 255.0);
    LiveNet net(c.graph, bytesOnCpu());
    ASSERT_EQ(net.run({&plane, 1}), Result::kOk);
    const Array& out = net.outputs()[0];
    EXPECT_EQ(std::count(out.values.begin(), out.values.end(), c.expected),
              static_cast<std::ptrdiff_t>(out.values.size()));
  }
}

}  // namespace
}  // namespace zephyl::nn::test
