/*
 * Shifts 16-bit samples up or down in vectors, row by row, widened to 32 bits to leave room for
 * the shift and the rounding term.
 */
#include "raw/bit_depth.h"

#include <algorithm>

#include "imgcore/parallel.h"
#include "imgcore/simd.h"

namespace zephyl {

void CovertRawToCertainBit(const uint8_t* src, uint8_t* dst, int width, int height, int step,
                           int fromBits, int toBits) {
  if (fromBits == toBits) return;
  const int up = std::max(toBits - fromBits, 0);
  const int down = std::max(fromBits - toBits, 0);
  zvk::forEachRow({width, height}, [=](int y) {
    const auto* in = reinterpret_cast<const uint16_t*>(src + ptrdiff_t{y} * step);
    auto* out = reinterpret_cast<uint16_t*>(dst + ptrdiff_t{y} * step);
    forEachVector<int32_t>(width, [=](auto d, int x) {
      const hn::Rebind<uint16_t, decltype(d)> d16;
      const auto raised = hn::ShiftLeftSame(hn::PromoteTo(d, hn::LoadU(d16, in + x)), up);
      // At least one of the two shifts is 0. From 10 to 8 bits, 1023 becomes (1023 + 2) >> 2 =
      // 256, which the clip lowers to 255.
      const auto value = hn::ShiftRightSame(raised + hn::Set(d, 1 << down >> 1), down);
      hn::StoreU(hn::DemoteTo(d16, hn::Min(value, hn::Set(d, (1 << toBits) - 1))), d16, out + x);
    });
  });
}

}  // namespace zephyl
