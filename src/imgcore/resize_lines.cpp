/*
 * Resamples one source row horizontally through tables that give, for each output, the pixels to
 * read and their weights. The luma, chroma and BGR lines share one shape: a vector loop loads a
 * Window at each group's first pixel and picks from it by offset, then a scalar loop carries on
 * from the index where that loop stopped, using absolute positions. Bilinear results keep their
 * fraction bits, while the chroma and nearest lines copy samples unchanged. Macros stamp out each
 * line for every window size, and resizeKernelsFor chooses the set from the largest offset.
 */
#include "imgcore/resize_lines.h"

#include <algorithm>

#include "imgcore/simd.h"

namespace zephyl {
namespace {

constexpr int kOne = 1 << kResizeWeightBits;
// Zero never reaches Window, whose array would then have no elements: each use sits behind an if
// constexpr that drops the vector loop.
constexpr int kGather = 0;  // in place of a window's size

// Bytes and words both come eight to a vector, so one group of picked bytes widens to one vector
// of words. The 16-byte tag joins two chunks, the reach of a single table lookup.
constexpr hn::Full64<uint8_t> kGroupBytes;
constexpr hn::Full128<uint8_t> kTableBytes;
constexpr hn::Full128<uint16_t> kGroupWords;
using GroupBytes = hn::Vec<decltype(kGroupBytes)>;
using GroupWords = hn::Vec<decltype(kGroupWords)>;

// `Pixels` consecutive pixels in registers, split by channel.
template <int Pixels, int Channels>
class Window {
 public:
  explicit Window(const uint8_t* first) {
    for (int i = 0; i < kChunks; ++i) {
      const uint8_t* pixels = first + i * kResizeGroup * Channels;
      if constexpr (Channels == 1) {
        chunks_[0][i] = hn::LoadU(kGroupBytes, pixels);
      } else if constexpr (Channels == 2) {
        hn::LoadInterleaved2(kGroupBytes, pixels, chunks_[0][i], chunks_[1][i]);
      } else {
        hn::LoadInterleaved3(kGroupBytes, pixels, chunks_[0][i], chunks_[1][i], chunks_[2][i]);
      }
    }
  }

  GroupBytes pick(int channel, const uint8_t* offsets) const {
    const GroupBytes index = hn::LoadU(kGroupBytes, offsets);
    const GroupBytes lane = hn::And(index, hn::Set(kGroupBytes, 15));
    const auto lookUp = [&](int i) {
      // The last chunk has no successor, so when the count is odd it fills both halves of its
      // table. That keeps the index inside the array, and offsets below Pixels never reach the
      // upper copy.
      const GroupBytes upper = chunks_[channel][std::min(i + 1, kChunks - 1)];
      return hn::TableLookupBytes(hn::Combine(kTableBytes, upper, chunks_[channel][i]), lane);
    };
    if constexpr (kChunks <= 2) {
      return lookUp(0);
    } else {
      // An offset below 16 equals its own low four bits and takes the first table. Offset 21 has
      // lane 5, which differs, so it takes entry 5 of the table that starts at pixel 16.
      return hn::IfThenElse(hn::Eq(index, lane), lookUp(0), lookUp(2));
    }
  }

  GroupWords mix(int channel, const uint8_t* loOffsets, const uint8_t* hiOffsets,
                 GroupWords complement, GroupWords weight) const {
    // With weights that add up to 256 the sum is at most 255 * 256 = 65280, which still fits 16
    // bits; more weight bits would overflow. Pixels 100 and 200 with weight 64 give 100 * 192 +
    // 200 * 64 = 32000, which is 125 in units of 1/256.
    return hn::Add(hn::Mul(hn::PromoteTo(kGroupWords, pick(channel, loOffsets)), complement),
                   hn::Mul(hn::PromoteTo(kGroupWords, pick(channel, hiOffsets)), weight));
  }

 private:
  static constexpr int kChunks = Pixels / kResizeGroup;
  GroupBytes chunks_[Channels][kChunks];
};

// The three below leave to single fetches the groups whose window would pass the last pixel that
// the map names, since the row may end there.

template <int Pixels>
void lumaLine(const uint8_t* src, uint16_t* out, int count, const uint16_t* lo, const uint16_t* hi,
              const uint16_t* weight, int weightBits, [[maybe_unused]] const uint8_t* loOffset,
              [[maybe_unused]] const uint8_t* hiOffset) {
  const auto one = static_cast<uint16_t>(1 << weightBits);
  int i = 0;
  if constexpr (Pixels != kGather) {
    // With 16 pixels and a last hi of 99, a group starting at 84 loads up to pixel 99 and runs
    // here, while one starting at 85 ends the loop. This relies on an ascending map, whose last hi
    // is its furthest pixel. For a count of 0 the first test fails before hi[count - 1] is read.
    for (; i + kResizeGroup <= count && lo[i] + Pixels - 1 <= hi[count - 1]; i += kResizeGroup) {
      const GroupWords w = hn::LoadU(kGroupWords, weight + i);
      const GroupWords complement = hn::Sub(hn::Set(kGroupWords, one), w);
      const Window<Pixels, 1> window(src + lo[i]);
      hn::StoreU(window.mix(0, loOffset + i, hiOffset + i, complement, w), kGroupWords, out + i);
    }
  }
  for (; i < count; ++i) out[i] = src[lo[i]] * (one - weight[i]) + src[hi[i]] * weight[i];
}

template <int Pixels>
void chromaPairs(const uint8_t* src, uint8_t* out, int count, const uint16_t* pairOffset,
                 [[maybe_unused]] const uint8_t* groupOffset) {
  int i = 0;
  if constexpr (Pixels != kGather) {
    // Offsets into the row are in bytes, so the last pair of an 8-pixel window starts 14 bytes
    // after its first. The group offsets index channels already split apart and need no doubling.
    for (; i + kResizeGroup <= count && pairOffset[i] + 2 * (Pixels - 1) <= pairOffset[count - 1];
         i += kResizeGroup) {
      const Window<Pixels, 2> window(src + pairOffset[i]);
      hn::StoreInterleaved2(window.pick(0, groupOffset + i), window.pick(1, groupOffset + i),
                            kGroupBytes, out + 2 * i);
    }
  }
  for (; i < count; ++i) std::copy_n(src + pairOffset[i], 2, out + 2 * i);
}

template <int Pixels>
void bgrLine(const uint8_t* src, uint16_t* out, int count, const uint16_t* lo,
             const uint16_t* weight, const uint16_t* complement,
             [[maybe_unused]] const uint8_t* loOffset, [[maybe_unused]] const uint8_t* hiOffset) {
  int i = 0;
  if constexpr (Pixels != kGather) {
    // The furthest pixel the row must hold is the right-hand neighbour of the last lo, hence the +
    // 1.
    for (; i + kResizeGroup <= count && lo[i] + Pixels - 1 <= lo[count - 1] + 1;
         i += kResizeGroup) {
      const Window<Pixels, 3> window(src + 3 * lo[i]);
      const auto channel = [&](int c) {
        return window.mix(c, loOffset + i, hiOffset + i, hn::LoadU(kGroupWords, complement + i),
                          hn::LoadU(kGroupWords, weight + i));
      };
      hn::StoreInterleaved3(channel(0), channel(1), channel(2), kGroupWords, out + 3 * i);
    }
  }
  for (; i < count; ++i) {
    const uint8_t* pixel = src + 3 * lo[i];
    // Three bytes on lies the same channel of the next pixel, so lo[i] must stop one short of the
    // row's last pixel.
    for (int c = 0; c < 3; ++c)
      out[3 * i + c] = pixel[c] * complement[i] + pixel[c + 3] * weight[i];
  }
}

template <typename T>
void nearestLine(const T* src, T* out, int count, const uint16_t* lo, const uint16_t* hi,
                 const uint16_t* weight) {
  // A tie goes to hi: weight 127 takes lo, 128 takes hi.
  for (int i = 0; i < count; ++i) out[i] = src[weight[i] < kOne / 2 ? lo[i] : hi[i]];
}

}  // namespace

void ResizeLine_BilinearU8(const uint8_t* src, uint16_t* out, int count, const uint16_t* lo,
                           const uint16_t* hi, const uint16_t* weight) {
  // The gather form never reads the offset tables, so null is enough for them.
  lumaLine<kGather>(src, out, count, lo, hi, weight, kResizeWeightBits, nullptr, nullptr);
}

void ResizeLine_BilinearU16(const uint16_t* src, uint32_t* out, int count, const uint16_t* lo,
                            const uint16_t* hi, const uint16_t* weight) {
  // Sums reach 65535 * 256 = 16776960, which needs 24 bits: too wide for 16-bit output, yet within
  // the int used for the products.
  for (int i = 0; i < count; ++i) out[i] = src[lo[i]] * (kOne - weight[i]) + src[hi[i]] * weight[i];
}

void ResizeLine_NearestU8(const uint8_t* src, uint8_t* out, int count, const uint16_t* lo,
                          const uint16_t* hi, const uint16_t* weight) {
  nearestLine(src, out, count, lo, hi, weight);
}

void ResizeLine_NearestU16(const uint16_t* src, uint16_t* out, int count, const uint16_t* lo,
                           const uint16_t* hi, const uint16_t* weight) {
  nearestLine(src, out, count, lo, hi, weight);
}

// The order matters: resizeKernelsFor uses a position in this list as its index, so sizes must
// rise in steps of kResizeGroup and Gather must stay last.
#define WINDOWS(X) X(Win8, 8) X(Win16, 16) X(Win24, 24) X(Win32, 32) X(Gather, kGather)

#define DEFINE_KERNELS(name, pixels)                                                           \
  void ResizeLumaLine_##name(const uint8_t* src, uint16_t* out, int count, const uint16_t* lo, \
                             const uint16_t* hi, const uint16_t* weight, int weightBits,       \
                             const uint8_t* loOffset, const uint8_t* hiOffset) {               \
    lumaLine<pixels>(src, out, count, lo, hi, weight, weightBits, loOffset, hiOffset);         \
  }                                                                                            \
  void ResizeChromaPairs_##name(const uint8_t* src, uint8_t* out, int count,                   \
                                const uint16_t* pairOffset, const uint8_t* groupOffset) {      \
    chromaPairs<pixels>(src, out, count, pairOffset, groupOffset);                             \
  }                                                                                            \
  void ResizeBgrLine_##name(const uint8_t* src, uint16_t* out, int count, const uint16_t* lo,  \
                            const uint16_t* weight, const uint16_t* complement,                \
                            const uint8_t* loOffset, const uint8_t* hiOffset) {                \
    bgrLine<pixels>(src, out, count, lo, weight, complement, loOffset, hiOffset);              \
  }
WINDOWS(DEFINE_KERNELS)

const ResizeWindowKernels& resizeKernelsFor(int largestOffset) {
#define KERNELS(name, pixels) \
  {ResizeLumaLine_##name, ResizeChromaPairs_##name, ResizeBgrLine_##name},
  static constexpr ResizeWindowKernels kKernels[] = {WINDOWS(KERNELS)};
  // Offsets 0 to 7 give entry 0, and 13 gives entry 1, the 16-pixel window. From 32 on no window
  // is wide enough, and the clamp lands on Gather.
  return kKernels[std::min<size_t>(largestOffset / kResizeGroup, std::size(kKernels) - 1)];
}

}  // namespace zephyl
