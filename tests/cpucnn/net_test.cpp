// Nets as a whole: a branching net whose images share pond slots, the input layer's pixel
// formats, and the checks of creation and of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "cpucnn/model_reader.h"
#include "layer_cases.h"
#include "platform/android_log.h"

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
  for (const DravikPondImg& entry : probe.net().pond) {
    EXPECT_EQ(entry.iAlign, 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(entry.pvdImgData) % 16, 0u);
  }

  const RunResult result = run(t);
  ASSERT_TRUE(result.created);
  ASSERT_EQ(result.code, 0u);
  const Agreement agreement = compare(t, result);
  EXPECT_LE(agreement.worst, 2e-6 * std::max(1.0, agreement.scale));
}

// Every pixel of every plane against the format's byte order, and the gray formats against their
// fixed-point weights 77, 150 and 29 of red, green and blue, over bytes that tell the weights
// apart.
TEST(Nets, InputLayerFormats) {
  struct Format {
    uint32_t code;
    int bytes, planes;
    std::vector<int> source;  // the byte of each plane; for gray the red, green and blue bytes
    bool gray = false;
  };
  const Format formats[] = {
      {Dravik_PIXEL_BGR2RGB, 3, 3, {2, 1, 0}},
      {Dravik_PIXEL_RGB, 3, 3, {0, 1, 2}},
      {Dravik_PIXEL_RGBA2BGR, 4, 3, {2, 1, 0}},
      {Dravik_PIXEL_GRAY2RGB, 1, 3, {0, 0, 0}},
      {Dravik_PIXEL_RGB2GRAY, 3, 1, {0, 1, 2}, true},
      {Dravik_PIXEL_BGR2GRAY, 3, 1, {2, 1, 0}, true},
      {Dravik_PIXEL_RGBA, 4, 4, {0, 1, 2, 3}},
      {Dravik_PIXEL_BGR, 3, 3, {0, 1, 2}},
      {Dravik_PIXEL_GRAY, 1, 1, {0}},
      {Dravik_PIXEL_RGBA2RGB, 4, 3, {0, 1, 2}},
      {Dravik_PIXEL_RGB2BGR, 3, 3, {2, 1, 0}},
      {Dravik_PIXEL_GRAY2BGR, 1, 3, {0, 0, 0}},
      {Dravik_PIXEL_RGBA2GRAY, 4, 1, {0, 1, 2}, true},
  };
  const std::vector<uint8_t> bytes = {10, 20, 30,  40, 255, 0,   0,   9, 0,   255, 0,  9,
                                      0,  0,  255, 9,  255, 255, 255, 9, 201, 77,  13, 9};
  for (const Format& f : formats) {
    SCOPED_TRACE(f.code);
    model::NetBuilder builder;
    const Tensor data = builder.image(f.planes, 2, 3);
    builder.add({kInpImg, {}, {}, {data}, {}});
    builder.input(data, "data");
    const Tensor copy = builder.image(f.planes, 2, 3);
    builder.add({kReshape, {}, {data}, {copy}, {}});
    builder.output(copy, "out");
    const float scale[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    Net net(builder.build(), {inputDesc("data", f.code, scale)});
    ASSERT_TRUE(net.created());
    // Six pixels of f.bytes bytes taken from the four-byte pixels above.
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 6; ++i)
      for (int b = 0; b < f.bytes; ++b) pixels.push_back(bytes[size_t(i) * 4 + b]);
    std::vector<float> out(size_t(f.planes) * 6);
    ASSERT_EQ(net.forward({imageDesc("data", kDataU8, f.bytes, 2, 3, pixels.data())},
                          {imageDesc("out", kDataF32, f.planes, 2, 3, out.data())}),
              0u);
    for (int k = 0; k < f.planes; ++k)
      for (int i = 0; i < 6; ++i) {
        const uint8_t* px = &pixels[size_t(i) * f.bytes];
        const int value =
            f.gray ? (77 * px[f.source[0]] + 150 * px[f.source[1]] + 29 * px[f.source[2]]) >> 8
                   : px[f.source[k]];
        EXPECT_EQ(out[size_t(k) * 6 + i], float(value) * 0.5f) << "plane " << k << " pixel " << i;
      }
    // A caller's picture of another bytes a pixel would be read past its end.
    EXPECT_NE(net.forward({imageDesc("data", kDataU8, f.bytes + 1, 2, 3, pixels.data())},
                          {imageDesc("out", kDataF32, f.planes, 2, 3, out.data())}),
              0u);
  }
  // A format the layer does not know, or one of other planes than its map, is refused when the
  // net is made; planes of a data type other than bytes and floats when it runs.
  model::NetBuilder builder;
  const Tensor data = builder.image(3, 2, 3);
  builder.add({kInpImg, {}, {}, {data}, {}});
  builder.input(data, "data");
  const Tensor copy = builder.image(3, 2, 3);
  builder.add({kReshape, {}, {data}, {copy}, {}});
  builder.output(copy, "out");
  const model::Model m = builder.build();
  for (const uint32_t format : {0x12345u, uint32_t{Dravik_PIXEL_GRAY}, uint32_t{Dravik_PIXEL_RGBA}})
    EXPECT_FALSE(Net(m, {inputDesc("data", format)}).created()) << format;
  Net planar(m, {inputDesc("data", Dravik_PIXEL_R_G_B)});
  ASSERT_TRUE(planar.created());
  std::vector<float> in(18, 1.0f), out(18);
  DravikImgDesc image = imageDesc("data", kDataF32, 3, 2, 3, in.data());
  EXPECT_EQ(planar.forward({image}, {imageDesc("out", kDataF32, 3, 2, 3, out.data())}), 0u);
  image.enDataType = 7;
  EXPECT_NE(planar.forward({image}, {imageDesc("out", kDataF32, 3, 2, 3, out.data())}), 0u);
  // Planes of bytes are converted value by value.
  std::vector<uint8_t> planeBytes(18);
  for (int k = 0; k < 18; ++k) planeBytes[size_t(k)] = uint8_t(k * 14 + 3);
  ASSERT_EQ(planar.forward({imageDesc("data", kDataU8, 3, 2, 3, planeBytes.data())},
                           {imageDesc("out", kDataF32, 3, 2, 3, out.data())}),
            0u);
  for (int k = 0; k < 18; ++k) EXPECT_EQ(out[size_t(k)], float(k * 14 + 3)) << k;

  // Mean and scale per channel: only a flag of 1 switches its step on; with both the scale
  // multiplies the difference.
  const float means[] = {1.0f, 2.0f, 3.0f}, scales[] = {0.5f, 2.0f, 4.0f};
  for (int k = 0; k < 18; ++k) in[size_t(k)] = float(k) * 0.75f;
  const struct { int mean, norm; } flags[] = {{1, 1}, {1, 0}, {0, 1}, {2, 1}, {1, 2}};
  for (const auto& fl : flags) {
    SCOPED_TRACE(testing::Message() << "flags " << fl.mean << fl.norm);
    DravikInpImgDesc desc = inputDesc("data", Dravik_PIXEL_R_G_B, scales);
    desc.iMeanFlag = fl.mean;
    desc.iNormFlag = fl.norm;
    desc.pfMeanData = means;
    Net withMean(m, {desc});
    ASSERT_TRUE(withMean.created());
    ASSERT_EQ(withMean.forward({imageDesc("data", kDataF32, 3, 2, 3, in.data())},
                               {imageDesc("out", kDataF32, 3, 2, 3, out.data())}),
              0u);
    for (int k = 0; k < 18; ++k) {
      const int c = k / 6;
      float v = in[size_t(k)];
      if (fl.mean == 1) v = v - means[c];
      if (fl.norm == 1) v = scales[c] * v;
      EXPECT_EQ(out[size_t(k)], v) << k;
    }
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
  // A picture of no columns or no rows has nothing to resize from.
  EXPECT_EQ(net.forward({imageDesc("data", kDataU8, 1, 2, 0, pixels)},
                        {imageDesc("out", kDataF32, 1, 1, 1, &out)}),
            610u);
  EXPECT_EQ(net.forward({imageDesc("data", kDataU8, 1, 0, 2, pixels)},
                        {imageDesc("out", kDataF32, 1, 1, 1, &out)}),
            610u);
}

// Resizing, byte for byte against the fixed-point steps: 11-bit weights rounded half away from
// zero, a horizontal pass shifted by 4, a vertical one by 16 each, then (sum + 2) >> 2. A tap of
// weight 0 is not read.
TEST(Nets, InputLayerResizesInFixedPoint) {
  struct Tap {
    int i, w0, w1;
  };
  const auto taps = [](int from, int to) {
    std::vector<Tap> t;
    for (int d = 0; d < to; ++d) {
      const auto s = static_cast<float>((d + 0.5) * (double(from) / to) - 0.5);
      int i = static_cast<int>(s);
      float f = s - static_cast<float>(i);
      if (i >= from - 1) i = from - 2, f = 1.0f;
      t.push_back({i, int(std::lround((1.0f - f) * 2048.0f)), int(std::lround(f * 2048.0f))});
    }
    return t;
  };
  // Reducing; enlarging three columns to 2048, whose last columns fall past the last source
  // column with weights that would sum to 2049 there (the rows enlarged as well, so that the
  // extra weight reaches a result); a source one pixel wide and tall.
  const struct { int ws, hs, wd, hd; } sizes[] = {{9, 7, 4, 3}, {3, 8, 2048, 12}, {1, 1, 3, 2}};
  for (const auto& [ws, hs, wd, hd] : sizes) {
    SCOPED_TRACE(testing::Message() << ws << "x" << hs << " to " << wd << "x" << hd);
    std::vector<uint8_t> pixels(size_t(ws) * hs * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 97 + 31) % 256);
    const std::vector<Tap> cols = taps(ws, wd), rows = taps(hs, hd);
    const auto at = [&](int r, int x, int k) { return int(pixels[(size_t(r) * ws + x) * 3 + k]); };
    const auto horizontal = [&](int r, int d, int k) {
      const Tap& t = cols[d];
      return ((t.w0 != 0 ? at(r, t.i, k) * t.w0 : 0) +
              (t.w1 != 0 ? at(r, t.i + 1, k) * t.w1 : 0)) >>
             4;
    };

    model::NetBuilder builder;
    const Tensor data = builder.image(3, hd, wd);
    builder.add({kInpImg, {}, {}, {data}, {}});
    builder.input(data, "data");
    const Tensor copy = builder.image(3, hd, wd);
    builder.add({kReshape, {}, {data}, {copy}, {}});
    builder.output(copy, "out");
    Net net(builder.build(), {inputDesc("data", Dravik_PIXEL_RGB)});
    ASSERT_TRUE(net.created());
    std::vector<float> out(size_t(3) * hd * wd);
    ASSERT_EQ(net.forward({imageDesc("data", kDataU8, 3, hs, ws, pixels.data())},
                          {imageDesc("out", kDataF32, 3, hd, wd, out.data())}),
              0u);
    int wrong = 0;
    for (int e = 0; e < hd; ++e)
      for (int d = 0; d < wd; ++d)
        for (int k = 0; k < 3; ++k) {
          const Tap& t = rows[e];
          const int top = t.w0 != 0 ? (horizontal(t.i, d, k) * t.w0) >> 16 : 0;
          const int bottom = t.w1 != 0 ? (horizontal(t.i + 1, d, k) * t.w1) >> 16 : 0;
          const float expected = float(std::clamp((top + bottom + 2) >> 2, 0, 255));
          const float got = out[(size_t(k) * hd + e) * wd + d];
          if (got != expected && ++wrong <= 5)
            ADD_FAILURE() << "row " << e << " column " << d << " plane " << k << ": " << got
                          << " for " << expected;
        }
    EXPECT_EQ(wrong, 0);
  }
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
  // Rising, the first column extrapolates below 0; falling, above 255, past 16 bits in between.
  for (const bool rising : {true, false}) {
    uint8_t pixels[2] = {0, 255};
    if (!rising) std::swap(pixels[0], pixels[1]);
    float out[12] = {};
    ASSERT_EQ(net.forward({imageDesc("data", kDataU8, 1, 1, 2, pixels)},
                          {imageDesc("out", kDataF32, 1, 3, 4, out)}),
              0u);
    for (int y = 0; y < 3; ++y) {
      EXPECT_EQ(out[y * 4], rising ? 0.0f : 255.0f);
      EXPECT_EQ(out[y * 4 + 3], rising ? 255.0f : 0.0f);
      for (int x = 0; x < 4; ++x) EXPECT_TRUE(out[y * 4 + x] >= 0 && out[y * 4 + x] <= 255);
    }
  }
}

// A small valid net to break: input, a convolution with bias, a relu and a scale in place.
model::Model smallNet() {
  model::WeightSource weights(3u);
  model::NetBuilder net;
  const Tensor data = net.image(3, 8, 8);
  net.add({kInpImg, {}, {}, {data}, {}});
  net.input(data, "data");
  const Tensor x = net.conv(data, 4, 3, 1, 1, true, 1, weights);
  net.relu(x, 0, 1, weights);
  net.scale(x, false, weights);
  net.output(x, "out");
  return net.build();
}

// Collects the engine's lines while it lives.
class LogLines {
 public:
  LogLines()
      : previous_(platform::setLogSink(
            [this](int, std::string_view, std::string_view text) { lines_.emplace_back(text); })) {}
  ~LogLines() { platform::setLogSink(previous_); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  bool has(const std::string& line) const {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // The lines, one right after the other.
  bool hasRun(const std::vector<std::string>& run) const {
    return run.empty() ||
           std::search(lines_.begin(), lines_.end(), run.begin(), run.end()) != lines_.end();
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  platform::LogSink previous_;
};

bool creates(const model::Model& m, int inputs = 1) {
  std::vector<DravikInpImgDesc> descs(inputs, inputDesc("data", Dravik_PIXEL_R_G_B));
  return Net(m, descs).created();
}

// The code of one attempt to build a net of `m`; a refused net leaves nothing behind.
uint32_t creationCode(const model::Model& m, int inputs = 1, const char* name = "data") {
  const std::vector<DravikInpImgDesc> descs(inputs, inputDesc(name, Dravik_PIXEL_R_G_B));
  PST_DravikNET* net = nullptr;
  const uint32_t code = dvNetCreate(netInfo(m, descs), net);
  EXPECT_EQ(net != nullptr, code == 0u);
  if (net != nullptr) dvNetRelease(&net);
  return code;
}

// A net of one input image copied to its output, named as given.
model::Model copyNet(const char* inputName, const char* secondName = nullptr) {
  model::NetBuilder net;
  const Tensor data = net.image(1, 2, 2);
  net.add({kInpImg, {}, {}, {data}, {}});
  net.input(data, inputName);
  const Tensor copy = net.image(1, 2, 2);
  net.add({kReshape, {}, {data}, {copy}, {}});
  if (secondName != nullptr) net.input(copy, secondName);
  net.output(copy, "out");
  return net.build();
}

// Each refusal has its own code and line: a wrong platform, a layer lost or inconsistent, a
// parameter block that does not match its record, a first layer that makes no input, and a
// parameter buffer too large to allocate.
TEST(Nets, CreationRefusesBrokenModels) {
  const model::Model good = smallNet();
  const auto at = [&](float value) {
    return static_cast<size_t>(std::find(good.proto.begin(), good.proto.end(), value) -
                               good.proto.begin());
  };
  const size_t reluTag = at(float(layerTag(kRelu))), names = at(float(kNameSectionTag)),
               convTag = at(float(layerTag(kConv)));
  ASSERT_LT(names, good.proto.size());
  // A tag after the last record is read by no layer, but counts as one when the proto is sized.
  const auto spareTag = [names](model::Model& m) {
    m.proto.insert(m.proto.begin() + static_cast<ptrdiff_t>(names), float(layerTag(kRelu)));
  };
  // The convolution's block: format word, count, 4 x 3 x 9 weights, count, 4 biases.
  constexpr size_t kWeightCount = 4, kBiasCount = 8 + 4 * 108;
  const auto setWord = [](model::Model& m, size_t offset, uint32_t word) {
    std::memcpy(m.blob.data() + offset, &word, 4);
  };
  const struct {
    const char* what;
    std::function<void(model::Model&)> change;
    uint32_t code;
    std::vector<std::string> lines;
    int inputs = 1;
  } cases[] = {
      {"as built", [](model::Model&) {}, 0, {}},
      {"platform 2",
       [](model::Model& m) { m.proto[5] = 2; },
       0xFFFFFFFF,
       {"Platform is error: 2 \n", "dvNetPreCalc Err: ffffffff \n"}},
      {"platform 3", [](model::Model& m) { m.proto[5] = 3; }, 0, {}},
      {"framework 1", [](model::Model& m) { m.proto[0] = 1; }, 0, {}},
      {"more layers than tags",
       [](model::Model& m) { m.proto[6] = 5; },
       4100,
       {"ERR: Lost Some Layer!\n"}},
      {"no layers", [](model::Model& m) { m.proto[6] = 0; }, 4100, {"ERR: Lost Some Layer!\n"}},
      {"two inputs for a net of one",
       [](model::Model&) {},
       4100,
       {"Input Image Num Err: 2 1 \n"},
       2},
      {"no input for a net of one", [](model::Model&) {}, 4100, {"Input Image Num Err: 0 1 \n"}, 0},
      {"a tag without a layer",
       [&](model::Model& m) { m.proto[reluTag] = 21775; },
       4100,
       {"ERR: Lost Some Layer!\n"}},
      // Counted, the empty unit reaches the planner, as does an empty first unit.
      {"a tag without a layer, counted",
       [&](model::Model& m) {
         m.proto[reluTag] = 21775;
         spareTag(m);
       },
       4100,
       {"dvSetLayerOutFeatureMapInfo Err: 1004 \n"}},
      {"no input layer, counted",
       [&](model::Model& m) {
         m.proto[7] = 21775;
         spareTag(m);
       },
       4100,
       {"dvSetLayerOutFeatureMapInfo Err: 1004 \n"}},
      // A record its reader refuses names the layer by its index less 0x505000.
      {"a padded convolution without its pad term",
       [&](model::Model& m) { m.proto[convTag + 1 + 13] = 0; },
       4100,
       {"Conv Layer Init Err: ffafb001 \n", "dvCreateModelProto ERR 1004 \n"}},
      {"the name section cut",
       [](model::Model& m) { m.proto.pop_back(); },
       4100,
       {"dvCreateNetInOutImgNameIDMapTabel Err: 1004 \n"}},
      {"the blob cut",
       [](model::Model& m) { m.blob.erase(m.blob.end() - 4, m.blob.end()); },
       4106,
       {"Scale Param Set Err: ffafb003 \n", "dvCreateModelParam ERR 100a \n"}},
      {"half weights",
       [&](model::Model& m) { setWord(m, 0, kWeightsHalf); },
       4106,
       {"half-precision weight data \n", "Conv Param Set Err: ffafb001 \n"}},
      {"quantised weights",
       [&](model::Model& m) { setWord(m, 0, 0x01010101u); },
       4106,
       {"iflag: 4 ", "quantized weight data \n", "Conv Param Set Err: ffafb001 \n"}},
      {"the weight count",
       [&](model::Model& m) { setWord(m, kWeightCount, 109); },
       4106,
       {"iInpC: 3, iOutC : 4, iKnlH: 3, iKnlW: 3, iGroup: 1  \n",
        "iKnlMatHgt: 4, iKnlMatWth: 27, iKnlSize: 109 \n", "Conv Param Set Err: ffafb001 \n"}},
      {"the bias count",
       [&](model::Model& m) { setWord(m, kBiasCount, 3); },
       4106,
       {"iOutC: 4 iBiasSize: 3 \n", "Conv Param Set Err: ffafb001 \n"}},
      {"a bias count above the channels",
       [&](model::Model& m) { setWord(m, kBiasCount, 5); },
       4106,
       {"iOutC: 4 iBiasSize: 5 \n", "Conv Param Set Err: ffafb001 \n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    model::Model m = good;
    c.change(m);
    const LogLines log;
    EXPECT_EQ(creationCode(m, c.inputs), c.code);
    EXPECT_TRUE(log.hasRun(c.lines)) << ::testing::PrintToString(log.lines());
  }
  // The deconvolution and the inner product log their own counts, and only those of a float block
  // of another count: half or quantised weights log their format alone (quantised without the sum
  // of the format word's bytes, which only the convolution logs).
  {
    const auto raw = [](uint32_t word) {
      return model::Param{Block::kRaw, {std::bit_cast<float>(word)}};
    };
    const auto of = [](size_t n) { return std::vector<float>(n, 0.5f); };
    const struct {
      const char* what;
      LayerCode type;
      std::vector<model::Param> blocks;
      std::vector<std::string> lines;
    } blocks[] = {
        {"deconvolution weights",
         kDeconv,
         {{Block::kWeights, of(25)}, {Block::kCounted, of(2)}},
         {"iKnlBufWth*iKnlBufHgt: 24, iKnlTtl: 25 \n", "Deconv Param Set Err: ffafb001 \n"}},
        {"deconvolution bias",
         kDeconv,
         {{Block::kWeights, of(24)}, {Block::kCounted, of(3)}},
         {"iOutChnl: 2, iBiasTtl: 3 \n", "Deconv Param Set Err: ffafb001 \n"}},
        {"deconvolution half",
         kDeconv,
         {raw(kWeightsHalf), {Block::kCounted, of(2)}},
         {"half-precision weight data \n", "Deconv Param Set Err: ffafb001 \n"}},
        {"deconvolution quantised",
         kDeconv,
         {raw(0x01010101u), {Block::kCounted, of(2)}},
         {"quantized weight data \n", "Deconv Param Set Err: ffafb001 \n"}},
        {"inner product weights",
         kFC,
         {{Block::kWeights, of(421)}, {Block::kCounted, of(7)}},
         {"iInpChnl: 3, iOutChnl: 1, iOutHgt: 1, iOutWth: 7, iInpHgt: 4, iInpWth: 5, iKnlSize: "
          "421 \n",
          "FC Param Set Err: -5263359 \n"}},
        {"inner product bias",
         kFC,
         {{Block::kWeights, of(420)}, {Block::kCounted, of(8)}},
         {"iOutChnl: 7, iBiasSize: 8 \n", "FC Param Set Err: -5263359 \n"}},
        {"inner product quantised",
         kFC,
         {raw(0x01010101u), {Block::kCounted, of(7)}},
         {"quantized weight data \n", "FC Param Set Err: -5263359 \n"}},
    };
    for (const auto& c : blocks) {
      SCOPED_TRACE(c.what);
      model::NetBuilder b;
      const Tensor data = b.image(3, 4, 5);
      b.add({kInpImg, {}, {}, {data}, {}});
      b.input(data, "data");
      const Tensor y = c.type == kFC ? b.image(1, 1, 7, 1) : b.image(2, 8, 10);
      const std::vector<float> fields =
          c.type == kFC ? std::vector<float>{1}
                        : std::vector<float>{2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0};
      b.add({c.type, fields, {data}, {y}, c.blocks});
      b.output(y, "out");
      const LogLines log;
      EXPECT_EQ(creationCode(b.build()), 4106u);
      EXPECT_TRUE(log.hasRun(c.lines)) << ::testing::PrintToString(log.lines());
      EXPECT_FALSE(log.has("iflag: 4 "));
    }
  }

  // Batch norm, scale and ROI pooling read their channels from the input and must write as many.
  const std::vector<float> three(3, 1.0f);
  for (const int type : {kBN, kScale, kRoiPool}) {
    SCOPED_TRACE(type);
    model::NetBuilder b;
    const Tensor data = b.image(3, 4, 4);
    b.add({kInpImg, {}, {}, {data}, {}});
    b.input(data, "data");
    const Tensor y = b.image(2, type == kRoiPool ? 2 : 4, type == kRoiPool ? 2 : 4);
    if (type == kBN)
      b.add({kBN, {}, {data}, {y}, {{Block::kCounted, three}, {Block::kCounted, three}}});
    else if (type == kScale)
      b.add({kScale, {0}, {data}, {y}, {{Block::kCounted, three}}});
    else
      b.add({kRoiPool, {0, 1}, {data, b.image(1, 1, 4)}, {y}, {}});
    b.output(y, "out");
    const LogLines log;
    EXPECT_EQ(creationCode(b.build()), 4100u);
    const char* line = type == kBN        ? "iInpImgC: 3  iOutImgC: 2 \n"
                       : type == kRoiPool ? "iInpImgC: 3, iOutImgC: 2 \n"
                                          : nullptr;
    if (line != nullptr) {
      EXPECT_TRUE(log.has(line)) << line;
    }
  }

  // A header framework of 1 stands for 170.
  model::Model one = good;
  one.proto[0] = 1;
  Net net(one, {inputDesc("data", Dravik_PIXEL_R_G_B)});
  ASSERT_TRUE(net.created());
  EXPECT_EQ(net.net().iFramework, kFrameworkCaffe);

  // Blocks of one weight fewer or more than the record asks for, the blob otherwise consistent.
  for (const size_t count : {107u, 109u}) {
    model::NetBuilder b;
    const Tensor data = b.image(3, 8, 8);
    b.add({kInpImg, {}, {}, {data}, {}});
    b.input(data, "data");
    const Tensor x = b.image(4, 8, 8);
    b.add({kConv,
           conv3x3(1),
           {data},
           {x},
           {{Block::kWeights, std::vector<float>(count, 0.5f)},
            {Block::kCounted, std::vector<float>(4, 0.0f)}}});
    b.output(x, "out");
    EXPECT_EQ(creationCode(b.build()), 4106u) << count;
  }
  // An upsampling whose stored scales are one fewer or more than its record's count, or as many.
  for (const int count : {2, 3, 4}) {
    model::NetBuilder b;
    const Tensor data = b.image(3, 4, 4);
    b.add({kInpImg, {}, {}, {data}, {}});
    b.input(data, "data");
    const Tensor x = b.image(3, 8, 8);
    b.add({kUpSample, {2, 3}, {data}, {x}, {{Block::kCounted, std::vector<float>(count, 1.0f)}}});
    b.output(x, "out");
    const LogLines log;
    EXPECT_EQ(creationCode(b.build()), count == 3 ? 0u : 4106u) << count;
    EXPECT_EQ(log.has("Error: The parameter length of upsample is not match between bin(" +
                      std::to_string(count) + ") and proto(3).\n"),
              count != 3)
        << count;
  }

  // A name section that lists two inputs wants two descriptions, though one layer reads them.
  EXPECT_EQ(creationCode(copyNet("data", "copy")), 4100u);
  // A stored name keeps no spaces: "da ta" answers to "da" only.
  EXPECT_EQ(creationCode(copyNet("da ta"), 1, "da"), 0u);
  EXPECT_EQ(creationCode(copyNet("da ta"), 1, "da ta"), 4100u);

  // The first layer must make the net's input.
  model::WeightSource weights(1u);
  model::NetBuilder convFirst;
  const Tensor data = convFirst.image(3, 8, 8);
  convFirst.input(data, "data");
  convFirst.output(convFirst.conv(data, 2, 3, 1, 1, true, 1, weights), "out");
  EXPECT_EQ(creationCode(convFirst.build()), 4101u);

  // An inner product of 32768 values into 16385 would reserve just over 2 GiB of parameters.
  model::NetBuilder wide;
  const Tensor vector = wide.image(1, 1, 32768, 1);
  wide.add({kInpImg, {}, {}, {vector}, {}});
  wide.input(vector, "data");
  const Tensor product = wide.image(1, 1, 16385, 1);
  wide.add({kFC, {1}, {vector}, {product}, {}});
  wide.output(product, "out");
  EXPECT_EQ(creationCode(wide.build()), 4098u);
}

// The reader's bounds: a tag one past the last type, six images named but not seven, a name of
// twenty characters compared on its first nineteen, the last 0xAAAA opening the name section, a
// count word cut short, an ROI pooling of one input and a mean shape the input layer has none
// of.
TEST(Nets, ReaderKeepsToItsBounds) {
  // A tag past the last type is stepped over like one without a layer.
  model::Model past = smallNet();
  *std::find(past.proto.begin(), past.proto.end(), float(layerTag(kRelu))) =
      float(kTagBase + kTypeCount);
  EXPECT_EQ(creationCode(past), 4100u);

  // Up to six outputs, each a copy of the input.
  for (const int outputs : {6, 7}) {
    model::NetBuilder b;
    const Tensor data = b.image(1, 2, 2);
    b.add({kInpImg, {}, {}, {data}, {}});
    b.input(data, "data");
    for (int k = 0; k < outputs; ++k) {
      const Tensor copy = b.image(1, 2, 2);
      b.add({kReshape, {}, {data}, {copy}, {}});
      b.output(copy, "out" + std::to_string(k));
    }
    EXPECT_EQ(creationCode(b.build()), outputs == 6 ? 0u : 4100u) << outputs;
    if (outputs == 7) continue;
    // Six outputs are as many as a run takes.
    std::vector<float> in{1, 2, 3, 4};
    std::vector<std::vector<float>> out(6, std::vector<float>(4, NAN));
    std::vector<DravikImgDesc> outs;
    for (int k = 0; k < 6; ++k)
      outs.push_back(
          imageDesc(("out" + std::to_string(k)).c_str(), kDataF32, 1, 2, 2, out[size_t(k)].data()));
    Net net(b.build(), {inputDesc("data", Dravik_PIXEL_R_G_B)});
    ASSERT_TRUE(net.created());
    EXPECT_EQ(net.forward({imageDesc("data", kDataF32, 1, 2, 2, in.data())}, outs), 0u);
    for (const std::vector<float>& o : out) EXPECT_EQ(o, in);
  }

  // Up to six inputs, each an input layer of its own, summed into the output.
  {
    model::NetBuilder b;
    std::vector<Tensor> inputs;
    std::vector<DravikInpImgDesc> descs;
    const std::vector<std::string> names{"in0", "in1", "in2", "in3", "in4", "in5"};
    for (const std::string& name : names) {
      const Tensor in = b.image(1, 2, 2);
      b.add({kInpImg, {}, {}, {in}, {}});
      b.input(in, name);
      inputs.push_back(in);
      descs.push_back(inputDesc(name.c_str(), Dravik_PIXEL_R_G_B));
    }
    const Tensor sum = b.image(1, 2, 2);
    b.add({kEltwise, {1}, inputs, {sum}, {{Block::kCountOnly, {}}}});
    b.output(sum, "out");
    Net net(b.build(), descs);
    ASSERT_TRUE(net.created());
    // And a run takes six inputs.
    std::vector<std::vector<float>> in(6, std::vector<float>{1, 2, 3, 4});
    std::vector<DravikImgDesc> ins;
    for (size_t k = 0; k < 6; ++k)
      ins.push_back(imageDesc(names[k].c_str(), kDataF32, 1, 2, 2, in[k].data()));
    std::vector<float> out(4, NAN);
    EXPECT_EQ(net.forward(ins, {imageDesc("out", kDataF32, 1, 2, 2, out.data())}), 0u);
    EXPECT_EQ(out, (std::vector<float>{6, 12, 18, 24}));
  }

  // The net's output written a second time as a net output, by an earlier layer: one output
  // too many for the net's output records.
  {
    model::Model m = smallNet();
    const size_t conv =
        size_t(std::find(m.proto.begin(), m.proto.end(), float(layerTag(kConv))) - m.proto.begin());
    // The tag, 16 fields, the input's entry, then the output's identity.
    float& written = m.proto[conv + 1 + 16 + kTensorValues];
    written = float(uint32_t(written) | kRoleNetOutput << kIdRoleShift);
    EXPECT_EQ(creationCode(m), 4100u);
  }

  // Twenty characters stored, nineteen compared.
  EXPECT_EQ(creationCode(copyNet("abcdefghijklmnopqrst"), 1, "abcdefghijklmnopqrst"), 0u);
  EXPECT_EQ(creationCode(copyNet("abcdefghijklmnopqrst"), 1, "abcdefghijklmnopqrs"), 0u);

  // A field of 43690 inside a record is not the name section, which comes later; the header's
  // four integers are kept as they stand.
  {
    model::NetBuilder b;
    const Tensor data = b.image(1, 2, 2);
    b.add({kInpImg, {}, {}, {data}, {}});
    b.input(data, "data");
    b.add({kDropOut, {float(kNameSectionTag)}, {data}, {data}, {}});
    b.output(data, "out");
    model::Model m = b.build();
    for (int k = 1; k <= 4; ++k) m.proto[k] = float(10 * k);
    Net net(m, {inputDesc("data", Dravik_PIXEL_R_G_B)});
    ASSERT_TRUE(net.created());
    EXPECT_EQ(net.net().outputNames.size(), 1u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(net.net().iHdr[k], 10 * (k + 1)) << k;
  }

  // A counted record whose count would lie past the proto's last value: the name section stepped
  // over before it, and fields of tag values so that the header's layer count holds.
  {
    const float tag = float(layerTag(kBN));
    const std::vector<float> proto{170,
                                   1,
                                   5,
                                   109,
                                   0,
                                   3,
                                   5,
                                   float(layerTag(kDropOut)),
                                   tag,
                                   tag,
                                   3,
                                   tag,
                                   1,
                                   1,
                                   tag,
                                   3,
                                   tag,
                                   1,
                                   1,
                                   float(kNameSectionTag),
                                   0,
                                   0,
                                   float(layerTag(kConcat))};
    EXPECT_EQ(creationCode({proto, {}}), 4100u);
  }

  // An upsampling's scale count with one byte missing, in a block of its exact size.
  {
    model::NetBuilder b;
    const Tensor data = b.image(3, 4, 4);
    b.add({kInpImg, {}, {}, {data}, {}});
    b.input(data, "data");
    const Tensor x = b.image(3, 8, 8);
    b.add({kUpSample, {2, 3}, {data}, {x}, {{Block::kCounted, std::vector<float>(3, 1.0f)}}});
    b.output(x, "out");
    model::Model m = b.build();
    m.blob.resize(3);
    m.blob.shrink_to_fit();
    EXPECT_EQ(creationCode(m), 4106u);
  }

  // ROI pooling reads its map and its ROIs.
  {
    model::NetBuilder b;
    const Tensor data = b.image(2, 8, 8);
    b.add({kInpImg, {}, {}, {data}, {}});
    b.input(data, "data");
    const Tensor x = b.image(2, 2, 2);
    b.add({kRoiPool, {0, 1}, {data}, {x}, {}});
    b.output(x, "out");
    EXPECT_EQ(creationCode(b.build()), 4100u);
  }

  // Relu slopes: one, or one a channel; two for three channels is no count the layer has.
  for (const int slopes : {1, 2, 3}) {
    model::NetBuilder b;
    const Tensor data = b.image(3, 2, 4);
    b.add({kInpImg, {}, {}, {data}, {}});
    b.input(data, "data");
    const Tensor x = b.image(3, 2, 4);
    b.add({kReshape, {}, {data}, {x}, {}});
    b.add({kRelu, {2, float(slopes)}, {x}, {x}, {{Block::kRaw, std::vector<float>(slopes, 0.5f)}}});
    b.output(x, "out");
    EXPECT_EQ(creationCode(b.build()), slopes == 2 ? 4106u : 0u) << slopes;
  }

  // Mean and scale data per channel, per position or per value, and nothing else.
  for (const int shape : {2, 3}) {
    const std::vector<float> mean(48, 0.5f);
    DravikInpImgDesc desc = inputDesc("data", Dravik_PIXEL_R_G_B);
    desc.iMeanFlag = 1;
    desc.pfMeanData = mean.data();
    desc.enMeanNormShape = shape;
    Net net(copyNet("data"), {desc});
    EXPECT_EQ(net.created(), shape == 2) << shape;
  }
}

// The parameter buffer holds what the records reserve, 32 bytes to start with: a blob with room
// to spare behind its blocks leaves the reserve itself as the buffer's size.
TEST(Nets, ParameterBufferIsWhatTheRecordsReserve) {
  const auto values = [](size_t n) { return std::vector<float>(n, 0.25f); };
  const auto counted = [&](size_t n) { return model::Param{Block::kCounted, values(n)}; };
  const auto weights = [&](size_t n) { return model::Param{Block::kWeights, values(n)}; };
  const auto emit = [](model::NetBuilder& b, model::Layer l) {
    const Tensor out = l.out[0];
    b.add(std::move(l));
    b.output(out, "out");
  };
  // Each net: an input of 3 x 4 x 5 (its layer reserves 32) and one layer of the type, with the
  // type's reserve.
  const struct {
    const char* what;
    std::function<void(model::NetBuilder&, const Tensor&)> layer;
    int64_t reserve;
  } cases[] = {
      {"batch norm",
       [&](model::NetBuilder& b, const Tensor& x) {
         emit(b, {kBN, {}, {x}, {x}, {counted(3), counted(3)}});
       },
       8 * 3},
      {"convolution",
       [&](model::NetBuilder& b, const Tensor& x) {
         emit(b, {kConv, conv3x3(1), {x}, {b.image(4, 4, 5)}, {weights(108), counted(4)}});
       },
       4 * (4 + 9 * 3 * 4)},
      // Grouped, the reserve counts every input channel for every output.
      {"grouped convolution",
       [&](model::NetBuilder& b, const Tensor& x) {
         std::vector<float> f = conv3x3(1);
         f[7] = 3;
         emit(b, {kConv, f, {x}, {b.image(3, 4, 5)}, {weights(27), counted(3)}});
       },
       4 * (3 + 9 * 3 * 3)},
      // Global, into a vector: one kernel of the whole plane for each of the vector's values.
      {"global convolution",
       [&](model::NetBuilder& b, const Tensor& x) {
         std::vector<float> f = conv3x3(0);
         f[0] = 4, f[1] = 5, f[15] = 1;
         emit(b, {kConv, f, {x}, {b.image(1, 1, 3, 1)}, {weights(3 * 60), counted(3)}});
       },
       4 * (3 + 3 * 60)},
      {"deconvolution",
       [&](model::NetBuilder& b, const Tensor& x) {
         emit(b, {kDeconv,
                  {2, 2, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                  {x},
                  {b.image(2, 8, 10)},
                  {weights(24), counted(2)}});
       },
       4 * (2 + 4 * 3 * 2)},
      {"inner product with a bias",
       [&](model::NetBuilder& b, const Tensor& x) {
         emit(b, {kFC, {1}, {x}, {b.image(1, 1, 7, 1)}, {weights(420), counted(7)}});
       },
       4 * 60 * 7 + 4 * 7},
      {"inner product without",
       [&](model::NetBuilder& b, const Tensor& x) {
         emit(b, {kFC, {0}, {x}, {b.image(1, 1, 7, 1)}, {weights(420)}});
       },
       4 * 60 * 7 + 32},
      {"relu of three slopes",
       [&](model::NetBuilder& b, const Tensor& x) {
         emit(b, {kRelu, {2, 3}, {x}, {x}, {{Block::kRaw, values(3)}}});
       },
       4 * 3},
      {"scale with a bias",
       [&](model::NetBuilder& b, const Tensor& x) {
         emit(b, {kScale, {1}, {x}, {x}, {counted(3), counted(3)}});
       },
       8 * 3},
      {"scale without",
       [&](model::NetBuilder& b, const Tensor& x) {
         emit(b, {kScale, {0}, {x}, {x}, {counted(3)}});
       },
       4 * 3},
      // A bias word other than 1 means no bias.
      {"scale of bias word 2",
       [&](model::NetBuilder& b, const Tensor& x) {
         emit(b, {kScale, {2}, {x}, {x}, {counted(3)}});
       },
       4 * 3},
      {"weighted sum of three",
       [&](model::NetBuilder& b, const Tensor& x) {
         emit(b, {kEltwise, {1}, {x, x, x}, {b.image(3, 4, 5)}, {counted(3)}});
       },
       4 * 3},
      {"product",
       [&](model::NetBuilder& b, const Tensor& x) {
         emit(b, {kEltwise, {0}, {x, x}, {b.image(3, 4, 5)}, {}});
       },
       32},
      {"upsampling",
       [&](model::NetBuilder& b, const Tensor& x) {
         emit(b, {kUpSample, {2, 3}, {x}, {b.image(3, 8, 10)}, {counted(3)}});
       },
       4 * 3},
      {"normalisation, one scale a channel",
       [&](model::NetBuilder& b, const Tensor& x) {
         emit(b, {kNormalize, {1, 1, 0, 0.0f}, {x}, {b.image(3, 4, 5)}, {counted(3)}});
       },
       4 * 3},
      {"normalisation, one shared scale",
       [&](model::NetBuilder& b, const Tensor& x) {
         emit(b, {kNormalize, {1, 1, 1, 0.0f}, {x}, {b.image(3, 4, 5)}, {counted(1)}});
       },
       4},
      // The output's channels count, also where they differ from the input's (refused only
      // when the layer runs).
      {"normalisation, one scale an output channel",
       [&](model::NetBuilder& b, const Tensor& x) {
         emit(b, {kNormalize, {1, 1, 0, 0.0f}, {x}, {b.image(5, 4, 5)}, {counted(5)}});
       },
       4 * 5},
      // A shared word other than 0 and 1 reserves nothing.
      {"normalisation, shared word 2",
       [&](model::NetBuilder& b, const Tensor& x) {
         emit(b, {kNormalize, {1, 1, 2, 0.0f}, {x}, {b.image(3, 4, 5)}, {counted(3)}});
       },
       0},
      {"pooling",
       [&](model::NetBuilder& b, const Tensor& x) {
         emit(b, {kPooling, {2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0}, {x}, {b.image(3, 2, 3)}, {}});
       },
       32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    model::NetBuilder b;
    const Tensor data = b.image(3, 4, 5);
    b.add({kInpImg, {}, {}, {data}, {}});
    b.input(data, "data");
    c.layer(b, data);
    model::Model m = b.build();
    m.blob.resize(m.blob.size() + 65536);
    Net net(m, {inputDesc("data", Dravik_PIXEL_R_G_B)});
    ASSERT_TRUE(net.created());
    EXPECT_EQ(net.net().paramBytes, 32 + 32 + c.reserve);
  }
  // The input layer reserves room for the caller's mean and scale values, per channel, per
  // position or per value, for each flag that is 1.
  const int64_t perShape[] = {3, 20, 60};
  const struct { int mean, norm; } flags[] = {{1, 0}, {0, 1}, {1, 1}, {2, 2}};
  for (const int shape : {0, 1, 2}) {
    for (const auto& f : flags) {
      SCOPED_TRACE(testing::Message() << "shape " << shape << " flags " << f.mean << f.norm);
      model::NetBuilder b;
      const Tensor data = b.image(3, 4, 5);
      b.add({kInpImg, {}, {}, {data}, {}});
      b.input(data, "data");
      b.output(data, "out");
      const std::vector<float> mean(60, 0.5f), scale(60, 2.0f);
      DravikInpImgDesc desc = inputDesc("data", Dravik_PIXEL_R_G_B, scale.data());
      desc.iMeanFlag = f.mean;
      desc.iNormFlag = f.norm;
      desc.pfMeanData = mean.data();
      desc.enMeanNormShape = shape;
      model::Model m = b.build();
      m.blob.resize(65536);
      Net net(m, {desc});
      ASSERT_TRUE(net.created());
      EXPECT_EQ(net.net().paramBytes,
                32 + 32 + 4 * perShape[shape] * ((f.mean == 1) + (f.norm == 1)));
    }
  }
}

// Every line goes to the log at info priority under the engine's tag; a layer that fails to load
// is named by its index less 0x505000, in hexadecimal.
TEST(Nets, FailuresAreLoggedUnderTheEngineTag) {
  struct Line {
    int priority;
    std::string tag, text;
  };
  // The lines of one attempt to create the net of `m`.
  const auto linesOf = [](const model::Model& m, int inputs = 1) {
    std::vector<Line> lines;
    const platform::LogSink previous =
        platform::setLogSink([&](int priority, std::string_view tag, std::string_view text) {
          lines.push_back({priority, std::string(tag), std::string(text)});
        });
    std::vector<DravikInpImgDesc> descs(inputs, inputDesc("in0", Dravik_PIXEL_R_G_B));
    EXPECT_FALSE(Net(m, descs).created());
    platform::setLogSink(previous);
    EXPECT_FALSE(lines.empty());
    for (const Line& l : lines) {
      EXPECT_EQ(l.priority, ANDROID_LOG_INFO) << l.text;
      EXPECT_EQ(l.tag, "Dravik:") << l.text;
    }
    return lines;
  };
  const auto has = [](const std::vector<Line>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const Line& l) { return l.text == text; });
  };
  const auto weights = [](TestNet& t, int out, int in) {
    return std::vector<model::Param>{{Block::kWeights, t.values(size_t(out) * in * 9)},
                                     {Block::kCounted, t.values(out)}};
  };

  TestNet half;
  const Tensor x = half.input(3, 8, 8);
  half.output(half.layer(kConv, conv3x3(1), {x}, sized(4, 8, 8), weights(half, 4, 3)));
  model::Model m = half.net.build();
  // The convolution, layer 1, has half weights: the block's first word is the half format's mark.
  const uint32_t halfMark = 0x01306B47;
  std::memcpy(m.blob.data(), &halfMark, 4);
  std::vector<Line> lines = linesOf(m);
  EXPECT_TRUE(has(lines, "half-precision weight data \n"));
  EXPECT_TRUE(has(lines, "Conv Param Set Err: ffafb001 \n"));
  EXPECT_TRUE(has(lines, "dvCreateModelParam ERR 100a \n"));
  EXPECT_TRUE(has(lines, "iNetIdx: 0 Err: 100a \n"));

  TestNet inPlace;
  const Tensor y = inPlace.layer(kReshape, {}, {inPlace.input(4, 8, 8)}, sized(4, 8, 8));
  inPlace.inPlace(kConv, conv3x3(1), y, weights(inPlace, 4, 4));
  inPlace.output(y);
  lines = linesOf(inPlace.net.build());
  EXPECT_TRUE(has(lines, "Conv Do Not Support Feature-Map InPlace Err!\n"));
  EXPECT_TRUE(has(lines, "dvSetLayerOutFeatureMapInfo Err: 1004 \n"));

  TestNet resized;
  resized.output(resized.layer(kRelu, {0, 1}, {resized.input(2, 4, 4)}, sized(2, 4, 5),
                               {{Block::kRaw, {0.0f}}}));
  EXPECT_TRUE(has(linesOf(resized.net.build()), "Relu Feature-Map Size Err!\n"));
}

// A super net of two: every net runs even after the first fails, and the codes are ORed.
TEST(Nets, SuperNetRunsEveryNet) {
  const model::Model good = smallNet();
  model::Model bad = good;
  bad.proto[5] = 2;
  DravikSuperNetInfo infos[2]{};
  for (DravikSuperNetInfo& info : infos) {
    info.iInpImgNum = 1;
    info.iProtoLen = static_cast<int32_t>(good.proto.size());
    info.iParamLen = static_cast<int32_t>(good.blob.size());
    info.pfProto = good.proto.data();
    info.pvdParam = good.blob.data();
    info.astInpImg[0] = inputDesc("data", Dravik_PIXEL_R_G_B);
  }
  infos[1].pfProto = bad.proto.data();
  EXPECT_EQ(dvSuperNetCreate(2, infos), nullptr);  // all or nothing
  infos[1].pfProto = good.proto.data();
  PST_DravikNET** nets = dvSuperNetCreate(2, infos);
  ASSERT_NE(nets, nullptr);
  std::vector<float> in(3 * 64, 0.5f), first(4 * 64, -7.0f), second(4 * 64, -7.0f);
  DravikNetInferInfo runs[2]{};
  for (DravikNetInferInfo& run : runs) {
    run.iInpImgNum = run.iOutImgNum = 1;
    run.astInpImg[0] = imageDesc("data", kDataF32, 3, 8, 8, in.data());
  }
  std::strcpy(runs[0].astInpImg[0].szImgName, "other");
  runs[0].astOutImg[0] = imageDesc("out", kDataF32, 4, 8, 8, first.data());
  runs[1].astOutImg[0] = imageDesc("out", kDataF32, 4, 8, 8, second.data());
  EXPECT_EQ(dvSuperNetForward(nets, 2, runs), 4103u);
  EXPECT_EQ(first[0], -7.0f);
  EXPECT_NE(second[0], -7.0f);
  runs[1].iOutImgNum = 0;
  EXPECT_EQ(dvSuperNetForward(nets, 2, runs), 4103u | 4105u);
  dvSuperNetRelease(2, nets);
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
  // Planar data with fewer planes than the net's input would be read past their end.
  EXPECT_NE(net.forward({imageDesc("data", kDataF32, 2, 8, 8, in.data())},
                        {imageDesc("out", kDataF32, 4, 8, 8, out.data())}),
            0u);
  EXPECT_EQ(net.forward({input}, {imageDesc("out", kDataF32, 4, 8, 8, out.data())}), 0u);
  EXPECT_EQ(dvSuperNetForward(nullptr, 1, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(dvSuperNetCreate(1, nullptr), nullptr);
  const DravikSuperNetInfo nothing{};
  PST_DravikNET** none = dvSuperNetCreate(0, &nothing);
  ASSERT_NE(none, nullptr);
  dvSuperNetRelease(0, none);
}

// A net changed after creation: each run refuses with its code and its lines, counts no run, and
// the next run binds its images again. Units: 0 input, 1 convolution, 2 relu, 3 scale.
TEST(Nets, RunRefusalsHaveTheirCodes) {
  const model::Model m = smallNet();
  std::vector<float> in(3 * 64, 0.5f), out(4 * 64), expected(4 * 64);
  const DravikImgDesc input = imageDesc("data", kDataF32, 3, 8, 8, in.data());
  {
    Net fresh(m, {inputDesc("data", Dravik_PIXEL_R_G_B)});
    ASSERT_TRUE(fresh.created());
    ASSERT_EQ(fresh.forward({input}, {imageDesc("out", kDataF32, 4, 8, 8, expected.data())}), 0u);
  }
  const auto toSlot = [](DravikImg& img, uint32_t slot) {
    img.uiImgID = (img.uiImgID & ~kIdSlotMask) | slot << kIdSlotShift;
  };
  const struct {
    const char* what;
    std::function<void(PST_DravikNET&)> change;
    uint32_t code;
    std::vector<std::string> lines;
  } cases[] = {
      {"the first unit makes no input",
       [](PST_DravikNET& n) { n.layers[0].iLayerType = layerTag(kConv); },
       4101,
       {}},
      {"a unit of no known type",
       [](PST_DravikNET& n) {
         n.layers[1].type = nullptr;
         n.layers[1].iLayerType = 21775;
       },
       4102,
       {"Error: Unsupported Layer:21775 \n", "Before the Layer ERR: -5263359 15 @@@ 4102 \n"}},
      {"a relu out of place",
       [](PST_DravikNET& n) { n.layers[2].iOutPlace = 1; },
       4103,
       {"layer should be inplace \n", "dvPreExeReluSet Err: 1007 \n",
        "Before the Layer ERR: -5263358 7 @@@ 4103 \n"}},
      {"a scale out of place",
       [](PST_DravikNET& n) { n.layers[3].iOutPlace = 1; },
       4103,
       {"layer should be inplace \n", "dvPreExeScaleSet Err: 1007 \n",
        "Before the Layer ERR: -5263357 12 @@@ 4103 \n"}},
      {"a convolution in place",
       [](PST_DravikNET& n) { n.layers[1].iOutPlace = 0; },
       4103,
       {"layer should be outplace \n", "dvPreExeConvSet Err: 1007 \n"}},
      {"an output in a slot without a buffer",
       [&](PST_DravikNET& n) { toSlot(n.layers[1].out[0], 200); },
       4104,
       {"dvPickImgFromPond Err: 1008 \n", "dvPreExeConvSet Err: 1008 \n",
        "Before the Layer ERR: -5263359 1 @@@ 4104 \n"}},
      // Four planes of 68 floats need 1088 bytes; the slot holds 4 x 64 floats, 1024 bytes.
      {"an output larger than its slot",
       [](PST_DravikNET& n) { n.layers[1].out[0].iImgPitch = 68; },
       4104,
       {"dvPickImgFromPond Err: 1008 \n"}},
      // A layer's own failure names it by its index less 0x505000 and its type's low byte.
      {"a convolution whose bias is gone",
       [](PST_DravikNET& n) { n.layers[1].vect[1].pfVectData = nullptr; },
       2,
       {"Layer ERR: -5263359 1 ### 2 \n"}},
      {"fewer outputs planned than named",
       [](PST_DravikNET& n) { n.iNetOutImgFound = 0; },
       4105,
       {"iInnerNetOutImgNum != iOutImgNum: 0 1 \n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Net net(m, {inputDesc("data", Dravik_PIXEL_R_G_B)});
    ASSERT_TRUE(net.created());
    c.change(net.net());
    const LogLines log;
    EXPECT_EQ(net.forward({input}, {imageDesc("out", kDataF32, 4, 8, 8, out.data())}), c.code);
    for (const std::string& line : c.lines) EXPECT_TRUE(log.has(line)) << line;
    EXPECT_EQ(net.net().iFwdCount, 0);
  }

  // Put back, the next run binds every image anew and gives the fresh net's result.
  Net net(m, {inputDesc("data", Dravik_PIXEL_R_G_B)});
  ASSERT_TRUE(net.created());
  DravikImg& conv = net.net().layers[1].out[0];
  const uint32_t slot = idSlot(conv.uiImgID);
  toSlot(conv, 200);
  ASSERT_EQ(net.forward({input}, {imageDesc("out", kDataF32, 4, 8, 8, out.data())}), 4104u);
  toSlot(conv, slot);
  std::fill(out.begin(), out.end(), NAN);
  ASSERT_EQ(net.forward({input}, {imageDesc("out", kDataF32, 4, 8, 8, out.data())}), 0u);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(net.net().iFwdCount, 1);
  ASSERT_EQ(net.forward({input}, {imageDesc("out", kDataF32, 4, 8, 8, out.data())}), 0u);
  EXPECT_EQ(net.net().iFwdCount, 2);
  // An output buffer that is missing, however large it claims to be, fails the run.
  EXPECT_EQ(net.forward({input}, {imageDesc("out", kDataF32, 4, 8, 8, nullptr)}), kErrOutput);
  // No inputs at all: the input layer finds none of its own.
  const DravikImgDesc output = imageDesc("out", kDataF32, 4, 8, 8, out.data());
  const LogLines log;
  EXPECT_EQ(dvNetForward(0, nullptr, 4, net.net(), 1, &output), kErrPlacement);
  EXPECT_TRUE(log.has("No Matching Input Image\n"));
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
  // A vector spreads over exactly as many planes as it has values.
  std::vector<float> more(11 * 4, -1.0f);
  DravikImgDesc wider = imageDesc("out0", kDataF32, 11, 1, 1, more.data());
  wider.iPlanePitch = 4;
  EXPECT_EQ(net.forward({imageDesc("in0", kDataF32, 10, 1, 1, t.inputs[0].data.data())},
                        {wider, imageDesc("out1", kDataF32, 1, 1, 10, row.data())}),
            4105u);
}

}  // namespace
}  // namespace zephyl::cpucnn::test

namespace zephyl::cpucnn::test {
namespace {

// Each join of the input with the last result is larger than every slot set free, so a chain of
// n joins plans n + 1 slots. 255 slots fit, and a layer planned in place after them still runs;
// a 256th slot, even for the net's last layer, is refused with the planner's line.
TEST(Nets, PondHoldsAtMost255Slots) {
  for (const int joins : {254, 255}) {
    SCOPED_TRACE(joins);
    TestNet t;
    const Tensor in = t.input(1, 1, 1);
    Tensor last = in;
    for (int k = 1; k <= joins; ++k) last = t.layer(kConcat, {768}, {in, last}, sized(k + 1, 1, 1));
    if (joins == 254) t.inPlace(kRelu, {0, 1}, last, {{Block::kRaw, {0.0f}}});
    t.output(last);
    std::vector<std::string> lines;
    const platform::LogSink previous = platform::setLogSink(
        [&](int, std::string_view, std::string_view text) { lines.emplace_back(text); });
    const RunResult result = run(t);
    platform::setLogSink(previous);
    const bool refused = std::find(lines.begin(), lines.end(),
                                   "Too Many Image In Pond , Pond Is Out!!!!\n") != lines.end();
    if (joins == 254) {
      ASSERT_TRUE(result.created);
      EXPECT_FALSE(refused);
      EXPECT_EQ(result.code, 0u);
      // The last join holds the input once for every join, then the input again.
      EXPECT_EQ(result.outputs[0],
                std::vector<float>(size_t(joins) + 1, std::max(t.inputs[0].data[0], 0.0f)));
    } else {
      EXPECT_FALSE(result.created);
      EXPECT_TRUE(refused);
    }
  }
}

// An image record may hold up to 2^26 floats, its planes rounded up to four floats each. The
// proto carries the sizes as floats, so each size here is one that a float holds exactly.
TEST(Nets, ImageRecordsUpToTheirBound) {
  const struct {
    int c, h, w;
    bool created;
  } cases[] = {
      {1, 1, 1 << 26, true},
      {1, 5, 13421773, false},  // 2^26 + 1 floats
      {1 << 24, 1, 1, true},    // 2^24 planes of one float take four each
      {(1 << 24) + 2, 1, 1, false},
      {0, 1, 1, false},  // an image of nothing
      {1, 1, 0, false},
      {1 << 30, 1 << 20, 1 << 20, false},  // a product beyond 64 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c);
    SCOPED_TRACE(c.w);
    model::NetBuilder net;
    const Tensor data = net.image(c.c, c.h, c.w);
    net.add({kInpImg, {}, {}, {data}, {}});
    net.input(data, "data");
    net.output(data, "data");
    EXPECT_EQ(Net(net.build(), {inputDesc("data", Dravik_PIXEL_R_G_B)}).created(), c.created);
  }
}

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
  // The floor rule belongs to the framework stored as 17.
  EXPECT_FALSE(created(17, pool(192)));
  EXPECT_TRUE(created(17, pool(191)));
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
  // A batch norm runs in place only under 170: under 187 the planner places it in its input's
  // slot, and the run refuses it.
  for (const int framework : {kFrameworkCaffe, kFrameworkTorch}) {
    TestNet t(framework);
    const Tensor x = t.layer(kReshape, {}, {t.input(2, 3, 3)}, {0, 3, 2, 3, 3});
    t.inPlace(kBN, {}, x, {{Block::kCounted, t.values(2)}, {Block::kCounted, t.values(2)}});
    t.output(x);
    const RunResult r = run(t);
    ASSERT_TRUE(r.created) << framework;
    EXPECT_EQ(r.code, framework == kFrameworkCaffe ? 0u : 4103u) << framework;
  }
}

}  // namespace
}  // namespace zephyl::cpucnn::test
