// The shape operators on Vulkan: each is a map from an output element's position to the input
// element it takes, and one shader (move.glsl) copies through any such map, in float, half or
// 8-bit codes. An operator's entry only builds its map (VkMoveMap) from its layer and dims.
//
// A map writes the output element's index in N, C, D, H, W order as digits of given radices,
// lowest first; each digit steps one input coordinate (W, H, C, or the texels' batch n D + d) by
// its weight. So a
// reshape is the input's own radices, a permute the output's sides stepping other axes, a tile a
// digit of weight 0, depth-to-space a side split into block positions that step the channels.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

#include "nn/gpu/vulkan/vk_env.h"
#include "nn/ops/shape/crop.h"
#include "nn/ops/shape/depth_to_space.h"
#include "nn/ops/shape/pad.h"
#include "nn/ops/shape/permute.h"
#include "nn/ops/shape/reshape.h"
#include "nn/ops/shape/shuffle_channel.h"
#include "nn/ops/shape/slice.h"
#include "nn/ops/shape/space_to_depth.h"
#include "nn/ops/shape/strided_slice.h"
#include "nn/ops/shape/tile.h"
#include "nn/ops/shape/transpose.h"

namespace zephyl::nn {

enum class MoveAxis : uint32_t { kW = 0, kH = 1, kC = 2, kBatch = 3 };

struct VkMoveMap {
  static constexpr int kMaxDigits = 8;
  static constexpr int32_t kConstantBorder = 0;
  static constexpr int32_t kEdgeBorder = 3;  // as borderIndex numbers it

  std::array<int32_t, 4> origin{};  // W, H, C, batch
  std::array<int32_t, kMaxDigits> radices{};
  std::array<int32_t, kMaxDigits> weights{};
  uint32_t axes = 0;
  int digits = 0;
  bool overflow = false;
  int32_t border = kEdgeBorder;
  float fill = 0.0F;

  // A digit of radix 1 changes nothing and is left out.
  VkMoveMap& digit(int32_t radix, MoveAxis axis, int32_t weight);
  // The output's positions onto the same positions of the input, from `origin`.
  VkMoveMap& identity(const Dims& output, const Dims& input);
  void start(MoveAxis axis, int32_t at) { origin[static_cast<size_t>(axis)] += at; }
};

// Records the copy. kBadArgument when the digits do not number every output element once or
// are too many.
Result recordMove(VkStep& step, const QenN_Tensor& input, const QenN_Tensor& output,
                  const VkMoveMap& map);

namespace vulkan_move {

inline constexpr VulkanBinding kBindings[] = {VulkanBinding::kActivationIn,
                                              VulkanBinding::kActivationOut};

// The maps, each with the checks of its operator.
Result flatten(const Op<QenN_FlattenLayer>& op, VkMoveMap& map);
Result reshape(const Op<QenN_ReshapeLayer>& op, VkMoveMap& map);
Result permute(const Op<QenN_PermuteLayer>& op, VkMoveMap& map);
Result transpose(const Op<QenN_TransposeLayer>& op, VkMoveMap& map);
Result shuffleChannel(const Op<QenN_ShuffleChannelLayer>& op, VkMoveMap& map);
Result depthToSpace(const Op<QenN_DepthToSpaceLayer>& op, VkMoveMap& map);
Result spaceToDepth(const Op<QenN_SpaceToDepthLayer>& op, VkMoveMap& map);
Result stridedSlice(const Op<QenN_StridedSliceLayer>& op, VkMoveMap& map);
Result crop(const Op<QenN_CropLayer>& op, VkMoveMap& map);
Result tile(const Op<QenN_TileLayer>& op, VkMoveMap& map);
Result pad(const Op<QenN_PadLayer>& op, VkMoveMap& map);
Result pad4d(const Op<QenN_Pad4DLayer>& op, VkMoveMap& map);

inline constexpr char kFlatten[] = "flatten";
inline constexpr char kReshape[] = "reshape";
inline constexpr char kReshapeQuant[] = "reshape_quant";
inline constexpr char kPermute[] = "permute";
inline constexpr char kTranspose[] = "transpose";
inline constexpr char kShuffleChannel[] = "shufflechannel";
inline constexpr char kDepthToSpace[] = "depth_to_space";
inline constexpr char kDepthToSpaceQuant[] = "depth_to_space_quant";
inline constexpr char kSpaceToDepth[] = "space_to_depth";
inline constexpr char kStridedSlice[] = "strided_slice";
inline constexpr char kCrop[] = "crop";
inline constexpr char kTile[] = "tile";
inline constexpr char kPad[] = "pad";

}  // namespace vulkan_move

// One pipeline over the output of the map that `Map` builds.
template <ClassId Id, class LayerT, const char* Shader, auto Map, bool Codes = false>
struct QenN_MoveVkEnv {
  static constexpr ClassId kClassId = Id;
  using Layer = LayerT;
  static constexpr std::string_view kShader = Shader;
  static constexpr auto& kBindings = vulkan_move::kBindings;
  static constexpr bool kCodes = Codes;

  ClassTag tag;
  VkStep step;
  std::array<uint32_t, 9> reserved{};

  Result prepare(const Op<Layer>& op) {
    VkMoveMap map;
    QENN_TRY(Map(op, map));
    return recordMove(step, op.input(), op.output(), map);
  }
};

using QenN_FlattenVkEnv =
    QenN_MoveVkEnv<0x3B4, QenN_FlattenLayer, vulkan_move::kFlatten, vulkan_move::flatten>;
using QenN_ReshapeVkEnv =
    QenN_MoveVkEnv<0x3B5, QenN_ReshapeLayer, vulkan_move::kReshape, vulkan_move::reshape>;
using QenN_ReshapeQuantVkEnv = QenN_MoveVkEnv<0x421, QenN_ReshapeLayer, vulkan_move::kReshapeQuant,
                                              vulkan_move::reshape, true>;
using QenN_PermuteVkEnv =
    QenN_MoveVkEnv<0x3B6, QenN_PermuteLayer, vulkan_move::kPermute, vulkan_move::permute>;
using QenN_TransposeVkEnv =
    QenN_MoveVkEnv<0x394, QenN_TransposeLayer, vulkan_move::kTranspose, vulkan_move::transpose>;
using QenN_ShuffleChannelVkEnv =
    QenN_MoveVkEnv<0x39D, QenN_ShuffleChannelLayer, vulkan_move::kShuffleChannel,
                   vulkan_move::shuffleChannel>;
using QenN_DepthToSpaceVkEnv =
    QenN_MoveVkEnv<0x39C, QenN_DepthToSpaceLayer, vulkan_move::kDepthToSpace,
                   vulkan_move::depthToSpace>;
using QenN_DepthToSpaceQuantVkEnv =
    QenN_MoveVkEnv<0x426, QenN_DepthToSpaceLayer, vulkan_move::kDepthToSpaceQuant,
                   vulkan_move::depthToSpace, true>;
using QenN_SpaceToDepthVkEnv =
    QenN_MoveVkEnv<0x39E, QenN_SpaceToDepthLayer, vulkan_move::kSpaceToDepth,
                   vulkan_move::spaceToDepth>;
using QenN_StridedSliceVkEnv =
    QenN_MoveVkEnv<0x3B3, QenN_StridedSliceLayer, vulkan_move::kStridedSlice,
                   vulkan_move::stridedSlice>;
using QenN_CropVkEnv = QenN_MoveVkEnv<0x3AF, QenN_CropLayer, vulkan_move::kCrop, vulkan_move::crop>;
using QenN_TileVkEnv = QenN_MoveVkEnv<0x3B2, QenN_TileLayer, vulkan_move::kTile, vulkan_move::tile>;
static_assert(sizeof(QenN_TileVkEnv) == 56);
// Constant padding of H and W only: N, C or depth pads and the other pad types give kUnsupported.
using QenN_PadVkEnv = QenN_MoveVkEnv<0x3B7, QenN_PadLayer, vulkan_move::kPad, vulkan_move::pad>;
using QenN_Pad4DVkEnv =
    QenN_MoveVkEnv<0x3B0, QenN_Pad4DLayer, vulkan_move::kPad, vulkan_move::pad4d>;
static_assert(sizeof(QenN_PadVkEnv) == 56 && sizeof(QenN_Pad4DVkEnv) == 56);

// Slice: one pipeline for each output, each a window of the input along the axis. Eight fit.
struct QenN_SliceVkEnv {
  static constexpr ClassId kClassId = 0x3A0;
  using Layer = QenN_SliceLayer;
  static constexpr char kShader[] = "slice";
  static constexpr auto& kBindings = vulkan_move::kBindings;
  static constexpr int kMaxOutputs = 8;

  ClassTag tag;
  VkStep step;                                    // output 0
  std::array<VkStep, kMaxOutputs - 1> further{};  // outputs 1 and on
  std::array<uint32_t, 16> reserved{};

  Result init(const Op<Layer>& op);
  Result prepare(const Op<Layer>& op);
  auto runWords() { return std::tie(further); }
  void uninit(const Op<Layer>& op);
};
static_assert(sizeof(QenN_SliceVkEnv) == 196);

}  // namespace zephyl::nn
