// Stored nets whose CPU kernels would read past their params at the shape they run at, or miss
// the params that their layer names: each is refused before a kernel runs, and the outputs keep
// the NaN bytes they were filled with. Also 8-bit sums over planes too large for 32 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "netwriter/ops/conv3d.h"
#include "netwriter/ops/convolution.h"
#include "netwriter/ops/deconvolution.h"
#include "netwriter/ops/dense.h"
#include "netwriter/ops/elementwise.h"
#include "netwriter/ops/norm.h"
#include "netwriter/ops/shape.h"
#include "netwriter/ops/unary.h"
#include "nn/core/io_layers.h"
#include "nn/engine/cpu_input.h"
#include "nn/ops/convolution/convolution.h"
#include "nn/ops/deconvolution/deconvolution.h"
#include "nn/ops/dense/inner_product.h"
#include "nn/ops/norm/instance_norm.h"
#include "nn/ops/volume/conv3d.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"

namespace zephyl::nn::test {
namespace {

using writer::Concat;
using writer::Conv3D;
using writer::Convolution;
using writer::Deconvolution;
using writer::InnerProduct;
using writer::InstanceNorm;
using writer::MatMul;
using writer::Reduction;
using writer::Unary;

// Four is the channel count that the param arrays are sized for. Widening turns it into 8 in the
// stored shapes while the arrays keep their 4 entries, or 4 by 4 for the full filters, so a
// per-channel param then falls four entries short.
constexpr int kChannels = 4;

// Only the target's type differs from the float CPU backend. It has to match the 8-bit tensors
// that bytesGraphOf declares, since the same target is handed to write() when the model is made.
Backend bytesOnCpu() {
  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  return bytes;
}

// How a layer's own words follow the widened activations, so that shape inference agrees with them.
using WidenLayer = void (*)(writer::Model&);

void widenConvolution(writer::Model& model) {
  QenN_ConvParam& param = storedOp<QenN_ConvLayer>(model).layer.param;
  // The test for depthwise has to come before num_output doubles. With 4 groups and 4 outputs both
  // become 8. Were the outputs doubled first, 4 would be compared with 8 and the groups would stay
  // at 4, making it a grouped convolution of another kind.
  if (param.group == param.num_output) param.group *= 2;  // depthwise stays depthwise
  param.num_output *= 2;
}

// The input's channels double along with num_output, so a 1x1 filter stored as 4 by 4, or 16
// weights, now stands for one of 8 by 8, or 64.
void widenDeconvolution(writer::Model& model) {
  storedOp<QenN_DeconvLayer>(model).layer.num_output *= 2;
}

void widenConv3D(writer::Model& model) { storedOp<QenN_Conv3DLayer>(model).layer.num_output *= 2; }

void widenInnerProduct(writer::Model& model) {
  std::array<uint32_t, 3>& outputs = storedOp<QenN_InnerProductLayer>(model).layer.outputs;
  // The product of the three stays the same: {4, 1, 2} becomes {8, 1, 1}, 8 outputs either way.
  // The last entry must be even, or the halving would lose outputs and the weights would no longer
  // fit for a second reason.
  outputs[0] *= 2;
  outputs[2] /= 2;
}

// Declared ahead because widenedAndCut calls it, while its definition needs lastParam, which comes
// further down.
void cutAfterLastParam(writer::Model& model);

// Every activation claims twice the channels at half the width, so that the planned blocks still
// hold it; the param block ends with the layer's last param at its stored size, as a file cut
// there would.
writer::Model widenedAndCut(const writer::Graph& graph, const Backend& backend,
                            WidenLayer widenLayer) {
  // The model is first written whole for the graph's own shapes and only then edited in place, so
  // the offsets and the params are those of a sound net, and just the claimed shapes and the end
  // of the params change.
  writer::Model model = write(graph, backend.target);
  QenN_Net& net = storedNet(model);
  // The element count holds only for an even width: {1, 4, 6, 8} becomes {1, 8, 6, 4}, 192
  // elements both times. Height and depth are left alone, so a volume of depth 3 keeps that depth.
  const auto widen = [](Dims& dims) {
    dims.c *= 2;
    dims.w /= 2;
  };
  for (const Ref<QenN_Tensor> ref : net.items(net.tensors)) {
    // The shared scratch sits in the same tensor list but is no activation of the graph, so it
    // keeps the size it was written with.
    if (ref.offset != net.sharedScratch) widen(net[ref].dims);
  }
  // An input's shape is stored in up to three places: its tensor, the caller's view of it and the
  // planned dims of its environment. All have to be widened alike, or the net would contradict
  // itself before any param came into question.
  for (const auto ref : net.items(net.layers.inputs)) {
    widen(net[ref.as<QenN_IoLayer>()].caller.dims);
    Dims& planned = net[net[ref].env.as<Input_OpEnv_Neon>()].plannedDims;
    // Planned dims with zero channels are left as they are. Doubling would keep the zero, but the
    // width beside it would still be halved.
    if (planned.c != 0) widen(planned);
  }
  for (const auto ref : net.items(net.layers.outputs)) {
    widen(net[ref.as<QenN_IoLayer>()].caller.dims);
  }
  // Layers without such a function, such as instance norm or prelu, have no output count among
  // their own words that these tests need to change; for them the widened tensors are enough.
  if (widenLayer != nullptr) widenLayer(model);
  cutAfterLastParam(model);
  return model;
}

// The param that lies last in the block.
QenN_Tensor& lastParam(writer::Model& model) {
  // The search goes by offset and not by place in the layer's list, as the two orders need not
  // agree. It starts from params[0], so the layer must have at least one param. The result refers
  // into the model itself, which lets a caller rewrite that param.
  const Op<QenN_Layer> op = storedOp<QenN_Layer>(model);
  QenN_Tensor* last = &op.params[0];
  for (QenN_Tensor& param : op.params) {
    if (param.paramOffset().biased > last->paramOffset().biased) last = &param;
  }
  return *last;
}

void cutAfterLastParam(writer::Model& model) {
  const QenN_Tensor& last = lastParam(model);
  // The size comes from the type stored at the time of the call. Four floats end the block 16
  // bytes after the param's start; the same four marked as kUint8 end it after 4.
  endParamsAfter(model, static_cast<uint32_t>(last.dims.elements() * elementSize(last.dataType)));
}

// One 8-bit layer on an 8-bit input.
template <class Piece>
writer::Graph bytesGraphOf(const Piece& piece, const Dims& size) {
  writer::Graph graph;
  const writer::Value x = graph.input(size, {.dataType = QenN_DataType::kUint8, .zeroPoint = 128});
  graph.output(graph.add(piece, x, {.dataType = QenN_DataType::kUint8, .zeroPoint = 128}));
  return graph;
}

// The cast drops the fraction: -1 gives 1, 0 gives 128, 0.5 gives 191 and 1 gives 255. The values
// must stay within about -1 to 1, because converting a float that uint8_t cannot hold is
// undefined.
std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes;
  for (const float value : randomValues(count, seed)) {
    bytes.push_back(static_cast<uint8_t>(128 + 127 * value));
  }
  return bytes;
}

// The bias has an entry for each output channel, but the zero point, multiplier and shift have one
// entry for the whole layer. A test that wants them for each channel has to replace all three
// lists.
writer::QuantizedFilters bytesFilters(size_t weights) {
  return {.weights = randomBytes(weights, 1),
          .bias = std::vector<int32_t>(kChannels, 1000),
          .weightZeroPoints = {128},
          .multipliers = {1 << 30},
          .shifts = {31}};
}

// Each case runs a net whose shapes agree with one another and with the input, so that the params
// are what is left to refuse. The result is read from run(), and the outputs are looked at
// afterwards to show that no kernel wrote to them.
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
  const Deconvolution deconvolution{.outputs = kChannels,
                                    .kernel = {1, 1},
                                    .stride = {1, 1},
                                    .weights = randomValues(kChannels * kChannels, 1),
                                    .bias = perChannel};
  Deconvolution deconvolutionPrelu = deconvolution;
  deconvolutionPrelu.activation = Activation::kPrelu;
  deconvolutionPrelu.slopes = perChannel;
  const Dims size{1, kChannels, 6, 8};
  // One batch of the input holds 192 values, and still does once widened, as 8 * 6 * 4. The inner
  // product's weights for each output therefore keep their length.
  const int length = kChannels * 6 * 8;
  // Two outputs of each channel: widened, each of the twice as many channels has one, and the
  // weights and bias still serve them all, but the slopes, one for each channel, do not.
  const InnerProduct innerProductPrelu{.outputs = {kChannels, 1, 2},
                                       .activation = Activation::kPrelu,
                                       .weights = randomValues(size_t{2} * kChannels * length, 1),
                                       .bias = randomValues(2 * kChannels, 2),
                                       .slopes = perChannel};
  const Conv3D conv3d{.outputs = kChannels,
                      .kernel = {1, 1, 1},
                      .weights = randomValues(kChannels * kChannels, 1),
                      .bias = perChannel};
  const Dims volume{1, kChannels, 6, 8, 3};
  // The constant's channels pair with the input's, which widening doubles.
  const MatMul matMul{.order = QenN_MatMulLayer::Order::kParamLeft,
                      .constant = randomValues(kChannels * 6 * 6, 1),
                      .constantDims = {1, kChannels, 6, 6}};
  const Concat concat{
      .axis = Dims::kC, .constant = randomValues(2 * 6 * 8, 1), .constantDims = {1, 2, 6, 8}};
  const Unary prelu{.function = UnaryFunction::kPrelu, .slopes = perChannel};
  const Unary clamp{.function = UnaryFunction::kClamp, .upper = perChannel, .lower = perChannel};

  Convolution pointwiseBytes{.outputs = kChannels};
  pointwiseBytes.quantized = bytesFilters(kChannels * kChannels);
  Convolution generalBytes{.outputs = kChannels, .kernel = {2, 1}};
  generalBytes.quantized = bytesFilters(kChannels * kChannels * 2);
  Deconvolution deconvolutionBytes{.outputs = kChannels, .kernel = {1, 1}, .stride = {1, 1}};
  deconvolutionBytes.quantized = bytesFilters(kChannels * kChannels);
  const Unary preluBytes{.function = UnaryFunction::kPrelu,
                         .byteSlopes = std::vector<int32_t>(kChannels, 3),
                         .positive = 1 << 20,
                         .shift = 20};

  // The table below holds its backends by reference, so both must be named here and outlive it.
  const Backend floats = cpuFloat();
  const Backend bytes = bytesOnCpu();
  const struct {
    const char* name;
    writer::Graph graph;
    // Null means that widening the tensors is enough. The backend comes after this member in the
    // list, so the cases have to spell the null out.
    WidenLayer widenLayer = nullptr;
    const Backend& backend;
  } cases[] = {
      {"instance norm", graphOf(InstanceNorm{.weight = perChannel, .bias = perChannel}, {size}),
       nullptr, floats},
      {"one param for both", graphOf(InstanceNorm{.weight = perChannel, .oneParam = true}, {size}),
       nullptr, floats},
      {"cached 1x1", graphOf(pointwise, {size}), widenConvolution, floats},
      {"cached depthwise prelu", graphOf(depthwisePrelu, {size}), widenConvolution, floats},
      {"general", graphOf(general, {size}), widenConvolution, floats},
      {"general without bias",
       graphOf(Convolution{.outputs = kChannels, .kernel = {2, 1}, .weights = general.weights},
               {size}),
       widenConvolution, floats},
      {"scale", graphOf(writer::Scale{.scale = perChannel, .bias = perChannel}, {size}), nullptr,
       floats},
      {"deconvolution", graphOf(deconvolution, {size}), widenDeconvolution, floats},
      {"deconvolution prelu", graphOf(deconvolutionPrelu, {size}), widenDeconvolution, floats},
      {"inner product prelu", graphOf(innerProductPrelu, {size}), widenInnerProduct, floats},
      {"3-D convolution", graphOf(conv3d, {volume}), widenConv3D, floats},
      {"matmul constant", graphOf(matMul, {size}), nullptr, floats},
      {"concat constant", graphOf(concat, {size}), nullptr, floats},
      {"prelu", graphOf(prelu, {size}), nullptr, floats},
      {"clamp", graphOf(clamp, {size}), nullptr, floats},
      {"cached 1x1 bytes", bytesGraphOf(pointwiseBytes, size), widenConvolution, bytes},
      {"general bytes", bytesGraphOf(generalBytes, size), widenConvolution, bytes},
      {"deconvolution bytes", bytesGraphOf(deconvolutionBytes, size), widenDeconvolution, bytes},
      {"prelu bytes", bytesGraphOf(preluBytes, size), nullptr, bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Dims& stored = c.graph.inputs()[0].outputs[0].dims;
    Dims widened = stored;
    // The input gets the same change that widenedAndCut makes to the stored shapes. At the old
    // shape, a refusal could be blamed on the input instead of on the params.
    widened.c *= 2;
    widened.w /= 2;
    const Array input = randomArray(widened, 5);
    // Whatever is printed while the net is made and run is caught and dropped. GoogleTest allows
    // one capture of stdout at a time, so each pass has to end its own; a check that returned
    // early in between, as ASSERT_EQ does, would leave it open for the next case.
    testing::internal::CaptureStdout();
    LiveNet net(widenedAndCut(c.graph, c.backend, c.widenLayer));
    EXPECT_EQ(net.run({&input, 1}), Result::kBadArgument);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(net.outputsUntouched());
  }
}

// The last param's stored type says bytes where its kernel reads wider words, and the block ends
// where those bytes do: the count of elements agrees, the bytes read do not.
TEST(ParamReach, ParamsStoredNarrowerThanTheyAreReadAreRefused) {
  const std::vector<float> perChannel = randomValues(kChannels, 3);
  const Dims size{1, kChannels, 6, 8};
  const int length = kChannels * 6 * 8;
  // With a quantization for each channel, the last param holds the weight zero points.
  Convolution perChannelBytes{.outputs = kChannels, .kernel = {2, 1}};
  perChannelBytes.quantized = bytesFilters(kChannels * kChannels * 2);
  // All three lists grow to one entry for each of the 4 channels. They are reached through
  // quantized, so it has to be filled in by the line before.
  perChannelBytes.quantized->weightZeroPoints.assign(kChannels, 128);
  perChannelBytes.quantized->multipliers.assign(kChannels, 1 << 30);
  perChannelBytes.quantized->shifts.assign(kChannels, 31);
  const struct {
    const char* name;
    writer::Graph graph;
    // Selects both the target that the model is written for and, through it, the 8-bit kernels;
    // cases that leave it out run as floats.
    bool bytes = false;
  } cases[] = {
      {"per-channel zero points", bytesGraphOf(perChannelBytes, size), true},
      {"inner product bias",
       graphOf(InnerProduct{.outputs = {kChannels, 1, 1},
                            .weights = randomValues(size_t{kChannels} * length, 1),
                            .bias = perChannel},
               {size})},
      {"deconvolution bias",
       graphOf(Deconvolution{.outputs = kChannels,
                             .kernel = {1, 1},
                             .stride = {1, 1},
                             .weights = randomValues(kChannels * kChannels, 1),
                             .bias = perChannel},
               {size})},
      {"3-D convolution bias", graphOf(Conv3D{.outputs = kChannels,
                                              .kernel = {1, 1, 1},
                                              .weights = randomValues(kChannels * kChannels, 1),
                                              .bias = perChannel},
                                       {{1, kChannels, 6, 8, 3}})},
      {"matmul constant", graphOf(MatMul{.order = QenN_MatMulLayer::Order::kParamLeft,
                                         .constant = randomValues(kChannels * 6 * 6, 1),
                                         .constantDims = {1, kChannels, 6, 6}},
                                  {size})},
      {"concat constant", graphOf(Concat{.axis = Dims::kC,
                                         .constant = randomValues(2 * 6 * 8, 1),
                                         .constantDims = {1, 2, 6, 8}},
                                  {size})},
      {"prelu", graphOf(Unary{.function = UnaryFunction::kPrelu, .slopes = perChannel}, {size})},
      {"clamp",
       graphOf(Unary{.function = UnaryFunction::kClamp, .upper = perChannel, .lower = perChannel},
               {size})},
      {"instance norm prelu",
       graphOf(InstanceNorm{.activation = Activation::kPrelu, .slopes = perChannel}, {size})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writer::Model model = write(c.graph, (c.bytes ? bytesOnCpu() : cpuFloat()).target);
    // The type has to change before the cut, which measures the param by it. Four 32-bit values
    // then leave 4 bytes instead of 16. In the other order the block would still hold all 16. The
    // offset does not change, so the cut finds the same param again.
    lastParam(model).dataType = QenN_DataType::kUint8;
    cutAfterLastParam(model);
    testing::internal::CaptureStdout();
    LiveNet net(model);
    // The shapes are not widened here, so inputs of the graph's own size are right and the element
    // counts agree throughout.
    EXPECT_EQ(net.run(randomInputs(c.graph)), Result::kBadArgument);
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
  // The CPU backends come first and do not depend on OpenCL: where onOpenCl() gives none, the test
  // still covers them.
  for (const Backend& backend : onOpenCl()) backends.push_back(backend);
  for (const Backend& backend : backends) {
    SCOPED_TRACE(backend.name);
    // Some backends need a step to become current, and it has to come before the model is written
    // and the net made for them.
    if (backend.select != nullptr) backend.select();
    writer::Model model = write(graph, backend.target);
    // Only the layer's count of params is cleared, after writing. The flag that calls for them
    // stays set, and the weight and bias remain in the block, so it is the list alone that no
    // longer matches the flag.
    storedOp<QenN_InstanceNormLayer>(model).layer.base.params.count = 0;
    testing::internal::CaptureStdout();
    LiveNet net(model);
    EXPECT_EQ(net.run(randomInputs(graph)), Result::kBadArgument);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(net.outputsUntouched());
  }
}

// Planes of 255 whose sum (doubled, for the rounded mean) passes 32 bits: the mean is 255, and
// instance norm, which finds no spread, gives the output's zero point.
TEST(ParamReach, EightBitPlaneSumsDoNotWrap) {
  // The sizes are chosen just past the limit of 4294967295. For the mean, 2920 * 2920 * 255 is
  // 2174232000, and twice that is 4348464000; a side of 2900 would still fit. For instance norm,
  // 4200 * 4200 * 255 is 4498200000 without any doubling. Smaller planes would pass even with
  // 32-bit sums.
  const struct {
    const char* name;
    writer::Graph graph;
    // Repeats the input shape given to the graph, as the plane is built from this one; the two
    // must be changed together.
    Dims size;
    double expected;
  } cases[] = {
      {"mean",
       graphOf(Reduction{.axes = {0, 0, 1, 1, 0}}, {{1, 1, 2920, 2920}}),
       {1, 1, 2920, 2920},
       255},
      {"instance norm",
       graphOf(InstanceNorm{.eps = 0.0F}, {{1, 1, 4200, 4200}}),
       {1, 1, 4200, 4200},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Array plane(c.size);
    // Every element has the largest 8-bit value, which gives the greatest sum for the plane's size
    // and a mean that is known without computing it.
    std::fill(plane.values.begin(), plane.values.end(), 255.0);
    LiveNet net(c.graph, bytesOnCpu());
    ASSERT_EQ(net.run({&plane, 1}), Result::kOk);
    const Array& out = net.outputs()[0];
    // The comparison is exact, with no tolerance. Counting the matches gives a single failure for
    // a wrong plane, where a check on each element could report millions, since instance norm puts
    // out as many values as it takes in.
    EXPECT_EQ(std::count(out.values.begin(), out.values.end(), c.expected),
              static_cast<std::ptrdiff_t>(out.values.size()));
  }
}

}  // namespace
}  // namespace zephyl::nn::test
