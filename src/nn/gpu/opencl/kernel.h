// One kernel of an operator: created by name at init, given arguments and extents at prepare,
// enqueued at every forward. A slot belongs to one thread at a time, and its kernel must be
// destroyed before the runtime's last release.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "nn/core/tensor.h"
#include "nn/gpu/opencl/entry_points.h"
#include "nn/gpu/opencl/program_table.h"

namespace zephyl::nn {

// The elements that a launch covers, usually the dims of its output.
struct OclWorkSize {
  int32_t width = 1, height = 1, depth = 1, channels = 1, batch = 1;
};

using OclRange = std::array<size_t, 3>;

class OclKernel {
 public:
  // Half kernels read and write half-precision tensors.
  explicit OclKernel(bool half) : half_(half) {}
  OclKernel(const OclKernel&) = delete;
  OclKernel& operator=(const OclKernel&) = delete;
  ~OclKernel() { releaseKernel(); }

  // A variant that the program lacks means variant 0. True at once when already built.
  bool build(std::string_view baseName, int32_t variant);
  void releaseKernel();

  bool setArg(uint32_t index, size_t size, const void* value);
  bool setArgSvm(uint32_t index, const void* pointer);

  // Divides the extents by the variant's tile; depth, channels and batch share the third dimension.
  void setGlobal(const OclWorkSize& extents);
  // Three non-zero sizes are taken, capped by the global size. Otherwise the driver chooses, except
  // on Qualcomm's newer GPUs while the kernel is not tuned.
  void setLocal(const OclRange& wanted, bool tuned);
  const std::optional<OclRange>& global() const { return global_; }
  const std::optional<OclRange>& local() const { return local_; }

  // The smaller of the device's and the kernel's limits; 0 when a query fails.
  size_t maxWorkGroupSize();

  // Does nothing, successfully, before setGlobal(). A local size that does not divide the global
  // one is left to the driver.
  bool enqueue();
  // Runs the kernel to its end and gives its time on the device.
  bool enqueueTimed(uint64_t& microseconds);

  // Times the driver's choice and every local size of powers of two, and gives the fastest; zeros
  // stand for the driver's. The only candidate is number 0, the variant that was built.
  bool tuneCandidate(int candidate, const OclWorkSize& extents, OclRange& bestLocal,
                     uint64_t& bestMicroseconds);

 private:
  bool launch(cl_command_queue queue, const std::optional<OclRange>& local, cl_event* event);
  bool timeLaunch(const std::optional<OclRange>& local, uint64_t& microseconds);

  bool half_;
  cl_kernel kernel_ = nullptr;
  const OclKernelAttr* tile_ = nullptr;  // in the runtime's program cache
  std::optional<OclRange> global_;
  std::optional<OclRange> local_;
  size_t maxWorkGroupSize_ = 1;
  cl_command_queue timingQueue_ = nullptr;  // the runtime's own queue does not profile
};

// A kernel's place in a stored OpEnv.
struct OclKernelSlot {
  Unaligned<OclKernel*> kernel;
  // The extents of the first launch, which tuning repeats.
  int32_t firstWidth, firstHeight, firstChannels;
  std::array<uint32_t, 3> localSize;  // used when none is zero
  int32_t variant;
  uint32_t nextArgument;
  int32_t firstDepth, firstBatch;
  uint32_t tuned;
};
static_assert(sizeof(OclKernelSlot) == 52);
static_assert(offsetof(OclKernelSlot, localSize) == 20);
static_assert(offsetof(OclKernelSlot, nextArgument) == 36);

// The functions below accept a null slot and a slot without a kernel. Those that return an int give
// 0 for success and -1 for failure.

// Leaves the new kernel in the slot, or null on failure. Whatever was there is not destroyed: a
// stored image may hold anything.
void OclKernelCreate(OclKernelSlot* slot, std::string_view baseName, QenN_DataType type);
void OclKernelDestroy(OclKernelSlot* slot);

// Sets argument number `nextArgument` and counts that on, also on failure.
int OclKernelSetArg(OclKernelSlot* slot, size_t size, const void* value);
// A depth or batch of 0 counts as 1.
int OclKernelSetWorkSize(OclKernelSlot* slot, OclWorkSize extents);
// Rounded down to a power of two.
size_t OclKernelGetMaxWorkGroupSize(OclKernelSlot* slot);
// An empty slot succeeds.
int OclKernelEnqueue(OclKernelSlot* slot);
// Stores the fastest variant and local size in the slot, for the next OclKernelSetWorkSize.
void OclKernelTune(OclKernelSlot* slot);

}  // namespace zephyl::nn
