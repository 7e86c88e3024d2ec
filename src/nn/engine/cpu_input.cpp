#include "nn/engine/cpu_input.h"

#include "nn/engine/boundary.h"

namespace zephyl::nn {
namespace {

using enum QenN_DataType;

// One forward. `tensor` is a copy of the record that points at the planned memory; the real record
// takes over its pointer only after a success.
struct Transfer {
  const CallerBuffer& caller;
  QenN_Tensor tensor;

  Result bind() {
    tensor.data = caller.data;
    return Result::kOk;
  }

  // The copies run over the tensor's dims. Its shape rule gives it the caller's, but in a damaged
  // image another layer may write the same tensor and leave it larger than the caller's buffer.
  bool sameDims() const { return caller.dims == tensor.dims; }

  Result copy() const {
    if (!sameDims()) return Result::kBadArgument;
    copyAcross(caller, tensor, Direction::kToTensor);
    return Result::kOk;
  }

  Result bindOrCopy() {
    if (!sameDims()) return Result::kBadArgument;
    return sameGeometry(caller, tensor) ? bind() : copy();
  }

  bool callerIsImage() const {
    return caller.layout == Layout::kNchw || caller.layout == Layout::kNhwc;
  }

  // For tensors that no CPU operator has asked to be padded.
  bool isDirect() const {
    const int32_t rowAlignment = tensor.alignment[Dims::kW];
    if (caller.dataType != tensor.dataType || caller.alignment != tensor.alignment ||
        tensor.alignment[Dims::kC] == 4 || rowAlignment == 4 || rowAlignment == 8) {
      return false;
    }
    // Other equal words pad different things on the two sides.
    return caller.layout != tensor.layout || caller.alignment == kUnpadded;
  }

  Result direct() {
    if (caller.layout == tensor.layout) return sameDims() ? bind() : Result::kBadArgument;
    if (!callerIsImage() || (tensor.layout != Layout::kNchw && tensor.layout != Layout::kNhwc)) {
      return QENN_FAIL(Result::kBadArgument, "Error, data layout doesn't support! ");
    }
    if (caller.dataType != kFloat32 && caller.dataType != kUint8 && caller.dataType != kUint16) {
      return QENN_FAIL(Result::kBadArgument, "Error, data type doesn't support! ");
    }
    return copy();
  }

  Result fiveDimensional() const {
    return tensor.layout == Layout::kNcdhw ? copy() : Result::kUnsupported;
  }

  Result floats() {
    if (caller.layout == Layout::kNchw) return bindOrCopy();
    if (caller.layout == Layout::kNhwc) return copy();
    if (isFiveDimensional(caller.layout)) return fiveDimensional();
    return QENN_FAIL(Result::kUnsupported, "Error: Unsupported Data Layout.");
  }

  Result words() const {
    if (!callerIsImage()) {
      return QENN_FAIL(Result::kUnsupported, "[ERROR] Unsupported data layout in input(U16).");
    }
    if (tensor.layout == Layout::kNchw) return copy();
    return QENN_FAIL(Result::kUnsupported,
                     "[ERROR] Unsupported data layout in %s2NCHW(U16) of input.",
                     caller.layout == Layout::kNchw ? "NCHW" : "NHWC");
  }

  // The values are kept: neither scale nor zero point applies.
  Result bytesToFloats() const {
    if (!callerIsImage())
      return QENN_FAIL(Result::kBadArgument, "[ERROR] The data type of output.");
    if (!sameDims()) return Result::kBadArgument;
    convertElements(callerView<const uint8_t>(caller), boundaryView<float>(tensor),
                    [](uint8_t value) { return static_cast<float>(value); });
    return Result::kOk;
  }

  bool callerIsLonePlane() const {
    return caller.layout >= Layout::kPlaneY && caller.layout <= Layout::kPlaneVu;
  }

  Result checkYuvChannels(YuvForm form) const {
    if (caller.dims.c == (form == YuvForm::kSinglePlane ? 1 : 2)) return Result::kOk;
    if (callerIsLonePlane()) {
      QENN_ERROR("[ERROR] Wrong channel size (%d) in Y/U/V format!\n", caller.dims.c);
    } else if (form == YuvForm::kSinglePlane) {
      QENN_ERROR("[ERROR] The YUYV's channel size is wrong in input layer!");
    } else {
      QENN_ERROR("[ERROR] Wrong channel size in %s format!",
                 form == YuvForm::kSemiPlanar  ? "NV21 or NV12"
                 : form == YuvForm::kPlanar420 ? "YV12 or I420"
                                               : "YUV422P");
    }
    return Result::kBadArgument;
  }

  Result yuv(YuvForm form) {
    QENN_TRY(checkYuvChannels(form));
    if (!sameDims()) return Result::kBadArgument;
    // A plain tensor takes any frame but a semi-planar one, whose chroma order it could not name.
    const bool plain = tensor.layout == Layout::kNchw && form != YuvForm::kSemiPlanar;
    if (!plain && yuvForm(tensor.layout) != form) {
      return QENN_FAIL(Result::kUnsupported,
                       "[ERROR] Unsupported data layout transform in Input OpEnv!");
    }
    const bool swapChroma = form == YuvForm::kSemiPlanar && caller.layout != tensor.layout;
    const YuvFrames from = callerFrames(caller);
    if (from.overlap()) return Result::kBadArgument;
    const YuvFrames to = tensorFrames(tensor, form, ChromaPitch::kHalf);
    if (!swapChroma && from.count == 1 && from.planes[0].pitch % 8 == 0 && from.sameRows(to)) {
      return bind();
    }
    copyFrames(from, to, swapChroma);
    return Result::kOk;
  }

  Result bytes() {
    if (caller.layout == Layout::kNchw) return bindOrCopy();
    if (caller.layout == Layout::kNhwc) return copy();
    if (caller.layout == Layout::kNcdhw) return fiveDimensional();
    const YuvForm form = yuvForm(caller.layout);
    if (form != YuvForm::kNone && (!callerIsLonePlane() || tensor.layout == caller.layout)) {
      return yuv(form);
    }
    return QENN_FAIL(Result::kUnsupported, "Error: Unsupported Data Layout (%d).\n",
                     toInt(caller.layout));
  }

  Result run() {
    const QenN_DataType from = caller.dataType;
    const QenN_DataType to = tensor.dataType;
    if (from == kNone) return to == kNone ? Result::kOk : Result::kBadArgument;
    if (caller.data == nullptr || tensor.data == nullptr) return Result::kBadArgument;

    if (isDirect()) return direct();
    if (from == kFloat32 && to == kFloat32) return floats();
    if (from == kUint16 && to == kUint16) return words();
    if (from == kUint8 && to == kFloat32) return bytesToFloats();
    if (from == kUint8 && to == kUint8) return bytes();
    if (from == kUint8) return QENN_FAIL(Result::kUnsupported, "Error: Unsupported Data Layout.");
    return QENN_FAIL(Result::kUnsupported, "Error: Unsupported Data Type in Input_OpEnv_Neon.");
  }
};

}  // namespace

Result Input_OpEnv_Neon::init(const Op<Layer>& op) {
  if (op.outputs.empty()) return Result::kBadArgument;
  plannedData = op.output().data;
  return Result::kOk;
}

Result Input_OpEnv_Neon::prepare(const Op<Layer>& op) const {
  return fitsPlan(op.layer.caller.dims, plannedDims) ? Result::kOk : Result::kBadArgument;
}

Result Input_OpEnv_Neon::forward(const Op<Layer>& op) const {
  Transfer transfer{op.layer.caller, op.output()};
  transfer.tensor.data = plannedData;
  QENN_TRY(transfer.run());
  op.output().data = transfer.tensor.data;
  return Result::kOk;
}

}  // namespace zephyl::nn
