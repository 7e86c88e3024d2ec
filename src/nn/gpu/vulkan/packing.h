// The host side of Vulkan params: rearranges plain arrays into the texels of four channels that
// the shaders read, converting to half on the way in the Half forms, and gives the Winograd
// transform of 3x3 kernels. Host arrays only: nothing here allocates or touches a device.
//
// The caller sizes the destinations. Positions that no source element reaches are left as they
// were; positions and strides count elements of the array's own type. Weights are [O][I][K] with
// K = kh kw kernel positions, K fastest; pad4(x) is x rounded up to a multiple of 4.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zephyl::nn {

// Weights [O][I][K] to [K][O / 4][pad4(I)][O mod 4]: element (o, i, k) lands at
// k ceil(I/4) ceil(O/4) 16 + (o div 4) ceil(I/4) 16 + (i div 4) 16 + (i mod 4) 4 + (o mod 4).
// K pad4(I) pad4(O) elements.
void VulkanPackWeightsKO4I4(float* dst, const float* src, int kh, int kw, int inputs, int outputs);
void VulkanPackWeightsKO4I4Half(uint16_t* dst, const float* src, int kh, int kw, int inputs,
                                int outputs);

// Weights [O][I][K] to [O / 4][I / 4][K][4][4]: element (o, i, k) lands at
// (o div 4) ceil(I/4) K 16 + (i div 4) K 16 + k 16 + (i mod 4) 4 + (o mod 4), and in the half form
// with the inner block transposed, at ... + (o mod 4) 4 + (i mod 4). pad4(O) pad4(I) K elements.
void VulkanPackWeightsO4I4K(float* dst, const float* src, int kh, int kw, int inputs, int outputs);
void VulkanPackWeightsO4I4KHalf(uint16_t* dst, const float* src, int kh, int kw, int inputs,
                                int outputs);

// Weights [O][I][K] to element (o, i, k) at
// k ceil(I/4) ceil(O/4) 4 + (o div 4) pad4(I) + 4 (i div 4) + 4 (i mod 4) + (o mod 4).
// Unlike the orders above, this one gives several weights one position (of one output and tap,
// inputs 1 and 4; of one tap, output 0 input 1 and output 4 input 0); of those, the last in
// [O][I][K] order stays. vulkanKO4IElements elements.
void VulkanPackWeightsKO4I(float* dst, const float* src, int kh, int kw, int inputs, int outputs);
void VulkanPackWeightsKO4IHalf(uint16_t* dst, const float* src, int kh, int kw, int inputs,
                               int outputs);

// For a < A, b < B, c < C: dst[a dstStrideA + 4 b + (c mod 4) + (c div 4) dstStrideC4] =
// src[a srcStrideA + b + c srcStrideC]. With a the batch, b = h W + w and c the channel, this
// turns planes of channels into texels of four.
void VulkanPackChannels4(float* dst, const float* src, int b, int a, int c, int dstStrideA,
                         int dstStrideC4, int srcStrideA, int srcStrideC);
void VulkanPackChannels4Half(uint16_t* dst, const float* src, int b, int a, int c, int dstStrideA,
                             int dstStrideC4, int srcStrideA, int srcStrideC);

// The way back, for c < C, h < H, w < W: dst[c dstPlaneStride + h dstRowStride + w] =
// src[(c mod 4) + (c div 4) srcSliceStride + h srcRowStride + 4 w].
void VulkanUnpackChannels4(float* dst, const float* src, int w, int h, int c, int dstRowStride,
                           int dstPlaneStride, int srcRowStride, int srcSliceStride);
void VulkanUnpackChannels4Half(float* dst, const uint16_t* src, int w, int h, int c,
                               int dstRowStride, int dstPlaneStride, int srcRowStride,
                               int srcSliceStride);

// For a < outer, b < rows: n 32-bit words from src + a srcOuterStride + b srcRowStride to dst +
// a dstOuterStride + b dstRowStride (strides in words). A row that overlaps its destination is
// moved as a whole, so it arrives as it was. Gives dst.
void* VulkanCopyStrided(void* dst, const void* src, int n, int rows, int outer, int dstRowStride,
                        int dstOuterStride, int srcRowStride, int srcOuterStride);

// The kernel transform of Winograd's F(2x2, 3x3): U = G g Gt for the 3x3 kernel g of every
// (o, i), G = [[1, 0, 0], [1/2, 1/2, 1/2], [1/2, -1/2, 1/2], [0, 0, 1]]. Source [O][I][3][3];
// destination 16 planes of O x pad4(I) elements, plane 4 r + c holding U[r][c] of (o, i) at
// o pad4(I) + i, and zeros for i >= I. The two reserved words are the kernel's 3 x 3.
void VulkanWinogradKernelTransform(float* dst, const float* src, int reserved0, int reserved1,
                                   int inputs, int outputs);
void VulkanWinogradKernelTransformHalf(uint16_t* dst, const float* src, int reserved0,
                                       int reserved1, int inputs, int outputs);

// Elements of those destinations.
size_t vulkanWeightElements(int taps, int inputs, int outputs);  // KO4I4 and O4I4K
size_t vulkanKO4IElements(int taps, int inputs, int outputs);
size_t vulkanWinogradElements(int inputs, int outputs);

}  // namespace zephyl::nn
