/*
 * Computes maxima and means over windows of image planes by two routes. Fixed shapes go through
 * poolRow, whose kernel size and stride are template constants and which reads whole windows from
 * `source`. Other windows go through poolClippedWindows, which cuts a Region out of `input` for
 * each output and hands it to a reducing lambda. Both take the number of countable cells from
 * Axis. The shape lists in the header generate both the fixed kernels and the tables that
 * fixedPoolKernel searches, so the two stay in step.
 */
#include "nn/ops/pooling/pooling_kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <type_traits>

#include "imgcore/numeric.h"
#include "imgcore/simd.h"

namespace zephyl::nn {
namespace {

// Positions `begin` to `end` - 1 along one axis.
struct Span {
  int begin;
  int end;

  // Disjoint spans leave `within` with an end before its begin, which counts as empty: {5, 7}
  // within {0, 4} is {5, 4}, size 0.
  int size() const { return std::max(end - begin, 0); }
  Span within(Span other) const { return {std::max(begin, other.begin), std::min(end, other.end)}; }
};

// The windows of one axis, in the input's coordinates.
struct Axis {
  int kernel;
  int stride;
  int before;
  Span input;
  Span countable;

  // With kernel 3, stride 2 and before 1, window 0 is {-1, 2}. On an input of 5 cells `inside`
  // cuts it to {0, 2}, while `counted` gives 3 if one leading pad counts and 2 if none does.
  Span window(int index) const {
    return {index * stride - before, index * stride - before + kernel};
  }
  Span inside(int index) const { return window(index).within(input); }
  int counted(int index) const { return window(index).within(countable).size(); }
};

template <class T>
Axis rowsOf(const PoolParam<T>& p) {
  const Pads& counted = p.pads.counted;
  return {p.window.kernelH, p.window.strideH, p.pads.build.top, Span{0, p.input.height},
          Span{-counted.top, p.input.height + counted.bottom}};
}

template <class T>
Axis columnsOf(const PoolParam<T>& p) {
  const Pads& counted = p.pads.counted;
  return {p.window.kernelW, p.window.strideW, p.pads.build.left, Span{0, p.input.width},
          Span{-counted.left, p.input.width + counted.right}};
}

// A rule says how the cells of a window combine, and what becomes of the result. Float rows follow
// one rule for their groups of four outputs and another for the rest.
enum class RowPart { kGroups, kRest };

template <class T, RowPart Part>
struct Maximum {
  using Total = T;

  // A NaN wins in the groups and loses in the rest.
  static T combine(T a, T b) {
    if constexpr (std::is_integral_v<T>) return std::max(a, b);
    // `a` is the running total. In the groups a NaN total is kept, and a NaN `b` is taken because
    // a > b is false; in the rest a NaN `b` is dropped and a NaN total gives way to `b`.
    const bool keep = Part == RowPart::kGroups ? a != a : b != b;
    return ((a > b) || keep) ? a : b;
  }
  static T finish(T total, int /*cells*/) { return total; }
};

// Byte sums fit uint16_t because the largest fixed window has 25 cells: 25 * 255 = 6375. A new
// shape must stay within 257 cells.
template <class T, RowPart Part, bool Ninth>
struct Mean {
  using Total = std::conditional_t<std::is_integral_v<T>, uint16_t, float>;

  static Total combine(Total a, Total b) { return a + b; }
  static T finish(Total total, int cells) {
    const auto sum = static_cast<float>(total);
    const auto divisor = static_cast<float>(std::max(cells, 1));
    if constexpr (std::is_integral_v<T>) {
      // Adding 0.5 rounds halves up: a sum of 10 over 4 cells becomes 2.5 + 0.5 = 3. The ninth
      // form ignores `cells`, and its fma rounds product and sum once.
      return saturateCast<T>(Ninth ? std::fma(sum, 1.0F / 9, 0.5F) : sum / divisor + 0.5F);
    } else {
      // The constants differ between the two parts of a row: a sum of 9 gives about 0.999999 in
      // the groups and 0.99999 in the rest.
      return Ninth ? sum * (Part == RowPart::kGroups ? 0.111111F : 0.11111F) : sum / divisor;
    }
  }
};

template <class Rule, int KernelH, int KernelW, int Stride, class T>
void poolRow(const T* __restrict source, ptrdiff_t rowStride, T* __restrict output, Span outputs,
             int countedRows, Axis columns) {
  columns.kernel = KernelW;
  columns.stride = Stride;
  for (int x = outputs.begin; x < outputs.end; ++x) {
    // `source` already includes any border, so window x begins at x * Stride with no pad
    // subtracted; `columns` stays in input coordinates for the count.
    const T* window = source + ptrdiff_t{x} * Stride;
    typename Rule::Total total = window[0];
#pragma GCC unroll 25
    for (int cell = 1; cell < KernelH * KernelW; ++cell) {
      // Cells are numbered row by row: in a 5 x 4 kernel, cell 6 is row 1, column 2.
      total = Rule::combine(total, window[cell / KernelW * rowStride + cell % KernelW]);
    }
    output[x] = Rule::finish(total, countedRows * columns.counted(x));
  }
}

template <PoolType Type, class T, RowPart Part, bool Ninth>
using RuleFor = std::conditional_t<Type == PoolType::kMax, Maximum<T, Part>, Mean<T, Part, Ninth>>;

template <PoolType Type, int KernelH, int KernelW, int Stride, class T>
void poolFixedWindows(const PoolParam<T>& p) {
  constexpr bool kNinth = KernelH == 3 && KernelW == 3 && Stride == 1;
  const Axis rows = rowsOf(p);
  const Axis columns = columnsOf(p);
  // Bytes use one rule for the whole row. A float row of width 10 has outputs 0 to 7 in the
  // groups, then 8 and 9 in the rest.
  const int grouped = std::is_integral_v<T> ? p.output.width : alignDown(p.output.width, 4);
  for (int c = 0; c < p.output.channels; ++c) {
    for (int y = 0; y < p.output.height; ++y) {
      const T* source = p.source.row(c, y * Stride);
      poolRow<RuleFor<Type, T, RowPart::kGroups, kNinth>, KernelH, KernelW, Stride>(
          source, p.source.rowStride, p.output.row(c, y), {0, grouped}, rows.counted(y), columns);
      if constexpr (!std::is_integral_v<T>) {
        const Span rest = {grouped, grouped + p.output.width % 4};
        poolRow<RuleFor<Type, T, RowPart::kRest, kNinth>, KernelH, KernelW, Stride>(
            source, p.source.rowStride, p.output.row(c, y), rest, rows.counted(y), columns);
      }
    }
  }
}

// Values go eight at a time into two vector sums, which are folded in a fixed order before the
// tail is added one by one: for a count of 11, eight pass through the lanes and three through the
// tail. Float addition depends on grouping, so reordering any of this can change the last bits of
// a mean.
float sumOf(const float* values, int count) {
  const hn::CappedTag<float, 4> four;  // the same order of additions on every processor
  auto even = hn::Zero(four);
  auto odd = hn::Zero(four);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    even = hn::Add(even, hn::LoadU(four, values + i));
    odd = hn::Add(odd, hn::LoadU(four, values + i + 4));
  }
  std::array<float, 4> lanes{};
  hn::StoreU(hn::Add(even, odd), four, lanes.data());
  return std::accumulate(values + i, values + count, (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]));
}

int64_t sumOf(const uint8_t* values, int count) {
  // The start value sets the accumulator's type to uint32_t; the int64_t result then gives the
  // total over many rows its room.
  return std::accumulate(values, values + count, uint32_t{0});
}

// `largest` is the seed. A NaN among the values loses the comparison and is skipped, but a NaN
// seed stays, which matters to a caller that seeds with a cell of the plane.
template <class T>
T maximumOf(const T* values, int count, T largest) {
  int i = 0;
  if constexpr (!std::is_integral_v<T>) {  // the compiler vectorises the bytes by itself
    const hn::ScalableTag<T> tag;
    if (count >= 2 * kLanes<T>) {
      auto lanes = hn::Set(tag, largest);
      for (; i + kLanes<T> <= count; i += kLanes<T>) {
        const auto next = hn::LoadU(tag, values + i);
        lanes = hn::IfThenElse(hn::Gt(next, lanes), next, lanes);
      }
      largest = hn::GetLane(hn::MaxOfLanes(tag, lanes));
    }
  }
  for (; i < count; ++i) largest = std::max(largest, values[i]);
  return largest;
}

// A rectangle of one input plane.
template <class T>
struct Region {
  const Planes<const T>& planes;
  int channel;
  Span rows;
  Span columns;

  int cells() const { return rows.size() * columns.size(); }

  auto sum() const {
    decltype(sumOf(planes.data, 0)) total = 0;
    // Clipping can leave the columns empty with a begin outside the row, so the width is tested
    // before any pointer is formed from it.
    for (int y = rows.begin; y < rows.end && columns.size() > 0; ++y) {
      total += sumOf(planes.row(channel, y) + columns.begin, columns.size());
    }
    return total;
  }

  T maximum() const {
    T largest = std::numeric_limits<T>::lowest();
    for (int y = rows.begin; y < rows.end && columns.size() > 0; ++y) {
      largest = maximumOf(planes.row(channel, y) + columns.begin, columns.size(), largest);
    }
    return largest;
  }
};

// Stores `reduce(region, countedCells, y, x)` for each output.
template <class T, class Reduce>
void poolClippedWindows(const PoolParam<T>& p, Reduce reduce) {
  const Axis rows = rowsOf(p);
  const Axis columns = columnsOf(p);
  for (int c = 0; c < p.output.channels; ++c) {
    for (int y = 0; y < p.output.height; ++y) {
      for (int x = 0; x < p.output.width; ++x) {
        const Region<T> region = {p.input, c, rows.inside(y), columns.inside(x)};
        p.output.row(c, y)[x] = reduce(region, rows.counted(y) * columns.counted(x), y, x);
      }
    }
  }
}

template <class T>
void poolClippedMaxima(const PoolParam<T>& p) {
  poolClippedWindows(p, [](const Region<T>& region, int, int, int) { return region.maximum(); });
}

// Stores `reduce(plane)` as the first output of each channel.
template <class Reduce>
void poolBytePlanes(const PoolQuaParam& p, Reduce reduce) {
  for (int c = 0; c < p.input.channels; ++c) {
    *p.output.row(c, 0) =
        reduce(Region<uint8_t>{p.input, c, {0, p.input.height}, {0, p.input.width}});
  }
}

float maximumWithPosition(const Region<float>& region, float& position) {
  float largest = std::numeric_limits<float>::lowest();
  for (int y = region.rows.begin; y < region.rows.end; ++y) {
    const float* row = region.planes.row(region.channel, y);
    for (int x = region.columns.begin; x < region.columns.end; ++x) {
      // Strictly greater keeps the first of equal maxima, and the negated form also skips a NaN.
      if (!(row[x] > largest)) continue;
      largest = row[x];
      position = static_cast<float>(y * region.planes.width + x);
    }
  }
  return largest;
}

template <class T>
struct FixedShape {
  PoolType type;
  PoolWindow window;
  PoolKernel<T> kernel;
};

template <class T, size_t Count>
PoolKernel<T> findKernel(const FixedShape<T> (&shapes)[Count], PoolType type,
                         const PoolWindow& window) {
  for (const FixedShape<T>& shape : shapes) {
    // The whole window must match. The tables are built with equal strides, so a 2 x 2 window with
    // strides 2 and 1 finds nothing.
    if (shape.type == type && shape.window == window) return shape.kernel;
  }
  return nullptr;
}

}  // namespace

#define DEFINE_FLOAT(Kind, type, h, w, s)                                             \
  void mf_QenN_##Kind##Pooling_K##h##x##w##S##s##_Neon_FL(const PoolFlParam& param) { \
    poolFixedWindows<PoolType::type, h, w, s>(param);                                 \
  }
#define DEFINE_8BIT(Kind, type, h, w, s)                                                \
  void mf_QenN_##Kind##Pooling_K##h##x##w##S##s##_Neon_Qua(const PoolQuaParam& param) { \
    poolFixedWindows<PoolType::type, h, w, s>(param);                                   \
  }
#define FLOAT_ROW(Kind, type, h, w, s) \
  {PoolType::type, {h, w, s, s}, mf_QenN_##Kind##Pooling_K##h##x##w##S##s##_Neon_FL},
#define BYTE_ROW(Kind, type, h, w, s) \
  {PoolType::type, {h, w, s, s}, mf_QenN_##Kind##Pooling_K##h##x##w##S##s##_Neon_Qua},

QENN_POOLING_SHAPES(DEFINE_FLOAT)
QENN_POOLING_SHAPES_8BIT(DEFINE_8BIT)

template <>
PoolKernel<float> fixedPoolKernel(PoolType type, const PoolWindow& window) {
  static constexpr FixedShape<float> kShapes[] = {QENN_POOLING_SHAPES(FLOAT_ROW)};
  return findKernel(kShapes, type, window);
}

// The byte list adds a 4 x 4 stride-4 average, so that window has a kernel here but gives null for
// floats.
template <>
PoolKernel<uint8_t> fixedPoolKernel(PoolType type, const PoolWindow& window) {
  static constexpr FixedShape<uint8_t> kShapes[] = {QENN_POOLING_SHAPES_8BIT(BYTE_ROW)};
  return findKernel(kShapes, type, window);
}

Result mf_QenN_GlobalPooling_Neon_FL(const PoolFlParam& param) {
  const Planes<const float>& input = param.input;
  const int size = input.height * input.width;
  if (input.channels != param.output.channels || input.height < 1 || input.width < 1 || size < 1) {
    return QENN_FAIL(Result::kBadArgument,
                     "iInpHgt: %d, iInpWth: %d, size: %d, iInpChnl: %d, pstOutImg->iImgChnl: %d",
                     input.height, input.width, size, input.channels, param.output.channels);
  }
  if (input.data == nullptr || param.output.data == nullptr) {
    return QENN_FAIL(Result::kBadArgument, "pfInpData: %p, pfOutData: %p",
                     static_cast<const void*>(input.data), static_cast<void*>(param.output.data));
  }
  if (param.type != PoolType::kMax && param.type != PoolType::kAverage) return Result::kBadArgument;
  for (int c = 0; c < input.channels; ++c) {
    // One call can therefore run over all `size` values, straight across the row ends.
    const float* plane = input.row(c, 0);  // float rows are packed
    *param.output.row(c, 0) = param.type == PoolType::kMax
                                  ? maximumOf(plane, size, plane[0])
                                  : sumOf(plane, size) * (1.0F / static_cast<float>(size));
  }
  return Result::kOk;
}

void mf_QenN_GlobalMaxPooling_Neon_Qua(const PoolQuaParam& param) {
  poolBytePlanes(param, [](const Region<uint8_t>& plane) { return plane.maximum(); });
}

void mf_QenN_GlobalAvePooling_Neon_Qua(const PoolQuaParam& param) {
  poolBytePlanes(param, [](const Region<uint8_t>& plane) {
    // The caller must provide a plane with at least one cell, as the share is the reciprocal of
    // the cell count.
    const float share = 1.0F / static_cast<float>(plane.cells());
    return saturateCast<uint8_t>(std::fma(static_cast<float>(plane.sum()), share, 0.5F));
  });
}

Result mf_QenN_Pooling_C_FL(const PoolFlParam& param, const Planes<float>* mask) {
  if (param.type == PoolType::kAverage) {
    poolClippedWindows(param, [](const Region<float>& region, int counted, int, int) {
      // Counted pads enlarge the divisor but add nothing to the sum, so they weigh as zeros: input
      // cells that sum to 8, with 4 counted cells, give 2. `padValue` is not read here.
      return region.sum() / static_cast<float>(std::max(counted, 1));
    });
  } else if (param.type != PoolType::kMax) {
    return Result::kBadArgument;
  } else if (mask != nullptr) {
    poolClippedWindows(param, [=](const Region<float>& region, int, int y, int x) {
      return maximumWithPosition(region, mask->row(region.channel, y)[x]);
    });
  } else {
    poolClippedMaxima(param);
  }
  return Result::kOk;
}

Result mf_QenN_MaxPoolingCommon_C_Qua(const PoolQuaParam& param) {
  // The loops count the output's channels but index the input with them, so the two must agree.
  if (param.input.channels != param.output.channels) return Result::kBadArgument;
  poolClippedMaxima(param);
  return Result::kOk;
}

Result mf_QenN_AvePoolingCommon_C_Qua(const PoolQuaParam& param) {
  if (param.input.channels != param.output.channels) return Result::kBadArgument;
  poolClippedWindows(param, [&](const Region<uint8_t>& region, int64_t counted, int, int) {
    // Counted cells outside the input each add padValue. With 9 counted cells, 4 of them in the
    // input with sum 100, and a padValue of 10, the sum is 100 + 5 * 10 = 150. The next line
    // rounds to nearest in integers: (9 + 300) / 18 gives 17.
    const int64_t sum = region.sum() + (counted - region.cells()) * param.padValue;
    return saturateCast<uint8_t>(safeDivide(counted + 2 * sum, 2 * counted));
  });
  return Result::kOk;
}

}  // namespace zephyl::nn
