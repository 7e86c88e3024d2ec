// The DSP net's tensor records: buffer lengths, reported shapes and the widening of 8-bit results.
#include "nn/engine/hvx_tensor_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zephyl::nn {
namespace {

QenN_HvxTensorRec record(uint32_t layout, std::array<int32_t, 5> dims,
                         std::array<int32_t, 4> align = {1, 1, 1, 1}, uint32_t type = 49) {
  QenN_HvxTensorRec made;
  std::memcpy(made.dims, dims.data(), sizeof made.dims);
  std::memcpy(made.align, align.data(), sizeof made.align);
  made.layout = layout;
  made.dataType = type;
  return made;
}

TEST(HvxTensorTable, BufferLengthsFollowTheLayout) {
  struct Case {
    const char* name;
    QenN_HvxTensorRec record;
    int64_t bytes;
  };
  const Case cases[] = {
      {"planar, rows of 8", record(0, {2, 3, 5, 7, 1}, {8, 1, 1, 1}), 2 * 3 * 5 * 8},
      {"planar float, planes of 64", record(0, {1, 3, 5, 7, 1}, {1, 64, 1, 1}, 20), 3 * 64 * 4},
      {"interleaved", record(4, {1, 3, 5, 7, 1}, {4, 1, 1, 1}), 5 * 7 * 4},
      {"semi-planar", record(16, {1, 2, 4, 6, 1}), 36},
      {"five-dimensional", record(18, {1, 2, 4, 6, 3}, {8, 1, 1, 1}), 2 * 3 * 4 * 8},
      {"interleaved five-dimensional", record(19, {2, 3, 4, 5, 2}), 2 * 2 * 4 * 5 * 3},
      {"batched, one item", record(22, {1, 3, 5, 7, 1}), 128 * 3 * 5 * 7},
      {"three planes", record(24, {1, 1, 4, 6, 1}), 24 + 2 * 3 * 2},
      {"4:2:2 planes", record(25, {1, 1, 4, 6, 1}), 4 * (6 + 2 * 3)},
      {"unknown layout", record(7, {1, 3, 5, 7, 1}), 0},
      {"an unset alignment", record(0, {1, 3, 5, 7, 1}, {0, 1, 1, 1}), 0},
      // Each alignment word at the step it pads, worked by hand: rows of 7 to 8, a plane of
      // 40 to 64, three planes of 192 to 256.
      {"planar, every step padded", record(0, {1, 3, 5, 7, 1}, {8, 64, 256, 1}), 256},
      {"packed pairs, as planar", record(26, {1, 3, 5, 7, 1}, {8, 64, 256, 1}), 256},
      {"first single plane, as planar", record(39, {1, 3, 5, 7, 1}, {8, 64, 256, 1}), 256},
      {"last single plane, as planar", record(43, {1, 3, 5, 7, 1}, {8, 64, 256, 1}), 256},
      {"other packed pairs, as planar", record(46, {1, 3, 5, 7, 1}, {8, 64, 256, 1}), 256},
      {"an 8-byte element", record(0, {1, 3, 5, 7, 1}, {1, 1, 1, 1}, 0x18), 8 * 105},
      // 6 to 8, a luma plane of 32, 48 with its chroma, then 64.
      {"semi-planar, padded", record(16, {1, 1, 4, 6, 1}, {4, 16, 64, 1}), 64},
      {"other semi-planar, padded", record(17, {1, 1, 4, 6, 1}, {4, 16, 64, 1}), 64},
      // 5 to 8, three rows of 24 to 32, a slice of 64 to 128, two channels of 256 to 512.
      {"five-dimensional, padded", record(18, {1, 2, 3, 5, 2}, {8, 32, 128, 512}), 512},
      // 3 channels to 4, a row of 28 to 32, five rows of 160 to 256, two slices of 512 to 1024.
      {"interleaved, padded", record(4, {1, 3, 5, 7, 1}, {4, 32, 256, 1}), 256},
      {"interleaved five-dimensional, padded", record(19, {1, 3, 5, 7, 2}, {4, 32, 256, 1024}),
       1024},
      // Luma rows of 5 to 6, four of them, and two chroma rows of 2 in each of two planes: 32.
      {"three planes, odd width", record(24, {1, 1, 4, 5, 1}, {2, 1, 16, 1}), 32},
      {"other three planes, odd width", record(23, {1, 1, 4, 5, 1}, {2, 1, 16, 1}), 32},
      // A chroma row of no whole pixel still takes one alignment's worth: 8 + 4 x 2 = 16.
      {"three planes, one pixel wide", record(24, {1, 1, 2, 1, 1}, {4, 1, 1, 1}), 16},
      // Rows of 6 + 2 x 2 = 10, three of them 30, padded to 32.
      {"4:2:2 planes, odd width", record(25, {1, 1, 3, 5, 1}, {2, 1, 32, 1}), 32},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(hvxBufferBytes(test.record), test.bytes);
    EXPECT_EQ(hvxWireLength(test.record), static_cast<uint32_t>(test.bytes));
  }

  // 3 x 2^16 x 2^16 floats is 48 GiB: far past a 32-bit length, which a call cannot carry.
  const QenN_HvxTensorRec huge = record(0, {1, 3, 65536, 65536, 1}, {1, 1, 1, 1}, 20);
  EXPECT_EQ(hvxBufferBytes(huge), int64_t{3} * 65536 * 65536 * 4);
  EXPECT_EQ(hvxWireLength(huge), std::nullopt);
  // 3 GiB still fits the unsigned word.
  const QenN_HvxTensorRec large = record(0, {1, 3, 1 << 15, 1 << 15, 1});
  EXPECT_EQ(hvxWireLength(large), uint32_t{3} << 30);
  // The DSP writes dims back into the table; a negative count is no length either.
  EXPECT_EQ(hvxWireLength(record(0, {-1, 3, 5, 7, 1})), std::nullopt);
}

TEST(HvxTensorTable, ShapesStopAtTheLastDimAboveOne) {
  std::array<int32_t, 6> out{};
  out.fill(-1);
  EXPECT_EQ(hvxShapeOf(record(0, {1, 3, 1, 1, 1}), nullptr, 0), 2);
  EXPECT_EQ(hvxShapeOf(record(0, {1, 3, 1, 1, 1}), out.data(), 6), 2);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(hvxShapeOf(record(0, {1, 1, 1, 1, 1}), nullptr, 0), 1);
  EXPECT_EQ(hvxShapeOf(record(0, {1, 1, 1, 1, 2}), nullptr, 0), 5);  // a 2 still counts
  out.fill(-1);
  EXPECT_EQ(hvxShapeOf(record(0, {2, 3, 4, 5, 1}), out.data(), 2), 2);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[2], -1);  // no room: no terminator
  out.fill(-1);
  EXPECT_EQ(hvxShapeOf(record(0, {2, 3, 4, 5, 1}), out.data(), 4), 4);
  EXPECT_EQ(out[3], 5);
  EXPECT_EQ(out[4], -1);  // exactly full: no terminator either
}

TEST(HvxTensorTable, WidensEightBitRowsInPlaceOnOddLengths) {
  constexpr int kRows = 3;
  constexpr int kElements = 7;
  QenN_HvxTensorRec output = record(0, {kRows, 1, 1, kElements, 1}, {1, 1, 1, 1}, 20);
  output.scale = 0.5F;
  output.zeroPoint = 10;
  std::vector<float> buffer(kRows * kElements, -1.0F);
  for (int row = 0; row < kRows; ++row) {
    auto* bytes = reinterpret_cast<unsigned char*>(buffer.data() + row * kElements);
    for (int i = 0; i < kElements; ++i)
      bytes[3 * kElements + i] = static_cast<uint8_t>(row * 50 + i * 31);
  }
  hvxWidenBytes(output, buffer, QenN_HvxItemElems(output));
  for (int row = 0; row < kRows; ++row) {
    for (int i = 0; i < kElements; ++i) {
      const int q = (row * 50 + i * 31) % 256;
      EXPECT_FLOAT_EQ(buffer[row * kElements + i], 0.5F * q - 5.0F) << row << " " << i;
    }
  }
}

}  // namespace
}  // namespace zephyl::nn
