/*
 * Reshapes and flattens on the CPU by copying between views that number the elements alike, so no
 * index arithmetic is done per element. Reshape copies once when either side is packed in planar
 * order; otherwise it packs the input into scratch and reads that back under the output's dims.
 * Flatten needs no scratch, as it writes straight through a view of the output shaped like the
 * input. The volume entries add a layout check and then run the same reshape in planar order.
 */
#include "nn/core/cpu_env.h"
#include "nn/core/tensor_copy.h"
#include "nn/ops/shape/reshape.h"

namespace zephyl::nn {
namespace {

// Images of this build on plan the scratch in the workspace; older ones take it from the heap.
constexpr uint32_t kScratchPlannedFromBuild = 45;

// Elements of `dims` packed in the order in which reshape counts them.
template <class T>
TensorView<T> orderView(T* data, const Dims& dims, bool channelLast) {
  Pitches pitches;
  // For c 3, h 2, w 4 and depth 1, channel-last pitches are channel 1, column 3, row 12, slice 24;
  // planar ones are row 4, slice 8, channel 8, with column left at its default.
  if (channelLast) {
    pitches.channel = 1;
    pitches.column = dims.c;
    pitches.row = ptrdiff_t{dims.w} * dims.c;
    pitches.slice = pitches.row * dims.h;
  } else {
    pitches.row = dims.w;
    pitches.slice = pitches.row * dims.h;
    pitches.channel = pitches.slice * dims.d;
  }
  // The channel-last slice already contains the channels, so multiplying by c again would count
  // them twice. Both orders give 24 for the dims 3, 2, 4 at depth 1.
  pitches.batch = pitches.slice * dims.d * (channelLast ? 1 : dims.c);
  return {data, dims, pitches};
}

template <class T>
bool isPacked(const TensorView<T>& view) {
  const Pitches packed = orderView(view.data, view.dims, false).pitches;
  // With a single plane the slice, channel and batch pitches are never stepped, so other values
  // there need not force the slower path.
  if (view.dims.n * view.dims.c * view.dims.d == 1) return view.pitches.row == packed.row;
  return view.pitches == packed;
}

template <class T>
Result reshape(const Op<QenN_ReshapeLayer>& op, WorkspaceOffset scratch, Result inPlace,
               bool channelLast) {
  const TensorView<const T> in = viewOf<const T>(op.input());
  const TensorView<T> out = viewOf<T>(op.output());
  if (in.data == nullptr || out.data == nullptr) {
    return QENN_FAIL(Result::kBadArgument, "Error: mf_QenN_Reshape_C_FL.");
  }
  // The copies would overwrite elements not yet read. The caller chooses the code returned:
  // kUnsupported for float, kBadArgument for plain 8-bit reshape.
  if (static_cast<const void*>(in.data) == static_cast<const void*>(out.data)) {
    return QENN_FAIL(inPlace, "Error: Unsupported Inplace Operation in reshape.");
  }
  if (in.dims.elements() != out.dims.elements()) {
    return QENN_FAIL(
        Result::kBadArgument,
        "Error: Reshape iInCh(%d)*iInH(%d)*iInW(%d) != iOutCh(%d)*iOutH(%d)*iOutW(%d).\n",
        in.dims.c, in.dims.h, in.dims.w, out.dims.c, out.dims.h, out.dims.w);
  }

  // One copy when either side holds its elements packed in that order; else through the scratch.
  if (!channelLast && isPacked(in)) {
    // In packed planar data the element of rank r lies at offset r whatever the dims. From c 2, h
    // 3, w 4 to c 1, h 4, w 6, the element at c 1, h 0, w 2 has rank 14 and is read as h 2, w 2.
    copyElements(orderView(in.data, out.dims, false), out);
  } else if (!channelLast && isPacked(out)) {
    copyElements(in, orderView(out.data, in.dims, false));
  } else {
    // The size comes from the input's data type while the copies store T, so the entry called must
    // match that type.
    const size_t bytes = QenN_ReshapeCpuEnv::scratchBytes(op);
    Scratch packed;
    const Result taken = Scratch::take(op, {{scratch, bytes}}, kScratchPlannedFromBuild, packed);
    // Running out of memory gets its own message; other failures go back as they are.
    if (taken == Result::kNoMemory) {
      return QENN_FAIL(Result::kNoMemory, "[ERROR] mf_QenN_FastMalloc_Align16Byte in reshape.");
    }
    QENN_TRY(taken);
    // Both scratch views must use the same channelLast, or the second copy would number the
    // elements differently from the first.
    copyElements(in, orderView(packed.as<T>(), in.dims, channelLast));
    copyElements(orderView(packed.as<const T>(), out.dims, channelLast), out);
  }
  return Result::kOk;
}

// The output's elements seen as the input's dims: each input element lands at its rank.
template <class T>
Result flatten(const LayerView& op, const char* inPlace, const char* failure) {
  const TensorView<const T> in = viewOf<const T>(op.input());
  const TensorView<T> out = viewOf<T>(op.output());
  // Tested before the null check, so two null buffers report kUnsupported, not kBadArgument.
  if (static_cast<const void*>(in.data) == static_cast<const void*>(out.data)) {
    return QENN_FAIL(Result::kUnsupported, "%s", inPlace);
  }
  if (in.data == nullptr || out.data == nullptr) {
    return QENN_FAIL(Result::kBadArgument, "pfInData: %p, pfOutData: %p\n",
                     static_cast<const void*>(in.data), static_cast<void*>(out.data));
  }
  if (in.dims.elements() != out.dims.elements() || out.dims.h != 1 || out.dims.w != 1) {
    return QENN_FAIL(Result::kBadArgument, "%s", failure);
  }
  // Rank r of the output sits at r x its channel pitch.
  const ptrdiff_t step = out.pitches.channel;
  // For c 2, h 2, w 3 and depth 1 the pitches are 1, 3 and 6 steps for column, row and channel, so
  // the element at c 1, h 1, w 2 lands at step 6 + 3 + 2 = 11, output channel 11.
  TensorView<T> spread{out.data, in.dims, {}};
  spread.pitches.column = step;
  spread.pitches.row = step * in.dims.w;
  spread.pitches.slice = spread.pitches.row * in.dims.h;
  spread.pitches.channel = spread.pitches.slice * in.dims.d;
  // Taken from the output, so that any gap between its batches is kept.
  spread.pitches.batch = out.pitches.batch;
  copyElements(in, spread);
  return Result::kOk;
}

}  // namespace

Result QenN_FlattenCpuEnv::forwardFloat(const Op<Layer>& op) {
  return flatten<float>(op, "Error: Unsupported Inplace Operation in Flatten.",
                        "Error: mf_QenN_Flatten_C_FL.");
}

Result QenN_FlattenCpuEnv::forwardU8(const Op<Layer>& op) {
  return flatten<uint8_t>(op, "Error: Unsupported Inplace Operation in Flatten Quant.",
                          "Error: mf_QenN_Flatten_C_Qua.");
}

// reshape() takes its scratch by this same figure, and the five-dimensional entry forwards to it,
// so a change here reaches them all.
size_t QenN_ReshapeCpuEnv::scratchBytes(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  return static_cast<size_t>(input.dims.elements()) * elementSize(input.dataType);
}

Result QenN_ReshapeCpuEnv::forwardFloat(const Op<Layer>& op) const {
  return reshape<float>(op, scratch, Result::kUnsupported, op.layer.channelLast());
}

Result QenN_ReshapeCpuEnv::forwardU8(const Op<Layer>& op) const {
  return reshape<uint8_t>(op, scratch, Result::kBadArgument, op.layer.channelLast());
}

namespace {

// Only a planar four-dimensional tensor and a five-dimensional one turn into each other.
template <class T>
Result reshapeVolume(const Op<QenN_ReshapeLayer>& op, WorkspaceOffset scratch,
                     const char* function) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  if (static_cast<const void*>(viewOf<const T>(input).data) == viewOf<T>(output).data) {
    return QENN_FAIL(Result::kUnsupported, "Error: Unsupported Inplace Operation in reshape.");
  }
  const bool pair = (input.layout == Layout::kNchw && output.layout == Layout::kNcdhw) ||
                    (input.layout == Layout::kNcdhw && output.layout == Layout::kNchw);
  // reshape() compares element counts and not layouts, so a wrong pair has to be stopped here.
  if (!pair) {
    return QENN_FAIL(Result::kUnsupported, "%s: Error: Unsupported Data layout.", function);
  }
  return reshape<T>(op, scratch, Result::kUnsupported, false);
}

}  // namespace

Result QenN_Reshape5DCpuEnv::forwardFloat(const Op<Layer>& op) const {
  return reshapeVolume<float>(op, scratch, "mf_QenN_3DCNN_Reshape_FL_Imp");
}

Result QenN_Reshape5DCpuEnv::forwardU8(const Op<Layer>& op) const {
  return reshapeVolume<uint8_t>(op, scratch, "mf_QenN_3DCNN_Reshape_U8_Imp");
}

}  // namespace zephyl::nn
