// Planning the scratch blocks of a group normalisation on Vulkan: the group means, the squared
// differences of every element and the group variances, each a block of the net's memory
// context. The step acquires the three blocks (the two small ones at once, so that they differ),
// keeps their indices and releases them again, so that OpEnvs planned later may share them.
//
// No Vulkan OpEnv runs group normalisation yet; the indices sit where such an OpEnv's record
// keeps them, so that a record can take the block in place.
#pragma once

#include <cstdint>

#include "nn/core/net.h"
#include "nn/core/tensor.h"
#include "nn/ops/norm/instance_norm.h"

namespace zephyl::nn {

// The three block indices, as an OpEnv record holds them from byte 188.
struct QenN_GroupNormVkBlocks {
  int32_t means = -1;      // N items of C / groups values
  int32_t squares = -1;    // the input's shape
  int32_t variances = -1;  // as the means
};
static_assert(sizeof(QenN_GroupNormVkBlocks) == 12);
QENN_ASSERT_OFFSET(QenN_GroupNormVkBlocks, squares, 4);
QENN_ASSERT_OFFSET(QenN_GroupNormVkBlocks, variances, 8);

// Requests of the input's data type and N (D 1): means, then variances, of C / groups channels
// (0 without groups) at 1 x 1, then the squares at the input's C, H and W. kNoMemory when the
// arena has no room for a block; nothing stays in use then.
Result QenN_GroupNormVk_Plan(QenN_Net& net, QenN_GroupNormVkBlocks& blocks,
                             const QenN_GroupNormLayer& layer, const QenN_Tensor& input,
                             Ref<QenN_MemCtx> context);

}  // namespace zephyl::nn
