// The check of a stored image's objects before a net is made of it, and the reset of the words in
// them that belong to run time. An image is outside input, and every pass follows its references
// without looking; this is where they are looked at once.
#pragma once

#include "nn/core/net.h"
#include "nn/core/result.h"

namespace zephyl::nn {

// kBadArgument unless every list, layer, OpEnv, tensor and memory context that the image refers to
// lies on a 4-byte boundary wholly among its stored objects (behind the header and before the free
// space), with records as large as their classes; no two of those records share a byte, and every
// tensor's producer is one of the net's listed layers. Reads the image and changes nothing.
Result QenN_CheckStoredObjects(const QenN_Net& net);

// Resets every word of a checked image that only run time fills (run_words.h): the header's, the
// tensors' data, the caller buffers' addresses and what each OpEnv and the memory context name.
void QenN_ClearRunWords(QenN_Net& net);

}  // namespace zephyl::nn
