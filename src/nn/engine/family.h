// What the families that run a net in this process, CPU and GPU, have in common.
#pragma once

#include "nn/engine/net_impl.h"

namespace zephyl::nn {

// A table with the accessors, destroy, query, the run-time parameters and the reserved slot.
QenN_NetImpl sharedFamilySlots();

// Whether the caller gave no workspace although the image asks for one.
bool lacksWorkspace(const CreateArguments& arguments);

// Stores the family in the header, then brings up the back end, the params, tensor memory and the
// OpEnvs. A failure undoes all of it.
Result startNet(QenN_Net& net, const QenN_NetImpl& family);

// Gives the net a zeroed workspace of its own and runs `start`; frees it again if that fails.
Result withPrivateWorkspace(const CreateArguments& arguments,
                            Result (*start)(const CreateArguments&));

// Releases everything that startNet and withPrivateWorkspace took. It cannot fail.
Result destroyNet(QenN_Net& net);

}  // namespace zephyl::nn
