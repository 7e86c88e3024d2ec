// A conversion is two layouts and a rule of arithmetic over one of three loops. With strides and
// offsets known at compile time, the compiler turns the layout changes into interleaving vector
// code; between RGB and YUV, where one chroma pair serves two pixels, the loops also have vectors
// of eight pairs written out, which give the same bytes as the pair loops.
#include "imgcore/color_kernels.h"

#include <algorithm>

#include "imgcore/numeric.h"
#include "imgcore/simd.h"

namespace zephyl {
namespace {

// Layouts.

struct RgbLayout {
  uint32_t format;
  int bytes;
  int r, g, b;  // offsets in a pixel; alpha, if any, is last
};

// Where one component's samples lie. Luma steps by pixel, chroma by horizontal pair of pixels.
struct Samples {
  // Sample i is at offset + i * step. In YUYV, luma lies at bytes 0, 2, 4 and so on, u at 1, 5, 9
  // and v at 3, 7, 11.
  int plane, offset, step;
};

struct YuvLayout {
  uint32_t format;
  Samples y, u, v;
  int chromaShiftY;  // 1 when two rows share one of chroma

  // 0 for packed layouts, so loops over planes 1 to lastPlane() skip them.
  constexpr int lastPlane() const { return std::max(u.plane, v.plane); }
  constexpr bool packed() const { return u.plane == 0; }
  constexpr bool planar() const { return u.plane != v.plane; }
};

constexpr RgbLayout kBGR = {OVRA_PAF_BGR, 3, 2, 1, 0};
constexpr RgbLayout kRGB = {OVRA_PAF_RGB, 3, 0, 1, 2};
constexpr RgbLayout kBGRA = {OVRA_PAF_BGRA, 4, 2, 1, 0};
constexpr RgbLayout kRGBA = {OVRA_PAF_RGBA, 4, 0, 1, 2};
constexpr YuvLayout kYUYV = {OVRA_PAF_YUYV, {0, 0, 2}, {0, 1, 4}, {0, 3, 4}, 0};
constexpr YuvLayout kUYVY = {OVRA_PAF_UYVY, {0, 1, 2}, {0, 0, 4}, {0, 2, 4}, 0};
constexpr YuvLayout kYUV420P = {OVRA_PAF_YUV420PLANAR, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}, 1};
// Chroma is stepped per pixel here and in kYUV444P, so a step of 2 takes the left pixel's sample
// for the whole pair.
constexpr YuvLayout kYUV440P = {OVRA_PAF_YUV440PLANAR, {0, 0, 1}, {1, 0, 2}, {2, 0, 2}, 1};
constexpr YuvLayout kYUV422P = {OVRA_PAF_YUV422PLANAR, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}, 0};
constexpr YuvLayout kYUV444P = {OVRA_PAF_YUV444PLANAR, {0, 0, 1}, {1, 0, 2}, {2, 0, 2}, 0};
constexpr YuvLayout kYUV420LP = {OVRA_PAF_YUV420_LP, {0, 0, 1}, {1, 0, 2}, {1, 1, 2}, 1};
constexpr YuvLayout kYUV420VUVU = {OVRA_PAF_YUV420_VUVU, {0, 0, 1}, {1, 1, 2}, {1, 0, 2}, 1};
constexpr YuvLayout kYUV422LP = {OVRA_PAF_YUV422_LP, {0, 0, 1}, {1, 0, 2}, {1, 1, 2}, 0};

template <YuvLayout Layout>
class YuvRow {
 public:
  // Both rows are counted in luma rows; the chroma row is halved here when the layout shares it,
  // so 5 becomes 2. Passing them apart lets a caller join a luma row with another row's chroma. A
  // packed layout ignores chromaRow.
  YuvRow(const OvraImage& image, int lumaRow, int chromaRow) {
    planes_[0] = planeRow(image, 0, lumaRow);
    for (int plane = 1; plane <= Layout.lastPlane(); ++plane) {
      planes_[plane] = planeRow(image, plane, chromaRow >> Layout.chromaShiftY);
    }
  }
  uint8_t& y(int x) const { return at(Layout.y, x); }
  uint8_t& u(int pair) const { return at(Layout.u, pair); }
  uint8_t& v(int pair) const { return at(Layout.v, pair); }
  uint8_t* plane(int index) const { return planes_[index]; }

 private:
  uint8_t& at(Samples samples, int i) const {
    return planes_[samples.plane][samples.offset + i * samples.step];
  }
  uint8_t* planes_[3] = {};
};

// Arithmetic from YUV, with u and v centred on 0. The integers are JFIF's factors in 32nds.

struct Rgb {
  // Not yet clamped when it comes from toRgb, which may give values below 0 or above 255; the
  // caller saturates.
  int r, g, b;
};

// Eight pairs of pixels in 16-bit lanes, which hold every term of the fixed-point rules.
constexpr hn::Full128<int16_t> kPairWords;
using PairWords = hn::Vec<decltype(kPairWords)>;

template <typename T>
struct RgbOf {
  T r, g, b;
};

PairWords times(int factor, PairWords value) { return hn::Mul(hn::Set(kPairWords, factor), value); }

// Adds half of 32 to the whole sum and shifts once, so each channel is rounded once. For y = 100
// and v = 2, red is (3216 + 90) >> 5 = 103, where TruncatedQ5 gives 102.
struct RoundedQ5 {
  static constexpr bool kVector = true;
  static Rgb toRgb(int y, int u, int v) {
    const int luma = 32 * y + 16;
    return {(luma + 45 * v) >> 5, (luma - 11 * u - 23 * v) >> 5, (luma + 57 * u) >> 5};
  }
  static RgbOf<PairWords> toRgb(PairWords y, PairWords u, PairWords v) {
    // The largest sum is blue's, 8176 + 57 * 127 = 15415, well inside a signed 16-bit lane.
    const PairWords luma = hn::Add(hn::ShiftLeft<5>(y), hn::Set(kPairWords, 16));
    return {hn::ShiftRight<5>(hn::Add(luma, times(45, v))),
            hn::ShiftRight<5>(hn::Sub(luma, hn::Add(times(11, u), times(23, v)))),
            hn::ShiftRight<5>(hn::Add(luma, times(57, u)))};
  }
};

// Shifts each chroma term by itself before it meets the luma. The shift rounds towards minus
// infinity, so v = -1 gives -45 >> 5 = -2 in red.
struct TruncatedQ5 {
  static constexpr bool kVector = true;
  static Rgb toRgb(int y, int u, int v) {
    return {y + (45 * v >> 5), y - (23 * v >> 5) - (11 * u >> 5), y + (57 * u >> 5)};
  }
  static RgbOf<PairWords> toRgb(PairWords y, PairWords u, PairWords v) {
    // The two green terms are shifted before they are added: for u = v = 1 both become 0, while 34
    // >> 5 would be 1.
    const PairWords green =
        hn::Add(hn::ShiftRight<5>(times(23, v)), hn::ShiftRight<5>(times(11, u)));
    return {hn::Add(y, hn::ShiftRight<5>(times(45, v))), hn::Sub(y, green),
            hn::Add(y, hn::ShiftRight<5>(times(57, u)))};
  }
};

// formula(a, b, c) of three single-precision vectors, four lanes at a time, truncated to integers.
template <typename Formula>
PairWords inSinglePrecision(const Formula& formula, PairWords a, PairWords b, PairWords c) {
  constexpr hn::Full64<int16_t> kHalf;
  constexpr hn::Full128<int32_t> kWords;
  constexpr hn::Full128<float> kReals;
  // `pick` takes the low or the high four lanes, which are widened to 32 bits and then made
  // floats, since eight floats need two vectors.
  const auto half = [&](auto pick) {
    const auto real = [&](PairWords x) {
      return hn::ConvertTo(kReals, hn::PromoteTo(kWords, pick(x)));
    };
    // ConvertTo truncates towards zero, as the scalar static_cast does; DemoteTo then narrows to
    // 16 bits.
    return hn::DemoteTo(kHalf, hn::ConvertTo(kWords, formula(real(a), real(b), real(c))));
  };
  return hn::Combine(kPairWords, half([&](PairWords x) { return hn::UpperHalf(kHalf, x); }),
                     half([&](PairWords x) { return hn::LowerHalf(kHalf, x); }));
}

hn::Vec<hn::Full128<float>> times(float factor, hn::Vec<hn::Full128<float>> value) {
  return hn::Mul(hn::Set(hn::Full128<float>(), factor), value);
}

struct FloatRgb {
  static constexpr bool kVector = true;
  // Truncates towards zero, unlike the shifts: y = 0 and v = -1 give red -1.402, hence -1. The
  // brackets in green fix the order of the float additions, which the vector form has to follow to
  // yield the same bytes.
  static Rgb toRgb(float y, float u, float v) {
    return {static_cast<int>(y + 1.402f * v), static_cast<int>(y + (-0.714f * v - 0.344f * u)),
            static_cast<int>(y + 1.772f * u)};
  }
  // The same operations in the same order, four pairs at a time.
  static RgbOf<PairWords> toRgb(PairWords y, PairWords u, PairWords v) {
    return {
        inSinglePrecision(
            [](auto luma, auto, auto red) { return hn::Add(luma, times(1.402f, red)); }, y, u, v),
        inSinglePrecision(
            [](auto luma, auto blue, auto red) {
              return hn::Add(luma, hn::Sub(times(-0.714f, red), times(0.344f, blue)));
            },
            y, u, v),
        inSinglePrecision(
            [](auto luma, auto blue, auto) { return hn::Add(luma, times(1.772f, blue)); }, y, u,
            v)};
  }
};

// Arithmetic to YUV; u and v come centred on 0. Tail is the rule after a row's last full eight.

template <int UFactor, int UShift, int VFactor, int VShift>
struct FixedYuv {
  using Tail = FixedYuv;
  static constexpr bool kVector = true;
  // The weights add up to 64, so a grey pixel keeps its value: 255 * 64 >> 6 = 255.
  static int y(Rgb p) { return (19 * p.r + 38 * p.g + 7 * p.b) >> 6; }
  // The scaled distance of blue from the luma. With a factor of 9 and a shift of 4, pure blue has
  // luma 1785 >> 6 = 27 and u = 228 * 9 >> 4 = 128; kChromaZero makes that 256, so callers have to
  // saturate.
  static int u(Rgb p) { return (p.b - y(p)) * UFactor >> UShift; }
  static int v(Rgb p) { return (p.r - y(p)) * VFactor >> VShift; }

  // The same in 16-bit lanes, in which 64 times any luma and 91 times any difference fit.
  static PairWords y(PairWords r, PairWords g, PairWords b) {
    return hn::ShiftRight<6>(hn::Add(hn::Add(times(19, r), times(38, g)), times(7, b)));
  }
  // Takes the luma that the caller already has, where the scalar form works it out again.
  static PairWords u(PairWords, PairWords, PairWords b, PairWords luma) {
    return hn::ShiftRight<UShift>(times(UFactor, hn::Sub(b, luma)));
  }
  static PairWords v(PairWords r, PairWords, PairWords, PairWords luma) {
    return hn::ShiftRight<VShift>(times(VFactor, hn::Sub(r, luma)));
  }
};
using IntegerYuv = FixedYuv<9, 4, 91, 7>;
using HalvedYuv = FixedYuv<1, 1, 7, 3>;
using CoarseYuv = FixedYuv<9, 4, 23, 5>;

// As a rule, the float form codes the columns up to a row's last full eight, and the double form
// the rest, through Tail. The two can truncate to different integers, so moving that boundary can
// change output bytes.
template <typename Real>
struct RealYuv {
  using Tail = RealYuv<double>;
  static constexpr bool kVector = std::is_same_v<Real, float>;
  static Real mix(Rgb p, Real r, Real g, Real b) { return r * p.r + g * p.g + b * p.b; }
  // The cast to float matters in the double form: a sum such as 254.9999999999 rounds to 255
  // before it is truncated. The chroma has no such step.
  static int y(Rgb p) { return static_cast<int>(static_cast<float>(mix(p, 0.299, 0.587, 0.114))); }
  // Truncates towards zero before kChromaZero is added: the pixel (3, 0, 0) gives -0.5061, hence 0
  // and a stored 128, not 127.
  static int u(Rgb p) { return static_cast<int>(mix(p, -0.1687, -0.3313, 0.5)); }
  static int v(Rgb p) { return static_cast<int>(mix(p, 0.5, -0.4187, -0.0813)); }

  // The same sums in single precision; the luma is not needed for the chroma.
  static PairWords mix(PairWords r, PairWords g, PairWords b, float rf, float gf, float bf) {
    return inSinglePrecision(
        [=](auto red, auto green, auto blue) {
          // Adds red and green first and blue last, as the scalar mix does, because float sums
          // depend on the order.
          return hn::Add(hn::Add(times(rf, red), times(gf, green)), times(bf, blue));
        },
        r, g, b);
  }
  static PairWords y(PairWords r, PairWords g, PairWords b) {
    return mix(r, g, b, 0.299f, 0.587f, 0.114f);
  }
  static PairWords u(PairWords r, PairWords g, PairWords b, PairWords) {
    return mix(r, g, b, -0.1687f, -0.3313f, 0.5f);
  }
  static PairWords v(PairWords r, PairWords g, PairWords b, PairWords) {
    return mix(r, g, b, 0.5f, -0.4187f, -0.0813f);
  }
};
using FloatYuv = RealYuv<float>;

// Between YUV layouts: the rows that are converted together, all with the first one's chroma.

struct ByRow {
  static constexpr int kRows = 1;
};
struct ByRowPair {
  static constexpr int kRows = 2;
};

// Loops.

constexpr int kChromaZero = 128;
constexpr int kOpaque = 255;

// A layout with full-height chroma writes it on every row, one with shared chroma on the first row
// of each complete pair. In an image 5 rows high, rows 0 and 2 qualify and row 4 does not. Bands
// keep this right by starting on even rows.
template <YuvLayout Layout>
bool ownsChromaRow(const OvraImage& image, int y) {
  return Layout.chromaShiftY == 0 || (y % 2 == 0 && y + 1 < image.i32Height);
}

constexpr int kPairsPerVector = 8;
constexpr hn::Full64<uint8_t> kPairBytes;
constexpr hn::Full128<uint8_t> kPixelBytes;
using PixelBytes = hn::Vec<decltype(kPixelBytes)>;

// One sample of each of eight consecutive pairs, which lie `Pairs.step` bytes apart.
template <Samples Pairs>
PairWords loadPairs(const uint8_t* plane, int firstPair) {
  // Leaves the offset out, because a deinterleaving load has to start at the beginning of a group;
  // the offset picks the lane afterwards. Only step 1 adds it to the address.
  const uint8_t* at = plane + Pairs.step * firstPair;
  hn::Vec<decltype(kPairBytes)> lanes[4];
  if constexpr (Pairs.step == 1) {
    lanes[0] = hn::LoadU(kPairBytes, at + Pairs.offset);
  } else if constexpr (Pairs.step == 2) {
    hn::LoadInterleaved2(kPairBytes, at, lanes[0], lanes[1]);
  } else {
    static_assert(Pairs.step == 4);
    hn::LoadInterleaved4(kPairBytes, at, lanes[0], lanes[1], lanes[2], lanes[3]);
  }
  return hn::BitCast(kPairWords, hn::PromoteTo(hn::Full128<uint16_t>(),
                                               lanes[Pairs.step == 1 ? 0 : Pairs.offset]));
}

// The left and right pixels' values, saturated to bytes in pixel order.
PixelBytes pixelOrder(PairWords left, PairWords right) {
  // DemoteTo clamps signed words to 0..255, which matches saturateCast in the pair loop.
  const auto half = [](PairWords words) { return hn::DemoteTo(kPairBytes, words); };
  return hn::Combine(kPixelBytes, half(hn::InterleaveUpper(kPairWords, left, right)),
                     half(hn::InterleaveLower(left, right)));
}

// Pairs [firstPair, firstPair + 8) of one row, as the pair loop below converts them.
template <YuvLayout From, RgbLayout To, typename Rule>
void convertPairVector(const YuvRow<From>& in, uint8_t* out, int firstPair, int alpha) {
  // Seen by pairs, luma is two sets of samples at twice the step: in YUYV the left ones start at
  // byte 0 and the right ones at byte 2, both 4 apart.
  constexpr Samples kLeft = {From.y.plane, From.y.offset, 2 * From.y.step};
  constexpr Samples kRight = {From.y.plane, From.y.offset + From.y.step, 2 * From.y.step};
  const PairWords chroma = hn::Set(kPairWords, kChromaZero);
  const PairWords u = hn::Sub(loadPairs<From.u>(in.plane(From.u.plane), firstPair), chroma);
  const PairWords v = hn::Sub(loadPairs<From.v>(in.plane(From.v.plane), firstPair), chroma);
  const auto left = Rule::toRgb(loadPairs<kLeft>(in.plane(0), firstPair), u, v);
  const auto right = Rule::toRgb(loadPairs<kRight>(in.plane(0), firstPair), u, v);

  PixelBytes channels[4];
  channels[To.r] = pixelOrder(left.r, right.r);
  channels[To.g] = pixelOrder(left.g, right.g);
  channels[To.b] = pixelOrder(left.b, right.b);
  uint8_t* pixels = out + 2 * firstPair * To.bytes;
  if constexpr (To.bytes == 4) {
    channels[3] = hn::Set(kPixelBytes, static_cast<uint8_t>(alpha));
    hn::StoreInterleaved4(channels[0], channels[1], channels[2], channels[3], kPixelBytes, pixels);
  } else {
    hn::StoreInterleaved3(channels[0], channels[1], channels[2], kPixelBytes, pixels);
  }
}

// From YUV to RGB. Works in whole pairs of columns and, with shared chroma, whole pairs of rows:
// an odd last column, or such an odd last row, stays as it was in the destination.
template <YuvLayout From, RgbLayout To, typename Rule>
void convertPixels(const OvraImage& src, const OvraImage& dst, int alpha) {
  const int pairs = dst.i32Width / 2;
  const int height = alignDown(dst.i32Height, 1 << From.chromaShiftY);
  for (int y = 0; y < height; ++y) {
    const YuvRow<From> in(src, y, y);
    uint8_t* __restrict out = planeRow(dst, 0, y);
    int pair = 0;
    if constexpr (Rule::kVector) {
      // Runs only while eight whole pairs remain, and the pair loop takes the others. Of 21 pairs,
      // 16 go through vectors and 5 do not.
      for (; pair + kPairsPerVector <= pairs; pair += kPairsPerVector) {
        convertPairVector<From, To, Rule>(in, out, pair, alpha);
      }
    }
    for (; pair < pairs; ++pair) {
      const int u = in.u(pair) - kChromaZero;
      const int v = in.v(pair) - kChromaZero;
      for (int side = 0; side < 2; ++side) {
        const Rgb rgb = Rule::toRgb(in.y(2 * pair + side), u, v);
        uint8_t* pixel = out + (2 * pair + side) * To.bytes;
        pixel[To.r] = saturateCast<uint8_t>(rgb.r);
        pixel[To.g] = saturateCast<uint8_t>(rgb.g);
        pixel[To.b] = saturateCast<uint8_t>(rgb.b);
        if constexpr (To.bytes == 4) pixel[3] = static_cast<uint8_t>(alpha);
      }
    }
  }
}

// Luma of columns [begin, end), and the chroma of the pairs that start there, up to `pairs`.
template <RgbLayout From, YuvLayout To, typename Rule>
void encodeSpan(const uint8_t* __restrict in, YuvRow<To> out, int begin, int end, int pairs) {
  const auto pixel = [in](int x) {
    const uint8_t* p = in + x * From.bytes;
    return Rgb{p[From.r], p[From.g], p[From.b]};
  };
  for (int x = begin; x < end; ++x) out.y(x) = saturateCast<uint8_t>(Rule::y(pixel(x)));
  // Rounds up so that an odd last column can have a pair if `pairs` allows it: an end of 7 covers
  // 4 pairs, cut to 3 without padding.
  const int endPair = std::min((end + 1) / 2, pairs);
  // begin is even at every call, so consecutive spans neither skip nor repeat a pair.
  for (int pair = begin / 2; pair < endPair; ++pair) {
    // Chroma comes from the left pixel alone; nothing is averaged.
    const Rgb left = pixel(2 * pair);
    out.u(pair) = saturateCast<uint8_t>(Rule::u(left) + kChromaZero);
    out.v(pair) = saturateCast<uint8_t>(Rule::v(left) + kChromaZero);
  }
}

// Pixels [first, first + 16) of one row, as encodeSpan codes them, and their chroma when the row
// has a row of its own.
template <RgbLayout From, YuvLayout To, typename Rule>
void encodeVector(const uint8_t* in, const YuvRow<To>& out, int first, bool chroma) {
  PixelBytes bytes[4];
  const uint8_t* pixels = in + first * From.bytes;
  if constexpr (From.bytes == 4) {
    hn::LoadInterleaved4(kPixelBytes, pixels, bytes[0], bytes[1], bytes[2], bytes[3]);
  } else {
    hn::LoadInterleaved3(kPixelBytes, pixels, bytes[0], bytes[1], bytes[2]);
  }
  // The left and right pixels of the eight pairs, as the low and high bytes of 16-bit lanes.
  constexpr hn::Full128<uint16_t> kPairUnsigned;
  const auto left = [&](int offset) {
    return hn::BitCast(kPairWords, hn::And(hn::BitCast(kPairUnsigned, bytes[offset]),
                                           hn::Set(kPairUnsigned, 0xFF)));
  };
  const auto right = [&](int offset) {
    return hn::BitCast(kPairWords, hn::ShiftRight<8>(hn::BitCast(kPairUnsigned, bytes[offset])));
  };
  const PairWords leftLuma = Rule::y(left(From.r), left(From.g), left(From.b));
  const PairWords rightLuma = Rule::y(right(From.r), right(From.g), right(From.b));
  const PairWords zero = hn::Set(kPairWords, kChromaZero);
  const auto saturated = [](PairWords words) { return hn::DemoteTo(kPairBytes, words); };
  // Lambdas, so that a row without chroma skips this work.
  const auto u = [&] {
    return saturated(hn::Add(Rule::u(left(From.r), left(From.g), left(From.b), leftLuma), zero));
  };
  const auto v = [&] {
    return saturated(hn::Add(Rule::v(left(From.r), left(From.g), left(From.b), leftLuma), zero));
  };

  const int firstPair = first / 2;
  if constexpr (To.packed()) {
    hn::Vec<decltype(kPairBytes)> lanes[4];
    lanes[To.y.offset] = saturated(leftLuma);
    lanes[To.y.offset + To.y.step] = saturated(rightLuma);
    lanes[To.u.offset] = u();
    lanes[To.v.offset] = v();
    hn::StoreInterleaved4(lanes[0], lanes[1], lanes[2], lanes[3], kPairBytes,
                          out.plane(0) + To.u.step * firstPair);
  } else {
    hn::StoreU(pixelOrder(leftLuma, rightLuma), kPixelBytes, out.plane(0) + first);
    // Shared chroma is written once per pair of rows; for the other row `out` points at chroma row
    // 0, which must not be overwritten.
    if (!chroma) return;
    static_assert(To.u.step == (To.planar() ? 1 : 2) && To.v.step == To.u.step);
    if constexpr (To.planar()) {
      hn::StoreU(u(), kPairBytes, out.plane(To.u.plane) + firstPair);
      hn::StoreU(v(), kPairBytes, out.plane(To.v.plane) + firstPair);
    } else if constexpr (To.u.offset == 0) {
      hn::StoreInterleaved2(u(), v(), kPairBytes, out.plane(1) + 2 * firstPair);
    } else {
      hn::StoreInterleaved2(v(), u(), kPairBytes, out.plane(1) + 2 * firstPair);
    }
  }
}

template <RgbLayout From, YuvLayout To, typename Rule>
void convertPixels(const OvraImage& src, const OvraImage& dst, int) {
  constexpr int kPixelsPerVector = 2 * kPairsPerVector;
  // A packed group holds two pixels, so an odd last column is not written.
  const int width = To.packed() ? alignDown(dst.i32Width, 2) : dst.i32Width;
  // An odd last column has a pair of its own only in the padding of an interleaved chroma row.
  const bool padded = !To.packed() && !To.planar() && dst.pi32Pitch[1] > width;
  const int body = alignDown(width, 8);
  for (int y = 0; y < dst.i32Height; ++y) {
    const bool chroma = ownsChromaRow<To>(dst, y);
    // Zero pairs keep encodeSpan off the chroma. For width 7, a padded row gets 4 pairs and others
    // 3; for an even width the extra one is lost in the division.
    const int pairs = chroma ? (width + padded) / 2 : 0;
    // Row 0 stands in where no chroma is written: the lone last row of an odd height might have no
    // chroma row to point at.
    const YuvRow<To> out(dst, y, chroma ? y : 0);
    const uint8_t* in = planeRow(src, 0, y);
    int done = 0;
    if constexpr (Rule::kVector) {
      for (; done + kPixelsPerVector <= width; done += kPixelsPerVector) {
        encodeVector<From, To, Rule>(in, out, done, chroma);
      }
    }
    // Two calls because the rule may change at `body`. With a vector rule and width 30, vectors
    // code columns 0 to 15, Rule 16 to 23 and Tail 24 to 29.
    encodeSpan<From, To, Rule>(in, out, done, std::max(done, body), pairs);
    encodeSpan<From, To, typename Rule::Tail>(in, out, std::max(done, body), width, pairs);
  }
}

// Copies samples without arithmetic. Luma is copied for each row, chroma only where the
// destination has a row of its own; an odd last column, and with ByRowPair an odd last row, is not
// written.
template <YuvLayout From, YuvLayout To, typename Rule>
void convertPixels(const OvraImage& src, const OvraImage& dst, int) {
  const int pairs = dst.i32Width / 2;
  const int height = alignDown(dst.i32Height, Rule::kRows);
  for (int y = 0; y < height; ++y) {
    const bool chroma = ownsChromaRow<To>(dst, y);
    const YuvRow<From> in(src, y, alignDown(y, Rule::kRows));
    const YuvRow<To> out(dst, y, chroma ? y : 0);
    for (int x = 0; x < 2 * pairs; ++x) out.y(x) = in.y(x);
    if (!chroma) continue;
    for (int pair = 0; pair < pairs; ++pair) {
      out.u(pair) = in.u(pair);
      out.v(pair) = in.v(pair);
    }
  }
}

// Entry points.

template <auto Layout>
constexpr bool kIsRgb = std::is_same_v<std::remove_cv_t<decltype(Layout)>, RgbLayout>;

// Makes the band an image of its own: only the header is copied, and its plane pointers move down
// to the band's first row, so kernels count rows from 0. With shared chroma the start row must be
// even, or the halving would pair rows wrongly.
template <auto Layout>
OvraImage bandOf(OvraImage image, const ColorConvBand& band) {
  image.i32Height = band.endRow - band.startRow;
  image.ppu8Plane[0] = planeRow(image, 0, band.startRow);
  if constexpr (!kIsRgb<Layout>) {
    for (int plane = 1; plane <= Layout.lastPlane(); ++plane) {
      image.ppu8Plane[plane] = planeRow(image, plane, band.startRow >> Layout.chromaShiftY);
    }
  }
  return image;
}

template <auto From, auto To, typename Rule>
struct Conversion {
  // Checks everything before a pixel is written. A source larger than the destination is accepted
  // for RGB output only, and then its top left part is converted.
  static Status run(const OvraImage* src, OvraImage* dst, int alpha = kOpaque) {
    if (!src || !dst) return kNullArgument;
    if (src->u32PixelArrayFormat != From.format || dst->u32PixelArrayFormat != To.format) {
      return kOutOfRange;
    }
    constexpr bool kTakesOneRow = (From.format == OVRA_PAF_YUYV && To.format == OVRA_PAF_BGR) ||
                                  (From.format == OVRA_PAF_BGR && To.format == OVRA_PAF_YUYV);
    if (dst->i32Width < 2 || dst->i32Height < (kTakesOneRow ? 1 : 2)) return kOutOfRange;
    if (src->i32Width < dst->i32Width || src->i32Height < dst->i32Height) return kOutOfRange;
    if (!kIsRgb<To> && (src->i32Width != dst->i32Width || src->i32Height != dst->i32Height)) {
      return kOutOfRange;
    }
    convertPixels<From, To, Rule>(*src, *dst, alpha);
    return kOk;
  }

  // A band is checked by run() like an image, so an empty one is refused with kOutOfRange and
  // nothing is written.
  static Status runBand(const ColorConvBand* band) {
    const OvraImage src = bandOf<From>(*band->src, *band);
    OvraImage dst = bandOf<To>(*band->dst, *band);
    constexpr bool kHasAlpha = To.format == OVRA_PAF_BGRA || To.format == OVRA_PAF_RGBA;
    return run(&src, &dst, kHasAlpha && band->pAlpha ? *band->pAlpha : kOpaque);
  }
};

}  // namespace

#define CALL_PLAIN run(src, dst)
#define CALL_ALPHA run(src, dst, alpha)
#define CALL_BAND runBand(band)
// The signature word picks both the parameter list and the CALL_ macro that forwards it, so the
// names used there (src, dst, alpha, band) have to match the lists.
#define DEFINE_KERNEL(signature, from, to, rule)                           \
  Status ColorConv_##from##_To_##to(ZEPHYL_COLOR_PARAMETERS_##signature) { \
    return Conversion<k##from, k##to, rule>::CALL_##signature;             \
  }
// The same list makes the functions and the slot table, so the two cannot drift apart. Each slot
// holds runBand, whatever the signature of its function.
ZEPHYL_COLOR_CONVERSIONS(DEFINE_KERNEL)

#define SLOT(signature, from, to, rule) \
  {k##from.format, k##to.format, Conversion<k##from, k##to, rule>::runBand},
const ColorConvSlot kColorConvSlots[] = {ZEPHYL_COLOR_CONVERSIONS(SLOT)};

}  // namespace zephyl
