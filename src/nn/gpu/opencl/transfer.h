// Moves pitched blocks between the host and device objects. Every call blocks until it is done.
//
// A transfer fails, having moved nothing, when a pitch does not cover its extent, the block does
// not fit the object or the object cannot be mapped. In image mode the plain transfers take the
// device pitches from the object itself.
#pragma once

#include <cstdint>

#include "nn/core/layer.h"
#include "nn/core/result.h"
#include "nn/gpu/opencl/device_memory.h"

namespace zephyl::nn {

// The padding on the device becomes zero, and the host's is not read. The exception is buffer mode
// with equal pitches, where one straight transfer takes the padding along.
[[nodiscard]] bool OclWriteData(const OclBlock& block, const void* host,
                                const OclPitches& hostPitches, OclData* device,
                                const OclPitches& devicePitches);

// The host's padding stays untouched, with the same exception.
[[nodiscard]] bool OclReadData(const OclBlock& block, OclData* device,
                               const OclPitches& devicePitches, void* host,
                               const OclPitches& hostPitches);

// Quantised values in host memory: real = scale * (q - zeroPoint).
struct OclQuantSource {
  const void* data = nullptr;
  QenN_DataType type = QenN_DataType::kUint8;  // or kInt32
  OclPitches pitches;
  int32_t zeroPoint = 0;
  float scale = 1.0F;
};

// Uploads the real values in half precision, which `deviceType` must name. 0, or -1.
int OclWriteQuantAsHalf(OclBlock block, const OclQuantSource& source, OclData* device,
                        QenN_DataType deviceType, const OclPitches& devicePitches);

// d4 semi-planar 4:2:0 frames of d0 x d1, packed on the host: the row pitch must be the width and
// the slice pitch the luma size. On the device luma and chroma each take one slice.
[[nodiscard]] bool OclWriteYuv420sp(const OclBlock& block, const void* host,
                                    const OclPitches& hostPitches, OclData* device,
                                    const OclPitches& devicePitches);
[[nodiscard]] bool OclReadYuv420sp(const OclBlock& block, OclData* device,
                                   const OclPitches& devicePitches, void* host,
                                   const OclPitches& hostPitches);

// Gives each 8-bit and 32-bit integer param a new device object that holds its real values in half
// precision. The records keep their data type.
Result OclUploadQuantParams(QenN_Net& net, const TensorList& params);

}  // namespace zephyl::nn
