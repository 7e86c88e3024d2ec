/*
 * Resizes uint8 and float tensors bilinearly on the CPU with a table of taps, each naming two
 * source positions and a weight. The table is either built into scratch memory during a run or
 * stored beforehand in the param block by the build function. The forward method chooses the path
 * by data type, findTable supplies the table, and the kernel is then run once per batch item with
 * that same table, as taps depend on width and height alone.
 */
#include "nn/ops/resample/resize_bilinear_cpu.h"

#include <cmath>
#include <cstddef>
#include <type_traits>

#include "nn/core/containers.h"
#include "nn/core/scratch.h"
#include "nn/core/tensor_view.h"
#include "nn/cpukernels/bilinear.h"

namespace zephyl::nn {
namespace {

using Env = QenN_ResizeBilinearCpuEnv;
using ResizeOp = Op<QenN_ResizeBilinearLayer>;

constexpr char kBatchError[] = "Error: The batch size of input and output is not equal.";

// Stored tables round the half-pixel product before they subtract; tables built on the fly do not.
enum class Rounding { kOnce, kTwice };

// Writes the taps of the output's columns first and those of its rows directly after, in one run
// of w + h entries. tapsFit walks the same order, so the two must change together.
template <class Weight>
void buildTable(const ResizeOp& op, Rounding rounding, QenN_BilinearTap<Weight>* table) {
  for (const int axis : {Dims::kW, Dims::kH}) {
    const int32_t inputLength = op.input().dims[axis];
    const int32_t outputLength = op.output().dims[axis];
    const float ratio = op.layer.ratio(inputLength, outputLength);
    for (int32_t position = 0; position < outputLength; ++position) {
      float coordinate = static_cast<float>(position) * ratio;
      if (op.layer.iHalfPixel != 0) {
        const float centre = static_cast<float>(position) + 0.5F;
        // Going from 4 to 8 pixels without aligned corners, the ratio is 0.5 and position 3
        // samples at 3.5 * 0.5 - 0.5 = 1.25, against 1.5 without the half-pixel rule. The fused
        // form rounds once, the other may differ in the last bit.
        coordinate =
            rounding == Rounding::kOnce ? std::fma(centre, ratio, -0.5F) : centre * ratio - 0.5F;
      }
      if constexpr (std::is_floating_point_v<Weight>) {
        *table++ = bilinearTap(coordinate, inputLength);
      } else {
        *table++ = toQ10(bilinearTap(coordinate, inputLength));
      }
    }
  }
}

// Whether every tap of a table names a column or row of the input, with a weight of at most one.
// A stored table holds whatever the image holds.
template <class Weight>
bool tapsFit(const QenN_BilinearTap<Weight>* table, const ResizeOp& op) {
  // Integer weights are in Q10, where 1024 stands for one.
  constexpr Weight kOne = std::is_floating_point_v<Weight> ? Weight{1} : Weight{1 << 10};
  for (const int axis : {Dims::kW, Dims::kH}) {
    const auto inputLength = static_cast<uint32_t>(op.input().dims[axis]);
    const int32_t outputLength = op.output().dims[axis];
    for (int32_t position = 0; position < outputLength; ++position, ++table) {
      if (table->first >= inputLength || table->second >= inputLength) return false;
      // Written as a negated range test so that a NaN weight, for which both comparisons are
      // false, is rejected too.
      if (!(table->weight >= Weight{0} && table->weight <= kOne)) return false;
    }
  }
  return true;
}

// kNoMemory if the OpEnv has neither table or the built one would pass the end of the workspace;
// kBadArgument if the stored one lies outside the param block or names what the input lacks, or
// if the built one would share memory with the input or the output (scratch offsets are stored
// words too).
template <class Weight>
Result findTable(const Env& env, const ResizeOp& op, const QenN_BilinearTap<Weight>*& found) {
  using Tap = QenN_BilinearTap<Weight>;
  const size_t bytes = Env::tableBytes(op.output().dims);
  // A built table takes precedence over a stored one. Taps made here come from the current dims
  // and skip tapsFit, whereas a stored table must first be shown to lie in the param block and is
  // then checked tap by tap before a kernel uses it.
  if (!env.builtTable) {
    if (!env.storedTable) return Result::kNoMemory;
    if (!op.net.holdsParam(env.storedTable, bytes)) return Result::kBadArgument;
    found = op.net.at<const Tap>(env.storedTable);
    return tapsFit(found, op) ? Result::kOk : Result::kBadArgument;
  }
  Tap* table = nullptr;
  QENN_TRY(takeScratch(op, {{env.builtTable, bytes}}, table));
  buildTable(op, Rounding::kOnce, table);
  found = table;
  return Result::kOk;
}

Result mf_QenN_ResizeBilinear_Quant_Neon_U8(const Env& env, const ResizeOp& op) {
  const auto source = viewOf<const uint8_t>(op.input());
  const auto destination = viewOf<uint8_t>(op.output());
  if (source.dims.n != destination.dims.n) return QENN_FAIL(Result::kBadArgument, kBatchError);
  if (source.dims.c != destination.dims.c) return Result::kBadArgument;
  // The integer weight type makes findTable build or read Q10 taps for the byte kernel.
  const QenN_BilinearTap<int32_t>* table = nullptr;
  QENN_TRY(findTable(env, op, table));
  for (int batch = 0; batch < destination.dims.n; ++batch) {
    resizeBilinear(planesOf(source, batch), table, planesOf(destination, batch));
  }
  return Result::kOk;
}

Result mf_QenN_Neon_ResizeBilinear_Run_FL(const ResizeOp& op,
                                          const QenN_BilinearTap<float>* table) {
  const auto source = viewOf<const float>(op.input());
  const auto destination = viewOf<float>(op.output());
  // An empty batch succeeds before the batch sizes are compared, though the caller has already had
  // to find a valid table.
  if (destination.dims.n < 1) return Result::kOk;
  if (source.dims.n != destination.dims.n) return QENN_FAIL(Result::kBadArgument, kBatchError);
  for (int batch = 0; batch < destination.dims.n; ++batch) {
    QENN_TRY_OR_REPORT(mf_QenN_ResizeBilinear_Neon_FL(planesOf(source, batch), table,
                                                      planesOf(destination, batch)),
                       "Error: mf_QenN_ResizeBilinear_Neon_FL.");
  }
  return Result::kOk;
}

Result mf_QenN_ResizeBilinear_FLOAT_Neon_OpEnv(const Env& env, const ResizeOp& op) {
  const QenN_BilinearTap<float>* table = nullptr;
  QENN_TRY(findTable(env, op, table));
  QENN_TRY_OR_REPORT(mf_QenN_Neon_ResizeBilinear_Run_FL(op, table),
                     "Error: mf_QenN_Neon_ResizeBilinear_Run_FL.");
  return Result::kOk;
}

Result mf_QenN_ResizeBilinear_OpEnv_forward(const Env& env, const ResizeOp& op) {
  const QenN_DataType type = op.input().dataType;
  // Input and output must share one type: a uint8 input with a float output is unsupported, as
  // there is no conversion on the way.
  if (type == QenN_DataType::kUint8 && op.output().dataType == type) {
    QENN_TRY_OR_REPORT(mf_QenN_ResizeBilinear_Quant_Neon_U8(env, op),
                       "Error: mf_QenN_ResizeBilinear_Quant_Neon_U8.");
  } else if (type == QenN_DataType::kFloat32 && op.output().dataType == type) {
    QENN_TRY_OR_REPORT(mf_QenN_ResizeBilinear_FLOAT_Neon_OpEnv(env, op),
                       "Error: mf_QenN_ResizeBilinear_FLOAT_Neon_OpEnv.");
  } else {
    return QENN_FAIL(Result::kUnsupported, "Error: Unsupported Data Type.");
  }
  return Result::kOk;
}

}  // namespace

Result QenN_ResizeBilinearCpuEnv::forward(const ResizeOp& op) const {
  return mf_QenN_ResizeBilinear_OpEnv_forward(*this, op);
}

size_t QenN_ResizeBilinearCpuEnv::tableBytes(const Dims& output) {
  // Negative sides count as zero, so the sum cannot wrap. An 8 x 6 output needs 14 taps. findTable
  // uses this float-tap size for integer taps as well, so both tap types must stay equally large.
  const size_t taps =
      static_cast<size_t>(std::max(output.w, 0)) + static_cast<size_t>(std::max(output.h, 0));
  return taps * sizeof(QenN_BilinearTap<float>);
}

// Fills a float table in the param block ahead of the runs, and records its offset in the OpEnv
// only after it has been built. On failure the OpEnv is left as it was.
Result mf_QenN_ResizeBilinear_BuildFloatTable(QenN_Net& net, Ref<QenN_OpEnv> env,
                                              Ref<QenN_Layer> layer) {
  const ResizeOp op(net, layer);
  const auto bytes = saturateCast<uint32_t>(Env::tableBytes(op.output().dims));
  const ParamOffset table{QenN_RangeList_Alloc(net, net.paramRanges, bytes)};
  if (!table) return Result::kNoMemory;
  // The stored offset carries a bias, which is removed to get the table's start. The sum is made
  // in 64 bits so that a large size cannot wrap past the test, and a range that ends beyond the
  // block is given back before returning.
  if (uint64_t{table.biased} - kOffsetBias + bytes > net.paramSize) {
    QenN_RangeList_Free(net, net.paramRanges, table.biased, bytes);
    return Result::kNoMemory;
  }
  buildTable(op, Rounding::kTwice, net.at<QenN_BilinearTap<float>>(table));
  net[env.as<Env>()].storedTable = table;
  return Result::kOk;
}

}  // namespace zephyl::nn
