#include "nn/gpu/opencl/device_identity.h"

#include <gtest/gtest.h>

namespace zephyl::nn::test {
namespace {

TEST(DeviceIdentity, TextsGiveVendorModeAndTag) {
  using enum OclVendor;
  using enum OclMemoryMode;
  const struct {
    const char* vendorText;
    OclDeviceTexts texts;
    OclVendor vendor;
    OclMemoryMode mode;
    const char* tag;
  } kCases[] = {
      {"QUALCOMM", {"", "OpenCL 3.0 Adreno(TM) 730", "", ""}, kQualcomm, kImage, "_qc_adreno_730"},
      {"QUALCOMM", {"", "Adreno(TM) 702", "", ""}, kQualcomm, kImage, "_qc_adreno_702"},
      {"Qualcomm", {"", "Adreno(TM) 642L", "", ""}, kQualcomm, kImage, "_qc_adreno_640"},
      {"Qualcomm", {"", "Adreno(TM) 540", "", ""}, kQualcomm, kImage, "_qc_adreno_509"},
      {"Qualcomm", {"", "Adreno(TM) 530", "", ""}, kQualcomm, kImage, "_qc_adreno_540"},
      {"Qualcomm", {"Adreno(TM) 640", "640", "", ""}, kQualcomm, kImage, "_qc_adreno_730"},
      {"ARM", {"Mali-G78", "v1.r26p0", "", "other"}, kArm, kBuffer, "_mali_valhall_r26p0"},
      {"ARM", {"Mali-G78", "v1.r26p0", "", "KX5068"}, kArm, kBuffer, "_mali_valhall_r26p0_kx5068"},
      {"ARM", {"Mali-G710", "v1.r38p0", "", "KX5068"}, kArm, kBuffer, "_mali_valhall_r38p1"},
      {"ARM", {"Mali-G71", "v1.r99p0", "", ""}, kArm, kBuffer, "_mali_bifrost"},
      {"ARM", {"Mali-G715-Immortalis", "", "", ""}, kArm, kBuffer, "_mali_turse"},
      {"Imagination",
       {"PowerVR GE8320", "", "1.13", ""},
       kImagination,
       kImage,
       "_powervr_rogue_ge8320_113"},
      {"IMAGINATION", {"GE8320", "1.15", "", ""}, kImagination, kImage, "_rogue"},
      {"Intel(R)", {"Intel(R) UHD Graphics 630", "", "", ""}, kIntel, kImage, "_intel_uhd_630"},
      {"NVIDIA", {"GeForce RTX 3060", "", "", ""}, kNvidia, kImage, "_nvidia_geforce_rtx3060"},
      {"NVIDIA", {"Quadro V100", "", "", ""}, kNvidia, kImage, "_nvidia"},
      {"Advanced Micro Devices", {"gfx1040", "", "", ""}, kAmd, kBuffer, "_amd_gfx1040"},
      {"Vivante", {"Vivante GC7000L", "", "", ""}, kVivante, kBuffer, "_vivante_gc7000l"},
      {"Samsung", {"Xclipse 920", "", "", ""}, kSamsung, kBuffer, "_amd_gfx1040"},
      {"Microsoft", {"Adreno(TM) 8cx Gen 3", "", "", ""}, kMicrosoft, kImage, "_adreno_8cx_gen3"},
      {"Simulator", {"Mali-G78", "", "", ""}, kUnknown, kBuffer, ""},
      // Each vendor's last resort, and the ends of the lists.
      {"INTEL", {"Intel(R) Arc", "", "", ""}, kIntel, kImage, "_intel"},
      {"QUALCOMM", {"", "Adreno(TM) C500", "", ""}, kQualcomm, kImage, "_qc_adreno_730"},
      {"QUALCOMM", {"", "Adreno(TM) 740", "", ""}, kQualcomm, kImage, "_qc_adreno_730"},
      {"QUALCOMM", {"", "Adreno(TM) 680", "", ""}, kQualcomm, kImage, "_qc_adreno_640"},
      {"ARM", {"Mali-T628", "v1.r7p0", "", ""}, kArm, kBuffer, "_mali_midgard_r7p0"},
      {"ARM", {"Mali-G925", "", "", ""}, kArm, kBuffer, "_mali_valhall"},
      {"ARM", {"Mali-G76", "v1.r14p0", "", ""}, kArm, kBuffer, "_mali_bifrost_r14p0"},
      {"Intel", {"Intel(R) HD Graphics 4600", "", "", ""}, kIntel, kImage, "_intel_hd_4600"},
      {"Imagination",
       {"PowerVR BXM-8-256", "", "1.11", ""},
       kImagination,
       kImage,
       "_powervr_rogue_bxm8256_111"},
      {"SAMSUNG", {"Xclipse 940", "", "", ""}, kSamsung, kBuffer, "_ss"},
      {"Microsoft", {"Direct3D", "", "", ""}, kMicrosoft, kImage, "_microsoft"},
      // A family test of its own, and a name that holds two releases: the first in the list wins.
      {"Qualcomm", {"", "Adreno(TM) 506", "", ""}, kQualcomm, kImage, "_qc_adreno_509"},
      {"NVIDIA", {"Quadro Xp", "", "", ""}, kNvidia, kImage, "_nvidia"},
      {"Imagination",
       {"PowerVR GX6650", "", "1.13@1.15", ""},
       kImagination,
       kImage,
       "_powervr_rogue_gx6650_115"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.tag);
    EXPECT_EQ(oclVendorOf(row.vendorText), row.vendor);
    EXPECT_EQ(oclMemoryModeOf(row.vendor, false), row.mode);
    EXPECT_EQ(oclMemoryModeOf(row.vendor, true), kBuffer);
    EXPECT_EQ(oclGpuTagOf(row.vendor, row.texts), row.tag);
  }
}

}  // namespace
}  // namespace zephyl::nn::test
