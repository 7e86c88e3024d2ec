/*
 * Runs the slice on the CPU without a loop of its own: the input is viewed from the first element
 * taken, with pitches stretched by the steps, and copyElements moves that view into the output.
 * forwardFloat and forwardU8 differ only in element type and the name they report. The output's
 * dims must already be set, since they decide both whether the cut is accepted and how much is
 * copied.
 */
#include "nn/core/cpu_env.h"
#include "nn/core/tensor_copy.h"
#include "nn/ops/shape/strided_slice.h"

namespace zephyl::nn {
namespace {

// The cuts that this OpEnv takes: of C alone, of H and W together, or of H alone.
bool isSupportedCut(const Dims& in, const Dims& out) {
  if (in.n != out.n || in.d != 1 || out.d != 1) return false;
  const bool sameC = in.c == out.c;
  const bool sameH = in.h == out.h;
  const bool sameW = in.w == out.w;
  // With C and H both unchanged, neither side holds, so a cut of W alone is refused, and so is a
  // slice that changes no extent.
  return (!sameC && sameH && sameW) || (sameC && !sameH);
}

template <class T>
Result mf_QenN_StridedSlice_C(const Op<QenN_StridedSliceLayer>& op, const char* name) {
  const TensorView<const T> in = viewOf<const T>(op.input());
  const TensorView<T> out = viewOf<T>(op.output());
  if (in.dims.d != 1) {
    return QENN_FAIL(Result::kBadArgument,
                     "[ERROR]: Unsupported 5 dimension in StrideSlice Neon(C).");
  }
  QenN_StridedSliceLayer::Window window;
  // Comes before the cut check because the message there prints the window's begin and step.
  QENN_TRY(op.layer.window(op.input(), window));
  if (!isSupportedCut(in.dims, out.dims)) {
    const Dims& s = window.step;
    const Dims& b = window.begin;
    return QENN_FAIL(Result::kUnsupported,
                     "[ERROR]: Unsupported Axes or unnecessary op in StrideSlice Neon(C)           "
                     "              Inp:%dx%dx%dx%d, Out:%dx%dx%dx%d, Step:%d-%d-%d-%d, "
                     "Start:%d-%d-%d-%d.\n",
                     in.dims.n, in.dims.c, in.dims.h, in.dims.w, out.dims.n, out.dims.c, out.dims.h,
                     out.dims.w, s.n, s.c, s.h, s.w, b.n, b.c, b.h, b.w);
  }
  if (in.data == nullptr || out.data == nullptr) {
    return QENN_FAIL(Result::kBadArgument, "%s: a null tensor", name);
  }
  // The input seen from the first element taken, with every step a pitch.
  TensorView<const T> taken = in;
  // Refers to the copy in `taken`, so the scaling below leaves the pitches of `in` as they are.
  Pitches& pitches = taken.pitches;
  // The offset needs the input's own pitches, so it is added before they are scaled. Begin 1 and
  // step 2 on H start at row 1 and go on to rows 3 and 5; scaled first, the start would be row 2.
  taken.data += window.begin.n * pitches.batch + window.begin.c * pitches.channel +
                window.begin.h * pitches.row + window.begin.w * pitches.column;
  pitches.batch *= window.step.n;
  pitches.channel *= window.step.c;
  pitches.row *= window.step.h;
  pitches.column *= window.step.w;
  taken.dims = out.dims;
  copyElements(taken, out);
  return Result::kOk;
}

}  // namespace

Result QenN_StridedSliceCpuEnv::forwardFloat(const Op<Layer>& op) {
  QENN_TRY_OR_REPORT(mf_QenN_StridedSlice_C<float>(op, "mf_QenN_StridedSlice_C_FL"),
                     "[ERROR] mf_QenN_StrideSlice_OpEnv_C_FL");
  return Result::kOk;
}

Result QenN_StridedSliceCpuEnv::forwardU8(const Op<Layer>& op) {
  QENN_TRY_OR_REPORT(mf_QenN_StridedSlice_C<uint8_t>(op, "mf_QenN_StridedSlice_C_U8"),
                     "[ERROR] mf_QenN_StrideSlice_OpEnv_C_FL");
  return Result::kOk;
}

}  // namespace zephyl::nn
