// The DSP runtime on the processor: its containers, and tiles of eight job indices at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "dsp/htp_runtime.h"
#include "dsp/model_container.h"
#include "netwriter/ops/elementwise.h"
#include "nn/core/half.h"
#include "support/fuzz_seeds.h"
#include "support/test_nets.h"

namespace zephyl {
namespace {

TEST(DspRuntime, RefusesWhatIsNoWholeContainer) {
  const test::TestDenoiser net = test::channelGainNet(4, {1, 1, 1, 1});
  ContainerContents contents;
  ASSERT_TRUE(readContainer(net.container, &contents));
  EXPECT_EQ(contents.inputChannels, 4U);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(net.container.data()), 4), "UPNA");

  std::vector<uint8_t> cut(net.container.begin(), net.container.end() - 1);
  std::vector<uint8_t> magic = net.container;
  magic[0] = 'X';
  std::vector<uint8_t> sizes = net.container;
  sizes[0x18] = 0xff;  // the image runs past the params
  sizes[0x19] = 0xff;
  sizes[0x1a] = 0xff;
  for (const std::vector<uint8_t>* blob : {&cut, &magic, &sizes}) {
    void* model = reinterpret_cast<void*>(1);
    EXPECT_EQ(CCB5B844294943439300B23462F609A1(&model, 0, blob->data(),
                                               static_cast<uint32_t>(blob->size()), 4),
              kHtpBadContainer);
    EXPECT_EQ(model, nullptr);
  }
}

// An image shorter than the engine's header is loaded as the container holds it, and its first
// tile fails as the engine's create would, without reading past it.
TEST(DspRuntime, AnImageShorterThanItsHeaderFailsItsTile) {
  const test::TestDenoiser net = test::channelGainNet(1, {1});
  ContainerContents contents;
  ASSERT_TRUE(readContainer(net.container, &contents));
  contents.image = contents.image.first(64);
  const std::vector<uint8_t> container = writeContainer(contents, "short image");
  void* model = nullptr;
  ASSERT_EQ(CCB5B844294943439300B23462F609A1(&model, 0, container.data(),
                                             static_cast<uint32_t>(container.size()), 1),
            0);
  std::vector<uint16_t> samples(size_t{kTileSide} * kTileSide);
  const HtpTensorDesc tile{kTileSide,      kTileSide, 1, 2, kTileSide * kTileSide * 2,
                           samples.data(), 0};
  EXPECT_EQ(FE167F1E55804B3CA4E59B5B26975B99(model, &tile, 1, &tile, 1, 0, 1),
            kHtpNetFailed + static_cast<int>(nn::Result::kNoMemory));
  EXPECT_EQ(AEECEF31B86E4DE2B85D675D1CA246CC(&model, 1), 0);
}

// Eight job indices at once, each call on whichever copy of the net is free: with a copy for each
// or with fewer copies, which the calls wait for, every tile comes out the same.
TEST(DspRuntime, EightJobIndicesRunAtOnce) {
  const test::TestDenoiser net = test::channelGainNet(4, {0.5F, 1, 0.25F, 0});
  EXPECT_EQ(htpLimitNets(nullptr, 1), kHtpBadArgument);
  for (const int nets : {kHtpJobSlots, 2, 1}) {
    SCOPED_TRACE(nets);
    void* model = nullptr;
    ASSERT_EQ(CCB5B844294943439300B23462F609A1(&model, 0, net.container.data(),
                                               static_cast<uint32_t>(net.container.size()), 4),
              0);
    EXPECT_EQ(htpLimitNets(model, 0), kHtpBadArgument);
    ASSERT_EQ(htpLimitNets(model, nets), 0);
    constexpr uint32_t kSamples = kTileSide * kTileSide * 4;
    std::vector<std::vector<uint16_t>> inputs(kHtpJobSlots), outputs(kHtpJobSlots);
    std::vector<int> results(kHtpJobSlots, -1);
    std::vector<std::thread> threads;
    for (int job = 0; job < kHtpJobSlots; ++job) {
      inputs[job].resize(kSamples);
      outputs[job].assign(kSamples, 1);
      for (uint32_t i = 0; i < kSamples; ++i)
        inputs[job][i] = static_cast<uint16_t>((i * 7 + job * 1000) % 65536);
      threads.emplace_back([&, job] {
        for (int repeat = 0; repeat < 3; ++repeat) {
          const HtpTensorDesc in{kTileSide, kTileSide, 4, 2, kSamples * 2, inputs[job].data(), 0};
          const HtpTensorDesc out{kTileSide, kTileSide, 4, 2, kSamples * 2, outputs[job].data(), 0};
          results[job] = FE167F1E55804B3CA4E59B5B26975B99(model, &in, 1, &out, 1, job, 4);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    const float gains[4] = {0.5F, 1, 0.25F, 0};
    for (int job = 0; job < kHtpJobSlots; ++job) {
      EXPECT_EQ(results[job], 0);
      for (uint32_t i = 0; i < kSamples; ++i) {
        const double expected = std::round(inputs[job][i] * double(gains[i % 4]));
        ASSERT_NEAR(outputs[job][i], expected, 1.0) << job << " " << i;
      }
    }

    // A job index beyond the slots, and a descriptor of the wrong size.
    std::vector<uint16_t> buffer(kSamples);
    const HtpTensorDesc good{kTileSide, kTileSide, 4, 2, kSamples * 2, buffer.data(), 0};
    HtpTensorDesc small = good;
    small.byteSize -= 2;
    EXPECT_EQ(FE167F1E55804B3CA4E59B5B26975B99(model, &good, 1, &good, 1, kHtpJobSlots, 4),
              kHtpBadArgument);
    EXPECT_EQ(FE167F1E55804B3CA4E59B5B26975B99(model, &small, 1, &good, 1, 0, 4), kHtpBadArgument);
    EXPECT_EQ(AEECEF31B86E4DE2B85D675D1CA246CC(&model, 4), 0);
    EXPECT_EQ(model, nullptr);
  }
}

// A tile's samples go to the net as s / 65535 and come back rounded to nearest, halves away from
// zero, held to the 16-bit range, a NaN as 0: to the bit as the scalar formula says, for the
// three and four channels that go a vector at a time and for two, which do not; with the nets'
// workspaces made resident at once or not; and for results far outside [0, 1] or not a number.
TEST(DspRuntime, TilesGoInAndOutAsTheFormulaSays) {
  EXPECT_EQ(htpPopulateWorkspaces(nullptr, true), kHtpBadArgument);
  struct Case {
    int channels;
    bool populate;
    std::vector<float> gains;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {{3, false, {0.5F, 2, -1}},
                        {4, false, {0.5F, 2, -1, 1}},
                        {2, false, {0.5F, 2}},
                        {3, true, {0.5F, 2, -1}},
                        {4, false, {nan, 1e30F, -1e30F, 1}}};
  for (const auto& [channels, populate, gains] : cases) {
    SCOPED_TRACE(testing::Message()
                 << channels << " channels, populated " << populate << ", first gain " << gains[0]);
    const test::TestDenoiser net = test::channelGainNet(channels, gains);
    void* model = nullptr;
    ASSERT_EQ(CCB5B844294943439300B23462F609A1(&model, 0, net.container.data(),
                                               static_cast<uint32_t>(net.container.size()), 4),
              0);
    ASSERT_EQ(htpPopulateWorkspaces(model, populate), 0);
    const uint32_t samples = kTileSide * kTileSide * channels;
    std::vector<uint16_t> input(samples), output(samples, 1);
    for (uint32_t i = 0; i < samples; ++i) input[i] = static_cast<uint16_t>((i * 7 + 13) % 65536);
    const HtpTensorDesc in{kTileSide,    kTileSide, static_cast<uint32_t>(channels), 2, samples * 2,
                           input.data(), 0};
    const HtpTensorDesc out{
        kTileSide, kTileSide, static_cast<uint32_t>(channels), 2, samples * 2, output.data(), 0};
    ASSERT_EQ(FE167F1E55804B3CA4E59B5B26975B99(model, &in, 1, &out, 1, 0, 4), 0);
    for (uint32_t i = 0; i < samples; ++i) {
      const float level = input[i] * (1.0F / 65535.0F) * gains[i % channels];
      const auto expected =
          std::isnan(level)
              ? uint16_t{0}
              : static_cast<uint16_t>(std::lround(std::clamp(level, 0.0F, 1.0F) * 65535.0F));
      ASSERT_EQ(output[i], expected) << i;
    }
    EXPECT_EQ(AEECEF31B86E4DE2B85D675D1CA246CC(&model, 4), 0);
  }
}

// A container of planar bindings takes a sub-net's tensors where they lie: here two items of half
// input and a float output, channel planes of 3 x 4, and what it cannot bind is refused.
TEST(DspRuntime, BindsPlanarTensorsOfHalfAndFloat) {
  namespace w = nn::writer;
  w::Graph graph;
  const w::Value input = graph.input({2, 2, 3, 4});
  graph.output(graph.add(w::Scale{.scale = {0.5F, -2.0F}, .bias = {1.0F, 0.25F}}, input));
  const w::Model engine = w::write(graph);
  ContainerContents contents;
  contents.image = {reinterpret_cast<const uint8_t*>(engine.image.data()), engine.image.size()};
  contents.params = {reinterpret_cast<const uint8_t*>(engine.params.data()), engine.params.size()};
  contents.planar = 1;
  const std::vector<uint8_t> container = writeContainer(contents, "planar");
  test::saveFuzzSeed("containers", container);
  void* model = nullptr;
  ASSERT_EQ(CCB5B844294943439300B23462F609A1(&model, 0, container.data(),
                                             static_cast<uint32_t>(container.size()), 1),
            0);

  constexpr uint32_t kElements = 2 * 2 * 3 * 4;
  std::vector<uint16_t> halves(kElements);
  for (uint32_t i = 0; i < kElements; ++i) halves[i] = nn::floatToHalf(0.25F * float(i) - 3.0F);
  std::vector<float> outputs(kElements, NAN);
  const HtpTensorDesc in{3, 4, 2, 2, kElements * 2, halves.data(), 0};
  const HtpTensorDesc out{3, 4, 2, 4, kElements * 4, outputs.data(), 0};
  ASSERT_EQ(FE167F1E55804B3CA4E59B5B26975B99(model, &in, 1, &out, 1, 0, 1), 0);
  for (uint32_t i = 0; i < kElements; ++i) {
    const uint32_t channel = i / 12 % 2;
    const float x = 0.25F * float(i) - 3.0F;
    EXPECT_EQ(outputs[i], channel == 0 ? 0.5F * x + 1.0F : -2.0F * x + 0.25F) << i;
  }

  HtpTensorDesc oddSize = in;
  oddSize.bytesPerElement = 3;
  HtpTensorDesc partItem = out;
  partItem.byteSize -= 4;
  HtpTensorDesc noMemory = out;
  noMemory.data = nullptr;
  for (const HtpTensorDesc* bad : {&oddSize, &partItem, &noMemory}) {
    EXPECT_EQ(FE167F1E55804B3CA4E59B5B26975B99(model, bad == &oddSize ? bad : &in, 1,
                                               bad == &oddSize ? &out : bad, 1, 0, 1),
              kHtpBadArgument);
  }
  EXPECT_EQ(AEECEF31B86E4DE2B85D675D1CA246CC(&model, 1), 0);
}

}  // namespace
}  // namespace zephyl
