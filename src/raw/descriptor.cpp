/*
 * Describes the surroundings of a point as a string of bits, each telling whether one 7 x 7 box of
 * pixels is brighter than another. describePoint() sums the patch into an integral image once, so
 * that each box then costs four lookups. The box pairs are fixed at compile time, and
 * hammingDistance() counts the bits in which two descriptors differ.
 */
#include "raw/descriptor.h"

#include <bit>

namespace zephyl {
namespace {

constexpr int kBits = 8 * sizeof(Descriptor);
constexpr int kBoxRadius = 3;
// The farthest box reaches 13 + 3 = 16 pixels from the point, which must stay within this radius.
constexpr int kPatchRadius = 18;
constexpr int kPatchSize = 2 * kPatchRadius + 1;

// The centres of the two boxes, from the point.
struct BoxPair {
  int x1, y1, x2, y2;
};

constexpr int kLowestOffset = -13;
constexpr int kOffsetCount = 26;
// Boxes that nearly coincide would give a bit that only noise decides.
constexpr int kLeastSeparation = 5;

constexpr std::array<BoxPair, kBits> kPairs = [] {
  std::array<BoxPair, kBits> pairs = {
      {{8, -3, 9, 5}, {4, 2, 7, -12}, {2, -13, 2, 12}, {1, -7, 1, 6}}};
  pairs.back() = {-1, -6, 0, -11};

  uint32_t state = 20231116;
  const auto offset = [&state] {
    state = state * 1664525 + 1013904223;
    return kLowestOffset + static_cast<int>((state >> 16) % kOffsetCount);
  };
  for (BoxPair& pair : pairs) {
    // Pairs not listed above are still all zero, so they are drawn until their centres lie at
    // least 5 apart; the listed ones already do and stay.
    while (square(pair.x1 - pair.x2) + square(pair.y1 - pair.y2) < square(kLeastSeparation)) {
      pair = {offset(), offset(), offset(), offset()};
    }
  }
  return pairs;
}();

}  // namespace

Descriptor describePoint(const GrayPlane& plane, int x, int y) {
  int integral[kPatchSize + 1][kPatchSize + 1] = {};
  for (int i = 0; i < kPatchSize; ++i) {
    const uint8_t* row = plane.row(std::clamp(y - kPatchRadius + i, 0, plane.height - 1));
    int sum = 0;
    for (int j = 0; j < kPatchSize; ++j) {
      sum += row[std::clamp(x - kPatchRadius + j, 0, plane.width - 1)];
      integral[i + 1][j + 1] = integral[i][j + 1] + sum;
    }
  }
  const auto box = [&](int dx, int dy) {
    const int left = kPatchRadius + dx - kBoxRadius, right = left + 2 * kBoxRadius + 1;
    const int top = kPatchRadius + dy - kBoxRadius, bottom = top + 2 * kBoxRadius + 1;
    return integral[bottom][right] - integral[bottom][left] - integral[top][right] +
           integral[top][left];
  };

  Descriptor descriptor = {};
  for (int bit = 0; bit < kBits; ++bit) {
    const BoxPair& pair = kPairs[bit];
    // Both boxes cover 49 pixels, so their sums compare like means; a tie gives 0. Bit 10 goes to
    // byte 1, position 2.
    descriptor[bit / 8] |= (box(pair.x1, pair.y1) > box(pair.x2, pair.y2)) << bit % 8;
  }
  return descriptor;
}

int hammingDistance(const Descriptor& a, const Descriptor& b) {
  int distance = 0;
  for (size_t i = 0; i < a.size(); ++i) distance += std::popcount<uint8_t>(a[i] ^ b[i]);
  return distance;
}

}  // namespace zephyl
