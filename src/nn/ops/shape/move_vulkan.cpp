#include "nn/ops/shape/move_vulkan.h"

#include <algorithm>

#include "nn/core/net.h"

namespace zephyl::nn {

using enum MoveAxis;

VkMoveMap& VkMoveMap::digit(int32_t radix, MoveAxis axis, int32_t weight) {
  if (radix == 1) return *this;
  if (digits == kMaxDigits) {
    overflow = true;
    return *this;
  }
  radices[static_cast<size_t>(digits)] = radix;
  weights[static_cast<size_t>(digits)] = weight;
  axes |= static_cast<uint32_t>(axis) << (4 * digits);
  ++digits;
  return *this;
}

VkMoveMap& VkMoveMap::identity(const Dims& output, const Dims& input) {
  return digit(output.w, kW, 1)
      .digit(output.h, kH, 1)
      .digit(output.d, kBatch, 1)
      .digit(output.c, kC, 1)
      .digit(output.n, kBatch, input.d);
}

Result recordMove(VkStep& step, const QenN_Tensor& input, const QenN_Tensor& output,
                  const VkMoveMap& map) {
  int64_t numbered = 1;
  for (int k = 0; k < map.digits; ++k) numbered *= map.radices[static_cast<size_t>(k)];
  if (map.overflow || numbered != output.dims.elements() || input.dims.elements() < 1) {
    return Result::kBadArgument;
  }
  const Dims& out = output.dims;
  const Dims& in = input.dims;
  return VkArguments(step)
      .tensors({vulkanTensorOf(input), vulkanTensorOf(output)})
      .words<4>({out.w, out.h, out.c, out.n * out.d})
      .words<4>({in.w, in.h, in.c, in.n * in.d})
      .words(map.origin)
      .words(map.radices)
      .words(map.weights)
      .words<2>({static_cast<int32_t>(map.axes), map.border})
      .floats<1>({map.fill})
      .words<1>({out.d})
      .over(output);
}

namespace vulkan_move {
namespace {

// The same elements in the same order, N, C, D, H, W: the input's own radices.
Result sameOrder(const LayerView& op, VkMoveMap& map) {
  const Dims& in = op.input().dims;
  if (in.elements() != op.output().dims.elements()) return Result::kBadArgument;
  map.digit(in.w, kW, 1)
      .digit(in.h, kH, 1)
      .digit(in.d, kBatch, 1)
      .digit(in.c, kC, 1)
      .digit(in.n, kBatch, in.d);
  return Result::kOk;
}

// The place of an input axis, numbered N, C, H, W, among the texel coordinates.
constexpr MoveAxis ofNchw(int axis) { return static_cast<MoveAxis>(3 - axis); }

}  // namespace

Result flatten(const Op<QenN_FlattenLayer>& op, VkMoveMap& map) { return sameOrder(op, map); }

Result reshape(const Op<QenN_ReshapeLayer>& op, VkMoveMap& map) {
  if (op.layer.channelLast()) return Result::kUnsupported;
  return sameOrder(op, map);
}

Result permute(const Op<QenN_PermuteLayer>& op, VkMoveMap& map) {
  AxisOrder moved{};
  QENN_TRY(op.layer.movement(op, moved));
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (in.d != 1 || out.d != 1) return Result::kUnsupported;
  // Output axis i is input axis moved[i]; the digits go from W up.
  for (int i = 3; i >= 0; --i) {
    if (out[i] != in[moved[static_cast<size_t>(i)]]) return Result::kBadArgument;
  }
  map.digit(out.w, ofNchw(moved[3]), 1)
      .digit(out.h, ofNchw(moved[2]), 1)
      .digit(out.c, ofNchw(moved[1]), 1)
      .digit(out.n, ofNchw(moved[0]), 1);
  return Result::kOk;
}

Result transpose(const Op<QenN_TransposeLayer>& op, VkMoveMap& map) {
  const QenN_TransposeLayer& layer = op.layer;
  const int axes = layer.axisCount();
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (axes == 0) return Result::kBadArgument;
  if (axes == 4 && (in.d != 1 || out.d != 1)) return Result::kUnsupported;
  if (layer.permuted(in, out) != out) return Result::kBadArgument;
  // Where a step along input axis `axis` (in the layer's numbering) lands.
  const auto step = [&](int32_t axis, int32_t radix) {
    const int word = axes == Dims::kCount ? Dims::storedAxis(axis) : axis;
    switch (word) {
      case Dims::kN:
        map.digit(radix, kBatch, in.d);
        break;
      case Dims::kD:
        map.digit(radix, kBatch, 1);
        break;
      default:
        map.digit(radix, ofNchw(word), 1);
    }
  };
  // Output axes from W up: W, H, D, C, N.
  const auto& perm = layer.perm;
  if (axes == Dims::kCount) {
    step(perm[4], out.w);
    step(perm[3], out.h);
    step(perm[2], out.d);
    step(perm[1], out.c);
  } else {
    step(perm[3], out.w);
    step(perm[2], out.h);
    step(perm[1], out.c);
  }
  step(perm[0], out.n);
  return Result::kOk;
}

// Channel j of group i becomes channel j groups + i.
Result shuffleChannel(const Op<QenN_ShuffleChannelLayer>& op, VkMoveMap& map) {
  const Dims& out = op.output().dims;
  const int32_t groups = op.layer.groups;
  if (groups < 1 || out.c % groups != 0 || op.input().dims != out) return Result::kBadArgument;
  const int32_t perGroup = out.c / groups;
  map.digit(out.w, kW, 1)
      .digit(out.h, kH, 1)
      .digit(out.d, kBatch, 1)
      .digit(groups, kC, perGroup)
      .digit(perGroup, kC, 1)
      .digit(out.n, kBatch, out.d);
  return Result::kOk;
}

// Output (c, y b + dy, x b + dx) takes input channel p C + c (DCR) or c b² + p (CRD), with
// p = dy b + dx, at (y, x).
Result depthToSpace(const Op<QenN_DepthToSpaceLayer>& op, VkMoveMap& map) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  const int32_t b = op.layer.block;
  if (b < 1 || out.c * b * b != in.c || out.h != in.h * b || out.w != in.w * b || in.n != out.n ||
      in.d != out.d) {
    return Result::kBadArgument;
  }
  const bool dcr = op.layer.order == DepthOrder::kDcr;
  if (!dcr && op.layer.order != DepthOrder::kCrd) return Result::kUnsupported;
  map.digit(b, kC, dcr ? out.c : 1)
      .digit(in.w, kW, 1)
      .digit(b, kC, dcr ? b * out.c : b)
      .digit(in.h, kH, 1)
      .digit(out.d, kBatch, 1)
      .digit(out.c, kC, dcr ? 1 : b * b)
      .digit(out.n, kBatch, in.d);
  return Result::kOk;
}

// Output channel c + p C (mode 0) or c b² + p (mode 1), p = dy b + dx, at (y, x) takes input
// channel c at (y b + dy, x b + dx).
Result spaceToDepth(const Op<QenN_SpaceToDepthLayer>& op, VkMoveMap& map) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  const int32_t b = op.layer.block;
  if (op.layer.mode > QenN_SpaceToDepthLayer::kLastMode) return Result::kUnsupported;
  if (b < 1 || in.c * b * b != out.c || in.h != out.h * b || in.w != out.w * b || in.n != out.n ||
      in.d != out.d) {
    return Result::kBadArgument;
  }
  map.digit(out.w, kW, b).digit(out.h, kH, b).digit(out.d, kBatch, 1);
  if (op.layer.mode == 0) {
    map.digit(in.c, kC, 1).digit(b, kW, 1).digit(b, kH, 1);
  } else {
    map.digit(b, kW, 1).digit(b, kH, 1).digit(in.c, kC, 1);
  }
  map.digit(out.n, kBatch, in.d);
  return Result::kOk;
}

Result stridedSlice(const Op<QenN_StridedSliceLayer>& op, VkMoveMap& map) {
  QenN_StridedSliceLayer::Window window;
  QENN_TRY(op.layer.window(op.input(), window));
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  const Dims& begin = window.begin;
  const Dims& step = window.step;
  // The last element taken along each axis must lie inside the input.
  for (int axis = 0; axis < Dims::kCount; ++axis) {
    if (out[axis] < 1 || begin[axis] + int64_t{out[axis] - 1} * step[axis] >= in[axis]) {
      return Result::kBadArgument;
    }
  }
  map.origin = {begin.w, begin.h, begin.c, begin.n * in.d + begin.d};
  map.digit(out.w, kW, step.w)
      .digit(out.h, kH, step.h)
      .digit(out.d, kBatch, step.d)
      .digit(out.c, kC, step.c)
      .digit(out.n, kBatch, step.n * in.d);
  return Result::kOk;
}

// Planar tensors only; past the right or bottom edge the edge repeats.
Result crop(const Op<QenN_CropLayer>& op, VkMoveMap& map) {
  const QenN_Tensor& input = op.input();
  const Dims& in = input.dims;
  const Dims& out = op.output().dims;
  if (input.layout != Layout::kNchw) return Result::kUnsupported;
  const int32_t top = std::max(op.layer.top, 0);
  const int32_t left = std::max(op.layer.left, 0);
  if (top >= in.h || left >= in.w || in.n != out.n || in.c != out.c || in.d != out.d) {
    return Result::kBadArgument;
  }
  map.origin = {left, top, 0, 0};
  map.identity(out, in);
  return Result::kOk;
}

// Each output side a whole number of input sides: a digit of the input's side and one of the
// repeats, which steps nothing.
Result tile(const Op<QenN_TileLayer>& op, VkMoveMap& map) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  for (int axis = 0; axis < Dims::kCount; ++axis) {
    if (in[axis] < 1 || out[axis] < 1) return Result::kBadArgument;
    if (out[axis] % in[axis] != 0) return Result::kUnsupported;
  }
  map.digit(in.w, kW, 1).digit(out.w / in.w, kW, 0);
  map.digit(in.h, kH, 1).digit(out.h / in.h, kH, 0);
  map.digit(in.d, kBatch, 1).digit(out.d / in.d, kBatch, 0);
  map.digit(in.c, kC, 1).digit(out.c / in.c, kC, 0);
  map.digit(in.n, kBatch, in.d).digit(out.n / in.n, kBatch, 0);
  // More repeating axes than the shader's digits.
  return map.overflow ? Result::kUnsupported : Result::kOk;
}

namespace {

// The output is the input moved right by `left` and down by `top`; every position outside the
// input takes the pad value. The pipeline carries no batch, channel or depth offsets, and only
// the constant border.
Result padPlanes(QenN_PadType type, const PadPair& n, const PadPair& c, const PadPair& d) {
  if (type != QenN_PadType::kConstant) return Result::kUnsupported;
  const auto none = [](const PadPair& pair) { return pair.before == 0 && pair.after == 0; };
  if (!none(n) || !none(c) || !none(d)) return Result::kUnsupported;
  return Result::kOk;
}

Result padMap(const LayerView& op, float value, const PadPair& h, const PadPair& w,
              VkMoveMap& map) {
  const Dims& in = op.input().dims;
  const Dims& out = op.output().dims;
  if (out.n != in.n || out.c != in.c || out.d != in.d ||
      int64_t{out.h} != int64_t{in.h} + h.before + h.after ||
      int64_t{out.w} != int64_t{in.w} + w.before + w.after) {
    return Result::kBadArgument;
  }
  map.origin = {-w.before, -h.before, 0, 0};
  map.border = VkMoveMap::kConstantBorder;
  map.fill = value;
  map.identity(out, in);
  return Result::kOk;
}

}  // namespace

Result pad(const Op<QenN_PadLayer>& op, VkMoveMap& map) {
  const QenN_PadLayer& l = op.layer;
  QENN_TRY(padPlanes(l.type, l.n, l.c, l.d));
  return padMap(op, l.value, l.h, l.w, map);
}

Result pad4d(const Op<QenN_Pad4DLayer>& op, VkMoveMap& map) {
  const QenN_Pad4DLayer& l = op.layer;
  QENN_TRY(padPlanes(l.type, l.n, l.c, PadPair{}));
  return padMap(op, l.value, l.h, l.w, map);
}

}  // namespace vulkan_move

// Room for eight pipelines.
Result QenN_SliceVkEnv::init(const Op<Layer>& op) {
  const int outputs = op.outputs.size();
  if (outputs > kMaxOutputs) return Result::kBadArgument;
  for (int k = 1; k < outputs; ++k) {
    QENN_TRY(further[static_cast<size_t>(k - 1)].create(op.net, kShader, op.output().dataType,
                                                        kBindings));
  }
  return Result::kOk;
}

Result QenN_SliceVkEnv::prepare(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const Dims& in = input.dims;
  const int word = op.layer.axisWord(in);
  int32_t offset = 0;
  for (int k = 0; k < op.outputs.size(); ++k) {
    const Dims& out = op.output(k).dims;
    for (int axis = 0; axis < Dims::kCount; ++axis) {
      if (axis != word && out[axis] != in[axis]) return Result::kBadArgument;
    }
    if (offset + out[word] > in[word]) return Result::kBadArgument;
    VkMoveMap map;
    map.identity(out, in);
    switch (word) {
      case Dims::kN:
        map.start(kBatch, offset * in.d);
        break;
      case Dims::kD:
        map.start(kBatch, offset);
        break;
      default:
        map.start(static_cast<MoveAxis>(3 - word), offset);
    }
    VkStep& pipeline = k == 0 ? step : further[static_cast<size_t>(k - 1)];
    QENN_TRY(recordMove(pipeline, input, op.output(k), map));
    offset += out[word];
  }
  return Result::kOk;
}

void QenN_SliceVkEnv::uninit(const Op<Layer>& /*op*/) {
  for (VkStep& pipeline : further) pipeline.destroy();
}

}  // namespace zephyl::nn
