// The portrait models of two stages: a coarse net on a small copy of the input whose mask, as a
// trimap, chooses the region that a second net refines (task types 9, 10, 11 and 13); one net with
// a coarse and a fine output (14); one net fed at two scales (15).
#pragma once

#include "runners/portrait_engine.h"

namespace zephyl {

Status QsegRun_TwoStage(QsegEngine& engine, const uint8_t* input, uint8_t* mask);

// The trimap of a coarse mask: above `high` sure, eroded `erosions` times; above `low` unknown,
// grown `dilations` times.
struct QsegTrimapParams {
  int high, low, erosions, dilations;
  bool operator==(const QsegTrimapParams&) const = default;
};

// The trimap of a coarse-and-refine model, by model and task type; task 10 scales its bands to
// the box of the coarse mask (`width` x `height` bytes).
QsegTrimapParams QsegTrimapRule(const QsegEngine& engine, const uint8_t* coarseMask, int width,
                                int height);

// A refined pixel: sure where the refine trimap is above 200, background below 100, else the
// refine net's probability `value` as a byte.
uint8_t QsegRefinedAlpha(uint8_t trimap, float value);

}  // namespace zephyl
