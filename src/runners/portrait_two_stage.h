// The portrait models of two stages: a coarse net on a small copy of the input whose mask, as a
// trimap, chooses the region that a second net refines (task types 9, 10, 11 and 13); one net with
// a coarse and a fine output (14); one net fed at two scales (15).
#pragma once

#include "runners/portrait_engine.h"

namespace zephyl {

Status QsegRun_TwoStage(QsegEngine& engine, const uint8_t* input, uint8_t* mask);

}  // namespace zephyl
