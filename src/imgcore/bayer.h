// Where the colours lie in a Bayer mosaic, and the RAW format codes that name a layout.
//
// The samples of a 2 x 2 cell are its positions: 0 top left, 1 top right, 2 bottom left, 3 bottom
// right. Black levels and gain maps are indexed by position.
#pragma once

#include <cstdint>
#include <optional>

#include "zephyl/zephyl.h"

namespace zephyl {

using BayerPattern = _tag_QEN_BAYER_PATITEMN;

inline constexpr BayerPattern kBayerPatterns[] = {QBP_RGGB, QBP_GRBG, QBP_GBRG, QBP_BGGR};

// Gr is the green of the red rows, Gb that of the blue rows.
enum BayerChannel : int { kBayerR, kBayerGr, kBayerGb, kBayerB };

constexpr bool isBayerPattern(int code) { return code >= QBP_RGGB && code <= QBP_BGGR; }

// A pattern's number is the position of its red sample, which makes every lookup one XOR.
class BayerLayout {
 public:
  constexpr explicit BayerLayout(int pattern) : red_(pattern & 3) {}

  static constexpr int positionAt(int x, int y) { return (y & 1) << 1 | (x & 1); }

  constexpr int position(BayerChannel channel) const { return channel ^ red_; }
  constexpr int column(BayerChannel channel) const { return position(channel) & 1; }
  constexpr int row(BayerChannel channel) const { return position(channel) >> 1; }

  constexpr BayerChannel channel(int position) const { return BayerChannel(position ^ red_); }
  constexpr BayerChannel channelAt(int x, int y) const { return channel(positionAt(x, y)); }

  // 0 red, 1 green, 2 blue: the index into white-balance gains.
  constexpr int rgbIndex(int position) const { return (channel(position) + 1) >> 1; }
  constexpr int rgbIndexAt(int x, int y) const { return rgbIndex(positionAt(x, y)); }
  // 0 blue, 1 green, 2 red: the channel of a BGR pixel.
  constexpr int bgrIndexAt(int x, int y) const { return 2 - rgbIndexAt(x, y); }

 private:
  int red_;
};

struct RawFormat {
  int depth;  // significant bits of the 16-bit samples: 10, 12 or 14
  BayerPattern pattern;
};

// The pixel-format code of a RAW image; 0 for a depth that has none.
constexpr uint32_t rawFormatCode(int depth, int pattern) {
  switch (depth) {
    case 10:
      return OVRA_PAF_RAW10 + pattern;
    case 12:
      return OVRA_PAF_RAW12 + pattern;
    case 14:
      return OVRA_PAF_RAW14 + pattern;
    default:
      return 0;
  }
}

constexpr std::optional<RawFormat> parseRawFormat(uint32_t code) {
  for (const int depth : {10, 12, 14}) {
    const uint32_t pattern = code - rawFormatCode(depth, QBP_RGGB);
    if (pattern <= QBP_BGGR) return RawFormat{depth, static_cast<BayerPattern>(pattern)};
  }
  return std::nullopt;
}

}  // namespace zephyl
