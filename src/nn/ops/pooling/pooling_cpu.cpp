/*
 * Runs pooling on the CPU for float and 8-bit tensors, image by image. poolImages looks up a fixed
 * kernel for the window: with one, an input that needs a border is first copied with it into
 * scratch; without one, poolWithoutFixedKernel picks a global or the general kernel, which gets
 * the pads as parameters. Float pooling with two outputs goes through poolWithMask instead and
 * also writes the positions of the maxima. scratchBytes and poolImages both size the scratch by
 * paddedBytes and must stay in step.
 */
#include "nn/ops/pooling/pooling_cpu.h"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "nn/core/cpu_env.h"
#include "nn/core/scratch.h"
#include "nn/ops/pooling/pooling_kernels.h"

namespace zephyl::nn {
namespace {

constexpr uint32_t kScratchPlannedFromBuild = 283;
// Returned by checkBorder for null input data, to tell it from the kBadArgument of a negative
// border.
constexpr Result kNullBorderData{100};

template <class T>
constexpr bool kIsFloat = std::is_same_v<T, float>;

// With pads that are not counted, the layer's own may fall short of a window that rounding up
// added.
PoolPads padsCoveringWindows(const PoolingOp& op) {
  PoolPads pads = mf_QenN_Pooling_GetPads(op);
  const Pads reach = poolWindowReach(op);
  // Raises but never shrinks: a bottom pad of 0 with a reach of 1 becomes 1, and a pad larger than
  // the reach stays.
  pads.build.bottom = std::max(pads.build.bottom, reach.bottom);
  pads.build.right = std::max(pads.build.right, reach.right);
  return pads;
}

template <class T>
PoolParam<T> imageParam(const PoolingOp& op, int image) {
  // The source starts as the input itself; poolImages redirects it to the padded copy for the
  // fixed kernels.
  const Planes<const T> input = planesOf(viewOf<const T>(op.input()), image);
  PoolParam<T> param = {input,
                        input,
                        planesOf(viewOf<T>(op.output()), image),
                        op.layer.pool_type,
                        op.layer.window,
                        padsCoveringWindows(op)};
  if constexpr (!kIsFloat<T>) {
    param.padValue = static_cast<uint8_t>(std::bit_cast<uint32_t>(op.layer.pad_value));
  }
  return param;
}

// Aligned as the input is.
template <class T>
Planes<T> paddedPlanes(const PoolingOp& op, const PoolParam<T>& param, T* data) {
  const Alignment& alignment = op.input().alignment;
  return borderedPlanes(data, param.input, param.pads.build, kIsFloat<T> ? 1 : alignment[Dims::kW],
                        kIsFloat<T> ? alignment[Dims::kC] : 1);
}

template <class T>
size_t paddedBytes(const PoolingOp& op) {
  // Image 0 stands for all, as shape and pads do not depend on the image; the null data pointer
  // serves to ask for the size alone.
  const PoolParam<T> param = imageParam<T>(op, 0);
  return anyPositive(param.pads.build) ? paddedPlanes<T>(op, param, nullptr).bytes() : 0;
}

// Zeroes the part of the border that an average leaves out.
template <class T>
void clearUncounted(const PoolPads& pads, const Planes<T>& padded) {
  const auto margin = [&](int32_t Pads::*side) {
    // Needs borders of 0 or more, which checkBorder ensures beforehand, since std::clamp requires
    // its lower bound not to exceed the upper. A bottom border of 3 with 1 counted gives a margin
    // of 2, the outermost rows.
    return std::clamp(pads.build.*side - pads.counted.*side, 0, pads.build.*side);
  };
  for (int c = 0; c < padded.channels; ++c) {
    for (int y = 0; y < padded.height; ++y) {
      const bool rowCounts = y >= margin(&Pads::top) && y < padded.height - margin(&Pads::bottom);
      T* row = padded.row(c, y);
      // A row in the top or bottom margin is cleared whole; the others lose just their left and
      // right margins.
      std::fill_n(row, rowCounts ? margin(&Pads::left) : padded.width, T{});
      std::fill_n(row + padded.width - margin(&Pads::right), margin(&Pads::right), T{});
    }
  }
}

template <class T>
void makeBorder(const PoolParam<T>& param, const Planes<T>& padded) {
  if (param.type == PoolType::kMax) {
    // Repeated edge values can't exceed the input's own maximum, whereas a constant border could
    // win over negative values.
    copyWithRepeatedEdge(param.input, param.pads.build, padded);
    return;
  }
  copyWithBorder(param.input, param.pads.build, param.padValue, padded);
  const bool countsEveryCell = param.window == PoolWindow{3, 3, 1, 1};
  // A border of zeros needs no clearing; the 3x3 window with stride 1 keeps the pad value in its
  // whole border.
  if (param.padValue != 0 && !countsEveryCell) clearUncounted(param.pads, padded);
}

template <class T>
Result checkBorder(const PoolParam<T>& param) {
  if (!anyNegative(param.pads.build) && param.input.data != nullptr) return Result::kOk;
  if constexpr (kIsFloat<T>) {
    QENN_ERROR_AS("mf_QenN_Neon_MakeBorder_Run_FL", "[ERROR] mf_QenN_MakeBorder3D_Neon_FL");
    QENN_ERROR("[ERROR] mf_QenN_Neon_MakeBorder_Run_FL.");
  }
  return anyNegative(param.pads.build) ? Result::kBadArgument : kNullBorderData;
}

template <class T>
bool coversPlane(const PoolParam<T>& param) {
  return param.input.height == param.window.kernelH && param.input.width == param.window.kernelW;
}

// Smaller planes are quicker through the general kernel.
template <class T>
bool isWorthGlobalKernel(const PoolParam<T>& param) {
  // Both kernel sides must reach the limit: a 7x7 maximum can qualify, a 4x9 one goes to the
  // general kernel.
  const int leastSide = param.type == PoolType::kMax ? 5 : 4;
  return std::min(param.window.kernelH, param.window.kernelW) >= leastSide &&
         param.output.height == 1 && param.output.width == 1 && !param.pads.build.any();
}

Result poolWithoutFixedKernel(const PoolFlParam& param) {
  if (coversPlane(param) && isWorthGlobalKernel(param)) {
    QENN_TRY_OR_REPORT(mf_QenN_GlobalPooling_Neon_FL(param),
                       "[Error]: mf_QenN_GlobalPooling_Neon_FL.");
    return Result::kOk;
  }
  QENN_TRY_OR_REPORT(mf_QenN_Pooling_C_FL(param), "mf_QenN_Pooling_C_FL Err: %x ", toInt(tried));
  return Result::kOk;
}

Result poolWithoutFixedKernel(const PoolQuaParam& param) {
  const bool isMax = param.type == PoolType::kMax;
  const bool alwaysGeneral = isMax && param.window == PoolWindow{13, 13, 1, 1};
  if (coversPlane(param) && !alwaysGeneral) {
    // Apart from the 13x13 case above, an 8-bit kernel as large as the input is refused here once
    // a side has a border, even one that rounding added; float passes the same case to the general
    // kernel.
    if (anyPositive(param.pads.build)) {
      return QENN_FAIL(Result::kBadArgument, "[ERROR]: Global Pooling %s Error",
                       isMax ? "Max" : "Ave");
    }
    if (isWorthGlobalKernel(param)) {
      (isMax ? mf_QenN_GlobalMaxPooling_Neon_Qua : mf_QenN_GlobalAvePooling_Neon_Qua)(param);
      return Result::kOk;
    }
  }
  QENN_TRY_OR_REPORT(
      (isMax ? mf_QenN_MaxPoolingCommon_C_Qua : mf_QenN_AvePoolingCommon_C_Qua)(param),
      "[ERROR]: mf_QenN_%sPoolingCommon_C_Qua Err: %x ", isMax ? "Max" : "Ave", toInt(tried));
  return Result::kOk;
}

template <class T>
Result poolImages(const QenN_PoolingCpuEnv& env, const PoolingOp& op) {
  const PoolParam<T> first = imageParam<T>(op, 0);
  const Pads& pads = first.pads.build;

  Scratch scratch;
  if (const size_t bytes = paddedBytes<T>(op); bytes != 0) {
    Result taken = Result::kNoMemory;
    // From that build on the border plus its alignment has to fit ws_size, the sum that
    // scratchBytes asks for; a smaller area ends as kNoMemory.
    if (op.modelBuild() < kScratchPlannedFromBuild || bytes + kScratchAlignment <= env.ws_size) {
      taken = Scratch::take(op, {{env.ws_offset, bytes}}, kScratchPlannedFromBuild, scratch);
    }
    if (taken == Result::kNoMemory) {
      return QENN_FAIL(Result::kNoMemory, "%sFast Malloc Error!", kIsFloat<T> ? "" : "[ERROR]: ");
    }
    QENN_TRY(taken);
    QENN_TRY(checkBorder(first));
  }
  // Has to precede the pooling itself, as makeBorder and the choice of 8-bit kernels treat
  // whatever is not kMax as an average.
  if (first.type != PoolType::kMax && first.type != PoolType::kAverage) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] The type of pooling%s",
                     kIsFloat<T> ? "" : " is wrong.");
  }
  // checkBorder ran just for inputs with a border, so null input data is caught here for the rest.
  if (first.input.data == nullptr || first.output.data == nullptr) return Result::kBadArgument;

  // The fixed kernels begin at the source's corner, which a negative pad would move.
  const PoolKernel<T> fixed =
      pads.top >= 0 && pads.left >= 0 ? fixedPoolKernel<T>(first.type, first.window) : nullptr;
  for (int image = 0; image < op.output().dims.n; ++image) {
    PoolParam<T> param = imageParam<T>(op, image);
    if (fixed == nullptr) {
      QENN_TRY(poolWithoutFixedKernel(param));
      continue;
    }
    // The one area is refilled for each image, so a padded copy is valid just until the next
    // makeBorder.
    if (scratch) {
      const Planes<T> padded = paddedPlanes(op, param, scratch.as<T>());
      makeBorder(param, padded);
      param.source = padded.readOnly();
    }
    fixed(param);
  }
  return Result::kOk;
}

Result poolWithMask(const PoolingOp& op) {
  if (op.layer.pool_type != PoolType::kMax) {
    return QENN_FAIL(Result::kUnsupported,
                     "[ERROR] Unsupported pooling method for unpooling in pooling.");
  }
  const Dims& out = op.output().dims;
  const Dims& mask = op.output(1).dims;
  if (out.n != mask.n || out.c != mask.c || out.h != mask.h || out.w != mask.w) {
    return QENN_FAIL(
        Result::kBadArgument,
        "[ERROR] The shape between output(n:%d c:%d h:%d w:%d) and mask(n:%d c:%d h:%d "
        "w:%d) in pooling (FL).",
        out.n, out.c, out.h, out.w, mask.n, mask.c, mask.h, mask.w);
  }
  for (int image = 0; image < out.n; ++image) {
    const Planes<float> positions = planesOf(viewOf<float>(op.output(1)), image);
    // The general kernel works from the unpadded input and the pads in its parameters, so this
    // path takes no scratch.
    QENN_TRY(mf_QenN_Pooling_C_FL(imageParam<float>(op, image), &positions));
  }
  return Result::kOk;
}

Result mf_QenN_Pooling_FL_forward(const QenN_PoolingCpuEnv& env, const PoolingOp& op) {
  if (op.input().dims.n != op.output().dims.n) return Result::kBadArgument;
  // The number of outputs decides, not whether the mask is read. The 8-bit path instead refuses a
  // mask that is read and leaves an unread one unwritten.
  return op.outputs.size() == 2 ? poolWithMask(op) : poolImages<float>(env, op);
}

Result mf_QenN_Pooling_U8_forward(const QenN_PoolingCpuEnv& env, const PoolingOp& op) {
  if (op.input().dims.n != op.output().dims.n) return Result::kBadArgument;
  if (poolMaskIsRead(op)) return QENN_FAIL(Result::kUnsupported, "Error: Unsupported Data Type.");
  return poolImages<uint8_t>(env, op);
}

}  // namespace

uint32_t QenN_PoolingCpuEnv::scratchBytes(const PoolingOp& op) {
  const size_t bytes = op.input().dataType == QenN_DataType::kUint8 ? paddedBytes<uint8_t>(op)
                                                                    : paddedBytes<float>(op);
  // The extra kScratchAlignment leaves room to align the start; without a border nothing is
  // reserved, and poolImages then takes no scratch.
  return bytes != 0 ? static_cast<uint32_t>(bytes + kScratchAlignment) : 0;
}

Result QenN_PoolingCpuEnv::init(const PoolingOp& op) {
  rebaseScratch(op.net, ws_offset);
  return Result::kOk;
}

Result QenN_PoolingCpuEnv::forwardFloat(const PoolingOp& op) const {
  return mf_QenN_Pooling_FL_forward(*this, op);
}

Result QenN_PoolingCpuEnv::forwardU8(const PoolingOp& op) const {
  return mf_QenN_Pooling_U8_forward(*this, op);
}

Result mf_QenN_Pooling_OpEnv_forward(QenN_Net& net, Ref<QenN_OpEnv> env, Ref<QenN_Layer> layer) {
  return kCpuEnvClass<QenN_PoolingCpuEnv>.forward(net, env, layer);
}

}  // namespace zephyl::nn
