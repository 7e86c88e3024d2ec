#include "nn/gpu/opencl/device_memory.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "imgcore/numeric.h"
#include "nn/gpu/opencl/runtime.h"

namespace zephyl::nn {
namespace {

// Host-visible memory, so that a map copies nothing.
constexpr cl_mem_flags kOwnMemory = CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR;
constexpr cl_map_flags kReadAndWrite = CL_MAP_READ | CL_MAP_WRITE;
constexpr size_t kPixelElements = 4;

OclRuntime& runtime() { return OclRuntime::instance(); }

bool onQualcomm() { return runtime().vendor() == OclVendor::kQualcomm; }

cl_mem createSubBuffer(cl_mem parent, int32_t byteOffset, size_t bytes) {
  const cl_buffer_region region = {static_cast<size_t>(byteOffset), bytes};
  return ocl::clCreateSubBuffer(parent, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &region,
                                nullptr);
}

// A handle that the driver refuses to take back stays where it is.
bool releaseHandle(cl_mem& handle) {
  if (handle != nullptr && ocl::clReleaseMemObject(handle) != CL_SUCCESS) return false;
  handle = nullptr;
  return true;
}

size_t straightBytes(const OclBlock& block, const OclPitches& pitches) {
  return static_cast<size_t>(block.elementSize * pitches.batch * block.count());
}

}  // namespace

bool OclData::setGeometry(QenN_DataType type, OclExtents extents, OclExtents alignment) {
  const auto rounded = [](int64_t extent, int64_t step) {
    const int64_t result = (extent + step - 1) & -step;
    return result <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(result) : 0;
  };
  extents = {rounded(extents.d0, alignment.d0), rounded(extents.d1, alignment.d1),
             rounded(extents.d2, alignment.d2)};
  if (std::min({extents.d0, extents.d1, extents.d2}) < 1 || elementSize(type) == 0) return false;
  // Kernels count the elements of a slice in an int.
  if (int64_t{extents.d0} * extents.d1 > std::numeric_limits<int32_t>::max()) return false;
  extents_ = extents;
  elementSize_ = elementSize(type);
  rowPitch_ = extents.d0;
  slicePitch_ = rowPitch_ * extents.d1;
  return true;
}

void* OclData::map() {
  if (mapped_ == nullptr && getMem() != nullptr) mapped_ = mapMemory();
  return mapped_;
}

bool OclData::unmap() {
  if (mapped_ != nullptr && !unmapMemory(mapped_)) return false;
  mapped_ = nullptr;
  return true;
}

bool OclData::clear() {
  OclMapping mapping(*this);
  if (mapping.bytes() == nullptr) return false;
  std::memset(mapping.bytes(), 0, getSize());
  return mapping.close();
}

bool OclData::release() {
  unmap();
  if (!releaseMemory()) return false;
  mapped_ = nullptr;
  return true;
}

bool OclData::unmapMemory(void* address) {
  return ocl::clEnqueueUnmapMemObject(runtime().queue(), memory_, address, 0, nullptr, nullptr) ==
         CL_SUCCESS;
}

bool OclData::releaseMemory() { return releaseHandle(memory_); }

bool OclDataBuffer::create(QenN_DataType type, OclExtents extents, OclExtents alignment) {
  if (memory_ == nullptr && setGeometry(type, extents, alignment)) {
    memory_ = ocl::clCreateBuffer(runtime().context(), kOwnMemory, getSize(), nullptr, nullptr);
  }
  return memory_ != nullptr;
}

bool OclDataBuffer::createFrom(QenN_DataType type, OclExtents extents, OclExtents alignment,
                               int32_t byteOffset, cl_mem parent) {
  if (memory_ == nullptr && setGeometry(type, extents, alignment)) {
    memory_ = createSubBuffer(parent, byteOffset, getSize());
  }
  return memory_ != nullptr;
}

bool OclDataBuffer::write(const void* host, const OclBlock& block, const OclPitches& pitches) {
  const size_t bytes = straightBytes(block, pitches);
  if (memory_ == nullptr || bytes > getSize()) return false;
  return bytes == 0 || ocl::clEnqueueWriteBuffer(runtime().queue(), memory_, CL_TRUE, 0, bytes,
                                                 host, 0, nullptr, nullptr) == CL_SUCCESS;
}

bool OclDataBuffer::read(void* host, const OclBlock& block, const OclPitches& pitches) {
  const size_t bytes = straightBytes(block, pitches);
  if (memory_ == nullptr || bytes > getSize()) return false;
  return bytes == 0 || ocl::clEnqueueReadBuffer(runtime().queue(), memory_, CL_TRUE, 0, bytes, host,
                                                0, nullptr, nullptr) == CL_SUCCESS;
}

void* OclDataBuffer::mapMemory() {
  return ocl::clEnqueueMapBuffer(runtime().queue(), memory_, CL_TRUE, kReadAndWrite, 0, getSize(),
                                 0, nullptr, nullptr, nullptr);
}

bool OclDataImage::create(QenN_DataType type, OclExtents extents, OclExtents alignment) {
  if (memory_ != nullptr) return true;
  if (!setGeometry(type, extents, alignment)) return false;
  const cl_image_format format = {CL_RGBA, channelType(type)};
  const cl_image_desc image = descriptor();
  memory_ = ocl::clCreateImage(runtime().context(), kOwnMemory, &format, &image, nullptr, nullptr);
  if (memory_ == nullptr) return false;
  // Other drivers tell their pitches only through a map.
  return onQualcomm() ? queryPitches(format) : map() != nullptr && unmap();
}

bool OclDataImage::queryPitches(const cl_image_format& format) {
  const cl_image_desc image = descriptor();
  const auto query = [&](cl_uint what, size_t& pitch) {
    return ocl::clGetDeviceImageInfoQCOM(runtime().device(), image.image_width, image.image_height,
                                         &format, what, sizeof(pitch), &pitch,
                                         nullptr) == CL_SUCCESS;
  };
  size_t row = 0;
  size_t slice = 0;
  if (!query(CL_IMAGE_ROW_PITCH, row)) return false;
  if (image.image_array_size > 0 && !query(CL_IMAGE_SLICE_PITCH, slice)) return false;
  setPitches(row, slice);
  return true;
}

void* OclDataImage::mapMemory() {
  const cl_image_desc image = descriptor();
  const size_t origin[] = {0, 0, 0};
  const size_t region[] = {image.image_width, image.image_height,
                           std::max<size_t>(image.image_array_size, 1)};
  size_t row = 0;
  size_t slice = 0;
  void* address = ocl::clEnqueueMapImage(runtime().queue(), memory_, CL_TRUE, kReadAndWrite, origin,
                                         region, &row, &slice, 0, nullptr, nullptr, nullptr);
  if (address != nullptr) setPitches(row, slice);
  return address;
}

bool OclDataImage::releaseMemory() { return releaseHandle(memory_) && releaseHandle(bufferView_); }

template <typename Copy>
bool OclDataImage::transfer(const OclBlock& block, Copy copy) {
  OclMapping mapping(*this);
  const int64_t slices = slicesIn(block);
  if (mapping.bytes() == nullptr || slices < 0 || slices > extents_.d2) return false;
  copy(mapping.bytes(), slicePitch_ * slices * elementSize_);
  return mapping.close();
}

bool OclDataImage::write(const void* host, const OclBlock& block, const OclPitches&) {
  return transfer(block, [=](void* image, size_t bytes) { std::memcpy(image, host, bytes); });
}

bool OclDataImage::read(void* host, const OclBlock& block, const OclPitches&) {
  return transfer(block, [=](const void* image, size_t bytes) { std::memcpy(host, image, bytes); });
}

cl_mem OclDataImage::getBufferMem() {
  if (bufferView_ == nullptr && memory_ != nullptr && onQualcomm()) {
    bufferView_ = ocl::clCreateBufferFromImageQCOM(memory_, CL_MEM_READ_WRITE, nullptr);
  }
  return bufferView_;
}

bool OclDataImage2D::createFrom(QenN_DataType type, OclExtents extents, OclExtents alignment,
                                int32_t byteOffset, cl_mem parent) {
  if (memory_ != nullptr || !onQualcomm()) return create(type, extents, alignment);
  const cl_image_format format = {CL_RGBA, channelType(type)};
  if (!setGeometry(type, extents, alignment) || !queryPitches(format)) return false;

  cl_image_desc image = descriptor();
  image.image_row_pitch = slicePitch_ * elementSize_;
  image.buffer = createSubBuffer(parent, byteOffset, getSize());
  if (image.buffer == nullptr) return false;
  memory_ =
      ocl::clCreateImage(runtime().context(), CL_MEM_READ_WRITE, &format, &image, nullptr, nullptr);
  ocl::clReleaseMemObject(image.buffer);  // the image keeps the memory alive
  return memory_ != nullptr;
}

cl_channel_type OclDataImage2D::channelType(QenN_DataType type) const {
  switch (type) {
    case QenN_DataType::kFloat16:
      return CL_HALF_FLOAT;
    case QenN_DataType::kUint8:
      return CL_UNSIGNED_INT8;
    case QenN_DataType::kInt32:
      return CL_SIGNED_INT32;
    default:
      return CL_FLOAT;
  }
}

cl_image_desc OclDataImage2D::descriptor() const {
  cl_image_desc image = {};
  image.image_type = CL_MEM_OBJECT_IMAGE2D;
  image.image_width = ceilDiv(static_cast<size_t>(extents_.d0) * extents_.d1, kPixelElements);
  image.image_height = extents_.d2;
  return image;
}

void OclDataImage2D::setPitches(size_t imageRow, size_t) { slicePitch_ = imageRow / elementSize_; }

bool OclDataImage3D::createFrom(QenN_DataType type, OclExtents extents, OclExtents alignment,
                                int32_t, cl_mem) {
  return create(type, extents, alignment);
}

cl_channel_type OclDataImage3D::channelType(QenN_DataType type) const {
  switch (type) {
    case QenN_DataType::kFloat16:
    case QenN_DataType::kUint16:
    case QenN_DataType::kOpaque16:
      return CL_HALF_FLOAT;
    case QenN_DataType::kUint8:
      return CL_UNSIGNED_INT8;
    default:
      return CL_FLOAT;
  }
}

cl_image_desc OclDataImage3D::descriptor() const {
  cl_image_desc image = {};
  image.image_type = CL_MEM_OBJECT_IMAGE2D_ARRAY;
  image.image_width = ceilDiv(static_cast<size_t>(extents_.d0), kPixelElements);
  image.image_height = extents_.d1;
  image.image_array_size = extents_.d2;
  return image;
}

void OclDataImage3D::setPitches(size_t imageRow, size_t imageSlice) {
  rowPitch_ = imageRow / elementSize_;
  slicePitch_ = imageSlice / elementSize_;
}

bool OclDataSVM::create(QenN_DataType type, OclExtents extents, OclExtents alignment) {
  if (address_ == nullptr && setGeometry(type, extents, alignment)) {
    address_ = ocl::clSVMAlloc(runtime().context(), CL_MEM_READ_WRITE, getSize(), 0);
  }
  return address_ != nullptr;
}

void* OclDataSVM::mapMemory() {
  const cl_int status = ocl::clEnqueueSVMMap(runtime().queue(), CL_TRUE, kReadAndWrite, address_,
                                             getSize(), 0, nullptr, nullptr);
  return status == CL_SUCCESS ? address_ : nullptr;
}

bool OclDataSVM::unmapMemory(void* address) {
  return ocl::clEnqueueSVMUnmap(runtime().queue(), address, 0, nullptr, nullptr) == CL_SUCCESS;
}

bool OclDataSVM::releaseMemory() {
  if (address_ == nullptr) return true;
  OclFinish();  // unlike a buffer, this memory is not kept for the commands that still use it
  ocl::clSVMFree(runtime().context(), address_);
  address_ = nullptr;
  return true;
}

}  // namespace zephyl::nn
