// The two-level merge of one tile position against its steps written out: the half-size gray and
// mosaic levels by their filters, the coarse merge that lists the weakly supported blocks, the
// full-size merge in place over the base tile, the refinement and crop, and the export of the
// weight map's centre. The block merges and the refinement are the library's own, whose rules
// their own tests check; here the levels, scales, margins and offsets between them are checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "burstmerge/merge.h"
#include "imgcore/ovra_image.h"

namespace zephyl::test {
namespace {

int reflect101(int v, int n) {
  if (n == 1) return 0;
  return v < 0 ? -v : v >= n ? 2 * n - 2 - v : v;
}

// 1 2 1 each way, halving, with mirrored edges.
cv::Mat1b halfGray(const cv::Mat1b& s) {
  cv::Mat1b d((s.rows >> 2) << 1, (s.cols >> 2) << 1);
  const auto h = [&](int row, int x) {
    const int r = reflect101(row, s.rows);
    return s(r, reflect101(2 * x - 1, s.cols)) + 2 * s(r, reflect101(2 * x, s.cols)) +
           s(r, reflect101(2 * x + 1, s.cols));
  };
  for (int y = 0; y < d.rows; ++y)
    for (int x = 0; x < d.cols; ++x)
      d(y, x) =
          static_cast<uint8_t>((h(2 * y - 1, x) + 2 * h(2 * y, x) + h(2 * y + 1, x) + 8) >> 4);
  return d;
}

// Each colour of the mosaic halved from its own samples, four taps each way.
cv::Mat1w halfMosaic(const cv::Mat1w& s) {
  const int taps[4] = {87, 150, 41, -22};
  cv::Mat1w d((s.rows >> 3) << 2, (s.cols >> 3) << 2);
  const auto same = [](int v, int parity, int n) { return std::clamp(v, parity, n - 2 + parity); };
  for (int y = 0; y < d.rows; ++y) {
    for (int x = 0; x < d.cols; ++x) {
      int64_t sum = 0;
      for (int a = 0; a < 4; ++a) {
        const int row = same(4 * (y >> 1) + (y & 1) - 2 + 2 * a, y & 1, s.rows);
        for (int b = 0; b < 4; ++b) {
          const int col = same(4 * (x >> 1) + (x & 1) - 2 + 2 * b, x & 1, s.cols);
          sum += int64_t{taps[a]} * taps[b] * s(row, col);
        }
      }
      d(y, x) = static_cast<uint16_t>(std::max<int64_t>((sum + 32768) >> 16, 0));
    }
  }
  return d;
}

OvraImage view(cv::Mat& m, uint32_t format) {
  return {format, m.cols, m.rows, {m.data}, {static_cast<int>(m.step)}};
}

struct Burst {
  static constexpr int kW = 64, kH = 48, n = 3, base = 1;
  explicit Burst(uint64_t seed) {
    cv::RNG random(seed);
    for (int i = 0; i < n; ++i) {
      tiles.emplace_back(kH, kW);
      random.fill(tiles.back(), cv::RNG::UNIFORM, 0, 16384);
      grays.emplace_back(kH / 2, kW / 2);
      if (i == base) {
        random.fill(grays.back(), cv::RNG::UNIFORM, 40, 90);  // the base's guide
      } else {
        random.fill(grays.back(), cv::RNG::UNIFORM, 113, 144);
      }
      maps.emplace_back(kH / 4, kW / 4);
      random.fill(maps.back(), cv::RNG::UNIFORM, 96, 170);
    }
    // Frames that differ from the base in parts of the tile, so that some blocks are weakly
    // supported.
    grays[0](cv::Rect(12, 8, 16, 12)).setTo(113);
    grays[2](cv::Rect(0, 0, 20, 14)).setTo(143);
    for (int d = 0; d < 512; ++d) table[size_t(d)] = static_cast<uint8_t>(std::max(0, 255 - d / 2));
  }
  std::vector<cv::Mat1w> tiles;
  std::vector<cv::Mat1b> grays, maps;
  std::array<uint8_t, 512> table{};
};

TEST(BurstPyramidMerge, FollowsItsStepsBetweenTheLevels) {
  constexpr int W = Burst::kW, H = Burst::kH, n = Burst::n, base = Burst::base;
  constexpr float strength = 1.3f;
  constexpr int threshold = 300;
  for (const uint64_t seed : {41u, 43u}) {
    SCOPED_TRACE(seed);
    Burst burst(seed);
    // The steps written out, on copies.
    std::vector<cv::Mat1w> fine, coarse;
    std::vector<cv::Mat1b> coarseGray;
    std::vector<OvraImage> fineImages, coarseImages, grayImages, coarseGrayImages, mapImages;
    for (int i = 0; i < n; ++i) {
      fine.push_back(burst.tiles[size_t(i)].clone());
      coarse.push_back(halfMosaic(burst.tiles[size_t(i)]));
      coarseGray.push_back(halfGray(burst.grays[size_t(i)]));
    }
    for (int i = 0; i < n; ++i) {
      fineImages.push_back(view(fine[size_t(i)], kHelvarBlockMap));
      coarseImages.push_back(view(coarse[size_t(i)], kHelvarBlockMap));
      grayImages.push_back(view(burst.grays[size_t(i)], OVRA_PAF_GRAY));
      coarseGrayImages.push_back(view(coarseGray[size_t(i)], OVRA_PAF_GRAY));
      mapImages.push_back(view(burst.maps[size_t(i)], OVRA_PAF_GRAY));
    }
    HelvarMergeBuffers buffers;
    ASSERT_EQ(HelvarAllocMergeBuffers(nullptr, &buffers, n, W / 4 + 5), kOk);
    HelvarLowSupportList list;
    cv::Mat1w coarseOut(H / 2, W / 2);
    OvraImage coarseTarget = view(coarseOut, kHelvarBlockMap);
    HelvarTemporalMerge(coarseImages.data(), coarseGrayImages.data(), coarseTarget,
                        burst.table.data(), buffers, base, n, {0, 0, 0, 0}, &list, {0, 0, 0, 0},
                        nullptr, threshold, strength);
    ASSERT_GT(list.entries.size(), 4u);
    cv::Mat1w map(H / 4, W / 4, uint16_t{0});
    OvraImage mapImage = view(map, kHelvarBlockMap);
    HelvarTemporalMergeModulated(fineImages.data(), grayImages.data(), fineImages[base],
                                 mapImages.data(), burst.table.data(), buffers, base, n,
                                 {0, 0, 0, 0}, nullptr, {0, 0, 0, 0}, &mapImage, 0, 1.0f);
    cv::Mat1w expected(H - 32, W - 32);
    OvraImage expectedImage = view(expected, kHelvarBlockMap);
    HelvarRefineBlocksFine(fineImages[base], grayImages[base], expectedImage, burst.table.data(),
                           list, {8, 8, 8, 8}, threshold, 0.8f);
    const cv::Mat1w expectedWeights = map(cv::Rect(4, 4, (W - 32) / 4, (H - 32) / 4)).clone();

    // The merge itself.
    HelvarPyramidWorkspace workspace;
    ASSERT_EQ(
        HelvarAllocPyramidWorkspace(nullptr, W / 2, H / 2, kHelvarBlockMap, n, 1, &workspace, 0),
        kOk);
    std::vector<OvraImage> tiles, grays;
    for (int i = 0; i < n; ++i) {
      tiles.push_back(view(burst.tiles[size_t(i)], kHelvarBlockMap));
      grays.push_back(grayImages[size_t(i)]);
    }
    cv::Mat1w out(H - 32, W - 32, uint16_t{1});
    cv::Mat1w weights((H - 32) / 4, (W - 32) / 4, uint16_t{1});
    OvraImage outImage = view(out, kHelvarBlockMap);
    OvraImage weightImage = view(weights, kHelvarBlockMap);
    HelvarLowSupportList ownList;
    ASSERT_EQ(HelvarMergePyramid(tiles.data(), grays.data(), outImage, mapImages.data(), base, n, 1,
                                 strength, burst.table.data(), workspace, buffers, ownList,
                                 threshold, weightImage),
              kOk);
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(weights, expectedWeights, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(burst.tiles[base], fine[base], cv::NORM_INF), 0);  // merged in place
    ASSERT_EQ(ownList.entries.size(), list.entries.size());
    for (size_t e = 0; e < list.entries.size(); ++e) {
      EXPECT_EQ(ownList.entries[e].block, list.entries[e].block);
      EXPECT_EQ(ownList.entries[e].support, list.entries[e].support);
    }

    // A guide or difference image of another format is refused before anything is merged.
    cv::Mat1w untouched = out.clone();
    grays[0].u32PixelArrayFormat = OVRA_PAF_GRAY + 1;
    HelvarLowSupportList none;
    EXPECT_EQ(HelvarMergePyramid(tiles.data(), grays.data(), outImage, mapImages.data(), base, n, 1,
                                 strength, burst.table.data(), workspace, buffers, none, threshold,
                                 weightImage),
              kBadArgument);
    EXPECT_EQ(cv::norm(out, untouched, cv::NORM_INF), 0);
    HelvarFreePyramidWorkspace(nullptr, n, 1, &workspace);
    HelvarFreeMergeBuffers(nullptr, &buffers);
  }
}

}  // namespace
}  // namespace zephyl::test
