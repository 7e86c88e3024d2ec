#include "nn/gpu/opencl/transfer.h"

#include <algorithm>
#include <cstring>

#include "imgcore/numeric.h"
#include "nn/core/half.h"
#include "nn/gpu/opencl/runtime.h"
#include "nn/gpu/opencl/tensor_memory.h"

namespace zephyl::nn {
namespace {

bool covers(const OclPitches& pitches, const OclBlock& block) {
  return std::min({block.d0, block.d1, block.d2, block.d3, block.d4}) >= 0 &&
         pitches.row >= block.d0 && pitches.slice >= pitches.row * block.d1 &&
         pitches.batch >= pitches.slice * block.d2;
}

bool fits(const OclData& device, const OclPitches& pitches, const OclBlock& block) {
  return covers(pitches, block) && pitches.batch * block.count() * block.elementSize <=
                                       static_cast<int64_t>(device.getSize());
}

OclPitches pitchesInUse(const OclData& device, const OclPitches& given, const OclBlock& block) {
  if (OclIsBufferMode()) return given;
  const int64_t slice = device.getSlicePitch();
  return {device.getRowPitch(), slice, slice * block.d2};
}

bool goesStraight(const OclPitches& host, const OclPitches& device, const OclBlock& block) {
  return OclIsBufferMode() && host == device && covers(host, block);
}

// Calls `visit(hostOffset, deviceOffset)`, in elements, for each row in memory order.
template <typename Visit>
void forEachRowPair(const OclBlock& block, const OclPitches& host, const OclPitches& device,
                    Visit visit) {
  for (int64_t b = 0; b < block.count(); ++b) {
    for (int64_t s = 0; s < block.d2; ++s) {
      for (int64_t y = 0; y < block.d1; ++y) {
        visit(b * host.batch + s * host.slice + y * host.row,
              b * device.batch + s * device.slice + y * device.row);
      }
    }
  }
}

// Has `writeRow(hostOffset, deviceRow)` fill each row, and zeroes everything between the rows.
template <typename WriteRow>
bool writeRows(const OclBlock& block, const OclPitches& hostPitches, OclData& device,
               const OclPitches& pitches, WriteRow writeRow) {
  if (!covers(hostPitches, block) || !fits(device, pitches, block)) return false;
  OclMapping mapping(device);
  if (mapping.bytes() == nullptr) return false;

  const int64_t size = block.elementSize;
  int64_t written = 0;
  const auto zeroUpTo = [&](int64_t end) {
    std::memset(mapping.bytes() + written * size, 0, (end - written) * size);
  };
  forEachRowPair(block, hostPitches, pitches, [&](int64_t from, int64_t to) {
    zeroUpTo(to);
    writeRow(from, mapping.bytes() + to * size);
    written = to + block.d0;
  });
  zeroUpTo(pitches.batch * block.count());
  return mapping.close();
}

template <typename Quantised>
bool writeDequantised(const OclBlock& block, const OclQuantSource& source, OclData& device,
                      const OclPitches& pitches) {
  const auto* bytes = static_cast<const uint8_t*>(source.data);
  return writeRows(block, source.pitches, device, pitches, [&](int64_t from, uint8_t* row) {
    for (int64_t x = 0; x < block.d0; ++x) {
      const int64_t q = loadUnaligned<Quantised>(bytes + (from + x) * sizeof(Quantised));
      const auto steps = static_cast<int32_t>(q - source.zeroPoint);
      storeUnaligned(row + x * sizeof(uint16_t),
                     floatToHalf(static_cast<float>(steps) * source.scale));
    }
  });
}

// Calls `copy(hostByteOffset, deviceRow, bytes)` for each luma and chroma row.
template <typename Copy>
bool transferFrames(const OclBlock& block, const OclPitches& host, OclData& device,
                    const OclPitches& pitches, Copy copy) {
  const int64_t width = block.d0;
  const int64_t height = block.d1;
  const int64_t size = block.elementSize;
  const OclBlock planes = {block.elementSize, alignUp(block.d0, 2), block.d1, 2, 1, block.d4};
  if (host.row != width || host.slice != width * height ||
      !fits(device, {pitches.row, pitches.slice, 2 * pitches.slice}, planes)) {
    return false;
  }
  OclMapping mapping(device);
  if (mapping.bytes() == nullptr) return false;

  int64_t hostOffset = 0;
  for (int64_t plane = 0; plane < 2 * int64_t{block.d4}; ++plane) {
    const bool chroma = plane % 2 != 0;
    const int64_t rowBytes = (chroma ? planes.d0 : width) * size;
    for (int64_t y = 0; y < (chroma ? ceilDiv(height, 2) : height); ++y) {
      copy(hostOffset, mapping.bytes() + (plane * pitches.slice + y * pitches.row) * size,
           rowBytes);
      hostOffset += rowBytes;
    }
  }
  return mapping.close();
}

}  // namespace

bool OclWriteData(const OclBlock& block, const void* host, const OclPitches& hostPitches,
                  OclData* device, const OclPitches& devicePitches) {
  if (host == nullptr || device == nullptr) return false;
  if (goesStraight(hostPitches, devicePitches, block)) {
    return device->write(host, block, hostPitches);
  }
  const int64_t size = block.elementSize;
  return writeRows(block, hostPitches, *device, pitchesInUse(*device, devicePitches, block),
                   [&](int64_t from, uint8_t* row) {
                     std::memcpy(row, static_cast<const uint8_t*>(host) + from * size,
                                 block.d0 * size);
                   });
}

bool OclReadData(const OclBlock& block, OclData* device, const OclPitches& devicePitches,
                 void* host, const OclPitches& hostPitches) {
  if (host == nullptr || device == nullptr) return false;
  if (goesStraight(hostPitches, devicePitches, block))
    return device->read(host, block, hostPitches);

  const OclPitches pitches = pitchesInUse(*device, devicePitches, block);
  if (!covers(hostPitches, block) || !fits(*device, pitches, block)) return false;
  OclMapping mapping(*device);
  if (mapping.bytes() == nullptr) return false;
  const int64_t size = block.elementSize;
  forEachRowPair(block, hostPitches, pitches, [&](int64_t to, int64_t from) {
    std::memcpy(static_cast<uint8_t*>(host) + to * size, mapping.bytes() + from * size,
                block.d0 * size);
  });
  return mapping.close();
}

int OclWriteQuantAsHalf(OclBlock block, const OclQuantSource& source, OclData* device,
                        QenN_DataType deviceType, const OclPitches& devicePitches) {
  if (source.data == nullptr || device == nullptr || deviceType != QenN_DataType::kFloat16) {
    return -1;
  }
  block.elementSize = elementSize(deviceType);
  switch (source.type) {
    case QenN_DataType::kUint8:
      return writeDequantised<uint8_t>(block, source, *device, devicePitches) ? 0 : -1;
    case QenN_DataType::kInt32:
      return writeDequantised<int32_t>(block, source, *device, devicePitches) ? 0 : -1;
    default:
      return -1;
  }
}

bool OclWriteYuv420sp(const OclBlock& block, const void* host, const OclPitches& hostPitches,
                      OclData* device, const OclPitches& devicePitches) {
  return host != nullptr && device != nullptr &&
         transferFrames(block, hostPitches, *device, devicePitches,
                        [&](int64_t offset, uint8_t* row, size_t bytes) {
                          std::memcpy(row, static_cast<const uint8_t*>(host) + offset, bytes);
                        });
}

bool OclReadYuv420sp(const OclBlock& block, OclData* device, const OclPitches& devicePitches,
                     void* host, const OclPitches& hostPitches) {
  return host != nullptr && device != nullptr &&
         transferFrames(block, hostPitches, *device, devicePitches,
                        [&](int64_t offset, const uint8_t* row, size_t bytes) {
                          std::memcpy(static_cast<uint8_t*>(host) + offset, row, bytes);
                        });
}

Result OclUploadQuantParams(QenN_Net& net, const TensorList& params) {
  constexpr QenN_DataType kHalf = QenN_DataType::kFloat16;
  for (QenN_Tensor& param : params) {
    if (param.dataType != QenN_DataType::kUint8 && param.dataType != QenN_DataType::kInt32)
      continue;
    const std::optional<OclParamGeometry> geometry = oclParamGeometry(param);
    if (!geometry) return Result::kBadArgument;
    const OclParamGeometry& stored = *geometry;
    replaceOclData(param, OclCreateDataByLayout(param.layout, kHalf, stored.extents));
    const OclQuantSource source = {net.at(param.paramOffset()), param.dataType, stored.pitches,
                                   param.zeroPoint, param.scale};
    if (OclWriteQuantAsHalf(stored.block(elementSize(kHalf)), source, oclDataOf(param), kHalf,
                            oclTensorPitches(param)) != 0) {
      return Result::kNoMemory;
    }
  }
  return Result::kOk;
}

}  // namespace zephyl::nn
