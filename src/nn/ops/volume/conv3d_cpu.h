// The pieces of the CPU 3-D convolution that its float and 8-bit paths share: the geometry of one
// batch item, its scratch areas, and the kernel tables with their lookup.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nn/ops/volume/volume.h"

namespace zephyl::nn {

// Output positions that one tile kernel call computes along W.
inline constexpr int kFloatTilePositions = 4;
inline constexpr int kByteTilePositions = 8;
inline constexpr int kChannelBlock = 4;  // output channels per kernel call, one vector of lanes

// The layer, its tensors and its packing, as every path of one batch item sees them.
struct Conv3DGeometry {
  uint32_t packing = 0;  // the weights' layout word
  bool bytes = false;
  int inputChannels = 0;
  int outputChannels = 0;
  int group = 1;
  bool depthwise = false;
  Extent3 input;
  Extent3 output;
  Extent3 kernel;
  Extent3 stride;
  Extent3 dilation;
  Pads3 pads;
  Extent3 padded;
  ptrdiff_t inputRow = 0;
  ptrdiff_t outputRow = 0;
  ptrdiff_t inputSlice = 0;
  ptrdiff_t outputSlice = 0;

  int elementBytes() const { return bytes ? 1 : 4; }
  int rowAlignment() const { return bytes ? 8 : 4; }
  int tilePositions() const { return bytes ? kByteTilePositions : kFloatTilePositions; }
  int groupInputs() const { return inputChannels / group; }
  int groupOutputs() const { return outputChannels / group; }
  int taps() const { return kernel.volume(); }
  // The packed row length of the output planes that the column path writes.
  ptrdiff_t columnRow() const { return alignUp(output.w, rowAlignment()); }
  // The column path reads the input itself as its matrix.
  bool columnsAreInput() const;
  // Rows and row length of one tile window, and its planes and channel blocks. In 64 bits: a
  // stored stride can make the window far wider than any scratch, which the forward then refuses.
  int64_t windowRows() const { return effectiveKernel(kernel.h, dilation.h); }
  int64_t windowWidth() const {
    return int64_t{tilePositions() - 1} * stride.w + effectiveKernel(kernel.w, dilation.w);
  }
  // See the tile kernels: 4 channels side by side, or each channel apart.
  bool interleavedWindow() const { return depthwise || !bytes; }
  int windowBlocks() const {
    return ((depthwise ? inputChannels : groupInputs()) + kChannelBlock - 1) / kChannelBlock;
  }
  // 8-bit 3x3x3 tiles of stride 1 multiply 16-bit pairs of neighbouring taps, whose centred
  // weights the forward pairs in its scratch: [group][block][input][tap pair][4 outputs][2].
  bool pairedTile() const {
    return bytes && !depthwise && kernel == Extent3{3, 3, 3} && stride == Extent3{1, 1, 1} &&
           dilation == Extent3{1, 1, 1};
  }
  static constexpr int kTilePairs = 14;  // 27 taps and a zero one
};

Conv3DGeometry geometryOf(const Conv3DOp& op);

// Whether the stored words give the layer's output from its input by the window rule, with a
// padded input and a tile window that the scratch arithmetic can size: 2 otherwise.
Result checkGeometry(const Conv3DOp& op, const Conv3DGeometry& geometry);

// Byte offsets of the areas of one batch item's scratch, and its whole size.
struct Conv3DScratch {
  size_t padded = 0;  // the bordered copy, from 0
  size_t work = 0;    // where the packing's own area begins
  size_t second = 0;  // its second area: Winograd's V, the column path's panel, paired weights
  size_t total = 0;
};

Conv3DScratch scratchOf(const Conv3DGeometry& geometry);

// A configuration of the kernel tables. Kernels take their call record and return nothing.
template <class Call>
struct QenN_Conv3DKernelEntry {
  uint32_t kernel_d, kernel_h, kernel_w;
  uint32_t stride_d, stride_h, stride_w;
  uint32_t dilation_d, dilation_h, dilation_w;
  uint32_t depthwise;
  void (*kernel)(const Call&);
};

inline constexpr int kKernelTableSize = 32;

// The first record of the table for this configuration, or null. A record with kernel depth 0
// ends the table; one without a kernel counts as none.
template <class Call, size_t Size>
auto findConv3DKernel(const QenN_Conv3DKernelEntry<Call> (&table)[Size], const Conv3DGeometry& g,
                      bool depthwise) -> void (*)(const Call&) {
  static_assert(Size == kKernelTableSize);
  const auto u = [](int32_t value) { return static_cast<uint32_t>(value); };
  for (const auto& entry : table) {
    if (entry.kernel_d == 0) break;
    const bool matches =
        entry.kernel_d == u(g.kernel.d) && entry.kernel_h == u(g.kernel.h) &&
        entry.kernel_w == u(g.kernel.w) && entry.stride_d == u(g.stride.d) &&
        entry.stride_h == u(g.stride.h) && entry.stride_w == u(g.stride.w) &&
        entry.dilation_d == u(g.dilation.d) && entry.dilation_h == u(g.dilation.h) &&
        entry.dilation_w == u(g.dilation.w) && entry.depthwise == (depthwise ? 1U : 0U);
    if (matches) return entry.kernel;
  }
  return nullptr;
}

// The batch item passes of the two types; results as the forward gives them.
Result mf_QenN_Conv3D_FL_Struct_Set(const QenN_Conv3DCpuEnv& env, const Conv3DOp& op, int n);
Result mf_QenN_Conv3D_U8_Struct_Set(const QenN_Conv3DCpuEnv& env, const Conv3DOp& op, int n);

}  // namespace zephyl::nn
