// The general CPU convolution on floats.
//
// Scratch: weights from an input, if their planes have to be closed up; behind them the bordered
// copy, whose room the general route takes over for its own two blocks.
#include <algorithm>

#include "nn/core/scratch.h"
#include "nn/cpukernels/conv/border.h"
#include "nn/cpukernels/conv/general.h"
#include "nn/cpukernels/conv/selection.h"
#include "nn/cpukernels/conv/whole_input.h"
#include "nn/ops/convolution/cpu_layer.h"

namespace zephyl::nn {
namespace {

// Runs a float convolution by the first of three routes that fits: a fixed kernel, a product over
// the whole input, or the general loop. One FloatConvolution serves one forward call: it settles
// the weights once, then for each batch item borders the input if a pad is positive, runs the
// route and applies the activation. Scratch is handed out from cursor_, which findWeights moves
// past any packed weights, so the weights must be settled before another block is taken.
// floatConvScratchBytes plans for the same layout and has to change with it.
constexpr char kRoutine[] = "mf_QenN_Conv_FLOAT_OpEnv_KnlSlide";

// The default argument is evaluated at the call, so the line printed is that of the failing check
// and not of this function.
Result fail(Result result, const char* message, int line = __builtin_LINE()) {
  printError(kRoutine, line, "%s", message);
  return result;
}

size_t packedWeightBytes(const QenN_Tensor& weights) {
  // The rounding keeps the block that follows the weights aligned, since the cursor advances by
  // exactly this amount.
  return alignUp(static_cast<size_t>(weights.dims.elements()) * sizeof(float), kScratchAlignment);
}

// With null data this gives only the layout and its size; addBorder fills in the pointer once the
// block is taken.
Planes<float> borderedCopyOf(const QenN_Tensor& input, const Pads& pads, float* data) {
  return borderedPlanes(data, batchOf<const float>(input, 0), pads, 1, input.alignment[Dims::kC]);
}

class FloatConvolution {
 public:
  // The bias pointer stays null unless the flag is exactly 1. The kernel is looked up once, with
  // the width of the input before padding, and a null result leaves the choice to the other two
  // routes.
  FloatConvolution(const mf_QenN_Conv_OpEnv& env, const ConvOp& op)
      : op_(op),
        param_(op.layer.param),
        geometry_(geometryOf(param_)),
        cursor_(env.scratch),
        biases_(param_.bias_term == 1 ? biasesOf<float>(op) : nullptr),
        kernel_(findFixedKernel(fixedFloatKernels(), geometry_, op.layer.isDepthwise(op),
                                op.input().dims.w)) {}

  Result run() {
    if (op_.input().dims.n != op_.output().dims.n) return fail(Result::kBadArgument, kBatchError);
    // Must stay outside the loop: each packing moves cursor_ forward, and a second one would run
    // past the planned room.
    QENN_TRY(findWeights());
    for (int batch = 0; batch < op_.output().dims.n; ++batch) {
      QENN_TRY(
          convolve(batchOf<const float>(op_.input(), batch), batchOf<float>(op_.output(), batch)));
      // The kernel's argument block has no activation field, so the activation is applied here,
      // after whichever route ran.
      if (activateOutput(op_, batch, param_.activation) != Result::kOk) {
        return fail(Result::kBadArgument,
                    "Error: mf_QenN_Neon_Relu_For_NonReluOp_FL in convolution.");
      }
    }
    return Result::kOk;
  }

 private:
  Result findWeights() {
    if (op_.inputs.size() == 1) {
      weights_ = op_.paramData<float>(0);
      return Result::kOk;
    }
    if (op_.inputs.size() != 2)
      return fail(Result::kBadArgument, "[ERROR] The number of input is wrong.");

    const QenN_Tensor& tensor = op_.input(1);
    const TensorView<const float> filters = viewOf<const float>(tensor);
    if (filters.dims.c != 1 || tensor.dataType != QenN_DataType::kFloat32) {
      return fail(Result::kUnsupported, "[ERROR] Unsupported Convolution.");
    }
    // With 16 input channels, a group of 2, a 3x3 kernel and 32 outputs, a filter has 8 * 9 = 72
    // values and the tensor needs at least 32 * 72 = 2304.
    if (filters.dims.elements() < op_.output().dims.c * filterSize()) return Result::kBadArgument;
    weights_ = filters.data;
    const ptrdiff_t planeSize = ptrdiff_t{filters.dims.h} * filters.dims.w;
    // Filters are addressed as one unbroken run. A 3x3 plane stored with a pitch of 12 would put 3
    // stray values after each 9, so such planes are copied together first.
    if (filters.pitches.channel == planeSize) return Result::kOk;

    float* packed = nullptr;
    QENN_TRY(takeScratch(op_, {{cursor_, packedWeightBytes(tensor)}}, packed));
    for (int n = 0; n < filters.dims.n; ++n)
      std::copy_n(filters.batch(n), planeSize, packed + n * planeSize);
    weights_ = packed;
    // Without this step the bordered copy or the general route's blocks would overwrite the packed
    // weights, which later batch items still read.
    cursor_.biased += static_cast<uint32_t>(packedWeightBytes(tensor));
    return Result::kOk;
  }

  Result convolve(const Planes<const float>& input, const Planes<float>& output) {
    Planes<const float> bordered = input;
    if (anyPositive(geometry_.pads)) QENN_TRY(addBorder(&bordered));
    if (!groupDivides(op_)) return fail(Result::kBadArgument, kGroupError);

    // Only the fixed kernel reads the bordered copy. The other two routes get the plain input and
    // the geometry, which carries the pads.
    if (kernel_ != nullptr) {
      runKernel(bordered, output);
      return Result::kOk;
    }
    if (coversWholeInput(geometry_, input.height, input.width)) {
      return mf_QenN_Conv_Full_Neon_FL(input, geometry_, param_.group, weights_, biases_, output);
    }
    const Result result = runGeneral(input, output);
    return result == Result::kOk ? result : fail(result, "Error: mf_QenN_Conv_C_FL in Conv.");
  }

  // Always zeros, whatever pad type and value the layer names.
  Result addBorder(Planes<const float>* planes) {
    Planes<float> copy = borderedCopyOf(op_.input(), geometry_.pads, nullptr);
    // border_ is a member so that the first batch item takes the block and later ones refill it.
    if (!border_) {
      const Result taken =
          Scratch::take(op_, {{cursor_, copy.bytes()}}, kKernelScratchFromBuild, border_);
      if (taken != Result::kOk)
        return taken == Result::kNoMemory ? fail(taken, "Error: Fast Malloc!") : taken;
    }
    copy.data = border_.as<float>();
    const Result result = mf_QenN_Neon_MakeBorder_Run_FL(*planes, geometry_.pads, copy);
    if (result != Result::kOk) return fail(result, "[ERROR] mf_QenN_Neon_MakeBorder_Run_FL");
    *planes = copy.readOnly();
    return Result::kOk;
  }

  void runKernel(const Planes<const float>& input, const Planes<float>& output) const {
    // A depthwise kernel handles all channels in one call. Otherwise 16 inputs, 32 outputs and a
    // group of 2 make two calls of 8 in and 16 out, the second with weights starting 16 filters
    // further on.
    const int calls = op_.layer.isDepthwise(op_) ? 1 : param_.group;
    for (int group = 0; group < calls; ++group) {
      const Planes<const float> in = input.group(group, calls);
      const Planes<float> out = output.group(group, calls);
      const QenN_ConvKnlArgs_FL args{
          .pfInpImgData = in.data,
          .iInpImgChnl = in.channels,
          .iInpImgHgt = in.height,
          .iInpImgWth = in.width,
          .iInpImgPlane = static_cast<int32_t>(in.planeStride),
          .pfOutImgData = out.data,
          .iOutImgChnl = out.channels,
          .iOutImgHgt = out.height,
          .iOutImgWth = out.width,
          .iOutImgPlane = static_cast<int32_t>(out.planeStride),
          .pfKnlData = weightsFrom(group * out.channels),
          .pfBiasData = biasesFrom(group * out.channels),
          .iBiasFlag = param_.bias_term,
      };
      kernel_->run(&args);
    }
  }

  Result runGeneral(const Planes<const float>& input, const Planes<float>& output) const {
    int32_t* offsetTable = nullptr;
    float* borderBlock = nullptr;
    // For a model of a lower build both pointers stay null and go to the general routine that way.
    if (op_.modelBuild() >= kGeneralScratchFromBuild) {
      const size_t tableBytes = offsetTableBytes(geometry_);
      const size_t borderBytes = borderBlockBytes(input.group(0, param_.group), geometry_.pads);
      // Starts at the same cursor as the bordered copy, which this route does not read. The border
      // block is sized for one group because the groups run in turn.
      QENN_TRY(takeScratch(op_, {{cursor_, tableBytes + borderBytes}}, offsetTable));
      if (offsetTable == nullptr) return Result::kNoMemory;
      if (borderBytes > 0)
        borderBlock = reinterpret_cast<float*>(offsetTable + tableBytes / sizeof(int32_t));
    }
    for (int group = 0; group < param_.group; ++group) {
      const Planes<float> out = output.group(group, param_.group);
      QENN_TRY(mf_QenN_Conv_C_FL(
          input.group(group, param_.group), out, weightsFrom(group * out.channels),
          biasesFrom(group * out.channels), geometry_, 0.0F, offsetTable, borderBlock));
    }
    return Result::kOk;
  }

  ptrdiff_t filterSize() const {
    // findWeights gets here before convolve has checked the group, hence safeDivide in place of a
    // plain division.
    return ptrdiff_t{safeDivide(op_.input().dims.c, param_.group)} * geometry_.taps();
  }
  const float* weightsFrom(int channel) const { return weights_ + channel * filterSize(); }
  const float* biasesFrom(int channel) const {
    // Null must stay null: an offset added to it would look like a real bias.
    return biases_ != nullptr ? biases_ + channel : nullptr;
  }

  const ConvOp& op_;
  const QenN_ConvParam& param_;
  const ConvGeometry geometry_;
  WorkspaceOffset cursor_;
  const float* weights_ = nullptr;
  const float* biases_;
  const FixedKernel<QenN_ConvKnlArgs_FL>* kernel_;
  Scratch border_;
};

}  // namespace

Result mf_QenN_Conv_FLOAT_OpEnv_KnlSlide(const mf_QenN_Conv_OpEnv& env, const ConvOp& op) {
  return FloatConvolution(env, op).run();
}

// The route may change with the input's size, so there is room for each of them.
size_t floatConvScratchBytes(const ConvOp& op) {
  const Pads pads = plannedPads(op.layer.param);
  const size_t weights = op.inputs.size() == 2 ? packedWeightBytes(op.input(1)) : 0;
  const size_t bordered = anyPositive(pads) ? borderedCopyOf(op.input(), pads, nullptr).bytes() : 0;
  const size_t general = offsetTableBytes(geometryOf(op.layer.param)) +
                         borderBlockBytes(batchOf<const float>(op.input(), 0), pads);
  // The weights stay in use beside either block, so they are added, while the other two share
  // their room. Weights of 1000 bytes, a bordered copy of 4000 and general blocks of 2500 need
  // 5000.
  return weights + std::max(bordered, general);
}

}  // namespace zephyl::nn
