#include "netwriter/ops/pooling.h"

#include <cmath>

#include "nn/gpu/opencl/device_memory.h"

#include "nn/ops/pooling/pooling_opencl.h"
#include "nn/window_ops/program_sweep.h"

namespace zephyl::nn::test {
namespace {

using writer::Pooling;
using enum PoolType;

using OpenClPooling = ProgramSweep;
INSTANTIATE_ON_BACKENDS(OpenClPooling, onOpenCl());

TEST_P(OpenClPooling, EveryProgramMatchesTheReferenceInEveryStyle) {
  sweep("pooling.cl", [&](const SweptProgram& program) {
    const OclProgramWindow& w = program.window;
    const Pooling valid = {.type = program.nameHas("ave") ? kAverage : kMax,
                           .window = {w.kernelH, w.kernelW, w.strideH, w.strideW}};
    Pooling same = valid;
    same.padMode = PadMode::kSame;
    same.padValue = 9.0F;  // must not show: the pads do not count
    Pooling counted = valid;
    counted.style = PoolStyle::kRoundUp;
    counted.pads = {w.kernelH / 2, (w.kernelW - 1) / 2, (w.kernelH - 1) / 2, w.kernelW / 2};
    counted.padValue = 0.5F;
    Pooling excluded = counted;
    excluded.style = PoolStyle::kRoundAsAsked;
    excluded.ceilMode = excluded.excludePad = true;
    for (const Pooling& pooling : {valid, same, counted, excluded}) {
      // One stride less keeps the pads.
      expectMatches(graphOf(pooling, {{2, 3, 25, 49}}), {{1, 3, 25 - w.strideH, 49 - w.strideW}});
    }
  });
}

TEST_P(OpenClPooling, WholePlanesAndRowsAreReduced) {
  // Below zero, so that no lane or work item may contribute a zero of its own.
  const Array input = generate({2, 3, 37, 35}, [](const Dims& p) {
    return -1.0 - (p.n * 5 + p.c * 11 + p.h * 7 + p.w * 13) % 64 / 8.0;
  });
  for (const Pooling& pooling :
       {Pooling{.type = kMax, .global = true}, Pooling{.type = kAverage, .global = true}}) {
    expectMatchesReference(
        graphOf(pooling, {input.dims}),
        {.backends = {GetParam()}, .inputs = {input}, .reshapeTo = {{1, 3, 7, 9}}});
  }
  expectMatchesReference(graphOf(Pooling{.window = {1, 35, 1, 1}}, {input.dims}),
                         {.backends = {GetParam()}, .inputs = {input}});
  // One group a plane, from the plane's rows of whole quads: 7 x 12 values take 16 items.
  const writer::Graph small = graphOf(Pooling{.type = kAverage, .global = true}, {{1, 3, 7, 9}});
  LiveNet net(small, GetParam());
  ASSERT_EQ(net.run(randomInputs(small)), Result::kOk);
  EXPECT_EQ(net.middleEnv<QenN_PoolingOclEnv>().main_kernel.slot.localSize,
            (std::array<uint32_t, 3>{16, 1, 1}));
}

TEST(OpenClPoolingErrors, AreReported) {
  const Backend backend = openCl(kBufferFloat);
  const HeldRuntime held(backend);
  const Dims input = {1, 2, 8, 8};
  EXPECT_EQ(resultOf(graphOf(Pooling{.type = PoolType{2}}, {input}), backend),
            Result::kBadArgument);
  EXPECT_EQ(resultOf(graphOf(Pooling{.window = {6, 6, 1, 1}}, {input}), backend),
            Result::kUnavailable);
  // Rows are reduced by their maximum only: there is no such program for the mean.
  writer::Model rowMeans =
      write(graphOf(Pooling{.type = kAverage, .window = {1, 8, 1, 1}}, {input}), backend.target);
  storedEnv<QenN_PoolingOclEnv>(rowMeans).axis_w = 1;
  EXPECT_EQ(LiveNet(std::move(rowMeans)).created(), Result::kUnavailable);
  // The row program writes a value for every input row: a window of two rows halves the output.
  writer::Model pairsOfRows =
      write(graphOf(Pooling{.window = {2, 8, 2, 1}}, {input}), backend.target);
  storedEnv<QenN_PoolingOclEnv>(pairsOfRows).axis_w = 1;
  EXPECT_EQ(LiveNet(std::move(pairsOfRows)).created(), Result::kBadArgument);
  for (const int kernel : {2, 3}) {  // without a padded tensor, and with one for other pads
    const Pooling same = {.window = {kernel, kernel, 2, 2}, .padMode = PadMode::kSame};
    EXPECT_EQ(resultAtSize(graphOf(same, {input}), backend, {1, 2, 7, 8}), Result::kBadArgument);
  }
  // Rounding up at a width of 8 wants two columns on the right, where 9 wanted one; the padded
  // tensor would still hold them.
  const Pooling roundUp = {
      .window = {3, 3, 2, 2}, .style = PoolStyle::kRoundUp, .pads = {1, 1, 1, 1}};
  EXPECT_EQ(resultAtSize(graphOf(roundUp, {{1, 2, 9, 9}}), backend, {1, 2, 9, 8}),
            Result::kBadArgument);
  // Pads without a padded tensor to hold them.
  const writer::Graph padded3x3 =
      graphOf(Pooling{.window = {3, 3, 2, 2}, .padMode = PadMode::kSame}, {input});
  writer::Model unpadded = write(padded3x3, backend.target);
  storedEnv<QenN_PoolingOclEnv>(unpadded).pre_pad.enabled = 0;
  EXPECT_EQ(LiveNet(std::move(unpadded)).run(randomInputs(padded3x3)), Result::kBadArgument);
  // A stored left pad other than the layer's: the windows would start in the wrong column.
  const writer::Graph same3x3 =
      graphOf(Pooling{.window = {3, 3, 1, 1}, .padMode = PadMode::kSame}, {input});
  writer::Model shifted = write(same3x3, backend.target);
  --storedEnv<QenN_PoolingOclEnv>(shifted).pool_args.built.left;
  EXPECT_EQ(LiveNet(std::move(shifted)).run(randomInputs(same3x3)), Result::kBadArgument);
  // A global kernel writes one value a plane.
  const Pooling padded = {.global = true, .style = PoolStyle::kRoundAsAsked, .pads = {1, 1, 1, 1}};
  EXPECT_EQ(resultOf(graphOf(padded, {input}), backend), Result::kBadArgument);
}

TEST(OpenClPoolingErrors, AGlobalLayerAlwaysGetsTheGlobalKernel) {
  const Backend backend = openCl(kBufferFloat);
  const HeldRuntime held(backend);
  const writer::Graph graph =
      graphOf(Pooling{.window = {1, 1, 2, 2}, .global = true}, {{1, 2, 3, 3}});
  writer::Model model = write(graph, backend.target);
  storedOp<QenN_PoolingLayer>(model).layer.global_pooling = 2;
  storedEnv<QenN_PoolingOclEnv>(model).axis_w = 1;
  expectModelMatches(std::move(model), graph, 0.0);
}

// A tile of two rows stops with the output: the rows below its height, which each plane keeps for
// alignment, hold what they held before the run.
TEST(OpenClPoolingRows, NoneIsStoredBelowTheOutput) {
  const Backend backend = openCl(kBufferFloat);
  const HeldRuntime held(backend);
  for (const PoolType type : {kMax, kAverage}) {
    SCOPED_TRACE(type == kMax ? "max" : "average");
    // Seven rows give five windows of three: the last tile holds one of them.
    const writer::Graph graph =
        graphOf(Pooling{.type = type, .window = {3, 3, 1, 1}}, {{2, 3, 7, 6}});
    LiveNet net(graph, backend);
    ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
    const QenN_Tensor& output = LayerView(*net.handle(), net.middleLayer<QenN_Layer>()).outputs[0];
    ASSERT_EQ(output.dims.h, 5);
    ASSERT_GT(output.alignment[1], output.dims.h);
    OclData* data = output.dataAs<OclData>();
    ASSERT_NE(data, nullptr);
    const OclMapping mapping(*data);
    const auto* values = reinterpret_cast<const float*>(mapping.bytes());
    const int64_t row = output.alignment[0];
    const int64_t slice = row * output.alignment[1];
    int64_t stored = 0;
    for (int64_t plane = 0; plane < int64_t{output.dims.n} * output.dims.c; ++plane) {
      for (int64_t y = output.dims.h; y < output.alignment[1]; ++y) {
        for (int64_t x = 0; x < row; ++x)
          stored += std::isnan(values[plane * slice + y * row + x]) ? 0 : 1;
      }
    }
    EXPECT_EQ(stored, 0);
  }
}

}  // namespace
}  // namespace zephyl::nn::test
