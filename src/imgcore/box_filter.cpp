// The box filter: running sums along the rows, then down the columns.
#include <algorithm>

#include "imgcore/depth_dispatch.h"
#include "imgcore/imgproc.h"
#include "imgcore/sep_filter.h"
#include "imgcore/simd.h"

namespace zvk {
namespace boxfilter_details {

namespace hn = zephyl::hn;

// The running sum of one channel of integers, four sums at a time: the differences that the window
// gains are added up in the lanes first, so the serial chain is one addition for four sums.
template <typename Source>
void runningSum(const Source* __restrict in, int32_t* __restrict out, int count, int span) {
  // Reads count + span - 1 samples, because the last sum, out[count - 1], reaches in[count + span
  // - 2].
  constexpr hn::Full128<int32_t> kSums;
  constexpr hn::CappedTag<Source, 4> kSources;
  const auto load = [&](const Source* at) { return hn::PromoteTo(kSums, hn::LoadU(kSources, at)); };
  int32_t sum = 0;
  for (int i = 0; i < span; ++i) sum += in[i];
  out[0] = sum;
  auto carried = hn::Set(kSums, sum);
  int i = 0;
  // Each pass writes out[i + 1] to out[i + 4], so it stops while i + 4 is still below count; the
  // scalar loop finishes the rest.
  for (; i + 4 < count; i += 4) {
    auto gained = hn::Sub(load(in + i + span), load(in + i));
    // Two shifted additions turn the differences d0 to d3 into the prefix sums d0, d0 + d1 and so
    // on up to all four. With differences 1, 2, 3, 4 and a carried sum of 10, the stored sums are
    // 11, 13, 16 and 20.
    gained = hn::Add(gained, hn::ShiftLeftLanes<1>(kSums, gained));
    gained = hn::Add(gained, hn::ShiftLeftLanes<2>(kSums, gained));
    const auto sums = hn::Add(gained, carried);
    hn::StoreU(sums, kSums, out + i + 1);
    carried = hn::Broadcast<3>(sums);
  }
  sum = hn::GetLane(carried);
  for (; i + 1 < count; ++i) {
    sum += static_cast<int32_t>(in[i + span]) - static_cast<int32_t>(in[i]);
    out[i + 1] = sum;
  }
}

// Sums ksize neighbouring pixels for each channel separately. Samples of one channel lie
// `channels` apart, so span is the window's length in samples. The scale is left to ColumnSum.
template <typename Source, typename Sum>
struct RowSum final : BaseRowFilter {
  // Up to this width, adding shifted rows as vectors beats the running sum's serial chain.
  static constexpr int kWidestDirect = sizeof(Sum) == 2 ? 15 : 7;

  void operator()(const uint8_t* src, uint8_t* dst, int width, int channels) const override {
    const auto* __restrict in = reinterpret_cast<const Source*>(src);
    auto* __restrict out = reinterpret_cast<Sum*>(dst);
    const int count = width * channels;
    const int span = ksize * channels;
    if constexpr (std::is_same_v<Sum, int32_t> && sizeof(Source) <= 2) {
      if (channels == 1 && ksize > kWidestDirect) return runningSum(in, out, count, span);
    }
    if (ksize <= kWidestDirect) {
      std::copy_n(in, count, out);
      // Adds the row shifted by one more pixel at each pass: a window of 3 over three channels
      // adds shifts 3 and 6.
      for (int shift = channels; shift < span; shift += channels) {
        for (int i = 0; i < count; ++i) out[i] += in[i + shift];
      }
      return;
    }
    for (int channel = 0; channel < channels; ++channel) {
      Sum sum = 0;
      for (int i = channel; i < span; i += channels) sum += in[i];
      out[channel] = sum;
      for (int i = channel; i + channels < count; i += channels) {
        sum += static_cast<Sum>(in[i + span]) - static_cast<Sum>(in[i]);
        out[i + channels] = sum;
      }
    }
  }
};

// Adds up ksize rows of sums and scales the total. The running sums are local and start at zero,
// so each call needs count + ksize - 1 row pointers, including the rows that lead into its first
// output row.
template <typename Sum, typename Destination>
struct ColumnSum final : BaseColumnFilter {
  using Scale =
      std::conditional_t<std::is_floating_point_v<Sum> || sizeof(Destination) >= 4, double, float>;

  void operator()(const uint8_t* const* src, uint8_t* dst, int dstStep, int count,
                  int width) const override {
    const auto row = [&](int i) { return reinterpret_cast<const Sum*>(src[i]); };
    std::vector<Sum> window(width);
    Sum* __restrict sums = window.data();
    // Primes the window with all but its last row; the main loop then adds row y + ksize - 1,
    // writes, and drops row y. With a ksize of 1 nothing is primed, and the same row enters and
    // leaves.
    for (int i = 0; i < ksize - 1; ++i) {
      const Sum* __restrict entering = row(i);
      for (int x = 0; x < width; ++x) sums[x] += entering[x];
    }
    const auto factor = static_cast<Scale>(scale);
    for (int y = 0; y < count; ++y) {
      const Sum* __restrict entering = row(y + ksize - 1);
      const Sum* __restrict leaving = row(y);
      auto* __restrict out =
          reinterpret_cast<Destination*>(dst + static_cast<ptrdiff_t>(y) * dstStep);
      for (int x = 0; x < width; ++x) {
        const Sum sum = sums[x] + entering[x];
        out[x] = convertElement<Destination>(static_cast<Scale>(sum) * factor);
        sums[x] = sum - leaving[x];
      }
    }
  }

  double scale = 1;
};

// The narrowest type that holds a whole window's sum.
int sumDepthFor(int srcDepth, int dstDepth, int64_t area) {
  // At most 256 * 255 = 65280, which still fits in 16 unsigned bits.
  if (srcDepth == k8U && dstDepth == k8U && area <= 256) return k16U;
  // The limits keep the worst case within 32 signed bits: 2^23 * 255 = 2139095040, 2^15 * 65535 =
  // 2147450880, and for signed samples 2^16 * -32768 = -2^31 exactly. Larger windows and deeper
  // sources sum in doubles.
  const int64_t mostForInt = srcDepth == k8U ? 1 << 23 : srcDepth == k16U ? 1 << 15 : 1 << 16;
  return srcDepth <= k16S && area <= mostForInt ? k32S : k64F;
}

template <typename Filter>
std::shared_ptr<Filter> makeCentred(int ksize) {
  auto filter = std::make_shared<Filter>();
  filter->ksize = ksize;
  filter->anchor = ksize / 2;
  return filter;
}

std::shared_ptr<BaseRowFilter> makeRowSum(int srcDepth, int sumDepth, int ksize) {
  // sumDepthFor picks k16U only for 8-bit sources and destinations, so no dispatch on the depth is
  // needed.
  if (sumDepth == k16U) return makeCentred<RowSum<uint8_t, uint16_t>>(ksize);
  return withDepthType(srcDepth, [&]<typename T>(T) -> std::shared_ptr<BaseRowFilter> {
    if constexpr (sizeof(T) <= 2) {
      if (sumDepth == k32S) return makeCentred<RowSum<T, int32_t>>(ksize);
    }
    return makeCentred<RowSum<T, double>>(ksize);
  });
}

std::shared_ptr<BaseColumnFilter> makeColumnSum(int sumDepth, int dstDepth, int ksize,
                                                double scale) {
  const auto scaled = [scale](auto filter) -> std::shared_ptr<BaseColumnFilter> {
    filter->scale = scale;
    return filter;
  };
  if (sumDepth == k16U) return scaled(makeCentred<ColumnSum<uint16_t, uint8_t>>(ksize));
  return withDepthType(dstDepth, [&]<typename T>(T) {
    return sumDepth == k32S ? scaled(makeCentred<ColumnSum<int32_t, T>>(ksize))
                            : scaled(makeCentred<ColumnSum<double, T>>(ksize));
  });
}

}  // namespace boxfilter_details

void boxFilter(const Mat& source, Mat& dst, int depth, Size ksize, bool normalize, int borderType) {
  using namespace boxfilter_details;
  const Mat src = source;  // dst may be the same handle
  // The unsigned casts reject negative sizes as well, since -1 becomes 4294967295. The window must
  // be strictly smaller than the image in both directions.
  ZVK_ASSERT((unsigned)(ksize.width) < (unsigned)(src.cols) &&
             (unsigned)(ksize.height) < (unsigned)(src.rows));
  if (depth < 0) depth = src.depth();
  // Doubles are misaligned in a matrix's own buffer.
  if (src.depth() == k64F || depth == k64F) ZVK_ERROR(kErrorNotImplemented, "64-bit box filter");
  dst.create(src.size(), makeType(depth, src.channels()));

  const int sumDepth = sumDepthFor(src.depth(), depth, ksize.area());
  const double scale = normalize ? 1.0 / static_cast<double>(ksize.area()) : 1.0;
  SepFilterEngine engine;
  // Both filters and the buffer type must come from the same sumDepth, since the column filter
  // reinterprets the bytes that the row filter wrote.
  engine.init(makeRowSum(src.depth(), sumDepth, ksize.width),
              makeColumnSum(sumDepth, depth, ksize.height, scale), src.type(), dst.type(),
              makeType(sumDepth, src.channels()), borderType);
  engine.apply(src, dst);
}

}  // namespace zvk
