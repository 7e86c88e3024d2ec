// A guided filter whose guide has three channels: per pixel the input is fitted as a linear
// function of the guide's channels over a square window, and the fits are averaged.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "burstmerge/tone_mapping.h"
#include "imgcore/ovra_image.h"

namespace zephyl {
namespace {

// The three channels of a guide pixel; false for a format without them.
bool guideChannels(const OvraImage& g, int x, int y, int c[3]) {
  const uint32_t f = g.u32PixelArrayFormat;
  // One chroma pair serves a 2 x 2 block in both formats, so y is halved and x rounded down to
  // even: pixel (5, 3) reads bytes 4 and 5 of chroma row 1. The two formats store the pair in
  // opposite orders, and the swap below brings c[1] and c[2] out in one order for both.
  if (f == OVRA_PAF_YUV420_LP || f == OVRA_PAF_YUV420_VUVU) {
    const uint8_t* chroma = planeRow<const uint8_t>(g, 1, y >> 1) + (x & ~1);
    c[0] = planeRow<const uint8_t>(g, 0, y)[x];
    c[1] = f == OVRA_PAF_YUV420_LP ? chroma[0] : chroma[1];
    c[2] = f == OVRA_PAF_YUV420_LP ? chroma[1] : chroma[0];
    return true;
  }
  if (f == OVRA_PAF_YUV444PLANAR) {
    for (int k = 0; k < 3; ++k) c[k] = planeRow<const uint8_t>(g, k, y)[x];
    return true;
  }
  if (f < 0x500) {
    const uint8_t* p = planeRow<const uint8_t>(g, 0, y) + 3 * x;
    for (int k = 0; k < 3; ++k) c[k] = p[k];
    return true;
  }
  // c has not been written at this point, so a caller must test the result or fill c beforehand.
  return false;
}

// Window sums over a plane of values with repeated edges, from an integral image in 64 bits (the
// sums of squares outgrow 32 bits from a radius of 91).
class BoxSums {
 public:
  // The table has one row and one column more than the plane. Row 0 and column 0 stay zero, so
  // rect can subtract what lies above and to the left without testing for the border.
  BoxSums(int w, int h) : w_(w), h_(h), table_(static_cast<size_t>(w + 1) * (h + 1), 0) {}
  // Takes w x h samples, row after row. Each entry is the one above it plus the running sum of its
  // own row, so it covers the whole rectangle from the top left corner.
  void build(const std::vector<int64_t>& values) {
    for (int y = 0; y < h_; ++y) {
      int64_t running = 0;
      for (int x = 0; x < w_; ++x) {
        running += values[static_cast<size_t>(y) * w_ + x];
        at(y + 1, x + 1) = at(y, x + 1) + running;
      }
    }
  }
  // The sum over the window of radius r at (x, y), each sample outside taking the nearest edge
  // sample's value.
  int64_t window(int x, int y, int r, const std::vector<int64_t>& values) const {
    // The centre must lie inside the plane. With w_ = 5, x = 1 and r = 2 the columns run from -1
    // to 3: 0 to 3 come from the table, and left = 1 counts column 0 once more. The corners are
    // read from `values`, so it must be the plane last given to build.
    const int x0 = x - r, x1 = x + r, y0 = y - r, y1 = y + r;
    const int cx0 = std::max(x0, 0), cx1 = std::min(x1, w_ - 1);
    const int cy0 = std::max(y0, 0), cy1 = std::min(y1, h_ - 1);
    int64_t s = rect(cx0, cy0, cx1, cy1);
    // The edges repeated: whole strips of the outermost rows and columns, and the corners.
    const int left = cx0 - x0, right = x1 - cx1, top = cy0 - y0, bottom = y1 - cy1;
    if (left) s += left * rect(0, cy0, 0, cy1);
    if (right) s += right * rect(w_ - 1, cy0, w_ - 1, cy1);
    if (top) s += top * rect(cx0, 0, cx1, 0);
    if (bottom) s += bottom * rect(cx0, h_ - 1, cx1, h_ - 1);
    const auto v = [&](int xx, int yy) { return values[static_cast<size_t>(yy) * w_ + xx]; };
    // A corner sample stands for left * top positions that lie outside on both axes, which the
    // strips above do not cover.
    if (left && top) s += int64_t{left} * top * v(0, 0);
    if (right && top) s += int64_t{right} * top * v(w_ - 1, 0);
    if (left && bottom) s += int64_t{left} * bottom * v(0, h_ - 1);
    if (right && bottom) s += int64_t{right} * bottom * v(w_ - 1, h_ - 1);
    return s;
  }

 private:
  int64_t& at(int y, int x) { return table_[static_cast<size_t>(y) * (w_ + 1) + x]; }
  int64_t get(int y, int x) const { return table_[static_cast<size_t>(y) * (w_ + 1) + x]; }
  int64_t rect(int x0, int y0, int x1, int y1) const {
    // Both ends are inclusive, hence the + 1 on the far side.
    return get(y1 + 1, x1 + 1) - get(y0, x1 + 1) - get(y1 + 1, x0) + get(y0, x0);
  }
  int w_, h_;
  std::vector<int64_t> table_;
};

int32_t saturate(double v) {
  // The negated test sends NaN here too. Both limits are checked before the cast because
  // converting a double outside the range of int32_t is undefined; within it the cast drops the
  // fraction.
  if (!(v > std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

}  // namespace

void HelvarGuideRowFetch(const OvraImage* guide, int r, int left, int W, int y, uint8_t* out0,
                         uint8_t* out1, uint8_t* out2) {
  // Indices run from -r to W + r - 1, so each out pointer must stand r entries into a buffer of W
  // + 2 * r. Columns are clamped to the guide but y is not, so the caller must pass an existing
  // row.
  const int last = guide->i32Width - 1;
  for (int x = -r; x < W + r; ++x) {
    int c[3] = {};  // a format without three channels gives zeros
    guideChannels(*guide, std::clamp(left + x, 0, last), y, c);
    out0[x] = static_cast<uint8_t>(c[0]);
    out1[x] = static_cast<uint8_t>(c[1]);
    out2[x] = static_cast<uint8_t>(c[2]);
  }
}

// The region must lie within the guide and the output, since pass 2 reads the guide there
// unclamped. Everything is allocated and computed before the first write to the output, so running
// out of memory leaves it unchanged, and it may share its plane with the input or the guide.
Status HelvarColorGuidedFilter(void* /*memory*/, const OvraImage* guide, const OvraImage* input,
                               int r, const OvraRect* region, OvraImage* output, double eps) {
  const int width = guide->i32Width;
  const int height = guide->i32Height;
  const OvraRect g = region ? *region : OvraRect{0, 0, width, height};
  const int W = g.right - g.left;
  const int H = g.bottom - g.top;
  if (H < 1 || W < 1 || r < 0) return kOk;
  int probe[3];
  // One probe settles the format for the whole guide, which lets the later calls ignore the
  // result.
  if (!guideChannels(*guide, 0, 0, probe)) return kUnsupported;
  // Pass 1 reads the image around the region, repeating the image's edges.
  const int ew = W + 2 * r;
  const int eh = H + 2 * r;
  const int64_t n = int64_t{2 * r + 1} * (2 * r + 1);
  const double f = 1.0 / static_cast<double>(n);
  // The fraction is dropped, so an eps below 1 adds nothing. The unit is squared 8-bit levels, as
  // for the variances it is added to.
  const double regularise = std::trunc(eps);
  try {
    std::array<std::vector<int64_t>, 13> planes;
    // The planes are the three guide channels, the input, the six distinct products of two
    // channels, and the three products of a channel with the input. The indices of S below follow
    // this order. Planes and tables together take about 208 bytes per extended pixel.
    for (auto& p : planes) p.resize(static_cast<size_t>(ew) * eh);
    std::array<std::vector<uint8_t>, 3> rows;
    for (auto& row : rows) row.resize(ew);
    for (int y = 0; y < eh; ++y) {
      // Around an inner region the real neighbours are read: with r = 2 and g.top = 10, row 0 is
      // image row 8. With g.top = 0 it would be row -2 and is clamped to 0.
      const int iy = std::clamp(g.top + y - r, 0, height - 1);
      HelvarGuideRowFetch(guide, r, g.left, W, iy, rows[0].data() + r, rows[1].data() + r,
                          rows[2].data() + r);
      for (int x = 0; x < ew; ++x) {
        const int ix = std::clamp(g.left + x - r, 0, width - 1);
        const int c[3] = {rows[0][x], rows[1][x], rows[2][x]};
        const int p = planeRow<const uint8_t>(*input, 0, iy)[ix];
        const size_t i = static_cast<size_t>(y) * ew + x;
        const int64_t values[13] = {c[0],        c[1],        c[2],        p,           c[0] * c[0],
                                    c[0] * c[1], c[0] * c[2], c[1] * c[1], c[1] * c[2], c[2] * c[2],
                                    c[0] * p,    c[1] * p,    c[2] * p};
        for (int k = 0; k < 13; ++k) planes[k][i] = values[k];
      }
    }
    // Window sums of the extended plane are plain rectangle sums: its margin supplies the window.
    std::array<BoxSums, 13> sums = {
        BoxSums(ew, eh), BoxSums(ew, eh), BoxSums(ew, eh), BoxSums(ew, eh), BoxSums(ew, eh),
        BoxSums(ew, eh), BoxSums(ew, eh), BoxSums(ew, eh), BoxSums(ew, eh), BoxSums(ew, eh),
        BoxSums(ew, eh), BoxSums(ew, eh), BoxSums(ew, eh)};
    for (int k = 0; k < 13; ++k) sums[k].build(planes[k]);
    std::array<std::vector<int64_t>, 4> coefficients;
    for (auto& c : coefficients) c.resize(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        int64_t S[13];
        for (int k = 0; k < 13; ++k) S[k] = sums[k].window(x + r, y + r, r, planes[k]);
        const size_t i = static_cast<size_t>(y) * W + x;
        const int64_t sp = S[3];
        // A window of nothing but 0 or nothing but 255 needs no fit. The offset alone carries the
        // value: 255 becomes 16 * 255 = 4080, which pass 2 turns back into exactly 255.
        if (sp < 1 || sp >= 255 * n) {
          coefficients[0][i] = coefficients[1][i] = coefficients[2][i] = 0;
          coefficients[3][i] = 16 * sp / n;
          continue;
        }
        // Means first, then covariances as the mean of the product less the product of the means.
        // The regularisation goes on the diagonal alone, which pulls the slopes towards zero.
        const double m0 = S[0] * f, m1 = S[1] * f, m2 = S[2] * f, mp = sp * f;
        const double s00 = S[4] * f - m0 * m0 + regularise, s01 = S[5] * f - m0 * m1,
                     s02 = S[6] * f - m0 * m2, s11 = S[7] * f - m1 * m1 + regularise,
                     s12 = S[8] * f - m1 * m2, s22 = S[9] * f - m2 * m2 + regularise;
        const double c0 = S[10] * f - m0 * mp, c1 = S[11] * f - m1 * mp, c2 = S[12] * f - m2 * mp;
        // Cofactors of the symmetric 3 x 3 covariance matrix. Divided by the determinant they form
        // its inverse, so six of them are enough.
        const double C00 = s11 * s22 - s12 * s12, C01 = s12 * s02 - s01 * s22,
                     C02 = s01 * s12 - s11 * s02, C11 = s00 * s22 - s02 * s02,
                     C12 = s01 * s02 - s00 * s12, C22 = s00 * s11 - s01 * s01;
        const double det = s00 * C00 + s01 * C01 + s02 * C02;
        const double scale = std::abs(s00 * C00) + std::abs(s01 * C01) + std::abs(s02 * C02);
        // The determinant is judged against the size of its own terms, not a fixed limit. A flat
        // guide without regularisation gives 0 here, so all slopes are 0 and b is the plain window
        // mean.
        const double gdet = std::abs(det) > 1e-15 * scale ? 1 / det : 0;
        const double a0 = gdet * (C00 * c0 + C01 * c1 + C02 * c2);
        const double a1 = gdet * (C01 * c0 + C11 * c1 + C12 * c2);
        const double a2 = gdet * (C02 * c0 + C12 * c1 + C22 * c2);
        const double b = mp - (a0 * m0 + a1 * m1 + a2 * m2);
        // Slopes are kept in 1024ths and the offset in 16ths, fractions dropped: a slope of 0.5 is
        // stored as 512 and an offset of 10.3 as 164.
        coefficients[0][i] = saturate(a0 * 1024);
        coefficients[1][i] = saturate(a1 * 1024);
        coefficients[2][i] = saturate(a2 * 1024);
        coefficients[3][i] = saturate(b * 16);
      }
    }
    // Pass 2 repeats the coefficients at the region's edges.
    std::array<BoxSums, 4> means = {BoxSums(W, H), BoxSums(W, H), BoxSums(W, H), BoxSums(W, H)};
    // Coefficients exist for the region alone, so near its borders the result can differ from that
    // of filtering the whole image.
    for (int k = 0; k < 4; ++k) means[k].build(coefficients[k]);
    std::vector<uint8_t> result(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        int c[3];
        guideChannels(*guide, g.left + x, g.top + y, c);
        int64_t q = 0;
        for (int k = 0; k < 3; ++k) q += means[k].window(x, y, r, coefficients[k]) / n * c[k];
        // The factor 64 lifts the offset from 16ths to the 1024ths of the slope terms, so that one
        // shift by 10 serves the whole sum.
        q += means[3].window(x, y, r, coefficients[3]) / n * 64;
        result[static_cast<size_t>(y) * W + x] =
            static_cast<uint8_t>(std::clamp<int64_t>(q >> 10, 0, 255));
      }
    }
    for (int y = 0; y < H; ++y) {
      std::copy_n(result.data() + static_cast<size_t>(y) * W, W,
                  planeRow<uint8_t>(*output, 0, g.top + y) + g.left);
    }
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return kOk;
}

}  // namespace zephyl
