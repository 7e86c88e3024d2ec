/*
 * Runs a burst through the GPU kernels, from raw Bayer samples to one packed 16-bit image. Each
 * frame is brought into device memory, corrected, measured for luminance, demosaiced and turned
 * into YUV; the reference then fills the accumulator, while another frame is searched for its
 * flow, weighed against the reference and added. The steps hand data on through `handle.buffers`,
 * where several planes share memory, so their order decides which contents are still there.
 * `handle.param` has to be set by the set-up step first, since the later steps read it unchecked.
 * Failed launches surface through `device.error()`.
 */
#include "gpuburst/frame_steps.h"

#include <cstring>

#include "gpuburst/demosaic.h"
#include "gpuburst/flow.h"
#include "imgcore/numeric.h"

namespace zephyl::gpuburst {
namespace {

constexpr WorkSize kCellGroup = {256, 1};
constexpr WorkSize kFusionGroup = {64, 8};
constexpr int kBgrBytes = 3 * sizeof(int16_t);

// A descriptor of 0 or less offers nothing, and neither does a null pointer; such memory is copied
// even on a device that can import.
bool canUseInPlace(const OclMfHandle& handle, const void* memory, int descriptor) {
  return handle.gpu->importsSharedMemory && memory != nullptr && descriptor >= 1;
}

// From a sample above black to the white-balanced full scale, for each cell position.
void setPositionGains(VantriRunParam& param) {
  // Dividing as double keeps the fraction. With black 64 and white 1023, the span of 959 is
  // stretched to kFullScale; white must differ from black.
  const auto scale = static_cast<float>(double{kFullScale} / (param.white - param.black));
  for (int position = 0; position < 4; ++position) {
    // Two bits of the filter pattern name the colour of each position: a low byte of 0x94 gives
    // colours 0, 1, 1, 2 for positions 0 to 3.
    const uint32_t colour = (param.filters >> (2 * position)) & 3;
    param.positionGains[position] = param.gains[colour] * scale * param.ispGain;
  }
}

// Writes the map into the blue plane, which the demosaic overwrites. The map therefore has to be
// made again for each frame, before its demosaic.
void interpolateShading(OclMfHandle& handle) {
  const VantriRunParam& param = *handle.param;
  const OclMem& table = *handle.buffers->lscTable;
  const OclMem& map = *handle.buffers->lscMap;
  // Nodes minus one, because the intervals between nodes span the image: a column times this
  // factor is a position in the grid, and halfWidth lands on the last node.
  const float nodesPerColumn = (kVantriShadingColumns - 1.0f) / param.halfWidth;
  const float nodesPerRow = (kVantriShadingRows - 1.0f) / param.halfHeight;
  handle.gpu->launch(
      Knl_lenshade, {param.halfWidth, param.halfHeight}, kCellGroup,
      {table.buffer, table.pitch, map.buffer, map.pitch, param.halfWidth, param.halfHeight,
       nodesPerColumn, nodesPerRow, param.lscBorderX / 2, param.lscBorderY / 2});
}

// The frame with the planes' pitch, since the demosaic takes one pitch for all: the caller's memory
// where the device can use it in place (`imported` then owns its buffer), otherwise a copy in the
// run's own memory.
const OclMem& bringFrame(OclMfHandle& handle, uint8_t* samples, int descriptor,
                         OwnedMem& imported) {
  VantriRunParam& param = *handle.param;
  const FrameBuffers& buffers = *handle.buffers;
  // Being importable is not enough: a frame whose width differs from the planes' pitch is copied,
  // because the demosaic could not step through its rows.
  param.isShared =
      canUseInPlace(handle, samples, descriptor) && param.frameWidth == buffers.planes.blue->pitch;
  if (param.isShared) {
    imported = OclMemCreate(*handle.gpu, samples, param.height, param.width, 1, kI16,
                            CL_MEMORY_TYPE_ION_BUFFER, 0, descriptor);
    return *imported;
  }
  // The copy lands in the chroma plane, so it lasts only until the colour conversion of this same
  // frame.
  OclMemWrite(samples, *buffers.mosaic, param.frameWidth * sizeof(uint16_t));
  return *buffers.mosaic;
}

// The reference gets a luminance plane of its own, as every later frame is compared with it; the
// other plane is reused from frame to frame and later holds the weights.
void correctAndMeasureLuminance(OclMfHandle& handle, const OclMem& frame) {
  constexpr float kToLuminanceScale = 2047.0f / kFullScale;
  const VantriRunParam& param = *handle.param;
  const FrameBuffers& buffers = *handle.buffers;
  const OclMem& luminance = param.isReference ? *buffers.referenceLuminance : *buffers.luminance;
  const WorkSize cells = {param.halfWidth, param.halfHeight};
  const auto& gains = param.positionGains;
  const auto dark = static_cast<float>(param.black);
  if (param.isNeedLSC) {
    handle.gpu->launch(
        param.luminaryVariant == 1 ? Knl_Luminary : Knl_Luminary1, cells, kCellGroup,
        {frame.buffer, frame.pitch, buffers.lscMap->buffer, buffers.lscMap->pitch, luminance.buffer,
         luminance.pitch, gains[0], gains[1], gains[2], gains[3], kToLuminanceScale, dark});
  } else {
    // Without shading correction nothing has filled lscMap, whose memory then holds whatever the
    // blue plane last held, so this kernel takes no map.
    handle.gpu->launch(
        Knl_Luminary0, cells, kCellGroup,
        {frame.buffer, frame.pitch, luminance.buffer, luminance.pitch, luminance.pitch,
         luminance.pitch, gains[0], gains[1], gains[2], gains[3], kToLuminanceScale, dark});
  }
}

void demosaicToYuv(OclMfHandle& handle, const OclMem& frame) {
  const VantriRunParam& param = *handle.param;
  if (param.demosaicMode == kDemosaicPpg) {
    OclMfDemosaicPPG(handle, frame);
  } else if (param.demosaicMode == kDemosaicAhd) {
    OclMfDemosaicAHD(handle, frame, -kFullScale, kFullScale);
  } else {
    return;
  }
  const FrameBuffers& buffers = *handle.buffers;
  const auto& [blue, green, red] = buffers.planes;
  // `luma` is the green plane's own memory and `uv` that of a copied mosaic. After this launch
  // neither the green samples nor that copy can be relied on.
  handle.gpu->launch(param.isReference ? Knl_BGR2YUV2 : Knl_BGR2YUV,
                     {param.halfWidth, param.height}, {64, 1},
                     {blue->buffer, green->buffer, red->buffer, blue->pitch, buffers.luma->buffer,
                      buffers.uv->buffer, buffers.yuv->buffer, buffers.luma->pitch,
                      buffers.uv->pitch, buffers.yuv->pitch, int{param.isReference}});
}

// The window sums take four columns to a work item.
WorkSize windowItems(const VantriRunParam& param) {
  // Rounded up so that a remainder gets an item too: 1001 columns make 251 items, the last with a
  // single column.
  return {ceilDiv(param.halfWidth, 4), param.halfHeight};
}

// The first pass leaves its sums in the blue plane, so this has to follow the colour conversion.
// The result has its own plane and serves all later frames of the run.
void modelNoise(OclMfHandle& handle) {
  const VantriRunParam& param = *handle.param;
  const OclMem& luminance = *handle.buffers->referenceLuminance;
  const OclMem& sums = *handle.buffers->boxSums;
  const OclMem& noise = *handle.buffers->noiseMap;
  handle.gpu->launch(
      Knl_Box0_7x7_step1, windowItems(param), {16, 8},
      {luminance.buffer, luminance.pitch, sums.buffer, sums.pitch, sums.width, sums.height});
  handle.gpu->launch(Knl_Box0_7x7_step2, windowItems(param), {64, 1},
                     {sums.buffer, sums.pitch, noise.buffer, noise.pitch, sums.width, sums.height,
                      param.noiseA, param.noiseB});
}

void startWithReference(OclMfHandle& handle) {
  const VantriRunParam& param = *handle.param;
  const OclMem& yuv = *handle.buffers->yuv;
  OclMfRefPrepare(handle);
  // Opens the way for the other frames. It says that the reference's work was issued, not that it
  // succeeded; that is known from the device's error.
  handle.referenceDone = true;
  modelNoise(handle);
  handle.gpu->launch(Knl_Fusion_1, {param.width, param.height}, kFusionGroup,
                     {yuv.buffer, yuv.pitch, handle.accumulator->buffer, handle.accumulator->pitch,
                      param.width, param.height});
}

// Turns the flow into a weight per half-size pixel in three launches: difference from the
// reference along the flow, its window sums, then those sums against the noise map. The weights
// overwrite the luminance, so the difference must be taken first, and the sums overwrite the blue
// plane, so the flow must be finished.
void weighFrame(OclMfHandle& handle) {
  OclMfContext& gpu = *handle.gpu;
  const FrameBuffers& buffers = *handle.buffers;
  const int columns = handle.param->halfWidth, rows = handle.param->halfHeight;
  // One pitch serves luminance, difference, sums and noise map, since all of them are halfWidth
  // wide.
  const int pitch = buffers.luminance->pitch;
  // The bounds rows - 1 and columns - 1 are followed by shift 0 and scale 1, because flow and
  // luminance have the same size here; the fusion below passes 1 and 2 instead.
  gpu.launch(
      Knl_warp_diff, {columns, rows}, {32, 16},
      {buffers.luminance->buffer, pitch, columns, rows, buffers.flow->buffer, buffers.flow->pitch,
       rows - 1, columns - 1, 0, 1.0f, buffers.referenceLuminance->buffer,
       buffers.difference->buffer, pitch, columns, rows});
  gpu.launch(Knl_Box_7x7_step1, windowItems(*handle.param), {32, 1},
             {buffers.difference->buffer, pitch, buffers.boxSums->buffer, pitch, columns, rows});
  gpu.launch(Knl_Box_7x7_step2, windowItems(*handle.param), {128, 4},
             {buffers.boxSums->buffer, buffers.noiseMap->buffer, pitch, buffers.weight->buffer,
              buffers.weight->pitch, columns, rows});
}

void OclMfWarpFuse(OclMfHandle& handle) {
  constexpr int kFlowShift = 1;  // flow and weight are at half size
  // Pixel (101, 60) uses the flow at (50, 30), and a half-size shift of 3.5 becomes 7 full-size
  // pixels.
  constexpr float kFlowScale = 2;
  const FrameBuffers& buffers = *handle.buffers;
  const int width = handle.param->width, height = handle.param->height;
  weighFrame(handle);
  handle.gpu->launch(Knl_Fusion_25, {width, height}, kFusionGroup,
                     {buffers.luma->buffer,
                      buffers.luma->pitch,
                      buffers.uv->buffer,
                      buffers.uv->pitch,
                      width,
                      height,
                      buffers.flow->buffer,
                      buffers.flow->pitch,
                      height - 1,
                      width - 1,
                      kFlowShift,
                      kFlowScale,
                      buffers.yuv->buffer,
                      buffers.yuv->pitch,
                      buffers.weight->buffer,
                      buffers.weight->pitch,
                      handle.accumulator->buffer,
                      handle.accumulator->pitch,
                      width,
                      height});
}

// The last column or row of an odd frame belongs to no Bayer cell; it repeats its neighbour.
void completeOddEdges(const VantriRunParam& param, uint8_t* output) {
  const size_t pitch = size_t{kBgrBytes} * param.frameWidth;
  // Columns go first, so that the row copied below already has its last pixel. In a 5 x 5 frame,
  // column 4 repeats column 3 in rows 0 to 3, then row 4 repeats row 3 with its corner.
  for (int y = 0; param.frameWidth > param.width && y < param.height; ++y) {
    uint8_t* last = output + (y + 1) * pitch - kBgrBytes;
    std::memcpy(last, last - kBgrBytes, kBgrBytes);
  }
  if (param.frameHeight > param.height) {
    uint8_t* last = output + param.height * pitch;
    std::memcpy(last, last - pitch, pitch);
  }
}

}  // namespace

cl_int OclMfLenshade(OclMfHandle& handle, VantriRunParam& param) {
  handle.param = &param;
  if (!param.isNeedLSC) return handle.gpu->device.error();
  OclMem& table = ensurePlane(*handle.gpu, handle.buffers->lscTable, kVantriShadingRows,
                              4 * kVantriShadingColumns, kF32);
  // A failed mapping skips the upload and is reported by the error returned below.
  if (auto* gains = static_cast<float*>(OclMemMap(table))) {
    for (int row = 0; row < table.height; ++row) {
      for (int i = 0; i < table.width; ++i) {
        // Interleaves the four gain planes node by node: i = 9 is plane 1 of node 2. Rows step by
        // the table's pitch, which may exceed its width.
        gains[row * table.pitch + i] = param.lscPlanes[i % 4][row * kVantriShadingColumns + i / 4];
      }
    }
    OclMemUnmap(table);
  }
  return handle.gpu->device.error();
}

cl_int OclMfProcessFrame(OclMfHandle& handle, uint8_t* frame, int descriptor, bool isReference) {
  VantriRunParam& param = *handle.param;
  param.isReference = isReference;
  setPositionGains(param);
  if (param.isNeedLSC) interpolateShading(handle);
  // Declared at this level because `mosaic` may refer to it: the import has to live until the
  // device has finished.
  OwnedMem imported;
  const OclMem& mosaic = bringFrame(handle, frame, descriptor, imported);
  correctAndMeasureLuminance(handle, mosaic);
  demosaicToYuv(handle, mosaic);

  if (isReference) {
    startWithReference(handle);
  } else if (handle.referenceDone) {
    OclCalGrayImg(handle);
    OclMfFlow(handle);
    OclMfWarpFuse(handle);
  } else {
    // A frame that comes before the reference adds nothing to the accumulator, yet it is counted
    // and causes no error of its own.
    logInfo("The Ref Frame is NULL\n");
  }
  // The kernels may still be reading the caller's memory; waiting here lets the import be released
  // and the caller have its frame back.
  handle.gpu->device.finish();
  ++oclMfCounts().frames;
  return handle.gpu->device.error();
}

cl_int OclNormalize(OclMfHandle& handle, uint8_t* output, int descriptor, int count) {
  OclMfContext& gpu = *handle.gpu;
  VantriRunParam& param = *handle.param;
  param.isShared = canUseInPlace(handle, output, descriptor);
  // In place, a row spans the caller's full frame width, odd column included. Otherwise the plane
  // has only the even width, and the read below spreads its rows to the caller's pitch.
  const OwnedMem image = param.isShared
                             ? OclMemCreate(gpu, output, param.height, 3 * param.frameWidth, 1,
                                            kU16, CL_MEMORY_TYPE_ION_BUFFER, 0, descriptor)
                             : createPlane(gpu, param.height, 3 * param.width, kU16);
  // The kernel gets one total weight for the whole image, count * kWeightOne, and no weight map,
  // so `count` must match the frames accumulated.
  gpu.launch(Knl_Normalize, {param.width, param.height}, {64, 16},
             {handle.accumulator->buffer, handle.accumulator->pitch, image->buffer, image->pitch,
              param.white, count * kWeightOne});
  gpu.device.finish();
  // Checked before the processor touches the output, so a failed run is neither read back nor
  // completed at its edges.
  ZEPHYL_TRY(gpu.device.error());
  if (!param.isShared) ZEPHYL_TRY(OclMemRead(output, *image, size_t{kBgrBytes} * param.frameWidth));
  completeOddEdges(param, output);
  return CL_SUCCESS;
}

}  // namespace zephyl::gpuburst
