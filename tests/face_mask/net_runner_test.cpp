// The built-in face network against the scores its training stored for a few patches, and the
// mask that its runner makes of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "face_mask/face_mask.h"
#include "support/environment.h"
#include "support/platform_spy.h"

namespace zephyl {
namespace {

// The first of four 32-bit words that open reference.bin, followed by the patch count, the patch
// side and the sampling step. After these 16 bytes come all the patches, then all the stored
// scores as floats, two planes per patch.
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
  // Scores are stored only at every step-th row and column: side 8 and step 2 would give 4 x 4 =
  // 16 samples per plane.
  const size_t patchBytes = size_t{side} * side * 3, samples = size_t{side / step} * (side / step);
  ASSERT_EQ(bytes.size(), 16 + count * (patchBytes + 2 * samples * sizeof(float)));

  std::vector<float> scores(2 * size_t{side} * side);
  for (uint32_t n = 0; n < count; ++n) {
    const auto* patch = reinterpret_cast<const uint8_t*>(bytes.data() + 16 + n * patchBytes);
    ASSERT_EQ(qenvslr_MaskNetForward(nullptr, nullptr, patch, static_cast<int32_t>(3 * side),
                                     scores.data()),
              0);
    std::vector<float> stored(2 * samples);
    // Copied rather than cast, so the floats need no alignment within the byte buffer.
    std::memcpy(stored.data(), bytes.data() + 16 + count * patchBytes + n * stored.size() * 4,
                stored.size() * 4);
    const auto [low, high] = std::minmax_element(stored.begin(), stored.end());
    // The tolerance follows each patch's own stored range: a range of 20 allows an error of 0.002.
    const double tolerance = 1e-4 * (*high - *low);
    double worst = 0;
    for (size_t c = 0; c < 2; ++c) {
      for (size_t y = 0; y < side / step; ++y) {
        for (size_t x = 0; x < side / step; ++x) {
          // The network's planes are full size, the stored ones are not. With side 8 and step 2,
          // sample c = 1, y = 1, x = 3 is scores[64 + 16 + 6] against stored[(4 + 1) * 4 + 3].
          const float ours = scores[c * side * side + y * step * side + x * step];
          worst = std::max(
              worst, std::abs(double{ours} - stored[(c * (side / step) + y) * (side / step) + x]));
        }
      }
    }
    EXPECT_LE(worst, tolerance) << "patch " << n << ", score range " << *high - *low;
  }
}

// The runner's mask is 0 where the background scores higher and 255 elsewhere, over all of the
// patch; without memory for the scores it reports so and leaves the mask as it was.
TEST(FaceNet, RunnerMasksWhereTheFaceScoresAtLeastTheBackground) {
  std::ifstream file(test::sourcePath("models/face_net/reference.bin"), std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
  // Only the first patch is used, so the header and one patch are enough here.
  ASSERT_GE(bytes.size(), 16 + 3 * size_t{kPatchSide} * kPatchSide);
  std::vector<uint8_t> pixels(bytes.begin() + 16, bytes.begin() + 16 + 3 * kPatchSide * kPatchSide);
  QvslImage patch{};
  patch.dwWidth = patch.dwHeight = kPatchSide, patch.fmtImg = FORMAT_BGR;
  patch.pixelArray.chunky = {3 * kPatchSide, pixels.data()};
  std::vector<float> scores(2 * size_t{kPatchSide} * kPatchSide);
  ASSERT_EQ(qenvslr_MaskNetForward(nullptr, nullptr, pixels.data(), 3 * kPatchSide, scores.data()),
            0);
  constexpr size_t n = size_t{kPatchSide} * kPatchSide;
  // The mask holds only 0 and 255, so a 7 marks an unwritten byte; the 16 extra bytes catch writes
  // past its end.
  std::vector<uint8_t> buffer(n + 16, 7);
  QvslMask mask{buffer.data(), kPatchSide, kPatchSide, kPatchSide, {}};
  ASSERT_EQ(RunFaceNet(nullptr, nullptr, &patch, &mask), 0);
  size_t faces = 0;
  for (size_t i = 0; i < n; ++i) {
    // Plane 0 holds the background's scores and plane 1, n floats later, the face's; a tie gives
    // 255.
    ASSERT_EQ(buffer[i], scores[i] > scores[n + i] ? 0 : 255) << i;
    faces += buffer[i] == 255;
  }
  // Both values must occur, or the patch would exercise only one side of the comparison.
  EXPECT_GT(faces, 0u);
  EXPECT_LT(faces, n);
  EXPECT_EQ(std::count(buffer.begin() + n, buffer.end(), 7), 16);  // nothing past the mask

  // The first run overwrote the 7s, so they are restored before the failing run is checked for
  // writes.
  std::fill(buffer.begin(), buffer.end(), 7);
  test::PlatformSpy spy;
  spy.failCall(test::Service::kMemAlloc);
  EXPECT_EQ(RunFaceNet(nullptr, nullptr, &patch, &mask), kQvslNoMemory);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 7), static_cast<long>(buffer.size()));
  EXPECT_EQ(SegmentFace(nullptr, nullptr, &patch, nullptr), kQvslBadParam);
}

}  // namespace
}  // namespace zephyl
