// Nets as a whole: a branching net whose images share pond slots, the input layer's pixel
// formats, and the checks of creation and of a run.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "layer_cases.h"

namespace zephyl::cpucnn::test {
namespace {

Tensor sized(int c, int h, int w) { return {0, 3, c, h, w}; }

std::vector<float> conv3x3(int pad) {
  return {3, 3, 1, 1, 1, 1, 1, 1, float(pad), float(pad), float(pad), float(pad), 0, float(pad > 0),
          0, 0};
}

// Two branches off one image meet again; the images no later layer reads give their slots on.
TEST(Nets, BranchesShareSlotsAndMatchTheFormulas) {
  TestNet t;
  const Tensor in = t.input(3, 10, 12);
  const auto conv = [&](const Tensor& x, int out) {
    return t.layer(
        kConv, conv3x3(1), {x}, sized(out, x.h, x.w),
        {{Block::kWeights, t.values(size_t(out) * x.c * 9)}, {Block::kCounted, t.values(out)}});
  };
  const Tensor a = conv(in, 4);
  const Tensor b = conv(a, 4);
  const Tensor c = conv(a, 4);
  const Tensor sum = t.layer(kEltwise, {1}, {b, c}, sized(4, 10, 12), {{Block::kCountOnly, {}}});
  t.inPlace(kRelu, {0, 1}, sum, {{Block::kRaw, {0.0f}}});
  const Tensor d = conv(sum, 2);
  const Tensor e = conv(d, 2);
  const Tensor joined = t.layer(kConcat, {768}, {e, d, a}, sized(8, 10, 12));
  t.output(t.layer(kPooling, {2, 2, 2, 2, 0, 0, 0, 0, 0, 1, 0, 0}, {joined}, sized(8, 5, 6)));
  t.output(conv(b, 1));

  const model::Model model = t.net.build();
  Net probe(model, {inputDesc("in0", Dravik_PIXEL_R_G_B)});
  ASSERT_TRUE(probe.created());
  // Nine images and the bordered copies of six convolutions fit in fewer slots.
  EXPECT_LT(probe.net().pond.size(), 9u);

  const RunResult result = run(t);
  ASSERT_EQ(result.code, 0u);
  const Agreement agreement = compare(t, result);
  EXPECT_LE(agreement.worst, 2e-6 * std::max(1.0, agreement.scale));
}

TEST(Nets, InputLayerFormats) {
  struct Format {
    uint32_t code;
    int bytes, planes;
    std::vector<float> first;  // the planes at the first pixel of (10, 20, 30, 40)
  };
  const Format formats[] = {
      {Dravik_PIXEL_BGR2RGB, 3, 3, {30, 20, 10}},
      {Dravik_PIXEL_RGB, 3, 3, {10, 20, 30}},
      {Dravik_PIXEL_RGBA2BGR, 4, 3, {30, 20, 10}},
      {Dravik_PIXEL_GRAY2RGB, 1, 3, {10, 10, 10}},
      {Dravik_PIXEL_RGB2GRAY, 3, 1, {float((77 * 10 + 150 * 20 + 29 * 30) >> 8)}},
      {Dravik_PIXEL_BGR2GRAY, 3, 1, {float((77 * 30 + 150 * 20 + 29 * 10) >> 8)}},
      {Dravik_PIXEL_RGBA, 4, 4, {10, 20, 30, 40}},
  };
  for (const Format& f : formats) {
    model::NetBuilder builder;
    const Tensor data = builder.image(f.planes, 2, 3);
    builder.add({kInpImg, {}, {}, {data}, {}});
    builder.input(data, "data");
    const Tensor copy = builder.image(f.planes, 2, 3);
    builder.add({kReshape, {}, {data}, {copy}, {}});
    builder.output(copy, "out");
    const float scale[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    Net net(builder.build(), {inputDesc("data", f.code, scale)});
    ASSERT_TRUE(net.created()) << f.code;
    std::vector<uint8_t> pixels(6 * size_t(f.bytes), 7);
    const uint8_t first[4] = {10, 20, 30, 40};
    std::copy_n(first, f.bytes, pixels.begin());
    std::vector<float> out(size_t(f.planes) * 6);
    ASSERT_EQ(net.forward({imageDesc("data", kDataU8, f.bytes, 2, 3, pixels.data())},
                          {imageDesc("out", kDataF32, f.planes, 2, 3, out.data())}),
              0u);
    for (int k = 0; k < f.planes; ++k)
      EXPECT_EQ(out[size_t(k) * 6], f.first[k] * 0.5f) << f.code << " plane " << k;
    // A caller's picture of another bytes a pixel would be read past its end.
    EXPECT_NE(net.forward({imageDesc("data", kDataU8, f.bytes + 1, 2, 3, pixels.data())},
                          {imageDesc("out", kDataF32, f.planes, 2, 3, out.data())}),
              0u);
  }
}

TEST(Nets, InputLayerResizes) {
  model::NetBuilder builder;
  const Tensor data = builder.image(1, 1, 1);
  builder.add({kInpImg, {}, {}, {data}, {}});
  builder.input(data, "data");
  const Tensor copy = builder.image(1, 1, 1);
  builder.add({kReshape, {}, {data}, {copy}, {}});
  builder.output(copy, "out");
  Net net(builder.build(), {inputDesc("data", Dravik_PIXEL_GRAY)});
  ASSERT_TRUE(net.created());
  uint8_t pixels[4] = {0, 100, 200, 255};
  float out = 0;
  ASSERT_EQ(net.forward({imageDesc("data", kDataU8, 1, 2, 2, pixels)},
                        {imageDesc("out", kDataF32, 1, 1, 1, &out)}),
            0u);
  EXPECT_EQ(out, 139.0f);
}

// Enlarging: the last column is the source's last column, whatever the first ones extrapolate.
TEST(Nets, InputLayerEnlarges) {
  model::NetBuilder builder;
  const Tensor data = builder.image(1, 3, 4);
  builder.add({kInpImg, {}, {}, {data}, {}});
  builder.input(data, "data");
  const Tensor copy = builder.image(1, 3, 4);
  builder.add({kReshape, {}, {data}, {copy}, {}});
  builder.output(copy, "out");
  Net net(builder.build(), {inputDesc("data", Dravik_PIXEL_GRAY)});
  ASSERT_TRUE(net.created());
  uint8_t pixels[2] = {0, 255};
  float out[12] = {};
  ASSERT_EQ(net.forward({imageDesc("data", kDataU8, 1, 1, 2, pixels)},
                        {imageDesc("out", kDataF32, 1, 3, 4, out)}),
            0u);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(out[y * 4 + 3], 255.0f);
    for (int x = 0; x < 4; ++x) EXPECT_TRUE(out[y * 4 + x] >= 0 && out[y * 4 + x] <= 255);
  }
}

// A small valid net to break: input, a convolution with bias, a relu.
model::Model smallNet() {
  model::WeightSource weights(3u);
  model::NetBuilder net;
  const Tensor data = net.image(3, 8, 8);
  net.add({kInpImg, {}, {}, {data}, {}});
  net.input(data, "data");
  const Tensor x = net.conv(data, 4, 3, 1, 1, true, 1, weights);
  net.relu(x, 0, 1, weights);
  net.output(x, "out");
  return net.build();
}

bool creates(const model::Model& m, int inputs = 1) {
  std::vector<DravikInpImgDesc> descs(inputs, inputDesc("data", Dravik_PIXEL_R_G_B));
  return Net(m, descs).created();
}

TEST(Nets, CreationRefusesBrokenModels) {
  const model::Model good = smallNet();
  ASSERT_TRUE(creates(good));
  const auto with = [&](auto change) {
    model::Model m = good;
    change(m);
    return m;
  };
  EXPECT_FALSE(creates(with([](model::Model& m) { m.proto[5] = 2; })));  // platform
  EXPECT_FALSE(creates(with([](model::Model& m) { m.proto[6] = 4; })));  // more layers than tags
  EXPECT_FALSE(creates(good, 2));                                        // input count
  EXPECT_FALSE(
      creates(with([](model::Model& m) { m.proto[7] = 21775; })));  // a tag without a layer
  EXPECT_FALSE(creates(with([](model::Model& m) { m.blob.resize(m.blob.size() - 4); })));
  EXPECT_FALSE(creates(with([](model::Model& m) { m.proto.pop_back(); })));
  // Half and quantised weights are recognised, never run without weights.
  for (const uint32_t format : {kWeightsHalf, 0x01010101u}) {
    EXPECT_FALSE(creates(with([&](model::Model& m) { std::memcpy(m.blob.data(), &format, 4); })));
  }
  // A header framework of 1 stands for 170.
  EXPECT_TRUE(creates(with([](model::Model& m) { m.proto[0] = 1; })));
  // The first layer must make the net's input.
  model::WeightSource weights(1u);
  model::NetBuilder convFirst;
  const Tensor data = convFirst.image(3, 8, 8);
  convFirst.input(data, "data");
  convFirst.output(convFirst.conv(data, 2, 3, 1, 1, true, 1, weights), "out");
  EXPECT_FALSE(creates(convFirst.build()));
}

TEST(Nets, RunChecksItsImages) {
  const model::Model m = smallNet();
  Net net(m, {inputDesc("data", Dravik_PIXEL_R_G_B)});
  ASSERT_TRUE(net.created());
  std::vector<float> in(3 * 64, 1.0f), out(4 * 64);
  const DravikImgDesc input = imageDesc("data", kDataF32, 3, 8, 8, in.data());
  EXPECT_EQ(net.forward({imageDesc("other", kDataF32, 3, 8, 8, in.data())},
                        {imageDesc("out", kDataF32, 4, 8, 8, out.data())}),
            4103u);
  EXPECT_EQ(net.forward({input}, {}), 4105u);
  EXPECT_EQ(net.forward({input}, {imageDesc("out", kDataF32, 4, 8, 8, out.data())}), 0u);
  EXPECT_EQ(dvSuperNetForward(nullptr, 1, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(dvSuperNetCreate(1, nullptr), nullptr);
  const DravikSuperNetInfo nothing{};
  PST_DravikNET** none = dvSuperNetCreate(0, &nothing);
  ASSERT_NE(none, nullptr);
  dvSuperNetRelease(0, none);
}

// Cut short anywhere, or with any value changed, a model fails with a code or runs to the end.
TEST(Nets, TruncatedAndMutatedModelsFailCleanly) {
  const model::Model good = smallNet();
  std::vector<float> in(3 * 64, 0.5f), out(4 * 64);
  const auto tryModel = [&](const model::Model& m) {
    Net net(m, {inputDesc("data", Dravik_PIXEL_R_G_B)});
    if (net.created())
      net.forward({imageDesc("data", kDataF32, 3, 8, 8, in.data())},
                  {imageDesc("out", kDataF32, 4, 8, 8, out.data())});
  };
  for (size_t n = 0; n < good.proto.size(); ++n) {
    model::Model m = good;
    m.proto.resize(n);
    tryModel(m);
  }
  for (size_t n = 0; n < good.blob.size(); n += 4) {
    model::Model m = good;
    m.blob.resize(n);
    EXPECT_FALSE(creates(m));
  }
  std::mt19937 random(9);
  const float odd[] = {-1,   0,     1,     2,     3,   7,        255,     256,
                       1e6f, -1e9f, 21770, 43690, NAN, INFINITY, 0x8800C, 0x77702B};
  for (int trial = 0; trial < 3000; ++trial) {
    model::Model m = good;
    const size_t at = random() % m.proto.size();
    m.proto[at] = odd[random() % std::size(odd)];
    if (trial % 3 == 0) m.blob[random() % m.blob.size()] ^= uint8_t(1u << (random() % 8));
    tryModel(m);
  }
}

}  // namespace
}  // namespace zephyl::cpucnn::test

namespace zephyl::cpucnn::test {
namespace {

// A vector asked for as planes of one value, and one-value planes asked for as a row.
TEST(Nets, OutputsReshapedOnCopy) {
  TestNet t;
  const Tensor in = t.input(10, 1, 1);
  const Tensor vector = t.layer(kFlatten, {0, 2}, {in}, {0, 1, 1, 1, 10});
  t.output(vector);
  t.output(t.layer(kReshape, {}, {vector}, {0, 3, 10, 1, 1}));
  const model::Model model = t.net.build();
  Net net(model, {inputDesc("in0", Dravik_PIXEL_R_G_B)});
  ASSERT_TRUE(net.created());
  std::vector<float> planes(10 * 4, -1.0f), row(10, -1.0f), small(9);
  DravikImgDesc spread = imageDesc("out0", kDataF32, 10, 1, 1, planes.data());
  spread.iPlanePitch = 4;
  ASSERT_EQ(net.forward({imageDesc("in0", kDataF32, 10, 1, 1, t.inputs[0].data.data())},
                        {spread, imageDesc("out1", kDataF32, 1, 1, 10, row.data())}),
            0u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(planes[size_t(i) * 4], t.inputs[0].data[i]);
    EXPECT_EQ(planes[size_t(i) * 4 + 1], -1.0f);
    EXPECT_EQ(row[i], t.inputs[0].data[i]);
  }
  EXPECT_EQ(net.forward({imageDesc("in0", kDataF32, 10, 1, 1, t.inputs[0].data.data())},
                        {imageDesc("out0", kDataF32, 9, 1, 1, small.data()),
                         imageDesc("out1", kDataF32, 1, 1, 10, row.data())}),
            4105u);
}

}  // namespace
}  // namespace zephyl::cpucnn::test

namespace zephyl::cpucnn::test {
namespace {

// Where the pond puts outputs depends on the framework; records it cannot place are refused.
TEST(Nets, PlacementRules) {
  const auto created = [](int framework, auto build) {
    TestNet t(framework);
    build(t);
    return run(t).created;
  };
  const auto reluOutOfPlace = [](TestNet& t) {
    t.output(t.layer(kRelu, {0, 1}, {t.input(2, 3, 3)}, {0, 3, 2, 3, 3}, {{Block::kRaw, {0.0f}}}));
  };
  EXPECT_FALSE(created(kFrameworkCaffe, reluOutOfPlace));
  EXPECT_TRUE(created(kFrameworkTorch, reluOutOfPlace));
  EXPECT_FALSE(created(kFrameworkTf, reluOutOfPlace));
  const auto pool = [](int outSide) {
    return [outSide](TestNet& t) {
      t.output(t.layer(kPooling, {2, 2, 3, 3, 0, 0, 0, 0, 0, 1, 0, 0}, {t.input(1, 384, 384)},
                       {0, 3, 1, outSide, outSide}));
    };
  };
  EXPECT_TRUE(created(kFrameworkCaffe, pool(192)));
  EXPECT_FALSE(created(kFrameworkTf, pool(192)));
  EXPECT_TRUE(created(kFrameworkTf, pool(191)));
  // A convolution must declare the size its strides give.
  EXPECT_FALSE(created(kFrameworkCaffe, [](TestNet& t) {
    t.output(t.layer(kConv, {3, 3, 2, 2, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 0, 0},
                     {t.input(3, 384, 384)}, {0, 3, 2, 191, 192},
                     {{Block::kWeights, t.values(54)}}));
  }));
  // A reader that describes an image otherwise than its writer would read outside it.
  EXPECT_FALSE(created(kFrameworkCaffe, [](TestNet& t) {
    const Tensor in = t.input(2, 4, 4);
    Tensor wrong = in;
    wrong.w = 5;
    t.output(t.layer(kPermute, {0}, {wrong}, {0, 3, 2, 4, 5}));
  }));
}

}  // namespace
}  // namespace zephyl::cpucnn::test
