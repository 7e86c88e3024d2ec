// The device memory of a tensor: a buffer, an RGBA image, an RGBA image array or shared virtual
// memory behind one interface. Pitches count elements, sizes bytes.
//
// An object has no lock; it must not be mapped or released from two threads at once, and must go
// before the runtime's last release.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/core/tensor.h"
#include "nn/gpu/opencl/entry_points.h"

namespace zephyl::nn {

// Elements in a row, rows in a slice, slices; or the power of two that each is rounded up to.
struct OclExtents {
  int32_t d0 = 1, d1 = 1, d2 = 1;
};

// What a transfer moves: d3 x d4 blocks of d2 slices of d1 rows of d0 elements.
struct OclBlock {
  int32_t elementSize = 1;
  int32_t d0 = 1, d1 = 1, d2 = 1, d3 = 1, d4 = 1;

  int64_t count() const { return int64_t{d3} * d4; }
};

// From one row, slice and block to the next.
struct OclPitches {
  int64_t row = 0, slice = 0, batch = 0;

  bool operator==(const OclPitches&) const = default;
};

class OclData {
 public:
  OclData() = default;
  OclData(const OclData&) = delete;
  OclData& operator=(const OclData&) = delete;
  virtual ~OclData() = default;

  // Gives the object its memory; true at once when it has some.
  virtual bool create(QenN_DataType type, OclExtents extents, OclExtents alignment) = 0;
  // The same as a view into the buffer `parent`, where the kind of object and the device allow it.
  virtual bool createFrom(QenN_DataType type, OclExtents extents, OclExtents alignment,
                          int32_t byteOffset, cl_mem parent) = 0;

  // Blocks until the whole object can be read and written on the host. Null on failure.
  void* map();
  bool unmap();
  bool clear();
  bool release();

  // Copy one contiguous run between the host and the start of the object. False, with nothing
  // copied, when the run is larger than the object.
  virtual bool write(const void* host, const OclBlock& block, const OclPitches& pitches) = 0;
  virtual bool read(void* host, const OclBlock& block, const OclPitches& pitches) = 0;

  // The handle for a kernel argument, and a buffer over the same memory if there can be one.
  virtual cl_mem getMem() const { return memory_; }
  virtual cl_mem getBufferMem() { return getMem(); }

  size_t getSize() const { return slicePitch_ * extents_.d2 * elementSize_; }
  uint32_t getRowPitch() const { return static_cast<uint32_t>(rowPitch_); }
  uint32_t getSlicePitch() const { return static_cast<uint32_t>(slicePitch_); }
  // As rounded up to the alignment.
  OclExtents extents() const { return extents_; }

 protected:
  // Stores the rounded extents with the pitches of dense storage. False when one is not positive.
  bool setGeometry(QenN_DataType type, OclExtents extents, OclExtents alignment);

  virtual void* mapMemory() = 0;
  virtual bool unmapMemory(void* address);
  virtual bool releaseMemory();

  cl_mem memory_ = nullptr;
  OclExtents extents_ = {0, 0, 0};
  size_t elementSize_ = sizeof(float);
  size_t rowPitch_ = 0;
  size_t slicePitch_ = 0;

 private:
  void* mapped_ = nullptr;
};

class OclDataBuffer final : public OclData {
 public:
  ~OclDataBuffer() override { release(); }

  bool create(QenN_DataType type, OclExtents extents, OclExtents alignment) override;
  bool createFrom(QenN_DataType type, OclExtents extents, OclExtents alignment, int32_t byteOffset,
                  cl_mem parent) override;
  bool write(const void* host, const OclBlock& block, const OclPitches& pitches) override;
  bool read(void* host, const OclBlock& block, const OclPitches& pitches) override;

 private:
  void* mapMemory() override;
};

// What the two kinds of image share. Four elements make one pixel.
class OclDataImage : public OclData {
 public:
  bool create(QenN_DataType type, OclExtents extents, OclExtents alignment) override;
  bool write(const void* host, const OclBlock& block, const OclPitches& pitches) override;
  bool read(void* host, const OclBlock& block, const OclPitches& pitches) override;
  // Only Qualcomm's driver offers such a view.
  cl_mem getBufferMem() override;

 protected:
  virtual cl_channel_type channelType(QenN_DataType type) const = 0;
  virtual cl_image_desc descriptor() const = 0;
  // Takes over the driver's pitches, which are in bytes.
  virtual void setPitches(size_t imageRow, size_t imageSlice) = 0;
  virtual int64_t slicesIn(const OclBlock& block) const = 0;

  // Asks Qualcomm's driver for the pitches, which needs neither an image nor a map.
  bool queryPitches(const cl_image_format& format);

 private:
  void* mapMemory() override;
  bool releaseMemory() override;
  // Calls `copy(address, bytes)` on the mapped start of the image.
  template <typename Copy>
  bool transfer(const OclBlock& block, Copy copy);

  cl_mem bufferView_ = nullptr;
};

// Each slice is one row of the image.
class OclDataImage2D final : public OclDataImage {
 public:
  ~OclDataImage2D() override { release(); }

  bool createFrom(QenN_DataType type, OclExtents extents, OclExtents alignment, int32_t byteOffset,
                  cl_mem parent) override;

 private:
  cl_channel_type channelType(QenN_DataType type) const override;
  cl_image_desc descriptor() const override;
  void setPitches(size_t imageRow, size_t imageSlice) override;
  int64_t slicesIn(const OclBlock& block) const override { return block.count(); }
};

// Each slice is one layer of an image array.
class OclDataImage3D final : public OclDataImage {
 public:
  ~OclDataImage3D() override { release(); }

  // An array cannot lie in a buffer: this is create().
  bool createFrom(QenN_DataType type, OclExtents extents, OclExtents alignment, int32_t byteOffset,
                  cl_mem parent) override;

 private:
  cl_channel_type channelType(QenN_DataType type) const override;
  cl_image_desc descriptor() const override;
  void setPitches(size_t imageRow, size_t imageSlice) override;
  int64_t slicesIn(const OclBlock& block) const override { return block.d2 * block.count(); }
};

// Reached only by mapping: it has no views and no straight transfers.
class OclDataSVM final : public OclData {
 public:
  ~OclDataSVM() override { release(); }

  bool create(QenN_DataType type, OclExtents extents, OclExtents alignment) override;
  bool createFrom(QenN_DataType, OclExtents, OclExtents, int32_t, cl_mem) override { return false; }
  bool write(const void*, const OclBlock&, const OclPitches&) override { return false; }
  bool read(void*, const OclBlock&, const OclPitches&) override { return false; }
  cl_mem getMem() const override { return static_cast<cl_mem>(address_); }

 private:
  void* mapMemory() override;
  bool unmapMemory(void* address) override;
  bool releaseMemory() override;

  void* address_ = nullptr;
};

// Keeps an object mapped for a scope.
class OclMapping {
 public:
  explicit OclMapping(OclData& data) : data_(data), bytes_(static_cast<uint8_t*>(data.map())) {}
  OclMapping(const OclMapping&) = delete;
  OclMapping& operator=(const OclMapping&) = delete;
  ~OclMapping() { data_.unmap(); }

  // Null when the map failed.
  uint8_t* bytes() const { return bytes_; }
  // Unmaps now, to learn whether that worked.
  [[nodiscard]] bool close() { return data_.unmap(); }

 private:
  OclData& data_;
  uint8_t* bytes_;
};

}  // namespace zephyl::nn
