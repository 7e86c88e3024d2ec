/*
 * Computes transposed convolutions on the CPU for float and 8-bit tensors, and plans the scratch
 * they need. The forward chooses a half by the input's type; that half checks the layer, takes
 * scratch and works through the batch items. A worker made for the exact kernel, stride and
 * dilation does the work where one is found, and a generic routine otherwise. Where the window
 * cuts, the full result is built in scratch before it reaches the output. The layout structs serve
 * both planning and running, so a change to their arithmetic changes what new images reserve and
 * what a run expects.
 */
#include "nn/ops/deconvolution/deconvolution_cpu.h"

#include <algorithm>
#include <bit>

#include "imgcore/numeric.h"
#include "nn/core/activation.h"
#include "nn/core/scratch.h"
#include "nn/cpukernels/planes.h"
#include "nn/ops/deconvolution/deconvolution_kernels.h"

namespace zephyl::nn {
namespace {

constexpr char kFloatHalf[] = "mf_QenN_DeConv_FLOAT_OpEnv_KnlSlide";
constexpr char kByteHalf[] = "mf_QenN_DeConv_Quant_OpEnv_KnlSlide";

// Blocks laid out one after the other, each from a multiple of 16 bytes.
class Carver {
 public:
  // Returns where the block starts and moves the end up to the next boundary. Taking 20 bytes
  // gives offset 0 and an end of 32, so the next block starts at 32. Taking 0 bytes moves nothing.
  size_t take(size_t bytes) {
    const size_t at = end_;
    end_ = alignUp(end_ + bytes, kScratchAlignment);
    return at;
  }
  size_t end() const { return end_; }

 private:
  size_t end_ = 0;
};

DeconvGeometry geometryOf(const QenN_DeconvLayer& layer) {
  return {layer.kernel_h,   layer.kernel_w,   layer.stride_h, layer.stride_w,
          layer.dilation_h, layer.dilation_w, layer.group};
}

// Brings the pads, the output extras and the border value together in the form that the cutting
// routines read.
DeconvWindow windowOf(const QenN_DeconvLayer& layer) {
  const auto& e = layer.output_extra;
  // The 8-bit border value is the low byte of the word that holds pad_value, not the number
  // converted: the bits 0x00000080 give 128, while 1.0F, whose bits are 0x3F800000, gives 0.
  return {layer.pads,
          {e.top, e.left, e.bottom, e.right},
          layer.pad_value,
          static_cast<uint8_t>(std::bit_cast<uint32_t>(layer.pad_value))};
}

// Whether the full result goes through a buffer of its own; planning also counts SAME pads that
// are 0 at the planned size.
bool cutsAtAnySize(const QenN_DeconvLayer& layer) {
  // SAME pads are worked out anew from each input size, so a size met later may need the buffer
  // even if the planned one does not.
  return windowOf(layer).cuts() || layer.pad_mode == PadMode::kSame;
}

bool isFloat(const QenN_Tensor& tensor) { return tensor.dataType == QenN_DataType::kFloat32; }
bool isByte(const QenN_Tensor& tensor) { return tensor.dataType == QenN_DataType::kUint8; }

// The sizes of one batch item and of the groups.
struct Shape {
  // The full sizes are those before the cut. The last two fields are the input and output channels
  // of one group: 8 channels in and 4 out with 2 groups give 4 and 2.
  int inC, inH, inW, outC, outH, outW, fullH, fullW, ci, co;

  static Shape of(const DeconvOp& op) {
    const Dims& in = op.input().dims;
    const Dims& out = op.output().dims;
    const DeconvGeometry g = geometryOf(op.layer);
    // The layouts are built in the constructors, before checkLayer can refuse a group below 1, so
    // the divisions here must survive a 0.
    const int group = std::max(g.group, 1);
    return {in.c,
            in.h,
            in.w,
            out.c,
            out.h,
            out.w,
            g.fullHeight(in.h),
            g.fullWidth(in.w),
            in.c / group,
            out.c / group};
  }
};

// Scratch offsets within the areas; the same arithmetic plans them.
struct FloatLayout {
  // The first three are offsets in the main area, and `main` is that area's size. `table` and
  // `genericFull` are offsets in the generic area, whose size is `generic`. A block that is not
  // taken keeps offset 0, which is also a valid offset, so 0 does not tell that a block is
  // missing.
  size_t weights = 0, full = 0, bordered = 0, main = 0;
  size_t table = 0, genericFull = 0, generic = 0;
  bool fullFromHeap = false, borderedFromHeap = false;
  size_t fullBytes = 0, borderedBytes = 0;

  // The planner passes cutsAtAnySize and a run passes what its window says now. A run may
  // therefore lay out fewer blocks than were planned, at other offsets, but needs no more room for
  // the same shape.
  FloatLayout(const DeconvOp& op, bool cuts) {
    const QenN_DeconvLayer& layer = op.layer;
    const Shape s = Shape::of(op);
    const DeconvGeometry g = geometryOf(layer);
    // An image from an earlier build reserved no room for the full and bordered buffers, so these
    // go to the heap.
    const bool planned = op.modelBuild() >= kDeconvKernelScratchFromBuild;
    const DeconvFloatWorker* worker =
        findDeconvFloatWorker(g.kernelH, g.kernelW, g.strideH, g.strideW, g.dilationH, g.dilationW);
    fullBytes = cuts ? sizeof(float) * s.outC * fullPlane(op) : 0;
    Carver area;
    // Run-time weights are placed first and before the worker is looked at, because both routes
    // read the reordered copy from the main area.
    if (op.inputs.size() == 2) weights = area.take(sizeof(float) * layer.weightCount(op));
    if (worker != nullptr) {
      fullFromHeap = !planned && cuts;
      if (planned && cuts) full = area.take(fullBytes);
      // Stride-1 workers also get room for a bordered copy of the input. It holds the channels of
      // one group and is handed to the groups in turn. With a border of 2, a 10 x 10 plane takes
      // 14 x 14 = 196 floats before rounding up.
      if (worker->stride == 1) {
        const int b = deconvBorder(worker->kernel);
        borderedBytes =
            sizeof(float) * s.ci *
            alignUp<size_t>(size_t(s.inH + 2 * b) * (s.inW + 2 * b), kDeconvBorderedFloatPlane);
        borderedFromHeap = !planned;
        if (planned) bordered = area.take(borderedBytes);
      }
    }
    main = area.end();
    // Leaving here keeps the generic size at 0: with a worker, the second area is not needed.
    if (worker != nullptr) return;
    Carver second;
    // One 32-bit entry for each tap, so 36 bytes for 9 taps. Earlier builds have no table planned,
    // and the routine is then given a null one.
    if (op.modelBuild() >= kDeconvGenericScratchFromBuild) table = second.take(4 * g.taps());
    fullFromHeap = !planned && cuts;
    if (planned && cuts) genericFull = second.take(fullBytes);
    generic = second.end();
  }

  // Counted in elements, not bytes. The float result has its rows packed and rounds up the plane
  // as a whole: 9 x 9 = 81 elements with a channel alignment of 4 take 84.
  static size_t fullPlane(const DeconvOp& op) {
    const Shape s = Shape::of(op);
    return alignUp<size_t>(size_t(s.fullH) * s.fullW, op.output().alignment[Dims::kC]);
  }
};

struct ByteLayout {
  // Worker route: `full` and `bordered` are offsets in the main area, and `main` is its size.
  size_t full = 0, bordered = 0, main = 0;
  // Generic route: these two are sizes in bytes, not offsets as in FloatLayout. They stay 0 when a
  // worker is found, and the scratch plan tells the routes apart by that.
  size_t table = 0, block = 0;

  ByteLayout(const DeconvOp& op, bool cuts) {
    const Shape s = Shape::of(op);
    const DeconvGeometry g = geometryOf(op.layer);
    const DeconvByteWorker* worker =
        findDeconvByteWorker(g.kernelH, g.kernelW, g.strideH, g.strideW, g.dilationH, g.dilationW);
    // The generic routine takes its table and block from two regions of their own, so the main
    // area stays empty. The block's size depends on `cuts`, since that routine does its own
    // cutting.
    if (worker == nullptr) {
      table = 4 * size_t(g.taps());
      block = deconvBlockBytes(planesOf(op, 0), g, cuts);
      return;
    }
    Carver area;
    if (cuts) full = area.take(size_t(s.outC) * fullPlane(op));
    if (worker->stride == 1) {
      const int b = deconvBorder(worker->kernel);
      // Here each row is rounded up, where the float copy rounds up whole planes.
      const int pitch = alignUp(s.inW + 2 * b, kDeconvBorderedByteRow);
      bordered = area.take(size_t(s.ci) * pitch * (s.inH + 2 * b));
    }
    main = area.end();
  }

  // Rounding is done row by row, unlike the float plane: a full width of 9 with a row alignment of
  // 4 gives 12 bytes, and 9 such rows make a plane of 108.
  static size_t fullPitch(const DeconvOp& op) {
    return alignUp<size_t>(Shape::of(op).fullW, op.output().alignment[Dims::kW]);
  }
  static size_t fullPlane(const DeconvOp& op) { return fullPitch(op) * Shape::of(op).fullH; }

  // The addresses and pitches of one batch item. The layout also calls this for item 0 to size the
  // generic block.
  static DeconvBytePlanes planesOf(const DeconvOp& op, int batch) {
    const TensorView<const uint8_t> in = viewOf<const uint8_t>(op.input());
    const TensorView<uint8_t> out = viewOf<uint8_t>(op.output());
    return {in.batch(batch),
            in.dims.c,
            in.dims.h,
            in.dims.w,
            static_cast<int>(in.pitches.row),
            static_cast<int>(in.pitches.channel),
            out.batch(batch),
            out.dims.c,
            out.dims.h,
            out.dims.w,
            static_cast<int>(out.pitches.row),
            static_cast<int>(out.pitches.channel)};
  }
};

// What both halves check before anything is computed: the counts that every path divides by, and
// the params that it reads.
Result checkLayer(const DeconvOp& op, const char* routine) {
  const QenN_DeconvLayer& l = op.layer;
  const Shape s = Shape::of(op);
  if (std::min({l.kernel_h, l.kernel_w, l.stride_h, l.stride_w, l.dilation_h, l.dilation_w}) < 1) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] Kernel, stride or dilation below 1.");
  }
  // The full and cut planes are sized from these words: they must give the output's size.
  if (op.layer.checkStoredWindow(op) != Result::kOk) {
    return QENN_FAIL(Result::kBadArgument, "[ERROR] Output %dx%d does not follow the window",
                     s.outH, s.outW);
  }
  // The test for a group below 1 comes first, so the remainders never divide by 0. Past this point
  // the groups cover the channels exactly, which the pointer steps of the group loops rely on.
  if (l.group < 1 || s.inC % l.group != 0 || s.outC % l.group != 0) {
    printError(routine, __LINE__, "InCh/group: %d, OutCh/group: %d\n", l.group, l.group);
    return Result::kBadArgument;
  }
  // The batch loops count over the output's N and use the same index on the input.
  if (op.input().dims.n != op.output().dims.n) return Result::kBadArgument;
  return Result::kOk;
}

// With run-time weights the bias is the lone param, at index 0; otherwise it follows the weights.
// The answer means something only for a layer whose bias_term is set, as a lone weights param also
// gives 0.
int biasParam(const DeconvOp& op) { return op.params.size() > 1 ? 1 : 0; }

// The counts are the layer's to check; here, that the values lie in the param block.
template <class W, class B>
bool paramsHeld(const DeconvOp& op) {
  // Weights that arrive as a second input are not in the param block, so they are not asked about
  // here.
  return (op.inputs.size() != 1 || op.paramHolds<W>(0, op.layer.weightCount(op))) &&
         (op.layer.bias_term == 0 || op.paramHolds<B>(biasParam(op), op.output().dims.c));
}

// Takes exactly the expected count; more values are refused as well as fewer. A null tensor is
// reported as having 0.
Result checkWeights(const QenN_Tensor* weights, int64_t count) {
  if (weights == nullptr || weights->dims.elements() != count) {
    return QENN_FAIL(
        Result::kBadArgument,
        "[ERROR] The Parameters of deconvolution are wrong (weight size:%lld vs %lld).",
        static_cast<long long>(weights != nullptr ? weights->dims.elements() : 0),
        static_cast<long long>(count));
  }
  return Result::kOk;
}

// One float forward. It keeps references to the OpEnv and the op, so it must not outlive them, and
// what it works out before the batch loop serves every item.
class FloatDeconvolution {
 public:
  FloatDeconvolution(const QenN_DeConvCpuEnv& env, const DeconvOp& op)
      : env_(env),
        op_(op),
        layer_(op.layer),
        geometry_(geometryOf(layer_)),
        window_(windowOf(layer_)),
        layout_(op, window_.cuts()),
        worker_(findDeconvFloatWorker(geometry_.kernelH, geometry_.kernelW, geometry_.strideH,
                                      geometry_.strideW, geometry_.dilationH,
                                      geometry_.dilationW)) {}

  Result run() {
    if (op_.inputs.size() != 1 && op_.inputs.size() != 2) {
      return QENN_FAIL(Result::kBadArgument,
                       "[ERROR] The number of inputs (%d) in deconvolution.\n",
                       static_cast<int>(op_.inputs.size()));
    }
    QENN_TRY(checkLayer(op_, kFloatHalf));
    if (!isFloat(op_.output())) return Result::kBadArgument;
    // The order matters: run-time weights are reordered into the main area, so the scratch has to
    // be there before findWeights runs.
    QENN_TRY(takeScratch());
    QENN_TRY(findWeights());
    bias_ = layer_.bias_term != 0 ? op_.paramData<float>(biasParam(op_)) : nullptr;
    for (int batch = 0; batch < op_.output().dims.n; ++batch) QENN_TRY(computeBatch(batch));
    return Result::kOk;
  }

 private:
  Result takeScratch() {
    // The qualifier is needed because this method's own name hides the free function.
    const Result taken = nn::takeScratch(
        op_, {{env_.main, layout_.main}, {env_.genericFloat, layout_.generic}}, main_, generic_);
    if (taken == Result::kNoMemory)
      return QENN_FAIL(Result::kNoMemory, "[ERROR] Failed to Malloc.");
    QENN_TRY(taken);
    // The heap buffers are sized once and kept in members, so the batch items share them.
    if (layout_.fullFromHeap) {
      fullHeap_ = Scratch::onHeap(layout_.fullBytes);
      if (!fullHeap_)
        return QENN_FAIL(Result::kNoMemory, "Error: Malloc in DeConv_Quant_OpEnv_Neon!");
    }
    if (layout_.borderedFromHeap) {
      borderedHeap_ = Scratch::onHeap(layout_.borderedBytes);
      if (!borderedHeap_) return QENN_FAIL(Result::kNoMemory, "[ERROR] Failed to Malloc.");
    }
    return Result::kOk;
  }

  // Run-time weights arrive as [input][output of the group][row][column] and are reordered into
  // the scratch, so that the input stays as the caller gave it.
  Result findWeights() {
    const Shape s = Shape::of(op_);
    const int64_t count = layer_.weightCount(op_);
    if (op_.inputs.size() == 1) {
      if (!isFloat(op_.params[0])) return Result::kBadArgument;
      weights_ = op_.paramData<float>(0);
      return Result::kOk;
    }
    const QenN_Tensor& tensor = op_.input(1);
    // The height and width are compared on their own as well as the total, since a 2 x 8 window
    // has as many taps as a 4 x 4 one.
    if (!isFloat(tensor) || tensor.dims.h != layer_.kernel_h || tensor.dims.w != layer_.kernel_w ||
        checkWeights(&tensor, count) != Result::kOk) {
      QENN_ERROR("Error: mf_QenN_Neon_Transpose_for_Dynamic_Weight.");
      return Result::kBadArgument;
    }
    const TensorView<const float> source = viewOf<const float>(tensor);
    auto* reordered = reinterpret_cast<float*>(main_ + layout_.weights);
    float* to = reordered;
    const int taps = geometry_.taps();
    for (int g = 0; g < geometry_.group; ++g) {
      for (int o = 0; o < s.co; ++o) {
        for (int i = 0; i < s.ci; ++i) {
          // The source runs over inputs first and the destination over outputs first. With one
          // group of 2 inputs and 3 outputs, output 0 and input 1 give plane 1 x 3 + 0 = 3; in a
          // tensor with 3 channels that is N 1, C 0, and it is written second.
          const int plane = (g * s.ci + i) * s.co + o;  // counted over N and C together
          to = std::copy_n(source.plane(plane / tensor.dims.c, plane % tensor.dims.c), taps, to);
        }
      }
    }
    weights_ = reordered;
    return Result::kOk;
  }

  // Says where the full result lies: the heap buffer if there is one, else the main area for a
  // worker or the generic area without one. Meant for a window that cuts, as the offsets stand for
  // no block otherwise.
  float* fullBuffer() const {
    if (fullHeap_) return fullHeap_.as<float>();
    if (worker_ != nullptr) return reinterpret_cast<float*>(main_ + layout_.full);
    return reinterpret_cast<float*>(generic_ + layout_.genericFull);
  }

  Result computeBatch(int batch) {
    const Shape s = Shape::of(op_);
    const TensorView<const float> in = viewOf<const float>(op_.input());
    const TensorView<float> out = viewOf<float>(op_.output());
    const bool cuts = window_.cuts();
    // Without a cut the result is computed straight into the output, with the output's own plane
    // size.
    float* target = cuts ? fullBuffer() : out.batch(batch);
    const auto plane =
        static_cast<int32_t>(cuts ? FloatLayout::fullPlane(op_) : out.pitches.channel);
    // Results written in place have the full size, so an output of another size cannot take them.
    if (!cuts && (s.outH != s.fullH || s.outW != s.fullW)) return Result::kBadArgument;

    const auto inPlane = static_cast<int32_t>(in.pitches.channel);
    if (worker_ != nullptr) {
      // The layout takes this block for stride-1 workers; for others the offset is 0 and the
      // address is just the start of the main area.
      float* scratch = borderedHeap_ ? borderedHeap_.as<float>()
                                     : reinterpret_cast<float*>(main_ + layout_.bordered);
      for (int g = 0; g < geometry_.group; ++g) {
        // Each group is run as a convolution of its own. With 4 inputs and 2 outputs a group and 9
        // taps, group 1 starts at input channel 4, output channel 2 and weight 9 x 4 x 2 = 72.
        const QenN_DeConvKnlParam_FL param{in.batch(batch) + ptrdiff_t{g} * s.ci * inPlane,
                                           s.ci,
                                           static_cast<uint32_t>(s.inH),
                                           static_cast<uint32_t>(s.inW),
                                           inPlane,
                                           target + ptrdiff_t{g} * s.co * plane,
                                           s.co,
                                           static_cast<uint32_t>(s.fullH),
                                           static_cast<uint32_t>(s.fullW),
                                           plane,
                                           weights_ + ptrdiff_t{g} * geometry_.taps() * s.ci * s.co,
                                           bias_ != nullptr ? bias_ + g * s.co : nullptr,
                                           bias_ != nullptr ? 1U : 0U,
                                           scratch};
        worker_->run(&param);
      }
    } else {
      int32_t* table = op_.modelBuild() >= kDeconvGenericScratchFromBuild
                           ? reinterpret_cast<int32_t*>(generic_ + layout_.table)
                           : nullptr;
      // The planes carry the full size and the call passes an empty window, so the routine cuts
      // nothing. Activation and the cut then follow below, the same for both routes.
      const DeconvFloatPlanes planes{in.batch(batch), s.inC,  s.inH,   s.inW,   inPlane,
                                     target,          s.outC, s.fullH, s.fullW, plane};
      QENN_TRY_OR_REPORT(mf_QenN_DeConv_C_FL(planes, geometry_, bias_ != nullptr ? 1 : 0, weights_,
                                             bias_, DeconvWindow{}, nullptr, table),
                         "Error: mf_QenN_DeConv_C_FL.");
    }
    QENN_TRY(activate(batch, cuts ? target : nullptr, plane));
    if (!cuts) return Result::kOk;
    // The cut is made inside the batch loop because the next item overwrites the full buffer.
    const QenN_CutBorderParam_FL cut{
        target,           s.outC, s.fullH, s.fullW, plane,
        out.batch(batch), s.outC, s.outH,  s.outW,  static_cast<int32_t>(out.pitches.channel),
        window_};
    if (const Result cutResult = mf_QenN_CutBorder3D_Neon_FL(&cut); cutResult != Result::kOk) {
      QENN_ERROR("[ERROR] mf_QenN_Neon_CutBorder_Run_FL");
      return cutResult;
    }
    return Result::kOk;
  }

  // The full result is activated before the copy, so the pad value outside it is not.
  // A result computed in place is the output's batch item; otherwise `full` holds it.
  Result activate(int batch, float* full, int32_t plane) const {
    // The slopes are the last param, whether or not a bias or weights stand before them.
    const int last = op_.params.size() - 1;
    const float* slopes =
        layer_.activation == Activation::kPrelu ? op_.paramData<float>(last) : nullptr;
    const int channels = op_.output().dims.c;
    // The full buffer has its own plane size, so its routine is given the address, channels and
    // plane outright; the other finds them from the op and the batch index.
    const Result result =
        full == nullptr ? activateOutput(op_, batch, layer_.activation)
                        : mf_QenN_Neon_Relu_For_NonReluOp_FL(
                              full, slopes, slopes != nullptr ? slopeCount(op_, last, channels) : 0,
                              channels, plane, layer_.activation);
    // The caller gets kBadArgument whatever code the activation returned.
    if (result != Result::kOk) {
      return QENN_FAIL(Result::kBadArgument,
                       "Error: mf_QenN_Neon_Relu_For_NonReluOp_FL in deconvolution.");
    }
    return Result::kOk;
  }

  const QenN_DeConvCpuEnv& env_;
  const DeconvOp& op_;
  const QenN_DeconvLayer& layer_;
  // Members are initialised in the order of declaration: the layout reads the window and the
  // worker search reads the geometry, so these two must stay ahead of them.
  const DeconvGeometry geometry_;
  const DeconvWindow window_;
  const FloatLayout layout_;
  const DeconvFloatWorker* worker_;
  std::byte* main_ = nullptr;
  std::byte* generic_ = nullptr;
  Scratch fullHeap_;
  Scratch borderedHeap_;
  const float* weights_ = nullptr;
  const float* bias_ = nullptr;
};

// One 8-bit forward. It differs from the float one in its scratch: the worker route uses the main
// area, and the generic route uses regions A and B or, for earlier builds, memory obtained for
// each batch item.
class ByteDeconvolution {
 public:
  ByteDeconvolution(const QenN_DeConvCpuEnv& env, const DeconvOp& op)
      : env_(env),
        op_(op),
        layer_(op.layer),
        geometry_(geometryOf(layer_)),
        window_(windowOf(layer_)),
        layout_(op, window_.cuts()),
        worker_(findDeconvByteWorker(geometry_.kernelH, geometry_.kernelW, geometry_.strideH,
                                     geometry_.strideW, geometry_.dilationH, geometry_.dilationW)) {
  }

  Result run() {
    // The weights of an 8-bit layer are a param; a second input would leave them unread.
    if (op_.inputs.size() != 1) {
      return QENN_FAIL(Result::kBadArgument,
                       "[ERROR] The number of inputs (%d) in deconvolution.\n",
                       static_cast<int>(op_.inputs.size()));
    }
    QENN_TRY(checkLayer(op_, kByteHalf));
    const QenN_Tensor& weights = op_.params[0];
    // The forward has already looked at the input's type; the weights and the output are checked
    // here because they are read and written as bytes.
    if (!isByte(weights) || !isByte(op_.output())) return Result::kBadArgument;
    weights_ = op_.paramData<uint8_t>(0);
    bias_ = layer_.bias_term != 0 ? op_.paramData<int32_t>(biasParam(op_)) : nullptr;
    // The fields go by position: the zero points of the input, the output and the weights, then
    // the shift and the multiplier. The first three have the same type, so swapping them would
    // still compile.
    quantization_ = {
        static_cast<uint8_t>(op_.input().zeroPoint), static_cast<uint8_t>(op_.output().zeroPoint),
        static_cast<uint8_t>(weights.zeroPoint), layer_.requant_shift, layer_.requant_multiplier};
    if (worker_ != nullptr) {
      const Result taken = takeScratch(op_, {{env_.main, layout_.main}}, main_);
      if (taken == Result::kNoMemory) {
        return QENN_FAIL(Result::kNoMemory, "[ERROR] Failed to Malloc.");
      }
      QENN_TRY(taken);
    } else if (op_.modelBuild() >= kDeconvGenericScratchFromBuild) {
      // The sizes are the ones that the image stored in the OpEnv, not those of the present
      // layout.
      const Result taken =
          takeScratch(op_, {{env_.regionA, env_.regionASize}, {env_.regionB, env_.regionBSize}},
                      regionA_, regionB_);
      // A missing region counts as a failure even when the call itself succeeded, and is then
      // reported as kNoMemory.
      if (taken != Result::kOk || regionA_ == nullptr || regionB_ == nullptr) {
        return QENN_FAIL(taken == Result::kOk ? Result::kNoMemory : taken,
                         "[ERROR] Fail to Malloc: %d %d %d \n", env_.regionASize,
                         env_.regionA.biased, op_.modelBuild());
      }
    }
    for (int batch = 0; batch < op_.output().dims.n; ++batch) {
      QENN_TRY(worker_ != nullptr ? runWorker(batch) : runGeneric(batch));
    }
    return Result::kOk;
  }

 private:
  Result runWorker(int batch) const {
    const Shape s = Shape::of(op_);
    const DeconvBytePlanes planes = ByteLayout::planesOf(op_, batch);
    const bool cuts = window_.cuts();
    if (!cuts && (s.outH != s.fullH || s.outW != s.fullW)) return Result::kBadArgument;
    uint8_t* target = cuts ? reinterpret_cast<uint8_t*>(main_ + layout_.full) : planes.output;
    // A full buffer follows the layout's rounding, while a result computed in place must keep the
    // output's own row and plane pitches.
    const auto pitch = static_cast<int32_t>(cuts ? ByteLayout::fullPitch(op_) : planes.outPitch);
    const auto plane = static_cast<int32_t>(cuts ? ByteLayout::fullPlane(op_) : planes.outPlane);
    for (int g = 0; g < geometry_.group; ++g) {
      // The same steps from group to group as in the float half, with the row pitch and the
      // quantization added.
      const QenN_DeConvKnlParam_Qua param{planes.input + ptrdiff_t{g} * s.ci * planes.inPlane,
                                          s.ci,
                                          s.inH,
                                          s.inW,
                                          planes.inPitch,
                                          planes.inPlane,
                                          target + ptrdiff_t{g} * s.co * plane,
                                          s.co,
                                          s.fullH,
                                          s.fullW,
                                          pitch,
                                          plane,
                                          bias_ != nullptr ? 1U : 0U,
                                          weights_ + ptrdiff_t{g} * geometry_.taps() * s.ci * s.co,
                                          bias_ != nullptr ? bias_ + g * s.co : nullptr,
                                          quantization_.weightZeroPoint,
                                          quantization_.inputZeroPoint,
                                          quantization_.outputZeroPoint,
                                          quantization_.multiplier,
                                          quantization_.shift,
                                          nullptr,
                                          reinterpret_cast<uint8_t*>(main_ + layout_.bordered)};
      worker_->run(&param);
    }
    if (!cuts) return Result::kOk;
    const QenN_CutBorderParam_Qua cut{target,          s.outC,          s.fullH, s.fullW, pitch,
                                      plane,           planes.output,   s.outC,  s.outH,  s.outW,
                                      planes.outPitch, planes.outPlane, window_};
    if (const Result cutResult = mf_QenN_CutBorder3D_Neon_Quant(&cut); cutResult != Result::kOk) {
      QENN_ERROR("[ERROR] mf_QenN_Neon_CutBorder_Run_U8.");
      return cutResult;
    }
    return Result::kOk;
  }

  Result runGeneric(int batch) const {
    // Both regions were taken before the first item when the image planned them.
    const bool planned = op_.modelBuild() >= kDeconvGenericScratchFromBuild;
    // Local copies, because the allocation takes their addresses; each batch item starts again
    // from the whole region. Without planned regions both the sizes and the bases are 0.
    int32_t sizeA = planned ? static_cast<int32_t>(env_.regionASize) : 0;
    int32_t sizeB = planned ? static_cast<int32_t>(env_.regionBSize) : 0;
    const uint64_t baseA = reinterpret_cast<uintptr_t>(regionA_);
    const uint64_t baseB = reinterpret_cast<uintptr_t>(regionB_);
    void* table = mf_QenN_WorkspaceMalloc(layout_.table, &sizeA, &baseA);
    if (table == nullptr) {
      return QENN_FAIL(Result::kNoMemory, "[ERROR] Fail to Malloc: %d %d %d \n", sizeA,
                       env_.regionA.biased, op_.modelBuild());
    }
    void* block = mf_QenN_WorkspaceMalloc(layout_.block, &sizeB, &baseB);
    if (block == nullptr) {
      // The table is already held here, so it has to be given back before leaving.
      mf_QenN_WorkspaceFree(table, baseA);
      return QENN_FAIL(Result::kNoMemory, "[ERROR] Fail to Malloc: %d %p %d \n", sizeB,
                       reinterpret_cast<void*>(baseB), op_.modelBuild());
    }
    // Unlike the float routine, this one is given the real window and the output's own planes, so
    // no separate cut follows.
    const Result result = mf_QenN_DeConv_C_Qua(
        ByteLayout::planesOf(op_, batch), geometry_, bias_ != nullptr ? 1 : 0, weights_, bias_,
        window_, quantization_, static_cast<int32_t*>(table), static_cast<uint8_t*>(block));
    // Both are given back before the result is looked at, so a failed run releases them too. Each
    // goes with the base it was taken with.
    mf_QenN_WorkspaceFree(block, baseB);
    mf_QenN_WorkspaceFree(table, baseA);
    if (result != Result::kOk) return QENN_FAIL(result, "[ERROR] mf_QenN_DeConv_C_Qua.");
    return Result::kOk;
  }

  const QenN_DeConvCpuEnv& env_;
  const DeconvOp& op_;
  const QenN_DeconvLayer& layer_;
  const DeconvGeometry geometry_;
  const DeconvWindow window_;
  const ByteLayout layout_;
  const DeconvByteWorker* worker_;
  std::byte* main_ = nullptr;
  std::byte* regionA_ = nullptr;  // the generic path's table and block
  std::byte* regionB_ = nullptr;
  const uint8_t* weights_ = nullptr;
  const int32_t* bias_ = nullptr;
  DeconvQuantization quantization_{};
};

}  // namespace

Result QenN_DeConvCpuEnv::init(const DeconvOp& op) {
  // Offsets that the image left unset are skipped; the others are moved to the net's scratch
  // before a forward can use them.
  for (WorkspaceOffset* offset : {&main, &unread, &genericFloat, &regionA, &regionB}) {
    if (*offset) rebaseScratch(op.net, *offset);
  }
  // Refused where the net is made, as well as by the forward, which keeps its own check.
  return op.layer.checkStoredWindow(op);
}

// The weights (a param unless a second float input brings them), the bias and a float output's
// slopes, at the present shape. Other types are the forward's to refuse.
Result QenN_DeConvCpuEnv::reach(const DeconvOp& op) {
  // A deconvolution's slopes are one for each output channel; a single one serves only one.
  const bool sloped = op.layer.activation == Activation::kPrelu && isFloat(op.output());
  // -1 leaves a param out: the bias when the layer has none, the slopes unless a float output goes
  // through PReLU.
  QENN_TRY(op.layer.checkParams(op, op.layer.bias_term != 0 ? biasParam(op) : -1,
                                sloped ? op.params.size() - 1 : -1));
  QENN_TRY(fusedSlopesReach(op, op.layer.activation));
  // The bias of an 8-bit layer is 32 bits wide, so 64 output channels need 256 bytes of it, while
  // each weight takes one.
  const bool held = isByte(op.input())    ? paramsHeld<uint8_t, int32_t>(op)
                    : isFloat(op.input()) ? paramsHeld<float, float>(op)
                                          : true;
  return held ? Result::kOk
              : QENN_FAIL(Result::kBadArgument,
                          "[ERROR] The Parameters of deconvolution are short for its shape.");
}

Result mf_QenN_DeConv_FLOAT_OpEnv_KnlSlide(const QenN_DeConvCpuEnv& env, const DeconvOp& op) {
  return FloatDeconvolution(env, op).run();
}

Result mf_QenN_DeConv_Quant_OpEnv_KnlSlide(const QenN_DeConvCpuEnv& env, const DeconvOp& op) {
  return ByteDeconvolution(env, op).run();
}

// The choice rests on the input's type alone; each half checks by itself that the output and the
// weights match.
Result mf_QenN_DeConv_OpEnv_forward(const QenN_DeConvCpuEnv& env, const DeconvOp& op) {
  if (isFloat(op.input())) {
    QENN_TRY_OR_REPORT(mf_QenN_DeConv_FLOAT_OpEnv_KnlSlide(env, op),
                       "Error: mf_QenN_DeConv_FLOAT_OpEnv_KnlSlide.");
    return Result::kOk;
  }
  if (isByte(op.input())) {
    QENN_TRY_OR_REPORT(mf_QenN_DeConv_Quant_OpEnv_KnlSlide(env, op),
                       "Error: mf_QenN_DeConv_Quant_OpEnv_KnlSlide.");
    return Result::kOk;
  }
  return QENN_FAIL(Result::kUnsupported, "Error: Unsupported data element type.");
}

Result QenN_DeConvCpuEnv::forward(const DeconvOp& op) const {
  return mf_QenN_DeConv_OpEnv_forward(*this, op);
}

// Sizes the areas for the op's present shape with the same layout structs that the run uses. Sizes
// that do not apply keep the plan's defaults.
DeconvScratchPlan DeconvScratchPlan::of(const DeconvOp& op) {
  const bool cuts = cutsAtAnySize(op.layer);
  DeconvScratchPlan plan;
  if (isByte(op.input())) {
    const ByteLayout layout(op, cuts);
    plan.main = layout.main;
    // A table size other than 0 marks the generic route. Earlier builds get no regions, and their
    // forward passes sizes of 0 instead.
    if (layout.table != 0 && op.modelBuild() >= kDeconvGenericScratchFromBuild) {
      // Each region is one alignment larger than its block: a table for 9 taps takes 36 bytes and
      // asks for 52.
      plan.regionA = layout.table + kScratchAlignment;
      plan.regionB = layout.block + kScratchAlignment;
    }
    return plan;
  }
  // For builds that put the full and bordered buffers on the heap, the main size covers no more
  // than the reordered run-time weights.
  const FloatLayout layout(op, cuts);
  plan.main = layout.main;
  plan.genericFloat = layout.generic;
  return plan;
}

}  // namespace zephyl::nn
