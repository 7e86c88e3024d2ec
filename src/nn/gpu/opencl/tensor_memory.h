// Which kind of device object a tensor gets, and what a tensor record says about its object.
//
// The creating functions give null on failure. What they return belongs to the caller, who keeps
// it in a tensor record until OclDestroyData.
#pragma once

#include <cstdint>
#include <optional>

#include "nn/core/tensor.h"
#include "nn/gpu/opencl/device_memory.h"

namespace zephyl::nn {

// Kernels read and write rows four elements at a time.
inline constexpr int32_t kOclQuad = 4;

// Images or buffers, as the runtime's mode has it. Layouts without a device form give null.
OclData* OclCreateDataByLayout(Layout layout, QenN_DataType type, OclExtents extents);
// The same as a view that begins `byteOffset` bytes into a buffer, which must outlive it.
OclData* OclCreateSubData(OclData* parent, int32_t byteOffset, Layout layout, QenN_DataType type,
                          OclExtents extents);
OclData* OclCreateBufferData(QenN_DataType type, OclExtents extents, OclExtents alignment);
// An alignment with a zero in it asks for that of the weight layouts.
OclData* OclCreateData2D(QenN_DataType type, OclExtents extents, OclExtents alignment);
OclData* OclCreateData3D(QenN_DataType type, OclExtents extents, OclExtents alignment);

// Both accept null.
cl_mem OclDataGetMem(OclData* data);
void OclDestroyData(OclData* data);

inline OclData* oclDataOf(const QenN_Tensor& tensor) { return tensor.dataAs<OclData>(); }

// Destroys the tensor's own object, if it has one, and stores `data` in its place.
void replaceOclData(QenN_Tensor& tensor, OclData* data);

// Bytes, and pitches in elements; 0 without a tensor, an object or a device form.
uint32_t OclTensorGetSize(const QenN_Tensor* tensor);
uint32_t OclTensorGetRowPitch(const QenN_Tensor* tensor);
uint32_t OclTensorGetSlicePitch(const QenN_Tensor* tensor);

constexpr bool isSemiPlanar(Layout layout) {
  return layout == Layout::kNv21 || layout == Layout::kNv12;
}

// The layouts whose params are stacks of planes, like activations.
constexpr bool isPlanarOnDevice(Layout layout) {
  return layout == Layout::kNchw || layout == Layout::kNhwc || isFiveDimensional(layout);
}

// The layouts that an activation may have on the device: others have no object of planes, and
// their pitches read as 0.
constexpr bool isPlanesOnDevice(Layout layout) {
  return isPlanarOnDevice(layout) || isSemiPlanar(layout);
}

// Camera frames of a form other than NV21 and NV12, lone planes among them: layouts of the engine
// that this device keeps no activation in.
constexpr bool isFrameOffDevice(Layout layout) {
  using enum Layout;
  switch (layout) {
    case kYv12:
    case kI420:
    case kYuv422Planar:
    case kYuyv:
    case kPlaneY:
    case kPlaneU:
    case kPlaneV:
    case kPlaneUv:
    case kPlaneVu:
    case kUyvy:
      return true;
    default:
      return false;
  }
}

// Width, height and number of planes of an activation. A semi-planar frame takes two planes.
OclExtents oclPlaneExtents(const QenN_Tensor& tensor);

// Whether the tensor has an object that holds it at its present dims.
bool fitsOclData(const QenN_Tensor& tensor);
// At most how many elements the tensor has at any dims that its object holds; 0 without one.
int64_t oclHeldElements(const QenN_Tensor& tensor);

// Whether a record that an OpEnv keeps in the image, such as an intermediate, has dims that make a
// tensor, worked out in 64 bits. Create asks it of each one, so that the OpEnvs' host arithmetic
// on those dims, up to their first prepare, cannot wrap.
bool oclRecordHolds(const QenN_Tensor& record);

// How a param lies in the param block, as rows, slices and their pitches.
struct OclParamGeometry {
  OclExtents extents;
  OclPitches pitches;

  OclBlock block(int32_t elementSize) const {
    return {elementSize, extents.d0, extents.d1, 1, extents.d2, 1};
  }
  // The elements from the param's first to its last, padding within included.
  int64_t storedElements() const {
    if (extents.d0 <= 0 || extents.d1 <= 0 || extents.d2 <= 0) return 0;
    return (extents.d2 - 1) * pitches.batch + (extents.d1 - 1) * pitches.row + extents.d0;
  }
};

// None where the param's dims or alignment words make no geometry.
std::optional<OclParamGeometry> oclParamGeometry(const QenN_Tensor& param);

// The pitches of a tensor's object for a transfer whose blocks are `depth` slices.
OclPitches oclTensorPitches(const QenN_Tensor& tensor, int32_t depth = 1);

}  // namespace zephyl::nn
