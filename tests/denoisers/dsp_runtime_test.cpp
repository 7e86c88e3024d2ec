// The DSP runtime on the processor: its containers, and tiles of eight job indices at once.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "dsp/htp_runtime.h"
#include "dsp/model_container.h"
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

TEST(DspRuntime, EightJobIndicesRunAtOnce) {
  const test::TestDenoiser net = test::channelGainNet(4, {0.5F, 1, 0.25F, 0});
  void* model = nullptr;
  ASSERT_EQ(CCB5B844294943439300B23462F609A1(&model, 0, net.container.data(),
                                             static_cast<uint32_t>(net.container.size()), 4),
            0);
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

}  // namespace
}  // namespace zephyl
