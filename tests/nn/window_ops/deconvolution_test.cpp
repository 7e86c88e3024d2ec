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
  // Planned at odd sizes the pads are 1 on every side, which the crop kernel takes away: the
  // main program must not crop as well.
  expectMatches(filterGraph(deconv, {1, 5, 7, 5}), {{1, 5, 6, 4}});
}

TEST_P(OpenClDeconvolution, TheResultIsCroppedAndExtendedOnEachSide) {
  const std::pair<Pads, Pads> kCases[] = {
      {{2, 1, 0, 3}, {}},            // cropped
      {{0, 0, 1, 2}, {}},            // stopped early
      {{}, {1, 2, 0, 3}},            // extended
      {{1, 0, 0, 2}, {1, 2, 1, 0}},  // both
      {{}, {0, 0, 0, 2}},            // extended on the right only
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

// The CPU runs the same graphs, and both agree with the reference.
TEST(Deconvolution, CpuAndOpenClAgree) {
  const Dims input{2, 6, 5, 7};
  const Deconvolution layers[] = {
      {.outputs = 9, .kernel = {2, 2}, .stride = {2, 2}, .activation = Activation::kRelu},
      // The pad value fills the border that these programs put around their input; it must not
      // reach the result.
      {.outputs = 9,
       .kernel = {3, 3},
       .stride = {2, 2},
       .groups = 3,
       .pads = {1, 1, 1, 1},
       .padValue = 0.5F},
      {.outputs = 9, .kernel = {3, 3}, .stride = {2, 2}, .pads = {1, 1, 0, 0}, .padValue = -2.0F},
      // Two groups are grouped too, even where an ungrouped program would crop by itself.
      {.outputs = 8, .kernel = {3, 3}, .stride = {2, 2}, .groups = 2, .pads = {1, 1, 1, 1}},
      {.outputs = 9, .kernel = {4, 4}, .stride = {2, 2}, .pads = {1, 1, 1, 1}, .padValue = 0.5F},
      // Cropped at the top and left only: not the program that crops every side.
      {.outputs = 9, .kernel = {4, 4}, .stride = {2, 2}, .pads = {1, 1, 0, 0}, .padValue = 0.5F},
      {.outputs = 9,
       .kernel = {2, 2},
       .stride = {2, 2},
       .pads = {1, 0, 0, 2},
       .outputPadding = {1, 2, 3, 0},
       .padValue = 0.25F,
       .activation = Activation::kRelu6},
      {.outputs = 9, .kernel = {4, 4}, .stride = {2, 2}, .activation = Activation::kPrelu},
      {.outputs = 9, .kernel = {4, 4}, .stride = {4, 4}, .padMode = PadMode::kSame},
      {.outputs = 9, .kernel = {8, 8}, .stride = {8, 8}, .activation = Activation::kRelu6},
  };
  for (Deconvolution deconv : layers) {
    const int taps = input.c / deconv.groups * deconv.kernel.h * deconv.kernel.w;
    deconv.weights = randomValues(deconv.outputs * taps, 1);
    deconv.bias = randomValues(deconv.outputs, 2);
    deconv.slopes = randomValues(deconv.outputs, 3);
    SCOPED_TRACE(testing::Message()
                 << deconv.kernel.h << "x" << deconv.kernel.w << " stride " << deconv.stride.h);
    expectMatchesReference(graphOf(deconv, {input}), {.reshapeTo = {{1, 6, 3, 4}}});
  }
}

// The built-in nets' shapes: the portraits' doubling 2 x 2 layer runs its program alone; the
// denoisers' 3 x 3 layer reads its input with a border of one, in a tensor whose rows and planes
// are rounded up to four, and stops one row and column short of its full result by itself.
TEST(OpenClDeconvolutionStages, FollowTheBuiltInShapes) {
  const Backend backend = openCl(kBufferFloat);
  const HeldRuntime held(backend);
  const Deconvolution doubling = {.outputs = 128, .kernel = {2, 2}, .stride = {2, 2}};
  const writer::Graph portrait = filterGraph(doubling, {1, 256, 40, 40});
  EXPECT_EQ(portrait.middle()[0].outputs[0].dims, (Dims{1, 128, 80, 80}));
  writer::Model model = write(portrait, backend.target);
  EXPECT_EQ(storedEnv<QenN_DeconvOclEnv>(model).pre_pad.enabled, 0U);
  EXPECT_EQ(storedEnv<QenN_DeconvOclEnv>(model).crop.enabled, 0U);

  const Deconvolution denoiser = {.outputs = 64,
                                  .kernel = {3, 3},
                                  .stride = {2, 2},
                                  .pads = {0, 0, 1, 1},
                                  .activation = Activation::kRelu};
  const writer::Graph graph = filterGraph(denoiser, {1, 64, 32, 32});
  EXPECT_EQ(graph.middle()[0].outputs[0].dims, (Dims{1, 64, 64, 64}));
  LiveNet net(graph, backend);
  ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
  const auto& env = net.middleEnv<QenN_DeconvOclEnv>();
  EXPECT_EQ(env.pre_pads, (Pads{1, 1, 1, 1}));
  ASSERT_NE(env.pre_pad.enabled, 0U);
  const QenN_Tensor& padded = env.pre_pad.tensor;
  EXPECT_EQ(padded.dims, (Dims{1, 64, 34, 34}));
  EXPECT_EQ(padded.alignment[0], 36);
  EXPECT_EQ(padded.alignment[1], 36);
  EXPECT_EQ(env.crop.enabled, 0U);
}

// The programs that a layer runs, by the names that the registry holds them under: a program that
// crops by itself only where its whole crop is its own, and a crop program only where one is left.
TEST(OpenClDeconvolutionStages, NameTheProgramsOfTheLayersShape) {
  const Backend backend = openCl(kBufferFloat);
  const HeldRuntime held(backend);
  OclRuntime& runtime = OclRuntime::instance();
  struct Case {
    Deconvolution deconv;
    std::vector<std::string_view> programs;  // of the border, the deconvolution and the crop
  };
  const Case cases[] = {
      {{.kernel = {2, 2}, .stride = {2, 2}}, {"deconv_k2x2_s2x2_d1x1"}},
      {{.kernel = {3, 3}, .stride = {2, 2}, .pads = {1, 1, 1, 1}},
       {"padding_constant", "deconv_k3x3_s2x2_d1x1_p1x1"}},
      {{.kernel = {3, 3}, .stride = {2, 2}, .pads = {0, 0, 1, 1}},
       {"padding_constant", "deconv_k3x3_s2x2_d1x1"}},
      {{.kernel = {3, 3}, .stride = {2, 2}, .pads = {1, 0, 0, 0}},
       {"padding_constant", "deconv_k3x3_s2x2_d1x1", "padding_remove"}},
      {{.kernel = {3, 3}, .stride = {2, 2}, .pads = {0, 1, 0, 0}},
       {"padding_constant", "deconv_k3x3_s2x2_d1x1", "padding_remove"}},
      {{.outputs = 2, .kernel = {3, 3}, .stride = {2, 2}, .groups = 2, .pads = {1, 1, 1, 1}},
       {"padding_constant", "group_deconv_k3x3_s2x2_d1x1", "padding_remove"}},
      {{.kernel = {4, 4}, .stride = {2, 2}, .pads = {1, 1, 1, 1}},
       {"padding_constant", "deconv_k4x4_s2x2_d1x1_p1x1x1x1"}},
      {{.kernel = {4, 4}, .stride = {2, 2}, .pads = {1, 1, 1, 0}},
       {"padding_constant", "deconv_k4x4_s2x2_d1x1", "padding_remove"}},
      {{.kernel = {4, 4}, .stride = {2, 2}, .pads = {1, 1, 0, 0}},
       {"padding_constant", "deconv_k4x4_s2x2_d1x1", "padding_remove"}},
      // Extended only: the crop program has nothing to take away and places the result instead.
      {{.kernel = {2, 2}, .stride = {2, 2}, .outputPadding = {1, 0, 0, 0}},
       {"deconv_k2x2_s2x2_d1x1", "padding_constant"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.programs[c.programs.size() > 1 ? 1 : 0] << " pads " << c.deconv.pads.top
                 << c.deconv.pads.left << c.deconv.pads.bottom << c.deconv.pads.right);
    const writer::Graph graph = filterGraph(c.deconv, {1, 2, 4, 4});
    std::vector<cl_program> used;
    {
      const zephyl::test::ScopedOpenClHook<&opencl::EntryPoints::clCreateKernel> hook(
          [&](auto driver, cl_program program, const char* name, cl_int* error) {
            used.push_back(program);
            return driver(program, name, error);
          });
      LiveNet net(graph, backend);
      ASSERT_EQ(net.run(randomInputs(graph)), Result::kOk);
    }
    std::vector<cl_program> expected;
    for (const std::string_view name : c.programs) {
      const OclProgramEntry* entry =
          runtime.getProgram(std::string(name) + runtime.memorySuffix(false));
      ASSERT_NE(entry, nullptr) << name;
      expected.push_back(entry->program);
    }
    EXPECT_EQ(used, expected);
  }
}

TEST(OpenClDeconvolutionErrors, AreReported) {
  const Backend backend = openCl(kBufferFloat);
  const Dims input = {1, 2, 4, 4};
  EXPECT_EQ(shapeResult(Deconvolution{.padMode = PadMode{4}}, {input}), Result::kBadArgument);
  EXPECT_EQ(shapeResult(Deconvolution{}, {input, input, input}), Result::kBadArgument);
  // SAME pads along each axis by its own stride: 8 rows by 2 want one pad, 9 columns by 3 none.
  const writer::Graph uneven = graphOf(
      Deconvolution{.kernel = {3, 3}, .stride = {2, 3}, .padMode = PadMode::kSame}, {{1, 2, 8, 9}});
  EXPECT_EQ(uneven.middle()[0].outputs[0].dims, (Dims{1, 1, 16, 27}));
  // VALID drops whatever pads the layer holds.
  const writer::Graph valid = graphOf(
      Deconvolution{
          .kernel = {3, 3}, .stride = {2, 2}, .padMode = PadMode::kValid, .pads = {1, 1, 1, 1}},
      {input});
  EXPECT_EQ(valid.middle()[0].outputs[0].dims, (Dims{1, 1, 9, 9}));
  EXPECT_EQ(
      resultOf(filterGraph(Deconvolution{.kernel = {5, 5}, .stride = {2, 2}}, input), backend),
      Result::kUnavailable);
  // Its kernels read the weights from the params only.
  EXPECT_THROW(write(graphOf(Deconvolution{}, {input, {2, 1, 1, 1}}), backend.target),
               writer::Error);

  // Without its crop kernel the layer cannot follow pads that move.
  const Deconvolution same = {.kernel = {3, 3}, .stride = {2, 2}, .padMode = PadMode::kSame};
  writer::Model model = write(filterGraph(same, input), backend.target);
  storedEnv<QenN_DeconvOclEnv>(model).crop.enabled = 0;
  LiveNet net(std::move(model));
  EXPECT_EQ(net.run(std::array{randomArray(input, 1)}), Result::kOk);
  EXPECT_EQ(net.run(std::array{randomArray({1, 2, 3, 4}, 1)}), Result::kBadArgument);
  writer::Model columns = write(filterGraph(same, input), backend.target);
  storedEnv<QenN_DeconvOclEnv>(columns).crop.enabled = 0;
  EXPECT_EQ(LiveNet(std::move(columns)).run(std::array{randomArray({1, 2, 4, 3}, 1)}),
            Result::kBadArgument);  // only the columns' pads moved

  // The program reads a border of one on each side; a stored border without its left columns
  // would shift every result.
  const Deconvolution bordered = {.kernel = {3, 3}, .stride = {2, 2}, .pads = {1, 1, 1, 1}};
  writer::Model narrow = write(filterGraph(bordered, input), backend.target);
  storedEnv<QenN_DeconvOclEnv>(narrow).pre_pads.left = 0;
  EXPECT_EQ(LiveNet(std::move(narrow)).run(std::array{randomArray(input, 1)}),
            Result::kBadArgument);
}

}  // namespace
}  // namespace zephyl::nn::test
