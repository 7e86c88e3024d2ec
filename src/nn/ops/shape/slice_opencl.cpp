#include "nn/gpu/opencl/chain.h"
#include "nn/ops/shape/slice.h"

namespace zephyl::nn {

namespace {

constexpr int kAxisW = 4;  // of N, C, D, H, W

// The dims word of each axis, numbered N, C, D, H, W.
constexpr int dimsWord(int axis) { return Dims::storedAxis(axis); }

}  // namespace

Result QenN_SliceOclEnv::createKernels(const Op<Layer>& op) {
  const int count = op.outputs.size();
  if (count < 2) return Result::kBadArgument;
  // The shape rule's axis: four axes while the input has one slice, else five.
  const int word = op.layer.axisWord(op.input().dims);
  if (op.layer.axis < 0 || word < 0 || word >= Dims::kCount) return Result::kBadArgument;
  constexpr std::array<int, Dims::kCount> kLogical = {0, 1, 3, 4, 2};  // by dims word
  axis = kLogical[static_cast<size_t>(word)];
  const char* name = axis == kAxisW ? "slice_axis_w" : "slice_common";
  return createOclChain(kernels, count, op.output().dataType, [&](int /*step*/) { return name; });
}

Result QenN_SliceOclEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& first = op.output(0);
  const int word = dimsWord(axis);
  // Every piece has the input's dims across the axis, and together they lie inside it.
  int64_t length = 0;
  for (const QenN_Tensor& piece : op.outputs) {
    Dims expected = input.dims;
    expected[word] = piece.dims[word];
    if (piece.dims != expected || piece.dims[word] < 0) return Result::kBadArgument;
    length += piece.dims[word];
  }
  if (length > input.dims[word]) return Result::kBadArgument;

  const DevicePitches from = devicePitches(input);
  const DevicePitches to = devicePitches(first);
  const Dims& f = first.dims;
  return bindOclChain(
      op.net, kernels, op.outputs.size(), [&](int i) -> const QenN_Tensor& { return op.output(i); },
      {.whole = input, .axis = word},
      [&](OclStep& step, const OclChainLink& link) {
        const QenN_Tensor& next = *link.next;
        const DevicePitches added = devicePitches(next);
        const Dims& offset = link.offset;
        // The last word, free in the block, gives the kernel the piece's size along the axis.
        return OclArguments(step)
            .memory(input, first, next)
            .words<16>({f.w, f.h, f.d, f.c, f.n, to.row, to.slice,         //
                        input.dims.d, input.dims.c, from.row, from.slice,  //
                        next.dims.d, next.dims.c, added.row, added.slice,  //
                        next.dims[word]})
            .words<8>({offset.w, offset.h, offset.d, offset.c, offset.n, link.extent.d,
                       link.extent.c, link.step})
            .over(workSizeOf(link.extent));
      });
}

}  // namespace zephyl::nn
