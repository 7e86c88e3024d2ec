// The GPU burst fusion: a burst of Bayer frames of one exposure becomes one low-noise BGR image.
//
// Initialise once, fill the context and run once for each capture, release. One instance exists at
// a time and its calls never overlap. docs/gpu_burst_fusion.md describes the design.
#pragma once

#include <cstdint>

#include "imgcore/status.h"
#include "zephyl/zephyl.h"

namespace zephyl {

struct VantriState;

inline constexpr int kVantriMaxFrames = 20;
inline constexpr int kVantriShadingColumns = 17;
inline constexpr int kVantriShadingRows = 13;

// Bits of zq_vantri_ctx::verbose; both print to standard output.
inline constexpr uint8_t kVantriPrintParameters = 1;
inline constexpr uint8_t kVantriPrintTimes = 2;

// zq_vantri_initialize writes the defaults given here.
struct zq_vantri_ctx {
  VantriState* state = nullptr;  // the component's own
  uint8_t verbose = 0;
  uint32_t reserved0[4] = {};

  int32_t black = 0;      // of all four Bayer positions, in the frames' counts
  uint8_t isNeedLSC = 0;  // nonzero: lsc is filled and applied
  float gainB = 1, gainG = 1, gainR = 1;
  float sensorgain = 1;  // sets the noise that the fusion expects
  float ispgain = 1;     // likewise, and is applied to the samples
  float spareGain = 1;   // not read, nor are the next four fields
  float shutter = 0, lux = 0;
  uint32_t reserved1[4] = {};
  float cs = 1;

  int32_t count = 0;   // 1 to kVantriMaxFrames
  int32_t idxref = 0;  // the frame that the others are aligned to

  // Planes 0 to 3 are the R, Gr, Gb and B tables: 17 x 13 float gains each, row by row.
  OvraImage lsc = {};
  // Packed rows of 16-bit samples. Frame 0's format and size stand for all; the size is the one
  // given to zq_vantri_initialize. A frame that the GPU uses in place is overwritten.
  OvraImage frames[kVantriMaxFrames] = {};
  // Plane 0 receives packed rows of B, G, R: black-subtracted, white-balanced, shading-corrected
  // and signed, within +-16383.
  OvraImage output = {};
  // Shared-buffer descriptors of the `count` frames, then of the output. With 1 or more, a GPU
  // that can import shared memory works in place.
  int32_t rpc_fd[kVantriMaxFrames + 1] = {};

  OvraImage auxiliary = {};  // only cleared, by zq_vantri_release

  // The caller's own; not read.
  long (*callback)(long, long, void*) = nullptr;
  void* userData = nullptr;
};

ComponentVersion zq_vantri_version();

// Loads OpenCL and builds the kernels for frames of this size. Nonzero flags add the buffers of the
// AHD demosaic to each run; the pool arguments are not read. Returns 0, kBadArgument, kOutOfMemory
// or a (negative) OpenCL error. A failure leaves the state null and nothing to release.
Status zq_vantri_initialize(zq_vantri_ctx* ctx, int width, int height, int flags, void* pool,
                            int poolFd, int poolSize);

// Fuses the frames into the output. Returns 0, kBadArgument, kBadState without a state, or the
// first OpenCL error; the output is valid only with 0.
Status zq_vantri_run_all(zq_vantri_ctx* ctx);

// Does nothing without a state.
void zq_vantri_release(zq_vantri_ctx* ctx);

}  // namespace zephyl
