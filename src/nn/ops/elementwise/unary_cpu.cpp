/*
 * Applies activation functions to whole tensors on the CPU. Most float functions go through
 * mapFloats plane by plane, the relu family goes batch by batch through one core loop, and 8-bit
 * tensors go through mapBytes row by row, with a table or a small function object. The forwards
 * gather the layer's constants, pick the route and mostly report a failure with a line of their
 * own. Per-channel slopes and bounds are indexed without a length check, so the reach of PReLU and
 * Clamp must succeed before their forwards run.
 */
#include <algorithm>

#include "nn/core/cpu_env.h"
#include "nn/ops/elementwise/unary.h"

namespace zephyl::nn {
namespace {

constexpr int kGroup = 4;  // the float loops take elements in groups of four, then the rest

// All dims must agree; a difference in N or D fails too, although the message prints only the
// widths, heights, channels and plane pitches.
Result checkSameShape(const QenN_Tensor& input, const QenN_Tensor& output) {
  const Dims& in = input.dims;
  const Dims& out = output.dims;
  if (in == out) return Result::kOk;
  return QENN_FAIL(Result::kBadArgument,
                   "iInW: %d, iOutW: %d, iInH: %d, iOutH: %d, iInCh: %d, iOutCh: %d, iInPitch: %d, "
                   "iOutPitch: %d\n",
                   in.w, out.w, in.h, out.h, in.c, out.c, static_cast<int>(cpuPitches(input).slice),
                   static_cast<int>(cpuPitches(output).slice));
}

// out = f(in) over every plane; argsOf(c) gives what channel c's elements need.
template <UnaryFunction Function, class ArgsOf>
Result mapFloats(const LayerView& op, ArgsOf argsOf) {
  const TensorView<const float> in = viewOf<const float>(op.input());
  const TensorView<float> out = viewOf<float>(op.output());
  if (in.data == nullptr || out.data == nullptr) {
    return QENN_FAIL(Result::kBadArgument, "pfInImgData: %p, pfOutImgData: %p\n",
                     static_cast<const void*>(in.data), static_cast<void*>(out.data));
  }
  QENN_TRY(checkSameShape(op.input(), op.output()));
  // The plane is one run of h * w values from its first row, so its rows must be adjacent; padding
  // between planes does no harm, as each plane is located anew.
  const int count = out.dims.h * out.dims.w;
  // A plane of 3 x 5 has 15 elements: 12 go through the grouped loop and the last 3 through the
  // tail function. An element's position thus decides which of the two computes it, and a function
  // needs both forms.
  const int grouped = count - count % kGroup;
  for (int n = 0; n < out.dims.n; ++n) {
    for (int c = 0; c < out.dims.c; ++c) {
      // Fetched once for a channel and shared by all its depth slices; argsOf sees only indexes
      // below the output's channel count.
      const UnaryArguments args = argsOf(c);
      for (int d = 0; d < out.dims.d; ++d) {
        const float* from = in.row(n, c, d, 0);
        float* to = out.row(n, c, d, 0);
        for (int i = 0; i < grouped; ++i) to[i] = applyUnary<Function>(from[i], args);
        for (int i = grouped; i < count; ++i) to[i] = applyUnaryTail<Function>(from[i], args);
      }
    }
  }
  return Result::kOk;
}

// For functions without parameters: every channel gets default arguments.
template <UnaryFunction Function>
Result mapFloats(const LayerView& op) {
  return mapFloats<Function>(op, [](int) { return UnaryArguments{}; });
}

// out = map(in, c) byte by byte, over the visible width of every row.
template <class Map>
Result mapBytes(const LayerView& op, Map map) {
  const TensorView<const uint8_t> in = viewOf<const uint8_t>(op.input());
  const TensorView<uint8_t> out = viewOf<uint8_t>(op.output());
  if (in.data == nullptr || out.data == nullptr) {
    return QENN_FAIL(Result::kBadArgument, "pfInImgData: %p, pfOutImgData: %p\n",
                     static_cast<const void*>(in.data), static_cast<void*>(out.data));
  }
  // The loop below takes its bounds from the output alone, so the input must be known to match
  // before any row is read.
  QENN_TRY(checkSameShape(op.input(), op.output()));
  forEachRow(out.dims, [&](int n, int c, int d, int y) {
    const uint8_t* from = in.row(n, c, d, y);
    uint8_t* to = out.row(n, c, d, y);
    // Bytes beyond the visible width are left as they were.
    for (int x = 0; x < out.dims.w; ++x) to[x] = map(from[x], c);
  });
  return Result::kOk;
}

// A byte index runs from 0 to 255, so a table of 256 entries needs no range check. The entry is
// written as it stands: zero points and scales must already be part of the table.
template <class Table>
Result lookUp(const LayerView& op, const Table& table) {
  return mapBytes(op, [&](uint8_t x, int) { return table[x]; });
}

// Relu, relu6 and prelu share the core's loop, batch by batch; failures are told once.
Result reluFloats(const LayerView& op, ReluMode mode, const char* failure) {
  const TensorView<const float> in = viewOf<const float>(op.input());
  const TensorView<float> out = viewOf<float>(op.output());
  const bool sloped = mode == ReluMode::kPrelu;
  // Only prelu reads param 0; the other modes hand the core a null pointer and a count of 0.
  const float* slopes = sloped ? op.paramData<float>(0) : nullptr;
  const int count = sloped ? slopeCount(op, 0, out.dims.c) : 0;
  // A bad batch is remembered and not returned at once, so the remaining batches are still tried
  // and the caller gets one error at the end.
  bool failed = false;
  for (int n = 0; n < out.dims.n; ++n) {
    const Dims& a = in.dims;
    const Dims& b = out.dims;
    // The input may hold more batches than the output, and the surplus is ignored; mapFloats, by
    // contrast, demands equal dims.
    if (a.c != b.c || a.h != b.h || a.w != b.w || a.d != b.d || a.n < b.n) {
      QENN_ERROR(
          "iInpImgWth: %d, iOutImgWth: %d, iInpImgHgt: %d, iOutImgHgt: %d,  iInpImgChnl: %d, "
          "iOutImgChnl: %d\n",
          a.w, b.w, a.h, b.h, a.c, b.c);
      failed = true;
      continue;
    }
    // The loop walks both tensors at one plane pitch; an image that pads them apart would have it
    // write past the output, or leave some of it unwritten.
    if (in.pitches.channel != out.pitches.channel) {
      failed = true;
      continue;
    }
    // A null tensor is passed on as null, so that no batch offset is added to it. The compound
    // assignment evaluates its right side even after an earlier failure.
    failed |= mf_QenN_Relu_Neon_FL(in.data == nullptr ? nullptr : in.batch(n),
                                   out.data == nullptr ? nullptr : out.batch(n), b.c,
                                   in.pitches.channel, mode, slopes, count) != Result::kOk;
  }
  if (failed) return QENN_FAIL(Result::kBadArgument, "%s", failure);
  return Result::kOk;
}

Result mf_QenN_TanH_Neon_FL_InterFace(const LayerView& op) {
  return mapFloats<UnaryFunction::kTanh>(op);
}

Result mf_QenN_TanH_Neon_U8_InterFace(const Op<QenN_TanhLayer>& op) {
  return lookUp(op, op.layer.table);
}

// Both arrays are indexed by channel and must hold a value for each one.
Result mf_QenN_Clamp_Neon_FL_InterFace(const LayerView& op, const float* uppers,
                                       const float* lowers) {
  return mapFloats<UnaryFunction::kClamp>(
      op, [&](int c) { return UnaryArguments{.lower = lowers[c], .upper = uppers[c]}; });
}

}  // namespace

Result QenN_ReluCpuEnv::forwardFloat(const Op<Layer>& op) {
  return reluFloats(op, ReluMode::kRelu, "Error: mf_QenN_Relu_Neon_FL");
}

Result QenN_ReluCpuEnv::forwardU8(const Op<Layer>& op) {
  const QenN_Tensor& in = op.input();
  const QenN_Tensor& out = op.output();
  // Built once from both tensors' scales and zero points, then applied to every byte; the channel
  // plays no part.
  const ByteRelu relu = ByteRelu::of(in.scale, in.zeroPoint, out.scale, out.zeroPoint);
  QENN_TRY_OR_REPORT(mapBytes(op, [&](uint8_t x, int) { return relu(x); }),
                     "Error: mf_QenN_ReLUCommon_Neon_Qua");
  return Result::kOk;
}

Result QenN_PReluCpuEnv::forwardFloat(const Op<Layer>& op) {
  return reluFloats(op, ReluMode::kPrelu, "Error: mf_QenN_Relu_Neon_FL(PReLU)");
}

Result QenN_PReluCpuEnv::forwardU8(const Op<Layer>& op) {
  const char* failure = "Error: mf_QenN_PReLU_Quant_OpEnv_Neon_Quant.";
  const int32_t* slopes = op.paramData<int32_t>(0);
  // The count separates one slope shared by all channels from one slope for each.
  const int count = slopeCount(op, 0, op.output().dims.c);
  const BytePrelu prelu{op.input().zeroPoint, op.output().zeroPoint, op.layer.positive,
                        op.layer.shift};
  // With a count of 1, channel 5 reads slopes[0]; with a count of 8 it reads slopes[5].
  QENN_TRY_OR_REPORT(
      mapBytes(op, [&](uint8_t x, int c) { return prelu(x, slopes[count == 1 ? 0 : c]); }), "%s",
      failure);
  return Result::kOk;
}

Result QenN_PReluCpuEnv::reach(const Op<Layer>& op) {
  const int channels = op.output().dims.c;
  // The output's type decides how the slopes are measured, as 32-bit integers or as floats,
  // matching what the two forwards read.
  const bool held = op.output().dataType == QenN_DataType::kUint8
                        ? slopesHeld<int32_t>(op, 0, channels)
                        : slopesHeld<float>(op, 0, channels);
  return held ? Result::kOk
              : QENN_FAIL(Result::kBadArgument, "[ERROR] The slopes of PReLU are short.");
}

Result QenN_Relu6CpuEnv::forwardFloat(const Op<Layer>& op) {
  return reluFloats(op, ReluMode::kRelu6, "Error: mf_QenN_Relu_Neon_FL");
}

Result QenN_SigmoidCpuEnv::forwardFloat(const Op<Layer>& op) {
  QENN_TRY_OR_REPORT(mapFloats<UnaryFunction::kSigmoid>(op),
                     "Error: mf_QenN_Sigmoid_FLOAT_Neon_OpEnv.");
  return Result::kOk;
}

Result QenN_SigmoidCpuEnv::forwardU8(const Op<Layer>& op) { return lookUp(op, op.layer.table); }

// Chooses the path by the first input's type, and takes it only if allTensorsHold agrees. A float
// input that fails this test falls through to the last return, so no conversion between types
// takes place.
Result QenN_TanhCpuEnv::forward(const Op<Layer>& op) {
  const QenN_DataType type = op.input().dataType;
  if (type == QenN_DataType::kFloat32 && detail::allTensorsHold(op, type)) {
    QENN_TRY_OR_REPORT(mf_QenN_TanH_Neon_FL_InterFace(op),
                       "[ERROR] mf_QenN_TanH_Quant_OpEnv_Neon_FL");
    return Result::kOk;
  }
  if (type == QenN_DataType::kUint8 && detail::allTensorsHold(op, type)) {
    QENN_TRY_OR_REPORT(mf_QenN_TanH_Neon_U8_InterFace(op),
                       "[ERROR] mf_QenN_TanH_Quant_OpEnv_NEON_U8");
    return Result::kOk;
  }
  // Half precision as well: nothing here computes it, and the output must not pass as written.
  if (type == QenN_DataType::kUint16) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] Unsupported Data Type (U16) in TanH");
  }
  return QENN_FAIL(Result::kBadArgument, "[ERROR] Unsupported Data Type (%d) in TanH\n",
                   toInt(type));
}

Result QenN_HardSwishCpuEnv::forwardFloat(const Op<Layer>& op) {
  QENN_TRY_OR_REPORT(mapFloats<UnaryFunction::kHardSwish>(op),
                     "[ERROR] mf_QenN_HardSwish_Quant_OpEnv_Neon_FL");
  return Result::kOk;
}

Result QenN_HardSwishCpuEnv::forwardU8(const Op<Layer>& op) {
  // The layer's three integers are passed as stored; the order is input zero point, output zero
  // point, scale, gate, shift.
  const ByteHardSwish hardSwish{op.input().zeroPoint, op.output().zeroPoint, op.layer.scale,
                                op.layer.gate, op.layer.shift};
  QENN_TRY_OR_REPORT(mapBytes(op, [&](uint8_t x, int) { return hardSwish(x); }),
                     "[ERROR] mf_QenN_HardSwish_Quant_OpEnv_Neon_U8");
  return Result::kOk;
}

Result QenN_HardSigmoidCpuEnv::forwardFloat(const Op<Layer>& op) {
  // Alpha and beta belong to the layer, so each channel gets the same copy; the arguments not
  // named here keep their defaults.
  const UnaryArguments args{.alpha = op.layer.alpha, .beta = op.layer.beta};
  QENN_TRY_OR_REPORT(mapFloats<UnaryFunction::kHardSigmoid>(op, [&](int) { return args; }),
                     "[ERROR] mf_QenN_HardSigmoid_OpEnv_Neon_FL");
  return Result::kOk;
}

Result QenN_ClampCpuEnv::forwardFloat(const Op<Layer>& op) {
  const char* failure = "[ERROR] mf_QenN_Clamp_OpEnv_Neon_FL.";
  const QenN_Tensor* upper = op.params.find(Layer::kUpper);
  // Only the upper bounds have their layout checked. A missing tensor passes this test, as its
  // absence is for reach to catch.
  if (upper != nullptr && upper->layout != Layout::kVector) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] The data layerout of max_coee is wrong.");
  }
  const float* uppers = op.paramData<float>(Layer::kUpper);
  const float* lowers = op.paramData<float>(Layer::kLower);
  QENN_TRY_OR_REPORT(mf_QenN_Clamp_Neon_FL_InterFace(op, uppers, lowers), "%s", failure);
  return Result::kOk;
}

// A bound for every channel of the present output, or the loop would read past the params.
Result QenN_ClampCpuEnv::reach(const Op<Layer>& op) {
  const int channels = op.output().dims.c;
  // Unlike prelu's slopes, a single bound is not spread over the channels: 8 channels need 8 upper
  // and 8 lower values.
  if (op.paramHolds<float>(Layer::kUpper, channels) &&
      op.paramHolds<float>(Layer::kLower, channels)) {
    return Result::kOk;
  }
  return QENN_FAIL(Result::kBadArgument, "[ERROR] The bounds of Clamp are short.");
}

}  // namespace zephyl::nn
