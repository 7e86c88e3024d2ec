// Correcting defective pixels in every frame of a burst, from a map of defects that the GPU finds
// in one of them. It runs before the frames are brought to one bit depth.
#pragma once

#include "imgcore/status.h"
#include "runstate/frame.h"

namespace zephyl {

// 0, or the GPU step's code with no frame changed.
Status bad_pixels_correct_bacth(Frames& frames);

// Replaces each marked sample, well above its neighbours of the same colour, by the largest
// neighbour (lone defects) or the second largest (paired ones), in place.
void BPC_via_NeighborMax_ReadPosit(OvraImage* frame, OvraImage* badType, int black, float thScale);

}  // namespace zephyl
