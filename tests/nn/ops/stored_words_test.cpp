// Stored words that size, stride or index memory, damaged as a model file from anywhere may have
// them: each gives 2 from create or from the forward's reshape, and the outputs keep the NaN bytes
// they were filled with.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "netwriter/ops/conv3d.h"
#include "netwriter/ops/convolution.h"
#include "netwriter/ops/crop.h"
#include "netwriter/ops/deconvolution.h"
#include "netwriter/ops/dense.h"
#include "netwriter/ops/elementwise.h"
#include "netwriter/ops/norm.h"
#include "netwriter/ops/pad.h"
#include "netwriter/ops/pooling.h"
#include "netwriter/ops/pooling3d.h"
#include "netwriter/ops/quant.h"
#include "netwriter/ops/resample.h"
#include "netwriter/ops/reshape.h"
#include "netwriter/ops/shape.h"
#include "netwriter/ops/strided_slice.h"
#include "netwriter/ops/tile.h"
#include "netwriter/ops/unary.h"
#include "nn/core/io_layers.h"
#include "nn/core/requantizer.h"
#include "nn/engine/registry.h"
#include "nn/gpu/opencl/memory_context.h"
#include "nn/gpu/vulkan/memory_context.h"
#include "nn/kivo.h"
#include "nn/ops/convolution/convolution.h"
#include "nn/ops/deconvolution/deconvolution.h"
#include "nn/ops/deconvolution/deconvolution_cpu.h"
#include "nn/ops/norm/instance_norm_opencl.h"
#include "nn/ops/resample/upsample.h"
#include "nn/ops/shape/reshape.h"
#include "nn/ops/various/various_opencl.h"
#include "nn/ops/volume/conv3d.h"
#include "nn/ops/volume/conv3d_cpu.h"
#include "nn/ops/volume/pooling3d.h"
#include "nn/support/bare_layer.h"
#include "nn/support/net_tester.h"
#include "nn/support/opencl_fixture.h"
#include "support/environment.h"

namespace zephyl::nn::test {
namespace {

using writer::Conv3D;

template <class Layer>
using Damage = std::function<void(Layer&)>;

// A 3x3 convolution of four channels that keeps the size, and a 2x2 max pooling that halves it:
// the nets that several cases damage.
writer::Convolution paddedConvolution() {
  return {.outputs = 4,
          .kernel = {3, 3},
          .pads = {1, 1, 1, 1},
          .weights = randomValues(4 * 4 * 9, 1),
          .bias = randomValues(4, 2)};
}
writer::Pooling maxPooling() { return {.type = PoolType::kMax, .window = {2, 2, 2, 2}}; }

// The graph's model with its first middle layer damaged before create.
template <class Layer>
writer::Model damagedModel(const writer::Graph& graph, const Damage<Layer>& damage) {
  writer::Model model = write(graph, cpuFloat().target);
  damage(storedOp<Layer>(model).layer);
  return model;
}

// Damaged in the image: create refuses it, or the first forward does; nothing is written.
template <class Layer>
void expectRefusedWhenStored(const writer::Graph& graph, const Damage<Layer>& damage) {
  LiveNet net(damagedModel(graph, damage));
  EXPECT_EQ(net.run(randomInputs(graph)), Result::kBadArgument);
  EXPECT_TRUE(net.outputsUntouched());
}

// Damaged after a first run: the next run's reshape refuses it and writes nothing.
template <class Layer>
void expectRefusedAtReshape(const writer::Graph& graph, const Damage<Layer>& damage) {
  LiveNet net(graph);
  const std::vector<Array> inputs = randomInputs(graph);
  ASSERT_EQ(net.run(inputs), Result::kOk);
  damage(net.middleLayer<Layer>());
  net.handle()->set(NetFlag::kPrepareNeeded);  // as a change of the input's shape would
  EXPECT_EQ(net.run(inputs), Result::kBadArgument);
  EXPECT_TRUE(net.outputsUntouched());
}

// Damaged after a first run, the words reach the forward itself where nothing reshapes the net:
// the processor forms check them again, refuse them and write nothing.
template <class Env, class Layer>
void expectRefusedByForward(const writer::Graph& graph, const Damage<Layer>& damage) {
  LiveNet net(graph);
  ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
  QenN_Net& handle = *net.handle();
  const Op<Layer> op(handle, handle.items(handle.layers.middle)[0]);
  const TensorView<float> out = viewOf<float>(op.output());
  std::fill_n(out.data, out.pitches.batch * out.dims.n, std::nanf(""));
  damage(op.layer);
  testing::internal::CaptureStdout();
  const Result result = net.middleEnv<Env>().forward(op);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, Result::kBadArgument);
  EXPECT_TRUE(std::all_of(out.data, out.data + out.pitches.batch * out.dims.n,
                          [](float value) { return std::isnan(value); }));
}

TEST(StoredWords, Conv3DWindowsThatWrapOrFitNowhere) {
  const Dims input{1, 2, 5, 5, 5};
  const std::vector<Damage<QenN_Conv3DLayer>> damages = {
      [](QenN_Conv3DLayer& layer) { layer.stride.w = 0x55555556; },
      [](QenN_Conv3DLayer& layer) { layer.stride.w = INT32_MAX; },
      [](QenN_Conv3DLayer& layer) { layer.dilation.w = 0x7FFFFFF0; },
      [](QenN_Conv3DLayer& layer) { layer.dilation.h = INT32_MAX; },
      [](QenN_Conv3DLayer& layer) { layer.pad_w_begin = -1; },
      [](QenN_Conv3DLayer& layer) { layer.pad_h_end = -2; },
      [](QenN_Conv3DLayer& layer) { layer.pad_d_begin = -3; },
      [](QenN_Conv3DLayer& layer) { layer.pad_d_end = INT32_MAX; },
      // Four extents of 2^16 each: elements that wrap 64 bits to 0.
      [](QenN_Conv3DLayer& layer) {
        layer.num_output = 1 << 16;
        layer.pad_d_end = layer.pad_h_end = layer.pad_w_end = 65532;
      },
      // Only the output's depth would change.
      [](QenN_Conv3DLayer& layer) { layer.stride.d = 2; },
  };
  for (const Conv3DPacking packing : {Conv3DPacking::kSlide, Conv3DPacking::kTile,
                                      Conv3DPacking::kWinograd, Conv3DPacking::kColumns}) {
    const Conv3D conv{.outputs = 2,
                      .pads = {{1, 1}, {1, 1}, {1, 1}},
                      .weights = randomValues(2 * 2 * 27, 3),
                      .packing = packing};
    const writer::Graph graph = graphOf(conv, {input});
    for (size_t i = 0; i < damages.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "packing " << toInt(packing) << ", damage " << i);
      testing::internal::CaptureStdout();
      expectRefusedWhenStored(graph, damages[i]);
      testing::internal::GetCapturedStdout();
    }
    // Where shape inference looks again, a window that fits nowhere and a negative pad are 2 too.
    for (const size_t i : {2, 3, 4, 5, 6, 8}) {
      SCOPED_TRACE(testing::Message() << "packing " << toInt(packing) << ", reshaped " << i);
      expectRefusedAtReshape(graph, damages[i]);
    }
    SCOPED_TRACE(testing::Message() << "packing " << toInt(packing) << ", forward");
    expectRefusedByForward<QenN_Conv3DCpuEnv, QenN_Conv3DLayer>(
        graph, [](QenN_Conv3DLayer& layer) { layer.stride.w = 2; });
  }
}

// Window words damaged in the image: every implementation of the window layers refuses them
// where the net is created, before a workspace is sized or a kernel or pipeline is made.
template <class Layer>
void expectRefusedAtCreate(const writer::Graph& graph, const Backends& backends,
                           const std::vector<Damage<Layer>>& damages) {
  for (const Backend& backend : backends) {
    if (backend.select != nullptr) backend.select();
    for (size_t i = 0; i < damages.size(); ++i) {
      SCOPED_TRACE(testing::Message() << backend.name << ", damage " << i);
      writer::Model model = write(graph, backend.target);
      damages[i](storedOp<Layer>(model).layer);
      testing::internal::CaptureStdout();
      const Result created = LiveNet(model).created();
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(created, Result::kBadArgument);
    }
  }
}

Backends everyDevice() {
  Backends all = everywhere();
  if (!zephyl::test::hasVulkan()) return all;
  for (const Backend& backend : onVulkan()) all.push_back(backend);
  return all;
}

TEST(StoredWords, WindowsThatDoNotGiveTheStoredOutputAreRefusedAtCreate) {
  const std::vector<Damage<QenN_ConvLayer>> convDamages = {
      [](QenN_ConvLayer& layer) { layer.param.dilation_w = 1 << 30; },
      [](QenN_ConvLayer& layer) { layer.param.pad_left = -1; },
      // A pad moved from one side to the other keeps the output's width.
      [](QenN_ConvLayer& layer) {
        layer.param.pad_left = -1;
        layer.param.pad_right += 1;
      },
      // One column by the rule, where the stored output has more.
      [](QenN_ConvLayer& layer) { layer.param.stride_w = 0x55555556; },
      [](QenN_ConvLayer& layer) { layer.param.kernel_h = 2; },
      // The stored output's width from pads whose sum with the input's passes an int32.
      [](QenN_ConvLayer& layer) {
        layer.param.stride_w = 1 << 29;
        layer.param.pad_left = layer.param.pad_right = INT32_MAX;
      },
      // The same sum at the stride the cached form takes, which it asks before any window check.
      [](QenN_ConvLayer& layer) { layer.param.pad_right = INT32_MAX; },
      // No input to slide over.
      [](QenN_ConvLayer& layer) { layer.base.inputs.count = 0; },
  };
  // The cached 3x3 form, the general one, and OpenCL's Winograd form.
  const auto filter = [](writer::Extent kernel, writer::Extent stride, Pads pads) {
    return writer::Convolution{.outputs = 4,
                               .kernel = kernel,
                               .stride = stride,
                               .pads = pads,
                               .weights = randomValues(4 * 4 * kernel.h * kernel.w, 1),
                               .bias = randomValues(4, 2)};
  };
  const writer::Convolution square = filter({3, 3}, {1, 1}, {1, 1, 1, 1});
  const writer::Convolution oblong = filter({5, 3}, {2, 1}, {});
  writer::Convolution winograd = square;
  winograd.openClWinograd = true;
  for (const writer::Convolution& conv : {square, oblong}) {
    expectRefusedAtCreate(graphOf(conv, {{1, 4, 9, 9}}), everyDevice(), convDamages);
  }
  expectRefusedAtCreate(graphOf(winograd, {{1, 4, 9, 9}}), onOpenCl(), convDamages);
  // OpenCL's form that takes the weights as a second input.
  writer::Graph byInput;
  byInput.output(
      byInput.add(writer::Convolution{.outputs = 4, .kernel = {3, 3}, .pads = {1, 1, 1, 1}},
                  {byInput.input({1, 4, 9, 9}), byInput.input({4, 4, 3, 3})}));
  expectRefusedAtCreate(byInput, onOpenCl(), convDamages);

  const writer::Deconvolution deconv{.outputs = 4,
                                     .kernel = {3, 3},
                                     .stride = {2, 2},
                                     .pads = {1, 1, 1, 1},
                                     .weights = randomValues(4 * 4 * 9, 5)};
  expectRefusedAtCreate<QenN_DeconvLayer>(
      graphOf(deconv, {{1, 4, 5, 5}}), everyDevice(),
      {[](QenN_DeconvLayer& layer) { layer.dilation_w = 1 << 30; },
       [](QenN_DeconvLayer& layer) { layer.stride_h = 3; },
       [](QenN_DeconvLayer& layer) { layer.pads.left = 2; },
       // On OpenCL the program crops the top and left by itself and the bottom by the output's
       // size, so only the window itself tells that the stored output is a row too tall.
       [](QenN_DeconvLayer& layer) { layer.pads.bottom = 2; },
       [](QenN_DeconvLayer& layer) { layer.num_output = 5; },
       // The stored output's size, cut out of a full result of 2^60 values a channel.
       [](QenN_DeconvLayer& layer) {
         layer.stride_h = layer.stride_w = 1 << 28;
         layer.pads = {1 << 29, 1 << 29, (1 << 29) - 6, (1 << 29) - 6};
       }});

  // On the deconvolution's processor form the forward checks again, for words changed after create.
  expectRefusedByForward<QenN_DeConvCpuEnv, QenN_DeconvLayer>(
      graphOf(deconv, {{1, 4, 5, 5}}), [](QenN_DeconvLayer& layer) { layer.stride_h = 3; });

  // OpenCL's direct and Winograd forms; a depth stride changes only the output's depth.
  const Conv3D conv3d{
      .outputs = 2, .pads = {{1, 1}, {1, 1}, {1, 1}}, .weights = randomValues(2 * 2 * 27, 3)};
  Conv3D winograd3d = conv3d;
  winograd3d.openClWinograd = true;
  for (const Conv3D& volume : {conv3d, winograd3d}) {
    expectRefusedAtCreate<QenN_Conv3DLayer>(
        graphOf(volume, {{1, 2, 5, 5, 5}}), onOpenCl(),
        {[](QenN_Conv3DLayer& layer) { layer.stride.w = 0x55555556; },
         [](QenN_Conv3DLayer& layer) { layer.pad_h_end = -2; },
         [](QenN_Conv3DLayer& layer) { layer.stride.d = 2; }});
  }
}

// A Vulkan net's blocks are sized by stored words, and its shaders index by the tensors' dims
// alone: an activation whose block is narrower, lower or of another type than the activation is
// refused once the shapes are known, rather than run over memory that does not hold it.
TEST(StoredWords, VulkanActivationsThatTheirBlocksDoNotHoldAreRefused) {
  if (!zephyl::test::hasVulkan()) GTEST_SKIP() << "no Vulkan driver";
  using Record = QenN_VkMemCtx::Record;
  const std::vector<std::function<void(Record&)>> damages = {
      [](Record& record) { record.width = 1; },
      [](Record& record) { record.height = 1; },
      [](Record& record) {
        record.dataType = record.dataType == QenN_DataType::kFloat32 ? QenN_DataType::kFloat16
                                                                     : QenN_DataType::kFloat32;
      },
  };
  const writer::Convolution conv = paddedConvolution();
  const writer::Graph graph = graphOf(conv, {{1, 4, 9, 9}});
  for (const Backend& backend : onVulkan()) {
    for (size_t i = 0; i < damages.size(); ++i) {
      SCOPED_TRACE(testing::Message() << backend.name << ", damage " << i);
      writer::Model model = write(graph, backend.target);
      QenN_Net& stored = storedNet(model);
      const auto records = stored.items(stored[stored.memoryContext.as<QenN_VkMemCtx>()].records);
      // The activations' own blocks; a layer's scratch has checks of its own.
      for (const Ref<QenN_Tensor> tensor : stored.items(stored.tensors)) {
        damages[i](records[stored[tensor].storage - 1]);
      }
      LiveNet net(model);
      EXPECT_EQ(net.run(randomInputs(graph)), Result::kBadArgument);
      EXPECT_TRUE(net.outputsUntouched());
    }
  }
}

// An image that has been a Vulkan net before has its context's tag resolved and may keep the
// words of its last run: a device tensor in each block and the hold on the runtime. Create resets
// them, and the net acquires its own runtime and runs as the clean one does.
TEST(StoredWords, AVulkanContextMadeBeforeKeepsNoTensorsOrRuntime) {
  if (!zephyl::test::hasVulkan()) GTEST_SKIP() << "no Vulkan driver";
  const writer::Graph graph = graphOf(paddedConvolution(), {{1, 4, 9, 9}});
  const std::vector<Array> inputs = randomInputs(graph);
  for (const Backend& backend : onVulkan()) {
    SCOPED_TRACE(backend.name);
    if (backend.select != nullptr) backend.select();
    // No other net is alive, so none holds the runtime for this one.
    const std::vector<Array> expected = [&] {
      LiveNet clean(graph, backend);
      EXPECT_EQ(clean.run(inputs), Result::kOk);
      return clean.outputs();
    }();
    writer::Model model = write(graph, backend.target);
    QenN_Net& stored = storedNet(model);
    ASSERT_NE(QenN_LookupClass(stored, stored[stored.memoryContext].tag), nullptr);
    auto& context = stored[stored.memoryContext.as<QenN_VkMemCtx>()];
    context.acquired = 1;
    for (QenN_VkMemCtx::Record& record : stored.items(context.records)) {
      std::memset(static_cast<void*>(&record.tensor), 0xA5, sizeof record.tensor);
    }
    LiveNet made(model);
    ASSERT_EQ(made.run(inputs), Result::kOk);
    expectClose(made.outputs()[0], expected[0], 0);
  }
}

// An OpenCL net's blocks are planned as the largest of their users along each extent: the
// activations of their slots and the intermediates that OpEnvs name by index. A block one row,
// column or plane larger, or as wide as the widest image, only costs memory, gigabytes of it
// where damaged words ask for that: create refuses it before it makes a block, while the nets as
// written, whose blocks are shared by users of other shapes, run.
TEST(StoredWords, OpenClBlocksLargerThanEveryUserAreRefusedAtCreate) {
  // A user whose stored planes and batches pass an int64 asks for the most there is, not for a
  // product wrapped to any size.
  QenN_Tensor widest;
  widest.dims = {INT32_MAX, INT32_MAX, 1, 1, INT32_MAX};
  EXPECT_EQ(oclBlockExtents(widest)[2], INT64_MAX);

  if (!zephyl::test::hasOpenCl()) GTEST_SKIP() << "no OpenCL driver";
  const auto conv = [](bool winograd) {
    return writer::Convolution{.outputs = 4,
                               .kernel = {3, 3},
                               .pads = {1, 1, 1, 1},
                               .weights = randomValues(4 * 4 * 9, 1),
                               .bias = randomValues(4, 2),
                               .openClWinograd = winograd};
  };
  const writer::Deconvolution deconv{.outputs = 4,
                                     .kernel = {3, 3},
                                     .stride = {2, 2},
                                     .pads = {1, 1, 1, 1},
                                     .weights = randomValues(4 * 4 * 9, 3)};
  // The padded input of a convolution, the tiles and products of the Winograd form, the
  // intermediate of a sum of three, and the full result that a deconvolution crops.
  const std::vector<writer::Graph> graphs = {
      graphOf(conv(false), {{1, 4, 9, 9}}), graphOf(conv(true), {{1, 4, 9, 9}}),
      graphOf(writer::Eltwise{}, {{1, 4, 8, 8}, {1, 4, 8, 8}, {1, 4, 8, 8}}),
      graphOf(deconv, {{1, 4, 5, 5}})};
  const std::vector<std::function<int32_t(int32_t)>> raises = {
      [](int32_t extent) { return extent + 1; }, [](int32_t /*extent*/) { return 16384; }};

  for (const OpenClBackend mode : {kBufferFloat, kImageHalf}) {
    const Backend backend = openCl(mode);
    backend.select();
    for (size_t g = 0; g < graphs.size(); ++g) {
      SCOPED_TRACE(testing::Message() << backend.name << ", graph " << g);
      LiveNet written(graphs[g], backend);
      ASSERT_EQ(written.run(randomInputs(graphs[g])), Result::kOk);

      const writer::Model model = write(graphs[g], backend.target);
      writer::Model copy = model;
      const uint32_t blocks =
          storedNet(copy)[storedNet(copy).memoryContext.as<QenN_OclMemCtx>()].blocks.count;
      ASSERT_GE(blocks, 2U);
      for (uint32_t b = 0; b < blocks; ++b) {
        for (size_t axis = 0; axis < 3; ++axis) {
          for (const auto& raise : raises) {
            writer::Model damaged = model;
            QenN_Net& net = storedNet(damaged);
            const auto stored = net.items(net[net.memoryContext.as<QenN_OclMemCtx>()].blocks);
            int32_t& extent = net[stored[b]].tensor.alignment[axis];
            if (raise(extent) <= extent) continue;
            extent = raise(extent);
            EXPECT_EQ(LiveNet(damaged).created(), Result::kBadArgument)
                << "block " << b << ", extent " << axis << " at " << extent;
          }
        }
      }
    }
  }
}

// Each OpenCL block takes its device object at create: a block listed twice, or two that share
// bytes, or none at all, is refused before any object is made, whether the context's tag is as
// written or already resolved, as in a net made before; resolved alone, it runs.
TEST(StoredWords, OpenClBlocksListedTwiceOrSharingBytesAreRefused) {
  if (!zephyl::test::hasOpenCl()) GTEST_SKIP() << "no OpenCL driver";
  const writer::Graph graph = graphOf(paddedConvolution(), {{1, 4, 9, 9}});
  const Backend backend = openCl(kBufferFloat);
  backend.select();
  ASSERT_EQ(LiveNet(graph, backend).run(randomInputs(graph)), Result::kOk);
  using Blocks = std::span<Ref<QenN_OclMemCtx::Block>>;
  const std::vector<std::pair<const char*, std::function<void(Blocks)>>> damages = {
      {"listed twice", [](Blocks blocks) { blocks[1] = blocks[0]; }},
      {"sharing bytes", [](Blocks blocks) { blocks[1] = {blocks[0].offset + 4}; }},
      {"none", [](Blocks blocks) { blocks[0] = {}; }},
  };
  for (const bool resolved : {false, true}) {
    const auto model = [&] {
      writer::Model written = write(graph, backend.target);
      QenN_Net& net = storedNet(written);
      if (resolved) {
        EXPECT_NE(QenN_LookupClass(net, net[net.memoryContext].tag), nullptr);
      }
      return written;
    };
    writer::Model made = model();
    EXPECT_EQ(LiveNet(made).run(randomInputs(graph)), Result::kOk) << "resolved " << resolved;
    for (const auto& [name, damage] : damages) {
      writer::Model damaged = model();
      QenN_Net& net = storedNet(damaged);
      const Blocks blocks = net.items(net[net.memoryContext.as<QenN_OclMemCtx>()].blocks);
      ASSERT_GE(blocks.size(), 2U);
      damage(blocks);
      EXPECT_EQ(LiveNet(damaged).created(), Result::kBadArgument)
          << name << ", resolved " << resolved;
    }
  }
}

// The OpenCL norms' statistics records are made at their stored extents at create: records that
// hold more entries than the input has elements, or than its object holds, are refused before the
// device makes them, and a record of one entry per statistic, as written, runs.
TEST(StoredWords, OpenClStatisticsLargerThanTheirInputAreRefusedAtCreate) {
  if (!zephyl::test::hasOpenCl()) GTEST_SKIP() << "no OpenCL driver";
  const writer::Graph graph = graphOf(writer::InstanceNorm{}, {{2, 3, 4, 5}});
  const Backend backend = openCl(kBufferFloat);
  backend.select();
  LiveNet written(graph, backend);
  ASSERT_EQ(written.run(randomInputs(graph)), Result::kOk);
  const writer::Model model = write(graph, backend.target);
  const struct {
    size_t word;
    int32_t value;
    Result created;
  } cases[] = {
      {2, 2 * 3 * 4 * 5, Result::kOk},  // one entry per element: the most that is of use
      {2, 2 * 3 * 4 * 5 + 1, Result::kBadArgument},
      {2, 1 << 29, Result::kBadArgument},
      {0, 1 << 20, Result::kBadArgument},  // a pitch far past the input
      {1, 0, Result::kBadArgument},
  };
  for (const auto& [word, value, created] : cases) {
    for (const bool deviation : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << "word " << word << " = " << value << ", deviation " << deviation);
      writer::Model damaged = model;
      auto& env = storedEnv<QenN_InstanceNormOclEnv>(damaged);
      (deviation ? env.deviation : env.mean).alignment[word] = value;
      EXPECT_EQ(LiveNet(damaged).created(), created);
    }
  }
  // A stored batch of 2^20 whose object still holds one input of 2 x 3 x 4 x 5: records of 16
  // entries per element of that input pass the stored elements and not the object.
  writer::Model damaged = model;
  storedOp<QenN_Layer>(damaged).input().dims.n = 1 << 20;
  storedEnv<QenN_InstanceNormOclEnv>(damaged).mean.alignment[2] = 2 * 3 * 4 * 5 * 16;
  EXPECT_EQ(LiveNet(damaged).created(), Result::kBadArgument);
}

// An OpEnv reads its layer's record as that of the class it was made for: an image that pairs it
// with a layer of another class, whose shape rule checked other words, is refused at create.
TEST(StoredWords, AnOpEnvOnALayerOfAnotherClassIsRefusedAtCreate) {
  const writer::Graph graph = graphOf(maxPooling(), {{1, 4, 8, 8}});
  for (const Backend& backend : everyDevice()) {
    SCOPED_TRACE(backend.name);
    if (backend.select != nullptr) backend.select();
    LiveNet written(graph, backend);
    ASSERT_EQ(written.run(randomInputs(graph)), Result::kOk);
    for (const ClassId other : {QenN_UpsampleLayer::kClassId, QenN_Layer::kClassId}) {
      writer::Model damaged = write(graph, backend.target);
      storedOp<QenN_Layer>(damaged).layer.tag = ClassTag::of(other);
      EXPECT_EQ(LiveNet(damaged).created(), Result::kBadArgument) << "layer class " << other;
    }
  }
}

// An OpEnv that does nothing would leave the outputs of a layer that some OpEnv computes unwritten
// while forward succeeds: create refuses it there. A layer that nothing computes still takes one.
TEST(StoredWords, AnEmptyOpEnvIsRefusedOnALayerThatAnOpEnvComputes) {
  const writer::Graph computed = graphOf(paddedConvolution(), {{1, 4, 9, 9}});
  const writer::Graph shaped =
      graphOf(BareLayer<QenN_SetHw84Layer>{[](auto& layer) { layer.height = layer.width = 9; }},
              {{1, 4, 9, 9}});
  const auto withEnv = [](const writer::Graph& graph, const Backend& backend, ClassId env) {
    writer::Model model = write(graph, backend.target);
    storedNet(model)[storedOp<QenN_Layer>(model).layer.env].tag = ClassTag::of(env);
    return LiveNet(model).created();
  };
  for (const Backend& backend : everyDevice()) {
    SCOPED_TRACE(backend.name);
    if (backend.select != nullptr) backend.select();
    for (const ClassId empty :
         {QenN_EmptyEnv<0x113>::kClassId, QenN_EmptyEnv<0x12E>::kClassId, QenN_NopEnv::kClassId}) {
      EXPECT_EQ(withEnv(computed, backend, empty), Result::kBadArgument) << "OpEnv " << empty;
      // The bare layers have no Vulkan form.
      if (backend.target.device == QenN_DeviceCode::kVulkan) continue;
      EXPECT_EQ(withEnv(shaped, backend, empty), Result::kOk) << "OpEnv " << empty;
    }
  }
}

// Damages of a model that the graph's written net runs as it is, each refused at create on every
// device.
using ModelDamage = std::pair<const char*, std::function<void(writer::Model&)>>;
void expectRefusedOnEveryDevice(const writer::Graph& graph,
                                const std::vector<ModelDamage>& damages) {
  for (const Backend& backend : everyDevice()) {
    SCOPED_TRACE(backend.name);
    if (backend.select != nullptr) backend.select();
    ASSERT_EQ(LiveNet(graph, backend).run(randomInputs(graph)), Result::kOk);
    for (const auto& [name, damage] : damages) {
      writer::Model damaged = write(graph, backend.target);
      damage(damaged);
      EXPECT_EQ(LiveNet(damaged).created(), Result::kBadArgument) << name;
    }
  }
}

// Create makes each listed layer's OpEnv once: a layer listed twice, or an OpEnv that two layers
// share, would be made twice and the objects of the first lost. Both are refused on every device.
TEST(StoredWords, LayersListedTwiceOrSharingAnOpEnvAreRefusedAtCreate) {
  writer::Graph graph;
  const writer::Value first = graph.add(paddedConvolution(), graph.input({1, 4, 9, 9}));
  graph.output(graph.add(paddedConvolution(), first));
  const auto middle = [](writer::Model& model) {
    QenN_Net& net = storedNet(model);
    return net.items(net.layers.middle);
  };
  expectRefusedOnEveryDevice(
      graph, {{"listed as an output too",
               [&](writer::Model& model) {
                 storedNet(model).items(storedNet(model).layers.outputs)[0] = middle(model)[0];
               }},
              {"listed twice", [&](writer::Model& model) { middle(model)[1] = middle(model)[0]; }},
              {"sharing an OpEnv", [&](writer::Model& model) {
                 QenN_Net& net = storedNet(model);
                 net[middle(model)[1]].env = net[middle(model)[0]].env;
               }}});
}

// A layer's slots read its inputs and outputs by index, some of them at create, before a shape
// rule has counted the lists: a stored list that its class does not admit is refused there.
TEST(StoredWords, ListsThatTheLayerClassDoesNotAdmitAreRefusedAtCreate) {
  const writer::Graph graph = graphOf(
      writer::Deconvolution{
          .outputs = 4, .kernel = {3, 3}, .stride = {2, 2}, .weights = randomValues(4 * 4 * 9, 3)},
      {{1, 4, 6, 6}});
  expectRefusedOnEveryDevice(
      graph, {{"no output",
               [](writer::Model& model) { storedOp<QenN_Layer>(model).layer.outputs.count = 0; }},
              {"no input",
               [](writer::Model& model) { storedOp<QenN_Layer>(model).layer.inputs.count = 0; }}});
}

// A CPU net's blocks lie one after another in its pool. An activation that a stored alignment word
// pads past its block, though not past the pool, would share bytes with the next block's tensor:
// it is refused. Planes of 18 padded to 32 in place of 20 take the net input past its block and
// into the sigmoid's output.
TEST(StoredWords, ActivationsPaddedPastTheirBlockAreRefused) {
  const writer::Graph graph =
      graphOf(writer::Unary{.function = UnaryFunction::kSigmoid}, {{1, 4, 6, 3}});
  const std::vector<Array> inputs = randomInputs(graph);
  ASSERT_EQ(LiveNet(graph).run(inputs), Result::kOk);
  for (const bool output : {false, true}) {
    SCOPED_TRACE(output ? "output" : "net input");
    writer::Model model = write(graph, cpuFloat().target);
    const Op<QenN_Layer> op = storedOp<QenN_Layer>(model);
    (output ? op.output() : op.input()).alignment[Dims::kC] = 16;
    LiveNet stored(model);
    EXPECT_EQ(stored.run(inputs), Result::kBadArgument);
    EXPECT_TRUE(stored.outputsUntouched());
  }
}

// A stored net input with an empty axis is refused by the Input's shape rule, before a layer reads
// the buffer of no bytes that the caller holds for it. The caller's shape call keeps the stored
// extent from the first one below 1 on.
TEST(StoredWords, NetInputsWithAnEmptyAxisAreRefused) {
  const Dims planned{1, 4, 6, 6};
  const writer::Graph graph = graphOf(writer::Unary{}, {planned});
  for (const int axis : {Dims::kC, Dims::kH, Dims::kW}) {
    for (const int32_t value : {0, -1}) {
      SCOPED_TRACE(testing::Message() << "axis " << axis << " = " << value);
      writer::Model model = write(graph, cpuFloat().target);
      QenN_Net& net = storedNet(model);
      net[net.items(net.layers.inputs)[0].as<QenN_IoLayer>()].caller.dims[axis] = value;
      Dims given = planned;
      given[axis] = 0;
      LiveNet stored(model);
      EXPECT_EQ(stored.run(std::vector<Array>{Array(given)}), Result::kBadArgument);
      EXPECT_TRUE(stored.outputsUntouched());
    }
  }
}

// The Input hands on or copies the caller's buffer at the caller's dims. In a damaged image another
// layer may write the input's tensor as well and leave it larger than that buffer (here, a relu
// ahead of the frame's reader writes the frame's tensor at its planned size): the Input refuses it,
// for a frame as for a plain image, before the reader reads past the buffer.
TEST(StoredWords, AnInputTensorLargerThanTheCallersBufferIsRefused) {
  const Dims planned{1, 2, 8, 8};
  for (const Layout layout : {Layout::kNchw, Layout::kNv21}) {
    SCOPED_TRACE(layout == Layout::kNv21 ? "frame" : "image");
    const writer::Format bytes{.dataType = QenN_DataType::kUint8};
    writer::Graph graph;
    const writer::Value frame = graph.input(planned, {QenN_DataType::kUint8, layout});
    const writer::Value other = graph.input(planned, bytes);
    graph.output(graph.add(writer::Unary{}, other, bytes));
    graph.output(graph.add(writer::Unary{}, frame, bytes));
    const std::vector<Array> inputs = {Array({1, 2, 4, 8}), Array(planned)};
    Backend backend = cpuFloat();
    backend.target.dataType = QenN_DataType::kUint8;
    ASSERT_EQ(LiveNet(graph, backend).run(inputs), Result::kOk);

    writer::Model model = write(graph, backend.target);
    QenN_Net& net = storedNet(model);
    const QenN_Layer& input = net[net.items(net.layers.inputs)[0]];
    storedOp<QenN_Layer>(model, 0).layer.outputs.first = input.outputs.first;
    LiveNet stored(model);
    EXPECT_EQ(stored.run(inputs), Result::kBadArgument);
  }
}

// CPU operators that walk one tensor at another's plane pitch, which the writer makes equal, refuse
// an image that pads the two apart, and write nothing. Each case unpads one tensor of the first
// middle layer: the relu loop and the normalisation's product over whole planes would write past a
// narrower output, or skip a wider one's planes.
TEST(StoredWords, TensorsPaddedApartFromTheirPartnersAreRefused) {
  struct Case {
    const char* name;
    writer::Graph graph;
    std::vector<Array> inputs;
    int tensor;  // the layer's inputs, then its outputs
  };
  const Dims planes{1, 4, 6, 3};  // planes of 18, padded to 20 by the written alignment
  const writer::Graph normalize = graphOf(writer::NormalizeNN{}, {planes});
  const writer::Graph relu = graphOf(writer::Unary{}, {planes});
  const writer::Graph prelu = graphOf(
      writer::Unary{.function = UnaryFunction::kPrelu, .slopes = randomValues(4, 4)}, {planes});
  const std::vector<Case> cases = {
      {"relu, input", relu, randomInputs(relu), 0},
      {"relu, output", relu, randomInputs(relu), 1},
      {"prelu, input", prelu, randomInputs(prelu), 0},
      {"prelu, output", prelu, randomInputs(prelu), 1},
      {"normalize, input", normalize, randomInputs(normalize), 0},
      {"normalize, output", normalize, randomInputs(normalize), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(LiveNet(c.graph).run(c.inputs), Result::kOk);
    writer::Model model = write(c.graph, cpuFloat().target);
    const Op<QenN_Layer> op = storedOp<QenN_Layer>(model);
    const int inputs = op.inputs.size();
    (c.tensor < inputs ? op.input(c.tensor) : op.output(c.tensor - inputs)).alignment[Dims::kC] = 1;
    LiveNet stored(model);
    testing::internal::CaptureStdout();
    EXPECT_EQ(stored.run(c.inputs), Result::kBadArgument);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(stored.outputsUntouched());
  }
}

// On the processor a layer of four dimensions computes one slice of each channel. A stored depth
// that its shape rule leaves on an output, or an empty net input, is refused before the forward:
// the output's other slices would keep what the workspace held, or be computed from memory that
// nothing wrote. Five-dimensional layers may still hand a deep output of a planar layout on.
TEST(StoredWords, DepthsThatAFourDimensionalLayerDoesNotComputeAreRefused) {
  const writer::Convolution conv = paddedConvolution();
  const writer::Pooling pooling = maxPooling();
  const writer::Unary relu{};
  // Relu and pooling first, so that the damaged output's block, once relu's, has room for more
  // slices.
  const auto pooled = [&](writer::Graph& graph) {
    return graph.add(pooling, graph.add(relu, graph.input({1, 4, 16, 16})));
  };
  writer::Graph convLast;
  convLast.output(convLast.add(conv, pooled(convLast)));
  writer::Graph convInside;
  convInside.output(convInside.add(relu, convInside.add(conv, pooled(convInside))));
  writer::Graph pools;
  pools.output(pools.add(relu, pools.add(pooling, pooled(pools))));

  constexpr int kNetInput = -1;
  struct Case {
    const char* what;
    const writer::Graph& graph;
    int layer;  // whose output is damaged: a middle layer, or the net's input
    int32_t depth;
  };
  const Case cases[] = {
      {"the net's output, a convolution's", convLast, 2, 2},
      {"the net's output, three slices", convLast, 2, 3},
      {"a convolution's output, read by relu", convInside, 2, 2},
      {"a pooling's output, read by relu", pools, 2, 3},
      {"a pooling's output, read by another", pools, 1, 2},
      {"an empty net input, read by pooling", convLast, kNetInput, 0},
      {"an empty net input, read by relu", pools, kNetInput, 0},
  };
  const auto damage = [](QenN_Net& net, const Case& c) {
    if (c.layer == kNetInput) {
      net[net.items(net.layers.inputs)[0].as<QenN_IoLayer>()].caller.dims.d = c.depth;
    } else {
      net[net[net.items(net.layers.middle)[c.layer]].outputs.first.as<QenN_Tensor>()].dims.d =
          c.depth;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Array> inputs = randomInputs(c.graph);
    ASSERT_EQ(LiveNet(c.graph).run(inputs), Result::kOk);

    writer::Model model = write(c.graph, cpuFloat().target);
    damage(storedNet(model), c);
    LiveNet stored(model);
    EXPECT_EQ(stored.run(inputs), Result::kBadArgument);
    EXPECT_TRUE(stored.outputsUntouched());

    // Damaged after a first run, the words are looked at again when the shapes are.
    LiveNet live(c.graph);
    ASSERT_EQ(live.run(inputs), Result::kOk);
    damage(*live.handle(), c);
    live.handle()->set(NetFlag::kPrepareNeeded);
    EXPECT_EQ(live.run(inputs), Result::kBadArgument);
    EXPECT_TRUE(live.outputsUntouched());
  }
  // A 3-D convolution gives all its slices to an output of the planar layout as well.
  const Conv3D conv3d{
      .outputs = 2, .pads = {{1, 1}, {1, 1}, {1, 1}}, .weights = randomValues(2 * 2 * 27, 3)};
  writer::Graph planar;
  planar.output(planar.add(conv3d, planar.input({1, 2, 5, 5, 3}), {.layout = Layout::kNchw}));
  const std::vector<Array> volumes = randomInputs(planar);
  LiveNet deep(planar);
  ASSERT_EQ(deep.run(volumes), Result::kOk);
  expectClose(deep.outputs()[0], evaluate(graphOf(conv3d, {{1, 2, 5, 5, 3}}), volumes)[0], 1e-5);
}

// The class of a stored object, found by the id in its tag without resolving it.
const QenN_ClassDesc* storedClass(ClassTag tag) {
  for (const QenN_ClassDesc* entry : registeredClasses().subspan(1)) {
    if (entry->id == (tag.word & ~ClassTag::kUnresolved)) return entry;
  }
  return nullptr;
}

// Garbage in every word of the image that only run time fills, as a damaged file may hold it:
// the OpEnvs' own (found as the bytes that their class resets in a record of garbage), the
// tensors' data, the caller buffers' addresses and the header's. Any use of such an address faults.
constexpr std::byte kGarbage{0xA5};

void poisonRunWords(QenN_Net& net) {
  const auto poison = [](auto& word) { std::memset(static_cast<void*>(&word), 0xA5, sizeof word); };
  for (const LayerVector* list : {&net.layers.inputs, &net.layers.middle, &net.layers.outputs}) {
    for (const Ref<QenN_Layer> ref : net.items(*list)) {
      QenN_Layer& layer = net[ref];
      for (TensorRefs* tensors : {&layer.inputs, &layer.outputs, &layer.params}) {
        for (const Ref<QenN_Tensor> tensor : net.items(*tensors)) poison(net[tensor].data);
      }
      if (list != &net.layers.middle) poison(net[ref.as<QenN_IoLayer>()].caller.data);
      const QenN_ClassDesc* envClass = storedClass(net[layer.env].tag);
      ASSERT_NE(envClass, nullptr);
      ASSERT_NE(envClass->clearRunWords, nullptr);
      std::vector<std::byte> record(envClass->objectSize, kGarbage);
      envClass->clearRunWords(net, record.data());
      auto* stored = reinterpret_cast<std::byte*>(&net[layer.env]);
      for (size_t i = 0; i < record.size(); ++i) {
        if (record[i] != kGarbage) stored[i] = kGarbage;
      }
    }
  }
  // The OpenCL memory context's blocks keep their objects in their tensors' data.
  if (net.memoryContext &&
      storedClass(net[net.memoryContext].tag)->id == QenN_OclMemCtx::kClassId) {
    for (const Ref<QenN_OclMemCtx::Block> block :
         net.items(net[net.memoryContext.as<QenN_OclMemCtx>()].blocks)) {
      poison(net[block].tensor.data);
    }
  }
  poison(net.backend);
  poison(net.option);
  if (net.offersLevel(1)) poison(net.externalBuffer);
  net.set(NetFlag::kOwnsWorkspace);
  net.set(NetFlag::kPartialRun);
}

// Two live nets made of one image hold different words only where each keeps what it made for
// itself: the addresses of its kernels, pipelines, buffers and memory. Each OpEnv's class must
// reset every such word, or a damaged image could hold an address there.
void expectWordsThatDifferAreRunWords(const LiveNet& one, const LiveNet& other) {
  QenN_Net& net = *one.handle();
  QenN_Net& twin = *other.handle();
  for (const LayerVector* list : {&net.layers.inputs, &net.layers.middle, &net.layers.outputs}) {
    for (const Ref<QenN_Layer> ref : net.items(*list)) {
      const Ref<QenN_OpEnv> env = net[ref].env;
      const QenN_ClassDesc* envClass = classOf(net, env);
      ASSERT_NE(envClass, nullptr);
      std::vector<std::byte> reset(envClass->objectSize);
      std::memcpy(reset.data(), &net[env], reset.size());
      envClass->clearRunWords(net, reset.data());
      const auto* mine = reinterpret_cast<const std::byte*>(&net[env]);
      const auto* theirs = reinterpret_cast<const std::byte*>(&twin[env]);
      for (size_t i = 0; i < reset.size(); ++i) {
        if (mine[i] != theirs[i]) {
          EXPECT_EQ(reset[i], std::byte{0})
              << "OpEnv class 0x" << std::hex << envClass->id << std::dec << ", byte " << i;
        }
      }
    }
  }
}

// Create resets those words: the net runs as the clean one does, an output that no buffer was
// given for is written nowhere, and a create that fails after them (at a damaged window) destroys
// nothing that it did not make. Those words are all that run time fills.
TEST(StoredWords, WordsThatOnlyRunTimeFillsAreResetAtCreate) {
  const writer::Convolution conv = paddedConvolution();
  const writer::Pooling pooling = maxPooling();
  const writer::Deconvolution deconv{.outputs = 4,
                                     .kernel = {3, 3},
                                     .stride = {2, 2},
                                     .pads = {1, 1, 1, 1},
                                     .weights = randomValues(4 * 4 * 9, 3)};
  const Conv3D conv3d{
      .outputs = 2, .pads = {{1, 1}, {1, 1}, {1, 1}}, .weights = randomValues(2 * 2 * 27, 4)};
  const std::vector<writer::Graph> graphs = {
      graphOf(conv, {{1, 4, 9, 9}}), graphOf(pooling, {{1, 4, 8, 8}}),
      graphOf(deconv, {{1, 4, 5, 5}}), graphOf(conv3d, {{1, 2, 5, 5, 5}}),
      graphOf(writer::Eltwise{}, {{1, 4, 8, 8}, {1, 4, 8, 8}, {1, 4, 8, 8}})};
  // Vulkan's sum takes two inputs.
  constexpr size_t kThreeInputs = 4;
  for (const Backend& backend : everyDevice()) {
    if (backend.select != nullptr) backend.select();
    for (size_t g = 0; g < graphs.size(); ++g) {
      if (g == kThreeInputs && backend.target.device == QenN_DeviceCode::kVulkan) continue;
      SCOPED_TRACE(testing::Message() << backend.name << ", graph " << g);
      const std::vector<Array> inputs = randomInputs(graphs[g]);
      LiveNet clean(graphs[g], backend);
      ASSERT_EQ(clean.run(inputs), Result::kOk);
      LiveNet twin(graphs[g], backend);
      ASSERT_EQ(twin.run(inputs), Result::kOk);
      expectWordsThatDifferAreRunWords(clean, twin);

      writer::Model model = write(graphs[g], backend.target);
      poisonRunWords(storedNet(model));
      LiveNet poisoned(model);
      ASSERT_EQ(poisoned.run(inputs), Result::kOk);
      expectClose(poisoned.outputs()[0], clean.outputs()[0], 0);

      if (backend.target.device == QenN_DeviceCode::kCpu) {
        writer::Model unlent = write(graphs[g], backend.target);
        poisonRunWords(storedNet(unlent));
        LiveNet quiet(unlent);
        std::vector<std::vector<float>> values;
        for (uint32_t i = 0; i < inputs.size(); ++i) {
          values.emplace_back(inputs[i].values.begin(), inputs[i].values.end());
          Kivo_Net_SetInputData(quiet.handle(), i, values.back().data());
        }
        EXPECT_EQ(Kivo_Net_Forward(quiet.handle(), nullptr), Result::kOk);
      }

      if (g != 0) continue;
      writer::Model failing = write(graphs[g], backend.target);
      poisonRunWords(storedNet(failing));
      storedOp<QenN_ConvLayer>(failing).layer.param.stride_w = 0x55555556;
      testing::internal::CaptureStdout();
      const Result created = LiveNet(failing).created();
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(created, Result::kBadArgument);

      if (backend.target.device != QenN_DeviceCode::kOpenCl) continue;
      // A create that fails while the memory context makes its blocks, at a first block of no
      // extent, releases the others without destroying what the image held in them.
      writer::Model starved = write(graphs[g], backend.target);
      QenN_Net& unmade = storedNet(starved);
      poisonRunWords(unmade);
      const auto& context = unmade[unmade.memoryContext.as<QenN_OclMemCtx>()];
      ASSERT_GE(context.blocks.count, 2U);
      unmade[unmade.items(context.blocks)[0]].tensor.alignment = {0, 0, 0, 1, 1};
      EXPECT_EQ(LiveNet(starved).created(), Result::kNoMemory);
    }
  }

  // On the processor an output lends a caller's buffer of its tensor's own pitches to the layer
  // before it, here one that passes its channel-last input through, and keeps the addresses that
  // both tensors had.
  writer::Graph lent;
  const writer::Format channelLast{.layout = Layout::kNhwc};
  lent.output(
      lent.add(writer::UnfixPoint{.mode = 8}, lent.input({1, 2, 2, 8}, channelLast), channelLast));
  writer::Model model = write(lent, cpuFloat().target);
  QenN_Net& stored = storedNet(model);
  for (const Ref<QenN_Layer> output : stored.items(stored.layers.outputs)) {
    stored[output.as<QenN_IoLayer>()].caller.alignment =
        stored[stored[output].inputs.first].alignment;
  }
  LiveNet one(model);
  LiveNet other(model);
  ASSERT_EQ(one.run(randomInputs(lent)), Result::kOk);
  ASSERT_EQ(other.run(randomInputs(lent)), Result::kOk);
  expectWordsThatDifferAreRunWords(one, other);
}

// An output lends the caller's buffer to both tensors of a layer that passes its input through,
// and the layer before it writes there at its own pitches. Here the convolution's output pads each
// plane of 5 floats to 8; an output tensor stored with the caller's dense alignment must not have
// that buffer lent, which the padded planes would leave by 24 bytes.
TEST(StoredWords, APassThroughLendsTheCallersBufferOnlyToTensorsOfItsGeometry) {
  const writer::Convolution conv{
      .outputs = 3, .kernel = {1, 1}, .weights = randomValues(9, 1), .bias = randomValues(3, 2)};
  writer::Graph graph;
  graph.output(
      graph.add(writer::UnfixPoint{.mode = 8}, graph.add(conv, graph.input({1, 3, 1, 5}))));
  writer::Model model = write(graph, cpuFloat().target);
  QenN_Net& stored = storedNet(model);
  const Ref<QenN_Layer> output = stored.items(stored.layers.outputs)[0];
  const CallerBuffer& caller = stored[output.as<QenN_IoLayer>()].caller;
  QenN_Tensor& passed = stored[stored[output].inputs.first];
  ASSERT_NE(passed.alignment, caller.alignment);  // as written, the buffer is never lent
  passed.alignment = caller.alignment;

  LiveNet net(model);
  ASSERT_EQ(net.created(), Result::kOk);
  std::vector<float> input(15, 1.0F);
  Kivo_Net_SetInputData(net.handle(), 0, input.data());
  constexpr size_t kCallerFloats = 15;
  std::vector<float> buffer(2 * kCallerFloats, -7.0F);  // past the caller's 15 floats: a guard
  Kivo_Net_SetOutputData(net.handle(), 0, buffer.data());
  // The pass itself refuses the planar input once the convolution has written it.
  static_cast<void>(Kivo_Net_Forward(net.handle(), nullptr));
  EXPECT_TRUE(std::all_of(buffer.begin() + kCallerFloats, buffer.end(),
                          [](float value) { return value == -7.0F; }));
}

// 3-D pooling on the processor copies each item with its pads and packs the rows its windows
// read. A window that does not give the stored output, a negative word, or a copy or packing row
// longer than a tensor holds is refused where the net is made, in float and in bytes.
TEST(StoredWords, Pooling3DWindowsAreCheckedAtCreate) {
  using Layer = QenN_Pooling3DLayer;
  const writer::Pooling3D padded{
      .kernel = {2, 3, 2}, .stride = {2, 2, 3}, .pads = {{2, 1}, {1, 2}, {0, 3}}};
  const std::vector<Damage<Layer>> damages = {
      [](Layer& layer) { layer.pad_right = -1; },  // the copy's rows would overlap
      // Moved from one side to the other, the width is kept.
      [](Layer& layer) {
        layer.pad_left = -1;
        layer.pad_right += 1;
      },
      [](Layer& layer) {
        layer.pad_back = INT32_MIN;
        layer.stride.d = INT32_MAX;
      },
      [](Layer& layer) { layer.stride.h = -2; },
      [](Layer& layer) { layer.kernel.d = -1; },
      [](Layer& layer) { layer.kernel.h = 6; },
      [](Layer& layer) { layer.stride.w = 0x55555556; },
  };
  // One window along W, which a stride or kernel of the largest int keeps: the packing row and
  // the rounded-up tail would pass an int.
  const writer::Pooling3D narrow{.kernel = {2, 2, 2}, .stride = {1, 1, 1}};
  const std::vector<Damage<Layer>> wide = {
      [](Layer& layer) { layer.stride.w = INT32_MAX; },
      [](Layer& layer) { layer.kernel.w = layer.stride.w = INT32_MAX; },
  };
  for (const QenN_DataType type : {QenN_DataType::kFloat32, QenN_DataType::kUint8}) {
    SCOPED_TRACE(testing::Message() << "type " << toInt(type));
    const auto graphOf = [type](const writer::Pooling3D& pooling, const Dims& input) {
      writer::Graph graph;
      graph.output(graph.add(pooling, graph.input(input, {.dataType = type}), {.dataType = type}));
      return graph;
    };
    expectRefusedAtCreate(graphOf(padded, {1, 5, 7, 9, 5}), {cpuFloat()}, damages);
    expectRefusedAtCreate(graphOf(narrow, {1, 3, 4, 2, 4}), {cpuFloat()}, wide);
  }
  // Shape inference refuses the negative words too.
  expectRefusedAtReshape<Layer>(graphOf(padded, {{1, 5, 7, 9, 5}}),
                                [](Layer& layer) { layer.pad_top = -1; });
}

// Factors and strides whose products pass what an int32 holds, and deconvolution's rule giving a
// negative size: 2 from the shape rule, as the writer sees it, and from a reshape.
TEST(StoredWords, ShapeRulesThatWrapOrGoNegative) {
  const Dims small{1, 1, 4, 4};
  EXPECT_EQ(shapeResult(writer::Upsample{.factor = 1 << 30}, {small}), Result::kBadArgument);
  EXPECT_EQ(shapeResult(writer::Upsample{.factor = (1 << 30) + 1}, {small}), Result::kBadArgument);
  EXPECT_EQ(shapeResult(writer::Upsample3d{.widthFactor = 1 << 30}, {{1, 1, 4, 4, 2}}),
            Result::kBadArgument);
  // Factors whose products, wrapped to 32 bits, would be the input's own extent of 4.
  constexpr int kWrapsToFour = (1 << 30) + 1;
  for (const writer::Upsample3d& factors : {writer::Upsample3d{.depthFactor = kWrapsToFour},
                                            writer::Upsample3d{.heightFactor = kWrapsToFour},
                                            writer::Upsample3d{.widthFactor = kWrapsToFour}}) {
    EXPECT_EQ(shapeResult(factors, {{1, 1, 4, 4, 4}}), Result::kBadArgument);
  }
  for (const writer::Unpooling& factors : {writer::Unpooling{.heightFactor = kWrapsToFour},
                                           writer::Unpooling{.widthFactor = kWrapsToFour}}) {
    EXPECT_EQ(shapeResult(factors, {small, small}), Result::kBadArgument);
  }
  // Unsigned words of the patch rule: a kernel and dilation of 2^32 - 1 span more than 2^63.
  EXPECT_EQ(shapeResult(writer::Unfold{.kernel = {-1, 1}, .dilation = {-1, 1}}, {small}),
            Result::kBadArgument);
  // An empty batch holds no element, yet each extent must still fit an int32.
  const writer::Convolution padded{.pads = {INT32_MAX, 0, INT32_MAX, 0},
                                   .weights = randomValues(1, 1)};
  EXPECT_EQ(shapeResult(padded, {{0, 1, 4, 4}}), Result::kBadArgument);
  const writer::Deconvolution deconv{
      .outputs = 1, .kernel = {3, 3}, .stride = {2, 2}, .weights = randomValues(9, 1)};
  for (const auto& [stride, padTop] :
       {std::pair{1 << 30, 0}, std::pair{-2, 0}, std::pair{0, 0}, std::pair{2, 100}}) {
    SCOPED_TRACE(testing::Message() << "stride " << stride << ", pad " << padTop);
    writer::Deconvolution damaged = deconv;
    damaged.stride.w = stride != 2 ? stride : damaged.stride.w;
    damaged.pads.top = padTop;
    EXPECT_EQ(shapeResult(damaged, {small}), Result::kBadArgument);
  }
  // A full plane wider than an int32, although its pads cut it back to 5 columns.
  writer::Deconvolution wide = deconv;
  wide.stride.w = 1 << 30;
  wide.pads.left = wide.pads.right = 3 * (1 << 29) - 1;
  EXPECT_EQ(shapeResult(wide, {small}), Result::kBadArgument);

  expectRefusedAtReshape<QenN_UpsampleLayer>(
      graphOf(writer::Upsample{}, {small}),
      [](QenN_UpsampleLayer& layer) { layer.factor = (1 << 30) + 1; });
  expectRefusedAtReshape<QenN_DeconvLayer>(graphOf(deconv, {small}),
                                           [](QenN_DeconvLayer& layer) { layer.pads.top = 100; });
  expectRefusedAtReshape<QenN_DeconvLayer>(graphOf(deconv, {small}),
                                           [](QenN_DeconvLayer& layer) { layer.stride_w = -2; });
  for (const int32_t stride : {1 << 30, (1 << 30) + 1}) {
    expectRefusedWhenStored<QenN_DeconvLayer>(
        graphOf(deconv, {small}), [stride](QenN_DeconvLayer& layer) { layer.stride_w = stride; });
  }

  // Pads at both ends of an int32 that cancel out, the count rounded up as asked: the last window
  // reaches 2^31 past the input's end, which the forwards take as an int.
  const auto farPads = [](QenN_PoolingLayer& layer) {
    layer.pool_style = PoolStyle::kRoundAsAsked;
    layer.ceil_mode = 1;
    layer.pads.top = layer.pads.left = INT32_MIN;
    layer.pads.bottom = layer.pads.right = INT32_MAX;
  };
  // A left pad of INT32_MAX that a right one of -INT32_MAX cancels: the bordered copy would be
  // wider than a tensor can be.
  const auto wideBorder = [](QenN_PoolingLayer& layer) {
    layer.pads.left = INT32_MAX;
    layer.pads.right = -INT32_MAX;
  };
  for (const Damage<QenN_PoolingLayer>& damage :
       {Damage<QenN_PoolingLayer>(farPads), Damage<QenN_PoolingLayer>(wideBorder)}) {
    expectRefusedWhenStored<QenN_PoolingLayer>(graphOf(maxPooling(), {{1, 4, 8, 8}}), damage);
    expectRefusedAtReshape<QenN_PoolingLayer>(graphOf(maxPooling(), {{1, 4, 8, 8}}), damage);
  }

  writer::Graph unpooling;
  unpooling.output(
      unpooling.add(writer::Unpooling{}, {unpooling.input(small), unpooling.input(small)}));
  expectRefusedAtReshape<QenN_UnpoolingLayer>(unpooling, [](QenN_UnpoolingLayer& layer) {
    layer.outputHeight = 0;
    layer.widthFactor = 1 << 30;
  });
}

// A stride-1 deconvolution borders its input in scratch laid out by the worker's own rule; the
// input's stored alignment words (1 here, where the writer stores 4 and 8) once sized that scratch
// smaller than the copy. Float from the heap, as images older than planned scratch take it, and
// 8-bit from the planned workspace: the sanitizer sees any overrun, and both give the clean result.
TEST(StoredWords, DeconvolutionScratchFollowsNoInputAlignmentWord) {
  for (const bool bytes : {false, true}) {
    SCOPED_TRACE(bytes ? "8-bit" : "float");
    writer::Deconvolution deconv{.outputs = 4, .kernel = {3, 3}, .stride = {1, 1}};
    writer::Graph graph;
    if (bytes) {
      writer::QuantizedFilters& filters = deconv.quantized.emplace();
      for (int i = 0; i < 4 * 8 * 9; ++i) filters.weights.push_back(static_cast<uint8_t>(i % 7));
      filters.weightZeroPoints = {3};
      filters.multipliers = {1 << 30};
      filters.shifts = {36};
      const writer::Format format{.dataType = QenN_DataType::kUint8};
      graph.output(graph.add(deconv, graph.input({1, 8, 5, 5}, format), format));
    } else {
      deconv.weights = randomValues(4 * 8 * 9, 5);
      graph = graphOf(deconv, {{1, 8, 5, 5}});
    }
    const std::vector<Array> inputs = randomInputs(graph);
    LiveNet clean(graph);
    ASSERT_EQ(clean.run(inputs), Result::kOk);

    writer::Model model = write(graph, cpuFloat().target);
    QenN_Net& stored = storedNet(model);
    for (const Ref<QenN_Tensor> tensor : stored.items(stored.tensors)) {
      stored[tensor].alignment[bytes ? Dims::kW : Dims::kC] = 1;
    }
    if (!bytes) stored.version.build = kDeconvKernelScratchFromBuild - 1;
    LiveNet damaged(model);
    ASSERT_EQ(damaged.run(inputs), Result::kOk);
    expectClose(damaged.outputs()[0], clean.outputs()[0], 0);
  }
}

// The moving and copying rules: sums and products in 64 bits, and no output that is empty or
// larger than a tensor holds.
TEST(StoredWords, MovingRulesThatWrapOrEmpty) {
  const Dims input{1, 2, 4, 6};
  EXPECT_EQ(shapeResult(writer::Tile{.repeats = {1, 1, 1 << 30, 1}}, {input}),
            Result::kBadArgument);
  EXPECT_EQ(shapeResult(writer::Tile{.repeats = {1, 0, 2, 1}}, {input}), Result::kBadArgument);
  // The most elements that a tensor holds, and one more.
  EXPECT_EQ(shapeResult(writer::Tile{.repeats = {1, 1, 1, 1 << 30}}, {{1, 1, 1, 1}}), Result::kOk);
  EXPECT_EQ(shapeResult(writer::Tile{.repeats = {1, 1, 1, (1 << 30) + 1}}, {{1, 1, 1, 1}}),
            Result::kBadArgument);
  EXPECT_EQ(shapeResult(writer::Pad{.h = {INT32_MAX, 1}}, {input}), Result::kBadArgument);
  EXPECT_EQ(shapeResult(writer::Pad{.w = {-3, -3}}, {input}), Result::kBadArgument);
  EXPECT_EQ(shapeResult(writer::Crop{.height = -3, .width = 2}, {input}), Result::kBadArgument);
  // An empty batch's sides, each an int32, whose product no channel count holds.
  EXPECT_EQ(shapeResult(writer::Flatten{}, {{0, 1 << 16, 1 << 16, 2}}), Result::kBadArgument);
  // One row in steps of the largest int: the step no longer wraps the size into a refusal.
  const writer::Graph sliced =
      graphOf(writer::StridedSlice{.steps = {1, 1, INT32_MAX, 1}}, {input});
  EXPECT_EQ(sliced.middle()[0].outputs[0].dims, (Dims{1, 2, 1, 6}));
}

// Targets below -1 have no meaning even where the element count agrees; two -1s both take the
// inferred value.
TEST(StoredWords, ReshapeTargetsBelowMinusOne) {
  const Dims input{1, 4, 2, 2};
  EXPECT_EQ(shapeResult(writer::Reshape{.nchw = {-2, -2, 4, 1}}, {input}), Result::kBadArgument);
  EXPECT_EQ(shapeResult(writer::Reshape{.nchw = {1, 4, 4, 1}, .depth = -2}, {input}),
            Result::kBadArgument);
  const writer::Graph twice = graphOf(writer::Reshape{.nchw = {-1, -1, 16, 1}}, {input});
  EXPECT_EQ(twice.middle()[0].outputs[0].dims, (Dims{1, 1, 16, 1}));
  // Products of large targets saturate instead of wrapping to the element count.
  EXPECT_EQ(shapeResult(writer::Reshape{.nchw = {65536, 65536, 65536, 65536}}, {input}),
            Result::kBadArgument);
  // 4 x 2^64 + 16: wrapped to 64 bits, the product would be the input's 16 elements.
  EXPECT_EQ(shapeResult(writer::Reshape{.nchw = {49477, 55810, 69448, 384773}}, {input}),
            Result::kBadArgument);
  // An empty batch keeps the element count at 0, yet the channels folded with the depth pass an
  // int32.
  EXPECT_EQ(shapeResult(writer::Reshape{.nchw = {0, 65536, 1, 1}, .depth = 65536}, {{0, 4, 2, 2}}),
            Result::kBadArgument);

  const writer::Graph graph = graphOf(writer::Reshape{.nchw = {1, 16, 1, 1}}, {input});
  expectRefusedWhenStored<QenN_ReshapeLayer>(graph, [](QenN_ReshapeLayer& layer) {
    layer.nchw = {-2, -2, 4, 1};
  });
}

// A caller buffer's stored alignment word of 0 pads as the default 1 rather than dividing by 0, on
// the CPU and through the OpenCL and Vulkan Inputs and Outputs, which pad the caller's buffers by
// the same rule.
TEST(StoredWords, AnAlignmentWordOfZeroCountsAsOne) {
  const auto expectAsDense = [](const writer::Graph& graph, const Backend& backend,
                                const Alignment& words) {
    SCOPED_TRACE(backend.name);
    if (backend.select != nullptr) backend.select();
    writer::Model model = write(graph, backend.target);
    QenN_Net& stored = storedNet(model);
    for (const LayerVector* list : {&stored.layers.inputs, &stored.layers.outputs}) {
      for (const Ref<QenN_Layer> layer : stored.items(*list)) {
        stored[layer.as<QenN_IoLayer>()].caller.alignment = words;
      }
    }
    LiveNet net(model);
    const std::vector<Array> inputs = randomInputs(graph);
    ASSERT_EQ(net.run(inputs), Result::kOk);
    expectClose(net.outputs()[0], evaluate(graph, inputs)[0], 0);
  };
  expectAsDense(graphOf(writer::Upsample{}, {{1, 2, 3, 5}}), cpuFloat(), {0, 0, 0, 0, 1});
  for (const Layout layout : {Layout::kNchw, Layout::kNhwc}) {
    writer::Graph plain;
    const writer::Format caller{.layout = layout};
    plain.output(plain.input({2, 3, 4, 5}, caller));
    for (const Backend& backend : onOpenCl()) expectAsDense(plain, backend, {0, 0, 0, 0, 1});
  }
  if (!zephyl::test::hasVulkan()) return;
  for (const Dims& dims : {Dims{2, 3, 4, 5}, Dims{2, 3, 4, 5, 2}}) {
    writer::Graph plain;
    plain.output(plain.input(dims));
    for (const Backend& backend : onVulkan()) expectAsDense(plain, backend, {0, 0, 0, 0, 0});
  }
}

// The two-input 8-bit sum against its 64-bit formula, for every pair of input bytes, where the
// zero points rather than the multipliers decide whether narrower sums would overflow.
TEST(StoredWords, ByteSumEqualsTheWideFormulaAtExtremeZeroPoints) {
  struct Case {
    int32_t zeroPoints[3];  // inputs 0 and 1, output
    int32_t multipliers[2];
    int shift;
  };
  const Case cases[] = {
      {{-1000000, 0, 0}, {1 << 22, 1 << 22}, 22},
      {{0, 1000000, 0}, {1 << 22, 1 << 22}, 22},
      {{INT32_MIN, INT32_MAX, 0}, {1 << 22, -(1 << 22)}, 22},
      {{INT32_MAX, 7, -300}, {3, 1 << 20}, 29},
      {{INT32_MIN, INT32_MIN, 0}, {INT32_MIN, INT32_MIN}, 40},
      {{INT32_MIN, INT32_MAX, 100}, {INT32_MAX, INT32_MIN}, 62},
      {{5, 9, INT32_MIN}, {1 << 22, 1 << 22}, 22},
      {{5, 9, INT32_MAX}, {1 << 22, 1 << 22}, 22},
      {{-70000, 300, 20}, {-(1 << 30), 1 << 10}, 45},
      // Terms that fit an int32 by less than the rounding half that is added to them.
      {{0, 0, 0}, {4210000, 4210000}, 22},
  };
  const Dims dims{1, 1, 256, 256};
  Array first(dims);
  Array second(dims);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      first.values[static_cast<size_t>(y * 256 + x)] = x;
      second.values[static_cast<size_t>(y * 256 + x)] = y;
    }
  }
  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  bytes.target.build = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "zero points " << c.zeroPoints[0] << ", " << c.zeroPoints[1]
                                    << ", " << c.zeroPoints[2] << ", shift " << c.shift);
    writer::Graph graph;
    const writer::Value a = graph.input(dims, {.zeroPoint = c.zeroPoints[0]});
    const writer::Value b = graph.input(dims, {.zeroPoint = c.zeroPoints[1]});
    graph.output(graph.add(
        writer::Eltwise{.multipliers = {c.multipliers[0], c.multipliers[1]}, .shift = c.shift},
        {a, b}, {.zeroPoint = c.zeroPoints[2]}));
    LiveNet net(graph, bytes);
    ASSERT_EQ(net.run(std::vector{first, second}), Result::kOk);
    const Array expected = generate(dims, [&](const Dims& p) -> double {
      // In 128 bits, then wrapped to 64 as the formula's registers wrap.
      const auto term = [&](int q, int i) {
        return (__int128{q} - c.zeroPoints[i]) * c.multipliers[i];
      };
      const auto acc = static_cast<int64_t>(
          static_cast<uint64_t>(static_cast<unsigned __int128>(term(p.w, 0) + term(p.h, 1))));
      const __int128 shifted = (__int128{acc} + (__int128{1} << (c.shift - 1))) >> c.shift;
      const __int128 value = shifted + c.zeroPoints[2];
      return static_cast<double>(value < 0 ? 0 : value > 255 ? 255 : value);
    });
    expectClose(net.outputs()[0], expected, 0);
  }
}

// Requantised as every 8-bit result is, in 128 bits so that nothing wraps but what the formula
// wraps.
double requantised(int64_t acc, int shift, int32_t outZero) {
  const __int128 value = ((__int128{acc} + (__int128{1} << (shift - 1))) >> shift) + outZero;
  return static_cast<double>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Two-input products whose 32-bit factors wrap: two full inputs multiply their offsets in 32
// bits, a one-pixel operand forms its channel's factor with the multiplier in 32 bits; the sum of
// three wraps as 64-bit registers do.
TEST(StoredWords, BytesProductsAndLongSumsEqualTheFormulaAtExtremeZeroPoints) {
  const auto wrap32 = [](int64_t a, int64_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
  };
  Backend bytes = cpuFloat();
  bytes.target.dataType = QenN_DataType::kUint8;
  bytes.target.build = 300;
  const Dims full{1, 4, 8, 32};
  const Array ramp = generate(full, [](const Dims& p) { return p.h * 32 + p.w; });
  const Array turned = generate(full, [](const Dims& p) { return 255 - (p.h * 32 + p.w); });
  Array pixels({1, 4, 1, 1});
  pixels.values = {0, 7, 200, 255};
  struct Case {
    int32_t zeroPoints[3];
    int32_t multiplier;
    int shift;
    bool onePixel;
  };
  const Case cases[] = {
      {{-100000, -100000, 3}, 1 << 10, 36, false},
      {{INT32_MIN, INT32_MAX, 0}, INT32_MAX, 40, false},
      {{-100000, -100000, 3}, 1 << 10, 36, true},
      {{INT32_MIN, 5, -20}, 1 << 28, 50, true},
      {{300, INT32_MIN, 17}, INT32_MIN, 45, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "zero points " << c.zeroPoints[0] << ", " << c.zeroPoints[1]
                                    << (c.onePixel ? ", one pixel" : ""));
    const Array& second = c.onePixel ? pixels : turned;
    writer::Graph graph;
    const writer::Value a = graph.input(full, {.zeroPoint = c.zeroPoints[0]});
    const writer::Value b = graph.input(second.dims, {.zeroPoint = c.zeroPoints[1]});
    graph.output(graph.add(writer::Eltwise{.operation = EltwiseOperation::kProduct,
                                           .multipliers = {c.multiplier, 0},
                                           .shift = c.shift},
                           {a, b}, {.zeroPoint = c.zeroPoints[2]}));
    LiveNet net(graph, bytes);
    ASSERT_EQ(net.run(std::vector{ramp, second}), Result::kOk);
    const Array expected = generate(full, [&](const Dims& p) {
      const int64_t q0 = int64_t{p.h * 32 + p.w} - c.zeroPoints[0];
      const int64_t q1 = (c.onePixel ? static_cast<int64_t>(pixels.values[static_cast<size_t>(p.c)])
                                     : int64_t{255 - (p.h * 32 + p.w)}) -
                         c.zeroPoints[1];
      const int64_t acc =
          c.onePixel ? q0 * wrap32(q1, c.multiplier) : int64_t{wrap32(q0, q1)} * c.multiplier;
      return requantised(acc, c.shift, c.zeroPoints[2]);
    });
    expectClose(net.outputs()[0], expected, 0);
  }

  // Three inputs whose terms each come near 2^62: their sum passes 2^63 and wraps.
  writer::Graph graph;
  std::vector<writer::Value> inputs;
  for (int i = 0; i < 3; ++i) inputs.push_back(graph.input(full, {.zeroPoint = INT32_MIN}));
  graph.output(
      graph.add(writer::Eltwise{.multipliers = {INT32_MAX, INT32_MAX, INT32_MAX}, .shift = 62},
                inputs, {.zeroPoint = 128}));
  LiveNet net(graph, bytes);
  ASSERT_EQ(net.run(std::vector{ramp, turned, ramp}), Result::kOk);
  const Array expected = generate(full, [&](const Dims& p) {
    uint64_t acc = 0;
    for (const int q : {p.h * 32 + p.w, 255 - (p.h * 32 + p.w), p.h * 32 + p.w}) {
      acc += static_cast<uint64_t>((int64_t{q} - INT32_MIN) * INT32_MAX);
    }
    return requantised(static_cast<int64_t>(acc), 62, 128);
  });
  expectClose(net.outputs()[0], expected, 0);
}

}  // namespace
}  // namespace zephyl::nn::test
