// Reading the DSP's external buffer back into the caller's, with the DSP's block as hostile input.
#include "nn/engine/hvx_external_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>

#include "nn/core/half.h"

namespace zephyl::nn {
namespace {

constexpr size_t kBlock = 4096;

struct alignas(128) Block {
  std::array<std::byte, kBlock> bytes{};

  void word(uint32_t offset, uint32_t index, uint32_t value) {
    std::memcpy(bytes.data() + offset + 4 * index, &value, 4);
  }
  void real(uint32_t offset, uint32_t index, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    word(offset, index, bits);
  }
  template <class T>
  T at(uint32_t offset, int index) const {
    T value;
    std::memcpy(&value, bytes.data() + offset + index * sizeof(T), sizeof value);
    return value;
  }
};

// One item of n elements: 16-bit source A at 1024, float source S at 1536, outputs at 2048 and
// 3072 of the caller's block. The records name offsets a little short of these: each data area
// starts at the next multiple of 128.
struct Pair {
  Block x;
  Block b;
  int n = 40;

  explicit Pair(uint32_t sourceType = 49, uint32_t outputType = 20) {
    for (Block* block : {&x, &b}) {
      block->word(0, 16, 1);    // items
      block->word(0, 17, 128);  // their offsets' table
      block->word(128, 0, 256);
      block->word(256, 0, static_cast<uint32_t>(n));
      block->word(256, 2, 384);
      block->word(256, 3, 512);
    }
    b.word(0, 11, 3);
    x.word(384, 2, 1024 - 100);
    x.word(384, 12, sourceType);
    x.real(384, 16, 0.25F);
    x.word(384, 17, 3);
    x.word(512, 2, 1536 - 1);
    x.real(512, 16, 2.0F);
    b.word(384, 2, 2048 - 127);
    b.word(384, 4, outputType);
    b.word(512, 2, 3072 - 60);
    b.word(512, 4, outputType);
    for (int i = 0; i < 64; ++i) {
      const auto q = static_cast<uint16_t>(i * 97);
      std::memcpy(x.bytes.data() + 1024 + 2 * i, &q, 2);
      x.real(1536, static_cast<uint32_t>(i), 1.0F + static_cast<float>(i));
    }
  }

  int convert(size_t length = kBlock) {
    return hvxConvertExternalItems(std::span(x.bytes).first(length), b.bytes.data());
  }
};

TEST(HvxExternalBuffer, ConvertsEachItemIntoFloatOrHalf) {
  for (const uint32_t type : {49U, 82U}) {
    for (const uint32_t out : {20U, 34U}) {
      SCOPED_TRACE(testing::Message() << type << " to " << out);
      Pair pair(type, out);
      ASSERT_EQ(pair.convert(), 0);
      for (int i = 0; i < pair.n; ++i) {
        const uint16_t q = pair.x.at<uint16_t>(1024, i);
        const double first = type == 49 ? (q / 256.0 - 3) * 0.25 : 0.25 * (q - 3.0);
        const int j = 32 * (i / 32) + (i % 32) / 2 + 16 * (i % 2);
        const double second = 1.0 / (2.0 * (1.0 + j));
        if (out == 20) {
          EXPECT_FLOAT_EQ(pair.b.at<float>(2048, i), static_cast<float>(first)) << i;
          EXPECT_FLOAT_EQ(pair.b.at<float>(3072, i), static_cast<float>(second)) << i;
        } else {
          EXPECT_EQ(pair.b.at<uint16_t>(2048, i), floatToHalf(static_cast<float>(first))) << i;
          EXPECT_EQ(pair.b.at<uint16_t>(3072, i), floatToHalf(static_cast<float>(second))) << i;
        }
      }
    }
  }
}

TEST(HvxExternalBuffer, RefusesBlocksThatDoNotMatchOrLeaveTheirBounds) {
  struct Case {
    const char* name;
    std::function<void(Pair&)> change;
    int result;
    size_t length = kBlock;
    bool untouched = true;  // a refused block leaves the caller's as it was
  };
  const Case cases[] = {
      {"item counts differ", [](Pair& p) { p.b.word(0, 16, 2); }, 101},
      {"no items", [](Pair& p) { p.x.word(0, 16, 0), p.b.word(0, 16, 0); }, 101},
      {"the caller's kind", [](Pair& p) { p.b.word(0, 11, 2); }, 101},
      {"element counts differ", [](Pair& p) { p.b.word(256, 0, 41); }, 2, kBlock, false},
      {"the caller's count is smaller", [](Pair& p) { p.b.word(256, 0, 39); }, 2, kBlock, false},
      // A second item, at 640 in both, whose counts differ: the first was converted already.
      {"a later item's counts differ",
       [](Pair& p) {
         for (Block* block : {&p.x, &p.b}) {
           block->word(0, 16, 2);
           block->word(128, 1, 640);
           block->word(640, 0, 40);
         }
         p.b.word(640, 0, 41);
       },
       2, kBlock, false},
      {"only skipped items", [](Pair& p) { p.b.word(512, 4, 34); }, 101},
      {"outputs of different types", [](Pair& p) { p.b.word(384, 4, 34); }, 101},
      {"a source of another type", [](Pair& p) { p.x.word(384, 12, 20); }, 101},
      {"a table past the end", [](Pair& p) { p.x.word(0, 17, 4094); }, 2},
      {"an item past the end", [](Pair& p) { p.x.word(128, 0, 0xFFFFFFF0); }, 2},
      {"a record past the end", [](Pair& p) { p.x.word(256, 3, 4090); }, 2},
      {"a count beyond the data", [](Pair& p) { p.x.word(256, 0, 5000), p.b.word(256, 0, 5000); },
       2},
      // 63 entries of the second source fit, one short of the whole second group of 32.
      {"a group past the end", [](Pair&) {}, 2, 1536 + 4 * 63},
      {"data that wraps", [](Pair& p) { p.x.word(384, 2, 0xFFFFFFFF); }, 2},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Pair pair;
    test.change(pair);
    const Block before = pair.b;
    EXPECT_EQ(pair.convert(test.length), test.result);
    if (test.result != 0 && test.untouched) {
      EXPECT_EQ(std::memcmp(before.bytes.data(), pair.b.bytes.data(), kBlock), 0);
    }
  }
}

}  // namespace
}  // namespace zephyl::nn
