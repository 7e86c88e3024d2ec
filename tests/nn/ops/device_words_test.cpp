// Stored words of the GPU OpEnvs and of the layers that every device runs, damaged so that they
// still agree with their neighbours, and nets run at input sizes other than the stored ones: each
// gives 2, from create or from the run, and the outputs keep the NaN bytes they were filled with.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

#include "netwriter/ops/const_expand.h"
#include "netwriter/ops/convolution.h"
#include "netwriter/ops/deconvolution.h"
#include "netwriter/ops/dense.h"
#include "netwriter/ops/pooling.h"
#include "netwriter/ops/resample.h"
#include "netwriter/ops/softmax.h"
#include "netwriter/ops/unary.h"
#include "nn/core/io_layers.h"
#include "nn/ops/convolution/convolution.h"
#include "nn/ops/deconvolution/deconvolution_opencl.h"
#include "nn/ops/dense/inner_product.h"
#include "nn/ops/io/io_opencl.h"
#include "nn/ops/norm/softmax.h"
#include "nn/ops/pooling/pooling_opencl.h"
#include "nn/ops/resample/resize_bilinear.h"
#include "nn/ops/resample/resize_nearest.h"
#include "nn/ops/shape/const_expand.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "support/environment.h"

namespace zephyl::nn::test {
namespace {

template <class Record>
struct Damage {
  const char* name;
  std::function<void(Record&)> apply;
};

// The graph written for each back end, damaged in the image by `damage`, which finds its record
// in the model: create or the first run refuses it and writes nothing.
template <class Record>
void expectRefused(const writer::Graph& graph, const Backends& backends,
                   const std::vector<Damage<Record>>& damages,
                   const std::function<Record&(writer::Model&)>& recordOf) {
  for (const Backend& backend : backends) {
    if (backend.select != nullptr) backend.select();
    for (const auto& [name, apply] : damages) {
      SCOPED_TRACE(testing::Message() << backend.name << ", " << name);
      writer::Model model = write(graph, backend.target);
      apply(recordOf(model));
      testing::internal::CaptureStdout();
      LiveNet net(model);
      const Result result = net.run(randomInputs(graph));
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(result, Result::kBadArgument);
      EXPECT_TRUE(net.outputsUntouched());
    }
  }
}

template <class Env>
Env& envOf(writer::Model& model) {
  return storedEnv<Env>(model);
}

template <class Layer>
Layer& layerOf(writer::Model& model) {
  return storedOp<Layer>(model).layer;
}

Backends everyDevice() {
  Backends all = everywhere();
  if (!zephyl::test::hasVulkan()) return all;
  for (const Backend& backend : onVulkan()) all.push_back(backend);
  return all;
}

// The OpenCL pooling keeps its padded intermediate and its pads in the image, the deconvolution
// its border: words past an int, or whose sums with the input's size pass one.
TEST(DeviceWords, OpenClIntermediatesAndPadsThatWrapAreRefused) {
  if (!zephyl::test::hasOpenCl()) GTEST_SKIP() << "no OpenCL driver";
  using Pool = QenN_PoolingOclEnv;
  const writer::Pooling pooling{
      .type = PoolType::kMax, .window = {3, 3, 2, 2}, .pads = {1, 1, 1, 1}};
  expectRefused<Pool>(graphOf(pooling, {{2, 3, 9, 11}}), onOpenCl(),
                      {{"channels", [](Pool& env) { env.pre_pad.tensor.dims.c = INT32_MAX; }},
                       {"channels", [](Pool& env) { env.pre_pad.tensor.dims.c = 0x55555556; }},
                       {"width", [](Pool& env) { env.pre_pad.tensor.dims.w = INT32_MAX; }},
                       {"width", [](Pool& env) { env.pre_pad.tensor.dims.w = 0x55555556; }},
                       {"depth", [](Pool& env) { env.pre_pad.tensor.dims.d = INT32_MAX; }},
                       {"depth", [](Pool& env) { env.pre_pad.tensor.dims.d = 0x55555556; }},
                       {"right pad", [](Pool& env) { env.pool_args.built.right = INT32_MAX; }},
                       {"bottom pad", [](Pool& env) { env.pool_args.built.bottom = INT32_MAX; }}},
                      envOf<Pool>);

  // An average's counted pads: past its built border they wrap its end, below 0 they drop input.
  const writer::Pooling average{
      .type = PoolType::kAverage, .window = {3, 3, 2, 2}, .pads = {1, 1, 1, 1}};
  expectRefused<Pool>(
      graphOf(average, {{2, 3, 9, 11}}), onOpenCl(),
      {{"counted right", [](Pool& env) { env.pool_args.counted.right = INT32_MAX; }},
       {"counted bottom", [](Pool& env) { env.pool_args.counted.bottom = INT32_MAX; }},
       {"counted left", [](Pool& env) { env.pool_args.counted.left = -1; }}},
      envOf<Pool>);

  using Deconv = QenN_DeconvOclEnv;
  const writer::Deconvolution deconv{.outputs = 4,
                                     .kernel = {3, 3},
                                     .stride = {2, 2},
                                     .pads = {1, 1, 1, 1},
                                     .weights = randomValues(4 * 4 * 9, 5)};
  expectRefused<Deconv>(graphOf(deconv, {{1, 4, 5, 5}}), onOpenCl(),
                        {{"bottom border", [](Deconv& env) { env.pre_pads.bottom = INT32_MAX; }},
                         {"right border", [](Deconv& env) { env.pre_pads.right = INT32_MAX; }},
                         // Narrower than the program's: its last input row or column is lost.
                         {"no bottom border", [](Deconv& env) { env.pre_pads.bottom = 0; }},
                         {"no right border", [](Deconv& env) { env.pre_pads.right = 0; }}},
                        envOf<Deconv>);
}

// The Vulkan deconvolution sizes its dispatch by its weights' kernel, which its shader reads by the
// layer's: weights stored with another width or height are refused.
TEST(DeviceWords, VulkanDeconvolutionWeightsOfAnotherKernelAreRefused) {
  if (!zephyl::test::hasVulkan()) GTEST_SKIP() << "no Vulkan driver";
  const writer::Deconvolution deconv{.outputs = 4,
                                     .kernel = {3, 3},
                                     .stride = {2, 2},
                                     .pads = {1, 1, 1, 1},
                                     .weights = randomValues(4 * 4 * 9, 5)};
  expectRefused<QenN_Tensor>(
      graphOf(deconv, {{1, 4, 5, 5}}), onVulkan(),
      {{"largest width", [](QenN_Tensor& weights) { weights.dims.w = INT32_MAX; }},
       {"wider", [](QenN_Tensor& weights) { weights.dims.w = 100000; }},
       {"taller", [](QenN_Tensor& weights) { weights.dims.h = 5; }}},
      [](writer::Model& model) -> QenN_Tensor& { return storedOp<QenN_Layer>(model).params[0]; });
}

// An OpenCL activation lives in a stack of planes; a stored layout that makes none gives it no
// pitches, so the Input and the next kernel would each lay its elements out their own way.
TEST(DeviceWords, OpenClActivationsOfALayoutWithoutPlanesAreRefused) {
  if (!zephyl::test::hasOpenCl()) GTEST_SKIP() << "no OpenCL driver";
  const writer::Graph graph =
      graphOf(writer::Unary{.function = UnaryFunction::kElu, .alpha = 0.25F}, {{2, 5, 3, 7}});
  const std::vector<Damage<QenN_Tensor>> layouts = {
      {"no layout", [](QenN_Tensor& t) { t.layout = static_cast<Layout>(0xE5000000); }},
      {"packed weights", [](QenN_Tensor& t) { t.layout = Layout::kPacked1x1; }}};
  expectRefused<QenN_Tensor>(graph, onOpenCl(), layouts, [](writer::Model& model) -> QenN_Tensor& {
    return storedOp<QenN_Layer>(model).input();
  });
  expectRefused<QenN_Tensor>(graph, onOpenCl(), layouts, [](writer::Model& model) -> QenN_Tensor& {
    return storedOp<QenN_Layer>(model).output();
  });
}

// The sizes that a resize or a dense layer stores make the output, by which callers size their
// buffers: one that no tensor holds is refused on every device.
TEST(DeviceWords, OutputSizesThatNoTensorHoldsAreRefused) {
  using Resize = QenN_ResizeBilinearLayer;
  expectRefused<Resize>(graphOf(writer::ResizeBilinear{.height = 13, .width = 7}, {{2, 3, 5, 4}}),
                        everyDevice(),
                        {{"height -1", [](Resize& layer) { layer.outputHeight = -1; }},
                         {"largest height", [](Resize& layer) { layer.outputHeight = INT32_MAX; }},
                         {"largest width", [](Resize& layer) { layer.outputWidth = INT32_MAX; }}},
                        layerOf<Resize>);

  using Nearest = QenN_ResizeNearestNeighborLayer;
  expectRefused<Nearest>(
      graphOf(writer::ResizeNearest{.height = 13, .width = 7}, {{2, 3, 5, 4}}), everyDevice(),
      {{"height -1", [](Nearest& layer) { layer.outputHeight = -1; }},
       {"largest height", [](Nearest& layer) { layer.outputHeight = INT32_MAX; }},
       {"largest width", [](Nearest& layer) { layer.outputWidth = INT32_MAX; }}},
      layerOf<Nearest>);

  // Channels appended to the input's on OpenCL: a count whose sum passes an int, or whose output
  // no memory holds.
  if (zephyl::test::hasOpenCl()) {
    using Expand = QenN_ConstExpandLayer;
    expectRefused<Expand>(graphOf(writer::ConstExpand{-2.5F, 2}, {{2, 3, 4, 6}}), onOpenCl(),
                          {{"largest count", [](Expand& layer) { layer.added = INT32_MAX; }},
                           {"largest channels", [](Expand& layer) { layer.added = INT32_MAX - 3; }},
                           {"2^30 channels", [](Expand& layer) { layer.added = 1 << 30; }}},
                          layerOf<Expand>);
  }

  using Dense = QenN_InnerProductLayer;
  const writer::InnerProduct dense{
      .outputs = {6, 1, 1}, .weights = randomValues(6 * 3 * 4 * 5, 1), .bias = randomValues(6, 2)};
  expectRefused<Dense>(graphOf(dense, {{2, 3, 4, 5}}), everyDevice(),
                       {{"largest count", [](Dense& layer) { layer.outputs[0] = INT32_MAX; }}},
                       layerOf<Dense>);
}

// Takes the tensor out of the net's list, which keeps the others.
void unlist(QenN_Net& net, const QenN_Tensor& tensor) {
  const auto tensors = net.items(net.tensors);
  const auto found = std::find(tensors.begin(), tensors.end(), net.refTo(tensor));
  ASSERT_NE(found, tensors.end());
  std::iter_swap(found, tensors.end() - 1);
  --net.tensors.count;
}

// An activation that the net's list leaves out is neither bound nor checked against the pool, and
// its stored dims reach the operators' checks at create as they are: a product of them counted in
// int would overflow before a check refuses the layer.
TEST(DeviceWords, UnlistedActivationsOfStoredDimsPastAnIntAreRefused) {
  using Model = writer::Model;
  const auto unlisted = [](bool output) {
    return [output](Model& model) {
      const Op<QenN_Layer> op = storedOp<QenN_Layer>(model);
      QenN_Tensor& tensor = output ? op.output() : op.input();
      unlist(storedNet(model), tensor);
      tensor.dims = {2, 2048, 2048, 2048, 1};
    };
  };
  const writer::InnerProduct dense{
      .outputs = {6, 1, 1}, .weights = randomValues(6 * 3 * 4 * 5, 1), .bias = randomValues(6, 2)};
  expectRefused<Model>(graphOf(dense, {{2, 3, 4, 5}}), onCpu(),
                       {{"an output of 2^33 values an item", unlisted(true)},
                        {"an input of 2^33 values an item", unlisted(false)}},
                       [](Model& model) -> Model& { return model; });
}

// Only the net's list binds activations to memory: one that a layer reads or writes but the list
// leaves out, even at the dims it was written with, would have no memory on any device. Unlisted,
// the first layer's input, the last one's output and the one between them are refused.
TEST(DeviceWords, UnlistedActivationsOfLayersAreRefused) {
  using Model = writer::Model;
  const auto unlisted = [](size_t index, bool output) {
    return [index, output](Model& model) {
      const Op<QenN_Layer> op = storedOp<QenN_Layer>(model, index);
      unlist(storedNet(model), output ? op.output() : op.input());
    };
  };
  writer::Graph graph;
  const writer::Value middle =
      graph.add(writer::ResizeBilinear{.height = 13, .width = 7}, graph.input({2, 3, 5, 4}));
  graph.output(graph.add(writer::ResizeBilinear{.height = 6, .width = 9}, middle));
  expectRefused<Model>(graph, everyDevice(),
                       {{"the first input", unlisted(0, false)},
                        {"the middle activation", unlisted(0, true)},
                        {"the last output", unlisted(1, true)}},
                       [](Model& model) -> Model& { return model; });
}

// Params whose stored dims count fewer values than the layer's shape reads, their bytes left as
// written: a kernel would take the missing ones from the params beside them, or from no param at
// all. Two slopes serve neither one channel each nor all of them.
TEST(DeviceWords, FilterParamsShorterThanTheShapeAreRefused) {
  using Model = writer::Model;
  const auto paramOf = [](int index) {
    return
        [index](Model& model) -> Dims& { return storedOp<QenN_Layer>(model).params[index].dims; };
  };
  const std::vector<Damage<Model>> cuts = {
      {"weights of one output", [&](Model& model) { paramOf(0)(model).n = 1; }},
      {"one bias", [&](Model& model) { paramOf(1)(model).n = 1; }},
      {"two slopes", [&](Model& model) { paramOf(2)(model).n = 2; }}};
  const auto itself = [](Model& model) -> Model& { return model; };
  for (const bool winograd : {false, true}) {
    SCOPED_TRACE(winograd ? "Winograd" : "direct");
    const writer::Convolution conv{.outputs = 4,
                                   .kernel = {3, 3},
                                   .pads = {1, 1, 1, 1},
                                   .activation = Activation::kPrelu,
                                   .weights = randomValues(4 * 4 * 9, 1),
                                   .bias = randomValues(4, 2),
                                   .slopes = randomValues(4, 3),
                                   .openClWinograd = winograd,
                                   .vulkanWinograd = winograd};
    expectRefused<Model>(graphOf(conv, {{1, 4, 6, 8}}), everyDevice(), cuts, itself);
  }
  const writer::Deconvolution deconv{.outputs = 4,
                                     .kernel = {3, 3},
                                     .stride = {2, 2},
                                     .pads = {1, 1, 1, 1},
                                     .activation = Activation::kPrelu,
                                     .weights = randomValues(4 * 4 * 9, 4),
                                     .bias = randomValues(4, 5),
                                     .slopes = randomValues(4, 6)};
  expectRefused<Model>(graphOf(deconv, {{1, 4, 5, 5}}), everyDevice(), cuts, itself);
}

// An empty batch computes nothing, but its planes still make pitches and the shaders' words, in
// int: they are bounded as one batch item's. Stored as the net input's, planes of 2^32 values are
// refused by the first shape rule, and the output keeps the stored shape.
TEST(DeviceWords, AnEmptyBatchOfPlanesThatNoTensorHoldsIsRefused) {
  const writer::Convolution conv{
      .outputs = 4, .kernel = {3, 3}, .pads = {1, 1, 1, 1}, .weights = randomValues(4 * 4 * 9, 1)};
  const writer::Graph graph = graphOf(conv, {{1, 4, 9, 9}});
  const Dims empty{0, 4, 1 << 16, 1 << 16, 1};
  for (const Backend& backend : everyDevice()) {
    SCOPED_TRACE(backend.name);
    if (backend.select != nullptr) backend.select();
    writer::Model model = write(graph, backend.target);
    QenN_Net& stored = storedNet(model);
    stored[stored.items(stored.layers.inputs)[0].as<QenN_IoLayer>()].caller.dims = empty;
    testing::internal::CaptureStdout();
    LiveNet net(model);
    const Result result = net.run(std::vector{Array(empty)});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, Result::kBadArgument);
    std::array<int32_t, 4> shape{};
    Kivo_Net_GetOutputShape(net.handle(), 0, shape.data(), shape.size());
    EXPECT_EQ(shape, (std::array<int32_t, 4>{1, 4, 9, 9}));
  }
}

// An OpenCL kernel over an empty batch still runs one batch item, at the pitches its tensors store:
// in buffers, an empty input whose row pitch passes its buffer is refused; images keep pitches of
// their own, and the stored word means nothing there. The pitch it was written with runs.
TEST(DeviceWords, OpenClEmptyBatchOfPitchesPastItsBufferIsRefused) {
  if (!zephyl::test::hasOpenCl()) GTEST_SKIP() << "no OpenCL driver";
  const Dims empty{0, 2, 3, 1021, 1};  // rows long enough for a work-group to share each
  for (const int axis : {Dims::kC, Dims::kW}) {
    const writer::Graph graph = graphOf(writer::Softmax{.axis = axis}, {{1, 2, 3, 1021}});
    for (const Backend& backend : onOpenCl()) {
      backend.select();
      for (const int32_t rowPitch : {0, (1 << 24) + 4}) {
        SCOPED_TRACE(testing::Message()
                     << backend.name << ", axis " << axis << ", row pitch " << rowPitch);
        writer::Model model = write(graph, backend.target);
        QenN_Net& stored = storedNet(model);
        stored[stored.items(stored.layers.inputs)[0].as<QenN_IoLayer>()].caller.dims = empty;
        if (rowPitch != 0) storedOp<QenN_SoftmaxLayer>(model).input().alignment[0] = rowPitch;
        const bool refused = rowPitch != 0 && OclIsBufferMode();
        testing::internal::CaptureStdout();
        LiveNet net(model);
        const Result result = net.run(std::vector{Array(empty)});
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, refused ? Result::kBadArgument : Result::kOk);
      }
    }
  }
}

// The OpenCL Input and Output keep the size they were planned for in a copy of the net tensor's
// record in the image, and make the staging object of a conversion from it. A plan that the net
// tensor's own object does not hold is refused before an object of that size is asked for, on both
// sides; so is a record of another layout, whose object the conversion would reach past unchecked.
// Without a conversion nothing is staged, and the plan only bounds the Input's size.
TEST(DeviceWords, OpenClStagingPlansPastTheNetTensorAreRefused) {
  if (!zephyl::test::hasOpenCl()) GTEST_SKIP() << "no OpenCL driver";
  const writer::Graph graph =
      graphOf(writer::Unary{.function = UnaryFunction::kElu, .alpha = 0.25F}, {{1, 3, 5, 7}});
  struct Plan {
    const char* name;
    std::function<void(QenN_Tensor&)> apply;
    bool smaller;  // than the size run, which the Input refuses on every form
  };
  const std::vector<Plan> plans = {
      {"batch of 2^23 + 1", [](QenN_Tensor& t) { t.dims.n = (1 << 23) + 1; }, false},
      {"wider", [](QenN_Tensor& t) { t.dims.w = 1 << 20; }, false},
      {"taller", [](QenN_Tensor& t) { t.dims.h = 1 << 16; }, false},
      {"no tensor", [](QenN_Tensor& t) { t.dims.d = INT32_MAX; }, false},
      {"one value of a vector",
       [](QenN_Tensor& t) {
         t.dims = {1, 3, 1, 1, 1};
         t.layout = Layout::kVector;
       },
       true}};
  for (const Backend& backend : onOpenCl()) {
    backend.select();
    const bool converts = backend.target.dataType == QenN_DataType::kFloat16;
    for (const bool input : {true, false}) {
      for (const auto& [name, apply, smaller] : plans) {
        SCOPED_TRACE(testing::Message()
                     << backend.name << ", " << (input ? "Input" : "Output") << ", " << name);
        writer::Model model = write(graph, backend.target);
        QenN_Net& stored = storedNet(model);
        const QenN_Layer& io =
            stored[stored.items(input ? stored.layers.inputs : stored.layers.outputs)[0]];
        apply(input ? stored[io.env.as<QenN_InputOclEnv>()].staging
                    : stored[io.env.as<QenN_OutputOclEnv>()].staging);
        testing::internal::CaptureStdout();
        LiveNet net(model);
        const Result result = net.run(randomInputs(graph));
        testing::internal::GetCapturedStdout();
        if (!converts && !(input && smaller)) {
          EXPECT_EQ(result, Result::kOk);
          continue;
        }
        EXPECT_EQ(result, Result::kBadArgument);
        EXPECT_TRUE(net.outputsUntouched());
      }
    }
  }
}

// An Output copies its one input tensor to the caller and takes that tensor's shape. A stored list
// of no inputs, whose slot still names the tensor, would leave the caller's shape at the stored one
// after a reshape and copy that many elements: every device refuses it.
TEST(DeviceWords, AnOutputWithoutAnInputIsRefused) {
  expectRefused<QenN_Layer>(
      graphOf(writer::ResizeBilinear{.height = 13, .width = 7}, {{2, 3, 5, 4}}), everyDevice(),
      {{"no input", [](QenN_Layer& output) { output.inputs.count = 0; }}},
      [](writer::Model& model) -> QenN_Layer& {
        QenN_Net& net = storedNet(model);
        return net[net.items(net.layers.outputs)[0]];
      });
}

// The same for an Input, whose shape rule admits a stored list of no outputs: the tensor that its
// slot named is still read by the next layer, and no device has anything to fill.
TEST(DeviceWords, AnInputWithoutAnOutputIsRefused) {
  expectRefused<QenN_Layer>(
      graphOf(writer::ResizeBilinear{.height = 13, .width = 7}, {{2, 3, 5, 4}}), everyDevice(),
      {{"no output", [](QenN_Layer& input) { input.outputs.count = 0; }}},
      [](writer::Model& model) -> QenN_Layer& {
        QenN_Net& net = storedNet(model);
        return net[net.items(net.layers.inputs)[0]];
      });
}

// A dense layer written for inputs of 3 x 4 x 5 holds one row of 60 weights for each output. Run
// at 3 x 2 x 5 its vectors are 30 long: each row would mix the weights of two outputs. Every
// device refuses it; the size it was written for still runs.
TEST(DeviceWords, DenseWeightsOfAnotherRowLengthAreRefusedAtAnotherInputSize) {
  const writer::InnerProduct dense{
      .outputs = {6, 1, 1}, .weights = randomValues(6 * 3 * 4 * 5, 1), .bias = randomValues(6, 2)};
  const writer::Graph graph = graphOf(dense, {{2, 3, 4, 5}});
  for (const Backend& backend : everyDevice()) {
    SCOPED_TRACE(backend.name);
    if (backend.select != nullptr) backend.select();
    LiveNet net(graph, backend);
    ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
    for (const Dims& smaller : {Dims{2, 3, 2, 5}, Dims{1, 3, 4, 2}, Dims{2, 1, 4, 5}}) {
      SCOPED_TRACE(testing::Message() << smaller.c << " x " << smaller.h << " x " << smaller.w);
      testing::internal::CaptureStdout();
      const Result result = net.run(std::vector{randomArray(smaller, 3)});
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(result, Result::kBadArgument);
      EXPECT_TRUE(net.outputsUntouched());
    }
    // A smaller batch keeps the rows' length.
    EXPECT_EQ(net.run(std::vector{randomArray({1, 3, 4, 5}, 4)}), Result::kOk);
  }
}

}  // namespace
}  // namespace zephyl::nn::test
