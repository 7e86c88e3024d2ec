// The detection layers on small fixtures worked out by hand, and the refusals of layers that
// used to report success with nothing computed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "layer_cases.h"

namespace zephyl::cpucnn::test {
namespace {

Tensor sized(int c, int h, int w, int dim = 3) { return {0, dim, c, h, w}; }

TEST(Detection, PriorBoxesOfACell) {
  TestNet t;
  const Tensor map = t.input(1, 2, 3), image = t.input(1, 300, 300);
  const std::vector<float> fields{2,    2,    1,    1,    0,       0.1f,    0.1f,
                                  0.2f, 0.2f, -123, -123, -123.0f, -123.0f, 0.5f};
  t.output(
      t.layer(kPriorBox, fields, {map, image}, sized(1, 2, 192),
              {{Block::kCounted, {30, 60}}, {Block::kCounted, {60, 111}}, {Block::kCounted, {2}}}));
  const RunResult r = run(t);
  ASSERT_TRUE(r.created);
  ASSERT_EQ(r.code, 0u);
  const std::vector<float>& out = r.outputs[0];
  // Cell (0, 0) is centred at (50, 75): the 30-box, the sqrt(1800)-box, 2:1 and 1:2, then for 60.
  std::vector<std::pair<double, double>> halves;
  for (const double m : {30.0, 60.0}) {
    const double big = std::sqrt(m * (m == 30 ? 60 : 111));
    halves.insert(halves.end(), {{m / 2, m / 2},
                                 {big / 2, big / 2},
                                 {std::sqrt(2.0) * m / 2, m / std::sqrt(2.0) / 2},
                                 {m / std::sqrt(2.0) / 2, std::sqrt(2.0) * m / 2}});
  }
  for (size_t k = 0; k < halves.size(); ++k) {
    const auto [a, b] = halves[k];
    EXPECT_NEAR(out[4 * k], (50 - a) / 300, 1e-6);
    EXPECT_NEAR(out[4 * k + 1], (75 - b) / 300, 1e-6);
    EXPECT_NEAR(out[4 * k + 2], (50 + a) / 300, 1e-6);
    EXPECT_NEAR(out[4 * k + 3], (75 + b) / 300, 1e-6);
  }
  for (int k = 0; k < 48; ++k) EXPECT_EQ(out[192 + 4 * k + 2], 0.2f);
}

// Boxes per cell are counted in 64 bits and must fit the kernel's int: counts whose product wraps
// an int to the 131,072 boxes that the stored width promises (65,536 sizes, 32,768 ratios,
// flipped: 2^32 more) are refused, where the kernel would have made only those.
TEST(Detection, PriorBoxCountsPastAnIntAreRefused) {
  constexpr int kSizes = 1 << 16;
  constexpr int kRatios = 1 << 15;
  TestNet t;
  const Tensor map = t.input(1, 1, 1), image = t.input(1, 30, 30);
  const std::vector<float> fields{kSizes, kSizes, kRatios, 1,  0,  0.1f, 0.1f,
                                  0.2f,   0.2f,   -1,      -1, -1, -1,   0.5f};
  const std::vector<float> sizes(kSizes, 4.0f), ratios(kRatios, 2.0f);
  t.output(
      t.layer(kPriorBox, fields, {map, image}, sized(1, 2, 4 * 2 * kSizes),
              {{Block::kCounted, sizes}, {Block::kCounted, sizes}, {Block::kCounted, ratios}}));
  EXPECT_FALSE(run(t).created);
}

// Clipping holds every corner to [0, 1]; boxes of 200 and more reach past the image on all sides.
TEST(Detection, ClippedPriorBoxes) {
  const auto boxes = [](float clip) {
    TestNet t;
    const Tensor map = t.input(1, 2, 3), image = t.input(1, 300, 300);
    const std::vector<float> fields{2,    2,    1,    1,    clip,    0.1f,    0.1f,
                                    0.2f, 0.2f, -123, -123, -123.0f, -123.0f, 0.5f};
    t.output(t.layer(
        kPriorBox, fields, {map, image}, sized(1, 2, 192),
        {{Block::kCounted, {30, 200}}, {Block::kCounted, {60, 250}}, {Block::kCounted, {2}}}));
    const RunResult r = run(t);
    EXPECT_EQ(r.code, 0u);
    return r.outputs.empty() ? std::vector<float>() : r.outputs[0];
  };
  const std::vector<float> plain = boxes(0), clipped = boxes(1);
  ASSERT_EQ(plain.size(), 384u);
  ASSERT_EQ(clipped.size(), 384u);
  EXPECT_LT(*std::min_element(plain.begin(), plain.begin() + 192), 0.0f);
  EXPECT_GT(*std::max_element(plain.begin(), plain.begin() + 192), 1.0f);
  for (size_t i = 0; i < 192; ++i)
    EXPECT_EQ(clipped[i], plain[i] > 0.0f ? std::min(plain[i], 1.0f) : 0.0f) << i;
  EXPECT_TRUE(std::equal(plain.begin() + 192, plain.end(), clipped.begin() + 192));
}

// The prior-box and proposal records reserve four bytes for each of their stored values, behind
// the 32 that the buffer starts from and each input layer's 32; a blob with room to spare
// behind its blocks leaves that reserve as the buffer's size.
TEST(Detection, ReservesOfTheirValues) {
  const auto paramBytes = [](TestNet& t) {
    model::Model m = t.net.build();
    m.blob.resize(m.blob.size() + 65536);
    std::vector<DravikInpImgDesc> descs;
    for (const TestNet::Input& in : t.inputs)
      descs.push_back(inputDesc(in.name.c_str(), Dravik_PIXEL_R_G_B));
    Net net(m, descs);
    EXPECT_TRUE(net.created());
    return net.created() ? net.net().paramBytes : int64_t{-1};
  };
  TestNet prior;
  const Tensor map = prior.input(1, 2, 3), image = prior.input(1, 300, 300);
  prior.output(prior.layer(
      kPriorBox, {2, 2, 1, 1, 0, 0.1f, 0.1f, 0.2f, 0.2f, -123, -123, -123.0f, -123.0f, 0.5f},
      {map, image}, sized(1, 2, 192),
      {{Block::kCounted, {30, 60}}, {Block::kCounted, {60, 111}}, {Block::kCounted, {2}}}));
  EXPECT_EQ(paramBytes(prior), 32 + 2 * 32 + 4 * (2 + 2 + 1));

  TestNet proposal;
  const Tensor scores = proposal.input(6, 2, 2), deltas = proposal.input(12, 2, 2),
               info = proposal.input(1, 1, 3);
  proposal.output(proposal.layer(kProposal, {16, 16, 0, 3, 0.7f, 0, 3, 1}, {scores, deltas, info},
                                 sized(1, 3, 4),
                                 {{Block::kCounted, {0.5f, 1, 2}}, {Block::kCounted, {1}}}));
  EXPECT_EQ(paramBytes(proposal), 32 + 3 * 32 + 4 * (3 + 1));
}

TEST(Detection, ProposalsAreSortedAndCapped) {
  TestNet t;
  const Tensor scores = t.input(2, 2, 2), deltas = t.input(4, 2, 2), info = t.input(1, 1, 3);
  t.inputs[0].data = {0, 0, 0, 0, 0.1f, 0.4f, 0.3f, 0.2f};
  std::fill(t.inputs[1].data.begin(), t.inputs[1].data.end(), 0.0f);
  t.inputs[2].data = {64, 64, 1};
  t.output(t.layer(kProposal, {16, 16, 0, 3, 0.7f, 0, 1, 1}, {scores, deltas, info}, sized(1, 3, 4),
                   {{Block::kCounted, {1}}, {Block::kCounted, {1}}}));
  const RunResult r = run(t);
  ASSERT_TRUE(r.created);
  ASSERT_EQ(r.code, 0u);
  const std::vector<float> expected{16, 0, 32, 16, 0, 16, 16, 32, 16, 16, 32, 32};
  EXPECT_EQ(r.outputs[0], expected);

  // 2 score channels want one anchor; 3 ratios would want 6.
  TestNet wrong;
  const Tensor s = wrong.input(2, 2, 2), d = wrong.input(4, 2, 2), i = wrong.input(1, 1, 3);
  wrong.output(wrong.layer(kProposal, {16, 16, 0, 3, 0.7f, 0, 3, 1}, {s, d, i}, sized(1, 3, 4),
                           {{Block::kCounted, {0.5f, 1, 2}}, {Block::kCounted, {1}}}));
  EXPECT_EQ(run(wrong).code, 884u);
}

TEST(Detection, DetectionsAfterSuppressionWithClearedRows) {
  const auto build = [](TestNet& t, float nms, float confidence = 0.5f) {
    const Tensor loc = t.input(1, 1, 8), conf = t.input(1, 1, 4), priors = t.input(1, 2, 8);
    t.inputs[0].data.assign(8, 0.0f);
    t.inputs[1].data = {0.1f, 0.9f, 0.2f, 0.8f};
    t.inputs[2].data = {0,    0,    0.5f, 0.5f, 0.1f, 0.1f, 0.6f, 0.6f,
                        0.1f, 0.1f, 0.2f, 0.2f, 0.1f, 0.1f, 0.2f, 0.2f};
    t.output(t.layer(kDetectionOutput, {2, 0, nms, 5, 3, confidence}, {loc, conf, priors},
                     sized(1, 1, 18)));
  };
  TestNet t;
  build(t, 0.45f);
  const RunResult r = run(t);
  ASSERT_TRUE(r.created);
  ASSERT_EQ(r.code, 0u);
  const std::vector<float> expected{1, 0.9f, 0, 0, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(r.outputs[0], expected);
  TestNet loose;
  build(loose, 0.5f);  // the overlap is 0.47
  const RunResult looser = run(loose);
  ASSERT_TRUE(looser.created);
  EXPECT_EQ(looser.outputs[0][7], 0.8f);
  // Both thresholds lie strictly between 0 and 1.
  for (const auto& [nms, confidence] : {std::pair{0.0f, 0.5f}, std::pair{1.0f, 0.5f},
                                        std::pair{0.45f, 0.0f}, std::pair{0.45f, 1.0f}}) {
    SCOPED_TRACE(testing::Message() << nms << " " << confidence);
    TestNet invalid;
    build(invalid, nms, confidence);
    EXPECT_EQ(run(invalid).code, 835u);
  }
}

// The detection layers' readers, loaders and forwards, fed cut or altered models.
TEST(Detection, SurviveTruncationAndMutation) {
  TestNet prior;
  const Tensor map = prior.input(1, 2, 3), image = prior.input(1, 30, 30);
  prior.output(
      prior.layer(kPriorBox, {2, 2, 1, 1, 0, 0.1f, 0.1f, 0.2f, 0.2f, -1, -1, -1, -1, 0.5f},
                  {map, image}, sized(1, 2, 192),
                  {{Block::kCounted, {3, 6}}, {Block::kCounted, {6, 11}}, {Block::kCounted, {2}}}));
  cutAndAlter(prior, 21);
  TestNet proposal;
  const Tensor scores = proposal.input(2, 2, 2), deltas = proposal.input(4, 2, 2),
               info = proposal.input(1, 1, 3);
  proposal.inputs[2].data = {64, 64, 1};
  proposal.output(proposal.layer(kProposal, {16, 16, 0, 3, 0.7f, 0, 1, 1}, {scores, deltas, info},
                                 sized(1, 3, 4), {{Block::kCounted, {1}}, {Block::kCounted, {1}}}));
  cutAndAlter(proposal, 22);
  TestNet detect;
  const Tensor loc = detect.input(1, 1, 8), conf = detect.input(1, 1, 4),
               priors = detect.input(1, 2, 8);
  detect.inputs[1].data = {0.1f, 0.9f, 0.2f, 0.8f};
  detect.output(detect.layer(kDetectionOutput, {2, 0, 0.45f, 5, 3, 0.5f}, {loc, conf, priors},
                             sized(1, 1, 18)));
  cutAndAlter(detect, 23);
}

// Layers asked for something they cannot do fail instead of returning success untouched.
TEST(Detection, NothingComputedIsAnError) {
  const auto code = [](auto build) {
    TestNet t;
    build(t);
    const RunResult r = run(t);
    return r.created ? r.code : kErrLayer;
  };
  EXPECT_NE(code([](TestNet& t) {
              t.output(t.layer(kPooling, {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 2}, {t.input(2, 3, 3)},
                               sized(2, 1, 1)));
            }),
            0u);
  EXPECT_NE(code([](TestNet& t) {
              const Tensor x = t.layer(kFC, {0}, {t.input(2, 2, 2)}, sized(1, 1, 8, 1),
                                       {{Block::kWeights, t.values(64)}});
              t.inPlace(kSoftmax, {512}, x);
              t.output(x);
            }),
            0u);
  EXPECT_NE(code([](TestNet& t) {
              t.output(t.layer(kShuffleChannel, {0}, {t.input(4, 2, 2)}, sized(4, 2, 2)));
            }),
            0u);
  EXPECT_NE(code([](TestNet& t) {
              const Tensor in = t.input(2, 3, 3);
              t.output(t.layer(kDeconv, {2, 2, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {in},
                               sized(2, 6, 6), {{Block::kWeights, {}}}));
            }),
            0u);
  EXPECT_NE(code([](TestNet& t) {
              const Tensor x = t.layer(kFC, {0}, {t.input(2, 2, 2)}, sized(1, 1, 8, 1),
                                       {{Block::kWeights, t.values(64)}});
              t.inPlace(kLrn, {3, 1, 0.75f, 2}, x);
              t.output(x);
            }),
            0u);
}

}  // namespace
}  // namespace zephyl::cpucnn::test

namespace zephyl::cpucnn::test {
namespace {

// Groups that do not divide the channels, or none at all, are refused when the layer runs.
TEST(Detection, ConvolutionGroupRules) {
  const auto run = [](int group, int weights) {
    TestNet t;
    const Tensor in = t.input(6, 4, 4);
    t.output(t.layer(kConv, {1, 1, 1, 1, 1, 1, 0, float(group), 0, 0, 0, 0, 0, 0, 0, 0}, {in},
                     {0, 3, 9, 4, 4}, {{Block::kWeights, t.values(size_t(weights))}}));
    const RunResult r = test::run(t);
    return r.created ? r.code : kErrLayer;
  };
  EXPECT_EQ(run(3, 18), 0u);
  EXPECT_EQ(run(4, 12), 4u);
  EXPECT_EQ(run(0, 0), 4u);
}

}  // namespace
}  // namespace zephyl::cpucnn::test

namespace zephyl::cpucnn::test {
namespace {

// The three detection layers written out plainly from their rules, in the precision each rule
// names, as the yardstick of the engine's results on random data.
using Box4 = std::array<float, 4>;

struct Scored {
  Box4 box;
  float score;
  int label;
};

// Highest score first. The scores of these fixtures are distinct, so any sort gives this order.
void sortByScore(std::vector<Scored>& v) {
  std::stable_sort(v.begin(), v.end(),
                   [](const Scored& a, const Scored& b) { return a.score > b.score; });
}

std::vector<Scored> suppressed(const std::vector<Scored>& sorted, size_t n, float threshold,
                               float e) {
  std::vector<Scored> kept;
  for (size_t i = 0; i < n; ++i) {
    const Box4& a = sorted[i].box;
    bool keep = true;
    for (const Scored& k : kept) {
      const Box4& b = k.box;
      if (a[0] > b[2] || a[2] < b[0] || a[1] > b[3] || a[3] < b[1]) continue;
      float iw = std::min(a[2], b[2]) - std::max(a[0], b[0]) + e;
      float ih = std::min(a[3], b[3]) - std::max(a[1], b[1]) + e;
      if (e > 0) iw = std::max(iw, 0.0f), ih = std::max(ih, 0.0f);
      const float inter = iw * ih;
      const float areaA = (a[2] - a[0] + e) * (a[3] - a[1] + e);
      const float areaB = (b[2] - b[0] + e) * (b[3] - b[1] + e);
      if (inter / (areaA + areaB - inter) > threshold) keep = false;
    }
    if (keep) kept.push_back(sorted[i]);
  }
  return kept;
}

struct ProposalCase {
  std::vector<float> ratios, scales;
  int h, w, stride, base, preNms, postNms, minSize;
  float nms;
  std::array<float, 3> info;  // image height, width, scale
};

// Every proposal kept, best first, in image pixels.
std::vector<Box4> proposals(const ProposalCase& p, const std::vector<float>& scores,
                            const std::vector<float>& deltas) {
  const int anchors = int(p.ratios.size() * p.scales.size()), plane = p.h * p.w;
  std::vector<Box4> base;
  const float centre = float(p.base) * 0.5f;
  for (const float r : p.ratios) {
    const auto ws = float(std::round(double(p.base) / std::sqrt(double(r))));
    const auto hs = float(std::round(r * ws));
    for (const float s : p.scales)
      base.push_back({centre - s * ws * 0.5f, centre - s * hs * 0.5f, centre + s * ws * 0.5f,
                      centre + s * hs * 0.5f});
  }
  const float least = p.info[2] * float(p.minSize);
  std::vector<Scored> candidates;
  for (int a = 0; a < anchors; ++a) {
    const Box4& an = base[size_t(a)];
    const float aw = an[2] - an[0], ah = an[3] - an[1];
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) {
        const float sx = an[0] + float(x * p.stride), sy = an[1] + float(y * p.stride);
        const auto delta = [&](int k) { return deltas[size_t((4 * a + k) * plane + y * p.w + x)]; };
        const float cx = (aw * 0.5f + sx) + aw * delta(0), cy = (ah * 0.5f + sy) + ah * delta(1);
        const auto pw = float(std::exp(double(delta(2))) * double(aw));
        const auto ph = float(std::exp(double(delta(3))) * double(ah));
        Box4 b{cx - pw * 0.5f, cy - ph * 0.5f, cx + pw * 0.5f, cy + ph * 0.5f};
        for (const int k : {0, 2}) b[k] = std::max(std::min(b[k], p.info[1] - 1), 0.0f);
        for (const int k : {1, 3}) b[k] = std::max(std::min(b[k], p.info[0] - 1), 0.0f);
        if (b[2] - b[0] + 1 >= least && b[3] - b[1] + 1 >= least)
          candidates.push_back({b, scores[size_t((anchors + a) * plane + y * p.w + x)], 0});
      }
  }
  sortByScore(candidates);
  size_t n = candidates.size();
  if (p.preNms > 0) n = std::min(n, size_t(p.preNms));
  std::vector<Box4> out;
  for (const Scored& s : suppressed(candidates, n, p.nms, 1.0f))
    if (out.size() < size_t(p.postNms)) out.push_back(s.box);
  return out;
}

// Proposals of random scores and deltas on a few grids: anchors of rounded sides, boxes decoded
// from the deltas, clipped to the image, held to the scaled minimum side, sorted, suppressed and
// capped, to the bit; the rows after the last proposal are cleared.
TEST(Detection, ProposalsFollowTheirRules) {
  const ProposalCase cases[] = {
      {{0.5f, 1, 2}, {0.5f, 1}, 3, 4, 16, 16, 20, 8, 4, 0.6f, {40, 50, 1.5f}},
      {{0.5f, 1, 2}, {0.5f, 1}, 3, 4, 16, 16, 0, 40, 4, 0.6f, {40, 50, 1.5f}},
      {{0.7f, 1.5f}, {1, 2}, 2, 3, 8, 15, 0, 30, 0, 0.4f, {30, 60, 1}},
      {{1}, {1, 4}, 4, 2, 10, 12, 5, 3, 10, 0.9f, {35, 18, 0.8f}},
      // Sides that round from a half: 9 / sqrt(4) = 4.5 to 5, and 0.5 x 13 = 6.5 to 7.
      {{0.5f, 4}, {1, 2}, 3, 3, 8, 9, 0, 20, 0, 0.7f, {40, 40, 1}},
      // An image narrower or lower than one pixel: the clip to the side - 1 comes first, the one
      // to 0 last.
      {{1}, {1}, 2, 3, 8, 16, 0, 6, 0, 0.95f, {40, 0.5f, 1}},
      {{1}, {1}, 3, 2, 8, 16, 0, 6, 0, 0.95f, {0.5f, 40, 1}},
  };
  std::mt19937 random(7);
  for (const ProposalCase& p : cases) {
    SCOPED_TRACE(testing::Message()
                 << p.h << " x " << p.w << " pre " << p.preNms << " post " << p.postNms);
    const int anchors = int(p.ratios.size() * p.scales.size());
    TestNet t;
    const Tensor scores = t.input(2 * anchors, p.h, p.w), deltas = t.input(4 * anchors, p.h, p.w),
                 info = t.input(1, 1, 3);
    for (float& s : t.inputs[0].data) s = std::uniform_real_distribution<float>(0, 1)(random);
    for (float& d : t.inputs[1].data)
      d = std::uniform_real_distribution<float>(-0.7f, 0.7f)(random);
    t.inputs[2].data = {p.info.begin(), p.info.end()};
    t.output(t.layer(kProposal,
                     {float(p.stride), float(p.base), float(p.preNms), float(p.postNms), p.nms,
                      float(p.minSize), float(p.ratios.size()), float(p.scales.size())},
                     {scores, deltas, info}, sized(1, p.postNms, 4),
                     {{Block::kCounted, p.ratios}, {Block::kCounted, p.scales}}));
    const RunResult r = run(t);
    ASSERT_TRUE(r.created);
    ASSERT_EQ(r.code, 0u);
    const std::vector<Box4> expected = proposals(p, t.inputs[0].data, t.inputs[1].data);
    ASSERT_GT(expected.size(), 1u);
    ASSERT_EQ(r.outputs[0].size(), size_t(4 * p.postNms));
    for (size_t i = 0; i < r.outputs[0].size(); ++i)
      EXPECT_EQ(r.outputs[0][i], i / 4 < expected.size() ? expected[i / 4][i % 4] : 0.0f)
          << "proposal " << i / 4 << " corner " << i % 4;
  }
}

// A proposal must reach the scaled minimum side across and down, a box exactly at it stays; none
// left runs and clears the rows. One anchor at two cells 16 apart, no deltas, scores 0.3 and 0.6
// (or the reverse). The two 16 x 16 boxes touch at x = 16: with the +1 terms they share a column
// of 17 pixels, an overlap of 17 / (289 + 289 - 17), just above 0.03 and below 0.031.
TEST(Detection, ProposalMinimumSideOnBothAxes) {
  const struct {
    float ratio;
    int minSize;
    std::vector<float> boxes;
    float nms = 0.7f;
    std::array<float, 2> scores = {0.3f, 0.6f};
  } cases[] = {
      {1, 17, {16, 0, 32, 16, 0, 0, 16, 16}},  // 16 x 16 anchors: 17 across and down
      {1, 18, {0, 0, 0, 0, 0, 0, 0, 0}},
      {0.25f, 9, {8, 4, 40, 12, 0, 4, 24, 12}},  // 32 x 8 anchors, the first clipped at 0
      {0.25f, 10, {0, 0, 0, 0, 0, 0, 0, 0}},     // wide enough, not tall enough
      {1, 0, {16, 0, 32, 16, 0, 0, 0, 0}, 0.03f},
      {1, 0, {16, 0, 32, 16, 0, 0, 16, 16}, 0.031f},
      {1, 0, {0, 0, 16, 16, 0, 0, 0, 0}, 0.03f, {0.6f, 0.3f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ratio << " " << c.minSize << " " << c.nms);
    TestNet t;
    const Tensor scores = t.input(2, 1, 2), deltas = t.input(4, 1, 2), info = t.input(1, 1, 3);
    t.inputs[0].data = {0, 0, c.scores[0], c.scores[1]};
    std::fill(t.inputs[1].data.begin(), t.inputs[1].data.end(), 0.0f);
    t.inputs[2].data = {100, 100, 1};
    t.output(t.layer(kProposal, {16, 16, 0, 2, c.nms, float(c.minSize), 1, 1},
                     {scores, deltas, info}, sized(1, 2, 4),
                     {{Block::kCounted, {c.ratio}}, {Block::kCounted, {1}}}));
    const RunResult r = run(t);
    ASSERT_TRUE(r.created);
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.outputs[0], c.boxes);
  }
}

// The proposal layer's own output record tells how many proposals it found: one row of four
// floats each, with three rows of room. One anchor at two cells (scores 0.3 and 0.6): a threshold
// of 0.03 keeps one box, 0.7 both, a minimum side of 18 none.
TEST(Detection, ProposalRecordCountsTheProposalsFound) {
  const struct {
    float nms;
    int minSize, found;
  } cases[] = {{0.03f, 0, 1}, {0.7f, 0, 2}, {0.7f, 18, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nms << " " << c.minSize);
    TestNet t;
    const Tensor scores = t.input(2, 1, 2), deltas = t.input(4, 1, 2), info = t.input(1, 1, 3);
    t.inputs[0].data = {0, 0, 0.3f, 0.6f};
    std::fill(t.inputs[1].data.begin(), t.inputs[1].data.end(), 0.0f);
    t.inputs[2].data = {100, 100, 1};
    t.output(t.layer(kProposal, {16, 16, 0, 3, c.nms, float(c.minSize), 1, 1},
                     {scores, deltas, info}, sized(1, 3, 4),
                     {{Block::kCounted, {1}}, {Block::kCounted, {1}}}));
    const model::Model model = t.net.build();
    std::vector<DravikInpImgDesc> descs;
    std::vector<DravikImgDesc> ins;
    for (TestNet::Input& in : t.inputs) {
      descs.push_back(inputDesc(in.name.c_str(), Dravik_PIXEL_R_G_B));
      ins.push_back(imageDesc(in.name.c_str(), kDataF32, in.tensor.c, in.tensor.h, in.tensor.w,
                              in.data.data()));
    }
    Net net(model, descs);
    ASSERT_TRUE(net.created());
    std::vector<float> output(12, NAN);
    ASSERT_EQ(
        net.forward(ins, {imageDesc(t.outputs[0].name.c_str(), kDataF32, 1, 3, 4, output.data())}),
        0u);
    const DravikLayer& layer = net.net().layers.back();
    ASSERT_EQ(layer.iLayerType & 0xFF, uint32_t{kProposal});
    const DravikImg& out = layer.out[0];
    EXPECT_EQ(out.iImgChnl, 1);
    EXPECT_EQ(out.iImgHgt, c.found);
    EXPECT_EQ(out.iImgWth, 4);
    EXPECT_EQ(out.iImgPitch, 4 * c.found);
  }
}

struct PriorCase {
  std::vector<float> mins, maxs, ratios;
  int flip, clip, imgH, imgW;
  float stepH, stepW, offset;
  int mapH, mapW, imageH, imageW;  // the two inputs' sizes
};

// Row 0 of a prior-box output: each cell's boxes, normalised to the image; row 1 its variances.
std::vector<float> priorBoxes(const PriorCase& p, const std::array<float, 4>& variance) {
  const float imgW = float(p.imgW == -123 ? p.imageW : p.imgW);
  const float imgH = float(p.imgH == -123 ? p.imageH : p.imgH);
  const float stepW = p.stepW == -123.0f ? imgW / float(p.mapW) : p.stepW;
  const float stepH = p.stepH == -123.0f ? imgH / float(p.mapH) : p.stepH;
  std::vector<float> boxes;
  for (int y = 0; y < p.mapH; ++y) {
    const float cy = stepH * p.offset + stepH * float(y);
    float cx = stepW * p.offset;
    for (int x = 0; x < p.mapW; ++x, cx += stepW) {
      const auto put = [&](float a, float b) {
        boxes.insert(boxes.end(),
                     {(cx - a) / imgW, (cy - b) / imgH, (cx + a) / imgW, (cy + b) / imgH});
      };
      for (size_t i = 0; i < p.mins.size(); ++i) {
        const float m = p.mins[i];
        put(m * 0.5f, m * 0.5f);
        if (!p.maxs.empty()) {
          const float side = sqrtf(m * p.maxs[i]);
          put(side * 0.5f, side * 0.5f);
        }
        for (const float r : p.ratios) {
          const auto w = float(std::sqrt(double(r)) * double(m));
          const auto h = float(double(m) / std::sqrt(double(r)));
          put(w * 0.5f, h * 0.5f);
          if (p.flip != 0) put(h * 0.5f, w * 0.5f);
        }
      }
    }
  }
  if (p.clip != 0)
    for (float& v : boxes) v = v >= 1.0f ? 1.0f : v > 0.0f ? v : 0.0f;
  const size_t width = boxes.size();
  for (size_t i = 0; i < width; ++i) boxes.push_back(variance[i % 4]);
  return boxes;
}

// Prior boxes to the bit: sizes from the image input or the record, steps from the sizes (and
// column centres by repeated addition) or the record, the larger square only with maximum sizes,
// flipped ratios, and clipping that sends NaN (the box of a negative ratio) to 0.
TEST(Detection, PriorBoxesFollowTheirRules) {
  const PriorCase cases[] = {
      {{30, 60}, {50, 90}, {2, 0.5f, 1}, 1, 0, -123, -123, -123.0f, -123.0f, 0.5f, 2, 19, 30, 300},
      {{100}, {130}, {3, -1}, 0, 1, 240, 320, 8, 16, 0.25f, 3, 3, 5, 5},
      {{7, 11}, {}, {}, 0, 0, -123, 90, -123.0f, 10, 1, 2, 3, 40, 4},
      // A step of 300 / 19: the row centre's two products round apart from one of their sum.
      {{30}, {}, {}, 0, 0, -123, -123, -123.0f, -123.0f, 0.5f, 19, 2, 300, 30},
  };
  const std::array<float, 4> variance{0.1f, 0.15f, 0.2f, 0.25f};
  for (const PriorCase& p : cases) {
    SCOPED_TRACE(testing::Message() << p.mapH << " x " << p.mapW);
    const int boxes = int(p.mins.size() + p.maxs.size() +
                          p.ratios.size() * p.mins.size() * (p.flip != 0 ? 2 : 1));
    TestNet t;
    const Tensor map = t.input(1, p.mapH, p.mapW), image = t.input(1, p.imageH, p.imageW);
    t.output(t.layer(
        kPriorBox,
        {float(p.mins.size()), float(p.maxs.size()), float(p.ratios.size()), float(p.flip),
         float(p.clip), variance[0], variance[1], variance[2], variance[3], float(p.imgH),
         float(p.imgW), p.stepH, p.stepW, p.offset},
        {map, image}, sized(1, 2, 4 * boxes * p.mapH * p.mapW),
        {{Block::kCounted, p.mins}, {Block::kCounted, p.maxs}, {Block::kCounted, p.ratios}}));
    const RunResult r = run(t);
    ASSERT_TRUE(r.created);
    ASSERT_EQ(r.code, 0u);
    const std::vector<float> expected = priorBoxes(p, variance);
    ASSERT_EQ(r.outputs[0].size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(r.outputs[0][i], expected[i]) << "value " << i;
  }
}

struct DetectCase {
  int classes, background, topK, keepTopK;
  float nms, confidence;
};

// The detections of random predictions: decoded against the priors and their variances, kept
// per class above the confidence and through suppression, joined, sorted and capped.
std::vector<float> detections(const DetectCase& d, const std::vector<float>& loc,
                              const std::vector<float>& conf, const std::vector<float>& priors) {
  const size_t np = priors.size() / 8;
  std::vector<Box4> decoded;
  for (size_t i = 0; i < np; ++i) {
    const float* p = &priors[4 * i];
    const float* v = &priors[4 * np + 4 * i];
    const float* l = &loc[4 * i];
    const float pw = p[2] - p[0], ph = p[3] - p[1];
    const float cx = (p[0] + p[2]) * 0.5f + pw * (v[0] * l[0]);
    const float cy = (p[1] + p[3]) * 0.5f + ph * (v[1] * l[1]);
    const float hw = float(std::exp(double(v[2] * l[2])) * double(pw)) * 0.5f;
    const float hh = float(std::exp(double(v[3] * l[3])) * double(ph)) * 0.5f;
    decoded.push_back({cx - hw, cy - hh, cx + hw, cy + hh});
  }
  std::vector<Scored> all;
  for (int c = 0; c < d.classes; ++c) {
    if (c == d.background) continue;
    std::vector<Scored> candidates;
    for (size_t i = 0; i < np; ++i)
      if (const float s = conf[i * size_t(d.classes) + size_t(c)]; s > d.confidence)
        candidates.push_back({decoded[i], s, c});
    sortByScore(candidates);
    const size_t n = std::min(size_t(d.topK), candidates.size());
    for (const Scored& k : suppressed(candidates, n, d.nms, 0.0f)) all.push_back(k);
  }
  sortByScore(all);
  std::vector<float> out(6 * size_t(d.keepTopK), 0.0f);
  for (size_t r = 0; r < std::min(all.size(), size_t(d.keepTopK)); ++r) {
    const Scored& k = all[r];
    std::copy_n(
        std::array<float, 6>{float(k.label), k.score, k.box[0], k.box[1], k.box[2], k.box[3]}
            .begin(),
        6, out.begin() + 6 * std::ptrdiff_t(r));
  }
  return out;
}

// Detections to the bit on random predictions over 30 priors, with and without a background
// class, with caps that cut and caps that leave cleared rows.
TEST(Detection, DetectionsFollowTheirRules) {
  const DetectCase cases[] = {
      {4, 0, 5, 12, 0.45f, 0.3f},
      {4, 2, 3, 20, 0.3f, 0.6f},
      {3, -1, 30, 40, 0.6f, 0.1f},
  };
  constexpr int kPriors = 30;
  std::mt19937 random(9);
  const auto uniform = [&](float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(random);
  };
  for (const DetectCase& d : cases) {
    SCOPED_TRACE(testing::Message() << d.classes << " classes, background " << d.background);
    TestNet t;
    const Tensor loc = t.input(1, 1, 4 * kPriors), conf = t.input(1, 1, d.classes * kPriors),
                 priors = t.input(1, 2, 4 * kPriors);
    for (float& v : t.inputs[0].data) v = uniform(-1, 1);
    for (float& v : t.inputs[1].data) v = uniform(0, 1);
    std::vector<float>& p = t.inputs[2].data;
    for (int i = 0; i < kPriors; ++i) {
      const float x = uniform(0, 0.7f), y = uniform(0, 0.7f);
      const float w = uniform(0.05f, 0.3f), h = uniform(0.05f, 0.3f);
      std::copy_n(std::array<float, 4>{x, y, x + w, y + h}.begin(), 4, p.begin() + 4 * i);
      std::copy_n(std::array<float, 4>{0.1f, 0.12f, 0.2f, 0.22f}.begin(), 4,
                  p.begin() + 4 * kPriors + 4 * i);
    }
    t.output(t.layer(kDetectionOutput,
                     {float(d.classes), float(d.background), d.nms, float(d.topK),
                      float(d.keepTopK), d.confidence},
                     {loc, conf, priors}, sized(1, 1, 6 * d.keepTopK)));
    const RunResult r = run(t);
    ASSERT_TRUE(r.created);
    ASSERT_EQ(r.code, 0u);
    const std::vector<float> expected = detections(d, t.inputs[0].data, t.inputs[1].data, p);
    ASSERT_EQ(r.outputs[0].size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(r.outputs[0][i], expected[i]) << "detection " << i / 6 << " value " << i % 6;
  }
}

// Detections on hand-made priors without location deltas, one class besides the background:
// equal scores come out in the order of the two quicksorts (per class, then joined), not in input
// order; a score equal to the confidence threshold is dropped; an overlap of exactly the
// suppression threshold (a box holding half of another) is kept.
TEST(Detection, DetectionsAtTheirThresholdsAndTies) {
  const struct {
    const char* name;
    std::vector<Box4> priors;
    std::vector<float> scores;  // of class 1; the background's are 0.9
    std::vector<float> rows;    // label, score, box
  } cases[] = {
      {"ties",
       {{0, 0, 0.0625f, 0.0625f},
        {0.125f, 0, 0.1875f, 0.0625f},
        {0.25f, 0, 0.3125f, 0.0625f},
        {0.375f, 0, 0.4375f, 0.0625f},
        {0.5f, 0, 0.5625f, 0.0625f}},
       {0.6f, 0.6f, 0.8f, 0.6f, 0.6f},
       {1,       0.8f,    0.25f,   0,       0.3125f, 0.0625f, 1,       0.6f,    0.125f,  0,
        0.1875f, 0.0625f, 1,       0.6f,    0,       0,       0.0625f, 0.0625f, 1,       0.6f,
        0.375f,  0,       0.4375f, 0.0625f, 1,       0.6f,    0.5f,    0,       0.5625f, 0.0625f}},
      {"thresholds",
       {{0, 0, 0.5f, 0.5f}, {0, 0, 0.5f, 0.25f}, {0.75f, 0.75f, 1, 1}},
       {0.9f, 0.75f, 0.5f},
       {1, 0.9f, 0, 0, 0.5f, 0.5f, 1, 0.75f, 0, 0, 0.5f, 0.25f, 0, 0, 0,
        0, 0,    0, 0, 0,    0,    0, 0,     0, 0, 0,    0,     0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int np = int(c.priors.size());
    TestNet t;
    const Tensor loc = t.input(1, 1, 4 * np), conf = t.input(1, 1, 2 * np),
                 priors = t.input(1, 2, 4 * np);
    t.inputs[0].data.assign(size_t(4 * np), 0.0f);
    for (int i = 0; i < np; ++i) {
      t.inputs[1].data[size_t(2 * i)] = 0.9f;
      t.inputs[1].data[size_t(2 * i + 1)] = c.scores[size_t(i)];
      std::copy_n(c.priors[size_t(i)].begin(), 4, t.inputs[2].data.begin() + 4 * i);
      std::fill_n(t.inputs[2].data.begin() + 4 * np + 4 * i, 4, 0.1f);
    }
    t.output(t.layer(kDetectionOutput, {2, 0, 0.5f, float(np), 5, 0.5f}, {loc, conf, priors},
                     sized(1, 1, 30)));
    const RunResult r = run(t);
    ASSERT_TRUE(r.created);
    ASSERT_EQ(r.code, 0u);
    EXPECT_EQ(r.outputs[0], c.rows);
  }
}

// Records whose sizes the layers would read or write past are refused when the net is made; the
// first row of each kind is the well-formed record that the others change by one thing.
TEST(Detection, RecordsThatCannotRunAreRefused) {
  const auto prior = [](int mins, std::vector<float> minBlock, std::vector<float> maxBlock,
                        int outHeight) {
    return [=](TestNet& t) {
      const Tensor map = t.input(1, 2, 3), image = t.input(1, 30, 30);
      const int maxs = int(maxBlock.size()), boxes = mins + maxs + mins;
      t.output(t.layer(
          kPriorBox,
          {float(mins), float(maxs), 1, 0, 0, 0.1f, 0.1f, 0.2f, 0.2f, -123, -123, -123.0f, -123.0f,
           0.5f},
          {map, image}, sized(1, outHeight, 4 * boxes * 6),
          {{Block::kCounted, minBlock}, {Block::kCounted, maxBlock}, {Block::kCounted, {2}}}));
    };
  };
  const auto proposal = [](int post, int outHeight, std::vector<float> ratios, int ratioCount,
                           std::array<int, 2> deltaSize, int infoValues) {
    return [=](TestNet& t) {
      const int anchors = int(ratios.size());
      const Tensor scores = t.input(2 * anchors, 2, 2),
                   deltas = t.input(4 * anchors, deltaSize[0], deltaSize[1]),
                   info = t.input(1, 1, infoValues);
      t.output(t.layer(kProposal, {16, 16, 0, float(post), 0.7f, 0, float(ratioCount), 1},
                       {scores, deltas, info}, sized(1, outHeight, 4),
                       {{Block::kCounted, ratios}, {Block::kCounted, {1}}}));
    };
  };
  const auto detect = [](int locValues, int confValues, int priorRows, int keep) {
    return [=](TestNet& t) {
      const Tensor loc = t.input(1, 1, locValues), conf = t.input(1, 1, confValues),
                   priors = t.input(1, priorRows, 8);
      t.output(t.layer(kDetectionOutput, {2, 0, 0.45f, 5, float(keep), 0.5f}, {loc, conf, priors},
                       sized(1, 1, 18)));
    };
  };
  const struct {
    const char* name;
    std::function<void(TestNet&)> build;
    bool created;
  } cases[] = {
      {"prior boxes", prior(2, {3, 6}, {6, 11}, 2), true},
      {"prior boxes without maximum sizes", prior(2, {3, 6}, {}, 2), true},
      {"prior boxes in one row", prior(2, {3, 6}, {6, 11}, 1), false},
      {"one maximum size for two minimum sizes", prior(2, {3, 6}, {6}, 2), false},
      {"a minimum-size block shorter than its count", prior(2, {3}, {6, 11}, 2), false},
      {"proposals", proposal(3, 3, {1}, 1, {2, 2}, 3), true},
      {"proposals without room for their cap", proposal(3, 2, {1}, 1, {2, 2}, 3), false},
      {"a ratio block longer than its count", proposal(3, 3, {1, 2}, 1, {2, 2}, 3), false},
      {"deltas of another height", proposal(3, 3, {1}, 1, {3, 2}, 3), false},
      {"deltas of another width", proposal(3, 3, {1}, 1, {2, 3}, 3), false},
      {"image information of two values", proposal(3, 3, {1}, 1, {2, 2}, 2), false},
      {"detections", detect(8, 4, 2, 3), true},
      {"detections without room for their cap", detect(8, 4, 2, 4), false},
      {"priors without variances", detect(8, 4, 1, 3), false},
      {"too few scores", detect(8, 3, 2, 3), false},
      {"too few locations", detect(7, 4, 2, 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestNet t;
    c.build(t);
    EXPECT_EQ(run(t).created, c.created);
  }
}

}  // namespace
}  // namespace zephyl::cpucnn::test
