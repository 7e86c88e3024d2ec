/*
 * Computes box means with sliding window sums and builds two guided filters on top of them. Both
 * filters take one path: coefficients() turns the guide and the input into a slope and an offset
 * per pixel and smooths both planes, then combine() applies them to the full-size guide. The fast
 * filter runs the first part on a sampled grid and looks its coefficients up from there. No state
 * is kept between calls, and a guided filter writes its output only after its coefficients have
 * succeeded.
 */
#include "face_mask/filters.h"

#include <algorithm>
#include <vector>

#include "face_mask/precondition.h"
#include "imgcore/simd.h"
#include "platform/base_memory.h"

namespace zephyl {
namespace {

// The running box sum of a plane with replicated edges; out(x, y, sum) receives every window sum.
template <typename T, typename Out>
QvslResult boxSums(void* hMemMgr, const T* src, int64_t srcLine, int32_t w, int32_t h, int32_t r,
                   Out out) {
  // The padded plane has r extra pixels on each side, so the window loops below need no edge
  // cases. With w = 4 and r = 1, wl is 6 and k is 3.
  const int64_t wl = int64_t{w} + 2 * r, hl = int64_t{h} + 2 * r, k = 2 * int64_t{r} + 1;
  QVSL_REQUIRE_AS(wl > 0, "(wid_lrg) > 0");
  ManagedArray<T> padded(hMemMgr, static_cast<size_t>(wl * hl));
  ManagedArray<int64_t> columns(hMemMgr, static_cast<size_t>(wl));
  if (!padded || !columns) return kQvslNoMemory;
  // The whole source is copied before `out` is first called, which is what lets a caller write its
  // results over src. Clamping the index repeats the edge pixels: with r = 2, padded columns 0, 1
  // and 2 all hold source column 0.
  for (int64_t y = 0; y < hl; ++y) {
    const T* s = src + std::clamp<int64_t>(y - r, 0, h - 1) * srcLine;
    T* d = padded.data() + y * wl;
    for (int64_t x = 0; x < wl; ++x) d[x] = s[std::clamp<int64_t>(x - r, 0, w - 1)];
  }
  // columns[c] is the sum of k padded rows at column c, set up here for the window of output row
  // 0.
  for (int64_t c = 0; c < wl; ++c) {
    int64_t sum = 0;
    for (int64_t y = 0; y < k; ++y) sum += padded[y * wl + c];
    columns[c] = sum;
  }
  for (int64_t y = 0; y < h; ++y) {
    // Going down one row adds the row that enters the window and takes off the one that leaves.
    // With r = 1, output row 1 covers padded rows 1 to 3, so row 3 comes in and row 0 goes. After
    // the first window the cost per pixel does not grow with r.
    if (y > 0) {
      for (int64_t c = 0; c < wl; ++c)
        columns[c] += padded[(y + 2 * r) * wl + c] - padded[(y - 1) * wl + c];
    }
    int64_t sum = 0;
    for (int64_t c = 0; c < k; ++c) sum += columns[c];
    for (int64_t x = 0; x < w; ++x) {
      if (x > 0) sum += columns[x + 2 * r] - columns[x - 1];
      out(x, y, sum);
    }
  }
  return kQvslOk;
}

}  // namespace

QvslResult qenvslr_MeanFilter_8u(void* hMemMgr, const uint8_t* src, int32_t line, int32_t width,
                                 int32_t height, uint8_t* dst, int32_t r) {
  const int64_t area = (2 * int64_t{r} + 1) * (2 * int64_t{r} + 1);
  // For r = 1 the area is 9 and the reciprocal 116508. A window full of 255 sums to 2295, which
  // gives 255 by the exact division of the first row but 254 by the reciprocal.
  const int64_t reciprocal = (int64_t{1} << 20) / area;
  const int64_t paddedLine = (int64_t{width} + 2 * int64_t{r} + 3) & ~int64_t{3};
  QVSL_REQUIRE_AS(paddedLine * (int64_t{height} + 2 * int64_t{r}) > 0,
                  "(imgLineLrg*(height+2*nr)) > 0");
  // The output rows are written after the sums of the rows they need were taken from the copy.
  return boxSums<uint8_t>(
      hMemMgr, src, line, width, height, r, [&](int64_t x, int64_t y, int64_t sum) {
        dst[y * line + x] = static_cast<uint8_t>(y == 0 ? sum / area : (sum * reciprocal) >> 20);
      });
}

QvslResult MeanFilter_32I(void* hMemMgr, const int32_t* src, int32_t width, int32_t height,
                          int32_t* dst, int32_t r) {
  const int64_t area = (2 * int64_t{r} + 1) * (2 * int64_t{r} + 1);
  QVSL_REQUIRE_AS((int64_t{width} + 2 * int64_t{r}) * (int64_t{height} + 2 * int64_t{r}) > 0,
                  "(wid_lrg*hei_lrg) > 0");
  return boxSums<int32_t>(
      hMemMgr, src, width, width, height, r, [&](int64_t x, int64_t y, int64_t sum) {
        // The sum is cut to 32 bits before the division, so a sum beyond that range wraps and the
        // mean is taken of the wrapped value.
        dst[y * width + x] =
            static_cast<int32_t>(static_cast<int32_t>(sum) / static_cast<int32_t>(area));
      });
}

namespace {

// The guided filters compute in 32-bit integers as the hardware does: products and sums wrap.
int32_t wrapMul(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// II = I x I and IP = I x p over one row.
void productsRow(const uint8_t* I, const uint8_t* p, int32_t w, int32_t* II, int32_t* IP) {
  // Pixels are widened to 32 bits before the multiplication, since a product can reach 255 x 255 =
  // 65025.
  forEachVector<int32_t>(w, [&](auto d, int x) {
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const auto i = hn::PromoteTo(d, hn::LoadU(d8, I + x));
    hn::StoreU(hn::Mul(i, i), d, II + x);
    hn::StoreU(hn::Mul(i, hn::PromoteTo(d, hn::LoadU(d8, p + x))), d, IP + x);
  });
}

// The slope a (Q8) and offset b of one row from the means of I, p, I x I and I x p. A window whose
// variance is not above -eps gives an infinite or undefined slope: it is held to the i32 range,
// and an undefined one is 0, the same on every processor.
void coefficientsRow(const uint8_t* meanI, const uint8_t* meanP, const int32_t* II,
                     const int32_t* IP, int32_t w, float eps, int32_t* A, int32_t* B) {
  forEachVector<int32_t>(w, [&](auto d, int x) {
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const hn::Rebind<float, decltype(d)> df;
    const auto mi = hn::PromoteTo(d, hn::LoadU(d8, meanI + x));
    const auto mp = hn::PromoteTo(d, hn::LoadU(d8, meanP + x));
    const auto var = hn::Sub(hn::LoadU(d, II + x), hn::Mul(mi, mi));
    const auto cov = hn::ShiftLeft<8>(hn::Sub(hn::LoadU(d, IP + x), hn::Mul(mi, mp)));
    auto slope = hn::Div(hn::ConvertTo(df, cov), hn::Add(hn::ConvertTo(df, var), hn::Set(df, eps)));
    // NaN, the result of 0 / 0, is the one value that differs from itself, so this comparison
    // replaces it by 0 before the conversion to integer.
    slope = hn::IfThenElseZero(hn::Eq(slope, slope), slope);
    const auto a = hn::ConvertTo(d, slope);
    hn::StoreU(a, d, A + x);
    hn::StoreU(hn::Sub(mp, hn::ShiftRight<8>(hn::Mul(mi, a))), d, B + x);
  });
}

// The slope (Q8) and offset planes of the guided filter on planes of w x h.
QvslResult coefficients(void* hMemMgr, const uint8_t* I, const uint8_t* p, int64_t line, int32_t w,
                        int32_t h, int32_t r, float eps, int32_t* A, int32_t* B) {
  const size_t n = size_t(w) * h;
  ManagedArray<uint8_t> meanI(hMemMgr, size_t(line) * h), meanP(hMemMgr, size_t(line) * h);
  ManagedArray<int32_t> II(hMemMgr, n), IP(hMemMgr, n);
  if (!meanI || !meanP || !II || !IP) return kQvslNoMemory;
  for (int32_t y = 0; y < h; ++y)
    productsRow(I + y * line, p + y * line, w, II.data() + size_t(y) * w,
                IP.data() + size_t(y) * w);
  ZEPHYL_TRY(qenvslr_MeanFilter_8u(hMemMgr, I, static_cast<int32_t>(line), w, h, meanI.data(), r));
  ZEPHYL_TRY(qenvslr_MeanFilter_8u(hMemMgr, p, static_cast<int32_t>(line), w, h, meanP.data(), r));
  // The products are averaged in place. From here on II and IP hold means, which is what
  // coefficientsRow expects, so the raw products must be complete before this point.
  ZEPHYL_TRY(MeanFilter_32I(hMemMgr, II.data(), w, h, II.data(), r));
  ZEPHYL_TRY(MeanFilter_32I(hMemMgr, IP.data(), w, h, IP.data(), r));
  for (int32_t y = 0; y < h; ++y) {
    const size_t row = size_t(y) * w;
    coefficientsRow(meanI.data() + y * line, meanP.data() + y * line, II.data() + row,
                    IP.data() + row, w, eps, A + row, B + row);
  }
  // A pixel lies in the windows of its neighbours as well, so slope and offset are averaged over
  // the same window before they are applied.
  ZEPHYL_TRY(MeanFilter_32I(hMemMgr, A, w, h, A, r));
  return MeanFilter_32I(hMemMgr, B, w, h, B, r);
}

// Applies one slope and offset to a guide pixel: i = 120, a = 128 and b = 30 give (120 x 128 >> 8)
// + 30 = 90. The clamp is needed because the line can leave the byte range at strong edges.
uint8_t combine(int32_t i, int32_t a, int32_t b) {
  return static_cast<uint8_t>(std::clamp(wrapAdd(b, wrapMul(i, a) >> 8), 0, 255));
}

}  // namespace

QvslResult qenvslr_GuidFilter_1C(void* hMemMgr, const uint8_t* I, const uint8_t* p, uint8_t* q,
                                 int64_t line, int64_t width, int64_t height, int32_t r,
                                 float eps) {
  if (eps <= 0) return kQvslBadParam;
  QVSL_REQUIRE_AS(line * height > 0, "(imgLine*dwHeight) > 0");
  QVSL_REQUIRE_AS(width * height > 0, "(dwWidth*dwHeight) > 0");
  const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  ManagedArray<int32_t> A(hMemMgr, size_t(w) * h), B(hMemMgr, size_t(w) * h);
  if (!A || !B) return kQvslNoMemory;
  ZEPHYL_TRY(coefficients(hMemMgr, I, p, line, w, h, r, eps, A.data(), B.data()));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      q[y * line + x] = combine(I[y * line + x], A[i], B[i]);
    }
  }
  return kQvslOk;
}

QvslResult qenvslr_FastGuidedFilter_1C(void* hMemMgr, const QvslImage* I, const QvslImage* p,
                                       QvslImage* q, int32_t r, int32_t s, float eps) {
  if (I == nullptr || p == nullptr || q == nullptr) return kQvslBadParam;
  if (I->fmtImg != FORMAT_GRAY || p->fmtImg != FORMAT_GRAY || q->fmtImg != FORMAT_GRAY)
    return kQvslBadFormat;
  // The three planes are read and written over the guide's size, and the grid step divides it.
  if (p->dwWidth != I->dwWidth || p->dwHeight != I->dwHeight || q->dwWidth != I->dwWidth ||
      q->dwHeight != I->dwHeight || s < 1)
    return kQvslBadParam;
  const int32_t w = static_cast<int32_t>(I->dwWidth), h = static_cast<int32_t>(I->dwHeight);
  // Both sizes round down, so an s above the width or height gives 0. The checks below test for
  // that ahead of the divisions by ws and hs.
  const int32_t ws = w / s, hs = h / s;
  const int64_t lineSmall = qenvslr_JMemLength(ws);
  QVSL_REQUIRE_AS(lineSmall * hs > 0, "(lLineSmall*dwHeightSmall) > 0");
  QVSL_REQUIRE_AS(int64_t{ws} * hs > 0, "(dwWidthSmall*dwHeightSmall) > 0");
  ManagedArray<uint8_t> Is(hMemMgr, size_t(lineSmall) * hs), ps(hMemMgr, size_t(lineSmall) * hs);
  ManagedArray<int32_t> A(hMemMgr, size_t(ws) * hs), B(hMemMgr, size_t(ws) * hs);
  if (!Is || !ps || !A || !B) return kQvslNoMemory;
  // Grid points are single pixels, not block averages. The step comes from the rounded grid size:
  // w = 10 and s = 4 give ws = 2 and sx = 5, so columns 0 and 5 are sampled.
  const int32_t sx = w / ws, sy = h / hs;
  const uint32_t il = I->pixelArray.chunky.dwImgLine, pl = p->pixelArray.chunky.dwImgLine;
  for (int32_t y = 0; y < hs; ++y) {
    for (int32_t x = 0; x < ws; ++x) {
      Is[y * lineSmall + x] = I->pixelArray.chunky.pPixel[int64_t{y} * sy * il + x * sx];
      ps[y * lineSmall + x] = p->pixelArray.chunky.pPixel[int64_t{y} * sy * pl + x * sx];
    }
  }
  // The radius shrinks with the grid: r = 8 and s = 4 reach 2 grid points each way. An r below s
  // becomes 0; with a positive eps the slope is then 0 and the offset is the sampled p itself.
  ZEPHYL_TRY(coefficients(hMemMgr, Is.data(), ps.data(), lineSmall, ws, hs, r / s, eps, A.data(),
                          B.data()));
  // These Q8 ratios round down, which keeps the lookup inside the grid: w = 10 and ws = 2 give kx
  // = 51, and column 9 maps to 459 >> 8 = 1. Only the coefficients are coarse; the guide is read
  // at full size.
  const int64_t ky = (int64_t{hs} << 8) / h, kx = (int64_t{ws} << 8) / w;
  const uint32_t ql = q->pixelArray.chunky.dwImgLine;
  for (int32_t y = 0; y < h; ++y) {
    const int64_t row = (y * ky) >> 8;
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = size_t(row) * ws + ((x * kx) >> 8);
      q->pixelArray.chunky.pPixel[int64_t{y} * ql + x] =
          combine(I->pixelArray.chunky.pPixel[int64_t{y} * il + x], A[i], B[i]);
    }
  }
  return kQvslOk;
}

}  // namespace zephyl
