#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zephyl::gpuburst
