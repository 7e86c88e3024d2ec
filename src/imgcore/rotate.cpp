/*
 * Turns a plane clockwise by 90, 180 or 270 degrees, laying each source row along a destination
 * line described by a start address and a signed step. Any other angle, 0 included, leaves the
 * destination untouched, as does a null plane. The two entry points differ only in the unit that
 * moves whole, one byte or two.
 */
#include "imgcore/rotate.h"

#include <cstddef>

#include "imgcore/numeric.h"

namespace zephyl {
namespace {

template <typename Unit>
void rotate(int angle, const uint8_t* src, ptrdiff_t srcPitch, int width, int height, uint8_t* dst,
            ptrdiff_t dstPitch, int dstWidth, int dstHeight) {
  // Signed, so that -kBytes is a real negative step; sizeof alone is unsigned.
  constexpr ptrdiff_t kBytes = sizeof(Unit);
  if (!src || !dst) return;
  // Widths count bytes: 10 bytes make 5 two-byte units.
  const ptrdiff_t units = width / kBytes;
  // Copies a source row to the line that starts at `out` and advances by `step` bytes.
  const auto lay = [units](const uint8_t* __restrict in, uint8_t* __restrict out, ptrdiff_t step) {
    for (ptrdiff_t x = 0; x < units; ++x)
      storeUnaligned(out + x * step, loadUnaligned<Unit>(in + x * kBytes));
  };
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = src + y * srcPitch;
    if (angle == 90) {
      // With 3 rows, row 0 runs down column 2 and row 2 down column 0.
      lay(row, dst + (height - 1 - y) * kBytes, dstPitch);
    } else if (angle == 180) {
      lay(row, dst + (dstHeight - 1 - y) * dstPitch + (dstWidth / kBytes - 1) * kBytes, -kBytes);
    } else if (angle == 270) {
      lay(row, dst + (dstHeight - 1) * dstPitch + y * kBytes, -dstPitch);
    }
  }
}

}  // namespace

void RotatePlane_U8(int angle, const uint8_t* src, int srcPitch, int width, int height,
                    uint8_t* dst, int dstPitch, int dstWidth, int dstHeight) {
  rotate<uint8_t>(angle, src, srcPitch, width, height, dst, dstPitch, dstWidth, dstHeight);
}

void RotatePlane_U8x2(int angle, const uint8_t* src, int srcPitch, int width, int height,
                      uint8_t* dst, int dstPitch, int dstWidth, int dstHeight) {
  rotate<uint16_t>(angle, src, srcPitch, width, height, dst, dstPitch, dstWidth, dstHeight);
}

}  // namespace zephyl
