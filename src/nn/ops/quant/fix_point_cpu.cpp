/*
 * Turns CPU tensors into the form an accelerator reads. The forward method compares the channel,
 * height and width of input and output, then lets fixedPointMode turn the layer's mode number into
 * one of four routes: converting values, reordering to channel-last, packing rows, or sharing the
 * input's memory. The routes that read the padded plain form first check that this form lies in
 * the input's memory, since it can be larger than the tensor's ordinary size. Only the converting
 * route changes values; the reordering and packing routes move elements of equal width unchanged.
 */
#include "nn/core/tensor_copy.h"
#include "nn/ops/quant/arrangement.h"
#include "nn/ops/quant/fix_point.h"

namespace zephyl::nn {
namespace {

using enum QenN_DataType;

// Indexed by the layer's mode number, so the order is part of the stored format: 0, 1 and 5
// convert, 2 is channel-last, 3 packs, 8 to 10 share, and 4, 6 and 7 are refused. Inserting an
// entry in the middle would change the meaning of the later numbers.
constexpr FixedPointMode kModes[] = {
    FixedPointMode::kConvert,     FixedPointMode::kConvert,     FixedPointMode::kChannelLast,
    FixedPointMode::kPack,        FixedPointMode::kUnsupported, FixedPointMode::kConvert,
    FixedPointMode::kUnsupported, FixedPointMode::kUnsupported, FixedPointMode::kShare,
    FixedPointMode::kShare,       FixedPointMode::kShare,
};

// The input is read with plain pitches computed from the dims, not with the tensor's own, so the
// caller must have passed holdsPlainForm for the same dims. The output pitches come from the
// accelerator's form.
template <class From, class To, class Convert>
void convertFromPlain(const QenN_Tensor& input, const QenN_Tensor& output, const Dims& dims,
                      const Pitches& outputPitches, Convert convert) {
  convertElements(viewAt<const From>(input.data, dims, plainPitches(sizeof(From), dims)),
                  viewAt<To>(output.data, dims, outputPitches), convert);
}

Result reportTypes(const QenN_Tensor& input, const QenN_Tensor& output) {
  return QENN_FAIL(Result::kBadArgument, "Error data type. %d %d \n", toInt(input.dataType),
                   toInt(output.dataType));
}

Result refuseForm() {
  return QENN_FAIL(Result::kBadArgument,
                   "Error size in fixPoint: the padded form leaves its memory.\n");
}

// Into the accelerator's form, with its padding zero.
Result convert(const Op<QenN_FixPointLayer>& op) {
  const QenN_Tensor& input = op.input();
  const QenN_Tensor& output = op.output();
  // The accelerator's side is the output here, so its layout and alignment decide the pitches and
  // the element count.
  const FixedPointForm form = fixedPointForm(output);
  if (form.refusal != 0) {
    return QENN_FAIL(Result::kBadArgument, "Error Alignment in fixPoint [%d].\n", form.refusal);
  }
  const bool fromFloat = input.dataType == kFloat32;
  if ((!fromFloat && input.dataType != kUint8) ||
      (output.dataType != kUint8 && output.dataType != kInt32)) {
    return reportTypes(input, output);
  }

  const Dims dims = sharedDims(input.dims, output.dims);
  // Both padded forms can be larger than the tensors' ordinary CPU size; each must lie in the
  // memory that the tensor has.
  if (!holdsElements(op.net, output, form.elements) || !holdsPlainForm(op.net, input, dims)) {
    return refuseForm();
  }
  // The conversion below writes just the positions inside dims. Clearing the whole form beforehand
  // is what leaves the padding between rows and slices at zero, and it must follow the size check
  // because it touches form.elements elements.
  std::memset(output.data.get(), 0,
              static_cast<size_t>(form.elements) * elementSize(output.dataType));
  const auto multiplier = static_cast<float>(op.layer.multiplier);
  if (output.dataType == kUint8) {
    // Float is cut to the byte's range without a scale; bytes are copied.
    if (fromFloat) {
      convertFromPlain<float, uint8_t>(input, output, dims, form.pitches,
                                       [](float x) { return saturateCast<uint8_t>(x); });
    } else {
      convertFromPlain<uint8_t, uint8_t>(input, output, dims, form.pitches,
                                         [](uint8_t q) { return q; });
    }
  } else if (fromFloat) {
    convertFromPlain<float, int32_t>(input, output, dims, form.pitches, [=](float x) {
      return saturateCast<int32_t>(x * multiplier);
    });
  } else {
    // The unsigned zero point is subtracted in 64 bits: any stored value gives a finite factor.
    const auto zeroPoint = static_cast<int64_t>(static_cast<uint32_t>(input.zeroPoint));
    // Scale and multiplier are folded into one factor. With scale 0.5, multiplier 4 and zero point
    // 128 the factor is 2, so a stored 130 becomes (130 - 128) * 2 = 4.
    const float factor = input.scale * multiplier;
    convertFromPlain<uint8_t, int32_t>(input, output, dims, form.pitches, [=](uint8_t q) {
      return saturateCast<int32_t>(static_cast<float>(int64_t{q} - zeroPoint) * factor);
    });
  }
  return Result::kOk;
}

// The rearranging modes write the input's elements as they are: the output must be as wide.
bool canRearrange(const QenN_Tensor& input, const QenN_Tensor& output) {
  // Only the widths are compared, so a rearranging mode may write into an output of another type
  // whose elements have the same size.
  return isRearrangeable(input.dataType) &&
         elementSize(input.dataType) == elementSize(output.dataType);
}

// The CPU side is read in its padded form, which must lie in the input's memory; the packed and
// channel-last forms are dense, within any tensor's own size.
Result toChannelLast(QenN_Net& net, const QenN_Tensor& input, const QenN_Tensor& output) {
  if (!canRearrange(input, output)) return reportTypes(input, output);
  const Dims dims = sharedDims(input.dims, output.dims);
  if (!holdsPlainForm(net, input, dims)) return refuseForm();
  // The lambda's argument serves just to carry a type T of the element's width; its value is not
  // used, and elements are moved without regard to their meaning.
  withElementBits(input.dataType, [&]<class T>(T) {
    copyElements(viewAt<const T>(input.data, dims, plainPitches(sizeof(T), dims)),
                 viewAt<T>(output.data, dims, channelLastPitches(dims)));
  });
  return Result::kOk;
}

// The source rows are padded and the target rows are written from the start of the output's
// buffer, which is why the output gets a bare pointer and no pitches.
Result pack(QenN_Net& net, const QenN_Tensor& input, const QenN_Tensor& output) {
  if (!canRearrange(input, output)) return reportTypes(input, output);
  const Dims dims = sharedDims(input.dims, output.dims);
  if (!holdsPlainForm(net, input, dims)) return refuseForm();
  withElementBits(input.dataType, [&]<class T>(T) {
    packRowsForwards(viewAt<const T>(input.data, dims, plainPitches(sizeof(T), dims)),
                     output.data.get());
  });
  return Result::kOk;
}

Result share(const Op<QenN_FixPointLayer>& op) {
  const QenN_Tensor& input = op.input();
  QenN_Tensor& output = op.output();
  // With equal layout and alignment nothing is copied: the output takes over the input's data
  // reference and type, so a later write through either tensor is seen by both.
  if (input.layout == output.layout && input.alignment == output.alignment) {
    output.data = input.data;
    output.dataType = input.dataType;
    return Result::kOk;
  }
  if (input.layout == Layout::kNchw && output.layout == Layout::kNhwc) {
    // The type is assigned after the copy, so canRearrange still compares the input's width with
    // the type the output had on entry.
    QENN_TRY(toChannelLast(op.net, input, output));
    output.dataType = input.dataType;
    return Result::kOk;
  }
  return QENN_FAIL(Result::kBadArgument, "Error, DUROR [%d] parameter doesn't support! \n",
                   static_cast<int>(op.layer.mode));
}

}  // namespace

FixedPointMode fixedPointMode(int64_t mode) {
  // The range is tested before indexing: -1 and 11 both give kUnsupported, while 10 is the last
  // number the table holds.
  if (mode < 0 || mode >= static_cast<int64_t>(std::size(kModes))) {
    return FixedPointMode::kUnsupported;
  }
  return kModes[mode];
}

Result QenN_FixPointCpuEnv::forward(const Op<Layer>& op) {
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
      if (input.layout == Layout::kNchw && output.layout == Layout::kNhwc) {
        return toChannelLast(op.net, input, output);
      }
      // Layout pairs other than kNchw to kNhwc are packed under this mode instead of being
      // refused.
      return pack(op.net, input, output);
    case FixedPointMode::kPack:
      return pack(op.net, input, output);
    case FixedPointMode::kShare:
      return share(op);
    case FixedPointMode::kUnsupported:
      break;
  }
  return QENN_FAIL(Result::kBadArgument, "Error ,no support type in fixPoint [%d] \n",
                   static_cast<int>(op.layer.mode));
}

}  // namespace zephyl::nn
