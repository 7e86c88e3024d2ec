/*
 * Runs the inner product on the CPU for float and for 8-bit tensors. `reach` checks that the
 * params hold what the kernels index, since the loops test no bounds of their own, and
 * `scratchBytes` gives the workspace that the kernels take again at forward. The flattening form
 * multiplies each batch item as one vector, going through scratch for packed data; the width-axis
 * form multiplies rows in place and is float only. The scratch layout, input block, gap, then
 * output block, is computed in several places that have to agree.
 */
#include <algorithm>
#include <cstdint>

#include "nn/core/requantizer.h"
#include "nn/core/scratch.h"
#include "nn/core/window.h"
#include "nn/ops/dense/dense_product.h"
#include "nn/ops/dense/dense_views.h"
#include "nn/ops/dense/inner_product.h"

namespace zephyl::nn {
namespace {

using Layer = QenN_InnerProductLayer;

constexpr uint32_t kScratchPlannedFromBuild = 283;

// The product's extent: `count` vectors of `length` values give `outputs` values each. Init asks
// reach at the stored dims, which no shape rule has bounded yet: the products are held at the
// largest int64 (-1 for a negative dim) rather than wrapped. A forward runs at checked shapes,
// whose extents are ints.
struct Extent {
  int64_t count;
  int64_t length;
  int64_t outputs;
};

int64_t productOf(int64_t a, int64_t b, int64_t c) {
  return saturatingProduct(saturatingProduct(a, b), c);
}

Extent flatteningExtent(const LayerView& op) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  return {in.n, productOf(in.c, in.h, in.w), productOf(out.c, out.h, out.w)};
}

// Rounded up to the scratch alignment, as this is also part of the offset at which the output
// block starts. `scratchBytes` and both kernels go through it, so a change here moves all of them
// together.
size_t inputBytes(const LayerView& op) {
  const Dims& in = op.input().dims;
  return alignUp<size_t>(in.elements() * elementSize(op.input().dataType), kScratchAlignment);
}

// The product's extent in the form the forward takes.
Extent extentOf(const Op<Layer>& op) {
  // An input of 2 x 3 x 4 x 5 is 2 vectors of 60 values when flattened, but 24 vectors of 5 along
  // the width.
  if (innerProductForm(op, op.layer) != InnerProductForm::kWidthAxis) return flatteningExtent(op);
  const Dims& in = op.input().dims;
  return {productOf(in.n, in.c, in.h), in.w, op.output().dims.w};
}

// Weights of exactly one row for each output, which the shape rule holds them to as well, and a
// bias of a value for each, read as T and B.
template <class T, class B>
bool paramsHeld(const Op<Layer>& op, const Extent& extent) {
  const int64_t weights = saturatingProduct(extent.length, extent.outputs);
  const QenN_Tensor* stored = op.params.find(Layer::kWeights);
  // The count has to match exactly, so a param with too many values is refused like a short one:
  // 60 inputs and 10 outputs need 600 weights.
  return stored != nullptr && stored->dims.elements() == weights &&
         op.paramHolds<T>(Layer::kWeights, weights) &&
         (op.layer.bias_term == 0 || op.paramHolds<B>(Layer::kBias, extent.outputs));
}

template <class T>
const T* biasOf(const Op<Layer>& op) {
  return op.layer.bias_term != 0 ? op.paramData<T>(Layer::kBias) : nullptr;
}

// Y[n][c][h][j] = b[j] + X[n][c][h][.] . Wt[j][.], one row at a time: no copies are needed.
void widthAxisForm(const Op<Layer>& op) {
  const TensorView<const float> input = viewOf<const float>(op.input());
  const TensorView<float> output = viewOf<float>(op.output());
  const Dims& out = output.dims;
  for (int n = 0; n < out.n; ++n) {
    for (int c = 0; c < out.c; ++c) {
      // The loops count the output's n and c but index the input's planes with them too, so the
      // caller has to make sure beforehand that both tensors agree in N and C.
      denseProduct({input.plane(n, c), input.pitches.row, out.h, op.paramData<float>(0),
                    input.dims.w, out.w, input.dims.w, biasOf<float>(op), output.plane(n, c),
                    output.pitches.row});
    }
  }
}

// Every batch item as one vector; the results go through `packedOutput` unless the output's items
// are runs themselves.
void flatteningForm(const Op<Layer>& op, const Extent& extent, float* packedInput,
                    float* packedOutput) {
  ptrdiff_t inputPitch = 0;
  // `packedItems` also sets `inputPitch`, so it has to run before the pitch is used below.
  const float* vectors = packedItems(viewOf<const float>(op.input()), packedInput, inputPitch);
  const TensorView<float> output = viewOf<float>(op.output());
  // A dense output takes the results in place, at its own batch pitch. Otherwise they are written
  // as packed runs, `outputs` values apart, and spread to the output's pitches afterwards.
  const bool direct = isDense(output);
  float* results = direct ? output.data : packedOutput;
  const auto count = static_cast<int>(extent.count);
  const auto length = static_cast<int>(extent.length);
  const auto outputs = static_cast<int>(extent.outputs);
  denseProduct({vectors, inputPitch, count, op.paramData<float>(0), length, outputs, length,
                biasOf<float>(op), results, direct ? output.pitches.batch : outputs});
  if (!direct) {
    copyElements<float>({results, output.dims, densePitches(output.dims)}, output);
  }
}

// acc = b[j] + sum (x - zx) * (w - zw), wrapping in 32 bits, then requantised.
void quantizedProduct(const Op<Layer>& op, const uint8_t* vector, const Extent& extent,
                      uint8_t* out) {
  const uint8_t* weights = op.paramData<uint8_t>(Layer::kWeights);
  const int32_t* bias = biasOf<int32_t>(op);
  const int32_t inputZero = zeroPointByte(op.input().zeroPoint);
  const int32_t weightZero = zeroPointByte(op.params[Layer::kWeights].zeroPoint);
  const Requantizer requantize{op.layer.requant_multiplier,
                               static_cast<int32_t>(op.layer.requant_shift),
                               zeroPointByte(op.output().zeroPoint)};
  for (int j = 0; j < extent.outputs; ++j) {
    const uint8_t* row = weights + ptrdiff_t{j} * extent.length;
    // The sum is unsigned because overflow of a signed int is undefined in C++, while unsigned
    // arithmetic wraps.
    uint32_t sum = bias != nullptr ? static_cast<uint32_t>(bias[j]) : 0U;
    for (int k = 0; k < extent.length; ++k) {
      // With x = 130, zx = 128, w = 120 and zw = 125 the term is 2 * -5 = -10, added modulo 2^32;
      // on a bias of 100 the sum becomes 90.
      sum += static_cast<uint32_t>((vector[k] - inputZero) * (row[k] - weightZero));
    }
    out[j] = requantize(static_cast<int32_t>(sum));
  }
}

}  // namespace

Result QenN_InnerProductCpuEnv::reach(const Op<Layer>& op) {
  QENN_TRY(fusedSlopesReach(op, op.layer.activation));
  const Extent extent = extentOf(op);
  // The output's type decides how the params are read: bytes with an int32 bias for 8-bit, floats
  // for both otherwise.
  const bool held = op.output().dataType == QenN_DataType::kUint8
                        ? paramsHeld<uint8_t, int32_t>(op, extent)
                        : paramsHeld<float, float>(op, extent);
  return held ? Result::kOk
              : QENN_FAIL(Result::kBadArgument, "[ERROR] The weight or bias of FC is short.");
}

size_t QenN_InnerProductCpuEnv::scratchBytes(const Op<Layer>& op) {
  // The width-axis form reads and writes the tensors directly, so it needs no workspace.
  if (innerProductForm(op, op.layer) == InnerProductForm::kWidthAxis) return 0;
  const Dims& out = op.output().dims;
  // Room for the packed output is counted even if the output turns out dense and is written in
  // place. A float output of 2 x 10 values adds 80 bytes here.
  return inputBytes(op) + kScratchAlignment +
         static_cast<size_t>(out.elements() * elementSize(op.output().dataType));
}

Result QenN_InnerProductCpuEnv::forwardFloat(const Op<Layer>& op) const {
  QENN_TRY_OR_REPORT(mf_QenN_InnerProduct_Float_OpEnv_Neon(op),
                     "[ERROR] mf_QenN_InnerProduct_Float_OpEnv_Neon");
  return Result::kOk;
}

Result QenN_InnerProductCpuEnv::forwardU8(const Op<Layer>& op) const {
  QENN_TRY_OR_REPORT(mf_QenN_InnerProduct_Quant_OpEnv_Neon(op),
                     "[ERROR] mf_QenN_InnerProduct_Quant_OpEnv_Neon");
  return Result::kOk;
}

Result QenN_InnerProductCpuEnv::mf_QenN_InnerProduct_Float_OpEnv_Neon(const Op<Layer>& op) const {
  const InnerProductForm form = innerProductForm(op, op.layer);
  if (form == InnerProductForm::kWidthAxis) {
    // `widthAxisForm` relies on this check, which therefore has to come before it.
    if (op.input().dims.c != op.output().dims.c || op.input().dims.n != op.output().dims.n) {
      return QENN_FAIL(Result::kUnsupported, "[ERROR] Unsupported Matmul in fc.");
    }
    widthAxisForm(op);
  } else {
    const Extent extent = flatteningExtent(op);
    Scratch block;
    const Result taken =
        Scratch::take(op, {{scratch, scratchBytes(op)}}, kScratchPlannedFromBuild, block);
    // Only running out of memory gets a message of its own here; other failures are passed on by
    // the line after.
    if (taken == Result::kNoMemory) {
      return QENN_FAIL(Result::kNoMemory, "[ERROR] Failed to malloc in FC.");
    }
    QENN_TRY(taken);
    // The offset is counted in bytes and divided to step in floats; it equals the part that
    // `scratchBytes` reserves ahead of the output.
    flatteningForm(op, extent, block.as<float>(),
                   block.as<float>() + (inputBytes(op) + kScratchAlignment) / sizeof(float));
  }
  // The activation works on the output tensor itself, so it has to follow the product and, in the
  // flattening form, the copy out of scratch. Both forms share this loop, one batch item at a
  // time.
  for (int n = 0; n < op.output().dims.n; ++n) {
    QENN_TRY_OR_REPORT(activateOutput(op, n, op.layer.activation),
                       "Error: mf_QenN_Neon_Relu_For_NonReluOp_FL in innerproduct.");
  }
  return Result::kOk;
}

Result QenN_InnerProductCpuEnv::mf_QenN_InnerProduct_Quant_OpEnv_Neon(const Op<Layer>& op) const {
  // Refused before any scratch is taken: the code below handles flattened items only.
  if (innerProductForm(op, op.layer) == InnerProductForm::kWidthAxis) {
    return QENN_FAIL(Result::kUnsupported, "[ERROR] Unsupported Matmul in fc.");
  }
  const Extent extent = flatteningExtent(op);
  Scratch block;
  const Result taken =
      Scratch::take(op, {{scratch, scratchBytes(op)}}, kScratchPlannedFromBuild, block);
  if (taken == Result::kNoMemory) return QENN_FAIL(Result::kNoMemory, "[ERROR] Failed to Malloc.");
  QENN_TRY(taken);

  ptrdiff_t inputPitch = 0;
  const uint8_t* vectors =
      packedItems(viewOf<const uint8_t>(op.input()), block.as<uint8_t>(), inputPitch);
  const TensorView<uint8_t> output = viewOf<uint8_t>(op.output());
  const bool direct = isDense(output);
  // The same output block as in the float kernel, but the pointer steps in bytes, so the offset is
  // not divided.
  uint8_t* results =
      direct ? output.data : block.as<uint8_t>() + inputBytes(op) + kScratchAlignment;
  // Must match where `results` points: the tensor's batch pitch in place, or `outputs` values for
  // packed runs. With 10 outputs, packed item 3 starts at byte 30.
  const ptrdiff_t outputPitch = direct ? output.pitches.batch : extent.outputs;
  for (int n = 0; n < extent.count; ++n) {
    quantizedProduct(op, vectors + n * inputPitch, extent, results + n * outputPitch);
  }
  // Needed only after packed runs; a dense output already holds its values.
  if (!direct) copyElements<uint8_t>({results, output.dims, densePitches(output.dims)}, output);
  return Result::kOk;
}

}  // namespace zephyl::nn
