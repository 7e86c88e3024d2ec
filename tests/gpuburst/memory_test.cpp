#include <gtest/gtest.h>

#include <cstring>

#include "gpuburst/step_rig.h"

namespace zephyl::gpuburst {
namespace {

TEST(GpuMemory, EachTypeHasItsPitchAndItsObjects) {
  OclMfContext& gpu = *StepRig::sharedHandle().gpu;
  gpu.device.clearError();
  const struct {
    OclMemType type;
    int pitch;
    bool buffer, image, svm;
  } cases[] = {{CL_MEMORY_TYPE_BUFFER, 8, true, false, false},
               {CL_MEMORY_TYPE_IMAGE, 0, false, true, false},
               {CL_MEMORY_TYPE_SVM, 8, false, false, true},
               {CL_MEMORY_TYPE_INNER_RPC, 5, true, false, false},
               {static_cast<OclMemType>(4), 0, false, false, false}};
  for (const auto& [type, pitch, buffer, image, svm] : cases) {
    const uint64_t before = gpu.allocatedBytes;
    const OwnedMem memory = OclMemCreate(gpu, nullptr, 3, 5, 2, kI16, type);
    EXPECT_EQ(memory->pitch, pitch) << type;
    EXPECT_EQ(gpu.allocatedBytes - before, pitch * 3u * 2 * 2) << type;
    EXPECT_EQ(std::tuple(!!memory->buffer, !!memory->image, !!memory->svm),
              std::tuple(buffer, image, svm));
    EXPECT_EQ(OclMemMap(*memory) != nullptr, type <= CL_MEMORY_TYPE_IMAGE) << type;
    EXPECT_EQ(OclMemUnmap(*memory), 0);
  }
  EXPECT_EQ(gpu.device.finish(), 0);
  EXPECT_EQ(gpu.device.error(), 0);
}

TEST(GpuMemory, AnImageOverABufferHasFourElementsAPixelAtTheDevicesAlignment) {
  OclMfContext& gpu = *StepRig::sharedHandle().gpu;
  cl_uint alignment = 0;
  ASSERT_EQ(clGetDeviceInfo(gpu.device.id(), CL_DEVICE_IMAGE_PITCH_ALIGNMENT, sizeof alignment,
                            &alignment, nullptr),
            0);
  const int align = std::max<int>(alignment, 1);
  for (const int width : {1, 5, 64, 65}) {
    const AliasMem image = OclMemDescribe(gpu, 3, width, 2, kI16, CL_MEMORY_TYPE_BUFFER2IMAGE);
    const int pitch = 4 * align * ((width - 1) / align + 1);
    EXPECT_EQ(std::tuple(image->pitch, image->planeSize, image->byteSize),
              std::tuple(pitch, 3 * pitch, 3 * pitch * 2 * 2))
        << width;
  }
}

// An odd frame: its last row and column belong to no Bayer cell.
TEST(GpuMemory, ARunHasItsImagesAndSharesTheirMemory) {
  OclMfHandle& handle = StepRig::sharedHandle();
  OclMfContext& gpu = *handle.gpu;
  gpu.device.clearError();
  OclMfAllocRun(handle, 51, 71, 1);
  const FrameBuffers& b = *handle.buffers;
  constexpr OclMemType kPlain = CL_MEMORY_TYPE_BUFFER, kShared = CL_MEMORY_TYPE_INNER_RPC;
  const int labPitch = OclMemDescribe(gpu, 1, 70, 1, kI16, CL_MEMORY_TYPE_BUFFER2IMAGE)->pitch;
  const struct {
    const OclMem* image;
    int width, height, channels;
    ElementType element;
    OclMemType type;
    int pitch;
  } cases[] = {
      {b.planes.blue.get(), 70, 50, 1, kI16, kPlain, 72},
      {b.planes.green.get(), 70, 50, 1, kI16, kShared, 72},
      {b.planes.red.get(), 70, 50, 1, kI16, kShared, 72},
      {b.uv.get(), 144, 50, 1, kI16, kShared, 144},
      {b.yuv.get(), 216, 50, 1, kI16, kShared, 216},
      {b.luminance.get(), 35, 25, 3, kI16, kShared, 36},
      {b.referenceLuminance.get(), 35, 25, 3, kI16, kShared, 36},
      {b.gray.get(), 35, 25, 1, kU8, kShared, 36},
      {b.referenceGray.get(), 35, 25, 1, kU8, kShared, 36},
      {b.noiseMap.get(), 35, 25, 1, kF32, kShared, 36},
      {b.difference.get(), 35, 25, 1, kI32, kPlain, 36},
      {handle.accumulator.get(), 216, 50, 1, kI32, kShared, 216},
      {b.mosaic.get(), 70, 50, 1, kI16, kPlain, 72},
      {b.lscMap.get(), 140, 25, 1, kI16, kPlain, 140},
      {b.roughFlow.get(), 70, 25, 1, kF32, kPlain, 72},
      {b.boxSums.get(), 35, 25, 1, kI32, kPlain, 36},
      {b.luma.get(), 70, 50, 1, kI16, kPlain, 72},
      {b.flow.get(), 70, 25, 1, kF32, kPlain, 72},
      {b.weight.get(), 35, 25, 1, kI16, kPlain, 36},
      {b.ahd->vertical.blue.get(), 70, 50, 1, kI16, kPlain, 72},
      {b.ahd->vertical.red.get(), 70, 50, 1, kI16, kPlain, 72},
      {b.ahd->lab[1].get(), 70, 50, 1, kI16, CL_MEMORY_TYPE_BUFFER2IMAGE, labPitch},
      {b.ahd->homogeneity[1].get(), 70, 50, 1, kU8, kPlain, 72},
      {b.ahd->homogeneitySums[0].get(), 70, 50, 1, kU8, kPlain, 72},
  };
  for (const auto& [image, width, height, channels, element, type, pitch] : cases) {
    EXPECT_EQ(std::tuple(image->width, image->height, image->channels, image->element, image->type,
                         image->pitch, image->byteSize),
              std::tuple(width, height, channels, element, type, pitch,
                         pitch * height * channels * elementSize(element)))
        << &image - &cases[0].image;
  }
  EXPECT_NE(b.ahd->lab[0]->image, nullptr);

  // Each alias lies in the memory of its owner, which is large enough for it.
  const std::pair<const OclMem*, const OclMem*> aliases[] = {
      {b.mosaic.get(), b.uv.get()},
      {b.lscMap.get(), b.planes.blue.get()},
      {b.roughFlow.get(), b.planes.blue.get()},
      {b.luma.get(), b.planes.green.get()},
      {b.flow.get(), b.planes.red.get()},
      {b.weight.get(), b.luminance.get()}};
  for (const auto& [alias, owner] : aliases) {
    EXPECT_EQ(alias->buffer, owner->buffer);
    EXPECT_LE(alias->byteSize, owner->byteSize);
  }
  // The box sums are the start of the blue plane's memory.
  std::vector<int16_t> pattern(b.planes.blue->byteSize / 2);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<int16_t>(i * 7 + 3);
  OclMem whole = *b.planes.blue;
  whole.width = whole.pitch;
  ASSERT_EQ(OclMemWrite(pattern.data(), whole), 0);
  std::vector<int32_t> sums(b.boxSums->byteSize / 4);
  OclMem sumsWhole = *b.boxSums;
  sumsWhole.width = sumsWhole.pitch;
  ASSERT_EQ(OclMemRead(sums.data(), sumsWhole), 0);
  EXPECT_EQ(std::memcmp(sums.data(), pattern.data(), b.boxSums->byteSize), 0);
  EXPECT_EQ(gpu.device.error(), 0);
  OclMfFreeRun(handle);
}

}  // namespace
}  // namespace zephyl::gpuburst
