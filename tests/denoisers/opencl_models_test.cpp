// The built-in denoisers' OpenCL images in half precision give what the trained nets gave, within
// the rounding of half floats.
#include <gtest/gtest.h>

#include <cmath>

#include "models/denoiser_models.h"
#include "support/probe.h"

namespace zephyl {
namespace {

using denoisers::Kind;

class HalfModel : public testing::TestWithParam<Kind> {};

TEST_P(HalfModel, ReproducesTheTrainedNet) {
  const BuiltInDenoiser builtIn =
      GetParam() == Kind::kRgb ? builtInRgbDenoiser() : builtInRawDenoiser();
  const test::ProbeRun run =
      test::runProbe({builtIn.engineImage, builtIn.engineParams}, GetParam());
  ASSERT_EQ(run.status, kOk);
  double worst = 0, peak = 0;
  for (size_t i = 0; i < run.output.size(); ++i) {
    worst = std::max(worst, double(std::abs(run.output[i] - run.expected[i])));
    peak = std::max(peak, double(std::abs(run.expected[i])));
  }
  EXPECT_LT(worst, 1e-2 * peak);
}

INSTANTIATE_TEST_SUITE_P(Denoisers, HalfModel, testing::Values(Kind::kRgb, Kind::kRaw));

}  // namespace
}  // namespace zephyl
