// The built-in denoiser networks: the processor's image in the DSP container gives what the
// trained net gave, and the nets keep to their budgets of work and reach.
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/model_container.h"
#include "models/denoiser_models.h"
#include "support/probe.h"

namespace zephyl {
namespace {

using denoisers::Kind;

EngineModel containerModel(const BuiltInDenoiser& builtIn) {
  ContainerContents contents;
  if (!readContainer(builtIn.dspContainer, &contents)) return {};
  return {contents.image, contents.params};
}

BuiltInDenoiser builtInOf(Kind kind) {
  return kind == Kind::kRgb ? builtInRgbDenoiser() : builtInRawDenoiser();
}

class BuiltInModel : public testing::TestWithParam<Kind> {};

TEST_P(BuiltInModel, ReproducesTheTrainedNet) {
  const EngineModel model = containerModel(builtInOf(GetParam()));
  ASSERT_FALSE(model.empty());
  const test::ProbeRun run = test::runProbe(model, GetParam());
  ASSERT_EQ(run.status, kOk);
  ASSERT_EQ(run.output.size(), run.expected.size());
  double worst = 0;
  for (size_t i = 0; i < run.output.size(); ++i) {
    worst = std::max(worst, double(std::abs(run.output[i] - run.expected[i])));
  }
  EXPECT_LT(worst, 1e-4);
}

// A change of one input sample reaches no further than the net's receptive radius, and the net's
// work per pixel (or quad) stays within its budget.
TEST_P(BuiltInModel, KeepsToItsReachAndWork) {
  const Kind kind = GetParam();
  const int channels = denoisers::channelsOf(kind);
  const int radius = kind == Kind::kRgb ? 32 : 16;
  const double budget = kind == Kind::kRgb ? 6000 : 12000;
  const EngineModel model = containerModel(builtInOf(kind));
  constexpr int kSide = 128;
  std::vector<float> base(size_t(channels) * kSide * kSide, 0.4F);
  std::vector<float> poked = base;
  const int centre = kSide / 2 + 1;
  for (int c = 0; c < channels; ++c) poked[(size_t(c) * kSide + centre) * kSide + centre] = 0.9F;
  Status status = kOk;
  const std::vector<float> a = test::runModel(model, {1, channels, kSide, kSide}, base, &status);
  ASSERT_EQ(status, kOk);
  const std::vector<float> b = test::runModel(model, {1, channels, kSide, kSide}, poked, &status);
  ASSERT_EQ(status, kOk);
  int reach = 0;
  for (int c = 0; c < channels; ++c) {
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const size_t at = (size_t(c) * kSide + y) * kSide + x;
        if (a[at] != b[at]) reach = std::max({reach, std::abs(y - centre), std::abs(x - centre)});
      }
    }
  }
  EXPECT_GT(reach, 0);
  EXPECT_LE(reach, radius);

  double work = 0;
  for (const auto& [name, tensor] : test::weightsOf(kind)) {
    if (!name.ends_with(".weight")) continue;
    // Layers run at full, half, quarter or eighth size, as their input's width tells.
    const int level = name[1] - '0';
    const double share = name[0] == 'o' || name == "d1.weight" ? 0.25
                         : name[0] == 'u'                      ? 1.0 / (1 << (2 * (level + 1)))
                                                               : 1.0 / (1 << (2 * level));
    double count = 1;
    for (const int d : tensor.dims) count *= d;
    work += count * share;
  }
  EXPECT_LE(work, budget);
}

INSTANTIATE_TEST_SUITE_P(Denoisers, BuiltInModel, testing::Values(Kind::kRgb, Kind::kRaw));

}  // namespace
}  // namespace zephyl
