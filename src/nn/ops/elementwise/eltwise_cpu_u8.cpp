// The 8-bit eltwise: input i counts (q - zero point) x multiplier i / 2^shift, the product
// ((q0 - z0) x (q1 - z1)) x multiplier 0 / 2^shift.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "nn/core/requantizer.h"
#include "nn/ops/elementwise/eltwise.h"
#include "nn/ops/elementwise/operands.h"

namespace zephyl::nn {
namespace {

using EltwiseOp = Op<QenN_EltwiseLayer>;

// Images up to this build sum three or more inputs in float; later ones in 64-bit integers.
constexpr uint32_t kLastFloatAccumulation = 282;

struct Operand {
  TensorView<const uint8_t> view;
  int32_t zeroPoint;
  int32_t multiplier;
  bool onePixel;

  const uint8_t* row(int n, int c, int d, int y) const {
    return view.row(n, c, d, onePixel ? 0 : y);
  }
};

bool isProduct(const EltwiseOp& op) {
  return op.layer.operation == EltwiseOperation::kProduct ||
         op.layer.operation == EltwiseOperation::kProductToo;
}

Result checkLayer(const EltwiseOp& op) {
  if (!op.layer.hasKnownOperation()) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] The type of eltwise.");
  }
  if (op.layer.operation == EltwiseOperation::kMax) {
    return QENN_FAIL(Result::kUnsupported, "[ERROR] Unsupport Eltwise (QENN_ELTWISEMETHOD_MAX).");
  }
  if (op.inputs.size() < 2) {
    return QENN_FAIL(Result::kBadArgument, isProduct(op)
                                               ? "[ERROR] Unsupported Eltwise Quant."
                                               : "[ERROR] The number of inputs is less than 2.");
  }
  // Every input has the output's size or gives one value to each of its channels.
  return firstMisfit(op.inputs, op.output().dims, OperandSpread::kOnePixel) == nullptr
             ? Result::kOk
             : Result::kShapeMismatch;
}

std::vector<Operand> operandsOf(const EltwiseOp& op) {
  std::vector<Operand> operands;
  for (int i = 0; i < op.inputs.size(); ++i) {
    const QenN_Tensor& input = op.input(i);
    operands.push_back({viewOf<const uint8_t>(input), input.zeroPoint,
                        op.layer.multipliers.at(static_cast<size_t>(i)), isOnePixel(input.dims)});
  }
  return operands;
}

// Calls fill(out, count, n, c, d, y) for every row of the output, over its visible width.
template <class Fill>
void forEachOutputRow(const EltwiseOp& op, Fill fill) {
  const TensorView<uint8_t> out = viewOf<uint8_t>(op.output());
  forEachRow(out.dims, [&](int n, int c, int d, int y) {
    fill(out.row(n, c, d, y), out.dims.w, n, c, d, y);
  });
}

// A product formed in 32-bit registers, which wrap.
int32_t wrappedProduct(int64_t a, int64_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The product of two inputs. Two full rows form (q0 - z0) x (q1 - z1) in 32 bits and scale it in
// 64; a one-pixel operand (input 1 where both are) gives its channel the 32-bit factor
// (q - z) x multiplier 0, by which the other's (q - z) is multiplied in 64 bits.
void multiplyTwo(const EltwiseOp& op, const std::vector<Operand>& in, const Requantizer& finish) {
  const int64_t scale = op.layer.multipliers[0];
  const bool spread = in[0].onePixel || in[1].onePixel;
  const Operand& full = in[0].onePixel && !in[1].onePixel ? in[1] : in[0];
  const Operand& other = &full == &in[0] ? in[1] : in[0];
  forEachOutputRow(op, [&](uint8_t* out, int count, int n, int c, int d, int y) {
    const uint8_t* a = full.row(n, c, d, y);
    const uint8_t* b = other.row(n, c, d, y);
    const int aStep = full.onePixel ? 0 : 1;
    if (spread) {
      const int64_t factor = wrappedProduct(int64_t{b[0]} - other.zeroPoint, scale);
      for (int x = 0; x < count; ++x) {
        out[x] = finish.finish((int64_t{a[x * aStep]} - full.zeroPoint) * factor);
      }
      return;
    }
    for (int x = 0; x < count; ++x) {
      const int32_t product =
          wrappedProduct(int64_t{a[x]} - full.zeroPoint, int64_t{b[x]} - other.zeroPoint);
      out[x] = finish.finish(product * scale);
    }
  });
}

// The two-input sum in 64 bits, as the hardware's registers wrap.
int64_t sumOfTwo(uint8_t a, uint8_t b, const std::vector<Operand>& in) {
  const auto term = [](uint8_t q, const Operand& operand) {
    return static_cast<uint64_t>(int64_t{q} - operand.zeroPoint) *
           static_cast<uint64_t>(int64_t{operand.multiplier});
  };
  return static_cast<int64_t>(term(a, in[0]) + term(b, in[1]));
}

// The common case, in one pass over two full rows. The formula is the 64-bit one; narrower
// arithmetic gives the same bytes where no term can overflow it, and vectorises better.
template <class Wide>
void addTwoRows(const uint8_t* __restrict a, const uint8_t* __restrict b, uint8_t* __restrict out,
                int count, const std::vector<Operand>& in, int shift, int32_t outZero) {
  const auto m0 = static_cast<Wide>(in[0].multiplier);
  const auto m1 = static_cast<Wide>(in[1].multiplier);
  const auto z0 = static_cast<Wide>(in[0].zeroPoint);
  const auto z1 = static_cast<Wide>(in[1].zeroPoint);
  const auto low = static_cast<Wide>(-int64_t{outZero});
  const auto high = static_cast<Wide>(255 - int64_t{outZero});
  if constexpr (std::is_integral_v<Wide>) {
    const Wide rounding = Wide{1} << (shift - 1);
    for (int x = 0; x < count; ++x) {
      const Wide sum = (static_cast<Wide>(a[x]) - z0) * m0 + (static_cast<Wide>(b[x]) - z1) * m1;
      out[x] = static_cast<uint8_t>(std::clamp((sum + rounding) >> shift, low, high) - low);
    }
  } else {
    // Exact: the terms and their sum are integers below 2^52, so that neither scaling by 2^-shift
    // nor adding the half loses a bit.
    const double unit = std::ldexp(1.0, -shift);
    for (int x = 0; x < count; ++x) {
      const double sum =
          (static_cast<double>(a[x]) - z0) * m0 + (static_cast<double>(b[x]) - z1) * m1;
      out[x] = static_cast<uint8_t>(std::clamp(std::floor(sum * unit + 0.5), low, high) - low);
    }
  }
}

// The largest magnitude that q - zero point takes for a byte q.
int64_t largestOffset(int32_t zeroPoint) {
  constexpr int64_t kByteRange = 255;
  return std::max(std::abs(int64_t{zeroPoint}), std::abs(kByteRange - zeroPoint));
}

void addTwoFull(const EltwiseOp& op, const std::vector<Operand>& in) {
  const int shift = op.layer.shift;
  const int32_t outZero = op.output().zeroPoint;
  // Bounds of every term, sum and clamp limit that the narrower paths form, from the zero points
  // as well as the multipliers. A term is below 2^63; their sum is held there.
  const int64_t offsets = std::max(largestOffset(in[0].zeroPoint), largestOffset(in[1].zeroPoint));
  const int64_t first = largestOffset(in[0].zeroPoint) * std::abs(int64_t{in[0].multiplier});
  const int64_t second = largestOffset(in[1].zeroPoint) * std::abs(int64_t{in[1].multiplier});
  const int64_t terms = first > INT64_MAX - second ? INT64_MAX : first + second;
  const int64_t rounding = shift > 0 ? int64_t{1} << std::min(shift - 1, 62) : 0;
  const int64_t limits = std::max(largestOffset(outZero), offsets);
  const bool fitsInt32 =
      shift >= 1 && shift < 31 && terms <= INT32_MAX - rounding && limits <= INT32_MAX;
  const bool fitsDouble = shift >= 1 && shift < 1000 && terms < (int64_t{1} << 52);
  const Requantizer finish{1, shift, outZero};
  forEachOutputRow(op, [&](uint8_t* out, int count, int n, int c, int d, int y) {
    const uint8_t* a = in[0].row(n, c, d, y);
    const uint8_t* b = in[1].row(n, c, d, y);
    if (fitsInt32) {
      addTwoRows<int32_t>(a, b, out, count, in, shift, outZero);
    } else if (fitsDouble) {
      addTwoRows<double>(a, b, out, count, in, shift, outZero);
    } else {
      for (int x = 0; x < count; ++x) out[x] = finish.finish(sumOfTwo(a[x], b[x], in));
    }
  });
}

// Two or more inputs in 64-bit integers, input by input in a row of accumulators.
void combineInIntegers(const EltwiseOp& op, const std::vector<Operand>& in,
                       const Requantizer& finish) {
  const bool product = isProduct(op);
  std::vector<int64_t> sums(static_cast<size_t>(op.output().dims.w));
  forEachOutputRow(op, [&](uint8_t* out, int count, int n, int c, int d, int y) {
    std::fill_n(sums.begin(), count, product ? int64_t{op.layer.multipliers[0]} : 0);
    for (const Operand& operand : in) {
      const uint8_t* row = operand.row(n, c, d, y);
      const int step = operand.onePixel ? 0 : 1;
      for (int x = 0; x < count; ++x) {
        const int64_t value = int64_t{row[x * step]} - operand.zeroPoint;
        // Unsigned, so that a sum or product that overflows wraps as the hardware's does.
        sums[x] = product ? static_cast<int64_t>(static_cast<uint64_t>(sums[x]) *
                                                 static_cast<uint64_t>(value))
                          : static_cast<int64_t>(static_cast<uint64_t>(sums[x]) +
                                                 static_cast<uint64_t>(value * operand.multiplier));
      }
    }
    for (int x = 0; x < count; ++x) out[x] = finish.finish(sums[x]);
  });
}

// Older images: the real values in float, rounded half up at the end.
void combineInFloat(const EltwiseOp& op, const std::vector<Operand>& in) {
  const bool product = isProduct(op);
  const float unit = std::ldexp(1.0F, -op.layer.shift);
  const auto outZero = static_cast<float>(op.output().zeroPoint);
  std::vector<float> sums(static_cast<size_t>(op.output().dims.w));
  forEachOutputRow(op, [&](uint8_t* out, int count, int n, int c, int d, int y) {
    std::fill_n(sums.begin(), count,
                product ? static_cast<float>(op.layer.multipliers[0]) * unit : 0.0F);
    for (const Operand& operand : in) {
      const uint8_t* row = operand.row(n, c, d, y);
      const int step = operand.onePixel ? 0 : 1;
      const float factor = static_cast<float>(operand.multiplier) * unit;
      const auto zero = static_cast<float>(operand.zeroPoint);
      for (int x = 0; x < count; ++x) {
        const float value = static_cast<float>(row[x * step]) - zero;
        sums[x] = product ? sums[x] * value : std::fma(value, factor, sums[x]);
      }
    }
    for (int x = 0; x < count; ++x) {
      out[x] = static_cast<uint8_t>(std::clamp(sums[x] + outZero + 0.5F, 0.0F, 255.0F));
    }
  });
}

Result mf_QenN_Eltwise_Neon_Qua(const EltwiseOp& op) {
  QENN_TRY(checkLayer(op));
  const std::vector<Operand> in = operandsOf(op);
  const Requantizer finish{1, op.layer.shift, op.output().zeroPoint};
  if (in.size() > 2 && op.modelBuild() <= kLastFloatAccumulation) {
    combineInFloat(op, in);
  } else if (in.size() > 2 || (!isProduct(op) && (in[0].onePixel || in[1].onePixel))) {
    combineInIntegers(op, in, finish);
  } else if (isProduct(op)) {
    multiplyTwo(op, in, finish);
  } else {
    addTwoFull(op, in);
  }
  return Result::kOk;
}

}  // namespace

Result QenN_EltwiseCpuEnv::init(const Op<Layer>& op) {
  // One multiplier for each input.
  if (op.inputs.size() > static_cast<int>(op.layer.multipliers.size()) &&
      op.output().dataType == QenN_DataType::kUint8) {
    return Result::kBadArgument;
  }
  return Result::kOk;
}

Result QenN_EltwiseCpuEnv::forwardU8(const Op<Layer>& op) {
  const Result result = mf_QenN_Eltwise_Neon_Qua(op);
  if (result != Result::kOk) QENN_ERROR("Error: mf_QenN_Eltwise_Neon_Qua. %d\n", toInt(result));
  return result;
}

}  // namespace zephyl::nn
