/*
 * Creates, maps, copies and releases the memory behind an OclMem. OclMemDescribe first works out
 * the geometry, whose pitch depends on the type, and OclMemCreate then lets allocate() fill in the
 * handles which that type calls for. Ownership lies in the pointer: an OwnedMem releases its
 * memory, while an AliasMem frees the record alone and relies on the owner to stay alive. Every
 * record points to its context, which therefore has to outlive it. Failed allocations, maps and
 * copies go through the device's check(), so they also stop later launches.
 */
#include "gpuburst/ocl_memory.h"

#include <algorithm>
#include <array>
#include <utility>

#include "imgcore/numeric.h"
#include "platform/fastrpc.h"
#include "platform/huge_pages.h"
#include "platform/large_blocks.h"

namespace zephyl::gpuburst {
namespace {

// The driver allocates memory that the host can map, which may spare OclMemMap a copy where both
// share the same RAM.
constexpr cl_mem_flags kHostReachable = CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR;
constexpr cl_map_flags kMapBothWays = CL_MAP_READ | CL_MAP_WRITE;
// Converts between widths in elements and widths in RGBA pixels.
constexpr int kRgbaElements = 4;
constexpr size_t kOrigin[3] = {};

// The name under which a failed allocation is logged; the plain buffer's also covers any unlisted
// type.
const char* failureText(OclMemType type) {
  switch (type) {
    case CL_MEMORY_TYPE_IMAGE:
      return "ERR:CL_MEMORY_TYPE_IMAGE";
    case CL_MEMORY_TYPE_SVM:
      return "ERR:CL_MEMORY_TYPE_SVM";
    case CL_MEMORY_TYPE_ION_BUFFER:
      return "ERR:CL_MEMORY_TYPE_ION_BUFFER";
    case CL_MEMORY_TYPE_BUFFER2IMAGE:
      return "ERR:CL_MEMORY_TYPE_BUFFER2IMAGE";
    case CL_MEMORY_TYPE_INNER_RPC:
      return "ERR:CL_MEMORY_TYPE_INNER_RPC";
    default:
      return "ERR:CL_MEMORY_TYPE_BUFFER";
  }
}

// In pixels. A device without images over buffers answers 0.
int imagePitchAlignment(const OclDevice& device) {
  cl_uint alignment = 0;
  logFailure(failureText(CL_MEMORY_TYPE_BUFFER2IMAGE),
             clGetDeviceInfo(device.id(), CL_DEVICE_IMAGE_PITCH_ALIGNMENT, sizeof alignment,
                             &alignment, nullptr));
  // At least 1, so that alignUp gets a usable step; with 1 the width stays as it is.
  return std::max(static_cast<int>(alignment), 1);
}

// The distance between rows in elements, for one plane. A width of 10 gives 12 for a plain or SVM
// buffer and 10 for the packed shared ones.
int rowPitch(const OclDevice& device, int width, OclMemType type) {
  switch (type) {
    case CL_MEMORY_TYPE_BUFFER:
    case CL_MEMORY_TYPE_SVM:
      return alignUp(width, kRowAlignment);
    case CL_MEMORY_TYPE_ION_BUFFER:
    case CL_MEMORY_TYPE_INNER_RPC:
      return width;
    case CL_MEMORY_TYPE_BUFFER2IMAGE:
      // Here the width counts pixels: 100 of them at an alignment of 64 take 128, which is 512
      // elements.
      return kRgbaElements * alignUp(width, imagePitchAlignment(device));
    default:
      // An image's pitch is unknown before it is mapped, so its planeSize and byteSize come out as
      // 0 too.
      return 0;
  }
}

// None of these is a normalized type, so a kernel reads integer elements as the integers they are.
cl_channel_type channelType(ElementType element) {
  switch (element) {
    case kF32:
      return CL_FLOAT;
    case kI32:
      return CL_SIGNED_INT32;
    case kU16:
      return CL_UNSIGNED_INT16;
    case kI16:
      return CL_SIGNED_INT16;
    default:
      return CL_UNSIGNED_INT8;
  }
}

// A processor's buffers are ordinary memory of the process. The large ones come from the library's
// own heap, which gives them back as soon as the driver lets go of them; from the driver's they
// would stay resident in the C library's arenas of whichever threads made them. Large pages also
// spare most of the page faults of touching a run's worth of them, which take longer than most
// of the kernels.
void CL_CALLBACK freeHostBlock(cl_mem /*buffer*/, void* block) { platform::freeBlock(block); }

// Null when the block or the buffer cannot be had, and the driver's own memory is to be used.
cl_mem createProcessorBuffer(const OclMem& record) {
  constexpr size_t kPageAlignment = 4096;  // suits every alignment a driver asks of host memory
  const auto bytes = static_cast<size_t>(record.byteSize);
  void* block = platform::allocateBlock(bytes, kPageAlignment);
  if (block == nullptr) return nullptr;
  platform::preferHugePages(block, bytes);
  cl_int code = kNotCalled;
  // CL_MEM_USE_HOST_PTR makes the block itself the buffer's storage, so it must not be freed
  // before the driver has destroyed the buffer.
  cl_mem buffer = clCreateBuffer(record.gpu->device.context(),
                                 CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, bytes, block, &code);
  if (code == CL_SUCCESS && buffer != nullptr) {
    // Once the callback is registered the block belongs to the buffer, and nobody else may free
    // it.
    if (clSetMemObjectDestructorCallback(buffer, freeHostBlock, block) == CL_SUCCESS) return buffer;
    clReleaseMemObject(buffer);  // never used, so the driver lets go of the block at once
  }
  // No callback is attached on this path, so the block is still ours to free.
  platform::freeBlock(block);
  return nullptr;
}

// For a large buffer on a processor our own block is tried first. Its failure is not reported,
// since the driver's allocation below then decides the result.
cl_int createPlainBuffer(OclMem& record) {
  if (record.gpu->device.isProcessor() &&
      static_cast<size_t>(record.byteSize) >= platform::kMappedFrom) {
    record.buffer = createProcessorBuffer(record);
    if (record.buffer != nullptr) return CL_SUCCESS;
  }
  cl_int code = kNotCalled;
  record.buffer =
      clCreateBuffer(record.gpu->device.context(), kHostReachable, record.byteSize, nullptr, &code);
  return code;
}

cl_int importSharedBuffer(OclMem& record, void* host, int descriptor) {
  // The extension takes this structure in place of the host pointer, which
  // CL_MEM_EXT_HOST_PTR_QCOM announces. The descriptor and the address must belong to the same
  // memory.
  cl_mem_ion_host_ptr ion = {
      {CL_MEM_ION_HOST_PTR_QCOM, CL_MEM_HOST_IOCOHERENT_QCOM}, descriptor, host};
  cl_int code = kNotCalled;
  record.buffer =
      clCreateBuffer(record.gpu->device.context(), CL_MEM_USE_HOST_PTR | CL_MEM_EXT_HOST_PTR_QCOM,
                     record.byteSize, &ion, &code);
  return code;
}

cl_int createSharedBuffer(OclMem& record) {
  if (record.gpu->importsSharedMemory) {
    record.rpcmem = rpcmem_alloc(kRpcSystemHeap, kRpcCached, record.byteSize);
  }
  // One test covers both a device without the extension and a failed allocation. Either way the
  // plain buffer has the same packed layout, so callers need not tell them apart, except that
  // rpcmem is null.
  if (record.rpcmem == nullptr) return createPlainBuffer(record);
  return importSharedBuffer(record, record.rpcmem, rpcmem_to_fd(record.rpcmem));
}

cl_int createImage(OclMem& record, cl_mem_flags flags, cl_image_format format, int pixels,
                   cl_mem overBuffer) {
  cl_image_desc description = {};
  description.image_type = CL_MEM_OBJECT_IMAGE2D;
  description.image_width = pixels;
  description.image_height = record.height;
  // Over a buffer, the image has to step by that buffer's rows. Without one the pitch must be 0,
  // as OpenCL requires when no host pointer is given, and the driver lays out the rows itself.
  description.image_row_pitch = overBuffer ? record.pitchBytes() : 0;
  description.buffer = overBuffer;
  cl_int code = kNotCalled;
  record.image =
      clCreateImage(record.gpu->device.context(), flags, &format, &description, nullptr, &code);
  return code;
}

cl_int createBufferWithImage(OclMem& record, int channelOrder) {
  // The buffer comes first because the image may be laid over it.
  if (const cl_int code = createPlainBuffer(record); code != CL_SUCCESS) return code;
  const cl_channel_order order = channelOrder == kRgbaOrder ? CL_RGBA : CL_R;
  const cl_image_format format = {order, CL_SIGNED_INT16};
  // Some drivers end the process on a request that they do not support, so ask first.
  const bool offered = record.gpu->device.number<cl_uint>(CL_DEVICE_IMAGE_PITCH_ALIGNMENT) != 0;
  // A refusal here is not an error: the separate image made below takes the place of the shared
  // one, and the flag tells OclMemUpdateImage that it has to be filled.
  record.imageIsCopy = !offered || createImage(record, CL_MEM_READ_WRITE, format, record.width,
                                               record.buffer) != CL_SUCCESS;
  if (!record.imageIsCopy) return CL_SUCCESS;
  // As wide as the buffer's padded rows, so that one copy fills it.
  const int pixels = order == CL_RGBA ? record.pitch / kRgbaElements : record.pitch;
  // On a device that reports no alignment, a width of 100 has a pitch of 400 elements, so this
  // image is 100 pixels wide in RGBA or 400 with one channel.
  return createImage(record, CL_MEM_READ_WRITE, format, pixels, nullptr);
}

cl_int allocate(OclMem& record, void* host, int channelOrder, int descriptor) {
  switch (record.type) {
    case CL_MEMORY_TYPE_BUFFER:
      return createPlainBuffer(record);
    case CL_MEMORY_TYPE_IMAGE:
      return createImage(record, kHostReachable, {CL_RGBA, channelType(record.element)},
                         record.width / kRgbaElements, nullptr);
    case CL_MEMORY_TYPE_SVM:
      record.svm = clSVMAlloc(record.gpu->device.context(),
                              CL_MEM_READ_WRITE | CL_MEM_SVM_FINE_GRAIN_BUFFER, record.byteSize, 0);
      // clSVMAlloc reports failure only by a null pointer, so a code is supplied for check().
      return record.svm ? CL_SUCCESS : CL_MEM_OBJECT_ALLOCATION_FAILURE;
    case CL_MEMORY_TYPE_ION_BUFFER:
      return importSharedBuffer(record, host, descriptor);
    case CL_MEMORY_TYPE_BUFFER2IMAGE:
      return createBufferWithImage(record, channelOrder);
    case CL_MEMORY_TYPE_INNER_RPC:
      return createSharedBuffer(record);
  }
  return CL_SUCCESS;
}

// Bytes in a row, rows and slices, for the rectangular copies.
std::array<size_t, 3> rowsOf(const OclMem& record) {
  // Padding is left out and planes count as further rows. A pixel buffer of kI16, 100 wide and 50
  // high with 3 channels, gives 4 * 100 * 2 = 800 bytes and 150 rows.
  const int elements = record.type == CL_MEMORY_TYPE_BUFFER2IMAGE ? kRgbaElements : 1;
  return {static_cast<size_t>(elements * record.width * elementSize(record.element)),
          static_cast<size_t>(record.height * record.channels), 1};
}

}  // namespace

AliasMem OclMemDescribe(OclMfContext& gpu, int height, int width, int channels, ElementType element,
                        OclMemType type) {
  // Everything below follows from the pitch. A plain kF32 buffer, 10 wide and 6 high with 2
  // channels, has a pitch of 12, a plane of 72 elements and 576 bytes. The products are ints, so a
  // byte size has to stay below 2 GiB.
  const int pitch = rowPitch(gpu.device, width, type);
  return AliasMem(new OclMem{.width = width,
                             .height = height,
                             .channels = channels,
                             .type = type,
                             .pitch = pitch,
                             .planeSize = pitch * height,
                             .byteSize = pitch * height * channels * elementSize(element),
                             .element = element,
                             .gpu = &gpu});
}

OwnedMem OclMemCreate(OclMfContext& gpu, void* host, int height, int width, int channels,
                      ElementType element, OclMemType type, int channelOrder, int descriptor) {
  // The record moves into an owning pointer before any memory exists, so whatever allocate()
  // manages to make is released with it, even if a later step fails.
  OwnedMem record(OclMemDescribe(gpu, height, width, channels, element, type).release());
  gpu.device.check(failureText(type), allocate(*record, host, channelOrder, descriptor));
  gpu.allocatedBytes += record->byteSize;
  return record;
}

cl_int OclMemSubBuffer(const OclMem& parent, OclMem& child, size_t origin) {
  // The child must have been described already, since its byteSize sets the length. The origin is
  // in bytes; it has to meet the device's base address alignment, and the region must lie within
  // the parent, or the call fails.
  const cl_buffer_region region = {origin, static_cast<size_t>(child.byteSize)};
  cl_int code = kNotCalled;
  child.buffer = clCreateSubBuffer(parent.buffer, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION,
                                   &region, &code);
  return parent.gpu->device.check("clCreateSubBuffer", code);
}

// Handles that are null in the source leave the target's as they are. No reference is taken, so
// the source's memory must outlive the use of the target, and the target must not be released as
// an owner.
void OclMemAlias(const OclMem& source, OclMem& target) {
  if (source.buffer) target.buffer = source.buffer;
  if (source.image) target.image = source.image;
  if (source.rpcmem) target.rpcmem = source.rpcmem;
}

void* OclMemMap(OclMem& record) {
  OclDevice& device = record.gpu->device;
  cl_int code = kNotCalled;
  if (record.type == CL_MEMORY_TYPE_BUFFER || record.type == CL_MEMORY_TYPE_BUFFER2IMAGE) {
    // The call blocks and the queue runs in order, so every kernel launched earlier has finished
    // when the host gets the pointer.
    record.mapped = clEnqueueMapBuffer(device.queue(), record.buffer, CL_TRUE, kMapBothWays, 0,
                                       record.byteSize, 0, nullptr, nullptr, &code);
    device.check("clEnqueueMapBuffer", code);
  } else if (record.type == CL_MEMORY_TYPE_IMAGE) {
    const size_t region[] = {static_cast<size_t>(record.width / kRgbaElements),
                             static_cast<size_t>(record.height), 1};
    size_t pitchBytes = 0;
    record.mapped = clEnqueueMapImage(device.queue(), record.image, CL_TRUE, kMapBothWays, kOrigin,
                                      region, &pitchBytes, nullptr, 0, nullptr, nullptr, &code);
    // The driver chose this pitch, and it is first known here. It is kept in elements to suit
    // pitchBytes(): 1024 bytes of kF32 become 256.
    record.pitch = static_cast<int>(pitchBytes) / elementSize(record.element);
    device.check("clEnqueueMapImage", code);
  }
  // The remaining types are not mapped here, so the answer for them is null.
  return record.mapped;
}

cl_int OclMemUnmap(OclMem& record) {
  if (record.mapped == nullptr) return CL_SUCCESS;
  OclDevice& device = record.gpu->device;
  // A record with both handles was mapped through its buffer, so that one is preferred. Clearing
  // mapped in the same step turns a second unmap into a no-op.
  return device.check(
      "clEnqueueUnmapMemObject",
      clEnqueueUnmapMemObject(device.queue(), record.buffer ? record.buffer : record.image,
                              std::exchange(record.mapped, nullptr), 0, nullptr, nullptr));
}

cl_int OclMemRead(void* destination, const OclMem& record, size_t hostPitch) {
  // Records without a buffer, such as images and SVM, copy nothing and report success.
  if (record.buffer == nullptr) return CL_SUCCESS;
  OclDevice& device = record.gpu->device;
  // Each row copies only its real bytes, then steps by pitchBytes() in the buffer and by hostPitch
  // in host memory, so the padding never reaches the destination. A pitch of 0 has OpenCL derive
  // it from the region.
  return device.check("clEnqueueReadBuffer",
                      clEnqueueReadBufferRect(device.queue(), record.buffer, CL_TRUE, kOrigin,
                                              kOrigin, rowsOf(record).data(), record.pitchBytes(),
                                              0, hostPitch, 0, destination, 0, nullptr, nullptr));
}

cl_int OclMemWrite(const void* source, const OclMem& record, size_t hostPitch) {
  if (record.buffer == nullptr) return CL_SUCCESS;
  OclDevice& device = record.gpu->device;
  // Blocking, so the source may be reused on return. Where the image is a copy it still holds the
  // old content until OclMemUpdateImage runs.
  return device.check("clEnqueueWriteBuffer",
                      clEnqueueWriteBufferRect(device.queue(), record.buffer, CL_TRUE, kOrigin,
                                               kOrigin, rowsOf(record).data(), record.pitchBytes(),
                                               0, hostPitch, 0, source, 0, nullptr, nullptr));
}

void OclMemUpdateImage(const OclMem& record) {
  OclDevice& device = record.gpu->device;
  if (!record.imageIsCopy || device.error() != CL_SUCCESS) return;
  size_t region[] = {0, static_cast<size_t>(record.height), 1};
  // The width is asked of the image because it covers the padded rows, unlike record.width. The
  // copy below takes no row pitch and reads the buffer as packed, so a narrower region would shear
  // the picture.
  clGetImageInfo(record.image, CL_IMAGE_WIDTH, sizeof region[0], &region[0], nullptr);
  // Not waited for: the queue runs in order, so kernels launched afterwards see the new image.
  device.check("clEnqueueCopyBufferToImage",
               clEnqueueCopyBufferToImage(device.queue(), record.buffer, record.image, 0, kOrigin,
                                          region, 0, nullptr, nullptr));
}

cl_int OclMemRelease(OclMem** record) {
  if (*record == nullptr) return CL_SUCCESS;
  const OclMem& memory = **record;
  cl_int code = CL_SUCCESS;
  // The image goes first since it may lie over the buffer.
  for (cl_mem object : {memory.image, memory.buffer}) {
    // Logged without check(), so a failed release does not stop later launches on the device.
    if (object) code = logFailure("clReleaseMemObject", clReleaseMemObject(object));
  }
  if (memory.svm) clSVMFree(memory.gpu->device.context(), memory.svm);
  // Only after the buffer that was imported over this memory has been released.
  if (memory.rpcmem) rpcmem_free(memory.rpcmem);
  OclMemFreeRecord(record);
  return code;
}

// The caller's pointer is cleared as the record goes, and a null one is accepted, so a second call
// does nothing.
void OclMemFreeRecord(OclMem** record) { delete std::exchange(*record, nullptr); }

OwnedMem createPlane(OclMfContext& gpu, int height, int width, ElementType element, OclMemType type,
                     int channels) {
  OwnedMem plane =
      OclMemCreate(gpu, nullptr, height, alignUp(width, kRowAlignment), channels, element, type);
  // The memory was sized for the padded width; now the asked one returns. A packed type of width
  // 10 thus keeps a pitch of 12, and copies move 10 elements a row.
  plane->width = width;
  return plane;
}

// The view is a single plain-buffer plane that starts at the owner's first byte, with a pitch of
// its own from the new width. Writing through it overwrites what the owner holds there.
AliasMem aliasPlane(const OclMem& owner, int height, int width, ElementType element) {
  AliasMem plane = OclMemDescribe(*owner.gpu, height, width, 1, element, CL_MEMORY_TYPE_BUFFER);
  OclMemAlias(owner, *plane);
  return plane;
}

}  // namespace zephyl::gpuburst
