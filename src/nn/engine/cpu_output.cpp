#include "nn/engine/cpu_output.h"

#include <cstring>

#include "nn/engine/boundary.h"
#include "nn/engine/registry.h"
#include "nn/ops/io/unfix_point.h"

namespace zephyl::nn {
namespace {

using enum QenN_DataType;

void lend(QenN_Tensor& tensor, void* buffer, Unaligned<void*>& planned) {
  planned = tensor.data;
  tensor.data = buffer;
}

void takeBack(QenN_Tensor& tensor, Unaligned<void*>& planned) {
  if (planned != nullptr) tensor.data = planned;
  planned = nullptr;
}

struct Transfer {
  QenN_Net& net;
  CallerBuffer& caller;
  const QenN_Tensor& tensor;

  Result copy() const {
    if (caller.data != tensor.data) copyAcross(caller, tensor, Direction::kToCaller);
    return Result::kOk;
  }

  bool callerIsImage() const {
    return caller.layout == Layout::kNchw || caller.layout == Layout::kNhwc;
  }

  static Result unsupportedTransform() {
    return QENN_FAIL(Result::kUnsupported,
                     "[ERROR] Unsupported data layout transform in Output OpEnv!");
  }

  static Result unsupportedType() {
    return QENN_FAIL(Result::kUnsupported, "Unsupported data type in Output OpEnv!");
  }

  bool followsExternalSubnet() const {
    const auto middle = net.items(net.layers.middle);
    return !middle.empty() && hasCode(net, middle.back(), QenN_LayerCode::kExternalSubnet);
  }

  // An external runtime has written the caller's own format.
  Result copyVerbatim() const {
    if (caller.dataType != tensor.dataType) return unsupportedType();
    const int64_t elements = int64_t{tensor.dims.c} * tensor.dims.h * tensor.dims.w;
    std::memcpy(caller.data, tensor.data,
                static_cast<size_t>(elements * elementSize(tensor.dataType)));
    return Result::kOk;
  }

  bool isDirect() const {
    return hasCode(net, tensor.producer, QenN_LayerCode::kUnfixPoint) &&
           caller.alignment == kUnpadded && tensor.alignment == kUnpadded;
  }

  Result reorder() const {
    const bool known =
        caller.dataType == kFloat32 || caller.dataType == kUint8 || caller.dataType == kUint16;
    if (tensor.layout == Layout::kNchw && caller.layout == Layout::kNhwc) {
      if (!known) return Result::kBadArgument;
    } else if (tensor.layout == Layout::kNhwc && caller.layout == Layout::kNchw) {
      if (!known) return QENN_FAIL(Result::kUnsupported, "Error: Unsupported Data Type.");
    } else {
      return QENN_FAIL(Result::kUnsupported, "Error: Unsupported Data Layout.");
    }
    return caller.dataType == tensor.dataType ? copy() : unsupportedType();
  }

  Result floats() const {
    const bool planar = tensor.layout == Layout::kNchw || tensor.layout == Layout::kNcdhw;
    if (callerIsImage() || (caller.layout == Layout::kNcdhw && planar)) return copy();
    return unsupportedTransform();
  }

  // Saturated and cut off; neither scale nor zero point applies.
  Result floatsToBytes() const {
    if (!callerIsImage() || tensor.layout != Layout::kNchw) {
      return QENN_FAIL(Result::kUnsupported, "Unsupported data layout transform in Output OpEnv!");
    }
    convertElements(boundaryView<const float>(tensor), callerView<uint8_t>(caller),
                    [](float value) { return saturateCast<uint8_t>(value); });
    return Result::kOk;
  }

  Result checkYuvChannels(YuvForm form) const {
    if (caller.dims.c == (form == YuvForm::kSinglePlane ? 1 : 2)) return Result::kOk;
    const char* message = "[ERROR] The channel size of output of YUYV is wrong!";
    if (form == YuvForm::kSemiPlanar)
      message = "[ERROR] Wrong channel size in NV21 or NV12 format!";
    if (form == YuvForm::kPlanar420) message = "[ERROR] Wrong channel size in YV12 format!";
    if (form == YuvForm::kPlanar422) {
      message = "[ERROR] Wrong channel size in YUV422P format of output!";
    }
    return QENN_FAIL(Result::kBadArgument, "%s", message);
  }

  Result yuv(YuvForm form) const {
    QENN_TRY(checkYuvChannels(form));
    const bool swapChroma = caller.layout == Layout::kNv12 && tensor.layout == Layout::kNv21;
    if (form == YuvForm::kSemiPlanar && caller.layout != tensor.layout && !swapChroma) {
      return unsupportedTransform();
    }
    if (caller.data == tensor.data) return Result::kOk;
    const YuvFrames to = callerFrames(caller);
    if (to.overlap()) return Result::kBadArgument;
    const bool fromInput = hasCode(net, tensor.producer, QenN_LayerCode::kInput);
    copyFrames(tensorFrames(tensor, form, fromInput ? ChromaPitch::kHalf : ChromaPitch::kWhole), to,
               swapChroma);
    return Result::kOk;
  }

  Result bytes() const {
    if (callerIsImage()) return copy();
    if (caller.layout == Layout::kNcdhw) {
      return tensor.layout == Layout::kNcdhw ? copy() : unsupportedTransform();
    }
    const YuvForm form = yuvForm(caller.layout);
    if (form != YuvForm::kNone &&
        (form != YuvForm::kSinglePlane || caller.layout == Layout::kYuyv)) {
      return yuv(form);
    }
    return QENN_FAIL(Result::kUnsupported, "[ERROR] Unsupported Layout of Output Data (%d).\n",
                     toInt(caller.layout));
  }

  Result words() const {
    if (!callerIsImage()) {
      return QENN_FAIL(Result::kUnsupported, "[ERROR] Unsupported data layout in output(U16).");
    }
    if (tensor.layout == Layout::kNchw) return copy();
    return QENN_FAIL(Result::kUnsupported,
                     "[ERROR] Unsupported data layout in %s2NCHW(U16) of output.",
                     caller.layout == Layout::kNchw ? "NCHW" : "NHWC");
  }

  Result integers() const {
    const bool planar = caller.layout == Layout::kNchw && tensor.layout == Layout::kNchw;
    return planar ? copy() : Result::kUnsupported;
  }

  Result general() const {
    const bool sameType = caller.dataType == tensor.dataType;
    switch (caller.dataType) {
      case kFloat32:
        return sameType ? floats() : unsupportedType();
      case kUint8:
        if (tensor.dataType == kFloat32) return floatsToBytes();
        return sameType ? bytes() : unsupportedType();
      case kUint16:
        return sameType ? words() : unsupportedType();
      case kInt32:
        return sameType ? integers() : unsupportedType();
      default:
        return QENN_FAIL(Result::kUnsupported, "[ERROR] Unsupported Data Type in output.");
    }
  }

  Result run() const {
    if (isDirect() && caller.layout == tensor.layout) {
      // A caller without a buffer of its own reads the tensor in place.
      if (caller.data == nullptr) caller.data = tensor.data;
      if (caller.data == tensor.data) return Result::kOk;
    }
    if (caller.data == nullptr) return Result::kOk;  // nobody wants this output
    if (tensor.data == nullptr) return Result::kBadArgument;

    if (caller.data != tensor.data && followsExternalSubnet()) return copyVerbatim();
    return isDirect() && caller.layout != tensor.layout ? reorder() : general();
  }
};

}  // namespace

Result QenN_OutputCpuEnv::prepare(const Op<Layer>& op) {
  if (op.inputs.empty()) return Result::kBadArgument;
  QenN_Tensor& tensor = op.input();
  if (!tensor.producer) return Result::kOk;

  if (hasCode(op.net, tensor.producer, QenN_LayerCode::kUnfixPoint)) {
    const CallerBuffer& caller = op.layer.caller;
    const Op<QenN_UnfixPointLayer> unfix(op.net, tensor.producer);
    takeBack(tensor, plannedData);
    takeBack(unfix.input(), plannedSource);

    if (unfix.layer.passesThrough()) {
      // The caller's buffer takes the place of both tensors, and the layer before the pass writes
      // its output at that tensor's own pitches: each must have the caller's geometry. In a
      // damaged image the two may differ, and the buffer would be written past its end.
      const auto hasCallersGeometry = [&caller](const QenN_Tensor& lent) {
        return lent.alignment == caller.alignment && lent.layout == caller.layout &&
               lent.dims == caller.dims;
      };
      if (caller.data != nullptr && hasCallersGeometry(tensor) &&
          hasCallersGeometry(unfix.input())) {
        lend(unfix.input(), caller.data, plannedSource);
        lend(tensor, caller.data, plannedData);
      }
      unfix.input().dataType = tensor.dataType = caller.dataType;
      return Result::kOk;
    }
    if (caller.layout != Layout::kNchw) return Result::kOk;
    const bool wholeVectors =
        (tensor.dataType == kUint8 && tensor.dims.w % 8 == 0) ||
        (tensor.dataType == kFloat32 && tensor.dims.h * tensor.dims.w % 4 == 0);
    if (wholeVectors && caller.data != nullptr && sameGeometry(caller, tensor)) {
      lend(tensor, caller.data, plannedData);
    }
  }
  return tensor.data != nullptr ? Result::kOk : Result::kBadArgument;
}

void QenN_OutputCpuEnv::uninit(const Op<Layer>& /*op*/) { plannedData = plannedSource = nullptr; }

Result QenN_OutputCpuEnv::forward(const Op<Layer>& op) {
  return Transfer{op.net, op.layer.caller, op.input()}.run();
}

}  // namespace zephyl::nn
