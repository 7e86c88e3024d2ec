/*
 * Holds the fixed list of OpenCL programs and takes their names apart. Lookup is a binary search
 * that relies on the compile-time check of the row order. A row's tile tells how much one work
 * item covers, and its file and defines tell what source to build. A two-dimensional window is not
 * stored in the row but read back out of the name, so a name is data too: renaming a convolution
 * row changes the constants that its kernel is compiled with.
 */
#include "nn/gpu/opencl/program_table.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace zephyl::nn {
namespace {

// Sorted by name. A row without a file has its name and tile fixed, but no kernel.
constexpr OclProgramInfo kPrograms[] = {
    {"argmax_axis_c", {4, 1, 1, 1, 1}, "argmax.cl"},
    {"argmax_axis_dhw", {1, 1, 1, 1, 1}, "argmax.cl", "VOLUME"},
    {"argmin_axis_c", {4, 1, 1, 1, 1}, "argmax.cl", "SMALLEST"},
    {"argmin_axis_dhw", {1, 1, 1, 1, 1}, "argmax.cl", "SMALLEST VOLUME"},
    {"clamp", {4, 1, 1, 1, 1}, "unary.cl", "FUNCTION=FUNCTION_CLAMP"},
    {"compare", {4, 1, 1, 1, 1}},
    {"concat_common", {4, 1, 1, 1, 1}, "concat.cl"},
    {"constexpand_axis_c", {4, 2, 1, 1, 1}, "const_expand.cl"},
    {"conv3d_k1x1x1_s2x2x2_d1x1x1",
     {4, 1, 1, 4, 1},
     "conv3d.cl",
     "KERNEL_D=1 KERNEL_H=1 KERNEL_W=1 STRIDE_D=2 STRIDE_H=2 STRIDE_W=2 DILATION_D=1 DILATION_H=1 "
     "DILATION_W=1"},
    {"conv3d_k3x3x3_s1x1x1_d1x1x1",
     {4, 2, 1, 1, 1},
     "conv3d.cl",
     "KERNEL_D=3 KERNEL_H=3 KERNEL_W=3 STRIDE_D=1 STRIDE_H=1 STRIDE_W=1 DILATION_D=1 DILATION_H=1 "
     "DILATION_W=1"},
    {"conv3d_k3x3x3_s1x1x1_d2x2x2",
     {4, 1, 1, 1, 1},
     "conv3d.cl",
     "KERNEL_D=3 KERNEL_H=3 KERNEL_W=3 STRIDE_D=1 STRIDE_H=1 STRIDE_W=1 DILATION_D=2 DILATION_H=2 "
     "DILATION_W=2"},
    {"conv3d_k3x3x3_s2x2x2_d1x1x1",
     {4, 1, 1, 1, 1},
     "conv3d.cl",
     "KERNEL_D=3 KERNEL_H=3 KERNEL_W=3 STRIDE_D=2 STRIDE_H=2 STRIDE_W=2 DILATION_D=1 DILATION_H=1 "
     "DILATION_W=1"},
    {"conv_k1x1_s1x1_d1x1", {4, 1, 1, 4, 1}, "convolution.cl"},
    {"conv_k1x1_s2x2_d1x1", {4, 1, 1, 4, 1}, "convolution.cl"},
    {"conv_k1x3_s1x1_d1x1", {4, 1, 1, 2, 1}, "convolution.cl"},
    {"conv_k1x5_s1x1_d1x1", {4, 1, 1, 2, 1}, "convolution.cl"},
    {"conv_k1x7_s1x1_d1x1", {4, 1, 1, 2, 1}, "convolution.cl"},
    {"conv_k2x2_s1x1_d1x1", {4, 2, 1, 2, 1}, "convolution.cl"},
    {"conv_k2x2_s2x2_d1x1", {4, 1, 1, 2, 1}, "convolution.cl"},
    {"conv_k3x1_s1x1_d1x1", {4, 2, 1, 2, 1}, "convolution.cl"},
    {"conv_k3x3_s1x1_d16x16", {4, 1, 1, 4, 1}, "convolution.cl"},
    {"conv_k3x3_s1x1_d1x1", {4, 2, 1, 2, 1}, "convolution.cl"},
    {"conv_k3x3_s1x1_d2x2", {4, 1, 1, 4, 1}, "convolution.cl"},
    {"conv_k3x3_s1x1_d4x4", {4, 1, 1, 4, 1}, "convolution.cl"},
    {"conv_k3x3_s1x1_d8x8", {4, 1, 1, 4, 1}, "convolution.cl"},
    {"conv_k3x3_s2x2_d1x1", {4, 2, 1, 2, 1}, "convolution.cl"},
    {"conv_k3x3_s3x3_d1x1", {4, 1, 1, 2, 1}, "convolution.cl"},
    {"conv_k4x4_s1x1_d1x1", {4, 2, 1, 2, 1}, "convolution.cl"},
    {"conv_k4x4_s2x2_d1x1", {4, 2, 1, 2, 1}, "convolution.cl", "", {4, 1, 1, 2, 1}},
    {"conv_k4x4_s4x1_d1x1", {4, 1, 1, 1, 1}, "convolution.cl"},
    {"conv_k4x4_s4x4_d1x1", {4, 1, 1, 1, 1}, "convolution.cl"},
    {"conv_k5x1_s1x1_d1x1", {4, 2, 1, 2, 1}, "convolution.cl"},
    {"conv_k5x5_s1x1_d1x1", {4, 4, 1, 1, 1}, "convolution.cl"},
    {"conv_k5x5_s2x2_d1x1", {4, 2, 1, 2, 1}, "convolution.cl"},
    {"conv_k5x5_s3x3_d1x1", {4, 1, 1, 2, 1}, "convolution.cl"},
    {"conv_k7x1_s1x1_d1x1", {4, 2, 1, 2, 1}, "convolution.cl"},
    {"conv_k7x7_s1x1_d1x1", {4, 4, 1, 1, 1}, "convolution.cl"},
    {"conv_k7x7_s2x2_d1x1", {4, 2, 1, 1, 1}, "convolution.cl"},
    {"conv_k7x7_s3x3_d1x1", {4, 2, 1, 1, 1}, "convolution.cl"},
    {"conv_k9x9_s1x1_d1x1", {4, 4, 1, 1, 1}, "convolution.cl"},
    {"cost_volume", {4, 1, 1, 1, 1}},
    {"deconv_k16x16_s8x8_d1x1", {32, 1, 1, 2, 1}, "deconvolution.cl"},
    {"deconv_k2x2_s2x2_d1x1", {8, 2, 1, 2, 1}, "deconvolution.cl"},
    {"deconv_k3x3_s2x2_d1x1", {8, 2, 1, 2, 1}, "deconvolution.cl"},
    {"deconv_k3x3_s2x2_d1x1_p1x1", {8, 2, 1, 2, 1}, "deconvolution.cl"},
    {"deconv_k3x3_s3x3_d1x1", {12, 3, 1, 1, 1}, "deconvolution.cl"},
    {"deconv_k4x4_s2x2_d1x1", {8, 2, 1, 1, 1}, "deconvolution.cl", "", {8, 4, 1, 1, 1}},
    {"deconv_k4x4_s2x2_d1x1_p1x1x1x1", {8, 2, 1, 1, 1}, "deconvolution.cl", "", {8, 4, 1, 1, 1}},
    {"deconv_k4x4_s4x4_d1x1", {16, 4, 1, 1, 1}, "deconvolution.cl"},
    {"deconv_k8x8_s4x4_d1x1", {16, 1, 1, 2, 1}, "deconvolution.cl"},
    {"deconv_k8x8_s8x8_d1x1", {32, 1, 1, 2, 1}, "deconvolution.cl"},
    {"depth2space", {8, 2, 1, 1, 1}, "depth_to_space.cl", "BLOCK_OF_TWO"},
    {"depth2space_common", {4, 1, 1, 1, 1}, "depth_to_space.cl"},
    {"depthwise_conv_k3x3_s1x1_d1x1_p1x1x1x1", {4, 2, 1, 1, 1}, "convolution.cl", "GROUPED"},
    {"depthwise_conv_k3x3_s2x2_d1x1_p0x1x0x1", {4, 2, 1, 1, 1}, "convolution.cl", "GROUPED"},
    {"depthwise_conv_k5x5_s1x1_d1x1_p2x2x2x2", {4, 2, 1, 1, 1}, "convolution.cl", "GROUPED"},
    {"depthwise_conv_k5x5_s2x2_d1x1_p1x2x1x2", {4, 2, 1, 1, 1}, "convolution.cl", "GROUPED"},
    {"depthwise_full_conv", {1, 1, 1, 1, 1}, "depthwise_full_convolution.cl"},
    {"dt2uchar", {4, 1, 1, 1, 1}, "conversion.cl", "INTEGER=uchar TO_STAGING=1"},
    {"dt2ushort", {4, 1, 1, 1, 1}, "conversion.cl", "INTEGER=ushort TO_STAGING=1"},
    {"eltwise_matrix_matrix", {4, 2, 1, 1, 1}, "eltwise.cl"},
    {"eltwise_matrix_scalar", {4, 2, 1, 1, 1}, "eltwise.cl", "SCALAR"},
    {"eltwise_matrix_vector", {4, 2, 1, 1, 1}, "eltwise.cl", "VECTOR"},
    {"elu", {4, 1, 1, 1, 1}, "unary.cl", "FUNCTION=FUNCTION_ELU"},
    {"equal_select", {4, 1, 1, 1, 1}, "equal_select.cl"},
    {"float2half", {4, 1, 1, 1, 1}, "conversion.cl", "FROM_HALF=0"},
    {"gather", {4, 1, 1, 1, 1}, "gather.cl"},
    {"global_pooling_ave", {1, 1, 1, 1, 1}, "global_pooling.cl", "AVERAGE"},
    {"global_pooling_max", {1, 1, 1, 1, 1}, "global_pooling.cl"},
    {"global_pooling_max_axis_w", {4, 1, 1, 1, 1}, "global_pooling.cl", "AXIS_W"},
    {"gman", {4, 1, 1, 1, 1}},
    {"grid_sample_4d", {4, 1, 1, 1, 1}, "grid_sample.cl"},
    {"grid_sample_5d", {4, 1, 1, 1, 1}, "grid_sample.cl", "FIVE_D"},
    {"group_conv_k1x1_s1x1_d1x1", {4, 1, 1, 4, 1}, "convolution.cl", "GROUPED"},
    {"group_conv_k1x1_s1x4_d1x1", {4, 1, 1, 4, 1}, "convolution.cl", "GROUPED"},
    {"group_conv_k2x2_s2x2_d1x1", {4, 1, 1, 1, 1}, "convolution.cl", "GROUPED"},
    {"group_conv_k3x3_s1x1_d1x1", {4, 2, 1, 1, 1}, "convolution.cl", "GROUPED"},
    {"group_conv_k3x3_s1x1_d2x2", {4, 1, 1, 1, 1}, "convolution.cl", "GROUPED"},
    {"group_conv_k3x3_s1x1_d4x4", {4, 1, 1, 1, 1}, "convolution.cl", "GROUPED"},
    {"group_conv_k3x3_s1x1_d8x8", {4, 1, 1, 1, 1}, "convolution.cl", "GROUPED"},
    {"group_conv_k3x3_s2x2_d1x1", {4, 2, 1, 1, 1}, "convolution.cl", "GROUPED"},
    {"group_conv_k3x3_s3x3_d1x1", {4, 1, 1, 1, 1}, "convolution.cl", "GROUPED"},
    {"group_conv_k4x4_s2x2_d1x1", {4, 2, 1, 1, 1}, "convolution.cl", "GROUPED"},
    {"group_conv_k5x5_s1x1_d1x1", {4, 4, 1, 1, 1}, "convolution.cl", "GROUPED"},
    {"group_conv_k5x5_s2x2_d1x1", {4, 2, 1, 1, 1}, "convolution.cl", "GROUPED"},
    {"group_conv_k7x7_s1x1_d1x1", {4, 4, 1, 1, 1}, "convolution.cl", "GROUPED"},
    {"group_conv_k7x7_s2x2_d1x1", {4, 2, 1, 1, 1}, "convolution.cl", "GROUPED"},
    {"group_conv_k9x9_s1x1_d1x1", {4, 4, 1, 1, 1}, "convolution.cl", "GROUPED"},
    {"group_deconv_k16x16_s8x8_d1x1", {32, 1, 1, 1, 1}, "deconvolution.cl", "GROUPED"},
    {"group_deconv_k1x1_s2x2_d1x1", {8, 2, 1, 1, 1}, "deconvolution.cl", "GROUPED"},
    {"group_deconv_k2x2_s2x2_d1x1", {8, 2, 1, 1, 1}, "deconvolution.cl", "GROUPED"},
    {"group_deconv_k3x3_s2x2_d1x1", {8, 2, 1, 1, 1}, "deconvolution.cl", "GROUPED"},
    {"group_deconv_k3x3_s3x3_d1x1", {12, 3, 1, 1, 1}, "deconvolution.cl", "GROUPED"},
    {"group_deconv_k4x4_s2x2_d1x1", {8, 2, 1, 1, 1}, "deconvolution.cl", "GROUPED"},
    {"group_deconv_k4x4_s4x4_d1x1", {16, 4, 1, 1, 1}, "deconvolution.cl", "GROUPED"},
    {"group_deconv_k8x8_s4x4_d1x1", {16, 1, 1, 1, 1}, "deconvolution.cl", "GROUPED"},
    {"half2float", {4, 1, 1, 1, 1}, "conversion.cl", "FROM_HALF=1"},
    {"hardsigmoid", {4, 1, 1, 1, 1}, "unary.cl", "FUNCTION=FUNCTION_HARDSIGMOID"},
    {"hardswish", {4, 1, 1, 1, 1}, "unary.cl", "FUNCTION=FUNCTION_HARDSWISH"},
    {"inner_product_axis_c", {4, 1, 1, 1, 1}, "inner_product.cl", "AXIS_C"},
    {"inner_product_axis_chw", {1, 4, 1, 1, 1}, "inner_product.cl", "AXIS_CHW"},
    {"inner_product_axis_w", {4, 1, 1, 1, 1}, "inner_product.cl"},
    {"instance_norm_step0", {1, 1, 1, 1, 1}, "instance_norm.cl", "STEP0"},
    {"instance_norm_step1", {4, 1, 1, 1, 1}, "instance_norm.cl"},
    {"layer_norm_w_step0", {1, 1, 1, 1, 1}, "instance_norm.cl", "STEP0 ROWS"},
    {"layer_norm_w_step1", {4, 1, 1, 1, 1}, "instance_norm.cl", "ROWS"},
    {"lstm_step0", {4, 1, 1, 1, 1}},
    {"lstm_step1", {4, 1, 1, 1, 1}},
    {"lstm_step2", {4, 1, 1, 1, 1}},
    {"mad_in", {4, 1, 1, 1, 1}, "instance_norm.cl", "MULTIPLY_ADD"},
    {"math_function", {4, 1, 1, 1, 1}},
    {"matmul_axis_w", {4, 1, 1, 1, 1}, "matmul.cl"},
    {"max_select", {4, 1, 1, 1, 1}},
    {"max_select_norm_step0", {4, 1, 1, 1, 1}, "max_select_norm.cl", "KEEP"},
    {"max_select_norm_step1", {4, 1, 1, 1, 1}, "max_select_norm.cl"},
    {"nchw_to_oihw", {1, 1, 1, 1, 1}, "nchw_to_oihw.cl"},
    {"normalizenn_axis_c", {4, 1, 1, 1, 1}, "normalize_nn.cl"},
    {"nv21_to_rgb", {4, 2, 1, 1, 1}, "nv21_to_rgb.cl"},
    {"padding3d_constant", {4, 1, 1, 1, 1}, "padding3d.cl"},
    {"padding3d_reflect", {4, 1, 1, 1, 1}, "padding3d.cl", "BORDER_REFLECT"},
    {"padding_constant", {4, 1, 1, 1, 1}, "padding.cl"},
    {"padding_reflect", {4, 1, 1, 1, 1}, "padding.cl", "BORDER_REFLECT"},
    {"padding_remove", {4, 1, 1, 1, 1}, "padding.cl", "REMOVE"},
    {"padding_replicate", {4, 1, 1, 1, 1}, "padding.cl", "BORDER_REPLICATE"},
    {"permute", {4, 1, 1, 1, 1}, "permute.cl"},
    {"pooling_ave_k2x2_s2x2", {4, 1, 1, 1, 1}, "pooling.cl", "AVERAGE"},
    {"pooling_ave_k3x3_s1x1", {4, 2, 1, 1, 1}, "pooling.cl", "AVERAGE"},
    {"pooling_ave_k3x3_s2x2", {4, 1, 1, 1, 1}, "pooling.cl", "AVERAGE"},
    {"pooling_ave_k3x3_s3x3", {4, 1, 1, 1, 1}, "pooling.cl", "AVERAGE"},
    {"pooling_ave_k4x4_s1x1", {4, 1, 1, 1, 1}, "pooling.cl", "AVERAGE"},
    {"pooling_ave_k4x8_s4x8", {4, 1, 1, 1, 1}, "pooling.cl", "AVERAGE"},
    {"pooling_ave_k5x1_s1x1", {4, 1, 1, 1, 1}, "pooling.cl", "AVERAGE"},
    {"pooling_ave_k7x7_s1x1", {4, 2, 1, 1, 1}, "pooling.cl", "AVERAGE"},
    {"pooling_k1x1_s2x2", {4, 1, 1, 1, 1}, "pooling.cl"},
    {"pooling_k1x1_s4x4", {4, 1, 1, 1, 1}, "pooling.cl"},
    {"pooling_max_k13x13_s1x1", {4, 1, 1, 1, 1}, "pooling.cl"},
    {"pooling_max_k2x2_s1x1", {4, 2, 1, 1, 1}, "pooling.cl"},
    {"pooling_max_k2x2_s2x1", {4, 1, 1, 1, 1}, "pooling.cl"},
    {"pooling_max_k2x2_s2x2", {4, 1, 1, 1, 1}, "pooling.cl"},
    {"pooling_max_k3x3_s1x1", {4, 2, 1, 1, 1}, "pooling.cl"},
    {"pooling_max_k3x3_s2x2", {4, 1, 1, 1, 1}, "pooling.cl"},
    {"pooling_max_k3x3_s3x3", {4, 1, 1, 1, 1}, "pooling.cl"},
    {"pooling_max_k5x5_s1x1", {4, 1, 1, 1, 1}, "pooling.cl"},
    {"pooling_max_k7x7_s3x3", {4, 1, 1, 1, 1}, "pooling.cl"},
    {"pooling_max_k9x9_s1x1", {4, 1, 1, 1, 1}, "pooling.cl"},
    {"priorbox", {1, 1, 1, 1, 1}, "prior_box.cl"},
    {"reduce_max_axis_c", {4, 1, 1, 1, 1}, "reduce_channels.cl", "REDUCE_MAX"},
    {"reduce_mean_axis_c", {4, 1, 1, 1, 1}, "reduce_channels.cl"},
    {"reduce_min_axis_c", {4, 1, 1, 1, 1}, "reduce_channels.cl", "REDUCE_MIN"},
    {"relu", {4, 1, 1, 1, 1}, "unary.cl", "FUNCTION=FUNCTION_RELU"},
    {"reshape_chw", {4, 1, 1, 1, 1}, "reshape.cl"},
    {"reshape_hwc", {4, 1, 1, 1, 1}, "reshape.cl", "CHANNEL_LAST"},
    {"resize_bilinear", {4, 1, 1, 1, 1}, "resize_bilinear.cl"},
    {"resize_nearest", {4, 2, 1, 1, 1}, "resize_nearest.cl"},
    {"rgb_to_nv21", {4, 2, 1, 1, 1}, "rgb_to_nv21.cl"},
    {"scale", {4, 1, 1, 1, 1}, "scale.cl"},
    {"shuffle_channel", {4, 1, 1, 1, 1}, "shuffle_channel.cl"},
    {"shuffle_channel_concat", {4, 1, 1, 1, 1}, "shuffle_channel_concat.cl"},
    {"sigmoid", {4, 1, 1, 1, 1}, "unary.cl", "FUNCTION=FUNCTION_SIGMOID"},
    {"slice_axis_w", {4, 1, 1, 1, 1}, "slice.cl", "AXIS_W"},
    {"slice_common", {4, 1, 1, 1, 1}, "slice.cl"},
    {"softmax_axis_c", {4, 1, 1, 1, 1}, "softmax.cl", "AXIS_C"},
    {"softmax_axis_h", {4, 1, 1, 1, 1}, "softmax.cl", "AXIS_H"},
    {"softmax_axis_w", {4, 1, 1, 1, 1}, "softmax.cl"},
    {"softmax_axis_w_reduce", {1, 1, 1, 1, 1}, "softmax.cl", "GROUP_PER_ROW"},
    {"softplus", {4, 1, 1, 1, 1}, "softplus.cl"},
    {"space2depth", {4, 1, 1, 4, 1}, "space_to_depth.cl", "BLOCK_OF_TWO"},
    {"space2depth_common", {4, 1, 1, 1, 1}, "space_to_depth.cl"},
    {"strided_slice", {4, 1, 1, 1, 1}, "strided_slice.cl"},
    {"tanh", {4, 1, 1, 1, 1}, "unary.cl", "FUNCTION=FUNCTION_TANH"},
    {"tile_axis_c", {4, 1, 1, 1, 1}, "tile.cl"},
    {"tile_axis_hw", {4, 1, 1, 1, 1}, "tile.cl"},
    {"tile_common", {4, 1, 1, 1, 1}, "tile.cl"},
    {"topk", {1, 1, 1, 1, 1}, "topk.cl"},
    {"transpose_axis_c", {4, 1, 1, 1, 1}, "transpose.cl"},
    {"transpose_axis_hw", {4, 4, 1, 1, 1}, "transpose.cl", "AXIS_HW"},
    {"uchar2dt", {4, 1, 1, 1, 1}, "conversion.cl", "INTEGER=uchar TO_STAGING=0"},
    {"upsample3d_2x2x2", {8, 2, 2, 1, 1}, "upsample3d.cl"},
    {"upsample_2x2", {8, 2, 1, 1, 1}, "upsample.cl"},
    {"ushort2dt", {4, 1, 1, 1, 1}, "conversion.cl", "INTEGER=ushort TO_STAGING=0"},
    {"winograd_4x4_3x3_step0", {4, 1, 1, 1, 1}, "winograd.cl", "STEP=0"},
    {"winograd_4x4_3x3_step1", {4, 4, 1, 4, 1}, "winograd.cl", "STEP=1"},
    {"winograd_4x4_3x3_step2", {4, 1, 1, 1, 1}, "winograd.cl", "STEP=2"},
    {"winograd_4x4_3x3_step3", {4, 4, 1, 4, 1}, "winograd.cl", "STEP=3"},
};
// Adding or removing a row means changing this count as well. A second tile comes after the
// defines, so a row that has one but needs no defines passes an empty string, as
// conv_k4x4_s2x2_d1x1 does. In the deconvolution rows the tile is four strides wide: 8 for s2x2,
// 12 for s3x3, 16 for s4x4 and 32 for s8x8.
static_assert(std::size(kPrograms) == 184);
// The order is by character, not by number: conv_k3x3_s1x1_d16x16 comes before conv_k3x3_s1x1_d1x1
// because '6' is less than 'x', and the conv3d rows come before the conv rows because '3' is less
// than '_'. A misplaced row stops the build here instead of being missed by findOclProgram(). Two
// equal names in a row still pass, and the search would then return the first of them.
static_assert(std::ranges::is_sorted(kPrograms, {}, &OclProgramInfo::name));

}  // namespace

// The position in the result is the variant number: oclProgramSource() counts along it to set
// VARIANT and the function name, so the first tile must stay first. For conv_k4x4_s2x2_d1x1,
// variant 0 gets {4, 2, 1, 2, 1} and variant 1 gets {4, 1, 1, 2, 1}.
std::vector<OclKernelAttr> OclProgramInfo::attributes() const {
  // The width alone decides whether there is a second tile, so a second tile must have a width of
  // at least 1.
  if (secondTile.width == 0) return {tile};
  return {tile, secondTile};
}

std::span<const OclProgramInfo> oclPrograms() { return kPrograms; }

// The pointer leads into the static table: the caller does not own it and may keep it. The whole
// name has to match, without the memory suffix that the runtime's keys carry, so relu is found and
// relu_image is not.
const OclProgramInfo* findOclProgram(std::string_view name) {
  // This is the first row whose name is not less than the one asked for, which need not be a
  // match: conv_k3x3_s1x1_d3x3 lands on conv_k3x3_s1x1_d4x4.
  const auto* row = std::ranges::lower_bound(kPrograms, name, {}, &OclProgramInfo::name);
  // The end has to be ruled out before the name is read, because a name that sorts after the last
  // row lands there. The comparison of names then turns a near miss into null.
  return row != std::end(kPrograms) && row->name == name ? row : nullptr;
}

// Fields are read in the fixed order k, s, d, p, and those that are not there keep their defaults:
// pooling_max_k3x3_s2x2 ends after four numbers, so its dilation is 1 and its pads are 0. Kernel,
// stride and dilation give the height first, while four pads come as left, right, top, bottom. The
// result is empty both for a name without a window, such as relu, and for a window in another
// form.
std::optional<OclProgramWindow> oclProgramWindow(std::string_view name) {
  // The first _k in the name counts, so the words before the window must not contain one. In
  // depthwise_conv_k5x5_s2x2_d1x1_p1x2x1x2 the scan starts at _k5x5.
  const size_t start = name.find("_k");
  if (start == std::string_view::npos) return std::nullopt;
  OclProgramWindow w;
  // The string copy supplies the terminating zero that a string_view does not promise, and it
  // lives until the call is over. %d matters because it reads decimal digits only: in p0x1x0x1 it
  // takes the 0 and leaves the x to match as a separator, whereas %i would take 0x1 as one
  // hexadecimal number. The scan stops at the first mismatch and returns how many numbers it has
  // stored.
  const int fields =
      std::sscanf(std::string(name.substr(start)).c_str(), "_k%dx%d_s%dx%d_d%dx%d_p%dx%dx%dx%d",
                  &w.kernelH, &w.kernelW, &w.strideH, &w.strideW, &w.dilationH, &w.dilationW,
                  &w.padLeft, &w.padRight, &w.padTop, &w.padBottom);
  constexpr int kUpToStrides = 4;
  constexpr int kWithTwoPads = 8;  // left and top only
  // A window needs at least its kernel and strides. The three-dimensional names drop out here: in
  // conv3d_k3x3x3_s1x1x1_d1x1x1 the scan stores 3 and 3, then meets an x where it expects _s and
  // returns 2. The test also covers the negative result that sscanf gives when the text ends
  // before the first number.
  if (fields < kUpToStrides) return std::nullopt;
  // Numbers are stored by position, so two pads land in padLeft and padRight. For
  // deconv_k3x3_s2x2_d1x1_p1x1 the scan leaves left 1, right 1, top 0, and the swap makes that
  // left 1, right 0, top 1. Four pads give ten fields and are in place already.
  if (fields == kWithTwoPads) std::swap(w.padRight, w.padTop);
  return w;
}

// Writes the form that oclProgramWindow() reads and the table spells, so the three have to change
// together. Appending the fields ('k', {3, 3}), ('s', {2, 2}) and ('d', {1, 1}) to conv gives
// conv_k3x3_s2x2_d1x1. An empty list leaves a lone underscore.
std::string oclNameField(char letter, std::initializer_list<int> numbers) {
  std::string field = "_";
  for (const int number : numbers) {
    // The exchange gives the letter once and leaves an x in its place, so the later numbers get
    // the separator: ('p', {1, 2}) adds p1 and then x2.
    field += std::exchange(letter, 'x');
    field += std::to_string(number);
  }
  return field;
}

}  // namespace zephyl::nn
