// The forward of the cached convolution: checks the layer, chooses a kernel and calls it once for
// each batch item. Scratch holds the padded copy of one batch item.
#include <type_traits>

#include "nn/core/cpu_env.h"
#include "nn/core/cpu_memory_context.h"
#include "nn/core/scratch.h"
#include "nn/core/window.h"
#include "nn/ops/convolution/cpu_layer.h"

namespace zephyl::nn {
namespace {

// Runs float32 and uint8 convolutions on kernels that work with the net's cache buffer. The
// forward switches on the common type, checks the group, looks a kernel up by shape and weight
// packing, takes one scratch buffer if a pad is positive and calls the kernel for each batch item
// in turn. reach makes the same lookup and compares the params with what the kernel reads; the
// forward does not repeat those length checks. shapeOf decides for both whether the layer suits
// this path, so a condition changed there changes reach and the forward together.
constexpr char kUnsupportedLayer[] = "[ERROR] Unsupported Cached-optimizing Convolution.";

// The net's cache buffer, or null.
const QenN_Tensor* cacheOf(QenN_Net& net) {
  if (!net.has(NetFlag::kExtended) || net.sharedScratch == 0) return nullptr;
  const QenN_Tensor& cache = net[Ref<QenN_Tensor>{net.sharedScratch}];
  // The signed cast turns a count with its top bit set negative, so such a tensor is passed over
  // just like one with a count of 0.
  return static_cast<int32_t>(cache.useCount) >= 1 && cache.data != nullptr ? &cache : nullptr;
}

// Here every dim is rounded up to its own alignment word; a word below 1 counts as 1.
uint32_t cacheBytes(const QenN_Tensor& cache) {
  // For example, a float tensor of 1 x 3 x 10 x 10 whose channel word is 4 and whose other words
  // are 0 gives 4 * 1 * 4 * 10 * 10 = 1600 bytes.
  auto bytes = static_cast<uint32_t>(elementSize(cache.dataType));
  for (int axis = 0; axis < Dims::kCount; ++axis) {
    bytes *= static_cast<uint32_t>(alignUp(cache.dims[axis], std::max(cache.alignment[axis], 1)));
  }
  return bytes;
}

// The kernel for the layer's shape and packing, whatever the cache holds; `find` is one of the two
// searches of cached_selection.h.
template <class Find>
auto findKernel(const ConvOp& op, Find find) -> decltype(find({}, {})) {
  const std::optional<CachedConvShape> shape = QenN_ConvCachedEnv::shapeOf(op);
  // The params test must come before the next line, which reads the packing from param 0. Null
  // here means that the layer cannot take this path; a cache that is merely too small is found
  // later, by cacheHolds.
  if (cacheOf(op.net) == nullptr || !shape || op.params.empty()) return nullptr;
  return find(*shape, op.params[0].layout);
}

// What the kernel needs of the cache lies within the count that its words give and within the
// memory bound to it: the words of a damaged image may round a dim up to far more than that.
template <class Kernel>
bool cacheHolds(const ConvOp& op, const Kernel& kernel) {
  // Both dereferences rest on findKernel having returned a kernel for this op, which proves that
  // the cache and the shape exist. Call this only after that.
  const QenN_Tensor& cache = *cacheOf(op.net);
  const uint64_t needed = kernel.cacheBytes(*QenN_ConvCachedEnv::shapeOf(op));
  return needed <= cacheBytes(cache) && needed <= QenN_CpuMemCtx_Room(op.net, cache);
}

// Folds "no kernel" and "cache too small" into one null, as the forward answers both alike.
// reachOf takes the two steps separately because it passes the first and refuses the second.
template <class Find>
auto chooseKernel(const ConvOp& op, Find find) -> decltype(find({}, {})) {
  const auto* kernel = findKernel(op, find);
  return kernel != nullptr && cacheHolds(op, *kernel) ? kernel : nullptr;
}

// The null data pointer is enough because only the layout's size is wanted. Batch item 0 stands
// for all of them: the items have equal dims and share one buffer. Bytes align the rows of the
// copy, floats its planes.
size_t paddedCopyBytes(const QenN_Tensor& input, const Pads& pads) {
  if (!anyPositive(pads)) return 0;
  if (input.dataType == QenN_DataType::kUint8) {
    return borderedPlanes<uint8_t>(nullptr, batchOf<const uint8_t>(input, 0), pads,
                                   kCachedBorderRowAlignment, 1)
        .bytes();
  }
  return borderedPlanes<float>(nullptr, batchOf<const float>(input, 0), pads, 1,
                               kCachedBorderPlaneAlignment)
      .bytes();
}

// Leaves the buffer null when no pad is positive.
template <class T>
Result takeBorderBuffer(const QenN_ConvCachedEnv& env, const ConvOp& op, T** buffer) {
  // Negative pads are refused before a size is worked out from them. An all-zero set takes no
  // scratch, and the kernel then receives a null border.
  const Pads pads = op.layer.param.pads();
  if (anyNegative(pads)) return Result::kBadArgument;
  if (!anyPositive(pads)) return Result::kOk;
  return takeScratch(op, {{env.scratch, paddedCopyBytes(op.input(), pads)}}, *buffer);
}

// An ungrouped layer adds its bias only for a bias term of exactly 1.
bool addsBias(const ConvOp& op) {
  // With a bias term of 2, a depthwise layer still gets its bias and an ungrouped one gets a null
  // pointer. A layer with one input channel, one output channel and a group of 1 counts as
  // depthwise, so it follows the looser rule.
  return op.layer.param.bias_term != 0 &&
         (op.layer.isDepthwise(op) || op.layer.param.bias_term == 1);
}

template <class T>
const T* cachedBiases(const ConvOp& op) {
  return addsBias(op) ? biasesOf<T>(op) : nullptr;
}

// Weights in the kernel's packing, a bias and (float only) a slope for every output channel.
template <class Bias, class Find>
Result reachOf(const ConvOp& op, Find find) {
  const auto* kernel = findKernel(op, find);
  if (kernel == nullptr) return Result::kOk;  // the forward says why it runs none
  if (!cacheHolds(op, *kernel)) return QENN_FAIL(Result::kUnsupported, kUnsupportedLayer);
  const int outputs = op.output().dims.c;
  // Bias also tells the two routes apart: float stands for the float route, the only one with
  // slopes, and int32_t for the 8-bit one.
  const bool sloped =
      std::is_same_v<Bias, float> && op.layer.param.activation == Activation::kPrelu;
  // With three params the weights are 0, the bias 1 and the slopes 2. Without a bias, two params
  // put the slopes at 1. The slopes are the last param in the forward too, so the two places must
  // change together.
  const int bias = op.params.size() == 1 ? 0 : 1;
  const int slopes = op.params.size() - 1;
  // An index of -1 keeps checkParams from asking for a bias or slopes that the kernel will not be
  // given.
  QENN_TRY(
      op.layer.checkParams(op, {.bias = addsBias(op) ? bias : -1, .slopes = sloped ? slopes : -1}));
  // The packing may hold more bytes than the plain weights count.
  const bool fits = op.paramReaches(0, kernel->weightBytes(*QenN_ConvCachedEnv::shapeOf(op))) &&
                    (!addsBias(op) || op.paramHolds<Bias>(bias, outputs)) &&
                    (!sloped || op.paramHolds<float>(slopes, outputs));
  return fits ? Result::kOk
              : QENN_FAIL(Result::kBadArgument, "[ERROR] The params of the convolution are short.");
}

Result mf_QenN_Conv_FLOAT_OpEnv_KnlSlide_Cache(const QenN_ConvCachedEnv& env, const ConvOp& op,
                                               const CachedKernel<QenN_ConvCachedArgs>& kernel) {
  const QenN_ConvParam& param = op.layer.param;
  // The loop below counts output items and uses the same number to index the input, so the two
  // batch sizes have to agree.
  if (op.input().dims.n != op.output().dims.n) return QENN_FAIL(Result::kBadArgument, kBatchError);
  float* border = nullptr;
  // Taken once, outside the loop, so that all batch items use the same block.
  QENN_TRY(takeBorderBuffer(env, op, &border));

  for (int batch = 0; batch < op.output().dims.n; ++batch) {
    const auto in = batchOf<const float>(op.input(), batch);
    const auto out = batchOf<float>(op.output(), batch);
    // The cache pointer can be dereferenced because chooseKernel has already found one. The upper
    // clamp is a real limit for relu6 alone. The slopes are set only for prelu, since for other
    // activations the last param may be the bias or the weights.
    QenN_ConvCachedArgs args{
        .pInpImg = in.data,
        .iInpImgChnl = in.channels,
        .iInpImgHgt = in.height,
        .iInpImgWth = in.width,
        .iInpImgPlane = static_cast<int32_t>(in.planeStride),
        .pOutImg = out.data,
        .iOutImgChnl = out.channels,
        .iOutImgHgt = out.height,
        .iOutImgWth = out.width,
        .iOutImgPlane = static_cast<int32_t>(out.planeStride),
        .pWeight = op.paramData<float>(0),
        .pBias = cachedBiases<float>(op),
        .iBiasTerm = param.bias_term,
        .iPadLeft = param.pad_left,
        .iPadTop = param.pad_top,
        .iPadRight = param.pad_right,
        .iPadBottom = param.pad_bottom,
        .fPadValue = param.pad_value,
        .fClampMax = param.activation == Activation::kRelu6 ? kRelu6Limit : kNoLimit,
        .pSlope = param.activation == Activation::kPrelu ? op.paramData<float>(op.params.size() - 1)
                                                         : nullptr,
        .iActType = toInt(param.activation),
        .pCache = cacheOf(op.net)->data,
        .pBorder = border,
    };
    kernel.run(&args);
  }
  return Result::kOk;
}

Result mf_QenN_Conv_U8_OpEnv_KnlSlide_Cache(const QenN_ConvCachedEnv& env, const ConvOp& op,
                                            const CachedKernel<QenN_ConvCachedU8Args>& kernel) {
  const QenN_ConvParam& param = op.layer.param;
  if (op.input().dims.n != op.output().dims.n) return Result::kBadArgument;
  uint8_t* border = nullptr;
  QENN_TRY(takeBorderBuffer(env, op, &border));

  // The biases do not depend on the batch item, so one lookup serves the whole loop; null means
  // that none is added.
  const int32_t* biases = cachedBiases<int32_t>(op);
  for (int batch = 0; batch < op.output().dims.n; ++batch) {
    const auto in = batchOf<const uint8_t>(op.input(), batch);
    const auto out = batchOf<uint8_t>(op.output(), batch);
    // One multiplier and one shift serve all output channels, and the zero points are cut to their
    // low byte. The fill is the low byte of the pad value's bit pattern: a word holding the
    // integer 128 fills with 128, while the float 128.0F, 0x43000000, fills with 0.
    QenN_ConvCachedU8Args args{
        .in_data = in.data,
        .in_c = in.channels,
        .in_h = in.height,
        .in_w = in.width,
        .in_row_stride = static_cast<int32_t>(in.rowStride),
        .in_plane_stride = static_cast<int32_t>(in.planeStride),
        .out_data = out.data,
        .out_c = out.channels,
        .out_h = out.height,
        .out_w = out.width,
        .out_row_stride = static_cast<int32_t>(out.rowStride),
        .out_plane_stride = static_cast<int32_t>(out.planeStride),
        .has_bias = param.bias_term,
        .weights = op.paramData<uint8_t>(0),
        .bias = biases,
        .weight_zp = static_cast<uint8_t>(op.params[0].zeroPoint),
        .out_zp = static_cast<uint8_t>(op.output().zeroPoint),
        .in_zp = static_cast<uint8_t>(op.input().zeroPoint),
        .multiplier = param.requant_multiplier,
        .shift = param.requant_shift,
        .pad_left = param.pad_left,
        .pad_top = param.pad_top,
        .pad_right = param.pad_right,
        .pad_bottom = param.pad_bottom,
        .fill = param.padByte(),
        .cache = cacheOf(op.net)->dataAs<uint8_t>(),
        .border = border,
    };
    kernel.run(&args);
  }
  return Result::kOk;
}

Result mf_QenN_Conv_Cached_Opt_FLOAT_OpEnv_KnlSlide(const QenN_ConvCachedEnv& env,
                                                    const ConvOp& op) {
  const QenN_ConvParam& param = op.layer.param;
  // Checked before the lookup so that a group that does not divide the channels is reported as a
  // bad argument and not as an unsupported layer.
  if (!groupDivides(op)) return QENN_FAIL(Result::kBadArgument, kGroupError);
  const auto* kernel = chooseKernel(op, findCachedFloatKernel);
  // The last test relies on the order of the enum: an activation numbered above kPrelu is refused.
  // A pad value of -0.0F compares equal to zero and passes, while a NaN is refused.
  if (kernel == nullptr || param.pad_value != 0.0F || param.activation > Activation::kPrelu) {
    return QENN_FAIL(Result::kUnsupported, kUnsupportedLayer);
  }
  return mf_QenN_Conv_FLOAT_OpEnv_KnlSlide_Cache(env, op, *kernel);
}

Result mf_QenN_Conv_Cached_Opt_U8_OpEnv_KnlSlide(const QenN_ConvCachedEnv& env, const ConvOp& op) {
  if (!groupDivides(op)) return QENN_FAIL(Result::kBadArgument, kGroupError);
  const auto* kernel = chooseKernel(op, findCachedByteKernel);
  // No pad value is refused here, unlike in the float route: the fill byte goes to the kernel in
  // its arguments.
  if (kernel == nullptr) return QENN_FAIL(Result::kUnsupported, kUnsupportedLayer);
  return mf_QenN_Conv_U8_OpEnv_KnlSlide_Cache(env, op, *kernel);
}

Result mf_QenN_Conv_Cached_Opt_OpEnv_forward(const QenN_ConvCachedEnv& env, const ConvOp& op) {
  switch (commonType(op)) {
    case QenN_DataType::kFloat32:
      QENN_TRY_OR_REPORT(mf_QenN_Conv_Cached_Opt_FLOAT_OpEnv_KnlSlide(env, op),
                         "[ERROR] mf_QenN_Conv_Cached_Opt_FLOAT_OpEnv_KnlSlide");
      return Result::kOk;
    case QenN_DataType::kUint8:
      QENN_TRY_OR_REPORT(mf_QenN_Conv_Cached_Opt_U8_OpEnv_KnlSlide(env, op),
                         "[ERROR] mf_QenN_Conv_Cached_Opt_U8_OpEnv_KnlSlide");
      return Result::kOk;
    default:
      // The number printed is the type of the input tensor, not the common type that the switch
      // tested.
      return QENN_FAIL(Result::kUnsupported, "[Error] Unsupported Data Type:%d.\n",
                       toInt(op.input().dataType));
  }
}

}  // namespace

Result QenN_ConvCachedEnv::forward(const ConvOp& op) const {
  return mf_QenN_Conv_Cached_Opt_OpEnv_forward(*this, op);
}

Result QenN_ConvCachedEnv::reach(const ConvOp& op) {
  switch (commonType(op)) {
    case QenN_DataType::kFloat32:
      return reachOf<float>(op, findCachedFloatKernel);
    case QenN_DataType::kUint8:
      // The biases of 8-bit layers are 32-bit integers, so their length is counted in int32_t and
      // not in bytes.
      return reachOf<int32_t>(op, findCachedByteKernel);
    default:
      return Result::kOk;  // the forward refuses the type
  }
}

size_t QenN_ConvCachedEnv::scratchBytes(const ConvOp& op) {
  // Uses the planned pads instead of the stored ones, because shape inference rewrites the stored
  // pads in the SAME and VALID modes when the input size changes.
  return paddedCopyBytes(op.input(), plannedPads(op.layer.param));
}

std::optional<CachedConvShape> QenN_ConvCachedEnv::shapeOf(const ConvOp& op) {
  const QenN_ConvParam& param = op.layer.param;
  const bool depthwise = op.layer.isDepthwise(op);
  // For example, 32 channels in and out with a group of 32 pass as depthwise, while a group of 4
  // rules the layer out, as does a 3x1 kernel or a dilation of 2.
  const bool suitable = (depthwise || param.group == 1) && param.kernel_h == param.kernel_w &&
                        param.stride_h == param.stride_w && param.dilation_h == 1 &&
                        param.dilation_w == 1 && param.split_count == 1 &&
                        param.pad_type == QenN_PadType::kConstant;
  // Init asks before the stored window is checked: pads that, with the input, no row holds suit no
  // kernel, and the window check refuses them.
  const int64_t paddedWidth = int64_t{param.pad_left} + op.input().dims.w + param.pad_right;
  if (!suitable || !isExtent(paddedWidth)) return std::nullopt;
  // The width given to the selection includes the pads: an input 224 wide with 1 on each side
  // counts as 226. The sum is formed in 64 bits, so large pads cannot wrap before isExtent has
  // judged them.
  return CachedConvShape{depthwise,         param.kernel_h,     param.stride_h,
                         op.input().dims.c, op.output().dims.c, static_cast<int>(paddedWidth)};
}

void mf_QenN_Conv_Cached_Opt_OpEnv_construct(QenN_Net& net, void* object) {
  kCpuEnvClass<QenN_ConvCachedEnv>.construct(net, object);
}

Result mf_QenN_Conv_Cached_Opt_OpEnv_init(QenN_Net& net, Ref<QenN_OpEnv> env, Ref<QenN_Layer> layer,
                                          Ref<QenN_MemCtx> memory) {
  return kCpuEnvClass<QenN_ConvCachedEnv>.init(net, env, layer, memory);
}

Result mf_QenN_Conv_Cached_Opt_OpEnv_prepare(QenN_Net& net, Ref<QenN_OpEnv> env,
                                             Ref<QenN_Layer> layer) {
  return kCpuEnvClass<QenN_ConvCachedEnv>.prepare(net, env, layer);
}

}  // namespace zephyl::nn
