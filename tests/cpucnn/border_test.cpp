// The shared services of the layers: aligned blocks, the bordered copy and the per-plane bias.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cpucnn/border.h"

namespace zephyl::cpucnn::test {
namespace {

constexpr float kUnwritten = -7.0f;

// Two planes of 2 x 3, {1 2 3 / 4 5 6} and {11 12 13 / 14 15 16}, three floats apart past a gap.
const std::vector<float> kSource = {1, 2, 3, 4, 5, 6, -1, -1, 11, 12, 13, 14, 15, 16};
constexpr int kSourcePitch = 8;

std::vector<float> bordered(const DravikPad& pad, uint32_t* code, bool log = true) {
  std::vector<float> dst(40, kUnwritten);
  *code = (log ? dvMakeBorderImg : dvMakeBorderImgNoLog)(kSource.data(), 2, 2, 3, kSourcePitch,
                                                         &pad, 20, dst.data());
  return dst;
}

TEST(Border, ConstantAndReplicatedCopies) {
  const float u = kUnwritten;
  // Top 1, bottom 0, left 2, right 1: planes of 3 rows of 6, 20 floats apart.
  const std::vector<float> constant = {9,  9,  9,  9, 9, 9, 9,  9,  1,  2, 3, 9, 9, 9,
                                       4,  5,  6,  9, u, u, 9,  9,  9,  9, 9, 9, 9, 9,
                                       11, 12, 13, 9, 9, 9, 14, 15, 16, 9, u, u};
  const std::vector<float> replicated = {1,  1,  1,  2,  3,  3,  1,  1,  1,  2,  3,  3,  4,  4,
                                         4,  5,  6,  6,  u,  u,  11, 11, 11, 12, 13, 13, 11, 11,
                                         11, 12, 13, 13, 14, 14, 14, 15, 16, 16, u,  u};
  for (const bool log : {true, false}) {
    uint32_t code = 1;
    EXPECT_EQ(bordered({1, 0, 2, 1, 0, 1, 9.0f}, &code, log), constant);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(bordered({1, 0, 2, 1, 1, 1, 9.0f}, &code, log), replicated);
    EXPECT_EQ(code, 0u);
  }
}

TEST(Border, RefusalsWriteNothing) {
  const std::vector<float> untouched(40, kUnwritten);
  const struct {
    DravikPad pad;
    uint32_t code;
  } cases[] = {
      {{0, 0, 0, 0, 0, 1, 9.0f}, 0},  // no border: nothing to write
      {{1, 1, 1, 1, 2, 1, 0.0f}, 292},  {{1, 1, 1, 1, 0xFFFFFFFF, 1, 0.0f}, 292},
      {{1, 1, -1, 1, 0, 1, 0.0f}, 292}, {{0, -1, 0, 0, 1, 1, 0.0f}, 292},
      {{-1, 1, 1, 1, 0, 1, 0.0f}, 292}, {{1, 1, 1, -1, 1, 1, 0.0f}, 292},
  };
  for (const auto& c : cases) {
    uint32_t code = 1;
    EXPECT_EQ(bordered(c.pad, &code), untouched);
    EXPECT_EQ(code, c.code);
  }
  const DravikPad pad{1, 1, 1, 1, 0, 1, 0.0f};
  EXPECT_EQ(dvMakeBorderImg(kSource.data(), 2, 2, 3, kSourcePitch, &pad, 20, nullptr), 290u);
  std::vector<float> dst(40, kUnwritten);
  EXPECT_EQ(dvMakeBorderImgNoLog(nullptr, 2, 2, 3, kSourcePitch, &pad, 20, dst.data()), 290u);
  EXPECT_EQ(dst, untouched);
}

// Only the first h x w floats of each plane receive the plane's bias.
TEST(Border, BiasStopsAtThePlane) {
  std::vector<float> data(16, 1.0f);
  const float bias[2] = {0.5f, -2.0f};
  dvAddPlaneBias(data.data(), 2, 1, 5, 8, bias);
  const std::vector<float> expected = {1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1, 1, 1,
                                       -1,   -1,   -1,   -1,   -1,   1, 1, 1};
  EXPECT_EQ(data, expected);
  dvAddPlaneBias(data.data(), 0, 1, 5, 8, bias);
  EXPECT_EQ(data, expected);
}

// A bordered copy's planes start 16-byte aligned: 5 x 5 floats take a pitch of 28.
TEST(Border, BorderedImagePlanes) {
  std::vector<float> planes(2 * 12, 3.0f);
  const DravikImg src{3, 0, 2, 3, 3, 12, planes.data()};
  BorderedImage copy;
  ASSERT_EQ(makeBordered(src, {1, 1, 1, 1, 0, 1, 0.0f}, copy), 0u);
  EXPECT_EQ(copy.img.iImgHgt, 5);
  EXPECT_EQ(copy.img.iImgWth, 5);
  EXPECT_EQ(copy.img.iImgPitch, 28);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(copy.img.plane(1)) % 16, 0u);
  EXPECT_EQ(copy.img.plane(1)[6], 3.0f);
  EXPECT_EQ(copy.img.plane(1)[24], 0.0f);
  // A negative amount is refused, also where the amounts add up to the map's own size.
  BorderedImage shifted;
  EXPECT_EQ(makeBordered(src, {-1, 1, 0, 0, 1, 1, 0.0f}, shifted), 292u);
}

TEST(Border, AlignedBlocks) {
  std::vector<void*> blocks;
  for (const uint64_t bytes : {0, 1, 4, 15, 16, 17, 100, 4096, 1 << 20}) {
    void* block = dvFastMalloc_Align16Byte(bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    blocks.push_back(block);
  }
  for (void* block : blocks) dvFastFree_Align16Byte(block);
  dvFastFree_Align16Byte(nullptr);
  EXPECT_EQ(dvFastMalloc_Align16Byte(UINT64_MAX), nullptr);
}

}  // namespace
}  // namespace zephyl::cpucnn::test
