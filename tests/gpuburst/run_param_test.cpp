// The parameters of a run against the rules that derive them from the burst's metadata.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "gpuburst/run_param.h"

namespace zephyl::gpuburst {
namespace {

TEST(GpuRunParam, FollowFromTheFormatTheGainsAndTheShadingTables) {
  const struct {
    uint32_t code;
    int depth, pattern;
  } formats[] = {{0xD09, 10, 0}, {0xD0A, 10, 2}, {0xD0B, 10, 3}, {0xD0C, 10, 1},
                 {0xD11, 12, 0}, {0xD12, 12, 2}, {0xD13, 12, 3}, {0xD14, 12, 1},
                 {0xD41, 14, 0}, {0xD42, 14, 2}, {0xD43, 14, 3}, {0xD44, 14, 1}};
  // By pattern: the filter word, and the table (0 R, 1 Gr, 2 Gb, 3 B) of each cell position.
  constexpr uint32_t kFilters[] = {0x16161616, 0x94949494, 0x49494949, 0x61616161};
  constexpr int kTables[4][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 0, 3, 2}, {2, 3, 0, 1}};
  const std::pair<float, float> gains[] = {{1, 1}, {3.5f, 2.5f}, {0.37f, 1.9f}};

  std::array<std::vector<float>, 4> tables;
  zq_vantri_ctx ctx{.black = 61, .isNeedLSC = 2, .gainB = 1.75f, .gainG = 1.1f, .gainR = 2.25f};
  for (int k = 0; k < 4; ++k) {
    tables[k].assign(kShadingNodes, 0);
    for (int i = 0; i < kShadingNodes; ++i) tables[k][i] = 1 + k + i / 1000.0f;
    ctx.lsc.ppu8Plane[k] = reinterpret_cast<uint8_t*>(tables[k].data());
  }
  for (const auto& [code, depth, pattern] : formats) {
    for (const auto& [sensorGain, ispGain] : gains) {
      ctx.frames[0] = {code, 4001, 3001, {}, {}};
      ctx.sensorgain = sensorGain;
      ctx.ispgain = ispGain;
      const auto meta = std::make_unique<meta_para>();
      ASSERT_EQ(VantriFillMetaPara(ctx, *meta), 0) << code;
      EXPECT_EQ(std::tuple(meta->width, meta->height, meta->depth, int{meta->patt}),
                std::tuple(4001, 3001, depth, pattern))
          << code;
      EXPECT_EQ(std::vector(meta->black_level, meta->black_level + 4),
                std::vector({61, 61, 61, 0}));
      EXPECT_EQ(std::vector(meta->awb_gain, meta->awb_gain + 4),
                std::vector({1.75f, 1.1f, 1.1f, 2.25f}));
      EXPECT_EQ(meta->sensorGain, 5 * sensorGain);
      EXPECT_EQ(meta->ispGain, ispGain);
      ASSERT_TRUE(meta->isNeedLSC);
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(std::vector(meta->lscTable[k], meta->lscTable[k] + kShadingNodes), tables[k]);
      }

      const VantriRunParam param = makeRunParam(*meta);
      EXPECT_EQ(std::tuple(param.frameWidth, param.frameHeight, param.width, param.height),
                std::tuple(4001, 3001, 4000, 3000));
      EXPECT_EQ(std::tuple(param.halfWidth, param.halfHeight), std::tuple(2000, 1500));
      EXPECT_EQ(param.filters, kFilters[pattern]) << code;
      EXPECT_EQ(std::tuple(param.black, param.white), std::tuple(61, (1 << depth) - 1));
      EXPECT_EQ(param.gains, (std::array{1.75f, 1.1f, 2.25f}));
      EXPECT_EQ(param.isNeedLSC, true);
      for (int position = 0; position < 4; ++position) {
        EXPECT_EQ(param.lscPlanes[position], meta->lscTable[kTables[pattern][position]])
            << code << ", position " << position;
      }

      // The noise model's sums in double precision, rounded, then scaled in single precision.
      const float product = 100 * (5 * sensorGain) * ispGain;
      const double v = product;
      EXPECT_FLOAT_EQ(param.gainProduct, product);
      EXPECT_FLOAT_EQ(param.noiseA, static_cast<float>(0.0005 * v + 0.0050057) * 4.003911f);
      EXPECT_FLOAT_EQ(param.noiseB,
                      static_cast<float>(0.000394 * v + 7.06e-7 * v * v + 0.225) * 4.003911f);

      EXPECT_EQ(std::tuple(param.finestScale, param.coarsestScale, param.descentIterations),
                std::tuple(1, 4, 30));
      EXPECT_EQ(std::tuple(param.demosaicMode, param.luminaryVariant),
                std::tuple(int{kDemosaicPpg}, 1));
      for (int level = 0; level < kMaxLevels; ++level) {
        const SearchLevel& search = param.levels[level];
        const int patch = level == 0 ? 0 : level == 1 ? 8 : 32;
        EXPECT_EQ(std::tuple(search.patchSize, search.stride, search.border, search.halfPatch),
                  std::tuple(patch, patch * 3 / 4, patch, patch / 2))
            << level;
        EXPECT_EQ(search.variant, level <= 1 ? kFourSweeps : 0) << level;
      }
    }
  }
}

// The flow's coarsest level puts the longer half side nearest 128 samples, rounded at the half
// step, as long as a coarse patch of 32 fits the shorter side there; below that the finest level
// alone, if a fine patch of 8 fits it, else no level.
TEST(GpuRunParam, TheCoarsestFlowLevelFollowsTheFrameSize) {
  const struct {
    int halfWidth, halfHeight, coarsest;
  } sizes[] = {{724, 600, 2},  {725, 600, 3}, {600, 725, 3},
               {1000, 100, 1}, {300, 40, 1},  {300, 15, 0}};
  for (const auto& [halfWidth, halfHeight, coarsest] : sizes) {
    VantriRunParam param;
    param.width = 2 * halfWidth;
    param.height = 2 * halfHeight;
    VantriSetFlowParams(param);
    EXPECT_EQ(param.coarsestScale, coarsest) << halfWidth << " x " << halfHeight;
  }
}

}  // namespace
}  // namespace zephyl::gpuburst
