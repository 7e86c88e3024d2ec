#include "nn/gpu/opencl/filter_params.h"

#include <algorithm>

#include "nn/gpu/opencl/tensor_memory.h"

namespace zephyl::nn {
namespace {

enum ParamIndex : int { kWeights, kBias, kSlopes };

}  // namespace

Result OclFilterParams::create(const LayerView& op, bool biased) {
  if (op.params.empty()) return Result::kBadArgument;
  biased_ = biased && op.params.size() > kBias ? 1 : 0;
  if (biased_ != 0 && op.params.size() > kSlopes) return Result::kOk;
  zeros_ = OclCreateDataByLayout(Layout::kVector, op.output().dataType, {1, 1, op.output().dims.c});
  return zeros_.get() != nullptr && zeros_->clear() ? Result::kOk : Result::kNoMemory;
}

void OclFilterParams::release() {
  OclDestroyData(zeros_);
  zeros_ = nullptr;
}

int OclFilterParams::biasIndex() const { return biased_ != 0 ? kBias : -1; }

int OclFilterParams::slopesIndex(const LayerView& op, Activation activation) const {
  const bool hasSlopes = op.params.size() > (biased_ != 0 ? kSlopes : kBias);
  return activation == Activation::kPrelu && hasSlopes ? op.params.size() - 1 : -1;
}

Result OclFilterParams::bind(OclStep& step, const LayerView& op, const OclFilterCall& call) const {
  const Dims& source = call.source.dims;
  const Dims& result = call.result.dims;
  const int32_t groups = std::max(call.groups, 1);
  if (source.c % groups != 0 || result.c % groups != 0) return Result::kBadArgument;

  // Without a bias the slopes may move up into its place.
  const bool hasSlopes = op.params.size() > (biased_ != 0 ? kSlopes : kBias);
  if (call.activation.code == Activation::kPrelu && !hasSlopes) return Result::kBadArgument;
  QenN_Tensor zeros;
  zeros.layout = Layout::kVector;
  zeros.data = zeros_.get();
  const QenN_Tensor& weights = op.params[kWeights];
  const QenN_Tensor& bias = biased_ != 0 ? op.params[kBias] : zeros;
  const QenN_Tensor& slopes = hasSlopes ? op.params.back() : zeros;

  const DevicePitches from = devicePitches(call.source);
  const DevicePitches to = devicePitches(call.result);
  return OclArguments(step)
      .memory(call.source, call.result, weights, bias, slopes)
      .scalar(call.activation.limit)
      .words<16>({source.w, source.h, source.c, from.row, from.slice,  //
                  result.w, result.h, result.c, to.row, to.slice,      //
                  rowPitchOf(weights), slicePitchOf(weights), slicePitchOf(bias),
                  slicePitchOf(slopes), groups, toInt(call.activation.code)})
      .over(call.result);
}

}  // namespace zephyl::nn
