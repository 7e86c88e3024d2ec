// The built-in face network against the scores its training stored for a few patches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "face_mask/face_mask.h"
#include "support/environment.h"

namespace zephyl {
namespace {

constexpr uint32_t kReferenceMagic = 0x46524E46;

TEST(FaceNet, ReproducesTheStoredScores) {
  std::ifstream file(test::sourcePath("models/face_net/reference.bin"), std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
  ASSERT_GE(bytes.size(), 16u);
  uint32_t header[4];
  std::memcpy(header, bytes.data(), sizeof header);
  const auto [magic, count, side, step] = header;
  ASSERT_EQ(magic, kReferenceMagic);
  ASSERT_EQ(side, uint32_t{kPatchSide});
  const size_t patchBytes = size_t{side} * side * 3, samples = size_t{side / step} * (side / step);
  ASSERT_EQ(bytes.size(), 16 + count * (patchBytes + 2 * samples * sizeof(float)));

  std::vector<float> scores(2 * size_t{side} * side);
  for (uint32_t n = 0; n < count; ++n) {
    const auto* patch = reinterpret_cast<const uint8_t*>(bytes.data() + 16 + n * patchBytes);
    ASSERT_EQ(qenvslr_MaskNetForward(nullptr, nullptr, patch, static_cast<int32_t>(3 * side),
                                     scores.data()),
              0);
    std::vector<float> stored(2 * samples);
    std::memcpy(stored.data(), bytes.data() + 16 + count * patchBytes + n * stored.size() * 4,
                stored.size() * 4);
    const auto [low, high] = std::minmax_element(stored.begin(), stored.end());
    const double tolerance = 1e-4 * (*high - *low);
    double worst = 0;
    for (size_t c = 0; c < 2; ++c) {
      for (size_t y = 0; y < side / step; ++y) {
        for (size_t x = 0; x < side / step; ++x) {
          const float ours = scores[c * side * side + y * step * side + x * step];
          worst = std::max(
              worst, std::abs(double{ours} - stored[(c * (side / step) + y) * (side / step) + x]));
        }
      }
    }
    EXPECT_LE(worst, tolerance) << "patch " << n << ", score range " << *high - *low;
  }
}

}  // namespace
}  // namespace zephyl
