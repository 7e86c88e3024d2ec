#include "netwriter/ops/deconvolution.h"

#include "nn/ops/deconvolution/deconvolution_opencl.h"
#include "nn/window_ops/program_sweep.h"

namespace zephyl::nn::test {
namespace {

using writer::Deconvolution;

using OpenClDeconvolution = ProgramSweep;
INSTANTIATE_ON_BACKENDS(OpenClDeconvolution, onOpenCl());

TEST_P(OpenClDeconvolution, EveryProgramMatchesTheReference) {
  sweep("deconvolution.cl", [&](const SweptProgram& program) {
    const OclProgramWindow& w = program.window;
    const Deconvolution deconv = {.outputs = 9,
                                  .kernel = {w.kernelH, w.kernelW},
                                  .stride = {w.strideH, w.strideW},
                                  .groups = program.nameHas("group") ? 3 : 1,
                                  .pads = {w.padTop, w.padLeft, w.padBottom, w.padRight},
                                  .activation = program.activation};
    expectVariantsMatch<QenN_DeconvOclEnv>(program, filterGraph(deconv, {2, 6, 3, 9}));
  });
}

TEST_P(OpenClDeconvolution, SamePadsFollowTheSize) {
  const Deconvolution deconv = {.outputs = 3,
                                .kernel = {3, 3},
                                .stride = {2, 2},
                                .padMode = PadMode::kSame,
                                .activation = Activation::kRelu};
  const writer::Graph graph = filterGraph(deconv, {1, 5, 8, 6});
  EXPECT_EQ(graph.middle()[0].outputs[0].dims, (Dims{1, 3, 16, 12}));
  expectMatches(graph, {{1, 5, 7, 5}});
}

TEST_P(OpenClDeconvolution, TheResultIsCroppedAndExtendedOnEachSide) {
  const std::pair<Pads, Pads> kCases[] = {
      {{2, 1, 0, 3}, {}},            // cropped
      {{0, 0, 1, 2}, {}},            // stopped early
      {{}, {1, 2, 0, 3}},            // extended
      {{1, 0, 0, 2}, {1, 2, 1, 0}},  // both
  };
  for (const auto& [pads, outputPadding] : kCases) {
    const Deconvolution deconv = {.outputs = 3,
                                  .kernel = {2, 2},
                                  .stride = {2, 2},
                                  .pads = pads,
                                  .outputPadding = outputPadding,
                                  .padValue = 0.25F};
    expectMatches(filterGraph(deconv, {2, 2, 4, 5}), {{1, 2, 3, 3}});
  }
}

TEST(OpenClDeconvolutionErrors, AreReported) {
  const Backend backend = openCl(kBufferFloat);
  const Dims input = {1, 2, 4, 4};
  EXPECT_EQ(shapeResult(Deconvolution{.padMode = PadMode{4}}, {input}), Result::kBadArgument);
  EXPECT_EQ(shapeResult(Deconvolution{}, {input, input, input}), Result::kBadArgument);
  EXPECT_EQ(
      resultOf(filterGraph(Deconvolution{.kernel = {5, 5}, .stride = {2, 2}}, input), backend),
      Result::kUnavailable);

  // Without its crop kernel the layer cannot follow pads that move.
  const Deconvolution same = {.kernel = {3, 3}, .stride = {2, 2}, .padMode = PadMode::kSame};
  writer::Model model = write(filterGraph(same, input), backend.target);
  storedEnv<QenN_DeconvOclEnv>(model).crop.enabled = 0;
  LiveNet net(std::move(model));
  EXPECT_EQ(net.run(std::array{randomArray(input, 1)}), Result::kOk);
  EXPECT_EQ(net.run(std::array{randomArray({1, 2, 3, 4}, 1)}), Result::kBadArgument);
}

}  // namespace
}  // namespace zephyl::nn::test
