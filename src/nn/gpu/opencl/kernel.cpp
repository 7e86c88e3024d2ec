#include "nn/gpu/opencl/kernel.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "imgcore/numeric.h"
#include "imgcore/scope_exit.h"
#include "nn/gpu/opencl/program_source.h"
#include "nn/gpu/opencl/runtime.h"

namespace zephyl::nn {
namespace {

constexpr size_t kAdrenoLocalSize = 4;

OclRuntime& runtime() { return OclRuntime::instance(); }

template <typename T>
bool queryDevice(cl_device_info what, T& value) {
  return ocl::clGetDeviceInfo(runtime().device(), what, sizeof(value), &value, nullptr) ==
         CL_SUCCESS;
}

OclRange smallerOf(const OclRange& a, const OclRange& b) {
  return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::min(a[2], b[2])};
}

bool divides(const OclRange& local, const OclRange& global) {
  return global[0] % local[0] == 0 && global[1] % local[1] == 0 && global[2] % local[2] == 0;
}

// Steps through the powers of two up to `limit` like an odometer. False after the last.
bool nextLocalSize(OclRange& local, const OclRange& limit) {
  for (size_t axis = 0; axis < local.size(); ++axis) {
    local[axis] *= 2;
    if (local[axis] <= limit[axis]) return true;
    local[axis] = 1;
  }
  return false;
}

OclKernel* kernelOf(const OclKernelSlot* slot) {
  return slot != nullptr ? slot->kernel.get() : nullptr;
}

}  // namespace

bool OclKernel::build(std::string_view baseName, int32_t variant) {
  if (kernel_ != nullptr) return true;
  const OclProgramEntry* entry =
      runtime().getProgram(std::string(baseName) + runtime().memorySuffix(half_));
  if (entry == nullptr) return false;
  if (variant < 0 || variant >= std::ssize(entry->attributes)) variant = 0;
  tile_ = &entry->attributes[variant];
  kernel_ = ocl::clCreateKernel(entry->program, oclKernelFunctionName(variant).c_str(), nullptr);
  return kernel_ != nullptr;
}

void OclKernel::releaseKernel() {
  if (timingQueue_ != nullptr) ocl::clReleaseCommandQueue(std::exchange(timingQueue_, nullptr));
  if (kernel_ != nullptr) ocl::clReleaseKernel(std::exchange(kernel_, nullptr));
}

bool OclKernel::setArg(uint32_t index, size_t size, const void* value) {
  return kernel_ == nullptr || ocl::clSetKernelArg(kernel_, index, size, value) == CL_SUCCESS;
}

bool OclKernel::setArgSvm(uint32_t index, const void* pointer) {
  return kernel_ == nullptr || ocl::clSetKernelArgSVMPointer(kernel_, index, pointer) == CL_SUCCESS;
}

void OclKernel::setGlobal(const OclWorkSize& e) {
  if (tile_ == nullptr || std::min({e.width, e.height, e.depth, e.channels, e.batch}) < 1) return;
  const auto tiles = [](size_t extent, size_t tile) { return ceilDiv(extent, tile); };
  global_ = {tiles(e.width, tile_->width), tiles(e.height, tile_->height),
             tiles(e.depth, tile_->depth) * tiles(e.channels, tile_->channel) *
                 tiles(e.batch, tile_->batch)};
}

void OclKernel::setLocal(const OclRange& wanted, bool tuned) {
  local_.reset();
  if (!global_) return;
  if (std::ranges::min(wanted) > 0) {
    local_ = smallerOf(wanted, *global_);
  } else if (!tuned && runtime().vendor() == OclVendor::kQualcomm &&
             runtime().gpuTag().find("adreno_509") == std::string::npos) {
    local_ = smallerOf({kAdrenoLocalSize, kAdrenoLocalSize, kAdrenoLocalSize}, *global_);
  }
}

size_t OclKernel::maxWorkGroupSize() {
  if (kernel_ == nullptr) return maxWorkGroupSize_;
  size_t ofDevice = 0;
  size_t ofKernel = 0;
  if (!queryDevice(CL_DEVICE_MAX_WORK_GROUP_SIZE, ofDevice) ||
      ocl::clGetKernelWorkGroupInfo(kernel_, runtime().device(), CL_KERNEL_WORK_GROUP_SIZE,
                                    sizeof(ofKernel), &ofKernel, nullptr) != CL_SUCCESS) {
    return 0;
  }
  maxWorkGroupSize_ = std::min(ofDevice, ofKernel);
  return maxWorkGroupSize_;
}

bool OclKernel::launch(cl_command_queue queue, const std::optional<OclRange>& local,
                       cl_event* event) {
  const size_t* localSizes = local && divides(*local, *global_) ? local->data() : nullptr;
  return ocl::clEnqueueNDRangeKernel(queue, kernel_, 3, nullptr, global_->data(), localSizes, 0,
                                     nullptr, event) == CL_SUCCESS;
}

bool OclKernel::enqueue() {
  return kernel_ == nullptr || !global_ || launch(runtime().queue(), local_, nullptr);
}

bool OclKernel::enqueueTimed(uint64_t& microseconds) { return timeLaunch(local_, microseconds); }

bool OclKernel::timeLaunch(const std::optional<OclRange>& local, uint64_t& microseconds) {
  if (kernel_ == nullptr || !global_ || OclFinish() != 0) return false;
  if (timingQueue_ == nullptr) {
    timingQueue_ = ocl::clCreateCommandQueue(runtime().context(), runtime().device(),
                                             CL_QUEUE_PROFILING_ENABLE, nullptr);
  }
  cl_event event = nullptr;
  if (timingQueue_ == nullptr || !launch(timingQueue_, local, &event)) return false;
  const ScopeExit releaseEvent([&] { ocl::clReleaseEvent(event); });

  const auto readClock = [&](cl_profiling_info what, cl_ulong& nanoseconds) {
    return ocl::clGetEventProfilingInfo(event, what, sizeof(nanoseconds), &nanoseconds, nullptr) ==
           CL_SUCCESS;
  };
  cl_ulong start = 0;
  cl_ulong end = 0;
  if (ocl::clFlush(timingQueue_) != CL_SUCCESS || ocl::clWaitForEvents(1, &event) != CL_SUCCESS ||
      !readClock(CL_PROFILING_COMMAND_START, start) || !readClock(CL_PROFILING_COMMAND_END, end)) {
    return false;
  }
  microseconds = (end - start) / 1000;
  return true;
}

bool OclKernel::tuneCandidate(int candidate, const OclWorkSize& extents, OclRange& bestLocal,
                              uint64_t& bestMicroseconds) {
  if (candidate != 0 || kernel_ == nullptr || !global_) return false;
  const ScopeExit restore([this, prepared = global_] { global_ = prepared; });
  setGlobal(extents);
  bestLocal = {0, 0, 0};
  if (!timeLaunch(std::nullopt, bestMicroseconds)) return false;

  const size_t largestGroup = maxWorkGroupSize();
  cl_uint dimensions = 0;
  OclRange itemLimits = {};
  if (largestGroup == 0 || !queryDevice(CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, dimensions) ||
      dimensions != itemLimits.size() || !queryDevice(CL_DEVICE_MAX_WORK_ITEM_SIZES, itemLimits)) {
    return false;
  }

  OclRange local = {1, 1, 1};
  do {
    if (local[0] * local[1] * local[2] > largestGroup || !divides(local, *global_)) continue;
    uint64_t microseconds = 0;
    if (!timeLaunch(local, microseconds)) return false;
    if (microseconds < bestMicroseconds) {
      bestMicroseconds = microseconds;
      bestLocal = local;
    }
  } while (nextLocalSize(local, smallerOf(itemLimits, *global_)));
  return true;
}

void OclKernelCreate(OclKernelSlot* slot, std::string_view baseName, QenN_DataType type) {
  if (slot == nullptr) return;
  auto kernel = std::make_unique<OclKernel>(type == QenN_DataType::kFloat16);
  slot->kernel = kernel->build(baseName, slot->variant) ? kernel.release() : nullptr;
}

void OclKernelDestroy(OclKernelSlot* slot) {
  if (slot == nullptr) return;
  delete kernelOf(slot);
  slot->kernel = nullptr;
}

int OclKernelSetArg(OclKernelSlot* slot, size_t size, const void* value) {
  if (slot == nullptr) return -1;
  const uint32_t index = slot->nextArgument++;
  OclKernel* kernel = kernelOf(slot);
  return kernel != nullptr && kernel->setArg(index, size, value) ? 0 : -1;
}

int OclKernelSetWorkSize(OclKernelSlot* slot, OclWorkSize e) {
  OclKernel* kernel = kernelOf(slot);
  if (kernel == nullptr || std::min({e.width, e.height, e.channels}) < 1 ||
      std::min(e.depth, e.batch) < 0) {
    return -1;
  }
  e.depth = std::max(e.depth, 1);
  e.batch = std::max(e.batch, 1);
  if ((slot->firstWidth | slot->firstHeight | slot->firstDepth | slot->firstChannels |
       slot->firstBatch) == 0) {
    slot->firstWidth = e.width;
    slot->firstHeight = e.height;
    slot->firstDepth = e.depth;
    slot->firstChannels = e.channels;
    slot->firstBatch = e.batch;
  }
  slot->firstDepth = std::max(slot->firstDepth, 1);
  slot->firstBatch = std::max(slot->firstBatch, 1);

  kernel->setGlobal(e);
  kernel->setLocal({slot->localSize[0], slot->localSize[1], slot->localSize[2]}, slot->tuned != 0);
  return 0;
}

size_t OclKernelGetMaxWorkGroupSize(OclKernelSlot* slot) {
  OclKernel* kernel = kernelOf(slot);
  return kernel != nullptr ? std::bit_floor(kernel->maxWorkGroupSize()) : 0;
}

int OclKernelEnqueue(OclKernelSlot* slot) {
  OclKernel* kernel = kernelOf(slot);
  return kernel == nullptr || kernel->enqueue() ? 0 : -1;
}

void OclKernelTune(OclKernelSlot* slot) {
  OclKernel* kernel = kernelOf(slot);
  if (kernel == nullptr) return;
  const OclWorkSize extents = {slot->firstWidth, slot->firstHeight, slot->firstDepth,
                               slot->firstChannels, slot->firstBatch};
  uint64_t best = std::numeric_limits<uint64_t>::max();
  OclRange local;
  uint64_t microseconds = 0;
  for (int candidate = 0; kernel->tuneCandidate(candidate, extents, local, microseconds);
       ++candidate) {
    if (microseconds >= best) continue;
    best = microseconds;
    slot->variant = candidate;
    std::ranges::copy(local, slot->localSize.begin());
  }
  slot->tuned = 1;
}

}  // namespace zephyl::nn
