#include "nn/gpu/opencl/tensor_memory.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "nn/core/tensor_view.h"
#include "nn/core/window.h"
#include "nn/gpu/opencl/runtime.h"

namespace zephyl::nn {
namespace {

enum class DeviceForm { kNone, kPlanes, kMatrix, kVector };

constexpr DeviceForm deviceForm(Layout layout) {
  if (isPlanesOnDevice(layout)) return DeviceForm::kPlanes;
  switch (layout) {
    case Layout::kWeights:
    case Layout::kMatrix:
    case Layout::kDeconvWeights:
    case Layout::kWeights3d:
      return DeviceForm::kMatrix;
    case Layout::kVector:
      return DeviceForm::kVector;
    default:
      return DeviceForm::kNone;
  }
}

std::unique_ptr<OclData> makeObject(DeviceForm form) {
  if (form == DeviceForm::kNone) return nullptr;
  if (form == DeviceForm::kVector || OclIsBufferMode()) return std::make_unique<OclDataBuffer>();
  if (form == DeviceForm::kMatrix) return std::make_unique<OclDataImage2D>();
  return std::make_unique<OclDataImage3D>();
}

OclExtents defaultAlignment(DeviceForm form, OclExtents extents) {
  if (form == DeviceForm::kPlanes) return {kOclQuad, kOclQuad, kOclQuad};
  const bool rowsOfPixels = form == DeviceForm::kMatrix && !OclIsBufferMode() && extents.d0 != 1;
  return {rowsOfPixels ? kOclQuad : 1, 1, kOclQuad};
}

OclData* createObject(DeviceForm form, QenN_DataType type, OclExtents extents,
                      OclExtents alignment) {
  std::unique_ptr<OclData> data = makeObject(form);
  return data && data->create(type, extents, alignment) ? data.release() : nullptr;
}

bool hasObject(const QenN_Tensor* tensor) {
  return tensor != nullptr && oclDataOf(*tensor) != nullptr &&
         deviceForm(tensor->layout) != DeviceForm::kNone;
}

// A buffer is shared by tensors of many shapes, so each brings its own pitches.
bool hasOwnPitches(const QenN_Tensor& tensor) {
  return deviceForm(tensor.layout) == DeviceForm::kPlanes && OclIsBufferMode();
}

}  // namespace

OclData* OclCreateDataByLayout(Layout layout, QenN_DataType type, OclExtents extents) {
  const DeviceForm form = deviceForm(layout);
  return createObject(form, type, extents, defaultAlignment(form, extents));
}

OclData* OclCreateSubData(OclData* parent, int32_t byteOffset, Layout layout, QenN_DataType type,
                          OclExtents extents) {
  const DeviceForm form = isSemiPlanar(layout) ? DeviceForm::kNone : deviceForm(layout);
  OclExtents alignment = defaultAlignment(form, extents);
  if (form == DeviceForm::kPlanes) alignment.d2 = 1;
  std::unique_ptr<OclData> view = makeObject(form);
  return view && view->createFrom(type, extents, alignment, byteOffset, OclDataGetMem(parent))
             ? view.release()
             : nullptr;
}

OclData* OclCreateBufferData(QenN_DataType type, OclExtents extents, OclExtents alignment) {
  return createObject(DeviceForm::kVector, type, extents, alignment);
}

OclData* OclCreateData2D(QenN_DataType type, OclExtents extents, OclExtents alignment) {
  if (alignment.d0 == 0 || alignment.d1 == 0 || alignment.d2 == 0) {
    alignment = defaultAlignment(DeviceForm::kMatrix, extents);
  }
  return createObject(DeviceForm::kMatrix, type, extents, alignment);
}

OclData* OclCreateData3D(QenN_DataType type, OclExtents extents, OclExtents alignment) {
  return createObject(DeviceForm::kPlanes, type, extents, alignment);
}

cl_mem OclDataGetMem(OclData* data) { return data != nullptr ? data->getMem() : nullptr; }

void OclDestroyData(OclData* data) { delete data; }

void replaceOclData(QenN_Tensor& tensor, OclData* data) {
  OclDestroyData(oclDataOf(tensor));
  tensor.data = data;
}

uint32_t OclTensorGetSize(const QenN_Tensor* tensor) {
  if (tensor == nullptr || oclDataOf(*tensor) == nullptr) return 0;
  return static_cast<uint32_t>(oclDataOf(*tensor)->getSize());
}

uint32_t OclTensorGetRowPitch(const QenN_Tensor* tensor) {
  if (!hasObject(tensor)) return 0;
  return hasOwnPitches(*tensor) ? devicePitches(*tensor).row : oclDataOf(*tensor)->getRowPitch();
}

uint32_t OclTensorGetSlicePitch(const QenN_Tensor* tensor) {
  if (!hasObject(tensor)) return 0;
  return hasOwnPitches(*tensor) ? devicePitches(*tensor).slice
                                : oclDataOf(*tensor)->getSlicePitch();
}

OclExtents oclPlaneExtents(const QenN_Tensor& tensor) {
  const Dims& dims = tensor.dims;
  // Stored dims may be anything: planes past an int32 are held at the largest, which no object
  // holds, and a negative count at -1, which no kernel runs over.
  const int64_t planes = saturatingProduct(dims.c, dims.d);
  const int64_t frames = isSemiPlanar(tensor.layout) ? std::max<int64_t>(planes, 2) : planes;
  const int64_t all = saturatingProduct(frames, dims.n);
  return {dims.w, dims.h, static_cast<int32_t>(std::clamp<int64_t>(all, -1, kLargestExtent))};
}

bool fitsOclData(const QenN_Tensor& tensor) {
  const OclData* data = oclDataOf(tensor);
  if (data == nullptr) return false;
  if (deviceForm(tensor.layout) != DeviceForm::kPlanes) return true;  // params never change size

  // A kernel launched over a batch of 0 still runs one batch (the work size counts at least one),
  // so the object must hold one batch at the tensor's pitches however empty the tensor is.
  OclExtents needed = oclPlaneExtents(tensor);
  if (tensor.dims.n == 0) {
    QenN_Tensor launched = tensor;
    launched.dims.n = 1;
    needed = oclPlaneExtents(launched);
  }
  if (!hasOwnPitches(tensor)) {
    const OclExtents held = data->extents();
    return needed.d0 <= held.d0 && needed.d1 <= held.d1 && needed.d2 <= held.d2;
  }
  const DevicePitches pitches = devicePitches(tensor);
  const int64_t bytes =
      saturatingProduct(saturatingProduct(pitches.slice, needed.d2), elementSize(tensor.dataType));
  return saturatingAlignUp(std::max(needed.d0, 0), kOclQuad) <= pitches.row &&
         needed.d1 <= tensor.alignment[1] && bytes <= static_cast<int64_t>(data->getSize());
}

int64_t oclHeldElements(const QenN_Tensor& tensor) {
  const OclData* data = oclDataOf(tensor);
  if (data == nullptr) return 0;
  if (hasOwnPitches(tensor)) {
    return static_cast<int64_t>(data->getSize()) / std::max(elementSize(tensor.dataType), 1);
  }
  const OclExtents held = data->extents();
  return int64_t{held.d0} * held.d1 * held.d2;
}

bool oclRecordHolds(const QenN_Tensor& record) {
  const Dims& dims = record.dims;
  return holdsDims(dims.n, dims.c, dims.h, dims.w, dims.d);
}

std::optional<OclParamGeometry> oclParamGeometry(const QenN_Tensor& param) {
  const Dims& dims = param.dims;
  // The dims come from the stored image: their products must fit before any extent is made of
  // them, also for a param of no batch (but none below 0), and two planes of a semi-planar frame
  // must fit too.
  const int64_t batches = dims.n == 0 ? 1 : dims.n;
  if (!holdsDims(batches, dims.c, dims.h, dims.w, dims.d) ||
      saturatingProduct(2 * int64_t{dims.c} * dims.d, batches) > kLargestExtent) {
    return std::nullopt;
  }
  if (isPlanarOnDevice(param.layout)) {
    const DevicePitches pitches = devicePitches(param);
    return OclParamGeometry{oclPlaneExtents(param), {pitches.row, pitches.slice, pitches.slice}};
  }
  if (param.alignment[0] < 1 || param.alignment[1] < 1) return std::nullopt;
  const int32_t taps = dims.h * dims.w * dims.d;
  const int64_t row = alignUp<int64_t>(taps, param.alignment[0]);
  const int64_t slice = alignUp<int64_t>(row * dims.c, param.alignment[1]);
  return OclParamGeometry{{taps, dims.c, dims.n}, {row, slice, slice}};
}

OclPitches oclTensorPitches(const QenN_Tensor& tensor, int32_t depth) {
  const int64_t slice = OclTensorGetSlicePitch(&tensor);
  return {OclTensorGetRowPitch(&tensor), slice, slice * depth};
}

}  // namespace zephyl::nn
