#include <algorithm>
#include <limits>

#include "nn/core/cpu_env.h"
#include "nn/ops/elementwise/arithmetic.h"
#include "nn/ops/elementwise/operands.h"

namespace zephyl::nn {
namespace {

// Only images of this build on plan the mask's plane in the workspace.
constexpr uint32_t kScratchPlannedFromBuild = 45;

Result mf_QenN_EqualSelect_Neon_FL_InterFace(const LayerView& op) {
  const QenN_Tensor& first = op.input(0);
  const QenN_Tensor& second = op.input(1);
  const QenN_Tensor& output = op.output();
  if (first.dataType != QenN_DataType::kFloat32 || second.dataType != QenN_DataType::kFloat32) {
    return Result::kBadArgument;
  }
  const TensorView<const float> a = viewOf<const float>(first);
  const TensorView<const float> b = viewOf<const float>(second);
  const TensorView<float> out = viewOf<float>(output);
  if (a.data == nullptr || b.data == nullptr || out.data == nullptr) {
    return QENN_FAIL(Result::kBadArgument, "pfIn0ImgData: %p, pfIn1ImgData: %p, pfOutImgData: %p\n",
                     static_cast<const void*>(a.data), static_cast<const void*>(b.data),
                     static_cast<void*>(out.data));
  }
  // Both inputs must cover the output; a smaller second input would be read past its end.
  if (const QenN_Tensor* misfit = firstMisfit(op.inputs, out.dims, OperandSpread::kNone)) {
    const Dims& in = misfit->dims;
    const int plane = static_cast<int>(out.pitches.slice);
    return QENN_FAIL(Result::kBadArgument,
                     "iInW: %d, iOutW: %d, iInH: %d, iOutH: %d, iInCh: %d, iOutCh: %d, iInPitch: "
                     "%d, iOutPitch: %d\n",
                     in.w, out.dims.w, in.h, out.dims.h, in.c, out.dims.c, plane, plane);
  }
  const int count = out.dims.h * out.dims.w;
  for (int n = 0; n < out.dims.n; ++n) {
    for (int c = 0; c < out.dims.c; ++c) {
      for (int d = 0; d < out.dims.d; ++d) {
        const float* x = a.row(n, c, d, 0);
        const float* y = b.row(n, c, d, 0);
        float* to = out.row(n, c, d, 0);
        for (int i = 0; i < count; ++i) to[i] = x[i] == y[i] ? x[i] : 0.0F;
      }
    }
  }
  return Result::kOk;
}

// Marks where each pixel reaches the largest value of its channels: `maxima` is one plane of the
// input's pitches.
template <class T>
void markMaxima(const LayerView& op, T* maxima, T lowest, T marked) {
  const TensorView<const T> in = viewOf<const T>(op.input());
  const TensorView<T> out = viewOf<T>(op.output());
  const int rows = out.dims.h;
  const int width = out.dims.w;
  const ptrdiff_t pitch = in.pitches.row;
  for (int n = 0; n < out.dims.n; ++n) {
    std::fill_n(maxima, rows * pitch, lowest);
    for (int c = 0; c < in.dims.c; ++c) {
      for (int y = 0; y < rows; ++y) {
        const T* from = in.row(n, c, y);
        T* top = maxima + y * pitch;
        for (int x = 0; x < width; ++x) top[x] = std::max(top[x], from[x]);
      }
    }
    for (int c = 0; c < out.dims.c; ++c) {
      for (int y = 0; y < rows; ++y) {
        const T* from = in.row(n, c, y);
        const T* top = maxima + y * pitch;
        T* to = out.row(n, c, y);
        for (int x = 0; x < width; ++x) to[x] = from[x] == top[x] ? marked : T{0};
      }
    }
  }
}

}  // namespace

Result QenN_EqualSelectCpuEnv::forwardFloat(const Op<Layer>& op) {
  QENN_TRY_OR_REPORT(mf_QenN_EqualSelect_Neon_FL_InterFace(op),
                     "[ERROR] mf_QenN_EqualSelect_Neon_FL_InterFace.");
  return Result::kOk;
}

size_t QenN_ChannelMaxMaskCpuEnv::scratchBytes(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const Pitches pitches = cpuPitches(input);
  return static_cast<size_t>(pitches.row * input.dims.h) * elementSize(input.dataType);
}

Result QenN_ChannelMaxMaskCpuEnv::forwardFloat(const Op<Layer>& op) const {
  if (op.input().dims.h != op.output().dims.h || op.input().dims.w != op.output().dims.w ||
      op.input().dims.c < op.output().dims.c) {
    return Result::kShapeMismatch;
  }
  Scratch maxima;
  QENN_TRY(Scratch::take(op, {{scratch, scratchBytes(op)}}, kScratchPlannedFromBuild, maxima));
  markMaxima<float>(op, maxima.as<float>(), std::numeric_limits<float>::lowest(), 1.0F);
  return Result::kOk;
}

Result QenN_ChannelMaxMaskCpuEnv::forwardU8(const Op<Layer>& op) const {
  if (op.input().dims.h != op.output().dims.h || op.input().dims.w != op.output().dims.w ||
      op.input().dims.c < op.output().dims.c) {
    return Result::kShapeMismatch;
  }
  Scratch maxima;
  QENN_TRY(Scratch::take(op, {{scratch, scratchBytes(op)}}, kScratchPlannedFromBuild, maxima));
  constexpr uint8_t kMarked = 255;
  markMaxima<uint8_t>(op, maxima.as<uint8_t>(), 0, kMarked);
  return Result::kOk;
}

size_t QenN_MaxSelectNormCpuEnv::planeBytes(const Op<Layer>& op) {
  const Dims& in = op.input().dims;
  return static_cast<size_t>(std::max(in.h * in.w, 0)) * sizeof(float);
}

// Per pixel p over the first K input channels: y = x / (max + eps), kept above the threshold,
// then y / (sum of the kept + eps).
Result QenN_MaxSelectNormCpuEnv::forward(const Op<Layer>& op) const {
  const QenN_Tensor& input = op.input();
  if (input.dataType == QenN_DataType::kUint8) {
    return QENN_FAIL(Result::kUnsupported, "[ERROR] Unsupported Data Type(U8)");
  }
  if (input.dataType != QenN_DataType::kFloat32 ||
      op.output().dataType != QenN_DataType::kFloat32) {
    return QENN_FAIL(Result::kUnsupported, "Error: Unsupported Data Type.");
  }
  const TensorView<const float> in = viewOf<const float>(input);
  const TensorView<float> out = viewOf<float>(op.output());
  // The output's channels are read from the input's first ones, pixel for pixel.
  if (out.dims.h != in.dims.h || out.dims.w != in.dims.w || out.dims.c > in.dims.c ||
      out.dims.n > in.dims.n || in.dims.d != 1 || out.dims.d != 1) {
    return Result::kBadArgument;
  }
  const size_t bytes = planeBytes(op);
  float* largest = nullptr;
  float* sums = nullptr;
  QENN_TRY(takeScratch(op, {{scratch[0], bytes}, {scratch[1], bytes}}, largest, sums));

  const int pixels = in.dims.h * in.dims.w;
  const float epsilon = op.layer.epsilon;
  const float threshold = op.layer.threshold;
  for (int n = 0; n < out.dims.n; ++n) {
    std::fill_n(largest, pixels, std::numeric_limits<float>::lowest());
    std::fill_n(sums, pixels, 0.0F);
    for (int k = 0; k < out.dims.c; ++k) {
      const float* x = in.plane(n, k);
      for (int p = 0; p < pixels; ++p) largest[p] = std::max(largest[p], x[p]);
    }
    for (int k = 0; k < out.dims.c; ++k) {
      const float* x = in.plane(n, k);
      float* y = out.plane(n, k);
      for (int p = 0; p < pixels; ++p) {
        const float ratio = x[p] / (largest[p] + epsilon);
        y[p] = ratio > threshold ? ratio : 0.0F;
        sums[p] += y[p];
      }
    }
    for (int k = 0; k < out.dims.c; ++k) {
      float* y = out.plane(n, k);
      for (int p = 0; p < pixels; ++p) y[p] /= sums[p] + epsilon;
    }
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
