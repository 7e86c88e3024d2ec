// The kernels of the burst fusion, each with the label under which its failures are logged.
#pragma once

// Names every kernel once, so that whatever is built from the list agrees on the same set and
// order. A user passes a macro X taking a name and a label, and the list expands X for each pair;
// the enum below keeps the names and drops the labels. Labels repeat, as with the three Luminary
// kernels, so a label points to a step and cannot identify a kernel. Every line but the last must
// end in a backslash, or the list is cut short there.
#define ZEPHYL_FUSION_KERNELS(X)                                       \
  X(Knl_lenshade, "lens_shade_kernel_ocl")                             \
  X(Knl_Luminary, "Luminary_kernel_ocl")                               \
  X(Knl_Merge2, "OclMfDemosaicAHD")                                    \
  X(Knl_InterGG2, "OclMfDemosaicAHD")                                  \
  X(Knl_AHD_InterB0, "OclMfDemosaicAHD")                               \
  X(Knl_AHD_InterB1, "OclMfDemosaicAHD")                               \
  X(Knl_AHD_InterB2, "OclMfDemosaicAHD")                               \
  X(Knl_AHD_InterB3, "OclMfDemosaicAHD")                               \
  X(Knl_AHD_InterR0, "OclMfDemosaicAHD")                               \
  X(Knl_AHD_InterR1, "OclMfDemosaicAHD")                               \
  X(Knl_AHD_InterR2, "OclMfDemosaicAHD")                               \
  X(Knl_AHD_InterR3, "OclMfDemosaicAHD")                               \
  X(Knl_CIELab2, "OclMfDemosaicAHD")                                   \
  X(Knl_CIEYuv, "OclMfDemosaicAHD")                                    \
  X(Knl_HomoMap, "OclMfDemosaicAHD")                                   \
  X(Knl_Box, "OclMfDemosaicAHD")                                       \
  X(Knl_HO2BGR, "OclMfDemosaicAHD")                                    \
  X(Knl_MedianFilter0_1, "OclMfDemosaicAHD")                           \
  X(Knl_MedianFilter1_1, "OclMfDemosaicAHD")                           \
  X(Knl_MedianFilter2_1, "OclMfDemosaicAHD")                           \
  X(Knl_BGR2YUV, "BGR2YUV_kernel_ocl")                                 \
  X(Knl_BGR2YUV2, "BGR2YUV_kernel_ocl")                                \
  X(Knl_PPG_Merge, "OclMfDemosaicPPG")                                 \
  X(Knl_PPG_InterG, "OclMfDemosaicPPG")                                \
  X(Knl_PPG_InterB0, "OclMfDemosaicPPG")                               \
  X(Knl_PPG_InterB1, "OclMfDemosaicPPG")                               \
  X(Knl_PPG_InterB2, "OclMfDemosaicPPG")                               \
  X(Knl_PPG_InterB3, "OclMfDemosaicPPG")                               \
  X(Knl_PPG_InterR0, "OclMfDemosaicPPG")                               \
  X(Knl_PPG_InterR1, "OclMfDemosaicPPG")                               \
  X(Knl_PPG_InterR2, "OclMfDemosaicPPG")                               \
  X(Knl_PPG_InterR3, "OclMfDemosaicPPG")                               \
  X(Knl_CalGrayImg, "OclCalGrayImg")                                   \
  X(Knl_CopyDataUchar, "OclCopyDataBuffer2buffer")                     \
  X(Knl_CopyDataFloat, "OclCopyDataBuffer2buffer")                     \
  X(Knl_ResizeAREA, "OclResizeAREA")                                   \
  X(Knl_SetZero, "OclSetZero")                                         \
  X(Knl_CopyMakeBoder, "OclCopyMakeBorder")                            \
  X(Knl_spatialGradient, "OclSpatialGradient")                         \
  X(Knl_precomputeStructureTensor_hor, "OclprecomputeStructureTensor") \
  X(Knl_precomputeStructureTensor_ver, "OclprecomputeStructureTensor") \
  X(Knl_patch_inverse_search_fwd_1, "OclPatchInverseSearch")           \
  X(Knl_patch_inverse_search_fwd_2, "OclPatchInverseSearch")           \
  X(Knl_patch_inverse_search_bwd_1, "OclPatchInverseSearch")           \
  X(Knl_patch_inverse_search_bwd_2, "OclPatchInverseSearch")           \
  X(Knl_densification, "OclDensification")                             \
  X(Knl_ResizeLN, "OclResizeRescale_32fc2")                            \
  X(Knl_Box0_7x7_step1, "Box0_7x7_kernel_ocl")                         \
  X(Knl_Box0_7x7_step2, "Box0_7x7_kernel_ocl")                         \
  X(Knl_warp_diff, "warp_diff_kernel_ocl")                             \
  X(Knl_Box_7x7_step1, "Box_7x7_kernel_ocl")                           \
  X(Knl_Box_7x7_step2, "Box_7x7_kernel_ocl")                           \
  X(Knl_Fusion_1, "Fusion_1_kernel_ocl")                               \
  X(Knl_Fusion_25, "Fusion_25_kernel_ocl")                             \
  X(Knl_Normalize, "OclNormalize")                                     \
  X(Knl_Luminary0, "Luminary_kernel_ocl")                              \
  X(Knl_BoxC2, "OclBoxC2")                                             \
  X(Knl_Luminary1, "Luminary_kernel_ocl")                              \
  X(Knl_patch_inverse_search_fwd0_1, "OclPatchInverseSearch")          \
  X(Knl_patch_inverse_search_bwd_ver, "OclPatchInverseSearch")         \
  X(Knl_patch_inverse_search_fwd_ver, "OclPatchInverseSearch")         \
  X(Knl_patch_inverse_search_bwd0_1, "OclPatchInverseSearch")

namespace zephyl::gpuburst {

// Numbers the kernels from 0 in list order: Knl_lenshade is 0, Knl_Luminary 1, Knl_Merge2 2.
// Inserting or moving an entry renumbers those after it, so code should use the names and never
// fixed numbers. Related kernels need not be neighbours either: Knl_Luminary0 is 55 and
// Knl_Luminary1 is 57, so one cannot be reached from another by adding an offset. The enum is
// unscoped, which lets a kernel serve directly as an integer index.
enum Kernel : int {
// The comma belongs to the expansion because the list itself puts none between its entries. The
// macro is needed for this one expansion and is undefined right after it.
#define ZEPHYL_KERNEL_ENUMERATOR(name, label) name,
  // The last entry leaves a comma too, so kKernelCount can follow directly. It takes the next
  // number, 62 for the present list, and grows by itself with each kernel added; it is a size for
  // tables and not a kernel.
  ZEPHYL_FUSION_KERNELS(ZEPHYL_KERNEL_ENUMERATOR)
#undef ZEPHYL_KERNEL_ENUMERATOR
      kKernelCount
};

}  // namespace zephyl::gpuburst
