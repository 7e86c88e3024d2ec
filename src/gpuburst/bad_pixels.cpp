/*
 * Classifies the samples of a RAW frame with one OpenCL kernel and brings back a map of one byte
 * per pixel. OclInit copies the frame into device memory and allocates the map; OclBPCStep1
 * launches over the interior, waits, and copies the interior out; OclUnInit frees the lot. A
 * failure in OclInit stays in the context's device, and OclBPCStep1 returns it before it launches
 * anything.
 */
#include "gpuburst/bad_pixels.h"

#include <algorithm>
#include <cstring>

#include "gpuburst/ocl_program.h"
#include "imgcore/ovra_image.h"

namespace zephyl::gpuburst {
namespace {

constexpr std::string_view kFiles[] = {"common.cl", "bad_pixels.cl"};
constexpr char kKernelName[] = "Knl_BPC_Step1";
constexpr int kReach = 3;  // of the kernel, in pixels

// The one launch size for which a group size was tuned.
constexpr WorkSize kTunedRange = {4616, 3460}, kTunedGroup = {256, 4};

// Memory that the kernel reaches: fine-grain shared virtual memory where there is some, else a
// buffer.
class DeviceBlock {
 public:
  DeviceBlock() = default;
  // The destructor releases the memory, so a copy would release it twice.
  DeviceBlock(const DeviceBlock&) = delete;
  DeviceBlock& operator=(const DeviceBlock&) = delete;
  ~DeviceBlock() {
    if (svm_) clSVMFree(context_, svm_);
    if (buffer_) logFailure("clReleaseMemObject", clReleaseMemObject(buffer_));
  }

  // Content may be null.
  cl_int create(const OclDevice& device, size_t size, void* content) {
    context_ = device.context();
    if (device.number<cl_device_svm_capabilities>(CL_DEVICE_SVM_CAPABILITIES) &
        CL_DEVICE_SVM_FINE_GRAIN_BUFFER) {
      svm_ = clSVMAlloc(context_, CL_MEM_READ_WRITE | CL_MEM_SVM_FINE_GRAIN_BUFFER, size, 0);
    }
    // A failed clSVMAlloc returns null and falls through to the buffer, so at most one of the two
    // handles is set.
    if (svm_) {
      if (content) std::memcpy(svm_, content, size);
      return CL_SUCCESS;
    }
    cl_int code = kNotCalled;
    // OpenCL rejects CL_MEM_COPY_HOST_PTR with a null pointer, so the flag depends on the content.
    const cl_mem_flags flags = CL_MEM_READ_WRITE | (content ? CL_MEM_COPY_HOST_PTR : 0);
    buffer_ = clCreateBuffer(context_, flags, size, content, &code);
    return code;
  }

  KernelArgument argument() const {
    return svm_ ? KernelArgument(SvmPointer{svm_}) : KernelArgument(buffer_);
  }

  // Copies all but a margin of the block, a packed plane of the image's size, into the image.
  cl_int readInterior(const OclDevice& device, const OvraImage& image, int margin) const {
    const size_t width = image.i32Width, inset = margin;
    const size_t origin[] = {inset, inset, 0};
    const size_t region[] = {width - 2 * inset, image.i32Height - 2 * inset, 1};
    // The read blocks, so the image is filled on return. The block's rows are width bytes apart,
    // the image's by its own pitch.
    if (buffer_) {
      return clEnqueueReadBufferRect(device.queue(), buffer_, CL_TRUE, origin, origin, region,
                                     width, 0, image.pi32Pitch[0], 0, image.ppu8Plane[0], 0,
                                     nullptr, nullptr);
    }
    // The host reads the shared memory directly, with nothing here to wait for the kernel: the
    // caller must have finished the queue.
    for (int y = margin; y < image.i32Height - margin; ++y) {
      std::memcpy(planeRow(image, 0, y) + inset, static_cast<uint8_t*>(svm_) + y * width + inset,
                  region[0]);
    }
    return CL_SUCCESS;
  }

 private:
  cl_context context_ = nullptr;
  void* svm_ = nullptr;
  cl_mem buffer_ = nullptr;
};

bool hasPlane(const OvraImage* image, int bytesPerPixel) {
  // The pitch must be a whole number of pixels that covers the width: 100 pixels of 2 bytes need
  // an even pitch of at least 200.
  return image != nullptr && image->ppu8Plane[0] != nullptr && image->i32Width > 0 &&
         image->i32Height > 0 && image->pi32Pitch[0] / bytesPerPixel >= image->i32Width &&
         image->pi32Pitch[0] % bytesPerPixel == 0;
}

bool sameSize(const OvraImage& a, const OvraImage& b) {
  return a.i32Width == b.i32Width && a.i32Height == b.i32Height;
}

}  // namespace
}  // namespace zephyl::gpuburst

namespace zephyl {

using namespace gpuburst;

// Members are destroyed in reverse order, so the memory, kernel and program go before the device
// they were made with. Keep the device first.
struct OclBPCContext {
  OclDevice device;
  OwnedProgram program;
  OwnedKernel kernel;
  DeviceBlock source, types;
  OvraImage frame = {};  // the geometry of what `source` holds
};

OclBPCContext* OclInit(const OvraImage* frame) {
  auto context = std::make_unique<OclBPCContext>();
  OclDevice& device = context->device;
  if (!hasPlane(frame, sizeof(uint16_t))) device.check("clCreateBufferSrc", CL_INVALID_VALUE);
  if (device.error() != CL_SUCCESS) return context.release();

  Ocl_BuildProgram(device, {kKernelName, kFiles}, std::string(kBuildOptions), context->program);
  context->kernel = Ocl_getKernel(device, context->program.get(), kKernelName);
  // Later only the size and pitch of this copy are read; the samples are in the source block.
  context->frame = *frame;
  const size_t rows = frame->i32Height;
  // The source keeps the frame's row padding, so the kernel gets its pitch; the type map is
  // packed.
  device.check("clCreateBufferSrc",
               context->source.create(device, rows * frame->pi32Pitch[0], frame->ppu8Plane[0]));
  device.check("clCreateBufferType",
               context->types.create(device, rows * frame->i32Width, nullptr));
  return context.release();
}

int OclBPCStep1(OclBPCContext* context, const OvraImage* frame, OvraImage* typeMap,
                const int gains[4], int blackLevel, int border, float thresholdScale) {
  if (context == nullptr) return CL_INVALID_VALUE;
  OclDevice& device = context->device;
  ZEPHYL_TRY(device.error());
  if (frame == nullptr || !sameSize(*frame, context->frame) || !hasPlane(typeMap, 1) ||
      !sameSize(*typeMap, *frame) || gains == nullptr || border < kReach) {
    return logFailure("clSetKernelArg OclBPCStep1", CL_INVALID_VALUE);
  }

  const int width = frame->i32Width, height = frame->i32Height;
  // Clearing the whole map first makes the border sound, as only the interior is copied over it,
  // and leaves a valid map when there is no interior.
  for (int y = 0; y < height; ++y) std::memset(planeRow(*typeMap, 0, y), kSoundPixel, width);
  if (std::min(width, height) <= 2 * int64_t{border}) return CL_SUCCESS;

  const WorkSize interior = {width - 2 * border, height - 2 * border};
  // For example, a 4624 x 3468 frame with a border of 4 has the tuned interior.
  const bool tuned = interior.x == kTunedRange.x && interior.y == kTunedRange.y;
  device.launch(context->kernel.get(), "OclBPCStep1", interior, tuned ? kTunedGroup : kAnyGroup,
                {context->source.argument(), context->types.argument(), width, height,
                 context->frame.pi32Pitch[0], blackLevel, thresholdScale, border, border, gains[0],
                 gains[1], gains[2], gains[3]});
  device.finish();
  ZEPHYL_TRY(device.error());
  return device.check("clEnqueueReadBuffer BPC_Step1",
                      context->types.readInterior(device, *typeMap, border));
}

int OclUnInit(OclBPCContext* context) {
  delete context;
  return 0;
}

}  // namespace zephyl
