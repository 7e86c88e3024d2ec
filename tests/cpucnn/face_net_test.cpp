// The face network built by the model builder: its totals, its pond, and a forward pass that
// matches the double-precision formulas of its layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "net_runner.h"
#include "reference.h"

namespace zephyl::cpucnn::test {
namespace {

constexpr int kSide = 384;
constexpr float kByteScale[3] = {1 / 255.0f, 1 / 255.0f, 1 / 255.0f};

struct FaceNetFixture : ::testing::Test {
  model::WeightSource weights{7u};
  std::vector<model::Layer> layers;
  model::Model model = model::faceNet(weights, &layers);
  std::vector<uint8_t> bgr = randomPixels();

  static std::vector<uint8_t> randomPixels() {
    std::mt19937 random(3);
    std::vector<uint8_t> pixels(size_t(kSide) * kSide * 3);
    for (uint8_t& p : pixels) p = static_cast<uint8_t>(random() & 0xFF);
    return pixels;
  }
  DravikImgDesc input() { return imageDesc("data", kDataU8, 3, kSide, kSide, bgr.data()); }
};

TEST_F(FaceNetFixture, MeetsTheModelTotals) {
  EXPECT_EQ(layers.size(), 68u);
  EXPECT_EQ(model.proto.size(), 1309u);
  EXPECT_EQ(model.proto[1284], float(kNameSectionTag));
  EXPECT_EQ(model.blob.size(), 570676u);
  EXPECT_EQ(std::count_if(layers.begin(), layers.end(), [](auto& l) { return l.code == kConv; }),
            26);

  Net net(model, {inputDesc("data", Dravik_PIXEL_BGR2RGB, kByteScale)});
  ASSERT_TRUE(net.created());
  EXPECT_EQ(net.net().layers.size(), 68u);
  // What the blob and the caller's three scale values fill, behind the 32 bytes that the reserve
  // starts from and the input layer's own 32: the records reserve 4371328, counting every input
  // channel of the grouped convolutions for every output.
  EXPECT_EQ(net.net().paramBytes, 32 + 570676 + 32 + 3 * 4);
  // Six slots, as planned from the first image on.
  ASSERT_EQ(net.net().pond.size(), 6u);
  int64_t bytes = 0;
  for (const DravikPondImg& entry : net.net().pond) bytes += entry.iByteSize;
  EXPECT_EQ(bytes, 12069008);
  // The deconvolutions land in slots 1, 2 and 5, the scores in slot 1.
  std::vector<uint32_t> upSlots;
  for (const DravikLayer& layer : net.net().layers)
    if (layer.iLayerType == layerTag(kDeconv)) upSlots.push_back(idSlot(layer.out[0].uiImgID));
  EXPECT_EQ(upSlots, (std::vector<uint32_t>{1, 2, 5}));
  EXPECT_EQ(idSlot(net.net().layers.back().out[0].uiImgID), 1u);
}

TEST_F(FaceNetFixture, ForwardMatchesTheFormulas) {
  Net net(model, {inputDesc("data", Dravik_PIXEL_BGR2RGB, kByteScale)});
  ASSERT_TRUE(net.created());
  std::vector<float> scores(2 * kSide * kSide, -1.0f);
  ASSERT_EQ(
      net.forward({input()}, {imageDesc("clftopout", kDataF32, 2, kSide, kSide, scores.data())}),
      0u);

  Reference reference;
  Planes planes(3 * size_t(kSide) * kSide);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < kSide * kSide; ++i)
      planes[size_t(c) * kSide * kSide + i] = bgr[size_t(i) * 3 + 2 - c] / 255.0;
  reference.setImage(12, planes);
  reference.run(layers);
  const Planes& expected = reference.image(43);
  const auto [low, high] = std::minmax_element(expected.begin(), expected.end());
  const double range = *high - *low;
  ASSERT_GT(range, 0.1);
  double worst = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    worst = std::max(worst, std::abs(expected[i] - scores[i]));
  EXPECT_LT(worst, 1e-4 * range);

  // Again on the same net: the bindings of the first run serve.
  std::vector<float> again(scores.size());
  ASSERT_EQ(
      net.forward({input()}, {imageDesc("clftopout", kDataF32, 2, kSide, kSide, again.data())}),
      0u);
  EXPECT_EQ(again, scores);
}

TEST_F(FaceNetFixture, OutputBuffersThatDoNotFit) {
  Net net(model, {inputDesc("data", Dravik_PIXEL_BGR2RGB, kByteScale)});
  ASSERT_TRUE(net.created());
  std::vector<float> small(2 * kSide * (kSide - 1));
  EXPECT_EQ(
      net.forward({input()}, {imageDesc("clftopout", kDataF32, 2, kSide, kSide - 1, small.data())}),
      4105u);
  EXPECT_EQ(net.forward({input()}, {imageDesc("scores", kDataF32, 2, kSide, kSide, small.data())}),
            4105u);

  // A larger buffer takes the planes in its top-left corner and keeps the rest.
  constexpr int kBig = 400;
  std::vector<float> big(3 * kBig * kBig, 9.0f), exact(2 * kSide * kSide);
  ASSERT_EQ(net.forward({input()}, {imageDesc("clftopout", kDataF32, 3, kBig, kBig, big.data())}),
            0u);
  ASSERT_EQ(
      net.forward({input()}, {imageDesc("clftopout", kDataF32, 2, kSide, kSide, exact.data())}),
      0u);
  EXPECT_EQ(big[kBig * kBig + 5 * kBig + 7], exact[kSide * kSide + 5 * kSide + 7]);
  EXPECT_EQ(big[kSide], 9.0f);
  EXPECT_EQ(big[2 * kBig * kBig], 9.0f);
}

}  // namespace
}  // namespace zephyl::cpucnn::test
