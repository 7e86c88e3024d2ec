// The general CPU convolution on bytes. It applies no activation.
//
// Fixed-shape kernels see a border of the input's zero point; the column matrix follows the layer's
// pad type and pad value. Scratch: the bordered copy and then the sums, or the column matrix.
#include "imgcore/scope_exit.h"
#include "nn/core/scratch.h"
#include "nn/cpukernels/conv/border.h"
#include "nn/cpukernels/conv/general.h"
#include "nn/cpukernels/conv/selection.h"
#include "nn/cpukernels/conv/whole_input.h"
#include "nn/ops/convolution/cpu_layer.h"

namespace zephyl::nn {
namespace {

constexpr char kRoutine[] = "mf_QenN_Conv_Quant_OpEnv_KnlSlide";

// The default argument is evaluated where fail is called, so the log carries the caller's line and
// not this one.
Result fail(Result result, const char* message, int line = __builtin_LINE()) {
  printError(kRoutine, line, "%s", message);
  return result;
}

// Describes the copy without owning memory: the data pointer is null, and runKernel sets it once
// the scratch is held. borderedBytes asks the same function for the size, so the size and the
// layout cannot drift apart. Batch item 0 stands for all of them, since they share one shape.
Planes<uint8_t> borderedCopyOf(const QenN_Tensor& input, const Pads& pads) {
  return borderedPlanes<uint8_t>(nullptr, batchOf<const uint8_t>(input, 0), pads,
                                 input.alignment[Dims::kW], 1);
}

// Zero when no side is padded, so the sums then start at the very front of the scratch. Otherwise
// the size is rounded up, which keeps the sums behind the copy aligned.
size_t borderedBytes(const QenN_Tensor& input, const Pads& pads) {
  return anyPositive(pads) ? alignUp(borderedCopyOf(input, pads).bytes(), kScratchAlignment) : 0;
}

size_t accumulatorBytes(const QenN_Tensor& output) {
  return kAccumulatorPlanes * sizeof(int32_t) * static_cast<size_t>(cpuPitches(output).channel);
}

// Both run and quantizedConvScratchBytes choose through this function. The planned scratch fits
// the path that runs only as long as they agree.
const FixedKernel<QenN_ConvKnlArgs_U8>* kernelFor(const ConvOp& op) {
  return findFixedKernel(fixedByteKernels(), geometryOf(op.layer.param), op.layer.isDepthwise(op),
                         op.input().dims.w);
}

class QuantizedConvolution {
 public:
  // Members are initialised in the order of their declaration. findQuantization reads env_, op_,
  // param_ and layerShift_, so quantization_ has to stay declared after them.
  QuantizedConvolution(const mf_QenN_Conv_OpEnv& env, const ConvOp& op)
      : env_(env),
        op_(op),
        param_(op.layer.param),
        geometry_(geometryOf(param_)),
        depthwise_(op.layer.isDepthwise(op)),
        weights_(op.paramData<uint8_t>(0)),
        layerShift_(param_.requant_shift),
        quantization_(findQuantization()) {}

  // The path is chosen once by the layer and then applied to each batch item: a fixed kernel if
  // the table has one, else the whole-input routine for an unpadded depthwise layer whose kernel
  // spans the input, else the column matrix. The loop counts output items and indexes the input
  // with the same number, hence the check that both batch sizes are equal.
  Result run() {
    if (op_.input().dims.n != op_.output().dims.n) return Result::kBadArgument;
    if (!groupDivides(op_)) return fail(Result::kBadArgument, kGroupError);
    const auto* kernel = kernelFor(op_);
    for (int batch = 0; batch < op_.output().dims.n; ++batch) {
      const auto input = batchOf<const uint8_t>(op_.input(), batch);
      const auto output = batchOf<uint8_t>(op_.output(), batch);
      if (kernel != nullptr) {
        QENN_TRY(runKernel(*kernel, input, output));
      } else if (depthwise_ && !geometry_.pads.any() &&
                 coversWholeInput(geometry_, input.height, input.width)) {
        mf_QenN_Conv_Full_U8(input, weights_, quantization_, output);
      } else {
        QENN_TRY(runColumnMatrix(input, output));
      }
    }
    return Result::kOk;
  }

 private:
  // Starts from one multiplier, shift and weight zero point for the whole layer, each given as a
  // pointer to a single value. A per-channel layer swaps these for arrays with an entry for each
  // output channel; the flag tells the readers which of the two they hold.
  ConvQuantization findQuantization() const {
    ConvQuantization quantization{biasesOf<int32_t>(op_),
                                  &param_.requant_multiplier,
                                  &layerShift_,
                                  &op_.params[0].zeroPoint,
                                  param_.per_channel == 1,
                                  static_cast<uint8_t>(op_.output().zeroPoint)};
    if (quantization.perChannel) {
      quantization.multipliers = op_.net.at<const int32_t>(op_.net[env_.multipliers].paramOffset());
      quantization.shifts = op_.net.at<const int32_t>(op_.net[env_.shifts].paramOffset());
      quantization.weightZeroPoints =
          op_.paramData<int32_t>(mf_QenN_Conv_OpEnv::kWeightZeroPointsParam);
    }
    return quantization;
  }

  // Taken at the first need and kept for all batch items and groups.
  Result take(Scratch& block, size_t offset, size_t bytes) const {
    // The offset counts from the start of this layer's planned scratch, so the border at 0 and the
    // sums at borderBytes lie side by side.
    const WorkspaceOffset start{env_.scratch.biased + static_cast<uint32_t>(offset)};
    // A held block is returned as it is and the offset and size are ignored. That works because
    // both follow from the layer's tensors and pads, which are the same for every batch item.
    if (block) return Result::kOk;
    const Result taken = Scratch::take(op_, {{start, bytes}}, kKernelScratchFromBuild, block);
    return taken == Result::kNoMemory ? fail(taken, "Fast Malloc Error!") : taken;
  }

  // The input is taken by value because it is redirected to the bordered copy. The copy's memory
  // is shared by the batch items, so the border and the pixels are written anew for each one.
  Result runKernel(const FixedKernel<QenN_ConvKnlArgs_U8>& kernel, Planes<const uint8_t> input,
                   const Planes<uint8_t>& output) {
    const size_t borderBytes = borderedBytes(op_.input(), geometry_.pads);
    if (anyPositive(geometry_.pads)) {
      QENN_TRY(take(border_, 0, borderBytes));
      Planes<uint8_t> copy = borderedCopyOf(op_.input(), geometry_.pads);
      copy.data = border_.as<uint8_t>();
      const auto fill = static_cast<uint8_t>(op_.input().zeroPoint);
      QENN_TRY(mf_QenN_Neon_MakeBorder_Run_U8(input, geometry_.pads, fill, copy));
      input = copy.readOnly();
    }
    // The kernels write every sum before they read it, so the planes need no clearing.
    if (!depthwise_) QENN_TRY(take(accumulators_, borderBytes, accumulatorBytes(op_.output())));

    // A depthwise kernel handles all channels in one call, whereas a grouped layer needs one call
    // per group.
    const int calls = depthwise_ ? 1 : param_.group;
    for (int group = 0; group < calls; ++group) {
      const QenN_ConvKnlArgs_U8 args =
          kernelArguments(input.group(group, calls), output.group(group, calls), group);
      kernel.run(&args);
    }
    return Result::kOk;
  }

  QenN_ConvKnlArgs_U8 kernelArguments(const Planes<const uint8_t>& in, const Planes<uint8_t>& out,
                                      int group) const {
    // out holds just this group's channels. With 32 inputs, 32 outputs and 4 groups, each call
    // sees 8 of each, so group 2 starts at output channel 16; with a 3 x 3 kernel its weights
    // start at 16 * 8 * 9 = 1152 bytes. The quantization is advanced by the same channel, so
    // weights, biases and multipliers stay in step.
    const int firstChannel = group * out.channels;
    const ConvQuantization quantization = quantization_.from(firstChannel);
    return {
        .pu8InpImgData = in.data,
        .iInpImgChnl = in.channels,
        .iInpImgHgt = in.height,
        .iInpImgWth = in.width,
        .iInpImgStride = static_cast<int32_t>(in.rowStride),
        .iInpImgPlane = static_cast<int32_t>(in.planeStride),
        .pu8OutImgData = out.data,
        .iOutImgChnl = out.channels,
        .iOutImgHgt = out.height,
        .iOutImgWth = out.width,
        .iOutImgStride = static_cast<int32_t>(out.rowStride),
        .iOutImgPlane = static_cast<int32_t>(out.planeStride),
        .iBiasFlag = param_.bias_term,
        .pu8KnlData = weights_ + ptrdiff_t{firstChannel} * in.channels * geometry_.taps(),
        .pi32BiasData = param_.bias_term == 1 ? quantization.biases : nullptr,
        .u8OutZeroPoint = quantization.outputZeroPoint,
        .pi32OutMultiplier = quantization.multipliers,
        .pi32OutShift = quantization.shifts,
        .pi32KnlZeroPoint = quantization.weightZeroPoints,
        .pi32AccBuf = accumulators_.as<int32_t>(),
        .iPerChannel = quantization.perChannel ? 1 : 0,
    };
  }

  // Unlike the fixed-kernel path, this takes and gives back its scratch for every batch item.
  Result runColumnMatrix(const Planes<const uint8_t>& input, const Planes<uint8_t>& output) const {
    const size_t bytes = columnMatrixBytes(input, geometry_);
    int32_t remaining = 0;
    uint64_t base = 0;
    // Models of an earlier build have no planned area for this path: remaining and base stay zero,
    // and mf_QenN_WorkspaceMalloc is called with those.
    if (op_.modelBuild() >= kGeneralScratchFromBuild) {
      remaining = env_.scratchSize;
      void* area = nullptr;
      const Result taken = takeScratch(op_, {{env_.scratch, bytes}}, area);
      if (taken != Result::kOk)
        return taken == Result::kNoMemory ? fail(taken, "[ERROR] Fail to Malloc") : taken;
      base = reinterpret_cast<uintptr_t>(area);
      if (base == 0) return fail(Result::kNoMemory, "[ERROR] Fail to Malloc");
    }
    auto* columns = static_cast<uint8_t*>(mf_QenN_WorkspaceMalloc(bytes, &remaining, &base));
    if (columns == nullptr) return fail(Result::kNoMemory, "[ERROR] Fail to Malloc");
    // Set up only after the null check, so it frees a real block on every later return, including
    // the early one in QENN_TRY.
    const ScopeExit release([&] { mf_QenN_WorkspaceFree(columns, base); });

    QENN_TRY(mf_QenN_Conv_Im2col_U8(input, geometry_, param_.pad_type, param_.padByte(), columns));
    // The length of one column, which is also the weight count of one output channel: 32 inputs in
    // 4 groups under a 3 x 3 kernel give 8 * 9 = 72.
    const int depth = input.channels / param_.group * geometry_.taps();
    return mf_QenN_Conv_Gemm_U8(columns, depth, param_.group, param_.split_count, weights_,
                                quantization_, output);
  }

  const mf_QenN_Conv_OpEnv& env_;
  const ConvOp& op_;
  const QenN_ConvParam& param_;
  const ConvGeometry geometry_;
  const bool depthwise_;
  const uint8_t* weights_;
  // quantization_ keeps the address of this member, so a copied or moved object would still point
  // into the first one.
  const int32_t layerShift_;
  const ConvQuantization quantization_;
  // Both blocks stay empty until runKernel first needs them, and are then held until the object
  // goes away at the end of the call.
  Scratch border_;
  Scratch accumulators_;
};

}  // namespace

Result mf_QenN_Conv_Quant_OpEnv_KnlSlide(const mf_QenN_Conv_OpEnv& env, const ConvOp& op) {
  return QuantizedConvolution(env, op).run();
}

// This has to cover what run takes. For a fixed kernel it adds the sums even if the layer is
// depthwise and takes none, so the result is an upper bound there. The whole-input routine takes
// no scratch, yet such a layer is still given the size of a column matrix.
size_t quantizedConvScratchBytes(const ConvOp& op) {
  if (kernelFor(op) != nullptr) {
    return borderedBytes(op.input(), plannedPads(op.layer.param)) + accumulatorBytes(op.output());
  }
  // mf_QenN_WorkspaceMalloc charges for the alignment.
  return columnMatrixBytes(batchOf<const uint8_t>(op.input(), 0), geometryOf(op.layer.param)) +
         kScratchAlignment;
}

}  // namespace zephyl::nn
