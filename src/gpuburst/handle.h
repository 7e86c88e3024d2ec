// The burst fusion's handle: its OpenCL context and, during a run, every image on the GPU.
//
// With W x H the frame, "half" is W/2 x H/2. Planes of one width have one pitch. Memory is reused
// as soon as a step is done with it, and none of it depends on the number of frames.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "gpuburst/ocl_memory.h"
#include "gpuburst/pyramid.h"
#include "gpuburst/run_param.h"

namespace zephyl::gpuburst {

struct BgrPlanes {
  OwnedMem blue, green, red;  // i16, W x H
};

// What the AHD demosaic needs besides; pairs are by direction, along the rows first.
struct AhdBuffers {
  BgrPlanes vertical;
  std::array<OwnedMem, 2> lab;                           // i16 RGBA images
  std::array<OwnedMem, 2> homogeneity, homogeneitySums;  // u8
};

// The sums of the gradients' products (xx, yy, xy) and of the gradients (x, y).
struct TensorPlanes {
  OwnedMem xx, yy, xy, x, y;
};

// One level of the flow's pyramid; each plane is made on first use.
struct PyramidLevel {
  OwnedMem reference, current;  // u8; level 0 has the gray images in their place
  AreaTables areaTables;        // from the level below
  OwnedMem bordered;            // the current image with the level's border
  OwnedMem gradientX, gradientY;
  TensorPlanes rowTensor, tensor;  // by image row and patch column; by patch
  OwnedMem patchFlow, patchCost, denseFlow;
};

// What the steps of a frame read and write.
struct FrameBuffers {
  BgrPlanes planes;
  std::optional<AhdBuffers> ahd;
  OwnedMem uv;                             // i16, 2W x H: the current frame's chroma
  OwnedMem yuv;                            // i16, 3W x H: the reference
  OwnedMem luminance, referenceLuminance;  // i16, half; two planes of colour contrasts follow
  OwnedMem gray, referenceGray;            // u8, half
  OwnedMem noiseMap;                       // f32, half
  OwnedMem difference;                     // i32, half
  OwnedMem lscTable;                       // f32, the grid with four gains a node

  AliasMem mosaic;     // in the chroma plane until the demosaic: the frame, copied in with the
                       // planes' pitch when the device cannot use it in place
  AliasMem lscMap;     // in the blue plane before the demosaic: i16, four gains a cell
  AliasMem roughFlow;  // in the blue plane after it: the flow before smoothing
  OwnedMem boxSums;    // in the blue plane after that, as a sub-buffer: i32, half
  AliasMem luma;       // in the green plane: the current frame's Y
  AliasMem flow;       // in the red plane: half, from the reference into the current frame
  AliasMem weight;     // in the luminance, once that has been compared

  std::array<PyramidLevel, kMaxLevels> levels;
};

struct OclMfHandle {
  OwnedContext gpu;
  VantriRunParam* param = nullptr;  // the current run's
  std::unique_ptr<FrameBuffers> buffers;
  OwnedMem accumulator;  // i32, 3W x H: the weighted sum of the frames' YUV
  bool referenceDone = false;
};

// Always returns 0.
int OclMfDestroy(OclMfHandle* handle);

struct HandleDestroy {
  void operator()(OclMfHandle* handle) const { OclMfDestroy(handle); }
};
using OwnedHandle = std::unique_ptr<OclMfHandle, HandleDestroy>;

// Never null; gpu->device.error() tells whether it is usable.
OwnedHandle OclMfCreate();

// Nonzero flags add the AHD buffers.
void OclMfAllocRun(OclMfHandle& handle, int height, int width, int flags);
void OclMfFreeRun(OclMfHandle& handle);

}  // namespace zephyl::gpuburst
