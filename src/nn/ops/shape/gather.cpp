/*
 * Picks entries along one axis, with one shape check shared by the CPU and OpenCL paths. The CPU
 * path walks the output's positions twice: the first pass resolves and tests each index, the
 * second copies. The OpenCL path sends dims, pitches and mode to the kernel and doesn't look at
 * the index values. Both rely on the output's dims being set beforehand, since these decide how
 * many indices are expected.
 */
#include "nn/ops/shape/gather.h"

#include <cmath>
#include <optional>

#include "nn/core/cpu_env.h"

namespace zephyl::nn {
namespace {

using GatherOp = Op<QenN_GatherLayer>;

// Depth is left out, so it can't be gathered along; callers test this before they use the axis as
// a subscript into Dims.
bool validAxis(int32_t axis) { return axis >= Dims::kN && axis <= Dims::kW; }

// What the indices must be for the output: its own dims element by element, or a list that runs
// along the axis alone.
bool indicesFit(const GatherOp& op) {
  const Dims& indices = op.input(1).dims;
  const Dims& out = op.output().dims;
  // Every mode other than kIndexList is taken as element-wise.
  if (op.layer.indexMode != QenN_GatherLayer::kIndexList) return indices == out;
  Dims list{1, 1, 1, 1, 1};
  // For a gather along H with an output height of 5, the indices must have h = 5 and 1 everywhere
  // else.
  list[op.layer.axis] = out[op.layer.axis];
  return indices == list;
}

// The data and output agree across the axis, and so do the indices.
Result checkShapes(const GatherOp& op) {
  const QenN_GatherLayer& layer = op.layer;
  if (layer.channelLast()) {
    return QENN_FAIL(Result::kUnsupported, "[Error]: QENN_DLAYOUT_NHWC == op->layout ");
  }
  if (!validAxis(layer.axis)) {
    return QENN_FAIL(Result::kBadArgument, "gather axis [%d] error!\n", layer.axis);
  }
  // Only the gathered axis may differ from the data. As the output must equal these dims, testing
  // expected.d holds both tensors to a depth of 1.
  Dims expected = op.input(0).dims;
  expected[layer.axis] = op.output().dims[layer.axis];
  if (op.output().dims != expected || expected.d != 1 || !indicesFit(op)) {
    return Result::kBadArgument;
  }
  return Result::kOk;
}

template <class T>
T& elementAt(const TensorView<T>& view, const Dims& p) {
  // The column pitch is applied because neighbours in a row need not be adjacent in memory.
  return view.row(p.n, p.c, p.d, p.h)[p.w * view.pitches.column];
}

template <class Visit>
void forEachPosition(const Dims& dims, Visit visit) {
  forEachRow(dims, [&](int n, int c, int d, int y) {
    for (int x = 0; x < dims.w; ++x) visit(Dims{n, c, y, x, d});
  });
}

// Indices come as 32-bit integers, or as whole floats in a float net.
std::optional<int64_t> indexAt(const QenN_Tensor& indices, const Dims& p) {
  if (indices.dataType == QenN_DataType::kInt32) {
    return elementAt(viewOf<const int32_t>(indices), p);
  }
  const float value = elementAt(viewOf<const float>(indices), p);
  // Written as a negated comparison so that NaN is refused too; the bound also keeps the cast to
  // an integer defined.
  if (!(std::abs(value) < 2.0e9F)) return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace

Result QenN_GatherLayer::inferShape(const LayerView& op) const {
  const Dims& data = op.input(0).dims;
  const Dims& indices = op.input(1).dims;
  if (data.d != 1 || indices.d != 1 || !validAxis(axis)) return Result::kBadArgument;
  Dims out = data;
  out[axis] = indices[axis];
  // Channel-last output has its dims rotated: c = 2, h = 3, w = 4 is stored as 4, 2, 3.
  if (layout == Layout::kNhwc) out = {out.n, out.w, out.c, out.h, out.d};
  op.output().dims = out;
  return Result::kOk;
}

Result QenN_GatherCpuEnv::forward(const Op<Layer>& op) {
  const QenN_Tensor& data = op.input(0);
  const QenN_Tensor& indices = op.input(1);
  if (data.dataType != QenN_DataType::kFloat32) {
    return QENN_FAIL(Result::kBadArgument, "%s",
                     data.dataType == QenN_DataType::kFloat16
                         ? "[Error]: unsupport !"
                         : "Wrong input data type in mf_QenN_Gather_OpEnv_Neon_forward");
  }
  if (indices.dataType != QenN_DataType::kInt32 && indices.dataType != QenN_DataType::kFloat32) {
    return Result::kBadArgument;
  }
  QENN_TRY(checkShapes(op));
  const int axis = op.layer.axis;
  const bool list = op.layer.indexMode == Layer::kIndexList;
  const TensorView<const float> from = viewOf<const float>(data);
  const TensorView<float> to = viewOf<float>(op.output());
  const int length = from.dims[axis];

  // Every index is checked before anything is written.
  const auto sourceOf = [&](Dims p) -> std::optional<Dims> {
    // With a list along C holding 4, 0, output channel 1 reads the list at c = 1 and so takes data
    // channel 0. The list has size 1 on its other axes, hence the zeros there. Element-wise, the
    // output's own position is looked up.
    Dims at = p;
    if (list) {
      at = {0, 0, 0, 0, 0};
      at[axis] = p[axis];
    }
    const std::optional<int64_t> index = indexAt(indices, at);
    // The range is tested on the 64-bit value, before it is narrowed to 32 bits.
    if (!index || *index < 0 || *index >= length) return std::nullopt;
    p[axis] = static_cast<int32_t>(*index);
    return p;
  };
  bool inside = true;
  forEachPosition(to.dims, [&](const Dims& p) { inside &= sourceOf(p).has_value(); });
  if (!inside) return QENN_FAIL(Result::kBadArgument, "gather index outside axis %d", axis);
  // The result of sourceOf is dereferenced without a test because the pass above has found a
  // source for each position.
  forEachPosition(to.dims,
                  [&](const Dims& p) { elementAt(to, p) = elementAt(from, *sourceOf(p)); });
  return Result::kOk;
}

Result QenN_GatherOclEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& data = op.input(0);
  const QenN_Tensor& indices = op.input(1);
  const QenN_Tensor& output = op.output();
  // This also refuses channel-last data, so the layout word sent below is 0.
  QENN_TRY(checkShapes(op));
  // The kernel reads indices as numbers of the net's float type.
  if (indices.dataType != output.dataType) return Result::kUnsupported;
  const DevicePitches source = devicePitches(data);
  const DevicePitches result = devicePitches(output);
  const DevicePitches index = devicePitches(indices);
  // Constant because the type check above leaves only indices of the output's own type.
  const int32_t floatIndices = 1;
  // The last word, free in the block, is the data's length along the axis, for the clamp.
  return OclArguments(kernel)
      .memory(data, output, indices)
      .words<16>({data.dims.d, data.dims.c, source.row, source.slice, output.dims.d, output.dims.c,
                  result.row, result.slice, index.row, index.slice, op.layer.channelLast() ? 1 : 0,
                  op.layer.axis, floatIndices, 4, static_cast<int32_t>(op.layer.indexMode),
                  data.dims[op.layer.axis]})
      .over(output);
}

}  // namespace zephyl::nn
