// Every bilinear and nearest resizer is one engine: a map of the columns made once, and two cached
// rows that have been through it, from which each destination row is blended or picked.
#include "imgcore/resize.h"

#include <algorithm>

#include "imgcore/numeric.h"
#include "imgcore/resize_lines.h"
#include "platform/base_memory.h"

namespace zephyl {
namespace {

constexpr int kOne = 1 << kResizeWeightBits;

struct Tap {
  int lo, hi;
  int weight;  // of hi, in 256ths
};

// Lines up pixel centres. From 4 to 2, pixel 0 has its centre at 1 and blends samples 0 and 1 with
// weight 128. From 2 to 4, pixel 0 falls left of the first centre and gets sample 0 twice.
class CentredMap {
 public:
  CentredMap(int srcExtent, int dstExtent)
      : scale_(static_cast<float>(srcExtent) / static_cast<float>(std::max(dstExtent, 1))),
        last_(static_cast<float>(srcExtent - 1)) {}

  Tap operator()(int i) const {
    const float centre = scale_ * (static_cast<float>(i) + 0.5f);
    const float position = std::max(centre - 0.5f, 0.0f);
    const int lo = static_cast<int>(position);
    // hi comes from the centre before it is clamped, so left of the first centre it equals lo, and
    // past the last one it is held to last_. The weight then has no effect.
    return {lo, static_cast<int>(std::min(centre + 0.5f, last_)),
            static_cast<int>(kOne * (position - static_cast<float>(lo)))};
  }

 private:
  float scale_, last_;
};

// Puts the first pixel on the first and the last almost on the last. From 5 to 3 the step is
// 1.995, so pixel 2 lies at 3.99: samples 3 and 4, weight 253. The source extent must be at least
// 2, and a single destination pixel takes position 0.
class PinnedMap {
 public:
  // Stopping a hundredth short of the last pixel keeps lo + 1 inside the source.
  PinnedMap(int srcExtent, int dstExtent)
      : step_(dstExtent > 1
                  ? (static_cast<float>(srcExtent - 1) - 0.01f) / static_cast<float>(dstExtent - 1)
                  : 0) {}

  Tap operator()(int i) const {
    const float position = step_ * static_cast<float>(i);
    const int lo = static_cast<int>(position);
    return {lo, lo + 1, static_cast<int>(kOne * (position - static_cast<float>(lo)))};
  }

 private:
  float step_;
};

// Cuts the caller's block into arrays; take the widest types first.
class Scratch {
 public:
  explicit Scratch(void* block) : next_(reinterpret_cast<uintptr_t>(block)) {}

  template <typename T>
  T* take(int count) {
    // The end of the block is not known here, so its size must be checked before the first take().
    const uintptr_t start = alignUp(next_, alignof(T));
    next_ = start + std::max(count, 0) * sizeof(T);
    return reinterpret_cast<T*>(start);
  }

 private:
  uintptr_t next_;
};

// Evaluates a map once per column and keeps it in 16-bit arrays, so source indices can go up to
// 65,535. Weights end at 255, since the fraction is below 1 and gets truncated.
struct ColumnMap {
  template <typename Map>
  ColumnMap(Scratch& scratch, const Map& map, int width)
      : width(width),
        lo(scratch.take<uint16_t>(width)),
        hi(scratch.take<uint16_t>(width)),
        weight(scratch.take<uint16_t>(width)) {
    for (int i = 0; i < width; ++i) {
      const Tap tap = map(i);
      lo[i] = static_cast<uint16_t>(tap.lo);
      hi[i] = static_cast<uint16_t>(tap.hi);
      weight[i] = static_cast<uint16_t>(tap.weight);
    }
  }

  // For each destination chroma pair, the first sample of the source pair under its left pixel.
  uint16_t* pairOffsets(Scratch& scratch) const {
    auto* offsets = scratch.take<uint16_t>(width / 2);
    // Chroma pairs start at even samples: a left pixel with lo 7 gives 6, the pair of samples 6
    // and 7. An odd last column has no pair.
    for (int pair = 0; pair < width / 2; ++pair) offsets[pair] = lo[2 * pair] & ~1;
    return offsets;
  }

  int width;
  uint16_t *lo, *hi, *weight;
};

// Makes the window kernels' offsets, and picks the kernels that can reach them all.
class GroupOffsets {
 public:
  // index[i] against the base of its group, in units of 2^shift.
  const uint8_t* make(Scratch& scratch, const uint16_t* index, const uint16_t* base, int count,
                      int shift = 0) {
    auto* offsets = scratch.take<uint8_t>(count);
    for (int i = 0; i < count; ++i) {
      // A group is measured from the base entry of its first column, so lo and hi offsets made
      // against the same base refer to one window. largest_ keeps the value from before the cut to
      // 8 bits, over all arrays made.
      const int offset = (index[i] - base[alignDown(i, kResizeGroup)]) >> shift;
      offsets[i] = static_cast<uint8_t>(offset);
      largest_ = std::max(largest_, offset);
    }
    return offsets;
  }

  const ResizeWindowKernels& kernels() const { return resizeKernelsFor(largest_); }

 private:
  int largest_ = 0;
};

template <typename Sample>
struct Plane {
  Sample* data;
  ptrdiff_t pitch;  // in samples
  Sample* row(int y) const { return data + y * pitch; }
};

template <typename Sample>
Plane<Sample> planeOf(const OvraImage& image, int plane) {
  // Plane 1 is walked with plane 0's pitch as well, so the two must be equal.
  return {reinterpret_cast<Sample*>(image.ppu8Plane[plane]), image.pi32Pitch[0]};
}

// The vertical pass. Rows wider than the samples carry a fraction and are blended; others are
// picked.
template <typename Row>
class RowCache {
 public:
  RowCache(Scratch& scratch, int length)
      : length_(length), top_(scratch.take<Row>(length)), bottom_(scratch.take<Row>(length)) {}

  // line(y, out) puts source row y through the column map.
  template <typename Map, typename Line, typename Sample>
  void resize(const Map& rows, const Line& line, Plane<Sample> dst, int firstRow, int endRow) {
    // No row is held at first and nothing carries over between calls, so bands of rows can be
    // resized separately, each with its own scratch.
    Tap held = {-1, -1, 0};
    for (int y = firstRow; y < endRow; ++y) {
      const Tap tap = rows(y);
      if (tap.lo != held.lo || tap.hi != held.hi) {
        // The old lower row often becomes the new upper one, and swapping pointers saves a pass.
        // From 4 rows to 8 the taps begin (0,0), (0,1), (0,1), (1,2): row 0 is made twice, then
        // rows 1 and 2 once each. The swap must come before line() overwrites bottom_.
        if (tap.lo == held.hi) {
          std::swap(top_, bottom_);
        } else {
          line(tap.lo, top_);
        }
        line(tap.hi, bottom_);
        held = tap;
      }
      emit(tap.weight, dst.row(y));
    }
  }

 private:
  template <typename Sample>
  void emit(uint32_t weight, Sample* __restrict out) const {
    const Row* __restrict top = top_;
    const Row* __restrict bottom = bottom_;
    if constexpr (sizeof(Row) == sizeof(Sample)) {
      // At equal distance the lower row wins.
      std::copy_n(weight < kOne / 2 ? top : bottom, length_, out);
    } else {
      // Both passes scale by 256, hence the shift by 16. Rows holding 2560 and 5120, for 10 and
      // 20, give 819200 >> 16 = 12 at weight 64. The weight is unsigned for the sake of 16-bit
      // samples: 65535 * 65536 fits 32 bits only without a sign.
      for (int i = 0, n = length_; i < n; ++i) {
        out[i] = static_cast<Sample>((top[i] * (kOne - weight) + bottom[i] * weight) >>
                                     2 * kResizeWeightBits);
      }
    }
  }

  int length_;
  Row *top_, *bottom_;
};

struct Job {
  Scratch scratch;
  const OvraImage& src;
  const OvraImage& dst;
  int firstRow, endRow;

  CentredMap columns() const { return {src.i32Width, dst.i32Width}; }
  CentredMap rows() const { return {src.i32Height, dst.i32Height}; }

  // copyPairs(source row, destination row) for the chroma row of each whole pair of rows.
  template <typename Sample, typename CopyPairs>
  void resizeChroma(const CopyPairs& copyPairs) const {
    const int lastSourceRow = std::max(src.i32Height / 2 - 1, 0);
    for (int y = firstRow; y + 1 < endRow; y += 2) {
      copyPairs(planeOf<const Sample>(src, 1).row(std::min(rows()(y).lo / 2, lastSourceRow)),
                planeOf<Sample>(dst, 1).row(y / 2));
    }
  }
};

// Fetches every sample by its own index.
template <int Planes, typename Sample, typename Row, ResizeLine<Sample, Row> Line>
Status resizeByIndex(Job job) {
  const int width = job.dst.i32Width;
  // The two rows go first: even byte rows take an even number of bytes together, so the 16-bit map
  // after them stays aligned in an aligned block.
  RowCache<Row> cache(job.scratch, width);
  const ColumnMap map(job.scratch, job.columns(), width);
  const auto line = [&](int y, Row* out) {
    Line(planeOf<const Sample>(job.src, 0).row(y), out, width, map.lo, map.hi, map.weight);
  };
  cache.resize(job.rows(), line, planeOf<Sample>(job.dst, 0), job.firstRow, job.endRow);

  if constexpr (Planes == 2) {
    // Chroma is picked rather than blended, also beside bilinear luma.
    const uint16_t* pairs = map.pairOffsets(job.scratch);
    job.resizeChroma<Sample>([&](const Sample* in, Sample* out) {
      for (int pair = 0; pair < width / 2; ++pair) std::copy_n(in + pairs[pair], 2, out + 2 * pair);
    });
  }
  return kOk;
}

Status resizeYuvByWindow(Job job) {
  const int width = job.dst.i32Width;
  // resizeByIndex() leaves an odd last column without chroma; this path refuses such widths.
  if (width % 2 != 0) return kOutOfRange;
  RowCache<uint16_t> cache(job.scratch, width);
  const ColumnMap map(job.scratch, job.columns(), width);
  const uint16_t* pairs = map.pairOffsets(job.scratch);
  GroupOffsets groups;
  const uint8_t* loOffsets = groups.make(job.scratch, map.lo, map.lo, width);
  const uint8_t* hiOffsets = groups.make(job.scratch, map.hi, map.lo, width);
  // Pair indices are even and are halved to count pairs: 4, 6, 8 in one group give 0, 1, 2.
  const uint8_t* pairOffsets = groups.make(job.scratch, pairs, pairs, width / 2, 1);

  // Must follow all three make() calls, because the largest offset among them decides the choice.
  const ResizeWindowKernels& kernels = groups.kernels();
  const auto line = [&](int y, uint16_t* out) {
    kernels.luma(planeRow(job.src, 0, y), out, width, map.lo, map.hi, map.weight, kResizeWeightBits,
                 loOffsets, hiOffsets);
  };
  cache.resize(job.rows(), line, planeOf<uint8_t>(job.dst, 0), job.firstRow, job.endRow);
  job.resizeChroma<uint8_t>([&](const uint8_t* in, uint8_t* out) {
    kernels.chroma(in, out, width / 2, pairs, pairOffsets);
  });
  return kOk;
}

struct Kernel {
  uint32_t format;
  bool nearest;
  int planes;
  // Must cover all that the procedure takes: 16-bit bilinear uses two 4-byte rows, 6 bytes of map
  // and 1 of pair offsets, 15 of its 16.
  int scratchPerColumn;
  Status (*resize)(Job);

  Status operator()(void* scratch, int scratchSize, const OvraImage* src, const OvraImage* dst,
                    int firstRow, int endRow) const {
    if (!scratch || !src || !dst) return kNullArgument;
    for (int plane = 0; plane < planes; ++plane) {
      if (!src->ppu8Plane[plane] || !dst->ppu8Plane[plane]) return kNullArgument;
    }
    // Multiplied in 64 bits, so a huge width cannot wrap round to a size that passes.
    if (int64_t{scratchPerColumn} * dst->i32Width > scratchSize) return kOutOfRange;
    return resize({Scratch(scratch), *src, *dst, firstRow, endRow});
  }
};

// Name, format, nearest, planes, scratch bytes a column, procedure.
// clang-format off
#define ROW_KERNELS(X)                                                                             \
  X(ResizeNearestRows_Gray,        OVRA_PAF_GRAY,        true,  1, kResizeGrayScratch,             \
    resizeByIndex<1, uint8_t, uint8_t, ResizeLine_NearestU8>)                                      \
  X(ResizeBilinearRows_Gray,       OVRA_PAF_GRAY,        false, 1, kResizeGrayScratch,             \
    resizeByIndex<1, uint8_t, uint16_t, ResizeLine_BilinearU8>)                                    \
  X(ResizeNearestRows_YUV420VUVU,  OVRA_PAF_YUV420_VUVU, true,  2, 12,                             \
    resizeByIndex<2, uint8_t, uint8_t, ResizeLine_NearestU8>)                                      \
  X(ResizeBilinearRows_YUV420VUVU, OVRA_PAF_YUV420_VUVU, false, 2, kResizeYuvScratch,              \
    resizeYuvByWindow)                                                                             \
  X(ResizeNearestRows_YUV420LP16,  OVRA_PAF_YUV420_LP16, true,  2, 12,                             \
    resizeByIndex<2, uint16_t, uint16_t, ResizeLine_NearestU16>)                                   \
  X(ResizeBilinearRows_YUV420LP16, OVRA_PAF_YUV420_LP16, false, 2, 16,                             \
    resizeByIndex<2, uint16_t, uint32_t, ResizeLine_BilinearU16>)
// clang-format on

#define TABLE_ROW(name, ...) {__VA_ARGS__},
// The list feeds both this table and the public functions, so a new entry appears in both. The
// variadic part keeps the commas inside template arguments from splitting a row.
constexpr Kernel kKernels[] = {ROW_KERNELS(TABLE_ROW)};

}  // namespace

#define DEFINE_KERNEL(name, ...)                                                                  \
  Status name(void* scratch, int scratchSize, const OvraImage* src, OvraImage* dst, int firstRow, \
              int endRow) {                                                                       \
    return Kernel{__VA_ARGS__}(scratch, scratchSize, src, dst, firstRow, endRow);                 \
  }
ROW_KERNELS(DEFINE_KERNEL)

Status ResizeImage(void* scratch, int scratchSize, const OvraImage* src, OvraImage* dst, int mode,
                   int firstRow, int endRow) {
  constexpr int64_t kLeastScratchPerColumn = 12;
  if (!src || !dst) return kNullArgument;
  const int width = dst->i32Width, height = dst->i32Height;
  if (width < 3 || height < 3 || src->i32Height < 3) return kOutOfRange;
  // A floor that holds whatever the format; the chosen kernel then tests its own figure.
  if (scratch && kLeastScratchPerColumn * width > scratchSize) return kOutOfRange;
  if (firstRow < 0 || firstRow > height || endRow < 0 || endRow > height) return kOutOfRange;
  if (src->u32PixelArrayFormat != dst->u32PixelArrayFormat) return kOutOfRange;

  for (const Kernel& kernel : kKernels) {
    // A mode other than kResizeNearest selects the bilinear kernel.
    if (kernel.format != src->u32PixelArrayFormat || kernel.nearest != (mode == kResizeNearest))
      continue;
    if (scratch) return kernel(scratch, scratchSize, src, dst, firstRow, endRow);
    // Without a scratch block one is allocated, sized by the same figure that the kernel checks.
    const ManagedArray<uint8_t> own(nullptr, static_cast<size_t>(kernel.scratchPerColumn) * width);
    return kernel(own.data(), saturateCast<int>(own.size()), src, dst, firstRow, endRow);
  }
  return kOutOfRange;
}

Status ResizeBilinear_Gray(uint16_t* scratch, int scratchSize, const uint8_t* src, int srcWidth,
                           int srcHeight, int srcPitch, uint8_t* dst, int dstWidth, int dstHeight,
                           int dstPitch) {
  // The descriptor has no const planes, hence the cast; the kernel reads the source through a
  // const sample type.
  const OvraImage from =
      singlePlaneImage(OVRA_PAF_GRAY, srcWidth, srcHeight, const_cast<uint8_t*>(src), srcPitch);
  OvraImage to = singlePlaneImage(OVRA_PAF_GRAY, dstWidth, dstHeight, dst, dstPitch);
  return ResizeBilinearRows_Gray(scratch, scratchSize, &from, &to, 0, dstHeight);
}

Status ResizeBilinear_YUV420VUVU(void* scratch, int scratchSize, const OvraImage* src,
                                 OvraImage* dst) {
  // A null dst gets 0 rows here and is then reported by the kernel's own check.
  return ResizeBilinearRows_YUV420VUVU(scratch, scratchSize, src, dst, 0, dst ? dst->i32Height : 0);
}

Status ResizeBilinear_YUV420LP(void* scratch, int scratchSize, const OvraImage* src,
                               OvraImage* dst) {
  // The two formats differ just in the order within a chroma pair, and the resizer moves pairs as
  // units.
  return ResizeBilinear_YUV420VUVU(scratch, scratchSize, src, dst);
}

Status ResizeBilinear_BGR(uint16_t* scratchBlock, int scratchSize, const uint8_t* src, int srcWidth,
                          int srcHeight, int srcPitch, uint8_t* dst, int dstWidth, int dstHeight,
                          int dstPitch) {
  if (!scratchBlock || !src || !dst) return kNullArgument;
  if (int64_t{kResizeBgrScratch} * dstWidth > scratchSize) return kOutOfRange;

  Scratch scratch(scratchBlock);
  // Each column has three samples. The takes add up to 22 bytes a column: 12 of rows, 6 of map, 2
  // of complement and 2 of offsets.
  RowCache<uint16_t> cache(scratch, 3 * dstWidth);
  const ColumnMap map(scratch, PinnedMap(srcWidth, dstWidth), dstWidth);
  auto* complement = scratch.take<uint16_t>(dstWidth);
  // Runs from 1 to 256, which would not fit a byte.
  for (int i = 0; i < dstWidth; ++i) complement[i] = kOne - map.weight[i];
  GroupOffsets groups;
  const uint8_t* loOffsets = groups.make(scratch, map.lo, map.lo, dstWidth);
  const uint8_t* hiOffsets = groups.make(scratch, map.hi, map.lo, dstWidth);

  const auto line = [&, kernel = groups.kernels().bgr](int y, uint16_t* out) {
    kernel(src + ptrdiff_t{y} * srcPitch, out, dstWidth, map.lo, map.weight, complement, loOffsets,
           hiOffsets);
  };
  // Rows use the pinned map as well, so BGR images line up at their corners, while the table's
  // kernels line up pixel centres.
  cache.resize(PinnedMap(srcHeight, dstHeight), line, Plane<uint8_t>{dst, dstPitch}, 0, dstHeight);
  return kOk;
}

}  // namespace zephyl
