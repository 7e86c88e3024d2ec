/*
 * Brings tensors back from the accelerator's form to the CPU's, undoing the routes of the
 * fixed-point layer and reading the mode number through the same fixedPointMode table. The forward
 * method compares channel, height and width, then converts int32 values, reorders from
 * channel-last, unpacks rows or shares memory. Here the padded plain form is the target, so the
 * routes that write it check that it fits the output's memory before the first write.
 */
#include "nn/core/tensor_copy.h"
#include "nn/ops/quant/arrangement.h"
#include "nn/ops/quant/fix_point.h"

namespace zephyl::nn {
namespace {

using enum QenN_DataType;

Result reportTypes(const QenN_Tensor& input, const QenN_Tensor& output) {
  return QENN_FAIL(Result::kBadArgument, "Error data type. %d %d \n", toInt(input.dataType),
                   toInt(output.dataType));
}

// The CPU side is written in its padded form, which must lie in the output's memory; the packed
// and channel-last forms are dense, within any tensor's own size.
Result refuseForm() {
  return QENN_FAIL(Result::kBadArgument,
                   "Error size in unfixPoint: the padded form leaves its memory.\n");
}

// From the accelerator's int32 form into the CPU's plain one.
Result convert(const Op<QenN_UnfixPointLayer>& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  // The accelerator's side is now the input, so the form and its alignment refusal are derived
  // from that tensor.
  const FixedPointForm form = fixedPointForm(input);
  if (form.refusal != 0) {
    return QENN_FAIL(Result::kBadArgument, "Error Alignment in fixPoint [%d].\n", form.refusal);
  }
  if (input.dataType != kInt32) return reportTypes(input, output);

  const Dims dims = sharedDims(input.dims, output.dims);
  if (!holdsElements(op.net, input, form.elements)) return refuseForm();
  // The plain form is checked just for the two output types that are written below. Other types go
  // on to the switch and get an error about their type instead of one about size.
  if ((output.dataType == kFloat32 || output.dataType == kUint8) &&
      !holdsPlainForm(op.net, output, dims)) {
    return refuseForm();
  }
  const TensorView<const int32_t> from = viewAt<const int32_t>(input.data, dims, form.pitches);
  const auto divisor = static_cast<float>(op.layer.divisor);
  switch (output.dataType) {
    case kFloat32: {
      // The reciprocal is computed once and multiplied per element: with divisor 256 a stored 384
      // becomes 1.5.
      const float inverse = 1.0F / divisor;
      convertElements(from, viewAt<float>(output.data, dims, plainPitches(4, dims)),
                      [=](int32_t x) { return static_cast<float>(x) * inverse; });
      return Result::kOk;
    }
    case kUint8: {
      // Dividing by scale and divisor together goes straight to byte steps, and the zero point is
      // added afterwards. With scale 0.5, divisor 4 and zero point 128 the inverse is 0.5, so 4
      // becomes 128 + 2 = 130; results beyond a byte are cut to its range.
      const float inverse = 1.0F / (output.scale * divisor);
      const auto zeroPoint = static_cast<float>(output.zeroPoint);
      convertElements(from, viewAt<uint8_t>(output.data, dims, plainPitches(1, dims)),
                      [=](int32_t x) {
                        return saturateCast<uint8_t>(zeroPoint + static_cast<float>(x) * inverse);
                      });
      return Result::kOk;
    }
    case kInt32:
      return QENN_FAIL(Result::kBadArgument, "Error NEON Don't Support S32 type yet.");
    default:
      return reportTypes(input, output);
  }
}

bool canRearrange(const QenN_Tensor& input, const QenN_Tensor& output) {
  return isRearrangeable(input.dataType) &&
         elementSize(input.dataType) == elementSize(output.dataType);
}

// The views swap roles compared with the forward layer: dense channel-last pitches on the source
// and padded plain pitches on the target, over the same dims, so both visit the same logical
// elements.
Result fromChannelLast(QenN_Net& net, const QenN_Tensor& input, const QenN_Tensor& output) {
  if (!canRearrange(input, output)) return reportTypes(input, output);
  const Dims dims = sharedDims(input.dims, output.dims);
  if (!holdsPlainForm(net, output, dims)) return refuseForm();
  withElementBits(input.dataType, [&]<class T>(T) {
    copyElements(viewAt<const T>(input.data, dims, channelLastPitches(dims)),
                 viewAt<T>(output.data, dims, plainPitches(sizeof(T), dims)));
  });
  return Result::kOk;
}

// Packed rows into the padded plain form; input and output may be one buffer.
Result unpack(QenN_Net& net, const QenN_Tensor& input, const QenN_Tensor& output) {
  if (!canRearrange(input, output)) return reportTypes(input, output);
  const Dims dims = sharedDims(input.dims, output.dims);
  if (!holdsPlainForm(net, output, dims)) return refuseForm();
  // Going from the last row to the first is what allows one buffer for both sides. If rows of 5
  // bytes were padded to 8, row 1 would move from 5 to 8 and cover bytes 8 to 15, destroying
  // packed row 2 at 10 to 14 if that had not been moved yet.
  withElementBits(input.dataType, [&]<class T>(T) {
    unpackRowsBackwards(input.data.get(),
                        viewAt<T>(output.data, dims, plainPitches(sizeof(T), dims)));
  });
  return Result::kOk;
}

// Requires a channel-last input. A kNchw output gets a reordered copy; a kNhwc output of the same
// alignment takes the input's data reference and keeps its own data type.
Result share(const Op<QenN_UnfixPointLayer>& op) {
  const QenN_Tensor& input = op.input();
  QenN_Tensor& output = op.output();
  if (input.layout != Layout::kNhwc) return QENN_FAIL(Result::kBadArgument, "Error layout.");
  if (output.layout == Layout::kNchw) return fromChannelLast(op.net, input, output);
  if (output.layout == Layout::kNhwc && input.alignment == output.alignment) {
    output.data = input.data;
    return Result::kOk;
  }
  return QENN_FAIL(Result::kBadArgument, "Error layout.");
}

}  // namespace

Result QenN_UnFixPointCpuEnv::forward(const Op<Layer>& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  if (input.dims.c != output.dims.c || input.dims.h != output.dims.h ||
      input.dims.w != output.dims.w) {
    return QENN_FAIL(Result::kBadArgument, "Error size don't match.");
  }
  switch (fixedPointMode(op.layer.mode)) {
    case FixedPointMode::kConvert:
      return convert(op);
    case FixedPointMode::kChannelLast:
      if (input.layout == Layout::kNhwc && output.layout == Layout::kNchw) {
        // The float32 demand belongs to this mode's reordering alone; share reaches
        // fromChannelLast with any type that canRearrange accepts.
        if (input.dataType != kFloat32) return reportTypes(input, output);
        return fromChannelLast(op.net, input, output);
      }
      return unpack(op.net, input, output);
    case FixedPointMode::kPack:
      return unpack(op.net, input, output);
    case FixedPointMode::kShare:
      return share(op);
    case FixedPointMode::kUnsupported:
      break;
  }
  return QENN_FAIL(Result::kBadArgument, "Error ,no support type in unfixPoint [%d] \n",
                   static_cast<int>(op.layer.mode));
}

}  // namespace zephyl::nn
