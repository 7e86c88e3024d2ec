// The detection layers on small fixtures worked out by hand, and the refusals of layers that
// used to report success with nothing computed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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
  const auto build = [](TestNet& t, float nms) {
    const Tensor loc = t.input(1, 1, 8), conf = t.input(1, 1, 4), priors = t.input(1, 2, 8);
    t.inputs[0].data.assign(8, 0.0f);
    t.inputs[1].data = {0.1f, 0.9f, 0.2f, 0.8f};
    t.inputs[2].data = {0,    0,    0.5f, 0.5f, 0.1f, 0.1f, 0.6f, 0.6f,
                        0.1f, 0.1f, 0.2f, 0.2f, 0.1f, 0.1f, 0.2f, 0.2f};
    t.output(
        t.layer(kDetectionOutput, {2, 0, nms, 5, 3, 0.5f}, {loc, conf, priors}, sized(1, 1, 18)));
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
  TestNet invalid;
  build(invalid, 0.0f);
  EXPECT_EQ(run(invalid).code, 835u);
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
