/*
 * Creates and releases the GPU memory of a run and lays several short-lived images over the same
 * planes. The context lives as long as the handle, while buffers and accumulator come and go with
 * each run. Planes are created first and aliases laid over them afterwards, so a change in the
 * order of the frame steps has to be checked against the sharing set up here.
 */
#include "gpuburst/handle.h"

#include "imgcore/numeric.h"

namespace zephyl::gpuburst {
namespace {

constexpr int kCellPlanes = 3;

AhdBuffers createAhdBuffers(OclMfContext& gpu, int height, int width) {
  AhdBuffers ahd;
  for (OwnedMem* plane : {&ahd.vertical.blue, &ahd.vertical.green, &ahd.vertical.red}) {
    *plane = createPlane(gpu, height, width, kI16);
  }
  for (int direction = 0; direction < 2; ++direction) {
    ahd.lab[direction] =
        OclMemCreate(gpu, nullptr, height, width, 1, kI16, CL_MEMORY_TYPE_BUFFER2IMAGE, kRgbaOrder);
    ahd.homogeneity[direction] = createPlane(gpu, height, width, kU8);
    ahd.homogeneitySums[direction] = createPlane(gpu, height, width, kU8);
  }
  return ahd;
}

// The aliases fit exactly: at 4000 x 3000 an i16 plane has 24,000,000 bytes, as have 1500 rows of
// 4000 floats for the flow or of 8000 i16 gains for the shading map.
void shareMemory(FrameBuffers& buffers, int halfHeight, int halfWidth) {
  const auto& [blue, green, red] = buffers.planes;
  // The demosaic has read the frame before the colour conversion writes the frame's chroma.
  buffers.mosaic = aliasPlane(*buffers.uv, blue->height, blue->width, kI16);
  buffers.lscMap = aliasPlane(*blue, halfHeight, 4 * halfWidth, kI16);
  buffers.roughFlow = aliasPlane(*blue, halfHeight, 2 * halfWidth, kF32);
  buffers.luma = aliasPlane(*green, green->height, green->width, kI16);
  buffers.flow = aliasPlane(*red, halfHeight, 2 * halfWidth, kF32);
  buffers.weight = aliasPlane(*buffers.luminance, halfHeight, halfWidth, kI16);
  buffers.boxSums.reset(
      OclMemDescribe(*blue->gpu, halfHeight, halfWidth, 1, kI32, CL_MEMORY_TYPE_BUFFER).release());
  // Origin 0 meets any alignment a device demands of sub-buffers.
  OclMemSubBuffer(*blue, *buffers.boxSums, 0);
}

}  // namespace

OwnedHandle OclMfCreate() {
  OwnedHandle handle(new OclMfHandle);
  handle->gpu = OclContextCreate();
  return handle;
}

int OclMfDestroy(OclMfHandle* handle) {
  // Members go in reverse order, so the images are released before the context they belong to.
  // Null is accepted.
  delete handle;
  return 0;
}

void OclMfAllocRun(OclMfHandle& handle, int height, int width, int flags) {
  OclMfContext& gpu = *handle.gpu;
  const int halfHeight = height / 2, halfWidth = width / 2;
  // Odd sizes are rounded down to whole Bayer cells: 4001 x 3001 gives 4000 x 3000.
  const int rows = 2 * halfHeight, columns = 2 * halfWidth;
  const int pitch = alignUp(columns, kRowAlignment);
  const auto shared = [&](int planeRows, int planeWidth, ElementType element) {
    return createPlane(gpu, planeRows, planeWidth, element, CL_MEMORY_TYPE_INNER_RPC);
  };

  handle.buffers = std::make_unique<FrameBuffers>();
  FrameBuffers& buffers = *handle.buffers;
  buffers.planes.blue = createPlane(gpu, rows, columns, kI16);
  buffers.planes.green = shared(rows, columns, kI16);
  buffers.planes.red = shared(rows, columns, kI16);
  // Without flags `ahd` stays empty, so a run that uses the AHD demosaic needs them nonzero.
  if (flags != 0) buffers.ahd = createAhdBuffers(gpu, rows, columns);
  buffers.uv = shared(rows, 2 * pitch, kI16);
  buffers.yuv = shared(rows, 3 * pitch, kI16);
  for (OwnedMem* luminance : {&buffers.luminance, &buffers.referenceLuminance}) {
    *luminance =
        createPlane(gpu, halfHeight, halfWidth, kI16, CL_MEMORY_TYPE_INNER_RPC, kCellPlanes);
  }
  buffers.gray = shared(halfHeight, halfWidth, kU8);
  buffers.referenceGray = shared(halfHeight, halfWidth, kU8);
  buffers.noiseMap = shared(halfHeight, halfWidth, kF32);
  handle.accumulator = shared(rows, 3 * pitch, kI32);
  // Not a sub-buffer behind the box sums: for most frame sizes its origin would be misaligned.
  buffers.difference = createPlane(gpu, halfHeight, halfWidth, kI32);
  shareMemory(buffers, halfHeight, halfWidth);
}

void OclMfFreeRun(OclMfHandle& handle) {
  // Queued kernels may still use the images, so the device has to finish before they go. The
  // accumulator goes too, hence the output must have been read by then.
  handle.gpu->device.finish();
  handle.buffers.reset();
  handle.accumulator.reset();
  handle.param = nullptr;
}

}  // namespace zephyl::gpuburst
